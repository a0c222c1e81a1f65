// Linearized files. Every value of the head and of the hint tables comes
// from the file: counts are bounded by the file's length, bit widths by 32,
// sums by 32 bits, so that damaged hints fail the tables and never steer an
// allocation or an index.
#include "pdflib/core/objects/TavLinear.h"

#include <algorithm>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

// ---- the head -------------------------------------------------------------------

bool IsWhite(uint8_t c)
{
    // The six bytes PDF counts as white space: NUL, tab, line feed, form feed, carriage return and
    // space. FindKey and FindXrefKeyword also use this test to tell where a word ends.
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool IsDelimiter(uint8_t c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

// The bytes of the file's first dictionary: from its "<<" to its ">>"
// (exclusive), nesting counted, strings skipped. False when it does not
// close within the bytes.
bool FirstDictionary(const uint8_t* bytes, uint32_t count, uint32_t* begin, uint32_t* end)
{
    uint32_t i = 0;
    // Anything before the first "<<" is passed over, such as the header line and the object
    // number.
    while (i + 1 < count && !(bytes[i] == '<' && bytes[i + 1] == '<'))
        ++i;
    if (i + 1 >= count)
        return false;
    *begin = i + 2;
    // The depth starts at 0 because i still stands on the opening "<<", which the loop's first
    // turn counts as 1. So the depth is at least 1 whenever a ">>" is met, and the decrement
    // cannot wrap. In "<</A<</B 1>>>>" it goes 1, 2, 1, 0 and the last ">>" ends the dictionary.
    uint32_t depth = 0;
    while (i + 1 < count) {
        const uint8_t c = bytes[i];
        if (c == '<' && bytes[i + 1] == '<') {
            ++depth;
            i += 2;
        } else if (c == '>' && bytes[i + 1] == '>') {
            if (--depth == 0) {
                *end = i;
                return true;
            }
            i += 2;
        } else if (c == '(') {
            // A literal string may hold "<<" or ">>" as plain text, so it is skipped whole.
            // Balanced inner parentheses are counted, and a backslash takes the byte after it
            // along, so "\)" does not close the string.
            uint32_t parens = 0;
            for (; i < count; ++i) {
                if (bytes[i] == '\\') {
                    ++i;
                    continue;
                }
                if (bytes[i] == '(')
                    ++parens;
                else if (bytes[i] == ')' && --parens == 0)
                    break;
            }
            // Steps past the closing parenthesis. When the string did not close, i is already at
            // or past count, so the outer loop ends and the answer is false.
            ++i;
        } else {
            ++i;
        }
    }
    return false;
}

// Position just after "/key" followed by white space or a delimiter inside
// [begin, end), or -1.
int32_t FindKey(const uint8_t* bytes, uint32_t begin, uint32_t end, const char* key)
{
    const uint32_t n = static_cast<uint32_t>(strlen(key));
    // The bound keeps the slash and the whole key below end, so memcmp stays inside the
    // dictionary's bytes.
    for (uint32_t i = begin; i + n + 1 <= end; ++i) {
        if (bytes[i] != '/' || memcmp(bytes + i + 1, key, n) != 0)
            continue;
        const uint32_t after = i + 1 + n;
        // The byte after the key must end the name, or a short key would match the start of a
        // longer one: "L" must not be found in "/Linearized". A key that runs right up to end
        // counts as ended.
        if (after == end || IsWhite(bytes[after]) || IsDelimiter(bytes[after]))
            return static_cast<int32_t>(after);
    }
    return -1;
}

// A non-negative decimal integer after white space; *at moves past it.
// A fraction of zeros is allowed ("1.0"). False when none is there or it
// passes 32 bits.
bool ReadNumber(const uint8_t* bytes, uint32_t end, uint32_t* at, uint32_t* value)
{
    // Works on a copy of the position; *at and *value are written on success only, so after a
    // failure the caller still holds its old values.
    uint32_t i = *at;
    while (i < end && IsWhite(bytes[i]))
        ++i;
    if (i < end && bytes[i] == '+')
        ++i;
    uint64_t v = 0;
    const uint32_t first = i;
    while (i < end && bytes[i] >= '0' && bytes[i] <= '9') {
        // The 64-bit sum is checked after each digit, so it is at most ten times a 32-bit value
        // plus 9 and cannot wrap. 4294967295 passes, 4294967296 fails at its last digit.
        v = v * 10 + (bytes[i] - '0');
        if (v > UINT32_MAX)
            return false;
        ++i;
    }
    // No digit was found: the end, a minus sign, a name or some other value.
    if (i == first)
        return false;
    if (i < end && bytes[i] == '.') {
        ++i;
        while (i < end && bytes[i] == '0')
            ++i;
        // After the zeros of the fraction, a digit from 1 to 9 makes the number non-integral:
        // "1.00" is accepted as 1, "1.5" and "1.05" are refused.
        if (i < end && bytes[i] >= '1' && bytes[i] <= '9')
            return false;
    }
    *at = i;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Answers false both for a key that is not there and for one whose value is no such number;
// callers cannot tell the two apart, and *value is then left as it was.
bool KeyNumber(const uint8_t* bytes, uint32_t begin, uint32_t end, const char* key, uint32_t* value)
{
    const int32_t at = FindKey(bytes, begin, end, key);
    if (at < 0)
        return false;
    uint32_t position = static_cast<uint32_t>(at);
    return ReadNumber(bytes, end, &position, value);
}

// The first "xref" keyword at or after `from`: white space (or the start)
// before it and white space after it.
int32_t FindXrefKeyword(const uint8_t* bytes, uint32_t from, uint32_t count)
{
    // The limit of five bytes leaves room for the keyword and the white space that must follow it.
    for (uint32_t i = from; i + 5 <= count; ++i) {
        if (memcmp(bytes + i, "xref", 4) != 0)
            continue;
        // The test of the byte before keeps the tail of "startxref" from being taken for the
        // keyword.
        if ((i == 0 || IsWhite(bytes[i - 1])) && IsWhite(bytes[i + 4]))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// ---- hint stream reading ------------------------------------------------------

// A hint stream with the count of bytes taken from it, so that tables
// named at positions of the decoded stream can be reached by skipping.
struct HintReader {
    QSStm* stm;
    // Counts decoded bytes from where the reader was made. It must grow with each byte taken, as
    // SkipTo works out its distance from it.
    uint32_t position;
};

void ReadExactly(HintReader& in, void* destination, uint32_t n)
{
    // A short read is damage, not an end to be handled: it raises, and so no caller needs to check
    // for missing bytes.
    if (QSStmRead(destination, 1, n, in.stm) != n)
        QSRaise(kTavSynErrBadLinearized);
    in.position += n;
}

uint32_t ReadU32(HintReader& in)
{
    uint8_t b[4];
    ReadExactly(in, b, 4);
    // Numbers in the hint tables are stored high byte first: 00 00 01 2C is 300.
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

uint16_t ReadU16(HintReader& in)
{
    uint8_t b[2];
    ReadExactly(in, b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Unpacks fields straight from the stream in pieces, so that a count the
// data does not back fails at the short read before the list grows large.
// The list is the caller's (empty on entry); on a raise it holds what was
// read so far, for its owner to free.
void ReadFields(HintReader& in, uint32_t bits, uint32_t byteCount, uint32_t fieldCount, TavHintList* list)
{
    // The product is formed in 64 bits, so a large count cannot wrap past the check. It ensures
    // that the named bytes hold the fields, so the loop below does not run out of bytesLeft in the
    // middle of a field.
    if (bits > 32 || static_cast<uint64_t>(bits) * fieldCount > static_cast<uint64_t>(byteCount) * 8)
        QSRaise(kTavSynErrBadLinearized);
    // With no bits per field the stream puts no limit on the count, so this allocation is as large
    // as the caller says. The table readers therefore bound their counts by the file length or the
    // number of pages before they come here.
    if (bits == 0) {
        // Fields of no bits are all zero and take no bytes.
        if (fieldCount)
            list->values = static_cast<uint32_t*>(QSMemCallocOrRaise(fieldCount, 4));
        list->count = fieldCount;
        // Makes the loop below run zero times, while bytes the caller named are still drained at
        // the end.
        fieldCount = 0;
    }
    const uint32_t step = 4096;
    uint32_t capacity = 0;
    uint8_t piece[512];
    uint32_t pieceCount = 0, pieceAt = 0;
    uint32_t bytesLeft = byteCount;
    // Bits enter at the low end and leave from the top of the unread part. With 3-bit fields the
    // byte B4 (10110100) gives 5, then 5, and its last two bits wait for the next byte. Fewer than
    // 40 unread bits are held at a time, so 64 are enough.
    uint64_t accumulator = 0;
    uint32_t accumulated = 0;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        while (accumulated < bits) {
            if (pieceAt == pieceCount) {
                pieceCount = std::min<uint32_t>(bytesLeft, sizeof piece);
                ReadExactly(in, piece, pieceCount);
                bytesLeft -= pieceCount;
                pieceAt = 0;
            }
            accumulator = (accumulator << 8) | piece[pieceAt++];
            accumulated += 8;
        }
        // Shifting by the unread bits beyond this field brings it to the bottom, and the mask cuts
        // off bits of earlier fields that are still above it.
        const uint32_t value =
            bits == 0 ? 0
                      : static_cast<uint32_t>((accumulator >> (accumulated - bits)) &
                                              ((static_cast<uint64_t>(1) << bits) - 1));
        accumulated -= bits;
        if (list->count == capacity) {
            // The list grows by doubling up to the exact count: 10000 fields take capacities of
            // 4096, 8192 and 10000. Memory thus follows the bytes really read, not the count
            // claimed.
            capacity = capacity == 0 ? std::min(fieldCount, step)
                                     : static_cast<uint32_t>(std::min<uint64_t>(fieldCount, capacity * 2ull));
            list->values = static_cast<uint32_t*>(QSMemReallocOrRaise(list->values, capacity * 4));
        }
        list->values[list->count++] = value;
    }
    // The rest of the bytes the caller named belongs to the fields too.
    uint8_t sink[512];
    // Without this the next item would start at the wrong byte, and the reader's position would no
    // longer match the stream.
    while (bytesLeft > 0) {
        const uint32_t n = std::min<uint32_t>(bytesLeft, sizeof sink);
        ReadExactly(in, sink, n);
        bytesLeft -= n;
    }
}

// Fields of `bits` for `count` items, starting and ending on a byte, into
// an empty list of the caller's.
void ReadItem(HintReader& in, uint32_t bits, uint32_t count, TavHintList* list)
{
    // Each item is padded to a whole byte: 13 fields of 5 bits are 65 bits and take 9 bytes. The
    // upper limit keeps the total within 32 bits even after 7 is added for the rounding.
    const uint64_t totalBits = static_cast<uint64_t>(bits) * count;
    if (bits > 32 || totalBits > 0xFFFFFFF8ull)
        QSRaise(kTavSynErrBadLinearized);
    ReadFields(in, bits, static_cast<uint32_t>((totalBits + 7) / 8), count, list);
}

// Moves forward only. A negative position, or one already reached or passed, leaves the reader
// where it is, so a caller must visit tables in ascending order.
void SkipTo(HintReader& in, int32_t position)
{
    if (position < 0 || static_cast<uint32_t>(position) <= in.position)
        return;
    uint8_t sink[512];
    while (in.position < static_cast<uint32_t>(position)) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(position) - in.position, sizeof sink);
        ReadExactly(in, sink, n);
    }
}

// Both terms are 32-bit values at every call, so the 64-bit sum is exact and the test sees a real
// overflow instead of a wrapped result.
uint32_t AddChecked(uint64_t a, uint64_t b)
{
    if (a + b > UINT32_MAX)
        QSRaise(kTavSynErrBadLinearized);
    return static_cast<uint32_t>(a + b);
}

// A list whose entries are not read but set, zero-filled.
TavHintList NewList(uint32_t count)
{
    TavHintList list = {count, nullptr};
    if (count)
        list.values = static_cast<uint32_t*>(QSMemCallocOrRaise(count, 4));
    return list;
}

// Holds the lists one table read makes until they are handed over.
struct ScratchLists {
    // The readers below raise from many places. The destructor frees whatever the lists hold by
    // then, on the normal way out as well.
    TavHintList lists[8] = {};
    ~ScratchLists()
    {
        for (TavHintList& list : lists)
            TavHintListFree(&list);
    }
};

// Reads the fixed head of the table, then one packed item after another, in the order they are
// stored. What goes into the record stays there when something raises; TavLinearReadHintTables
// frees it.
void ReadPageTable(TavLinearRecord* r, HintReader& in)
{
    const uint32_t leastObjs = ReadU32(in);
    // Locations in the hint tables are given as if the hint stream were not in the file, so its
    // length is added to get a real offset: 5000 with a hint stream of 300 bytes becomes 5300. The
    // other tables do the same.
    const uint32_t firstLocation = AddChecked(ReadU32(in), r->hintLength);
    const uint32_t objBits = ReadU16(in);
    const uint32_t leastLength = ReadU32(in);
    const uint32_t lengthBits = ReadU16(in);
    // Read and dropped: the value is not used, but its four bytes must be taken so that the next
    // field is read from its own place. The two bare reads below do the same.
    ReadU32(in);
    const uint32_t contentOffsetBits = ReadU16(in);
    ReadU32(in);
    const uint32_t contentLengthBits = ReadU16(in);
    const uint32_t sharedCountBits = ReadU16(in);
    const uint32_t groupBits = ReadU16(in);
    const uint32_t numeratorBits = ReadU16(in);
    ReadU16(in);
    if (numeratorBits > 32)
        QSRaise(kTavSynErrBadLinearized);
    const uint32_t n = r->numPages;
    ScratchLists scratch;
    TavHintList& objs = scratch.lists[0];
    TavHintList& lengths = scratch.lists[1];
    ReadItem(in, objBits, n, &objs);
    ReadItem(in, lengthBits, n, &lengths);
    r->pageOffset = NewList(n);
    r->pageFirstObj = NewList(n);
    r->pageObjCount = NewList(n);
    // Pages lie one after another, so each offset is the sum of the lengths before it. From 1000,
    // lengths of 200, 300 and 250 give 1000, 1200 and 1500. The offsets therefore never go down,
    // which the search in TavLinearPageAtOffset needs.
    uint32_t offset = firstLocation;
    for (uint32_t i = 0; i < n; ++i) {
        // The table stores what each page has above the smallest page, so the least value is added
        // back in place. The following steps, and the next turn of the loop, rely on the full
        // counts.
        objs.values[i] = AddChecked(objs.values[i], leastObjs);
        lengths.values[i] = AddChecked(lengths.values[i], leastLength);
        r->pageOffset.values[i] = offset;
        r->pageObjCount.values[i] = objs.values[i];
        offset = AddChecked(offset, lengths.values[i]);
        // Numbering starts anew after the first entry: it has the head's object number, the second
        // starts at object 1 and later ones follow on. With firstPageObj 50 and counts of 8, 5 and
        // 7, the pages start at 50, 1 and 6.
        r->pageFirstObj.values[i] = i == 0 ? r->firstPageObj
                                    : i == 1 ? 1
                                             : AddChecked(r->pageFirstObj.values[i - 1], objs.values[i - 1]);
    }
    r->numeratorBits = numeratorBits;
    // RequestPage gets a page's size from the start of the next one. The last page has no next
    // one, so its count and length are kept separately.
    r->lastPageObjs = n ? objs.values[n - 1] : 0;
    r->lastPageLength = n ? lengths.values[n - 1] : 0;
    if (n == 0)
        return;
    TavHintList& counts = scratch.lists[2];
    ReadItem(in, sharedCountBits, n, &counts);
    r->pageRefStart = NewList(n);
    r->pageRefCount = NewList(n);
    // Summed in 64 bits and checked at each step, so the starts stored as 32 bits are exact and
    // the two allocations that follow are bounded by the file's length. Counts of 2, 0 and 3 give
    // starts of 0, 2 and 2.
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        r->pageRefStart.values[i] = static_cast<uint32_t>(total);
        r->pageRefCount.values[i] = counts.values[i];
        total += counts.values[i];
        // A reference names a group of at least one object of the file.
        if (total > r->fileLength)
            QSRaise(kTavSynErrBadLinearized);
    }
    TavHintList& ids = scratch.lists[3];
    TavHintList& numerators = scratch.lists[4];
    // All group numbers come first in the stream and all numerators after them, so they are read
    // as two lists and then joined into pairs.
    ReadItem(in, groupBits, static_cast<uint32_t>(total), &ids);
    ReadItem(in, numeratorBits, static_cast<uint32_t>(total), &numerators);
    r->pageRefTotal = static_cast<uint32_t>(total);
    if (total) {
        r->pageRefs = static_cast<TavHintSharedRef*>(QSMemCallocOrRaise(static_cast<uint32_t>(total), sizeof(TavHintSharedRef)));
        for (uint32_t j = 0; j < total; ++j)
            r->pageRefs[j] = {ids.values[j], numerators.values[j]};
    }
    // The values of these two items go away with the scratch lists. Reading them still moves the
    // position on and fails the table when their widths or bytes are wrong. A content length width
    // of 0 stands for the width of the page lengths.
    TavHintList& contentOffsets = scratch.lists[5];
    TavHintList& contentLengths = scratch.lists[6];
    ReadItem(in, contentOffsetBits, n, &contentOffsets);
    ReadItem(in, contentLengthBits ? contentLengthBits : lengthBits, n, &contentLengths);
}

// Must run after ReadPageTable: it takes the start of the first groups from the page offsets and
// checks the reference counts read there.
void ReadSharedTable(TavLinearRecord* r, HintReader& in, bool optionalTables)
{
    const uint32_t firstPageLocation = r->numPages ? r->pageOffset.values[0] : 0;
    r->secondGroupsFirstObj = ReadU32(in);
    r->secondGroupsOffset = AddChecked(ReadU32(in), r->hintLength);
    r->firstPageGroups = ReadU32(in);
    r->numGroups = ReadU32(in);
    const uint32_t objBits = ReadU16(in);
    const uint32_t leastLength = ReadU32(in);
    const uint32_t lengthBits = ReadU16(in);
    // Both bounds come before any allocation. The second one also lets the loop below treat the
    // first firstPageGroups entries as a part of the list.
    if (r->numGroups > r->fileLength || r->firstPageGroups > r->numGroups)
        QSRaise(kTavSynErrBadLinearized);
    ScratchLists scratch;
    TavHintList& lengths = scratch.lists[0];
    ReadItem(in, lengthBits, r->numGroups, &lengths);
    if (r->numGroups)
        r->groups = static_cast<TavHintGroup*>(QSMemCallocOrRaise(r->numGroups, sizeof(TavHintGroup)));
    uint32_t offset = firstPageLocation;
    for (uint32_t g = 0; g < r->numGroups; ++g) {
        // The groups lie in two runs: those of the first page from that page's offset, the others
        // from an offset of their own. With two first-page groups at 1000, lengths 100, 50 and 70
        // and a second run at 9000, the offsets are 1000, 1100 and 9000.
        if (g == r->firstPageGroups)
            offset = r->secondGroupsOffset;
        const uint32_t length = AddChecked(lengths.values[g], leastLength);
        r->groups[g] = {offset, length};
        offset = AddChecked(offset, length);
    }
    r->lastGroupLength = r->numGroups ? r->groups[r->numGroups - 1].length : 0;
    // A page names each group once at most: more references than groups
    // is damage (and would make a request of that many ranges).
    for (uint32_t i = 0; i < r->pageRefCount.count; ++i)
        if (r->pageRefCount.values[i] > r->numGroups)
            QSRaise(kTavSynErrBadLinearized);
    if (optionalTables) {
        // Two further items per group, which nothing keeps. They are taken from the stream only
        // when another table is to be read after this one.
        ReadItem(in, 1, r->numGroups, &scratch.lists[1]);
        ReadItem(in, objBits, r->numGroups, &scratch.lists[2]);
    }
}

void ReadThumbTable(TavLinearRecord* r, HintReader& in)
{
    r->thumbFirstObj = ReadU32(in);
    r->thumbFirstOffset = AddChecked(ReadU32(in), r->hintLength);
    const uint32_t entries = ReadU32(in);
    const uint32_t skipBits = ReadU16(in);
    const uint32_t leastLength = ReadU32(in);
    const uint32_t lengthBits = ReadU16(in);
    const uint32_t leastObjs = ReadU32(in);
    const uint32_t objBits = ReadU16(in);
    r->thumbSharedObj = ReadU32(in);
    r->thumbSharedOffset = AddChecked(ReadU32(in), r->hintLength);
    r->thumbSharedCount = ReadU32(in);
    r->thumbSharedLength = ReadU32(in);
    // One entry stands for one page with a thumbnail, so there cannot be more entries than pages.
    // The check also bounds the three lists read below.
    if (entries > r->numPages)
        QSRaise(kTavSynErrBadLinearized);
    ScratchLists scratch;
    TavHintList& skipped = scratch.lists[0];
    TavHintList& objs = scratch.lists[1];
    TavHintList& lengths = scratch.lists[2];
    ReadItem(in, skipBits, entries, &skipped);
    ReadItem(in, objBits, entries, &objs);
    ReadItem(in, lengthBits, entries, &lengths);
    // The lists are indexed by page, not by entry, and start out as zeros. A page without an entry
    // keeps offset 0, which TavLinearThumbOffset hands out as "none".
    r->thumbObjs = NewList(r->numPages);
    r->thumbOffsets = NewList(r->numPages);
    uint64_t page = 0;
    uint32_t obj = r->thumbFirstObj, offset = r->thumbFirstOffset;
    for (uint32_t e = 0; e < entries; ++e) {
        // The field is the number of pages without a thumbnail before this entry. Values of 0, 2
        // and 0 place the entries on pages 0, 3 and 4. The 64-bit page cannot wrap before the
        // range check.
        page += skipped.values[e];
        if (page >= r->numPages)
            QSRaise(kTavSynErrBadLinearized);
        const uint32_t count = AddChecked(objs.values[e], leastObjs);
        const uint32_t length = AddChecked(lengths.values[e], leastLength);
        r->thumbObjs.values[page] = obj;
        r->thumbOffsets.values[page] = offset;
        // Overwritten by each entry, so the last one stays. Without entries the value remains the
        // -1 that TavLinearFreeTables set.
        r->lastThumbPage = static_cast<int32_t>(page);
        r->thumbLastObjs = count;
        r->thumbLastLength = length;
        obj = AddChecked(obj, count);
        offset = AddChecked(offset, length);
        ++page;
    }
}

// The four numbers shared by the outline, article and destination tables; the form table begins
// with them too. The order of the reads is the order in the stream.
void ReadGenericTable(TavLinearRecord* r, HintReader& in, TavHintGenericTable* table)
{
    table->firstObj = ReadU32(in);
    table->offset = AddChecked(ReadU32(in), r->hintLength);
    table->count = ReadU32(in);
    table->length = ReadU32(in);
}

void ReadFormTable(TavLinearRecord* r, HintReader& in)
{
    ReadGenericTable(r, in, &r->form);
    const uint32_t refs = ReadU32(in);
    const uint32_t bits = ReadU16(in);
    // Checked before the read because fields of zero bits would take no bytes from the stream and
    // leave the count unlimited.
    if (refs > r->fileLength)
        QSRaise(kTavSynErrBadLinearized);
    ReadItem(in, bits, refs, &r->formGroups);
}

// ---- requests ---------------------------------------------------------------------

uint32_t BlockSize(const TavLinearRecord* r)
{
    return r->margin ? r->margin : 4096;
}

// Callers may pass ranges that are negative, empty or past the end, as they compute them from the
// hints; here they are cut to the file. Offset -2 with 22 bytes becomes 0 with 20, and a length of
// 0 or less is dropped.
void AddRange(TavLinearRecord* r, int64_t offset, int64_t length)
{
    if (length <= 0)
        return;
    if (offset < 0) {
        length += offset;
        offset = 0;
    }
    // Nothing lies past the file's end: hints that say otherwise are
    // clamped here, before a range of gigabytes is cut into pieces.
    if (r->fileLength && offset + length > r->fileLength)
        length = static_cast<int64_t>(r->fileLength) - offset;
    if (offset > UINT32_MAX || length <= 0)
        return;
    // The length is cut so that offset plus length still fits in 32 bits.
    QSRangeListAdd(r->ranges, static_cast<uint32_t>(offset),
                   static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX - offset)));
}

// The file offset of the block of entries holding object `obj` of the
// table whose entries start at `base` with first number `first`.
int64_t EntryBlock(const TavLinearRecord* r, uint32_t base, uint32_t first, uint32_t obj)
{
    // A cross-reference entry is 20 bytes, so the block is rounded down to whole entries: 4096
    // becomes 4080. For object 500 with base 10000 and first 0, the entry is 10000 bytes in, which
    // is past two blocks, and the answer is 18160.
    const int64_t blockBytes = BlockSize(r) / 20 * 20;
    const int64_t relative = 20 * (static_cast<int64_t>(obj) - first);
    // An object numbered below the table's first one gets the table's start.
    if (relative < 0)
        return base;
    return base + relative / blockBytes * blockBytes;
}

// Counts one object for each group: the first-page groups run from firstPageObj, the rest from
// secondGroupsFirstObj. With 3 first-page groups and a second run starting at object 40, group 5
// gives object 42.
uint32_t GroupFirstObject(const TavLinearRecord* r, uint32_t id)
{
    if (id == kTavHintGroupFirstObject)
        return 1;
    if (id < r->firstPageGroups)
        return id + r->firstPageObj;
    return id + r->secondGroupsFirstObj - r->firstPageGroups;
}

// Asks for two things: the cross-reference entries around the group's object, then the group's own
// bytes.
void RequestGroup(TavLinearRecord* r, uint32_t id)
{
    const uint32_t obj = GroupFirstObject(r, id);
    const bool firstPage = id < r->firstPageGroups;
    const int64_t block = firstPage ? EntryBlock(r, r->firstXrefEntries, r->firstXrefFirstObj, obj)
                                    : EntryBlock(r, r->mainXref, 0, obj);
    // The range starts 2 bytes before the block and ends one 20-byte entry after BlockSize bytes
    // from the block's start.
    AddRange(r, block - 2, BlockSize(r) + 22);
    // Group numbers come from the file and are not checked when they are read, so this test guards
    // the index below. Such a number gets its cross-reference block only.
    if (id >= r->numGroups)
        return;
    const TavHintGroup& group = r->groups[id];
    int64_t length;
    // A group normally reaches up to the next one. That fails at the ends of the two runs: the
    // last group uses its stored length, and the last first-page group runs to the end of the
    // first page, as the next offset belongs to the other run.
    if (id + 1 == r->numGroups)
        length = r->lastGroupLength;
    else if (id + 1 == r->firstPageGroups)
        length = static_cast<int64_t>(r->firstPageEnd) - group.offset;
    else
        length = static_cast<int64_t>(r->groups[id + 1].offset) - group.offset;
    AddRange(r, group.offset, length + r->margin);
}

void RequestPage(TavLinearRecord* r, uint32_t i)
{
    // The first page is described by the head alone, so it must be handled before the test for the
    // tables. This lets TavLinearOpen ask for it when no table can be read yet. The head's own
    // bytes have been read already and are left out.
    if (i == r->firstPage) {
        AddRange(r, kTavLinearHeadBytes, static_cast<int64_t>(r->firstPageEnd) + r->margin);
        return;
    }
    if (!r->tablesRead || r->failed || i >= r->numPages)
        return;
    const bool last = i + 1 == r->numPages;
    // The number of objects of the page, and below it d, its length in bytes. Both are differences
    // to the next page, with the stored values for the last one.
    const int64_t g = last ? r->lastPageObjs
                           : static_cast<int64_t>(r->pageFirstObj.values[i + 1]) - r->pageFirstObj.values[i];
    const int64_t offset = r->pageOffset.values[i];
    const int64_t d = last ? r->lastPageLength : static_cast<int64_t>(r->pageOffset.values[i + 1]) - offset;
    const int64_t blockSize = BlockSize(r);
    // The start of the main cross-reference table is asked for once in the record's life, with the
    // first page that gets here.
    if (!r->mainXrefAsked) {
        AddRange(r, r->mainXref, blockSize + 20);
        r->mainXrefAsked = 1;
    }
    AddRange(r, EntryBlock(r, r->mainXref, 0, r->pageFirstObj.values[i]) - 2, 20 * g + 2 * blockSize + 2);
    const uint32_t refStart = r->pageRefCount.values ? r->pageRefStart.values[i] : 0;
    const uint32_t refCount = r->pageRefCount.values ? r->pageRefCount.values[i] : 0;
    bool walked = false;
    int64_t p = 0;
    uint32_t j = 0;
    // Mixes the page's bytes with its shared groups, so that a group is asked for about where the
    // page needs it. With offset 10000, d 1600 and numerators 2, 2 and 5, the page's ranges are
    // 10000 to 10600, 10600 to 10900 and then the rest, with the groups in between.
    if (refCount && d >= 100) {
        const uint64_t limit = static_cast<uint64_t>(1) << std::min<uint32_t>(r->numeratorBits, 63);
        const int64_t sixteenth = d / 16;
        for (; j < refCount && r->pageRefs[refStart + j].numerator < limit; ++j) {
            const int64_t k = r->pageRefs[refStart + j].numerator;
            // The first reference asks for the page from its start. Later ones ask for the stretch
            // since the previous numerator; an equal numerator adds nothing, and a smaller one
            // gives a negative length that AddRange drops.
            if (!walked)
                AddRange(r, offset, sixteenth * (k + 1) + 300);
            else if (k != p)
                AddRange(r, offset + sixteenth * (p + 1) + 300, sixteenth * (k - p));
            RequestGroup(r, r->pageRefs[refStart + j].group);
            p = k;
            walked = true;
        }
        if (walked) {
            // The point where the ranges of the walk stopped; the rest of the page and the margin
            // follow from there.
            const int64_t from = offset + sixteenth * (p + 1) + 300;
            AddRange(r, from, offset + d + r->margin - from);
        }
    }
    // A page of less than 100 bytes is not walked: its groups are asked for here, and then the
    // page in one range.
    for (; j < refCount; ++j)
        RequestGroup(r, r->pageRefs[refStart + j].group);
    if (!walked)
        AddRange(r, offset, d + r->margin);
}

void SendRanges(TavLinearRecord* r)
{
    if (r->ranges->count)
        QSFilePrefetchRanges(r->file, r->ranges->entries, r->ranges->count);
}

// Reads the hint tables once, when a lookup first needs them; failure is
// final and leaves the record unusable.
bool EnsureTables(TavLinearRecord* r);

}  // namespace

// ---- hint stream readers ----------------------------------------------------------

uint32_t TavHintReadUInt32(QSStm* stm)
{
    // The reader lives for this one call, so its position starts at 0 wherever the stream stands.
    HintReader in = {stm, 0};
    return ReadU32(in);
}

uint16_t TavHintReadUInt16(QSStm* stm)
{
    HintReader in = {stm, 0};
    return ReadU16(in);
}

TavHintList TavHintReadFields(QSStm* stm, uint32_t bits, uint32_t byteCount, uint32_t fieldCount)
{
    HintReader in = {stm, 0};
    TavHintList list = {0, nullptr};
    try {
        ReadFields(in, bits, byteCount, fieldCount, &list);
    } catch (const QSException&) {
        // On a raise the list holds the fields read so far and the caller gets no list back, so it
        // is freed here before the error goes on.
        TavHintListFree(&list);
        throw;
    }
    return list;
}

uint32_t TavHintBytesForBits(uint32_t bits)
{
    // Widened first, so that bit counts near the 32-bit limit do not wrap when 7 is added: 9 bits
    // give 2 bytes.
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) + 7) / 8);
}

