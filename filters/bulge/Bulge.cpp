// Spherize: wraps the target around a sphere (positive amount) or pulls it
// inward (negative), in both directions or along one axis. The entry
// skeleton owns tiles, bands and parameters; this file owns the tables and
// the mapping of each output pixel to its source position.

#include <string.h>

#include "filters/bulge/Bulge.h"
#include "kits/skeleton/RowHypot.h"

namespace {

// Turns an amount and a mode into a source position for each output pixel. Parameters travel from
// the settings handle through LoadParameters into BulgeGlobals; BuildRadialTable then turns the
// amount into factors indexed by distance from the centre, and the mapping functions multiply a
// pixel's offset by the factor they look up. The table must therefore be rebuilt after the amount
// changes and before a row is mapped. The skeleton reaches nearly all of this through the function
// pointers in kBulge, which the exported entry point passes on. Positions and factors are 16.16,
// with 1.0 meaning that the pixel stays put.
constexpr Fixed kOne = 0x10000;
constexpr Fixed kHalfPi = 0x1921E;   // pi / 2 in 16.16

// ---- parameters ------------------------------------------------------------

SpherizeParams* Settings(SkeletonGlobals* g) { return (SpherizeParams*)*g->record->SettingsHandle; }

// Any code other than the two one-axis ones, unknown ones included, gives the normal mode.
int16 ModeOfCode(OSType code)
{
    if (code == FourCC("HrzO"))
        return spherizeHorizontal;
    if (code == FourCC("VrtO"))
        return spherizeVertical;
    return spherizeNormal;
}

OSType CodeOfMode(const BulgeGlobals* b, int16 mode)
{
    // The array has its own order (normal, horizontal, vertical), which must match the one
    // InitModuleGlobals fills in.
    return b->modeCodes[mode == spherizeHorizontal ? 1 : (mode == spherizeVertical ? 2 : 0)];
}

void InitModuleGlobals(SkeletonGlobals* g)
{
    BulgeGlobals* b = Bulge(g);
    b->modeCodes[0] = FourCC("Nrml");
    b->modeCodes[1] = FourCC("HrzO");
    b->modeCodes[2] = FourCC("VrtO");
    b->amount = kAmountDefault;
    b->mode = kModeDefault;
}

void SetDefaults(SkeletonGlobals* g)
{
    // Changes the working copy only; the settings handle keeps its old values until
    // StoreParameters runs.
    Bulge(g)->amount = kAmountDefault;
    Bulge(g)->mode = kModeDefault;
}

// Reads into the settings record, not the working copy, so LoadParameters has to run before the
// new values take effect. Keys it does not know are skipped, and the loop ends at the first error.
// A result that is already an error on entry reads nothing and answers false.
Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    SkeletonGlobals* g = (SkeletonGlobals*)globals;
    ReadPlayMode(g, access);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    SpherizeParams* p = Settings(g);
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key == FourCC("Amnt")) {
            int32 amount = p->amount;
            *result = reader->getPinnedIntegerProc(*token, kAmountMin, kAmountMax, &amount);
            if (*result == noErr)
                p->amount = (int16)amount;
        } else if (key == FourCC("SphM")) {
            OSType code = 0;
            *result = reader->getEnumeratedProc(*token, &code);
            if (*result == noErr)
                p->mode = ModeOfCode(code);
        }
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    // Takes the values from the working copy, unlike the reader, which fills the settings record.
    const BulgeGlobals* b = (const BulgeGlobals*)globals;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    writer->putIntegerProc(*token, FourCC("Amnt"), b->amount);
    *result = writer->putEnumeratedProc(*token, FourCC("SphM"), FourCC("SphM"), CodeOfMode(b, b->mode));
    return *result == noErr;
}

// ---- tables ----------------------------------------------------------------

// arcsine(t) / (pi / 2) for t in 0..1 (16.16).
Fixed ArcSineRatio(Fixed t)
{
    // The arcsine comes from an arctangent: the angle whose sine is t has the cosine sqrt(1 - t x
    // t). For t = 0.5 the cosine is 0.866, the angle 0.5236, and divided by pi / 2 that gives
    // 0.333.
    const Fixed cosine = FracSqrt(Fix2Frac(kOne - FixMul(t, t)));
    const Fixed s = FixDiv(FixATan2(cosine, Fix2Frac(t)), kHalfPi);
    return s < kOne ? s : kOne;   // pi / 2 rounds up in 16.16
}

