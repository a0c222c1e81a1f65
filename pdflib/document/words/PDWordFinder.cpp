// The word finder's record and tables, creation and teardown, gathering
// runs into lines, emitting and storing words, and the purge of results.
// The rules that end words and fill them are in PDWordBreak.cpp.
#include "pdflib/document/words/PDWordFinder.h"

#include <cstring>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDCharType.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDResource.h"
#include "pdflib/document/words/PDWordBreak.h"

namespace {

// The null entry ends the list, so code walking it needs no count. It serves any finder created
// without a ligature list and is never freed.
const char* const kLigatures[] = {"fi", "fl", "ff", "ffi", "ffl", "ch", "cl", "ct", "ll",
                                  "ss", "fs", "st", "oe", "ae", "OE", "AE", nullptr};

// All three entries lead to PDWordFinderAddRun, so runs are gathered the same way whichever entry
// delivers them.
const PDWordRunProcEntry kRunProcs[3] = {
    {PDWordFinderAddRun, 1}, {PDWordFinderAddRun, 2}, {PDWordFinderAddRun, 3}};

constexpr QSAtom kFirstPunctAtom = 365;  // space .. daggerdbl
// Bytes of each list of the character store (a word's 255 characters fit
// many times over).
constexpr int32_t kCharStoreListBytes = 0x4000;

// Reads a little-endian value byte by byte, so it works at any alignment and byte order: bytes
// 0x34, 0x12 give 0x1234.
uint16_t Word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The host variant's classes: the module's "WXEEncInfo".
void LoadHostClasses(uint16_t* classes)
{
    uint32_t length = 0;
    uint8_t* bytes = PDResLoadOwn(kPDResWordClasses, &length);
    if (!bytes)
        QSRaise(kQSErrNoMemory);
    // An entry is set only when both its bytes are present: a length of 5 sets classes 0 and 1 and
    // ignores the odd byte.
    for (uint32_t i = 0; i < 256 && 2 * i + 1 < length; ++i)
        classes[i] = Word16(bytes + 2 * i);
    PDResFree(bytes);
}

// The PDFDocEncoding variant's classes: records {class, first, last} of
// the "PDFDoc" character-type resource, or the host classes re-indexed
// through the host translation.
void LoadPDFDocClasses(uint16_t* classes)
{
    uint32_t length = 0;
    uint8_t* records = PDResLoadByKind("PDFDoc", kPDResCharType, &length);
    if (records) {
        // Dividing by the record size drops a partial record at the end: 20 bytes hold three
        // records. Where ranges overlap, the later record wins.
        for (uint32_t r = 0; r < length / 6; ++r) {
            const uint16_t value = Word16(records + 6 * r);
            const uint32_t first = Word16(records + 6 * r + 2), last = Word16(records + 6 * r + 4);
            // The range excludes last, so first 65 and last 91 set codes 65 to 90. The test
            // against 256 keeps a 16-bit last from running past the table.
            for (uint32_t code = first; code < last && code < 256; ++code)
                classes[code] = value;
        }
        PDResFree(records);
        return;
    }
    uint16_t host[256];
    LoadHostClasses(host);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t source = static_cast<uint8_t>(i);
        // Starting from the source code means a code the translation leaves untouched maps to
        // itself.
        uint8_t translated = source;
        PDTranslateToHostEncoding(&source, &translated, 1);
        // Another code that translates to a space is skipped, since its class would overwrite the
        // one held for the real space.
        if (translated == 32 && i != 32)
            continue;
        classes[translated] = host[i];
    }
}

void FreeRunsFrom(PDGlyphRun* run)
{
    while (run) {
        PDGlyphRun* next = run->next;
        PDGlyphRunFree(run);
        run = next;
    }
}

// Frees a run that will not join the line. line->incoming is cleared first so that it never points
// at freed memory; offsetGrowth is how far the text position moves for the dropped run, 0 or 1
// character.
void DropRun(PDWordFinder finder, PDGlyphRun* run, int32_t offsetGrowth)
{
    PDWordLineState* line = finder->line;
    if (line->incoming == run)
        line->incoming = nullptr;
    PDGlyphRunFree(run);
    line->offset += offsetGrowth;
}

