// The JPEG decoder: markers and tables, the Huffman-coded blocks of each
// MCU row, the scaled fast inverse DCT (SSE2), and line output with upsampling by
// replication and colour conversion.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "pdflib/core/filters/JpegDecoding.h"

namespace jpeg {
namespace {

// Dequantised coefficients carry 8 fraction bits. A coefficient is held
// within +-2^22 (real data needs under 2^21), so neither pass of the
// transform (which grows values at most 12-fold each) overflows.
constexpr int kFraction = 8;
constexpr int32_t kCoefLimit = 1 << 22;
constexpr int32_t kScaledLimit = 1 << 21;
constexpr int kOutShift = kFraction + 3;  // the transform's output is 8x the sample
// Level shift and rounding, added to the DC term.
constexpr int32_t kOutBias = (128 << kOutShift) + (1 << (kOutShift - 1));

// The transform's factors, each a whole number and a part below a half
// in 32 fraction bits, so that a product is a shift-free high word.
constexpr int32_t Fraction(double value) { return static_cast<int32_t>(value * 4294967296.0 + 0.5); }
constexpr int32_t kF0414 = Fraction(0.414213562);   // 1.414213562 = 1 + this
constexpr int32_t kF0152 = Fraction(0.152240935);   // 1.847759065 = 2 - this
constexpr int32_t kF0082 = Fraction(0.082392200);   // 1.082392200 = 1 + this
constexpr int32_t kF0386 = Fraction(0.386874070);   // 2.613125930 = 3 - this



// ---- source bytes ----------------------------------------------------------

bool Refill(Decoder& d)
{
    if (d.sourceEnded)
        return false;
    const uint8_t* data = nullptr;
    const size_t n = d.source.pull(&data, d.source.client);
    if (!n || !data) {
        d.sourceEnded = true;
        d.next = d.end = nullptr;
        return false;
    }
    d.next = data;
    d.end = data + n;
    return true;
}

inline int RawByte(Decoder& d)
{
    if (d.next == d.end && !Refill(d))
        return -1;
    return *d.next++;
}

int NextMarker(Decoder& d)
{
    if (d.pendingMarker >= 0) {
        const int marker = d.pendingMarker;
        d.pendingMarker = -1;
        if (marker == kSourceEnd)
            Fail(d, "Source EOF before marker");
        return marker;
    }
    for (;;) {
        int b = RawByte(d);
        if (b < 0)
            Fail(d, "Source EOF before marker");
        if (b != 0xFF)
            continue;
        do {
            b = RawByte(d);
            if (b < 0)
                Fail(d, "Source EOF before marker");
        } while (b == 0xFF);
        if (b != 0)
            return b;
    }
}

// A marker segment being read: what its length still covers.
struct Segment {
    Decoder& d;
    int32_t marker;
    int32_t remaining;

