// The lens recipes through a painter that logs every call, against tables
// made by hand from the recipes; and through the engine on buffers made
// here (canaries, guard bytes, cancel, worker counts).

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "render/glare/FlareRecipes.h"
#include "render/glare/tests/FlareBuffers.h"

namespace {

// Every call as one line of text: builders "E 33.60 280 280 280 r" (shape
// letters A disc, B soft, C ring, D rising, E glow; edge after the mode),
// "disc x y r", "noisy x y r", "streak x0 y0 x1 y1 red green blue",
// "phase n", "progress done/total", "cancel?".
class LoggingPainter : public FlarePainter {
public:
    // The log in call order. The tests compare these strings exactly, so a change to a format here
    // means changing the expected tables as well.
    std::vector<std::string> calls;
    std::function<bool()> cancelWhen = [] { return false; };
    // Stopped() is the one override that leaves no line in the log, so a condition set here can
    // look at calls.back() and still find the painter's last real call.
    std::function<bool()> stoppedWhen = [] { return false; };
    // The same streaks as in the log but with their full float values, since the text rounds
    // coordinates to two decimals and colours to four.
    std::vector<FlareStreak> streaks;

    // An edge or mode of -1 means the builder has no such argument, and Build then leaves it out
    // of the line.
    void DiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode) override { Build('A', r, red, green, blue, mode, -1); }
    void SoftDiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge) override
    {
        Build('B', r, red, green, blue, mode, edge);
    }
    void RingProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge) override
    {
        Build('C', r, red, green, blue, mode, edge);
    }
    // This profile takes neither mode nor edge, so its line ends after the three strengths, as in
    // "D 28.00 25 15 0".
    void RisingDiscProfile(float r, int16 red, int16 green, int16 blue) override { Build('D', r, red, green, blue, -1, -1); }
    void GlowProfile(float r, int16 red, int16 green, int16 blue, int16 mode) override { Build('E', r, red, green, blue, mode, -1); }
    void DrawDisc(float x, float y, float r) override { Add("disc %.2f %.2f %.2f", x, y, r); }
    void DrawNoisyDisc(float x, float y, float r) override { Add("noisy %.2f %.2f %.2f", x, y, r); }
    void DrawStreak(const FlareStreak& s) override
    {
        streaks.push_back(s);
        Add("streak %.2f %.2f %.2f %.2f %.4f %.4f %.4f", s.x0, s.y0, s.x1, s.y1, s.red, s.green, s.blue);
    }
    void SetPhase(int16 phase) override { Add("phase %d", phase); }
    void Progress(int32 done, int32 total) override { Add("progress %d/%d", done, total); }
    // The poll is logged before cancelWhen is asked, so a condition that reads the log finds
    // "cancel?" as its last line.
    bool Cancelled() override
    {
        calls.push_back("cancel?");
        return cancelWhen();
    }
    bool Stopped() override { return stoppedWhen(); }

    // The calls after the last streak, without phases and cancel polls.
    std::vector<std::string> Elements() const
    {
        // Stays 0 when no streak was logged, and then the whole log is searched. Otherwise it ends
        // one past the last streak, which also drops the ray reports logged before it.
        size_t first = 0;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind("streak", 0) == 0)
                first = i + 1;
        std::vector<std::string> out;
        for (size_t i = first; i < calls.size(); ++i)
            if (calls[i].rfind("phase", 0) != 0 && calls[i] != "cancel?")
                out.push_back(calls[i]);
        return out;
    }
    // Counts by prefix, so "streak" counts every streak while "streak 160.00 120.00" counts just
    // those that start at F.
    int32 Count(const char* prefix) const
    {
        int32 n = 0;
        for (const std::string& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }

private:
    template <class... Args>
    void Add(const char* format, Args... args)
    {
        // snprintf cuts a longer line off at 159 characters and still terminates it, so an
        // overlong call shows up as a mismatch and not as an overrun.
        char text[160];
        snprintf(text, sizeof text, format, args...);
        calls.push_back(text);
    }
    void Build(char shape, float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge)
    {
        std::string line = std::string(1, shape) + " ";
        char text[96];
        snprintf(text, sizeof text, "%.2f %d %d %d", r, red, green, blue);
        line += text;
        // Just two modes are told apart: profileReplace gives " r", and whatever else is not
        // negative gives " s".
        if (mode >= 0)
            line += mode == profileReplace ? " r" : " s";
        // An edge of 0 is a real value and is printed, as in "B 40.00 7 5 0 r 0"; a negative one
        // is left out.
        if (edge >= 0)
            line += " " + std::to_string(edge);
        calls.push_back(line);
    }
};

