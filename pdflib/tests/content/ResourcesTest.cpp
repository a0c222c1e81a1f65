// Text runs, images, colour spaces, fonts, names and font copies through
// the layer's entry points, with the leak oracle after every test.
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSUtil.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/tests/content/ContentKit.h"

using contenttest::ContentTest;
using contenttest::Fix;

namespace {

// Fixed numbers hold 65536 for 1.0, so this matrix leaves text and images at their own size, at
// the origin.
const QSFixedMatrix kIdentity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};

// A simple font whose code c has width `widths[c - 32]`.
std::string WidthsFont(const std::vector<int>& widths, const std::string& more = "")
{
    // LastChar follows from the number of widths: two widths give 33, so codes 32 and 33 are
    // covered. The font box is 1500 wide and runs from -200 to 800, figures the box test below
    // relies on.
    std::string text = "<< /Type /Font /Subtype /Type1 /BaseFont /Test /FirstChar 32 /LastChar " +
                       std::to_string(31 + widths.size()) + " /Widths [";
    for (int w : widths)
        text += " " + std::to_string(w);
    return text + "] /FontDescriptor << /FontName /Test /Flags 32 /FontBBox [0 -200 1500 800] >> " + more + ">>";
}

}  // namespace

// Adds one run per case and compares its advance with a sum worked out by hand, in units of an em.
// The state passed in is also read back and compared byte for byte.
TEST_F(ContentTest, AdvancesOfRuns)
{
    struct Case {
        const char* name;
        std::vector<int> widths;  // codes 32, 33, ...
        std::string bytes;
        PDETextState state;
        QSFixed dx;
    };
    // Widths are thousandths of an em. "!!!" is 3 * 250 = 0.75, plus three times 0.5 of character
    // spacing; " ! " is 1.25, plus 0.25 for each of its two spaces. Two codes of 60000 add up to
    // 120000, more than 16 bits hold, and must give 120.0. The first two cases sit on either side
    // of the point where the expected value changes from fixed division to a float.
    const std::vector<Case> cases = {
        {"w 32766", {32766}, " ", {}, QSFixedDiv(32766 * kQSFixedOne, 1000 * kQSFixedOne)},
        {"w 32767", {32767}, " ", {}, QSFloatToFixed(32.767f)},
        {"Tc x count", {500, 250}, "!!!", {kPDECharSpacingSet, Fix(0.5), 0, 0}, Fix(0.75) + 3 * Fix(0.5)},
        {"Tw per 32", {500, 250}, " ! ", {kPDEWordSpacingSet, 0, Fix(0.25), 0}, Fix(1.25) + 2 * Fix(0.25)},
        {"no wrap", {60000}, "  ", {}, QSFloatToFixed(120.0f)},
    };
    for (const Case& c : cases) {
        PDEFontRec* font = PDEFontFromTavObj(Obj(WidthsFont(c.widths)));
        PDEObject text = PDETextCreate();
        PDETextAdd(text, kPDETextRun, 0, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                   static_cast<int32_t>(c.bytes.size()), font, nullptr, 0, &c.state, sizeof c.state, &kIdentity, nullptr);
        QSFixedPoint advance;
        PDETextGetAdvance(text, kPDETextRun, 0, &advance);
        EXPECT_EQ(advance.h, c.dx) << c.name;
        EXPECT_EQ(advance.v, 0) << c.name;
        PDETextState back;
        PDETextGetTextState(text, kPDETextRun, 0, &back, sizeof back);
        // Compares the whole structure, so fields the case left at zero must come back as zero
        // too.
        EXPECT_EQ(std::memcmp(&back, &c.state, sizeof back), 0) << c.name;
        Release(text);
        Release(font);
    }
    // Vertical writing: (0, w) with the W2 width.
    PDEFontRec* vertical = PDEFontFromTavObj(
        Obj("<< /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [<< /Subtype /CIDFontType0 "
            "/BaseFont /V /DW2 [880 -1000] /W2 [1 [-500 500 880]] >>] >>"));
    // Identity-V reads two bytes a code, so these are codes 1 and 2. Code 1 has -500 from W2 and
    // code 2 falls back to the -1000 of DW2, together -1500.
    const uint8_t codes[4] = {0, 1, 0, 2};
    EXPECT_EQ(PDEFontGetStringWidth(vertical, codes, 4), -1500);
    const QSFixedPoint advance = PDEAdvanceOfBytes(vertical, codes, 4, 0, 0);
    // In vertical writing the whole advance goes into v: -1500 thousandths are -1.5, and h stays
    // 0.
    EXPECT_EQ(advance.h, 0);
    EXPECT_EQ(advance.v, Fix(-1.5));
    Release(vertical);
}