    int Byte()
    {
        if (remaining <= 0)
            Fail(d, "%ld marker segment length is too short", marker);
        --remaining;
        const int b = RawByte(d);
        if (b < 0)
            Fail(d, "Source EOF during marker");
        return b;
    }
    int Word()
    {
        const int high = Byte();
        return (high << 8) | Byte();
    }
    void Need(int32_t n)
    {
        if (remaining < n)
            Fail(d, "%ld marker segment length is too short", marker);
    }
    void Skip()
    {
        while (remaining > 0) {
            --remaining;
            if (RawByte(d) < 0)
                Fail(d, "Source EOF during marker");
        }
    }
};

Segment OpenSegment(Decoder& d, int marker)
{
    const int high = RawByte(d);
    const int low = high < 0 ? -1 : RawByte(d);
    if (low < 0)
        Fail(d, "Source EOF during marker");
    const int32_t length = (high << 8) | low;
    if (length < 2)
        Fail(d, "%ld marker segment length is too short", marker);
    return Segment{d, marker, length - 2};
}

// ---- headers ----------------------------------------------------------------

void ReadFrame(Decoder& d, int marker)
{
    if (d.sawSOF)
        Fail(d, "Second SOF marker not allowed");
    Segment s = OpenSegment(d, marker);
    if (s.Byte() != 8)
        Fail(d, "Frame spec precision not 8");
    d.height = s.Word();
    d.width = s.Word();
    if (!d.height)
        Fail(d, "0 length image (DNL markers not supported)");
    if (!d.width)
        Fail(d, "0 width image");
    const int n = s.Byte();
    if (n < 1 || n > 4)
        Fail(d, "Frame no. colors==%ld not [1..4]", n);
    s.Need(3 * n);
    for (int i = 0; i < n; ++i) {
        Component& c = d.frame[i];
        c = Component{};
        c.id = s.Byte();
        const int sampling = s.Byte();
        c.h = sampling >> 4;
        c.v = sampling & 15;
        c.quantTable = s.Byte();
    }
    s.Skip();
    d.frameComponents = n;
    d.componentCount = n;
    memcpy(d.component, d.frame, sizeof d.frame);
    SamplingMaxima(d, n, &d.frameHMax, &d.frameVMax);
    d.sawSOF = true;
}

void ReadQuant(Decoder& d)
{
    Segment s = OpenSegment(d, 0xDB);
    while (s.remaining > 0) {
        const int pqtq = s.Byte();
        const int table = pqtq & 15;
        if (table >= 4)
            Fail(d, "DQT segment QTable no. >= 4");
        const bool wide = (pqtq >> 4) != 0;
        s.Need(wide ? 128 : 64);
        for (int k = 0; k < 64; ++k) {
            const int value = wide ? s.Word() : s.Byte();
            if (!value)
                Fail(d, "DQT seg. ill. quantizer 0");
            d.quant[table][k] = static_cast<uint16_t>(value);
        }
        d.quantDefined[table] = true;
        if (table + 1 > d.quantTables)
            d.quantTables = table + 1;
    }
    d.sawDQT = true;
}

void ReadHuffman(Decoder& d)
{
    Segment s = OpenSegment(d, 0xC4);
    while (s.remaining > 0) {
        const int classAndNumber = s.Byte();
        const bool ac = classAndNumber >= 16;
        const int number = classAndNumber & 15;
        if ((classAndNumber & 0xEC) || number >= 4)
            Fail(d, "Bad DHT segment table no.");
        HuffTable& table = ac ? d.acTable[number] : d.dcTable[number];
        table.defined = false;
        s.Need(16);
        int32_t total = 0;
        table.counts[0] = 0;
        for (int length = 1; length <= 16; ++length) {
            table.counts[length] = static_cast<uint8_t>(s.Byte());
            total += table.counts[length];
        }
        CheckCounts(d, table, ac ? kMaxACValues : kMaxDCValues);
        s.Need(total);
        for (int32_t i = 0; i < total; ++i) {
            const int value = s.Byte();
            if (!ac && value > 11)
                Fail(d, "DC HuffTable unusable mag. category >= %ld", 12);
            if (ac && ((value & 15) > 10 || ((value & 15) == 0 && value != 0 && value != 0xF0)))
                Fail(d, "AC HuffTable unusable value %ld", value);
            table.values[i] = static_cast<uint8_t>(value);
        }
        BuildCodes(table);
        table.defined = true;
    }
    d.sawDHT = true;
}

void ReadMakerSegment(Decoder& d)
{
    Segment s = OpenSegment(d, 0xEE);
    // Recognised by its structure alone: 12 bytes or more with a transform
    // byte of 0, 1 or 2 at offset 11.
    if (s.remaining >= 12) {
        uint8_t bytes[12];
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(s.Byte());
        if (bytes[11] <= 2) {
            d.makerSegment = true;
            d.makerVersion = (bytes[5] << 8) | bytes[6];
            d.makerTransform = bytes[11];
        }
    }
    s.Skip();
}

void ResetBits(Decoder& d)
{
    d.bitBuffer = 0;
    d.bitCount = 0;
    d.fakeBits = 0;
}

void ScaleTable(const uint16_t* quantisers, int32_t* scaled)
{
    for (int k = 0; k < 64; ++k) {
        const int natural = kZigzagToNatural[k];
        const double value = quantisers[k] * kAanScale[natural >> 3] * kAanScale[natural & 7] * (1 << kFraction);
        // Held at 2^21, so that an AC value (at most 1023 in magnitude)
        // times its factor stays in 32 bits; above it (16-bit quantisers
        // only) a value of 2 or more saturates anyway.
        scaled[k] = value >= kScaledLimit ? kScaledLimit : static_cast<int32_t>(value + 0.5);
    }
}

void BuildScaledTables(Decoder& d)
{
    for (int t = 0; t < 4; ++t)
        if (d.quantDefined[t])
            d.routines->scaleTable(d.quant[t], d.scaled[t]);
}

// The largest magnitude of an AC value: the tables refuse larger sizes.
constexpr int32_t kLargestAc = 1023;

void BuildBlockTables(Decoder& d)
{
    for (int i = 0; i < d.scanComponents; ++i) {
        const Component& c = d.component[i];
        Decoder::BlockTables& t = d.blockTables[i];
        memcpy(t.fastAc, d.acTable[c.acTable].fastAc, sizeof t.fastAc);
        memcpy(t.scaled, d.scaled[c.quantTable], sizeof d.scaled[0]);
        memset(t.scaled + 64, 0, sizeof t.scaled - sizeof d.scaled[0]);
        memcpy(t.natural, kZigzagToNatural, sizeof t.natural);
        t.clamp = false;
        for (int k = 1; k < 64; ++k)
            if (t.scaled[k] > kCoefLimit / kLargestAc || t.scaled[k] < -(kCoefLimit / kLargestAc))
                t.clamp = true;
    }
}

// YCbCr with the colour components at half the horizontal resolution of
// the luma (and the frame's): a pair of pixels takes one chroma sample.
bool HalfChromaPairs(const Decoder& d)
{
    return d.transform == 1 && d.scanComponents == 3 && d.hMax == 2 && d.component[0].h == 2 &&
           d.component[1].h == 1 && d.component[2].h == 1;
}

void ReadScan(Decoder& d)
{
    if (!d.sawSOI)
        Fail(d, "SOS, DHT, DQT, or EOI marker before SOI marker");
    if (!d.sawSOF || !d.sawDQT || !d.sawDHT)
        Fail(d, "JPEG SOFn, DQT, or DHT marker missing before SOS");
    Segment s = OpenSegment(d, 0xDA);
    const int n = s.Byte();
    if (n == 0)
        Fail(d, "No. scan components=0");
    if (n > d.frameComponents)
        Fail(d, "No. scan components > no. frame comp.");
    s.Need(2 * n + 3);
    int32_t position = 0;
    for (int i = 0; i < n; ++i) {
        const int id = s.Byte();
        const int selectors = s.Byte();
        int32_t j = position;
        while (j < d.frameComponents && d.frame[j].id != id)
            ++j;
        if (j == d.frameComponents)
            Fail(d, "No frame comp. ID equal to a scan component ID");
        position = j + 1;
        Component c = d.frame[j];
        if (c.quantTable >= d.quantTables || c.quantTable >= 4 || !d.quantDefined[c.quantTable])
            Fail(d, "SOF specified a QTable >= no. QTables");
        c.dcTable = selectors >> 4;
        c.acTable = selectors & 15;
        if (c.dcTable >= 4 || !d.dcTable[c.dcTable].defined)
            Fail(d, "Undefined DC HuffTable %ld", c.dcTable);
        if (c.acTable >= 4 || !d.acTable[c.acTable].defined)
            Fail(d, "Undefined AC HuffTable %ld", c.acTable);
        c.dcPredictor = 0;
        c.lines = nullptr;
        d.component[i] = c;
    }
    s.Skip();  // spectral selection and approximation: sequential only
    d.scanComponents = n;
    d.lineBytes = n * d.width;
    if (d.lineBytes > kJpegMaxLineBytes)
        Fail(d, "Line of %ld bytes over 32767", d.lineBytes);

    SetupSampling(d, n, false, d.frameHMax, d.frameVMax);
    int32_t transform = kTransformUndecided;
    if (d.makerSegment)
        transform = d.makerTransform;
    else if (d.params.colorTransform >= 0)
        transform = d.params.colorTransform;
    else if (d.frameComponents == 3 && d.frame[0].id == 'R' && d.frame[1].id == 'G' && d.frame[2].id == 'B')
        transform = 0;  // components named as RGB carry no transform
    d.transform = ResolveTransform(d, transform, n, d.frameComponents);

    for (int i = 0; i < n; ++i) {
        Component& c = d.component[i];
        c.lines = static_cast<uint8_t*>(Allocate(d, static_cast<size_t>(c.lineWidth) * 8 * c.v));
        d.expanded[i] = c.h == d.hMax
                            ? nullptr
                            : static_cast<uint8_t*>(Allocate(d, static_cast<size_t>(d.mcusPerRow) * 8 * d.hMax));
    }
    d.line = static_cast<uint8_t*>(Allocate(d, static_cast<size_t>(d.lineBytes)));
    d.offsets = nullptr;
    d.offsetsRows[0] = d.offsetsRows[1] = nullptr;
    if (HalfChromaPairs(d)) {
        // Whole groups of eight chroma samples, which the chroma rows (of
        // whole MCUs, 8 samples each) hold.
        d.offsetsLength = ((d.width + 1) / 2 + 7) & ~7;
        d.offsets = static_cast<int16_t*>(Allocate(d, sizeof(int16_t) * 3 * static_cast<size_t>(d.offsetsLength)));
    }
    if (n == 1) {
        const Component& c = d.component[0];
        const int32_t componentHeight = (d.height * c.v + d.vMax - 1) / d.vMax;
        d.blockRows = (componentHeight + 7) / 8;
    }
    BuildScaledTables(d);
    BuildBlockTables(d);
    d.restartCountdown = d.restartInterval;
    d.nextRestart = 0;
    ResetBits(d);
    d.pendingMarker = -1;
    d.mcuRow = 0;
    d.lineInRow = 0;
    d.linesDone = 0;
    d.state = kMcuRow;
}

// Reads markers up to a start of scan (true) or the end of the image.
bool ReadHeaders(Decoder& d)
{
    for (;;) {
        const int marker = NextMarker(d);
        switch (marker) {
        case 0xD8:
            d.sawSOI = true;
            d.restartInterval = 0;
            break;
        case 0xC0:
        case 0xC1:
            ReadFrame(d, marker);
            break;
        case 0xC4:
            if (!d.sawSOI)
                Fail(d, "SOS, DHT, DQT, or EOI marker before SOI marker");
            ReadHuffman(d);
            break;
        case 0xDB:
            if (!d.sawSOI)
                Fail(d, "SOS, DHT, DQT, or EOI marker before SOI marker");
            ReadQuant(d);
            break;
        case 0xDD: {
            Segment s = OpenSegment(d, marker);
            d.restartInterval = s.Word();
            s.Skip();
            break;
        }
        case 0xDA:
            ReadScan(d);
            return true;
        case 0xD9:
            if (!d.sawSOI)
                Fail(d, "SOS, DHT, DQT, or EOI marker before SOI marker");
            return false;
        case 0xEE:
            ReadMakerSegment(d);
            break;
        default:
            if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
                OpenSegment(d, marker).Skip();
                break;
            }
            Fail(d, "Non-baseline or invalid marker code = %ld", marker);
        }
    }
}

// ---- entropy-coded blocks ---------------------------------------------------

}  // namespace

