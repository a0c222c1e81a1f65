// The PDF recogniser and VRSParserPDF, the parser object: document and page
// facts into the parser dictionary, and a page drawn into a display server
// through the embedded translator. Every query and parse opens and closes
// the document within the call.
#pragma once

#include "pagereader/translator/VRSPDFTranslator.h"
#include "pagereader/vrs/VRSDictionary.h"

struct VRSParserPDF;
struct VRSParserTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *GetInfo)(VRSParserPDF* self, VRSIdentifier* id, char* name);                      // 3
    VRSResult (VRSMETHOD *QueryDocument)(VRSParserPDF* self, VRSStreamServer* stream, int32 mode,
                                         VRSDictionary* dictionary);                                        // 4
    VRSResult (VRSMETHOD *SetDefaultParams)(VRSParserPDF* self, VRSDictionary* dictionary);                 // 5
    VRSResult (VRSMETHOD *Parse)(VRSParserPDF* self, VRSDictionary* dictionary, VRSStreamServer* stream,
                                 int32 w1, int32 w2);                                                       // 6
    VRSResult (VRSMETHOD *Reserved7)(VRSParserPDF* self);                                                   // 7
    VRSResult (VRSMETHOD *Reserved8)(VRSParserPDF* self);                                                   // 8
    VRSResult (VRSMETHOD *Reserved9)(VRSParserPDF* self);                                                   // 9
    VRSDestroyProc destroy;                                                                                 // 10
};
static_assert(sizeof(VRSParserTable) == 11 * 4, "the parser has 11 slots");

constexpr uint32 vrsParserBufferSize = 10240;
constexpr uint32 vrsRecogniserBufferSize = 1024;

struct VRSParserPDF {
    VRSObject head;
    VRSResourceServer* resources;    // not retained: the caller keeps these alive
    VRSProgress* progress;
    VRSDeviceServer* device;
    VRSDisplayServer* display;
    uint8* buffer;                   // vrsParserBufferSize bytes from the memory server
    VRSPDFTranslator translator;
};

struct VRSPageInfo {
    int32 flags;                     // 3: page found, bounds present
    float x0, y0, x1, y1;            // the crop box after the rotation, x0 <= x1, y0 <= y1
};
static_assert(sizeof(VRSPageInfo) == 20, "VRSPageInfo is 20 bytes");

struct VRSCommonParserParams {
    int32 bufferSize, bufferSize2, value500, firstPage, lastPage;
    uint8 flags[3], pad;
};
static_assert(sizeof(VRSCommonParserParams) == 24, "VRSCommonParserParams is 24 bytes");

// The thumbnail block's head; pixels follow at 32, then the palette.
struct VRSThumbnailHead {
    int32 rowBytes, width, height, bitsPerComponent, colourKind, pixelOffset, paletteEntries, paletteOffset;
};
static_assert(sizeof(VRSThumbnailHead) == 32, "the thumbnail head is 32 bytes");

VRSEXPORT VRSResult PIAPI VRSRecognizePDF(VRSMemoryServer* memory, VRSStreamServer* stream, VRSDictionary* dictionary);
VRSEXPORT VRSParserPDF* PIAPI VRSNewParserPDF(VRSMemoryServer* memory, VRSResourceServer* resources,
                                              VRSProgress* progress, VRSDeviceServer* device,
                                              VRSDisplayServer* display);
inline const VRSParserTable* VRSParserSlots(VRSParserPDF* parser)
{
    return static_cast<const VRSParserTable*>(parser->head.table);
}