void TavHintListFree(TavHintList* list)
{
    QSMemFree(list->values);
    // Leaves an empty list, so code that tests the count or the pointer does not touch freed
    // memory.
    list->values = nullptr;
    list->count = 0;
}

// ---- the head ---------------------------------------------------------------------

bool TavLinearReadHintHeader(const uint8_t* bytes, uint32_t count, uint32_t fileLength, TavLinearHead* head)
{
    *head = TavLinearHead{};
    // Fields are filled in as the checks go on, so after an answer of false the head may be half
    // written and must not be used.
    head->fileLength = fileLength;
    uint32_t begin = 0, end = 0;
    if (!FirstDictionary(bytes, count, &begin, &end))
        return false;
    uint32_t value = 0;
    if (!KeyNumber(bytes, begin, end, "Linearized", &value) || value != 1)
        return false;
    // The length in the dictionary must be the file's real length. A file that has grown since,
    // for instance by an appended update, is thus read as an ordinary one.
    if (!KeyNumber(bytes, begin, end, "L", &value) || value != fileLength)
        return false;
    const int32_t h = FindKey(bytes, begin, end, "H");
    if (h < 0)
        return false;
    // "H" has an array as its value, which KeyNumber cannot read. The first two numbers, offset
    // and length of the hint stream, are taken; any after them are ignored.
    uint32_t at = static_cast<uint32_t>(h);
    while (at < end && IsWhite(bytes[at]))
        ++at;
    if (at >= end || bytes[at] != '[')
        return false;
    ++at;
    if (!ReadNumber(bytes, end, &at, &head->hintOffset) || !ReadNumber(bytes, end, &at, &head->hintLength) ||
        head->hintOffset == 0 || head->hintLength == 0)
        return false;
    // The one key that may be missing: the first page is then page 0.
    if (!KeyNumber(bytes, begin, end, "P", &head->firstPage))
        head->firstPage = 0;
    if (!KeyNumber(bytes, begin, end, "O", &head->firstPageObj) || head->firstPageObj == 0)
        return false;
    if (!KeyNumber(bytes, begin, end, "N", &head->numPages) || head->numPages == 0)
        return false;
    if (!KeyNumber(bytes, begin, end, "E", &head->firstPageEnd) || head->firstPageEnd == 0 ||
        head->firstPageEnd >= fileLength)
        return false;
    if (!KeyNumber(bytes, begin, end, "T", &head->mainXref) || head->mainXref == 0 || head->mainXref >= fileLength)
        return false;
    // A page needs bytes of its own: more pages than bytes is damage.
    if (head->numPages > fileLength || head->firstPage >= head->numPages)
        return false;
    // The search begins after the dictionary, so text within it cannot match. The keyword must lie
    // within the given bytes, or the file is not treated as linearized.
    const int32_t xref = FindXrefKeyword(bytes, end, count);
    if (xref < 0)
        return false;
    head->firstXref = static_cast<uint32_t>(xref);
    // Past the four letters of the keyword come the first object number and the number of entries.
    // The second is read for its end position; its value is not kept.
    at = static_cast<uint32_t>(xref) + 4;
    uint32_t entries = 0;
    if (!ReadNumber(bytes, count, &at, &head->firstXrefFirstObj) || !ReadNumber(bytes, count, &at, &entries))
        return false;
    // EntryBlock's base for the first page's entries: the end of the two numbers less the 20 bytes
    // of one entry, so an end at 520 gives 500. The dictionary lies before this point, so the
    // subtraction cannot go below 0.
    head->firstXrefEntries = at - 20;
    return true;
}

