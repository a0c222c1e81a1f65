// The translator's text through pages parsed by the object layer, into a
// recording display server, with font servers that record what they are
// asked.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>

#include "pagereader/translator/tests/EngineKit.h"
#include "pagereader/translator/tests/TextServers.h"
#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"

namespace {

using enginetest::Engine;
using enginetest::OpenDocument;
using enginetest::TextServers;
using enginetest::WithResources;

// The servers outlive the engine that holds them.
struct TextEngine {
    // Members are destroyed in reverse, so the engine goes first, then the servers, then the
    // memory they allocate from.
    vrstest::CountingMemory memory;
    TextServers servers{memory.server()};
    std::unique_ptr<Engine> owned{new Engine(nullptr, servers.resources())};
    // Dangles after Close, so recorder, Texts and Clear may not be used from then on; servers
    // stays valid.
    Engine& engine = *owned;
    enginetest::RecordingDisplay& recorder() { return engine.recorder; }
    // Releases the parser and with it the caches.
    void Close() { owned.reset(); }
    // The text objects drawn, their bytes in textRun.bytes's place.
    std::vector<VRSObjectRecord> Texts()
    {
        std::vector<VRSObjectRecord> out;
        const enginetest::RecordingDisplay& r = engine.recorder;
        // objects and bytes run in parallel: entry i of one belongs to entry i of the other.
        for (size_t i = 0; i < r.objects.size(); ++i)
            if ((r.objects[i].flags & vrsObjectKindMask) == vrsObjectText) {
                out.push_back(r.objects[i]);
                // Points into the recorder's own strings, so the records are good until the next
                // draw, Clear or Close.
                out.back().textRun.bytes = reinterpret_cast<const uint8*>(r.bytes[i].data());
            }
        return out;
    }
    // Empties the records and leaves the engine as it is, along with the live counts, cmaps,
    // missing and builtIn. A font the translator still holds therefore need not show up again as
    // "new".
    void Clear()
    {
        engine.recorder.calls.clear();
        engine.recorder.objects.clear();
        engine.recorder.bytes.clear();
        servers.log.clear();
        servers.fonts.clear();
        servers.encodings.clear();
    }
};

// Draws the page of file (its Contents) on a page turned by rotation; -1
// when it cannot be read, a library error as raised.
VRSResult DrawPage(TextEngine& e, const std::string& file, int32 rotation = 0)
{
    OpenDocument doc(e.engine, file);
    if (!doc.doc) return -1;
    // Stays -1 if the content cannot be created, since the guarded block then returns early
    // without an error code.
    VRSResult result = -1;
    const QSErrorCode code = QSGuarded([&] {
        PDEContentRec* content =
            PDEContentCreateFromStream(TavDictGet(doc.pageObject, QSAtomFromString("Contents")), doc.resources);
        if (!content) return;
        // Set before the job, which is handed the same resources.
        e.engine.translator().pageResources = doc.resources;
        result = enginetest::Job(e.engine, content, doc.resources, rotation);
        PDEObjectRelease(&content->head);
    });
    // A raised error wins over result, which the raise may have left at -1.
    return code ? (VRSResult)code : result;
}

// A page of fonts (the /Font dictionary's entries) and content.
std::string TextPage(const std::string& fonts, const std::string& content,
                     std::vector<std::pair<std::string, std::string>> streams = {})
{
    // The content goes in last, so the caller's own streams keep their numbers: with two glyph
    // streams it is @S2 and they stay @S0 and @S1; with none it is @S0.
    const std::string contents = "@S" + std::to_string(streams.size());
    streams.push_back({"", content});
    return WithResources("/Font << " + fonts + " >>", streams, "/Contents " + contents);
}

// It has no Widths and no FontDescriptor, so the 667 the tests expect for A has to come from the
// library's own metrics for Helvetica.
const char* const helvetica = "/F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::string Text(const VRSObjectRecord& r)
{
    // Built from the count, since the bytes need not end in a zero and composite text may contain
    // one.
    return std::string(reinterpret_cast<const char*>(r.textRun.bytes), (size_t)r.textRun.byteCount);
}

TEST(Text, RunsCarryNameSizeSpacingsAndPaint)
{
    TextEngine e;
    // Five strings but four text objects: the one in render mode 3 is invisible and is not sent.
    // The last has a size of 0.3 to reach the small-size case.
    const std::string page = TextPage(helvetica,
                                      "BT /F1 12 Tf 2 Tc 0.5 Tw 100 700 Td (Hi) Tj 1 Tr (S) Tj 2 Tr (B) Tj "
                                      "3 Tr (3) Tj ET BT /F1 0.3 Tf 0 Tr 10 10 Td (t) Tj ET");
    ASSERT_EQ(DrawPage(e, page), vrsOK);
    const std::vector<VRSObjectRecord> texts = e.Texts();
    ASSERT_EQ(texts.size(), 4u);
    const VRSObjectRecord& hi = texts[0];
    // The low digit is the kind, 2 for text. The high digit is the paint: 1 fills, 2 strokes, 3
    // does both, following Tr 0, 1 and 2.
    EXPECT_EQ(hi.flags, 0x10002);
    EXPECT_STREQ(hi.textRun.fontName, "Helvetica");
    EXPECT_EQ(Text(hi), "Hi");
    EXPECT_EQ(hi.textRun.size, 12u);
    // The spacings as the text state keeps them, in ems, times 1000.
    EXPECT_EQ(hi.textRun.charSpacing, 166);
    // 0.5 / 12 is 0.0416 em, which gives 41; 2 / 12 above gives 166. Both are cut, not rounded.
    EXPECT_EQ(hi.textRun.wordSpacing, 41);
    // The size travels in its own field, so the matrix has a scale of 1 and carries just the
    // position.
    EXPECT_NEAR(hi.textRun.matrix.a, 1, 1e-5);
    EXPECT_NEAR(hi.textRun.matrix.d, 1, 1e-5);
    EXPECT_NEAR(hi.textRun.matrix.h, 100, 1e-3);
    EXPECT_NEAR(hi.textRun.matrix.v, 700, 1e-3);
    EXPECT_NE(hi.text.font, nullptr);
    EXPECT_NE(hi.text.encoding, nullptr);
    EXPECT_EQ(texts[1].flags, 0x20002);
    EXPECT_EQ(Text(texts[1]), "S");
    EXPECT_EQ(texts[2].flags, 0x30002);
    EXPECT_EQ(Text(texts[2]), "B");
    // Below half a point the size is 1 and the matrix keeps the size.
    EXPECT_EQ(Text(texts[3]), "t");
    EXPECT_EQ(texts[3].textRun.size, 1u);
    EXPECT_NEAR(texts[3].textRun.matrix.a, 0.3, 1e-4);
    EXPECT_EQ(e.recorder().Count("BeginObject"), e.recorder().Count("EndObject"));

    // One font server and one WinAnsi encoding served every run.
    EXPECT_EQ(e.servers.Count("new "), 1);
    ASSERT_EQ(e.servers.encodings.size(), 1u);
    const enginetest::EncodingRequest& winAnsi = e.servers.encodings[0];
    EXPECT_EQ(winAnsi.mode, 2);
    // The key's last decimal digit tells the named encodings apart: 2 here, and 1 for MacRoman in
    // the next test.
    EXPECT_EQ(winAnsi.key % 10, 2);
    ASSERT_EQ(winAnsi.table.size(), 256u);
    // Codes where WinAnsi is easily confused with another table, such as 39, which is quoteright
    // in Standard, besides the low codes, the gaps and both ends.
    const std::pair<int, const char*> codes[] = {{0, ".notdef"},      {1, "dotlessi"},  {2, "caron"},
                                                 {39, "quotesingle"}, {96, "grave"},    {65, "A"},
                                                 {0x80, ".notdef"},   {0x92, "quoteright"}, {0x9F, "Ydieresis"},
                                                 {0xA0, "space"},     {0xAD, "hyphen"}, {0xFF, "ydieresis"}};
    for (const auto& code : codes) EXPECT_EQ(winAnsi.table[code.first], code.second) << code.first;
    // The description names the font's table and widths.
    ASSERT_EQ(e.servers.fonts.size(), 1u);
    EXPECT_EQ(e.servers.fonts[0].fontKind, 1);
    EXPECT_EQ(e.servers.fonts[0].table, winAnsi.table);
    // Code 65 is A, 667 thousandths of an em wide in Helvetica.
    EXPECT_EQ(e.servers.fonts[0].width65, 667);

    // Render modes as a text run carries them: 0-2 paint, the others send
    // nothing.
    OpenDocument doc(e.engine, page);
    ASSERT_NE(doc.doc, nullptr);
    // This reference is the test's own and is given back after the loop.
    PDEFontRec* font = PDEFontFromTavObj(doc.Resource("Font", "F1"));
    // Indexed by render mode; 0 means that no text object is expected.
    const int32 flags[8] = {0x10002, 0x20002, 0x30002, 0, 0, 0, 0, 0};
    for (int32 mode = 0; mode < 8; ++mode) {
        // Without this, Texts would still return the objects of the earlier modes and the count
        // below would grow.
        e.Clear();
        enginetest::Content content;
        PDEObject text = PDETextCreate();
        PDEGState gs;
        PDEGStateSetDefault(&gs);
        // Just the render mode is flagged as set; the zeros beside it are placeholders.
        const PDETextState state = {kPDERenderModeSet, 0, 0, mode};
        // A scale of 10 stands in for the font size. The run is built by hand so that each mode
        // reaches the translator directly, without content operators.
        const QSFixedMatrix m = {enginetest::F(10), 0, 0, enginetest::F(10), 0, 0};
        PDETextAdd(text, kPDETextRun, kPDETextAppend, reinterpret_cast<const uint8_t*>("x"), 1, font, &gs, sizeof gs,
                   &state, sizeof state, &m, nullptr);
        content.Add(text);
        ASSERT_EQ(enginetest::Job(e.engine, content.content, doc.resources), vrsOK);
        const std::vector<VRSObjectRecord> drawn = e.Texts();
        // Asserted, not expected, because drawn[0] is read next.
        ASSERT_EQ(drawn.size(), flags[mode] ? 1u : 0u) << mode;
        if (flags[mode]) {
            EXPECT_EQ(drawn[0].flags, flags[mode]) << mode;
        }
    }
    PDEObjectRelease(reinterpret_cast<PDEObject>(font));
}

TEST(Text, EncodingsByTableAndDifferences)
{
    TextEngine e;
    // Five fonts and six runs: /D comes back after /E and /W, to see whether its encoding is found
    // again among others with similar keys.
    const std::string page = TextPage(
        "/M << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /MacRomanEncoding >> "
        "/S << /Type /Font /Subtype /Type1 /BaseFont /Courier >> "
        "/D << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [32 /space /a 40 /b] >> >> "
        "/E << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 /B] >> >> "
        "/W << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [65 /B] >> >>",
        "BT /M 10 Tf (m) Tj /S 10 Tf (s) Tj /D 10 Tf (d) Tj /E 10 Tf (e) Tj /W 10 Tf (w) Tj /D 10 Tf (d) Tj ET");
    ASSERT_EQ(DrawPage(e, page), vrsOK);
    ASSERT_EQ(e.Texts().size(), 6u);
    // Courier is one font server. Its four encodings differ, though /S and
    // /D (no Encoding name: the same key) and /D and /E (the same key and
    // mode) meet in their keys; the second run of /D finds its own.
    EXPECT_EQ(e.servers.Count("new Courier"), 1);
    // One for Times-Roman and four for Courier. They are recorded in order of first use: /M, /S,
    // /D, /E, /W.
    ASSERT_EQ(e.servers.encodings.size(), 5u);
    const auto& mac = e.servers.encodings[0];
    EXPECT_EQ(mac.mode, 2);
    EXPECT_EQ(mac.key % 10, 1);
    EXPECT_EQ(mac.table[0xCA], "space");
    EXPECT_EQ(mac.table[0xD5], "quoteright");
    EXPECT_EQ(mac.table[0xDB], "currency");
    EXPECT_EQ(e.servers.encodings[1].mode, 0);  // no Encoding: the font's own
    const auto& d = e.servers.encodings[2];
    EXPECT_EQ(d.mode, 2);
    // In Differences a number sets the code and each name takes the next one: space at 32, a at
    // 33. Then 40 restarts the count for b, and 34 to 39 keep the base table's names.
    EXPECT_EQ(d.table[32], "space");
    EXPECT_EQ(d.table[33], "a");
    EXPECT_EQ(d.table[34], "quotedbl");
    EXPECT_EQ(d.table[40], "b");
    EXPECT_EQ(d.table[39], "quoteright");  // the Standard table beneath
    EXPECT_EQ(d.table[0xA9], "quotesingle");
    EXPECT_EQ(e.servers.encodings[3].table[65], "B");
    // Standard has nothing at 0x92, where WinAnsi has quoteright, so this shows which base /E was
    // given. The same code is checked for /W below.
    EXPECT_EQ(e.servers.encodings[3].table[0x92], ".notdef");
    // A BaseEncoding the tables know is the base of the Differences.
    EXPECT_EQ(e.servers.encodings[4].table[65], "B");
    EXPECT_EQ(e.servers.encodings[4].table[0x92], "quoteright");
    // The second sign of a WinAnsi base: Standard would give quoteright here.
    EXPECT_EQ(e.servers.encodings[4].table[39], "quotesingle");
    // The descriptions: MacRoman, Standard, Differences over Standard.
    ASSERT_GE(e.servers.fonts.size(), 2u);
    EXPECT_EQ(e.servers.fonts[0].table, mac.table);
    // Courier was first asked for by /S, so its description has the plain Standard names.
    EXPECT_EQ(e.servers.fonts[1].table[39], "quoteright");
}

TEST(Text, CompositeFontsNamedByTheirCMap)
{
    TextEngine e;
    // A CMap the library has not: it reads it through the resource server.
    e.servers.cmaps["Test-H"] =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test-H def "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def "
        "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <20> <7E> 1 endcidrange "
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    // Shared by the three fonts. Its BaseFont already ends in the name of one of the CMaps used
    // below, and its CapHeight is negative on purpose.
    const std::string descendant =
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Gothic-83pv-RKSJ-H "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
        "/FontDescriptor << /Type /FontDescriptor /FontName /Gothic-83pv-RKSJ-H /Flags 4 "
        "/FontBBox [0 -100 1000 900] /CapHeight -700 /StemH 30 /ItalicAngle 0 /Ascent 880 /Descent -120 /StemV 80 >> >>]";
    // The strings follow each CMap's code length: two bytes for /K and /I, one for /C, whose
    // codespace is <00> to <FF>. In Test-H code <20> is CID 1, so <41> is CID 1 + 0x21 = 34.
    const std::string page = TextPage("/K << /Type /Font /Subtype /Type0 /BaseFont /Gothic-83pv-RKSJ-H "
                                      "/Encoding /83pv-RKSJ-H " + descendant + " >> "
                                      "/I << /Type /Font /Subtype /Type0 /BaseFont /Gothic-83pv-RKSJ-H "
                                      "/Encoding /Identity-H " + descendant + " >> "
                                      "/C << /Type /Font /Subtype /Type0 /BaseFont /Gothic "
                                      "/Encoding /Test-H " + descendant + " >>",
                                      "BT /K 10 Tf <8140> Tj /I 10 Tf <0001> Tj /C 10 Tf <41> Tj ET");
    ASSERT_EQ(DrawPage(e, page), vrsOK);
    const std::vector<VRSObjectRecord> texts = e.Texts();
    ASSERT_EQ(texts.size(), 3u);
    // The name comes from the descendant's BaseFont with the CMap's name after it. Here the
    // BaseFont already ends in that name, which appears once.
    EXPECT_STREQ(texts[0].textRun.fontName, "Gothic-83pv-RKSJ-H");
    EXPECT_STREQ(texts[1].textRun.fontName, "Gothic-83pv-RKSJ-H-Identity-H");
    // The Type0 font itself is called Gothic; the descendant's longer name is the one used.
    EXPECT_STREQ(texts[2].textRun.fontName, "Gothic-83pv-RKSJ-H-Test-H");
    // The library asks the resource server before its own CMaps.
    EXPECT_EQ(e.servers.Count("open cmap Test-H"), 1);
    // Asked for although cmaps has no such entry; the null answer sends the library to its own
    // copy.
    EXPECT_EQ(e.servers.Count("open cmap Identity-H"), 1);
    ASSERT_EQ(e.servers.encodings.size(), 3u);
    // Mode 1 goes with a composite font and comes without a table of names, unlike mode 2 above.
    EXPECT_EQ(e.servers.encodings[0].mode, 1);
    EXPECT_TRUE(e.servers.encodings[0].table.empty());
    // No widths or names for a composite font; a negative CapHeight is
    // stored negated with StemH.
    ASSERT_EQ(e.servers.fonts.size(), 3u);
    EXPECT_TRUE(e.servers.fonts[0].table.empty());
    // -1 is the default of FontRequest, so no widths were handed over.
    EXPECT_EQ(e.servers.fonts[0].width65, -1);
    EXPECT_EQ(e.servers.fonts[0].capHeight, 700);
    EXPECT_EQ(e.servers.fonts[0].stemH, -30);
    EXPECT_EQ(e.servers.fonts[0].flags, 4);
}

TEST(Text, FontCacheKeepsTheTwentyFourLatest)
{
    TextEngine e;
    // Fourteen widths for codes 109 to 122, which take in the letters m, x, y and z drawn below.
    // The string also closes the font dictionary, so it has to come last.
    const std::string described = " /FirstChar 109 /LastChar 122 /Widths [500 500 500 500 500 500 500 500 500 500 500 "
                                  "500 500 500] /FontDescriptor << /Type /FontDescriptor /Flags 32 "
                                  "/FontBBox [0 0 500 700] >> >> ";
    std::string fonts = "/FM << /Type /Font /Subtype /Type1 /BaseFont /Missing" + described, content = "BT ";
    // One font more than the cache holds. Each has a BaseFont of its own, so none can share a
    // server.
    for (int i = 0; i < 25; ++i) {
        const std::string n = std::to_string(i);
        fonts += "/F" + n + " << /Type /Font /Subtype /Type1 /BaseFont /Font" + n + described;
        content += "/F" + n + " 10 Tf (x) Tj ";
    }
    // A font without a server draws nothing; Font24 is still held; Font0
    // was released by the 25th and is made again.
    content += "/FM 10 Tf (m) Tj /F24 10 Tf (y) Tj /F0 10 Tf (z) Tj ET";
    // Has to be set before the page is drawn, since NewFontServer looks it up at the request.
    e.servers.missing.insert("Missing");
    ASSERT_EQ(DrawPage(e, TextPage(fonts, content)), vrsOK);
    // 25 times x, then y and z; the m of the missing font is not drawn.
    EXPECT_EQ(e.Texts().size(), 27u);
    EXPECT_EQ(e.engine.translator().substituted, 1);
    const std::vector<std::string>& log = e.servers.log;
    // The index of the first line equal to the given one, starting at from, or log.size() when
    // there is none.
    const auto at = [&](const std::string& line, size_t from = 0) {
        return (size_t)(std::find(log.begin() + (long)from, log.end(), line) - log.begin());
    };
    // 25 fonts and Font0 a second time. The missing font writes no "new" line.
    EXPECT_EQ(e.servers.Count("new "), 26);
    // Font0 goes when Font24 arrives, and Font1, by then the oldest, goes when Font0 returns. A
    // third release would mean that the missing font had taken a place.
    EXPECT_EQ(e.servers.Count("release "), 2);
    // The new server is made before the old one is let go.
    EXPECT_LT(at("new Font24"), at("release Font0"));
    // The inner search finds the first "new Font0"; starting one past it finds the second.
    EXPECT_LT(at("release Font0"), at("new Font0", at("new Font0") + 1));
    EXPECT_LT(at("new Font0", at("new Font0") + 1), at("release Font1"));
    // Needed because at gives log.size() for a line that is absent, which would satisfy the
    // comparison above.
    EXPECT_LT(at("release Font1"), log.size());
    EXPECT_EQ(e.servers.liveFonts, 24);
    // The servers outlive the engine, so their counts can still be read once its caches are gone.
    e.Close();
    EXPECT_EQ(e.servers.liveFonts, 0);
    EXPECT_EQ(e.servers.liveEncodings, 0);
}

TEST(Text, LongElementsDrawnRunByRun)
{
    TextEngine e;
    // Eleven runs of 50001 bytes in one element, then a run past the
    // 5000-byte limit in an element of its own.
    const std::string full(5000, 'a');
    std::string content = "BT /F1 10 Tf ";
    // The character spacing alternates between 0 and 1, so neighbouring strings differ in text
    // state. Ten strings of 5000 bytes and the single b make the 50001.
    for (int i = 0; i < 10; ++i) content += std::string(i % 2 ? "1" : "0") + " Tc (" + full + ") Tj ";
    // The d after the overlong string shows that dropping one run does not end the drawing.
    content += "(b) Tj ET BT /F1 10 Tf (" + std::string(5001, 'c') + ") Tj ET BT /F1 10 Tf (d) Tj ET";
    ASSERT_EQ(DrawPage(e, TextPage(helvetica, content)), vrsOK);
    const std::vector<VRSObjectRecord> texts = e.Texts();
    // Ten full runs, b and d. The 5001 bytes of c are one over the limit and are passed over,
    // while 5000 still draws.
    ASSERT_EQ(texts.size(), 12u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Text(texts[(size_t)i]), full) << i;
    EXPECT_EQ(Text(texts[10]), "b");
    EXPECT_EQ(Text(texts[11]), "d");
    EXPECT_EQ(e.recorder().Count("EndJob"), 1);
}

// A Type 3 font of one square glyph "a", 1000 glyph units wide in the
// first and 100 in the second, whose widths the library's advance (widths
// in thousandths of an em) gets wrong.
std::string SquareFonts(const char* third)
{
    // Both squares come to one em: 1000 units by 0.001 and 100 by 0.01. At size 10 each glyph
    // should advance by 10, but a width of 100 read as thousandths would move T2 by 1. The
    // argument third goes into T3's dictionary, empty for no FontMatrix. The caller has to supply
    // the glyph streams as @S0 and @S1.
    return "/T1 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /sq @S0 >> /Encoding << /Differences [97 /sq] >> /FirstChar 97 /LastChar 97 "
           "/Widths [1000] >> "
           "/T2 << /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
           "/CharProcs << /sq @S1 >> /Encoding << /Differences [97 /sq] >> /FirstChar 97 /LastChar 97 "
           "/Widths [100] >> "
           "/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] " + std::string(third) +
           " /CharProcs << /sq @S1 >> /Encoding << /Differences [97 /sq] >> /FirstChar 97 /LastChar 97 "
           "/Widths [100] >>";
}

TEST(Text, Type3GlyphsPlacedInBothModes)
{
    TextEngine e;
    // d1 gives the width and box and leaves the colour to the text, so the red set on the page
    // must reach the glyph.
    const std::vector<std::pair<std::string, std::string>> glyphs = {
        {"", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}, {"", "100 0 0 0 100 100 d1 0 0 100 100 re f"}};
    const std::string page = TextPage(SquareFonts(""), "1 0 0 rg BT /T1 10 Tf 100 700 Td (aa) Tj ET "
                                      "BT /T2 10 Tf 100 600 Td (aa) Tj ET", glyphs);
    ASSERT_EQ(DrawPage(e, page, 1), vrsOK);
    const std::vector<VRSObjectRecord>& objects = e.recorder().objects;
    // Two strings of two glyphs, each drawn as an object of its own.
    ASSERT_EQ(objects.size(), 4u);
    // On the page turned by 90 degrees (x, y) lands at (y, 612 - x); the
    // library keeps 0.001 as 66 / 65536.
    const double corners[4][4] = {{100, 700, 110, 710}, {110, 700, 120, 710}, {100, 600, 110, 610}, {110, 600, 120, 610}};
    // The side of each glyph's square in its own units, used to map the far corner through the
    // object's matrix.
    const double units[4] = {1000, 1000, 100, 100};
    for (size_t i = 0; i < 4; ++i) {
        const VRSObjectRecord& r = objects[i];
        // The low digit 1 is a path, not text: the glyph's rectangle is filled directly.
        EXPECT_EQ(r.flags, 0x10001) << i;
        const VRSMatrix& m = r.matrix;
        const double u = units[i];
        // The first glyph's origin (100, 700) should land at (700, 512).
        EXPECT_NEAR(m.h, corners[i][1], 0.25) << i;
        EXPECT_NEAR(m.v, 612 - corners[i][0], 0.25) << i;
        // The opposite corner (110, 710) should land at (710, 502). With 66 / 65536 the side is
        // 1000 * 0.001007 * 10 = 10.07 instead of 10, which the tolerance of 0.25 allows for.
        EXPECT_NEAR(m.a * u + m.c * u + m.h, corners[i][3], 0.25) << i;
        EXPECT_NEAR(m.b * u + m.d * u + m.v, 612 - corners[i][2], 0.25) << i;
        // The run's colour paints the glyph.
        EXPECT_EQ(r.fillSpace.kind, vrsSpaceDeviceRGB) << i;
        EXPECT_FLOAT_EQ(r.colours.fill.values[0], 1) << i;
        EXPECT_FLOAT_EQ(r.colours.fill.values[1], 0) << i;
    }
    EXPECT_EQ(e.recorder().depth, 0);
    // Type 3 glyphs are drawn from their own streams, so no font server is asked for.
    EXPECT_EQ(e.servers.Count("new "), 0);

    // Without a FontMatrix (the parser refuses such a font; a run made by
    // the object layer's calls carries it) the run is passed over.
    e.Clear();
    OpenDocument doc(e.engine, page);
    ASSERT_NE(doc.doc, nullptr);
    // The calls in the block can raise. The guard turns that into a code, and 0 means the block
    // ran to its end.
    ASSERT_EQ(QSGuarded([&] {
                  PDEFontRec* font = PDEFontFromTavObj(doc.Resource("Font", "T3"));
                  enginetest::Content content;
                  PDEObject text = PDETextCreate();
                  PDEGState gs;
                  PDEGStateSetDefault(&gs);
                  const QSFixedMatrix m = {enginetest::F(10), 0, 0, enginetest::F(10), 0, 0};
                  // No text state is passed, so the run depends on the font, the graphics state
                  // and the matrix.
                  PDETextAdd(text, kPDETextRun, kPDETextAppend, reinterpret_cast<const uint8_t*>("aa"), 2, font, &gs,
                             sizeof gs, nullptr, 0, &m, nullptr);
                  content.Add(text);
                  EXPECT_EQ(enginetest::Job(e.engine, content.content, doc.resources), vrsOK);
                  PDEObjectRelease(reinterpret_cast<PDEObject>(font));
              }),
              0u);
    EXPECT_EQ(e.recorder().Count("BeginObject"), 0);
    // Passing over the run still lets the job finish normally.
    EXPECT_EQ(e.recorder().Count("EndJob"), 1);
}

TEST(Text, ClipTextAsTextClipOrOutlines)
{
    TextEngine e;
    // The second font forces a second run in the next part, where one text clip object no longer
    // does.
    const std::string fonts = std::string(helvetica) + " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
    // One run: a text clip object.
    ASSERT_EQ(DrawPage(e, TextPage(fonts, "BT 7 Tr /F1 10 Tf 100 700 Td (A) Tj ET 0 0 1 1 re f")), vrsOK);
    // 4 in the high digit marks a clip. It is sent inside the saved state and before the
    // rectangle, so it limits the rectangle and ends with the restore.
    EXPECT_EQ(e.recorder().Joined({"SaveState", "BeginObject", "EndObject", "RestoreState"}),
              "SaveState | BeginObject 40002 | EndObject 40002 | BeginObject 10001 | EndObject 10001 | RestoreState");
    ASSERT_EQ(e.Texts().size(), 1u);
    EXPECT_EQ(Text(e.Texts()[0]), "A");

    // Several runs on a turned page: one clip path of their outlines, in
    // the page's space, each run's points moved by its position.
    e.Clear();
    ASSERT_EQ(DrawPage(e, TextPage(fonts, "BT 7 Tr /F1 10 Tf 100 700 Td (A) Tj /F2 10 Tf (B) Tj ET 0 0 1 1 re f"), 1),
              vrsOK);
    // The outline points are already in page space, so the clip object has to carry the page's own
    // matrix. The turn shows in b, c and v.
    const VRSMatrix& clip = e.recorder().objects.at(0).matrix;
    const VRSMatrix& page = e.engine.translator().page;
    EXPECT_EQ(e.recorder().objects[0].flags, 0x40001);
    EXPECT_FLOAT_EQ(clip.b, page.b);
    EXPECT_FLOAT_EQ(clip.c, page.c);
    EXPECT_FLOAT_EQ(clip.v, page.v);
    // A is 667 thousandths wide, so at size 10 the second run starts at 106.67.
    const double second = 100 + 667 * 10 / 1000.0;  // after Helvetica's A
    char expected[400];
    // The fake outline at scale 10, moved to each run's start: (1, 0) becomes 110 700. The curve
    // with a single control repeats it, as in 100 705 100 705. Both shapes share one object
    // because separate clips would intersect, while text clipping needs their union.
    std::snprintf(expected, sizeof expected,
                  "SaveState | BeginObject 40001 | MoveTo 100 700 | LineTo 110 700 | CurveTo 110 710 105 710 100 710 | "
                  "CurveTo 100 705 100 705 100 700 | MoveTo %g 700 | LineTo %g 700 | CurveTo %g 710 %g 710 %g 710 | "
                  "CurveTo %g 705 %g 705 %g 700 | EndObject 40001 | BeginObject 10001",
                  (float)second, (float)(second + 10), (float)(second + 10), (float)(second + 5), (float)second,
                  (float)second, (float)second, (float)second);
    // Cut to the expected length, so what follows the start of the painted rectangle is not
    // compared.
    EXPECT_EQ(e.recorder().Joined({"SaveState", "BeginObject 4", "EndObject 4", "BeginObject 1", "MoveTo", "LineTo",
                                   "CurveTo", "ClosePath"}).substr(0, strlen(expected)),
              expected);
    // One for each of the two fonts: every outline request was also ended.
    EXPECT_EQ(e.servers.Count("end outlines"), 2);
    // The font size alone: the outlines are asked for without the page's turn, which the clip's
    // matrix adds.
    EXPECT_FLOAT_EQ(e.servers.lastOutlineMatrix[0], 10);
}

TEST(Text, EmbeddedProgramsInstalledOnceOverTheirOwnEncoding)
{
    TextEngine e;
    // Empty names reach the translator as null, so just codes 66 and 67 have a name in the font's
    // own encoding.
    e.servers.builtIn.assign(256, "");
    e.servers.builtIn[66] = "beta";
    e.servers.builtIn[67] = "gamma";
    // The encoding has Differences but no BaseEncoding, and the font is embedded, so the program's
    // own names belong beneath. The two text objects differ in size to test that the font is
    // shared.
    const std::string page = TextPage(
        "/E << /Type /Font /Subtype /Type1 /BaseFont /Emb /FirstChar 65 /LastChar 67 /Widths [600 600 600] "
        "/Encoding << /Differences [65 /alpha] >> "
        "/FontDescriptor << /Type /FontDescriptor /Flags 4 /FontBBox [0 0 600 700] /FontFile3 @S0 >> >>",
        "BT /E 10 Tf (ABC) Tj ET BT /E 12 Tf (CBA) Tj ET", {{"/Subtype /Type1C", "program bytes"}});
    ASSERT_EQ(DrawPage(e, page), vrsOK);
    EXPECT_EQ(e.Texts().size(), 2u);
    // The log line holds the bytes read from the stream, so this checks the content as well as the
    // single installation.
    EXPECT_EQ(e.servers.Count("install Emb program bytes"), 1);
    EXPECT_EQ(e.servers.Count("new Emb"), 1);
    ASSERT_EQ(e.servers.encodings.size(), 1u);
    const auto& table = e.servers.encodings[0].table;
    // Code 65 comes from Differences, 66 and 67 from the font's own names, and 68, which neither
    // names, becomes .notdef.
    EXPECT_EQ(table[65], "alpha");
    EXPECT_EQ(table[66], "beta");
    EXPECT_EQ(table[67], "gamma");
    EXPECT_EQ(table[68], ".notdef");
}

TEST(Text, CMapsReadThroughTheResourceServer)
{
    TextEngine e;
    // The callbacks the library opens and closes CMaps with, called directly here.
    VRSCMapProcs* procs = e.engine.translator().cmapProcs;
    ASSERT_NE(procs, nullptr);
    ASSERT_EQ(procs->resources, e.servers.resources());
    std::string data;
    // Repeats every 26 bytes, so a lost or doubled piece shows when the whole is compared.
    for (int i = 0; i < 300; ++i) data += (char)('a' + i % 26);
    e.servers.cmaps["Test-H"] = data;
    // Two memory servers are watched: the resource stream comes from the test's and the engine has
    // its own.
    const size_t before = e.memory.live.size(), engineBefore = e.engine.memory.live.size();
    struct Case {
        const char* name;
        // With 0 the resource server is asked; with 1 it is not, even for a name it has.
        int32 flag;
        bool opens;
    } cases[] = {{"Test-H", 0, true}, {"Other-H", 0, false}, {"Test-H", 1, false}};
    for (const Case& c : cases) {
        e.servers.log.clear();
        int32 length = 0;
        // A pointer that is not null and not valid, so finding null later proves that open wrote
        // to it.
        QSStm* stm = reinterpret_cast<QSStm*>(1);
        void* holder = procs->open(c.name, c.flag, &length, procs->clientData, &stm);
        // The server is asked for the name it lacks too; it is the flag that decides.
        EXPECT_EQ(e.servers.Count("open cmap"), c.flag == 0 ? 1 : 0) << c.name;
        if (!c.opens) {
            EXPECT_EQ(holder, nullptr) << c.name;
            EXPECT_EQ(stm, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(stm, nullptr);
        EXPECT_EQ(length, 300);
        char buffer[400];
        uint32 first = 0, second = 0;
        // Reads can raise, so they are guarded and have to end with code 0.
        ASSERT_EQ(QSGuarded([&] {
                      first = QSStmRead(buffer, 1, 100, stm);
                      // Asks for 300 bytes when 200 are left. The buffer of 400 has room for the
                      // full request at offset 100.
                      second = QSStmRead(buffer + 100, 1, 300, stm);
                  }),
                  0u);
        EXPECT_EQ(first, 100u);
        EXPECT_EQ(second, 200u);  // the rest, short
        EXPECT_EQ(std::string(buffer, 300), data);
        // The holder that open returned is what close needs; both live counts must then be back
        // where they were.
        procs->close(nullptr, holder, procs->clientData);
        EXPECT_EQ(e.memory.live.size(), before);
        EXPECT_EQ(e.engine.memory.live.size(), engineBefore);
    }
}

TEST(Text, ParsesOfTextUnderFailingMemory)
{
    // Standard, Differences, composite and Type 3 fonts through the parser
    // object, with the memory server failing after a growing number of
    // blocks: every answer is a code, and each parse gives back what it took.
    const std::string descendant =
        "[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Gothic /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1000 1000] >> >>]";
    // T3 gets a FontMatrix here, because the parser would refuse it without one. The last text
    // object clips with two fonts, which brings in the outline path as well.
    const std::string file = TextPage(
        std::string(helvetica) + " /D << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding << /Differences [65 /B] >> >> "
        "/K << /Type /Font /Subtype /Type0 /BaseFont /Gothic /Encoding /Identity-H /DescendantFonts " + descendant + " >> " +
        SquareFonts("/FontMatrix [0.001 0 0 0.001 0 0]"),
        "BT /F1 12 Tf 72 700 Td (Hi) Tj /D 12 Tf (AB) Tj /K 12 Tf <0001> Tj ET BT /T1 10 Tf (aa) Tj ET "
        "BT 7 Tr /F1 20 Tf (C) Tj /D 20 Tf (A) Tj ET 0 0 10 10 re f",
        {{"", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"}, {"", "100 0 0 0 100 100 d1 0 0 100 100 re f"}});
    // Any value but vrsOK will do, to enter the loop.
    VRSResult result = vrsNoMemory;
    // Steps by one at first, then by about a sixth: 0 to 6 one at a time, then 8, 10, 12, 15.
    // Early failures are covered closely without thousands of rounds.
    for (int32 allowed = 0; result != vrsOK && allowed < 100000; allowed += 1 + allowed / 6) {
        // Everything is made anew each round, so no cache or block from a failed parse can help or
        // spoil the next.
        vrstest::CountingMemory memory;
        TextServers servers(memory.server());
        vrstest::HostBytes host(std::vector<uint8_t>(file.begin(), file.end()));
        VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, (int32)file.size());
        const float rect[4] = {0, 0, 612, 792};
        VRSDeviceServer* device = VRSNewStdDeviceServer(memory.server(), rect, 72);
        enginetest::StopAt progress;
        enginetest::RecordingDisplay recorder;
        // Counted after the stream and device servers are made, because they are released after
        // the comparison.
        const size_t before = memory.live.size();
        {
            // The inner scope destroys the dictionary before the blocks are counted.
            enginetest::Dictionary d(memory.server());
            VRSParserPDF* parser =
                VRSNewParserPDF(memory.server(), servers.resources(), &progress.object, device, recorder.display());
            ASSERT_NE(parser, nullptr);
            // The limit is set once the parser exists and lifted before it is released, so it
            // falls on Parse alone.
            memory.succeedFor = allowed;
            result = VRSParserSlots(parser)->Parse(parser, d.dictionary, server, 0, 0);
            memory.succeedFor = -1;
            EXPECT_TRUE(result == vrsOK || result == vrsNoMemory || result == vrsFailed || result == vrsNotRecognised)
                << allowed << ": " << result;
            VRSRelease(parser);
        }
        // A failed parse has to give back as much as a successful one; allowed in the message
        // tells which round leaked.
        EXPECT_EQ(memory.live.size(), before) << allowed;
        EXPECT_EQ(servers.liveFonts, 0) << allowed;
        EXPECT_EQ(servers.liveEncodings, 0) << allowed;
        EXPECT_EQ(recorder.depth, 0) << allowed;
        VRSRelease(device);
        VRSRelease(server);
    }
    // Fails if the loop ran out at 100000 without a full parse, in which case the later
    // allocations would not have been reached.
    EXPECT_EQ(result, vrsOK);
}

}  // namespace
