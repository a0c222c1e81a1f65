// The slot maps of the core, filt, memo, pntg and sele tables, their hand
// written replacements and the install routines.

#include <cstring>

#include "extensions/common/ExtSkeleton.h"
#include "extensions/parallel/Parallel.h"
#include "kits/histogram/WeightedHistogram.h"

SavedTable SavedBottlenecks[kTableCount];

void SplitBands(const band::Shape& shape, MPBandTrampoline proc, void* routineInFront, const uint32* words,
                const band::BandPlan& plan, BandFix fix)
{
    MPBeginSplit(proc);
    const int n = MPThreadCount;
    uint32 bandWords[band::kMaxArgs];
    for (int i = 0; i < n; ++i) {
        band::BandArguments(shape, words, i * plan.band, i < n - 1 ? plan.band : plan.last, bandWords);
        if (fix)
            fix(i, n, bandWords);
        uint8* block = MPBlock(i);
        // Slots of one group share one Band function, which cannot tell which slot was called. It
        // takes the host's routine from the start of the block instead.
        if (shape.front)
            *(void**)block = routineInFront;
        band::StoreBlock(shape, bandWords, block);
    }
    MPRunBands();
    MPEndSplit();
}

// ---- core -------------------------------------------------------------------

struct CoreRows {
    static constexpr uint8 table = kCore;
    // Custom rows with empty roles are here for CaptureRows, which keeps the host's routine of
    // each slot. InstallRow skips them, so MPInstallCore writes these slots itself.
    static constexpr SlotRow rows[] = {
        {1, "", kCustom, 0},
        {3, "", kCustom, 0},
        {11, "", kCustom, 0},
    };
};

namespace {

// Both queries answer one byte.
uint32 PIAPI MPCoreBusyTest()
{
    if (MPBusy)
        return 1;
    return (uint8)((uint32(PIAPI*)())SavedRoutine(kCore, 1))();
}

uint32 PIAPI MPCoreRange(uint32 a, uint32 b, uint32 c)
{
    return ((uint32(PIAPI*)(uint32, uint32, uint32))SavedRoutine(kCore, 3))(a, b, c);
}

// Answers from MPBusy alone; the host's routine for slot 11 is saved but not asked.
uint32 PIAPI MPCoreIdleTest() { return MPBusy ? 0 : 1; }

}  // namespace

void MPInstallCore(const BottleneckList*)
{
    void** live = LiveTable(kCore);
    live[1] = (void*)&MPCoreBusyTest;
    live[3] = (void*)&MPCoreRange;
    live[11] = (void*)&MPCoreIdleTest;
}

// ---- filt -------------------------------------------------------------------

