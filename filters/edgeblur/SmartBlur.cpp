// Smart blur mathematics: influence table, relaxation, edge marks and the
// stripe walk over the target.

#include "filters/edgeblur/SmartBlur.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include "hostapi/SupportLibrary.h"

namespace {

// One in 16.16 fixed point, the scale of the influence table and of the step in SweepRow.
constexpr int32 kFixedOne = 65536;
constexpr int32 kTableBytesSlack = 65536;   // what the reserve keeps back for tables and arrays
constexpr int32 kFinalStripeLimit = 256;
// Least number of TickCount units between two calls of previewTick.
constexpr uint32 kPreviewTicks = 10;
// Rows of a sweep between two cancel polls: a row of the widest image takes
// well under a millisecond, so a cancel is seen within a few.
constexpr int32 kCancelRows = 8;

// ---- working rows: an array of row pointers plus one block per row ----------

template <class T>
T** AllocRows(int32 rowBytes, int32 count)
{
    // All or nothing: when one row fails, the rows before it and the pointer array are freed and
    // null is returned. rowBytes counts bytes, so int16 rows need twice the columns.
    T** rows = (T**)malloc(sizeof(T*) * (size_t)count);
    if (!rows)
        return nullptr;
    for (int32 i = 0; i < count; ++i) {
        rows[i] = (T*)malloc((size_t)rowBytes);
        if (!rows[i]) {
            for (int32 j = 0; j < i; ++j)
                free(rows[j]);
            free(rows);
            return nullptr;
        }
    }
    return rows;
}

// Accepts null, so a partly failed StripeWork can be released. The count must be the one
// allocated, and each pointer must again be in its own slot.
template <class T>
void FreeRows(T** rows, int32 count)
{
    if (!rows)
        return;
    for (int32 i = 0; i < count; ++i)
        free(rows[i]);
    free(rows);
}

// The table pointer addresses the middle of its block, which makes negative differences valid
// indices. Clamping keeps large differences within the block.
inline int32 Influence(const int32* table, int32 difference)
{
    difference = difference < -kInfluenceLimit ? -kInfluenceLimit : difference;
    difference = difference > kInfluenceLimit ? kInfluenceLimit : difference;
    return table[difference];
}

inline uint8 ClampByte(int32 v, int32 high) { return (uint8)(v < 0 ? 0 : (v > high ? high : v)); }

// From 1/32 levels to the nearest whole level: 1615 gives 50, and 1616, half a level above 50,
// gives 51.
inline int32 Level(int32 a) { return (a + 16) >> 5; }

}  // namespace

// ---- influence table ------------------------------------------------------------

void BuildInfluenceTable(int32* centre, int32 count, double a, double b, double c, double d, double e)
{
    // Fills the influence for a difference of k/32 levels. It rises in proportion up to b, falls
    // in a straight line to zero at c, and stays zero beyond, so neighbours across a strong edge
    // stop pulling on each other. Both limits are held to the table's size.
    int32 g = (int32)(32.0 * b), h = (int32)(32.0 * c);
    g = g > count ? count : (g < 0 ? 0 : g);
    h = h > count ? count : (h < 0 ? 0 : h);
    const double step = a * e * kFixedOne;
    double sum = 0.0;
    int32 k = 0;
    for (; k < g; ++k, sum += step)
        centre[k] = (int32)sum;
    const double slope = 32.0 * d * e * kFixedOne;
    // With RelaxMembrane's arguments the rising and falling lines meet at b, both reaching 32 *
    // alpha / Q * K in fixed point, so the influence has no jump there.
    for (; k < h; ++k)
        centre[k] = (int32)((c - k / 32.0) * slope);
    for (; k < count; ++k)
        centre[k] = 0;
    // Mirrored with the opposite sign, so two neighbours pull on each other with equal and
    // opposite strength.
    for (k = 1; k < count; ++k)
        centre[-k] = -centre[k];
    // The block needs room from -count to count + 1 around the centre.
    centre[-count] = 0;          // the entries past the filled range
    centre[count] = 0;
    centre[count + 1] = 0;
}

