/*
 * Declares the About handler that Halfinvert.cpp enters in its selector table.
 */
#pragma once
#include "hostapi/FilterRecord.h"

void ShowHalfinvertAbout(const AboutBoxRecord* about);
