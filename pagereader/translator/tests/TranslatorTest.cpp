// The translator's walk over page-content objects built through the object
// layer's creation calls, into a recording display server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pagereader/translator/tests/EngineKit.h"
#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using enginetest::Engine;
using enginetest::OpenDocument;

using enginetest::Content;
using enginetest::F;
using enginetest::Job;
using enginetest::WithResources;

// A path of a unit square's rectangle and this paint operator, filled
// with the colour of space (a name or an array) and values.
PDEPathRec* Square(uint32_t paint, PDEColorSpaceRec* space = nullptr, std::vector<double> values = {},
                   double x = 0, double y = 0)
{
    // The caller owns the returned path's creation reference. The tests hand it to a Content, or
    // release it themselves once a clip holds the path.
    PDEPathRec* path = PDEPathCreateDefault();
    // Path data is a flat run of 32-bit words: an operator, then its operands in fixed point. A
    // rectangle takes four operands (x, y, width, height), so this array is 20 bytes, and the size
    // passed below is in bytes, not words.
    const uint32_t words[] = {kPDERect, (uint32_t)F(x), (uint32_t)F(y), (uint32_t)F(1), (uint32_t)F(1)};
    PDEPathSetData(path, words, sizeof words);
    PDEPathSetPaintOp(path, paint);
    PDEGState gs;
    PDEGStateSetDefault(&gs);
    // Without a space the graphics state keeps its defaults, and values is ignored. With one, both
    // set flags go up together, since the space and the colour are separate entries of the state.
    // The caller keeps its own reference to space and releases it after this call.
    if (space) {
        gs.setFlags |= kPDEFillSpaceSet | kPDEFillColorSet;
        gs.fill.space = space;
        for (size_t i = 0; i < values.size(); ++i) gs.fill.values[i] = F(values[i]);
    }
    PDEElementSetGState(reinterpret_cast<PDEObject>(path), &gs, sizeof gs);
    return path;
}

// Returns a reference the caller must release, as each user below does once an element has been
// built with it.
PDEColorSpaceRec* Named(const char* family) { return PDEColorSpaceFromFamily(QSAtomFromString(family)); }

// Applies m to a point as a row vector, in double, so the tests can work out expected positions
// without going through the translator's own transform. The outputs must not alias x or y, because
// x is read again after outX is written.
void Map(const VRSMatrix& m, double x, double y, double* outX, double* outY)
{
    *outX = m.a * x + m.c * y + m.h;
    *outY = m.b * x + m.d * y + m.v;
}

TEST(Translator, PageMatrices)
{
    // On a 612 by 792 page the rows follow these rules: code 1 sends (x, y) to (y, 612 - x), code
    // 2 to (612 - x, 792 - y), and code 3 to (792 - y, x). For instance (100, 200) under code 1
    // gives (200, 512). The corner rows show that a turned page still starts at the origin.
    const struct Case {
        int32 rotation;
        double x, y, expectedX, expectedY;
    } cases[] = {
        {0, 100, 200, 100, 200},  {1, 100, 200, 200, 512},  {1, 0, 0, 0, 612},   {1, 612, 792, 792, 0},
        {2, 100, 200, 512, 592},  {3, 100, 200, 592, 100},  {3, 0, 792, 0, 0},
    };
    const QSFixedRect media = {0, 0, F(612), F(792)};
    for (const Case& c : cases) {
        VRSMatrix m;
        VRSPageMatrix(&m, media, c.rotation);
        float x, y;
        VRSMatrixTransform(&m, (float)c.x, (float)c.y, &x, &y);
        // Exact comparison works because every input and result here is a small whole number,
        // which a float holds without rounding.
        EXPECT_EQ(x, (float)c.expectedX) << c.rotation;
        EXPECT_EQ(y, (float)c.expectedY) << c.rotation;
    }
    // Degrees become a count of quarter turns, 90 to 1 and 270 to 3. An angle that is not a
    // multiple of 90 is treated as no rotation.
    EXPECT_EQ(VRSRotationCode(90), 1);
    EXPECT_EQ(VRSRotationCode(270), 3);
    EXPECT_EQ(VRSRotationCode(45), 0);
}

