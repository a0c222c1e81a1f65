// The older kit's parameter dialog: runner, Alt hook, real-valued fields
// with their sliders, range messages, about box.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "kits/skeleton/TileRequests.h"
#include "kits/older/OlderInternal.h"

OlderKitState gOlder;

namespace {

typedef BOOL (WINAPI *Ctl3dProc)(HINSTANCE);
typedef BOOL (WINAPI *Ctl3dSubclassDlgExProc)(HWND, DWORD);

struct Ctl3d {
    HMODULE library = nullptr;
    Ctl3dProc Register = nullptr;
    Ctl3dProc Unregister = nullptr;
    Ctl3dSubclassDlgExProc SubclassDlgEx = nullptr;
} gCtl3d;

constexpr UINT_PTR kTimerId = 0;
constexpr UINT kTimerMs = 25;
constexpr int32 kSliderLow = 1, kSliderHigh = 1000;   // tenths

void DetectWindowsVersion()
{
    const DWORD version = GetVersion();
    const DWORD major = version & 0xFF;
    if (!(version & 0x80000000)) {
        gOlder.win32s = gOlder.newShell = false;
        gOlder.noCtl3d = major >= 4;
    } else if (major < 4) {
        gOlder.win32s = true;
        gOlder.newShell = false;
    } else {
        gOlder.win32s = false;
        gOlder.newShell = gOlder.noCtl3d = true;
    }
}

void LoadCtl3d()
{
    gCtl3d = Ctl3d{};
    if (gOlder.noCtl3d)
        return;
    gCtl3d.library = LoadLibraryA("CTL3D32.DLL");
    if (!gCtl3d.library)
        return;
    gCtl3d.Register = (Ctl3dProc)GetProcAddress(gCtl3d.library, "Ctl3dRegister");
    gCtl3d.Unregister = (Ctl3dProc)GetProcAddress(gCtl3d.library, "Ctl3dUnregister");
    gCtl3d.SubclassDlgEx = (Ctl3dSubclassDlgExProc)GetProcAddress(gCtl3d.library, "Ctl3dSubclassDlgEx");
    if (gCtl3d.Register)
        gCtl3d.Register(gOlder.instance);
}

void UnloadCtl3d()
{
    if (gCtl3d.Unregister)
        gCtl3d.Unregister(gOlder.instance);
    if (gCtl3d.library)
        FreeLibrary(gCtl3d.library);
    gCtl3d = Ctl3d{};
}

void SetCancelText(HWND dialog, int32 stringId)
{
    wchar_t text[64];
    if (LoadStringW(gOlder.instance, stringId, text, 64) > 0)
        SetDlgItemTextW(dialog, IDCANCEL, text);
}

LRESULT CALLBACK DialogHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = (const MSG*)lParam;
    if (code == MSGF_DIALOGBOX && message && gOlder.dialog && IsChild(gOlder.dialog, message->hwnd)) {
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (alt && !gOlder.altSwap) {
            gOlder.altSwap = true;
            SetCancelText(gOlder.dialog, kOlderResetString);
        } else if (!alt && gOlder.altSwap) {
            gOlder.altSwap = false;
            SetCancelText(gOlder.dialog, kOlderCancelString);
        }
        if (gOlder.win32s)
            OlderTrackButtonPress(message);
        gOlder.cancelPress = message->hwnd == GetDlgItem(gOlder.dialog, IDCANCEL);
    }
    return CallNextHookEx(gOlder.hook, code, wParam, lParam);
}

// ---- fields -----------------------------------------------------------------

int16 StoredTenths(int32 id)
{
    int16 value = 0;
    if (gOlder.filter && gOlder.filter->GetFieldValue)
        gOlder.filter->GetFieldValue(id, &value);
    return value;
}

void FieldRange(int32 id, int16* low, int16* high)
{
    *low = kSliderLow;
    *high = kSliderHigh;
    if (gOlder.filter && gOlder.filter->GetFieldRange)
        gOlder.filter->GetFieldRange(id, low, high);
}