// ---- the record ---------------------------------------------------------------------

namespace {

// Runs twice when a linearized file is opened: in TavLinearNewRecord with little more than the
// file length, and again once the head has been read.
void ApplyHead(TavLinearRecord* r, const TavLinearHead& head)
{
    r->fileLength = head.fileLength;
    r->hintOffset = head.hintOffset;
    r->hintLength = head.hintLength;
    r->firstPage = head.firstPage;
    r->firstPageObj = head.firstPageObj;
    r->numPages = head.numPages;
    r->firstPageEnd = head.firstPageEnd;
    r->mainXref = head.mainXref;
    r->firstXref = head.firstXref;
    r->firstXrefFirstObj = head.firstXrefFirstObj;
    r->firstXrefEntries = head.firstXrefEntries;
}

}  // namespace

TavLinearRecord* TavLinearNewRecord(QSFile* file, const TavLinearHead& head, uint32_t margin)
{
    TavLinearRecord* r = static_cast<TavLinearRecord*>(QSMemCallocOrRaise(1, sizeof(TavLinearRecord)));
    r->file = file;
    // The memory starts as zeros, but 0 is a valid page, so "no request yet" and "no thumbnail"
    // need -1.
    r->lastReqStart = -1;
    r->lastThumbPage = -1;
    r->margin = margin;
    ApplyHead(r, head);
    if (QSGuarded([&] {
            r->ranges = QSRangeListNew();
            QSPurgeProcRegister(TavLinearPurgeProc, r, kTavLinearPurgePriority);
            // Set after the registration has succeeded, so that TavLinearFree takes back just what
            // was done when one of these steps raises.
            r->purgeRegistered = 1;
        })) {
        TavLinearFree(r);
        QSRaise(QSGetExcErrorCode());
    }
    return r;
}

