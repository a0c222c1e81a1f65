// The object-layer document: creation with its temporary file, release,
// and the open (header, tail and startxref, the Prev chain of
// cross-reference sections, the newest trailer). Offsets in the file count
// from the header.
#include "pdflib/core/objects/TavDoc.h"

#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavRepair.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/TavKeys.h"

namespace {

constexpr uint32_t kHeaderWindow = 1023;
constexpr uint32_t kVersionRoom = 24;
constexpr uint32_t kTailWindow = 1024;
constexpr uint16_t kTempOpenMode = kQSFileRead | kQSFileWrite | kQSFileCreate;

// One token of the open: errors of the syntax system read as the end.
struct Reader {
    TavDoc* doc;
    QSStm* stm;
    TavToken token;
    QSAtom atom;

    int32_t Next(uint16_t skipComments = 1)
    {
        // The token is reused from call to call, so the body of the previous one is dropped before
        // the next read.
        token.body = nullptr;
        const int32_t skipped = TavReadTokenQuiet(doc, stm, skipComments, 1, &token, &atom);
        return skipped;
    }
    bool IsKeyword(QSAtom wanted) const { return token.kind == kTavTokenName && atom == wanted; }
    bool IsInteger() const { return token.kind == kTavTokenInteger; }
};

bool IsWhite(uint8_t c)
{
    return (TavCharClass(c) & kTavClassSpace) != 0;
}

// The position of needle in [bytes, bytes + length), or -1.
int32_t Find(const uint8_t* bytes, uint32_t length, const char* needle, uint32_t from = 0)
{
    // The needle is compared byte for byte and must lie wholly inside the range; one longer than
    // the range gives -1 without any read.
    const uint32_t n = static_cast<uint32_t>(strlen(needle));
    for (uint32_t at = from; at + n <= length; ++at)
        if (memcmp(bytes + at, needle, n) == 0)
            return static_cast<int32_t>(at);
    return -1;
}

// A decimal number at bytes[*at]; saturates rather than wraps.
uint32_t Decimal(const uint8_t* bytes, uint32_t length, uint32_t* at)
{
    uint32_t value = 0;
    while (*at < length && bytes[*at] >= '0' && bytes[*at] <= '9') {
        // Once above 100000 the value stays put, so it cannot exceed 1000009, but the remaining
        // digits are still consumed and *at ends on the first byte that is not a digit. No digits
        // at all gives 0.
        value = value > 100000 ? value : value * 10 + (bytes[*at] - '0');
        ++*at;
    }
    return value;
}

void Seek(QSStm* stm, int32_t position)
{
    QSStmSeek(stm, position, 0);
}

// Raised inside the chain's frame when the file proves damaged: the open
// then takes the damaged path.
[[noreturn]] void Damaged()
{
    QSRaise(kTavErrNeedRebuild);
}

// Fresh tables for another attempt, keeping what the header told.
void Reinitialise(TavDoc* doc, QSStm* stm)
{
    // TavDocInit resets these fields, so they are saved first. The block size is turned back into
    // the flag that TavDocInit expects.
    const uint16_t smallBlocks = doc->blockSize == 1024 ? 1 : 0;
    const uint32_t version = doc->version;
    const uint16_t oldVersion = doc->oldVersion;
    const int32_t headerOffset = doc->headerOffset;
    TavDocReleaseTables(doc);
    TavDocInit(doc, smallBlocks);
    // Set after TavDocInit, which clears stm; the rebuild that follows works on this document
    // again.
    doc->stm = stm;
    doc->version = version;
    doc->oldVersion = oldVersion;
    doc->headerOffset = headerOffset;
}

// A damaged file: rebuilt from a scan of the whole file, keeping the last
// trailer, else the first.
void OpenDamaged(TavDoc* doc, QSStm* stm, uint16_t allowRepair)
{
    // Without permission to repair, the caller learns that a rebuild is needed and no scan is
    // made.
    if (!allowRepair)
        QSRaise(kTavErrNeedRebuild);
    doc->repaired = 1;
    QSErrorCode code = QSGuarded([&] {
        TavDocRebuild(doc, kTavRebuildLastTrailer);
        // The handle, not what it refers to: a trailer without Root.
        if (!TavObjIndirectBit(doc->root) && TavObjTypeBits(doc->root) == TavNull)
            QSRaise(kTavErrNeedRebuild);
    });
    if (!code)
        return;
    // Bytes that have not arrived say nothing about the trailers, so the second attempt is skipped
    // and the code is passed on unchanged.
    if (code == kQSFileErrBytesNotReady) {
        TavDocReleaseTables(doc);
        QSRaise(code);
    }
    // The failed attempt may have left entries behind, so the second scan starts from fresh
    // tables.
    Reinitialise(doc, stm);
    doc->repaired = 1;
    code = QSGuarded([&] { TavDocRebuild(doc, kTavRebuildFirstTrailer); });
    if (code) {
        TavDocReleaseTables(doc);
        QSRaise(code == kQSFileErrBytesNotReady ? code : kTavErrRebuildFailed);
    }
}

void ReadHeader(TavDoc* doc, QSStm* stm, const char* header)
{
    // The marker must lie in the first 1,023 bytes; its version may follow
    // just past them.
    uint8_t bytes[kHeaderWindow + kVersionRoom];
    Seek(stm, 0);
    // Up to 1047 bytes are read, but only the first 1023 are searched for the marker. The other 24
    // let a version be read whole when the marker ends at the edge of the window.
    const uint32_t length = QSStmRead(bytes, 1, sizeof bytes, stm);
    const uint32_t searched = length < kHeaderWindow ? length : kHeaderWindow;
    // A caller's own marker replaces the usual one and switches off the fallback headers below;
    // the version digits must follow it directly.
    const char* marker = header ? header : "%PDF-";
    int32_t found = Find(bytes, searched, marker);
    uint32_t at = 0;
    if (found >= 0) {
        // Later offsets in the file are relative to this point: with ten bytes of junk before the
        // marker, an offset of 500 means stream position 510.
        doc->headerOffset = found;
        at = static_cast<uint32_t>(found) + static_cast<uint32_t>(strlen(marker));
    } else if (!header) {
        int32_t conformance = Find(bytes, searched, "%!PS-Corvane-");
        if (conformance < 0)
            conformance = Find(bytes, searched, "%TAV-0.2 ");
        const int32_t pdf = conformance < 0 ? -1 : Find(bytes, length, "PDF-", static_cast<uint32_t>(conformance));
        if (pdf < 0)
            QSRaise(kTavSynErrNoHeader);
        doc->headerOffset = 0;
        at = static_cast<uint32_t>(pdf) + 4;
    } else {
        QSRaise(kTavSynErrNoHeader);
    }
    const uint32_t major = Decimal(bytes, length, &at);
    uint32_t minor = 0;
    if (at < length && bytes[at] == '.') {
        ++at;
        // The minor number is required after the usual markers, but a caller's own marker may be
        // followed by a major number alone.
        minor = Decimal(bytes, length, &at);
    } else if (!header) {
        QSRaise(kTavSynErrNoHeader);
    }
    // Major goes in the high 16 bits and minor in the low 16, so versions compare as plain
    // numbers: 1.4 becomes 0x00010004, and 1.1 becomes 0x00010001, which is below 1.2 and so
    // counts as old.
    doc->version = ((major & 0xFFFF) << 16) | (minor & 0xFFFF);
    doc->oldVersion = doc->version < 0x00010002 ? 1 : 0;
}

// Whether bytes[at, at + length) is a token of its own: what stands before
// and after it ends a token. Before the window's start only the file's first
// byte is known to be a boundary.
bool StandsAlone(const uint8_t* bytes, uint32_t got, int32_t at, uint32_t length, bool windowAtFileStart)
{
    const bool before = at > 0 ? (TavCharClass(bytes[at - 1]) & kTavClassEndsToken) != 0 : windowAtFileStart;
    const uint32_t end = static_cast<uint32_t>(at) + length;
    // The end of the bytes read counts as a boundary, so a keyword that is the last thing in the
    // file is still accepted.
    const bool after = end >= got || (TavCharClass(bytes[end]) & kTavClassEndsToken) != 0;
    return before && after;
}

// The newest section's offset from the tail, or -1 when the tail is damaged.
// The last "startxref" of the tail names it, whether or not its "%%EOF"
// survived: an update whose marker was cut off is still the newest, and an
// earlier "%%EOF" would open an older revision. A "trailer" or "xref" after
// the last startxref is a newer section that lost its own: repair, which
// takes the newest trailer. (Objects alone after it are not in any section.)
int32_t FindStartxref(TavDoc* doc, QSStm* stm, int32_t fileLength)
{
    static const char* const kWords[] = {"startxref", "trailer", "xref"};
    uint8_t bytes[kTailWindow];
    const uint32_t tail = fileLength < static_cast<int32_t>(kTailWindow) ? static_cast<uint32_t>(fileLength) : kTailWindow;
    // For a file of 5000 bytes the window starts at 3976; a file shorter than 1024 bytes is read
    // whole from 0.
    const int32_t tailStart = fileLength - static_cast<int32_t>(tail);
    Seek(stm, tailStart);
    const uint32_t got = QSStmRead(bytes, 1, tail, stm);
    int32_t keyword = -1;
    int found = -1;
    // The scan runs backwards and stops at the first keyword that stands alone, which is the last
    // one in the file. It meets the "xref" inside "startxref" first, but StandsAlone rejects that
    // because a letter comes before it.
    for (int32_t at = static_cast<int32_t>(got) - 3; at >= 0 && found < 0; --at) {
        for (int word = 0; word < 3; ++word) {
            const uint32_t length = static_cast<uint32_t>(strlen(kWords[word]));
            if (static_cast<uint32_t>(at) + length <= got && memcmp(bytes + at, kWords[word], length) == 0 &&
                StandsAlone(bytes, got, at, length, tailStart == 0)) {
                keyword = at;
                found = word;
                break;
            }
        }
    }
    // Index 0 is "startxref"; both another keyword found last and no keyword at all send the
    // caller to repair.
    if (found != 0)
        return -1;
    Reader reader{doc, stm, {}, kQSAtomNone};
    Seek(stm, tailStart + keyword);
    reader.Next();
    if (!reader.IsKeyword(kQSAtomStartxref))
        return -1;
    reader.Next();
    if (!reader.IsInteger())
        return -1;
    // The sum is made in 64 bits so that a huge number in the file cannot wrap into a plausible
    // position before the range check.
    const int64_t offset = static_cast<int64_t>(reader.token.number) + doc->headerOffset;
    if (offset < 0 || offset >= fileLength)
        return -1;
    return static_cast<int32_t>(offset);
}

// The newest trailer's values; the dictionary itself goes.
void KeepTrailer(TavDoc* doc, QSStm* stm)
{
    // The stream must stand just after the "trailer" keyword. The opening "<<" is consumed here,
    // and the parser then reads the rest of the dictionary.
    Reader reader{doc, stm, {}, kQSAtomNone};
    reader.Next();
    if (!reader.IsKeyword(kQSAtomDictOpen))
        QSRaise(kTavSynErrBadTrailerStart);
    TavObj trailer = TavParseObjectFromStm(doc, stm);
    QSGuard guard;
    try {
        // A direct value outlives the trailer, which goes below.
        doc->root = TavDictTakeValue(trailer, kQSAtomRoot);
        doc->info = TavDictTakeValue(trailer, QSAtomFromString("Info"));
        doc->encrypt = TavDictTakeValue(trailer, QSAtomFromString("Encrypt"));
        TavObj id = TavDictGet(trailer, kQSAtomID);
        // A trailer without an ID array leaves the document without a file ID; an array whose
        // first two elements are not both strings is an error.
        if (TavObjGetType(id) == TavArray) {
            TavObj first = TavArrayGet(id, 0);
            TavObj second = TavArrayGet(id, 1);
            if (TavObjGetType(first) != TavString || TavObjGetType(second) != TavString)
                QSRaise(kTavErrExpectedString);
            // Copied at once: a string's address lasts only until the next allocation.
            uint32_t length0 = 0, length1 = 0;
            const uint8_t* bytes0 = TavStringValue(first, &length0);
            uint8_t* copy0 = static_cast<uint8_t*>(QSMemAllocOrRaise(length0 ? length0 : 1));
            memcpy(copy0, bytes0, length0);
            // The guard lets copy0 be freed on both paths before any error is raised again.
            const QSErrorCode code = QSGuarded([&] {
                const uint8_t* bytes1 = TavStringValue(second, &length1);
                TavDocSetFileID(doc, bytes1, copy0, length1, length0);
            });
            QSMemFree(copy0);
            if (code)
                QSRaise(code);
        }
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        // The trailer is destroyed on failure too, since nothing else holds it.
        TavObjDestroyTree(trailer, -1);
        QSRaise(code);
    }
    guard.Pop();
    TavObjDestroyTree(trailer, -1);
}

} // namespace

