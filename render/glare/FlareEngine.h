// The lens-flare engine: the render record, the screen-blend table, the
// integer noise, the five quarter-pixel radial profiles, the two disc
// painters (rows spread over band threads) and the streak painter. Painting
// is screen blending: a pixel only brightens. Plain C++ on the support
// library's pure part (no Win32); the surroundings (band threads, cancel,
// progress, random numbers) come in through FlareSurroundings.
#pragma once

#include "hostapi/HostTypes.h"

// What the recipes paint into: three interleaved bytes R, G, B per pixel,
// pixels columnStride apart, rows rowStride apart; further planes untouched.
struct FlareRenderRecord {
    int16 lensType;        // 0 to 3 (FlareRecipes.h)
    int16 rows;            // H
    int16 columns;         // W
    int32 rowStride;
    int32 columnStride;
    uint8* pixels;         // the top-left pixel's first byte
    float brightness;      // B = percent x 0.01
    float centreX;         // flare centre as fractions of W and H
    float centreY;
};

// A thin fading line; colours are fractions (1.0 stands for 255).
struct FlareStreak {
    float x0, y0, x1, y1;
    float red, width, green, blue;
};

constexpr float kStreakWidth = 1.8f;
enum : int16 { profileReplace = 0, profileScreen = 1 };
enum : int16 { streakFromStart = 1, streakFromMiddle = 2 };
constexpr int32 kScreenTableBytes = 65536;
// The parameter block each band gets from the thread set.
constexpr int32 kFlareBandBlockBytes = 40;

typedef void (PIAPI* FlareBandRoutine)(void* block, int32 workerIndex);

// The engine's view of its surroundings: the thread set that runs disc
// bands, and the host's cancel poll, progress report and random numbers.
struct FlareSurroundings {
    void* context = nullptr;
    int32 (*BandCount)(void* context) = nullptr;                 // at least 1
    void* (*BandBlock)(void* context, int32 index) = nullptr;    // kFlareBandBlockBytes or more
    void (*RunBands)(void* context, FlareBandRoutine routine) = nullptr;   // all blocks; returns when done
    bool (*CancelRequested)(void* context) = nullptr;           // null: never
    void (*Progress)(void* context, int32 done, int32 total) = nullptr;
    int16 (*Random)(void* context) = nullptr;                    // 16 random bits
};

// The engine state of one render. The profile arrays hold length entries
// each; entry i is the colour at i quarter pixels from a disc's centre.
struct FlareEngine {
    int16 phase = streakFromStart;
    uint8 dialogPending = 0;       // set: no cancel polls, no progress reports
    volatile int16 result = 0;     // 1 once a cancel is seen
    uint8* red = nullptr;
    uint8* green = nullptr;
    uint8* blue = nullptr;
    int32 length = 0;              // Lp
    // Every entry from here to length - 1 is 0 in all three arrays, so a
    // disc paints nothing there (no larger than length).
    int32 litEnd = 0;
    const uint8* screen = nullptr; // kScreenTableBytes, BuildScreenTable
    FlareSurroundings surroundings;
};

// Entry (h x 256 + l) = 255 - floor((255 - l)(255 - h) / 255).
void BuildScreenTable(uint8* table);

// In (-1, 1]: wrapping 32-bit arithmetic.
double FlareNoise(int32 n);

// Profile length of a full-size render of width columns at brightness B.
int32 FullSizeProfileLength(int32 columns, float brightness);

// Binds the engine to three arrays of length bytes each (contents unknown).
void SetFlareProfiles(FlareEngine& engine, uint8* red, uint8* green, uint8* blue, int32 length);

// The profile builders: mode profileReplace replaces the profile, profileScreen
// screens into it; channel strengths scale an intensity v to v x c / 256.
void DiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode);
void SoftDiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge);
void RingProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge);
void RisingDiscProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue);
void GlowProfile(FlareEngine& e, float radius, int16 red, int16 green, int16 blue, int16 mode);

// The current profile screened around (x, y) over the square of half side
// radius + 2; rows on the band threads, band 0 polling cancel per row.
void DrawFlareDisc(float x, float y, float radius, const FlareRenderRecord& record, FlareEngine& e);
// The same with radial grain that grows with the distance from the centre.
void DrawNoisyFlareDisc(float x, float y, float radius, const FlareRenderRecord& record, FlareEngine& e);
// A fading line of spans kStreakWidth wide, from its start (phase 1) or
// from its middle (phase 2), on the calling thread.
void DrawFlareStreak(const FlareStreak& streak, const FlareRenderRecord& record, FlareEngine& e);

// Streaks painted in order, each with its phase, their rows spread over the
// band threads (each pixel still sees them in order).
void DrawFlareStreaks(const FlareStreak* streaks, const int16* phases, int32 count, const FlareRenderRecord& record,
                      FlareEngine& e);

// The integer length of (dx, dy) (each truncated), rounded to nearest;
// exact while dx^2 + dy^2 stays below 2^52.
int32 FlareDistance(double dx, double dy);

// Cancel poll and progress report as the recipes make them (neither while
// the dialog is pending); true when the render must stop.
bool FlareCancelPoll(FlareEngine& e);
void FlareProgress(FlareEngine& e, int32 done, int32 total);
