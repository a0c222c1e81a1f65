// What the two preview-dialog kits (kits/preview and kits/older) share: the
// dialog state and its runner (on the Alt hook of kits/radio/RadioHook.h),
// the dialog messages neither kit treats its own way, and the preview
// window's view (zoom, pan, painting, progress line); with the plain kit
// besides, the edit-field reading and the range message. Compiled once as kit_core; each kit
// keeps one KitCore and one PreviewView (module-wide: one dialog per module
// at a time) and passes them in.
#pragma once

#include <windows.h>

#include <vector>

#include "hostapi/SupportLibraryUI.h"

// Control and string ids both kits' resources carry.
enum : int32 {
    kCoreParamDialog = 101,
    kCoreAboutDialog = 102,
    kCoreZoomIn      = 1000,   // "+"
    kCoreZoomOut     = 1001,   // "-"
    kCorePreview     = 1009,   // class "Preview"
    kCoreZoomLabel   = 1010,   // "100%"
    kCoreTitle       = 1000,   // title of the range messages
    kCoreCancel      = 19001,
    kCoreReset       = 19002,
    kCoreNearest     = 402,
    kCoreLastValid   = 403,
    kCoreNoMemory    = 326,   // three lines each: 326-328, 329-331, 332-334, 335-337
    kCoreNoDisplay   = 329,
    kCoreNoAdvance   = 332,
    kCoreHostFail    = 335,
};

struct KitCore {
    HINSTANCE instance = nullptr;
    bool win32s = false, newShell = false, noCtl3d = false;
    HWND dialog = nullptr;          // known once activated
    HWND zoomLabel = nullptr;       // control 1010
    // Cancel reading Reset is the Alt hook's (RadioResetCaption, kits/radio/RadioHook.h).
    bool buttonPress = false;
    bool cancelPress = false;
    bool initialised = false;       // set after the first dialog's initialisation
    bool refreshPending = false;
    UINT sliderMessage = 0;
    HBRUSH background = nullptr;
    HFONT minusFont = nullptr;
    HCURSOR arrow = nullptr, hand = nullptr;
};

// ---- dialog -----------------------------------------------------------------------

// The module's instance handle (the kits' code lives in the module).
HINSTANCE CoreInstance(KitCore& core);

// How a kit runs its modal dialog 101.
struct CoreDialogRun {
    FilterRecord* record;                       // owner window and 'wtch'; may be null
    DLGPROC dialogProc;                         // the exported ParamDlgProc
    WNDPROC previewProc;                        // the exported PreviewWndProc
    Boolean registerSlider;                     // the "slider" class and its message
    void (*InstallHook)(HINSTANCE instance);    // null: the Alt and press hook
    void (*RemoveHook)();
};
// 0 OK, -128 cancel, -108 the module's controls failed, 1 the "Preview"
// class could not be registered, -1 the slider class or the dialog failed.
int16 CoreRunDialog(KitCore& core, const CoreDialogRun& run);

// At WM_INITDIALOG: the dialog's controls, Ctl3d and centring.
void CoreBeginDialog(KitCore& core, HWND dialog);
// A small bold font for the "-" button (height and width in logical units).
void CoreSetMinusFont(KitCore& core, HWND dialog, int32 height, int32 width);
// OK, Cancel, + or -: set in buttonPress (the hook and the preview's interrupt test).
void CoreTrackButtonPress(KitCore& core, const MSG* message);

// The kit's side of the dialog procedure both kits share. Each call reads
// the kit's filter at the time (a flavour may change it between dialogs).
struct CoreDialogCalls {
    BOOL (*InitDialog)(HWND dialog);
    void (*Painted)(HWND dialog);               // after the dialog's paint; null: nothing
    bool (*AllValid)(HWND dialog);              // every field valid (each tells the user)
    void (*Store)();                            // the values into the settings at OK
    void (*Release)(HWND dialog);               // what the dialog holds, at its end
    void (*Reset)(HWND dialog);                 // Cancel pressed while it reads Reset
    void (*ZoomIn)(HWND dialog);
    void (*ZoomOut)(HWND dialog);
    int32 (*FieldOfSlider)(int32 sliderId);     // 0: not a field's slider
    void (*SliderMoved)(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId);
    bool (*IsField)(int32 id);
    void (*EditNotice)(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId);
    Boolean (*FilterCommand)(HWND dialog, int32 id, int32 code);   // nonzero when handled
};
// The timer both kits run while the dialog is up (every 25 ms).
constexpr UINT_PTR kCoreTimerId = 0;
constexpr UINT kCoreTimerMs = 25;
INT_PTR CoreParamDlgProc(KitCore& core, const CoreDialogCalls& calls, HWND dialog, UINT message, WPARAM wParam,
                         LPARAM lParam);
// Releases, stops the timer and ends the dialog with code.
void CoreEndDialog(const CoreDialogCalls& calls, HWND dialog, int32 code);

// Edit id among the zero-terminated fieldIds; the field whose slider is sliderId.
bool CoreIsField(const int32* fieldIds, int32 id);
int32 CoreFieldOfSlider(const int32* fieldIds, int32 (*sliderOf)(int32 fieldId), int32 sliderId);

