// Word breaking and word geometry: line continuation, character classes,
// the break searches inside runs (simple and composite fonts) and between
// runs, the word build with its boxes or quadrilaterals, and the line end
// with the hyphen join. Lengths are 16.16 fixed values; sums and
// comparisons of page positions are made in 64 bits, so that no run's
// values can overflow them.
#include "pdflib/document/words/PDWordBreak.h"

#include <cstring>
#include <initializer_list>

#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDCharType.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

// The fonts and encodings of the runs of the line being finished, each
// acquired once for the whole line (the library is entered by one thread
// at a time, so one scope is current at most).
class LineFonts {
public:
    // The encoding is a held reference that the destructor gives back; nothing here releases the
    // font pointer.
    struct Entry {
        uint16_t number;
        PDFontRec* font;
        PDEncodingRec* encoding;
    };

    // Scopes nest: the one before is remembered and put back by the destructor, so current() is
    // the innermost live scope, or null outside of them all.
    LineFonts() : outer_(current_) { current_ = this; }
    ~LineFonts()
    {
        // The references go back here, so a RunFont that borrowed an entry must be gone before its
        // scope ends.
        current_ = outer_;
        for (uint32_t i = 0; i < count_; ++i)
            PDEncodingRelease(entries_[i].encoding);
    }
    LineFonts(const LineFonts&) = delete;
    LineFonts& operator=(const LineFonts&) = delete;

    static LineFonts* current() { return current_; }
    // The entry of the font number, acquired on first use; null when full.
    const Entry* Find(PDWordFinder finder, uint16_t number)
    {
        for (uint32_t i = 0; i < count_; ++i)
            if (entries_[i].number == number)
                return &entries_[i];
        if (count_ == kRoom)
            return nullptr;
        PDFontRec* font = PDFontAtIndex(finder->doc->resRec, number);
        // The count moves up only after the entry is complete. If the acquire raises, the
        // destructor does not try to release a half-made entry.
        entries_[count_] = Entry{number, font, PDEncodingAcquire(font)};
        return &entries_[count_++];
    }

private:
    // A seventeenth font on a line gets null from Find, and RunFont then acquires the encoding for
    // itself.
    static constexpr uint32_t kRoom = 16;
    static LineFonts* current_;
    LineFonts* outer_;
    Entry entries_[kRoom];
    uint32_t count_ = 0;
};
LineFonts* LineFonts::current_ = nullptr;

// The font and encoding of a run, held while its characters are read.
class RunFont {
public:
    RunFont(PDWordFinder finder, const PDGlyphRun* run)
    {
        // With a LineFonts scope the encoding is borrowed from its entry. Without one, or when the
        // scope is full, this object acquires its own reference and owned_ makes the destructor
        // release it.
        const LineFonts::Entry* entry = LineFonts::current() ? LineFonts::current()->Find(finder, run->fontNumber) : nullptr;
        if (entry) {
            font_ = entry->font;
            encoding_ = entry->encoding;
            owned_ = false;
        } else {
            font_ = PDFontAtIndex(finder->doc->resRec, run->fontNumber);
            encoding_ = PDEncodingAcquire(font_);
            owned_ = true;
        }
        composite_ = font_->subtype == kPDAtomType0;
    }
    ~RunFont()
    {
        if (owned_)
            PDEncodingRelease(encoding_);
    }
    RunFont(const RunFont&) = delete;
    RunFont& operator=(const RunFont&) = delete;

    PDFontRec* font() const { return font_; }
    PDEncodingRec* encoding() const { return encoding_; }
    // May be null. The helpers below test for it and each has its own answer for that case.
    PDCharType* charType() const { return encoding_->charType; }
    bool composite() const { return composite_; }

private:
    PDFontRec* font_;
    PDEncodingRec* encoding_;
    bool composite_;
    bool owned_;
};

// Up to four bytes of the run's text from index k; their number.
int32_t CodeBytes(const PDGlyphRun* run, int32_t k, uint8_t bytes[4])
{
    // With count 10 and k 8 this gives 2, and bytes[2] and bytes[3] stay unset. Callers must pass
    // k below count, or not even bytes[0] is filled.
    int32_t n = run->count - k;
    if (n > 4)
        n = 4;
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(run->chars[k + i].code);
    return n;
}

// The length of the code at k: 1 in simple fonts, the code map's in
// composite ones (at least 1).
int32_t CodeLength(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    if (!font.composite())
        return 1;
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    PDCodeMap* map = font.encoding()->codeMap;
    const int32_t length = map ? map->procs->codeLength(map, bytes, n) : 1;
    // The floor of 1 is what makes the loops that step by code length end. The length is not cut
    // to the run's end; PDWordRunIsSound is the test that rejects a run whose last code reaches
    // past it.
    return length > 0 ? length : 1;
}

// A space or carriage return to the character type (its procedures 2 and 7).
bool TypeCallsSeparator(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    PDCharType* type = font.charType();
    // Without a character type the first byte alone decides, so a space or return still separates
    // words.
    if (!type)
        return bytes[0] == ' ' || bytes[0] == '\r';
    return type->procs->isBreak(type, bytes, n) || type->procs->isReturn(type, bytes, n);
}

uint32_t TypeFlags(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    return font.charType() ? PDCharTypeOfNextCode(font.charType(), bytes, n) : kPDCharTypeNoTable;
}

bool IsWordPart(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    PDCharType* type = font.charType();
    // Without a character type no code is a word part. ClassifyComposite then makes each code that
    // is not a separator a word by itself.
    return type && type->procs->isWordPart(type, bytes, n) != 0;
}

bool IsBreakingPunct(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    PDCharType* type = font.charType();
    return type && type->procs->separatorFlags(type, bytes, n) != 0;
}

bool IsRunSeparatorCode(const PDGlyphRun* run, uint8_t code)
{
    // A carriage return separates whatever the run's list says. The list ends at its first zero,
    // so code 0 can't be a separator.
    if (code == 13)
        return true;
    for (uint8_t separator : run->separators) {
        if (separator == 0)
            return false;
        if (separator == code)
            return true;
    }
    return false;
}

// Where a separator starts or continues the gap between words.
bool IsSeparatorAt(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    // PDWordScanLine skips separators with this same test before a search starts, so FindWordEnd
    // does not meet one as the first code of a word.
    if (!font.composite())
        return IsRunSeparatorCode(run, static_cast<uint8_t>(run->chars[k].code));
    return TypeCallsSeparator(font, run, k);
}

// ---- classes -------------------------------------------------------------------------------------

PDWordFontDecode* SimpleDecode(PDWordFinder finder, const PDGlyphRun* run, const PDFontRec* font)
{
    // Consecutive calls mostly ask for the same encoding, so the last hit is kept with its
    // encoding index as the key. A failed search leaves the cached pair as it was.
    if (finder->cachedDecode && finder->cacheKey == font->encodingIndex)
        return finder->cachedDecode;
    for (PDWordFontDecode* decode = finder->decodes; decode; decode = decode->next) {
        if (decode->encodingIndex == font->encodingIndex && !decode->converter) {
            finder->cachedDecode = decode;
            finder->cacheKey = font->encodingIndex;
            finder->cachedRunFont = run->fontNumber;
            return decode;
        }
    }
    return nullptr;
}

