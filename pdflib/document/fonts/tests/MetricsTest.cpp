// The standard fonts' built-in metrics: the name table, widths through
// every built-in encoding against the urw-base35 AFM files they were made
// from, descriptor values, glyph names of Encoding values, and damaged
// records made here.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontMetrics.h"
#include "pdflib/document/fonts/tests/FontFixture.h"

namespace {

using fonttest::FontTest;

// Expected values parsed from one AFM font file, against which the tests hold what the library
// returns for the matching standard font. ReadAfm fills it, and the width and descriptor tests
// then look glyphs up by name or by the font's own code. All numbers are whole thousandths of the
// em, so each comparison first scales them to the form the tested call uses. A second group of
// tests needs no AFM file: MakeRecord builds metric records byte by byte, whole or cut short, and
// the record reader and its lookups run on those.
struct Afm {
    std::map<std::string, int> widths;  // glyph name -> advance
    std::map<int, std::string> builtIn; // the font's own code -> name
    std::map<std::string, std::vector<int>> boxes;
    int box[4] = {0, 0, 0, 0};          // llx lly urx ury
};

// The AFM file of the urw-base35 font a standard font's record comes from.
Afm ReadAfm(const std::string& base)
{
#ifdef _WIN32
    const std::string path = std::string("Z:") + PDFLIB_URW_BASE35 + "/" + base + ".afm";
#else
    const std::string path = std::string(PDFLIB_URW_BASE35) + "/" + base + ".afm";
#endif
    std::ifstream in(path);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A file that can't
    // be opened therefore fails the test but still returns an empty Afm, and later at() calls on
    // it throw.
    EXPECT_TRUE(in.good()) << path;
    Afm afm;
    std::string line;
    // Only FontBBox and C lines matter. Lines with another first word, and blank lines, which
    // leave key empty, fall through both branches.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "FontBBox") {
            fields >> afm.box[0] >> afm.box[1] >> afm.box[2] >> afm.box[3];
        } else if (key == "C") {
            int code = 0;
            std::string sep, wx, n, name, b;
            double width = 0;
            std::vector<int> box(4);
            // A glyph line reads like "C 32 ; WX 278 ; N space ; B 0 0 0 0 ;". The extraction is
            // by position, so sep swallows each semicolon and wx, n and b swallow the field
            // letters. A line with its fields in another order would be misread.
            fields >> code >> sep >> wx >> width >> sep >> n >> name >> sep >> b >> box[0] >> box[1] >> box[2] >> box[3];
            // Adding 0.5 before the cast rounds to the nearest unit, for example 277.8 to 278.
            // This holds for widths of zero or more, as the cast cuts toward zero.
            afm.widths[name] = static_cast<int>(width + 0.5);
            afm.boxes[name] = box;
            // Glyphs outside the font's own encoding carry code -1. They keep their width and box,
            // so they can be found by name, but get no entry in builtIn.
            if (code >= 0)
                afm.builtIn[code] = name;
        }
    }
    return afm;
}

// Pairs a standard font name with the AFM file name, without extension, that its expected widths
// are read from.
struct StdFont {
    const char* name;
    const char* base;
};
const StdFont kFonts[] = {
    {"Courier", "NimbusMonoPS-Regular"}, {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Courier-Bold", "NimbusMonoPS-Bold"}, {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Helvetica", "NimbusSans-Regular"}, {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Helvetica-Bold", "NimbusSans-Bold"}, {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Times-Roman", "NimbusRoman-Regular"}, {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-Bold", "NimbusRoman-Bold"}, {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Symbol", "StandardSymbolsPS"}, {"ZapfDingbats", "D050000L"},
};

// Makes the smallest font record the width calls here need. Everything not set below starts as
// zero, so a missingWidth or bbox seen after PDBuiltinWidths was written by that call. The
// encoding index decides which glyph each code stands for; kPDEncodingNone selects the font's own
// order.
PDFontRec FontWith(uint16_t encodingIndex)
{
    PDFontRec font{};
    font.encodingIndex = encodingIndex;
    font.codeBytes = 1;
    font.fontClass = 1;
    font.fontName = kQSAtomNone;
    font.cidSystem = kQSAtomNone;
    font.dict = TavNewNull();
    return font;
}

