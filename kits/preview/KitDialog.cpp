// The parameter dialog of the preview-kit filters: runner, hook, fields,
// sliders, range messages and the diagram bitmap.

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "kits/preview/KitInternal.h"

KitState gKit;

namespace {

typedef BOOL (WINAPI *Ctl3dRegisterProc)(HINSTANCE);
typedef BOOL (WINAPI *Ctl3dUnregisterProc)(HINSTANCE);
typedef BOOL (WINAPI *Ctl3dSubclassDlgExProc)(HWND, DWORD);
typedef BOOL (WINAPI *Ctl3dSubclassCtlExProc)(HWND, int);

struct Ctl3d {
    HMODULE library = nullptr;
    Ctl3dRegisterProc Register = nullptr;
    Ctl3dUnregisterProc Unregister = nullptr;
    Ctl3dSubclassDlgExProc SubclassDlgEx = nullptr;
    Ctl3dSubclassCtlExProc SubclassCtlEx = nullptr;
} gCtl3d;

constexpr int32 kDiagramSize = 129;
constexpr UINT_PTR kTimerId = 0;
constexpr UINT kTimerMs = 25;

SkeletonGlobals* Globals() { return KitGlobals(); }

void DetectWindowsVersion()
{
    const DWORD version = GetVersion();
    const DWORD major = version & 0xFF;
    if (!(version & 0x80000000)) {
        gKit.win32s = false;
        gKit.newShell = false;
        gKit.noCtl3d = major >= 4;
    } else if (major < 4) {
        gKit.win32s = true;
        gKit.newShell = false;
    } else {
        gKit.win32s = false;
        gKit.newShell = true;
        gKit.noCtl3d = true;
    }
}

void LoadCtl3d()
{
    gCtl3d = Ctl3d{};
    if (gKit.noCtl3d)
        return;
    gCtl3d.library = LoadLibraryA("CTL3D32.DLL");
    if (!gCtl3d.library)
        return;
    gCtl3d.Register = (Ctl3dRegisterProc)GetProcAddress(gCtl3d.library, "Ctl3dRegister");
    gCtl3d.Unregister = (Ctl3dUnregisterProc)GetProcAddress(gCtl3d.library, "Ctl3dUnregister");
    gCtl3d.SubclassDlgEx = (Ctl3dSubclassDlgExProc)GetProcAddress(gCtl3d.library, "Ctl3dSubclassDlgEx");
    gCtl3d.SubclassCtlEx = (Ctl3dSubclassCtlExProc)GetProcAddress(gCtl3d.library, "Ctl3dSubclassCtlEx");
    if (gCtl3d.Register)
        gCtl3d.Register(gKit.instance);
}

void UnloadCtl3d()
{
    if (gCtl3d.Unregister)
        gCtl3d.Unregister(gKit.instance);
    if (gCtl3d.library)
        FreeLibrary(gCtl3d.library);
    gCtl3d = Ctl3d{};
}

void UpdateBackgroundBrush()
{
    if (gKit.background)
        DeleteObject(gKit.background);
    gKit.background = CreateSolidBrush(GetSysColor(gKit.newShell ? COLOR_BTNFACE : COLOR_WINDOW));
}

void SetCancelText(HWND dialog, int32 stringId)
{
    wchar_t text[64];
    if (LoadStringW(gKit.instance, stringId, text, 64) > 0)
        SetDlgItemTextW(dialog, IDCANCEL, text);
}

void TrackCancelPress(const MSG* message)
{
    gKit.cancelPress = gKit.dialog && message->hwnd == GetDlgItem(gKit.dialog, IDCANCEL);
}

LRESULT CALLBACK DialogHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* message = (const MSG*)lParam;
    if (code == MSGF_DIALOGBOX && message && gKit.dialog && IsChild(gKit.dialog, message->hwnd)) {
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (alt && !gKit.altSwap) {
            gKit.altSwap = true;
            SetCancelText(gKit.dialog, kStringReset);
        } else if (!alt && gKit.altSwap) {
            gKit.altSwap = false;
            SetCancelText(gKit.dialog, kStringCancel);
        }
        if (gKit.win32s)
            TrackButtonPress(message);
        TrackCancelPress(message);
    }
    return CallNextHookEx(gKit.hook, code, wParam, lParam);
}

