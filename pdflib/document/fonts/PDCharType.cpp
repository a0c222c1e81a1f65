// Single-byte and CMap-based character types, the library's table cache,
// code splitting and text conversion.
#include "pdflib/document/fonts/PDCharType.h"

#include <cstring>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

// Gives a length in bytes, not codes, for both kinds of type. The text ends at its first zero
// byte, and null reads as empty.
int32_t TextLength(PDCharType*, const uint8_t* text)
{
    return text ? static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text))) : 0;
}

// ---- single-byte -----------------------------------------------------------------------
const uint8_t* NextWord(PDCharType*, const uint8_t** cursor, int32_t* count, int32_t* length, int32_t splitType)
{
    // For other split types the whole rest is one word: length takes all of count, and the cursor
    // stays at the word's start.
    if (splitType != 0 && splitType != 1 && splitType != 3) {
        *length = *count;
        *count = 0;
        return nullptr;
    }
    const uint8_t separator = splitType == 1 ? '\t' : ' ';
    const uint8_t* p = *cursor;
    for (int32_t i = 0; i < *count; ++i) {
        // The separator is consumed but not counted in the word. With "ab cd" and count 5 the hit
        // is at i = 2: length becomes 2, the cursor points at "c", count drops to 2, and the
        // returned pointer is the space itself.
        if (p[i] == separator) {
            *length = i;
            *cursor = p + i + 1;
            *count -= i + 1;
            return p + i;
        }
    }
    *length = *count;
    *cursor = p + *count;
    *count = 0;
    return nullptr;
}

int32_t IsSpace(PDCharType*, const uint8_t* pointer, int32_t) { return *pointer == ' '; }
// Every code is one byte, so no walk through the text is needed; n = 0 gives -1.
int32_t LastByteOffset(PDCharType*, const uint8_t*, int32_t n) { return n - 1; }
void DestroySingleByte(PDCharType* type) { QSMemFree(type); }
uint32_t One(PDCharType*, const uint8_t*, int32_t) { return 1; }
int32_t OneInt(PDCharType*, const uint8_t*, int32_t) { return 1; }
int32_t IsReturn(PDCharType*, const uint8_t* pointer, int32_t) { return *pointer == '\r'; }

// The slots are filled by position, so this list and kCMapProcs must both keep the field order of
// PDCharTypeProcs.
const PDCharTypeProcs kSingleByteProcs = {TextLength, NextWord, IsSpace, LastByteOffset,
                                          DestroySingleByte, One, OneInt, IsReturn};

// ---- CMap-based ------------------------------------------------------------------------
PDCMapCharType* AsCMapType(PDCharType* type) { return reinterpret_cast<PDCMapCharType*>(type); }

int32_t CMapIsBreak(PDCharType* type, const uint8_t* pointer, int32_t count)
{
    return (PDCharTypeOfNextCode(type, pointer, count) & kPDCharTypeBreak) != 0;
}
// Returns the masked bits themselves, where CMapIsBreak reduces its answer to 0 or 1.
uint32_t CMapSeparatorFlags(PDCharType* type, const uint8_t* pointer, int32_t count)
{
    return PDCharTypeOfNextCode(type, pointer, count) & kPDCharTypeSeparator;
}
int32_t CMapIsWordPart(PDCharType* type, const uint8_t* pointer, int32_t count)
{
    return (PDCharTypeOfNextCode(type, pointer, count) & (0x2 | 0x8 | 0x10 | 0x100)) != 0;
}
int32_t Zero(PDCharType*, const uint8_t*, int32_t) { return 0; }


// Types with the same cidSystem share one cached table, so the last of them to go releases it. The
// cache work has to come before the type is freed, because the lookup key lies inside the type.
void DestroyCMapType(PDCharType* type)
{
    PDCMapCharType* cmapType = AsCMapType(type);
    PDLibraryRecord* library = PDGetLibraryRecord();
    QSHashTable* cache = library ? static_cast<QSHashTable*>(library->charTypeTable) : nullptr;
    if (cache) {
        PDCharTypeTableEntry* entry =
            static_cast<PDCharTypeTableEntry*>(QSHashTableFind(cache, &cmapType->cidSystem));
        // The count is tested before it is lowered so that it cannot pass below zero. The table is
        // freed first, while the entry that points to it is still in the cache.
        if (entry && entry->useCount > 0 && --entry->useCount == 0) {
            PDResFree(entry->table);
            QSHashTableRemove(cache, &cmapType->cidSystem);
        }
    }
    QSMemFree(type);
}

