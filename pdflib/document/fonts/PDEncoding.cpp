// The built-in encodings, the Symbol table, the host tables, encoding
// indexes, custom encodings and their per-document cache, and recoding.
#include "pdflib/document/fonts/PDEncoding.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/fonts/PDCMap.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

// Builds and hands out the records that tell how a simple or composite font's codes map to glyph
// names, host codes and PDFDoc codes. PDEncodingsInit fills the built-in records and the Symbol
// table, and must run before a built-in or dictionary-based encoding is asked for.
// PDEncodingIndexInList turns an Encoding object into an index: below 5 for a built-in, 5 or more
// for an object in the document's list. PDEncodingAcquireFor turns the index into a record, built
// on demand and counted as in use until PDEncodingRelease. The recoding functions read the
// record's tables, where -1 means no counterpart.
struct SymbolPair {
    const char* name;
    uint16_t code;
};
const SymbolPair kSymbolPairs[] = {
#include "SymbolEncoding.inc"
};

PDEncodingRec* gBuiltIn = nullptr;
QSHashTable* gSymbolTable = nullptr;
// One counter stamps records for every document's cache, but stamps are compared within one list,
// so only their order there matters.
uint32_t gUseCounter = 0;

// ---- the single-byte code map ------------------------------------------------------------
struct SingleByteMap {
    // Must stay first: callers hold this struct as a PDCodeMap and reach the functions through
    // that leading pointer.
    const PDCodeMapProcs* procs;
    // Borrowed, usually the glyphNames array of the encoding record that owns the map; Release
    // does not free it. Names stored in the array later show through the map.
    const char* const* glyphNames;
};

int32_t NextCodeInfo(PDCodeMap* map, const uint8_t** cursor, int32_t* count, int32_t, PDCodeInfo* info)
{
    if (*count <= 0)
        return 0;
    const uint8_t code = **cursor;
    const char* const* names = reinterpret_cast<SingleByteMap*>(map)->glyphNames;
    // Both the array and an entry in it may be null. The kind is still kPDCodeKindString then,
    // with value 0 and length 0, so a caller must test the value before reading the name.
    const char* name = names ? names[code] : nullptr;
    info->code = code;
    info->codeLength = 1;
    info->fontNumber = 0;
    info->kind = kPDCodeKindString;
    info->value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    info->valueLength = static_cast<uint16_t>(name ? std::strlen(name) : 0);
    ++*cursor;
    --*count;
    return 1;
}

int32_t NextCodeBytes(PDCodeMap*, const uint8_t** cursor, int32_t* count, uint8_t* destination,
                      uint16_t* fontNumber)
{
    if (*count <= 0)
        return 0;
    destination[0] = **cursor;
    *fontNumber = 0;
    ++*cursor;
    --*count;
    return 1;
}

uint32_t NextCode(PDCodeMap*, const uint8_t** cursor, int32_t* count)
{
    // The 0 for an empty text looks the same as a real code 0; a caller tells them apart by
    // checking the count beforehand.
    if (*count <= 0)
        return 0;
    const uint8_t code = **cursor;
    ++*cursor;
    --*count;
    return code;
}

// Answers 1 without looking at the count, even for an empty text.
int32_t CodeLength(PDCodeMap*, const uint8_t*, int32_t) { return 1; }
void Release(PDCodeMap* map) { QSMemFree(map); }

const PDCodeMapProcs kSingleByteProcs = {NextCodeInfo, NextCodeBytes, NextCode, CodeLength, Release};

// ---- helpers ----------------------------------------------------------------------------

// A loaded resource freed when the scope ends.
struct Resource {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // A negative number loads nothing and leaves bytes null with length 0, which lets a caller
    // declare a Resource it may not need.
    explicit Resource(int32_t number)
    {
        if (number < 0)
            return;
        bytes = PDResLoadOwn(number, &length);
        // Null with a length is a copy that found no memory, not an empty
        // resource.
        if (!bytes && length > 0)
            QSRaise(kQSErrNoMemory);
    }
    ~Resource() { PDResFree(bytes); }
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;
};

