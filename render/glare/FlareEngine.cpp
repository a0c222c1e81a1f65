// The lens-flare engine (see FlareEngine.h).

#include "render/glare/FlareEngine.h"

#include <math.h>
#include <string.h>

#include <atomic>

namespace {

// One disc draw as every band sees it. Distances are in quarter pixels from
// the pixel's own position to the exact centre, in double precision so that
// they stay exact for centres far outside the area.
struct DiscJob {
    FlareEngine* engine;
    const FlareRenderRecord* record;
    double centreX4, centreY4;   // 4 x (centre - first column or row of the square)
    int32 firstColumn, firstRow, columns;
    int32 limit;                 // profile entries in use: an index at or beyond gives nothing
    bool noisy;
    int32 grainMask;
    float grainDivisor;
    uint32 grainSeed;            // one Random call per disc
    // The square's rows go in units of kDiscUnitRows to whichever band is
    // free: a band the system holds up delays no other.
    int32 rows, units;
    // The only field that bands change while a disc is painted. The others are set by DrawDisc
    // before the bands start and then only read, so they need no lock.
    std::atomic<int32> nextUnit;
};
constexpr int32 kDiscUnitRows = 8;

// Laid over the raw block a band gets from BandBlock. It carries no row range, because disc bands
// claim their rows from the shared job as they go.
struct DiscBand {
    DiscJob* job;
};
static_assert(sizeof(DiscBand) <= kFlareBandBlockBytes, "a band's block holds its rows");

// The pixel's old value picks the table row and the light the column. Light 0 returns the old
// value unchanged, which is why painters may skip dark entries.
inline uint8 Screen(const uint8* table, uint8 old, uint8 light) { return table[(old << 8) | light]; }

// A 32-bit mix (finaliser of a well-known hash): row and column give
// independent-looking grain without any shared generator state.
inline uint32 Mix(uint32 x)
{
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// The rounded root of n (a whole number below 2^53).
inline int32 RoundedRoot(double n)
{
    const double root = __builtin_sqrt(n);
    if (root >= 2147483647.0)
        return 2147483647;
    // Truncation gives k at or below the root. The half-way point squared is k^2 + k + 0.25, so a
    // whole n rounds up exactly when n - k^2 exceeds k: 6 - 4 = 2 stays at 2, while 7 - 4 = 3 goes
    // to 3.
    int32 k = (int32)root;
    if (n - (double)k * k > k)
        ++k;
    return k;
}

// Columns from..to - 1 of a row, dx2 the first one's squared offset and step
// the change to the next (dx falls by 4 a column: the change grows by 32).
template <bool Noisy>
void PaintDiscSpan(const DiscJob& job, uint8* pixel, int32 from, int32 to, double dx2, double step, double dy2,
                   uint32 rowSeed)
{
    const FlareEngine& e = *job.engine;
    const uint8* screen = e.screen;
    const uint8* red = e.red;
    const uint8* green = e.green;
    const uint8* blue = e.blue;
    const int32 columnStride = job.record->columnStride;
    const int32 maxIndex = job.limit;
    // Only additions carry the square along. From dx = 10 the squares run 100, 36, 4, 4 with steps
    // -64, -32, 0. The skips below use continue, so these updates must stay in the loop header.
    for (int32 c = from; c < to; ++c, pixel += columnStride, dx2 += step, step += 32.0) {
        // Round to nearest: the root of a whole number below 2^50 is never
        // within rounding error of a half.
        const int32 distance = (int32)(__builtin_sqrt(dx2 + dy2) + 0.5);
        // Entries from the limit on are 0 in all three channels, so skipping them changes no pixel
        // and keeps the index inside the arrays.
        if (distance >= maxIndex)
            continue;
        int32 index = distance;
        if (Noisy) {
            // The hash takes the column within the record, not within the square or the band, so a
            // pixel's grain does not depend on which thread paints it.
            const int16 grain = (int16)(Mix(rowSeed + (uint32)(job.firstColumn + c) * 0x27D4EB2Du) >> 16);
            // The mask is never negative, so grain only pushes the index outwards, in proportion
            // to the distance. With mask 31, divisor 100 and distance 100, the largest grain gives
            // 100 + 3100 / 100 = 131.
            const float grown = (float)distance + (float)((int32)(grain & job.grainMask) * distance) / job.grainDivisor;
            // Grain can carry an index past the lit entries even though the plain distance passed
            // the test above, so the limit is checked again before the arrays are read.
            if (!(grown < (float)maxIndex))
                continue;
            index = (int32)grown;
        }
        pixel[0] = Screen(screen, pixel[0], red[index]);
        pixel[1] = Screen(screen, pixel[1], green[index]);
        pixel[2] = Screen(screen, pixel[2], blue[index]);
    }
}

// Paints one row of the square: it finds the columns the profile can reach, then hands them to
// PaintDiscSpan in two runs, left and right of the centre. It writes only to its own row, which
// lets bands work side by side without locks.
void PaintDiscRow(const DiscJob& job, int32 squareRow)
{
    const FlareRenderRecord& record = *job.record;
    const int32 dy = (int32)(job.centreY4 - 4.0 * squareRow);
    const double dy2 = (double)dy * dy;
    const double limit = job.limit;
    // index = round(root(n)) < limit exactly when n <= limit^2 - limit.
    const double reach = limit * limit - limit;
    // With limit 10 the reach is 90: the root of 90 rounds to 9, a used entry, while the root of
    // 91 rounds to 10 and gives nothing. A row whose dy^2 alone is beyond that has no lit pixel.
    if (dy2 > reach)
        return;
    // The extra 1 allows for dx being truncated towards zero, which can bring a column up to one
    // quarter pixel nearer than its true offset.
    const double span = __builtin_sqrt(reach - dy2) + 1.0;
    // The column range is deliberately a little wide. PaintDiscSpan tests the distance of each
    // pixel itself, so a spare column costs time only, whereas a missing one would cut the disc's
    // edge.
    double low = floor((job.centreX4 - span) * 0.25) - 1.0;
    double high = ceil((job.centreX4 + span) * 0.25) + 2.0;
    if (low < 0)
        low = 0;
    if (high > job.columns)
        high = job.columns;
    const int32 first = (int32)low, end = (int32)high;
    if (first >= end)
        return;

    // Columns and rows of the square are turned into record positions here. The products are
    // formed in 64 bits so that a large stride cannot overflow them.
    uint8* rowStart = record.pixels + (int64_t)(job.firstRow + squareRow) * record.rowStride +
                      (int64_t)job.firstColumn * record.columnStride;
    // Built from the disc's seed and the row within the record, so neighbouring rows differ and
    // the result is the same for whichever band claims the row.
    const uint32 rowSeed =
        job.noisy ? Mix(job.grainSeed ^ Mix((uint32)(job.firstRow + squareRow) * 0x9E3779B9u + 1u)) : 0u;
    // dx = trunc(centreX4 - 4c): floor(centreX4) - 4c up to column split - 1,
    // ceil(centreX4) - 4c from split on; dx^2 is carried exactly in doubles.
    const double split = floor(job.centreX4 * 0.25) + 1.0;
    // The split is clamped to the row's range before the cast. If the centre lies left or right of
    // that range, one of the two runs is empty and is skipped.
    const int32 middle = split < first ? first : split > end ? end : (int32)split;
    const double floorX4 = floor(job.centreX4), ceilX4 = ceil(job.centreX4);
    // The recurrence for dx^2 needs dx to fall by exactly 4 per column. That holds within each run
    // but not across the split, where the rounding changes direction.
    for (int32 part = 0; part < 2; ++part) {
        const int32 from = part == 0 ? first : middle, to = part == 0 ? middle : end;
        if (from >= to)
            continue;
        const double dx = (part == 0 ? floorX4 : ceilX4) - 4.0 * from;
        // The first step is the next column's square minus this one's.
        const double dx2 = dx * dx, step = (dx - 4.0) * (dx - 4.0) - dx2;
        uint8* pixel = rowStart + (int64_t)from * record.columnStride;
        if (job.noisy)
            PaintDiscSpan<true>(job, pixel, from, to, dx2, step, dy2, rowSeed);
        else
            PaintDiscSpan<false>(job, pixel, from, to, dx2, step, dy2, rowSeed);
    }
}

// Every row is painted by exactly one band, and the same way whichever it is.
void PIAPI DiscBandRoutine(void* block, int32 workerIndex)
{
    const DiscBand& band = *(const DiscBand*)block;
    if (!band.job)
        return;
    DiscJob& job = *band.job;
    FlareEngine& e = *job.engine;
    const FlareSurroundings& s = e.surroundings;
    for (;;) {
        // Relaxed order is enough: the counter only has to hand out each unit once and publishes
        // no other data. It ends above units, since each band that runs out of work has added one
        // more.
        const int32 unit = job.nextUnit.fetch_add(1, std::memory_order_relaxed);
        if (unit >= job.units)
            return;
        // The last unit may be short: 20 rows make units of 8, 8 and 4.
        const int32 end = (unit + 1) * kDiscUnitRows < job.rows ? (unit + 1) * kDiscUnitRows : job.rows;
        for (int32 row = unit * kDiscUnitRows; row < end; ++row) {
            if (e.result)
                return;   // a cancel was seen (by band 0, or before this draw): every band stops
            // Only worker 0 calls the host, so the callback is not entered by several bands at
            // once. The others learn of a cancel through e.result before their next row, and rows
            // already painted stay as they are.
            if (workerIndex == 0 && !e.dialogPending && s.CancelRequested && s.CancelRequested(s.context)) {
                e.result = 1;
                return;
            }
            PaintDiscRow(job, row);
        }
    }
}

// Clips the square to the record, fills in one DiscJob and runs DiscBandRoutine over it, on the
// band threads or on the calling thread. It draws whatever profile was built last, so the builder
// must have run before.
void DrawDisc(float x, float y, float radius, const FlareRenderRecord& record, FlareEngine& e, bool noisy)
{
    // The lit end bounds the work: a small profile in long arrays costs only its own reach. A
    // limit of 0 means nothing is lit.
    const int32 limit = e.litEnd < e.length ? e.litEnd : e.length;
    if (limit <= 0 || !e.screen || !record.pixels || record.columns <= 0 || record.rows <= 0)
        return;
    const float half = radius + 2.0f;
    float left = x - half, right = x + half, top = y - half, bottom = y + half;
    if (left < 0)
        left = 0;
    if (top < 0)
        top = 0;
    // The 0.9 makes up for the fraction of left that the size loses by truncation. With 100
    // columns and left at 10.5, 100.9 - 10.5 gives 90 columns, 10 to 99; without it 89.5 would
    // give 89 and drop the last one.
    if (right > record.columns + 0.9f)
        right = record.columns + 0.9f;
    if (bottom > record.rows + 0.9f)
        bottom = record.rows + 0.9f;
    // Also false for a NaN: such a square paints nothing.
    if (!(right - left >= 1.0f) || !(bottom - top >= 1.0f))
        return;
    DiscJob job{};
    job.engine = &e;
    job.record = &record;
    job.firstColumn = (int32)left;
    job.firstRow = (int32)top;
    int32 columns = (int32)(right - left), rows = (int32)(bottom - top);
    // PaintDiscRow clips only against the square, so the square itself must end inside the record.
    if (columns > record.columns - job.firstColumn)
        columns = record.columns - job.firstColumn;
    if (rows > record.rows - job.firstRow)
        rows = record.rows - job.firstRow;
    if (columns <= 0 || rows <= 0)
        return;
    job.columns = columns;
    // Taken from the whole first column, not from the fractional left edge, because pixel offsets
    // are counted from that column.
    job.centreX4 = 4.0 * ((double)x - job.firstColumn);
    job.centreY4 = 4.0 * ((double)y - job.firstRow);
    job.limit = limit;
    job.noisy = noisy;
    if (noisy) {
        // The mask becomes the largest 2^k - 1 that is no more than a twelfth of the width: 600
        // columns give 50 and so 31. Below 12 columns it stays 0 and the disc has no grain.
        const uint32 twelfth = (uint32)(record.columns / 12);
        uint32 mask = 0;
        while (mask < 0x7FFFFFFFu && mask * 2 + 1 <= twelfth)
            mask = mask * 2 + 1;
        job.grainMask = (int32)mask;
        job.grainDivisor = radius + 2.0f;
        // Drawn here on the calling thread before the bands start, so the bands never call the
        // generator. Without one the seed is 0 and the grain pattern repeats from disc to disc.
        job.grainSeed = e.surroundings.Random ? (uint32)(uint16)e.surroundings.Random(e.surroundings.context) : 0u;
    }

    job.rows = rows;
    job.units = (rows + kDiscUnitRows - 1) / kDiscUnitRows;
    job.nextUnit.store(0, std::memory_order_relaxed);

    const FlareSurroundings& s = e.surroundings;
    const int32 bands = s.BandCount ? s.BandCount(s.context) : 1;
    // A disc of at most 8 rows is a single unit and gains nothing from threads. The fallback runs
    // as worker 0, so cancel is still polled.
    if (bands < 2 || !s.BandBlock || !s.RunBands || job.units < 2) {
        DiscBand band{&job};
        DiscBandRoutine(&band, 0);
        return;
    }
    // Every block is written, as RunBands runs them all and a block may still hold an earlier
    // draw's data. The job lives on this stack frame, so RunBands must not return before the last
    // band is done.
    for (int32 b = 0; b < bands; ++b)
        ((DiscBand*)s.BandBlock(s.context, b))->job = &job;
    s.RunBands(s.context, DiscBandRoutine);
}

// ---- profiles -------------------------------------------------------------------

// The entries a builder covers: length entries starting at 0, at most Lp.
int32 Covered(const FlareEngine& e, float count)
{
    // Rounds up, clipped to the arrays: a count of 10.2 covers the 11 entries 0 to 10. Written so
    // that a NaN gives 0.
    if (!(count > 0))
        return 0;
    if (count >= (float)e.length)
        return e.length;
    const int32 whole = (int32)count;
    return (float)whole < count ? whole + 1 : whole;
}

// The rounding-down partner of Covered: 10.2 gives 10. Builders use this one for where clearing
// starts and Covered for how many entries they write.
int32 Truncated(const FlareEngine& e, float value)
{
    if (!(value > 0))
        return 0;
    return value >= (float)e.length ? e.length : (int32)value;
}

// Mode profileReplace: entries from zeroFrom on become 0 (those beyond the
// lit end are already 0). Then count entries are written.
void BeginProfile(FlareEngine& e, int16 mode, int32 zeroFrom, int32 count)
{
    if (mode == profileReplace) {
        // Clearing stops at the old lit end, since the entries beyond are 0 already. This saves
        // wiping the full arrays for each new profile, but it holds only while whoever writes an
        // entry also keeps litEnd at or above it.
        if (zeroFrom < e.litEnd) {
            const size_t bytes = (size_t)(e.litEnd - zeroFrom);
            memset(e.red + zeroFrom, 0, bytes);
            memset(e.green + zeroFrom, 0, bytes);
            memset(e.blue + zeroFrom, 0, bytes);
        }
        e.litEnd = zeroFrom > count ? zeroFrom : count;
        if (e.litEnd > e.length)
            e.litEnd = e.length;
    } else if (count > e.litEnd) {
        // Screening only adds light, so the lit end can grow but not shrink. Entries between the
        // old and new ends are 0 and simply take the new value.
        e.litEnd = count;
    }
}

// Intensity v (0..255) in a channel of strength c, clamped to 0..255.
inline int32 ChannelValue(float v, int16 c)
{
    // Strength 256 is the full channel: v = 255 stays 255, while strength 128 gives 127.5, stored
    // as 127.
    float value = v * (float)c / 256.0f;
    if (!(value > 0))
        return 0;
    if (value > 255.0f)
        return 255;
    return (int32)value;
}

inline void Put(const FlareEngine& e, uint8* a, int32 i, int32 value, int16 mode)
{
    // Only the screening path reads e.screen, so the table must be bound before a builder that
    // comes through here runs in that mode.
    a[i] = mode == profileReplace ? (uint8)value : Screen(e.screen, a[i], (uint8)value);
}

void PutIntensity(FlareEngine& e, int32 i, float v, int16 red, int16 green, int16 blue, int16 mode)
{
    Put(e, e.red, i, ChannelValue(v, red), mode);
    Put(e, e.green, i, ChannelValue(v, green), mode);
    Put(e, e.blue, i, ChannelValue(v, blue), mode);
}

inline float Clamp255(float v) { return v < 0 ? 0 : v > 255.0f ? 255.0f : v; }

// ---- streaks ---------------------------------------------------------------------

// A streak ready to walk: along its major axis (columns for the x walk,
// rows for the y walk) over lines first..last, the minor coordinate of line
// l being minor0 + (l - start + 1) slope.
struct StreakPlan {
    bool alongX;
    // start is kept unclipped, because the minor coordinate is counted from it. first and last are
    // the same range cut to the record.
    double start, first, last, slope;
    double minor0;
    float half, length;
    double majorRef, minorRef;   // the point the light fades from
    float red, green, blue;
};

// Turns a streak into a walk along its longer axis and returns false when there is nothing to
// paint. It depends only on its arguments, so bands that plan the same streak arrive at the same
// plan.
bool PlanStreak(const FlareStreak& streak, int16 phase, const FlareRenderRecord& record, StreakPlan& plan)
{
    if (!record.pixels || record.columns <= 0 || record.rows <= 0)
        return false;
    float x0 = streak.x0, y0 = streak.y0, x1 = streak.x1, y1 = streak.y1;
    if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1) || !isfinite(streak.width))
        return false;
    plan.half = streak.width * 0.5f;
    // Taken before the ends are swapped below, so the light still fades from the streak's own
    // first point whichever way it is walked.
    double referenceX = trunc((double)x0), referenceY = trunc((double)y0);
    float dx = x1 - x0, dy = y1 - y0;
    float length = (float)FlareDistance(fabsf(dy), fabsf(dx));
    // PaintStreak divides by the length, so it must not be 0. At 0.1 only pixels at distance 0
    // from the reference keep any light.
    if (length == 0)
        length = 0.1f;
    // Half the length measured from the middle makes the light run out at both ends. A level
    // streak from 10 to 110 has reference 60 and length 50, so column 85 gets half strength.
    if (phase == streakFromMiddle) {
        length *= 0.5f;
        referenceX = trunc((double)((x0 + x1) * 0.5f));
        referenceY = trunc((double)((y0 + y1) * 0.5f));
    }
    plan.length = length;
    // Walked along the major axis (along y when |dx| = |dy|), from the lower end.
    plan.alongX = fabsf(dy) < fabsf(dx);
    if (plan.alongX ? x0 > x1 : y0 > y1) {
        float t = x0; x0 = x1; x1 = t;
        t = y0; y0 = y1; y1 = t;
    }
    dx = x1 - x0;
    dy = y1 - y0;
    const float major0 = plan.alongX ? x0 : y0, major1 = plan.alongX ? x1 : y1;
    const float divisor = plan.alongX ? dx : dy;
    // The divisor is the larger difference, so the slope stays within -1 to 1 and a line's span
    // moves by at most one pixel. It is 0 only when both ends coincide.
    plan.slope = divisor != 0 ? (double)((plan.alongX ? dy : dx) / divisor) : 0.0;
    plan.minor0 = plan.alongX ? y0 : x0;
    plan.majorRef = plan.alongX ? referenceX : referenceY;
    plan.minorRef = plan.alongX ? referenceY : referenceX;
    plan.red = streak.red;
    plan.green = streak.green;
    plan.blue = streak.blue;
    const int32 majorCount = plan.alongX ? record.columns : record.rows;
    plan.start = trunc((double)major0 + 1.0);
    plan.first = plan.start < 0 ? 0 : plan.start;
    plan.last = floor((double)major1);
    if (plan.last > majorCount - 1)
        plan.last = majorCount - 1;
    // A streak that lies off the record along its major axis, or that crosses no whole line, ends
    // here.
    return plan.first <= plan.last;
}

