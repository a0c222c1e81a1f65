// The predictors: typed rows, refusals, and images of many shapes run in
// chunks of every size against a whole-image model written from the
// formats' definitions (sample by sample, with no carried state).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/core/filters/Predictor.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Arguments follow the order predictor, columns, colours, bits per component. The default encode
// of 0 means decoding, and tests pass 1 to encode.
TavPredictorParams Params(int predictor, int columns, int colors, int depth, int encode = 0)
{
    TavPredictorParams p;
    p.predictor = predictor;
    p.columns = columns;
    p.colors = colors;
    p.bitsPerComponent = depth;
    p.encode = encode;
    return p;
}

// Runs data through a fresh state in chunks of `chunk` bytes; the answer
// of the last call goes to *result.
Bytes Predict(const TavPredictorParams& params, Bytes data, int32_t chunk, int* result = nullptr,
          int32_t bufferSize = 4096)
{
    TavPredictorState* state = TavPredictorOpen(params, bufferSize);
    EXPECT_NE(state, nullptr);
    Bytes out;
    int answer = 0;
    // The loop ends at the first nonzero answer, but bytes handed back by that same call are still
    // appended below. Tests of failing input rely on this to see how much came out before the
    // stop.
    for (size_t at = 0; state && at < data.size() && answer == 0; at += static_cast<size_t>(chunk)) {
        uint8_t* piece = data.data() + at;
        int32_t count = static_cast<int32_t>(std::min(static_cast<size_t>(chunk), data.size() - at));
        // Both the pointer and the count are passed by address because the output may lie
        // elsewhere and have another length: encoding 5 bytes as PNG rows of 2 gives 8. The span
        // is copied out before the next call and before the close, so nothing here depends on how
        // long it stays valid.
        answer = TavPredictorRow(&piece, &count, state);
        out.insert(out.end(), piece, piece + count);
    }
    TavPredictorClose(state);
    if (result)
        *result = answer;
    return out;
}

// The model. Samples of a row, packed most significant first.
uint32_t Sample(const uint8_t* row, int64_t index, int depth)
{
    const int64_t bit = index * depth;
    // A 16-bit sample is two bytes, high byte first. It needs its own path because the shift below
    // would be negative at this depth.
    if (depth == 16)
        return static_cast<uint32_t>(row[bit / 8] << 8 | row[bit / 8 + 1]);
    // Depths of 1, 2, 4 and 8 divide a byte evenly, so a sample never straddles two bytes. At
    // depth 2, index 1 starts at bit 2, so the byte is shifted right by 8 - 2 - 2 = 4 and masked
    // with 3.
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
}

// Takes depths up to 8 only, since at 16 the shift would be negative. The other samples in the
// byte keep their bits.
void SetSample(uint8_t* row, int64_t index, int depth, uint32_t value)
{
    const int64_t bit = index * depth;
    const int shift = static_cast<int>(8 - depth - bit % 8);
    const uint32_t mask = (1u << depth) - 1u;
    // Masking the value makes sums and differences wrap at the sample's own width. At depth 2, 1 -
    // 3 is a huge unsigned number whose low two bits are 2, and 2 + 3 masks back to 1.
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(mask << shift)) | ((value & mask) << shift));
}

