/*
 * Implements the descriptor, list, reference, handle and UI-hook suites as tables of procedures
 * that a module calls by slot position. An object the module holds is a pointer to a heap object
 * recorded in a global set when made and dropped from it when freed, so a procedure looks the
 * pointer up before touching the object. Puts copy contents in and gets copy them out, a list or
 * object coming back as a new object its receiver must free. RegisterAutomationSuites offers the
 * tables to a registry, the Host functions let the host build descriptors and read what a module
 * made, and LiveSuiteObjects counts what is still allocated.
 */
#include "host/AutomationSuites.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "hostapi/SupportLibrary.h"

// What a PIActionDescriptor points to. The module only passes the address around; its contents are
// reached through the procedures below.
struct AutomationDescriptorOpaque {
    DescriptorList list;
};
// Every element is held as an object; a plain value is wrapped in one by Append and unwrapped by
// ElementValue.
struct AutomationListOpaque {
    std::vector<DescriptorObject> elements;
};
// Levels stay in the order they were put, so levels[0] is the first one put.
struct AutomationReferenceOpaque {
    std::vector<ReferenceLevel> levels;
};

// ---- live objects --------------------------------------------------------------

namespace {

// Typed 16-bit results for the procedures' conditional answers.
constexpr OSErr kOk = noErr;
constexpr OSErr kBadArgument = descErrBadArgument;

// These sets are the record of which pointers are valid: whatever creates an object must insert it
// here and whatever deletes it must erase it, or Live gives wrong answers. They have no locking,
// so the procedures must be called from one thread at a time.
std::set<PIActionDescriptor> gDescriptors;
std::set<PIActionList> gLists;
std::set<PIActionReference> gReferences;
std::map<Handle, bool> gHandles;   // handle -> locked
// Counts frees of pointers that are not live, over all object kinds together. Nothing in this file
// resets it, so a figure for one run is the difference between two readings.
int32 gBadFrees = 0;

// Looks the pointer up by its value and never dereferences it, so an already freed pointer can be
// tested. Null is never inserted and so comes back as null like any other stray pointer.
AutomationDescriptorOpaque* Live(PIActionDescriptor d) { return gDescriptors.count(d) ? d : nullptr; }
AutomationListOpaque* Live(PIActionList l) { return gLists.count(l) ? l : nullptr; }
AutomationReferenceOpaque* Live(PIActionReference r) { return gReferences.count(r) ? r : nullptr; }

// Works on a copy of list, so later changes to the source do not reach the new descriptor. The
// caller owns the result and ends it with DFree, which also takes it out of gDescriptors.
PIActionDescriptor NewDescriptor(const DescriptorList& list)
{
    PIActionDescriptor d = new AutomationDescriptorOpaque{list};
    gDescriptors.insert(d);
    return d;
}

PIActionList NewList(const std::vector<DescriptorObject>& elements)
{
    PIActionList l = new AutomationListOpaque{elements};
    gLists.insert(l);
    return l;
}

PIActionReference NewReference(const std::vector<ReferenceLevel>& levels)
{
    PIActionReference r = new AutomationReferenceOpaque{levels};
    gReferences.insert(r);
    return r;
}

// Makes a handle holding a copy of the bytes and records it as unlocked, so that HSetLock and
// HDispose accept it. Null means the allocation failed, and then nothing is recorded.
Handle NewCountedHandle(const void* bytes, size_t size)
{
    Handle h = NewHandle((int32)size);
    if (!h)
        return nullptr;
    // With no bytes to copy the source pointer may be null, which memcpy does not allow even for a
    // zero count.
    if (size)
        std::memcpy(*h, bytes, size);
    gHandles[h] = false;
    return h;
}

// The bytes of a handle a module hands in (from the handle suite or the
// support library); false for null or a stray one.
bool HandleBytes(Handle h, std::string& bytes)
{
    if (!h)
        return false;
    // Asks the support library rather than gHandles, because a module may pass a handle it made
    // with the support library directly, which gHandles does not hold. MemError reports on the
    // latest call, so it must be read right after GetHandleSize.
    const int32 size = GetHandleSize(h);
    if (MemError() != 0 || size < 0)
        return false;
    // The handle is dereferenced only when it has bytes; a zero size is a valid handle and gives
    // an empty result with true.
    bytes.assign(size ? *h : "", (size_t)size);
    return true;
}

// ---- descriptor procedures ---------------------------------------------------------

DescriptorItem* FindItem(PIActionDescriptor d, OSType key)
{
    if (!Live(d))
        return nullptr;
    // A linear search that stops at the first match. The pointer returned points into the items
    // vector, so an append or erase makes it invalid; use it before changing the descriptor.
    for (DescriptorItem& item : d->list.items)
        if (item.key == key)
            return &item;
    return nullptr;
}

// A put replaces the key's value where the key is held, else appends.
OSErr Put(PIActionDescriptor d, OSType key, const DescriptorValue& value)
{
    if (!Live(d))
        return descErrBadArgument;
    // Replacing in place keeps the key's position, so the index DGetKey uses for it does not move.
    // The new value may be of another type than the old one.
    if (DescriptorItem* item = FindItem(d, key))
        item->value = value;
    else
        d->list.AddValue(key, value);
    return noErr;
}

// The value of key when it has one of the types, with err set otherwise.
const DescriptorValue* Get(PIActionDescriptor d, OSType key, std::initializer_list<OSType> types, OSErr& err)
{
    // The checks run from the outside in, so err tells the cases apart: a dead descriptor, then a
    // missing key, then a key whose value has none of the wanted types. On success the pointer
    // refers to the descriptor's own value and must be copied out before the descriptor changes.
    if (!Live(d)) {
        err = descErrBadArgument;
        return nullptr;
    }
    const DescriptorItem* item = FindItem(d, key);
    if (!item) {
        err = descErrNotFound;
        return nullptr;
    }
    for (OSType t : types)
        if (item->value.type == t) {
            err = noErr;
            return &item->value;
        }
    err = descErrWrongType;
    return nullptr;
}

// Sets the type only. The builders below add the fields that belong to that type, and readers must
// check the type before using a field.
DescriptorValue Value(OSType type)
{
    DescriptorValue v;
    v.type = type;
    return v;
}

DescriptorValue IntegerValue(int32 n)
{
    DescriptorValue v = Value(typeInteger);
    v.integer = n;
    return v;
}
DescriptorValue FloatValue(double x)
{
    DescriptorValue v = Value(typeFloat);
    v.number = x;
    return v;
}
DescriptorValue UnitFloatValue(OSType unit, double x)
{
    DescriptorValue v = Value(typeUnitFloat);
    v.unit = unit;
    v.number = x;
    return v;
}
// Null becomes empty text here, but DPutString and LPutString turn null away before calling this.
DescriptorValue TextValue(const char* text)
{
    DescriptorValue v = Value(typeText);
    v.text = text ? text : "";
    return v;
}
// Reduces any non-zero byte to true, so a module passing 255 stores the same value as one passing
// 1.
DescriptorValue BooleanValue(Boolean b)
{
    DescriptorValue v = Value(typeBoolean);
    v.boolean = b != 0;
    return v;
}
DescriptorValue EnumValue(OSType type, OSType value)
{
    DescriptorValue v = Value(typeEnumerated);
    v.enumType = type;
    v.enumValue = value;
    return v;
}
DescriptorValue ClassValue(OSType c)
{
    DescriptorValue v = Value(typeClass);
    v.classCode = c;
    return v;
}

// Numbers read across their forms: an integer read of a (unit) float
// truncates toward zero, a float read of an integer is exact.
OSErr ReadInteger(const DescriptorValue* v, OSErr err, int32* value)
{
    // Shared by the descriptor and list getters: v is null when the lookup failed, and err then
    // passes through unchanged. A missing output pointer is reported only once the value has been
    // found.
    if (!v)
        return err;
    if (!value)
        return descErrBadArgument;
    *value = v->type == typeInteger ? v->integer : (int32)v->number;
    // The unit of a unit float is dropped here: 72.9 in any unit reads as 72, and -72.9 as -72.
    return noErr;
}
OSErr ReadNumber(const DescriptorValue* v, OSErr err, OSType* unit, double* value)
{
    if (!v)
        return err;
    if (!value)
        return descErrBadArgument;
    *value = v->type == typeInteger ? v->integer : v->number;
    // The unit is optional. Integers and plain floats report unitNone, so a caller can ask for a
    // unit float without knowing which number form was stored.
    if (unit)
        *unit = v->type == typeUnitFloat ? v->unit : unitNone;
    return noErr;
}
OSErr ReadText(const DescriptorValue* v, OSErr err, char* buffer, uint32 size)
{
    if (!v)
        return err;
    if (!buffer || size == 0)
        return descErrBadArgument;
    // One byte is kept for the terminator, and longer text is cut without an error: "Layer" read
    // into a buffer of 4 gives "Lay" and noErr. DGetStringLength reports the length without the
    // terminator, so a buffer for the whole text needs one byte more than that.
    const size_t n = std::min<size_t>(v->text.size(), size - 1);
    std::memcpy(buffer, v->text.data(), n);
    buffer[n] = 0;
    return noErr;
}

// The types the number getters accept, so integers, floats and unit floats can be read through one
// another's getters. At namespace scope the list's backing array lasts as long as the program.
constexpr std::initializer_list<OSType> kNumberTypes = {typeInteger, typeFloat, typeUnitFloat};

OSErr PIAPI DMake(PIActionDescriptor* d)
{
    if (!d)
        return descErrBadArgument;
    *d = NewDescriptor(DescriptorList());
    return noErr;
}
// A second free of the same pointer fails the Live test, adds to gBadFrees and leaves memory
// alone. The set entry goes before the delete, so no deleted object is left marked as live.
OSErr PIAPI DFree(PIActionDescriptor d)
{
    if (!Live(d)) {
        ++gBadFrees;
        return descErrBadArgument;
    }
    gDescriptors.erase(d);
    delete d;
    return noErr;
}
OSErr PIAPI DGetType(PIActionDescriptor d, OSType key, OSType* type)
{
    const DescriptorItem* item = FindItem(d, key);
    if (!item || !type)
        return descErrNotFound;
    *type = item->value.type;
    return noErr;
}
// The index follows the order in which keys were first put. After putting A, B and C and erasing
// A, B is at index 0, so a loop that erases while counting up skips keys.
OSErr PIAPI DGetKey(PIActionDescriptor d, uint32 index, OSType* key)
{
    if (!Live(d) || !key || index >= d->list.items.size())
        return descErrNotFound;
    *key = d->list.items[index].key;
    return noErr;
}
OSErr PIAPI DHasKey(PIActionDescriptor d, OSType key, Boolean* has)
{
    if (!Live(d) || !has)
        return descErrBadArgument;
    *has = FindItem(d, key) != nullptr;
    return noErr;
}
OSErr PIAPI DGetCount(PIActionDescriptor d, uint32* count)
{
    if (!Live(d) || !count)
        return descErrBadArgument;
    *count = (uint32)d->list.items.size();
    return noErr;
}
// Erasing a key that is not there still answers noErr. Later items move down to close the gap.
OSErr PIAPI DErase(PIActionDescriptor d, OSType key)
{
    if (!Live(d))
        return descErrBadArgument;
    auto& items = d->list.items;
    items.erase(std::remove_if(items.begin(), items.end(), [key](const DescriptorItem& i) { return i.key == key; }),
                items.end());
    return noErr;
}
OSErr PIAPI DClear(PIActionDescriptor d)
{
    if (!Live(d))
        return descErrBadArgument;
    d->list.items.clear();
    return noErr;
}
OSErr PIAPI DPutInteger(PIActionDescriptor d, OSType key, int32 n) { return Put(d, key, IntegerValue(n)); }
OSErr PIAPI DPutFloat(PIActionDescriptor d, OSType key, double x) { return Put(d, key, FloatValue(x)); }
OSErr PIAPI DPutUnitFloat(PIActionDescriptor d, OSType key, OSType unit, double x)
{
    return Put(d, key, UnitFloatValue(unit, x));
}
OSErr PIAPI DPutString(PIActionDescriptor d, OSType key, const char* text)
{
    return text ? Put(d, key, TextValue(text)) : kBadArgument;
}
OSErr PIAPI DPutBoolean(PIActionDescriptor d, OSType key, Boolean b) { return Put(d, key, BooleanValue(b)); }
// Stores a snapshot of the list's elements. The module still owns its list, may free it at once,
// and must put it again for later changes to show.
OSErr PIAPI DPutList(PIActionDescriptor d, OSType key, PIActionList list)
{
    if (!Live(list))
        return descErrBadArgument;
    DescriptorValue v = Value(typeValueList);
    v.elements = list->elements;
    return Put(d, key, v);
}
// The object's members are copied under the given class code, and the module keeps ownership of
// its own descriptor. A descriptor cannot be put into itself.
OSErr PIAPI DPutObject(PIActionDescriptor d, OSType key, OSType classCode, PIActionDescriptor object)
{
    if (!Live(object) || object == d)
        return descErrBadArgument;
    DescriptorValue v = Value(typeObject);
    v.object.classCode = classCode;
    v.object.members = object->list;
    return Put(d, key, v);
}
OSErr PIAPI DPutEnumerated(PIActionDescriptor d, OSType key, OSType type, OSType value)
{
    return Put(d, key, EnumValue(type, value));
}
OSErr PIAPI DPutReference(PIActionDescriptor d, OSType key, PIActionReference reference)
{
    if (!Live(reference))
        return descErrBadArgument;
    DescriptorValue v = Value(typeObjectReference);
    v.reference = reference->levels;
    return Put(d, key, v);
}
OSErr PIAPI DPutClass(PIActionDescriptor d, OSType key, OSType c) { return Put(d, key, ClassValue(c)); }
// Copies the handle's bytes into the value, so the handle stays the module's to dispose of.
OSErr PIAPI DPutAlias(PIActionDescriptor d, OSType key, Handle alias)
{
    DescriptorValue v = Value(typeAlias);
    if (!HandleBytes(alias, v.alias))
        return descErrBadArgument;
    return Put(d, key, v);
}
OSErr PIAPI DGetInteger(PIActionDescriptor d, OSType key, int32* n)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, kNumberTypes, err);
    return ReadInteger(v, err, n);
}
OSErr PIAPI DGetFloat(PIActionDescriptor d, OSType key, double* x)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, kNumberTypes, err);
    return ReadNumber(v, err, nullptr, x);
}
OSErr PIAPI DGetUnitFloat(PIActionDescriptor d, OSType key, OSType* unit, double* x)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, kNumberTypes, err);
    return ReadNumber(v, err, unit, x);
}
// Gives the length in bytes without the terminator. A failed lookup returns its own error before
// the output pointer matters.
OSErr PIAPI DGetStringLength(PIActionDescriptor d, OSType key, uint32* length)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeText}, err);
    if (v && length)
        *length = (uint32)v->text.size();
    return v ? (length ? kOk : kBadArgument) : err;
}
OSErr PIAPI DGetString(PIActionDescriptor d, OSType key, char* buffer, uint32 size)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeText}, err);
    return ReadText(v, err, buffer, size);
}
OSErr PIAPI DGetBoolean(PIActionDescriptor d, OSType key, Boolean* b)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeBoolean}, err);
    if (v && b)
        *b = v->boolean;
    return v ? (b ? kOk : kBadArgument) : err;
}
// The module receives a new list with copied elements and must free it with LFree; until then it
// counts in LiveSuiteObjects. Changing it does not change the descriptor, which needs a DPutList
// for that.
OSErr PIAPI DGetList(PIActionDescriptor d, OSType key, PIActionList* list)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeValueList}, err);
    if (!v || !list)
        return v ? kBadArgument : err;
    *list = NewList(v->elements);
    return noErr;
}
// The class code is optional and the object pointer required. The descriptor handed out is a
// separate copy that the module must free.
OSErr PIAPI DGetObject(PIActionDescriptor d, OSType key, OSType* classCode, PIActionDescriptor* object)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeObject}, err);
    if (!v || !object)
        return v ? kBadArgument : err;
    if (classCode)
        *classCode = v->object.classCode;
    *object = NewDescriptor(v->object.members);
    return noErr;
}
OSErr PIAPI DGetEnumerated(PIActionDescriptor d, OSType key, OSType* type, OSType* value)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeEnumerated}, err);
    if (!v || !value)
        return v ? kBadArgument : err;
    if (type)
        *type = v->enumType;
    *value = v->enumValue;
    return noErr;
}
OSErr PIAPI DGetReference(PIActionDescriptor d, OSType key, PIActionReference* reference)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeObjectReference}, err);
    if (!v || !reference)
        return v ? kBadArgument : err;
    *reference = NewReference(v->reference);
    return noErr;
}
OSErr PIAPI DGetClass(PIActionDescriptor d, OSType key, OSType* classCode)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeClass}, err);
    if (v && classCode)
        *classCode = v->classCode;
    return v ? (classCode ? kOk : kBadArgument) : err;
}
// Hands out a new handle on each call. It is recorded in gHandles, so the module releases it
// through the handle suite's HDispose. A failed allocation answers memFullErr.
OSErr PIAPI DGetAlias(PIActionDescriptor d, OSType key, Handle* alias)
{
    OSErr err;
    const DescriptorValue* v = Get(d, key, {typeAlias}, err);
    if (!v || !alias)
        return v ? kBadArgument : err;
    *alias = NewCountedHandle(v->alias.data(), v->alias.size());
    return *alias ? kOk : (OSErr)memFullErr;
}

