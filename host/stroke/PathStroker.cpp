/*
 * Turns subpaths into filled outlines by covering each stroke with simple overlapping polygons:
 * one quad per segment, plus pieces for joins and caps. Callers reach it through a table of
 * procedures that create, start, feed, end and free two kinds of object sharing one layout, a
 * dasher and a stroker. Points arrive in device space, are gathered in user space through the
 * inverse matrix, and are processed when a move, a close or the end finishes the subpath. A dasher
 * cuts its subpath into dashes and feeds them to its stroker, which maps its polygons through the
 * matrix to a sink. An object must be started before it takes points.
 */
#include "host/stroke/PathStroker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace hoststroke {

namespace {

constexpr float pi = 3.14159265358979f;
// Round pieces: at most this far (user units) inside the true circle, and
// never fewer than 8 sides.
constexpr float roundTolerance = 0.05f;

struct Vec {
    float x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float Length(Vec a) { return std::sqrt(Dot(a, a)); }

// Emits one polygon counter-clockwise.
class Pieces {
public:
    Pieces(PolygonSink sink, void* context) : sink(sink), context(context) {}
    // Turns false when the sink refuses a polygon; Send then drops all later pieces, so callers
    // need to test it only between steps.
    bool ok = true;

    // Corners may be given in either direction, since Send fixes the winding.
    void Polygon(std::initializer_list<Vec> corners)
    {
        points.clear();
        for (Vec v : corners) points.push_back(v);
        Send();
    }

    void Circle(Vec centre, float radius)
    {
        if (radius <= 0) return;
        // A chord spanning angle step lies radius * (1 - cos(step / 2)) inside the circle at its
        // middle; setting that equal to the tolerance and solving gives this. Radius 10 gives
        // acos(0.995) * 2, about 0.2, hence 32 sides. At or below the tolerance the acos argument
        // would reach 0 and then leave its range, so a fixed eighth of a turn is used.
        const float step = radius > roundTolerance ? std::acos(1 - roundTolerance / radius) * 2 : pi / 4;
        int sides = std::max(8, std::min(720, (int)std::ceil(2 * pi / step)));
        points.clear();
        for (int i = 0; i < sides; ++i) {
            const float angle = 2 * pi * (float)i / (float)sides;
            points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
        }
        Send();
    }

private:
    // The shoelace sum gives twice the signed area, and a negative sum means clockwise corners,
    // which are reversed. With one winding for all pieces, overlaps add up under a nonzero fill
    // instead of cancelling. Polygons without area are skipped and do not count as failure.
    void Send()
    {
        if (!ok || points.size() < 3) return;
        float area = 0;
        for (size_t i = 0; i < points.size(); ++i) area += Cross(points[i], points[(i + 1) % points.size()]);
        if (area == 0) return;
        if (area < 0) std::reverse(points.begin(), points.end());
        flat.clear();
        for (Vec v : points) {
            flat.push_back(v.x);
            flat.push_back(v.y);
        }
        ok = sink(context, flat.data(), points.size());
    }

