/*
 * Gives the dialog code its resource numbers; each radio pair stays adjacent for CheckRadioButton.
 */
#pragma once
#define IDD_ABOUT            16000
#define IDD_DISPLACE         16001
#define IDC_HORIZONTAL_SCALE 100
#define IDC_VERTICAL_SCALE   101
#define IDC_STRETCH          200
#define IDC_TILE             201
#define IDC_WRAP             300
#define IDC_REPEAT_EDGE      301
#define IDS_TITLE            1000
