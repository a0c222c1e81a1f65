// Smart blur: parameters, scripting and the filter entry. The whole target
// is filtered in one continue call, the module requesting it stripe by
// stripe through AdvanceStateProc itself.

#include <string.h>

#include "filters/edgeblur/Edgeblur.h"

namespace {

// ---- parameters: name, default, range ----------------------------------------
constexpr float kRadiusDefault = 3.0f;        // 'Rds ', 0.1 to 100.0 pixels
constexpr float kThresholdDefault = 25.0f;    // 'Thsh', 0.1 to 100.0 levels
constexpr int16 kQualityDefault = qualityLow; // 'SmBQ': 5, 15 or 40 sweeps
constexpr int16 kModeDefault = smartBlurNormal; // 'SmBM'

constexpr OSType keyRadius = FourCC("Rds ");
constexpr OSType keyThreshold = FourCC("Thsh");
constexpr OSType keyQuality = FourCC("SmBQ");
constexpr OSType keyMode = FourCC("SmBM");
constexpr OSType qualityCodes[] = {FourCC("SBQL"), FourCC("SBQM"), FourCC("SBQH")};
constexpr int16 qualitySweeps[] = {qualityLow, qualityMedium, qualityHigh};
constexpr OSType modeCodes[] = {FourCC("SBMN"), FourCC("SBME"), FourCC("SBMO")};

// Serves radius and threshold alike, as both share the range 0.1 to 100. The test is written as
// !(v >= minimum) so that a NaN, which fails every comparison, also becomes 0.1.
float ClampReal(double v) { return !(v >= kRadiusMin) ? kRadiusMin : (v > kRadiusMax ? kRadiusMax : (float)v); }
// An unknown count falls back to the low quality: 7 sweeps become 5.
int16 ValidSweeps(int16 q) { return q == qualityMedium || q == qualityHigh ? q : (int16)qualityLow; }
int16 ValidMode(int16 m) { return m >= smartBlurNormal && m <= smartBlurEdgesOver ? m : (int16)smartBlurNormal; }
int16 QualityIndex(int16 sweeps) { return sweeps == qualityHigh ? 2 : (sweeps == qualityMedium ? 1 : 0); }
int16 Tenths(float v) { return (int16)(v * 10.0f + 0.5f); }

// Dereferences the handle without a test, so EnsureSettings has to succeed before anything that
// calls this.
SmartBlurSettings* Settings(FilterRecord* r) { return (SmartBlurSettings*)*r->SettingsHandle; }

// Creates the settings with their defaults once. An existing record is kept as it stands, even
// with values out of range; LoadParameters clamps those when it copies them. False means that no
// memory was available.
bool EnsureSettings(EdgeblurGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (r->SettingsHandle)
        return true;
    r->SettingsHandle = NewHandle(sizeof(SmartBlurSettings));
    if (!r->SettingsHandle)
        return false;
    SmartBlurSettings* s = Settings(r);
    s->radius = kRadiusDefault;
    s->threshold = kThresholdDefault;
    s->quality = kQualityDefault;
    s->mode = kModeDefault;
    return true;
}

// ---- scripting ------------------------------------------------------------------

Boolean PIAPI ReadScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    // Works through the descriptor key by key until the keys run out or a read fails. Keys other
    // than the four are passed over, and parameters without a key keep their present settings. A
    // failure leaves the keys read before it applied.
    EdgeblurGlobals* g = (EdgeblurGlobals*)globals;
    g->kit.dialogPending = access->DescriptorPlayMode == playDialogRequired;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    SmartBlurSettings* s = Settings(g->kit.record);
    OSType key = 0, type = 0;
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        if (key == keyRadius || key == keyThreshold) {
            double v = 0;
            *result = reader->getFloatProc(*token, &v);
            if (*result != noErr)
                break;
            // Written to the settings as well as the globals: DoPrepare calls LoadParameters
            // afterwards, which would otherwise overwrite the scripted value with the old setting.
            if (key == keyRadius)
                s->radius = g->values.radius = ClampReal(v);
            else
                s->threshold = g->values.threshold = ClampReal(v);
        } else if (key == keyQuality || key == keyMode) {
            OSType code = 0;
            *result = reader->getEnumeratedProc(*token, &code);
            if (*result != noErr)
                break;
            // A code missing from the table leaves index 0, so it selects low quality or normal
            // mode rather than failing.
            int16 index = 0;
            const OSType* codes = key == keyQuality ? qualityCodes : modeCodes;
            for (int16 i = 0; i < 3; ++i)
                if (codes[i] == code)
                    index = i;
            // Quality is kept as a sweep count but mode as the index itself, so modeCodes must
            // stay in the order of the mode values 0, 1, 2.
            if (key == keyQuality)
                s->quality = g->values.sweeps = qualitySweeps[index];
            else
                s->mode = g->values.mode = index;
        }
    }
    return *result == noErr;
}

