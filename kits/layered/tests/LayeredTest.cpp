// The layered-image reader against files from the host's writer and against
// hand-damaged bytes: every fault ends in its result or message, the file is
// closed on every path, and nothing outside the map buffer is written.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "host/LayeredWriter.h"
#include "hostapi/SupportLibraryTesting.h"
#include "kits/layered/LayeredImage.h"

namespace {

// Builds the same picture for the same arguments on each run, so a failure can be repeated. The
// planes stand one after another, each row by row, which is also the order in which ReadMapData
// delivers the channels.
LayeredImage Pattern(int32 columns, int32 rows, int16 channels, int16 mode, uint32 seed)
{
    LayeredImage image;
    image.columns = columns;
    image.rows = rows;
    image.channels = channels;
    image.colourMode = mode;
    image.planes.resize((size_t)channels * rows * columns);
    uint32 s = seed;
    for (size_t i = 0; i < image.planes.size(); ++i) {
        // The generator steps for every byte, also where its value is not used, so the noise
        // depends only on the seed and the index. The noise takes the top byte because the low
        // bits of such a generator repeat after short periods.
        s = s * 1103515245u + 12345u;
        const size_t x = i % columns;
        // runs, flat stretches and noise, so that packed rows use every kind of run
        image.planes[i] = x < (size_t)columns / 3 ? (uint8)(x / 7) : x < (size_t)columns / 2 ? 200 : (uint8)(s >> 24);
    }
    return image;
}

// A memory file that counts its closes.
struct CountedFile {
    LayeredFile inner;
    int closes = 0;
    // The file returned has this object as its context and forwards each call to inner. Both this
    // object and bytes must therefore stay in place until the file is closed; inner reads from
    // bytes without a copy of its own.
    LayeredFile Make(const std::vector<uint8>& bytes)
    {
        OpenLayeredMemory(bytes.data(), bytes.size(), &inner);
        LayeredFile f;
        f.context = this;
        f.read = [](void* c, void* b, int32 n) { CountedFile* self = (CountedFile*)c; return self->inner.read(self->inner.context, b, n); };
        f.skip = [](void* c, uint32 n) { CountedFile* self = (CountedFile*)c; return self->inner.skip(self->inner.context, n); };
        // Counted before inner is closed, and counted again on a second call, so a double close
        // shows as 2 although CloseLayeredFile itself tolerates it.
        f.close = [](void* c) { CountedFile* self = (CountedFile*)c; ++self->closes; CloseLayeredFile(&self->inner); };
        return f;
    }
};

// What one pass through both steps left behind. When load fails, data keeps its default, which
// reads as ok, and pixels stays empty; a test must look at load first.
struct Outcome {
    LayeredStatus load, data;
    std::vector<uint8> pixels;     // the used channels, without the slack row
    int closes = 0;
    bool guardIntact = true;
    LayeredMap map;
};

constexpr size_t kGuard = 64;

// Runs the two steps as a filter would, the second only when the first succeeded. The closing
// checks hold for both paths: a failed load and a finished read must each leave the map closed,
// which also means the returned map keeps no pointer to the local counted file.
Outcome ReadBytes(const std::vector<uint8>& bytes)
{
    Outcome out;
    CountedFile counted;
    out.load = LoadDisplacementMap(&out.map, counted.Make(bytes));
    if (out.load.ok()) {
        const uint32 size = LayeredMapBytes(out.map);
        // The map buffer lies between two strips of 64 bytes filled with 0xA5. The reader is told
        // only the inner size, so a write before or behind it changes a strip, unless the stray
        // byte happens to be 0xA5 as well.
        std::vector<uint8> buffer(size + 2 * kGuard, 0xA5);
        out.data = ReadMapData(&out.map, buffer.data() + kGuard, size);
        for (size_t i = 0; i < kGuard; ++i)
            out.guardIntact = out.guardIntact && buffer[i] == 0xA5 && buffer[kGuard + size + i] == 0xA5;
        // Takes off the slack row at the end, whose content is not compared. For 40 x 30 with two
        // used channels: (2 x 30 + 1) x 40 = 2440 bytes, less 40, leaves 2400 pixels.
        out.pixels.assign(buffer.begin() + kGuard, buffer.begin() + kGuard + size - out.map.columns);
    }
    EXPECT_FALSE(out.map.file.IsOpen());
    out.closes = counted.closes;
    return out;
}

// Overwrites four bytes in place, high byte first, without a range check; at + 3 must lie inside
// b.
void Store32(std::vector<uint8>& b, size_t at, uint32 v)
{
    b[at] = (uint8)(v >> 24); b[at + 1] = (uint8)(v >> 16); b[at + 2] = (uint8)(v >> 8); b[at + 3] = (uint8)v;
}
void Store16(std::vector<uint8>& b, size_t at, uint32 v) { b[at] = (uint8)(v >> 8); b[at + 1] = (uint8)v; }

// Header offsets with no colour data and an empty layer section (resources of 16 bytes).
constexpr size_t kChannels = 12, kRows = 14, kColumns = 18, kBits = 22, kMode = 24, kColourLength = 26,
                 kResourceLength = 30, kLayerLength = 50, kCompression = 54, kData = 56;

// The file that the damage cases start from. Its 16 resource bytes are what the offsets above
// count on: the resource length at 30 takes 4 bytes, then 16 of content, so the layer length is at
// 50. With 3 channels by default, the last one is present but not used by the reader.
std::vector<uint8> GoodFile(bool packed, int32 columns = 40, int32 rows = 30, int16 channels = 3)
{
    LayeredFileOptions options;
    options.packed = packed;
    options.resources.assign(16, 7);
    return EncodeLayeredImage(Pattern(columns, rows, channels, 3, 9), options);
}

// Each case breaks a single thing in a good raw file, by a changed field or a cut, so the expected
// answer belongs to that fault alone. Cases that expect a message expect result 1 with it; the
// others carry their own negative result and no message.
TEST(LayeredReader, HeaderFaultsGiveTheirResults)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8>&);
        int16 result, message;
    };
    const Case cases[] = {
        {"signature cut short", [](std::vector<uint8>& b) { b.resize(3); }, layeredNoSignature, 0},
        {"split file LQM1", [](std::vector<uint8>& b) { Store32(b, 0, 0x4C514D31); }, 1, layeredMessageSplit},
        {"split file LQM2", [](std::vector<uint8>& b) { Store32(b, 0, 0x4C514D32); }, 1, layeredMessageSplit},
        {"other signature", [](std::vector<uint8>& b) { Store32(b, 0, 0x4D4C514C); }, layeredBadHeader, 0},
        {"version 2", [](std::vector<uint8>& b) { Store16(b, 4, 2); }, layeredBadVersion, 0},
        {"version cut short", [](std::vector<uint8>& b) { b.resize(5); }, layeredBadVersion, 0},
        {"cut in the reserved bytes", [](std::vector<uint8>& b) { b.resize(9); }, 1, layeredMessageReadError},
        {"cut in the colour mode", [](std::vector<uint8>& b) { b.resize(25); }, 1, layeredMessageReadError},
        {"16 bits", [](std::vector<uint8>& b) { Store16(b, kBits, 16); }, 1, layeredMessageBitmap},
        {"1 bit", [](std::vector<uint8>& b) { Store16(b, kBits, 1); }, 1, layeredMessageBitmap},
        {"no channels", [](std::vector<uint8>& b) { Store16(b, kChannels, 0); }, layeredBadHeader, 0},
        {"0 rows", [](std::vector<uint8>& b) { Store32(b, kRows, 0); }, layeredBadHeader, 0},
        {"0 columns", [](std::vector<uint8>& b) { Store32(b, kColumns, 0); }, layeredBadHeader, 0},
        {"30001 rows", [](std::vector<uint8>& b) { Store32(b, kRows, 30001); }, layeredBadHeader, 0},
        {"rows 0x80000000", [](std::vector<uint8>& b) { Store32(b, kRows, 0x80000000u); }, layeredBadHeader, 0},
        {"30001 columns", [](std::vector<uint8>& b) { Store32(b, kColumns, 30001); }, layeredBadHeader, 0},
        {"mode 10", [](std::vector<uint8>& b) { Store16(b, kMode, 10); }, layeredBadHeader, 0},
        {"indexed without a palette", [](std::vector<uint8>& b) { Store16(b, kMode, 2); }, layeredBadHeader, 0},
        {"colour length cut short", [](std::vector<uint8>& b) { b.resize(28); }, 1, layeredMessageReadError},
        {"colour length 0xFFFFFFFF", [](std::vector<uint8>& b) { Store32(b, kColourLength, 0xFFFFFFFFu); }, 1, layeredMessageReadError},
        {"resource length 0xFFFFFFFF", [](std::vector<uint8>& b) { Store32(b, kResourceLength, 0xFFFFFFFFu); }, 1, layeredMessageReadError},
        {"resource length 0x80000000", [](std::vector<uint8>& b) { Store32(b, kResourceLength, 0x80000000u); }, 1, layeredMessageReadError},
        {"layer length 0xFFFFFFFF", [](std::vector<uint8>& b) { Store32(b, kLayerLength, 0xFFFFFFFFu); }, 1, layeredMessageReadError},
        {"cut in the resources", [](std::vector<uint8>& b) { b.resize(40); }, 1, layeredMessageReadError},
        {"compression cut short", [](std::vector<uint8>& b) { b.resize(kCompression + 1); }, 1, layeredMessageReadError},
        {"compression 2", [](std::vector<uint8>& b) { Store16(b, kCompression, 2); }, layeredBadVersion, 0},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since the damage is done in place and may shorten the file.
        std::vector<uint8> bytes = GoodFile(false);
        c.damage(bytes);
        Outcome out = ReadBytes(bytes);
        EXPECT_EQ(out.load.result, c.result) << c.name;
        EXPECT_EQ(out.load.message, c.message) << c.name;
        // A failed load closes the file itself, and exactly once; 0 would be a leak and 2 a close
        // of something already gone.
        EXPECT_EQ(out.closes, 1) << c.name;
    }
}