// sin(t x pi / 2) for t in 0..1 (16.16).
Fixed SineRatio(Fixed t) { return Frac2Fix(FracSin(FixMul(t, kHalfPi))); }

// Index i stands for i / 4 pixels of the longer axis; 1.0 from the ellipse's
// edge outward, 1.0 everywhere at amount 0.
void BuildRadialTable(SkeletonGlobals* g)
{
    const int32 a = Bulge(g)->amount;
    // Half the longer side in quarter pixels is twice that side: 400 pixels give 800, the index of
    // a pixel 200 away from the centre.
    const int32 span = 2 * (g->columns > g->rows ? g->columns : g->rows);
    const int32 divisor = TableSpanDivisor(span);
    int32* table = g->radialTable;
    if (a >= 0) {
        for (int32 i = 0; i <= g->lastIndex; ++i) {
            if (i >= divisor) {
                table[i] = kOne;   // on and beyond the sphere's edge
                continue;
            }
            const Fixed t = FixDiv(i, divisor);
            // Keeps the division by t below from dividing by zero. The centre pixel's offset is 0,
            // so the factor stored here cannot move it.
            if (t == 0) {
                table[i] = kOne;
                continue;
            }
            // Blends the straight line with the arcsine by a percent. At a = 100 and t = 0.5, v is
            // 0.333 and the factor 0.667, so a pixel halfway out reads from a third of the way and
            // the middle looks enlarged. At a = 50 the factor is 0.833.
            const Fixed v = (t * (100 - a) + a * ArcSineRatio(t)) / 100;
            table[i] = FixDiv(v, t);
        }
    } else {
        const int32 b = -a;
        for (int32 i = 0; i <= g->lastIndex; ++i) {
            if (i >= divisor) {
                table[i] = kOne;
                continue;
            }
            // FixRatio takes 16-bit operands, so index and divisor must stay below 32768 in this
            // branch.
            const Fixed t = FixRatio((int16)i, (int16)divisor);
            if (t == 0) {
                table[i] = 0xFFFF;
                continue;
            }
            // The sine lies above the straight line, so factors exceed 1.0: at b = 100 and t =
            // 0.5, v is 0.707 and the factor 1.414. Pixels read from farther out and the picture
            // shrinks towards the centre.
            const Fixed v = (t * (100 - b) + b * SineRatio(t)) / 100;
            table[i] = FixDiv(v, t);
        }
    }
}

// ---- mapping ---------------------------------------------------------------
// The shorter axis is stretched by the ratio of the sides only to look up the
// table, so that the sphere becomes the ellipse that fills the area; the
// factor then scales the pixel's own offset (the same mapping as stretching,
// scaling and shrinking back, without the round trip's rounding).

struct Geometry {
    // Borrowed from the globals; a Geometry must not outlive the table or a rebuild of it.
    const int32* table;
    int32 lastIndex;
    Fixed centreRow, centreColumn;         // 16.16
    int32 cr, cc;
    // At most one of the two differs from 1.0, and on a square area neither does.
    Fixed stretchRows, stretchColumns;     // index scale per axis (1.0 on the longer axis)

    explicit Geometry(const SkeletonGlobals* g)
        : table(g->radialTable), lastIndex(g->lastIndex), centreRow(g->centreRow << 16),
          centreColumn(g->centreColumn << 16), cr(g->centreRow), cc(g->centreColumn),
          stretchRows(g->rows < g->columns ? g->scaleColumnsPerRow : kOne),
          stretchColumns(g->columns < g->rows ? g->scaleRowsPerColumn : kOne)
    {
    }

