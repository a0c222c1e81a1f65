// The substitution database on files of the test writer: the search along
// the resource path, header and trailer checks, the index at two fan-outs,
// record values, compact numbers and run codes, damaged records and a
// cyclic index, and the width table's escape.
#include <gtest/gtest.h>

#include <string>

#include "pdflib/document/sysfonts/FontDB.h"
#include "pdflib/document/sysfonts/tests/FontDBWriter.h"
#include "pdflib/document/sysfonts/tests/SysFontKit.h"

using namespace sysfontkit;
namespace w = fontdbwriter;

namespace {

// One path for the process: "A;B<separator>", both folders empty at first.
struct Path {
    std::string a, b;
    Path()
    {
        a = Folder("dba");
        b = Folder("dbb");
        SetResourcePath(a + ";" + b + kPSResSeparator);
    }
};
// The folders and the resource path are set up on the first call and kept for the rest of the
// process, so the tests share them and a file written by one test is still there for the next.
const Path& ThePath()
{
    static const Path path;
    return path;
}

// By default the copy in the first folder is removed before the new file goes to the second, since
// an older file there would be found first. With first set, the second folder keeps whatever it
// held.
void Install(const w::Bytes& bytes, bool first = false)
{
    const Path& path = ThePath();
    std::filesystem::remove(Join(path.a, "superktm.db"));
    w::WriteFile(Join(first ? path.a : path.b, "superktm.db"), bytes);
}

w::Record Named(const std::string& name)
{
    w::Record r;
    r.name = name;
    return r;
}

// TearDown runs even when an ASSERT leaves a test early, so a database left open does not carry
// over into the next test.
class FontDBTest : public ::testing::Test {
protected:
    void SetUp() override { ThePath(); }
    void TearDown() override { FontDBClose(); }
};

TEST_F(FontDBTest, TheSecondPathEntryIsTriedAfterTheFirst)
{
    FontDBMetrics m;
    char name[kFontDBNameRoom];
    EXPECT_EQ(FontDBFindFont("Any", name, &m), kFontDBNotOpen);
    // The open fails only while neither folder holds a database, so this check has to run before a
    // test that installs one.
    EXPECT_FALSE(FontDBOpen());
    Install(w::Build({Named("Second")}, {}));
    ASSERT_TRUE(FontDBOpen());
    EXPECT_EQ(FontDBFindFont("Second", name, &m), 0);
    FontDBClose();
    Install(w::Build({Named("First")}, {}), true);
    w::WriteFile(Join(ThePath().b, "superktm.db"), w::Build({Named("Second")}, {}));
    ASSERT_TRUE(FontDBOpen());
    // Both folders now hold a database, but only the one from the first folder is searched: a name
    // missing there is not looked up in the second.
    EXPECT_EQ(FontDBFindFont("First", name, &m), 0);
    EXPECT_EQ(FontDBFindFont("Second", name, &m), kFontDBNotFound);
}

TEST_F(FontDBTest, HeaderVersionAndTrailer)
{
    // Versions 3 and 4 open and 2 does not. The last case has an accepted version, so the wrong
    // trailer alone must refuse it.
    const struct {
        uint32_t version;
        bool wrongTrailer;
        bool opens;
    } cases[] = {{2, false, false}, {3, false, true}, {4, false, true}, {3, true, false}};
    for (const auto& c : cases) {
        w::Options options;
        options.version = c.version;
        options.wrongTrailer = c.wrongTrailer;
        Install(w::Build({Named("F")}, options));
        EXPECT_EQ(FontDBOpen(), c.opens) << c.version << " " << c.wrongTrailer;
        FontDBClose();
    }
    // Cut anywhere, the file fails to open; no encoding vector fails too.
    const w::Bytes whole = w::Build({Named("F")}, {});
    // The lengths give an empty file, one shorter than its first 32-bit field, one ending inside
    // the writer's 128-byte header, one cut in the middle and one lacking just its last byte.
    for (size_t keep : {size_t(0), size_t(3), size_t(100), whole.size() / 2, whole.size() - 1}) {
        Install(w::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_FALSE(FontDBOpen()) << keep;
        FontDBClose();
    }
    w::Options none;
    none.vectors.clear();
    Install(w::Build({Named("F")}, none));
    EXPECT_FALSE(FontDBOpen());
}

TEST_F(FontDBTest, LowerCaseNamesFindRecordsThroughSmallAndLargeNodes)
{
    std::vector<w::Record> records;
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta", "Iota",
                             "Kappa", "Lambda", "Mu", "Nu", "Xi", "Omicron", "Pi", "Rho", "Sigma", "Tau"})
        records.push_back(Named(name));
    // With 19 names, 62 keys per node give a single leaf, 7 and 8 give a root over leaves, and 2
    // gives three levels. Both the search inside a node and the descent through children are
    // therefore exercised.
    for (uint32_t fanOut : {7u, 8u, 2u, 62u}) {
        w::Options options;
        options.fanOut = fanOut;
        Install(w::Build(records, options));
        ASSERT_TRUE(FontDBOpen()) << fanOut;
        for (const w::Record& r : records) {
            std::string lower = r.name;
            for (char& c : lower)
                c = static_cast<char>(tolower(c));
            char name[kFontDBNameRoom];
            FontDBMetrics m;
            ASSERT_EQ(FontDBFindFont(lower.c_str(), name, &m), 0) << fanOut << " " << r.name;
            // The index key is in upper case, yet the name handed back has the spelling stored in
            // the record.
            EXPECT_EQ(std::string(name), r.name);
        }
        char name[kFontDBNameRoom];
        FontDBMetrics m;
        // Near misses: A and Alph are prefixes of ALPHA, Alphab extends it, Zz sorts after the
        // last key ZETA, and Upsilon falls between THETA and XI.
        for (const char* missing : {"A", "Alph", "Alphab", "Zz", "", "Upsilon"})
            EXPECT_EQ(FontDBFindFont(missing, name, &m), kFontDBNotFound) << fanOut << " " << missing;
        EXPECT_EQ(FontDBFindFont(std::string(63, 'A').c_str(), name, &m), kFontDBNotFound);
        FontDBClose();
    }
}

