// Lens flare: a synthetic camera flare screened into an RGB image. The
// engine and the recipes (FlareEngine.h, FlareRecipes.h) paint; this module
// holds the settings, the scripting parameters, the selectors and the
// dialog with its thumbnail.
#pragma once

#include "hostapi/SupportLibrary.h"
#include "render/glare/FlareRecipes.h"

// Settings record in SettingsHandle.
struct FlareSettings {
    float centreX;         // fraction of the width
    float centreY;         // fraction of the height
    int16 brightness;      // percent, kBrightnessMin..kBrightnessMax
    int16 lensType;        // lensZoom..lensPrime105
};
static_assert(sizeof(FlareSettings) == 12, "the settings record is 12 bytes");

constexpr int16 kBrightnessMin = 10;
constexpr int16 kBrightnessMax = 300;
constexpr FlareSettings kDefaultSettings = {0.4f, 0.4f, 100, lensZoom};

constexpr OSType keyBrightness = FourCC("Brgh");
constexpr OSType keyFlareCentre = FourCC("FlrC");
constexpr OSType keyLens = FourCC("Lns ");
constexpr OSType typeLens = FourCC("Lns ");

struct GlareGlobals {
    PIThreadSet threadSet;
    int16 result;
    int16 centreColumn, centreRow;    // flare centre in thumbnail pixels
    int16 brightness;                 // as being edited
    int16 thumbWidth, thumbHeight;    // tw, th
    int32 rows, columns;              // of the target
    uint8* thumbProfiles;             // the dialog's four profile arrays, one block
    uint8* screenTable;               // kScreenTableBytes, start to finish
    uint8* savedProxy;                // the proxy as delivered, thumbRowBytes a row
    uint8* thumbnail;                 // the picture shown: the saved proxy with the flare
    int32 thumbRowBytes, thumbColumnBytes;
    Rect picture;                     // inside item 102
    FlareEngine engine;               // phase, dialog pending, result word, profiles
    FlareRenderRecord render;
    FilterRecord* record;
    OSType lensCodes[4];
};

// The globals of the running call (the dialog procedure reaches them here).
GlareGlobals* CurrentGlareGlobals();
FlareSettings* Settings(const FilterRecord* record);
// The engine's surroundings over the module's thread set and the host.
void BindFlareSurroundings(GlareGlobals* g);

// The dialog (GlareDialog.cpp): true when confirmed, the settings then hold
// the choices; false with g->result 1 (or -108).
bool RunFlareDialog(GlareGlobals* g);
