// Texture fill's reader over files made by the test helper, natively under
// the sanitizers: what it accepts, what it refuses with which message, and
// that it leaves nothing allocated and the file closed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/SupportLibraryTesting.h"
#include "render/texture/TextureLoader.h"
#include "render/texture/tests/TextureFiles.h"

namespace {

// Feeds good, damaged and edited in-memory files to LoadTextureData and checks the status, the
// pixels and the number of live memory blocks. The tests get their bytes from the TextureFile and
// BadTextureFiles helpers, sometimes patch header bytes by offset, and pass them to Load, except
// the closed-file test, which calls the reader directly. Leak checks compare PIMemoryLiveBlocks
// before and after a load. PIMemoryFailAfter outlives the call that sets it, so the tests that use
// it set it back to 0 straight after the load.
constexpr uint32 kLqlm = 0x4C514C4D;

// Opening, reading and closing all happen inside this call, so a caller may pass a temporary
// vector. The texture must be empty or hold an earlier load's pixels, because LoadTextureData
// releases it first.
TextureStatus Load(const std::vector<uint8>& bytes, TexturePixels* texture, uint32 signature = kLqlm)
{
    LayeredFile file;
    EXPECT_TRUE(OpenLayeredMemory(bytes.data(), bytes.size(), &file));
    const TextureStatus status = LoadTextureData(&file, signature, texture);
    EXPECT_FALSE(file.IsOpen());
    return status;
}

TEST(TextureLoader, ReadsTheFirstChannelOfGreyAndDuotoneFiles)
{
    // Recipes give rows before columns, so the 3 x 2 texture is written {2, 3, ...}; the later
    // values are channels, mode, packed, seed and damaged later channels.
    struct Case {
        const char* what;
        TextureFileRecipe recipe;
    } cases[] = {
        {"3 x 2 grey, raw", {2, 3, 1, 1, false, 1, false}},
        {"3 x 2 grey, packed", {2, 3, 1, 1, true, 1, false}},
        {"duotone, raw", {5, 7, 2, 8, false, 2, false}},
        {"duotone, packed", {5, 7, 2, 8, true, 3, false}},
        {"duotone, packed, its second channel damaged", {5, 7, 2, 8, true, 4, true}},
        {"four channels, packed, three damaged", {3, 300, 4, 1, true, 5, true}},
        {"one pixel", {1, 1, 1, 1, true, 6, false}},
        {"the widest row", {1, 30000, 1, 1, true, 7, false}},
        {"the tallest column", {30000, 1, 1, 1, false, 8, false}},
        {"rows longer than one packed run", {4, 1000, 1, 1, true, 9, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the load, so the checks below count only what this load adds.
        const int32 blocks = PIMemoryLiveBlocks();
        TexturePixels texture;
        const TextureStatus status = Load(TextureFile(c.recipe), &texture);
        // A failed load leaves no pixels, so the test stops here instead of going on to index
        // them.
        ASSERT_EQ(status.result, 0);
        EXPECT_EQ(status.fault, textureFaultNone);
        ASSERT_EQ(texture.width, c.recipe.columns);
        ASSERT_EQ(texture.height, c.recipe.rows);
        ASSERT_NE(texture.pixels, nullptr);
        for (int32 y = 0; y < texture.height; ++y)
            for (int32 x = 0; x < texture.width; ++x)
                ASSERT_EQ(texture.pixels[(size_t)y * texture.width + x], TexturePixel(y, x, c.recipe.seed))
                    << y << "," << x;
        // Just the pixels remain: a packed load has by now freed its row counts and its packed row
        // block.
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks + 1);
        ReleaseTexture(&texture);
        // The second release meets a null pointer and must change nothing.
        ReleaseTexture(&texture);
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
    }
}

TEST(TextureLoader, DamagedFilesGiveTheirMessageAndLeaveNothing)
{
    for (const BadTextureFile& bad : BadTextureFiles()) {
        SCOPED_TRACE(bad.what);
        const int32 blocks = PIMemoryLiveBlocks();
        TexturePixels texture;
        const TextureStatus status = Load(bad.bytes, &texture);
        EXPECT_EQ(status.result, 1);
        // The fault indexes kTextureMessages below; textureFaultPacked, for instance, is 3 and
        // picks the pair {7, 8}.
        ASSERT_NE(status.fault, textureFaultNone);
        EXPECT_EQ(kTextureMessages[status.fault].titleId, bad.titleId);
        EXPECT_EQ(kTextureMessages[status.fault].textId, bad.textId);
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
    }
}

TEST(TextureLoader, SidesAreBoundedAt30000)
{
    // 30000 is the last side accepted and 30001 the first refused; 32768 and 65536 are sides that
    // no longer fit a signed or an unsigned 16-bit value.
    struct Case {
        int32 rows, columns;
        int16 result;
    } cases[] = {
        {30000, 1, 0}, {1, 30000, 0}, {30001, 1, 1}, {1, 30001, 1}, {0, 5, 1}, {5, 0, 1},
        {65536, 1, 1}, {1, 65536, 1}, {32768, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns));
        TextureFileRecipe recipe;
        recipe.rows = c.rows;
        recipe.columns = c.columns;
        // Too large sides get a file of the right header and no pixels: the
        // refusal comes before any pixel is read.
        std::vector<uint8> file = c.result == 0 ? TextureFile(recipe) : TextureFile(TextureFileRecipe());
        for (int i = 0; i < 4; ++i) {
            // Rows lie at offset 14 and columns at 18, high byte first: 30001 becomes 00 00 75 31.
            // For accepted sizes this rewrites the values already there.
            file[14 + i] = (uint8)((uint32)c.rows >> (24 - 8 * i));
            file[18 + i] = (uint8)((uint32)c.columns >> (24 - 8 * i));
        }
        TexturePixels texture;
        const TextureStatus status = Load(file, &texture);
        EXPECT_EQ(status.result, c.result);
        if (c.result)
            EXPECT_EQ(status.fault, textureFaultNotGrey);
        ReleaseTexture(&texture);
    }
}

TEST(TextureLoader, TheSignatureIsComparedAsOneWord)
{
    const std::vector<uint8> file = TextureFile(TextureFileRecipe());
    // The first four values each differ from the file's signature in one byte; the last is its
    // four bytes in reverse order, which a read in the wrong byte order would match.
    for (uint32 other : {0x4C514C4Eu, 0x4D514C4Du, 0x4C504C4Du, 0x4C514D4Du, 0x4D4C514Cu}) {
        SCOPED_TRACE(other);
        TexturePixels texture;
        const TextureStatus status = Load(file, &texture, other);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.fault, textureFaultNotGrey);
    }
}