    int32 Index(const RowHypot& hypot, int32 dxq) const
    {
        const int32 i = hypot(dxq);
        // Corners lie farther out than the longer half side, so the index is held at the last
        // entry.
        return i < lastIndex ? i : lastIndex;
    }
    int32 IndexOf(Fixed offset, Fixed stretch) const
    {
        const Fixed scaled = stretch == kOne ? offset : FastFixMul(offset, stretch);
        // The sign goes before the shift, so both sides of the centre share an entry. Dropping 14
        // of the 16 fraction bits leaves quarter pixels: 3 pixels, 0x30000, become index 12.
        const int32 q = (scaled < 0 ? -scaled : scaled) >> 14;
        return q < lastIndex ? q : lastIndex;
    }
};

// Moves the factor towards 1.0 as the mask weight falls: with f = 0.667 a weight of one half gives
// 0.833, and a weight of 0 leaves the pixel where it is.
inline Fixed Weighted(Fixed f, uint8 m) { return FastFixMul(MaskWeight(m), f - kOne) + kOne; }

// Writes a (row, column) pair per pixel, so out needs room for two values for each column from
// firstColumn up to but not including endColumn.
void MapRow(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    const Geometry geo(g);
    const int16 mode = Bulge(g)->mode;
    const Fixed dy = (y - geo.cr) << 16;
    if (mode == spherizeVertical) {
        // The factor depends on the row alone here, so one source row serves the whole line.
        const Fixed row = geo.centreRow + FastFixMul(dy, geo.table[geo.IndexOf(dy, geo.stretchRows)]);
        for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
            out[0] = row;
            out[1] = x << 16;
        }
        return;
    }
    if (mode == spherizeHorizontal) {
        for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
            const Fixed dx = (x - geo.cc) << 16;
            out[0] = y << 16;
            out[1] = geo.centreColumn + FastFixMul(dx, geo.table[geo.IndexOf(dx, geo.stretchColumns)]);
        }
        return;
    }
    const Fixed dyIndex = geo.stretchRows == kOne ? dy : FastFixMul(dy, geo.stretchRows);
    // The row's part of the distance is fixed once, outside the loop; both parts go in as quarter
    // pixels to match the table's index.
    const RowHypot hypot(dyIndex >> 14);
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
        const Fixed dx = (x - geo.cc) << 16;
        const Fixed dxIndex = geo.stretchColumns == kOne ? dx : FastFixMul(dx, geo.stretchColumns);
        const Fixed f = geo.table[geo.Index(hypot, dxIndex >> 14)];
        out[0] = geo.centreRow + FastFixMul(dy, f);
        out[1] = geo.centreColumn + FastFixMul(dx, f);
    }
}

// Same mapping as MapRow, with each factor weighted by the mask before use. The first mask byte
// belongs to firstColumn. A change to the mapping in one of the two has to be made in the other as
// well, or masked and unmasked areas no longer meet.
void MapRowMasked(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, const uint8* mask,
                  Fixed* out)
{
    const Geometry geo(g);
    const int16 mode = Bulge(g)->mode;
    const Fixed dy = (y - geo.cr) << 16;
    const Fixed dyIndex = geo.stretchRows == kOne ? dy : FastFixMul(dy, geo.stretchRows);
    const RowHypot hypot(dyIndex >> 14);
    const Fixed rowFactor = geo.table[geo.IndexOf(dy, geo.stretchRows)];
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2, ++mask) {
        const Fixed dx = (x - geo.cc) << 16;
        if (mode == spherizeVertical) {
            // The weight differs from pixel to pixel, so unlike in MapRow the source row cannot be
            // shared along the line.
            out[0] = geo.centreRow + FastFixMul(dy, Weighted(rowFactor, *mask));
            out[1] = x << 16;
        } else if (mode == spherizeHorizontal) {
            const Fixed f = geo.table[geo.IndexOf(dx, geo.stretchColumns)];
            out[0] = y << 16;
            out[1] = geo.centreColumn + FastFixMul(dx, Weighted(f, *mask));
        } else {
            const Fixed dxIndex = geo.stretchColumns == kOne ? dx : FastFixMul(dx, geo.stretchColumns);
            const Fixed f = Weighted(geo.table[geo.Index(hypot, dxIndex >> 14)], *mask);
            out[0] = geo.centreRow + FastFixMul(dy, f);
            out[1] = geo.centreColumn + FastFixMul(dx, f);
        }
    }
}