// Turns a 16.16 fixed-point width into a fraction of the em: a stored 16384 gives 0.25. Callers
// compare with a tolerance of 1e-4, since a value such as 0.278 has no exact 16.16 form.
double Width(const PDWidthsRec& widths, int code) { return widths.widths[code] / 65536.0; }

TEST_F(FontTest, StandardNamesAndAliasesFindTheirRecords)
{
    // A resource of -1 means that no record goes with the name. The last two columns are the
    // answers of PDFontIsStdName without and with aliases, so Arial shares record 10 with
    // Helvetica but counts as standard only when aliases are let in. Matching is exact:
    // "Arial,Bold" is an alias while "Arial-Bold" is not, and a lower-case initial or a trailing
    // space is enough to miss.
    const struct {
        const char* name;
        int32_t resource;
        uint16_t standard, withAliases;
    } cases[] = {
        {"Courier", 6, 1, 1},         {"Helvetica", 10, 1, 1},   {"ZapfDingbats", 19, 1, 1},
        {"Arial", 10, 0, 1},          {"Arial,Bold", 12, 0, 1},  {"Arial-Bold", -1, 0, 0},
        {"TimesNewRoman,BoldItalic", 17, 0, 1}, {"CourierNew,Italic", 7, 0, 1},
        {"helvetica", -1, 0, 0},      {"Helvetica ", -1, 0, 0},  {"", -1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PDStdFontResIndex(c.name), c.resource) << c.name;
        const QSAtom atom = QSAtomFromString(c.name);
        EXPECT_EQ(PDFontIsStdName(atom, 0), c.standard) << c.name;
        EXPECT_EQ(PDFontIsStdName(atom, 1), c.withAliases) << c.name;
    }
    EXPECT_EQ(PDFontIsStdName(kQSAtomNone, 1), 0);
    // An alias reads its record: Arial,Bold has Helvetica-Bold's widths.
    PDFontRec font = FontWith(kPDEncodingWinAnsi);
    // Both records start zeroed because the memcmp below covers the whole structure, including
    // members the call may leave alone.
    PDWidthsRec alias{}, real{};
    ASSERT_NE(PDBuiltinWidths(&font, "Arial,Bold", &alias), nullptr);
    ASSERT_NE(PDBuiltinWidths(&font, "Helvetica-Bold", &real), nullptr);
    EXPECT_EQ(std::memcmp(&alias, &real, sizeof alias), 0);
    EXPECT_EQ(PDBuiltinWidths(&font, "Arial-Bold", &alias), nullptr);
    EXPECT_EQ(PDBuiltinDesc("Arial-Bold"), nullptr);
    // An unknown name ends differently in each call: PDBuiltinWidths and PDBuiltinDesc return
    // null, whereas PDFontMetricsFromRes raises. QSGuarded turns the raised error into a return
    // value that can be compared.
    EXPECT_EQ(QSGuarded([] {
                  int16_t widths[256];
                  PDFontMetricsFromRes(QSAtomFromString("Arial-Bold"), TavNewNull(), widths);
              }),
              kQSErrBadParm);
}

