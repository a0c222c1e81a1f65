// Colour spaces loaded into the cache, the colours the colour operators
// leave in the graphics state when a compiled list plays, Separation
// tables, extended graphics states and sampled functions against exact
// sample arithmetic.
#include <cmath>
#include <string>
#include <vector>

#include "pdflib/core/objects/TavStream.h"
#include "pdflib/tests/content/MachineKit.h"

using contenttest::MachineTest;
using contenttest::PageCode;

namespace {

// Writes the bytes as a PDF hex string, two lowercase digits a byte, so {7, 255} gives <07ff>. The
// result is spliced into text that Obj parses, where raw bytes such as a parenthesis or a zero
// would need escaping.
std::string HexOf(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s + ">";
}

// The fixed-point value of b/255, the scale on which an 8-bit table byte becomes a colour
// component: Byte(255) is one and Byte(210) is about 0.8235. It divides with QSFixedDiv, so the
// expected values carry the library's own rounding and can be compared exactly.
QSFixed Byte(uint32_t b)
{
    return QSFixedDiv(static_cast<QSFixed>(b) * kQSFixedOne, 255 * kQSFixedOne);
}

}  // namespace

// Checks which colour spaces the cache accepts. A space it refuses gives a null entry here, not a
// raised error, which is why the loads are not wrapped in Raised.
TEST_F(MachineTest, IndexedTablesNeedEveryByte)
{
    // A highest index of 255 over an RGB base needs 256 * 3 = 768 table bytes. One byte fewer must
    // refuse the space as a whole; it is not padded or shortened.
    for (const size_t bytes : {size_t{768}, size_t{767}}) {
        const std::string space = "[/Indexed /DeviceRGB 255 " + HexOf(std::vector<uint8_t>(bytes, 7)) + "]";
        PageResEntry* entry = PageResCacheLoad(gPageNames.ColorSpace, Obj(space), nullptr);
        EXPECT_EQ(entry != nullptr, bytes == 768) << bytes;
        if (entry) {
            // The cache hands out the common entry type, and the key it was loaded under
            // (ColorSpace) tells which concrete type the cast may use.
            const PageSpaceEntry* indexed = reinterpret_cast<const PageSpaceEntry*>(entry);
            EXPECT_EQ(indexed->indexed.lookupSize, 768u);
            // An Indexed colour takes one operand, the index, although its base has three
            // components.
            EXPECT_EQ(indexed->components, 1u);
            PageResCacheRelease(entry);
        }
    }
    struct Refused {
        const char* space;
    };
    // Among the refusals are an unknown family, a highest index above 255, Pattern used as a base
    // or alternate space, and a tint transform of function type 2. The last entry is a marker that
    // the loop body replaces with an ICCBased array.
    for (const char* space : {"[/CalCMYK << >>]", "[/Indexed /DeviceGray 256 <00>]", "[/Indexed /Pattern 0 <>]",
                              "[/Pattern /Pattern]", "[/Separation /S /Pattern /Identity]", "/Nonsense",
                              "[/Separation /S /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>]",
                              "[/ICCBased @Indexed]"}) {
        // A stream cannot be written inside a direct object's text, so the marker is parsed as an
        // array with null in slot 1, and the profile stream is put there afterwards.
        TavObj object = Obj(space == std::string("[/ICCBased @Indexed]") ? "[/ICCBased null]" : space);
        if (space == std::string("[/ICCBased @Indexed]")) {
            // An ICC profile whose Alternate is not a device or CIE-based space.
            const TavObj profile = Stream("<< /N 1 >>", "icc");
            TavDictPut(TavStreamDict(profile), A("Alternate"), Obj("[/Indexed /DeviceGray 1 <00ff>]"));
            TavArrayPut(object, 1, profile);
        }
        EXPECT_EQ(PageResCacheLoad(gPageNames.ColorSpace, object, nullptr), nullptr) << space;
    }
}