// Encodes or decodes by the same walk, differing only in where the left neighbour is read and
// whether it is subtracted or added. The output starts as a copy of the input, so filler bits at
// the end of a row and samples cut off by the end of the data stay as they were.
Bytes ModelTiff(const Bytes& image, int columns, int colors, int depth, bool encode)
{
    const size_t rowBytes = (static_cast<size_t>(columns) * colors * depth + 7) / 8;
    Bytes out = image;
    for (size_t row = 0; row * rowBytes < image.size(); ++row) {
        const uint8_t* in = image.data() + row * rowBytes;
        uint8_t* to = out.data() + row * rowBytes;
        // The last row may be short, so this is the number of bytes it really has.
        const size_t have = std::min(rowBytes, image.size() - row * rowBytes);
        for (int64_t i = 0; i < static_cast<int64_t>(columns) * colors; ++i) {
            // The left side is the number of bytes needed to hold samples 0 to i. At depth 4,
            // sample 2 needs (8 + 4 + 7) / 8 = 2 bytes, so a row with only 1 byte left stops
            // before it.
            if ((i * depth + depth + 7) / 8 > static_cast<int64_t>(have))
                break;
            // Encoding takes the neighbour from the untouched input, decoding from the output
            // already restored in this row. The neighbour is one pixel back, so colours never mix,
            // and the first pixel of a row has 0 on its left.
            const uint32_t left = i >= colors ? Sample(encode ? in : to, i - colors, depth) : 0;
            const uint32_t v = Sample(in, i, depth);
            SetSample(to, i, depth, encode ? v - left : v + left);
        }
    }
    return out;
}

// The order of the comparisons settles ties: a before b before c. With a = 6, b = 12, c = 10, p is
// 8 and the distances are 2, 4 and 2, so the answer is 6 and not 10.
int PaethModel(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Type 0 reaches the default and predicts 0, which leaves the byte as it is. The arguments are
// ints so that the average does not wrap: 200 and 100 give 150, where a sum cut to 8 bits would
// give 22.
int PredictionModel(int type, int a, int b, int c)
{
    switch (type) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return (a + b) / 2;
    case 4:
        return PaethModel(a, b, c);
    default:
        return 0;
    }
}

// PNG rows of raw pixels filtered with one type per row, as written.
Bytes ModelPngEncode(const Bytes& image, size_t rowBytes, size_t bpp, const std::vector<int>& types)
{
    Bytes out;
    for (size_t row = 0; row * rowBytes < image.size(); ++row) {
        // The list of types is repeated when there are more rows than types, so a list of one
        // gives every row the same type. It must not be empty.
        const int type = types[row % types.size()];
        out.push_back(static_cast<uint8_t>(type));
        for (size_t i = 0; i < rowBytes && row * rowBytes + i < image.size(); ++i) {
            // Neighbours outside the image count as 0. The callers below let i - bpp and row - 1
            // wrap around when there is no such neighbour, which does no harm because the index is
            // used only when exists is true.
            auto at = [&](size_t r, size_t k, bool exists) { return exists ? image[r * rowBytes + k] : 0; };
            const int a = at(row, i - bpp, i >= bpp);
            // The row above is read from the raw image, not from the filtered output, because a
            // decoder predicts from pixels it has already restored.
            const int b = at(row - 1, i, row > 0);
            const int c = at(row - 1, i - bpp, row > 0 && i >= bpp);
            // The cast keeps the difference modulo 256. A raw 3 predicted as 250 is stored as 9,
            // and 9 + 250 wraps back to 3.
            out.push_back(static_cast<uint8_t>(image[row * rowBytes + i] - PredictionModel(type, a, b, c)));
        }
    }
    return out;
}

// The same seed always gives the same bytes, so a failure repeats. About one byte in eight is
// random; the others follow a ramp that rises by 1 every 3 bytes.
Bytes Noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    // The added constant keeps a seed of 0 from starting the generator at 0, a value that these
    // shifts and xors would never leave.
    uint32_t x = seed * 747796405u + 2891336453u;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Smooth stretches and noise, so that predictions matter.
        v = static_cast<uint8_t>((x >> 29) == 0 ? x >> 8 : (&v - b.data()) / 3);
    }
    return b;
}

