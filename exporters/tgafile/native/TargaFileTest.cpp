// The Targa reader and writer on files the generator makes, natively under
// the sanitizers. The module's own tests drive the same code through the DLL.
#include "exporters/tgafile/TargaFile.h"
#include "exporters/tgafile/tests/TargaGenerator.h"

#include <gtest/gtest.h>

#include <vector>

using namespace targa;
using targa_test::FileRecipe;
using targa_test::Generate;
using targa_test::Generated;

namespace {

// Stands in for a file on disk behind both the read and the write callbacks. The position is
// shared by seeks, reads and writes, as with a real file handle.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    int failWritesAfter = -1;   // writes that succeed before one comes back short
};

int16_t MemorySize(void* context, uint32_t* size)
{
    *size = (uint32_t)static_cast<MemoryFile*>(context)->bytes.size();
    return kOk;
}
int16_t MemorySeek(void* context, uint32_t offset)
{
    auto* file = static_cast<MemoryFile*>(context);
    if (offset > file->bytes.size() && file->failWritesAfter < -1)
        return -40;
    file->position = offset;
    return kOk;
}
int16_t MemoryRead(void* context, void* buffer, uint32_t* count)
{
    auto* file = static_cast<MemoryFile*>(context);
    // A position at or past the end leaves zero bytes. Without the comparison the unsigned
    // subtraction would wrap to a huge count.
    uint32_t left = file->position < file->bytes.size() ? (uint32_t)file->bytes.size() - file->position : 0;
    uint32_t n = std::min(*count, left);
    if (n)
        std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    // Judged before the count is replaced by the bytes delivered. A short read copies what there
    // is, moves the position by that much and returns -39.
    int16_t result = n == *count ? kOk : -39;
    *count = n;
    return result;
}
int16_t MemoryWrite(void* context, const void* buffer, uint32_t* count)
{
    auto* file = static_cast<MemoryFile*>(context);
    // The counter gives three behaviours: 0 fails at once with nothing written, a positive value
    // is used up by successful writes, and -1 is never changed, so writes go on succeeding.
    if (file->failWritesAfter == 0) {
        *count = 0;
        return kWriteError;
    }
    if (file->failWritesAfter > 0)
        --file->failWritesAfter;
    // Grows the file but never shrinks it, so going back to overwrite earlier bytes keeps what
    // follows them.
    if (file->bytes.size() < file->position + *count)
        file->bytes.resize(file->position + *count);
    std::memcpy(file->bytes.data() + file->position, buffer, *count);
    file->position += *count;
    return kOk;
}

// The source holds a pointer to the file, not a copy, so the file must outlive it. The same goes
// for the sink.
ByteSource SourceOf(MemoryFile& file) { return ByteSource{&file, MemorySize, MemorySeek, MemoryRead}; }
ByteSink SinkOf(MemoryFile& file) { return ByteSink{&file, MemorySeek, MemoryWrite}; }

// One bit per image mode, at the position of the mode's value. This is the form ReadStart takes
// for the modes the host accepts.
const uint16_t kAllModes = (1 << kModeGrey) | (1 << kModeIndexed) | (1 << kModeRGB);

// Filled step by step, so after a failure only the parts reached before it hold data. The result
// must be checked before the pixels are.
struct ReadOutcome {
    int16_t result = kOk;
    ReadInfo info{};
    std::vector<uint8_t> host;     // rows top first
    std::vector<int32_t> bandTops;
    std::vector<uint8_t> hostBlock;
};

struct CancelAfter {
    int rowsAllowed;
};
// Nonzero asks the reader to stop. With rowsAllowed at 2 the first two calls return 0 and the
// third returns 1.
int CancelCheck(void* context)
{
    auto* cancel = static_cast<CancelAfter*>(context);
    return cancel->rowsAllowed-- <= 0;
}

