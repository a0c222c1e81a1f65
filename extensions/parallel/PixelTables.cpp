// The slot maps of the blnd, rsmp, disp, conv and rast tables, their hand
// written replacements (the blend records, the multiply tables) and the
// install routines.

#include <cstring>
#include <utility>

#include "extensions/parallel/Parallel.h"
#include "kits/resample/MultiplyTables.h"

// ---- blnd -------------------------------------------------------------------

struct BlndRows {
    // MPCaptureTables passes a table's position in kTables on to the capture, so this index has to
    // agree with that position.
    static constexpr uint8 table = kBlnd;
    // In slot 2 the three pointers step by arguments 6, 7 and 8 and the fourth argument is the
    // count: with a sixth argument of 300, the band starting at row 50 gets its first pointer
    // moved 15000 bytes. Rows with the same kShared number must carry the same role text, because
    // the text fixes the layout of the band block. The kCustom slots get their wrappers by hand in
    // MPInstallBlnd. The highest slot here, 123, goes with the minimum of 124 in kTables; a higher
    // slot needs that minimum raised.
    static constexpr SlotRow rows[] = {
        {1, "P4 R c c c", kOwn, 0},
        {2, "P6 P7 P8 R c c c c", kShared, 2},
        {3, "c P6 P7 R c c c", kShared, 3},
        {4, "c c c P10 P10 P10 P11 R c c c", kShared, 4},
        {5, "c c c c P12 P12 P12 P12 P13 R c c c", kOwn, 0},
        {7, "P6 P7 P8 R c c c c", kShared, 2},
        {8, "c P6 P7 R c c c", kShared, 3},
        {9, "P8 P9 P10 R c c c c c c", kShared, 6},
        {10, "P6 P7 P8 R c c c c", kShared, 2},
        {11, "c P6 P7 R c c c", kShared, 3},
        {12, "P8 P9 P10 R c c c c c c", kShared, 6},
        {13, "P10 P10 P10 P11 P11 P11 P12 R c c c c", kShared, 7},
        {14, "c c c P10 P10 P10 P11 R c c c", kShared, 4},
        {15, "P9 P9 P9 P10 P10 P10 R c c c", kShared, 8},
        {16, "P10 P10 P10 P11 P11 P11 P12 R c c c c", kShared, 7},
        {17, "c c c P10 P10 P10 P11 R c c c", kShared, 4},
        {18, "P9 P9 P9 P10 P10 P10 R c c c", kShared, 8},
        {19, "P10 P10 P10 P11 P11 P11 P12 R c c c c", kShared, 7},
        {20, "c c c P10 P10 P10 P11 R c c c", kShared, 4},
        {21, "P9 P9 P9 P10 P10 P10 R c c c", kShared, 8},
        {22, "P6 P7 P8 R c c c c", kShared, 2},
        {23, "c P6 P7 R c c c", kShared, 3},
        {24, "P5 P6 R c c c", kShared, 9},
        {25, "P6 P7 P8 R c c c c", kShared, 2},
        {26, "c P6 P7 R c c c", kShared, 3},
        {27, "P5 P6 R c c c", kShared, 9},
        {28, "P5 P6 R c c c", kShared, 9},
        {29, "P5 P6 R c c c", kShared, 9},
        {30, "P6 P7 P8 R c c c c", kShared, 2},
        {31, "c P6 P7 R c c c", kShared, 3},
        {32, "P6 c c R c c", kOwn, 0},
        {33, "P5 P6 R c c c", kShared, 9},
        {34, "P5 P6 R c c c", kShared, 9},
        {35, "P5 P6 R c c c", kShared, 9},
        {36, "P5 P6 R c c c", kShared, 9},
        {37, "P8 P8 P9 P9 P10 R c c c c", kShared, 11},
        {38, "c c P8 P8 P9 R c c c", kOwn, 0},
        {39, "P7 P7 P8 P8 R c c c", kOwn, 0},
        {40, "P5 P6 R c c c b", kShared, 14},
        {41, "P5 P6 R c c c", kShared, 9},
        {42, "P5 P6 R c c c c c", kShared, 15},
        {43, "P5 P6 R c c c c c", kShared, 15},
        {45, "P10 P10 P10 P11 P11 P11 P12 R c c c c", kShared, 7},
        {46, "P8 P8 P9 P9 P10 R c c c c", kShared, 11},
        {47, "P6 P7 P8 R c c c c", kShared, 2},
        {48, "c P6 P7 R c c c", kShared, 3},
        {49, "P5 P6 R c c c", kShared, 9},
        {50, "P6 P7 P8 R c c c c", kShared, 2},
        {51, "c P6 P7 R c c c", kShared, 3},
        {52, "P5 P6 R c c c", kShared, 9},
        {53, "P5 P6 R c c c", kShared, 9},
        {54, "P5 P6 R c c c", kShared, 9},
        {55, "P6 P7 P8 R c c c c b", kOwn, 0},
        {56, "P5 P6 R c c c b", kShared, 14},
        {57, "P5 P6 R c c c b", kShared, 14},
        {58, "P5 P6 R c c c b", kShared, 14},
        {59, "P5 P6 R c c c b", kShared, 14},
        {60, "P7 P7 P7 P8 R c c c", kShared, 17},
        {61, "P7 P7 P7 P8 R c c c", kShared, 17},
        {62, "P5 P6 R c c c", kShared, 9},
        {63, "P6 P6 P7 R c c c", kOwn, 0},
        {64, "P5 P6 R c c c", kShared, 9},
        {65, "P6 P7 P8 R c c c c", kShared, 2},
        {66, "P6 P7 P8 R c c c c", kShared, 2},
        {67, "P6 P7 P8 R c c c c", kShared, 2},
        {68, "P6 P7 P8 R c c c c", kShared, 2},
        {69, "c P6 P7 R c c c", kShared, 3},
        {70, "P5 P6 R c c c", kShared, 9},
        {71, "P5 P6 R c c c b", kShared, 14},
        {72, "P6 P7 P8 R c c c c", kShared, 2},
        {73, "P6 P7 P8 R c c c c", kShared, 2},
        {74, "P6 P7 P8 R c c c c", kShared, 2},
        {75, "P6 P7 P8 R c c c c", kShared, 2},
        {76, "P6 P7 P8 R c c c c", kShared, 2},
        {77, "", kCustom, 0},   // BlendRecord
        {78, "", kCustom, 0},   // BlendRecord
        {79, "", kCustom, 0},   // BlendRecord
        {80, "", kCustom, 0},   // BlendRecord
        {81, "", kCustom, 0},   // BlendRecord
        {82, "", kCustom, 0},   // BlendRecord
        {83, "", kCustom, 0},   // BlendRecord
        {84, "", kCustom, 0},   // BlendRecord
        {85, "", kCustom, 0},   // BlendRecord
        {86, "", kCustom, 0},   // BlendRecord
        {87, "", kCustom, 0},   // BlendRecord
        {88, "", kCustom, 0},   // BlendRecord
        {89, "", kCustom, 0},   // BlendRecord
        {90, "", kCustom, 0},   // BlendRecord
        {91, "", kCustom, 0},   // BlendRecord
        {92, "", kCustom, 0},   // BlendRecord
        {93, "", kCustom, 0},   // BlendRecord
        {94, "", kCustom, 0},   // BlendRecord
        {95, "P5 P6 R c c c", kShared, 9},
        {96, "P5 P6 R c c c", kShared, 9},
        {97, "P6 P7 P8 R c c c c b b b", kOwn, 0},
        {98, "P5 P6 R c c c C C c", kOwn, 0},
        {99, "P7 P7 P7 P8 R c c c C C c", kOwn, 0},
        {100, "P8 P8 P8 P8? P9 R c c c C C c", kOwn, 0},
        {102, "P5L P6L R c C C C C b", kOwn, 0},
        {103, "P5L P6L R c C C C C", kShared, 24},
        {104, "P5L P6L R c C C C C", kShared, 24},
        {105, "P5L P6L R c C C C C", kShared, 24},
        {106, "P5 P6 R c c c b", kShared, 14},
        {107, "P6 P7 P8? R c c c c C C c", kOwn, 0},
        {108, "P8 P8 P8 P9 P10? R c c c c C C c", kOwn, 0},
        {109, "P9 P9 P9 P9? P10 P11? R c c c c C C c", kOwn, 0},
        {110, "", kCustom, 0},   // BlendRecord
        {111, "", kCustom, 0},   // BlendRecord
        {112, "", kCustom, 0},   // BlendRecord
        {114, "H6 H7 P8L R32 C C C C", kOwn, 0, band::kShortBands},
        {115, "P6 P7 P8 R c c c c", kShared, 2},
        {116, "", kCustom, 0},   // BlendRecord16
        {117, "", kCustom, 0},   // BlendRecord16
        {118, "", kCustom, 0},   // BlendRecord16
        {119, "", kCustom, 0},   // BlendRecord16
        {120, "", kCustom, 0},   // BlendRecord16
        {121, "", kCustom, 0},   // BlendRecord16
        {122, "", kCustom, 0},   // BlendRecord16
        {123, "", kCustom, 0},   // BlendRecord16
    };
};