void FillBitsFrom(Decoder& d)
{
    uint32_t& buffer = d.bitBuffer;
    int32_t& count = d.bitCount;
    if (d.pendingMarker < 0 && d.end - d.next >= 4) {
        const uint8_t* next = d.next;
        uint32_t bits = buffer;
        int32_t n = count;
        while (n < 24 && *next != 0xFF) {
            bits |= static_cast<uint32_t>(*next++) << (24 - n);
            n += 8;
        }
        d.next = next;
        buffer = bits;
        count = n;
    }
    while (count < 24) {
        uint32_t byte = 0;
        if (d.pendingMarker < 0) {
            int b = RawByte(d);
            if (b == 0xFF) {
                do
                    b = RawByte(d);
                while (b == 0xFF);
                if (b == 0)
                    byte = 0xFF;
                else if (b > 0)
                    d.pendingMarker = b;
            } else if (b >= 0) {
                byte = static_cast<uint32_t>(b);
            }
            if (b < 0 || d.pendingMarker >= 0) {
                // A marker or the end: zero bits from here on.
                if (d.pendingMarker < 0)
                    d.pendingMarker = kSourceEnd;
                d.fakeBits += 8;
            }
        } else {
            d.fakeBits += 8;
        }
        buffer |= byte << (24 - count);
        count += 8;
    }
}

namespace {


// Real data never comes near the bound: a branch that is not taken costs
// less than two selects.
inline int32_t ClampCoef(int32_t value)
{
    if (__builtin_expect(static_cast<uint32_t>(value) + static_cast<uint32_t>(kCoefLimit) > 2u * kCoefLimit, 0))
        return value > 0 ? kCoefLimit : -kCoefLimit;
    return value;
}

}  // namespace

void FailMarkerInBlock(Decoder& d)
{
    const int marker = d.pendingMarker;
    if (marker == kSourceEnd || marker < 0)
        Fail(d, "Source EOF in 8x8 block no. %ld", static_cast<long>(d.blocksDone));
    if (marker >= 0xD0 && marker <= 0xD7)
        Fail(d, "Unexpected JPEG RST%d marker in MCU", marker - 0xD0);
    Fail(d, "Illegal JPEG marker 0x%2X in MCU", marker);
}