// The streak's pixels in rows rowFirst..rowEnd - 1 only (a band's share).
void PaintStreak(const StreakPlan& plan, const FlareRenderRecord& record, const uint8* screen, int32 rowFirst,
                 int32 rowEnd)
{
    const bool alongX = plan.alongX;
    const int32 minorCount = alongX ? record.rows : record.columns;
    // Swapping the strides lets a single loop serve both walks: a line is a column in the x walk
    // and a row in the y walk.
    const int32 majorStride = alongX ? record.columnStride : record.rowStride;
    const int32 minorStride = alongX ? record.rowStride : record.columnStride;
    double first = plan.first, last = plan.last;
    // Span pixels lie in their line (y walk) or across lines (x walk).
    int32 minorLow = 0, minorHigh = minorCount - 1;
    if (alongX) {
        minorLow = rowFirst;
        minorHigh = rowEnd - 1 < minorHigh ? rowEnd - 1 : minorHigh;
        // Only the columns whose span can reach the band's rows (u is linear
        // in the line; a margin of two pixels each way).
        const double uLow = minorLow - plan.half - 2.0, uHigh = minorHigh + plan.half + 2.0;
        if (plan.slope != 0) {
            // Solves the line formula for the line at which u meets each limit. A negative slope
            // reverses the two results, hence the ordering below. This only saves work; the exact
            // test is made per line.
            const double a = plan.start - 1.0 + (uLow - plan.minor0) / plan.slope;
            const double b = plan.start - 1.0 + (uHigh - plan.minor0) / plan.slope;
            const double lo = floor(a < b ? a : b) - 1.0, hi = ceil(a < b ? b : a) + 1.0;
            first = first < lo ? lo : first;
            last = last > hi ? hi : last;
        } else if (plan.minor0 < uLow || plan.minor0 > uHigh) {
            return;
        }
    } else {
        // In the y walk the lines are rows, so the band's share is simply a cut of the line range.
        first = first < rowFirst ? rowFirst : first;
        last = last > rowEnd - 1 ? rowEnd - 1 : last;
    }
    const float half = plan.half, length = plan.length;
    for (double line = first; line <= last; line += 1.0) {
        // The minor coordinate after (line - start + 1) steps of the slope.
        const double u = plan.minor0 + (line - plan.start + 1.0) * plan.slope;
        const double spanLow = u - half, spanHigh = u + half;
        if (spanHigh <= minorLow - 1.0 || spanLow >= minorHigh + 1.0)
            continue;
        const float distance = (float)FlareDistance(plan.majorRef - line, plan.minorRef - trunc(u));
        // The light falls linearly with the whole-pixel distance, from 1 at the reference to 0 at
        // the full length.
        const float f = (length - distance) / length;
        if (!(f > 0))
            continue;
        float strengths[3] = {f * plan.red, f * plan.green, f * plan.blue};
        bool lit = false;
        for (float& s : strengths) {
            if (!(s > 0))
                s = 0;
            lit = lit || s > 0;
        }
        if (!lit)
            continue;
        // The end pixels are weighted by how much of them the span covers. With u = 20.5 and half
        // = 0.9 the span is 19.6 to 21.4, so pixels 19, 20 and 21 get 0.4, 1 and 0.4, which add up
        // to the width of 1.8.
        const int32 p0 = (int32)spanLow, p1 = (int32)spanHigh;
        const float firstWeight = (float)(1.0 - (spanLow - p0));
        const float lastWeight = (float)(spanHigh - p1);
        uint8* lineStart = record.pixels + (int64_t)(int32)line * majorStride;
        const int32 from = p0 < minorLow ? minorLow : p0;
        const int32 to = p1 > minorHigh ? minorHigh : p1;
        for (int32 p = from; p <= to; ++p) {
            // Compared with the span's own ends, not with the clipped from and to, so a pixel at a
            // band's border does not take an end weight by mistake.
            const float w = p == p0 ? firstWeight : p == p1 ? lastWeight : 1.0f;
            uint8* pixel = lineStart + (int64_t)p * minorStride;
            for (int32 c = 0; c < 3; ++c) {
                const float light = w * 255.0f * strengths[c];
                const int32 value = !(light > 0) ? 0 : light >= 255.0f ? 255 : (int32)light;
                pixel[c] = Screen(screen, pixel[c], (uint8)value);
            }
        }
    }
}

