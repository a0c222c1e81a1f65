// Wind: streaks along each row from bright pixels, as if wind blew over the
// image. Every row is treated on its own: as many random start points as the
// row has pixels, and from each a streak runs while the pixels ahead are
// darker. Three methods (wind smears with halving, blast copies, stagger
// swaps), two directions. The target is filtered in strips of 8 rows across
// its whole width; the rows of a strip are split over the worker threads.

#include <string.h>

#include "filters/gust/Gust.h"
#include "kits/preview/PreviewKit.h"
#include "kits/skeleton/TileRequests.h"

namespace {

GustGlobals* gGust = nullptr;

constexpr uint32 kProgressTicks = 10;
constexpr int32 kMaxPixelBytes = 256;   // stagger moves pixels of at most this many bytes

// ---- parameters ------------------------------------------------------------

WindParams* Settings(GustGlobals* g) { return (WindParams*)*g->kit.record->SettingsHandle; }
GustGlobals* Gust(SkeletonGlobals* g) { return (GustGlobals*)g; }

int16 ValidMethod(int16 m) { return m == methodBlast || m == methodStagger ? m : (int16)methodWind; }
int16 ValidDirection(int16 d) { return d == directionRight ? directionRight : directionLeft; }

void StoreParameters(SkeletonGlobals* kit)
{
    GustGlobals* g = Gust(kit);
    WindParams* p = Settings(g);
    p->method = g->method;
    for (int16& one : p->ones)
        one = 1;
    p->direction = g->direction;
}

void SetDefaults(GustGlobals* g)
{
    g->method = methodWind;
    g->direction = directionLeft;
}

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    GustGlobals* g = (GustGlobals*)globals;
    ReadPlayMode(&g->kit, access);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    WindParams* p = Settings(g);
    for (int16& one : p->ones)
        one = 1;
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key != FourCC("WndM") && key != FourCC("Drct"))
            continue;
        OSType code = 0;
        *result = reader->getEnumeratedProc(*token, &code);
        if (*result != noErr)
            break;
        if (key == FourCC("WndM"))
            p->method = code == FourCC("Blst") ? methodBlast : (code == FourCC("Stgr") ? methodStagger : methodWind);
        else
            p->direction = code == FourCC("Rght") ? directionRight : directionLeft;
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const GustGlobals* g = (const GustGlobals*)globals;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    const OSType method = g->method == methodBlast ? g->codes[1] : (g->method == methodStagger ? g->codes[2] : g->codes[0]);
    const OSType direction = g->direction == directionRight ? g->codes[4] : g->codes[3];
    writer->putEnumeratedProc(*token, FourCC("WndM"), FourCC("WndM"), method);
    *result = writer->putEnumeratedProc(*token, FourCC("Drct"), FourCC("Drct"), direction);
    return *result == noErr;
}