// ---- relaxation -------------------------------------------------------------------

namespace {

// One row of one sweep; true when a pixel moved by more than w.
inline bool SweepRow(Membrane& m, int32 y, int32 Kf, int32 w)
{
    // Updates the row in place: the left and upper neighbours already hold this sweep's values,
    // the right and lower ones still the last sweep's. Rows y - 1 and y + 1 must exist, and the
    // first and last columns are set at the end.
    const int32 W = m.columns;
    int16* a = m.A[y];
    const int16* up = m.A[y - 1];
    const int16* down = m.A[y + 1];
    const uint8* d = m.D[y];
    uint8* b = m.B[y];
    uint8* bUp = m.B[y - 1];
    uint8* bDown = m.B[y + 1];
    const int32* table = m.table;
    bool moved = false;
    // b[W - 1] stays 1 and ends the scan.
    for (int32 x = 1;; ++x) {
        // Pixels whose mark is 0 are skipped; they have settled and no neighbour has moved since.
        while (!b[x])
            ++x;
        if (x >= W - 1)
            break;
        const int32 u = a[x];
        // Sums the pull back to the source and the pull of four neighbours. With Kf 6553, a pixel
        // at 3232 (level 101) over source level 100 and equal neighbours gives 6553 * 32 = 209696;
        // shifted by 16 that is 3, so it moves to 3229.
        const int32 v = Kf * (u - 32 * d[x]) + Influence(table, u - up[x]) + Influence(table, u - down[x]) +
                        Influence(table, u - a[x + 1]) + Influence(table, u - a[x - 1]);
        const int32 next = u - (v >> 16);
        // Held in 16 bits: an overshoot saturates instead of wrapping.
        a[x] = (int16)(next < -32768 ? -32768 : (next > 32767 ? 32767 : next));
        if (v > w || v < -w) {
            // A real move wakes the four neighbours, and the pixel keeps its own mark. The one to
            // the right is visited in this same scan.
            b[x - 1] = b[x + 1] = bUp[x] = bDown[x] = 1;
            moved = true;
        } else {
            // Asleep until a neighbour moves by more than w.
            b[x] = 0;
        }
    }
    // Border columns copy their inner neighbour, so in the next sweep they exert no pull on it.
    a[0] = a[1];
    a[W - 1] = a[W - 2];
    return moved;
}

// Sweeps of one stage on several workers: sweep t follows sweep t - 1 two
// rows behind (row y of sweep t needs row y + 1 of sweep t - 1), so every
// pixel sees exactly the values of the sequential order and the result does
// not depend on the number of workers. A sweep after one that moved nothing
// finds no active pixel and changes nothing, so sweeps that start before the
// stage's end is known are harmless; later ones are skipped.
constexpr int32 kMaxPipelinedSweeps = 64;

struct SweepPipeline {
    Membrane* membrane;
    int32 Kf, w, sweeps, workers;
    volatile int32 rowsDone[kMaxPipelinedSweeps];   // rows finished by each sweep (all: rows)
    volatile int32 stageEnd;                        // first sweep that moved nothing
};

// The parameter block of one worker. Its size has to fit what DoStart passes to PIThreadsInit.
struct SweepBlock {
    SweepPipeline* pipeline;
};

// True once the host asked to stop (polled on the calling thread only).
bool PollCancel(Membrane& m)
{
    // The flag is never cleared here, so once the host has said yes its callback is not asked
    // again for this membrane.
    if (!m.cancelled && m.cancelCheck && m.cancelCheck())
        __atomic_store_n(&m.cancelled, 1, __ATOMIC_RELEASE);
    return m.cancelled != 0;
}

void WaitForRows(const volatile int32* done, int32 needed)
{
    // The acquire load pairs with the release stores of rowsDone, which makes the finished rows'
    // pixels and marks visible to this worker. It pauses briefly at first and then yields, so a
    // long wait does not hold the processor.
    for (int32 spins = 0; __atomic_load_n(done, __ATOMIC_ACQUIRE) < needed; ++spins) {
        if (spins < 4096)
            __builtin_ia32_pause();
        else
            std::this_thread::yield();
    }
}

void PIAPI SweepWorker(void* params, int32 workerIndex)
{
    SweepPipeline& p = *((SweepBlock*)params)->pipeline;
    Membrane& m = *p.membrane;
    const int32 rows = m.rows;
    // A cancel ends every sweep where it stands; each still marks all its
    // rows done, so that no sweep waits for one that has stopped.
    for (int32 t = workerIndex; t < p.sweeps; t += p.workers) {
        // A skipped sweep still reports its rows, or the next sweep's worker would wait for ever.
        if (__atomic_load_n(&p.stageEnd, __ATOMIC_ACQUIRE) < t || __atomic_load_n(&m.cancelled, __ATOMIC_ACQUIRE)) {
            __atomic_store_n(&p.rowsDone[t], rows, __ATOMIC_RELEASE);
            continue;
        }
        bool moved = false;
        for (int32 y = 1; y < rows - 1; ++y) {
            // Worker 0 asks the host every eighth row; the others just read the flag before each
            // row.
            if (workerIndex == 0 ? y % kCancelRows == 1 && PollCancel(m)
                                 : __atomic_load_n(&m.cancelled, __ATOMIC_ACQUIRE) != 0)
                break;
            // rowsDone holds y + 1 once row y is finished, so y + 2 means that row y + 1 is done.
            // For the last inner row this equals rows, which the previous sweep stores at its very
            // end.
            if (t > 0)
                WaitForRows(&p.rowsDone[t - 1], y + 2);
            moved |= SweepRow(m, y, p.Kf, p.w);
            __atomic_store_n(&p.rowsDone[t], y + 1, __ATOMIC_RELEASE);
        }
        // A cancelled sweep may have stopped early, so its lack of movement proves nothing and is
        // not recorded.
        if (!moved && !__atomic_load_n(&m.cancelled, __ATOMIC_ACQUIRE)) {
            int32 end = __atomic_load_n(&p.stageEnd, __ATOMIC_ACQUIRE);
            // Lowers stageEnd to t unless an earlier sweep is already there. A failed exchange
            // reloads end, and the loop tests again.
            while (t < end && !__atomic_compare_exchange_n(&p.stageEnd, &end, t, false, __ATOMIC_ACQ_REL,
                                                           __ATOMIC_ACQUIRE)) {
            }
        }
        __atomic_store_n(&p.rowsDone[t], rows, __ATOMIC_RELEASE);
    }
}

}  // namespace

