/*
 * Holds scripting parameters as a tree of typed values, packs that tree into a checksummed byte
 * block inside a Handle, and gives plug-in modules procedure tables to walk and build such blocks.
 * HandOver encodes a list into the module's DescriptorHandle; the module opens a reader on a
 * handle, steps through its keys and closes it, and a writer collects items until its close
 * returns a new handle. TakeBack then decodes whatever handle it finds in the access record and
 * can keep it as the module's last parameters. Open readers and writers live in two global tables
 * and are named by small integer tokens, so each one opened must be closed.
 */
#include "host/Descriptors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "hostapi/SupportLibrary.h"

// ---- the value tree ----------------------------------------------------------

namespace {

// Sets just the key and the type tag. The caller fills the fields that belong to the type;
// comparison and encoding pick fields by the tag and ignore the rest.
DescriptorItem MakeItem(OSType key, OSType type)
{
    DescriptorItem item;
    item.key = key;
    item.value.type = type;
    return item;
}

// The types that EncodeList writes. Keep this in step with the switches in EncodeList and
// DecodeList: a type accepted here without a case in the encoder would be counted and get its key
// and tag written but no value, and the decoder would lose its place in the bytes.
bool KnownType(OSType type)
{
    return type == typeInteger || type == typeFloat || type == typeBoolean || type == typeEnumerated ||
           type == typeAlias || type == typeObject || type == typeValueList || type == typeUnitFloat ||
           type == typeText || type == typeClass || type == typeObjectReference;
}

// Levels of lists: 1 for a list of plain values.
int DepthOf(const DescriptorList& list)
{
    // An object or a list element adds one level to that of its members. Plain values alone give
    // 1, an object with plain or no members gives 2, and a value list without elements adds
    // nothing. DecodeList counts its depth the same way, starting at 1, so the two can be held
    // against the same limit.
    int deepest = 0;
    for (const DescriptorItem& item : list.items) {
        if (item.value.type == typeObject)
            deepest = std::max(deepest, DepthOf(item.value.object.members));
        else if (item.value.type == typeValueList)
            for (const DescriptorObject& element : item.value.elements)
                deepest = std::max(deepest, DepthOf(element.members));
    }
    return deepest + 1;
}

}  // namespace

// Like the other Add methods, appends without looking for the key, so a repeated key gives two
// items in the order they were added. Returning the list lets calls be chained.
DescriptorList& DescriptorList::AddInteger(OSType key, int32 value)
{
    items.push_back(MakeItem(key, typeInteger));
    items.back().value.integer = value;
    return *this;
}

DescriptorList& DescriptorList::AddFloat(OSType key, double value)
{
    items.push_back(MakeItem(key, typeFloat));
    items.back().value.number = value;
    return *this;
}

DescriptorList& DescriptorList::AddBoolean(OSType key, bool value)
{
    items.push_back(MakeItem(key, typeBoolean));
    items.back().value.boolean = value;
    return *this;
}

DescriptorList& DescriptorList::AddEnumerated(OSType key, OSType enumType, OSType value)
{
    items.push_back(MakeItem(key, typeEnumerated));
    items.back().value.enumType = enumType;
    items.back().value.enumValue = value;
    return *this;
}

// The bytes are kept with their length, so zeros inside them, such as a path's terminating zero,
// survive storing and encoding.
DescriptorList& DescriptorList::AddAlias(OSType key, const std::string& bytes)
{
    items.push_back(MakeItem(key, typeAlias));
    items.back().value.alias = bytes;
    return *this;
}

// Copies the members, so changing the caller's list afterwards does not reach the nested one.
DescriptorList& DescriptorList::AddObject(OSType key, OSType classCode, const DescriptorList& members)
{
    items.push_back(MakeItem(key, typeObject));
    items.back().value.object.classCode = classCode;
    items.back().value.object.members = members;
    return *this;
}

DescriptorList& DescriptorList::AddList(OSType key, const std::vector<DescriptorObject>& elements)
{
    items.push_back(MakeItem(key, typeValueList));
    items.back().value.elements = elements;
    return *this;
}

// Shares the number field with typeFloat and adds the unit code; the type tag alone tells the two
// apart, so a unit float never equals a plain float of the same number.
DescriptorList& DescriptorList::AddUnitFloat(OSType key, OSType unit, double value)
{
    items.push_back(MakeItem(key, typeUnitFloat));
    items.back().value.unit = unit;
    items.back().value.number = value;
    return *this;
}

DescriptorList& DescriptorList::AddText(OSType key, const std::string& text)
{
    items.push_back(MakeItem(key, typeText));
    items.back().value.text = text;
    return *this;
}

DescriptorList& DescriptorList::AddClass(OSType key, OSType classCode)
{
    items.push_back(MakeItem(key, typeClass));
    items.back().value.classCode = classCode;
    return *this;
}

DescriptorList& DescriptorList::AddReference(OSType key, const std::vector<ReferenceLevel>& levels)
{
    items.push_back(MakeItem(key, typeObjectReference));
    items.back().value.reference = levels;
    return *this;
}