FlareRenderRecord Record(int16 lens, int16 columns, int16 rows, float brightness, float fx, float fy)
{
    // The braces zero the whole record, so a field that is not set below reaches the recipe as 0.
    FlareRenderRecord r{};
    r.lensType = lens;
    r.columns = columns;
    r.rows = rows;
    r.brightness = brightness;
    r.centreX = fx;
    r.centreY = fy;
    return r;
}

// W 400, H 300, B 1, centre (0.4, 0.4): F (160, 120), C (200, 150), C - F
// (40, 30), so factor m sits at (200 + 40m, 150 + 30m). floor(W/42) = 9.
TEST(FlareRecipes, ZoomElementsFollowTheTable)
{
    // A worked factor: m = -1.5 gives (200 - 60, 150 - 45) = (140, 105), the disc reported as
    // 6/20; m = 1 gives (240, 180), the last one.
    LoggingPainter p;
    RunFlareRecipe(Record(lensZoom, 400, 300, 1.0f, 0.4f, 0.4f), p);
    const std::vector<std::string> expected = {
        // Central glow: (B + 0.05) W 0.08 = 33.6; G1 0.14 = 1.35 x 400 x 0.14 = 75.6.
        "E 33.60 280 280 280 r", "E 16.00 250 250 250 s", "C 36.00 80 15 4 s 9", "E 75.60 200 30 34 s",
        "E 200.00 70 60 65 s", "disc 160.00 120.00 200.00", "progress 5/20",
        "B 60.00 5 3 0 r 7", "B 140.00 10 5 0 s 17", "disc 140.00 105.00 140.00", "progress 6/20",
        "A 8.00 42 20 2 r", "C 8.00 7 3 2 s 9", "disc 192.00 144.00 8.00", "progress 7/20",
        "D 28.00 25 15 0", "A 28.00 12 6 0 s", "disc 218.00 163.50 28.00", "progress 8/20",
        "A 16.00 25 15 0 r", "disc 216.40 162.30 16.00", "progress 9/20",
        "A 8.00 25 15 0 r", "disc 218.80 164.10 8.00", "progress 10/20",
        "A 12.00 10 30 20 r", "disc 226.00 169.50 12.00", "progress 11/20",
        "E 12.00 0 15 120 r", "disc 226.80 170.10 12.00", "progress 12/20",
        "D 16.00 10 25 14", "C 16.00 22 5 0 s 9", "disc 148.00 111.00 16.00", "progress 13/20",
        "E 2.00 100 230 150 r", "E 5.00 50 120 100 s", "disc 210.80 158.10 5.00", "progress 14/20",
        "E 2.00 100 250 190 r", "disc 199.60 149.70 2.00", "progress 15/20",
        "A 24.00 0 5 11 r", "disc 182.00 136.50 24.00", "progress 16/20",
        "A 12.00 0 10 18 r", "disc 183.60 137.70 12.00", "progress 17/20",
        "A 8.00 6 6 15 r", "disc 179.60 134.70 8.00", "progress 18/20",
        "C 76.00 11 0 20 r 9", "C 78.00 10 18 10 s 9", "C 80.00 20 10 0 s 9", "disc 252.40 189.30 80.00",
        "progress 19/20",
        "D 40.00 10 22 0", "C 41.00 22 5 0 s 9", "disc 240.00 180.00 41.00", "progress 20/20",
    };
    EXPECT_EQ(p.Elements(), expected);
    // 190 rays from F, each after a report i/760 and a cancel poll.
    EXPECT_EQ(p.Count("streak 160.00 120.00"), 190);
    // The element list holds the 16 reports from 5/20 to 20/20, so what remains is one report per
    // ray. 190 of 760 is a quarter, which is where 5/20 takes over.
    EXPECT_EQ(p.Count("progress") - 16, 190);
    // The recipe polls once before it sets the phase, then polls again for the first ray, after
    // that ray's report.
    EXPECT_EQ(p.calls[0], "cancel?");
    EXPECT_EQ(p.calls[1], "phase 1");
    EXPECT_EQ(p.calls[2], "progress 0/760");
    EXPECT_EQ(p.calls[3], "cancel?");
}