// Builds one text object step by step, so every count depends on the adds before it. Inserting by
// byte splits a run in two; the later parts check bad addresses, the boxes of stroked text, the
// resources listed and a copy without graphics states.
TEST_F(ContentTest, RunsByByteSplitAndBoxes)
{
    // Ten widths cover codes 32 to 41, and each character used here is half an em wide.
    PDEFontRec* font = PDEFontFromTavObj(Obj(WidthsFont({500, 500, 500, 500, 500, 500, 500, 500, 500, 500})));
    PDEObject text = PDETextCreate();
    const uint8_t five[5] = {'!', '"', '#', '$', '%'};
    const uint8_t one[1] = {' '};
    PDETextAdd(text, kPDETextChar, 0, five, 5, font, nullptr, 0, nullptr, 0, &kIdentity, nullptr);
    EXPECT_EQ(PDETextGetNumRuns(text), 1);
    QSFixedRect box;
    PDETextGetBBox(text, kPDETextRun, 0, &box);
    // Asking for the box has stored it with the run.
    EXPECT_TRUE(PDETextRunBoxKnown(text, 0));
    // The font box is 1.5 em wide: an em comes off before the advance.
    EXPECT_EQ(box.right, Fix(0.5) + Fix(2.5));
    EXPECT_EQ(box.left, 0);
    // Integer division cuts towards zero: -13107.2 becomes -13107, and the top, 52428.8, becomes
    // 52428.
    EXPECT_EQ(box.bottom, -200 * 65536 / 1000);
    EXPECT_EQ(box.top, 800 * 65536 / 1000);
    // Split at byte 2: 2, new, 3; the third moved by two bytes' advance.
    PDETextAdd(text, kPDETextChar, 2, one, 1, font, nullptr, 0, nullptr, 0, &kIdentity, nullptr);
    ASSERT_EQ(PDETextGetNumRuns(text), 3);
    EXPECT_EQ(PDETextGetRunNumBytes(text, 0), 2);
    EXPECT_EQ(PDETextGetRunNumBytes(text, 1), 1);
    EXPECT_EQ(PDETextGetRunNumBytes(text, 2), 3);
    // The first run went from five bytes to two, so the box stored for it no longer holds and must
    // be worked out again.
    EXPECT_FALSE(PDETextRunBoxKnown(text, 0));
    QSFixedMatrix m;
    PDETextGetMatrix(text, kPDETextRun, 2, &m);
    // Two bytes of half an em each. The inserted character's own width is not added, or this would
    // be 1.5.
    EXPECT_EQ(m.h, Fix(1.0));
    uint8_t bytes[8];
    EXPECT_EQ(PDETextGetText(text, kPDETextRun, 2, bytes), 3);
    EXPECT_EQ(std::memcmp(bytes, five + 2, 3), 0);
    // Counted over the whole text, which now reads ! " space # $ %, byte 3 is the first one of the
    // third run.
    EXPECT_EQ(PDETextGetText(text, kPDETextChar, 3, bytes), 1);
    EXPECT_EQ(bytes[0], '#');
    // Position 0 inserts first, the total appends.
    PDETextAdd(text, kPDETextChar, 0, one, 1, font, nullptr, 0, nullptr, 0, &kIdentity, nullptr);
    // The text has seven bytes at this point, so position 7 lies behind the last one and starts a
    // fifth run.
    PDETextAdd(text, kPDETextChar, PDETextGetNumBytes(text), five, 1, font, nullptr, 0, nullptr, 0, &kIdentity, nullptr);
    ASSERT_EQ(PDETextGetNumRuns(text), 5);
    EXPECT_EQ(PDETextGetRunNumBytes(text, 0), 1);
    EXPECT_EQ(PDETextGetRunNumBytes(text, 4), 1);
    // Runs 0 to 4 and bytes 0 to 7 exist, which makes 5 and 8 below the first addresses out of
    // range. The third bad call names neither a run nor a byte.
    EXPECT_EQ(PDETextGetNumBytes(text), 8);
    // Bad addresses.
    for (auto call : {+[](PDEObject t) { PDETextGetRunNumBytes(t, 5); },
                      +[](PDEObject t) { PDETextGetText(t, kPDETextChar, 8, nullptr); },
                      +[](PDEObject t) { PDETextGetText(t, 0, 0, nullptr); }})
        EXPECT_EQ(Raised([&] { call(text); }), 0x40000003u);
    // A font passed as a text raises a code of its own, different from that of a bad address.
    EXPECT_EQ(Raised([&] { PDETextGetNumRuns(reinterpret_cast<PDEObject>(font)); }), 0x40100002u);
    // Stroked modes inflate by half the width times sqrt 2, through the
    // stroke matrix.
    PDEGState state;
    PDEGStateSetDefault(&state);
    // A width of 2 makes half the width exactly 1.0, so the inflation is sqrt 2 itself.
    state.lineWidth = 2 * kQSFixedOne;
    const PDETextState stroke{kPDERenderModeSet, 0, 0, 1};
    const QSFixedMatrix doubled{2 * kQSFixedOne, 0, 0, 2 * kQSFixedOne, 0, 0};
    PDEObject stroked = PDETextCreate();
    // Four runs that differ in render mode or stroke matrix: stroke, stroke through a doubling
    // matrix, fill and stroke, and invisible. The box of each is looked at by its run number.
    PDETextAdd(stroked, kPDETextRun, kPDETextAppend, five, 1, font, &state, sizeof state, &stroke, sizeof stroke,
               &kIdentity, nullptr);
    PDETextAdd(stroked, kPDETextRun, kPDETextAppend, five, 1, font, &state, sizeof state, &stroke, sizeof stroke,
               &kIdentity, &doubled);
    const PDETextState fillStroke{kPDERenderModeSet, 0, 0, 2}, invisible{kPDERenderModeSet, 0, 0, 3};
    PDETextAdd(stroked, kPDETextRun, kPDETextAppend, five, 1, font, &state, sizeof state, &fillStroke,
               sizeof fillStroke, &kIdentity, nullptr);
    PDETextAdd(stroked, kPDETextRun, kPDETextAppend, five, 1, font, &state, sizeof state, &invisible,
               sizeof invisible, &kIdentity, nullptr);
    // One times 92682 / 65536, about 1.4142. The glyph box starts at 0, so a stroked box starts at
    // -w.
    const QSFixed w = QSFixedMul(kQSFixedOne, 92682);
    PDETextGetBBox(stroked, kPDETextRun, 0, &box);
    EXPECT_EQ(box.left, -w);
    PDETextGetBBox(stroked, kPDETextRun, 1, &box);
    // The stroke matrix doubles the pen and not the text, so the inflation doubles.
    EXPECT_EQ(box.left, -2 * w);
    PDETextGetBBox(stroked, kPDETextRun, 2, &box);
    EXPECT_EQ(box.left, -w);
    PDETextGetBBox(stroked, kPDETextRun, 3, &box);
    // Invisible text draws no stroke and keeps the plain box, although its state has the same line
    // width.
    EXPECT_EQ(box.left, 0);
    std::vector<PDEObject> seen;
    PDEElementEnumResources(stroked,
                            [](PDEObject r, PDEObject, void* d) -> uint16_t {
                                static_cast<std::vector<PDEObject>*>(d)->push_back(r);
                                // Answers 1 each time, and all four calls arrive. The runs share
                                // one font, which is still handed over once per run.
                                return 1;
                            },
                            &seen);
    EXPECT_EQ(seen.size(), 4u);  // each run's font; its state holds no object
    // The flag leaves the graphics states out of the copy, so asking the copy for one raises.
    PDEObject copy = PDEElementCopy(stroked, kPDECopyNoGState);
    EXPECT_EQ(Raised([&] { PDETextGetGState(copy, kPDETextRun, 0, &state, sizeof state); }), 0x40000003u);
    for (PDEObject o : {copy, stroked, text})
        Release(o);
    Release(font);
}

