// The lighting dialog: the probe that sizes the preview before the image is
// read, the real run with its commands, colour picking, and the way the
// controls and the preview follow the light set. The work area is
// WorkArea.cpp, the sliders Slider.cpp, the style presets Styles.cpp.
#include "render/lighting/LightingDialog.h"

#include <commdlg.h>
#include <string.h>

#include "kits/window/WindowHelpers.h"
#include "render/lighting/LightGeometry.h"

// The linker defines this symbol at the start of the module, so its address is the module's
// instance handle and no entry point has to store one.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Also returned when the window classes cannot be registered or the measuring dialog cannot be
// created.
constexpr OSErr kOutOfMemory = -108;
// The one host answer that makes PickColor go on to the Windows colour dialog.
constexpr int16 kPickerUnavailable = -30900;
constexpr int kSliderLabelWidth = 50;


// PickColor works on a copy, because ChooseColorA writes the user's custom colours back into the
// array it is given.
const COLORREF kCustomColours[16] = {
    RGB(0, 0, 0),       RGB(255, 0, 0),     RGB(255, 128, 0),   RGB(255, 255, 128),
    RGB(255, 255, 0),   RGB(128, 255, 0),   RGB(0, 255, 0),     RGB(0, 255, 128),
    RGB(128, 255, 255), RGB(0, 255, 255),   RGB(0, 0, 255),     RGB(128, 0, 255),
    RGB(0, 128, 255),   RGB(255, 128, 255), RGB(255, 0, 255),   RGB(255, 255, 255),
};

// One slider: leftString is the id of its left label, and the right label must have the next id.
struct SliderRow {
    int id;
    int leftString;
    int initial;
    bool percent;
};

// The start values stand only until SyncGlobalControls and SyncLightControls put in the values of
// the light set.
const SliderRow kSliders[] = {
    {idHeight, 7, 128, true},     {idGloss, 9, 128, false},     {idMaterial, 11, 128, false},
    {idExposure, 13, 128, false}, {idAmbience, 15, 140, false}, {idIntensity, 17, 256, false},
    {idFocus, 19, 128, false},
};

HWND HostWindow(const FilterRecord* record)
{
    return record != nullptr && record->WindowInfo != nullptr ? static_cast<HWND>(record->WindowInfo->hostWindow)
                                                              : nullptr;
}

// Commands from buttons, boxes and lists hand the focus back through this. The slider commands do
// not, so a slider keeps the keyboard while it is being moved.
void FocusWorkArea(HWND dialog)
{
    SetFocus(GetDlgItem(dialog, idWorkArea));
}

// A missing string gives an empty text, so callers can use the buffer without checking.
void LoadText(int id, char* buffer, int bytes)
{
    if (LoadStringA(LightingInstance(), id, buffer, bytes) <= 0)
        buffer[0] = '\0';
}

// An index of kMaxLights or more falls back to the first light, so the controls still have a light
// to show.
Light* CurrentLight(LightSet* set)
{
    return &set->lights[set->currentLight < kMaxLights ? set->currentLight : 0];
}

// ---- colour ----------------------------------------------------------------------

