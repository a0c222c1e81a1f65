// What the document layer's fuzz targets share: the library started once,
// with the store's temporary files in the memory file system, and a check
// that a run left no document and no file open.
#pragma once

#include <string>
#include <vector>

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

// The input as a file of the memory file system, opened (repair allowed);
// null when it does not open.
inline PDDoc* OpenFuzzedDocument(const uint8_t* data, size_t size)
{
    QSMemFileSysPut("f.pdf", std::vector<uint8_t>(data, data + size));
    std::string name = "f.pdf";
    PDDoc* doc = nullptr;
    return QSGuarded([&] { doc = PDDocOpen(&name[0], QSMemFileSys(), nullptr, 1); }) == 0 ? doc : nullptr;
}

inline void CheckNothingLeftOpen()
{
    Check(PDDocOpenList()->count == 0);
    Check(QSMemFileSysOpenHandles() == 0);
    QSMemFileSysReset();
}

}  // namespace fuzzsupport