// Reads a whole file as the module does: start, buffers, bands.
ReadOutcome ReadFile(const std::vector<uint8_t>& bytes, int capacity = 0, CancelAfter* cancel = nullptr)
{
    ReadOutcome out;
    MemoryFile file{bytes};
    ByteSource source = SourceOf(file);
    Reader reader;
    out.result = ReadStart(reader, out.info, source, kAllModes);
    if (out.result != kOk)
        return out;
    // ReadStart has to succeed before this, since both sizes come from the reader. Either may be
    // zero, in which case BeginData below is given a null pointer.
    std::vector<uint8_t> io(IoBufferSize(reader)), scratch(ScratchSize(reader));
    // tagSize is the length of the host block in the file. A file without one leaves this vector
    // empty, which the round-trip test relies on.
    out.hostBlock.resize(reader.tagSize);
    if ((out.result = ReadHostBlock(reader, source, out.hostBlock.data())) != kOk)
        return out;
    if ((out.result = BeginData(reader, source, io.empty() ? nullptr : io.data(), scratch.empty() ? nullptr : scratch.data())) != kOk)
        return out;
    // Capacity 0 stands for the band size the library itself would pick. Tests pass small values
    // to force many bands.
    if (capacity == 0)
        capacity = BandCapacity(reader.height, reader.hostRowBytes);
    std::vector<uint8_t> band((size_t)capacity * reader.hostRowBytes);
    out.host.assign((size_t)reader.height * reader.hostRowBytes, 0);
    RowCallbacks callbacks{cancel, cancel ? CancelCheck : nullptr, nullptr};
    for (;;) {
        // Cleared for each call, so a band's rows cannot be mistaken for those of the one before.
        int32_t top = 0, rows = 0;
        out.result = ReadBand(reader, source, band.data(), capacity, callbacks, &top, &rows);
        // Covers both ways out: an error, or success with no rows left. The caller tells them
        // apart by the result.
        if (out.result != kOk || rows == 0)
            return out;
        out.bandTops.push_back(top);
        // The band's top says where it belongs in the host image, so bottom-up files come out with
        // the top row first.
        std::memcpy(&out.host[(size_t)top * reader.hostRowBytes], band.data(), (size_t)rows * reader.hostRowBytes);
    }
}

// ---- reading ---------------------------------------------------------------------------

TEST(TargaRead, EveryKindOrientationAndMapEntrySizeGivesTheGeneratorsPixels)
{
    struct Kind { int type, depth; };
    const Kind kinds[] = {{1, 8}, {9, 8}, {2, 16}, {2, 24}, {2, 32}, {10, 16}, {10, 24}, {10, 32}, {3, 8}, {11, 8}};
    for (const Kind& kind : kinds)
        for (int descriptor : {0x00, 0x10, 0x20, 0x30})
            for (int mapEntry : {15, 16, 24, 32}) {
                // Masking with 7 drops the run-length bit, so 9 counts as 1 and 10 as 2. Kinds
                // without a colour map run for one entry size only, as the others would repeat the
                // same case.
                if ((kind.type & 7) != 1 && mapEntry != 24)
                    continue;
                FileRecipe recipe;
                recipe.imageType = kind.type;
                recipe.depth = kind.depth;
                // The low four bits of the descriptor give the number of attribute bits, 8 for a
                // 32-bit pixel. The orientation bits stay as the loop set them.
                recipe.descriptor = descriptor | (kind.depth == 32 ? 8 : 0);
                recipe.mapEntrySize = mapEntry;
                recipe.width = 37;
                recipe.height = 9;
                // The identification field sits between the header and the map or pixels, so the
                // reader must skip three bytes to find the data.
                recipe.idLength = 3;
                // Taken from the loop values, so a failing file can be made again. Type 10, depth
                // 24, descriptor 0x20 and map entry 24 give 1000 + 24 + 32 + 24 = 1080.
                recipe.seed = (uint32_t)(kind.type * 100 + kind.depth + descriptor + mapEntry);
                Generated g = Generate(recipe);
                // The same file must give the same pixels however it is cut into bands. Nine rows
                // do not divide by 4, so a capacity of 4 also covers a band that is not full.
                for (int capacity : {1, 4, 0}) {
                    SCOPED_TRACE(targa_test::Describe(recipe) + " capacity " + std::to_string(capacity));
                    ReadOutcome out = ReadFile(g.file, capacity);
                    ASSERT_EQ(out.result, kOk);
                    EXPECT_EQ(out.host, g.host);
                    if ((kind.type & 7) == 1)
                        EXPECT_EQ(std::vector<uint8_t>(out.info.colourTable, out.info.colourTable + 768), g.colourTable);
                }
            }
}

