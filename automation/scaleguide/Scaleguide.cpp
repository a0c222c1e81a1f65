// Image size wizard: a resized copy of the current document. For print the
// user gives the printed size, the screen frequency and a quality factor
// (resolution = frequency x quality); for the screen the size in pixels,
// with a preview. The copy is a duplicate under a fresh name, resized by a
// bicubic image-size event and left open.

#include <stdio.h>
#include <string.h>

#include <string>

#include "ScaleMath.h"
#include "Wizard.h"
#include "hostapi/SupportLibraryUI.h"
#include "resource.h"

namespace {

// ---- suites -----------------------------------------------------------------------
const KDMDialogGroupSuite* sKdmDialogGroup = nullptr;

// AcquireSuites and ReleaseSuites are both given this table, so a suite added here is asked for
// and given back without further code. The count asserted below has to be raised with it.
const SuiteRequest kSuites[] = {
    SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_ACTION,
    SUITE_ROW_KDM_BASIC, SUITE_ROW_KDM_DIALOG, SUITE_ROW_KDM_ITEM, SUITE_ROW_KDM_NOTIFIER,
    SUITE_ROW_KDM_LIST, SUITE_ROW_KDM_ENTRY, SUITE_ROW_KDM_TRACKER, SUITE_ROW_KDM_DRAWER,
    {KDMDialogGroupSuiteName, kKDMDialogGroupSuiteVersion, (const void**)&sKdmDialogGroup},
};
constexpr int32 kSuiteRows = (int32)(sizeof kSuites / sizeof kSuites[0]);
static_assert(kSuiteRows == 13, "scaleguide acquires 13 suites");

// ---- codes and limits -------------------------------------------------------------
constexpr OSType eventDuplicate = FourCC("Dplc");
constexpr OSType eventSelect = FourCC("slct");
constexpr OSType keyName = FourCC("Nm  ");
constexpr OSType keyTitle = FourCC("Ttl ");
constexpr OSType keyChannelCount = FourCC("NmbO");
constexpr OSType keyDocumentCount = FourCC("NmbD");
constexpr OSType keySaving = FourCC("Svng");
constexpr OSType typeYesNo = FourCC("YsN ");
constexpr OSType valueNo = FourCC("N   ");
constexpr OSType classHistoryState = FourCC("HstS");
constexpr OSType ordinalPrevious = FourCC("Prvs");
constexpr OSType keyInterpolation = FourCC("Intr");
constexpr OSType typeInterpolation = FourCC("Intp");
constexpr OSType valueBicubic = FourCC("Bcbc");

constexpr int32 kLargestSide = 30000;   // pixels, either side
constexpr double kSmallestField = 0.01;
// In the order of the radio buttons 5 to 9 on the frequency page, which finds a button as 5 plus
// the index. Button 10 stands for a frequency that is not in this list.
constexpr int16 kFrequencies[5] = {65, 85, 133, 150, 200};
constexpr int32 kWarningNone = 0, kWarningTooLarge = 1, kWarningLarger = 2;
const WizardRule kRule = {13, 232, 478, 232};
const char kDialogName[] = "Scale Image Guide";

// String indexes of list 16000.
constexpr int32 kStringDuplicateBase = 21, kStringLarger = 31, kStringTooLarge = 32;
constexpr int32 kStringTitle = 51, kStringVersion = 52;

// ---- the wizard's state -------------------------------------------------------------
struct WizardState {
    int32 page = IDD_INTRO;
    // Where Back on the finish page leads: the page that last asked for a resize.
    int32 returnPage = IDD_QUALITY;
    bool forPrint = true;
    // The document at the start.
    double resolution = 72;
    double width = 0, height = 0;   // pixels
    int32 channels = 3;
    int32 depth = 8;
    char title[256] = "";
    // The two size fields are held to this proportion: a change to one side recomputes the other
    // from it.
    double ratio = 1;               // width / height
    // The size being edited, each side in its unit.
    double editWidth = 0, editHeight = 0;
    int32 widthUnit = scalePixels, heightUnit = scalePixels;
    // Kept apart from widthUnit and heightUnit because the screen page sets those to pixels. The
    // print page goes back to the units chosen here.
    int32 widthSelection = 0, heightSelection = 0;   // the unit lists' entries
    int16 frequency = 133;
    // With the frequency of 133 this gives 200.165, which rounds to a resolution of 200.
    double quality = 1.505;
    double targetResolution = 72;
    SizeInKilobytes startSize, newSize;
    int32 resizeMode = 1;           // 1 the screen, 3 print
    int32 warning = kWarningNone, warningShown = kWarningNone;
    // Set when the copy has been made. CloseDuplicate sends its close event only while this is
    // true, so a document that is not the wizard's copy is not closed by it.
    bool duplicateOpen = false;
    // The size on the screen page has not been applied to the copy yet, so Next has to resize.
    bool resizePending = false;
    // The copy carries a resize made from the screen page, which one StepBack undoes before the
    // next.
    bool previewApplied = false;
};
// The pages are built anew whenever they are shown, so what has to last from one to the next lives
// here. The static callbacks, which have no page object, reach it the same way.
WizardState gState;

std::string IndexedString(int32 index)
{
    // Starts empty, so a call that writes nothing gives an empty string.
    char text[512] = "";
    sKdmBasic->GetIndexedString((KDMPluginRef)gPluginRef, IDS_LIST, index, text, sizeof text);
    return text;
}

// ---- host events -------------------------------------------------------------------

// The target document's size, resolution, channels, title and depth.
OSErr GetDocumentInfo()
{
    EventReference reference;
    reference.Enumerated(classDocument, typeOrdinal, ordinalTarget);
    EventDescriptor d;
    d.Reference(keyTarget, reference.get());
    PIActionDescriptor result = nullptr;
    OSErr err = PlayEvent(eventGet, &d, playDialogDefault, &result);
    // Success without a descriptor counts as a failure, since there would be nothing to read.
    if (err == 0 && !result)
        err = -1;
    if (err == 0) {
        OSType unit = 0, widthUnit = 0, heightUnit = 0;
        double width = 0, height = 0;
        int32 channels = 0;
        // The resolution, both sides and the channel count are required: the first read that fails
        // skips the rest and its error is returned. Mode, title and depth further down are read
        // without failing the function.
        err = sDescriptor->GetUnitFloat(result, keyResolution, &unit, &gState.resolution);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(result, keyWidth, &widthUnit, &width);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(result, keyHeight, &heightUnit, &height);
        if (err == 0)
            err = sDescriptor->GetInteger(result, keyChannelCount, &channels);
        if (err == 0) {
            OSType type = 0, mode = 0;
            // The mode is tried as an enumerated value first and as a class second. If neither is
            // there, mode stays 0 and ChannelsOfMode answers 3.
            if (sDescriptor->GetEnumerated(result, keyMode, &type, &mode) != 0)
                sDescriptor->GetClass(result, keyMode, &mode);
            gState.channels = ChannelsOfMode(mode);
            gState.title[0] = 0;
            sDescriptor->GetString(result, keyTitle, gState.title, sizeof gState.title);
            sDescriptor->GetInteger(result, keyDepth, &gState.depth);
            // Sides in points become pixels through the resolution: 576 points at 300 per inch are
            // 2400 pixels. Sides in another unit are set to 0, which RunWizard turns into an error
            // before a page is shown.
            if (widthUnit == unitPoints && heightUnit == unitPoints) {
                gState.width = width / 72 * gState.resolution;
                gState.height = height / 72 * gState.resolution;
            } else {
                gState.width = gState.height = 0;
            }
        }
    }
    // Reached on success and on failure alike, so the descriptor is freed once whichever read
    // failed.
    if (result)
        sDescriptor->Free(result);
    return err;
}

// One property of the application (NmbD) or of document index (Ttl ) by
// the action-control suite's get.
OSErr GetProperty(OSType key, uint32 documentIndex, PIActionDescriptor* result)
{
    // Document indexes start at 1, which leaves 0 free to mean the application. The result is set
    // to null before anything can fail, so callers can test it and free it after an error too.
    EventReference reference;
    reference.Property(classProperty, key);
    if (documentIndex)
        reference.Index(classDocument, documentIndex);
    else
        reference.Enumerated(classApplication, typeOrdinal, ordinalTarget);
    *result = nullptr;
    if (reference.error() != 0)
        return reference.error();
    return sActionControl->Get(result, reference.get());
}

// base-1, base-2, ...: the first that no open document's title contains.
void MakeUniqueName(const char* base, char* name, size_t size)
{
    // Tries base-1 against the open titles and counts up on a match. The test is for containing,
    // not for equality, so a title with "-10" after the base also rules out "-1". If the number of
    // documents cannot be read it stays 0 and base-1 is taken unchecked.
    int32 number = 1;
    snprintf(name, size, "%s-%d", base, number);
    int32 documents = 0;
    PIActionDescriptor result = nullptr;
    if (GetProperty(keyDocumentCount, 0, &result) == 0 && result)
        sDescriptor->GetInteger(result, keyDocumentCount, &documents);
    if (result)
        sDescriptor->Free(result);
    // Every open document counts, the one being copied among them.
    for (int32 i = 1; i <= documents && number < INT32_MAX; ++i) {
        // Emptied for each document, so a title that cannot be read matches nothing instead of
        // repeating the one before it.
        char title[256] = "";
        if (GetProperty(keyTitle, (uint32)i, &result) == 0 && result)
            sDescriptor->GetString(result, keyTitle, title, sizeof title);
        if (result)
            sDescriptor->Free(result);
        if (strstr(title, name)) {
            snprintf(name, size, "%s-%d", base, ++number);
            // Starts over, since a title already passed may contain the new name; the loop's ++i
            // makes this document 1. Each restart raises the number, so with a finite set of
            // titles a name is found.
            i = 0;
        }
    }
}

OSErr Duplicate(const char* name)
{
    // Copies the target document under the given name. The flag follows the result, so after a
    // failed event there is no copy for CloseDuplicate to close.
    EventReference reference;
    reference.Enumerated(classDocument, typeOrdinal, ordinalTarget);
    EventDescriptor d;
    d.Reference(keyTarget, reference.get()).Text(keyName, name);
    const OSErr err = PlayEventReporting(eventDuplicate, &d, playDialogSilent);
    gState.duplicateOpen = err == 0;
    return err;
}

void CloseDuplicate()
{
    if (!gState.duplicateOpen)
        return;
    EventDescriptor d;
    // Says not to save, so the copy is discarded without a question to the user.
    d.Enumerated(keySaving, typeYesNo, valueNo);
    PlayEventReporting(eventClose, &d, playDialogSilent);
    // Cleared whatever the close event answered, so it is not sent twice for one copy. The preview
    // flag goes with it because the next copy starts without a resize.
    gState.duplicateOpen = false;
    gState.previewApplied = false;
}

OSErr StepBack()
{
    // Selects the previous history state, which takes back one step. Callers use it while
    // previewApplied is set and clear that flag only when it succeeds; otherwise it would undo
    // something other than the wizard's resize.
    EventReference reference;
    reference.Enumerated(classHistoryState, typeOrdinal, ordinalPrevious);
    EventDescriptor d;
    d.Reference(keyTarget, reference.get());
    return PlayEventReporting(eventSelect, &d, playDialogSilent);
}

OSErr Resize()
{
    // For print the edited width goes to inches by the document's resolution and to pixels by the
    // target's: 576 pixels at 72 per inch are 8 inches, and at 200 per inch 1600 pixels. For the
    // screen the pixels are sent as they are. The width comes from the edited size and not from
    // the copy, so a repeated resize does not add up.
    const double width = gState.resizeMode == 3
                             ? ToPixels(gState.editWidth, gState.widthUnit, gState.resolution) /
                                   gState.resolution * gState.targetResolution
                             : ToPixels(gState.editWidth, gState.widthUnit, gState.resolution);
    EventDescriptor d;
    // No height is sent: the constrain flag leaves it to the host to keep the proportions.
    d.UnitFloat(keyWidth, unitPixels, width)
        .UnitFloat(keyResolution, unitDensity, gState.targetResolution)
        .Boolean(keyConstrain, true)
        .Enumerated(keyInterpolation, typeInterpolation, valueBicubic);
    return PlayEventReporting(eventImageSize, &d, playDialogSilent);
}

// ---- sizes ---------------------------------------------------------------------------

double WidthPixels() { return ToPixels(gState.editWidth, gState.widthUnit, gState.resolution); }
double HeightPixels() { return ToPixels(gState.editHeight, gState.heightUnit, gState.resolution); }

void ConvertSides(int32 widthUnit, int32 heightUnit)
{
    // Both sides are taken in pixels before the units change, because WidthPixels and HeightPixels
    // read the units stored in gState. Passing a side its present unit leaves it as it was, apart
    // from rounding in the last digits.
    const double w = WidthPixels(), h = HeightPixels();
    gState.editWidth = FromPixels(w, widthUnit, gState.resolution);
    gState.editHeight = FromPixels(h, heightUnit, gState.resolution);
    gState.widthUnit = widthUnit;
    gState.heightUnit = heightUnit;
}

void UpdateNewSize()
{
    // The resolution is rounded first, so the estimate uses the same whole number that Resize
    // sends. At 133 x 1.505 it is 200, and 8 x 10 inches with 3 channels come to 1600 x 2000 x 3 =
    // 9600000 bytes, or 9375 kilobytes.
    gState.targetResolution = RoundToInt(gState.frequency * gState.quality);
    const double inchesWide = FromPixels(WidthPixels(), scaleInches, gState.resolution);
    const double inchesHigh = FromPixels(HeightPixels(), scaleInches, gState.resolution);
    gState.newSize = NewSize(inchesWide, inchesHigh, gState.targetResolution, gState.channels);
    // Tested before the comparison, because a size that is too large carries 0 kilobytes and would
    // otherwise pass as smaller than the original.
    if (gState.newSize.tooLarge)
        gState.warning = kWarningTooLarge;
    else if (gState.newSize.kilobytes > gState.startSize.kilobytes)
        gState.warning = kWarningLarger;
    else
        gState.warning = kWarningNone;
}

// ---- pages ----------------------------------------------------------------------------

class Page : public WizardPage {
public:
    Page(int32 id) : WizardPage(id, id == IDD_INTRO, kDialogName) {}
    int32 Rules(WizardRule rules[2]) const override
    {
        // Fills one of the two places in the array; the returned count tells the caller how many
        // are in use.
        rules[0] = kRule;
        return 1;
    }
};

class IntroPage : public Page {
public:
    IntroPage() : Page(IDD_INTRO) {}

protected:
    void PageInit() override
    {
        if (KDMItemRef print = Item(5))
            sKdmItem->SetBoolean(print, gState.forPrint ? 1 : 0);
        if (KDMItemRef screen = Item(6))
            sKdmItem->SetBoolean(screen, gState.forPrint ? 0 : 1);
    }