// Checks that equal spaces share one record, then what each family answers for components, highest
// index and table, then ICCBased spaces and a DeviceN image.
TEST_F(ContentTest, ColourSpaces)
{
    PDEColorSpaceRec* rgb = PDEColorSpaceFromFamily(A("DeviceRGB"));
    PDEColorSpaceRec* again = PDEColorSpaceFromTavObj(Obj("/DeviceRGB"));
    EXPECT_EQ(rgb, again);
    // Both calls returned one record and each took a reference, so it is released twice.
    EXPECT_EQ(rgb->head.refCount, 2);
    Release(again);
    Release(rgb);
    // hival and lookup are the codes the two calls raise, 0 for success; the values read are not
    // compared. components is -1 where counting raises.
    struct Case {
        std::string space;
        int32_t components;
        QSErrorCode hival;
        QSErrorCode lookup;
        const char* effective;
    };
    // Has no Alternate, so the device space has to be chosen from N.
    const TavObj profile3 = Stream("<< /N 3 >>", "profile");
    const TavObj profileGray = Stream("<< /N 1 /Alternate /DeviceGray >>", "profile");
    // 32 names are the most a DeviceN space may have here; the case that adds C32 makes 33 and
    // raises.
    std::string colorants32;
    for (int i = 0; i < 32; ++i)
        colorants32 += " /C" + std::to_string(i);
    // Index 255 over RGB needs 256 * 3 = 768 bytes, that is 1536 hex digits; two digits fewer
    // leave the table a byte short, which the lookup raises while the highest index still reads.
    // -1 and 256 lie just outside the range of that index. An Indexed space counts one component
    // whatever its base, while a Pattern counts those of its underlying space.
    const std::vector<Case> cases = {
        {"[/Indexed /DeviceRGB 255 <" + std::string(1536, 'a') + ">]", 1, 0, 0, "Indexed"},
        {"[/Indexed /DeviceRGB 255 <" + std::string(1534, 'a') + ">]", 1, 0, 0x2007002A, "Indexed"},
        {"[/Indexed /DeviceRGB -1 <00>]", 1, 0x20070008, 0x20070008, "Indexed"},
        {"[/Indexed /DeviceRGB 256 <00>]", 1, 0x20070008, 0x20070008, "Indexed"},
        {"[/Pattern /DeviceCMYK]", 4, 0x40000003, 0x40000003, "Pattern"},
        {"[/Lab << >>]", 3, 0x40000003, 0x40000003, "Lab"},
        {"[/DeviceN [/A] /DeviceGray << >>]", 1, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN [/Cyan /Magenta /Spot1 /Spot2 /Spot3] /DeviceCMYK << >>]", 5, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN [" + colorants32 + "] /DeviceGray << >>]", 32, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN [" + colorants32 + " /C32] /DeviceGray << >>]", -1, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN [] /DeviceGray << >>]", -1, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN [/A 1] /DeviceGray << >>]", -1, 0x40000003, 0x40000003, "DeviceN"},
        {"[/DeviceN /A /DeviceGray << >>]", -1, 0x40000003, 0x40000003, "DeviceN"},
        {"[/Pattern [/DeviceN [/A /B] /DeviceGray << >>]]", 2, 0x40000003, 0x40000003, "Pattern"},
        {"[/Indexed [/DeviceN [/A /B] /DeviceGray << >>] 1 <00010203>]", 1, 0, 0, "Indexed"},
    };
    for (const Case& c : cases) {
        PDEColorSpaceRec* space = PDEColorSpaceFromTavObj(Obj(c.space));
        // A raise leaves n at -1, so the one expected number also tells whether a raise is due.
        int32_t n = -1;
        QSErrorCode code = Raised([&] { n = PDEColorSpaceGetNumComps(space); });
        EXPECT_EQ(n, c.components) << c.space.substr(0, 40);
        EXPECT_EQ(code, c.components < 0 ? 0x40100001u : 0u);
        EXPECT_EQ(Raised([&] { PDEColorSpaceGetHiVal(space); }), c.hival) << c.space.substr(0, 40);
        // Room for the largest table in the cases, 256 entries of three bytes.
        std::vector<uint8_t> buffer(768);
        EXPECT_EQ(Raised([&] { PDEColorSpaceGetLookup(space, buffer.data()); }), c.lookup) << c.space.substr(0, 40);
        EXPECT_STREQ(QSAtomGetString(PDEColorSpaceEffectiveFamily(space)), c.effective);
        Release(space);
    }
    // ICCBased: N components, acting as the Alternate or the device space of N.
    const TavObj iccArray = TavNewArray(doc_, 0, 2);
    // Built by hand because the profile is a stream, which can't be written inside the array's
    // text.
    TavArrayPut(iccArray, 0, TavNewName(doc_, 0, A("ICCBased")));
    TavArrayPut(iccArray, 1, profile3);
    PDEColorSpaceRec* srgb = PDEColorSpaceFromTavObj(iccArray);
    EXPECT_EQ(PDEColorSpaceGetNumComps(srgb), 3);
    EXPECT_STREQ(QSAtomGetString(PDEColorSpaceEffectiveFamily(srgb)), "DeviceRGB");
    PDEColorSpaceRec* same = PDEColorSpaceFromTavObj(iccArray);
    EXPECT_EQ(same, srgb);
    // The profile is exchanged under a live record, and the record answers with the new one:
    // components and family are read from the array when asked for and not kept from creation.
    TavArrayPut(iccArray, 1, profileGray);
    EXPECT_EQ(PDEColorSpaceGetNumComps(srgb), 1);
    EXPECT_STREQ(QSAtomGetString(PDEColorSpaceEffectiveFamily(srgb)), "DeviceGray");
    // The second lookup of the array returned the same record with a reference of its own, hence
    // two releases.
    Release(same);
    Release(srgb);
    // A DeviceN image's samples carry one component per colorant.
    const TavObj spot = Stream("<< /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                               "/ColorSpace [/DeviceN [/A /B] /DeviceGray << >>] >>",
                               std::string(12, 'x'));
    // 3 * 2 pixels with two colorants of one byte each make the 12 bytes expected. Counting one
    // component would give 6.
    PDEImageRec* spotImage = PDEImageCreateFromXObject(spot, &kIdentity, nullptr, nullptr);
    EXPECT_EQ(PDEImageGetDataLen(spotImage), 12u);
    Release(spotImage);
}