// Fills the table positions that have no implementation, so a call through one gets an error code
// instead of jumping through a null pointer.
OSErr PIAPI UnusedSlot() { return descErrUnsupportedSlot; }
const UnusedSuiteProc kUnused = UnusedSlot;

// Modules call by position, so the order is the interface: adding, dropping or moving an entry
// shifts every slot after it. kUnused holds the place of each slot that is not implemented.
const DescriptorSuite kDescriptorSuite = {
    DMake, DFree, DGetType, DGetKey, DHasKey, DGetCount, kUnused, DErase, DClear,
    DPutInteger, DPutFloat, DPutUnitFloat, DPutString, DPutBoolean, DPutList, DPutObject, kUnused,
    DPutEnumerated, DPutReference, DPutClass, kUnused, DPutAlias,
    DGetInteger, DGetFloat, DGetUnitFloat, DGetStringLength, DGetString, DGetBoolean, DGetList, DGetObject, kUnused,
    DGetEnumerated, DGetReference, DGetClass, kUnused, DGetAlias,
};

// ---- list procedures ----------------------------------------------------------------

OSErr Append(PIActionList list, const DescriptorValue& value)
{
    if (!Live(list))
        return descErrBadArgument;
    // An object value is stored as it is. Any other value becomes the only member, under key 0, of
    // an object of class kPlainElementClass: the integer 5 is stored as that class with the member
    // 0 = 5. ElementValue undoes exactly this shape, so the two must change together.
    DescriptorObject element;
    if (value.type == typeObject)
        element = value.object;
    else {
        element.classCode = kPlainElementClass;
        element.members.AddValue(0, value);
    }
    list->elements.push_back(std::move(element));
    return noErr;
}

