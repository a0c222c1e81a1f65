// The bitmap resource reader, the scene-script reader and the reduced image,
// over data made here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shapewrap/BitmapResource.h"
#include "shapewrap/ProxyImage.h"
#include "shapewrap/SceneScript.h"

namespace {

// Runs the bitmap reader, the scene-script reader and the reduced-image code over input built in
// memory. MakeBitmap writes bitmap files byte by byte, and MemoryBitmap receives the decoded
// pixels through its Allocate callback, so a test can see both the pixels and whether allocation
// took place. The script tests pass text and inspect the command list or the error. For the
// reduced image, ProxyHost plays the host: its static record, pixel buffer and answer are shared
// with the callback and have to be set before the fetch.
struct MemoryBitmap : BitmapTarget {
    int32_t width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> pixels;
    uint8_t* Allocate(int32_t w, int32_t h, int32_t& rows) override
    {
        width = w;
        height = h;
        // Rows are rounded up to a multiple of 4 bytes: a width of 3 gives 4, and a width of 40
        // stays 40.
        rowBytes = rows = (w + 3) & ~3;
        // The 0xEE fill matches none of the indices the tests expect, so a pixel left unwritten is
        // noticed.
        pixels.assign((size_t)rows * h, 0xEE);
        return pixels.data();
    }
};

// Shifting the value out byte by byte gives little-endian order whatever the machine's own order
// is.
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// A bitmap file of bits per pixel (4 or 8) whose rows are given bottom-up.
std::vector<uint8_t> MakeBitmap(int32_t width, int32_t height, int bits, const std::vector<uint32_t>& colours,
                                const std::vector<std::vector<int>>& rowsBottomUp, uint32_t compression = 0)
{
    std::vector<uint8_t> b;
    Put16(b, 0x4D42);
    // The file-size field stays 0, and the good files are still accepted, so the reader must not
    // depend on it.
    Put32(b, 0);
    Put32(b, 0);
    // The pixels start after 14 + 40 header bytes and the colour table; four colours give 54 + 16
    // = 70.
    Put32(b, 54 + 4 * (uint32_t)colours.size());
    Put32(b, 40);
    Put32(b, (uint32_t)width);
    Put32(b, (uint32_t)height);
    Put16(b, 1);
    Put16(b, (uint32_t)bits);
    Put32(b, compression);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, (uint32_t)colours.size());
    Put32(b, 0);
    for (uint32_t c : colours)
        Put32(b, c);   // 0x00RRGGBB is blue, green, red, 0 in the file
    // File rows are padded to 4 bytes. For 3 pixels of 4 bits, (12 + 31) / 8 = 5, which the mask
    // brings down to 4.
    const size_t rowBytes = (((size_t)bits * width + 31) / 8) & ~(size_t)3;
    for (const std::vector<int>& row : rowsBottomUp) {
        std::vector<uint8_t> bytes(rowBytes, 0);
        for (int32_t x = 0; x < (int32_t)row.size(); ++x) {
            // At 4 bits the even pixel takes the high half of its byte, so the row 0, 1, 2 becomes
            // 0x01, 0x20.
            if (bits == 8)
                bytes[x] = (uint8_t)row[x];
            else
                bytes[x / 2] |= (uint8_t)(x & 1 ? row[x] : row[x] << 4);
        }
        b.insert(b.end(), bytes.begin(), bytes.end());
    }
    return b;
}

TEST(BitmapResource, KeyColoursAndRows)
{
    EXPECT_EQ(KeyColourIndex(132, 132, 132), 159);
    EXPECT_EQ(KeyColourIndex(255, 255, 255), 154);
    EXPECT_EQ(KeyColourIndex(0, 0, 0), 168);
    EXPECT_EQ(KeyColourIndex(1, 2, 3), 170);

    const std::vector<uint32_t> colours = {0xFFFFFF, 0xFF0000, 0x848484, 0x010203};
    // The same rows are stored at both depths and must decode to the same indices.
    for (int bits : {4, 8}) {
        MemoryBitmap m;
        const std::vector<uint8_t> file = MakeBitmap(3, 2, bits, colours, {{0, 1, 2}, {3, 2, 1}});
        ASSERT_EQ(ReadBitmapResource(file.data(), file.size(), m), 0) << bits;
        ASSERT_EQ(m.width, 3);
        ASSERT_EQ(m.height, 2);
        // File row 0 is the bottom row.
        const uint8_t top[3] = {170, 159, 157}, bottom[3] = {154, 157, 159};
        // Three bytes are compared in a 4-byte row, which leaves the padding byte out.
        EXPECT_EQ(std::memcmp(m.pixels.data(), top, 3), 0) << bits;
        EXPECT_EQ(std::memcmp(m.pixels.data() + m.rowBytes, bottom, 3), 0) << bits;
    }
}

