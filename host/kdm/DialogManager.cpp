/*
 * Gives plug-in modules tables of functions with which they run Win32 modal dialogs, and turns
 * window messages into calls of the modules' own procedures. Register hands the tables to the
 * registry; a module then passes its reference from PluginFor to Modal, whose window procedure
 * adopts the controls as items. Input becomes a notifier or a tracker that goes to the item's
 * procedure, then the dialog's, then the default handling, until EndDialogWith sets the result.
 * Slots that take a reference and use it check it against one set of live objects. The stack of
 * running dialogs and the active manager are shared by all calls, so a DialogManager::Active must
 * be in scope while a module runs.
 */
#include "host/kdm/DialogManager.h"

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/ExportHost.h"
#include "host/ModalWatcher.h"
#include "host/Paths.h"
#include "host/kdm/PixelImage.h"
#include "host/kdm/SlotTraps.h"
#include "host/kdm/SuiteRegistry.h"
#include "hostapi/SupportLibraryUI.h"

// Null until an Active is made. The slots are plain functions with no object of their own, so a
// static pointer is how a manager is made known to them.
DialogManager* DialogManager::active_ = nullptr;

// ---- the objects behind the references -------------------------------------------

namespace {
// Holds addresses and owns nothing. Being a local static, it is made at the first registration,
// whatever the order in which static objects are set up.
std::set<const void*>& LiveObjects()
{
    static std::set<const void*> live;
    return live;
}
}  // namespace

// Every object a module gets a reference to is known while it lives, so
// that a stale or made-up reference is told, never followed.
struct LiveObject {
    // The address stored is that of the base, and Bad looks up the address of the whole object.
    // The two agree because LiveObject is the first and sole base of each reference type; a
    // virtual function or another base placed before it could move it and make good references
    // look stale.
    LiveObject() { LiveObjects().insert(this); }
    // A copy has an address of its own and must be entered too, or its destructor would erase an
    // entry that was not made.
    LiveObject(const LiveObject&) { LiveObjects().insert(this); }
    ~LiveObject() { LiveObjects().erase(this); }
};

// One for each module instance, kept by the manager in plugins_. The instance is where dialogs,
// strings, menus and icons are looked up.
struct KDMPlugin : LiveObject {
    HINSTANCE instance;
};

// index is both the place in the list's entries and the row in the control, so the two must be
// filled in the same order. The text is kept here, so that EntryText need not ask the control.
struct KDMEntry : LiveObject {
    KDMList* list;
    int32 index;
    int32 menuItemId;
    std::wstring text;
};

// Belongs to its item. Entries are held by pointer, so that a reference stays good while the
// vector grows; filling the list again destroys them and makes the old references stale.
struct KDMList : LiveObject {
    KDMItem* item;
    std::vector<std::unique_ptr<KDMEntry>> entries;
};

// The host's side of one control. The window belongs to the dialog's window and is destroyed with
// it; the item lasts until Modal returns, so it outlives the control.
struct KDMItem : LiveObject {
    KDMDialog* dialog = nullptr;
    HWND window = nullptr;
    int32 id = 0;
    // The control's own window procedure from before ItemProc took its place. ItemProc passes on
    // to it what it does not handle, and WM_DESTROY puts it back.
    WNDPROC original = nullptr;
    bool edit = false, button = false, combo = false, listBox = false, pictureButton = false;
    bool slider = false;            // the support library's "slider": its number is the thumb's position
    KDMItemDrawProc draw = nullptr;
    KDMItemTrackProc track = nullptr;
    KDMItemNotifyProc notify = nullptr;
    // Number fields: what the text means and where it may lie.
    int32 fieldKind = kdmFieldText;
    int32 boundsMode = kdmBoundsNotify;
    int32 precision = 0;
    // What GetInteger answers when the text cannot be read as an integer; floatValue does the same
    // for GetFloat.
    int32 integerValue = 0;
    double floatValue = 0;
    // The starting limits are the whole int32 range, and infinity both ways for the float pair.
    // FieldLeft applies one pair at a time, as floatRange says.
    int32 minInteger = INT32_MIN, maxInteger = INT32_MAX;
    double minFloat = -HUGE_VAL, maxFloat = HUGE_VAL;
    bool floatRange = false;        // the last range set was a float one
    bool changedByUser = false;     // the text changed since the field was entered
    // A count and not a flag, so that nested writes work. Setting an edit's text sends EN_CHANGE
    // to the dialog before SetWindowTextW returns, and the count is how WM_COMMAND tells that from
    // typing.
    int32 settingText = 0;          // the host is writing the text: no user change
    int32 font = kdmFontDialog;
    int32 picture = 0;
    // Owned by the item: SetPicture destroys the one it replaces and the destructor the last.
    HICON icon = nullptr;
    std::string typeName;
    // Stays null until GetList is first asked for it.
    std::unique_ptr<KDMList> list;

    ~KDMItem()
    {
        if (icon)
            DestroyIcon(icon);
    }
};

// Lives on the stack of Modal, so its references and those of its items are good from the start of
// the dialog until Modal returns. After that Bad reports them as not live.
struct KDMDialog : LiveObject {
    DialogManager* manager = nullptr;
    KDMPlugin* plugin = nullptr;
    std::string name;
    int32 id = 0;
    KDMDialogInitProc init = nullptr;
    void* userData = nullptr;
    HWND window = nullptr;
    KDMDialogDrawProc draw = nullptr;
    KDMDialogTrackProc track = nullptr;
    KDMDialogNotifyProc notify = nullptr;
    int32 mask = 0;
    int32 restingCursor = 0, temporaryCursor = 0;
    // Item 1 (IDOK) is the default until SetDefaultItem names another; Enter is turned into a
    // notice from this item.
    int32 defaultItem = 1;
    bool firstItemFocus = false, focusSetByInit = false;
    // Once set, the result is fixed and WM_COMMAND, slider messages and tracking are ignored,
    // although the window may still receive messages while it closes.
    bool ended = false;
    int32 result = 0;
    bool altDown = false;
    // The item under the pointer at the last mouse move, or null over the dialog's own surface. It
    // is compared with the next one to find entering and leaving.
    KDMItem* hovered = nullptr;
    // Set in the outermost dialog; nested ones leave it null and are served by that hook.
    HHOOK hook = nullptr;
    // Fonts derived from the dialog's font, indexed by the font number and deleted by Modal. The
    // dialog's own font is not kept here, since the host must not delete it.
    HFONT fonts[3] = {};
    std::vector<std::unique_ptr<KDMItem>> items;
    // Ids for controls made at run time start at 28672 and go up by one. They must fit in 16 bits,
    // because WM_COMMAND carries the id in its low word.
    int32 nextCreatedId = 0x7000;
};

// Exists for the length of one Notify call, so a module cannot keep the reference. type is
// compared by its characters, not by its address.
struct KDMNotifier : LiveObject {
    KDMItem* item;
    const char* type;
};

// Exists for the length of one Track call. hasMessage is false for Alt and pointer tracking, where
// there is no input to pass on, and applied stops the same input from being dispatched twice.
struct KDMTracker : LiveObject {
    KDMDialog* dialog;
    KDMItem* item;
    int32 action;
    MSG message;           // the input, for the default tracking to apply
    bool hasMessage;
    bool applied;
};

// Good during one draw procedure. The device context is borrowed from BeginPaint, and the colour
// and font are the state that the drawing slots use and change.
struct KDMDrawer : LiveObject {
    KDMDialog* dialog;
    KDMItem* item;         // NULL when the dialog draws
    HDC dc;
    RECT itemRect;         // in dialog client pixels
    COLORREF colour;
    // An index into the palette, or -1 when the colour was set by its components.
    int32 colourIndex;
    int32 font;
};

namespace {

DialogManager* Manager() { return DialogManager::Current(); }

// A fault found with no manager active is dropped, as there is nobody to record it.
void Fault(const std::string& what)
{
    if (DialogManager* m = Manager())
        m->Fault(what);
}

// ---- texts -----------------------------------------------------------------------

// Module texts are in the ANSI code page; the host's records in UTF-8.
std::wstring Wide(const char* text) { return text ? WideOfCodePage(text, CP_ACP) : std::wstring(); }
std::string Narrow(const std::wstring& text) { return CodePageOfWide(text, CP_ACP); }
// A module's text goes through UTF-16 on its way to UTF-8; a null text gives an empty one, through
// Wide.
std::string Utf8(const char* ansi) { return Utf8OfWide(Wide(ansi)); }
std::string Utf8(const std::wstring& text) { return Utf8OfWide(text); }

// Copies text into buffer of size bytes without splitting a double-byte
// character; answers the bytes stored before the NUL.
int32 CopyOut(const std::string& text, char* buffer, int32 size)
{
    // Without room for even the NUL nothing is written.
    if (!buffer || size <= 0)
        return 0;
    size_t n = 0;
    while (n < text.size()) {
        // A lead byte takes its trail byte with it. With size 4 and the text "a" plus two
        // double-byte characters, 1 + 2 = 3 bytes fit; the next pair would need 5, so the copy
        // ends at 3 and the NUL goes into buffer[3]. A lead byte that ends the text counts as one
        // byte.
        const size_t step = IsDBCSLeadByte((BYTE)text[n]) && n + 1 < text.size() ? 2 : 1;
        if (n + step > (size_t)size - 1)
            break;
        n += step;
    }
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return (int32)n;
}

// The buffer has one character more than the length, for the NUL that GetWindowTextW writes; the
// last resize drops it again. A window without text gives an empty string.
std::wstring WindowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    std::wstring text((size_t)(length > 0 ? length : 0) + 1, L'\0');
    const int n = GetWindowTextW(window, &text[0], length + 1);
    text.resize((size_t)(n > 0 ? n : 0));
    return text;
}