// Element index as a value: an object element as itself, a plain one as its member.
bool ElementValue(PIActionList list, uint32 index, DescriptorValue& out)
{
    if (!Live(list) || index >= list->elements.size())
        return false;
    // Only the exact wrapper made by Append is opened: its class, one member, and key 0. Anything
    // else, such as an object with two members, is returned as an object value.
    const DescriptorObject& e = list->elements[index];
    if (e.classCode == kPlainElementClass && e.members.items.size() == 1 && e.members.items[0].key == 0) {
        out = e.members.items[0].value;
    } else {
        out = Value(typeObject);
        out.object = e;
    }
    return true;
}

// The list counterpart of Get. The value is copied into holder and the result points there, so
// holder must outlive the pointer; that is why each getter declares its own. A dead list and an
// index past the end both give descErrBadList.
const DescriptorValue* Element(PIActionList list, uint32 index, std::initializer_list<OSType> types, OSErr& err,
                               DescriptorValue& holder)
{
    if (!ElementValue(list, index, holder)) {
        err = descErrBadList;
        return nullptr;
    }
    for (OSType t : types)
        if (holder.type == t) {
            err = noErr;
            return &holder;
        }
    err = descErrWrongType;
    return nullptr;
}

OSErr PIAPI LMake(PIActionList* list)
{
    if (!list)
        return descErrBadArgument;
    *list = NewList({});
    return noErr;
}
OSErr PIAPI LFree(PIActionList list)
{
    if (!Live(list)) {
        ++gBadFrees;
        return descErrBadArgument;
    }
    gLists.erase(list);
    delete list;
    return noErr;
}
// Reports the type of the value that was put, not of its wrapper: an integer element answers
// typeInteger although it is stored inside an object.
OSErr PIAPI LGetType(PIActionList list, uint32 index, OSType* type)
{
    DescriptorValue v;
    if (!type || !ElementValue(list, index, v))
        return descErrBadList;
    *type = v.type;
    return noErr;
}
OSErr PIAPI LGetCount(PIActionList list, uint32* count)
{
    if (!Live(list) || !count)
        return descErrBadArgument;
    *count = (uint32)list->elements.size();
    return noErr;
}
OSErr PIAPI LPutInteger(PIActionList l, int32 n) { return Append(l, IntegerValue(n)); }
OSErr PIAPI LPutFloat(PIActionList l, double x) { return Append(l, FloatValue(x)); }
OSErr PIAPI LPutUnitFloat(PIActionList l, OSType unit, double x) { return Append(l, UnitFloatValue(unit, x)); }
OSErr PIAPI LPutString(PIActionList l, const char* text) { return text ? Append(l, TextValue(text)) : kBadArgument; }
OSErr PIAPI LPutBoolean(PIActionList l, Boolean b) { return Append(l, BooleanValue(b)); }
// Adds the elements of value as one nested list element; it does not join the two lists. A list
// cannot be put into itself.
OSErr PIAPI LPutList(PIActionList l, PIActionList value)
{
    if (!Live(value) || value == l)
        return descErrBadArgument;
    DescriptorValue v = Value(typeValueList);
    v.elements = value->elements;
    return Append(l, v);
}
OSErr PIAPI LPutObject(PIActionList l, OSType classCode, PIActionDescriptor object)
{
    if (!Live(object))
        return descErrBadArgument;
    DescriptorValue v = Value(typeObject);
    v.object.classCode = classCode;
    v.object.members = object->list;
    return Append(l, v);
}
OSErr PIAPI LPutEnumerated(PIActionList l, OSType type, OSType value) { return Append(l, EnumValue(type, value)); }
OSErr PIAPI LPutReference(PIActionList l, PIActionReference reference)
{
    if (!Live(reference))
        return descErrBadArgument;
    DescriptorValue v = Value(typeObjectReference);
    v.reference = reference->levels;
    return Append(l, v);
}
OSErr PIAPI LPutClass(PIActionList l, OSType c) { return Append(l, ClassValue(c)); }
// As with DPutAlias, the bytes are copied and the handle remains the module's.
OSErr PIAPI LPutAlias(PIActionList l, Handle alias)
{
    DescriptorValue v = Value(typeAlias);
    if (!HandleBytes(alias, v.alias))
        return descErrBadArgument;
    return Append(l, v);
}
// The list getters mirror the descriptor ones with an index in place of a key, and share
// ReadInteger, ReadNumber and ReadText, so conversions and truncation are the same in both suites.
OSErr PIAPI LGetInteger(PIActionList l, uint32 i, int32* n)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, kNumberTypes, err, holder);
    return ReadInteger(v, err, n);
}
OSErr PIAPI LGetFloat(PIActionList l, uint32 i, double* x)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, kNumberTypes, err, holder);
    return ReadNumber(v, err, nullptr, x);
}
OSErr PIAPI LGetUnitFloat(PIActionList l, uint32 i, OSType* unit, double* x)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, kNumberTypes, err, holder);
    return ReadNumber(v, err, unit, x);
}
OSErr PIAPI LGetStringLength(PIActionList l, uint32 i, uint32* length)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeText}, err, holder);
    if (v && length)
        *length = (uint32)v->text.size();
    return v ? (length ? kOk : kBadArgument) : err;
}
OSErr PIAPI LGetString(PIActionList l, uint32 i, char* buffer, uint32 size)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeText}, err, holder);
    return ReadText(v, err, buffer, size);
}
OSErr PIAPI LGetBoolean(PIActionList l, uint32 i, Boolean* b)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeBoolean}, err, holder);
    if (v && b)
        *b = v->boolean;
    return v ? (b ? kOk : kBadArgument) : err;
}
// Returns a new list that the module must free, separate from the one it was read from.
OSErr PIAPI LGetList(PIActionList l, uint32 i, PIActionList* value)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeValueList}, err, holder);
    if (!v || !value)
        return v ? kBadArgument : err;
    *value = NewList(v->elements);
    return noErr;
}
// Returns a new descriptor that the module must free; the class code may be left out by passing
// null.
OSErr PIAPI LGetObject(PIActionList l, uint32 i, OSType* classCode, PIActionDescriptor* object)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeObject}, err, holder);
    if (!v || !object)
        return v ? kBadArgument : err;
    if (classCode)
        *classCode = v->object.classCode;
    *object = NewDescriptor(v->object.members);
    return noErr;
}
OSErr PIAPI LGetEnumerated(PIActionList l, uint32 i, OSType* type, OSType* value)
{
    OSErr err;
    DescriptorValue holder;
    const DescriptorValue* v = Element(l, i, {typeEnumerated}, err, holder);
    if (!v || !value)
        return v ? kBadArgument : err;
    if (type)
        *type = v->enumType;
    *value = v->enumValue;
    return noErr;
}

