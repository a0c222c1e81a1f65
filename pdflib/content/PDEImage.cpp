// Images, colour spaces, patterns and extended graphics states.
#include <cstring>
#include <initializer_list>

#include "pdflib/content/PDEElementKit.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/document/fonts/PDFontAtoms.h"

namespace {

QSAtom Atom(const char* text) { return QSAtomFromString(text); }

// Families are compared by their text, not by atom value, so the family tests in this file work on
// plain string literals. The no-atom value is refused first and matches nothing, so an object
// without a family falls through every test built on this.
bool IsNamed(QSAtom atom, const char* text)
{
    return atom != kQSAtomNone && std::strcmp(QSAtomGetString(atom), text) == 0;
}

// The full family of an inline-image abbreviation.
QSAtom FullFamily(QSAtom family)
{
    // PDF inline images may shorten these four family names. Full names and unknown names pass
    // through unchanged, so expanding a name twice does no harm and callers needn't know whether
    // it has been done.
    if (IsNamed(family, "I"))
        return Atom("Indexed");
    if (IsNamed(family, "G"))
        return Atom("DeviceGray");
    if (IsNamed(family, "RGB"))
        return Atom("DeviceRGB");
    if (IsNamed(family, "CMYK"))
        return Atom("DeviceCMYK");
    return family;
}

// A space is either a bare name, such as /DeviceRGB, or an array whose first element names the
// family, such as [/Indexed /DeviceRGB 255 ...], which gives Indexed. Anything else, including an
// array that starts with another type, gives the no-atom value, which ComponentCount later turns
// into an error.
QSAtom FamilyOfObj(TavObj space)
{
    switch (TavObjGetType(space)) {
    case TavName: return FullFamily(TavNameValue(space));
    case TavArray: {
        const TavObj first = TavArrayGet(space, 0);
        return TavObjGetType(first) == TavName ? FullFamily(TavNameValue(first)) : kQSAtomNone;
    }
    default: return kQSAtomNone;
    }
}

// An ICCBased space's N (1, 3 or 4), else 0.
int32_t IccComponents(TavObj space)
{
    const TavObj stream = TavArrayGet(space, 1);
    if (TavObjGetType(stream) != TavStream)
        return 0;
    const TavObj n = TavDictGet(stream, Atom("N"));
    // A missing or non-integer N becomes 0, and so does a value such as 2. ComponentCount raises
    // on that 0, while IccFamily falls back to the plain ICCBased name.
    const int32_t value = TavObjGetType(n) == TavInteger ? TavIntegerValue(n) : 0;
    return value == 1 || value == 3 || value == 4 ? value : 0;
}

// Nested spaces (a Pattern's base, an ICCBased Alternate) are followed
// this deep at most.
constexpr int32_t kMaxSpaceNesting = 4;

constexpr uint32_t kMaxColorants = 32;

// Gives the number of colour values in one sample or colour of the space. The family is passed
// beside the object because a device space made from its name has no object behind it. Families
// that take their count from the object (ICCBased, DeviceN) raise when it isn't an array.
int32_t ComponentCount(QSAtom family, TavObj space, int32_t depth)
{
    // The public count starts at depth 0 and a Pattern's base adds one, so depths 0 to 4 are
    // accepted and the fifth nested base raises. Without the limit, a Pattern array that contains
    // itself would recurse until the stack ran out.
    if (depth > kMaxSpaceNesting)
        QSRaise(kPEErrUnknownPDEColorSpace);
    family = FullFamily(family);
    // An Indexed sample is a single index into the table, whatever the base space holds; the
    // base's own count matters to PDEColorSpaceGetLookup instead.
    if (IsNamed(family, "DeviceGray") || IsNamed(family, "CalGray") || IsNamed(family, "Separation") ||
        IsNamed(family, "Indexed"))
        return 1;
    if (IsNamed(family, "DeviceRGB") || IsNamed(family, "CalRGB") || IsNamed(family, "Lab"))
        return 3;
    if (IsNamed(family, "DeviceCMYK") || IsNamed(family, "CalCMYK"))
        return 4;
    if (IsNamed(family, "ICCBased")) {
        const int32_t n = TavObjGetType(space) == TavArray ? IccComponents(space) : 0;
        if (n == 0)
            QSRaise(kPEErrUnknownPDEColorSpace);
        return n;
    }
    if (IsNamed(family, "DeviceN")) {
        // One component per colorant name; PDF allows 1 to 32 of them.
        const TavObj names = TavObjGetType(space) == TavArray ? TavArrayGet(space, 1) : TavNewNull();
        const uint32_t n = TavObjGetType(names) == TavArray ? TavArrayLength(names) : 0;
        if (n < 1 || n > kMaxColorants)
            QSRaise(kPEErrUnknownPDEColorSpace);
        // Every colorant has to be a name, so an array of the right length with a stray number or
        // null in it is refused rather than counted.
        for (uint32_t i = 0; i < n; ++i)
            if (TavObjGetType(TavArrayGet(names, static_cast<int32_t>(i))) != TavName)
                QSRaise(kPEErrUnknownPDEColorSpace);
        return static_cast<int32_t>(n);
    }
    if (IsNamed(family, "Pattern")) {
        // A Pattern without a base counts as 1. With a base, as in [/Pattern /DeviceCMYK], the
        // colour values belong to the base, so the answer is the base's count, here 4.
        if (TavObjGetType(space) != TavArray || TavArrayLength(space) < 2)
            return 1;
        const TavObj base = TavArrayGet(space, 1);
        return ComponentCount(FamilyOfObj(base), base, depth + 1);
    }
    // Also reached for the no-atom family, so an object that FamilyOfObj could not read ends up
    // here.
    QSRaise(kPEErrUnknownPDEColorSpace);
}

// The device family an ICCBased space acts as: its Alternate's, else by N.
QSAtom IccFamily(TavObj space)
{
    const TavObj stream = TavArrayGet(space, 1);
    const TavObj alternate = TavObjGetType(stream) == TavStream ? TavDictGet(stream, Atom("Alternate")) : TavNewNull();
    // An Alternate counts here when it is a name. When it is an array or is absent, N decides: a
    // profile with N 4 and no named Alternate acts as DeviceCMYK.
    if (TavObjGetType(alternate) == TavName)
        return FullFamily(TavNameValue(alternate));
    switch (IccComponents(space)) {
    case 1: return Atom("DeviceGray");
    case 3: return Atom("DeviceRGB");
    case 4: return Atom("DeviceCMYK");
    default: return Atom("ICCBased");
    }
}

// ---- colour-space objects ---------------------------------------------------------------------

PDEColorSpaceRec* gDeviceSpaces[3];

// Compares full names, so callers expand abbreviations first. The result is an index into
// gDeviceSpaces, and -1 means the family is not shared.
int32_t DeviceSlot(QSAtom family)
{
    if (IsNamed(family, "DeviceGray"))
        return 0;
    if (IsNamed(family, "DeviceRGB"))
        return 1;
    if (IsNamed(family, "DeviceCMYK"))
        return 2;
    return -1;
}

// The public colour-space calls pass their argument through this check before they read the
// record's fields.
PDEColorSpaceRec* SpaceOf(PDEColorSpaceRec* space)
{
    PDECheckKind(reinterpret_cast<PDEObject>(space), kPDEColorSpace);
    return space;
}

}  // namespace