// Starts a 256-entry table in which code 13 and codes 32 to 126 stand for themselves and the
// others have no counterpart, so 65 gives 65 while 10 and 200 give -1.
void SetAsciiIdentity(int16_t* table)
{
    for (int i = 0; i < 256; ++i)
        table[i] = -1;
    table[13] = 13;
    for (int i = 32; i <= 126; ++i)
        table[i] = static_cast<int16_t>(i);
}

// Frees what the record owns and can be run twice, as the pointers are cleared. With the index
// back to kPDEncodingNone, a search for a custom index no longer finds the record. The use count
// is left to the caller.
void ReleaseObjects(PDEncodingRec* record)
{
    if (record->codeMap)
        record->codeMap->procs->release(record->codeMap);
    if (record->charType)
        record->charType->procs->destroy(record->charType);
    record->codeMap = nullptr;
    record->charType = nullptr;
    record->encodingIndex = kPDEncodingNone;
}

void MakeSingleByteObjects(PDEncodingRec* record)
{
    // The map points into the record itself, so the record must neither move nor go away while the
    // map is in use. If the second allocation raises, codeMap is already stored and ReleaseObjects
    // can free it.
    record->codeMap = PDSingleByteCodeMapNew(record->glyphNames);
    record->charType = PDCharTypeNewSingleByte(32);
}

// The name comes without a terminator, so it is copied into a buffer first; length must be at most
// kPDGlyphNameMax. The answer is the atom's own text, which stays usable after the buffer is gone.
const char* AtomText(const char* name, uint32_t length)
{
    char buffer[kPDGlyphNameMax + 1];
    std::memcpy(buffer, name, length);
    buffer[length] = 0;
    return QSAtomGetString(QSAtomFromString(buffer));
}

struct BuiltInSource {
    int32_t glyphList;
    int32_t hostTable;
};
// Read by encoding index, so the rows must keep the order of the kPDEncoding constants.
const BuiltInSource kBuiltInSources[kPDEncodingBuiltInCount] = {
    {kPDResGlyphMacRoman, kPDResHostNames},
    {kPDResGlyphMacExpert, kPDResExpertNames},
    {kPDResGlyphWinAnsi, kPDResHostNames},
    {kPDResGlyphStandard, kPDResHostNames},
    {kPDResGlyphPDFDoc, kPDResPDFDocNames},
};

// Covers three names; the Standard and PDFDoc encodings are reached by index alone, and their
// names give -1 here like an unknown name.
int32_t BuiltInIndexOfName(QSAtom name)
{
    switch (name) {
    case kPDAtomMacRomanEncoding: return kPDEncodingMacRoman;
    case kPDAtomMacExpertEncoding: return kPDEncodingMacExpert;
    case kPDAtomWinAnsiEncoding: return kPDEncodingWinAnsi;
    default: return -1;
    }
}

// List positions are shifted by 5 to lie after the built-in indexes: the first object in the list
// gets 5, the third gets 7.
int32_t AppendEncoding(QSRecList* encodings, TavObj encoding)
{
    return 5 + QSRecListAppend(encodings, &encoding);
}

