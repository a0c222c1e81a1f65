// The host's colour services: counted colour-space objects (device,
// CalGray, CalRGB, Lab, Indexed, Pattern) converted to sRGB by the PDF
// formulas, and the group port maker. No Win32: it builds natively too.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/KGMColourServices.h"

namespace raster {

struct ColourSpace {
    KGMColourSpace head;         // first: the module's view
    int32 references;
    int32 kind;                  // colourKind...
    int32 components;            // components a colour of this space holds
    float whitePoint[3], blackPoint[3], gamma[3], matrix[9], range[4];
    ColourSpace* base;           // Indexed: the base; Pattern: the underlying, or null
    int32 highest;               // Indexed
    std::vector<uint8_t> lookup; // Indexed: (highest + 1) x base components
};

// Counted spaces: a new one holds one reference; the last release frees it
// and its base.
ColourSpace* NewColourSpace(int32 kind);
void RetainSpace(ColourSpace* space);
void ReleaseSpace(ColourSpace* space);
// Spaces alive in the process, for the tests' balance.
int32 LiveColourSpaces();
// The host object behind a module's pointer: null when it is not one of ours.
ColourSpace* SpaceOf(KGMColourSpace* space);

// The number of values PortSetColor reads in this space (1 for Indexed);
// a null space is DeviceGray.
int32 ColourComponents(const ColourSpace* space);

// components in the space (as PortSetColor gives them) to sRGB 0..1. Values
// out of range are clamped; an Indexed value picks its entry.
void ToRGB(const ColourSpace* space, const float* components, float rgb[3]);

// The colour services object: its table fills slots 1, 2, 4, 6, 7, 9, 13,
// 14 and 17; the others abort naming the slot. Group ports come from
// groupPortMaker.
struct ColourServices {
    KGMColourServices head;  // first
    int32 references;
    KGMPort* (*groupPortMaker)(void* context);
    void* context;
};
void InitColourServices(ColourServices& services, KGMPort* (*groupPortMaker)(void*), void* context);

// What an unserved slot of a host object does: by default prints the object
// and slot and ends the process with code 70.
using UnservedSlotHandler = void (*)(const char* object, int slot);
void SetUnservedSlotHandler(UnservedSlotHandler handler);
[[noreturn]] void UnservedSlot(const char* object, int slot);

}  // namespace raster