// Every code of every built-in encoding (and, for the two symbolic fonts,
// of their own encoding) has the AFM width of the glyph it names; both
// widths paths.
TEST_F(FontTest, BuiltinWidthsAreTheAfmWidthsOfEveryEncodedGlyph)
{
    // Indexed by the built-in encoding's number, so the order must follow those numbers and there
    // must be an entry for each. Where the entry is null, only the PDBuiltinWidths path is checked
    // for that encoding.
    const char* encodingNames[] = {"/MacRomanEncoding", nullptr, "/WinAnsiEncoding", nullptr, nullptr};
    for (const StdFont& std : kFonts) {
        const Afm afm = ReadAfm(std.base);
        // Comparing seven characters catches all four Courier faces, whose codes are expected to
        // have the width 600 whatever glyph they name.
        const bool fixed = std::strncmp(std.name, "Courier", 7) == 0;
        for (uint16_t index = 0; index < kPDEncodingBuiltInCount; ++index) {
            // The records hold the Latin lists' glyphs, not the expert set's.
            if (index == kPDEncodingMacExpert)
                continue;
            PDFontRec font = FontWith(index);
            PDWidthsRec widths{};
            ASSERT_NE(PDBuiltinWidths(&font, std.name, &widths), nullptr) << std.name;
            EXPECT_EQ(widths.firstCode, 0);
            EXPECT_EQ(widths.lastCode, 255);
            // The second path gives whole thousandths, while PDBuiltinWidths gives 16.16 fractions
            // of the em. A glyph 250 wide is 250 here and 16384 in widths, which is why only the
            // latter is compared through QSFixedDivShort.
            int16_t integer[256] = {};
            if (encodingNames[index])
                PDFontMetricsFromRes(QSAtomFromString(std.name), Dictionary(std::string("/BaseEncoding ") +
                                                                                encodingNames[index] + " >>"),
                                     integer);
            const PDEncodingRec* encoding = PDEncodingBuiltIn(index);
            for (int code = 0; code < 256; ++code) {
                // In a fixed-pitch font even codes without a glyph must have the width 600, so
                // this comes before the glyph lookup. The continue also skips the integer check,
                // which the own-encoding part below makes for these fonts.
                if (fixed) {
                    EXPECT_EQ(widths.widths[code], QSFixedDivShort(600, 1000)) << std.name << " " << code;
                    continue;
                }
                const char* glyph = encoding->glyphNames[code];
                // Codes without a name, and names the AFM file lacks, have no expected width and
                // are passed over. For Symbol and ZapfDingbats this drops the Latin letters, so
                // their real coverage comes from the own-encoding check that follows.
                if (!glyph || !afm.widths.count(glyph))
                    continue;
                const int expected = afm.widths.at(glyph);
                EXPECT_EQ(widths.widths[code], QSFixedDivShort(static_cast<int16_t>(expected), 1000))
                    << std.name << " encoding " << index << " code " << code << " " << glyph;
                if (encodingNames[index]) {
                    EXPECT_EQ(integer[code], expected) << std.name << " " << index << " " << code;
                }
            }
        }
        // The font's own encoding: no encoding record, the record's order.
        PDFontRec font = FontWith(kPDEncodingNone);
        PDWidthsRec widths{};
        ASSERT_NE(PDBuiltinWidths(&font, std.name, &widths), nullptr);
        int16_t integer[256] = {};
        // The null object is this path's counterpart of kPDEncodingNone: no encoding value, so the
        // font's own order applies.
        PDFontMetricsFromRes(QSAtomFromString(std.name), TavNewNull(), integer);
        // Symbol's own order is the library's Symbol table; the others' the
        // AFM's codes.
        std::map<int, std::string> own = afm.builtIn;
        // Rebuilds the expected order for Symbol by asking the library for the code of each AFM
        // glyph. Should two glyphs share a code, the later one in name order replaces the earlier.
        if (std::strcmp(std.name, "Symbol") == 0) {
            own.clear();
            for (const auto& [glyph, width] : afm.widths)
                own[PDSymbolCode(QSAtomFromString(glyph.c_str()))] = glyph;
        }
        for (const auto& [code, glyph] : own) {
            // The arrays hold 256 entries, so the upper bound also protects the indexing below.
            // Codes under 32 lie before the first printable code and are left to the missing-width
            // checks of the next test.
            if (code < 32 || code > 255)
                continue;
            // The at() can't miss here, since the names in own were taken from afm.widths or
            // stored together with them.
            const int expected = fixed ? 600 : afm.widths.at(glyph);
            EXPECT_EQ(widths.widths[code], QSFixedDivShort(static_cast<int16_t>(expected), 1000))
                << std.name << " own code " << code;
            EXPECT_EQ(integer[code], expected) << std.name << " own code " << code;
        }
    }
}