// Takes the object's map entry out when it is this object's.
void PDEForgetMapped(TavObj obj, PDEObject object)
{
    // Null and direct scalars are not entered in the map by the colour-space code, so there is
    // nothing to look up for them, and device spaces made from a name return here.
    if (TavObjGetType(obj) == TavNull || TavObjIsDirectScalar(obj))
        return;
    TavDoc* doc = PDEDocOfObj(obj);
    // The map may hold a different object for the same handle, for instance when two spaces were
    // created on one array. Comparing first keeps the entry of the object that is still alive.
    if (PDEObjMapFind(doc, obj) == object)
        PDEObjMapDelete(doc, obj);
}

namespace {

// Both places that can still lead to this object, the shared device slot and the object map, are
// cleared before the base destructor runs. In the other order a lookup could hand out a pointer to
// a destroyed space.
int32_t SpaceDestroy(PDEObject object)
{
    PDEColorSpaceRec* space = reinterpret_cast<PDEColorSpaceRec*>(object);
    for (PDEColorSpaceRec*& shared : gDeviceSpaces)
        if (shared == space)
            shared = nullptr;
    PDEForgetMapped(space->space, object);
    return PDEObjectDestroyBase(object);
}

TavObj SpaceGetHandle(PDEObject object) { return reinterpret_cast<PDEColorSpaceRec*>(object)->space; }
void SpaceSetHandle(PDEObject object, TavObj handle) { reinterpret_cast<PDEColorSpaceRec*>(object)->space = handle; }
// Shared by spaces, patterns and graphics states: it asks the object for its handle through the
// class table and copies that into the target document.
TavObj DeepCopyHandle(PDEObject object, TavDoc* target)
{
    return TavObjCopyDeep(target, PDEObjectGetTavObj(object), 0);
}
void NoDump(PDEObject, int32_t, PDEDumpPrintProc, void*) {}

const PDEClassProcs kSpaceProcs = {SpaceDestroy, SpaceGetHandle, DeepCopyHandle, NoDump,  SpaceSetHandle,
                                   nullptr,      nullptr,        nullptr,        nullptr, nullptr};

// Makes a space without entering it in the map or in the shared slots; the callers do that where
// it applies. The caller owns the reference that comes with the new object.
PDEColorSpaceRec* NewSpace(QSAtom family, TavObj obj)
{
    PDEColorSpaceRec* space =
        reinterpret_cast<PDEColorSpaceRec*>(PDEObjectCreate(kPDEColorSpace, sizeof(PDEColorSpaceRec), &kSpaceProcs));
    space->family = family;
    space->space = obj;
    return space;
}

// ---- patterns and extended graphics states ----------------------------------------------------

int32_t ResourceDestroy(PDEObject object)
{
    // The map entry goes before the object does, so that PDEMappedOrNew can't find a destroyed
    // pattern or graphics state.
    PDEForgetMapped(reinterpret_cast<PDEResourceRec*>(object)->obj, object);
    return PDEObjectDestroyBase(object);
}
TavObj ResourceGetHandle(PDEObject object) { return reinterpret_cast<PDEResourceRec*>(object)->obj; }
void ResourceSetHandle(PDEObject object, TavObj handle) { reinterpret_cast<PDEResourceRec*>(object)->obj = handle; }

// The slot for setting a handle is empty for patterns, while graphics states fill it with
// ResourceSetHandle. Otherwise the two tables are the same.
const PDEClassProcs kPatternProcs = {ResourceDestroy, ResourceGetHandle, DeepCopyHandle, NoDump,  nullptr,
                                     nullptr,         nullptr,           nullptr,        nullptr, nullptr};
const PDEClassProcs kExtGStateProcs = {ResourceDestroy, ResourceGetHandle, DeepCopyHandle, NoDump,  ResourceSetHandle,
                                       nullptr,         nullptr,           nullptr,        nullptr, nullptr};

}  // namespace

// Gives one object per handle: a second call with the same handle returns the first object with
// one more reference. The caller releases the result either way. The record of the requested kind
// has to begin with a PDEResourceRec, because obj is written through that type.
PDEObject PDEMappedOrNew(TavObj obj, PDEKind kind, uint32_t size, const PDEClassProcs* procs)
{
    TavDoc* doc = PDEDocOfObj(obj);
    if (PDEObject found = PDEObjMapFind(doc, obj)) {
        // An entry of another kind is not reused, since the caller casts the result to the record
        // type it asked for.
        if (found->kind == kind) {
            PDEObjectAcquire(found);
            return found;
        }
    }
    PDEObject object = PDEObjectCreate(kind, size, procs);
    reinterpret_cast<PDEResourceRec*>(object)->obj = obj;
    // The handle is stored before the map is touched, since ResourceDestroy reads it. If adding
    // the entry fails, the new object is released before the error goes on, so it does not leak.
    const QSErrorCode code = QSGuarded([&] { PDEObjMapAdd(doc, obj, object); });
    if (code) {
        PDEObjectRelease(object);
        QSRaise(code);
    }
    return object;
}

// The three device families share one object each, and other families get a new one on every call.
// The caller owns a reference in both cases. The space has a null handle, so it is known by its
// family alone.
PDEColorSpaceRec* PDEColorSpaceFromFamily(QSAtom family)
{
    family = FullFamily(family);
    const int32_t slot = DeviceSlot(family);
    if (slot >= 0 && gDeviceSpaces[slot]) {
        PDEObjectAcquire(reinterpret_cast<PDEObject>(gDeviceSpaces[slot]));
        return gDeviceSpaces[slot];
    }
    PDEColorSpaceRec* space = NewSpace(family, TavNewNull());
    if (slot >= 0)
        gDeviceSpaces[slot] = space;
    return space;
}

