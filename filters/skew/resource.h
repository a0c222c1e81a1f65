/*
 * Resource ids of the dialogs, controls and strings; IDC_WRAP and IDC_REPEAT_EDGE must stay
 * consecutive, because the dialog code calculates with them.
 */
#pragma once
#define IDD_ABOUT              16000
#define IDD_SHEAR              16001
#define IDC_UNDEFINED_GROUP    100
#define IDC_WRAP               101
#define IDC_REPEAT_EDGE        102
#define IDC_CURVE_EDITOR       110
#define IDC_DEFAULTS           111
#define IDC_PREVIEW            112
#define IDS_NAME               100
#define IDS_TITLE              1000
#define IDS_NO_MORE_POINTS     16009