PDWordFontDecode* CompositeDecode(PDWordFinder finder, const PDFontRec* font)
{
    // A decode with a converter serves composite fonts and one without serves simple fonts. The
    // two searches split one list by that test, so an encoding index alone does not pick the
    // entry.
    for (PDWordFontDecode* decode = finder->decodes; decode; decode = decode->next)
        if (decode->encodingIndex == font->encodingIndex && decode->converter)
            return decode;
    return nullptr;
}

uint16_t GlyphIndex(PDWordFinder finder, const RunFont& font, const PDGlyphRun* run, uint8_t code,
                    PDWordFontDecode** decodeOut = nullptr)
{
    PDWordFontDecode* decode = SimpleDecode(finder, run, font.font());
    if (decodeOut)
        *decodeOut = decode;
    // Without a decode each code has no index, which ClassifySimple treats as punctuation and
    // StoreSimple as a character of unknown class.
    return decode ? decode->table[code] : kPDWordGlyphNoIndex;
}

// The class of a simple font's code as the break search sees it: an
// expanded code counts as a ligature, one without index or class as
// unknown.
uint16_t SimpleClass(PDWordFinder finder, const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    const uint16_t index = GlyphIndex(finder, font, run, static_cast<uint8_t>(run->chars[k].code));
    // Values below 256 index the class table. The larger ones are markers and must not be used as
    // an index.
    if (index < 256)
        return finder->classTable[index];
    return index == kPDWordGlyphExpand ? kPDWordLigature : kPDWordNoClass;
}

// ---- gap tests -----------------------------------------------------------------------------------

int64_t RunStart(const PDGlyphRun* run) { return run->y0 == run->y1 ? run->x0 : run->y0; }
// RunStart and RunEnd measure a level run by x and any other by y. A run from (10, 50) to (90, 50)
// and one from (50, 10) to (50, 90) both span 10 to 90.
int64_t RunEnd(const PDGlyphRun* run) { return run->y0 == run->y1 ? run->x1 : run->y1; }

// The space at k is squeezed out by negative character spacing: the
// characters around it nearly touch.
bool CloseGap(const PDGlyphRun* run, int32_t k)
{
    const PDGlyphChar& previous = run->chars[k - 1];
    const PDGlyphChar& next = run->chars[k + 1];
    // The tolerance is an eighth of the space's own advance. With the previous character at x 100,
    // advance 10, and a space of 8, a rightward run counts as closed when the next one starts
    // before 111. The caller must make sure that k has a neighbour on both sides.
    const int64_t eighth = run->chars[k].advance / 8;
    if (run->flags & kPDGlyphRunRightX)
        return next.x < int64_t{previous.x} + previous.advance + eighth;
    if (run->flags & kPDGlyphRunLeftX)
        return next.x > int64_t{previous.x} - previous.advance - eighth;
    if (run->flags & kPDGlyphRunUpY)
        return next.y < int64_t{previous.y} + previous.advance + eighth;
    if (run->flags & kPDGlyphRunDownY)
        return next.y > int64_t{previous.y} - previous.advance - eighth;
    // With no direction flag the gap can't be measured, so the space keeps its role as a
    // separator.
    return false;
}

// Letter spacing opens a gap of at least a quarter of the size after c.
bool WideGap(const PDGlyphRun* run, int32_t c, int32_t n)
{
    const PDGlyphChar& here = run->chars[c];
    const PDGlyphChar& next = run->chars[n];
    // For size 12 the threshold is 3: after a character at x 100 with advance 6, a next one at 109
    // or beyond is a wide gap.
    const int64_t g = run->fontSize / 4;
    if (run->flags & kPDGlyphRunRightX)
        return next.x >= int64_t{here.x} + here.advance + g;
    if (run->flags & kPDGlyphRunUpY)
        return next.y >= int64_t{here.y} + here.advance + g;
    if (run->flags & kPDGlyphRunLeftX)
        return next.x <= int64_t{here.x} - here.advance - g;
    if (run->flags & kPDGlyphRunDownY)
        return next.y <= int64_t{here.y} - here.advance - g;
    return false;
}

// The mean gap between the line's runs from its first run up to run.
int64_t AverageGap(PDWordFinder finder, const PDGlyphRun* upTo)
{
    int64_t sum = 0;
    int64_t gaps = 0;
    const PDGlyphRun* previous = nullptr;
    // The loop stops at upTo, so the gap in front of that run is not part of the mean it is
    // compared with. With fewer than two runs before it the mean is 0. The result is also left in
    // the line state.
    for (const PDGlyphRun* run = finder->line->first; run && run != upTo; run = run->next) {
        if (previous) {
            sum += RunStart(run) - RunEnd(previous);
            ++gaps;
        }
        previous = run;
    }
    const int64_t average = gaps ? sum / gaps : 0;
    finder->line->averageGap = static_cast<QSFixed>(average);
    return average;
}

// The word goes on from c into n along the line. The gap is measured from
// c's end to n's start; a quarter of c's size ends the word (two runs of
// one character each also need more than half the line's mean gap).
bool GapContinues(PDWordFinder finder, const PDGlyphRun* c, const PDGlyphRun* n)
{
    const int64_t size = c->fontSize;
    const int64_t quarter = size / 4;
    const int64_t cStart = RunStart(c), cEnd = RunEnd(c), nStart = RunStart(n), nEnd = RunEnd(n);
    if (cStart >= nEnd + size)
        return false;
    int64_t gap;
    if (c->flags & (kPDGlyphRunDownY | kPDGlyphRunLeftX)) {
        if (nEnd - size >= cStart)
            return false;
        // In these directions the coordinates fall along the text, so the operands are swapped. A
        // positive gap is blank space and a negative one an overlap in both branches.
        gap = cEnd - nStart;
    } else if (c->flags & (kPDGlyphRunUpY | kPDGlyphRunRightX)) {
        gap = nStart - cEnd;
    } else {
        return true;
    }
    // For size 12 a gap of 2, or an overlap, carries the word on, while a gap of 3 reaches the
    // test below.
    if (gap < quarter)
        return true;
    // Single-character runs are often letters placed one by one. If the earlier gaps are 4 and 6
    // their mean is 5, so a gap of 2 still continues (4 <= 5) but a gap of 3 does not (6 > 5).
    if (c->count == 1 && n->count == 1)
        return 2 * gap <= AverageGap(finder, n);
    return false;
}

bool CarriesHyphen(PDWordFinder finder, const PDGlyphRun* c)
{
    // A run on another baseline can carry the word on just when the previous one ends in a marked
    // hyphen and joining has not been switched off.
    return (c->chars[c->count - 1].flags & kPDGlyphCharHyphen) && !(finder->flags & kPDWordFinderNoJoin);
}

// The tolerance is an eighth of the height: for a height of 16, bottoms up to 2 apart count as one
// baseline. With a height of 0 they must be equal.
bool Near(int64_t a, int64_t b, int64_t height) { return (a > b ? a - b : b - a) <= height / 8; }

