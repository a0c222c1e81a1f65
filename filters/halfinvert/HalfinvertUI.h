#pragma once
#include "hostapi/PIFilter.h"

void ShowHalfinvertAbout(const AboutBoxRecord* about);