// Makes a new space even if the handle already has one in the map; PDEColorSpaceFromTavObj is the
// call that looks first. The family is stored as given, without expanding abbreviations, so pass a
// full name as FamilyOfObj does.
PDEColorSpaceRec* PDEColorSpaceCreate(QSAtom family, TavObj obj)
{
    PDEColorSpaceRec* space = NewSpace(family, obj);
    // Null and direct scalars are left out of the map, the same test that PDEForgetMapped makes
    // when the space is destroyed. The two have to agree, or an entry could outlive its object.
    if (TavObjGetType(obj) != TavNull && !TavObjIsDirectScalar(obj)) {
        const QSErrorCode code = QSGuarded([&] { PDEObjMapAdd(PDEDocOfObj(obj), obj, reinterpret_cast<PDEObject>(space)); });
        if (code) {
            PDEObjectRelease(reinterpret_cast<PDEObject>(space));
            QSRaise(code);
        }
    }
    return space;
}

// Names go to the shared device objects, arrays to the object map and then to a new space. The
// result always carries a reference for the caller to release, whether it was found or made.
PDEColorSpaceRec* PDEColorSpaceFromTavObj(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    if (type == TavName)
        return PDEColorSpaceFromFamily(TavNameValue(obj));
    if (type != TavNull && !TavObjIsDirectScalar(obj)) {
        PDEObject found = PDEObjMapFind(PDEDocOfObj(obj), obj);
        if (found && found->kind == kPDEColorSpace) {
            PDEObjectAcquire(found);
            return reinterpret_cast<PDEColorSpaceRec*>(found);
        }
    }
    if (type == TavArray)
        return PDEColorSpaceCreate(FamilyOfObj(obj), obj);
    // Any other object, null included, still gives a space, but one without a family. Asking for
    // its component count raises, so the error comes up when the count is needed, not here.
    return NewSpace(0, TavNewNull());
}

QSAtom PDEColorSpaceGetFamily(PDEColorSpaceRec* space) { return SpaceOf(space)->family; }

TavObj PDEColorSpaceGetTavObj(PDEColorSpaceRec* space) { return SpaceOf(space)->space; }

int32_t PDEColorSpaceGetNumComps(PDEColorSpaceRec* space)
{
    SpaceOf(space);
    return ComponentCount(space->family, space->space, 0);
}

// Lets a caller treat an ICCBased space as the family it acts as, for instance DeviceRGB for a
// profile with three components. Other spaces answer with their stored family.
QSAtom PDEColorSpaceEffectiveFamily(PDEColorSpaceRec* space)
{
    SpaceOf(space);
    if (IsNamed(space->family, "ICCBased") && TavObjGetType(space->space) == TavArray)
        return IccFamily(space->space);
    return space->family;
}

// Returns the family of the base, not a space object. It applies to Indexed and Pattern, which
// both keep the base at index 1 of the array; other families raise. With no array the answer is
// the no-atom value.
QSAtom PDEColorSpaceGetBase(PDEColorSpaceRec* space)
{
    SpaceOf(space);
    if (!IsNamed(space->family, "Indexed") && !IsNamed(space->family, "Pattern"))
        QSRaise(kPEErrUnknownPDEColorSpace);
    const TavObj base = TavObjGetType(space->space) == TavArray ? TavArrayGet(space->space, 1) : TavNewNull();
    return FamilyOfObj(base);
}

int32_t PDEColorSpaceGetHiVal(PDEColorSpaceRec* space)
{
    SpaceOf(space);
    if (!IsNamed(space->family, "Indexed") || TavObjGetType(space->space) != TavArray)
        QSRaise(kQSErrBadParm);
    // The array of an Indexed space is [/Indexed base hival lookup], so hival sits at index 2. It
    // is the highest valid index, not the number of entries.
    const int32_t hival = TavIntegerValue(TavArrayGet(space->space, 2));
    // PDF allows 0..255; more would let the lookup's size run away.
    if (hival < 0 || hival > 255)
        QSRaise(kPageErrErrorParsingImage);
    return hival;
}

// Fills the buffer with the whole colour table and returns its size. The buffer must already hold
// (hival + 1) entries of the base's component count: with a DeviceRGB base and hival 255 that is 3
// * 256 = 768 bytes.
uint32_t PDEColorSpaceGetLookup(PDEColorSpaceRec* space, uint8_t* buffer)
{
    const int32_t hival = PDEColorSpaceGetHiVal(space);
    const TavObj base = TavArrayGet(space->space, 1);
    // The depth starts at 1 because the base is already one level inside the Indexed space. With
    // hival at most 255 and at most 32 components the product stays at or below 8192, far from
    // overflow.
    const uint32_t size = static_cast<uint32_t>(ComponentCount(FamilyOfObj(base), base, 1) * (hival + 1));
    const TavObj lookup = TavArrayGet(space->space, 3);
    switch (TavObjGetType(lookup)) {
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(lookup, &length);
        // Copies no more than the table needs, so a long string can't run past the buffer. Any
        // length other than the exact size then raises, by which time the buffer may have been
        // partly written.
        std::memcpy(buffer, bytes, length < size ? length : size);
        if (length != size)
            QSRaise(kPageErrReadLessImageColor);
        return size;
    }
    case TavStream: {
        // Reads at most the size of the table, so a stream with extra bytes after it is accepted,
        // while one that ends early raises.
        const int32_t read = TavStreamReadBytes(lookup, buffer, static_cast<int32_t>(size));
        if (read != static_cast<int32_t>(size))
            QSRaise(kPageErrReadLessImageColor);
        return size;
    }
    default: QSRaise(kPageErrReadLessImageColor);
    }
}

PDEPatternRec* PDEPatternFromTavObj(TavObj obj)
{
    return reinterpret_cast<PDEPatternRec*>(PDEMappedOrNew(obj, kPDEPattern, sizeof(PDEPatternRec), &kPatternProcs));
}

TavObj PDEPatternGetTavObj(PDEPatternRec* pattern)
{
    PDECheckKind(reinterpret_cast<PDEObject>(pattern), kPDEPattern);
    return pattern->resource.obj;
}

