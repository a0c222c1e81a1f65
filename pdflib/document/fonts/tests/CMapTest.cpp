// CMap programs over both token readers, named CMaps through the caches
// (the client's resources and the resource file), usecmap, decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pdflib/document/fonts/tests/FontFixture.h"

namespace {

using fonttest::Decode;
using fonttest::FontTest;
using fonttest::ParseProgram;

std::string Program(const std::string& body)
{
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + body +
           "\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

TEST_F(FontTest, ProgramsParseAlikeOverBothReaders)
{
    struct Case {
        const char* body;
        const char* code;
        uint32_t kind, value, length;
    } cases[] = {
        {"1 begincidrange <8140> <817e> 633 endcidrange", "\x81\x41", kPDCodeKindCID, 634, 2},
        // Code space alone: every byte a one-byte notdef of value 0.
        {"1 begincodespacerange <00> <ff> endcodespacerange", "\x41", kPDCodeKindNotdef, 0, 1},
        {"1 begincodespacerange <00> <ff> endcodespacerange", "\xff", kPDCodeKindNotdef, 0, 1},
        {"2 beginbfchar <41> <0061> (B) (b) endbfchar", "B", kPDCodeKindCode, 'b', 1},
        {"1 beginbfrange <20> <7e> <3000> endbfrange", "\x22", kPDCodeKindCode, 0x3002, 1},
        {"1 beginnotdefrange <00> <1f> 7 endnotdefrange", "\x05", kPDCodeKindNotdef, 7, 1},
        {"1 begincidchar <0041> 99 endcidchar", "\x00\x41", kPDCodeKindCID, 99, 2},
        // usefont marks the ranges after it.
        {"3 usefont 1 begincidchar <30> 5 endcidchar", "0", kPDCodeKindCID, 5, 1},
    };
    for (bool charReader : {false, true}) {
        for (const Case& c : cases) {
            QSErrorCode error = 0;
            PDCMap* map = ParseProgram(Program(c.body), charReader, &error);
            ASSERT_EQ(error, 0u) << c.body;
            const PDCodeInfo info = Decode(map, std::string(c.code, c.length));
            EXPECT_EQ(info.kind, c.kind) << c.body;
            EXPECT_EQ(info.value, c.value) << c.body;
            EXPECT_EQ(info.codeLength, c.length) << c.body;
            PDCMapRelease(map);
        }
    }
    QSErrorCode error = 0;
    PDCMap* fonts = ParseProgram(Program("3 usefont 1 begincidchar <30> 5 endcidchar"), false, &error);
    EXPECT_EQ(Decode(fonts, "0").fontNumber, 3);
    PDCMapRelease(fonts);
}

TEST_F(FontTest, BadProgramsRaiseBadCMap)
{
    const char* bodies[] = {
        "1 begincidrange <20> <2020> 1 endcidrange",     // low and high of different lengths
        "endcidrange",                                   // an end keyword outside its block
        "1 begincidrange <20> <7e> 1 endcidchar",        // the wrong end keyword
        "1 begincidchar <20> 1 <21> 2 endcidchar",       // more entries than n
        "256 usefont",
        "-1 usefont",
        "1 begincidchar 32 1 endcidchar",                // a code that is no string
        "1 begincidchar <0102030405> 1 endcidchar",      // a code of five bytes
        "1 begincidchar <20> <21> endcidchar",           // a CID that is no integer
        "1 begincidrange <00000000> <ffffffff> 0 endcidrange",  // refused before it fills memory
        "/NoSuchCMap usecmap",
        "usecmap",                                       // no name before it
    };
    for (bool charReader : {false, true}) {
        for (const char* body : bodies) {
            QSErrorCode error = 0;
            PDCMap* map = ParseProgram(Program(body), charReader, &error);
            EXPECT_EQ(error, kPDErrBadCMap) << body;
            EXPECT_EQ(map, nullptr);
        }
    }
    // Without endcmap the end of the input ends the program.
    QSErrorCode error = 0;
    PDCMap* open = ParseProgram("1 begincidchar <41> 7 endcidchar", false, &error);
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(Decode(open, "A").value, 7u);
    PDCMapRelease(open);
}

TEST_F(FontTest, UsecmapTakesTheNamedRangesAndRefusesCycles)
{
    Serve(kPDResCMap, "Base", Program("1 begincodespacerange <00> <ff> endcodespacerange\n"
                                      "1 begincidrange <20> <7e> 1 endcidrange"));
    Serve(kPDResCMap, "Over", Program("/Base usecmap 1 begincidchar <41> 500 endcidchar"));
    Serve(kPDResCMap, "Self", Program("/Self usecmap"));
    Serve(kPDResCMap, "CycleA", Program("/CycleB usecmap"));
    Serve(kPDResCMap, "CycleB", Program("/CycleA usecmap"));
    // A chain: Chain0 uses Chain1 ... Chain9 uses Base.
    for (int i = 0; i < 10; ++i)
        Serve(kPDResCMap, "Chain" + std::to_string(i),
              Program("/" + (i == 9 ? std::string("Base") : "Chain" + std::to_string(i + 1)) + " usecmap"));

    PDCMap* over = PDCMapAcquire("Over");
    EXPECT_EQ(Decode(over, "A").value, 500u);  // its own range beats the used one
    EXPECT_EQ(Decode(over, "B").value, 35u);
    EXPECT_EQ(Decode(over, "\x80").kind, kPDCodeKindNotdef);
    PDCMapRelease(over);

    for (const char* name : {"Self", "CycleA", "Chain0"}) {
        PDCMap* map = nullptr;
        EXPECT_EQ(QSGuarded([&] { map = PDCMapAcquire(name); }), kPDErrBadCMap) << name;
        EXPECT_EQ(map, nullptr);
    }
    // Eight deep is allowed: Chain2 -> ... -> Chain9 -> Base.
    PDCMap* chain = nullptr;
    ASSERT_EQ(QSGuarded([&] { chain = PDCMapAcquire("Chain2"); }), 0u);
    EXPECT_EQ(Decode(chain, "B").value, 35u);
    PDCMapRelease(chain);
}

TEST_F(FontTest, NamedCMapsAreSharedUntilTheirLastRelease)
{
    for (auto acquire : {PDCMapAcquire, PDCMapAcquire2}) {
        PDCMap* first = acquire("90ms-RKSJ-V");
        PDCMap* second = acquire("90ms-RKSJ-V");
        EXPECT_EQ(first, second);
        EXPECT_EQ(first->useCount, 2);
        PDCMapRelease(second);
        EXPECT_EQ(first->useCount, 1);
        PDCMapRelease(first);
    }
    EXPECT_EQ(PDCMapCacheUseCount("90ms-RKSJ-V"), 0);
    // A named CMap that nothing serves.
    EXPECT_EQ(QSGuarded([] { PDCMapAcquire("No-Such-CMap"); }), kPDErrBadCMap);
}

TEST_F(FontTest, DecodingAStringReportsTheRoomItNeeds)
{
    QSErrorCode error = 0;
    PDCMap* map = ParseProgram(Program("1 begincodespacerange <0000> <ffff> endcodespacerange\n"
                                       "1 begincidrange <0000> <00ff> 256 endcidrange"),
                               false, &error);
    ASSERT_EQ(error, 0u);
    const uint8_t codes[] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
    uint8_t out[2] = {0xee, 0xee};
    EXPECT_EQ(PDCMapDecodeString(&map->map, codes, 6, out, 2), -6);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(PDCMapDecodeString(&map->map, codes, 6, nullptr, 0), 6);
    uint8_t all[6];
    EXPECT_EQ(PDCMapDecodeString(&map->map, codes, 6, all, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), 6), std::string("\x01\x01\x01\x02\x01\x03", 6));
    PDCMapRelease(map);
}

}  // namespace
