// The DCT filters through their filter streams: files from the tests' own
// baseline writer decode to what a floating-point model reconstructs, in
// every sampling layout and colour transform; damaged and unsupported data
// is refused with the filter's error; the encoder's headers, tables and
// entropy-coded data, its round trips through the decoder, its refusals and
// its close; and the dictionary reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/JpegTestWriter.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The refusals below are compared with exactly this code; just the memory test also lets another
// code through.
constexpr QSErrorCode kDCTError = 0x4001001C;

// Smooth samples with some texture, different per component.
std::vector<uint8_t> Samples(int width, int height, int seed)
{
    // Widening before the multiplication keeps the product out of int arithmetic.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The two waves move at most 70 + 25 = 95 away from 128, so samples lie between 33 and
            // 223 and the clamp below has nothing to cut. The seed enters each phase with a
            // different factor, which gives every component its own picture.
            const double value = 128 + 70 * std::sin(x * 0.21 + seed) * std::cos(y * 0.17 + seed * 2) +
                                 25 * std::sin((x + 2 * y) * 0.09 + seed * 3);
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, value)));
        }
    return out;
}

// Sampling factors of one component in blocks, horizontal first: {2, 1} stands for the frame
// header byte 0x21.
struct Layout {
    int h;
    int v;
};

// Component i takes layouts[i]. The recipe is returned unwritten, so a test can still change its
// identifiers, segment or restart interval before passing it to WriteTestJpeg.
TestJpegRecipe MakeRecipe(int width, int height, const std::vector<Layout>& layouts, int quality = 75)
{
    TestJpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = quality;
    std::vector<std::pair<int, int>> sampling;
    for (const Layout& layout : layouts)
        sampling.emplace_back(layout.h, layout.v);
    TestJpegAddComponents(recipe, sampling, Samples);
    return recipe;
}

// A raise does not empty the record: bytes holds what was read before it, so a test can check both
// the error and the lines delivered ahead of it.
struct Decoded {
    QSErrorCode code = 0;  // raised while reading
    Bytes bytes;
    int lineSize = 0;  // the buffer size of the first fill
    bool endFlag = false;
    bool errorFlag = false;
};

// Runs the input through the decoder one byte at a time until -1, with opening and reading inside
// one guard. A raise at any point leaves the loop, and its code becomes the result instead of
// ending the test.
Decoded Decode(const Bytes& input, const JpegParams& params = JpegParams())
{
    Decoded result;
    // Both pointers live outside the guarded block, because after a raise the clean-up has to know
    // how far the opening got.
    QSStm* base = nullptr;
    QSStm* top = nullptr;
    result.code = QSGuarded([&] {
        base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        top = TavDCTDecodeStmOpen(base, params);
        for (;;) {
            const int c = QSStmGetc(top);
            if (c == -1)
                break;
            // Taken once, after the first byte has forced a fill. The layout test expects it to be
            // one line, for example 37 for 37 grey columns or 29 * 3 = 87 for colour.
            if (!result.lineSize)
                result.lineSize = top->bufferSize;
            result.bytes.push_back(static_cast<uint8_t>(c));
        }
    });
    // The flags have to be read before the close ends the stream. If the filter's open raised, top
    // is still null: both flags then stay false, and base is closed by itself because no filter
    // stream stands on it.
    if (top) {
        result.endFlag = top->endFlag != 0;
        result.errorFlag = top->errorFlag != 0;
        QSStmClose(top);
    } else if (base) {
        QSStmClose(base);
    }
    return result;
}

struct Difference {
    int largest = 0;
    double mean = 0;
};

// The result holds the largest and the mean absolute difference. Inputs of unequal length, or
// empty ones, give a largest of 256, one more than two bytes can differ by, so any limit a test
// sets fails. The mean stays 0 in that case, so largest has to be checked too.
Difference Compare(const Bytes& a, const Bytes& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.largest = 256;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Both bytes are promoted to int first, so 3 - 5 gives -2 and not 254.
        const int diff = std::abs(a[i] - b[i]);
        d.largest = std::max(d.largest, diff);
        sum += diff;
    }
    d.mean = sum / static_cast<double>(a.size());
    return d;
}

// A writer collecting what reaches it; refuses bytes past `limit`.
struct Sink {
    QSStm* below = nullptr;
    QSStm stm;
    Bytes bytes;
    // Looked at only in Put, after the full buffer has been appended, so the collected size can
    // pass it by less than one buffer.
    size_t limit;
    uint8_t buffer[64];

    explicit Sink(size_t limitBytes = SIZE_MAX) : limit(limitBytes)
    {
        // The stream record points at this object's own buffer and at the object itself, so a Sink
        // must stay where it was constructed; a copy's stream would still write into the original.
        // The count starts at the whole 64 bytes of room.
        stm = QSStm{0, 0, sizeof buffer, sizeof buffer, buffer, buffer, this, &kProcs};
    }
    // Bytes leave the buffer only in Put or here, so without this call the tail of the output
    // would be missing. Resetting the stream keeps those bytes from being appended twice. A later
    // call returns everything collected so far, not just what is new.
    Bytes Take()
    {
        bytes.insert(bytes.end(), buffer, stm.current);
        stm.current = stm.base;
        stm.count = sizeof buffer;
        return bytes;
    }
    // Called with the byte that no longer fits: it first saves the buffered bytes, then stores or
    // refuses the new one. With a limit of 400 and full buffers of 64, the sizes seen are 64, 128
    // and so on to 384, and the refusal comes at 448.
    static int Put(int byte, QSStm* stm)
    {
        Sink* self = static_cast<Sink*>(stm->privateRecord);
        self->bytes.insert(self->bytes.end(), self->buffer, stm->current);
        stm->current = stm->base;
        if (self->bytes.size() >= self->limit) {
            // The flag stays set and the count of 0 offers no room, so a further byte meets the
            // same refusal; the buffer is empty by then and nothing is appended again.
            stm->errorFlag = 1;
            stm->count = 0;
            return -1;
        }
        *stm->current++ = static_cast<uint8_t>(byte);
        // The new byte already takes one of the 64 places, which leaves 63.
        stm->count = sizeof self->buffer - 1;
        // The mask keeps the result between 0 and 255, so a stored 0xFF cannot be mistaken for the
        // -1 of a refusal.
        return byte & 0xFF;
    }
    // Nothing to release: the stream, its buffer and the collected bytes belong to the Sink, which
    // lives in the test.
    static void Close(QSStm*) {}
    static const QSStmProcs kProcs;
};
const QSStmProcs Sink::kProcs = {Sink::Put, nullptr, nullptr, Sink::Close, nullptr, nullptr};

// When openCode is not 0, nothing was written or closed and the other fields keep their defaults,
// so closeResult reads 0. Tests that expect output therefore check openCode first.
struct Encoded {
    QSErrorCode openCode = 0;
    Bytes bytes;
    int closeResult = 0;
    bool errorFlag = false;
};

// Writes `lines` lines of the image through the encoder and closes it.
Encoded Encode(const JpegParams& params, const Bytes& image, int lines = -1, size_t limit = SIZE_MAX)
{
    Encoded result;
    Sink sink(limit);
    QSStm* top = nullptr;
    // Only the open is guarded. Failures while writing are expected to show in the close result
    // and the sink's error flag, not as a raise.
    result.openCode = QSGuarded([&] { top = TavDCTEncodeStmOpen(&sink.stm, params); });
    if (!top)
        return result;
    // A negative count stands for the whole image; tests of an early close pass fewer lines than
    // params.rows.
    if (lines < 0)
        lines = params.rows;
    const size_t lineSize = static_cast<size_t>(params.columns) * params.colors;
    // The number of bytes accepted is not kept, since the close result reports a write that went
    // wrong.
    QSStmWrite(image.data(), 1, static_cast<uint32_t>(lineSize * lines), top);
    // Closes down to the sink but not the sink itself, whose flag and remaining bytes are still
    // needed below.
    result.closeResult = QSStmCloseAbove(top, &sink.stm);
    result.errorFlag = sink.stm.errorFlag != 0;
    result.bytes = sink.Take();
    return result;
}