// Records the word count of the line just ended. A line that emitted no words gets no entry, so
// the list counts only lines with words.
void AppendLineCount(PDWordFinder finder)
{
    PDWordLineState* line = finder->line;
    if (line->lineWords <= 0)
        return;
    if (!finder->lineList)
        finder->lineList = QSRecListNew(sizeof(uint32_t), 0);
    const uint32_t count = static_cast<uint32_t>(line->lineWords);
    QSRecListAppend(finder->lineList, &count);
    line->lineWords = 0;
}

}  // namespace

// ---- runs and decode records ---------------------------------------------------------------

void PDGlyphRunFree(PDGlyphRun* run)
{
    if (!run)
        return;
    QSMemFree(run->chars);
    QSMemFree(run);
}

PDWordFontDecode* PDWordFontDecodeNew(uint16_t encodingIndex)
{
    PDWordFontDecode* decode = static_cast<PDWordFontDecode*>(QSMemCallocOrRaise(1, sizeof(PDWordFontDecode)));
    decode->encodingIndex = encodingIndex;
    // The zeroed allocation is not enough here: each code must start as having no class until a
    // font's decoding fills it in.
    for (uint16_t& entry : decode->table)
        entry = kPDWordGlyphNoClass;
    return decode;
}

// The text is stored inside the node together with its terminator, so one free releases both.
// Nodes go in at the head: adding A and then B leaves the list as B, A.
void PDWordFontDecodeAddExpansion(PDWordFontDecode* decode, uint16_t code, const char* text)
{
    const size_t length = std::strlen(text);
    PDWordExpansion* node =
        static_cast<PDWordExpansion*>(QSMemCallocOrRaise(1, static_cast<uint32_t>(sizeof(PDWordExpansion) + length)));
    node->code = code;
    std::memcpy(node->text, text, length + 1);
    node->next = decode->expansions;
    decode->expansions = node;
}

void PDWordFontDecodeFree(PDWordFontDecode* decode)
{
    if (!decode)
        return;
    for (PDWordExpansion* node = decode->expansions; node;) {
        PDWordExpansion* next = node->next;
        QSMemFree(node);
        node = next;
    }
    // The converter is released through its own procedure table rather than with QSMemFree.
    if (decode->converter)
        decode->converter->procs->release(decode->converter);
    QSMemFree(decode);
}

const char* const* PDWordFinderBuiltInLigatures() { return kLigatures; }

// ---- creation and teardown ---------------------------------------------------------------------

PDWordFinder PDWordFinderNew(PDDoc* doc, const uint16_t* classes, const char* const* glyphNames,
                             const char* const* ligatures, int32_t version, uint32_t flags, void* clientData)
{
    return PDWordFinderCreate(doc, classes, glyphNames, ligatures, version, flags, clientData, 0);
}