namespace {

inline uint8_t Descale(int32_t value)
{
    value >>= kOutShift;
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The columns and the rows that zigzag indexes 0 to k reach, as bit masks.
const uint8_t kColumnsUpTo[64] = {
    0x01, 0x03, 0x03, 0x03, 0x03, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x1F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};
const uint8_t kRowsUpTo[64] = {
    0x01, 0x01, 0x03, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x0F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
    0x1F, 0x1F, 0x1F, 0x1F, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
    0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// One 1-D pass of the scaled fast inverse DCT on four columns (or rows) at
// once in SSE2. Each lane takes the sums and the high words of 64-bit
// products (x * factor >> 32, x signed) that the transform is defined by,
// so the results are those of the integer transform to the bit.
struct Idct4 {
    __m128i o[8];

    // The high word of the signed 64-bit product of each lane and a
    // fraction below 2^31: the unsigned product's, less the fraction where
    // the lane is negative.
    static __m128i MulHigh(__m128i x, __m128i fraction)
    {
        const __m128i even = _mm_mul_epu32(x, fraction);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), fraction);
        // The high words of lanes 0, 2 (even) and 1, 3 (odd), back in order.
        const __m128i high = _mm_shuffle_epi32(
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(3, 1, 3, 1))),
            _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_sub_epi32(high, _mm_and_si128(_mm_srai_epi32(x, 31), fraction));
    }
    static __m128i Mul1414(__m128i x) { return _mm_add_epi32(x, MulHigh(x, _mm_set1_epi32(kF0414))); }
    static __m128i Mul1847(__m128i x)
    {
        return _mm_sub_epi32(_mm_add_epi32(x, x), MulHigh(x, _mm_set1_epi32(kF0152)));
    }
    static __m128i Mul1082(__m128i x) { return _mm_add_epi32(x, MulHigh(x, _mm_set1_epi32(kF0082))); }
    static __m128i Mul2613(__m128i x)
    {
        return _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(x, x), x), MulHigh(x, _mm_set1_epi32(kF0386)));
    }

    // inputs: 8, or 4 when in[4..7] are zero (not read); the sums with
    // the zeros fall away, and the results are the same to the bit.
    template <int inputs>
    __attribute__((always_inline)) void Run(const __m128i* in)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i in4 = inputs > 4 ? in[4] : zero;
        const __m128i in5 = inputs > 4 ? in[5] : zero;
        const __m128i in6 = inputs > 4 ? in[6] : zero;
        const __m128i in7 = inputs > 4 ? in[7] : zero;
        const __m128i t10 = inputs > 4 ? _mm_add_epi32(in[0], in4) : in[0];
        const __m128i t11 = inputs > 4 ? _mm_sub_epi32(in[0], in4) : in[0];
        const __m128i t13 = inputs > 4 ? _mm_add_epi32(in[2], in6) : in[2];
        const __m128i t12 = _mm_sub_epi32(Mul1414(inputs > 4 ? _mm_sub_epi32(in[2], in6) : in[2]), t13);
        const __m128i e0 = _mm_add_epi32(t10, t13);
        const __m128i e3 = _mm_sub_epi32(t10, t13);
        const __m128i e1 = _mm_add_epi32(t11, t12);
        const __m128i e2 = _mm_sub_epi32(t11, t12);

        const __m128i z13 = inputs > 4 ? _mm_add_epi32(in5, in[3]) : in[3];
        const __m128i z10 = _mm_sub_epi32(in5, in[3]);
        const __m128i z11 = inputs > 4 ? _mm_add_epi32(in[1], in7) : in[1];
        const __m128i z12 = inputs > 4 ? _mm_sub_epi32(in[1], in7) : in[1];
        const __m128i o7 = _mm_add_epi32(z11, z13);
        const __m128i o11 = Mul1414(_mm_sub_epi32(z11, z13));
        const __m128i z5 = Mul1847(_mm_add_epi32(z10, z12));
        const __m128i o10 = _mm_sub_epi32(Mul1082(z12), z5);
        const __m128i o12 = _mm_sub_epi32(z5, Mul2613(z10));
        const __m128i o6 = _mm_sub_epi32(o12, o7);
        const __m128i o5 = _mm_sub_epi32(o11, o6);
        const __m128i o4 = _mm_add_epi32(o10, o5);
        o[0] = _mm_add_epi32(e0, o7);
        o[7] = _mm_sub_epi32(e0, o7);
        o[1] = _mm_add_epi32(e1, o6);
        o[6] = _mm_sub_epi32(e1, o6);
        o[2] = _mm_add_epi32(e2, o5);
        o[5] = _mm_sub_epi32(e2, o5);
        o[4] = _mm_add_epi32(e3, o4);
        o[3] = _mm_sub_epi32(e3, o4);
    }
};

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& e)
{
    const __m128i ab0 = _mm_unpacklo_epi32(a, b);
    const __m128i ab1 = _mm_unpackhi_epi32(a, b);
    const __m128i ce0 = _mm_unpacklo_epi32(c, e);
    const __m128i ce1 = _mm_unpackhi_epi32(c, e);
    a = _mm_unpacklo_epi64(ab0, ce0);
    b = _mm_unpackhi_epi64(ab0, ce0);
    c = _mm_unpacklo_epi64(ab1, ce1);
    e = _mm_unpackhi_epi64(ab1, ce1);
}

// The column pass over the four columns from coef (rows of the group one
// vector each) into work, then the row pass of four rows of the block from
// work's two groups: the transposed work gives each column of those rows as
// one vector, and the outputs are transposed back to rows of pixels. rows
// and columns: 8, or 4 when rows (columns) 4 to 7 are zero.
template <int rows, bool clear>
__attribute__((always_inline)) inline void ColumnGroup(int32_t* coef, __m128i* work)
{
    __m128i in[8];
    for (int y = 0; y < rows; ++y) {
        in[y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + y * 8));
        if (clear)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + y * 8), _mm_setzero_si128());
    }
    Idct4 pass;
    pass.Run<rows>(in);
    for (int y = 0; y < 8; ++y)
        work[y] = pass.o[y];
}

template <int columns>
__attribute__((always_inline)) inline void RowHalf(const __m128i (*work)[8], int h, uint8_t* out, int32_t stride)
{
    __m128i in[8];
    for (int g = 0; g < columns / 4; ++g) {
        in[4 * g + 0] = work[g][4 * h + 0];
        in[4 * g + 1] = work[g][4 * h + 1];
        in[4 * g + 2] = work[g][4 * h + 2];
        in[4 * g + 3] = work[g][4 * h + 3];
        Transpose4(in[4 * g + 0], in[4 * g + 1], in[4 * g + 2], in[4 * g + 3]);
    }
    Idct4 pass;
    pass.Run<columns>(in);
    const __m128i shiftedOut = _mm_cvtsi32_si128(kOutShift);
    __m128i o[8];
    for (int x = 0; x < 8; ++x)
        o[x] = _mm_sra_epi32(pass.o[x], shiftedOut);
    // Saturating packs clamp to 0..255 as Descale does, and the samples are
    // transposed as bytes: o[x] is column x of the four rows, so the packs
    // give columns 0-3 and 4-7 one after the other, four bytes each, and
    // three rounds of byte interleaving turn them into rows.
    const __m128i left = _mm_packus_epi16(_mm_packs_epi32(o[0], o[1]), _mm_packs_epi32(o[2], o[3]));
    const __m128i right = _mm_packus_epi16(_mm_packs_epi32(o[4], o[5]), _mm_packs_epi32(o[6], o[7]));
    const __m128i columns04 = _mm_unpacklo_epi8(left, right);  // columns 0, 4, then 1, 5
    const __m128i columns26 = _mm_unpackhi_epi8(left, right);  // columns 2, 6, then 3, 7
    const __m128i even = _mm_unpacklo_epi8(columns04, columns26);  // columns 0, 2, 4, 6 of each row
    const __m128i odd = _mm_unpackhi_epi8(columns04, columns26);   // columns 1, 3, 5, 7
    const __m128i rows01 = _mm_unpacklo_epi8(even, odd);
    const __m128i rows23 = _mm_unpackhi_epi8(even, odd);
    uint8_t* row = out + 4 * h * stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(rows01, rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * stride), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * stride), _mm_unpackhi_epi64(rows23, rows23));
}

