// The entry skeleton of the preview-kit filters that map each output pixel
// to a source position and resample it: globals kept in the host's data word, the six selectors, the
// parameter handle and scripting parameters, the memory estimate, the tile
// walk and the split of each tile into bands for the worker threads (each
// band maps and resamples its own rows). A module supplies a FilterModule:
// its constants, its parameter callbacks, its tables and its per-row
// mapping; the skeleton does the rest.
//
// No Win32 here: the dialog half is kits/preview/PreviewKit.h.
#pragma once

#include "hostapi/SupportLibrary.h"
#include "kits/skeleton/FastFixed.h"

struct FilterModule;
struct TileJob;                   // the skeleton's own: one tile's planes and mapping

// Head of every kit filter's globals. The preview kit reads only the first
// five members; the rest is the skeleton's. A module's own record embeds this
// as its first member (struct BulgeGlobals { SkeletonGlobals kit; ... }).
struct SkeletonGlobals {
    // ---- read by the dialog kit
    FilterRecord* record;          // the current record, written at every entry call
    int16 result;                  // cleared at every entry call, copied to the host's result word
    uint8 dialogPending;           // the dialog runs at the first continue; progress goes to the dialog
    uint8 proxyPass;               // the mapping is built for a reduced preview of the target
    uint8 quickPreviewAllowed;     // the preview may filter a reduced copy of the whole target

    // ---- the skeleton's
    const FilterModule* module;
    PIThreadSet threadSet;
    int32 columns, rows;           // the mapped area: the target, or its reduced copy in a proxy pass
    int16 centreColumn, centreRow; // columns >> 1, rows >> 1
    int16 interpolation;           // host property 'intp' minus 1
    int16 reserved;
    int32 lastIndex;               // N = Hypot(D, D), D = 2 x max(columns, rows)
    int32 entryCount;              // entries of the table allocated at start (N + 1 of the target)
    int32 pixelCount;              // progress total: target pixels
    volatile int32 pixelsDone;     // added atomically by the bands
    int32 tileWidth, tileHeight;   // the target's extent capped at 256
    Fixed scaleRowsPerColumn;      // rows / columns (16.16)
    Fixed scaleColumnsPerRow;      // columns / rows (16.16)
    Fixed* coords;                 // tile width x tile height (row, column) pairs; one column each in one-axis rows
    int32 coordCapacity;           // pairs the coordinate buffer holds
    int32* radialTable;            // the module's table (N + 1 entries unless the module allocates its own)
    int32* secondTable;            // a second table for modules that need one
    TileJob* tile;                 // the tile the bands are filtering (set during ApplyFilter only)
    PIHypotTable hypot;            // filled by InitHypotTable
};

// One band of a tile, handed to the worker threads. Columns and rows are
// relative to the mapped area's top-left corner, ends exclusive. A module's
// declared block size must be at least this size; the bytes past it are unused.
struct BandBlock {
    SkeletonGlobals* globals;      // 0
    Fixed* coords;                 // 4: the band's first coordinate entry
    int32 firstColumn;             // 8
    int32 firstRow;                // 12
    int32 columnCount;             // 16
    int32 endColumn;               // 20
    int32 endRow;                  // 24
};
static_assert(sizeof(BandBlock) == 28, "band block head is 28 bytes");

// Where the skeleton tests the D > 23000 size limit.
enum SizeTest : int32 {
    sizeTestAtPrepare = 0,         // prepare shows the refusal and answers 1
    sizeTestInTables = 1,          // the module's BuildRadialTable refuses
};

// What a module supplies. One constant instance per module, given to
// FilterEntry at every call.
struct FilterModule {
    // ---- constants
    int32 globalsSize;             // bytes NewPtr'd for the module's globals, at least sizeof(SkeletonGlobals)
    int32 settingsSize;            // bytes of the SettingsHandle
    int32 threadBlockSize;         // bytes per band block, at least sizeof(BandBlock)
    SizeTest sizeTest;
    Boolean reserveMemory;         // prepare asks ((tile height + 2) x tile width + N) x 8 + 8; else 0
    Boolean maskPassOnCallingThread; // the mask-weighted pass runs on the host's thread alone

    // ---- parameters
    void (*InitModuleGlobals)(SkeletonGlobals* g);  // once, after allocation (codes, defaults)
    void (*SetDefaults)(SkeletonGlobals* g);        // the module's defaults into the globals
    void (*LoadParameters)(SkeletonGlobals* g);     // SettingsHandle to globals
    void (*StoreParameters)(SkeletonGlobals* g);    // globals to SettingsHandle
    PIDescriptorCallback ReadScriptParams;          // per-key reader: see ReadPlayMode below
    PIDescriptorCallback WriteScriptParams;         // writes every key; stores the last write's result

