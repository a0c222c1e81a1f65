// The page translator: library start and stop, the page job and its walk,
// clips, paths, images, forms, colour spaces, colours and pattern cells.
// Text elements and text clips go to VRSPDFText.cpp.
#include "pagereader/translator/VRSPDFTranslator.h"

#include <math.h>
#include <string.h>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDDoc.h"

#ifdef _WIN32
// The linker places this symbol at the base of the module that holds this code, so its address
// serves as the module handle. VRSPDFTranslatorStart hands that address to the library as the
// instance of the first try.
extern "C" IMAGE_DOS_HEADER __ImageBase;
#endif

namespace {

typedef VRSPDFTranslator Translator;

// The memory server the library's blocks come from: the first starter's,
// held until the last stop sweeps them.
VRSMemoryServer* gLibraryMemory = nullptr;
// The library keeps the first start's record, so the CMap procedures live
// as long as the library does, not as long as the first translator.
VRSCMapProcs* gCMapProcs = nullptr;

// The order is that of the vrsAtom... indices, since VRSPDFTranslatorStart stores the atom of
// entry i in t->atoms[i] and the colour-space rules compare against those slots. A name added or
// moved here needs the same change in the enumeration, or one family would be taken for another.
const char* const atomNames[vrsTranslatorAtomCount] = {
    "MacRomanEncoding", "WinAnsiEncoding", "Identity-H", "83pv-RKSJ-H", "90pv-RKSJ-H", "DeviceGray", "DeviceRGB",
    "DeviceCMYK", "CalGray", "CalRGB", "Lab", "Indexed", "Pattern", "Separation",
};

// Keys read from the page's objects, interned at first use.
struct Keys {
    QSAtom Resources, Matrix, BBox, XStep, YStep, PaintType, FunctionType, Domain, Range, Size, BitsPerSample,
        Encode, Decode, WhitePoint, BlackPoint, Gamma, ICCBased, N;
};
const Keys& K()
{
    // The initialisers are positional: they must follow the member order of Keys exactly, because
    // a swapped pair still compiles and would make one key look up the other's entry.
    static const Keys keys = {
        QSAtomFromString("Resources"), QSAtomFromString("Matrix"), QSAtomFromString("BBox"),
        QSAtomFromString("XStep"), QSAtomFromString("YStep"), QSAtomFromString("PaintType"),
        QSAtomFromString("FunctionType"), QSAtomFromString("Domain"), QSAtomFromString("Range"),
        QSAtomFromString("Size"), QSAtomFromString("BitsPerSample"), QSAtomFromString("Encode"),
        QSAtomFromString("Decode"), QSAtomFromString("WhitePoint"), QSAtomFromString("BlackPoint"),
        QSAtomFromString("Gamma"), QSAtomFromString("ICCBased"), QSAtomFromString("N"),
    };
    return keys;
}

// Library numbers are 16.16 fixed point, so the value is divided by 65536: 0x18000 is 98304, which
// gives 1.5. The division is done in double and only the quotient is narrowed to float.
inline float FixedToFloat(QSFixed value) { return (float)(value / 65536.0); }

// Callers use this only when the library's start count is zero, since a running library still
// holds the pointer from its first start record. The null test and the reset make a repeated call
// do nothing.
void ReleaseCMapProcs()
{
    if (gCMapProcs) VRSFreeCMapProcs(gCMapProcs);
    gCMapProcs = nullptr;
}

// Two fields of the code must both match: the low 16 bits hold the error number and the next 8
// bits the system that raised it. The number alone is not enough, because another system may use
// the same one for something else.
bool NoMemoryCode(QSErrorCode code)
{
    return (code & 0xFFFF) == genErrNoMemory && ((code >> 16) & 0xFF) == kQSSysGeneral;
}

const VRSDisplayServerTable* D(Translator* t) { return VRSDisplaySlots(t->display); }

void MatrixOfFixed(VRSMatrix* m, const QSFixedMatrix& f)
{
    const Fixed values[6] = {f.a, f.b, f.c, f.d, f.h, f.v};
    VRSMatrixFromFixed(m, values);
}

// The element's matrix, then the current one.
void ObjectMatrix(Translator* t, PDEObject element, VRSMatrix* out)
{
    QSFixedMatrix fixed;
    PDEElementGetMatrix(element, &fixed);
    VRSMatrix m;
    MatrixOfFixed(&m, fixed);
    VRSMatrixConcat(out, &m, &t->current);
}

bool IsDictOrStream(TavObj obj)
{
    const TavType type = TavObjGetType(obj);
    return type == TavDict || type == TavStream;
}

// A number of an array, or fallback when the element is no number.
float NumberAt(TavObj array, int32 index, float fallback)
{
    const TavObj value = TavArrayGet(array, index);
    const TavType type = TavObjGetType(value);
    if (type != TavInteger && type != TavFixed) return fallback;
    return FixedToFloat(TavFixedValue(value));
}

// The caller fills out with defaults first. An object that is no array, or one shorter than n,
// leaves all of them as they were; an element that is no number keeps only its own default. For n
// = 3, [0.9 /X 1.1] changes the first and third values, and [0.9 1] changes nothing. Elements past
// n are ignored.
void NumbersOf(TavObj array, float* out, int32 n)
{
    if (TavObjGetType(array) != TavArray || (int32)TavArrayLength(array) < n) return;
    for (int32 i = 0; i < n; ++i) out[i] = NumberAt(array, i, out[i]);
}

// ---- colour spaces ------------------------------------------------------------------------------

struct SpaceFacts {
    QSAtom family;                   // after Indexed and Separation are looked through
    TavObj parameters;               // the Cal and Lab dictionary, or null
    TavObj separation;               // the Separation array, or null
    bool indexed;
};

// What the colour-space rules look at: the family, its parameters, the
// Separation array.
void SpaceFactsOf(Translator* t, PDEColorSpaceRec* space, SpaceFacts* facts)
{
    // The facts start out as those of a plain space, with null objects rather than unset ones, so
    // the type tests made later by FillSpaceRecord and Colour hold on every path.
    facts->family = PDEColorSpaceGetFamily(space);
    facts->parameters = TavNewNull();
    facts->separation = TavNewNull();
    facts->indexed = false;
    TavObj parameterObject = PDEColorSpaceGetTavObj(space);
    if (facts->family == t->atoms[vrsAtomIndexed]) {
        facts->indexed = true;
        facts->family = PDEColorSpaceGetBase(space);
        // Element 1 of an Indexed array is its base space. For [/Indexed [/CalRGB <<...>>] 15
        // lookup] this picks the inner array, and the test further down then finds the CalRGB
        // dictionary at index 1 of it. A base given as a bare name is no array and so yields no
        // parameters.
        parameterObject = TavObjGetType(parameterObject) == TavArray ? TavArrayGet(parameterObject, 1) : TavNewNull();
    } else if (facts->family == t->atoms[vrsAtomSeparation]) {
        // A Separation array has exactly four elements: the family name, the colorant, the
        // alternate space and the tint transform. Anything else is raised, and the caller's
        // VRSCatch turns the raise into a result.
        if (TavObjGetType(parameterObject) != TavArray || TavArrayLength(parameterObject) != 4) VRSRaise(vrsFailed);
        facts->separation = parameterObject;
        const TavObj alternate = TavArrayGet(parameterObject, 2);
        if (TavObjGetType(alternate) == TavName) {
            facts->family = TavNameValue(alternate);
        } else if (TavObjGetType(alternate) == TavArray && TavObjGetType(TavArrayGet(alternate, 0)) == TavName) {
            facts->family = TavNameValue(TavArrayGet(alternate, 0));
        } else {
            VRSRaise(vrsFailed);
        }
        // An alternate's parameters are not taken.
        parameterObject = TavNewNull();
    }
    if (TavObjGetType(parameterObject) == TavArray && TavArrayLength(parameterObject) > 1 &&
        TavObjGetType(TavArrayGet(parameterObject, 1)) == TavDict)
        facts->parameters = TavArrayGet(parameterObject, 1);
}

// ICCBased acts as the device space of its N components.
int32 IccKind(TavObj space)
{
    // This is also the path for a null object, so a caller with no array to show gets the gray
    // device space instead of an error. An N that is absent, not an integer, or neither 3 nor 4
    // ends in gray too.
    if (TavObjGetType(space) != TavArray || TavArrayLength(space) < 2) return vrsSpaceDeviceGray;
    const TavObj n = TavDictGet(TavArrayGet(space, 1), K().N);
    const int32 components = TavObjGetType(n) == TavInteger ? TavIntegerValue(n) : 0;
    return components == 3 ? vrsSpaceDeviceRGB : components == 4 ? vrsSpaceDeviceCMYK : vrsSpaceDeviceGray;
}

// The atoms are compared one by one, and an unknown family falls back to gray rather than failing.
// Indexed and Separation need no case of their own, because SpaceFactsOf has already replaced them
// by their base or alternate family.
int32 KindOfFamily(Translator* t, QSAtom family, TavObj spaceObject)
{
    if (family == t->atoms[vrsAtomDeviceGray]) return vrsSpaceDeviceGray;
    if (family == t->atoms[vrsAtomDeviceRGB]) return vrsSpaceDeviceRGB;
    if (family == t->atoms[vrsAtomDeviceCMYK]) return vrsSpaceDeviceCMYK;
    if (family == t->atoms[vrsAtomCalGray]) return vrsSpaceCalGray;
    if (family == t->atoms[vrsAtomCalRGB]) return vrsSpaceCalRGB;
    if (family == t->atoms[vrsAtomLab]) return vrsSpaceLab;
    if (family == t->atoms[vrsAtomPattern]) return vrsSpacePattern;
    if (family == K().ICCBased) return IccKind(spaceObject);
    return vrsSpaceDeviceGray;
}

// Fills out by the facts' family and parameters.
void FillSpaceRecord(Translator* t, const SpaceFacts& facts, TavObj spaceObject, VRSColorSpaceRecord* out)
{
    const int32 kind = KindOfFamily(t, facts.family, facts.indexed ? TavNewNull() : spaceObject);
    // The preset comes first, since it supplies the defaults that NumbersOf keeps where an entry
    // is absent or too short. A space without a dictionary, such as a device space or the
    // alternate of a Separation, therefore leaves with the preset alone.
    VRSColorSpacePreset(out, kind);
    const TavObj p = facts.parameters;
    if (TavObjGetType(p) != TavDict) return;
    switch (kind) {
    case vrsSpaceCalGray:
    case vrsSpaceCalRGB:
        NumbersOf(TavDictGet(p, K().WhitePoint), out->cal.whitePoint, 3);
        NumbersOf(TavDictGet(p, K().BlackPoint), out->cal.blackPoint, 3);
        if (kind == vrsSpaceCalGray) {
            // CalGray gives its Gamma as a single number and CalRGB as an array of three, so the
            // two kinds are read differently. Only CalRGB takes a Matrix.
            const TavObj gamma = TavDictGet(p, K().Gamma);
            if (TavObjGetType(gamma) == TavInteger || TavObjGetType(gamma) == TavFixed)
                out->cal.gamma[0] = FixedToFloat(TavFixedValue(gamma));
        } else {
            NumbersOf(TavDictGet(p, K().Gamma), out->cal.gamma, 3);
            NumbersOf(TavDictGet(p, K().Matrix), out->cal.matrix, 9);
        }
        break;
    case vrsSpaceLab:
        NumbersOf(TavDictGet(p, K().WhitePoint), out->lab.whitePoint, 3);
        NumbersOf(TavDictGet(p, K().BlackPoint), out->lab.blackPoint, 3);
        NumbersOf(TavDictGet(p, K().Range), out->lab.range, 4);
        break;
    default: break;
    }
}

// A lookup or sample byte as a component of a space of kind.
float ByteComponent(const VRSColorSpaceRecord& space, int32 component, float byte)
{
    // Outside Lab a byte becomes 0 to 1. In Lab, component 0 spans 0 to 100 and the other two span
    // their pair in range: with a range of -100 to 100, byte 255 gives 100, byte 0 gives -100 and
    // byte 128 gives about 0.39.
    const float unit = byte / 255.0f;
    if (space.kind != vrsSpaceLab) return unit;
    if (component == 0) return unit * 100.0f;
    const float low = space.lab.range[2 * (component - 1)], high = space.lab.range[2 * (component - 1) + 1];
    return low + unit * (high - low);
}

// ---- Separation tints -----------------------------------------------------------------------------

// The alternate colour of a tint through a sampled tint transform with one
// input and 8-bit samples, interpolated between neighbouring samples.
void SeparationColour(Translator* t, TavObj separation, float tint, const VRSColorSpaceRecord& alternate,
                      VRSColorRecord* colour)
{
    // Element 3 of the Separation array is the tint transform. It must be a stream with
    // FunctionType 0, the sampled kind, because its colours are read from the stream's bytes. The
    // checks that follow all raise before the sample block is allocated, so none of them can leave
    // that block behind.
    const TavObj function = TavArrayGet(separation, 3);
    if (TavObjGetType(function) != TavStream && TavObjGetType(function) != TavDict) VRSRaise(vrsFailed);
    const TavObj type = TavDictGet(function, K().FunctionType);
    if (TavObjGetType(type) != TavInteger || TavIntegerValue(type) != 0 || TavObjGetType(function) != TavStream)
        VRSRaise(vrsFailed);
    const TavObj domain = TavDictGet(function, K().Domain), range = TavDictGet(function, K().Range);
    if (TavObjGetType(domain) != TavArray || TavObjGetType(range) != TavArray) VRSRaise(vrsFailed);
    const uint32 domainLength = TavArrayLength(domain), rangeLength = TavArrayLength(range);
    if (domainLength == 0 || domainLength % 2 || rangeLength == 0 || rangeLength % 2) VRSRaise(vrsFailed);
    const TavObj bitsObject = TavDictGet(function, K().BitsPerSample);
    const int32 bits = TavObjGetType(bitsObject) == TavInteger ? TavIntegerValue(bitsObject) : 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 32)
        VRSRaise(vrsFailed);
    TavObj sizeObject = TavDictGet(function, K().Size);
    // Size is normally an array with one entry for each input. A bare integer is accepted as well,
    // and only the first entry counts since one input is all that is drawn.
    if (TavObjGetType(sizeObject) == TavArray) sizeObject = TavArrayGet(sizeObject, 0);
    if (TavObjGetType(sizeObject) != TavInteger) VRSRaise(vrsFailed);
    const int32 size = TavIntegerValue(sizeObject);
    // Only one input with 8-bit samples is drawn.
    if (domainLength != 2 || bits != 8 || size < 1 || size > 65536) VRSRaise(vrsFailed);
    const int32 outputs = (int32)(rangeLength / 2);
    if (outputs > 32) VRSRaise(vrsFailed);
    // With at most 32 outputs and 65536 samples the product is at most 2097152, so neither the
    // unsigned multiplication nor the cast to int32 for the read can overflow. Raising either
    // limit means checking this again.
    const uint32 bytes = (uint32)outputs * (uint32)size;
    uint8* samples = static_cast<uint8*>(VRSAllocate(t->memory, bytes));
    if (!samples) VRSRaise(vrsNoMemory);
    int32 read = 0;
    // The read runs under QSGuarded so that a library error comes back as a code and the block can
    // be freed before anything is raised. A short read counts as a failure too, as the
    // interpolation below may index any sample.
    const QSErrorCode code = QSGuarded([&] { read = TavStreamReadBytes(function, samples, (int32)bytes); });
    if (code || read < (int32)bytes) {
        VRSFree(t->memory, samples);
        VRSRaise(vrsFailed);
    }
    const float d0 = NumberAt(domain, 0, 0), d1 = NumberAt(domain, 1, 1);
    const float low = d0 < d1 ? d0 : d1, high = d0 < d1 ? d1 : d0;
    // The tint is held to the domain whichever way round its two ends are given, and then mapped
    // linearly onto sample positions. With domain 0 to 1, 256 samples and no Encode, a tint of 0.5
    // gives position 127.5.
    const float x = tint < low ? low : tint > high ? high : tint;
    float e0 = 0, e1 = (float)(size - 1);
    const TavObj encode = TavDictGet(function, K().Encode);
    if (TavObjGetType(encode) == TavArray && TavArrayLength(encode) >= 2) {
        e0 = NumberAt(encode, 0, e0);
        e1 = NumberAt(encode, 1, e1);
    }
    // An empty domain takes its first sample.
    float e = d1 != d0 ? e0 + (x - d0) * (e1 - e0) / (d1 - d0) : e0;
    // The test is written as a negation so that a position that is not a number also becomes 0; a
    // plain e < 0 would let it through to the index.
    if (!(e >= 0)) e = 0;
    if (e > (float)(size - 1)) e = (float)(size - 1);
    const int32 i0 = (int32)floorf(e);
    // At the last sample there is no neighbour to the right, so both indices name the same one.
    // For position 127.5 the samples 127 and 128 are mixed half and half.
    const int32 i1 = i0 + 1 < size ? i0 + 1 : i0;
    const float frac = e - (float)i0;
    const TavObj decode = TavDictGet(function, K().Decode);
    const int32 components = VRSComponentsOfKind(alternate.kind);
    for (int32 j = 0; j < components && j < 4; ++j) {
        // A transform with fewer outputs than the alternate has components leaves the rest at 0,
        // which also keeps the sample index inside its own row.
        if (j >= outputs) {
            colour->values[j] = 0;
            continue;
        }
        // Samples are stored with all outputs of one position together, hence the step of outputs.
        // Bytes 100 and 102 at a fraction of 0.5 give s = 101, and a Decode of 0 to 1 turns that
        // into about 0.396. Decode defaults to Range, and the result is held to Range in either
        // case.
        const float s = samples[i0 * outputs + j] * (1 - frac) + samples[i1 * outputs + j] * frac;
        const float r0 = NumberAt(range, 2 * j, 0), r1 = NumberAt(range, 2 * j + 1, 1);
        float dec0 = r0, dec1 = r1;
        if (TavObjGetType(decode) == TavArray && (int32)TavArrayLength(decode) >= 2 * j + 2) {
            dec0 = NumberAt(decode, 2 * j, r0);
            dec1 = NumberAt(decode, 2 * j + 1, r1);
        }
        float value = dec0 + s / 255.0f * (dec1 - dec0);
        const float rl = r0 < r1 ? r0 : r1, rh = r0 < r1 ? r1 : r0;
        value = value < rl ? rl : value > rh ? rh : value;
        // The alternate's own units (Lab's a and b ranges) are the range's.
        colour->values[j] = value;
    }
    VRSFree(t->memory, samples);
}