// An indirect reference or a direct scalar is returned and left in the dictionary. Any other value
// that is not null is also removed from it, so that destroying the dictionary later does not
// destroy the value the caller now holds.
TavObj TavDictTakeValue(TavObj dict, QSAtom key)
{
    const TavObj value = TavDictGet(dict, key);
    if (!TavObjIsIndirect(value) && !TavObjIsDirectScalar(value) && TavObjGetType(value) != TavNull)
        TavDictRemove(dict, key);
    return value;
}

// The structure must be zero-filled or already passed through TavDocReleaseTables. Some owned
// pointers, such as parseStack and the file ID buffers, are not cleared here, and the failure path
// would release whatever they hold.
void TavDocInit(TavDoc* doc, uint16_t smallBlocks)
{
    TavGlobals* globals = TavStoreGlobals();
    if (!globals)
        QSRaise(kQSErrBadParm);
    // The slot and the temporary file are marked absent before anything can fail, so the cleanup
    // below releases only what this call has made.
    doc->slot = -1;
    doc->tempFile = nullptr;
    doc->stm = nullptr;
    doc->version = 0x00010002;
    doc->useStamp = globals->clock;
    doc->startxrefOffset = -1;
    doc->xrefSections = 0;
    doc->xrefBase = -1;
    doc->xrefBaseCount = 0;
    doc->root = doc->info = doc->encrypt = TavNewNull();
    QSGuard guard;
    try {
        const QSFileSys* fileSys = nullptr;
        QSPath path = nullptr;
        // A temporary file missing for want of memory is that, not a file
        // that cannot be made.
        const uint32_t failures = QSMemFailureCount();
        globals->tempFileProc(&fileSys, &path);
        if (!fileSys || !path)
            QSRaise(QSMemFailureCount() != failures ? kQSErrNoMemory : kTavErrCantOpenTempFile);
        QSFile* file = nullptr;
        const QSErrorCode opened = QSFileSysOpenFile(fileSys, path, kTempOpenMode, &file);
        // The path is needed only for the open and is disposed of whether or not that succeeded.
        QSFileSysDisposePath(fileSys, path);
        if (opened || !file)
            QSRaise(QSIsNoMemory(opened) ? opened : kTavErrCantOpenTempFile);
        doc->tempFile = file;
        doc->tempReadStm = QSFileStmOpenRead(file, 0);
        doc->tempWriteStm = QSFileStmOpenWrite(file, 0);
        doc->blockSize = smallBlocks ? 1024 : 4096;
        doc->parseStack = TavParseStackNew();
        TavStoreTablesNew(doc);
        if (!doc->tempSpace)
            doc->tempSpace = TavPosHashNew();
        // The document joins the table only after its store tables and parse stack exist. A full
        // table leaves slot at -1, so the cleanup does not try to remove an entry that was never
        // added.
        const int32_t slot = TavDocTableAdd(doc);
        if (slot < 0)
            QSRaise(kTavErrDocTableFull);
        doc->slot = slot;
        // Each successful initialisation takes the next stamp from the shared counter, so a
        // document that is reinitialised for repair gets a new one.
        doc->cacheStamp = globals->cacheStampCounter++;
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        TavDocReleaseTables(doc);
        QSRaise(code);
    }
}