    // ---- tables (null AllocTables: one int32 table of entryCount entries)
    Boolean (*AllocTables)(SkeletonGlobals* g);     // at start, after entryCount is known
    void (*FreeTables)(SkeletonGlobals* g);         // at finish and on failure
    // Builds the tables for the mapped area (geometry already set by the
    // skeleton: columns, rows, centre, scales, lastIndex). May set result 1.
    void (*BuildRadialTable)(SkeletonGlobals* g);

    // ---- mapping: coordinates relative to the mapped area's top-left corner
    // One row: (source row, source column) 16.16 pairs for columns
    // firstColumn..endColumn-1 of row y, written to out.
    void (*MapRow)(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn, Fixed* out);
    // The same, each displacement weighted by the mask byte of its pixel (255: full, 0: none).
    void (*MapRowMasked)(const SkeletonGlobals* g, int32 y, int32 firstColumn, int32 endColumn,
                         const uint8* mask, Fixed* out);
    // Null, or: nonzero when the current parameters map along rows only,
    // with MapColumns giving one source
    // column per output column; every row of the tile is resampled from that
    // one row of columns with Interpolate1D.
    Boolean (*OneAxisRows)(const SkeletonGlobals* g);
    void (*MapColumns)(const SkeletonGlobals* g, int32 firstColumn, int32 endColumn, Fixed* out);
    // Nonzero: the band routine reports progress on every row instead of every 10 ticks.
    Boolean (*ReportEveryRow)(const SkeletonGlobals* g);

    // ---- dialog (the preview kit's; null for a module without a dialog)
    int16 (*RunDialog)(SkeletonGlobals* g);         // RunParamDialog: 0 OK, else the module's result
    void (*ShowAbout)(const AboutBoxRecord* about); // ShowKitAboutBox
    void (*ReserveDialogMemory)(SkeletonGlobals* g);// ReservePreviewMemory

    // ---- messages (null: none)
    // Tells the user why a target beyond kMaxTableSpan is refused: ShowTargetTooLarge.
    void (*ShowSizeRefusal)(SkeletonGlobals* g) = nullptr;
};

// The one exported entry of a kit filter forwards here:
//     extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 s, FilterRecord* r, int32* d, int16* res)
//     { FilterEntry(kBulge, s, r, d, res); }
void FilterEntry(const FilterModule& module, int16 selector, FilterRecord* record, int32* data, int16* result);

// The globals of the call in progress (the dialog code reads them); null before the first call.
SkeletonGlobals* CurrentGlobals();

// ---- pieces the kit and the modules call -----------------------------------

// Sets columns, rows, centre, scales and lastIndex from the mapped area (the
// target, or OutAreaRect during a proxy pass), then runs the module's
// BuildRadialTable. The preview calls this after every parameter change.
void BuildMappedTables(SkeletonGlobals* g);

// Filters the current OutAreaRect from the delivered input in bands of rows:
// each band maps a row's coordinates and resamples that row of every output
// plane with Interpolate2D (or Interpolate1D) while they are in cache. Does
// nothing without InPixels or OutPixels.
void ApplyFilter(SkeletonGlobals* g);

// FilterProxy of the preview: ApplyFilter while dialog pending is set, so
// that progress goes to the dialog.
void FilterProxy(SkeletonGlobals* g);

// D = 2 x max(columns, rows); the largest D the distance table serves.
constexpr int32 kMaxTableSpan = 23000;
constexpr int32 kMaxTileSide = 256;

// The size refusal's message box with the module's string IDS_TARGET_TOO_LARGE
// (kits/skeleton/SizeRefusal.cpp, linked into the module with its Win32 half).
void ShowTargetTooLarge(SkeletonGlobals* g);

// Shared by the modules' ReadScriptParams: dialog pending = (play mode 1).
void ReadPlayMode(SkeletonGlobals* g, const DescriptorAccess* access);

// The divisor of the tables' distance ratio: D - 4, never below 1, so that
// targets of 1 or 2 pixels do not divide by zero.
inline int32 TableSpanDivisor(int32 span) { return span - 4 > 0 ? span - 4 : 1; }

// ---- inline fixed point for the per-pixel loops: kits/skeleton/FastFixed.h

// A mask byte as a 16.16 weight: 0 gives 0, 255 exactly 1.0.
inline Fixed MaskWeight(uint8 m) { return (Fixed)(m * 257 + (m >> 7)); }