// ---- colours and pattern cells ------------------------------------------------------------------

// The storage a colour's record points into while its object draws.
typedef VRSColourStorage ColourStorage;

// Declared ahead because the two call each other: a pattern cell walks its own content, and the
// elements in that content may again be painted with a pattern.
VRSResult WalkContent(Translator* t, PDEContentRec* content, TavObj resources);

void PatternCell(Translator* t, const PDEColorValue& value, TavObj patternSpace, VRSColorRecord* colour,
                 VRSColorSpaceRecord* space, ColourStorage* storage)
{
    // The preset gives a pattern colour with default box, steps and matrix. A value without a
    // pattern, or one whose object is no dictionary or stream, keeps those defaults and gets no
    // group.
    VRSColorPatternPreset(colour);
    colour->space = space;
    if (!value.pattern) return;
    const TavObj pattern = PDEPatternGetTavObj(value.pattern);
    if (!IsDictOrStream(pattern)) return;
    const TavObj box = TavDictGet(pattern, K().BBox);
    if (TavObjGetType(box) == TavArray && TavArrayLength(box) > 3) NumbersOf(box, colour->pattern.box, 4);
    const TavObj xStep = TavDictGet(pattern, K().XStep), yStep = TavDictGet(pattern, K().YStep);
    if (TavObjGetType(xStep) == TavInteger || TavObjGetType(xStep) == TavFixed)
        colour->pattern.xStep = FixedToFloat(TavFixedValue(xStep));
    if (TavObjGetType(yStep) == TavInteger || TavObjGetType(yStep) == TavFixed)
        colour->pattern.yStep = FixedToFloat(TavFixedValue(yStep));
    // Pattern space to the page: the pattern's Matrix, then the page matrix
    // (the rotation the walk started from).
    VRSMatrix matrix;
    VRSMatrixIdentity(&matrix);
    NumbersOf(TavDictGet(pattern, K().Matrix), &matrix.a, 6);
    VRSMatrixConcat(&colour->pattern.matrix, &matrix, &t->page);
    const TavObj paintType = TavDictGet(pattern, K().PaintType);
    // PaintType 2 is an uncoloured pattern: its cell only gives the shape, and the colour comes
    // from the values set with the pattern. These are numbers in the underlying space named by
    // element 1 of the pattern space, so [/Pattern /DeviceRGB] takes three of them. Calibrated
    // gray and RGB are treated as their device spaces.
    if (TavObjGetType(paintType) == TavInteger && TavIntegerValue(paintType) == 2) {
        colour->pattern.coloured = 0;
        if (TavObjGetType(patternSpace) != TavArray || TavObjGetType(TavArrayGet(patternSpace, 1)) != TavName)
            VRSRaise(vrsFailed);
        const QSAtom under = TavNameValue(TavArrayGet(patternSpace, 1));
        int32 kind, n;
        if (under == t->atoms[vrsAtomDeviceGray] || under == t->atoms[vrsAtomCalGray]) kind = vrsSpaceDeviceGray, n = 1;
        else if (under == t->atoms[vrsAtomDeviceRGB] || under == t->atoms[vrsAtomCalRGB]) kind = vrsSpaceDeviceRGB, n = 3;
        else if (under == t->atoms[vrsAtomDeviceCMYK]) kind = vrsSpaceDeviceCMYK, n = 4;
        else if (under == t->atoms[vrsAtomLab]) kind = vrsSpaceLab, n = 3;
        else VRSRaise(vrsFailed);
        storage->underlying = {0, kind};
        // The space record points into storage, so storage has to outlive each use of the record,
        // up to the end of the object that is painted with it.
        space->pattern.underlying = &storage->underlying;
        for (int32 i = 0; i < n; ++i) colour->pattern.underlying[i] = FixedToFloat(value.values[i]);
    }
    // The limit is shared with forms through t->nesting. It ends the recursion of a pattern whose
    // cell is painted with the same pattern, and it is tested before any content is created so
    // that there is nothing to release.
    if (t->nesting >= vrsLargestNesting) VRSRaise(vrsFailed);
    TavObj resources = TavDictGet(pattern, K().Resources);
    // The fallback is the page's own resources, kept by VRSPDFTranslatorPageJob, and not those of
    // a form the painted object may be in.
    if (TavObjGetType(resources) != TavDict) resources = t->pageResources;
    PDEContentRec* content = PDEContentCreateFromStream(pattern, resources);
    if (!content) VRSRaise(vrsFailed);
    // The cell is drawn in pattern space, into a group port of its own,
    // with the page's clip state kept aside as forms keep it.
    const VRSMatrix savedMatrix = t->current;
    PDEClipRec* const savedClip = t->clip;
    const int32 savedDepth = t->clipDepth;
    VRSMatrixIdentity(&t->current);
    t->clip = nullptr;
    t->clipDepth = 0;
    ++t->nesting;
    VRSResult result = D(t)->BeginGroup(t->display, 0);
    if (result == vrsOK) {
        result = WalkContent(t, content, resources);
        // Levels that elements of the cell left open are closed before EndGroup, so that each
        // SaveState made inside the group is also matched inside it. The count started at 0 above
        // and therefore covers the cell's levels alone.
        while (t->clipDepth > 0) {
            D(t)->RestoreState(t->display, 0);
            --t->clipDepth;
        }
        void* group = nullptr;
        const VRSResult ended = D(t)->EndGroup(t->display, 0, &group);
        // The group is kept only when both the walk and EndGroup succeeded. storage then owns it
        // and ReleaseCells gives it back. If the walk failed but a group was still delivered, it
        // is released at once, since nobody else would hold it.
        if (ended == vrsOK && result == vrsOK) {
            colour->pattern.group = (int32)(uintptr_t)group;
            storage->group = group;
        } else if (ended == vrsOK && group) {
            D(t)->ReleaseObject(t->display, 0, group);
        }
        if (result == vrsOK) result = ended;
    }
    // The saved state is put back before any raise, on success and failure alike. The painted
    // object goes on to use t->current for its own matrix and t->clip for the next clip
    // comparison, so a state left over from the cell would misplace it.
    --t->nesting;
    t->current = savedMatrix;
    t->clip = savedClip;
    t->clipDepth = savedDepth;
    PDEObjectRelease(&content->head);
    if (result != vrsOK) VRSRaise(result);
}