TavDoc* TavDocNew(uint16_t smallBlocks)
{
    TavDoc* doc = static_cast<TavDoc*>(QSMemCallocOrRaise(1, sizeof(TavDoc)));
    const QSErrorCode code = QSGuarded([&] { TavDocInit(doc, smallBlocks); });
    if (code) {
        // Freeing the bare structure is enough here, because TavDocInit releases its own tables
        // before it raises.
        QSMemFree(doc);
        QSRaise(code);
    }
    return doc;
}

TavDoc* TavDocNewEmpty(uint16_t flags)
{
    TavDoc* doc = TavDocNew(0);
    const QSErrorCode code = QSGuarded([&] {
        // Root is made in every case, and an Info dictionary only when bit 0 of flags is set.
        doc->root = TavNewDict(doc, 1, 4);
        if (flags & 1)
            doc->info = TavNewDict(doc, 1, 4);
    });
    if (code) {
        // Unlike in TavDocNew, the document is fully initialised by now, so it needs the complete
        // release.
        TavDocFree(doc);
        QSRaise(code);
    }
    return doc;
}

// Releases what the document owns but keeps the structure itself, so that TavDocInit can run on it
// again. The crypt key is left for TavDocFree, and doc->stm is not closed, as it belongs to
// whoever opened it.
void TavDocReleaseTables(TavDoc* doc)
{
    if (!doc)
        return;
    TavGlobals* globals = TavStoreGlobals();
    if (doc->masterIndex || doc->blockIndex2 || doc->tempSpace)
        TavStoreTablesFree(doc);
    if (doc->tempSpace) {
        TavPosHashFree(doc->tempSpace);
        doc->tempSpace = nullptr;
    }
    // The shared window must not go on naming this document's stream once the document is gone.
    if (globals && doc->stm && globals->windowStm == doc->stm)
        globals->windowStm = nullptr;
    // Each is forgotten as it goes: closing the file may allocate, and a
    // purge from there walks this document while it is still listed.
    QSStm* tempRead = doc->tempReadStm;
    QSStm* tempWrite = doc->tempWriteStm;
    QSFile* tempFile = doc->tempFile;
    doc->tempReadStm = doc->tempWriteStm = nullptr;
    doc->tempFile = nullptr;
    // Each close has its own guard, so an error in one does not keep the others from running. Both
    // streams are closed before the file they work on.
    QSGuarded([&] {
        if (tempRead)
            QSStmClose(tempRead);
    });
    QSGuarded([&] {
        if (tempWrite)
            QSStmClose(tempWrite);
    });
    QSGuarded([&] {
        if (tempFile)
            QSFileCloseAndRemove(tempFile);
    });
    if (doc->parseStack) {
        TavParseStackFree(doc->parseStack);
        doc->parseStack = nullptr;
    }
    if (doc->slot >= 0) {
        // The document leaves the table only after its files are closed, and the slot is reset so
        // that a second release skips this step.
        TavDocTableRemove(doc->slot);
        doc->slot = -1;
    }
    QSMemFree(doc->id1);
    QSMemFree(doc->id0);
    doc->id1 = doc->id0 = nullptr;
    doc->id1Length = doc->id0Length = 0;
}

