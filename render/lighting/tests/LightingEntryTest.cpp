// The lighting filter's entry through its DLL in the host stand-in: the
// scripting round trip, the host checks, the tile walks of the final pass
// (flat and with a bump channel), cancels, the dialog's first and later
// runs, and what the default light and a bump square look like.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/DescriptorText.h"
#include "host/Descriptors.h"
#include "host/ParameterText.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryTesting.h"
#include "render/lighting/LightSet.h"

namespace {

// Taking the array by reference fixes the length at compile time: a key must be exactly four
// characters plus the terminator. Shorter keys are therefore padded with spaces, as in C("Rds ")
// or C("On  "), while the parameter text names the same keys without padding, as in Rds=30.
constexpr OSType C(const char (&s)[5]) { return FourCC(s); }

// One spot light as the dialog places it first, in a preview 100 pixels
// wide whose centre is 72 pixels from the work area's left edge.
const char kGeometry[] = "PrvW=100 PrvX=72 PrvO=0";
const char kSpot[] = "{Clr=255,255,0 On=true Fcs=0 Intn=98 LghT=LghS Pstn=0,0 Vct0=30,30 Vct1=-15,15 Rds=30}";

// The light list comes last here, and one case below relies on it by editing the final item of the
// parsed list. Callers add further keys by appending text that starts with a space, such as "
// BmpC=4".
std::string OneSpot() { return std::string(kGeometry) + " LghS=[" + kSpot + "]"; }

// Width x height, every colour byte value, with extra planes of 0.
HostImage Flat(int32 width, int32 height, uint8 value, int16 extraPlanes = 0)
{
    // The pixels are interleaved, so the three bytes set at each position are red, green and blue.
    // Extra planes follow them at index 3 and up and are not touched by the fill, which is why
    // tests write heights through at(x, y)[3].
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3, 0, extraPlanes);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x)
            std::memset(image.at(x, y), value, 3);
    return image;
}

