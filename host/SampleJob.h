// The main job: every built filter applied to a generated sample.
#pragma once

#include <string>

#include "hostapi/HostTypes.h"

// Writes sample.png and one result per filter entry into folder; 0 when
// every filter ran.
int RunSampleJob(const std::string& folder, int32 width, int32 height);