void TavDocFree(TavDoc* doc)
{
    if (!doc)
        return;
    TavDocReleaseTables(doc);
    TavDocFreeCryptKey(doc);
    QSMemFree(doc);
}

void TavDocSetSourceFile(TavDoc* doc, QSFile* file)
{
    // Only the pointer is kept; TavDocReleaseTables closes the temporary file but does not itself
    // close this one.
    doc->sourceFile = file;
}

// Reads just Size and Prev from the token stream without building an object, so it can run before
// the object tables exist. The stream must stand just after "trailer", where TavDocReadXrefSection
// leaves it.
void TavDocReadTrailer(TavDoc* doc, uint16_t* hasPrev, int32_t* prev, int32_t* size)
{
    Reader reader{doc, doc->stm, {}, kQSAtomNone};
    *hasPrev = 0;
    *prev = 0;
    bool sawSize = false;
    int32_t sizeValue = 0;
    TavReadToken(doc, doc->stm, 1, 1, &reader.token, &reader.atom);
    if (!reader.IsKeyword(kQSAtomDictOpen))
        QSRaise(kTavSynErrBadTrailerStart);
    for (;;) {
        TavReadToken(doc, doc->stm, 1, 1, &reader.token, &reader.atom);
        if (reader.token.kind == kTavTokenEnd || reader.IsKeyword(kQSAtomDictClose))
            break;
        if (reader.IsKeyword(kQSAtomSize) || reader.IsKeyword(kQSAtomPrev)) {
            const bool isSize = reader.atom == kQSAtomSize;
            // A second Size or a second Prev is refused instead of letting either value win.
            if (isSize ? sawSize : *hasPrev != 0)
                QSRaise(kTavSynErrBadTrailerStart);
            TavReadToken(doc, doc->stm, 1, 1, &reader.token, &reader.atom);
            if (!reader.IsInteger())
                QSRaise(kTavSynErrBadTrailerStart);
            if (isSize) {
                sawSize = true;
                sizeValue = reader.token.number;
            } else {
                *hasPrev = 1;
                *prev = static_cast<int32_t>(static_cast<int64_t>(reader.token.number) + doc->headerOffset);
            }
        }
    }
    // A null size means the caller does not need it: the chain takes Size from the newest trailer
    // alone and passes null for the older ones.
    if (size) {
        if (!sawSize)
            QSRaise(kTavSynErrBadTrailerStart);
        *size = sizeValue;
    }
}

