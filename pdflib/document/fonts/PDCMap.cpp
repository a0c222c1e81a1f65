// CMap programs parsed over either token reader, the two caches of named
// CMaps, and the code-map procedures of compiled CMaps.
#include "pdflib/document/fonts/PDCMap.h"

#include <cstring>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDResource.h"

namespace {

// ---- code-map procedures -----------------------------------------------------------
int32_t NextCodeInfo(PDCodeMap* map, const uint8_t** cursor, int32_t* count, int32_t flag, PDCodeInfo* info)
{
    // The count can fall below zero: when one byte is left and an unmapped code takes the two
    // bytes of its code space, it goes from 1 to -1. Hence the test for zero or less.
    if (*count <= 0)
        return 0;
    // The cast holds because the PDCodeMap is the first member of PDCMap. The first byte is passed
    // apart, so the count given is that of the bytes after it.
    PDCMapLookup(reinterpret_cast<PDCMap*>(map)->store, (*cursor)[0], *cursor + 1, *count - 1, flag, info);
    *cursor += info->codeLength;
    *count -= info->codeLength;
    return 1;
}

// The destination of a decoded code, big-endian: two bytes for CIDs and
// notdefs, the value length (1..4) for codes and strings; 0 otherwise.
uint32_t DestinationLength(const PDCodeInfo& info)
{
    if (info.kind == kPDCodeKindCID || info.kind == kPDCodeKindNotdef)
        return 2;
    // Longer values give 0, which keeps NextCodeBytes within its four-byte destination.
    return info.valueLength >= 1 && info.valueLength <= 4 ? info.valueLength : 0;
}

void WriteDestination(const PDCodeInfo& info, uint8_t* destination, uint32_t length)
{
    if (info.kind == kPDCodeKindString) {
        std::memcpy(destination, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(info.value)), length);
        return;
    }
    // The most significant of the wanted bytes comes first: value 0x1234 with length 2 writes
    // 0x12, then 0x34.
    for (uint32_t i = 0; i < length; ++i)
        destination[i] = static_cast<uint8_t>(info.value >> (8 * (length - 1 - i)));
}

int32_t NextCodeBytes(PDCodeMap* map, const uint8_t** cursor, int32_t* count, uint8_t* destination,
                      uint16_t* fontNumber)
{
    PDCodeInfo info;
    if (!NextCodeInfo(map, cursor, count, 0, &info))
        return 0;
    // The destination must have room for four bytes whatever the code's length. Bytes that are not
    // written stay zero, also for a code without a writable destination.
    std::memset(destination, 0, 4);
    WriteDestination(info, destination, DestinationLength(info));
    *fontNumber = info.fontNumber;
    return 1;
}

// Returns 0 at the end of the input as well as for code 0; a caller tells the two apart by the
// count.
uint32_t NextCode(PDCodeMap* map, const uint8_t** cursor, int32_t* count)
{
    PDCodeInfo info;
    return NextCodeInfo(map, cursor, count, 0, &info) ? info.code : 0;
}

// Looks the code up without moving a cursor. For a code cut short by the end of the input the
// result can be larger than count.
int32_t CodeLength(PDCodeMap* map, const uint8_t* pointer, int32_t count)
{
    if (count <= 0)
        return 0;
    PDCodeInfo info;
    PDCMapLookup(reinterpret_cast<PDCMap*>(map)->store, pointer[0], pointer + 1, count - 1, 0, &info);
    return info.codeLength;
}

void ReleaseProc(PDCodeMap* map)
{
    PDCMapRelease(reinterpret_cast<PDCMap*>(map));
}

// The entries are positional, so their order must follow the members of PDCodeMapProcs.
const PDCodeMapProcs kCMapProcs = {NextCodeInfo, NextCodeBytes, NextCode, CodeLength, ReleaseProc};

// ---- caches ------------------------------------------------------------------------------
constexpr uint16_t kCacheBuckets = 7;
QSHashTable* gTextCache = nullptr;      // text showing (the font encodings)
QSHashTable* gContentCache = nullptr;   // the page-content layer's objects


// The names whose programs are being parsed, outermost first: a usecmap
// of one of them would never end.
QSAtom gParsing[kPDCMapMaxUseDepth + 1];
// The number of live entries in gParsing and the index of the next free one. Both caches share
// this stack.
uint32_t gParsingDepth = 0;

