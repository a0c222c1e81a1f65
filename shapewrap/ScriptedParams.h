// The five choices the host keeps between runs as scripting parameters:
// both fields of view, the background, the render quality levels.
#pragma once

#include "hostapi/FilterRecord.h"

struct ScriptedParamsRecord {
    bool present = false;        // the host's list was read at this run's start
    bool background = true;      // Bckg
    double manipulateFov = 35;   // Mfov, degrees
    double buildFov = 35;        // Cfov, degrees
    int renderFidelity = 1;      // Rfid: amLo, amMd, amHi
    int antiAlias = 1;           // Alis: Anno, AnLo, AnMd, AnHi
};

ScriptedParamsRecord& ScriptedParams();

// Defaults from the settings, then the host's list; gives the result that
// ends the run (-108 when the list cannot be opened), else 0. A key that
// cannot be read ends the reading there and leaves the settings alone.
int16 LoadScriptedSettings(DescriptorAccess* access, HandleProcs* handles);

// The values to write: the cameras' and settings' after a good render, or
// the record as read.
struct ScriptedValues {
    double manipulateFov, buildFov;
    bool background;
    int renderFidelity, antiAlias;
};
ScriptedValues ValuesAsRead();
// Writes all five keys; gives true when everything was written, result
// holds the first failing answer (the writer's close answer otherwise).
bool StoreScriptedValues(DescriptorAccess* access, HandleProcs* handles, const ScriptedValues& values, int16& result);