// Takes the value with whatever type tag it carries. One that KnownType rejects stays in the list
// in memory but is left out when the list is encoded.
DescriptorList& DescriptorList::AddValue(OSType key, const DescriptorValue& value)
{
    items.push_back(DescriptorItem{key, value});
    return *this;
}

// Linear search that gives the first item when a key occurs more than once. The pointer goes into
// items, so adding to the list can leave it dangling.
const DescriptorItem* DescriptorList::Find(OSType key) const
{
    for (const DescriptorItem& item : items)
        if (item.key == key)
            return &item;
    return nullptr;
}

bool DescriptorList::empty() const { return items.empty(); }

// Compares just the fields that the type uses, so leftovers in other fields do not matter. Two
// values of the same type that has no case here count as equal.
bool operator==(const DescriptorValue& a, const DescriptorValue& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case typeInteger: return a.integer == b.integer;
    // Equal bits or equal numbers will do: the bit test lets a NaN match an identical NaN, which
    // == alone would deny, and the == test lets 0.0 match -0.0, whose bits differ.
    case typeFloat: return std::memcmp(&a.number, &b.number, sizeof a.number) == 0 || a.number == b.number;
    case typeBoolean: return a.boolean == b.boolean;
    case typeEnumerated: return a.enumType == b.enumType && a.enumValue == b.enumValue;
    case typeAlias: return a.alias == b.alias;
    case typeObject: return a.object == b.object;
    case typeValueList: return a.elements == b.elements;
    case typeUnitFloat:
        return a.unit == b.unit && (std::memcmp(&a.number, &b.number, sizeof a.number) == 0 || a.number == b.number);
    case typeText: return a.text == b.text;
    case typeClass: return a.classCode == b.classCode;
    case typeObjectReference: return a.reference == b.reference;
    default: return true;
    }
}

// Compares every field whatever the form, so a field that the form does not use still has to
// match.
bool operator==(const ReferenceLevel& a, const ReferenceLevel& b)
{
    return a.form == b.form && a.desiredClass == b.desiredClass && a.key == b.key && a.enumType == b.enumType &&
           a.enumValue == b.enumValue && a.number == b.number && a.name == b.name;
}

bool operator==(const DescriptorObject& a, const DescriptorObject& b)
{
    return a.classCode == b.classCode && a.members == b.members;
}