// Whether the word at the end of c goes on into the next run n.
bool BetweenContinues(PDWordFinder finder, const PDGlyphRun* c, const PDGlyphRun* n)
{
    const uint16_t either = c->flags | n->flags;
    // Upright pairs are compared by their boxes, further down. Here, two quarter-turned runs, or a
    // pair without the rotated flag, must have touching quadrilaterals, and other pairs are
    // compared by the bottoms of their quadrilaterals and then by the gap.
    if (either & kPDGlyphRunRotation) {
        if ((either & kPDGlyphRunRotated) && !(c->flags & n->flags & kPDGlyphRunQuarterTurn)) {
            const int64_t bottom = c->quad.p3.v, top = c->quad.p1.v;
            if (bottom == n->quad.p3.v || Near(n->quad.p3.v, bottom, top - bottom))
                return GapContinues(finder, c, n);
            return CarriesHyphen(finder, c);
        }
        return QSFixedQuadsIntersect(&c->quad, &n->quad) != 0;
    }
    if (c->boxBottom == n->boxBottom || Near(n->boxBottom, c->boxBottom, int64_t{c->boxTop} - c->boxBottom))
        return GapContinues(finder, c, n);
    return CarriesHyphen(finder, c);
}

// ---- the search inside runs ---------------------------------------------------------------------

enum Kind {
    kWordChar,   // part of the word
    kOmitted,    // left out of the word, no break
    kSeparator,  // the word ends before it
    kPunct,      // the word may end after it
    kEndAfter,   // the word ends after it
    kSpaced,     // letter spacing: the word ends after it, a hard break
    kLone,       // a code that is a word by itself
    kNotWord,    // the word ends before it
};

// The lookahead in NextBreaks asks whether a code fails to carry the word on. A kSpaced character
// still belongs to the word, and the break comes behind it, so it does not count.
bool Breaks(Kind kind) { return kind != kWordChar && kind != kOmitted && kind != kSpaced; }

// Tests run from cheap to costly and the first match decides: separators, then the run's break
// table, then the classes. With mark false no character flag is set, which lets NextBreaks look
// ahead without side effects on the text.
Kind ClassifySimple(PDWordFinder finder, const RunFont& font, PDGlyphRun* run, int32_t k, bool mark)
{
    PDWordLineState* line = finder->line;
    PDGlyphChar& c = run->chars[k];
    const uint8_t code = static_cast<uint8_t>(c.code);
    const int32_t last = run->count - 1;
    if (code == 13)
        return kSeparator;
    if (IsRunSeparatorCode(run, code)) {
        // The space needs a neighbour on each side within the run, since CloseGap reads both. A
        // kept space before a carriage return is left as a separator.
        if (run->charSpacing < 0 && k != 0 && k != last && run->count > 2 &&
            static_cast<uint8_t>(run->chars[k + 1].code) != 13 && CloseGap(run, k)) {
            if (mark)
                c.flags |= kPDGlyphCharOmit;
            return kOmitted;
        }
        return kSeparator;
    }
    // Most codes leave here: without a table, or with a zero entry for the code, it is an ordinary
    // character and just letter spacing can end the word after it.
    if (!run->breakTable || !run->breakTable[code]) {
        if (run->charSpacing > 0 && k != last && WideGap(run, k, k + 1))
            return kSpaced;
        return kWordChar;
    }
    const uint16_t index = GlyphIndex(finder, font, run, code);
    if (index == kPDWordGlyphNoIndex)
        return kPunct;
    const uint16_t classes = SimpleClass(finder, font, run, k);
    // In "1,234" the comma stands between digits and stays inside the word. In "12, " the next
    // code is no digit and the comma is punctuation. A comma or period at the run's end is kept,
    // as the next digit may open the next run. A hyphen after a digit returns here and does not
    // reach the hyphen test.
    if (k > 0 && (SimpleClass(finder, font, run, k - 1) & kPDWordDigit)) {
        if (!(classes & (kPDWordComma | kPDWordPeriod)))
            return kPunct;
        if (k == last || (SimpleClass(finder, font, run, k + 1) & kPDWordDigit))
            return kWordChar;
        return kPunct;
    }
    const bool noJoin = (finder->flags & kPDWordFinderNoJoin) != 0;
    // The last character of the line is a hyphen and a run of the next line is waiting. The mark
    // is what lets BetweenContinues cross to another baseline. Once the waiting run has been
    // linked as the line's last, incoming equals run and its own end is not taken for the split.
    if (k == last && run == line->last && (classes & kPDWordHyphen) && line->incoming && line->incoming != run) {
        if (mark)
            c.flags |= kPDGlyphCharHyphen;
        return noJoin ? kPunct : kWordChar;
    }
    if (c.flags & kPDGlyphCharHyphen)
        return noJoin ? kPunct : kWordChar;
    return kPunct;
}

Kind ClassifyComposite(PDWordFinder finder, const RunFont& font, PDGlyphRun* run, int32_t k, int32_t length,
                       int32_t previous, bool wordStart, bool mark)
{
    PDWordLineState* line = finder->line;
    const bool separator = TypeCallsSeparator(font, run, k);
    const bool wordPart = IsWordPart(font, run, k);
    // The word's first code is never turned away as kNotWord, because a word has to take at least
    // one code. A code that is no word part becomes a word of its own instead.
    if (wordStart) {
        if (separator)
            return kSeparator;
        if (!wordPart)
            return kLone;
    }
    if (!wordPart)
        return kNotWord;
    const bool lastCode = k + length >= run->count;
    if (!IsBreakingPunct(font, run, k)) {
        // Reached by a code that is both a word part and a separator to the character type; the
        // separator role wins.
        if (separator)
            return kSeparator;
        if (run->charSpacing > 0 && !lastCode && WideGap(run, k, k + length))
            return kSpaced;
        return kWordChar;
    }
    const uint32_t flags = TypeFlags(font, run, k);
    const bool noJoin = (finder->flags & kPDWordFinderNoJoin) != 0;
    // The hyphen mark sits on the last byte of a code, which is where StoreComposite and
    // CarriesHyphen look for it.
    PDGlyphChar& end = run->chars[k + length - 1];
    // The test covers a last run made up of one single code. For longer runs PDWordFinishLine
    // finds and marks the hyphen at the line's end.
    if (k == 0 && lastCode && run == line->last && (flags & 0x20) && line->incoming && line->incoming != run) {
        if (mark)
            end.flags |= kPDGlyphCharHyphen;
        return noJoin ? kEndAfter : kWordChar;
    }
    if (end.flags & kPDGlyphCharHyphen)
        return noJoin ? kEndAfter : kWordChar;
    // The word holds together over this code when the codes on both sides have the 0x8 bit. The
    // previous index is -1 at the start of a run, so neither the first nor the last code of a run
    // qualifies.
    if ((flags & 0x600) && !lastCode && previous >= 0 && (TypeFlags(font, run, k + length) & 0x8) &&
        (TypeFlags(font, run, previous) & 0x8))
        return kWordChar;
    return kEndAfter;
}

Kind Classify(PDWordFinder finder, const RunFont& font, PDGlyphRun* run, int32_t k, int32_t length,
              int32_t previous, bool wordStart, bool mark)
{
    // The previous index and the word start matter to composite fonts alone. Simple fonts look at
    // their neighbours directly, since each code is one character there.
    return font.composite() ? ClassifyComposite(finder, font, run, k, length, previous, wordStart, mark)
                            : ClassifySimple(finder, font, run, k, mark);
}