TEST_F(FontDBTest, RecordValues)
{
    w::Record plain = Named("Plain");
    // Some of these flags change the record's layout: in the writer 0x80 adds two strings, while
    // 0x100000 and 0x800000 each leave out four bytes. Values stored later come out right only if
    // the reader follows the same rules.
    plain.flags = 0x20 | 0x40 | 1 | 0x80 | 0x100000 | 0x800000;
    plain.italicAngle = static_cast<uint16_t>(-13 * 256 + 128);  // -12.5 degrees
    w::Record master = Named("Master");
    master.flags = 0x1000;
    Install(w::Build({plain, master}, {}));
    ASSERT_TRUE(FontDBOpen());
    char name[kFontDBNameRoom];
    FontDBMetrics m;
    ASSERT_EQ(FontDBFindFont("plain", name, &m), 0);
    EXPECT_EQ(m.flags, plain.flags);
    // The fraction is dropped toward zero: -3200 / 256 is -12.5 and reads as -12, where rounding
    // down would give -13.
    EXPECT_EQ(m.italicAngle, -12);
    EXPECT_EQ(m.leading, 341);
    EXPECT_EQ(m.missingWidth, 250);
    EXPECT_EQ(m.stemWidth, 80);
    EXPECT_EQ(m.maxWidth, 1000);
    EXPECT_EQ(m.avgWidth, 400);
    // The writer stores the box as left, bottom, right, top, so top and bottom must land in the
    // matching fields and not in file order.
    EXPECT_EQ(m.bboxLeft, -100);
    EXPECT_EQ(m.bboxTop, 800);
    EXPECT_EQ(m.bboxRight, 900);
    EXPECT_EQ(m.bboxBottom, -200);
    EXPECT_EQ(m.capHeight, 700);
    EXPECT_EQ(m.descent, -250);
    EXPECT_EQ(m.f6, 6);
    EXPECT_EQ(m.g3, 3);
    EXPECT_EQ(m.e3, 30);
    ASSERT_EQ(FontDBFindFont("MASTER", name, &m), 0);
    // For a record with flag 0x1000 the writer leaves out the block holding the stem and width
    // values, so these read as 0. The cap height is in the part common to both kinds and is still
    // expected.
    EXPECT_EQ(m.stemWidth, 0);
    EXPECT_EQ(m.leading, 0);
    EXPECT_EQ(m.maxWidth, 0);
    EXPECT_EQ(m.avgWidth, 0);
    EXPECT_EQ(m.missingWidth, 0);
    EXPECT_EQ(m.capHeight, 700);
    FontDBAxes axes;
    ASSERT_EQ(FontDBReadNamed("Master", &m, name, nullptr, &axes), 0);
    ASSERT_EQ(axes.count, 2);
    // The first axis has just the flag byte 1 in the file and its type must come from that number.
    // The second has bit 0x80 and brings its own strings, and the short labels are joined with a
    // space.
    EXPECT_STREQ(axes.types[0], "Weight");
    EXPECT_STREQ(axes.names[1], "Stroke Contrast");
    EXPECT_STREQ(axes.labels, "wt ct");
    // Positive angles are cut as well: 12 * 256 + 230 is about 12.9 degrees and gives 12, while
    // -256 is exactly -1.
    const struct {
        int16_t angle;
        int16_t degrees;
    } angles[] = {{static_cast<int16_t>(-13 * 256 + 128), -12}, {12 * 256 + 230, 12}, {0, 0}, {-1 * 256, -1}};
    for (const auto& a : angles) {
        w::Record r = Named("Angle");
        r.italicAngle = static_cast<uint16_t>(a.angle);
        FontDBClose();
        Install(w::Build({r}, {}));
        ASSERT_TRUE(FontDBOpen());
        ASSERT_EQ(FontDBFindFont("Angle", name, &m), 0);
        EXPECT_EQ(m.italicAngle, a.degrees) << a.angle;
    }
}

