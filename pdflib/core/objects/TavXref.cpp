// Cross-reference entries: the 20-byte entry form, the window that serves
// a whole block of entries from one read, the lazy read of a block's
// entries, and the check that lets the open leave the oldest section to
// be read on demand.
#include <emmintrin.h>

#include <cstring>

#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStoreInternal.h"

namespace {

// A space, a control character or a byte of 128 or more: a signed byte
// not above 32.
bool IsSeparator(uint8_t byte)
{
    return static_cast<int8_t>(byte) <= 32;
}

// A decimal number with an optional sign from bytes[at]; answers the index
// just after it, or -1 when there is no digit or it passes 32 bits.
int32_t ReadNumber(const uint8_t* bytes, uint32_t available, uint32_t at, int64_t* value)
{
    bool negative = false;
    if (at < available && (bytes[at] == '+' || bytes[at] == '-')) {
        negative = bytes[at] == '-';
        ++at;
    }
    const uint32_t first = at;
    int64_t result = 0;
    while (at < available && bytes[at] >= '0' && bytes[at] <= '9') {
        result = result * 10 + (bytes[at] - '0');
        if (result > 0x7FFFFFFF)
            return -1;
        ++at;
    }
    if (at == first)
        return -1;
    *value = negative ? -result : result;
    return static_cast<int32_t>(at);
}

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// The common form, "oooooooooo ggggg n" and its separator with no sign and
// no leading separator, read without the general scan: the same answer
// the scan gives, false when the bytes are in any other form.
bool ParseCommonEntry(const uint8_t* bytes, uint32_t available, TavXrefEntry* out)
{
    if (available < 19)
        return false;
    int64_t offset = 0;
    for (int i = 0; i < 10; ++i) {
        if (!IsDigit(bytes[i]))
            return false;
        offset = offset * 10 + (bytes[i] - '0');
    }
    int32_t generation = 0;
    for (int i = 11; i < 16; ++i) {
        if (!IsDigit(bytes[i]))
            return false;
        generation = generation * 10 + (bytes[i] - '0');
    }
    const uint8_t kind = bytes[17];
    if (offset > 0x7FFFFFFF || IsDigit(bytes[10]) || IsDigit(bytes[16]) || (kind != 'f' && kind != 'n') ||
        !IsSeparator(bytes[18]))
        return false;
    out->offset = static_cast<int32_t>(offset);
    out->generation = static_cast<uint16_t>(generation);
    out->inUse = kind == 'n';
    return true;
}

bool ParseEntry(const uint8_t* bytes, uint32_t available, TavXrefEntry* out)
{
    if (ParseCommonEntry(bytes, available, out))
        return true;
    uint32_t start = 0;
    if (available > 0 && IsSeparator(bytes[0])) {
        start = 1;
        if (available > 1 && IsSeparator(bytes[1]))
            start = 2;
    }
    int64_t offset = 0;
    int64_t generation = 0;
    const int32_t end1 = ReadNumber(bytes, available, start, &offset);
    if (end1 != static_cast<int32_t>(start) + 10)
        return false;
    const int32_t end2 = ReadNumber(bytes, available, static_cast<uint32_t>(end1) + 1, &generation);
    if (end2 != end1 + 6 || generation < 0)
        return false;
    const uint32_t kind = static_cast<uint32_t>(end2) + 1;
    if (kind + 1 >= available)
        return false;
    if (bytes[kind] != 'f' && bytes[kind] != 'n')
        return false;
    if (!IsSeparator(bytes[kind + 1]))
        return false;
    out->offset = static_cast<int32_t>(offset);
    out->generation = static_cast<uint16_t>(generation);
    out->inUse = bytes[kind] == 'n';
    return true;
}

// Whether 19 bytes hold the common form ParseCommonEntry reads, sixteen
// tested at once: digits at 0-9 and 11-15, none at 10.
bool CommonEntryHolds(const uint8_t* bytes)
{
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v);
    if (_mm_movemask_epi8(digits) != 0xFBFF)
        return false;
    const uint8_t kind = bytes[17];
    // Ten digits above 2147483647: the same length, so compared as text.
    return !IsDigit(bytes[16]) && (kind == 'f' || kind == 'n') && IsSeparator(bytes[18]) &&
           (bytes[0] < '2' || memcmp(bytes, "2147483647", 10) <= 0);
}

void MakeFreeForever(TavEntry* entry)
{
    entry->position = kTavPosFree;
    entry->generation = kTavGenerationNeverReused;
    entry->nextFree = 0;
}

}  // namespace

bool TavXrefParseEntry(const uint8_t* bytes, TavXrefEntry* out)
{
    // The kind letter of an entry with two leading separators is followed
    // by the next entry's first byte.
    return ParseEntry(bytes, 21, out);
}

void TavXrefApplyEntry(TavEntry* entry, const TavXrefEntry& parsed)
{
    if (!parsed.inUse) {
        entry->position = kTavPosFree;
        entry->generation = parsed.generation;
        entry->nextFree = parsed.offset < 0 ? 0 : static_cast<uint32_t>(parsed.offset);
    } else if (parsed.offset != 0) {
        entry->position = parsed.offset;
        entry->generation = parsed.generation;
        entry->body = nullptr;
    } else {
        MakeFreeForever(entry);
    }
}