TEST(BitmapResource, MalformedDataGives905)
{
    const std::vector<uint32_t> colours(16, 0);
    // The good file is 54 header bytes, 64 of colour table and 4 rows of 4 bytes, 134 in all. The
    // cuts at 50, 60 and 133 thus end in the header, the table and the last row.
    const std::vector<uint8_t> good = MakeBitmap(4, 4, 4, colours, std::vector<std::vector<int>>(4, {1, 2, 3, 4}));
    // The edits use fixed offsets: 14 is the header size, 18 the width, 22 the height and 46 the
    // colour count. Setting byte 21 to 0x40 makes the width 1073741828; times 4 bits that is 2^32
    // + 16, which wraps in 32 bits to the 16 of the real width, so the row size needs wider
    // arithmetic or an earlier limit.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"24 bits", MakeBitmap(2, 2, 24, {}, {{0, 0}, {0, 0}})},
        {"compressed", MakeBitmap(2, 2, 8, colours, {{0, 0}, {0, 0}}, 1)},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 50)},
        {"colour table past the end", std::vector<uint8_t>(good.begin(), good.begin() + 60)},
        {"rows past the end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"no signature", [&] { auto d = good; d[0] = 'X'; return d; }()},
        {"header size", [&] { auto d = good; d[14] = 12; return d; }()},
        {"negative height", [&] { auto d = good; d[22] = 0xFC; d[23] = d[24] = d[25] = 0xFF; return d; }()},
        {"huge width", [&] { auto d = good; d[21] = 0x40; return d; }()},
        {"too many colours", [&] { auto d = good; d[46] = 0; d[47] = 2; return d; }()},
    };
    for (const Case& c : cases) {
        MemoryBitmap m;
        EXPECT_EQ(ReadBitmapResource(c.data.data(), c.data.size(), m), kBadFormat) << c.what;
        // Refusal has to come before Allocate is called, so a target is not touched by bad data.
        EXPECT_TRUE(m.pixels.empty()) << c.what << ": nothing allocated";
    }
    // The unedited file is accepted, so the cuts and edits made to it are what caused the
    // refusals.
    MemoryBitmap m;
    EXPECT_EQ(ReadBitmapResource(good.data(), good.size(), m), 0);
}

TEST(SceneScript, ReadsEveryCommand)
{
    const std::string text =
        "box 10,20 110.5,220   # a comment\n"
        "handle 3 50,60; sphere -1,2 3,4\n"
        "handle 1 0,0\n\n"
        "orbit 120,-30;dolly 7;fov 40,35\r\n";
    std::vector<ScriptCommand> commands;
    std::string error;
    ASSERT_TRUE(ReadSceneScript(text.data(), text.size(), commands, error)) << error;
    // Semicolons and line ends both separate commands, while the comment, the blank line and the
    // carriage return add none.
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[0].kind, ScriptCommand::Box);
    EXPECT_DOUBLE_EQ(commands[0].values[2], 110.5);
    EXPECT_EQ(commands[1].kind, ScriptCommand::Handle);
    EXPECT_EQ(commands[1].index, 3);
    EXPECT_EQ(commands[2].kind, ScriptCommand::Sphere);
    EXPECT_DOUBLE_EQ(commands[2].values[0], -1);
    EXPECT_EQ(commands[4].kind, ScriptCommand::Orbit);
    EXPECT_DOUBLE_EQ(commands[4].values[1], -30);
    EXPECT_EQ(commands[5].kind, ScriptCommand::Dolly);
    EXPECT_EQ(commands[6].kind, ScriptCommand::Fov);
    EXPECT_DOUBLE_EQ(commands[6].values[1], 35);
}

