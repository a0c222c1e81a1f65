// The idle server (a do-nothing hook), the device server (points to device
// pixels, the device bounds) and the path-stroker server over the host's
// PathStrokerProcs.
#pragma once

#include "hostapi/PathStroker.h"
#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSObject.h"

// ---- idle -----------------------------------------------------------------------------
struct VRSIdleServer;
struct VRSIdleServerTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Idle)(VRSIdleServer* self, int32 a, int32 b);  // 3: 0
    VRSDestroyProc destroy;                                                // 4
};
static_assert(sizeof(VRSIdleServerTable) == 5 * 4, "idle servers have 5 slots");
struct VRSIdleServer {
    VRSObject head;
};
VRSEXPORT VRSIdleServer* PIAPI VRSNewStdIdleServer(VRSMemoryServer* memory);
VRSEXPORT VRSIdleServer* PIAPI VRSNewDefIdleServer(VRSMemoryServer* memory);

// ---- device -----------------------------------------------------------------------------
struct VRSDeviceServer;
struct VRSDeviceServerTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Reserved)(VRSDeviceServer* self);                 // 3: 0
    void (VRSMETHOD *GetMatrix)(VRSDeviceServer* self, float out[6]);       // 4: points to device
    void (VRSMETHOD *GetBounds)(VRSDeviceServer* self, float out[4]);       // 5
    VRSDestroyProc destroy;                                                 // 6
};
static_assert(sizeof(VRSDeviceServerTable) == 7 * 4, "device servers have 7 slots");
struct VRSDeviceServer {
    VRSObject head;
    float matrix[6];                 // a, b, c, d, h, v
    float bounds[4];
};
// scale s = resolution / 72 device pixels per point.
VRSEXPORT VRSDeviceServer* PIAPI VRSNewStdDeviceServer(VRSMemoryServer* memory, const float rect[4], float resolution);
VRSEXPORT VRSDeviceServer* PIAPI VRSNewStdDeviceServerTr(VRSMemoryServer* memory, const float rect[4], float resolution,
                                                         float offsetX, float offsetY);

// ---- path stroker -------------------------------------------------------------------------
enum : int32 {
    vrsSegmentMove = 1,
    vrsSegmentCurve = 2,             // a curve control point
    vrsSegmentLine = 3,              // a line end or a curve's end point
    vrsSegmentClose = 4,
};
struct VRSSegment {
    int32 kind;
    float x, y;
};
static_assert(sizeof(VRSSegment) == 12, "segments are three words");

// What receives a stroked path: slot 3 starts, 4 takes a segment (0 =
// accepted), 5 ends.
struct VRSPathClient;
struct VRSPathClientTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Start)(VRSPathClient* self);                              // 3
    VRSResult (VRSMETHOD *AddSegment)(VRSPathClient* self, const VRSSegment* segment); // 4
    VRSResult (VRSMETHOD *End)(VRSPathClient* self);                                // 5
};
struct VRSPathClient {
    const VRSPathClientTable* table;
};

// What Setup reads of the caller's stroke parameters.
constexpr size_t vrsStrokeFlagOffset = 77;
constexpr size_t vrsStrokeValuesOffset = 80;     // four words: width, cap, join, miter limit
constexpr size_t vrsStrokeDashCountOffset = 96;
constexpr size_t vrsStrokeDashPhaseOffset = 100;
constexpr size_t vrsStrokeDashValuesOffset = 104;

struct VRSPathStrokerServer;
struct VRSPathStrokerServerTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Start)(VRSPathStrokerServer* self);                                  // 3
    VRSResult (VRSMETHOD *AddSegment)(VRSPathStrokerServer* self, const VRSSegment* segment);   // 4
    VRSResult (VRSMETHOD *End)(VRSPathStrokerServer* self);                                    // 5
    VRSResult (VRSMETHOD *Setup)(VRSPathStrokerServer* self, const float matrix[6], const void* parameters,
                                 VRSPathClient* client);                                       // 6
    VRSDestroyProc destroy;                                                                    // 7
};
static_assert(sizeof(VRSPathStrokerServerTable) == 8 * 4, "path stroker servers have 8 slots");

struct VRSPathStrokerServer {
    VRSObject head;
    PathStrokerProcs procs;
    StrokeAllocation allocation;     // handed to the host's constructors
    StrokeObject* dasher;
    StrokeObject* stroker;
    StrokeObject* target;            // receives input: the dasher when dashing, else the stroker
    StrokeSink sink;
    StrokeRecord stroke;
    DashRecord dash;
    float dashValues[dashValuesLargest];
    uint8 strokerStarted, dasherStarted, curveOpen;
};

VRSEXPORT VRSPathStrokerServer* PIAPI VRSNewKGMPathStrokerServer(VRSMemoryServer* memory, const PathStrokerProcs* procs);