void InstallDialogHook()
{
    if (gKit.flavour && gKit.flavour->InstallHook) {
        gKit.flavour->InstallHook(gKit.instance);
        return;
    }
    if (!gKit.hook)
        gKit.hook = SetWindowsHookExW(WH_MSGFILTER, DialogHookProc, nullptr, GetCurrentThreadId());
}

void RemoveDialogHook()
{
    if (gKit.flavour && gKit.flavour->RemoveHook) {
        gKit.flavour->RemoveHook();
        return;
    }
    if (gKit.hook)
        UnhookWindowsHookEx(gKit.hook);
    gKit.hook = nullptr;
}

void LoadPreviewCursors()
{
    gKit.arrow = LoadCursor(nullptr, IDC_ARROW);
    gKit.wait = LoadCursor(nullptr, IDC_WAIT);
    gKit.hand = LoadCursorW(gKit.instance, L"HAND");
}

// Field helpers over the filter's callbacks.
int16 StoredValue(int32 id)
{
    int16 value = 0;
    if (gKit.filter && gKit.filter->GetFieldValue)
        gKit.filter->GetFieldValue(id, &value);
    return value;
}

void FieldRange(int32 id, int16* min, int16* max)
{
    *min = -32768;
    *max = 32767;
    if (gKit.filter && gKit.filter->GetFieldRange)
        gKit.filter->GetFieldRange(id, min, max);
}

int32 SliderOf(int32 id) { return gKit.filter && gKit.filter->GetSliderForField ? gKit.filter->GetSliderForField(id) : 0; }

void StoreValue(int32 id, int16 value)
{
    if (gKit.filter && gKit.filter->SetFieldValue)
        gKit.filter->SetFieldValue(id, value, 0);
}

void MoveSliderTo(HWND dialog, int32 id, int32 value)
{
    const int32 slider = SliderOf(id);
    if (slider)
        SetSliderPos(GetDlgItem(dialog, slider), value, 1);
}

bool MayShowRangeMessage() { return !gKit.cancelPress && gKit.initialised; }

void RangeMessage(HWND dialog, int32 id, int32 code)
{
    if (!MayShowRangeMessage())
        return;
    int16 min, max;
    FieldRange(id, &min, &max);
    ShowRangeError(dialog, code, &min, &max, rangeInteger);
}

void DrawDiagram(HWND dialog)
{
    if (gKit.filter && gKit.filter->DrawMappingDiagram && gKit.diagramDC)
        gKit.filter->DrawMappingDiagram(dialog);
}

bool IsField(int32 id)
{
    if (!gKit.filter || !gKit.filter->fieldIds)
        return false;
    for (const int32* f = gKit.filter->fieldIds; *f; ++f)
        if (*f == id)
            return true;
    return false;
}

int32 FieldOfSlider(int32 sliderId)
{
    if (!gKit.filter || !gKit.filter->fieldIds)
        return 0;
    for (const int32* f = gKit.filter->fieldIds; *f; ++f)
        if (SliderOf(*f) == sliderId)
            return *f;
    return 0;
}

void EndKitDialog(HWND dialog, int32 code)
{
    ReleasePreviewResources(dialog);
    KillTimer(dialog, kTimerId);
    EndDialog(dialog, code);
}

void OnCancel(HWND dialog)
{
    gKit.buttonPress = false;
    if (gKit.altSwap) {
        if (gKit.filter && gKit.filter->ResetDialogControls)
            gKit.filter->ResetDialogControls(dialog);
        return;
    }
    EndKitDialog(dialog, userCanceledErr);
}

bool ValidateAll(HWND dialog)
{
    return !(gKit.filter && gKit.filter->ValidateAllFields && gKit.filter->ValidateAllFields(dialog) != 0);
}