// A colour as the page gives it, into the object record's colour and space.
void Colour(Translator* t, const PDEColorValue& value, VRSColorRecord* colour, VRSColorSpaceRecord* space,
            ColourStorage* storage)
{
    colour->space = space;
    // A value without a colour space is drawn as gray 0, which is black.
    if (!value.space) {
        VRSColorSpacePreset(space, vrsSpaceDeviceGray);
        colour->values[0] = 0;
        return;
    }
    SpaceFacts facts;
    SpaceFactsOf(t, value.space, &facts);
    const TavObj spaceObject = PDEColorSpaceGetTavObj(value.space);
    FillSpaceRecord(t, facts, spaceObject, space);
    // The special spaces are tried in turn and each returns by itself: a pattern builds its cell,
    // a Separation goes through its tint transform, and an Indexed value is looked up. Only a
    // plain space reaches the direct copy of the components at the end.
    if (space->kind == vrsSpacePattern) {
        PatternCell(t, value, spaceObject, colour, space, storage);
        return;
    }
    if (TavObjGetType(facts.separation) != TavNull) {
        SeparationColour(t, facts.separation, FixedToFloat(value.values[0]), *space, colour);
        return;
    }
    if (facts.indexed) {
        // An Indexed fill: the base colour of its entry.
        uint8 lookup[1024];
        const int32 highest = PDEColorSpaceGetHiVal(value.space);
        const int32 n = VRSComponentsOfKind(space->kind);
        // With highest at no more than 255 there are at most 256 entries, and at up to 4
        // components each they fill the 1024 bytes of lookup exactly. The test must come before
        // the table is fetched.
        if (highest < 0 || highest > 255 || n == 0) VRSRaise(vrsFailed);
        const uint32 length = PDEColorSpaceGetLookup(value.space, lookup);
        // The index is rounded to the nearest entry and held to 0 to highest. A value of 2.6 gives
        // entry 3, which for a base of three components starts at byte 9. Bytes past the end of a
        // short table count as 0.
        int32 index = (int32)floor(value.values[0] / 65536.0 + 0.5);
        if (index < 0) index = 0;
        if (index > highest) index = highest;
        for (int32 j = 0; j < n; ++j) {
            const uint32 at = (uint32)(index * n + j);
            colour->values[j] = ByteComponent(*space, j, at < length ? lookup[at] : 0);
        }
        return;
    }
    const int32 n = VRSComponentsOfKind(space->kind);
    for (int32 j = 0; j < n; ++j) colour->values[j] = FixedToFloat(value.values[j]);
}

