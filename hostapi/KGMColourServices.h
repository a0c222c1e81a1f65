// The host's colour services (KGMColourServices): an object whose first word
// points to its procedure table, called with the object first, each
// procedure popping its own arguments (stdcall on x86). Each New answers a
// host object holding one reference, with AddReference and Release in its
// slots 1 and 2, or NULL. Spaces are counted: a port keeps the space it is
// given, so the maker may release it at once.
#pragma once

#include <stddef.h>
#include "KGMPort.h"

enum KGMColourServicesSlot : int32 {
    colourQuery = 0,
    colourAddReference = 1,
    colourRelease = 2,
    colourNewDeviceSpace = 4,
    colourNewCalRGB = 6,
    colourNewCalGray = 7,
    colourNewLab = 9,
    colourNewIndexed = 13,
    colourNewPatternSpace = 14,
    colourNewGroupPort = 17,
    colourSlotCount = 18,
};

// NewDeviceSpace's kinds; the calibrated makers are handed their own kind
// too (4 CalGray, 5 CalRGB, 7 Lab).
enum : int32 {
    colourKindDeviceGray = 0,
    colourKindDeviceRGB = 1,
    colourKindDeviceCMYK = 2,
    colourKindCalGray = 4,
    colourKindCalRGB = 5,
    colourKindLab = 7,
    colourKindIndexed = 10,
    colourKindPattern = 11,
};

// The calibrated makers' parameters, floats in this order.
struct KGMCalGrayParams {
    float whitePoint[3], blackPoint[3], gamma;
};
struct KGMCalRGBParams {
    float whitePoint[3], blackPoint[3], gamma[3], matrix[9];
};
struct KGMLabParams {
    float whitePoint[3], blackPoint[3], range[4];  // a min, a max, b min, b max
};
static_assert(sizeof(KGMCalGrayParams) == 7 * 4, "CalGray takes 7 floats");
static_assert(sizeof(KGMCalRGBParams) == 18 * 4, "CalRGB takes 18 floats");
static_assert(sizeof(KGMLabParams) == 10 * 4, "Lab takes 10 floats");

// A colour space object of the host: only its first three slots are called
// from outside.
struct KGMColourSpaceProcs {
    void* slots[3];  // Query, AddReference, Release
};
struct KGMColourSpace {
    const KGMColourSpaceProcs* procs;  // 0
};
static_assert(offsetof(KGMColourSpace, procs) == 0, "a space's first word is its table");

// NewIndexed's record: the base already made, its highest index and
// components, and (highest + 1) x components bytes of lookup.
struct KGMIndexedRecord {
    KGMColourSpace* base;  // 0
    int32 highest;         // 4
    int32 baseComponents;  // 8
    const uint8* lookup;   // 12
};
static_assert(offsetof(KGMIndexedRecord, highest) == 4, "indexed highest");
static_assert(offsetof(KGMIndexedRecord, baseComponents) == 8, "indexed components");
static_assert(offsetof(KGMIndexedRecord, lookup) == 12, "indexed lookup");
static_assert(sizeof(KGMIndexedRecord) == 16, "the indexed record is 4 words");

struct KGMColourServices;
typedef int32 (HOSTMETHOD *KGMColourQueryProc)(KGMColourServices* services, const void* id, void** object);
typedef int32 (HOSTMETHOD *KGMColourCountProc)(KGMColourServices* services);
typedef KGMColourSpace* (HOSTMETHOD *KGMNewDeviceSpaceProc)(KGMColourServices* services, int32 kind);
typedef KGMColourSpace* (HOSTMETHOD *KGMNewCalibratedProc)(KGMColourServices* services, int32 kind, const float* params);
typedef KGMColourSpace* (HOSTMETHOD *KGMNewIndexedProc)(KGMColourServices* services, const KGMIndexedRecord* record);
typedef KGMColourSpace* (HOSTMETHOD *KGMNewPatternSpaceProc)(KGMColourServices* services, KGMColourSpace* underlying);
typedef KGMPort* (HOSTMETHOD *KGMNewGroupPortProc)(KGMColourServices* services);
typedef int32 (HOSTMETHOD *KGMColourSpaceCountProc)(KGMColourSpace* space);

struct KGMColourServicesProcs {
    void* slots[colourSlotCount];
};
static_assert(sizeof(KGMColourServicesProcs) == 18 * 4, "the colour services' table is 18 words");

struct KGMColourServices {
    const KGMColourServicesProcs* procs;  // 0
};
static_assert(offsetof(KGMColourServices, procs) == 0, "the services' first word is their table");

inline KGMColourSpace* KGMNewDeviceSpace(KGMColourServices* s, int32 kind)
{
    return ((KGMNewDeviceSpaceProc)s->procs->slots[colourNewDeviceSpace])(s, kind);
}
inline KGMColourSpace* KGMNewCalibrated(KGMColourServices* s, int32 slot, int32 kind, const float* params)
{
    return ((KGMNewCalibratedProc)s->procs->slots[slot])(s, kind, params);
}
inline KGMColourSpace* KGMNewIndexed(KGMColourServices* s, const KGMIndexedRecord* record)
{
    return ((KGMNewIndexedProc)s->procs->slots[colourNewIndexed])(s, record);
}
inline KGMColourSpace* KGMNewPatternSpace(KGMColourServices* s, KGMColourSpace* underlying)
{
    return ((KGMNewPatternSpaceProc)s->procs->slots[colourNewPatternSpace])(s, underlying);
}
inline KGMPort* KGMNewGroupPort(KGMColourServices* s)
{
    return ((KGMNewGroupPortProc)s->procs->slots[colourNewGroupPort])(s);
}
inline int32 KGMReleaseSpace(KGMColourSpace* space)
{
    return ((KGMColourSpaceCountProc)space->procs->slots[2])(space);
}