struct FiltRows {
    static constexpr uint8 table = kFilt;
    // The rows of group 1 share the splitter of slot 5, the first of them, yet each slot keeps its
    // own saved host routine. Static asserts in RowTraits stop the build if a group's roles or
    // band rule differ.
    static constexpr SlotRow rows[] = {
        {0, "", kCustom, 0},
        // MPSplitFiltRows: two planes, rows, width, the planes' strides
        {5, "P5 P6 R c c c", kShared, 1},
        {6, "P5 P6 R c c c", kShared, 1},
        {7, "P5 P6 R c c c", kShared, 1},
        {8, "P5 P6 R c c c", kShared, 1},
        {9, "P5 P6 R c c c", kShared, 1},
        {10, "P5 P6 R c c c", kShared, 1},
        {11, "P5 P6 R c c c", kShared, 1},   // installed as MPKernelRefresh
        {12, "P5 P6 R c c c", kShared, 1},
        {13, "P5 P6 R c c c", kShared, 1},
        {14, "P5 P6 R c c c", kShared, 1},
        {15, "P5 P6 R c c c", kShared, 1},
        {22, "P5 P6 R c c c", kShared, 1},
        {23, "P5 P6 R c c c", kShared, 1},
        {27, "P5 P6 R c c c", kShared, 1},
        {28, "P5 P6 R c c c", kShared, 1},
        {37, "P5 P6 R c c c", kShared, 1},
        {40, "P5 P6 R c c c", kShared, 1},
        {46, "P5 P6 R c c c", kShared, 1},
        {47, "P5 P6 R c c c", kShared, 1},
        {19, "P7 P8 P9 P10 R c c c c c", kOwn, 0},
        {31, "P5 P6 R c c c c C", kCustom, 0},   // MPScratchSplit
        {33, "P5 P6 R c c c c", kOwn, 0},
        {34, "P5 P6 R c c c c", kOwn, 0},
        {38, "", kCustom, 0},
        {41, "", kCustom, 0},
        {43, "T1 Ru", kOwn, 0},
        {44, "T2 R c c", kOwn, 0},
        {45, "P4 R c c C C Y+ c", kOwn, 0},
        {48, "T2 Ru c", kOwn, 0},
        {49, "T2 Ru c", kOwn, 0},
        {50, "P5 P6 R c c c C C Y+ c", kOwn, 0},
        {51, "P7x3 P7x4 c c R c c c C", kOwn, 0},
        {54, "P5 P6 R c c c c", kOwn, 0},
        {63, "P4L H5 R32 C C C C C C C C C C", kOwn, 0},
        {64, "T2 T1 R32 C C C C C C C C C C", kOwn, 0},
        {65, "P4L H5 R32 C C C C C C C C C C C C C C C", kOwn, 0},
        {66, "T2 T1 R32 C C C C C C C C C C C C C C C", kOwn, 0},
        {69, "T2 T2 R32 C C C C C C C C C C", kOwn, 0},
        {70, "T2 T2 R32 C C C C C C C C C C C C C C C", kOwn, 0},
        {71, "H6 P7L P7L R32 C C C C C C C", kOwn, 0},
        {72, "H7 P8L P8L P8L R32 C C C C C C C", kOwn, 0},
    };
};