std::string RectText(const KDMRect& r)
{
    // Four int32 values take at most 11 characters each; with three spaces and the NUL that is 48,
    // so 64 is enough.
    char text[64];
    snprintf(text, sizeof text, "%d %d %d %d", (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
    return text;
}

// ---- windows that must not wait ---------------------------------------------------

// While it lives, windows the manager opens are closed as they show unless
// the host's dialog flag is set.
class ShowScope {
public:
    explicit ShowScope(DialogManager& manager)
    {
        // With dialogs allowed no watcher is made and the windows stay open for the user. The
        // scope must be alive across the blocking call, since destroying it ends the watching.
        if (!manager.DialogsAllowed())
            watcher_.reset(new ModalWindowWatcher(manager.Closed()));
    }

private:
    std::unique_ptr<ModalWindowWatcher> watcher_;
};

// Pointers to the dialogs on the stacks of nested Modal calls. Each push must have its pop before
// that Modal returns, or the last pointer would dangle.
std::vector<KDMDialog*> running;   // the modal dialogs, innermost last

// The innermost running dialog owns what opens over it, so that it waits
// disabled; the host's window owns the rest.
HWND OwnerWindow()
{
    // A dialog has no window before WM_INITDIALOG, and one that has ended is about to lose it. In
    // both cases the host's window is taken, without looking at the dialogs further out.
    if (!running.empty() && running.back()->window && !running.back()->ended)
        return running.back()->window;
    DialogManager* m = Manager();
    return (HWND)(m ? m->Owner() : HostOwnerWindow());
}

// ---- item types --------------------------------------------------------------------

const wchar_t kPictureButtonClass[] = L"KDM Picture Push Button Type";
// CreateItem compares the pointer ClassOfType gives with this array, so the name must stay one
// object and not be repeated as a literal.
const wchar_t kFrameClass[] = L"KDM Frame Type";
const wchar_t kMultiLineClass[] = L"KDM Text Static Multi Line Type";

// A push button that shows an icon (its GWLP_USERDATA) and tells its parent
// of a click as a button does.
LRESULT CALLBACK PictureButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT r;
        GetClientRect(window, &r);
        // The button looks pressed while it holds the capture and the left button is down; after
        // the release the next painting shows it raised.
        const bool pressed = GetCapture() == window && (GetKeyState(VK_LBUTTON) < 0);
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? DFCS_PUSHED : 0));
        if (HICON icon = (HICON)GetWindowLongPtrW(window, GWLP_USERDATA)) {
            // One pixel is left free on each side for the button's edge: a client area 34 wide
            // leaves 32 for the icon. SetPicture loads its icon at the same reduced size.
            const int w = r.right - r.left - 2, h = r.bottom - r.top - 2;
            DrawState(dc, nullptr, nullptr, (LPARAM)icon, 0, 1, 1, w, h,
                      DST_ICON | (IsWindowEnabled(window) ? DSS_NORMAL : DSS_DISABLED));
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ENABLE:
        // The icon is drawn dimmed when disabled, so a change of state needs a new painting.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        // With the capture the release comes here even when the pointer has left the button, so a
        // press cannot be left hanging.
        SetCapture(window);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONUP:
        // A release without the capture belongs to a press that began elsewhere and is no click.
        if (GetCapture() == window) {
            ReleaseCapture();
            InvalidateRect(window, nullptr, TRUE);
            RECT r;
            GetClientRect(window, &r);
            // With the capture the pointer may be left of or above the button, so the halves of
            // lParam are read as signed: 0xFFFB is -5, not 65531.
            const POINT at{(short)LOWORD(lParam), (short)HIWORD(lParam)};
            // Letting go outside the button cancels the click. Otherwise WM_COMMAND reaches
            // KdmDialogProc in the form an ordinary button gives it.
            if (PtInRect(&r, at))
                SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                             (LPARAM)window);
        }
        return 0;
    case WM_GETDLGCODE:
        return DLGC_BUTTON;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT r;
        GetClientRect(window, &r);
        DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
        EndPaint(window, &paint);
        return 0;
    }
    // Answering 1 says the background is done, so the frame does not wipe out what it surrounds.
    case WM_ERASEBKGND:
        return 1;
    // Mouse input passes through to the window beneath, so the frame does not take clicks meant
    // for what it surrounds.
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The system's procedure for statics. RegisterItemTypes fills it before it registers the class
// whose windows call MultiLineProc.
WNDPROC staticProc = nullptr;

LRESULT CALLBACK MultiLineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcW(staticProc, window, message, wParam, lParam);
}

// The item types a dialog resource may name as control classes, once per
// process and for every module (global classes).
void RegisterItemTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSEXW type = {};
    type.cbSize = sizeof type;
    // A global class is found whatever instance the creator gives, so the dialog templates of a
    // module can name it although the host registered it.
    type.style = CS_GLOBALCLASS | CS_PARENTDC;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursor(nullptr, IDC_ARROW);
    type.lpfnWndProc = &PictureButtonProc;
    type.lpszClassName = kPictureButtonClass;
    RegisterClassExW(&type);
    // The same structure serves the second class; just the procedure and the name change.
    type.lpfnWndProc = &FrameProc;
    type.lpszClassName = kFrameClass;
    RegisterClassExW(&type);
    // A static that wraps its text: the system's static under another name.
    WNDCLASSEXW base = {};
    base.cbSize = sizeof base;
    // Starting from the system's own description keeps the extra window bytes the static's
    // procedure relies on. Only the name, instance, procedure and global style are replaced.
    if (GetClassInfoExW(nullptr, L"Static", &base)) {
        staticProc = base.lpfnWndProc;
        base.style |= CS_GLOBALCLASS;
        base.hInstance = GetModuleHandleW(nullptr);
        base.lpfnWndProc = &MultiLineProc;
        base.lpszClassName = kMultiLineClass;
        RegisterClassExW(&base);
    }
}

// Answers null for a null or unknown name, and leaves it to the caller to report that as a fault.
const wchar_t* ClassOfType(const char* typeName)
{
    if (!typeName)
        return nullptr;
    if (strcmp(typeName, KDMPicturePushButtonType) == 0)
        return kPictureButtonClass;
    if (strcmp(typeName, KDMFrameType) == 0)
        return kFrameClass;
    if (strcmp(typeName, KDMTextStaticMultiLineType) == 0)
        return kMultiLineClass;
    return nullptr;
}

// ---- dialogs and items ------------------------------------------------------------

LRESULT CALLBACK ItemProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintWithDrawer(KDMDialog* dialog, KDMItem* item, HDC dc);

KDMItem* ItemOfWindow(KDMDialog* dialog, HWND window)
{
    // Climbs from the window to its parents, so the edit inside a combo box is found as the combo
    // box. Reaching the dialog itself, or running out of parents, means no item.
    for (; window && window != dialog->window; window = GetParent(window))
        for (auto& item : dialog->items)
            if (item->window == window)
                return item.get();
    return nullptr;
}

// With several controls of one id the first adopted answers, so the others cannot be reached by
// id.
KDMItem* ItemById(KDMDialog* dialog, int32 id)
{
    for (auto& item : dialog->items)
        if (item->id == id)
            return item.get();
    return nullptr;
}

// Makes the item for a control and puts ItemProc in front of the control's procedure. Controls
// from the template and those of CreateItem both come through here.
KDMItem* AdoptControl(KDMDialog* dialog, HWND control)
{
    std::unique_ptr<KDMItem> item(new KDMItem);
    item->dialog = dialog;
    item->window = control;
    item->id = GetDlgCtrlID(control);
    wchar_t className[64] = {};
    GetClassNameW(control, className, 64);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    // Windows treats class names without regard to case, so the system's names are compared that
    // way. The flags decide later which messages and notifications suit the item.
    item->edit = lstrcmpiW(className, L"Edit") == 0;
    item->combo = lstrcmpiW(className, L"ComboBox") == 0;
    item->listBox = lstrcmpiW(className, L"ListBox") == 0;
    item->pictureButton = lstrcmpW(className, kPictureButtonClass) == 0;
    item->slider = lstrcmpiW(className, L"slider") == 0;
    // Needs pictureButton, set two lines above: a picture button counts as a button for clicks.
    item->button = lstrcmpiW(className, L"Button") == 0 || item->pictureButton;
    (void)style;
    item->typeName = Narrow(className);
    item->original = (WNDPROC)SetWindowLongPtrW(control, GWLP_WNDPROC, (LONG_PTR)&ItemProc);
    // ItemProc gets just a window handle and finds the item by this property. The pointer stays
    // right after the move below, which moves ownership and not the item.
    SetPropW(control, L"KDMItem", (HANDLE)item.get());
    dialog->items.push_back(std::move(item));
    return dialog->items.back().get();
}

BOOL CALLBACK AdoptChild(HWND child, LPARAM param)
{
    KDMDialog* dialog = (KDMDialog*)param;
    if (GetParent(child) == dialog->window)   // not the edit inside a combo box
        AdoptControl(dialog, child);
    return TRUE;
}

// The first result wins and later calls change nothing. EndDialog marks the dialog for closing;
// the modal loop ends after the current message has been handled, so callers go on running and the
// dialog object is still there.
void EndDialogWith(KDMDialog* dialog, int32 result)
{
    if (dialog->ended)
        return;
    dialog->ended = true;
    dialog->result = result;
    if (dialog->window)
        EndDialog(dialog->window, result);
}

// Item -> item's notify procedure, else item default; item default ->
// dialog's notify procedure, else dialog default.
void DialogDefaultNotify(KDMDialog* dialog, KDMNotifier* notifier);

// Second step of the chain, also open to modules as Item slot 12, so an item's procedure can pass
// on what it does not want.
void ItemDefaultNotify(KDMItem* item, KDMNotifier* notifier)
{
    KDMDialog* dialog = item->dialog;
    if (dialog->notify)
        dialog->notify(dialog, notifier);
    else
        DialogDefaultNotify(dialog, notifier);
}

void DialogDefaultNotify(KDMDialog* dialog, KDMNotifier* notifier)
{
    // Items 1 and 2 are OK and Cancel: their user-changed notice ends the dialog with the id as
    // the result. Other notices end here without effect.
    if (notifier->item && strcmp(notifier->type, KDMUserChangedNotifier) == 0 &&
        (notifier->item->id == 1 || notifier->item->id == 2))
        EndDialogWith(dialog, notifier->item->id);
}

// A click on OK with no procedures set goes from here to ItemDefaultNotify and
// DialogDefaultNotify, which calls EndDialogWith with 1. The notifier is on the stack and stops
// being live when this returns.
void Notify(KDMItem* item, const char* type)
{
    KDMNotifier notifier{{}, item, type};
    if (item->notify)
        item->notify(item, &notifier);
    else
        ItemDefaultNotify(item, &notifier);
}

// A tracker goes to the item's track procedure, else the dialog's; with
// neither it answers false and the input goes its usual way.
bool Track(KDMDialog* dialog, KDMItem* item, int32 action, const MSG* message)
{
    if (!(item && item->track) && !dialog->track)
        return false;
    // True means that a procedure was called, not that it accepted the input. The message is
    // copied into the tracker so that default tracking can still dispatch it.
    KDMTracker tracker{{}, dialog, item, action, {}, message != nullptr, false};
    if (message)
        tracker.message = *message;
    if (item && item->track)
        item->track(item, &tracker);
    else
        dialog->track(dialog, &tracker);
    return true;
}

void ApplyTracker(KDMTracker* tracker)
{
    // An item's procedure may call the item's default and then the dialog's; the applied mark
    // keeps a typed character from going in twice.
    if (!tracker->hasMessage || tracker->applied)
        return;
    tracker->applied = true;
    // Goes straight to the control's window procedure and not through the modal loop's filter, so
    // TrackInput does not see the message again.
    DispatchMessageW(&tracker->message);
}

// ---- number fields -------------------------------------------------------------------

bool ParseNumber(const std::wstring& text, double& value)
{
    const std::string narrow = Narrow(text);
    const char* start = narrow.c_str();
    while (*start == ' ')
        ++start;
    if (!*start)
        return false;
    char* end = nullptr;
    // strtod takes the longest number it can, and the test after it demands that just blanks
    // follow: " 12 " is 12, while "12 px" and a blank text are refused. "1e999" overflows to
    // infinity and is refused too. value may have been written even when the answer is false, so
    // callers must look at the answer first.
    value = strtod(start, &end);
    while (end && *end == ' ')
        ++end;
    return end && !*end && std::isfinite(value);
}

void SetItemText(KDMItem* item, const std::wstring& text)
{
    // Raised around the call because EN_CHANGE arrives inside it. Clearing changedByUser
    // afterwards means that leaving the field reports nothing until the user types again.
    ++item->settingText;
    SetWindowTextW(item->window, text.c_str());
    --item->settingText;
    item->changedByUser = false;
}

