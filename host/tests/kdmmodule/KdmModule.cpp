// The dialog manager test parser. Input: a first line "%KDM", then one
// command per line, run at parse (selector 5) with the KDM suites acquired
// (Basic 2, Dialog 3, Drawer 3, Item 4, Notifier 1, List 1, Entry 2,
// Tracker 1, in this order; a failed acquire releases what was acquired
// and ends the run with -30900):
//   picker N           the page picker over pages 1..N; OK shows "page K"
//                      in a warning, Cancel ends the run with -128
//   form               the form of dialog 103; OK shows its values in a
//                      warning, Cancel ends the run with -128, the "结束"
//                      button ends it with 5 and the run goes on
//   string L N [size]  fetches string N of list L; a warning shows it
//   error TEXT         an error alert; warning TEXT a warning alert
//   about              an about alert
//   choosefile         the open chooser; a warning tells what came back
//   choosefolder       the folder chooser, likewise
//   missing            runs a dialog the module does not have
//   unserved           calls a slot the dialog suite does not serve
//   leak               leaves the drawer suite acquired
//   keep               calls the basic suite at finish, after its release
//   stale              runs the form, then calls an item and the dialog it
//                      kept from the form's init
// Everything the module keeps lives in its globals; the host's memory is
// not used.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/KdmSuites.h"
#include "hostapi/ParserRecord.h"
#include "pagereader/picker/PagePicker.h"

