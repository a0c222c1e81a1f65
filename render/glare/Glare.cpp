// Lens flare: settings, scripting parameters and the selectors. The whole
// target is painted at once into the output buffer, which arrives holding
// the current pixels; the input is one row only.

#include <windows.h>

#include "hostapi/SupportLibraryUI.h"
#include "kits/plain/PlainKit.h"
#include "kits/skeleton/FilterEntry.h"
#include "render/glare/Glare.h"
#include "render/glare/resource.h"

namespace {

// Set by Remember at the start of each selector except About, and null until the first of them has
// run. CurrentGlareGlobals hands it to code outside this file.
GlareGlobals* gGlobals = nullptr;

// Type 1 has no dialog button: it is reached by scripting alone.
const OSType kLensCodes[4] = {FourCC("Zm  "), FourCC("PnVs"), FourCC("Nkn "), FourCC("Nkn1")};

int16 LensOfCode(OSType code)
{
    // Tests the first three codes; the fourth and any unknown code both come out as lensPrime105.
    // The table is indexed by lens type, so its order must match the enum.
    for (int16 lens = lensZoom; lens < lensPrime105; ++lens)
        if (code == kLensCodes[lens])
            return lens;
    return lensPrime105;
}

// A lens type outside the known range is written as the last code, which LensOfCode reads back as
// lensPrime105.
OSType CodeOfLens(int16 lens) { return lens >= lensZoom && lens < lensPrime105 ? kLensCodes[lens] : kLensCodes[3]; }

// ---- scripting parameters ---------------------------------------------------------

Boolean PIAPI ReadFlareParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    GlareGlobals* g = (GlareGlobals*)globals;
    // The play mode replaces whatever DoParameters put here, so a script decides for itself
    // whether the dialog appears.
    g->engine.dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    FlareSettings* settings = Settings(g->record);
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    int32 flags = 0;
    // Runs until the reader has no more keys or a value fails to read. Unknown keys are passed
    // over, and keys that do not occur leave their settings as they were.
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, &flags)) {
        if (key == keyBrightness) {
            int32 value = kDefaultSettings.brightness;
            *result = reader->getPinnedIntegerProc(*token, kBrightnessMin, kBrightnessMax, &value);
            // Stored only after a good read, and pinned to the brightness range before it is
            // narrowed. Without a settings block the value is read and dropped.
            if (*result == noErr && settings)
                settings->brightness = (int16)value;
        } else if (key == keyFlareCentre) {
            double h = 0, v = 0;
            if (UtilReadPointDescriptor(access, *token, &h, &v) != noErr) {
                *result = filterBadParameters;
                // Leaves the key loop, as the chain of ifs is not a switch; the error in the
                // result then makes the function return false.
                break;
            }
            if (settings) {
                // Fractions of the target's width and height, which is how the recipes use them:
                // 0.5 is the middle.
                settings->centreX = (float)h;
                settings->centreY = (float)v;
            }
        } else if (key == keyLens) {
            OSType code = 0;
            *result = reader->getEnumeratedProc(*token, &code);
            if (*result == noErr && settings)
                settings->lensType = LensOfCode(code);
        }
    }
    return *result == noErr;
}

Boolean PIAPI WriteFlareParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    GlareGlobals* g = (GlareGlobals*)globals;
    const FlareSettings* settings = Settings(g->record);
    // Without settings nothing is recorded, and the result stays as the caller set it.
    if (!settings)
        return 0;
    access->DescriptorRecordMode = 0;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    writer->putIntegerProc(*token, keyBrightness, settings->brightness);
    UtilWritePointDescriptor(access, *token, keyFlareCentre, settings->centreX, settings->centreY);
    *result = writer->putEnumeratedProc(*token, keyLens, typeLens, CodeOfLens(settings->lensType));
    return *result == noErr;
}

// ---- the engine's surroundings -------------------------------------------------------

int32 BandCount(void* context) { return PIThreadsGetNumThreads(((GlareGlobals*)context)->threadSet); }
void* BandBlock(void* context, int32 index) { return PIThreadsGetParamsPtr(((GlareGlobals*)context)->threadSet, index); }
// A block whose worker has not begun when the calling thread is done with its
// own runs on the calling thread: a worker the system holds up holds up no run.
void RunBands(void* context, FlareBandRoutine routine)
{
    const PIThreadSet set = ((GlareGlobals*)context)->threadSet;
    PIThreadsDoShared(PIThreadsGetNumThreads(set), set, routine);
}

bool CancelRequested(void* context)
{
    const FilterRecord* record = ((GlareGlobals*)context)->record;
    // A host without the callback counts as never cancelling.
    return record->CancelCheckProc && record->CancelCheckProc();
}

void Progress(void* context, int32 done, int32 total)
{
    const FilterRecord* record = ((GlareGlobals*)context)->record;
    if (record->ProgressReportProc)
        record->ProgressReportProc(done, total);
}

int16 HostRandom(void*) { return Random(); }

// ---- selectors --------------------------------------------------------------------------