// Slot order is fixed, as in kDescriptorSuite. The table ends with LGetEnumerated: references,
// classes and aliases can be put in a list, and LGetType reports them, but no slot reads their
// contents.
const ListSuite kListSuite = {
    LMake, LFree, LGetType, LGetCount, LPutInteger, LPutFloat, LPutUnitFloat, LPutString, LPutBoolean, LPutList,
    LPutObject, kUnused, LPutEnumerated, LPutReference, LPutClass, kUnused, LPutAlias,
    LGetInteger, LGetFloat, LGetUnitFloat, LGetStringLength, LGetString, LGetBoolean, LGetList, LGetObject, kUnused,
    LGetEnumerated,
};

// ---- reference procedures ---------------------------------------------------------

OSErr AddLevel(PIActionReference r, const ReferenceLevel& level)
{
    if (!Live(r))
        return descErrBadArgument;
    r->levels.push_back(level);
    return noErr;
}

// Builds a level with its form and class only; the put procedures fill in the field their form
// uses.
ReferenceLevel Level(OSType form, OSType classCode)
{
    ReferenceLevel l;
    l.form = form;
    l.desiredClass = classCode;
    return l;
}

OSErr PIAPI RMake(PIActionReference* r)
{
    if (!r)
        return descErrBadArgument;
    *r = NewReference({});
    return noErr;
}
OSErr PIAPI RFree(PIActionReference r)
{
    if (!Live(r)) {
        ++gBadFrees;
        return descErrBadArgument;
    }
    gReferences.erase(r);
    delete r;
    return noErr;
}
// Answers for the first level put. After RPutProperty and then RPutEnumerated the form is
// formProperty. A reference without levels gives descErrNotFound, the same as a dead one.
OSErr PIAPI RGetForm(PIActionReference r, OSType* form)
{
    if (!Live(r) || r->levels.empty() || !form)
        return descErrNotFound;
    *form = r->levels[0].form;
    return noErr;
}
OSErr PIAPI RGetDesiredClass(PIActionReference r, OSType* classCode)
{
    if (!Live(r) || r->levels.empty() || !classCode)
        return descErrNotFound;
    *classCode = r->levels[0].desiredClass;
    return noErr;
}
// The name is copied into the level, so the module's text need not last beyond the call.
OSErr PIAPI RPutName(PIActionReference r, OSType classCode, const char* name)
{
    ReferenceLevel l = Level(FourCC("name"), classCode);
    if (!name)
        return descErrBadArgument;
    l.name = name;
    return AddLevel(r, l);
}
// Index and identifier share the number field; the level's form tells a reader which of the two it
// holds.
OSErr PIAPI RPutIndex(PIActionReference r, OSType classCode, uint32 index)
{
    ReferenceLevel l = Level(formIndex, classCode);
    l.number = index;
    return AddLevel(r, l);
}
OSErr PIAPI RPutIdentifier(PIActionReference r, OSType classCode, uint32 identifier)
{
    ReferenceLevel l = Level(formIdentifier, classCode);
    l.number = identifier;
    return AddLevel(r, l);
}
OSErr PIAPI RPutClass(PIActionReference r, OSType classCode) { return AddLevel(r, Level(formClass, classCode)); }
OSErr PIAPI RPutEnumerated(PIActionReference r, OSType classCode, OSType type, OSType value)
{
    ReferenceLevel l = Level(formEnumerated, classCode);
    l.enumType = type;
    l.enumValue = value;
    return AddLevel(r, l);
}
OSErr PIAPI RPutProperty(PIActionReference r, OSType classCode, OSType key)
{
    ReferenceLevel l = Level(formProperty, classCode);
    l.key = key;
    return AddLevel(r, l);
}