PDEExtGStateRec* PDEExtGStateFromTavObj(TavObj obj)
{
    return reinterpret_cast<PDEExtGStateRec*>(
        PDEMappedOrNew(obj, kPDEExtGState, sizeof(PDEExtGStateRec), &kExtGStateProcs));
}

TavObj PDEExtGStateGetTavObj(PDEExtGStateRec* state)
{
    PDECheckKind(reinterpret_cast<PDEObject>(state), kPDEExtGState);
    return state->resource.obj;
}

// ---- images ----------------------------------------------------------------------------------

uint32_t PDEImageDataLength(int64_t components, int64_t bitsPerComponent, int64_t width, int64_t height)
{
    if (width < 1 || height < 1 || components < 1 || bitsPerComponent < 1 || bitsPerComponent > 32 ||
        components > 32)
        QSRaise(kPageErrErrorParsingImage);
    const int64_t limit = 0x7FFFFFFF;
    // Capping both sides first keeps the row product within 64 bits: 32 components * 32 bits *
    // 2^31 pixels is about 2^41.
    if (width > limit || height > limit)
        QSRaise(kPageErrImageTooBig);
    // Rounds the row's bits up to bytes. A mask 10 pixels wide takes (1 * 1 * 10 + 7) / 8 = 2
    // bytes a row, and 100 RGB pixels at 8 bits take (2400 + 7) / 8 = 300.
    const int64_t row = (components * bitsPerComponent * width + 7) / 8;
    // Dividing the limit instead of multiplying the row tests the total without computing it, so
    // the product returned below is at most the limit.
    if (row > limit / height)
        QSRaise(kPageErrImageTooBig);
    return static_cast<uint32_t>(row * height);
}