// The whole transform with the columns 4 to 7 zero (columns 4) or not;
// clear: the coefficients read are left zero.
template <int columns, bool clear>
void InverseDctOf(int32_t* coef, uint32_t columnMask, uint32_t rowMask, uint8_t* out, int32_t stride)
{
    // work[g][y] holds rows y of columns 4g..4g+3.
    __m128i work[2][8];
    for (int g = 0; g < columns / 4; ++g) {
        if (!(columnMask >> (4 * g) & 15)) {
            for (int y = 0; y < 8; ++y)
                work[g][y] = _mm_setzero_si128();
        } else if (rowMask & 0xF0) {
            ColumnGroup<8, clear>(coef + 4 * g, work[g]);
        } else {
            ColumnGroup<4, clear>(coef + 4 * g, work[g]);
        }
    }
    RowHalf<columns>(work, 0, out, stride);
    RowHalf<columns>(work, 1, out, stride);
}

// coef: natural order, DC already biased; columnMask and rowMask: the
// columns and rows that may hold nonzero coefficients (bit 0 always set).
// A group of four columns with nothing in it transforms to zeros, and
// zero rows or columns from 4 on are left out of the sums. clear: the
// coefficients are left zero (those outside the masks are zero already).
template <bool clear>
void InverseDct(int32_t* coef, uint32_t columnMask, uint32_t rowMask, uint8_t* out, int32_t stride)
{
    if (columnMask == 1 && rowMask == 1) {
        const uint8_t flat = Descale(coef[0]);
        if (clear)
            coef[0] = 0;
        for (int y = 0; y < 8; ++y)
            memset(out + y * stride, flat, 8);
        return;
    }
    if (columnMask & 0xF0)
        InverseDctOf<8, clear>(coef, columnMask, rowMask, out, stride);
    else
        InverseDctOf<4, clear>(coef, columnMask, rowMask, out, stride);
}

// Tops the bit buffer up to at least 24 bits (fake ones included), enough
// for two whole coefficients of the look-up. With four plain bytes ahead
// they are read at once, in their places past the count, and as many
// whole bytes counted as fit; the bits of the others are those that
// taking them in later ors in again.
__attribute__((always_inline)) inline void TopUp(Decoder& d, uint32_t& buffer, int32_t& count)
{
    // Every fill leaves 31 bits at most, so the shift by count is defined;
    // from 24 bits on no byte is counted, which spares a branch on count.
    const uint8_t* next = d.next;
    if (d.pendingMarker < 0 && d.end - next >= 4) {
        uint32_t word;
        memcpy(&word, next, 4);
        // No byte of 0xFF (stuffing or a marker) among the four: a zero
        // byte of the inverted word is one.
        const uint32_t inverted = ~word;
        if (!((inverted - 0x01010101u) & word & 0x80808080u)) {
            buffer |= __builtin_bswap32(word) >> count;
            const int32_t bytes = (31 - count) >> 3;
            d.next = next + bytes;
            count += bytes << 3;
            return;
        }
    }
    if (count < 24)
        FillBitsThrough(d, buffer, count);
}

// One coefficient from the look-up (fast nonzero) into t.coef, k past it.
// No test of k: past 63 the padded tables give coef[63] a zero, k passes
// 64 and the block fails after its loop.
template <bool clamp>
__attribute__((always_inline)) inline void PutFast(Decoder::BlockTables& t, int32_t fast, int& k, uint32_t& buffer,
                                                   int32_t& count)
{
    k += (fast >> 4) & 15;
    const int used = fast & 15;
    buffer <<= used;
    count -= used;
    const int32_t value = (fast >> 8) * t.scaled[k];
    t.coef[t.natural[k]] = clamp ? ClampCoef(value) : value;
    ++k;
}

// The AC coefficients of a block from index 1 on into t.coef, dequantised
// (clamped to the coefficients' bound when the table needs it); answers
// one past the last index reached, over 64 when a run passed index 63.
template <bool clamp>
__attribute__((always_inline)) inline int DecodeAc(Decoder& d, Decoder::BlockTables& t, const HuffTable& ac,
                                                   uint32_t& buffer, int32_t& count)
{
    int k = 1;
    for (;;) {
        // Two coefficients of the look-up per top-up: each takes 11 bits
        // at most.
        TopUp(d, buffer, count);
        int32_t fast = t.fastAc[buffer >> (32 - kLookaheadBits)];
        if (fast) {
            PutFast<clamp>(t, fast, k, buffer, count);
            if (k >= 64)
                return k;
            fast = t.fastAc[buffer >> (32 - kLookaheadBits)];
            if (fast) {
                PutFast<clamp>(t, fast, k, buffer, count);
                if (k >= 64)
                    return k;
                continue;
            }
        }
        const int symbol = DecodeSymbol(d, ac, buffer, count);
        const int run = symbol >> 4;
        const int size = symbol & 15;
        if (!size) {
            if (run != 15)
                return k;
            k += 16;
            if (k >= 64)
                return k;
            continue;
        }
        k += run;
        if (k > 63)
            Fail(d, "Coefficient index past 63 in 8x8 block no. %ld", static_cast<long>(d.blocksDone));
        const int32_t value = ReceiveExtend(d, size, buffer, count) * t.scaled[k];
        t.coef[t.natural[k]] = clamp ? ClampCoef(value) : value;
        if (++k >= 64)
            return k;
    }
}

void DecodeBlock(Decoder& d, Component& c, uint8_t* out, int32_t stride)
{
    uint32_t buffer = d.bitBuffer;
    int32_t count = d.bitCount;
    const HuffTable& dc = d.dcTable[c.dcTable];
    Decoder::BlockTables& t = d.blockTables[&c - d.component];

    TopUp(d, buffer, count);
    int32_t diff;
    const int32_t fastDc = dc.fastAc[buffer >> (32 - kLookaheadBits)];
    if (fastDc) {
        const int used = fastDc & 15;
        buffer <<= used;
        count -= used;
        diff = fastDc >> 8;
    } else {
        const int dcSize = DecodeSymbol(d, dc, buffer, count);
        diff = dcSize ? ReceiveExtend(d, dcSize, buffer, count) : 0;
    }
    // The predictor keeps 16 bits, as no real DC value needs more.
    c.dcPredictor = static_cast<int16_t>(c.dcPredictor + diff);
    const int32_t* q = d.scaled[c.quantTable];
    const int64_t dcValue = static_cast<int64_t>(c.dcPredictor) * q[0];
    t.coef[0] = (dcValue > kCoefLimit ? kCoefLimit : dcValue < -kCoefLimit ? -kCoefLimit : static_cast<int32_t>(dcValue)) +
                kOutBias;
    // Past the loop, k - 1 is at or past the last coefficient stored (a run
    // of 16 zeros may follow it): the masks it gives may take in zero
    // columns and rows, which the transform's results do not depend on.
    const HuffTable& ac = d.acTable[c.acTable];
    const int k = t.clamp ? DecodeAc<true>(d, t, ac, buffer, count) : DecodeAc<false>(d, t, ac, buffer, count);
    if (k > 64)
        Fail(d, "Coefficient index past 63 in 8x8 block no. %ld", static_cast<long>(d.blocksDone));
    d.bitBuffer = buffer;
    d.bitCount = count;
    if (count < d.fakeBits)
        FailMarkerInBlock(d);
    ++d.blocksDone;
    // The transform leaves the coefficients it reads zero for the next block.
    InverseDct<true>(t.coef, kColumnsUpTo[k - 1], kRowsUpTo[k - 1], out, stride);
}