void InitGlobals(GlareGlobals* g)
{
    // Starts the engine from its default state. The bound surroundings go with it, so they have to
    // be bound again before painting.
    g->engine = FlareEngine();
    for (int32 i = 0; i < 4; ++i)
        g->lensCodes[i] = kLensCodes[i];
}

void DoAbout(const AboutBoxRecord* about) { ShowAboutBox(about); }

void DoParameters(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    // An existing handle is kept, so earlier settings survive; only a new one receives the
    // defaults.
    if (!record->SettingsHandle) {
        record->SettingsHandle = NewHandle(sizeof(FlareSettings));
        if (!record->SettingsHandle) {
            g->result = memFullErr;
            return;
        }
        *Settings(record) = kDefaultSettings;
    }
    // Entering through the parameters asks for the dialog. A script read later in DoPrepare can
    // take that back.
    g->engine.dialogPending = 1;
    if (!CheckProxiesSupported(record))
        g->result = resultAlreadyReported;
    else if (record->HostFeatureLevel < 1)
        g->result = errPlugInHostInsufficient;
}

void DoPrepare(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    // Cleared here because the set is first created in DoStart.
    g->threadSet = 0;
    // With no settings block yet, DoParameters makes one and runs its host checks as well.
    if (!record->SettingsHandle) {
        DoParameters(g);
        if (g->result != noErr)
            return;
    }
    g->result = ReadScriptDescriptors(g, record, ReadFlareParams);
    // Decided after the descriptors are read, since ReadFlareParams may have changed
    // dialogPending. For the dialog just a scaled proxy of the target is requested.
    if (g->result == noErr && g->engine.dialogPending) {
        HWND owner = record->WindowInfo ? (HWND)record->WindowInfo->hostWindow : nullptr;
        NewCalcProxyRect(PlainInstance(), IDD_FLARE, owner, IDC_PICTURE, &record->TargetRect, &record->OutAreaRect,
                         &record->InSampleRate);
        record->InAreaRect = record->OutAreaRect;
    }
}

// The whole target as output, its first row as input.
void RequestFullSize(FilterRecord* record)
{
    record->OutAreaRect = record->TargetRect;
    record->InAreaRect = record->TargetRect;
    record->InAreaRect.bottom = (int16)(record->InAreaRect.top + 1);
}

void DoStart(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    if (record->ImageMode != plugInModeRGBColor) {
        g->result = filterBadMode;
        return;
    }
    // Lives until DoFinish, so the dialog and the final painting can share one table.
    g->screenTable = (uint8*)NewPtr(kScreenTableBytes);
    if (!g->screenTable) {
        g->result = memFullErr;
        return;
    }
    BuildScreenTable(g->screenTable);
    // With the dialog still to come, the proxy rectangles from DoPrepare stay in place and
    // DoContinue asks for the full size later.
    if (!g->engine.dialogPending)
        RequestFullSize(record);
    // Copies the rectangles and the rate chosen above, so it has to come after them.
    if (record->MaskPresent) {
        record->MaskSampleRate = record->InSampleRate;
        record->MaskAreaRect = record->SeparateAreaFlag ? record->OutAreaRect : record->InAreaRect;
    }
    record->OutFirstPlane = record->InFirstPlane = 0;
    record->OutLastPlane = record->InLastPlane = (int16)(record->PlaneCount - 1);
    // For a layer, the input takes in the extra planes: 3 colour planes and 1 transparency plane
    // give a last plane of 3 + 1 - 1 = 3. The output range is left alone.
    if (!record->SeparateAreaFlag && record->InLayerColourPlanes &&
        (record->InTransparencyPlanes || record->InLayerMaskPlanes || record->InOtherMaskPlanes))
        record->InLastPlane = (int16)(record->InLayerColourPlanes + record->InTransparencyPlanes +
                                      record->InLayerMaskPlanes + record->InOtherMaskPlanes - 1);
    record->InRequestMode = record->OutRequestMode = record->MaskRequestMode = -2;
    g->threadSet = PIThreadsInit(kFlareBandBlockBytes);
}

