// The path stroker through the procedures a module calls, against a
// distance model: a point lies in a stroke with round caps and joins exactly
// when it is within half the width of the path; butt and square caps cut
// or extend the ends; a miter fills a right angle's corner, a bevel does
// not. Points near a boundary (nearer than the flatness, for curves) are
// not judged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/stroke/PathStroker.h"

using namespace hoststroke;

namespace {

struct Outline {
    StrokeSink head;
    std::vector<std::vector<float>> polygons;  // device space
    int refuseAfter = -1;                      // points taken before refusing; negative never
    int taken = 0;
};

uint8 PIAPI Collect(StrokeSink* sink, const StrokePoint* point)
{
    Outline& out = *reinterpret_cast<Outline*>(sink);
    if (out.refuseAfter >= 0 && out.taken >= out.refuseAfter) return 0;
    ++out.taken;
    if (point->kind == strokePointMove) out.polygons.emplace_back();
    if (point->kind != strokePointClose) {
        out.polygons.back().push_back(point->x);
        out.polygons.back().push_back(point->y);
    }
    return 1;
}

// Nonzero winding of the outline's polygons about (x, y).
int Winding(const Outline& outline, float x, float y)
{
    int winding = 0;
    for (const std::vector<float>& p : outline.polygons) {
        const size_t n = p.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const float x0 = p[2 * i], y0 = p[2 * i + 1], x1 = p[2 * ((i + 1) % n)], y1 = p[2 * ((i + 1) % n) + 1];
            const float isLeft = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0);
            if (y0 <= y && y < y1 && isLeft > 0) ++winding;
            else if (y1 <= y && y < y0 && isLeft < 0) --winding;
        }
    }
    return winding;
}

void* PIAPI Allocate(uint32 size, void*) { return malloc(size); }
void PIAPI Free(void* pointer, void*) { free(pointer); }

struct Path {
    std::vector<StrokePoint> points;  // device space
};

// Strokes a path through the procedures as a module would: dasher when
// dashes are given, else the stroker alone.
Outline Stroke(const Path& path, float width, int32 cap, int32 join, float miter, const float matrix[6],
               std::vector<float> dashes = {}, float phase = 0, int refuseAfter = -1, bool* accepted = nullptr)
{
    const PathStrokerProcs& procs = HostPathStrokerProcs();
    StrokeAllocation allocation{&Allocate, &Free, nullptr};
    Outline outline{{&Collect, nullptr, 0}, {}, refuseAfter, 0};
    StrokeRecord record{};
    record.one = 1;
    record.width = width;
    record.cap = cap;
    record.join = join;
    record.miterLimit = miter;
    const float det = matrix[0] * matrix[3] - matrix[1] * matrix[2];
    const float inverse[6] = {matrix[3] / det, -matrix[1] / det, -matrix[2] / det, matrix[0] / det,
                              (matrix[2] * matrix[5] - matrix[3] * matrix[4]) / det,
                              (matrix[1] * matrix[4] - matrix[0] * matrix[5]) / det};
    for (int i = 0; i < 6; ++i) record.matrix[i] = matrix[i], record.inverse[i] = inverse[i];
    record.sink = &outline.head;
    record.alsoOne = 1;
    record.flatness = 0.25f;
    StrokeObject* stroker = procs.NewStroker(&allocation);
    EXPECT_NE(nullptr, stroker);
    EXPECT_EQ(1, procs.StartStroker(stroker, &record));
    StrokeObject* target = stroker;
    StrokeObject* dasher = nullptr;
    DashRecord dash{};
    if (!dashes.empty()) {
        dash.one = 1;
        dash.count = (int32)dashes.size();
        dash.values = dashes.data();
        dash.phase = phase;
        for (int i = 0; i < 6; ++i) dash.matrix[i] = matrix[i], dash.inverse[i] = inverse[i];
        dash.stroker = stroker;
        dash.alsoOne = 1;
        dasher = procs.NewDasher(&allocation);
        EXPECT_EQ(1, procs.StartDasher(dasher, &dash));
        target = dasher;
    }
    StrokeInputProc input = *reinterpret_cast<StrokeInputProc*>(target);
    bool all = true;
    for (const StrokePoint& point : path.points) all = input(target, &point) && all;
    if (dasher) all = procs.EndDasher(dasher) && all;
    all = procs.EndStroker(stroker) && all;
    if (accepted) *accepted = all;
    else EXPECT_TRUE(all);
    if (dasher) procs.FreeDasher(dasher);
    procs.FreeStroker(stroker);
    return outline;
}