// The MCUs of the row in runs between restart markers. Whatever marker
// ends an interval is taken; its number is not compared with the expected
// one.
void DecodeMcuRow(Decoder& d)
{
    int32_t total = d.mcusPerRow;
    if (d.scanComponents == 1) {
        const Component& c = d.component[0];
        int32_t rows = d.blockRows - d.mcuRow * c.v;
        if (rows > c.v)
            rows = c.v;
        total = rows * c.blocksPerLine;
    }
    for (int32_t done = 0; done < total;) {
        int32_t run = total - done;
        if (d.restartInterval) {
            if (d.restartCountdown == 0) {
                ResetBits(d);
                NextMarker(d);
                for (int i = 0; i < d.scanComponents; ++i)
                    d.component[i].dcPredictor = 0;
                d.nextRestart = (d.nextRestart + 1) & 7;
                d.restartCountdown = d.restartInterval;
            }
            if (run > d.restartCountdown)
                run = d.restartCountdown;
            d.restartCountdown -= run;
        }
        d.routines->decodeMcus(d, done, run);
        done += run;
    }
}

// ---- line output ------------------------------------------------------------

}  // namespace

int32_t ComponentRow(int32_t a, int32_t b, int32_t v, int32_t vMax)
{
    if (v == 1)
        return a;
    if (v == vMax)
        return a * v + b;
    if (vMax == 4 && v == 3)
        return a * v + (b + 1) / 2;
    return a * v + b / 2;  // 2 under 4 or 3
}

void Expand(const uint8_t* in, uint8_t* out, int32_t groups, int32_t h, int32_t hMax)
{
    if (h == 1) {
        if (hMax == 2) {
            for (int32_t g = 0; g < groups; ++g, out += 2)
                out[0] = out[1] = in[g];
        } else {
            for (int32_t g = 0; g < groups; ++g, out += hMax)
                memset(out, in[g], static_cast<size_t>(hMax));
        }
    } else if (h == 2 && hMax == 4) {
        for (int32_t g = 0; g < groups; ++g, in += 2, out += 4) {
            out[0] = out[1] = in[0];
            out[2] = out[3] = in[1];
        }
    } else if (h == 2) {  // under 3
        for (int32_t g = 0; g < groups; ++g, in += 2, out += 3) {
            out[0] = in[0];
            out[1] = static_cast<uint8_t>((in[0] + in[1] + 1) / 2);
            out[2] = in[1];
        }
    } else {  // 3 under 4
        for (int32_t g = 0; g < groups; ++g, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = out[2] = in[1];
            out[3] = in[2];
        }
    }
}

namespace {

// ---- colour conversion --------------------------------------------------------
//
// YCbCr to RGB sixteen pixels at a time. On centred chroma the offsets are
// red round(1.402 cr), blue round(1.772 cb) and green
// (round(-0.34414 cb 2^16) + round(-0.71414 cr 2^16) + 2^15) >> 16, each
// rounded half away from zero; the forms below give those values to the
// bit for every chroma value and every pair of them (all were checked when
// the factors were chosen): red (cr 5743 + 2034) >> 12, taken as
// ((cr 2^8 5743 >> 16) + 8) >> 4 in 16-bit lanes, blue (cb 29033 + 8164)
// >> 14, taken as ((cb 2^8 29033 >> 16) + 32) >> 6, and green (cb -360857
// + cr -748830 + 524294) >> 20, which needs the 20 bits. The green products
// are split into a part on chroma * 64 and a remainder, so that each fits
// a 16-bit madd.
constexpr int16_t kRedFactor = 5743, kRedBias = 8, kRedShift = 4;
constexpr int16_t kBlueFactor = 29033, kBlueBias = 32, kBlueShift = 6;
constexpr int32_t kGreenCb = -360857, kGreenCr = -748830, kGreenBias = 524294, kGreenShift = 20;
constexpr int32_t Pair(int32_t cbFactor, int32_t crFactor)
{
    return static_cast<int32_t>((static_cast<uint32_t>(crFactor) << 16) | (static_cast<uint32_t>(cbFactor) & 0xFFFF));
}
constexpr int32_t High64(int32_t factor) { return factor >= 0 ? factor / 64 : -((-factor + 63) / 64); }
constexpr int32_t Low64(int32_t factor) { return factor - 64 * High64(factor); }

// Four pixels' (cb, cr) pairs, centred, one pair a 32-bit lane: the green
// offsets.
inline __m128i GreenOffsets(__m128i pairs)
{
    const __m128i high = _mm_madd_epi16(_mm_slli_epi16(pairs, 6),
                                        _mm_set1_epi32(Pair(High64(kGreenCb), High64(kGreenCr))));
    const __m128i low = _mm_madd_epi16(pairs, _mm_set1_epi32(Pair(Low64(kGreenCb), Low64(kGreenCr))));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(high, low), _mm_set1_epi32(kGreenBias)), kGreenShift);
}

// Eight pixels' centred chroma in 16-bit lanes: the red, green and blue
// offsets in 16-bit lanes.
inline void ChromaOffsets(__m128i cb, __m128i cr, __m128i& red, __m128i& green, __m128i& blue)
{
    red = _mm_srai_epi16(
        _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(cr, 8), _mm_set1_epi16(kRedFactor)), _mm_set1_epi16(kRedBias)),
        kRedShift);
    blue = _mm_srai_epi16(
        _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(cb, 8), _mm_set1_epi16(kBlueFactor)), _mm_set1_epi16(kBlueBias)),
        kBlueShift);
    green = _mm_packs_epi32(GreenOffsets(_mm_unpacklo_epi16(cb, cr)), GreenOffsets(_mm_unpackhi_epi16(cb, cr)));
}

