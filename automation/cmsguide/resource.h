#pragma once
// Pages (dialog resources).
#define IDD_WELCOME 16501
#define IDD_CONFIGURATION 16502
#define IDD_DEFAULTS 16503
#define IDD_WEB 16504
#define IDD_FINISH 16505
#define IDD_SCREEN 16506
#define IDD_OLDER 16507
#define IDD_IMPORT 16508
#define IDD_WORKING_EXPLAINED 16509
#define IDD_WORKING_SPACE 16510
#define IDD_MISMATCH 16511
#define IDD_UNTAGGED 16512
#define IDM_SPACES 800
#define IDC_PICTURE 4
// Strings: 16000 + n is index n of list 16000.
#define IDS_LIST 16000
