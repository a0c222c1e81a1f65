// Resource ids of spherize (the kit's own ids are in kits/preview/PreviewKit.h).
#define IDD_PARAMS          101
#define IDD_ABOUT           102
#define IDC_ZOOM_IN         1000
#define IDC_ZOOM_OUT        1001
#define IDC_AMOUNT          1003
#define IDC_AMOUNT_SLIDER   1004
#define IDC_PREVIEW         1009
#define IDC_ZOOM_LABEL      1010
#define IDC_AMOUNT_LABEL    1011
#define IDC_MODE_LABEL      1014
#define IDC_MODE            1016
#define IDC_PREVIEW_GROUP   1029
#define IDC_DIAGRAM         1030
#define IDS_TITLE           1000
#define IDS_FIRST_MODE      1001