// ---- building from an Encoding dictionary ------------------------------------------------
void BuildFromDictionary(PDEncodingRec* record, const PDEncodingFont& font)
{
    // Clears the pointers before anything below can raise, so the caller's clean-up sees either
    // null or a finished object.
    std::memset(record, 0, sizeof *record);
    record->codeBytes = font.codeBytes;
    int32_t base = -1;
    const TavObj baseName = TavObjGetType(font.encoding) == TavDict ? TavDictGet(font.encoding, kPDAtomBaseEncoding)
                                                                    : TavNewNull();
    // A BaseEncoding name decides even when it is unknown, which gives -1 and so identity tables
    // without glyph names. The Standard fallback applies only when there is no name at all and the
    // font class is 1.
    if (TavObjGetType(baseName) == TavName)
        base = BuiltInIndexOfName(TavNameValue(baseName));
    else if (font.fontClass == 1)
        base = kPDEncodingStandard;
    if (base < 0) {
        for (int i = 0; i < 256; ++i)
            record->toHost[i] = record->toPDFDoc[i] = static_cast<int16_t>(i);
    } else {
        const PDEncodingRec& builtIn = gBuiltIn[base];
        std::memcpy(record->toHost, builtIn.toHost, sizeof record->toHost);
        std::memcpy(record->toPDFDoc, builtIn.toPDFDoc, sizeof record->toPDFDoc);
        std::memcpy(record->glyphNames, builtIn.glyphNames, sizeof record->glyphNames);
    }
    Resource host(kPDResHostNames), pdfDoc(kPDResPDFDocNames), expert(kPDResExpertNames);
    record->charSet = font.fontClass;
    const TavObj differences = TavObjGetType(font.encoding) == TavDict ? TavDictGet(font.encoding, kPDAtomDifferences)
                                                                       : TavNewNull();
    // A number sets the code for the name after it, and a name without a number takes the next
    // code. [65 /A /B 97 /a] sets 65 to A, 66 to B and 97 to a.
    if (TavObjGetType(differences) == TavArray) {
        bool foreign = false, foreignExpert = false;
        int32_t code = 0;
        const uint32_t n = TavArrayLength(differences);
        for (uint32_t i = 0; i < n; ++i) {
            TavObj element = TavArrayGet(differences, static_cast<int32_t>(i));
            if (TavObjGetType(element) == TavInteger) {
                code = TavIntegerValue(element);
                // A number must be followed by a name. A number at the end, two numbers in a row,
                // another type or a code outside 0 to 255 ends the loop, and the entries already
                // taken stay in force.
                if (++i >= n)
                    break;
                element = TavArrayGet(differences, static_cast<int32_t>(i));
                if (TavObjGetType(element) != TavName)
                    break;
            } else if (TavObjGetType(element) == TavName) {
                ++code;
            } else {
                break;
            }
            if (code < 0 || code > 255)
                break;
            const QSAtom glyph = TavNameValue(element);
            const char* name = QSAtomGetString(glyph);
            record->glyphNames[code] = name;
            record->toHost[code] = static_cast<int16_t>(PDGlyphResLookup(host.bytes, host.length, name));
            record->toPDFDoc[code] = static_cast<int16_t>(PDGlyphResLookup(pdfDoc.bytes, pdfDoc.length, name));
            // A glyph that PDFDoc lacks marks the encoding as foreign. One such glyph found among
            // the expert names is enough to make charSet 2; if none is found there, charSet
            // becomes 0. Without foreign glyphs the font class stays.
            if (glyph != kPDAtomNotdef && record->toPDFDoc[code] == -1) {
                foreign = true;
                if (PDGlyphResLookup(expert.bytes, expert.length, name) != -1)
                    foreignExpert = true;
            }
        }
        if (foreign)
            record->charSet = foreignExpert ? 2 : 0;
    }
    // For the Symbol font the host codes worked out above are replaced: a code without a glyph
    // name maps to itself, a named one goes through the Symbol table, and a name missing there
    // gets -1. toPDFDoc is not touched.
    if (font.baseFont == kPDAtomSymbol) {
        for (int i = 0; i < 256; ++i) {
            if (!record->glyphNames[i]) {
                record->toHost[i] = static_cast<int16_t>(i);
                continue;
            }
            const int32_t symbolCode = PDSymbolCode(QSAtomFromString(record->glyphNames[i]));
            record->toHost[i] = static_cast<int16_t>(symbolCode >= 0 && symbolCode <= 256 ? symbolCode : -1);
        }
    }
    record->encoding = font.encoding;
    MakeSingleByteObjects(record);
}

void Build(PDEncodingRec* record, const PDEncodingFont& font)
{
    if (font.type0) {
        // Relies on the field order of PDEncodingRec, as only the fields ahead of charSet are
        // cleared.
        std::memset(record, 0, offsetof(PDEncodingRec, charSet));
        record->codeBytes = font.codeBytes;
        PDCMap* cmap = PDCMapFromFontEncoding(font.encoding, nullptr);
        if (!cmap)
            QSRaise(kPDErrBadCMap);
        // Stored before the character type is made: should PDCharTypeNew raise,
        // PDEncodingAcquireFor releases the CMap through this pointer.
        record->codeMap = &cmap->map;
        record->charType = PDCharTypeNew(record->codeMap, font.encoding, font.cidSystem);
        record->encoding = font.encoding;
    } else if (font.encodingIndex == kPDEncodingNone) {
        // A font without an encoding gets one-byte codes and no glyph names, so its code map
        // reports a null name for each code.
        std::memset(record, 0, sizeof *record);
        record->codeBytes = 1;
        MakeSingleByteObjects(record);
    } else {
        BuildFromDictionary(record, font);
    }
}

}  // namespace