TEST(FlareRecipes, Prime35ElementsFollowTheTable)
{
    LoggingPainter p;
    RunFlareRecipe(Record(lensPrime35, 400, 300, 1.0f, 0.4f, 0.4f), p);
    // A disc line without a builder in front of it is painted with the profile still in place: the
    // disc at (128, 96) uses the "B 8.00" profile built for the one at (130.40, 97.80). The last
    // five discs share "B 16.00" in the same way.
    const std::vector<std::string> expected = {
        "E 33.60 280 280 280 r", "E 16.00 250 550 250 s", "C 36.00 80 15 4 s 9", "E 75.60 200 30 34 s",
        "E 200.00 70 60 65 s", "disc 160.00 120.00 200.00", "progress 3/17",
        "E 2.00 100 230 150 r", "E 5.00 50 120 100 s", "disc 222.80 167.10 5.00", "progress 4/17",
        "E 8.00 75 45 50 r", "disc 228.00 171.00 8.00", "progress 5/17",
        "C 64.00 12 3 2 r 16", "E 56.00 20 10 0 s", "B 80.00 9 27 20 s 64", "disc 236.00 177.00 80.00", "progress 6/17",
        "E 40.00 10 5 0 r", "disc 239.20 179.40 40.00", "progress 7/17",
        "E 28.00 10 5 0 r", "disc 242.00 181.50 28.00", "progress 8/17",
        "E 28.00 15 7 0 r", "disc 244.00 183.00 28.00", "progress 9/17",
        "B 20.00 5 5 20 r 20", "disc 188.00 141.00 20.00", "progress 10/17",
        "A 12.00 5 5 20 r", "disc 186.40 139.80 12.00", "progress 11/17",
        "B 8.00 0 35 40 r 20", "disc 130.40 97.80 8.00", "progress 12/17", "disc 128.00 96.00 8.00", "progress 13/17",
        "B 16.00 0 10 12 r 20", "disc 118.00 88.50 16.00", "progress 14/17", "disc 116.00 87.00 16.00",
        "progress 15/17", "disc 114.00 85.50 16.00", "progress 16/17", "disc 120.00 90.00 16.00", "progress 17/17",
    };
    EXPECT_EQ(p.Elements(), expected);
    // That makes 155 streaks. They come before the elements, because Elements() starts after the
    // last streak and still finds the whole table.
    EXPECT_EQ(p.Count("streak"), 30 + 25 * 5);
    EXPECT_EQ(p.Count("phase"), 1);
}

