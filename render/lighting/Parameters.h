// The lighting filter's scripting parameters: event LghE's keys, the level
// conversions of the dialog's sliders, and the per-key callbacks the entry
// hands UtilReadDescriptors and UtilWriteDescriptors.
#pragma once

#include "render/lighting/LightSet.h"

// Keys of event LghE.
constexpr OSType keyGloss = FourCC("Glos");
constexpr OSType keyMaterial = FourCC("Mtrl");
constexpr OSType keyExposure = FourCC("Exps");
constexpr OSType keyAmbience = FourCC("AmbB");
constexpr OSType keyAmbientColor = FourCC("AmbC");
constexpr OSType keyCurrentLight = FourCC("CrnL");
constexpr OSType keyBumpChannel = FourCC("BmpC");
constexpr OSType keyWhiteIsHigh = FourCC("WhHi");
constexpr OSType keyBumpAmplitude = FourCC("BmpA");
constexpr OSType keyPreviewWidth = FourCC("PrvW");
constexpr OSType keyPreviewCentreX = FourCC("PrvX");
constexpr OSType keyPreviewOffset = FourCC("PrvO");
constexpr OSType keyLights = FourCC("LghS");

// Keys of one light, an object of class LghS.
constexpr OSType classLight = FourCC("LghS");
constexpr OSType keyColor = FourCC("Clr ");
constexpr OSType keyOn = FourCC("On  ");
constexpr OSType keyFocus = FourCC("Fcs ");
constexpr OSType keyIntensity = FourCC("Intn");
constexpr OSType keyLightType = FourCC("LghT");
constexpr OSType keyPosition = FourCC("Pstn");
constexpr OSType keyVector0 = FourCC("Vct0");
constexpr OSType keyVector1 = FourCC("Vct1");
constexpr OSType keyRadius = FourCC("Rds ");

constexpr OSType enumLightType = FourCC("LghT");
constexpr OSType enumDirectional = FourCC("LghD");
constexpr OSType enumOmni = FourCC("LghO");
constexpr OSType enumSpot = FourCC("LghS");

// Colours: an object of class RGBC, each component a double of 0..255.
constexpr OSType classColor = FourCC("RGBC");
constexpr OSType keyRed = FourCC("Rd  ");
constexpr OSType keyGreen = FourCC("Grn ");
constexpr OSType keyBlue = FourCC("Bl  ");

// A scripted omni radius is pinned to this range as it is read (the dialog's
// handles keep their own range of 1 up).
constexpr int32 kRadiusMin = -100;
constexpr int32 kRadiusMax = 100;

// A slider level 0..256 as the script shows it: level * scale / 256, less
// 100 on the scale of 200 (-100..100); the percent scale 100 has no offset.
int32 LevelToScript(int32 level, int32 scale);
// The level whose scripted value first reaches ext: for ext >= 0 the
// smallest level whose value is at least ext (256 when none is), for
// ext < 0 the largest whose value is at most ext (0 when none is).
int32 ScriptToLevel(int32 ext, int32 scale);
// The signed fields (ambience, intensity: level - 127) as the script shows them.
int32 SignedLevelToScript(int32 value);

// UtilReadDescriptors' callback, globals the LightSet: true when the keys
// were read without error.
Boolean PIAPI ReadLightingParams(void* globals, DescriptorAccess* access, int32* token, int16* result);
// UtilWriteDescriptors' callback: every key in its order, stopping at the
// first error, which goes into result; true when none occurred.
Boolean PIAPI WriteLightingParams(void* globals, DescriptorAccess* access, int32* token, int16* result);