    // A page chooses its successor by setting gState.page and returning the button. RunPage then
    // builds whatever page is named there, so returning with it unchanged shows the same page
    // again.
    int32 Transition(int32 button) override
    {
        if (button != kWizardNext)
            return button;
        char name[300];
        // The name is worked out before the copy is made, while the open documents are those it
        // must differ from.
        MakeUniqueName(IndexedString(kStringDuplicateBase).c_str(), name, sizeof name);
        gState.forPrint = Checked(5);
        if (Duplicate(name) != 0)
            return button;   // the intro shows again
        if (gState.forPrint) {
            gState.page = IDD_PRINT_SIZE;
        } else {
            gState.page = IDD_SCREEN_SIZE;
            // The print branch sets its own mode when its size page is left.
            gState.resizeMode = 1;
        }
        return button;
    }
};

// The two number fields of a size page (5 width, 6 height) and what a key
// typed into one does to the other.
class SizePage : public Page {
public:
    using Page::Page;

protected:
    void SetUpField(int32 id, int32 places, double largest)
    {
        KDMItemRef item = Item(id);
        if (!item)
            return;
        SetNumberField(item, places, kSmallestField, largest, id == 5 ? gState.editWidth : gState.editHeight);
        // From here on typing in this field goes through SizeTrackProc, which keeps the other
        // field in proportion.
        sKdmItem->SetTrackProc(item, SizeTrackProc);
    }