namespace {

PDEImageRec* ImageOf(PDEImageRec* image)
{
    PDECheckKind(reinterpret_cast<PDEObject>(image), kPDEImage);
    return image;
}

// An XObject image has its entries in the stream's dictionary, while an inline image's handle is
// the dictionary itself. Images built from attributes have neither and get null, which IsMask
// takes as the sign to read the attribute record.
TavObj DictOfImage(const PDEImageRec* image)
{
    if (image->sourceFlags & kPDEImageFromXObject)
        return TavStreamDict(image->image);
    if (image->sourceFlags & kPDEImageInline)
        return image->image;
    return TavNewNull();
}

// The full key wins when both are present. Pass a null abbreviation for keys that have no short
// form.
TavObj Entry(TavObj dict, const char* full, const char* abbreviation)
{
    const TavObj value = TavDictGet(dict, Atom(full));
    if (TavObjGetType(value) != TavNull || !abbreviation)
        return value;
    return TavDictGet(dict, Atom(abbreviation));
}

bool IsMask(const PDEImageRec* image)
{
    const TavObj dict = DictOfImage(image);
    // When there is a dictionary it decides alone: a missing or non-boolean ImageMask means no
    // mask, and the attribute record is not consulted even if the image has one.
    if (TavObjGetType(dict) == TavDict) {
        const TavObj mask = Entry(dict, "ImageMask", "IM");
        return TavObjGetType(mask) == TavBoolean && TavBooleanValue(mask);
    }
    return image->attrs && (image->attrs->flags & kPDEImageIsMask);
}

int32_t IntegerEntry(TavObj dict, const char* full, const char* abbreviation, int32_t otherwise)
{
    const TavObj value = Entry(dict, full, abbreviation);
    const TavType type = TavObjGetType(value);
    // Reals are accepted as well as integers, so a Width written as 100.0 is still read.
    return type == TavInteger || type == TavFixed ? TavIntegerValue(value) : otherwise;
}

// Components of the samples: 1 for a mask, else the image's space's.
int32_t ImageComponents(PDEImageRec* image)
{
    if (IsMask(image))
        return 1;
    if (image->colorSpace)
        return PDEColorSpaceGetNumComps(image->colorSpace);
    const TavObj dict = DictOfImage(image);
    // With no space held by the image, a temporary one is made from the dictionary. The count runs
    // guarded so that the temporary is released before any error goes on.
    PDEColorSpaceRec* space = PDEColorSpaceFromTavObj(Entry(dict, "ColorSpace", "CS"));
    int32_t n = 0;
    const QSErrorCode code = QSGuarded([&] { n = PDEColorSpaceGetNumComps(space); });
    PDEObjectRelease(reinterpret_cast<PDEObject>(space));
    if (code)
        QSRaise(code);
    return n;
}

// Rebuilds the attribute record from the dictionary on every call, so changes to the dictionary
// show up at once. Missing Width or Height become 0, which PDEImageDataLength later refuses.
void AttrsFromDict(PDEImageRec* image, PDEImageAttrs* attrs)
{
    std::memset(attrs, 0, sizeof *attrs);
    const TavObj dict = DictOfImage(image);
    const bool mask = IsMask(image);
    if (mask)
        attrs->flags |= kPDEImageIsMask;
    else if (image->colorSpace && IsNamed(FullFamily(image->colorSpace->family), "Indexed"))
        attrs->flags |= kPDEImageIsIndexed;
    const TavObj interpolate = Entry(dict, "Interpolate", "I");
    if (TavObjGetType(interpolate) == TavBoolean && TavBooleanValue(interpolate))
        attrs->flags |= kPDEImageInterpolate;
    attrs->width = IntegerEntry(dict, "Width", "W", 0);
    attrs->height = IntegerEntry(dict, "Height", "H", 0);
    // A mask has one bit per sample by definition, so the key may be missing there. For other
    // images a missing value becomes 0 and fails once the data length is asked for.
    attrs->bitsPerComponent = IntegerEntry(dict, "BitsPerComponent", "BPC", mask ? 1 : 0);
    const TavObj decode = Entry(dict, "Decode", "D");
    if (TavObjGetType(decode) == TavArray) {
        attrs->flags |= kPDEImageHasDecode;
        int32_t n = 1;
        // An unreadable colour space must not stop the attributes from being read, so the error is
        // dropped and the count stays at 1.
        QSGuarded([&] { n = ImageComponents(image); });
        // Decode holds a minimum and maximum per component, and the record has room for 8 values:
        // RGB takes 6, CMYK 8, and a DeviceN space of 5 is cut from 10 to 8. A shorter array in
        // the file lowers the number further, and the rest stay zero.
        uint32_t values = static_cast<uint32_t>(2 * n);
        if (values > 8)
            values = 8;
        if (values > TavArrayLength(decode))
            values = TavArrayLength(decode);
        for (uint32_t i = 0; i < values; ++i)
            attrs->decode[i] = TavFixedValue(TavArrayGet(decode, static_cast<int32_t>(i)));
    }
    if (image->sourceFlags & kPDEImageFromXObject)
        attrs->flags |= kPDEImageIsXObject;
}

// Picks the source of truth for the attributes: the dictionary for XObject and inline images, the
// interned record otherwise. An XObject image made by PDEImageCreate has both, and its dictionary
// wins.
void ImageAttrs(PDEImageRec* image, PDEImageAttrs* attrs)
{
    if (image->sourceFlags & (kPDEImageFromXObject | kPDEImageInline))
        AttrsFromDict(image, attrs);
    else if (image->attrs)
        *attrs = *image->attrs;
    else
        std::memset(attrs, 0, sizeof *attrs);
}

// Releases what the image owns and clears each pointer, so a second call finds nothing to release.
// The image's handle is not touched.
void FreeImageParts(PDEImageRec* image)
{
    QSMemFree(image->data);
    image->data = nullptr;
    if (image->attrs)
        PDEInternRelease(image->attrs, sizeof(PDEImageAttrs));
    image->attrs = nullptr;
    if (image->filters)
        PDEInternRelease(image->filters, PDEFilterArraySize(image->filters->count));
    image->filters = nullptr;
    PDEReleaseSafe(image->colorSpace);
    image->colorSpace = nullptr;
    PDEReleaseSafe(image->maskColor.pattern);
    image->maskColor.pattern = nullptr;
}

int32_t ImageDestroy(PDEObject object)
{
    // The image's own parts go first, because they are reached through the record that
    // PDEElementDestroy then takes down.
    FreeImageParts(reinterpret_cast<PDEImageRec*>(object));
    PDEElementDestroy(object);
    return 0;
}

TavObj ImageGetHandle(PDEObject object) { return reinterpret_cast<PDEImageRec*>(object)->image; }
void ImageSetHandle(PDEObject object, TavObj handle) { reinterpret_cast<PDEImageRec*>(object)->image = handle; }

void ImageSetMatrix(PDEObject object, const QSFixedMatrix* matrix)
{
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
    image->element.matrix = *matrix;
    // PDF draws an image into the unit square, so its box is that square put through the matrix. A
    // scale of 200 by 100 with an offset of (50, 50) gives a box from (50, 50) to (250, 150).
    // Setting both here keeps them in step.
    PDEBoxOfRect(matrix, &kPDEUnitSquare, &image->element.bbox);
}

TavObj CopyMemoryImage(PDEImageRec* image, TavDoc* target);

TavObj ImageCopyToDoc(PDEObject object, TavDoc* target)
{
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
    if (image->sourceFlags & kPDEImageFromXObject) {
        const TavObj copy = TavObjCopyDeep(target, image->image, 1);
        // These two entries are copied again on their own, from the source stream's dictionary,
        // and replace what the deep copy put there.
        for (const char* key : {"Decode", "ColorSpace"}) {
            const TavObj value = TavDictGet(image->image, Atom(key));
            if (TavObjGetType(value) != TavNull)
                TavDictPut(copy, Atom(key), TavObjCopyDeepEx(target, value, 0));
        }
        return copy;
    }
    return CopyMemoryImage(image, target);
}

PDEObject ImageCopy(PDEObject object, uint32_t flags);

bool IsDeviceFamily(QSAtom family)
{
    return DeviceSlot(FullFamily(family)) >= 0;
}

// Reports the resources in a fixed order: clip, colour space, the image itself, then the extended
// graphics state. A callback that returns 0 stops the walk, and the 0 is passed on.
uint16_t ImageEnumResources(PDEObject object, PDEEnumResProc proc, void* clientData)
{
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
    if (!PDEElementEnumClip(object, proc, clientData))
        return 0;
    if (image->colorSpace) {
        QSAtom family = image->colorSpace->family;
        // An Indexed space is judged by its base, so Indexed over DeviceRGB is not reported, just
        // as DeviceRGB itself is not. If the base can't be read, the family stays Indexed and the
        // space is reported.
        if (IsNamed(FullFamily(family), "Indexed"))
            QSGuarded([&] { family = PDEColorSpaceGetBase(image->colorSpace); });
        if (!IsDeviceFamily(family) && !proc(reinterpret_cast<PDEObject>(image->colorSpace), object, clientData))
            return 0;
    }
    const bool xobject = (image->sourceFlags & kPDEImageFromXObject) ||
                         (image->attrs && (image->attrs->flags & kPDEImageIsXObject));
    if (xobject && !proc(object, object, clientData))
        return 0;
    const PDEGState* state = static_cast<const PDEGState*>(image->element.gstate);
    if (state && state->extGState && !proc(reinterpret_cast<PDEObject>(state->extGState), object, clientData))
        return 0;
    return 1;
}

const PDEClassProcs kImageProcs = {ImageDestroy,   ImageGetHandle, ImageCopyToDoc,     NoDump,  ImageSetHandle,
                                   ImageSetMatrix, ImageCopy,      ImageEnumResources, nullptr, nullptr};

// Meant for an image under construction: it overwrites the stored mask colour without releasing an
// earlier pattern. FreeImageParts gives the new reference back.
void HoldMaskColor(PDEImageRec* image, const PDEMaskColor* mask)
{
    if (!mask)
        return;
    image->maskColor = *mask;
    // The pattern is held by the image itself, so that it outlives a new
    // graphics state or a copy.
    if (image->maskColor.pattern)
        PDEObjectAcquire(reinterpret_cast<PDEObject>(image->maskColor.pattern));
}

// Takes a reference of the image's own, so the caller keeps and releases theirs as before. Null
// leaves the image without a space.
void HoldSpace(PDEImageRec* image, PDEColorSpaceRec* space)
{
    if (!space)
        return;
    PDECheckKind(reinterpret_cast<PDEObject>(space), kPDEColorSpace);
    PDEObjectAcquire(reinterpret_cast<PDEObject>(space));
    image->colorSpace = space;
}

// The callbacks handed to PDEConstruct capture nothing, so the arguments travel through one
// pointer to a struct like this. It borrows everything it points to, and the callback takes the
// references or copies the image needs.
struct XObjectBuild {
    TavObj stream;
    const QSFixedMatrix* matrix;
    PDEColorSpaceRec* space;
    const PDEMaskColor* mask;
};

struct InlineBuild {
    TavObj dict;
    const QSFixedMatrix* matrix;
    PDEColorSpaceRec* space;
    const PDEMaskColor* mask;
    const uint8_t* data;
    uint32_t length;
    bool padShort;  // fewer bytes than the image holds are padded with zeros
};

struct MemoryBuild {
    const void* attrs;
    uint32_t attrsSize;
    const QSFixedMatrix* matrix;
    uint32_t flags;
    PDEColorSpaceRec* space;
    const PDEMaskColor* mask;
    const PDEFilterArray* filters;
    QSStm* stm;
    const uint8_t* data;
    uint32_t length;
};

}  // namespace

