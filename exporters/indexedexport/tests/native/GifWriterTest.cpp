// The GIF writer through its byte sink, against the decoder in this folder.
#include <gtest/gtest.h>

#include <string.h>

#include "exporters/indexedexport/GifWriter.h"
#include "exporters/indexedexport/tests/native/TestSupport.h"
#include "hostapi/HostTypes.h"

using namespace indexedexport;
using namespace gif_test;

namespace {

// Checks GIF89aWriter by writing pictures into memory and reading the bytes back with DecodeGif.
// Most tests build a Picture with NoisePicture, pass it through Write and compare the pixels
// first, then the codes, sub-blocks or raw bytes they are about. Tests of failing writes, failing
// allocations and padded rows call the writer directly, because Write offers no way to set those
// up.
struct WrittenGif {
    int16_t result;
    std::vector<uint8_t> file;
    DecodedGif gif;
};

// Rows here are packed with no padding, since Write passes columns as the stride. A null caption
// means no comment block, while an empty one still gives a block; -1 means no transparent colour,
// as 0 is a valid index.
struct Picture {
    int32_t rows, columns;
    std::vector<uint8_t> indexes;
    std::vector<uint8_t> palette;
    int32_t colourCount;
    bool interlace = false;
    int16_t transparentIndex = -1;
    const char* caption = nullptr;
};

Picture NoisePicture(int32_t rows, int32_t columns, int32_t colours, uint32_t seed) {
    Picture picture{rows, columns, std::vector<uint8_t>(size_t(rows) * columns), SpreadPalette(colours), colours};
    Noise noise(seed);
    // The remainder keeps each index below the colour count, so no pixel points at an unused table
    // entry.
    for (uint8_t& index : picture.indexes) index = static_cast<uint8_t>(noise.Next() % colours);
    return picture;
}

// Decodes whatever reached the sink, even when the writer reports an error, so callers check
// result as well as gif. The image borrows the picture's pixels, palette and caption, which must
// stay alive for the call. Rows and columns are narrowed to 16 bits and must not exceed 32767.
WrittenGif Write(const Picture& picture, const std::string& peerName = "") {
    MemorySink sink;
    GifByteSink byteSink = sink.Sink();
    GifImage image = {static_cast<int16_t>(picture.rows), static_cast<int16_t>(picture.columns),
                      picture.indexes.data(), picture.columns, picture.interlace, picture.transparentIndex,
                      picture.palette.data(), static_cast<int16_t>(picture.colourCount), picture.caption};
    WrittenGif written;
    written.result = GIF89aWriter(byteSink, image);
    written.file = sink.bytes;
    written.gif = DecodeGif(sink.bytes);
    if (!peerName.empty() && written.gif.error.empty()) SaveForPeers(peerName, written.file, written.gif);
    return written;
}

// A failed ASSERT leaves only this helper, and the calling test runs on. The error is compared
// first because the other fields mean little after a failed decode.
void ExpectSamePixels(const Picture& picture, const DecodedGif& gif) {
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.width, picture.columns);
    ASSERT_EQ(gif.height, picture.rows);
    ASSERT_EQ(gif.indexes, picture.indexes);
}

}  // namespace

