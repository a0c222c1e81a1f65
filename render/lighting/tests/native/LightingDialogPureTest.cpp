// The lighting dialog's arithmetic and the style body, natively: hit tests
// and handle drags on lights, the slider's mappings, the preview's fit, and
// style files made here read and written.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "render/lighting/LightGeometry.h"
#include "render/lighting/StyleFile.h"
#include "render/lighting/tests/StyleBytes.h"

namespace {

// Each light sits at (100, 100), so a handle's place in the tests is 100 plus an offset: vector0 =
// (30, 30) puts its handle at (130, 130). The vectors are offsets from the light's point, not
// places.
Light MakeLight(uint32 kind, ShortPoint v0, ShortPoint v1, int16 radius)
{
    Light light;
    // Clears the fields not set below, such as position and color, so no test depends on what was
    // on the stack.
    memset(&light, 0, sizeof light);
    light.kind = kind;
    light.origin = ShortPoint{100, 100};
    light.vector0 = v0;
    light.vector1 = v1;
    light.radius = radius;
    light.on = 1;
    return light;
}

// ---- hit tests -------------------------------------------------------------------

TEST(LightHitTest, HandlesThenCentre)
{
    // The vectors are zero, so the four handles can come from the radius alone: 30 left, above,
    // right and below the point, as codes 2, 3, 4 and 5.
    const Light omni = MakeLight(Omni, {0, 0}, {0, 0}, 30);
    const Light directional = MakeLight(Directional, {20, -10}, {0, 0}, 0);
    // A spot has a handle at each end of both axes. vector0 gives handle 4 at (130, 130) and its
    // mirror, handle 2, at (70, 70); vector1 gives handle 5 at (85, 115) and its mirror, handle 3,
    // at (115, 85).
    const Light spot = MakeLight(Spot, {30, 30}, {-15, 15}, 0);
    // Handle squares are tested from 2 pixels before the handle (68 for a handle at 70) to the
    // excluded 73. The centre reaches 3 pixels both ways and includes both ends: 97 and 103 hit,
    // 104 misses.
    struct Case {
        const Light* light;
        int x, y;
        bool withHandles;
        int expected;
    } cases[] = {
        {&omni, 70, 100, true, hitHandle2},   {&omni, 130, 100, true, hitHandle4},
        {&omni, 100, 70, true, hitHandle3},   {&omni, 100, 130, true, hitHandle5},
        {&omni, 68, 98, true, hitHandle2},    // the square's top-left corner
        {&omni, 73, 100, true, hitNone},      // right edge excluded
        {&omni, 70, 100, false, hitNone},     // handles only when asked
        {&omni, 100, 100, true, hitCentre},   {&omni, 97, 97, false, hitCentre},
        {&omni, 103, 103, false, hitCentre},  {&omni, 104, 100, false, hitNone},
        {&directional, 120, 90, true, hitHandle2}, {&directional, 100, 100, true, hitCentre},
        {&spot, 70, 70, true, hitHandle2},    {&spot, 130, 130, true, hitHandle4},
        {&spot, 115, 85, true, hitHandle3},   {&spot, 85, 115, true, hitHandle5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitTestLight(*c.light, c.x, c.y, c.withHandles), c.expected)
            << "kind " << c.light->kind << " at " << c.x << "," << c.y;
}

// ---- handle drags ----------------------------------------------------------------

TEST(HandleDrag, OmniRadiusFollowsItsSideAndStaysPositive)
{
    // Each handle measures along its own axis and outwards on its own side. Handle 4 at (112, 300)
    // gives 112 - 100 = 12, whatever y is; handle 2 at x = 140 gives 100 - 140 = -40, which is
    // raised to 1.
    struct Case {
        int code, x, y, radius;
    } cases[] = {
        {hitHandle4, 100, 100, 1},   // the fourth handle onto the light's point
        {hitHandle2, 140, 100, 1},   // past the point
        {hitHandle2, 60, 100, 40},  {hitHandle3, 100, 75, 25}, {hitHandle5, 100, 150, 50},
        {hitHandle4, 112, 300, 12},
    };
    // The drag changes the light in place, so each case starts from a new one with radius 30.
    for (const Case& c : cases) {
        Light light = MakeLight(Omni, {0, 0}, {0, 0}, 30);
        ApplyHandleDrag(&light, c.code, c.x, c.y, light.vector0, light.vector1, false, false);
        EXPECT_EQ(light.radius, c.radius) << "code " << c.code << " to " << c.x << "," << c.y;
    }
}

TEST(HandleDrag, DirectionalShiftKeepsDirectionCtrlKeepsLength)
{
    // The start vector (30, 40) has length 50. Shift scales it to the pointer's distance: 100 / 50
    // doubles it to (60, 80). Ctrl scales the pointer's offset to length 50 instead: (-7, -24) has
    // length 25, so it doubles as well.
    struct Case {
        bool shift, control;
        int dx, dy;
        ShortPoint expected;
    } cases[] = {
        {false, false, 0, 100, {0, 100}},
        {true, false, 0, 100, {60, 80}},    // direction of (30, 40), length 100
        {false, true, 100, 0, {50, 0}},     // length 50, direction of the pointer
        {false, true, -7, -24, {-14, -48}}, // trunc(trunc(-7 * 50) / 25)
        {true, true, 0, 100, {60, 80}},     // both: as Shift
    };
    for (const Case& c : cases) {
        Light light = MakeLight(Directional, {30, 40}, {0, 0}, 0);
        // dx and dy are the pointer's offset from the light's point. The vectors passed are those
        // at the start of the drag, from which the kept direction or length is taken.
        ApplyHandleDrag(&light, hitHandle2, 100 + c.dx, 100 + c.dy, light.vector0, light.vector1, c.shift,
                        c.control);
        EXPECT_EQ(light.vector0.x, c.expected.x) << "shift " << c.shift << " ctrl " << c.control;
        EXPECT_EQ(light.vector0.y, c.expected.y) << "shift " << c.shift << " ctrl " << c.control;
    }
}

TEST(HandleDrag, SpotAxesStayPerpendicularAndTheSecondNeverLonger)
{
    // The start axes are (30, 30), length 42.4, and (-15, 15), length 21.2. vector1 stays a
    // quarter turn from vector0, (x, y) to (-y, x), so (40, 0) pairs with (0, 21). The dragged
    // axis follows the pointer and the other one is turned and, where needed, resized.
    struct Case {
        int code, x, y;
        ShortPoint v0, v1;
    } cases[] = {
        // vector0 to (40, 0): vector1 keeps its length 21.2 across it.
        {hitHandle4, 140, 100, {40, 0}, {0, 21}},
        // the opposite handle drags the reversed offset.
        {hitHandle2, 60, 100, {40, 0}, {0, 21}},
        // vector0 shorter than vector1 was: vector1 shrinks to its length.
        {hitHandle4, 110, 100, {10, 0}, {0, 10}},
        // vector1 longer than vector0: vector0 grows to match.
        {hitHandle5, 100, 160, {60, 0}, {0, 60}},
        // vector1 shorter: vector0 keeps its start length 42.4, turned.
        {hitHandle3, 100, 90, {42, 0}, {0, 10}},
    };
    for (const Case& c : cases) {
        Light light = MakeLight(Spot, {30, 30}, {-15, 15}, 0);
        ApplyHandleDrag(&light, c.code, c.x, c.y, light.vector0, light.vector1, false, false);
        EXPECT_EQ(light.vector0.x, c.v0.x) << "code " << c.code;
        EXPECT_EQ(light.vector0.y, c.v0.y) << "code " << c.code;
        EXPECT_EQ(light.vector1.x, c.v1.x) << "code " << c.code;
        EXPECT_EQ(light.vector1.y, c.v1.y) << "code " << c.code;
    }
}

// A vector without length has no direction to scale, and scaling would divide by zero. Both ways
// into that case must leave the vector as it was.
TEST(HandleDrag, ZeroLengthsKeepTheVector)
{
    // With Shift the start vector is the one of length 0: the pointer is 50 away, but there is no
    // direction to keep.
    Light light = MakeLight(Directional, {0, 0}, {0, 0}, 0);
    ApplyHandleDrag(&light, hitHandle2, 150, 100, light.vector0, light.vector1, true, false);
    EXPECT_EQ(light.vector0.x, 0);
    // With Ctrl it is the pointer's offset that is 0, as the drag ends on the light's point. The
    // vector needs a length here, or an unchanged result would prove nothing.
    light.vector0 = ShortPoint{10, 0};
    ApplyHandleDrag(&light, hitHandle2, 100, 100, light.vector0, light.vector1, false, true);
    EXPECT_EQ(light.vector0.x, 10);
}

// ---- slider ------------------------------------------------------------------------

TEST(SliderMapping, TrackEndsNumbersAndNoTrack)
{
    // The track runs from 54, which is 4 past the label width of 50, to 195, which is 5 short of
    // the window's width. Its length of 141 is the divisor in the mappings below.
    const SliderGeometry g = MeasureSlider(200, 24, 50);
    EXPECT_EQ(g.trackLeft, 54);
    EXPECT_EQ(g.trackRight, 195);
    EXPECT_EQ(g.trackY, 16);
    EXPECT_EQ(SliderValueAt(g, g.trackRight, 0, 256), 256);
    EXPECT_EQ(SliderValueAt(g, g.trackLeft, 0, 256), 0);
    EXPECT_EQ(SliderValueAt(g, (g.trackLeft + g.trackRight) / 2, 0, 256), 127);   // trunc(70 / 141 * 256)
    EXPECT_FALSE(SliderPressHits(g, g.trackLeft - 1, 20));   // left of the track: ignored
    // The right end belongs to the track, and a press may be one pixel above the line but not two.
    EXPECT_TRUE(SliderPressHits(g, g.trackRight, g.trackY - 1));
    EXPECT_FALSE(SliderPressHits(g, 100, g.trackY - 2));
    EXPECT_EQ(SliderThumbX(g, 256, 0, 256), g.trackRight);
    EXPECT_EQ(SliderThumbX(g, 0, 0, 256), g.trackLeft);

    // The plain number spreads 0..256 over -100..100, so the middle value 128 shows 0. As a
    // percentage the same value shows 128 * 100 / 256 = 50.
    struct Case {
        int value;
        bool percent;
        int shown;
    } numbers[] = {{128, false, 0}, {128, true, 50}, {256, false, 100}, {256, true, 100}, {0, false, -100}, {0, true, 0}};
    for (const Case& c : numbers)
        EXPECT_EQ(SliderNumber(c.value, 256, c.percent), c.shown) << c.value << (c.percent ? " percent" : "");

    // A window no wider than its label: no track, no division by its width.
    for (int width : {54, 59, 40}) {
        // The value falls back to the low end of the range and the thumb to the track's left end.
        // The thumb call also passes an empty range, 0 to 0, which must not be divided by either.
        const SliderGeometry none = MeasureSlider(width, 24, 50);
        EXPECT_EQ(SliderValueAt(none, 60, 0, 256), 0) << width;
        EXPECT_EQ(SliderThumbX(none, 100, 0, 0), none.trackLeft);
    }
}

// ---- preview fit -------------------------------------------------------------------

TEST(PreviewFitTest, ReductionSizeAndPlace)
{
    // The step is the smallest whole reduction that fits 144 by 250, and sizes round up: 1000 / 7
    // = 142.9 gives 143 and 300 / 7 = 42.9 gives 43. An empty image still gets one pixel.
    struct Case {
        int W, H, step, w, h;
    } cases[] = {
        {1000, 300, 7, 143, 43},   // f = 6 gives 167 wide: one more
        {100, 80, 1, 100, 80},     // fits: full size
        {144, 250, 1, 144, 250},
        {145, 250, 2, 73, 125},
        {1, 1, 1, 1, 1},
        {0, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const PreviewFit fit = FitPreview(c.W, c.H, 144, 250, 216, 316);
        EXPECT_EQ(fit.step, c.step) << c.W << "x" << c.H;
        EXPECT_EQ(fit.width, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(fit.height, c.h) << c.W << "x" << c.H;
        // The preview is centred in the 216 by 316 area, whose middle is (108, 158). The half size
        // is truncated: 143 wide gives left = 108 - 71 = 37.
        EXPECT_EQ(fit.left, 108 - c.w / 2);
        EXPECT_EQ(fit.top, 158 - c.h / 2);
        EXPECT_EQ(fit.originX, 108);
        EXPECT_EQ(fit.originY, 158);
    }
    // A very wide image ends its search with a preview that fits.
    const PreviewFit wide = FitPreview(30000, 100, 144, 250, 216, 316);
    // The step itself is not pinned; the size has to fit and to agree with whatever step was
    // chosen, rounded up.
    EXPECT_LE(wide.width, 144);
    EXPECT_GE(wide.width, 1);
    EXPECT_EQ(wide.height, 1);
    EXPECT_EQ(wide.width, (30000 + wide.step - 1) / wide.step);
    // With no room at all no step could fit, so the search has to end by itself, and the width
    // stays at least 1.
    const PreviewFit none = FitPreview(32767, 32767, 0, 0, 10, 10);
    EXPECT_EQ(none.width, 1);
}

// ---- style body ----------------------------------------------------------------------

StyleContents Parse(const StyleBytes& file, int unit, bool* ok)
{
    // Head and body are read from one source in turn, since the body starts where the head ended.
    // A wrong head skips the body and leaves the contents zeroed, so callers look at ok first.
    MemoryStyleSource source(file.bytes.data(), file.bytes.size());
    StyleContents contents = {};
    *ok = ReadStyleHead(source) && ParseStyleBody(source, unit, &contents);
    return contents;
}

TEST(StyleBody, UnitRescaleRoundsHalvesAwayFromZero)
{
    // The file's unit is 200 and the reader's 100, so each length is halved. Odd values land on a
    // half: 3 gives 1.5 and then 2, -3 gives -2, -201 gives -101, and the radius 5 gives 3.
    StoredLight l = NumberedLight(0);
    l.positionX = 3, l.positionY = -3, l.vector0X = 1, l.vector0Y = -1, l.vector1X = 200, l.vector1Y = -201;
    l.radius = 5;
    StyleBytes file;
    file.Head().Header(1, 200).Light(l);
    bool ok = false;
    const StyleContents c = Parse(file, 100, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(c.lightsRead, 1);
    EXPECT_EQ(c.lights[0].positionX, 2);
    EXPECT_EQ(c.lights[0].positionY, -2);
    EXPECT_EQ(c.lights[0].vector0X, 1);
    EXPECT_EQ(c.lights[0].vector0Y, -1);
    EXPECT_EQ(c.lights[0].vector1X, 100);
    EXPECT_EQ(c.lights[0].vector1Y, -101);
    EXPECT_EQ(c.lights[0].radius, 3);
    EXPECT_EQ(ScaleStored(7, 0, 100), 0);   // no stored unit
    // 32767 * 2 does not fit int16, so the result stops at the largest value instead of wrapping
    // to a negative one.
    EXPECT_EQ(ScaleStored(32767, 1, 2), 32767);
}

TEST(StyleBody, LightCountsAndCuts)
{
    // The count in the header is an upper bound: reading stops at 16 lights or at the first
    // incomplete one, and what was read before is kept. A file that yields no light is refused. A
    // light takes 28 bytes, so 27 kept is one byte short.
    struct Case {
        const char* what;
        int declared, written;
        int cutInsideLast;   // bytes of the last written light kept (0: whole)
        bool loads;
        int lights;
    } cases[] = {
        {"20 lights declared and written", 20, 20, 0, true, 16},
        {"cut inside the third light", 5, 3, 11, true, 2},
        {"0 lights", 0, 0, 0, false, 0},
        {"cut inside the first light", 3, 1, 27, false, 0},
        {"fewer written than declared", 4, 2, 0, true, 2},
    };
    for (const Case& c : cases) {
        StyleBytes file;
        // The current light is 1, an index that exists in each case that loads, as those give at
        // least two lights.
        file.Head().Header((uint16)c.declared, 100, 1);
        for (int i = 0; i < c.written; ++i)
            file.Light(NumberedLight(i));
        if (c.cutInsideLast)
            file.bytes.resize(file.bytes.size() - kStyleLightBytes + c.cutInsideLast);
        bool ok = false;
        const StyleContents contents = Parse(file, 100, &ok);
        EXPECT_EQ(ok, c.loads) << c.what;
        if (!ok)
            continue;
        EXPECT_EQ(contents.lightsRead, c.lights) << c.what;
        // NumberedLight stores its index as position x, and the file's unit equals the reader's,
        // so this shows that the first lights were kept, in order and unscaled.
        for (int i = 0; i < contents.lightsRead; ++i)
            EXPECT_EQ(contents.lights[i].positionX, i) << c.what;
        EXPECT_EQ(contents.currentLight, 1) << c.what;
    }
}

TEST(StyleBody, HeadAndVersionAreChecked)
{
    // Just the last head byte differs and the rest is a valid file, so the head alone can cause
    // the refusal.
    StyleBytes wrongHead;
    wrongHead.U16(0x4242);
    for (char ch : {'L', 'U', 'L', 'X'})
        wrongHead.bytes.push_back((uint8)ch);
    wrongHead.Header(1, 100).Light(NumberedLight(0));
    MemoryStyleSource source(wrongHead.bytes.data(), wrongHead.bytes.size());
    EXPECT_FALSE(ReadStyleHead(source));

    StyleBytes otherVersion;
    otherVersion.Head().Header(1, 100, 0, 145).Light(NumberedLight(0));
    // Starts as true so that the false expected below has to come from Parse.
    bool ok = true;
    Parse(otherVersion, 100, &ok);
    EXPECT_FALSE(ok);

    StyleBytes shortHeader;
    shortHeader.Head().Header(1, 100);
    // kStyleHeaderBytes includes the head, so this leaves the header one byte short.
    shortHeader.bytes.resize(kStyleHeaderBytes - 1);
    Parse(shortHeader, 100, &ok);
    EXPECT_FALSE(ok);
}

// Collects written bytes in memory and can play a full disk: a write that would pass the limit is
// refused whole and leaves bytes_ unchanged. The default limit is the largest size_t, in effect
// none.
class VectorSink final : public StyleByteSink {
public:
    explicit VectorSink(size_t limit = (size_t)-1) : limit_(limit) {}
    bool Write(const void* bytes, int count) override
    {
        if (bytes_.size() + (size_t)count > limit_)
            return false;
        const uint8* b = static_cast<const uint8*>(bytes);
        bytes_.insert(bytes_.end(), b, b + count);
        return true;
    }
    std::vector<uint8> bytes_;
private:
    size_t limit_;
};

TEST(StyleBody, WrittenSetReadsBackAndKindsKeepTheirCodes)
{
    LightSet* set = new LightSet;
    // Clears the fields the test does not set, so the bytes written do not depend on old heap
    // contents.
    memset(set, 0, sizeof *set);
    set->ambientColor[0] = 1, set->ambientColor[1] = 2, set->ambientColor[2] = 65535;
    set->material = 10, set->gloss = 20, set->exposure = 30, set->ambience = -40, set->bumpHeight = 50;
    set->whiteIsHigh = 7;   // only 1 is stored as 1
    set->textureChannel = 2;
    // The stored unit length is originX - workAreaLeft = 108 - 8 = 100. Reading back at 100 then
    // leaves the geometry unscaled, and the values can be compared exactly.
    set->originX = 108, set->workAreaLeft = 8;
    set->lightCount = 3, set->currentLight = 2;
    const uint32 kinds[] = {Omni, Directional, Spot};
    for (int i = 0; i < 3; ++i) {
        // The values differ from light to light and several are negative, so swapped fields,
        // mixed-up lights or a sign lost in the 16-bit storage would show.
        Light& l = set->lights[i];
        l.kind = kinds[i];
        l.color[0] = (uint16)(i * 100);
        l.intensity = (int16)(-5 * i);
        l.focus = (int16)(i * 3);
        l.on = i == 1 ? 0 : 1;
        l.position = ShortPoint{(int16)(i - 50), (int16)(i + 60)};
        l.vector0 = ShortPoint{(int16)(7 * i), -3};
        l.vector1 = ShortPoint{4, (int16)(-9 * i)};
        l.radius = (int16)(20 + i);
    }
    VectorSink sink;
    ASSERT_TRUE(WriteStyleHead(sink));
    ASSERT_TRUE(WriteStyleBody(*set, sink));
    EXPECT_EQ(sink.bytes_.size(), (size_t)(kStyleHeaderBytes + 3 * kStyleLightBytes));

    MemoryStyleSource source(sink.bytes_.data(), sink.bytes_.size());
    StyleContents c = {};
    ASSERT_TRUE(ReadStyleHead(source));
    ASSERT_TRUE(ParseStyleBody(source, 100, &c));   // the same unit: 108 - 8
    EXPECT_EQ(c.unitLength, 100);
    EXPECT_EQ(c.lightsRead, 3);
    EXPECT_EQ(c.currentLight, 2);
    EXPECT_EQ(c.whiteIsHigh, 0);
    EXPECT_EQ(c.ambience, -40);
    EXPECT_EQ(c.textureChannel, 2);
    EXPECT_EQ(c.ambientColor[2], 65535);
    // The codes follow the order of kinds above: Omni is stored as 2, Directional as 1 and Spot as
    // 3.
    const uint16 codes[] = {2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const StoredLight& l = c.lights[i];
        EXPECT_EQ(l.kindCode, codes[i]);
        EXPECT_EQ(KindFromStyleCode(l.kindCode), kinds[i]);
        EXPECT_EQ(l.on, i == 1 ? 0 : 1);
        EXPECT_EQ(l.positionX, i - 50);
        EXPECT_EQ(l.positionY, i + 60);
        EXPECT_EQ(l.vector0X, 7 * i);
        EXPECT_EQ(l.vector1Y, -9 * i);
        EXPECT_EQ(l.radius, 20 + i);
        EXPECT_EQ(l.intensity, -5 * i);
    }
    // A code outside the three stored ones is read as a spot.
    EXPECT_EQ(KindFromStyleCode(9), (uint32)Spot);

    // A sink that fails part way reports it.
    VectorSink full(kStyleHeaderBytes + 10);
    EXPECT_TRUE(WriteStyleHead(full));
    EXPECT_FALSE(WriteStyleBody(*set, full));
    delete set;
}

}  // namespace