namespace {

// Filled through suiteTable by AcquireSuites and set back to null by ReleaseSuites, so they can be
// used just while a script runs. Dialog procedures reach the host through them, having no other
// way to get at the suites.
const KDMBasicSuite* basic;
const KDMDialogSuite* dialogs;
const KDMDrawerSuite* drawers;
const KDMItemSuite* items;
const KDMNotifierSuite* notifiers;
const KDMListSuite* lists;
const KDMEntrySuite* entries;
const KDMTrackerSuite* trackers;

struct SuiteRow {
    const char* name;
    int32 version;
    const void** suite;
};
// Row order is the order of acquiring and also of releasing. Each row holds the address of the
// global it fills, so a new suite needs its pointer above and one row here.
SuiteRow suiteTable[] = {
    {KDMBasicSuiteName, kKDMBasicSuiteVersion, (const void**)&basic},
    {KDMDialogSuiteName, kKDMDialogSuiteVersion, (const void**)&dialogs},
    {KDMDrawerSuiteName, kKDMDrawerSuiteVersion, (const void**)&drawers},
    {KDMItemSuiteName, kKDMItemSuiteVersion, (const void**)&items},
    {KDMNotifierSuiteName, kKDMNotifierSuiteVersion, (const void**)&notifiers},
    {KDMListSuiteName, kKDMListSuiteVersion, (const void**)&lists},
    {KDMEntrySuiteName, kKDMEntrySuiteVersion, (const void**)&entries},
    {KDMTrackerSuiteName, kKDMTrackerSuiteVersion, (const void**)&trackers},
};
constexpr int kSuiteRows = sizeof suiteTable / sizeof suiteTable[0];

ParserCallBlock* block;
KDMPluginRef plugin;
// Filled at recognition and run at parse, so it has to outlast the call that read it.
char script[4096];
// The "keep" command sets the flag; RunScript then copies the basic suite's pointer to staleBasic
// before the release, and the finish selector uses the copy and resets both.
bool keepStale;
const KDMBasicSuite* staleBasic;

// Clears every pointer before the first acquire, so that after a failure halfway ReleaseSuites can
// tell the acquired rows from the others. It releases nothing itself; the caller has to. A host
// without a basic suite gives -1.
int32 AcquireSuites()
{
    for (SuiteRow& row : suiteTable) *row.suite = nullptr;
    if (!block->BasicSuite) return -1;
    for (SuiteRow& row : suiteTable)
        if (block->BasicSuite->AcquireSuite(row.name, row.version, row.suite) != 0) return errPlugInHostInsufficient;
    return 0;
}

void ReleaseSuites(bool keepDrawer)
{
    if (!block->BasicSuite) return;
    for (SuiteRow& row : suiteTable) {
        // Passes over rows that were not acquired and, for "leak", the drawer row, which is
        // recognised by the address of its global. That pointer stays set until the next
        // AcquireSuites clears it.
        if (!*row.suite || (keepDrawer && row.suite == (const void**)&drawers)) continue;
        block->BasicSuite->ReleaseSuite(row.name, row.version);
        *row.suite = nullptr;
    }
}

// Longer text is cut to 511 characters. It needs the basic suite, so it must not be called after
// ReleaseSuites.
void Warn(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    basic->WarningAlert(text);
}

// The module's own texts (list 17000), in the system code page.
enum { textHint = 1, textCancel, textPreview, textAbout, textVersion, textChooseFile };
// Each index has its own buffer, so one call can use two texts at once, as the about alert does
// with 4 and 5. Asking for the same index again overwrites the earlier text, and so does an index
// 8 higher.
const char* Text(int32 index)
{
    static char texts[8][256];
    char* text = texts[index & 7];
    basic->GetIndexedString(plugin, 17000, index, text, 255);
    return text;
}

// What the module was told, written into a text of the dialog for the test
// to read.
void Tell(KDMDialogRef dialog, int32 textId, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A dialog without this text item is passed over in silence, so the notify and track
    // procedures need not check for it.
    if (KDMItemRef item = dialogs->GetItem(dialog, textId)) items->SetText(item, text);
}

// ---- the page picker ------------------------------------------------------------
// The parser modules' picker, over this module's thumbnails.

// Odd pages have a thumbnail: 4 x 3 pixels of one colour kind each.
struct Thumbnail {
    // Sized for the largest kind: 12 pixels of 4 bytes are 48. The three-component image uses 36
    // of them, the indexed one 12. The image points into the same object, so a copied Thumbnail
    // would still refer to the original's pixels.
    uint8 pixels[4 * 3 * 4];
    uint8 palette[4 * 4];
    KDMPixelImage image;
};

// Even pages return false and leave t as it was. For odd pages page / 2 picks the kind in turn:
// page 1 gives 0, page 3 gives 1, page 5 gives 2, and page 7 starts over with 0.
bool FetchThumbnail(int32 page, Thumbnail& t)
{
    if (page % 2 == 0) return false;
    memset(&t, 0, sizeof t);
    t.image.right = 4;
    t.image.bottom = 3;
    t.image.pixels = t.pixels;
    t.image.bitsPerComponent = 8;
    switch ((page / 2) % 3) {
    case 0:   // RGB: red, green, blue, white columns
        t.image.colourKind = kdmImageThreeComponents;
        t.image.rowBytes = 12;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                uint8* p = t.pixels + y * 12 + x * 3;
                // Column 3 appears in all three conditions, so all its components are 255; columns
                // 0 to 2 each set one.
                p[0] = (x == 0 || x == 3) ? 255 : 0;
                p[1] = (x == 1 || x == 3) ? 255 : 0;
                p[2] = (x == 2 || x == 3) ? 255 : 0;
            }
        break;
    case 1:   // palette indexes 0..3 by column
        t.image.colourKind = kdmImageOneComponent;
        t.image.rowBytes = 4;
        // The plain running index works because a row is exactly 4 bytes, with no padding: i % 4
        // is the column.
        for (int i = 0; i < 12; ++i) t.pixels[i] = (uint8)(i % 4);
        t.image.paletteCount = 4;
        t.image.palette = t.palette;
        for (int i = 0; i < 4; ++i) t.palette[4 * i] = (uint8)(i * 80);
        break;
    default:  // CMYK: pure cyan
        t.image.colourKind = kdmImageFourComponents;
        t.image.rowBytes = 16;
        for (int i = 0; i < 12; ++i) t.pixels[4 * i] = 255;
        break;
    }
    return true;
}

// Has static life because PickerThumbnail hands out pointers into it that are used after it
// returns. One object serves all pages, so each fetched thumbnail replaces the one before.
Thumbnail shown;

