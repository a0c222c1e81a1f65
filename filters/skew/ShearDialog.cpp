// Shear's dialog 16001 on the plain kit: the curve editor, the undefined
// areas and the preview of the reduced target.
//
// Editor input: pressing the left button picks the point within 4 units of
// the pressed height or inserts one there; dragging moves it (its height
// kept 5 units from its neighbours); dragging it out at the left or right
// deletes it, except the two end points. The editor and the preview are
// static controls subclassed to paint themselves and take the mouse.

#include <windows.h>
#include <windowsx.h>
#include <string.h>

#include "kits/skeleton/TileRequests.h"
#include "filters/skew/Shear.h"
#include "filters/skew/resource.h"
#include "hostapi/SupportLibraryUI.h"
#include "kits/plain/PlainKit.h"
#include "kits/radio/RadioHook.h"

namespace {

// Runs the modal dialog in which the user shapes the shear curve and chooses how undefined areas
// are filled. RunShearDialog reads the stored parameters into ShearGlobals, and the dialog
// procedure and two subclass procedures edit that working copy through gDialog. A curve edit must
// be followed by RecomputeCurve before RedrawEditor, because drawing reads the curve from
// curveTable and not from the points. UpdatePreview rebuilds the row offsets and shears the
// preview area, so a drag leaves it until the button is released. The parameters themselves are
// written only on OK.
constexpr int32 kEditorPixels = 128;   // the editor's client side
constexpr int32 kPickDistance = 4;     // units of height
constexpr int32 kNeighbourGap = 5;     // units of height
constexpr COLORREF kGridColour = 0x7F7F7F;

// State shared by the window procedures, which get no context pointer of their own. globals is set
// only while RunShearDialog is running its dialog.
struct DialogState {
    ShearGlobals* globals = nullptr;
    HWND dialog = nullptr;
    HWND editor = nullptr;
    HWND preview = nullptr;
    WNDPROC editorDefault = nullptr;
    WNDPROC previewDefault = nullptr;
    // Index into the curve's points, or -1 when none is held. Inserting or deleting shifts the
    // indices, so it is valid only for the current drag.
    int32 picked = -1;
    bool dragging = false;
};
DialogState gDialog;

void RecomputeCurve()
{
    // ComputeCurve needs room for one slope per point. The editor has no use for them, so they are
    // dropped here.
    Fixed slopes[kMaxCurvePoints];
    ComputeCurve(gDialog.globals->curve, gDialog.globals->curveTable, kCurveTableEntries, slopes);
}

void RedrawEditor()
{
    // No erase is asked for because PaintEditor covers the whole client area. UpdateWindow paints
    // at once, so the curve keeps up with the mouse.
    InvalidateRect(gDialog.editor, nullptr, FALSE);
    UpdateWindow(gDialog.editor);
}

// Offsets at the preview's size, the preview area sheared and shown.
void UpdatePreview()
{
    ShearGlobals* g = gDialog.globals;
    FilterRecord* r = g->record;
    BuildRowOffsets(g->curve, g->height, g->curveTable, g->rowTable);
    ApplyShear(g);
    ShowOutputBuffer(r, gDialog.dialog, IDC_PREVIEW, &r->OutAreaRect);
}

// Puts the working copy back to the stored parameters when Cancel acts as a reset. It refreshes
// the table but paints nothing; the caller redraws the editor and the preview.
void LoadFromParams(HWND dialog)
{
    ShearGlobals* g = gDialog.globals;
    const ShearParams* p = Params(g->record);
    g->undefinedAreas = p->undefinedAreas == undefinedWrap ? undefinedWrap : undefinedRepeatEdge;
    CurveFromParams(*p, &g->curve);
    // Adding the value to IDC_WRAP works only while wrap is 0 and repeat edge is 1, in the order
    // of the two button ids.
    CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, IDC_WRAP + g->undefinedAreas);
    RecomputeCurve();
}

