// The KGM display server against a recording host port: what reaches the
// port for paths, colours, clips, images, states, groups and text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <vector>

#include "pagereader/vrs/VRSDisplay.h"
#include "pagereader/vrs/VRSFonts.h"
#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/tests/AfmKit.h"
#include "pagereader/vrs/tests/RecordingPort.h"
#include "pagereader/vrs/tests/TestKit.h"

namespace {

using vrstest::CountingMemory;
using vrstest::RecordingColours;
using vrstest::ShownText;

// A display server with a page begun, over counting memory and a recording host. The server is
// declared after both because its initialiser uses them. Each test drives it through the slots and
// then reads the host's log.
struct Display {
    CountingMemory memory;
    RecordingColours host;
    VRSDisplayServer* server;
    Display() : server(VRSNewKGMDisplayServer(memory.server(), host.services(), host.port()))
    {
        EXPECT_NE(server, nullptr);
        slots()->BeginJob(server, 0);
        slots()->BeginPage(server, 0);
    }
    // The server goes first, since the checks after it ask whether it gave back its memory, its
    // colour spaces and its references to the page and the host. The one reference left on each is
    // not the server's.
    ~Display()
    {
        VRSRelease(server);
        EXPECT_TRUE(memory.live.empty());
        EXPECT_EQ(host.liveSpaces, 0);
        EXPECT_EQ(host.page.references, 1);
        EXPECT_EQ(host.references, 1);
    }
    const VRSDisplayServerTable* slots() { return VRSDisplaySlots(server); }
    // A unit square path with the record's flags.
    VRSResult Path(VRSObjectRecord& record)
    {
        VRSResult result = slots()->BeginObject(server, 0, &record);
        // A refused object gets no path calls and no EndObject.
        if (result != vrsOK) return result;
        const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        slots()->MoveTo(server, p[0]);
        for (int i = 1; i < 4; ++i) slots()->LineTo(server, p[i]);
        slots()->ClosePath(server, p[0]);
        return slots()->EndObject(server, 0, &record);
    }
};

// Starts from the preset and sets only what the path tests vary. The stroke space is gray whatever
// the fill is, so a test that strokes has a known space.
VRSObjectRecord PathRecord(int32 flags, int32 kind = vrsSpaceDeviceRGB, float r = 0.25f, float g = 0.5f, float b = 1)
{
    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectPath);
    record.flags = flags;
    record.fillSpace.kind = kind;
    record.colours.fill.values[0] = r;
    record.colours.fill.values[1] = g;
    record.colours.fill.values[2] = b;
    record.strokeSpace.kind = vrsSpaceDeviceGray;
    return record;
}