TEST(LayeredReader, AcceptsTheLimitsOfTheHeader)
{
    // 30000 x 30000 passes the header check (no pixels follow; none are read).
    LayeredImage big;
    // Only the sizes are set and planes stays empty: four full channels would take 3.6 billion
    // bytes.
    big.rows = big.columns = 30000;
    big.channels = 4;
    big.colourMode = 4;
    CountedFile counted;
    const std::vector<uint8> bytes = EncodeLayeredImage(big);
    LayeredMap map;
    LayeredStatus s = LoadDisplacementMap(&map, counted.Make(bytes));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(map.channelsUsed, 2);
    // 60001 x 30000 = 1,800,030,000, the largest size a valid header can ask for; it still fits in
    // 32 bits.
    EXPECT_EQ(LayeredMapBytes(map), (2u * 30000 + 1) * 30000);
    CloseLayeredMap(&map);
    // The second call must find the file already closed and do nothing, so the count below stays
    // at 1.
    CloseLayeredMap(&map);
    EXPECT_EQ(counted.closes, 1);

    // An indexed-colour file with its 768 palette bytes is read, indices as they stand.
    LayeredImage indexed = Pattern(20, 10, 1, 2, 4);
    // The encoded bytes are a temporary that lives until this statement ends. That is long enough,
    // because ReadBytes returns with the file closed.
    Outcome out = ReadBytes(EncodeLayeredImage(indexed));
    ASSERT_TRUE(out.load.ok());
    ASSERT_TRUE(out.data.ok());
    EXPECT_EQ(out.map.channelsUsed, 1);
    EXPECT_TRUE(out.pixels == indexed.planes);
}