// Eight pixels: luma and centred chroma in 16-bit lanes, the channels out
// in 16-bit lanes, not yet clamped.
inline void Ycc8(__m128i luma, __m128i cb, __m128i cr, __m128i& red, __m128i& green, __m128i& blue)
{
    ChromaOffsets(cb, cr, red, green, blue);
    red = _mm_add_epi16(luma, red);
    green = _mm_add_epi16(luma, green);
    blue = _mm_add_epi16(luma, blue);
}

// Four pixels as 32-bit lanes r | g << 8 | b << 16: their 12 bytes first
// in the result.
inline __m128i PackRgb4(__m128i pixels)
{
    const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
    const __m128i pairs = _mm_or_si128(_mm_and_si128(pixels, low32), _mm_srli_epi64(_mm_andnot_si128(low32, pixels), 8));
    const __m128i low64 = _mm_set_epi32(0, 0, -1, -1);
    return _mm_or_si128(_mm_and_si128(pairs, low64), _mm_srli_si128(_mm_andnot_si128(low64, pairs), 2));
}

// Sixteen pixels' channels, clamped, as 48 bytes of RGB at out, which
// may be written up to 52 bytes from its start.
inline void StoreRgb16(__m128i red, __m128i green, __m128i blue, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i rg0 = _mm_unpacklo_epi8(red, green);
    const __m128i rg1 = _mm_unpackhi_epi8(red, green);
    const __m128i b0z = _mm_unpacklo_epi8(blue, zero);
    const __m128i b1z = _mm_unpackhi_epi8(blue, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 0), PackRgb4(_mm_unpacklo_epi16(rg0, b0z)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), PackRgb4(_mm_unpackhi_epi16(rg0, b0z)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), PackRgb4(_mm_unpacklo_epi16(rg1, b1z)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), PackRgb4(_mm_unpackhi_epi16(rg1, b1z)));
}

// Sixteen pixels from luma, chroma and, for CMYK, K. out receives 48 bytes
// (64 for CMYK) and may be written up to 64 bytes from its start.
inline void Ycc16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, int32_t cmyk, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i blueChroma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
    const __m128i redChroma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
    __m128i r0, g0, b0, r1, g1, b1;
    Ycc8(_mm_unpacklo_epi8(luma, zero), _mm_sub_epi16(_mm_unpacklo_epi8(blueChroma, zero), centre),
         _mm_sub_epi16(_mm_unpacklo_epi8(redChroma, zero), centre), r0, g0, b0);
    Ycc8(_mm_unpackhi_epi8(luma, zero), _mm_sub_epi16(_mm_unpackhi_epi8(blueChroma, zero), centre),
         _mm_sub_epi16(_mm_unpackhi_epi8(redChroma, zero), centre), r1, g1, b1);
    // Saturating packs clamp to 0..255.
    __m128i red = _mm_packus_epi16(r0, r1);
    __m128i green = _mm_packus_epi16(g0, g1);
    __m128i blue = _mm_packus_epi16(b0, b1);
    if (cmyk) {
        const __m128i ones = _mm_set1_epi8(-1);
        red = _mm_xor_si128(red, ones);
        green = _mm_xor_si128(green, ones);
        blue = _mm_xor_si128(blue, ones);
        const __m128i black = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
        const __m128i rg0 = _mm_unpacklo_epi8(red, green);
        const __m128i rg1 = _mm_unpackhi_epi8(red, green);
        const __m128i bk0 = _mm_unpacklo_epi8(blue, black);
        const __m128i bk1 = _mm_unpackhi_epi8(blue, black);
        __m128i* to = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(to + 0, _mm_unpacklo_epi16(rg0, bk0));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(rg0, bk0));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(rg1, bk1));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(rg1, bk1));
        return;
    }
    StoreRgb16(red, green, blue, out);
}

// A whole line. Rows are read 16 samples at a time while that stays within
// the line's width; the last pixels go through padded copies, so that no
// read or write passes the rows or the line.
void YccRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* k, int32_t width, int32_t cmyk,
            uint8_t* out)
{
    const int32_t pixelBytes = cmyk ? 4 : 3;
    int32_t x = 0;
    // A group writes 52 bytes (RGB) or 64 (CMYK) from its start: 18 pixels'
    // room keeps both inside the line.
    for (; x + 18 <= width; x += 16, out += 16 * pixelBytes)
        Ycc16(y + x, cb + x, cr + x, k ? k + x : nullptr, cmyk, out);
    while (x < width) {
        alignas(16) uint8_t luma[16] = {}, blue[16] = {}, red[16] = {}, black[16] = {};
        alignas(16) uint8_t pixels[64];
        const int32_t count = width - x < 16 ? width - x : 16;
        memcpy(luma, y + x, static_cast<size_t>(count));
        memcpy(blue, cb + x, static_cast<size_t>(count));
        memcpy(red, cr + x, static_cast<size_t>(count));
        if (k)
            memcpy(black, k + x, static_cast<size_t>(count));
        Ycc16(luma, blue, red, black, cmyk, pixels);
        memcpy(out, pixels, static_cast<size_t>(count * pixelBytes));
        x += count;
        out += count * pixelBytes;
    }
}

// The red, green and blue offsets of eight chroma samples.
inline void ChromaOffsets8(const uint8_t* cb, const uint8_t* cr, int16_t* red, int16_t* green, int16_t* blue)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i blueChroma =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), centre);
    const __m128i redChroma =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), centre);
    __m128i r, g, b;
    ChromaOffsets(blueChroma, redChroma, r, g, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green), g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue), b);
}

// Sixteen pixels from luma and the offsets of their eight chroma samples,
// each widened to its pair of pixels; out as Ycc16's.
inline void YccPairs16(const uint8_t* y, const int16_t* red, const int16_t* green, const int16_t* blue, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i low = _mm_unpacklo_epi8(luma, zero);
    const __m128i high = _mm_unpackhi_epi8(luma, zero);
    auto channel = [&](const int16_t* offsets) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets));
        return _mm_packus_epi16(_mm_add_epi16(low, _mm_unpacklo_epi16(o, o)),
                                _mm_add_epi16(high, _mm_unpackhi_epi16(o, o)));
    };
    StoreRgb16(channel(red), channel(green), channel(blue), out);
}