const PDCharTypeProcs kCMapProcs = {TextLength, PDCharTypeNextBreak, CMapIsBreak, PDCharTypeLastCodeOffset,
                                    DestroyCMapType, CMapSeparatorFlags, CMapIsWordPart, Zero};

// Reads a low-byte-first word: bytes 34 12 (hex) give 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

PDCharType* PDCharTypeNewSingleByte(uint32_t parameter)
{
    PDSingleByteCharType* type = static_cast<PDSingleByteCharType*>(QSMemAllocOrRaise(sizeof(PDSingleByteCharType)));
    type->procs = &kSingleByteProcs;
    type->parameter = parameter;
    return reinterpret_cast<PDCharType*>(type);
}

// Finds or creates the cache entry for cidSystem, then builds a type that borrows the entry's
// table. Failures are raised, not returned as null. The entry's use count rises only once the type
// has been allocated, so a failed call leaves the counts as they were.
PDCharType* PDCharTypeNew(PDCodeMap* codeMap, TavObj, QSAtom cidSystem)
{
    PDLibraryRecord* library = PDGetLibraryRecord();
    if (!library)
        QSRaise(kQSErrBadParm);
    if (!library->charTypeTable)
        library->charTypeTable = QSHashTableNew(7, sizeof(QSAtom), sizeof(PDCharTypeTableEntry), PDAtomKeyHash, PDAtomKeyEqual);
    QSHashTable* cache = static_cast<QSHashTable*>(library->charTypeTable);
    PDCharTypeTableEntry* entry = static_cast<PDCharTypeTableEntry*>(QSHashTableFind(cache, &cidSystem));
    if (!entry) {
        PDCharTypeTableEntry fresh{0, nullptr, 0};
        uint32_t length = 0;
        // A collection without a table gets an entry with none.
        if (cidSystem != kQSAtomNone)
            fresh.table = PDResLoadByKind(QSAtomGetString(cidSystem), kPDResCharType, &length);
        // A record takes six bytes and a trailing partial one is ignored: 20 bytes give 3 records.
        fresh.recordCount = fresh.table ? length / 6 : 0;
        // The add is guarded so that the freshly loaded table can be freed before the error is
        // raised again; otherwise it would leak.
        const QSErrorCode code = QSGuarded([&] { QSHashTableAdd(cache, &cidSystem, &fresh); });
        if (code) {
            PDResFree(fresh.table);
            QSRaise(code);
        }
        // Use counts must be kept in the cache's entry, which DestroyCMapType looks up, and not in
        // the local record.
        entry = static_cast<PDCharTypeTableEntry*>(QSHashTableFind(cache, &cidSystem));
    }
    PDCMapCharType* type = static_cast<PDCMapCharType*>(QSMemAlloc(sizeof(PDCMapCharType)));
    if (!type) {
        // A zero count means that no type uses the entry, so no later destroy would ever remove
        // it.
        if (entry->useCount == 0) {
            PDResFree(entry->table);
            QSHashTableRemove(cache, &cidSystem);
        }
        QSRaise(kQSErrNoMemory);
    }
    ++entry->useCount;
    type->procs = &kCMapProcs;
    // Only the pointer is kept, and DestroyCMapType does not release it, so the code map must
    // outlive the type.
    type->codeMap = codeMap;
    type->separator = 9;
    type->recordCount = entry->recordCount;
    type->table = entry->table;
    type->cidSystem = cidSystem;
    return reinterpret_cast<PDCharType*>(type);
}

