// The codec library on its own, natively (under the sanitizers): every case
// of the shared table through the memory entry, the allocator's contract,
// and PNG writing read back.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "host/codecs/ImageCodecs.h"
#include "host/codecs/tests/Cases.h"

namespace {

using fixtures::Bytes;

// The layout and pixels are set by the allocator callback, not by the decode's result. They can be
// filled in although ok is false, when the reader fails after asking for memory.
struct Decoded {
    bool ok = false;
    codecs::ImageLayout layout;
    Bytes pixels;
    codecs::DecodeReport report;
};

Decoded Decode(const Bytes& file)
{
    Decoded decoded;
    // The callback runs during DecodeImageMemory and writes into decoded by reference; the pointer
    // it returns stays good because pixels is not resized again before the reader is done. The
    // cast comes first so that the whole product is computed as size_t.
    auto allocate = [&decoded](const codecs::ImageLayout& layout) -> uint8_t* {
        decoded.layout = layout;
        decoded.pixels.resize((size_t)layout.width * layout.height * layout.channels);
        return decoded.pixels.data();
    };
    decoded.ok = codecs::DecodeImageMemory(file.data(), file.size(), allocate, decoded.report);
    return decoded;
}

TEST(Codecs, EveryCaseOfTheTable)
{
    for (const fixtures::DecodeCase& c : fixtures::DecodeCases()) {
        SCOPED_TRACE(c.name);
        fixtures::Fixture fixture = c.make();
        Decoded decoded = Decode(fixture.file);
        // A case with an error needs only a failed decode and a message containing the given part;
        // its samples setting is not looked at.
        if (c.error) {
            EXPECT_FALSE(decoded.ok);
            EXPECT_NE(decoded.report.error.find(c.error), std::string::npos) << decoded.report.error;
            continue;
        }
        ASSERT_TRUE(decoded.ok) << decoded.report.error;
        double error = fixtures::MeanError(fixture.expected, decoded.layout.width, decoded.layout.height,
                                           decoded.layout.channels, decoded.pixels.data());
        // Catches the -1 of differing layouts. Without it a wrong layout would pass the
        // approximate check below, since -1 is under the limit. For the layout setting this is the
        // whole comparison.
        ASSERT_GE(error, 0) << decoded.layout.width << " x " << decoded.layout.height << " x " << decoded.layout.channels;
        if (c.samples == fixtures::Samples::approximate) {
            EXPECT_LT(error, fixtures::kJpegMeanError);
        } else if (c.samples == fixtures::Samples::exact) {
            EXPECT_EQ(error, 0);
        }
        // A case without a warning demands that there be none at all, so a new message from the
        // reader fails the good files.
        if (c.warning)
            EXPECT_NE(decoded.report.warnings.find(c.warning), std::string::npos) << decoded.report.warnings;
        else
            EXPECT_EQ(decoded.report.warnings, "");
    }
}

// Every prefix of a good file is refused with a message or read whole; no
// prefix may read past what it has (the sanitizers watch).
TEST(Codecs, EveryPrefixOfGoodFiles)
{
    const fixtures::Fixture files[] = {
        fixtures::MakePng(fixtures::PngRecipe()),
        fixtures::MakeJpeg(fixtures::JpegRecipe()),
        fixtures::MakeBmp(fixtures::BmpRecipe()),
        fixtures::MakeGif(fixtures::GifRecipe()),
    };
    for (const fixtures::Fixture& fixture : files)
        for (size_t size = 0; size < fixture.file.size(); ++size) {
            // The prefix gets a buffer of its own, so a read past its end leaves the allocation
            // and the sanitizer sees it. Passing the whole file with a smaller size would hide
            // such a read.
            Bytes prefix(fixture.file.begin(), fixture.file.begin() + size);
            Decoded decoded = Decode(prefix);
            // Success is allowed, because some cuts lose nothing needed: a BMP without its last
            // padding byte reads whole, and a GIF cut in its pixels reads with a warning.
            if (!decoded.ok)
                EXPECT_NE(decoded.report.error, "") << size;
        }
}

// A null from the allocator has to end the decode as a failure in all four formats, with a message
// that says so.
TEST(Codecs, RefusingAllocatorStopsTheDecode)
{
    const fixtures::Fixture files[] = {
        fixtures::MakePng(fixtures::PngRecipe()),
        fixtures::MakeJpeg(fixtures::JpegRecipe()),
        fixtures::MakeBmp(fixtures::BmpRecipe()),
        fixtures::MakeGif(fixtures::GifRecipe()),
    };
    for (const fixtures::Fixture& fixture : files) {
        codecs::DecodeReport report;
        bool ok = codecs::DecodeImageMemory(fixture.file.data(), fixture.file.size(),
                                            [](const codecs::ImageLayout&) -> uint8_t* { return nullptr; }, report);
        EXPECT_FALSE(ok);
        EXPECT_NE(report.error.find("out of memory"), std::string::npos) << report.error;
    }
}

TEST(Codecs, WrittenPngReadsBack)
{
    const std::string path = testing::TempDir() + "codecs_written.png";
    for (int channels = 1; channels <= 4; ++channels) {
        SCOPED_TRACE(channels);
        codecs::ImageLayout layout;
        layout.width = 37;
        layout.height = 21;
        layout.channels = channels;
        Bytes row((size_t)layout.width * channels);
        // Each call overwrites the one shared row, so a returned pointer holds its samples only
        // until the next call. The comparison below calls it again to make each row anew.
        auto rows = [&](int32_t y) -> const uint8_t* {
            for (int32_t x = 0; x < layout.width; ++x)
                for (int c = 0; c < channels; ++c)
                    row[(size_t)x * channels + c] = fixtures::Pattern(x * 5, y * 3, c);
            return row.data();
        };
        std::string error;
        ASSERT_TRUE(codecs::EncodePngFile(path, layout, rows, error)) << error;
        Decoded decoded;
        auto allocate = [&decoded](const codecs::ImageLayout& read) -> uint8_t* {
            decoded.layout = read;
            decoded.pixels.resize((size_t)read.width * read.height * read.channels);
            return decoded.pixels.data();
        };
        ASSERT_TRUE(codecs::DecodeImageFile(path, allocate, decoded.report)) << decoded.report.error;
        // The channels must match before the rows are compared, since the row size used as the
        // step through the decoded pixels depends on them.
        ASSERT_EQ(decoded.layout.channels, channels);
        for (int32_t y = 0; y < layout.height; ++y)
            ASSERT_EQ(0, memcmp(rows(y), decoded.pixels.data() + (size_t)y * row.size(), row.size())) << y;
    }
    remove(path.c_str());
}

TEST(Codecs, WritingRefusesWhatPngCannotHold)
{
    const std::string path = testing::TempDir() + "codecs_refused.png";
    // Each layout breaks one limit: no width, no height, five channels, and a side of 40000.
    const codecs::ImageLayout layouts[] = {{0, 5, 3}, {5, 0, 3}, {5, 5, 5}, {40000, 5, 1}};
    for (const codecs::ImageLayout& layout : layouts) {
        std::string error;
        EXPECT_FALSE(codecs::EncodePngFile(path, layout, [](int32_t) -> const uint8_t* { return nullptr; }, error));
        EXPECT_NE(error, "");
        // A refusal must not leave a file behind, so opening the path for reading has to fail.
        FILE* file = fopen(path.c_str(), "rb");
        EXPECT_EQ(file, nullptr);
        if (file)
            fclose(file);
    }
}

}  // namespace