struct StreakJob {
    const FlareStreak* streaks;
    const int16* phases;
    int32 count;
    const FlareRenderRecord* record;
    const uint8* screen;
};

// Unlike disc bands, streak bands get fixed row ranges that do not overlap, so no pixel is written
// by two threads.
struct StreakBand {
    StreakJob* job;
    int32 firstRow, endRow;
};
static_assert(sizeof(StreakBand) <= kFlareBandBlockBytes, "a band's block holds its rows");

// Every streak in order over the band's rows: each pixel sees the streaks
// in the order one thread would paint them.
void PIAPI StreakBandRoutine(void* block, int32)
{
    const StreakBand& band = *(const StreakBand*)block;
    if (!band.job || band.firstRow >= band.endRow)
        return;
    const StreakJob& job = *band.job;
    for (int32 i = 0; i < job.count; ++i) {
        StreakPlan plan;
        // Planned anew in every band, which is cheap beside the painting and needs no shared
        // storage for the plans.
        if (PlanStreak(job.streaks[i], job.phases[i], *job.record, plan))
            PaintStreak(plan, *job.record, job.screen, band.firstRow, band.endRow);
    }
}

}  // namespace

void BuildScreenTable(uint8* table)
{
    // For h = l = 100, 155 x 155 / 255 truncates to 94 and the entry is 161. The quotient never
    // exceeds 255 - h, so no entry is below its old value h.
    for (int32 h = 0; h < 256; ++h)
        for (int32 l = 0; l < 256; ++l)
            table[h * 256 + l] = (uint8)(255 - (255 - l) * (255 - h) / 255);
}