// Slot order is fixed here too, since modules call by position.
const ReferenceSuite kReferenceSuite = {
    RMake, RFree, RGetForm, RGetDesiredClass, RPutName, RPutIndex, RPutIdentifier, RPutClass, RPutEnumerated,
    RPutProperty,
};

// ---- handles and the main window ------------------------------------------------------

bool gFailLocks = false;

// A size of 0 is accepted and a negative one gives null. A new handle starts unlocked.
Handle PIAPI HNewSized(int32 size)
{
    if (size < 0)
        return nullptr;
    Handle h = NewHandle(size);
    if (h)
        gHandles[h] = false;
    return h;
}
// Only handles recorded in gHandles are disposed of. Null, a second dispose, or a handle the
// module made with the support library directly counts as a bad free and is otherwise ignored.
void PIAPI HDispose(Handle h)
{
    auto found = gHandles.find(h);
    if (found == gHandles.end()) {
        ++gBadFrees;
        return;
    }
    gHandles.erase(found);
    DisposeHandle(h);
}
// Locking is only a flag kept in gHandles; no support library lock is taken. The address is
// cleared first, so an unknown handle, an unlock and a forced lock failure all leave it null.
void PIAPI HSetLock(Handle h, Boolean lock, Ptr* address, Boolean* previous)
{
    auto found = gHandles.find(h);
    if (address)
        *address = nullptr;
    if (found == gHandles.end())
        return;
    // Gives the state before this call, so a module can restore it afterwards. For an unknown
    // handle it is left unwritten.
    if (previous)
        *previous = found->second;
    found->second = lock != 0;
    // SetHandleLocksFail makes this step withhold the address so that a module's handling of a
    // failed lock can be exercised. The flag above has been set by then, so the handle still
    // counts as locked.
    if (lock && address && !gFailLocks)
        *address = *h;
}