TEST(Translator, PaintOperatorsAndSegments)
{
    Engine engine;
    // The paint operator is a set of bits, and each adds to the number shown: 1 adds 20000, while
    // 2 adds 10000 and 4 adds 10100. So 5, being 1 and 4, gives 20000 + 10100 + 1 = 30101. With no
    // bit set the path produces no object at all.
    const struct Case {
        uint32_t paint;
        const char* begin;  // the BeginObject line, or "" for none
    } cases[] = {
        {0, ""}, {1, "BeginObject 20001"}, {2, "BeginObject 10001"}, {3, "BeginObject 30001"},
        {4, "BeginObject 10101"}, {5, "BeginObject 30101"},
    };
    for (const Case& c : cases) {
        // One engine serves all the cases, so the calls of the previous case must go before the
        // next is joined and compared.
        engine.recorder.calls.clear();
        Content content;
        content.Add(Square(c.paint));
        ASSERT_EQ(Job(engine, content.content, TavNewNull()), vrsOK);
        EXPECT_EQ(engine.recorder.Joined({"BeginObject"}), c.begin) << c.paint;
    }
    // A closepath after a rectangle goes to the start of the last subpath
    // a moveto began; curves with a control at an end repeat the point.
    engine.recorder.calls.clear();
    Content content;
    PDEPathRec* path = PDEPathCreateDefault();
    // The first curve names one control and its end, and its missing first control is the current
    // point 5 6. The rectangle 1 2 3 4 becomes a moveto and three lines through x = 1 + 3 = 4 and
    // y = 2 + 4 = 6, with its own closepath. The last curve's end 2 2 serves as its second control
    // too.
    const uint32_t words[] = {kPDEMoveTo, (uint32_t)F(5),  (uint32_t)F(6),  kPDECurveToV, (uint32_t)F(7),
                              (uint32_t)F(8),  (uint32_t)F(9), (uint32_t)F(10), kPDERect, (uint32_t)F(1),
                              (uint32_t)F(2),  (uint32_t)F(3), (uint32_t)F(4),  kPDEClosePath,
                              kPDECurveToY, (uint32_t)F(1), (uint32_t)F(1), (uint32_t)F(2), (uint32_t)F(2)};
    PDEPathSetData(path, words, sizeof words);
    PDEPathSetPaintOp(path, 2);
    PDEGState gs;
    PDEGStateSetDefault(&gs);
    PDEElementSetGState(reinterpret_cast<PDEObject>(path), &gs, sizeof gs);
    content.Add(path);
    ASSERT_EQ(Job(engine, content.content, TavNewNull()), vrsOK);
    // The two closepaths in a row tell the cases apart: the rectangle's own returns to 1 2, while
    // the explicit one returns to 5 6, where the moveto began.
    EXPECT_EQ(engine.recorder.Joined({"MoveTo", "LineTo", "CurveTo", "ClosePath"}),
              "MoveTo 5 6 | CurveTo 5 6 7 8 9 10 | MoveTo 1 2 | LineTo 4 2 | LineTo 4 6 | LineTo 1 6 | "
              "ClosePath 1 2 | ClosePath 5 6 | CurveTo 1 1 2 2 2 2");
}

