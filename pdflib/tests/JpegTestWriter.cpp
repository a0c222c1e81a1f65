// The tests' own baseline JPEG writer (see JpegTestWriter.h).
#include "pdflib/tests/JpegTestWriter.h"

#include <algorithm>
#include <cmath>

namespace {

// T.81 Annex K, Table K.1 and K.2, row by row.
const int kLumaQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Both quantisation tables stay in row order, matching the row*8+column indexing in codeBlock.
// WriteTestJpeg applies the zigzag when it writes them out.
const int kChromaQuant[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Table K.3 to K.6: counts of lengths 1-16, then the values.
const uint8_t kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Luma and chroma share these values because both DC count tables add up to 12. A value is the bit
// size of a DC difference.
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The high four bits are the run of zeros before a coefficient, the low four its bit size. 0x00
// ends the block and 0xF0 stands for sixteen zeros. The counts above add up to 162, and CodesOf
// relies on that match.
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Zigzag: the natural index of each position, walking the anti-diagonals.
std::vector<int> ZigzagOrder()
{
    // s is row plus column. Even diagonals climb to the right and odd ones descend to the left, so
    // the order begins 0, 1, 8, 16, 9, 2. Past s = 7 the start is held at 7 and the second loop
    // condition ends the walk at the opposite edge.
    std::vector<int> order;
    for (int s = 0; s < 15; ++s) {
        if (s % 2 == 0) {
            for (int row = std::min(s, 7); row >= 0 && s - row <= 7; --row)
                order.push_back(row * 8 + (s - row));
        } else {
            for (int col = std::min(s, 7); col >= 0 && s - col <= 7; --col)
                order.push_back((s - col) * 8 + col);
        }
    }
    return order;
}

// The code sits in the low length bits. A length of 0 marks a symbol that has no code.
struct Code {
    uint16_t bits = 0;
    int length = 0;
};

// Builds canonical Huffman codes, indexed by symbol: codes of one length count upwards, and moving
// to the next length appends a zero bit. With the luma DC counts, value 0 gets 00, values 1 to 5
// get 010 to 110, and value 6 gets 1110.
std::vector<Code> CodesOf(const uint8_t* counts, const uint8_t* values)
{
    std::vector<Code> codes(256);
    int code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length - 1]; ++i)
            codes[values[index++]] = Code{static_cast<uint16_t>(code++), length};
        code <<= 1;
    }
    return codes;
}

// Packs bits into bytes, most significant first. Up to seven bits wait here and are not yet in the
// vector, so Align must run before anything else is appended to the same vector.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Takes just the low length bits and ignores higher ones, which codeBlock relies on for
    // negative values. A length of 0 writes nothing.
    void Put(uint32_t bits, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((bits >> i) & 1);
            if (++filled_ == 8)
                Emit();
        }
    }
    // Pads with one bits up to the byte boundary, and does nothing if already there. The loop ends
    // because Emit sets filled_ back to 0.
    void Align()
    {
        while (filled_)
            Put(1, 1);
    }

private:
    void Emit()
    {
        out_.push_back(static_cast<uint8_t>(byte_));
        // In entropy-coded data an FF byte must be followed by a zero, or a decoder would take it
        // for the start of a marker.
        if (byte_ == 0xFF)
            out_.push_back(0);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint32_t byte_ = 0;
    int filled_ = 0;
};

constexpr double kPi = 3.14159265358979323846;

// The DCT scale factor, 1/sqrt(2) for the zero frequency. The forward and inverse transforms in
// codeBlock must both use it to cancel out.
double C(int u) { return u ? 1.0 : std::sqrt(0.5); }

// Records the offset of the FF byte before appending, so an entry in markers points at the marker
// itself and its length field, if it has one, starts two bytes later. The bytes bypass BitWriter
// and so are not stuffed.
void Marker(TestJpeg& jpeg, int code)
{
    jpeg.markers.emplace_back(code, jpeg.bytes.size());
    jpeg.bytes.push_back(0xFF);
    jpeg.bytes.push_back(static_cast<uint8_t>(code));
}