// 1 when a colour was chosen (stored in colour), else 0.
int PickColor(LightSet* set, int promptId, uint16 colour[3])
{
    // The host takes a length-prefixed prompt. The text has at most 254 characters, so with its
    // length byte it fits in 256.
    uint8 prompt[256];
    char text[255];
    LoadText(promptId, text, sizeof text);
    const size_t length = strlen(text);
    prompt[0] = (uint8)length;
    memcpy(prompt + 1, text, length);

    FilterRecord* record = set->filterRecord;
    if (record != nullptr && record->ColorPickerProc != nullptr) {
        ColorPickerRequest request = {};
        request.size = sizeof request;
        // The host's picker works with 8 bits per channel, so the high byte is passed: 0xFFFF goes
        // in as 255.
        for (int i = 0; i < 3; ++i)
            request.colour[i] = (int16)(colour[i] >> 8);
        request.prompt = prompt;
        const int16 result = record->ColorPickerProc(&request);
        MSG pending;
        // Throws away key messages still queued when the picker returns, so a key meant for it
        // does not act on this dialog.
        while (PeekMessageA(&pending, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        if (result == 0) {
            // 257 repeats the byte in both halves: 128 becomes 0x8080 and 255 becomes 0xFFFF, so
            // full strength stays full.
            for (int i = 0; i < 3; ++i)
                colour[i] = (uint16)((uint8)request.colour[i] * 257);
            return 1;
        }
        // Any other non-zero result counts as no choice and leaves the colour alone. Only
        // kPickerUnavailable, or a host without a picker, leads to the Windows dialog below.
        if (result != kPickerUnavailable)
            return 0;
    }
    COLORREF custom[16];
    memcpy(custom, kCustomColours, sizeof custom);
    CHOOSECOLORA choose = {};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = GetActiveWindow();
    choose.hInstance = reinterpret_cast<HWND>(LightingInstance());
    choose.rgbResult = RGB(colour[0] >> 8, colour[1] >> 8, colour[2] >> 8);
    choose.lpCustColors = custom;
    // CC_RGBINIT starts on the current colour. CC_ENABLETEMPLATE makes Windows take the dialog
    // layout from hInstance and lpTemplateName, so both have to be set.
    choose.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLETEMPLATE;
    choose.lpTemplateName = MAKEINTRESOURCEA(kColorTemplate);
    if (!ChooseColorA(&choose))
        return 0;
    // The low byte is filled with 255: 128 becomes 33023, where the host's picker gives 32896. The
    // high byte is 128 in both, and that is what the swatch shows.
    colour[0] = (uint16)(GetRValue(choose.rgbResult) * 256 + 255);
    colour[1] = (uint16)(GetGValue(choose.rgbResult) * 256 + 255);
    colour[2] = (uint16)(GetBValue(choose.rgbResult) * 256 + 255);
    return 1;
}

void DrawColorSwatch(const DRAWITEMSTRUCT* item, const uint16 colour[3])
{
    RECT r = item->rcItem;
    FrameRect(item->hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Moves in by one pixel so that the fill leaves the black frame standing.
    InflateRect(&r, -1, -1);
    HBRUSH brush = CreateSolidBrush(RGB(colour[0] >> 8, colour[1] >> 8, colour[2] >> 8));
    FillRect(item->hDC, &r, brush);
    // The brush was created here and must be deleted; the stock brush used for the frame must not
    // be.
    DeleteObject(brush);
}

// ---- preview geometry ---------------------------------------------------------------

// The preview the dialog gives the target, and the size of its work area.
PreviewFit DialogPreviewFit(HWND dialog, const FilterRecord* record, RECT* workArea)
{
    // A client rectangle starts at (0, 0), so right and bottom serve as width and height below.
    RECT previewArea = {};
    GetClientRect(GetDlgItem(dialog, idPreviewArea), &previewArea);
    GetClientRect(GetDlgItem(dialog, idWorkArea), workArea);
    const Rect& target = record->TargetRect;
    return FitPreview(target.right - target.left, target.bottom - target.top, previewArea.right, previewArea.bottom,
                      workArea->right, workArea->bottom);
}

// Stores the fitted geometry in the light set and then allocates the preview buffers for the work
// area's size; the result of that allocation is the result of the probe.
OSErr MeasurePreview(HWND dialog, FilterRecord* record, LightSet* set)
{
    RECT workArea = {};
    const PreviewFit fit = DialogPreviewFit(dialog, record, &workArea);
    set->previewStep = (int16)fit.step;
    set->previewWidth = (int16)fit.width;
    set->previewHeight = (int16)fit.height;
    set->previewLeft = (int16)fit.left;
    set->previewTop = (int16)fit.top;
    set->originX = (int16)fit.originX;
    set->originY = (int16)fit.originY;
    set->workAreaLeft = 0;
    // Every light gets the work area's centre as its origin, not just the ones that are switched
    // on.
    for (Light& light : set->lights) {
        light.origin.x = set->originX;
        light.origin.y = set->originY;
    }
    return AllocatePreviewBuffers(set, workArea.right, workArea.bottom);
}

// A black frame just outside the preview and around the work area's edge.
void OutlineWorkArea(LightSet* set)
{
    const PreviewPixelMap& map = set->workAreaMap;
    uint8* base = static_cast<uint8*>(map.baseAddr);
    if (base == nullptr)
        return;
    const int width = map.bounds.right - map.bounds.left, height = map.bounds.bottom - map.bounds.top;
    // Clips each pixel to the map, because a preview that touches the work area's edge has its
    // frame outside: previewLeft = 0 puts the left side at x = -1.
    auto black = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            uint8* p = base + (size_t)y * map.rowBytes + (size_t)x * 3;
            p[0] = p[1] = p[2] = 0;
        }
    };
    // With previewLeft 10 and previewWidth 100 the picture covers columns 10 to 109, and the frame
    // falls on 9 and 110.
    const int left = set->previewLeft - 1, top = set->previewTop - 1;
    const int right = set->previewLeft + set->previewWidth, bottom = set->previewTop + set->previewHeight;
    for (int x = left; x <= right; ++x) {
        black(x, top);
        black(x, bottom);
    }
    for (int y = top; y <= bottom; ++y) {
        black(left, y);
        black(right, y);
    }
    for (int x = 0; x < width; ++x) {
        black(x, 0);
        black(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        black(0, y);
        black(width - 1, y);
    }
}

// ---- controls ---------------------------------------------------------------------

void EnableLightControls(HWND dialog, const Light& light)
{
    // The on/off box is not in the list below, so a light that is off can be switched on again.
    const bool on = light.on == 1;
    const int ids[] = {idIntensity, idLightColor, idKindList, idKindLabel};
    for (int id : ids)
        EnableWindow(GetDlgItem(dialog, id), on);
    // Focus needs both conditions, so it stays off for directional and omni lights even when they
    // are on.
    EnableWindow(GetDlgItem(dialog, idFocus), on && light.kind == Spot);
}

void SetKindFromCombo(HWND dialog, LightSet* set)
{
    Light* light = CurrentLight(set);
    const int entry = GetListSelection(dialog, idKindList);
    // The entry order is the one FillKindList creates and SyncLightControls selects by: 0
    // directional, 1 omni, 2 spot. All three have to change together.
    const uint32 kind = entry == 0 ? Directional : entry == 1 ? Omni : Spot;
    EnableWindow(GetDlgItem(dialog, idFocus), kind == Spot && light->on == 1);
    // A negative entry leaves the light as it is, and so does choosing the kind it already has.
    if (kind != light->kind && entry >= 0)
        SetLightKind(light, kind);
}

void CreateSliders(HWND dialog, LightSet* set)
{
    for (const SliderRow& row : kSliders) {
        char left[32], right[32];
        LoadText(row.leftString, left, sizeof left);
        LoadText(row.leftString + 1, right, sizeof right);
        // All sliders run from 0 to 256. Values that can be negative are shifted by 127 where they
        // are read and set.
        InitSlider(GetDlgItem(dialog, row.id), left, right, 0, 256, row.initial, kSliderLabelWidth,
                   static_cast<HFONT>(set->sliderFont), row.percent);
    }
}

void FillKindList(HWND dialog)
{
    // The three names must have consecutive string ids, beginning with strDirectional.
    for (int i = 0; i < 3; ++i) {
        char text[64];
        LoadText(strDirectional + i, text, sizeof text);
        SendDlgItemMessageA(dialog, idKindList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SelectListEntry(dialog, idKindList, 0);
}

// The order matters: the texture list is filled before the channel is checked against it, and the
// sliders are created before the sync calls set their values. A non-zero result makes the dialog
// procedure close the dialog with that value.
OSErr InitLightingDialog(HWND dialog, LightSet* set)
{
    CenterOverParent(dialog);
    set->dialogWindow = dialog;
    // From here on DialogSet finds the light set for every later message to this window.
    SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(set));
    OutlineWorkArea(set);
    SetItemCheck(dialog, idPreviewOn, BST_CHECKED);
    if (OSErr error = FillChannelList(dialog, idTextureList, set))
        return error;
    FillKindList(dialog);
    if (!set->paramsLoaded)
        ResetLightSet(set);
    InvalidateAll(set);
    if (!set->paramsLoaded) {
        // A new set starts with no style selected; the default style is loaded only if the style
        // list could be filled.
        set->styleIndex = -1;
        if (FillStyleList(dialog, idStyleList))
            LoadDefaultStyle(dialog, set);
    } else if (FillStyleList(dialog, idStyleList)) {
        const int entries = (int)SendDlgItemMessageA(dialog, idStyleList, CB_GETCOUNT, 0, 0);
        // A stored index can point past the end of the present list; it then falls back to the
        // first entry. A negative one means no style and selects nothing.
        if (set->styleIndex >= entries)
            set->styleIndex = 0;
        if (set->styleIndex >= 0)
            SelectListEntry(dialog, idStyleList, set->styleIndex);
    }
    UpdateDeleteButton(dialog);
    if (OSErr error = ApplyTextureChannel(dialog, set))
        return error;
    CreateSliders(dialog, set);
    UpdatePreview(dialog, set);
    SyncGlobalControls(dialog, set);
    SyncLightControls(dialog, set);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // The icons are only checked for here. A missing one ends the dialog with -1 at the start and
    // not in the middle of drawing.
    const int icons[] = {kIconOmni, kIconLightWell, kIconSpot, kIconDirectional};
    for (int id : icons)
        if (LoadIconA(LightingInstance(), MAKEINTRESOURCEA(id)) == nullptr)
            return -1;
    return 0;
}

// WM_COMMAND; true when handled.
bool HandleCommand(HWND dialog, LightSet* set, int id, int notification)
{
    // Lists send many notifications, and only a changed selection counts. All other controls are
    // handled for code 0 alone, which is a plain click for a button.
    const bool listChange = notification == CBN_SELCHANGE;
    if (id == idStyleList || id == idTextureList || id == idKindList) {
        if (!listChange)
            return false;
    } else if (notification != 0) {
        return false;
    }
    Light* light = CurrentLight(set);
    switch (id) {
    case IDCANCEL:
    case idCancel:
        // The value given to EndDialog comes out of RunLightingDialog: 1 for cancel, 0 for OK, and
        // otherwise an error code.
        EndDialog(dialog, 1);
        return true;
    case idOK:
        EndDialog(dialog, 0);
        return true;
    case idStyleSave:
        SaveStyleFlow(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idStyleList: {
        const int selected = GetListSelection(dialog, idStyleList);
        // Choosing the style that is already loaded does nothing, so changes made since then are
        // not overwritten.
        if (selected >= 0 && selected != set->styleIndex) {
            char name[MAX_PATH];
            GetListText(dialog, idStyleList, selected, name, sizeof name);
            if (LoadStyle(name, set)) {
                // Set only after the style has loaded, so a failed load leaves the index on the
                // style still in use.
                set->styleIndex = (int16)selected;
                UpdateDeleteButton(dialog);
                // The loaded style can name a channel this image lacks, so the channel is checked
                // and fetched before controls and preview use it.
                if (OSErr error = ApplyTextureChannel(dialog, set)) {
                    EndDialog(dialog, error);
                    return true;
                }
                SyncGlobalControls(dialog, set);
                SyncLightControls(dialog, set);
                UpdatePreview(dialog, set);
            } else {
                ShowErrorByIds(strLoadErrorTitle, strLoadError);
            }
        }
        FocusWorkArea(dialog);
        return true;
    }
    case idTextureList: {
        const int selected = GetListSelection(dialog, idTextureList);
        // Entry 0 is "None"; a missing selection is treated the same way.
        SetTextureChannel(set, (int16)(selected > 0 ? selected : 0));
        if (set->textureChannel != 0) {
            EnableItem(dialog, idWhiteIsHigh);
            EnableItem(dialog, idHeight);
            // The texture has to be fetched before UpdatePreview, which draws with it. If that
            // fails, the dialog closes with the error.
            if (OSErr error = FetchPreviewTexture(set)) {
                EndDialog(dialog, error);
                return true;
            }
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        } else {
            DisableItem(dialog, idWhiteIsHigh);
            DisableItem(dialog, idHeight);
        }
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    }
    case idKindList:
        SetKindFromCombo(dialog, set);
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idStyleDelete:
        DeleteStyleFlow(dialog, set);
        return true;
    case idWhiteIsHigh:
        SetWhiteIsHigh(set, IsDlgButtonChecked(dialog, idWhiteIsHigh) == BST_CHECKED ? 1 : 0);
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idHeight:
        SetBumpHeight(set, (int16)GetSliderValue(dialog, idHeight));
        UpdatePreview(dialog, set);
        return true;
    case idLightOn:
        SetLightOn(light, IsDlgButtonChecked(dialog, idLightOn) == BST_CHECKED ? 1 : 0);
        // A change to a light's switch, intensity, focus or colour is followed by InvalidateLight
        // before the preview is drawn. The settings for the whole scene, such as exposure and
        // gloss, go straight to UpdatePreview.
        InvalidateLight(light);
        EnableLightControls(dialog, *light);
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idAmbientColor:
        // The result is not needed: after a cancel the colour is unchanged, and the redraw shows
        // the same one.
        PickColor(set, strPickAmbient, set->ambientColor);
        // The picker was a window of its own, so the dialog is brought to the front again.
        SetForegroundWindow(dialog);
        RedrawItem(dialog, idAmbientColor);
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idExposure:
        set->exposure = (int16)GetSliderValue(dialog, idExposure);
        UpdatePreview(dialog, set);
        return true;
    case idGloss:
        set->gloss = (int16)GetSliderValue(dialog, idGloss);
        UpdatePreview(dialog, set);
        return true;
    case idMaterial:
        set->material = (int16)GetSliderValue(dialog, idMaterial);
        UpdatePreview(dialog, set);
        return true;
    case idAmbience:
        // The slider's 0 to 256 become -127 to 129, with 0 at position 127. SyncGlobalControls
        // adds the 127 back.
        set->ambience = (int16)(GetSliderValue(dialog, idAmbience) - 127);
        UpdatePreview(dialog, set);
        return true;
    case idIntensity:
        // Shifted like the ambience, so a light can have a negative intensity; SyncLightControls
        // undoes the shift.
        light->intensity = (int16)(GetSliderValue(dialog, idIntensity) - 127);
        InvalidateLight(light);
        UpdatePreview(dialog, set);
        return true;
    case idFocus:
        light->focus = (int16)GetSliderValue(dialog, idFocus);
        InvalidateLight(light);
        UpdatePreview(dialog, set);
        return true;
    case idLightColor:
        PickColor(set, strPickLight, light->color);
        InvalidateLight(light);
        SetForegroundWindow(dialog);
        RedrawItem(dialog, idLightColor);
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    case idPreviewOn:
        set->previewOn = IsDlgButtonChecked(dialog, idPreviewOn) == BST_CHECKED ? 1 : 0;
        UpdatePreview(dialog, set);
        FocusWorkArea(dialog);
        return true;
    }
    // An id not handled above is reported as such, and the dialog manager goes on with its
    // default.
    return false;
}

// Gives the dialogs and their static and button controls the same button-face background. The
// result is meant to be returned unchanged from a dialog procedure.
INT_PTR PaintCommon(UINT message, WPARAM wParam, HWND window)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // For these messages a dialog procedure returns the brush itself in place of TRUE. It is a
        // system brush, so nobody has to delete it.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return FALSE;
}

INT_PTR CALLBACK AboutLightingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CenterOverParent(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    // A click on the box's own surface closes it, as OK and Escape do.
    case WM_LBUTTONUP:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_ERASEBKGND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return PaintCommon(message, wParam, dialog);
    }
    return FALSE;
}

// Travels to ProbeDialogProc as a pointer in lParam. It can live on the caller's stack because
// DialogBoxParamA returns only after the dialog has ended.
struct ProbeArguments {
    FilterRecord* record;
    LightSet* set;
    bool geometryOnly;   // only the preview keys a run lacks, no buffers
};

// The preview width and work-area centre a run without the dialog lacks
// (never given, or a centre not right of the work area's left edge, which
// would put every light at the unit's origin) become the dialog's.
void TakeDialogGeometry(HWND dialog, const FilterRecord* record, LightSet* set)
{
    RECT workArea = {};
    const PreviewFit fit = DialogPreviewFit(dialog, record, &workArea);
    // Width and height are replaced as a pair, so a given width keeps the height that came with
    // it.
    if (set->previewWidth <= 0) {
        set->previewWidth = (int16)fit.width;
        set->previewHeight = (int16)fit.height;
    }
    // The centre is taken together with a left edge of 0, because the fit measures it from the
    // work area's own corner.
    if (set->originX <= set->workAreaLeft) {
        set->originX = (int16)fit.originX;
        set->originY = (int16)fit.originY;
        set->workAreaLeft = 0;
    }
}

// All work is done in WM_INITDIALOG, where the controls already have their real sizes. The
// EndDialog value becomes the result of DialogBoxParamA.
INT_PTR CALLBACK ProbeDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const ProbeArguments* probe = reinterpret_cast<const ProbeArguments*>(lParam);
        if (probe->geometryOnly) {
            TakeDialogGeometry(dialog, probe->record, probe->set);
            EndDialog(dialog, noErr);
        } else {
            EndDialog(dialog, MeasurePreview(dialog, probe->record, probe->set));
        }
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK LightingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG has stored the pointer. Windows sends some messages earlier, so the
    // cases that use the set test for null.
    LightSet* set = DialogSet(dialog);
    switch (message) {
    case WM_INITDIALOG: {
        set = reinterpret_cast<LightSet*>(lParam);
        if (OSErr error = InitLightingDialog(dialog, set)) {
            EndDialog(dialog, error);
            return TRUE;
        }
        FocusWorkArea(dialog);
        return FALSE;   // the focus is set
    }
    case WM_COMMAND:
        if (set != nullptr && HandleCommand(dialog, set, LOWORD(wParam), HIWORD(wParam)))
            return TRUE;
        break;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (set == nullptr)
            break;
        if (item->CtlID == (UINT)idAmbientColor) {
            DrawColorSwatch(item, set->ambientColor);
            return TRUE;
        }
        // The swatch follows the selected light, so it must be redrawn when another light is
        // chosen; SyncLightControls does that.
        if (item->CtlID == (UINT)idLightColor) {
            DrawColorSwatch(item, CurrentLight(set)->color);
            return TRUE;
        }
        break;
    }
    case WM_ERASEBKGND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return PaintCommon(message, wParam, dialog);
    }
    return FALSE;
}

}  // namespace