// Keeps a name on the stack while its program is parsed. AcquireFrom builds the scope after a
// cache miss, and a CMap enters its cache only once parsed, so a CMap that uses itself, directly
// or through others, arrives here again and is refused.
struct ParsingScope {
    explicit ParsingScope(QSAtom name)
    {
        for (uint32_t i = 0; i < gParsingDepth; ++i)
            if (gParsing[i] == name)
                QSRaise(kPDErrBadCMap);
        // The array holds the outermost name and kPDCMapMaxUseDepth used ones: at depth 8 the last
        // slot is filled, at depth 9 this raises before the write. The depth is raised last, so a
        // refusal has nothing to undo.
        if (gParsingDepth > kPDCMapMaxUseDepth)
            QSRaise(kPDErrBadCMap);
        gParsing[gParsingDepth++] = name;
    }
    ~ParsingScope() { --gParsingDepth; }
};

// ---- the parser --------------------------------------------------------------------------
struct StmTokens {
    QSStm* stm;
    void Next(TavToken* token, QSAtom* atom) { TavReadTokenRaw(stm, token, atom); }
};
// Has the same Next as StmTokens, which lets the parser templates run over either input.
struct ReaderTokens {
    QSCharReader* reader;
    void Next(TavToken* token, QSAtom* atom) { QSScanTokenAtom(nullptr, reader, 1, nullptr, token, atom); }
};

// Declared ahead because the two call each other: ReadProgram needs it for usecmap, and it reaches
// ReadProgram through Parse.
PDCMap* AcquireFrom(QSHashTable** cache, const char* name, bool charReader);

// A code operand: a string of 1 to 4 bytes.
uint32_t CodeOperand(const TavToken& token, uint32_t* length)
{
    if (token.kind != kTavTokenString || token.length < 1 || token.length > 4)
        QSRaise(kPDErrBadCMap);
    uint32_t value = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed. The
    // bytes 0x81 0x40 give 0x8140 with length 2.
    for (uint16_t i = 0; i < token.length; ++i)
        value = value << 8 | static_cast<uint8_t>(token.text[i]);
    *length = token.length;
    return value;
}

// A destination code: its last four bytes as the value, its length (up to
// 7) as the value length.
uint32_t DestinationOperand(const TavToken& token, uint32_t* length)
{
    if (token.kind != kTavTokenString || token.length < 1)
        QSRaise(kPDErrBadCMap);
    uint32_t value = 0;
    // The earlier bytes of a long string are shifted out at the top: 01 02 03 04 05 leaves
    // 0x02030405, while the length still says 5.
    for (uint16_t i = 0; i < token.length; ++i)
        value = value << 8 | static_cast<uint8_t>(token.text[i]);
    *length = token.length > 7 ? 7 : token.length;
    return value;
}

int32_t IntegerOperand(const TavToken& token)
{
    if (token.kind != kTavTokenInteger)
        QSRaise(kPDErrBadCMap);
    return token.number;
}

// Turns a refusal by the builder and a lack of memory alike into kPDErrBadCMap.
void Check(int32_t builderResult)
{
    if (builderResult != kPDCMapAddOK)
        QSRaise(kPDErrBadCMap);
}

template <class Tokens>
void ReadEntries(Tokens& tokens, PDCMapBuilder* builder, QSAtom begin, int32_t n)
{
    TavToken token;
    QSAtom atom = kQSAtomNone;
    // The blocks in keyword order: bfchar, bfrange, cidchar, cidrange,
    // codespacerange, notdefchar, notdefrange.
    const int block = (begin - kPDAtomBeginbfchar) / 2;
    static const bool kRange[] = {false, true, false, true, true, false, true};
    static const uint32_t kKind[] = {kPDCodeKindCode,      kPDCodeKindCode,   kPDCodeKindCID, kPDCodeKindCID,
                                     kPDCodeKindCodeSpace, kPDCodeKindNotdef, kPDCodeKindNotdef};
    // With n zero or negative nothing is read here, and the end keyword has to follow at once.
    for (int32_t i = 0; i < n; ++i) {
        uint32_t lowLength = 0, highLength = 0, valueLength = 0;
        tokens.Next(&token, &atom);
        const uint32_t low = CodeOperand(token, &lowLength);
        uint32_t high = low;
        if (kRange[block]) {
            tokens.Next(&token, &atom);
            high = CodeOperand(token, &highLength);
            // A node stores a single code length, so both ends of a range must have the same one.
            if (highLength != lowLength)
                QSRaise(kPDErrBadCMap);
        }
        uint32_t value = 0;
        // Block 4, the code space, has no destination operand.
        if (block != 4) {
            tokens.Next(&token, &atom);
            // The bf blocks take a string as destination, the cid and notdef blocks an integer,
            // for which the value length stays 0.
            if (kKind[block] == kPDCodeKindCode)
                value = DestinationOperand(token, &valueLength);
            else
                value = static_cast<uint32_t>(IntegerOperand(token));
        }
        Check(PDCMapAddRange(builder, low, high, lowLength, value, valueLength, kKind[block]));
    }
    // The atom of an end keyword is that of its begin keyword plus one. If n was too small, an
    // operand turns up here instead and the program is refused.
    tokens.Next(&token, &atom);
    if (token.kind != kTavTokenName || atom != begin + 1)
        QSRaise(kPDErrBadCMap);
}