// Works in two modes. With readEntries 0 it only steps over the entries to reach the trailer,
// which is how Size is learnt; with 1 it fills the tables and needs objCount to be set already.
// Either way it returns with the stream just after "trailer".
void TavDocReadXrefSection(TavDoc* doc, int32_t sectionOffset, uint16_t readEntries)
{
    QSStm* stm = doc->stm;
    Reader reader{doc, stm, {}, kQSAtomNone};
    Seek(stm, sectionOffset);
    reader.Next();
    if (!reader.IsKeyword(kQSAtomXref))
        QSRaise(kTavSynErrBadXref);
    for (;;) {
        reader.Next();
        if (reader.IsKeyword(kQSAtomTrailer))
            return;
        if (!reader.IsInteger())
            QSRaise(kTavSynErrBadXrefHeader);
        const int32_t first = reader.token.number;
        reader.Next();
        if (!reader.IsInteger())
            QSRaise(kTavSynErrBadXrefHeader);
        const int32_t count = reader.token.number;
        // A negative number would seek back, and so loop.
        if (first < 0 || count < 0)
            QSRaise(kTavSynErrBadXrefHeader);
        if (!readEntries) {
            // The entries start after the white space that ends this line.
            int c = QSStmGetc(stm);
            while (c != -1 && IsWhite(static_cast<uint8_t>(c)))
                c = QSStmGetc(stm);
            QSStmUngetc(c, stm);
            // Entries are 20 bytes each, so a subsection of 5 entries starting at position 100 is
            // passed by seeking to 200. The product is made in 64 bits, and a target beyond the
            // signed 32-bit range is refused.
            const int64_t next = static_cast<int64_t>(QSStmTell(stm)) + 20 * static_cast<int64_t>(count);
            if (next > 0x7FFFFFFF)
                QSRaise(kTavSynErrBadXrefHeader);
            Seek(stm, static_cast<int32_t>(next));
            continue;
        }
        // The sum is made in 64 bits so that it cannot wrap. With objCount 10, first 8 and count 2
        // is accepted, while count 3 would reach object 10 and is refused.
        if (static_cast<uint32_t>(first) > doc->objCount ||
            static_cast<uint64_t>(first) + static_cast<uint32_t>(count) > doc->objCount)
            QSRaise(kTavSynErrBadXrefEntry);
        for (int32_t i = 0; i < count; ++i) {
            reader.Next();
            if (!reader.IsInteger())
                QSRaise(kTavSynErrBadXrefEntry);
            const int32_t offset = reader.token.number;
            reader.Next();
            if (!reader.IsInteger())
                QSRaise(kTavSynErrBadXrefEntry);
            const int32_t generation = reader.token.number;
            reader.Next();
            const bool inUse = reader.IsKeyword(kQSAtomInUse);
            if (!inUse && !reader.IsKeyword(kQSAtomFree))
                QSRaise(kTavSynErrBadXrefEntry);
            const uint32_t number = static_cast<uint32_t>(first + i);
            TavEntry* entry = TavStoreGetEntry(doc, number, 1);
            // Sections are read from newest to oldest, so the first one to fill an entry decides
            // it. Changing that order would bring back superseded objects.
            if (entry->position != kTavPosUnread)
                continue; // a newer section gave it
            entry->type = 0;
            entry->flags = 0;
            entry->pending = kTavPosNone;
            TavXrefEntry parsed{offset, static_cast<uint16_t>(generation), static_cast<uint16_t>(inUse ? 1 : 0)};
            TavXrefApplyEntry(entry, parsed);
            // Object 0, when free, gets the special generation whatever the file says.
            if (!inUse && number == 0)
                entry->generation = kTavGenerationNeverReused;
            // TavDocInit leaves xrefBase at -1 and the chain sets it only after its own entry
            // reads, so the blocks those reads fill are marked.
            if (doc->xrefBase < 0)
                TavStoreMarkBlockModified(doc, number);
        }
    }
}