void PIAPI PickerThumbnail(void*, int32 page, int32* height, int32* width, void** pixels, int32* bytesPerRow,
                           int32* colourKind, int32* bitsPerComponent, int32* paletteCount, void** palette)
{
    if (page == 0) {
        *pixels = nullptr;  // the thumbnail is this module's own
        return;
    }
    // For a page without a thumbnail the outputs keep the values the caller gave them.
    if (!FetchThumbnail(page, shown)) return;
    *height = shown.image.bottom;
    *width = shown.image.right;
    *pixels = (void*)shown.image.pixels;
    *bytesPerRow = shown.image.rowBytes;
    *colourKind = shown.image.colourKind;
    *bitsPerComponent = shown.image.bitsPerComponent;
    *paletteCount = shown.image.paletteCount;
    *palette = (void*)shown.image.palette;
}

// The suite pointers are copied into the struct, so this has to run after they were acquired. Page
// is read back when the picker returns true; a false return becomes the cancel code, which stops
// the script.
int16 RunPicker(int32 pages)
{
    const PickerSuites suites = {plugin, basic, dialogs, drawers, items, notifiers};
    int32 page = 1;
    if (!RunPagePicker(suites, nullptr, 1, pages, &page, &PickerThumbnail)) return userCanceledErr;
    Warn("page %d", (int)page);
    return noErr;
}

// ---- the form ---------------------------------------------------------------------

void PIAPI FormNotify(KDMDialogRef dialog, KDMNotifierRef notifier)
{
    char type[128];
    notifiers->GetTypeText(notifier, type, 127);
    // A notifier may come without an item; it then counts as id 0 and is told with its type like
    // the rest.
    KDMItemRef item = notifiers->GetItem(notifier);
    const int32 id = item ? items->GetId(item) : 0;
    // The unit list reports its active entry, with index -1 and no text if there is none. Other
    // items report the notifier's type and their id, except 1 and 2, the two buttons that close
    // the form.
    if (id == 1011) {
        KDMEntryRef entry = lists->ActiveEntry(items->GetList(item));
        char text[64] = "";
        if (entry) entries->GetText(entry, text, sizeof text);
        Tell(dialog, 1032, "list %d %s", entry ? (int)entries->GetIndex(entry) : -1, text);
    } else if (id != 1 && id != 2) {
        Tell(dialog, 1032, "%s %d", type, (int)id);
    }
    if (id == 1030) basic->ErrorAlert(Text(textHint));
    // Item 1034 flips the end button and shows or hides the hint button to match. If the end
    // button is enabled, it becomes disabled and the hint disappears; the next notifier from 1034
    // brings both back.
    if (id == 1034) {
        KDMItemRef hint = dialogs->GetItem(dialog, 1030);
        KDMItemRef end = dialogs->GetItem(dialog, 1031);
        const bool enabled = items->IsEnabled(end);
        items->Enable(end, !enabled);
        items->Show(hint, !enabled);
    }
    // Runs for every notifier, including those handled above, so this procedure adds to the
    // default behaviour and does not replace it.
    dialogs->DefaultNotify(dialog, notifier);
}

void PIAPI EndNotify(KDMItemRef item, KDMNotifierRef notifier)
{
    // Other notifier types are ignored. The 5 comes back from Modal in RunForm, which treats it as
    // neither OK nor Cancel and shows "ended 5".
    if (notifiers->IsType(notifier, KDMUserChangedNotifier)) dialogs->EndWithResult(items->GetDialog(item), 5);
}

// Alt swaps the cancel button's text; every tracker is told.
void PIAPI FormTrack(KDMDialogRef dialog, KDMTrackerRef tracker)
{
    const int32 action = trackers->GetAction(tracker);
    if (action == kdmTrackAltDown || action == kdmTrackAltUp)
        if (KDMItemRef cancel = dialogs->GetItem(dialog, 2))
            items->SetText(cancel, action == kdmTrackAltDown ? "Reset" : Text(textCancel));
    Tell(dialog, 1033, "track %d", (int)action);
    dialogs->DefaultTrack(dialog, tracker);
}