// Starts with the length arithmetic alone, then reads images made from streams, inline data and
// attributes, and follows who holds a mask colour's pattern.
TEST_F(ContentTest, ImageDataLengthsAndReads)
{
    // n is the number of components and bpc the bits of each; w and h are in pixels.
    struct Length {
        int64_t n, bpc, w, h;
        uint32_t length;
        QSErrorCode code;
    };
    // A row is rounded up to whole bytes: 9 pixels of one bit take 2, and three rows 6. 65536 *
    // 32767 is 0x7FFF0000 and still fits; one more row reaches 0x80000000 and raises. The case of
    // 65536 squared with 8 bytes a pixel is 2 to the 35th, which would come out as 0 in 32 bits.
    for (const Length& c : std::vector<Length>{{1, 1, 1, 1, 1, 0},
                                               {3, 8, 5, 2, 30, 0},
                                               {1, 1, 9, 3, 6, 0},
                                               {4, 16, 1, 1, 8, 0},
                                               {1, 8, 65536, 32767, 0x7FFF0000u, 0},
                                               {1, 8, 65536, 32768, 0, 0x2007000E},
                                               {4, 16, 65536, 65536, 0, 0x2007000E},
                                               {1, 8, 0, 5, 0, 0x20070008},
                                               {1, 8, 5, -1, 0, 0x20070008}}) {
        // Set to 0 because the cases that raise expect it untouched.
        uint32_t length = 0;
        EXPECT_EQ(Raised([&] { length = PDEImageDataLength(c.n, c.bpc, c.w, c.h); }), c.code) << c.w << "x" << c.h;
        EXPECT_EQ(length, c.length);
    }
    // 2 * 2 pixels of three bytes, exactly the 12 letters.
    const std::string pixels = "abcdefghijkl";
    const TavObj stream = Stream("<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", pixels);
    PDEImageRec* image = PDEImageCreateFromXObject(stream, &kIdentity, nullptr, nullptr);
    EXPECT_EQ(PDEImageGetDataLen(image), 12u);
    uint8_t data[12];
    PDEImageGetData(image, 0, data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 12), pixels);
    PDEImageAttrs attrs;
    PDEImageGetAttrs(image, &attrs, sizeof attrs);
    EXPECT_EQ(attrs.flags, kPDEImageIsXObject);
    EXPECT_EQ(attrs.width, 2);
    // Short data.
    const TavObj shortStream = Stream("<< /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", pixels);
    // Making the image succeeds. It needs 3 * 2 * 3 = 18 bytes and the stream has 12, which shows
    // when the data is read.
    PDEImageRec* shortImage = PDEImageCreateFromXObject(shortStream, &kIdentity, nullptr, nullptr);
    uint8_t big[18];
    EXPECT_EQ(Raised([&] { PDEImageGetData(shortImage, 0, big); }), 0x2007001Eu);
    // Inline images: a length that differs raises; a mask has no space.
    const TavObj inlineDict = Obj("<< /W 4 /H 2 /BPC 1 /IM true /D [1 0] >>");
    // Four pixels of one bit fill one byte a row, so two rows need two bytes and a length of 1 is
    // refused.
    const uint8_t two[2] = {0xF0, 0x0F};
    EXPECT_EQ(Raised([&] { PDEImageCreateInline(inlineDict, &kIdentity, nullptr, nullptr, two, 1); }), 0x40000003u);
    PDEImageRec* mask = PDEImageCreateInline(inlineDict, &kIdentity, nullptr, nullptr, two, 2);
    EXPECT_EQ(PDEImageGetColorSpace(mask), nullptr);
    PDEImageGetAttrs(mask, &attrs, sizeof attrs);
    EXPECT_EQ(attrs.flags, kPDEImageIsMask | kPDEImageHasDecode);
    // The 1 of /D [1 0] comes back as a fixed number.
    EXPECT_EQ(attrs.decode[0], kQSFixedOne);
    // The mask colour's pattern is held by the image: it outlives the
    // graphics state that set it and the copy.
    PDEPatternRec* pattern = PDEPatternFromTavObj(Obj("<< /PatternType 1 >>"));
    PDEMaskColor color{};
    color.pattern = pattern;
    PDEImageRec* painted = PDEImageCreateInline(inlineDict, &kIdentity, nullptr, &color, two, 2);
    // Gives up the test's own reference; from here the image keeps the pattern alive.
    Release(pattern);
    PDEObject paintedCopy = PDEElementCopy(reinterpret_cast<PDEObject>(painted), 0);
    Release(painted);
    EXPECT_EQ(pattern->resource.head.kind, kPDEPattern);
    // With the pattern's maker and the first image released, the copy's reference is the one left.
    // Releasing the copy ends the pattern, so the pointer must not be used after that.
    EXPECT_EQ(pattern->resource.head.refCount, 1);
    Release(paintedCopy);
    // An image from attributes moves into the scratch document.
    PDEImageAttrs made{kPDEImageIsXObject, 2, 1, 8, {}};
    PDEColorSpaceRec* gray = PDEColorSpaceFromFamily(A("DeviceGray"));
    // 2 by 1 pixels of 8 bits in gray take the two bytes passed.
    PDEImageRec* fromAttrs =
        PDEImageCreate(&made, sizeof made, &kIdentity, 0, gray, nullptr, nullptr, nullptr, two, 2);
    EXPECT_EQ(PDEImageIsXObject(fromAttrs), 1);
    uint8_t back[2];
    PDEImageGetData(fromAttrs, 0, back);
    EXPECT_EQ(std::memcmp(back, two, 2), 0);
    for (void* o : {static_cast<void*>(image), static_cast<void*>(shortImage), static_cast<void*>(mask),
                    static_cast<void*>(fromAttrs), static_cast<void*>(gray)})
        Release(o);
}

