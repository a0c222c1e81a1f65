// The profile table reader over profiles made here: what it takes from a
// good one, and the message of each refusal (never a read past the bytes).

#include <gtest/gtest.h>

#include <algorithm>

#include "host/IccLink.h"
#include "host/tests/TableProfile.h"

namespace {

TEST(IccLink, AGoodTableIsReadWhole)
{
    const std::vector<uint8> bytes = TableProfile("RGB ", "Lab ", 3, 3, 16);
    IccLink link;
    std::string error;
    ASSERT_TRUE(ReadIccLink(bytes.data(), bytes.size(), link, error)) << error;
    EXPECT_EQ(link.input, kSpaceRGB);
    EXPECT_EQ(link.output, kSpaceLab);
    EXPECT_EQ(link.grid, 3);
    EXPECT_EQ(link.outputs, 3);
    EXPECT_EQ(link.matrix[0], 0x10000);
    EXPECT_EQ(link.matrix[1], 0);
    ASSERT_EQ(link.entries.size(), 81u);
    EXPECT_EQ(link.entries[5], 5 * 977);
    // Identity curves: exact at every value.
    for (uint32 v : {0u, 1u, 4369u, 30000u, 65534u, 65535u})
        EXPECT_EQ(IccCurve(link.inputCurves.data(), link.inputEntries, (uint16)v), v);
    const uint16 halfway[2] = {1000, 2000};
    EXPECT_EQ(IccCurve(halfway, 2, 32768), 1500);
    const uint16 down[2] = {2000, 1000};
    EXPECT_EQ(IccCurve(down, 2, 32768), 1500);
}

TEST(IccLink, DamagedProfilesAreRefusedByName)
{
    const std::vector<uint8> good = TableProfile("RGB ", "RGB ", 2, 3, 2);
    struct Case {
        const char* name;
        size_t at;       // byte changed (or the new length when cut)
        int value;       // -1: cut there
        const char* message;
    };
    const Case cases[] = {
        {"cut in the header", 100, -1, "shorter than"},
        {"no signature", 36, 'x', "'acsp'"},
        {"a tag count past the file", 131, 200, "more tags"},
        {"the tag's offset past the file", 136, 0xFF, "outside the file"},
        {"another table type", 144 + 3, '1', "'mft2'"},
        {"four inputs", 144 + 8, 4, "4 inputs"},
        {"no output", 144 + 9, 0, "0 outputs"},
        {"one grid point", 144 + 10, 1, "a grid of 1"},
        {"a grid past the tag", 144 + 10, 200, "run past its tag"},
        {"curves of one entry", 144 + 49, 1, "curves of 1"},
        {"cut in the grid", good.size() - 20, -1, "outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8> bytes = good;
        if (c.value < 0)
            bytes.resize(c.at);
        else
            bytes[c.at] = (uint8)c.value;
        // Exactly the bytes: a read past them is the sanitizer's to see.
        std::vector<uint8> exact(bytes.begin(), bytes.end());
        IccLink link;
        std::string error;
        EXPECT_FALSE(ReadIccLink(exact.data(), exact.size(), link, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Both sides of a conversion, curves as lookups and identity curves skipped,
// against the curves evaluated value by value.
TEST(IccLink, CurvesOnBothSidesOfTheGrid)
{
    IccLink bent;
    bent.input = kSpaceRGB;
    bent.output = kSpaceLab;
    bent.outputs = 3;
    bent.inputEntries = 3;
    bent.outputEntries = 3;
    bent.inputCurves = {0, 50000, 65535, 65535, 20000, 0, 100, 200, 300};
    bent.outputCurves = {0, 1000, 65535, 65535, 32768, 0, 5, 60000, 65000};
    IccLink straight = bent;
    straight.inputCurves = {0, 65535, 0, 65535, 0, 65535};
    straight.outputCurves = straight.inputCurves;
    straight.inputEntries = straight.outputEntries = 2;
    const uint16 colours[][3] = {{0, 0, 0}, {65535, 65535, 65535}, {1, 32768, 65534}, {40000, 123, 9999}};
    const int32 step = 4;
    for (const IccLink* link : {&bent, &straight}) {
        const IccLinkLookups lookups(*link);
        EXPECT_EQ(lookups.inputs.empty(), link == &straight);
        EXPECT_EQ(lookups.outputs.empty(), link == &straight);
        std::vector<int32> words(4 * step, -1);
        IccLinkInputs(*link, lookups, &colours[0][0], 4, words.data(), step);
        std::vector<uint16> out(12);
        IccLinkOutputs(*link, lookups, words.data(), step, 4, out.data());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(words[i * step + 3], -1);   // past the three inputs: untouched
            for (int c = 0; c < 3; ++c) {
                const uint16 in = IccCurve(link->inputCurves.data() + c * link->inputEntries, link->inputEntries,
                                           colours[i][c]);
                ASSERT_EQ(words[i * step + c], (int32)IccWordTo20(in)) << i << " " << c;
                // Words back to 16 bits (a and b of Lab as 16 x the value), then the output curve.
                const uint16 back = c == 0 ? IccWordTo16(words[i * step])
                                           : (uint16)std::min((words[i * step + c] + 8) >> 4, 65535);
                EXPECT_EQ(out[i * 3 + c],
                          IccCurve(link->outputCurves.data() + c * link->outputEntries, link->outputEntries, back));
            }
        }
    }
}

}  // namespace