TEST(Translator, ClipsAreSentOnceAndUndoneByLevel)
{
    Engine engine;
    Content content;
    // Clip paths carry paint operator 0: they bound other objects and are not painted themselves.
    // B is offset by 5 so that it is a different path from A.
    PDEPathRec* clipA = Square(0);
    PDEPathRec* clipB = Square(0, nullptr, {}, 5, 5);
    PDEClipRec* one = PDEClipCreate();
    // The index lies beyond the end of the list, so each path is appended. In the second clip A is
    // therefore the outer level and B the inner one.
    PDEClipAddElem(one, 0x7FFFFFFF, reinterpret_cast<PDEObject>(clipA));
    PDEClipRec* two = PDEClipCreate();
    // The same path object goes into both clips, which gives the walk a common first level to
    // recognise although the two clip objects differ.
    PDEClipAddElem(two, 0x7FFFFFFF, reinterpret_cast<PDEObject>(clipA));
    PDEClipAddElem(two, 0x7FFFFFFF, reinterpret_cast<PDEObject>(clipB));
    // Two paths under A and B, one under A alone (a Q dropped B), one unclipped.
    PDEClipRec* clips[] = {two, two, one, nullptr};
    for (PDEClipRec* clip : clips) {
        PDEPathRec* path = content.Add(Square(2));
        // Elements that share a clip are given the same clip object. The unclipped one is left
        // without a clip rather than given an empty one.
        if (clip) PDEElementSetClip(reinterpret_cast<PDEObject>(path), clip);
    }
    // These drop just the creation references. The job below still reads the clips through the
    // content's paths, so the paths and clips must hold references of their own.
    PDEObjectRelease(reinterpret_cast<PDEObject>(clipA));
    PDEObjectRelease(reinterpret_cast<PDEObject>(clipB));
    PDEObjectRelease(reinterpret_cast<PDEObject>(one));
    PDEObjectRelease(reinterpret_cast<PDEObject>(two));
    ASSERT_EQ(Job(engine, content.content, TavNewNull(), 1), vrsOK);
    // The first path opens two levels, a save and a clip object (40001) for A and then for B. The
    // second path has the same clip and sends nothing new. The third needs A alone, so one restore
    // removes B without sending A again. The last has no clip, so one more restore removes A.
    EXPECT_EQ(engine.recorder.Joined({"SaveState", "RestoreState", "BeginObject"}),
              "SaveState | BeginObject 40001 | SaveState | BeginObject 40001 | BeginObject 10001 | "
              "BeginObject 10001 | RestoreState | BeginObject 10001 | RestoreState | BeginObject 10001");
    // Saves and restores must balance by the end of the job, or a clip would leak into whatever is
    // drawn next on the same display.
    EXPECT_EQ(engine.recorder.depth, 0);
    // On a page rotated by 90 degrees every object lands through the page matrix.
    const VRSMatrix& m = engine.recorder.objects.back().matrix;
    double x, y;
    // The last argument of the job was rotation code 1, so (100, 200) becomes (200, 612 - 100).
    Map(m, 100, 200, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 512);
}

// A W x H image at element matrix e: where pixel corners land on the page.
struct Corner {
    // px and py are a position in pixels, which may be fractional; x and y are the page position
    // expected for it.
    double px, py, x, y;
};
void ExpectCorners(const VRSObjectRecord& record, const std::vector<Corner>& corners)
{
    // The image's matrix runs from object space to pixels, the opposite way to what is needed, so
    // it is inverted. The inversion works in place, hence the copy, which leaves the record
    // unchanged. A point then goes from pixels to object space here and from there to the page
    // through the object's matrix.
    VRSMatrix pixelToObject = record.image.fields.matrix;
    ASSERT_EQ(VRSMatrixInvert(&pixelToObject), vrsOK);
    for (const Corner& c : corners) {
        double ox, oy, x, y;
        Map(pixelToObject, c.px, c.py, &ox, &oy);
        Map(record.matrix, ox, oy, &x, &y);
        // The tolerance leaves room for rounding in the inverse and in the two maps that follow
        // it.
        EXPECT_NEAR(x, c.x, 0.01) << c.px << " " << c.py;
        EXPECT_NEAR(y, c.y, 0.01) << c.px << " " << c.py;
    }
}