TEST(TargaRead, HostRecordValuesByKind)
{
    struct Case { int type, depth; int16_t mode, planes, columnBytes, map0; uint32_t rowBytes; };
    // The last column is width 10 times the bytes per pixel. At 24 and 32 bits the file stores
    // blue first, so exchange plane 0 belongs to host plane 2. At 16 bits the planes come out in
    // host order and the map starts with 0.
    const Case cases[] = {
        {1, 8, kModeIndexed, 1, 1, 0, 10}, {3, 8, kModeGrey, 1, 1, 0, 10},
        {2, 16, kModeRGB, 3, 3, 0, 30}, {2, 24, kModeRGB, 3, 3, 2, 30}, {2, 32, kModeRGB, 4, 4, 2, 40},
    };
    for (const Case& c : cases) {
        FileRecipe recipe;
        recipe.imageType = c.type;
        recipe.depth = c.depth;
        recipe.width = 10;
        Generated g = Generate(recipe);
        MemoryFile file{g.file};
        Reader reader;
        ReadInfo info;
        // ReadStart alone must settle all these values, since the host needs them before any
        // pixels are read.
        ASSERT_EQ(ReadStart(reader, info, SourceOf(file), kAllModes), kOk);
        EXPECT_EQ(info.imageMode, c.mode);
        EXPECT_EQ(info.planes, c.planes);
        EXPECT_EQ(info.columnBytes, c.columnBytes);
        EXPECT_EQ(info.planeMap[0], c.map0);
        EXPECT_EQ(info.hostRowBytes, c.rowBytes);
    }
}

// In a packet's first byte the high bit marks a repeat and the low seven bits hold the count less
// one. 0x83 therefore repeats the value 7 four times, three for the first row and one for the
// second, and 0x01 brings the two raw pixels 9 and 10.
TEST(TargaRead, RunLengthPacketCrossingARowContinuesOnTheNext)
{
    // 3 x 2 grey, top-down: one repeat packet of 4 pixels, then a raw packet of 2.
    std::vector<uint8_t> file = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20,
                                 0x83, 7, 0x01, 9, 10};
    // With one row per band the packet is cut by the end of a ReadBand call, so its remaining
    // pixel has to be kept in the reader until the next call.
    ReadOutcome out = ReadFile(file, 1);
    ASSERT_EQ(out.result, kOk);
    EXPECT_EQ(out.host, (std::vector<uint8_t>{7, 7, 7, 7, 9, 10}));
}

// Indices are reversed for the host: file index 0 becomes 255 and 1 becomes 254, and the palette
// entries move with them so that each pixel keeps its colour.
TEST(TargaRead, SixteenBitMapWidensFiveBitsAndIndexZeroIsHost255)
{
    // Map of two 16-bit entries: 31 everywhere, then 16 everywhere.
    auto entry = [](int r, int g, int b) { uint32_t v = (r << 10) | (g << 5) | b; return std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8)}; };
    std::vector<uint8_t> file = {0, 1, 1, 0, 0, 2, 0, 16, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20};
    // Entries are stored low byte first. (16, 16, 16) packs to 16384 + 512 + 16 = 16912, or
    // 0x4210, written as 0x10 then 0x42.
    for (auto e : {entry(31, 31, 31), entry(16, 16, 16)})
        file.insert(file.end(), e.begin(), e.end());
    file.push_back(0);
    file.push_back(1);
    ReadOutcome out = ReadFile(file);
    ASSERT_EQ(out.result, kOk);
    EXPECT_EQ(out.host, (std::vector<uint8_t>{255, 254}));
    // Five bits must fill the whole range: 31 becomes 255 and 16 becomes 132. A plain shift by
    // three would give only 248 and 128.
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(out.info.colourTable[plane * 256 + 255], 255);
        EXPECT_EQ(out.info.colourTable[plane * 256 + 254], 132);
    }
}

