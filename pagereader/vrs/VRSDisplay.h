// The display server interface (the sink of the translator's drawing calls)
// and VRSKGMDisplayServer, which renders into the host's graphics port. The
// server mirrors what the port has been told in a stack of 32 states and
// forwards only changes; it brackets paints with the port's save and
// restore where a path must survive, and cuts images into bands of at most
// 102400 bytes.
#pragma once

#include "hostapi/KGMColourServices.h"
#include "hostapi/KGMPort.h"
#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSObject.h"
#include "pagereader/vrs/VRSRecords.h"

struct VRSStream;
struct VRSDisplayServer;

// "w" words are ignored (callers pass 0). Every slot answers a VRSResult.
struct VRSDisplayServerTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Comment)(VRSDisplayServer* self, VRSStream* comment);                    // 3
    VRSResult (VRSMETHOD *BeginJob)(VRSDisplayServer* self, int32 w);                             // 4
    VRSResult (VRSMETHOD *EndJob)(VRSDisplayServer* self, int32 w);                               // 5
    VRSResult (VRSMETHOD *BeginPage)(VRSDisplayServer* self, int32 w);                            // 6
    VRSResult (VRSMETHOD *EndPage)(VRSDisplayServer* self, int32 w);                              // 7
    VRSResult (VRSMETHOD *SaveState)(VRSDisplayServer* self, int32 w);                            // 8
    VRSResult (VRSMETHOD *RestoreState)(VRSDisplayServer* self, int32 w);                         // 9
    VRSResult (VRSMETHOD *Reserved10)(VRSDisplayServer* self);                                    // 10
    VRSResult (VRSMETHOD *Reserved11)(VRSDisplayServer* self);                                    // 11
    VRSResult (VRSMETHOD *BeginGroup)(VRSDisplayServer* self, int32 w);                           // 12
    VRSResult (VRSMETHOD *EndGroup)(VRSDisplayServer* self, int32 w, void** group);               // 13: the caller owns it
    VRSResult (VRSMETHOD *ReleaseObject)(VRSDisplayServer* self, int32 w, void* object);          // 14
    VRSResult (VRSMETHOD *BeginObject)(VRSDisplayServer* self, int32 w, VRSObjectRecord* record); // 15
    VRSResult (VRSMETHOD *EndObject)(VRSDisplayServer* self, int32 w, VRSObjectRecord* record);   // 16
    VRSResult (VRSMETHOD *MoveTo)(VRSDisplayServer* self, const float point[2]);                  // 17
    VRSResult (VRSMETHOD *LineTo)(VRSDisplayServer* self, const float point[2]);                  // 18
    VRSResult (VRSMETHOD *CurveTo)(VRSDisplayServer* self, const float points[6]);                // 19
    VRSResult (VRSMETHOD *ClosePath)(VRSDisplayServer* self, const float point[2]);               // 20
    VRSResult (VRSMETHOD *ImageRows)(VRSDisplayServer* self, int32 w, const uint8* row);          // 21
    VRSDestroyProc destroy;                                                                       // 22
};
static_assert(sizeof(VRSDisplayServerTable) == 23 * 4, "display servers have 23 slots");

struct VRSDisplayServer {
    const VRSDisplayServerTable* table;
};
inline const VRSDisplayServerTable* VRSDisplaySlots(VRSDisplayServer* display) { return display->table; }

constexpr uint32 vrsBandBufferSize = 102400;
constexpr int32 vrsDisplayStates = 32;
constexpr int32 vrsDisplayGroups = 5;   // group ports open at once
constexpr int32 vrsDesignValues = 16;   // design-vector values a text record carries
// The even-odd clip flag, which only the server reads.
constexpr int32 vrsObjectEvenOddClip = 0x200;
// An image whose flags word is exactly this is a stencil mask.
constexpr int32 vrsObjectStencil = 0x40003;

// What the port has been told: the colour (its space pointing at the
// state's own copy), the two flag bytes, the stroke style.
struct VRSDisplayState {
    VRSColorRecord colour;
    uint8 paintFlag;                 // sent to port slot 45
    uint8 strokeFlag;                // sent to port slot 31
    float lineWidth;
    int32 lineCap, lineJoin;
    float miterLimit;
    int32 dashCount;
    float dashPhase;
    float dashes[11];
    VRSColorSpaceRecord space;
    // The port's CTM relative to what it was when the job or group began,
    // as this server's own concatenations made it (in double precision):
    // undoing an object's matrix aims back at it, so float rounding does
    // not add up over a page of objects.
    double ctm[6];
};

struct VRSKGMDisplayServer {
    VRSObject head;
    uint32 bandBufferSize;
    int32 depth;                                  // 0 .. 31
    VRSDisplayState states[vrsDisplayStates];
    // The image being drawn.
    VRSObjectRecord* image;
    uint8* bandBuffer;
    int32 bandRows;                               // rows per band
    int32 rowsBuffered;
    int32 rowsSent;                               // first row of the band being sent
    uint8 pathIdentity;                           // the current path's matrix is the identity
    uint8 stencil, uniformTest, imageDone;
    KGMImageBand band;
    float inverseImage[6];
    KGMColourSpace* imageSpace;                   // held while the image draws
    // The port and its group ports.
    KGMColourServices* colours;
    KGMPort* basePort;
    KGMPort* port;                                // current
    KGMPort* groups[vrsDisplayGroups + 1];        // [0] the base port
    double groupCtm[vrsDisplayGroups + 1][6];     // the enclosing port's relative CTM
    int32 groupDepth;
    KGMTextRecord text;
    Fixed design[vrsDesignValues];                // the text record's design vector
    GlyphPosition* positions;                     // kept until the next text object
};

VRSEXPORT VRSDisplayServer* PIAPI VRSNewKGMDisplayServer(VRSMemoryServer* memory, KGMColourServices* colours,
                                                         KGMPort* port);