void StoreToParams()
{
    ShearGlobals* g = gDialog.globals;
    ShearParams* p = Params(g->record);
    CurveToParams(g->curve, p);
    p->undefinedAreas = g->undefinedAreas;
}

// ---- drawing -------------------------------------------------------------------

int32 CurveColumn(Fixed x, int32 width) { return ((x >> 16) + 64) * width / kCurveRows; }

void DrawEditor(HDC dc, int32 width, int32 height)
{
    const ShearGlobals* g = gDialog.globals;
    RECT area = {0, 0, width, height};
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));

    HPEN grid = CreatePen(PS_DOT, 1, kGridColour);
    // The first pen is kept so that it can be selected again at the end; a pen must not be deleted
    // while a DC still holds it.
    HGDIOBJ oldPen = SelectObject(dc, grid);
    SetBkMode(dc, TRANSPARENT);
    for (int32 k = 1; k < 4; ++k) {
        MoveToEx(dc, k * width / 4, 0, nullptr);
        LineTo(dc, k * width / 4, height);
        MoveToEx(dc, 0, k * height / 4, nullptr);
        LineTo(dc, width, k * height / 4);
    }
    // Rectangle also fills its inside with the current brush, so the null brush is what keeps the
    // grid visible.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 0, 0, width, height);
    SelectObject(dc, oldBrush);

    // The curve and the points inside the border.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, 1, 1, width - 1, height - 1);
    HPEN curvePen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    SelectObject(dc, curvePen);
    const Fixed* table = g->curveTable;
    // Starts at row 1 because the first point may lie at y 1, and the spline then leaves table[0]
    // unwritten.
    MoveToEx(dc, CurveColumn(table[1], width), height / kCurveRows, nullptr);
    for (int32 j = 2; j < kCurveRows; ++j)
        LineTo(dc, CurveColumn(table[j], width), j * height / kCurveRows);
    LineTo(dc, CurveColumn(table[kCurveRows], width), height);
    HBRUSH pointBrush = GetSysColorBrush(COLOR_WINDOWTEXT);
    for (int32 i = 0; i < g->curve.count; ++i) {
        // Each point is a square of 5 by 5 pixels. In a 128 pixel editor, a point at x 0, y 64
        // covers columns 62 to 66 and rows 61 to 65.
        const int32 left = CurveColumn(g->curve.x[i], width) - 2;
        const int32 top = (g->curve.y[i] - 3) * height / kCurveRows;
        RECT square = {left, top, left + 5, top + 5};
        FillRect(dc, &square, pointBrush);
    }
    // Drops the clipping and brings back the black pen that was selected at SaveDC, so curvePen is
    // free to be deleted below.
    RestoreDC(dc, saved);
    SelectObject(dc, oldPen);
    DeleteObject(curvePen);
    DeleteObject(grid);
}

void PaintEditor(HWND editor)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(editor, &paint);
    RECT client;
    GetClientRect(editor, &client);
    // Drawn off screen first: a drag repaints on every move.
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        DrawEditor(memory, client.right, client.bottom);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(memory, old);
    } else {
        DrawEditor(dc, client.right, client.bottom);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    EndPaint(editor, &paint);
}

// ---- editing -------------------------------------------------------------------

void EditorSize(int32* width, int32* height)
{
    // Neither size is returned below 1, since UnitsAcross and UnitsDown divide by them.
    RECT client;
    GetClientRect(gDialog.editor, &client);
    *width = client.right > 0 ? client.right : 1;
    *height = client.bottom > 0 ? client.bottom : 1;
}

// Turns a client column into 16.16 units from the centre line. The full width is 128 units, or 1
// << 23, so px 96 of 128 gives 96 - 64 = 32 units. The shift is done in 64 bits because it would
// overflow 32 from px 256 up.
Fixed UnitsAcross(int32 px, int32 width)
{
    const Fixed x = (Fixed)(((int64_t)px << 23) / width) - kCurveHalfWidth;
    return x < -kCurveHalfWidth ? -kCurveHalfWidth : x > kCurveHalfWidth ? kCurveHalfWidth : x;
}