int32 SliderOf(int32 id)
{
    return gOlder.filter && gOlder.filter->GetSliderForField ? gOlder.filter->GetSliderForField(id) : 0;
}

void StoreTenths(int32 id, int16 tenths)
{
    if (gOlder.filter && gOlder.filter->SetFieldValue)
        gOlder.filter->SetFieldValue(id, tenths, 0);
}

// value x 10, truncated; the small bias keeps 2.3 (2.2999...) at 23 tenths.
int16 ToTenths(double value) { return (int16)(value * 10.0 + 1e-6); }

void MoveSliderTo(HWND dialog, int32 id, int32 tenths)
{
    const int32 slider = SliderOf(id);
    if (slider)
        SetSliderPos(GetDlgItem(dialog, slider), tenths, 1);
}

bool IsField(int32 id)
{
    if (!gOlder.filter || !gOlder.filter->fieldIds)
        return false;
    for (const int32* f = gOlder.filter->fieldIds; *f; ++f)
        if (*f == id)
            return true;
    return false;
}

int32 FieldOfSlider(int32 sliderId)
{
    if (!gOlder.filter || !gOlder.filter->fieldIds)
        return 0;
    for (const int32* f = gOlder.filter->fieldIds; *f; ++f)
        if (SliderOf(*f) == sliderId)
            return *f;
    return 0;
}

// String 401 with the bounds, then 403 after rejected text or 402 after clamping.
void ShowRealRangeError(HWND dialog, int32 id, int32 code)
{
    if (gOlder.cancelPress || !gOlder.initialised)
        return;
    int16 low, high;
    FieldRange(id, &low, &high);
    wchar_t format[256], text[640], extra[256], title[128];
    text[0] = 0;
    const bool loaded = LoadStringW(gOlder.instance, kOlderRealRange, format, 256) > 0;
    if (loaded) {
        _snwprintf(text, 512, format, low * 0.1, high * 0.1);
        text[511] = 0;
    }
    wcscat(text, L"\r\n");
    if (loaded && LoadStringW(gOlder.instance, code == realInvalid ? kOlderLastValid : kOlderNearest, extra, 256) > 0)
        wcsncat(text, extra, 639 - wcslen(text));
    if (LoadStringW(gOlder.instance, kOlderTitleString, title, 128) <= 0)
        wcscpy(title, L"Warning");
    MessageBoxW(dialog, text, title, MB_TASKMODAL | MB_ICONERROR | MB_OK);
}

void HandleEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    int16 low, high;
    FieldRange(editId, &low, &high);
    const int32 code = HIWORD(wParam);
    if (code == EN_KILLFOCUS) {
        if (gOlder.win32s && gOlder.buttonPress)
            return;
        double value = 0;
        const int32 parsed = ParseEditReal(dialog, editId, low * 0.1, high * 0.1, &value);
        int16 tenths = StoredTenths(editId);
        if (parsed == realInvalid) {
            ShowFieldReal(dialog, editId, tenths * 0.1);
            ShowRealRangeError(dialog, editId, parsed);
        } else if (parsed == realBelow || parsed == realAbove) {
            tenths = parsed == realBelow ? low : high;
            StoreTenths(editId, tenths);
            ShowFieldReal(dialog, editId, tenths * 0.1);
            OlderRefresh(dialog);
            ShowRealRangeError(dialog, editId, parsed);
        } else {
            const int16 typed = ToTenths(value);
            if (typed != tenths) {
                tenths = typed;
                StoreTenths(editId, tenths);
                OlderRefresh(dialog);
            }
        }
        MoveSliderTo(dialog, editId, tenths);
        return;
    }
    if (code == EN_CHANGE && SendMessageW((HWND)lParam, EM_GETMODIFY, 0, 0)) {
        SendMessageW((HWND)lParam, EM_SETMODIFY, FALSE, 0);
        double value = 0;
        if (ParseEditReal(dialog, editId, low * 0.1, high * 0.1, &value) != realValid) {
            SetFocus(GetDlgItem(dialog, editId));
            return;
        }
        const int16 tenths = ToTenths(value);
        if (gOlder.filter && gOlder.filter->SetFieldValue && gOlder.filter->SetFieldValue(editId, tenths, 1)) {
            MoveSliderTo(dialog, editId, tenths);
            OlderRefresh(dialog);
        }
    }
}