// Classifies the next code without consuming it: decoding moves local copies of the cursor and
// count. An undecodable code and a value outside every record both give 0.
uint32_t PDCharTypeOfNextCode(PDCharType* type, const uint8_t* pointer, int32_t count)
{
    PDCMapCharType* cmapType = AsCMapType(type);
    PDCodeInfo info;
    const uint8_t* cursor = pointer;
    int32_t left = count;
    if (!cmapType->codeMap->procs->nextCodeInfo(cmapType->codeMap, &cursor, &left, 0, &info))
        return 0;
    if (!cmapType->table)
        return kPDCharTypeNoTable;
    // Each record holds three words: flags, low value, high value. Records must be sorted by low
    // value, since the scan gives up at the first one starting above the value. With ranges 1-1
    // and 34-59, value 20 passes the first, meets 34 > 20 and returns 0.
    for (uint32_t i = 0; i < cmapType->recordCount; ++i) {
        const uint8_t* record = cmapType->table + 6 * i;
        if (Word(record + 2) > info.value)
            return 0;
        if (Word(record + 4) >= info.value)
            return Word(record);
    }
    return 0;
}

// Steps code by code to the next break and returns its address, leaving the cursor just after it.
// The break is not counted. codeCount is only added to, so the caller must set its starting value.
const uint8_t* PDCharTypeNextBreak(PDCharType* type, const uint8_t** cursor, int32_t* count, int32_t* codeCount,
                                   int32_t splitType)
{
    PDCMapCharType* cmapType = AsCMapType(type);
    PDCodeMap* map = cmapType->codeMap;
    while (*count > 0) {
        const uint8_t* at = *cursor;
        const int32_t length = map->procs->codeLength(map, at, *count);
        // Stopping here prevents an endless loop on a code without a length; count stays above
        // zero, unlike at the normal end of the text.
        if (length <= 0)
            return nullptr;
        bool stop;
        if (splitType == 0)
            stop = (PDCharTypeOfNextCode(type, at, *count) & kPDCharTypeBreak) != 0;
        else if (splitType == 1)
            stop = length == 1 && *at == cmapType->separator;
        else if (splitType == 3)
            stop = length == 1 && *at == ' ';
        else
            stop = false;
        *cursor += length;
        *count -= length;
        if (stop)
            return at;
        ++*codeCount;
    }
    return nullptr;
}

// Codes vary in length, so the last one can only be found by walking from the start. Lengths 1, 2,
// 2 with n = 5 set last to 0, 1, then 3. An empty text gives 0.
int32_t PDCharTypeLastCodeOffset(PDCharType* type, const uint8_t* pointer, int32_t n)
{
    PDCodeMap* map = AsCMapType(type)->codeMap;
    int32_t offset = 0, last = 0;
    while (offset < n) {
        last = offset;
        const int32_t length = map->procs->codeLength(map, pointer + offset, n - offset);
        if (length <= 0)
            break;
        offset += length;
    }
    return last;
}

// Frees the tables whatever their use counts, so a type still holding one must not classify codes
// afterwards.
void PDCharTypeTableFree(void* table)
{
    QSHashTable* cache = static_cast<QSHashTable*>(table);
    if (!cache)
        return;
    QSHashTableEnum(cache, [](void*, void*, void* value) -> uint16_t {
        PDResFree(static_cast<PDCharTypeTableEntry*>(value)->table);
        return 1;
    }, nullptr);
    QSHashTableFree(cache);
}