// Compares the four edges exactly, so two empty rectangles with different edges count as
// different. Tests that only want "empty" compare bottom with top and right with left instead.
bool SameRect(const Rect& a, const Rect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Prints left, top, right, bottom, whereas a Rect is initialised as top, left, bottom, right.
// Rect{0, 0, 70, 130} comes out as "0,0,130,70".
std::string RectText(const Rect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The 64-pixel tiles of target in rows, clipped to it.
std::vector<Rect> Tiles(const Rect& target)
{
    // Tiles are laid from the target's own corner, not from multiples of 64. A 130 by 70 target
    // gives two rows of three, six tiles, the last only 2 wide and 6 high. The target with rows 10
    // to 60 and columns 20 to 120 gives two: columns 20 to 84 and 84 to 120. An empty target gives
    // none.
    std::vector<Rect> tiles;
    for (int32 top = target.top; top < target.bottom; top += 64)
        for (int32 left = target.left; left < target.right; left += 64)
            tiles.push_back(Rect{(int16)top, (int16)left, (int16)std::min<int32>(top + 64, target.bottom),
                                 (int16)std::min<int32>(left + 64, target.right)});
    return tiles;
}

// The result is not clipped to the image, so edges may go negative: the tile 0,0,64,64 grown by 3
// becomes -3,-3,67,67. The texture requests are expected to look just like that, with the host
// filling in what lies beyond the image.
Rect Grown(const Rect& r, int16 by)
{
    return Rect{(int16)(r.top - by), (int16)(r.left - by), (int16)(r.bottom + by), (int16)(r.right + by)};
}

// Each test gets its own fixture and so its own harness. Within one test the harness state carries
// over from run to run, which the tests about later runs depend on.
class LightingEntry : public ::testing::Test {
protected:
    LightingEntry() : harness("lighting.dll") {}
    // The load is checked here and not in the constructor because a fatal assertion needs a
    // function returning void. When it fails, the test body is skipped, so the tests may use the
    // module without checking again.
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    const ModuleEntry& Entry() const { return harness.Module().Entries().at(0); }

    // A silent run with the parameters text (nothing but the host's empty
    // list when the text is empty).
    RunReport RunSilent(HostImage& image, const std::string& text, RunOptions options = RunOptions())
    {
        // The options are taken by value, so these changes stay out of the caller's copy.
        // Non-empty text replaces any parameters already set in them.
        if (!text.empty())
            options.parameters = harness.Parameters(text);
        // With nobody at the screen, a message box would hold up the run. The titles or texts of
        // the windows closed this way are found afterwards in the report's closedWindows.
        options.closeModalWindows = true;
        return harness.Run(image, options);
    }

    // Decodes the parameter list that the last run left in the harness state, so it has to be
    // called before another run replaces it. The check is non-fatal because a function with a
    // return value cannot use ASSERT.
    DescriptorList Written()
    {
        DescriptorList written;
        EXPECT_EQ(DescriptorListFromHandle(harness.State().parameters, written), noErr);
        return written;
    }

    // The settings are held through a handle, hence the two dereferences. What comes back is a
    // reference into that block and not a copy, so use it before the next run or selector call.
    const RenderRecord& Render()
    {
        EXPECT_TRUE(harness.State().settings != nullptr);
        return *(const RenderRecord*)*harness.State().settings;
    }

    ModuleHarness harness;
};

// ---- scripting ------------------------------------------------------------------

std::vector<DescriptorObject> LightsOf(const DescriptorList& written)
{
    // A missing list reads as no lights. Tests then either assert the size first or index with
    // at(), so an absent light shows up as a failure and not as a stray read.
    const DescriptorItem* lights = written.Find(C("LghS"));
    return lights ? lights->value.elements : std::vector<DescriptorObject>();
}

// The placeholder keeps an absent key apart from one written with an empty or zero value, and
// makes the failure message say which it was.
std::string ValueText(const DescriptorList& list, OSType key)
{
    const DescriptorItem* item = list.Find(key);
    return item ? FormatDescriptorValue(item->value) : std::string("(not written)");
}

DescriptorList DescriptorListOf(Handle parameters)
{
    DescriptorList list;
    EXPECT_EQ(DescriptorListFromHandle(parameters, list), noErr);
    return list;
}

// Keeps the order and any duplicates, so comparing two results checks the sequence of keys as well
// as the set.
std::vector<OSType> KeysOf(const DescriptorList& list)
{
    std::vector<OSType> keys;
    for (const DescriptorItem& item : list.items)
        keys.push_back(item.key);
    return keys;
}

// Each case goes through the same steps: text to descriptor list, an optional edit of that list, a
// run, then a check of both the list written back and the render record. Last, the written list is
// turned into words and parsed again, which must give an equal list.
TEST_F(LightingEntry, ScriptedValuesComeBackAsTheConversionsSay)
{
    // Light i gets radius 10 + i, so each light can be told from the others in the output. If the
    // first sixteen are kept, the last one has radius 25; a 26 there would mean that an earlier
    // light had been dropped.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += std::string(i ? " " : "") + "{Intn=" + std::to_string(i) + " LghT=LghO Rds=" +
                     std::to_string(10 + i) + "}";
    struct Case {
        const char* what;
        std::string text;
        int16 extraPlanes;
        // Empty for the cases that text alone can express; the loop tests it before calling.
        std::function<void(DescriptorList&)> change;   // what text cannot say
        std::function<void(const DescriptorList& written, const RenderRecord& render)> check;
    };
    const Case cases[] = {
        {"17 lights give 16", std::string(kGeometry) + " LghS=[" + seventeen + "]", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             const std::vector<DescriptorObject> lights = LightsOf(w);
             ASSERT_EQ(lights.size(), 16u);
             EXPECT_EQ(ValueText(lights[15].members, C("Rds ")), "25");
             EXPECT_EQ(render.lightCount, 16);
         }},
        {"CrnL 5 with 3 lights gives 0",
         std::string(kGeometry) + " CrnL=5 LghS=[" + kSpot + " " + kSpot + " " + kSpot + "]", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord&) {
             // CrnL counts from 0, so with three lights 2 is the highest index that fits. A value
             // beyond it falls back to 0 and is not pinned to 2; the next case shows that 2 itself
             // is kept.
             EXPECT_EQ(ValueText(w, C("CrnL")), "0");
             EXPECT_EQ(LightsOf(w).size(), 3u);
         }},
        {"CrnL 2 with 3 lights stays", std::string(kGeometry) + " CrnL=2 LghS=[" + kSpot + " " + kSpot + " " + kSpot + "]",
         0, nullptr, [](const DescriptorList& w, const RenderRecord&) { EXPECT_EQ(ValueText(w, C("CrnL")), "2"); }},
        {"an unknown LghT gives Spot", OneSpot(), 0,
         [](DescriptorList& list) {
             // Reaches the single light through the last item, which is LghS because OneSpot puts
             // it at the end. The code LghX is set directly here to stand for a kind the module
             // does not know.
             for (DescriptorItem& item : list.items[list.items.size() - 1].value.elements[0].members.items)
                 if (item.key == C("LghT"))
                     item.value.enumValue = C("LghX");
         },
         [](const DescriptorList& w, const RenderRecord& render) {
             EXPECT_EQ(ValueText(LightsOf(w).at(0).members, C("LghT")), "LghS");
             EXPECT_EQ(render.lights[0].kind, (uint32)Spot);
         }},
        {"LghD and LghO give their kinds", std::string(kGeometry) + " LghS=[{LghT=LghD} {LghT=LghO}]", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             EXPECT_EQ(ValueText(LightsOf(w).at(0).members, C("LghT")), "LghD");
             EXPECT_EQ(ValueText(LightsOf(w).at(1).members, C("LghT")), "LghO");
             EXPECT_EQ(render.lights[0].kind, (uint32)Directional);
             EXPECT_EQ(render.lights[1].kind, (uint32)Omni);
         }},
        {"Rds is pinned to -100..100 as it is read",
         std::string(kGeometry) + " LghS=[{LghT=LghO Rds=250} {LghT=LghO Rds=-250} {LghT=LghO Rds=40000}" +
             " {LghT=LghO Rds=-5} {LghT=LghO Rds=100} {LghT=LghO Rds=-100}]",
         0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             // 40000 is there because it does not fit a signed 16-bit value: narrowed first it
             // would become -25536 and be pinned to -100. The expected 100 demands that the
             // pinning comes before any such narrowing.
             const char* const pinned[] = {"100", "-100", "100", "-5", "100", "-100"};
             ASSERT_EQ(LightsOf(w).size(), 6u);
             for (size_t i = 0; i < 6; ++i)
                 EXPECT_EQ(ValueText(LightsOf(w).at(i).members, C("Rds ")), pinned[i]) << "light " << i;
             // The render takes the pinned radius: its height over the image
             // has the radius's sign.
             EXPECT_GT(render.lights[0].Z, 0);
             EXPECT_LT(render.lights[1].Z, 0);
             EXPECT_FLOAT_EQ(render.lights[0].Z, -render.lights[1].Z);
         }},
        // Ambience level 128 (ambience 1): the render record holds component / 64.
        {"ambient 65535 writes 255, reads 65280", OneSpot() + " AmbB=0 AmbC=255.99609375,255,0", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             // The text value is a component divided by 256: 255.99609375 is 65535 and 255 is
             // 65280. Writing keeps only the whole part, so both come out as 255, and a component
             // of 65535 returns as 65280 after a round trip.
             EXPECT_EQ(ValueText(w, C("AmbC")), "255,255,0");
             // Both sides use whole-number division: 65535 / 64 is 1023 and 65280 / 64 is 1020, so
             // the record still tells apart two components that are written as the same number.
             EXPECT_EQ(render.ambient[0], 65535 / 64);
             EXPECT_EQ(render.ambient[1], 65280 / 64);
             EXPECT_EQ(render.ambient[2], 0);
         }},
        {"level 0 writes -100; -100 reads 1", OneSpot() + " Glos=-101 Mtrl=-100 Exps=100", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             // Two levels share the written value -100. The input -101 gives level 0 and -100
             // gives level 1, as the record shows, yet both are written as -100. At the other end
             // 100 gives level 256.
             EXPECT_EQ(ValueText(w, C("Glos")), "-100");
             EXPECT_EQ(ValueText(w, C("Mtrl")), "-100");
             EXPECT_EQ(ValueText(w, C("Exps")), "100");
             EXPECT_EQ(render.gloss, 0);
             EXPECT_EQ(render.material, 1);
             EXPECT_EQ(render.exposure, 256);
         }},
        {"signed levels: AmbB and Intn", std::string(kGeometry) + " AmbB=-100 LghS=[{Intn=-100} {Intn=100}]", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord&) {
             EXPECT_EQ(ValueText(w, C("AmbB")), "-100");
             EXPECT_EQ(ValueText(LightsOf(w).at(0).members, C("Intn")), "-100");
             EXPECT_EQ(ValueText(LightsOf(w).at(1).members, C("Intn")), "100");
         }},
        {"WhHi and BmpA only without a channel are left out", OneSpot() + " WhHi=false BmpA=40", 1, nullptr,
         [](const DescriptorList& w, const RenderRecord&) {
             // The image does have an extra plane here; what is lacking is a BmpC that selects it.
             // The two dependent keys are dropped even though the input gave them, while BmpC
             // itself is written as 0.
             EXPECT_FALSE(w.Find(C("WhHi")));
             EXPECT_FALSE(w.Find(C("BmpA")));
             EXPECT_EQ(ValueText(w, C("BmpC")), "0");
         }},
        {"WhHi and BmpA with a channel", OneSpot() + " BmpC=4 WhHi=false BmpA=40", 1, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             EXPECT_EQ(ValueText(w, C("BmpC")), "4");
             EXPECT_EQ(ValueText(w, C("WhHi")), "false");
             EXPECT_EQ(ValueText(w, C("BmpA")), "40");
             EXPECT_EQ(render.textureChannel, 4);
             // WhHi=false turns the sign of the height scale, so with the positive BmpA of 40 the
             // scale must be negative.
             EXPECT_LT(render.heightScale, 0);
         }},
        {"Fcs only for Spot", std::string(kGeometry) + " LghS=[" + kSpot + " {LghT=LghO Fcs=50} {LghT=LghD Fcs=50}]", 0,
         nullptr,
         [](const DescriptorList& w, const RenderRecord&) {
             EXPECT_EQ(ValueText(LightsOf(w).at(0).members, C("Fcs ")), "0");
             // Both lights were given Fcs=50. The key must be missing from the output, not merely
             // reset, since it is written for spot lights alone.
             EXPECT_FALSE(LightsOf(w).at(1).members.Find(C("Fcs ")));
             EXPECT_FALSE(LightsOf(w).at(2).members.Find(C("Fcs ")));
         }},
        {"a light turned off stays off", std::string(kGeometry) + " LghS=[{On=false} " + kSpot + "]", 0, nullptr,
         [](const DescriptorList& w, const RenderRecord& render) {
             EXPECT_EQ(ValueText(LightsOf(w).at(0).members, C("On  ")), "false");
             // The light that is off is still written back, so its settings survive, but it is
             // left out of the render record: two lights in the list, one in the count.
             EXPECT_EQ(render.lightCount, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorList given;
        std::string error;
        ASSERT_TRUE(ParametersListFromText(Entry(), c.text, given, error)) << error;
        if (c.change)
            c.change(given);
        // This handle belongs to the test, unlike those from harness.Parameters, because the list
        // may have been edited after parsing. It is disposed right after the run, before the
        // result is read from the harness state.
        Handle parameters = DescriptorListToHandle(given);
        HostImage image = Flat(20, 12, 128, c.extraPlanes);
        RunOptions options;
        options.parameters = parameters;
        const RunReport report = harness.Run(image, options);
        DisposeHandle(parameters);
        ASSERT_EQ(report.result, 0);
        const DescriptorList written = Written();
        // A fatal assertion inside the check only leaves the lambda, so the round trip below still
        // runs for that case.
        c.check(written, Render());
        // What was written reads back to the same words.
        const std::string words = FormatDescriptorWords(written);
        DescriptorList again;
        ASSERT_TRUE(ParametersListFromText(Entry(), words, again, error)) << words << ": " << error;
        EXPECT_TRUE(again == written) << words;
    }
}

// Each list holds a known key with a value of the wrong type. The reader must refuse it in the
// start selector, before any pixel is touched, and must not convert it or carry on with a default.
TEST_F(LightingEntry, WrongTypedValuesEndTheStartWithTheReadersError)
{
    // A light whose position is an integer where an object is wanted: the error sits one level
    // down, inside a list element, and must still end the run.
    DescriptorObject light;
    light.classCode = C("LghS");
    light.members.AddInteger(C("Pstn"), 5);
    // The class and the member key are right, but the component is an integer. Colour components
    // have to be floating-point values, so even a whole number such as 5 is refused in this type.
    DescriptorObject colour;
    colour.classCode = C("RGBC");
    colour.members.AddInteger(C("Rd  "), 5);
    const DescriptorList cases[] = {
        DescriptorList().AddInteger(C("AmbC"), 7),
        DescriptorList().AddFloat(C("Glos"), 7.5),
        DescriptorList().AddInteger(C("LghS"), 2),
        DescriptorList().AddList(C("LghS"), {light}),
        DescriptorList().AddObject(C("AmbC"), C("RGBC"), colour.members),
    };
    for (const DescriptorList& given : cases) {
        SCOPED_TRACE(FormatDescriptorText(given));
        Handle parameters = DescriptorListToHandle(given);
        HostImage image = Flat(20, 12, 128);
        const std::vector<uint8> before(image.pixels.begin(), image.pixels.end());
        RunOptions options;
        options.parameters = parameters;
        const RunReport report = harness.Run(image, options);
        DisposeHandle(parameters);
        // Only failure is required here, not a particular code; the selector checked next tells
        // where the run ended.
        EXPECT_NE(report.result, 0);
        EXPECT_EQ(report.failedSelector, filterSelectorStart);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.pixels.begin()));
    }
    // The module goes on working after them.
    HostImage image = Flat(20, 12, 128);
    EXPECT_EQ(RunSilent(image, OneSpot()).result, 0);
}

