// What the fuzz targets share: the check that ends a run at a fault, a
// source that hands its bytes out in pieces, the library with an object
// store whose temporary files live in the memory file system, and a
// document read from the input object by object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"

namespace fuzzsupport {

inline void Check(bool holds)
{
    if (!holds)
        abort();
}

// A procedure stream's client: the bytes in pieces of at most `piece`.
struct Pieces {
    const uint8_t* data;
    size_t size;
    size_t at;
    size_t piece;
    static int16_t Fill(uint8_t* buffer, int16_t room, void* clientData)
    {
        Pieces* self = static_cast<Pieces*>(clientData);
        size_t n = self->size - self->at;
        if (n > self->piece)
            n = self->piece;
        if (n > static_cast<size_t>(room))
            n = static_cast<size_t>(room);
        memcpy(buffer, self->data + self->at, n);
        self->at += n;
        return static_cast<int16_t>(n);
    }
};

// Each temporary file a name of its own: several documents may be open.
inline void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    static int counter = 0;
    const std::string name = "fuzz-temp-" + std::to_string(counter++);
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath(name.c_str());
}

// The library and a store without a memory limit, over an empty memory
// file system.
inline void StartMemoryStore()
{
    QSMemFileSysReset();
    Check(QSGuarded([] {
              QSSupportInit();
              TavStoreInit(MemoryTempFile, nullptr, 0);
          }) == 0);
}

// Shuts both down; every temporary file must have been closed.
inline void StopMemoryStore()
{
    Check(QSGuarded([] {
              TavStoreTerminate();
              QSSupportTerminate();
          }) == 0);
    Check(QSMemFileSysOpenHandles() == 0);
    QSMemFileSysReset();
}

// A new document over the bytes, filled by load(doc, stm); when that
// succeeds, visit(doc, number) for each object number from 1 up to its
// count (at most 2000), each under a guard of its own, then the catalog
// read. Making and freeing the document must not fail.
template <class Load, class Visit>
void ReadDocument(const uint8_t* data, size_t size, Load load, Visit visit)
{
    QSStm* stm = QSMemStmOpen(data, static_cast<uint32_t>(size));
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNew(0); }) == 0);
    if (QSGuarded([&] { load(doc, stm); }) == 0) {
        const uint32_t count = doc->objCount < 2000 ? doc->objCount : 2000;
        for (uint32_t number = 1; number < count; ++number)
            QSGuarded([&] { visit(doc, number); });
        QSGuarded([&] { TavObjGetType(doc->root); });
    }
    Check(QSGuarded([&] { TavDocFree(doc); }) == 0);
    QSStmClose(stm);
}

}  // namespace fuzzsupport
