// Variations: one colour adjustment (per channel black point, gamma, white
// point through a 256-entry table, then saturation) picked from thumbnails
// in the dialog. Filters on the host's thread in 512 x 256 tiles.

#include <math.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "kits/skeleton/TileRequests.h"
#include "filters/alternatives/Alternatives.h"

namespace {

// ---- parameters -----------------------------------------------------------------
constexpr OSType keyGammaRed = FourCC("RdGm"), keyGammaGreen = FourCC("GrnG"), keyGammaBlue = FourCC("BlGm");
constexpr OSType keyWhiteRed = FourCC("RdWh"), keyWhiteGreen = FourCC("GrnW"), keyWhiteBlue = FourCC("BlWh");
constexpr OSType keyBlackRed = FourCC("RdBl"), keyBlackGreen = FourCC("GrnB"), keyBlackBlue = FourCC("BlBl");
constexpr OSType keySaturation = FourCC("Strt");
// White, black and saturation are read within these limits; gamma is read as a plain float without
// them.
constexpr int32 kScriptMin = -1000, kScriptMax = 1000;

// Also sets the size of the first request when no dialog is shown.
constexpr int32 kMemoryReserve = 0x80000;
constexpr int32 kTileWidth = 512, kTileHeight = 256;

// Indexed by channel like the gamma, white and black arrays of the settings: 0 red, 1 green, 2
// blue.
const OSType kGammaKeys[3] = {keyGammaRed, keyGammaGreen, keyGammaBlue};
const OSType kWhiteKeys[3] = {keyWhiteRed, keyWhiteGreen, keyWhiteBlue};
const OSType kBlackKeys[3] = {keyBlackRed, keyBlackGreen, keyBlackBlue};

// The block comes from NewPtr with no set content. Clearing it makes the table and cell pointers
// null, which FreeTables and FreeCells rely on.
void InitGlobals(VariationGlobals* g)
{
    memset(g, 0, sizeof *g);
    for (int32 k = 0; k < kPositionCount; ++k)
        g->saturationSteps[k] = (int16)PositionSaturationStep(k);
    g->logTable = LogarithmTable();
}

// Skips null entries and resets the others, so it also serves after a partly failed allocation and
// can be called repeatedly.
void FreeTables(VariationGlobals* g)
{
    for (uint8*& table : g->tables) {
        if (table)
            DisposePtr((Ptr)table);
        table = nullptr;
    }
}

void FreeCells(VariationGlobals* g)
{
    if (g->cells)
        DisposePtr((Ptr)g->cells);
    g->cells = nullptr;
}

// Copies the stored settings into the working values from which BuildCurrentTables makes the
// tables. Changing the settings afterwards has no effect on a run until this is called again.
void LoadCurrentFromSettings(VariationGlobals* g)
{
    const VariationSettings* s = CurrentSettings(g->record);
    for (int32 c = 0; c < 3; ++c) {
        g->gamma[c] = s->gamma[c];
        g->black[c] = s->black[c];
        g->white[c] = s->white[c];
    }
    g->saturation = s->saturation;
}

// ---- scripting ------------------------------------------------------------------

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    VariationGlobals* g = (VariationGlobals*)globals;
    // The play mode replaces whatever DoParameters put here, so a scripted run shows the dialog
    // only when the script asks for it.
    g->dialogPending = access->DescriptorPlayMode == playDialogRequired;
    if (g->dialogPending)
        g->useLastSettings = 1;
    VariationSettings* s = CurrentSettings(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    // Stops at the first failed read as well as at the end of the keys. Keys that match none of
    // ours are passed over.
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        bool known = false;
        for (int32 c = 0; c < 3 && !known; ++c) {
            int32 value = 0;
            if (key == kGammaKeys[c]) {
                double d = 1.0;
                *result = reader->getFloatProc(*token, &d);
                if (*result == noErr)
                    s->gamma[c] = (float)d;
                known = true;
            } else if (key == kWhiteKeys[c] || key == kBlackKeys[c]) {
                *result = reader->getPinnedIntegerProc(*token, kScriptMin, kScriptMax, &value);
                // A failed read leaves the setting at its earlier value.
                if (*result == noErr)
                    (key == kWhiteKeys[c] ? s->white[c] : s->black[c]) = (int16)value;
                known = true;
            }
        }
        if (!known && key == keySaturation) {
            int32 value = 100;
            *result = reader->getPinnedIntegerProc(*token, kScriptMin, kScriptMax, &value);
            if (*result == noErr)
                s->saturation = (int16)value;
        }
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    VariationGlobals* g = (VariationGlobals*)globals;
    const VariationSettings* s = CurrentSettings(g->record);
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    int16 last = noErr;
    for (int32 c = 0; c < 3; ++c) {
        // The gamma is stored as a float, but putFloatProc takes the address of a double.
        const double d = s->gamma[c];
        last = writer->putFloatProc(*token, kGammaKeys[c], &d);
    }
    for (int32 c = 0; c < 3; ++c)
        last = writer->putIntegerProc(*token, kWhiteKeys[c], s->white[c]);
    for (int32 c = 0; c < 3; ++c)
        last = writer->putIntegerProc(*token, kBlackKeys[c], s->black[c]);
    last = writer->putIntegerProc(*token, keySaturation, s->saturation);
    *result = last;
    return last == noErr;
}

// ---- selectors ------------------------------------------------------------------

void DoParameters(VariationGlobals* g)
{
    // Also reached from DoPrepare when the host has no settings handle yet.
    FilterRecord* r = g->record;
    // An existing handle is kept, so the values of the last run remain the starting point. Only a
    // new one gets the defaults.
    if (!r->SettingsHandle) {
        r->SettingsHandle = NewHandle(sizeof(VariationSettings));
        if (!r->SettingsHandle) {
            g->result = memFullErr;
            return;
        }
        DefaultSettings((VariationSettings*)*r->SettingsHandle);
    }
    // Asks the first Continue call to show the dialog. DoFinish clears it, so a repeat without
    // this selector uses the stored settings unless a script sets it again.
    g->dialogPending = 1;
    if (!CheckProxiesSupported(r)) {
        g->result = resultAlreadyReported;   // no thumbnails can be shown
        return;
    }
    if (r->HostFeatureLevel > 0) {
        FreeCells(g);
        FreeTables(g);
    } else {
        g->result = errPlugInHostInsufficient;
    }
}

void DoPrepare(VariationGlobals* g)
{
    FilterRecord* r = g->record;
    g->useLastSettings = AltKeyDown() ? 1 : 0;
    r->MemoryReserve = kMemoryReserve;
    if (!r->SettingsHandle) {
        DoParameters(g);
        if (g->result != noErr)
            return;
    }
    // Comes after the handle exists: ReadScriptParams writes through CurrentSettings, which would
    // otherwise hand it the module's own fallback copy.
    UtilReadDescriptors(g, r->HandleProcs, r->DescriptorAccess, &ReadScriptParams, &g->result);
}

void DoStart(VariationGlobals* g)
{
    FilterRecord* r = g->record;
    // Modes outside these are refused before anything is allocated, so that exit has nothing to
    // free.
    switch (r->ImageMode) {
    case plugInModeGrayScale:
    case plugInModeDuotone: g->planeCount = 1; break;
    case plugInModeRGBColor: g->planeCount = 3; break;
    case plugInModeCMYKColor: g->planeCount = 4; break;
    default: g->result = filterBadMode; return;
    }
    // All three tables are needed even for one plane, because BuildCurrentTables fills each of
    // them. If one allocation fails, those already made are released.
    for (uint8*& table : g->tables) {
        table = (uint8*)NewPtr(256);
        if (!table) {
            FreeTables(g);
            g->result = memFullErr;
            return;
        }
    }
    if (!LoadVariationLayout(&g->layout)) {
        FreeTables(g);
        g->result = kResultNoLayout;
        return;
    }
    // Makes the next Continue call do the setup instead of filtering.
    g->processingStarted = 0;
    const Rect& t = r->TargetRect;
    g->targetWidth = t.right - t.left;
    g->targetHeight = t.bottom - t.top;
    // Needs the layout and the target size set above. The step and thumbnail size used below are
    // read only after it.
    ComputeVariationGeometry(g);

    const int32 step = g->proxyStep;
    // Sample rates are 16.16 fixed point and the rectangles are in reduced coordinates: with step
    // 4 the rate is 0x40000 and a target left of 100 becomes 25.
    r->InSampleRate = step << 16;
    r->InAreaRect.top = (int16)(t.top / step);
    r->InAreaRect.left = (int16)(t.left / step);
    r->InAreaRect.bottom = (int16)(r->InAreaRect.top + g->thumbnailHeight);
    r->InAreaRect.right = (int16)(r->InAreaRect.left + g->thumbnailWidth);
    r->OutAreaRect = r->InAreaRect;
    if (r->MaskPresent) {
        r->MaskSampleRate = r->InSampleRate;
        r->MaskAreaRect = r->SeparateAreaFlag ? r->OutAreaRect : r->InAreaRect;
    }
    SetPlaneRequests(r);
    r->OutFirstPlane = 0;
    r->OutLastPlane = (int16)(g->planeCount - 1);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;

    // The thumbnail request set up above stays in force for the dialog, and full resolution waits
    // until the first Continue call. The cells start cleared; without them the tables are released
    // too.
    if (g->dialogPending) {
        FreeCells(g);
        g->cells = (VariationCell*)NewPtrClear(kCellBlockCount * (int32)sizeof(VariationCell));
        if (!g->cells) {
            FreeTables(g);
            g->result = memFullErr;
        }
        return;
    }
    // Without the dialog the first request is a square of about the reserve,
    // at full resolution (no pixels are filtered on it).
    const int32 side = (int32)(sqrt((double)kMemoryReserve / g->planeCount) / step) * step;
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    // A step larger than the square's side would give 0, so at least one pixel is requested.
    SetFirstTile(r, side > 0 ? side : 1, side > 0 ? side : 1);
    r->InAreaRect = r->OutAreaRect;
    if (r->MaskPresent)
        r->MaskAreaRect = Rect{0, 0, 0, 0};
    LoadCurrentFromSettings(g);
}

// Must run once the working values are final and before the first tile is filtered, since every
// tile reads these same tables and limits.
void BuildCurrentTables(VariationGlobals* g)
{
    for (int32 c = 0; c < 3; ++c)
        BuildChannelTable(g->black[c], g->gamma[c], g->white[c], clipNone, g->tables[c]);
    BuildSaturationLimits(g->saturation, &g->saturationLimits);
}

// The first call after DoStart runs the dialog if one is pending, builds the tables and requests
// the first tile. Later calls each filter the tile that was delivered and request the next.
void FilterVariationsTile(VariationGlobals* g)
{
    FilterRecord* r = g->record;
    if (r->CancelCheckProc && r->CancelCheckProc()) {
        g->result = resultAlreadyReported;
        return;
    }
    if (!g->processingStarted) {
        // Runs at most once per start, while the buffers still hold the thumbnail request. A false
        // return ends the run before any table is built.
        if (g->dialogPending && !RunVariationsDialog(g)) {
            g->result = resultAlreadyReported;
            return;
        }
        g->processingStarted = 1;
        // Replaces the thumbnail rate with 1:1 before the tiles are laid out.
        r->InSampleRate = r->MaskSampleRate = 0x10000;
        BuildCurrentTables(g);
        // A target smaller than a tile sets the size: 300 x 100 pixels become a single tile of
        // that size.
        g->tileWidth = (int16)(g->targetWidth < kTileWidth ? g->targetWidth : kTileWidth);
        g->tileHeight = (int16)(g->targetHeight < kTileHeight ? g->targetHeight : kTileHeight);
        SetFirstTile(r, g->tileWidth, g->tileHeight);
        r->InAreaRect = r->OutAreaRect;
        // The host applies the selection to the result itself.
        if (r->MaskPresent)
            r->MaskAreaRect = Rect{0, 0, 0, 0};
        g->totalPixels = g->targetWidth * g->targetHeight;
        g->donePixels = 0;
        if (r->ProgressReportProc)
            r->ProgressReportProc(0, g->totalPixels);
        // Returns without touching pixels: the buffers still belong to the previous request, and
        // the host has to deliver the new one first.
        return;
    }

    if (r->InPixels && r->OutPixels) {
        const int32 width = r->InAreaRect.right - r->InAreaRect.left;
        const int32 rows = r->InAreaRect.bottom - r->InAreaRect.top;
        // Steps from one pixel to the next in bytes. Planes 0 to 3 in and 0 to 2 out give 4 and 3,
        // so input and output cannot share one step.
        const int32 inBytes = r->InLastPlane - r->InFirstPlane + 1;
        const int32 outBytes = r->OutLastPlane - r->OutFirstPlane + 1;
        // Pixels are interleaved as requested: input colour planes (and layer
        // planes), output colour planes only.
        const int32 inStep = inBytes, outStep = outBytes;
        const uint8* in = (const uint8*)r->InPixels;
        uint8* out = (uint8*)r->OutPixels;
        // Rows advance by the host's strides, which need not equal width x step.
        for (int32 y = 0; y < rows; ++y, in += r->InRowStride, out += r->OutRowStride) {
            g->donePixels += width;
            if (r->ProgressReportProc)
                r->ProgressReportProc(g->donePixels, g->totalPixels);
            ApplyChannelTables(in, inStep, out, outStep, width, g->tables[0], g->tables[1], g->tables[2]);
            // Works in place on the output the tables have just written, so it must follow them. A
            // single plane has no colour to saturate.
            if (g->planeCount > 1)
                ApplySaturation(out, outStep, width, g->saturationLimits, false);
        }
    }
    // AdvanceTile moves the output request; the input must be set to the same rectangle, or the
    // next tile would be filtered from other pixels.
    if (AdvanceTile(r, g->tileWidth))
        r->InAreaRect = r->OutAreaRect;
}

// Releases the memory of the run, then records the settings for scripting. The settings handle
// stays, so the next run can start from it.
void DoFinish(VariationGlobals* g)
{
    FilterRecord* r = g->record;
    FreeCells(g);
    FreeTables(g);
    g->dialogPending = 0;
    UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, &WriteScriptParams, &g->result);
}

}  // namespace