// JPEG stores 16-bit numbers high byte first.
void Word(std::vector<uint8_t>& out, int value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Number of bits in the absolute value, which is the JPEG size category: 0 gives 0, while 5 and -5
// both give 3.
int Magnitude(int value)
{
    int n = 0;
    for (int a = std::abs(value); a; a >>= 1)
        ++n;
    return n;
}

}  // namespace

// Starting from 1 keeps the result usable as a divisor even with no components.
int TestJpegHMax(const TestJpegRecipe& recipe)
{
    int m = 1;
    for (const TestJpegComponent& c : recipe.components)
        m = std::max(m, c.h);
    return m;
}

int TestJpegVMax(const TestJpegRecipe& recipe)
{
    int m = 1;
    for (const TestJpegComponent& c : recipe.components)
        m = std::max(m, c.v);
    return m;
}

// Rounds up, so a partly covered sample still counts: width 17 with h = 1 under a maximum of 2
// gives (17 + 1) / 2 = 9. The result depends on the sampling of all components, not just this one.
int TestJpegComponentWidth(const TestJpegRecipe& recipe, size_t i)
{
    const int hMax = TestJpegHMax(recipe);
    return (recipe.width * recipe.components[i].h + hMax - 1) / hMax;
}

int TestJpegComponentHeight(const TestJpegRecipe& recipe, size_t i)
{
    const int vMax = TestJpegVMax(recipe);
    return (recipe.height * recipe.components[i].v + vMax - 1) / vMax;
}

// Appends components in two passes: first the sampling factors, then the samples at the sizes
// these imply. The callback is a plain function pointer, so a lambda passed here cannot capture;
// it tells components apart by index, which counts from 0 within this call.
void TestJpegAddComponents(TestJpegRecipe& recipe, const std::vector<std::pair<int, int>>& sampling,
                           std::vector<uint8_t> (*samples)(int width, int height, int index))
{
    const size_t first = recipe.components.size();
    for (size_t i = 0; i < sampling.size(); ++i) {
        TestJpegComponent c;
        c.id = static_cast<int>(i) + 1;
        c.h = sampling[i].first;
        c.v = sampling[i].second;
        // The second and third components take the chroma tables; the first and any fourth take
        // the luma ones.
        c.quantTable = c.huffTable = i == 1 || i == 2 ? 1 : 0;
        recipe.components.push_back(c);
    }
    // The grid sizes need every component's sampling.
    for (size_t i = 0; i < sampling.size(); ++i)
        recipe.components[first + i].samples = samples(TestJpegComponentWidth(recipe, first + i),
                                                       TestJpegComponentHeight(recipe, first + i),
                                                       static_cast<int>(i));
}

