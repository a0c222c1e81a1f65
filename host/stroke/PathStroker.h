// The host's path stroker: the PathStrokerProcs a module is handed, and the
// stroke outline beneath them. No Win32, so it runs natively too.
//
// The outline of a stroke is a set of closed polygons whose union (nonzero
// rule) is the painted stroke: one quadrilateral per segment, a join piece
// per corner and a cap piece per open end, every polygon counter-clockwise.
// Curves are flattened in device space to the record's flatness.
#pragma once

#include <vector>

#include "hostapi/PathStroker.h"

namespace hoststroke {

struct StrokeStyle {
    float width = 1;
    int32 cap = 0, join = 0;
    float miterLimit = 10;
};

// A polyline in user space; closed joins its last point to its first.
struct Polyline {
    std::vector<float> points;  // x, y pairs
    bool closed = false;
};

// Receives each outline polygon's points in user space; false stops.
typedef bool (*PolygonSink)(void* context, const float* points, size_t count);

// The outline of one polyline's stroke. A polyline of one point (or of
// points all equal) draws a round or square cap's dot, nothing when butt.
bool StrokeOutline(const Polyline& line, const StrokeStyle& style, PolygonSink sink, void* context);

// The dashes of a polyline (lengths in user space, the pattern restarting
// at phase for every polyline): open pieces, in order.
std::vector<Polyline> DashPieces(const Polyline& line, const float* lengths, int32 count, float phase);

// The procedures behind ParserCallBlock +132; their objects come from the
// allocation block the caller hands the constructors. Faults (calls of the
// unused words, bad records) are counted in UnexpectedStrokerCalls.
const PathStrokerProcs& HostPathStrokerProcs();
int32 UnexpectedStrokerCalls();

}  // namespace hoststroke