TEST(Translator, ImagesPlacedAndCutIntoRows)
{
    Engine engine;
    // Im1 holds 3 x 2 pixels of three bytes, which makes the 18 bytes of its stream. Im2 is a
    // single grey byte with its decode range reversed, so that a decode array has to reach the
    // display.
    const std::string file = WithResources("/XObject << /Im1 @S0 /Im2 @S1 >>",
                                           {{"/Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 "
                                             "/ColorSpace /DeviceRGB",
                                             std::string(18, 'x')},
                                            {"/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                             "/ColorSpace /DeviceGray /Decode [1 0]",
                                             "\x40"}});
    OpenDocument doc(engine, file);
    ASSERT_NE(doc.doc, nullptr);
    const struct Case {
        // The element matrix takes the unit square to the page, in fixed point. The first one
        // places the image 100 wide and 50 high at (200, 300).
        QSFixedMatrix e;
    } cases[] = {
        {{F(100), 0, 0, F(50), F(200), F(300)}},
        {{F(0), F(80), F(-40), F(0), F(300), F(100)}},      // rotated
        {{F(30), F(40), F(-20), F(10), F(50), F(60)}},      // skewed
    };
    for (const Case& c : cases) {
        engine.recorder.calls.clear();
        // Both lists are cleared, because the object count and index 0 below refer to this case
        // alone.
        engine.recorder.objects.clear();
        Content content;
        PDEColorSpaceRec* rgb = Named("DeviceRGB");
        content.Add(PDEImageCreateFromXObject(doc.Resource("XObject", "Im1"), &c.e, rgb, nullptr));
        PDEObjectRelease(reinterpret_cast<PDEObject>(rgb));
        ASSERT_EQ(Job(engine, content.content, doc.resources), vrsOK);
        // A row is 3 pixels x 3 bytes = 9 bytes, rounded up to 12 so that rows start on a multiple
        // of four. The two rows arrive in separate calls within one object.
        EXPECT_EQ(engine.recorder.Joined({"BeginObject", "ImageRows", "EndObject"}),
                  "BeginObject 10003 | ImageRows 12 | ImageRows 12 | EndObject 10003");
        ASSERT_EQ(engine.recorder.objects.size(), 1u);
        const VRSObjectRecord& r = engine.recorder.objects[0];
        EXPECT_EQ(r.image.fields.components, 3);
        EXPECT_EQ(r.fillSpace.kind, vrsSpaceDeviceRGB);
        // Pixel (x, y), y down from the top row, lands on E (x / W, 1 - y / H).
        const double a = c.e.a / 65536.0, b = c.e.b / 65536.0, cc = c.e.c / 65536.0, d = c.e.d / 65536.0,
                     h = c.e.h / 65536.0, v = c.e.v / 65536.0;
        // Maps a point of the unit square to the page. The pixel fields stay 0 here and are filled
        // in by the loop below.
        auto E = [&](double u, double w) { return Corner{0, 0, a * u + cc * w + h, b * u + d * w + v}; };
        std::vector<Corner> corners;
        // Four corners and the centre are tried. In the rotated case pixel (0, 0) is the
        // unit-square point (0, 1), which lands on (-40 + 300, 100) = (260, 100), and pixel (3, 2)
        // is (1, 0), which lands on (300, 180). A flipped or transposed image would miss some of
        // these.
        for (auto [px, py] : {std::pair<double, double>{0, 0}, {3, 2}, {3, 0}, {0, 2}, {1.5, 1}}) {
            Corner k = E(px / 3, 1 - py / 2);
            k.px = px;
            k.py = py;
            corners.push_back(k);
        }
        ExpectCorners(r, corners);
    }
    // The axis-aligned case by its known corners.
    {
        engine.recorder.calls.clear();
        engine.recorder.objects.clear();
        Content content;
        const QSFixedMatrix e = {F(100), 0, 0, F(50), F(200), F(300)};
        PDEColorSpaceRec* rgb = Named("DeviceRGB");
        PDEColorSpaceRec* gray = Named("DeviceGray");
        content.Add(PDEImageCreateFromXObject(doc.Resource("XObject", "Im1"), &e, rgb, nullptr));
        content.Add(PDEImageCreateFromXObject(doc.Resource("XObject", "Im2"), &e, gray, nullptr));
        PDEObjectRelease(reinterpret_cast<PDEObject>(rgb));
        PDEObjectRelease(reinterpret_cast<PDEObject>(gray));
        ASSERT_EQ(Job(engine, content.content, doc.resources), vrsOK);
        ASSERT_EQ(engine.recorder.objects.size(), 2u);
        // These numbers are worked out by hand, so they do not depend on the formula used in the
        // loop above. The top left pixel corner lands at 300 + 50 = 350, the top edge, and the
        // bottom right one at (200 + 100, 300).
        ExpectCorners(engine.recorder.objects[0], {{0, 0, 200, 350}, {3, 2, 300, 300}});
        // A 1 x 1 image: one row of 4 bytes, its decode pair carried.
        EXPECT_EQ(engine.recorder.Joined({"ImageRows"}), "ImageRows 12 | ImageRows 12 | ImageRows 4");
        const VRSObjectRecord& one = engine.recorder.objects[1];
        ASSERT_NE(one.image.fields.decode, nullptr);
        EXPECT_EQ(one.image.fields.rowBytes, 4);
    }
}

