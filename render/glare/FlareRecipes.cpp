// The lens recipes (see FlareRecipes.h). Constants are single precision;
// colour strengths are truncated to int16 where they are handed over.

#include "render/glare/FlareRecipes.h"

#include <math.h>

#include "hostapi/SupportLibrary.h"

namespace {

// One step of an element table: a profile build, a disc draw or a progress report.
enum OpKind : uint8 {
    // A profile build changes the engine's current profile, and a draw paints with whatever was
    // built last. The order of table entries is therefore part of the picture, and one run of
    // builds can serve several draws.
    opDisc, opSoftDisc, opRing, opRisingDisc, opGlow,
    opDraw,              // at factor along the axis
    opDrawCentre,        // at the flare centre
    opDrawNoisyCentre,
    opReport,            // progress done / total
    opReportCheck,       // the same, then stop when the result word is set
};

// One flat record serves all kinds, and fields a kind does not use are zero. The helpers below
// fill it by position, so a field added or moved here must be changed in all of them.
struct RecipeOp {
    OpKind kind;
    float radius;
    // Kept as float so that a table can write strengths as formulas in the brightness; RunOps
    // truncates them when the step runs.
    float red, green, blue;   // strengths before truncation
    int16 mode, edge;
    float factor;
    int32 done, total;
};

RecipeOp Disc(float r, float red, float green, float blue, int16 mode) { return {opDisc, r, red, green, blue, mode, 0, 0, 0, 0}; }
// The edge comes in as int32 because the recipes compute it from the column count, and is narrowed
// here to the int16 the painter takes.
RecipeOp Soft(float r, float red, float green, float blue, int16 mode, int32 edge)
{
    return {opSoftDisc, r, red, green, blue, mode, (int16)edge, 0, 0, 0};
}
RecipeOp Ring(float r, float red, float green, float blue, int16 mode, int32 edge)
{
    return {opRing, r, red, green, blue, mode, (int16)edge, 0, 0, 0};
}
RecipeOp Rising(float r, float red, float green, float blue) { return {opRisingDisc, r, red, green, blue, 0, 0, 0, 0, 0}; }
RecipeOp Glow(float r, float red, float green, float blue, int16 mode) { return {opGlow, r, red, green, blue, mode, 0, 0, 0, 0}; }
// The radius is given again for the draw, since nothing carries it over from the build. Where an
// element stacks several profiles, the tables pass the radius that the draw is to cover.
RecipeOp At(float factor, float r) { return {opDraw, r, 0, 0, 0, 0, 0, factor, 0, 0}; }
RecipeOp AtCentre(float r) { return {opDrawCentre, r, 0, 0, 0, 0, 0, 0, 0, 0}; }
RecipeOp NoisyAtCentre(float r) { return {opDrawNoisyCentre, r, 0, 0, 0, 0, 0, 0, 0, 0}; }
RecipeOp Report(int32 done, int32 total) { return {opReport, 0, 0, 0, 0, 0, 0, 0, done, total}; }
RecipeOp ReportCheck(int32 done, int32 total) { return {opReportCheck, 0, 0, 0, 0, 0, 0, 0, done, total}; }

// One-letter names keep the tables readable. An element normally opens with r, or with a Rising
// build that takes no mode, and stacks further builds with s. An element that opens with s adds to
// the profile left by the element before it.
constexpr int16 r = profileReplace;
constexpr int16 s = profileScreen;

// The record turned into pixel units once per recipe. The column count is kept as an integer too,
// because Part and the edge widths divide in integers.
struct Geometry {
    float W, H, B;
    float cx, cy;    // F
    float Cx, Cy;    // C
    int32 columns;
};

Geometry GeometryOf(const FlareRenderRecord& record, bool exactCentre)
{
    Geometry g;
    g.columns = record.columns;
    g.W = (float)record.columns;
    g.H = (float)record.rows;
    g.B = record.brightness;
    // The record's centre is a fraction of the image size: 0.25 on 800 columns gives 200. A flare
    // centre outside the image simply gives a coordinate outside it.
    g.cx = g.W * record.centreX;
    g.cy = g.H * record.centreY;
    // The exact centre of 101 columns is 50.5, the integer one 50. The choice moves every element
    // placed along the axis, so each recipe must keep the one it uses.
    g.Cx = exactCentre ? g.W * 0.5f : (float)(record.columns / 2);
    g.Cy = exactCentre ? g.H * 0.5f : (float)(record.rows / 2);
    return g;
}

// floor(k W / d) as a float.
inline float Part(const Geometry& g, int32 k, int32 d) { return (float)(k * g.columns / d); }
// The cast drops the fraction toward zero: 15 * 0.33 = 4.95 becomes 4. Faint strengths therefore
// vanish entirely at low brightness.
inline int16 Strength(float v) { return (int16)v; }

// False when a checked report found the result word set.
bool RunOps(const RecipeOp* ops, int32 count, const Geometry& g, FlarePainter& p)
{
    // Steps run strictly in table order, and the painter's state carries over from one to the
    // next.
    for (int32 i = 0; i < count; ++i) {
        const RecipeOp& op = ops[i];
        const int16 red = Strength(op.red), green = Strength(op.green), blue = Strength(op.blue);
        switch (op.kind) {
        case opDisc: p.DiscProfile(op.radius, red, green, blue, op.mode); break;
        case opSoftDisc: p.SoftDiscProfile(op.radius, red, green, blue, op.mode, op.edge); break;
        case opRing: p.RingProfile(op.radius, red, green, blue, op.mode, op.edge); break;
        case opRisingDisc: p.RisingDiscProfile(op.radius, red, green, blue); break;
        case opGlow: p.GlowProfile(op.radius, red, green, blue, op.mode); break;
        case opDraw:
            // Factor 0 is the image centre, -1 the flare centre and 1 its mirror image. With the
            // image centre at 400 and the flare at 200, factor 0.5 gives 400 + 0.5 * 200 = 500,
            // and -1 gives 200.
            p.DrawDisc(g.Cx + op.factor * (g.Cx - g.cx), g.Cy + op.factor * (g.Cy - g.cy), op.radius);
            break;
        case opDrawCentre: p.DrawDisc(g.cx, g.cy, op.radius); break;
        case opDrawNoisyCentre: p.DrawNoisyDisc(g.cx, g.cy, op.radius); break;
        case opReport: p.Progress(op.done, op.total); break;
        case opReportCheck:
            p.Progress(op.done, op.total);
            // A plain report does not look at the result word, so after a stop the steps go on
            // until the next checked report. Tables without one run to their end.
            if (p.Stopped())
                return false;
            break;
        }
    }
    return true;
}

inline int32 RayLength(float base, int32 i, float B)
{
    // FlareNoise depends on the index, so a given ray has the same length on each render. The
    // offset of 54 takes the length from another index than the ray's strength, which uses i
    // itself. With base 160, B 1 and a noise value of 0.25 the length is 160 + 80 = 240.
    return (int32)(base + FlareNoise(i + 54) * B * base * 2.0f);
}

// FracMul(scaled, frac) in 64 bits: its rounding (to nearest, ties up),
// without its overflow for lengths of 32768 and more (scaled = +-L << 16).
inline int64_t FracProduct(int64_t scaled, Frac frac) { return (scaled * frac + ((int64_t)1 << 29)) >> 30; }

// The offsets of a ray's end from its start, in whole pixels.
inline int64_t RayOffsetX(int32 length, Fixed angle) { return (-FracProduct((int64_t)length * 65536, FracSin(angle))) >> 16; }
// At angle 0 a ray points toward larger y. The final shift rounds down, not toward zero, so the
// place of a negation matters: -10.5 becomes -11, whereas 10.5 becomes 10 and negated -10. The
// 64-bit product holds for lengths below 131072 in size, as length * 2^16 * 2^30 has to stay under
// 2^63.
inline int64_t RayOffsetY(int32 length, Fixed angle) { return FracProduct((int64_t)length * 65536, FracCos(angle)) >> 16; }

// FlareStreak puts the width between red and the other two colours, so the brace order is red,
// width, green, blue.
FlareStreak White(float x0, float y0, float x1, float y1, float t) { return {x0, y0, x1, y1, t, kStreakWidth, t, t}; }

void Ray(FlarePainter& p, const Geometry& g, int32 length, Fixed angle, float red, float green, float blue)
{
    // The ray starts at the flare centre, which may lie between pixels; its end is a whole number
    // of pixels away from it.
    float ex, ey;
    FlareRayEnd(g.cx, g.cy, length, angle, &ex, &ey);
    p.DrawStreak({g.cx, g.cy, ex, ey, red, kStreakWidth, green, blue});
}

void RenderZoomFlare(const FlareRenderRecord& record, FlarePainter& p)
{
    const Geometry g = GeometryOf(record, false);
    const float W = g.W, B = g.B;
    if (p.Cancelled())
        return;
    // The phase stays in force for all streaks drawn after it until it is set again, because the
    // painter stores the current phase with each one.
    p.SetPhase(streakFromStart);
    const float R0 = Part(g, 20, 100);
    for (int32 i = 0; i < 190; ++i) {
        // The 190 rays take the first quarter of the bar (190 / 760), and the table goes on from
        // there with 5 / 20. Changing the ray count means changing this total as well.
        p.Progress(i, 760);
        // Returning here leaves the streaks queued so far with the painter; the Flush in
        // RenderFlare hands them on.
        if (p.Cancelled())
            return;
        const int32 L = RayLength(R0, i, B);
        // The absolute value keeps the strength from going negative whatever the sign of the noise
        // or brightness. For B 1 and a noise value of 0.5 it is 0.5 * 0.04 + 0.01 = 0.03.
        const float I = fabsf((float)((FlareNoise(i) * 0.04f + 0.01f) * B));
        p.SetPhase(streakFromStart);
        // 0x2000 is 0.125 radian in 16.16, about 50.27 rays to a turn. The 190 rays go round
        // nearly four times, and since a turn is not a whole number of steps, later rounds fall
        // between the earlier rays.
        Ray(p, g, L, i * 0x2000, I, I, I);
    }
    if (p.Cancelled())
        return;
    // Strengths scaled by B3 fade much faster than linear ones: at B 0.5, 70 * B3 is 8.75 and
    // truncates to 8, where 70 * B would give 35. The 0.35 in G1 keeps these glows at a visible
    // size when B is near zero.
    const float B2 = B * B, B3 = B * B * B, G1 = (B + 0.35f) * W;
    // Integer division, as in Part: 840 columns give a rim of 20, and so do 881.
    const int32 rim = g.columns / 42;
    const float p15 = Part(g, 15, 100), p35 = Part(g, 35, 100);
    // The first five builds are stacked into one profile for the central glow, drawn once at the
    // flare centre. After that come the ghosts along the axis, each as builds followed by a draw
    // and a report. The mix of checked and plain reports decides where a cancelled render can
    // leave the table.
    const RecipeOp ops[] = {
        Glow((B + 0.05f) * W * 0.08f, 280, 280, 280, r), Glow(0.04f * W, 250 * B, 250 * B, 250 * B, s),
        Ring(Part(g, 9, 100), 80 * B2, 15 * B2, 4 * B2, s, rim),
        Glow(G1 * 0.14f, 100 * B + 100, 15 * B + 15, 17 * B + 17, s), Glow(0.5f * W * B, 70 * B3, 60 * B3, 65 * B3, s),
        AtCentre(0.5f * W * B), ReportCheck(5, 20),
        Soft(p15, 5 * B, 3 * B, 0, r, (int32)(0.125f * p15)), Soft(p35, 10 * B, 5 * B, 0, s, (int32)(0.125f * p35)),
        At(-1.5f, p35), ReportCheck(6, 20),
        Disc(Part(g, 2, 100), 42 * B, 20 * B, 2 * B, r), Ring(Part(g, 21, 1000), 7 * B, 3 * B, 2 * B, s, rim),
        At(-0.2f, Part(g, 21, 1000)), Report(7, 20),
        Rising(Part(g, 7, 100), 25 * B, 15 * B, 0), Disc(Part(g, 7, 100), 12 * B, 6 * B, 0, s),
        At(0.45f, Part(g, 7, 100)), Report(8, 20),
        Disc(Part(g, 4, 100), 25 * B, 15 * B, 0, r), At(0.41f, Part(g, 4, 100)), Report(9, 20),
        Disc(Part(g, 2, 100), 25 * B, 15 * B, 0, r), At(0.47f, Part(g, 2, 100)), ReportCheck(10, 20),
        Disc(Part(g, 3, 100), 10 * B, 30 * B, 20 * B, r), At(0.65f, Part(g, 3, 100)), Report(11, 20),
        Glow(Part(g, 3, 100), 0, 15 * B, 120 * B, r), At(0.67f, Part(g, 3, 100)), Report(12, 20),
        Rising(Part(g, 4, 100), 10 * B, 25 * B, 14 * B), Ring(Part(g, 41, 1000), 22 * B, 5 * B, 0, s, rim),
        At(-1.3f, Part(g, 41, 1000)), ReportCheck(13, 20),
        Glow(Part(g, 1, 200), 100 * B, 230 * B, 150 * B, r), Glow(Part(g, 1, 70), 50 * B, 120 * B, 100 * B, s),
        At(0.27f, Part(g, 1, 70)), Report(14, 20),
        Glow(Part(g, 1, 200), 100 * B, 250 * B, 190 * B, r), At(-0.01f, Part(g, 1, 200)), ReportCheck(15, 20),
        Disc(Part(g, 6, 100), 0, 5 * B, 11 * B, r), At(-0.45f, Part(g, 6, 100)), Report(16, 20),
        Disc(Part(g, 3, 100), 0, 10 * B, 18 * B, r), At(-0.41f, Part(g, 3, 100)), Report(17, 20),
        Disc(Part(g, 2, 100), 6 * B, 6 * B, 15 * B, r), At(-0.51f, Part(g, 2, 100)), ReportCheck(18, 20),
        // The rainbow ring.
        Ring(Part(g, 190, 1000), 11 * B, 0, 20 * B, r, rim), Ring(Part(g, 195, 1000), 10 * B, 18 * B, 10 * B, s, rim),
        Ring(Part(g, 200, 1000), 20 * B, 10 * B, 0, s, rim), At(1.31f, Part(g, 200, 1000)), Report(19, 20),
        Rising(Part(g, 10, 100), 10 * B, 22 * B, 0), Ring(Part(g, 103, 1000), 22 * B, 5 * B, 0, s, rim),
        At(1.0f, Part(g, 103, 1000)), Report(20, 20),
    };
    // The table is the last step, so whether it ran through or stopped makes no difference here.
    RunOps(ops, sizeof ops / sizeof ops[0], g, p);
}

void RenderStreakLensFlare(const FlareRenderRecord& record, FlarePainter& p)
{
    const Geometry g = GeometryOf(record, true);
    const float W = g.W, B = g.B;
    const float R1 = Part(g, 7, 100);
    // At 800 columns R1 is 56, so B 1 gives rays of 112 pixels and B 0 gives 56.
    const int32 L = (int32)(R1 + B * R1);
    // One fifty-second of the brightness, taken positive and capped at full strength.
    const float t = fminf(fabsf(B * 0.01923077f), 1.0f);
    p.SetPhase(streakFromStart);
    // Angles are 16.16 radians: 34314 is 30 degrees between bundles and 1279 about 1.1 degrees
    // between the eight rays of a bundle. Twelve bundles make a turn, so the 25 go round twice and
    // the first direction is painted a third time, which builds up its strength.
    for (int32 j = 0; j < 25; ++j)
        for (int32 k = 0; k < 8; ++k)
            Ray(p, g, L, 8447 + 34314 * j + 1279 * k, t, t, t);

    // From here on the streaks carry the other phase; those already queued keep theirs.
    p.SetPhase(streakFromMiddle);
    // The vector from the flare centre to the image centre; added to the image centre it gives the
    // mirrored flare position.
    const float DX = g.Cx - g.cx, DY = g.Cy - g.cy;
    auto blueStreak = [&](float x0, float y0, float x1, float y1, float b) {
        p.DrawStreak({x0, y0, x1, y1, 0.3f * b, kStreakWidth, 0.6f * b, b});
    };
    const float fifth = Part(g, 1, 5);
    for (int32 k = 0; k < 5; ++k) {
        // Five lines one pixel apart, at offsets -3 to 1. The weight grows by one half per line,
        // so the last is the strongest: at B 1 it is 1.5 * 0.25 = 0.375.
        const float o = (float)(k - 3);
        const float b = fminf(((k - 2) * 0.5f + 0.5f) * B * 0.25f, 1.0f);
        // "Ahead" is the side of the image centre away from the flare. Both ends lie a full width
        // from the centre, at -0.5 W and 1.5 W, so the two halves together span the image even
        // when the flare sits at an edge.
        const float ahead = DX > 0 ? g.Cx + W : g.Cx - W, behind = DX > 0 ? g.Cx - W : g.Cx + W;
        blueStreak(g.cx, g.cy + o, ahead, g.cy + o, b);
        blueStreak(g.cx, g.cy + o, behind, g.cy + o, b);
        // A short line through the mirrored flare position, one fifth of the width to either side.
        blueStreak(g.Cx + DX - fifth, g.Cy + DY + o, g.Cx + DX + fifth, g.Cy + DY + o, b);
    }
    const float hw = Part(g, 1, 4);
    // The first sits one eighth of the way from the flare to the image centre, the second on the
    // far side of the image centre at 0.8 of the flare's distance. The scale makes the second half
    // as strong.
    const struct { float x, y, scale; } crosses[2] = {
        {g.cx + 0.125f * DX, g.cy + 0.125f * DY, 0.5f},
        {g.Cx + 0.8f * DX, g.Cy + 0.8f * DY, 0.25f},
    };
    for (const auto& centre : crosses)
        for (int32 k = 0; k < 5; ++k) {
            const float o = (float)(k - 3);
            const float b = fminf(((k - 2) * 0.5f + 0.5f) * B * centre.scale, 1.0f);
            // Both arms end at the cross centre and start hw away in x and y, less one or two
            // pixels, so together they form one diagonal. The centre is given as the end point in
            // both, which fixes the direction the phase works along.
            blueStreak(centre.x - hw + 2, centre.y - hw + o, centre.x, centre.y + o, b);
            blueStreak(centre.x + hw - 1, centre.y + hw + o, centre.x, centre.y + o, b);
        }

    const float B2 = B * B;
    const float ghost = Part(g, 3, 100);
    // The ghost profile is built once and drawn four times. Factors from -0.2 to -0.35 put the
    // copies between the image centre and the flare, 20 to 35 percent of the way.
    const RecipeOp ops[] = {
        Glow((B + 0.05f) * W * 0.05f, 280, 280, 280, r), Glow(0.08f * W, 250 * B, 200 * B, 150 * B, s),
        Glow((B + 0.35f) * W * 0.12f, 100 * B + 100, 15 * B + 15, 17 * B + 17, s),
        Glow(0.3f * W * B, 70 * B2, 60 * B2, 65 * B2, s), AtCentre(0.3f * W * B),
        Soft(ghost, 0, 10 * B, 12 * B, r, 5 * g.columns / 100),
        At(-0.25f, ghost), At(-0.3f, ghost), At(-0.35f, ghost), At(-0.2f, ghost),
    };
    RunOps(ops, sizeof ops / sizeof ops[0], g, p);
}

void RenderPrime35Flare(const FlareRenderRecord& record, FlarePainter& p)
{
    const Geometry g = GeometryOf(record, false);
    const float W = g.W, B = g.B;
    if (p.Cancelled())
        return;
    p.SetPhase(streakFromStart);
    const float R0 = Part(g, 20, 100);
    // Thirty rays at 0.125 radian reach from 0 to 3.625 radians, a little over half a turn; the
    // bundles below cover the full circle.
    for (int32 i = 0; i < 30; ++i) {
        if (p.Cancelled())
            return;
        p.Progress(i, 510);
        const int32 L = RayLength(R0, i, B);
        const float I = fabsf((float)((FlareNoise(i) * 0.06666667f + 0.01f) * B));
        Ray(p, g, L, i * 0x2000, I, I, I);
    }
    const float R1 = Part(g, 7, 100);
    const int32 L = (int32)(R1 * B + R1);
    const float t = fminf(fabsf(B * 0.03125f), 1.0f);
    for (int32 j = 0; j < 25; ++j) {
        // 24 / 408 equals 30 / 510, so the bar continues exactly where the ray loop ends. The last
        // value, 48 / 408, is 2 / 17, just before the table's first report of 3 / 17.
        p.Progress(j + 24, 408);
        // The same bundle angles as in the streak lens, with five rays to a bundle instead of
        // eight.
        for (int32 k = 0; k < 5; ++k)
            Ray(p, g, L, 8447 + 34314 * j + 1279 * k, t, t, t);
    }
    if (p.Cancelled())
        return;
    const float B2 = B * B, B3 = B * B * B, G1 = (B + 0.35f) * W;
    const int32 rim = g.columns / 42, ghostEdge = 5 * g.columns / 100;
    // Where several draws follow one build they share its profile, as the four near factor -2 do.
    // Factors below -1 lie beyond the flare as seen from the image centre. The reports here are
    // all unchecked, so the table runs to its end once begun.
    const RecipeOp ops[] = {
        Glow((B + 0.05f) * W * 0.08f, 280, 280, 280, r), Glow(0.04f * W, 250 * B, 550 * B, 250 * B, s),
        Ring(Part(g, 9, 100), 80 * B2, 15 * B2, 4 * B2, s, rim),
        Glow(G1 * 0.14f, 100 * B + 100, 15 * B + 15, 17 * B + 17, s), Glow(0.5f * W * B, 70 * B3, 60 * B3, 65 * B3, s),
        AtCentre(0.5f * W * B), Report(3, 17),
        Glow(Part(g, 1, 200), 100 * B, 230 * B, 150 * B, r), Glow(Part(g, 1, 70), 50 * B, 120 * B, 100 * B, s),
        At(0.57f, Part(g, 1, 70)), Report(4, 17),
        Glow(Part(g, 1, 50), 75 * B, 45 * B, 50 * B, r), At(0.7f, Part(g, 1, 50)), Report(5, 17),
        Ring(Part(g, 16, 100), 12 * B, 3 * B, 2 * B, r, g.columns / 25), Glow(Part(g, 14, 100), 20 * B, 10 * B, 0, s),
        Soft(Part(g, 20, 100), 9 * B, 27 * B, 20 * B, s, 64), At(0.9f, Part(g, 20, 100)), Report(6, 17),
        Glow(Part(g, 10, 100), 10 * B, 5 * B, 0, r), At(0.98f, Part(g, 10, 100)), Report(7, 17),
        Glow(Part(g, 7, 100), 10 * B, 5 * B, 0, r), At(1.05f, Part(g, 7, 100)), Report(8, 17),
        Glow(Part(g, 7, 100), 15 * B, 7 * B, 0, r), At(1.1f, Part(g, 7, 100)), Report(9, 17),
        Soft(Part(g, 5, 100), 5 * B, 5 * B, 20 * B, r, ghostEdge), At(-0.3f, Part(g, 5, 100)), Report(10, 17),
        Disc(Part(g, 3, 100), 5 * B, 5 * B, 20 * B, r), At(-0.34f, Part(g, 3, 100)), Report(11, 17),
        Soft(Part(g, 2, 100), 0, 35 * B, 40 * B, r, ghostEdge),
        At(-1.74f, Part(g, 2, 100)), Report(12, 17), At(-1.8f, Part(g, 2, 100)), Report(13, 17),
        Soft(Part(g, 4, 100), 0, 10 * B, 12 * B, r, ghostEdge),
        At(-2.05f, Part(g, 4, 100)), Report(14, 17), At(-2.1f, Part(g, 4, 100)), Report(15, 17),
        At(-2.15f, Part(g, 4, 100)), Report(16, 17), At(-2.0f, Part(g, 4, 100)), Report(17, 17),
    };
    RunOps(ops, sizeof ops / sizeof ops[0], g, p);
}

void RenderPrime105Flare(const FlareRenderRecord& record, FlarePainter& p)
{
    const Geometry g = GeometryOf(record, false);
    const float W = g.W, B = g.B;
    if (p.Cancelled())
        return;
    p.SetPhase(streakFromStart);
    const float R0 = Part(g, 20, 100);
    for (int32 i = 0; i < 30; ++i) {
        // The bar moves in matching pieces: 30 / 780 equals 2 / 52, where the bundles start, then
        // come 62 / 520 and the table's 5 / 27. Each must stay above the one before.
        p.Progress(i, 780);
        if (p.Cancelled())
            return;
        const int32 L = RayLength(R0, i, B);
        const float I = fabsf((float)((FlareNoise(i) * 0.04f + 0.01f) * B));
        const Fixed angle = i * 0x2000;
        // U and V: the ray's offsets with the length negated before the product.
        const float U = (float)(FracProduct(-(int64_t)L * 65536, FracSin(angle)) >> 16);
        // Rounding down after the negation makes this differ from RayOffsetY: for 10.5 pixels V is
        // -11, and subtracting it gives 11 where RayOffsetY gives 10.
        const float V = (float)(FracProduct(-(int64_t)L * 65536, FracCos(angle)) >> 16);
        // The two streaks point in opposite directions, so each pass draws a line through the
        // flare centre. Thirty steps of 0.125 radian exceed half a turn, which is enough to cover
        // all directions.
        p.DrawStreak(White(g.cx, g.cy, g.cx - U, g.cy + V, I));
        p.DrawStreak(White(g.cx, g.cy, g.cx + U, g.cy - V, I));
    }
    p.SetPhase(streakFromMiddle);
    const float R1 = Part(g, 7, 100);
    const float bundleLight = fminf(fabsf(0.04f * B), 1.0f);
    for (int32 j = 0; j < 2; ++j) {
        p.Progress(j + 2, 52);
        for (int32 k = 0; k < 5; ++k) {
            if (p.Cancelled())
                return;
            // Doubling after the truncation keeps the length even: 84.56 gives 168, not 169.
            const int32 L = 2 * (int32)(R1 * B + R1);
            // 205322 is about 179.5 degrees, so the second bundle points almost opposite to the
            // first. Its rays lie about 0.45 degrees apart.
            Ray(p, g, L, 6655 + 205322 * j + 511 * k, bundleLight, bundleLight, bundleLight);
        }
    }
    const int32 fanLength = (int32)(R1 * B + R1 * 1.5f);
    for (int32 q = 0; q < 20; ++q) {
        if (p.Cancelled())
            return;
        p.Progress(62, 520);
        float ex, ey;
        // The angles run from about 81.5 degrees to just under 90. With the mirrored offset the
        // fan points toward larger x and closes in on the horizontal.
        FlareMirroredRayEnd(g.cx, g.cy, fanLength, 93193 + 511 * q, &ex, &ey);
        const int32 away = q > 10 ? q - 10 : 10 - q;
        // The strength is (away + 1) / 355 of B: 11 / 355 at q 0, 1 / 355 at q 10 and 10 / 355 at
        // q 19, so the fan is darkest in the middle and brighter at its edges.
        const float t = fminf(fabsf((away * 0.0028169013f + 0.0028169013f) * B), 1.0f);
        // Red gets one more step of B / 355, added after the cap, which tints the fan slightly.
        p.DrawStreak({g.cx, g.cy, ex, ey, t + 0.0028169013f * B, kStreakWidth, t, t});
    }
    // Halved as an integer, so a length of 141 gives 70.
    const float Q = (float)(fanLength / 2);
    const float crossBlue = fminf(fabsf(B * 0.06666667f), 1.0f);
    p.DrawStreak({g.cx, g.cy, g.cx, g.cy + Q, B * 0.11111111f, kStreakWidth, B * 0.125f, crossBlue});
    p.DrawStreak({g.cx, g.cy, g.cx, g.cy - Q, B * 0.11111111f, kStreakWidth, B * 0.125f, crossBlue});
    // These two lie on the smaller-y side alone and overlap. With Q 70 the first covers 140 to 70
    // pixels from the flare without blue, the second 105 to 52.5 without red.
    p.DrawStreak({g.cx, g.cy - 2 * Q, g.cx, g.cy - Q, B * 0.125f, kStreakWidth, B * 0.125f, 0});
    p.DrawStreak({g.cx, g.cy - 1.5f * Q, g.cx, g.cy - 0.75f * Q, 0, kStreakWidth, B * 0.125f, B * 0.125f});

    // tB is the whole part of B, so a strength of tB is 0 until B reaches 1.
    const float B2 = B * B, B3 = B * B * B, G1 = (B + 0.35f) * W, tB = truncf(B);
    const int32 rim = g.columns / 42;
    const float p39 = Part(g, 39, 100), p10 = Part(g, 10, 100), p20 = Part(g, 20, 100);
    // The disc drawn at 0.58 and the glow drawn at 0.55 use s straight after a draw, so they add
    // to the preceding profile and depend on its place in the table. In the halo, the inner truncf
    // drops a fraction before the sum: 10.5 + 0.6 gives 10, not 11. Moving or merging builds
    // changes the picture.
    const RecipeOp ops[] = {
        Report(5, 27),
        Glow(0.04f * W, 290 * B, 320 * B, 250 * B, r), Glow(0.08f * W, 290 * B, 320 * B, 250 * B, s),
        Glow(G1 * 0.1f, 60 * B + 20, 80 * B + 10, 60 * B + 10, s), Glow(G1 * 0.07f, 60 * B + 20, 80 * B + 10, 60 * B + 10, s),
        Glow(G1 * 0.05f, 60 * B + 20, 80 * B + 10, 60 * B + 10, s), Glow(0.0075f * W, 280, 280, 280, s),
        Glow(Part(g, 1, 40), 25 * B + 25, tB, tB, s), Ring(Part(g, 1, 10), 25 * B, 3 * B, tB, s, g.columns / 100),
        AtCentre(Part(g, 1, 6)), Report(6, 27),
        // The halo, with grain.
        Glow(B2 * G1 * 0.2f, 2 * B + 2, 6 * B + 6, 10 * B + 10, r), Glow(B2 * G1 * 0.25f, 2 * B + 2, 6 * B + 6, 10 * B + 10, s),
        Glow(B2 * G1 * 0.3f, 2 * B + 2, 6 * B + 6, 10 * B + 10, s),
        Soft(G1 * 0.09f, 10 * B, 15 * B, 35 * B, s, (int32)(1.8f * G1 * 0.09f)),
        Soft(G1 * 0.11f, 10 * B, 15 * B, 35 * B, s, (int32)(1.8f * G1 * 0.11f)),
        Glow(0.45f * W * B, 50 * B, 35 * B, 25 * B, s),
        Glow(0.65f * W * B, 80 * B3, 82 * B3, truncf(5 * B2 * B2 + truncf(85 * B3)), s),
        NoisyAtCentre(0.65f * W * B), Report(7, 27),
        Disc(0.027f * W, 2 * B, 10 * B, 6 * B, r), Ring(0.029f * W, tB, 6 * B, 4 * B, s, rim), At(-0.718f, 0.029f * W), Report(8, 27),
        Disc(0.032f * W, 2 * B, 8 * B, 4 * B, r), Ring(0.039f * W, tB, 6 * B, 4 * B, s, rim), At(-0.218f, 0.039f * W), Report(9, 27),
        Soft(0.015f * W, tB, 8 * B, 2 * B, r, g.columns / 4), Disc(0.022f * W, tB, 8 * B, 2 * B, s),
        Ring(0.022f * W, tB, 2 * B, 5 * B, s, g.columns / 50), At(0.48f, 0.022f * W), Report(10, 27),
        Disc(0.022f * W, 2 * B, 2 * B, 0, s), At(0.58f, 0.022f * W), Report(11, 27),
        Glow(0.03f * W, 30 * B, 25 * B, 6 * B, r), At(0.51f, 0.03f * W), Report(12, 27),
        Disc(0.04f * W, 8 * B, 8 * B, 5 * B, r), At(1.18f, 0.04f * W), Report(13, 27),
        Disc(0.083f * W, 8 * B, 13 * B, 5 * B, r), At(1.88f, 0.083f * W), Report(14, 27),
        Rising(0.04f * W, 5 * B, 13 * B, 13 * B), At(2.0f, 0.04f * W), Report(15, 27),
        Disc(0.06f * W, 20 * B, 13 * B, 13 * B, r), At(1.9f, 0.06f * W), Report(16, 27),
        Disc(0.08f * W, 0, 10 * B, 10 * B, r), At(-1.5f, 0.08f * W), Report(17, 27),
        Disc(0.013f * W, 120 * B, 100 * B, 50 * B, r), At(1.15f, 0.013f * W), Report(18, 27),
        Disc(0.01f * W, 20 * B, 45 * B, 30 * B, r), At(1.35f, 0.01f * W), At(1.41f, 0.01f * W), At(1.38f, 0.01f * W),
        Report(19, 27),
        Soft(0.018f * W, 0, 0, 90 * B, r, 32), At(1.38f, 0.018f * W),
        Glow(0.005f * W, 140 * B, 140 * B, 140 * B, r), At(1.38f, 0.005f * W), Report(20, 27),
        Glow(0.01f * W, 240 * B, 240 * B, 240 * B, r), At(1.18f, 0.01f * W), Report(21, 27),
        Glow(0.007f * W, 30 * B, 25 * B, 5 * B, r), Glow(0.006f * W, 30 * B, 25 * B, 5 * B, s),
        Glow(0.003f * W, 30 * B, 25 * B, 5 * B, s), Glow(0.01f * W, 30 * B, 25 * B, 5 * B, s),
        Glow(0.015f * W, 30 * B, 25 * B, 5 * B, s), At(-0.35f, 0.015f * W),
        Glow(0.0025f * W, 150 * B, 120 * B, 40 * B, s), At(0.55f, 0.015f * W), Report(22, 27),
        // Element 15's profile once more, then a disc of its own.
        At(-2.5f, 0.015f * W), Disc(0.008f * W, 4 * B, 45 * B, 25 * B, r), At(-2.46f, 0.008f * W),
        At(-2.475f, 0.008f * W), Report(23, 27),
        Glow(0.004f * W, 10 * B, 90 * B, 100 * B, r), At(-0.06f, 0.004f * W), At(-2.525f, 0.004f * W), Report(24, 27),
        Disc(0.007f * W, 4 * B, 24 * B, 30 * B, r), At(-0.075f, 0.007f * W), Report(25, 27),
        Soft(p39, 7 * B, 5 * B, 0, r, (int32)(p39 * 0.015625f)), At(-1.8f, p39), Report(26, 27),
        Soft(p10, 7 * B, 5 * B, 0, r, (int32)(p10 * 0.015625f)), Soft(p20, 7 * B, 5 * B, 0, s, (int32)(p20 * 0.015625f)),
        At(0.5f, p20), Report(27, 27),
    };
    RunOps(ops, sizeof ops / sizeof ops[0], g, p);
}

}  // namespace