double FlareNoise(int32 n)
{
    // Unsigned, because the arithmetic is meant to wrap. The final mask leaves t in 0 to 2^31 - 1,
    // which maps to 1 down to just above -1. The function keeps no state, so equal n give equal
    // noise: n = 0 gives about -0.2818.
    uint32 x = (uint32)n;
    x ^= x << 13;
    const uint32 t = (x * (x * x * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu;
    return 1.0 - t / 1073741824.0;
}

int32 FullSizeProfileLength(int32 columns, float brightness)
{
    // 1000 columns give 16000 entries at brightness 1 or less, and 20000 at 2.
    if (brightness > 1.0f)
        return (int32)((float)columns * brightness * 10.0f);
    return columns * 16;
}

void SetFlareProfiles(FlareEngine& e, uint8* red, uint8* green, uint8* blue, int32 length)
{
    // Only the pointers are kept, so the arrays must outlive their use by the engine. Since their
    // contents are unknown, the first build must be a replacing one; a screening build would blend
    // into whatever was there.
    e.red = red;
    e.green = green;
    e.blue = blue;
    e.length = length > 0 ? length : 0;
    e.litEnd = e.length;   // unknown contents: the first replacing build clears them
}

int32 FlareDistance(double dx, double dy)
{
    dx = fabs(trunc(dx));
    dy = fabs(trunc(dy));
    // A NaN or a difference too large for 32 bits counts as the greatest distance.
    if (!(dx < 2147483648.0) || !(dy < 2147483648.0))
        return 2147483647;
    return RoundedRoot(dx * dx + dy * dy);
}

void DiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode)
{
    const int32 n = Truncated(e, 4.0f * radius);
    BeginProfile(e, mode, n, n);
    for (int32 i = 0; i < n; ++i) {
        // Full up to entry n - 8, then down by 32 per entry: with n = 40, entry 32 has 255, entry
        // 33 has 223 and entry 39 has 31. A disc of fewer than 8 entries starts on the slope and
        // never reaches full light.
        int32 k = i - (n - 8);
        k = k < 0 ? 0 : k > 8 ? 8 : k;
        const int32 v = 255 - 32 * k;
        PutIntensity(e, i, (float)(v > 0 ? v : 0), red, green, blue, mode);
    }
}

void SoftDiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge)
{
    const float h = 4.0f * radius < (float)e.length ? 4.0f * radius : (float)e.length;
    // With a radius of 0 or less the profile is left as it was, in replace mode too.
    if (!(h > 0))
        return;
    const float m = edge > 3 ? (float)edge : 4.0f;
    const float step = 256.0f / m;
    const int32 count = Covered(e, h);
    BeginProfile(e, mode, Truncated(e, h), count);
    for (int32 i = 0; i < count; ++i) {
        // The fall begins m entries before the edge and takes 256 / m per entry. With h = 40.5 and
        // m = 8 it starts at 32.5, and entry 40 gets 255 - 7.5 x 32 = 15.
        const float beyond = (float)i - (h - m);
        PutIntensity(e, i, Clamp255(255.0f - (beyond > 0 ? beyond : 0.0f) * step), red, green, blue, mode);
    }
}

void RingProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge)
{
    const float h = 4.0f * radius < (float)e.length ? 4.0f * radius : (float)e.length;
    if (!(h > 0))
        return;
    const float m = edge > 3 ? (float)edge : 4.0f;
    const float step = 256.0f / m;
    const int32 count = Covered(e, h);
    BeginProfile(e, mode, Truncated(e, h), count);
    for (int32 i = 0; i < count; ++i) {
        // Brightest at h - m and falling to both sides, so the ring's outer edge is at h. With h =
        // 40 and m = 8 the peak is entry 32, entry 28 has 127, and entries 24 and below are 0.
        float off = fabsf((float)i - (h - m));
        if (off > m)
            off = m;
        PutIntensity(e, i, Clamp255(255.0f - step * off), red, green, blue, mode);
    }
}

void RisingDiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue)
{
    DiscProfile(e, radius, red, green, blue, profileReplace);
    // The disc laid down first supplies the falling edge; this is the part in front of that edge,
    // which the loop below overwrites with a rising curve.
    float extent = 4.0f * radius - 8.0f;
    if (extent > (float)e.length)
        extent = (float)e.length;
    if (!(extent >= 4.0f))
        extent = 4.0f;
    const int32 count = Covered(e, extent);
    // Called only to raise the lit end where the minimum extent reaches past a very small disc.
    // The entries are then stored directly, not screened.
    BeginProfile(e, profileScreen, 0, count);
    const int16 strengths[3] = {red, green, blue};
    uint8* arrays[3] = {e.red, e.green, e.blue};
    for (int32 k = 0; k < count; ++k) {
        // The rise is quadratic. With extent 40, entry 19 has a = 400 / 40 = 10, and strength 200
        // then gives 10 x 200 / 40 = 50.
        float a = (float)(k + 1) * (float)(k + 1) / extent;
        if (a > extent)
            a = extent;
        for (int32 c = 0; c < 3; ++c) {
            const float f = a * (float)strengths[c] / extent;
            arrays[c][k] = f <= 0 ? 1 : f > 255.0f ? 255 : (uint8)(int32)f;
        }
    }
}

void GlowProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode)
{
    float extent = 4.0f * radius;
    if (extent > (float)e.length)
        extent = (float)e.length;
    if (!(extent >= 4.0f))
        extent = 4.0f;
    const int32 count = Covered(e, extent);
    BeginProfile(e, mode, Truncated(e, extent), count);
    const int16 strengths[3] = {red, green, blue};
    uint8* arrays[3] = {e.red, e.green, e.blue};
    for (int32 k = 0; k < count; ++k) {
        // The rising curve mirrored: brightest at the centre and falling quadratically to the
        // extent. With extent 40, entry 19 has fall 20 and a = 10, so strength 200 gives 50.
        const float fall = extent - (float)k - 1.0f;
        float a = fall * fall / extent;
        if (a > extent)
            a = extent;
        for (int32 c = 0; c < 3; ++c) {
            float f = a * (float)strengths[c] / extent;
            f = f <= 0 ? 0.0f : f > 255.0f ? 255.0f : f;
            if (mode == profileReplace) {
                arrays[c][k] = (uint8)(int32)f;
            } else {
                // Screened in floating point instead of through the table, so the fraction of f
                // counts and e.screen is not needed. Results can differ by one from the table's:
                // 100 on 100 gives 160 here and 161 there.
                const float screened = 255.0f - (255.0f - f) * (float)(255 - arrays[c][k]) * 0.003921569f;
                arrays[c][k] = (uint8)(int32)Clamp255(screened);
            }
        }
    }
}

