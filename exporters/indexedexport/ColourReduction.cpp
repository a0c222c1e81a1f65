/*
 * Reduces rows of 3-byte or 4-byte pixels to 8-bit indexes into a palette of at most 256 colours,
 * and makes one palette entry transparent in images that already hold indexes. AssemblePalette
 * takes its colours from an exact list, a fixed palette, or a histogram filled band by band and
 * cut into boxes, with an optional second visit that refines the result to means.
 * BuildInverseColourMap then turns the finished palette into a lookup table over 32 x 32 x 32
 * cells, and DitherRows reads that table while carrying error from row to row and band to band.
 * The map has to be rebuilt whenever palette entries move. ChannelToTransparency and
 * MergePickedColours work on indexes alone, the first preparing a result that the second can write
 * into the image.
 */
#include "exporters/indexedexport/ColourReduction.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

namespace indexedexport {

namespace {

constexpr int32_t kWhite = 0xFFFFFF;

// Keeps the top 5 bits of each channel, so 32768 cells cover all colours and each cell spans 8
// levels per channel. For example (255, 128, 8) gives 31 * 1024 + 16 * 32 + 1 = 32257. The
// histogram and the inverse map share this numbering.
inline int32_t Cell(int32_t red, int32_t green, int32_t blue) {
    return (red >> 3) * 1024 + (green >> 3) * 32 + (blue >> 3);
}

inline int32_t Clamp255(int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Floor division by 2^shift of a signed value (arithmetic shift).
inline int32_t FloorShift(int32_t value, int shift) { return value >> shift; }

// A block of histogram cells, axes in the order red, green, blue. Bounds are bins 0 to 31 and
// inclusive, so extent is high - low and an extent of 0 means one bin, which cannot be split on
// that axis.
struct MedianCutBox {
    int16_t low[3], high[3], median[3], extent[3];
};

// Moves the box's bounds in past empty marginal bins and finds its medians.
// Answers false when the box holds nothing.
bool ShrinkBox(MedianCutBox& box, const int32_t* histogram) {
    // Each axis gets the pixel counts of the box projected onto it, so one pass over the cells
    // serves the bounds and medians of all three axes.
    int32_t marginal[3][32] = {};
    for (int32_t r = box.low[0]; r <= box.high[0]; ++r) {
        for (int32_t g = box.low[1]; g <= box.high[1]; ++g) {
            const int32_t* line = histogram + r * 1024 + g * 32;
            for (int32_t b = box.low[2]; b <= box.high[2]; ++b) {
                int32_t n = line[b];
                marginal[0][r] += n;
                marginal[1][g] += n;
                marginal[2][b] += n;
            }
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        int32_t low = box.low[axis], high = box.high[axis];
        while (low <= high && marginal[axis][low] == 0) ++low;
        // The three projections have the same total, so an empty box already shows on the first
        // axis. The zero extents keep MedianCutPalette from choosing it for a split.
        if (low > high) {
            for (int a = 0; a < 3; ++a) box.extent[a] = 0;
            return false;
        }
        while (marginal[axis][high] == 0) --high;
        int32_t sum = 0;
        for (int32_t i = low; i <= high; ++i) sum += marginal[axis][i];
        // The median is the first bin where the running count reaches half the total, rounded up.
        // Counts 3, 1, 4 total 8, half is 4, and the running sums 3, 4 stop at the second bin.
        int32_t half = (sum + 1) >> 1, running = 0, median = low;
        for (int32_t i = low; i <= high; ++i) {
            running += marginal[axis][i];
            if (running >= half) {
                median = i;
                break;
            }
        }
        box.low[axis] = static_cast<int16_t>(low);
        box.high[axis] = static_cast<int16_t>(high);
        box.median[axis] = static_cast<int16_t>(median);
        box.extent[axis] = static_cast<int16_t>(high - low);
    }
    return true;
}

// The palette is three planes of 256 bytes, all reds, then greens, then blues, so the parts of
// entry i lie 256 bytes apart.
inline void SetEntry(uint8_t* palette, int32_t i, int32_t red, int32_t green, int32_t blue) {
    palette[i] = static_cast<uint8_t>(red);
    palette[256 + i] = static_cast<uint8_t>(green);
    palette[512 + i] = static_cast<uint8_t>(blue);
}

// One line of the inverse map swept forward then backward: a cell takes the
// running (index, distance) when its own distance is larger.
inline void SweepLine(uint8_t* map, uint8_t* distance, int32_t first, int32_t step) {
    // With seeds at cells 0 and 5 the forward pass gives cells 1 to 4 the distances 1 to 4 from
    // the first seed. The backward pass then offers cell 4 distance 1 and cell 3 distance 2, which
    // win, while cell 2 keeps its 2 against 3. On a tie the cell keeps the index it has.
    uint8_t runIndex = map[first];
    int32_t runDistance = distance[first];
    for (int32_t i = 1; i < 32; ++i) {
        int32_t cell = first + i * step;
        if (runDistance < 255) ++runDistance;
        if (distance[cell] > runDistance) {
            distance[cell] = static_cast<uint8_t>(runDistance);
            map[cell] = runIndex;
        } else {
            runDistance = distance[cell];
            runIndex = map[cell];
        }
    }
    // The forward pass ends with the running pair equal to cell 31, so the way back can start at
    // cell 30 without reloading it.
    for (int32_t i = 30; i >= 0; --i) {
        int32_t cell = first + i * step;
        if (runDistance < 255) ++runDistance;
        if (distance[cell] > runDistance) {
            distance[cell] = static_cast<uint8_t>(runDistance);
            map[cell] = runIndex;
        } else {
            runDistance = distance[cell];
            runIndex = map[cell];
        }
    }
}

// With an exact list (kExact), a pixel whose colour is in it takes that
// entry and passes no error on: two colours that share a cell of the
// inverse map stay two. Others (blends over the matte) are diffused.
template <int kBytesPerPixel, bool kExact>
void DitherBandRows(const DitherBand& band) {
    const ExactColourList* exact = band.exact;
    const uint8_t* palette = band.palette;
    const uint8_t* map = band.map;
    const int32_t columns = band.columns;
    // Each error row has a spare pixel at both ends, and pixel x sits at slot (x + 1) * 3. The
    // writes one pixel ahead and one pixel behind therefore stay inside the row at the first and
    // last columns.
    const int32_t slots = (columns + 2) * 3;
    for (int32_t r = 0; r < band.rows; ++r) {
        const int32_t imageRow = band.top + r;
        // The two error rows swap roles by the parity of the image row, not the band row, so a
        // band may end anywhere and the next one finds its errors, provided it gets the same
        // buffer and the right top. Only the next row is cleared here; what the first image row
        // reads is whatever the caller put there.
        int16_t* current = band.errorRows + (imageRow & 1) * slots;
        int16_t* next = band.errorRows + ((imageRow & 1) ^ 1) * slots;
        memset(next, 0, sizeof(int16_t) * slots);
        // Direction changes every two rows: image rows 0 and 1 run left to right, 2 and 3 right to
        // left, and so on. The error offsets follow through slotStep.
        const bool backward = (imageRow & 2) != 0;
        const int32_t step = backward ? -1 : 1;
        const int32_t slotStep = step * 3;
        const uint8_t* pixelRow = band.pixels + static_cast<ptrdiff_t>(r) * band.pixelStride;
        uint8_t* indexRow = band.indexes + static_cast<ptrdiff_t>(r) * band.indexStride;
        int32_t x = backward ? columns - 1 : 0;
        for (int32_t n = 0; n < columns; ++n, x += step) {
            const uint8_t* pixel = pixelRow + x * kBytesPerPixel;
            int32_t channel[3] = {pixel[0], pixel[1], pixel[2]};
            if (kBytesPerPixel == 4) {
                int32_t alpha = pixel[3];
                if (alpha == 0) {
                    // A fully transparent pixel takes no part in the diffusion: error carried to
                    // it is dropped and none is passed on.
                    indexRow[x] = band.transparentIndex;
                    continue;
                }
                if (alpha != 255) {
                    for (int c = 0; c < 3; ++c) channel[c] = BlendOverMatte(channel[c], band.matte[c], alpha);
                }
            }
            int16_t* here = current + (x + 1) * 3;
            if (kExact) {
                const int32_t colour = channel[0] << 16 | channel[1] << 8 | channel[2];
                const int32_t slot = ExactSlot(*exact, colour);
                if (slot < exact->count && exact->colours[slot] == colour) {
                    // The slot can serve as the index because ExactListPalette writes slot i to
                    // entry i. Error that had reached this pixel is dropped, so a listed colour
                    // comes out unchanged.
                    indexRow[x] = static_cast<uint8_t>(slot);
                    continue;
                }
            }
            int32_t value[3];
            for (int c = 0; c < 3; ++c) {
                int32_t carried = here[c];
                // Three quarters of the carried error is applied, which damps the diffusion. A
                // carried 10 adds 10 - 2 = 8, and a carried -10 adds -10 + 3 = -7, since the shift
                // rounds down.
                value[c] = Clamp255(channel[c] + carried - FloorShift(carried, 2));
            }
            // The clamp above keeps the cell number within the map. The map must have been built
            // from this same palette, or the error below is measured against the wrong colour.
            uint8_t index = map[Cell(value[0], value[1], value[2])];
            indexRow[x] = index;
            int16_t* below = next + (x + 1) * 3;
            for (int c = 0; c < 3; ++c) {
                int32_t error = value[c] - palette[c * 256 + index];
                // A quarter of the error goes to the pixel below and behind, and half of what is
                // left goes both straight below and to the next pixel ahead. An error of 10 splits
                // into 2, 4 and 4. Rounding down can shift the total by one: 9 splits into 2, 3
                // and 3.
                int32_t behind = FloorShift(error, 2);
                int32_t rest = FloorShift(error - behind, 1);
                below[c - slotStep] = static_cast<int16_t>(below[c - slotStep] + behind);
                below[c] = static_cast<int16_t>(below[c] + rest);
                here[c + slotStep] = static_cast<int16_t>(here[c + slotStep] + rest);
            }
        }
    }
}

}  // namespace

// ---- exact colours --------------------------------------------------------------

int32_t ExactSlot(const ExactColourList& list, int32_t value) {
    // Descending: the first slot whose colour is not above value.
    int32_t low = 0, high = list.count;
    // For the list 0xFFFFFF, 0 and the value 0x808080 the search ends at slot 1, which is where
    // the value would be inserted. When all colours are above the value it answers count, so
    // callers compare the slot with count before they read it.
    while (low < high) {
        int32_t middle = (low + high) >> 1;
        if (list.colours[middle] > value) low = middle + 1;
        else high = middle;
    }
    return low;
}

// White and black are the largest and smallest possible values, so in a descending list white
// stays in slot 0 and black stays last however many colours are added. That leaves room for 254
// others.
void ExactListReset(ExactColourList& list) {
    list.count = 2;
    list.colours[0] = kWhite;
    list.colours[1] = 0;
    for (int32_t i = 2; i < 256; ++i) list.colours[i] = -1;
}

// Adds to the list from earlier calls, so an image may come in bands after one ExactListReset.
// Alpha is not looked at; bytesPerPixel only sets the step between pixels.
int16_t CollectExactColours(ExactColourList& list, const uint8_t* pixels, int32_t rowStride, int32_t rows,
                            int32_t columns, int32_t bytesPerPixel) {
    // A count of -1 marks a list that overflowed. It stays that way until the next reset, so later
    // bands return 1 without reading a pixel.
    if (list.count < 0) return 1;
    int32_t last = -1;   // the previous pixel's colour: runs cost no search
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* pixel = pixels + static_cast<ptrdiff_t>(r) * rowStride;
        for (int32_t x = 0; x < columns; ++x, pixel += bytesPerPixel) {
            int32_t value = pixel[0] << 16 | pixel[1] << 8 | pixel[2];
            if (value == last) continue;
            last = value;
            const int32_t low = ExactSlot(list, value);
            if (low < list.count && list.colours[low] == value) continue;
            // This is the 257th distinct colour. DitherRows treats the resulting negative count as
            // having no exact list.
            if (list.count == 256) {
                list.count = -1;
                return 1;
            }
            // Moves the smaller colours up one slot to keep the order. Slots found earlier may
            // change with it, so they count as indexes only once collecting is finished.
            memmove(list.colours + low + 1, list.colours + low, sizeof(int32_t) * (list.count - low));
            list.colours[low] = value;
            ++list.count;
        }
    }
    return 0;
}

void ExactListPalette(const ExactColourList& list, uint8_t palette[kPaletteBytes]) {
    memset(palette, 0, kPaletteBytes);
    for (int32_t i = 0; i < list.count; ++i) {
        int32_t v = list.colours[i];
        SetEntry(palette, i, v >> 16, (v >> 8) & 255, v & 255);
    }
}

// ---- histogram and median cut ------------------------------------------------

void HistogramClear(int32_t* histogram) { memset(histogram, 0, sizeof(int32_t) * kHistogramCells); }

// Adds to the counts without clearing them, so bands accumulate after one HistogramClear. Partly
// transparent pixels count as their blend over the matte, the same colour DitherBandRows looks up,
// and fully transparent ones do not count.
void HistogramAddRows(int32_t* histogram, const uint8_t* pixels, int32_t rowStride, int32_t rows,
                      int32_t columns, int32_t bytesPerPixel, const uint8_t matte[3]) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* pixel = pixels + static_cast<ptrdiff_t>(r) * rowStride;
        if (bytesPerPixel == 3) {
            for (int32_t x = 0; x < columns; ++x, pixel += 3) ++histogram[Cell(pixel[0], pixel[1], pixel[2])];
            continue;
        }
        for (int32_t x = 0; x < columns; ++x, pixel += bytesPerPixel) {
            int32_t alpha = pixel[3];
            if (alpha == 0) continue;
            if (alpha == 255) {
                ++histogram[Cell(pixel[0], pixel[1], pixel[2])];
            } else {
                ++histogram[Cell(BlendOverMatte(pixel[0], matte[0], alpha), BlendOverMatte(pixel[1], matte[1], alpha),
                                 BlendOverMatte(pixel[2], matte[2], alpha))];
            }
        }
    }
}

