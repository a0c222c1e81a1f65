// Clouds and Cloud Texture: a cloud pattern the size of the target is made
// once at start, then written tile by tile, one plane at a time, through
// colour ramps from the background to the foreground colour. Clouds writes
// the value, Cloud Texture |old - value|. No dialog and no parameters; all
// work is on the host's thread.

#include <windows.h>
#include <emmintrin.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "render/nimbus/CloudPattern.h"
#include "render/nimbus/NimbusAbout.h"

namespace {

constexpr int32 kTileSize = 64;
constexpr int32 kMinPatternSize = 128;   // a smaller target uses the pattern's top-left part
constexpr int32 kRampBytes = 4 * 256;    // one ramp per colour plane, at most four

// In a 36-byte handle block kept in the host's data word. Handles here never
// move, so the block is used through *handle.
struct CloudGlobals {
    int16 result;              // 0
    FilterRecord* record;      // 4
    BufferID randomBuffer;     // 8: each buffer id 0 when not allocated
    BufferID rampBuffer;       // 12
    BufferID patternBuffer;    // 16
    int32 randomBytes;         // 20
    int32 total;               // 24: progress, both numbers scaled down alike to fit 32 bits
    int32 done;                // 28
    int16 mappedPlanes;        // 32: planes coloured through the ramps
    uint16 patternStride;      // 34: up to 32768, so unsigned
};
static_assert(sizeof(CloudGlobals) == 36, "the globals block is 36 bytes");

const struct IdentityTable {
    uint8 v[256];
    IdentityTable()
    {
        for (int32 i = 0; i < 256; ++i)
            v[i] = (uint8)i;
    }
} kIdentity;

bool IsEmptyRect(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

int16 MappedPlaneCount(int16 mode, int16 planeCount)
{
    switch (mode) {
    case plugInModeRGBColor:
    case plugInModeHSLColor:
    case plugInModeHSBColor:
    case plugInModeLabColor:
        return 3;
    case plugInModeCMYKColor:
        return 4;
    case plugInModeMultichannel:
        return planeCount < 4 ? planeCount : 4;
    default:
        return 1;
    }
}

void ReleaseBuffers(CloudGlobals* g)
{
    BufferProcs* procs = g->record->BufferProcs;
    BufferID* ids[] = {&g->randomBuffer, &g->rampBuffer, &g->patternBuffer};
    for (BufferID* id : ids) {
        if (*id)
            HostFreeBuffer(procs, *id);
        *id = nullptr;
    }
}

// A host buffer of size bytes, locked; null with g->result set (and every
// buffer released) when the host has none.
uint8* TakeBuffer(CloudGlobals* g, int32 size, BufferID* id)
{
    BufferProcs* procs = g->record->BufferProcs;
    const OSErr error = HostAllocateBuffer(procs, size, id);
    uint8* data = error == noErr && *id ? (uint8*)HostLockBuffer(procs, *id, false) : nullptr;
    if (!data) {
        g->result = error != noErr ? error : (OSErr)memFullErr;
        ReleaseBuffers(g);
    }
    return data;
}

// W x H x PlaneCount passes 2^31 on large images: counted in 64 bits and
// shifted right, done and total alike, until the total fits.
void SetProgress(CloudGlobals* g, int64_t done, int64_t total)
{
    int32 shift = 0;
    while ((total >> shift) > 0x7FFFFFFF)
        ++shift;
    g->total = (int32)(total >> shift);
    g->done = (int32)(done >> shift);
}

int64_t TargetPixels(const FilterRecord* r)
{
    return (int64_t)(r->TargetRect.bottom - r->TargetRect.top) * (r->TargetRect.right - r->TargetRect.left);
}

void EndTiles(FilterRecord* r)
{
    r->InAreaRect = r->OutAreaRect = Rect{0, 0, 0, 0};
    r->InFirstPlane = r->InLastPlane = r->OutFirstPlane = r->OutLastPlane = 0;
}

void SetTile(FilterRecord* r, int32 top, int32 left, int16 plane)
{
    const Rect& t = r->TargetRect;
    r->OutAreaRect.top = (int16)top;
    r->OutAreaRect.left = (int16)left;
    r->OutAreaRect.bottom = (int16)(top + kTileSize < t.bottom ? top + kTileSize : t.bottom);
    r->OutAreaRect.right = (int16)(left + kTileSize < t.right ? left + kTileSize : t.right);
    r->OutFirstPlane = r->OutLastPlane = plane;
}

void DoStart(CloudGlobals* g)
{
    FilterRecord* r = g->record;
    const int32 rows = r->TargetRect.bottom - r->TargetRect.top;
    const int32 columns = r->TargetRect.right - r->TargetRect.left;
    const bool altDown = GetAsyncKeyState(VK_MENU) < 0;
    const int32 patternRows = rows > kMinPatternSize ? rows : kMinPatternSize;
    const int32 patternColumns = columns > kMinPatternSize ? columns : kMinPatternSize;
    const int32 stride = (patternColumns + 3) & ~3;

    if (!WarnHostBufferProcsAvailable(r->BufferProcs)) {
        g->result = resultAlreadyReported;
        return;
    }
    g->mappedPlanes = MappedPlaneCount(r->ImageMode, r->PlaneCount);
    g->patternStride = (uint16)stride;

    g->randomBytes = CloudRandomBytes(patternColumns);
    uint8* random = TakeBuffer(g, g->randomBytes, &g->randomBuffer);
    if (!random)
        return;
    for (int32 i = 0; i < g->randomBytes; ++i)
        random[i] = (uint8)Random();

    uint8* ramps = TakeBuffer(g, kRampBytes, &g->rampBuffer);
    if (!ramps)
        return;
    for (int32 p = 0; p < 4; ++p) {
        const int32 background = r->BackgroundColour[p], foreground = r->ForegroundColour[p];
        for (int32 j = 0; j < 256; ++j)
            ramps[p * 256 + j] = (uint8)((background * (255 - j) + j * foreground + 127) / 255);
    }
    HostUnlockBuffer(r->BufferProcs, g->rampBuffer);

    uint8* pattern = TakeBuffer(g, patternRows * stride, &g->patternBuffer);
    if (!pattern)
        return;
    const bool finished = GenerateClouds(pattern, patternRows, patternColumns, stride, random, altDown, &Random,
                                         r->CancelCheckProc);
    HostUnlockBuffer(r->BufferProcs, g->patternBuffer);
    HostUnlockBuffer(r->BufferProcs, g->randomBuffer);
    HostFreeBuffer(r->BufferProcs, g->randomBuffer);
    g->randomBuffer = nullptr;
    if (!finished) {
        g->result = resultAlreadyReported;
        ReleaseBuffers(g);
        return;
    }

    SetProgress(g, 0, TargetPixels(r) * (r->PlaneCount > 0 ? r->PlaneCount : 0));
    EndTiles(r);
    if (rows > 0 && columns > 0 && r->PlaneCount > 0)
        SetTile(r, r->TargetRect.top, r->TargetRect.left, 0);
}

// One tile of one plane (at most kTileSize columns): value = map[pattern
// byte], written as it is or as the difference with what is there.
void WriteTile(uint8* out, int32 outStride, const uint8* source, int32 sourceStride, int32 rows, int32 columns,
               const uint8* map, bool difference)
{
    uint8 values[kTileSize];
    for (int32 y = 0; y < rows; ++y, out += outStride, source += sourceStride) {
        if (!difference) {
            for (int32 x = 0; x < columns; ++x)
                out[x] = map[source[x]];
            continue;
        }
        for (int32 x = 0; x < columns; ++x)
            values[x] = map[source[x]];
        int32 x = 0;
        for (; x + 16 <= columns; x += 16) {
            // |a - b| of bytes: one of the two saturated differences is 0.
            const __m128i a = _mm_loadu_si128((const __m128i*)(out + x));
            const __m128i b = _mm_loadu_si128((const __m128i*)(values + x));
            _mm_storeu_si128((__m128i*)(out + x), _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
        }
        for (; x < columns; ++x)
            out[x] = (uint8)(out[x] > values[x] ? out[x] - values[x] : values[x] - out[x]);
    }
}

void DoContinue(CloudGlobals* g, bool difference)
{
    FilterRecord* r = g->record;
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return;
    }
    const Rect& t = r->TargetRect;
    const Rect tile = r->OutAreaRect;
    const int16 plane = r->OutFirstPlane;
    if (IsEmptyRect(tile) || !g->patternBuffer || !g->rampBuffer) {
        EndTiles(r);
        return;
    }
    const int32 tileRows = tile.bottom - tile.top, tileColumns = tile.right - tile.left;
    if (r->OutPixels) {
        BufferProcs* procs = r->BufferProcs;
        const uint8* ramps = (const uint8*)HostLockBuffer(procs, g->rampBuffer, false);
        const uint8* pattern = (const uint8*)HostLockBuffer(procs, g->patternBuffer, false);
        const uint8* map = plane < g->mappedPlanes ? ramps + plane * 256 : kIdentity.v;
        const uint8* source =
            pattern + (size_t)g->patternStride * (tile.top - t.top) + (tile.left - t.left);
        WriteTile((uint8*)r->OutPixels, r->OutRowStride, source, g->patternStride, tileRows, tileColumns, map,
                  difference);
        HostUnlockBuffer(procs, g->patternBuffer);
        HostUnlockBuffer(procs, g->rampBuffer);
    }

    // Done: the planes before this one, the bands above the tile, and the
    // tile's band up to its right edge.
    const int64_t columns = t.right - t.left;
    const int64_t done = plane * TargetPixels(r) + (tile.top - t.top) * columns +
                         (int64_t)(tile.right - t.left) * tileRows;
    SetProgress(g, done, TargetPixels(r) * r->PlaneCount);
    if (r->ProgressReportProc)
        r->ProgressReportProc(g->done, g->total);

    if (tile.right < t.right)
        SetTile(r, tile.top, tile.right, plane);
    else if (tile.bottom < t.bottom)
        SetTile(r, tile.bottom, t.left, plane);
    else if (plane + 1 < r->PlaneCount)
        SetTile(r, t.top, t.left, (int16)(plane + 1));
    else
        EndTiles(r);
}

void RunClouds(bool difference, int16 selector, FilterRecord* record, int32* data, int16* result)
{
    Handle handle = (Handle)*data;
    if (!handle) {
        handle = NewHandle(sizeof(CloudGlobals));
        if (!handle) {
            *result = memFullErr;
            return;
        }
        memset(*handle, 0, sizeof(CloudGlobals));
        *data = (int32)handle;
    }
    CloudGlobals* g = (CloudGlobals*)*handle;
    g->record = record;
    g->result = noErr;
    switch (selector) {
    case filterSelectorAbout:
        if (!difference)
            ShowCloudsAbout((const AboutBoxRecord*)record);
        break;
    case filterSelectorParameters:
        break;
    case filterSelectorPrepare:
        record->MemoryReserve = 0;
        break;
    case filterSelectorStart:
        DoStart(g);
        break;
    case filterSelectorContinue:
        DoContinue(g, difference);
        break;
    case filterSelectorFinish:
        ReleaseBuffers(g);
        break;
    default:
        g->result = filterBadParameters;
        break;
    }
    *result = g->result;
}

}  // namespace

extern "C" __declspec(dllexport) void PIAPI PLAIN_CLOUDS_ENTRY(int16 selector, FilterRecord* record, int32* data,
                                                               int16* result)
{
    RunClouds(false, selector, record, data, result);
}

extern "C" __declspec(dllexport) void PIAPI DIFFERENCE_CLOUDS_ENTRY(int16 selector, FilterRecord* record,
                                                                    int32* data, int16* result)
{
    RunClouds(true, selector, record, data, result);
}
