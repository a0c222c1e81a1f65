// What the document layer's fuzz targets share: the library started once,
// with the store's temporary files in the memory file system, and a check
// that a run left no document and no file open.
#pragma once

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace fuzzsupport {

inline void StartLibraryOnce()
{
    static bool started = false;
    if (started)
        return;
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    Check(QSLibraryInit(&record) == 0);
    TavStoreGlobals()->tempFileProc = MemoryTempFile;
    started = true;
}

inline void CheckNothingLeftOpen()
{
    Check(PDDocOpenList()->count == 0);
    Check(QSMemFileSysOpenHandles() == 0);
    QSMemFileSysReset();
}

}  // namespace fuzzsupport
