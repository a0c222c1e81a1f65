// The paths writer natively: numbers, coordinates, segments and subpaths,
// the record walk, and the whole file of a page without paths.
#include "exporters/curvesave/PathsWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace paths;

namespace {

// The writer's lines as the module's string table holds them.
const std::map<int, std::string>& Lines()
{
    // Ids 17002 to 17006 are asked for directly, those from 17010 on through LineId. The gaps
    // matter: 17012, 17022, 17040 and 17052 are absent, and that is what ends each group.
    static const std::map<int, std::string> lines = {
        {17002, "%%Title: ("}, {17003, ")"}, {17004, "%%BoundingBox: "}, {17005, "%%HiResBoundingBox: "},
        {17006, "%DL3_Cropmarks: "}, {17010, "%!PS-Corvane-2.0"},
        {17011, "%%Creator: Corvane Lumora(TM) Riz Udod Orared 3.0"},
        {17020, "%%DocumentProcSets: Corvane_Delinea_1.1 0 0"}, {17021, "%%ColorUsage: Black&White"},
        {17030, "%%DocumentPreview: None"}, {17031, "%%EndComments"}, {17032, "%%EndProlog"},
        {17033, "%%BeginSetup"}, {17034, "Corvane_Delinea_1.1 begin"}, {17035, "n"}, {17036, "%%EndSetup"},
        {17037, "0.0 0.0 0.0 1.0 k"}, {17038, "0 i 0 J 0 j 1 w 4 M []0 d"}, {17039, "%%Note:"},
        {17050, "%%Trailer"}, {17051, "%%EOF"},
    };
    return lines;
}

const char* TableString(void*, int id, char* buffer, size_t size)
{
    auto it = Lines().find(id);
    // Null for an unknown id is the answer WriteGroup relies on to stop.
    if (it == Lines().end())
        return nullptr;
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return buffer;
}

// Collects what the writer sends and can play a sink that breaks after a given number of writes.
struct Output {
    std::string text;
    // Counts writes, not bytes: -1 never fails, 0 refuses each write, and n accepts n of them
    // first.
    int failAfter = -1;
};

int16_t Append(void* context, const void* bytes, uint32_t count)
{
    auto* out = static_cast<Output*>(context);
    if (out->failAfter == 0)
        return -20;
    // Runs down to 0 and stays there, so every later call would fail too.
    if (out->failAfter > 0)
        --out->failAfter;
    out->text.append(static_cast<const char*>(bytes), count);
    return 0;
}

// The writer's sink holds the address of this object's output, so a Fixture has to stay where it
// was made; a copy would still write into the first one's text.
struct Fixture {
    Output output;
    Writer writer{TextSink{&output, Append}, StringTable{nullptr, TableString}};
};

// Rounds to the nearest 16.16 value: 3.1 becomes 203162, a little above 3.1, and therefore still
// prints as "3.1" when digits are cut.
int32_t Points(double points) { return (int32_t)std::lround(points * 65536); }

TEST(PathsNumbers, FormatFixedDecimalCutsDigitsAndTrailingZeros)
{
    struct Case { int32_t value; int decimals; const char* text; };
    // The rows cover cutting (1.99999 stays below 2), the sign of a value whose digits all vanish
    // (-1 gives "-0"), zeros kept in the integer part ("100"), the extremes of int32 and a
    // fraction with a leading zero ("3.09").
    const Case cases[] = {
        {Points(100.25), 0, "100"}, {Points(100.25), 4, "100.25"}, {Points(100), 4, "100"}, {Points(100), 0, "100"},
        {Points(1.99999), 4, "1.9999"}, {-1, 4, "-0"}, {-1, 0, "-0"}, {0, 0, "0"}, {0, 4, "0"},
        {Points(-2.5), 4, "-2.5"}, {Points(612), 0, "612"}, {Points(0.0625), 4, "0.0625"}, {Points(10.5), 0, "10"},
        {INT32_MIN, 4, "-32768"}, {INT32_MAX, 4, "32767.9999"}, {Points(0.5), 1, "0.5"}, {3 * 65536 + 6553, 2, "3.09"}, {Points(3.1), 2, "3.1"},
    };
    for (const Case& c : cases) {
        char text[32];
        int length = FormatFixedDecimal(c.value, c.decimals, text);
        EXPECT_STREQ(text, c.text) << c.value << " at " << c.decimals;
        // The returned length has to leave out the terminator, since WriteNumber puts its
        // separator at that index.
        EXPECT_EQ(length, (int)std::strlen(c.text));
    }
}

TEST(PathsNumbers, LineIdsOfTheGroups)
{
    EXPECT_EQ(LineId(17001, 1), 17010);
    EXPECT_EQ(LineId(17002, 2), 17021);
    // (1700 + 3) * 10 + 10 - 1 = 17039, the last id before the next group's range.
    EXPECT_EQ(LineId(17003, 10), 17039);
    EXPECT_EQ(LineId(17005, 1), 17050);
}

// The 64-bit model: FixMul(fraction, size >> 8) without saturation.
int64_t Model(long double fraction, int32_t size)
{
    // floor(x + 0.5) rounds halves upward for negative values too, just as adding 0x8000 and
    // shifting does.
    return (int64_t)std::floor(fraction * (long double)(size >> 8) / 65536.0L + 0.5L);
}

TEST(PathsCoordinates, AcceptedPointsMatchTheModelAndLargeOnesAreRefused)
{
    const int32_t one = 16777216;
    struct Refused { int32_t h, v; double width, height; };
    // In each row but the last a single coordinate is out of range, so either one must be enough
    // for a refusal. The first gives y = (1 - 3) * 20000 = -40000 with x = 0.
    const Refused refused[] = {
        {0, 3 * one, 612, 20000},          // vertical fraction 3.0 on a 20000-point page
        {2 * one, one / 2, 20000, 612},    // twice the width
        {one / 2, -one, 612, 20000},       // above the top: 2 x 20000 points up
        {one + one / 2, 0, 30000, 612},    // 45000 points across
        {-2 * one, 0, 20000, 612},
        {INT32_MAX, 0, 32767, 612}, {INT32_MIN, INT32_MIN, 32767, 32767},
    };
    for (const Refused& r : refused) {
        int32_t x, y;
        EXPECT_FALSE(PathPointToPage(r.h, r.v, Points(r.width), Points(r.height), &x, &y))
            << r.h << ", " << r.v << " on " << r.width << " x " << r.height;
    }
    // A fixed start makes the 20000 points the same on each run.
    uint32_t state = 99;
    auto next = [&] { state = state * 1103515245u + 12345u; return state; };
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        int32_t width = (int32_t)(next() % (32767u << 16)), height = (int32_t)(next() % (32767u << 16));
        // Fractions run from -1.0 to just under 2.0, so points fall on the page and on both sides
        // of it.
        int32_t h = (int32_t)(next() % (3u * one)) - one, v = (int32_t)(next() % (3u * one)) - one;
        int64_t mx = Model(h, width), my = Model(16777216.0L - v, height);
        // The limit is exclusive in both directions: 32768 points is refused, one unit less is
        // accepted.
        bool inRange = std::llabs(mx) < ((int64_t)32768 << 16) && std::llabs(my) < ((int64_t)32768 << 16);
        int32_t x = 0, y = 0;
        ASSERT_EQ(PathPointToPage(h, v, width, height, &x, &y), inRange) << h << " " << v << " " << width << " " << height;
        if (inRange) {
            ++accepted;
            ASSERT_EQ(x, mx);
            ASSERT_EQ(y, my);
        }
    }
    // Guards against a loop that passes because nearly every point was refused and no coordinate
    // was compared.
    EXPECT_GT(accepted, 1000);
}

