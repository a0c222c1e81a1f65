// Resource ids of tgafile.
#pragma once

#define IDD_ABOUT          16000
#define IDD_TARGA_OPTIONS  16001

#define IDC_DEPTH_16       100
#define IDC_DEPTH_24       101
#define IDC_DEPTH_32       102
#define IDC_DEPTH_GROUP    103
