// The PDF library's file system and memory over VRS servers.
//
// VRSPDFStream is a file-system record whose one file is a buffered VRS
// stream over the host's input: the parser hands the record to PDDocOpen as
// both path and file system, and the open slot answers the record itself as
// the file. Every foreign path or file (the library's temporary files)
// goes to the library's default file system with the same arguments.
//
// The tracked memory procedures allocate through a VRS memory server with
// an 8-byte header linking every live block, so that what the library
// leaves allocated can be swept after it has been shut down.
#pragma once

#include <stddef.h>

#include "pagereader/vrs/VRSObject.h"
#include "pagereader/vrs/VRSStream.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"

// The four bytes "Faux" in memory, as one word.
constexpr uint32 vrsPDFStreamMarker = 0x78756146u;

struct VRSPDFStream {
    QSFileSys fileSys;               // 0: size 128, slots 1 to 31
    uint32 marker;                   // 128
    VRSStream* stream;               // 132: the parser's, not retained
    // Own records are told by being on this list, never by reading a word
    // at 128 of a foreign record (which may be a short path text).
    VRSPDFStream* nextLive;          // 136
    uint8 isCopy;                    // 140: made by slot 15; only these slot 18 frees
};
static_assert(offsetof(VRSPDFStream, marker) == 128, "the marker follows the 128-byte file system");
static_assert(offsetof(VRSPDFStream, stream) == 132, "the stream follows the marker");
static_assert(sizeof(QSFileSys) == 128, "a file-system record is 32 words");

// Builds the record in the caller's storage over stream and puts it on the
// live list; VRSPDFStreamEnd takes it off. Building refreshes the
// module-wide default file system.
void VRSPDFStreamStart(VRSPDFStream* record, VRSStream* stream);
void VRSPDFStreamEnd(VRSPDFStream* record);
// Where the default file system comes from (a test puts a spy there).
extern const QSFileSys* (*vrsDefaultFileSys)();
// Whether a path, file system or file handle is one of ours.
bool VRSPDFStreamIsOwn(const void* pathOrFile);

// ---- tracked memory ------------------------------------------------------------------------
// Procedures for QSMemProcs; the client data is the VRSMemoryServer.
void* VRSTrackedAllocate(void* memory, uint32_t size);
void* VRSTrackedReallocate(void* memory, void* block, uint32_t size);
void VRSTrackedFree(void* memory, void* block);
uint32_t VRSTrackedAvailable(void* memory);
void VRSTrackedMemProcs(QSMemProcs* procs, VRSMemoryServer* memory);
// Frees every block still linked through memory, empties the list and
// answers how many it freed.
uint32 VRSTrackedSweep(VRSMemoryServer* memory);
uint32 VRSTrackedLiveCount();