void DefaultSettings(VariationSettings* s)
{
    // Clears the fields not named below as well, since a new handle has no set content.
    memset(s, 0, sizeof *s);
    for (int32 c = 0; c < 3; ++c) {
        s->gamma[c] = 1.0f;
        s->black[c] = 0;
        s->white[c] = 255;
    }
    s->saturation = 100;
    s->mode = modeMidtones;
    s->position = 3;
    s->showClipping = 1;
}

// Never returns null. The pointer leads into the host's handle when there is one, so it should be
// fetched afresh rather than kept between calls. Otherwise every caller shares one static copy.
VariationSettings* CurrentSettings(FilterRecord* record)
{
    static VariationSettings own;
    static bool ownReady = false;
    if (record && record->SettingsHandle && *record->SettingsHandle)
        return (VariationSettings*)*record->SettingsHandle;
    // Defaults are filled in on first use only, so later changes to the fallback copy are kept.
    if (!ownReady) {
        DefaultSettings(&own);
        ownReady = true;
    }
    return &own;
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT1(int16 selector, FilterRecord* record, int32* data, int16* result)
{
    // The host keeps this word between calls; 0 means no globals yet. The pointer is stored as an
    // int32, which relies on 32-bit addresses.
    VariationGlobals* g = (VariationGlobals*)*data;
    if (!g) {
        g = (VariationGlobals*)NewPtr(sizeof(VariationGlobals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        InitGlobals(g);
        *data = (int32)g;
    }
    // Cleared on every call, since the globals outlive it and an earlier error would otherwise be
    // reported again.
    g->result = noErr;
    // Handled before the record is stored, because for this selector it is an AboutBoxRecord and
    // not a FilterRecord.
    if (selector == filterSelectorAbout) {
        ShowVariationsAbout((const AboutBoxRecord*)record);
        *result = g->result;
        return;
    }
    // Set anew on each call, so the handlers below work on the record passed with this selector.
    g->record = record;
    switch (selector) {
    case filterSelectorParameters: DoParameters(g); break;
    case filterSelectorPrepare: DoPrepare(g); break;
    case filterSelectorStart: DoStart(g); break;
    case filterSelectorContinue: FilterVariationsTile(g); break;
    case filterSelectorFinish: DoFinish(g); break;
    default: g->result = filterBadParameters; break;
    }
    *result = g->result;
}