const HandleSuite kHandleSuite = {HNewSized, HDispose, HSetLock};

// One window for the whole program, set by HostUIHooksSuite and read whenever a module calls the
// MainWindow slot.
PIWindowRef gMainWindow = nullptr;
PIWindowRef PIAPI MainWindow() { return gMainWindow; }
// The step a module runs through the action control's slot 6 is named by
// the module: its reference is the value.
int32 PIAPI StepNameValue(PIPluginRef plugin) { return (int32)(intptr_t)plugin; }
// MainWindow is the fifth entry and StepNameValue the eighth; the unused entries before them keep
// those positions.
UIHooksSuite gUIHooksSuite = {kUnused, kUnused, kUnused, kUnused, MainWindow, kUnused, kUnused, StepNameValue};

}  // namespace

void SetHandleLocksFail(bool fail) { gFailLocks = fail; }

const DescriptorSuite* HostDescriptorSuite() { return &kDescriptorSuite; }
const ListSuite* HostListSuite() { return &kListSuite; }
const ReferenceSuite* HostReferenceSuite() { return &kReferenceSuite; }
const HandleSuite* HostHandleSuite() { return &kHandleSuite; }
// Every caller gets the same table, so a later call with another window also changes what modules
// already holding the table are told.
const UIHooksSuite* HostUIHooksSuite(PIWindowRef window)
{
    gMainWindow = window;
    return &gUIHooksSuite;
}