PDEImageRec* PDEImageCreateFromXObject(TavObj stream, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                       const PDEMaskColor* mask)
{
    if (TavObjGetType(stream) != TavStream || !matrix)
        QSRaise(kQSErrBadParm);
    XObjectBuild build{stream, matrix, space, mask};
    return reinterpret_cast<PDEImageRec*>(PDEConstruct(
        kPDEImage, sizeof(PDEImageRec), &kImageProcs,
        [](PDEObject object, void* data) {
            const XObjectBuild* b = static_cast<const XObjectBuild*>(data);
            PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
            image->image = b->stream;
            image->sourceFlags = kPDEImageFromXObject;
            // A space given by the caller replaces the stream's own and gets an extra reference
            // through HoldSpace. PDEColorSpaceFromTavObj already returns a reference for the
            // image, so that one is stored without another. A mask has no colour space and skips
            // the lookup.
            if (b->space)
                HoldSpace(image, b->space);
            else if (!IsMask(image))
                image->colorSpace = PDEColorSpaceFromTavObj(TavDictGet(b->stream, Atom("ColorSpace")));
            HoldMaskColor(image, b->mask);
            ImageSetMatrix(object, b->matrix);
        },
        &build));
}

namespace {

PDEImageRec* CreateInline(const InlineBuild* build)
{
    if (TavObjGetType(build->dict) != TavDict || !build->matrix || (!build->data && build->length))
        QSRaise(kQSErrBadParm);
    return reinterpret_cast<PDEImageRec*>(PDEConstruct(
        kPDEImage, sizeof(PDEImageRec), &kImageProcs,
        [](PDEObject object, void* data) {
            const InlineBuild* b = static_cast<const InlineBuild*>(data);
            PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
            image->image = b->dict;
            image->sourceFlags = kPDEImageInline;
            // The space has to be in place before the data length is asked for below, because the
            // length depends on its component count. The short key is tried first here.
            if (b->space)
                HoldSpace(image, b->space);
            else if (!IsMask(image))
                image->colorSpace = PDEColorSpaceFromTavObj(Entry(b->dict, "CS", "ColorSpace"));
            HoldMaskColor(image, b->mask);
            ImageSetMatrix(object, b->matrix);
            const uint32_t size = PDEImageGetDataLen(image);
            // The length must match the size worked out from the dictionary exactly, unless
            // padding was asked for, and then it may be shorter but never longer. A 10 by 10 RGB
            // image at 8 bits needs 300 bytes.
            if (b->length != size && !(b->padShort && b->length < size))
                QSRaise(kQSErrBadParm);
            image->data = static_cast<uint8_t*>(QSMemAllocOrRaise(size ? size : 1));
            if (b->length)
                std::memcpy(image->data, b->data, b->length);
            // Zeroes whatever the caller's bytes did not cover. With 290 of 300 bytes given, the
            // last 10 are cleared; with an exact length this does nothing.
            std::memset(image->data + b->length, 0, size - b->length);
            image->dataLength = size;
        },
        const_cast<InlineBuild*>(build)));
}

}  // namespace

PDEImageRec* PDEImageCreateInline(TavObj dict, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                  const PDEMaskColor* mask, const uint8_t* data, uint32_t length)
{
    const InlineBuild build{dict, matrix, space, mask, data, length, false};
    return CreateInline(&build);
}

PDEImageRec* PDEImageCreateInlinePadded(TavObj dict, const QSFixedMatrix* matrix, PDEColorSpaceRec* space,
                                        const PDEMaskColor* mask, const uint8_t* data, uint32_t length)
{
    const InlineBuild build{dict, matrix, space, mask, data, length, true};
    return CreateInline(&build);
}