// Turns a client row into a whole editor row. With the mouse captured, py can lie above or below
// the editor, hence the clamp to 0..128.
int32 UnitsDown(int32 py, int32 height)
{
    const int32 y = py * kCurveRows / height;
    return y < 0 ? 0 : y > kCurveRows ? kCurveRows : y;
}

void EndDrag()
{
    // The drag state is cleared first because ReleaseCapture can send messages to the editor
    // before it returns. The capture is released only if the editor holds it.
    gDialog.dragging = false;
    gDialog.picked = -1;
    if (GetCapture() == gDialog.editor)
        ReleaseCapture();
}

void OnPress(int32 px, int32 py)
{
    ShearCurve& curve = gDialog.globals->curve;
    int32 width, height;
    EditorSize(&width, &height);
    if (px < 0 || py < 0 || px >= width || py >= height)
        return;
    const int32 y = UnitsDown(py, height);
    int32 picked = -1;
    // Only the height counts, however far to the side the press is, and the first match wins. With
    // a point at 64, a press at 68 picks it and one at 69 does not.
    for (int32 i = 0; i < curve.count && picked < 0; ++i)
        if (curve.y[i] - y <= kPickDistance && y - curve.y[i] <= kPickDistance)
            picked = i;
    if (picked < 0) {
        if (curve.count >= kMaxCurvePoints) {
            ShowAlert(PlainInstance(), gDialog.dialog, IDS_NO_MORE_POINTS, MB_OK);
            return;
        }
        // In height order, never before the first point.
        int32 at = 1;
        // With heights 0, 64 and 128, a press at 80 stops at index 2 and the point at 128 moves to
        // 3. No point lies within 4 units here, so heights stay strictly increasing.
        while (at < curve.count && curve.y[at] <= y)
            ++at;
        // Runs from the end down so that each point is copied before its slot is overwritten.
        for (int32 k = curve.count; k > at; --k) {
            curve.x[k] = curve.x[k - 1];
            curve.y[k] = curve.y[k - 1];
        }
        curve.x[at] = UnitsAcross(px, width);
        curve.y[at] = y;
        curve.last = curve.count;
        ++curve.count;
        RecomputeCurve();
        RedrawEditor();
        picked = at;
    }
    gDialog.picked = picked;
    gDialog.dragging = true;
    // With the capture, moves outside the editor still arrive, which is how OnDrag sees a point
    // being pulled out at the side.
    SetCapture(gDialog.editor);
}