// Adds every table under its name and version, and sets the main window on the way through
// HostUIHooksSuite.
void RegisterAutomationSuites(SuiteRegistry& registry, PIWindowRef mainWindow)
{
    auto add = [&](const char* name, int32 version, const void* table, size_t size) {
        // The slot count is the table's size divided by the size of a pointer, so the three
        // procedures of kHandleSuite give 3 slots. This holds only while a suite struct contains
        // nothing but procedure pointers.
        registry.Add(name, version, table, (int32)(size / sizeof(void*)));
    };
    add(kDescriptorSuiteName, kDescriptorSuiteVersion, &kDescriptorSuite, sizeof kDescriptorSuite);
    add(kListSuiteName, kListSuiteVersion, &kListSuite, sizeof kListSuite);
    add(kReferenceSuiteName, kReferenceSuiteVersion, &kReferenceSuite, sizeof kReferenceSuite);
    add(kHandleSuiteName, kHandleSuiteVersion, &kHandleSuite, sizeof kHandleSuite);
    add(kUIHooksSuiteName, kUIHooksSuiteVersion, HostUIHooksSuite(mainWindow), sizeof(UIHooksSuite));
    // Offered to the modules that acquire them; none calls a slot.
    static const UnusedSuiteProc kNoSlots[8] = {kUnused, kUnused, kUnused, kUnused,
                                                kUnused, kUnused, kUnused, kUnused};
    // The registry is given the address of kNoSlots, which is static so that the address stays
    // valid after this function returns. Both suites share the one array of 8 slots.
    add(kPluginsSuiteName, kPluginsSuiteVersion, kNoSlots, sizeof kNoSlots);
    add(kZStringSuiteName, kZStringSuiteVersion, kNoSlots, sizeof kNoSlots);
}