// The newest section is first stepped over to learn Size from its trailer, because the tables must
// be sized before any entry is stored. Then each section is read once its trailer has shown that
// an older one exists, which leaves current at the oldest section with its entries still unread.
void TavDocReadXrefChain(TavDoc* doc, int32_t sectionOffset, int32_t mainBase)
{
    QSStm* stm = doc->stm;
    TavDocReadXrefSection(doc, sectionOffset, 0);
    const int32_t trailerPosition = QSStmTell(stm);
    uint16_t hasPrev = 0;
    int32_t prev = 0;
    int32_t size = 0;
    TavDocReadTrailer(doc, &hasPrev, &prev, &size);
    // Size bounds every object number, which has 23 bits; more is damage,
    // not a request for memory.
    if (size < 0 || size > kTavMaxObjCount)
        Damaged();
    const uint32_t perBlock = doc->blockSize / kTavXrefEntrySize;
    // The added block covers the remainder of the division and also gives a Size of 0 one block.
    TavStoreResetIndirect(doc, static_cast<uint32_t>(size) / perBlock + 1, static_cast<uint32_t>(size));
    doc->objCount = static_cast<uint32_t>(size);
    doc->startxrefOffset = sectionOffset;
    doc->xrefSections = 1;

    // The sections visited: a Prev back to one of them is a cycle.
    int32_t visited[64];
    // The list starts on the stack and moves to the heap only after 64 sections, which is why it
    // is freed only when it no longer points at visited.
    int32_t* seen = visited;
    uint32_t seenCount = 0, seenCapacity = 64;
    int32_t current = sectionOffset;
    bool baseGiven = false;
    const QSErrorCode code = QSGuarded([&] {
        seen[seenCount++] = current;
        while (hasPrev) {
            ++doc->xrefSections;
            TavDocReadXrefSection(doc, current, 1);
            // A caller's base replaces the older sections: once the newest is read, the Prev chain
            // is not followed, and the base is taken to cover all objCount objects.
            if (mainBase > 0) {
                doc->xrefBase = mainBase;
                doc->xrefBaseCount = doc->objCount;
                baseGiven = true;
                break;
            }
            for (uint32_t i = 0; i < seenCount; ++i)
                if (seen[i] == prev)
                    Damaged();
            // Besides the cycle check, a limit on the number of sections ends a chain whose
            // offsets are all different.
            if (doc->xrefSections > kTavMaxXrefSections)
                Damaged();
            if (seenCount == seenCapacity) {
                int32_t* grown = static_cast<int32_t*>(QSMemAllocOrRaise(2 * seenCapacity * sizeof(int32_t)));
                memcpy(grown, seen, seenCount * sizeof(int32_t));
                if (seen != visited)
                    QSMemFree(seen);
                seen = grown;
                seenCapacity *= 2;
            }
            seen[seenCount++] = prev;
            current = prev;
            TavDocReadXrefSection(doc, current, 0);
            TavDocReadTrailer(doc, &hasPrev, &prev, nullptr);
        }
    });
    // The growing list is freed before any error from the loop is raised again.
    if (seen != visited)
        QSMemFree(seen);
    if (code)
        QSRaise(code);

    // Reached with mainBase set only when the newest trailer has no Prev; its section's entries
    // are then not read here, and the base stands for them.
    if (!baseGiven && mainBase > 0) {
        doc->xrefBase = mainBase;
        doc->xrefBaseCount = doc->objCount;
    } else if (!baseGiven) {
        // The oldest section is read on demand only when it is one
        // subsection from 0 of well-formed entries followed by "trailer";
        // otherwise it is read now.
        Reader reader{doc, stm, {}, kQSAtomNone};
        // The three reads take the "xref" keyword, the first object number and the count. A
        // missing number becomes -1, which fails the test below and leads to the section being
        // read at once.
        Seek(stm, current);
        reader.Next();
        reader.Next();
        const int32_t first = reader.IsInteger() ? reader.token.number : -1;
        reader.Next();
        const int32_t count = reader.IsInteger() ? reader.token.number : -1;
        int32_t entries = QSStmTell(stm);
        int c = QSStmGetc(stm);
        while (c != -1 && IsWhite(static_cast<uint8_t>(c))) {
            // Moves past the white space after the count, so that entries ends up at the first
            // byte of the first entry.
            ++entries;
            c = QSStmGetc(stm);
        }
        if (first == 0 && count >= 0 && static_cast<uint32_t>(count) <= doc->objCount &&
            TavXrefCheckSection(doc, entries - doc->headerOffset, 0, static_cast<uint32_t>(count))) {
            doc->xrefBase = entries;
            doc->xrefBaseCount = static_cast<uint32_t>(count);
        } else {
            TavDocReadXrefSection(doc, current, 1);
        }
    }

    // The stream has moved through older sections since, so it goes back to the newest trailer,
    // whose Root, Info, Encrypt and ID are the ones that count.
    Seek(stm, trailerPosition);
    KeepTrailer(doc, stm);
}

