/*
 * Numbers the dialogs and box fields; the tests repeat 16000, 4 and 7 as literals.
 */
#pragma once
#define IDD_CLAMPSIZE 16000
#define IDD_ABOUT 16001
#define IDC_BOX_WIDTH 4
#define IDC_BOX_HEIGHT 7