// Empties the tables and keeps the head, the flags and the requests made. It does not touch
// tablesRead; a caller that goes on using the record has to set that itself.
void TavLinearFreeTables(TavLinearRecord* r)
{
    TavHintListFree(&r->pageFirstObj);
    TavHintListFree(&r->pageOffset);
    TavHintListFree(&r->pageObjCount);
    TavHintListFree(&r->pageRefStart);
    TavHintListFree(&r->pageRefCount);
    TavHintListFree(&r->thumbObjs);
    TavHintListFree(&r->thumbOffsets);
    TavHintListFree(&r->formGroups);
    QSMemFree(r->pageRefs);
    r->pageRefs = nullptr;
    r->pageRefTotal = 0;
    QSMemFree(r->groups);
    r->groups = nullptr;
    // With no groups, the range test in RequestGroup stops every lookup in the freed list. The -1
    // below does the same for thumbnails.
    r->numGroups = 0;
    r->lastThumbPage = -1;
}

void TavLinearReadHintTables(TavLinearRecord* r, QSStm* data, const TavHintTableOffsets& offsets)
{
    TavLinearFreeTables(r);
    // A negative offset means that the table is not in the stream.
    r->hasThumbTable = offsets.thumb >= 0;
    r->hasOutlineTable = offsets.outline >= 0;
    r->hasArticleTable = offsets.article >= 0;
    r->hasFormTable = offsets.form >= 0;
    r->hasDestTable = offsets.dest >= 0;
    const bool optional = r->hasThumbTable || r->hasOutlineTable || r->hasArticleTable || r->hasFormTable ||
                          r->hasDestTable;
    try {
        // Raised inside the try block, so the way out is the same as for damage found later.
        if (offsets.shared < 0)
            QSRaise(kTavSynErrBadLinearized);
        HintReader in = {data, 0};
        // The page table is at the start of the decoded stream. The shared table comes next
        // because its reader needs the pages.
        ReadPageTable(r, in);
        SkipTo(in, offsets.shared);
        ReadSharedTable(r, in, optional);
        // The optional tables in the order they lie in the stream.
        struct Table {
            int32_t offset;
            int kind;
        } tables[5] = {{offsets.thumb, 0}, {offsets.outline, 1}, {offsets.article, 2}, {offsets.dest, 3}, {offsets.form, 4}};
        // SkipTo cannot go back, so the tables must be visited by rising offset. Absent ones have
        // a negative offset, sort to the front and are passed over.
        std::stable_sort(tables, tables + 5, [](const Table& a, const Table& b) { return a.offset < b.offset; });
        for (const Table& table : tables) {
            if (table.offset < 0)
                continue;
            SkipTo(in, table.offset);
            switch (table.kind) {
            case 0: ReadThumbTable(r, in); break;
            case 1: ReadGenericTable(r, in, &r->outline); break;
            case 2: ReadGenericTable(r, in, &r->article); break;
            case 3: ReadGenericTable(r, in, &r->dest); break;
            default: ReadFormTable(r, in); break;
            }
        }
    } catch (const QSException&) {
        // No half-read table is left behind: either the whole set is there or none of it.
        TavLinearFreeTables(r);
        throw;
    }
    r->tablesRead = 1;
}