// Keeps the pointer rather than a copy, so the array must outlive the map. A null array is allowed
// and means that no code has a name. The caller frees the map through its release function.
PDCodeMap* PDSingleByteCodeMapNew(const char* const* glyphNames)
{
    SingleByteMap* map = static_cast<SingleByteMap*>(QSMemAllocOrRaise(sizeof(SingleByteMap)));
    map->procs = &kSingleByteProcs;
    map->glyphNames = glyphNames;
    return reinterpret_cast<PDCodeMap*>(map);
}

namespace {

// What the built-in encodings take from the module's resources, which
// never change: read at the first start and kept for the process in the
// run time's heap. Each encoding's glyph list as visited (the names are
// made atoms again at every start, in the same order, so they get the
// same numbers) and its finished code tables.
struct KeptName {
    uint8_t code;
    QSAtom atom;       // its number at the start that read it
    uint32_t lineage;  // that start's atom table
    std::string text;
};
struct BuiltInTables {
    std::vector<KeptName> names[kPDEncodingBuiltInCount];
    // Not zeroed when the struct is created with new, so each index has to be copied in before the
    // struct is kept.
    int16_t toHost[kPDEncodingBuiltInCount][256];
    int16_t toPDFDoc[kPDEncodingBuiltInCount][256];
};
std::unique_ptr<const BuiltInTables> gKeptTables;  // freed when the module goes

// The tables again from what was kept.
void BuiltInFromKept(const BuiltInTables& kept)
{
    for (uint16_t index = 0; index < kPDEncodingBuiltInCount; ++index) {
        PDEncodingRec* record = &gBuiltIn[index];
        MakeSingleByteObjects(record);
        record->encodingIndex = index;
        // Entries are replayed in the order they were read, so where a code occurs twice the later
        // name wins, as it did at the first start.
        for (const KeptName& name : kept.names[index])
            record->glyphNames[name.code] = QSAtomKeptText(name.atom, name.lineage, name.text.c_str());
        std::memcpy(record->toHost, kept.toHost[index], sizeof record->toHost);
        std::memcpy(record->toPDFDoc, kept.toPDFDoc[index], sizeof record->toPDFDoc);
    }
}

}  // namespace