// A key typed into a field: its text before and after the default tracking.
void PIAPI FieldTrack(KDMItemRef item, KDMTrackerRef tracker)
{
    const int32 action = trackers->GetAction(tracker);
    char before[64], after[64];
    items->GetText(item, before, sizeof before);
    // Has to stand between the two reads: the default tracking is what enters the key into the
    // field, so without this call before and after would be equal.
    items->DefaultTrack(item, tracker);
    items->GetText(item, after, sizeof after);
    if (action == kdmTrackKeyInField)
        Tell(items->GetDialog(item), 1033, "typed %d [%s] -> [%s]", (int)items->GetId(item), before, after);
    else
        Tell(items->GetDialog(item), 1033, "track %d %d", (int)action, (int)items->GetId(item));
}

// The hint button tells the pointer entering and leaving it.
void PIAPI HoverTrack(KDMItemRef item, KDMTrackerRef tracker)
{
    Tell(items->GetDialog(item), 1033, "hover %d %d", (int)trackers->GetAction(tracker), (int)items->GetId(item));
    items->DefaultTrack(item, tracker);
}

void PIAPI FormDraw(KDMDialogRef dialog, KDMDrawerRef drawer)
{
    drawers->Begin(drawer);
    // The colour is saved and put back before the default drawing, so that the items are not drawn
    // in the line's shadow colour.
    const int32 before = drawers->GetColour(drawer);
    drawers->SetColour(drawer, kdmColourShadow);
    const KDMPoint from{5, 4}, to{200, 4};
    drawers->DrawLine(drawer, &from, &to);
    drawers->SetColour(drawer, before);
    dialogs->DefaultDraw(dialog, drawer);
}

// The preview: a white page framed in black, a 2 x 2 image filling its left
// half, a caption in red.
void PIAPI PreviewDraw(KDMItemRef item, KDMDrawerRef drawer)
{
    drawers->Begin(drawer);
    KDMRect local;
    items->GetLocalRect(item, &local);
    KDMRect r = local;
    // The item's own rectangle is translated for the drawer first; the fill, frame, image and
    // caption below all work from the mapped r.
    drawers->MapItemRect(drawer, &r);
    drawers->SetColour(drawer, kdmColourWhite);
    drawers->FillRect(drawer, &r);
    drawers->SetColour(drawer, kdmColourBlack);
    drawers->FrameRect(drawer, &r);
    static const uint8 grey[4] = {0, 255, 255, 0};
    KDMPixelImage image = {};
    image.right = 2;
    image.bottom = 2;
    image.pixels = grey;
    image.rowBytes = 2;
    image.colourKind = kdmImageOneComponent;
    image.bitsPerComponent = 8;
    const int32 half = (r.right - r.left) / 2;
    // 16.16 fixed-point matrix. The image is 2 pixels wide and high, so each scale is half the
    // target size. For a preview 100 wide and 80 high, half is 50 and the scales are 25 and 40,
    // which makes the image 50 by 80. The last two values move it to the top left corner of r.
    const Fixed matrix[6] = {(half / 2) << 16, 0, 0, ((r.bottom - r.top) / 2) << 16, r.left << 16, r.top << 16};
    drawers->DrawImage(drawer, &image, matrix, 0);
    const uint16 red[3] = {65535, 0, 0};
    drawers->SetRGBColour(drawer, red);
    drawers->SetFont(drawer, kdmFontBold);
    KDMRect caption{r.left + half, r.top, r.right, r.bottom};
    drawers->DrawTextCentred(drawer, Text(textPreview), &caption);
}

// Set by each FormInit and not cleared when the dialog closes; the "stale" command uses them after
// that on purpose.
KDMDialogRef keptDialog;
KDMItemRef keptItem;