TEST(LayeredReader, RawAndPackedReadTheSame)
{
    struct Case { int32 columns, rows; int16 channels, mode; };
    // 600 columns of noise: several row groups of 65534 bytes.
    const Case cases[] = {{1, 1, 1, 1}, {37, 23, 1, 1}, {64, 40, 2, 7}, {300, 200, 3, 3}, {600, 400, 4, 4}, {129, 3, 5, 7}};
    for (const Case& c : cases) {
        const LayeredImage image = Pattern(c.columns, c.rows, c.channels, c.mode, c.columns);
        const int16 used = c.channels < 2 ? c.channels : 2;
        // The used channels are the first ones in planes, so the expected pixels are simply its
        // beginning: for 300 x 200 with 3 channels, the first 120000 of 180000 bytes.
        const std::vector<uint8> want(image.planes.begin(), image.planes.begin() + (size_t)used * c.rows * c.columns);
        for (bool packed : {false, true}) {
            LayeredFileOptions options;
            options.packed = packed;
            // Five bytes of layer data, so that the reader has to skip this section by its length
            // to find the compression word.
            options.layers.assign(5, 1);
            Outcome out = ReadBytes(EncodeLayeredImage(image, options));
            ASSERT_TRUE(out.load.ok() && out.data.ok()) << c.columns << "x" << c.rows << " packed " << packed;
            EXPECT_EQ(out.map.packedRows, packed);
            EXPECT_EQ(out.map.channelsUsed, used);
            // Raw and packed files are compared with the same expected bytes, and so with each
            // other.
            EXPECT_TRUE(out.pixels == want) << c.columns << "x" << c.rows << " packed " << packed;
            EXPECT_TRUE(out.guardIntact);
            EXPECT_EQ(out.closes, 1);
        }
    }
}