// A start of 0 means that the section is looked up through startxref; any other value is used as
// the section's stream position. Expects a document already set up by TavDocInit, since the chain
// fills the tables made there.
void TavDocOpenFromStm(TavDoc* doc, QSStm* stm, const char* header, uint16_t allowRepair, int32_t start,
                       int32_t base)
{
    if (!doc || !stm)
        QSRaise(kQSErrBadParm);
    ReadHeader(doc, stm, header);
    const int32_t fileLength = QSStmGetLength(stm);
    if (fileLength < 12)
        QSRaise(kTavSynErrNoStartXRef);

    // Set before the search and the chain, because the section and trailer readers take the stream
    // from the document.
    doc->stm = stm;
    int32_t section = start;
    if (section == 0)
        section = FindStartxref(doc, stm, fileLength);
    bool damaged = section < 0;
    if (!damaged) {
        // The keyword is checked before the chain starts, so a wrong offset leads to repair while
        // the tables are still untouched.
        Reader reader{doc, stm, {}, kQSAtomNone};
        Seek(stm, section);
        reader.Next();
        damaged = !reader.IsKeyword(kQSAtomXref);
    }
    if (!damaged) {
        const QSErrorCode code = QSGuarded([&] { TavDocReadXrefChain(doc, section, base); });
        // Bytes still to come and memory run out are not damage.
        if (code == kQSFileErrBytesNotReady || QSIsNoMemory(code))
            QSRaise(code);
        if (code) {
            // The chain may have stored part of its entries before failing, so a rebuild gets
            // fresh tables; without repair they are released, and OpenDamaged then raises.
            if (allowRepair)
                Reinitialise(doc, stm);
            else
                TavDocReleaseTables(doc);
            damaged = true;
        } else {
            doc->repaired = 0;
        }
    }
    if (damaged)
        OpenDamaged(doc, stm, allowRepair);
}