namespace {

// A record area's pointer in band start's copy: null stays null.
template <class Sample>
Sample* AdvanceArea(Sample* area, uint32 bytes)
{
    // The cast to bytes keeps the offset from being scaled by the sample size. Without the null
    // test a missing area would reach the later bands as a small non-null address, and a routine
    // could no longer tell that it is absent.
    return area ? (Sample*)((uint8*)area + bytes) : nullptr;
}

// 16-bit samples: the byte offset made even, as whole samples.
uint32 EvenBytes(int32 start, int32 stride) { return band::Times(start, stride) & ~1u; }

// The fields both records have; areas A and B moved by the bytes given.
template <class Record>
void CopyShared(const Record& from, int32 start, int32 rows, uint32 bytesA, uint32 bytesB, Record& to)
{
    // Clears padding and the fields that belong to one record type only. BandCopy fills those
    // afterwards, so this call has to come first there.
    std::memset(&to, 0, sizeof to);
    to.first = from.first;
    // A band or the remainder never exceeds the caller's own row count, so the value fits the
    // field it came from.
    to.rows = (int16)rows;
    to.second = from.second;
    to.areaA = AdvanceArea(from.areaA, bytesA);
    // Strides are the distance between rows and stay the same in each band; only the start of an
    // area moves.
    to.strideA = from.strideA;
    to.wordA = from.wordA;
    to.areaB = AdvanceArea(from.areaB, bytesB);
    to.strideB = from.strideB;
    to.wordB = from.wordB;
    to.areaC = AdvanceArea(from.areaC, band::Times(start, from.strideC));
    to.strideC = from.strideC;
    to.wordC = from.wordC;
    to.flagC = from.flagC;
}

void BandCopy(const BlendRecord& from, int32 start, int32 rows, BlendRecord& to)
{
    CopyShared(from, start, rows, band::Times(start, from.strideA), band::Times(start, from.strideB), to);
    to.flagA = from.flagA;
    to.trailing1 = from.trailing1;
    to.trailing2 = from.trailing2;
}

void BandCopy(const BlendRecord16& from, int32 start, int32 rows, BlendRecord16& to)
{
    // Areas A and B hold 16-bit samples, so an odd offset would start a band in the middle of one:
    // start 3 with stride 5 gives 15 bytes, lowered to 14. Area C is moved by the full product in
    // both record types.
    CopyShared(from, start, rows, EvenBytes(start, from.strideA), EvenBytes(start, from.strideB), to);
    to.fieldA = from.fieldA;
}

// Band block of a record slot: the slot's host routine, then the band's
// own copy of the record, which the routine is given.
constexpr int kRecordAt = 4;
static_assert(kRecordAt + sizeof(BlendRecord) <= kBandBlockBytes, "a band block holds a blend record");

typedef uint32(PIAPI* RecordRoutine)(uint32 record);

// Runs one band: the first word of the block is the host routine, and the record copy behind it is
// its argument. The routine's return value is dropped.
void MPRecordBand(uint8* block) { (*(RecordRoutine*)block)((uint32)(block + kRecordAt)); }

// The caller's record is only read.
template <class Record>
uint32 MPRecordSplit(void* routine, uint32 recordWord)
{
    const Record& record = *(const Record*)recordWord;
    // 100 rows on 3 threads give bands of 33, 33 and 34 rows starting at 0, 33 and 66. 2 rows on 4
    // threads give a band of 0, so the call is not split.
    const band::BandPlan plan = band::PlanBands(record.rows, MPThreadCount);
    // The unsplit call passes the caller's own record and returns the routine's own answer.
    if (!MPCanSplit() || !plan.split)
        return ((RecordRoutine)routine)(recordWord);
    // The blocks are filled between this call and MPRunBands. Each one needs both its routine and
    // its record before the bands run, since MPRecordBand reads nothing else.
    MPBeginSplit(&MPRecordBand);
    const int n = MPThreadCount;
    for (int i = 0; i < n; ++i) {
        uint8* block = MPBlock(i);
        *(void**)block = routine;
        BandCopy(record, i * plan.band, i < n - 1 ? plan.band : plan.last, *(Record*)(block + kRecordAt));
    }
    MPRunBands();
    MPEndSplit();
    // The bands' answers are not gathered, so a split call reports 0 whatever the routine
    // returned.
    return 0;
}

// The host passes a record and no slot number, so the slot is compiled in and each one gets a
// wrapper of its own.
template <class Record, int Slot>
uint32 PIAPI MPRecordWrapper(uint32 record)
{
    // This has to be the saved routine: once installed, the live slot holds this very wrapper, and
    // calling through it would recurse.
    return MPRecordSplit<Record>(SavedRoutine(kBlnd, Slot), record);
}

// Writes one wrapper per index into consecutive slots from First on, so First 77 with 18 indices
// fills 77 to 94.
template <class Record, int First, size_t... I>
void InstallRecordSlots(std::index_sequence<I...>)
{
    ((LiveTable(kBlnd)[First + (int)I] = (void*)&MPRecordWrapper<Record, First + (int)I>), ...);
}

}  // namespace