TEST(TargaRead, BottomUpBandsFillHostRowsFromTheBottom)
{
    FileRecipe recipe;
    recipe.imageType = 3;
    recipe.depth = 8;
    recipe.width = 4;
    recipe.height = 2;
    Generated g = Generate(recipe);
    ReadOutcome two = ReadFile(g.file, 1);
    ASSERT_EQ(two.result, kOk);
    // The first row in a bottom-up file is the lowest of the picture, so with two rows the first
    // band lands on host row 1 and the second on row 0.
    EXPECT_EQ(two.bandTops, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(two.host, g.host);

    // Many bands of a straight read: each file row on its own host row.
    for (int type : {2, 3, 10}) {
        recipe.imageType = type;
        recipe.depth = type == 3 ? 8 : 24;
        // Rows are 300 or 900 bytes here, which makes the image 210000 or 630000 bytes, too much
        // for one band of the default capacity.
        recipe.width = 300;
        recipe.height = 700;
        Generated many = Generate(recipe);
        ReadOutcome out = ReadFile(many.file);
        ASSERT_EQ(out.result, kOk);
        ASSERT_GT(out.bandTops.size(), 2u);
        // Each band must start strictly above the one before. Together with the last band starting
        // at row 0, this shows that the reader works up to the top of the host image.
        for (size_t i = 1; i < out.bandTops.size(); ++i)
            EXPECT_LT(out.bandTops[i], out.bandTops[i - 1]);
        EXPECT_EQ(out.bandTops.back(), 0);
        EXPECT_EQ(out.host, many.host) << "type " << type;
    }
}

TEST(TargaRead, DamagedAndUnreadableFilesAreRefused)
{
    // A sound 6 x 3 picture at 24 bits. Each case below changes one thing in its file, so the
    // refusal can be put down to that change.
    auto base = [] { FileRecipe s; s.imageType = 2; s.depth = 24; s.width = 6; s.height = 3; return s; };
    struct Case { const char* name; std::vector<uint8_t> file; int16_t expected; };
    std::vector<Case> cases;
    {
        Generated g = Generate(base());
        cases.push_back({"below 18 bytes", std::vector<uint8_t>(g.file.begin(), g.file.begin() + 17), kCannotRead});
        std::vector<uint8_t> wide = g.file;
        // The width is at bytes 12 and 13, low byte first. 30001 is 0x7531, stored as 0x31 and
        // 0x75.
        wide[12] = (uint8_t)30001; wide[13] = (uint8_t)(30001 >> 8);
        cases.push_back({"width 30001", wide, kCannotRead});
        std::vector<uint8_t> noHeight = g.file;
        noHeight[14] = noHeight[15] = 0;
        cases.push_back({"height 0", noHeight, kCannotRead});
        std::vector<uint8_t> mapType = g.file;
        mapType[1] = 2;
        cases.push_back({"map type 2", mapType, kCannotRead});
        std::vector<uint8_t> type4 = g.file;
        type4[2] = 4;
        cases.push_back({"image type 4", type4, kCannotRead});
        std::vector<uint8_t> depth15 = g.file;
        // Byte 16 is the pixel depth. This and the next two cases expect kBadSelector, not
        // kCannotRead: the image type is one the reader knows, but the depth or the absent map
        // does not go with it.
        depth15[16] = 15;
        cases.push_back({"true colour at depth 15", depth15, kBadSelector});
        std::vector<uint8_t> grey16 = g.file;
        grey16[2] = 3; grey16[16] = 16;
        cases.push_back({"grey at depth 16", grey16, kBadSelector});
        std::vector<uint8_t> indexedNoMap = g.file;
        indexedNoMap[2] = 1; indexedNoMap[16] = 8;
        cases.push_back({"colour-mapped without map", indexedNoMap, kBadSelector});
    }
    {
        FileRecipe s = base();
        s.footer = true;
        Generated g = Generate(s);
        std::vector<uint8_t> noDot = g.file;
        // The footer ends with the signature, a dot and a zero byte, so the dot is second from the
        // end.
        noDot[noDot.size() - 2] = '!';
        cases.push_back({"no dot after the signature", noDot, kCannotRead});
        std::vector<uint8_t> early = g.file;
        // The 26-byte footer opens with the extension offset, and the developer offset follows
        // four bytes later. An offset of 4 points into the 18-byte header.
        early[early.size() - 26] = 4;   // extension area inside the header
        cases.push_back({"extension before the data", early, kCannotRead});
        std::vector<uint8_t> late = g.file;
        // The two low bytes become 0xFFF0, or 65520, far past the end of this small file.
        late[late.size() - 22] = 0xF0; late[late.size() - 21] = 0xFF;   // developer area past the footer
        cases.push_back({"developer area past the footer", late, kCannotRead});
    }
    {
        FileRecipe s = base();
        s.footer = true;
        s.hostBlock = {1, 2, 3, 4};
        Generated g = Generate(s);
        // Counts back over the 26-byte footer, the 4-byte host block and the 14-byte directory.
        // The directory starts with a two-byte entry count, then for its entry a two-byte tag, a
        // four-byte offset and a four-byte size.
        size_t directory = g.file.size() - 26 - 4 - 14;
        std::vector<uint8_t> beyond = g.file;
        beyond[directory + 8] = 0xFF; beyond[directory + 9] = 0xFF;   // size runs past the file
        cases.push_back({"tag 20 beyond the file", beyond, kCannotRead});
        std::vector<uint8_t> offsetBeyond = g.file;
        // Byte 7 is the highest byte of the entry's offset, so 0x70 moves the block to beyond
        // 0x70000000.
        offsetBeyond[directory + 7] = 0x70;
        cases.push_back({"tag 20 offset beyond the file", offsetBeyond, kCannotRead});
        std::vector<uint8_t> count = g.file;
        // The count becomes 0x7FFF, or 32767 entries. At ten bytes each they would need 327670
        // bytes.
        count[directory] = 0xFF; count[directory + 1] = 0x7F;
        cases.push_back({"directory entries past the footer", count, kCannotRead});
    }
    {
        // A header declaring 20000 x 20000 pixels in a file of 100 bytes:
        // neither raw rows nor the densest packets fit.
        for (int type : {2, 10, 3, 11}) {
            FileRecipe s = base();
            s.imageType = type;
            s.depth = (type & 7) == 2 ? 24 : 8;
            Generated g = Generate(s);
            std::vector<uint8_t> huge(g.file.begin(), g.file.begin() + 18);
            // Leaves 82 bytes after the header. A packet covers at most 128 pixels and a grey
            // repeat packet takes two bytes, so 41 packets reach 5248 pixels of the 400 million
            // declared.
            huge.resize(100, 0x7F);
            huge[12] = huge[14] = (uint8_t)20000;
            huge[13] = huge[15] = (uint8_t)(20000 >> 8);
            cases.push_back({"20000 x 20000 declared in 100 bytes", huge, kCannotRead});
        }
    }
    {
        FileRecipe s = base();
        s.imageType = 1;
        s.depth = 8;
        s.mapEntrySize = 20;
        Generated g = Generate(s);
        cases.push_back({"map entry size 20", g.file, kCannotRead});
    }
    // Raw rows cut short are refused before any row is read; packets cut
    // short are found when the rows run out.
    for (int type : {2, 10, 1, 3}) {
        FileRecipe s = base();
        s.imageType = type;
        s.depth = type == 2 || type == 10 ? 24 : 8;
        Generated g = Generate(s);
        // The header fixes the size of raw rows, 6 x 3 x 3 = 54 bytes for type 2, so a shortage
        // can be seen at the start. The length of packed data is known only by decoding it.
        cases.push_back({"truncated data", std::vector<uint8_t>(g.file.begin(), g.file.end() - 5),
                         type == 10 ? kReadError : kCannotRead});
    }
    // A failed expectation does not end the loop, so one run shows all wrong cases, each under its
    // name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadFile(c.file).result, c.expected);
    }
}