TEST(GifWriter, ColourTableSizeFollowsTheCount) {
    struct Case {
        int32_t count;
        uint8_t packed;
        int32_t minimumCodeSize;
        int32_t entries;
    };
    // The counts sit on both sides of each size step tested. Five colours need 3 bits: 0x80 for
    // the table, 2 << 4 for the colour resolution and 2 for the table size give 0xA2, with 8
    // entries. One and two colours have a table of 2 entries, yet the minimum code size stays at
    // 2, the smallest GIF allows.
    const Case cases[] = {{1, 0x80, 2, 2},  {2, 0x80, 2, 2},   {3, 0x91, 2, 4},   {4, 0x91, 2, 4},
                          {5, 0xA2, 3, 8},  {16, 0xB3, 4, 16}, {17, 0xC4, 5, 32}, {128, 0xE6, 7, 128},
                          {129, 0xF7, 8, 256}, {256, 0xF7, 8, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Picture picture = NoisePicture(7, 13, c.count, 99u + c.count);
        WrittenGif written = Write(picture, "count" + std::to_string(c.count));
        ASSERT_EQ(written.result, 0);
        ExpectSamePixels(picture, written.gif);
        EXPECT_EQ(written.gif.packed, c.packed);
        // The background is the last table entry, which is an unused one whenever the count is
        // below the table size.
        EXPECT_EQ(written.gif.background, c.entries - 1);
        EXPECT_EQ(written.gif.minimumCodeSize, c.minimumCodeSize);
        ASSERT_EQ(written.gif.globalTable.size(), size_t(c.entries) * 3);
        for (int32_t i = 0; i < c.entries; ++i) {
            // The palette holds three planes 256 apart, while the file interleaves the three bytes
            // of each colour. Entries past the count must be zero: with 5 colours, entries 5 to 7.
            bool used = i < c.count;
            EXPECT_EQ(written.gif.globalTable[i * 3], used ? picture.palette[i] : 0) << i;
            EXPECT_EQ(written.gif.globalTable[i * 3 + 1], used ? picture.palette[256 + i] : 0) << i;
            EXPECT_EQ(written.gif.globalTable[i * 3 + 2], used ? picture.palette[512 + i] : 0) << i;
        }
        EXPECT_FALSE(written.gif.hasComment);
        EXPECT_EQ(written.gif.transparentIndex, -1);
    }
}

TEST(GifWriter, OnePixelIsClearPixelEndAtThreeBits) {
    // Index 1 is past the count of 1 but still inside the table of 2 entries, so the file remains
    // valid.
    Picture picture{1, 1, {1}, SpreadPalette(1), 1};
    WrittenGif written = Write(picture, "one-pixel");
    ASSERT_EQ(written.result, 0);
    ExpectSamePixels(picture, written.gif);
    ASSERT_EQ(written.gif.codes.size(), 3u);
    // Minimum code size 2 makes clear 1 << 2 = 4 and end 5, with the pixel between them. One pixel
    // adds no string, so the width never leaves 3.
    const int32_t expected[3] = {4, 1, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(written.gif.codes[i].code, expected[i]);
        EXPECT_EQ(written.gif.codes[i].width, 3);
    }
    // 4 | 1 << 3 | 5 << 6 in two bytes, one sub-block.
    ASSERT_EQ(written.gif.dataBlocks, std::vector<int32_t>{2});
    // Header 13, table 6, descriptor 10, code size 1, block 3, terminator, trailer.
    EXPECT_EQ(written.file.size(), 13u + 6 + 10 + 1 + 3 + 1 + 1);
}

TEST(GifWriter, InterlacedRowsComeInFourPasses) {
    // One row fills only the first pass, row 4 first appears at 5 rows, and 9 rows are the first
    // to give that pass a second row.
    for (int32_t rows = 1; rows <= 9; ++rows) {
        SCOPED_TRACE(rows);
        Picture picture = NoisePicture(rows, 5, 6, 7u + rows);
        picture.interlace = true;
        WrittenGif written = Write(picture, "interlace" + std::to_string(rows));
        ASSERT_EQ(written.result, 0);
        EXPECT_TRUE(written.gif.interlaced);
        ExpectSamePixels(picture, written.gif);
        std::vector<int32_t> order;
        for (int32_t start : {0, 4, 2, 1})
            for (int32_t row = start; row < rows; row += start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2)
                order.push_back(row);
        EXPECT_EQ(written.gif.streamRows, order);
        // A literal order, so the check does not rest on the loop above alone. With 3 rows the
        // pass starting at 4 is empty.
        if (rows == 3) EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 1}));
    }
    Picture plain = NoisePicture(9, 5, 6, 5u);
    WrittenGif written = Write(plain);
    EXPECT_FALSE(written.gif.interlaced);
    ExpectSamePixels(plain, written.gif);
}

