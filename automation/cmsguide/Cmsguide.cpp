// Colour-management wizard: the host's RGB colour management set up as one
// of five configurations by setd events on the application's colour
// settings. It starts the monitor calibration panel, shows, saves and
// prints instruction texts, keeps the user's last choices in the host's
// descriptor registry, and runs itself once at the first host event after
// start-up when it has never run.

#include <stdio.h>
#include <string.h>

#include <string>

#include <windows.h>
#include <commdlg.h>
#include <cpl.h>

#include "PrintLayout.h"
#include "Wizard.h"
#include "resource.h"

namespace {

// ---- suites -----------------------------------------------------------------------
const DescriptorRegistrySuite* sRegistry = nullptr;
const KDMDialogGroupSuite* sKdmDialogGroup = nullptr;

// Each row names a suite and the pointer that receives it. These pointers, sRegistry included, are
// for use between AcquireSuites and ReleaseSuites in the entry point.
const SuiteRequest kSuites[] = {
    SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_ACTION,
    SUITE_ROW_KDM_BASIC, SUITE_ROW_KDM_DIALOG, SUITE_ROW_KDM_ITEM, SUITE_ROW_KDM_NOTIFIER,
    SUITE_ROW_KDM_LIST, SUITE_ROW_KDM_ENTRY, SUITE_ROW_KDM_TRACKER, SUITE_ROW_KDM_DRAWER,
    {kDescriptorRegistrySuiteName, kDescriptorRegistrySuiteVersion, (const void**)&sRegistry},
    {KDMDialogGroupSuiteName, kKDMDialogGroupSuiteVersion, (const void**)&sKdmDialogGroup},
};
constexpr int32 kSuiteRows = (int32)(sizeof kSuites / sizeof kSuites[0]);
// Stops the build when a row is added or dropped without a look at this count.
static_assert(kSuiteRows == 14, "cmsguide acquires 14 suites");

// The notifier runs outside any entry call: it acquires what it uses itself.
const ActionControlSuite* sNotifierAction = nullptr;
// One row, matching the literal 1 that FirstRunNotifier passes when it acquires and releases this
// table.
const SuiteRequest kNotifierSuites[] = {
    {kActionControlSuiteName, kActionControlSuiteVersion, (const void**)&sNotifierAction},
};

// ---- codes ----------------------------------------------------------------------------
const char kChoicesKey[] = "8c7ed3f0-2b17-11d2-b040-00805f295cd0";   // also the scripting identifier
// The four keys under which StoreChoices writes and ReadChoices reads. Changing one makes choices
// stored earlier unreadable, and ReadChoices then falls back to the defaults for all four.
constexpr OSType keyConfiguration = FourCC("WAP ");
constexpr OSType keyWorkingSpace = FourCC("WWRS");
constexpr OSType keyMismatchPolicy = FourCC("WPM ");
constexpr OSType keyUntaggedPolicy = FourCC("WUP ");

// Some codes serve in two roles, RGBS as a property and as an enumeration type, PrfS as a property
// and as a class, so each role has a constant of its own.
constexpr OSType propertyRGBSetup = FourCC("RGBS");
constexpr OSType propertyProfileSetup = FourCC("PrfS");
constexpr OSType classRGBSetup = FourCC("RGBt");
constexpr OSType typeRGBSpace = FourCC("RGBS");
constexpr OSType spaceBuiltIn = FourCC("Bltn");
constexpr OSType spaceMonitor = FourCC("Moni");
constexpr OSType keyName = FourCC("Nm  ");
constexpr OSType keyCompensate = FourCC("Cmpn");
constexpr OSType classProfileSetup = FourCC("PrfS");
constexpr OSType keyMismatch = FourCC("MsmR");
constexpr OSType typeMismatch = FourCC("PrfM");
constexpr OSType mismatchAsk = FourCC("AskW");
constexpr OSType mismatchIgnore = FourCC("Ignr");
constexpr OSType mismatchConvert = FourCC("RvnC");
constexpr OSType keyAssumed = FourCC("AssR");
constexpr OSType classAssumed = FourCC("AssP");
constexpr OSType typeAssumed = FourCC("AssO");
constexpr OSType assumedNone = FourCC("None");
constexpr OSType assumedMonitor = FourCC("Moni");
constexpr OSType assumedBuiltIn = FourCC("Bltn");
constexpr OSType assumedAsk = FourCC("AskW");
constexpr OSType keyEmbedRGB = FourCC("EmbR");
constexpr OSType keyEmbedGrey = FourCC("EmbG");

// String indexes of list 16000, and the lists of the pages' texts.
constexpr int32 kStringSpaceDescriptions = 21;   // + working space index
// Radios 6 to 10 give strings 31 to 35. String 36 follows them and is the text RadioHoverProc
// shows when the pointer leaves a radio.
constexpr int32 kStringConfigurations = 30;      // + (radio - 5)
constexpr int32 kStringMismatch = 40;            // + (radio - 6)
constexpr int32 kStringUntagged = 200;           // + (radio - 5)
constexpr int32 kStringTitle = 51, kStringVersion = 52;
constexpr int32 kStringPanelFailed = 61, kStringApplyFailed = 62;
constexpr int32 kStringPanelKey = 73, kStringPanelValue = 74;
constexpr int32 kStringOlderRGB = 81, kStringMonitorRGB = 82, kStringSRGB = 83;
constexpr int32 kDefaultsTexts = 16090, kImportTexts = 16100;
// Used both as the limit set on the edit text and as the size EditText reads back, so a full field
// is not cut.
constexpr int32 kEditTextLength = 4096;
constexpr int32 kLongestFetch = 16;               // strings appended to one edit text
const char kMultiLineType[] = "KDM Text Static Multi Line Type";
// The printed instructions: the system's Chinese serif face at 10 points.
const char kPrintFace[] = "\xcb\xce\xcc\xe5";   // 宋体 in GBK
// At 600 dpi MulDiv(10, 600, 72) gives 83. The height is passed as -83 because GDI takes a
// negative value as character height and a positive one as cell height.
constexpr int kPrintPoints = 10;

// ---- the user's choices ------------------------------------------------------------------
struct WizardChoices {
    // The page RunPage opens next. Transition changes it, and a page that names itself is opened
    // again.
    int32 page = IDD_WELCOME;
    // Serves twice on the finish page: it selects the configuration to apply and is the page Back
    // returns to.
    int32 leadsTo = IDD_WEB;          // the page before the finish page
    int32 configuration = 6;          // radio on page 16502
    int32 workingSpace = 0;           // entry of the list on page 16510
    // The list text of the chosen space, sent to the host as its name. It is not stored between
    // runs; WorkingSpacePage sets it on Next, and the custom route passes through that page.
    char spaceText[256] = "sRGB";
    int32 mismatch = 9;               // radio on page 16511
    int32 untagged = 6;               // radio on page 16512
    // Index of the description now on page 16510, or -1 for none yet.
    int32 spaceShown = -1;
};
// Page objects live for one showing, so whatever must outlast a page is kept here.
WizardChoices gChoices;
unsigned char gFirstRun = 1;          // until a "Do It"
// Set by Startup when the notifier was added; FirstRunNotifier needs it to remove the notifier, as
// it runs outside an entry call.
PIPluginRef gNotifierPlugin = nullptr;

std::string IndexedString(int32 listId, int32 index)
{
    // Starts empty, so a string that cannot be fetched comes back as an empty one. FillEditText
    // relies on that to find the end of its list.
    char text[1024] = "";
    sKdmBasic->GetIndexedString((KDMPluginRef)gPluginRef, listId, index, text, sizeof text);
    return text;
}
std::string IndexedString(int32 index) { return IndexedString(IDS_LIST, index); }

// Takes the stored choices all together or not at all: one unreadable key gives the defaults for
// all four, so choices of different origin are not mixed.
void ReadChoices()
{
    WizardChoices read;
    PIActionDescriptor d = nullptr;
    bool ok = sRegistry->Get(kChoicesKey, &d) == 0 && d;
    if (ok)
        ok = sDescriptor->GetInteger(d, keyConfiguration, &read.configuration) == 0 &&
             sDescriptor->GetInteger(d, keyWorkingSpace, &read.workingSpace) == 0 &&
             sDescriptor->GetInteger(d, keyMismatchPolicy, &read.mismatch) == 0 &&
             sDescriptor->GetInteger(d, keyUntaggedPolicy, &read.untagged) == 0;
    // Freed on both outcomes, since reading may fail after the descriptor was obtained.
    if (d)
        sDescriptor->Free(d);
    // A separate object is needed because a failed read may already have overwritten some members
    // of the first one.
    WizardChoices defaults;
    gChoices.configuration = ok ? read.configuration : defaults.configuration;
    gChoices.workingSpace = ok ? read.workingSpace : defaults.workingSpace;
    gChoices.mismatch = ok ? read.mismatch : defaults.mismatch;
    gChoices.untagged = ok ? read.untagged : defaults.untagged;
}

void StoreChoices()
{
    EventDescriptor d;
    d.Integer(keyConfiguration, gChoices.configuration)
        .Integer(keyWorkingSpace, gChoices.workingSpace)
        .Integer(keyMismatchPolicy, gChoices.mismatch)
        .Integer(keyUntaggedPolicy, gChoices.untagged);
    // A descriptor that could not be built is not registered, which leaves the earlier choices in
    // place.
    if (d.error() == 0)
        sRegistry->Register(kChoicesKey, d.get(), 1);
}

// ---- settings events ------------------------------------------------------------------------

// setd of one colour-settings property of the application to object.
OSErr SetSetting(OSType property, OSType classCode, const EventDescriptor& object)
{
    // The reference goes from the inside out: first the property, then the application that owns
    // it.
    EventReference reference;
    reference.Property(classProperty, property).Enumerated(classApplication, typeOrdinal, ordinalTarget);
    EventDescriptor d;
    d.Reference(keyTarget, reference.get()).Object(keyTo, classCode, object);
    if (reference.error() != 0)
        return reference.error();
    return PlayEventReporting(eventSet, &d, playDialogSilent);
}

OSErr SetRGBSetup(OSType space, const char* name, bool compensate)
{
    EventDescriptor object;
    object.Enumerated(keyTo, typeRGBSpace, space);
    // The monitor space is sent without a name even if the caller passes one.
    if (space == spaceBuiltIn && name)
        object.Text(keyName, name);
    object.Boolean(keyCompensate, compensate);
    return SetSetting(propertyRGBSetup, classRGBSetup, object);
}

OSErr SetMismatchPolicy(OSType value)
{
    EventDescriptor object;
    object.Enumerated(keyMismatch, typeMismatch, value);
    return SetSetting(propertyProfileSetup, classProfileSetup, object);
}

OSErr SetAssumedProfile(OSType value, const char* name)
{
    // Two levels: the assumption is an object of its own, placed under keyAssumed in the profile
    // setup.
    EventDescriptor assumed;
    assumed.Enumerated(keyTo, typeAssumed, value);
    if (value == assumedBuiltIn && name)
        assumed.Text(keyName, name);
    EventDescriptor object;
    object.Object(keyAssumed, classAssumed, assumed);
    return SetSetting(propertyProfileSetup, classProfileSetup, object);
}

// Sends one flag per event, which is why the RGB and grey embedding are separate steps in the
// tables.
OSErr SetEmbedFlag(OSType key, bool on)
{
    EventDescriptor object;
    object.Boolean(key, on);
    return SetSetting(propertyProfileSetup, classProfileSetup, object);
}

// A configuration is a list of steps, played in order up to the first failure.
enum StepKind { stepRGBSetup, stepMismatch, stepAssumed, stepEmbed };
// Negative so that it cannot meet a string index; 0 is taken too, for no name.
constexpr int32 kKeptSpaceText = -1;   // the name is the working space's list text
struct SettingStep {
    StepKind kind;
    // Its meaning depends on kind, and PlayStep passes it to the matching setter.
    OSType value;        // the space, policy or assumption; the embedding key
    int32 nameString;    // string index of a built-in space's name, kKeptSpaceText, or 0 for none
    bool on;             // black-point compensation, or embedding
};

// Built-in sRGB with compensation, asking on a mismatch, no assumed profile, and both embeddings
// on.
const SettingStep kDefaults[] = {
    {stepRGBSetup, spaceBuiltIn, kStringSRGB, true}, {stepMismatch, mismatchAsk, 0, false},
    {stepAssumed, assumedNone, 0, false}, {stepEmbed, keyEmbedRGB, 0, true}, {stepEmbed, keyEmbedGrey, 0, true},
};
// Like the defaults in space and assumption, but mismatches are ignored and neither profile is
// embedded.
const SettingStep kWeb[] = {
    {stepRGBSetup, spaceBuiltIn, kStringSRGB, true}, {stepAssumed, assumedNone, 0, false},
    {stepMismatch, mismatchIgnore, 0, false}, {stepEmbed, keyEmbedRGB, 0, false}, {stepEmbed, keyEmbedGrey, 0, false},
};
// The one fixed table that uses the monitor space, and the one that turns compensation off.
const SettingStep kScreen[] = {
    {stepRGBSetup, spaceMonitor, 0, false}, {stepAssumed, assumedNone, 0, false},
    {stepMismatch, mismatchAsk, 0, false}, {stepEmbed, keyEmbedRGB, 0, true}, {stepEmbed, keyEmbedGrey, 0, true},
};
const SettingStep kOlderVersion[] = {
    {stepRGBSetup, spaceBuiltIn, kStringOlderRGB, true}, {stepMismatch, mismatchIgnore, 0, false},
    {stepAssumed, assumedNone, 0, false}, {stepEmbed, keyEmbedRGB, 0, false}, {stepEmbed, keyEmbedGrey, 0, false},
};

OSErr PlayStep(const SettingStep& step)
{
    // The text is held in this local because named points into it and must stay valid until the
    // setter has returned.
    const std::string name = step.nameString == kKeptSpaceText ? std::string(gChoices.spaceText)
                             : step.nameString ? IndexedString(step.nameString) : std::string();
    const char* const named = step.nameString ? name.c_str() : nullptr;
    switch (step.kind) {
    case stepRGBSetup: return SetRGBSetup(step.value, named, step.on);
    case stepMismatch: return SetMismatchPolicy(step.value);
    case stepAssumed: return SetAssumedProfile(step.value, named);
    default: return SetEmbedFlag(step.value, step.on);
    }
}

template <size_t N>
OSErr PlaySteps(const SettingStep (&steps)[N])
{
    // Stops at the first failure without undoing anything: if the third step fails, the first two
    // settings stay changed. A repeated attempt starts again from the first step.
    OSErr err = 0;
    for (size_t i = 0; i < N && err == 0; ++i)
        err = PlayStep(steps[i]);
    return err;
}

OSErr ApplyDefaults() { return PlaySteps(kDefaults); }
OSErr ApplyWeb() { return PlaySteps(kWeb); }
OSErr ApplyScreen() { return PlaySteps(kScreen); }
OSErr ApplyOlderVersion() { return PlaySteps(kOlderVersion); }

// The custom configuration: the choices of pages 16510 to 16512.
OSErr ApplyCustom()
{
    // The monitor entry is recognised by its text, not its index, so the list text and string 82
    // must agree. It then selects spaceMonitor, which takes no name.
    const bool monitor = IndexedString(kStringMonitorRGB) == gChoices.spaceText;
    // Radio 7 converts and 9 asks; 8 ignores, and so does 0, the value when no radio was selected.
    const OSType mismatch = gChoices.mismatch == 7 ? mismatchConvert : gChoices.mismatch == 9 ? mismatchAsk
                                                                                             : mismatchIgnore;
    // Starts as the answer for radio 6, and stays so for 0. Radio 8, for example, turns it into a
    // built-in assumption named by string 81.
    SettingStep assumed = {stepAssumed, assumedNone, 0, false};
    switch (gChoices.untagged) {
    case 7: assumed.value = assumedMonitor; break;
    case 8: assumed.value = assumedBuiltIn, assumed.nameString = kStringOlderRGB; break;
    case 9: assumed.value = assumedBuiltIn, assumed.nameString = kStringSRGB; break;
    case 10: assumed.value = assumedAsk; break;
    default: break;
    }
    const SettingStep steps[] = {
        {stepRGBSetup, monitor ? spaceMonitor : spaceBuiltIn, monitor ? 0 : kKeptSpaceText, true},
        {stepMismatch, mismatch, 0, false}, assumed,
        {stepEmbed, keyEmbedRGB, 0, true}, {stepEmbed, keyEmbedGrey, 0, true},
    };
    return PlaySteps(steps);
}

void ShowFailure(int32 stringIndex, int32 result, bool warning)
{
    char text[1200];
    // The longest text fits: up to 1023 characters from IndexedString, two for the separator and
    // eleven for the number, plus the NUL, make 1037 of 1200.
    snprintf(text, sizeof text, "%s: %d", IndexedString(stringIndex).c_str(), (int)result);
    if (warning)
        sKdmBasic->WarningAlert(text);
    else
        sKdmBasic->ErrorAlert(text);
}

// ---- the calibration panel, saving and printing -------------------------------------------------

bool IsAbsolutePath(const char* path)
{
    // Setting bit 0x20 folds upper case to lower, so C and c both count. The tests run left to
    // right and stop at a NUL, so short paths are not read past their end. \"C:panel.cpl\" fails,
    // as it depends on the drive's current folder.
    const bool drive = ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    const bool share = path[0] == '\\' && path[1] == '\\' && path[2];
    return drive || share;
}

// Must match the CPlApplet export in arguments and calling convention, as the address from
// GetProcAddress is cast to it without a check.
typedef LONG(APIENTRY* ControlPanelProc)(HWND, UINT, LPARAM, LPARAM);

// Reads the panel's path from the registry, loads it as a library and sends its CPlApplet a double
// click. Registry errors, a failed load and the applet's own answer all meet in result, where
// anything but 0 brings up a warning.
int32 OpenCalibrationPanel()
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, IndexedString(kStringPanelKey).c_str(), 0, KEY_READ, &key);
    // One byte more than the 256 offered to the query, so there is room for the closing NUL.
    char location[257];
    if (result == ERROR_SUCCESS) {
        // On entry size is the room available, on return the bytes stored. After any failure the
        // text is cut at index 0 and stays empty.
        DWORD size = 256, type = 0;
        result = RegQueryValueExA(key, IndexedString(kStringPanelValue).c_str(), nullptr, &type, (BYTE*)location,
                                  &size);
        RegCloseKey(key);
        // A value of 256 bytes may come without its NUL.
        location[result == ERROR_SUCCESS && size <= 256 ? size : 0] = 0;
        // Only a full path names the panel: a bare name would be searched
        // for along the DLL path, the current folder among it.
        if (result == ERROR_SUCCESS && !IsAbsolutePath(location))
            result = ERROR_FILE_NOT_FOUND;
    }
    if (result == ERROR_SUCCESS) {
        HMODULE library = LoadLibraryA(location);
        ControlPanelProc applet = library ? (ControlPanelProc)(void*)GetProcAddress(library, "CPlApplet") : nullptr;
        // A library that did not load and one without the export both give -1.
        result = applet ? applet(GetActiveWindow(), CPL_DBLCLK, 0, 0) : -1;
        // Unloaded only after the applet has returned, since its code runs from this library.
        if (library)
            FreeLibrary(library);
    }
    if (result != 0)
        ShowFailure(kStringPanelFailed, result, true);
    return result;
}