TEST_F(LightingEntry, TheKeysWrittenAreTheTerminologysInItsOrder)
{
    // The extra plane and BmpC=4 are needed for the comparison: without a chosen channel WhHi and
    // BmpA are left out, and the written keys would be fewer than the declared ones.
    HostImage image = Flat(20, 12, 128, 1);
    const RunReport report = RunSilent(image, OneSpot() + " BmpC=4");
    ASSERT_EQ(report.result, 0);
    const DescriptorList written = Written();
    std::vector<OSType> declared;
    for (const ScriptParameter& p : Entry().parameters)
        declared.push_back(p.key);
    EXPECT_EQ(KeysOf(written), declared);
    std::vector<OSType> lightKeys;
    for (const ScriptParameter& p : ClassPropertiesOfEntry(Entry(), C("LghS")))
        lightKeys.push_back(p.key);
    // The light has to be a spot for all nine to appear, since Fcs is written only for that kind.
    // Guarding the count also keeps the comparison from passing on two empty lists.
    ASSERT_EQ(lightKeys.size(), 9u);
    EXPECT_EQ(KeysOf(LightsOf(written).at(0).members), lightKeys);
    // The colour objects' members are the host's colour keys.
    const DescriptorItem* ambient = written.Find(C("AmbC"));
    // Fatal, because the lines after it go through the pointer and read the value as an object.
    ASSERT_TRUE(ambient && ambient->value.type == typeObject);
    EXPECT_EQ(ambient->value.object.classCode, C("RGBC"));
    EXPECT_EQ(KeysOf(ambient->value.object.members), (std::vector<OSType>{C("Rd  "), C("Grn "), C("Bl  ")}));
}

// ---- host checks and selectors ------------------------------------------------------

TEST_F(LightingEntry, FinishFirstAnswers0AndAllocatesNothing)
{
    // The selectors are called directly, without a start before them, and the order matters.
    // Finish must come first, while data is still 0, to show that it does not set up the globals.
    // The unknown selector 9 is refused too, but by then the globals have been allocated, so data
    // is no longer 0.
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), filterSelectorFinish), 0);
    EXPECT_EQ(harness.State().data, 0);
    EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), 9), filterBadParameters);
    EXPECT_NE(harness.State().data, 0);
}

TEST_F(LightingEntry, TheAboutBoxClosesWithItsButtonAndAnswers0)
{
    // Has to exist before About is called, because that call does not return until the box is
    // closed. Found() then shows that the box really appeared, which the result of 0 alone would
    // not.
    DialogCloser close(L"关于光照效果", IDOK);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(close.Found());
}