    void SetUpFields(int32 places)
    {
        // The same numbers whatever unit the field shows.
        const bool wide = gState.width > gState.height;
        SetUpField(5, places, wide ? kLargestSide : gState.ratio * kLargestSide);
        SetUpField(6, places, wide ? kLargestSide / gState.ratio : kLargestSide);
    }

    // A side as typed, in pixels; false when the pair would pass the limits.
    static bool TypedSides(int32 id, double value, double& widthPixels, double& heightPixels)
    {
        // The other side follows from the ratio: at a ratio of 2 a width of 4000 gives a height of
        // 2000, while a height of 20000 is refused because the width would be 40000. The negated
        // comparisons refuse NaN too. On false the two outputs are left unset, so callers must not
        // read them.
        const int32 unit = id == 5 ? gState.widthUnit : gState.heightUnit;
        const double typed = ToPixels(value, unit, gState.resolution);
        if (!(typed <= kLargestSide))
            return false;
        const double other = id == 5 ? typed / gState.ratio : typed * gState.ratio;
        if (!(other <= kLargestSide))
            return false;
        widthPixels = id == 5 ? typed : other;
        heightPixels = id == 5 ? other : typed;
        return true;
    }

    // Both fields as they read, kept when within the limits.
    void ReadSides()
    {
        // The width field alone is read and the height is derived from it by the ratio. A width
        // past the limits leaves the earlier sides in place.
        KDMItemRef width = Item(5);
        if (!width)
            return;
        double w, h;
        if (TypedSides(5, sKdmItem->GetFloat(width), w, h)) {
            gState.editWidth = FromPixels(w, gState.widthUnit, gState.resolution);
            gState.editHeight = FromPixels(h, gState.heightUnit, gState.resolution);
        }
    }