// Covers widths by code, font attributes, string widths for several font types, writing modes, and
// the cache of width tables.
TEST_F(ContentTest, FontAttributesAndWidths)
{
    // 95 widths from code 32 on reach code 126; codes outside that range must read as 0.
    PDEFontRec* font = PDEFontFromTavObj(Obj(WidthsFont(std::vector<int>(95, 600))));
    uint16_t widths[256];
    PDEFontGetWidths(font, widths);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(widths[c], c >= 32 && c <= 126 ? 600 : 0) << c;
    PDEFontAttrs attrs;
    PDEFontGetAttrs(font, &attrs, sizeof attrs);
    EXPECT_EQ(attrs.charSet, A("Roman"));
    // The dictionary's box is [0 -200 1500 800], but the attributes keep another order: index 2 is
    // the right edge and index 3 the bottom.
    EXPECT_EQ(attrs.bbox[2], 1500);
    EXPECT_EQ(attrs.bbox[3], -200);
    // Asking again with the font's own dictionary returns the same record and takes a second
    // reference, which is why two releases follow.
    EXPECT_EQ(PDEFontFromTavObj(font->dict), font);
    Release(font);
    Release(font);
    struct Case {
        const char* dict;
        QSErrorCode code;
        int32_t width;  // of "AB" (codes 65, 66)
    };
    // A Type3 width is scaled by the font matrix: 10 + 20 stays 30 under 0.001, becomes 0 where
    // the first element is 0, and a matrix of five numbers raises. In the Type0 cases W comes
    // first, then DW, then 1000 when neither is given.
    const std::vector<Case> cases = {
        {"<< /Subtype /Type1 /FirstChar 66 /LastChar 65 /Widths [1 2] >>", 0x40000003, 0},
        {"<< /Subtype /Type1 /BaseFont /NotStandard >>", 0x40000003, 0},
        {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", 0, 667 + 667},
        {"<< /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [10 20] /FontMatrix [0.001 0 0 0.001 0 0] >>", 0, 30},
        {"<< /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [10 20] /FontMatrix [0 0.001 0.001 0 0 0] >>", 0, 0},
        {"<< /Subtype /Type3 /FirstChar 65 /LastChar 66 /Widths [10 20] /FontMatrix [0.001 0 0 0.001 0] >>", 0x20040002, 0},
        {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W [16705 [300] 16706 16800 400] >>] >>", 0, 400},
        {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /DW 700 >>] >>", 0, 700},
        {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /W [0 65535 5] >>] >>", 0, 5},
        {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< >>] >>", 0, 1000},
    };
    // Two codes for a simple font, but a single one under Identity-H: 0x4142 = 16706. In the first
    // Type0 case that falls in the range 16706 to 16800, width 400, and not on the 300 given for
    // 16705.
    const uint8_t ab[2] = {'A', 'B'};
    for (const Case& c : cases) {
        PDEFontRec* f = PDEFontFromTavObj(Obj(c.dict));
        int32_t width = 0;
        EXPECT_EQ(Raised([&] { width = PDEFontGetStringWidth(f, ab, 2); }), c.code) << c.dict;
        EXPECT_EQ(width, c.width) << c.dict;
        Release(f);
    }
    // Writing modes of Encoding values.
    EXPECT_EQ(PDEncodingGetWMode(Obj("/UniJIS-UCS2-V")), 1);
    // A name tells the mode by its ending and a dictionary by its WMode, with 0, horizontal, when
    // that is absent.
    EXPECT_EQ(PDEncodingGetWMode(Obj("/Identity-H")), 0);
    EXPECT_EQ(PDEncodingGetWMode(Obj("<< /WMode 1 >>")), 1);
    EXPECT_EQ(PDEncodingGetWMode(Obj("<< >>")), 0);
    // Eight cached at most; a seeded eviction of one at the ninth.
    srand(5);
    std::vector<PDEFontRec*> fonts;
    // The nine fonts stay referenced and have different widths, so a table taken from the wrong
    // font would show at code 32.
    for (int i = 0; i < 9; ++i) {
        fonts.push_back(PDEFontFromTavObj(Obj(WidthsFont({100 + i}))));
        PDEFontGetWidths(fonts.back(), widths);
        EXPECT_EQ(widths[32], 100 + i);
    }
    EXPECT_EQ(PDEFontWidthCacheCount(), 8u);
    // One of the nine has lost its table by now, and reading its widths again must still work.
    for (PDEFontRec* f : fonts) {
        PDEFontGetWidths(f, widths);
        Release(f);
    }
    PDESysFontFreeAll();
    EXPECT_EQ(PDEFontWidthCacheCount(), 0u);
}

// The text puts a space before each number and name. The caller owns it and frees it with
// QSMemFree.
TEST_F(ContentTest, DifferencesTexts)
{
    struct Case {
        std::string array;
        const char* text;
        QSErrorCode code;
    };
    // In [0 /a] the leading 0 leaves no trace in the text. A name of 99 characters passes and one
    // of 100 raises, as do a string or a real number in the array. Where text is null, the code
    // alone is checked.
    const std::vector<Case> cases = {
        {"[32 /space /exclam 40 /parenleft]", " 32 space exclam 40 parenleft", 0},
        {"[0 /a]", " a", 0},
        {"[/" + std::string(99, 'n') + "]", nullptr, 0},
        {"[/" + std::string(100, 'n') + "]", nullptr, 1},
        {"[3 (x)]", nullptr, 1},
        {"[3.5 /a]", nullptr, 1},
    };
    for (const Case& c : cases) {
        // A raise leaves this null, and the free at the end of the loop is then given null.
        char* text = nullptr;
        EXPECT_EQ(Raised([&] { text = PDEDifferencesText(Obj("<< /Differences " + c.array + " >>")); }), c.code) << c.array.substr(0, 30);
        if (c.text && text)
            EXPECT_STREQ(text, c.text);
        QSMemFree(text);
    }
    // 32768 characters pass the limit.
    std::string many = "[";
    // Each name adds a space and three letters: 8192 * 4 = 32768 characters.
    for (int i = 0; i < 8192; ++i)
        many += " /abc";
    EXPECT_EQ(Raised([&] { PDEDifferencesText(Obj("<< /Differences " + many + "] >>")); }), 1u);
}

// Covers names recorded for an object, names generated around those taken, and what happens when
// no candidate is free.
TEST_F(ContentTest, ResourceNames)
{
    const QSAtom font = A("Font");
    const TavObj dict = Obj("<< /Subtype /Type1 >>");
    // Takes F1 to F21. The first round of candidates, replayed further down as 20 * PDRandom() /
    // 32767 + 1, reaches from 1 to 21 for random values of 0 to 32767, so it finds nothing free
    // here.
    for (int i = 1; i <= 21; ++i)
        PDEResNameRecord(font, A(("F" + std::to_string(i)).c_str()), dict);
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(doc_, dict, &count);
    EXPECT_EQ(count, 21);
    // The list belongs to the caller, who frees it; the names in it are atoms and need no release.
    QSMemFree(names);
    for (int round = 0; round < 20; ++round) {
        const std::string name = QSAtomGetString(PDEResNameGenerate(doc_, dict, font, A("Type1")));
        ASSERT_EQ(name[0], 'F');
        // F1 to F21 are taken, so a generated name must come from a later round with a wider
        // range.
        EXPECT_GT(std::stoi(name.substr(1)), 21) << name;
    }
    // Another document's object has no names here.
    TavDoc* other = NewDoc();
    const TavObj foreign = Obj("<< /A 1 >>", other);
    // Null and not an empty list, so there is nothing to free.
    EXPECT_EQ(PDEResNamesOfObject(doc_, foreign, &count), nullptr);
    QSAtom* own = PDEResNamesOfObject(doc_, dict, &count);
    EXPECT_NE(own, nullptr);
    QSMemFree(own);
    // Every candidate taken: the rounds' values under a seed, replayed.
    // Generation answers nothing, and a form then records nothing.
    const QSAtom xobject = A("XObject");
    // Holds the names that are taken below, so that they belong to an object other than the form.
    const TavObj holder = Obj("<< /Subtype /Form >>");
    srand(9);
    for (const auto& round : std::vector<std::pair<int, int>>{{4, 20}, {10, 99}, {100, 999}, {1000, 32000}})
        for (int t = 0; t < round.first; ++t)
            PDEResNameRecord(xobject, A(("Fm" + std::to_string(round.second * PDRandom() / 32767 + 1)).c_str()), holder);
    // The same seed makes the generator draw the very numbers just recorded. Another PDRandom call
    // between the seed and the generation would shift the sequence and could leave a candidate
    // free.
    srand(9);
    EXPECT_EQ(PDEResNameGenerate(doc_, dict, xobject, A("Form")), kQSAtomNone);
    const TavObj stream = Stream("<< /Subtype /Form >>", "");
    const QSFixedMatrix identity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};
    // Seeded once more because creating the form generates a name as well, and it has to meet the
    // same taken candidates.
    srand(9);
    PDEFormRec* form = PDEFormCreate(stream, TavNewNull(), &identity);
    EXPECT_EQ(PDEResNamesOfObject(doc_, stream, &count), nullptr);
    // With no name found, none is written into the stream's dictionary either.
    EXPECT_EQ(TavObjGetType(TavDictGet(stream, A("Name"))), TavNull);
    Release(form);
}