// The pointer is cleared after the release, so calling this twice on the same storage is harmless;
// ObjectColour and Style both rely on that when a colour fails. Storage must start zeroed, because
// a non-null group is taken as owned.
void ReleaseCells(Translator* t, ColourStorage* storage, int32 count)
{
    for (int32 i = 0; i < count; ++i)
        if (storage[i].group) {
            D(t)->ReleaseObject(t->display, 0, storage[i].group);
            storage[i].group = nullptr;
        }
}

// Colour() for an object about to draw: a raised code or library error is
// an answer, and the cells already made go back.
VRSResult ObjectColour(Translator* t, const PDEColorValue& value, VRSColorRecord* colour, VRSColorSpaceRecord* space,
                       ColourStorage* storage)
{
    VRSResult result = vrsOK;
    // Two kinds of error are caught, each by its own wrapper: VRSCatch turns a code raised with
    // VRSRaise into result, and QSGuarded turns a library error into code. After a library error
    // result may still say vrsOK, so both are tested.
    const QSErrorCode code = QSGuarded([&] {
        result = VRSCatch([&] {
            Colour(t, value, colour, space, storage);
            return vrsOK;
        });
    });
    if (code || result != vrsOK) {
        ReleaseCells(t, storage, 1);
        return vrsFailed;
    }
    return vrsOK;
}

// ---- segments --------------------------------------------------------------------------------------

VRSResult Segments(Translator* t, PDEPathRec* path)
{
    // The first call, with no buffer, only asks for the length in bytes. The second fills the
    // block, which is then read as 32-bit words: an operator followed by its operands as
    // fixed-point numbers.
    const uint32 length = PDEPathGetData(path, nullptr, 0);
    if (length == 0) return vrsOK;
    uint32* words = static_cast<uint32*>(VRSAllocate(t->memory, length));
    if (!words) return vrsFailed;
    PDEPathGetData(path, words, length);
    const uint32 count = length / 4;
    const VRSDisplayServerTable* d = D(t);
    VRSResult result = vrsOK;
    float start[2] = {0, 0}, point[2] = {0, 0};
    bool startPending = true;
    auto at = [&](uint32 i) { return FixedToFloat((QSFixed)words[i]); };
    uint32 i = 0;
    while (i < count && result == vrsOK) {
        const uint32 op = words[i++];
        uint32 operands = 0;
        switch (op) {
        case kPDEMoveTo: case kPDELineTo: operands = 2; break;
        case kPDECurveTo: operands = 6; break;
        case kPDECurveToV: case kPDECurveToY: case kPDERect: operands = 4; break;
        case kPDEClosePath: operands = 0; break;
        default: continue;  // an unknown word is skipped alone
        }
        // A last operator whose operands are cut short ends the path without an error, and no word
        // past the block is read. What was sent before it stays drawn.
        if (i + operands > count) break;
        switch (op) {
        case kPDEMoveTo:
            point[0] = at(i), point[1] = at(i + 1);
            result = d->MoveTo(t->display, point);
            if (startPending) {
                start[0] = point[0], start[1] = point[1];
                startPending = false;
            }
            break;
        case kPDELineTo:
            point[0] = at(i), point[1] = at(i + 1);
            result = d->LineTo(t->display, point);
            break;
        case kPDECurveTo: {
            const float p[6] = {at(i), at(i + 1), at(i + 2), at(i + 3), at(i + 4), at(i + 5)};
            result = d->CurveTo(t->display, p);
            point[0] = p[4], point[1] = p[5];
            break;
        }
        case kPDECurveToV: {
            // The first control point of this curve is the current point, which is why point is
            // kept up to date after each operator.
            const float p[6] = {point[0], point[1], at(i), at(i + 1), at(i + 2), at(i + 3)};
            result = d->CurveTo(t->display, p);
            point[0] = p[4], point[1] = p[5];
            break;
        }
        case kPDECurveToY: {
            // The second control point of this curve is its end point, so the last pair of
            // operands is passed twice.
            const float p[6] = {at(i), at(i + 1), at(i + 2), at(i + 3), at(i + 2), at(i + 3)};
            result = d->CurveTo(t->display, p);
            point[0] = p[4], point[1] = p[5];
            break;
        }
        case kPDERect: {
            const float x = at(i), y = at(i + 1), w = at(i + 2), h = at(i + 3);
            // A rectangle is sent as a move, three lines and a close. For x = 10, y = 20, w = 30,
            // h = 5 the corners are (10, 20), (40, 20), (40, 25) and (10, 25). A negative width or
            // height simply runs the other way.
            const float corners[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            result = d->MoveTo(t->display, corners[0]);
            for (int c = 1; c < 4 && result == vrsOK; ++c) result = d->LineTo(t->display, corners[c]);
            if (result == vrsOK) result = d->ClosePath(t->display, corners[0]);
            if (result != vrsOK) result = vrsFailed;
            // A closepath without a moveto of its own goes to the rectangle's corner.
            if (startPending) start[0] = x, start[1] = y;
            point[0] = x, point[1] = y;
            break;
        }
        case kPDEClosePath:
            // The display server is told the point to close to, so start has to be tracked here.
            // The current point returns there as well, which matters for a curve that takes it as
            // its first control point.
            result = d->ClosePath(t->display, start);
            point[0] = start[0], point[1] = start[1];
            startPending = true;
            break;
        }
        i += operands;
    }
    VRSFree(t->memory, words);
    return result;
}

// ---- clips -----------------------------------------------------------------------------------------

VRSResult ApplyPathClip(Translator* t, PDEObject element)
{
    VRSResult result = D(t)->SaveState(t->display, 0);
    if (result != vrsOK) return result;
    // The level is counted as soon as the state is saved, before anything that can fail. When the
    // clip path then fails, SyncClip still finds the level in clipDepth and restores it.
    ++t->clipDepth;
    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectPath);
    record.flags = vrsObjectClip | vrsObjectPath;
    ObjectMatrix(t, element, &record.matrix);
    result = D(t)->BeginObject(t->display, 0, &record);
    if (result != vrsOK) return result;
    result = Segments(t, reinterpret_cast<PDEPathRec*>(element));
    const VRSResult ended = D(t)->EndObject(t->display, 0, &record);
    // EndObject is called even when the segments failed, so an object once begun is also ended.
    // The first error is the one reported.
    return result != vrsOK ? result : ended;
}