TEST(LayeredReader, DamagedDataFailsCleanly)
{
    // 40 x 30, 3 channels; packed: 90 counts then the rows.
    const size_t countsAt = kData, rowsAt = kData + 90 * 2;
    struct Case {
        const char* name;
        bool packed;
        // A plain function pointer, so the lambdas below cannot capture. They can still use
        // countsAt and rowsAt, which are constants with constant initialisers and are only read by
        // value.
        void (*damage)(std::vector<uint8>&);
        int16 result, message;
    };
    // The raw cut takes 40 x 30 + 1 = 1201 bytes: the whole unused third channel and one byte of
    // the second, so the needed data is short by just one. The packed counts end after 20 of the
    // 60 that two channels need. Control byte 0x81 is -127, a repeat of 128, and 0x7F announces
    // 128 literals, both far beyond 40 columns. Filling with 0x70 makes every count 0x7070, or
    // 28784 bytes.
    const Case cases[] = {
        {"raw cut short", false, [](std::vector<uint8>& b) { b.resize(b.size() - 40 * 30 - 1); }, 1, layeredMessageReadError},
        {"packed counts cut short", true, [](std::vector<uint8>& b) { b.resize(kData + 40); }, 1, layeredMessageReadError},
        {"packed rows cut short", true, [](std::vector<uint8>& b) { b.resize(rowsAt + 500); }, 1, layeredMessageReadError},
        {"control byte -128", true, [](std::vector<uint8>& b) { b[rowsAt] = 0x80; }, 1, layeredMessageReadError},
        {"run beyond the row", true, [](std::vector<uint8>& b) { b[rowsAt] = 0x81; }, 1, layeredMessageReadError},
        {"literal beyond the row", true, [](std::vector<uint8>& b) { b[rowsAt] = 0x7F; }, 1, layeredMessageReadError},
        {"every count 0", true, [](std::vector<uint8>& b) { std::fill(b.begin() + countsAt, b.begin() + rowsAt, 0); }, 1, layeredMessageReadError},
        {"count beyond one read", true, [](std::vector<uint8>& b) { Store16(b, countsAt, 0xFFFF); }, 1, layeredMessageReadError},
        {"counts claim the whole file", true, [](std::vector<uint8>& b) { std::fill(b.begin() + countsAt, b.begin() + rowsAt, 0x70); }, 1, layeredMessageReadError},
        {"65535 channels of counts to skip", true, [](std::vector<uint8>& b) { Store16(b, kChannels, 0xFFFF); }, 1, layeredMessageReadError},
    };
    for (const Case& c : cases) {
        std::vector<uint8> bytes = GoodFile(c.packed);
        c.damage(bytes);
        Outcome out = ReadBytes(bytes);
        // The damage leaves every header check satisfied, even 65535 channels, as only zero is
        // refused there. So the load must succeed and the fault must come out of ReadMapData.
        ASSERT_TRUE(out.load.ok()) << c.name;
        EXPECT_EQ(out.data.result, c.result) << c.name;
        EXPECT_EQ(out.data.message, c.message) << c.name;
        // Matters most for the oversized runs: they must be refused before a byte lands beyond the
        // buffer.
        EXPECT_TRUE(out.guardIntact) << c.name;
        EXPECT_EQ(out.closes, 1) << c.name;
    }
}

TEST(LayeredReader, UnpackRowStaysInsideItsBytes)
{
    const uint8 literalShort[] = {3, 1, 2};          // 4 literals promised, 2 present
    const uint8 repeatNoByte[] = {0xFE};             // repeat with no byte behind it
    const uint8 exact[] = {0xFE, 9, 1, 4, 5};        // 3 x 9, then 4 5
    // Five columns and one byte behind them; 0xEE there must survive the unpacking of a 5-column
    // row.
    uint8 row[6] = {0, 0, 0, 0, 0, 0xEE};
    EXPECT_EQ(UnpackRow(literalShort, 3, row, 4), -1);
    EXPECT_EQ(UnpackRow(repeatNoByte, 1, row, 3), -1);
    // The answer is the number of source bytes used, here all 5: two for the repeat, three for the
    // literals with their control byte.
    EXPECT_EQ(UnpackRow(exact, 5, row, 5), 5);
    EXPECT_EQ(row[0], 9); EXPECT_EQ(row[2], 9); EXPECT_EQ(row[3], 4); EXPECT_EQ(row[4], 5);
    EXPECT_EQ(row[5], 0xEE);
    EXPECT_EQ(UnpackRow(exact, 5, row, 4), -1);      // overruns a 4-column row
    // Unpacking stops as soon as the columns are filled. Bytes left in the source are not an
    // error; the answer 2 tells the caller where the row ended.
    EXPECT_EQ(UnpackRow(exact, 5, row, 3), 2);       // a 3-column row ends after the first run
}