template <class Tokens>
void ReadProgram(Tokens& tokens, PDCMapBuilder* builder, bool charReader)
{
    TavToken token;
    QSAtom atom = kQSAtomNone;
    QSAtom lastName = kQSAtomNone;
    int32_t n = 0;
    for (;;) {
        tokens.Next(&token, &atom);
        // The end of the input ends a program that has no endcmap.
        if (token.kind == kTavTokenEnd || (token.kind == kTavTokenName && atom == kPDAtomEndcmap))
            return;
        if (token.kind == kTavTokenInteger) {
            // The latest integer serves whichever keyword comes next: as the entry count of a
            // begin keyword or as the font number of usefont.
            n = token.number;
            continue;
        }
        if (token.kind != kTavTokenName)
            continue;
        // Relies on the block keywords having consecutive atoms with begin and end alternating, so
        // that an odd offset is an end keyword.
        if (atom >= kPDAtomBeginbfchar && atom <= kPDAtomEndnotdefrange) {
            if ((atom - kPDAtomBeginbfchar) % 2 == 1)
                QSRaise(kPDErrBadCMap);  // an end keyword outside its block
            ReadEntries(tokens, builder, atom, n);
        } else if (atom == kPDAtomUsefont) {
            if (n < 0 || n > 255)
                QSRaise(kPDErrBadCMap);
            PDCMapSetFont(builder, static_cast<uint32_t>(n));
        } else if (atom == kPDAtomUsecmap) {
            if (lastName == kQSAtomNone)
                QSRaise(kPDErrBadCMap);
            // A used CMap is read with the same kind of reader, and shared through the same cache,
            // as the program that uses it.
            PDCMap* used = AcquireFrom(charReader ? &gContentCache : &gTextCache, QSAtomGetString(lastName),
                                       charReader);
            // The place of the copy matters because later runs win in the merge: copied ranges
            // override entries read before usecmap and give way to entries read after it. They
            // keep the font numbers they were compiled with.
            const int32_t copied = PDCMapCopyRanges(used->store, builder, 0);
            // The builder now has its own ranges and strings, so the use can go. It goes before
            // Check, whose raise would otherwise leave it counted.
            PDCMapRelease(used);
            Check(copied);
        } else {
            // Every other name or keyword lands here, so the name meant for usecmap must be the
            // last one before it.
            lastName = atom;
        }
    }
}

template <class Tokens>
PDCMap* Parse(Tokens& tokens, bool charReader)
{
    PDCMapBuilder* builder = PDCMapBuilderNew();
    if (!builder)
        QSRaise(kQSErrNoMemory);
    // Guarded so that the builder is destroyed before an error is passed on.
    const QSErrorCode code = QSGuarded([&] { ReadProgram(tokens, builder, charReader); });
    // This runs after a failed read too; the map made from the partial input is then released
    // below and the read's error raised.
    PDCMap* map = PDCMapCompile(builder);
    builder->procs->destroy(builder);
    if (code) {
        if (map)
            PDCMapRelease(map);
        QSRaise(code);
    }
    if (!map)
        QSRaise(kQSErrNoMemory);
    return map;
}