TEST_F(FontTest, BuiltinWidthsOfSpacesMissingWidthsAndBoxes)
{
    // PDBuiltinWidths writes to the font as well as to widths: missingWidth and bbox are filled in
    // by the call. missingWidth stays in whole thousandths, 278, while the width of the same space
    // is stored as 0.278 in 16.16.
    PDFontRec helvetica = FontWith(kPDEncodingWinAnsi);
    PDWidthsRec widths{};
    ASSERT_NE(PDBuiltinWidths(&helvetica, "Helvetica", &widths), nullptr);
    EXPECT_NEAR(Width(widths, 32), 0.278, 1e-4);
    EXPECT_EQ(helvetica.missingWidth, 278);
    // Codes below the first code get the missing width.
    EXPECT_EQ(widths.widths[10], widths.widths[32]);
    const Afm sans = ReadAfm("NimbusSans-Regular");
    // The AFM box runs left, bottom, right, top, so top is box[3] and bottom is box[1]. The font's
    // bbox is scaled to fractions of the em, unlike the descriptor's box in the next test, which
    // is in whole units.
    EXPECT_EQ(helvetica.bbox.left, QSFixedDivShort(static_cast<int16_t>(sans.box[0]), 1000));
    EXPECT_EQ(helvetica.bbox.top, QSFixedDivShort(static_cast<int16_t>(sans.box[3]), 1000));
    EXPECT_EQ(helvetica.bbox.right, QSFixedDivShort(static_cast<int16_t>(sans.box[2]), 1000));
    EXPECT_EQ(helvetica.bbox.bottom, QSFixedDivShort(static_cast<int16_t>(sans.box[1]), 1000));

    PDFontRec times = FontWith(kPDEncodingStandard);
    ASSERT_NE(PDBuiltinWidths(&times, "Times-Roman", &widths), nullptr);
    EXPECT_NEAR(Width(widths, 32), 0.250, 1e-4);
    EXPECT_EQ(times.missingWidth, 250);

    PDFontRec courier = FontWith(kPDEncodingMacRoman);
    ASSERT_NE(PDBuiltinWidths(&courier, "Courier-BoldOblique", &widths), nullptr);
    EXPECT_EQ(courier.missingWidth, 600);

    // ZapfDingbats: a1 by name through Differences, and in its own order.
    int16_t integer[256] = {};
    // Differences numbers its names upward from the given code, so a1 lands on 33 and a2 on 34.
    // The last check reaches a1 at code 33 again without any encoding, through the font's own
    // order.
    PDFontMetricsFromRes(QSAtomFromString("ZapfDingbats"), Dictionary("/Differences [33 /a1 /a2] >>"), integer);
    EXPECT_EQ(integer[33], 974);
    EXPECT_EQ(integer[34], ReadAfm("D050000L").widths.at("a2"));
    PDFontRec zapf = FontWith(kPDEncodingNone);
    ASSERT_NE(PDBuiltinWidths(&zapf, "ZapfDingbats", &widths), nullptr);
    EXPECT_NEAR(Width(widths, 33), 0.974, 1e-4);
}