TEST(Translator, InlineImageRowsAreReadablePadded)
{
    Engine engine;
    Content content;
    // The braces zero the attributes that are not assigned below, so no field reaches the creation
    // call uninitialised.
    PDEImageAttrs attrs{};
    attrs.width = 3;
    attrs.height = 3;
    attrs.bitsPerComponent = 8;
    const QSFixedMatrix e = {F(3), 0, 0, F(3), 0, 0};
    PDEColorSpaceRec* rgb = Named("DeviceRGB");
    // The data is exactly 3 rows of 9 bytes with no slack. The last row starts at byte 18, and
    // reading 12 bytes from there would run to 30, past the end at 27, so that row cannot simply
    // be passed on as a pointer into the data.
    const std::string data(27, '\x7F');
    content.Add(PDEImageCreate(&attrs, sizeof attrs, &e, 0, rgb, nullptr, nullptr, nullptr,
                               reinterpret_cast<const uint8_t*>(data.data()), (uint32_t)data.size()));
    PDEObjectRelease(reinterpret_cast<PDEObject>(rgb));
    ASSERT_EQ(Job(engine, content.content, TavNewNull()), vrsOK);
    // 9 bytes a row, handed as 12: the recorder reads all 12 of the last row.
    EXPECT_EQ(engine.recorder.Count("ImageRows 12"), 3);
}

TEST(Translator, ColourSpacesAndColours)
{
    Engine engine;
    // A sampled function of one input with two 8-bit samples. Sep0 gives it the samples 0 and 255,
    // so a tint of 0.5 falls halfway between them and comes out as 0.5.
    const std::string tint = "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8";
    // Streams holding zero bytes are built with an explicit length, since a plain literal would
    // end at the first zero. The three bytes of the ICC stream are no usable profile, so its
    // expected RGB kind has to follow from the component count /N 3.
    const std::string file = WithResources(
        "/ColorSpace << /Lab0 [/Lab << /WhitePoint [0.9505 1 1.089] >>] "
        "/Cal0 [/CalGray << /WhitePoint [1 1 1] /Gamma 2.2 >>] "
        "/Icc0 [/ICCBased @S0] "
        "/Sep0 [/Separation /Spot /DeviceGray @S1] "
        "/Sep1 [/Separation /Spot /DeviceRGB @S2] "
        "/Sep2 [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] "
        "/Sep3 [/Separation /Spot /DeviceGray @S3] >>",
        {{"/N 3", "icc"},
         {tint, std::string("\x00\xFF", 2)},
         {"/FunctionType 0 /Domain [0.5 1] /Range [0 1 0 1 0 1] /Size [3] /BitsPerSample 8",
          std::string("\x00\x00\x00\x80\x40\x20\xFF\xFF\xFF", 9)},
         {"/FunctionType 0 /Domain [1 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x33\xFF", 2)}});
    OpenDocument doc(engine, file);
    ASSERT_NE(doc.doc, nullptr);
    // Lab0 gives no /Range, so the four floats expected for it are the format's defaults. For
    // Sep1, (0.75 - 0.5) / 0.5 x 2 is sample position 1, whose bytes are 128, 64 and 32. Sep3
    // takes 0x33, which is 51 / 255 = 0.2. An empty spaceFloats list means the tail of the record
    // is not checked.
    const struct Case {
        const char* name;
        std::vector<double> values;
        int32 kind;
        std::vector<float> colour;       // expected fill values
        std::vector<float> spaceFloats;  // expected from byte 32 of the space record
    } cases[] = {
        {"Lab0", {50, 10, -10}, vrsSpaceLab, {50, 10, -10}, {-100, 100, -100, 100}},
        {"Cal0", {0.5}, vrsSpaceCalGray, {0.5f}, {2.2f}},
        {"Icc0", {0.25, 0.5, 1}, vrsSpaceDeviceRGB, {0.25f, 0.5f, 1}, {}},
        {"Sep0", {0.5}, vrsSpaceDeviceGray, {0.5f}, {}},
        // Domain [0.5 1] over 3 samples: 0.75 is the middle one.
        {"Sep1", {0.75}, vrsSpaceDeviceRGB, {128 / 255.0f, 64 / 255.0f, 32 / 255.0f}, {}},
        // An empty domain takes the first sample.
        {"Sep3", {1}, vrsSpaceDeviceGray, {0.2f}, {}},
    };
    Content content;
    for (const Case& c : cases) {
        PDEColorSpaceRec* space = PDEColorSpaceFromTavObj(doc.Resource("ColorSpace", c.name));
        // The square's graphics state keeps the space alive, so the local reference can be
        // released straight after.
        content.Add(Square(2, space, c.values));
        PDEObjectRelease(reinterpret_cast<PDEObject>(space));
    }
    // An exponential tint transform is not drawn; the walk goes on.
    PDEColorSpaceRec* exponential = PDEColorSpaceFromTavObj(doc.Resource("ColorSpace", "Sep2"));
    // Adding after index 2 puts this square at index 3, between Icc0 and Sep0. Three drawable
    // squares follow it, so a walk that stopped here would leave the object count short.
    PDEContentAddElem(content.content, 2, reinterpret_cast<PDEObject>(Square(2, exponential, {0.5})));
    // The square was created inside the call above and no pointer to it was kept. It is fetched
    // back from index 3 so that its creation reference can be released; the content's own
    // reference remains.
    PDEObjectRelease(PDEContentGetElem(content.content, 3));
    PDEObjectRelease(reinterpret_cast<PDEObject>(exponential));
    ASSERT_EQ(Job(engine, content.content, doc.resources), vrsOK);
    const auto& objects = engine.recorder.objects;
    // The count equals the number of cases, so the exponential square left no object behind. That
    // is also what lets objects[i] be paired with cases[i] below.
    ASSERT_EQ(objects.size(), std::size(cases));
    for (size_t i = 0; i < objects.size(); ++i) {
        const Case& c = cases[i];
        const VRSObjectRecord& r = objects[i];
        EXPECT_EQ(r.fillSpace.kind, c.kind) << c.name;
        for (size_t j = 0; j < c.colour.size(); ++j) EXPECT_NEAR(r.colours.fill.values[j], c.colour[j], 1e-4) << c.name;
        float floats[4];
        // The part of the record from byte 32 depends on the kind of space, so it is copied out as
        // raw bytes. Four floats are copied in each case, but just as many are compared as the
        // case lists.
        memcpy(floats, reinterpret_cast<const uint8_t*>(&r.fillSpace) + 32, sizeof floats);
        for (size_t j = 0; j < c.spaceFloats.size(); ++j) EXPECT_NEAR(floats[j], c.spaceFloats[j], 1e-4) << c.name;
    }
}

