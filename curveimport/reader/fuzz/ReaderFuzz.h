// What the reader's fuzz targets share: the input as the host's stream,
// the C heap for memory (leaks show at exit), and a check that every run
// leaves the reader idle.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/tools/MemoryInput.h"

namespace readerfuzz {

inline void Check(bool holds)
{
    if (!holds)
        abort();
}

// After a run: no frame open, the stack empty, no error left behind.
inline void Idle()
{
    Check(ImportRun([] { DropAndFreeStack(); }) == 0);
    Check(ImportFrameDepth() == 0);
    ClearImportWarnings();
    TakeImportError();
}

}  // namespace readerfuzz