// Each case is compiled, played and then compared with the fill colour left in the graphics state.
// Reports from compiling and from playing land in the same list, so the codes are read after both.
TEST_F(MachineTest, ColourOperatorsSetTheGraphicsState)
{
    // 33 bytes make 11 RGB entries for the indexes 0 to 10. Byte i is i * 7, so entry n holds 21n,
    // 21n + 7 and 21n + 14; entry 10 is 210, 217, 224, and the largest value still fits a byte.
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < 33; ++i)
        table.push_back(static_cast<uint8_t>(i * 7));
    // The text @ICC is no PDF syntax: it marks the place where the profile stream goes, and must
    // be cut out before the text is parsed.
    const std::string resources =
        "<< /ColorSpace << /Ix [/Indexed /DeviceRGB 10 " + HexOf(table) +
        "] /Lab [/Lab << /WhitePoint [1 1 1] /Range [-50 50 -60 60] >>] /Sep [/Separation /Spot /DeviceGray /Identity] "
        "/ICC [/ICCBased @ICC] /Gray [/CalGray << /WhitePoint [1 1 1] >>] >> >>";
    // What one content string should leave behind. Just the components listed in values are
    // compared, so a gray case lists one.
    struct Case {
        const char* content;
        int32_t model;
        std::vector<QSFixed> values;
        uint16_t cie;
        std::vector<QSErrorCode> reported;
    };
    // A device component of 1 is stored as 0xFFFF, not as 0x10000, while 0.5 is stored as 0x8000.
    // The Lab case keeps its own ranges and is compared in whole fixed units.
    const QSFixed top = 0xFFFF;
    // Indexes are clamped and then truncated: 300 becomes 10, -1 becomes 0 and 2.9 becomes 2,
    // whose entry is 42, 49, 56. Lab operands are clamped as well: 120 70 -70 gives 100 50 -60. A
    // space that is not found is reported, and the following 0.5 sc still sets a gray. Two
    // operands for a three-component space are reported as a wrong count.
    const std::vector<Case> cases = {
        {"/Ix cs 300 sc", kPageModelRGB, {Byte(210), Byte(217), Byte(224)}, 0, {}},
        {"/Ix cs -1 sc", kPageModelRGB, {Byte(0), Byte(7), Byte(14)}, 0, {}},
        {"/Ix cs 2.9 sc", kPageModelRGB, {Byte(42), Byte(49), Byte(56)}, 0, {}},
        {"/Lab cs 120 70 -70 sc", kPageModelLab, {100 * kQSFixedOne, 50 * kQSFixedOne, -60 * kQSFixedOne}, 1, {}},
        {"/ICC cs 1 0 0.5 sc", kPageModelRGB, {top, 0, 0x8000}, 0, {}},
        {"/Gray cs 0.5 sc", kPageModelGray, {0x8000}, 1, {}},
        {"/Sep cs 0.25 sc", kPageModelGray, {0x4000}, 0, {}},
        {"0 0.5 1 0 k", kPageModelCMYK, {0, 0x8000, top, 0}, 0, {}},
        {"2 g", kPageModelGray, {top}, 0, {}},
        {"/DeviceRGB cs 0.5 0.5 sc", 0, {0, 0, 0, 0}, 0, {PageCode(pageErrWrongArgsForSetColor)}},
        {"/Nope cs 0.5 sc", kPageModelGray, {0x8000}, 0, {PageCode(pageErrColorSpaceNotFound)}},
        {"1 0 0 rg 0.5 0.5 RG", 0, {0, 0, 0, 0}, 0, {PageCode(pageErrWrongArgsForSetColor)}},
    };
    // This profile has no Alternate; the expected RGB model goes with its N of 3.
    const TavObj icc = Stream("<< /N 3 >>", "profile");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        reports_.clear();
        // The resources are parsed anew for each case, with null in place of the four characters
        // of @ICC.
        const TavObj res = Obj(resources.substr(0, resources.find("@ICC")) + "null" +
                               resources.substr(resources.find("@ICC") + 4));
        // Walks to the ICC array in the fresh resources and puts the shared profile stream into
        // slot 1, where the null was.
        TavArrayPut(TavDictGet(TavDictGet(res, A("ColorSpace")), A("ICC")), 1, icc);
        PageMachine* machine = Open(Stream("<< >>", c.content), res);
        ASSERT_EQ(RunAll(machine), 0u);
        ASSERT_EQ(PlayAll(machine), 0u);
        const PageColor& fill = machine->gstate->fillColor;
        EXPECT_EQ(Codes(), c.reported);
        EXPECT_EQ(fill.model, c.model);
        EXPECT_EQ(fill.cie, c.cie);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(fill.values[i], c.values[i]) << i;
        // A wrong operand count clears both colours, not just the one being set: in the last case
        // rg has already set the fill, yet the failing RG leaves fill and stroke equal to
        // kPageColorZero. The comparison covers the whole struct, so a new field must be cleared
        // too.
        if (!c.reported.empty() && c.reported[0] == PageCode(pageErrWrongArgsForSetColor)) {
            const PageColor& stroke = machine->gstate->strokeColor;
            EXPECT_EQ(memcmp(&fill, &kPageColorZero, sizeof fill), 0);
            EXPECT_EQ(memcmp(&stroke, &kPageColorZero, sizeof stroke), 0);
        }
    }
}

