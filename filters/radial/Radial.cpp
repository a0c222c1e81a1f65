// Polar coordinates: remaps the target between rectangular and polar
// coordinates. Rectangular to polar wraps the image around the centre (rows
// become rings, columns directions); polar to rectangular unrolls the
// inscribed ellipse (each output column one direction, each row one
// distance). The entry skeleton owns tiles, bands and parameters; this file
// owns the angle tables and the source position of each output pixel.

#include <math.h>
#include <string.h>

#include "filters/radial/Radial.h"
#include "kits/preview/PreviewKit.h"

namespace {

constexpr Fixed kTwoPi = 411769;          // 2 pi as 16.16, slightly below the exact 411775
constexpr Fixed kPi = 205884;             // pi as 16.16, slightly below the exact 205887
constexpr Fixed kThirtyTwoPi = 6588296;   // 32 pi as 16.16, slightly below the exact 6588397

// ---- parameters ------------------------------------------------------------

PolarParams* Settings(SkeletonGlobals* g) { return (PolarParams*)*g->record->SettingsHandle; }

void InitModuleGlobals(SkeletonGlobals* g)
{
    RadialGlobals* p = Radial(g);
    p->conversionCodes[0] = FourCC("RctP");
    p->conversionCodes[1] = FourCC("PlrR");
    p->conversion = rectangularToPolar;
}

void SetDefaults(SkeletonGlobals* g) { Radial(g)->conversion = rectangularToPolar; }

void LoadParameters(SkeletonGlobals* g)
{
    Radial(g)->conversion = Settings(g)->conversion == polarToRectangular ? polarToRectangular : rectangularToPolar;
}

void StoreParameters(SkeletonGlobals* g) { Settings(g)->conversion = Radial(g)->conversion; }

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    SkeletonGlobals* g = (SkeletonGlobals*)globals;
    ReadPlayMode(g, access);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != FourCC("Cnvr"))
            continue;
        OSType code = 0;
        *result = reader->getEnumeratedProc(*token, &code);
        if (*result == noErr)
            Settings(g)->conversion = code == FourCC("RctP") ? rectangularToPolar : polarToRectangular;
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const RadialGlobals* p = (const RadialGlobals*)globals;
    access->DescriptorRecordMode = 0;
    const OSType code = p->conversionCodes[p->conversion == polarToRectangular ? 1 : 0];
    *result = access->DescriptorWriter->putEnumeratedProc(*token, FourCC("Cnvr"), FourCC("Cnvr"), code);
    return *result == noErr;
}

// ---- tables ----------------------------------------------------------------

// One sine and one cosine per column of the target; a proxy (narrower) uses
// the first entries.
Boolean AllocTables(SkeletonGlobals* g)
{
    const int32 n = g->columns > 0 ? g->columns : 1;
    g->radialTable = (int32*)NewPtr(n * 4);
    if (!g->radialTable)
        return 0;
    g->secondTable = (int32*)NewPtr(n * 4);
    if (!g->secondTable)
        return 0;
    Radial(g)->angleCapacity = n;
    return 1;
}

void FreeTables(SkeletonGlobals* g)
{
    if (g->radialTable)
        DisposePtr((Ptr)g->radialTable);
    if (g->secondTable)
        DisposePtr((Ptr)g->secondTable);
    g->radialTable = g->secondTable = nullptr;
    Radial(g)->angleCapacity = 0;
}

// BuildAngleTables for the mapped area's width: entry i holds the sine and
// cosine of pi + (i + 1) x (2 pi / n).
void BuildAngleTables(SkeletonGlobals* g)
{
    int32 n = g->columns;
    if (n > Radial(g)->angleCapacity)
        n = Radial(g)->angleCapacity;
    if (n <= 0)
        return;
    const Fixed step = kTwoPi / n;
    for (int32 i = 0; i < n; ++i) {
        const Fixed angle = kPi + (i + 1) * step;
        g->radialTable[i] = FracSin(angle);
        g->secondTable[i] = FracCos(angle);
    }
}

// ---- mapping ---------------------------------------------------------------

inline Fixed Saturate(int64_t v)
{
    return v > 0x7FFFFFFF ? (Fixed)0x7FFFFFFF : (v < -(int64_t)0x80000000 ? (Fixed)0x80000000 : (Fixed)v);
}

// The plugin library's FracMul, inline.
inline Fixed FastFracMul(Frac a, Fixed b) { return Saturate(((int64_t)a * b + 0x20000000) >> 30); }