// Builds an image from an attribute record and either encoded bytes, a stream of samples or a
// block of samples. When the attributes ask for an XObject, the finished image is then turned into
// a stream in the scratch document.
PDEImageRec* PDEImageCreate(const void* attrs, uint32_t attrsSize, const QSFixedMatrix* matrix, uint32_t flags,
                            PDEColorSpaceRec* space, const PDEMaskColor* mask, const PDEFilterArray* filters,
                            QSStm* dataStm, const uint8_t* data, uint32_t length)
{
    if (!attrs || !matrix)
        QSRaise(kQSErrBadParm);
    MemoryBuild build{attrs, attrsSize, matrix, flags, space, mask, filters, dataStm, data, length};
    return reinterpret_cast<PDEImageRec*>(PDEConstruct(
        kPDEImage, sizeof(PDEImageRec), &kImageProcs,
        [](PDEObject object, void* data) {
            const MemoryBuild* b = static_cast<const MemoryBuild*>(data);
            PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
            PDEImageAttrs normal;
            // The caller's record is brought to the current layout, with both sizes passed along,
            // before it is interned; the rest of the callback reads this copy.
            PDECopyRecord(&normal, sizeof normal, b->attrs, b->attrsSize);
            image->attrs = static_cast<PDEImageAttrs*>(const_cast<void*>(PDEInternRecord(&normal, sizeof normal)));
            if (b->filters && b->filters->count > 0) {
                if (b->filters->count > 64)
                    QSRaise(kQSErrBadParm);
                // The size is needed twice, for the list built here and for the interned record,
                // and FreeImageParts derives the same figure from the count when it releases the
                // record.
                const uint32_t size = PDEFilterArraySize(b->filters->count);
                // The list is a temporary built in zeroed memory and filled field by field. It is
                // freed after interning whether or not that succeeded, and the error is raised
                // only afterwards.
                PDEFilterArray* list = static_cast<PDEFilterArray*>(QSMemCallocOrRaise(1, size));
                list->count = b->filters->count;
                for (uint32_t i = 0; i < list->count; ++i) {
                    list->specs[i].decodeParms = b->filters->specs[i].decodeParms;
                    list->specs[i].encodeParms = b->filters->specs[i].encodeParms;
                    list->specs[i].name = b->filters->specs[i].name;
                }
                const QSErrorCode code = QSGuarded([&] {
                    image->filters = static_cast<PDEFilterArray*>(const_cast<void*>(PDEInternRecord(list, size)));
                });
                QSMemFree(list);
                if (code)
                    QSRaise(code);
            }
            if (b->space)
                HoldSpace(image, b->space);
            HoldMaskColor(image, b->mask);
            ImageSetMatrix(object, b->matrix);
            if (b->flags & kPDEImageEncoded) {
                if (!b->data && b->length)
                    QSRaise(kQSErrBadParm);
                // Encoded bytes are taken as they are, with no check against the attributes, since
                // their length can't be derived from the image's dimensions. An empty block still
                // gets one byte, so data is not null.
                image->sourceFlags = kPDEImageEncoded;
                image->dataLength = b->length;
                image->data = static_cast<uint8_t*>(QSMemAllocOrRaise(b->length ? b->length : 1));
                if (b->length)
                    std::memcpy(image->data, b->data, b->length);
            } else {
                // This raises for bad dimensions before anything is allocated. It reads the
                // attributes and colour space stored above, so it must come after them.
                const uint32_t size = PDEImageGetDataLen(image);
                image->data = static_cast<uint8_t*>(QSMemAllocOrRaise(size));
                // A stream takes precedence over the data pointer and must deliver the full size.
                // A block of memory may be longer than needed, in which case the extra bytes are
                // ignored.
                if (b->stm) {
                    if (QSStmRead(image->data, 1, size, b->stm) != size)
                        QSRaise(kPageErrReadLessImageData);
                } else {
                    if (!b->data || b->length < size)
                        QSRaise(kPageErrReadLessImageData);
                    std::memcpy(image->data, b->data, size);
                }
                image->dataLength = size;
            }
            if (normal.flags & kPDEImageIsXObject) {
                // The copy has to be made while the image is not yet marked as an XObject:
                // ImageCopyToDoc then goes to CopyMemoryImage, which needs the data and
                // attributes. After the handle and flags are switched, the data is read from the
                // stream, so the buffer can go.
                const TavObj stream = ImageCopyToDoc(object, PDEScratchDocGet());
                image->image = stream;
                image->sourceFlags = kPDEImageFromXObject;
                QSMemFree(image->data);
                image->data = nullptr;
                image->dataLength = 0;
            }
        },
        &build));
}

namespace {

// Writes an image held in memory as an image XObject stream in the target document. The dictionary
// is built from the attribute record, the colour space and the filter list.
TavObj CopyMemoryImage(PDEImageRec* image, TavDoc* target)
{
    const PDEImageAttrs attrs = image->attrs ? *image->attrs : PDEImageAttrs{};
    const TavObj dict = TavNewDict(target, 0, 12);
    TavDictPut(dict, Atom("Type"), TavNewName(target, 0, Atom("XObject")));
    TavDictPut(dict, Atom("Subtype"), TavNewName(target, 0, Atom("Image")));
    TavDictPut(dict, Atom("Name"), TavNewName(target, 0, Atom("X")));
    TavDictPut(dict, Atom("Width"), TavNewInteger(target, 0, attrs.width));
    TavDictPut(dict, Atom("Height"), TavNewInteger(target, 0, attrs.height));
    TavDictPut(dict, Atom("BitsPerComponent"), TavNewInteger(target, 0, attrs.bitsPerComponent));
    if (attrs.flags & kPDEImageHasDecode) {
        // A mask has one component, hence two Decode values. Other images use twice their
        // component count, up to the 8 values the record holds: 6 for RGB.
        const int32_t n = (attrs.flags & kPDEImageIsMask) ? 1 : ImageComponents(image);
        const int32_t values = 2 * n > 8 ? 8 : 2 * n;
        const TavObj decode = TavNewArray(target, 0, values);
        TavDictPut(dict, Atom("Decode"), decode);
        for (int32_t i = 0; i < values; ++i)
            TavArrayPut(decode, i, TavNewFixed(target, 0, attrs.decode[i]));
    }
    if (attrs.flags & kPDEImageInterpolate)
        TavDictPut(dict, Atom("Interpolate"), TavNewBoolean(target, 0, 1));
    if (attrs.flags & kPDEImageIsMask) {
        TavDictPut(dict, Atom("ImageMask"), TavNewBoolean(target, 0, 1));
    } else if (image->colorSpace) {
        const TavObj space = image->colorSpace->space;
        // A space backed by an array is copied into the target document. One made from a name has
        // a null handle, so its family is written as a name instead.
        TavDictPut(dict, Atom("ColorSpace"), TavObjGetType(space) != TavNull && TavObjGetType(space) != TavName
                                                 ? TavObjCopyDeep(target, space, 0)
                                                 : TavNewName(target, 0, image->colorSpace->family));
    }
    TavObj encodeParms = TavNewNull();
    if (const PDEFilterArray* filters = image->filters) {
        // The parameter entries are written only if at least one filter has parameters, so these
        // passes look through the list before any array is made.
        const bool anyDecode = [&] {
            for (uint32_t i = 0; i < filters->count; ++i)
                if (TavObjGetType(filters->specs[i].decodeParms) != TavNull)
                    return true;
            return false;
        }();
        const bool anyEncode = [&] {
            for (uint32_t i = 0; i < filters->count; ++i)
                if (TavObjGetType(filters->specs[i].encodeParms) != TavNull)
                    return true;
            return false;
        }();
        // PDF allows a single filter to be written as a bare name with a bare parameter
        // dictionary, and that form is used here. Two or more filters need arrays.
        if (filters->count == 1) {
            TavDictPut(dict, Atom("Filter"), TavNewName(target, 0, filters->specs[0].name));
            if (anyDecode)
                TavDictPut(dict, Atom("DecodeParms"), TavObjCopyDeep(target, filters->specs[0].decodeParms, 0));
            if (anyEncode)
                encodeParms = TavObjCopyDeep(target, filters->specs[0].encodeParms, 0);
        } else {
            const TavObj names = TavNewArray(target, 0, static_cast<int32_t>(filters->count));
            TavDictPut(dict, Atom("Filter"), names);
            const TavObj parms = anyDecode ? TavNewArray(target, 0, static_cast<int32_t>(filters->count)) : TavNewNull();
            if (anyDecode)
                TavDictPut(dict, Atom("DecodeParms"), parms);
            if (anyEncode)
                encodeParms = TavNewArray(target, 0, static_cast<int32_t>(filters->count));
            // The arrays run in parallel: the parameters at index i belong to the filter at index
            // i, so a filter without any still fills its place once another has some.
            for (uint32_t i = 0; i < filters->count; ++i) {
                const int32_t at = static_cast<int32_t>(i);
                TavArrayPut(names, at, TavNewName(target, 0, filters->specs[i].name));
                if (anyDecode)
                    TavArrayPut(parms, at, TavObjCopyDeep(target, filters->specs[i].decodeParms, 0));
                if (anyEncode)
                    TavArrayPut(encodeParms, at, TavObjCopyDeep(target, filters->specs[i].encodeParms, 0));
            }
        }
    }
    // Encoded data go out as they are; samples are encoded by the filters
    // when the stream is written.
    const bool encoded = (image->sourceFlags & kPDEImageEncoded) != 0;
    const uint32_t length = image->dataLength;
    QSStm* source = QSMemStmOpen(image->data, length);
    TavObj stream = TavNewNull();
    // The guard makes sure the memory stream is closed on failure too, before the error is raised
    // again.
    const QSErrorCode code = QSGuarded([&] {
        stream = TavNewStream(target, 1, source, 0, !encoded && image->filters ? 1 : 0, dict, encodeParms,
                              static_cast<int32_t>(length));
    });
    QSStmClose(source);
    if (code)
        QSRaise(code);
    return stream;
}

// Goes back through the constructor that fits the image's source, so the copy takes its own
// references to the space and the mask pattern. The constructors set the matrix, and
// PDEElementCopyHead then deals with the element part common to all kinds.
PDEObject ImageCopy(PDEObject object, uint32_t flags)
{
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(object);
    const PDEMaskColor* mask = &image->maskColor;
    PDEImageRec* copy = nullptr;
    if (image->sourceFlags & kPDEImageFromXObject && !image->attrs) {
        copy = PDEImageCreateFromXObject(image->image, &image->element.matrix, image->colorSpace, mask);
    } else if (image->sourceFlags & kPDEImageInline) {
        // The stored length already equals the computed size, padding included, so the strict
        // constructor accepts it even for an image that was made padded.
        copy = PDEImageCreateInline(image->image, &image->element.matrix, image->colorSpace, mask, image->data,
                                    image->dataLength);
    } else if (image->sourceFlags & kPDEImageFromXObject) {
        // Made from attributes and moved into the scratch document: the
        // copy shares the stream.
        copy = PDEImageCreateFromXObject(image->image, &image->element.matrix, image->colorSpace, mask);
    } else {
        // Passing on the encoded bit keeps encoded bytes from being measured as samples. The data
        // and the filter list are copied or interned anew, so the two images don't share a buffer.
        copy = PDEImageCreate(image->attrs, sizeof(PDEImageAttrs), &image->element.matrix,
                              image->sourceFlags & kPDEImageEncoded, image->colorSpace, mask, image->filters, nullptr,
                              image->data, image->dataLength);
    }
    PDEElementCopyHead(object, reinterpret_cast<PDEObject>(copy), flags, false);
    return reinterpret_cast<PDEObject>(copy);
}

}  // namespace