// The resources define DefaultRGB but no DefaultGray. So rg ends up in CalRGB, with the cie mark
// set, while the stroke space stays DeviceGray.
TEST_F(MachineTest, DefaultSpacesTakeThePlaceOfDeviceSpaces)
{
    PageMachine* machine = OpenText("1 0 0 rg /DeviceGray CS",
                                    "<< /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [1 1 1] >>] >> >>");
    ASSERT_EQ(RunAll(machine), 0u);
    ASSERT_EQ(PlayAll(machine), 0u);
    EXPECT_EQ(machine->gstate->fillFamily, A("CalRGB"));
    EXPECT_EQ(machine->gstate->fillColor.cie, 1u);
    EXPECT_EQ(machine->gstate->fillColor.values[0], 0xFFFF);
    EXPECT_EQ(machine->gstate->strokeFamily, A("DeviceGray"));
}

// An image in a Separation space gets its tint transform evaluated in advance: 256 rows, one for
// each 8-bit tint, with as many bytes a row as the alternate space has components.
TEST_F(MachineTest, SeparationImagesGetATableOfTheirTransform)
{
    // One input, three outputs and two samples: tint 0 gives 00 00 00 and tint 1 gives ff 80 40.
    const std::string sampled =
        "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>";
    // The length is passed because the data starts with zero bytes, which would end a plain C
    // string at once.
    const std::string samples = std::string("\x00\x00\x00\xff\x80\x40", 6);
    struct Case {
        const char* alternate;
        bool identity;
        QSErrorCode code;
    };
    // Identity yields one value, which fits DeviceGray. DeviceRGB needs three, so that pairing is
    // refused, with the code returned and not raised.
    for (const Case c : {Case{"/DeviceRGB", false, 0}, Case{"/DeviceGray", true, 0},
                         Case{"/DeviceRGB", true, PageCode(pageErrBadColorSpace)}}) {
        SCOPED_TRACE(std::string(c.alternate) + (c.identity ? " Identity" : ""));
        PageMachine* machine = OpenText("");
        const TavObj space = Obj(std::string("[/Separation /Spot ") + c.alternate + " /Identity]");
        if (!c.identity)
            TavArrayPut(space, 3, Stream(sampled, samples));
        const TavObj image = Stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", "\x01");
        TavDictPut(TavStreamDict(image), A("ColorSpace"), space);
        PageImageAttrs attrs;
        ASSERT_EQ(PageImageAttrsFromXObject(machine, image, &attrs), c.code);
        if (c.code)
            continue;
        EXPECT_EQ(attrs.family, A("Separation"));
        const uint32_t n = c.identity ? 1 : 3;
        // 256 bytes for the gray alternate, 768 for RGB.
        ASSERT_EQ(attrs.lookupSize, 256 * n);
        if (c.identity) {
            for (uint32_t t = 0; t < 256; ++t)
                EXPECT_EQ(attrs.lookup[t], t);
        } else {
            // Row 255 starts at byte 765 and equals the second sample. Row 128 lies at 128/255 of
            // the way: 0x80 gives 128 * 128 / 255 = 64.25, so 64, and a difference of one is
            // accepted for rounding.
            const uint8_t last[3] = {0xff, 0x80, 0x40};
            for (uint32_t k = 0; k < 3; ++k) {
                EXPECT_EQ(attrs.lookup[255 * 3 + k], last[k]);
                EXPECT_EQ(attrs.lookup[k], 0);
                // Halfway: the linear mean of the two samples, rounded.
                EXPECT_NEAR(attrs.lookup[128 * 3 + k], std::lround(last[k] * 128 / 255.0), 1);
            }
        }
    }
}