std::string EditText(KDMItemRef edit)
{
    // One more than the field's limit, for the NUL. The string is then cut to the length the host
    // reports; a null item or a length of 0 or less gives an empty text.
    std::string text(kEditTextLength + 1, '\0');
    const int32 n = edit ? sKdmItem->GetText(edit, &text[0], kEditTextLength + 1) : 0;
    text.resize(n > 0 ? (size_t)n : 0);
    return text;
}

int32 SaveInstructions(KDMItemRef edit)
{
    char path[kKDMPathSize] = "";
    if (!sKdmBasic->ChooseFileToSave(IndexedString(kStringTitle).c_str(), nullptr, "", 0, path))
        return userCanceledErr;
    // The text is taken after the file was chosen and before it is created, so a cancelled choice
    // touches no file.
    const std::string text = EditText(edit);
    // Emptied first: a longer file keeps nothing of its old text.
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
    // A short write, as on a full disk, counts as a failure even though WriteFile itself
    // succeeded.
    return ok && written == text.size() ? 0 : -1;
}

int32 PrintInstructions(KDMItemRef edit)
{
    PRINTDLGA choice = {};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = GetActiveWindow();
    // PD_RETURNDC asks for a device context, which this function must then delete. The other two
    // flags disable page ranges and selection, as the whole text is printed.
    choice.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION;
    if (!PrintDlgA(&choice) || !choice.hDC)
        return userCanceledErr;
    HDC dc = choice.hDC;
    const std::string text = EditText(edit);
    const std::string title = IndexedString(kStringTitle);
    // The printer's own default face has no Chinese glyphs.
    HFONT font = CreateFontA(-MulDiv(kPrintPoints, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             FF_ROMAN | VARIABLE_PITCH, kPrintFace);
    // Selected before the metrics are read, because the line height and thus the lines per page
    // depend on it. Without a font the printer's default stays in use.
    HGDIOBJ previous = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    // A printer context has its origin at the corner of the printable area; the text is set in
    // from there by the physical offset.
    const int32 offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX), offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    const int32 perPage = LinesPerPage(GetDeviceCaps(dc, PHYSICALHEIGHT), offsetY, metrics.tmHeight);
    const std::vector<PrintedLine> lines = LayOutText(text.data(), text.size(), perPage);
    int32 result = 0;
    // An empty text starts no print job and still counts as success.
    if (!lines.empty()) {
        DOCINFOA document = {sizeof document, title.c_str(), nullptr, nullptr, 0};
        if (StartDocA(dc, &document) <= 0) {
            result = -1;
        } else {
            // No line has page -1, so the first line opens a page without closing one before it.
            int32 page = -1;
            for (const PrintedLine& line : lines) {
                if (line.page != page) {
                    if (page >= 0)
                        EndPage(dc);
                    StartPage(dc);
                    page = line.page;
                }
                TextOutA(dc, offsetX, line.row * metrics.tmHeight + offsetY, line.text.data(),
                         (int)line.text.size());
            }
            // Closes the last page, which the loop leaves open; there is one because lines is not
            // empty.
            EndPage(dc);
            EndDoc(dc);
        }
    }
    // The old font goes back first, since a font must not be deleted while it is selected into a
    // context.
    if (previous)
        SelectObject(dc, previous);
    if (font)
        DeleteObject(font);
    DeleteDC(dc);
    // PrintDlgA allocates these two blocks and leaves them to the caller to free.
    if (choice.hDevMode)
        GlobalFree(choice.hDevMode);
    if (choice.hDevNames)
        GlobalFree(choice.hDevNames);
    return result;
}