int32 ClipCount(PDEClipRec* clip) { return clip ? PDEClipGetNumElems(clip) : 0; }

// Brings the display server's clip to the element's: undoes the levels
// past the first one that differs and applies the new ones from there.
VRSResult SyncClip(Translator* t, PDEObject element)
{
    PDEClipRec* wanted = PDEElementGetClip(element);
    if (wanted == t->clip) return vrsOK;
    const int32 have = ClipCount(t->clip), want = ClipCount(wanted);
    int32 common = 0;
    // Clip elements are compared by identity, not by shape. Going from clip A B C to A D leaves
    // one common level, so two are restored and only D is applied.
    while (common < have && common < want && PDEClipGetElem(t->clip, common) == PDEClipGetElem(wanted, common))
        ++common;
    // The test on clipDepth keeps the restores to levels opened in the current form or cell.
    // t->clip may still name the clip of the surrounding content while clipDepth is 0, and those
    // outer levels must stay.
    for (int32 i = common; i < have && t->clipDepth > 0; ++i) {
        D(t)->RestoreState(t->display, 0);
        --t->clipDepth;
    }
    VRSResult result = vrsOK;
    for (int32 i = common; i < want && result == vrsOK; ++i) {
        PDEObject clipElement = PDEClipGetElem(wanted, i);
        const PDEKind kind = PDEObjectGetKind(clipElement);
        result = kind == kPDEPath   ? ApplyPathClip(t, clipElement)
                 : kind == kPDEText ? VRSPDFDrawText(t, clipElement, true)
                                    : vrsFailed;
    }
    // Once one level fails, the levels held no longer match any known clip, so all levels counted
    // in clipDepth are undone and t->clip is cleared. Keeping it would make the next comparison
    // count levels that are not there.
    if (result != vrsOK) {
        // What was applied is undone: the next element starts from no clip.
        while (t->clipDepth > 0) {
            D(t)->RestoreState(t->display, 0);
            --t->clipDepth;
        }
        t->clip = nullptr;
        return vrsFailed;
    }
    t->clip = wanted;
    return vrsOK;
}

// ---- paths -----------------------------------------------------------------------------------------

VRSResult Style(Translator* t, const PDEGState& gs, bool overrides, VRSObjectRecord* record, ColourStorage storage[2])
{
    record->lineWidth = FixedToFloat(gs.lineWidth);
    record->lineCap = gs.lineCap;
    record->lineJoin = gs.lineJoin;
    record->miterLimit = FixedToFloat(gs.miterLimit);
    // The count is held to 0 to 11 before it is used as a loop bound on the dash array. A phase
    // has no meaning for a solid line and is set to 0 then.
    const int32 dashes = gs.dashCount < 0 ? 0 : gs.dashCount > 11 ? 11 : gs.dashCount;
    record->dashCount = dashes;
    record->dashPhase = dashes ? FixedToFloat(gs.dashPhase) : 0;
    for (int32 i = 0; i < dashes; ++i) record->dashes[i] = FixedToFloat(gs.dash[i]);
    // An override replaces the element's own colour only when the caller asks for it and one is
    // set; fill and stroke are decided separately.
    const PDEColorValue& fill = overrides && t->fillOverride ? *t->fillOverride : gs.fill;
    const PDEColorValue& stroke = overrides && t->strokeOverride ? *t->strokeOverride : gs.stroke;
    VRSResult result = ObjectColour(t, fill, &record->colours.fill, &record->fillSpace, &storage[0]);
    if (result == vrsOK)
        result = ObjectColour(t, stroke, &record->colours.stroke, &record->strokeSpace, &storage[1]);
    if (result != vrsOK) {
        // When the stroke colour fails, the fill's cell has already been made and must go back
        // too. After a failure the caller therefore has no cells to release.
        ReleaseCells(t, storage, 2);
        return vrsFailed;
    }
    return vrsOK;
}

VRSResult DrawPath(Translator* t, PDEObject element)
{
    PDEPathRec* path = reinterpret_cast<PDEPathRec*>(element);
    const uint32 paint = PDEPathGetPaintOp(path);
    // A path that is neither stroked nor filled draws nothing, and it leaves before the clip is
    // changed.
    if (paint == 0) return vrsOK;
    if (SyncClip(t, element) != vrsOK) return vrsFailed;
    PDEGState gs;
    PDEElementGetGState(element, &gs, sizeof gs);
    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectPath);
    record.path.flatness = FixedToFloat(gs.flatness);
    ColourStorage storage[2] = {};
    // The colours are made before BeginObject, because a pattern cell begins and ends objects of
    // its own on the same display server.
    VRSResult result = VRSPDFStyle(t, gs, true, &record, storage);
    if (result != vrsOK) return result;
    ObjectMatrix(t, element, &record.matrix);
    int32 flags = vrsObjectPath;
    // The paint word is a set of bits: 1 strokes, 2 fills, and 4 fills by the even-odd rule. A
    // value of 5 thus strokes the path and fills it even-odd.
    if (paint & 1) flags |= vrsObjectStroke;
    if (paint & 2) flags |= vrsObjectFill;
    if (paint & 4) flags |= vrsObjectFill | vrsObjectEvenOdd;
    record.flags = flags;
    result = D(t)->BeginObject(t->display, 0, &record);
    if (result == vrsOK) {
        result = Segments(t, path);
        const VRSResult ended = D(t)->EndObject(t->display, 0, &record);
        if (result == vrsOK) result = ended;
    }
    // The cells are released only after EndObject, since the record refers to their groups while
    // the object draws.
    ReleaseCells(t, storage + 1, 1);
    ReleaseCells(t, storage, 1);
    return result;
}

// ---- images ----------------------------------------------------------------------------------------