// Must run after the capture, as MPStartup does it, because the host's routines are overwritten
// here. The three record ranges, 77 to 94, 110 to 112 and 116 to 123, match the kCustom rows of
// BlndRows and have to be changed together with them.
void MPInstallBlnd(const BottleneckList*)
{
    InstallGenerated<BlndRows>();
    InstallRecordSlots<BlendRecord, 77>(std::make_index_sequence<18>{});
    InstallRecordSlots<BlendRecord, 110>(std::make_index_sequence<3>{});
    InstallRecordSlots<BlendRecord16, 116>(std::make_index_sequence<8>{});
}

// ---- rsmp -------------------------------------------------------------------

struct RsmpRows {
    static constexpr uint8 table = kRsmp;
    // A number in brackets is the size of the elements a stride counts: for P5(4), a fifth
    // argument of 3 moves the pointer 12 bytes a row, or 120 bytes for a band starting at row 10.
    // Slot 3 keeps its bands to multiples of four rows: 103 rows on 2 threads give 51, lowered to
    // 48, and the last band takes the other 55.
    static constexpr SlotRow rows[] = {
        {0, "C P10 R c c c T2 C c c C C", kOwn, 0},
        {1, "C P12 R c c c c c T2 C c c C C", kOwn, 0},
        {2, "P6 P7 R c C c c C", kOwn, 0},
        {3, "T1 T1 c R C c c C", kOwn, 0, band::kFourRowBands},
        {4, "", kCustom, 0},   // MPSplitMultiplyTables
        {6, "P7 P8 R c C C c c C", kOwn, 0},
        {7, "T1 T1 c R C C c c C", kOwn, 0},
        {8, "P8L P9L R c c T4 T4 C C b", kOwn, 0},
        {9, "P7L P8L R c c T32 C C b", kOwn, 0},
        {10, "P5(4) P6L P8L R c C C C C c c c", kShared, 1},
        {11, "P5(8) C P8L R c C C C C c c c c c", kShared, 2},
        {12, "P5(4) P6L P8L R c C C C C c c c", kShared, 1},
        {13, "P5(8) C P8L R c C C C C c c c c c", kShared, 2},
    };
};

