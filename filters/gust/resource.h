// Resource ids of wind (the kit's own ids are in kits/preview/PreviewKit.h).
#define IDD_PARAMS          101
#define IDD_ABOUT           102
#define IDC_ZOOM_IN         1000
#define IDC_ZOOM_OUT        1001
#define IDC_METHOD_GROUP    1002
#define IDC_DIRECTION_GROUP 1003
// Gust.h stores these same numbers, 1004 to 1008, as method and direction values; an id changed
// here alone would make ValidMethod or ValidDirection fall back to wind or left.
#define IDC_WIND            1004
#define IDC_BLAST           1005
#define IDC_STAGGER         1006
#define IDC_FROM_LEFT       1007
#define IDC_FROM_RIGHT      1008
#define IDC_PREVIEW         1009
#define IDC_ZOOM_LABEL      1010
#define IDC_PREVIEW_GROUP   1029
#define IDS_TITLE           1000
#define IDS_RESET           18001
#define IDS_CANCEL          18002