// Pixel space to the page: the image matrix the display server inverts, and
// the object matrix it concatenates, for element matrix E = (a b c d h v)
// over a W x H image. Pixel (x, y), y down from the top row, must land on
// E (x / W, 1 - y / H): with the object matrix (1 0 0 -1 h v), the inverse
// image matrix is (a / W, -b / W, -c / H, d / H, c, -d).
void ImageMatrices(Translator* t, const VRSMatrix& e, int32 width, int32 height, VRSMatrix* object, VRSMatrix* image)
{
    VRSMatrix o = {1, 0, 0, -1, e.h, e.v};
    VRSMatrixConcat(object, &o, &t->current);
    const float w = (float)width, h = (float)height;
    // For E = (200 0 0 100 50 60) and a 400 x 200 image this is (0.5 0 0 0.5 0 -100). Pixel (0, 0)
    // goes to (0, -100), and the object matrix takes that to (50, 160), the top left corner of the
    // image on the page.
    VRSMatrix pixelToObject = {e.a / w, -e.b / w, -e.c / h, e.d / h, e.c, -e.d};
    *image = pixelToObject;
    // An element matrix that squeezes the image to a line or a point has no inverse. The raise
    // leaves DrawImage and is caught for this element in WalkContent.
    if (VRSMatrixInvert(image) != vrsOK) VRSRaise(vrsNotInvertible);
}

constexpr VRSResult vrsUnsupportedSpace = 22;

// A result of 0 marks a kind that cannot be the base of an indexed image, and DrawImage turns the
// image down for it.
int32 BaseComponents(int32 kind)
{
    switch (kind) {
    case 0: case 4: return 1;
    case 2: case 6: return 4;
    case 1: case 5: case 7: return 3;
    default: return 0;
    }
}

VRSResult DrawImage(Translator* t, PDEObject element)
{
    PDEImageRec* image = reinterpret_cast<PDEImageRec*>(element);
    SyncClip(t, element);  // an image draws even when its clip fails
    QSFixedMatrix fixed;
    PDEElementGetMatrix(element, &fixed);
    VRSMatrix e;
    MatrixOfFixed(&e, fixed);
    PDEColorSpaceRec* space = PDEImageGetColorSpace(image);
    PDEImageAttrs attrs;
    PDEImageGetAttrs(image, &attrs, sizeof attrs);
    const uint32 dataLength = PDEImageGetDataLen(image);
    // An image without rows or columns is no error and draws nothing. The test also keeps
    // ImageMatrices from dividing by zero.
    if (attrs.width <= 0 || attrs.height <= 0) return vrsOK;

    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectImage);
    ColourStorage storage = {};
    // The record points to lookup, base and decode rather than holding them, so all three are
    // declared at the level of the function and live until EndObject. Moving them into the
    // branches that fill them would leave dangling pointers.
    uint8 lookup[1024];
    VRSColorSpaceRecord base;
    int32 components;
    if (attrs.flags & kPDEImageIsMask) {
        record.flags = 0x40003;
        PDEGState gs;
        PDEElementGetGState(element, &gs, sizeof gs);
        // A stencil mask has no colours of its own: it is painted with the current fill, which may
        // be a pattern, so its cell has to be released like a path's.
        if (ObjectColour(t, t->fillOverride ? *t->fillOverride : gs.fill, &record.colours.fill, &record.fillSpace,
                         &storage) != vrsOK)
            return vrsFailed;
        components = 1;
    } else {
        record.flags = 0x10003;
        components = PDEColorSpaceGetNumComps(space);
        if (components != 1 && components != 3 && components != 4) return vrsUnsupportedSpace;
        record.colours.fill.space = &record.fillSpace;
        SpaceFacts facts;
        SpaceFactsOf(t, space, &facts);
        if (attrs.flags & kPDEImageIsIndexed) {
            FillSpaceRecord(t, facts, TavNewNull(), &base);
            const int32 baseComponents = BaseComponents(base.kind);
            if (baseComponents == 0) return vrsUnsupportedSpace;
            const int32 highest = PDEColorSpaceGetHiVal(space);
            // The lookup buffer holds 256 entries of up to 4 components.
            if (highest < 0 || highest > 255) return vrsFailed;
            memset(lookup, 0, sizeof lookup);
            PDEColorSpaceGetLookup(space, lookup);
            VRSColorSpacePreset(&record.fillSpace, vrsSpaceIndexed);
            record.fillSpace.indexed.base = &base;
            record.fillSpace.indexed.highest = highest;
            record.fillSpace.indexed.baseComponents = baseComponents;
            record.fillSpace.indexed.lookup = lookup;
        } else {
            FillSpaceRecord(t, facts, PDEColorSpaceGetTavObj(space), &record.fillSpace);
        }
    }
    VRSMatrix object, imageMatrix;
    ImageMatrices(t, e, attrs.width, attrs.height, &object, &imageMatrix);
    record.matrix = object;
    VRSImageFields& f = record.image.fields;
    f.matrix = imageMatrix;
    f.width = attrs.width;
    f.height = attrs.height;
    f.bitsPerComponent = attrs.bitsPerComponent;
    f.components = components;
    float decode[8];
    if (attrs.flags & kPDEImageHasDecode) {
        // Decode holds a low and a high value for each component, so up to 8 numbers for the 4
        // components allowed above. Without the flag the preset's decode stays.
        for (int32 i = 0; i < 2 * components && i < 8; ++i) decode[i] = FixedToFloat(attrs.decode[i]);
        f.decode = decode;
    }
    // The sizes are worked out in 64 bits, since the product could overflow 32. A row of 5 pixels
    // with 3 components of 8 bits has 120 bits, so 15 bytes exactly and 16 when padded to a
    // multiple of four. The padded length is the one announced to the display server; the data
    // itself advances by the exact one.
    const uint64_t exactBits = (uint64_t)attrs.width * (uint64_t)attrs.bitsPerComponent * (uint64_t)components;
    const uint64_t exact = (exactBits + 7) / 8;
    const uint64_t padded = (exact + 3) & ~(uint64_t)3;
    if (exact == 0 || padded > 0x7FFFFFF0u) {
        ReleaseCells(t, &storage, 1);
        return vrsFailed;
    }
    f.rowBytes = (int32)padded;
    const uint32 rowBytes = (uint32)exact;

    uint8* buffer = nullptr;
    QSStm* stm = nullptr;
    VRSResult result = vrsOK;
    if (!(attrs.flags & kPDEImageIsXObject)) {
        // Every row handed over is readable for its padded length, the last
        // too; an inline image copies what it holds.
        const uint32 held = image->data && image->dataLength > dataLength ? image->dataLength : dataLength;
        // Rows start at offsets below held, so a padded read from the last one ends inside held +
        // padded. The tail is zeroed, because the row may reach into it.
        const uint64_t size = (uint64_t)held + padded;
        buffer = size <= vrsLargestBlock ? static_cast<uint8*>(VRSAllocate(t->memory, (uint32)size)) : nullptr;
        if (!buffer) result = vrsNoMemory;
        else {
            memset(buffer + held, 0, (size_t)padded);
            const QSErrorCode code = QSGuarded([&] { PDEImageGetData(image, 0, buffer); });
            if (code) result = vrsFailed;
        }
    } else {
        // An image object is read from its stream one row at a time, so a single padded row is
        // enough. Its bytes past the exact length are zeroed once and stay so, as the reads never
        // touch them.
        buffer = static_cast<uint8*>(VRSAllocate(t->memory, (uint32)padded));
        if (!buffer) result = vrsNoMemory;
        else {
            memset(buffer, 0, (size_t)padded);
            if (QSGuarded([&] { stm = PDEImageGetDataStm(image, 0); }) || !stm) result = vrsFailed;
        }
    }
    if (result == vrsOK) {
        result = D(t)->BeginObject(t->display, 0, &record);
        if (result == vrsOK) {
            uint32 taken = 0;
            // The rows stop at the image height or when the announced data is used up, whichever
            // comes first, so an image with too little data draws only its upper rows.
            for (int32 row = 0; row < attrs.height && taken < dataLength && result == vrsOK; ++row) {
                const uint8* bytes;
                if (stm) {
                    uint32 got = 0;
                    const QSErrorCode code = QSGuarded([&] { got = QSStmRead(buffer, 1, rowBytes, stm); });
                    // A row that cannot be read in full is not drawn, as the buffer would still
                    // hold parts of the row before. The loop is left, but EndObject below still
                    // runs.
                    if (code || got < rowBytes) {
                        result = vrsShortWrite;
                        break;
                    }
                    bytes = buffer;
                } else {
                    bytes = buffer + taken;
                }
                result = D(t)->ImageRows(t->display, 0, bytes);
                taken += rowBytes;
            }
            const VRSResult ended = D(t)->EndObject(t->display, 0, &record);
            if (result == vrsOK) result = ended;
        }
    }
    // Closing the stream may raise a library error as well. It is caught here so that the buffer
    // and the cell are released in any case.
    if (stm) QSGuarded([&] { QSStmClose(stm); });
    if (buffer) VRSFree(t->memory, buffer);
    ReleaseCells(t, &storage, 1);
    return result;
}

