// The importer's JPEG routines: what the shared decoder leaves to its
// routine table. Data errors go through the shared decoder's failure,
// which the DCT layer turns into the codec's import error.
#include "curveimport/reader/ImportJpeg.h"

#include <cstring>

#include "pdflib/core/filters/JpegDecoding.h"

using namespace jpeg;

namespace {

// ---- fixed point ------------------------------------------------------------
//
// Dequantised coefficients carry 16 fraction bits and the scale factor of
// their row and column. Each 1-D pass has a gain of 2 over the true
// transform, so the output is the sample times 2^18: 3 bits are dropped
// between the passes and 15 after the second. A coefficient is held within
// +-2^27 (real data needs under 2^26.2), which keeps every sum of both
// passes inside 31 bits.
constexpr int kFraction = 16;
constexpr int kPassShift = 3;
constexpr int kOutShift = 15;
constexpr int32_t kCoefLimit = 1 << 27;
// Level shift and rounding, added to the DC term: 128.5 x 2^18.
constexpr int32_t kOutBias = 0x2020000;
static_assert(kOutBias == (128 << (kPassShift + kOutShift)) + (1 << (kPassShift + kOutShift - 1)), "bias");

// tan(pi/16), tan(pi/8), tan(3 pi/16) in 13-bit fractions, cos(pi/4) in
// 8-bit.
constexpr int32_t kTan1 = 1629;
constexpr int32_t kTan2 = 3393;
constexpr int32_t kTan3 = 5474;
constexpr int32_t kCos4 = 181;

// cos(k pi / 16) in 16-bit fractions by frequency: the factor of each
// input of the tangent butterflies (k and 8 - k share one).
constexpr uint32_t kScale[8] = {46341, 64277, 60547, 54491, 46341, 54491, 60547, 64277};
// The DC term's factor, cos(pi/4) squared.
constexpr uint32_t kDcScale = 0x8000;

inline int32_t TanMul(int32_t x, int32_t t)
{
    return static_cast<int32_t>((static_cast<int64_t>(x) * t) >> 13);
}

inline int32_t Cos4Mul(int32_t x)
{
    return static_cast<int32_t>((static_cast<int64_t>(x) * kCos4) >> 8);
}

inline int32_t Dequantise(int32_t value, int32_t scaled)
{
    const int64_t product = static_cast<int64_t>(value) * scaled;
    return product > kCoefLimit ? kCoefLimit : product < -kCoefLimit ? -kCoefLimit : static_cast<int32_t>(product);
}

inline uint8_t ClampSample(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// ---- scaled table -------------------------------------------------------------

void ScaleTable(const uint16_t* quantisers, int32_t* scaled)
{
    for (int k = 0; k < 64; ++k) {
        const int natural = kZigzagToNatural[k];
        const uint32_t factor = natural == 0 ? kDcScale : (kScale[natural >> 3] * kScale[natural & 7] + 0x8000) >> 16;
        const int64_t value = static_cast<int64_t>(quantisers[k]) * factor;
        // Larger values saturate every non-zero coefficient anyway.
        scaled[k] = value > kCoefLimit ? kCoefLimit : static_cast<int32_t>(value);
    }
    static_assert(kFraction == 16, "the factors are 16-bit fractions");
}

// ---- inverse DCT ----------------------------------------------------------------

// One 1-D pass over eight inputs step apart, of which those from n on are
// zero (the reduced butterflies fall out of the constants): out[0..7].
template <int n>
__attribute__((always_inline)) inline void Butterflies(const int32_t* in, int32_t step, int32_t* out)
{
    const int32_t x0 = in[0];
    const int32_t x1 = n > 1 ? in[step] : 0;
    const int32_t x2 = n > 2 ? in[2 * step] : 0;
    const int32_t x3 = n > 3 ? in[3 * step] : 0;
    const int32_t x4 = n > 4 ? in[4 * step] : 0;
    const int32_t x5 = n > 5 ? in[5 * step] : 0;
    const int32_t x6 = n > 6 ? in[6 * step] : 0;
    const int32_t x7 = n > 7 ? in[7 * step] : 0;
    // Even part.
    const int32_t p = x0 + x4;
    const int32_t q = x0 - x4;
    const int32_t r = x2 + TanMul(x6, kTan2);
    const int32_t s = TanMul(x2, kTan2) - x6;
    const int32_t e0 = p + r;
    const int32_t e3 = p - r;
    const int32_t e1 = q + s;
    const int32_t e2 = q - s;
    // Odd part.
    const int32_t u = x1 + TanMul(x7, kTan1);
    const int32_t v = TanMul(x1, kTan1) - x7;
    const int32_t w = x3 + TanMul(x5, kTan3);
    const int32_t z = TanMul(x3, kTan3) - x5;
    const int32_t o0 = u + w;
    const int32_t o3 = v - z;
    const int32_t a = u - w;
    const int32_t b = v + z;
    const int32_t o1 = Cos4Mul(a + b);
    const int32_t o2 = Cos4Mul(a - b);
    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

// Columns 0 to columns - 1 of coef, whose rows from n on are zero, into
// work (natural order).
template <int n>
void ColumnPass(const int32_t* coef, int32_t columns, int32_t* work)
{
    for (int32_t c = 0; c < columns; ++c) {
        const int32_t* in = coef + c;
        int32_t rest = 0;
        for (int y = 1; y < n; ++y)
            rest |= in[8 * y];
        if (!rest) {
            // Only the first coefficient: the whole column takes it.
            const int32_t value = in[0] >> kPassShift;
            for (int y = 0; y < 8; ++y)
                work[8 * y + c] = value;
            continue;
        }
        int32_t o[8];
        Butterflies<n>(in, 8, o);
        for (int y = 0; y < 8; ++y)
            work[8 * y + c] = o[y] >> kPassShift;
    }
}

// The rows of work, whose columns from n on are zero, into samples.
template <int n>
void RowPass(const int32_t* work, uint8_t* out, int32_t stride)
{
    for (int y = 0; y < 8; ++y, work += 8, out += stride) {
        int32_t o[8];
        Butterflies<n>(work, 1, o);
        for (int x = 0; x < 8; ++x)
            out[x] = ClampSample(o[x] >> kOutShift);
    }
}

typedef void (*ColumnPassFn)(const int32_t*, int32_t, int32_t*);
typedef void (*RowPassFn)(const int32_t*, uint8_t*, int32_t);
// By the highest non-zero row (column): each form reads only the inputs
// that may be non-zero, as the row pass must (the columns past the last
// are never written).
const ColumnPassFn kColumnPasses[8] = {ColumnPass<1>, ColumnPass<2>, ColumnPass<3>, ColumnPass<4>,
                                       ColumnPass<5>, ColumnPass<6>, ColumnPass<7>, ColumnPass<8>};
const RowPassFn kRowPasses[8] = {RowPass<1>, RowPass<2>, RowPass<3>, RowPass<4>,
                                 RowPass<5>, RowPass<6>, RowPass<7>, RowPass<8>};

void InverseDct(const int32_t* coef, int32_t lastRow, int32_t lastColumn, uint8_t* out, int32_t stride)
{
    lastRow &= 7;
    lastColumn &= 7;
    if (!lastRow && !lastColumn) {
        const uint8_t flat = ClampSample((coef[0] >> kPassShift) >> kOutShift);
        for (int y = 0; y < 8; ++y)
            std::memset(out + y * stride, flat, 8);
        return;
    }
    int32_t work[64];
    kColumnPasses[lastRow](coef, lastColumn + 1, work);
    kRowPasses[lastColumn](work, out, stride);
}

// ---- block decoding -------------------------------------------------------------

[[noreturn]] void FailPast63(Decoder& d)
{
    Fail(d, "Coefficient index past 63 in 8x8 block no. %ld", static_cast<long>(d.blocksDone));
}

void DecodeBlock(Decoder& d, Component& c, uint8_t* out, int32_t stride)
{
    uint32_t buffer = d.bitBuffer;
    int32_t count = d.bitCount;
    const HuffTable& dc = d.dcTable[c.dcTable];
    const HuffTable& ac = d.acTable[c.acTable];
    const int32_t* q = d.scaled[c.quantTable];
    int32_t* coef = d.coef;
    std::memset(coef, 0, sizeof d.coef);

    const int dcSize = DecodeSymbol(d, dc, buffer, count);
    const int32_t diff = dcSize ? ReceiveExtend(d, dcSize, buffer, count) : 0;
    // The predictor keeps 16 bits, as no real DC value needs more.
    c.dcPredictor = static_cast<int16_t>(c.dcPredictor + diff);
    coef[0] = Dequantise(c.dcPredictor, q[0]) + kOutBias;
    int32_t lastRow = 0;
    int32_t lastColumn = 0;
    for (int k = 1; k < 64;) {
        const int symbol = DecodeSymbol(d, ac, buffer, count);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (!size) {
            if (run != 15)
                break;  // end of block
            k += 16;
            if (k > 64)
                FailPast63(d);
            continue;
        }
        k += run;
        // Refused always: a position past 63 lies outside the block.
        if (k > 63)
            FailPast63(d);
        const int32_t value = ReceiveExtend(d, size, buffer, count);
        const int natural = kZigzagToNatural[k];
        coef[natural] = Dequantise(value, q[k]);
        if ((natural >> 3) > lastRow)
            lastRow = natural >> 3;
        if ((natural & 7) > lastColumn)
            lastColumn = natural & 7;
        ++k;
    }
    d.bitBuffer = buffer;
    d.bitCount = count;
    if (count < d.fakeBits)
        FailMarkerInBlock(d);
    ++d.blocksDone;
    InverseDct(coef, lastRow, lastColumn, out, stride);
}


// ---- colour conversion ------------------------------------------------------------
//
// 14-bit fractions of 1.402, 1.772, 0.344 and 0.714; the offsets centre
// the index at 128 and round.
struct ColourTables {
    int32_t crToRed[256];
    int32_t cbToBlue[256];
    int32_t cbToGreen[256];
    int32_t crToGreen[256];
};

constexpr ColourTables MakeColourTables()
{
    ColourTables t{};
    for (int32_t i = 0; i < 256; ++i) {
        t.crToRed[i] = (i * 22970 + (8192 - 128 * 22970)) >> 14;
        t.cbToBlue[i] = (i * 29032 + (8192 - 128 * 29032)) >> 14;
        t.cbToGreen[i] = i * 5638 - (128 * (5638 + 11700) - 8192);
        t.crToGreen[i] = i * 11700;
    }
    return t;
}

constexpr ColourTables kColour = MakeColourTables();

const uint8_t* ProduceLine(Decoder& d)
{
    const int32_t a = d.lineInRow / d.vMax;
    const int32_t b = d.lineInRow % d.vMax;
    const int32_t groups = (d.width + d.hMax - 1) / d.hMax;
    const int n = d.scanComponents;
    const uint8_t* rows[kMaxComponents];
    for (int i = 0; i < n; ++i) {
        const Component& c = d.component[i];
        const uint8_t* row = c.lines + static_cast<size_t>(ComponentRow(a, b, c.v, d.vMax)) * c.lineWidth;
        if (d.expanded[i]) {
            // Widened by repetition (2 under 3 and 3 under 4 interpolate).
            Expand(row, d.expanded[i], groups, c.h, d.hMax);
            row = d.expanded[i];
        }
        rows[i] = row;
    }
    if (n == 1)
        return rows[0];  // the layer copies the line out
    const int32_t width = d.width;
    uint8_t* out = d.line;
    if (d.transform == 1 || d.transform == 2) {
        const uint8_t* luma = rows[0];
        const uint8_t* cb = rows[1];
        const uint8_t* cr = rows[2];
        if (d.transform == 1) {
            for (int32_t x = 0; x < width; ++x, out += 3) {
                const int32_t y = luma[x];
                out[0] = ClampSample(y + kColour.crToRed[cr[x]]);
                out[1] = ClampSample(y - ((kColour.cbToGreen[cb[x]] + kColour.crToGreen[cr[x]]) >> 14));
                out[2] = ClampSample(y + kColour.cbToBlue[cb[x]]);
            }
        } else {
            const uint8_t* black = rows[3];
            for (int32_t x = 0; x < width; ++x, out += 4) {
                const int32_t y = luma[x];
                out[0] = static_cast<uint8_t>(255 - ClampSample(y + kColour.crToRed[cr[x]]));
                out[1] = static_cast<uint8_t>(
                    255 - ClampSample(y - ((kColour.cbToGreen[cb[x]] + kColour.crToGreen[cr[x]]) >> 14)));
                out[2] = static_cast<uint8_t>(255 - ClampSample(y + kColour.cbToBlue[cb[x]]));
                out[3] = black[x];
            }
        }
        return d.line;
    }
    for (int32_t x = 0; x < width; ++x)
        for (int i = 0; i < n; ++i)
            *out++ = rows[i][x];
    return d.line;
}

}  // namespace

const JpegRoutines kImportJpegRoutines = {ScaleTable, InverseDct, DecodeMcusWith<DecodeBlock>, ProduceLine, kOutBias};