// Entry 0 is white, entries 1 to the returned number are box colours, and the rest stay black from
// the zero fill. With n = 256 there can be 254 boxes, which leaves entry 255 black. Answers 0 when
// there are no box colours: n is below 3, or the histogram holds nothing but the white and black
// cells.
int32_t MedianCutPalette(uint8_t palette[kPaletteBytes], int32_t n, int32_t* histogram) {
    memset(palette, 0, kPaletteBytes);
    SetEntry(palette, 0, 255, 255, 255);
    if (n < 3) return 0;
    if (n > 256) n = 256;
    // White and black have entries of their own, so their cells are emptied and no box is spent on
    // them. This alters the caller's histogram, which must be filled again before another cut.
    histogram[Cell(0, 0, 0)] = 0;
    histogram[Cell(255, 255, 255)] = 0;

    MedianCutBox boxes[254];
    MedianCutBox& first = boxes[0];
    for (int a = 0; a < 3; ++a) {
        first.low[a] = 0;
        first.high[a] = 31;
    }
    if (!ShrinkBox(first, histogram)) return 0;
    int32_t count = 1;
    const int32_t target = n - 2;
    while (count < target) {
        // The box with the longest side on any axis is split next, whatever its pixel count. Equal
        // sides go to the earlier box, and within a box to red before green before blue.
        int32_t best = -1, bestAxis = 0, bestExtent = 0;
        for (int32_t k = 0; k < count; ++k) {
            for (int a = 0; a < 3; ++a) {
                if (boxes[k].extent[a] > bestExtent) {
                    bestExtent = boxes[k].extent[a];
                    best = k;
                    bestAxis = a;
                }
            }
        }
        // All boxes are down to a single cell, so there are fewer distinct cells than entries
        // wanted.
        if (best < 0) break;
        MedianCutBox& old = boxes[best];
        MedianCutBox& added = boxes[count++];
        // The copy has to come before the bounds change, so that both halves start from the whole
        // box.
        added = old;
        int32_t m = old.median[bestAxis];
        // The median bin goes to the shorter side. For bounds 0 to 10, median 7 gives 0 to 6 and 7
        // to 10, while median 3 gives 0 to 3 and 4 to 10. Because the end bins of a shrunk box are
        // not empty, both halves hold pixels.
        if (m > ((old.low[bestAxis] + old.high[bestAxis]) >> 1)) {
            old.high[bestAxis] = static_cast<int16_t>(m - 1);
            added.low[bestAxis] = static_cast<int16_t>(m);
        } else {
            old.high[bestAxis] = static_cast<int16_t>(m);
            added.low[bestAxis] = static_cast<int16_t>(m + 1);
        }
        ShrinkBox(old, histogram);
        ShrinkBox(added, histogram);
    }
    for (int32_t k = 0; k < count; ++k) {
        int32_t channel[3];
        // Widens a 5-bit bin to 8 bits so that both ends are reached: 0 stays 0, 16 becomes 128 +
        // 4 = 132 and 31 becomes 248 + 7 = 255.
        for (int a = 0; a < 3; ++a) channel[a] = boxes[k].median[a] * 8 + (boxes[k].median[a] >> 2);
        SetEntry(palette, k + 1, channel[0], channel[1], channel[2]);
    }
    SortPaletteByHsv(palette, 1, count);
    return count;
}