TEST(TargaRead, UnsupportedHostModeAndCancel)
{
    FileRecipe recipe;
    Generated g = Generate(recipe);
    MemoryFile file{g.file};
    Reader reader;
    ReadInfo info;
    // The mask lacks the RGB bit, so a file that opens with kAllModes is turned down at the start,
    // before any pixels are read.
    EXPECT_EQ(ReadStart(reader, info, SourceOf(file), (1 << kModeGrey) | (1 << kModeIndexed)), kBadSelector);

    for (int type : {2, 10}) {
        recipe.imageType = type;
        Generated c = Generate(recipe);
        // CancelCheck counts this down, so each type needs a counter of its own. Both the raw and
        // the packed path must stop with kUserCancel once it runs out.
        CancelAfter cancel{2};
        EXPECT_EQ(ReadFile(c.file, 1, &cancel).result, kUserCancel);
    }
}

TEST(TargaRead, HostBlockIsFound)
{
    FileRecipe recipe;
    recipe.footer = true;
    // ReadFile sizes its block from the reader's tagSize, so comparing the vectors checks the
    // length found as well as the bytes.
    recipe.hostBlock = {9, 8, 7, 6, 5};
    Generated g = Generate(recipe);
    ReadOutcome out = ReadFile(g.file);
    ASSERT_EQ(out.result, kOk);
    EXPECT_TRUE(out.info.footerFound);
    EXPECT_EQ(out.hostBlock, recipe.hostBlock);
    EXPECT_EQ(out.host, g.host);
}

