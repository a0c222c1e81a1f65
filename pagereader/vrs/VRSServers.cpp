/*
 * Builds three kinds of server object: one whose hook only answers vrsOK, one that holds a scale
 * matrix and device bounds worked out at construction, and one that strokes paths through the
 * host's procedures. For a stroke, Setup makes the host objects and fills their records, Start
 * opens them, AddSegment feeds points to the target and End closes them. The host hands the
 * outline back through StrokerSink, which turns each point into a segment for the client given to
 * Setup. Setup must come first, since Start and AddSegment fail without a target.
 */
#include "pagereader/vrs/VRSServers.h"

#include <math.h>
#include <string.h>

namespace {

// ---- idle ------------------------------------------------------------------------------

VRSResult VRSMETHOD Idle(VRSIdleServer*, int32, int32)
{
    return vrsOK;
}

const VRSIdleServerTable idleTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSIdleServerTable>, Idle, VRSDestroyHead,
};

// ---- device ------------------------------------------------------------------------------

VRSResult VRSMETHOD DeviceReserved(VRSDeviceServer*)
{
    return vrsOK;
}

void VRSMETHOD DeviceMatrix(VRSDeviceServer* self, float out[6])
{
    if (out) memcpy(out, self->matrix, sizeof self->matrix);
}

void VRSMETHOD DeviceBounds(VRSDeviceServer* self, float out[4])
{
    if (out) memcpy(out, self->bounds, sizeof self->bounds);
}

const VRSDeviceServerTable deviceTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSDeviceServerTable>,
    DeviceReserved, DeviceMatrix, DeviceBounds, VRSDestroyHead,
};

// ---- path stroker ----------------------------------------------------------------------------

void* PIAPI StrokerAllocate(uint32 size, void* block)
{
    StrokeAllocation* allocation = static_cast<StrokeAllocation*>(block);
    return VRSAllocate(static_cast<VRSMemoryServer*>(allocation->memory), size);
}

// The second argument is the memory server itself, while StrokerAllocate receives the
// StrokeAllocation block and takes the server out of it.
void PIAPI StrokerFree(void* pointer, void* memory)
{
    if (pointer) VRSFree(static_cast<VRSMemoryServer*>(memory), pointer);
}

// The host's stroked outline, point by point, to the client.
uint8 PIAPI StrokerSink(StrokeSink* sink, const StrokePoint* point)
{
    VRSSegment segment{0, point->x, point->y};
    switch (point->kind) {
    case strokePointMove: segment.kind = vrsSegmentMove; break;
    case strokePointLine: segment.kind = vrsSegmentLine; break;
    case strokePointClose: segment.kind = vrsSegmentClose; break;
    case strokePointCurve:
        // Two controls then the end point; nothing else resets the count.
        if (++sink->curvePoints == 3) {
            sink->curvePoints = 0;
            segment.kind = vrsSegmentLine;
        } else {
            segment.kind = vrsSegmentCurve;
        }
        break;
    default: return 0;
    }
    VRSPathClient* client = static_cast<VRSPathClient*>(sink->client);
    return client && client->table->AddSegment(client, &segment) == vrsOK;
}

// Inverts the 2 by 2 part through its determinant, then carries the negated offset through that
// inverse. {2, 0, 0, 2, 10, 20} has determinant 4 and gives {0.5, 0, 0, 0.5, -5, -10}. When the
// determinant is under 0.0001 in size, out stays a plain copy of m.
void Invert(const float m[6], float out[6])
{
    memcpy(out, m, 6 * sizeof(float));
    double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
    if (fabs(det) < 0.0001) return;
    double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
    out[0] = static_cast<float>(a);
    out[1] = static_cast<float>(b);
    out[2] = static_cast<float>(c);
    out[3] = static_cast<float>(d);
    out[4] = static_cast<float>(-(m[4] * a + m[5] * c));
    out[5] = static_cast<float>(-(m[4] * b + m[5] * d));
}

// target only points at one of the other two objects, so it is cleared and not freed. With all
// three null, a second call does nothing and the next Setup builds new objects.
void FreeHostObjects(VRSPathStrokerServer* self)
{
    if (self->stroker && self->procs.FreeStroker) self->procs.FreeStroker(self->stroker);
    if (self->dasher && self->procs.FreeDasher) self->procs.FreeDasher(self->dasher);
    self->stroker = self->dasher = self->target = nullptr;
}