// The slider's position (tenths) into the edit; stored when a step or a drag ends.
void SetFieldFromSlider(HWND dialog, LPARAM lParam, int32 editId)
{
    const int16 tenths = (int16)LOWORD(lParam);
    const int32 phase = HIWORD(lParam);
    ShowFieldReal(dialog, editId, tenths * 0.1);
    if (phase != sliderStepDone && phase != sliderTrackDone)
        return;
    StoreTenths(editId, tenths);
    if (phase == sliderTrackDone) {
        HWND edit = GetDlgItem(dialog, editId);
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    OlderRefresh(dialog);
}

void EndOlderDialog(HWND dialog, int32 code)
{
    OlderFreePreviewBuffers();
    KillTimer(dialog, kTimerId);
    EndDialog(dialog, code);
}

void OnCancel(HWND dialog)
{
    gOlder.buttonPress = false;
    if (gOlder.altSwap) {
        if (gOlder.filter && gOlder.filter->ResetDialogControls)
            gOlder.filter->ResetDialogControls(dialog);
        return;
    }
    EndOlderDialog(dialog, userCanceledErr);
}

bool AllFieldsValid(HWND dialog)
{
    return !(gOlder.filter && gOlder.filter->ValidateAllFields && gOlder.filter->ValidateAllFields(dialog) != 0);
}

VOID CALLBACK TimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    if (gOlder.refreshPending && OlderPreviewInterrupted() && !gOlder.buttonPress) {
        OlderUpdatePreview(window);
        OlderShowPreviewProgress(1);
    }
}

BOOL OnInitDialog(HWND dialog)
{
    gOlder.dialog = dialog;
    gOlder.zoomLabel = GetDlgItem(dialog, kOlderZoomLabel);
    gOlder.altSwap = gOlder.buttonPress = gOlder.cancelPress = false;
    if (gCtl3d.SubclassDlgEx)
        gCtl3d.SubclassDlgEx(dialog, 0xFFFF);
    CentreDialog(dialog);
    if (gOlder.filter && gOlder.filter->LoadParameters)
        gOlder.filter->LoadParameters();
    OlderShowFields(dialog);
    if (gOlder.filter && gOlder.filter->InitFilterControls && !gOlder.filter->InitFilterControls(dialog)) {
        OlderFreePreviewBuffers();
        EndDialog(dialog, memFullErr);
        return TRUE;
    }
    if (gOlder.newShell || gOlder.noCtl3d) {
        HWND minus = GetDlgItem(dialog, kOlderZoomOut);
        HFONT current = minus ? (HFONT)SendMessageW(minus, WM_GETFONT, 0, 0) : nullptr;
        LOGFONTW face{};
        if (current)
            GetObjectW(current, sizeof face, &face);
        gOlder.minusFont = CreateFontW(-1, 6, 0, 0, 1000, 0, 0, 0, face.lfCharSet, 0, 0, 0, 0,
                                       face.lfFaceName[0] ? face.lfFaceName : nullptr);
        if (minus && gOlder.minusFont)
            SendMessageW(minus, WM_SETFONT, (WPARAM)gOlder.minusFont, FALSE);
    }
    OlderInitPreviewState(dialog);
    SetCursor(gOlder.arrow);
    SetTimer(dialog, kTimerId, kTimerMs, TimerProc);
    gOlder.initialised = true;
    return TRUE;
}

}  // namespace