int PDEncodingsInit()
{
    // Zeroed memory matters here: if a later step raises, PDEncodingsTerm walks all the records
    // and must find null pointers in those not yet built.
    gBuiltIn = static_cast<PDEncodingRec*>(QSMemCallocOrRaise(kPDEncodingBuiltInCount, sizeof(PDEncodingRec)));
    QSGuard guard;
    try {
        if (gKeptTables) {
            BuiltInFromKept(*gKeptTables);
        } else {
            Resource pdfDoc(kPDResPDFDocNames);
            std::unique_ptr<BuiltInTables> kept(new BuiltInTables);
            if (!pdfDoc.bytes) {
                // No record has its objects yet at this point, so freeing the array is enough. The
                // caller gets 0 instead of a raised error, and the Symbol table is not made.
                guard.Pop();
                QSMemFree(gBuiltIn);
                gBuiltIn = nullptr;
                return 0;
            }
            for (uint16_t index = 0; index < kPDEncodingBuiltInCount; ++index) {
                PDEncodingRec* record = &gBuiltIn[index];
                // Made before the names are known, which works because the map reads
                // record->glyphNames at each call.
                MakeSingleByteObjects(record);
                record->encodingIndex = index;
                // MacExpert starts from full identity instead of ASCII. Its listed glyphs then get
                // host codes from the expert names, while its toPDFDoc table stays identity.
                if (index == kPDEncodingMacExpert) {
                    for (int i = 0; i < 256; ++i)
                        record->toHost[i] = record->toPDFDoc[i] = static_cast<int16_t>(i);
                } else {
                    SetAsciiIdentity(record->toHost);
                    SetAsciiIdentity(record->toPDFDoc);
                }
                Resource list(kBuiltInSources[index].glyphList);
                if (!list.bytes) {
                    // Without a glyph list the starting tables are the final ones. They are stored
                    // here too, since later starts copy from the kept tables for every index.
                    std::memcpy(kept->toHost[index], record->toHost, sizeof record->toHost);
                    std::memcpy(kept->toPDFDoc[index], record->toPDFDoc, sizeof record->toPDFDoc);
                    continue;
                }
                // PDFDoc's host table is the PDFDoc table already loaded.
                Resource ownHost(index == kPDEncodingPDFDoc ? -1 : kBuiltInSources[index].hostTable);
                const uint8_t* host = index == kPDEncodingPDFDoc ? pdfDoc.bytes : ownHost.bytes;
                const uint32_t hostLength = index == kPDEncodingPDFDoc ? pdfDoc.length : ownHost.length;
                PDGlyphListRead(list.bytes, list.length, [&](int32_t code, const char* name, uint32_t length) {
                    const char* text = AtomText(name, length);
                    kept->names[index].push_back(
                        KeptName{static_cast<uint8_t>(code), QSAtomFromString(text), QSAtomTableLineage(),
                                 std::string(name, length)});
                    record->glyphNames[code] = text;
                    record->toHost[code] = static_cast<int16_t>(PDGlyphResLookup(host, hostLength, text));
                    if (index != kPDEncodingMacExpert)
                        record->toPDFDoc[code] = static_cast<int16_t>(PDGlyphResLookup(pdfDoc.bytes, pdfDoc.length, text));
                });
                std::memcpy(kept->toHost[index], record->toHost, sizeof record->toHost);
                std::memcpy(kept->toPDFDoc[index], record->toPDFDoc, sizeof record->toPDFDoc);
            }
            // Handed over only after the whole loop is done, so a start that raises midway keeps
            // nothing and the next one reads the resources again.
            gKeptTables = std::move(kept);
        }
        // Built at each start, unlike the kept tables, because its keys are atom numbers, which
        // belong to the current atom table.
        gSymbolTable = QSHashTableNew(101, sizeof(QSAtom), sizeof(uint16_t), PDAtomKeyHash, PDAtomKeyEqual);
        for (const SymbolPair& pair : kSymbolPairs) {
            const QSAtom atom = QSAtomFromString(pair.name);
            QSHashTableAdd(gSymbolTable, &atom, &pair.code);
        }
    } catch (const QSException&) {
        // PDEncodingsTerm copes with a half-finished start, as it tests both globals and each
        // record's pointers. The error is then raised again for the caller.
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        PDEncodingsTerm();
        QSRaise(code);
    }
    return 1;
}

void PDEncodingsTerm()
{
    if (gBuiltIn) {
        for (int i = 0; i < kPDEncodingBuiltInCount; ++i)
            ReleaseObjects(&gBuiltIn[i]);
        QSMemFree(gBuiltIn);
        gBuiltIn = nullptr;
    }
    if (gSymbolTable) {
        QSHashTableFree(gSymbolTable);
        gSymbolTable = nullptr;
    }
}

int PDHostEncodingInit()
{
    PDLibraryRecord* library = PDGetLibraryRecord();
    // From the module's resources, which never change: worked out at the
    // first start and kept for the process.
    static int16_t docToHost[256], hostToDoc[256];
    static bool kept = false;
    if (!kept) {
        // Reset at each attempt, because an earlier one may have stopped partway with kept still
        // false.
        SetAsciiIdentity(docToHost);
        SetAsciiIdentity(hostToDoc);
        Resource list(kPDResGlyphPDFDoc);
        if (!list.bytes)
            return 0;
        Resource host(kPDResHostNames);
        PDGlyphListRead(list.bytes, list.length, [&](int32_t code, const char* name, uint32_t length) {
            char buffer[kPDGlyphNameMax + 1];
            std::memcpy(buffer, name, length);
            buffer[length] = 0;
            docToHost[code] = static_cast<int16_t>(PDGlyphResLookup(host.bytes, host.length, buffer));
        });
        // Inverts the table over the ASCII defaults. Codes run upwards, so the highest wins when
        // several share a host code: if 40 and 200 both gave 40, hostToDoc[40] would end up as
        // 200.
        for (int c = 0; c < 256; ++c)
            if (docToHost[c] != -1)
                hostToDoc[docToHost[c] & 0xFF] = static_cast<int16_t>(c);
        kept = true;
    }
    if (library) {
        for (int i = 0; i < 256; ++i) {
            // The library's tables are unsigned, so a missing counterpart, -1 here, reads as
            // 0xFFFF there.
            library->docToHost[i] = static_cast<uint16_t>(docToHost[i]);
            library->hostToDoc[i] = static_cast<uint16_t>(hostToDoc[i]);
        }
    }
    return 1;
}

