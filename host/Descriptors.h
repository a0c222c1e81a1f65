// The host's scripting parameters: a typed key/value list, its byte form in
// a Handle, the reader and writer procedures handed to modules, the owner of
// one module's DescriptorAccess, and a Key=Value text form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostapi/FilterRecord.h"
#include "hostapi/AutomationRecord.h"

// ---- result codes of the descriptor procedures -----------------------------
enum : int16 {
    descErrBadArgument = -50,     // a null out pointer or key
    descErrNotFound    = -1701,   // token 0, unknown or already closed
    descErrDamaged     = -1702,   // handle bytes are not a parameter list
    descErrUnsupported = -1708,   // a slot no module uses (text, class, reference, string, unit float)
    descErrWriteFailed = -1711,   // a put the host refuses (a full disk, say); only knobs of a run give it
    descErrWrongType   = -1715,   // read with the wrong type, or no current key
    descErrBadList     = -1719,   // element past a list's end, a list left short at CloseWriter, nesting too deep
};

// ---- the value tree --------------------------------------------------------
// One level of a reference to a host object, innermost first: form
// formClass (desiredClass), formEnumerated (enumType/enumValue), formProperty
// (key), formIndex or formIdentifier (number), 'name' (name).
struct ReferenceLevel {
    OSType form = 0;
    OSType desiredClass = 0;
    OSType key = 0;
    OSType enumType = 0, enumValue = 0;
    uint32 number = 0;
    std::string name;
};
bool operator==(const ReferenceLevel& a, const ReferenceLevel& b);

struct DescriptorItem;
struct DescriptorObject;
struct DescriptorValue;

// Items in insertion order; a key may repeat and ReadKey walks them in order.
struct DescriptorList {
    std::vector<DescriptorItem> items;

    DescriptorList& AddInteger(OSType key, int32 value);
    DescriptorList& AddFloat(OSType key, double value);
    DescriptorList& AddBoolean(OSType key, bool value);
    DescriptorList& AddEnumerated(OSType key, OSType enumType, OSType value);
    DescriptorList& AddAlias(OSType key, const std::string& bytes);
    DescriptorList& AddObject(OSType key, OSType classCode, const DescriptorList& members);
    DescriptorList& AddList(OSType key, const std::vector<DescriptorObject>& elements);
    DescriptorList& AddUnitFloat(OSType key, OSType unit, double value);
    DescriptorList& AddText(OSType key, const std::string& text);
    DescriptorList& AddClass(OSType key, OSType classCode);
    DescriptorList& AddReference(OSType key, const std::vector<ReferenceLevel>& levels);
    DescriptorList& AddValue(OSType key, const DescriptorValue& value);

    // The first item with key, or null.
    const DescriptorItem* Find(OSType key) const;
    bool empty() const;
};

struct DescriptorObject {
    OSType classCode = 0;
    DescriptorList members;
};

// An element of a list is an object. A list of plain values (integers, unit
// floats, enumerations, ...) holds each as an object of class
// kPlainElementClass whose one member, of key 0, is the value.
constexpr OSType kPlainElementClass = 0;


struct DescriptorValue {
    OSType type = typeInteger;   // typeInteger, typeFloat, typeUnitFloat, typeBoolean, typeEnumerated,
                                 // typeAlias, typeText, typeClass, typeObjectReference, typeObject
                                 // or typeValueList
    int32 integer = 0;
    double number = 0;           // typeFloat, typeUnitFloat
    OSType unit = 0;             // typeUnitFloat: unitPixels, unitPoints, unitDensity, ...
    OSType classCode = 0;        // typeClass
    std::string text;            // typeText, without a NUL
    std::vector<ReferenceLevel> reference;   // typeObjectReference, innermost first
    bool boolean = false;
    OSType enumType = 0, enumValue = 0;
    std::string alias;           // the path text, as bytes
    DescriptorObject object;     // typeObject
    std::vector<DescriptorObject> elements;   // typeValueList: every element is an object
};

struct DescriptorItem {
    OSType key = 0;
    DescriptorValue value;
};

bool operator==(const DescriptorList& a, const DescriptorList& b);
bool operator==(const DescriptorObject& a, const DescriptorObject& b);
bool operator==(const DescriptorValue& a, const DescriptorValue& b);
inline bool operator!=(const DescriptorList& a, const DescriptorList& b) { return !(a == b); }

// FNV-1a, 32 bits, of size bytes.
uint32 Fnv1a(const uint8* data, size_t size);

