// The five dialog-manager suites a parser module's picker and warnings
// use, held in one array: Basic, Dialog, Drawer, Item, Notifier. No Win32
// here, so the native builds of the modules' entries take it too.
#pragma once

#include "hostapi/HostSuites.h"
#include "hostapi/KdmSuites.h"

// Acquires those of held not held yet; when one fails every held one goes
// back, so each acquire is matched by one release. It answers -1 without
// the basic suite, else the failing acquire's result (-1 for a null
// suite), 0 when all are held. Each held[i] is the suite or NULL.
int32 AcquirePickerSuites(BasicSuiteProcs* basic, const void* held[5]);
// Gives back every held suite, newest first (through basic when it is
// there), and clears held.
void ReleasePickerSuites(BasicSuiteProcs* basic, const void* held[5]);
