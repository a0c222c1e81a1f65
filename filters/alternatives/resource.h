// Resource ids of the variations filter.
#pragma once

// Windows looks a resource up by type and number together, so 16000 can name a dialog, a layout
// and a string at once, and 100 both a dialog and a string. Numbers need to differ only within one
// type.
#define IDD_ABOUT               16000
#define IDD_VARIATIONS          100
#define IDR_LAYOUT              16000   // type XWDS

// Dialog 100 controls.
#define IDC_HELP_BUTTON         113
// AlternativesTest.cpp presses 103, 107, 108, 109 and 110 as plain numbers, so a change here must
// be made there too.
#define IDC_LOAD                103
#define IDC_SAVE                107
#define IDC_SHOW_CLIPPING       105
#define IDC_SHADOWS             108
#define IDC_MIDTONES            109
#define IDC_HIGHLIGHTS          110
#define IDC_SATURATION          111
#define IDC_SLIDER              101
#define IDC_FINE                102
#define IDC_COARSE              112

// Strings.
#define IDS_CANCEL              100
#define IDS_RESET               101
// Shares its value with IDS_LABEL_REFERENCE.
#define IDS_LABEL_FIRST         16000   // cell labels 16000-16009, 16014-16015
#define IDS_LABEL_REFERENCE     16000
#define IDS_LABEL_PICK          16001
#define IDS_LESS_SATURATION     16014
#define IDS_MORE_SATURATION     16015
#define IDS_HEADER_SHADOWS      16016
#define IDS_HEADER_MIDTONES     16017
#define IDS_HEADER_HIGHLIGHTS   16018
#define IDS_MESSAGE_TITLE       20000
#define IDS_DISK_FULL           20012
#define IDS_FILE_TYPE           20013
#define IDS_CANNOT_READ         20014
#define IDS_CANNOT_CREATE       20015
#define IDS_HELP_INI            20900
#define IDS_HELP_SECTION        20901
#define IDS_HELP_KEY            20902
#define IDS_HELP_FILE           20903
#define IDS_BAD_VERSION         21000
