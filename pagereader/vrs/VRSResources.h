// The resource server (fonts, CMaps and module resources by kind and
// name; installing embedded font programs) and the streams behind its
// answers: module resources, stub font programs, chunked memory, font
// programs written out by the font technology, CMaps.
#pragma once

#include "pagereader/vrs/VRSFonts.h"
#include "pagereader/vrs/VRSPlatform.h"
#include "pagereader/vrs/VRSStream.h"

struct VRSResourceServer;
struct VRSResourceServerTable {
    VRS_OBJECT_SLOTS
    uint8 (VRSMETHOD *HasResource)(VRSResourceServer* self, const char* kind, const char* name);                // 3
    VRSStream* (VRSMETHOD *OpenResource)(VRSResourceServer* self, const char* kind, const char* name);          // 4
    VRSFontServer* (VRSMETHOD *NewFontServer)(VRSResourceServer* self, const char* name,
                                              const VRSFontDescription* description);                         // 5
    VRSResult (VRSMETHOD *InstallFont)(VRSResourceServer* self, const char* name, VRSStreamServer* stream);     // 6
    VRSDestroyProc destroy;                                                                                     // 7
};
static_assert(sizeof(VRSResourceServerTable) == 8 * 4, "resource servers have 8 slots");
struct VRSResourceServer {
    const VRSResourceServerTable* table;
};

struct VRSTQResourceServer {
    VRSObject head;
    int32 fontKind;                  // handed to every font server made here
    FontServices* services;          // retained, or NULL
    VRSModule module;                // whose resources are searched first
};

VRSEXPORT VRSResourceServer* PIAPI VRSNewTQResourceServer(VRSMemoryServer* memory, FontServices* services,
                                                          int32 fontKind, VRSModule* module);
VRSEXPORT VRSResourceServer* PIAPI VRSNewDefResourceServer(VRSMemoryServer* memory, int32 fontKind, VRSModule* module);

// ---- streams -------------------------------------------------------------------------------
struct VRSResourceStream {
    VRSMemoryBlockStream bytes;      // read-only over the locked data
    VRSModule module;
    VRSResourceData resource;
};
VRSStream* VRSNewResourceStream(VRSMemoryServer* memory, const char* type, const char* name, VRSModule module);

// A Type 1 program that defines an empty font of the name: the head text,
// the name (at most 127 bytes), the tail text.
struct VRSStubFontStream {
    VRSStream base;
    uint32 nameLength;
    char name[vrsFontNameBytes];
};
VRSStream* VRSNewStubFontStream(VRSMemoryServer* memory, const char* name);
uint32 VRSStubFontHeadLength();
uint32 VRSStubFontTailLength();

// A chunk is chunk size + 8 bytes: the link, a spare word, then the data.
struct VRSChunk {
    VRSChunk* next;
    uint32 unused;
};
inline uint8* VRSChunkData(VRSChunk* chunk) { return reinterpret_cast<uint8*>(chunk) + sizeof(VRSChunk); }
static_assert(sizeof(VRSChunk) == 8, "chunk heads are two words");
struct VRSChunkedMemoryStream {
    VRSStream base;
    uint32 chunkSize;
    uint32 offset;                   // within current, up to chunkSize
    VRSChunk* first;
    VRSChunk* last;
    VRSChunk* current;
};
constexpr uint32 vrsFontChunkSize = 10240;
constexpr uint32 vrsConversionChunkSize = 1024;
VRSChunkedMemoryStream* VRSNewChunkedMemoryStream(VRSMemoryServer* memory, uint32 chunkSize);
// Frees every chunk; a nonzero chunkSize replaces the old one.
void VRSChunkedStreamResetForWriting(VRSChunkedMemoryStream* stream, uint32 chunkSize);
// Keeps the chunks and starts over at the first.
void VRSChunkedStreamRewindForReading(VRSChunkedMemoryStream* stream);

// A font's program written out by the font technology; NULL when the font
// may not be embedded or the program cannot be had.
VRSStream* VRSNewFontDataStream(VRSMemoryServer* memory, FontServices* services, HostFont* font);
// A CMap's data; NULL when the font technology has none of the name.
VRSStream* VRSNewCMapStream(VRSMemoryServer* memory, FontServices* services, const char* name);
