// Resource ids of extrude.
#pragma once
// Numbers the dialogs, controls and strings; 100 serves both a control and a string, which Windows
// looks up separately.
#define IDD_ABOUT           16000
#define IDD_EXTRUDE         16001
#define IDC_TYPE_BLOCKS     100
#define IDC_TYPE_PYRAMIDS   101
#define IDC_BLOCK_SIZE      200
#define IDC_DEPTH           201
#define IDC_RANDOM          300
#define IDC_LEVEL_BASED     301
#define IDC_SOLID_FRONT     400
#define IDC_MASK_INCOMPLETE 401
#define IDS_NAME            100
#define IDS_TITLE           1000