TEST_F(FontTest, BuiltinDescriptorValues)
{
    // latin selects where the expected ascent and descent come from: the boxes of the letters d
    // and p, or the font's bounding box for the two symbolic fonts, which have no such letters to
    // measure.
    const struct {
        const char* name;
        const char* base;
        uint32_t flags;
        bool latin;
    } cases[] = {
        {"Helvetica", "NimbusSans-Regular", 48, true},   {"Courier", "NimbusMonoPS-Regular", 51, true},
        {"Times-Italic", "NimbusRoman-Italic", 0x72, true}, {"Helvetica-BoldOblique", "NimbusSans-BoldItalic", 0x70, true},
        {"Symbol", "StandardSymbolsPS", 20, false},      {"ZapfDingbats", "D050000L", 20, false},
    };
    for (const auto& c : cases) {
        const Afm afm = ReadAfm(c.base);
        // The caller owns the returned descriptor and frees it with QSMemFree at the end of each
        // round. Its useCount starts at 0, so nothing has been counted as a user yet.
        PDFontDescRec* desc = PDBuiltinDesc(c.name);
        ASSERT_NE(desc, nullptr) << c.name;
        EXPECT_EQ(desc->useCount, 0);
        EXPECT_EQ(desc->values.flags, c.flags) << c.name;
        // The descriptor keeps its box as 16.16 numbers in thousandths of the em, so a side of 100
        // is stored as 6553600. Ascent and descent, checked below, are plain integers without that
        // scaling.
        EXPECT_EQ(desc->values.left, afm.box[0] * 65536) << c.name;
        EXPECT_EQ(desc->values.top, afm.box[3] * 65536) << c.name;
        EXPECT_EQ(desc->values.right, afm.box[2] * 65536) << c.name;
        EXPECT_EQ(desc->values.bottom, afm.box[1] * 65536) << c.name;
        // The AFM says Ascender 0: the Latin faces take d's top and p's bottom.
        EXPECT_EQ(desc->values.ascent, c.latin ? afm.boxes.at("d")[3] : afm.box[3]) << c.name;
        EXPECT_EQ(desc->values.descent, c.latin ? afm.boxes.at("p")[1] : afm.box[1]) << c.name;
        if (std::strcmp(c.name, "ZapfDingbats") != 0) {
            EXPECT_GT(desc->values.stemV, 0) << c.name;  // StdVW of the Private dictionary
        }
        // The angle and the 0x40 flag must agree. The flags 0x72 and 0x70 contain it, so
        // Times-Italic and Helvetica-BoldOblique need an angle other than zero; 48, 51 and 20
        // don't, so the others must have exactly zero.
        EXPECT_EQ(desc->values.italicAngle != 0, (c.flags & 0x40) != 0) << c.name;
        EXPECT_EQ(desc->values.verticalOrigin, 0);
        EXPECT_EQ(desc->classTable, nullptr);

        // The page-content layer's attributes: bytes 8-49 only.
        uint8_t attributes[64];
        // The fill pattern shows up stray writes: after the call, every byte outside the described
        // range must still be 0xAB.
        std::memset(attributes, 0xAB, sizeof attributes);
        PDFontDescFromRes(QSAtomFromString(c.name), attributes);
        uint32_t flags = 0;
        int32_t side[4];
        int16_t values[11];
        // The three copies cover the range without a gap: 4 bytes of flags from 8, four sides of 4
        // bytes from 12, and eleven 16-bit values from 28, ending at byte 49. Copying with memcpy
        // avoids any need for the byte buffer to be aligned.
        std::memcpy(&flags, attributes + 8, 4);
        std::memcpy(side, attributes + 12, 16);
        std::memcpy(values, attributes + 28, 22);
        EXPECT_EQ(flags, c.flags);
        // The sides are plain integers here, not the 16.16 numbers the descriptor holds for the
        // same box.
        EXPECT_EQ(side[0], afm.box[0]);
        EXPECT_EQ(side[1], afm.box[3]);
        EXPECT_EQ(side[2], afm.box[2]);
        EXPECT_EQ(side[3], afm.box[1]);
        // This compares 22 bytes at once, so the eleven values starting at missingWidth must lie
        // next to each other in the descriptor and in the same order as in the attributes. Moving
        // or inserting a field there changes the layout this relies on.
        EXPECT_EQ(std::memcmp(values, &desc->values.missingWidth, sizeof values), 0);
        for (uint32_t i = 0; i < sizeof attributes; ++i) {
            if (i < 8 || i >= kPDFontAttrsDescSize) {
                EXPECT_EQ(attributes[i], 0xAB) << c.name << " byte " << i;
            }
        }
        QSMemFree(desc);
    }
    uint8_t untouched[64];
    std::memset(untouched, 0xAB, sizeof untouched);
    // For a name without a record this call neither raises nor clears the buffer, so a caller
    // can't tell the miss from the call itself and keeps whatever the buffer held.
    PDFontDescFromRes(QSAtomFromString("Arial-Bold"), untouched);
    for (uint8_t byte : untouched)
        EXPECT_EQ(byte, 0xAB);
}

TEST_F(FontTest, GlyphNamesOfEncodingValues)
{
    // The names after 254 go to 254, 255 and 256. The table ends at 255, so z must be dropped and
    // not written past the end. Code 65 is untouched by Differences and shows that the base
    // encoding fills the rest.
    const char** names = PDEncodingNamesFromObj(Dictionary("/BaseEncoding /WinAnsiEncoding "
                                                           "/Differences [32 /a1 /a2 254 /x /y /z] >>"));
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[32], "a1");
    EXPECT_STREQ(names[33], "a2");
    EXPECT_STREQ(names[65], "A");
    EXPECT_STREQ(names[254], "x");
    EXPECT_STREQ(names[255], "y");
    PDEncodingNamesFree(names);
    // A null object still yields a table of 256 entries, each of them null, and it has to be freed
    // like any other.
    names = PDEncodingNamesFromObj(TavNewNull());
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(names[code], nullptr);
    PDEncodingNamesFree(names);

    // StandardEncoding is refused as a base although the library has it built in, just like an
    // unknown name or a value that isn't a name. The two checks after the loop pass such values
    // directly instead of a dictionary.
    const char* bad[] = {"/BaseEncoding /StandardEncoding >>", "/BaseEncoding /Foo >>", "/BaseEncoding 3 >>"};
    for (const char* text : bad)
        EXPECT_EQ(QSGuarded([&] { PDEncodingNamesFromObj(Dictionary(text)); }), kQSErrBadParm) << text;
    EXPECT_EQ(QSGuarded([&] { PDEncodingNamesFromObj(TavNewInteger(doc_, 0, 3)); }), kQSErrBadParm);
    EXPECT_EQ(QSGuarded([&] { PDEncodingNamesFromObj(TavNewName(doc_, 0, QSAtomFromString("Custom"))); }),
              kQSErrBadParm);
}