// Runs with one host service taken away, or with an image mode the filter does not take. Each must
// end in the prepare selector with the pixels unchanged. A missing service gives result 1 after a
// message, the wrong mode gives filterBadMode with no window at all.
TEST_F(LightingEntry, AMissingFacilityIsToldAndAnswers1)
{
    struct Case {
        const char* what;
        std::function<void(RunOptions&)> knob;
        int16 mode;
        int16 result;
        bool message;
    };
    const Case cases[] = {
        {"no DisplayProc", [](RunOptions& o) { o.noDisplayProc = true; }, plugInModeRGBColor, 1, true},
        {"no AdvanceStateProc", [](RunOptions& o) { o.noAdvanceState = true; }, plugInModeRGBColor, 1, true},
        {"capability byte 0", [](RunOptions& o) { o.hostCapabilityByte = 0; }, plugInModeRGBColor, 1, true},
        {"a multichannel image", [](RunOptions&) {}, plugInModeMultichannel, filterBadMode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = Flat(16, 16, 90);
        // Only the mode tag changes; the pixels stay as Flat made them. The refusal therefore has
        // to come from the mode and not from the data.
        image.mode = c.mode;
        const std::vector<uint8> before(image.pixels.begin(), image.pixels.end());
        RunOptions options;
        c.knob(options);
        const RunReport report = RunSilent(image, OneSpot(), options);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
        // Fatal, since the message text is read from element 0 just below. Comparing the exact
        // count also catches a second message or one in the silent case.
        ASSERT_EQ(report.closedWindows.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_NE(report.closedWindows[0].find("错误"), std::string::npos) << report.closedWindows[0];
            EXPECT_NE(report.closedWindows[0].find("Lumora 3.0 的特别功能"), std::string::npos)
                << report.closedWindows[0];
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.pixels.begin()));
    }
}

// ---- the final pass ---------------------------------------------------------------------

TEST_F(LightingEntry, AFlatRunWalksClipped64TilesAndEndsEmpty)
{
    // The size is chosen to clip in both directions: 130 is 64 + 64 + 2 and 70 is 64 + 6, so the
    // six tiles include narrow, low and both at once.
    HostImage image = Flat(130, 70, 128);
    const RunReport report = RunSilent(image, OneSpot());
    ASSERT_EQ(report.result, 0);
    const std::vector<Rect> tiles = Tiles(Rect{0, 0, 70, 130});
    // Equal counts rule out a surplus request at the end, and keep the indexing below within the
    // recorded lists.
    ASSERT_EQ(report.inRequests.size(), tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_TRUE(SameRect(report.inRequests[i], tiles[i])) << i << ": " << RectText(report.inRequests[i]);
        EXPECT_TRUE(SameRect(report.outRequests[i], tiles[i])) << i << ": " << RectText(report.outRequests[i]);
        EXPECT_EQ(report.planeRequests[i].inFirst, 0);
        EXPECT_EQ(report.planeRequests[i].inLast, 2);
    }
    EXPECT_EQ(report.lastProgressTotal, 6);
    EXPECT_EQ(report.lastProgressDone, 6);
    // One poll of the cancel check per tile.
    EXPECT_EQ(report.cancelChecks, 6);
    // An empty input area is how the module tells the host that it wants no more tiles. A stale
    // last tile left here would keep the continue calls coming.
    const Rect& last = harness.Host().Record().InAreaRect;
    EXPECT_TRUE(last.bottom <= last.top || last.right <= last.left);
}

TEST_F(LightingEntry, WithAChannelTextureAndColourRequestsAlternateAndStopAfterTheLastColourTile)
{
    HostImage image = Flat(130, 70, 128, 1);
    // The host delivers the texture plane around each tile, padded by its edges.
    std::vector<std::string> paddingProblems;
    RunOptions options;
    // Slips a request of its own in after the start selector, when the module has already put its
    // first one into the record. The module's area and planes are saved, the host is asked for an
    // area outside the image, and then the saved values go back. Without that the module's first
    // tile would be lost.
    options.afterSelector = [&](int16 selector, FilterRecord& record) {
        if (selector != filterSelectorStart)
            return;
        const Rect asked = record.InAreaRect;
        const int16 first = record.InFirstPlane, last = record.InLastPlane;
        // Given as top, left, bottom, right: ten rows by five columns, which is where the loop
        // bounds below come from. The nearest image pixel is the top left corner, so each byte
        // must equal the height stored there.
        record.InAreaRect = Rect{-20, -30, -10, -25};   // wholly above and left of the image
        record.InFirstPlane = record.InLastPlane = 3;
        record.AdvanceStateProc();
        const uint8* in = (const uint8*)record.InPixels;
        for (int32 y = 0; y < 10; ++y)
            for (int32 x = 0; x < 5; ++x)
                if (in[(size_t)y * record.InRowStride + x] != image.at(0, 0)[3])
                    paddingProblems.push_back("outside at " + std::to_string(x) + "," + std::to_string(y));
        record.InAreaRect = asked;
        record.InFirstPlane = first;
        record.InLastPlane = last;
    };
    // The heights vary along both axes and wrap at 256, for example 129 * 2 + 69 = 327 is stored
    // as 71. The hook above sees them because it runs later, during the run. The same formula is
    // used at the end to check the plane.
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 130; ++x)
            image.at(x, y)[3] = (uint8)(x * 2 + y);
    const RunReport report = RunSilent(image, OneSpot() + " BmpC=4", options);
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(paddingProblems.empty()) << paddingProblems.size() << " bytes, first " << paddingProblems[0];
    const std::vector<Rect> tiles = Tiles(Rect{0, 0, 70, 130});
    // Two requests for each tile: the even index 2i is the texture, the odd index 2i + 1 the
    // colour, so six tiles make twelve. The count also shows that no texture request follows the
    // last colour tile.
    ASSERT_EQ(report.inRequests.size(), 2 * tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const RunReport::PlaneRequest& texture = report.planeRequests[2 * i];
        EXPECT_TRUE(SameRect(report.inRequests[2 * i], Grown(tiles[i], 3))) << RectText(report.inRequests[2 * i]);
        const Rect& out = report.outRequests[2 * i];
        // The texture step only reads heights, so it must ask for no output area; otherwise the
        // host would take back pixels from it.
        EXPECT_TRUE(out.bottom <= out.top || out.right <= out.left) << RectText(out);
        // BmpC counts channels from 1 and the planes count from 0, so channel 4 is plane 3, the
        // first one after the colours.
        EXPECT_EQ(texture.inFirst, 3);
        EXPECT_EQ(texture.inLast, 3);
        EXPECT_EQ(texture.inRequestMode, -1);
        EXPECT_EQ(texture.pluginRequestByte, 1);
        const RunReport::PlaneRequest& colour = report.planeRequests[2 * i + 1];
        EXPECT_TRUE(SameRect(report.inRequests[2 * i + 1], tiles[i])) << RectText(report.inRequests[2 * i + 1]);
        EXPECT_TRUE(SameRect(report.outRequests[2 * i + 1], tiles[i])) << RectText(report.outRequests[2 * i + 1]);
        EXPECT_EQ(colour.inFirst, 0);
        EXPECT_EQ(colour.inLast, 2);
        EXPECT_EQ(colour.outFirst, 0);
        EXPECT_EQ(colour.outLast, 2);
        EXPECT_EQ(colour.inRequestMode, -2);
        EXPECT_EQ(colour.pluginRequestByte, 0);
    }
    // Progress counts tiles and not requests: the total stays 6 although twelve requests were
    // made.
    EXPECT_EQ(report.lastProgressTotal, 6);
    EXPECT_EQ(report.lastProgressDone, 6);
    // The texture plane is left as it was.
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 130; ++x)
            ASSERT_EQ(image.at(x, y)[3], (uint8)(x * 2 + y)) << x << "," << y;
}

