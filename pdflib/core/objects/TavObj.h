// PDF objects: the two-word handle, the object types, the bodies of
// strings, arrays, dictionaries and streams, and the operations on them.
// Every failure is raised (QSRaise); nothing here returns an error code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"

struct TavDoc;
struct TavEntry;

typedef uint16_t TavType;
enum : TavType {
    TavNull = 0,
    TavInteger = 1,
    TavFixed = 2,
    TavBoolean = 3,
    TavName = 4,
    TavString = 5,
    TavDict = 6,
    TavArray = 7,
    TavStream = 8,
    // Inside the library only: an opening "[" or "<<" on the parse stack,
    // and a reference whose object has not been read yet.
    kTavTypeMark = 13,
    kTavTypeUnknown = 15,
};

// Word A: bits 0-3 type, bit 4 indirect, bits 16-31 generation. Word B: the
// value of a direct scalar, else the object id (bits 24-31 document index,
// bit 23 indirect table, bits 0-22 number).
struct TavObj {
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(TavObj) == 8, "a handle is two 32-bit words");
static_assert(offsetof(TavObj, a) == 0 && offsetof(TavObj, b) == 4, "word A first, then word B");

constexpr uint32_t kTavObjTypeMask = 0x0000000F;
constexpr uint32_t kTavObjIndirect = 0x00000010;
constexpr uint32_t kTavObjGenerationShift = 16;
constexpr uint32_t kTavIdDocShift = 24;
constexpr uint32_t kTavIdIndirectTable = 0x00800000;
constexpr uint32_t kTavIdNumberMask = 0x007FFFFF;
constexpr uint32_t kTavMaxObjNumber = kTavIdNumberMask;
// Bit of TavObjIdKey that tells indirect handles from direct ones.
constexpr uint32_t kTavIdKeyIndirectBit = 0x00100000;

// Limits of the bodies.
constexpr uint32_t kTavStringMaxLength = 65532;
constexpr uint32_t kTavListMaxCapacity = 32766;
// Direct composites nest at most this deep (an outermost object is level 1),
// so that every walk over a tree (destroy, mark, write, swap) is bounded.
constexpr uint32_t kTavMaxNesting = 256;

// Sizes charged to a document's memory count.
constexpr uint32_t kTavStreamBodyCharge = 32;
inline uint32_t TavStringCharge(uint32_t length) { return length + 3; }
inline uint32_t TavListCharge(uint32_t capacity) { return 4 + 8 * capacity; }

inline TavType TavObjTypeBits(TavObj obj) { return static_cast<TavType>(obj.a & kTavObjTypeMask); }
inline bool TavObjIndirectBit(TavObj obj) { return (obj.a & kTavObjIndirect) != 0; }
inline uint16_t TavObjGeneration(TavObj obj) { return static_cast<uint16_t>(obj.a >> kTavObjGenerationShift); }
inline bool TavObjIsDirectScalar(TavObj obj) { return !TavObjIndirectBit(obj) && TavObjTypeBits(obj) <= TavName; }
inline uint32_t TavObjDocIndex(TavObj obj) { return obj.b >> kTavIdDocShift; }
inline uint32_t TavObjNumber(TavObj obj) { return obj.b & kTavIdNumberMask; }
inline bool TavObjInIndirectTable(TavObj obj) { return (obj.b & kTavIdIndirectTable) != 0; }
inline uint32_t TavObjIdMake(uint32_t docIndex, bool indirectTable, uint32_t number)
{
    return (docIndex << kTavIdDocShift) | (indirectTable ? kTavIdIndirectTable : 0) | (number & kTavIdNumberMask);
}
inline TavObj TavObjMake(TavType type, bool indirect, uint16_t generation, uint32_t wordB)
{
    return TavObj{type | (indirect ? kTavObjIndirect : 0) | (static_cast<uint32_t>(generation) << kTavObjGenerationShift),
                  wordB};
}

// Bodies: one QSMem block each. A string is its 16-bit length, the bytes and
// a zero byte; arrays and dictionaries are a count and a capacity (16-bit,
// in elements) followed by `capacity` handles, a dictionary's alternating
// key and value.
struct TavStringBody {
    uint16_t length;
};
inline uint8_t* TavStringBytes(TavStringBody* body) { return reinterpret_cast<uint8_t*>(body) + 2; }

struct TavListBody {
    uint16_t count;
    uint16_t capacity;
};
static_assert(sizeof(TavListBody) == 4, "handles follow at byte 4");
inline TavObj* TavListSlots(TavListBody* body) { return reinterpret_cast<TavObj*>(body + 1); }

// The body of a stream (32 bytes on the 32-bit targets).
struct TavStreamRec {
    TavObj dict;          // direct dictionary whose container is the stream
    TavObj encodeParms;   // for the encode filters, while the data needs encoding
    QSStm* source;        // holds the bytes
    int32_t start;        // first byte in the source; negative: where it stands
    uint16_t needsEncoding;
    int32_t length;       // source bytes while needsEncoding; -1 unknown
};