// ---- pages -----------------------------------------------------------------------------------

const WizardRule kBottomRule = {13, 287, 527, 287}, kMiddleRule = {130, 215, 527, 215};

// Base of all the wizard's pages. A derived page answers NextPage and BackPage with a page id;
// Transition records it in gChoices, and RunPage builds that page next.
class Page : public WizardPage {
public:
    Page(int32 id) : WizardPage(id, id == IDD_WELCOME, "") {}

    // Returns how many entries it filled. The three radio pages get a second line above their
    // description; elsewhere rules[1] is left unset.
    int32 Rules(WizardRule rules[2]) const override
    {
        rules[0] = kBottomRule;
        if (dialogId_ == IDD_CONFIGURATION || dialogId_ == IDD_MISMATCH || dialogId_ == IDD_UNTAGGED) {
            rules[1] = kMiddleRule;
            return 2;
        }
        return 1;
    }

protected:
    // The next page for Next and for Back, as the page table has them.
    virtual int32 NextPage() = 0;
    virtual int32 BackPage() = 0;

    int32 Transition(int32 button) override
    {
        // Work tied to Next, such as applying a configuration, happens inside NextPage. Only
        // kWizardFinished replaces the button as the answer; Cancel passes through and leaves the
        // page as it is.
        if (button == kWizardNext) {
            const int32 next = NextPage();
            if (next == kWizardFinished)
                return kWizardFinished;
            gChoices.page = next;
        } else if (button == kWizardBack) {
            gChoices.page = BackPage();
        }
        return button;
    }