void RelaxationSweep(Membrane& m, double K, double threshold, int32 sweeps, int32 threads)
{
    const int32 rows = m.rows, W = m.columns;
    // Each stage has a new influence table, so pixels that settled in the last one may move again
    // and all start active.
    for (int32 y = 0; y < rows; ++y)
        memset(m.B[y], 1, (size_t)W);
    const int32 Kf = (int32)(K * kFixedOne);
    // One percent of the threshold in the scale of v, where a level is 32 * 65536 = 2097152. A
    // threshold of 25 gives 524288, a move of a quarter level.
    const int32 w = (int32)(threshold * 2097152.0 * 0.01);
    int32 workers = threads ? PIThreadsGetNumThreads(threads) : 1;
    // More workers than sweeps would have nothing to do.
    workers = workers < sweeps ? workers : sweeps;
    // Runs in order when there is one worker, when rowsDone has too few entries for the sweeps, or
    // when the image has too few rows to share.
    if (workers <= 1 || sweeps > kMaxPipelinedSweeps || rows < 8) {
        for (int32 sweep = 0; sweep < sweeps && !m.cancelled; ++sweep) {
            bool moved = false;
            for (int32 y = 1; y < rows - 1; ++y) {
                if (y % kCancelRows == 1 && PollCancel(m))
                    return;
                moved |= SweepRow(m, y, Kf, w);
            }
            // Nothing moved by more than w, so all inner marks are now 0 and further sweeps would
            // change nothing.
            if (!moved)
                break;
        }
        return;
    }
    SweepPipeline pipeline;
    pipeline.membrane = &m;
    pipeline.Kf = Kf;
    pipeline.w = w;
    pipeline.sweeps = sweeps;
    pipeline.workers = workers;
    for (int32 t = 0; t < kMaxPipelinedSweeps; ++t)
        pipeline.rowsDone[t] = 0;
    // Stands for "no such sweep yet", since each sweep number is below it.
    pipeline.stageEnd = sweeps;
    // Covers blocks beyond the worker count as well, because SweepWorker reads its pipeline before
    // it looks for sweeps. With 8 threads and 5 sweeps, workers 5 to 7 find none and return.
    const int32 blocks = PIThreadsGetNumThreads(threads);
    for (int32 i = 0; i < blocks; ++i)
        ((SweepBlock*)PIThreadsGetParamsPtr(threads, i))->pipeline = &pipeline;
    // The pipeline lives on this stack, so all workers must have finished when this call returns.
    PIThreadsDoAll(0, threads, SweepWorker);
}