void MPBuildMultiplyTables(int16 count, const int16* weights, uint32* tables, uint32 bias, int16 stride)
{
    BuildMultiplyTables(count, weights, tables, bias, stride);
}

namespace {

struct MultiplyBlock {
    int16 count;
    int16 stride;
    const int16* weights;
    uint32* tables;
    uint32 bias;
};
static_assert(sizeof(MultiplyBlock) <= kBandBlockBytes, "a band block holds a multiply-table band");

void MPMultiplyBand(uint8* block)
{
    const MultiplyBlock& m = *(const MultiplyBlock*)block;
    MPBuildMultiplyTables(m.count, m.weights, m.tables, m.bias, m.stride);
}

}  // namespace

// Never the host's routine: the entries are built here, a band of them on
// every thread; the bias goes into entry 0 alone, whichever band holds it.
void PIAPI MPSplitMultiplyTables(uint32 nWord, uint32 weightsWord, uint32 tablesWord)
{
    const int16 n = (int16)nWord;
    const int16* weights = (const int16*)weightsWord;
    uint32* tables = (uint32*)tablesWord;
    const band::BandPlan plan = band::PlanBands(n, MPThreadCount);
    if (!MPCanSplit() || !plan.split) {
        // A whole build is the same work as one band starting at entry 0, so it takes the bias and
        // has a stride equal to its count.
        MPBuildMultiplyTables(n, weights, tables, kMultiplyBias, n);
        return;
    }
    MPBeginSplit(&MPMultiplyBand);
    const int bands = MPThreadCount;
    for (int i = 0; i < bands; ++i) {
        const int32 start = i * plan.band;
        MultiplyBlock& m = *(MultiplyBlock*)MPBlock(i);
        m.count = (int16)(i < bands - 1 ? plan.band : plan.last);
        // The stride stays the full count, not the band's, because the k-th weight of an entry
        // lies k full rows further on. With n 10 and 2 bands, the second band starts at weight 5
        // and finds its next weight at 15; a stride of 5 would read weight 10, which belongs to
        // entry 0.
        m.stride = n;
        m.weights = weights + start;
        // The offset counts 32-bit words, not bytes, so each band writes its own run of entries
        // and no two bands overlap.
        m.tables = tables + (size_t)start * kMultiplyEntryWords;
        // The builder adds the bias to the first entry of each call. A later band given the bias
        // would put it into an entry in the middle of the table.
        m.bias = i == 0 ? kMultiplyBias : 0;
    }
    MPRunBands();
    MPEndSplit();
}

