// Resource ids of shapewrap.
#pragma once

// Numeric ids for the about dialog, its bitmap and control, and message strings.
#define IDD_ABOUT       104
#define IDB_ABOUT       177
#define IDC_ABOUT_PICTURE 1000

#define IDS_WARNING     592
#define IDS_BAD_FORMAT  905
#define IDS_NO_MEMORY   909
#define IDS_NO_RESOURCE 910
#define IDS_INCOMPATIBLE 911
