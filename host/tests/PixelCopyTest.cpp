// Whole-pixel gathers against the plain definition: every width around the
// sixteen-byte steps, every pixel size the host exchanges, picks in order,
// reversed, rotated and repeated; nothing written past the row, nothing
// read past it (the rows are allocated to their exact size).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/PixelCopy.h"

namespace {

// Checks GatherPixels and InversePick over one shared set of picks, for one to six planes. A pick
// lists, for each destination plane, the source plane it is taken from. Gathers are compared byte
// by byte with that definition, and inverses by following each pick back to its plane.
struct PickCase {
    const char* name;
    std::vector<int32_t> pick;
};

// For 4 planes the picks are 0 1 2 3, then 3 2 1 0, 1 2 3 0 and 0 0 0 0; for one plane all four
// are just 0.
std::vector<PickCase> PicksFor(int32_t planes)
{
    std::vector<PickCase> cases;
    PickCase identity{"in order", {}}, reversed{"reversed", {}}, rotated{"rotated", {}}, repeated{"repeated", {}};
    for (int32_t p = 0; p < planes; ++p) {
        identity.pick.push_back(p);
        reversed.pick.push_back(planes - 1 - p);
        rotated.pick.push_back((p + 1) % planes);
        repeated.pick.push_back(0);
    }
    cases.push_back(identity);
    cases.push_back(reversed);
    cases.push_back(rotated);
    cases.push_back(repeated);
    return cases;
}

TEST(PixelCopy, GathersMatchThePlainDefinitionAndStayInTheirRows)
{
    const int32_t widths[] = {0, 1, 2, 4, 5, 6, 7, 11, 16, 17, 33, 1000};
    constexpr int32_t kGuard = 32;
    for (int32_t planes = 1; planes <= 6; ++planes)
        for (const PickCase& c : PicksFor(planes))
            for (int32_t width : widths) {
                SCOPED_TRACE(testing::Message() << planes << " planes, " << c.name << ", width " << width);
                const size_t bytes = (size_t)width * planes;
                std::unique_ptr<uint8_t[]> source(new uint8_t[bytes]);
                // 131 is odd, so any 256 bytes in a row all differ and a byte taken from a
                // neighbouring plane or pixel shows.
                for (size_t i = 0; i < bytes; ++i)
                    source[i] = (uint8_t)(i * 131 + 7);
                // At width 0 the row is empty and only the guard bytes are left to check.
                std::vector<uint8_t> destination(bytes + kGuard, 0xEE);
                GatherPixels(source.get(), destination.data(), width, planes, c.pick.data());
                for (int32_t x = 0; x < width; ++x)
                    for (int32_t p = 0; p < planes; ++p)
                        ASSERT_EQ(destination[(size_t)x * planes + p], source[(size_t)x * planes + c.pick[p]])
                            << "pixel " << x << " plane " << p;
                for (size_t i = bytes; i < destination.size(); ++i)
                    ASSERT_EQ(destination[i], 0xEE) << "written past the row at " << i - bytes;
            }
}

TEST(PixelCopy, InversePickUndoesPermutationsOnly)
{
    for (int32_t planes = 1; planes <= 6; ++planes)
        for (const PickCase& c : PicksFor(planes)) {
            int32_t inverse[6] = {-9, -9, -9, -9, -9, -9};
            // The name tells the repeated pick apart, so it must match the one in PicksFor. With
            // one plane, repeating plane 0 is still a permutation.
            const bool permutation = std::string(c.name) != "repeated" || planes == 1;
            ASSERT_EQ(InversePick(c.pick.data(), planes, inverse), permutation) << planes << " " << c.name;
            if (!permutation) {
                EXPECT_EQ(inverse[0], -9) << "a refused pick leaves the inverse alone";
                continue;
            }
            // Rotated over 3 planes, the pick 1 2 0 has the inverse 2 0 1.
            for (int32_t p = 0; p < planes; ++p)
                EXPECT_EQ(inverse[c.pick[p]], p) << planes << " " << c.name;
        }
    // With 3 planes the valid entries are 0 to 2, so 3 is refused, as is a plane count of 0 below.
    const int32_t outside[] = {0, 3, 1};
    int32_t inverse[3];
    EXPECT_FALSE(InversePick(outside, 3, inverse));
    EXPECT_FALSE(InversePick(outside, 0, inverse));
}

}  // namespace