// The expected bytes are literals, so these cases hold even if the model is wrong. In the
// two-colour case the second component runs 100, 200, then 300 - 256 = 44.
TEST(Predictor, TypedRows)
{
    // Up, one 8-bit column: rows (type 2, 5) and (type 2, 3).
    EXPECT_EQ(Predict(Params(12, 1, 1, 8), {2, 5, 2, 3}, 4), (Bytes{5, 8}));
    // Sub, three colours: the first pixel of each row is predicted from zeros.
    EXPECT_EQ(Predict(Params(11, 2, 3, 8), {1, 10, 20, 30, 1, 1, 1, 1, 10, 20, 30, 1, 1, 1}, 14),
              (Bytes{10, 20, 30, 11, 21, 31, 10, 20, 30, 11, 21, 31}));
    // Encoding with 15 writes type 1 before every row.
    EXPECT_EQ(Predict(Params(15, 2, 1, 8, 1), {7, 9, 4, 4, 1}, 5), (Bytes{1, 7, 2, 1, 4, 0, 1, 1}));
    // TIFF at 1 bit, 3 columns: the 5 filler bits stay, the sum restarts each row.
    EXPECT_EQ(Predict(Params(2, 3, 1, 1), {0xA5, 0x5A}, 2), (Bytes{0xC5, 0x7A}));
    // The inverse of the case above, fed one byte at a time. The top three bits of 0xC5 are 1, 1,
    // 0; their differences modulo 2 are 1, 0, 1, and with the filler 00101 kept this is 0xA5.
    EXPECT_EQ(Predict(Params(2, 3, 1, 1, 1), {0xC5, 0x7A}, 1), (Bytes{0xA5, 0x5A}));
    // TIFF at 8 bits, two colours: each component sums on its own.
    EXPECT_EQ(Predict(Params(2, 3, 2, 8), {1, 100, 1, 100, 1, 100, 5, 5}, 3), (Bytes{1, 100, 2, 200, 3, 44, 5, 5}));
    // Predictor 1 passes bytes unchanged.
    EXPECT_EQ(Predict(Params(1, 1, 1, 8), {3, 250, 0}, 2), (Bytes{3, 250, 0}));
}

TEST(Predictor, APngTypeAbove4StopsDecodingAfterTheRowsBeforeIt)
{
    int result = 0;
    // Each row is a type byte and two pixels. The rows of types 0 and 1 give 1, 2 and 3, 7; the
    // third row has type 5. All ten bytes go in with one call, so that call must both answer -1
    // and hand back the four good bytes.
    const Bytes out = Predict(Params(10, 2, 1, 8), {0, 1, 2, 1, 3, 4, 5, 5, 6, 7}, 10, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 7}));
}

TEST(Predictor, Refusals)
{
    // Predictors 0 and 1 are accepted whatever the shape. For the others the row's size in bits
    // must fit a signed 32-bit number: 67108864 * 4 * 8 is exactly 2^31 and is refused, while 2^31
    // - 8 is accepted. The product 65536 * 65536 * 2 is 2^33, which 32-bit arithmetic would reduce
    // to 0.
    const struct {
        const char* name;
        TavPredictorParams params;
        bool accepted;
    } cases[] = {
        {"none", Params(1, 0, 0, 0), true},
        {"zero", Params(0, -1, -1, -1), true},
        {"3", Params(3, 1, 1, 8), false},
        {"9", Params(9, 1, 1, 8), false},
        {"16", Params(16, 1, 1, 8), false},
        {"negative", Params(-2, 1, 1, 8), false},
        {"TIFF at 16 bits", Params(2, 1, 1, 16), false},
        {"TIFF at 3 bits", Params(2, 1, 1, 3), false},
        {"TIFF without columns", Params(2, 0, 1, 8), false},
        {"PNG without colours", Params(12, 4, 0, 8), false},
        {"PNG without depth", Params(12, 4, 1, 0), false},
        {"PNG at 16 bits", Params(12, 4, 3, 16), true},
        {"row product past 32 bits", Params(12, 67108864, 4, 8), false},
        {"row product past 32 bits, TIFF", Params(2, 1 << 30, 3, 1), false},
        {"row product wrapping to small", Params(12, 65536, 65536, 2), false},
        {"largest row", Params(2, 2147483640 / 8, 1, 8), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TavPredictorAccepts(c.params), c.accepted) << c.name;
        // Only refused shapes are opened, so the largest row, 268435455 bytes, is judged without
        // being allocated.
        if (!c.accepted) {
            EXPECT_EQ(TavPredictorOpen(c.params, 4096), nullptr) << c.name;
        }
    }
}