    PolygonSink sink;
    void* context;
    std::vector<Vec> points;
    std::vector<float> flat;
};

// The polyline's points without repeats (and without a closing repeat of
// the first point).
std::vector<Vec> Distinct(const Polyline& line)
{
    std::vector<Vec> out;
    for (size_t i = 0; i + 1 < line.points.size(); i += 2) {
        Vec v{line.points[i], line.points[i + 1]};
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) continue;
        if (out.empty() || v.x != out.back().x || v.y != out.back().y) out.push_back(v);
    }
    if (line.closed && out.size() > 1 && out.front().x == out.back().x && out.front().y == out.back().y) out.pop_back();
    return out;
}

// Fills the wedge left open on the outer side where two segment quads meet. Both directions must
// be unit vectors, so that dot is the cosine of the turning angle. Join 1 is round, 0 is a miter,
// and other values give a bevel.
void Join(Pieces& pieces, Vec vertex, Vec in, Vec out, const StrokeStyle& style, float half)
{
    const float turn = Cross(in, out);
    const float dot = Dot(in, out);
    // A full reversal also has a cross product near 0, so the sign of dot is needed to tell it
    // from a straight run.
    if (std::fabs(turn) < 1e-6f && dot > 0) return;  // straight on
    if (style.join == 1) {
        pieces.Circle(vertex, half);
        return;
    }
    // The outer side of the corner: right of a left turn, left of a right one.
    const float side = turn > 0 ? -1.0f : 1.0f;
    const Vec n0 = Vec{-in.y, in.x} * (half * side), n1 = Vec{-out.y, out.x} * (half * side);
    const Vec a = vertex + n0, b = vertex + n1;
    // Near a reversal 1 + dot approaches 0 and the ratio below would blow up, so such corners fall
    // through to the bevel.
    if (style.join == 0 && dot > -0.9999f) {
        // A right-angle corner has dot 0 and ratio 1.414. With a miter limit of 10 the miter holds
        // down to dot = 2 / 100 - 1 = -0.98; sharper corners are bevelled.
        const float ratio = std::sqrt(2 / (1 + dot));  // miter length over line width
        if (ratio <= style.miterLimit) {
            Vec bisector = n0 + n1;
            const float length = Length(bisector);
            if (length > 0) {
                // The tip lies on the bisector of the two outer normals, at half the miter length
                // from the vertex.
                const Vec tip = vertex + bisector * (half * ratio / length);
                pieces.Polygon({vertex, a, tip, b});
                return;
            }
        }
    }
    // For an exact reversal a, vertex and b lie on one line, so this has no area and Send drops
    // it.
    pieces.Polygon({vertex, a, b});
}

// The outward direction is a unit vector pointing away from the line. Cap 1 draws a whole circle,
// whose inner half merely overlaps the segment; cap 2 extends the line by half its width; other
// values add nothing.
void Cap(Pieces& pieces, Vec end, Vec outward, const StrokeStyle& style, float half)
{
    if (style.cap == 1) {
        pieces.Circle(end, half);
    } else if (style.cap == 2) {
        const Vec n{-outward.y * half, outward.x * half};
        const Vec ahead = outward * half;
        pieces.Polygon({end - n, end + n, end + n + ahead, end - n + ahead});
    }
}

}  // namespace

// Returns false only when the sink refused a polygon. A zero width, a non-finite width or a line
// with no usable points produces nothing and still counts as success.
bool StrokeOutline(const Polyline& line, const StrokeStyle& style, PolygonSink sink, void* context)
{
    const float half = std::fabs(style.width) / 2;
    Pieces pieces(sink, context);
    if (half <= 0 || !std::isfinite(half)) return true;
    const std::vector<Vec> points = Distinct(line);
    if (points.empty()) return true;
    if (points.size() == 1) {
        // A dot: the cap's shape about the point, axis-aligned.
        if (style.cap == 1) pieces.Circle(points[0], half);
        else if (style.cap == 2) {
            const Vec p = points[0];
            pieces.Polygon({{p.x - half, p.y - half}, {p.x + half, p.y - half}, {p.x + half, p.y + half}, {p.x - half, p.y + half}});
        }
        return pieces.ok;
    }
    const size_t count = points.size();
    // A closed line has an extra segment back to its first point. Three points give three segments
    // and three joins when closed, but two segments, one join and two caps when open.
    const size_t segments = line.closed ? count : count - 1;
    auto direction = [&](size_t i) {
        const Vec d = points[(i + 1) % count] - points[i];
        return d * (1 / Length(d));
    };
    for (size_t i = 0; i < segments && pieces.ok; ++i) {
        const Vec p0 = points[i], p1 = points[(i + 1) % count], d = direction(i);
        const Vec n{-d.y * half, d.x * half};
        pieces.Polygon({p0 - n, p1 - n, p1 + n, p0 + n});
        // On a closed line the modulo pairs the last segment with the first, so the starting
        // corner is joined too.
        if (i + 1 < segments || line.closed) Join(pieces, p1, d, direction((i + 1) % segments), style, half);
    }
    if (!line.closed) {
        Cap(pieces, points.front(), direction(0) * -1, style, half);
        Cap(pieces, points.back(), direction(segments - 1), style, half);
    }
    return pieces.ok;
}