// Null before PDEncodingsInit, after PDEncodingsTerm and for an index that is not built in. The
// use count is not raised, so the result must not be passed to PDEncodingRelease.
const PDEncodingRec* PDEncodingBuiltIn(uint16_t index)
{
    return gBuiltIn && index < kPDEncodingBuiltInCount ? &gBuiltIn[index] : nullptr;
}

int32_t PDSymbolCode(QSAtom glyphName)
{
    if (!gSymbolTable)
        return -1;
    const uint16_t* code = static_cast<const uint16_t*>(QSHashTableFind(gSymbolTable, &glyphName));
    return code ? *code : -1;
}

uint32_t PDSymbolNameCount()
{
    uint32_t count = 0;
    if (gSymbolTable)
        QSHashTableEnum(gSymbolTable, [](void* data, void*, void*) -> uint16_t {
            ++*static_cast<uint32_t*>(data);
            return 1;
        }, &count);
    return count;
}

int32_t PDEncodingIndexFromName(TavObj name)
{
    return TavObjGetType(name) == TavName ? BuiltInIndexOfName(TavNameValue(name)) : -1;
}

int32_t PDEncodingIndexInList(QSRecList* encodings, TavObj encoding, uint16_t nonsymbolic, uint16_t type0)
{
    // An indirect object already in the list keeps its index, so fonts that share it share one
    // cached record. Direct objects are not searched for, and a custom one is added at each call.
    if (TavObjIsIndirect(encoding))
        for (uint16_t i = 0; i < QSRecListCount(encodings); ++i)
            if (TavObjEqual(*static_cast<TavObj*>(QSRecListGet(encodings, i)), encoding))
                return 5 + i;
    const TavType type = TavObjGetType(encoding);
    if (type == TavName) {
        const int32_t index = BuiltInIndexOfName(TavNameValue(encoding));
        // For a composite font an unknown name may be that of a CMap, so it is listed and left for
        // Build to resolve. For a simple font it means no encoding, -1.
        if (index < 0 && type0)
            return AppendEncoding(encodings, encoding);
        return index;
    }
    if (type == TavStream) {
        const TavObj subtype = TavDictGet(encoding, kPDAtomType);
        const TavType info = TavObjGetType(TavDictGet(encoding, kPDAtomCIDSystemInfo));
        // A stream counts as an embedded CMap only with Type CMap, a CIDSystemInfo that is a
        // dictionary or an array, and an integer Length.
        if (TavObjGetType(subtype) == TavName && TavNameValue(subtype) == kPDAtomCMap &&
            (info == TavDict || info == TavArray) && TavObjGetType(TavDictGet(encoding, kQSAtomLength)) == TavInteger)
            return AppendEncoding(encodings, encoding);
        return -1;
    }
    if (type != TavDict)
        return -1;
    const TavObj differences = TavDictGet(encoding, kPDAtomDifferences);
    const bool hasDifferences = TavObjGetType(differences) == TavArray;
    int32_t base = nonsymbolic ? kPDEncodingStandard : -1;
    const TavObj baseName = TavDictGet(encoding, kPDAtomBaseEncoding);
    if (TavObjGetType(baseName) == TavName)
        base = BuiltInIndexOfName(TavNameValue(baseName));
    // Without a Differences array the dictionary says no more than its base, so the built-in
    // index, or -1, is enough and no custom record is needed.
    if (!hasDifferences)
        return base;
    // An empty Differences array still gives a custom encoding when there is a base; with neither
    // a base nor an entry the answer is -1.
    if (base != -1 || TavArrayLength(differences) > 0)
        return AppendEncoding(encodings, encoding);
    return -1;
}