PDWordFinder PDWordFinderCreate(PDDoc* doc, const uint16_t* classes, const char* const* glyphNames,
                                const char* const* ligatures, int32_t version, uint32_t flags, void* clientData,
                                uint16_t docEncoding)
{
    // The record starts zeroed, so PDWordFinderDestroy can tear it down after a failure at any
    // later step: whatever was not reached is still null and its ownership flag unset.
    PDWordFinder finder = static_cast<PDWordFinder>(QSMemCallocOrRaise(1, sizeof(PDWordFinderRec)));
    QSGuard guard;
    try {
        finder->doc = doc;
        // A purge arriving during creation does nothing, because PDWordFinderPurge returns 0 while
        // there are no words.
        QSPurgeProcRegister(PDWordFinderPurge, finder, kPDWordFinderPurgePriority);
        finder->docEncoding = docEncoding;
        finder->defaultAtom = kPDWordAtomDefault;
        finder->versionLimit = kPDWordFinderVersionLimit;
        finder->pageNumber = -1;
        if (classes) {
            // A caller's table is borrowed, not copied. Without the ownership flag
            // PDWordFinderDestroy leaves it alone, so the caller must keep it alive as long as the
            // finder.
            finder->classTable = const_cast<uint16_t*>(classes);
        } else {
            finder->classTable = static_cast<uint16_t*>(QSMemCallocOrRaise(256, sizeof(uint16_t)));
            // Set before the classes are loaded, so that a raise during loading still frees the
            // table.
            finder->flags |= kPDWordFinderOwnsClasses;
            if (docEncoding)
                LoadPDFDocClasses(finder->classTable);
            else
                LoadHostClasses(finder->classTable);
        }
        finder->fullGlyphs = PDGlyphListLoad(kPDResGlyphFullStandard);
        if (glyphNames) {
            finder->glyphNames = const_cast<const char**>(glyphNames);
        } else {
            const char** names = PDGlyphListLoad(docEncoding ? kPDResGlyphPDFDoc : kPDResGlyphHost);
            if (!names)
                names = static_cast<const char**>(QSMemCallocOrRaise(256, sizeof(const char*)));
            finder->glyphNames = names;
            finder->flags |= kPDWordFinderOwnsNames;
            // Gaps in the PDFDocEncoding names are filled with pointers taken from fullGlyphs, not
            // copies, so fullGlyphs has to stay loaded as long as glyphNames is in use.
            if (docEncoding && finder->fullGlyphs)
                for (uint32_t i = 0; i < 256; ++i)
                    if (!names[i] || !*names[i])
                        names[i] = finder->fullGlyphs[i];
        }
        finder->ligatures = ligatures ? ligatures : kLigatures;
        finder->cacheKey = finder->cachedRunFont = 0xFFFF;
        finder->cachedDecode = nullptr;
        finder->clientData = clientData;
        finder->creationFlags = static_cast<uint16_t>(flags);
        // Only the low 16 bits of the caller's flags count. They are merged, not assigned, because
        // ownership bits may already have been set above.
        finder->flags |= flags & 0xFFFF;
        finder->runProcs = kRunProcs;
        // Version 0 selects the newest supported version; a negative one or one above the limit
        // raises, and the handler below frees what was built so far.
        if (version < 0 || version > kPDWordFinderVersionLimit)
            QSRaise(kQSErrBadParm);
        finder->version = static_cast<uint16_t>(version == 0 ? kPDWordFinderVersionLimit : version);
        finder->line = static_cast<PDWordLineState*>(QSMemCallocOrRaise(1, sizeof(PDWordLineState)));
        // The atoms are consecutive, so entry 0 is 365 and entry 3 is 368.
        for (uint32_t i = 0; i < kPDWordPunctAtomCount; ++i)
            finder->punctAtoms[i] = static_cast<QSAtom>(kFirstPunctAtom + i);
    } catch (const QSException&) {
        guard.Pop();
        // The code is fetched before the teardown and raised again after it. The teardown cannot
        // be refused here: busy is still zero and the document has not been given this finder.
        const QSErrorCode code = QSGetExcErrorCode();
        PDWordFinderDestroy(finder);
        QSRaise(code);
    }
    return finder;
}

// Returns 0 once the finder is gone or was null. A nonzero result means it still exists: either
// the busy count, or 1 while the document still holds it as its own finder.
int32_t PDWordFinderDestroy(PDWordFinder finder)
{
    if (!finder)
        return 0;
    if (finder->busy > 0)
        return finder->busy;
    if (finder->doc && finder->doc->wordFinder == finder)
        return 1;
    // Unregistering comes before any freeing, so a purge cannot reach a half-destroyed finder.
    QSPurgeProcUnregister(PDWordFinderPurge, finder);
    if (finder->line) {
        FreeRunsFrom(finder->line->first);
        QSMemFree(finder->line);
        finder->line = nullptr;
    }
    for (PDWordFontDecode* decode = finder->decodes; decode;) {
        PDWordFontDecode* next = decode->next;
        PDWordFontDecodeFree(decode);
        decode = next;
    }
    finder->decodes = nullptr;
    if (finder->words)
        PDWordFinderFreeWords(finder, -3);
    // PDWordFinderFreeWords has already freed and cleared the pool if there were words; this
    // covers a pool left when no word was ever stored.
    QSBlockPoolFree(finder->fontChanges);
    if (finder->holder) {
        QSMemFree(finder->holder->buffer);
        QSMemFree(finder->holder);
    }
    if (finder->flags & kPDWordFinderOwnsNames)
        QSMemFree(finder->glyphNames);
    if (finder->flags & kPDWordFinderOwnsClasses)
        QSMemFree(finder->classTable);
    QSMemFree(finder->fullGlyphs);
    QSMemFree(finder->cell.buffer);
    QSMemFree(finder);
    return 0;
}

// ---- gathering runs ---------------------------------------------------------------------------