// Walks the line with a pattern of alternating on and off lengths and returns the on stretches. A
// null, empty, negative, non-finite or all-zero pattern returns the line whole, with its closed
// flag kept.
std::vector<Polyline> DashPieces(const Polyline& line, const float* lengths, int32 count, float phase)
{
    std::vector<Polyline> pieces;
    float total = 0;
    bool usable = count > 0 && lengths;
    for (int32 i = 0; usable && i < count; ++i) {
        // Written as a negated comparison so that NaN fails as well as negative lengths.
        if (!(lengths[i] >= 0) || !std::isfinite(lengths[i])) usable = false;
        else total += lengths[i];
    }
    if (!usable || !(total > 0)) {
        pieces.push_back(line);  // no pattern to speak of: solid
        return pieces;
    }
    std::vector<Vec> points = Distinct(line);
    if (points.empty()) return pieces;
    // Repeating the first point makes the closing edge an ordinary segment, so it is dashed like
    // the others.
    if (line.closed) points.push_back(points.front());
    // Where the pattern starts: phase taken into one period.
    int32 index = 0;
    bool on = true;
    float left = lengths[0];
    float skip = std::fmod(std::fabs(phase), total);
    // Consumes whole pattern entries until the phase falls inside one. With lengths 4, 2 and phase
    // 5, the 4 is used up, the state turns to off, and 1 of the 2 remains, so the line begins with
    // a gap of 1.
    while (skip > 0) {
        if (skip < left) {
            left -= skip;
            break;
        }
        skip -= left;
        index = (index + 1) % count;
        on = !on;
        left = lengths[index];
    }
    Polyline current;
    auto add = [&](Vec v) {
        current.points.push_back(v.x);
        current.points.push_back(v.y);
    };
    if (on) add(points[0]);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        Vec from = points[i];
        const Vec to = points[i + 1];
        float segment = Length(to - from);
        while (segment > 0) {
            // The entry outlasts this segment: its remainder carries over to the next one, and a
            // dash that is on takes in the corner, so it bends there instead of breaking.
            if (left >= segment) {
                left -= segment;
                if (on) add(to);
                break;
            }
            // The entry ends within the segment. Lengths 4, 2 on a segment of 10 give a dash from
            // 0 to 4, a gap to 6, and a dash from 6 to 10. An on length of 0 gives a piece of two
            // equal points, which StrokeOutline reduces to a dot.
            from = from + (to - from) * (left / segment);
            segment -= left;
            if (on) {
                add(from);
                pieces.push_back(current);
                current = Polyline();
            } else {
                add(from);
            }
            on = !on;
            index = (index + 1) % count;
            left = lengths[index];
            // Bounds time and memory; the rest of the line is left out.
            if (pieces.size() > 100000) return pieces;  // a pattern far finer than the path
        }
    }
    // The line ended during a dash, which is kept at the length it reached.
    if (on && !current.points.empty()) pieces.push_back(current);
    return pieces;
}

// ---- the host procedures ---------------------------------------------------------------