namespace {

// The handle slot 0 was last given: the host's convolution offset table.
Handle gKernelHandle = nullptr;

// Stores the handle rather than the address behind it, so MPKernelRefresh follows it afresh at
// each call and still finds a table that has moved. The host's own setup then runs with unchanged
// arguments.
uint32 PIAPI MPKeepFiltSetup(uint32 kind, uint32 kernel, uint32 c, uint32 d)
{
    gKernelHandle = (Handle)kernel;
    return ((uint32(PIAPI*)(uint32, uint32, uint32, uint32))SavedRoutine(kFilt, 0))(kind, kernel, c, d);
}

constexpr size_t kFiltRowsGroup = RowOfSlot<FiltRows>(5);

// The offsets follow plane A's stride, on the host's thread before any band
// reads them. Without a kept handle there is nothing to bring up to date.
uint32 PIAPI MPKernelRefresh(uint32 a, uint32 b, uint32 rows, uint32 width, uint32 strideA, uint32 strideB)
{
    KernelOffsetTable* kernel = gKernelHandle ? (KernelOffsetTable*)*gKernelHandle : nullptr;
    // The stride is the low 16 bits of its word, taken as signed: 0x0000FFF0 is -16.
    const int32 stride = (int16)strideA;
    // Offsets are rewritten only when the stride has changed. An entry at row -1, column 2 with
    // stride 100 gets -100 + 2 = -98; last is the index of the final entry, so the loop includes
    // it.
    if (kernel && kernel->stride != stride) {
        for (int32 e = 0; e <= kernel->last; ++e)
            kernel->entries[e].offset = kernel->entries[e].row * stride + kernel->entries[e].column;
        kernel->stride = stride;
    }
    const uint32 words[] = {a, b, rows, width, strideA, strideB};
    return Splitter<FiltRows, kFiltRowsGroup>::Run(SavedRoutine(kFilt, 11), words);
}

// Three areas of 8192 bytes, one per worker band: the split runs at N <= 4.
constexpr int kScratchBytes = 8192;
constexpr int kScratchThreads = 4;
uint8 gScratch[(kScratchThreads - 1) * kScratchBytes];

// Word 7 is the scratch argument. With four bands, bands 0, 1 and 2 get the areas at 0, 8192 and
// 16384, and the last band keeps the caller's own area, so no two bands are given the same
// scratch.
void GiveScratch(int bandIndex, int bands, uint32* words)
{
    if (bandIndex < bands - 1)
        words[7] = (uint32)(gScratch + kScratchBytes * bandIndex);
}

constexpr size_t kScratchRow = RowOfSlot<FiltRows>(31);

uint32 PIAPI MPScratchSplit(uint32 a, uint32 b, uint32 rows, uint32 c, uint32 d, uint32 e, uint32 f, uint32 scratch)
{
    using Split = Splitter<FiltRows, kScratchRow>;
    const uint32 words[] = {a, b, rows, c, d, e, f, scratch};
    band::BandPlan plan = band::PlanBands(band::CountOf(Split::Traits::shape, words), MPThreadCount);
    // Five threads would need a fourth area for band 3, past the end of gScratch. The call then
    // goes to the host's routine whole, with the caller's scratch area.
    if (MPThreadCount > kScratchThreads)
        plan.split = false;
    return Split::Run(SavedRoutine(kFilt, 31), words, plan, GiveScratch);
}

typedef uint32(PIAPI* SixWords)(uint32, uint32, uint32, uint32, uint32, uint32);

// Slots 29 and core 8 over all rows, then the replaced last step (split).
uint32 ComposeFilt(int lastSlot, uint32 a, uint32 b, uint32 c, uint32 d, uint32 e, uint32 f)
{
    ((SixWords)LiveTable(kFilt)[29])(a, b, c, d, e, f);
    ((uint32(PIAPI*)())LiveTable(kCore)[8])();
    // Read from the live table so that the call enters the installed splitter; the saved routine
    // would run all rows on this thread.
    return ((SixWords)LiveTable(kFilt)[lastSlot])(a, b, c, d, e, f);
}

uint32 PIAPI MPComposeFilt38(uint32 a, uint32 b, uint32 c, uint32 d, uint32 e, uint32 f)
{
    return ComposeFilt(37, a, b, c, d, e, f);
}

uint32 PIAPI MPComposeFilt41(uint32 a, uint32 b, uint32 c, uint32 d, uint32 e, uint32 f)
{
    return ComposeFilt(40, a, b, c, d, e, f);
}

}  // namespace

void MPInstallFilt(const BottleneckList*)
{
    // Must come first: it also writes the shared wrapper into slot 11, which is then replaced by
    // MPKernelRefresh. In the other order the kernel offsets would no longer follow the stride.
    InstallGenerated<FiltRows>();
    void** live = LiveTable(kFilt);
    live[0] = (void*)&MPKeepFiltSetup;
    live[11] = (void*)&MPKernelRefresh;
    live[31] = (void*)&MPScratchSplit;
    live[38] = (void*)&MPComposeFilt38;
    live[41] = (void*)&MPComposeFilt41;
}

// ---- memo -------------------------------------------------------------------

struct MemoRows {
    static constexpr uint8 table = kMemo;
    // Slots 27, 28, 48, 49 and 50 form the one shared group, served by the splitter of slot 27. No
    // row is kCustom, so InstallGenerated alone fills the table's replaced slots.
    static constexpr SlotRow rows[] = {
        {2, "P7L P8L R c c c C C", kOwn, 0},
        {6, "P5L R c c C", kOwn, 0},
        {9, "P5L R c c C", kOwn, 0},
        {13, "P6L P7L R c c C C", kOwn, 0},
        {14, "P6L P7L R c c C C", kOwn, 0},
        {21, "P5L P6L R c C C", kOwn, 0},
        {27, "P8L Y- c Y- c R c C C b", kShared, 1},
        {28, "P8L Y- c Y- c R c C C b", kShared, 1},
        {32, "P4 R c c", kOwn, 0},
        {33, "P4 R c c c", kOwn, 0},
        {34, "P4 R c c C", kOwn, 0},
        {35, "P5L R c C C", kOwn, 0},
        {48, "P8L Y- c Y- c R c C C b", kShared, 1},
        {49, "P8L Y- c Y- c R c C C b", kShared, 1},
        {50, "P8L Y- c Y- c R c C C b", kShared, 1},
    };
};