// Order counts: the same items in another sequence make a different list. Nested objects come back
// here through the comparison of their members.
bool operator==(const DescriptorList& a, const DescriptorList& b)
{
    if (a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (a.items[i].key != b.items[i].key || !(a.items[i].value == b.items[i].value))
            return false;
    return true;
}

// ---- byte form ---------------------------------------------------------------
uint32 Fnv1a(const uint8* data, size_t size)
{
    // The 32-bit FNV-1a hash: xor the byte in first, then multiply, with the product wrapping
    // modulo 2^32. No bytes at all give the starting value. Blocks already stored carry this sum,
    // so changing the constants or the order makes them fail to decode.
    uint32 hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

namespace {

// The first four bytes of each encoded list; DecodeWithin refuses a block that starts otherwise.
constexpr uint8 kMagic[4] = {'L', 'D', 's', 'c'};
// Smallest encodings, used to bound counts by the bytes left.
constexpr size_t kMinItemBytes = 9;      // key, type, a boolean
// These minimums must not exceed the real smallest encoding, or valid data is refused. An element
// is a 4-byte class code plus the 4-byte count of an empty member list.
constexpr size_t kMinElementBytes = 8;   // class, an empty list's count
// Seven 32-bit words: form, desired class, key, enumeration type, enumeration value, number and
// name length, 7 * 4 = 28.
constexpr size_t kMinLevelBytes = 28;    // a reference level without a name


// Lowest byte first whatever the machine's own order: 0x12345678 goes out as 78 56 34 12. GetU32
// is the inverse.
void PutU32(std::vector<uint8>& out, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8)(v >> (8 * i)));
}

uint32 GetU32(const uint8* p)
{
    return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

// Writes a count, then key, type and value of each item. Nested objects and list elements are
// written as a class code followed by another such list, without a head of their own, so one
// length and one checksum cover the whole tree.
void EncodeList(std::vector<uint8>& out, const DescriptorList& list)
{
    // The count comes before the items, so the ones skipped below must be left out of it
    // beforehand; otherwise the decoder would look for items that were never written.
    uint32 count = 0;
    for (const DescriptorItem& item : list.items)
        count += KnownType(item.value.type);
    PutU32(out, count);
    for (const DescriptorItem& item : list.items) {
        const DescriptorValue& v = item.value;
        if (!KnownType(v.type))
            continue;
        PutU32(out, item.key);
        PutU32(out, v.type);
        switch (v.type) {
        case typeInteger:
            PutU32(out, (uint32)v.integer);
            break;
        case typeUnitFloat:
            PutU32(out, v.unit);
            [[fallthrough]];   // the number follows
        case typeFloat: {
            // Copies the bit pattern through an integer, which carries a NaN's bits or a negative
            // zero over unchanged, and writes the low half before the high half as DecodeList
            // reads them.
            uint64_t bits;
            std::memcpy(&bits, &v.number, 8);
            PutU32(out, (uint32)bits);
            PutU32(out, (uint32)(bits >> 32));
            break;
        }
        case typeText:
            PutU32(out, (uint32)v.text.size());
            out.insert(out.end(), v.text.begin(), v.text.end());
            break;
        case typeClass:
            PutU32(out, v.classCode);
            break;
        case typeObjectReference:
            PutU32(out, (uint32)v.reference.size());
            for (const ReferenceLevel& level : v.reference) {
                // The order of these words is the format: DecodeList reads the same seven in the
                // same sequence, with the name's length last, directly before its bytes.
                for (uint32 word : {level.form, level.desiredClass, level.key, level.enumType, level.enumValue,
                                    level.number, (uint32)level.name.size()})
                    PutU32(out, word);
                out.insert(out.end(), level.name.begin(), level.name.end());
            }
            break;
        case typeBoolean:
            out.push_back(v.boolean ? 1 : 0);
            break;
        case typeEnumerated:
            PutU32(out, v.enumType);
            PutU32(out, v.enumValue);
            break;
        case typeAlias:
            PutU32(out, (uint32)v.alias.size());
            out.insert(out.end(), v.alias.begin(), v.alias.end());
            break;
        case typeObject:
            PutU32(out, v.object.classCode);
            EncodeList(out, v.object.members);
            break;
        case typeValueList:
            PutU32(out, (uint32)v.elements.size());
            for (const DescriptorObject& element : v.elements) {
                PutU32(out, element.classCode);
                EncodeList(out, element.members);
            }
            break;
        }
    }
}

// Every read is bounded by the bytes left, never by what the data claims,
// and every allocation by the memory left (memory, in bytes of the tree).
struct ByteReader {
    // Next unread byte. It moves forward by exactly what left loses, so p + left stays the end of
    // the block.
    const uint8* p;
    size_t left;
    size_t memory;

    bool U32(uint32& v)
    {
        if (left < 4)
            return false;
        v = GetU32(p);
        p += 4;
        left -= 4;
        return true;
    }
    // Points at into the block itself instead of copying, so at is valid only as long as the block
    // is. On failure neither the position nor at changes.
    bool Take(size_t n, const uint8*& at)
    {
        if (left < n)
            return false;
        at = p;
        p += n;
        left -= n;
        return true;
    }
    // Takes n things of size bytes each from the memory left, before they
    // are allocated: claims that nest cannot add up past the bound.
    bool Charge(uint64_t n, size_t size)
    {
        // The product is formed in 64 bits: a 32-bit count times a structure's size fits there,
        // whereas a 32-bit size_t could wrap to a small number and pass the test.
        if (n * size > memory)
            return false;
        memory -= (size_t)(n * size);
        return true;
    }
};

// Reads what EncodeList wrote and gives false at the first thing that does not fit. The list may
// then be half filled; DecodeWithin empties it for its callers.
bool DecodeList(ByteReader& r, DescriptorList& list, int depth)
{
    // Stops the recursion before it can use up the stack, since each object or list element met in
    // the data leads to one more nested call.
    if (depth > kDescriptorMaxDepth)
        return false;
    uint32 count;
    // U32 must run first, as it fills count and shrinks left. With 900 bytes left a count of 100
    // passes, 900 / 9 = 100, while with 899 left it is refused before resize allocates anything.
    if (!r.U32(count) || count > r.left / kMinItemBytes || !r.Charge(count, sizeof(DescriptorItem)))
        return false;
    list.items.resize(count);
    for (DescriptorItem& item : list.items) {
        DescriptorValue& v = item.value;
        uint32 type;
        const uint8* at;
        if (!r.U32(item.key) || !r.U32(type))
            return false;
        v.type = type;
        switch (type) {
        case typeInteger: {
            uint32 bits;
            if (!r.U32(bits))
                return false;
            v.integer = (int32)bits;
            break;
        }
        case typeUnitFloat:
        case typeFloat: {
            uint32 low, high;
            if ((type == typeUnitFloat && !r.U32(v.unit)) || !r.U32(low) || !r.U32(high))
                return false;
            const uint64_t bits = ((uint64_t)high << 32) | low;
            std::memcpy(&v.number, &bits, 8);
            break;
        }
        case typeBoolean:
            // Only 0 and 1 are accepted, the two bytes the encoder writes.
            if (!r.Take(1, at) || *at > 1)
                return false;
            v.boolean = *at != 0;
            break;
        case typeEnumerated:
            if (!r.U32(v.enumType) || !r.U32(v.enumValue))
                return false;
            break;
        case typeAlias: {
            uint32 length;
            // Take comes before Charge, so the length has been checked against the bytes left
            // before it is taken from the memory budget. A length of 0 is fine and gives an empty
            // string.
            if (!r.U32(length) || !r.Take(length, at) || !r.Charge(length, 1))
                return false;
            v.alias.assign((const char*)at, length);
            break;
        }
        case typeText: {
            uint32 length;
            if (!r.U32(length) || !r.Take(length, at) || !r.Charge(length, 1))
                return false;
            v.text.assign((const char*)at, length);
            break;
        }
        case typeClass:
            if (!r.U32(v.classCode))
                return false;
            break;
        case typeObjectReference: {
            uint32 levels;
            // Two separate bounds: the level count must fit the bytes left at 28 bytes each, and
            // the structures, which may be larger in memory than in the block, must fit the
            // budget.
            if (!r.U32(levels) || levels > r.left / kMinLevelBytes || !r.Charge(levels, sizeof(ReferenceLevel)))
                return false;
            v.reference.resize(levels);
            for (ReferenceLevel& level : v.reference) {
                uint32 nameLength;
                if (!r.U32(level.form) || !r.U32(level.desiredClass) || !r.U32(level.key) ||
                    !r.U32(level.enumType) || !r.U32(level.enumValue) || !r.U32(level.number) ||
                    !r.U32(nameLength) || !r.Take(nameLength, at) || !r.Charge(nameLength, 1))
                    return false;
                level.name.assign((const char*)at, nameLength);
            }
            break;
        }
        case typeObject:
            // The nested list shares the reader, so its bytes and memory come off the same totals
            // as its parent's.
            if (!r.U32(v.object.classCode) || !DecodeList(r, v.object.members, depth + 1))
                return false;
            break;
        case typeValueList: {
            uint32 elements;
            if (!r.U32(elements) || elements > r.left / kMinElementBytes ||
                !r.Charge(elements, sizeof(DescriptorObject)))
                return false;
            v.elements.resize(elements);
            for (DescriptorObject& element : v.elements)
                if (!r.U32(element.classCode) || !DecodeList(r, element.members, depth + 1))
                    return false;
            break;
        }
        default:
            // An unknown type says nothing about how long its value is, so the items behind it
            // could not be found; the whole list is refused.
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<uint8> EncodeDescriptorList(const DescriptorList& list)
{
    // The head is 12 bytes: the four letters, the body's length and the body's checksum. An empty
    // list has a body of just its count, 4 bytes, and so takes 16 in all.
    std::vector<uint8> out(kMagic, kMagic + 4);
    PutU32(out, 0);   // body length and checksum, filled below
    PutU32(out, 0);
    EncodeList(out, list);
    const size_t body = out.size() - kDescriptorHeadSize;
    const uint32 sum = Fnv1a(out.data() + kDescriptorHeadSize, body);
    // Both words go in lowest byte first, as GetU32 reads them. A list with one boolean has a body
    // of 4 + 9 = 13 bytes, so byte 4 becomes 13 and bytes 5 to 7 stay 0.
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = (uint8)(body >> (8 * i));
        out[8 + i] = (uint8)(sum >> (8 * i));
    }
    return out;
}

namespace {

// The decoder within memoryLimit bytes of tree; memoryUsed gets what the
// list takes.
OSErr DecodeWithin(const uint8* data, size_t size, DescriptorList& out, size_t memoryLimit, size_t& memoryUsed)
{
    out = DescriptorList();
    memoryUsed = 0;
    // No bytes at all mean no parameters, which is not an error; this comes before the test for a
    // null pointer, so null with size 0 is accepted too.
    if (size == 0)
        return noErr;
    // The order matters: the size test keeps the later reads inside the block, and the stored
    // length has to match before the checksum is worked out over the rest.
    if (!data || size < kDescriptorHeadSize || std::memcmp(data, kMagic, 4) != 0 ||
        GetU32(data + 4) != size - kDescriptorHeadSize ||
        GetU32(data + 8) != Fnv1a(data + kDescriptorHeadSize, size - kDescriptorHeadSize))
        return descErrDamaged;
    ByteReader r{data + kDescriptorHeadSize, size - kDescriptorHeadSize, memoryLimit};
    // Bytes left over after a complete list also count as damage. Clearing out keeps callers from
    // seeing the items decoded before the failure.
    if (!DecodeList(r, out, 1) || r.left != 0) {
        out = DescriptorList();
        return descErrDamaged;
    }
    // The sum of all that was charged. OpenReaderProc adds it to gReaderMemory, and
    // CloseReaderProc gives it back.
    memoryUsed = memoryLimit - r.memory;
    return noErr;
}

// A null or empty handle decodes to an empty list with noErr, while a handle that fails
// IsValidHandle is answered as damaged without being read.
OSErr FromHandleWithin(Handle h, DescriptorList& out, size_t memoryLimit, size_t& memoryUsed)
{
    out = DescriptorList();
    memoryUsed = 0;
    if (!h)
        return noErr;
    if (!IsValidHandle(h))
        return descErrDamaged;
    const int32 size = GetHandleSize(h);
    if (size <= 0)
        return noErr;
    return DecodeWithin((const uint8*)*h, (size_t)size, out, memoryLimit, memoryUsed);
}

}  // namespace

OSErr DecodeDescriptorList(const uint8* data, size_t size, DescriptorList& out)
{
    size_t used;
    return DecodeWithin(data, size, out, kDescriptorMaxMemory, used);
}

// Gives a new handle that the caller must dispose of or pass on, or null when NewHandle fails.
// Even an empty list yields a 16-byte block, so null here means no memory and not no parameters.
Handle DescriptorListToHandle(const DescriptorList& list)
{
    const std::vector<uint8> bytes = EncodeDescriptorList(list);
    Handle h = NewHandle((int32)bytes.size());
    if (h)
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

OSErr DescriptorListFromHandle(Handle h, DescriptorList& out)
{
    size_t used;
    return FromHandleWithin(h, out, kDescriptorMaxMemory, used);
}

Handle NewEmptyDescriptorHandle() { return DescriptorListToHandle(DescriptorList()); }

// ---- open readers and writers ------------------------------------------------

namespace {

// Far more than nesting needs; a module that never closes hits it instead of
// growing the table without end.
constexpr size_t kMaxOpen = 4096;
// Marks that no item is current: before the first ReadKey and again after the last key.
constexpr size_t kNone = (size_t)-1;

struct ReaderState {
    DescriptorList list;
    size_t memory = 0;        // of the decoded list, within kDescriptorMaxMemory with all other readers
    size_t next = 0;          // item that ReadKey gives next
    size_t current = kNone;   // item that the read procedures read
    size_t element = 0;       // next element of a current list
    OSErr walkError = noErr;  // answered by CloseReader
};

struct WriterState {
    DescriptorList list;
    bool listOpen = false;    // a WriteCount list still takes elements
    // An index and not a pointer, because items written under other keys while the list is open
    // can make the vector move.
    size_t listItem = 0;
    OSType listKey = 0;
    uint32 listRemaining = 0;
    bool listShort = false;   // some list was left with fewer elements than its count
};

// The states sit behind pointers, so a ReaderState stays where it is when the table grows as a
// module opens another reader for a nested object.
std::vector<std::unique_ptr<ReaderState>> gReaders;
// What the lists of the open readers take together: a module walking nested
// objects holds a reader per level, and the sum is bounded like one list.
size_t gReaderMemory = 0;
std::vector<std::unique_ptr<WriterState>> gWriters;

template <typename State>
int32 Open(std::vector<std::unique_ptr<State>>& table)
{
    // Reuses the lowest free slot, and the token is the slot plus one, which leaves 0 to mean
    // failure. With 1, 2 and 3 open, closing 2 makes the next token 2 again.
    size_t slot = 0;
    while (slot < table.size() && table[slot])
        ++slot;
    if (slot >= kMaxOpen)
        return 0;
    if (slot == table.size())
        table.emplace_back();
    table[slot].reset(new State());
    return (int32)slot + 1;
}

template <typename State>
State* Find(std::vector<std::unique_ptr<State>>& table, int32 token)
{
    if (token < 1 || (size_t)token > table.size())
        return nullptr;
    return table[token - 1].get();
}

template <typename State>
void Close(std::vector<std::unique_ptr<State>>& table, int32 token)
{
    // The token must already have passed Find; it is not checked here. Only empty slots at the end
    // are dropped, since removing one from the middle would shift the others and change their
    // tokens.
    table[token - 1].reset();
    while (!table.empty() && !table.back())
        table.pop_back();
}

// Runs a procedure body; an allocation failure becomes memFullErr instead of
// an exception crossing into a module.
template <typename Body>
int16 Guarded(Body body)
{
    try {
        return body();
    } catch (...) {
        return memFullErr;
    }
}

// The current value when it has the given type; else records the mismatch.
const DescriptorValue* Current(ReaderState* r, OSType type, int16& err)
{
    // The index test has to come first, as kNone would reach far outside items. Only the first
    // mismatch is kept in walkError, so an earlier decoding error is not overwritten and
    // CloseReader reports what went wrong first.
    if (r->current == kNone || r->list.items[r->current].value.type != type) {
        err = descErrWrongType;
        if (r->walkError == noErr)
            r->walkError = descErrWrongType;
        return nullptr;
    }
    err = noErr;
    return &r->list.items[r->current].value;
}

// The handle is a copy for the module to own. An empty string gets a handle of size 0 and skips
// the copy.
Handle CopyToHandle(const std::string& bytes)
{
    Handle h = NewHandle((int32)bytes.size());
    if (h && !bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// ---- reader procedures ----

PIReadDescriptor PIAPI OpenReaderProc(PIDescriptorHandle h, const OSType* /*keys: not needed, every key is walked*/)
{
    try {
        DescriptorList list;
        size_t memory = 0;
        // The budget is what the other open readers leave over. No reader is granted more than
        // that, so the sum cannot exceed kDescriptorMaxMemory and the subtraction cannot wrap.
        const OSErr err = FromHandleWithin(h, list, kDescriptorMaxMemory - gReaderMemory, memory);
        // Opened only after decoding, so an exception while decoding leaves no open slot behind. A
        // damaged handle still gets a token: its list is empty, ReadKey ends at once, and
        // CloseReader returns the error.
        const int32 token = Open(gReaders);
        if (token) {
            ReaderState* r = Find(gReaders, token);
            r->list = std::move(list);
            r->memory = memory;
            r->walkError = err;
            gReaderMemory += memory;
        }
        return token;
    } catch (...) {
        return 0;   // out of memory; no slot was taken
    }
}

int16 PIAPI CloseReaderProc(PIReadDescriptor token)
{
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return descErrNotFound;
    // Read the error and give back the memory before Close, which destroys the state r points to.
    const int16 err = r->walkError;
    gReaderMemory -= r->memory;
    Close(gReaders, token);
    return err;
}

Boolean PIAPI ReadKeyProc(PIReadDescriptor token, OSType* key, OSType* type, int32* flags)
{
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return 0;
    // Past the last key nothing is current, so a value read after this answers descErrWrongType
    // instead of giving the last value again.
    if (r->next >= r->list.items.size()) {
        r->current = kNone;
        return 0;
    }
    // Moves to the next item whether or not the previous value was read, so a module skips a key
    // simply by asking for the next one. element restarts because the new item may be a list.
    r->current = r->next++;
    r->element = 0;
    const DescriptorItem& item = r->list.items[r->current];
    if (key)
        *key = item.key;
    if (type)
        *type = item.value.type;
    if (flags)
        *flags = 0;
    return 1;
}

// A reader procedure of a plain value: the current key's value of the given
// type, stored through store when it has that type.
template <typename Out, typename Store>
int16 ReadValue(PIReadDescriptor token, OSType type, Out* value, Store store)
{
    // On any failure *value is left as it was, so a module can put its default there first.
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return descErrNotFound;
    if (!value)
        return descErrBadArgument;
    int16 err;
    if (const DescriptorValue* v = Current(r, type, err))
        store(*v, *value);
    return err;
}

int16 PIAPI ReadIntegerProc(PIReadDescriptor token, int32* value)
{
    return ReadValue(token, typeInteger, value, [](const DescriptorValue& v, int32& out) { out = v.integer; });
}

int16 PIAPI ReadPinnedIntegerProc(PIReadDescriptor token, int32 min, int32 max, int32* value)
{
    // With min 0 and max 100 a stored 250 reads as 100 and -5 as 0; the result is still noErr, so
    // the module is not told that the value was changed.
    return ReadValue(token, typeInteger, value, [min, max](const DescriptorValue& v, int32& out) {
        out = v.integer < min ? min : v.integer > max ? max : v.integer;   // min wins when min > max
    });
}

int16 PIAPI ReadFloatProc(PIReadDescriptor token, double* value)
{
    return ReadValue(token, typeFloat, value, [](const DescriptorValue& v, double& out) { out = v.number; });
}

int16 PIAPI ReadBooleanProc(PIReadDescriptor token, Boolean* value)
{
    return ReadValue(token, typeBoolean, value,
                     [](const DescriptorValue& v, Boolean& out) { out = v.boolean ? 1 : 0; });
}

int16 PIAPI ReadEnumeratedProc(PIReadDescriptor token, OSType* value)
{
    // Hands out the value code alone; the enumeration type stored with it is not passed on.
    return ReadValue(token, typeEnumerated, value, [](const DescriptorValue& v, OSType& out) { out = v.enumValue; });
}

int16 PIAPI ReadAliasProc(PIReadDescriptor token, Handle* value)
{
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return descErrNotFound;
    if (!value)
        return descErrBadArgument;
    *value = nullptr;
    int16 err;
    const DescriptorValue* v = Current(r, typeAlias, err);
    if (!v)
        return err;
    return Guarded([&]() -> int16 {
        *value = CopyToHandle(v->alias);
        return *value ? noErr : memFullErr;
    });
}

int16 PIAPI ReadCountProc(PIReadDescriptor token, uint32* count)
{
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return descErrNotFound;
    if (!count)
        return descErrBadArgument;
    int16 err;
    if (const DescriptorValue* v = Current(r, typeValueList, err)) {
        *count = (uint32)v->elements.size();
        // Asking for the count also rewinds the list, so its elements can be read again from the
        // first.
        r->element = 0;
    }
    return err;
}

int16 PIAPI ReadObjectProc(PIReadDescriptor token, OSType* classType, PIDescriptorHandle* value)
{
    ReaderState* r = Find(gReaders, token);
    if (!r)
        return descErrNotFound;
    if (!value)
        return descErrBadArgument;
    *value = nullptr;
    const DescriptorObject* object = nullptr;
    int16 err = noErr;
    // Looks at the type without going through Current, because a list is as welcome as an object
    // here and must not be recorded as a mismatch.
    const OSType type = r->current == kNone ? 0 : r->list.items[r->current].value.type;
    if (type == typeValueList) {
        const DescriptorValue& v = r->list.items[r->current].value;
        // Each call on a list gives its next element: a list of 3 answers three calls and the
        // fourth gets descErrBadList. This does not touch walkError, so a module may read until it
        // fails and still close with noErr. A single object, by contrast, gives the same members
        // on each call.
        if (r->element >= v.elements.size())
            return descErrBadList;
        object = &v.elements[r->element++];
    } else if (const DescriptorValue* v = Current(r, typeObject, err)) {
        object = &v->object;
    } else {
        return err;
    }
    if (classType)
        *classType = object->classCode;
    return Guarded([&]() -> int16 {
        *value = DescriptorListToHandle(object->members);
        return *value ? noErr : memFullErr;
    });
}

// Answers without touching the reader, so the call leaves no walkError and the module can go on to
// the next key.
int16 PIAPI UnusedReadProc(PIReadDescriptor, void*) { return descErrUnsupported; }

// ---- writer procedures ----

PIWriteDescriptor PIAPI OpenWriterProc()
{
    try {
        return Open(gWriters);
    } catch (...) {
        return 0;
    }
}

int16 PIAPI CloseWriterProc(PIWriteDescriptor token, PIDescriptorHandle* h)
{
    WriterState* w = Find(gWriters, token);
    if (h)
        *h = nullptr;
    if (!w)
        return descErrNotFound;
    // Whatever the outcome, the writer is closed afterwards and its token is spent, so a module
    // cannot repair a short list and try again. *h is null unless the result is noErr.
    int16 err = Guarded([&]() -> int16 {
        if (!h)
            return descErrBadArgument;
        // A list promised 3 elements and given 2 fails here. listShort covers earlier lists, while
        // listRemaining covers the one started last.
        if (w->listShort || (w->listOpen && w->listRemaining > 0))
            return descErrBadList;
        *h = DescriptorListToHandle(w->list);
        return *h ? noErr : memFullErr;
    });
    Close(gWriters, token);
    return err;
}

// Adds one plain item to an open writer.
template <typename Fill>
int16 Put(PIWriteDescriptor token, OSType key, OSType type, Fill fill)
{
    WriterState* w = Find(gWriters, token);
    if (!w)
        return descErrNotFound;
    return Guarded([&]() -> int16 {
        // The item is built apart from the list and added only when fill succeeds, so a bad
        // argument leaves the list as it was.
        DescriptorItem item = MakeItem(key, type);
        const int16 err = fill(item.value);
        if (err == noErr)
            w->list.items.push_back(std::move(item));
        return err;
    });
}

int16 PIAPI WriteIntegerProc(PIWriteDescriptor token, OSType key, int32 value)
{
    return Put(token, key, typeInteger, [&](DescriptorValue& v) -> int16 { v.integer = value; return noErr; });
}

int16 PIAPI WriteFloatProc(PIWriteDescriptor token, OSType key, const double* value)
{
    return Put(token, key, typeFloat, [&](DescriptorValue& v) -> int16 {
        if (!value)
            return descErrBadArgument;
        v.number = *value;
        return noErr;
    });
}

int16 PIAPI WriteBooleanProc(PIWriteDescriptor token, OSType key, Boolean value)
{
    return Put(token, key, typeBoolean, [&](DescriptorValue& v) -> int16 { v.boolean = value != 0; return noErr; });
}

int16 PIAPI WriteEnumeratedProc(PIWriteDescriptor token, OSType key, OSType type, OSType value)
{
    return Put(token, key, typeEnumerated, [&](DescriptorValue& v) -> int16 {
        v.enumType = type;
        v.enumValue = value;
        return noErr;
    });
}

int16 PIAPI WriteAliasProc(PIWriteDescriptor token, OSType key, Handle value)
{
    return Put(token, key, typeAlias, [&](DescriptorValue& v) -> int16 {
        // Copies the handle's bytes and leaves the handle to its owner. An empty handle is stored
        // as an empty alias, not refused.
        if (!value || !IsValidHandle(value))
            return descErrBadArgument;
        const int32 size = GetHandleSize(value);
        if (size > 0 && *value)
            v.alias.assign(*value, (size_t)size);
        return noErr;
    });
}

int16 PIAPI WriteObjectProc(PIWriteDescriptor token, OSType key, OSType classType, PIDescriptorHandle value)
{
    WriterState* w = Find(gWriters, token);
    if (!w)
        return descErrNotFound;
    if (!value)
        return descErrBadArgument;
    return Guarded([&]() -> int16 {
        DescriptorObject object;
        object.classCode = classType;
        // Decodes the nested block into a copy; value is neither kept nor disposed of here. A
        // handle of size 0 decodes to an object without members.
        if (DescriptorListFromHandle(value, object.members) != noErr)
            return descErrDamaged;
        // The writer's own list may later be nested in turn: keep it decodable.
        if (DepthOf(object.members) + 1 > kDescriptorMaxDepth)
            return descErrBadList;
        // While a counted list is open, objects under its key become its elements; an object under
        // another key becomes an item of its own and the list stays open. Once the count is used
        // up, a further object under the same key is also a separate item.
        if (w->listOpen && w->listKey == key && w->listRemaining > 0) {
            w->list.items[w->listItem].value.elements.push_back(std::move(object));
            if (--w->listRemaining == 0)
                w->listOpen = false;
        } else {
            DescriptorItem item = MakeItem(key, typeObject);
            item.value.object = std::move(object);
            w->list.items.push_back(std::move(item));
        }
        return noErr;
    });
}

int16 PIAPI WriteCountProc(PIWriteDescriptor token, OSType key, uint32 count)
{
    WriterState* w = Find(gWriters, token);
    if (!w)
        return descErrNotFound;
    return Guarded([&]() -> int16 {
        // Only one list can be open at a time. Starting another before the first is full gives up
        // on the first for good, and CloseWriter then answers descErrBadList.
        if (w->listOpen && w->listRemaining > 0)
            w->listShort = true;
        w->list.items.push_back(MakeItem(key, typeValueList));
        w->listItem = w->list.items.size() - 1;
        w->listKey = key;
        w->listRemaining = count;
        // A count of 0 is a complete empty list that takes no elements, so the next object under
        // this key becomes a plain item.
        w->listOpen = count > 0;
        return noErr;
    });
}

int16 PIAPI UnusedWriteProc(PIWriteDescriptor, OSType, const void*) { return descErrUnsupported; }

// The order is that of the structure's fields, and 16 is the number of procedures that follow.
// Procedures that are not offered still need an entry, so that a module calling one gets an error
// code and not a jump through null.
ReadDescriptorProcs gReaderProcs = {
    0, 16,
    OpenReaderProc, CloseReaderProc, ReadKeyProc, ReadIntegerProc, ReadFloatProc,
    UnusedReadProc,                  // unit float
    ReadBooleanProc,
    UnusedReadProc,                  // text
    ReadAliasProc, ReadEnumeratedProc,
    UnusedReadProc, UnusedReadProc,  // class, simple reference
    ReadCountProc, ReadObjectProc,
    UnusedReadProc,                  // string
    ReadPinnedIntegerProc,
};

// Laid out like the reader's table, with 13 procedures after the two numbers.
WriteDescriptorProcs gWriterProcs = {
    0, 13,
    OpenWriterProc, CloseWriterProc, WriteIntegerProc, WriteFloatProc,
    UnusedWriteProc,                   // unit float
    WriteBooleanProc,
    UnusedWriteProc,                   // text
    WriteAliasProc, WriteEnumeratedProc,
    UnusedWriteProc, UnusedWriteProc,  // class, simple reference
    WriteObjectProc, WriteCountProc,
};

template <typename State>
int32 CountOpen(const std::vector<std::unique_ptr<State>>& table)
{
    // Counts states and not slots, as a slot closed in the middle stays in the table: with 1 and 3
    // open the table holds three slots and the answer is 2.
    int32 n = 0;
    for (const auto& state : table)
        n += state != nullptr;
    return n;
}

}  // namespace

ReadDescriptorProcs* HostDescriptorReader() { return &gReaderProcs; }
WriteDescriptorProcs* HostDescriptorWriter() { return &gWriterProcs; }
int32 OpenDescriptorReaders() { return CountOpen(gReaders); }
int32 OpenDescriptorWriters() { return CountOpen(gWriters); }

// ---- one module's DescriptorAccess --------------------------------------------

ModuleDescriptors::ModuleDescriptors()
{
    access_.DescriptorPlayMode = playDialogOptional;
    access_.DescriptorReader = HostDescriptorReader();
    access_.DescriptorWriter = HostDescriptorWriter();
}

ModuleDescriptors::~ModuleDescriptors()
{
    // Covers a HandOver that no TakeBack followed.
    if (access_.DescriptorHandle)
        DisposeHandle(access_.DescriptorHandle);
}

OSErr ModuleDescriptors::HandOver(const DescriptorList* parameters, bool emptyWhenNone)
{
    // A handle still here from an earlier HandOver is disposed of first. It must be set to null as
    // well, because the return below can leave without storing a new one.
    if (access_.DescriptorHandle)
        DisposeHandle(access_.DescriptorHandle);
    access_.DescriptorHandle = nullptr;
    // Given parameters win over those kept by TakeBack. With neither, the module gets a null
    // handle, or an empty list when emptyWhenNone asks for one.
    const DescriptorList* source = parameters ? parameters : hasLast_ ? &last_ : nullptr;
    if (!source && !emptyWhenNone)
        return noErr;
    access_.DescriptorHandle = source ? DescriptorListToHandle(*source) : NewEmptyDescriptorHandle();
    return access_.DescriptorHandle ? noErr : memFullErr;
}

OSErr ModuleDescriptors::TakeBack(bool keep)
{
    // Works on whatever handle is in the record now, which need not be the one HandOver put there
    // if the module stored its own. From here on it is disposed of once, whether or not it is kept
    // or decodes.
    Handle h = access_.DescriptorHandle;
    access_.DescriptorHandle = nullptr;
    if (!h)
        return noErr;
    OSErr err = noErr;
    if (keep) {
        DescriptorList written;
        err = DescriptorListFromHandle(h, written);
        // Decoded into a separate list first, so a damaged handle leaves the previous last_ as it
        // was. An empty but valid handle does replace it, with an empty list.
        if (err == noErr) {
            last_ = std::move(written);
            hasLast_ = true;
        }
    }
    DisposeHandle(h);
    return err;
}

ModuleDescriptors& DescriptorsOfModule(const std::string& moduleKey)
{
    // Never destroyed: nothing is disposed into plugin.dll while the process exits.
    static auto* modules = new std::map<std::string, std::unique_ptr<ModuleDescriptors>>();
    // The first use of a key creates the entry and later calls return the same object. Since the
    // map holds pointers and entries are not removed here, the reference stays valid while other
    // modules are added.
    std::unique_ptr<ModuleDescriptors>& slot = (*modules)[moduleKey];
    if (!slot)
        slot.reset(new ModuleDescriptors());
    return *slot;
}