// The font kinds at a run boundary end the word: a simple run followed by
// another font that is Type0, or a composite run followed by a simple one
// or by a Type0 run whose first code is not a word character.
bool FontsEndWord(const RunFont& c, const PDGlyphRun* cRun, const RunFont& n, const PDGlyphRun* nRun)
{
    // Two simple runs in different fonts do not end the word here, so a word may change from roman
    // to italic in the middle. The gap test still applies to them.
    if (!c.composite())
        return nRun->fontNumber != cRun->fontNumber && n.composite();
    return !n.composite() || !IsWordPart(n, nRun, 0);
}

// Whether the character at k of run (or, at its end, the boundary and
// the next run) breaks too.
bool NextBreaks(PDWordFinder finder, const RunFont& font, PDGlyphRun* run, int32_t k)
{
    // The code is classified as one inside a word, with no previous index and no marking.
    if (k < run->count)
        return Breaks(Classify(finder, font, run, k, CodeLength(font, run, k), -1, false, false));
    PDGlyphRun* next = run->next;
    // The end of the line counts as a break, so punctuation there does not end the word by itself.
    if (!next)
        return true;
    RunFont nextFont(finder, next);
    if (FontsEndWord(font, run, nextFont, next) || !BetweenContinues(finder, run, next))
        return true;
    return Breaks(Classify(finder, nextFont, next, 0, CodeLength(nextFont, next, 0), -1, false, false));
}

struct WordEnd {
    PDGlyphRun* run;  // null: the word reaches the line's end
    int32_t index;    // its last byte
};

void MarkEnd(PDGlyphRun* run, int32_t index, uint8_t flags) { run->chars[index].flags |= flags; }

WordEnd EndBefore(PDGlyphRun* run, int32_t k)
{
    // At k 0 the word ends on the last byte of the previous run, which must exist. It does,
    // because PDWordScanLine steps over leading separators and a word's first code never ends up
    // here.
    if (k > 0) {
        MarkEnd(run, k - 1, kPDGlyphCharWordEnd | kPDGlyphCharHardBreak);
        return {run, k - 1};
    }
    PDGlyphRun* previous = run->prev;
    MarkEnd(previous, previous->count - 1, kPDGlyphCharWordEnd | kPDGlyphCharHardBreak);
    return {previous, previous->count - 1};
}

// From the word's first code at (start, k): where the word ends.
WordEnd FindWordEnd(PDWordFinder finder, PDGlyphRun* start, int32_t k)
{
    // Reads codes one at a time and crosses to the next run while fonts and geometry allow it.
    // Except at the line's end, the last byte is marked before returning, and BuildWord later
    // reads these marks. The position is kept in the line state as the search moves.
    PDWordLineState* line = finder->line;
    PDGlyphRun* run = start;
    bool first = true;
    int32_t previous = -1;
    for (;;) {
        RunFont font(finder, run);
        line->current = run;
        while (k < run->count) {
            line->currentChar = k;
            const int32_t length = CodeLength(font, run, k);
            const int32_t lastByte = k + length - 1;
            switch (Classify(finder, font, run, k, length, previous, first && run == start, true)) {
            case kWordChar:
            case kOmitted:
                break;
            case kSeparator:
                return EndBefore(run, k);
            case kNotWord:
                if (first && run == start)
                    break;
                return EndBefore(run, k);
            case kPunct:
                // Punctuation that opens the word stays with what follows, so "(abc" begins with
                // its parenthesis.
                if (first && run == start)
                    break;
                // Punctuation ends the word just when ordinary text follows. Where both marks of
                // "end.)" are in the break table and a space comes next, each sees a break ahead
                // and stays, and the separator then ends the word. In "a-b" the hyphen sees a
                // letter and the word is "a-".
                if (NextBreaks(finder, font, run, k + length))
                    break;
                MarkEnd(run, lastByte, kPDGlyphCharWordEnd);
                return {run, lastByte};
            case kEndAfter:
                MarkEnd(run, lastByte, kPDGlyphCharWordEnd);
                return {run, lastByte};
            case kSpaced:
                // The wide gap stands for a space that is not in the text, hence the hard break
                // without a separator.
                MarkEnd(run, lastByte, kPDGlyphCharWordEnd | kPDGlyphCharHardBreak);
                return {run, lastByte};
            case kLone:
                MarkEnd(run, lastByte, kPDGlyphCharWordEnd);
                line->flags |= kPDLineLoneCode;
                // The hard break goes on the last byte of the separator behind the lone code, not
                // on the code itself.
                if (lastByte + 1 < run->count && TypeCallsSeparator(font, run, lastByte + 1))
                    MarkEnd(run, lastByte + 1 + CodeLength(font, run, lastByte + 1) - 1,
                            kPDGlyphCharWordEnd | kPDGlyphCharHardBreak);
                return {run, lastByte};
            }
            previous = k;
            k += length;
            first = false;
        }
        PDGlyphRun* next = run->next;
        // The word is still open, as more runs may join the line. The null run tells
        // PDWordScanLine to leave it, and PDWordFinishLine builds it if nothing follows.
        if (!next) {
            line->flags |= kPDLineEnded;
            return {nullptr, 0};
        }
        RunFont nextFont(finder, next);
        const int32_t lastByte = run->count - 1;
        // Tested before the geometry. A change of font kind ends the word without a hard break,
        // whereas a gap or a new baseline gives one.
        if (FontsEndWord(font, run, nextFont, next)) {
            MarkEnd(run, lastByte, kPDGlyphCharWordEnd);
            return {run, lastByte};
        }
        if (!BetweenContinues(finder, run, next)) {
            line->flags |= kPDLineEndBetweenRuns;
            MarkEnd(run, lastByte, kPDGlyphCharWordEnd | kPDGlyphCharHardBreak);
            return {run, lastByte};
        }
        line->flags |= kPDLineGoOn;
        run = next;
        k = 0;
        // Indexes count within one run, so the earlier code's index means nothing in the next. The
        // word is still past its first code, as first stays false.
        previous = -1;
    }
}

// ---- the word build ---------------------------------------------------------------------------------

class WordBuilder {
public:
    WordBuilder(PDWordFinder finder, PDWordRec* word, PDWordChar* chars) : finder_(finder), word_(word), chars_(chars)
    {
    }