TEST(FlareRecipes, StreakLensAndPrime105HaveTheirParts)
{
    LoggingPainter streak;
    RunFlareRecipe(Record(lensStreak, 400, 300, 1.0f, 0.4f, 0.4f), streak);
    // 25 bundles of 8 rays, then 5 bands of 3 and 2 crosses of 5 pairs; no reports, no polls.
    EXPECT_EQ(streak.Count("streak"), 200 + 15 + 20);
    // This recipe reports nothing and does not poll, so Elements() holds just builders and discs,
    // with no progress lines between them.
    EXPECT_EQ(streak.Count("progress"), 0);
    EXPECT_EQ(streak.Count("cancel?"), 0);
    // The last four discs share one profile at factors -0.25, -0.3, -0.35 and -0.2: the first is
    // (200 - 10, 150 - 7.5) = (190, 142.5).
    const std::vector<std::string> streakElements = {
        "E 21.00 280 280 280 r", "E 32.00 250 200 150 s", "E 64.80 200 30 34 s", "E 120.00 70 60 65 s",
        "disc 160.00 120.00 120.00", "B 12.00 0 10 12 r 20", "disc 190.00 142.50 12.00",
        "disc 188.00 141.00 12.00", "disc 186.00 139.50 12.00", "disc 192.00 144.00 12.00",
    };
    EXPECT_EQ(streak.Elements(), streakElements);

    LoggingPainter prime;
    RunFlareRecipe(Record(lensPrime105, 400, 300, 1.0f, 0.4f, 0.4f), prime);
    // 30 mirrored pairs, 2 bundles of 5, a fan of 20, the vertical cross of 4.
    EXPECT_EQ(prime.Count("streak"), 60 + 10 + 20 + 4);
    EXPECT_EQ(prime.Count("noisy 160.00 120.00 260.00"), 1) << "the halo at F, radius 0.65 W B";
    EXPECT_EQ(prime.Count("disc 160.00 120.00 66.00"), 1) << "the central glow, radius floor(W/6)";
    const std::vector<std::string> head = {"progress 5/27", "E 16.00 290 320 250 r", "E 32.00 290 320 250 s"};
    const std::vector<std::string> elements = prime.Elements();
    // The range begin() to begin() + 3 below needs at least three elements, so a shorter list must
    // end the test here.
    ASSERT_GE(elements.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(elements.begin(), elements.begin() + 3), head);
    EXPECT_EQ(elements.back(), "progress 27/27");
    // The last element: soft discs of floor(10W/100) and floor(20W/100) with edges W/100 x 0.156.
    EXPECT_EQ(elements[elements.size() - 4], "B 40.00 7 5 0 r 0");
    EXPECT_EQ(elements[elements.size() - 3], "B 80.00 7 5 0 s 1");
    // Counted from the end, the order is two builders, this disc, then the final report. Its
    // factor is 0.5: (200 + 20, 150 + 15) = (220, 165).
    EXPECT_EQ(elements[elements.size() - 2], "disc 220.00 165.00 80.00");
}

TEST(FlareRecipes, RayEndsAtTheirAngles)
{
    // ((-FracMul(L << 16, sin)) >> 16, FracMul(L << 16, cos) >> 16), floors of
    // -L sin a and L cos a; the fan mirrors the horizontal offset.
    struct Case {
        // Fixed has 16 fraction bits: 0x2000 is 8192 / 65536 = 0.125 rad.
        Fixed angle;
        int32 length;
        float dx, dy;
    } cases[] = {
        {0, 100, 0, 100},
        {0x2000, 100, -13, 99},           // 0.125 rad: -12.47, 99.22
        {93193, 100, -99, 14},            // 1.422 rad: -98.89, 14.86
        {0x2000, 40000, -4987, 39687},    // L << 16 beyond 32 bits
    };
    // The shift right by 16 rounds down, not towards zero, so an offset of -12.47 becomes -13 and
    // the ray ends at x = 147.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        float x, y;
        FlareRayEnd(160, 120, c.length, c.angle, &x, &y);
        EXPECT_EQ(x, 160 + c.dx);
        EXPECT_EQ(y, 120 + c.dy);
        // The mirrored end negates the offset after it was rounded down: it lands on 160 + 13 =
        // 173, where rounding +12.47 down would have given 172.
        FlareMirroredRayEnd(160, 120, c.length, c.angle, &x, &y);
        EXPECT_EQ(x, 160 - c.dx);
        EXPECT_EQ(y, 120 + c.dy);
    }
    // The 105 mm fan: L = trunc(R1 B + 1.5 R1) = 70 for W 400, first angle 93193, ends mirrored.
    LoggingPainter p;
    RunFlareRecipe(Record(lensPrime105, 400, 300, 1.0f, 0.4f, 0.4f), p);
    float x, y;
    FlareRayEnd(160, 120, 70, 93193, &x, &y);
    // Guards the index below. The 60 mirrored rays and the 10 bundle rays come first, so streak 70
    // is the first ray of the fan.
    ASSERT_EQ(p.streaks.size(), 94u);
    // x is the unmirrored end, so this flips its offset from F to the other side.
    EXPECT_EQ(p.streaks[70].x1, 160 - (x - 160));
    EXPECT_EQ(p.streaks[70].y1, y);
    // The zoom's first ray at angle 0 ends straight below F.
    LoggingPainter zoom;
    RunFlareRecipe(Record(lensZoom, 400, 300, 1.0f, 0.4f, 0.4f), zoom);
    // The length depends on a noise sample, so it is computed with the same FlareNoise call and
    // cut to a whole number the same way, not written as a constant.
    const int32 length = (int32)(80.0f + FlareNoise(54) * 1.0f * 80.0f * 2.0f);
    EXPECT_EQ(zoom.streaks[0].x1, 160.0f);
    EXPECT_EQ(zoom.streaks[0].y1, 120.0f + length);
}