// A smooth image, components interleaved, whose components share most of
// their variation as in photographs.
Bytes Interleaved(int width, int height, int components)
{
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The shared part runs from 40 to 180. The component offsets are 0, 17, 34 and 11, and
            // the last wave adds at most 15 either way, so values lie between 25 and 229. No
            // sample is clipped, and the round-trip error comes from the coding alone.
            const double common = 110 + 70 * std::sin(x * 0.11 + y * 0.07) * std::cos(y * 0.05 - x * 0.02);
            for (int i = 0; i < components; ++i) {
                const double value = common + (i * 17 % 40) + 15 * std::cos(x * 0.04 * (i + 1) - y * 0.03);
                out.push_back(static_cast<uint8_t>(std::max(0.0, std::min(255.0, value))));
            }
        }
    return out;
}

double Psnr(const Bytes& a, const Bytes& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / static_cast<double>(a.size());
    // Equal images would divide by zero; 99 stands for a perfect match and passes any limit used
    // here.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Gives the position of the 0xFF of the first marker with this code, so +1 is the code, +2 the
// length and +4 the body. The offsets date from the writing of the file: once bytes are inserted
// or erased, markers behind that point have moved and must not be looked up again.
size_t MarkerOffset(const TestJpeg& jpeg, int code)
{
    for (const auto& m : jpeg.markers)
        if (m.first == code)
            return m.second;
    // A missing marker fails the test but returns 0, so the caller carries on with a wrong place
    // instead of stopping.
    ADD_FAILURE() << "no marker " << code;
    return 0;
}

// A marker segment: FF code, length, body.
Bytes SegmentBytes(int code, const Bytes& body)
{
    // The length counts its own two bytes but not the marker: a body of 65 bytes gets 67, written
    // as 0x00 0x43.
    Bytes out = {0xFF, static_cast<uint8_t>(code), static_cast<uint8_t>((body.size() + 2) >> 8),
                 static_cast<uint8_t>(body.size() + 2)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A Huffman table's segment body: class and number, the counts of lengths
// 1, 2, ... (the rest 0), the values.
Bytes DhtBody(int classAndNumber, const std::vector<int>& counts, const std::vector<int>& values)
{
    // The high half of the first byte is the class, 0 for DC and 1 for AC, and the low half the
    // table number, so 0x10 is AC table 0. Counts and values are not matched against each other,
    // which lets tests build tables that break the rules.
    Bytes body = {static_cast<uint8_t>(classAndNumber)};
    for (int length = 0; length < 16; ++length)
        body.push_back(static_cast<uint8_t>(length < static_cast<int>(counts.size()) ? counts[length] : 0));
    for (int v : values)
        body.push_back(static_cast<uint8_t>(v));
    return body;
}

// The offset of the first frame-header component (its identifier byte).
size_t FrameComponent(const TestJpeg& jpeg, int frameMarker, int i)
{
    // Ten bytes precede the components: marker 2, length 2, precision 1, height 2, width 2 and
    // count 1. Each component takes three: identifier, sampling, quantisation table. Component 1
    // thus starts at +13, with its sampling byte at +14.
    return MarkerOffset(jpeg, frameMarker) + 10 + 3 * static_cast<size_t>(i);
}

// Installs a fresh counting allocator for each test and compares allocations with frees at its
// end, so a test must close every stream it opens, on its error paths too.
class JpegTest : public ::testing::Test {
protected:
    void SetUp() override { memory_ = std::make_unique<CountingMemory>(); }
    void TearDown() override
    {
        // Has to run before the reset, which destroys the counters.
        EXPECT_EQ(memory_->allocations, memory_->frees);
        memory_.reset();
    }
    std::unique_ptr<CountingMemory> memory_;
};

// ---- decoding ------------------------------------------------------------------

TEST_F(JpegTest, SamplingLayoutsAndTransformsDecodeToTheModel)
{
    // The model is told the transform outright and does not work it out from the file, so a
    // decoder that picks the wrong one shows up as large differences. Sizes that are not multiples
    // of the MCU make the decoder cut its last column and row of blocks.
    const struct {
        const char* name;
        int width;
        int height;
        std::vector<Layout> layouts;
        int segment;  // APP14 transform byte, -1 none
        int transform;  // what the model applies
        int restart;
    } cases[] = {
        {"grey", 37, 21, {{1, 1}}, -1, 0, 0},
        {"grey sampled 2x2", 19, 13, {{2, 2}}, -1, 0, 0},
        {"grey 1x1", 1, 1, {{1, 1}}, -1, 0, 0},
        {"three at full resolution, raw", 33, 17, {{1, 1}, {1, 1}, {1, 1}}, 0, 0, 0},
        {"4:2:2 raw", 35, 18, {{2, 1}, {1, 1}, {1, 1}}, 0, 0, 0},
        {"4:2:0 raw", 17, 9, {{2, 2}, {1, 1}, {1, 1}}, 0, 0, 0},
        {"4:4:0 raw", 20, 30, {{1, 2}, {1, 1}, {1, 1}}, 0, 0, 0},
        {"4:1:1 raw", 45, 10, {{4, 1}, {1, 1}, {1, 1}}, 0, 0, 0},
        {"2 under 3 horizontally", 41, 11, {{3, 1}, {2, 1}, {1, 1}}, 0, 0, 0},
        {"3 and 2 under 4 horizontally", 70, 9, {{4, 1}, {3, 1}, {2, 1}}, 0, 0, 0},
        {"2 under 3 vertically", 12, 50, {{1, 3}, {1, 2}, {1, 1}}, 0, 0, 0},
        {"3 and 2 under 4 vertically", 10, 70, {{1, 4}, {1, 3}, {1, 2}}, 0, 0, 0},
        {"twelve blocks per MCU", 40, 12, {{4, 1}, {4, 1}, {4, 1}}, 0, 0, 0},
        {"two components", 23, 19, {{2, 2}, {1, 1}}, -1, 0, 0},
        {"four components raw", 19, 11, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, -1, 0, 0},
        {"4:2:0 without a segment is YCbCr", 29, 23, {{2, 2}, {1, 1}, {1, 1}}, -1, 1, 0},
        {"4:2:2 with transform 1", 30, 17, {{2, 1}, {1, 1}, {1, 1}}, 1, 1, 0},
        {"4:4:4 YCbCr", 16, 16, {{1, 1}, {1, 1}, {1, 1}}, -1, 1, 0},
        {"four components with transform 2", 21, 13, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 2, 2, 0},
        {"YCCK sampled 2x2", 18, 18, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, 2, 2, 0},
        {"grey with restarts", 40, 24, {{1, 1}}, -1, 0, 3},
        {"4:2:0 with a restart every MCU", 33, 33, {{2, 2}, {1, 1}, {1, 1}}, -1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJpegRecipe recipe = MakeRecipe(c.width, c.height, c.layouts);
        recipe.transformSegment = c.segment;
        recipe.restartInterval = c.restart;
        const TestJpeg jpeg = WriteTestJpeg(recipe);
        const Decoded decoded = Decode(jpeg.bytes);
        ASSERT_EQ(decoded.code, 0u);
        EXPECT_EQ(decoded.lineSize, c.width * static_cast<int>(c.layouts.size()));
        EXPECT_TRUE(decoded.endFlag);
        EXPECT_FALSE(decoded.errorFlag);
        const Difference d = Compare(decoded.bytes, TestJpegModel(recipe, jpeg, c.transform));
        // Raw samples may differ by 1, the rounding between the decoder and the floating-point
        // model. A colour transform enlarges that: an error of 1 in luma and 1 in blue chroma
        // gives up to 1 + 1.772 in blue, hence 3.
        EXPECT_LE(d.largest, c.transform ? 3 : 1);
        // Catches a steady bias: an image off by one everywhere would pass the limit above but has
        // a mean of 1.
        EXPECT_LT(d.mean, 0.1);
    }
}

// Each case changes one property of the same 4:2:0 file. Transform 0 is set so that the comparison
// stays on raw samples, where a difference of 1 is the limit.
TEST_F(JpegTest, VariantsTheDecoderAccepts)
{
    const struct {
        const char* name;
        std::function<void(TestJpegRecipe&)> change;
    } cases[] = {
        {"restart markers with wrong numbers",
         [](TestJpegRecipe& s) {
             // With a marker due after every second MCU, the decoder has to accept a restart
             // marker whose number is not the next in sequence.
             s.restartInterval = 2;
             s.restartNumbersWrong = true;
         }},
        {"Huffman tables 2 and 3", [](TestJpegRecipe& s) { s.huffNumberBase = 2; }},
        {"16-bit quantisation values", [](TestJpegRecipe& s) { s.wideQuant = true; }},
        {"an extended sequential frame", [](TestJpegRecipe& s) { s.frameMarker = 0xC1; }},
        {"quality 100", [](TestJpegRecipe& s) { s.quality = 100; }},
        {"quality 5", [](TestJpegRecipe& s) { s.quality = 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJpegRecipe recipe = MakeRecipe(37, 29, {{2, 2}, {1, 1}, {1, 1}});
        recipe.transformSegment = 0;
        c.change(recipe);
        const TestJpeg jpeg = WriteTestJpeg(recipe);
        const Decoded decoded = Decode(jpeg.bytes);
        ASSERT_EQ(decoded.code, 0u);
        EXPECT_LE(Compare(decoded.bytes, TestJpegModel(recipe, jpeg, 0)).largest, 1);
    }
}

// The cases fix the order of precedence: a valid transform segment wins, then the caller's
// parameter, then the component names R, G, B, and with none of these three components are taken
// as YCbCr. A value of -1 means not given. For example, segment 0 with parameter 1 yields 0.
TEST_F(JpegTest, TheTransformSegmentThenTheParameterThenTheComponentsDecide)
{
    const struct {
        const char* name;
        int segment;
        int parameter;
        bool rgbNames;
        int transform;
    } cases[] = {
        {"nothing said: YCbCr", -1, -1, false, 1},
        {"segment 0 over parameter 1", 0, 1, false, 0},
        {"segment 1 over parameter 0", 1, 0, false, 1},
        {"parameter 0", -1, 0, false, 0},
        {"parameter 1", -1, 1, false, 1},
        {"components named R, G, B", -1, -1, true, 0},
        {"a transform byte of 3 makes no segment", 3, -1, false, 1},
        {"segment 0 over the names R, G, B", 0, -1, true, 0},
        {"segment 1 over the names R, G, B", 1, -1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At full resolution no chroma is upsampled, so the choice of transform is the main thing
        // that can move the result.
        TestJpegRecipe recipe = MakeRecipe(24, 16, {{1, 1}, {1, 1}, {1, 1}});
        recipe.transformSegment = c.segment;
        if (c.rgbNames) {
            recipe.components[0].id = 'R';
            recipe.components[1].id = 'G';
            recipe.components[2].id = 'B';
        }
        const TestJpeg jpeg = WriteTestJpeg(recipe);
        JpegParams params;
        params.colorTransform = c.parameter;
        const Decoded decoded = Decode(jpeg.bytes, params);
        ASSERT_EQ(decoded.code, 0u);
        EXPECT_LE(Compare(decoded.bytes, TestJpegModel(recipe, jpeg, c.transform)).largest, c.transform ? 3 : 1);
    }
}

// Chroma that sweeps its whole range: blue across, red down and across.
std::vector<uint8_t> ChromaSweep(int width, int height, int index)
{
    // The blue plane runs from 0 in the first column to 255 in the last and divides by width - 1,
    // so width must be at least 2. The red plane climbs by 16 a row and by 1 every 8 columns, and
    // wraps at 256.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(index == 0 ? (x * 7 + y * 3) & 255 : index == 1 ? x * 255 / (width - 1)
                                                                                     : (y * 16 + x / 8) & 255);
    return out;
}

// The colour conversion to the bit, on the very samples the decoder
// upsampled (read with transform 0): offsets rounded half away from zero,
// green summed in 16 fraction bits.
int Rounded(double value) { return static_cast<int>(value + (value >= 0 ? 0.5 : -0.5)); }

// Decodes one file twice, without and with the transform, and converts the first result here. Both
// runs share the inverse transform and the upsampling, so those roundings cancel out and the bytes
// can be compared for equality instead of within a tolerance.
TEST_F(JpegTest, YCbCrConvertsExactlyOnEveryWidthAndLayout)
{
    const struct {
        const char* name;
        int width;
        std::vector<Layout> layouts;
    } cases[] = {
        {"4:4:4, whole groups", 256, {{1, 1}, {1, 1}, {1, 1}}},
        {"4:4:4, a short last group", 251, {{1, 1}, {1, 1}, {1, 1}}},
        {"4:2:0, an odd width", 253, {{2, 2}, {1, 1}, {1, 1}}},
        {"4:2:2, narrower than a group", 13, {{2, 1}, {1, 1}, {1, 1}}},
        {"4:4:0", 90, {{1, 2}, {1, 1}, {1, 1}}},
        {"4:1:1 through widened rows", 77, {{4, 1}, {1, 1}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJpegRecipe recipe;
        recipe.width = c.width;
        recipe.height = 32;
        // The finest quantisers keep the chroma sweep close to its full range after coding.
        recipe.quality = 100;
        std::vector<std::pair<int, int>> sampling;
        for (const Layout& layout : c.layouts)
            sampling.emplace_back(layout.h, layout.v);
        TestJpegAddComponents(recipe, sampling, ChromaSweep);
        const TestJpeg jpeg = WriteTestJpeg(recipe);
        JpegParams raw;
        raw.colorTransform = 0;
        const Decoded planes = Decode(jpeg.bytes, raw);
        JpegParams ycc;
        ycc.colorTransform = 1;
        const Decoded rgb = Decode(jpeg.bytes, ycc);
        ASSERT_EQ(planes.code, 0u);
        ASSERT_EQ(rgb.code, 0u);
        ASSERT_EQ(rgb.bytes.size(), planes.bytes.size());
        Bytes expected;
        for (size_t i = 0; i + 2 < planes.bytes.size(); i += 3) {
            const int luma = planes.bytes[i];
            const int cb = planes.bytes[i + 1] - 128;
            const int cr = planes.bytes[i + 2] - 128;
            // The two chroma terms are added before rounding, and 0x8000 is half a unit in 16
            // fraction bits. For cb = 4 and cr = 2 the terms are 1.377 and 1.428, together 2.805,
            // and green drops by 3; rounding each by itself would give 1 + 1 = 2.
            const int green = (-Rounded(cb * 0.34414 * 65536.0) - Rounded(cr * 0.71414 * 65536.0) + 0x8000) >> 16;
            // Red, green and blue in output order. The clamp matters here, because a swept chroma
            // pushes many sums outside 0 to 255.
            for (int value : {luma + Rounded(cr * 1.402), luma + green, luma + Rounded(cb * 1.772)})
                expected.push_back(static_cast<uint8_t>(std::max(0, std::min(255, value))));
        }
        EXPECT_EQ(rgb.bytes, expected);
    }
}

// Each change makes a file the decoder refuses before its first line.
TEST_F(JpegTest, RefusedFilesRaiseTheFilterError)
{
    typedef std::function<void(TestJpeg&)> Change;
    // Puts a segment at offset 2, directly behind the start of image, so the decoder meets it
    // before the file's own tables. The later markers move by the segment's size, so their
    // recorded offsets no longer hold afterwards.
    auto insertAfterSoi = [](TestJpeg& j, const Bytes& segment) {
        j.bytes.insert(j.bytes.begin() + 2, segment.begin(), segment.end());
    };
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"progressive frame", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xC0) + 1] = 0xC2; }},
        {"arithmetic coding", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xC0) + 1] = 0xC9; }},
        {"12-bit samples", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xC0) + 4] = 12; }},
        {"height 0", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xC0) + 5] = j.bytes[MarkerOffset(j, 0xC0) + 6] = 0; }},
        {"width 0", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xC0) + 7] = j.bytes[MarkerOffset(j, 0xC0) + 8] = 0; }},
        {"a line of 33,000 bytes",
         [](TestJpeg& j) {
             // 11000 columns of three components make a line of 33,000 bytes; the number is split
             // into the high and low byte of the width field.
             j.bytes[MarkerOffset(j, 0xC0) + 7] = 11000 >> 8;
             j.bytes[MarkerOffset(j, 0xC0) + 8] = 11000 & 0xFF;
         }},
        {"sampling 0", [](TestJpeg& j) { j.bytes[FrameComponent(j, 0xC0, 1) + 1] = 0x01; }},
        {"sampling 5", [](TestJpeg& j) { j.bytes[FrameComponent(j, 0xC0, 0) + 1] = 0x51; }},
        {"scan component unknown", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xDA) + 5] = 9; }},
        {"scan components out of frame order",
         [](TestJpeg& j) {
             // In the scan header the count is at +4, followed by pairs of identifier and table
             // selector. Offsets 5 and 7 are the first two identifiers, so the selectors stay in
             // place and only the order changes.
             std::swap(j.bytes[MarkerOffset(j, 0xDA) + 5], j.bytes[MarkerOffset(j, 0xDA) + 7]);
         }},
        {"an undefined Huffman table", [](TestJpeg& j) { j.bytes[MarkerOffset(j, 0xDA) + 6] = 0x33; }},
        {"an undefined quantisation table", [](TestJpeg& j) { j.bytes[FrameComponent(j, 0xC0, 0) + 2] = 3; }},
        {"a second frame header",
         [](TestJpeg& j) {
             // Copies the marker and its 17 bytes, 8 plus three for each of the three components,
             // in front of the original, so the file has two equal and individually valid headers.
             const size_t sof = MarkerOffset(j, 0xC0);
             const Bytes frame(j.bytes.begin() + static_cast<long>(sof),
                               j.bytes.begin() + static_cast<long>(sof) + 2 + 17);
             j.bytes.insert(j.bytes.begin() + static_cast<long>(sof), frame.begin(), frame.end());
         }},
        {"quantisation table 4",
         [insertAfterSoi](TestJpeg& j) {
             // One byte of precision and table number, then 64 quantisers of 1. The 4 asks for
             // 8-bit values in a table number above the permitted 0 to 3.
             Bytes body(65, 1);
             body[0] = 4;
             insertAfterSoi(j, SegmentBytes(0xDB, body));
         }},
        {"a quantiser 0",
         [insertAfterSoi](TestJpeg& j) {
             Bytes body(65, 1);
             body[0] = 0;
             // Index 0 is the table byte, so this is the ninth quantiser in zigzag order; the
             // others remain 1, which leaves the zero as the one thing wrong.
             body[9] = 0;
             insertAfterSoi(j, SegmentBytes(0xDB, body));
         }},
        {"two codes of length 1",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x00, {2}, {0, 1}))); }},
        {"one of length 1, two of length 2",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x00, {1, 2}, {0, 1, 2}))); }},
        {"DC category 12",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x00, {0, 1}, {12}))); }},
        {"AC size 11",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x10, {0, 1}, {0x0B}))); }},
        {"AC run 2 of size 0",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x10, {0, 1}, {0x20}))); }},
        {"a Huffman class 2", [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xC4, {0x20})); }},
        {"over 162 AC values",
         [insertAfterSoi](TestJpeg& j) {
             // Baseline AC symbols are 16 runs times 10 sizes plus end of block and the run of 16
             // zeros, 162 in all. Codes of length 16 have ample room for 163 entries, so the
             // number of values is at fault and not the code lengths.
             std::vector<int> counts(16, 0);
             counts[15] = 163;
             insertAfterSoi(j, SegmentBytes(0xC4, DhtBody(0x10, counts, std::vector<int>(163, 1))));
         }},
        {"a segment shorter than its fields",
         [insertAfterSoi](TestJpeg& j) { insertAfterSoi(j, SegmentBytes(0xDD, {0})); }},
        {"tables before the start of image", [](TestJpeg& j) { j.bytes.erase(j.bytes.begin(), j.bytes.begin() + 2); }},
        {"no Huffman tables",
         [](TestJpeg& j) {
             const size_t dht = MarkerOffset(j, 0xC4);
             // The length field includes itself but not the marker, so 2 + length bytes remove the
             // whole segment and leave the scan header naming tables that were never defined.
             const size_t length = (j.bytes[dht + 2] << 8) | j.bytes[dht + 3];
             j.bytes.erase(j.bytes.begin() + static_cast<long>(dht), j.bytes.begin() + static_cast<long>(dht + 2 + length));
         }},
        {"an empty source", [](TestJpeg& j) { j.bytes.clear(); }},
        {"a source without markers", [](TestJpeg& j) { j.bytes.assign(100, 0x55); }},
        {"cut inside a segment", [](TestJpeg& j) { j.bytes.resize(MarkerOffset(j, 0xC4) + 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One MCU of a 4:2:0 image, written as a good file and then damaged by the case. A new
        // file is made for each case, so changes do not add up.
        TestJpegRecipe recipe = MakeRecipe(16, 16, {{2, 2}, {1, 1}, {1, 1}});
        TestJpeg jpeg = WriteTestJpeg(recipe);
        c.change(jpeg);
        const Decoded decoded = Decode(jpeg.bytes);
        EXPECT_EQ(decoded.code, kDCTError);
        EXPECT_TRUE(decoded.bytes.empty());
        // Decode copies this flag only from an open filter stream. The check therefore also
        // requires that the open itself succeeds and that the refusal comes with the first read.
        EXPECT_TRUE(decoded.errorFlag);
    }
}

// Shorter than 12 bytes, the segment is skipped whatever it holds.
TEST_F(JpegTest, AShortTransformSegmentIsSkipped)
{
    TestJpegRecipe recipe = MakeRecipe(16, 16, {{1, 1}, {1, 1}, {1, 1}});
    TestJpeg jpeg = WriteTestJpeg(recipe);
    // One byte short of the twelve needed. Nothing else in the file names a transform, so the
    // expected result is the default for three components, YCbCr.
    const Bytes segment = SegmentBytes(0xEE, Bytes(11, 0));
    jpeg.bytes.insert(jpeg.bytes.begin() + 2, segment.begin(), segment.end());
    const Decoded decoded = Decode(jpeg.bytes);
    ASSERT_EQ(decoded.code, 0u);
    EXPECT_LE(Compare(decoded.bytes, TestJpegModel(recipe, jpeg, 1)).largest, 3);
}

// Transform 2 applies to four components, with the fourth carried along, so three components
// cannot satisfy it.
TEST_F(JpegTest, TransformTwoOfAThreeComponentImageIsRefused)
{
    TestJpegRecipe recipe = MakeRecipe(16, 16, {{1, 1}, {1, 1}, {1, 1}});
    recipe.transformSegment = 2;
    EXPECT_EQ(Decode(WriteTestJpeg(recipe).bytes).code, kDCTError);
}

// Lengths 1 and 2 give the codes 0 and 10 and leave 11 unused. JPEG keeps the code of all ones
// free, which is why this table passes while two codes of length 1, or one of length 1 and two of
// length 2, are refused above.
TEST_F(JpegTest, OneCodeOfLengthOneAndOneOfLengthTwoIsAccepted)
{
    TestJpegRecipe recipe = MakeRecipe(16, 16, {{1, 1}});
    TestJpeg jpeg = WriteTestJpeg(recipe);
    // Replaced by the file's own table 0 afterwards.
    const Bytes table = SegmentBytes(0xC4, DhtBody(0x00, {1, 1}, {0, 1}));
    jpeg.bytes.insert(jpeg.bytes.begin() + 2, table.begin(), table.end());
    const Decoded decoded = Decode(jpeg.bytes);
    EXPECT_EQ(decoded.code, 0u);
    EXPECT_EQ(decoded.bytes.size(), 256u);
}

// A stream cut inside the entropy-coded data delivers the lines of every
// MCU row before the one holding the cut, then raises.
TEST_F(JpegTest, ACutDeliversTheWholeMcuRowsBeforeIt)
{
    // With 2x2 sampling an MCU covers 16 by 16 pixels, so the image has four MCU rows of two MCUs
    // each.
    const TestJpegRecipe recipe = MakeRecipe(24, 64, {{2, 2}, {1, 1}, {1, 1}});
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    const Bytes whole = TestJpegModel(recipe, jpeg, 1);
    const size_t lineSize = 24 * 3;
    for (size_t row = 1; row < jpeg.mcuRowEnds.size(); ++row) {
        SCOPED_TRACE(row);
        // Halfway between the end of one MCU row and the end of the next, so the cut falls inside
        // the row with index row. For row 1 the expected output is 16 lines of 72 bytes, 1152 in
        // all.
        const size_t cut = (jpeg.mcuRowEnds[row - 1] + jpeg.mcuRowEnds[row]) / 2;
        const Bytes input(jpeg.bytes.begin(), jpeg.bytes.begin() + static_cast<long>(cut));
        const Decoded decoded = Decode(input);
        EXPECT_EQ(decoded.code, kDCTError);
        EXPECT_TRUE(decoded.errorFlag);
        ASSERT_EQ(decoded.bytes.size(), row * 16 * lineSize);
        const Bytes expected(whole.begin(), whole.begin() + static_cast<long>(decoded.bytes.size()));
        EXPECT_LE(Compare(decoded.bytes, expected).largest, 3);
    }
}

// A restart marker where no interval was set, an end of image and a table marker are each inserted
// in the middle of the third MCU row. The two rows before it, 2 * 8 lines of 16 bytes, must still
// arrive.
TEST_F(JpegTest, MarkersInsideABlockRaise)
{
    const TestJpegRecipe recipe = MakeRecipe(16, 32, {{1, 1}});
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    for (int marker : {0xD3, 0xD9, 0xC4}) {
        SCOPED_TRACE(marker);
        Bytes input = jpeg.bytes;
        const size_t at = (jpeg.mcuRowEnds[1] + jpeg.mcuRowEnds[2]) / 2;
        input.insert(input.begin() + static_cast<long>(at), {0xFF, static_cast<uint8_t>(marker)});
        const Decoded decoded = Decode(input);
        EXPECT_EQ(decoded.code, kDCTError);
        EXPECT_EQ(decoded.bytes.size(), 2u * 8 * 16);
    }
}

// An AC symbol holds a run of zeros in its high half and a size in its low half. Three runs of 16
// lead from coefficient 0 to 48; 0xE1 skips 14 and lands on 63, the last place, while 0xF1 lands
// on 64. With short codes, 0xC1 reaches 61, from where 0x11 gives 63 and 0x21 gives 64.
TEST_F(JpegTest, CoefficientsPastTheBlockRaise)
{
    const std::pair<bool, int> dc0 = {false, 0};
    const std::pair<bool, int> zrl = {true, 0xF0};
    const std::pair<bool, int> eob = {true, 0x00};
    const struct {
        const char* name;
        std::vector<std::pair<bool, int>> symbols;
        bool good;
    } cases[] = {
        {"a last coefficient at 63", {dc0, zrl, zrl, zrl, {true, 0xE1}}, true},
        {"a run to 64", {dc0, zrl, zrl, zrl, {true, 0xF1}}, false},
        // Codes short enough for the decoder's look-up of whole coefficients.
        {"short codes to 63", {dc0, zrl, zrl, zrl, {true, 0xC1}, {true, 0x11}}, true},
        {"short codes to 64", {dc0, zrl, zrl, zrl, {true, 0xC1}, {true, 0x21}}, false},
        {"four runs of 16 zeros", {dc0, zrl, zrl, zrl, zrl, eob}, false},
        {"an end of block at once", {dc0, eob}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = Decode(TestJpegOneBlock(c.symbols));
        EXPECT_EQ(decoded.code, c.good ? 0u : kDCTError);
        EXPECT_EQ(decoded.bytes.size(), c.good ? 64u : 0u);
    }
}

// 16-bit quantisers of 65535 with an AC value of -1022 in the first
// column frequency: the coefficient saturates (no 32-bit overflow on the
// way) and every row runs from black to white.
TEST_F(JpegTest, TheLargestQuantisersSaturate)
{
    const Decoded decoded = Decode(TestJpegOneBlock({{false, 0}, {true, 0x0A}, {true, 0x00}}, 65535));
    EXPECT_EQ(decoded.code, 0u);
    ASSERT_EQ(decoded.bytes.size(), 64u);
    for (int y = 0; y < 8; ++y) {
        // The DC value is 0, which is mid grey, and a negative first horizontal frequency is dark
        // on the left and bright on the right, so the ends saturate at 0 and 255.
        EXPECT_EQ(decoded.bytes[y * 8], 0) << y;
        EXPECT_EQ(decoded.bytes[y * 8 + 7], 255) << y;
    }
}

TEST_F(JpegTest, AfterTheImageTheEndFlagAndNothingMore)
{
    const TestJpegRecipe recipe = MakeRecipe(16, 8, {{1, 1}});
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    QSStm* base = QSMemStmOpen(jpeg.bytes.data(), static_cast<uint32_t>(jpeg.bytes.size()));
    QSStm* top = TavDCTDecodeStmOpen(base, JpegParams());
    // One byte more than the image holds, so the read runs into the end: it returns 128 of the 129
    // bytes asked for and must set the end flag without the error flag.
    uint8_t lines[16 * 8 + 1];
    EXPECT_EQ(QSStmRead(lines, 1, sizeof lines, top), 16u * 8);
    EXPECT_EQ(top->endFlag, 1);
    EXPECT_EQ(top->errorFlag, 0);
    EXPECT_EQ(QSStmGetc(top), -1);
    EXPECT_EQ(top->errorFlag, 0);
    QSStmClose(top);
}

TEST_F(JpegTest, ALineIsOneFillAndPutBackWorks)
{
    const TestJpegRecipe recipe = MakeRecipe(20, 10, {{1, 1}});
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    const Bytes expected = TestJpegModel(recipe, jpeg, 0);
    QSStm* base = QSMemStmOpen(jpeg.bytes.data(), static_cast<uint32_t>(jpeg.bytes.size()));
    QSStm* top = TavDCTDecodeStmOpen(base, JpegParams());
    const int first = QSStmGetc(top);
    // One fill holds one line of 20 bytes, and the byte just read leaves 19.
    EXPECT_EQ(top->count, 19);
    EXPECT_EQ(QSStmUngetc(first, top), first);
    Bytes all(200);
    // The byte put back has to come out again, or the read would return 199 of the 20 * 10 bytes.
    EXPECT_EQ(QSStmRead(all.data(), 1, 200, top), 200u);
    EXPECT_LE(Compare(all, expected).largest, 1);
    QSStmClose(top);
}

// Allows one more allocation in each round until a decode succeeds, so that every allocation
// before that point gets its turn to fail. TearDown's comparison then shows whether the partly
// built streams were released.
TEST_F(JpegTest, RefusedMemoryRaisesAndLeaksNothing)
{
    const TestJpegRecipe recipe = MakeRecipe(40, 40, {{2, 2}, {1, 1}, {1, 1}});
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    for (int successes = 0; successes < 12; ++successes) {
        SCOPED_TRACE(successes);
        memory_->FailAfter(successes);
        const Decoded decoded = Decode(jpeg.bytes);
        // Lifted only after Decode has returned, so its closes also run while memory is refused.
        memory_->FailAfter(-1);
        if (decoded.code == 0) {
            EXPECT_EQ(decoded.bytes.size(), 40u * 40 * 3);
            break;
        }
        // The shortage may surface as the memory error itself or as the filter's error, depending
        // on where it strikes.
        EXPECT_TRUE(decoded.code == kDCTError || decoded.code == kQSErrNoMemory) << std::hex << decoded.code;
    }
}

// ---- encoding ------------------------------------------------------------------

JpegParams EncodeParams(int columns, int rows, int colors)
{
    // The remaining fields keep their defaults. In particular the quality scale stays 0x6148, or
    // 24904, about 0.38 as a number with 16 fraction bits.
    JpegParams params;
    params.columns = columns;
    params.rows = rows;
    params.colors = colors;
    return params;
}

// The marker segments of a file up to its scan: code and body.
std::vector<std::pair<int, Bytes>> Segments(const Bytes& file)
{
    std::vector<std::pair<int, Bytes>> out;
    // Skips the two bytes of the start of image, which has no length. The walk takes each length
    // as written, so it suits well-formed files like the encoder's own output.
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int code = file[at + 1];
        const size_t length = (file[at + 2] << 8) | file[at + 3];
        // The length includes its own two bytes, so a body holds length - 2 bytes, from at + 4 to
        // at + 2 + length.
        out.emplace_back(code, Bytes(file.begin() + static_cast<long>(at + 4),
                                     file.begin() + static_cast<long>(at + 2 + length)));
        at += 2 + length;
        // Entropy-coded data follows the scan header and cannot be walked by lengths.
        if (code == 0xDA)
            break;
    }
    return out;
}

TEST_F(JpegTest, EncoderHeadersAsListed)
{
    const struct {
        const char* name;
        int columns;
        int colors;
        std::vector<Layout> sampling;
        int32_t qFactor;
        // The body without its length field: precision 8, height, width, component count, then
        // identifier, sampling and quantisation table for each component.
        Bytes frame;
        // The interval depends on the first component: 16 columns each when it is two blocks wide,
        // and 8 columns each in the other cases listed, rounded up. So 32 columns at 2x2 give 2,
        // 20 columns give 3, and 40 columns under a first component four wide give 5.
        Bytes restart;
        // The component count, then an identifier and a byte with the DC and AC table numbers for
        // each, then 0, 63, 0 for a full baseline scan.
        Bytes scan;
        // A table takes 1 + 64 = 65 bytes; two tables share one segment and make 130.
        int dqtLength;
        // Counts the length field as well. A DC table takes 1 + 16 + 12 = 29 bytes and an AC table
        // 1 + 16 + 162 = 179, or 17 + 114 with the smaller set.
        int dhtLength;
        int dcQuant;
        int colorTransform;
    } cases[] = {
        {"grey", 16, 1, {{1, 1}}, 24904,
         {8, 0, 8, 0, 16, 1, 1, 0x11, 0}, {0, 2}, {1, 1, 0x00, 0, 63, 0}, 65, 2 + 29 + 179, 6, -1},
        {"4:2:0", 32, 3, {{2, 2}, {1, 1}, {1, 1}}, 24904,
         {8, 0, 8, 0, 32, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}, {0, 2},
         {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, 130, 2 + 2 * 29 + 2 * 179, 6, -1},
        {"RGB at 2.0", 20, 3, {{1, 1}, {1, 1}, {1, 1}}, 2 * 65536,
         {8, 0, 8, 0, 20, 3, 'R', 0x11, 0, 'G', 0x11, 0, 'B', 0x11, 0}, {0, 3},
         {3, 'R', 0x00, 'G', 0x00, 'B', 0x00, 0, 63, 0}, 65, 2 + 29 + 17 + 114, 19, 0},
        {"first component 1 under 2", 20, 3, {{1, 1}, {2, 1}, {1, 1}}, 24904,
         {8, 0, 8, 0, 20, 3, 1, 0x11, 0, 2, 0x21, 1, 3, 0x11, 1}, {0, 3},
         {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, 130, 2 + 2 * 29 + 2 * 179, 6, -1},
        {"first component 4 wide", 40, 3, {{4, 1}, {1, 1}, {1, 1}}, 24904,
         {8, 0, 8, 0, 40, 3, 1, 0x41, 0, 2, 0x11, 1, 3, 0x11, 1}, {0, 5},
         {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}, 130, 2 + 2 * 29 + 2 * 179, 6, -1},
        {"CMYK", 9, 4, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0x1000,
         {8, 0, 8, 0, 9, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0}, {0, 2},
         {4, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0, 63, 0}, 65, 2 + 29 + 179, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegParams params = EncodeParams(c.columns, 8, c.colors);
        params.qFactor = c.qFactor;
        params.colorTransform = c.colorTransform;
        for (size_t i = 0; i < c.sampling.size(); ++i) {
            params.hSamples[i] = c.sampling[i].h;
            params.vSamples[i] = c.sampling[i].v;
        }
        const Encoded encoded = Encode(params, Interleaved(c.columns, 8, c.colors));
        ASSERT_EQ(encoded.openCode, 0u);
        EXPECT_EQ(encoded.closeResult, 0);
        ASSERT_GT(encoded.bytes.size(), 4u);
        EXPECT_EQ(encoded.bytes[0], 0xFF);
        EXPECT_EQ(encoded.bytes[1], 0xD8);
        EXPECT_EQ(encoded.bytes[encoded.bytes.size() - 2], 0xFF);
        EXPECT_EQ(encoded.bytes.back(), 0xD9);
        const auto segments = Segments(encoded.bytes);
        // Exactly five segments means that no transform segment is written. An RGB file is
        // recognisable only by its component names R, G and B, which the decoder consults when
        // neither segment nor parameter decides.
        ASSERT_EQ(segments.size(), 5u);
        EXPECT_EQ(segments[0].first, 0xDB);
        EXPECT_EQ(static_cast<int>(segments[0].second.size()), c.dqtLength);
        EXPECT_EQ(segments[0].second[0], 0);
        EXPECT_EQ(segments[0].second[1], c.dcQuant);
        EXPECT_EQ(segments[1].first, 0xC0);
        EXPECT_EQ(segments[1].second, c.frame);
        EXPECT_EQ(segments[2].first, 0xC4);
        EXPECT_EQ(static_cast<int>(segments[2].second.size()) + 2, c.dhtLength);
        EXPECT_EQ(segments[3].first, 0xDD);
        EXPECT_EQ(segments[3].second, c.restart);
        EXPECT_EQ(segments[4].first, 0xDA);
        EXPECT_EQ(segments[4].second, c.scan);
    }
}

// The scale has 16 fraction bits. The first quantiser is 16 at 1.0 and therefore 16 * 24904 /
// 65536 = 6.08, or 6, at the default. Scales are held to a range, so 2.0 gives the same 70 as 1.4,
// and a negative scale still yields a quantiser of 2.
TEST_F(JpegTest, QuantisersFollowTheQualityScaleAndTheImageSize)
{
    const struct {
        const char* name;
        int columns;
        int32_t qFactor;
        int position;  // zigzag index in table 0
        int expected;
    } cases[] = {
        {"default DC", 16, 24904, 0, 6},
        {"1.0 DC", 16, 65536, 0, 16},
        {"1.0 position 3", 16, 65536, 3, 11},
        {"1.0 position 3 of a large image", 1300, 65536, 3, 17},
        {"1.0 the largest, three quarters", 16, 65536, 63, 64},
        {"1.4 the largest, three quarters", 16, 91750, 63, 70},
        {"2.0 clamped to 1.4", 16, 2 * 65536, 63, 70},
        {"negative clamped to the least", 16, -5, 0, 2},
        {"index 35 keeps its floor of 17", 16, 32768, 35, 17},
        {"index 34 has the floor 12", 16, 32768, 34, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegParams params = EncodeParams(c.columns, 8, 1);
        params.qFactor = c.qFactor;
        const Encoded encoded = Encode(params, Interleaved(c.columns, 8, 1));
        const auto segments = Segments(encoded.bytes);
        ASSERT_FALSE(segments.empty());
        // The added 1 steps over the byte with precision and table number.
        EXPECT_EQ(segments[0].second[1 + c.position], c.expected);
    }
}

// The quality scale picks the Huffman set, told by its first DC table's
// counts and the number of AC values.
TEST_F(JpegTest, HuffmanSetsFollowTheQualityScale)
{
    // The counts of each set add up to 12, one code for each DC category from 0 to 11. The cases
    // sit on both sides of the switches: the last scale for set6 is 0x1FFF, and set4 runs from
    // 0x2000 to 0xBFFF.
    const Bytes set2 = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const Bytes set4 = {0, 0, 7, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes set6 = {0, 0, 6, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        int32_t qFactor;
        const Bytes* counts;
        int acValues;
    } cases[] = {
        {0, &set6, 162}, {0x1FFF, &set6, 162}, {0x2000, &set4, 162}, {0x6148, &set4, 162},
        {0xBFFF, &set4, 162}, {0xC000, &set2, 114}, {0x10000, &set2, 114}, {0x7FFFFFFF, &set2, 114},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qFactor);
        JpegParams params = EncodeParams(16, 8, 1);
        params.qFactor = c.qFactor;
        const auto segments = Segments(Encode(params, Interleaved(16, 8, 1)).bytes);
        ASSERT_EQ(segments.size(), 5u);
        const Bytes& dht = segments[2].second;
        // Two tables with 17 bytes of class and counts each, 12 DC values and the AC values: 208
        // bytes with 162 of them and 160 with 114.
        ASSERT_EQ(static_cast<int>(dht.size()), 2 * 17 + 12 + c.acValues);
        EXPECT_EQ(Bytes(dht.begin() + 1, dht.begin() + 17), *c.counts);
    }
}

// The same lines whatever the source's fills hold, so that stuffed bytes
// and markers split between fills are read alike.
TEST_F(JpegTest, ThePiecesTheSourceDeliversDoNotMatter)
{
    TestJpegRecipe recipe = MakeRecipe(40, 24, {{2, 2}, {1, 1}, {1, 1}}, 95);
    // A restart after each MCU puts many markers into the data, so small pieces are bound to split
    // some of them.
    recipe.restartInterval = 1;
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    const Bytes whole = Decode(jpeg.bytes).bytes;
    ASSERT_EQ(whole.size(), 40u * 24 * 3);
    struct Pieces {
        const Bytes* data;
        size_t position;
        int16_t piece;
        static int16_t Fill(uint8_t* buffer, int16_t size, void* client)
        {
            Pieces* p = static_cast<Pieces*>(client);
            // Hands out the least of the room offered, the piece size and what remains. At the end
            // of the data that is 0, which tells the stream there is no more.
            size_t n = std::min<size_t>(static_cast<size_t>(std::min(size, p->piece)), p->data->size() - p->position);
            memcpy(buffer, p->data->data() + p->position, n);
            p->position += n;
            return static_cast<int16_t>(n);
        }
    };
    // Pieces of one byte separate each 0xFF from the byte after it, while 1000 lets a fill be
    // limited by the buffer or by the data left.
    for (int16_t piece : {1, 2, 3, 5, 64, 1000}) {
        SCOPED_TRACE(piece);
        Pieces pieces{&jpeg.bytes, 0, piece};
        QSStm* top = TavDCTDecodeStmOpen(QSProcStmOpen(Pieces::Fill, &pieces), JpegParams());
        Bytes out(whole.size());
        EXPECT_EQ(QSStmRead(out.data(), 1, static_cast<uint32_t>(out.size()), top), out.size());
        EXPECT_EQ(out, whole);
        QSStmClose(top);
    }
}

// Every 0xFF in the entropy-coded data is followed by 0x00 or is a marker
// the encoder writes there (restarts, the end).
TEST_F(JpegTest, EncodedDataStuffsEveryFF)
{
    JpegParams params = EncodeParams(64, 48, 3);
    params.qFactor = 6334;
    Bytes image(64 * 48 * 3);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>((i * 7919) >> 3);  // noise: many long codes
    const Encoded encoded = Encode(params, image);
    // Adds up the segments, each 4 bytes of marker and length plus its body. The 2 taken off
    // inside is put back outside, so the result is the offset of the first entropy-coded byte.
    const size_t sos = 2 + [&] {
        size_t at = 2;
        for (const auto& s : Segments(encoded.bytes))
            at += 4 + s.second.size();
        return at - 2;
    }();
    int stuffed = 0;
    int restarts = 0;
    for (size_t i = sos; i + 1 < encoded.bytes.size(); ++i) {
        if (encoded.bytes[i] != 0xFF)
            continue;
        const uint8_t next = encoded.bytes[i + 1];
        if (next == 0)
            ++stuffed;
        else if (next >= 0xD0 && next <= 0xD7)
            ++restarts;
        else
            EXPECT_TRUE(next == 0xD9 && i + 2 == encoded.bytes.size()) << i;
        // Steps over the second byte of the pair, so it is not examined as the start of another
        // one.
        ++i;
    }
    // Both counts must be above 0, or the loop could have passed without ever meeting a stuffed
    // byte or a restart.
    EXPECT_GT(stuffed, 0);
    EXPECT_GT(restarts, 0);
}

TEST_F(JpegTest, EncoderRoundTripsThroughTheDecoder)
{
    const struct {
        const char* name;
        int columns;
        int rows;
        int colors;
        std::vector<Layout> sampling;
        int32_t qFactor;
    } cases[] = {
        {"grey", 61, 37, 1, {{1, 1}}, 24904},
        {"grey 2x2", 33, 17, 1, {{2, 2}}, 24904},
        {"grey 1x1", 1, 1, 1, {{1, 1}}, 24904},
        {"4:4:4", 40, 24, 3, {{1, 1}, {1, 1}, {1, 1}}, 24904},
        {"4:2:2", 45, 20, 3, {{2, 1}, {1, 1}, {1, 1}}, 24904},
        {"4:2:0", 17, 9, 3, {{2, 2}, {1, 1}, {1, 1}}, 24904},
        {"4:1:1", 50, 12, 3, {{4, 1}, {1, 1}, {1, 1}}, 24904},
        {"2 under 3", 31, 14, 3, {{3, 1}, {2, 1}, {1, 1}}, 24904},
        {"4 under 4 vertically", 12, 41, 3, {{1, 4}, {1, 2}, {1, 3}}, 24904},
        {"3 vertically", 12, 29, 3, {{1, 3}, {1, 1}, {1, 2}}, 24904},
        {"RGB", 30, 30, 3, {{1, 1}, {1, 1}, {1, 1}}, 24904},
        {"CMYK", 25, 19, 4, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 24904},
        {"two components", 22, 22, 2, {{2, 2}, {1, 1}}, 24904},
        {"coarse", 64, 64, 3, {{2, 2}, {1, 1}, {1, 1}}, 91750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegParams params = EncodeParams(c.columns, c.rows, c.colors);
        params.qFactor = c.qFactor;
        for (size_t i = 0; i < c.sampling.size(); ++i) {
            params.hSamples[i] = c.sampling[i].h;
            params.vSamples[i] = c.sampling[i].v;
        }
        // The RGB file carries no transform segment; the decoder below gets default parameters and
        // has to leave the colours alone because of the component names.
        if (std::string(c.name) == "RGB")
            params.colorTransform = 0;
        const Bytes image = Interleaved(c.columns, c.rows, c.colors);
        const Encoded encoded = Encode(params, image);
        ASSERT_EQ(encoded.openCode, 0u);
        EXPECT_EQ(encoded.closeResult, 0);
        const Decoded decoded = Decode(encoded.bytes);
        ASSERT_EQ(decoded.code, 0u);
        // The sizes must agree before Psnr is called, and equality also shows that the padding to
        // whole MCUs is not delivered.
        ASSERT_EQ(decoded.bytes.size(), image.size());
        EXPECT_GE(Psnr(decoded.bytes, image), 30.0);
    }
}

// The edge map fills a block's columns past the image: decoding the same
// data as a wider image shows them.
TEST_F(JpegTest, EdgeColumnsMirrorTheLastValidOnes)
{
    // Twelve columns fill one block and the first four columns of a second, so the encoder has to
    // supply the other four.
    const int columns = 12;
    JpegParams params = EncodeParams(columns, 8, 1);
    params.qFactor = 6334;
    Bytes image(columns * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < columns; ++x)
            image[y * columns + x] = static_cast<uint8_t>(40 + 15 * x + 3 * y);
    Encoded encoded = Encode(params, image);
    const auto segments = Segments(encoded.bytes);
    size_t sof = 2;
    for (const auto& s : segments) {
        if (s.first == 0xC0)
            break;
        // Stops with sof at the 0xFF of the frame header: each segment passed over adds its
        // marker, its length and its body.
        sof += 4 + s.second.size();
    }
    // Marker, length, precision and height take 7 bytes, so the width is at +7 and +8. Both 12 and
    // 16 columns need two blocks a row, so the coded data still fits the changed header.
    encoded.bytes[sof + 8] = 16;  // the width's low byte
    const Decoded decoded = Decode(encoded.bytes);
    ASSERT_EQ(decoded.bytes.size(), 16u * 8);
    for (int y = 0; y < 8; ++y)
        for (int p = 4; p < 8; ++p) {
            // The four filled columns run backwards and begin by repeating the last real one:
            // positions 12, 13, 14 and 15 of the row show columns 11, 10, 9 and 8.
            const int from = 8 + (p == 4 ? 3 : p == 5 ? 2 : p == 6 ? 1 : 0);
            EXPECT_NEAR(decoded.bytes[y * 16 + 8 + p], image[y * columns + from], 4) << y << " " << p;
        }
}

TEST_F(JpegTest, ACloseBeforeTheLastLineFailsWithoutAnEnd)
{
    const JpegParams params = EncodeParams(16, 32, 3);
    const Bytes image = Interleaved(16, 32, 3);
    for (int lines : {0, 1, 16, 31}) {
        SCOPED_TRACE(lines);
        const Encoded encoded = Encode(params, image, lines);
        EXPECT_EQ(encoded.closeResult, -1);
        // An unfinished image must not look complete, so the output may not finish with the end
        // marker. The size test comes first because the other two look at the last two bytes.
        ASSERT_TRUE(encoded.bytes.size() < 2 || encoded.bytes[encoded.bytes.size() - 2] != 0xFF ||
                    encoded.bytes.back() != 0xD9);
    }
}

TEST_F(JpegTest, ThePutAfterTheImageIsRefusedWithTheEndFlag)
{
    Sink sink;
    QSStm* top = TavDCTEncodeStmOpen(&sink.stm, EncodeParams(8, 2, 1));
    const Bytes image = Interleaved(8, 3, 1);
    EXPECT_EQ(QSStmWrite(image.data(), 1, 16, top), 16u);
    // Pushes the second and last line through the encoder, which then knows that the image of 8 *
    // 2 = 16 bytes is complete and sets the end flag.
    EXPECT_EQ(QSStmFlush(top), 0);
    EXPECT_EQ(top->endFlag, 1);
    // The extra line is refused as an end and not as an error: fewer than 8 bytes are taken and
    // the error flag stays clear. The loss is reported by the close, although the file already
    // written is complete with its end marker.
    EXPECT_LT(QSStmWrite(image.data() + 16, 1, 8, top), 8u);
    EXPECT_EQ(top->errorFlag, 0);
    EXPECT_EQ(QSStmCloseAbove(top, &sink.stm), -1);  // the bytes past the image are lost
    const Bytes bytes = sink.Take();
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
}

// The sink stops accepting once more than 400 bytes have been collected from full buffers. The
// refusal below has to travel up through the encoder into the result of its close.
TEST_F(JpegTest, ATargetThatRefusesFailsThePut)
{
    const JpegParams params = EncodeParams(64, 64, 3);
    const Encoded encoded = Encode(params, Interleaved(64, 64, 3), -1, 400);
    EXPECT_EQ(encoded.closeResult, -1);
    EXPECT_TRUE(encoded.errorFlag);
}

TEST_F(JpegTest, RefusedEncoderParametersRaiseAtOpen)
{
    const struct {
        const char* name;
        std::function<void(JpegParams&)> change;
    } cases[] = {
        {"Columns 0", [](JpegParams& p) { p.columns = 0; }},
        {"Rows 0", [](JpegParams& p) { p.rows = 0; }},
        {"Colors 0", [](JpegParams& p) { p.colors = 0; }},
        {"Colors 5", [](JpegParams& p) { p.colors = 5; }},
        {"sampling 0", [](JpegParams& p) { p.vSamples[1] = 0; }},
        {"sampling 5", [](JpegParams& p) { p.hSamples[0] = 5; }},
        {"twelve blocks per MCU",
         [](JpegParams& p) { p.hSamples[0] = p.hSamples[1] = p.hSamples[2] = 4; }},
        {"a line of 33,000 bytes", [](JpegParams& p) { p.columns = 11000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from parameters the encoder accepts, so a refusal is due to the one value the
        // case changes. The twelve blocks exceed the 10 that JPEG permits in an MCU; the decoder,
        // by contrast, reads such a file in the layout test.
        JpegParams params = EncodeParams(16, 16, 3);
        c.change(params);
        Sink sink;
        QSStm* top = nullptr;
        EXPECT_EQ(QSGuarded([&] { top = TavDCTEncodeStmOpen(&sink.stm, params); }), kDCTError);
        // The raise comes before the assignment, so there is no encoder to close.
        EXPECT_EQ(top, nullptr);
    }
}

// ---- the dictionary reader --------------------------------------------------------

class JpegParamsTest : public JpegTest {
protected:
    static void SetUpTestSuite() { objtest::MakeFirstDocument(); }
    // The counting memory goes in first and its check comes last, with the document and then the
    // store taken down in between. In another order, objects still alive would be counted as
    // leaks.
    void SetUp() override
    {
        JpegTest::SetUp();
        objtest::StartStore();
        doc_ = TavDocNewEmpty(0);
    }
    void TearDown() override
    {
        TavDocFree(doc_);
        objtest::StopStore();
        JpegTest::TearDown();
    }
    TavObj Int(int32_t value) { return TavNewInteger(doc_, 0, value); }
    TavObj Array(std::initializer_list<int32_t> values)
    {
        TavObj array = TavNewArray(doc_, 0, static_cast<int32_t>(values.size()));
        // Inserting at the current length appends, which keeps the values in the order given.
        for (int32_t v : values)
            TavArrayInsert(array, static_cast<int32_t>(TavArrayLength(array)), Int(v));
        return array;
    }
    TavObj Dict(std::initializer_list<std::pair<const char*, TavObj>> entries)
    {
        TavObj dict = TavNewDict(doc_, 0, static_cast<int32_t>(entries.size()));
        for (const auto& entry : entries)
            TavDictPut(dict, QSAtomFromString(entry.first), entry.second);
        return dict;
    }
    TavDoc* doc_ = nullptr;
};

TEST_F(JpegParamsTest, KeysReachTheRecordAndUnknownOnesAreIgnored)
{
    // A null object stands for no dictionary and yields the defaults: scale 0x6148, no stated
    // transform, sampling 1.
    const JpegParams defaults = TavDCTReadParams(TavNewNull());
    EXPECT_EQ(defaults.qFactor, 0x6148);
    EXPECT_EQ(defaults.colorTransform, -1);
    EXPECT_EQ(defaults.hSamples[3], 1);
    // HSamples gives two values for three colours; the third keeps its default of 1. QFactor
    // 0x8000 is one half and arrives in the record with its 16 fraction bits unchanged. Predictor
    // is a key the reader does not know and must not object to.
    const JpegParams params = TavDCTReadParams(Dict({{"Columns", Int(40)},
                                                     {"Rows", Int(30)},
                                                     {"Colors", Int(3)},
                                                     {"QFactor", TavNewFixed(doc_, 0, 0x8000)},
                                                     {"HSamples", Array({2, 1})},
                                                     {"VSamples", Array({2, 1, 1, 1})},
                                                     {"ColorTransform", Int(0)},
                                                     {"Predictor", Int(12)}}));
    EXPECT_EQ(params.columns, 40);
    EXPECT_EQ(params.rows, 30);
    EXPECT_EQ(params.colors, 3);
    EXPECT_EQ(params.qFactor, 0x8000);
    EXPECT_EQ(params.hSamples[0], 2);
    EXPECT_EQ(params.hSamples[1], 1);
    EXPECT_EQ(params.hSamples[2], 1);
    EXPECT_EQ(params.vSamples[0], 2);
    EXPECT_EQ(params.colorTransform, 0);
}

// The record has room for four sampling factors, so a fifth must be refused and not stored. Both
// opens read the dictionary before they deliver a stream, so nothing is left to close.
TEST_F(JpegParamsTest, FiveSamplingValuesRaiseTheFilterError)
{
    Sink sink;
    const TavObj dict = Dict({{"Columns", Int(8)}, {"Rows", Int(8)}, {"Colors", Int(1)},
                              {"HSamples", Array({1, 1, 1, 1, 1})}});
    EXPECT_EQ(QSGuarded([&] { TavDCTEncodeOpen(&sink.stm, dict); }), kDCTError);
    EXPECT_EQ(QSGuarded([&] { TavDCTDecodeOpen(&sink.stm, dict); }), kDCTError);
}

TEST_F(JpegParamsTest, TheOpensThroughADictionaryRoundTrip)
{
    const TavObj dict = Dict({{"Columns", Int(24)}, {"Rows", Int(16)}, {"Colors", Int(3)},
                              {"HSamples", Array({2, 1, 1})}, {"VSamples", Array({2, 1, 1})}});
    const Bytes image = Interleaved(24, 16, 3);
    Sink sink;
    QSStm* top = TavDCTEncodeOpen(&sink.stm, dict);
    EXPECT_EQ(QSStmWrite(image.data(), 1, static_cast<uint32_t>(image.size()), top), image.size());
    EXPECT_EQ(QSStmCloseAbove(top, &sink.stm), 0);
    const Bytes jpeg = sink.Take();
    QSStm* base = QSMemStmOpen(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    // The 999 columns have no effect on decoding: the frame header's 24 decides, as the byte count
    // checked below shows.
    QSStm* reader = TavDCTDecodeOpen(base, Dict({{"Columns", Int(999)}}));
    Bytes decoded(image.size());
    EXPECT_EQ(QSStmRead(decoded.data(), 1, static_cast<uint32_t>(decoded.size()), reader), image.size());
    EXPECT_GE(Psnr(decoded, image), 30.0);
    QSStmClose(reader);
}

}  // namespace