    // A description text: several lines in the small font.
    void SetUpDescription(int32 id)
    {
        if (KDMItemRef text = Item(id)) {
            sKdmItem->SetItemType(text, kMultiLineType);
            sKdmItem->SetFont(text, kdmFontSmall);
        }
    }

    // An edit text filled with strings list + 1, list + 2, ... up to the
    // first empty one (at most 16).
    void FillEditText(int32 id, int32 list)
    {
        KDMItemRef edit = Item(id);
        if (!edit)
            return;
        std::string text;
        // Counts from 1 and stops at the first empty string, so a gap in the list hides everything
        // behind it.
        for (int32 i = 1; i <= kLongestFetch; ++i) {
            const std::string part = IndexedString(list, i);
            if (part.empty())
                break;
            text += part;
        }
        sKdmItem->SetFont(edit, kdmFontSmall);
        sKdmItem->SetMaxTextLength(edit, kEditTextLength);
        sKdmItem->SetText(edit, text.c_str());
    }
};

// A page of radios whose pointer or click shows a description.
class RadioPage : public Page {
public:
    RadioPage(int32 id, int32 first, int32 last, int32 description, int32 strings, int32 stringBase, int32* choice)
        : Page(id), first_(first), last_(last), description_(description), strings_(strings),
          stringBase_(stringBase), choice_(choice) {}

protected:
    void PageInit() override
    {
        // The new bits are added to the dialog's present mask, which keeps those already set.
        sKdmDialog->SetMask(dialog_, sKdmDialog->GetMask(dialog_) | 0x800 | 0x8000000);
        for (int32 id = first_; id <= last_; ++id)
            if (KDMItemRef radio = Item(id)) {
                sKdmItem->SetBoolean(radio, id == *choice_ ? 1 : 0);
                sKdmItem->SetTrackProc(radio, RadioHoverProc);
            }
        SetUpDescription(description_);
        // A choice read from the registry may lie outside this page's radios; then none is checked
        // and no text is shown.
        if (*choice_ >= first_ && *choice_ <= last_)
            Describe(*choice_);
    }