TEST(TextureLoader, SectionsAreSkippedWithoutMemory)
{
    // A section length of 0xFFFFFFFF, or one of a few hundred bytes, takes
    // no block: with every allocation failing, the first is the pixels'.
    std::vector<uint8> endless = TextureFile(TextureFileRecipe());
    // Offset 30 is the second section's length, after the 26-byte header and the first section's
    // 4-byte length.
    for (int i = 0; i < 4; ++i)
        endless[30 + i] = 0xFF;
    TexturePixels texture;
    // An allocation tried before the skip fails would give memFullErr, so result 1 below shows
    // that none was.
    PIMemoryFailAfter(1);
    const TextureStatus refused = Load(endless, &texture);
    PIMemoryFailAfter(0);
    EXPECT_EQ(refused.result, 1);
    EXPECT_EQ(refused.fault, textureFaultUnreadable);

    const int32 blocks = PIMemoryLiveBlocks();
    PIMemoryFailAfter(1);
    const TextureStatus noPixels = Load(TextureFile(TextureFileRecipe()), &texture);
    PIMemoryFailAfter(0);
    EXPECT_EQ(noPixels.result, memFullErr);
    EXPECT_EQ(noPixels.fault, textureFaultNone);
    EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
}

TEST(TextureLoader, EachFailedAllocationGivesOutOfMemory)
{
    // A packed file takes the pixels, the row counts and the row block.
    TextureFileRecipe recipe;
    // Six rows of 50 need 300 bytes of pixels and 12 bytes of row counts.
    recipe.rows = 6;
    recipe.columns = 50;
    recipe.packed = true;
    const std::vector<uint8> file = TextureFile(recipe);
    // n picks the allocation that fails: 1 the pixels, 2 the row counts, 3 the packed row block.
    // By the third, two blocks are held, and both must be freed.
    for (int32 n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const int32 blocks = PIMemoryLiveBlocks();
        TexturePixels texture;
        PIMemoryFailAfter(n);
        const TextureStatus status = Load(file, &texture);
        PIMemoryFailAfter(0);
        EXPECT_EQ(status.result, memFullErr);
        EXPECT_EQ(texture.pixels, nullptr);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
    }
}

TEST(TextureLoader, TheOtherChannelsRowCountsArePassedOver)
{
    // 65535 channels of 2 rows: 65534 x 2 further counts (262 136 bytes)
    // are skipped, whole or cut short.
    TextureFileRecipe recipe;
    recipe.packed = true;
    const std::vector<uint8> one = TextureFile(recipe);
    // One channel's file: head, sections, compression, 2 counts, rows.
    const size_t dataStart = 26 + 4 + 4 + 10 + 4 + 2;
    // Keeps the first 54 bytes: 50 up to the data, then channel 0's two row counts.
    std::vector<uint8> many(one.begin(), one.begin() + dataStart + 4);
    // The channel count is the 16-bit value at offset 12; 0xFFFF makes it 65535.
    many[12] = 0xFF;
    many[13] = 0xFF;
    std::vector<uint8> cut = many;
    many.insert(many.end(), (size_t)65534 * 2 * 2, 0x00);
    // Channel 0's packed rows come after the counts of all channels, so a skip of the wrong length
    // would decode the wrong bytes.
    many.insert(many.end(), one.begin() + dataStart + 4, one.end());
    // Only 1000 of the 262136 count bytes are there, so the skip itself must fail.
    cut.insert(cut.end(), 1000, 0x00);
    TexturePixels texture;
    const TextureStatus whole = Load(many, &texture);
    EXPECT_EQ(whole.result, 0);
    ASSERT_NE(texture.pixels, nullptr);
    EXPECT_EQ(texture.pixels[0], TexturePixel(0, 0, recipe.seed));
    // Index 5 is the last pixel of the 3-wide, 2-high texture: 1 x 3 + 2.
    EXPECT_EQ(texture.pixels[5], TexturePixel(1, 2, recipe.seed));
    ReleaseTexture(&texture);
    const TextureStatus shortened = Load(cut, &texture);
    EXPECT_EQ(shortened.result, 1);
    EXPECT_EQ(shortened.fault, textureFaultUnreadable);
}

TEST(TextureLoader, AClosedFileIsUnreadable)
{
    LayeredFile file;
    TexturePixels texture;
    // Load would open the file, so the reader is called directly; IsOpen is false and the header
    // is never read.
    const TextureStatus status = LoadTextureData(&file, kLqlm, &texture);
    EXPECT_EQ(status.result, 1);
    EXPECT_EQ(status.fault, textureFaultUnreadable);
}

}  // namespace