    // Stores one code and gathers the word's flags from its classes. Flags are only added, so they
    // describe the whole word and not its last code.
    void Push(uint16_t classes, uint16_t code)
    {
        // With a document encoding each code takes two entries, a zero and then the code: 0x41 is
        // stored as 0, 0x41. The count, the font change offsets and the quadrilaterals' character
        // indexes count both.
        if (finder_->docEncoding)
            Store(classes, 0);
        Store(classes, code);
        if (first_) {
            if (classes & (kPDWordPunct | kPDWordNoClass))
                word_->flags |= kPDWordFirstPunct;
            first_ = false;
        }
        uint16_t flags = classes & (0x2 | 0x4 | 0x8 | kPDWordPunct | kPDWordHyphen);
        // A code with none of these three class bits marks the word as holding something else,
        // even when its other codes have them.
        if (!(classes & (0x2 | 0x4 | 0x8)))
            flags |= kPDWordHasOther;
        if (classes & kPDWordMarkedHyphen)
            flags |= kPDWordMarkedHyphen | kPDWordLineEnd;
        if (classes & kPDWordNoClass)
            flags |= kPDWordUndecoded;
        word_->flags |= flags;
        lastClasses_ = classes;
    }
    uint32_t count() const { return count_; }
    uint16_t lastClasses() const { return lastClasses_; }

private:
    void Store(uint16_t classes, uint16_t code)
    {
        // A word's count is one byte: what does not fit is cut.
        if (count_ < kPDWordMaxChars)
            chars_[count_++] = PDWordChar{classes, code};
    }

    PDWordFinder finder_;
    PDWordRec* word_;
    PDWordChar* chars_;
    uint32_t count_ = 0;
    bool first_ = true;
    uint16_t lastClasses_ = 0;
};

void StoreSimple(PDWordFinder finder, const RunFont& font, PDWordRec* word, WordBuilder& builder,
                 const PDGlyphRun* run, const PDGlyphChar& c)
{
    const uint8_t code = static_cast<uint8_t>(c.code);
    PDWordFontDecode* decode = nullptr;
    const uint16_t index = GlyphIndex(finder, font, run, code, &decode);
    const uint16_t hyphen = (c.flags & kPDGlyphCharHyphen) ? kPDWordMarkedHyphen : 0;
    if (index < 256) {
        builder.Push(static_cast<uint16_t>(finder->classTable[index] | hyphen), c.code);
        return;
    }
    if (index == kPDWordGlyphExpand && decode) {
        for (const PDWordExpansion* node = decode->expansions; node; node = node->next) {
            if (node->code != code)
                continue;
            // The counter ends up as codes less characters: an expansion to "ffi" takes off three
            // and adds one, for a net -2. Each character carries the ligature class and the hyphen
            // mark of the one code it came from.
            for (const char* p = node->text; *p; ++p) {
                builder.Push(static_cast<uint16_t>(kPDWordLigature | hyphen), static_cast<uint8_t>(*p));
                --word->ligature;
            }
            ++word->ligature;
            word->flags |= kPDWordHasLigature;
            return;
        }
    }
    // Reached without a decode, without an index, or when the expansion list has no entry for the
    // code. The raw code is kept, so no character is lost.
    builder.Push(static_cast<uint16_t>(kPDWordNoClass | hyphen), c.code);
}

void StoreComposite(PDWordFinder finder, const RunFont& font, PDWordRec* word, WordBuilder& builder,
                    const PDGlyphRun* run, int32_t k, int32_t length)
{
    uint8_t bytes[4];
    const int32_t n = CodeBytes(run, k, bytes);
    // The code may claim more bytes than the run has left, and just the bytes that were read may
    // be used.
    const int32_t codeLength = length < n ? length : n;
    uint16_t classes = static_cast<uint16_t>(TypeFlags(font, run, k));
    if (run->chars[k + length - 1].flags & kPDGlyphCharHyphen)
        classes |= kPDWordMarkedHyphen;
    PDWordFontDecode* decode = CompositeDecode(finder, font.font());
    if (decode && font.encoding()->codeMap) {
        uint8_t text[64];
        const int32_t converted =
            PDTextConvert(font.encoding()->codeMap, decode->converter, bytes, codeLength, text, sizeof text);
        // The converted bytes all carry the classes of the code they came from. If nothing comes
        // out, the raw bytes are stored below with no class and the word is flagged as undecoded.
        if (converted > 0) {
            for (int32_t i = 0; i < converted; ++i)
                builder.Push(classes, text[i]);
            return;
        }
    }
    word->flags |= kPDWordUndecoded;
    for (int32_t i = 0; i < codeLength; ++i)
        builder.Push(kPDWordNoClass, bytes[i]);
}

// ---- boxes and quadrilaterals --------------------------------------------------------------------------

void StartBox(QSFixedRect* box, const PDGlyphRun* run, const PDGlyphChar& c)
{
    // Sets the side where the text begins and the two sides across it; EndBox adds the side where
    // it ends. While a word goes on through runs of one line just EndBox is called again, so the
    // first start is kept.
    const uint16_t flags = run->flags;
    if (flags & (kPDGlyphRunUpY | kPDGlyphRunDownY)) {
        if (flags & kPDGlyphRunUpY)
            box->bottom = c.y;
        else
            box->top = c.y;
        box->left = run->quad.p3.h;
        box->right = (flags & kPDGlyphRunVertical) ? run->quad.p2.h : run->quad.p1.h;
    } else if (flags & kPDGlyphRunLeftX) {
        box->left = c.x;
        box->top = run->boxTop;
        box->bottom = run->boxBottom;
    } else if (run->quad.p3.v == run->quad.p4.v) {
        box->left = c.start;
        box->top = run->boxTop;
        box->bottom = run->boxBottom;
    } else if ((flags & kPDGlyphRunVertical) && (flags & 0x4)) {
        box->left = c.x;
        box->top = run->boxTop;
        box->bottom = run->boxBottom;
    }
}

QSFixed Saturate(int64_t v)
{
    // Clamps to the ends of the fixed range, where a plain cast would wrap a far position to the
    // opposite side of the page.
    return static_cast<QSFixed>(v > kQSFixedMax ? kQSFixedMax : v < kQSFixedMin ? kQSFixedMin : v);
}

void EndBox(QSFixedRect* box, const PDGlyphRun* run, const PDGlyphChar& e)
{
    const uint16_t flags = run->flags;
    if (flags & kPDGlyphRunUpY)
        box->top = Saturate(int64_t{e.y} + e.advance);
    else if (flags & kPDGlyphRunDownY)
        box->bottom = Saturate(int64_t{e.y} - e.advance);
    else if (flags & kPDGlyphRunLeftX)
        box->right = Saturate(int64_t{e.x} - e.advance);
    else
        box->right = Saturate(int64_t{e.start} + e.advance);
}

// The distance along the baseline (text space) up to the code at k of the
// run: the codes' advances (once a code, whatever its length), character
// spacing and the word spacing of one-byte spaces.
int64_t DistanceTo(const RunFont& font, const PDGlyphRun* run, int32_t k)
{
    // A zero divisor counts as one. Both spacings are divided by it to reach text space: 2.0 over
    // a divisor of 2.0 gives 1.0. The multiplication comes first, in 64 bits, so the fraction
    // survives.
    const int64_t divisor = run->divisor ? run->divisor : kQSFixedOne;
    const int64_t charSpacing = int64_t{run->charSpacing} * kQSFixedOne / divisor;
    const int64_t wordSpacing = int64_t{run->wordSpacing} * kQSFixedOne / divisor;
    int64_t distance = 0;
    for (int32_t j = 0; j < k;) {
        const int32_t length = CodeLength(font, run, j);
        distance += int64_t{run->chars[j].textAdvance} + charSpacing;
        if (length == 1 && static_cast<uint8_t>(run->chars[j].code) == ' ')
            distance += wordSpacing;
        j += length;
    }
    return distance;
}