// A whole line of pairs, the offsets current; as YccRow, the last pixels
// through padded copies.
void YccPairsRow(const uint8_t* y, const Decoder& d, int32_t width, uint8_t* out)
{
    const int16_t* red = d.offsets;
    const int16_t* green = red + d.offsetsLength;
    const int16_t* blue = green + d.offsetsLength;
    int32_t x = 0;
    for (; x + 18 <= width; x += 16, out += 48)
        YccPairs16(y + x, red + x / 2, green + x / 2, blue + x / 2, out);
    while (x < width) {
        // x / 2 is a multiple of 8 below the offsets' length, itself one.
        alignas(16) uint8_t luma[16] = {};
        alignas(16) uint8_t pixels[64];
        const int32_t count = width - x < 16 ? width - x : 16;
        memcpy(luma, y + x, static_cast<size_t>(count));
        YccPairs16(luma, red + x / 2, green + x / 2, blue + x / 2, pixels);
        memcpy(out, pixels, static_cast<size_t>(count * 3));
        x += count;
        out += count * 3;
    }
}

const uint8_t* ProduceLine(Decoder& d)
{
    const int32_t a = d.lineInRow / d.vMax;
    const int32_t b = d.lineInRow % d.vMax;
    const uint8_t* rows[kMaxComponents];
    const int32_t groups = (d.width + d.hMax - 1) / d.hMax;
    // YCbCr with the colour components at half the horizontal resolution
    // converts a pair of pixels from one colour sample, unwidened.
    const bool pairs = d.offsets != nullptr;
    for (int i = 0; i < d.scanComponents; ++i) {
        const Component& c = d.component[i];
        const uint8_t* row = c.lines + static_cast<size_t>(ComponentRow(a, b, c.v, d.vMax)) * c.lineWidth;
        if (d.expanded[i] && !pairs) {
            Expand(row, d.expanded[i], groups, c.h, d.hMax);
            row = d.expanded[i];
        }
        rows[i] = row;
    }
    const int32_t width = d.width;
    const int n = d.scanComponents;
    if (n == 1) {
        // A copy, so that a reader's put-back never reaches a row that
        // further lines replicate.
        memcpy(d.line, rows[0], static_cast<size_t>(width));
        return d.line;
    }
    uint8_t* out = d.line;
    if (pairs) {
        if (rows[1] != d.offsetsRows[0] || rows[2] != d.offsetsRows[1]) {
            int16_t* red = d.offsets;
            for (int32_t c = 0; c < d.offsetsLength; c += 8)
                ChromaOffsets8(rows[1] + c, rows[2] + c, red + c, red + d.offsetsLength + c,
                               red + 2 * d.offsetsLength + c);
            d.offsetsRows[0] = rows[1];
            d.offsetsRows[1] = rows[2];
        }
        YccPairsRow(rows[0], d, width, out);
    } else if (d.transform == 1 || d.transform == 2) {
        const int32_t cmyk = d.transform == 2;
        YccRow(rows[0], rows[1], rows[2], cmyk ? rows[3] : nullptr, width, cmyk, out);
    } else if (n == 3) {
        const uint8_t* r0 = rows[0];
        const uint8_t* r1 = rows[1];
        const uint8_t* r2 = rows[2];
        for (int32_t x = 0; x < width; ++x, out += 3) {
            out[0] = r0[x];
            out[1] = r1[x];
            out[2] = r2[x];
        }
    } else {
        for (int32_t x = 0; x < width; ++x)
            for (int i = 0; i < n; ++i)
                *out++ = rows[i][x];
    }
    return d.line;
}

int NextLine(Decoder& d, const uint8_t** line, int32_t* size)
{
    for (;;) {
        switch (d.state) {
        case kNotStarted:
        case kHeaders:
            ReleaseWorking(d);
            for (uint8_t*& e : d.expanded)
                e = nullptr;
            if (!ReadHeaders(d)) {
                d.state = kFinished;
                return kJpegEnd;
            }
            break;
        case kFinished:
            return kJpegEnd;
        case kMcuRow:
            // The rows are rewritten: offsets made from them are stale.
            d.offsetsRows[0] = d.offsetsRows[1] = nullptr;
            DecodeMcuRow(d);
            d.state = kLines;
            d.lineInRow = 0;
            break;
        default: {  // kLines
            *line = d.routines->produceLine(d);
            *size = d.lineBytes;
            ++d.lineInRow;
            if (++d.linesDone == d.height) {
                d.state = kHeaders;
            } else if (d.lineInRow == 8 * d.vMax) {
                ++d.mcuRow;
                d.state = kMcuRow;
            }
            return kJpegLine;
        }
        }
    }
}

void InverseDctTo(const int32_t* coef, int32_t lastRow, int32_t lastColumn, uint8_t* out, int32_t stride)
{
    InverseDct<false>(const_cast<int32_t*>(coef), (2u << lastColumn) - 1, (2u << lastRow) - 1, out, stride);
}

}  // namespace

const JpegRoutines kDecoderRoutines = {ScaleTable, InverseDctTo, DecodeMcusWith<DecodeBlock>, ProduceLine, kOutBias};

}  // namespace jpeg

using jpeg::Decoder;

JpegDecoder* JpegDecoderCreate(const JpegParams& params, const JpegSource& source, const JpegMemory* memory,
                               const JpegRoutines* routines)
{
    Decoder* d = jpeg::StateNew<Decoder>(memory, params);
    if (!d)
        return nullptr;
    d->routines = routines ? routines : &jpeg::kDecoderRoutines;
    d->source = source;
    d->pendingMarker = -1;
    d->transform = jpeg::kTransformUndecided;
    return reinterpret_cast<JpegDecoder*>(d);
}

int JpegDecoderNextLine(JpegDecoder* decoder, const uint8_t** line, int32_t* size)
{
    Decoder& d = *reinterpret_cast<Decoder*>(decoder);
    if (d.status != kJpegOk)
        return kJpegFailed;
    try {
        return jpeg::NextLine(d, line, size);
    } catch (const jpeg::Failure&) {
        jpeg::ReleaseWorking(d);
        return kJpegFailed;
    }
}

void JpegDecoderInfo(const JpegDecoder* decoder, JpegFrameInfo* info)
{
    const Decoder& d = *reinterpret_cast<const Decoder*>(decoder);
    info->width = d.width;
    info->height = d.height;
    info->frameComponents = d.frameComponents;
    info->scanComponents = d.scanComponents;
    info->colorTransform = d.transform;
}

const char* JpegDecoderMessage(const JpegDecoder* decoder)
{
    return reinterpret_cast<const Decoder*>(decoder)->message;
}

void JpegDecoderDestroy(JpegDecoder* decoder)
{
    if (!decoder)
        return;
    Decoder* d = reinterpret_cast<Decoder*>(decoder);
    jpeg::ReleaseWorking(*d);
    const JpegMemory memory = d->memory;
    d->~Decoder();
    jpeg::StateRelease(memory, d);
}