void MPInstallMemo(const BottleneckList*) { InstallGenerated<MemoRows>(); }

// ---- pntg -------------------------------------------------------------------

struct PntgRows {
    static constexpr uint8 table = kPntg;
    // Slots 1 and 2 have the same roles but are kOwn, so each gets a splitter of its own.
    static constexpr SlotRow rows[] = {
        {1, "P5 P5 R c c c", kOwn, 0},
        {2, "P5 P5 R c c c", kOwn, 0},
        {6, "c Y+ c R c P7 c c", kOwn, 0},
        {7, "c Y+ c R c P7 c c", kOwn, 0},
        {9, "c c Y+ c R c P8 c c", kOwn, 0},
        {10, "c c Y+ c R c P9 c c c", kOwn, 0},
        {11, "c c Y+ c R c P8 c c", kOwn, 0},
        {12, "c Y+ c R c P7 c c c", kOwn, 0},
        {13, "c Y+ c R c P7 c", kOwn, 0},
        {14, "c Y+ c R c P7 c", kOwn, 0},
        {15, "c c Y+ c R c P8 c c", kOwn, 0},
        {19, "c c Y+ c R c P8 c", kOwn, 0},
        {20, "c c c Y+ c R c c", kOwn, 0},
        {21, "c Y+ c R c P9 P9 P9 c", kOwn, 0},
        {22, "c Y+ c R c P10 P10 P10 P10 c", kOwn, 0},
        {26, "c c Y+ c R c P10 P10 P10 c c c c", kOwn, 0},
        {27, "c c Y+ c R c P11 P11 P11 P11 c c c c c", kOwn, 0},
        {28, "c Y+ c R c P9 P9 P9 c c c c", kOwn, 0},
        {29, "c Y+ c R c P10 P10 P10 P10 c c c c c", kOwn, 0},
        {30, "c Y+ c R c P9 P9 P9 c c c c c", kOwn, 0},
        {31, "c Y+ c R c P10 P10 P10 P10 c c c c c c", kOwn, 0},
        {32, "c Y+ c R c P9 P9 P9 c", kOwn, 0},
        {33, "c Y+ c R c P10 P10 P10 P10 c", kOwn, 0},
        {34, "c Y+ c R c P9 P9 P9 c", kOwn, 0},
        {35, "c Y+ c R c P10 P10 P10 P10 c", kOwn, 0},
        {36, "c c Y+ c R c P10 P10 P10 c", kOwn, 0},
        {37, "c c Y+ c R c P11 P11 P11 P11 c", kOwn, 0},
        {38, "c c Y+ c R c P10 P10 P10 c c", kOwn, 0},
        {39, "c c Y+ c R c P11 P11 P11 P11 c c", kOwn, 0},
        {40, "c c Y+ c R c P8 c", kOwn, 0},
        {41, "c c Y+ c R c c", kOwn, 0},
        {42, "c c c Y+ c R c", kOwn, 0},
        {45, "c c c Y+ c R c", kOwn, 0},
    };
};

void MPInstallPntg(const BottleneckList*) { InstallGenerated<PntgRows>(); }

// ---- sele -------------------------------------------------------------------