// With a selection smaller than the image, the tiles must start at the selection's corner, the
// heights must come from the real pixels around it, and nothing outside it may change.
TEST_F(LightingEntry, ATargetInsideTheImageWalksItsTilesAndReadsHeightsAroundThem)
{
    HostImage image = Flat(130, 70, 128, 1);
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 130; ++x)
            image.at(x, y)[3] = (uint8)(x * 3 + y * 7);
    const HostImage before = image;
    // Rows 10 to 60 and columns 20 to 120. Grown by 3 the area is still wholly inside the 130 by
    // 70 image, so a host that repeated the target's own edges would deliver wrong heights and be
    // noticed.
    const Rect target = {10, 20, 60, 120};
    const std::vector<Rect> tiles = Tiles(target);
    // Each texture delivery holds the image's heights around the tile, the
    // target's surroundings included, edges repeated beyond the image.
    int32 calls = 0, mismatches = 0, checked = 0;
    RunOptions options;
    options.target = target;
    // The counter goes up only on continue calls, because the first test short-circuits for other
    // selectors. Calls 0, 2, 4 are the texture steps, and since calls has already been raised,
    // (calls - 1) / 2 is the tile: call 2 leaves calls at 3 and gives tile 1. After the selector
    // returns, the input still holds the heights it has just used.
    options.afterSelector = [&](int16 selector, FilterRecord& record) {
        if (selector != filterSelectorContinue || calls++ % 2 != 0)
            return;
        const Rect grown = Grown(tiles[(size_t)(calls - 1) / 2], 3);
        const uint8* in = (const uint8*)record.InPixels;
        for (int32 y = grown.top; y < grown.bottom; ++y)
            for (int32 x = grown.left; x < grown.right; ++x, ++checked) {
                // The clamp expresses the rule that edges repeat beyond the image. For this target
                // it changes nothing, but it keeps the check right if the target is moved to a
                // border.
                const uint8 expected = image.at(std::clamp(x, 0, 129), std::clamp(y, 0, 69))[3];
                // Mismatches are counted and judged once after the run, so a wrong delivery gives
                // one failure and not thousands.
                mismatches += in[(size_t)(y - grown.top) * record.InRowStride + (x - grown.left)] != expected;
            }
    };
    const RunReport report = RunSilent(image, OneSpot() + " BmpC=4", options);
    ASSERT_EQ(report.result, 0);
    ASSERT_EQ(report.inRequests.size(), 2 * tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_TRUE(SameRect(report.inRequests[2 * i], Grown(tiles[i], 3))) << RectText(report.inRequests[2 * i]);
        EXPECT_TRUE(SameRect(report.outRequests[2 * i + 1], tiles[i])) << RectText(report.outRequests[2 * i + 1]);
    }
    // Zero mismatches would prove nothing if the hook had not looked at any byte. With both tiles
    // visited it compares 56 * 70 + 56 * 42 = 6272.
    EXPECT_GT(checked, 0);
    EXPECT_EQ(mismatches, 0);
    // Nothing outside the target changes.
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 130; ++x)
            if (y < target.top || y >= target.bottom || x < target.left || x >= target.right) {
                // Four bytes, so the extra plane is compared along with the three colours.
                ASSERT_EQ(std::memcmp(image.at(x, y), before.at(x, y), 4), 0) << x << "," << y;
            }
}

// The host allows three channels while the parameters ask for channel 4. The result must match a
// run that names no channel, without even a request for the texture plane.
TEST_F(LightingEntry, AChannelAboveTheLimitRendersFlat)
{
    HostImage flat = Flat(130, 70, 128, 1);
    ASSERT_EQ(RunSilent(flat, OneSpot()).result, 0);
    HostImage limited = Flat(130, 70, 128, 1);
    // The raised square makes the test meaningful: were the channel read after all, its edges
    // would change the shading and the two images would differ.
    for (int32 y = 40; y < 60; ++y)
        for (int32 x = 40; x < 60; ++x)
            limited.at(x, y)[3] = 255;
    RunOptions options;
    options.channelLimit = 3;
    const RunReport report = RunSilent(limited, OneSpot() + " BmpC=4", options);
    ASSERT_EQ(report.result, 0);
    // One request per tile, six, where a run with the texture would make twelve.
    ASSERT_EQ(report.inRequests.size(), 6u);
    for (const RunReport::PlaneRequest& p : report.planeRequests) {
        EXPECT_EQ(p.inFirst, 0);
        EXPECT_EQ(p.inLast, 2);
    }
    // Only the colours are compared, since the extra planes differ by design.
    for (int32 y = 0; y < 70; ++y)
        for (int32 x = 0; x < 130; ++x)
            ASSERT_EQ(std::memcmp(flat.at(x, y), limited.at(x, y), 3), 0) << x << "," << y;
    // The channel stays in the parameters, for a document that has it.
    EXPECT_EQ(ValueText(Written(), C("BmpC")), "4");
}

TEST_F(LightingEntry, ACancelInEitherPassAnswers1AndLeavesTheImage)
{
    struct Case {
        const char* what;
        std::string text;
        // The number of the cancel check from which the host answers yes. The module polls once
        // per tile, so 3 lets two tiles of the flat run go through first, and the image must still
        // show nothing of them afterwards.
        int32 cancelFrom;
    };
    const Case cases[] = {
        {"flat, first tile", OneSpot(), 1},
        {"flat, third tile", OneSpot(), 3},
        {"texture pass, second tile", OneSpot() + " BmpC=4", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = Flat(130, 70, 128, 1);
        const std::vector<uint8> before(image.pixels.begin(), image.pixels.end());
        RunOptions options;
        options.cancelFromCall = c.cancelFrom;
        const RunReport report = RunSilent(image, c.text, options);
        EXPECT_EQ(report.result, 1);
        EXPECT_EQ(report.failedSelector, filterSelectorContinue);
        // Equality shows that the module stops at the first positive answer and does not poll
        // again.
        EXPECT_EQ(report.cancelChecks, c.cancelFrom);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.pixels.begin()));
        // A cancel during rendering keeps the module's globals, unlike a cancel in the very first
        // dialog, where data goes back to 0.
        EXPECT_NE(harness.State().data, 0);
    }
}

// Makes the k-th write to the descriptor fail, for positions spread over the whole list. The error
// has to come through from any depth as the result of the finish selector, after the tiles are
// done.
TEST_F(LightingEntry, AFailedDescriptorWriteIsTheFinishsResult)
{
    // Puts in order: Glos Mtrl Exps AmbB, AmbC's three components and the
    // object, CrnL BmpC PrvW PrvX PrvO, the light count, then the light's own.
    const int32 failAt[] = {1, 6, 8, 12, 14, 17, 23};
    for (int32 k : failAt) {
        SCOPED_TRACE("put " + std::to_string(k));
        HostImage image = Flat(20, 12, 128);
        RunOptions options;
        options.failDescriptorWriteAt = k;
        const RunReport report = RunSilent(image, OneSpot(), options);
        EXPECT_EQ(report.result, descErrWriteFailed);
        EXPECT_EQ(report.failedSelector, filterSelectorFinish);
    }
    HostImage image = Flat(20, 12, 128);
    RunOptions options;
    // Far more than the number of writes, so the failure does not strike. This control run shows
    // that setting the knob alone does no harm.
    options.failDescriptorWriteAt = 1000;
    EXPECT_EQ(RunSilent(image, OneSpot(), options).result, 0);
}

