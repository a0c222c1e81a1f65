/*
 * Makes reference-counted colour spaces, converts their component values to sRGB, and offers the
 * makers to a module through tables of function pointers. InitColourServices attaches the services
 * table; its makers validate the module's parameters and hand back a space's head, which SpaceOf
 * later turns into the full object by recognising the table it points at. ToRGB picks a formula by
 * kind: the calibrated kinds go through XYZToRGB, while Indexed and Pattern spaces pass their
 * colour on to a base space they hold a reference to. The live-space count and the unserved-slot
 * handler are shared by the whole process.
 */
#include "host/raster/ColourSpaces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace raster {

namespace {

// Raised by NewColourSpace and lowered for each space ReleaseSpace deletes. It is a plain integer,
// so creating or releasing spaces on several threads needs a lock outside.
int32 gLiveSpaces = 0;

void DefaultUnserved(const char* object, int slot)
{
    std::fprintf(stderr, "%s: slot %d is not served by this host\n", object, slot);
    std::fflush(stderr);
    std::exit(70);
}
UnservedSlotHandler gUnserved = &DefaultUnserved;

float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// ---- CIE XYZ to sRGB ------------------------------------------------------------------

// Bradford adaptation from the space's white point to D65, then the sRGB
// primaries and transfer curve.
void XYZToRGB(const float white[3], double X, double Y, double Z, float rgb[3])
{
    static const double bradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    static const double inverse[9] = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                      0.0492912, -0.0085287, 0.0400428, 0.9684867};
    static const double d65[3] = {0.95047, 1.0, 1.08883};
    auto apply = [](const double* m, const double* v, double* out) {
        for (int i = 0; i < 3; ++i) out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    };
    double w[3] = {white[0], white[1], white[2]};
    // A white point without positive luminance cannot be adapted from, so D65 stands in and the
    // adaptation becomes the identity.
    if (w[1] <= 0) w[0] = d65[0], w[1] = d65[1], w[2] = d65[2];
    double srcCone[3], dstCone[3], cone[3], xyz[3] = {X, Y, Z};
    apply(bradford, w, srcCone);
    apply(bradford, d65, dstCone);
    apply(bradford, xyz, cone);
    // Scaling each cone response by the ratio of the whites sends the source white exactly to D65,
    // which comes out as RGB close to 1, 1, 1. A zero source response leaves its channel unscaled
    // rather than dividing by zero.
    for (int i = 0; i < 3; ++i) cone[i] *= srcCone[i] != 0 ? dstCone[i] / srcCone[i] : 1.0;
    apply(inverse, cone, xyz);
    static const double toLinear[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                       0.0415560, 0.0556434, -0.2040259, 1.0572252};
    double linear[3];
    apply(toLinear, xyz, linear);
    for (int i = 0; i < 3; ++i) {
        // Colours outside the sRGB gamut are clipped per channel before the curve, which also
        // keeps pow away from negative input. Linear 0.5 becomes about 0.735.
        double v = std::min(1.0, std::max(0.0, linear[i]));
        rgb[i] = (float)(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
}

// ---- the colour services' table -----------------------------------------------------------

ColourServices* ServicesOf(KGMColourServices* s) { return reinterpret_cast<ColourServices*>(s); }

int32 HOSTMETHOD ServicesQuery(KGMColourServices*, const void*, void** object)
{
    if (object) *object = nullptr;
    return -1;
}
int32 HOSTMETHOD ServicesAddReference(KGMColourServices* s) { return ++ServicesOf(s)->references; }
// Only counts down and frees nothing, since the services object lives in storage that
// InitColourServices was given by its caller.
int32 HOSTMETHOD ServicesRelease(KGMColourServices* s) { return --ServicesOf(s)->references; }

KGMColourSpace* HOSTMETHOD NewDevice(KGMColourServices*, int32 kind)
{
    // A range test, so it holds only while no other kind is numbered between device gray and
    // device CMYK.
    if (kind < colourKindDeviceGray || kind > colourKindDeviceCMYK) return nullptr;
    return &NewColourSpace(kind)->head;
}

bool Finite(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// A calibrated space of kind from count floats whose first six are the
// white and black points; null when the maker was handed another kind or
// values that are not numbers.
ColourSpace* NewCalibratedSpace(int32 kind, int32 wanted, const float* params, int count)
{
    // The kind is compared before any float is read, because count describes the layout of the
    // wanted kind only.
    if (kind != wanted || !params || !Finite(params, count)) return nullptr;
    ColourSpace* space = NewColourSpace(kind);
    memcpy(space->whitePoint, params, sizeof space->whitePoint);
    memcpy(space->blackPoint, params + 3, sizeof space->blackPoint);
    return space;
}

KGMColourSpace* HOSTMETHOD NewCalRGB(KGMColourServices*, int32 kind, const float* params)
{
    // Eighteen floats: white 3, black 3, gamma 3, matrix 9.
    ColourSpace* space = NewCalibratedSpace(kind, colourKindCalRGB, params, 18);
    if (!space) return nullptr;
    const KGMCalRGBParams& p = *reinterpret_cast<const KGMCalRGBParams*>(params);
    memcpy(space->gamma, p.gamma, sizeof space->gamma);
    memcpy(space->matrix, p.matrix, sizeof space->matrix);
    return &space->head;
}

KGMColourSpace* HOSTMETHOD NewCalGray(KGMColourServices*, int32 kind, const float* params)
{
    // Seven floats: the two points and a single gamma, kept in gamma[0], the only entry ToRGB
    // reads for this kind.
    ColourSpace* space = NewCalibratedSpace(kind, colourKindCalGray, params, 7);
    if (!space) return nullptr;
    space->gamma[0] = reinterpret_cast<const KGMCalGrayParams*>(params)->gamma;
    return &space->head;
}

KGMColourSpace* HOSTMETHOD NewLab(KGMColourServices*, int32 kind, const float* params)
{
    // Ten floats: the two points, then the four limits of a and b.
    ColourSpace* space = NewCalibratedSpace(kind, colourKindLab, params, 10);
    if (!space) return nullptr;
    memcpy(space->range, reinterpret_cast<const KGMLabParams*>(params)->range, sizeof space->range);
    return &space->head;
}

// The lookup is copied: the module may free its table once the space is made.
KGMColourSpace* HOSTMETHOD NewIndexedSpace(KGMColourServices*, const KGMIndexedRecord* record)
{
    if (!record) return nullptr;
    ColourSpace* base = SpaceOf(record->base);
    // Refusing Indexed and Pattern bases lets ToRGB finish a lookup with one further call, on a
    // base of at most four components.
    if (!base || base->kind == colourKindIndexed || base->kind == colourKindPattern) return nullptr;
    if (record->highest < 0 || record->highest > 255 || record->baseComponents != base->components || !record->lookup)
        return nullptr;
    ColourSpace* space = NewColourSpace(colourKindIndexed);
    RetainSpace(base);
    space->base = base;
    space->highest = record->highest;
    // One entry per index from 0 to highest inclusive, each a byte per base component: highest 255
    // over an RGB base copies 256 * 3 = 768 bytes.
    space->lookup.assign(record->lookup, record->lookup + (size_t)(record->highest + 1) * (size_t)base->components);
    return &space->head;
}

KGMColourSpace* HOSTMETHOD NewPattern(KGMColourServices*, KGMColourSpace* underlying)
{
    ColourSpace* base = underlying ? SpaceOf(underlying) : nullptr;
    // A null underlying space is allowed and makes a pattern without a base. One that is given
    // must come from this host and not be a pattern itself, though it may be Indexed.
    if (underlying && (!base || base->kind == colourKindPattern)) return nullptr;
    ColourSpace* space = NewColourSpace(colourKindPattern);
    if (base) {
        RetainSpace(base);
        space->base = base;
    }
    return &space->head;
}

KGMPort* HOSTMETHOD NewGroupPort(KGMColourServices* s)
{
    ColourServices* services = ServicesOf(s);
    return services->groupPortMaker ? services->groupPortMaker(services->context) : nullptr;
}

// One function is instantiated per slot, so each knows its own number without being passed it. No
// return value is needed because UnservedSlot ends in abort.
template <int Slot>
int32 HOSTMETHOD ServicesUnserved(KGMColourServices*)
{
    UnservedSlot("colour services", Slot);
}

template <int... Slots>
struct ServicesTable {
    KGMColourServicesProcs procs{{(void*)&ServicesUnserved<Slots>...}};
};

KGMColourServicesProcs MakeServicesTable()
{
    // Every slot first gets its reporting function, then the served ones are overwritten. The list
    // must cover the whole table, as a slot left out would hold a null pointer.
    KGMColourServicesProcs procs =
        ServicesTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17>().procs;
    procs.slots[colourQuery] = (void*)&ServicesQuery;
    procs.slots[colourAddReference] = (void*)&ServicesAddReference;
    procs.slots[colourRelease] = (void*)&ServicesRelease;
    procs.slots[colourNewDeviceSpace] = (void*)&NewDevice;
    procs.slots[colourNewCalRGB] = (void*)&NewCalRGB;
    procs.slots[colourNewCalGray] = (void*)&NewCalGray;
    procs.slots[colourNewLab] = (void*)&NewLab;
    procs.slots[colourNewIndexed] = (void*)&NewIndexedSpace;
    procs.slots[colourNewPatternSpace] = (void*)&NewPattern;
    procs.slots[colourNewGroupPort] = (void*)&NewGroupPort;
    return procs;
}
const KGMColourServicesProcs kServicesProcs = MakeServicesTable();

// ---- a space's own table -----------------------------------------------------------------

int32 HOSTMETHOD SpaceQuery(KGMColourSpace*, const void*, void** object)
{
    if (object) *object = nullptr;
    return -1;
}
int32 HOSTMETHOD SpaceAddReference(KGMColourSpace* s)
{
    RetainSpace(SpaceOf(s));
    return SpaceOf(s)->references;
}
int32 HOSTMETHOD SpaceRelease(KGMColourSpace* s)
{
    ColourSpace* space = SpaceOf(s);
    // Worked out beforehand, because ReleaseSpace may delete the space and its count could no
    // longer be read.
    const int32 left = space->references - 1;
    ReleaseSpace(space);
    return left;
}
// The address of this table also serves as the mark by which SpaceOf recognises a space made here.
const KGMColourSpaceProcs kSpaceProcs{{(void*)&SpaceQuery, (void*)&SpaceAddReference, (void*)&SpaceRelease}};

}  // namespace

void SetUnservedSlotHandler(UnservedSlotHandler handler) { gUnserved = handler ? handler : &DefaultUnserved; }

// Does not return: should the installed handler come back, abort ends the process.
void UnservedSlot(const char* object, int slot)
{
    gUnserved(object, slot);
    std::abort();
}

// The caller owns the single reference the new space starts with. The defaults are neutral, with
// gamma 1 and an identity matrix, and the makers overwrite what their parameters supply.
ColourSpace* NewColourSpace(int32 kind)
{
    ColourSpace* space = new ColourSpace();
    space->head.procs = &kSpaceProcs;
    space->references = 1;
    space->kind = kind;
    switch (kind) {
    case colourKindDeviceRGB:
    case colourKindCalRGB:
    case colourKindLab: space->components = 3; break;
    case colourKindDeviceCMYK: space->components = 4; break;
    default: space->components = 1; break;
    }
    const float d65[3] = {0.9505f, 1.0f, 1.089f};
    memcpy(space->whitePoint, d65, sizeof d65);
    space->gamma[0] = space->gamma[1] = space->gamma[2] = 1;
    space->matrix[0] = space->matrix[4] = space->matrix[8] = 1;
    // Limits are stored as a minimum, a maximum, b minimum, b maximum.
    space->range[0] = space->range[2] = -100;
    space->range[1] = space->range[3] = 100;
    ++gLiveSpaces;
    return space;
}

void RetainSpace(ColourSpace* space)
{
    if (space) ++space->references;
}

// Deleting a space gives up its reference on its base, so the loop moves down the chain until a
// count stays above zero. Releasing an Indexed space that holds the last reference to its base
// deletes both.
void ReleaseSpace(ColourSpace* space)
{
    while (space && --space->references == 0) {
        ColourSpace* base = space->base;
        delete space;
        --gLiveSpaces;
        space = base;
    }
}

int32 LiveColourSpaces() { return gLiveSpaces; }

ColourSpace* SpaceOf(KGMColourSpace* space)
{
    // Comparing the table pointer rejects null and foreign objects. The cast back relies on head
    // being at the very start of ColourSpace.
    return space && space->procs == &kSpaceProcs ? reinterpret_cast<ColourSpace*>(space) : nullptr;
}

int32 ColourComponents(const ColourSpace* space)
{
    if (!space) return 1;
    // A pattern reports what its base needs, so 4 over device CMYK and 0 without a base, whatever
    // its own components field says.
    if (space->kind == colourKindPattern) return space->base ? ColourComponents(space->base) : 0;
    return space->components;
}

// c must hold as many floats as ColourComponents reports. A null space is treated as device gray,
// matching the 1 reported there.
void ToRGB(const ColourSpace* space, const float* c, float rgb[3])
{
    const int32 kind = space ? space->kind : colourKindDeviceGray;
    switch (kind) {
    case colourKindDeviceGray:
        rgb[0] = rgb[1] = rgb[2] = Clamp01(c[0]);
        return;
    case colourKindDeviceRGB:
        for (int i = 0; i < 3; ++i) rgb[i] = Clamp01(c[i]);
        return;
    case colourKindDeviceCMYK: {
        const float k = Clamp01(c[3]);
        // Black is added to each ink and the sum capped at full coverage: ink 0.25 with black 0.5
        // gives 0.25, while 0.8 with 0.5 gives 0.
        for (int i = 0; i < 3; ++i) rgb[i] = 1 - std::min(1.0f, Clamp01(c[i]) + k);
        return;
    }
    case colourKindCalGray: {
        const double y = std::pow((double)Clamp01(c[0]), (double)space->gamma[0]);
        // Scaling the white point by y keeps the result neutral, since adaptation maps that white
        // to D65.
        XYZToRGB(space->whitePoint, space->whitePoint[0] * y, space->whitePoint[1] * y, space->whitePoint[2] * y, rgb);
        return;
    }
    case colourKindCalRGB: {
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = std::pow((double)Clamp01(c[i]), (double)space->gamma[i]);
        const float* m = space->matrix;  // rows XA YA ZA, XB YB ZB, XC YC ZC
        // Each component weights one matrix row, so with positive gammas the input 1, 0, 0 yields
        // X, Y, Z equal to m[0], m[1], m[2].
        XYZToRGB(space->whitePoint, m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
                 m[2] * v[0] + m[5] * v[1] + m[8] * v[2], rgb);
        return;
    }
    case colourKindLab: {
        const double L = std::min(100.0f, std::max(0.0f, c[0]));
        const double a = std::min(space->range[1], std::max(space->range[0], c[1]));
        const double b = std::min(space->range[3], std::max(space->range[2], c[2]));
        const double M = (L + 16) / 116, Lf = M + a / 500, N = M - b / 200;
        // The cube and the straight segment meet at 6/29. L 100 with a and b zero gives M = 1 and
        // so the white point; L 0 gives M = 4/29 and so black.
        auto g = [](double x) { return x >= 6.0 / 29 ? x * x * x : 108.0 / 841 * (x - 4.0 / 29); };
        XYZToRGB(space->whitePoint, space->whitePoint[0] * g(Lf), space->whitePoint[1] * g(M),
                 space->whitePoint[2] * g(N), rgb);
        return;
    }
    case colourKindIndexed: {
        // A value that is not finite has no meaningful rounding and selects entry 0. Others round
        // to the nearest index and are then held within the table: with highest 3, 2.6 and 7 both
        // select entry 3.
        int index = std::isfinite(c[0]) ? (int)std::lround(c[0]) : 0;
        index = std::max(0, std::min(space->highest, index));
        const ColourSpace* base = space->base;
        float values[4] = {};
        const uint8_t* entry = space->lookup.data() + (size_t)index * (size_t)base->components;
        for (int i = 0; i < base->components; ++i) values[i] = entry[i] / 255.0f;
        if (base->kind == colourKindLab) {  // Lab's lookup bytes span its ranges
            values[0] *= 100;
            // With a range of -100 to 100, byte 128 becomes -100 + 128 / 255 * 200, about 0.39.
            values[1] = space->base->range[0] + values[1] * (base->range[1] - base->range[0]);
            values[2] = space->base->range[2] + values[2] * (base->range[3] - base->range[2]);
        }
        ToRGB(base, values, rgb);
        return;
    }
    case colourKindPattern:
        if (space->base) {
            ToRGB(space->base, c, rgb);
            return;
        }
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    default:
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
}

// The context is stored as given and passed to groupPortMaker by NewGroupPort, so it must stay
// valid as long as the services are used. With a null maker, NewGroupPort returns null.
void InitColourServices(ColourServices& services, KGMPort* (*groupPortMaker)(void*), void* context)
{
    services.head.procs = &kServicesProcs;
    services.references = 1;
    services.groupPortMaker = groupPortMaker;
    services.context = context;
}

}  // namespace raster