std::wstring NumberText(double value, int32 places)
{
    wchar_t text[64] = {};
    // Between 0 and 10 places are used: 2.5 with 2 places is "2.50". _snwprintf writes no NUL when
    // the text fills its count, so the zeroed 64th character ends the string.
    _snwprintf(text, 63, L"%.*f", (int)(places < 0 ? 0 : places > 10 ? 10 : places), value);
    return text;
}

// Both limits belong to the range. The integer limits are compared as doubles, which hold any
// int32 exactly, so 100.5 is outside 0 to 100.
bool OutOfBounds(const KDMItem* item, double value)
{
    if (item->floatRange)
        return value < item->minFloat || value > item->maxFloat;
    return value < (double)item->minInteger || value > (double)item->maxInteger;
}

// Moves a value to the nearest limit of the pair in force: with 0 to 100, 250 becomes 100 and -3
// becomes 0.
double Clamped(const KDMItem* item, double value)
{
    const double low = item->floatRange ? item->minFloat : (double)item->minInteger;
    const double high = item->floatRange ? item->maxFloat : (double)item->maxInteger;
    return value < low ? low : value > high ? high : value;
}

// The user left a field whose text changed: out of bounds or a change.
void FieldLeft(KDMItem* item)
{
    if (!item->changedByUser)
        return;
    // Cleared before any procedure runs. A procedure that shows an alert takes the focus away, and
    // a further EN_KILLFOCUS must not report the same edit again.
    item->changedByUser = false;
    double value = 0;
    // Text that is no number is not out of bounds; it is reported as a plain change. Take 250 in a
    // field of 0 to 100: in notify mode the module gets the out-of-bounds notice alone and the
    // text stays, and in clamp mode the field is rewritten as 100 and the change notice follows.
    if (item->fieldKind != kdmFieldText && ParseNumber(WindowText(item->window), value) && OutOfBounds(item, value)) {
        if (item->boundsMode == kdmBoundsNotify) {
            Notify(item, KDMNumberOutOfBoundsNotifier);
            return;
        }
        SetItemText(item, NumberText(Clamped(item, value), item->fieldKind == kdmFieldInteger ? 0 : item->precision));
    }
    Notify(item, KDMUserChangedNotifier);
}

// ---- fonts ---------------------------------------------------------------------------

HFONT DialogFont(KDMDialog* dialog, int32 font)
{
    if (font < 0 || font > 2)
        font = 0;
    if (dialog->fonts[font])
        return dialog->fonts[font];
    // A window that uses the system font answers null here, so the stock GUI font stands in for
    // it.
    HFONT base = (HFONT)SendMessageW(dialog->window, WM_GETFONT, 0, 0);
    if (!base)
        base = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    if (font == kdmFontDialog)
        return base;
    LOGFONTW description = {};
    // Bold and small fonts start from the dialog's own description, so face and character set stay
    // the same. Small is four fifths of the height: -11 becomes -44 / 5 = -8, the sign being kept.
    GetObjectW(base, sizeof description, &description);
    if (font == kdmFontBold)
        description.lfWeight = FW_BOLD;
    else
        description.lfHeight = description.lfHeight * 4 / 5;
    dialog->fonts[font] = CreateFontIndirectW(&description);
    // If no font could be made the dialog's font is used, and the next request tries again because
    // the slot is still null.
    return dialog->fonts[font] ? dialog->fonts[font] : base;
}

// ---- the dialog's window ------------------------------------------------------------

LRESULT CALLBACK TrackInput(int code, WPARAM wParam, LPARAM lParam);

// Null means that the value names no cursor, and WM_SETCURSOR then leaves the choice to Windows.
LPCSTR CursorOf(int32 value)
{
    switch (value) {
    case kdmCursorArrow: return IDC_ARROW;
    case kdmCursorText: return IDC_IBEAM;
    case kdmCursorWait: return IDC_WAIT;
    default: return nullptr;
    }
}

// The number is given by Windows at run time and is the same for all who register this name. It is
// no constant, so KdmDialogProc has to test it under default and not in a case of its own.
UINT SliderMessage()
{
    static const UINT message = RegisterWindowMessageA("LumoraSliderMessage");
    return message;
}

INT_PTR CALLBACK KdmDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that arrive before WM_INITDIALOG, so the other cases test it first.
    KDMDialog* dialog = (KDMDialog*)GetWindowLongPtrW(window, DWLP_USER);
    switch (message) {
    case WM_INITDIALOG: {
        dialog = (KDMDialog*)lParam;
        SetWindowLongPtrW(window, DWLP_USER, (LONG_PTR)dialog);
        // The window must be known before the controls are enumerated, as AdoptChild compares each
        // parent with it, and the items must exist before init runs, as init looks them up.
        dialog->window = window;
        EnumChildWindows(window, &AdoptChild, (LPARAM)dialog);
        // An init procedure that answers other than 0 ends the dialog with that answer. If it has
        // already ended the dialog itself, its own result stands.
        const int32 answer = dialog->init ? dialog->init(dialog) : 0;
        if (answer != 0 && !dialog->ended)
            EndDialogWith(dialog, answer);
        // TRUE lets Windows put the focus on the control it proposes; FALSE keeps the focus that
        // ActivateItem set during init. Asking for the first item overrides an activation.
        if (dialog->firstItemFocus)
            return TRUE;
        return dialog->focusSetByInit ? FALSE : TRUE;
    }
    case WM_COMMAND: {
        if (!dialog || dialog->ended)
            return TRUE;
        const int32 id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        KDMItem* item = ItemById(dialog, id);
        if (!lParam) {
            // Enter and Escape: the default or cancel button, when usable.
            if (id != IDOK && id != IDCANCEL)
                return FALSE;
            // IDOK goes to the current default item: after SetDefaultItem(5), Enter gives the
            // notice of item 5. Cancel looks for item 2.
            const int32 target = id == IDOK ? dialog->defaultItem : 2;
            KDMItem* button = ItemById(dialog, target);
            // A button that is disabled or hidden swallows the key. A dialog with no item 2 at all
            // is still closed by Escape, with the result 2.
            if (button && IsWindowEnabled(button->window) && IsWindowVisible(button->window))
                Notify(button, KDMUserChangedNotifier);
            else if (!button && id == IDCANCEL)
                EndDialogWith(dialog, 2);
            return TRUE;
        }
        if (!item)
            return FALSE;
        if (item->edit) {
            // Typing sets a mark and nothing more; the module hears of it from FieldLeft when the
            // focus goes, not at each key.
            if (code == EN_CHANGE && !item->settingText)
                item->changedByUser = true;
            else if (code == EN_KILLFOCUS)
                FieldLeft(item);
        } else if (item->combo || item->listBox) {
            // Just a new selection is reported, not the opening of the drop-down or a focus
            // change. The kind must be checked with the code, since the meaning of a code depends
            // on the control's class.
            if ((item->combo && code == CBN_SELCHANGE) || (item->listBox && code == LBN_SELCHANGE))
                Notify(item, KDMUserChangedNotifier);
        } else if (item->button && code == BN_CLICKED) {
            Notify(item, KDMUserChangedNotifier);
        }
        return TRUE;
    }
    default:
        // A slider tells its parent of every move by the support library's message.
        if (dialog && !dialog->ended && message == SliderMessage())
            if (KDMItem* slider = ItemById(dialog, LOWORD(wParam)))
                if (slider->slider)
                    Notify(slider, KDMUserChangedNotifier);
        return FALSE;
    case WM_PAINT:
        if (dialog && dialog->draw) {
            PAINTSTRUCT paint;
            // BeginPaint validates the area to be painted; without it Windows would go on sending
            // WM_PAINT.
            HDC dc = BeginPaint(window, &paint);
            PaintWithDrawer(dialog, nullptr, dc);
            EndPaint(window, &paint);
            return TRUE;
        }
        return FALSE;
    case WM_SETCURSOR:
        if (dialog && CursorOf(dialog->temporaryCursor)) {
            SetCursor(LoadCursorA(nullptr, CursorOf(dialog->temporaryCursor)));
            // A dialog procedure gives a message's result through DWLP_MSGRESULT, and the TRUE it
            // returns just says the message was handled. The result TRUE keeps the cursor from
            // being set again by the control.
            SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        // The dialog gets WM_DESTROY before its children are destroyed. Giving the controls their
        // procedures back now means that their last messages no longer pass through ItemProc, and
        // the property is removed while the window still exists.
        if (dialog)
            for (auto& item : dialog->items)
                if (item->window && item->original) {
                    SetWindowLongPtrW(item->window, GWLP_WNDPROC, (LONG_PTR)item->original);
                    RemovePropW(item->window, L"KDMItem");
                }
        return FALSE;
    }
    return FALSE;
}

LRESULT CALLBACK ItemProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    KDMItem* item = (KDMItem*)GetPropW(window, L"KDMItem");
    // Without the property there is no original procedure to call, so the system's default
    // answers.
    if (!item)
        return DefWindowProcW(window, message, wParam, lParam);
    // A draw procedure replaces the control's painting altogether; the rest of the control's
    // behaviour, such as clicks and focus, still comes from the original procedure.
    if (item->draw) {
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            PaintWithDrawer(item->dialog, item, dc);
            EndPaint(window, &paint);
            return 0;
        }
        // The draw procedure owns every pixel of the item.
        if (message == WM_ERASEBKGND)
            return 1;
    }
    // CallWindowProcW has to be used because the value SetWindowLongPtrW gave may be a handle that
    // stands for a procedure of the other character set and not an address.
    return CallWindowProcW(item->original, window, message, wParam, lParam);
}