QSFixedPoint Along(const PDGlyphRun* run, int64_t distance)
{
    // Vertical text advances down the page, so its distance becomes a negative v before the text
    // matrix is applied.
    const QSFixed d = Saturate(distance);
    const QSFixedPoint delta = (run->flags & kPDGlyphRunVertical) ? QSFixedPoint{0, Saturate(-int64_t{d})}
                                                                  : QSFixedPoint{d, 0};
    QSFixedPoint out{0, 0};
    QSFixedMatrixTransformDelta(&out, &run->textMatrix, &delta);
    return out;
}

QSFixedPoint Plus(QSFixedPoint p, QSFixedPoint d)
{
    return QSFixedPoint{Saturate(int64_t{p.h} + d.h), Saturate(int64_t{p.v} + d.v)};
}

// The run's quadrilateral cut to the codes from the one at from to the one
// starting at lastStart (its last byte: to).
QSFixedQuad RunQuadPart(const RunFont& font, const PDGlyphRun* run, int32_t from, int32_t lastStart, int32_t to)
{
    // The start edge is p1 and p3 for horizontal text and p1 and p2 for vertical text. Both new
    // edges are measured from that edge of the whole run, and an edge the word shares with the run
    // keeps the run's exact corners.
    QSFixedQuad quad = run->quad;
    const bool vertical = (run->flags & kPDGlyphRunVertical) != 0;
    if (from > 0) {
        const QSFixedPoint d = Along(run, DistanceTo(font, run, from));
        quad.p1 = Plus(run->quad.p1, d);
        if (vertical)
            quad.p2 = Plus(run->quad.p2, d);
        else
            quad.p3 = Plus(run->quad.p3, d);
    }
    if (to < run->count - 1) {
        // DistanceTo adds the spacing after each code, but the last code adds its advance alone.
        // With advances of 5 and spacing 1, a part ending with the third code is 12 + 5 = 17 long,
        // not 18.
        const QSFixedPoint d = Along(run, DistanceTo(font, run, lastStart) + run->chars[lastStart].textAdvance);
        if (vertical) {
            quad.p3 = Plus(run->quad.p1, d);
            quad.p4 = Plus(run->quad.p2, d);
        } else {
            quad.p2 = Plus(run->quad.p1, d);
            quad.p4 = Plus(run->quad.p3, d);
        }
    }
    return quad;
}