    static void PIAPI SizeTrackProc(KDMItemRef item, KDMTrackerRef tracker)
    {
        // The default handling comes first so that GetFloat below already sees the key just typed.
        sKdmItem->DefaultTrack(item, tracker);
        if (sKdmTracker->GetAction(tracker) != kdmTrackKeyInField)
            return;
        const int32 id = sKdmItem->GetId(item);
        double w, h;
        // A value past the limits leaves the state and the other field as they were, while the
        // typed text stays in its field.
        if (!TypedSides(id, sKdmItem->GetFloat(item), w, h))
            return;
        gState.editWidth = FromPixels(w, gState.widthUnit, gState.resolution);
        gState.editHeight = FromPixels(h, gState.heightUnit, gState.resolution);
        KDMDialogRef dialog = sKdmItem->GetDialog(item);
        if (KDMItemRef other = sKdmDialog->GetItem(dialog, id == 5 ? 6 : 5))
            sKdmItem->SetFloat(other, id == 5 ? gState.editHeight : gState.editWidth);
        // The page has to be checked because item 7 is the preview button on the screen page but
        // the width's unit list on the print page.
        if (gState.page == IDD_SCREEN_SIZE) {
            const double typed = id == 5 ? w : h, start = id == 5 ? gState.width : gState.height;
            // The button is enabled when the typed side differs from the document's own size, and
            // disabled again when the user types that size back.
            if (KDMItemRef preview = sKdmDialog->GetItem(dialog, 7))
                sKdmItem->Enable(preview, typed != start ? 1 : 0);
            gState.resizePending = true;
        }
    }
};

class PrintSizePage : public SizePage {
public:
    PrintSizePage() : SizePage(IDD_PRINT_SIZE) {}

protected:
    void PageInit() override
    {
        // Comes before the fields are set up, since they show editWidth and editHeight as
        // converted here. It also brings back the chosen units after the screen page has worked in
        // pixels.
        ConvertSides(gState.widthSelection, gState.heightSelection);
        SetUpList(7, gState.widthSelection);
        SetUpList(8, gState.heightSelection);
        SetUpFields(2);
    }