// Copies fonts into a second document and checks which copies become one object there: equal fonts
// merge, Type3 fonts don't, and descriptors are shared by FontName even between different fonts.
TEST_F(ContentTest, FontCopiesMergeInTheTarget)
{
    TavDoc* target = NewDoc();
    const std::string descriptor = "/FontDescriptor << /FontName /Shared /Flags 32 >>";
    // a and b have the same content but are separate objects, so a match must come from what they
    // hold. c differs from them in one code of its Differences.
    const TavObj a = Obj("<< /Subtype /Type1 /BaseFont /Shared /Encoding << /Differences [65 /B] >> " + descriptor + " >>");
    const TavObj b = Obj("<< /Subtype /Type1 /BaseFont /Shared /Encoding << /Differences [65 /B] >> " + descriptor + " >>");
    const TavObj c = Obj("<< /Subtype /Type1 /BaseFont /Shared /Encoding << /Differences [66 /B] >> " + descriptor + " >>");
    const TavObj t3 = Obj("<< /Subtype /Type3 /Name /T /FontMatrix [1 0 0 1 0 0] >>");
    const TavObj withFile =
        Obj("<< /Subtype /Type1 /BaseFont /Other /FontDescriptor << /FontName /Shared /FontFile3 << /L 1 >> >> >>");
    const TavObj ca = PDEFontDictCopyToDoc(a, 0, target);
    const TavObj cb = PDEFontDictCopyToDoc(b, 0, target);
    const TavObj cc = PDEFontDictCopyToDoc(c, 0, target);
    EXPECT_EQ(TavObjEqual(ca, cb), 1);  // equal keys merge
    EXPECT_EQ(TavObjEqual(ca, cc), 0);
    // The very same Type3 font copied twice gives two separate objects.
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(t3, 0, target), PDEFontDictCopyToDoc(t3, 0, target)), 0);
    // One descriptor per FontName.
    const TavObj other = PDEFontDictCopyToDoc(withFile, 0, target);
    // ca and cc are different fonts, yet they point to one descriptor, since both name it Shared.
    EXPECT_EQ(TavObjEqual(TavDictGet(ca, A("FontDescriptor")), TavDictGet(cc, A("FontDescriptor"))), 1);
    EXPECT_EQ(TavObjEqual(TavDictGet(ca, A("FontDescriptor")), TavDictGet(other, A("FontDescriptor"))), 1);
    // The descriptor came in without a font file. Copying the font that has one added FontFile3 to
    // the shared descriptor, so ca gains it too.
    EXPECT_EQ(TavDictKnown(TavDictGet(ca, A("FontDescriptor")), A("FontFile3")), 1);
    EXPECT_EQ(TavObjGetDoc(ca), target);
    PDEDocRes* rec = PDEDocResGet(target, 0, nullptr);
    ASSERT_NE(rec, nullptr);
    // Two sets of differences, [65 /B] and [66 /B], for the three fonts a, b and c: a and b share
    // theirs. The encodings count the same way.
    EXPECT_EQ(rec->differences->count, 2u);
    EXPECT_EQ(rec->encodings->count, 2u);
}