// Writes the header segments, then codes the scan MCU by MCU into the same byte vector. Alongside
// the bytes it returns marker offsets, the byte count at the end of each MCU row, and the samples
// a decoder should arrive at, which TestJpegModel turns into pixels.
TestJpeg WriteTestJpeg(const TestJpegRecipe& recipe)
{
    TestJpeg jpeg;
    const std::vector<int> zigzag = ZigzagOrder();
    const int n = static_cast<int>(recipe.components.size());
    const int hMax = TestJpegHMax(recipe);
    const int vMax = TestJpegVMax(recipe);
    // A scan with one component is not interleaved: its MCU is a single block whatever the
    // sampling factors. Otherwise an MCU covers 8 * hMax by 8 * vMax pixels, so width 17 with hMax
    // 2 needs (17 + 15) / 16 = 2 across.
    const bool single = n == 1;
    const int mcusWide = single ? (TestJpegComponentWidth(recipe, 0) + 7) / 8 : (recipe.width + 8 * hMax - 1) / (8 * hMax);
    const int mcusHigh =
        single ? (TestJpegComponentHeight(recipe, 0) + 7) / 8 : (recipe.height + 8 * vMax - 1) / (8 * vMax);

    int quant[2][64];
    for (int i = 0; i < 64; ++i) {
        // Quality 50 gives scale 100 and leaves the tables as they are; 25 gives 200 and doubles
        // them, 75 gives 50 and halves them. Quality must not be 0, since it divides. The clamp to
        // 1 matters at quality 100, where the scale is 0 and a zero entry would later divide a
        // coefficient.
        const int scale = recipe.quality < 50 ? 5000 / recipe.quality : 200 - 2 * recipe.quality;
        quant[0][i] = std::min(255, std::max(1, (kLumaQuant[i] * scale + 50) / 100));
        quant[1][i] = std::min(255, std::max(1, (kChromaQuant[i] * scale + 50) / 100));
    }

    Marker(jpeg, 0xD8);
    if (recipe.transformSegment >= 0) {
        Marker(jpeg, 0xEE);
        const uint8_t body[12] = {'M', 'a', 'k', 'e', 'r', 0, 100, 0, 0, 0, 0, static_cast<uint8_t>(recipe.transformSegment)};
        // The length counts its own two bytes plus the twelve of the body.
        Word(jpeg.bytes, 14);
        jpeg.bytes.insert(jpeg.bytes.end(), body, body + 12);
    }
    Marker(jpeg, 0xDB);
    // Each table is one number byte plus 64 entries of one or two bytes, giving 132 or 260 in
    // total.
    Word(jpeg.bytes, 2 + 2 * (1 + (recipe.wideQuant ? 128 : 64)));
    for (int t = 0; t < 2; ++t) {
        // The high four bits give the entry width, 1 meaning 16 bits, and the low four the table
        // number. TestJpegOneBlock depends on this layout when it overwrites the entries.
        jpeg.bytes.push_back(static_cast<uint8_t>((recipe.wideQuant ? 0x10 : 0) | t));
        for (int k = 0; k < 64; ++k) {
            if (recipe.wideQuant)
                jpeg.bytes.push_back(0);
            jpeg.bytes.push_back(static_cast<uint8_t>(quant[t][zigzag[k]]));
        }
    }
    // The marker and the precision below only change the header. The scan is coded as sequential
    // 8-bit data whatever the recipe puts here.
    Marker(jpeg, recipe.frameMarker);
    Word(jpeg.bytes, 8 + 3 * n);
    jpeg.bytes.push_back(static_cast<uint8_t>(recipe.precision));
    Word(jpeg.bytes, recipe.height);
    Word(jpeg.bytes, recipe.width);
    jpeg.bytes.push_back(static_cast<uint8_t>(n));
    for (const TestJpegComponent& c : recipe.components) {
        jpeg.bytes.push_back(static_cast<uint8_t>(c.id));
        jpeg.bytes.push_back(static_cast<uint8_t>(c.h * 16 + c.v));
        jpeg.bytes.push_back(static_cast<uint8_t>(c.quantTable));
    }
    Marker(jpeg, 0xC4);
    // Each table takes 17 bytes for its number and counts, plus 12 or 162 values: 2 + 58 + 358 =
    // 418.
    Word(jpeg.bytes, 2 + 2 * (17 + 12) + 2 * (17 + 162));
    const uint8_t* dcCounts[2] = {kDcLumaCounts, kDcChromaCounts};
    const uint8_t* acCounts[2] = {kAcLumaCounts, kAcChromaCounts};
    const uint8_t* acValues[2] = {kAcLumaValues, kAcChromaValues};
    for (int t = 0; t < 2; ++t) {
        // huffNumberBase shifts the numbers written in the file, here and in the scan header,
        // which must agree. The code arrays in memory are still indexed by huffTable, 0 or 1.
        jpeg.bytes.push_back(static_cast<uint8_t>(recipe.huffNumberBase + t));
        jpeg.bytes.insert(jpeg.bytes.end(), dcCounts[t], dcCounts[t] + 16);
        jpeg.bytes.insert(jpeg.bytes.end(), kDcValues, kDcValues + 12);
    }
    for (int t = 0; t < 2; ++t) {
        jpeg.bytes.push_back(static_cast<uint8_t>(0x10 + recipe.huffNumberBase + t));
        jpeg.bytes.insert(jpeg.bytes.end(), acCounts[t], acCounts[t] + 16);
        jpeg.bytes.insert(jpeg.bytes.end(), acValues[t], acValues[t] + 162);
    }
    if (recipe.restartInterval) {
        Marker(jpeg, 0xDD);
        Word(jpeg.bytes, 4);
        Word(jpeg.bytes, recipe.restartInterval);
    }
    Marker(jpeg, 0xDA);
    Word(jpeg.bytes, 6 + 2 * n);
    jpeg.bytes.push_back(static_cast<uint8_t>(n));
    for (const TestJpegComponent& c : recipe.components) {
        jpeg.bytes.push_back(static_cast<uint8_t>(c.id));
        // Multiplying by 17 puts the same number in both halves of the byte, DC and AC: table 1
        // becomes 0x11.
        jpeg.bytes.push_back(static_cast<uint8_t>((recipe.huffNumberBase + c.huffTable) * 17));
    }
    // The last three bytes select coefficients 0 to 63 with no successive approximation, as a
    // sequential scan requires.
    jpeg.bytes.push_back(0);
    jpeg.bytes.push_back(63);
    jpeg.bytes.push_back(0);

    std::vector<Code> dcCodes[2] = {CodesOf(kDcLumaCounts, kDcValues), CodesOf(kDcChromaCounts, kDcValues)};
    std::vector<Code> acCodes[2] = {CodesOf(kAcLumaCounts, kAcLumaValues), CodesOf(kAcChromaCounts, kAcChromaValues)};

    // Reconstruction grids padded to whole MCUs.
    std::vector<int> gridWidth(n);
    std::vector<int> gridHeight(n);
    for (int i = 0; i < n; ++i) {
        const TestJpegComponent& c = recipe.components[i];
        // With one component the MCU is a single block, so the sampling factor must not widen the
        // grid. This width is also the row stride of reconstructed.
        gridWidth[i] = single ? mcusWide * 8 : mcusWide * 8 * c.h;
        gridHeight[i] = single ? mcusHigh * 8 : mcusHigh * 8 * c.v;
        jpeg.reconstructed.emplace_back(static_cast<size_t>(gridWidth[i]) * gridHeight[i], 0);
        jpeg.reconstructedWidth.push_back(gridWidth[i]);
    }

    std::vector<int> predictor(n, 0);
    BitWriter bits(jpeg.bytes);
    int mcuCount = 0;
    int restartNumber = 0;
    // Codes one block, at column bx and row by of component i's own block grid, and stores its
    // decoded samples. Blocks must come in scan order, since the DC difference depends on the
    // block before.
    auto codeBlock = [&](int i, int bx, int by) {
        const TestJpegComponent& c = recipe.components[i];
        const int w = TestJpegComponentWidth(recipe, static_cast<size_t>(i));
        const int h = TestJpegComponentHeight(recipe, static_cast<size_t>(i));
        double f[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Edge samples repeat into the padding.
                const int sx = std::min(bx * 8 + x, w - 1);
                const int sy = std::min(by * 8 + y, h - 1);
                f[y * 8 + x] = c.samples[static_cast<size_t>(sy) * w + sx] - 128.0;
            }
        int q[64];
        const int* table = quant[c.quantTable];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += f[y * 8 + x] * std::cos((2 * x + 1) * u * kPi / 16) * std::cos((2 * y + 1) * v * kPi / 16);
                // A flat block of 136 is 8 after the level shift, so its sum is 512 and its DC
                // coefficient 0.25 * 0.5 * 512 = 64. With a table entry of 16 that is stored as 4.
                const double coefficient = 0.25 * C(u) * C(v) * sum;
                q[v * 8 + u] = static_cast<int>(std::lround(coefficient / table[v * 8 + u]));
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The inverse transform starts from the quantised values, so the stored samples
                // include the quantisation loss a decoder will see. The flat block above gives 0.5
                // * 4 * 16 = 32, then 32 / 4 + 128 = 136.
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        sum += C(u) * C(v) * q[v * 8 + u] * table[v * 8 + u] * std::cos((2 * x + 1) * u * kPi / 16) *
                               std::cos((2 * y + 1) * v * kPi / 16);
                const long value = std::lround(sum / 4 + 128);
                jpeg.reconstructed[i][static_cast<size_t>(by * 8 + y) * gridWidth[i] + bx * 8 + x] =
                    static_cast<uint8_t>(std::min(255L, std::max(0L, value)));
            }
        const int diff = q[0] - predictor[i];
        predictor[i] = q[0];
        // With 8-bit samples the DC value lies between -1024 and 1016, so a difference needs at
        // most 11 bits, the largest symbol in kDcValues.
        const int size = Magnitude(diff);
        const Code& dc = dcCodes[c.huffTable][size];
        bits.Put(dc.bits, dc.length);
        // Negative values are sent as value - 1 cut to size bits: -5 has size 3, and the low three
        // bits of -6 are 010. The leading 0 tells a decoder that the value is negative.
        if (size)
            bits.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), size);
        int run = 0;
        for (int k = 1; k < 64; ++k) {
            const int value = q[zigzag[k]];
            if (!value) {
                ++run;
                continue;
            }
            // A code can hold a run of at most 15, so longer ones first spend sixteen-zero
            // symbols: a run of 35 writes two and leaves 3. Doing this only once a nonzero value
            // turns up lets trailing zeros fall under the end-of-block code.
            for (; run > 15; run -= 16)
                bits.Put(acCodes[c.huffTable][0xF0].bits, acCodes[c.huffTable][0xF0].length);
            const int s = Magnitude(value);
            const Code& ac = acCodes[c.huffTable][run * 16 + s];
            bits.Put(ac.bits, ac.length);
            bits.Put(static_cast<uint32_t>(value < 0 ? value - 1 : value), s);
            run = 0;
        }
        // A nonzero last coefficient leaves run at 0, and then no end-of-block code is written,
        // because the decoder already has all 64.
        if (run)
            bits.Put(acCodes[c.huffTable][0].bits, acCodes[c.huffTable][0].length);
    };
    // Runs before an MCU rather than after it, so no restart marker comes ahead of the first MCU
    // or behind the last. Testing for a zero interval first also keeps the modulo from dividing by
    // zero.
    auto restart = [&]() {
        if (!recipe.restartInterval || mcuCount == 0 || mcuCount % recipe.restartInterval)
            return;
        bits.Align();
        // The numbers cycle through 0 to 7. With restartNumbersWrong every restart marker is 0xD5
        // instead.
        Marker(jpeg, 0xD0 + (recipe.restartNumbersWrong ? 5 : restartNumber));
        restartNumber = (restartNumber + 1) & 7;
        // A decoder resets its DC prediction at a restart marker, so the first difference
        // afterwards must be taken from zero.
        std::fill(predictor.begin(), predictor.end(), 0);
    };
    for (int my = 0; my < mcusHigh; ++my) {
        for (int mx = 0; mx < mcusWide; ++mx) {
            restart();
            if (single) {
                codeBlock(0, mx, my);
            } else {
                // Interleaved order: all blocks of one component in the MCU, row by row, before
                // the next component's.
                for (int i = 0; i < n; ++i)
                    for (int by = 0; by < recipe.components[i].v; ++by)
                        for (int bx = 0; bx < recipe.components[i].h; ++bx)
                            codeBlock(i, mx * recipe.components[i].h + bx, my * recipe.components[i].v + by);
            }
            ++mcuCount;
        }
        // This counts whole bytes only. Up to seven bits of the row's last block may still wait in
        // BitWriter and land in the byte at this offset.
        jpeg.mcuRowEnds.push_back(jpeg.bytes.size());
    }
    // Flushes the last partial byte, which would otherwise be lost or end up behind the end
    // marker.
    bits.Align();
    Marker(jpeg, 0xD9);
    return jpeg;
}