void AppendQuad(PDWordQuad** tail, const QSFixedQuad& quad, uint32_t charIndex)
{
    // The node is allocated before the list is touched, so a failed allocation leaves the list as
    // it was. It arrives zeroed, which ends the list at it.
    PDWordQuad* node = static_cast<PDWordQuad*>(QSMemCallocOrRaise(1, sizeof(PDWordQuad)));
    node->quad = quad;
    node->charIndex = charIndex;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

QSFixedQuad QuadOfBox(const QSFixedRect& box)
{
    return QSFixedQuad{{box.left, box.top}, {box.right, box.top}, {box.left, box.bottom}, {box.right, box.bottom}};
}

// An upright word meets a rotated run: its boxes become quadrilaterals.
void ConvertToQuads(PDWordRec* word)
{
    // The new list is complete before any old box is freed. If an allocation fails, the word still
    // has its boxes and an unset rotated flag, so PDWordFreeNodes frees them as what they are.
    PDWordQuad* quads = nullptr;
    QSGuard guard;
    try {
        // The word's own box comes first, then the extra boxes in their order, so the
        // quadrilaterals stay in reading order.
        AppendQuad(&quads, QuadOfBox(word->box), 0);
        for (PDWordBox* box = static_cast<PDWordBox*>(word->boxes); box; box = box->next)
            AppendQuad(&quads, QuadOfBox(box->box), 0);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        while (quads) {
            PDWordQuad* next = quads->next;
            QSMemFree(quads);
            quads = next;
        }
        QSRaise(code);
    }
    for (PDWordBox* box = static_cast<PDWordBox*>(word->boxes); box;) {
        PDWordBox* next = box->next;
        QSMemFree(box);
        box = next;
    }
    // The pointer has no type of its own and the rotated flag tells which kind of node it leads
    // to. The two must change together.
    word->boxes = quads;
    word->flags |= kPDWordRotated;
}

void BoundQuads(PDWordRec* word)
{
    bool any = false;
    QSFixedRect box{0, 0, 0, 0};
    for (const PDWordQuad* node = static_cast<const PDWordQuad*>(word->boxes); node; node = node->next) {
        for (const QSFixedPoint& p : {node->quad.p1, node->quad.p2, node->quad.p3, node->quad.p4}) {
            // The first corner seeds the box. Starting from the zero box instead would stretch it
            // to the page origin. A word without quadrilaterals keeps the zero box.
            if (!any) {
                box = QSFixedRect{p.h, p.v, p.h, p.v};
                any = true;
            }
            if (p.h < box.left)
                box.left = p.h;
            if (p.h > box.right)
                box.right = p.h;
            if (p.v > box.top)
                box.top = p.v;
            if (p.v < box.bottom)
                box.bottom = p.v;
        }
    }
    word->box = box;
}

void NoteFontChange(PDWordFinder finder, PDWordRec* word, uint16_t fontKey, uint32_t offset)
{
    // The pool is made on first use and lives in the finder. Each node records its finder, so
    // PDWordFreeNodes can return it to the right pool without being given one.
    if (!finder->fontChanges)
        finder->fontChanges = QSBlockPoolNew(sizeof(PDWordFontChange), 0, 0, 0, 0);
    PDWordFontChange* node = static_cast<PDWordFontChange*>(QSBlockPoolAlloc(finder->fontChanges));
    node->next = nullptr;
    node->fontKey = fontKey;
    // Counts entries of the built word, not bytes of the line, so it points at the first character
    // in the new font.
    node->offset = static_cast<uint16_t>(offset);
    node->finder = finder;
    PDWordFontChange** tail = &word->fonts;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
}

// Fills the word from (start, k) to its last byte (end, e) and emits it;
// the running character offset moves past the word's codes.
void BuildWord(PDWordFinder finder, PDWordRec* word, PDWordChar* chars, PDGlyphRun* start, int32_t k,
               PDGlyphRun* end, int32_t e)
{
    PDWordLineState* line = finder->line;
    // Must come before anything that can raise: BuildAndEmit frees the word's lists after a
    // failure, and they have to be null or valid by then.
    std::memset(word, 0, sizeof *word);
    word->fontKey = start->fontKey;
    // Taken before the loop moves the running offset, so it is the position of the word's first
    // code.
    word->offset = static_cast<uint16_t>(line->offset);
    if (start->flags & kPDGlyphRunRotation)
        word->flags |= kPDWordRotated;
    WordBuilder builder(finder, word, chars);
    QSFixedRect* box = &word->box;
    bool noted = false;
    uint16_t lastKey = 0;
    for (PDGlyphRun* run = start;; run = run->next) {
        RunFont font(finder, run);
        // Just the first and last runs are cut; those between are taken whole. A word within one
        // run gets both limits at once.
        const int32_t from = run == start ? k : 0;
        const int32_t to = run == end ? e : run->count - 1;
        // The first run is always noted, later ones when their key differs from the run before:
        // keys A, A, B give two nodes.
        if (!noted || run->fontKey != lastKey) {
            NoteFontChange(finder, word, run->fontKey, builder.count());
            lastKey = run->fontKey;
            noted = true;
        }
        if (run->flags & kPDGlyphRunAlongY)
            word->flags |= kPDWordAlongY;
        const uint32_t firstIndex = builder.count();
        // The shape of the run's part spans the codes that were stored, so omitted ones at its
        // edges don't widen it.
        int32_t firstStored = -1, lastStored = -1, lastStart = -1;
        for (int32_t at = from; at <= to;) {
            const int32_t length = CodeLength(font, run, at);
            const PDGlyphChar& c = run->chars[at];
            if (!(c.flags & kPDGlyphCharOmit)) {
                if (firstStored < 0)
                    firstStored = at;
                lastStart = at;
                lastStored = at + length - 1 < run->count ? at + length - 1 : run->count - 1;
                line->offset += length;
                if (font.composite())
                    StoreComposite(finder, font, word, builder, run, at, length);
                else
                    StoreSimple(finder, font, word, builder, run, c);
                // The end marks sit on the last byte of a code, which for longer codes is not the
                // one at the index at.
                const uint8_t endFlags = run->chars[lastStored].flags;
                if ((endFlags & kPDGlyphCharWordEnd) && (endFlags & kPDGlyphCharHardBreak))
                    word->flags |= kPDWordHardBreak;
            }
            at += length;
        }
        // A run whose codes were all left out adds no shape.
        if (firstStored >= 0) {
            // The word began upright and has boxes from earlier runs. They are converted before
            // this run's quadrilateral joins the list, since one word can't hold both kinds of
            // node.
            if ((run->flags & kPDGlyphRunRotation) && !(word->flags & kPDWordRotated))
                ConvertToQuads(word);
            if (word->flags & kPDWordRotated) {
                PDWordQuad** tail = reinterpret_cast<PDWordQuad**>(&word->boxes);
                // A rotated word gets one quadrilateral per run, each with the index of its first
                // character in the word.
                AppendQuad(tail, RunQuadPart(font, run, firstStored, lastStart, lastStored), firstIndex);
            } else {
                if (run == start) {
                    // Later runs on the same line stretch this one box. After a run that ends in a
                    // marked hyphen the text is on a new line, so it gets a box of its own:
                    // "exam-" is covered by the word's box and "ple" by the first node of the
                    // list.
                    StartBox(box, run, run->chars[firstStored]);
                } else if (run->prev && (run->prev->chars[run->prev->count - 1].flags & kPDGlyphCharHyphen)) {
                    PDWordBox* node = static_cast<PDWordBox*>(QSMemCallocOrRaise(1, sizeof(PDWordBox)));
                    PDWordBox** tail = reinterpret_cast<PDWordBox**>(&word->boxes);
                    while (*tail)
                        tail = &(*tail)->next;
                    *tail = node;
                    box = &node->box;
                    StartBox(box, run, run->chars[firstStored]);
                }
                EndBox(box, run, run->chars[lastStored]);
            }
        }
        if (run == end)
            break;
    }
    word->count = static_cast<uint8_t>(builder.count());
    if (builder.count() > 0 && (builder.lastClasses() & kPDWordPunct))
        word->flags |= kPDWordLastPunct;
    if (end == line->last && e > 0 && (end->chars[e - 1].flags & kPDGlyphCharEntry2))
        word->flags |= kPDWordLineEnd;
    if (word->flags & kPDWordRotated) {
        BoundQuads(word);
    } else {
        // In a leftward run the start was stored as left and the end as right, say 200 and 150.
        // The sides are put in order once the last run has been added.
        QSFixedRectNormalize(&word->box);
    }
}

void BuildAndEmit(PDWordFinder finder, PDGlyphRun* start, int32_t k, PDGlyphRun* end, int32_t e, uint16_t extra)
{
    PDWordRec word;
    // Both live on the stack for this call alone, so whatever is to be kept of them has to be
    // taken over by PDWordEmit before it returns.
    PDWordChar chars[kPDWordMaxChars + 1];
    finder->line->wordEnd = end;
    QSGuard guard;
    try {
        BuildWord(finder, &word, chars, start, k, end, e);
        PDWordEmit(finder, &word, chars, extra);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        // Covers a failure in the build as well as in the emit. After a success nothing is freed
        // here, so the lists are then PDWordEmit's concern.
        PDWordFreeNodes(&word);
        QSRaise(code);
    }
}

void ReleaseFirstRun(PDWordLineState* line)
{
    PDGlyphRun* run = line->first;
    // The line's pointers that still name the run are moved to the next one before it is freed, or
    // to null when it was the last. Line positions such as wordStart are not changed; callers
    // reset them.
    line->first = run->next;
    if (line->first)
        line->first->prev = nullptr;
    if (line->current == run)
        line->current = line->first;
    if (line->wordEnd == run)
        line->wordEnd = line->first;
    if (line->last == run)
        line->last = line->first;
    PDGlyphRunFree(run);
}

}  // namespace

// ---- entry points of the finder -----------------------------------------------------------------------

void PDWordFreeNodes(PDWordRec* word)
{
    // The next pointer is read before the node goes back. The rotated flag must still match the
    // kind of list, as it chooses the type to walk. Both lists end up null, so a second call finds
    // nothing to free.
    for (PDWordFontChange* change = word->fonts; change;) {
        PDWordFontChange* next = change->next;
        QSBlockPoolRelease(change->finder->fontChanges, change);
        change = next;
    }
    word->fonts = nullptr;
    if (word->flags & kPDWordRotated) {
        for (PDWordQuad* quad = static_cast<PDWordQuad*>(word->boxes); quad;) {
            PDWordQuad* next = quad->next;
            QSMemFree(quad);
            quad = next;
        }
    } else {
        for (PDWordBox* box = static_cast<PDWordBox*>(word->boxes); box;) {
            PDWordBox* next = box->next;
            QSMemFree(box);
            box = next;
        }
    }
    word->boxes = nullptr;
}

bool PDWordRunIsSound(PDWordFinder finder, PDGlyphRun* run)
{
    // The other functions index the font list and read chars[count - 1] without testing, so these
    // conditions have to hold before a run enters a line.
    if (!run->chars || run->count == 0 || !finder->doc || !finder->doc->resRec || !finder->doc->resRec->fontList ||
        run->fontNumber >= QSRecListCount(finder->doc->resRec->fontList))
        return false;
    bool sound = true;
    const QSErrorCode code = QSGuarded([&] {
        RunFont font(finder, run);
        if (!font.composite())
            return;
        // The code lengths must add up to the count exactly. If a run of 5 bytes gives codes of 2,
        // 2 and 2, the walk ends at 6 and the run is refused, since lastByte would lie outside its
        // characters. Simple fonts have one byte a code and need no walk.
        for (int32_t k = 0; k < run->count;) {
            k += CodeLength(font, run, k);
            if (k > run->count)
                sound = false;
        }
    });
    // An error raised while the font or its code map is read also makes the run unsound and does
    // not reach the caller.
    return sound && code == 0;
}