// ---- forms -----------------------------------------------------------------------------------------

VRSResult DrawForm(Translator* t, PDEObject element, TavObj enclosing)
{
    const VRSResult synced = SyncClip(t, element);
    if (synced != vrsOK) return synced;
    // A form that draws itself, directly or through others, ends at this limit.
    if (t->nesting >= vrsLargestNesting) return vrsFailed;
    const TavObj form = PDEFormGetTavObj(reinterpret_cast<PDEFormRec*>(element));
    TavObj resources = enclosing;
    if (IsDictOrStream(form)) {
        const TavObj own = TavDictGet(form, K().Resources);
        // The form's own resources replace the enclosing ones as a whole; the two are not merged.
        // Without its own, the form uses those of the content it is drawn in.
        if (TavObjGetType(own) == TavDict) resources = own;
    }
    // The form's Matrix: absent is the identity; present, six numbers.
    VRSMatrix formMatrix;
    VRSMatrixIdentity(&formMatrix);
    const TavObj m = TavDictGet(form, K().Matrix);
    if (TavObjGetType(m) != TavNull) {
        if (TavObjGetType(m) != TavArray || TavArrayLength(m) < 6) return vrsFailed;
        float values[6];
        for (int32 i = 0; i < 6; ++i) values[i] = FixedToFloat(TavFixedValue(TavArrayGet(m, i)));
        formMatrix = {values[0], values[1], values[2], values[3], values[4], values[5]};
    }
    PDEContentRec* content = PDEContentCreateFromStream(form, resources);
    if (!content) return vrsOK;
    PDEClipRec* const savedClip = t->clip;
    const int32 savedDepth = t->clipDepth;
    const VRSMatrix savedMatrix = t->current;
    // Only the depth restarts at 0, while t->clip keeps naming the clip in force. Elements of the
    // form are thus compared with the outer clip, but can undo only levels opened inside the form.
    t->clipDepth = 0;
    // Form space to the page: the form's Matrix, then the element's, then
    // the matrix the form is drawn under (a rotated page, an outer form).
    VRSMatrix elementMatrix, inner;
    QSFixedMatrix fixed;
    PDEElementGetMatrix(element, &fixed);
    MatrixOfFixed(&elementMatrix, fixed);
    // With a form Matrix that moves by (10, 0) and an element matrix that scales by 2, the form's
    // origin goes to (10, 0) and then to (20, 0). The other order would leave it at (10, 0).
    VRSMatrixConcat(&inner, &formMatrix, &elementMatrix);
    VRSMatrixConcat(&t->current, &inner, &savedMatrix);
    ++t->nesting;
    VRSResult result = WalkContent(t, content, resources);
    --t->nesting;
    t->current = savedMatrix;
    PDEObjectRelease(&content->head);
    t->clip = savedClip;
    // Levels opened by the form are closed before the outer depth is put back. After that the
    // display server's clip matches savedClip again.
    while (t->clipDepth > 0) {
        D(t)->RestoreState(t->display, 0);
        --t->clipDepth;
    }
    t->clipDepth = savedDepth;
    return result;
}

// ---- the walk --------------------------------------------------------------------------------------

int32 CountElements(PDEContentRec* content, int32 depth)
{
    // The total is what the progress report runs against. Nested contents and containers count
    // themselves and their elements, as the walk does: three elements, one of them a container of
    // two, make 5. Forms and pattern cells count as single elements or not at all. The depth limit
    // bounds the recursion.
    if (!content || depth > 64) return 0;
    const int32 n = PDEContentGetNumElems(content);
    int32 total = n;
    for (int32 i = 0; i < n; ++i) {
        PDEObject e = PDEContentGetElem(content, i);
        const PDEKind kind = PDEObjectGetKind(e);
        if (kind == kPDEContent) total += CountElements(reinterpret_cast<PDEContentRec*>(e), depth + 1);
        else if (kind == kPDEContainer)
            total += CountElements(PDEContainerGetContent(reinterpret_cast<PDEContainerRec*>(e)), depth + 1);
    }
    return total;
}

bool Stop(Translator* t)
{
    // Any answer but 0 asks the walk to stop. Without a progress object the walk is never stopped.
    return t->progress && t->progress->table->Progress(t->progress, t->done, t->total) != 0;
}

VRSResult WalkContent(Translator* t, PDEContentRec* content, TavObj resources)
{
    const int32 n = PDEContentGetNumElems(content);
    for (int32 i = 0; i < n; ++i) {
        // Elements of forms and pattern cells are walked but were not counted, so done would run
        // past total without this test.
        if (t->done < t->total) ++t->done;
        if (Stop(t)) return vrsStopped;
        VRSResult result = vrsOK;
        // A library error raised by one element skips that element alone.
        const QSErrorCode code = QSGuarded([&] {
            // The draw calls' own results are dropped on purpose of the switch below: an element
            // that fails costs only itself. Nested contents and containers do return their result,
            // so a stop inside them reaches the test after the guard.
            result = VRSCatch([&] {
                PDEObject e = PDEContentGetElem(content, i);
                switch (PDEObjectGetKind(e)) {
                case kPDEContent:
                    return t->nesting < vrsLargestNesting
                               ? WalkContent(t, reinterpret_cast<PDEContentRec*>(e), resources)
                               : vrsOK;
                case kPDEPath: DrawPath(t, e); return vrsOK;
                case kPDEImage: DrawImage(t, e); return vrsOK;
                case kPDEForm: DrawForm(t, e, resources); return vrsOK;
                case kPDEText: VRSPDFDrawText(t, e, false); return vrsOK;
                case kPDEContainer: {
                    PDEContentRec* inner = PDEContainerGetContent(reinterpret_cast<PDEContainerRec*>(e));
                    return inner && t->nesting < vrsLargestNesting ? WalkContent(t, inner, resources) : vrsOK;
                }
                default: return vrsOK;  // clips and spaces draw nothing
                }
            });
        });
        (void)code;
        if (result == vrsStopped) return vrsStopped;
    }
    return vrsOK;
}

}  // namespace

// This and the next three give code outside the unnamed namespace a way in. The storage passed
// must be zeroed first. After vrsOK the caller gives the cells back with VRSPDFReleaseCells once
// its object has ended; after a failure they have already gone back.
VRSResult VRSPDFStyle(VRSPDFTranslator* t, const PDEGState& gs, bool overrides, VRSObjectRecord* record,
                      VRSColourStorage storage[2])
{
    return Style(t, gs, overrides, record, storage);
}
void VRSPDFReleaseCells(VRSPDFTranslator* t, VRSColourStorage* storage, int32 count)
{
    ReleaseCells(t, storage, count);
}
VRSResult VRSPDFSyncClip(VRSPDFTranslator* t, PDEObject element) { return SyncClip(t, element); }
VRSResult VRSPDFWalkContent(VRSPDFTranslator* t, PDEContentRec* content, TavObj resources)
{
    return WalkContent(t, content, resources);
}

int32 VRSRotationCode(int32 rotate)
{
    // Only the exact values 90, 180 and 270 count as turns. Any other number gives 0, the upright
    // page.
    return rotate == 90 ? 1 : rotate == 180 ? 2 : rotate == 270 ? 3 : 0;
}