    // On the configuration page radio 8 gives 30 + 8 - 5, string 33; on the mismatch page radio 8
    // gives 40 + 8 - 6, string 42.
    void Describe(int32 radio) { SetText(description_, IndexedString(strings_ + radio - stringBase_).c_str()); }

    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        const int32 id = item ? sKdmItem->GetId(item) : 0;
        if (id >= first_ && id <= last_ && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier))
            Describe(id);
        WizardPage::PageNotify(item, notifier);
    }

    // The selected radio, 0 when none.
    int32 Selected()
    {
        // The 0 for none has an effect later: the configuration page then takes the custom route,
        // and ApplyCustom ignores mismatches and assumes no profile.
        for (int32 id = first_; id <= last_; ++id)
            if (Checked(id))
                return id;
        return 0;
    }

    // Static because the host calls it with just the item and tracker; the page object is found
    // through the dialog's user data.
    static void PIAPI RadioHoverProc(KDMItemRef item, KDMTrackerRef tracker)
    {
        // The untyped pointer is taken as IKDMPlusDialog first and then cast down, so that the
        // compiler can adjust the address between base and derived class.
        RadioPage* page = (RadioPage*)static_cast<IKDMPlusDialog*>(
            sKdmDialog->GetUserData(sKdmItem->GetDialog(item)));
        // Entering shows the radio's own text, leaving shows string 36 on every radio page. All
        // other actions, and a dialog without a page object, go to the default tracking.
        const int32 action = sKdmTracker->GetAction(tracker);
        if (page && action == kdmTrackPointerEnters)
            page->Describe(sKdmItem->GetId(item));
        else if (page && action == kdmTrackPointerLeaves)
            page->SetText(page->description_, IndexedString(kStringConfigurations + 6).c_str());
        else
            sKdmItem->DefaultTrack(item, tracker);
    }

    int32 first_, last_, description_, strings_, stringBase_;
    // Points into gChoices. It is read when the page opens; the derived page writes the same field
    // in NextPage.
    int32* choice_;
};