BOOL OnInitDialog(HWND dialog)
{
    SkeletonGlobals* g = Globals();
    gKit.dialog = dialog;
    gKit.zoomLabel = GetDlgItem(dialog, kZoomLabel);
    gKit.altSwap = gKit.buttonPress = gKit.cancelPress = false;
    if (gCtl3d.SubclassDlgEx)
        gCtl3d.SubclassDlgEx(dialog, 0xFFFF);
    CentreDialog(dialog);
    g->module->LoadParameters(g);
    KitShowFields(dialog);
    if (gKit.filter && gKit.filter->InitFilterControls && !gKit.filter->InitFilterControls(dialog)) {
        ReleasePreviewResources(dialog);
        EndDialog(dialog, memFullErr);
        return TRUE;
    }
    if (!gKit.filter || gKit.filter->DrawMappingDiagram)
        CreateDiagramBitmap(dialog, 1);
    InitPreviewState(dialog);
    RenderPreviewProxy();
    if (gKit.noCtl3d) {
        HWND minus = GetDlgItem(dialog, kZoomOutButton);
        HFONT current = minus ? (HFONT)SendMessageW(minus, WM_GETFONT, 0, 0) : nullptr;
        LOGFONTW face{};
        if (current)
            GetObjectW(current, sizeof face, &face);
        gKit.minusFont = CreateFontW(0, 10, 0, 0, 1000, 0, 0, 0, face.lfCharSet, 0, 0, 0, 0,
                                     face.lfFaceName[0] ? face.lfFaceName : nullptr);
        if (minus && gKit.minusFont)
            SendMessageW(minus, WM_SETFONT, (WPARAM)gKit.minusFont, FALSE);
    }
    SetCursor(gKit.arrow);
    SetTimer(dialog, kTimerId, kTimerMs, TimerFuncProc);
    gKit.initialised = true;
    return TRUE;
}

}  // namespace

// ---- public operations --------------------------------------------------------

HINSTANCE KitInstance()
{
    if (!gKit.instance) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCWSTR)&KitInstance, &module);
        gKit.instance = module;
    }
    return gKit.instance;
}

void KitSetFilter(const PreviewFilter* filter) { gKit.filter = filter; }

void KitSetFlavour(const KitFlavour* flavour) { gKit.flavour = flavour; }

SkeletonGlobals* KitGlobals()
{
    return gKit.flavour && gKit.flavour->Globals ? gKit.flavour->Globals() : CurrentGlobals();
}

// The procedure behind the exported ParamDlgProc.
DLGPROC KitDialogProcedure()
{
    return gKit.flavour && gKit.flavour->DialogProc ? gKit.flavour->DialogProc : KitParamDlgProc;
}

int16 KitRunDialog(SkeletonGlobals*) { return RunParamDialog(); }

void SetWatchPropertyOn()
{
    SkeletonGlobals* g = Globals();
    FilterRecord* r = g ? g->record : nullptr;
    if (r && r->PropertyProcs && r->PropertyProcs->setPropertyProc)
        r->PropertyProcs->setPropertyProc(kHostSignature, propWatchSuspension, 0, 1, nullptr);
}

void SetWatchPropertyOff()
{
    SkeletonGlobals* g = Globals();
    FilterRecord* r = g ? g->record : nullptr;
    if (r && r->PropertyProcs && r->PropertyProcs->setPropertyProc)
        r->PropertyProcs->setPropertyProc(kHostSignature, propWatchSuspension, 0, 0, nullptr);
}