TEST(DisplayServer, ColoursAndPaintBracketing)
{
    {
        Display d;
        // The copy is taken before drawing because BeginObject and EndObject get the record by
        // non-const pointer.
        VRSObjectRecord a = PathRecord(vrsObjectPath | vrsObjectFill), b = a;
        ASSERT_EQ(d.Path(a), vrsOK);
        ASSERT_EQ(d.Path(b), vrsOK);
        EXPECT_EQ(d.host.Count("SetColorSpace 1"), 1);
        // The space after SetColor keeps the SetColorSpace lines out of this count.
        EXPECT_EQ(d.host.Count("SetColor "), 1);
        EXPECT_EQ(d.host.Count("Fill"), 2);
        // Identity matrices: no Concat before or after.
        EXPECT_EQ(d.host.Count("Concat"), 0);
        // A colour change alone sends the colour, not the space.
        VRSObjectRecord c = PathRecord(vrsObjectPath | vrsObjectFill, vrsSpaceDeviceRGB, 1, 0, 0);
        ASSERT_EQ(d.Path(c), vrsOK);
        EXPECT_EQ(d.host.Count("SetColorSpace"), 1);
        EXPECT_EQ(d.host.Count("SetColor "), 2);
        // Calibrated spaces carry no identifier: sent every time.
        VRSObjectRecord cal = PathRecord(vrsObjectPath | vrsObjectFill, vrsSpaceCalRGB), cal2 = cal;
        ASSERT_EQ(d.Path(cal), vrsOK);
        ASSERT_EQ(d.Path(cal2), vrsOK);
        EXPECT_EQ(d.host.Count("NewSpace 5"), 2);
    }
    {
        Display d;
        VRSObjectRecord both = PathRecord(vrsObjectPath | vrsObjectFill | vrsObjectStroke);
        ASSERT_EQ(d.Path(both), vrsOK);
        // Filling uses up the current path, so the fill runs inside a saved state and the restore
        // brings the path back for the stroke. The stroke comes last and needs no such bracket.
        EXPECT_EQ(d.host.Joined({"GSave", "GRestore", "Fill", "Stroke", "NewPath"}), "GSave | Fill | GRestore | Stroke");
    }
    {
        Display d;
        VRSObjectRecord clip = PathRecord(vrsObjectPath | vrsObjectClip);
        ASSERT_EQ(d.Path(clip), vrsOK);
        // No GSave here: a restore would take the clip away again, and the clip must last beyond
        // its object. Clipping leaves the path in place, so NewPath has to drop it.
        EXPECT_EQ(d.host.Joined({"GSave", "Clip", "EOClip", "NewPath", "Fill"}), "Clip | NewPath");
        VRSObjectRecord eo = PathRecord(vrsObjectPath | vrsObjectClip | vrsObjectEvenOddClip);
        ASSERT_EQ(d.Path(eo), vrsOK);
        EXPECT_EQ(d.host.Count("EOClip"), 1);
    }
    {
        // The stroke style goes once; a changed dash goes again.
        Display d;
        VRSObjectRecord s = PathRecord(vrsObjectPath | vrsObjectStroke);
        s.lineWidth = 2;
        s.dashCount = 2;
        s.dashes[0] = 3;
        s.dashes[1] = 1;
        VRSObjectRecord t = s;
        ASSERT_EQ(d.Path(s), vrsOK);
        ASSERT_EQ(d.Path(t), vrsOK);
        EXPECT_EQ(d.host.Count("SetLineWidth 2"), 1);
        EXPECT_EQ(d.host.Count("SetDash 0 n2 3 1"), 1);
        // Only the second dash length differs, so the comparison must look at the lengths and not
        // just at their number.
        t.dashes[1] = 2;
        ASSERT_EQ(d.Path(t), vrsOK);
        EXPECT_EQ(d.host.Count("SetDash"), 2);
    }
}

TEST(DisplayServer, ObjectMatricesLeaveTheCTM)
{
    Display d;
    VRSObjectRecord record = PathRecord(vrsObjectPath | vrsObjectFill);
    record.matrix = {1.3f, 0.7f, -0.45f, 0.9f, 123.25f, -77.5f};
    // The matrix is put on before each object and taken off after it. Ten thousand rounds let a
    // small rounding error add up, and the offsets of 123.25 and -77.5 would show it as a drift of
    // the page's matrix.
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(d.Path(record), vrsOK);
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(d.host.page.ctm[i], identity[i], 1e-4) << i;
    // A singular matrix is refused before the port hears of it.
    const size_t before = d.host.log.size();
    // The determinant is 1 * 4 - 2 * 2 = 0, so there would be no inverse to take the matrix off
    // again.
    record.matrix = {1, 2, 2, 4, 0, 0};
    EXPECT_EQ(d.slots()->BeginObject(d.server, 0, &record), vrsNotInvertible);
    EXPECT_EQ(d.host.log.size(), before);
    VRSObjectRecord text;
    VRSObjectRecordPreset(&text, vrsObjectText);
    text.flags = 9;
    EXPECT_EQ(d.slots()->BeginObject(d.server, 0, &text), vrsFailed);
}

