// The lighting filter's model and globals: the surface settings, up to 16
// lights, the geometry tying light positions to the dialog's work area, and
// the caches that let the preview recombine light quickly. Plain data: no
// Win32 header, so the model and the render engine build natively too.
#pragma once

#include <stddef.h>

#include "hostapi/FilterRecord.h"
#include "hostapi/SupportLibrary.h"

constexpr int kMaxLights = 16;
constexpr int kCircleSteps = 40;          // corners of a spot's footprint ellipse
constexpr int32 kLightSetBytes = 78480;   // the globals block the entry allocates
constexpr int32 kRenderRecordBytes = 66736;
constexpr int32 kHeightBufferBytes = 17424;
constexpr int kMaxRowSamples = 1024;      // samples one worker's row buffers hold

enum LightKind : uint32 { Omni = 0, Directional = 1, Spot = 2 };

struct LightSet;

struct ShortPoint {
    int16 x, y;
};

struct Light {
    uint32 kind;            // LightKind
    ShortPoint position;    // relative to origin, work-area pixels
    ShortPoint origin;      // the set's originX, originY when placed
    ShortPoint vector0;     // Directional: direction handle; Spot: first semi-axis
    ShortPoint vector1;     // Spot: second semi-axis
    int16 radius;           // Omni footprint
    uint16 color[3];        // R, G, B
    int16 intensity;        // slider level - 127
    int16 focus;            // level 0..256
    uint32 on;              // 1: contributes
    LightSet* owner;
    void* cache;            // never allocated; released by the destructor
    int32 cacheValid;
};

// A worker's row buffers for up to 1024 samples (bump rows: four samples per
// pixel of a 64-pixel tile row at most).
struct RowBuffers {
    float positions[kMaxRowSamples * 2];
    float normals[kMaxRowSamples * 3];
    int32 weights[1280];
    uint8 colours[kMaxRowSamples * 3];
    uint8 output[kMaxRowSamples * 3];
    int32 diffuse[kMaxRowSamples * 4];    // R, G, B in a 16-byte slot
    int32 specular[kMaxRowSamples * 4];
    int32 combined[kMaxRowSamples * 3];
};
static_assert(sizeof(RowBuffers) == 8192 + 12288 + 5120 + 3072 + 3072 + 16384 + 16384 + 12288, "row buffer set");

struct SampleCache {
    void* buffer;
    int32 valid;
};

enum SampleCacheIndex {
    cachePositions, cacheNormals, cacheWeights, cacheColours, cacheRowCounts, cacheDiffuse, cacheSpecular,
    kSampleCacheCount
};

struct LightSet {
    uint16 ambientColor[3];
    int16 material;
    int16 gloss;
    int16 exposure;
    int16 ambience;             // slider level - 127
    int16 bumpHeight;
    int32 whiteIsHigh;
    int32 dialogPending;
    int32 previewSourceComplete;
    int32 previewOn;
    int16 previewStep;          // reduction factor f
    int16 previewLeft, previewTop;
    int16 previewWidth, previewHeight;
    PreviewPixelMap workAreaMap;      // displayed; 3 bytes per pixel
    PreviewPixelMap previewSourceMap; // the reduced image
    PreviewPixelMap textureMap;       // the reduced texture channel, margin 3
    PreviewMaskEntry workAreaMask;    // used when the work-area map is version 1
    int16 sourceTileEdge;
    FilterRecord* filterRecord;       // of the current call
    PIThreadSet threadSet;
    uint16 lightCount;
    uint16 currentLight;
    int16 originX, originY;           // work-area centre
    int16 workAreaLeft;
    uint16 tilesTotal, tilesDone;
    float cosTable[kCircleSteps];
    float sinTable[kCircleSteps];
    void* dialogWindow;               // HWND
    void* sliderFont;                 // HFONT
    void* boldFont;                   // HFONT
    Light lights[kMaxLights];
    RowBuffers previewRows;           // the single-worker preview bump render
    int32* heightBuffer;
    int32 heightBufferBytes;
    int32 heightRowLength;
    int32 heightScale;
    int16 textureChannel;             // 0 none, k = host channel k - 1
    int32 texturePassDone;
    SampleCache caches[kSampleCacheCount];
    int32 paramsLoaded;
    int16 styleIndex;
};
static_assert(sizeof(LightSet) <= kLightSetBytes, "the light set fits its globals block");

// ---- the render record (in the SettingsHandle) -------------------------------

constexpr uint32 kRenderRecordMagic = 0x05BF44FD;
constexpr int kFalloffEntries = 1024;         // final pass; the preview uses 256

struct RenderLight {
    uint32 kind;
    int32 R, G, B;           // colour * intensity / 32
    float X, Y, Z;           // light point (Omni, Spot)
    float AX, AY, AZ;        // Directional: unit light vector; Spot: unit axis
    float cone;              // Spot: cosine of the half-angle
    float falloff[kFalloffEntries];
    float tableScale;
    float tableOrigin;
};
static_assert(sizeof(RenderLight) == 4148, "RenderLight");

struct RenderRecord {
    uint32 magic;            // kRenderRecordMagic
    uint32 version;          // 1
    uint16 revision;         // 1
    int16 gloss;
    int16 material;
    int16 exposure;
    int32 ambient[3];        // component * ambience / 64
    float unitScale;         // previewWidth / D
    uint16 lightCount;       // lights that are on
    RenderLight lights[kMaxLights];
    int16 textureChannel;
    int32 heightScale;       // 2 * bumpHeight, negated when black is high
};
static_assert(offsetof(RenderRecord, gloss) == 10, "RenderRecord gloss");
static_assert(offsetof(RenderRecord, ambient) == 16, "RenderRecord ambient");
static_assert(offsetof(RenderRecord, unitScale) == 28, "RenderRecord unit scale");
static_assert(offsetof(RenderRecord, lightCount) == 32, "RenderRecord light count");
static_assert(offsetof(RenderRecord, lights) == 36, "RenderRecord lights");
static_assert(sizeof(RenderRecord) <= kRenderRecordBytes, "the render record fits its settings handle");