TEST_F(MachineTest, ExtendedGraphicsStates)
{
    const TavObj name = Obj("/Identity");
    // TR as an array needs four functions, and three are refused. Unlike the refused colour spaces
    // above, a bad graphics state raises out of the load.
    EXPECT_EQ(Raised([&] {
        PageResCacheLoad(gPageNames.ExtGState, Obj("<< /TR [/Identity /Identity /Identity] >>"), nullptr);
    }), PageCode(pageErrWrongOperand));
    EXPECT_EQ(Raised([&] { PageResCacheLoad(gPageNames.ExtGState, Obj("<< /HTP [1] >>"), nullptr); }),
              PageCode(pageErrWrongOperand));
    // The names A, B and C are no known functions, yet the load accepts them: it checks the shape
    // of the array and leaves the names unresolved.
    PageResEntry* four = PageResCacheLoad(gPageNames.ExtGState, Obj("<< /TR [/Identity /A /B /C] /HTP [3 4] >>"), nullptr);
    ASSERT_NE(four, nullptr);
    const PageExtGStateEntry* e = reinterpret_cast<const PageExtGStateEntry*>(four);
    EXPECT_EQ(e->hasTR, 1u);
    EXPECT_EQ(e->singleTransfer, 0u);
    EXPECT_EQ(e->halftonePhase[1], 4);
    PageResCacheRelease(four);
    (void)name;
    // gs sets stroke adjustment and overprint; a wrong Type is reported.
    PageMachine* machine = OpenText("/A gs /B gs /C gs",
                                    "<< /ExtGState << /A << /SA false /OP true >> /B << /Type /Font >> >> >>");
    ASSERT_EQ(RunAll(machine), 0u);
    ASSERT_EQ(PlayAll(machine), 0u);
    EXPECT_EQ(machine->gstate->strokeAdjust, 0u);
    EXPECT_EQ(machine->gstate->overprint, 1u);
    // The codes come in the order of the gs operators. /C is absent from the resources and gives
    // the last one; the two before it come from an entry that was found but could not be used.
    EXPECT_EQ(Codes(), (std::vector<QSErrorCode>{PageCode(pageErrWrongOperand), PageCode(pageErrBadEGS),
                                                 PageCode(pageErrEGStateNotFound)}));
}