// Looks up a code in the luma tables; symbol must be 0 to 255. A symbol missing from the table
// returns length 0.
void TestJpegLumaCode(bool ac, int symbol, uint32_t* bits, int* length)
{
    const std::vector<Code> codes = ac ? CodesOf(kAcLumaCounts, kAcLumaValues) : CodesOf(kDcLumaCounts, kDcValues);
    *bits = codes[static_cast<size_t>(symbol)].bits;
    *length = codes[static_cast<size_t>(symbol)].length;
}

// Computes the expected pixels from the reconstructed samples by upsampling and colour conversion.
// Transform 0 copies the components, at most four; other values convert the first three to RGB,
// and 2 also inverts them and appends the fourth, so it needs four components.
std::vector<uint8_t> TestJpegModel(const TestJpegRecipe& recipe, const TestJpeg& jpeg, int transform)
{
    const int n = static_cast<int>(recipe.components.size());
    const int hMax = TestJpegHMax(recipe);
    const int vMax = TestJpegVMax(recipe);
    std::vector<uint8_t> out;
    for (int y = 0; y < recipe.height; ++y) {
        const int mcuLine = y % (8 * vMax);
        // a is the group of vMax lines within the MCU and b the line within that group. A
        // component with v = 1 uses row a, repeating it vMax times. With v = 2, b / 2 picks rows
        // 0, 0, 1, 1 under 4 and 0, 0, 1 under 3; with v = 3 under 4 the rows are 0, 1, 1, 2.
        const int a = mcuLine / vMax;
        const int b = mcuLine % vMax;
        const int mcuTop = y - mcuLine;
        for (int x = 0; x < recipe.width; ++x) {
            double value[4];
            for (int i = 0; i < n; ++i) {
                const TestJpegComponent& c = recipe.components[i];
                int row = a;
                if (c.v == vMax)
                    row = a * c.v + b;
                else if (c.v > 1)
                    row = a * c.v + (vMax == 4 && c.v == 3 ? (b + 1) / 2 : b / 2);
                // mcuTop is a multiple of 8 * vMax, so the division is exact. For y = 21, vMax 2
                // and v 1: mcuTop is 16, a is 2, and the row is 8 + 2 = 10.
                const int rowIndex = mcuTop / vMax * c.v + row;
                const uint8_t* line =
                    jpeg.reconstructed[i].data() + static_cast<size_t>(rowIndex) * jpeg.reconstructedWidth[i];
                // Same split across: g is the group of hMax pixels, p the place in it. For x = 7
                // under hMax 4, a component with h = 3 reads sample 3 * 1 + 2 = 5. Unlike the
                // rows, 2 under 3 blends its middle sample.
                const int g = x / hMax;
                const int p = x % hMax;
                int sample;
                if (c.h == hMax)
                    sample = line[x];
                else if (c.h == 1)
                    sample = line[g];
                else if (c.h == 2 && hMax == 4)
                    sample = line[2 * g + p / 2];
                else if (c.h == 2)  // under 3: a, (a + b + 1) / 2, b
                    sample = p == 1 ? (line[2 * g] + line[2 * g + 1] + 1) / 2 : line[2 * g + p / 2];
                else  // 3 under 4: a, b, b, c
                    sample = line[3 * g + (p == 0 ? 0 : p == 3 ? 2 : 1)];
                value[i] = sample;
            }
            if (transform == 0) {
                for (int i = 0; i < n; ++i)
                    out.push_back(static_cast<uint8_t>(value[i]));
                continue;
            }
            const double luma = value[0];
            const double cb = value[1] - 128;
            const double cr = value[2] - 128;
            const double rgb[3] = {luma + 1.402 * cr, luma - 0.34414 * cb - 0.71414 * cr, luma + 1.772 * cb};
            for (double c : rgb) {
                // Rounds to nearest and clamps before any inversion, so the inverted value also
                // stays within 0 to 255.
                const double clamped = std::max(0.0, std::min(255.0, std::floor(c + 0.5)));
                out.push_back(static_cast<uint8_t>(transform == 2 ? 255 - clamped : clamped));
            }
            if (transform == 2)
                out.push_back(static_cast<uint8_t>(value[3]));
        }
    }
    return out;
}