void TavDocGetVersion(TavDoc* doc, uint16_t* major, uint16_t* minor)
{
    if (major)
        *major = static_cast<uint16_t>(doc->version >> 16);
    if (minor)
        *minor = static_cast<uint16_t>(doc->version & 0xFF);
}

TavObj TavDocGetRoot(TavDoc* doc)
{
    return doc->root;
}

void TavDocSetRoot(TavDoc* doc, TavObj root)
{
    // Only the handle is replaced; the former root object is not destroyed, and the dirty flag is
    // not changed.
    doc->root = root;
}

TavObj TavDocGetInfo(TavDoc* doc)
{
    return doc->info;
}

void TavDocSetInfo(TavDoc* doc, TavObj info)
{
    doc->info = info;
}

TavObj TavDocGetEncryptDict(TavDoc* doc)
{
    return doc->encrypt;
}

// Both allocations are made before anything is changed, so running out of memory leaves the old ID
// whole. A buffer of the right length is reused: going from lengths 16 and 16 to 16 and 20
// overwrites id1 in place and replaces only id0.
void TavDocSetFileID(TavDoc* doc, const void* id1, const void* id0, uint32_t id1Length, uint32_t id0Length)
{
    uint8_t* made = nullptr;
    uint8_t* buffer1 = doc->id1;
    if (!buffer1 || doc->id1Length != id1Length) {
        // An empty ID still gets one byte, so its pointer is not null and TavDocGetFileID reports
        // it as present.
        made = static_cast<uint8_t*>(QSMemAllocOrRaise(id1Length ? id1Length : 1));
        buffer1 = made;
    }
    uint8_t* buffer0 = doc->id0;
    if (!buffer0 || doc->id0Length != id0Length) {
        buffer0 = static_cast<uint8_t*>(QSMemAlloc(id0Length ? id0Length : 1));
        if (!buffer0) {
            // Frees only a buffer made by this call; made is null when the existing id1 was to be
            // reused.
            QSMemFree(made);
            QSRaise(kQSErrNoMemory);
        }
    }
    if (id1Length)
        memcpy(buffer1, id1, id1Length);
    if (id0Length)
        memcpy(buffer0, id0, id0Length);
    // The old buffers go only after the copies, and only where a new one took their place.
    if (buffer1 != doc->id1)
        QSMemFree(doc->id1);
    if (buffer0 != doc->id0)
        QSMemFree(doc->id0);
    doc->id1 = buffer1;
    doc->id0 = buffer0;
    doc->id1Length = id1Length;
    doc->id0Length = id0Length;
}

// Answers 0 and leaves the outputs untouched when no ID was set. The pointers refer to the
// document's own buffers, which TavDocSetFileID may overwrite or free and TavDocReleaseTables
// frees. Any output may be null.
uint16_t TavDocGetFileID(TavDoc* doc, const uint8_t** id1, const uint8_t** id0, uint32_t* id1Length,
                         uint32_t* id0Length)
{
    if (!doc->id1 && !doc->id0)
        return 0;
    if (id1)
        *id1 = doc->id1;
    if (id0)
        *id0 = doc->id0;
    if (id1Length)
        *id1Length = doc->id1Length;
    if (id0Length)
        *id0Length = doc->id0Length;
    return 1;
}

uint16_t TavDocIsDirty(TavDoc* doc)
{
    return doc->dirty;
}

void TavDocSetDirty(TavDoc* doc, uint16_t dirty)
{
    doc->dirty = dirty;
}

uint16_t TavDocWasRepaired(TavDoc* doc)
{
    // Set to 1 as soon as OpenDamaged begins a rebuild, and to 0 when the cross-reference chain
    // was read without error.
    return doc->repaired;
}

void* TavDocGetClientData(TavDoc* doc)
{
    return doc->clientData;
}

void TavDocSetClientData(TavDoc* doc, void* data)
{
    doc->clientData = data;
}

uint32_t TavDocGetCacheStamp(TavDoc* doc)
{
    return doc->cacheStamp;
}
