// The editor's pure pieces: palette layout and hit test, the tooltip's
// timing, the slider's arithmetic and a view's coordinate mapping.
#include <gtest/gtest.h>
#include <math.h>

#include "shapewrap/editor/PaletteLayout.h"
#include "shapewrap/editor/SliderTrack.h"
#include "shapewrap/editor/TooltipMachine.h"
#include "shapewrap/editor/ViewMapping.h"

namespace {

// Checks, without opening a window, the arithmetic that places palette buttons, times tips, moves
// slider thumbs and maps view pixels to the picture. Tables pair inputs with expected results, and
// a failing check prints the input it was given. The tooltip, slider and scrolling tests keep one
// object through several calls, so each result there depends on the calls before it and the order
// must stay.
bool SameRect(const IntRect& a, const IntRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(PaletteLayoutTest, TwoColumnsInFourGroups) {
    PaletteLayout layout;
    LayOutPalette(kPaletteTable, kPaletteEntries, layout);
    EXPECT_EQ(layout.height, 148);
    ASSERT_EQ(layout.groupCount, 4);
    // A group is 53 wide: a margin of 2, a 24-pixel button, a gap of 1, another button and a
    // margin of 2. The second group has three rows, 2 + 20 + 1 + 20 + 1 + 20 + 2 = 66, and groups
    // lie 2 apart.
    const IntRect groups[] = {{0, 0, 53, 24}, {0, 26, 53, 66}, {0, 94, 53, 24}, {0, 120, 53, 24}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameRect(layout.groups[i], groups[i])) << i;
    // Entry 1 ends the first group and entry 3 opens the second, so entry 2 takes no button place,
    // though it still uses up an index.
    struct Case { int entry; IntRect rect; } cases[] = {
        {0, {2, 2, 24, 20}},   {1, {27, 2, 24, 20}},  {3, {2, 28, 24, 20}},   {4, {27, 28, 24, 20}},
        {8, {27, 70, 24, 20}}, {10, {2, 96, 24, 20}}, {11, {27, 96, 24, 20}}, {14, {27, 122, 24, 20}},
    };
    for (const Case& c : cases) EXPECT_TRUE(SameRect(layout.buttons[c.entry], c.rect)) << c.entry;
}

TEST(PaletteLayoutTest, HitTestFindsButtonsNotGapsOrGroupEnds) {
    PaletteLayout layout;
    LayOutPalette(kPaletteTable, kPaletteEntries, layout);
    // A button holds its left and top edge but not its right and bottom one: the first spans x 2
    // to 25, so 26 is the gap and 27 the second button. Margins, the space between groups and
    // points outside the palette give -1.
    struct Case { int x, y, entry; } cases[] = {
        {2, 2, 0}, {25, 21, 0}, {26, 10, -1}, {27, 2, 1}, {50, 21, 1}, {51, 10, -1}, {10, 23, -1},
        {10, 27, -1}, {10, 28, 3}, {30, 140, 14}, {10, 147, -1}, {-1, 5, -1}, {10, 200, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(HitTestPalette(kPaletteTable, kPaletteEntries, layout, c.x, c.y), c.entry)
        << c.x << "," << c.y;
}

TEST(PaletteLayoutTest, ImageColumnByStateRowByImageRow) {
    // A copy, so that changing its state leaves the shared table as it was.
    PaletteEntry entry = kPaletteTable[4];
    // The columns are 24 wide: enabled at 0, enabled and pressed at 24, disabled at 48. Pressed
    // without enabled still shows the disabled picture. The y of 80 is four rows of 20.
    struct Case { uint32_t state; int x; } cases[] = {
        {0, 48}, {kToolPressed, 48}, {kToolEnabled, 0}, {kToolEnabled | kToolPressed, 24}};
    for (const Case& c : cases) {
        entry.state = c.state;
        EXPECT_TRUE(SameRect(ButtonImageRect(entry), {c.x, 80, 24, 20})) << c.state;
    }
}

// Each row: an event at a time over a button (or -1); then the state, the
// index and what the window must do.
struct TipStep {
    TooltipEvent event;
    // In ticks of 60 to the second, as TooltipClock gives them, not milliseconds.
    int64_t now;
    int32_t button;
    int32_t state, index;
    bool hide;
    // The button whose tip must appear in this step, or -1 for none; it can be set together with
    // hide when one tip replaces another.
    int32_t show;
};

TEST(TooltipMachineTest, TimingTable) {
    // Each limit must be passed, not just reached. The tip shown at 71 stays at 311, after 240
    // ticks, and goes at 312; the grace begun at 570 is over at 631, after 61. After a timeout the
    // index stays 3, which is how the machine knows not to start waiting again on that button.
    const TipStep steps[] = {
        {kTipMove, 0, -1, kTipIdle, -1, false, -1},
        {kTipMove, 10, 3, kTipWaiting, 3, false, -1},
        {kTipMove, 70, 3, kTipWaiting, 3, false, -1},   // 60 ticks are not yet more than 60
        {kTipMove, 71, 3, kTipShown, 3, false, 3},      // one second of rest
        {kTipMove, 200, 3, kTipShown, 3, false, -1},
        {kTipMove, 311, 3, kTipShown, 3, false, -1},
        {kTipMove, 312, 3, kTipIdle, 3, true, -1},      // four seconds shown
        {kTipMove, 400, 3, kTipIdle, 3, false, -1},     // the same button does not wait again
        {kTipMove, 401, 4, kTipWaiting, 4, false, -1},
        {kTipMove, 430, 1, kTipWaiting, 1, false, -1},  // another button restarts the wait
        {kTipMove, 491, 1, kTipShown, 1, false, 1},
        {kTipMove, 500, 4, kTipShown, 4, true, 4},      // a neighbour while shown: at once
        {kTipMove, 510, -1, kTipGrace, -1, true, -1},
        {kTipMove, 560, 3, kTipShown, 3, false, 3},     // back within the grace: at once
        {kTipMove, 570, -1, kTipGrace, -1, true, -1},
        {kTipMove, 631, -1, kTipIdle, -1, false, -1},   // the grace ran out
        {kTipMove, 640, 3, kTipWaiting, 3, false, -1},
        {kTipMove, 645, -1, kTipIdle, -1, false, -1},   // left before it showed
    };
    TooltipMachine machine;
    for (const TipStep& s : steps) {
        TooltipAction action = machine.Step(s.event, s.now, s.button);
        EXPECT_EQ(machine.state, s.state) << s.now;
        EXPECT_EQ(machine.index, s.index) << s.now;
        EXPECT_EQ(action.hide, s.hide) << s.now;
        EXPECT_EQ(action.show, s.show) << s.now;
    }
}

TEST(TooltipMachineTest, APressHidesUntilRelease) {
    // While suppressed the index is -1 and moves are ignored, even onto another button. The
    // release at 401 is over button 5 but only returns to idle; the wait starts with the next
    // move.
    const TipStep steps[] = {
        {kTipMove, 0, 2, kTipWaiting, 2, false, -1},
        {kTipMove, 61, 2, kTipShown, 2, false, 2},
        {kTipButtonDown, 62, 2, kTipSuppressed, -1, true, -1},
        {kTipMove, 200, 2, kTipSuppressed, -1, false, -1},
        {kTipMove, 400, 5, kTipSuppressed, -1, false, -1},
        {kTipButtonUp, 401, 5, kTipIdle, -1, false, -1},
        {kTipMove, 402, 5, kTipWaiting, 5, false, -1},
    };
    TooltipMachine machine;
    for (const TipStep& s : steps) {
        TooltipAction action = machine.Step(s.event, s.now, s.button);
        EXPECT_EQ(machine.state, s.state) << s.now;
        EXPECT_EQ(machine.index, s.index) << s.now;
        EXPECT_EQ(action.hide, s.hide) << s.now;
        EXPECT_EQ(action.show, s.show) << s.now;
    }
    EXPECT_EQ(TooltipClock(1000), 60);
    // The largest 32-bit millisecond count: times 60 it no longer fits in 32 bits, so the
    // conversion has to multiply in 64.
    EXPECT_EQ(TooltipClock(4294967295u), int64_t(4294967295u) * 60 / 1000);
}

TEST(SliderTrackTest, ThumbAtTheEndsAndTheMiddle) {
    // Both ranges spread over 99 pixels, from 3 to 102. For the field of view 65.5 is halfway, 3 +
    // 49.5 = 52.5, cut to 52; a dolly unit is exactly one pixel.
    struct Case { int32_t field; double shown; int32_t x; } cases[] = {
        {kSliderFov, 1, 3}, {kSliderFov, 130, 102}, {kSliderFov, 65.5, 52},
        {kSliderDolly, 0, 3}, {kSliderDolly, 99, 102}, {kSliderDolly, 50, 53},
    };
    for (const auto& c : cases) EXPECT_EQ(SliderThumbX(c.field, c.shown), c.x) << c.field << " " << c.shown;
}

TEST(SliderTrackTest, OnePixelOneUnitJumpsProportional) {
    SliderTrack track;
    track.field = kSliderDolly;
    track.shown = 30;
    // The pointer's x is held to 8 to 107 and counted from 8, giving a track position of 0 to 99.
    // A move of one position changes the shown value by one unit, so 30 becomes 31 although
    // position 1 alone would mean 1.
    EXPECT_DOUBLE_EQ(track.SetFromX(9), 31);   // 0 -> 1: a step
    EXPECT_DOUBLE_EQ(track.SetFromX(10), 32);
    EXPECT_DOUBLE_EQ(track.SetFromX(9), 31);
    EXPECT_DOUBLE_EQ(track.SetFromX(50), 42);  // a jump: proportional
    EXPECT_DOUBLE_EQ(track.SetFromX(0), 0);    // clamped to 8
    EXPECT_DOUBLE_EQ(track.SetFromX(500), 99);
    EXPECT_EQ(track.lastTrack, 99);

    SliderTrack fov;
    fov.shown = 35;
    EXPECT_DOUBLE_EQ(fov.SetFromX(107), 130);
    // One position back is a step to 129; the proportional value would be 1 + 129 * 98 / 99, about
    // 128.7.
    EXPECT_DOUBLE_EQ(fov.SetFromX(106), 129);
    EXPECT_DOUBLE_EQ(fov.SetFromX(57), 1 + 129.0 * 49 / 99);
    EXPECT_DOUBLE_EQ(fov.SetFromX(8), 1);
}

TEST(SliderTrackTest, BandAndTrackingRectangle) {
    EXPECT_TRUE(InTrackBand(0, 8));
    EXPECT_TRUE(InTrackBand(115, 18));
    EXPECT_FALSE(InTrackBand(50, 7));
    EXPECT_FALSE(InTrackBand(116, 10));
    // With false the band is widened by 2048 on the sides tested, so y may reach 18 + 2048 = 2066;
    // with true the band itself is the limit.
    EXPECT_TRUE(InTrackingRect(-2048, 2066, false));
    EXPECT_FALSE(InTrackingRect(-2049, 0, false));
    EXPECT_FALSE(InTrackingRect(-1, 5, true));
    EXPECT_TRUE(InTrackingRect(115, 18, true));
}

TEST(ViewMappingTest, RoundTripsAtZooms) {
    for (double zoom : {1.0 / 3, 1.0, 3.0, 16.0}) {
        ViewMapping m;
        m.zoom = zoom;
        m.image = {0, 0, 293, 220};
        m.clientWidth = 293;
        m.clientHeight = 293;
        m.Relayout();
        // Only the zooms with something to scroll are moved off the origin. At zoom 3 the picture
        // is 879 wide, the range 879 - 293 = 586 and dx 195.
        if (m.rangeX) {
            int32_t dx = m.rangeX / 3, dy = m.rangeY / 2;
            m.ScrollBy(dx, dy);
        }
        // At zoom 1/3 the picture is centred and smaller than the client, so pixel 0 lies outside
        // it; the mapping must hold there too.
        for (int32_t x : {0, 1, 17, 146, 292})
            for (int32_t y : {0, 5, 100, 292}) {
                Vec3 s = m.PixelToScreen(x, y);
                int32_t px, py;
                m.ScreenToPixel(s, px, py);
                EXPECT_EQ(px, x) << zoom;
                EXPECT_EQ(py, y) << zoom;
                IntRect r{x, y, 7, 3};
                // Covering the rectangle again: at most a pixel of rounding
                // on a side where the scaled edge is not exact.
                IntRect back = m.ScreenRectToPixels(m.PixelsToScreenRect(r));
                // The result must contain the original: for x 17 and width 7 the left edge may be
                // 16 or 17 and the right edge 24 or 25.
                EXPECT_LE(back.x, r.x) << zoom << " " << x << "," << y;
                EXPECT_GE(back.x, r.x - 1) << zoom << " " << x << "," << y;
                EXPECT_LE(back.y, r.y) << zoom << " " << x << "," << y;
                EXPECT_GE(back.y, r.y - 1) << zoom << " " << x << "," << y;
                EXPECT_GE(back.x + back.width, r.x + r.width) << zoom;
                EXPECT_LE(back.x + back.width, r.x + r.width + 1) << zoom;
                EXPECT_GE(back.y + back.height, r.y + r.height) << zoom;
                EXPECT_LE(back.y + back.height, r.y + r.height + 1) << zoom;
            }
    }
}

TEST(ViewMappingTest, SmallPictureCentredLargeOneScrolls) {
    ViewMapping m;
    m.image = {0, 0, 100, 50};
    m.clientWidth = 293;
    m.clientHeight = 293;
    m.Relayout();
    // Half the spare space, rounded down: (293 - 100) / 2 gives 96 and (293 - 50) / 2 gives 121.
    EXPECT_EQ(m.originX, 96);
    EXPECT_EQ(m.originY, 121);
    int32_t dx = 10, dy = -10;
    // ScrollBy writes back the distance really moved, which is 0 here because a picture that fits
    // has no range.
    m.ScrollBy(dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    Vec3 s = m.PixelToScreen(96, 121);
    // A pixel maps to its centre and y runs upward, so the top left pixel of the 50-high picture
    // is at 0.5, 49.5.
    EXPECT_DOUBLE_EQ(s.x, 0.5);
    EXPECT_DOUBLE_EQ(s.y, 49.5);

    m.zoom = 16;
    m.Relayout();
    EXPECT_EQ(m.originX, 0);
    EXPECT_EQ(m.rangeX, 1600 - 293);
    EXPECT_EQ(m.rangeY, 800 - 293);
    EXPECT_EQ(m.scrollX, 0);
    dx = 5000, dy = -3;
    m.ScrollBy(dx, dy);
    EXPECT_EQ(dx, 1600 - 293);
    EXPECT_EQ(dy, 0);
    m.zoom = 8;  // the scroll keeps its fraction of the range
    m.Relayout();
    // The scroll stood at the end of its range, 1307 of 1307, so at zoom 8 it is again at the end,
    // 507.
    EXPECT_EQ(m.scrollX, 800 - 293);
    m.CentreDelta({50, 25, 0}, dx, dy);
    // The distance from the middle of the client, 293 / 2 = 146, to the point: 50 * 8 = 400 less
    // the scroll of 507 and 146 is -253. In y the flip gives (50 - 25) * 8 = 200, less 146 is 54.
    EXPECT_EQ(dx, 400 - (800 - 293) - 146);
    EXPECT_EQ(dy, 200 - 146);
}

}  // namespace