    void SetUpList(int32 id, int32 selection)
    {
        KDMItemRef item = Item(id);
        KDMListRef list = item ? sKdmItem->GetList(item) : nullptr;
        if (!list)
            return;
        // An entry's index is used directly as a ScaleUnit value, so the menu has to list the
        // units in the order of that enum.
        sKdmList->FillFromMenu(list, IDM_UNITS);
        if (KDMEntryRef entry = sKdmList->EntryByIndex(list, selection))
            sKdmEntry->Select(entry, 1);
        sKdmItem->SetNotifyProc(item, UnitChangedProc);
    }

    static void PIAPI UnitChangedProc(KDMItemRef item, KDMNotifierRef notifier)
    {
        // This procedure stands in front of the default one, so notifications other than a change
        // by the user have to be passed on.
        if (!sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            sKdmItem->DefaultNotify(item, notifier);
            return;
        }
        KDMListRef list = sKdmItem->GetList(item);
        KDMEntryRef entry = list ? sKdmList->ActiveEntry(list) : nullptr;
        if (!entry)
            return;
        const int32 unit = sKdmEntry->GetIndex(entry);
        if (unit < scaleInches || unit > scaleColumns)
            return;
        const bool width = sKdmItem->GetId(item) == 7;
        (width ? gState.widthSelection : gState.heightSelection) = unit;
        // One side changes its unit and the other is given the unit it has. The size in pixels
        // stays the same: 144 pixels at 72 per inch show as 2 inches or 5.08 centimetres.
        if (width)
            ConvertSides(unit, gState.heightUnit);
        else
            ConvertSides(gState.widthUnit, unit);
        if (KDMItemRef field = sKdmDialog->GetItem(sKdmItem->GetDialog(item), width ? 5 : 6))
            sKdmItem->SetFloat(field, width ? gState.editWidth : gState.editHeight);
    }