TEST(Predictor, PngRowsOfEveryTypeAgainstTheModel)
{
    // Declared before any state is opened, so that the comparison at the end of the test covers
    // them all.
    CountingMemory memory;
    const struct {
        int columns, colors, depth;
    } shapes[] = {{1, 1, 8}, {5, 1, 8}, {7, 3, 8}, {33, 4, 8}, {9, 2, 16}, {17, 1, 1}, {13, 3, 2}, {6, 1, 4},
                  {300, 3, 8}};
    for (const auto& shape : shapes) {
        const size_t rowBytes = (static_cast<size_t>(shape.columns) * shape.colors * shape.depth + 7) / 8;
        // The distance to the left neighbour in whole bytes, at least 1. Three colours of 2 bits
        // make 6 bits, so the neighbour is simply the byte before.
        const size_t bpp = std::max<size_t>(1, (static_cast<size_t>(shape.colors) * shape.depth + 7) / 8);
        const Bytes image = Noise(rowBytes * 11, static_cast<uint32_t>(shape.columns));
        // Nine types over eleven rows: the last two rows start the list again with 0 and 1.
        const std::vector<int> mixed = {0, 1, 2, 3, 4, 4, 3, 2, 1};
        const Bytes filtered = ModelPngEncode(image, rowBytes, bpp, mixed);
        // The chunk size also picks the predictor, 10 + chunk % 6, so chunk 1 decodes with 11 and
        // chunk 64 with 14. The rows carry mixed types, so decoding must obey each row's type byte
        // and not the predictor's number.
        for (int32_t chunk : {1, 2, 3, 7, 64, 4096}) {
            int result = 1;
            EXPECT_EQ(Predict(Params(10 + chunk % 6, shape.columns, shape.colors, shape.depth), filtered, chunk, &result),
                      image)
                << shape.columns << "x" << shape.colors << "x" << shape.depth << " chunk " << chunk;
            EXPECT_EQ(result, 0);
        }
        // Encoding with each predictor writes what the model writes.
        for (int predictor = 10; predictor <= 15; ++predictor) {
            // Predictors 10 to 14 write types 0 to 4; 15 writes type 1.
            const int type = predictor == 15 ? 1 : predictor - 10;
            const Bytes expected = ModelPngEncode(image, rowBytes, bpp, {type});
            for (int32_t chunk : {1, 5, 4096})
                EXPECT_EQ(Predict(Params(predictor, shape.columns, shape.colors, shape.depth, 1), image, chunk), expected)
                    << predictor << " " << shape.columns << "x" << shape.colors << "x" << shape.depth;
        }
    }
    EXPECT_EQ(memory.allocations, memory.frees);
}

