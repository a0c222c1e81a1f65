// One filter run between the start sequence and the render: the scene is
// built from the script the host handed in (the editor's gestures), then
// rendered. Until the editor exists, a run without a script is a Cancel.
#pragma once

#include "hostapi/FilterRecord.h"

// Keeps a scene script for the next start; false and a message when the
// text is not a scene script.
bool AcceptSceneScript(const char* text, int32 size, char* message, int32 messageSize);
void ForgetSceneScript();

// Steps 6 to 10 of the start: the scene made, the script played in the
// editor's place, the render, the parameters written back. Throws ErrData.
void RunSession(FilterRecord* record);