// Makes an 8 by 8 one-component file whose scan holds exactly the given symbols. The headers come
// from WriteTestJpeg and its own scan is dropped, so the flat samples do not matter. A quantiser
// of 0 keeps the recipe's tables; otherwise it fills every entry.
std::vector<uint8_t> TestJpegOneBlock(const std::vector<std::pair<bool, int>>& symbols, int quantiser)
{
    TestJpegRecipe recipe;
    recipe.width = recipe.height = 8;
    recipe.wideQuant = quantiser != 0;
    TestJpegAddComponents(recipe, {{1, 1}}, [](int width, int height, int) {
        return std::vector<uint8_t>(static_cast<size_t>(width * height), 128);
    });
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    size_t sos = 0;
    size_t dqt = 0;
    for (const auto& m : jpeg.markers) {
        if (m.first == 0xDA)
            sos = m.second;
        if (m.first == 0xDB)
            dqt = m.second;
    }
    // Keeps everything through the scan header: two marker bytes plus a segment of 6 + 2 * 1 = 8.
    std::vector<uint8_t> out(jpeg.bytes.begin(), jpeg.bytes.begin() + static_cast<long>(sos + 2 + 8));
    // The two 16-bit tables after the marker and length: a table number,
    // then 64 values of two bytes.
    for (size_t t = 0; quantiser && t < 2; ++t)
        for (size_t k = 0; k < 64; ++k) {
            // Skips the marker and length (4 bytes), whole tables of 129 bytes, and the number
            // byte, so the second table's first entry starts at dqt + 134.
            out[dqt + 4 + t * 129 + 1 + 2 * k] = static_cast<uint8_t>(quantiser >> 8);
            out[dqt + 4 + t * 129 + 2 + 2 * k] = static_cast<uint8_t>(quantiser);
        }
    uint64_t acc = 0;
    int count = 0;
    // Bits already written stay in the upper part of acc, but the cast to a byte drops them. Fewer
    // than eight bits are pending after each call.
    auto put = [&](uint32_t bits, int length) {
        acc = (acc << length) | bits;
        count += length;
        while (count >= 8) {
            count -= 8;
            const uint8_t byte = static_cast<uint8_t>(acc >> count);
            out.push_back(byte);
            if (byte == 0xFF)
                out.push_back(0);
        }
    };
    for (const auto& s : symbols) {
        uint32_t bits;
        int length;
        TestJpegLumaCode(s.first, s.second, &bits, &length);
        put(bits, length);
        if (s.first && (s.second & 15))
            put(1, s.second & 15);  // the extra bits of a positive value
    }
    // Fills the last byte with ones: three leftover bits get (1 << 5) - 1 = 31 in five bits. The
    // end marker goes straight to out, since put would stuff a zero after its FF.
    if (count)
        put((1u << (8 - count)) - 1, 8 - count);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}