uint32_t TavLinearPurgeProc(int32_t, void* clientData)
{
    TavLinearRecord* r = static_cast<TavLinearRecord*>(clientData);
    // While busy is set, the tables may be in the middle of being filled and must stay. A failed
    // record has nothing left to give back.
    if (r->busy || !r->tablesRead || r->failed)
        return 0;
    TavLinearFreeTables(r);
    // Makes the next lookup read the tables again through EnsureTables, so a purge costs time but
    // loses nothing.
    r->tablesRead = 0;
    return 1;
}

// Must be called before the first lookup that needs the tables: EnsureTables takes a missing
// document as a failure, and that failure is final.
void TavLinearSetDoc(TavLinearRecord* record, TavDoc* doc)
{
    if (record)
        record->tavDoc = doc;
}

void TavLinearFree(TavLinearRecord* r)
{
    if (!r)
        return;
    // Unregistered first, so the purge procedure cannot be called with a record that is being
    // taken apart. The file and the document are not closed here.
    if (r->purgeRegistered)
        QSPurgeProcUnregister(TavLinearPurgeProc, r);
    TavLinearFreeTables(r);
    if (r->ranges)
        QSRangeListFree(r->ranges);
    QSMemFree(r);
}

bool TavLinearIsUsable(const TavLinearRecord* record)
{
    return record && !record->failed;
}

