// The lighting-style file body: a saved LightSet, big-endian, over a small
// byte source or sink. Plain C++, built natively and fuzzed; the folder and
// file handling around it is Styles.cpp.
//
// Layout: uint16 0x4242, "LULW" (the head), uint32 version 144, then
// uint16 texture channel, white is high, bump height, ambient R, G, B,
// material, gloss, exposure, int16 ambience, uint16 light count, current
// light, unit length; then 28 bytes per light: uint16 R, G, B, int16
// intensity, focus, uint16 on, kind code (1 Directional, 2 Omni, 3 Spot),
// int16 position x, y, vector0 x, y, vector1 x, y, radius.
#pragma once

#include <stddef.h>

#include "render/lighting/LightSet.h"

constexpr uint32 kStyleVersion = 144;
constexpr int kStyleHeadBytes = 6;
constexpr int kStyleHeaderBytes = 36;     // head, version and globals
constexpr int kStyleLightBytes = 28;

// Moves exactly count bytes or fails; a short transfer counts as a failure.
class StyleByteSource {
public:
    virtual bool Read(void* bytes, int count) = 0;
protected:
    ~StyleByteSource() = default;
};

class StyleByteSink {
public:
    virtual bool Write(const void* bytes, int count) = 0;
protected:
    ~StyleByteSink() = default;
};

// A source over bytes in memory.
class MemoryStyleSource final : public StyleByteSource {
public:
    MemoryStyleSource(const uint8* data, size_t size) : data_(data), size_(size) {}
    bool Read(void* bytes, int count) override;
private:
    const uint8* data_;
    size_t size_;
    size_t position_ = 0;
};

// One light as stored, its geometry already rescaled to the reader's unit.
struct StoredLight {
    uint16 color[3];
    int16 intensity;
    int16 focus;
    uint16 on;          // 1: on
    uint16 kindCode;    // 1 Directional, 2 Omni, anything else Spot
    int16 positionX, positionY;
    int16 vector0X, vector0Y;
    int16 vector1X, vector1Y;
    int16 radius;
};

struct StyleContents {
    uint16 textureChannel;
    uint16 whiteIsHigh;
    uint16 bumpHeight;
    uint16 ambientColor[3];
    uint16 material, gloss, exposure;
    int16 ambience;
    uint16 currentLight;
    uint16 unitLength;
    int lightsRead;      // lights read completely, at most 16
    StoredLight lights[kMaxLights];
};

// The head: 0x4242 and "LULW".
bool ReadStyleHead(StyleByteSource& source);
bool WriteStyleHead(StyleByteSink& sink);

// Version, globals and lights as far as they are complete; a count above 16
// reads 16 and a light cut short is dropped. Positions, vectors and radii are
// rescaled from the stored unit length to currentUnit. False for a short
// header, another version or no complete light.
bool ParseStyleBody(StyleByteSource& source, int currentUnit, StyleContents* contents);

// The version, the set's globals and its lights, at the set's unit length
// (originX - workAreaLeft). False at the first failed write.
bool WriteStyleBody(const LightSet& set, StyleByteSink& sink);

// v stored at unit length storedUnit, at unit length currentUnit: rounded
// half away from zero, 0 when storedUnit is 0.
int16 ScaleStored(int16 value, int storedUnit, int currentUnit);

// Light kinds as the file codes them.
uint16 StyleKindCode(uint32 kind);
uint32 KindFromStyleCode(uint16 code);