class WelcomePage : public Page {
public:
    WelcomePage() : Page(IDD_WELCOME) {}

protected:
    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        // Button 5 is used up here and not passed on. The panel's result is not needed, as
        // OpenCalibrationPanel has shown any failure itself.
        if (item && sKdmItem->GetId(item) == 5 && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            OpenCalibrationPanel();
            return;
        }
        WizardPage::PageNotify(item, notifier);
    }
    int32 NextPage() override { return IDD_CONFIGURATION; }
    int32 BackPage() override { return IDD_WELCOME; }
};

class ConfigurationPage : public RadioPage {
public:
    ConfigurationPage()
        : RadioPage(IDD_CONFIGURATION, 6, 10, 11, kStringConfigurations, 5, &gChoices.configuration) {}

protected:
    int32 NextPage() override
    {
        gChoices.configuration = Selected();
        // Radio 6 applies its settings from its own page; 7 and 8 go through one explanation to
        // the finish page, 9 through the older and import pages. Radio 10, or none, starts the
        // custom pages.
        switch (gChoices.configuration) {
        case 6: return IDD_DEFAULTS;
        case 7: return IDD_WEB;
        case 8: return IDD_SCREEN;
        case 9: return IDD_OLDER;
        default: return IDD_WORKING_EXPLAINED;
        }
    }
    int32 BackPage() override { return IDD_WELCOME; }
};

class DefaultsPage : public Page {
public:
    DefaultsPage() : Page(IDD_DEFAULTS) {}

protected:
    void PageInit() override { FillEditText(7, kDefaultsTexts); }
    int32 NextPage() override
    {
        // This route has no finish page, so the settings are applied here. On failure the page
        // names itself, which opens it again for another try or for Back.
        const OSErr err = ApplyDefaults();
        if (err != 0) {
            ShowFailure(kStringApplyFailed, err, false);
            return IDD_DEFAULTS;
        }
        return kWizardFinished;
    }
    int32 BackPage() override { return IDD_CONFIGURATION; }
};