TEST(DisplayServer, StatesAndGroupsHaveLimits)
{
    Display d;
    // A restore with nothing saved answers with the same code as a save too many.
    EXPECT_EQ(d.slots()->RestoreState(d.server, 0), vrsNestingLimit);
    // 31 saves fit and the 32nd is refused. The refused one must not reach the port, which is why
    // the counts below are 31 and not 32.
    for (int i = 0; i < 31; ++i) ASSERT_EQ(d.slots()->SaveState(d.server, 0), vrsOK) << i;
    EXPECT_EQ(d.slots()->SaveState(d.server, 0), vrsNestingLimit);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(d.slots()->RestoreState(d.server, 0), vrsOK);
    EXPECT_EQ(d.host.Count("GSave"), 31);
    EXPECT_EQ(d.host.Count("GRestore"), 31);

    void* group = nullptr;
    EXPECT_EQ(d.slots()->EndGroup(d.server, 0, &group), vrsStackEmpty);
    // Five groups can be open at once; the sixth is refused.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(d.slots()->BeginGroup(d.server, 0), vrsOK);
    EXPECT_EQ(d.slots()->BeginGroup(d.server, 0), vrsNestingLimit);
    // Drawing goes to the innermost group.
    VRSObjectRecord record = PathRecord(vrsObjectPath | vrsObjectFill);
    ASSERT_EQ(d.Path(record), vrsOK);
    std::vector<void*> groups;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(d.slots()->EndGroup(d.server, 0, &group), vrsOK);
        // EndGroup hands out the group's own object, never the page's port. From then on it is the
        // caller's to release through ReleaseObject, or the fixture's leak checks would fail.
        EXPECT_NE(group, d.host.port());
        groups.push_back(group);
    }
    for (void* g : groups) EXPECT_EQ(d.slots()->ReleaseObject(d.server, 0, g), vrsOK);
    // All groups are closed by now, so the refusal below comes from the host and not from the
    // nesting limit.
    d.host.refuseGroups = true;
    EXPECT_EQ(d.slots()->BeginGroup(d.server, 0), vrsNoMemory);
    // A saved state keeps its own copy of the space: restoring brings the
    // first colour back without the port being told again.
    Display e;
    VRSObjectRecord red = PathRecord(vrsObjectPath | vrsObjectFill, vrsSpaceDeviceRGB, 1, 0, 0);
    ASSERT_EQ(e.Path(red), vrsOK);
    ASSERT_EQ(e.slots()->SaveState(e.server, 0), vrsOK);
    VRSObjectRecord gray = PathRecord(vrsObjectPath | vrsObjectFill, vrsSpaceDeviceGray, 0.5f);
    ASSERT_EQ(e.Path(gray), vrsOK);
    ASSERT_EQ(e.slots()->RestoreState(e.server, 0), vrsOK);
    VRSObjectRecord red2 = red;
    ASSERT_EQ(e.Path(red2), vrsOK);
    // One for the red and one for the gray; the second red adds none, because the restored state
    // already has its space.
    EXPECT_EQ(e.host.Count("SetColorSpace"), 2);
}

// One image and the port lines it must give. With failBuffer set, the allocation of the band
// buffer fails.
struct ImageCase {
    int32 width, height, components, rowBytes;
    bool failBuffer;
    bool decode;
    std::vector<std::string> expected;  // the port's image and rectangle lines
};