// The factor 257 stretches 0 to 255 exactly onto 0 to 65535. Greys answer with hue 0, and black
// with saturation 0 as well.
Hsv16 RgbToHsv16(uint8_t red, uint8_t green, uint8_t blue) {
    const int32_t r = red * 257, g = green * 257, b = blue * 257;
    const int32_t max = std::max(r, std::max(g, b));
    const int32_t min = std::min(r, std::min(g, b));
    Hsv16 hsv = {0, 0, static_cast<uint16_t>(max)};
    if (max == 0) return hsv;
    hsv.saturation = static_cast<uint16_t>(static_cast<double>(max - min) / max * 65535.0);
    // Saturation is 0 here only when max equals min, so this return also keeps the divisions by
    // span from dividing by zero.
    if (hsv.saturation == 0) return hsv;
    const double span = max - min;
    const double rc = (max - r) / span, gc = (max - g) / span, bc = (max - b) / span;
    double h;
    // Hue counts in sixths of the circle: around 0 where red is largest, 2 for green, 4 for blue.
    // A red leaning to blue comes out negative and wraps: (255, 0, 128) gives about -0.5, then
    // 5.5.
    if (r == max) h = bc - gc;
    else if (g == max) h = 2.0 + rc - bc;
    else h = 4.0 + gc - rc;
    if (h < 0) h += 6.0;
    hsv.hue = static_cast<uint16_t>(h / 6.0 * 65535.0);
    return hsv;
}

