// The lighting-style body; see StyleFile.h.
#include "render/lighting/StyleFile.h"

#include <string.h>

namespace {

// Converts lighting styles between their big-endian byte form and the structures in memory. The
// small Read and Write helpers each move one field, so the order of the calls is the file format
// itself, and ParseStyleBody and WriteStyleBody must be changed together. The head is handled
// apart from the body and comes first in both directions. Lengths are written unscaled along with
// the set's unit length; rescaling happens on reading alone.
constexpr uint16 kStyleMagic = 0x4242;
constexpr char kStyleTag[4] = {'L', 'U', 'L', 'W'};

// Leaves value untouched on a short read. The bytes 0x01 0x02 give 258 on any host.
bool ReadU16(StyleByteSource& source, uint16* value)
{
    uint8 b[2];
    if (!source.Read(b, 2))
        return false;
    *value = (uint16)((b[0] << 8) | b[1]);
    return true;
}

// Takes the 16 bits as two's complement: 0xFFF6 becomes -10.
bool ReadI16(StyleByteSource& source, int16* value)
{
    uint16 u;
    if (!ReadU16(source, &u))
        return false;
    *value = (int16)u;
    return true;
}

// Each byte is widened to uint32 before its shift, because a top byte of 0x80 or more would not
// fit a signed int when shifted by 24.
bool ReadU32(StyleByteSource& source, uint32* value)
{
    uint8 b[4];
    if (!source.Read(b, 4))
        return false;
    *value = ((uint32)b[0] << 24) | ((uint32)b[1] << 16) | ((uint32)b[2] << 8) | b[3];
    return true;
}

// Signed fields go through here too, cast to uint16: -10 is stored as 0xFF 0xF6, which ReadI16
// turns back into -10.
bool WriteU16(StyleByteSink& sink, uint16 value)
{
    const uint8 b[2] = {(uint8)(value >> 8), (uint8)value};
    return sink.Write(b, 2);
}

bool WriteU32(StyleByteSink& sink, uint32 value)
{
    const uint8 b[4] = {(uint8)(value >> 24), (uint8)(value >> 16), (uint8)(value >> 8), (uint8)value};
    return sink.Write(b, 4);
}

// The && chain reads strictly left to right, 14 fields of 2 bytes, and stops at the first short
// read, leaving the light partly filled.
bool ReadLight(StyleByteSource& source, StoredLight* light)
{
    return ReadU16(source, &light->color[0]) && ReadU16(source, &light->color[1]) &&
           ReadU16(source, &light->color[2]) && ReadI16(source, &light->intensity) &&
           ReadI16(source, &light->focus) && ReadU16(source, &light->on) && ReadU16(source, &light->kindCode) &&
           ReadI16(source, &light->positionX) && ReadI16(source, &light->positionY) &&
           ReadI16(source, &light->vector0X) && ReadI16(source, &light->vector0Y) &&
           ReadI16(source, &light->vector1X) && ReadI16(source, &light->vector1Y) && ReadI16(source, &light->radius);
}

}  // namespace

bool MemoryStyleSource::Read(void* bytes, int count)
{
    // A negative count is refused before the cast would make it huge. The position never passes
    // the size, so the subtraction cannot wrap; a refused read does not move the position.
    if (count < 0 || (size_t)count > size_ - position_)
        return false;
    memcpy(bytes, data_ + position_, (size_t)count);
    position_ += (size_t)count;
    return true;
}

int16 ScaleStored(int16 value, int storedUnit, int currentUnit)
{
    if (storedUnit == 0)
        return 0;
    const long long v = value, half = storedUnit / 2;
    // Division truncates towards zero, so half the divisor is added with the value's own sign: 5
    // from unit 4 to unit 2 is (10 + 2) / 4 = 3, and -5 gives -3. The 64-bit product leaves room
    // for the clamp below: 20000 from unit 100 to 200 is 40000, stored as 32767.
    long long scaled = v >= 0 ? (v * currentUnit + half) / storedUnit : (v * currentUnit - half) / storedUnit;
    if (scaled < -32768)
        scaled = -32768;
    if (scaled > 32767)
        scaled = 32767;
    return (int16)scaled;
}

uint16 StyleKindCode(uint32 kind)
{
    return kind == Omni ? 2 : kind == Directional ? 1 : 3;
}

// Codes other than 1 and 2 read as Spot, so a 7 in a file is accepted and would be saved again as
// 3.
uint32 KindFromStyleCode(uint16 code)
{
    return code == 1 ? Directional : code == 2 ? Omni : Spot;
}