TEST(DisplayServer, ImagesInBands)
{
    // The ImageInSpace lines give left, top, right and bottom. 600 rows of 400 bytes make bands
    // from 0 to 256 and 256 to 512, and a last one of 88 rows up to 600.
    const ImageCase cases[] = {
        // 102400 / 400 = 256 rows a band; the last one carries the rest.
        {100, 600, 4, 400, false, false,
         {"ImageInSpace 0 0 100 256 k2 b32 f0", "ImageInSpace 0 256 100 512 k2 b32 f0",
          "ImageInSpace 0 512 100 600 k2 b32 f0"}},
        {100, 3, 4, 400, true, false,
         {"ImageInSpace 0 0 100 1 k2 b32 f0", "ImageInSpace 0 1 100 2 k2 b32 f0", "ImageInSpace 0 2 100 3 k2 b32 f0"}},
        // A uniform one-row CMYK image becomes a rectangle in bytes / 255.
        {5, 1, 4, 20, false, false, {"SetColorSpace 2", "SetColor 0.2 0.4 0.6 0", "MoveTo 0 0", "Fill"}},
        // ... but not with a decode array, which the rectangle would ignore.
        {5, 1, 4, 20, false, true, {"ImageInSpace 0 0 5 1 k2 b32 f0 decode"}},
    };
    for (const ImageCase& c : cases) {
        Display d;
        // Set only after the server exists, so what fails is the allocation for the image. Drawing
        // must still succeed, with each row sent as a band of its own.
        if (c.failBuffer) d.memory.succeedFor = 0;
        VRSObjectRecord record;
        VRSObjectRecordPreset(&record, vrsObjectImage);
        record.flags = 0x10003;
        record.fillSpace.kind = vrsSpaceDeviceCMYK;
        VRSImageFields& f = record.image.fields;
        VRSMatrixIdentity(&f.matrix);
        // Together with v this flips the image: y becomes height - y, so with 600 rows, 0 goes to
        // 600 and 600 to 0.
        f.matrix.d = -1;
        f.matrix.v = (float)c.height;
        f.width = c.width;
        f.height = c.height;
        f.bitsPerComponent = 8;
        f.components = c.components;
        f.rowBytes = c.rowBytes;
        // The record holds only a pointer to this array, so it has to live until EndObject.
        const float decode[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        f.decode = c.decode ? decode : nullptr;
        ASSERT_EQ(d.slots()->BeginObject(d.server, 0, &record), vrsOK);
        std::vector<uint8_t> row(c.rowBytes);
        // The fourth byte of each pixel stays 0. The bytes 51, 102, 153 and 0 divided by 255 give
        // the 0.2 0.4 0.6 0 expected for the rectangle.
        for (int i = 0; i + 3 < c.rowBytes; i += 4) {
            row[i] = 51;
            row[i + 1] = 102;
            row[i + 2] = 153;
        }
        for (int y = 0; y < c.height; ++y) ASSERT_EQ(d.slots()->ImageRows(d.server, 0, row.data()), vrsOK);
        ASSERT_EQ(d.slots()->EndObject(d.server, 0, &record), vrsOK);
        std::vector<std::string> got;
        // The prefix SetColor takes in SetColorSpace as well, so a band case would also fail on a
        // colour line it does not expect.
        for (const std::string& line : d.host.log)
            if (line.compare(0, 5, "Image") == 0 || line.compare(0, 8, "SetColor") == 0 || line == "Fill" ||
                line.compare(0, 6, "MoveTo") == 0)
                got.push_back(line);
        EXPECT_EQ(got, c.expected) << c.width << " x " << c.height;
        EXPECT_EQ(d.host.Count("GSave"), d.host.Count("GRestore"));
    }
}

TEST(DisplayServer, ImagesRefusedUntouched)
{
    // Images that BeginObject must turn down, each with the answer it gives. 32768 is the first
    // height beyond the signed 16-bit range; the last matrix has the determinant 1 * 1 - 1 * 1 =
    // 0.
    struct Refused {
        int32 width, height, components;
        VRSMatrix matrix;
        VRSResult answer;
    } cases[] = {
        {40000, 1, 1, {1, 0, 0, 1, 0, 0}, vrsFailed},   // band rectangles are 16-bit
        {1, 32768, 1, {1, 0, 0, 1, 0, 0}, vrsFailed},
        {1, 1, 2, {1, 0, 0, 1, 0, 0}, vrsFailed},       // two components
        {1, 1, 1, {1, 1, 1, 1, 0, 0}, vrsNotInvertible},
    };
    for (const Refused& c : cases) {
        Display d;
        VRSObjectRecord record;
        VRSObjectRecordPreset(&record, vrsObjectImage);
        record.flags = 0x10003;
        VRSImageFields& f = record.image.fields;
        f.matrix = c.matrix;
        f.width = c.width;
        f.height = c.height;
        f.bitsPerComponent = 8;
        f.components = c.components;
        // Rows are padded to a multiple of four bytes, so one pixel of two components takes (2 +
        // 3) & ~3 = 4. That leaves the row size right and the refusal due to the field under test.
        f.rowBytes = (c.width * c.components + 3) & ~3;
        EXPECT_EQ(d.slots()->BeginObject(d.server, 0, &record), c.answer) << c.width;
        EXPECT_TRUE(d.host.log.empty());
        // No image was opened, so rows sent after the refusal must fail as well.
        EXPECT_EQ(d.slots()->ImageRows(d.server, 0, reinterpret_cast<const uint8*>("row")), vrsFailed);
    }
}

// ---- text ---------------------------------------------------------------------------------------

// A font server whose answers a case sets, over a font of the host's own
// font technology: the display server asks it for the host's handles, the
// writing script, the font kind and the design vector.
struct StubFont {
    VRSFontServer server;            // first
    FontServices* services = nullptr;
    HostFont* font = nullptr;
    bool refuseServices = false, refuseFont = false;
    int32 script = 1, kind = 1;
    std::vector<int32> design;
};
// The slots get a pointer to the server member. The cast back to the whole stub holds only while
// server is the first member.
StubFont& Stub(void* self) { return *static_cast<StubFont*>(self); }

// Lends the handles without counting a reference; they belong to the font technology, which
// TextDisplay holds. A refused or unset handle leaves out null, and the result follows from that.
VRSResult VRSMETHOD StubQuery(void* self, const VRSIdentifier* id, void** out)
{
    *out = nullptr;
    if (VRSSameIdentifier(id, &vrsIdFontServices) && !Stub(self).refuseServices) *out = Stub(self).services;
    if (VRSSameIdentifier(id, &vrsIdHostFont) && !Stub(self).refuseFont) *out = Stub(self).font;
    return *out ? vrsOK : static_cast<VRSResult>(vrsQueryUnknown);
}
// Fills both counting slots of the stub tables. The stubs are plain test objects, so taking and
// releasing references must neither count nor free.
int32 VRSMETHOD StubCount(void*) { return 1; }
void VRSMETHOD StubName(VRSFontServer*, char* buffer) { strcpy(buffer, "Stub"); }
int32 VRSMETHOD StubScript(VRSFontServer* self) { return Stub(self).script; }
int32 VRSMETHOD StubKind(VRSFontServer* self) { return Stub(self).kind; }
// On entry count is the room in values, on return the full length of the design vector. The return
// value is the number copied, which is smaller when the room is.
int32 VRSMETHOD StubDesign(VRSFontServer* self, int32* count, int32* values)
{
    const std::vector<int32>& design = Stub(self).design;
    const int32 copied = std::min<int32>(*count, (int32)design.size());
    std::copy(design.begin(), design.begin() + copied, values);
    *count = (int32)design.size();
    return copied;
}
// The slots text drawing must not use are left empty: a call would fail the test.
const VRSFontServerTable stubFontTable = {StubQuery, StubCount, StubCount, StubName,  StubName, nullptr, nullptr,
                                          StubScript, StubKind,  StubDesign, nullptr,  nullptr, nullptr, nullptr,
                                          nullptr,    nullptr,   nullptr,    nullptr,  nullptr};

// An encoding server that refuses the host encoding.
VRSResult VRSMETHOD Refuse(void*, const VRSIdentifier*, void** out)
{
    *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}
// Only the query and the counting slots are filled, so text drawing may do no more with this
// encoding than ask for the host's and accept the refusal.
const VRSEncodingServerTable refusingEncodingTable = {Refuse, StubCount, StubCount, nullptr, nullptr, nullptr};

// Adds a stub font server over the real Helvetica and its AFM widths, so expected positions come
// from the font's published metrics and not from the code under test.
struct TextDisplay : Display {
    hostfonts::FontTechnology technology{vrstest::TestFontPaths()};
    StubFont stub;
    std::map<int, vrstest::AfmGlyph> afm = vrstest::ReadAfm(vrstest::helveticaAfm);
    TextDisplay()
    {
        stub.server.table = &stubFontTable;
        stub.services = technology.Services(false);
        stub.font = technology.FindByName("Helvetica");
        EXPECT_NE(stub.font, nullptr);
    }
    // Faults()[0] is read only when the check fails, so an empty list is never indexed.
    ~TextDisplay() { EXPECT_TRUE(technology.Faults().empty()) << technology.Faults()[0]; }
    // Helvetica's advance of a byte at size 1, from its AFM.
    float Width(uint8_t byte) { return afm.at(byte).width / 1000.0f; }
};

// A text object of size 10 at (100, 200), in the record's text matrix.
VRSObjectRecord TextRecord(int32 flags, void* font, const std::string& text, int32 charSpacing = 0,
                           int32 wordSpacing = 0, VRSMatrix matrix = {1, 0, 0, 1, 100, 200})
{
    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectText);
    record.flags = flags;
    record.fillSpace.kind = vrsSpaceDeviceGray;
    record.strokeSpace.kind = vrsSpaceDeviceGray;
    record.lineWidth = 0.5f;
    record.text.font = font;
    record.text.encoding = nullptr;
    record.textRun.matrix = matrix;
    record.textRun.size = 10;
    record.textRun.charSpacing = charSpacing;
    record.textRun.wordSpacing = wordSpacing;
    record.textRun.byteCount = (int32)text.size();
    // The record points into the caller's string, which therefore has to outlive the drawing; the
    // tests keep their texts in named variables.
    record.textRun.bytes = reinterpret_cast<const uint8*>(text.data());
    return record;
}