TEST(Translator, FormsPlacedAndBounded)
{
    Engine engine;
    // Fm2 lists itself in its own resources and draws itself after its rectangle, which makes a
    // recursion with no end of its own. Fm1 has a shift by 10 in its matrix, so that the order of
    // the matrices shows in the result.
    const std::string file = WithResources("/XObject << /Fm1 @S0 /Fm2 @S1 >>",
                                           {{"/Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 10 0]", "0 0 1 1 re f"},
                                            {"/Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Fm2 @S1 >> >>",
                                             "0 0 1 1 re f /Fm2 Do"}});
    OpenDocument doc(engine, file);
    ASSERT_NE(doc.doc, nullptr);
    const TavObj fm1 = doc.Resource("XObject", "Fm1"), fm2 = doc.Resource("XObject", "Fm2");
    {
        // On a rotated page: the form's Matrix, then its element's, then the page.
        Content page;
        const QSFixedMatrix twice = {F(2), 0, 0, F(2), 0, 0};
        page.Add(PDEFormCreate(fm1, doc.resources, &twice));
        ASSERT_EQ(Job(engine, page.content, doc.resources, 1), vrsOK);
        ASSERT_EQ(engine.recorder.objects.size(), 1u);
        double x, y;
        // The point (1, 1) is shifted to (11, 1), doubled to (22, 2), then turned by the page to
        // (2, 612 - 22) = (2, 590). Doubling before shifting would give (12, 2) and a y of 600
        // instead.
        Map(engine.recorder.objects[0].matrix, 1, 1, &x, &y);
        EXPECT_NEAR(x, 2, 1e-4);
        EXPECT_NEAR(y, 590, 1e-4);
    }
    {
        // A form drawing itself stops after 16 levels.
        engine.recorder.calls.clear();
        engine.recorder.objects.clear();
        Content self;
        const QSFixedMatrix identity = {F(1), 0, 0, F(1), 0, 0};
        self.Add(Square(2));
        self.Add(PDEFormCreate(fm2, doc.resources, &identity));
        ASSERT_EQ(Job(engine, self.content, doc.resources), vrsOK);
        // One object is the page's own square and 16 come from the nested form, one a level.
        // Reaching the limit is not an error: the job still returns success and ends once.
        EXPECT_EQ(engine.recorder.Count("BeginObject"), 1 + 16);
        EXPECT_EQ(engine.recorder.Count("EndJob"), 1);
    }
}

