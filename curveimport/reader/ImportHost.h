// What the reader takes from the host for one selector: memory, the input
// stream, the cancel and progress procedures and the dialog-manager suites.
// The entry fills it from the ParserCallBlock on every call; tests and
// tools fill it from their own stand-ins. Module-wide, like the rest of the
// reader's state: the host enters the module on one thread at a time.
#pragma once

#include "hostapi/KdmSuites.h"
#include "hostapi/ParserRecord.h"

struct ImportHostLinks {
    ParserMemoryProcs* memory = nullptr;
    HostStreamRecord* input = nullptr;
    int32 inputLength = 0;
    // Offset of the "%PDF-1." header inside the input; added to every
    // cross-reference offset.
    int32 headerOffset = 0;
    CancelCheckProc cancel = nullptr;
    ProgressReportProc progress = nullptr;
    bool noProgress = false;
    KDMPluginRef plugin = nullptr;
    const KDMBasicSuite* basic = nullptr;
    const KDMDialogSuite* dialog = nullptr;
    const KDMItemSuite* item = nullptr;
};

extern ImportHostLinks gImportHost;
