// Resource ids of indexedexport: dialogs, controls, menu, strings, the
// system palette.
#pragma once

// Names the integer ids by which dialogs, controls, menu items, strings and one custom resource
// are found. Each kind of resource has its own number space, so 1000 can stand for a control, a
// string and the palette at once. The dialog tests use the bare numbers, so a changed id has to be
// changed there as well.
#define IDD_RGB_OPTIONS     101
#define IDD_RGB_PREVIEW     102
#define IDD_INDEXED_OPTIONS 103
#define IDD_ABOUT           16000

// Control ids need to be unique only within one dialog: 1011 and 1012 are found both in the
// preview and in the indexed options.
#define IDC_LOAD            1000
#define IDC_TRANSPARENCY_GROUP 1002
#define IDC_COLOUR_BUTTON   1003
#define IDC_COLOUR_LABEL    1004
#define IDC_PALETTE_LIST    1005
#define IDC_COUNT_EDIT      1006
#define IDC_INTERLACE       1007
#define IDC_CAPTION         1008
#define IDC_COUNT_LABEL     1009
#define IDC_CLUT            1010
#define IDC_PREVIEW         1011
#define IDC_ZOOM_LABEL      1012
#define IDC_POPOUT          1013
#define IDC_HAND_BUTTON     1014
#define IDC_ZOOM_BUTTON     1015
#define IDC_EYEDROPPER_BUTTON 1016
#define IDC_SOURCE_LABEL    1017
#define IDC_SOURCE_LIST     1018
#define IDC_PREVIEW_BUTTON  1019
#define IDC_COLOUR_COUNT    1020
#define IDC_BEST_MATCH      1021
#define IDC_PALETTE_LABEL   1022

#define IDM_COUNTS          500
#define IDM_COUNT_FIRST     501     // "8" .. "256": 501-507
#define IDM_COUNT_256       507

#define IDS_SAVE_FILTER     1000
#define IDS_GIF_EXTENSION   1001
#define IDS_TITLE           1003
#define IDS_PALETTE_EXACT   1020
#define IDS_PALETTE_ADAPTIVE 1021
#define IDS_PALETTE_SYSTEM  1022
#define IDS_PICK_PROMPT     1030
#define IDS_OPEN_FILTER     1040
#define IDS_EXT_PAL         1050
#define IDS_EXT_KCT         1051
#define IDS_EXT_KCO         1052
#define IDS_BAD_EXTENSION   1060
#define IDS_BAD_PALETTE     1070
#define IDS_PICKED_COLOURS  1080
#define IDS_ALPHA_CHANNEL   1081
#define IDS_CANCEL          1090
#define IDS_RESET           1091
#define IDS_COLOUR_SPACES   1100

// Three planes of 256 bytes each, not 256 triples.
#define IDR_SYSTEM_PALETTE  1000    // type "PLUT": 768 bytes, planar
