// The word finder through opened documents: glyph runs made from page
// descriptions with the documents' own widths, fed to the document's
// finder. Creation and teardown, lines, the clip box, the purge, word
// breaks, classes, boxes, fonts and the line-end hyphen.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDResource.h"
#include "pdflib/document/words/PDWordFinder.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/GlyphRunKit.h"

namespace {

const char* const kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
const char* const kTimes = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
// Code 1 is the fi ligature.
const char* const kTimesFi =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
    "/Differences [1 /fi] >> >>";
// An Identity-H font over a CIDFont of the Identity collection (no
// character-type table is shipped for it); its descendant is extra object 0.
const char* const kType0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /Ident /Encoding /Identity-H /DescendantFonts [@D 0 R] >>";
// It has no width list, so each glyph takes the default width of 600/1000.
const char* const kCIDFont =
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ident /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /DW 600 >>";

// 16.16 fixed point: 1.5 becomes 98304. Rounding, not truncation, keeps decimal positions within
// half a unit.
QSFixed Fx(double v) { return static_cast<QSFixed>(std::lround(v * 65536.0)); }
double Pt(QSFixed v) { return v / 65536.0; }

// The matrix entries tm[0] to tm[3] keep their defaults; a test that wants turned text sets them
// afterwards.
GlyphShow Show(int font, double x, double y, const std::string& text, double size = 12, double tc = 0)
{
    GlyphShow show;
    show.font = font;
    show.size = size;
    show.tm[4] = x;
    show.tm[5] = y;
    show.tc = tc;
    show.text = text;
    return show;
}

// Load opens a document and borrows its finder, Add and Feed send runs to it, and Words, Text and
// Word read the results. Words appear once their line has ended, so a test that uses Add must end
// the last line itself or start another.
class WordFinderTest : public objtest::LibraryTest {
protected:
    // The kit was built on the document and goes first. finder_ belongs to the document and is not
    // destroyed here.
    void TearDown() override
    {
        kit_.reset();
        if (doc_)
            PDDocClose(doc_);
        LibraryTest::TearDown();
    }

    // Opens the page's document; the finder is the document's, its clip
    // box the page, with the kit's decode records.
    void Load(const std::vector<std::string>& fonts, const std::vector<GlyphShow>& shows = {})
    {
        // A test may call Load several times. The previous document is closed here, so word
        // pointers and the old finder_ value must not be used across a call.
        kit_.reset();
        if (doc_)
            PDDocClose(doc_);
        page_ = GlyphPage{};
        for (std::string font : fonts) {
            // The placeholder becomes the number of the first extra object, 5 plus the number of
            // fonts: with Helvetica and the Type0 font that is 7.
            const size_t at = font.find("@D");
            if (at != std::string::npos)
                font.replace(at, 2, std::to_string(5 + fonts.size()));
            page_.fonts.push_back(font);
        }
        // Searches the caller's list, because the copies in page_.fonts have lost their
        // placeholder by now.
        for (const std::string& font : fonts)
            if (font.find("@D") != std::string::npos)
                page_.extra.push_back(kCIDFont);
        page_.shows = shows;
        doc_ = Open(GlyphPagePdf(page_));
        // A failed ASSERT leaves Load but not the test that called it, which then goes on with
        // what was set so far.
        ASSERT_NE(doc_, nullptr);
        kit_ = std::make_unique<GlyphRunKit>(doc_, page_);
        finder_ = doc_->wordFinder;
        // Left, top, right, bottom in points, with the vertical axis growing upwards.
        finder_->clip = QSFixedRect{0, Fx(792), Fx(612), 0};
        kit_->AddDecodes(finder_);
    }
    // The run passes to the finder at once, and the line stays open for more.
    void Add(const GlyphShow& show) { PDWordFinderAddRun(finder_, kit_->Run(show)); }
    void Feed(const std::vector<GlyphShow>& shows)
    {
        for (const GlyphShow& show : shows)
            Add(show);
        PDWordFinderEndLine(finder_);
    }
    // Keeps the low byte of each stored code. A two-byte code is stored as two characters, so it
    // shows up here as two bytes, the high one first.
    std::string Text(uint32_t i)
    {
        const PDWordRec* word = PDWordFinderGetWord(finder_, i);
        const PDWordChar* chars = PDWordGetChars(finder_, word);
        std::string text;
        for (uint32_t c = 0; c < word->count; ++c)
            text += static_cast<char>(chars[c].code);
        return text;
    }
    std::vector<std::string> Words()
    {
        std::vector<std::string> words;
        for (uint32_t i = 0; i < PDWordFinderWordCount(finder_); ++i)
            words.push_back(Text(i));
        return words;
    }
    PDWordRec* Word(uint32_t i) { return PDWordFinderGetWord(finder_, i); }