struct SeleRows {
    static constexpr uint8 table = kSele;
    // The group number decides what is shared, not the text: groups 1 and 3 have the same roles
    // but use two splitters, those of slots 14 and 47.
    static constexpr SlotRow rows[] = {
        {0, "", kCustom, 0},
        {2, "", kCustom, 0},   // MPHistogramSplit
        {13, "P8 P8 P8 P8 P9 R c c c", kOwn, 0},
        {14, "P7 P7 P7 P8 R c c c", kShared, 1},
        {15, "P7 P7 P7 P8 R c c c", kShared, 1},
        {16, "P6 P6 P7 R c c c", kShared, 2},
        {17, "P6 P6 P7 R c c c", kShared, 2},
        {18, "P5 P6 R c c c", kOwn, 0},
        {21, "P6 P7 c R c c c", kOwn, 0},
        {26, "T1 c R C", kCustom, 0},   // MPAlignedSplit
        {27, "P4L R c C", kOwn, 0},
        {32, "P4 R c c c c", kOwn, 0},
        {35, "P5L P5L R c C C b", kOwn, 0},
        {41, "P5 P6 R c c c b", kOwn, 0},
        {43, "P5 P6 R c c c b", kOwn, 0},
        {46, "P7L P8x11 R c c c C C b b c", kOwn, 0},
        {47, "P7 P7 P7 P8 R c c c", kShared, 3},
        {48, "P7 P7 P7 P8 R c c c", kShared, 3},
        {49, "P10L P10L P10L P11L C C C R c C C", kOwn, 0},
    };
};

namespace {

// The host's histogram, as slot 0 was last given it.
uint32* gHistogram = nullptr;

// The address is kept because the arguments of slot 2 carry no counts, and MPHistogramSplit has to
// know where the last band and the merge should add.
uint32 PIAPI MPKeepHistogram(uint32 counts)
{
    gHistogram = (uint32*)counts;
    return ((uint32(PIAPI*)(uint32))SavedRoutine(kSele, 0))(counts);
}

// Band block of the split histogram: the rows, and the counts the band adds to.
struct HistogramBlock {
    WeightedHistogramRows rows;
    uint32* counts;
};
static_assert(sizeof(HistogramBlock) <= kBandBlockBytes, "a band block holds the histogram band");

// Counts itself, adding to what its counts hold; never calls the host.
void MPHistogramBand(uint8* block)
{
    const HistogramBlock& h = *(const HistogramBlock*)block;
    CountWeightedHistogram(h.rows, h.counts);
}

typedef uint32(PIAPI* HistogramRoutine)(uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32,
                                        uint32);

// Gives each worker band a private count array and lets the last band add straight into
// gHistogram, then adds the private arrays in. Since counting is addition, the order of bands does
// not change the totals. The blocks have their own layout, so the split is driven here and not by
// SplitBands.
uint32 PIAPI MPHistogramSplit(uint32 a, uint32 b, uint32 c, uint32 w, uint32 mask, uint32 rows, uint32 columns,
                              uint32 planeStride, uint32 maskStride, uint32 threshold)
{
    const int n = MPThreadCount;
    const band::BandPlan plan = band::PlanBands((int16)rows, n);
    // The last band needs no private array, so four threads take three. Allocated before the tests
    // below, which is why the unsplit path also has to unlock and free it.
    HGLOBAL area = n > 1 ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)(n - 1) * kHistogramBytes) : nullptr;
    uint32* privateCounts = area ? (uint32*)GlobalLock(area) : nullptr;
    if (!MPCanSplit() || !privateCounts || !plan.split || !gHistogram) {
        const uint32 answer = ((HistogramRoutine)SavedRoutine(kSele, 2))(a, b, c, w, mask, rows, columns, planeStride,
                                                                          maskStride, threshold);
        if (area) {
            if (privateCounts)
                GlobalUnlock(area);
            GlobalFree(area);
        }
        return answer;
    }
    std::memset(privateCounts, 0, (size_t)(n - 1) * kHistogramBytes);
    MPBeginSplit(&MPHistogramBand);
    const int32 planeStep = (int16)planeStride, maskStep = (int16)maskStride;
    for (int i = 0; i < n; ++i) {
        const int32 start = i * plan.band;
        HistogramBlock& h = *(HistogramBlock*)MPBlock(i);
        const uint32 planeAdvance = band::Times(start, planeStep);
        h.rows.planes[0] = (const uint8*)(a + planeAdvance);
        h.rows.planes[1] = (const uint8*)(b + planeAdvance);
        h.rows.planes[2] = (const uint8*)(c + planeAdvance);
        h.rows.planes[3] = (const uint8*)(w + planeAdvance);
        // A null mask stays null: adding the advance would turn it into an address that looks like
        // a mask.
        h.rows.mask = mask ? (const uint8*)(mask + band::Times(start, maskStep)) : nullptr;
        h.rows.rows = i < n - 1 ? plan.band : plan.last;
        h.rows.columns = (int16)columns;
        h.rows.planeStride = planeStep;
        h.rows.maskStride = maskStep;
        h.rows.threshold = (int16)threshold;
        h.counts = i < n - 1 ? privateCounts + (kHistogramBytes / 4) * i : gHistogram;
    }
    MPRunBands();
    // MPRunBands returns after the last band and each worker are done, so no band is still writing
    // to gHistogram during the merge.
    for (int worker = 0; worker < n - 1; ++worker) {
        const uint32* from = privateCounts + (kHistogramBytes / 4) * worker;
        for (int e = 0; e < kHistogramBytes / 4; ++e)
            gHistogram[e] += from[e];
        // The done events are reset here and MPBusy is cleared below, which together do the work
        // of MPEndSplit; a change there has to be matched here.
        ResetEvent(gPool.doneEvents[worker]);
    }
    GlobalUnlock(area);
    GlobalFree(area);
    MPBusy = 0;
    return 0;
}