// ---- byte form ---------------------------------------------------------------
// Little-endian. Head (12 bytes): 'L' 'D' 's' 'c', uint32 body length, uint32
// FNV-1a of the body; the handle holds exactly head + body. Body: a list =
// uint32 item count, then per item: key, type code, payload:
//   long int32 | doub 8-byte IEEE double | bool 1 byte, 0 or 1 |
//   enum enumeration type, value | alis uint32 length, bytes |
//   Objc class code, nested list | VlLs uint32 count, per element class code, nested list |
//   UntF unit, double | TEXT uint32 length, bytes | type class code |
//   obj  uint32 level count, per level: form, class, key, enumeration type,
//        value, uint32 number, uint32 name length, name bytes.
// Lists nest at most kDescriptorMaxDepth deep. A zero-size handle is an empty list.
constexpr int kDescriptorMaxDepth = 32;
constexpr uint32 kDescriptorHeadSize = 12;
// The most memory a decoded list may take, in bytes: its items, list
// elements and path bytes, counted from the counts and lengths before
// anything is allocated. The lists of all open readers together take no
// more. A module's parameters take a few kilobytes.
constexpr size_t kDescriptorMaxMemory = 16u << 20;

std::vector<uint8> EncodeDescriptorList(const DescriptorList& list);
// noErr, or descErrDamaged with out emptied: a damaged list is never half
// read. Deeper nesting than kDescriptorMaxDepth, or more memory than
// kDescriptorMaxMemory, is damage.
OSErr DecodeDescriptorList(const uint8* data, size_t size, DescriptorList& out);

// A new handle (plugin NewHandle) holding the list; null when out of memory.
Handle DescriptorListToHandle(const DescriptorList& list);
// A null or zero-size handle gives an empty list; descErrDamaged for anything
// that is not a handle or not a list.
OSErr DescriptorListFromHandle(Handle h, DescriptorList& out);
// An empty list in a new handle (what a silent run hands a module).
Handle NewEmptyDescriptorHandle();

// ---- procedures for modules ------------------------------------------------
// Tokens are 1-based indices into tables of open readers and writers; freed
// slots are reused. Single-threaded: the host thread only.
//
// Reader: OpenReader decodes the whole handle (it stays the caller's); a
// damaged one, or one whose list would take the open readers past
// kDescriptorMaxMemory, gives a reader with no keys whose CloseReader answers
// descErrDamaged. CloseReader answers descErrWrongType when a read of the walk
// asked for the wrong type. ReadPinnedInteger clamps into min..max and answers
// 0. ReadAlias and ReadObject give new handles the caller disposes. After a
// list key, ReadCount gives its length and each ReadObject the next element.
//
// Writer: WriteObject copies the nested handle (the caller keeps and disposes
// it). WriteCount(key, n) starts a list of n elements at that position; the
// next n WriteObject calls with the same key fill it, others are plain items.
// CloseWriter hands out a new handle and answers 0, or answers an error with
// the handle null (descErrBadList when a list is left short).
ReadDescriptorProcs* HostDescriptorReader();
WriteDescriptorProcs* HostDescriptorWriter();
int32 OpenDescriptorReaders();   // readers not yet closed (leak checks)
int32 OpenDescriptorWriters();

// ---- one module's DescriptorAccess --------------------------------------------
// Holds the record handed to a module and the module's last parameters
// between runs. Before a run HandOver puts a copy of the parameters in the
// record; after finish TakeBack takes what the module wrote.
class ModuleDescriptors {
public:
    ModuleDescriptors();
    ~ModuleDescriptors();
    ModuleDescriptors(const ModuleDescriptors&) = delete;
    ModuleDescriptors& operator=(const ModuleDescriptors&) = delete;

    DescriptorAccess* Record() { return &access_; }
    void SetPlayMode(int16 mode) { access_.DescriptorPlayMode = mode; }

    // Hands over parameters (when given), else the last kept ones, else an
    // empty list when emptyWhenNone, else none (null handle). A handle still
    // in the record is disposed first. memFullErr when out of memory.
    OSErr HandOver(const DescriptorList* parameters, bool emptyWhenNone);
    // After finish: when keep is set and the module left a handle, it becomes
    // the last parameters. The handle is disposed either way. descErrDamaged
    // (last parameters unchanged) when the module left bytes that are no list.
    OSErr TakeBack(bool keep);

    bool HasLast() const { return hasLast_; }
    const DescriptorList& Last() const { return last_; }

private:
    DescriptorAccess access_{};
    DescriptorList last_;
    bool hasLast_ = false;
};

// The process-wide ModuleDescriptors of a module, by any stable name (its
// file and entry); made on first use, kept until the process ends.
ModuleDescriptors& DescriptorsOfModule(const std::string& moduleKey);