void PDWordFinderAddRun(PDWordFinder finder, PDGlyphRun* run)
{
    // The run is freed before raising, because the caller has already given it up.
    if (!finder || !finder->line) {
        PDGlyphRunFree(run);
        QSRaise(kQSErrBadParm);
    }
    if (!run)
        return;
    PDWordLineState* line = finder->line;
    run->next = run->prev = nullptr;
    run->flags &= static_cast<uint16_t>(~(kPDGlyphRunLoneSeparator | kPDGlyphRunLineEnd));
    // Runs come from page content: one without characters, in a font the
    // document does not list, or whose last code runs past its characters
    // is dropped before anything reads it.
    if (!PDWordRunIsSound(finder, run)) {
        DropRun(finder, run, 0);
        return;
    }
    // Published before the line is ended, so that PDWordFinishLine can join a hyphenated word with
    // this run.
    line->incoming = run;
    // Only the low byte of the code is compared with the carriage return.
    const bool loneReturn = run->count == 1 && (run->chars[0].code & 0xFF) == 13;
    if (loneReturn || line->last) {
        // Testing loneReturn first matters: on an empty line last is null, and a lone return must
        // not reach PDWordRunContinuesLine.
        if (loneReturn || !PDWordRunContinuesLine(finder, line->last, run)) {
            // A dropped carriage return or lone separator is one character
            // of the page's text after the words gathered before it.
            const bool drop = loneReturn || (run->flags & kPDGlyphRunLoneSeparator);
            // Hidden from the line's end, which could otherwise join a hyphenated word with a run
            // about to be freed.
            if (drop)
                line->incoming = nullptr;
            // The error is caught rather than passed on, so that the run can be disposed of before
            // it is raised again.
            const QSErrorCode code = QSGuarded([&] { PDWordFinderEndLine(finder); });
            if (drop) {
                DropRun(finder, run, 1);
                if (code)
                    QSRaise(code);
                return;
            }
            if (code) {
                // Unless the line took it in, the run is still this call's.
                if (line->incoming == run)
                    PDGlyphRunFree(run);
                line->incoming = nullptr;
                QSRaise(code);
            }
        }
    }
    // When the line's end joined a hyphenated word, this run is already in the list; linking it
    // again would corrupt the chain.
    if (line->flags & kPDLineIncomingLinked) {
        line->flags &= static_cast<uint16_t>(~kPDLineIncomingLinked);
    } else if (!line->first) {
        line->first = line->last = line->current = run;
        line->wordStart = line->currentChar = 0;
    } else {
        line->last->next = run;
        run->prev = line->last;
        line->last = run;
    }
    line->incoming = nullptr;
}

// Turns the gathered runs into words and records their count. Returns 0 when nothing was gathered,
// otherwise 1; on failure the line is emptied and the error raised again.
uint16_t PDWordFinderEndLine(PDWordFinder finder)
{
    if (!finder || !finder->line || !finder->line->first)
        return 0;
    PDWordLineState* line = finder->line;
    // While busy is above zero, PDWordFinderPurge and PDWordFinderDestroy both refuse, so the
    // results cannot vanish during the scan.
    ++finder->busy;
    const QSErrorCode code = QSGuarded([&] {
        line->current = line->first;
        // Drops every flag except the one saying that the incoming run is linked.
        line->flags &= kPDLineIncomingLinked;
        line->currentChar = line->wordStart;
        line->lineWords = 0;
        line->last->flags |= kPDGlyphRunLineEnd;
        PDWordFinishWords(finder);
        AppendLineCount(finder);
    });
    --finder->busy;
    if (code) {
        // What the line held goes (an incoming run it had linked with it);
        // the results so far stay.
        FreeRunsFrom(line->first);
        // A linked incoming run was just freed with the chain, so it must be forgotten. Otherwise
        // it is kept for PDWordFinderAddRun, which compares it with its own run to decide whether
        // to free it.
        PDGlyphRun* incoming = (line->flags & kPDLineIncomingLinked) ? nullptr : line->incoming;
        // Clearing stops short of offset, so the position in the page's text survives the failed
        // line.
        std::memset(line, 0, offsetof(PDWordLineState, offset));
        line->incoming = incoming;
        line->flags = 0;
        QSRaise(code);
    }
    return 1;
}

// ---- emitting words ----------------------------------------------------------------------------