const float identity[6] = {1, 0, 0, 1, 0, 0};

float SegmentDistance(float px, float py, float x0, float y0, float x1, float y1)
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = dx * dx + dy * dy;
    float t = length > 0 ? ((px - x0) * dx + (py - y0) * dy) / length : 0;
    t = std::max(0.0f, std::min(1.0f, t));
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

// Every sample of the box whose membership the model decides clearly.
template <class Model>
void ExpectModel(const Outline& outline, Model inside, float x0, float y0, float x1, float y1, const char* what,
                 float unjudged = 0.08f)
{
    int judged = 0, wrong = 0;
    for (float y = y0; y <= y1; y += 0.13f)
        for (float x = x0; x <= x1; x += 0.13f) {
            const float margin = inside(x, y);  // positive inside, negative outside, by distance
            if (std::fabs(margin) < unjudged) continue;
            ++judged;
            if ((Winding(outline, x, y) != 0) != (margin > 0)) ++wrong;
        }
    EXPECT_GT(judged, 100) << what;
    EXPECT_EQ(0, wrong) << what;
}

}  // namespace

TEST(PathStroker, RoundCapsAndJoinsAreTheDistanceFromThePath)
{
    // A zigzag with a sharp corner and a curve (a quarter circle of radius 10).
    Path path;
    path.points = {{0, 0, strokePointMove}, {10, 0, strokePointLine}, {4, 3, strokePointLine}};
    const Outline zigzag = Stroke(path, 2, 1, 1, 10, identity);
    ExpectModel(zigzag, [](float x, float y) {
        return 1 - std::min(SegmentDistance(x, y, 0, 0, 10, 0), SegmentDistance(x, y, 10, 0, 4, 3));
    }, -2, -2, 12, 5, "zigzag");

    const float k = 0.5522847f * 10;
    Path arc;
    arc.points = {{10, 0, strokePointMove}, {10, k, strokePointCurve}, {k, 10, strokePointCurve}, {0, 10, strokePointCurve}};
    const Outline curve = Stroke(arc, 3, 1, 1, 10, identity);
    ExpectModel(curve, [](float x, float y) {
        const float angle = std::atan2(y, x);
        float d = angle >= 0 && angle <= 1.5707963f ? std::fabs(std::hypot(x, y) - 10)
                                                     : std::min(std::hypot(x - 10, y), std::hypot(x, y - 10));
        return 1.5f - d;
    }, -3, -3, 13, 13, "arc", 0.3f);  // chords lie within the flatness, 0.25
}

TEST(PathStroker, CapsJoinsAndMiterLimit)
{
    Path line;
    line.points = {{0, 0, strokePointMove}, {10, 0, strokePointLine}};
    struct Case {
        int32 cap;
        float extends;  // past each end
    } caps[] = {{0, 0}, {2, 1}};
    for (const Case& c : caps) {
        const Outline outline = Stroke(line, 2, c.cap, 0, 10, identity);
        ExpectModel(outline, [&](float x, float y) {
            return std::min(1 - std::fabs(y), std::min(x + c.extends, 10 + c.extends - x));
        }, -3, -3, 13, 3, c.cap == 0 ? "butt" : "square");
    }
    // A right angle: the miter fills the outer corner up to (11, -1); the
    // bevel cuts it along the diagonal; a limit below 1.414 turns a miter
    // into a bevel.
    Path corner;
    corner.points = {{0, 0, strokePointMove}, {10, 0, strokePointLine}, {10, 10, strokePointLine}};
    const Outline miter = Stroke(corner, 2, 0, 0, 10, identity);
    const Outline bevel = Stroke(corner, 2, 0, 2, 10, identity);
    const Outline limited = Stroke(corner, 2, 0, 0, 1.3f, identity);
    EXPECT_NE(0, Winding(miter, 10.9f, -0.9f));
    EXPECT_EQ(0, Winding(bevel, 10.9f, -0.9f));
    EXPECT_NE(0, Winding(bevel, 10.4f, -0.4f));
    EXPECT_EQ(0, Winding(limited, 10.9f, -0.9f));
    EXPECT_EQ(0, Winding(miter, 11.2f, -1.2f));
    // A closed square joins at its first corner too.
    Path square;
    square.points = {{0, 0, strokePointMove}, {10, 0, strokePointLine}, {10, 10, strokePointLine},
                     {0, 10, strokePointLine}, {0, 0, strokePointClose}};
    const Outline closed = Stroke(square, 2, 0, 0, 10, identity);
    EXPECT_NE(0, Winding(closed, -0.9f, -0.9f));
    EXPECT_EQ(0, Winding(closed, 5, 5));
    // A lone point: a dot with round caps, nothing with butt ones.
    Path dot;
    dot.points = {{5, 5, strokePointMove}, {5, 5, strokePointLine}};
    EXPECT_NE(0, Winding(Stroke(dot, 4, 1, 0, 10, identity), 6.5f, 5));
    EXPECT_TRUE(Stroke(dot, 4, 0, 0, 10, identity).polygons.empty());
}