// An explanation page that leads to the finish page.
class ExplanationPage : public Page {
public:
    ExplanationPage(int32 id, int32 next, bool leads) : Page(id), next_(next), leads_(leads) {}

protected:
    int32 NextPage() override
    {
        // Set for the web and screen pages, which come straight before the finish page. On the
        // other two routes a later page records itself instead.
        if (leads_)
            gChoices.leadsTo = dialogId_;
        return next_;
    }
    int32 BackPage() override { return IDD_CONFIGURATION; }
    int32 next_;
    bool leads_;
};

class FinishPage : public Page {
public:
    FinishPage() : Page(IDD_FINISH) {}

protected:
    int32 NextPage() override
    {
        OSErr err;
        // The page the user came from decides what is applied. IDD_UNTAGGED, the end of the custom
        // route, has no case of its own and falls to the default.
        switch (gChoices.leadsTo) {
        case IDD_WEB: err = ApplyWeb(); break;
        case IDD_SCREEN: err = ApplyScreen(); break;
        case IDD_IMPORT: err = ApplyOlderVersion(); break;
        default: err = ApplyCustom(); break;
        }
        if (err != 0) {
            ShowFailure(kStringApplyFailed, err, false);
            return IDD_FINISH;
        }
        return kWizardFinished;
    }
    int32 BackPage() override { return gChoices.leadsTo; }
};

class ImportPage : public Page {
public:
    ImportPage() : Page(IDD_IMPORT) {}

protected:
    // Filled afresh each time the page opens, so text typed here does not survive leaving the
    // page.
    void PageInit() override { FillEditText(6, kImportTexts); }
    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        const int32 id = item ? sKdmItem->GetId(item) : 0;
        if ((id == 7 || id == 8) && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            // Both buttons work on the edit field as it stands, with the user's changes.
            if (id == 7)
                SaveInstructions(Item(6));
            else
                PrintInstructions(Item(6));
            return;
        }
        WizardPage::PageNotify(item, notifier);
    }
    int32 NextPage() override
    {
        gChoices.leadsTo = IDD_IMPORT;
        return IDD_FINISH;
    }
    int32 BackPage() override { return IDD_OLDER; }
};

class WorkingSpacePage : public Page {
public:
    WorkingSpacePage() : Page(IDD_WORKING_SPACE) {}

protected:
    void PageInit() override
    {
        KDMItemRef item = Item(6);
        if (KDMListRef list = item ? sKdmItem->GetList(item) : nullptr) {
            // The list must be filled before an entry can be selected. An index with no entry
            // selects nothing.
            sKdmList->FillFromMenu(list, IDM_SPACES);
            if (KDMEntryRef entry = sKdmList->EntryByIndex(list, gChoices.workingSpace))
                sKdmEntry->Select(entry, 1);
        }
        SetUpDescription(7);
        // The value may be left from an earlier showing. Without the reset Describe would take the
        // text as already shown and leave the new page's description unset.
        gChoices.spaceShown = -1;
        Describe(gChoices.workingSpace);
    }

    void Describe(int32 index)
    {
        if (index == gChoices.spaceShown)
            return;
        gChoices.spaceShown = index;
        SetText(7, IndexedString(kStringSpaceDescriptions + index).c_str());
    }

    KDMEntryRef ActiveEntry()
    {
        KDMItemRef item = Item(6);
        KDMListRef list = item ? sKdmItem->GetList(item) : nullptr;
        return list ? sKdmList->ActiveEntry(list) : nullptr;
    }

    void PageNotify(KDMItemRef item, NotifierRef notifier) override
    {
        if (item && sKdmItem->GetId(item) == 6 && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            if (KDMEntryRef entry = ActiveEntry())
                Describe(sKdmEntry->GetIndex(entry));
            return;
        }
        WizardPage::PageNotify(item, notifier);
    }

    int32 NextPage() override
    {
        // With no active entry the earlier index and text are both kept, so the two still belong
        // together.
        if (KDMEntryRef entry = ActiveEntry()) {
            gChoices.workingSpace = sKdmEntry->GetIndex(entry);
            // ApplyCustom works with this text; the index serves to select the entry again and to
            // be stored.
            sKdmEntry->GetText(entry, gChoices.spaceText, sizeof gChoices.spaceText);
        }
        return IDD_MISMATCH;
    }
    int32 BackPage() override { return IDD_WORKING_EXPLAINED; }
};

class MismatchPage : public RadioPage {
public:
    // Radio 7 is described by string 41, hence the base of 6 where the other radio pages have 5.
    MismatchPage() : RadioPage(IDD_MISMATCH, 7, 9, 10, kStringMismatch, 6, &gChoices.mismatch) {}

protected:
    int32 NextPage() override
    {
        gChoices.mismatch = Selected();
        return IDD_UNTAGGED;
    }
    int32 BackPage() override { return IDD_WORKING_SPACE; }
};

class UntaggedPage : public RadioPage {
public:
    UntaggedPage() : RadioPage(IDD_UNTAGGED, 6, 10, 11, kStringUntagged, 5, &gChoices.untagged) {}

protected:
    int32 NextPage() override
    {
        gChoices.untagged = Selected();
        // Makes the finish page apply the custom configuration and lead back here.
        gChoices.leadsTo = IDD_UNTAGGED;
        return IDD_FINISH;
    }
    int32 BackPage() override { return IDD_MISMATCH; }
};