void PaintTarget(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    const FlareSettings* settings = Settings(record);
    if (!settings) {
        g->result = filterBadParameters;
        return;
    }
    const int32 rows = record->TargetRect.bottom - record->TargetRect.top;
    const int32 columns = record->TargetRect.right - record->TargetRect.left;
    g->rows = rows;
    g->columns = columns;
    // The setting is a percentage: 100 gives 1.0, the B of the recipes.
    const float brightness = settings->brightness * 0.01f;
    // The length depends on brightness as well as width, because the radii of several glows grow
    // with both.
    const int32 length = FullSizeProfileLength(columns, brightness);
    uint8* arrays[4] = {};
    for (uint8*& a : arrays) {
        a = length > 0 ? (uint8*)NewPtr(length) : nullptr;
        if (!a) {
            // The array starts out all null, so this frees exactly the blocks made before the
            // failure. A length of zero or less also ends here, as out of memory.
            for (uint8* made : arrays)
                if (made)
                    DisposePtr((Ptr)made);
            g->result = memFullErr;
            return;
        }
    }
    FlareRenderRecord& render = g->render;
    render.lensType = settings->lensType;
    render.rows = (int16)rows;
    render.columns = (int16)columns;
    render.brightness = brightness;
    render.centreX = settings->centreX;
    render.centreY = settings->centreY;
    render.pixels = (uint8*)record->OutPixels;
    render.rowStride = record->OutRowStride;
    // When the host gives no positive step, the planes are taken as interleaved: planes 0 to 2
    // give a step of 3.
    render.columnStride = record->OutColumnStride > 0 ? record->OutColumnStride
                                                      : record->OutLastPlane - record->OutFirstPlane + 1;
    FlareEngine& e = g->engine;
    // Cleared first, so that Stopped and the check after rendering see this pass alone.
    e.result = 0;
    e.phase = streakFromStart;
    e.screen = g->screenTable;
    SetFlareProfiles(e, arrays[0], arrays[1], arrays[2], length);
    BindFlareSurroundings(g);
    // Needs a buffer and room for three colour bytes per pixel; otherwise nothing is painted and
    // no error is set.
    if (render.pixels && render.columnStride >= 3)
        RenderFlare(render, e);
    // The engine's own code stays inside; the host gets a result for which it shows no further
    // message.
    if (e.result)
        g->result = resultAlreadyReported;
    // The engine lets go of the arrays before they are freed, so it keeps no pointer to released
    // memory.
    SetFlareProfiles(e, nullptr, nullptr, nullptr, 0);
    for (uint8* a : arrays)
        DisposePtr((Ptr)a);
    // Empty rectangles tell the host that there is nothing more to process, which ends its calls
    // to continue.
    record->InAreaRect = record->OutAreaRect = Rect{0, 0, 0, 0};
    if (record->MaskPresent)
        record->MaskAreaRect = Rect{0, 0, 0, 0};
}

void DoContinue(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    // Without a dialog one call paints everything. With one, the first call runs the dialog on the
    // proxy and asks for full-size buffers, and the next call, with the flag cleared, paints.
    if (!g->engine.dialogPending) {
        PaintTarget(g);
        return;
    }
    if (!RunFlareDialog(g)) {
        // A dialog closed without an error still has to stop the filter, so it gets a result of
        // its own; a real error is kept.
        if (g->result == noErr)
            g->result = resultAlreadyReported;
        return;
    }
    g->engine.dialogPending = 0;
    RequestFullSize(record);
    if (!EmptyRect(&record->MaskAreaRect))
        record->MaskAreaRect = record->OutAreaRect;
    // 0x10000 is 1.0 in 16.16, full size in place of the proxy's reduced rate. It is set after the
    // dialog, which works on the proxy.
    record->MaskSampleRate = record->InSampleRate = 0x10000;
}

void DoFinish(GlareGlobals* g)
{
    FilterRecord* record = g->record;
    g->engine.dialogPending = 0;
    // The threads end before the screen table is freed, so no worker is left that could read it.
    PIThreadsEndThreads(g->threadSet);
    g->threadSet = 0;
    if (g->screenTable)
        DisposePtr((Ptr)g->screenTable);
    g->screenTable = nullptr;
    // The engine's pointer referred to the block just freed.
    g->engine.screen = nullptr;
    WriteScriptDescriptors(g, record, WriteFlareParams, &g->result);
}

void Remember(GlareGlobals* g) { gGlobals = g; }

void About(const AboutBoxRecord* about) { DoAbout(about); }
void Parameters(GlareGlobals* g) { Remember(g); DoParameters(g); }
void Prepare(GlareGlobals* g) { Remember(g); DoPrepare(g); }
void Start(GlareGlobals* g) { Remember(g); DoStart(g); }
void Proceed(GlareGlobals* g) { Remember(g); DoContinue(g); }
void Finish(GlareGlobals* g) { Remember(g); DoFinish(g); }

// Filled by position, so the order must match the selector fields; InitGlobals comes last.
const FilterSelectors<GlareGlobals> kSelectors = {About, Parameters, Prepare, Start, Proceed, Finish, InitGlobals};

}  // namespace

GlareGlobals* CurrentGlareGlobals() { return gGlobals; }

FlareSettings* Settings(const FilterRecord* record)
{
    // Checks the record, the handle and the block it points to, so callers have a single null to
    // test.
    return record && record->SettingsHandle && *record->SettingsHandle ? (FlareSettings*)*record->SettingsHandle
                                                                       : nullptr;
}

void BindFlareSurroundings(GlareGlobals* g)
{
    FlareSurroundings& s = g->engine.surroundings;
    // Must run before painting, because progress, cancel polls and the band threads all reach the
    // host through these entries. The globals have to outlive the engine's use of them.
    s.context = g;
    s.BandCount = BandCount;
    s.BandBlock = BandBlock;
    s.RunBands = RunBands;
    s.CancelRequested = CancelRequested;
    s.Progress = Progress;
    s.Random = HostRandom;
}

FILTER_ENTRY_POINT(kSelectors)