int32_t TavLinearGetNumPages(TavLinearRecord* record)
{
    return TavLinearIsUsable(record) ? static_cast<int32_t>(record->numPages) : -1;
}

bool TavLinearRequestPages(TavLinearRecord* r, int32_t start, int32_t count)
{
    if (!TavLinearIsUsable(r))
        return false;
    // A request that starts at the first page goes ahead without the tables. When it spans further
    // pages, RequestPage leaves those out as long as the tables are unread.
    if (!r->tablesRead && static_cast<uint32_t>(start) != r->firstPage && !EnsureTables(r))
        return false;
    // Pages within the last request are not asked for again. After start 4 with count 3, a request
    // for start 5 with count 2 ends at 7 as well and is already covered.
    if (r->lastReqStart >= 0 && start >= r->lastReqStart &&
        static_cast<int64_t>(start) + count <= static_cast<int64_t>(r->lastReqStart) + r->lastReqCount)
        return true;
    r->lastReqStart = start;
    r->lastReqCount = count;
    QSRangeListClear(r->ranges);
    // A new request replaces the one before it, so what is still outstanding is cancelled; the
    // first request has nothing to cancel.
    if (r->requested) {
        if (r->file && r->file->requestTracker)
            QSFileCancelRequests(r->file);
    } else {
        r->requested = 1;
    }
    // Counted in 64 bits so that start plus count cannot overflow. Page numbers below 0 are
    // stepped over.
    for (int64_t i = start; i < static_cast<int64_t>(start) + count; ++i) {
        if (i >= 0 && i <= UINT32_MAX)
            RequestPage(r, static_cast<uint32_t>(i));
    }
    SendRanges(r);
    return true;
}