// The cache is passed by address because it may be created here, and because releasing a used CMap
// during the parse can free the content table and null its pointer. That is why *cache is tested
// again after the parse.
PDCMap* AcquireFrom(QSHashTable** cache, const char* name, bool charReader)
{
    const QSAtom atom = QSAtomFromString(name);
    if (*cache)
        if (PDCMap* found = static_cast<PDCMap*>(QSHashTableFind(*cache, &atom))) {
            ++found->useCount;
            return found;
        }
    ParsingScope scope(atom);
    uint32_t length = 0;
    uint8_t* program = PDResLoadByKind(name, kPDResCMap, &length);
    if (!program)
        QSRaise(kPDErrBadCMap);
    PDCMap* parsed = nullptr;
    QSStm* stm = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        stm = QSMemStmOpen(program, length);
        if (charReader) {
            // The size is one more than the program, capped for the 16-bit argument: 100 bytes
            // give 101, 40000 give 0x7FFF.
            QSCharReader* reader = QSCharReaderNew(stm, static_cast<uint16_t>(length < 0x7FFF ? length + 1 : 0x7FFF));
            stm = nullptr;  // the reader owns it now
            ReaderTokens tokens{reader};
            // The inner guard lets the reader be freed before the error goes on to the outer one.
            const QSErrorCode inner = QSGuarded([&] { parsed = Parse(tokens, true); });
            QSCharReaderFree(nullptr, reader);
            if (inner)
                QSRaise(inner);
        } else {
            StmTokens tokens{stm};
            parsed = Parse(tokens, false);
        }
    });
    // Still set after the StmTokens path, or when making the reader raised before it took the
    // stream over. The stream is closed before the program it was opened over is freed.
    if (stm)
        QSStmClose(stm);
    PDResFree(program);
    // Whatever was raised while loading, a lack of memory included, reaches the caller as
    // kPDErrBadCMap.
    if (code || !parsed)
        QSRaise(kPDErrBadCMap);
    parsed->name = atom;
    // Parse returned the record with one use. The cached copy starts from 0, and the caller's use
    // is added once it is stored.
    parsed->useCount = 0;
    const QSErrorCode stored = QSGuarded([&] {
        if (!*cache)
            *cache = QSHashTableNew(kCacheBuckets, sizeof(QSAtom), sizeof(PDCMap), PDAtomKeyHash, PDAtomKeyEqual);
        QSHashTableAdd(*cache, &atom, parsed);
    });
    // Nothing was cached, so both the compiled data and the record are still owned here.
    if (stored) {
        PDCMapBlockStoreFree(parsed->store);
        QSMemFree(parsed);
        QSRaise(stored);
    }
    // The cache holds a copy of the record; the parsed one goes.
    QSMemFree(parsed);
    // Callers must get the table's own record: PDCMapRelease recognises a cached CMap by comparing
    // this address.
    PDCMap* record = static_cast<PDCMap*>(QSHashTableFind(*cache, &atom));
    ++record->useCount;
    return record;
}

PDCMap* FromEncoding(TavObj encoding, bool charReader)
{
    const TavType type = TavObjGetType(encoding);
    if (type == TavName)
        return AcquireFrom(charReader ? &gContentCache : &gTextCache, QSAtomGetString(TavNameValue(encoding)),
                           charReader);
    if (type != TavStream)
        return nullptr;
    QSStm* stm = TavStreamOpenStm(encoding, kTavStreamDecoded);
    PDCMap* map = nullptr;
    QSErrorCode code;
    if (charReader) {
        QSCharReader* reader = QSCharReaderNew(stm, 4096);
        code = QSGuarded([&] { map = PDCMapParse(reader); });
        QSCharReaderFree(nullptr, reader);
    } else {
        code = QSGuarded([&] { map = PDCMapParseStm(stm); });
        QSStmClose(stm);
    }
    // Unlike AcquireFrom, this passes the original error code on.
    if (code)
        QSRaise(code);
    return map;
}

}  // namespace

PDCMap* PDCMapNewFromStore(PDCMapBlockStore* store)
{
    PDCMap* map = static_cast<PDCMap*>(QSMemAlloc(sizeof(PDCMap)));
    if (!map)
        return nullptr;
    map->map.procs = &kCMapProcs;
    map->useCount = 1;
    map->name = kQSAtomNone;
    map->store = store;
    return map;
}

PDCMap* PDCMapParseStm(QSStm* stm)
{
    StmTokens tokens{stm};
    return Parse(tokens, false);
}

