// The three palette readers over bytes made here.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "exporters/indexedexport/PaletteFiles.h"
#include "hostapi/HostTypes.h"

using namespace indexedexport;

namespace {

// Builds small palette files in memory, sound and damaged, and checks what ReadPaletteFromSource
// makes of them. Swatches, Riff and Table take their colours from Channel, so the first test can
// recompute each expected byte instead of storing it. Read presets the output palette and count to
// marker values, which a failed read must leave alone. The second test wraps the memory source in
// one that fails on demand and expects the source's own error code back.
void Big16(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Lowest byte first: 0x300 in two bytes comes out as 0x00, 0x03.
void Little(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Colour i of the fixtures: distinct in each channel's low byte.
uint8_t Channel(int32_t i, int ch) { return static_cast<uint8_t>(i * (ch + 3) + ch * 50 + 1); }

// The header declares count, but written records follow, so a smaller written gives a file that
// ends early. badSpaceAt is the zero-based record that gets 2 instead of 0 as its first word; -1
// matches no record.
std::vector<uint8_t> Swatches(int32_t count, int32_t written, int32_t badSpaceAt = -1, int32_t version = 1) {
    std::vector<uint8_t> file;
    Big16(file, version);
    Big16(file, count);
    for (int32_t i = 0; i < written; ++i) {
        Big16(file, i == badSpaceAt ? 2 : 0);
        // Times 257 repeats the byte in both halves, 0x33 becoming 0x3333, so the 16-bit value
        // reduces to Channel's byte without rounding.
        for (int ch = 0; ch < 3; ++ch) Big16(file, Channel(i, ch) * 257);
        // The fourth value is nonzero, so a reader that slips by one word picks up wrong colours.
        Big16(file, 0x1234);
    }
    return file;
}

// Both sizes follow written while the colour count follows count, so the two can disagree. Only
// the first four characters of form are copied, without a terminator.
std::vector<uint8_t> Riff(int32_t count, int32_t written, const char* form = "PAL ") {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    Little(file, 4 + 12 + 4 * written, 4);
    file.insert(file.end(), form, form + 4);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    Little(file, 4 + 4 * written, 4);
    Little(file, 0x300, 2);
    Little(file, count, 2);
    for (int32_t i = 0; i < written; ++i) {
        for (int ch = 0; ch < 3; ++ch) file.push_back(Channel(i, ch));
        // Fourth byte of the entry; it must not show up in the palette.
        file.push_back(0x55);
    }
    return file;
}

// The length need not be a multiple of three: 769 bytes are 256 whole colours and one byte more.
std::vector<uint8_t> Table(int32_t bytes) {
    std::vector<uint8_t> file;
    for (int32_t i = 0; i < bytes; ++i) file.push_back(Channel(i / 3, i % 3));
    return file;
}

struct ReadResult {
    int16_t result;
    int32_t count;
    uint8_t palette[768];
};

ReadResult Read(const std::vector<uint8_t>& file, uint32_t kind) {
    MemoryPaletteSource memory = {file.data(), static_cast<int32_t>(file.size()), 0};
    PaletteByteSource source = MakeMemorySource(memory);
    ReadResult read;
    memset(read.palette, 0xA5, sizeof read.palette);
    read.count = -7;
    read.result = ReadPaletteFromSource(source, kind, read.palette, read.count);
    return read;
}

}  // namespace

TEST(PaletteFiles, ReadersByKind) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t kind;
        int16_t result;
        int32_t count;
    };
    // A result of 0 goes with the number of colours kept, at most 256 even when the file declares
    // 300. Failures expect -7, the count Read put in beforehand.
    const Case cases[] = {
        {"swatches 16", Swatches(16, 16), kPaletteSwatches, 0, 16},
        {"swatches 300", Swatches(300, 300), kPaletteSwatches, 0, 256},
        {"swatches 0", Swatches(0, 0), kPaletteSwatches, 0, 0},
        {"swatches third not RGB", Swatches(5, 5, 2), kPaletteSwatches, -2, -7},
        {"swatches version 2", Swatches(5, 5, -1, 2), kPaletteSwatches, -1, -7},
        {"swatches short", Swatches(5, 4), kPaletteSwatches, eofErr, -7},
        {"swatches empty", {}, kPaletteSwatches, eofErr, -7},
        {"riff 16", Riff(16, 16), kPaletteRiff, 0, 16},
        {"riff 256", Riff(256, 256), kPaletteRiff, 0, 256},
        {"riff 300", Riff(300, 300), kPaletteRiff, 0, 256},
        {"riff not PAL", Riff(16, 16, "WAVE"), kPaletteRiff, -1, -7},
        {"riff short", Riff(16, 15), kPaletteRiff, eofErr, -7},
        {"riff header only", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0}, kPaletteRiff, eofErr, -7},
        {"not riff", std::vector<uint8_t>(40, 'x'), kPaletteRiff, -1, -7},
        {"table 768", Table(768), kPaletteColourTable, 0, 256},
        {"table 769: longer than a table", Table(769), kPaletteColourTable, -1, -7},
        {"table 1000: longer than a table", Table(1000), kPaletteColourTable, -1, -7},
        {"table 700", Table(700), kPaletteColourTable, eofErr, -7},
        {"any other kind is a table", Table(768), 0x58585858u, 0, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult read = Read(c.file, c.kind);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.count, c.count);
        if (c.result != 0) {
            // The palette in use stays as it was.
            for (uint8_t v : read.palette) ASSERT_EQ(v, 0xA5);
            continue;
        }
        // The palette is three planes of 256 bytes, and places past the count must be zero: with
        // 16 colours, entries 16 to 255 of each plane.
        for (int32_t i = 0; i < 256; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                uint8_t expected = i < c.count ? Channel(i, ch) : 0;
                ASSERT_EQ(read.palette[ch * 256 + i], expected) << i << " " << ch;
            }
        }
    }
}