bool PDWordRunContinuesLine(PDWordFinder finder, PDGlyphRun* last, PDGlyphRun* run)
{
    // Applied where a run is about to start a new line: the flag marks a run that is one single
    // separator code.
    auto markLoneSeparator = [&] {
        RunFont font(finder, run);
        if (CodeLength(font, run, 0) >= run->count && TypeCallsSeparator(font, run, 0))
            run->flags |= kPDGlyphRunLoneSeparator;
    };
    if (!((last->flags | run->flags) & kPDGlyphRunRotation)) {
        if (run->boxBottom == last->boxBottom)
            return true;
        // The boxes must overlap by more than a quarter of the new run's height. After a run from
        // 100 to 112, one from 95 to 107 stays on the line (100 < 104), while one from 90 to 102
        // does not (100 < 99 fails).
        const int64_t h = int64_t{run->boxTop} - run->boxBottom;
        if (run->boxBottom < last->boxTop && last->boxBottom < run->boxTop - h / 4)
            return true;
        markLoneSeparator();
        // The new run lies wholly above the last one but within three of its own heights, and one
        // of the two is a single character. The second such case in the finder switches hyphen
        // joining off. The counter stops at 255 so that it can't wrap to 0.
        if (run->boxBottom > last->boxTop && run->boxBottom < last->boxBottom + 3 * h &&
            (run->count == 1 || last->count == 1)) {
            if (finder->raisedRuns < 0xFF)
                ++finder->raisedRuns;
            if (finder->raisedRuns >= 2)
                finder->flags |= kPDWordFinderNoJoin;
        }
        return false;
    }
    // Two quarter-turned runs, or a pair without the rotated flag, share a line when their
    // quadrilaterals meet. The remaining pairs are compared by vertical extent, between p3 and p1.
    if (!((last->flags | run->flags) & kPDGlyphRunRotated) || (last->flags & run->flags & kPDGlyphRunQuarterTurn))
        return QSFixedQuadsIntersect(&last->quad, &run->quad) != 0;
    const QSFixed runY2 = run->quad.p3.v, lastY2 = last->quad.p3.v;
    if (runY2 == lastY2 || (runY2 < last->quad.p1.v && lastY2 < run->quad.p1.v))
        return true;
    markLoneSeparator();
    return false;
}

void PDWordFinishWords(PDWordFinder finder)
{
    // Spans both steps, so each font of the line is acquired once; without it each RunFont in the
    // search and the build would acquire and release its own.
    LineFonts fonts;
    PDWordScanLine(finder);
    PDWordFinishLine(finder);
}

void PDWordScanLine(PDWordFinder finder)
{
    PDWordLineState* line = finder->line;
    // Emits the words that are surely complete and can be called again when runs are added. An
    // open word stays in line->first and wordStart, and the next call searches again from its
    // first code.
    while (line->first) {
        PDGlyphRun* run = line->first;
        int32_t k = line->wordStart;
        {
            RunFont font(finder, run);
            while (k < run->count && IsSeparatorAt(font, run, k)) {
                const int32_t length = CodeLength(font, run, k);
                // Separators are in no word but still count in the running offset, so the next
                // word's offset includes them.
                line->offset += length;
                k += length;
            }
        }
        line->wordStart = line->currentChar = k;
        if (k >= run->count) {
            // The last run stays on the line even when used up, because a following run may still
            // be added behind it.
            if (!run->next)
                return;
            ReleaseFirstRun(line);
            line->wordStart = line->currentChar = 0;
            continue;
        }
        const WordEnd end = FindWordEnd(finder, run, k);
        if (!end.run)
            return;
        if (end.run == run && end.index < k) {
            // Nothing of the word: step over its first code.
            RunFont font(finder, run);
            line->wordStart = line->currentChar = k + CodeLength(font, run, k);
            continue;
        }
        BuildAndEmit(finder, run, k, end.run, end.index, 0);
        // Past the word: the runs before its end go, and the search goes
        // on after its last byte.
        while (line->first != end.run)
            ReleaseFirstRun(line);
        // May equal the run's count. The next pass then finds nothing left in it and either
        // releases it or returns.
        line->wordStart = line->currentChar = end.index + 1;
        // These flags describe how one word ended and must not reach the next one.
        line->flags &= static_cast<uint16_t>(~(kPDLineEndInRun | kPDLineEndBetweenRuns | kPDLineGoOn));
    }
}

void PDWordFinishLine(PDWordFinder finder)
{
    PDWordLineState* line = finder->line;
    PDGlyphRun* last = line->last;
    if (!last)
        return;
    // Something is left to build unless the line is empty or its last run has been read to the
    // end.
    const bool pending = line->first && !(line->first == last && line->wordStart >= last->count);
    const int32_t lastIndex = last->count - 1;
    {
        RunFont font(finder, last);
        bool hyphen;
        bool hyphenBefore = false;
        if (font.composite()) {
            // Code lengths vary, so the last code can be found just by walking from the front.
            // With two-byte codes and a count of 6 the walk stops at 4, with the code before it at
            // 2.
            int32_t at = 0, previous = -1;
            while (at + CodeLength(font, last, at) <= lastIndex) {
                previous = at;
                at += CodeLength(font, last, at);
            }
            hyphen = (TypeFlags(font, last, at) & 0x20) != 0;
            hyphenBefore = previous >= 0 && (TypeFlags(font, last, previous) & 0x20);
        } else {
            hyphen = (SimpleClass(finder, font, last, lastIndex) & kPDWordHyphen) != 0;
            hyphenBefore = lastIndex > 0 && (SimpleClass(finder, font, last, lastIndex - 1) & kPDWordHyphen);
        }
        PDGlyphRun* incoming = line->incoming;
        // When the waiting run was linked by an earlier call it is now the last run itself, and
        // must not be linked to itself.
        if (hyphen && incoming && incoming != last) {
            last->chars[lastIndex].flags |= kPDGlyphCharHyphen;
            // The word is joined when the waiting run lies lower on the page and the hyphen is a
            // single one. Two hyphens at the line's end read as a dash. The mark above is set even
            // when the join is refused.
            if (!(finder->flags & kPDWordFinderNoJoin) && pending && incoming->boxBottom < last->boxBottom &&
                !hyphenBefore) {
                // The word goes on in the incoming run, the next line's first.
                last->next = incoming;
                incoming->prev = last;
                line->last = incoming;
                // The line stays open and nothing is emitted. A later finish builds the word
                // across both runs, and BetweenContinues lets it pass because of the hyphen mark.
                line->flags |= kPDLineIncomingLinked;
                return;
            }
        }
    }
    if (pending) {
        MarkEnd(last, lastIndex, kPDGlyphCharWordEnd);
        // The word is built from its first code to the line's last byte, through all the runs in
        // between, and is passed on as the one that ends the line.
        BuildAndEmit(finder, line->first, line->wordStart, last, lastIndex, kPDWordLineEnd);
    }
    // The runs are freed after the build, which reads them. The waiting run is not in this list,
    // as it is linked only on the path that returns early.
    while (line->first)
        ReleaseFirstRun(line);
    line->wordEnd = line->first = line->current = line->last = nullptr;
    line->wordStart = line->currentChar = 0;
}
