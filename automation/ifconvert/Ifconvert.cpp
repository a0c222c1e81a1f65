// Conditional mode change: the current document is changed to a chosen mode
// only when its present mode is one of a chosen set; where the host cannot
// change directly, it is first changed to 8 bits, to RGB or to greyscale.
// The settings live in the handle the host keeps for the module, and the
// change runs as one host step.

#include <initializer_list>
#include <string.h>

#include "Framework.h"
#include "resource.h"

namespace {

// ---- modes ----------------------------------------------------------------------------
enum : int32 { bitmap, greyscale, duotone, indexed, rgb, cmyk, lab, multichannel, modeCount };

// One row per mode, in the order of the enum above. The row index is also the bit number in
// sources and the entry number in the dialog's destination list, so a row cannot be moved alone.
struct ModeRow {
    OSType condition;        // SrcM's Cndn value
    OSType destination;      // DstM's class
    OSType values[2];        // the document's Md values (0: none)
    int32 checkBox;          // the dialog's box of the source bit
};
const ModeRow kModes[modeCount] = {
    {FourCC("UBtm"), FourCC("BtmM"), {FourCC("Btmp"), 0}, 9},
    {FourCC("UGry"), FourCC("Grys"), {FourCC("GryX"), FourCC("Gryc")}, 10},
    {FourCC("UDtn"), FourCC("DtnM"), {FourCC("Dtn "), 0}, 11},
    {FourCC("UInd"), FourCC("IndC"), {FourCC("Indl"), 0}, 16},
    {FourCC("URGB"), FourCC("RGBM"), {FourCC("RGBC"), FourCC("RGBF")}, 12},
    {FourCC("UCMY"), FourCC("CMYM"), {FourCC("CMSF"), FourCC("ECMY")}, 13},
    {FourCC("ULab"), FourCC("LbCM"), {FourCC("LbCF"), FourCC("LbCl")}, 14},
    {FourCC("UMlt"), FourCC("MltC"), {FourCC("Mlth"), 0}, 15},
};

constexpr OSType typeCondition = FourCC("Cndn");
constexpr OSType keySourceModes = FourCC("SrcM");
constexpr OSType keyDestinationMode = FourCC("DstM");
constexpr OSType keyFlatten = FourCC("Fltt");
constexpr OSType keyChannels = FourCC("NmbO");
// Differs from 0 and 1, and being non-zero it counts as true wherever flatten is tested with != 0.
constexpr uint8 kFlattenNotGiven = 255;

// Answers the mode index for a destination class, or -1 when no row has it; callers must test
// before using it as an index.
int32 ModeOfClass(OSType destination)
{
    for (int32 i = 0; i < modeCount; ++i)
        if (kModes[i].destination == destination)
            return i;
    return -1;
}

// Zero is refused explicitly, because rows with a single value hold 0 in the second slot and would
// otherwise match it. Both values of a row give the same index: GryX and Gryc are both 1.
int32 ModeOfValue(OSType value)
{
    for (int32 i = 0; i < modeCount; ++i)
        if (value && (kModes[i].values[0] == value || kModes[i].values[1] == value))
            return i;
    return -1;
}

// ---- settings, kept in the host's handle between runs --------------------------------------
struct ConditionalModeParams {
    uint32 sources;                    // 0: bit per mode index
    int32 destination;                 // 4: mode index
    PIActionDescriptor storedOptions;  // 8: the last change's options, or null
    OSType storedClass;                // 12
    uint8 flatten;                     // 16: 0, 1 or kFlattenNotGiven
    uint8 padding[3];
    PIPluginRef pluginRef;             // 20
};
// Checked only where pointers take 4 bytes: 4 + 4 + 4 + 4 + 1 + 3 + 4 = 24.
static_assert(sizeof(ConditionalModeParams) == 24 || sizeof(void*) != 4, "ConditionalModeParams is 24 bytes");
static_assert(offsetof(ConditionalModeParams, flatten) == 16, "ConditionalModeParams flatten");

// The parameters own storedOptions. Clearing the pointer after the free lets this be called again,
// as several paths below do, without freeing twice.
void DisposeStoredOptions(ConditionalModeParams& params)
{
    if (params.storedOptions)
        sDescriptor->Free(params.storedOptions);
    params.storedOptions = nullptr;
    params.storedClass = 0;
}

// ---- suites ------------------------------------------------------------------------------
const void* sPluginsSuite = nullptr;
const void* sZStringSuite = nullptr;

// The same table drives acquisition, release and the About dialog, so a suite added here is
// covered in all three. The count below has to be raised with it.
const InlineSuiteRequest kSuites[] = {
    {kDescriptorSuiteName, kDescriptorSuiteVersion, (const void**)&sDescriptor},
    {kListSuiteName, kListSuiteVersion, (const void**)&sList},
    {kReferenceSuiteName, kReferenceSuiteVersion, (const void**)&sReference},
    {kActionControlSuiteName, kActionControlSuiteVersion, (const void**)&sActionControl},
    {KDMBasicSuiteName, kKDMBasicSuiteVersion, (const void**)&sKdmBasic},
    {KDMDialogSuiteName, kKDMDialogSuiteVersion, (const void**)&sKdmDialog},
    {KDMItemSuiteName, kKDMItemSuiteVersion, (const void**)&sKdmItem},
    {KDMListSuiteName, kKDMListSuiteVersion, (const void**)&sKdmList},
    {KDMEntrySuiteName, kKDMEntrySuiteVersion, (const void**)&sKdmEntry},
    {kUIHooksSuiteName, kUIHooksSuiteVersion, (const void**)&sUIHooks},
    {kHandleSuiteName, kHandleSuiteVersion, (const void**)&sHandle},
    {kPluginsSuiteName, kPluginsSuiteVersion, &sPluginsSuite},
    {kZStringSuiteName, kZStringSuiteVersion, &sZStringSuite},
};
constexpr int32 kSuiteRows = (int32)(sizeof kSuites / sizeof kSuites[0]);
static_assert(kSuiteRows == 13, "ifconvert acquires 13 suites");

// Message n: string 16000 + n; errors for 3..9, warnings otherwise.
void ShowModeMessage(int32 n) { ShowIndexedAlert(n, n >= 3 && n <= 9); }
// These numbers select the message string and, through the range 3 to 9, whether it shows as an
// error or a warning.
enum : int32 {
    msgNoMatch = 1, msgNoSource = 2, msgNoProperties = 5, msgTo8Bits = 6, msgToRgb = 7, msgToGrey = 8,
    msgToDestination = 9, msgSameMode = 10,
};

// ---- the change ----------------------------------------------------------------------------
struct ConvertContext {
    // Carries two pointers through the host's single untyped callback argument. It owns neither;
    // DoIt keeps both alive until the step has returned.
    DescriptorExchange* exchange;
    ConditionalModeParams* params;
};

// The steps through 8 bits, RGB and greyscale that mode m needs to reach t.
void IntermediateSteps(int32 m, int32 t, bool sixteen, int32 channels, bool& to8, bool& viaRgb, bool& viaGrey)
{
    const bool bitmapOrDuotone = t == bitmap || t == duotone;
    // More than one flag can be set, and the caller plays them in the order 8 bits, RGB,
    // greyscale. For a 16-bit CMYK document going to indexed, to8 and viaRgb are set: it becomes
    // 8-bit, then RGB, then indexed.
    to8 = viaRgb = viaGrey = false;
    switch (m) {
    case bitmap: viaGrey = true; break;
    case greyscale: to8 = sixteen; break;
    case indexed:
        viaRgb = t == multichannel;
        viaGrey = bitmapOrDuotone;
        break;
    case rgb:
        // RGB and CMYK change into each other at 16 bits; for other targets the depth is reduced
        // first.
        to8 = sixteen && t != cmyk;
        viaGrey = bitmapOrDuotone;
        break;
    case cmyk:
        to8 = sixteen && t != rgb;
        viaRgb = t == indexed;
        viaGrey = bitmapOrDuotone;
        break;
    case lab:
        viaRgb = t == indexed;
        viaGrey = bitmapOrDuotone;
        break;
    case multichannel:
        // The channel count decides here. With 2 channels the way is through greyscale; with 3,
        // indexed and CMYK go through RGB; with 4, indexed still does but CMYK is reached
        // directly. Duotone takes greyscale at any count.
        viaRgb = channels >= 3 && (t == indexed || (t == cmyk && channels == 3));
        viaGrey = channels < 3 || t == duotone;
        break;
    default: break;
    }
}

// Answers 0 when the change was made, 1 after a message has told the user why not, -1 without a
// message for a mode outside the table, and userCanceledErr when the final change was cancelled.
// Nothing is played until the present mode has passed every test.
OSErr ConvertIfMatches(DescriptorExchange* exchange, ConditionalModeParams& params)
{
    if (params.sources == 0) {
        ShowModeMessage(msgNoSource);
        return 1;
    }
    PIActionDescriptor properties = nullptr;
    int32 channels = 0, depth = 0;
    OSType type = 0, value = 0;
    // Each read runs only if the one before it succeeded, so a single test after the free covers
    // all four calls.
    OSErr err = GetTarget(classDocument, &properties);
    if (err == 0)
        err = sDescriptor->GetInteger(properties, keyChannels, &channels);
    if (err == 0)
        err = sDescriptor->GetInteger(properties, keyDepth, &depth);
    if (err == 0)
        err = sDescriptor->GetEnumerated(properties, keyMode, &type, &value);
    if (properties)
        sDescriptor->Free(properties);
    if (err != 0) {
        ShowModeMessage(msgNoProperties);
        return 1;
    }
    const int32 mode = ModeOfValue(value);
    if (mode < 0)
        return -1;
    // Tested before the source set, so a document already in the destination mode gets this
    // message even when its bit is not set.
    if (mode == params.destination) {
        ShowModeMessage(msgSameMode);
        return 1;
    }
    // With sources 16, only bit 4, an RGB document (mode 4) passes, while a CMYK one (mode 5)
    // gives 16 & 32 = 0 and is turned away.
    if (!(params.sources & (1u << mode))) {
        ShowModeMessage(msgNoMatch);
        return 1;
    }
    bool to8, viaRgb, viaGrey;
    IntermediateSteps(mode, params.destination, depth == 16, channels, to8, viaRgb, viaGrey);
    // Each step acts on what the step before it left, so the order of these three blocks matters,
    // and a failure stops before the next one.
    if (to8) {
        EventDescriptor d;
        d.Integer(keyDepth, 8);
        if (PlayEvent(eventConvertMode, &d, playDialogDefault) != 0) {
            ShowModeMessage(msgTo8Bits);
            return 1;
        }
    }
    if (viaRgb) {
        EventDescriptor d;
        d.Class(keyTo, modeRGB);
        if (PlayEvent(eventConvertMode, &d, playDialogDefault) != 0) {
            ShowModeMessage(msgToRgb);
            return 1;
        }
    }
    if (viaGrey) {
        EventDescriptor d;
        // Flattening is declined for this intermediate change; the user's setting applies to the
        // final one only.
        d.Class(keyTo, modeGrey).Boolean(keyFlatten, false);
        if (PlayEvent(eventConvertMode, &d, playDialogDefault) != 0) {
            ShowModeMessage(msgToGrey);
            return 1;
        }
    }
    // The final change: the stored options when there are some.
    EventDescriptor d;
    // Stored options carry the details of an earlier change and go with the class they were stored
    // under. Without them only the destination's class is given.
    if (params.storedOptions)
        d.Object(keyTo, params.storedClass, params.storedOptions);
    else
        d.Class(keyTo, kModes[params.destination].destination);
    // A flatten that was not given (255) is played as true.
    d.Boolean(keyFlatten, params.flatten != 0);
    PIActionDescriptor result = nullptr;
    err = PlayEvent(eventConvertMode, &d, exchange->mode, &result);
    // The host's answer describes the change as it was really made, including what its dialog
    // altered, so it replaces the settings that DoIt later writes out.
    if (err == 0 && result) {
        OSType usedClass = 0;
        PIActionDescriptor used = nullptr;
        if (sDescriptor->GetObject(result, keyTo, &usedClass, &used) == 0) {
            // The old options are freed only once new ones are in hand; an answer without them
            // leaves the old ones stored. The new descriptor is now owned by params.
            DisposeStoredOptions(params);
            params.storedOptions = used;
            params.storedClass = usedClass;
        }
        Boolean flatten = 0;
        // An answer without the flatten key resets the setting to not given rather than to false.
        params.flatten = sDescriptor->GetBoolean(result, keyFlatten, &flatten) == 0 ? (flatten ? 1 : 0)
                                                                                    : kFlattenNotGiven;
    }
    if (result)
        sDescriptor->Free(result);
    // A cancel is passed on silently, since the user already knows about it.
    if (err == userCanceledErr)
        return userCanceledErr;
    if (err != 0) {
        ShowModeMessage(msgToDestination);
        return 1;
    }
    return 0;
}

OSErr PIAPI ConvertStep(void* context)
{
    ConvertContext* c = (ConvertContext*)context;
    return ConvertIfMatches(c->exchange, *c->params);
}

// ---- parameters -----------------------------------------------------------------------------
// false when the dialog must fix them; result -1 for a destination outside the table.
bool ReadParameters(PIActionDescriptor d, ConditionalModeParams& params, OSErr& result)
{
    result = 0;
    // The settings kept in the handle stay as they are, and the false answer makes DoIt open the
    // dialog on them.
    if (!d) {
        result = -1;
        return false;
    }
    PIActionList list = nullptr;
    if (sDescriptor->GetList(d, keySourceModes, &list) == 0) {
        uint32 count = 0, sources = 0;
        sList->GetCount(list, &count);
        for (uint32 i = 0; i < count; ++i) {
            OSType type = 0, value = 0;
            // An entry that cannot be read is skipped and does not spoil the rest of the list.
            if (sList->GetEnumerated(list, i, &type, &value) != 0)
                continue;
            for (int32 m = 0; m < modeCount; ++m)
                if (kModes[m].condition == value)
                    sources |= 1u << m;
        }
        // An empty list keeps the former sources. A list with entries replaces them: URGB and UCMY
        // give 16 + 32 = 48, and entries that match no row give 0, which the later checks report
        // as no source.
        if (count > 0)
            params.sources = sources;
        sList->Free(list);
    }
    OSType destination = 0;
    PIActionDescriptor options = nullptr;
    bool read = true;
    // The destination comes in two forms, a class with options or a bare class. The form with
    // options is tried first; WriteParameters produces the same two.
    if (sDescriptor->GetObject(d, keyDestinationMode, &destination, &options) == 0) {
        const int32 mode = ModeOfClass(destination);
        if (mode < 0) {
            // Not yet handed to params, so the options have to be freed here.
            sDescriptor->Free(options);
            result = -1;
            return false;
        }
        // Ownership of the options passes to params, and the former ones must go first or they
        // would leak.
        DisposeStoredOptions(params);
        params.storedOptions = options;
        params.storedClass = destination;
        params.destination = mode;
    } else if (sDescriptor->GetClass(d, keyDestinationMode, &destination) == 0) {
        const int32 mode = ModeOfClass(destination);
        if (mode < 0) {
            result = -1;
            return false;
        }
        params.destination = mode;
    } else {
        // The former destination stays, but the missing value makes the answer false, so the
        // dialog asks for it.
        read = false;
    }
    Boolean flatten = 0;
    if (sDescriptor->GetBoolean(d, keyFlatten, &flatten) == 0) {
        params.flatten = flatten ? 1 : 0;
    } else {
        params.flatten = kFlattenNotGiven;
        read = false;
    }
    return read;
}

// Builds a new descriptor that the caller owns on success. On failure the partly filled one is
// freed and *written is left untouched.
OSErr WriteParameters(const ConditionalModeParams& params, PIActionDescriptor* written)
{
    PIActionDescriptor d = nullptr;
    PIActionList list = nullptr;
    OSErr err = sDescriptor->Make(&d);
    if (err != 0)
        return err;
    err = sList->Make(&list);
    // Stops at the first failing put; an error from Make also keeps the loop from touching a list
    // that does not exist.
    for (int32 m = 0; m < modeCount && err == 0; ++m)
        if (params.sources & (1u << m))
            err = sList->PutEnumerated(list, typeCondition, kModes[m].condition);
    if (err == 0)
        err = sDescriptor->PutList(d, keySourceModes, list);
    // Freed whether or not the put succeeded, so no path below has to think of it.
    if (list)
        sList->Free(list);
    if (err == 0)
        err = params.storedOptions
                  ? sDescriptor->PutObject(d, keyDestinationMode, params.storedClass, params.storedOptions)
                  : sDescriptor->PutClass(d, keyDestinationMode, kModes[params.destination].destination);
    // Not given is written as true, in line with how the final change plays it.
    if (err == 0)
        err = sDescriptor->PutBoolean(d, keyFlatten, params.flatten != 0);
    if (err != 0) {
        sDescriptor->Free(d);
        return err;
    }
    *written = d;
    return 0;
}

// ---- the dialog "Form Shift" -------------------------------------------------------------
enum : int32 { itemOK = 1, itemCancel = 2, itemDestination = 5, itemAll = 17, itemNone = 18 };

// Null for a missing item, dialog or user data, so a notify procedure can test one pointer.
ConditionalModeParams* ParamsOf(KDMItemRef item)
{
    KDMDialogRef dialog = item ? sKdmItem->GetDialog(item) : nullptr;
    return dialog ? (ConditionalModeParams*)sKdmDialog->GetUserData(dialog) : nullptr;
}

void SetAllBoxes(KDMDialogRef dialog, bool on)
{
    for (const ModeRow& row : kModes)
        if (KDMItemRef box = DialogItem(dialog, row.checkBox))
            sKdmItem->SetBoolean(box, on);
}

// The boxes are set first, then the press gets its normal handling; without the second call the
// dialog manager would not see it.
void PIAPI AllNotifyProc(KDMItemRef item, KDMNotifierRef notifier)
{
    SetAllBoxes(sKdmItem->GetDialog(item), true);
    sKdmItem->DefaultNotify(item, notifier);
}

void PIAPI NoneNotifyProc(KDMItemRef item, KDMNotifierRef notifier)
{
    SetAllBoxes(sKdmItem->GetDialog(item), false);
    sKdmItem->DefaultNotify(item, notifier);
}

// The target document's mode through a reference to its Md property: the
// mode index, -1 outside the table; false when it cannot be read.
bool CurrentMode(int32& mode)
{
    EventReference reference;
    // The reference names the property first and then the document that holds it, so the host
    // returns the mode alone and not the whole document descriptor.
    reference.Property(classProperty, keyMode).Enumerated(classDocument, typeOrdinal, ordinalTarget);
    if (reference.error() != 0)
        return false;
    PIActionDescriptor result = nullptr;
    OSErr err = sActionControl->Get(&result, reference.get());
    OSType type = 0, value = 0;
    if (err == 0 && result)
        err = sDescriptor->GetEnumerated(result, keyMode, &type, &value);
    if (result)
        sDescriptor->Free(result);
    // The pointer is only compared with null here, not followed. A call that reports success but
    // returns nothing counts as a failure too.
    if (err != 0 || !result)
        return false;
    mode = ModeOfValue(value);
    return true;
}

// Only the call at the end passes the press on to the dialog manager. Each early return leaves the
// dialog open, so the user can correct the choice after the message. The choices are stored in
// params before the checks, so they stay there even if the dialog is cancelled afterwards.
void PIAPI OkNotifyProc(KDMItemRef item, KDMNotifierRef notifier)
{
    ConditionalModeParams* params = ParamsOf(item);
    KDMDialogRef dialog = sKdmItem->GetDialog(item);
    if (!params || !dialog)
        return;
    const int32 destination = SelectedListIndex(dialog, itemDestination);
    // With nothing selected in the list, the former destination is kept.
    if (destination >= 0 && destination < modeCount)
        params->destination = destination;
    uint32 sources = 0;
    for (int32 m = 0; m < modeCount; ++m)
        if (KDMItemRef box = DialogItem(dialog, kModes[m].checkBox))
            if (sKdmItem->GetBoolean(box))
                sources |= 1u << m;
    params->sources = sources;
    if (sources == 0) {
        ShowModeMessage(msgNoSource);
        return;
    }
    int32 mode = -1;
    if (!CurrentMode(mode)) {
        ShowModeMessage(msgNoProperties);
        return;
    }
    // A mode outside the table (-1) passes this test and the next; ConvertIfMatches later turns it
    // away. The guard also keeps -1 from being used as a shift count.
    if (mode >= 0 && mode == params->destination) {
        ShowModeMessage(msgSameMode);
        return;
    }
    if (mode >= 0 && !(sources & (1u << mode))) {
        ShowModeMessage(msgNoMatch);
        return;
    }
    sKdmItem->DefaultNotify(item, notifier);
}

// Brings the dialog to the state of params. Without params it answers -1, as there would be
// nowhere to put the choices.
int32 PIAPI FormShiftInitProc(KDMDialogRef dialog)
{
    ConditionalModeParams* params = (ConditionalModeParams*)sKdmDialog->GetUserData(dialog);
    if (!params)
        return -1;
    for (int32 m = 0; m < modeCount; ++m)
        if (KDMItemRef box = DialogItem(dialog, kModes[m].checkBox))
            sKdmItem->SetBoolean(box, (params->sources & (1u << m)) != 0);
    // The list must be filled before an entry can be selected. Its menu has to hold the modes in
    // table order, because the selected index is used directly as the mode index.
    FillListFromMenu(dialog, itemDestination, IDM_DESTINATIONS);
    SelectListIndex(dialog, itemDestination, params->destination);
    const struct {
        int32 id;
        KDMItemNotifyProc proc;
    } notifies[] = {{itemOK, OkNotifyProc}, {itemAll, AllNotifyProc}, {itemNone, NoneNotifyProc}};
    for (const auto& n : notifies)
        if (KDMItemRef item = DialogItem(dialog, n.id))
            sKdmItem->SetNotifyProc(item, n.proc);
    return 0;
}

// ---- entry -------------------------------------------------------------------------------------
int32 DoIt(AutomationMessage* message)
{
    DescriptorExchange* exchange = message->exchange;
    // Release is called with the full table even after a failed acquisition, so suites taken
    // before the failing row are given back.
    int32 result = AcquireSuites(gBasicSuite, kSuites, kSuiteRows);
    if (result != 0 || !exchange) {
        ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
        return result != 0 ? result : -1;
    }
    sUIHooks->MainWindow();
    // First run only: later runs find the handle in the message and start from the settings it
    // holds.
    if (!message->keptHandle) {
        Handle h = sHandle->New((int32)sizeof(ConditionalModeParams));
        Ptr address = nullptr;
        Boolean previous = 0;
        if (h)
            sHandle->SetLock(h, 1, &address, &previous);
        // A null address stands for both a failed allocation and a failed lock; only the second
        // leaves a handle to dispose of.
        if (!address) {
            if (h)
                sHandle->Dispose(h);
            ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
            return 1;
        }
        // Built on the stack and copied in whole, so the padding and the option pointer start at
        // zero. The defaults turn RGB (1 << 4 = 16) into CMYK.
        ConditionalModeParams defaults = {};
        defaults.sources = 1u << rgb;
        defaults.destination = cmyk;
        defaults.flatten = kFlattenNotGiven;
        memcpy(address, &defaults, sizeof defaults);
        // Unlocked again so that new and kept handles go through the same lock below.
        sHandle->SetLock(h, 0, &address, &previous);
        message->keptHandle = h;
    }
    Ptr address = nullptr;
    Boolean previous = 0;
    sHandle->SetLock(message->keptHandle, 1, &address, &previous);
    if (!address) {
        ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
        return 1;
    }
    // Refers straight into the locked block, so it holds only until the unlock near the end, and
    // every change made through it is kept for the next run.
    ConditionalModeParams& params = *(ConditionalModeParams*)address;
    params.pluginRef = message->pluginRef;

    OSErr read = 0;
    const bool complete = ReadParameters(exchange->descriptor, params, read);
    // The dialog appears when the host asks for it or when the descriptor lacked something; a
    // complete descriptor otherwise runs without it.
    if (!complete || exchange->mode == exchangeModeDialog) {
        const int32 before = params.destination;
        const int32 item = sKdmDialog->Modal((KDMPluginRef)message->pluginRef, "Form Shift", IDD_IFCONVERT, 0,
                                             FormShiftInitProc, &params);
        result = item == itemOK ? 0 : 1;
        // Options belong to the destination they were stored for. This is tested after a cancel
        // too, because a refused OK may already have changed the destination.
        if (params.destination != before)
            DisposeStoredOptions(params);
    }
    if (result == 0) {
        const int32 nameValue = sUIHooks->StepNameValue(message->pluginRef);
        EventReference reference;
        reference.Enumerated(classDocument, typeOrdinal, ordinalTarget);
        // Lives on this stack frame, which is enough because the result is taken from the finished
        // step.
        ConvertContext context = {exchange, &params};
        result = reference.error() != 0 ? reference.error()
                                        : sActionControl->RunAsStep(reference.get(), ConvertStep, &context, nameValue);
    }
    // Reached only after a successful change, so a cancelled or failed run leaves the host's
    // descriptor as it came.
    if (result == 0) {
        PIActionDescriptor written = nullptr;
        result = WriteParameters(params, &written);
        if (result == 0) {
            // The old descriptor goes only when its replacement is complete; if writing fails, the
            // host keeps the old one.
            if (exchange->descriptor)
                sDescriptor->Free(exchange->descriptor);
            exchange->descriptor = written;
            // The options now travel in the descriptor; the handle keeps
            // no pointer to the freed copy.
            DisposeStoredOptions(params);
        }
    }
    // After the last use of params and before the release, since the unlock itself needs the
    // handle suite.
    sHandle->SetLock(message->keptHandle, 0, &address, &previous);
    ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
    return result;
}

}  // namespace

// Answers 0 for null arguments and for calls it does not handle, so the host sees no error for
// them. Only the host's own do-it call reaches the conversion.
extern "C" __declspec(dllexport) int32 PIAPI ENTRYPOINT(const char* caller, const char* selector,
                                                        AutomationMessage* message)
{
    if (!caller || !selector || !message)
        return 0;
    // Both globals have to be set before either branch, because suites are acquired through
    // gBasicSuite.
    gPluginRef = message->pluginRef;
    gBasicSuite = message->basicSuite;
    if (strcmp(caller, kCallerInterface) == 0 && strcmp(selector, kSelectorAbout) == 0) {
        ShowAboutDialog(kSuites, kSuiteRows, IDD_ABOUT);
        return 0;
    }
    if (strcmp(caller, kCallerHost) != 0 || strcmp(selector, kSelectorDoIt) != 0)
        return 0;
    return DoIt(message);
}