void OnDrag(int32 px, int32 py)
{
    ShearCurve& curve = gDialog.globals->curve;
    const int32 i = gDialog.picked;
    if (i < 0 || i >= curve.count)
        return;
    int32 width, height;
    EditorSize(&width, &height);
    if (px < 0 || px >= width) {
        // Dragged out sideways: deleted, unless it is an end point.
        const bool end = i == curve.first || i == curve.last;
        // Resets gDialog.picked, so the code below goes on with the local copy i.
        EndDrag();
        if (end)
            return;
        for (int32 k = i; k < curve.count - 1; ++k) {
            curve.x[k] = curve.x[k + 1];
            curve.y[k] = curve.y[k + 1];
        }
        --curve.count;
        --curve.last;
        RecomputeCurve();
        RedrawEditor();
        // The drag is already over, so the coming button release will not update the preview; it
        // has to happen here.
        UpdatePreview();
        return;
    }
    int32 y = UnitsDown(py, height);
    // End points move only sideways. A first point stored at y 1 goes to 0 as soon as it is
    // dragged.
    if (i == curve.first) {
        y = 0;
    } else if (i == curve.last) {
        y = kCurveRows;
    } else {
        // Neighbours at 40 and 60 allow 45..55. At 40 and 48 that range would be empty (45..43),
        // so the fallback allows 41..47, which still keeps the heights strictly increasing.
        int32 low = curve.y[i - 1] + kNeighbourGap, high = curve.y[i + 1] - kNeighbourGap;
        if (low > high) {   // neighbours closer than the editor makes them
            low = curve.y[i - 1] + 1;
            high = curve.y[i + 1] - 1;
        }
        y = y < low ? low : y > high ? high : y;
    }
    curve.y[i] = y;
    curve.x[i] = UnitsAcross(px, width);
    RecomputeCurve();
    RedrawEditor();
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK CurveEditorWndProc(HWND window, UINT message, WPARAM wParam,
                                                                     LPARAM lParam)
{
    switch (message) {
    case WM_NCHITTEST:
        return HTCLIENT;   // a static would let the clicks through to the dialog
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        PaintEditor(window);
        return 0;
    case WM_LBUTTONDOWN:
        OnPress(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_MOUSEMOVE:
        // Only moves with the button held drag (a move the system makes up
        // after a capture change does not).
        if (gDialog.dragging && (wParam & MK_LBUTTON))
            OnDrag(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONUP:
        // Not set when the press picked nothing or the point was dragged out; there is nothing to
        // finish then.
        if (gDialog.dragging) {
            EndDrag();
            UpdatePreview();
        }
        return 0;
    default:
        return CallWindowProcW(gDialog.editorDefault, window, message, wParam, lParam);
    }
}

extern "C" __declspec(dllexport) LRESULT CALLBACK ShearPreviewWndProc(HWND window, UINT message, WPARAM wParam,
                                                                      LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        FillRect((HDC)wParam, &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // The empty paint pair validates the window; without it WM_PAINT would keep coming. The
        // image already in the output buffer is then shown without shearing it again.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        FilterRecord* r = gDialog.globals->record;
        ShowOutputBuffer(r, gDialog.dialog, IDC_PREVIEW, &r->OutAreaRect);
        return 0;
    }
    default:
        return CallWindowProcW(gDialog.previewDefault, window, message, wParam, lParam);
    }
}

extern "C" __declspec(dllexport) INT_PTR CALLBACK ShearDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The Alt hook follows the dialog while it is active.
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE)
        SetRadioHookDialog(dialog);
    if ((message == WM_CTLCOLORBTN || message == WM_CTLCOLORSTATIC) && PlainNewShell()) {
        SetBkMode((HDC)wParam, TRANSPARENT);
        SetBkColor((HDC)wParam, GetSysColor(COLOR_BTNFACE));
        // Colour messages are answered with the brush itself as the return value. It is a system
        // brush, so nobody has to delete it.
        return (INT_PTR)GetSysColorBrush(COLOR_BTNFACE);
    }
    INT_PTR answer = 0;
    // The kit sees each remaining message first; what it handles does not reach the switch below.
    if (PlainDialogCommon(dialog, message, wParam, lParam, &answer))
        return answer;
    switch (message) {
    case WM_INITDIALOG: {
        PlainBeginInit(dialog);
        SetRadioHookDialog(dialog);
        gDialog.dialog = dialog;
        gDialog.editor = GetDlgItem(dialog, IDC_CURVE_EDITOR);
        gDialog.preview = GetDlgItem(dialog, IDC_PREVIEW);
        gDialog.picked = -1;
        gDialog.dragging = false;
        // One pixel per editor unit.
        SetWindowPos(gDialog.editor, nullptr, 0, 0, kEditorPixels, kEditorPixels,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        gDialog.editorDefault =
            (WNDPROC)SetWindowLongPtrW(gDialog.editor, GWLP_WNDPROC, (LONG_PTR)CurveEditorWndProc);
        gDialog.previewDefault =
            (WNDPROC)SetWindowLongPtrW(gDialog.preview, GWLP_WNDPROC, (LONG_PTR)ShearPreviewWndProc);
        ShearGlobals* g = gDialog.globals;
        CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, IDC_WRAP + g->undefinedAreas);
        // The table must be filled before the editor first paints, since DrawEditor reads it.
        RecomputeCurve();
        UpdatePreview();
        PlainEndInit(dialog);
        return 1;
    }
    case WM_DESTROY:
        EndDrag();
        // The child windows still exist during the dialog's WM_DESTROY, so their own procedures
        // can be put back.
        if (gDialog.editorDefault)
            SetWindowLongPtrW(gDialog.editor, GWLP_WNDPROC, (LONG_PTR)gDialog.editorDefault);
        if (gDialog.previewDefault)
            SetWindowLongPtrW(gDialog.preview, GWLP_WNDPROC, (LONG_PTR)gDialog.previewDefault);
        gDialog.editorDefault = gDialog.previewDefault = nullptr;
        return 0;
    case WM_COMMAND: {
        const int32 id = LOWORD(wParam);
        const int32 code = HIWORD(wParam);
        ShearGlobals* g = gDialog.globals;
        switch (id) {
        case IDOK:
            StoreToParams();
            g->result = noErr;
            EndDialog(dialog, IDOK);
            return 1;
        case IDCANCEL:
            // In this state Cancel reloads the stored parameters and leaves the dialog open;
            // otherwise it closes.
            if (RadioResetCaption()) {
                LoadFromParams(dialog);
                RedrawEditor();
                UpdatePreview();
                return 1;
            }
            EndDialog(dialog, IDCANCEL);
            return 1;
        case IDC_WRAP:
        case IDC_REPEAT_EDGE:
            if (code == BN_CLICKED) {
                CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, id);
                // The reverse of the sum used to check the buttons: id 101 gives 0 and 102 gives
                // 1.
                g->undefinedAreas = (int16)(id - IDC_WRAP);
                UpdatePreview();
            }
            return 1;
        case IDC_DEFAULTS:
            if (code == BN_CLICKED) {
                // Changes the working copy only, so Cancel can still leave the stored parameters
                // as they were.
                g->undefinedAreas = undefinedWrap;
                CheckRadioButton(dialog, IDC_WRAP, IDC_REPEAT_EDGE, IDC_WRAP);
                DefaultCurve(&g->curve);
                RecomputeCurve();
                RedrawEditor();
                UpdatePreview();
            }
            return 1;
        default:
            return 0;
        }
    }
    default:
        return 0;
    }
}