// The globals and the height buffer stay for the module's life; every later
// run gives back the rest: blocks, host buffers, worker threads, readers.
TEST_F(LightingEntry, RunsLeaveNothingAllocated)
{
    // The parameter handles are the harness's until it ends: made first.
    std::vector<Handle> parameters;
    for (const char* text : {" BmpC=4", " BmpC=4", " BmpC=0", " BmpC=4 BmpA=10"})
        parameters.push_back(harness.Parameters(OneSpot() + text));
    RunOptions options;
    options.closeModalWindows = true;
    options.parameters = parameters[0];
    HostImage first = Flat(150, 90, 128, 1);
    ASSERT_EQ(harness.Run(first, options).result, 0);
    // The baseline is taken after one full run, when the lasting allocations exist. The later
    // images have the same size and the first run already used the texture, so nothing lasting
    // should need to be added.
    const int32 blocks = PIMemoryLiveBlocks();
    for (size_t run = 1; run < parameters.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        HostImage image = Flat(150, 90, 128, 1);
        options.parameters = parameters[run];
        ASSERT_EQ(harness.Run(image, options).result, 0);
        EXPECT_EQ(PIThreadsLiveWorkers(), 0);
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
        EXPECT_EQ(harness.Host().LiveBuffers(), 0);
        EXPECT_EQ(OpenDescriptorReaders(), 0);
        EXPECT_EQ(OpenDescriptorWriters(), 0);
    }
    // A run through the dialog gives back its preview buffers and caches too.
    HostImage image = Flat(150, 90, 128, 1);
    options.showDialog = true;
    // Switched off so that the dialog is ended by the closer below pressing its OK button, and not
    // by the harness as if it were a stray message box.
    options.closeModalWindows = false;
    options.parameters = parameters[1];
    DialogCloser ok(L"光照效果", 1007);
    ASSERT_EQ(harness.Run(image, options).result, 0);
    EXPECT_TRUE(ok.Found());
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    EXPECT_EQ(PIMemoryLiveBlocks(), blocks);
    EXPECT_EQ(harness.Host().LiveBuffers(), 0);
}

// ---- the dialog's runs ---------------------------------------------------------------------

TEST_F(LightingEntry, ACancelledFirstDialogDropsTheSetALaterOneRestoresIt)
{
    {
        // The first dialog of this harness is cancelled before any set of values has been
        // accepted. There is nothing to go back to, so the module must release its globals, seen
        // as data being 0.
        HostImage image = Flat(90, 60, 128);
        RunOptions options;
        options.showDialog = true;
        DialogCloser cancel(L"光照效果", 1008);
        const RunReport report = harness.Run(image, options);
        EXPECT_TRUE(cancel.Found());
        EXPECT_EQ(report.result, 1);
        EXPECT_EQ(harness.State().data, 0);
    }
    HostImage image = Flat(90, 60, 128);
    ASSERT_EQ(RunSilent(image, OneSpot() + " Glos=50 Exps=-20").result, 0);
    // Kept as the reference: the last run of the test must write exactly these parameters again.
    const std::string first = harness.LastParameters();
    {
        // The dialog moves the gloss and turns the light off, then is cancelled.
        HostImage again = Flat(90, 60, 128);
        RunOptions options;
        options.parameters = harness.Parameters(OneSpot() + " Glos=50 Exps=-20");
        // Changes two values in the dialog and then cancels, so the edits must be undone. The
        // render record checked below has to show the gloss and the light count from before the
        // clicks.
        const RunReport report = RunWithDialogScript(harness, again, L"光照效果", [](DialogDriver& d, HWND dialog) {
            d.MoveSlider(dialog, 1027, 10);
            d.Click(dialog, 1021);
            d.Click(dialog, 1008);
        }, options);
        EXPECT_EQ(report.result, 1);
        EXPECT_NE(harness.State().data, 0);
        EXPECT_EQ(Render().gloss, 192);   // the first level whose scripted value reaches 50
        EXPECT_EQ(Render().lightCount, 1);
    }
    // The set the later run went back to is the scripted one.
    HostImage third = Flat(90, 60, 128);
    RunOptions options;
    options.closeModalWindows = true;
    ASSERT_EQ(harness.Run(third, options).result, 0);
    EXPECT_EQ(harness.LastParameters(), first);
}

TEST_F(LightingEntry, TheTextureListNamesTheHostsChannelsAndThePickedOneGivesBumps)
{
    HostImage image = Flat(130, 70, 128, 1);
    for (int32 y = 20; y < 50; ++y)
        for (int32 x = 40; x < 90; ++x)
            image.at(x, y)[3] = 255;
    RunOptions options;
    // The name arrives as four bytes, two per character, in the host's code page. The list is
    // expected to show the two converted characters, so the test also covers that conversion.
    options.channelNames = {"Red", "Green", "Blue", std::string("\xb0\xbc\xcd\xb9", 4)};   // 凹凸 in GBK
    std::vector<std::wstring> entries;
    const RunReport report = RunWithDialogScript(harness, image, L"光照效果", [&](DialogDriver& d, HWND dialog) {
        HWND list = GetDlgItem(dialog, 1005);
        // The entries are read while the dialog is open, because the list box is gone once it
        // closes; the comparison waits until after the run.
        const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            wchar_t text[300] = {};
            // Keeps the text within the buffer of 300. A longer entry would be recorded as an
            // empty string and then fail the comparison.
            if (SendMessageW(list, CB_GETLBTEXTLEN, (WPARAM)i, 0) < 300)
                SendMessageW(list, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
            entries.push_back(text);
        }
        // Entry 0 is the "none" line, so the index in the list is the channel number itself: entry
        // 4 is the fourth channel and must be written as BmpC=4.
        d.PickComboEntry(dialog, 1005, 4);
        d.Click(dialog, 1007);
    }, options);
    ASSERT_EQ(report.result, 0);
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"无", L"Red", L"Green", L"Blue", L"凹凸"}));
    EXPECT_EQ(harness.LastValue("BmpC"), "4");
    // Plane 3 must be asked for once per tile, six times here, which shows that the choice reached
    // the render and not only the parameters.
    const size_t textureRequests = std::count_if(report.planeRequests.begin(), report.planeRequests.end(),
                                                 [](const RunReport::PlaneRequest& p) { return p.inFirst == 3; });
    EXPECT_EQ(textureRequests, Tiles(Rect{0, 0, 70, 130}).size());
}

// ---- what the host serves the module ---------------------------------------------------