int16 RunParamDialog()
{
    KitInstance();
    DetectWindowsVersion();
    SkeletonGlobals* g = Globals();
    int16 result = noErr;
    LoadCtl3d();

    WNDCLASSW preview{};
    preview.style = CS_HREDRAW | CS_VREDRAW;
    preview.lpfnWndProc = PreviewWndProc;
    preview.hInstance = gKit.instance;
    preview.lpszClassName = L"Preview";
    if (!RegisterClassW(&preview)) {
        UnloadCtl3d();
        return resultAlreadyReported;
    }
    const bool slider = !gKit.flavour || gKit.flavour->registerSlider;
    if (!slider) {
        gKit.sliderMessage = 0;
    } else if (!RegisterSlider(gKit.instance, &gKit.sliderMessage)) {
        UnRegisterSlider(gKit.instance);
        result = -1;
    }
    if (result == noErr) {
        if (gKit.newShell)
            UpdateBackgroundBrush();
        InstallDialogHook();
        SetWatchPropertyOn();
        FilterRecord* r = g->record;
        HWND owner = r && r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
        LoadPreviewCursors();
        const INT_PTR answer =
            DialogBoxParamW(gKit.instance, MAKEINTRESOURCEW(kParamDialogId), owner, ParamDlgProc, 0);
        result = (int16)answer;
        SetWatchPropertyOff();
        RemoveDialogHook();
        if (gKit.background)
            DeleteObject(gKit.background);
        gKit.background = nullptr;
        gKit.dialog = nullptr;
        gKit.zoomLabel = nullptr;
        if (slider)
            UnRegisterSlider(gKit.instance);
    }
    UnregisterClassW(L"Preview", gKit.instance);
    UnloadCtl3d();
    return result;
}

int32 ParseEditInteger(HWND dialog, int32 id, int32 min, int32 max, int32* value)
{
    char text[32];
    const int length = GetDlgItemTextA(dialog, id, text, sizeof text);
    if (length <= 0)
        return parseEmpty;
    char* end = nullptr;
    const long number = strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return parseEmpty;
    if (number < min) {
        *value = min;
        return parseBelow;
    }
    if (number > max) {
        *value = max;
        return parseAbove;
    }
    *value = (int32)number;
    return parseValid;
}

Boolean IsEditChangeNotice(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    (void)dialog;
    return HIWORD(wParam) == EN_CHANGE && SendMessageW((HWND)lParam, EM_GETMODIFY, 0, 0) != 0;
}

Boolean IsEditFocusLostNotice(WPARAM wParam) { return HIWORD(wParam) == EN_KILLFOCUS; }