TEST(PaletteFiles, SourceErrorsPassThrough) {
    struct Failing {
        int32_t readsLeft;
        int16_t readError;
        int16_t skipError;
        MemoryPaletteSource memory;
        static int16_t Read(void* context, uint8_t* bytes, int32_t count, int32_t* got) {
            Failing& f = *static_cast<Failing*>(context);
            // readsLeft is the number of reads that succeed first: with 3, the fourth call returns
            // readError.
            if (f.readsLeft-- <= 0) return f.readError;
            // The source is made anew for each call; the place in the file is kept in f.memory,
            // which Skip moves too.
            PaletteByteSource inner = MakeMemorySource(f.memory);
            return inner.read(inner.context, bytes, count, got);
        }
        static int16_t Skip(void* context, int32_t count) {
            Failing& f = *static_cast<Failing*>(context);
            if (f.skipError) return f.skipError;
            f.memory.position += count;
            return 0;
        }
    };
    std::vector<uint8_t> riff = Riff(4, 4);
    struct Case {
        int32_t reads;
        int16_t readError, skipError, result;
    };
    // The first three cases fail the first, second and fourth read. The last allows enough reads
    // for a skip to be reached, whose -40 must come back.
    const Case cases[] = {{0, -19, 0, -19}, {1, -36, 0, -36}, {3, -19, 0, -19}, {9, 0, -40, -40}};
    for (const Case& c : cases) {
        Failing failing = {c.reads, c.readError, c.skipError, {riff.data(), static_cast<int32_t>(riff.size()), 0}};
        PaletteByteSource source = {&failing, Failing::Read, Failing::Skip};
        uint8_t palette[768] = {};
        int32_t count = -3;
        EXPECT_EQ(ReadPaletteFromSource(source, kPaletteRiff, palette, count), c.result) << c.reads;
        EXPECT_EQ(count, -3);
    }
}