// Unlike a path or an image, a text object has everything in its record, so nothing is sent
// between begin and end.
VRSResult Draw(Display& d, VRSObjectRecord& record)
{
    const VRSResult begun = d.slots()->BeginObject(d.server, 0, &record);
    if (begun != vrsOK) return begun;
    return d.slots()->EndObject(d.server, 0, &record);
}

TEST(DisplayServer, TextRecordAndSpacedPositions)
{
    TextDisplay d;
    const FontServicesTable* host = VRSFontSlots(d.stub.services);
    // Roman text without spacings goes as its bytes, trailing carriage
    // returns dropped; the port lays it out from the start point.
    const std::string plain = "a\rb\r\r";
    VRSObjectRecord record = TextRecord(vrsObjectText | vrsObjectFill, &d.stub, plain);
    // Two 16.16 values, the second negative, so that a lost sign would show in the port's design
    // vector.
    d.stub.design = {0x10000, -0x8000};
    ASSERT_EQ(Draw(d, record), vrsOK);
    ASSERT_EQ(d.host.shown.size(), 1u);
    const ShownText& first = d.host.shown[0];
    EXPECT_EQ(first.mode, textRecordFill);
    EXPECT_EQ(first.record.flags, textFlagBase);
    // Only the carriage returns at the end go; the one between a and b stays.
    EXPECT_EQ(first.bytes, "a\rb");
    EXPECT_EQ(first.record.font, d.stub.font);
    EXPECT_EQ(first.record.encoding, nullptr);
    EXPECT_EQ(first.record.token, host->Token(d.stub.services));
    const float matrix[6] = {first.record.a, first.record.b, first.record.minusC, first.record.minusD,
                             first.record.startX, first.record.startY};
    // The size of 10 is multiplied into the identity matrix, and the second row is sent negated,
    // so d = 10 arrives as -10. The start point is not scaled.
    const float expected[6] = {10, 0, 0, -10, 100, 200};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(matrix[i], expected[i]) << i;
    EXPECT_EQ(first.record.designCount, 2);
    EXPECT_EQ(first.record.designVector[1], -0x8000);
    EXPECT_EQ(d.host.Count("SetColorSpace 0"), 1);

    // Spacings: one position per byte from the host's advances, the
    // character spacing after every glyph and the word spacing after a
    // space, both through the text matrix (here a quarter turn: along y).
    const std::string spaced = "He o";
    // The matrix turns the advance from x to y, so x stays at 100. At size 10 a spacing of 100
    // adds 1 and one of 250 adds 2.5: H starts at 200, e at 200 + 7.22 + 1 = 208.22, and the space
    // at 208.22 + 5.56 + 1 = 214.78.
    VRSObjectRecord turned = TextRecord(vrsObjectText | vrsObjectFill, &d.stub, spaced, 100, 250, {0, 1, -1, 0, 100, 200});
    // Counted after the plain text, so that one more block means the positions alone.
    const size_t blocks = d.memory.live.size();
    ASSERT_EQ(Draw(d, turned), vrsOK);
    ASSERT_EQ(d.host.shown.size(), 2u);
    const ShownText& second = d.host.shown[1];
    EXPECT_EQ(second.record.flags, textFlagBase | textFlagPositions);
    // The count is in bytes, 16 for each position.
    EXPECT_EQ(second.record.count, 16 * 4);
    ASSERT_EQ(second.positions.size(), 4u);
    double y = 200;
    for (size_t i = 0; i < spaced.size(); ++i) {
        EXPECT_EQ(second.positions[i].code, (uint32)(uint8_t)spaced[i]);
        EXPECT_NEAR(second.positions[i].x, 100, 1e-4) << i;
        EXPECT_NEAR(second.positions[i].y, y, 1e-3) << i;
        y += 10 * d.Width(spaced[i]) + 1.0 + (spaced[i] == ' ' ? 2.5 : 0);
    }
    // The positions stay until the next text object's come.
    EXPECT_EQ(d.memory.live.size(), blocks + 1);
    ASSERT_EQ(Draw(d, turned), vrsOK);
    // Drawing again must free the earlier positions, so the number of blocks stays the same.
    EXPECT_EQ(d.memory.live.size(), blocks + 1);
}