// Only the offset is whole, so the start's fraction survives: x 100.25 with an offset of 7 ends at
// 107.25.
void FlareRayEnd(float x, float y, int32 length, Fixed angle, float* endX, float* endY)
{
    *endX = x + (float)RayOffsetX(length, angle);
    *endY = y + (float)RayOffsetY(length, angle);
}

// Subtracts the offset that was already rounded down, so 10.5 pixels to the right become 11, not
// 10.
void FlareMirroredRayEnd(float x, float y, int32 length, Fixed angle, float* endX, float* endY)
{
    *endX = x - (float)RayOffsetX(length, angle);
    *endY = y + (float)RayOffsetY(length, angle);
}

// When a recipe returns early, streaks may still be waiting in the painter, so the caller has to
// flush afterwards.
void RunFlareRecipe(const FlareRenderRecord& record, FlarePainter& painter)
{
    switch (record.lensType) {
    case lensZoom: RenderZoomFlare(record, painter); break;
    case lensStreak: RenderStreakLensFlare(record, painter); break;
    case lensPrime35: RenderPrime35Flare(record, painter); break;
    case lensPrime105: RenderPrime105Flare(record, painter); break;
    default: break;
    }
}

void EngineFlarePainter::DiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode)
{
    // Flushing first keeps the recipe's order: streaks drawn before this build reach the engine
    // before it. The :: on the call picks the engine's free function; without it the name would
    // find this method.
    Flush();
    ::DiscProfile(e_, r, red, green, blue, mode);
}
void EngineFlarePainter::SoftDiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge)
{
    Flush();
    ::SoftDiscProfile(e_, r, red, green, blue, mode, edge);
}
void EngineFlarePainter::RingProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge)
{
    Flush();
    ::RingProfile(e_, r, red, green, blue, mode, edge);
}
void EngineFlarePainter::RisingDiscProfile(float r, int16 red, int16 green, int16 blue)
{
    Flush();
    ::RisingDiscProfile(e_, r, red, green, blue);
}
void EngineFlarePainter::GlowProfile(float r, int16 red, int16 green, int16 blue, int16 mode)
{
    Flush();
    ::GlowProfile(e_, r, red, green, blue, mode);
}
void EngineFlarePainter::DrawDisc(float x, float y, float r)
{
    // The waiting streaks go out first, so the disc is painted after them, as the recipe asked.
    Flush();
    DrawFlareDisc(x, y, r, record_, e_);
}
void EngineFlarePainter::DrawNoisyDisc(float x, float y, float r)
{
    Flush();
    DrawNoisyFlareDisc(x, y, r, record_, e_);
}
void EngineFlarePainter::DrawStreak(const FlareStreak& streak)
{
    streaks_.push_back(streak);
    // The phase is copied for each streak, which keeps the two vectors the same length and lets
    // SetPhase change the engine at once without a flush.
    phases_.push_back(e_.phase);
}
void EngineFlarePainter::SetPhase(int16 phase) { e_.phase = phase; }
void EngineFlarePainter::Progress(int32 done, int32 total) { FlareProgress(e_, done, total); }
// This one goes through the engine's poll, while Stopped merely reads the result word that is
// already there.
bool EngineFlarePainter::Cancelled() { return FlareCancelPoll(e_); }
bool EngineFlarePainter::Stopped() { return e_.result != 0; }

void EngineFlarePainter::Flush()
{
    // Builds and draws call this each time, mostly with nothing waiting.
    if (streaks_.empty())
        return;
    DrawFlareStreaks(streaks_.data(), phases_.data(), (int32)streaks_.size(), record_, e_);
    // Both lists are emptied together so that streak i and phase i keep belonging together; clear
    // leaves their memory for the next batch.
    streaks_.clear();
    phases_.clear();
}

void RenderFlare(const FlareRenderRecord& record, FlareEngine& engine)
{
    // The painter keeps references to the engine and the record, so both must outlive it.
    EngineFlarePainter painter(engine, record);
    RunFlareRecipe(record, painter);
    // A recipe that ran its table has nothing left here, since its first build flushed the
    // streaks. This call matters after an early return.
    painter.Flush();
}