void TavLinearRequestRanges(TavLinearRecord* r, uint8_t what, uint32_t)
{
    if (!TavLinearIsUsable(r) || !EnsureTables(r))
        return;
    QSRangeListClear(r->ranges);
    if (what & 1) {
        // The form's bytes are asked for once in the record's life.
        if (!r->hasFormTable || r->formAsked)
            return;
        r->formAsked = 1;
        AddRange(r, r->form.offset, static_cast<int64_t>(r->form.length) + r->margin);
        AddRange(r, EntryBlock(r, r->mainXref, 0, r->form.firstObj) - 2, BlockSize(r) + 22);
        for (uint32_t i = 0; i < r->formGroups.count; ++i)
            RequestGroup(r, r->formGroups.values[i]);
    }
    // Asks for the whole file, the end first: the last 1024 bytes, then the last 8192, then the
    // middle. For 50000 bytes the ranges start at 48976, 41808 and 1024. In a short file the
    // ranges that become empty are dropped by AddRange.
    if (what & 2) {
        const int64_t length = r->fileLength;
        AddRange(r, length - 1024, 1024);
        if (length > 10240)
            AddRange(r, length - 8192, 8192);
        AddRange(r, 1024, length - 2048);
    }
    SendRanges(r);
}

int32_t TavLinearPageAtOffset(TavLinearRecord* r, uint32_t offset)
{
    if (!TavLinearIsUsable(r) || !EnsureTables(r) || r->pageOffset.count == 0)
        return -1;
    const uint32_t* offsets = r->pageOffset.values;
    const uint32_t n = r->pageOffset.count;
    // The last page whose offset is at or below the object's.
    const uint32_t* at = std::upper_bound(offsets, offsets + n, offset);
    if (at == offsets)
        return -1;
    // With offsets 1000, 1200 and 1500 and a last length of 300, offset 1250 finds 1500 as the
    // first greater one and so page 1.
    const uint32_t page = static_cast<uint32_t>(at - offsets - 1);
    // An offset in an earlier page is below the next page's start by the search itself, so this
    // test matters for the last page: in the example, 1850 lies past 1800 and belongs to no page.
    const uint64_t length = page + 1 == n ? r->lastPageLength : offsets[page + 1] - offsets[page];
    if (offset >= offsets[page] + length)
        return -1;
    return static_cast<int32_t>(page);
}

int32_t TavLinearThumbOffset(TavLinearRecord* r, int32_t page)
{
    if (!TavLinearIsUsable(r))
        return 0;
    // For a page other than the first, this request reads the tables on its way. If they are still
    // unread afterwards, the test below answers 0.
    if (!r->tablesRead)
        TavLinearRequestPages(r, page, 1);
    if (!r->tablesRead || r->failed || page < 0 || page > r->lastThumbPage ||
        static_cast<uint32_t>(page) >= r->thumbOffsets.count)
        return 0;
    return static_cast<int32_t>(r->thumbOffsets.values[page]);
}

bool TavLinearThumbKnown(TavLinearRecord* r, int32_t page)
{
    return TavLinearThumbOffset(r, page) > 0;
}

bool TavLinearHasThumbHints(TavLinearRecord* r)
{
    // EnsureTables must come before the flag, as the flag is set while the tables are read.
    return TavLinearIsUsable(r) && EnsureTables(r) && r->hasThumbTable;
}

bool TavLinearOpen(TavLinearRecord** record, QSFile* file, uint32_t bufferSize, int32_t* start, int32_t* base)
{
    *record = nullptr;
    *start = 0;
    *base = 0;
    uint32_t arriving = 0;
    // An error in asking counts as "nothing more is arriving" and does not stop the opening.
    if (QSGuarded([&] { arriving = QSFileHasMoreBytes(file) & 3; }))
        arriving = 0;
    const uint32_t fileLength = QSFileGetEOF(file);
    TavLinearHead head;
    // Set before the head is read, so that AddRange can cut ranges to the file even when the file
    // turns out not to be linearized.
    head.fileLength = fileLength;
    TavLinearRecord* r = TavLinearNewRecord(file, head, bufferSize);
    // Keeps the purge procedure off the record until it is ready to be handed over.
    r->busy = 1;
    const uint16_t oldNoWait = QSFileSetFlags(file, 0);
    uint8_t* bytes = nullptr;
    int32_t got = 0;
    bool linearized = false;
    // Nothing may leave this block by a raise: the file's flags have to be put back and the buffer
    // freed first. The error is raised again at the end.
    const QSErrorCode error = QSGuarded([&] {
        bytes = static_cast<uint8_t*>(QSMemAllocOrRaise(kTavLinearHeadBytes));
        QSFileSetPos(file, 0);
        got = QSFileRead(file, bytes, kTavLinearHeadBytes);
        if (got == static_cast<int32_t>(kTavLinearHeadBytes) &&
            TavLinearReadHintHeader(bytes, kTavLinearHeadBytes, fileLength, &head)) {
            linearized = true;
            // Must come before the request, which takes the first page and its end from the
            // record.
            ApplyHead(r, head);
            *start = static_cast<int32_t>(head.firstXref);
            *base = static_cast<int32_t>(head.mainXref);
            TavLinearRequestPages(r, static_cast<int32_t>(head.firstPage), 1);
        } else if (got > 0) {
            QSRangeListClear(r->ranges);
            // An ordinary file is fetched by size: a small one whole after its first 1024 bytes, a
            // middling one with its end first, and of one above 2000000 bytes just the last
            // 2000000.
            if (fileLength > 1024 && fileLength < 20480) {
                AddRange(r, 1024, fileLength - 1024);
            } else if (fileLength >= 20480 && fileLength <= 2000000) {
                AddRange(r, fileLength - 1024, 1024);
                AddRange(r, fileLength - 8192, 8192);
                AddRange(r, 1024, static_cast<int64_t>(fileLength) - 2048);
            } else if (fileLength > 2000000) {
                AddRange(r, fileLength - 2000000, 2000000);
            }
            SendRanges(r);
        }
        if (got <= 0)
            QSRaise(kQSFileErrRead);
    });
    QSFileSetFlags(file, oldNoWait);
    QSMemFree(bytes);
    // The record serves to order bytes that are still arriving. When none are, it is freed and the
    // caller gets null, though the answer may still be true, with start and base set.
    if (error || !linearized || got < static_cast<int32_t>(kTavLinearHeadBytes) || !arriving) {
        TavLinearFree(r);
        r = nullptr;
    }
    if (error)
        QSRaise(error);
    if (r) {
        r->busy = 0;
        *record = r;
    }
    return linearized;
}