void RelaxMembrane(Membrane& m, double radius, double threshold, int32 sweeps, int32 threads)
{
    const int32 rows = m.rows, W = m.columns;
    // Without an inner row and column there is nothing to relax, and A keeps the source levels.
    if (rows < 3 || W < 3)
        return;
    int16* first = m.A[0];
    int16* last = m.A[rows - 1];
    // The outer slots point at the inner rows, so a border pixel is its own upper or lower
    // neighbour. The difference is then zero and the border exerts no pull, without a copy after
    // each sweep.
    m.A[0] = m.A[1];
    m.A[rows - 1] = m.A[rows - 2];
    const double L = radius * radius;
    const double alpha = threshold * threshold * radius / 2.0;
    const double V = sqrt(2.0 + sqrt(2.0 * radius)) / (1.0 + radius / sqrt(2.0));
    // The pulls of the source and of four neighbours add up to a slope of 1 + 4L, which the step
    // is divided by. The factor 2 / (1 + V) lengthens or shortens it; at radius 3, K is about
    // 0.032.
    const double K = 2.0 / (1.0 + V) / (1.0 + 4.0 * L);
    const double lowest = 1.0 / (4.0 * L);
    if (lowest <= 1.0) {
        // Each stage starts from the last one's result with a quarter of its s. Radius 3 gives a
        // lowest of 1/36, so s runs 1, 0.25, 0.0625. Below radius 0.5 no stage runs and the source
        // comes back unchanged.
        for (double s = 1.0; s >= lowest; s /= 4.0) {
            // Q is the difference at which the influence ends. With radius 3 and threshold 25 it
            // shrinks from about 62 levels in the first stage to about 18 in the last, so edges
            // separate gradually instead of depending on the first sweep's noise.
            const double Q = sqrt(alpha * (4.0 * s + 1.0 / L));
            const double c0 = alpha / (L * Q);
            BuildInfluenceTable(m.table, kInfluenceCentre, L, c0, Q, 0.25 / s, K);
            RelaxationSweep(m, K, threshold, sweeps, threads);
            if (m.cancelled)
                break;
        }
    }
    // Must happen on a cancel too: FreeRows would otherwise free the inner rows twice and lose
    // these two.
    m.A[0] = first;
    m.A[rows - 1] = last;
    // StoreResult may read the outer rows where the stripe touches the area's edge, so they
    // receive their neighbours' result.
    memcpy(first, m.A[1], sizeof(int16) * (size_t)W);
    memcpy(last, m.A[rows - 2], sizeof(int16) * (size_t)W);
}

// ---- edges ------------------------------------------------------------------------