// Reads packed samples at each depth from 1 to 32 bits and compares them with value / (2^bits -
// 1).
TEST_F(MachineTest, SampledFunctionsReadEveryDepth)
{
    struct Case {
        int bits;
        std::string samples;
        std::vector<uint32_t> values;  // one output, Size = values.size()
        std::string decode;
    };
    // Samples are packed from the high bit down with no gap between them: 0xb0 is 1011 0000 and
    // gives 1, 0, 1, 1; 0xc9 gives 3, 0, 2, 1. At 12 bits, ab c1 23 45 60 reads as abc, 123, 456,
    // and the last four bits are left over. The 32-bit data holds zero bytes, so its length is
    // given.
    const std::vector<Case> cases = {
        {1, "\xb0", {1, 0, 1, 1}, ""},
        {2, "\xc9", {3, 0, 2, 1}, ""},
        {4, "\xf3", {15, 3}, ""},
        {8, "\x10\xfe", {0x10, 0xfe}, ""},
        {12, "\xab\xc1\x23\x45\x60", {0xabc, 0x123, 0x456}, ""},
        {16, "\xff\xff\x12\x34", {0xffff, 0x1234}, "/Decode [0 1]"},
        {24, "\x12\x34\x56\xff\xff\xff", {0x123456, 0xffffff}, ""},
        {32, std::string("\x89\xab\xcd\xef\x00\x00\x00\x01", 8), {0x89abcdef, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const size_t n = c.values.size();
        const TavObj stream = Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" + std::to_string(n) +
                                         "] /BitsPerSample " + std::to_string(c.bits) + " " + c.decode + " >>",
                                     c.samples);
        PageResEntry* entry = PageResCacheLoad(gPageNames.Function, stream, nullptr);
        ASSERT_NE(entry, nullptr);
        PageFunctionEntry* f = reinterpret_cast<PageFunctionEntry*>(entry);
        // Computed as a double, since 2^32 - 1 is exact there but not in a float.
        const double top = std::ldexp(1.0, c.bits) - 1;
        for (size_t i = 0; i < n; ++i) {
            // Places the input on sample i, so no neighbour is mixed in: three samples are read at
            // 0, 0.5 and 1. The cases have at least two values, which keeps n - 1 above zero.
            const float x = static_cast<float>(i) / static_cast<float>(n - 1);
            float out[4] = {};
            ASSERT_EQ(Raised([&] { PageFunctionSample(nullptr, f, &x, out); }), 0u);
            EXPECT_NEAR(out[0], c.values[i] / top, 1e-6) << i;
        }
        PageResCacheRelease(entry);
    }
}

TEST_F(MachineTest, SampledFunctionsInterpolateAcrossInputs)
{
    // Size [2 2]: samples s(c0, c1) at index c0 + 2 c1.
    const TavObj stream = Stream("<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8 >>",
                                 std::string("\x00\x64\xc8\xff", 4));
    PageResEntry* entry = PageResCacheLoad(gPageNames.Function, stream, nullptr);
    ASSERT_NE(entry, nullptr);
    PageFunctionEntry* f = reinterpret_cast<PageFunctionEntry*>(entry);
    // The names give the two coordinates. The first input varies fastest, so 0x64 = 100 at index 1
    // is s10 and 0xc8 = 200 at index 2 is s01.
    const double s00 = 0, s10 = 100, s01 = 200, s11 = 255;
    struct Point {
        float x, y;
    };
    // The corners return a sample unchanged, the middle gives (0 + 100 + 200 + 255) / 4 = 138.75
    // before the division by 255, and (2, -1) lies outside the Domain and must act as (1, 0),
    // giving 100.
    for (const Point p : {Point{0, 0}, Point{1, 1}, Point{0.5f, 0.5f}, Point{0.25f, 0.75f}, Point{2, -1}}) {
        const double x = p.x < 0 ? 0 : p.x > 1 ? 1 : p.x, y = p.y < 0 ? 0 : p.y > 1 ? 1 : p.y;
        const double expected = ((1 - x) * (1 - y) * s00 + x * (1 - y) * s10 + (1 - x) * y * s01 + x * y * s11) / 255;
        const float in[2] = {p.x, p.y};
        float out[4] = {};
        ASSERT_EQ(Raised([&] { PageFunctionSample(nullptr, f, in, out); }), 0u);
        EXPECT_NEAR(out[0], expected, 1e-5) << p.x << " " << p.y;
    }
    PageResCacheRelease(entry);
    // Too few sample bytes for the Size: refused on first use.
    const TavObj shortStream =
        Stream("<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [4] /BitsPerSample 8 >>", "abc");
    // Four samples need four bytes and the stream has three. The load succeeds all the same; the
    // shortage raises when PageFunctionSample is called, and the entry still has to be released
    // after that.
    PageResEntry* shortEntry = PageResCacheLoad(gPageNames.Function, shortStream, nullptr);
    ASSERT_NE(shortEntry, nullptr);
    const float x = 0.5f;
    float out[4];
    EXPECT_EQ(Raised([&] { PageFunctionSample(nullptr, reinterpret_cast<PageFunctionEntry*>(shortEntry), &x, out); }),
              PageCode(pageErrBadFunction));
    PageResCacheRelease(shortEntry);
}

TEST_F(MachineTest, FunctionsOutsideTheLimitsAreRefused)
{
    const std::string one = "/Domain [0 1] /Size [2] /BitsPerSample 8";
    // These are refused by the load itself. The Size of 65536 by 65536 asks for 2^32 samples, a
    // product that wraps to 0 in 32 bits, so it must not pass as a small table. The others include
    // a Domain with an odd count or reversed bounds, a Size of 0 and a depth of 3 bits.
    for (const std::string& keys : std::vector<std::string>{
             "/FunctionType 2 /Domain [0 1] /Range [0 1]",
             "/FunctionType 0 " + one + " /Range [0 1 0 1 0 1 0 1 0 1]",  // five outputs
             "/FunctionType 0 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Size [2 2 2 2 2 2 2 2 2] "
             "/BitsPerSample 8 /Range [0 1]",  // nine inputs
             "/FunctionType 0 /Domain [0 1 0 1] /Size [65536 65536] /BitsPerSample 8 /Range [0 1]",
             "/FunctionType 0 /Domain [0 1] /Size [2000000000] /BitsPerSample 32 /Range [0 1 0 1]",
             "/FunctionType 0 /Domain [0 1 2] /Size [2] /BitsPerSample 8 /Range [0 1]",
             "/FunctionType 0 /Domain [1 0] /Size [2] /BitsPerSample 8 /Range [0 1]",
             "/FunctionType 0 /Domain [0 1] /Size [0] /BitsPerSample 8 /Range [0 1]",
             "/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 3 /Range [0 1]",
         }) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(Raised([&] { PageResCacheLoad(gPageNames.Function, Stream("<< " + keys + " >>", "xxxx"), nullptr); }),
                  PageCode(pageErrBadFunction));
    }
    // A function given by name: Identity only.
    QSFixed out[4];
    // Identity copies the input, here 0.25 in fixed point, to the first output.
    EXPECT_EQ(Raised([&] { PageFunctionEval(nullptr, 0x4000, Obj("/Identity"), out); }), 0u);
    EXPECT_EQ(out[0], 0x4000);
    EXPECT_EQ(Raised([&] { PageFunctionEval(nullptr, 0x4000, Obj("/Other"), out); }), PageCode(pageErrBadFunction));
}
