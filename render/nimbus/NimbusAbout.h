// The about box of Clouds (Cloud Texture shows none).
#pragma once

#include "hostapi/FilterRecord.h"

// Dialog 16000 over the host's window, with the module's own AboutDlgProc.
void ShowCloudsAbout(const AboutBoxRecord* about);