void MarkEdges(uint8* const* rows, uint8* const* mask, int32 rowCount, int32 columns, int32 planes, double limit,
               int16 mode)
{
    // Marks are collected for the whole stripe before a pixel is changed; writing 255 during the
    // scan would create false steps for the pixels after it.
    for (int32 y = 0; y < rowCount; ++y)
        memset(mask[y], 0, (size_t)columns);
    for (int32 y = 0; y + 1 < rowCount; ++y) {
        const uint8* p = rows[y];
        const uint8* below = rows[y + 1];
        // Compares with the right and lower neighbour, so the mark falls on the left or upper side
        // of a step. The last row and last column never get one.
        for (int32 x = 0; x + 1 < columns; ++x) {
            int32 dh = 0, dv = 0;
            for (int32 c = 0; c < planes; ++c) {
                const int32 a = p[x * planes + c];
                const int32 right = a - p[(x + 1) * planes + c];
                const int32 down = a - below[x * planes + c];
                dh += right * right;
                dv += down * down;
            }
            // Squares are summed over the planes, so small steps in several planes can add up to
            // an edge.
            if (dh > limit || dv > limit)
                mask[y][x] = 1;
        }
    }
    // Clears the image to black before the white marks go in; the other mode draws them over the
    // smoothed pixels.
    if (mode == smartBlurEdgesOnly)
        for (int32 y = 0; y < rowCount; ++y)
            memset(rows[y], 0, (size_t)columns * planes);
    for (int32 y = 0; y < rowCount; ++y)
        for (int32 x = 0; x < columns; ++x)
            if (mask[y][x])
                memset(rows[y] + (size_t)x * planes, 255, (size_t)planes);
}

// ---- stripes ----------------------------------------------------------------------

int32 SmartBlurStripeHeight(int32 memoryReserve, double radius, int32 columns, int32 planes, bool preview)
{
    if (columns <= 0)
        return 0;
    // A row costs 4 bytes per column for A, D and B plus 2 per plane for input and output. The
    // halo's working rows on both sides take 8 bytes per column and row of radius. With 10000000
    // bytes, radius 3, 1000 columns and 3 planes this gives 990 rows.
    const double n = ((double)memoryReserve - kTableBytesSlack - (radius + 1.0) * 8.0 * columns) /
                     (2.0 * columns * (planes + 2));
    // Values under 2 are returned as they are or as 0, and SmartBlurStripes takes them as too
    // little memory.
    if (n < 2.0)
        return n >= 0 ? (int32)n : 0;
    if (!preview && n > kFinalStripeLimit)
        return kFinalStripeLimit;
    // Held to what an int16 rectangle coordinate can express.
    return n > 32767.0 ? 32767 : (int32)n;
}

namespace {

// Owns the working memory of all stripes of one pass. It is sized once for the largest stripe, and
// its destructor releases it on each way out of SmartBlurStripes.
struct StripeWork {
    Membrane membrane;
    const uint8** in = nullptr;    // membrane rows of the source
    uint8** out = nullptr;         // the stripe's rows of the output
    int32 capacity = 0;            // membrane rows allocated
    int32* tableBlock = nullptr;

    bool Allocate(int32 rows, int32 columns, int32 stripeRows)
    {
        // Kept apart from membrane.rows, which shrinks for shorter stripes while the destructor
        // still has to free all rows.
        capacity = rows;
        membrane.rows = rows;
        membrane.columns = columns;
        membrane.A = AllocRows<int16>(2 * columns, rows);
        membrane.D = AllocRows<uint8>(columns, rows);
        membrane.B = AllocRows<uint8>(columns, rows);
        tableBlock = (int32*)malloc(sizeof(int32) * kInfluenceEntries);
        in = (const uint8**)malloc(sizeof(uint8*) * (size_t)rows);
        out = (uint8**)malloc(sizeof(uint8*) * (size_t)stripeRows);
        // The centre pointer is for lookups; the block itself is freed through tableBlock.
        membrane.table = tableBlock ? tableBlock + kInfluenceCentre : nullptr;
        // On false, whatever was allocated stays in place for the destructor.
        return membrane.A && membrane.D && membrane.B && tableBlock && in && out;
    }

