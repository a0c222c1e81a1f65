// Matrices and the display records' presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pagereader/vrs/VRSRecords.h"

namespace {

// Values close to a whole number must reach it exactly, which rounding to 16.16 alone would not
// do: 1.00001 x 65536 is about 65536.66 and would round to 65537, not 65536.
TEST(Matrix, Snap)
{
    struct Case {
        float value, snapped;
    } cases[] = {
        {1.00001f, 1.0f}, {299.9999f, 300.0f}, {0.5f, 0.5f}, {-2.99999f, -3.0f}, {2.0f, 2.0f},
        // (-0.5 x 65536 + 0.5) truncates to -32767.
        {-0.5f, static_cast<float>(-32767 / 65536.0)},
        // 16.16 cannot hold these: they stay as they are.
        {32768.25f, 32768.25f}, {-40000.5f, -40000.5f}, {1e30f, 1e30f},
    };
    for (const Case& c : cases) EXPECT_EQ(VRSSnapValue(c.value), c.snapped) << c.value;
    // NaN is unequal to itself, so it cannot go through the EXPECT_EQ of the table.
    EXPECT_TRUE(std::isnan(VRSSnapValue(NAN)));
    VRSMatrix m{1.00001f, 0, 0, 299.9999f, 0.5f, 32768.25f};
    VRSMatrixSnap(&m);
    EXPECT_EQ(m.a, 1.0f);
    EXPECT_EQ(m.d, 300.0f);
    EXPECT_EQ(m.h, 0.5f);
    EXPECT_EQ(m.v, 32768.25f);
}

TEST(Matrix, ProductsAndOwnSpaceSteps)
{
    VRSMatrix p, q, r;
    VRSMatrixIdentity(&p);
    VRSMatrixTranslate(&p, 10, 0);
    VRSMatrixIdentity(&q);
    VRSMatrixScale(&q, 2, 2);
    // The product applies p first and then q: (1, 1) moves to (11, 1) and scales to (22, 2). The
    // other order would give x = 12.
    VRSMatrixConcat(&r, &p, &q);
    float x, y;
    VRSMatrixTransform(&r, 1, 1, &x, &y);
    EXPECT_EQ(x, 22.0f);
    EXPECT_EQ(y, 2.0f);
    // Own space: scale then translate moves by the scaled step.
    VRSMatrixTranslate(&q, 10, 0);
    VRSMatrixTransform(&q, 1, 1, &x, &y);
    EXPECT_EQ(x, 22.0f);
    // Rotating by 90 degrees maps (1, 0) to (0, 1).
    VRSMatrix rotation;
    VRSMatrixIdentity(&rotation);
    VRSMatrixRotate(&rotation, 90);
    VRSMatrixTransform(&rotation, 1, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);
    // 16.16 values divide by 65536: -131072 gives -2, 32768 gives 0.5 and 10 << 16 gives 10.
    const Fixed fixed[6] = {65536, 0, 0, -131072, 32768, 10 << 16};
    VRSMatrixFromFixed(&r, fixed);
    EXPECT_EQ(r.d, -2.0f);
    EXPECT_EQ(r.h, 0.5f);
    EXPECT_EQ(r.v, 10.0f);
}

TEST(Matrix, Invert)
{
    // Forward, this matrix takes (1, 1) to (2 + 10, 4 + 20) = (12, 24), so the inverse must bring
    // that point back.
    VRSMatrix m{2, 0, 0, 4, 10, 20};
    ASSERT_EQ(VRSMatrixInvert(&m), vrsOK);
    float x, y;
    VRSMatrixTransform(&m, 12, 24, &x, &y);
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FLOAT_EQ(y, 1);
    // The determinant is 1 x 4 - 2 x 2 = 0. A failed inversion must leave the caller's matrix
    // unchanged to the byte.
    VRSMatrix singular{1, 2, 2, 4, 5, 6};
    const VRSMatrix before = singular;
    EXPECT_EQ(VRSMatrixInvert(&singular), vrsNotInvertible);
    EXPECT_EQ(memcmp(&singular, &before, sizeof before), 0);
}

TEST(Records, Presets)
{
    VRSObjectRecord record;
    // The filler makes a field that the preset forgets show up as garbage, so the zeros checked
    // below must really have been written.
    memset(&record, 0xEE, sizeof record);
    VRSObjectRecordPreset(&record, vrsObjectPath);
    EXPECT_EQ(record.flags, vrsObjectPath);
    for (auto& box : record.boxes) {
        EXPECT_EQ(box[1], 792.0f);
        EXPECT_EQ(box[2], 612.0f);
    }
    EXPECT_EQ(record.matrix.a, 1.0f);
    // The colours point into the record itself. A bytewise copy would therefore still refer to the
    // spaces of the record it came from.
    EXPECT_EQ(record.colours.fill.space, &record.fillSpace);
    EXPECT_EQ(record.colours.stroke.space, &record.strokeSpace);
    // Pins the byte offset of fillSpace; a field added or resized ahead of it fails here.
    EXPECT_EQ(reinterpret_cast<uint8*>(&record.fillSpace) - reinterpret_cast<uint8*>(&record), 484);
    EXPECT_EQ(record.fillSpace.identifier, 0);
    EXPECT_EQ(record.dashCount, 0);

    VRSColorSpaceRecord space;
    VRSColorSpacePreset(&space, vrsSpaceLab);
    EXPECT_EQ(space.lab.whitePoint[0], 0.9505f);
    EXPECT_EQ(space.lab.whitePoint[2], 1.089f);
    EXPECT_EQ(space.lab.range[0], -100.0f);
    EXPECT_EQ(space.lab.range[3], 100.0f);
    // The same record is preset again without clearing, so each preset has to write its own
    // defaults over the previous ones.
    VRSColorSpacePreset(&space, vrsSpaceCalRGB);
    EXPECT_EQ(space.cal.whitePoint[1], 1.0f);
    EXPECT_EQ(space.cal.gamma[2], 1.0f);
    EXPECT_EQ(space.cal.matrix[4], 1.0f);
    EXPECT_EQ(space.cal.matrix[1], 0.0f);
    VRSColorSpacePreset(&space, vrsSpaceCalGray);
    EXPECT_EQ(space.cal.gamma[0], 1.0f);
    EXPECT_EQ(space.cal.blackPoint[0], 0.0f);

    VRSColorRecord colour;
    VRSColorPatternPreset(&colour);
    EXPECT_EQ(colour.pattern.box[2], 100.0f);
    EXPECT_EQ(colour.pattern.xStep, 100.0f);
    EXPECT_EQ(colour.pattern.matrix.d, 1.0f);
    EXPECT_EQ(colour.pattern.coloured, 1);
}

}  // namespace