// With F on the centre, C - F is (0, 0) and the factor drops out, so each disc has to land on
// (200, 150) whatever its place in the table.
TEST(FlareRecipes, CentredFlareStacksEveryGhostOnTheCentre)
{
    for (int16 lens = lensZoom; lens <= lensPrime105; ++lens) {
        SCOPED_TRACE(lens);
        LoggingPainter p;
        RunFlareRecipe(Record(lens, 400, 300, 1.0f, 0.5f, 0.5f), p);
        // Counted so that the test cannot pass on a recipe that drew no disc at all.
        int32 discs = 0;
        for (const std::string& c : p.calls)
            if (c.rfind("disc", 0) == 0 || c.rfind("noisy", 0) == 0) {
                ++discs;
                // Skips the first word and takes 13 characters, the length of "200.00 150.00",
                // which leaves the radius out of the comparison.
                EXPECT_EQ(c.substr(c.find(' ') + 1, 13), "200.00 150.00") << c;
            }
        EXPECT_GT(discs, 0);
    }
}

TEST(FlareRecipes, StreakLensBandsZeroAndOneAddNoLight)
{
    LoggingPainter p;
    RunFlareRecipe(Record(lensStreak, 400, 300, 1.0f, 0.4f, 0.4f), p);
    // After the 200 bundle rays: k = 0 gives blue -B/8, k = 1 gives 0.
    for (int32 k = 0; k < 5; ++k)
        for (int32 i = 0; i < 3; ++i) {
            // Three streaks per band follow the 200 bundle rays, so band k begins at 200 + 3k.
            const FlareStreak& s = p.streaks[200 + 3 * k + i];
            // For k = 0 this is (-1 + 0.5) x 0.25 = -0.125, for k = 1 it is 0, and for k = 4 it
            // reaches 0.375.
            const float expected = ((k - 2) * 0.5f + 0.5f) * 0.25f;
            EXPECT_FLOAT_EQ(s.blue, expected) << k;
            EXPECT_FLOAT_EQ(s.green, 0.6f * expected);
            // The mirror point of F about C has y = 2 x 150 - 120 = 180. The bands lie one row
            // apart, from 117 for k = 0 to 121 for k = 4 on F's side.
            EXPECT_FLOAT_EQ(s.y0, (i < 2 ? 120.0f : 180.0f) + (k - 3)) << "from F, or about the mirror point";
        }
    for (int32 k = 0; k < 2; ++k)
        for (int32 i = 0; i < 3; ++i) {
            // A new bench for each streak, so the pixel count belongs to that streak alone.
            FlareBench bench(400, 300, 400 * 16);
            // No recipe runs on this bench to set the phase, so it is set by hand before the
            // recorded streak is drawn.
            bench.engine.phase = streakFromMiddle;
            DrawFlareStreak(p.streaks[200 + 3 * k + i], bench.record, bench.engine);
            EXPECT_EQ(bench.LitPixels(), 0) << "band " << k << " streak " << i;
        }
}