void VRSPageMatrix(VRSMatrix* m, const QSFixedRect& media, int32 rotation)
{
    const float x0 = FixedToFloat(media.left), y0 = FixedToFloat(media.top), x1 = FixedToFloat(media.right),
                y1 = FixedToFloat(media.bottom);
    // Quarter turns by their exact sines and cosines: rotating by 270, 180
    // and 90 degrees, then the translation in the rotated space.
    switch (rotation) {
    // A turned page keeps its position because the sum of the two edges is added. For a box of 0 0
    // 612 792 and code 1, (x, y) goes to (y, 612 - x): (0, 0) lands on (0, 612) and (612, 792) on
    // (792, 0). As only sums are used, it does not matter which edge of a pair is larger.
    case 1: *m = {0, -1, 1, 0, 0, x0 + x1}; break;
    case 2: *m = {-1, 0, 0, -1, x0 + x1, y0 + y1}; break;
    case 3: *m = {0, 1, -1, 0, y0 + y1, 0}; break;
    default: VRSMatrixIdentity(m); break;
    }
    VRSMatrixSnap(m);
}

VRSResult VRSPDFTranslatorStart(VRSPDFTranslator* t, VRSMemoryServer* memory, VRSResourceServer* resources,
                                VRSProgress* progress, VRSDeviceServer* device, VRSDisplayServer* display)
{
    // Everything starts at zero, so t must not be a translator that is still started: its
    // reference and its started mark would be lost.
    memset(t, 0, sizeof *t);
    memory->table->AddReference(memory);
    t->memory = memory;
    t->resources = resources;
    t->progress = progress;
    t->device = device;
    t->display = display;
    VRSTrackedMemProcs(&t->memProcs, memory);
    // Whether this is the first start has to be asked before QSLibraryInit, which changes the
    // count. It decides who makes the CMap procedures and whose memory server is kept for the
    // library.
    const bool first = QSLibraryInitCount() == 0;
    if (first && !gCMapProcs && resources) gCMapProcs = VRSNewCMapProcs(memory, resources);
    t->cmapProcs = gCMapProcs;
#ifdef _WIN32
    void* instance = &__ImageBase;
#else
    void* instance = nullptr;
#endif
    QSInitRecord record = {kQSInitRecordSize, kQSInitFlagPageContent, instance, nullptr, 0, &t->memProcs,
                           t->cmapProcs};
    QSErrorCode code = QSLibraryInit(&record);
    if (code && resources) {
        // A start that fails with this module as the instance is tried once more with the resource
        // server's module. Only the second code counts then.
        record.instance = reinterpret_cast<VRSTQResourceServer*>(resources)->module;
        code = QSLibraryInit(&record);
    }
    if (code) {
        // Whatever the failed start left allocated goes back now.
        if (first && QSLibraryInitCount() == 0) {
            VRSTrackedSweep(memory);
            ReleaseCMapProcs();
        }
        t->cmapProcs = nullptr;
        memory->table->Release(memory);
        t->memory = nullptr;
        return NoMemoryCode(code) ? vrsNoMemory : vrsNotRecognised;
    }
    if (first) {
        // This reference is apart from the one in t->memory. The first translator may stop before
        // the others, and the library's blocks still need their server then.
        memory->table->AddReference(memory);
        gLibraryMemory = memory;
    }
    for (int32 i = 0; i < vrsTranslatorAtomCount; ++i) t->atoms[i] = QSAtomFromString(atomNames[i]);
    K();
    VRSPDFTextStart(t);
    t->substituted = 0;
    t->started = 1;
    return vrsOK;
}

VRSResult VRSPDFTranslatorStop(VRSPDFTranslator* t)
{
    VRSResult result = vrsOK;
    if (t->started) {
        VRSPDFTextStop(t);
        // Each successful start is matched by one terminate, and the started mark makes a second
        // stop, or a stop after a failed start, skip it.
        if (QSGuarded([] { QSLibraryTerminate(); })) result = vrsFailed;
        t->started = 0;
        // Only after the last stop: a parser still running owns live blocks.
        if (QSLibraryInitCount() == 0 && gLibraryMemory) {
            VRSMemoryServer* memory = gLibraryMemory;
            // The global is cleared before the sweep and the release, so the next first start
            // finds nothing left of this one.
            gLibraryMemory = nullptr;
            VRSTrackedSweep(memory);
            memory->table->Release(memory);
            ReleaseCMapProcs();
        }
    }
    t->cmapProcs = nullptr;
    if (t->memory) {
        t->memory->table->Release(t->memory);
        t->memory = nullptr;
    }
    return result;
}

VRSResult VRSPDFTranslatorPageJob(VRSPDFTranslator* t, PDEContentRec* content, TavObj resources)
{
    const VRSDisplayServerTable* d = D(t);
    // The walk starts from the page matrix. PatternCell reads t->page again later, since a pattern
    // is placed relative to the page and not to the form it is used in.
    t->current = t->page;
    t->clip = nullptr;
    t->clipDepth = 0;
    t->nesting = 0;
    t->pageResources = resources;
    VRSResult result = d->BeginJob(t->display, 0);
    if (result == vrsOK) result = d->BeginPage(t->display, 0);
    if (result != vrsOK) return result;
    t->total = CountElements(content, 0);
    t->done = 0;
    // The progress object is asked once before anything is walked, so it learns the total early
    // and can stop the job at 0.
    if (Stop(t)) return vrsStopped;
    result = WalkContent(t, content, resources);
    // Clip levels still open at the end of the page are closed.
    while (t->clipDepth > 0) {
        d->RestoreState(t->display, 0);
        --t->clipDepth;
    }
    t->clip = nullptr;
    if (result != vrsOK) return result;
    result = d->EndPage(t->display, 0);
    if (result == vrsOK) result = d->EndJob(t->display, 0);
    return result;
}

bool VRSPDFCloseDocument(PDDoc* doc, PDPage* page)
{
    bool raised = false;
    // The page is released before its document. Each step has its own guard, so an error from the
    // page does not keep the document from being closed.
    if (page && QSGuarded([&] { PDPageRelease(page); })) raised = true;
    if (doc && QSGuarded([&] { PDDocClose(doc); })) raised = true;
    return raised;
}

VRSResult VRSPDFTranslatorDrawPage(VRSPDFTranslator* t, VRSPDFStream* stream, int32 pageIndex)
{
    t->stream = stream;
    VRSResult result = vrsOK;
    bool resultSet = false;
    PDDoc* doc = nullptr;
    PDPage* page = nullptr;
    PDEContentRec* content = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        doc = PDDocOpen(stream, &stream->fileSys, nullptr, 1);
        if (!doc) return;
        page = PDDocAcquirePage(doc, pageIndex);
        if (!page) return;
        const TavObj pageObject = PDPageGetTavObj(page);
        const TavObj resources = PDPageGetInheritedAttr(pageObject, K().Resources);
        const TavObj contents = TavDictGet(pageObject, QSAtomFromString("Contents"));
        content = PDEContentCreateFromStream(contents, resources);
        if (!content) return;
        // The box, the rotation and the page matrix must be set before the page job, which copies
        // t->page as its first matrix.
        PDPageGetMediaBox(page, &t->mediaBox);
        t->rotation = VRSRotationCode(PDPageGetRotate(page));
        VRSPageMatrix(&t->page, t->mediaBox, t->rotation);
        result = VRSPDFTranslatorPageJob(t, content, resources);
        resultSet = true;
    });
    // A library error raised before the page job returned is turned into an answer here; once the
    // job has returned, its own result stands.
    if (code && !resultSet) result = NoMemoryCode(code) ? vrsNoMemory : vrsNotRecognised;
    // doc, page and content are declared outside the guarded block so that whatever was made
    // before an error can still be released. The order is the reverse of their making: content,
    // page, document.
    if (content) QSGuarded([&] { PDEObjectRelease(&content->head); });
    VRSPDFCloseDocument(doc, page);
    t->stream = nullptr;
    return result;
}