// Runs before the form is used: installs the dialog's procedures, then sets up the items one by
// one. Each item is looked up and passed over if the dialog lacks it, so a changed resource loses
// just that part of the set-up.
int32 PIAPI FormInit(KDMDialogRef dialog)
{
    keptDialog = dialog;
    keptItem = dialogs->GetItem(dialog, 1010);
    // The bits are added to the mask the dialog already has. The result is read back and told in
    // item 1032 near the end, where a test can compare it.
    dialogs->SetMask(dialog, dialogs->GetMask(dialog) | 0x80 | 0x800000);
    dialogs->SetNotifyProc(dialog, &FormNotify);
    dialogs->SetTrackProc(dialog, &FormTrack);
    dialogs->SetDrawProc(dialog, &FormDraw);
    dialogs->SetDefaultItem(dialog, 1);
    dialogs->EnableDefaultItem(dialog, 1);
    // Width accepts 1 to 100 with three decimals and starts at 8.5. Columns, below, accepts whole
    // numbers in the same range and starts at 5; its three characters are just enough for 100.
    if (KDMItemRef width = dialogs->GetItem(dialog, 1010)) {
        items->SetFieldKind(width, kdmFieldNumber);
        items->SetBoundsMode(width, kdmBoundsNotify);
        items->SetPrecision(width, 3);
        items->SetMinFloat(width, 1);
        items->SetMaxFloat(width, 100);
        items->SetFloat(width, 8.5);
        items->SetTrackProc(width, &FieldTrack);
    }
    if (KDMItemRef columns = dialogs->GetItem(dialog, 1013)) {
        items->SetFieldKind(columns, kdmFieldInteger);
        items->SetBoundsMode(columns, kdmBoundsClamp);
        items->SetPrecision(columns, 0);
        items->SetMinInteger(columns, 1);
        items->SetMaxInteger(columns, 100);
        items->SetInteger(columns, 5);
        items->SetMaxTextLength(columns, 3);
    }
    if (KDMItemRef unit = dialogs->GetItem(dialog, 1011)) {
        KDMListRef list = items->GetList(unit);
        // The list has to be filled from the menu before an entry can be looked up by its menu
        // item id.
        lists->FillFromMenu(list, 16002);
        if (KDMEntryRef entry = lists->EntryByMenuItemId(list, 2)) entries->Select(entry, 1);
    }
    if (KDMItemRef row = dialogs->GetItem(dialog, 1020)) items->SetBoolean(row, 1);
    if (KDMItemRef end = dialogs->GetItem(dialog, 1031)) items->SetNotifyProc(end, &EndNotify);
    if (KDMItemRef hint = dialogs->GetItem(dialog, 1030)) items->SetTrackProc(hint, &HoverTrack);
    if (KDMItemRef told = dialogs->GetItem(dialog, 1032)) items->SetFont(told, kdmFontSmall);
    if (KDMItemRef tracked = dialogs->GetItem(dialog, 1033)) items->SetItemType(tracked, KDMTextStaticMultiLineType);
    if (KDMItemRef preview = dialogs->GetItem(dialog, 1028)) {
        KDMRect bounds;
        items->GetBounds(preview, &bounds);
        // The frame stands two units outside the preview on each side: bounds 10, 10, 60, 50 give
        // 8, 8, 62, 52.
        const KDMRect around{bounds.left - 2, bounds.top - 2, bounds.right + 2, bounds.bottom + 2};
        items->Create(dialog, 0, KDMFrameType, &around, 0, 0);
        items->SetDrawProc(preview, &PreviewDraw);
    }
    Tell(dialog, 1032, "mask %x", (unsigned)dialogs->GetMask(dialog));
    dialogs->SetInitialFocus(dialog, 1);
    return 0;
}

