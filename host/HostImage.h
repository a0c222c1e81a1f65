// A document image as the host stand-in keeps it: interleaved planes (colour,
// then transparency, layer masks and other masks), one byte each.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "hostapi/HostTypes.h"

// A byte vector whose resize leaves new bytes uninitialised: image-sized
// buffers are filled right after they are made, so zeroing them first is waste.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new ((void*)p) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) { ::new ((void*)p) U(std::forward<Args>(args)...); }
};
using PixelBuffer = std::vector<uint8, DefaultInitAllocator<uint8>>;

struct HostImage {
    int32 width = 0;
    int32 height = 0;
    int16 mode = plugInModeRGBColor;
    int16 colourPlanes = 3;
    int16 transparencyPlanes = 0;
    int16 layerMaskPlanes = 0;
    int16 otherMaskPlanes = 0;
    PixelBuffer pixels;
    // Indexed mode: one colour plane of indexes into this table (256 red,
    // 256 green, 256 blue); empty for other modes.
    std::vector<uint8> colourTable;
    // Names of the planes, by plane; a plane beyond the list has the host's
    // own name (Red, Green, Blue, Grey, Index, Transparency, Alpha 1, ...).
    std::vector<std::string> channelNames;
    // The document's extra data block, kept for a format module that stores it.
    std::vector<uint8> extraData;

    int32 planes() const { return colourPlanes + transparencyPlanes + layerMaskPlanes + otherMaskPlanes; }
    int32 rowBytes() const { return width * planes(); }
    uint8* row(int32 y) { return pixels.data() + (size_t)y * rowBytes(); }
    const uint8* row(int32 y) const { return pixels.data() + (size_t)y * rowBytes(); }
    uint8* at(int32 x, int32 y) { return row(y) + (size_t)x * planes(); }
    const uint8* at(int32 x, int32 y) const { return row(y) + (size_t)x * planes(); }

    // width x height pixels of the given layout, all 0.
    static HostImage make(int32 width, int32 height, int16 mode, int16 colourPlanes, int16 transparencyPlanes = 0,
                          int16 otherMaskPlanes = 0);
};

// PNG, JPEG or BMP in (grey, grey + alpha, RGB, RGBA; 16-bit samples as 8
// bits); false and a message on failure, the image untouched. Warnings (one
// line each: what was not read exactly) go to standard error, or into
// warnings in the second form.
bool LoadImageFile(const std::string& path, HostImage& image, std::string& error);
bool LoadImageFile(const std::string& path, HostImage& image, std::string& error, std::string& warnings);
// PNG out, row by row: grey, grey + alpha, RGB or RGBA from the image's first
// planes (CMYK and other modes are shown as their first three planes).
bool SavePng(const std::string& path, const HostImage& image, std::string& error);
// A file as a selection mask of the image's size (255 fully selected); colour
// files count by luminance.
bool LoadMaskFile(const std::string& path, int32 width, int32 height, std::vector<uint8>& mask, std::string& error);

// The generated sample of the main job: smooth colour gradients, rings and
// sharp edges, so that every filter shows what it does.
HostImage MakeSampleImage(int32 width, int32 height);