    int32 Transition(int32 button) override
    {
        if (button == kWizardNext) {
            // Takes over the width as the field reads now, in case it was changed without a key
            // that SizeTrackProc saw.
            ReadSides();
            gState.resizeMode = 3;
            gState.page = IDD_SCREEN_FREQUENCY;
        } else if (button == kWizardBack) {
            gState.page = IDD_INTRO;
            // The copy is given up because Next on the intro makes a new one; without this, going
            // back and forth would leave copies open.
            CloseDuplicate();
        }
        return button;
    }
};

class FrequencyPage : public Page {
public:
    FrequencyPage() : Page(IDD_SCREEN_FREQUENCY) {}

protected:
    void PageInit() override
    {
        // Starts at the button for other frequencies and moves to a preset if one matches: 133 is
        // at index 2, so button 7 is selected.
        int32 selected = 10;
        for (int32 i = 0; i < 5; ++i)
            if (kFrequencies[i] == gState.frequency)
                selected = 5 + i;
        for (int32 id = 5; id <= 10; ++id)
            if (KDMItemRef radio = Item(id))
                sKdmItem->SetBoolean(radio, id == selected ? 1 : 0);
        if (KDMItemRef other = Item(11)) {
            SetWholeField(other, 1, 1000, gState.frequency);
            // SetWholeField is given the current frequency, so for a preset the text is cleared
            // again; the number belongs to the button and the disabled field shows nothing.
            if (selected != 10)
                sKdmItem->SetText(other, "");
            sKdmItem->Enable(other, selected == 10 ? 1 : 0);
        }
        if (KDMItemRef text = Item(12))
            sKdmItem->SetFont(text, kdmFontSmall);
        ShowDescription(selected);
    }

    // Buttons 5 to 10 take strings 1 to 6 of the list.
    void ShowDescription(int32 radio) { SetText(12, IndexedString(radio - 4).c_str()); }

    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        const int32 id = item ? sKdmItem->GetId(item) : 0;
        if (id >= 5 && id <= 10 && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            ShowDescription(id);
            if (KDMItemRef other = Item(11)) {
                sKdmItem->Enable(other, id == 10 ? 1 : 0);
                // Puts the user straight into the field just enabled, where a number is now
                // expected.
                if (id == 10)
                    sKdmItem->Activate(other, 1);
            }
        }
        WizardPage::PageNotify(item, notifier);
    }

    int32 Transition(int32 button) override
    {
        if (button == kWizardNext) {
            // 0 means that no preset is checked, and the number is then taken from field 11. It is
            // checked for 1 to 1000 here, which also keeps the cast to int16 in range.
            int32 frequency = 0;
            for (int32 i = 0; i < 5; ++i)
                if (Checked(5 + i))
                    frequency = kFrequencies[i];
            if (!frequency) {
                KDMItemRef other = Item(11);
                frequency = other ? sKdmItem->GetInteger(other) : 0;
                if (frequency < 1 || frequency > 1000)
                    return button;   // no frequency: the page stays
            }
            gState.frequency = (int16)frequency;
            gState.page = IDD_QUALITY;
        } else if (button == kWizardBack) {
            gState.page = IDD_PRINT_SIZE;
        }
        return button;
    }
};