TEST_F(LightingEntry, TheHostNamesChannelsAnswersThePickerAndShowsMaskedMaps)
{
    HostImage image = Flat(24, 16, 128, 2);
    RunOptions options;
    // Four names for an image with five channels. The empty one must stay empty, the one of 300
    // characters must come back uncut, and the fifth channel, left without a name, gets the
    // default "Alpha 2".
    options.channelNames = {"", "Green", "Blue", std::string(300, 'n')};
    RunOptions::ColourPick red;
    red.colour[0] = 255;
    RunOptions::ColourPick cancelled;
    cancelled.result = 1;
    // Two prepared answers for three calls: a pick, a cancel, and then nothing left, which the
    // host must report as an error.
    options.colourPicks = {red, cancelled};
    std::vector<std::string> names;
    int32 count = 0;
    // Filled with 99 so that a call which did not happen cannot pass for the result 0.
    int16 picks[4] = {99, 99, 99, 99};
    int16 chosen[3] = {0, 0, 0};
    int16 displayed[3] = {99, 99, 99};
    DisplayCopy masked;
    options.afterSelector = [&](int16 selector, FilterRecord& record) {
        if (selector != filterSelectorStart)
            return;
        PropertyProcs* procs = record.PropertyProcs;
        ASSERT_TRUE(procs != nullptr);
        ASSERT_EQ(procs->getPropertyProc(kHostSignature, propNumberOfChannels, 0, &count, nullptr), 0);
        for (int32 i = 0; i < count; ++i) {
            int32 simple = 0;
            Handle name = nullptr;
            ASSERT_EQ(procs->getPropertyProc(kHostSignature, propChannelName, i, &simple, &name), 0);
            ASSERT_TRUE(name != nullptr);
            // The name has no terminator, so its length is the size of the handle. An empty name
            // may have no data behind it, hence the fallback to "".
            names.push_back(std::string(*name ? *name : "", (size_t)HostGetHandleSize(record.HandleProcs, name)));
            // Each returned name belongs to the caller and must be released through the host's own
            // procedures.
            HostDisposeHandle(record.HandleProcs, name);
        }
        int32 simple = 0;
        Handle none = nullptr;
        // count is one past the last channel. The call must fail and leave the handle null, so
        // there is nothing to release.
        EXPECT_NE(procs->getPropertyProc(kHostSignature, propChannelName, count, &simple, &none), 0);
        EXPECT_TRUE(none == nullptr);

        // The request of 36 bytes: size, then the colour's components at 20.
        uint8 request[36] = {};
        const int32 size = 36;
        std::memcpy(request, &size, 4);
        const int16 grey[3] = {10, 20, 30};
        std::memcpy(request + 20, grey, sizeof grey);
        // A length byte of 4 followed by the text. The escape ends where it should because "p" is
        // not a hexadecimal digit.
        const uint8 prompt[] = "\x04pick";
        const uint8* promptPointer = prompt;
        std::memcpy(request + 32, &promptPointer, 4);
        picks[0] = record.ColorPickerProc(request);
        // Saved at once, because the next two calls reuse the same request and the checks are
        // about the first answer.
        std::memcpy(chosen, request + 20, sizeof chosen);
        picks[1] = record.ColorPickerProc(request);
        picks[2] = record.ColorPickerProc(request);

        // A version-1 map over white by its mask; a version 2 is refused.
        uint8 pixels[2 * 3] = {0, 0, 0, 0, 0, 0};
        uint8 opacity[2] = {255, 0};
        PreviewMaskEntry mask = {nullptr, opacity, 2, 1, 0};
        PreviewPixelMap map = {};
        map.version = 1;
        map.bounds = VRect{0, 0, 1, 2};
        map.imageMode = plugInModeRGBColor;
        map.rowBytes = 6;
        map.colBytes = 3;
        map.planeBytes = 1;
        map.baseAddr = pixels;
        map.masks = &mask;
        const VRect all = {0, 0, 1, 2};
        displayed[0] = record.DisplayProc(&map, &all, 0, 0, nullptr);
        // Copied before the next call, which is accepted as well and would replace the recorded
        // display.
        masked = harness.Host().LastDisplay();
        map.version = 0;
        displayed[1] = record.DisplayProc(&map, &all, 0, 0, nullptr);
        map.version = 2;
        displayed[2] = record.DisplayProc(&map, &all, 0, 0, nullptr);
    };
    ASSERT_EQ(RunSilent(image, OneSpot(), options).result, 0);
    // Three colours and two extra planes.
    ASSERT_EQ(count, 5);
    EXPECT_EQ(names, (std::vector<std::string>{"", "Green", "Blue", std::string(300, 'n'), "Alpha 2"}));
    EXPECT_EQ(picks[0], 0);
    EXPECT_EQ(chosen[0], 255);
    EXPECT_EQ(chosen[1], 0);
    EXPECT_EQ(picks[1], 1);
    EXPECT_EQ(picks[2], errPlugInHostInsufficient);
    EXPECT_EQ(displayed[0], 0);
    EXPECT_EQ(displayed[1], 0);
    EXPECT_EQ(displayed[2], filterBadParameters);
    EXPECT_EQ(masked.version, 1);
    EXPECT_EQ(masked.mask, (std::vector<uint8>{255, 0}));
}

// ---- end to end ------------------------------------------------------------------------------

// The mean of each colour plane over a square of side 2 r + 1 around (cx, cy).
struct Mean {
    double r, g, b;
    // The usual luma weights for red, green and blue. They add up to 1, so the result stays on the
    // 0 to 255 scale that the thresholds use.
    double Luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};
// The square is cut off at the image border and n counts only the pixels that were read, so the
// mean stays right near an edge. The centre should lie in the image: a square wholly outside would
// leave n at 0. Radius 3 around (4, 4) averages 49 pixels.
Mean MeanAround(const HostImage& image, int32 cx, int32 cy, int32 r)
{
    double sum[3] = {0, 0, 0};
    int32 n = 0;
    for (int32 y = std::max(0, cy - r); y <= std::min(image.height - 1, cy + r); ++y)
        for (int32 x = std::max(0, cx - r); x <= std::min(image.width - 1, cx + r); ++x, ++n)
            for (int p = 0; p < 3; ++p)
                sum[p] += image.at(x, y)[p];
    return Mean{sum[0] / n, sum[1] / n, sum[2] / n};
}

// Shows the dialog with no parameters given and accepts it untouched, so the picture and the
// written values both come from the module's defaults.
TEST_F(LightingEntry, TheDefaultLightCastsAYellowPoolWithDarkCorners)
{
    HostImage image = Flat(512, 512, 128);
    RunOptions options;
    options.showDialog = true;
    DialogCloser ok(L"光照效果", 1007);
    const RunReport report = harness.Run(image, options);
    ASSERT_TRUE(ok.Found());
    ASSERT_EQ(report.result, 0);
    // The pool: the brightest spot of the image (the spot's footprint lies
    // toward its first axis), yellow.
    int32 bestX = 0, bestY = 0, best = -1;
    for (int32 y = 0; y < image.height; y += 4)
        for (int32 x = 0; x < image.width; x += 4)
            if (image.at(x, y)[0] + image.at(x, y)[1] > best) {
                best = image.at(x, y)[0] + image.at(x, y)[1];
                bestX = x;
                bestY = y;
            }
    const Mean pool = MeanAround(image, bestX, bestY, 4);
    EXPECT_GT(pool.r, 200) << bestX << "," << bestY;
    EXPECT_GT(pool.g, 200) << bestX << "," << bestY;
    EXPECT_LT(pool.b, pool.r - 100) << "the pool is yellow";
    // The centres lie 8 pixels in from each side, 503 being 511 - 8, so a square of radius 6 fits
    // without being cut off.
    const int32 corners[4][2] = {{8, 8}, {503, 8}, {8, 503}, {503, 503}};
    for (const auto& corner : corners) {
        const Mean dark = MeanAround(image, corner[0], corner[1], 6);
        EXPECT_LT(dark.Luma(), pool.Luma() / 4) << corner[0] << "," << corner[1];
        EXPECT_LT(dark.Luma(), 64) << corner[0] << "," << corner[1];
    }
    // The dialog's defaults are what the run writes back.
    const DescriptorList written = Written();
    ASSERT_EQ(LightsOf(written).size(), 1u);
    EXPECT_EQ(ValueText(LightsOf(written)[0].members, C("Clr ")), "255,255,0");
    EXPECT_EQ(ValueText(LightsOf(written)[0].members, C("LghT")), "LghS");
}