// What the preview kit calls of the module: its parameters.
const FilterModule kGustKit = {
    (int32)sizeof(GustGlobals), (int32)sizeof(WindParams), 0, sizeTestInTables, 0, 0,
    nullptr, nullptr, LoadParameters, StoreParameters, ReadScriptParams, WriteScriptParams,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---- streaks ---------------------------------------------------------------
// A pixel is `stride` bytes of the row; its brightness is the sum of its
// colour bytes; an action moves all its delivered bytes. The common layouts
// are fixed at compile time. Stagger moves whole pixels (stride bytes).

template <int kStride, int kColour>
struct Pixels {
    int32 stride, bytes, colour;   // used where the template leaves them open (0)
    int32 Stride() const { return kStride ? kStride : stride; }
    int32 Bytes() const { return kStride ? kStride : bytes; }
    int32 Colour() const { return kColour ? kColour : colour; }
    int32 Brightness(const uint8* p) const
    {
        int32 sum = 0;
        for (int32 c = 0; c < Colour(); ++c)
            sum += p[c];
        return sum;
    }
    void Average(uint8* target, const uint8* other) const
    {
        for (int32 c = 0; c < Bytes(); ++c)
            target[c] = (uint8)((target[c] + other[c]) >> 1);
    }
    void Copy(uint8* target, const uint8* source) const
    {
        for (int32 c = 0; c < Bytes(); ++c)
            target[c] = source[c];
    }
};

// Start columns: a private generator per row, seeded from the plugin's
// Random, so that the threads do not contend for its shared state on every
// attempt. The modulo is a multiply by the reciprocal (exact below 2^16).
struct StartColumns {
    uint32 state, width, reciprocal;
    StartColumns(uint32 seed, int32 w) : state(seed), width((uint32)w), reciprocal(0xFFFFFFFFu / (uint32)w + 1) {}
    uint32 Next16()
    {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    }
    uint32 Mod(uint32 v) const { return v - (uint32)(((uint64_t)v * reciprocal) >> 32) * width; }
    // The 16-bit value as unsigned (wind from the left), else its magnitude as signed.
    int32 Unsigned() { return (int32)Mod(Next16()); }
    int32 Magnitude()
    {
        const int32 v = (int16)Next16();
        return (int32)Mod((uint32)(v < 0 ? -v : v));
    }
};

enum Streak : int32 { windLeft, windRight, blastLeft, blastRight, staggerLeft, staggerRight, noStreak };

// Pixels first..last move one place towards first (towardsFirst) or last,
// the one pushed out filling the other end: a chain of swaps in one move.
void Rotate(uint8* row, uint16* bright, int32 first, int32 last, int32 step, bool towardsFirst)
{
    if (last <= first)
        return;
    uint8 held[kMaxPixelBytes];
    const size_t count = (size_t)(last - first);
    uint8* a = row + (size_t)first * step;
    uint8* b = row + (size_t)last * step;
    if (towardsFirst) {
        memcpy(held, a, step);
        const uint16 heldBright = bright[first];
        memmove(a, a + step, count * step);
        memmove(bright + first, bright + first + 1, count * sizeof *bright);
        memcpy(b, held, step);
        bright[last] = heldBright;
    } else {
        memcpy(held, b, step);
        const uint16 heldBright = bright[last];
        memmove(a + step, a, count * step);
        memmove(bright + first + 1, bright + first, count * sizeof *bright);
        memcpy(a, held, step);
        bright[first] = heldBright;
    }
}

// One row of w pixels, w attempts. a is the lower column of a pair, b = a + 1.
// bright holds the row's brightness per pixel (kept up to date by stagger only).
template <class P>
void StreakRow(Streak kind, uint8* row, uint16* bright, int32 w, const P& px, StartColumns& starts)
{
    if (kind == staggerLeft || kind == staggerRight)
        for (int32 x = 0; x < w; ++x)
            bright[x] = (uint16)px.Brightness(row + (size_t)x * px.Stride());
    const int32 step = px.Stride();
    for (int32 attempt = 0; attempt < w; ++attempt) {
        switch (kind) {
        case windLeft: {   // b = s .. 1 while b is brighter: a = (a + b) / 2
            const int32 s = starts.Unsigned();
            uint8* b = row + s * step;
            int32 bright = px.Brightness(b);
            for (int32 col = s; col >= 1; --col, b -= step) {
                uint8* a = b - step;
                if (bright <= px.Brightness(a))
                    break;
                px.Average(a, b);
                bright = px.Brightness(a);
            }
            break;
        }
        case windRight: {  // a = s .. w - 2 while b is darker: b = (a + b) / 2
            const int32 s = starts.Magnitude();
            uint8* a = row + s * step;
            int32 bright = px.Brightness(a);
            for (int32 col = s; col <= w - 2; ++col, a += step) {
                uint8* b = a + step;
                if (px.Brightness(b) >= bright)
                    break;
                px.Average(b, a);
                bright = px.Brightness(b);
            }
            break;
        }
        case blastLeft: {  // b = s .. 1 while a is darker: a = b, at most 10 times
            const int32 s = starts.Magnitude();
            uint8* b = row + s * step;
            const int32 bright = px.Brightness(b);
            int32 copies = 0;
            for (int32 col = s; col >= 1 && copies < kBlastCopies; --col, b -= step, ++copies) {
                uint8* a = b - step;
                if (px.Brightness(a) >= bright)
                    break;
                px.Copy(a, b);
            }
            break;
        }
        case blastRight: { // a = s .. w - 2 while b is darker: b = a, at most 10 times
            const int32 s = starts.Magnitude();
            uint8* a = row + s * step;
            const int32 bright = px.Brightness(a);
            int32 copies = 0;
            for (int32 col = s; col <= w - 2 && copies < kBlastCopies; ++col, a += step, ++copies) {
                uint8* b = a + step;
                if (px.Brightness(b) >= bright)
                    break;
                px.Copy(b, a);
            }
            break;
        }
        case staggerLeft: {  // a = s .. w - 2 while b is brighter: swap (a dark a travels right)
            // The swaps shift the run of brighter pixels one place left and
            // put the dark pixel after it: found on the brightness row, moved at once.
            const int32 s = starts.Magnitude();
            const int32 dark = bright[s];
            int32 end = s + 1;
            while (end < w && bright[end] > dark)
                ++end;
            Rotate(row, bright, s, end - 1, step, true);
            break;
        }
        case staggerRight: { // a = s - 1 .. 0 while a is brighter: swap (a dark b travels left)
            const int32 s = starts.Magnitude();
            const int32 dark = bright[s];
            int32 end = s - 1;
            while (end >= 0 && bright[end] > dark)
                --end;
            Rotate(row, bright, end + 1, s, step, false);
            break;
        }
        default:
            return;
        }
    }
}

Streak StreakOf(int16 method, int16 direction)
{
    const bool left = direction == directionLeft;
    if (!left && direction != directionRight)
        return noStreak;
    switch (method) {
    case methodWind: return left ? windLeft : windRight;
    case methodBlast: return left ? blastLeft : blastRight;
    case methodStagger: return left ? staggerLeft : staggerRight;
    default: return noStreak;
    }
}

template <class P>
void StreakRows(GustGlobals* g, const P& px, int32 first, int32 end, int32 worker)
{
    FilterRecord* r = g->kit.record;
    const Streak kind = StreakOf(g->method, g->direction);
    const int32 w = r->OutAreaRect.right - r->OutAreaRect.left;
    uint16* bright = g->brightness + (size_t)worker * w;
    uint32 last = TickCount();
    for (int32 y = first; y < end; ++y) {
        const uint32 seed = ((uint32)(uint16)Random() << 16) | (uint16)Random();
        StartColumns starts(seed, w);
        StreakRow(kind, (uint8*)r->OutPixels + (size_t)y * r->OutRowStride, bright, w, px, starts);
        if (worker == 0 && g->kit.dialogPending && TickCount() - last >= kProgressTicks) {
            last = TickCount();
            ShowPreviewProgress(0);
        }
    }
}

// The band routine: thread t of n takes rows t x (R / n) to (t + 1) x (R / n),
// the last one the rest; with more threads than rows, one row each.
void PIAPI StreakBand(void*, int32 worker)
{
    GustGlobals* g = gGust;
    FilterRecord* r = g->kit.record;
    if (!r->InPixels || !r->OutPixels)
        return;
    const int32 rows = r->OutAreaRect.bottom - r->OutAreaRect.top;
    const int32 n = PIThreadsGetNumThreads(g->kit.threadSet);
    int32 first, end;
    if (rows >= n) {
        first = BandFirstRow(rows, n, worker);
        end = BandEndRow(rows, n, worker);
    } else {
        first = worker;
        end = worker < rows ? worker + 1 : worker;
    }
    if (first >= end || r->OutAreaRect.right - r->OutAreaRect.left < 2)
        return;
    const int32 bytes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 stride = r->OutColumnStride > 0 ? r->OutColumnStride : bytes;
    const int32 colour = OutputColourPlanes(r);
    // Brightness sums are kept in 16 bits.
    if (stride > kMaxPixelBytes || colour > 257)
        return;
    if (stride == bytes && bytes == colour && bytes == 3)
        StreakRows(g, Pixels<3, 3>{}, first, end, worker);
    else if (stride == bytes && bytes == colour && bytes == 1)
        StreakRows(g, Pixels<1, 1>{}, first, end, worker);
    else if (stride == bytes && bytes == colour && bytes == 4)
        StreakRows(g, Pixels<4, 4>{}, first, end, worker);
    else
        StreakRows(g, Pixels<0, 0>{stride, bytes < stride ? bytes : stride, colour}, first, end, worker);
}

// ---- strips ----------------------------------------------------------------

void SetStripRequest(FilterRecord* r, int32 top)
{
    const Rect& t = r->TargetRect;
    if (top >= t.bottom) {
        r->InAreaRect = Rect{0, 0, 0, 0};
    } else {
        r->InAreaRect = t;
        r->InAreaRect.top = (int16)top;
        r->InAreaRect.bottom = (int16)(top + kStripRows < t.bottom ? top + kStripRows : t.bottom);
    }
    r->OutAreaRect = r->InAreaRect;
    if (r->MaskPresent)
        r->MaskAreaRect = r->InAreaRect;
}

// The host blends the result through the selection (MaskWanted is left set).
void SetMaskRequest(FilterRecord* r)
{
    if (!r->MaskPresent)
        return;
    r->MaskSampleRate = r->InSampleRate;
    r->MaskAreaRect = r->SeparateAreaFlag ? r->OutAreaRect : r->InAreaRect;
}

void SetStripWidth(GustGlobals* g)
{
    const FilterRecord* r = g->kit.record;
    const Rect& area = g->kit.proxyPass ? r->OutAreaRect : r->InAreaRect;
    g->stripWidth = (int16)(area.right - area.left);
}

void FilterWindStrip(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->kit.result = resultAlreadyReported;
        return;
    }
    const Rect& t = r->TargetRect;
    if (r->ProgressReportProc)
        r->ProgressReportProc(r->InAreaRect.top - t.top, t.bottom - t.top);
    ApplyWind(g);
    SetStripRequest(r, r->InAreaRect.top + kStripRows);
}