namespace {

bool EnsureTables(TavLinearRecord* r)
{
    // Also set after a failed attempt, so damaged tables are not read again at each lookup.
    if (r->tablesRead)
        return !r->failed;
    // Reading can allocate memory; the count keeps a purge from taking the tables while they are
    // being filled.
    ++r->busy;
    QSStm* data = nullptr;
    const QSErrorCode error = QSGuarded([&] {
        // The hint stream lives in the object layer: a record without its
        // document has no tables to read.
        if (!r->tavDoc)
            QSRaise(kTavSynErrBadLinearized);
        // The stream object is kept in the record, so reading again after a purge does not need to
        // find it anew.
        if (TavObjGetType(r->hintStream) != TavStream)
            r->hintStream = TavReadObjectAt(r->tavDoc, TavStream, static_cast<int32_t>(r->hintOffset));
        const TavObj dict = TavStreamDict(r->hintStream);
        TavHintTableOffsets offsets;
        const struct {
            const char* key;
            int32_t* offset;
        } keys[] = {{"S", &offsets.shared}, {"T", &offsets.thumb},   {"O", &offsets.outline},
                    {"A", &offsets.article}, {"V", &offsets.form}, {"E", &offsets.dest}};
        for (const auto& key : keys) {
            const TavObj value = TavDictGet(dict, QSAtomFromString(key.key));
            // A key that is missing or not an integer leaves the offset at its default. A negative
            // number is raised to 0 and so counts as present.
            if (TavObjGetType(value) == TavInteger)
                *key.offset = std::max(0, TavIntegerValue(value));
        }
        if (offsets.shared < 0)
            QSRaise(kTavSynErrBadLinearized);
        data = TavStreamOpenStm(r->hintStream, kTavStreamDecoded);
        TavLinearReadHintTables(r, data, offsets);
    });
    // Outside the guarded block, so the stream is closed after success and after an error.
    if (data)
        QSStmClose(data);
    if (error) {
        // The error is not passed on: callers see false, and from then on TavLinearIsUsable
        // refuses the record.
        TavLinearFreeTables(r);
        r->failed = 1;
    }
    r->tablesRead = 1;
    --r->busy;
    return !r->failed;
}

// The file offset in an object's cross-reference entry, read from the
// file when still unset; 0 when it has none.
int32_t EntryOffset(TavDoc* doc, uint32_t number)
{
    // Object numbers come from the file, so one outside the table is answered with 0 before the
    // entry is looked up.
    if (number >= doc->objCount)
        return 0;
    TavEntry* entry = TavStoreGetEntry(doc, number, 1);
    if (entry->position == kTavPosUnread) {
        TavStoreLoadEntry(doc, number);
        // The entry is fetched again after loading, so that the pointer from before the load is
        // not relied on.
        entry = TavStoreGetEntry(doc, number, 1);
    }
    return entry->position > 0 ? entry->position : 0;
}

}  // namespace

bool TavLinearTablesReady(TavLinearRecord* r)
{
    return TavLinearIsUsable(r) && EnsureTables(r);
}

TavObj TavLinearLoadObject(TavLinearRecord* r, TavObj, int32_t page)
{
    if (!TavLinearIsUsable(r) || !EnsureTables(r) || !r->tavDoc)
        return TavNewNull();
    int32_t offset = 0;
    // The first page's dictionary is found through its cross-reference entry, other pages through
    // the offsets of the hint table. An offset of 0 means unknown and gives null.
    if (page >= 0 && static_cast<uint32_t>(page) == r->firstPage)
        offset = EntryOffset(r->tavDoc, r->firstPageObj);
    else if (page >= 0 && static_cast<uint32_t>(page) < r->pageOffset.count)
        offset = static_cast<int32_t>(r->pageOffset.values[page]);
    if (offset <= 0)
        return TavNewNull();
    TavObj dict = TavNewNull();
    const QSErrorCode error = QSGuarded([&] { dict = TavReadObjectAt(r->tavDoc, TavDict, offset); });
    // A stop asked for by the user goes on to the caller and is not mistaken for a page that
    // cannot be read. Other errors give null.
    if (error == kQSFileErrUserRequestedStop)
        QSRaise(error);
    return error ? TavNewNull() : dict;
}

int32_t TavLinearObjectHint(TavLinearRecord* r, TavObj pageObj)
{
    if (!TavLinearIsUsable(r) || !r->tavDoc || !TavObjIsIndirect(pageObj))
        return -1;
    // From object number to file offset, from there to the page whose bytes hold it, and then that
    // page is requested. A direct object has no number of its own and is refused above.
    const int32_t offset = EntryOffset(r->tavDoc, TavObjNumber(pageObj));
    if (offset <= 0)
        return -1;
    const int32_t page = TavLinearPageAtOffset(r, static_cast<uint32_t>(offset));
    if (page >= 0)
        TavLinearRequestPages(r, page, 1);
    return page;
}

TavObj TavLinearLoadThumb(TavLinearRecord* r, int32_t page)
{
    const int32_t offset = TavLinearThumbOffset(r, page);
    // The order of the tests matters: for a null record the offset is 0, so r is not followed.
    if (offset <= 0 || !r->tavDoc)
        return TavNewNull();
    const uint16_t oldNoWait = QSFileSetFlags(r->file, 0);
    TavObj thumb = TavNewNull();
    const QSErrorCode error = QSGuarded([&] { thumb = TavReadObjectAt(r->tavDoc, TavStream, offset); });
    // The flags are restored before the error is raised, so the file is left as it was found on
    // both ways out. Unlike TavLinearLoadObject, this passes every error on.
    QSFileSetFlags(r->file, oldNoWait);
    if (error)
        QSRaise(error);
    return thumb;
}