QSRecList* PDEncodingCacheNew()
{
    return QSRecListNew(sizeof(PDEncodingRec), 0);
}

// Frees each record's code map and character type first, as the list knows nothing of them.
// Records still in use are freed too, so no font may hold one by then.
void PDEncodingCacheFree(QSRecList* list)
{
    if (!list)
        return;
    for (uint16_t i = 0; i < QSRecListCount(list); ++i)
        ReleaseObjects(static_cast<PDEncodingRec*>(QSRecListGet(list, i)));
    QSRecListFree(list);
}

// Built-ins come from the global array; others are looked for in the last record, then in the
// list, and are built if not found. Each successful call adds one use, to be given back with
// PDEncodingRelease. The cache must have a record list unless the index is a built-in one.
PDEncodingRec* PDEncodingAcquireFor(PDEncodingDocCache* cache, const PDEncodingFont& font)
{
    if (font.encodingIndex < kPDEncodingBuiltInCount) {
        PDEncodingRec* record = &gBuiltIn[font.encodingIndex];
        ++record->useCount;
        return record;
    }
    // The stamp needs no renewal here: the record got it on becoming the last one used, so no
    // other record in this list has a newer one.
    if (cache->lastRecord && cache->lastIndex == font.encodingIndex) {
        ++cache->lastRecord->useCount;
        return cache->lastRecord;
    }
    QSRecList* list = cache->records;
    const uint16_t count = QSRecListCount(list);
    for (uint16_t i = 0; i < count; ++i) {
        PDEncodingRec* record = static_cast<PDEncodingRec*>(QSRecListGet(list, i));
        if (record->encodingIndex == font.encodingIndex) {
            record->lruStamp = ++gUseCounter;
            cache->lastIndex = font.encodingIndex;
            cache->lastRecord = record;
            ++record->useCount;
            return record;
        }
    }
    PDEncodingRec* chosen = nullptr;
    // The list grows freely up to four records. The append is guarded because running out of
    // memory is not final here: an unused record can be taken over instead.
    if (count <= 3)
        QSGuarded([&] { chosen = static_cast<PDEncodingRec*>(QSRecListGet(list, QSRecListAppend(list, nullptr))); });
    if (!chosen) {
        // Picks the unused record with the oldest stamp. With stamps 7, 3, 5, 9 and only the
        // second in use, the third is taken, stamp 5.
        for (uint16_t i = 0; i < count; ++i) {
            PDEncodingRec* record = static_cast<PDEncodingRec*>(QSRecListGet(list, i));
            if (record->useCount == 0 && (!chosen || record->lruStamp < chosen->lruStamp))
                chosen = record;
        }
    }
    // With every record in use the list grows past four, and this time a failure reaches the
    // caller.
    if (!chosen)
        chosen = static_cast<PDEncodingRec*>(QSRecListGet(list, QSRecListAppend(list, nullptr)));
    ReleaseObjects(chosen);
    // The record about to be rebuilt may be the last one used, so the shortcut is dropped first.
    // If Build raises, it must not lead to an emptied record.
    cache->lastRecord = nullptr;
    const QSErrorCode code = QSGuarded([&] { Build(chosen, font); });
    if (code) {
        // Frees whatever Build had finished and leaves the slot unused, so a later call can take
        // it over.
        ReleaseObjects(chosen);
        chosen->useCount = 0;
        QSRaise(code);
    }
    chosen->encodingIndex = font.encodingIndex;
    chosen->lruStamp = ++gUseCounter;
    chosen->useCount = 1;
    cache->lastIndex = font.encodingIndex;
    cache->lastRecord = chosen;
    return chosen;
}

// Frees nothing: at a count of zero the record stays cached for the next request, but its slot may
// be given to another encoding, so the pointer must not be used afterwards.
void PDEncodingRelease(PDEncodingRec* record)
{
    if (record && record->useCount > 0)
        --record->useCount;
}