class QualityPage : public Page {
public:
    QualityPage() : Page(IDD_QUALITY) {}

protected:
    void PageInit() override
    {
        // The slider's 1 to 100 stand for quality factors of 1.01 to 2.00. The starting 1.505
        // gives 50.5, cut to position 50, which reads back as 1.50.
        if (KDMItemRef slider = Item(5)) {
            sKdmItem->SetMinInteger(slider, 1);
            sKdmItem->SetMaxInteger(slider, 100);
            sKdmItem->SetInteger(slider, (int32)(gState.quality * 100 - 100));
        }
        // Has to come before the texts and the buttons, which show the resolution, size and
        // warning it computes.
        UpdateNewSize();
        char text[32];
        snprintf(text, sizeof text, "%dk", gState.startSize.kilobytes);
        SetText(9, text);
        ShowSizes();
        Enable(kWizardNext, gState.warning != kWarningTooLarge);
        Show(12, gState.warning != kWarningNone);
        Show(13, gState.warning != kWarningNone);
    }

    void ShowSizes()
    {
        char text[32];
        // Dashes stand for a size that has no usable figure, either too large or under 1 kilobyte.
        if (gState.warning == kWarningTooLarge || gState.newSize.kilobytes < 1)
            snprintf(text, sizeof text, "--");
        else
            snprintf(text, sizeof text, "%dk", gState.newSize.kilobytes);
        SetText(11, text);
        snprintf(text, sizeof text, "%1.0f", gState.targetResolution);
        SetText(7, text);
        if (gState.warning != gState.warningShown && gState.warning != kWarningNone)
            SetText(13, IndexedString(gState.warning == kWarningTooLarge ? kStringTooLarge : kStringLarger).c_str());
        gState.warningShown = gState.warning;
    }

    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        // Moving the slider recomputes everything that depends on the quality, and Next follows
        // the warning, so it comes back once the size fits again. The notification ends here;
        // others go to the base class.
        if (item && sKdmItem->GetId(item) == 5 && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            gState.quality = (sKdmItem->GetInteger(item) + 100) / 100.0;
            UpdateNewSize();
            ShowSizes();
            Enable(kWizardNext, gState.warning != kWarningTooLarge);
            Show(12, gState.warning != kWarningNone);
            Show(13, gState.warning != kWarningNone);
            return;
        }
        WizardPage::PageNotify(item, notifier);
    }

    int32 Transition(int32 button) override
    {
        if (button == kWizardNext) {
            // The slider is read once more, so that the resize uses the position at the moment
            // Next was pressed.
            if (KDMItemRef slider = Item(5))
                gState.quality = (sKdmItem->GetInteger(slider) + 100) / 100.0;
            UpdateNewSize();
            if (gState.warning == kWarningTooLarge)
                return button;   // no resize of a copy that cannot be held
            gState.returnPage = IDD_QUALITY;
            // A failed resize leaves gState.page alone, and the quality page shows again.
            if (Resize() == 0)
                gState.page = IDD_FINISH;
        } else if (button == kWizardBack) {
            gState.page = IDD_SCREEN_FREQUENCY;
        }
        return button;
    }
};

class ScreenSizePage : public SizePage {
public:
    ScreenSizePage() : SizePage(IDD_SCREEN_SIZE) {}

protected:
    void PageInit() override
    {
        // The screen page works in whole pixels whatever units the print page had. The conversion
        // precedes SetUpFields, which puts the converted sides into the fields.
        ConvertSides(scalePixels, scalePixels);
        SetUpFields(0);
        // There is nothing to preview until a size other than the document's own is typed.
        Enable(7, false);
        // Set on each showing, so Next resizes even if nothing is typed. After Back from the
        // finish page the earlier resize is still on the copy, and Next takes it back before
        // applying the new one.
        gState.resizePending = true;
    }

    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        if (item && sKdmItem->GetId(item) == 7 && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            // The earlier preview is undone first, so that the new one is computed from the
            // original pixels and not from an image already resized.
            if (gState.previewApplied && StepBack() == 0)
                gState.previewApplied = false;
            ReadSides();
            gState.returnPage = IDD_SCREEN_SIZE;
            if (Resize() == 0) {
                gState.resizePending = false;
                gState.previewApplied = true;
            }
            // Stays disabled until SizeTrackProc sees another size typed.
            Enable(7, false);
            return;
        }
        WizardPage::PageNotify(item, notifier);
    }

    int32 Transition(int32 button) override
    {
        if (button == kWizardNext) {
            ReadSides();
            gState.returnPage = IDD_SCREEN_SIZE;
            // When the preview already shows the current size, it is kept as the result and no
            // second resize is made.
            if (gState.resizePending) {
                if (gState.previewApplied && StepBack() == 0)
                    gState.previewApplied = false;
                if (Resize() == 0) {
                    gState.resizePending = false;
                    gState.previewApplied = true;
                }
            }
            gState.page = IDD_FINISH;
        } else if (button == kWizardBack) {
            gState.page = IDD_INTRO;
            CloseDuplicate();
        }
        return button;
    }
};