// ---- selectors -------------------------------------------------------------

void InitGlobals(GustGlobals* g)
{
    memset(g, 0, sizeof *g);
    g->kit.module = &kGustKit;
    InitHypotTable(&g->kit.hypot);
    g->kit.quickPreviewAllowed = 1;
    g->codes[0] = FourCC("Wnd ");
    g->codes[1] = FourCC("Blst");
    g->codes[2] = FourCC("Stgr");
    g->codes[3] = FourCC("Lft ");
    g->codes[4] = FourCC("Rght");
    SetDefaults(g);
}

void DoParameters(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (!r->SettingsHandle) {
        r->SettingsHandle = NewHandle(sizeof(WindParams));
        if (!r->SettingsHandle) {
            g->kit.result = memFullErr;
            return;
        }
        SetDefaults(g);
        StoreParameters(&g->kit);
    }
    g->kit.dialogPending = 1;
    if (r->HostFeatureLevel < 1)
        g->kit.result = errPlugInHostInsufficient;
}

void DoPrepare(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    g->kit.threadSet = 0;
    if (!r->SettingsHandle) {
        DoParameters(g);
        if (g->kit.result != noErr)
            return;
    }
    if (r->DescriptorAccess) {
        int16 readResult = noErr;
        UtilReadDescriptors(g, r->HandleProcs, r->DescriptorAccess, ReadScriptParams, &readResult);
        if (readResult != noErr) {
            g->kit.result = readResult;
            return;
        }
    }
    LoadParameters(&g->kit);
    const int32 rows = r->TargetRect.bottom - r->TargetRect.top;
    g->kit.tileWidth = r->TargetRect.right - r->TargetRect.left;
    g->kit.tileHeight = rows < kStripRows ? rows : kStripRows;
    if (g->kit.dialogPending)
        ReservePreviewMemory(&g->kit);
}