// A scripted run whose parameters lack the preview geometry (or give a
// work-area centre on its left edge) takes the dialog's for it: it lights
// the image as the parameters the dialog wrote do.
TEST_F(LightingEntry, ARunWithoutThePreviewKeysTakesTheDialogs)
{
    {
        HostImage image = Flat(300, 200, 128);
        RunOptions options;
        options.showDialog = true;
        DialogCloser ok(L"光照效果", 1007);
        ASSERT_EQ(harness.Run(image, options).result, 0);
        ASSERT_TRUE(ok.Found());
    }
    const DescriptorList written = Written();
    ASSERT_NE(written.Find(C("PrvW")), nullptr);
    // The third case below sets both keys to the same value; it only tests something if the
    // dialog's own values differ.
    ASSERT_NE(ValueText(written, C("PrvX")), ValueText(written, C("PrvO")));

    // Each run in a set that never saw the dialog.
    auto silentRun = [](const DescriptorList& parameters, HostImage& image, DescriptorList& back) {
        ModuleHarness fresh("lighting.dll");
        ASSERT_TRUE(fresh.Loaded());
        RunOptions options;
        options.parameters = DescriptorListToHandle(parameters);
        options.closeModalWindows = true;
        const RunReport report = fresh.Run(image, options);
        DisposeHandle(options.parameters);
        ASSERT_EQ(report.result, 0);
        // Filling in the geometry must not bring up a dialog or a message on the way.
        EXPECT_TRUE(report.closedWindows.empty());
        back = DescriptorListOf(fresh.State().parameters);
    };
    HostImage expected = Flat(300, 200, 128);
    DescriptorList replayed;
    silentRun(written, expected, replayed);
    // Guards the comparison: if the light washed out the whole image to white, any geometry would
    // give the same pixels and the cases below would pass without proving anything.
    ASSERT_LT(MeanAround(expected, 4, 4, 3).Luma(), 250) << "the dialog's light leaves dark corners";

    auto drop = [](DescriptorList& list, OSType key) {
        list.items.erase(std::remove_if(list.items.begin(), list.items.end(),
                                        [key](const DescriptorItem& item) { return item.key == key; }),
                         list.items.end());
    };
    struct Case {
        const char* what;
        std::function<void(DescriptorList&)> change;
    };
    const Case cases[] = {
        {"without PrvW, PrvX and PrvO",
         [&](DescriptorList& list) {
             for (OSType key : {C("PrvW"), C("PrvX"), C("PrvO")})
                 drop(list, key);
         }},
        {"without PrvW", [&](DescriptorList& list) { drop(list, C("PrvW")); }},
        {"PrvX equal to PrvO, PrvW 0",
         [](DescriptorList& list) {
             // With all three at 0 the centre coincides with the work area's left edge and the
             // width is 0, so the keys are present but unusable and must be treated like missing
             // ones.
             for (DescriptorItem& item : list.items)
                 if (item.key == C("PrvX") || item.key == C("PrvO") || item.key == C("PrvW"))
                     item.value.integer = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorList parameters = written;
        c.change(parameters);
        HostImage image = Flat(300, 200, 128);
        DescriptorList back;
        silentRun(parameters, image, back);
        // Counts the pixels that differ and expects none; equal pixels mean that the same geometry
        // was used, not merely a similar one.
        int32 differing = 0;
        for (int32 y = 0; y < image.height; ++y)
            for (int32 x = 0; x < image.width; ++x)
                differing += std::memcmp(image.at(x, y), expected.at(x, y), 3) != 0;
        EXPECT_EQ(differing, 0) << "pixels unlike the run with the dialog's parameters";
        // The geometry that was filled in must also be written back, so a later replay of that
        // list has the keys the input lacked.
        for (OSType key : {C("PrvW"), C("PrvX"), C("PrvO")})
            EXPECT_EQ(ValueText(back, key), ValueText(written, key)) << DescriptorCodeText(key);
    }
}

TEST_F(LightingEntry, AWhiteSquareInABumpChannelComesOutEmbossed)
{
    // A square of 128 pixels in the middle of the image: its centre is 192 + 64 = 256.
    const int32 side = 512, low = 192, high = 320;
    HostImage image = Flat(side, side, 128, 1);
    for (int32 y = low; y < high; ++y)
        for (int32 x = low; x < high; ++x)
            image.at(x, y)[3] = 255;
    // The copy has the same white square in its extra plane, but its run names no channel. Any
    // difference between the two results therefore comes from the bump settings and not from the
    // input.
    HostImage flat = image;
    const std::string light = std::string(kGeometry) +
                              " AmbB=20 LghS=[{Clr=255,255,255 Intn=40 LghT=LghD Pstn=0,0 Vct0=60,60}]";
    ASSERT_EQ(RunSilent(flat, light).result, 0);
    ASSERT_EQ(RunSilent(image, light + " BmpC=4 WhHi=true BmpA=100").result, 0);
    // Away from the edges the surface is flat either way.
    EXPECT_NEAR(MeanAround(image, 256, 256, 10).Luma(), MeanAround(flat, 256, 256, 10).Luma(), 3);
    EXPECT_NEAR(MeanAround(image, 96, 96, 10).Luma(), MeanAround(flat, 96, 96, 10).Luma(), 3);
    // Opposite edges of the raised square: one side turns to the light, the
    // other away from it.
    struct Pair {
        const char* what;
        // The first point lies on the square's low edge and the second on its last row or column
        // inside, high - 1.
        int32 ax, ay, bx, by;
    };
    const Pair pairs[] = {
        {"left and right edges", low, 256, high - 1, 256},
        {"top and bottom edges", 256, low, 256, high - 1},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.what);
        // Radius 2 takes in both sides of the edge, for example columns 190 to 194 around 192, so
        // the slope is caught even if it is shifted by a pixel.
        const double a = MeanAround(image, p.ax, p.ay, 2).Luma(), b = MeanAround(image, p.bx, p.by, 2).Luma();
        const double flatA = MeanAround(flat, p.ax, p.ay, 2).Luma(), flatB = MeanAround(flat, p.bx, p.by, 2).Luma();
        // Taking the larger and the smaller change leaves open which edge faces the light. What
        // must hold is that one of the pair gets brighter than the flat run by more than 10 and
        // the other darker by more than 10.
        EXPECT_GT(std::max(a - flatA, b - flatB), 10) << a << " " << b << " flat " << flatA << " " << flatB;
        EXPECT_LT(std::min(a - flatA, b - flatB), -10) << a << " " << b << " flat " << flatA << " " << flatB;
    }
}

}  // namespace