// On success the source stands at the version, where ParseStyleBody begins.
bool ReadStyleHead(StyleByteSource& source)
{
    uint16 magic;
    char tag[4];
    return ReadU16(source, &magic) && magic == kStyleMagic && source.Read(tag, 4) && memcmp(tag, kStyleTag, 4) == 0;
}

bool WriteStyleHead(StyleByteSink& sink)
{
    return WriteU16(sink, kStyleMagic) && sink.Write(kStyleTag, 4);
}

bool ParseStyleBody(StyleByteSource& source, int currentUnit, StyleContents* contents)
{
    // Filled locally and copied out at the end, so a failed parse leaves the caller's contents
    // alone.
    StyleContents c;
    memset(&c, 0, sizeof c);
    uint32 version;
    uint16 count;
    if (!ReadU32(source, &version) || version != kStyleVersion)
        return false;
    if (!(ReadU16(source, &c.textureChannel) && ReadU16(source, &c.whiteIsHigh) && ReadU16(source, &c.bumpHeight) &&
          ReadU16(source, &c.ambientColor[0]) && ReadU16(source, &c.ambientColor[1]) &&
          ReadU16(source, &c.ambientColor[2]) && ReadU16(source, &c.material) && ReadU16(source, &c.gloss) &&
          ReadU16(source, &c.exposure) && ReadI16(source, &c.ambience) && ReadU16(source, &count) &&
          ReadU16(source, &c.currentLight) && ReadU16(source, &c.unitLength)))
        return false;
    if (count > kMaxLights)
        count = kMaxLights;
    const int unit = c.unitLength;
    for (int i = 0; i < count; ++i) {
        StoredLight light;
        if (!ReadLight(source, &light))
            break;   // a light cut short is dropped
        // Only lengths are rescaled; intensity and focus are not. A position of 50 stored at unit
        // 200 becomes 25 at unit 100.
        light.positionX = ScaleStored(light.positionX, unit, currentUnit);
        light.positionY = ScaleStored(light.positionY, unit, currentUnit);
        light.vector0X = ScaleStored(light.vector0X, unit, currentUnit);
        light.vector0Y = ScaleStored(light.vector0Y, unit, currentUnit);
        light.vector1X = ScaleStored(light.vector1X, unit, currentUnit);
        light.vector1Y = ScaleStored(light.vector1Y, unit, currentUnit);
        light.radius = ScaleStored(light.radius, unit, currentUnit);
        c.lights[c.lightsRead++] = light;
    }
    // A complete header with a light count of 0 also ends here as a failure.
    if (c.lightsRead == 0)
        return false;
    *contents = c;
    return true;
}

bool WriteStyleBody(const LightSet& set, StyleByteSink& sink)
{
    // The same limited count goes into the header and bounds the loop, so the two agree.
    const int count = set.lightCount <= kMaxLights ? set.lightCount : kMaxLights;
    if (!(WriteU32(sink, kStyleVersion) && WriteU16(sink, (uint16)set.textureChannel) &&
          WriteU16(sink, set.whiteIsHigh == 1 ? 1 : 0) && WriteU16(sink, (uint16)set.bumpHeight) &&
          WriteU16(sink, set.ambientColor[0]) && WriteU16(sink, set.ambientColor[1]) &&
          WriteU16(sink, set.ambientColor[2]) && WriteU16(sink, (uint16)set.material) &&
          WriteU16(sink, (uint16)set.gloss) && WriteU16(sink, (uint16)set.exposure) &&
          WriteU16(sink, (uint16)set.ambience) && WriteU16(sink, (uint16)count) &&
          WriteU16(sink, set.currentLight) && WriteU16(sink, (uint16)(set.originX - set.workAreaLeft))))
        return false;
    for (int i = 0; i < count; ++i) {
        const Light& l = set.lights[i];
        if (!(WriteU16(sink, l.color[0]) && WriteU16(sink, l.color[1]) && WriteU16(sink, l.color[2]) &&
              WriteU16(sink, (uint16)l.intensity) && WriteU16(sink, (uint16)l.focus) &&
              WriteU16(sink, l.on == 1 ? 1 : 0) && WriteU16(sink, StyleKindCode(l.kind)) &&
              WriteU16(sink, (uint16)l.position.x) && WriteU16(sink, (uint16)l.position.y) &&
              WriteU16(sink, (uint16)l.vector0.x) && WriteU16(sink, (uint16)l.vector0.y) &&
              WriteU16(sink, (uint16)l.vector1.x) && WriteU16(sink, (uint16)l.vector1.y) &&
              WriteU16(sink, (uint16)l.radius)))
            return false;
    }
    return true;
}
