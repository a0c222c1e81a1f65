// Colour spaces, sampled functions and extended graphics states as cache
// entries, and the play actions that set the fill and stroke colours.
#include <cmath>
#include <cstring>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/PageOps.h"
#include "pdflib/content/PagePlay.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

// Nested spaces (Indexed, Pattern and ICCBased bases) are followed this deep.
constexpr int32_t kMaxSpaceDepth = 4;
// Sizes the encoded and coords buffers in PageFunctionSample, and caps ReadPairs at twice this
// many numbers, so the two limits must change together.
constexpr int32_t kMaxFunctionInputs = 8;
// Sizes the interpolation buffers. PageFunctionEval and its caller use arrays of a literal four,
// which have to follow if this grows.
constexpr int32_t kMaxFunctionOutputs = 4;

// Integers are accepted as well as fixed numbers; a value of another type, null included, gives
// the fallback instead of an error.
QSFixed NumberOf(TavObj value, QSFixed fallback)
{
    const TavType type = TavObjGetType(value);
    return type == TavInteger || type == TavFixed ? TavFixedValue(value) : fallback;
}

// The caller fills `out` with defaults first. A missing array changes nothing, a short one leaves
// the tail as it was, surplus elements are ignored, and an element that is no number keeps its
// default. A Gamma array of one number thus changes just the first of three gammas.
void ReadNumbers(TavObj dict, QSAtom key, QSFixed* out, uint32_t n)
{
    const TavObj array = TavDictGet(dict, key);
    if (TavObjGetType(array) != TavArray)
        return;
    for (uint32_t i = 0; i < n && i < TavArrayLength(array); ++i)
        out[i] = NumberOf(TavArrayGet(array, static_cast<int32_t>(i)), out[i]);
}

// Declared ahead because LoadICC and LoadSpace call each other when an ICCBased space names an
// Alternate.
uint16_t LoadSpace(PageSpaceEntry* entry, PageMachine* machine, TavObj space, bool inlineImage, int32_t depth);

// A base space loaded as its own cache entry of the same kind, held by entry.
PageSpaceEntry* LoadBase(PageSpaceEntry* entry, PageMachine* machine, TavObj base)
{
    PageResEntry* loaded = PageResCacheLoad(entry->head.kind, base, machine);
    return reinterpret_cast<PageSpaceEntry*>(loaded);
}

// Returns 1 so that a caller can hand the result straight on as a successful load.
uint16_t Device(PageSpaceEntry* entry, QSAtom family, uint8_t components)
{
    entry->spaceClass = kPageSpaceDevice;
    entry->family = family;
    entry->components = components;
    return 1;
}

// The short names count just for inline images, and the entry gets the full family name either
// way, so later code compares against one spelling. An unknown name returns 0 without touching the
// entry.
uint16_t LoadNamed(PageSpaceEntry* entry, QSAtom name, bool inlineImage)
{
    const PageNames& n = gPageNames;
    if (name == n.DeviceGray || (inlineImage && name == n.G))
        return Device(entry, n.DeviceGray, 1);
    if (name == n.DeviceRGB || (inlineImage && name == n.RGB))
        return Device(entry, n.DeviceRGB, 3);
    if (name == n.DeviceCMYK || (inlineImage && name == n.CMYK))
        return Device(entry, n.DeviceCMYK, 4);
    if (name == n.Pattern && !inlineImage) {
        // A Pattern space named without a base takes no colour values, hence zero components.
        entry->spaceClass = kPageSpaceSpecial;
        entry->family = n.Pattern;
        entry->components = 0;
        return 1;
    }
    return 0;
}

// Expects four elements: family, base, highest index, lookup table. Each part is stored in the
// entry as soon as it is obtained, so that PageSpaceFree finds it if a later check returns 0.
uint16_t LoadIndexed(PageSpaceEntry* entry, PageMachine* machine, TavObj space)
{
    if (TavArrayLength(space) != 4)
        return 0;
    const TavObj hivalObj = TavArrayGet(space, 2);
    if (TavObjGetType(hivalObj) != TavInteger)
        return 0;
    const int32_t hival = TavIntegerValue(hivalObj);
    if (hival < 0 || hival > 255)
        return 0;
    PageSpaceEntry* base = LoadBase(entry, machine, TavArrayGet(space, 1));
    if (!base)
        return 0;
    // Stored before the checks below: from here on PageSpaceFree is what releases the base, also
    // after a failed load.
    entry->indexed.base = &base->head;
    // Of the special spaces just Separation may be a base. Indexed and Pattern are turned away,
    // which also keeps PageColorFromValues from chaining through several tables.
    if (base->spaceClass == kPageSpaceSpecial && base->family != gPageNames.Separation)
        return 0;
    // One byte per base component and entry: a highest index of 255 over an RGB base needs 256 * 3
    // = 768 bytes. The most possible is 256 * 4 = 1024, so the 16-bit lookupSize below can hold
    // it.
    const uint32_t size = static_cast<uint32_t>(hival + 1) * base->components;
    const TavObj table = TavArrayGet(space, 3);
    uint8_t* lookup = static_cast<uint8_t*>(QSMemAllocOrRaise(size ? size : 1));
    entry->indexed.lookup = lookup;
    if (TavObjGetType(table) == TavString) {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(table, &length);
        // A table that is too short fails the space, since a valid index could otherwise read past
        // the data. Bytes beyond `size` are ignored.
        if (length < size)
            return 0;
        memcpy(lookup, bytes, size);
    } else if (TavObjGetType(table) == TavStream) {
        // The signed comparison makes a negative result fail in the same way as a short read.
        if (TavStreamReadBytes(table, lookup, static_cast<int32_t>(size)) < static_cast<int32_t>(size))
            return 0;
    } else {
        return 0;
    }
    entry->indexed.hival = static_cast<uint16_t>(hival);
    entry->indexed.lookupSize = static_cast<uint16_t>(size);
    entry->spaceClass = kPageSpaceSpecial;
    entry->family = gPageNames.Indexed;
    // A colour in this space is a single index, whatever the base's component count; SetColor
    // checks the operand count against this.
    entry->components = 1;
    return 1;
}