// Both ends of the range are included, and entries outside it do not move. Entries change their
// indexes, so any map built from the palette before the sort no longer fits.
void SortPaletteByHsv(uint8_t palette[kPaletteBytes], int32_t first, int32_t last) {
    if (last <= first) return;
    uint32_t keys[256];
    int32_t n = 0;
    for (int32_t i = first; i <= last; ++i) {
        Hsv16 hsv = RgbToHsv16(palette[i], palette[256 + i], palette[512 + i]);
        // Hue, saturation and value fill the upper three bytes by their high bytes, and the entry
        // number fills the lowest. That makes every key distinct, keeps equal colours in their old
        // order and tells the loop below where each colour came from.
        keys[n++] = static_cast<uint32_t>(hsv.hue >> 8) << 24 | static_cast<uint32_t>(hsv.saturation >> 8) << 16 |
                    static_cast<uint32_t>(hsv.value >> 8) << 8 | static_cast<uint32_t>(i);
    }
    std::sort(keys, keys + n);
    uint8_t old[kPaletteBytes];
    memcpy(old, palette, kPaletteBytes);
    for (int32_t k = 0; k < n; ++k) {
        int32_t from = static_cast<int32_t>(keys[k] & 255);
        SetEntry(palette, first + k, old[from], old[256 + from], old[512 + from]);
    }
}