// ---- writing ------------------------------------------------------------------------------

struct WriteCase {
    int16_t mode;
    int16_t planeCount;
    int chosenDepth;    // 0: without options
};

// Host exchange rows for an image whose planes are given plane by plane.
std::vector<uint8_t> WriteImageFile(const WriteCase& c, int width, int height, const std::vector<uint8_t>& planes,
                                    const uint8_t* colourTable, const std::vector<uint8_t>& block, int capacity = 0)
{
    FileLayout layout{};
    // Set although optionsChosen stays 0, so a layout that wrongly used it would show: four planes
    // without options must still come out at 32 bits.
    layout.chosenDepth = 24;
    if (c.chosenDepth) {
        layout.optionsChosen = 1;
        layout.chosenDepth = (uint8_t)c.chosenDepth;
    }
    // Rows come before columns in this structure, so height is given before width.
    WriteImage image{c.mode, (int16_t)height, (int16_t)width, c.planeCount, !block.empty(), (uint32_t)block.size()};
    ComputeLayout(layout, image);
    // ComputeLayout uses up the choice, so a later save does not inherit the depth of this one.
    EXPECT_EQ(layout.optionsChosen, 0);
    Writer writer;
    WriteExchange exchange;
    WriteSetup(writer, exchange, layout, image);
    MemoryFile file;
    ByteSink sink = SinkOf(file);
    std::vector<uint8_t> io(WriteIoBufferSize(writer));
    EXPECT_EQ(WriteStart(writer, sink, io.empty() ? nullptr : io.data(), colourTable), kOk);
    if (capacity == 0)
        capacity = BandCapacity(height, exchange.rowBytes);
    std::vector<uint8_t> band((size_t)capacity * exchange.rowBytes);
    int32_t top, rows;
    RowCallbacks none{nullptr, nullptr, nullptr};
    while (NextWriteBand(writer, (int16_t)capacity, &top, &rows)) {
        // The host fills the band by the exchange's layout.
        for (int32_t r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x)
                for (int p = exchange.firstPlane; p <= exchange.lastPlane; ++p) {
                    int hostPlane = p <= 2 ? exchange.planeMap[p] : p;
                    // Only the planes from firstPlane to lastPlane are in the band, so the offset
                    // within a pixel is counted from firstPlane.
                    size_t at = (size_t)r * exchange.rowBytes + (size_t)x * exchange.columnBytes + (size_t)(p - exchange.firstPlane) * exchange.planeBytes;
                    // The source holds whole planes one after another. With width 23 and height 7,
                    // plane 2, row 1, column 4 is at (2 * 7 + 1) * 23 + 4 = 349.
                    band[at] = planes[((size_t)hostPlane * height + top + r) * width + x];
                }
        EXPECT_EQ(WriteBand(writer, sink, band.data(), rows, none), kOk);
    }
    EXPECT_EQ(WriteEnd(writer, sink, block.empty() ? nullptr : block.data()), kOk);
    // The size is worked out before anything is written, so it must match the finished file to the
    // byte, footer and host block included.
    EXPECT_EQ(file.bytes.size(), (size_t)layout.fileSize);
    return file.bytes;
}