void PDEImageGetAttrs(PDEImageRec* image, void* buffer, uint32_t size)
{
    ImageOf(image);
    PDEImageAttrs attrs;
    ImageAttrs(image, &attrs);
    // The caller's size goes along with the record, so the copy is made to fit the buffer they
    // have.
    PDECopyRecord(buffer, size, &attrs, sizeof attrs);
}

// The space is returned without an extra reference, so a caller who wants to keep it beyond the
// image's life must acquire it. A mask answers null even if a space was stored.
PDEColorSpaceRec* PDEImageGetColorSpace(PDEImageRec* image)
{
    ImageOf(image);
    return IsMask(image) ? nullptr : image->colorSpace;
}

uint16_t PDEImageIsXObject(PDEImageRec* image) { return (ImageOf(image)->sourceFlags & kPDEImageFromXObject) ? 1 : 0; }

// The size of the unpacked samples by the attributes, not of the stored bytes; for an encoded
// image the two can differ. It raises when the dimensions or the colour space are unusable.
uint32_t PDEImageGetDataLen(PDEImageRec* image)
{
    ImageOf(image);
    PDEImageAttrs attrs;
    ImageAttrs(image, &attrs);
    return PDEImageDataLength(ImageComponents(image), attrs.bitsPerComponent, attrs.width, attrs.height);
}

void PDEImageGetData(PDEImageRec* image, uint32_t, uint8_t* buffer)
{
    ImageOf(image);
    if (image->sourceFlags & kPDEImageFromXObject) {
        // For an XObject the buffer must hold PDEImageGetDataLen bytes. The stream is decoded as
        // it is read and may hold more than that, but ending early raises.
        const uint32_t size = PDEImageGetDataLen(image);
        QSStm* stm = TavStreamOpenStm(image->image, kTavStreamDecoded);
        if (!stm)
            QSRaise(kPageErrReadLessImageData);
        uint32_t read = 0;
        // Guarded so that the stream is closed before an error from a filter goes on.
        const QSErrorCode code = QSGuarded([&] { read = QSStmRead(buffer, 1, size, stm); });
        QSStmClose(stm);
        if (code)
            QSRaise(code);
        if (read != size)
            QSRaise(kPageErrReadLessImageData);
        return;
    }
    if (!image->data)
        QSRaise(kQSErrBadParm);
    // Memory-held images are copied out as stored, so an encoded image gives its encoded bytes,
    // not samples.
    std::memcpy(buffer, image->data, image->dataLength);
}

// Works for XObject images; the others have no stream and raise. Bit 0 of the flags selects the
// deciphered data with its filters still applied, otherwise the stream is decoded. The caller
// closes the result, as PDEImageGetData does with its own.
QSStm* PDEImageGetDataStm(PDEImageRec* image, uint32_t flags)
{
    ImageOf(image);
    if (!(image->sourceFlags & kPDEImageFromXObject))
        QSRaise(kQSErrBadParm);
    return TavStreamOpenStm(image->image, (flags & 1) ? kTavStreamDeciphered : kTavStreamDecoded);
}

void PDEImageGetTavObj(PDEImageRec* image, TavObj* handle) { *handle = ImageOf(image)->image; }