Knot KnotAt(double x, double y, double px, double py, double lx, double ly, bool linked)
{
    // The arguments name the anchor first, but Knot stores the preceding control first.
    return Knot{{Points(px), Points(py)}, {Points(x), Points(y)}, {Points(lx), Points(ly)}, linked};
}

TEST(PathsSegments, OperatorByWhichControlsDifferAndCaseByLink)
{
    struct Case { bool leavingDiffers, precedingDiffers, linked; const char* text; };
    // All eight combinations of the two controls and the link. The controls choose among C, Y, V
    // and L; the link chooses the case.
    const Case cases[] = {
        {true, true, false, "1 2 m\r3 4 5 6 7 8 C\rN\r"}, {true, false, false, "1 2 m\r3 4 7 8 Y\rN\r"},
        {false, true, false, "1 2 m\r5 6 7 8 V\rN\r"}, {false, false, false, "1 2 m\r7 8 L\rN\r"},
        {true, true, true, "1 2 m\r3 4 5 6 7 8 c\rN\r"}, {true, false, true, "1 2 m\r3 4 7 8 y\rN\r"},
        {false, true, true, "1 2 m\r5 6 7 8 v\rN\r"}, {false, false, true, "1 2 m\r7 8 l\rN\r"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The first knot is unlinked in every row, so a lower-case letter can come only from the
        // knot the segment arrives at.
        Knot knots[2] = {
            c.leavingDiffers ? KnotAt(1, 2, 1, 2, 3, 4, false) : KnotAt(1, 2, 1, 2, 1, 2, false),
            c.precedingDiffers ? KnotAt(7, 8, 5, 6, 7, 8, c.linked) : KnotAt(7, 8, 7, 8, 7, 8, c.linked),
        };
        f.writer.WriteSubpath(knots, 2, false);
        EXPECT_EQ(f.output.text, c.text);
    }
}

TEST(PathsSegments, ClosedTriangleAndSingleKnots)
{
    Fixture f;
    Knot triangle[3] = {KnotAt(10, 10, 10, 10, 10, 10, false), KnotAt(100, 10, 100, 10, 100, 10, false),
                        KnotAt(55.5, 90.25, 55.5, 90.25, 55.5, 90.25, false)};
    f.writer.WriteSubpath(triangle, 3, true);
    // The closing line repeats the first anchor before the "n", so a triangle has three segments
    // after its move.
    EXPECT_EQ(f.output.text, "10 10 m\r100 10 L\r55.5 90.25 L\r10 10 L\rn\r");

    Fixture single;
    Knot one = KnotAt(1, 1, 0, 0, 2, 2, true);
    single.writer.WriteSubpath(&one, 1, true);
    // A lone closed knot curves back to itself: leaving control 2 2, preceding control 0 0, anchor
    // 1 1, in lower case because that knot is linked.
    EXPECT_EQ(single.output.text, "1 1 m\r2 2 0 0 1 1 c\rn\r");
}

// The title stands between groups 17001 and 17002. The lone "n" before "%%EndSetup" is a setup
// line of the table, not the end of a subpath.
const char kEmptyPage[] =
    "%!PS-Corvane-2.0\r%%Creator: Corvane Lumora(TM) Riz Udod Orared 3.0\r%%Title: (page.dl)\r"
    "%%DocumentProcSets: Corvane_Delinea_1.1 0 0\r%%ColorUsage: Black&White\r"
    "%%BoundingBox: 0 0 612 792\r%%HiResBoundingBox: 0 0 612 792\r%DL3_Cropmarks: 0 0 612 792\r"
    "%%DocumentPreview: None\r%%EndComments\r%%EndProlog\r%%BeginSetup\rCorvane_Delinea_1.1 begin\rn\r"
    "%%EndSetup\r0.0 0.0 0.0 1.0 k\r0 i 0 J 0 j 1 w 4 M []0 d\r%%Note:\r%%Trailer\r%%EOF\r";

TEST(PathsFile, PageWithoutPathsFromTheStringTable)
{
    Fixture f;
    f.writer.WriteHeader(Points(612), Points(792), "page.dl");
    f.writer.WriteTrailer();
    EXPECT_EQ(f.writer.error(), 0);
    EXPECT_EQ(f.output.text, kEmptyPage);
    EXPECT_EQ(f.output.text.find('\n'), std::string::npos);

    Fixture hundred;
    // A width with a fraction tells the boxes apart: the plain one cuts 100.25 to 100, the other
    // keeps it.
    hundred.writer.WriteHeader(Points(100.25), Points(50), "a.dl");
    EXPECT_NE(hundred.output.text.find("%%BoundingBox: 0 0 100 50\r%%HiResBoundingBox: 0 0 100.25 50\r"), std::string::npos);
}

TEST(PathsFile, AfterTheFirstFailedWriteNothingMoreIsWritten)
{
    Fixture f;
    // A table line takes two writes, its text and its carriage return. Three accepted writes
    // therefore end after the creator's text, and its carriage return is the first one refused.
    f.output.failAfter = 3;
    f.writer.WriteHeader(Points(612), Points(792), "page.dl");
    f.writer.WriteTrailer();
    EXPECT_EQ(f.writer.error(), -20);
    EXPECT_EQ(f.output.text, "%!PS-Corvane-2.0\r%%Creator: Corvane Lumora(TM) Riz Udod Orared 3.0");
}

// ---- the record walk --------------------------------------------------------------------

void PutRecord(std::vector<uint8_t>& out, int selector, std::initializer_list<int32_t> fields)
{
    out.push_back((uint8_t)(selector >> 8));
    out.push_back((uint8_t)selector);
    int n = 0;
    for (int32_t v : fields) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back((uint8_t)(v >> s));
        ++n;
    }
    // Missing fields become zero so that each record fills its 26 bytes; a shorter one would shift
    // all the records behind it.
    for (; n < 6; ++n)
        for (int s = 0; s < 4; ++s)
            out.push_back(0);
}