TEST_F(FontDBTest, CompactNumbersAndRunCodesInEncodingVectors)
{
    // Values at the code boundaries, coded by the writer from the table.
    const std::vector<int32_t> values = {0, 118, -118, 119, 1142, -119, -1142, 1143, -1143, 375, -375, 100000};
    // The file holds differences, so the numbers coded are 0, 118, -236, 237, 1023, -1261 and so
    // on. Together they use the one-byte, two-byte and five-byte forms, in both signs for the
    // longer two.
    std::vector<int32_t> differences;
    int32_t last = 0;
    for (int32_t v : values) {
        differences.push_back(v - last);
        last = v;
    }
    // Run codes 0 to 9 (each followed by a plain value 1 after the first).
    w::Bytes runs = {0, 0};  // count, set below
    // A one-byte compact number lies between 10 and 246, which leaves the bytes 0 to 9 free to
    // stand for runs.
    const uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int32_t> expected = {5};
    w::Bytes body = w::Compact(5);
    // Codes 0 to 5 repeat the difference 0 and codes 6 to 8 the difference 1. Code 6, for example,
    // raises the last value twice by 1.
    const int zeros[] = {2, 3, 5, 10, 20, 40}, ones[] = {2, 3, 5};
    for (uint8_t code : codes) {
        body.push_back(code);
        const int n = code <= 5 ? zeros[code] : ones[code - 6];
        for (int i = 0; i < n; ++i)
            expected.push_back(expected.back() + (code <= 5 ? 0 : 1));
    }
    // Code 9 is followed by two compact numbers, the repeat count and the difference. Here 4 times
    // -2 takes the last value from 15 down to 7.
    body.push_back(9);
    for (uint8_t b : w::Compact(4))
        body.push_back(b);
    for (uint8_t b : w::Compact(-2))
        body.push_back(b);
    for (int i = 0; i < 4; ++i)
        expected.push_back(expected.back() - 2);
    // A run longer than the values still wanted stops at the count.
    body.push_back(5);
    for (int i = 0; i < 3; ++i)
        expected.push_back(expected.back());
    // The count is 98: the first value, 80 zeros, 10 ones, 4 steps of -2 and the 3 values taken
    // from the last run. It fits the low byte, so the high byte stays 0.
    runs[1] = static_cast<uint8_t>(expected.size());
    runs.insert(runs.end(), body.begin(), body.end());
    w::Options options;
    options.vectors = {w::Vector(differences), runs};
    Install(w::Build({Named("F")}, options));
    ASSERT_TRUE(FontDBOpen());
    const uint16_t* first = FontDBEncodingVector(0);
    ASSERT_NE(first, nullptr);
    // Values are kept in 16 bits, so -118 is compared as 65418 and 100000 as 34464.
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(first[i], static_cast<uint16_t>(values[i])) << i;
    const uint16_t* second = FontDBEncodingVector(1);
    ASSERT_NE(second, nullptr);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(second[i], static_cast<uint16_t>(expected[i])) << i;
    EXPECT_EQ(FontDBEncodingVector(2), nullptr);
}

