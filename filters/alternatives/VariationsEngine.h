// The variations adjustment: per channel a black point, a gamma and a white
// point applied through 256-entry tables, then a saturation change; the
// variation cells derived from a pick; the settings-file byte layout.
// Plain arithmetic, no Win32.
#pragma once

#include "hostapi/HostTypes.h"

// One adjustment: channels R, G, B. Black points may be negative and white
// points above 255 (they then pull the output range in).
struct Adjustment {
    float gamma[3];
    int16 black[3];
    int16 white[3];
    int16 saturation;   // percent, 100 unchanged
};

enum : int16 { modeShadows = 0, modeMidtones = 1, modeHighlights = 2, modeSaturation = 3 };

// Clipping display of a channel table: which end shows clipped levels.
enum : int32 { clipNone = 0, clipShadows = 1, clipHighlights = 2 };

constexpr int32 kCellCount = 24;
constexpr int32 kCellReference = 0;
constexpr int32 kCellPick = 1;
constexpr int32 kPositionCount = 7;        // fine-coarse slider 0..6
constexpr int16 kSaturationLimit = 1000;   // as far as scripting reaches

// Cell roles (see the dialog): 2 more green, 3 more yellow, 4 more cyan,
// 5 pick, 6 more red, 7 more blue, 8 more magenta, 9 lighter, 10 pick,
// 11 darker, 12 less saturation, 13 pick, 14 more saturation, 15-23 the
// one-plane grid (shadows, midtones, highlights columns of lighter, pick,
// darker).
enum : int32 {
    cellMoreGreen = 2, cellMoreYellow = 3, cellMoreCyan = 4, cellRingPick = 5, cellMoreRed = 6,
    cellMoreBlue = 7, cellMoreMagenta = 8, cellLighter = 9, cellColumnPick = 10, cellDarker = 11,
    cellLessSaturation = 12, cellSaturationPick = 13, cellMoreSaturation = 14, cellGreyFirst = 15,
};

// The reference: black 0, gamma 1.0, white 255, saturation 100.
Adjustment ReferenceAdjustment();

// L[0..4096]: 65536 x log2(4096 / i) / 13, rounded; L[0] = 65535.
const uint16* LogarithmTable();

// About 4096 x (t / 4096)^(100 / g), by a search of the logarithm table.
int32 GammaPower(int32 t, int32 g);

// Fills table[256] for one channel. A white point at or below the black
// point gives a step at the white point (no division). Black 0, gamma 1.0,
// white 255 gives the identity.
void BuildChannelTable(int32 black, float gamma, int32 white, int32 clip, uint8* table);

// One plane: R table; three: each byte through its table; four: the first
// three through the tables, the fourth copied. Input pixels may be wider
// than output pixels (layer planes); the excess is skipped.
void ApplyChannelTables(const uint8* in, int32 inPixelBytes, uint8* out, int32 outPixelBytes, int32 count,
                        const uint8* red, const uint8* green, const uint8* blue);

// The saturation's limits A[d] = min(S x d / 100, 256), d = 0..255.
struct SaturationLimits {
    int32 saturation;
    int32 A[256];
};
void BuildSaturationLimits(int32 saturation, SaturationLimits* limits);

// Saturation in place on the first three bytes of each pixel (pixelBytes
// 3 or 4); nothing for 100. Results are kept within 0..255.
void ApplySaturation(uint8* pixels, int32 pixelBytes, int32 count, const SaturationLimits& limits, bool clipDisplay);

// Each byte out = in + ((out - in) x mask) >> 8 with the pixel's mask byte.
void BlendThroughSelection(const uint8* in, int32 inPixelBytes, uint8* out, int32 outPixelBytes,
                           const uint8* mask, int32 count);

// Amount, gamma factor and saturation step of a slider position (0..6).
int32 PositionAmount(int32 position);          // 2^position
double PositionGammaFactor(int32 position);    // 1 + 2^position / 32
int32 PositionSaturationStep(int32 position);  // 105 ... 320

// Every cell but the reference takes pick, then changes by the mode.
// onePlane: the nine-cell grid of cells 15-23 instead of the ring.
void BuildVariations(const Adjustment& pick, int32 mode, int32 position, bool onePlane, Adjustment* cells);

// ---- settings files -----------------------------------------------------------
constexpr int32 kSettingsFileSize = 156;
constexpr uint16 kSettingsFileVersion = 10656;   // 0x29A0

enum SettingsFileStatus { settingsOk, settingsBadVersion, settingsShort };

void EncodeSettingsFile(const Adjustment& adjustment, uint8* bytes /* kSettingsFileSize */);
// size is what was read; the adjustment is written only when settingsOk.
SettingsFileStatus DecodeSettingsFile(const uint8* bytes, int32 size, Adjustment* adjustment);