void MPInstallRsmp(const BottleneckList*)
{
    InstallGenerated<RsmpRows>();
    // Slot 4 is a kCustom row, so its replacement is written here by hand.
    LiveTable(kRsmp)[kRsmpMultiplyTables] = (void*)&MPSplitMultiplyTables;
}

// ---- disp -------------------------------------------------------------------

// Slots 4 and 7 to 12 split in multiples of one of their arguments, which
// is also the row step of their first pointers; slot 4 runs whole when its
// sixth argument is 1.
struct DispRows {
    static constexpr uint8 table = kDisp;
    // For slot 7 with 100 rows, 3 threads and a fifth argument of 8, the band of 33 is lowered to
    // 32 and the bands start at 0, 32 and 64, the last one with 36 rows. A fifth argument of 40
    // lowers the band to 0, and the call runs whole. In slots 28 and 29 the second pointer moves
    // by argument 4 times argument 5 squared, in 4-byte elements: 2 and 3 give 72 bytes a row.
    static constexpr SlotRow rows[] = {
        {4, "P5L P7 R c C c c", kOwn, 0, band::kMultipleBands, 5, 6},
        {7, "P5L P7 R c C c c", kOwn, 0, band::kMultipleBands, 5},
        {8, "P5L P4(4) R c C c", kOwn, 0, band::kMultipleBands, 5},
        {9, "P5L P4(4) R c C c", kOwn, 0, band::kMultipleBands, 5},
        {10, "P5L P4(4) R c C c", kOwn, 0, band::kMultipleBands, 5},
        {11, "P7L P7L P7L P6(4) R c C c", kOwn, 0, band::kMultipleBands, 7},
        {12, "P8L P8L P8L P8L P7(4) R c C c", kOwn, 0, band::kMultipleBands, 8},
        {23, "T4 R32 C", kOwn, 0},
        {24, "P3(4) R c Y+ c c C C", kShared, 1},
        {25, "P3(4) R c Y+ c c C C", kShared, 1},
        {27, "P5 P6x7 R c c c c", kOwn, 0},
        {28, "P4(4) P4x5x5(4) R c c", kOwn, 0},
        {29, "P4(4) P4x5x5(4) R c c", kOwn, 0},
    };
};

void MPInstallDisp(const BottleneckList*) { InstallGenerated<DispRows>(); }

// ---- conv -------------------------------------------------------------------

// Looked up and kept, never written.
void MPInstallConv(const BottleneckList*) {}

// ---- rast -------------------------------------------------------------------

struct RastRows {
    static constexpr uint8 table = kRast;
    // The first pointer's row step is a product of two arguments, each read at its own width: in
    // slot 0 a fifth argument of 100 and an eighth of 4 make 400 bytes a row. The third pointer of
    // slot 2 may be null and then stays null in each band.
    static constexpr SlotRow rows[] = {
        {0, "P5x8 P6L R c C C c c", kShared, 1},
        {1, "P5x8 P6L R c C C c c C", kOwn, 0},
        {2, "P6x10 P7L P8L? R c C C C c c", kOwn, 0},
        {3, "P5x8 P6L R c C C c c", kShared, 1},
    };
};

void MPInstallRast(const BottleneckList*) { InstallGenerated<RastRows>(); }

void MPCapturePixelRows(int table)
{
    // Each case uses the same rows as the table's install routine, so a slot added there is also
    // captured. A table without rows here, such as conv, falls through to the default and saves
    // nothing.
    switch (table) {
    case kBlnd: CaptureRows<BlndRows>(); break;
    case kRsmp: CaptureRows<RsmpRows>(); break;
    case kDisp: CaptureRows<DispRows>(); break;
    case kRast: CaptureRows<RastRows>(); break;
    default: break;
    }
}