int32 RunPage(void*)
{
    // Builds a new page object for each showing, so Back and Next carry nothing over except
    // through gChoices.
    switch (gChoices.page) {
    case IDD_WELCOME: { WelcomePage p; return p.RunModalDialog(); }
    case IDD_CONFIGURATION: { ConfigurationPage p; return p.RunModalDialog(); }
    case IDD_DEFAULTS: { DefaultsPage p; return p.RunModalDialog(); }
    case IDD_WEB: { ExplanationPage p(IDD_WEB, IDD_FINISH, true); return p.RunModalDialog(); }
    case IDD_FINISH: { FinishPage p; return p.RunModalDialog(); }
    case IDD_SCREEN: { ExplanationPage p(IDD_SCREEN, IDD_FINISH, true); return p.RunModalDialog(); }
    case IDD_OLDER: { ExplanationPage p(IDD_OLDER, IDD_IMPORT, false); return p.RunModalDialog(); }
    case IDD_IMPORT: { ImportPage p; return p.RunModalDialog(); }
    case IDD_WORKING_EXPLAINED: { ExplanationPage p(IDD_WORKING_EXPLAINED, IDD_WORKING_SPACE, false); return p.RunModalDialog(); }
    case IDD_WORKING_SPACE: { WorkingSpacePage p; return p.RunModalDialog(); }
    case IDD_MISMATCH: { MismatchPage p; return p.RunModalDialog(); }
    default: { UntaggedPage p; return p.RunModalDialog(); }
    }
}

int32 RunWizard()
{
    // The reset comes before ReadChoices, which fills just four members; page, leadsTo and
    // spaceText start from their defaults in every run.
    gChoices = WizardChoices();
    ReadChoices();
    const int32 ended = RunWizardPages(RunPage, nullptr);
    // Stored after Cancel as well. From then on Startup finds an entry and no longer adds the
    // first-run notifier.
    StoreChoices();
    return ended == kWizardCancel ? (int32)userCanceledErr : ended;
}

// ---- first run ---------------------------------------------------------------------------------

// After the first host event: the wizard once, through its own event. The
// notifier goes first, so that the wizard's events do not call it again.
void PIAPI FirstRunNotifier(OSType, PIActionDescriptor, void*)
{
    if (AcquireSuites(gBasicSuite, kNotifierSuites, 1) == 0) {
        // Uses the plug-in reference kept by Startup, and comes before Play, whose events would
        // otherwise call this function again.
        sNotifierAction->RemoveNotifier(gNotifierPlugin, eventAll);
        OSType event = 0;
        // A run started by the user has already cleared gFirstRun, and then the wizard is not
        // opened a second time. The key is turned into the event id because Play takes an id.
        if (gFirstRun && sNotifierAction->EventIdOfKey(kChoicesKey, &event) == 0)
            sNotifierAction->Play(nullptr, event, nullptr, playDialogAllowed);
    }
    ReleaseSuites(gBasicSuite, kNotifierSuites, 1);
}

int32 Startup()
{
    PIActionDescriptor stored = nullptr;
    // A failed lookup and an empty answer both count as never run.
    const bool none = sRegistry->Get(kChoicesKey, &stored) != 0 || !stored;
    if (none && sActionControl->AddNotifier(gPluginRef, eventAll, FirstRunNotifier, nullptr) == 0)
        gNotifierPlugin = gPluginRef;
    if (stored)
        sDescriptor->Free(stored);
    // Start-up succeeds even when the notifier could not be added; the wizard then just does not
    // open by itself.
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int32 PIAPI ENTRYPOINT(const char* caller, const char* selector,
                                                        AutomationMessage* message)
{
    if (!caller || !selector || !message)
        return 0;
    // About and start-up come from the interface caller, Do It from the host caller. Other pairs
    // return 0 before any suite is acquired.
    const bool interfaceCall = strcmp(caller, kCallerInterface) == 0;
    const bool about = interfaceCall && strcmp(selector, kSelectorAbout) == 0;
    const bool startup = interfaceCall && strcmp(selector, kSelectorStartup) == 0;
    const bool run = strcmp(caller, kCallerHost) == 0 && strcmp(selector, kSelectorDoIt) == 0;
    if (!about && !startup && !run)
        return 0;
    // Both globals are set before the suites are acquired, since the functions called from here on
    // use them.
    gPluginRef = message->pluginRef;
    gBasicSuite = message->basicSuite;
    int32 result = AcquireSuites(gBasicSuite, kSuites, kSuiteRows);
    if (result == 0) {
        if (about) {
            sKdmBasic->AboutAlert((KDMPluginRef)gPluginRef, IndexedString(kStringTitle).c_str(),
                                  IndexedString(kStringVersion).c_str());
        } else if (startup) {
            result = Startup();
        } else {
            // Cleared first: a notifier called by the wizard's own events
            // finds the wizard already run.
            gFirstRun = 0;
            result = RunWizard();
        }
    }
    // Reached after a failed acquisition too, so suites obtained before the failure are given
    // back.
    ReleaseSuites(gBasicSuite, kSuites, kSuiteRows);
    return result;
}