// Expects four elements: family, colorant, alternate, tint transform. As in LoadIndexed, the
// alternate and the tint go into the entry once loaded, so that PageSpaceFree can release them
// after a later failure.
uint16_t LoadSeparation(PageSpaceEntry* entry, PageMachine* machine, TavObj space)
{
    if (TavArrayLength(space) != 4)
        return 0;
    PageSpaceEntry* alternate = LoadBase(entry, machine, TavArrayGet(space, 2));
    if (!alternate)
        return 0;
    entry->separation.alternate = &alternate->head;
    // An Indexed, Separation or Pattern alternate is refused, so converting a tint always ends in
    // a device or CIE-based space after one step.
    if (alternate->spaceClass == kPageSpaceSpecial)
        return 0;
    // A tint transform that does not load fails the space; it is not an
    // error of the content using it.
    PageResEntry* tint = nullptr;
    // PageFunctionLoad raises on a bad stream. The guard turns that raise into a plain failure of
    // this space, and a null entry is treated alike.
    if (QSGuarded([&] { tint = PageResCacheLoad(gPageNames.Function, TavArrayGet(space, 3), machine); }) || !tint)
        return 0;
    entry->separation.tint = tint;
    const PageFunctionEntry* function = reinterpret_cast<const PageFunctionEntry*>(tint);
    // A function given as a name has no input or output counts to compare. For Identity,
    // PageFunctionEval puts the tint in the first output and zero in the others.
    if (function->name) {
        if (function->name != gPageNames.Identity)
            return 0;
    } else if (function->type != 0 || function->inputs != 1 || function->outputs != alternate->components) {
        // The tint transform takes one input and gives the alternate's components.
        return 0;
    }
    const TavObj colorant = TavArrayGet(space, 1);
    // A colorant that is not a name is stored as 0 and does not fail the load.
    entry->separation.colorant = TavObjGetType(colorant) == TavName ? TavNameValue(colorant) : 0;
    entry->spaceClass = kPageSpaceSpecial;
    entry->family = gPageNames.Separation;
    entry->components = 1;
    return 1;
}

uint16_t LoadCIE(PageSpaceEntry* entry, QSAtom family, TavObj dict)
{
    entry->spaceClass = kPageSpaceCIE;
    entry->family = family;
    if (TavObjGetType(dict) != TavDict)
        return 0;
    // In each branch the defaults are written before the dictionary is read, because ReadNumbers
    // leaves absent values as they are.
    if (family == gPageNames.CalGray) {
        entry->components = 1;
        entry->calGray.gamma = kQSFixedOne;
        ReadNumbers(dict, gPageNames.WhitePoint, entry->calGray.white, 3);
        ReadNumbers(dict, gPageNames.BlackPoint, entry->calGray.black, 3);
        // Gamma is a single number here, so it is read directly; for CalRGB it is an array of
        // three.
        entry->calGray.gamma = NumberOf(TavDictGet(dict, gPageNames.Gamma), kQSFixedOne);
    } else if (family == gPageNames.CalRGB) {
        entry->components = 3;
        for (QSFixed& g : entry->calRGB.gamma)
            g = kQSFixedOne;
        // Indices 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so the default is the identity.
        for (uint32_t i = 0; i < 9; ++i)
            entry->calRGB.matrix[i] = i % 4 == 0 ? kQSFixedOne : 0;
        ReadNumbers(dict, gPageNames.WhitePoint, entry->calRGB.white, 3);
        ReadNumbers(dict, gPageNames.BlackPoint, entry->calRGB.black, 3);
        ReadNumbers(dict, gPageNames.Gamma, entry->calRGB.gamma, 3);
        ReadNumbers(dict, gPageNames.Matrix, entry->calRGB.matrix, 9);
    } else {
        entry->components = 3;
        // Two pairs of minimum and maximum, for the second and third Lab components.
        // PageColorFromValues clamps to them.
        const QSFixed range[4] = {-100 * kQSFixedOne, 100 * kQSFixedOne, -100 * kQSFixedOne, 100 * kQSFixedOne};
        memcpy(entry->lab.range, range, sizeof range);
        ReadNumbers(dict, gPageNames.WhitePoint, entry->lab.white, 3);
        ReadNumbers(dict, gPageNames.BlackPoint, entry->lab.black, 3);
        ReadNumbers(dict, gPageNames.Range, entry->lab.range, 4);
    }
    return 1;
}

// An ICCBased space acts as its Alternate, else as the device space of its N.
uint16_t LoadICC(PageSpaceEntry* entry, PageMachine* machine, TavObj space, bool inlineImage, int32_t depth)
{
    const TavObj stream = TavArrayGet(space, 1);
    if (TavObjGetType(stream) != TavStream)
        return 0;
    const TavObj alternate = TavDictGet(stream, gPageNames.Alternate);
    if (TavObjGetType(alternate) == TavArray) {
        // An alternate is a device or CIE-based space: one holding other
        // entries (Indexed, Separation, Pattern) is refused.
        const TavObj first = TavArrayGet(alternate, 0);
        const QSAtom family = TavObjGetType(first) == TavName ? TavNameValue(first) : 0;
        const PageNames& n = gPageNames;
        // The alternate would be loaded into this same entry, but PageSpaceFree goes by the outer
        // array's first name, ICCBased, for which it frees nothing. A base or lookup table stored
        // by such an alternate would leak.
        if (family != n.CalGray && family != n.CalRGB && family != n.Lab && family != n.ICCBased)
            return 0;
    }
    // The alternate fills this very entry, so the family ends up as the alternate's and never as
    // ICCBased. Raising the depth is what stops a chain of ICCBased alternates that leads back to
    // itself.
    if (TavObjGetType(alternate) != TavNull)
        return LoadSpace(entry, machine, alternate, inlineImage, depth + 1);
    const TavObj n = TavDictGet(stream, gPageNames.N);
    // A missing N, or one that is not an integer, becomes 0 and falls to the default case, which
    // fails the load.
    switch (TavObjGetType(n) == TavInteger ? TavIntegerValue(n) : 0) {
    case 1: return Device(entry, gPageNames.DeviceGray, 1);
    case 3: return Device(entry, gPageNames.DeviceRGB, 3);
    case 4: return Device(entry, gPageNames.DeviceCMYK, 4);
    default: return 0;
    }
}