void KitRefreshAll(HWND dialog)
{
    gKit.refreshPending = true;
    DrawDiagram(dialog);
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void KitShowFields(HWND dialog)
{
    if (!gKit.filter || !gKit.filter->fieldIds)
        return;
    for (const int32* f = gKit.filter->fieldIds; *f; ++f) {
        const int16 value = StoredValue(*f);
        SetDlgItemInt(dialog, *f, value, TRUE);
        const int32 slider = SliderOf(*f);
        if (slider) {
            int16 min, max;
            FieldRange(*f, &min, &max);
            HWND control = GetDlgItem(dialog, slider);
            SetSliderRange(control, min, max);
            SetSliderPos(control, value, 0);
            InvalidateRect(control, nullptr, FALSE);
        }
    }
}

void HandleEditNotice(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId, int32 sliderId)
{
    (void)sliderId;
    int16 min, max;
    FieldRange(editId, &min, &max);
    if (IsEditFocusLostNotice(wParam)) {
        if (gKit.win32s && gKit.buttonPress)
            return;
        int32 value = StoredValue(editId);
        const int32 code = ParseEditInteger(dialog, editId, min, max, &value);
        if (code == parseEmpty) {
            value = StoredValue(editId);
            SetDlgItemInt(dialog, editId, value, TRUE);
            RangeMessage(dialog, editId, code);
        } else if (code == parseBelow || code == parseAbove) {
            StoreValue(editId, (int16)value);
            SetDlgItemInt(dialog, editId, value, TRUE);
            KitRefreshAll(dialog);
            RangeMessage(dialog, editId, code);
        } else if (value != StoredValue(editId)) {
            StoreValue(editId, (int16)value);
            KitRefreshAll(dialog);
        }
        MoveSliderTo(dialog, editId, value);
        return;
    }
    if (IsEditChangeNotice(dialog, wParam, lParam)) {
        SendMessageW((HWND)lParam, EM_SETMODIFY, FALSE, 0);
        int32 value = 0;
        if (ParseEditInteger(dialog, editId, min, max, &value) != parseValid) {
            SetFocus(GetDlgItem(dialog, editId));
            return;
        }
        if (gKit.filter && gKit.filter->SetFieldValue && gKit.filter->SetFieldValue(editId, (int16)value, 1)) {
            MoveSliderTo(dialog, editId, value);
            KitRefreshAll(dialog);
        }
    }
}

int32 ValidateField(HWND dialog, int32 editId)
{
    int16 min, max;
    FieldRange(editId, &min, &max);
    int32 value = StoredValue(editId);
    const int32 code = ParseEditInteger(dialog, editId, min, max, &value);
    if (code == parseEmpty) {
        value = StoredValue(editId);
        SetDlgItemInt(dialog, editId, value, TRUE);
        UpdateWindow(GetDlgItem(dialog, editId));
        RangeMessage(dialog, editId, code);
    } else if (code == parseBelow || code == parseAbove) {
        StoreValue(editId, (int16)value);
        SetDlgItemInt(dialog, editId, value, TRUE);
        KitRefreshAll(dialog);
        RangeMessage(dialog, editId, code);
    }
    if (code != parseValid)
        MoveSliderTo(dialog, editId, value);
    return code;
}

void SetFieldFromSlider(HWND dialog, WPARAM wParam, LPARAM lParam, int32 editId)
{
    (void)wParam;
    const int16 value = (int16)LOWORD(lParam);
    const int32 phase = HIWORD(lParam);
    SetDlgItemInt(dialog, editId, value, TRUE);
    if (phase != sliderStepDone && phase != sliderTrackDone)
        return;
    StoreValue(editId, value);
    DrawDiagram(dialog);
    if (phase == sliderTrackDone) {
        HWND edit = GetDlgItem(dialog, editId);
        SetFocus(edit);
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    // A step ends a change as much as a drag does: the preview follows both.
    gKit.refreshPending = true;
    RenderPreviewProxy();
    InvalidateRect(GetDlgItem(dialog, kPreviewControl), nullptr, FALSE);
}

void ShowRangeError(HWND dialog, int32 code, const int16* min, const int16* max, int32 kind)
{
    wchar_t format[256], text[640], extra[256], title[128];
    text[0] = 0;
    const int32 formatId = kind == rangeReal ? kStringRealRange : kStringIntRange;
    const bool loaded = LoadStringW(KitInstance(), formatId, format, 256) > 0;
    if (loaded) {
        if (kind == rangeReal)
            _snwprintf(text, 512, format, (double)*min, (double)*max);
        else
            _snwprintf(text, 512, format, (int)*min, (int)*max);
        text[511] = 0;
    }
    wcscat(text, L"\r\n");
    if (loaded && LoadStringW(gKit.instance, code == parseEmpty ? kStringLastValid : kStringNearest, extra, 256) > 0)
        wcsncat(text, extra, 639 - wcslen(text));
    if (LoadStringW(gKit.instance, kStringTitle, title, 128) <= 0)
        wcscpy(title, L"Warning");
    MessageBoxW(dialog, text, title, MB_TASKMODAL | MB_ICONERROR | MB_OK);
}

void ShowKitAboutBox(const AboutBoxRecord* about)
{
    HWND owner = about && about->windowInfo ? (HWND)about->windowInfo->hostWindow : nullptr;
    DialogBoxParamW(KitInstance(), MAKEINTRESOURCEW(kAboutDialogId), owner, ModuleAboutDlgProc, 0);
}

HDC KitDiagramDC() { return gKit.diagramDC; }

void KitBlitDiagram(HWND dialog)
{
    if (!gKit.diagramDC)
        return;
    RECT place;
    GetDlgItemRect(dialog, kDiagramPlace, &place);
    HDC dc = GetDC(dialog);
    BitBlt(dc, place.left, place.top, kDiagramSize, kDiagramSize, gKit.diagramDC, 0, 0, SRCCOPY);
    ReleaseDC(dialog, dc);
}

void CreateDiagramBitmap(HWND dialog, int create)
{
    if (!create) {
        if (gKit.diagramDC) {
            SelectObject(gKit.diagramDC, gKit.oldDiagramBitmap);
            DeleteDC(gKit.diagramDC);
        }
        if (gKit.diagramBitmap)
            DeleteObject(gKit.diagramBitmap);
        gKit.diagramDC = nullptr;
        gKit.diagramBitmap = gKit.oldDiagramBitmap = nullptr;
        return;
    }
    HDC screen = GetDC(nullptr);
    gKit.diagramDC = CreateCompatibleDC(screen);
    gKit.diagramBitmap = CreateCompatibleBitmap(screen, kDiagramSize, kDiagramSize);
    ReleaseDC(nullptr, screen);
    if (gKit.diagramDC && gKit.diagramBitmap)
        gKit.oldDiagramBitmap = (HBITMAP)SelectObject(gKit.diagramDC, gKit.diagramBitmap);
    HWND place = GetDlgItem(dialog, kDiagramPlace);
    if (place) {
        RECT rect, client;
        GetDlgItemRect(dialog, kDiagramPlace, &rect);
        GetClientRect(dialog, &client);
        const int32 centre = (client.right - client.left) / 2;
        MoveWindow(place, centre - 64, rect.top, kDiagramSize, kDiagramSize, FALSE);
    }
}

// ---- the dialog procedure and the timer ---------------------------------------

INT_PTR CALLBACK KitParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (gKit.sliderMessage && message == gKit.sliderMessage) {
        const int32 field = FieldOfSlider(LOWORD(wParam));
        if (!field)
            return FALSE;
        SetFieldFromSlider(dialog, wParam, lParam, field);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            gKit.dialog = dialog;
        return FALSE;
    case WM_INITDIALOG:
        return OnInitDialog(dialog);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        EndPaint(dialog, &paint);
        DoYield(0);
        DrawDiagram(dialog);
        return TRUE;
    }
    case WM_ERASEBKGND:
        if (!gKit.newShell || !gKit.background)
            return FALSE;
        {
            RECT client;
            GetClientRect(dialog, &client);
            FillRect((HDC)wParam, &client, gKit.background);
        }
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (!gKit.newShell || !gKit.background)
            return FALSE;
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        return (INT_PTR)gKit.background;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCancel(dialog);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        if (gKit.minusFont)
            DeleteObject(gKit.minusFont);
        gKit.minusFont = nullptr;
        return FALSE;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        switch (id) {
        case IDOK:
            gKit.buttonPress = false;
            if (!ValidateAll(dialog))
                return TRUE;
            {
                SkeletonGlobals* g = Globals();
                g->module->StoreParameters(g);
            }
            EndKitDialog(dialog, noErr);
            return TRUE;
        case IDCANCEL:
            OnCancel(dialog);
            return TRUE;
        case kZoomInButton:
        case kZoomOutButton:
            if (code != BN_CLICKED)
                return FALSE;
            if (!gKit.win32s || ValidateAll(dialog)) {
                if (id == kZoomInButton)
                    OnZoomInButton(dialog);
                else
                    OnZoomOutButton(dialog);
            }
            gKit.buttonPress = false;
            return TRUE;
        default:
            if (IsField(id)) {
                HandleEditNotice(dialog, wParam, lParam, id, SliderOf(id));
                return TRUE;
            }
            if (gKit.filter && gKit.filter->FilterCommand)
                return gKit.filter->FilterCommand(dialog, id, code);
            return FALSE;
        }
    }
    default:
        return FALSE;
    }
}

VOID CALLBACK KitTimerFuncProc(HWND window, UINT, UINT_PTR, DWORD)
{
    if (gKit.refreshPending && PreviewInterrupted() && !gKit.buttonPress) {
        RenderPreviewProxy();
        UpdatePreview(window);
        ShowPreviewProgress(1);
    }
}