// Host objects are made by the first Setup that needs them and then reused, while the stroke
// record is filled anew each time. No reference is taken on the client here, so it must live until
// the stroke has ended.
VRSResult VRSMETHOD StrokerSetup(VRSPathStrokerServer* self, const float matrix[6], const void* parameters,
                                 VRSPathClient* client)
{
    if (!matrix || !parameters) return vrsBadArgument;
    const uint8* bytes = static_cast<const uint8*>(parameters);
    int32 dashCount;
    memcpy(&dashCount, bytes + vrsStrokeDashCountOffset, 4);
    // The dash record holds twelve values.
    if (dashCount < 0 || dashCount > dashValuesLargest) return vrsFailed;
    self->strokerStarted = self->dasherStarted = self->curveOpen = 0;
    if (!self->stroker && self->procs.NewStroker) self->stroker = self->procs.NewStroker(&self->allocation);
    self->target = self->stroker;

    StrokeRecord& stroke = self->stroke;
    stroke.one = 1;
    memcpy(&stroke.width, bytes + vrsStrokeValuesOffset, 16);
    memcpy(stroke.matrix, matrix, sizeof stroke.matrix);
    Invert(stroke.matrix, stroke.inverse);
    stroke.sink = &self->sink;
    stroke.flag = bytes[vrsStrokeFlagOffset];
    stroke.zero[0] = stroke.zero[1] = 0;
    stroke.alsoOne = 1;
    stroke.flatness = 0.25f;
    self->sink.proc = StrokerSink;
    self->sink.client = client;
    self->sink.curvePoints = 0;

    if (dashCount != 0) {
        DashRecord& dash = self->dash;
        dash.one = 1;
        dash.count = dashCount;
        memcpy(self->dashValues, bytes + vrsStrokeDashValuesOffset, 4 * static_cast<size_t>(dashCount));
        // The values are copied into the server because the record keeps a pointer to them, which
        // the dasher gets only at Start, when the caller's parameters may be gone.
        dash.values = self->dashValues;
        memcpy(&dash.phase, bytes + vrsStrokeDashPhaseOffset, 4);
        memcpy(dash.matrix, stroke.matrix, sizeof dash.matrix);
        memcpy(dash.inverse, stroke.inverse, sizeof dash.inverse);
        dash.stroker = self->stroker;
        dash.alsoOne = 1;
        if (!self->dasher && self->procs.NewDasher) self->dasher = self->procs.NewDasher(&self->allocation);
        self->target = self->dasher;
    }
    // A missing constructor procedure ends here too, since it leaves its object null.
    if (!self->target || !self->stroker) {
        FreeHostObjects(self);
        return vrsNoMemory;
    }
    return vrsOK;
}

VRSPathClient* Client(VRSPathStrokerServer* self)
{
    return static_cast<VRSPathClient*>(self->sink.client);
}

// The stroker opens before the dasher whose record points to it, and the client comes last. If the
// dasher fails, strokerStarted is already set, so End still closes the stroker.
VRSResult VRSMETHOD StrokerStart(VRSPathStrokerServer* self)
{
    if (!self->stroker || !self->target) return vrsFailed;
    if (!self->procs.StartStroker(self->stroker, &self->stroke)) return vrsFailed;
    self->strokerStarted = 1;
    // The dasher runs only while it is the target: a solid Setup after a
    // dashed one leaves it idle.
    if (self->dasher && self->target == self->dasher) {
        if (!self->procs.StartDasher(self->dasher, &self->dash)) return vrsFailed;
        self->dasherStarted = 1;
    }
    VRSPathClient* client = Client(self);
    return client ? client->table->Start(client) : vrsOK;
}

