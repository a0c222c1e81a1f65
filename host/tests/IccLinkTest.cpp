// The profile table reader over profiles made here: what it takes from a
// good one, and the message of each refusal (never a read past the bytes).

#include <gtest/gtest.h>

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

}  // namespace