// Trackers from the input the dialog's modal loop takes: the Alt key by
// its state as any message passes, keys typed into fields, the pointer
// entering and leaving items.
LRESULT CALLBACK TrackInput(int code, WPARAM wParam, LPARAM lParam)
{
    // Menus and message boxes call the same filter with other codes, or with windows outside the
    // dialog; those go on untouched.
    if (code == MSGF_DIALOGBOX && !running.empty()) {
        const MSG* message = (const MSG*)lParam;
        KDMDialog* dialog = running.back();
        if (dialog->window && !dialog->ended &&
            (message->hwnd == dialog->window || IsChild(dialog->window, message->hwnd))) {
            const bool alt = GetKeyState(VK_MENU) < 0;
            // Compared with the last state, so holding Alt down gives one tracker and not one for
            // each message. Both kinds are sent without an item and go to the dialog's procedure.
            if (alt != dialog->altDown) {
                dialog->altDown = alt;
                Track(dialog, nullptr, alt ? kdmTrackAltDown : kdmTrackAltUp, nullptr);
            }
            KDMItem* item = ItemOfWindow(dialog, message->hwnd);
            if (message->message == WM_MOUSEMOVE && item != dialog->hovered) {
                KDMItem* left = dialog->hovered;
                // Updated before the procedures run, and leaving comes before entering: moving
                // from one item to its neighbour gives a leave for the first, then an enter for
                // the second. Over the bare dialog there is just the leave.
                dialog->hovered = item;
                if (left)
                    Track(dialog, left, kdmTrackPointerLeaves, nullptr);
                if (item)
                    Track(dialog, item, kdmTrackPointerEnters, nullptr);
            }
            // Answering 1 takes the key out of the loop, so with a track procedure set a character
            // reaches the field when default tracking dispatches it. Keys typed in a combo box
            // resolve to the combo item, which is not an edit, and go their usual way.
            if (message->message == WM_CHAR && item && item->edit &&
                Track(dialog, item, kdmTrackKeyInField, message))
                return 1;   // the track procedures had it (default tracking applied it)
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// ---- drawing ---------------------------------------------------------------------------

const COLORREF* Palette()
{
    // Filled anew at each call, so that a change of the system's colours is seen at the next use.
    // The array is shared, and callers copy the one colour they need.
    static COLORREF colours[kdmColourCount];
    colours[kdmColourBlack] = RGB(0, 0, 0);
    colours[kdmColourWhite] = RGB(255, 255, 255);
    colours[kdmColourRed] = RGB(255, 0, 0);
    colours[kdmColourGreen] = RGB(0, 255, 0);
    colours[kdmColourBlue] = RGB(0, 0, 255);
    colours[kdmColourFace] = GetSysColor(COLOR_BTNFACE);
    colours[kdmColourShadow] = GetSysColor(COLOR_BTNSHADOW);
    colours[kdmColourHighlight] = GetSysColor(COLOR_BTNHIGHLIGHT);
    return colours;
}

RECT ItemRectInDialog(KDMItem* item)
{
    RECT r;
    GetWindowRect(item->window, &r);
    // From screen to dialog coordinates. The count 2 treats the rectangle as its two corner
    // points.
    MapWindowPoints(nullptr, item->dialog->window, (POINT*)&r, 2);
    return r;
}

void PaintWithDrawer(KDMDialog* dialog, KDMItem* item, HDC dc)
{
    KDMDrawer drawer{{}, dialog, item, dc, {}, Palette()[kdmColourBlack], kdmColourBlack, kdmFontDialog};
    // What the draw procedure selects or sets is undone by RestoreDC. That also takes the dialog's
    // fonts out of the context, which they must leave before Modal deletes them.
    const int saved = SaveDC(dc);
    if (item) {
        // With an item at (40, 20) the origin moves to (-40, -20), so a module that draws at (40,
        // 20) hits the item's own top left pixel. Items and dialog thus share one set of
        // coordinates.
        drawer.itemRect = ItemRectInDialog(item);
        // Drawing coordinates are the dialog's client pixels.
        SetViewportOrgEx(dc, -drawer.itemRect.left, -drawer.itemRect.top, nullptr);
    } else {
        // The dialog's own context starts at its client corner already, so no shift is needed.
        GetClientRect(dialog->window, &drawer.itemRect);
    }
    SelectObject(dc, DialogFont(dialog, kdmFontDialog));
    SetBkMode(dc, TRANSPARENT);
    if (item)
        item->draw(item, &drawer);
    else
        dialog->draw(dialog, &drawer);
    RestoreDC(dc, saved);
}

void DrawLine(HDC dc, COLORREF colour, int x0, int y0, int x1, int y1)
{
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    // LineTo leaves out its last point: from (2, 5) to (6, 5) it paints columns 2 to 5, and this
    // adds 6.
    SetPixel(dc, x1, y1, colour);   // the end point is drawn too
    // A pen must be out of the context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
}

// ---- suite tables ---------------------------------------------------------------------

void UnservedBasic(int32 slot) { Fault("KDM Basic Suite slot " + std::to_string(slot) + " is not served"); }
// One function for each suite, since FillWithTraps takes it as a template argument and the slot
// number alone would not say which table was meant.
void UnservedDialog(int32 slot) { Fault("KDM Dialog Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedItem(int32 slot) { Fault("KDM Item Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedNotifier(int32 slot) { Fault("KDM Notifier Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedList(int32 slot) { Fault("KDM List Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedEntry(int32 slot) { Fault("KDM Entry Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedTracker(int32 slot) { Fault("KDM Tracker Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedDrawer(int32 slot) { Fault("KDM Drawer Suite slot " + std::to_string(slot) + " is not served"); }
void UnservedGroup(int32 slot) { Fault("KDM Dialog Group Suite slot " + std::to_string(slot) + " is not served"); }

// A null, stale or made-up reference is a module fault, told and survived.
template <class T>
bool Bad(T* ref, const char* slot)
{
    // The address is looked up before anything behind it is read. True tells the caller to leave
    // at once with its neutral answer; the slot text, such as "Dialog 32", goes into the fault.
    if (ref && LiveObjects().count(ref))
        return false;
    Fault(std::string(slot) + (ref ? " called with a reference that is not live" : " called without its reference"));
    return true;
}

// -- Basic

int32 PIAPI GetIndexedString(KDMPluginRef plugin, int32 listId, int32 index, char* buffer, int32 size)
{
    // Emptied before the checks, so that a caller who ignores the answer still finds a terminated
    // string.
    if (buffer && size > 0)
        buffer[0] = 0;
    if (Bad(plugin, "Basic 0") || !buffer || size <= 0)
        return 0;
    const wchar_t* text = nullptr;
    // With a buffer size of 0 LoadStringW gives a pointer into the resource itself and the length.
    // That text has no NUL, so the string is built with the count. The id is the sum: list 200 and
    // index 3 load string 203.
    const int n = LoadStringW(plugin->instance, (UINT)(listId + index), (LPWSTR)&text, 0);
    if (n <= 0 || !text)
        return 0;
    return CopyOut(Narrow(std::wstring(text, (size_t)n)), buffer, size);
}

void ShowAlert(const char* kind, const char* text, UINT icon)
{
    DialogManager* m = Manager();
    if (!m)
        return;
    // Recorded before the box opens, so the record is there even when the watcher closes the box
    // at once. The scope lives to the end of the function and so covers the call.
    m->Alert(std::string(kind) + ": " + Utf8(text));
    ShowScope scope(*m);
    MessageBoxW(OwnerWindow(), Wide(text).c_str(), L"Lumora", MB_OK | icon);
}

void PIAPI ErrorAlert(const char* text) { ShowAlert("error", text, MB_ICONERROR); }
void PIAPI WarningAlert(const char* text) { ShowAlert("warning", text, MB_ICONWARNING); }

void PIAPI AboutAlert(KDMPluginRef, const char* title, const char* text)
{
    DialogManager* m = Manager();
    if (!m)
        return;
    m->Alert("about: " + Utf8(title) + ": " + Utf8(text));
    ShowScope scope(*m);
    MessageBoxW(OwnerWindow(), Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
}

// Double-NUL filter lists from the module's code page.
std::wstring WideFilters(const char* filters)
{
    // Converts string by string, because Wide stops at the first NUL. "Images", "*.png" and the
    // empty string that ends the list come out in the same order, each with its NUL and one more
    // at the end.
    std::wstring out;
    if (filters)
        for (const char* p = filters; *p; p += strlen(p) + 1) {
            out += Wide(p);
            out += L'\0';
        }
    out += L'\0';
    return out;
}

// A scripted answer of the manager, when it has one left: *answered set.
Boolean ScriptedChoice(DialogManager& m, char* path, bool& answered)
{
    std::string answer;
    answered = m.NextChoice(answer);
    // An empty scripted answer stands for a cancelled dialog: answered is true and the result 0. A
    // path that does not fit with its NUL gives 0 as well and is not cut short.
    if (!answered || answer.empty() || answer.size() >= (size_t)kKDMPathSize)
        return 0;
    CopyOut(answer, path, kKDMPathSize);
    return 1;
}

Boolean ChooseFile(bool save, const char* prompt, const char* filters, const char* start, char* path)
{
    DialogManager* m = Manager();
    if (!m || !path)
        return 0;
    m->Alert(std::string(save ? "choose file to save: " : "choose file: ") + Utf8(prompt));
    bool answered = false;
    const Boolean scripted = ScriptedChoice(*m, path, answered);
    // A scripted answer, a cancel included, means that no window is opened.
    if (answered)
        return scripted;
    // The buffer holds the start path going in and the chosen one coming out. It is zeroed and one
    // place is kept back, since wcsncpy adds no NUL to a text that fills its count.
    wchar_t chosen[kKDMPathSize] = {};
    wcsncpy(chosen, Wide(start).c_str(), kKDMPathSize - 1);
    // The request keeps pointers into these strings, so they must live until the dialog has
    // closed.
    const std::wstring title = Wide(prompt), filterList = WideFilters(filters);
    OPENFILENAMEW request = {};
    request.lStructSize = sizeof request;
    request.hwndOwner = OwnerWindow();
    request.lpstrFilter = filters && *filters ? filterList.c_str() : nullptr;
    request.lpstrFile = chosen;
    request.nMaxFile = kKDMPathSize;
    request.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // OFN_NOCHANGEDIR keeps the process's current folder, which the dialog would otherwise move as
    // the user browses.
    request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING |
                    (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    BOOL ok;
    {
        ShowScope scope(*m);
        ok = save ? GetSaveFileNameW(&request) : GetOpenFileNameW(&request);
    }
    if (!ok)
        return 0;
    const std::string narrow = Narrow(chosen);
    // Measured in bytes after conversion: a path that fits in wide characters can take two bytes
    // for each in a double-byte code page. A path that is too long is refused, and path is left
    // alone.
    if (narrow.size() >= (size_t)kKDMPathSize)
        return 0;
    CopyOut(narrow, path, kKDMPathSize);
    return 1;
}

Boolean PIAPI ChooseFileToOpen(const char* prompt, const char* filters, const char* startPath, int32, char* path)
{
    return ChooseFile(false, prompt, filters, startPath, path);
}

Boolean PIAPI ChooseFileToSave(const char* prompt, const char* filters, const char* defaultName, int32, char* path)
{
    return ChooseFile(true, prompt, filters, defaultName, path);
}

int CALLBACK FolderStart(HWND window, UINT message, LPARAM, LPARAM start)
{
    // The start folder can be selected once the window is set up. TRUE says that start is a path
    // string and not an item list.
    if (message == BFFM_INITIALIZED && start)
        SendMessageW(window, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

Boolean PIAPI ChooseFolder(const char* prompt, int32, char* path)
{
    DialogManager* m = Manager();
    if (!m || !path)
        return 0;
    m->Alert("choose folder: " + Utf8(prompt));
    bool answered = false;
    const Boolean scripted = ScriptedChoice(*m, path, answered);
    if (answered)
        return scripted;
    // path brings the start folder in and takes the choice out, so it is converted before anything
    // is written to it.
    const std::wstring title = Wide(prompt), start = Wide(path);
    BROWSEINFOW request = {};
    request.hwndOwner = OwnerWindow();
    request.lpszTitle = title.c_str();
    request.ulFlags = BIF_RETURNONLYFSDIRS;
    request.lpfn = &FolderStart;
    request.lParam = start.empty() ? 0 : (LPARAM)start.c_str();
    LPITEMIDLIST chosen;
    {
        ShowScope scope(*m);
        chosen = SHBrowseForFolderW(&request);
    }
    if (!chosen)
        return 0;
    wchar_t folder[MAX_PATH] = {};
    const BOOL ok = SHGetPathFromIDListW(chosen, folder);
    // Freed before the result is judged, so that each way out has released it. The shell allocates
    // the list with the COM task allocator.
    CoTaskMemFree(chosen);
    const std::string narrow = Narrow(folder);
    if (!ok || narrow.size() >= (size_t)kKDMPathSize)
        return 0;
    CopyOut(narrow, path, kKDMPathSize);
    return 1;
}

}  // namespace

// Each scripted answer is used once, in the order given. False means that none is left and the
// caller should open the real dialog.
bool DialogManager::NextChoice(std::string& answer)
{
    if (choices_.empty())
        return false;
    answer = choices_.front();
    choices_.erase(choices_.begin());
    return true;
}

namespace {

// -- Dialog

int32 PIAPI Modal(KDMPluginRef plugin, const char* name, int32 dialogId, int32 style, KDMDialogInitProc init,
                  void* userData)
{
    DialogManager* m = Manager();
    if (!m || Bad(plugin, "Dialog 1"))
        return -1;
    // The template is looked up in the module's own resources. A missing one is a fault and
    // answers -1.
    HRSRC found = FindResourceW(plugin->instance, MAKEINTRESOURCEW(dialogId), (LPCWSTR)RT_DIALOG);
    HGLOBAL loaded = found ? LoadResource(plugin->instance, found) : nullptr;
    const void* resource = loaded ? LockResource(loaded) : nullptr;
    char line[200];
    if (!resource) {
        snprintf(line, sizeof line, "dialog %d \"%s\": no such resource", (int)dialogId, Utf8(name).c_str());
        m->Fault(line);
        return -1;
    }
    if (style != 0)
        Fault("Dialog 1 with style " + std::to_string(style));
    // Must come before the window is made: a template naming one of the item types would otherwise
    // fail to open.
    RegisterItemTypes();
    KDMDialog dialog;
    dialog.manager = m;
    dialog.plugin = plugin;
    dialog.name = name ? name : "";
    dialog.id = dialogId;
    dialog.init = init;
    dialog.userData = userData;
    // One hook serves the dialogs nested in the outermost; it tracks the
    // innermost.
    const HWND owner = OwnerWindow();
    // Tested before the push, so just the outermost dialog sets the hook. It is tied to this
    // thread, whose modal loop does the filtering.
    if (running.empty())
        dialog.hook = SetWindowsHookExW(WH_MSGFILTER, &TrackInput, nullptr, GetCurrentThreadId());
    // Pushed after the owner was chosen. The new dialog has no window yet, so with the push first
    // OwnerWindow would pass over the enclosing dialog and take the host's window.
    running.push_back(&dialog);
    INT_PTR answer;
    {
        ShowScope scope(*m);
        // Blocks until EndDialog; all procedures of the module for this dialog run inside this
        // call. The dialog pointer arrives as the lParam of WM_INITDIALOG.
        answer = DialogBoxIndirectParamW(plugin->instance, (LPCDLGTEMPLATEW)resource, owner, &KdmDialogProc,
                                         (LPARAM)&dialog);
    }
    if (dialog.hook)
        UnhookWindowsHookEx(dialog.hook);
    running.pop_back();
    // The windows are gone by now, so no control still uses these fonts.
    for (HFONT font : dialog.fonts)
        if (font)
            DeleteObject(font);
    // A module may end its dialog with -1, which looks like the answer for a window that could not
    // be made; ended tells the two apart.
    if (answer == -1 && !dialog.ended) {
        snprintf(line, sizeof line, "dialog %d \"%s\": the window could not be made", (int)dialogId,
                 Utf8(name).c_str());
        m->Fault(line);
        return -1;
    }
    const int32 result = dialog.ended ? dialog.result : (int32)answer;
    snprintf(line, sizeof line, "dialog %d \"%s\" ended %d", (int)dialogId, Utf8(name).c_str(), (int)result);
    m->DialogEnded(line);
    return result;
}

// A null procedure gives the dialog back its normal painting. The redraw makes the change visible
// at once.
void PIAPI SetDialogDrawProc(KDMDialogRef dialog, KDMDialogDrawProc proc)
{
    if (Bad(dialog, "Dialog 4"))
        return;
    dialog->draw = proc;
    if (dialog->window)
        InvalidateRect(dialog->window, nullptr, TRUE);
}

void PIAPI DialogDefaultDraw(KDMDialogRef dialog, KDMDrawerRef drawer)
{
    if (Bad(dialog, "Dialog 6") || Bad(drawer, "Dialog 6"))
        return;
    // Nothing is painted here, but the call is recorded with the other drawing lines.
    dialog->manager->Draw("default draw");   // the dialog's own painting is done before its draw procedure
}

void PIAPI SetDialogTrackProc(KDMDialogRef dialog, KDMDialogTrackProc proc)
{
    if (!Bad(dialog, "Dialog 7"))
        dialog->track = proc;
}

void PIAPI DialogDefaultTrack(KDMDialogRef dialog, KDMTrackerRef tracker)
{
    if (!Bad(dialog, "Dialog 9") && !Bad(tracker, "Dialog 9"))
        ApplyTracker(tracker);
}

// The mask is kept for the module and given back by GetMask.
void PIAPI SetMask(KDMDialogRef dialog, int32 mask)
{
    if (!Bad(dialog, "Dialog 10"))
        dialog->mask = mask;
}

int32 PIAPI GetMask(KDMDialogRef dialog) { return Bad(dialog, "Dialog 11") ? 0 : dialog->mask; }

void PIAPI SetDialogNotifyProc(KDMDialogRef dialog, KDMDialogNotifyProc proc)
{
    if (!Bad(dialog, "Dialog 12"))
        dialog->notify = proc;
}

void PIAPI DialogDefaultNotifySlot(KDMDialogRef dialog, KDMNotifierRef notifier)
{
    if (!Bad(dialog, "Dialog 14") && !Bad(notifier, "Dialog 14"))
        DialogDefaultNotify(dialog, notifier);
}

void* PIAPI GetUserData(KDMDialogRef dialog) { return Bad(dialog, "Dialog 23") ? nullptr : dialog->userData; }
void* PIAPI GetDialogWindow(KDMDialogRef dialog) { return Bad(dialog, "Dialog 27") ? nullptr : dialog->window; }

void PIAPI SetDefaultItem(KDMDialogRef dialog, int32 itemId)
{
    if (Bad(dialog, "Dialog 32"))
        return;
    // Kept here for Enter in WM_COMMAND and told to Windows for its own default-button handling.
    // The two must name the same item.
    dialog->defaultItem = itemId;
    SendMessageW(dialog->window, DM_SETDEFID, (WPARAM)itemId, 0);
}

void PIAPI EnableDefaultItem(KDMDialogRef dialog, int32 enable)
{
    if (Bad(dialog, "Dialog 34"))
        return;
    if (KDMItem* item = ItemById(dialog, dialog->defaultItem))
        EnableWindow(item->window, enable != 0);
}

void PIAPI InvalidateDialogRect(KDMDialogRef dialog, const KDMRect* rect)
{
    if (Bad(dialog, "Dialog 47"))
        return;
    // The rectangle is in the dialog's client pixels; null asks for the whole dialog.
    if (rect) {
        RECT r{rect->left, rect->top, rect->right, rect->bottom};
        InvalidateRect(dialog->window, &r, TRUE);
    } else {
        InvalidateRect(dialog->window, nullptr, TRUE);
    }
}

void PIAPI SetDialogCursor(KDMDialogRef dialog, int32 resting, int32 temporary)
{
    if (Bad(dialog, "Dialog 49"))
        return;
    // Takes effect at the next WM_SETCURSOR, that is when the pointer next moves, and not at once.
    dialog->restingCursor = resting;
    dialog->temporaryCursor = temporary;
}

void PIAPI GetDialogCursor(KDMDialogRef dialog, int32* resting, int32* temporary)
{
    if (Bad(dialog, "Dialog 50"))
        return;
    // Either result may be left out by passing null.
    if (resting)
        *resting = dialog->restingCursor;
    if (temporary)
        *temporary = dialog->temporaryCursor;
}

KDMItemRef PIAPI GetItem(KDMDialogRef dialog, int32 itemId)
{
    return Bad(dialog, "Dialog 68") ? nullptr : ItemById(dialog, itemId);
}

void PIAPI SetInitialFocus(KDMDialogRef dialog, int32 firstItem)
{
    // Read once, after init has returned, so it has an effect when called from the init procedure.
    if (!Bad(dialog, "Dialog 73"))
        dialog->firstItemFocus = firstItem != 0;
}

// May be called from any procedure of the module, init included. An item procedure that handles OK
// itself can end the dialog here with a result of its own.
void PIAPI EndWithResult(KDMDialogRef dialog, int32 result)
{
    if (!Bad(dialog, "Dialog 77"))
        EndDialogWith(dialog, result);
}

// -- Item

KDMItemRef PIAPI CreateItem(KDMDialogRef dialog, int32, const char* typeName, const KDMRect* bounds, int32, int32)
{
    if (Bad(dialog, "Item 0") || !bounds)
        return nullptr;
    const wchar_t* className = ClassOfType(typeName);
    if (!className) {
        Fault(std::string("Item 0: unknown item type \"") + (typeName ? typeName : "") + "\"");
        return nullptr;
    }
    RegisterItemTypes();
    // Counted up before the window is tried, so an attempt that fails uses its number and no id is
    // given twice in a dialog.
    const int32 id = dialog->nextCreatedId++;
    HWND control = CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE, bounds->left, bounds->top,
                                   bounds->right - bounds->left, bounds->bottom - bounds->top, dialog->window,
                                   (HMENU)(INT_PTR)id, GetModuleHandleW(nullptr), nullptr);
    if (!control)
        return nullptr;
    // A control made by hand starts with the system font, while those of the template were given
    // the dialog's font by Windows.
    SendMessageW(control, WM_SETFONT, (WPARAM)DialogFont(dialog, kdmFontDialog), FALSE);
    if (className == kFrameClass)   // behind the items it frames
        SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return AdoptControl(dialog, control);
}

void PIAPI SetItemDrawProc(KDMItemRef item, KDMItemDrawProc proc)
{
    if (Bad(item, "Item 2"))
        return;
    // From now on ItemProc hands the item's painting to this procedure; null gives it back to the
    // control.
    item->draw = proc;
    InvalidateRect(item->window, nullptr, TRUE);
}

void PIAPI SetItemTrackProc(KDMItemRef item, KDMItemTrackProc proc)
{
    if (!Bad(item, "Item 5"))
        item->track = proc;
}

void PIAPI ItemDefaultTrack(KDMItemRef item, KDMTrackerRef tracker)
{
    if (!Bad(item, "Item 7") && !Bad(tracker, "Item 7"))
        ApplyTracker(tracker);
}

void PIAPI SetItemNotifyProc(KDMItemRef item, KDMItemNotifyProc proc)
{
    if (!Bad(item, "Item 10"))
        item->notify = proc;
}

void PIAPI ItemDefaultNotifySlot(KDMItemRef item, KDMNotifierRef notifier)
{
    if (!Bad(item, "Item 12") && !Bad(notifier, "Item 12"))
        ItemDefaultNotify(item, notifier);
}

int32 PIAPI GetItemId(KDMItemRef item) { return Bad(item, "Item 22") ? 0 : item->id; }
KDMDialogRef PIAPI GetItemDialog(KDMItemRef item) { return Bad(item, "Item 23") ? nullptr : item->dialog; }

KDMListRef PIAPI GetList(KDMItemRef item)
{
    if (Bad(item, "Item 25") || !(item->combo || item->listBox))
        return nullptr;
    // Made at the first request and the same object afterwards, so repeated calls give the module
    // one reference. Other kinds of item answer null without a fault.
    if (!item->list) {
        item->list.reset(new KDMList);
        item->list->item = item;
    }
    return item->list.get();
}

void PIAPI SetItemType(KDMItemRef item, const char* typeName)
{
    if (Bad(item, "Item 29"))
        return;
    if (!ClassOfType(typeName)) {
        Fault(std::string("Item 29: unknown item type \"") + (typeName ? typeName : "") + "\"");
        return;
    }
    // The window keeps its class. The name is recorded, and the multi-line type alone changes the
    // control, through its style.
    item->typeName = typeName;
    if (strcmp(typeName, KDMTextStaticMultiLineType) == 0) {
        // A static that wraps: its text flows over the lines of its bounds.
        LONG style = GetWindowLongW(item->window, GWL_STYLE);
        // The type bits are cleared first because a static has one type at a time; SS_LEFT is the
        // left-aligned one that wraps.
        style = (style & ~SS_TYPEMASK) | SS_LEFT;
        SetWindowLongW(item->window, GWL_STYLE, style);
        InvalidateRect(item->window, nullptr, TRUE);
    }
}

void PIAPI SetFieldKind(KDMItemRef item, int32 kind)
{
    if (Bad(item, "Item 31"))
        return;
    // The kinds run without a gap from text to number, so two comparisons cover them. A refused
    // kind leaves the old one in force.
    if (kind < kdmFieldText || kind > kdmFieldNumber) {
        Fault("Item 31 with kind " + std::to_string(kind));
        return;
    }
    item->fieldKind = kind;
}

void PIAPI ShowItem(KDMItemRef item, Boolean shown)
{
    // SW_SHOWNA shows the item without activating it, so the focus stays where the user had it.
    if (!Bad(item, "Item 33"))
        ShowWindow(item->window, shown ? SW_SHOWNA : SW_HIDE);
}

void PIAPI EnableItem(KDMItemRef item, Boolean enabled)
{
    if (!Bad(item, "Item 35"))
        EnableWindow(item->window, enabled != 0);
}

Boolean PIAPI IsItemEnabled(KDMItemRef item) { return Bad(item, "Item 36") ? 0 : IsWindowEnabled(item->window) != 0; }

void PIAPI ActivateItem(KDMItemRef item, int32 active)
{
    if (Bad(item, "Item 37") || !active)
        return;
    // Makes WM_INITDIALOG answer FALSE, or Windows would put the focus elsewhere after init.
    item->dialog->focusSetByInit = true;
    // Moving the focus through the dialog and not with SetFocus keeps its default button in step.
    // TRUE says that the first parameter is a window handle.
    SendMessageW(item->dialog->window, WM_NEXTDLGCTL, (WPARAM)item->window, TRUE);
}

void PIAPI GetLocalRect(KDMItemRef item, KDMRect* rect)
{
    if (Bad(item, "Item 42") || !rect)
        return;
    // The same item gives two answers: at (40, 20, 140, 45) in the dialog its local rectangle is
    // (0, 0, 100, 25), while GetBounds gives the first. DrawerMapItemRect leads from the local to
    // the other.
    const RECT r = ItemRectInDialog(item);
    *rect = KDMRect{0, 0, r.right - r.left, r.bottom - r.top};
}

void PIAPI GetBounds(KDMItemRef item, KDMRect* rect)
{
    if (Bad(item, "Item 44") || !rect)
        return;
    const RECT r = ItemRectInDialog(item);
    *rect = KDMRect{r.left, r.top, r.right, r.bottom};
}

void PIAPI InvalidateItem(KDMItemRef item)
{
    if (!Bad(item, "Item 52"))
        InvalidateRect(item->window, nullptr, TRUE);
}

void PIAPI UpdateItem(KDMItemRef item)
{
    // Paints now what has been marked for redrawing, without waiting for the message loop; with
    // nothing marked it does nothing.
    if (!Bad(item, "Item 54"))
        UpdateWindow(item->window);
}

void PIAPI ScrollText(KDMItemRef item, int32 lines)
{
    if (!Bad(item, "Item 57") && item->edit)
        SendMessageW(item->window, EM_LINESCROLL, 0, lines);
}

void PIAPI SetPicture(KDMItemRef item, int32 iconId)
{
    if (Bad(item, "Item 61"))
        return;
    RECT r;
    GetClientRect(item->window, &r);
    // Loaded before the old icon is touched, so a missing one leaves the item as it was. The size
    // is the client area less a pixel on each side.
    HICON icon = (HICON)LoadImageW(item->dialog->plugin->instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                   r.right - r.left - 2, r.bottom - r.top - 2, LR_DEFAULTCOLOR);
    if (!icon) {
        Fault("Item 61: no icon " + std::to_string(iconId));
        return;
    }
    if (item->icon)
        DestroyIcon(item->icon);
    item->icon = icon;
    item->picture = iconId;
    // The host's own button reads its icon from the window's user data when it paints, whereas a
    // system button is told by message. Other items just keep the icon.
    if (item->pictureButton) {
        // A picture button shows once it has its picture.
        SetWindowLongPtrW(item->window, GWLP_USERDATA, (LONG_PTR)icon);
        ShowWindow(item->window, SW_SHOWNA);
    } else if (item->button) {
        SendMessageW(item->window, BM_SETIMAGE, IMAGE_ICON, (LPARAM)icon);
    }
    InvalidateRect(item->window, nullptr, TRUE);
}

void PIAPI SetItemFont(KDMItemRef item, int32 font)
{
    if (Bad(item, "Item 70"))
        return;
    if (font < kdmFontDialog || font > kdmFontSmall) {
        Fault("Item 70 with font " + std::to_string(font));
        return;
    }
    item->font = font;
    // The font belongs to the dialog and is shared by items that ask for the same number, so the
    // item must not delete it.
    SendMessageW(item->window, WM_SETFONT, (WPARAM)DialogFont(item->dialog, font), TRUE);
}

void PIAPI SetText(KDMItemRef item, const char* text)
{
    if (!Bad(item, "Item 72"))
        SetItemText(item, Wide(text));
}

int32 PIAPI GetText(KDMItemRef item, char* buffer, int32 size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    if (Bad(item, "Item 73"))
        return 0;
    // Answers the bytes stored without the NUL; a text too long for the buffer is cut at a whole
    // character.
    return CopyOut(Narrow(WindowText(item->window)), buffer, size);
}

void PIAPI SetMaxTextLength(KDMItemRef item, int32 length)
{
    // A limit of zero asks the edit for its own largest size, and negative lengths are turned into
    // that. Text already longer is not shortened.
    if (!Bad(item, "Item 75") && item->edit)
        SendMessageW(item->window, EM_LIMITTEXT, (WPARAM)(length > 0 ? length : 0), 0);
}

void PIAPI SelectAll(KDMItemRef item)
{
    // The range 0 to -1 is the edit control's way of saying all of the text.
    if (!Bad(item, "Item 77") && item->edit)
        SendMessageW(item->window, EM_SETSEL, 0, -1);
}

void PIAPI SetBoundsMode(KDMItemRef item, int32 mode)
{
    if (Bad(item, "Item 82"))
        return;
    if (mode != kdmBoundsNotify && mode != kdmBoundsClamp) {
        Fault("Item 82 with mode " + std::to_string(mode));
        return;
    }
    // Used by FieldLeft when the focus goes; the text now in the field is not checked again here.
    item->boundsMode = mode;
}

void PIAPI SetPrecision(KDMItemRef item, int32 places)
{
    if (Bad(item, "Item 84"))
        return;
    // Applies to texts written later, by SetFloat or by clamping; the text on show keeps its
    // places.
    item->precision = places < 0 ? 0 : places > 10 ? 10 : places;
}

void PIAPI SetBoolean(KDMItemRef item, Boolean value)
{
    if (!Bad(item, "Item 86"))
        SendMessageW(item->window, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

Boolean PIAPI GetBoolean(KDMItemRef item)
{
    // A three-state box in its middle state reads as false, because just BST_CHECKED counts.
    return Bad(item, "Item 87") ? 0 : SendMessageW(item->window, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void PIAPI SetInteger(KDMItemRef item, int32 value)
{
    if (Bad(item, "Item 88"))
        return;
    // Kept as the answer for a field whose text later cannot be read.
    item->integerValue = value;
    if (item->slider) {
        SetSliderPos(item->window, value, 1);
        return;
    }
    SetItemText(item, std::to_wstring(value));
}

// A field's number as its text shows it; a text that is no number keeps
// the last value set.
int32 PIAPI GetInteger(KDMItemRef item)
{
    if (Bad(item, "Item 89"))
        return 0;
    if (item->slider)
        return GetSliderPos(item->window);
    double value;
    // The range is tested before the cast, since converting a double that does not fit an int32 is
    // undefined. "-2.7" gives -2, and "3000000000" gives the value last set.
    if (!ParseNumber(WindowText(item->window), value) || value < -2147483648.0 || value > 2147483647.0)
        return item->integerValue;
    return (int32)value;   // toward zero
}

void PIAPI SetFloat(KDMItemRef item, double value)
{
    if (Bad(item, "Item 92"))
        return;
    // Kept in full as the fallback, while the field shows the rounded text. GetFloat reads the
    // text: 0.126 set with 2 places comes back as 0.13.
    item->floatValue = value;
    SetItemText(item, NumberText(value, item->precision));
}

double PIAPI GetFloat(KDMItemRef item)
{
    if (Bad(item, "Item 93"))
        return 0;
    double value;
    return ParseNumber(WindowText(item->window), value) ? value : item->floatValue;
}

void PIAPI SetMinInteger(KDMItemRef item, int32 value)
{
    if (Bad(item, "Item 94"))
        return;
    item->minInteger = value;
    item->floatRange = false;
    // The slider's range must not run backwards while the limits are set one after the other: a
    // minimum of 50 with a maximum still at 10 gives 50 to 50 until the maximum follows.
    if (item->slider)
        SetSliderRange(item->window, value, item->maxInteger < value ? value : item->maxInteger);
}

void PIAPI SetMaxInteger(KDMItemRef item, int32 value)
{
    if (Bad(item, "Item 98"))
        return;
    item->maxInteger = value;
    item->floatRange = false;
    // The counterpart of SetMinInteger: a maximum of 10 with a minimum still at 50 gives 10 to 10.
    if (item->slider)
        SetSliderRange(item->window, item->minInteger > value ? value : item->minInteger, value);
}

void PIAPI SetMinFloat(KDMItemRef item, double value)
{
    if (Bad(item, "Item 100"))
        return;
    item->minFloat = value;
    // The limit set last decides which pair FieldLeft uses. With just a float minimum set, the
    // upper end is open, at infinity.
    item->floatRange = true;
}

void PIAPI SetMaxFloat(KDMItemRef item, double value)
{
    if (Bad(item, "Item 104"))
        return;
    item->maxFloat = value;
    item->floatRange = true;
}

// -- Notifier

KDMItemRef PIAPI NotifierItem(KDMNotifierRef notifier) { return Bad(notifier, "Notifier 0") ? nullptr : notifier->item; }

Boolean PIAPI NotifierIsType(KDMNotifierRef notifier, const char* type)
{
    // Compared by characters, because the module's copy of the name lies at another address than
    // the host's.
    return !Bad(notifier, "Notifier 2") && type && strcmp(notifier->type, type) == 0;
}

void PIAPI NotifierTypeText(KDMNotifierRef notifier, char* buffer, int32 size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    if (!Bad(notifier, "Notifier 3"))
        CopyOut(notifier->type, buffer, size);
}

// -- List and Entry

UINT ListMessage(const KDMList* list, UINT comboMessage, UINT listMessage)
{
    // Combo boxes and list boxes have matching messages under different numbers; callers give both
    // and the item's kind picks one.
    return list->item->combo ? comboMessage : listMessage;
}

int32 PIAPI FillFromMenu(KDMListRef list, int32 menuId)
{
    if (Bad(list, "List 0"))
        return -1;
    KDMItem* item = list->item;
    HMENU menu = LoadMenuW(item->dialog->plugin->instance, MAKEINTRESOURCEW(menuId));
    if (!menu) {
        Fault("List 0: no menu " + std::to_string(menuId));
        return -1;
    }
    // The control and the entries are emptied together, since an entry's index must name the same
    // row in both. Entry references from before are stale from here on.
    SendMessageW(item->window, ListMessage(list, CB_RESETCONTENT, LB_RESETCONTENT), 0, 0);
    list->entries.clear();
    // A menu of one pop-up lists that pop-up's items.
    HMENU items = menu;
    if (GetMenuItemCount(menu) == 1 && GetSubMenu(menu, 0))
        items = GetSubMenu(menu, 0);
    const int count = GetMenuItemCount(items);
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        // The call overwrites cch with the length it found, so the structure is built anew for
        // each item. 255 leaves room for the NUL.
        info.cch = 255;
        // Separators and nested menus get no entry and no number: in a menu of A, a separator and
        // B, B has index 1. This holds as long as the control does not sort its rows.
        if (!GetMenuItemInfoW(items, (UINT)i, TRUE, &info) || (info.fType & MFT_SEPARATOR) || info.hSubMenu)
            continue;
        std::unique_ptr<KDMEntry> entry(new KDMEntry{{}, list, (int32)list->entries.size(), (int32)info.wID, text});
        SendMessageW(item->window, ListMessage(list, CB_ADDSTRING, LB_ADDSTRING), 0, (LPARAM)entry->text.c_str());
        list->entries.push_back(std::move(entry));
    }
    // Destroys the pop-up too, so items must not be used after this.
    DestroyMenu(menu);
    return 0;
}

KDMEntryRef PIAPI EntryByMenuItemId(KDMListRef list, int32 menuItemId)
{
    if (Bad(list, "List 23"))
        return nullptr;
    for (auto& entry : list->entries)
        if (entry->menuItemId == menuItemId)
            return entry.get();
    return nullptr;
}

KDMEntryRef PIAPI EntryByIndex(KDMListRef list, int32 index)
{
    // An index outside the list is a normal question and answers null without a fault.
    if (Bad(list, "List 24") || index < 0 || index >= (int32)list->entries.size())
        return nullptr;
    return list->entries[(size_t)index].get();
}

KDMEntryRef PIAPI ActiveEntry(KDMListRef list)
{
    if (Bad(list, "List 27"))
        return nullptr;
    // With nothing selected the control answers -1, which EntryByIndex turns into null.
    const LRESULT index = SendMessageW(list->item->window, ListMessage(list, CB_GETCURSEL, LB_GETCURSEL), 0, 0);
    return EntryByIndex(list, (int32)index);
}

int32 PIAPI EntryIndex(KDMEntryRef entry) { return Bad(entry, "Entry 6") ? -1 : entry->index; }

void PIAPI SelectEntry(KDMEntryRef entry, Boolean selected)
{
    if (Bad(entry, "Entry 12"))
        return;
    const KDMList* list = entry->list;
    const LRESULT now = SendMessageW(list->item->window, ListMessage(list, CB_GETCURSEL, LB_GETCURSEL), 0, 0);
    // A selection made by message sends no change notification, so the module is not notified of
    // its own choice. Deselecting acts when this entry is the selected one, so it cannot clear
    // another entry's selection.
    if (selected)
        SendMessageW(list->item->window, ListMessage(list, CB_SETCURSEL, LB_SETCURSEL), (WPARAM)entry->index, 0);
    else if (now == entry->index)
        SendMessageW(list->item->window, ListMessage(list, CB_SETCURSEL, LB_SETCURSEL), (WPARAM)-1, 0);
}

void PIAPI EntryText(KDMEntryRef entry, char* buffer, int32 size)
{
    if (buffer && size > 0)
        buffer[0] = 0;
    if (!Bad(entry, "Entry 40"))
        CopyOut(Narrow(entry->text), buffer, size);
}

// -- Tracker

int32 PIAPI TrackerAction(KDMTrackerRef tracker) { return Bad(tracker, "Tracker 1") ? 0 : tracker->action; }

// -- Drawer

std::string ColourText(const KDMDrawer* drawer)
{
    char text[40];
    if (drawer->colourIndex >= 0)
        snprintf(text, sizeof text, "colour %d", (int)drawer->colourIndex);
    else
        snprintf(text, sizeof text, "rgb %d %d %d", GetRValue(drawer->colour), GetGValue(drawer->colour),
                 GetBValue(drawer->colour));
    return text;
}

void Logged(KDMDrawer* drawer, const std::string& line) { drawer->dialog->manager->Draw(line); }

void PIAPI DrawerBegin(KDMDrawerRef drawer)
{
    if (Bad(drawer, "Drawer 1"))
        return;
    // A draw procedure may start over at any time: colour and font go back to black and the dialog
    // font.
    drawer->colourIndex = kdmColourBlack;
    drawer->colour = Palette()[kdmColourBlack];
    drawer->font = kdmFontDialog;
    SelectObject(drawer->dc, DialogFont(drawer->dialog, kdmFontDialog));
    if (drawer->item) {
        // An item's drawing starts on the dialog's face.
        HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
        // The rectangle is in dialog pixels, which suits the shifted origin, so the fill covers
        // the item exactly.
        FillRect(drawer->dc, &drawer->itemRect, face);
        Logged(drawer, "begin item " + std::to_string(drawer->item->id));
    } else {
        Logged(drawer, "begin dialog " + std::to_string(drawer->dialog->id));
    }
}

void PIAPI DrawerSetRGBColour(KDMDrawerRef drawer, const uint16* rgb)
{
    if (Bad(drawer, "Drawer 15") || !rgb)
        return;
    // The components have 16 bits and GDI takes 8, so the high byte is kept: 65535 gives 255 and
    // 32768 gives 128.
    drawer->colour = RGB(rgb[0] >> 8, rgb[1] >> 8, rgb[2] >> 8);
    drawer->colourIndex = -1;
}

int32 PIAPI DrawerGetColour(KDMDrawerRef drawer) { return Bad(drawer, "Drawer 16") ? 0 : drawer->colourIndex; }

void PIAPI DrawerSetColour(KDMDrawerRef drawer, int32 index)
{
    if (Bad(drawer, "Drawer 17"))
        return;
    // An index outside the palette is told and the old colour stays, so the table is not read out
    // of range.
    if (index < 0 || index >= kdmColourCount) {
        Fault("Drawer 17 with colour " + std::to_string(index));
        return;
    }
    drawer->colourIndex = index;
    drawer->colour = Palette()[index];
}

void PIAPI DrawerSetFont(KDMDrawerRef drawer, int32 font)
{
    if (Bad(drawer, "Drawer 21"))
        return;
    if (font < kdmFontDialog || font > kdmFontSmall) {
        Fault("Drawer 21 with font " + std::to_string(font));
        return;
    }
    // Remembered as well as selected, because the recorded text line names the font's number.
    drawer->font = font;
    SelectObject(drawer->dc, DialogFont(drawer->dialog, font));
}

void PIAPI DrawerLine(KDMDrawerRef drawer, const KDMPoint* from, const KDMPoint* to)
{
    if (Bad(drawer, "Drawer 22") || !from || !to)
        return;
    DrawLine(drawer->dc, drawer->colour, from->h, from->v, to->h, to->v);
    char line[96];
    snprintf(line, sizeof line, "line %d %d %d %d ", (int)from->h, (int)from->v, (int)to->h, (int)to->v);
    Logged(drawer, line + ColourText(drawer));
}

void PIAPI DrawerFrameRect(KDMDrawerRef drawer, const KDMRect* rect)
{
    if (Bad(drawer, "Drawer 25") || !rect)
        return;
    // Right and bottom lie outside the rectangle: (0, 0, 10, 10) has its frame in the pixels 0 and
    // 9.
    RECT r{rect->left, rect->top, rect->right, rect->bottom};
    HBRUSH brush = CreateSolidBrush(drawer->colour);
    FrameRect(drawer->dc, &r, brush);
    DeleteObject(brush);
    Logged(drawer, "frame " + RectText(*rect) + " " + ColourText(drawer));
}

void PIAPI DrawerFillRect(KDMDrawerRef drawer, const KDMRect* rect)
{
    if (Bad(drawer, "Drawer 26") || !rect)
        return;
    RECT r{rect->left, rect->top, rect->right, rect->bottom};
    HBRUSH brush = CreateSolidBrush(drawer->colour);
    FillRect(drawer->dc, &r, brush);
    DeleteObject(brush);
    Logged(drawer, "fill " + RectText(*rect) + " " + ColourText(drawer));
}

void PIAPI DrawerMapItemRect(KDMDrawerRef drawer, KDMRect* rect)
{
    if (Bad(drawer, "Drawer 27") || !rect || !drawer->item)
        return;
    // Turns the item's local coordinates into the dialog's: (0, 0, 100, 25) in an item at (40, 20)
    // becomes (40, 20, 140, 45). While the dialog itself draws, the rectangle stays as it is.
    rect->left += drawer->itemRect.left, rect->right += drawer->itemRect.left;
    rect->top += drawer->itemRect.top, rect->bottom += drawer->itemRect.top;
}

void PIAPI DrawerItemRect(KDMDrawerRef drawer, KDMRect* rect)
{
    // For a drawer of the dialog this is the client area, as PaintWithDrawer set it.
    if (Bad(drawer, "Drawer 28") || !rect)
        return;
    *rect = KDMRect{drawer->itemRect.left, drawer->itemRect.top, drawer->itemRect.right, drawer->itemRect.bottom};
}

void PIAPI DrawerImage(KDMDrawerRef drawer, const KDMPixelImage* image, const Fixed* matrix, int32 flags)
{
    if (Bad(drawer, "Drawer 34"))
        return;
    std::string why;
    if (!matrix)
        why = "no matrix";
    // The missing matrix is tested first, so that its reason is kept and the image check does not
    // run. The fields of the image may be read after this point and not before.
    if (!matrix || !PixelImageIsSound(image, why)) {
        Fault("Drawer 34: " + why);
        return;
    }
    if (flags != 0)
        Fault("Drawer 34 with flags " + std::to_string(flags));
    char line[200];
    snprintf(line, sizeof line, "image %dx%d kind %d bits %d palette %d matrix %d %d %d %d %d %d",
             (int)(image->right - image->left), (int)(image->bottom - image->top), (int)image->colourKind,
             (int)image->bitsPerComponent, (int)image->paletteCount, (int)matrix[0], (int)matrix[1], (int)matrix[2],
             (int)matrix[3], (int)matrix[4], (int)matrix[5]);
    // The first pixels as the host reads them: what the module decoded.
    constexpr int32 kLoggedPixels = 4;
    // Logged before any clipping, so the line is the same whatever part of the window is being
    // painted.
    Logged(drawer, std::string(line) + " first " + PixelImageFirstPixels(*image, kLoggedPixels));
    int32 covered[4];
    // The box is where the matrix puts the image. A singular matrix flattens it to a line or a
    // point and cannot be turned back into image positions.
    if (!PixelImageBox(*image, matrix, covered)) {
        Fault("Drawer 34: a singular matrix");
        return;
    }
    // Only what the drawer may paint.
    RECT box{covered[0], covered[1], covered[2], covered[3]}, clip;
    GetClipBox(drawer->dc, &clip);
    // Nothing of the image can be seen, so no bitmap is made.
    if (!IntersectRect(&box, &box, &clip))
        return;
    const int boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = boxWidth;
    // A negative height stores the top row first, so the first byte of bits is the top left pixel
    // of the box.
    info.bmiHeader.biHeight = -boxHeight;   // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // A section gives GDI and the painting code the same memory. At 32 bits a row is exactly four
    // times the width in bytes, without padding.
    HBITMAP section = CreateDIBSection(drawer->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section) {
        Fault("Drawer 34: no memory for the drawing");
        return;
    }
    HDC memory = CreateCompatibleDC(drawer->dc);
    HGDIOBJ old = SelectObject(memory, section);
    // What lies under the box stays where the image does not reach.
    BitBlt(memory, 0, 0, boxWidth, boxHeight, drawer->dc, box.left, box.top, SRCCOPY);
    // GDI may put its calls in a queue. The copy of the background must have finished before the
    // pixels are written directly, or it could land on top of them.
    GdiFlush();
    // The clipped box, in the same dialog coordinates the matrix works in, so the painter knows
    // which part of the image each pixel belongs to.
    const int32 painted[4] = {box.left, box.top, box.right, box.bottom};
    PaintPixelImage(*image, matrix, painted, (uint8*)bits);
    BitBlt(drawer->dc, box.left, box.top, boxWidth, boxHeight, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory context before either is deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(section);
}

void PIAPI DrawerTextCentred(KDMDrawerRef drawer, const char* text, const KDMRect* rect)
{
    if (Bad(drawer, "Drawer 48") || !text || !rect)
        return;
    RECT r{rect->left, rect->top, rect->right, rect->bottom};
    const std::wstring wide = Wide(text);
    SetTextColor(drawer->dc, drawer->colour);
    SetBkMode(drawer->dc, TRANSPARENT);
    // Vertical centring works with a single line, so both flags are needed. DT_NOPREFIX shows an
    // ampersand as itself and not as an underline.
    DrawTextW(drawer->dc, wide.c_str(), (int)wide.size(), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    Logged(drawer, "text \"" + Utf8(wide) + "\" " + RectText(*rect) + " " + ColourText(drawer) + " font " +
                       std::to_string(drawer->font));
}

// ---- the tables --------------------------------------------------------------------------

struct Tables {
    KDMBasicSuite basic;
    KDMDialogSuite dialog;
    KDMItemSuite item;
    KDMNotifierSuite notifier;
    KDMListSuite list;
    KDMEntrySuite entry;
    KDMTrackerSuite tracker;
    KDMDrawerSuite drawer;
    KDMDialogGroupSuite group;

    Tables()
    {
        // The group suite has no served slot: each one ends in a trap that records a fault. The
        // count is the size over 4 because a slot is a 4-byte pointer, so a 40-byte table has 10.
        FillWithTraps<&UnservedGroup>(&group, sizeof group / 4);
        FillWithTraps<&UnservedBasic>(&basic, sizeof basic / 4);
        basic.GetIndexedString = &GetIndexedString;
        basic.ErrorAlert = &ErrorAlert;
        basic.WarningAlert = &WarningAlert;
        basic.ChooseFileToOpen = &ChooseFileToOpen;
        basic.ChooseFolder = &ChooseFolder;
        basic.ChooseFileToSave = &ChooseFileToSave;
        basic.AboutAlert = &AboutAlert;

        // The traps must go in first and the served slots over them; the other way round the traps
        // would wipe out the functions.
        FillWithTraps<&UnservedDialog>(&dialog, sizeof dialog / 4);
        dialog.Modal = &Modal;
        dialog.SetDrawProc = &SetDialogDrawProc;
        dialog.DefaultDraw = &DialogDefaultDraw;
        dialog.SetTrackProc = &SetDialogTrackProc;
        dialog.DefaultTrack = &DialogDefaultTrack;
        dialog.SetMask = &SetMask;
        dialog.GetMask = &GetMask;
        dialog.SetNotifyProc = &SetDialogNotifyProc;
        dialog.DefaultNotify = &DialogDefaultNotifySlot;
        dialog.GetUserData = &GetUserData;
        dialog.GetWindow = &GetDialogWindow;
        dialog.SetDefaultItem = &SetDefaultItem;
        dialog.EnableDefaultItem = &EnableDefaultItem;
        dialog.InvalidateRect = &InvalidateDialogRect;
        dialog.SetCursor = &SetDialogCursor;
        dialog.GetCursor = &GetDialogCursor;
        dialog.GetItem = &GetItem;
        dialog.SetInitialFocus = &SetInitialFocus;
        dialog.EndWithResult = &EndWithResult;

        FillWithTraps<&UnservedItem>(&item, sizeof item / 4);
        item.Create = &CreateItem;
        item.SetDrawProc = &SetItemDrawProc;
        item.SetTrackProc = &SetItemTrackProc;
        item.DefaultTrack = &ItemDefaultTrack;
        item.SetNotifyProc = &SetItemNotifyProc;
        item.DefaultNotify = &ItemDefaultNotifySlot;
        item.GetId = &GetItemId;
        item.GetDialog = &GetItemDialog;
        item.GetList = &GetList;
        item.SetItemType = &SetItemType;
        item.SetFieldKind = &SetFieldKind;
        item.Show = &ShowItem;
        item.Enable = &EnableItem;
        item.IsEnabled = &IsItemEnabled;
        item.Activate = &ActivateItem;
        item.GetLocalRect = &GetLocalRect;
        item.GetBounds = &GetBounds;
        item.Invalidate = &InvalidateItem;
        item.Update = &UpdateItem;
        item.ScrollText = &ScrollText;
        item.SetPicture = &SetPicture;
        item.SetFont = &SetItemFont;
        item.SetText = &SetText;
        item.GetText = &GetText;
        item.SetMaxTextLength = &SetMaxTextLength;
        item.SelectAll = &SelectAll;
        item.SetBoundsMode = &SetBoundsMode;
        item.SetPrecision = &SetPrecision;
        item.SetBoolean = &SetBoolean;
        item.GetBoolean = &GetBoolean;
        item.SetInteger = &SetInteger;
        item.GetInteger = &GetInteger;
        item.SetFloat = &SetFloat;
        item.GetFloat = &GetFloat;
        item.SetMinInteger = &SetMinInteger;
        item.SetMaxInteger = &SetMaxInteger;
        item.SetMinFloat = &SetMinFloat;
        item.SetMaxFloat = &SetMaxFloat;

        FillWithTraps<&UnservedNotifier>(&notifier, sizeof notifier / 4);
        notifier.GetItem = &NotifierItem;
        notifier.IsType = &NotifierIsType;
        notifier.GetTypeText = &NotifierTypeText;

        FillWithTraps<&UnservedList>(&list, sizeof list / 4);
        list.FillFromMenu = &FillFromMenu;
        list.EntryByMenuItemId = &EntryByMenuItemId;
        list.EntryByIndex = &EntryByIndex;
        list.ActiveEntry = &ActiveEntry;

        FillWithTraps<&UnservedEntry>(&entry, sizeof entry / 4);
        entry.GetIndex = &EntryIndex;
        entry.Select = &SelectEntry;
        entry.GetText = &EntryText;

        FillWithTraps<&UnservedTracker>(&tracker, sizeof tracker / 4);
        tracker.GetAction = &TrackerAction;

        FillWithTraps<&UnservedDrawer>(&drawer, sizeof drawer / 4);
        drawer.Begin = &DrawerBegin;
        drawer.SetRGBColour = &DrawerSetRGBColour;
        drawer.GetColour = &DrawerGetColour;
        drawer.SetColour = &DrawerSetColour;
        drawer.SetFont = &DrawerSetFont;
        drawer.DrawLine = &DrawerLine;
        drawer.FrameRect = &DrawerFrameRect;
        drawer.FillRect = &DrawerFillRect;
        drawer.MapItemRect = &DrawerMapItemRect;
        drawer.GetItemRect = &DrawerItemRect;
        drawer.DrawImage = &DrawerImage;
        drawer.DrawTextCentred = &DrawerTextCentred;
    }
};

const Tables& TheTables()
{
    // Built at the first use and constant afterwards. The registry is given pointers into it, so
    // it must last as long as the process.
    static const Tables tables;
    return tables;
}

}  // namespace

// ---- the manager ------------------------------------------------------------------------

DialogManager::DialogManager() = default;
DialogManager::~DialogManager() = default;

void DialogManager::Register(SuiteRegistry& registry)
{
    const Tables& t = TheTables();
    registry.Add(KDMBasicSuiteName, kKDMBasicSuiteVersion, &t.basic, sizeof t.basic / 4);
    // Modules may ask for either version of the basic suite and get the same functions.
    registry.Add(KDMBasicSuiteName, kKDMBasicSuiteVersion3, &t.basic, sizeof t.basic / 4);
    registry.Add(KDMDialogSuiteName, kKDMDialogSuiteVersion, &t.dialog, sizeof t.dialog / 4);
    registry.Add(KDMItemSuiteName, kKDMItemSuiteVersion, &t.item, sizeof t.item / 4);
    registry.Add(KDMNotifierSuiteName, kKDMNotifierSuiteVersion, &t.notifier, sizeof t.notifier / 4);
    registry.Add(KDMListSuiteName, kKDMListSuiteVersion, &t.list, sizeof t.list / 4);
    registry.Add(KDMEntrySuiteName, kKDMEntrySuiteVersion, &t.entry, sizeof t.entry / 4);
    registry.Add(KDMTrackerSuiteName, kKDMTrackerSuiteVersion, &t.tracker, sizeof t.tracker / 4);
    registry.Add(KDMDrawerSuiteName, kKDMDrawerSuiteVersion, &t.drawer, sizeof t.drawer / 4);
    registry.Add(KDMDialogGroupSuiteName, kKDMDialogGroupSuiteVersion, &t.group, sizeof t.group / 4);
}

KDMPluginRef DialogManager::PluginFor(void* moduleInstance)
{
    // The map gives an empty pointer for a new instance. Later calls with that instance find the
    // plug-in already made, so a module has one reference as long as the manager lives.
    std::unique_ptr<KDMPlugin>& plugin = plugins_[moduleInstance];
    if (!plugin)
        plugin.reset(new KDMPlugin{{}, (HINSTANCE)moduleInstance});
    return plugin.get();
}

void* DialogManager::Owner()
{
    // A manager without an owner window of its own falls back on the host's.
    return owner_ ? owner_ : HostOwnerWindow();
}

DialogManager::Active::Active(DialogManager& manager) : outer_(active_)
{
    // The manager before is kept in outer_ and put back by the destructor, so one manager can run
    // inside another. The scopes must end in the reverse order of their making, as local objects
    // do.
    active_ = &manager;
}

DialogManager::Active::~Active()
{
    active_ = outer_;
}