// Recodes to host codes, byte for byte, with a space where there is no counterpart. Source and
// destination may be the same buffer, as each byte is read before its place is written. When it
// answers 0 the destination is untouched.
int32_t PDEncodingRecodeLenient(const PDEncodingRec* encoding, const uint8_t* source, uint8_t* destination,
                                int32_t count)
{
    if (!encoding || encoding->encodingIndex == kPDEncodingNone)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        const int16_t code = encoding->toHost[source[i]];
        destination[i] = static_cast<uint8_t>(code == -1 ? ' ' : code);
    }
    return 1;
}

// Unlike the lenient form this goes to PDFDoc codes, not host codes, and raises when there is no
// encoding. A byte without a counterpart still becomes a space rather than an error.
int32_t PDEncodingRecode(const PDEncodingRec* encoding, const uint8_t* source, uint8_t* destination,
                         int32_t count)
{
    if (!encoding || encoding->encodingIndex == kPDEncodingNone)
        QSRaise(kQSErrBadParm);
    for (int32_t i = 0; i < count; ++i) {
        const int16_t code = encoding->toPDFDoc[source[i]];
        destination[i] = static_cast<uint8_t>(code == -1 ? ' ' : code);
    }
    return 1;
}

// ---- the font record's forms -------------------------------------------------------------
int32_t PDEncodingIndexFromObj(PDDoc* doc, TavObj encoding, uint16_t nonsymbolic, uint16_t type0)
{
    return PDEncodingIndexInList(doc->resRec->encodingObjs, encoding, nonsymbolic, type0);
}

PDEncodingRec* PDEncodingAcquire(PDFontRec* font)
{
    const TavObj encoding = TavObjGetType(font->dict) == TavDict ? TavDictGet(font->dict, kPDAtomEncoding) : TavNewNull();
    const PDEncodingFont fields{font->encodingIndex, font->codeBytes, font->fontClass,
                                static_cast<uint16_t>(font->subtype == kPDAtomType0), font->fontName, font->cidSystem,
                                encoding};
    PDDocResRec* rec = font->resRec;
    // A working copy of the document's cache state. Without a resource record the list is null,
    // which is enough for built-in encodings, since they never touch it.
    PDEncodingDocCache cache{rec ? rec->customEncodings : nullptr,
                             static_cast<uint16_t>(rec ? rec->lastEncodingIndex : -1),
                             rec ? static_cast<PDEncodingRec*>(rec->lastEncoding) : nullptr};
    if (font->encodingIndex >= kPDEncodingBuiltInCount && !cache.records)
        QSRaise(kQSErrBadParm);
    PDEncodingRec* record = nullptr;
    const QSErrorCode code = QSGuarded([&] { record = PDEncodingAcquireFor(&cache, fields); });
    // Written back even after a failure, because PDEncodingAcquireFor may have cleared the last
    // record; keeping the old pointer would lead to a released one.
    if (rec) {
        rec->lastEncodingIndex = static_cast<int16_t>(cache.lastRecord ? cache.lastIndex : -1);
        rec->lastEncoding = cache.lastRecord;
    }
    if (code)
        QSRaise(code);
    return record;
}

// A font without an encoding gives 0 without acquiring anything. Acquiring can still raise, for
// instance on a CMap that cannot be read; once it has succeeded the recoding itself cannot raise,
// so the release needs no guard.
int32_t PDFontRecodeLenient(PDFontRec* font, const uint8_t* source, uint8_t* destination, int32_t count)
{
    if (font->encodingIndex == kPDEncodingNone)
        return 0;
    PDEncodingRec* encoding = PDEncodingAcquire(font);
    const int32_t result = PDEncodingRecodeLenient(encoding, source, destination, count);
    PDEncodingRelease(encoding);
    return result;
}

int32_t PDFontRecode(PDFontRec* font, const uint8_t* source, uint8_t* destination, int32_t count)
{
    if (font->encodingIndex == kPDEncodingNone)
        QSRaise(kQSErrBadParm);
    PDEncodingRec* encoding = PDEncodingAcquire(font);
    // Guarded so that the use is given back before the error goes on; otherwise the record would
    // count as in use for good and its slot could never be taken over.
    const QSErrorCode code = QSGuarded([&] { PDEncodingRecode(encoding, source, destination, count); });
    PDEncodingRelease(encoding);
    if (code)
        QSRaise(code);
    return 1;
}
