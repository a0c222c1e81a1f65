// The proof sheet's grid, unit changes, thumbnail fitting and folder text.
#include <gtest/gtest.h>

#include "automation/proofsheet/ProofsheetLayout.h"

namespace {

TEST(ProofsheetLayout, DefaultsGiveTheCellsGapAndThumbnailOfTheirPage)
{
    ProofsheetParams p;
    // The derived fields start at zero, and this call fills them too, since it ends in
    // UpdateLayout.
    ChangeWidthUnit(p, widthPixels);   // 8 x 10 inches at 72 per inch
    EXPECT_DOUBLE_EQ(p.pageWidth, 576);
    EXPECT_DOUBLE_EQ(p.pageHeight, 720);
    EXPECT_TRUE(p.valid);
    EXPECT_DOUBLE_EQ(p.horizontalGap, 15);
    EXPECT_DOUBLE_EQ(p.verticalGap, 15);
    // Cells are 576 / 5 = 115.2 wide and 720 / 6 = 120 high; an eighth of the larger is 15,
    // leaving 100.2 and 105.
    EXPECT_NEAR(p.thumbnailWidth, 100.2, 1e-9);
    EXPECT_DOUBLE_EQ(p.thumbnailHeight, 105);
    // Zero, one past kMostCells and a negative count must each clear the sizes left by the valid
    // layout above.
    for (int32_t columns : {0, 101, -3}) {
        p.columns = columns;
        UpdateLayout(p);
        EXPECT_FALSE(p.valid) << columns;
        EXPECT_EQ(p.thumbnailWidth, 0) << columns;
    }
}

TEST(ProofsheetLayout, UnitChangesConvertEveryLengthAndComeBack)
{
    ProofsheetParams p;
    UpdateLayout(p);
    ChangeWidthUnit(p, widthCentimetres);
    EXPECT_DOUBLE_EQ(p.pageWidth, 8 * 2.54);
    // Changing the resolution unit between the two width changes makes the next step convert
    // centimetres with a resolution already per centimetre.
    ChangeResolutionUnit(p, perCentimetre);
    EXPECT_DOUBLE_EQ(p.resolution, 72 / 2.54);
    ChangeWidthUnit(p, widthPixels);
    EXPECT_NEAR(p.pageWidth, 576, 1e-9);
    EXPECT_NEAR(p.thumbnailHeight, 105, 1e-9);
    // Resolution is still per centimetre here, so leaving pixels for inches also exercises the
    // conversion inside ResolutionPerInch.
    ChangeWidthUnit(p, widthInches);
    EXPECT_NEAR(p.pageHeight, 10, 1e-12);
    ChangeResolutionUnit(p, perInch);
    EXPECT_NEAR(p.resolution, 72, 1e-12);
    // After the round trip, 8 inches at 72 per inch must still give 576 pixels.
    EXPECT_NEAR(LengthInPixels(p, p.pageWidth), 576, 1e-9);
}

TEST(ProofsheetLayout, ThumbnailsFitTheirBoxAndCentre)
{
    const struct {
        int32_t width, height;
        int32_t tw, th, ox, oy;
    } cases[] = {
        {200, 100, 100, 50, 0, 27},     // wide: the box's width
        {100, 200, 52, 105, 24, 0},     // tall: the box's height
        {100, 100, 100, 100, 0, 2},
    };
    for (const auto& c : cases) {
        // The box is the one from the default page. For 200 x 100 the height 50.1 is cut to 50,
        // and the offset (105 - 50) / 2 = 27.5 to 27.
        const ThumbnailPlace t = FitThumbnail(c.width, c.height, 100.2, 105);
        EXPECT_EQ(t.width, c.tw) << c.width << "x" << c.height;
        EXPECT_EQ(t.height, c.th);
        EXPECT_EQ(t.offsetX, c.ox);
        EXPECT_EQ(t.offsetY, c.oy);
    }
}

TEST(ProofsheetLayout, FolderTextsKeepTheDriveAndTheLastFolder)
{
    // The cases cover both sides of the one-level limit, a root with and without its backslash,
    // and empty text.
    const struct {
        const char *folder, *shown;
    } cases[] = {
        {"C:\\a\\b\\c\\", "C:\\...\\c\\"}, {"C:\\a\\", "C:\\a\\"}, {"C:\\", "C:\\"}, {"D:", "D:\\"},
        {"C:\\photos\\2024\\", "C:\\...\\2024\\"}, {"", ""},
    };
    for (const auto& c : cases) {
        char shown[64];
        AbbreviateFolderPath(c.folder, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown) << c.folder;
    }
}

}  // namespace