// The result counts as a live descriptor like one a module made, so the host must free it or it
// shows up in LiveSuiteObjects.
PIActionDescriptor MakeHostDescriptor(const DescriptorList& list) { return NewDescriptor(list); }

// Copies the contents out and leaves the descriptor alive. When it answers false, list is left as
// it was.
bool HostDescriptorContents(PIActionDescriptor descriptor, DescriptorList& list)
{
    if (!Live(descriptor))
        return false;
    list = descriptor->list;
    return true;
}

// Goes through DFree, so a descriptor the module has already freed is not deleted twice but does
// add to the bad frees. Check with HostDescriptorContents first where that may have happened.
void FreeHostDescriptor(PIActionDescriptor descriptor) { DFree(descriptor); }

// An empty result means either a dead reference or one with no levels; the caller cannot tell them
// apart from this.
std::vector<ReferenceLevel> HostReferenceLevels(PIActionReference reference)
{
    return Live(reference) ? reference->levels : std::vector<ReferenceLevel>();
}

// The first four figures are what exists at this moment, whether the host or a module made it,
// while badFrees is a running total. To judge one run, take the counts before and after it and
// compare.
SuiteObjectCounts LiveSuiteObjects()
{
    SuiteObjectCounts c;
    c.descriptors = (int32)gDescriptors.size();
    c.lists = (int32)gLists.size();
    c.references = (int32)gReferences.size();
    c.handles = (int32)gHandles.size();
    c.badFrees = gBadFrees;
    return c;
}

// Gives one line such as "1 descriptors, 0 lists, 0 references, 2 handles, 0 bad frees"; the nouns
// stay plural for a count of 1.
std::string SuiteObjectCountsText(const SuiteObjectCounts& c)
{
    return std::to_string(c.descriptors) + " descriptors, " + std::to_string(c.lists) + " lists, " +
           std::to_string(c.references) + " references, " + std::to_string(c.handles) + " handles, " +
           std::to_string(c.badFrees) + " bad frees";
}