constexpr size_t kAlignedRow = RowOfSlot<SeleRows>(26);

// Bands of whole multiples of 8 units, at least 8.
uint32 PIAPI MPAlignedSplit(uint32 units, uint32 value, uint32 count, uint32 extra)
{
    using Split = Splitter<SeleRows, kAlignedRow>;
    const uint32 words[] = {units, value, count, extra};
    const int32 n = MPThreadCount, total = (int16)count;
    band::BandPlan plan;
    // Nine is the least count that leaves a unit after a band of 8: on two threads it splits as 8
    // and 1. A plan left at its default keeps the call whole.
    if (total >= 9 && n >= 2) {
        plan.band = total / n;
        // With 100 units and four threads, 25 is rounded down to 24 and the last band takes 28.
        // With 20 units, 5 is raised to 8, the last band would get -4, and the call stays whole.
        plan.band = plan.band <= 8 ? 8 : plan.band & ~7;
        plan.last = total - plan.band * (n - 1);
        plan.split = plan.last >= 1;
    }
    return Split::Run(SavedRoutine(kSele, 26), words, plan);
}

}  // namespace

void MPInstallSele(const BottleneckList*)
{
    InstallGenerated<SeleRows>();
    void** live = LiveTable(kSele);
    live[0] = (void*)&MPKeepHistogram;
    live[2] = (void*)&MPHistogramSplit;
    live[26] = (void*)&MPAlignedSplit;
}

// Must run for a table before its install routine. Afterwards the live slots hold the
// replacements, and a wrapper would be saved as the host's routine and call itself without end.
void MPCaptureRows(int table)
{
    switch (table) {
    case kCore: CaptureRows<CoreRows>(); break;
    case kFilt: CaptureRows<FiltRows>(); break;
    case kMemo: CaptureRows<MemoRows>(); break;
    case kPntg: CaptureRows<PntgRows>(); break;
    case kSele: CaptureRows<SeleRows>(); break;
    default: MPCapturePixelRows(table); break;
    }
}