// Turns a space object, either a name or an array that starts with a family name, into the fields
// of `entry`. Returns 1 on success and 0 for anything it does not accept; on 0 the entry may
// already hold bases or a table, which PageSpaceFree gives back.
uint16_t LoadSpace(PageSpaceEntry* entry, PageMachine* machine, TavObj space, bool inlineImage, int32_t depth)
{
    // Depths 0 to 4 pass, so an ICCBased space can go through four further alternates before it is
    // refused.
    if (depth > kMaxSpaceDepth)
        return 0;
    const TavType type = TavObjGetType(space);
    if (type == TavName)
        return LoadNamed(entry, TavNameValue(space), inlineImage);
    if (type != TavArray || TavArrayLength(space) < 1)
        return 0;
    const TavObj first = TavArrayGet(space, 0);
    if (TavObjGetType(first) != TavName)
        return 0;
    const QSAtom family = TavNameValue(first);
    const PageNames& n = gPageNames;
    if (family == n.Indexed || (inlineImage && family == n.I))
        return LoadIndexed(entry, machine, space);
    if (family == n.CalGray || family == n.CalRGB || family == n.Lab)
        return LoadCIE(entry, family, TavArrayGet(space, 1));
    if (family == n.ICCBased)
        return LoadICC(entry, machine, space, inlineImage, depth);
    if (family == n.Pattern && !inlineImage) {
        entry->spaceClass = kPageSpaceSpecial;
        entry->family = n.Pattern;
        entry->components = 0;
        // With no second element there is no base, and the space serves patterns that bring their
        // own colours.
        if (TavArrayLength(space) < 2)
            return 1;
        PageSpaceEntry* base = LoadBase(entry, machine, TavArrayGet(space, 1));
        if (!base)
            return 0;
        // Stored before the family check, so that a refused Pattern base is still released by
        // PageSpaceFree.
        entry->pattern.base = &base->head;
        if (base->family == n.Pattern)
            return 0;
        // Colour values given with a pattern in this space are values of the base, so the operand
        // count has to be the base's.
        entry->components = base->components;
        return 1;
    }
    if (family == n.Separation && !inlineImage)
        return LoadSeparation(entry, machine, space);
    // A one-element array such as [DeviceRGB] means the same as the bare name.
    if (TavArrayLength(space) == 1)
        return LoadNamed(entry, family, inlineImage);
    return 0;
}

}  // namespace

uint16_t PageSpaceLoad(PageResEntry* entry, PageMachine* machine)
{
    return LoadSpace(reinterpret_cast<PageSpaceEntry*>(entry), machine, entry->object, false, 0);
}

// For spaces of inline images: the short names are accepted, while Pattern and Separation are
// refused.
uint16_t PageSpaceLoadInline(PageResEntry* entry, PageMachine* machine)
{
    return LoadSpace(reinterpret_cast<PageSpaceEntry*>(entry), machine, entry->object, true, 0);
}

// Gives back what LoadIndexed, LoadSeparation or the Pattern branch of LoadSpace stored. It reads
// the family from the space object again, so that object must still be usable when the entry is
// freed.
void PageSpaceFree(PageResEntry* head)
{
    PageSpaceEntry* entry = reinterpret_cast<PageSpaceEntry*>(head);
    // A failed load sets no family: what the entry holds follows from
    // which loader ran, the array's first name.
    const TavObj object = head->object;
    // Stays 0 for a space given as a bare name. Such a space holds neither table nor other
    // entries, and no branch below runs.
    QSAtom family = 0;
    if (TavObjGetType(object) == TavArray) {
        const TavObj first = TavArrayGet(object, 0);
        family = TavObjGetType(first) == TavName ? TavNameValue(first) : 0;
    }
    const PageNames& n = gPageNames;
    if (family == n.Indexed || family == n.I) {
        QSMemFree(entry->indexed.lookup);
        PageResCacheRelease(entry->indexed.base);
    } else if (family == n.Separation) {
        PageResCacheRelease(entry->separation.alternate);
        PageResCacheRelease(entry->separation.tint);
    } else if (family == n.Pattern) {
        PageResCacheRelease(entry->pattern.base);
    }
}

// ---- functions ---------------------------------------------------------------------------