// Every pixel width from 1 to 8 bytes (the wider paths take 3, 4, 6 and 8)
// at odd widths, each row of a random type, in chunks of random sizes so
// stretches start and end inside pixels. Pixels drawn from a few values
// near 0 and 255 make Paeth's ties and the byte wrap common.
TEST(Predictor, PngRowsOfEveryPixelWidthInRandomChunks)
{
    CountingMemory memory;
    const struct {
        int colors, depth;
    } pixels[] = {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}, {3, 16}, {4, 16}, {1, 16}};
    uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (const auto& pixel : pixels) {
        for (int columns : {1, 3, 17, 131}) {
            for (bool fewValues : {false, true}) {
                const size_t bpp = static_cast<size_t>(pixel.colors * pixel.depth / 8);
                const size_t rowBytes = bpp * static_cast<size_t>(columns);
                const int rows = 12;
                Bytes image(rowBytes * rows);
                for (auto& v : image) {
                    const uint32_t r = next();
                    // The few values are 0 to 3 and 254 to 257, and the cast turns 256 and 257
                    // into 0 and 1.
                    v = static_cast<uint8_t>(fewValues ? (r & 4 ? 254 : 0) + (r & 3) : r >> 8);
                }
                std::vector<int> types(rows);
                for (auto& type : types)
                    type = static_cast<int>(next() % 5);
                const Bytes filtered = ModelPngEncode(image, rowBytes, bpp, types);
                TavPredictorState* state = TavPredictorOpen(Params(15, columns, pixel.colors, pixel.depth), 4096);
                ASSERT_NE(state, nullptr);
                Bytes work = filtered, out;
                // Predict() uses one chunk size throughout, so this loop drives the state itself
                // with a new size of 1 to 97 bytes for each call.
                for (size_t at = 0; at < work.size();) {
                    int32_t count = static_cast<int32_t>(std::min<size_t>(1 + next() % 97, work.size() - at));
                    uint8_t* span = work.data() + at;
                    // The position moves on before the call, because the call may change count to
                    // the output's length, which is shorter once type bytes are dropped.
                    at += static_cast<size_t>(count);
                    ASSERT_EQ(TavPredictorRow(&span, &count, state), 0);
                    out.insert(out.end(), span, span + count);
                }
                TavPredictorClose(state);
                EXPECT_EQ(out, image) << columns << "x" << pixel.colors << "x" << pixel.depth << (fewValues ? " few" : "");
            }
        }
    }
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(Predictor, TiffRowsAgainstTheModel)
{
    CountingMemory memory;
    const struct {
        int columns, colors, depth;
    } shapes[] = {{1, 1, 8}, {10, 1, 8}, {7, 3, 8}, {5, 4, 8}, {3, 1, 1}, {13, 1, 1}, {9, 3, 1}, {5, 2, 2},
                  {7, 3, 4}, {64, 1, 4}, {100, 60, 8}};
    for (const auto& shape : shapes) {
        const size_t rowBytes = (static_cast<size_t>(shape.columns) * shape.colors * shape.depth + 7) / 8;
        // Nine rows and a half, so that shapes with rows of two bytes or more end in an incomplete
        // row. The widest shape has rows of 6000 bytes, more than the largest chunk.
        const Bytes image = Noise(rowBytes * 9 + rowBytes / 2, static_cast<uint32_t>(shape.colors * 31));
        // Decoding below starts from the model's encoding, not from the library's own, so matching
        // mistakes in the two directions cannot cancel out.
        const Bytes encoded = ModelTiff(image, shape.columns, shape.colors, shape.depth, true);
        for (int32_t chunk : {1, 2, 3, 5, 4096}) {
            EXPECT_EQ(Predict(Params(2, shape.columns, shape.colors, shape.depth, 1), image, chunk), encoded)
                << shape.columns << "x" << shape.colors << "x" << shape.depth << " chunk " << chunk;
            EXPECT_EQ(Predict(Params(2, shape.columns, shape.colors, shape.depth), encoded, chunk), image)
                << shape.columns << "x" << shape.colors << "x" << shape.depth << " chunk " << chunk;
        }
    }
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(Predictor, PngEncodingRefusesAChunkLargerThanItsBuffer)
{
    int result = 0;
    // The chunk of 100 bytes exceeds the buffer size of 64. Predict() appends whatever count comes
    // back, so an empty result means the refused call also set count to 0.
    const Bytes out = Predict(Params(12, 4, 1, 8, 1), Bytes(100, 1), 100, &result, 64);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(out.empty());
}

TEST(Predictor, OpenRaisesWhenMemoryRunsOut)
{
    CountingMemory memory;
    memory.FailAfter(0, 1);
    // Stays null because the error leaves the lambda before the assignment. The matching counts at
    // the end show that a failed open keeps no memory.
    TavPredictorState* state = nullptr;
    EXPECT_EQ(QSGuarded([&] { state = TavPredictorOpen(Params(12, 10, 3, 8), 4096); }), kQSErrNoMemory);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(memory.allocations, memory.frees);
}

}  // namespace