Boolean PIAPI WriteScriptParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    // Writes the globals' values, not the settings. DoContinue has loaded them by the time
    // DoFinish asks for this, so the descriptor records what the filter ran with.
    const EdgeblurGlobals* g = (const EdgeblurGlobals*)globals;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    const double radius = g->values.radius, threshold = g->values.threshold;
    writer->putFloatProc(*token, keyRadius, &radius);
    writer->putFloatProc(*token, keyThreshold, &threshold);
    // The sweep count goes back through its index to a code: 15 sweeps give index 1 and the medium
    // code. The key doubles as the enumeration's type.
    writer->putEnumeratedProc(*token, keyQuality, keyQuality, qualityCodes[QualityIndex(g->values.sweeps)]);
    *result = writer->putEnumeratedProc(*token, keyMode, keyMode, modeCodes[ValidMode(g->values.mode)]);
    return *result == noErr;
}

// ---- requests ---------------------------------------------------------------------

// Planes 0..PlaneCount-1, request modes -2, the target's first row.
void SetStartRequests(FilterRecord* r)
{
    r->InFirstPlane = r->OutFirstPlane = 0;
    r->InLastPlane = r->OutLastPlane = (int16)(r->PlaneCount - 1);
    r->InRequestMode = r->OutRequestMode = r->MaskRequestMode = -2;
    r->InSampleRate = r->MaskSampleRate = 0x10000;
    r->OutAreaRect = r->TargetRect;
    // A single row is enough here, since SmartBlurStripes sets its own rectangles before each
    // advance.
    r->OutAreaRect.bottom = (int16)(r->TargetRect.top + 1);
    r->InAreaRect = r->OutAreaRect;
}

// Bottom equal to top makes a rectangle of no height, so nothing further is requested once the
// target is done or the dialog has ended the run.
void EmptyRequests(FilterRecord* r)
{
    r->InAreaRect.bottom = r->InAreaRect.top;
    r->OutAreaRect.bottom = r->OutAreaRect.top;
    r->MaskAreaRect = Rect{0, 0, 0, 0};
}

// ---- selectors ----------------------------------------------------------------------

void DoParameters(EdgeblurGlobals* g)
{
    if (!EnsureSettings(g)) {
        g->kit.result = memFullErr;
        return;
    }
    LoadParameters(g);
    // Makes the next continue call open the dialog. ReadScriptParams replaces this with the play
    // mode's demand when it runs during prepare.
    g->kit.dialogPending = 1;
    if (!WarnHostAdvanceStateAvailable(g->kit.record))
        g->kit.result = errPlugInHostInsufficient;
}

void DoPrepare(EdgeblurGlobals* g)
{
    FilterRecord* r = g->kit.record;
    // Settings may not exist yet if no parameters call came first, and both ReadScriptParams and
    // LoadParameters dereference them.
    if (!EnsureSettings(g)) {
        g->kit.result = memFullErr;
        return;
    }
    UtilReadDescriptors(g, r->HandleProcs, r->DescriptorAccess, ReadScriptParams, &g->kit.result);
    if (g->kit.result != noErr)
        return;
    // Follows the descriptor so that scripted values also reach the dialog's tenths and list
    // indices.
    LoadParameters(g);
    // The stripe walk calls this procedure without a test of its own, so its absence has to stop
    // the filter here.
    if (!r->AdvanceStateProc) {
        g->kit.result = errPlugInHostInsufficient;
        return;
    }
    // SmartBlurArea hands this figure on, and SmartBlurStripeHeight turns it into the number of
    // rows per stripe.
    r->MemoryReserve = r->MemoryAvailable / 4;
    if (g->kit.dialogPending)
        EdgeblurReservePreviewMemory(g);
}

void DoStart(EdgeblurGlobals* g)
{
    FilterRecord* r = g->kit.record;
    SetStartRequests(r);
    if (r->MaskPresent)
        r->MaskAreaRect = r->InAreaRect;
    // Existing threads are reused. A zero set is acceptable too: RelaxationSweep then runs its
    // sweeps on the calling thread.
    if (!g->threads)
        g->threads = PIThreadsInit(16);   // one pointer to the shared sweep pipeline
}

void DoContinue(EdgeblurGlobals* g)
{
    FilterRecord* r = g->kit.record;
    if (g->kit.dialogPending) {
        const int16 answer = EdgeblurRunDialog(g);
        // Any answer but noErr ends the run before a pixel is filtered, and it becomes the
        // selector's result.
        if (answer != noErr) {
            EmptyRequests(r);
            g->kit.result = answer;
            return;
        }
    }
    g->kit.dialogPending = 0;
    // Selects the final pass in SmartBlurArea, which is why the pixel pointers below can be null:
    // the stripes take theirs from the record.
    g->kit.previewPass = 0;
    // Values are taken from the settings again, so dialog edits count if StoreParameters has saved
    // them; others are dropped here.
    LoadParameters(g);
    // Has to precede SmartBlurArea, which derives its plane count from the requested planes.
    SetStartRequests(r);
    r->MaskAreaRect = Rect{0, 0, 0, 0};
    g->kit.result = SmartBlurArea(g, r->TargetRect.bottom - r->TargetRect.top, r->TargetRect.right - r->TargetRect.left,
                                  nullptr, 0, nullptr, 0, nullptr);
    // Runs after a failure or a cancel as well, so the last stripe's rectangles do not remain as a
    // request.
    EmptyRequests(r);
}

