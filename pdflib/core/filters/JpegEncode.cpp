// The JPEG encoder: baseline, one interleaved scan, the library's own
// quantisation and Huffman tables chosen by the quality scale; lines are
// colour-converted, reduced to each component's sampling, transformed by
// the scaled fast forward DCT and Huffman-coded one MCU row at a time.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pdflib/core/filters/JpegCodec.h"

namespace jpeg {
namespace {

// ---- parameters and tables --------------------------------------------------

constexpr int32_t kQFactorMin = 6334;    // about 0.0967
// The quality scale is 16.16 fixed point, so 65536 stands for 1.0. Setup clamps the caller's value
// to these two bounds before any table is derived from it.
constexpr int32_t kQFactorMax = 91750;   // about 1.4
constexpr int32_t kLargeImage = 1300;    // columns or rows from which the large tables apply

// Quantisation base tables, zigzag order.
const uint8_t kLumaNormal[64] = {16, 11, 11, 11, 12, 11, 16, 12, 12, 16, 23, 15, 13, 15, 23, 27,
                                 20, 16, 16, 20, 27, 31, 25, 25, 27, 25, 25, 31, 40, 31, 35, 34,
                                 34, 35, 31, 40, 40, 47, 49, 52, 49, 47, 40, 63, 63, 68, 68, 63,
                                 63, 92, 90, 90, 90, 92, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103};
// The tables given as heads are completed to 64 entries by Expand64 in MakeQuantTables: 103 fills
// the rest of a base table, 12 the rest of a floor table.
const uint8_t kLumaLargeHead[49] = {16, 11, 11, 17, 12, 17, 27, 16, 16, 27, 34, 26, 21, 26, 34, 42, 35,
                                    34, 34, 35, 42, 56, 48, 48, 48, 48, 48, 56, 72, 59, 59, 59, 59, 59,
                                    59, 72, 76, 72, 72, 72, 72, 72, 76, 88, 88, 88, 88, 88, 88};
const uint8_t kChromaNormalHead[15] = {17, 18, 18, 32, 29, 32, 60, 40, 40, 60, 88, 70, 58, 70, 88};
const uint8_t kChromaNormalSubsampled[64] = {
    17, 15, 15, 17, 19, 17, 21, 18, 18, 21, 27, 22, 26, 22, 27, 34, 27, 29, 29, 27, 34, 50,
    34, 34, 37, 34, 34, 50, 64, 46, 40, 40, 40, 40, 46, 64, 57, 61, 52, 52, 52, 61, 57, 70,
    70, 64, 64, 70, 70, 88, 88, 84, 88, 88, 103, 103, 103, 103, 103, 103, 103, 103, 103, 103};
const uint8_t kChromaLargeSubsampledHead[35] = {17, 17, 17, 22, 19, 22, 35, 22, 22, 35, 49, 35,
                                                29, 35, 49, 64, 49, 39, 39, 49, 64, 88, 64, 60,
                                                48, 60, 64, 88, 103, 88, 80, 76, 76, 80, 88};
const uint8_t kChromaLargeHead[14] = {17, 22, 22, 48, 30, 48, 88, 48, 48, 88, 103, 88, 88, 88};
// Lower bounds for the written divisors. A quantiser at or under its floor is written unchanged;
// the 255 in front lies above any quantiser allowed here, so the DC quantiser is not reduced.
const uint8_t kLumaFloorHead[29] = {255, 120, 120, 112, 110, 112, 95, 68, 68, 95, 66, 47, 47, 47, 66,
                                    39,  28,  28,  28,  28,  39,  34, 23, 23, 23, 23, 23, 34, 17};
const uint8_t kChromaFloorHead[29] = {255, 59, 59, 52, 38, 52, 34, 24, 24, 34, 20, 14, 14, 14, 20,
                                      20,  14, 14, 14, 14, 20, 17, 12, 12, 12, 12, 12, 17, 17};

// A table given as its first values, the rest being `fill`.
void Expand64(uint8_t* out, const uint8_t* head, int count, uint8_t fill)
{
    memcpy(out, head, static_cast<size_t>(count));
    memset(out + count, fill, static_cast<size_t>(64 - count));
}

// Completes a floor table. Entry 35 lies in the filled tail, past the 29 given values, so it has
// to be set after Expand64.
void FloorTable(uint8_t* out, const uint8_t* head)
{
    Expand64(out, head, 29, 12);
    out[35] = 17;
}

// The numbers of codes of lengths 1 to 16, then the symbols in code order. The symbols are the bit
// lengths 0 to 11 of a DC difference, so the counts of each table add up to 12.
struct DcCodes {
    uint8_t counts[16];
    uint8_t values[12];
};

// DC tables per set (2, 4, 6), for table 0 and table 1.
const DcCodes kDcCodes[3][2] = {
    {{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}},
     {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
    {{{0, 0, 7, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {4, 5, 3, 2, 6, 1, 0, 7, 8, 9, 10, 11}},
     {{0, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
    {{{0, 0, 6, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {7, 8, 6, 5, 4, 9, 3, 10, 2, 1, 0, 11}},
     {{0, 0, 6, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {6, 5, 4, 3, 7, 2, 8, 1, 9, 0, 10, 11}}},
};

// The AC tables of T.81 Annex K (luminance, chrominance): the counts of
// lengths 1-16 and the values of lengths 1-15; the 16-bit codes take every
// other run/size symbol in increasing order.
const uint8_t kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kAcLumaShort[37] = {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31,
                                  0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32,
                                  0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
                                  0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82};
const uint8_t kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaShort[43] = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12,
                                    0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14,
                                    0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15,
                                    0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1};

// A usable AC symbol has a size of 1 to 10 with any run, or is one of the two without a value:
// 0x00 (end of block) and 0xF0 (sixteen zeros). That makes 16 x 10 + 2 = 162 symbols; 0x10, for
// example, is refused.
bool UsableAcSymbol(int symbol)
{
    const int size = symbol & 15;
    return size ? size <= 10 : (symbol == 0 || symbol == 0xF0);
}

// Fills a table from an Annex K table, leaving out the symbols that
// `keep` refuses (their lengths lose a code each).
template <class Keep>
void AnnexKTable(HuffTable& table, const uint8_t* counts, const uint8_t* shortValues, Keep keep)
{
    // Marks the symbols that have a code of 15 bits or less, so that the second loop gives 16 bits
    // to the others only.
    bool listed[256] = {};
    uint8_t values[kMaxACValues];
    int lengthOf[kMaxACValues];
    int n = 0;
    int index = 0;
    for (int length = 1; length <= 15; ++length)
        for (int i = 0; i < counts[length - 1]; ++i, ++index) {
            listed[shortValues[index]] = true;
            values[n] = shortValues[index];
            lengthOf[n++] = length;
        }
    // For luminance 37 symbols are listed, which leaves 162 - 37 = 125 = 0x7D for this loop. The
    // last count of the source table is therefore implied and never read.
    for (int symbol = 0; symbol < 256; ++symbol)
        if (UsableAcSymbol(symbol) && !listed[symbol]) {
            values[n] = static_cast<uint8_t>(symbol);
            lengthOf[n++] = 16;
        }
    memset(table.counts, 0, sizeof table.counts);
    int kept = 0;
    // Dropping symbols keeps the rest in order of code length, the order in which the values are
    // written to the file. Since codes are only taken away, the remaining counts still fit a
    // prefix code.
    for (int i = 0; i < n; ++i)
        if (keep(values[i])) {
            table.values[kept++] = values[i];
            ++table.counts[lengthOf[i]];
        }
}

// ---- the scaled fast forward DCT --------------------------------------------

// Samples enter with 3 extra bits; constants carry 14.
constexpr int kInputShift = 3;
constexpr int kConstBits = 14;
// Rounds to the nearest step, for positive values only: 0.707106781 x 16384 = 11585.2 gives 11585.
constexpr int32_t Constant(double value) { return static_cast<int32_t>(value * (1 << kConstBits) + 0.5); }
constexpr int32_t kC0707 = Constant(0.707106781);
constexpr int32_t kC0382 = Constant(0.382683433);
constexpr int32_t kC0541 = Constant(0.541196100);
constexpr int32_t kC1306 = Constant(1.306562965);

// Multiplies by a 14-bit constant and rounds to nearest. The product is formed in 64 bits because
// a second-pass value times a constant need not fit 32.
inline int32_t Mul(int32_t x, int32_t c)
{
    return static_cast<int32_t>((static_cast<int64_t>(x) * c + (1 << (kConstBits - 1))) >> kConstBits);
}

// One 1-D pass over d[0], d[step], ..., in place.
inline void Fdct1D(int32_t* d, int step)
{
    // All eight inputs are read into sums and differences before the first write, which is what
    // allows the pass to work in place. The sums feed the even outputs, the differences the odd
    // ones.
    const int32_t t0 = d[0] + d[7 * step];
    const int32_t t7 = d[0] - d[7 * step];
    const int32_t t1 = d[step] + d[6 * step];
    const int32_t t6 = d[step] - d[6 * step];
    const int32_t t2 = d[2 * step] + d[5 * step];
    const int32_t t5 = d[2 * step] - d[5 * step];
    const int32_t t3 = d[3 * step] + d[4 * step];
    const int32_t t4 = d[3 * step] - d[4 * step];

    // Even half: a 4-point transform of the sums with a single multiplication. A flat input of
    // value v gives 8v in d[0] and 0 elsewhere.
    const int32_t e10 = t0 + t3;
    const int32_t e13 = t0 - t3;
    const int32_t e11 = t1 + t2;
    const int32_t e12 = t1 - t2;
    d[0] = e10 + e11;
    d[4 * step] = e10 - e11;
    const int32_t z1 = Mul(e12 + e13, kC0707);
    d[2 * step] = e13 + z1;
    d[6 * step] = e13 - z1;

    // Odd half. z5 is shared by z2 and z4, which makes a rotation out of three multiplications
    // instead of four. The outputs are left multiplied by a factor per frequency, which
    // ScaleQuantTables puts into the divisors.
    const int32_t o10 = t4 + t5;
    const int32_t o11 = t5 + t6;
    const int32_t o12 = t6 + t7;
    const int32_t z5 = Mul(o10 - o12, kC0382);
    const int32_t z2 = Mul(o10, kC0541) + z5;
    const int32_t z4 = Mul(o12, kC1306) + z5;
    const int32_t z3 = Mul(o11, kC0707);
    const int32_t z11 = t7 + z3;
    const int32_t z13 = t7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[step] = z11 + z4;
    d[7 * step] = z11 - z4;
}

// ---- the encoder state -------------------------------------------------------

constexpr int kQuantShift = 24;  // fraction bits of the reciprocal divisors
constexpr int32_t kOutputSize = 4096;

// One encoder from creation to destruction; the public handle is this object's address under
// another type. Setup derives the tables and buffers, ConvertLine fills the component rows of one
// MCU row, and CodeMcuRow empties them into out.
struct Encoder : Codec {
    JpegParams params;
    JpegSink sink;

    int32_t qFactor;
    int32_t largestQuant;
    int32_t huffmanSet;  // 0, 1, 2 for the sets 2, 4, 6
    int32_t restartInterval;
    // MCUs still to be coded before a restart marker is due; at 0 the marker goes out ahead of the
    // next MCU.
    int32_t restartCountdown;
    int32_t nextRestart;
    int32_t tableCount;
    int32_t tableOf[kMaxComponents];
    // Samples of a reduced row that the image accounts for. FillColumns completes the block
    // holding the last of them, and in an interleaved scan the blocks beyond it are coded as
    // empty.
    int32_t validWidth[kMaxComponents];
    // These go into the file and into the reciprocals. They are never larger than the quantB
    // entries, which serve the zeroing decision alone and are not written.
    uint8_t quantA[2][64];  // zigzag order: the divisors, as written
    uint8_t quantB[2][64];  // zigzag order: the thresholds
    int64_t reciprocal[2][64];  // natural order, in transform units
    int32_t threshold[2][64];   // natural order, in transform units

    int32_t lineSize;
    uint8_t* input;
    uint8_t* converted[kMaxComponents];  // full-resolution rows, 3 samples of extension and more
    uint8_t* staging[kMaxComponents];    // a group's rows of a vertically reduced component
    int32_t linesIn;
    // ConvertLine advances this and the two counters below; CodeMcuRow resets group and rowLines.
    // groupLine is back at 0 whenever an MCU row is coded.
    int32_t groupLine;  // line within the current group of vMax lines
    int32_t group;      // group within the MCU row
    int32_t rowLines;   // lines converted into the current MCU row
    int32_t mcuRow;
    bool headersWritten;
    bool complete;

    int32_t toY[3][256];  // 16.16 per R, G, B with the rounding in R's table
    int32_t toCb[3][256];
    int32_t toCr[3][256];

    // Bits above bitCount have already been emitted and are stale; each emitted byte is masked, so
    // they do no harm. At most 7 bits stay pending between calls, so a 16-bit code makes 23 at
    // most.
    uint32_t bitBuffer;  // right-aligned, bitCount bits pending
    int32_t bitCount;
    int32_t outCount;
    // The extra bytes take the overshoot of a stuffed zero: EmitByte can start with 4095 bytes
    // held and reach 4097 before it flushes.
    uint8_t out[kOutputSize + 8];
};

// ---- output -----------------------------------------------------------------

void FlushOutput(Encoder& e)
{
    // With nothing held, the sink is not called.
    if (!e.outCount)
        return;
    const int result = e.sink.push(e.out, static_cast<size_t>(e.outCount), e.sink.client);
    // The buffer counts as empty before the result is looked at, so a failed push is not repeated
    // with the same bytes. A result of 0 is success, 1 an error, anything else the end of the
    // target.
    e.outCount = 0;
    if (result == 1)
        Fail(e, "Target error prevents output");
    if (result != 0)
        Fail(e, "Target EOF prevents output");
}

// Output of entropy-coded bytes. A 0xFF is followed by a zero byte so that a decoder does not take
// it for a marker; headers and markers must go through PutRaw instead, which adds nothing.
inline void EmitByte(Encoder& e, uint32_t byte)
{
    e.out[e.outCount++] = static_cast<uint8_t>(byte);
    if (byte == 0xFF)
        e.out[e.outCount++] = 0;
    if (e.outCount >= kOutputSize)
        FlushOutput(e);
}

// Appends the low size bits, most significant first. The mask matters for negative values, which
// come in as two's complement: -3 is passed as -4 with size 2 and leaves the bits 00.
inline void PutBits(Encoder& e, uint32_t bits, int size)
{
    e.bitBuffer = (e.bitBuffer << size) | (bits & ((1u << size) - 1));
    e.bitCount += size;
    while (e.bitCount >= 8) {
        e.bitCount -= 8;
        EmitByte(e, (e.bitBuffer >> e.bitCount) & 0xFF);
    }
}

// Completes a pending byte with 1 bits, as before every marker.
void AlignBits(Encoder& e)
{
    // With 5 bits pending, 3 one bits are added. PutBits leaves at most 7 pending, so the 7 ones
    // in 0x7F are enough for any gap.
    if (e.bitCount)
        PutBits(e, 0x7F, 8 - e.bitCount);
    e.bitBuffer = 0;
}

// Copies bytes unstuffed, flushing whenever the buffer fills, so n may exceed the space left.
// Pending bits are not written out here: within the scan AlignBits has to come first, or they
// would land behind the marker.
void PutRaw(Encoder& e, const uint8_t* bytes, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        e.out[e.outCount++] = bytes[i];
        if (e.outCount >= kOutputSize)
            FlushOutput(e);
    }
}

void PutMarker(Encoder& e, int marker)
{
    const uint8_t bytes[2] = {0xFF, static_cast<uint8_t>(marker)};
    PutRaw(e, bytes, 2);
}

// Writes 16 bits, high byte first: 1300 goes out as 0x05 0x14.
void PutWord(Encoder& e, int32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    PutRaw(e, bytes, 2);
}

void PutByte(Encoder& e, int32_t value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    PutRaw(e, &byte, 1);
}

inline void PutSymbol(Encoder& e, const HuffTable& table, int symbol)
{
    // A size of 0 means the symbol has no code, as with those the reduced AC tables leave out. A
    // block needing one fails the encoder, since skipping it would put a decoder out of step.
    if (!table.size[symbol])
        Fail(e, "Event with no Huffcode in the spec");
    PutBits(e, table.code[symbol], table.size[symbol]);
}

// ---- set-up --------------------------------------------------------------------

void MakeQuantTables(Encoder& e)
{
    // Needs the image size, the sampling maxima, the clamped scale and tableCount, so Setup calls
    // it after settling these. Either dimension alone is enough to select the large tables.
    const bool large = e.width >= kLargeImage || e.height >= kLargeImage;
    // The sum is 2 only when both maxima are 1, so 3 or more means that some sampling factor
    // exceeds 1.
    const bool subsampled = e.hMax + e.vMax >= 3;
    for (int t = 0; t < e.tableCount; ++t) {
        uint8_t base[64];
        uint8_t floor[64];
        if (t == 0) {
            if (large)
                Expand64(base, kLumaLargeHead, 49, 103);
            else
                memcpy(base, kLumaNormal, 64);
            FloorTable(floor, kLumaFloorHead);
        } else {
            if (large && subsampled)
                Expand64(base, kChromaLargeSubsampledHead, 35, 103);
            else if (large)
                Expand64(base, kChromaLargeHead, 14, 103);
            else if (subsampled)
                memcpy(base, kChromaNormalSubsampled, 64);
            else
                Expand64(base, kChromaNormalHead, 15, 103);
            FloorTable(floor, kChromaFloorHead);
        }
        for (int i = 0; i < 64; ++i) {
            int32_t l = base[i];
            // At the scale 91750 a DC base of 16 becomes 16 + 3 = 19, where the plain product
            // would give 22.
            if (i == 0 && e.qFactor > 65536)
                l = l + ((l * (e.qFactor - 65536) + 65536) >> 17);  // the DC quantiser grows at half the rate
            else
                l = (l * e.qFactor + 32768) >> 16;
            // 0 is no valid quantiser, and ScaleQuantTables divides by the result.
            if (l < 1)
                l = 1;
            if (l > e.largestQuant)
                l = e.largestQuant;
            // The threshold keeps the full quantiser while the written divisor may shrink to three
            // quarters of it (49152 / 65536), though not below its floor. An 85 over a floor of 12
            // is written as 64, and its threshold is still half of 85: a coefficient of 40 would
            // round to 1 but is dropped, being under 42.5.
            e.quantB[t][i] = static_cast<uint8_t>(l);
            if (l > floor[i]) {
                l = (l * 49152 + 32768) >> 16;
                if (l < floor[i])
                    l = floor[i];
            }
            e.quantA[t][i] = static_cast<uint8_t>(l);
        }
    }
}

// The divisors and thresholds in the units of the transform's output,
// which is 8 x the factors of both frequencies x 2^3 x the coefficient.
void ScaleQuantTables(Encoder& e)
{
    for (int t = 0; t < e.tableCount; ++t)
        for (int k = 0; k < 64; ++k) {
            // The quantisers are in zigzag order, the transform's output in natural order; the row
            // factor comes from the upper three bits of the natural index, the column factor from
            // the lower three.
            const int natural = kZigzagToNatural[k];
            const double unit = 8.0 * kAanScale[natural >> 3] * kAanScale[natural & 7] * (1 << kInputShift);
            const double divisor = e.quantA[t][k] * unit;
            // Turns the division into a multiplication and a shift. With both factors 1 the unit
            // is 64, so a quantiser of 16 gives the divisor 1024 and the reciprocal 2^24 / 1024 =
            // 16384.
            e.reciprocal[t][natural] = static_cast<int64_t>(static_cast<double>(1LL << kQuantShift) / divisor + 0.5);
            const double half = e.quantB[t][k] * unit / 2;
            int32_t threshold = static_cast<int32_t>(half);
            // Rounds the half up to an integer, so that the integer test x < threshold decides
            // exactly as x < half would: 42.5 becomes 43, and 42 is still below it.
            if (threshold < half)
                ++threshold;
            e.threshold[t][natural] = threshold;
        }
}

// Builds one DC and one AC table for each quantisation table in use. Both the written headers and
// the block coder take their codes from here, so the two cannot disagree.
void MakeHuffmanTables(Encoder& e)
{
    const int set = e.huffmanSet;
    for (int t = 0; t < e.tableCount; ++t) {
        HuffTable& dc = e.dcTable[t];
        const DcCodes& codes = kDcCodes[set][t];
        memset(dc.counts, 0, sizeof dc.counts);
        // counts is indexed by code length, so entry 0 stays zero and the sixteen given counts
        // start at entry 1.
        memcpy(dc.counts + 1, codes.counts, 16);
        memcpy(dc.values, codes.values, 12);
        HuffTable& ac = e.acTable[t];
        // Set 0 goes with coarse quantisers, whose coefficients are small: AC sizes of 8 and more
        // get no code, and for chrominance neither does size 7 after a run of 13 or more.
        const bool reduced = set == 0;
        if (t == 0)
            AnnexKTable(ac, kAcLumaCounts, kAcLumaShort, [reduced](int symbol) {
                return !reduced || (symbol & 15) < 8;
            });
        else
            AnnexKTable(ac, kAcChromaCounts, kAcChromaShort, [reduced](int symbol) {
                const int run = symbol >> 4;
                const int size = symbol & 15;
                return !reduced || (size < 8 && !(size == 7 && run >= 13));
            });
        CheckCounts(e, dc, kMaxDCValues);
        CheckCounts(e, ac, kMaxACValues);
        BuildCodes(dc);
        BuildCodes(ac);
        for (int i = 0; i < dc.valueCount; ++i)
            if (dc.values[i] > 11)
                Fail(e, "Unusable DC codeword mag. cat. >= %ld in HuffTables", 12);
        for (int i = 0; i < ac.valueCount; ++i)
            if (!UsableAcSymbol(ac.values[i]))
                Fail(e, "Unusable AC codeword %ld in HuffTables", ac.values[i]);
        dc.defined = ac.defined = true;
    }
}

// Converts to 16.16, rounding halves away from zero. BuildColorTables passes magnitudes and
// negates the result, so a positive and a negative share of equal size cancel exactly.
int32_t Fixed(double value) { return static_cast<int32_t>(value * 65536.0 + (value >= 0 ? 0.5 : -0.5)); }

void BuildColorTables(Encoder& e)
{
    for (int i = 0; i < 256; ++i) {
        // Rounding is added once, in the red table, so ConvertLine needs only two additions and a
        // shift per component.
        e.toY[0][i] = Fixed(0.299 * i) + 0x8000;
        e.toY[1][i] = Fixed(0.587 * i);
        e.toY[2][i] = Fixed(0.114 * i);
        // 128 and a rounding just under a half keep 255.5 from reaching 256.
        e.toCb[0][i] = -Fixed(0.168736 * i) + (128 << 16) + 0x7FFF;
        e.toCb[1][i] = -Fixed(0.331264 * i);
        e.toCb[2][i] = Fixed(0.5 * i);
        // Pure red gives 8355840 + 8388608 + 32767 = 16777215, which shifts down to 255. One more
        // would give 256 and be stored as 0.
        e.toCr[0][i] = Fixed(0.5 * i) + (128 << 16) + 0x7FFF;
        e.toCr[1][i] = -Fixed(0.418688 * i);
        e.toCr[2][i] = -Fixed(0.081312 * i);
    }
}

// Checks the parameters and derives all that depends on them. The order counts: the sampling must
// be known before the valid widths, the table count before the tables, and the line widths before
// the buffers. Failures leave by the exception that JpegEncoderCreate catches.
void Setup(Encoder& e)
{
    const JpegParams& p = e.params;
    if (p.columns <= 0)
        Fail(e, "Columns==0");
    if (p.rows <= 0)
        Fail(e, "Rows==0");
    if (p.colors < 1 || p.colors > 4)
        Fail(e, "Colors not [1..4]");
    // The frame header holds both dimensions in 16 bits. The limit also keeps columns times
    // colors, at most 65535 x 4, far from overflowing.
    if (p.columns > 0xFFFF || p.rows > 0xFFFF)
        Fail(e, "Image of %ld lines or columns over 65535", p.columns > p.rows ? p.columns : p.rows);
    e.width = p.columns;
    e.height = p.rows;
    e.componentCount = p.colors;
    e.lineSize = p.columns * p.colors;
    if (e.lineSize > kJpegMaxLineBytes)
        Fail(e, "Line of %ld bytes over 32767", e.lineSize);

    e.qFactor = p.qFactor < 0 ? 0 : p.qFactor;
    if (e.qFactor < kQFactorMin)
        e.qFactor = kQFactorMin;
    if (e.qFactor > kQFactorMax)
        e.qFactor = kQFactorMax;
    // At a scale of 1.0 a base entry of 103 is thus held to 85, and at 1.4 its 144 to 93.
    e.largestQuant = e.qFactor <= 65536 ? 85 : 93;
    // The limits are 0.125 and 0.75. A small scale means fine quantisers and large values, and set
    // index 2 gives its shorter DC codes to the larger differences.
    e.huffmanSet = e.qFactor < 0x2000 ? 2 : e.qFactor < 0xC000 ? 1 : 0;
    // Four components are written as plain CMYK: no transform.
    e.colorTransform = p.colors == 3 && (p.colorTransform == 1 || p.colorTransform == -1) ? 1 : 0;

    for (int i = 0; i < e.componentCount; ++i) {
        Component& c = e.component[i];
        c.id = i + 1;
        c.h = p.hSamples[i];
        c.v = p.vSamples[i];
    }
    if (e.componentCount == 3 && !e.colorTransform) {
        // Named so that decoders apply no transform.
        e.component[0].id = 'R';
        e.component[1].id = 'G';
        e.component[2].id = 'B';
    }
    // hMax, vMax, mcusPerRow and the components' line widths are read from here on.
    SetupSampling(e, e.componentCount, true, 0, 0);
    // Counted in MCUs by RestartCheck. 1000 columns give 63 when the first component has two
    // horizontal samples, otherwise 125. The width is at least 1, so the interval never becomes 0.
    e.restartInterval = e.component[0].h == 2 ? (e.width + 15) / 16 : (e.width + 7) / 8;

    e.tableCount = 1;
    for (int i = 0; i < e.componentCount; ++i) {
        const Component& c = e.component[i];
        // With the colour transform the second and third components use table 1; without it,
        // whichever components are sampled below the maximum do.
        const bool second = e.colorTransform ? (i == 1 || i == 2) : (c.h < e.hMax || c.v < e.vMax);
        e.tableOf[i] = second ? 1 : 0;
        e.component[i].quantTable = e.component[i].dcTable = e.component[i].acTable = e.tableOf[i];
        if (second)
            e.tableCount = 2;
        const int32_t groups = (e.width + e.hMax - 1) / e.hMax;
        // For 2 under 4 the count goes by pairs of columns rather than whole groups: 5 columns
        // fill two groups and 4 samples, but only 3 of these stand for image columns.
        if (c.h == e.hMax)
            e.validWidth[i] = e.width;
        else if (c.h == 2 && e.hMax == 4)
            e.validWidth[i] = (e.width + 1) / 2;
        else
            e.validWidth[i] = c.h * groups;
    }
    MakeQuantTables(e);
    MakeHuffmanTables(e);
    BuildColorTables(e);

    // The 8 spare samples leave room for the 3 that ConvertLine appends to the row, even when the
    // image fills its last MCU.
    const size_t convertedWidth = static_cast<size_t>(e.mcusPerRow) * 8 * e.hMax + 8;
    for (int i = 0; i < e.componentCount; ++i) {
        Component& c = e.component[i];
        // One MCU row of the component; CodeMcuRow codes it and the following lines overwrite it.
        c.lines = static_cast<uint8_t*>(Allocate(e, static_cast<size_t>(c.lineWidth) * 8 * c.v));
        e.converted[i] = static_cast<uint8_t*>(Allocate(e, convertedWidth));
        // Null for a component that is not reduced vertically; ConvertLine then writes straight
        // into c.lines, under the same test.
        e.staging[i] =
            c.v < e.vMax ? static_cast<uint8_t*>(Allocate(e, static_cast<size_t>(c.lineWidth) * e.vMax)) : nullptr;
    }
    // The input line outlives the working memory: the filter stream's
    // buffer stays on it until the close.
    e.input = static_cast<uint8_t*>(StateAllocate(&e.memory, static_cast<size_t>(e.lineSize)));
    // StateAllocate reports failure by null, so the check is made here; the Allocate results above
    // are used without one.
    if (!e.input)
        Fail(e, "Cannot allocate %ld bytes", e.lineSize);
}

// Writes everything up to the first scan byte: quantisation tables, frame header, Huffman tables,
// restart interval and scan header. PutLine runs it once, before the first line, so creating an
// encoder sends nothing to the sink.
void WriteHeaders(Encoder& e)
{
    const int n = e.componentCount;
    PutMarker(e, 0xD8);

    PutMarker(e, 0xDB);
    // The length counts its own two bytes and, per table, an identifier and 64 quantisers: 67 or
    // 132. The identifier's upper four bits are 0, meaning 8-bit entries.
    PutWord(e, 2 + 65 * e.tableCount);
    for (int t = 0; t < e.tableCount; ++t) {
        PutByte(e, t);
        PutRaw(e, e.quantA[t], 64);
    }

    PutMarker(e, 0xC0);
    PutWord(e, 8 + 3 * n);
    PutByte(e, 8);
    PutWord(e, e.height);
    PutWord(e, e.width);
    PutByte(e, n);
    for (int i = 0; i < n; ++i) {
        PutByte(e, e.component[i].id);
        // The horizontal factor takes the upper four bits, the vertical the lower: 2 by 1 is
        // written as 0x21.
        PutByte(e, e.component[i].h * 16 + e.component[i].v);
        PutByte(e, e.tableOf[i]);
    }

    int32_t length = 2;
    // Each table takes a class and number byte plus 16 counts, hence 17, and then its values;
    // every t contributes a DC and an AC table.
    for (int t = 0; t < e.tableCount; ++t)
        length += 2 * 17 + e.dcTable[t].valueCount + e.acTable[t].valueCount;
    PutMarker(e, 0xC4);
    PutWord(e, length);
    for (int pass = 0; pass < 2; ++pass)
        for (int t = 0; t < e.tableCount; ++t) {
            const HuffTable& table = pass ? e.acTable[t] : e.dcTable[t];
            // The upper four bits tell DC (0) from AC (1), so the second AC table is announced as
            // 0x11.
            PutByte(e, pass * 16 + t);
            PutRaw(e, table.counts + 1, 16);
            PutRaw(e, table.values, table.valueCount);
        }

    PutMarker(e, 0xDD);
    PutWord(e, 4);
    PutWord(e, e.restartInterval);

    PutMarker(e, 0xDA);
    PutWord(e, 6 + 2 * n);
    PutByte(e, n);
    for (int i = 0; i < n; ++i) {
        PutByte(e, e.component[i].id);
        PutByte(e, e.tableOf[i] * 16 + e.tableOf[i]);
    }
    // The scan covers coefficients 0 to 63 with no successive approximation, as a baseline scan
    // must.
    PutByte(e, 0);
    PutByte(e, 63);
    PutByte(e, 0);

    ScaleQuantTables(e);
    // Starting from a full interval keeps a restart marker from preceding the first MCU.
    e.restartCountdown = e.restartInterval;
    e.headersWritten = true;
}

// ---- lines into component rows ----------------------------------------------

// Each position from k on copies the one the map names.
const uint8_t kEdgeMap[8] = {0, 0, 1, 0, 3, 2, 1, 0};

// Completes the last partly filled block of a row, mostly by mirroring. With 13 valid samples,
// positions 5, 6 and 7 of the second block copy 2, 1 and 0. The loop must run upwards, because a
// source may itself have just been filled: with one valid sample, 2 copies 1 and 1 copies 0.
void FillColumns(uint8_t* row, int32_t validWidth)
{
    const int32_t k = validWidth & 7;
    if (!k)
        return;
    uint8_t* block = row + (validWidth & ~7);
    for (int32_t p = k; p < 8; ++p)
        block[p] = block[kEdgeMap[p]];
}

// Reduces a full-resolution row to a component's horizontal sampling.
void ReduceRow(const uint8_t* in, uint8_t* out, int32_t groups, int32_t h, int32_t hMax, int32_t width)
{
    if (h == hMax) {
        memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    // The last group may reach up to hMax - 1 samples past the image, 3 at most, which is what the
    // extension in ConvertLine provides.
    for (int32_t g = 0; g < groups; ++g, in += hMax) {
        // Both factors form one key: 4 down to 1 is 17. Only 2 to 1 averages; the other ratios
        // pick samples.
        switch (hMax * 4 + h) {
        case 2 * 4 + 1:
            *out++ = static_cast<uint8_t>((in[0] + in[1] + 1) / 2);
            break;
        case 3 * 4 + 1:
            *out++ = in[1];
            break;
        case 3 * 4 + 2:
            *out++ = in[0];
            *out++ = in[2];
            break;
        case 4 * 4 + 1:
            *out++ = in[1];
            break;
        case 4 * 4 + 2:
            *out++ = in[0];
            *out++ = in[2];
            break;
        default:  // 3 under 4
            *out++ = in[0];
            *out++ = in[1];
            *out++ = in[3];
            break;
        }
    }
}

// Averages a group of vMax rows down to v rows.
void ReduceGroup(uint8_t* const* in, uint8_t* const* out, int32_t n, int32_t v, int32_t vMax)
{
    for (int32_t x = 0; x < n; ++x) {
        const int a = in[0][x];
        const int b = in[1][x];
        // A pointer past the group's rows is not set by the caller, so rows three and four are
        // read only when vMax includes them.
        const int c = vMax > 2 ? in[2][x] : 0;
        const int d = vMax > 3 ? in[3][x] : 0;
        switch (vMax * 4 + v) {
        case 2 * 4 + 1:
            out[0][x] = static_cast<uint8_t>((a + b + 1) / 2);
            break;
        case 4 * 4 + 1:
            out[0][x] = static_cast<uint8_t>((a + b + c + d + 2) / 4);
            break;
        case 4 * 4 + 2:
            out[0][x] = static_cast<uint8_t>((a + b + 1) / 2);
            out[1][x] = static_cast<uint8_t>((c + d + 1) / 2);
            break;
        case 4 * 4 + 3:
            // The outer rows pass through and the two inner ones are averaged into the middle row.
            out[0][x] = static_cast<uint8_t>(a);
            out[1][x] = static_cast<uint8_t>((b + c + 1) / 2);
            out[2][x] = static_cast<uint8_t>(d);
            break;
        case 3 * 4 + 1:
            out[0][x] = static_cast<uint8_t>((a + 2 * b + c + 2) / 4);
            break;
        default:  // 2 under 3
            // Each output leans three to one on its outer row: 10 over 20 gives (30 + 20 + 2) / 4
            // = 13.
            out[0][x] = static_cast<uint8_t>((3 * a + b + 2) / 4);
            out[1][x] = static_cast<uint8_t>((3 * c + b + 2) / 4);
            break;
        }
    }
}

// Takes the line in e.input to its place in the component rows. Components at full vertical
// sampling go straight into c.lines; the others wait in staging until vMax lines are there and are
// averaged then. The input is only read, so PutLine can convert the same line again.
void ConvertLine(Encoder& e)
{
    const int n = e.componentCount;
    const int32_t width = e.width;
    const uint8_t* in = e.input;
    if (e.colorTransform == 1) {
        uint8_t* y = e.converted[0];
        uint8_t* cb = e.converted[1];
        uint8_t* cr = e.converted[2];
        for (int32_t x = 0; x < width; ++x, in += 3) {
            const int r = in[0];
            const int g = in[1];
            const int b = in[2];
            y[x] = static_cast<uint8_t>((e.toY[0][r] + e.toY[1][g] + e.toY[2][b]) >> 16);
            cb[x] = static_cast<uint8_t>((e.toCb[0][r] + e.toCb[1][g] + e.toCb[2][b]) >> 16);
            cr[x] = static_cast<uint8_t>((e.toCr[0][r] + e.toCr[1][g] + e.toCr[2][b]) >> 16);
        }
    } else if (n == 1) {
        memcpy(e.converted[0], in, static_cast<size_t>(width));
    } else {
        for (int32_t x = 0; x < width; ++x)
            for (int i = 0; i < n; ++i)
                e.converted[i][x] = *in++;
    }
    const int32_t groups = (width + e.hMax - 1) / e.hMax;
    for (int i = 0; i < n; ++i) {
        uint8_t* row = e.converted[i];
        memset(row + width, row[width - 1], 3);  // the extension by the last pixel
        Component& c = e.component[i];
        uint8_t* target;
        if (c.v == e.vMax)
            target = c.lines + static_cast<size_t>(e.group * c.v + e.groupLine) * c.lineWidth;
        else
            target = e.staging[i] + static_cast<size_t>(e.groupLine) * c.lineWidth;
        ReduceRow(row, target, groups, c.h, e.hMax, width);
        // Done for every line before rows are averaged, so ReduceGroup finds whole blocks of
        // defined samples.
        FillColumns(target, e.validWidth[i]);
    }
    ++e.rowLines;
    if (++e.groupLine < e.vMax)
        return;
    for (int i = 0; i < n; ++i) {
        Component& c = e.component[i];
        if (c.v == e.vMax)
            continue;
        uint8_t* in4[4];
        uint8_t* out4[4];
        for (int j = 0; j < e.vMax; ++j)
            in4[j] = e.staging[i] + static_cast<size_t>(j) * c.lineWidth;
        for (int j = 0; j < c.v; ++j)
            out4[j] = c.lines + static_cast<size_t>(e.group * c.v + j) * c.lineWidth;
        // The valid width rounded up to a whole block, 13 to 16, so that the filled columns are
        // averaged along with the image's.
        ReduceGroup(in4, out4, e.validWidth[i] + ((8 - (e.validWidth[i] & 7)) & 7), c.v, e.vMax);
    }
    e.groupLine = 0;
    ++e.group;
}

// The last MCU row's rows below the image: the block row holding the last
// valid line is completed by the edge map, rows under it become 0.
void FillRows(Encoder& e)
{
    for (int i = 0; i < e.componentCount; ++i) {
        Component& c = e.component[i];
        // Rows of the current MCU row that come from the image. A full-height component counts
        // image lines, so a line repeated to complete a group is overwritten by the edge map; a
        // reduced one counts the output of finished groups. With height 21 and vMax 2, the second
        // MCU row has 5 valid rows at v = 2 and 3 at v = 1.
        const int32_t valid = c.v == e.vMax ? e.height - e.mcuRow * 8 * e.vMax : e.group * c.v;
        const int32_t k = valid & 7;
        const int32_t blockStart = valid & ~7;
        if (k)
            for (int32_t p = k; p < 8; ++p)
                memcpy(c.lines + static_cast<size_t>(blockStart + p) * c.lineWidth,
                       c.lines + static_cast<size_t>(blockStart + kEdgeMap[p]) * c.lineWidth,
                       static_cast<size_t>(c.lineWidth));
        // Block rows wholly below the image. An interleaved scan still codes them, so they need
        // defined samples; a single component stops before them.
        const int32_t zeroFrom = k ? blockStart + 8 : blockStart;
        for (int32_t r = zeroFrom; r < 8 * c.v; ++r)
            memset(c.lines + static_cast<size_t>(r) * c.lineWidth, 0, static_cast<size_t>(c.lineWidth));
    }
}

// ---- coding -------------------------------------------------------------------

inline int BitLength(uint32_t value)
{
    // 0 has length 0 and 5 has length 3; this is the size category of a difference or coefficient.
    int n = 0;
    while (value) {
        ++n;
        value >>= 1;
    }
    return n;
}

// Rounds the magnitude to nearest and restores the sign, so x and -x give opposite results. With
// the reciprocal 16384, 5120 gives 5.
inline int32_t Quantise(int32_t x, int64_t reciprocal)
{
    const int32_t magnitude = x < 0 ? -x : x;
    const int32_t q = static_cast<int32_t>((magnitude * reciprocal + (1LL << (kQuantShift - 1))) >> kQuantShift);
    return x < 0 ? -q : q;
}

// Transforms, quantises and codes one block, changing the component's DC predictor. Blocks must
// therefore come in scan order, and RestartCheck has to run first where a marker is due.
void CodeBlock(Encoder& e, Component& c, int table, const uint8_t* samples, int32_t stride)
{
    int32_t d[64];
    for (int y = 0; y < 8; ++y, samples += stride)
        for (int x = 0; x < 8; ++x)
            d[y * 8 + x] = (samples[x] - 128) * (1 << kInputShift);
    for (int y = 0; y < 8; ++y)
        Fdct1D(d + y * 8, 1);
    for (int x = 0; x < 8; ++x)
        Fdct1D(d + x, 8);

    const HuffTable& dc = e.dcTable[table];
    const HuffTable& ac = e.acTable[table];
    const int64_t* reciprocal = e.reciprocal[table];
    const int32_t* threshold = e.threshold[table];

    // The DC term has no threshold; it is simply rounded.
    const int32_t value = Quantise(d[0], reciprocal[0]);
    const int32_t diff = value - c.dcPredictor;
    c.dcPredictor = value;
    // A negative value is sent as value - 1 in size bits: -5 has size 3 and -6 leaves 010, the
    // leading 0 telling the decoder the sign.
    const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
    const int size = BitLength(magnitude);
    PutSymbol(e, dc, size);
    if (size)
        PutBits(e, static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), size);

    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int natural = kZigzagToNatural[k];
        const int32_t x = d[natural];
        // The threshold is at least half the divisor, so values that rounding alone would turn
        // into 1 can be dropped here, lengthening the runs of zeros.
        if ((x < 0 ? -x : x) < threshold[natural]) {
            ++run;
            continue;
        }
        const int32_t q = Quantise(x, reciprocal[natural]);
        // A zero has to join the run whatever the threshold said, because size 0 in a symbol means
        // end of block or sixteen zeros, not a value.
        if (!q) {
            ++run;
            continue;
        }
        // The symbol has four bits for the run. A run of 35 is sent as two 0xF0 symbols and a
        // remaining 3, and only once a non-zero value follows.
        while (run > 15) {
            PutSymbol(e, ac, 0xF0);
            run -= 16;
        }
        const uint32_t qMagnitude = static_cast<uint32_t>(q < 0 ? -q : q);
        const int qSize = BitLength(qMagnitude);
        PutSymbol(e, ac, (run << 4) | qSize);
        PutBits(e, static_cast<uint32_t>(q < 0 ? q - 1 : q), qSize);
        run = 0;
    }
    // Trailing zeros become one end-of-block symbol. When coefficient 63 itself was coded the run
    // is 0 and nothing is sent, since the decoder stops there anyway.
    if (run)
        PutSymbol(e, ac, 0x00);
    ++e.blocksDone;
}

// A block wholly right of the image: no change of DC, end of block.
void CodeEmptyBlock(Encoder& e, int table)
{
    // Size 0 repeats the previous DC value, so the component's predictor remains right without
    // being touched.
    PutSymbol(e, e.dcTable[table], 0);
    PutSymbol(e, e.acTable[table], 0x00);
}

// To be called before each MCU. A marker is written only when another MCU follows a full interval,
// so none ends up in front of the end-of-image marker.
void RestartCheck(Encoder& e)
{
    if (e.restartCountdown == 0) {
        AlignBits(e);
        PutMarker(e, 0xD0 + e.nextRestart);
        e.nextRestart = (e.nextRestart + 1) & 7;
        // A decoder starts its DC prediction from 0 after a restart marker; keeping the old values
        // here would shift every following block.
        for (int i = 0; i < e.componentCount; ++i)
            e.component[i].dcPredictor = 0;
        e.restartCountdown = e.restartInterval;
    }
    --e.restartCountdown;
}

// Codes the collected rows and makes them free for the next lines. Bits short of a byte stay
// pending into the next MCU row.
void CodeMcuRow(Encoder& e)
{
    if (e.componentCount == 1) {
        Component& c = e.component[0];
        const int32_t rowTop = e.mcuRow * 8 * e.vMax;
        for (int32_t by = 0; by < c.v && rowTop + by * 8 < e.height; ++by) {
            const uint8_t* row = c.lines + static_cast<size_t>(by) * 8 * c.lineWidth;
            for (int32_t bx = 0; bx < c.blocksPerLine; ++bx) {
                RestartCheck(e);
                CodeBlock(e, c, 0, row + bx * 8, c.lineWidth);
            }
        }
    } else {
        for (int32_t mcu = 0; mcu < e.mcusPerRow; ++mcu) {
            RestartCheck(e);
            for (int i = 0; i < e.componentCount; ++i) {
                Component& c = e.component[i];
                // 13 valid samples make 2 blocks; an MCU reaching further right gets empty blocks,
                // whose samples are not read.
                const int32_t validBlocks = (e.validWidth[i] + 7) / 8;
                for (int32_t by = 0; by < c.v; ++by) {
                    const uint8_t* row = c.lines + static_cast<size_t>(by) * 8 * c.lineWidth;
                    for (int32_t bx = 0; bx < c.h; ++bx) {
                        const int32_t blockX = mcu * c.h + bx;
                        if (blockX >= validBlocks)
                            CodeEmptyBlock(e, e.tableOf[i]);
                        else
                            CodeBlock(e, c, e.tableOf[i], row + blockX * 8, c.lineWidth);
                    }
                }
            }
        }
    }
    FlushOutput(e);
    e.rowLines = 0;
    e.group = 0;
    ++e.mcuRow;
}

// Takes one line from e.input and returns kJpegEnd once the image is complete, also for calls
// after that. An MCU row is coded when its last line arrives, so most of the output comes in
// bursts.
int PutLine(Encoder& e)
{
    if (e.complete)
        return kJpegEnd;
    if (!e.headersWritten)
        WriteHeaders(e);
    ConvertLine(e);
    if (++e.linesIn == e.height) {
        // ConvertLine sets groupLine back to 0 when the group is full, which ends the loop.
        // FillRows relies on this, as it counts finished groups only.
        while (e.groupLine)
            ConvertLine(e);  // the last line again, to complete its group
        FillRows(e);
        CodeMcuRow(e);
        AlignBits(e);
        PutMarker(e, 0xD9);
        FlushOutput(e);
        e.complete = true;
        // The component rows are no longer needed, but the input line stays because it was
        // allocated apart from the working memory.
        ReleaseWorking(e);
        return kJpegEnd;
    }
    if (e.rowLines == 8 * e.vMax)
        CodeMcuRow(e);
    return kJpegOk;
}

}  // namespace
}  // namespace jpeg

using jpeg::Encoder;

// Returns null only if the state itself cannot be allocated. A failed set-up still yields an
// encoder, so that its status and message can be read; it has to be destroyed like any other.
JpegEncoder* JpegEncoderCreate(const JpegParams& params, const JpegSink& sink, const JpegMemory* memory)
{
    Encoder* e = jpeg::StateNew<Encoder>(memory, params);
    if (!e)
        return nullptr;
    e->sink = sink;
    try {
        jpeg::Setup(*e);
    } catch (const jpeg::Failure&) {
        jpeg::ReleaseWorking(*e);
    }
    return reinterpret_cast<JpegEncoder*>(e);
}

// A failure outranks completion.
int JpegEncoderStatus(const JpegEncoder* encoder)
{
    const Encoder& e = *reinterpret_cast<const Encoder*>(encoder);
    return e.status != kJpegOk ? kJpegFailed : e.complete ? kJpegEnd : kJpegOk;
}

// The caller fills this buffer with JpegEncoderLineSize bytes before each JpegEncoderPutLine. The
// address stays the same for every line and is valid until JpegEncoderDestroy.
uint8_t* JpegEncoderLine(JpegEncoder* encoder)
{
    return reinterpret_cast<Encoder*>(encoder)->input;
}

int32_t JpegEncoderLineSize(const JpegEncoder* encoder)
{
    return reinterpret_cast<const Encoder*>(encoder)->lineSize;
}

// The exception ends here and becomes a return code. Once the status is a failure, further lines
// are refused without touching the state.
int JpegEncoderPutLine(JpegEncoder* encoder)
{
    Encoder& e = *reinterpret_cast<Encoder*>(encoder);
    if (e.status != kJpegOk)
        return kJpegFailed;
    try {
        return jpeg::PutLine(e);
    } catch (const jpeg::Failure&) {
        return kJpegFailed;
    }
}

// Writes nothing: the last line has already sent the end-of-image marker. Called before that line,
// it puts the encoder into the failed state with a message.
int JpegEncoderFinish(JpegEncoder* encoder)
{
    Encoder& e = *reinterpret_cast<Encoder*>(encoder);
    if (e.status != kJpegOk)
        return kJpegFailed;
    if (e.complete)
        return kJpegEnd;
    try {
        jpeg::Fail(e, "Premature close before EOI");
    } catch (const jpeg::Failure&) {
        return kJpegFailed;
    }
}

const char* JpegEncoderMessage(const JpegEncoder* encoder)
{
    return reinterpret_cast<const Encoder*>(encoder)->message;
}

// Accepts null. ReleaseWorking may already have run, after the last line or a failed set-up, so it
// has to bear a second call.
void JpegEncoderDestroy(JpegEncoder* encoder)
{
    if (!encoder)
        return;
    Encoder* e = reinterpret_cast<Encoder*>(encoder);
    jpeg::ReleaseWorking(*e);
    jpeg::StateRelease(e->memory, e->input);
    // Copied out because the memory routines are stored in the object they are about to free,
    // which is gone after the destructor.
    const JpegMemory memory = e->memory;
    e->~Encoder();
    jpeg::StateRelease(memory, e);
}