void TavStoreReadXrefEntry(TavDoc* doc, uint32_t number, TavEntry* entry)
{
    entry->type = TavNull;
    entry->flags &= kTavEntryLocked;
    entry->pending = kTavPosNone;
    if (doc->xrefBase == -1 || (doc->xrefBaseCount != 0 && number >= doc->xrefBaseCount)) {
        MakeFreeForever(entry);
        return;
    }
    TavEntryLockScope lock(doc, entry, 1, number);
    TavGlobals* globals = TavStoreGlobals();
    const int64_t wanted = static_cast<int64_t>(doc->xrefBase) + 20 * static_cast<int64_t>(number);
    if (!doc->stm || wanted > 0x7FFFFFEB)
        QSRaise(kTavSynErrBadXrefEntry);
    const int32_t position = static_cast<int32_t>(wanted);
    if (globals->windowStm != doc->stm || position < globals->windowStart || position + 20 > globals->windowEnd) {
        const uint32_t first = number - number % TavEntriesPerBlock(doc);
        const int32_t start = doc->xrefBase + static_cast<int32_t>(20 * first);
        globals->windowStm = nullptr;
        QSStm* stm = doc->stm;
        const int32_t saved = QSStmTell(stm);
        uint32_t got = 0;
        const QSErrorCode code = QSGuarded([&] {
            QSStmSeek(stm, start, 0);
            got = QSStmRead(globals->windowBuffer, 1, doc->blockSize, stm);
        });
        QSStmSeek(stm, saved, 0);
        if (code)
            QSRaise(code);
        if (got <= 20)
            QSRaise(kTavSynErrBadXrefEntry);
        globals->windowStm = stm;
        globals->windowStart = start;
        globals->windowEnd = start + static_cast<int32_t>(got);
        if (position + 20 > globals->windowEnd)
            QSRaise(kTavSynErrBadXrefEntry);
    }
    const uint32_t at = static_cast<uint32_t>(position - globals->windowStart);
    TavXrefEntry parsed{};
    if (!ParseEntry(globals->windowBuffer + at, static_cast<uint32_t>(globals->windowEnd - position), &parsed))
        QSRaise(kTavSynErrBadXrefEntry);
    TavXrefApplyEntry(entry, parsed);
}

void TavStoreLoadEntry(TavDoc* doc, uint32_t number)
{
    TavStoreGetEntry(doc, number, 1);
    TavBlockRecord* record = TavStoreBlockRecord(doc, number, 1);
    const uint32_t per = TavEntriesPerBlock(doc);
    const uint32_t first = number - number % per;
    uint32_t end = first + per;
    if (end > doc->objCount)
        end = doc->objCount;
    ++record->lockedCount;
    QSErrorCode failure = 0;
    for (uint32_t n = first; n < end && !failure; ++n) {
        TavEntry* entry = reinterpret_cast<TavEntry*>(record->block + (n - first) * sizeof(TavEntry));
        if (entry->position != kTavPosUnread)
            continue;
        const QSErrorCode code = QSGuarded([&] { TavStoreReadXrefEntry(doc, n, entry); });
        // The entries after the one asked for are read only in passing.
        if (code && n <= number)
            failure = code;
    }
    --record->lockedCount;
    if (failure)
        QSRaise(failure);
}

uint16_t TavXrefCheckSection(TavDoc* doc, int32_t entriesPos, uint32_t first, uint32_t count)
{
    if (first != 0 || count == 0 || !doc->stm || entriesPos < 0 || count > kTavMaxObjNumber + 1)
        return 0;
    QSStm* stm = doc->stm;
    const int32_t saved = QSStmTell(stm);
    uint16_t lazy = 1;
    const QSErrorCode code = QSGuarded([&] {
        QSStmSeek(stm, entriesPos, 0);
        // Entries are checked a block at a time, each with the byte after it.
        uint8_t buffer[20 * 51 + 1];
        const uint32_t perRead = 51;
        for (uint32_t n = 0; n < count && lazy; n += perRead) {
            const uint32_t entries = count - n < perRead ? count - n : perRead;
            const int32_t at = entriesPos + static_cast<int32_t>(20 * n);
            QSStmSeek(stm, at, 0);
            const uint32_t got = QSStmRead(buffer, 1, 20 * entries + 1, stm);
            if (got < 20 * entries) {
                lazy = 0;
                break;
            }
            for (uint32_t i = 0; i < entries && lazy; ++i) {
                TavXrefEntry parsed{};
                if (!CommonEntryHolds(buffer + 20 * i) && !ParseEntry(buffer + 20 * i, got - 20 * i, &parsed))
                    lazy = 0;
            }
        }
        if (!lazy)
            return;
        QSStmSeek(stm, entriesPos + static_cast<int32_t>(20 * count), 0);
        int c = QSStmGetc(stm);
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0)
            c = QSStmGetc(stm);
        static const char kTrailer[] = "trailer";
        for (const char* p = kTrailer; *p && lazy; ++p) {
            if (c != *p)
                lazy = 0;
            else
                c = QSStmGetc(stm);
        }
    });
    QSStmSeek(stm, saved, 0);
    if (code || !lazy)
        return 0;
    doc->xrefBase = entriesPos;
    doc->xrefBaseCount = count;
    return 1;
}