TEST(Translator, PatternCellsIntoGroups)
{
    Engine engine;
    // P1 brings its own colours and a clip inside the cell. P2 is of paint type 2 and has no
    // colour of its own, so it takes one from the object that uses it, through the underlying RGB
    // space of Cs1.
    const std::string file = WithResources(
        "/Pattern << /P1 @S0 /P2 @S1 >> /ColorSpace << /Cs1 [/Pattern /DeviceRGB] >>",
        {{"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 12 /YStep 14 /Matrix [2 0 0 2 5 5]",
          "0 0 5 5 re W n 0 0 1 rg 0 0 10 10 re f"},
         {"/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10", "0 0 5 5 re f"}});
    OpenDocument doc(engine, file);
    ASSERT_NE(doc.doc, nullptr);
    Content content;
    const struct Cell {
        const char* pattern;
        const char* space;  // a resource name, or a family
        std::vector<double> values;
    } cells[] = {{"P1", "Pattern", {}}, {"P2", "Cs1", {0.25, 0.5, 1}}};
    for (const Cell& c : cells) {
        // The plain Pattern space is a family name with no entry in the resources, so it is made
        // by name. Cs1 has to be looked up.
        PDEColorSpaceRec* space = std::string(c.space) == "Pattern"
                                      ? Named("Pattern")
                                      : PDEColorSpaceFromTavObj(doc.Resource("ColorSpace", c.space));
        PDEPathRec* path = Square(2);
        PDEGState gs;
        // Square has no parameter for a pattern, so its state is read back, extended with the
        // space, the values and the pattern, and set again.
        PDEElementGetGState(reinterpret_cast<PDEObject>(path), &gs, sizeof gs);
        gs.setFlags |= kPDEFillSpaceSet | kPDEFillColorSet;
        gs.fill.space = space;
        for (size_t i = 0; i < c.values.size(); ++i) gs.fill.values[i] = F(c.values[i]);
        gs.fill.pattern = PDEPatternFromTavObj(doc.Resource("Pattern", c.pattern));
        PDEElementSetGState(reinterpret_cast<PDEObject>(path), &gs, sizeof gs);
        // The element keeps what its state refers to, so both local references can go before the
        // job runs.
        PDEObjectRelease(reinterpret_cast<PDEObject>(gs.fill.pattern));
        PDEObjectRelease(reinterpret_cast<PDEObject>(space));
        content.Add(path);
    }
    ASSERT_EQ(Job(engine, content.content, doc.resources), vrsOK);
    // Each cell is walked into a group of its own, its clip undone inside
    // it; the page's object follows and its cell is released after it.
    EXPECT_EQ(engine.recorder.Joined({"BeginGroup", "EndGroup", "SaveState", "RestoreState", "BeginObject",
                                      "EndObject", "ReleaseObject"}),
              "BeginGroup | SaveState | BeginObject 40001 | EndObject 40001 | BeginObject 10001 | EndObject 10001 | "
              "RestoreState | EndGroup | BeginObject 10001 | EndObject 10001 | ReleaseObject | "
              "BeginGroup | BeginObject 10001 | EndObject 10001 | EndGroup | BeginObject 10001 | EndObject 10001 | "
              "ReleaseObject");
    // Objects inside cells and clips are recorded too. Index 0 is the clip in P1's cell, 1 the
    // cell's fill and 2 the page's square; 3 is the fill in P2's cell and 4 the second page
    // square.
    const VRSObjectRecord& first = engine.recorder.objects[2];
    EXPECT_EQ(first.fillSpace.kind, vrsSpacePattern);
    EXPECT_EQ(first.colours.fill.pattern.group, 0x1001);
    EXPECT_EQ(first.colours.fill.pattern.coloured, 1);
    // The steps stay in the pattern's own units. The scale of 2 travels separately in the matrix
    // and is not multiplied in, which would have given 24 and 28.
    EXPECT_EQ(first.colours.fill.pattern.xStep, 12);
    EXPECT_EQ(first.colours.fill.pattern.yStep, 14);
    const VRSMatrix& m = first.colours.fill.pattern.matrix;
    EXPECT_EQ(m.a, 2);
    EXPECT_EQ(m.d, 2);
    EXPECT_EQ(m.h, 5);
    EXPECT_EQ(m.v, 5);
    const VRSObjectRecord& second = engine.recorder.objects[4];
    EXPECT_EQ(second.colours.fill.pattern.coloured, 0);
    // Index 1 is the middle of the three values 0.25, 0.5, 1 set on the square. It shows that an
    // uncoloured cell's colour is carried beside the group and not drawn into it.
    EXPECT_FLOAT_EQ(second.colours.fill.pattern.underlying[1], 0.5f);
    ASSERT_NE(second.fillSpace.pattern.underlying, nullptr);
    EXPECT_EQ(engine.recorder.depth, 0);
}