TEST(GifWriter, FullTableClearsAtTwelveBitsAndStartsAgain) {
    // With 256 colours the strings start at 258, which leaves 3838 entries. Noise seldom repeats,
    // so 16384 pixels fill the table well before the picture ends.
    Picture picture = NoisePicture(128, 128, 256, 12345u);
    WrittenGif written = Write(picture, "noise256");
    ASSERT_EQ(written.result, 0);
    ExpectSamePixels(picture, written.gif);
    const std::vector<LoggedCode>& codes = written.gif.codes;
    int32_t clears = 0;
    // Skips the opening clear and the final code, so both neighbours exist. A clear is still
    // written at the full width of 12; only the code after it drops to 9.
    for (size_t i = 1; i + 1 < codes.size(); ++i) {
        if (codes[i].code != 256) continue;
        ++clears;
        EXPECT_EQ(codes[i].width, 12) << i;
        EXPECT_EQ(codes[i - 1].width, 12) << i;
        EXPECT_EQ(codes[i + 1].width, 9) << i;
    }
    // Without this the loop could pass by never meeting a clear.
    EXPECT_GE(clears, 1);
    EXPECT_EQ(codes.front().code, 256);
    EXPECT_EQ(codes.back().code, 257);
    // Every sub-block but the last is full.
    for (size_t i = 0; i + 1 < written.gif.dataBlocks.size(); ++i) EXPECT_EQ(written.gif.dataBlocks[i], 255);
}

// The table fills on the last string: the end follows without a clear.
TEST(GifWriter, TableFullAtTheEndNeedsNoClear) {
    std::vector<uint8_t> pixels;
    {
        // Find how many noise pixels fill the table exactly, by the encoder itself.
        int16_t slots[kLzwHashSlots], table[kLzwCodes * 2];
        MemorySink sink;
        GifByteSink byteSink = sink.Sink();
        GifBitSink bits;
        GifSinkStart(bits, byteSink);
        LzwEncoder encoder;
        LzwStart(encoder, 8, slots, table, bits);
        Noise noise(777u);
        // Pixels go in one at a time so that the list ends on the very pixel that brings nextCode
        // to the limit. The bytes of this run are not used; only the pixels are kept, for the real
        // writer below.
        while (encoder.nextCode < 4093) {
            uint8_t index = static_cast<uint8_t>(noise.Next());
            pixels.push_back(index);
            LzwEncode(encoder, &index, 1, bits);
        }
    }
    // The pixels become a single row, and its length must fit the 16-bit column count.
    ASSERT_LT(pixels.size(), 32768u);
    Picture picture{1, static_cast<int32_t>(pixels.size()), pixels, SpreadPalette(256), 256};
    WrittenGif written = Write(picture, "full-at-end");
    ASSERT_EQ(written.result, 0);
    ExpectSamePixels(picture, written.gif);
    const std::vector<LoggedCode>& codes = written.gif.codes;
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[codes.size() - 1].code, 257);
    EXPECT_NE(codes[codes.size() - 2].code, 256);
    EXPECT_EQ(codes[codes.size() - 1].width, 12);
    // Starts at 1 because the first code is the opening clear.
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_NE(codes[i].code, 256) << i;
}