TEST(DisplayServer, TextVerticalAndOtherScripts)
{
    // Each case sets the stub's writing script and font kind and names the flags and positions the
    // port must get.
    struct Case {
        const char* label;
        int32 script, kind;
        std::string text;
        int32 charSpacing;
        // For the vertical case b lies one em of 10 below a, and the spacing of 100 takes 1 back:
        // 200 - 10 + 1 = 191.
        std::vector<float> ys;  // the positions' y; empty: no positions
        int32 flags;
    } cases[] = {
        // Vertical: the host's advance is one em down, the spacing (0, -c)
        // in glyph space, y down.
        {"vertical", 1, 2, "ab", 100, {200, 191}, textFlagBase | textFlagVertical | textFlagPositions},
        // Another writing script takes positions without spacings and
        // drops its trailing one-byte carriage returns after the walk.
        {"script 2", 2, 1, "ab\r\r", 0, {200, 200}, textFlagBase | textFlagPositions},
        {"script 2, all returns", 2, 1, "\r", 0, {}, textFlagBase | textFlagPositions},
    };
    for (const Case& c : cases) {
        TextDisplay d;
        d.stub.script = c.script;
        d.stub.kind = c.kind;
        VRSObjectRecord record = TextRecord(vrsObjectText | vrsObjectFill, &d.stub, c.text, c.charSpacing);
        ASSERT_EQ(Draw(d, record), vrsOK) << c.label;
        ASSERT_EQ(d.host.shown.size(), 1u) << c.label;
        const ShownText& shown = d.host.shown[0];
        EXPECT_EQ(shown.record.flags, c.flags) << c.label;
        // When all the text was carriage returns the port is still called, with a count of 0 and
        // the positions flag set.
        EXPECT_EQ(shown.record.count, 16 * (int32)c.ys.size()) << c.label;
        ASSERT_EQ(shown.positions.size(), c.ys.size()) << c.label;
        for (size_t i = 0; i < c.ys.size(); ++i) EXPECT_NEAR(shown.positions[i].y, c.ys[i], 1e-4) << c.label << i;
    }
}