class FinishPage : public Page {
public:
    FinishPage() : Page(IDD_FINISH) {}

protected:
    int32 Transition(int32 button) override
    {
        // This is the ending for which RunWizard leaves the copy open.
        if (button == kWizardNext)
            return kWizardFinished;
        if (button == kWizardBack)
            gState.page = gState.returnPage;
        return button;
    }
};

int32 RunPage(void*)
{
    // Each call builds the page named in gState.page, runs it and returns its button; the page's
    // Transition has by then chosen the next one. A number not listed falls to the finish page.
    switch (gState.page) {
    case IDD_INTRO: { IntroPage p; return p.RunModalDialog(); }
    case IDD_PRINT_SIZE: { PrintSizePage p; return p.RunModalDialog(); }
    case IDD_SCREEN_FREQUENCY: { FrequencyPage p; return p.RunModalDialog(); }
    case IDD_QUALITY: { QualityPage p; return p.RunModalDialog(); }
    case IDD_SCREEN_SIZE: { ScreenSizePage p; return p.RunModalDialog(); }
    default: { FinishPage p; return p.RunModalDialog(); }
    }
}

int32 RunWizard()
{
    // The global outlives a run, so the defaults are put back before the document is read into it.
    gState = WizardState();
    OSErr err = GetDocumentInfo();
    if (err != 0)
        return err;
    // Also catches sides that did not come in points, which GetDocumentInfo has set to 0.
    if (gState.width < 1 || gState.height < 1)
        return -1;
    gState.ratio = gState.height != 0 ? gState.width / gState.height : 1;
    gState.editWidth = gState.width;
    gState.editHeight = gState.height;
    gState.targetResolution = RoundToInt(gState.resolution);
    // Needs the depth and channels read above. It is computed once and stays the figure that
    // UpdateNewSize compares with.
    gState.startSize = StartingSize(RoundToInt(gState.width), RoundToInt(gState.height), gState.depth,
                                    gState.channels);
    UINT sliderMessage = 0;
    // The slider control is registered before a page that uses it can open, and unregistered after
    // the last page has closed, however the wizard ended.
    RegisterSlider(ModuleInstance(), &sliderMessage);
    const int32 ended = RunWizardPages(RunPage, nullptr);
    UnRegisterSlider(ModuleInstance());
    if (ended == kWizardFinished)
        return kWizardFinished;
    // An ending other than finished discards the copy; if none was made or it is already closed,
    // the call does nothing.
    CloseDuplicate();
    return ended == kWizardCancel ? (int32)userCanceledErr : ended;
}

}  // namespace

extern "C" __declspec(dllexport) int32 PIAPI ENTRYPOINT(const char* caller, const char* selector,
                                                        AutomationMessage* message)
{
    if (!caller || !selector || !message)
        return 0;
    gPluginRef = message->pluginRef;
    gBasicSuite = message->basicSuite;
    // Two calls are served: about from the interface and the run from the host. Others are
    // answered with 0 before a suite is acquired.
    const bool about = strcmp(caller, kCallerInterface) == 0 && strcmp(selector, kSelectorAbout) == 0;
    const bool run = strcmp(caller, kCallerHost) == 0 && strcmp(selector, kSelectorDoIt) == 0;
    if (!about && !run)
        return 0;
    int32 result = AcquireSuites(gBasicSuite, kSuites, kSuiteRows);
    // The about box needs the suites as well, since IndexedString goes through sKdmBasic.
    if (result == 0) {
        if (about)
            sKdmBasic->AboutAlert((KDMPluginRef)gPluginRef, IndexedString(kStringTitle).c_str(),
                                  IndexedString(kStringVersion).c_str());
        else
            result = RunWizard();
    }
    // Reached after a failed acquire too, and after the wizard has ended, since its events and
    // pages work through these suites.
    ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
    return result;
}
