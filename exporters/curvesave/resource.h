// Resource ids of curvesave.
#pragma once

#define IDD_SAVE_PATHS          107
#define IDD_ABOUT               18000

#define IDS_TITLE               2
#define IDS_FILTER              3
#define IDS_CANNOT_CREATE       14000
#define IDS_DOCUMENT_AREA       15000
#define IDS_ALL_PATHS           15001
#define IDS_SAVE_TITLE          17000
#define IDS_EXTENSION           17001
// The three warnings of the export, each its own text.
#define IDS_DOCUMENT_TOO_LARGE  18002
#define IDS_POINT_OUT_OF_RANGE  18003
#define IDS_MALFORMED_PATH      18004

#define IDC_PATHS_LABEL         1089
#define IDC_PATHS_LIST          1138