// The plain kit's runner with the Alt-only hook: the dialog has no fields,
// so nothing but the Cancel caption needs watching.
bool RunShearDialog(ShearGlobals* g)
{
    FilterRecord* r = g->record;
    const ShearParams* p = Params(r);
    if (!p) {
        g->result = filterBadParameters;
        return false;
    }
    // Rows before the first point are not written by the spline, so they need a defined value from
    // the start.
    memset(g->curveTable, 0, sizeof g->curveTable);
    CurveFromParams(*p, &g->curve);
    // Must be set before the dialog is created, because WM_INITDIALOG already uses it.
    gDialog.globals = g;
    HWND owner = r->WindowInfo ? (HWND)r->WindowInfo->hostWindow : nullptr;
    InstallRadioDialogHook(PlainInstance());
    SetWatchProperty(r, 1);
    const INT_PTR end = DialogBoxParamW(PlainInstance(), MAKEINTRESOURCEW(IDD_SHEAR), owner, ShearDlgProc, 0);
    SetWatchProperty(r, 0);
    RemoveRadioDialogHook();
    gDialog.globals = nullptr;
    // DialogBoxParamW returns -1 when the dialog could not be created; that ends the same way as a
    // cancel.
    if (end == IDCANCEL || end == -1) {
        g->result = resultAlreadyReported;
        return false;
    }
    return true;
}
