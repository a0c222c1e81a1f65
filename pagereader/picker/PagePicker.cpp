/*
 * Lets the user choose a page in a modal dialog with a thumbnail, arrows and a counter, and shows
 * an about box. RunPagePicker fills the shared picker state and blocks in the dialog. PickerInit
 * attaches the callbacks, which take no state of their own and so work on picker.current and then
 * refresh the items that show it. The counter opens a second modal dialog, whose OK handler
 * changes the same state. The about box uses none of this, only aboutVersion and the module
 * instance that DllMain stores first.
 */
#include "pagereader/picker/PagePicker.h"

#include <cstdio>

namespace {

HINSTANCE moduleInstance;

constexpr int32 kPickerDialog = 101;
constexpr int32 kGoToDialog = 102;
constexpr int32 kThumbnailItem = 1001;
constexpr int32 kCounterItem = 1002;
constexpr int32 kGoToEdit = 1011;
constexpr int32 kPickerStrings = 18005;  // 1 "%d of %d", 2 the missing thumbnail
// The ids are not consecutive, so code loops over this table. Its order matters: SetArrowStates
// takes the first two as the backward arrows, and kArrowPictures is matched to it by index, so
// previous (1004) gets picture 7 and next (1005) picture 6.
constexpr int32 kArrows[4] = {1003, 1004, 1005, 1007};  // first, previous, next, last
constexpr int32 kArrowPictures[4] = {5, 7, 6, 8};

// Both first and last are inclusive. With first <= last, each place that sets current keeps it
// between them, so drawing and counting need no range check of their own.
struct PickerState {
    PickerSuites suites;
    void* owner;
    int32 first, last, current, pages;
    PickerThumbnailProc thumbnail;
} picker;

// Backward arrows work while current is above first, forward ones while it is below last: in pages
// 1 to 5, page 1 leaves just next and last enabled. Enable is called only where the state differs
// from the wanted one.
void SetArrowStates(KDMDialogRef dialog)
{
    const KDMItemSuite* items = picker.suites.item;
    for (int i = 0; i < 4; ++i) {
        KDMItemRef item = picker.suites.dialog->GetItem(dialog, kArrows[i]);
        if (!item) continue;
        const bool back = i < 2;
        const bool enable = back ? picker.current > picker.first : picker.current < picker.last;
        if (enable && !items->IsEnabled(item)) items->Enable(item, 1);
        if (!enable && items->IsEnabled(item)) items->Enable(item, 0);
    }
}

// String 1 is used as the printf format, so it may hold at most two integer conversions, current
// page first. The second number is the last page, not a count: page 4 of the range 3 to 7 reads "4
// of 7".
void WriteCounter(KDMDialogRef dialog)
{
    char format[256], text[300];
    // Emptied first so that a lookup that writes nothing gives an empty counter rather than stray
    // bytes.
    format[0] = 0;
    picker.suites.basic->GetIndexedString(picker.suites.plugin, kPickerStrings, 1, format, 255);
    snprintf(text, sizeof text, format, (int)picker.current, (int)picker.last);
    if (KDMItemRef item = picker.suites.dialog->GetItem(dialog, kCounterItem)) picker.suites.item->SetText(item, text);
}

// The drawing itself is done by DrawThumbnail, which asks for picker.current, so the new page must
// be stored before this is called.
void RedrawThumbnail(KDMDialogRef dialog)
{
    if (KDMItemRef item = picker.suites.dialog->GetItem(dialog, kThumbnailItem)) {
        picker.suites.item->Invalidate(item);
        picker.suites.item->Update(item);
    }
}

// Nothing is cached: each draw fetches the pixels from the caller, paints them and hands them
// back. The wait cursor covers the fetch, with the former temporary cursor put back afterwards.
void PIAPI DrawThumbnail(KDMItemRef item, KDMDrawerRef drawer)
{
    const PickerSuites& s = picker.suites;
    KDMRect r;
    s.drawer->GetItemRect(drawer, &r);
    s.drawer->Begin(drawer);
    KDMDialogRef dialog = s.item->GetDialog(item);
    int32 resting = 0, temporary = 0;
    s.dialog->GetCursor(dialog, &resting, &temporary);
    s.dialog->SetCursor(dialog, resting, kdmCursorWait);
    int32 height = 0, width = 0, rowBytes = 0, kind = 0, bits = 0, paletteCount = 0;
    void* pixels = nullptr;
    void* palette = nullptr;
    if (picker.thumbnail)
        picker.thumbnail(picker.owner, picker.current, &height, &width, &pixels, &rowBytes, &kind, &bits,
                         &paletteCount, &palette);
    // The image's bounds are 16-bit: a thumbnail past them is not shown.
    if (pixels && width > 0 && height > 0 && width <= 0x7FFF && height <= 0x7FFF) {
        // Zeroing the record leaves left and top at 0, so right and bottom equal the width and
        // height.
        KDMPixelImage image = {};
        image.right = (int16)width;
        image.bottom = (int16)height;
        image.pixels = pixels;
        image.rowBytes = (int16)rowBytes;
        image.colourKind = (int16)kind;
        image.bitsPerComponent = (int16)bits;
        image.paletteCount = paletteCount;
        image.palette = palette;
        // The thumbnail fills the item, each direction scaled on its own.
        const Fixed matrix[6] = {(Fixed)((double)(int16)(r.right - r.left) / (int16)width * 65536), 0, 0,
                                 (Fixed)((double)(int16)(r.bottom - r.top) / (int16)height * 65536),
                                 (Fixed)((uint32)r.left << 16), (Fixed)((uint32)r.top << 16)};
        // The matrix is in 16.16 fixed point: a 100 pixel wide thumbnail in a 150 pixel wide item
        // scales by 1.5, stored as 98304. The last two entries move it to the item's top left
        // corner.
        s.drawer->DrawImage(drawer, &image, matrix, 0);
    } else {
        char text[256];
        text[0] = 0;
        s.basic->GetIndexedString(s.plugin, kPickerStrings, 2, text, 255);
        const uint16 red[3] = {65535, 0, 0};
        s.drawer->SetRGBColour(drawer, red);
        s.drawer->SetFont(drawer, kdmFontSmall);
        s.drawer->DrawTextCentred(drawer, text, &r);
    }
    s.dialog->SetCursor(dialog, resting, temporary);
    // Released only now because the image record points straight at these pixels. This also covers
    // a thumbnail that was fetched but refused for its size.
    if (picker.thumbnail && pixels)
        picker.thumbnail(picker.owner, 0, &height, &width, &pixels, &rowBytes, &kind, &bits, &paletteCount, &palette);
}

void PIAPI ArrowNotify(KDMItemRef item, KDMNotifierRef notifier)
{
    const PickerSuites& s = picker.suites;
    s.item->DefaultNotify(item, notifier);
    if (!s.notifier->IsType(notifier, KDMUserChangedNotifier)) return;
    switch (s.item->GetId(item)) {
    case 1003: picker.current = picker.first; break;
    // The limits are tested here too, so a step at either end leaves the page as it is.
    case 1004: if (picker.current > picker.first) --picker.current; break;
    case 1005: if (picker.current < picker.last) ++picker.current; break;
    case 1007: picker.current = picker.last; break;
    }
    KDMDialogRef dialog = s.item->GetDialog(item);
    SetArrowStates(dialog);
    RedrawThumbnail(dialog);
    WriteCounter(dialog);
}

// The field is read before the default handling runs, while its dialog is still up. Other
// notifications go straight to the default handling.
void PIAPI GoToOkNotify(KDMItemRef item, KDMNotifierRef notifier)
{
    const PickerSuites& s = picker.suites;
    if (s.notifier->IsType(notifier, KDMUserChangedNotifier)) {
        KDMDialogRef dialog = s.item->GetDialog(item);
        KDMItemRef edit = s.dialog->GetItem(dialog, kGoToEdit);
        int32 page = edit ? s.item->GetInteger(edit) : picker.current;
        // The field's bounds keep it in range; a value past them never
        // becomes the page.
        if (page < picker.first) page = picker.first;
        if (page > picker.last) page = picker.last;
        // CounterNotify passed the picker's dialog as the last argument of Modal; it is needed
        // here because the items to refresh belong to that dialog, not to this one.
        KDMDialogRef pickerDialog = (KDMDialogRef)s.dialog->GetUserData(dialog);
        if (page != picker.current && pickerDialog) {
            picker.current = page;
            SetArrowStates(pickerDialog);
            WriteCounter(pickerDialog);
            RedrawThumbnail(pickerDialog);
        }
        picker.current = page;
    }
    s.item->DefaultNotify(item, notifier);
}

int32 PIAPI GoToInit(KDMDialogRef dialog)
{
    const PickerSuites& s = picker.suites;
    if (KDMItemRef edit = s.dialog->GetItem(dialog, kGoToEdit)) {
        s.item->SetFieldKind(edit, kdmFieldNumber);
        s.item->SetBoundsMode(edit, kdmBoundsNotify);
        s.item->SetInteger(edit, picker.current);
        s.item->SetMinInteger(edit, picker.first);
        s.item->SetMaxInteger(edit, picker.last);
        s.item->Activate(edit, 1);
        s.item->SelectAll(edit);
    }
    // Item 1 is the OK button.
    if (KDMItemRef ok = s.dialog->GetItem(dialog, 1)) s.item->SetNotifyProc(ok, &GoToOkNotify);
    return 0;
}

void PIAPI CounterNotify(KDMItemRef item, KDMNotifierRef notifier)
{
    const PickerSuites& s = picker.suites;
    if (s.notifier->IsType(notifier, KDMUserChangedNotifier))
        s.dialog->Modal(s.plugin, "Go to page", kGoToDialog, 0, &GoToInit, s.item->GetDialog(item));
}

// No thumbnail is fetched here; that waits until the item is drawn through the procedure set
// below.
int32 PIAPI PickerInit(KDMDialogRef dialog)
{
    const PickerSuites& s = picker.suites;
    for (int i = 0; i < 4; ++i)
        if (KDMItemRef item = s.dialog->GetItem(dialog, kArrows[i])) {
            s.item->SetNotifyProc(item, &ArrowNotify);
            s.item->SetPicture(item, kArrowPictures[i]);
        }
    if (KDMItemRef counter = s.dialog->GetItem(dialog, kCounterItem)) s.item->SetNotifyProc(counter, &CounterNotify);
    WriteCounter(dialog);
    if (KDMItemRef thumbnail = s.dialog->GetItem(dialog, kThumbnailItem)) s.item->SetDrawProc(thumbnail, &DrawThumbnail);
    SetArrowStates(dialog);
    return 0;
}

// ---- the about box ----

AboutVersionProc aboutVersion;

// Places the dialog in the middle across and a third of the way down the parent's client area, or
// the desktop's when there is no parent.
void CentreDialog(HWND dialog)
{
    HWND parent = GetParent(dialog);
    if (!parent) parent = GetDesktopWindow();
    RECT reference, own;
    GetClientRect(parent, &reference);
    // Treats the rectangle as two points and turns client coordinates into screen ones, which
    // SetWindowPos needs for this dialog.
    MapWindowPoints(parent, nullptr, (POINT*)&reference, 2);
    GetWindowRect(dialog, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    const int m = GetSystemMetrics(SM_CXSIZE);
    // Shifts the dialog left by a title bar button's width, or about two thirds of it without a
    // system menu: for 36 that is 36 or 24. A 400 wide dialog over a 1000 wide parent at 100 then
    // lands at 100 + 300 - 36 = 364.
    const int offset = (GetWindowLongA(dialog, GWL_STYLE) & WS_SYSMENU) ? m : m - m / 3;
    const int referenceWidth = reference.right - reference.left, referenceHeight = reference.bottom - reference.top;
    int x = reference.left + (referenceWidth > width ? referenceWidth - width : 0) / 2 - offset;
    int y = reference.top + (referenceHeight > height ? referenceHeight - height : 0) / 3;
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // A dialog running past the right edge is pulled back to it: at 1700 and 400 wide on a 1920
    // screen it moves to 1520. One larger than the screen starts at 0.
    if (x + width > screenWidth) x = screenWidth > width ? screenWidth - width : 0;
    if (y + height > screenHeight) y = screenHeight > height ? screenHeight - height : 0;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

}  // namespace

bool RunPagePicker(const PickerSuites& suites, void* owner, int32 first, int32 last, int32* page,
                   PickerThumbnailProc thumbnail)
{
    picker.suites = suites;
    picker.owner = owner;
    picker.first = first;
    picker.last = last;
    picker.pages = last - first + 1;
    picker.thumbnail = thumbnail;
    int32 current = *page;
    if (current < first) current = first;
    if (current > last) current = last;
    picker.current = current;
    const int32 ended = suites.dialog->Modal(suites.plugin, "Select a page", kPickerDialog, 0, &PickerInit, nullptr);
    // Any other result leaves *page untouched, although picker.current may have moved.
    if (ended != 1) return false;
    *page = picker.current;
    return true;
}

// The casts are unchecked, so held must follow the order of kPickerSuites: basic, dialog, drawer,
// item, notifier.
PickerSuites PickerSuitesOf(KDMPluginRef plugin, const void* const held[5])
{
    return {plugin,
            (const KDMBasicSuite*)held[0],
            (const KDMDialogSuite*)held[1],
            (const KDMDrawerSuite*)held[2],
            (const KDMItemSuite*)held[3],
            (const KDMNotifierSuite*)held[4]};
}

HINSTANCE PickerModuleInstance() { return moduleInstance; }

int16 ShowParserAboutBox(const AboutBoxRecord* record, int32 dialogId, AboutVersionProc version)
{
    if (!record || !record->windowInfo || !record->windowInfo->hostWindow) return -1;
    HRSRC found = FindResourceA(moduleInstance, MAKEINTRESOURCEA(dialogId), (LPCSTR)RT_DIALOG);
    if (!found) return 0;
    HGLOBAL loaded = LoadResource(moduleInstance, found);
    const void* locked = loaded ? LockResource(loaded) : nullptr;
    if (!locked) return 0;
    // Must be set before the dialog starts, since AboutDlgProc reads it during WM_INITDIALOG.
    aboutVersion = version;
    DialogBoxIndirectParamA(moduleInstance, (LPCDLGTEMPLATEA)locked, (HWND)record->windowInfo->hostWindow,
                            &AboutDlgProc, 0);
    return 0;
}

extern "C" INT_PTR CALLBACK AboutDlgProc(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: {
        uint32 version = 0;
        HWND line = GetDlgItem(window, 6);
        if (line && aboutVersion && aboutVersion(&version)) {
            char text[64];
            // The version is packed as major above bit 16, then one byte each for the other two
            // parts: 0x00070203 shows as "(VRS 7 . 2 . 3)".
            snprintf(text, sizeof text, "(VRS %d %s %u %s %u)", (int)(version >> 16), ".",
                     (unsigned)((version >> 8) & 0xFF), ".", (unsigned)(version & 0xFF));
            SetWindowTextA(line, text);
        }
        CentreDialog(window);
        // Returning 0 here tells Windows not to set the default keyboard focus.
        return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_COMMAND:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        // Any of these key, command or mouse messages closes the box.
        EndDialog(window, 1);
        return 1;
    }
    return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    return TRUE;
}