void DoFinish(EdgeblurGlobals* g)
{
    FilterRecord* r = g->kit.record;
    g->kit.dialogPending = 0;
    if (g->threads)
        PIThreadsEndThreads(g->threads);
    // Zeroed so that DoStart creates a new set for the next run instead of using the ended one.
    g->threads = 0;
    UtilWriteDescriptors(g, r->HandleProcs, r->DescriptorAccess, WriteScriptParams, &g->kit.result);
}

}  // namespace

// Clamps on the way from settings to globals and leaves the settings untouched. A stored radius of
// 3.0 gives 30 tenths, and a stored quality of 40 gives list index 2.
void LoadParameters(EdgeblurGlobals* g)
{
    const SmartBlurSettings* s = Settings(g->kit.record);
    g->values.radius = ClampReal(s->radius);
    g->values.threshold = ClampReal(s->threshold);
    g->values.sweeps = ValidSweeps(s->quality);
    g->values.mode = ValidMode(s->mode);
    g->radiusTenths = Tenths(g->values.radius);
    g->thresholdTenths = Tenths(g->values.threshold);
    g->qualityIndex = QualityIndex(g->values.sweeps);
    g->modeIndex = g->values.mode;
}

void StoreParameters(EdgeblurGlobals* g)
{
    SmartBlurSettings* s = Settings(g->kit.record);
    s->radius = g->values.radius;
    s->threshold = g->values.threshold;
    s->quality = g->values.sweeps;
    s->mode = g->values.mode;
}

// Run after each dialog edit so that the preview filters with what the controls show: 25 tenths
// become 2.5. Tenths are not clamped here, while a list index outside 0 to 2 falls back to the
// first entry.
void ConvertDialogValues(EdgeblurGlobals* g)
{
    g->values.radius = (float)(g->radiusTenths * 0.1);
    g->values.threshold = (float)(g->thresholdTenths * 0.1);
    g->values.sweeps = qualitySweeps[g->qualityIndex >= 0 && g->qualityIndex <= 2 ? g->qualityIndex : 0];
    g->values.mode = ValidMode(g->modeIndex);
}

// Gathers globals and record into one SmartBlurPass. The pixel pointers and strides matter to the
// preview pass alone.
int16 SmartBlurArea(EdgeblurGlobals* g, int32 rows, int32 columns, const uint8* in, int32 inStride, uint8* out,
                    int32 outStride, void (*previewTick)())
{
    FilterRecord* r = g->kit.record;
    SmartBlurPass pass{};
    pass.record = r;
    pass.values = g->values;
    pass.rows = rows;
    pass.columns = columns;
    // The last plane is inclusive: planes 0 to 2 make 3.
    pass.planes = r->InLastPlane - r->InFirstPlane + 1;
    pass.memoryReserve = r->MemoryReserve;
    pass.preview = g->kit.previewPass != 0;
    pass.in = in;
    pass.inStride = inStride;
    pass.out = out;
    pass.outStride = outStride;
    pass.previewTick = previewTick;
    pass.threads = g->threads;
    return SmartBlurStripes(pass);
}

extern "C" __declspec(dllexport) void PIAPI ENTRYPOINT(int16 selector, FilterRecord* record, int32* data,
                                                       int16* result)
{
    EdgeblurGlobals* g = (EdgeblurGlobals*)(intptr_t)*data;
    if (!g) {
        g = (EdgeblurGlobals*)NewPtr(sizeof(EdgeblurGlobals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        // Zeroed globals mean no threads, no pending dialog and no record, which DoStart and
        // DoContinue rely on.
        memset(g, 0, sizeof *g);
        g->values = SmartBlurValues{kRadiusDefault, kThresholdDefault, kQualityDefault, kModeDefault};
        *data = (int32)(intptr_t)g;
    }
    // Cleared for each call because the selectors set it just when something goes wrong.
    g->kit.result = noErr;
    // The about call passes an AboutBoxRecord in this parameter, so it must not be kept as the
    // filter record.
    if (selector != filterSelectorAbout)
        g->kit.record = record;
    // Comes before the dispatch because the dialog's callbacks reach their globals through what is
    // bound here.
    EdgeblurBindKit(g);
    switch (selector) {
    case filterSelectorAbout: EdgeblurShowAbout((const AboutBoxRecord*)(void*)record); break;
    case filterSelectorParameters: DoParameters(g); break;
    case filterSelectorPrepare: DoPrepare(g); break;
    case filterSelectorStart: DoStart(g); break;
    case filterSelectorContinue: DoContinue(g); break;
    case filterSelectorFinish: DoFinish(g); break;
    default: g->kit.result = filterBadParameters; break;
    }
    *result = g->kit.result;
}