TEST(PathStroker, DashesAndTheMatrix)
{
    // Device space is user space doubled: width 1 and dashes 2 on, 1 off in
    // user space are 2 and 4, 2 in device space.
    const float doubled[6] = {2, 0, 0, 2, 0, 0};
    Path line;
    line.points = {{0, 0, strokePointMove}, {20, 0, strokePointLine}};
    const Outline dashed = Stroke(line, 1, 0, 0, 10, doubled, {2, 1}, 0.5f);
    // User pieces with phase 0.5: [0, 1.5], [2.5, 4.5], [5.5, 7.5], [8.5, 10].
    ExpectModel(dashed, [](float x, float y) {
        const float u = x / 2;
        float along = -1;
        for (float start : {-0.5f, 2.5f, 5.5f, 8.5f}) {
            const float s = std::max(start, 0.0f), e = std::min(start + 2, 10.0f);
            along = std::max(along, std::min(u - s, e - u) * 2);
        }
        return std::min(1 - std::fabs(y), along);
    }, -2, -2, 22, 2, "dashed");
    // An all-zero pattern is solid.
    const Outline solid = Stroke(line, 1, 0, 0, 10, doubled, {0, 0});
    EXPECT_NE(0, Winding(solid, 10, 0));
}

TEST(PathStroker, ARefusingSinkEndsTheStroke)
{
    Path line;
    line.points = {{0, 0, strokePointMove}, {10, 0, strokePointLine}, {0, 0, strokePointMove}};
    bool accepted = true;
    const Outline refused = Stroke(line, 2, 0, 0, 10, identity, {}, 0, 2, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(2, refused.taken);
    // Points before a start, and kinds outside 0..3, are refused.
    const PathStrokerProcs& procs = HostPathStrokerProcs();
    StrokeAllocation allocation{&Allocate, &Free, nullptr};
    StrokeObject* stroker = procs.NewStroker(&allocation);
    StrokeInputProc input = *reinterpret_cast<StrokeInputProc*>(stroker);
    const StrokePoint move{0, 0, strokePointMove}, odd{0, 0, 9};
    EXPECT_EQ(0, input(stroker, &move));
    EXPECT_EQ(0, procs.StartStroker(stroker, nullptr));
    Outline sink{{&Collect, nullptr, 0}, {}, -1, 0};
    StrokeRecord record{};
    record.width = 1;
    record.matrix[0] = record.matrix[3] = record.inverse[0] = record.inverse[3] = 1;
    record.sink = &sink.head;
    ASSERT_EQ(1, procs.StartStroker(stroker, &record));
    EXPECT_EQ(0, input(stroker, &odd));
    EXPECT_EQ(0, procs.StartDasher(stroker, &record));  // a stroker is no dasher
    EXPECT_EQ(1, procs.EndStroker(stroker));
    procs.FreeStroker(stroker);
    EXPECT_EQ(0, UnexpectedStrokerCalls());
}