// ---- mapping ------------------------------------------------------------------

void BuildInverseColourMap(const uint8_t palette[kPaletteBytes], uint8_t map[kInverseMapBytes],
                           uint8_t distance[kInverseMapBytes], int32_t colourCount, int32_t excludedIndex) {
    // 255 stands for a cell not yet reached. It cannot be a real distance, as the farthest two
    // cells are 3 * 31 = 93 steps apart.
    memset(distance, 255, kInverseMapBytes);
    memset(map, 0, kInverseMapBytes);
    if (colourCount > 256) colourCount = 256;
    // Only the entries in use are seeds: the zero padding past the count is
    // no colour a pixel may take.
    for (int32_t i = colourCount - 1; i >= 0; --i) {
        // The excluded entry gets no seed, so no cell maps to it as long as another entry is
        // seeded. Counting down makes the lowest index win when several entries share a cell.
        if (i == excludedIndex) continue;
        int32_t cell = Cell(palette[i], palette[256 + i], palette[512 + i]);
        distance[cell] = 0;
        map[cell] = static_cast<uint8_t>(i);
    }
    // One sweep per axis, green, red, then blue, each building on the last. Together they give a
    // cell the entry with the fewest steps along the axes, measured in cells and not in exact
    // colour values.
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t b = 0; b < 32; ++b) SweepLine(map, distance, r * 1024 + b, 32);
    for (int32_t g = 0; g < 32; ++g)
        for (int32_t b = 0; b < 32; ++b) SweepLine(map, distance, g * 32 + b, 1024);
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t g = 0; g < 32; ++g) SweepLine(map, distance, r * 1024 + g * 32, 1);
}