namespace {

int32 unexpectedCalls = 0;

// A dasher or stroker as the module's allocation block holds it; its first
// word is the input procedure.
struct StrokeObjectData {
    // Must stay the first member: Flush calls a stroker by reading the procedure from the start of
    // the object.
    StrokeInputProc proc;
    StrokeAllocation allocation;
    bool dasher;
    bool started;
    StrokeRecord stroke;
    DashRecord dash;
    // A copy of the caller's lengths, so their array need not outlive StartDasher.
    float dashValues[dashValuesLargest];
    Polyline current;                // user space
    Vec start{0, 0};                 // device space: the subpath's first point
    Vec last{0, 0};                  // device space: the current point
    // The first two control points of a curve, held until its end point arrives as a third call.
    Vec curve[2];
    int curvePoints = 0;
};

void Apply(const float* m, Vec v, float& x, float& y)
{
    x = m[0] * v.x + m[2] * v.y + m[4];
    y = m[1] * v.x + m[3] * v.y + m[5];
}

// Maps device space back to user space, where widths and dash lengths are measured.
const float* Inverse(StrokeObjectData& o) { return o.dasher ? o.dash.inverse : o.stroke.inverse; }

// Stores the point in user space but remembers it in device space, because curves are flattened
// there and a later subpath may resume from it.
void AddDevicePoint(StrokeObjectData& o, Vec device)
{
    float x, y;
    Apply(Inverse(o), device, x, y);
    o.current.points.push_back(x);
    o.current.points.push_back(y);
    o.last = device;
}

struct SinkContext {
    StrokeObjectData* object;
};

bool SendPolygon(void* context, const float* points, size_t count)
{
    StrokeObjectData& o = *static_cast<SinkContext*>(context)->object;
    StrokeSink* sink = o.stroke.sink;
    // Runs one step past the corners: a triangle gives a move, two lines and a close, the close
    // repeating the first point's position.
    for (size_t i = 0; i <= count; ++i) {
        StrokePoint point{0, 0, i == 0 ? strokePointMove : i == count ? strokePointClose : strokePointLine};
        if (i < count) Apply(o.stroke.matrix, {points[2 * i], points[2 * i + 1]}, point.x, point.y);
        else Apply(o.stroke.matrix, {points[0], points[1]}, point.x, point.y);
        if (!sink->proc(sink, &point)) return false;
    }
    return true;
}

// The subpath gathered so far is stroked (or dashed into the stroker).
bool Flush(StrokeObjectData& o)
{
    Polyline line;
    // The points are taken out before anything is sent on, so the object is ready for a new
    // subpath even if this one fails.
    line.points.swap(o.current.points);
    line.closed = o.current.closed;
    o.current.closed = false;
    if (line.points.empty()) return true;
    if (!o.dasher) {
        if (!o.stroke.sink || !o.stroke.sink->proc) return false;
        StrokeStyle style;
        style.width = o.stroke.width;
        style.cap = o.stroke.cap;
        style.join = o.stroke.join;
        style.miterLimit = o.stroke.miterLimit;
        SinkContext context{&o};
        return StrokeOutline(line, style, &SendPolygon, &context);
    }
    StrokeObject* stroker = o.dash.stroker;
    if (!stroker) return false;
    StrokeInputProc target = *reinterpret_cast<StrokeInputProc*>(stroker);
    for (const Polyline& piece : DashPieces(line, o.dashValues, o.dash.count, o.dash.phase)) {
        for (size_t i = 0; i + 1 < piece.points.size(); i += 2) {
            // Each move makes a host stroker flush the dash before it, so the final dash stays
            // there until another move or the stroker's own EndObject.
            StrokePoint point{0, 0, i == 0 ? strokePointMove : strokePointLine};
            Apply(o.dash.matrix, {piece.points[i], piece.points[i + 1]}, point.x, point.y);
            if (!target(stroker, &point)) return false;
        }
        if (piece.closed) {
            StrokePoint close{0, 0, strokePointClose};
            if (!target(stroker, &close)) return false;
        }
    }
    return true;
}

// A cubic from the current point, flattened to the record's flatness in
// device space.
void AddCurve(StrokeObjectData& o, Vec c1, Vec c2, Vec end)
{
    const Vec p0 = o.last;
    const float tolerance = std::max(0.01f, o.dasher ? 0.25f : o.stroke.flatness);
    // The larger second difference of the control points bounds how far the curve strays from its
    // chords. The error shrinks with the square of the step count, hence the root: a bend of 12 at
    // tolerance 0.25 gives sqrt(36) = 6 steps.
    const float bend = std::max(Length(p0 - c1 * 2 + c2), Length(c1 - c2 * 2 + end));
    const int steps = std::max(1, std::min(1000, (int)std::ceil(std::sqrt(bend * 0.75f / tolerance))));
    for (int i = 1; i <= steps; ++i) {
        const float t = (float)i / (float)steps, u = 1 - t;
        const Vec p = p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + end * (t * t * t);
        // The last step uses the given end point itself, so rounding cannot leave a small gap
        // before the next segment.
        AddDevicePoint(o, i == steps ? end : p);
    }
}

// The input procedure of both kinds of object, returning 1 when the point was taken and 0 when it
// was refused or passing a subpath on failed. Coordinates must be finite for every kind, including
// a close, which does not use them.
uint8 PIAPI TakePoint(StrokeObject* object, const StrokePoint* point)
{
    StrokeObjectData& o = *reinterpret_cast<StrokeObjectData*>(object);
    if (!o.started || !point) return 0;
    const Vec v{point->x, point->y};
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return 0;
    switch (point->kind) {
    case strokePointMove:
        // A move ends the previous subpath as an open one, so its failure is reported by this
        // call.
        if (!Flush(o)) return 0;
        o.start = v;
        o.curvePoints = 0;
        AddDevicePoint(o, v);
        return 1;
    case strokePointLine:
        // After a close the buffer is empty and the current point is the old start, so a line
        // without a move continues from there.
        if (o.current.points.empty()) AddDevicePoint(o, o.last);
        AddDevicePoint(o, v);
        return 1;
    case strokePointCurve:
        if (o.current.points.empty()) AddDevicePoint(o, o.last);
        if (o.curvePoints < 2) {
            o.curve[o.curvePoints++] = v;
            return 1;
        }
        AddCurve(o, o.curve[0], o.curve[1], v);
        o.curvePoints = 0;
        return 1;
    case strokePointClose:
        o.current.closed = true;
        if (!Flush(o)) return 0;
        o.last = o.start;
        return 1;
    default:
        return 0;
    }
}

StrokeObject* NewObject(StrokeAllocation* allocation, bool dasher)
{
    if (!allocation || !allocation->Allocate) return nullptr;
    void* block = allocation->Allocate(sizeof(StrokeObjectData), allocation);
    if (!block) return nullptr;
    // The parentheses zero the members that have no initializer, so started is false and points
    // are refused until a start procedure succeeds.
    StrokeObjectData* o = new (block) StrokeObjectData();
    o->proc = &TakePoint;
    o->allocation = *allocation;
    o->dasher = dasher;
    return reinterpret_cast<StrokeObject*>(o);
}

void FreeObject(StrokeObject* object)
{
    if (!object) return;
    StrokeObjectData* o = reinterpret_cast<StrokeObjectData*>(object);
    // Copied out first, because the allocation record lives inside the block being destroyed and
    // freed.
    const StrokeAllocation allocation = o->allocation;
    o->~StrokeObjectData();
    if (allocation.Free) allocation.Free(o, allocation.memory);
}

StrokeObject* PIAPI NewDasher(StrokeAllocation* allocation) { return NewObject(allocation, true); }
StrokeObject* PIAPI NewStroker(StrokeAllocation* allocation) { return NewObject(allocation, false); }
void PIAPI FreeDasher(StrokeObject* object) { FreeObject(object); }
void PIAPI FreeStroker(StrokeObject* object) { FreeObject(object); }

// Refuses a dasher, since the two kinds share one layout and differ only by the flag. Only the
// sink pointer is kept, so the sink must live until the stroke is ended. Points left from an
// unfinished run are discarded.
uint8 PIAPI StartStroker(StrokeObject* object, const void* record)
{
    if (!object || !record) return 0;
    StrokeObjectData& o = *reinterpret_cast<StrokeObjectData*>(object);
    if (o.dasher) return 0;
    o.stroke = *static_cast<const StrokeRecord*>(record);
    if (!o.stroke.sink || !std::isfinite(o.stroke.width)) return 0;
    o.current = Polyline();
    o.curvePoints = 0;
    o.started = true;
    return 1;
}

uint8 PIAPI StartDasher(StrokeObject* object, const void* record)
{
    if (!object || !record) return 0;
    StrokeObjectData& o = *reinterpret_cast<StrokeObjectData*>(object);
    if (!o.dasher) return 0;
    o.dash = *static_cast<const DashRecord*>(record);
    // The count must fit the fixed array copied into below. A count of 0 is accepted and leads to
    // solid lines.
    if (o.dash.count < 0 || o.dash.count > dashValuesLargest || (o.dash.count > 0 && !o.dash.values) || !o.dash.stroker)
        return 0;
    for (int32 i = 0; i < o.dash.count; ++i) o.dashValues[i] = o.dash.values[i];
    o.current = Polyline();
    o.curvePoints = 0;
    o.started = true;
    return 1;
}

// Sends the last open subpath on, then refuses points until the next start, whether or not sending
// worked. End a dasher before its stroker, because this flush still feeds the stroker.
uint8 PIAPI EndObject(StrokeObject* object)
{
    if (!object) return 0;
    StrokeObjectData& o = *reinterpret_cast<StrokeObjectData*>(object);
    if (!o.started) return 0;
    const bool flushed = Flush(o);
    o.started = false;
    return flushed ? 1 : 0;
}

// The words no module calls; cdecl, so answering is safe.
template <int word>
void PIAPI Unused()
{
    // Each unused slot has its own instantiation, so the message can tell which one was called.
    ++unexpectedCalls;
    fprintf(stderr, "lumorahost: unexpected PathStrokerProcs word %d\n", word);
}

}  // namespace

const PathStrokerProcs& HostPathStrokerProcs()
{
    // Callers pick procedures by position, so the order is fixed. EndObject fills both end slots,
    // 5 and 10, because it handles either kind of object.
    static const PathStrokerProcs procs = {
        &Unused<0>, &Unused<1>, &NewDasher, &FreeDasher, &StartDasher, &EndObject, &Unused<6>,
        &NewStroker, &FreeStroker, &StartStroker, &EndObject,
    };
    return procs;
}

int32 UnexpectedStrokerCalls()
{
    return unexpectedCalls;
}

}  // namespace hoststroke