TEST(GifWriter, CaptionsGoInSubBlocksOf255) {
    struct Case {
        size_t length;
        std::vector<int32_t> blocks;
    };
    // Lengths on both sides of a full block: 255 must not be followed by an empty block, and 256
    // carries one byte into a second.
    const Case cases[] = {{0, {}}, {1, {1}}, {255, {255}}, {256, {255, 1}}, {510, {255, 255}}, {511, {255, 255, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string caption;
        // A period of 26 does not divide 255, so the second block starts at 'v' (255 % 26 is 21),
        // and a block started again from the beginning would show.
        for (size_t i = 0; i < c.length; ++i) caption.push_back(static_cast<char>('a' + i % 26));
        Picture picture = NoisePicture(4, 4, 4, 3u);
        picture.caption = caption.c_str();
        WrittenGif written = Write(picture, "caption" + std::to_string(c.length));
        ASSERT_EQ(written.result, 0);
        ExpectSamePixels(picture, written.gif);
        EXPECT_TRUE(written.gif.hasComment);
        EXPECT_EQ(written.gif.comment, caption);
        EXPECT_EQ(written.gif.commentBlocks, c.blocks);
    }
    Picture empty = NoisePicture(2, 2, 2, 1u);
    empty.caption = "";
    WrittenGif written = Write(empty);
    // An empty comment is the introducer, the label and the terminator alone. It follows the
    // 13-byte header and a table of two colours, 6 bytes.
    const uint8_t emptyComment[3] = {0x21, 0xFE, 0x00};
    ASSERT_GT(written.file.size(), 13u + 6 + 3);
    EXPECT_EQ(memcmp(written.file.data() + 13 + 6, emptyComment, 3), 0);
}

TEST(GifWriter, TransparencyIsOneGraphicControlExtension) {
    // 0 must not be taken for "none", and 255 is the largest index a byte can hold.
    for (int16_t transparent : {0, 3, 255}) {
        SCOPED_TRACE(transparent);
        Picture picture = NoisePicture(6, 9, 256, 21u + transparent);
        picture.transparentIndex = transparent;
        picture.caption = "with comment";
        WrittenGif written = Write(picture, "transparent" + std::to_string(transparent));
        ASSERT_EQ(written.result, 0);
        ExpectSamePixels(picture, written.gif);
        EXPECT_EQ(written.gif.transparentIndex, transparent);
        // Header, table, comment, then the extension.
        size_t at = 13 + 768 + 2 + 1 + 12 + 1;
        // Block length 4, the transparency flag, a zero delay in two bytes, the index, then the
        // terminator.
        const uint8_t expected[8] = {0x21, 0xF9, 0x04, 0x01, 0, 0, static_cast<uint8_t>(transparent), 0};
        EXPECT_EQ(memcmp(written.file.data() + at, expected, 8), 0);
    }
}

TEST(GifWriter, AShortWriteEndsTheFileThere) {
    Picture picture = NoisePicture(64, 64, 256, 4u);
    WrittenGif whole = Write(picture);
    ASSERT_EQ(whole.result, 0);
    // Cuts before the first byte, inside the signature, after the header, inside the table, after
    // the descriptor and code size (10 + 1), halfway, and just before the trailer.
    for (size_t limit : {size_t(0), size_t(3), size_t(13), size_t(500), size_t(13 + 768 + 11), whole.file.size() / 2,
                         whole.file.size() - 1}) {
        SCOPED_TRACE(limit);
        MemorySink sink;
        sink.limit = limit;
        GifByteSink byteSink = sink.Sink();
        // Must describe the same image as the whole file above, since the partial bytes are
        // compared with its beginning.
        GifImage image = {64, 64, picture.indexes.data(), 64, false, -1, picture.palette.data(), 256, nullptr};
        EXPECT_EQ(GIF89aWriter(byteSink, image), writErr);
        EXPECT_EQ(sink.bytes.size(), limit);
        // The writer has to stop at the first failed write, not just report it at the end.
        EXPECT_EQ(sink.writesAfterFailure, 0);
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.file.begin()));
    }
}

TEST(GifWriter, AFailedRewindIsAWriteErrorAndWritesNothing) {
    Picture picture = NoisePicture(4, 4, 4, 2u);
    MemorySink sink;
    sink.rewindFails = true;
    GifByteSink byteSink = sink.Sink();
    GifImage image = {4, 4, picture.indexes.data(), 4, false, -1, picture.palette.data(), 4, nullptr};
    EXPECT_EQ(GIF89aWriter(byteSink, image), writErr);
    // The rewind comes before the header, so its failure leaves the sink untouched.
    EXPECT_EQ(sink.writes, 0);
}