TEST(DisplayServer, TextModesAndRefusals)
{
    struct Case {
        const char* label;
        int32 flags;
        int refusal;                  // 0 none, 1 services, 2 font, 3 encoding, 4 no font server, 5 fill space
        // Each paint operation is a call of its own, in the order fill, stroke, clip, so fill and
        // stroke give 1 and then 2.
        std::vector<int32> modes;     // PortShowText's modes, in order
    } cases[] = {
        {"fill", vrsObjectFill, 0, {1}},
        {"stroke", vrsObjectStroke, 0, {2}},
        {"fill and stroke", vrsObjectFill | vrsObjectStroke, 0, {1, 2}},
        {"clip", vrsObjectClip, 0, {4}},
        {"fill and clip", vrsObjectFill | vrsObjectClip, 0, {1, 4}},
        {"no font services", vrsObjectFill, 1, {}},
        {"no host font", vrsObjectFill, 2, {}},
        {"no host encoding", vrsObjectFill, 3, {}},
        {"no font server", vrsObjectFill, 4, {}},
        {"unknown fill space", vrsObjectFill | vrsObjectStroke, 5, {}},
    };
    // Declared outside the loop so that it outlives every display that is given it.
    VRSEncodingServer refusing{&refusingEncodingTable};
    const std::string hi = "Hi";
    for (const Case& c : cases) {
        TextDisplay d;
        d.stub.refuseServices = c.refusal == 1;
        d.stub.refuseFont = c.refusal == 2;
        VRSObjectRecord record = TextRecord(vrsObjectText | c.flags, c.refusal == 4 ? nullptr : &d.stub, hi);
        if (c.refusal == 3) record.text.encoding = &refusing;
        // No such space kind is known. The case asks for a stroke too, and its empty modes show
        // that a failed fill space stops the stroke as well, although the stroke's gray space is
        // good.
        if (c.refusal == 5) record.fillSpace.kind = 9;
        // Text answers 0 whatever the host made of it.
        EXPECT_EQ(Draw(d, record), vrsOK) << c.label;
        std::vector<int32> modes;
        for (const ShownText& shown : d.host.shown) modes.push_back(shown.mode);
        EXPECT_EQ(modes, c.modes) << c.label;
        // The line width is expected only where a stroke reached the port, and then once.
        if ((c.flags & vrsObjectStroke) && !c.modes.empty()) {
            EXPECT_EQ(d.host.Count("SetLineWidth 0.5"), 1) << c.label;
        }
    }
}