// Whole codes raised by the object layer.
constexpr QSErrorCode kTavErrReadError = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrReadError);
constexpr QSErrorCode kTavErrWriteError = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrWriteError);
constexpr QSErrorCode kTavErrBadSyntax = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrBadSyntax);
constexpr QSErrorCode kTavErrListOverflow = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrListOverflow);
constexpr QSErrorCode kTavErrExpectedNull = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedNull);
constexpr QSErrorCode kTavErrExpectedDict = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedDict);
constexpr QSErrorCode kTavErrExpectedArray = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedArray);
constexpr QSErrorCode kTavErrExpectedNumber = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedNumber);
constexpr QSErrorCode kTavErrExpectedBoolean = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedBoolean);
constexpr QSErrorCode kTavErrExpectedName = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedName);
constexpr QSErrorCode kTavErrExpectedString = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedString);
constexpr QSErrorCode kTavErrExpectedStream = QSErrorMake(kQSSeveritySyntax, kQSSysTav, tavErrExpectedStream);
// The parser raises a missing stream dictionary with the error severity.
constexpr QSErrorCode kTavErrExpectedDictError = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrExpectedDict);
constexpr QSErrorCode kTavErrInvalidAssignment = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrInvalidAssignment);
constexpr QSErrorCode kTavErrInvalidObj = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrInvalidObj);
constexpr QSErrorCode kTavErrArrayBounds = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrArrayBounds);
constexpr QSErrorCode kTavErrExpectedDirect = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrExpectedDirect);
constexpr QSErrorCode kTavErrStreamTooShort = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrStreamTooShort);
constexpr QSErrorCode kTavSynErrStringTooLong = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrStringTooLong);

// Type and identity. Flags and booleans are 16-bit.
TavType TavObjGetType(TavObj obj);
uint16_t TavObjIsIndirect(TavObj obj);
uint16_t TavObjEqual(TavObj obj1, TavObj obj2);
TavDoc* TavObjGetDoc(TavObj obj);
uint32_t TavObjIdKey(TavObj obj);
// The hash and compare procedures of hash tables keyed by handles
// (QSHashProc and QSHashCompareProc: the key size is ignored).
uint16_t TavObjHash(const void* obj, uint16_t ignored, uint16_t bucketCount);
uint16_t TavObjCompare(const void* obj1, const void* obj2, uint16_t ignored);

// Creating objects. doc may be null for a direct scalar.
TavObj TavNewNull();
TavObj TavNewScalar(TavDoc* doc, uint16_t indirect, uint32_t value, TavType type);
TavObj TavNewInteger(TavDoc* doc, uint16_t indirect, int32_t value);
TavObj TavNewFixed(TavDoc* doc, uint16_t indirect, QSFixed value);
TavObj TavNewBoolean(TavDoc* doc, uint16_t indirect, uint16_t value);
TavObj TavNewName(TavDoc* doc, uint16_t indirect, QSAtom atom);
// bytes may be null: the body is then left for the caller to fill.
TavObj TavNewString(TavDoc* doc, uint16_t indirect, const void* bytes, int32_t length);
TavObj TavNewArray(TavDoc* doc, uint16_t indirect, int32_t capacity);
TavObj TavNewDict(TavDoc* doc, uint16_t indirect, int32_t entries);
// A new indirect stream over `source` (see TavStreamNew.cpp); dict is a
// direct dictionary or null.
TavObj TavNewStream(TavDoc* doc, uint16_t indirect, QSStm* source, int32_t start, uint16_t needsEncoding,
                    TavObj dict, TavObj encodeParms, int32_t length);
void TavStreamSetSource(TavObj stream, QSStm* source, int32_t start, uint16_t needsEncoding, TavObj dict,
                        TavObj encodeParms, int32_t length);

// Reading values.
uint16_t TavBooleanValue(TavObj obj);
int32_t TavIntegerValue(TavObj obj);
// An integer outside the 16.16 range saturates to the nearest end.
QSFixed TavFixedValue(TavObj obj);
QSAtom TavNameValue(TavObj obj);
// The address is good only until the next operation that may allocate:
// copy the bytes, or lock the entry, first.
const uint8_t* TavStringValue(TavObj obj, uint32_t* length);
void TavIntegerSetValue(TavObj obj, int32_t value);

// Arrays.
uint32_t TavArrayLength(TavObj arr);
TavObj TavArrayGet(TavObj arr, int32_t index);
void TavArrayPut(TavObj arr, int32_t index, TavObj value);
void TavArrayInsert(TavObj arr, int32_t index, TavObj value);
void TavArrayRemoveObj(TavObj arr, TavObj obj);
void TavArrayGetFixedValues(TavObj arr, QSFixed* values, uint32_t n);

// Dictionaries (Get, Put and Remove also take a stream: its dictionary).
TavObj TavDictGet(TavObj dict, QSAtom key);
uint16_t TavDictKnown(TavObj dict, QSAtom key);
void TavDictPut(TavObj dict, QSAtom key, TavObj value);
void TavDictRemove(TavObj dict, QSAtom key);
// The element index of the key's slot in the body, or -1.
int32_t TavDictFindKey(TavListBody* body, QSAtom key);

// Enumeration: proc answers 0 (16-bit) to stop.
typedef uint16_t (*TavObjEnumProc)(TavObj obj1, TavObj obj2, void* clientData);
uint16_t TavObjEnum(TavObj obj, TavObjEnumProc proc, void* clientData);

// Freeing.
void TavObjFree(TavObj obj);
void TavObjDestroyTree(TavObj obj, int32_t depth);
void TavObjDestroy(TavObj obj);

// Internal operations of the object layer.
void TavCheckType(TavObj obj, TavType type);
QSErrorCode TavExpectedTypeError(TavType type);
// containerId 0 clears; strict refuses any second container.
void TavSetContainerChecked(TavObj value, uint32_t containerId, uint16_t strict);
void TavObjMarkModified(TavObj obj);
void TavObjMarkContainersModified(TavDoc* doc, uint32_t containerId);
// Levels of direct composites from obj down (0 for anything else); stops
// counting past kTavMaxNesting.
uint32_t TavObjDirectHeight(TavObj obj);
// Levels of direct containers above a direct composite, itself included.
uint32_t TavObjDirectDepth(TavObj obj);
