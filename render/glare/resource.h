/*
 * Numbers that tie the flare dialog, its controls and a string to the code using them.
 */
#pragma once
#define IDD_ABOUT            16000
#define IDD_FLARE            16001
#define IDC_BRIGHTNESS       100
#define IDC_BRIGHTNESS_SLIDER 101
#define IDC_PICTURE          102
#define IDC_LENS_ZOOM        110
#define IDC_LENS_PRIME35     112
#define IDC_LENS_PRIME105    113
#define IDS_TITLE            1000