Boolean OneAxisRows(const SkeletonGlobals* g) { return Bulge(g)->mode == spherizeHorizontal; }

// Writes one value per column, not pairs. It repeats the column formula of MapRow's horizontal
// branch, which does not depend on y, so the result holds for every row.
void MapColumns(const SkeletonGlobals* g, int32 firstColumn, int32 endColumn, Fixed* out)
{
    const Geometry geo(g);
    for (int32 x = firstColumn; x < endColumn; ++x, ++out) {
        const Fixed dx = (x - geo.cc) << 16;
        *out = geo.centreColumn + FastFixMul(dx, geo.table[geo.IndexOf(dx, geo.stretchColumns)]);
    }
}

Boolean ReportEveryRow(const SkeletonGlobals* g) { return Bulge(g)->mode == spherizeVertical; }

// Filled by position, so the order must follow FilterModule's fields. Several neighbours share a
// signature, such as InitModuleGlobals and SetDefaults, and swapping them would still compile.
const FilterModule kBulge = {
    1636,                         // globalsSize
    (int32)sizeof(SpherizeParams),
    36,                           // threadBlockSize
    sizeTestAtPrepare,
    1,                            // reserveMemory
    1,                            // maskPassOnCallingThread
    InitModuleGlobals,
    SetDefaults,
    LoadParameters,
    StoreParameters,
    ReadScriptParams,
    WriteScriptParams,
    nullptr,                      // one radial table of N + 1 entries
    nullptr,
    BuildRadialTable,
    MapRow,
    MapRowMasked,
    OneAxisRows,
    MapColumns,
    ReportEveryRow,
    BulgeRunDialog,
    BulgeShowAbout,
    BulgeReservePreviewMemory,
    ShowTargetTooLarge,
};
// The skeleton is told 1636 as a plain number, so a BulgeGlobals that outgrows it must raise both
// figures.
static_assert(sizeof(BulgeGlobals) <= 1636, "bulge's globals fit its 1636 bytes");

}  // namespace

void LoadParameters(SkeletonGlobals* g)
{
    const SpherizeParams* p = Settings(g);
    BulgeGlobals* b = Bulge(g);
    // Stored settings may hold anything: amounts are pinned to the limits and an unknown mode
    // becomes normal, so the table and mapping code can rely on valid values.
    b->amount = p->amount < kAmountMin ? kAmountMin : (p->amount > kAmountMax ? kAmountMax : p->amount);
    b->mode = p->mode >= spherizeNormal && p->mode <= spherizeVertical ? p->mode : (int16)spherizeNormal;
}

void StoreParameters(SkeletonGlobals* g)
{
    SpherizeParams* p = Settings(g);
    p->amount = Bulge(g)->amount;
    p->mode = Bulge(g)->mode;
}

// Drawn with the forward mapping, so the signs are the reverse of the filter's.
void BuildDiagramTable(BulgeGlobals* b)
{
    const int32 a = b->amount;
    for (int32 i = 0; i < kDiagramEntries; ++i) {
        Fixed t = FixDiv(i, 63);
        if (a > 0) {
            // Entry 63 stands for the edge, where t reaches 1.0; it is held just below that.
            if (t > 0xFFFF)
                t = 0xFFFF;
            if (t == 0) {
                b->diagram[i] = 0xFFFF;
                continue;
            }
            // The weights add up to 101, so a trace of the straight line remains even at 100: for
            // t = 0.5, v is (70.71 + 0.5) / 101 = 0.705 and the factor 1.41.
            const Fixed v = (SineRatio(t) * a + t * (101 - a)) / 101;
            b->diagram[i] = FixDiv(v, t);
        } else {
            // Amount 0 also comes here: with m = 0, v equals t and the factors are 1.0.
            const int32 m = -a;
            if (t > kOne)
                t = kOne;
            if (t == 0) {
                b->diagram[i] = kOne;
                continue;
            }
            const Fixed v = (ArcSineRatio(t) * m + t * (101 - m)) / 101;
            b->diagram[i] = FixDiv(v, t);
        }
    }
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                        int16* result)
{
    FilterEntry(kBulge, selector, record, data, result);
}