void PDWordEmit(PDWordFinder finder, PDWordRec* word, const PDWordChar* chars, uint16_t extraFlags)
{
    PDWordLineState* line = finder->line;
    // The mark goes to the next word emitted and is used up even if that word is then discarded.
    if (line->flags & kPDLineLoneCode) {
        word->flags |= kPDWordLoneCode;
        line->flags &= static_cast<uint16_t>(~kPDLineLoneCode);
    }
    if (word->count == 0 || !QSFixedRectIntersects(&word->box, &finder->clip)) {
        PDWordFreeNodes(word);
        return;
    }
    if (!finder->words)
        finder->words = QSRecListNew(sizeof(PDWordRec), 0);
    if (!finder->chars)
        finder->chars = QSHugeListNew(kCharStoreListBytes);
    word->flags |= extraFlags;
    // Discarded words never reach this point, so numbers run on without gaps from 0.
    word->number = static_cast<uint16_t>(finder->wordCount);
    // The characters are stored first because the record needs their place in the store, which
    // PDWordGetChars later resolves. Both counters move last, so a raise here leaves them
    // unchanged.
    word->chars = QSHugeListAppend(finder->chars, chars, word->count * sizeof(PDWordChar));
    QSRecListAppend(finder->words, word);
    ++finder->wordCount;
    ++line->lineWords;
}

// ---- results and purge -----------------------------------------------------------------------

void PDWordFinderFreeWords(PDWordFinder finder, int32_t)
{
    if (!finder)
        QSRaise(kQSErrBadParm);
    // Without words nothing is reset, the page number included.
    if (!finder->words)
        return;
    const uint16_t count = QSRecListCount(finder->words);
    for (uint16_t i = 0; i < count; ++i) {
        PDWordRec* word = static_cast<PDWordRec*>(QSRecListGet(finder->words, i));
        word->fonts = nullptr;  // the pool goes whole below
        PDWordFreeNodes(word);
    }
    QSBlockPoolFree(finder->fontChanges);
    finder->fontChanges = nullptr;
    QSRecListFree(finder->words);
    finder->words = nullptr;
    QSRecListFree(finder->lineList);
    finder->lineList = nullptr;
    QSRecListFree(finder->clientList);
    finder->clientList = nullptr;
    for (int i = 0; i < 2; ++i) {
        QSMemFree(finder->clientBuffers[i]);
        finder->clientBuffers[i] = nullptr;
        finder->clientValues[i] = 0;
    }
    QSHugeListFree(finder->chars);
    finder->chars = nullptr;
    // The finder returns to having no page results. Its tables, decode records and any runs being
    // gathered stay, so it can go on to another page.
    finder->page = nullptr;
    finder->wordCount = 0;
    finder->raisedRuns = 0;
    finder->flags &= ~kPDWordFinderNoJoin;
    finder->pageNumber = -1;
}

// Returns 1 only when it freed words. Pointers obtained from PDWordFinderGetWord or PDWordGetChars
// do not survive it.
uint32_t PDWordFinderPurge(int32_t, void* client)
{
    PDWordFinder finder = static_cast<PDWordFinder>(client);
    if (!finder || finder->busy > 0 || !finder->words)
        return 0;
    PDWordFinderFreeWords(finder, -3);
    return 1;
}

uint32_t PDWordFinderWordCount(PDWordFinder finder)
{
    return finder && finder->words ? QSRecListCount(finder->words) : 0;
}

PDWordRec* PDWordFinderGetWord(PDWordFinder finder, uint32_t index)
{
    // A null finder counts as zero words, so this one test also rejects it for every index.
    if (index >= PDWordFinderWordCount(finder))
        QSRaise(kQSErrBadParm);
    return static_cast<PDWordRec*>(QSRecListGet(finder->words, static_cast<uint16_t>(index)));
}

const PDWordChar* PDWordGetChars(PDWordFinder finder, const PDWordRec* word)
{
    if (!finder || !finder->chars || !word || word->count == 0)
        return nullptr;
    return static_cast<const PDWordChar*>(QSHugeListItemPtr(finder->chars, word->chars));
}

uint32_t PDWordFinderLineCount(PDWordFinder finder)
{
    return finder && finder->lineList ? QSRecListCount(finder->lineList) : 0;
}

// The index counts only lines that produced words: if the second of three lines was empty, index 1
// is the third line.
uint32_t PDWordFinderLineWords(PDWordFinder finder, uint32_t line)
{
    if (line >= PDWordFinderLineCount(finder))
        QSRaise(kQSErrBadParm);
    return *static_cast<uint32_t*>(QSRecListGet(finder->lineList, static_cast<uint16_t>(line)));
}