// ---- records made here -------------------------------------------------------------------

struct Entry {
    std::string name;
    int16_t width;
};

// Builds the bytes of a metric record: a zeroed header with flags at 64, first code at 98, entry
// count at 100 and form at 102, then the entries. An unnamed entry takes 4 bytes, hash and width.
// A named one adds a 2-byte length, the name, and a zero byte if the length is odd, so "abc" takes
// 10 bytes and "space" 12. The count is written as given and not checked against entries.
std::string MakeRecord(uint32_t flags, uint16_t first, uint16_t count, bool named, const std::vector<Entry>& entries)
{
    std::string bytes(kPDMetricHeaderSize, '\0');
    std::memcpy(&bytes[64], &flags, 4);
    std::memcpy(&bytes[98], &first, 2);
    std::memcpy(&bytes[100], &count, 2);
    const uint16_t form = named ? 1 : 0;
    std::memcpy(&bytes[102], &form, 2);
    for (const Entry& e : entries) {
        const uint16_t hash = PDMetricNameHash(e.name.c_str(), false);
        bytes.append(reinterpret_cast<const char*>(&hash), 2);
        bytes.append(reinterpret_cast<const char*>(&e.width), 2);
        if (named) {
            const uint16_t length = static_cast<uint16_t>(e.name.size());
            bytes.append(reinterpret_cast<const char*>(&length), 2);
            bytes += e.name;
            if (length % 2)
                bytes += '\0';
        }
    }
    return bytes;
}

TEST_F(FontTest, DamagedMetricRecordsRaiseBadResMetrics)
{
    const std::vector<Entry> pairs = {{"space", 250}, {"a", 500}};
    const std::string named = MakeRecord(0, 32, 2, true, {{"space", 250}, {"abc", 500}});
    // A code of 0 means the record must be accepted. Two pairs need 8 bytes after the header, so 7
    // are too few. In the named record the entries take 12 and 10 bytes: dropping the last 2
    // removes the padding and the c of "abc", and keeping 16 leaves the second entry its hash and
    // width but no length. The cases with 1,024 and 1,025 entries stand on either side of the
    // count limit.
    const struct {
        const char* what;
        std::string bytes;
        QSErrorCode code;
    } cases[] = {
        {"header only", MakeRecord(0, 32, 0, false, {}), 0},
        {"short header", std::string(kPDMetricHeaderSize - 1, '\0'), kPDErrBadResMetrics},
        {"pairs", MakeRecord(0, 32, 2, false, pairs), 0},
        {"pairs cut by a byte", MakeRecord(0, 32, 2, false, pairs).substr(0, kPDMetricHeaderSize + 7),
         kPDErrBadResMetrics},
        {"1,025 entries", MakeRecord(0, 32, 1025, false, std::vector<Entry>(1025, Entry{"a", 1})),
         kPDErrBadResMetrics},
        {"1,024 entries", MakeRecord(0, 32, 1024, false, std::vector<Entry>(1024, Entry{"a", 1})), 0},
        {"named", named, 0},
        // 4n bytes are there, but the second entry's name runs past the end.
        {"named entry past the end", named.substr(0, named.size() - 2), kPDErrBadResMetrics},
        {"named entry without its length", named.substr(0, kPDMetricHeaderSize + 6 + 6 + 4),
         kPDErrBadResMetrics},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());  // exactly its length, for the sanitizers
        PDMetricRecord* record = static_cast<PDMetricRecord*>(QSMemAllocOrRaise(sizeof(PDMetricRecord)));
        EXPECT_EQ(QSGuarded([&] { PDMetricRecordRead(bytes.data(), static_cast<uint32_t>(bytes.size()), record); }),
                  c.code)
            << c.what;
        // Only an accepted record may be used further. The lookup runs for its memory accesses
        // alone, and the record with no entries must get through it too; the resulting widths are
        // checked in the next test.
        if (c.code == 0) {
            int32_t widths[256];
            int16_t missing = -1;
            PDMetricCodeWidths(record, nullptr, false, widths, &missing);
        }
        QSMemFree(record);
    }
}