// The library's own servers answer what text drawing asks: Helvetica by
// name and its encoding server, as the translator makes them.
TEST(DisplayServer, TextThroughTheLibrarysFontServers)
{
    TextDisplay d;
    // Made from the display's counting memory, so all three servers must be released before d
    // goes, or its check for live blocks fails.
    VRSResourceServer* resources = VRSNewTQResourceServer(d.memory.server(), d.stub.services, 0, nullptr);
    ASSERT_NE(resources, nullptr);
    VRSFontServer* font = resources->table->NewFontServer(resources, "Helvetica", nullptr);
    ASSERT_NE(font, nullptr);
    VRSEncodingServer* encoding = font->table->NewEncodingServer(font, 1, 0, nullptr);
    ASSERT_NE(encoding, nullptr);
    const std::string hello = "Hello";
    // A word spacing with no space in the text: it makes the server work out positions but adds
    // nothing to them.
    VRSObjectRecord record = TextRecord(vrsObjectText | vrsObjectFill, font, hello, 0, 100);
    record.text.encoding = encoding;
    ASSERT_EQ(Draw(d, record), vrsOK);
    ASSERT_EQ(d.host.shown.size(), 1u);
    const ShownText& shown = d.host.shown[0];
    EXPECT_EQ(shown.record.font, d.stub.font);
    EXPECT_NE(shown.record.encoding, nullptr);
    ASSERT_EQ(shown.positions.size(), hello.size());
    // Word spacing alone takes positions; no space: the advances alone.
    EXPECT_NEAR(shown.positions[4].x - 100, 10 * (0.722 + 0.556 + 0.222 + 0.222), 1e-3);
    VRSRelease(encoding);
    VRSRelease(font);
    VRSRelease(resources);
}

}  // namespace