TEST(SceneScript, RefusesWhatIsNotAScript)
{
    // Handles are checked against the object before them: a box accepts 3 but not 4, a sphere 1
    // but not 2, and without an object even 0 fails. The inf, nan and 0x10 entries are forms that
    // strtod would accept, so number parsing needs its own checks.
    const char* bad[] = {
        "cube 1,2 3,4", "box 1,2", "box 1,2 3,4 5", "box 1 2 3 4", "handle 0 1,2", "sphere 1,1 2,2; handle 2 1,1",
        "box 0,0 1,1; handle 4 1,1", "box 0,0 1,1; handle 1.5 1,1", "orbit 1e9,0", "dolly inf", "dolly nan",
        "dolly 0x10", "fov 40", "orbit 2000000,0", "dolly", "box ,1 2,3",
    };
    for (const char* text : bad) {
        std::vector<ScriptCommand> commands;
        std::string error;
        EXPECT_FALSE(ReadSceneScript(text, std::strlen(text), commands, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    std::string many;
    // Each line is valid alone, so the number of commands is what gets the script refused.
    for (int i = 0; i < 65; ++i)
        many += "box 0,0 1,1\n";
    std::vector<ScriptCommand> commands;
    std::string error;
    EXPECT_FALSE(ReadSceneScript(many.data(), many.size(), commands, error));
    // Blanks hold no command, so only the length can be the reason here.
    std::string big(kMaxSceneScriptBytes + 1, ' ');
    EXPECT_FALSE(ReadSceneScript(big.data(), big.size(), commands, error));
    EXPECT_TRUE(ReadSceneScript("", 0, commands, error)) << "an empty script builds nothing";
}

TEST(ProxyImage, FactorInFloatingPointAndAtLeastOne)
{
    // The factor is the square root of pixels over budget, rounded up and held to the smaller
    // side. 641 x 614 is 393574 pixels, a ratio just above 1, hence 2; integer division would lose
    // that. 1 x 30000 with budget 1 would give 174, but the side of 1 limits it.
    struct Case {
        int32 width, height, budget, factor;
    } cases[] = {
        {1000, 1000, 393216, 2}, {600, 600, 393216, 1}, {1, 1, 393216, 1}, {4096, 4096, 393216, 7},
        {100, 100, 0, 100}, {30000, 30000, 1, 30000}, {1, 30000, 1, 1}, {640, 614, 393216, 1},
        {641, 614, 393216, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyFactor(c.width, c.height, c.budget), c.factor) << c.width << "x" << c.height;
}

// The callback takes no arguments, so what it needs has to be static.
struct ProxyHost {
    static FilterRecord record;
    static std::vector<uint8> delivered;
    static int16 answer;
    static int16 PIAPI Advance()
    {
        // The same buffer is handed over whatever area the record asks for.
        record.InPixels = delivered.data();
        return answer;
    }
};
FilterRecord ProxyHost::record;
std::vector<uint8> ProxyHost::delivered;
int16 ProxyHost::answer = 0;

TEST(ProxyImage, GreyIndicesOverACheckerboard)
{
    FilterRecord& r = ProxyHost::record;
    r = FilterRecord{};
    r.TargetRect = Rect{0, 0, 40, 40};
    r.PlaneCount = 4;
    r.ImageMode = plugInModeRGBColor;
    r.DataCase = 5;
    r.AdvanceStateProc = &ProxyHost::Advance;
    r.InRowStride = 40 * 4;
    // Alpha is the fourth byte and stays 0 even where the next line makes the first pixel white,
    // so the backdrop alone should show.
    ProxyHost::delivered.assign(40 * 40 * 4, 0);   // fully transparent
    ProxyHost::delivered[0] = 255, ProxyHost::delivered[1] = 255, ProxyHost::delivered[2] = 255;
    MemoryBitmap m;
    int32 factor = 0;
    ASSERT_EQ(FetchProxyPixels(&r, 393216, m, factor), 0);
    EXPECT_EQ(factor, 1);
    // The rate is 16.16 fixed point, so 0x10000 is 1.0, matching the factor of 1.
    EXPECT_EQ(r.InSampleRate, 0x10000);
    EXPECT_EQ(m.pixels[0], 137) << "transparent over white";
    EXPECT_EQ(m.pixels[16], 117) << "transparent over the grey square";
    EXPECT_EQ(m.pixels[16 * m.rowBytes + 16], 137);

    ProxyHost::answer = -108;
    EXPECT_EQ(FetchProxyPixels(&r, 393216, m, factor), -108);
    // The answer is static and outlives the test, so it is put back to success.
    ProxyHost::answer = 0;
}

}  // namespace
