// Resource ids of squeeze (dialog 101 and about box 102 are the kit's).
#pragma once

#define IDC_AMOUNT_LABEL   1011
#define IDC_AMOUNT_EDIT    1003
#define IDC_AMOUNT_SLIDER  1004
#define IDC_PREVIEW_GROUP  1029
#define IDC_ABOUT_NAME     201
#define IDC_ABOUT_VERSION  202
#define IDC_ABOUT_LINE1    203
#define IDC_ABOUT_LINE2    204

#define IDS_RESET_EN       18001
#define IDS_CANCEL_EN      18002