// ---- public operations ---------------------------------------------------------

HINSTANCE OlderKitInstance()
{
    if (!gOlder.instance) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)&OlderKitInstance, &module);
        gOlder.instance = module;
    }
    return gOlder.instance;
}

void OlderKitSetFilter(const OlderFilter* filter) { gOlder.filter = filter; }
void OlderKitSetGlobals(OlderKitGlobals* globals) { gOlder.globals = globals; }
OlderKitGlobals* OlderKitGlobalsNow() { return gOlder.globals; }

static void SetWatch(int32 value)
{
    SetWatchProperty(gOlder.globals ? gOlder.globals->record : nullptr, value);
}

int16 OlderRunParamDialog()
{
    OlderKitInstance();
    DetectWindowsVersion();
    LoadCtl3d();
    WNDCLASSW preview{};
    preview.style = CS_HREDRAW | CS_VREDRAW;
    preview.lpfnWndProc = PreviewWndProc;
    preview.hInstance = gOlder.instance;
    preview.lpszClassName = L"Preview";
    if (!RegisterClassW(&preview)) {
        UnloadCtl3d();
        return resultAlreadyReported;
    }
    int16 result = noErr;
    if (!RegisterSlider(gOlder.instance, &gOlder.sliderMessage)) {
        UnRegisterSlider(gOlder.instance);
        result = -1;
    } else {
        if (gOlder.newShell)
            gOlder.background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        if (!gOlder.hook)
            gOlder.hook = SetWindowsHookExW(WH_MSGFILTER, DialogHookProc, nullptr, GetCurrentThreadId());
        SetWatch(1);
        FilterRecord* r = gOlder.globals ? gOlder.globals->record : nullptr;
        HWND owner = r && r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        gOlder.arrow = LoadCursor(nullptr, IDC_ARROW);
        gOlder.hand = LoadCursorW(gOlder.instance, L"HAND");
        const INT_PTR answer =
            DialogBoxParamW(gOlder.instance, MAKEINTRESOURCEW(kOlderParamDialog), owner, ParamDlgProc, 0);
        result = (int16)answer;
        SetWatch(0);
        if (gOlder.hook)
            UnhookWindowsHookEx(gOlder.hook);
        gOlder.hook = nullptr;
        if (gOlder.background)
            DeleteObject(gOlder.background);
        gOlder.background = nullptr;
        gOlder.dialog = gOlder.zoomLabel = nullptr;
        UnRegisterSlider(gOlder.instance);
    }
    UnregisterClassW(L"Preview", gOlder.instance);
    UnloadCtl3d();
    return result;
}

int32 ParseEditReal(HWND dialog, int32 id, double minimum, double maximum, double* value)
{
    wchar_t wide[33];
    const int length = GetDlgItemTextW(dialog, id, wide, 33);
    if (length <= 0)
        return realInvalid;
    char text[33];
    for (int i = 0; i <= length; ++i)
        text[i] = wide[i] < 128 ? (char)wide[i] : '?';
    char* end = nullptr;
    const double number = strtod(text, &end);
    if (end == text || *end != '\0' || number != number)
        return realInvalid;
    if ((float)number < (float)minimum) {
        *value = minimum;
        return realBelow;
    }
    if ((float)number > (float)maximum) {
        *value = maximum;
        return realAbove;
    }
    *value = number;
    return realValid;
}

void ShowFieldReal(HWND dialog, int32 id, double value)
{
    wchar_t text[32];
    _snwprintf(text, 32, L"%4.1f", value);
    text[31] = 0;
    SetDlgItemTextW(dialog, id, text);
    UpdateWindow(GetDlgItem(dialog, id));
}