void DoStart(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    SetStripRequest(r, r->TargetRect.top);
    SetMaskRequest(r);
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    LoadParameters(&g->kit);
    SetStripWidth(g);
    g->kit.threadSet = PIThreadsInit(0);
}

void DoContinue(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (!g->kit.dialogPending) {
        FilterWindStrip(g);
        return;
    }
    const int16 answer = GustRunDialog(g);
    if (answer != noErr) {
        g->kit.result = answer;
        r->InAreaRect.bottom = r->InAreaRect.top;
        r->OutAreaRect.bottom = r->OutAreaRect.top;
        r->MaskAreaRect = r->InAreaRect;
        return;
    }
    LoadParameters(&g->kit);
    g->kit.dialogPending = 0;
    g->kit.proxyPass = 0;
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    SetStripRequest(r, r->TargetRect.top);
    // The preview changed the plane requests; the run wants them whole.
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    SetStripWidth(g);
}

void DoFinish(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    g->kit.dialogPending = 0;
    PIThreadsEndThreads(g->kit.threadSet);
    g->kit.threadSet = 0;
    if (g->brightness)
        DisposePtr((Ptr)g->brightness);
    g->brightness = nullptr;
    g->brightnessCapacity = 0;
    if (r->DescriptorAccess) {
        int16 writeResult = noErr;
        UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, WriteScriptParams, &writeResult);
        g->kit.result = writeResult;
    }
}

}  // namespace