HINSTANCE LightingInstance()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

LightSet* DialogSet(HWND dialog)
{
    return reinterpret_cast<LightSet*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

// Copies the scene's settings from the light set into the controls. It changes neither the set nor
// the preview, so callers call UpdatePreview themselves.
void SyncGlobalControls(HWND dialog, LightSet* set)
{
    SetSliderValue(dialog, idMaterial, set->material);
    SetSliderValue(dialog, idGloss, set->gloss);
    SetSliderValue(dialog, idExposure, set->exposure);
    SetSliderValue(dialog, idAmbience, set->ambience + 127);
    SetSliderValue(dialog, idHeight, set->bumpHeight);
    SetItemCheck(dialog, idWhiteIsHigh, set->whiteIsHigh == 1 ? BST_CHECKED : BST_UNCHECKED);
    SetItemCheck(dialog, idPreviewOn, set->previewOn == 1 ? BST_CHECKED : BST_UNCHECKED);
    // The channel number is also the list index, as "None" takes entry 0.
    SelectListEntry(dialog, idTextureList, set->textureChannel);
    const bool channel = set->textureChannel != 0;
    EnableWindow(GetDlgItem(dialog, idWhiteIsHigh), channel);
    EnableWindow(GetDlgItem(dialog, idHeight), channel);
    const int redraw[] = {idAmbientColor, idMaterial, idGloss, idExposure, idAmbience, idHeight};
    for (int id : redraw)
        RedrawItem(dialog, id);
}

// The counterpart for the selected light: needed whenever another light becomes current or its
// values change other than through the controls.
void SyncLightControls(HWND dialog, LightSet* set)
{
    const Light& light = *CurrentLight(set);
    EnableLightControls(dialog, light);
    SetItemCheck(dialog, idLightOn, light.on == 1 ? BST_CHECKED : BST_UNCHECKED);
    SetSliderValue(dialog, idIntensity, light.intensity + 127);
    SetSliderValue(dialog, idFocus, light.focus);
    SelectListEntry(dialog, idKindList, light.kind == Omni ? 1 : light.kind == Directional ? 0 : 2);
    const int redraw[] = {idLightColor, idIntensity, idFocus};
    for (int id : redraw)
        RedrawItem(dialog, id);
}

// Call this after any change that affects the picture: it fills the work area's pixels, lit or
// plain, and then has the control redrawn.
void UpdatePreview(HWND dialog, LightSet* set)
{
    if (set->previewOn) {
        // Rendering runs on this thread and can take a while, so the wait cursor is shown and the
        // former one is put back afterwards.
        HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        RenderPreview(set);
        RedrawItem(dialog, idWorkArea);
        SetCursor(previous);
    } else {
        CopyPlainPreview(set);
        RedrawItem(dialog, idWorkArea);
    }
}

OSErr ApplyTextureChannel(HWND dialog, LightSet* set)
{
    const int entries = (int)SendDlgItemMessageA(dialog, idTextureList, CB_GETCOUNT, 0, 0);
    // The count includes "None": with 3 channels there are 4 entries, so channel 3 is still valid
    // and 4 falls back to none.
    if (set->textureChannel >= entries)
        SetTextureChannel(set, 0);
    if (set->textureChannel != 0) {
        if (OSErr error = FetchPreviewTexture(set))
            return error;
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    }
    return 0;
}

int16 ShowAboutLighting(const AboutBoxRecord* about)
{
    HWND owner = about != nullptr && about->windowInfo != nullptr ? static_cast<HWND>(about->windowInfo->hostWindow)
                                                                  : nullptr;
    DialogBoxParamA(LightingInstance(), MAKEINTRESOURCEA(kAboutDialog), owner, AboutLightingProc, 0);
    return 0;
}

OSErr ProbeDialog(FilterRecord* record, LightSet* set)
{
    if (!RegisterLightingClasses())
        return kOutOfMemory;
    ProbeArguments probe = {record, set, false};
    // The real dialog's template is used, so the sizes measured here are the ones the user's
    // dialog will have.
    const INT_PTR result = DialogBoxParamA(LightingInstance(), MAKEINTRESOURCEA(kLightingDialog), HostWindow(record),
                                           ProbeDialogProc, reinterpret_cast<LPARAM>(&probe));
    return (OSErr)result;
}

// The exact opposite of the two tests in TakeDialogGeometry; if one changes, the other has to
// follow.
bool HasPreviewGeometry(const LightSet* set) { return set->previewWidth > 0 && set->originX > set->workAreaLeft; }

OSErr TakeMissingPreviewGeometry(FilterRecord* record, LightSet* set)
{
    // A set that already has its geometry costs no dialog at all.
    if (HasPreviewGeometry(set))
        return noErr;
    if (!RegisterLightingClasses())
        return kOutOfMemory;
    // The dialog ends in its initialisation: it is measured, never shown.
    ProbeArguments probe = {record, set, true};
    const INT_PTR result = DialogBoxParamA(LightingInstance(), MAKEINTRESOURCEA(kLightingDialog), HostWindow(record),
                                           ProbeDialogProc, reinterpret_cast<LPARAM>(&probe));
    // DialogBoxParamA returns -1 when the dialog could not be created, and then nothing was
    // measured.
    if (result == -1)
        return kOutOfMemory;
    // Checked again, because a very small dialog or target can still leave a width or centre that
    // cannot be used.
    return HasPreviewGeometry(set) ? (OSErr)noErr : (OSErr)filterBadParameters;
}

// Runs the dialog until the user ends it. The window classes must be registered by then, as
// ProbeDialog does; this method only unregisters them.
OSErr RunLightingDialog(FilterRecord* record, LightSet* set)
{
    DialogFonts fonts;
    CreateDialogFonts(&fonts);
    // The sliders are created with this font, so the fonts have to exist before the dialog opens
    // and may go only after it has closed.
    set->sliderFont = fonts.slider;
    set->boldFont = fonts.bold;
    set->filterRecord = record;
    const INT_PTR result = DialogBoxParamA(LightingInstance(), MAKEINTRESOURCEA(kLightingDialog), HostWindow(record),
                                           LightingDlgProc, reinterpret_cast<LPARAM>(set));
    // The window is gone by now. This handle and the two fonts are cleared so that the light set,
    // which lives on, holds no dead handles.
    set->dialogWindow = nullptr;
    FreeSampleCaches(set);
    DeleteDialogFonts(&fonts);
    set->sliderFont = nullptr;
    set->boldFont = nullptr;
    UnregisterLightingClasses();
    return (OSErr)result;
}
