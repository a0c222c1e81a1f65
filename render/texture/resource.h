#pragma once
// Dialogs
#define IDD_ABOUT              101
#define IDD_OPEN_TEMPLATE      1536   // the open dialog before version 4
#define IDC_ABOUT_NAME         1001
#define IDC_ABOUT_VERSION      1002
#define IDC_ABOUT_LINE         1003
#define IDC_OPEN_NOTE          1004

// Strings: message titles and texts, the signature, the open dialog's texts
#define IDS_GENERIC_TITLE      1
#define IDS_GENERIC_TEXT       2
#define IDS_NOT_GREY_TEXT      3
#define IDS_NOT_GREY_TITLE     4
#define IDS_LOAD_TITLE         5
#define IDS_LOAD_TEXT          6
#define IDS_PACKED_TITLE       7
#define IDS_PACKED_TEXT        8
#define IDS_SIGNATURE          9
#define IDS_FILE_TYPE          10
#define IDS_FILE_PATTERN       11
#define IDS_OPEN_TITLE         12