TEST(Translator, CancelEndsTheJob)
{
    Engine engine;
    Content content;
    for (int i = 0; i < 5; ++i) content.Add(Square(2));
    // The stop comes as the third square is due, so two objects have begun by then. The page is
    // not ended after a cancel, and the total reported to the progress object is the number of
    // elements, 5.
    engine.progress.stopAt = 3;
    EXPECT_EQ(Job(engine, content.content, TavNewNull()), vrsStopped);
    EXPECT_EQ(engine.recorder.Count("BeginObject"), 2);
    EXPECT_EQ(engine.recorder.Count("EndPage"), 0);
    EXPECT_EQ(engine.progress.lastTotal, 5);
}

TEST(Translator, ParsesLeaveNoBlock)
{
    vrstest::CountingMemory memory;
    vrstest::HostBytes host;
    PdfObjects objects;
    // The page's content is one stroked line. The stream's object number is needed below to refer
    // to it from the page.
    const int contents = objects.addStream("", "0 0 m 1 1 l S");
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/MediaBox [0 0 10 10] /Contents @" +
                                                                  std::to_string(contents))}));
    const std::string file = objects.build("1.7");
    host.bytes.assign(file.begin(), file.end());
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, (int32)file.size());
    VRSResourceServer* resources = VRSNewDefResourceServer(memory.server(), 0, nullptr);
    const float rect[4] = {0, 0, 10, 10};
    VRSDeviceServer* device = VRSNewStdDeviceServer(memory.server(), rect, 72);
    enginetest::StopAt progress;
    enginetest::RecordingDisplay recorder;
    // Counted after the servers are built and before the dictionary and the parser are. The final
    // comparison therefore covers those two and whatever the parses allocated, while the servers
    // are still alive.
    const size_t before = memory.live.size();
    auto* d = new enginetest::Dictionary(memory.server());
    VRSParserPDF* parser = VRSNewParserPDF(memory.server(), resources, &progress.object, device, recorder.display());
    ASSERT_NE(parser, nullptr);
    size_t afterFirst = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(VRSParserSlots(parser)->Parse(parser, d->dictionary, server, 0, 0), vrsOK);
        // The first parse may leave blocks that live as long as the parser or the dictionary, so
        // its count becomes the baseline. Each later parse must come back to the same number;
        // growth of even one block a parse would show at the second round.
        if (i == 0) afterFirst = memory.live.size();
        EXPECT_EQ(memory.live.size(), afterFirst) << i;
    }
    EXPECT_EQ(recorder.Count("EndJob"), 20);
    // The parser goes before the dictionary and the servers it was given. Both counts are taken
    // after the dictionary has gone as well, since values stored in it would otherwise still be
    // counted.
    VRSRelease(parser);
    delete d;
    EXPECT_EQ(VRSTrackedLiveCount(), 0u);
    EXPECT_EQ(memory.live.size(), before);
    // The servers are released after the last count, because that count was taken with them alive.
    // They go in the reverse of the order in which they were created.
    VRSRelease(device);
    VRSRelease(resources);
    VRSRelease(server);
}

}  // namespace