    ~StripeWork()
    {
        FreeRows(membrane.A, capacity);
        FreeRows(membrane.D, capacity);
        FreeRows(membrane.B, capacity);
        free(tableBlock);
        free(in);
        free((void*)out);
    }
};

// Source levels of one plane (or the luminance of three) into D and A = D x 32.
void LoadSource(StripeWork& w, int32 rows, int32 columns, int32 planes, int32 plane, bool luminance)
{
    for (int32 y = 0; y < rows; ++y) {
        const uint8* src = w.in[y];
        uint8* d = w.membrane.D[y];
        int16* a = w.membrane.A[y];
        if (luminance) {
            for (int32 x = 0; x < columns; ++x, src += 3) {
                // Cut to a whole level: (200, 100, 50) gives 124.2 and is stored as 124, with A at
                // 3968. The largest A is 255 * 32 = 8160, well within 16 bits.
                d[x] = (uint8)(int32)(0.299 * src[0] + 0.587 * src[1] + 0.114 * src[2]);
                a[x] = (int16)(d[x] * 32);
            }
        } else {
            for (int32 x = 0; x < columns; ++x, src += planes) {
                d[x] = src[plane];
                a[x] = (int16)(d[x] * 32);
            }
        }
    }
}

// The membrane's result for the stripe's rows (membrane rows from offset on).
void StoreResult(StripeWork& w, int32 offset, int32 stripeRows, int32 columns, int32 planes, int32 plane,
                 int16 mode)
{
    for (int32 j = 0; j < stripeRows; ++j) {
        // The offset passes over the halo rows above the stripe, which steer the relaxation but
        // are not written.
        const int16* a = w.membrane.A[offset + j];
        const uint8* d = w.membrane.D[offset + j];
        const uint8* src = w.in[offset + j];
        uint8* dst = w.out[j];
        if (planes == 3 && mode == smartBlurNormal) {
            // Only the luminance change is added: the chroma stays.
            for (int32 x = 0; x < columns; ++x, src += 3, dst += 3) {
                // Continuing the pixel (200, 100, 50): if A ends at 4128, its level is 129 and
                // delta 5, giving (205, 105, 55).
                const int32 delta = Level(a[x]) - d[x];
                dst[0] = ClampByte(src[0] + delta, 255);
                dst[1] = ClampByte(src[1] + delta, 255);
                dst[2] = ClampByte(src[2] + delta, 255);
            }
        } else if (planes == 1) {
            for (int32 x = 0; x < columns; ++x)
                dst[x] = ClampByte(Level(a[x]), 255);
        } else {
            // 254 at most, so that only edge marks reach 255.
            for (int32 x = 0; x < columns; ++x)
                dst[x * planes + plane] = ClampByte(Level(a[x]), 254);
        }
    }
}

}  // namespace