TEST(FlareRecipes, LowBrightnessZeroesManyStrengths)
{
    LoggingPainter p;
    RunFlareRecipe(Record(lensZoom, 400, 300, 0.1f, 0.4f, 0.4f), p);
    const std::vector<std::string> elements = p.Elements();
    // Looks for an exact line anywhere in the list; this test checks strengths, not order.
    auto has = [&](const std::string& line) {
        for (const std::string& e : elements)
            if (e == line)
                return true;
        return false;
    };
    // trunc(5 B), trunc(3 B) = 0; trunc(10 B) = 1; trunc(11 B) = 1; trunc(15 B) = 1.
    EXPECT_TRUE(has("B 60.00 0 0 0 r 7"));
    EXPECT_TRUE(has("B 140.00 1 0 0 s 17"));
    EXPECT_TRUE(has("A 24.00 0 0 1 r"));
    EXPECT_TRUE(has("A 8.00 0 0 1 r"));
    EXPECT_TRUE(has("C 76.00 1 0 2 r 9"));
    // Element 1 with all strengths 0 paints nothing.
    FlareBench bench(400, 300, 400 * 16);
    SoftDiscProfile(bench.engine, 60.0f, 0, 0, 0, profileReplace, 7);
    DrawFlareDisc(140.0f, 105.0f, 140.0f, bench.record, bench.engine);
    EXPECT_EQ(bench.LitPixels(), 0);
}

TEST(FlareRecipes, CancelAfterSixOfTwentyStopsZoomAndKeepsItsPixels)
{
    // The trace: once 6/20 is reported and the result word is set, nothing follows.
    LoggingPainter painter;
    // Reads the painter's own log. The test for an empty log comes first because back() on an
    // empty vector is undefined.
    painter.stoppedWhen = [&] { return !painter.calls.empty() && painter.calls.back() == "progress 6/20"; };
    RunFlareRecipe(Record(lensZoom, 400, 300, 1.0f, 0.4f, 0.4f), painter);
    EXPECT_EQ(painter.calls.back(), "progress 6/20");

    // Through the engine: the host says cancel from the report 6/20 on. The
    // pixels then are those painted when 6/20 was reported.
    struct Run {
        FlareBench bench{400, 300, 400 * 16};
        bool cancelled = false;
        // A copy of the pixels taken inside the report, to be compared with the buffer once
        // RenderFlare has returned.
        std::vector<uint8> atSix;
    };
    Run run;
    run.bench.record.lensType = lensZoom;
    FlareSurroundings& s = run.bench.engine.surroundings;
    // There is one context for all callbacks, and it now points at run, so the band callbacks that
    // expected the bench have to be replaced as well.
    s.context = &run;
    s.Progress = [](void* c, int32 done, int32 total) {
        Run& r = *(Run*)c;
        // The total is tested too, because the ray reports also pass through 6, as 6/760.
        if (done == 6 && total == 20) {
            r.cancelled = true;
            r.atSix = r.bench.Colours();
        }
    };
    // From the report 6/20 on this answers true, so the recipe sees the cancel at its next poll.
    s.CancelRequested = [](void* c) { return ((Run*)c)->cancelled; };
    // Band callbacks keep the bench as their context.
    s.BandCount = [](void* c) { return ((Run*)c)->bench.bandCount; };
    // The offset is counted in elements of blocks, not in bytes, hence the division by 4.
    s.BandBlock = [](void* c, int32 i) -> void* { return ((Run*)c)->bench.blocks.data() + (size_t)i * kFlareBandBlockBytes / 4; };
    // Runs the routine once, on the calling thread, with the first block.
    s.RunBands = [](void* c, FlareBandRoutine routine) { routine(((Run*)c)->bench.blocks.data(), 0); };
    RenderFlare(run.bench.record, run.bench.engine);
    EXPECT_EQ(run.bench.engine.result, 1);
    // Shows that the report 6/20 did arrive; without it the comparison below would have no
    // snapshot to compare with.
    ASSERT_FALSE(run.atSix.empty());
    EXPECT_EQ(run.bench.Colours(), run.atSix);
    // Rules out a pass in which both images are equal because nothing was painted.
    EXPECT_GT(run.bench.LitPixels(), 0);
}