int32 ValidateFieldReal(HWND dialog, int32 editId)
{
    int16 low, high;
    FieldRange(editId, &low, &high);
    double value = 0;
    const int32 code = ParseEditReal(dialog, editId, low * 0.1, high * 0.1, &value);
    int16 tenths = StoredTenths(editId);
    if (code == realInvalid) {
        ShowFieldReal(dialog, editId, tenths * 0.1);
        ShowRealRangeError(dialog, editId, code);
    } else if (code == realBelow || code == realAbove) {
        tenths = code == realBelow ? low : high;
        StoreTenths(editId, tenths);
        ShowFieldReal(dialog, editId, tenths * 0.1);
        OlderRefresh(dialog);
        ShowRealRangeError(dialog, editId, code);
    }
    if (code != realValid)
        MoveSliderTo(dialog, editId, tenths);
    return code;
}

void OlderShowFields(HWND dialog)
{
    if (!gOlder.filter || !gOlder.filter->fieldIds)
        return;
    for (const int32* f = gOlder.filter->fieldIds; *f; ++f) {
        const int16 tenths = StoredTenths(*f);
        ShowFieldReal(dialog, *f, tenths * 0.1);
        const int32 slider = SliderOf(*f);
        if (slider) {
            HWND control = GetDlgItem(dialog, slider);
            SetSliderRange(control, kSliderLow, kSliderHigh);
            SetSliderPos(control, tenths, 0);
            InvalidateRect(control, nullptr, FALSE);
        }
    }
}

void OlderRefresh(HWND dialog)
{
    gOlder.refreshPending = true;
    InvalidateRect(GetDlgItem(dialog, kOlderPreview), nullptr, FALSE);
}

void OlderShowAboutBox(const AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamW(OlderKitInstance(), MAKEINTRESOURCEW(kOlderAboutDialog), owner, ModuleAboutDlgProc, 0);
}

// ---- the dialog procedure ---------------------------------------------------------

INT_PTR CALLBACK OlderParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (gOlder.sliderMessage && message == gOlder.sliderMessage) {
        const int32 field = FieldOfSlider(LOWORD(wParam));
        if (!field)
            return FALSE;
        SetFieldFromSlider(dialog, lParam, field);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            gOlder.dialog = dialog;
        return FALSE;
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        EndPaint(dialog, &paint);
        DoYield(0);
        return TRUE;
    }
    case WM_ERASEBKGND:
        if (!gOlder.newShell || !gOlder.background)
            return FALSE;
        {
            RECT client;
            GetClientRect(dialog, &client);
            FillRect((HDC)wParam, &client, gOlder.background);
        }
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (!gOlder.newShell || !gOlder.background)
            return FALSE;
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        return (INT_PTR)gOlder.background;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCancel(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (gOlder.minusFont)
            DeleteObject(gOlder.minusFont);
        gOlder.minusFont = nullptr;
        return FALSE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        switch (id) {
        case IDOK:
            gOlder.buttonPress = false;
            if (!AllFieldsValid(dialog))
                return TRUE;
            if (gOlder.filter && gOlder.filter->StoreParameters)
                gOlder.filter->StoreParameters();
            EndOlderDialog(dialog, noErr);
            return TRUE;
        case IDCANCEL:
            OnCancel(dialog);
            return TRUE;
        case kOlderZoomIn:
        case kOlderZoomOut:
            if (code != BN_CLICKED)
                return FALSE;
            if (!gOlder.win32s || AllFieldsValid(dialog)) {
                if (id == kOlderZoomIn)
                    OlderOnZoomIn(dialog);
                else
                    OlderOnZoomOut(dialog);
            }
            gOlder.buttonPress = false;
            return TRUE;
        default:
            if (IsField(id)) {
                HandleEditNotice(dialog, wParam, lParam, id);
                return TRUE;
            }
            if (gOlder.filter && gOlder.filter->FilterCommand)
                return gOlder.filter->FilterCommand(dialog, id, code);
            return FALSE;
        }
    }
    default:
        return FALSE;
    }
}
