// The preview's fit limit and zoom steps, the tool under the pointer, the
// colour table's hit test, the checks of replayed values and the output
// names, against tables worked out by hand.

#include <gtest/gtest.h>

#include <string>

#include "exporters/indexedexport/DialogLogic.h"

using namespace indexedexport;

// Calls the dialogs' decision functions directly with plain values, so no window is opened and no
// file is touched. Inputs and expected results stand side by side in local tables, and the loops
// stream a row's inputs or its label into the failure message, which tells the failing row from
// its neighbours. The tests share no state and can run in any order; only the output-name checks
// reuse a buffer from one call to the next.
TEST(PreviewFitLimit, RoundsEachSideUpAndStopsAtSixteen)
{
    struct Case { int32_t width, height, previewWidth, previewHeight, expected; };
    const Case cases[] = {
        {100, 100, 200, 200, 1},     // fits at once
        {200, 200, 200, 200, 1},
        {201, 10, 200, 200, 2},      // one column over
        {10, 401, 200, 200, 3},      // height decides
        {4096, 4096, 200, 150, 16},  // 28 clipped to 16
        {3200, 100, 200, 150, 16},
        {3201, 100, 200, 150, 16},
        {1, 1, 200, 150, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewFitLimit(c.width, c.height, c.previewWidth, c.previewHeight), c.expected)
            << c.width << "x" << c.height << " in " << c.previewWidth << "x" << c.previewHeight;
}

TEST(ZoomSteps, InShrinksTheDenominatorFirstOutTheNumerator)
{
    // The fit value matters only to rows that zoom out.
    struct Case { ZoomRatio from; bool in; int32_t fit; ZoomRatio expected; };
    // The steps turn at 1:1. Zooming in takes 1:4 to 1:3 and 1:1 to 2:1; zooming out takes 3:1 to
    // 2:1 and 1:1 to 1:2.
    const Case cases[] = {
        {{1, 4}, true, 4, {1, 3}},
        {{1, 1}, true, 4, {2, 1}},
        {{16, 1}, true, 4, {16, 1}},   // the top
        {{3, 1}, false, 4, {2, 1}},
        {{1, 1}, false, 4, {1, 2}},
        {{1, 4}, false, 4, {1, 4}},    // the fit limit is the bottom
        {{1, 1}, false, 1, {1, 1}},
    };
    for (const Case& c : cases) {
        // Zooming in stops at a fixed 16:1, but the lower end depends on the image, so only the
        // outward step is given a fit limit.
        const ZoomRatio got = c.in ? ZoomInStep(c.from) : ZoomOutStep(c.from, c.fit);
        EXPECT_EQ(got.numerator, c.expected.numerator) << c.from.numerator << ":" << c.from.denominator;
        EXPECT_EQ(got.denominator, c.expected.denominator) << c.from.numerator << ":" << c.from.denominator;
    }
    // Sixteen steps in from the fit limit reach 16:1 and pass through 1:1.
    ZoomRatio zoom{1, 16};
    int32_t steps = 0;
    // The denominator falls by one per step, from 16 to 1, which makes the 15 steps; the loop ends
    // at 1:1.
    while (zoom.denominator > 1)
        zoom = ZoomInStep(zoom), ++steps;
    EXPECT_EQ(steps, 15);
    EXPECT_EQ(zoom.numerator, 1);
}

// Fixes which modifier wins over the chosen tool, and that the place under the pointer can rule a
// tool out altogether.
TEST(ToolUnderPointer, FollowsTheCurrentToolAndTheModifiers)
{
    const ModifierKeys none{}, space{true, false, false, false}, shift{false, true, false, false},
        control{false, false, true, false}, alt{false, false, false, true};
    // The second member turns the zoom tool to zooming out, the third turns the eyedropper to
    // removing colours.
    const ToolChoice hand{kKindHand, false, false}, zoomIn{kKindZoom, false, false}, zoomOut{kKindZoom, true, false},
        add{kKindEyedropper, false, false}, remove{kKindEyedropper, false, true};
    struct Case { ToolChoice choice; PointerPlace place; ModifierKeys keys; Tool expected; const char* what; };
    // Space gives the hand from either other tool. Alt zooms out and Ctrl zooms in, from the hand
    // as well as the zoom tool. With the eyedropper, Shift adds and Ctrl removes. Over the colour
    // table only the eyedropper acts, and elsewhere there is no tool.
    const Case cases[] = {
        {hand, kOverPreview, none, kToolHand, "hand"},
        {hand, kOverPreview, alt, kToolZoomOut, "hand + Alt"},
        {hand, kOverPreview, control, kToolZoomIn, "hand + Ctrl"},
        {zoomIn, kOverPreview, none, kToolZoomIn, "zoom in"},
        {zoomOut, kOverPreview, none, kToolZoomOut, "zoom out"},
        {zoomIn, kOverPreview, alt, kToolZoomOut, "zoom + Alt"},
        {zoomOut, kOverPreview, control, kToolZoomIn, "zoom out + Ctrl"},
        {zoomIn, kOverPreview, space, kToolHand, "zoom + Space"},
        {add, kOverPreview, none, kToolAddColour, "add"},
        {remove, kOverPreview, none, kToolRemoveColour, "remove"},
        {remove, kOverPreview, shift, kToolAddColour, "remove + Shift"},
        {add, kOverPreview, control, kToolRemoveColour, "add + Ctrl"},
        {add, kOverPreview, space, kToolHand, "add + Space"},
        {hand, kOverColourTable, none, kToolNone, "table, hand"},
        {zoomIn, kOverColourTable, shift, kToolNone, "table, zoom"},
        {add, kOverColourTable, none, kToolAddColour, "table, add"},
        {remove, kOverColourTable, none, kToolRemoveColour, "table, remove"},
        {remove, kOverColourTable, shift, kToolAddColour, "table, remove + Shift"},
        {add, kOverColourTable, control, kToolRemoveColour, "table, add + Ctrl"},
        {add, kOverOther, none, kToolNone, "elsewhere"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolUnderPointer(c.choice, c.place, c.keys), c.expected) << c.what;
}

// The table is 32 columns by 8 rows, and the index is row x 32 + column.
TEST(ClutCellAt, ThirtyTwoColumnsElevenPixelsApart)
{
    struct Case { int32_t x, y, expected; };
    // Pixel 10 still belongs to cell 0 and pixel 11 starts cell 1. The point 56, 78 is column 5,
    // row 7, so 229. Beyond 351 across or 87 down the result is -1. The rows with -1 as a
    // coordinate matter because -1 / 11 truncates to 0 and would otherwise hit the first cell.
    const Case cases[] = {
        {0, 0, 0}, {9, 8, 0}, {10, 10, 0}, {11, 0, 1}, {31 * 11 + 5, 0, 31}, {0, 11, 32},
        {5 * 11 + 1, 7 * 11 + 1, 7 * 32 + 5}, {31 * 11 + 10, 7 * 11 + 10, 255},
        {32 * 11, 0, -1}, {0, 8 * 11, -1}, {-1, 0, -1}, {0, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClutCellAt(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(ReplayedValues, RangesOfTheDialog)
{
    // 'GFMI' names an alpha channel: 1 to PlaneCount - 1.
    EXPECT_FALSE(ValidMaskChannel(0, 3));
    EXPECT_TRUE(ValidMaskChannel(1, 3));
    EXPECT_TRUE(ValidMaskChannel(2, 3));
    EXPECT_FALSE(ValidMaskChannel(3, 3));
    // An image with a single plane has no alpha channel to name, so even 1 is refused.
    EXPECT_FALSE(ValidMaskChannel(1, 1));
    EXPECT_FALSE(ValidMaskChannel(-1, 3));
    // 'GFCL'
    struct Count { int32_t count; bool transparency, valid; };
    // The range is 2 to 256, and transparency lowers the upper end to 255. So 256 appears twice,
    // valid without transparency and refused with it.
    const Count counts[] = {{1, false, false}, {2, false, true}, {256, false, true}, {257, false, false},
                            {1000, false, false}, {255, true, true}, {256, true, false}, {2, true, true},
                            {0, true, false}, {-5, false, false}};
    for (const Count& c : counts)
        EXPECT_EQ(ValidColourCount(c.count, c.transparency), c.valid) << c.count << " " << c.transparency;
    // 'GFTC'
    struct Channel { double value; int expected; };
    // Fractions are cut off, not rounded: 127.9 gives 127. Values outside 0..255 are clamped and
    // not-a-number gives 0. Converting 1e9 x 10 or a NaN straight to int would be undefined, so
    // the range has to be settled on the double first.
    const Channel channels[] = {{127.9, 127}, {0.0, 0}, {-3.5, 0}, {255.0, 255}, {255.9, 255},
                                {1e9, 255}, {-1e9, 0}, {0.0 / 0.0, 0}, {64.2, 64}};
    for (const Channel& c : channels)
        EXPECT_EQ(ScriptedChannel(c.value), c.expected) << c.value;
}

TEST(OutputNames, DefaultNameScriptedFolderAndTheDefaultNamedTest)
{
    char name[256];
    ASSERT_TRUE(DefaultOutputName("Untitled.psd", ".GIF", name, sizeof name));
    EXPECT_STREQ(name, "Untitled.GIF");
    // The folder goes and only the last extension is replaced, so the earlier dot in a.b.c
    // survives.
    ASSERT_TRUE(DefaultOutputName("C:\\work\\a.b.c", ".GIF", name, sizeof name));
    EXPECT_STREQ(name, "a.b.GIF");
    ASSERT_TRUE(DefaultOutputName("noext", ".GIF", name, sizeof name));
    EXPECT_STREQ(name, "noext.GIF");
    EXPECT_FALSE(DefaultOutputName("abcdef.psd", ".GIF", name, 10));   // needs 11

    // One byte more than the longest path, for the terminating zero.
    char path[kMaxPathBytes + 1];
    // A path ending in a backslash or a slash is a folder and gets the default name appended. Any
    // other path is taken as it stands, and an empty one is refused.
    ASSERT_TRUE(ScriptedOutputPath("C:\\out\\", "Doc.GIF", path));
    EXPECT_STREQ(path, "C:\\out\\Doc.GIF");
    ASSERT_TRUE(ScriptedOutputPath("C:/out/", "Doc.GIF", path));
    EXPECT_STREQ(path, "C:/out/Doc.GIF");
    ASSERT_TRUE(ScriptedOutputPath("C:\\out\\given.gif", "Doc.GIF", path));
    EXPECT_STREQ(path, "C:\\out\\given.gif");
    EXPECT_FALSE(ScriptedOutputPath("", "Doc.GIF", path));
    // A folder of 250 characters plus an 8-character name is past 255: refused.
    const std::string folder = std::string(249, 'f') + "\\";
    EXPECT_FALSE(ScriptedOutputPath(folder.c_str(), "Doc1.GIF", path));
    EXPECT_TRUE(ScriptedOutputPath(folder.c_str(), "D.GIF", path));   // 255 exactly
    EXPECT_EQ(std::string(path).size(), 255u);

    // Whole base names: a longer or shorter name that shares a prefix is not the default.
    struct Named { const char* path; bool expected; };
    // Only the part after the last separator is compared, so a folder called Doc.GIF with a file x
    // in it does not count.
    const Named named[] = {{"C:\\out\\Doc.GIF", true}, {"Doc.GIF", true}, {"C:\\out\\Doc.GIF2", false},
                           {"C:\\out\\Do.GIF", false}, {"C:\\out\\Doc.GIFx", false}, {"C:\\Doc.GIF\\x", false},
                           {"C:/out/Doc.GIF", true}};
    for (const Named& n : named)
        EXPECT_EQ(IsDefaultNamed(n.path, "Doc.GIF"), n.expected) << n.path;
}