// Rounded distance of a 64-bit sum of squares: the plugin's Hypot without its
// 23000 limit (offsets in sixteenths reach 524 272 on the largest targets).
inline int32 WideHypot(int64_t dx, int64_t dy) { return (int32)(sqrt((double)(dx * dx + dy * dy)) + 0.5); }

// Rectangular to polar: output row y, column x at distance r and angle theta
// from the centre take source row 2 r H / W and column W / 2 + theta W / 2pi.
// Offsets are in sixteenths of a pixel, the vertical one stretched to the
// width's scale.
void MapRowToPolar(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    const int32 w = g->columns > 0 ? g->columns : 1, h = g->rows > 0 ? g->rows : 1;
    const Fixed k = FixDiv(w, h), q = FixDiv(h, w);
    const int32 cx = w / 2, cy = h / 2;
    const Fixed angleScale = FixDiv(w << 15, kThirtyTwoPi) * 32;
    const Fixed middle = w << 15;
    // FixMul((y - cy) x 16, k) without its saturation.
    const int32 dy = (int32)(((int64_t)(y - cy) * 16 * k + 0x8000) >> 16);
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
        const int32 dx = (x - cx) * 16;
        const int32 r = WideHypot(dx, dy);
        // FixMul(r, q x 2^13) in 64 bits: q x 2^13 leaves 32 bits once H >= 4 W.
        out[0] = Saturate(((int64_t)r * q + 4) >> 3);
        out[1] = FastFixMul(FixATan2(dy, dx), angleScale) + middle;
    }
}

// Polar to rectangular: row y is the distance y / 2 from the centre, column x
// the direction of angle-table entry x.
void MapRowToRectangular(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    const int32 w = g->columns > 0 ? g->columns : 1, h = g->rows > 0 ? g->rows : 1;
    const Fixed k = FixDiv(w, h);
    const Fixed radius = y << 15;
    const Fixed centreRow = h << 15, centreColumn = w << 15;
    const Frac* sines = g->radialTable;
    const Frac* cosines = g->secondTable;
    const int32 last = Radial(g)->angleCapacity - 1;
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2) {
        const int32 i = x < last ? x : last;
        out[0] = centreRow + FastFracMul(cosines[i], radius);
        out[1] = centreColumn + FastFixMul(FastFracMul(sines[i], radius), k);
    }
}

void MapRow(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out)
{
    if (Radial(g)->conversion == polarToRectangular)
        MapRowToRectangular(g, y, firstColumn, endColumn, out);
    else
        MapRowToPolar(g, y, firstColumn, endColumn, out);
}

// With a selection: each pixel's move from its own place is weighted by its
// mask byte, so that unselected pixels stay and a feathered edge blends.
void MapRowMasked(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, const uint8* mask,
                  Fixed* out)
{
    MapRow(g, y, firstColumn, endColumn, out);
    const Fixed row = y << 16;
    for (int32 x = firstColumn; x < endColumn; ++x, out += 2, ++mask) {
        const Fixed weight = MaskWeight(*mask);
        out[0] = row + FastFixMul(weight, out[0] - row);
        out[1] = (x << 16) + FastFixMul(weight, out[1] - (x << 16));
    }
}

// A final pass reports and polls for cancel after every row; a proxy pass
// toggles the dialog's progress line at most every 10 ticks.
Boolean ReportEveryRow(const SkeletonGlobals* g) { return !g->dialogPending; }

void ShowAbout(const AboutBoxRecord* about) { ShowKitAboutBox(about); }

const FilterModule kRadial = {
    (int32)sizeof(RadialGlobals),
    (int32)sizeof(PolarParams),
    28,                           // threadBlockSize
    sizeTestInTables,             // no size limit
    0,                            // MemoryReserve 0
    0,                            // the mask-weighted pass runs in bands too
    InitModuleGlobals,
    SetDefaults,
    LoadParameters,
    StoreParameters,
    ReadScriptParams,
    WriteScriptParams,
    AllocTables,
    FreeTables,
    BuildAngleTables,
    MapRow,
    MapRowMasked,
    nullptr,                      // no one-axis mode
    nullptr,
    ReportEveryRow,
    RadialRunDialog,
    ShowAbout,
    ReservePreviewMemory,
};

}  // namespace

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                        int16* result)
{
    FilterEntry(kRadial, selector, record, data, result);
}
