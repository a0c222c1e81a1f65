// The registration wizard: the application, its sheet of eight pages and
// the cancel and connection-status dialogs.
#pragma once

#include "enroll/mfclite/afxlite.h"

// The program's start for an instance that carries the wizard's resources.
int EnrollMain(HINSTANCE instance);

// Marketing regions as the pages read them from the sheet.
enum { kRegionNone = -1, kRegionUsCanada = 0, kRegionEurope = 1, kRegionOther = 2 };
