// The KGM display server against a recording host port: what reaches the
// port for paths, colours, clips, images, states and groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pagereader/vrs/VRSDisplay.h"
#include "pagereader/vrs/tests/RecordingPort.h"
#include "pagereader/vrs/tests/TestKit.h"

namespace {

using vrstest::CountingMemory;
using vrstest::RecordingColours;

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
        if (result != vrsOK) return result;
        const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        slots()->MoveTo(server, p[0]);
        for (int i = 1; i < 4; ++i) slots()->LineTo(server, p[i]);
        slots()->ClosePath(server, p[0]);
        return slots()->EndObject(server, 0, &record);
    }
};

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
        VRSObjectRecord a = PathRecord(vrsObjectPath | vrsObjectFill), b = a;
        ASSERT_EQ(d.Path(a), vrsOK);
        ASSERT_EQ(d.Path(b), vrsOK);
        EXPECT_EQ(d.host.Count("SetColorSpace 1"), 1);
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
        EXPECT_EQ(d.host.Joined({"GSave", "GRestore", "Fill", "Stroke", "NewPath"}), "GSave | Fill | GRestore | Stroke");
    }
    {
        Display d;
        VRSObjectRecord clip = PathRecord(vrsObjectPath | vrsObjectClip);
        ASSERT_EQ(d.Path(clip), vrsOK);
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
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(d.Path(record), vrsOK);
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(d.host.page.ctm[i], identity[i], 1e-4) << i;
    // A singular matrix is refused before the port hears of it.
    const size_t before = d.host.log.size();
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
    EXPECT_EQ(d.slots()->RestoreState(d.server, 0), vrsNestingLimit);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(d.slots()->SaveState(d.server, 0), vrsOK) << i;
    EXPECT_EQ(d.slots()->SaveState(d.server, 0), vrsNestingLimit);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(d.slots()->RestoreState(d.server, 0), vrsOK);
    EXPECT_EQ(d.host.Count("GSave"), 31);
    EXPECT_EQ(d.host.Count("GRestore"), 31);

    void* group = nullptr;
    EXPECT_EQ(d.slots()->EndGroup(d.server, 0, &group), vrsStackEmpty);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(d.slots()->BeginGroup(d.server, 0), vrsOK);
    EXPECT_EQ(d.slots()->BeginGroup(d.server, 0), vrsNestingLimit);
    // Drawing goes to the innermost group.
    VRSObjectRecord record = PathRecord(vrsObjectPath | vrsObjectFill);
    ASSERT_EQ(d.Path(record), vrsOK);
    std::vector<void*> groups;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(d.slots()->EndGroup(d.server, 0, &group), vrsOK);
        EXPECT_NE(group, d.host.port());
        groups.push_back(group);
    }
    for (void* g : groups) EXPECT_EQ(d.slots()->ReleaseObject(d.server, 0, g), vrsOK);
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
    EXPECT_EQ(e.host.Count("SetColorSpace"), 2);
}

struct ImageCase {
    int32 width, height, components, rowBytes;
    bool failBuffer;
    bool decode;
    std::vector<std::string> expected;  // the port's image and rectangle lines
};

TEST(DisplayServer, ImagesInBands)
{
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
        if (c.failBuffer) d.memory.succeedFor = 0;
        VRSObjectRecord record;
        VRSObjectRecordPreset(&record, vrsObjectImage);
        record.flags = 0x10003;
        record.fillSpace.kind = vrsSpaceDeviceCMYK;
        VRSImageFields& f = record.image.fields;
        VRSMatrixIdentity(&f.matrix);
        f.matrix.d = -1;
        f.matrix.v = (float)c.height;
        f.width = c.width;
        f.height = c.height;
        f.bitsPerComponent = 8;
        f.components = c.components;
        f.rowBytes = c.rowBytes;
        const float decode[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        f.decode = c.decode ? decode : nullptr;
        ASSERT_EQ(d.slots()->BeginObject(d.server, 0, &record), vrsOK);
        std::vector<uint8_t> row(c.rowBytes);
        for (int i = 0; i + 3 < c.rowBytes; i += 4) {
            row[i] = 51;
            row[i + 1] = 102;
            row[i + 2] = 153;
        }
        for (int y = 0; y < c.height; ++y) ASSERT_EQ(d.slots()->ImageRows(d.server, 0, row.data()), vrsOK);
        ASSERT_EQ(d.slots()->EndObject(d.server, 0, &record), vrsOK);
        std::vector<std::string> got;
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
        f.rowBytes = (c.width * c.components + 3) & ~3;
        EXPECT_EQ(d.slots()->BeginObject(d.server, 0, &record), c.answer) << c.width;
        EXPECT_TRUE(d.host.log.empty());
        EXPECT_EQ(d.slots()->ImageRows(d.server, 0, reinterpret_cast<const uint8*>("row")), vrsFailed);
    }
}

}  // namespace
