// Colour reduction for the GIF export: the exact colour list, the histogram
// and median cut, the 15-bit inverse colour map, error diffusion, palette
// assembly and the transparency of indexed images. Pure: the module reads
// the image from the host and hands rows or whole buffers in here.
// Palettes are planar, 768 bytes: 256 red, then 256 green, then 256 blue.
#pragma once

#include <stdint.h>

namespace indexedexport {

enum : int32_t {
    kPaletteEntries = 256,
    kPaletteBytes = 768,
    kHistogramCells = 32768,        // 32 x 32 x 32, red slowest
    kInverseMapBytes = 32768,
};

// ---- exact colours --------------------------------------------------------------

// Colours R << 16 | G << 8 | B in descending order, -1 in the free slots;
// count -1: more than 256 colours.
struct ExactColourList {
    int32_t count;
    int32_t colours[256];
};

// The start state: white and black.
void ExactListReset(ExactColourList& list);
// Adds the colours of rows of interleaved pixels (bytesPerPixel 3 or 4;
// planes 0-2 count). 0, or 1 when the image has more than 256 colours
// (count becomes -1 and the scan stops).
int16_t CollectExactColours(ExactColourList& list, const uint8_t* pixels, int32_t rowStride,
                            int32_t rows, int32_t columns, int32_t bytesPerPixel);
// The slot of value in the list, or where it would go (count when past the end).
int32_t ExactSlot(const ExactColourList& list, int32_t value);
// Entry i = colour i of the list; entries past the count are zero.
void ExactListPalette(const ExactColourList& list, uint8_t palette[kPaletteBytes]);

// ---- histogram and median cut ------------------------------------------------

// p blended over the matte m by alpha a (0-255).
inline int32_t BlendOverMatte(int32_t p, int32_t m, int32_t a) {
    int32_t d = p - m;
    int32_t magnitude = d < 0 ? -d : d;
    int32_t step = static_cast<int32_t>((static_cast<uint32_t>(magnitude) * static_cast<uint32_t>(a) * 65793u
                                         + 8388608u) >> 24);
    return d < 0 ? m - step : m + step;
}

void HistogramClear(int32_t* histogram);
// Adds rows of interleaved pixels. With bytesPerPixel 4 the fourth byte is
// alpha: 0 skips the pixel, 1-254 blends it over the matte (3 bytes).
void HistogramAddRows(int32_t* histogram, const uint8_t* pixels, int32_t rowStride, int32_t rows,
                      int32_t columns, int32_t bytesPerPixel, const uint8_t matte[3]);
// Builds an n-colour palette from the histogram (which it changes): entry 0
// white, the boxes' medians sorted by hue, saturation and value, then black.
// Answers the number of boxes (entries 1 to boxes).
int32_t MedianCutPalette(uint8_t palette[kPaletteBytes], int32_t n, int32_t* histogram);

struct Hsv16 {
    uint16_t hue, saturation, value;
};
Hsv16 RgbToHsv16(uint8_t red, uint8_t green, uint8_t blue);
// Sorts entries first..last (inclusive) by hue, saturation, value, old index.
void SortPaletteByHsv(uint8_t palette[kPaletteBytes], int32_t first, int32_t last);

// ---- mapping ------------------------------------------------------------------

// map: index at (R >> 3) x 1024 + (G >> 3) x 32 + (B >> 3); distance: work
// plane. Entries 0 to count - 1 are seeds, except excludedIndex: pass the
// transparent index, so that no opaque pixel takes it.
void BuildInverseColourMap(const uint8_t palette[kPaletteBytes], uint8_t map[kInverseMapBytes],
                           uint8_t distance[kInverseMapBytes], int32_t colourCount, int32_t excludedIndex = -1);

// The first of the count entries equal to the colour, else the nearest by
// squared distance (lowest index on ties). Only the count entries are
// searched, so zero padding never wins.
int32_t NearestPaletteIndex(const uint8_t palette[kPaletteBytes], int32_t colourCount, uint8_t red,
                            uint8_t green, uint8_t blue);

// Bytes of the two error rows for an image of this width.
inline int32_t DitherErrorBytes(int32_t columns) { return columns * 12 + 24; }

struct DitherBand {
    const uint8_t* pixels;      // the band's interleaved pixels
    int32_t pixelStride;
    int32_t bytesPerPixel;      // 3, or 4 with alpha
    uint8_t* indexes;           // the band's first index row
    int32_t indexStride;
    int32_t rows;
    int32_t columns;
    int32_t top;                // band top from the image top: picks row roles and direction
    const uint8_t* palette;
    const uint8_t* map;
    int16_t* errorRows;         // DitherErrorBytes; zeroed before the first band
    uint8_t matte[3];           // blend colour for alpha 1-254
    uint8_t transparentIndex;   // the index of alpha 0
    // The exact list when it is the palette (entry i = colour i), else null.
    const ExactColourList* exact;
};

// Serpentine error diffusion through the inverse map (quarter behind on the
// next row, the rest halved below and ahead); divisions floor.
void DitherRows(const DitherBand& band);

// ---- palette assembly of an RGB export ------------------------------------

enum PaletteKind : int32_t { kPaletteFromFile = 0, kPaletteExact = 1, kPaletteAdaptive = 2, kPaletteSystem = 3 };

struct PaletteRequest {
    bool exact;                         // the exact list is the palette
    bool fixed;                         // a system or file palette
    bool bestMatch;                     // fixed: pick the entries nearest to an adaptive palette
    int32_t colourCount;                // n, asked for
    const ExactColourList* exactList;   // for exact
    const uint8_t* fixedPalette;        // 768 bytes, for fixed
    int32_t fixedCount;                 // the fixed palette's own count
    bool transparencyPresent;           // pixels have a fourth byte, alpha
    uint8_t transparencyColour[3];      // also the matte of alpha 1-254
    bool refineMeans;                   // adaptive entries move to their pixels' mean
    uint8_t* map;                       // kInverseMapBytes of work space, for refineMeans
    uint8_t* distance;                  // kInverseMapBytes of work space, for refineMeans
};

// The image, band by band from the top, is handed to visit: interleaved
// pixels, 3 bytes (4 with transparency), rows rowStride apart.
typedef void (*BandVisit)(void* visitContext, const uint8_t* pixels, int32_t rowStride, int32_t rows,
                          int32_t columns);
// Reads the whole image once, calling visit for each band; answers 0 or the
// host's error.
typedef int16_t (*ImageBandReader)(void* readerContext, BandVisit visit, void* visitContext);

// Sets palette, count and transparent index (-1: none). Adaptive colours
// read the image through reader: once for the histogram (kHistogramCells
// int32 of the caller's), and with refineMeans once more, to move each
// adaptive entry (not white, not black) to the mean of the pixels it takes
// in the inverse map, which corrects the bin quantisation of median cut.
// Answers 0 or reader's error.
int16_t AssemblePalette(const PaletteRequest& request, int32_t* histogram, ImageBandReader reader,
                        void* readerContext, uint8_t palette[kPaletteBytes], int32_t& colourCount,
                        int16_t& transparentIndex);

// The same with a histogram filled in one call (cleared first by fill):
// entries stay at median cut's bin values, whatever refineMeans says.
typedef int16_t (*HistogramFill)(void* context, int32_t* histogram);
int16_t AssemblePalette(const PaletteRequest& request, int32_t* histogram, HistogramFill fill, void* fillContext,
                        uint8_t palette[kPaletteBytes], int32_t& colourCount, int16_t& transparentIndex);

// Moves entries 1 to last to the mean of the pixels they take in map (alpha
// 0 skipped, 1-254 blended over matte), then sorts them again by hue.
struct MeanRefinement {
    const uint8_t* map;
    int32_t bytesPerPixel;
    uint8_t matte[3];
    int32_t last;
    uint64_t sums[256][3];
    uint32_t counts[256];
};
void RefinementStart(MeanRefinement& refinement, const uint8_t* map, int32_t bytesPerPixel, const uint8_t matte[3],
                     int32_t last);
void RefinementAddRows(void* refinement, const uint8_t* pixels, int32_t rowStride, int32_t rows, int32_t columns);
void RefinementFinish(const MeanRefinement& refinement, uint8_t palette[kPaletteBytes]);

// ---- transparency of an indexed export ------------------------------------

struct IndexedImage {
    uint8_t* indexes;
    int32_t stride;
    int32_t rows;
    int32_t columns;
};

// The largest of (highest index used, highest non-black entry) plus one.
int32_t IndexedColourCount(const IndexedImage& image, const uint8_t palette[kPaletteBytes]);

// Asks the host for channel's plane of the whole image: pixels and stride.
// Answers 0 or the host's error.
typedef int16_t (*ChannelFetch)(void* context, int32_t channel, const uint8_t** pixels,
                                int32_t* stride);

// The mask result: result holds rows x columns indexes (stride columns),
// opaque pixels keep theirs and the others are transparentIndex. The
// caller owns result; channel -1 means none built yet.
struct MaskTransparency {
    uint8_t* result;
    int32_t channel;
    bool inverted;
    int16_t transparentIndex;
};

// Builds the mask result from channel (opaque where the mask is >= 128,
// below 128 when inverted). The same channel again only flips the set,
// without asking the host. Answers 0 or fetch's error.
int16_t ChannelToTransparency(MaskTransparency& state, const IndexedImage& image,
                              const uint8_t palette[kPaletteBytes], int32_t channel, bool inverted,
                              ChannelFetch fetch, void* fetchContext);

// With mask (non-null) its result replaces the image's indexes (written
// into image) and entry T takes the colour; else with picked (256 flags)
// the first picked index takes it and every picked pixel becomes it. With
// transparency the palette is compacted to the entries used. Answers the
// transparent index or -1; colourCount is updated.
int16_t MergePickedColours(const IndexedImage& image, uint8_t palette[kPaletteBytes], int32_t& colourCount,
                           const uint8_t colour[3], const MaskTransparency* mask, const uint8_t* picked);

}  // namespace indexedexport