// Arguments: the encoding record (its first field is its code map); the
// cursor; the caller's position records (one per source byte) or null;
// the bytes left; the font number of the run (-1 until its first code);
// the destination; the out position records or null; in the capacity and
// out the bytes written; out the code count; whether position records go
// one per destination byte.
int32_t PDCharTypeSplitCodes(void* encoding, const uint8_t** cursor, uint8_t** positions, int32_t* count,
                             int16_t* fontNumber, uint8_t* destination, uint8_t* outPositions,
                             uint16_t* capacityInBytesOut, uint16_t* codeCount, int32_t perByte)
{
    PDCodeMap* map = *static_cast<PDCodeMap**>(encoding);
    // The capacity must be read first, because the same variable later returns the bytes written.
    // outPositions needs room for this many records, as all of them are cleared.
    const uint32_t capacity = *capacityInBytesOut;
    if (outPositions)
        std::memset(outPositions, 0, capacity * kPDPositionRecordSize);
    uint32_t written = 0;
    *codeCount = 0;
    *fontNumber = -1;
    int32_t left = *count;
    // A code writes at most 4 bytes, so this check keeps each write within the destination. The
    // comparison is strict: capacity 10 admits another code up to written = 5, and capacity 4
    // admits none.
    while (written + 4 < capacity && left > 0) {
        const uint8_t* before = *cursor;
        const int32_t leftBefore = left;
        PDCodeInfo info;
        if (!map->procs->nextCodeInfo(map, cursor, &left, 0, &info)) {
            *count = left;
            *capacityInBytesOut = static_cast<uint16_t>(written);
            return 0;
        }
        if (*fontNumber != -1 && *fontNumber != static_cast<int16_t>(info.fontNumber)) {
            // A run never mixes font numbers: the code goes back.
            *cursor = before;
            // Decoding has already moved both cursor and left, so both are restored; the next call
            // then starts its own run with this code.
            left = leftBefore;
            break;
        }
        *fontNumber = static_cast<int16_t>(info.fontNumber);
        uint32_t length;
        uint32_t records = 1;
        if (info.kind == kPDCodeKindCID || info.kind == kPDCodeKindNotdef) {
            length = 2;
        } else {
            // Lengths outside 1 to 4 fall back to 1, which keeps the loop's 4-byte margin valid.
            length = info.valueLength >= 1 && info.valueLength <= 4 ? info.valueLength : 1;
            if (perByte)
                records = length;
        }
        if (info.kind == kPDCodeKindString) {
            // The value is the address of the string's bytes (none: a zero).
            destination[written] = 0;
            if (info.value && info.valueLength >= 1 && info.valueLength <= 4)
                std::memcpy(destination + written, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(info.value)),
                            length);
        } else {
            // Values are written high byte first: 0x1234 with length 2 gives 12 34 (hex).
            for (uint32_t i = 0; i < length; ++i)
                destination[written + i] = static_cast<uint8_t>(info.value >> (8 * (length - 1 - i)));
        }
        written += length;
        // Each output record repeats the position of the code's first source byte, so a 3-byte
        // value in per-byte mode gets three equal records.
        if (outPositions && positions && *positions) {
            for (uint32_t r = 0; r < records; ++r)
                std::memcpy(outPositions + r * kPDPositionRecordSize, *positions, kPDPositionRecordSize);
            outPositions += records * kPDPositionRecordSize;
        }
        // The source has one record per byte, so a 2-byte code moves on two records however many
        // bytes it wrote.
        if (positions && *positions)
            *positions += info.codeLength * kPDPositionRecordSize;
        *codeCount = static_cast<uint16_t>(*codeCount + (info.kind == kPDCodeKindCID || info.kind == kPDCodeKindNotdef
                                                             ? 1
                                                             : (perByte ? length : 1)));
    }
    *count = left;
    *capacityInBytesOut = static_cast<uint16_t>(written);
    // Running out of room or meeting another font number also counts as success; a nonzero count
    // tells the caller to call again.
    return 1;
}

// Converts in two steps, source to intermediate bytes through first, then those to the destination
// through second, whose result is returned unchanged. Returns 0 when memory runs out or the first
// step yields nothing.
int32_t PDTextConvert(PDCodeMap* first, PDCodeMap* second, const uint8_t* source, int32_t length,
                      uint8_t* destination, int32_t capacity)
{
    uint8_t local[256];
    uint8_t* buffer = local;
    int32_t decoded = PDCMapDecodeString(first, source, length, buffer, sizeof local);
    // A negative result carries the size needed: -300 leads to a 300-byte buffer and a second
    // decoding from the start.
    if (decoded < 0) {
        buffer = static_cast<uint8_t*>(QSMemAlloc(static_cast<uint32_t>(-decoded)));
        if (!buffer)
            return 0;
        decoded = PDCMapDecodeString(first, source, length, buffer, -decoded);
    }
    int32_t result = 0;
    if (decoded > 0)
        result = PDCMapDecodeString(second, buffer, decoded, destination, capacity);
    // Only a buffer from the heap may be freed; short texts stay in the local array.
    if (buffer != local)
        QSMemFree(buffer);
    return result;
}
