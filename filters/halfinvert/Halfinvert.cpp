// Solarize: keeps every byte below 128 and inverts every byte from 128 up,
// in place on the host's output buffer, 256 x 256 tiles, rows split into
// bands over the worker threads.

#include <emmintrin.h>
#include <stddef.h>

#include "hostapi/SupportLibrary.h"
#include "kits/skeleton/FilterEntry.h"
#include "kits/skeleton/TileRequests.h"
#include "filters/halfinvert/HalfinvertUI.h"

namespace {

constexpr int32 kMaxTile = 256;
// A band of fewer bytes is not worth a worker: the pass over it takes about
// as long as handing it over.
constexpr int32 kMinBandBytes = 32768;

// The offsets noted here hold only with 4-byte pointers; the 2-byte result is padded so that
// record starts at 8, and the table ends at 12 + 256 = 268.
struct Globals {
    PIThreadSet threadSet;      // 0
    int16 result;               // 4
    FilterRecord* record;       // 8
    uint8 table[256];           // 12
    int32 tileWidth;            // 268
    int32 tileHeight;           // 272
};
static_assert(sizeof(Globals) == 276, "globals record is 276 bytes");

// One block per band, filled anew by DoContinue for every tile. The thread set allots its size in
// DoStart, and SolarizeBand only reads it.
struct BandBlock {
    Globals* globals;           // 0
    int32 firstRow;             // 4: rows counted from the target's top
    int32 endRow;               // 8: exclusive
    int32 tileTop;              // 12
};
static_assert(sizeof(BandBlock) == 16, "thread block is 16 bytes");

// Solarized bytes are min(v, 255 - v): 16 at a time.
void SolarizeBytes(uint8* p, int32 count, const uint8* table)
{
    int32 i = 0;
    const __m128i ones = _mm_set1_epi8((char)0xFF);
    for (; i + 16 <= count; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)(p + i));
        // XOR with all ones gives 255 - v, and the unsigned minimum picks the solarized value: 200
        // becomes min(200, 55) = 55, while 100 stays min(100, 155) = 100.
        _mm_storeu_si128((__m128i*)(p + i), _mm_min_epu8(v, _mm_xor_si128(v, ones)));
    }
    // The last 0 to 15 bytes go through the table, which holds the same values: of 100 bytes, 96
    // take the loop above and 4 this one.
    for (; i < count; ++i)
        p[i] = table[p[i]];
}

void PIAPI SolarizeBand(void* params, int32)
{
    const BandBlock* band = (const BandBlock*)params;
    const Globals* g = band->globals;
    const FilterRecord* r = g->record;
    const int32 width = r->OutAreaRect.right - r->OutAreaRect.left;
    const int32 pixelBytes = r->OutLastPlane - r->OutFirstPlane + 1;
    const int32 colour = OutputColourPlanes(r);
    for (int32 row = band->firstRow; row < band->endRow; ++row) {
        // Rows count from the target's top but the buffer starts at the tile's, so in a tile with
        // tileTop 256, row 260 is buffer row 4.
        uint8* p = (uint8*)r->OutPixels + (size_t)(row - band->tileTop) * r->OutRowStride;
        // With colour planes only, a row is one unbroken run of bytes. Otherwise each pixel's
        // remaining bytes must be stepped over unchanged.
        if (colour == pixelBytes) {
            SolarizeBytes(p, width * pixelBytes, g->table);
            continue;
        }
        for (int32 x = 0; x < width; ++x, p += pixelBytes)
            for (int32 c = 0; c < colour; ++c)
                p[c] = g->table[p[c]];
    }
}

void DoStart(Globals* g)
{
    FilterRecord* r = g->record;
    const Rect& t = r->TargetRect;
    g->tileWidth = t.right - t.left < kMaxTile ? t.right - t.left : kMaxTile;
    g->tileHeight = t.bottom - t.top < kMaxTile ? t.bottom - t.top : kMaxTile;
    SetFirstTile(r, g->tileWidth, g->tileHeight);
    // Must precede the mask set-up: without SeparateAreaFlag the mask request copies this empty
    // rectangle.
    r->InAreaRect = Rect{0, 0, 0, 0};
    if (r->MaskPresent) {
        if (r->SeparateAreaFlag) {
            r->MaskAreaRect = r->OutAreaRect;
            r->MaskSampleRate = r->InSampleRate;
        } else {
            r->MaskAreaRect = r->InAreaRect;
        }
    }
    SetPlaneRequests(r);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    for (int32 v = 0; v < 256; ++v)
        g->table[v] = (uint8)(v < 128 ? v : 255 - v);
    g->threadSet = PIThreadsInit(sizeof(BandBlock));
}

void DoContinue(Globals* g)
{
    FilterRecord* r = g->record;
    // Polled before the tile is touched, so a cancelled tile keeps its pixels and earlier tiles
    // stay solarized.
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return;
    }
    if (r->OutPixels) {
        const int32 tileTop = r->OutAreaRect.top - r->TargetRect.top;
        const int32 rows = r->OutAreaRect.bottom - r->OutAreaRect.top;
        const int32 rowBytes = (r->OutAreaRect.right - r->OutAreaRect.left) * (r->OutLastPlane - r->OutFirstPlane + 1);
        int32 n = PIThreadsGetNumThreads(g->threadSet);
        // A full 256 x 256 tile of 3 planes has 196608 bytes, so it gets at most 6 bands; a tile
        // below 32768 bytes gives 0, which is raised to 1 below.
        const int32 worthwhile = rows * rowBytes / kMinBandBytes;
        if (n > worthwhile)
            n = worthwhile > 1 ? worthwhile : 1;
        if (n > rows)
            n = rows > 1 ? rows : 1;
        for (int32 k = 0; k < n; ++k) {
            BandBlock* band = (BandBlock*)PIThreadsGetParamsPtr(g->threadSet, k);
            band->globals = g;
            band->tileTop = tileTop;
            band->firstRow = tileTop + BandFirstRow(rows, n, k);
            band->endRow = tileTop + BandEndRow(rows, n, k);
        }
        PIThreadsDoShared(n, g->threadSet, &SolarizeBand);
    }
    // Comes after the bands have run, since they read OutAreaRect from the record.
    AdvanceTile(r, g->tileWidth);
}

void DoParameters(Globals*) {}   // no parameters, no settings handle

void DoPrepare(Globals* g) { g->threadSet = 0; }

void DoFinish(Globals* g)
{
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
}

// The entries go by position. The last slot is for a globals initialiser, which this filter does
// not need.
const FilterSelectors<Globals> kSelectors = {
    ShowHalfinvertAbout,
    DoParameters,
    DoPrepare,
    DoStart,
    DoContinue,
    DoFinish,
    nullptr,
};

}  // namespace

FILTER_ENTRY_POINT(kSelectors)