TEST(TargaWrite, RoundTripsKeepPixelsFooterAndHostBlock)
{
    const int width = 23, height = 7;
    // Beyond the plain kinds, these cover a depth with more planes than the image (3 at 32), with
    // fewer (4 at 24), and an image with a fifth plane that the file cannot hold.
    const WriteCase cases[] = {
        {kModeGrey, 1, 0}, {kModeIndexed, 1, 0}, {kModeRGB, 3, 16}, {kModeRGB, 3, 0}, {kModeRGB, 4, 0},
        {kModeRGB, 3, 32}, {kModeRGB, 4, 24}, {kModeRGB, 5, 0}, {kModeRGB, 4, 16},
    };
    for (const WriteCase& c : cases)
        for (bool withBlock : {false, true})
            for (int capacity : {1, 3, 0}) {
                SCOPED_TRACE("mode " + std::to_string(c.mode) + " planes " + std::to_string(c.planeCount) + " depth "
                             + std::to_string(c.chosenDepth) + " capacity " + std::to_string(capacity));
                std::vector<uint8_t> planes((size_t)c.planeCount * width * height);
                uint32_t state = 7;
                // A fixed starting value gives the same bytes in every run. The product wraps at
                // 32 bits, and the byte is taken from bits 16 to 23.
                for (uint8_t& v : planes) { state = state * 1103515245u + 12345u; v = (uint8_t)(state >> 16); }
                uint8_t table[768];
                // Values wrap at 256, so entry 40 is 283, stored as 27. As 7 is odd, the 256
                // entries of a plane all differ, and an entry in the wrong place is noticed.
                for (int i = 0; i < 768; ++i) table[i] = (uint8_t)(i * 7 + 3);
                std::vector<uint8_t> block = withBlock ? std::vector<uint8_t>{1, 2, 3, 4, 5, 6} : std::vector<uint8_t>{};
                std::vector<uint8_t> file = WriteImageFile(c, width, height, planes, table, block, capacity);
                // Reads at the default capacity whatever the writer used, so the size of the write
                // bands must leave no trace in the file.
                ReadOutcome out = ReadFile(file);
                ASSERT_EQ(out.result, kOk);
                EXPECT_TRUE(out.info.footerFound);
                EXPECT_EQ(out.hostBlock, block);
                // The depth the file should have: 8 for grey and indexed, else the chosen one,
                // else the default for the plane count.
                const int depth = c.mode != kModeRGB ? 8 : c.chosenDepth ? c.chosenDepth : DefaultDepth(c.planeCount);
                const int hostPlanes = depth == 32 ? 4 : c.mode == kModeRGB ? 3 : 1;
                // Has to stop the test on a mismatch, as the loop below uses this plane count to
                // index the rows read.
                ASSERT_EQ(out.info.planes, hostPlanes);
                if (c.mode == kModeIndexed)
                    EXPECT_EQ(0, std::memcmp(out.info.colourTable, table, 768));
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int p = 0; p < hostPlanes; ++p) {
                            // Exchange plane e of the read lands on host plane planeMap[e].
                            int e = p;
                            // At 24 and 32 bits the read gives blue first, so host plane 0 is
                            // found at offset 2 and plane 2 at offset 0. Plane 1, a fourth plane
                            // and 16-bit pixels need no swap.
                            if (depth != 16 && c.mode == kModeRGB && p < 3)
                                e = 2 - p;
                            uint8_t got = out.host[(size_t)y * out.info.hostRowBytes + (size_t)x * out.info.columnBytes + e];
                            // A plane the image lacks reads back opaque.
                            uint8_t want = p < c.planeCount ? planes[((size_t)p * height + y) * width + x] : 255;
                            // Only the top five bits survive at this depth: 200 and 207 both
                            // become 25 and read back alike. The expected value therefore takes
                            // the same loss before comparing.
                            if (depth == 16)
                                want = targa::Widen5(want >> 3);
                            ASSERT_EQ(got, want) << "x " << x << " y " << y << " plane " << p;
                        }
            }
}