const int32_t kOne = 16777216;

// A corner knot at (h, v) fractions.
void PutCorner(std::vector<uint8_t>& out, int selector, int32_t h, int32_t v)
{
    // The same pair three times puts both controls on the anchor, so segments between such knots
    // come out as lines.
    PutRecord(out, selector, {v, h, v, h, v, h});
}

TEST(PathsRecords, TheWalkWritesSubpathsAndRefusesMalformedBlocks)
{
    // On 100 by 200 points, v = 0 is the top: the knot at (0, 0) prints as "0 200" and the one at
    // (1/2, 1) as "50 0".
    const int32_t width = Points(100), height = Points(200);
    std::vector<uint8_t> triangle;
    PutRecord(triangle, 6, {});                 // not part of a subpath: skipped
    PutRecord(triangle, 0, {3 << 16});
    PutCorner(triangle, 2, 0, 0);
    PutCorner(triangle, 2, kOne, 0);
    PutCorner(triangle, 2, kOne / 2, kOne);
    PutRecord(triangle, 3, {1 << 16});
    PutCorner(triangle, 4, kOne / 4, kOne / 4);
    struct Case { const char* name; std::vector<uint8_t> records; Failure failure; const char* text; };
    std::vector<Case> cases;
    cases.push_back({"triangle and open knot", triangle, Failure::None,
                     "0 200 m\r100 200 L\r50 0 L\r0 200 L\rn\r25 150 m\rN\r"});
    std::vector<uint8_t> tail = triangle;
    // Five bytes are less than a record, and the division by 26 drops them even though they start
    // like a closed subpath.
    tail.insert(tail.end(), {0, 0, 0, 9, 9});   // a tail short of a record
    cases.push_back({"short tail ignored", tail, Failure::None, "0 200 m\r100 200 L\r50 0 L\r0 200 L\rn\r25 150 m\rN\r"});
    std::vector<uint8_t> wrongKind;
    PutRecord(wrongKind, 0, {2 << 16});
    PutCorner(wrongKind, 2, 0, 0);
    // Selector 5 belongs to open subpaths, and the count of 2 makes the walk expect another closed
    // knot here.
    PutCorner(wrongKind, 5, 0, 0);
    cases.push_back({"open knot in a closed subpath", wrongKind, Failure::MalformedRecords, nullptr});
    std::vector<uint8_t> beyond;
    // Promises five knots where one follows, so the walk runs out of records.
    PutRecord(beyond, 3, {5 << 16});
    PutCorner(beyond, 4, 0, 0);
    cases.push_back({"knot count beyond the records", beyond, Failure::MalformedRecords, nullptr});
    std::vector<uint8_t> noKnots;
    PutRecord(noKnots, 0, {0});
    cases.push_back({"no knots", noKnots, Failure::MalformedRecords, nullptr});
    std::vector<uint8_t> knotFirst;
    PutCorner(knotFirst, 1, 0, 0);
    cases.push_back({"knot before any subpath", knotFirst, Failure::MalformedRecords, nullptr});
    std::vector<uint8_t> far;
    PutRecord(far, 3, {1 << 16});
    // Three page heights down is y = (1 - 3) * 200 = -400, far off this page but within the
    // coordinate range.
    PutCorner(far, 4, 0, 3 * kOne);
    cases.push_back({"point far below the page", far, Failure::None, nullptr});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(WritePathRecords(f.writer, c.records.data(), c.records.size(), width, height), c.failure);
        // Rows without a text check only the answer; a refused block may already have written its
        // first operators.
        if (c.text)
            EXPECT_EQ(f.output.text, c.text);
    }
    // The same far point on a 20000-point page is beyond the range.
    Fixture f;
    // Here y = (1 - 3) * 20000 = -40000, past the 32768-point limit.
    EXPECT_EQ(WritePathRecords(f.writer, far.data(), far.size(), Points(612), Points(20000)), Failure::PointOutOfRange);
}

}  // namespace