TEST(FlareRecipes, TinyAreasStayInsideTheirProfilesAndBuffers)
{
    struct Case {
        int16 columns, rows;
    } sizes[] = {{1, 1}, {2, 3}, {3, 2}, {17, 1}};
    for (const Case& size : sizes)
        for (int16 lens = lensZoom; lens <= lensPrime105; ++lens)
            for (float brightness : {0.1f, 1.0f, 3.0f}) {
                SCOPED_TRACE(testing::Message() << size.columns << "x" << size.rows << " lens " << lens << " B "
                                                << brightness);
                std::vector<uint8> colours[2];
                // Two runs that differ only in the value of the guard bytes, 0 and 255. A read
                // past the buffer would bring that value into the picture and make the two results
                // differ.
                for (int32 guard = 0; guard < 2; ++guard) {
                    // The profile length depends on width and brightness, so it is worked out for
                    // each case before the bench is made with it.
                    const int32 length = FullSizeProfileLength(size.columns, brightness);
                    FlareBench bench(size.columns, size.rows, length, guard ? 255 : 0);
                    bench.record.lensType = lens;
                    bench.record.brightness = brightness;
                    RenderFlare(bench.record, bench.engine);
                    // The canaries catch writes outside the buffers; the comparison after the loop
                    // catches reads.
                    EXPECT_TRUE(bench.CanariesIntact());
                    colours[guard] = bench.Colours();
                }
                EXPECT_EQ(colours[0], colours[1]) << "guard bytes were read";
            }
}

TEST(FlareRecipes, OutputIsTheSameForAnyNumberOfBands)
{
    for (int16 lens = lensZoom; lens <= lensPrime105; ++lens) {
        SCOPED_TRACE(lens);
        std::vector<uint8> first;
        // The run with one band comes first and becomes the reference for the others.
        for (int32 bands : {1, 2, 3, 8}) {
            FlareBench bench(160, 120, 160 * 16, 255, bands, true);
            bench.record.lensType = lens;
            // A bright flare away from the centre, so that the bands do not hold mirrored copies
            // of each other.
            bench.record.brightness = 1.5f;
            bench.record.centreX = 0.3f;
            bench.record.centreY = 0.6f;
            RenderFlare(bench.record, bench.engine);
            EXPECT_TRUE(bench.CanariesIntact());
            if (first.empty())
                first = bench.Colours();
            else
                EXPECT_EQ(bench.Colours(), first) << bands << " bands";
        }
    }
}

TEST(FlareRecipes, FarCentresPaintWithinTheArea)
{
    // Fractions of the area, so -20 puts F at x = -1280 for 64 columns. 1e9 gives 6.4e10, beyond
    // 32 bits, and -1e30 is beyond 64-bit integers too, though still a finite float.
    const float centres[][2] = {{-20.0f, 0.5f}, {25.0f, -30.0f}, {1e9f, 1e9f}, {-1e30f, 0.5f}};
    for (const auto& c : centres)
        for (int16 lens = lensZoom; lens <= lensPrime105; ++lens) {
            SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " lens " << lens);
            FlareBench bench(64, 48, 64 * 16);
            bench.record.lensType = lens;
            bench.record.centreX = c[0];
            bench.record.centreY = c[1];
            RenderFlare(bench.record, bench.engine);
            // Only the buffer bounds are checked here; what such a flare should look like is left
            // open.
            EXPECT_TRUE(bench.CanariesIntact());
        }
}

}  // namespace
