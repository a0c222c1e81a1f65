// Smart blur: edge-preserving smoothing by the weak membrane, approached by
// graduated non-convexity and solved by successive over-relaxation. The
// membrane is held in 16-bit fixed point (1/32 of a level) and the influence
// function in a table, so every update is integer arithmetic.
//
// No Win32 here: the dialog half is EdgeblurDialog.cpp.
#pragma once

#include "hostapi/SupportLibrary.h"

#include "hostapi/FilterRecord.h"

enum : int16 { smartBlurNormal = 0, smartBlurEdgesOnly = 1, smartBlurEdgesOver = 2 };

// Sweeps per stage of each quality.
enum : int16 { qualityLow = 5, qualityMedium = 15, qualityHigh = 40 };

struct SmartBlurValues {
    float radius;      // 0.1 to 100.0 pixels
    float threshold;   // 0.1 to 100.0 levels
    int16 sweeps;      // 5, 15 or 40
    int16 mode;        // smartBlurNormal, smartBlurEdgesOnly, smartBlurEdgesOver
};

// ---- the influence table ----------------------------------------------------
// 16386 entries addressed from entry 8192; differences -8191..8191 (1/32
// level) are filled, the rest hold 0 and are never read: every lookup clamps
// its difference into the filled range.
constexpr int32 kInfluenceCentre = 8192;
constexpr int32 kInfluenceEntries = 16386;
constexpr int32 kInfluenceLimit = 8191;

// entry k (1/32 level, 0 <= k < count): k x a x e in 16.16 below trunc(32b);
// (c - k/32) x 32 d x e in 16.16 below trunc(32c); 0 beyond; odd in k.
void BuildInfluenceTable(int32* centre, int32 count, double a, double b, double c, double d, double e);

// ---- the membrane -------------------------------------------------------------
// Rows of one stripe (halo included): D source levels, A membrane (level x 32),
// B activity bytes, each row columns wide.
struct Membrane {
    uint8** D;
    int16** A;
    uint8** B;
    int32 rows;
    int32 columns;
    int32* table;      // the influence table's centre entry
    // Polled on the calling thread every few rows of a sweep (null: never);
    // once it answers nonzero, cancelled is set and the relaxation stops.
    CancelCheckProc cancelCheck;
    volatile int32 cancelled;
};

// Lexicographic over-relaxation of the interior rows until a sweep moves no
// pixel by more than the threshold's share, at most sweeps times. threads (a
// PIThreadSet, 0 for none) pipelines the sweeps; the result is the same.
// A cancel leaves the membrane part-relaxed.
void RelaxationSweep(Membrane& m, double K, double threshold, int32 sweeps, int32 threads);
// Every stage of the graduated approximation for radius r and threshold t;
// the first and last rows reflect during it and copy their neighbours after.
void RelaxMembrane(Membrane& m, double radius, double threshold, int32 sweeps, int32 threads);
// Marks pixels whose squared step (summed over planes) to the right or below
// exceeds limit; edges-only mode blacks the rows out first; marks become 255.
void MarkEdges(uint8* const* rows, uint8* const* mask, int32 rowCount, int32 columns, int32 planes, double limit,
               int16 mode);

// ---- a pass over an area ------------------------------------------------------
struct SmartBlurPass {
    FilterRecord* record;
    SmartBlurValues values;
    int32 rows, columns, planes;
    int32 memoryReserve;       // the stripe height follows from it
    bool preview;              // the whole area is delivered (in, out); else stripes are requested
    const uint8* in;
    int32 inStride;
    uint8* out;
    int32 outStride;
    void (*previewTick)();     // the preview's progress line, at most every 10 ticks
    int32 threads;             // PIThreadSet of the relaxation's workers (0: the calling thread alone)
};

// Stripe height for the memory reserve (final pass: at most 256); below 2: too little memory.
int32 SmartBlurStripeHeight(int32 memoryReserve, double radius, int32 columns, int32 planes, bool preview);

// Filters the area stripe by stripe. Final pass: the target, each stripe
// requested through AdvanceStateProc (its halo rows as input) and reported
// as progress, the host's cancel polled before every stripe and within its
// sweeps. Answers 0, 1 (cancelled), -108, or the host's failure.
int16 SmartBlurStripes(const SmartBlurPass& pass);