TEST_F(FontDBTest, DamagedRecordsAndACyclicIndexAreNotFound)
{
    char name[kFontDBNameRoom];
    FontDBMetrics m;
    w::Options cut;
    cut.sectionPastEnd = true;
    Install(w::Build({Named("Cut")}, cut));
    // The trailer still matches, so the file opens and the damage shows only when the record is
    // read.
    ASSERT_TRUE(FontDBOpen());
    EXPECT_EQ(FontDBFindFont("Cut", name, &m), kFontDBNotFound);
    FontDBClose();
    std::vector<w::Record> records;
    for (const char* n : {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9"})
        records.push_back(Named(n));
    w::Options cycle;
    cycle.fanOut = 2;
    cycle.cycle = true;
    Install(w::Build(records, cycle));
    ASSERT_TRUE(FontDBOpen());
    // A0 sorts before the other keys and B after them, so the search runs down the leftmost or
    // rightmost children to a leaf that leads back to the root. It must give up and not go round
    // for ever.
    EXPECT_EQ(FontDBFindFont("A0", name, &m), kFontDBNotFound);
    EXPECT_EQ(FontDBFindFont("B", name, &m), kFontDBNotFound);
    // A name over 62 bytes is not found; a 62-byte one is.
    FontDBClose();
    Install(w::Build({Named(std::string(62, 'N'))}, {}));
    ASSERT_TRUE(FontDBOpen());
    EXPECT_EQ(FontDBFindFont(std::string(62, 'n').c_str(), name, &m), 0);
    // The result is read as a terminated string, so the buffer needs room for 62 bytes and the
    // terminator.
    EXPECT_EQ(std::string(name), std::string(62, 'N'));
}

TEST_F(FontDBTest, TheWidthTableAndItsEscape)
{
    w::Record r = Named("Widths");
    // Differences 1, -1, 2 and 5 are leaves; 300 and -2000 go through the
    // escape with a sign bit and 12 bits; glyph 23 gives the missing width.
    r.widths = {500, 501, 500, 502, 802, 807};
    w::Options options;
    options.glyphs = {3, 7, 23, 30, 31, 40};
    Install(w::Build({r}, options));
    ASSERT_TRUE(FontDBOpen());
    static FontDBTables tables;
    // The tables are static and reused for several reads, so they are cleared before each one to
    // drop old results and requests.
    tables = FontDBTables{};
    tables.wantWidths = true;
    FontDBMetrics m;
    char name[kFontDBNameRoom];
    ASSERT_EQ(FontDBReadNamed("Widths", &m, name, &tables, nullptr), 0);
    ASSERT_EQ(tables.glyphCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tables.glyphs[i], options.glyphs[i]);
        EXPECT_EQ(tables.widths[i], r.widths[i]) << i;
    }
    EXPECT_EQ(m.missingWidth, 500);
    // The escapes of the other tables differ: a width tree whose leaf is the
    // pair or box escape decodes it as a plain value.
    w::Record plain = Named("Plain");
    // The widths are 100, -54 and 994, so the two differences are exactly -154 and 1048.
    plain.widths = {100, 100 - 154, 100 - 154 + 1048};
    w::Options other;
    other.glyphs = {1, 2, 3};
    other.treeLeaves = {-154, 1048, 0, -1009};
    FontDBClose();
    Install(w::Build({plain}, other));
    ASSERT_TRUE(FontDBOpen());
    tables = FontDBTables{};
    tables.wantWidths = true;
    ASSERT_EQ(FontDBReadNamed("Plain", &m, name, &tables, nullptr), 0);
    EXPECT_EQ(tables.widths[1], 100 - 154);
    EXPECT_EQ(tables.widths[2], 100 - 154 + 1048);
    // Glyph 23 is not in this set, so the missing width stays at the 250 also seen for a record
    // with no width table.
    EXPECT_EQ(m.missingWidth, 250);
    // The glyph-box table escapes at 1048: -1009 is a plain leaf there, and
    // 1048 itself and 2000 go through the escape.
    w::Record boxed = Named("Boxed");
    // One series for each corner, one value for each glyph. The first steps by -1009, 1048 and
    // 2000; the third ends with a step of -2000, which tries the sign bit.
    boxed.boxes = {{-10, -1019, 29, 2029}, {0, 1, 1049, 1049}, {500, 499, 500, -1500}, {700, 700, 701, 702}};
    w::Options boxOptions;
    boxOptions.glyphs = {5, 6, 7, 8};
    boxOptions.treeLeaves = {0, 1, -1, -1009, 1048};
    FontDBClose();
    Install(w::Build({boxed}, boxOptions));
    ASSERT_TRUE(FontDBOpen());
    tables = FontDBTables{};
    tables.wantBoxes = true;
    ASSERT_EQ(FontDBReadNamed("Boxed", &m, name, &tables, nullptr), 0);
    ASSERT_EQ(tables.glyphCount, 4);
    // The writer keeps the boxes by corner and the reader by glyph, hence the swapped indexes.
    for (int glyph = 0; glyph < 4; ++glyph)
        for (int corner = 0; corner < 4; ++corner)
            EXPECT_EQ(tables.boxes[glyph][corner], boxed.boxes[corner][glyph]) << glyph << " " << corner;
}

}  // namespace
