#pragma once
// Pages (dialog resources); the caption of every page is the wizard's.
#define IDD_INTRO 16001
#define IDD_PRINT_SIZE 16002
#define IDD_SCREEN_FREQUENCY 16004
#define IDD_QUALITY 16005
#define IDD_SCREEN_SIZE 16008
#define IDD_FINISH 16009
#define IDM_UNITS 800
#define IDC_PICTURE 4
// Strings: 16000 + n is index n of list 16000.
#define IDS_LIST 16000
