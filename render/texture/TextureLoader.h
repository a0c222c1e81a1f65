// The texture's reader: the first channel of a greyscale or duotone
// layered-image file (kits/layered), with texture fill's own header rules
// and messages. No Win32: the module opens the file and hands it over as a
// LayeredFile.
#pragma once

#include "hostapi/HostTypes.h"
#include "kits/layered/LayeredImage.h"

// The message pairs of the module's string table (title id, text id).
enum TextureFault : int16 {
    textureFaultNone = 0,
    textureFaultNotGrey,       // 4/3: not the format, or not 8-bit grey or duotone
    textureFaultUnreadable,    // 5/6: missing, unreadable or cut short
    textureFaultPacked,        // 7/8: bad packed data
};

struct TextureMessage {
    int16 titleId, textId;
};
constexpr TextureMessage kTextureMessages[] = {{0, 0}, {4, 3}, {5, 6}, {7, 8}};

// What a load gives: result 0, or 1 with the fault to tell, or -108 (no
// memory, nothing to tell).
struct TextureStatus {
    int16 result = 0;
    TextureFault fault = textureFaultNone;
    bool ok() const { return result == 0; }
};
TextureStatus TextureFailure(TextureFault fault);

// The texture pixels: width x height bytes, rows width apart, from NewPtr.
struct TexturePixels {
    uint8* pixels = nullptr;
    int32 width = 0;
    int32 height = 0;
};

// Greyscale and duotone are the modes a texture may have; sides 1..30000.
constexpr uint16 kTextureModeGrey = 1;
constexpr uint16 kTextureModeDuotone = 8;
constexpr uint32 kTextureMaxSide = 30000;

// Reads the whole file: the signature (compared as one word with
// signature, the big-endian reading of the module's four characters), the
// header, the three sections skipped unread, then channel 0 raw or packed
// (any compression but 0 is packed rows). Closes the file in every case
// (it is left closed). On success texture holds the pixels; on failure nothing
// is left allocated.
TextureStatus LoadTextureData(LayeredFile* file, uint32 signature, TexturePixels* texture);

// Releases the pixels (any number of times).
void ReleaseTexture(TexturePixels* texture);