GustGlobals* CurrentGust() { return gGust; }

void LoadParameters(SkeletonGlobals* kit)
{
    GustGlobals* g = Gust(kit);
    const WindParams* p = Settings(g);
    g->method = ValidMethod(p->method);
    g->direction = ValidDirection(p->direction);
}

void ApplyWind(GustGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (!r->InPixels || !r->OutPixels)
        return;
    const Rect& out = r->OutAreaRect;
    const Rect& in = r->InAreaRect;
    const int32 rows = out.bottom - out.top, width = out.right - out.left;
    if (rows <= 0 || width <= 0)
        return;
    g->stripWidth = (int16)width;
    // The input area into the output area; the input may start above and
    // left of the output (a whole-target input).
    const int32 inPlanes = r->InLastPlane - r->InFirstPlane + 1;
    const int32 outPlanes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 inStride = r->InColumnStride > 0 ? r->InColumnStride : inPlanes;
    const int32 outStride = r->OutColumnStride > 0 ? r->OutColumnStride : outPlanes;
    const int32 copy = outStride < inStride ? outStride : inStride;
    const int32 rowOffset = out.top > in.top ? out.top - in.top : 0;
    const int32 columnOffset = out.left > in.left ? out.left - in.left : 0;
    const uint8* source = (const uint8*)r->InPixels + (size_t)rowOffset * r->InRowStride + (size_t)columnOffset * inStride;
    uint8* target = (uint8*)r->OutPixels;
    for (int32 y = 0; y < rows; ++y, source += r->InRowStride, target += r->OutRowStride) {
        if (inStride == outStride) {
            memcpy(target, source, (size_t)width * outStride);
            continue;
        }
        for (int32 x = 0; x < width; ++x)
            memcpy(target + (size_t)x * outStride, source + (size_t)x * inStride, copy);
    }
    if (StreakOf(g->method, g->direction) == noStreak)
        return;
    // A brightness row per worker.
    const int32 workers = PIThreadsGetNumThreads(g->kit.threadSet);
    if (workers * width > g->brightnessCapacity) {
        if (g->brightness)
            DisposePtr((Ptr)g->brightness);
        g->brightnessCapacity = 0;
        g->brightness = (uint16*)NewPtr(workers * width * 2);
        if (!g->brightness) {
            g->kit.result = memFullErr;
            return;
        }
        g->brightnessCapacity = workers * width;
    }
    gGust = g;
    PIThreadsDoAll(0, g->kit.threadSet, StreakBand);
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data,
                                                        int16* result)
{
    GustGlobals* g = (GustGlobals*)*data;
    if (!g) {
        g = (GustGlobals*)NewPtr(sizeof(GustGlobals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        InitGlobals(g);
        *data = (int32)g;
    }
    gGust = g;
    g->kit.record = record;
    g->kit.result = noErr;
    switch (selector) {
    case filterSelectorAbout: ShowKitAboutBox((const AboutBoxRecord*)record); break;
    case filterSelectorParameters: DoParameters(g); break;
    case filterSelectorPrepare: DoPrepare(g); break;
    case filterSelectorStart: DoStart(g); break;
    case filterSelectorContinue: DoContinue(g); break;
    case filterSelectorFinish: DoFinish(g); break;
    default: g->kit.result = filterBadParameters; break;
    }
    *result = g->kit.result;
}