int16 SmartBlurStripes(const SmartBlurPass& pass)
{
    FilterRecord* record = pass.record;
    const int32 H = pass.rows, W = pass.columns, P = pass.planes;
    const SmartBlurValues& v = pass.values;
    const double radius = v.radius, threshold = v.threshold;
    if (H <= 0 || W <= 0)
        return noErr;
    const int32 n = SmartBlurStripeHeight(pass.memoryReserve, radius, W, P, pass.preview);
    // Stripes advance by n - 1 rows, so n = 1 would divide by zero below and never move on.
    if (n < 2)
        return memFullErr;
    // Rounds the radius up to whole rows: 3.0 gives 3, and 3.1 gives 4.
    const int32 halo = (int32)(radius + 0.999);
    // Neighbouring stripes share one row, because MarkEdges cannot mark a stripe's last row and
    // the next stripe does it again. 500 rows with n = 200 make 3 stripes: 0 to 200, 199 to 399
    // and 398 to 500.
    const int32 count = (H + n - 2) / (n - 1);
    // Rows the halo may reach, relative to the area's first row.
    int32 low = 0, high = H;
    if (!pass.preview) {
        // The final pass may read image rows outside the target for its halo; the preview stays
        // within its own area.
        low = -record->TargetRect.top;
        high = record->ImageRows - record->TargetRect.top;
    }
    int32 capacity = (n < H ? n : H) + 2 * halo;
    // No stripe with its halo can span more rows than exist between low and high.
    if (capacity > high - low)
        capacity = high - low;
    StripeWork work;
    if (!work.Allocate(capacity, W, n))
        return memFullErr;
    // The preview gets no cancel callback, so its relaxation always runs to the end.
    work.membrane.cancelCheck = pass.preview ? nullptr : record->CancelCheckProc;
    work.membrane.cancelled = 0;

    const bool smooths = P == 1 || P == 3;
    // The squared step from which an edge is marked. Three planes, threshold 25 and radius 3 give
    // 312.5: a step of 10 in each plane sums to 300 and is left, one of 11 sums to 363 and is
    // marked.
    const double edgeLimit = P * threshold * threshold / (2.0 * radius);
    uint32 lastTick = TickCount();
    for (int32 k = 0; k < count; ++k) {
        const int32 top = k * (n - 1);
        const int32 bottom = top + n < H ? top + n : H;
        const int32 extTop = top - halo > low ? top - halo : low;
        const int32 extBottom = bottom + halo < high ? bottom + halo : high;
        // offset is the height of the upper halo, which is 0 when the stripe starts at low.
        const int32 rows = extBottom - extTop, stripeRows = bottom - top, offset = top - extTop;
        if (pass.preview) {
            for (int32 m = 0; m < rows; ++m)
                work.in[m] = pass.in + (size_t)(extTop + m) * pass.inStride;
            for (int32 j = 0; j < stripeRows; ++j)
                work.out[j] = pass.out + (size_t)(top + j) * pass.outStride;
        } else {
            if (PollCancel(work.membrane))
                return resultAlreadyReported;
            const Rect& target = record->TargetRect;
            // Input includes the halo while output covers just the stripe, so the two buffers
            // start at different rows.
            record->InAreaRect = Rect{(int16)(target.top + extTop), target.left, (int16)(target.top + extBottom),
                                      target.right};
            record->OutAreaRect = Rect{(int16)(target.top + top), target.left, (int16)(target.top + bottom),
                                       target.right};
            const int16 answer = record->AdvanceStateProc();
            if (answer != noErr)
                return answer;
            if (!record->InPixels || !record->OutPixels)
                return filterBadParameters;
            // Row pointers are rebuilt after each advance from the record's current buffers and
            // strides.
            for (int32 m = 0; m < rows; ++m)
                work.in[m] = (const uint8*)record->InPixels + (size_t)m * record->InRowStride;
            for (int32 j = 0; j < stripeRows; ++j)
                work.out[j] = (uint8*)record->OutPixels + (size_t)j * record->OutRowStride;
        }
        // The first and last stripes may have less halo or fewer rows than were allocated.
        work.membrane.rows = rows;

        if (smooths) {
            // Normal mode on three planes relaxes once, on the luminance. The edge modes relax
            // each plane by itself, and MarkEdges waits until all three are stored.
            const bool luminance = P == 3 && v.mode == smartBlurNormal;
            const int32 passes = P == 3 && !luminance ? 3 : 1;
            for (int32 plane = 0; plane < passes; ++plane) {
                LoadSource(work, rows, W, P, plane, luminance);
                if (pass.preview && pass.previewTick && TickCount() - lastTick >= kPreviewTicks) {
                    lastTick = TickCount();
                    pass.previewTick();
                }
                RelaxMembrane(work.membrane, radius, threshold, v.sweeps, pass.threads);
                // Tested before StoreResult, so a half relaxed stripe is not written; stripes
                // finished earlier stay in the output.
                if (work.membrane.cancelled)
                    return resultAlreadyReported;
                StoreResult(work, offset, stripeRows, W, P, plane, v.mode);
            }
        } else {
            // Left unsmoothed: the output rows start from the source, so that
            // a row shared with the previous stripe is marked afresh.
            for (int32 j = 0; j < stripeRows; ++j)
                memcpy(work.out[j], work.in[offset + j], (size_t)W * P);
        }
        // B is free for use as the edge mask once relaxation is over, and RelaxationSweep sets it
        // to 1 again for the next stripe.
        if (v.mode != smartBlurNormal)
            MarkEdges(work.out, work.membrane.B, stripeRows, W, P, edgeLimit, v.mode);
        if (!pass.preview && record->ProgressReportProc)
            record->ProgressReportProc(k + 1, count);
    }
    return noErr;
}