// Compares squared distances at full 8-bit precision, unlike the inverse map. The lowest index
// wins a tie, and a count of 0 answers 0.
int32_t NearestPaletteIndex(const uint8_t palette[kPaletteBytes], int32_t colourCount, uint8_t red,
                            uint8_t green, uint8_t blue) {
    if (colourCount > 256) colourCount = 256;
    int32_t best = 0, bestDistance = 0x7FFFFFFF;
    for (int32_t i = 0; i < colourCount; ++i) {
        int32_t dr = palette[i] - red, dg = palette[256 + i] - green, db = palette[512 + i] - blue;
        int32_t d = dr * dr + dg * dg + db * db;
        if (d == 0) return i;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// A missing, empty or overflowed list falls back to plain diffusion. Any bytesPerPixel other than
// 4 is handled as 3.
void DitherRows(const DitherBand& band) {
    const bool exact = band.exact && band.exact->count > 0;
    if (band.bytesPerPixel == 4) exact ? DitherBandRows<4, true>(band) : DitherBandRows<4, false>(band);
    else exact ? DitherBandRows<3, true>(band) : DitherBandRows<3, false>(band);
}

// ---- palette assembly of an RGB export ------------------------------------

namespace {

// A fill in one call stands for a reader whose only visit is the histogram's.
struct FillAsReader {
    // Read ignores the visit it is given and lets the fill write the histogram directly. It must
    // therefore hold the same histogram that AssemblePalette clears and cuts.
    HistogramFill fill;
    void* fillContext;
    int32_t* histogram;
    static int16_t Read(void* context, BandVisit, void*) {
        FillAsReader& reader = *static_cast<FillAsReader*>(context);
        return reader.fill(reader.fillContext, reader.histogram);
    }
};

// Carries what HistogramAddRows needs through the untyped context of a band visit.
struct HistogramVisit {
    int32_t* histogram;
    int32_t bytesPerPixel;
    const uint8_t* matte;
    static void Rows(void* context, const uint8_t* pixels, int32_t rowStride, int32_t rows, int32_t columns) {
        const HistogramVisit& visit = *static_cast<const HistogramVisit*>(context);
        HistogramAddRows(visit.histogram, pixels, rowStride, rows, columns, visit.bytesPerPixel, visit.matte);
    }
};

}  // namespace

// Clears the totals, so it must run before the first RefinementAddRows. The matte is copied but
// the map is only pointed to, and it must stay unchanged until the last rows are added.
void RefinementStart(MeanRefinement& refinement, const uint8_t* map, int32_t bytesPerPixel, const uint8_t matte[3],
                     int32_t last) {
    refinement.map = map;
    refinement.bytesPerPixel = bytesPerPixel;
    memcpy(refinement.matte, matte, 3);
    refinement.last = last;
    memset(refinement.sums, 0, sizeof refinement.sums);
    memset(refinement.counts, 0, sizeof refinement.counts);
}

// Adds each visible pixel, at full precision, to the totals of the entry its cell maps to. With
// RefinementFinish this is one round of k-means: assign pixels to the nearest entry, then move the
// entry to their mean.
void RefinementAddRows(void* context, const uint8_t* pixels, int32_t rowStride, int32_t rows, int32_t columns) {
    MeanRefinement& refinement = *static_cast<MeanRefinement*>(context);
    const int32_t bpp = refinement.bytesPerPixel;
    const uint8_t* map = refinement.map;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* pixel = pixels + static_cast<ptrdiff_t>(r) * rowStride;
        for (int32_t x = 0; x < columns; ++x, pixel += bpp) {
            int32_t red = pixel[0], green = pixel[1], blue = pixel[2];
            if (bpp == 4 && pixel[3] != 255) {
                int32_t alpha = pixel[3];
                if (alpha == 0) continue;
                red = BlendOverMatte(red, refinement.matte[0], alpha);
                green = BlendOverMatte(green, refinement.matte[1], alpha);
                blue = BlendOverMatte(blue, refinement.matte[2], alpha);
            }
            // Pixels that map to white or to the black entries are totalled too, but
            // RefinementFinish reads only entries 1 to last.
            int32_t entry = map[Cell(red, green, blue)];
            refinement.sums[entry][0] += red;
            refinement.sums[entry][1] += green;
            refinement.sums[entry][2] += blue;
            ++refinement.counts[entry];
        }
    }
}

// Entries that drew no pixels keep their median colour, and white and the entries after last are
// untouched. The final sort renumbers the entries, so the map used for the totals must be rebuilt
// before it serves for dithering.
void RefinementFinish(const MeanRefinement& refinement, uint8_t palette[kPaletteBytes]) {
    for (int32_t i = 1; i <= refinement.last; ++i) {
        uint32_t n = refinement.counts[i];
        if (n == 0) continue;
        // Adding n / 2 rounds the mean to the nearest level: a sum of 500 over 3 pixels gives 501
        // / 3 = 167.
        for (int c = 0; c < 3; ++c)
            palette[c * 256 + i] = static_cast<uint8_t>((refinement.sums[i][c] + n / 2) / n);
    }
    SortPaletteByHsv(palette, 1, refinement.last);
}

// An exact list takes precedence, then a fixed palette copied as it is; otherwise the colours come
// from the histogram. The reader may be asked for the whole image twice, once to count and once to
// refine. Its nonzero error is returned at once, when palette and colourCount may already have
// changed.
int16_t AssemblePalette(const PaletteRequest& request, int32_t* histogram, ImageBandReader reader,
                        void* readerContext, uint8_t palette[kPaletteBytes], int32_t& colourCount,
                        int16_t& transparentIndex) {
    int32_t n = request.colourCount < 1 ? 1 : (request.colourCount > 256 ? 256 : request.colourCount);
    // Best match chooses entries of the fixed palette by the image's own colours. When the fixed
    // palette already has the wanted number there is nothing to choose, and it is copied whole.
    const bool bestMatch = request.fixed && !request.exact && request.bestMatch && request.fixedCount != n;
    const int32_t bytesPerPixel = request.transparencyPresent ? 4 : 3;
    if (request.exact) {
        ExactListPalette(*request.exactList, palette);
        colourCount = request.exactList->count;
    } else if (!request.fixed || bestMatch) {
        uint8_t fixedCopy[kPaletteBytes];
        // The median cut overwrites palette, so the copy keeps the fixed colours available even if
        // both are the same buffer.
        if (request.fixed) memcpy(fixedCopy, request.fixedPalette, kPaletteBytes);
        HistogramClear(histogram);
        HistogramVisit visit = {histogram, bytesPerPixel, request.transparencyColour};
        int16_t error = reader(readerContext, HistogramVisit::Rows, &visit);
        if (error != 0) return error;
        const int32_t last = MedianCutPalette(palette, n, histogram);
        // The count is n even when fewer boxes were found; the entries left over are black.
        colourCount = n;
        if (request.refineMeans && last > 0 && request.map && request.distance) {
            // Here the map serves only to assign pixels to entries for the means.
            BuildInverseColourMap(palette, request.map, request.distance, n);
            MeanRefinement refinement;
            RefinementStart(refinement, request.map, bytesPerPixel, request.transparencyColour, last);
            error = reader(readerContext, RefinementAddRows, &refinement);
            if (error != 0) return error;
            RefinementFinish(refinement, palette);
        }
        if (bestMatch) {
            int32_t fixedCount = request.fixedCount < 1 ? 1 : (request.fixedCount > 256 ? 256 : request.fixedCount);
            // Each of the n computed colours marks its nearest fixed entry. Several may mark the
            // same one, so at most n are marked.
            bool marked[256] = {};
            for (int32_t i = 0; i < n; ++i)
                marked[NearestPaletteIndex(fixedCopy, fixedCount, palette[i], palette[256 + i], palette[512 + i])] = true;
            int32_t out = 0;
            // The first pass takes the marked entries, the second fills up with unmarked ones,
            // both in the fixed order. With n = 16 and 10 entries marked, those 10 come first and
            // the first 6 unmarked ones follow.
            for (int pass = 0; pass < 2; ++pass) {
                for (int32_t i = 0; i < fixedCount && out < n; ++i) {
                    if (marked[i] != (pass == 0)) continue;
                    SetEntry(palette, out++, fixedCopy[i], fixedCopy[256 + i], fixedCopy[512 + i]);
                }
            }
            // A fixed palette smaller than n gives what it has.
            colourCount = out;
        }
    } else {
        memcpy(palette, request.fixedPalette, kPaletteBytes);
        colourCount = n;
    }
    if (colourCount < 256) {
        memset(palette + colourCount, 0, 256 - colourCount);
        memset(palette + 256 + colourCount, 0, 256 - colourCount);
        memset(palette + 512 + colourCount, 0, 256 - colourCount);
    }
    transparentIndex = -1;
    if (request.transparencyPresent) {
        const uint8_t* c = request.transparencyColour;
        // With room left, transparency gets an entry of its own beyond the requested colours: 16
        // colours become 17, with index 16 transparent. A full palette has no room, so the entry
        // nearest to the transparency colour is used and the colours stay as they are.
        if (colourCount < 256) {
            SetEntry(palette, colourCount, c[0], c[1], c[2]);
            transparentIndex = static_cast<int16_t>(colourCount++);
        } else {
            transparentIndex = static_cast<int16_t>(NearestPaletteIndex(palette, 256, c[0], c[1], c[2]));
        }
    }
    return 0;
}

// ---- transparency of an indexed export ------------------------------------

int32_t IndexedColourCount(const IndexedImage& image, const uint8_t palette[kPaletteBytes]) {
    int32_t highest = -1;
    for (int32_t r = 0; r < image.rows; ++r) {
        const uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
        for (int32_t x = 0; x < image.columns; ++x) highest = std::max<int32_t>(highest, row[x]);
    }
    // An entry that no pixel uses still counts if it is not black. With pixels up to index 9 and a
    // red entry 12, the answer is 13; black entries after that are taken as padding.
    for (int32_t i = 255; i > highest; --i) {
        if (palette[i] | palette[256 + i] | palette[512 + i]) {
            highest = i;
            break;
        }
    }
    return highest + 1 < 1 ? 1 : highest + 1;
}

// The result buffer holds rows of exactly image.columns bytes, first the mask and then the
// finished indexes. A pixel is opaque when its mask value is 128 or more, or below 128 when
// inverted. The image's own indexes are only read.
int16_t ChannelToTransparency(MaskTransparency& state, const IndexedImage& image,
                              const uint8_t palette[kPaletteBytes], int32_t channel, bool inverted,
                              ChannelFetch fetch, void* fetchContext) {
    const int32_t columns = image.columns;
    const int32_t pixels = image.rows * columns;
    // The last result is reused only by channel number and direction, so it holds only while image
    // and palette stay the same.
    if (channel == state.channel && state.transparentIndex >= 0) {
        if (inverted == state.inverted) return 0;
        // The same channel: the transparent set of the last result is the
        // part of the mask on the far side of 128, so it stands for the mask.
        const uint8_t previous = static_cast<uint8_t>(state.transparentIndex);
        // In the last result only transparent pixels carry the transparent index, so the mask's
        // two sides can be told apart. If the last call was inverted, its transparent pixels had
        // values of 128 or more and become 255 here; otherwise they become 0.
        const uint8_t atPrevious = inverted ? 0 : 255;
        for (int32_t i = 0; i < pixels; ++i) state.result[i] = state.result[i] == previous ? atPrevious : 255 - atPrevious;
    } else {
        const uint8_t* mask = nullptr;
        int32_t maskStride = 0;
        int16_t error = fetch(fetchContext, channel, &mask, &maskStride);
        // Returns before the state is updated, so the previous channel and index remain recorded.
        if (error != 0) return error;
        for (int32_t r = 0; r < image.rows; ++r)
            memcpy(state.result + static_cast<ptrdiff_t>(r) * columns, mask + static_cast<ptrdiff_t>(r) * maskStride,
                   columns);
    }
    state.channel = channel;
    state.inverted = inverted;

    // Only opaque pixels count. An entry used solely under the transparent area is therefore free
    // to become the transparent one, and the lowest free entry is taken.
    int32_t uses[256] = {};
    for (int32_t r = 0; r < image.rows; ++r) {
        const uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
        const uint8_t* mask = state.result + static_cast<ptrdiff_t>(r) * columns;
        for (int32_t x = 0; x < columns; ++x)
            if ((mask[x] >= 128) != inverted) ++uses[row[x]];
    }
    int32_t transparent = -1;
    for (int32_t i = 0; i < 256 && transparent < 0; ++i)
        if (uses[i] == 0) transparent = i;
    uint8_t replacement = 0;
    if (transparent < 0) {
        // Every entry has opaque pixels, so the least used one is given up. The search starts at
        // 2, which means entries 0 and 1 are never sacrificed.
        transparent = 2;
        for (int32_t i = 3; i < 256; ++i)
            if (uses[i] < uses[transparent]) transparent = i;
        // The nearest other entry takes its opaque pixels.
        int32_t best = transparent == 0 ? 1 : 0, bestDistance = 0x7FFFFFFF;
        for (int32_t i = 0; i < 256; ++i) {
            if (i == transparent) continue;
            int32_t dr = palette[i] - palette[transparent], dg = palette[256 + i] - palette[256 + transparent],
                    db = palette[512 + i] - palette[512 + transparent];
            int32_t d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        replacement = static_cast<uint8_t>(best);
    }
    const uint8_t t = static_cast<uint8_t>(transparent);
    for (int32_t r = 0; r < image.rows; ++r) {
        const uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
        uint8_t* out = state.result + static_cast<ptrdiff_t>(r) * columns;
        for (int32_t x = 0; x < columns; ++x) {
            // The mask value is read before the index replaces it in the same byte. The
            // replacement matters only when a used entry was given up; a free entry has no opaque
            // pixels to move.
            if ((out[x] >= 128) != inverted) out[x] = row[x] == t ? replacement : row[x];
            else out[x] = t;
        }
    }
    state.transparentIndex = static_cast<int16_t>(transparent);
    return 0;
}

// Writes the transparency into the image itself, then drops unused entries and renumbers the
// pixels. A mask result takes precedence over picked, which flags palette entries by index.
// Answers the transparent entry's new index, or -1 with image, palette and count untouched when
// neither source gives one.
int16_t MergePickedColours(const IndexedImage& image, uint8_t palette[kPaletteBytes], int32_t& colourCount,
                           const uint8_t colour[3], const MaskTransparency* mask, const uint8_t* picked) {
    int32_t transparent = -1;
    if (mask && mask->transparentIndex >= 0) {
        transparent = mask->transparentIndex;
        for (int32_t r = 0; r < image.rows; ++r)
            memcpy(image.indexes + static_cast<ptrdiff_t>(r) * image.stride,
                   mask->result + static_cast<ptrdiff_t>(r) * image.columns, image.columns);
    } else if (picked) {
        // The lowest picked entry stands for all picked ones, and their pixels are moved to it.
        for (int32_t i = 0; i < 256 && transparent < 0; ++i)
            if (picked[i]) transparent = i;
        if (transparent >= 0) {
            const uint8_t t = static_cast<uint8_t>(transparent);
            for (int32_t r = 0; r < image.rows; ++r) {
                uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
                for (int32_t x = 0; x < image.columns; ++x)
                    if (picked[row[x]]) row[x] = t;
            }
        }
    }
    if (transparent < 0) return -1;
    SetEntry(palette, transparent, colour[0], colour[1], colour[2]);

    // Compaction: used entries keep their order; the transparent entry stays
    // even when no pixel is transparent, so the index written names a colour.
    bool used[256] = {};
    used[transparent] = true;
    for (int32_t r = 0; r < image.rows; ++r) {
        const uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
        for (int32_t x = 0; x < image.columns; ++x) used[row[x]] = true;
    }
    uint8_t renumber[256];
    uint8_t old[kPaletteBytes];
    memcpy(old, palette, kPaletteBytes);
    memset(palette, 0, kPaletteBytes);
    int32_t count = 0;
    // If entries 0, 3 and 7 are used they become 0, 1 and 2, and a transparent 7 is answered as 2.
    // Slots of renumber for unused entries stay unset, which is harmless because no pixel holds
    // such an index.
    for (int32_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        renumber[i] = static_cast<uint8_t>(count);
        SetEntry(palette, count++, old[i], old[256 + i], old[512 + i]);
    }
    for (int32_t r = 0; r < image.rows; ++r) {
        uint8_t* row = image.indexes + static_cast<ptrdiff_t>(r) * image.stride;
        for (int32_t x = 0; x < image.columns; ++x) row[x] = renumber[row[x]];
    }
    colourCount = count;
    return static_cast<int16_t>(renumber[transparent]);
}

// Runs the reader version with a single fill call. Refinement is switched off in a copy of the
// request because the fill can only supply a histogram, not the rows of a second visit.
int16_t AssemblePalette(const PaletteRequest& request, int32_t* histogram, HistogramFill fill, void* fillContext,
                        uint8_t palette[kPaletteBytes], int32_t& colourCount, int16_t& transparentIndex) {
    PaletteRequest once = request;
    once.refineMeans = false;
    FillAsReader reader = {fill, fillContext, histogram};
    return AssemblePalette(once, histogram, FillAsReader::Read, &reader, palette, colourCount, transparentIndex);
}

}  // namespace indexedexport