namespace {

// Returns a new array owned by the caller, with `count` set to the number of pairs. A missing key
// gives null and leaves `count` alone, which lets the caller supply a default; an array that is
// present but malformed raises.
float* ReadPairs(TavObj dict, QSAtom key, int32_t* count)
{
    const TavObj array = TavDictGet(dict, key);
    if (TavObjGetType(array) != TavArray)
        return nullptr;
    const uint32_t n = TavArrayLength(array);
    // The count must be even, not zero and at most 16, that is eight pairs. The tighter limit for
    // outputs is left to LoadSampled.
    if (n == 0 || n % 2 || n > 2 * kMaxFunctionInputs)
        QSRaise(kPageErrBadFunction);
    float* values = static_cast<float*>(QSMemAllocOrRaise(n * sizeof(float)));
    for (uint32_t i = 0; i < n; ++i) {
        const TavObj element = TavArrayGet(array, static_cast<int32_t>(i));
        const TavType type = TavObjGetType(element);
        if (type != TavInteger && type != TavFixed) {
            // Nothing else refers to this array yet, so FreeArrays could not reach it after the
            // raise.
            QSMemFree(values);
            QSRaise(kPageErrBadFunction);
        }
        values[i] = QSFixedToFloat(TavFixedValue(element));
    }
    *count = static_cast<int32_t>(n / 2);
    return values;
}

// Clearing the pointers lets this run twice on one entry, as when PageFunctionFree follows a load
// that already cleaned up.
void FreeArrays(PageFunctionEntry* f)
{
    QSMemFree(f->domain);
    QSMemFree(f->range);
    QSMemFree(f->encode);
    QSMemFree(f->decode);
    QSMemFree(f->size);
    QSMemFree(f->samples);
    f->domain = f->range = f->encode = f->decode = nullptr;
    f->size = nullptr;
    f->samples = nullptr;
}

// Checks the dictionary of a sampled function and prepares its arrays; the sample data itself is
// not read until PageFunctionSample needs it. Any fault raises, and the arrays made so far are
// freed by the handler in PageFunctionLoad, so they must be stored in `f` straight away.
void LoadSampled(PageFunctionEntry* f)
{
    const TavObj stream = f->head.object;
    const TavObj dict = TavStreamDict(stream);
    const TavObj type = TavDictGet(dict, gPageNames.FunctionType);
    if (TavObjGetType(type) != TavInteger || TavIntegerValue(type) != 0)
        QSRaise(kPageErrBadFunction);
    int32_t m = 0, n = 0;
    f->domain = ReadPairs(dict, gPageNames.Domain, &m);
    f->range = ReadPairs(dict, gPageNames.Range, &n);
    if (!f->domain || !f->range || m > kMaxFunctionInputs || n > kMaxFunctionOutputs)
        QSRaise(kPageErrBadFunction);
    // Empty and reversed intervals are both refused, since Interp expects its lower bound to lie
    // below its upper one.
    for (int32_t i = 0; i < m; ++i)
        if (!(f->domain[2 * i] < f->domain[2 * i + 1]))
            QSRaise(kPageErrBadFunction);
    for (int32_t i = 0; i < n; ++i)
        if (!(f->range[2 * i] < f->range[2 * i + 1]))
            QSRaise(kPageErrBadFunction);
    f->inputs = m;
    f->outputs = n;
    const TavObj bitsObj = TavDictGet(dict, gPageNames.BitsPerSample);
    const int32_t bits = TavObjGetType(bitsObj) == TavInteger ? TavIntegerValue(bitsObj) : 0;
    // These are the widths SampleAt can unpack; its default case takes whatever remains to be 32
    // bits.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32)
        QSRaise(kPageErrBadFunction);
    f->bitsPerSample = bits;
    f->size = static_cast<int32_t*>(QSMemAllocOrRaise(static_cast<uint32_t>(m) * sizeof(int32_t)));
    const TavObj size = TavDictGet(dict, gPageNames.Size);
    uint64_t samples = 1;
    for (int32_t i = 0; i < m; ++i) {
        // With one input, Size may be a bare integer. Otherwise it must be an array with one
        // element per input.
        TavObj element = size;
        if (TavObjGetType(size) == TavArray) {
            if (TavArrayLength(size) != static_cast<uint32_t>(m))
                QSRaise(kPageErrBadFunction);
            element = TavArrayGet(size, i);
        } else if (m != 1) {
            QSRaise(kPageErrBadFunction);
        }
        if (TavObjGetType(element) != TavInteger || TavIntegerValue(element) < 1)
            QSRaise(kPageErrBadFunction);
        f->size[i] = TavIntegerValue(element);
        samples *= static_cast<uint64_t>(f->size[i]);
        // Checked after each factor: both operands are then below 2^31, so the 64-bit product
        // cannot overflow before it is tested.
        if (samples > 0x7FFFFFFF)
            QSRaise(kPageErrBadFunction);
    }
    // Rounded up to whole bytes: 3 grid points with 3 outputs of 4 bits make 36 bits, and (36 + 7)
    // / 8 gives 5 bytes. The limit below keeps the size within the signed 32-bit count passed to
    // TavStreamReadBytes.
    const uint64_t bytes = (samples * static_cast<uint64_t>(n) * static_cast<uint64_t>(bits) + 7) / 8;
    if (bytes > 0x7FFFFFFF)
        QSRaise(kPageErrBadFunction);
    f->sampleBytes = static_cast<uint32_t>(bytes);
    int32_t encodeCount = 0, decodeCount = 0;
    f->encode = ReadPairs(dict, gPageNames.Encode, &encodeCount);
    if (!f->encode) {
        // Without Encode, the domain is spread over the whole grid: a size of 256 maps it to 0
        // through 255.
        f->encode = static_cast<float*>(QSMemAllocOrRaise(static_cast<uint32_t>(2 * m) * sizeof(float)));
        for (int32_t i = 0; i < m; ++i) {
            f->encode[2 * i] = 0;
            f->encode[2 * i + 1] = static_cast<float>(f->size[i] - 1);
        }
    } else if (encodeCount != m) {
        QSRaise(kPageErrBadFunction);
    }
    f->decode = ReadPairs(dict, gPageNames.Decode, &decodeCount);
    if (!f->decode) {
        f->decode = static_cast<float*>(QSMemAllocOrRaise(static_cast<uint32_t>(2 * n) * sizeof(float)));
        // Without Decode, samples are spread over Range, whose pairs have the same layout.
        memcpy(f->decode, f->range, static_cast<uint32_t>(2 * n) * sizeof(float));
    } else if (decodeCount != n) {
        QSRaise(kPageErrBadFunction);
    }
    f->hasProc = TavObjGetType(TavDictGet(dict, gPageNames.Proc)) == TavString;
}

// Maps x from [a, b] to [c, d] and clamps at both ends, so out-of-range input gives exactly c or
// d. The target may run downwards, c above d. For example, 0.25 in [0, 1] mapped to [0, 255] gives
// 63.75.
float Interp(float x, float a, float b, float c, float d)
{
    if (x <= a)
        return c;
    if (x >= b)
        return d;
    return c + (x - a) * (d - c) / (b - a);
}

// Reads one unsigned sample, high bits first, at a bit offset that must be a multiple of the
// sample width. It makes no bounds check, so the caller's coordinates must lie inside the grid.
uint32_t SampleAt(const PageFunctionEntry* f, uint64_t bitOffset)
{
    const uint8_t* p = f->samples + bitOffset / 8;
    switch (f->bitsPerSample) {
    case 1:
    case 2:
    case 4: {
        // Widths of 1, 2 and 4 divide a byte, so a sample never crosses into the next one. With 4
        // bits at offset 12, p is the second byte and the shift is 8 - 4 - 4 = 0, which picks its
        // low half.
        const uint32_t shift = 8 - f->bitsPerSample - static_cast<uint32_t>(bitOffset % 8);
        return (p[0] >> shift) & ((1u << f->bitsPerSample) - 1);
    }
    case 8: return p[0];
    // A 12-bit sample starts either on a byte or in the middle of one. From the bytes AB CD EF,
    // offset 0 gives ABC and offset 12 gives DEF.
    case 12: return bitOffset % 8 ? ((p[0] & 0x0Fu) << 8) | p[1] : (static_cast<uint32_t>(p[0]) << 4) | (p[1] >> 4);
    case 16: return static_cast<uint32_t>(p[0]) << 8 | p[1];
    case 24: return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    default:
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
}

// The outputs at integer coordinates for inputs [0, dimension), with the
// encoded values of the inputs from `dimension` on interpolated.
void Multilinear(const PageFunctionEntry* f, const float* encoded, int32_t* coords, int32_t dimension, float* out)
{
    // With every coordinate fixed, the recursion ends and one grid point is read and decoded.
    if (dimension == f->inputs) {
        // The first input varies fastest. For sizes 4 and 3 and coordinates 1 and 2, the loop goes
        // from the last input down: 2, then 2 * 4 + 1 = 9.
        uint64_t index = 0;
        for (int32_t i = f->inputs; i-- > 0;)
            index = index * static_cast<uint64_t>(f->size[i]) + static_cast<uint64_t>(coords[i]);
        // The largest sample value, such as 255 for 8 bits. It is computed in double because
        // shifting a 32-bit one by 32 places is undefined.
        const double top = std::ldexp(1.0, f->bitsPerSample) - 1;
        for (int32_t j = 0; j < f->outputs; ++j) {
            // The outputs of a grid point lie side by side. With 3 outputs of 8 bits, output 1 of
            // point 9 starts at bit (27 + 1) * 8 = 224.
            const uint64_t bit = (index * static_cast<uint64_t>(f->outputs) + static_cast<uint64_t>(j)) *
                                 static_cast<uint64_t>(f->bitsPerSample);
            const float sample = static_cast<float>(SampleAt(f, bit));
            out[j] = Interp(sample, 0, static_cast<float>(top), f->decode[2 * j], f->decode[2 * j + 1]);
        }
        return;
    }
    const float e = encoded[dimension];
    const int32_t last = f->size[dimension] - 1;
    const float low = std::floor(e);
    // An Encode array may point outside the grid. Comparing as floats before the cast keeps the
    // coordinate within 0 to `last` and avoids converting a float too large for an int.
    auto clamp = [last](float v) {
        return v <= 0 ? 0 : v >= static_cast<float>(last) ? last : static_cast<int32_t>(v);
    };
    coords[dimension] = clamp(low);
    Multilinear(f, encoded, coords, dimension + 1, out);
    // On a whole coordinate the upper neighbour would have weight zero, so its half of the
    // recursion is skipped. Otherwise each input doubles the work, up to 256 grid points for eight
    // inputs.
    if (low == e)
        return;
    // Each level needs its own buffer, because the levels below write both of their results before
    // this one blends them.
    float high[kMaxFunctionOutputs];
    coords[dimension] = clamp(low + 1);
    Multilinear(f, encoded, coords, dimension + 1, high);
    // The fraction weighs the upper neighbour: at 2.25, results of 10 and 20 blend to 12.5.
    const float t = e - low;
    for (int32_t j = 0; j < f->outputs; ++j)
        out[j] = out[j] + (high[j] - out[j]) * t;
}

}  // namespace

// A name loads whatever it is; LoadSeparation and PageFunctionEval are the ones that insist on
// Identity. For anything else a failure is both reported to the machine and raised, so callers
// must be ready for an exception as well as a null entry.
uint16_t PageFunctionLoad(PageResEntry* head, PageMachine* machine)
{
    PageFunctionEntry* f = reinterpret_cast<PageFunctionEntry*>(head);
    if (TavObjGetType(head->object) == TavName) {
        f->name = TavNameValue(head->object);
        return 1;
    }
    QSGuard guard;
    try {
        if (TavObjGetType(head->object) != TavStream)
            QSRaise(kPageErrBadFunction);
        LoadSampled(f);
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        // Frees the arrays of a half-finished load; the error code was taken beforehand so that
        // the report and the raise carry the same one.
        FreeArrays(f);
        PageMachineReportError(machine, code, nullptr);
        QSRaise(code);
    }
    return 1;
}

void PageFunctionFree(PageResEntry* head)
{
    FreeArrays(reinterpret_cast<PageFunctionEntry*>(head));
}

// Evaluates a function loaded from a stream, not one given by name. `inputs` must hold f->inputs
// values and `outputs` must have room for f->outputs.
void PageFunctionSample(PageMachine*, PageFunctionEntry* f, const float* inputs, float* outputs)
{
    // The samples are read on first use and then kept in the entry until FreeArrays.
    if (!f->loaded) {
        uint8_t* samples = static_cast<uint8_t*>(QSMemAllocOrRaise(f->sampleBytes ? f->sampleBytes : 1));
        const int32_t n = TavStreamReadBytes(f->head.object, samples, static_cast<int32_t>(f->sampleBytes));
        // After a short read the buffer is freed and `loaded` stays 0, so the entry never points
        // at partial data and the next call tries again.
        if (n < static_cast<int32_t>(f->sampleBytes)) {
            QSMemFree(samples);
            QSRaise(kPageErrBadFunction);
        }
        f->samples = samples;
        f->samplesRead = f->sampleBytes;
        f->loaded = 1;
    }
    float encoded[kMaxFunctionInputs];
    // Interp also clamps each input to its domain.
    for (int32_t i = 0; i < f->inputs; ++i)
        encoded[i] = Interp(inputs[i], f->domain[2 * i], f->domain[2 * i + 1], f->encode[2 * i], f->encode[2 * i + 1]);
    int32_t coords[kMaxFunctionInputs] = {};
    Multilinear(f, encoded, coords, 0, outputs);
}

// Evaluates a function of one input. `out` must have four slots, all of which are written when the
// call returns normally.
void PageFunctionEval(PageMachine* machine, QSFixed x, TavObj function, QSFixed* out)
{
    PageResEntry* entry = PageResCacheLoad(gPageNames.Function, function, machine);
    if (!entry) {
        PageMachineReportError(machine, kPageErrBadFunction, nullptr);
        // With no entry to evaluate, the input itself is given for each output and the caller
        // carries on; this path reports but does not raise.
        for (int i = 0; i < 4; ++i)
            out[i] = x;
        return;
    }
    PageFunctionEntry* f = reinterpret_cast<PageFunctionEntry*>(entry);
    QSGuard guard;
    try {
        // Cleared first, so that slots beyond the function's own outputs read as zero.
        for (int i = 0; i < 4; ++i)
            out[i] = 0;
        if (f->name) {
            if (f->name != gPageNames.Identity)
                QSRaise(kPageErrBadFunction);
            out[0] = x;
        } else {
            float inputs[kMaxFunctionInputs] = {QSFixedToFloat(x)};
            float outputs[kMaxFunctionOutputs] = {};
            PageFunctionSample(machine, f, inputs, outputs);
            for (int32_t j = 0; j < f->outputs; ++j)
                out[j] = QSFloatToFixed(outputs[j]);
        }
    } catch (const QSException&) {
        guard.Pop();
        // The entry taken above has to be released on this path too before the error goes on to
        // the caller.
        PageResCacheRelease(entry);
        QSRaise(QSGetExcErrorCode());
    }
    PageResCacheRelease(entry);
}

// ---- extended graphics states -----------------------------------------------------------------

uint16_t PageExtGStateLoad(PageResEntry* head, PageMachine* machine)
{
    PageExtGStateEntry* e = reinterpret_cast<PageExtGStateEntry*>(head);
    // Fills the entry from the dictionary and sets a `has` flag for each key found, so that an
    // absent key can be told from one whose value is false or zero. An object that is no
    // dictionary or has the wrong Type returns 0, while a malformed TR or HTP raises.
    const TavObj dict = head->object;
    if (TavObjGetType(dict) != TavDict)
        return 0;
    const TavObj type = TavDictGet(dict, gPageNames.Type);
    // Type may be missing; it fails the load just when it is a name other than ExtGState.
    if (TavObjGetType(type) == TavName && TavNameValue(type) != gPageNames.ExtGState) {
        PageMachineReportError(machine, kPageErrWrongOperand, "ExtGState");
        return 0;
    }
    const PageNames& n = gPageNames;
    for (TavObj& t : e->transfer)
        t = TavNewNull();
    // The object fields become null objects before any key is read, so an absent key leaves a
    // defined value.
    e->blackGeneration = e->undercolorRemoval = e->halftone = TavNewNull();
    const TavObj sa = TavDictGet(dict, n.SA);
    if (TavObjGetType(sa) == TavBoolean) {
        e->hasSA = 1;
        e->strokeAdjust = TavBooleanValue(sa);
    }
    const TavObj op = TavDictGet(dict, n.OP);
    if (TavObjGetType(op) == TavBoolean) {
        e->hasOP = 1;
        e->overprint = TavBooleanValue(op);
    }
    const TavObj tr = TavDictGet(dict, n.TR);
    const TavType trType = TavObjGetType(tr);
    if (trType == TavName || trType == TavStream) {
        // One function serves all four slots, and singleTransfer records that they came from a
        // single value rather than an array.
        e->hasTR = e->singleTransfer = 1;
        for (TavObj& t : e->transfer)
            t = tr;
    } else if (trType == TavArray) {
        if (TavArrayLength(tr) != 4)
            QSRaise(kPageErrWrongOperand);
        for (int32_t i = 0; i < 4; ++i) {
            const TavObj t = TavArrayGet(tr, i);
            if (TavObjGetType(t) != TavName && TavObjGetType(t) != TavStream)
                QSRaise(kPageErrWrongOperand);
            e->transfer[i] = t;
        }
        e->hasTR = 1;
    } else if (trType != TavNull) {
        QSRaise(kPageErrWrongOperand);
    }
    // Stores a value of any type except null without checking it further.
    auto keep = [&](QSAtom key, uint16_t* present, TavObj* value) {
        const TavObj v = TavDictGet(dict, key);
        if (TavObjGetType(v) != TavNull) {
            *present = 1;
            *value = v;
        }
    };
    keep(n.BG, &e->hasBG, &e->blackGeneration);
    keep(n.UCR, &e->hasUCR, &e->undercolorRemoval);
    keep(n.HT, &e->hasHT, &e->halftone);
    const TavObj htp = TavDictGet(dict, n.HTP);
    if (TavObjGetType(htp) != TavNull) {
        if (TavObjGetType(htp) != TavArray || TavArrayLength(htp) != 2)
            QSRaise(kPageErrWrongOperand);
        for (int32_t i = 0; i < 2; ++i) {
            const TavObj v = TavArrayGet(htp, i);
            if (TavObjGetType(v) != TavInteger)
                QSRaise(kPageErrWrongOperand);
            e->halftonePhase[i] = TavIntegerValue(v);
        }
        // Set after both elements have proved to be integers, so the flag never covers half a
        // phase.
        e->hasHTP = 1;
    }
    return 1;
}

// ---- colours -----------------------------------------------------------------------------

namespace {

QSFixed Clamp(QSFixed v, QSFixed low, QSFixed high)
{
    return v < low ? low : v > high ? high : v;
}

}  // namespace

// Converts values of a space to a model and components. Indexed, Separation and Pattern with a
// base compute values for the space beneath and call this again. `values` must hold at least
// space->components numbers. CMYK and a Pattern without a base do not write `cie`, so the caller
// has to clear it first, as SetColor does.
void PageColorFromValues(PageMachine* machine, const PageSpaceEntry* space, const QSFixed* values, PageColor* color)
{
    const PageNames& n = gPageNames;
    const QSAtom family = space->family;
    auto device = [&](int32_t model, uint32_t count) {
        color->model = model;
        // The upper limit is one step below 1.0: an input of 0x10000 in 16.16 fixed point is
        // stored as 0xFFFF.
        for (uint32_t i = 0; i < count; ++i)
            color->values[i] = Clamp(values[i], 0, 0xFFFF);
    };
    if (family == n.DeviceGray || family == n.CalGray) {
        device(kPageModelGray, 1);
        color->cie = family == n.CalGray;
    } else if (family == n.DeviceRGB || family == n.CalRGB) {
        device(kPageModelRGB, 3);
        color->cie = family == n.CalRGB;
    } else if (family == n.DeviceCMYK) {
        device(kPageModelCMYK, 4);
    } else if (family == n.Lab) {
        color->model = kPageModelLab;
        color->cie = 1;
        // The first Lab component runs from 0 to 100; the other two follow the space's own range.
        color->values[0] = Clamp(values[0], 0, 100 * kQSFixedOne);
        color->values[1] = Clamp(values[1], space->lab.range[0], space->lab.range[1]);
        color->values[2] = Clamp(values[2], space->lab.range[2], space->lab.range[3]);
    } else if (family == n.Indexed) {
        const PageSpaceEntry* base = reinterpret_cast<const PageSpaceEntry*>(space->indexed.base);
        // The shift drops the fraction, so 3.7 selects entry 3. The clamp that follows keeps the
        // lookup inside the table, whose size was derived from hival.
        int32_t index = values[0] >> 16;
        index = index < 0 ? 0 : index > space->indexed.hival ? space->indexed.hival : index;
        QSFixed baseValues[4] = {};
        // Table bytes are scaled to 0 through 1: byte 255 becomes 1.0 and byte 51 becomes 0.2.
        for (uint32_t i = 0; i < base->components && i < 4; ++i)
            baseValues[i] = QSFixedDiv(space->indexed.lookup[static_cast<uint32_t>(index) * base->components + i] *
                                           kQSFixedOne,
                                       255 * kQSFixedOne);
        PageColorFromValues(machine, base, baseValues, color);
    } else if (family == n.Separation) {
        QSFixed out[4];
        // The evaluator wants the function object rather than a cache entry, so it is taken from
        // the array again. It may raise, which SetColor handles.
        PageFunctionEval(machine, Clamp(values[0], 0, kQSFixedOne), TavArrayGet(space->head.object, 3), out);
        PageColorFromValues(machine, reinterpret_cast<const PageSpaceEntry*>(space->separation.alternate), out,
                            color);
    } else if (family == n.Pattern) {
        if (space->pattern.base) {
            PageColorFromValues(machine, reinterpret_cast<const PageSpaceEntry*>(space->pattern.base), values, color);
        } else {
            // Without a base there are no values to convert, so a middle grey stands for the
            // pattern.
            color->model = kPageModelGray;
            color->values[0] = 0x8000;
        }
    }
}

namespace {

// Points at the fill or the stroke fields of one graphics state, so the code below is written once
// for both. It stays valid just as long as that state does.
struct Target {
    TavObj* space;
    QSAtom* family;
    PageColor* color;
    QSAtom* pattern;
};

Target TargetOf(PageGState* state, bool stroke)
{
    return stroke ? Target{&state->strokeSpace, &state->strokeFamily, &state->strokeColor, &state->strokePattern}
                  : Target{&state->fillSpace, &state->fillFamily, &state->fillColor, &state->fillPattern};
}

// A DeviceGray or DeviceRGB name: the resources' default space when it loads.
bool UseDefault(PageMachine* machine, QSAtom family, const Target& target)
{
    const TavObj object = family == gPageNames.DeviceGray  ? machine->glyphs ? machine->glyphs->defaultGray : TavNewNull()
                          : family == gPageNames.DeviceRGB ? machine->glyphs ? machine->glyphs->defaultRGB : TavNewNull()
                                                           : TavNewNull();
    // Covers a missing `glyphs`, an unset default and every family other than gray and RGB; the
    // caller then uses the device space itself.
    if (TavObjGetType(object) == TavNull)
        return false;
    PageResEntry* entry = PageResCacheLoad(gPageNames.ColorSpace, object, machine);
    // A default space that does not load is passed over without a report from here.
    if (!entry)
        return false;
    *target.space = object;
    *target.family = reinterpret_cast<PageSpaceEntry*>(entry)->family;
    // The state keeps the object and the family, not the entry, so the entry can be released at
    // once; SetColor loads the space again.
    PageResCacheRelease(entry);
    return true;
}

// A family that is none of the three device spaces falls to the pattern space, so callers must
// pass one of these four names.
void SetDeviceSpace(PageMachine* machine, QSAtom family, const Target& target)
{
    if (UseDefault(machine, family, target))
        return;
    const PageNames& n = gPageNames;
    *target.family = family;
    *target.space = family == n.DeviceGray  ? n.deviceGray
                    : family == n.DeviceRGB ? n.deviceRGB
                    : family == n.DeviceCMYK ? n.deviceCMYK
                                             : n.pattern;
}

void SetSpaceByName(PageMachine* machine, QSAtom name, bool stroke)
{
    const Target target = TargetOf(machine->gstate, stroke);
    const PageNames& n = gPageNames;
    if (name == n.DeviceGray || name == n.DeviceRGB || name == n.DeviceCMYK || name == n.Pattern) {
        SetDeviceSpace(machine, name, target);
        return;
    }
    // Other names are looked up in the resources. If the name is missing or its space does not
    // load, the error is reported and DeviceGray takes its place, so the target always has a
    // space.
    const TavObj object = PageResLookup(machine, n.ColorSpace, name);
    PageResEntry* entry = TavObjGetType(object) == TavNull ? nullptr : PageResCacheLoad(n.ColorSpace, object, machine);
    if (!entry) {
        PageMachineReportError(machine, kPageErrColorSpaceNotFound, QSAtomGetString(name));
        SetDeviceSpace(machine, n.DeviceGray, target);
        return;
    }
    // Read before the release, after which the entry must no longer be used.
    const QSAtom family = reinterpret_cast<PageSpaceEntry*>(entry)->family;
    PageResCacheRelease(entry);
    // A named resource may turn out to be a device space, for example an ICCBased one with N of 3
    // and no Alternate. The default space then replaces it as if the device name had been given.
    if ((family == n.DeviceGray || family == n.DeviceRGB) && UseDefault(machine, family, target))
        return;
    *target.space = object;
    *target.family = family;
}

// Reads the count and values and sets the colour in the target's space;
// `coloredPattern` expects no values.
void SetColor(PageMachine* machine, bool stroke, bool coloredPattern, PageResEntry* patternSpace)
{
    PageGState* state = machine->gstate;
    const Target target = TargetOf(state, stroke);
    // All `count` values are consumed, even those beyond the four that are kept, because the
    // cursor must end up at the next action whatever the outcome.
    const uint16_t count = PageRead16(machine);
    QSFixed values[4] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const QSFixed v = PageRead32(machine);
        if (i < 4)
            values[i] = v;
    }
    // A space passed in stays the caller's to release; one loaded here is released both on the
    // normal path and after an exception.
    PageResEntry* entry = patternSpace ? patternSpace : PageResCacheLoad(gPageNames.ColorSpace, *target.space, machine);
    PageColor* color = target.color;
    // Reset before the conversion, which does not write these fields for every family.
    color->zero = 0;
    color->one = kQSFixedOne;
    color->cie = 0;
    if (!entry) {
        *color = kPageColorZero;
        return;
    }
    const PageSpaceEntry* space = reinterpret_cast<const PageSpaceEntry*>(entry);
    const uint32_t expected = coloredPattern ? 0 : space->components;
    QSGuard guard;
    try {
        // A wrong count clears the fill and the stroke colour alike, not just the target, and is
        // reported without raising.
        if (count != expected) {
            state->fillColor = kPageColorZero;
            state->strokeColor = kPageColorZero;
            PageMachineReportError(machine, kPageErrWrongArgsForSetColor, nullptr);
        } else if (coloredPattern) {
            // A coloured pattern brings its own colours, so the stored colour is just a middle
            // grey.
            color->model = kPageModelGray;
            color->values[0] = 0x8000;
        } else {
            PageColorFromValues(machine, space, values, color);
        }
    } catch (const QSException&) {
        guard.Pop();
        if (!patternSpace)
            PageResCacheRelease(entry);
        QSRaise(QSGetExcErrorCode());
    }
    if (!patternSpace)
        PageResCacheRelease(entry);
}

void SetDeviceColor(PageMachine* machine, QSAtom family, bool stroke)
{
    // The space must be set first, since SetColor checks the operand count against the target's
    // current space. If a default space replaced the device one, it is that space's component
    // count that applies.
    SetDeviceSpace(machine, family, TargetOf(machine->gstate, stroke));
    SetColor(machine, stroke, false, nullptr);
}

void SetPatternColor(PageMachine* machine, bool stroke)
{
    const QSAtom name = PageRead16(machine);
    // A zero name means the operands are a plain colour in the current space.
    if (!name) {
        SetColor(machine, stroke, false, nullptr);
        return;
    }
    // The name is recorded before the lookup, so it stays in the state even if the pattern then
    // fails to load.
    const Target target = TargetOf(machine->gstate, stroke);
    *target.pattern = name;
    const TavObj object = PageResLookup(machine, gPageNames.Pattern, name);
    PageResEntry* pattern = TavObjGetType(object) == TavNull ? nullptr
                                                            : PageResCacheLoad(gPageNames.Pattern, object, machine);
    if (!pattern) {
        // SetColor will not run, so its operands are stepped over here: a count, then four bytes
        // per value. With three values the cursor moves on by 12 bytes; without this the values
        // would be played as actions.
        const uint16_t count = PageRead16(machine);
        machine->cursor += 4u * count;
        PageMachineReportError(machine, kPageErrBadPattern, nullptr);
        return;
    }
    // Paint type 1 is a coloured pattern, which takes no values; other patterns take values in the
    // base space. This is read before the release.
    const bool colored = reinterpret_cast<PagePatternEntry*>(pattern)->paintType == 1;
    PageResCacheRelease(pattern);
    SetColor(machine, stroke, colored, nullptr);
}

}  // namespace