// With 1 as its second argument the copy gives the font a new six-letter tag. The tag goes with
// the base name that remains once the old one is taken off, so several subsets of one font end in
// one copy.
TEST_F(ContentTest, EmbeddedFontCopiesTakeOneSubsetNamePerBaseFont)
{
    TavDoc* target = NewDoc();
    // Common to the fonts below, so they differ in nothing but BaseFont.
    const std::string rest = " /Encoding /WinAnsiEncoding /FontDescriptor << /FontName /ABCDEF+Serif /FontFile2 << >> >> >>";
    const TavObj first = Obj("<< /Subtype /TrueType /BaseFont /ABCDEF+Serif" + rest);
    const TavObj second = Obj("<< /Subtype /TrueType /BaseFont /GHIJKL+Serif" + rest);
    const TavObj plain = Obj("<< /Subtype /TrueType /BaseFont /Serif" + rest);
    const TavObj other = Obj("<< /Subtype /TrueType /BaseFont /ABCDEF+Sans" + rest);
    // The tag is taken from the time seed during the copy. Reading the seed before and after gives
    // the bounds it must lie between.
    const uint32_t before = QSGetTimeSeed();
    const TavObj copy = PDEFontDictCopyToDoc(first, 1, target);
    const uint32_t after = QSGetTimeSeed();
    const std::string name = QSAtomGetString(TavNameValue(TavDictGet(copy, A("BaseFont"))));
    // Six letters, a plus sign and the five of Serif.
    ASSERT_EQ(name.size(), 12u) << name;
    EXPECT_EQ(name.substr(6), "+Serif");
    // The six letters spell the seed's low digits, each 'Z' less a digit.
    uint32_t digits = 0;
    // The first letter holds the lowest four bits: 'Z' is 0 and 'K' is 15. Low digits of 0x00001F
    // would give KYZZZZ.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(name[i] >= 'K' && name[i] <= 'Z') << name;
        digits |= static_cast<uint32_t>('Z' - name[i]) << (4 * i);
    }
    // Differences are taken in 24 bits, so the check holds when the seed's low digits wrap: from
    // 0xFFFFFF to 0x000001 is a step of 2.
    EXPECT_LE((digits - before) & 0xFFFFFF, (after - before) & 0xFFFFFF) << name;
    // The new name goes into the copy; the source dictionary keeps its own.
    EXPECT_STREQ(QSAtomGetString(TavNameValue(TavDictGet(first, A("BaseFont")))), "ABCDEF+Serif");
    // Another subset of the font, or the font itself, finds that copy.
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(second, 1, target), copy), 1);
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(plain, 1, target), copy), 1);
    // Shares its old tag with the first font but has another base name, so it gets a copy of its
    // own.
    const TavObj sans = PDEFontDictCopyToDoc(other, 1, target);
    EXPECT_EQ(TavObjEqual(sans, copy), 0);
    EXPECT_EQ(std::string(QSAtomGetString(TavNameValue(TavDictGet(sans, A("BaseFont"))))).substr(6), "+Sans");
    // Without the word the source's name is kept and merges as before.
    const TavObj unrenamed = PDEFontDictCopyToDoc(first, 0, target);
    // The renamed copy is not taken for this request, although it came from the same source.
    EXPECT_EQ(TavObjEqual(unrenamed, copy), 0);
    EXPECT_STREQ(QSAtomGetString(TavNameValue(TavDictGet(unrenamed, A("BaseFont")))), "ABCDEF+Serif");
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(first, 0, target), unrenamed), 1);
    // A composite font renames itself and its descendant alike.
    const TavObj composite = Obj("<< /Subtype /Type0 /BaseFont /QWERTY+Mincho-Identity-H /Encoding /Identity-H "
                                 "/DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /QWERTY+Mincho >>] >>");
    const TavObj compositeCopy = PDEFontDictCopyToDoc(composite, 1, target);
    const TavObj descendant = TavArrayGet(TavDictGet(compositeCopy, A("DescendantFonts")), 0);
    // Cutting six characters leaves the plus sign and the base name, whatever tag the seed gave.
    EXPECT_EQ(std::string(QSAtomGetString(TavNameValue(TavDictGet(compositeCopy, A("BaseFont"))))).substr(6),
              "+Mincho-Identity-H");
    EXPECT_EQ(std::string(QSAtomGetString(TavNameValue(TavDictGet(descendant, A("BaseFont"))))).substr(6), "+Mincho");
    // Copying it again finds the first copy, so the tag put on the font and its descendant doesn't
    // hinder the match.
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(composite, 1, target), compositeCopy), 1);
    // A descendant of the composite's own base name shares its subset name,
    // and a second copy still merges.
    const TavObj sameBase = Obj("<< /Subtype /Type0 /BaseFont /Gothic /Encoding /Identity-H "
                                "/DescendantFonts [<< /Subtype /CIDFontType2 /BaseFont /Gothic >>] >>");
    const TavObj sameBaseCopy = PDEFontDictCopyToDoc(sameBase, 1, target);
    const TavObj sameBaseDescendant = TavArrayGet(TavDictGet(sameBaseCopy, A("DescendantFonts")), 0);
    // Compares the whole names as atoms, tag included. For the composite above just the endings
    // were compared, as its two base names differ.
    EXPECT_EQ(TavNameValue(TavDictGet(sameBaseCopy, A("BaseFont"))),
              TavNameValue(TavDictGet(sameBaseDescendant, A("BaseFont"))));
    EXPECT_EQ(TavObjEqual(PDEFontDictCopyToDoc(sameBase, 1, target), sameBaseCopy), 1);
}