TEST(GifWriter, AFailedTableStopsAfterTheImageDescriptor) {
    struct Failing {
        int32_t allowed;
        int32_t taken = 0;
        int32_t released = 0;
        static void* Allocate(void* context, size_t bytes) {
            Failing& f = *static_cast<Failing*>(context);
            // With allowed at 1 the first request succeeds and the second fails, so the writer has
            // one block to give back.
            if (f.allowed-- <= 0) return nullptr;
            ++f.taken;
            return ::operator new(bytes);
        }
        static void Release(void* context, void* block) {
            // Counts calls even for a null block, so the taken and released totals match only if
            // nothing is released for a failed request.
            ++static_cast<Failing*>(context)->released;
            ::operator delete(block);
        }
    };
    Picture picture = NoisePicture(4, 4, 4, 2u);
    picture.caption = "c";
    for (int32_t allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        Failing failing{allowed};
        GifTableAllocator allocator = {&failing, Failing::Allocate, Failing::Release};
        MemorySink sink;
        GifByteSink byteSink = sink.Sink();
        GifImage image = {4, 4, picture.indexes.data(), 4, false, 1, picture.palette.data(), 4, "c"};
        EXPECT_EQ(GIF89aWriter(byteSink, image, &allocator), memFullErr);
        EXPECT_EQ(failing.taken, failing.released);
        // Header, table of 4, comment of 1, graphic control, descriptor.
        ASSERT_EQ(sink.bytes.size(), 13u + 12 + 5 + 8 + 10);
        // The descriptor's last byte is its flags: no interlace and no local table. The code size
        // byte has not been written, so the tables are requested before it.
        EXPECT_EQ(sink.bytes.back(), 0);
        EXPECT_EQ(sink.bytes[sink.bytes.size() - 10], 0x2C);
    }
}

TEST(GifWriter, RowsOneStrideApartAndWideImages) {
    struct Case {
        int32_t rows, columns, colours;
        bool interlace;
    };
    // A single wide row, a single interlaced column, more than 256 rows, and rows of 700 pixels
    // that each span several sub-blocks' worth of input.
    const Case cases[] = {{1, 4000, 2, false}, {300, 1, 3, true}, {257, 255, 200, true}, {33, 700, 256, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows * 10000 + c.columns);
        Picture picture = NoisePicture(c.rows, c.columns, c.colours, 31u * c.rows + c.columns);
        picture.interlace = c.interlace;
        // The writer reads columns of each row at the stride, never the padding.
        const int32_t stride = c.columns + 3;
        // The filler 0xEE is 238, outside the smaller palettes but a valid index among 256
        // colours; there the pixel comparison is what exposes a read of the padding.
        std::vector<uint8_t> padded(size_t(c.rows) * stride, 0xEE);
        for (int32_t r = 0; r < c.rows; ++r)
            memcpy(&padded[size_t(r) * stride], &picture.indexes[size_t(r) * c.columns], c.columns);
        MemorySink sink;
        GifByteSink byteSink = sink.Sink();
        // Built by hand because Write would pass the packed pixels with columns as the stride.
        GifImage image = {static_cast<int16_t>(c.rows), static_cast<int16_t>(c.columns), padded.data(), stride,
                          c.interlace, -1, picture.palette.data(), static_cast<int16_t>(c.colours), nullptr};
        ASSERT_EQ(GIF89aWriter(byteSink, image), 0);
        DecodedGif gif = DecodeGif(sink.bytes);
        ExpectSamePixels(picture, gif);
        SaveForPeers("stride" + std::to_string(c.rows) + "x" + std::to_string(c.columns), sink.bytes, gif);
    }
}