VRSResult VRSMETHOD StrokerAddSegment(VRSPathStrokerServer* self, const VRSSegment* segment)
{
    if (!segment || !self->target) return vrsFailed;
    StrokePoint point{segment->x, segment->y, 0};
    switch (segment->kind) {
    case vrsSegmentMove: point.kind = strokePointMove; break;
    case vrsSegmentCurve:
        point.kind = strokePointCurve;
        self->curveOpen = 1;
        break;
    case vrsSegmentLine:
        // A line that follows curve controls is that curve's end point: Curve, Curve, Line reach
        // the host as three curve points, and a further Line as a line. StrokerSink makes the
        // opposite change on the way out.
        point.kind = self->curveOpen ? strokePointCurve : strokePointLine;
        self->curveOpen = 0;
        break;
    case vrsSegmentClose: point.kind = strokePointClose; break;
    default: return vrsFailed;
    }
    // Both host objects begin with their input procedure.
    StrokeInputProc input = *reinterpret_cast<StrokeInputProc*>(self->target);
    return input(self->target, &point) ? vrsOK : vrsFailed;
}

// Closes the dasher before the stroker. Each host procedure is called before ended is tested, so
// one failure does not skip the other, and the client's End runs in either case. A host failure
// outranks the client's result.
VRSResult VRSMETHOD StrokerEnd(VRSPathStrokerServer* self)
{
    bool ended = true;
    if (self->dasherStarted) {
        ended = self->procs.EndDasher(self->dasher) != 0 && ended;
        self->dasherStarted = 0;
    }
    if (self->strokerStarted) {
        ended = self->procs.EndStroker(self->stroker) != 0 && ended;
        self->strokerStarted = 0;
    }
    VRSPathClient* client = Client(self);
    VRSResult result = client ? client->table->End(client) : vrsOK;
    return ended ? result : vrsFailed;
}

// The host objects go first, because their free procedures and the allocation record are stored in
// the memory released next.
void VRSMETHOD StrokerDestroy(void* object, int32)
{
    VRSPathStrokerServer* self = static_cast<VRSPathStrokerServer*>(object);
    FreeHostObjects(self);
    VRSReleaseMemory(&self->head);
}

const VRSPathStrokerServerTable strokerTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSPathStrokerServerTable>,
    StrokerStart, StrokerAddSegment, StrokerEnd, StrokerSetup, StrokerDestroy,
};

}  // namespace

VRSIdleServer* PIAPI VRSNewStdIdleServer(VRSMemoryServer* memory)
{
    return VRSConstruct<VRSIdleServer>(memory, &idleTable);
}

VRSIdleServer* PIAPI VRSNewDefIdleServer(VRSMemoryServer* memory)
{
    return VRSNewStdIdleServer(memory);
}

// Offsets are in points and are scaled with the rectangle. At resolution 144 with offsets 10 and
// 20, s is 2, h is 20 and v is 40, so the rectangle {0, 0, 100, 50} gives bounds {20, 40, 220,
// 140}.
VRSDeviceServer* PIAPI VRSNewStdDeviceServerTr(VRSMemoryServer* memory, const float rect[4], float resolution,
                                               float offsetX, float offsetY)
{
    if (!rect) return nullptr;
    return VRSConstruct<VRSDeviceServer>(memory, &deviceTable, sizeof(VRSDeviceServer), [&](VRSDeviceServer* self) {
        float s = resolution / 72.0f;
        float h = s * offsetX, v = s * offsetY;
        const float matrix[6] = {s, 0, 0, s, h, v};
        memcpy(self->matrix, matrix, sizeof matrix);
        self->bounds[0] = s * rect[0] + h;
        self->bounds[1] = s * rect[1] + v;
        self->bounds[2] = s * rect[2] + h;
        self->bounds[3] = s * rect[3] + v;
        return vrsOK;
    });
}

VRSDeviceServer* PIAPI VRSNewStdDeviceServer(VRSMemoryServer* memory, const float rect[4], float resolution)
{
    return VRSNewStdDeviceServerTr(memory, rect, resolution, 0, 0);
}

VRSPathStrokerServer* PIAPI VRSNewKGMPathStrokerServer(VRSMemoryServer* memory, const PathStrokerProcs* procs)
{
    if (!procs) return nullptr;
    return VRSConstruct<VRSPathStrokerServer>(memory, &strokerTable, sizeof(VRSPathStrokerServer),
                                              [&](VRSPathStrokerServer* self) {
        // procs is copied, so the caller's table may go away, but the memory server is kept as a
        // bare pointer for the host's later allocations.
        self->procs = *procs;
        self->allocation = StrokeAllocation{StrokerAllocate, StrokerFree, memory};
        return vrsOK;
    });
}