TEST_F(FontTest, MetricRecordLookupsOfMadeRecords)
{
    // First code 40: entry 32 - e does not exist, so the missing width is
    // 0; with e = 0 and one entry, entry 32 does not exist either.
    const struct {
        const char* what;
        std::string bytes;
        int16_t missing;
        int32_t code33, code41;
    } cases[] = {
        {"e past 32", MakeRecord(0, 40, 2, false, {{"space", 250}, {"a", 500}}), 0, 0, 500},
        {"entry 32 - e missing", MakeRecord(0, 0, 1, false, {{"x", 700}}), 0, 0, 0},
        {"entry 32 - e present", MakeRecord(0, 31, 3, false, {{"x", 700}, {"space", 300}, {"y", 1}}), 300, 1, 300},
        {"fixed pitch", MakeRecord(kPDMetricFixedPitch, 32, 1, false, {{"space", 600}}), 600, 600, 600},
        {"named, mw from code 32", MakeRecord(0, 32, 2, true, {{"space", 280}, {"a1", 974}}), -1, 974, 280},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        PDMetricRecord* record = static_cast<PDMetricRecord*>(QSMemAllocOrRaise(sizeof(PDMetricRecord)));
        ASSERT_EQ(QSGuarded([&] { PDMetricRecordRead(bytes.data(), static_cast<uint32_t>(bytes.size()), record); }),
                  0u)
            << c.what;
        int32_t widths[256];
        // Starting at -1 sets an untouched value apart from a missing width of 0. The named case
        // expects -1 after the call, the pair cases a real width or 0.
        int16_t missing = -1;
        PDMetricCodeWidths(record, nullptr, false, widths, &missing);
        EXPECT_EQ(missing, c.missing) << c.what;
        EXPECT_EQ(widths[33], c.code33) << c.what;
        EXPECT_EQ(widths[41], c.code41) << c.what;
        QSMemFree(record);
    }

    // Named entries match by hash and the whole name; pairs by hash alone,
    // from entry 96 first.
    std::vector<Entry> many(100, Entry{"filler", 1});
    // Two entries with the same name show the search order: a plain scan from the front would stop
    // at entry 5 and return 111, so 222 proves that entry 97 was reached first. The list needs 100
    // entries for that index to exist.
    many[5] = {"dup", 111};
    many[97] = {"dup", 222};
    const std::string pairBytes = MakeRecord(0, 32, 100, false, many);
    std::vector<uint8_t> bytes(pairBytes.begin(), pairBytes.end());
    PDMetricRecord* record = static_cast<PDMetricRecord*>(QSMemAllocOrRaise(sizeof(PDMetricRecord)));
    PDMetricRecordRead(bytes.data(), static_cast<uint32_t>(bytes.size()), record);
    EXPECT_EQ(PDMetricNameWidth(record, "dup", false), 222);
    EXPECT_EQ(PDMetricNameWidth(record, "absent", false), -1);
    const std::string namedBytes = MakeRecord(0, 32, 2, true, {{"ab", 1}, {"abc", 2}});
    std::vector<uint8_t> named(namedBytes.begin(), namedBytes.end());
    // Reads into the record that already held the 100 pairs, so the second read must replace the
    // earlier count and form. Since "ab" begins "abc", the lookups also show that a shared
    // beginning is no match: "a" gives -1.
    PDMetricRecordRead(named.data(), static_cast<uint32_t>(named.size()), record);
    EXPECT_EQ(PDMetricNameWidth(record, "abc", false), 2);
    EXPECT_EQ(PDMetricNameWidth(record, "ab", false), 1);
    EXPECT_EQ(PDMetricNameWidth(record, "a", false), -1);
    QSMemFree(record);

    // The two hash paths agree on ASCII names and part on high bytes.
    EXPECT_EQ(PDMetricNameHash("Aring", false), PDMetricNameHash("Aring", true));
    // Works the hash out by hand for two letters: 97 * 3 + 98 = 389, kept to 16 bits by the cast.
    EXPECT_EQ(PDMetricNameHash("ab", false), static_cast<uint16_t>('a' * 3 + 'b'));
    EXPECT_NE(PDMetricNameHash("\xE9", false), PDMetricNameHash("\xE9", true));
}

}  // namespace