// The play actions from here on take their operands from the machine's stream and differ in the
// space they set and in the last flag, false for fill and true for stroke.
void PagePlayFillSpace(PageMachine* machine) { SetSpaceByName(machine, PageRead16(machine), false); }
void PagePlayStrokeSpace(PageMachine* machine) { SetSpaceByName(machine, PageRead16(machine), true); }
void PagePlayGrayFill(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceGray, false); }
void PagePlayGrayStroke(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceGray, true); }
void PagePlayRGBFill(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceRGB, false); }
void PagePlayRGBStroke(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceRGB, true); }
void PagePlayCMYKFill(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceCMYK, false); }
void PagePlayCMYKStroke(PageMachine* machine) { SetDeviceColor(machine, gPageNames.DeviceCMYK, true); }
void PagePlayColorFill(PageMachine* machine) { SetColor(machine, false, false, nullptr); }
void PagePlayColorStroke(PageMachine* machine) { SetColor(machine, true, false, nullptr); }
void PagePlayColorPatternFill(PageMachine* machine) { SetPatternColor(machine, false); }
void PagePlayColorPatternStroke(PageMachine* machine) { SetPatternColor(machine, true); }

void PagePlayExtGState(PageMachine* machine)
{
    // The name is read before anything can fail, so the cursor is past the operand even when the
    // state is not found.
    const QSAtom name = PageRead16(machine);
    const TavObj object = PageResLookup(machine, gPageNames.ExtGState, name);
    if (TavObjGetType(object) == TavNull) {
        PageMachineReportError(machine, kPageErrEGStateNotFound, QSAtomGetString(name));
        return;
    }
    PageResEntry* entry = PageResCacheLoad(gPageNames.ExtGState, object, machine);
    if (!entry) {
        PageMachineReportError(machine, kPageErrBadEGS, nullptr);
        return;
    }
    const PageExtGStateEntry* e = reinterpret_cast<const PageExtGStateEntry*>(entry);
    // The flags leave the current setting alone when the dictionary lacks the key. Stroke
    // adjustment and overprint are the two settings copied to the graphics state here.
    if (e->hasSA)
        machine->gstate->strokeAdjust = e->strokeAdjust;
    if (e->hasOP)
        machine->gstate->overprint = e->overprint;
    PageResCacheRelease(entry);
}