// ---- edit fields and range messages (every kit: preview, older, plain) -----------

// Reads edit id (at most 31 characters, base 10): valid with value, below or
// above with value clamped to min or max, empty when empty or not a whole
// number (value untouched). The kits' headers name the codes parseValid,
// parseBelow, parseAbove and parseEmpty.
constexpr int32 kCoreParseValid = 1, kCoreParseEmpty = 0, kCoreParseBelow = -1, kCoreParseAbove = -2;
int32 ParseEditInteger(HWND dialog, int32 id, int32 min, int32 max, int32* value);
// EN_CHANGE of an edit whose modified flag is set; EN_KILLFOCUS.
Boolean IsEditChangeNotice(HWND dialog, WPARAM wParam, LPARAM lParam);
Boolean IsEditFocusLostNotice(WPARAM wParam);

// Format string formatId with the bounds (as reals or whole numbers), the
// line break, string 403 after rejected text or 402 after clamping, titled
// with string 1000 (else "Warning").
void CoreShowRangeMessage(HWND dialog, HINSTANCE instance, int32 formatId, bool real, double low, double high,
                          bool lastValid, const wchar_t* lineBreak = L"\r\n");

// About box aboutId owned by the host window of the AboutBoxRecord.
void CoreShowAboutBox(HINSTANCE instance, int32 aboutId, const AboutBoxRecord* about);

// ---- preview view -------------------------------------------------------------------

// One optional one-plane channel shown with the image (transparency, a layer
// mask or another mask), with its cache for zooming by replication.
struct PreviewChannel {
    uint8* buffer = nullptr;
    uint8* cache = nullptr;
    bool usable = false;
    bool cacheUsable = false;
    int32 kind = 0;                       // PreviewMaskEntry kind: 0 or 4
};

struct PreviewView {
    // Set by the kit.
    KitCore* core = nullptr;
    FilterRecord* (*Record)() = nullptr;  // the record of the call in progress
    void (*Update)(HWND dialog) = nullptr;  // the kit's preview update (paint, pan)

    int32 width = 0, height = 0;          // preview extent (control minus its border)
    int32 planes = 1;                     // bytes per pixel shown
    int32 viewTop = 0, viewLeft = 0, viewBottom = 0, viewRight = 0;
    int32 r = 1, s = 1, reductionLimit = 1;
    int32 shownWidth = 0, shownHeight = 0, prevShownWidth = 0, prevShownHeight = 0;
    int32 rowBytes = 0, prevRowBytes = 0;
    uint8* image = nullptr;
    uint8* imageCache = nullptr;
    int32 imageBytes = 0;
    std::vector<PreviewChannel> channels;
    // Availability is decided afresh for every dialog (at prepare, or at the
    // dialog's start when prepare did not look).
    bool available = true, shortage = false, hostFailure = false, decided = false;
    bool interrupted = false, firstUse = true, allowed = true, panning = false, progressShown = false;
    int32 lastR = 0, lastS = 0;
    HWND dialog = nullptr;
};

Rect ViewRect(const PreviewView& v);
bool LayerChannelsDelivered(const FilterRecord* r);
// Bytes per pixel a preview shows for the image mode: 1, 3 or 4 (with
// atMostPlanes, no more than the image's planes), else the layer's colour planes.
int32 ViewPlaneCount(const FilterRecord* r, bool atMostPlanes);
// Extra pixels each way in the image buffers.
constexpr int32 kViewSlack = 16;

// At prepare: availability and the memory reserve for planes planes at
// bytesPerPlane each (plus the layer channels when delivered). With
// refuseShort, a reserve already above what is available refuses: false.
bool ViewReserveMemory(PreviewView& v, FilterRecord* r, int32 planes, int32 bytesPerPlane, bool refuseShort);
// At dialog initialisation: availability, extent, 100%.
void ViewInit(PreviewView& v, HWND dialog, int32 planes);
// The start of an update: false when the kit has nothing more to do (the
// preview is unavailable and its message shown). At first use the buffers
// are made (channels too with layerChannels) and the view centred on the target.
bool ViewBeginUpdate(PreviewView& v, HWND dialog, bool layerChannels);
// The preview is given up: buffers freed, the message shown.
void ViewGiveUp(PreviewView& v);
void ViewFreeBuffers(PreviewView& v);
// 1 delivered, -1 cancelled (Cancel pressed for the user), 0 failed.
int32 ViewHostAnswer(PreviewView& v, int16 answer);
// The image buffer (and channels) through DisplayProc, framed.
void ViewDisplay(PreviewView& v);
void ViewStepZoomIn(PreviewView& v, HWND dialog);
void ViewStepZoomOut(PreviewView& v, HWND dialog);
// Toggles the progress line under the zoom label; erase nonzero removes it.
void ViewShowProgress(PreviewView& v, Boolean erase);
// The preview control's window procedure body.
LRESULT ViewWndProc(PreviewView& v, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