TEST(TargaWrite, LayoutDepthsAndBandCapacity)
{
    EXPECT_EQ(DefaultDepth(3), 24);
    EXPECT_EQ(DefaultDepth(4), 32);
    EXPECT_EQ(DefaultDepth(5), 32);
    struct BandCase { int32_t rows; uint32_t rowBytes; int16_t expected; };
    // Rows of 100 bytes give 655 to a band, 65500 bytes in all. The capacity is capped at the
    // image's rows, as with 10, and stays at 1 when a single row of 70000 bytes is larger than a
    // band.
    const BandCase bands[] = {{10, 100, 10}, {1000, 100, 655}, {5, 70000, 1}, {1, 3, 1}, {30000, 3, 21845}};
    for (const BandCase& b : bands)
        EXPECT_EQ(BandCapacity(b.rows, b.rowBytes), b.expected) << b.rows << " x " << b.rowBytes;

    FileLayout layout{};
    layout.optionsChosen = 1;
    layout.chosenDepth = 16;
    WriteImage rgb{kModeRGB, 10, 10, 4, false, 0};
    ComputeLayout(layout, rgb);
    EXPECT_EQ(layout.chosenDepth, 16);
    EXPECT_EQ(layout.optionsChosen, 0);
    // Header, 10 x 10 pixels of two bytes, and footer. The image's fourth plane adds nothing at 16
    // bits.
    EXPECT_EQ(layout.fileSize, 18 + 200 + 26);
    ComputeLayout(layout, rgb);   // a later save without options: the plane count again
    EXPECT_EQ(layout.chosenDepth, 32);
    WriteImage indexed{kModeIndexed, 10, 10, 1, true, 100};
    ComputeLayout(layout, indexed);
    // The palette of 256 entries at three bytes each lies between the header and the pixels.
    EXPECT_EQ(layout.imageDataOffset, 18 + 768);
    EXPECT_EQ(layout.developerOffset, 18 + 768 + 100);
    // After the 100 index bytes come the 14-byte directory, the 100-byte host block and the
    // footer, 1026 bytes in total.
    EXPECT_EQ(layout.fileSize, 18 + 768 + 100 + 14 + 100 + 26);
}

TEST(TargaWrite, ShortWriteIsAWriteError)
{
    FileLayout layout{};
    WriteImage image{kModeGrey, 4, 4, 1, false, 0};
    ComputeLayout(layout, image);
    Writer writer;
    WriteExchange exchange;
    WriteSetup(writer, exchange, layout, image);
    MemoryFile file;
    // The one write allowed is used up by WriteStart, so the failure falls on the first band and
    // not on the header.
    file.failWritesAfter = 1;
    ByteSink sink = SinkOf(file);
    ASSERT_EQ(WriteStart(writer, sink, nullptr, nullptr), kOk);
    std::vector<uint8_t> band(16);
    RowCallbacks none{nullptr, nullptr, nullptr};
    // The error from the sink must come back from WriteBand itself, so a caller can stop before
    // asking for more rows.
    EXPECT_EQ(WriteBand(writer, sink, band.data(), 4, none), kWriteError);
}

}  // namespace