void DrawFlareDisc(float x, float y, float radius, const FlareRenderRecord& record, FlareEngine& e)
{
    DrawDisc(x, y, radius, record, e, false);
}

void DrawNoisyFlareDisc(float x, float y, float radius, const FlareRenderRecord& record, FlareEngine& e)
{
    DrawDisc(x, y, radius, record, e, true);
}

void DrawFlareStreak(const FlareStreak& streak, const FlareRenderRecord& record, FlareEngine& e)
{
    StreakPlan plan;
    // The single streak takes its phase from the engine, whereas DrawFlareStreaks takes one per
    // streak from its array and ignores e.phase.
    if (e.screen && PlanStreak(streak, e.phase, record, plan))
        PaintStreak(plan, record, e.screen, 0, record.rows);
}

void DrawFlareStreaks(const FlareStreak* streaks, const int16* phases, int32 count, const FlareRenderRecord& record,
                      FlareEngine& e)
{
    if (count <= 0 || !e.screen || !record.pixels || record.rows <= 0)
        return;
    StreakJob job{streaks, phases, count, &record, e.screen};
    const FlareSurroundings& s = e.surroundings;
    const int32 bands = s.BandCount ? s.BandCount(s.context) : 1;
    // Threads are used only when each band would get at least two rows.
    if (bands < 2 || !s.BandBlock || !s.RunBands || record.rows < 2 * bands) {
        StreakBand band{&job, 0, record.rows};
        StreakBandRoutine(&band, 0);
        return;
    }
    const int32 perBand = record.rows / bands;
    for (int32 b = 0; b < bands; ++b) {
        StreakBand* band = (StreakBand*)s.BandBlock(s.context, b);
        band->job = &job;
        band->firstRow = b * perBand;
        // The last band takes the remainder: 100 rows over 3 bands become 33, 33 and 34.
        band->endRow = b == bands - 1 ? record.rows : (b + 1) * perBand;
    }
    // Streak bands neither poll for a cancel nor look at e.result, so a batch that has begun is
    // painted to its end.
    s.RunBands(s.context, StreakBandRoutine);
}

bool FlareCancelPoll(FlareEngine& e)
{
    if (e.dialogPending)
        return false;
    const FlareSurroundings& s = e.surroundings;
    if (s.CancelRequested && s.CancelRequested(s.context)) {
        // Nothing in the engine sets this back to 0, so discs drawn afterwards paint no rows until
        // the caller resets it.
        e.result = 1;
        return true;
    }
    return false;
}

void FlareProgress(FlareEngine& e, int32 done, int32 total)
{
    if (e.dialogPending)
        return;
    const FlareSurroundings& s = e.surroundings;
    if (s.Progress)
        s.Progress(s.context, done, total);
}