PDCMap* PDCMapParse(QSCharReader* reader)
{
    ReaderTokens tokens{reader};
    return Parse(tokens, true);
}

PDCMap* PDCMapAcquire(const char* name)
{
    return AcquireFrom(&gTextCache, name, false);
}

PDCMap* PDCMapAcquire2(const char* name)
{
    return AcquireFrom(&gContentCache, name, true);
}

PDCMap* PDCMapFromFontEncoding(TavObj encoding, void*)
{
    return FromEncoding(encoding, false);
}

PDCMap* PDCMapFromEncoding(TavObj encoding, void*)
{
    return FromEncoding(encoding, true);
}

void PDCMapRelease(PDCMap* cmap)
{
    if (!cmap || --cmap->useCount > 0)
        return;
    // The compiled data is freed by hand because the table was given only the size of the record,
    // not what it points to.
    PDCMapBlockStoreFree(cmap->store);
    cmap->store = nullptr;
    const QSAtom name = cmap->name;
    // Both tables can hold the same name, so the address decides which one owns the record. A
    // record in a table goes with its removal; QSMemFree is for uncached ones.
    if (name != kQSAtomNone) {
        if (gTextCache && QSHashTableFind(gTextCache, &name) == cmap) {
            QSHashTableRemove(gTextCache, &name);
            return;
        }
        if (gContentCache && QSHashTableFind(gContentCache, &name) == cmap) {
            QSHashTableRemove(gContentCache, &name);
            // The content-object cache goes with its last record.
            bool empty = true;
            QSHashTableEnum(gContentCache, [](void* data, void*, void*) -> uint16_t {
                *static_cast<bool*>(data) = false;
                return 0;
            }, &empty);
            if (empty) {
                QSHashTableFree(gContentCache);
                gContentCache = nullptr;
            }
            return;
        }
    }
    QSMemFree(cmap);
}

void PDCMapCacheTerm()
{
    if (!gTextCache)
        return;
    // Collect first: releasing removes records from the table.
    for (;;) {
        PDCMap* any = nullptr;
        QSHashTableEnum(gTextCache, [](void* data, void*, void* value) -> uint16_t {
            *static_cast<PDCMap**>(data) = static_cast<PDCMap*>(value);
            return 0;
        }, &any);
        if (!any)
            break;
        // Forces the release to drop the record however many uses are counted, so pointers handed
        // out earlier must not be used after this.
        any->useCount = 1;
        PDCMapRelease(any);
    }
    QSHashTableFree(gTextCache);
    gTextCache = nullptr;
}

void PDCMapCache2Term()
{
    if (!gContentCache)
        return;
    // Frees just the compiled data and leaves the records in place, so the table does not change
    // while it is enumerated; returning 1 carries on to the next record.
    QSHashTableEnum(gContentCache, [](void*, void*, void* value) -> uint16_t {
        PDCMapBlockStoreFree(static_cast<PDCMap*>(value)->store);
        return 1;
    }, nullptr);
    QSHashTableFree(gContentCache);
    gContentCache = nullptr;
}

int32_t PDCMapCacheUseCount(const char* name)
{
    if (!gTextCache)
        return 0;
    const QSAtom atom = QSAtomFromString(name);
    const PDCMap* found = static_cast<const PDCMap*>(QSHashTableFind(gTextCache, &atom));
    return found ? found->useCount : 0;
}

int32_t PDCMapDecodeString(PDCodeMap* map, const uint8_t* bytes, int32_t count, uint8_t* output, int32_t capacity)
{
    int32_t total = 0;
    const uint8_t* cursor = bytes;
    // The count may end below zero when the last code is cut short, which also ends the loop.
    while (count > 0) {
        PDCodeInfo info;
        if (!map->procs->nextCodeInfo(map, &cursor, &count, 0, &info))
            return 0;
        const uint32_t length = DestinationLength(info);
        const uint32_t counted = info.kind == kPDCodeKindCID || info.kind == kPDCodeKindNotdef ? 2 : info.valueLength;
        if (output && length && total + static_cast<int32_t>(length) <= capacity)
            WriteDestination(info, output + total, length);
        total += static_cast<int32_t>(counted);
    }
    // Three CIDs with a capacity of 4 write the first two, reach a total of 6 and return -6. With
    // a null output the result is 6, so a first call can size the buffer.
    return output && total > capacity ? -total : total;
}
