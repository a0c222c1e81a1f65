// What the fuzz targets share: the check that ends a run at a fault, a
// source that hands its bytes out in pieces, and the library with an object
// store whose temporary files live in the memory file system.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStm.h"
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

}  // namespace fuzzsupport