    GlyphPage page_;
    PDDoc* doc_ = nullptr;
    std::unique_ptr<GlyphRunKit> kit_;
    PDWordFinder finder_ = nullptr;
};

using List = std::vector<std::string>;

// ---- creation, teardown, results -----------------------------------------------------------------

TEST_F(WordFinderTest, TheDocumentsFinderAndItsTables)
{
    Load({kHelvetica});
    ASSERT_NE(finder_, nullptr);
    EXPECT_EQ(finder_->doc, doc_);
    EXPECT_EQ(finder_->creationFlags, 14u);
    // 14 was passed in; the two ownership bits come on top because no tables were given and the
    // finder holds its own, which makes 0x300E.
    EXPECT_EQ(finder_->flags, 14u | kPDWordFinderOwnsNames | kPDWordFinderOwnsClasses);
    // Version 0 asks for the newest one and reads back as the limit.
    EXPECT_EQ(finder_->version, 2u);
    EXPECT_EQ(finder_->versionLimit, 2u);
    EXPECT_EQ(finder_->defaultAtom, 478u);
    EXPECT_EQ(finder_->pageNumber, -1);
    EXPECT_EQ(finder_->cacheKey, 0xFFFFu);
    EXPECT_EQ(finder_->ligatures, PDWordFinderBuiltInLigatures());
    EXPECT_STREQ(finder_->ligatures[3], "ffi");
    // Looks at the start, the middle and the end of the 78 entries, so a list shifted by one place
    // cannot pass.
    EXPECT_STREQ(QSAtomGetString(finder_->punctAtoms[0]), "space");
    EXPECT_STREQ(QSAtomGetString(finder_->punctAtoms[45]), "logicalnot");
    EXPECT_STREQ(QSAtomGetString(finder_->punctAtoms[46]), "degree");
    EXPECT_STREQ(QSAtomGetString(finder_->punctAtoms[76]), "bracketright");
    EXPECT_STREQ(QSAtomGetString(finder_->punctAtoms[77]), "daggerdbl");
    EXPECT_EQ(finder_->classTable[0x41], 0x2u);
    // Comma 0x0200, punctuation 0x0010, sentence 0x2000 and separator 0x8000 together.
    EXPECT_EQ(finder_->classTable[0x2C], 0xA210u);
    EXPECT_STREQ(finder_->glyphNames[0x41], "A");
    EXPECT_EQ(finder_->runProcs[2].code, 3);
}

TEST_F(WordFinderTest, VersionsAndRefusals)
{
    Load({kHelvetica});
    // The number of blocks alive. A refused creation, and later a created and destroyed finder,
    // must bring the count back to this value.
    const uint32_t held = memory_->allocations - memory_->frees;
    // 3 and -1 lie just outside the accepted range of 0 to 2 on either side.
    EXPECT_EQ(Raised([&] { PDWordFinderNew(doc_, nullptr, nullptr, nullptr, 3, 0, nullptr); }), 0x40000003u);
    EXPECT_EQ(Raised([&] { PDWordFinderNew(doc_, nullptr, nullptr, nullptr, -1, 0, nullptr); }), 0x40000003u);
    EXPECT_EQ(memory_->allocations - memory_->frees, held);
    PDWordFinder other = PDWordFinderNew(doc_, nullptr, nullptr, nullptr, 1, 0, nullptr);
    EXPECT_EQ(other->version, 1u);
    // Busy, or still the document's: nothing is released.
    other->busy = 2;
    // The answer is the busy count itself, not merely a sign of refusal.
    EXPECT_EQ(PDWordFinderDestroy(other), 2);
    other->busy = 0;
    const uint32_t both = memory_->allocations - memory_->frees;
    // The document still points to this finder, so it must stay whole: the class table is read
    // afterwards to show that it was not released.
    EXPECT_NE(PDWordFinderDestroy(finder_), 0);
    EXPECT_EQ(doc_->wordFinder, finder_);
    EXPECT_EQ(finder_->classTable[0x41], 0x2u);
    EXPECT_EQ(memory_->allocations - memory_->frees, both);
    EXPECT_EQ(PDWordFinderDestroy(other), 0);
    EXPECT_EQ(memory_->allocations - memory_->frees, held);
    // Destroying null is allowed and gives 0, while freeing the words of a null finder raises.
    EXPECT_EQ(PDWordFinderDestroy(nullptr), 0);
    EXPECT_EQ(Raised([] { PDWordFinderFreeWords(nullptr, 0); }), 0x40000003u);
}

TEST_F(WordFinderTest, CreationUnderFailingMemoryLeavesNothing)
{
    Load({kHelvetica});
    const uint32_t held = memory_->allocations - memory_->frees;
    // Each round moves the point of failure further on, so creation is broken off at one stage
    // after another until it goes through.
    for (int32_t n = 0;; ++n) {
        memory_->FailAfter(n);
        PDWordFinder finder = nullptr;
        const QSErrorCode code = Raised([&] { finder = PDWordFinderNew(doc_, nullptr, nullptr, nullptr, 0, 0, nullptr); });
        // Failing is switched off before anything else, so that the checks and the final destroy
        // run with working memory.
        memory_->FailAfter(-1);
        if (!code) {
            EXPECT_EQ(PDWordFinderDestroy(finder), 0);
            break;
        }
        // The purge may free the document's caches, never more is held.
        EXPECT_LE(memory_->allocations - memory_->frees, held) << n;
        // Ends the test if creation never succeeds, instead of looping for ever.
        ASSERT_LT(n, 200);
    }
}

TEST_F(WordFinderTest, PurgeFreesIdleResultsOnly)
{
    Load({kHelvetica});
    Feed({Show(0, 72, 700, "one two")});
    ASSERT_EQ(PDWordFinderWordCount(finder_), 2u);
    // Memory that fails runs the purge procedures: a busy finder keeps its
    // words, an idle one lets them go.
    finder_->busy = 1;
    memory_->FailAfter(0, 1);
    // The block itself does not matter: the failed attempt is what sets off the purge, and
    // finder_->busy must hold it back.
    QSMemFree(QSMemAlloc(64));
    EXPECT_EQ(PDWordFinderWordCount(finder_), 2u);
    finder_->busy = 0;
    memory_->FailAfter(0, 1);
    void* block = QSMemAlloc(64);
    memory_->FailAfter(-1);
    EXPECT_EQ(finder_->words, nullptr);
    EXPECT_EQ(finder_->chars, nullptr);
    // Back to the value of a new finder, so no page counts as gathered.
    EXPECT_EQ(finder_->pageNumber, -1);
    QSMemFree(block);
    // With the results already gone a purge has nothing to give and reports 0 bytes.
    EXPECT_EQ(PDWordFinderPurge(0, finder_), 0u);
}

TEST_F(WordFinderTest, FeedingUnderFailingMemoryLeavesNothing)
{
    Load({kHelvetica});
    const uint32_t held = memory_->allocations - memory_->frees;
    const std::vector<GlyphShow> shows = {Show(0, 72, 700, "alpha beta"), Show(0, 72, 680, "gamma delta"),
                                          Show(0, 72, 660, "con-"), Show(0, 72, 646, "tinued")};
    for (int32_t n = 0;; ++n) {
        // The runs are made anew each round, since the finder takes them, and before failing is
        // switched on, so that the failure strikes the finder's work and not the kit's.
        std::vector<PDGlyphRun*> runs;
        for (const GlyphShow& show : shows)
            runs.push_back(kit_->Run(show));
        memory_->FailAfter(n);
        // Lives outside the lambda to survive a raise. The run being added already belongs to the
        // finder, so if the second one raises, fed is 1 and the test frees runs 2 and 3. If ending
        // the line raises, fed is 4 and none are left to free.
        size_t fed = 0;
        const QSErrorCode code = Raised([&] {
            for (; fed < runs.size(); ++fed)
                PDWordFinderAddRun(finder_, runs[fed]);
            PDWordFinderEndLine(finder_);
        });
        memory_->FailAfter(-1);
        // What was not handed over is still the test's.
        for (size_t i = code ? fed + 1 : runs.size(); i < runs.size(); ++i)
            PDGlyphRunFree(runs[i]);
        // Finishes a line that the failure left open, so that its runs are not counted as still
        // held below.
        PDWordFinderEndLine(finder_);
        const uint32_t words = PDWordFinderWordCount(finder_);
        PDWordFinderFreeWords(finder_, -1);
        EXPECT_LE(memory_->allocations - memory_->frees, held) << n;
        if (!code) {
            // alpha, beta, gamma, delta and the joined con-tinued.
            EXPECT_EQ(words, 5u);
            break;
        }
        ASSERT_LT(n, 500);
    }
}

// ---- lines, offsets and the clip box -----------------------------------------------------------

TEST_F(WordFinderTest, LoneCarriageReturnCountsOneAndMakesNoWord)
{
    Load({kHelvetica});
    Feed({Show(0, 72, 700, "ab"), Show(0, 100, 700, "\r"), Show(0, 120, 700, "cd")});
    ASSERT_EQ(Words(), (List{"ab", "cd"}));
    EXPECT_EQ(Word(0)->offset, 0u);
    // "ab" takes places 0 and 1 and the carriage return place 2.
    EXPECT_EQ(Word(1)->offset, 3u);
}

TEST_F(WordFinderTest, ARunOnANewLineEmitsTheLineFirst)
{
    Load({kHelvetica});
    Add(Show(0, 72, 700, "first line"));
    // The line is still being gathered, so nothing is listed yet.
    EXPECT_EQ(PDWordFinderWordCount(finder_), 0u);
    Add(Show(0, 72, 680, "second"));
    ASSERT_EQ(Words(), (List{"first", "line"}));
    // Only the last word of the line carries the line-end flag.
    EXPECT_EQ(Word(1)->flags & kPDWordLineEnd, kPDWordLineEnd);
    EXPECT_EQ(Word(0)->flags & kPDWordLineEnd, 0u);
    PDWordFinderEndLine(finder_);
    EXPECT_EQ(Words(), (List{"first", "line", "second"}));
    // "first line" is ten characters with its space; the change of line adds none.
    EXPECT_EQ(Word(2)->offset, 10u);
    ASSERT_EQ(PDWordFinderLineCount(finder_), 2u);
    EXPECT_EQ(PDWordFinderLineWords(finder_, 0), 2u);
    EXPECT_EQ(PDWordFinderLineWords(finder_, 1), 1u);
    // With no line open there is nothing to end, and the result is 0.
    EXPECT_EQ(PDWordFinderEndLine(finder_), 0u);
}

TEST_F(WordFinderTest, WordsOutsideTheClipBoxAreNeitherListedNorStored)
{
    Load({kHelvetica});
    // The right edge moves to 300, which puts the run at 400 outside.
    finder_->clip = QSFixedRect{0, Fx(792), Fx(300), 0};
    Feed({Show(0, 72, 700, "in"), Show(0, 400, 700, "out")});
    EXPECT_EQ(Words(), (List{"in"}));
    EXPECT_EQ(Word(0)->chars & 0xFFFF, 0u);
    // Only the word inside reached the character store.
    EXPECT_EQ(finder_->wordCount, 1);
    // The store counts bytes: two characters of four bytes make 8, and "out" has added nothing.
    EXPECT_EQ(static_cast<QSList*>(QSListPointer(finder_->chars->outer, 1))->count, 2u * sizeof(PDWordChar));
}

TEST_F(WordFinderTest, BrokenRunsAreDropped)
{
    Load({kHelvetica, kType0});
    PDGlyphRun* empty = kit_->Run(Show(0, 72, 700, "x"));
    empty->count = 0;
    PDWordFinderAddRun(finder_, empty);
    PDGlyphRun* badFont = kit_->Run(Show(0, 72, 700, "x"));
    badFont->fontNumber = 99;
    PDWordFinderAddRun(finder_, badFont);
    // A two-byte code whose second byte is missing.
    PDGlyphRun* cut = kit_->Run(Show(1, 72, 700, std::string("\0A\0", 3)));
    // Three bytes are one and a half codes; the whole run goes, its complete first code included.
    PDWordFinderAddRun(finder_, cut);
    Feed({Show(0, 72, 700, "kept")});
    EXPECT_EQ(Words(), (List{"kept"}));
    // Dropped runs do not move the place in the page's text either.
    EXPECT_EQ(Word(0)->offset, 0u);
}

// ---- breaks --------------------------------------------------------------------------------------

TEST_F(WordFinderTest, BreaksInsideARun)
{
    // A period or comma between digits stays inside the word, as in 3.14; before a space it closes
    // the word and remains its last character, as in "12.5,". Quotes, brackets and the apostrophe
    // do not split.
    struct Case {
        const char* text;
        double tc;
        List words;
    } cases[] = {
        {"3.14 and 1,000", 0, {"3.14", "and", "1,000"}},
        {"the end. Next", 0, {"the", "end.", "Next"}},
        {"x, y; z", 0, {"x,", "y;", "z"}},
        {"it's \"quoted\" (so)", 0, {"it's", "\"quoted\"", "(so)"}},
        {"12.5, 7", 0, {"12.5,", "7"}},
        // Letter spacing: a gap of a quarter of the size breaks.
        {"abc", 3.0, {"a", "b", "c"}},
        {"abc", 2.9, {"abc"}},
    };
    // Each case gets a document of its own, so words and offsets start from nothing.
    for (const Case& c : cases) {
        Load({kHelvetica});
        Feed({Show(0, 72, 700, c.text, 12, c.tc)});
        EXPECT_EQ(Words(), c.words) << c.text << " " << c.tc;
    }
}

TEST_F(WordFinderTest, AKernedSpaceIsLeftOutAndSplitsNothing)
{
    Load({kHelvetica});
    // Helvetica's space is 278/1000: at 10 pt and Tc -1.3 the letters
    // around it lie 0.18 pt apart, under an eighth of its 2.78 pt.
    Feed({Show(0, 72, 700, "ab cd", 10, -1.3)});
    ASSERT_EQ(Words(), (List{"abcd"}));
    // The space is not merely passed over as a break: it is not stored either.
    EXPECT_EQ(Word(0)->count, 4u);
    Load({kHelvetica});
    // Here the gap is 2.78 - 2 * 0.5 = 1.78 pt, well over the eighth of 0.35 pt, so the space
    // counts.
    Feed({Show(0, 72, 700, "ab cd", 10, -0.5)});
    EXPECT_EQ(Words(), (List{"ab", "cd"}));
}

TEST_F(WordFinderTest, BreaksBetweenRuns)
{
    // At 12 pt the limit is again a quarter of the size, 3 pt: a gap of 2.9 joins and 3.1 breaks.
    // 72 + 16.68 = 88.68 makes "000" touch the comma and join, while starting at 95 leaves 6.32
    // pt. The Type0 run touches too, yet starts a new word.
    struct Case {
        std::vector<GlyphShow> shows;
        List words;
    } cases[] = {
        // Helvetica "12," is 16.68 pt wide at 12 pt, "wor" 19.332 pt.
        {{Show(0, 72, 700, "12,"), Show(0, 88.68, 700, "000")}, {"12,000"}},
        {{Show(0, 72, 700, "12,"), Show(0, 95, 700, "000")}, {"12,", "000"}},
        {{Show(0, 72, 700, "wor"), Show(0, 72 + 19.332 + 2.9, 700, "ds")}, {"words"}},
        {{Show(0, 72, 700, "wor"), Show(0, 72 + 19.332 + 3.1, 700, "ds")}, {"wor", "ds"}},
        // A simple font's run and a Type0 run touching.
        {{Show(0, 72, 700, "ab"), Show(2, 85.344, 700, std::string("\0A", 2))}, {"ab", std::string("\0A", 2)}},
    };
    for (const Case& c : cases) {
        // The shows pick fonts by their place in this list: 2 is the Type0 font.
        Load({kHelvetica, kTimes, kType0});
        Feed(c.shows);
        EXPECT_EQ(Words(), c.words) << c.shows[0].text << " " << c.shows.size();
    }
}

TEST_F(WordFinderTest, AWordAcrossTwoFontsNotesBoth)
{
    Load({kHelvetica, kTimes});
    Feed({Show(0, 72, 700, "wor"), Show(1, 72 + 19.332, 700, "ds")});
    ASSERT_EQ(Words(), (List{"words"}));
    const PDWordRec* word = Word(0);
    // The word's own key is that of its first character; the list repeats it at offset 0 and adds
    // the second font where it begins, after the three letters of "wor".
    EXPECT_EQ(word->fontKey, kit_->FontNumber(0));
    ASSERT_NE(word->fonts, nullptr);
    EXPECT_EQ(word->fonts->fontKey, kit_->FontNumber(0));
    EXPECT_EQ(word->fonts->offset, 0u);
    ASSERT_NE(word->fonts->next, nullptr);
    EXPECT_EQ(word->fonts->next->fontKey, kit_->FontNumber(1));
    EXPECT_EQ(word->fonts->next->offset, 3u);
    EXPECT_EQ(word->fonts->next->next, nullptr);
    // One box over both runs: from the first letter to the end of "s".
    EXPECT_NEAR(Pt(word->box.left), 72, 0.001);
    // "ds" adds 10.668 pt to the start at 91.332, which puts the right edge at 102.
    EXPECT_NEAR(Pt(word->box.right), 72 + 19.332 + (500 + 389) * 0.012, 0.001);
}

TEST_F(WordFinderTest, ClassesAndFlags)
{
    Load({kHelvetica, kTimesFi, kType0});
    // The hyphen ends its line with a run above: marked, not joined.
    Feed({Show(0, 72, 700, "A1-"), Show(1, 72, 750, "\001nd"), Show(2, 72, 500, std::string("\0A\0B", 4))});
    // "A1-", "find" and one word for each of the two Type0 codes.
    ASSERT_EQ(PDWordFinderWordCount(finder_), 4u);
    const PDWordChar* chars = PDWordGetChars(finder_, Word(0));
    EXPECT_EQ(chars[0].classFlags, 0x2u);
    EXPECT_EQ(chars[1].classFlags, 0x8u);
    // Punctuation 0x10, hyphen 0x20 and the mark 0x40 of a hyphen at a line's end.
    EXPECT_EQ(chars[2].classFlags, 0x70u);
    // The word gathers the class bits of its characters, then the flags for its last character and
    // its place in the line: 0x827B in all.
    EXPECT_EQ(Word(0)->flags, 0x2 | 0x8 | 0x10 | 0x20 | 0x1 | 0x40 | kPDWordLastPunct | kPDWordLineEnd);
    // The ligature: two letters of class 0x80 for one code.
    EXPECT_EQ(Text(1), "find");
    chars = PDWordGetChars(finder_, Word(1));
    EXPECT_EQ(chars[0].classFlags, 0x80u);
    EXPECT_EQ(chars[1].classFlags, 0x80u);
    EXPECT_EQ(chars[2].classFlags, 0x2u);
    EXPECT_EQ(Word(1)->flags & kPDWordHasLigature, kPDWordHasLigature);
    EXPECT_EQ(Word(1)->ligature, -1);
    // Identity-H without a character-type table: every code a word of
    // its own, of no known class and undecoded.
    for (uint32_t i = 2; i < 4; ++i) {
        // The two bytes of one code are stored as two characters, the high one first.
        ASSERT_EQ(Word(i)->count, 2u);
        chars = PDWordGetChars(finder_, Word(i));
        EXPECT_EQ(chars[0].classFlags, 0x1000u);
        EXPECT_EQ(chars[1].code, i == 2 ? 'A' : 'B');
        EXPECT_EQ(Word(i)->flags & (kPDWordUndecoded | kPDWordFirstPunct | kPDWordLoneCode),
                  kPDWordUndecoded | kPDWordFirstPunct | kPDWordLoneCode);
    }
}

TEST_F(WordFinderTest, ALongWordStoresTwoHundredFiftyFiveCharacters)
{
    Load({kHelvetica});
    // At size 1 an i is 0.222 pt wide, so all 300 take 66.6 pt and stay inside the clip box.
    GlyphShow show = Show(0, 0, 700, std::string(300, 'i'), 1);
    Feed({show, Show(0, 0, 690, "next", 1)});
    ASSERT_EQ(PDWordFinderWordCount(finder_), 2u);
    EXPECT_EQ(Word(0)->count, 255u);
    EXPECT_EQ(Text(1), "next");
    // The place in the text counts all 300 characters, also the 45 that were not stored.
    EXPECT_EQ(Word(1)->offset, 300u);
}

// ---- geometry ---------------------------------------------------------------------------------

TEST_F(WordFinderTest, UprightBoxesFromPositionsAndTheDescriptor)
{
    Load({kHelvetica});
    Feed({Show(0, 72, 700, "Hi there")});
    ASSERT_EQ(Words(), (List{"Hi", "there"}));
    // H 722, i 222, space 278; top and bottom from the descriptor.
    const PDFontDescValues values = PDFontDescAcquire(PDFontAtIndex(doc_->resRec, kit_->FontNumber(0)))->values;
    // Pairs with the acquire just before it; the values were copied out and stay usable.
    PDFontDescRelease(PDFontAtIndex(doc_->resRec, kit_->FontNumber(0)));
    EXPECT_NEAR(Pt(Word(0)->box.left), 72, 0.001);
    // 722 + 222 = 944 thousandths at 12 pt is 11.328 pt.
    EXPECT_NEAR(Pt(Word(0)->box.right), 72 + 0.944 * 12, 0.001);
    // The space's 278 comes on top: 1222 thousandths.
    EXPECT_NEAR(Pt(Word(1)->box.left), 72 + 1.222 * 12, 0.001);
    EXPECT_NEAR(Pt(Word(0)->box.top), 700 + values.ascent * 0.012, 0.001);
    // The descent carries a sign and is added to the baseline: a negative one puts the bottom
    // below 700.
    EXPECT_NEAR(Pt(Word(0)->box.bottom), 700 - -values.descent * 0.012, 0.001);
    EXPECT_EQ(Word(0)->flags & kPDWordRotated, 0u);
}

TEST_F(WordFinderTest, ARotatedRunGivesTheBoxOfItsQuadrilaterals)
{
    Load({kHelvetica});
    GlyphShow show = Show(0, 300, 100, "up words");
    // A quarter turn anticlockwise: the baseline runs up the page from (300, 100), so advances
    // show in the vertical edges and the text's height in the horizontal ones.
    show.tm[0] = 0;
    show.tm[1] = 1;
    show.tm[2] = -1;
    show.tm[3] = 0;
    PDGlyphRun* run = kit_->Run(show);
    // Copied first, because the run belongs to the finder after the next line.
    const QSFixedQuad quad = run->quad;
    PDWordFinderAddRun(finder_, run);
    PDWordFinderEndLine(finder_);
    ASSERT_EQ(Words(), (List{"up", "words"}));
    const PDWordRec* up = Word(0);
    const PDWordRec* words = Word(1);
    EXPECT_EQ(up->flags & kPDWordRotated, kPDWordRotated);
    // Across the baseline the run's extent; along it each word's own.
    EXPECT_EQ(up->box.left, quad.p1.h);
    EXPECT_EQ(up->box.right, quad.p3.h);
    EXPECT_NEAR(Pt(up->box.bottom), 100, 0.001);
    // u and p are 556 each, 13.344 pt together; the space then puts "words" at 116.68.
    EXPECT_NEAR(Pt(up->box.top), 100 + (556 + 556) * 0.012, 0.01);
    EXPECT_NEAR(Pt(words->box.bottom), 100 + (556 + 556 + 278) * 0.012, 0.01);
    // The last word ends where the run ends, so its top must equal the quadrilateral's corner
    // exactly.
    EXPECT_EQ(words->box.top, quad.p2.v);
    const PDWordQuad* node = static_cast<const PDWordQuad*>(words->boxes);
    ASSERT_NE(node, nullptr);
    // Rotated words get a node for each run they cover, and this one lies in a single run.
    EXPECT_EQ(node->next, nullptr);
}

// ---- the line-end hyphen -------------------------------------------------------------------------

TEST_F(WordFinderTest, ALineEndHyphenJoinsUntilRaisedRunsAreSeen)
{
    Load({kHelvetica});
    // The second line lies 14 pt below the first, so the hyphen may join the word across both.
    Feed({Show(0, 72, 700, "a con-"), Show(0, 72, 686, "tinued line")});
    // The hyphen stays in the joined word; it is marked by its class and not removed.
    ASSERT_EQ(Words(), (List{"a", "con-tinued", "line"}));
    EXPECT_EQ(Word(1)->flags & (kPDWordMarkedHyphen | kPDWordLineEnd), kPDWordMarkedHyphen | kPDWordLineEnd);
    EXPECT_EQ(PDWordGetChars(finder_, Word(1))[3].classFlags, 0x70u);
    // "a con-" is 6 characters and "tinued " another 7; the change of line adds none.
    EXPECT_EQ(Word(2)->offset, 13u);

    // Two single-character runs starting lines above the previous one
    // switch joining off.
    Load({kHelvetica});
    Feed({Show(0, 72, 600, "a"), Show(0, 72, 615, "1"), Show(0, 72, 630, "2"), Show(0, 72, 500, "con-"),
          Show(0, 72, 486, "tinued")});
    // The runs at 615 and 630 each start above the one before; the later runs go down the page and
    // do not count.
    EXPECT_EQ(finder_->raisedRuns, 2u);
    EXPECT_EQ(finder_->flags & kPDWordFinderNoJoin, kPDWordFinderNoJoin);
    EXPECT_EQ(Words(), (List{"a", "1", "2", "con-", "tinued"}));
    // Freeing the words also resets the count and the flag, so the next page may join again.
    PDWordFinderFreeWords(finder_, 0);
    EXPECT_EQ(finder_->flags & kPDWordFinderNoJoin, 0u);
    EXPECT_EQ(finder_->raisedRuns, 0u);
}

// ---- the PDFDocEncoding variant ----------------------------------------------------------------

TEST_F(WordFinderTest, ThePDFDocVariantReindexesTheHostClasses)
{
    Load({kHelvetica});
    // The last argument selects the variant. This finder is the test's own and has to be destroyed
    // at the end.
    PDWordFinder finder = PDWordFinderCreate(doc_, nullptr, nullptr, nullptr, 0, 0, nullptr, 1);
    uint32_t length = 0;
    uint8_t* bytes = PDResLoadOwn(kPDResWordClasses, &length);
    for (int i = 0; i < 256; ++i) {
        const uint8_t source = static_cast<uint8_t>(i);
        uint8_t translated = source;
        PDTranslateToHostEncoding(&source, &translated, 1);
        // Several source codes may translate to 32; the entry there is compared with the class of
        // the real space alone.
        if (translated == 32 && i != 32)
            continue;
        // Each resource entry is two bytes, low byte first. The class of a source code must be
        // found at the translated code's place.
        EXPECT_EQ(finder->classTable[translated], static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)) << i;
    }
    PDResFree(bytes);
    EXPECT_STREQ(finder->glyphNames[0x41], "A");
    // Load prepared the document's finder; this one needs its clip box and decode records set as
    // well.
    finder->clip = finder_->clip;
    kit_->AddDecodes(finder);
    PDWordFinderAddRun(finder, kit_->Run(Show(0, 72, 700, "ab")));
    PDWordFinderEndLine(finder);
    ASSERT_EQ(PDWordFinderWordCount(finder), 1u);
    const PDWordRec* word = PDWordFinderGetWord(finder, 0);
    // In this variant a character is stored as a pair, a leading 0 and then the code, so "ab"
    // counts four.
    ASSERT_EQ(word->count, 4u);
    const PDWordChar* chars = PDWordGetChars(finder, word);
    EXPECT_EQ(chars[0].code, 0u);
    EXPECT_EQ(chars[1].code, 'a');
    EXPECT_EQ(chars[2].code, 0u);
    EXPECT_EQ(chars[3].code, 'b');
    EXPECT_EQ(chars[1].classFlags, 0x2u);
    EXPECT_EQ(PDWordFinderDestroy(finder), 0);
}

}  // namespace