int16 RunForm()
{
    // Travels through Modal as the dialog's user data, because the static procedures of a local
    // class cannot reach the variables of the function around them. It is zeroed, so unitText is
    // an empty string when no entry is active.
    struct Values {
        double width;
        int32 columns;
        Boolean byRow, option;
        int32 unit;
        char unitText[32];
    } values = {};
    // OK's own notify procedure reads the items before the default
    // handling ends the dialog.
    struct Reader {
        static void PIAPI OkNotify(KDMItemRef item, KDMNotifierRef notifier)
        {
            if (notifiers->IsType(notifier, KDMUserChangedNotifier)) {
                KDMDialogRef dialog = items->GetDialog(item);
                Values* v = (Values*)dialogs->GetUserData(dialog);
                v->width = items->GetFloat(dialogs->GetItem(dialog, 1010));
                v->columns = items->GetInteger(dialogs->GetItem(dialog, 1013));
                v->byRow = items->GetBoolean(dialogs->GetItem(dialog, 1020));
                v->option = items->GetBoolean(dialogs->GetItem(dialog, 1022));
                KDMEntryRef entry = lists->ActiveEntry(items->GetList(dialogs->GetItem(dialog, 1011)));
                v->unit = entry ? entries->GetIndex(entry) : -1;
                if (entry) entries->GetText(entry, v->unitText, sizeof v->unitText);
            }
            items->DefaultNotify(item, notifier);
        }
        static int32 PIAPI Init(KDMDialogRef dialog)
        {
            // The shared set-up runs first, then OK gets its own procedure on top. That procedure
            // still calls the default handling, which is what closes the dialog.
            const int32 result = FormInit(dialog);
            if (KDMItemRef ok = dialogs->GetItem(dialog, 1)) items->SetNotifyProc(ok, &OkNotify);
            return result;
        }
    };
    // Values is a local, which is enough because Modal returns after the dialog has ended. The
    // result 1 is OK, 2 is Cancel; anything else, such as the end button's 5, is shown as a number
    // and the script goes on.
    const int32 ended = dialogs->Modal(plugin, "Form", 103, 0, &Reader::Init, &values);
    if (ended == 2) return userCanceledErr;
    if (ended == 1)
        Warn("values width=%.3f columns=%d row=%d option=%d unit=%d %s", values.width, (int)values.columns,
             (int)values.byRow, (int)values.option, (int)values.unit, values.unitText);
    else
        Warn("ended %d", (int)ended);
    return noErr;
}

// ---- the script ----------------------------------------------------------------------

int16 RunCommand(const char* command, const char* args)
{
    if (!strcmp(command, "picker")) return RunPicker(atoi(args));
    if (!strcmp(command, "form")) return RunForm();
    if (!strcmp(command, "string")) {
        // Numbers missing from the line keep these starting values, so "string 17000 1" asks with
        // a size of 255.
        int list = 0, index = 0, size = 255;
        sscanf(args, "%d %d %d", &list, &index, &size);
        char text[300];
        // The filler makes visible how far the fetch wrote: bytes it left alone before the
        // terminator appear as x in the warning.
        memset(text, 'x', sizeof text);
        const int32 n = basic->GetIndexedString(plugin, list, index, text, size);
        Warn("string %d [%s]", (int)n, text);
        return noErr;
    }
    if (!strcmp(command, "error")) { basic->ErrorAlert(args); return noErr; }
    if (!strcmp(command, "warning")) { basic->WarningAlert(args); return noErr; }
    if (!strcmp(command, "about")) { basic->AboutAlert(plugin, Text(textAbout), Text(textVersion)); return noErr; }
    if (!strcmp(command, "choosefile")) {
        char path[kKDMPathSize] = "";
        // The filter is a label and pattern pair, each ended by a zero byte; the literal's own
        // terminator adds the final zero that closes the list.
        const Boolean chosen = basic->ChooseFileToOpen(Text(textChooseFile), "PDF (*.PDF)\0*.PDF\0", nullptr, 0, path);
        Warn(chosen ? "chose %s" : "not chosen%s", path);
        return noErr;
    }
    if (!strcmp(command, "choosefolder")) {
        char path[kKDMPathSize] = "C:\\", prompt[256];
        basic->GetIndexedString(plugin, 16000, 1, prompt, 255);
        const Boolean chosen = basic->ChooseFolder(prompt, 0, path);
        // Path starts as the folder to open with, so after a cancel an empty string is shown in
        // its place. Both formats contain one %s and fit the same argument.
        Warn(chosen ? "chose %s" : "not chosen%s", chosen ? path : "");
        return noErr;
    }
    if (!strcmp(command, "missing")) {
        Warn("modal %d", (int)dialogs->Modal(plugin, "Missing", 999, 0, nullptr, nullptr));
        return noErr;
    }
    if (!strcmp(command, "unserved")) {
        typedef int32(PIAPI * Slot0)(void);
        ((Slot0)dialogs->reserved0)();
        return noErr;
    }
    if (!strcmp(command, "keep")) { keepStale = true; return noErr; }
    if (!strcmp(command, "stale")) {
        // The form's result is dropped, so the calls on the closed dialog follow even when the
        // form was cancelled.
        RunForm();
        items->SetText(keptItem, "stale");
        Warn("item %p", (void*)dialogs->GetItem(keptDialog, 1));
        return noErr;
    }
    if (!strcmp(command, "leak")) return noErr;   // seen by ReleaseSuites' caller
    return parserNotRecognised;
}

