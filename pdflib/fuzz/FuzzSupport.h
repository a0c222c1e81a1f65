// What the fuzz targets share: the check that ends a run at a fault, a
// source that hands its bytes out in pieces, the library with an object
// store whose temporary files live in the memory file system, and a
// document read from the input object by object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// A writer stream at the bottom of a chain that keeps all it is given; the
// bytes still in its buffer join the rest at Drain.
struct Collector {
    QSStm* below = nullptr;
    QSStm stm;
    std::vector<uint8_t> bytes;
    uint8_t buffer[512];

    Collector() { stm = QSStm{0, 0, sizeof buffer, sizeof buffer, buffer, buffer, this, &kProcs}; }
    void Drain()
    {
        bytes.insert(bytes.end(), buffer, stm.current);
        stm.current = stm.base;
        stm.count = sizeof buffer;
    }
    static int Put(int byte, QSStm* stm)
    {
        Collector* self = static_cast<Collector*>(stm->privateRecord);
        self->Drain();
        *stm->current++ = static_cast<uint8_t>(byte);
        --stm->count;
        return byte & 0xFF;
    }
    static void Close(QSStm*) {}
    static inline const QSStmProcs kProcs = {Put, nullptr, nullptr, Close, nullptr, nullptr};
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