TEST(LayeredReader, OutOfMemoryAndSmallBuffersAreRefused)
{
    for (int fail : {1, 2}) {   // the counts, then the work block
        CountedFile counted;
        // Packed, because only packed rows come with row counts to allocate; a raw file would not
        // reach the first of the two failures in the same way.
        const std::vector<uint8> bytes = GoodFile(true);
        LayeredMap map;
        ASSERT_TRUE(LoadDisplacementMap(&map, counted.Make(bytes)).ok());
        std::vector<uint8> buffer(LayeredMapBytes(map));
        PIMemoryFailAfter(fail);
        LayeredStatus s = ReadMapData(&map, buffer.data(), (uint32)buffer.size());
        // Set back to 0 before the checks, so that the forced failure does not carry into the next
        // round.
        PIMemoryFailAfter(0);
        EXPECT_EQ(s.result, memFullErr) << fail;
        EXPECT_EQ(s.message, 0);
        EXPECT_EQ(counted.closes, 1);
    }
    CountedFile counted;
    const std::vector<uint8> bytes = GoodFile(false);
    LayeredMap map;
    ASSERT_TRUE(LoadDisplacementMap(&map, counted.Make(bytes)).ok());
    // One byte less than the map asks for. Even the slack row must be there in full, although no
    // pixels are expected in it.
    std::vector<uint8> buffer(LayeredMapBytes(map) - 1);
    EXPECT_EQ(ReadMapData(&map, buffer.data(), (uint32)buffer.size()).result, layeredBadBufferSize);
    // The refusal has closed the file, and the next check builds on that: the buffer is still one
    // byte short, yet the answer is the read error, so a closed file is noticed before the size is
    // judged.
    EXPECT_EQ(counted.closes, 1);
    // Without a loaded map there is nothing to read.
    EXPECT_EQ(ReadMapData(&map, buffer.data(), (uint32)buffer.size()).message, layeredMessageReadError);
}

TEST(LayeredReader, ReadsFilesOnDisk)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // GetTempPathA gives a path that ends in a backslash, so the name can follow directly. The
    // name is fixed; two runs at the same time would use the same file.
    const std::string path = std::string(folder) + "lumora_layered_test.lud";
    const LayeredImage image = Pattern(90, 70, 2, 7, 3);
    for (bool packed : {false, true}) {
        LayeredFileOptions options;
        options.packed = packed;
        std::string error;
        ASSERT_TRUE(WriteLayeredFile(path, image, options, error)) << error;
        LayeredMap map;
        ASSERT_TRUE(LoadDisplacementMap(&map, path.c_str()).ok());
        std::vector<uint8> buffer(LayeredMapBytes(map));
        ASSERT_TRUE(ReadMapData(&map, buffer.data(), (uint32)buffer.size()).ok());
        // Compares as many bytes as planes holds, 2 x 70 x 90 = 12600. The buffer is 90 bytes
        // longer for the slack row, which is left out.
        EXPECT_TRUE(std::equal(image.planes.begin(), image.planes.end(), buffer.begin()));
        EXPECT_TRUE(DeleteFileA(path.c_str())) << "the file is closed";
    }
    // A truncated file on disk: the skip past its end fails.
    std::vector<uint8> bytes = GoodFile(false);
    // The position behind this length is 34, and 34 + 0xFFFFFFF0 wraps to 18 in 32 bits, a place
    // inside the file. Read as signed, the length would be -16, a move backwards. The skip must
    // fail instead of landing at either.
    Store32(bytes, kResourceLength, 0xFFFFFFF0u);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    LayeredMap map;
    LayeredStatus s = LoadDisplacementMap(&map, path.c_str());
    EXPECT_EQ(s.message, layeredMessageReadError);
    // Deleting also shows that the failed load let go of the file, and it sets up the last check,
    // which needs the path to be missing.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_EQ(LoadDisplacementMap(&map, path.c_str()).result, layeredFileNotFound);
}

}  // namespace