// Runs the lines until one fails. Both ways out release the suites, with the leak flag as far as
// it was seen by then. Starting at the first line break skips the "%KDM" line.
int16 RunScript()
{
    bool leak = false;
    for (const char* line = strchr(script, '\n'); line; line = strchr(line, '\n')) {
        ++line;
        char text[256] = {};
        const char* end = strchr(line, '\n');
        // Without a closing line break the last line runs to the end of the script. Longer lines
        // are cut to 255 characters, and the zeroed buffer ends the copy.
        size_t n = end ? (size_t)(end - line) : strlen(line);
        if (n >= sizeof text) n = sizeof text - 1;
        memcpy(text, line, n);
        if (n > 0 && text[n - 1] == '\r') text[n - 1] = 0;
        if (!text[0]) continue;
        // Splits at the first space, so later spaces stay in the argument: "error two words" runs
        // error with "two words". A command alone gets an empty argument.
        char* args = strchr(text, ' ');
        if (args) *args++ = 0;
        if (!strcmp(text, "leak")) leak = true;
        const int16 result = RunCommand(text, args ? args : "");
        if (result != noErr) {
            ReleaseSuites(leak);
            return result;
        }
    }
    // The copy must be taken before the release, which sets basic to null. A script that stops
    // with an error does not get this far.
    if (keepStale) staleBasic = basic;
    ReleaseSuites(leak);
    return noErr;
}

// Rewinds and loads the script for the parse step, which runs the buffer without reading the input
// again; recognition must therefore come first. Input beyond 4095 bytes is ignored, leaving room
// for the terminator, which is placed by the count the stream returned.
int16 ReadScript()
{
    HostStreamRecord* stream = block->InputStream;
    int32 position = 0;
    if (stream->proc(stream, hostStreamSeek, nullptr, &position) != 0) return readErr;
    int32 count = block->InputLength < (int32)sizeof script - 1 ? block->InputLength : (int32)sizeof script - 1;
    if (stream->proc(stream, hostStreamRead, script, &count) != 0) return readErr;
    script[count] = 0;
    return strncmp(script, "%KDM", 4) == 0 ? noErr : parserNotRecognised;
}

}  // namespace

extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* callBlock, int32* data, int16* result)
{
    (void)data;
    if (selector == parserSelectorAbout) {
        *result = noErr;
        return;
    }
    // Set again at each call, since the helpers read the block and the plug-in reference from
    // these globals and not from parameters.
    block = callBlock;
    plugin = (KDMPluginRef)callBlock->PluginRef;
    switch (selector) {
    case parserSelectorRecognise:
        *result = ReadScript();
        break;
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
        *result = noErr;
        break;
    case parserSelectorPageInfo:
        callBlock->PageCount = 1;
        *result = noErr;
        break;
    case parserSelectorParse: {
        const int32 acquired = AcquireSuites();
        if (acquired != 0) {
            // A failed acquire may leave some suites taken; the ones with a pointer are given back
            // here. On the normal path RunScript does the releasing itself.
            ReleaseSuites(false);
            *result = (int16)acquired;
            break;
        }
        *result = RunScript();
        break;
    }
    case parserSelectorFinish:
        // Set if the script asked for "keep" and ran to its end. Both globals are cleared
        // afterwards, so the next input starts without them.
        if (staleBasic) staleBasic->WarningAlert("after release");
        staleBasic = nullptr;
        keepStale = false;
        *result = noErr;
        break;
    default:
        *result = parserBadSelector;
    }
}
