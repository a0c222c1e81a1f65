// The dialogs of indexedexport: RGB options (101) with its preview (102),
// the indexed options and preview (103), the preview and colour-table
// controls, the tool buttons, the colour-count pop-up, the message hook and
// the file and colour choosers.

#include <windows.h>
#include <commdlg.h>

#include <stdlib.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "hostapi/SupportLibraryUI.h"
#include "exporters/indexedexport/DialogLogic.h"
#include "exporters/indexedexport/GifExportJob.h"
#include "exporters/indexedexport/PaletteFiles.h"
#include "exporters/indexedexport/resource.h"

namespace indexedexport {

namespace {

// Runs the modal option and preview dialogs of the GIF export and the file and colour choosers
// they open, and writes the user's choices into the export job. The window procedures share their
// state through gPreview, which OpenPreview fills and ClosePreview clears, and the RGB options
// dialog keeps its own in gRgb. A message hook watches the keyboard for them, for the temporary
// hand, the Cancel label and the cursor. The control classes have to be registered before a dialog
// using them is created, and are unregistered once it has gone. For an RGB image the options are
// taken into the job first, and the preview then shows a trial conversion made from them.
const char kPreviewClass[] = "GIF89_Preview";
const char kClutClass[] = "GIF89_CLUT";
const char kToolButtonClass[] = "ToolButton";
const char kPopoutClass[] = "PopoutMenu";

constexpr int32 kMaxLoadedFiles = 16;

// One preview dialog at a time per module.
struct PreviewState {
    HWND dialog = nullptr;
    GifExportJob* job = nullptr;
    bool indexedDialog = false;
    // Borrowed from the job, either its index buffer or its mask result, and never freed here.
    // While null, the preview paints plain grey and ignores presses.
    const uint8* indexes = nullptr;     // the index image shown
    int32 stride = 0;
    int32 rows = 0, columns = 0;
    ZoomRatio zoom{1, 1};
    int32 fitLimit = 1;
    int32 left = 0, top = 0;            // visible source origin
    // The control's client area less a border of one pixel on each side.
    int32 viewWidth = 0, viewHeight = 0;
    ToolChoice tool{kKindHand, false, false};
    // Starts false, so the RGB preview cannot pick colours. The indexed dialog turns it on while
    // no mask is in force.
    bool pickingAllowed = false;
    // One flag for each palette index. The flags stay here while the dialog is open and reach the
    // job only on OK.
    uint8 picked[256]{};
    int16 transparentIndex = -1;        // shown in the preview colour (RGB preview, mask result)
    uint8 previewColour[3]{192, 192, 192};
    bool spaceHeld = false;
    // A press in the preview: the tool it started and where.
    Tool pressTool = kToolNone;
    POINT pressPoint{};
    // The origin at the moment of the press. A drag is measured from here and not from the
    // previous move, so rounding at other ratios than 1:1 does not add up.
    int32 pressLeft = 0, pressTop = 0;
    bool pressed = false;
};

// Reset by assigning a fresh PreviewState. Its null dialog then tells the message filter that no
// preview is open.
PreviewState gPreview;
HHOOK gHook = nullptr;
// The dialog that F1 presses in its controls are forwarded to. It changes as the preview opens
// over the options dialog and closes again.
HWND gHookDialog = nullptr;
HWND gOptionsDialog = nullptr;          // dialog 101 or 103: its Cancel follows Alt

bool KeyHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// Shows the Reset label while Alt is held, matching the IDCANCEL handlers, which reset instead of
// closing in that case. The filter calls this for nearly every dialog message, so the text is set
// only when it differs, which spares the button constant repainting.
void CancelFollowsAlt(HWND dialog)
{
    if (!dialog)
        return;
    char want[32], have[32];
    LoadModuleString(KeyHeld(VK_MENU) ? IDS_RESET : IDS_CANCEL, want, sizeof want);
    GetDlgItemTextA(dialog, IDCANCEL, have, sizeof have);
    if (strcmp(want, have) != 0)
        SetDlgItemTextA(dialog, IDCANCEL, want);
}

// ---- the preview's view arithmetic ----------------------------------------------------

int32 SourceWidth() { return gPreview.viewWidth * gPreview.zoom.denominator / gPreview.zoom.numerator; }
// The number of image rows the view covers at the current ratio: a view of 200 covers 600 rows at
// 1:3 and 100 at 2:1. Multiplying before dividing keeps the fraction until the end.
int32 SourceHeight() { return gPreview.viewHeight * gPreview.zoom.denominator / gPreview.zoom.numerator; }

// Pulls the origin back so that the view stays within the image. The order matters: when the image
// is smaller than the view the maximum is negative, for example 100 - 300 = -200, and the later
// test against zero brings the origin back to 0.
void ClipView()
{
    const int32 maxLeft = gPreview.columns - SourceWidth(), maxTop = gPreview.rows - SourceHeight();
    if (gPreview.left > maxLeft)
        gPreview.left = maxLeft;
    if (gPreview.top > maxTop)
        gPreview.top = maxTop;
    if (gPreview.left < 0)
        gPreview.left = 0;
    if (gPreview.top < 0)
        gPreview.top = 0;
}

void ShowZoom()
{
    char text[32];
    wsprintfA(text, "%2d : %2d", gPreview.zoom.numerator, gPreview.zoom.denominator);
    SetDlgItemTextA(gPreview.dialog, IDC_ZOOM_LABEL, text);
}

void RedrawPreview()
{
    InvalidateRect(GetDlgItem(gPreview.dialog, IDC_PREVIEW), nullptr, FALSE);
    InvalidateRect(GetDlgItem(gPreview.dialog, IDC_CLUT), nullptr, FALSE);
}

// Changes the ratio while keeping the given image pixel in the middle of the view, as far as
// ClipView allows. The new ratio must be stored first, because SourceWidth and SourceHeight read
// it.
void SetZoom(ZoomRatio zoom, int32 centreX, int32 centreY)
{
    gPreview.zoom = zoom;
    gPreview.left = centreX - SourceWidth() / 2;
    gPreview.top = centreY - SourceHeight() / 2;
    ClipView();
    ShowZoom();
    RedrawPreview();
}

// The image pixel under a point of the preview's client area, or false.
bool ImagePoint(POINT p, int32& x, int32& y)
{
    // The 1 taken off is the border. With the origin at 40 and a ratio of 1:2, client x 11 gives
    // 40 + 10 * 2 / 1 = 60.
    x = gPreview.left + (p.x - 1) * gPreview.zoom.denominator / gPreview.zoom.numerator;
    y = gPreview.top + (p.y - 1) * gPreview.zoom.denominator / gPreview.zoom.numerator;
    // The client point is tested as well as the result, because a point left of or above the
    // bitmap can still give a valid pixel once the origin is added.
    return p.x >= 1 && p.y >= 1 && x < gPreview.columns && y < gPreview.rows;
}

// Both painters ask here, so the preview and the colour table agree. A transparentIndex of -1
// matches no entry.
bool EntryShownAsTransparent(int32 i)
{
    return gPreview.picked[i] || i == gPreview.transparentIndex;
}

// Scales the visible part of the index image into a temporary 8-bit bitmap by nearest pixel and
// lets the bitmap's colour table supply the colours. A picked entry therefore changes one table
// colour while the indexes stay as they are.
void PaintPreview(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH grey = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    if (!gPreview.indexes) {
        FillRect(dc, &client, grey);
        EndPaint(window, &paint);
        return;
    }
    const int32 n = gPreview.zoom.numerator, d = gPreview.zoom.denominator;
    // The size on screen of what remains right of and below the origin, then cut to the view. An
    // image 100 wide at 2:1 with its origin at 40 leaves 60 * 2 / 1 = 120 pixels.
    int32 width = (gPreview.columns - gPreview.left) * n / d, height = (gPreview.rows - gPreview.top) * n / d;
    if (width > gPreview.viewWidth)
        width = gPreview.viewWidth;
    if (height > gPreview.viewHeight)
        height = gPreview.viewHeight;
    // Bitmap rows start on multiples of four bytes, so a width of 101 takes 104.
    const int32 rowBytes = (width + 3) & ~3;
    // The colour table must follow the header directly, because the pair is passed to Windows as
    // one BITMAPINFO.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info{};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = width;
    info.header.biHeight = height;     // bottom-up
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biClrUsed = 256;
    const uint8* palette = gPreview.job->palette;
    for (int32 i = 0; i < 256; ++i) {
        const bool clear = EntryShownAsTransparent(i);
        info.colours[i].rgbRed = clear ? gPreview.previewColour[0] : palette[i];
        info.colours[i].rgbGreen = clear ? gPreview.previewColour[1] : palette[256 + i];
        info.colours[i].rgbBlue = clear ? gPreview.previewColour[2] : palette[512 + i];
    }
    // Asks for at least one row even when nothing is visible. Both allocations are tested before
    // use, and after a failure just the grey background is painted.
    uint8* bits = reinterpret_cast<uint8*>(NewPtr(rowBytes * (height > 0 ? height : 1)));
    // The source column of each screen column. It is the same for each row, so the division is
    // done once per column and not once per pixel.
    int32* columnOf = reinterpret_cast<int32*>(NewPtr(4 * (width > 0 ? width : 1)));
    FillRect(dc, &client, grey);
    if (bits && columnOf && width > 0 && height > 0) {
        for (int32 x = 0; x < width; ++x)
            columnOf[x] = gPreview.left + x * d / n;
        for (int32 y = 0; y < height; ++y) {
            const uint8* source = gPreview.indexes + (gPreview.top + y * d / n) * gPreview.stride;
            // The bitmap is stored bottom-up, so screen row 0 goes into the last row of the
            // buffer.
            uint8* out = bits + (height - 1 - y) * rowBytes;
            for (int32 x = 0; x < width; ++x)
                out[x] = source[columnOf[x]];
        }
        // Drawn at (1, 1), which leaves room for the border and matches the offset that ImagePoint
        // takes off.
        SetDIBitsToDevice(dc, 1, 1, width, height, 0, 0, 0, height, bits,
                          reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        RECT border{0, 0, width + 2, height + 2};
        FrameRect(dc, &border, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    if (bits)
        DisposePtr(reinterpret_cast<Ptr>(bits));
    if (columnOf)
        DisposePtr(reinterpret_cast<Ptr>(columnOf));
    EndPaint(window, &paint);
}

void UpdateColourButton();

// The one place where picks change. It refuses the -1 that ClutCellAt gives outside the cells, and
// anything while picking is off. A pick that changes nothing returns early, so dragging over one
// colour does not redraw at each move.
void PickEntry(int32 index, bool add)
{
    if (index < 0 || index > 255 || !gPreview.pickingAllowed)
        return;
    if (gPreview.picked[index] == (add ? 1 : 0))
        return;
    gPreview.picked[index] = add ? 1 : 0;
    RedrawPreview();
    UpdateColourButton();
}

// Mouse messages carry the Shift and Control state of their own moment, which is used where there
// is one. Alt is not among those flags and comes from the keyboard state, while Space comes from
// the message filter, which swallows that key.
ModifierKeys CurrentKeys(WPARAM mouseFlags, bool fromMouse)
{
    ModifierKeys keys{};
    keys.space = gPreview.spaceHeld;
    keys.shift = fromMouse ? (mouseFlags & MK_SHIFT) != 0 : KeyHeld(VK_SHIFT);
    keys.control = fromMouse ? (mouseFlags & MK_CONTROL) != 0 : KeyHeld(VK_CONTROL);
    keys.alt = KeyHeld(VK_MENU);
    return keys;
}

HCURSOR CursorFor(Tool tool)
{
    switch (tool) {
    case kToolHand: return LoadCursor(nullptr, IDC_SIZEALL);
    case kToolZoomIn:
    case kToolZoomOut: return LoadCursor(nullptr, IDC_CROSS);
    case kToolAddColour:
    case kToolRemoveColour: return LoadCursor(nullptr, IDC_UPARROW);
    default: return LoadCursor(nullptr, IDC_ARROW);
    }
}

// Zooming waits for the release, so one click makes one step. The eyedropper acts on the press, on
// moves and on the release, so a drag picks each colour it meets. The hand does nothing here,
// because PreviewProc moves the origin itself.
void ApplyPreviewTool(Tool tool, POINT p, bool release)
{
    int32 x = 0, y = 0;
    const bool inside = ImagePoint(p, x, y);
    switch (tool) {
    case kToolZoomIn:
    case kToolZoomOut:
        // The clicked pixel becomes the centre of the new view.
        if (release && inside)
            SetZoom(tool == kToolZoomIn ? ZoomInStep(gPreview.zoom) : ZoomOutStep(gPreview.zoom, gPreview.fitLimit),
                    x, y);
        break;
    case kToolAddColour:
    case kToolRemoveColour:
        if (inside)
            PickEntry(gPreview.indexes[y * gPreview.stride + x], tool == kToolAddColour);
        break;
    default:
        break;
    }
}

LRESULT CALLBACK PreviewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Sign extension matters while the mouse is captured: a point one pixel left of the control
    // arrives as 65535 in the low word and must be read as -1.
    POINT p{(short)LOWORD(lParam), (short)HIWORD(lParam)};
    switch (message) {
    case WM_PAINT:
        PaintPreview(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims that the background is erased. PaintPreview fills the whole client area itself,
        // so erasing here would only add flicker.
        return 1;
    case WM_SETCURSOR:
        SetCursor(CursorFor(ToolUnderPointer(gPreview.tool, kOverPreview, CurrentKeys(0, false))));
        return TRUE;
    case WM_LBUTTONDOWN:
        if (!gPreview.indexes)
            return 0;
        // Capture keeps the moves and the release coming when the pointer leaves the control, so a
        // drag can end anywhere.
        SetCapture(window);
        gPreview.pressed = true;
        // The tool is fixed at the press. Letting go of a modifier key in the middle of a drag
        // does not switch it.
        gPreview.pressTool = ToolUnderPointer(gPreview.tool, kOverPreview, CurrentKeys(wParam, true));
        gPreview.pressPoint = p;
        gPreview.pressLeft = gPreview.left;
        gPreview.pressTop = gPreview.top;
        ApplyPreviewTool(gPreview.pressTool, p, false);
        return 0;
    case WM_MOUSEMOVE:
        if (!gPreview.pressed)
            return 0;
        if (gPreview.pressTool == kToolHand) {
            const int32 n = gPreview.zoom.numerator, d = gPreview.zoom.denominator;
            // Screen distance turned into image distance: at 1:2 a drag of 10 pixels to the right
            // moves the origin 20 columns to the left, so the image follows the pointer.
            gPreview.left = gPreview.pressLeft - (p.x - gPreview.pressPoint.x) * d / n;
            gPreview.top = gPreview.pressTop - (p.y - gPreview.pressPoint.y) * d / n;
            ClipView();
            RedrawPreview();
        } else {
            ApplyPreviewTool(gPreview.pressTool, p, false);
        }
        return 0;
    case WM_LBUTTONUP:
        if (!gPreview.pressed)
            return 0;
        gPreview.pressed = false;
        ReleaseCapture();
        ApplyPreviewTool(gPreview.pressTool, p, true);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- the colour table ------------------------------------------------------------

void PaintClut(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const uint8* palette = gPreview.job ? gPreview.job->palette : nullptr;
    const int32 count = gPreview.job ? gPreview.job->colourCount : 0;
    HPEN black = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    // Draws 256 cells whatever the count. Entries below the count get a swatch and the rest are
    // crossed out. ClutCellAt is the inverse of this layout, so both must keep the same pitch:
    // entry 34 is column 2 of row 1, drawn at (22, 11).
    for (int32 i = 0; palette && i < 256; ++i) {
        const int32 x = (i % kClutColumns) * kClutPitch, y = (i / kClutColumns) * kClutPitch;
        RECT cell{x, y, x + kClutSwatchWidth, y + kClutSwatchHeight};
        if (i < count) {
            const bool clear = EntryShownAsTransparent(i);
            HBRUSH brush = CreateSolidBrush(clear ? RGB(gPreview.previewColour[0], gPreview.previewColour[1],
                                                        gPreview.previewColour[2])
                                                  : RGB(palette[i], palette[256 + i], palette[512 + i]));
            FillRect(dc, &cell, brush);
            DeleteObject(brush);
            // The white frame vanishes against the white background, so a black one marks the
            // picked entries.
            FrameRect(dc, &cell, static_cast<HBRUSH>(GetStockObject(gPreview.picked[i] ? BLACK_BRUSH : WHITE_BRUSH)));
        } else {
            HGDIOBJ old = SelectObject(dc, black);
            MoveToEx(dc, cell.left, cell.top, nullptr);
            LineTo(dc, cell.right, cell.bottom);
            MoveToEx(dc, cell.right - 1, cell.top, nullptr);
            // LineTo leaves out its end point, so the target lies one pixel past the corner.
            LineTo(dc, cell.left - 1, cell.bottom);
            SelectObject(dc, old);
        }
    }
    EndPaint(window, &paint);
}

LRESULT CALLBACK ClutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintClut(window);
        return 0;
    case WM_SETCURSOR:
        // In the RGB preview the table is for display only. Passing kOverOther gives kToolNone
        // there, and with it the plain arrow.
        SetCursor(CursorFor(ToolUnderPointer(gPreview.tool, gPreview.indexedDialog ? kOverColourTable : kOverOther,
                                             CurrentKeys(0, false))));
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
        // Moves count only with the left button down, so the user can sweep across several
        // swatches.
        if (message == WM_MOUSEMOVE && !(wParam & MK_LBUTTON))
            return 0;
        if (!gPreview.indexedDialog)
            return 0;
        const Tool tool = ToolUnderPointer(gPreview.tool, kOverColourTable, CurrentKeys(wParam, true));
        if (tool == kToolAddColour || tool == kToolRemoveColour) {
            const int32 index = ClutCellAt((short)LOWORD(lParam), (short)HIWORD(lParam));
            // Keeps picks to entries that exist. The -1 for a point outside the cells passes this
            // test and is turned away by PickEntry.
            if (gPreview.job && index < gPreview.job->colourCount)
                PickEntry(index, tool == kToolAddColour);
        }
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- tool buttons ---------------------------------------------------------------------

bool ToolButtonPressed(int32 id)
{
    return (id == IDC_HAND_BUTTON && gPreview.tool.current == kKindHand) ||
           (id == IDC_ZOOM_BUTTON && gPreview.tool.current == kKindZoom) ||
           (id == IDC_EYEDROPPER_BUTTON && gPreview.tool.current == kKindEyedropper);
}

void PaintToolButton(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT r;
    GetClientRect(window, &r);
    const int32 id = GetDlgCtrlID(window);
    const bool pressed = ToolButtonPressed(id);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The glyph: a hand, a magnifier with + or -, a dropper with + or -.
    const bool enabled = IsWindowEnabled(window) != 0;
    HPEN pen = CreatePen(PS_SOLID, 1, enabled ? RGB(0, 0, 0) : RGB(128, 128, 128));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    if (id == IDC_HAND_BUTTON) {
        // Four fingers, at offsets -3, -1, 1 and 3 from the centre, above the palm drawn below.
        for (int32 f = -3; f <= 3; f += 2) {
            MoveToEx(dc, cx + f, cy + 4, nullptr);
            LineTo(dc, cx + f, cy - 5);
        }
        Rectangle(dc, cx - 4, cy, cx + 5, cy + 6);
    } else if (id == IDC_ZOOM_BUTTON) {
        Ellipse(dc, cx - 6, cy - 6, cx + 3, cy + 3);
        MoveToEx(dc, cx + 2, cy + 2, nullptr);
        LineTo(dc, cx + 6, cy + 6);
        MoveToEx(dc, cx - 4, cy - 2, nullptr);
        LineTo(dc, cx + 1, cy - 2);
        // The horizontal bar is there for both directions. The upright stroke turns the minus into
        // a plus when the tool zooms in.
        if (!gPreview.tool.zoomOut) {
            MoveToEx(dc, cx - 2, cy - 4, nullptr);
            LineTo(dc, cx - 2, cy + 1);
        }
    } else {
        MoveToEx(dc, cx - 5, cy + 5, nullptr);
        LineTo(dc, cx + 3, cy - 3);
        Rectangle(dc, cx + 1, cy - 6, cx + 6, cy - 1);
        MoveToEx(dc, cx - 6, cy - 4, nullptr);
        LineTo(dc, cx - 1, cy - 4);
        if (!gPreview.tool.removeColour) {
            MoveToEx(dc, cx - 4, cy - 6, nullptr);
            LineTo(dc, cx - 4, cy - 1);
        }
    }
    // The old objects go back first, because GDI does not delete a pen that is still selected into
    // a device context.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    if (!enabled) {
        // Greyed with a checker pattern over the face.
        for (int32 y = r.top + 2; y < r.bottom - 2; ++y)
            for (int32 x = r.left + 2 + (y & 1); x < r.right - 2; x += 2)
                SetPixel(dc, x, y, GetSysColor(COLOR_BTNFACE));
    }
    EndPaint(window, &paint);
}

// Repaints all three buttons, because choosing one tool also raises the button of the tool before
// it. A button the dialog does not have is skipped.
void RedrawToolButtons()
{
    const int32 ids[3] = {IDC_HAND_BUTTON, IDC_ZOOM_BUTTON, IDC_EYEDROPPER_BUTTON};
    for (int32 id : ids)
        if (HWND button = GetDlgItem(gPreview.dialog, id))
            InvalidateRect(button, nullptr, TRUE);
}

LRESULT CALLBACK ToolButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int32 id = GetDlgCtrlID(window);
    switch (message) {
    case WM_PAINT:
        PaintToolButton(window);
        return 0;
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN: {
        const bool alt = KeyHeld(VK_MENU);
        if (id == IDC_HAND_BUTTON) {
            gPreview.tool.current = kKindHand;
        } else if (id == IDC_ZOOM_BUTTON) {
            // Alt with a click reverses the button's direction and selects the tool in the same
            // step. A plain click keeps the direction last used.
            if (alt)
                gPreview.tool.zoomOut = !gPreview.tool.zoomOut;
            gPreview.tool.current = kKindZoom;
        } else if (id == IDC_EYEDROPPER_BUTTON) {
            if (alt)
                gPreview.tool.removeColour = !gPreview.tool.removeColour;
            gPreview.tool.current = kKindEyedropper;
        }
        RedrawToolButtons();
        return 0;
    }
    // The first click of the pair has already selected the tool through WM_LBUTTONDOWN. The second
    // sets the zoom: the hand goes to the fit ratio around the image's middle, and the zoom tool
    // to 1:1 around the present centre, which is worked out at the old ratio before SetZoom stores
    // the new one.
    case WM_LBUTTONDBLCLK:
        if (id == IDC_HAND_BUTTON)
            SetZoom(ZoomRatio{1, gPreview.fitLimit}, gPreview.columns / 2, gPreview.rows / 2);
        else if (id == IDC_ZOOM_BUTTON)
            SetZoom(ZoomRatio{1, 1}, gPreview.left + SourceWidth() / 2, gPreview.top + SourceHeight() / 2);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- the colour-count pop-up ----------------------------------------------------------

LRESULT CALLBACK PopoutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT r;
        GetClientRect(window, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
        const int32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
        // A triangle pointing down, in four lines of 7, 5, 3 and 1 pixels.
        for (int32 i = 0; i < 4; ++i) {
            MoveToEx(dc, cx - 3 + i, cy - 1 + i, nullptr);
            LineTo(dc, cx + 4 - i, cy - 1 + i);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_LBUTTONDOWN:
        // Reports the click as a standard button would, so the dialog handles it among its other
        // WM_COMMAND cases. It acts on the press and not on the release.
        if (IsWindowEnabled(window))
            SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(IDC_POPOUT, BN_CLICKED), (LPARAM)window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterClassOnce(const char* name, WNDPROC proc, HBRUSH background, UINT style)
{
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

void RegisterPreviewClasses()
{
    RegisterClassOnce(kPreviewClass, PreviewProc, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)), 0);
    RegisterClassOnce(kClutClass, ClutProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), 0);
    // Windows sends WM_LBUTTONDBLCLK only to classes with CS_DBLCLKS, and the fit and 1:1
    // shortcuts depend on it.
    RegisterClassOnce(kToolButtonClass, ToolButtonProc, nullptr, CS_DBLCLKS);
}

// Windows refuses to unregister a class while a window of it exists, so this has to run after the
// modal dialog has returned.
void UnregisterPreviewClasses()
{
    UnregisterClassA(kPreviewClass, ModuleInstance());
    UnregisterClassA(kClutClass, ModuleInstance());
    UnregisterClassA(kToolButtonClass, ModuleInstance());
}

// ---- the message hook -------------------------------------------------------------

LRESULT CALLBACK MessageFilter(int code, WPARAM wParam, LPARAM lParam)
{
    MSG* msg = reinterpret_cast<MSG*>(lParam);
    // The hook sees messages taken from the queue by a modal dialog's own loop, before the dialog
    // handles them. A return of 1 swallows the message, and anything else goes on to the next
    // hook.
    if (code == MSGF_DIALOGBOX && msg) {
        if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR) &&
            msg->wParam == VK_SPACE && gPreview.dialog) {
            // Space is the temporary hand, never a button press.
            gPreview.spaceHeld = msg->message != WM_KEYUP;
            return 1;
        }
        // F1 typed in a control is posted again to the dialog itself. The test of the window lets
        // that posted copy through, which would otherwise be posted again without end.
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && gHookDialog && msg->hwnd != gHookDialog) {
            PostMessageA(gHookDialog, WM_KEYDOWN, VK_F1, 0);
            return 1;
        }
        CancelFollowsAlt(gOptionsDialog);
        // Shift or Control can change the tool while the pointer stands still, and Windows sends
        // WM_SETCURSOR only for mouse movement. The filter therefore sends it itself to the
        // preview or the table when the pointer is over one of them.
        if (gPreview.dialog && (msg->message == WM_MOUSEMOVE || msg->message == WM_KEYDOWN ||
                                msg->message == WM_KEYUP || msg->message == WM_NULL)) {
            POINT p;
            GetCursorPos(&p);
            HWND under = WindowFromPoint(p);
            if (under == GetDlgItem(gPreview.dialog, IDC_PREVIEW) || under == GetDlgItem(gPreview.dialog, IDC_CLUT))
                SendMessageA(under, WM_SETCURSOR, (WPARAM)under, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        }
    }
    return CallNextHookEx(gHook, code, wParam, lParam);
}

// Installs one hook for the current thread only. While it is in place a further call just changes
// which dialog it serves.
void InstallDialogHook(HWND dialog)
{
    if (!gHook)
        gHook = SetWindowsHookExA(WH_MSGFILTER, MessageFilter, nullptr, GetCurrentThreadId());
    gHookDialog = dialog;
}

}  // namespace

// Removes the module's message-filter hook, if installed, and forgets the
// dialog it served.
void RemoveDialogHook()
{
    // The handle is cleared afterwards, so a second call has nothing to remove. The dialogs call
    // this as they close, and the functions that run them call it again for the case where a
    // dialog ended in another way.
    if (gHook)
        UnhookWindowsHookEx(gHook);
    gHook = nullptr;
    gHookDialog = nullptr;
}

namespace {

// ---- the preview dialogs' common set-up ------------------------------------------------

void OpenPreview(HWND dialog, GifExportJob& job, bool indexedDialog, const uint8* indexes, int32 stride)
{
    // Starts from the defaults, so that no picks, zoom or press survive from an earlier preview.
    // Callers set the tool, picking and the transparent index after this call, as it would wipe
    // them.
    gPreview = PreviewState();
    gPreview.dialog = dialog;
    gPreview.job = &job;
    gPreview.indexedDialog = indexedDialog;
    gPreview.indexes = indexes;
    gPreview.stride = stride;
    gPreview.rows = job.record->ImageRows;
    gPreview.columns = job.record->ImageColumns;
    // A copy, so that a colour chosen in the indexed dialog stays out of the job until OK.
    memcpy(gPreview.previewColour, job.transparencyColour, 3);
    HWND preview = GetDlgItem(dialog, IDC_PREVIEW);
    RECT r;
    GetWindowRect(preview, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    // A width divisible by 4: the bitmap rows need no padding.
    const int32 width = (r.right - r.left) & ~3;
    SetWindowPos(preview, nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
    gPreview.viewWidth = width - 2;
    gPreview.viewHeight = r.bottom - r.top - 2;
    // Needs the final view size. A control 302 wide becomes 300 and its view 298, so an image 1000
    // wide gives (1000 + 297) / 298 = 4 across, and the preview opens at 1:4 unless the height
    // asks for more.
    gPreview.fitLimit = PreviewFitLimit(gPreview.columns, gPreview.rows, gPreview.viewWidth, gPreview.viewHeight);
    gPreview.zoom = ZoomRatio{1, gPreview.fitLimit};
    ShowZoom();
    InstallDialogHook(dialog);
}

// Called before EndDialog, while the controls still exist. If they repaint after this they find no
// indexes and no job, and draw plain grey or white instead of reading the job's buffers.
void ClosePreview()
{
    RemoveDialogHook();
    gPreview = PreviewState();
}

// The colour matters only when something will be transparent, so its button is enabled with at
// least one picked entry or with a mask in force.
void UpdateColourButton()
{
    if (!gPreview.indexedDialog)
        return;
    bool any = false;
    for (int32 i = 0; i < 256 && !any; ++i)
        any = gPreview.picked[i] != 0;
    // The cast holds only because the test above has passed: indexedDialog is set for an
    // IndexedGifExportJob and for no other job.
    IndexedGifExportJob* job = static_cast<IndexedGifExportJob*>(gPreview.job);
    const bool enable = any || job->maskInForce;
    EnableWindow(GetDlgItem(gPreview.dialog, IDC_COLOUR_BUTTON), enable);
    EnableWindow(GetDlgItem(gPreview.dialog, IDC_COLOUR_LABEL), enable);
}

// ---- colour choosing ---------------------------------------------------------------------

bool PickTransparencyColour(ExportModuleRecord* record, HWND owner, int32 promptId, uint8 colour[3])
{
    // A string with its length in the first byte. The text is loaded from the second byte on, and
    // the buffer size keeps the length within one byte.
    char prompt[256];
    const int length = LoadModuleString(promptId, prompt + 1, sizeof prompt - 1);
    prompt[0] = static_cast<char>(length);
    // Set in advance, so that a host without the callback and a host whose callback gives this
    // same error both lead to the Windows colour dialog below.
    int16 result = errPlugInHostInsufficient;
    ColorPickerRequest request{};
    if (record->PickColourProc) {
        request.size = sizeof request;
        for (int i = 0; i < 3; ++i)
            request.colour[i] = colour[i];
        request.prompt = reinterpret_cast<const uint8*>(prompt);
        result = record->PickColourProc(&request);
    }
    if (result == noErr) {
        // The host's components are wider than a byte and are held to 0-255 before narrowing: 300
        // becomes 255, where a bare cast would give 44.
        for (int i = 0; i < 3; ++i)
            colour[i] = static_cast<uint8>(request.colour[i] < 0 ? 0 : request.colour[i] > 255 ? 255 : request.colour[i]);
        return true;
    }
    // Any other error, a cancelled picker included, leaves the colour as it was and does not open
    // a second dialog.
    if (result != errPlugInHostInsufficient)
        return false;
    // Static because ChooseColor writes the user's custom colours back into this array, which
    // keeps them for the next call while the module stays loaded.
    static COLORREF custom[16] = {RGB(0, 0, 0),       RGB(255, 0, 0),     RGB(255, 128, 0),   RGB(255, 255, 128),
                                  RGB(255, 255, 0),   RGB(128, 255, 0),   RGB(0, 255, 0),     RGB(0, 255, 128),
                                  RGB(128, 255, 255), RGB(0, 255, 255),   RGB(0, 0, 255),     RGB(128, 0, 255),
                                  RGB(0, 128, 255),   RGB(255, 128, 255), RGB(255, 0, 255),   RGB(255, 255, 255)};
    CHOOSECOLORA choose{};
    choose.lStructSize = sizeof choose;
    choose.hwndOwner = owner;
    choose.rgbResult = RGB(colour[0], colour[1], colour[2]);
    choose.lpCustColors = custom;
    choose.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!ChooseColorA(&choose))
        return false;
    colour[0] = GetRValue(choose.rgbResult);
    colour[1] = GetGValue(choose.rgbResult);
    colour[2] = GetBValue(choose.rgbResult);
    return true;
}

void DrawColourButton(const DRAWITEMSTRUCT* item, const uint8 colour[3])
{
    RECT r = item->rcItem;
    HBRUSH brush = CreateSolidBrush(IsWindowEnabled(item->hwndItem) ? RGB(colour[0], colour[1], colour[2])
                                                                     : GetSysColor(COLOR_BTNFACE));
    FillRect(item->hDC, &r, brush);
    DeleteObject(brush);
    FrameRect(item->hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// ---- dialog 102: RGB preview -------------------------------------------------------------

INT_PTR CALLBACK PreviewDialogProcBody(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        GifExportJob* job = reinterpret_cast<GifExportJob*>(lParam);
        CenterWindow(dialog, 259);
        // The index buffer has to hold the trial conversion already, which ShowRgbPreview makes
        // before it opens this dialog.
        OpenPreview(dialog, *job, false, job->indexBuffer, job->indexStride);
        gPreview.transparentIndex = job->transparentIndex;
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ClosePreview();
            EndDialog(dialog, LOWORD(wParam));
        }
        return TRUE;
    }
    return FALSE;
}

// ---- dialog 101: RGB options -------------------------------------------------------------

struct RgbDialogState {
    // Belongs to RunRgbOptions' caller, while the rest of the state lasts only as long as the
    // dialog.
    RgbGifExportJob* job;
    // Paths of the palette files loaded in this session. loadedKinds runs parallel to it, and the
    // list's item data points into both.
    char loadedFiles[kMaxLoadedFiles][256];
    OSType loadedKinds[kMaxLoadedFiles];
    int32 loadedCount;
    // Keeps the exact entry from being deleted twice, since a second deletion would take the
    // adaptive entry instead.
    bool exactRemoved;
};

// Points to a local of RunRgbOptions and is valid only while that function runs its dialog.
RgbDialogState* gRgb = nullptr;

// Decodes the item data of the selected entry: values below 100 are a palette kind, and 100 or
// more a loaded file, so 102 means slot 2. fileSlot is written only for a file, so callers set it
// to -1 beforehand. With nothing selected the answer is adaptive.
int32 SelectedKind(HWND dialog, int32* fileSlot)
{
    HWND list = GetDlgItem(dialog, IDC_PALETTE_LIST);
    const LRESULT data = SendMessageA(list, CB_GETITEMDATA, SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    if (data >= 100) {
        if (fileSlot)
            *fileSlot = static_cast<int32>(data - 100);
        return kPaletteFromFile;
    }
    return data == CB_ERR ? kPaletteAdaptive : static_cast<int32>(data);
}

// Searches by item data and not by position, because positions shift when the exact entry is
// removed.
void SelectKind(HWND dialog, LRESULT data)
{
    HWND list = GetDlgItem(dialog, IDC_PALETTE_LIST);
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageA(list, CB_GETITEMDATA, i, 0) == data)
            SendMessageA(list, CB_SETCURSEL, i, 0);
}

void SetCountText(HWND dialog, int32 count)
{
    SetDlgItemInt(dialog, IDC_COUNT_EDIT, count, FALSE);
}

void EnableCountControls(HWND dialog, bool enable)
{
    EnableWindow(GetDlgItem(dialog, IDC_COUNT_EDIT), enable);
    EnableWindow(GetDlgItem(dialog, IDC_COUNT_LABEL), enable);
    EnableWindow(GetDlgItem(dialog, IDC_POPOUT), enable);
}

// The same upper limit that TakeRgbSettings accepts, so the default passes its check.
void DefaultCount(HWND dialog)
{
    SetCountText(dialog, gRgb->job->record->TransparencyPresent ? 255 : 256);
}

// Puts the controls into their starting state, both when the dialog opens and when Cancel is
// pressed with Alt. Palette files already loaded stay in the list, and only the selection moves.
void ResetRgbDialog(HWND dialog, bool opening)
{
    RgbGifExportJob& job = *gRgb->job;
    const bool transparency = job.record->TransparencyPresent != 0;
    EnableWindow(GetDlgItem(dialog, IDC_TRANSPARENCY_GROUP), transparency);
    EnableWindow(GetDlgItem(dialog, IDC_COLOUR_BUTTON), transparency);
    EnableWindow(GetDlgItem(dialog, IDC_COLOUR_LABEL), transparency);
    if (!job.exactUsable()) {
        if (opening && !gRgb->exactRemoved) {
            HWND list = GetDlgItem(dialog, IDC_PALETTE_LIST);
            // Position 0 is the exact entry, because WM_INITDIALOG adds it first. Once it is gone,
            // position 0 is the adaptive palette, which the selection below relies on here and at
            // later resets.
            SendMessageA(list, CB_DELETESTRING, 0, 0);
            gRgb->exactRemoved = true;
        }
        SendDlgItemMessageA(dialog, IDC_PALETTE_LIST, CB_SETCURSEL, 0, 0);
        DefaultCount(dialog);
        EnableCountControls(dialog, true);
    } else {
        SelectKind(dialog, kPaletteExact);
        SetCountText(dialog, job.exactList.count);
        // An exact palette has as many colours as the image, so its count is shown but cannot be
        // edited.
        EnableCountControls(dialog, false);
    }
    job.transparencyColour[0] = job.transparencyColour[1] = job.transparencyColour[2] = 192;
    CheckDlgButton(dialog, IDC_BEST_MATCH, BST_UNCHECKED);
    EnableWindow(GetDlgItem(dialog, IDC_BEST_MATCH), FALSE);
    InvalidateRect(GetDlgItem(dialog, IDC_COLOUR_BUTTON), nullptr, TRUE);
}

void PaletteListChanged(HWND dialog)
{
    RgbGifExportJob& job = *gRgb->job;
    int32 slot = -1;
    const int32 kind = SelectedKind(dialog, &slot);
    if (kind == kPaletteExact) {
        EnableCountControls(dialog, false);
        SetCountText(dialog, job.exactList.count);
    } else {
        EnableCountControls(dialog, true);
        // A starting value for the kinds that can be edited. For a palette file it is replaced
        // below by the file's own count, and it stays when the file cannot be loaded.
        DefaultCount(dialog);
    }
    if (kind == kPaletteFromFile && slot >= 0) {
        const int16 result = job.LoadPaletteFile(gRgb->loadedFiles[slot], gRgb->loadedKinds[slot]);
        if (result != noErr)
            ShowPaletteError(dialog, result, gRgb->loadedFiles[slot]);
        else
            SetCountText(dialog, job.fixedCount);
    }
    const bool fixed = kind == kPaletteSystem || kind == kPaletteFromFile;
    EnableWindow(GetDlgItem(dialog, IDC_BEST_MATCH), fixed);
    // TakeRgbSettings reads the check mark even when the box is disabled, so a mark left over from
    // a fixed palette has to be cleared here.
    if (!fixed)
        CheckDlgButton(dialog, IDC_BEST_MATCH, BST_UNCHECKED);
}

void LoadPaletteButton(HWND dialog)
{
    RgbGifExportJob& job = *gRgb->job;
    GifFileRef fileRef;
    OSType kind = 0;
    if (RunFileDialog(dialog, nullptr, fileRef, true, IDS_OPEN_FILTER, &kind) != noErr)
        return;
    const char* path = FileRefPath(fileRef);
    // Loaded before it is listed, so a file that cannot be read shows its error and gets no entry.
    const int16 result = job.LoadPaletteFile(path, kind);
    if (result != noErr) {
        ShowPaletteError(dialog, result, path);
        return;
    }
    int32 slot = gRgb->loadedCount < kMaxLoadedFiles ? gRgb->loadedCount++ : kMaxLoadedFiles - 1;
    // RunFileDialog accepts no name over 255 bytes, which is the most a slot of 256 holds with its
    // terminator.
    strcpy(gRgb->loadedFiles[slot], path);
    gRgb->loadedKinds[slot] = kind;
    HWND list = GetDlgItem(dialog, IDC_PALETTE_LIST);
    const LRESULT item = SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)(path + BaseNameOffset(path)));
    // The offset of 100 keeps file slots apart from the palette kinds, and SelectedKind takes it
    // off again.
    SendMessageA(list, CB_SETITEMDATA, item, 100 + slot);
    // Selecting from code sends no CBN_SELCHANGE, so PaletteListChanged does not run and the lines
    // below set the controls themselves.
    SendMessageA(list, CB_SETCURSEL, item, 0);
    EnableCountControls(dialog, true);
    SetCountText(dialog, job.fixedCount);
    EnableWindow(GetDlgItem(dialog, IDC_BEST_MATCH), TRUE);
}

void ShowCountMenu(HWND dialog)
{
    HMENU menu = LoadMenuA(ModuleInstance(), MAKEINTRESOURCEA(IDM_COUNTS));
    if (!menu)
        return;
    HMENU popup = GetSubMenu(menu, 0);
    EnableMenuItem(popup, IDM_COUNT_256,
                   MF_BYCOMMAND | (gRgb->job->record->TransparencyPresent ? MF_GRAYED : MF_ENABLED));
    const UINT current = GetDlgItemInt(dialog, IDC_COUNT_EDIT, nullptr, FALSE);
    // Relies on consecutive menu ids from IDM_COUNT_FIRST to IDM_COUNT_256. Each item's text is
    // itself the number, so with 64 in the edit field the item reading 64 gets the check mark.
    for (UINT id = IDM_COUNT_FIRST; id <= IDM_COUNT_256; ++id) {
        char text[8];
        GetMenuStringA(popup, id, text, sizeof text, MF_BYCOMMAND);
        CheckMenuItem(popup, id, MF_BYCOMMAND | (static_cast<UINT>(atoi(text)) == current ? MF_CHECKED : MF_UNCHECKED));
    }
    RECT r;
    GetWindowRect(GetDlgItem(dialog, IDC_POPOUT), &r);
    // With TPM_RETURNCMD the choice comes back as the result and no WM_COMMAND is sent. A menu
    // dismissed without a choice gives 0.
    const UINT chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, 0,
                                       dialog, nullptr);
    if (chosen >= IDM_COUNT_FIRST && chosen <= IDM_COUNT_256) {
        char text[8];
        GetMenuStringA(popup, chosen, text, sizeof text, MF_BYCOMMAND);
        SetDlgItemTextA(dialog, IDC_COUNT_EDIT, text);
    }
    // Destroys the popup too, since it is a submenu of this menu.
    DestroyMenu(menu);
}

// Count, interlace, caption, best match, kind and colour into the job;
// false when the count is out of range (EditFail has said so).
bool TakeRgbSettings(HWND dialog)
{
    RgbGifExportJob& job = *gRgb->job;
    const int32 maximum = job.record->TransparencyPresent ? 255 : 256;
    int32 slot = -1;
    const int32 kind = SelectedKind(dialog, &slot);
    // Used as it stands for the exact palette, whose count is not the user's to choose and is not
    // validated.
    int32 count = job.exactList.count;
    if (kind != kPaletteExact) {
        if (!ValidateDlgLong(dialog, IDC_COUNT_EDIT, 2, maximum, &count, 1)) {
            EditFail(dialog, IDC_COUNT_EDIT, 2, maximum);
            return false;
        }
    }
    // From here on the job is changed. A rejected count has returned already and leaves the job
    // untouched.
    job.requestedCount = count;
    job.interlace = IsDlgButtonChecked(dialog, IDC_INTERLACE) == BST_CHECKED;
    job.exportCaption = IsDlgButtonChecked(dialog, IDC_CAPTION) == BST_CHECKED;
    job.bestMatch = IsDlgButtonChecked(dialog, IDC_BEST_MATCH) == BST_CHECKED;
    job.paletteKind = kind;
    // The system palette is loaded only now, whereas a file palette was loaded when its entry was
    // selected. Here only its path and kind are recorded.
    if (kind == kPaletteSystem)
        job.LoadSystemPalette();
    if (kind == kPaletteFromFile && slot >= 0) {
        strcpy(job.paletteFile, gRgb->loadedFiles[slot]);
        job.paletteFileKind = gRgb->loadedKinds[slot];
    }
    return true;
}

void ShowRgbPreview(HWND dialog)
{
    RgbGifExportJob& job = *gRgb->job;
    // Assemble sets the palette, count and transparent index for the trial. The old values are put
    // back at the end, after a failure as well, so looking at a preview leaves these three as they
    // were.
    uint8 saved[kPaletteBytes];
    memcpy(saved, job.palette, kPaletteBytes);
    const int32 savedCount = job.colourCount;
    const int16 savedTransparent = job.transparentIndex;
    int16 result = job.Assemble();
    if (result == noErr)
        result = job.ConvertPixels();
    if (result == noErr) {
        RegisterPreviewClasses();
        // While the preview is open, Alt must not relabel the Cancel button of the options dialog
        // behind it.
        gOptionsDialog = nullptr;
        DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_RGB_PREVIEW), dialog, PreviewDialogProcBody,
                        reinterpret_cast<LPARAM>(&job));
        RemoveDialogHook();
        UnregisterPreviewClasses();
        gOptionsDialog = dialog;
        // Closing the preview removed the shared hook, so the options dialog has to install it
        // again to get its F1 and Cancel handling back.
        InstallDialogHook(dialog);
    }
    memcpy(job.palette, saved, kPaletteBytes);
    job.colourCount = savedCount;
    job.transparentIndex = savedTransparent;
}

INT_PTR CALLBACK RgbOptionsProcBody(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        CenterWindow(dialog, 259);
        gOptionsDialog = dialog;
        InstallDialogHook(dialog);
        RgbGifExportJob& job = *gRgb->job;
        CheckDlgButton(dialog, IDC_INTERLACE, BST_CHECKED);
        CheckDlgButton(dialog, IDC_CAPTION, job.exportCaption && job.HasCaption() ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_CAPTION), job.HasCaption());
        HWND list = GetDlgItem(dialog, IDC_PALETTE_LIST);
        // The order must match the consecutive strings from IDS_PALETTE_EXACT on, and the exact
        // kind must come first, because ResetRgbDialog deletes position 0.
        const int32 kinds[3] = {kPaletteExact, kPaletteAdaptive, kPaletteSystem};
        for (int32 i = 0; i < 3; ++i) {
            char text[64];
            LoadModuleString(IDS_PALETTE_EXACT + i, text, sizeof text);
            const LRESULT item = SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)text);
            SendMessageA(list, CB_SETITEMDATA, item, kinds[i]);
        }
        ResetRgbDialog(dialog, true);
        return TRUE;
    }
    case WM_DRAWITEM:
        if (wParam == IDC_COLOUR_BUTTON) {
            DrawColourButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), gRgb->job->transparencyColour);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // With an invalid count the dialog stays open, so the user can correct it.
            if (TakeRgbSettings(dialog)) {
                RemoveDialogHook();
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        case IDCANCEL:
            if (KeyHeld(VK_MENU)) {
                ResetRgbDialog(dialog, false);
            } else {
                RemoveDialogHook();
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        case IDC_PREVIEW_BUTTON:
            if (TakeRgbSettings(dialog))
                ShowRgbPreview(dialog);
            return TRUE;
        case IDC_LOAD:
            LoadPaletteButton(dialog);
            return TRUE;
        case IDC_COLOUR_BUTTON:
            if (PickTransparencyColour(gRgb->job->record, dialog, IDS_PICK_PROMPT, gRgb->job->transparencyColour))
                InvalidateRect(GetDlgItem(dialog, IDC_COLOUR_BUTTON), nullptr, TRUE);
            return TRUE;
        case IDC_POPOUT:
            ShowCountMenu(dialog);
            return TRUE;
        case IDC_PALETTE_LIST:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                PaletteListChanged(dialog);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// ---- dialog 103: indexed options and preview ----------------------------------------------

void ShowIndexedSource(HWND dialog, IndexedGifExportJob& job)
{
    // Points the preview at the mask's result or back at the image's own indexes. Rows of the mask
    // result follow each other without padding, so its stride is the column count.
    if (job.maskInForce) {
        gPreview.indexes = job.mask.result;
        gPreview.stride = job.record->ImageColumns;
        gPreview.transparentIndex = job.mask.transparentIndex;
    } else {
        gPreview.indexes = job.indexBuffer;
        gPreview.stride = job.indexStride;
        gPreview.transparentIndex = -1;
    }
    // Picks and a mask exclude each other. MergePickedColours ignores the picks when it is given a
    // mask, so the eyedropper is switched off with it.
    gPreview.pickingAllowed = !job.maskInForce;
    EnableWindow(GetDlgItem(dialog, IDC_EYEDROPPER_BUTTON), !job.maskInForce);
    RedrawPreview();
    UpdateColourButton();
}

void ResetIndexedDialog(HWND dialog, IndexedGifExportJob& job)
{
    memset(gPreview.picked, 0, sizeof gPreview.picked);
    // Has to come before ShowIndexedSource, which looks at maskInForce to choose the image and to
    // allow picking again.
    job.DropMask();
    job.transparencyColour[0] = job.transparencyColour[1] = job.transparencyColour[2] = 192;
    memcpy(gPreview.previewColour, job.transparencyColour, 3);
    // Goes back to the adding eyedropper but keeps the direction of the zoom button.
    gPreview.tool = ToolChoice{kKindEyedropper, gPreview.tool.zoomOut, false};
    SendDlgItemMessageA(dialog, IDC_SOURCE_LIST, CB_SETCURSEL, 0, 0);
    ShowIndexedSource(dialog, job);
    RedrawToolButtons();
    InvalidateRect(GetDlgItem(dialog, IDC_COLOUR_BUTTON), nullptr, TRUE);
}

void SourceListChanged(HWND dialog, IndexedGifExportJob& job)
{
    const LRESULT choice = SendDlgItemMessageA(dialog, IDC_SOURCE_LIST, CB_GETCURSEL, 0, 0);
    // Position 0 is the entry for picked colours. The error value for no selection is negative and
    // is treated the same way.
    if (choice <= 0) {
        job.DropMask();
        gPreview.pickingAllowed = true;
        ShowIndexedSource(dialog, job);
        return;
    }
    // The positions equal the channel numbers, because WM_INITDIALOG puts one entry before them
    // and then adds the channels from 1 upwards.
    const int32 channel = static_cast<int32>(choice);
    const bool inverted = KeyHeld(VK_MENU);
    // Choosing the same channel with the same Alt state again changes nothing, so the mask is not
    // rebuilt and the chosen tool is kept.
    if (job.maskInForce && job.maskChannel == channel && job.maskInverted == inverted)
        return;
    if (job.ApplyMask(channel, inverted) != noErr)
        return;
    // The eyedropper is about to be disabled, so the hand takes over as the current tool.
    gPreview.tool.current = kKindHand;
    ShowIndexedSource(dialog, job);
    RedrawToolButtons();
}

INT_PTR CALLBACK IndexedOptionsProcBody(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null before OpenPreview has run and again after ClosePreview. Windows sends some messages
    // before WM_INITDIALOG, which is why the other cases test the pointer and WM_INITDIALOG takes
    // the job from lParam.
    IndexedGifExportJob* job = static_cast<IndexedGifExportJob*>(gPreview.job);
    switch (message) {
    case WM_INITDIALOG: {
        job = reinterpret_cast<IndexedGifExportJob*>(lParam);
        CenterWindow(dialog, 259);
        OpenPreview(dialog, *job, true, job->indexBuffer, job->indexStride);
        gOptionsDialog = dialog;
        gPreview.tool = ToolChoice{kKindEyedropper, false, false};
        gPreview.pickingAllowed = true;
        CheckDlgButton(dialog, IDC_INTERLACE, job->interlace ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_CAPTION, job->exportCaption && job->HasCaption() ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(dialog, IDC_CAPTION), job->HasCaption());
        HWND list = GetDlgItem(dialog, IDC_SOURCE_LIST);
        char text[256];
        LoadModuleString(IDS_PICKED_COLOURS, text, sizeof text);
        SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)text);
        ExportModuleRecord* record = job->record;
        for (int32 channel = 1; channel < record->PlaneCount; ++channel) {
            text[0] = 0;
            Handle name = nullptr;
            int32 simple = 0;
            // The host's suites are optional, so each link is tested before it is called. If any
            // is missing, or the host answers with an error, the text stays empty and a numbered
            // name is used below.
            if (record->PropertyProcs && record->PropertyProcs->getPropertyProc &&
                record->PropertyProcs->getPropertyProc(kHostSignature, propChannelName, channel, &simple, &name) ==
                    noErr &&
                name && record->HandleProcs && record->HandleProcs->lockProc) {
                int32 size = HostGetHandleSize(record->HandleProcs, name);
                // Limits a long name to what fits in text with its terminator. The handle's bytes
                // are copied by size and carry no terminator of their own here, so one is added.
                if (size > 180)
                    size = 180;
                const char* bytes = reinterpret_cast<const char*>(record->HandleProcs->lockProc(name, 0));
                if (bytes) {
                    memcpy(text, bytes, size);
                    text[size] = 0;
                }
            }
            if (name)
                HostDisposeHandle(record->HandleProcs, name);
            // Also catches a channel whose name is empty. Channel 2 then gets the resource text
            // followed by 2.
            if (!text[0]) {
                char format[64];
                LoadModuleString(IDS_ALPHA_CHANNEL, format, sizeof format);
                wsprintfA(text, "%s %d", format, channel);
            }
            SendMessageA(list, CB_ADDSTRING, 0, (LPARAM)text);
        }
        SendMessageA(list, CB_SETCURSEL, 0, 0);
        const bool channels = record->PlaneCount > 1;
        EnableWindow(list, channels);
        EnableWindow(GetDlgItem(dialog, IDC_SOURCE_LABEL), channels);
        EnableWindow(GetDlgItem(dialog, IDC_COLOUR_BUTTON), FALSE);
        EnableWindow(GetDlgItem(dialog, IDC_COLOUR_LABEL), FALSE);
        SetDlgItemInt(dialog, IDC_COLOUR_COUNT, job->colourCount, FALSE);
        return TRUE;
    }
    case WM_DRAWITEM:
        if (wParam == IDC_COLOUR_BUTTON && job) {
            DrawColourButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), gPreview.previewColour);
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
        if (!job)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:
            job->interlace = IsDlgButtonChecked(dialog, IDC_INTERLACE) == BST_CHECKED;
            job->exportCaption = IsDlgButtonChecked(dialog, IDC_CAPTION) == BST_CHECKED;
            // Picks and colour must be copied before ClosePreview, which clears the state they are
            // held in. Cancel skips this copy, so the picks made in the dialog are dropped.
            memcpy(job->picked, gPreview.picked, sizeof job->picked);
            memcpy(job->transparencyColour, gPreview.previewColour, 3);
            ClosePreview();
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            if (KeyHeld(VK_MENU)) {
                ResetIndexedDialog(dialog, *job);
            } else {
                ClosePreview();
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        case IDC_COLOUR_BUTTON:
            if (PickTransparencyColour(job->record, dialog, IDS_PICK_PROMPT, gPreview.previewColour)) {
                InvalidateRect(GetDlgItem(dialog, IDC_COLOUR_BUTTON), nullptr, TRUE);
                RedrawPreview();
            }
            return TRUE;
        case IDC_SOURCE_LIST:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                SourceListChanged(dialog, *job);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}  // namespace

// The exported dialog procedures.
extern "C" __declspec(dllexport) INT_PTR CALLBACK RgbOptionsProc(HWND d, UINT m, WPARAM w, LPARAM l)
{
    return RgbOptionsProcBody(d, m, w, l);
}
extern "C" __declspec(dllexport) INT_PTR CALLBACK PreviewDialogProc(HWND d, UINT m, WPARAM w, LPARAM l)
{
    return PreviewDialogProcBody(d, m, w, l);
}
extern "C" __declspec(dllexport) INT_PTR CALLBACK IndexedOptionsProc(HWND d, UINT m, WPARAM w, LPARAM l)
{
    return IndexedOptionsProcBody(d, m, w, l);
}

int16 RunRgbOptions(RgbGifExportJob& job)
{
    RgbDialogState state{};
    state.job = &job;
    // Must be set before the dialog is created, because its WM_INITDIALOG already reads the job
    // through it.
    gRgb = &state;
    RegisterClassOnce(kPopoutClass, PopoutProc, nullptr, 0);
    const INT_PTR result = DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_RGB_OPTIONS), OwnerWindow(job.record),
                                           RgbOptionsProc, 0);
    RemoveDialogHook();
    UnregisterClassA(kPopoutClass, ModuleInstance());
    gOptionsDialog = nullptr;
    gRgb = nullptr;
    // Any ending other than OK gives 1, so the caller cannot tell a cancelled dialog from one that
    // failed to open.
    return result == IDOK ? noErr : 1;
}

int16 RunIndexedOptions(IndexedGifExportJob& job)
{
    RegisterPreviewClasses();
    const INT_PTR result = DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(IDD_INDEXED_OPTIONS),
                                           OwnerWindow(job.record), IndexedOptionsProc, reinterpret_cast<LPARAM>(&job));
    RemoveDialogHook();
    gPreview = PreviewState();
    gOptionsDialog = nullptr;
    UnregisterPreviewClasses();
    // Unlike RunRgbOptions, this tells a cancelled dialog, userCanceledErr, from one that could
    // not be shown, for which DialogBoxParam gives a value other than IDCANCEL.
    if (result == IDOK)
        return noErr;
    return result == IDCANCEL ? userCanceledErr : 1;
}

// ---- file choosing -------------------------------------------------------------------

void ShowPaletteError(HWND owner, int16 result, const char* path)
{
    char format[512], text[768], title[128];
    // A load result of -2 has a message of its own, and other errors share the general one. Both
    // texts receive the file's base name.
    LoadModuleString(result == -2 ? IDS_COLOUR_SPACES : IDS_BAD_PALETTE, format, sizeof format);
    LoadModuleString(IDS_TITLE, title, sizeof title);
    wsprintfA(text, format, path + BaseNameOffset(path));
    MessageBoxA(owner, text, title, MB_OK | MB_ICONWARNING);
}

int16 RunFileDialog(HWND owner, const char* initialPath, GifFileRef& fileRef, bool open, int32 filterId, OSType* kind)
{
    char filter[512];
    // Windows expects the filter as null-separated strings with an empty one at the end. The bars
    // of the resource text become those nulls, and a text ending in a bar thus ends in two.
    const int length = LoadModuleString(filterId, filter, sizeof filter - 1);
    for (int i = 0; i < length; ++i)
        if (filter[i] == '|')
            filter[i] = 0;
    filter[length] = 0;
    char title[128];
    LoadModuleString(IDS_TITLE, title, sizeof title);
    char folder[260] = "", name[260] = "";
    if (initialPath) {
        const int32 base = BaseNameOffset(initialPath);
        // lstrcpyn counts the terminator, so base + 1 copies the folder with its separator: for
        // C:\a\b.gif the base starts at 5 and the folder is C:\a\.
        lstrcpynA(folder, initialPath, base + 1 < 260 ? base + 1 : 260);
        lstrcpynA(name, initialPath + base, sizeof name);
    }
    // Repeats only when a file to open has an unknown extension. name keeps the rejected choice,
    // so the dialog comes up again with it filled in.
    for (;;) {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFilter = filter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = name;
        ofn.nMaxFile = sizeof name;
        ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
        ofn.lpstrTitle = title;
        ofn.lpstrDefExt = open ? "pal" : "gif";
        ofn.Flags = open ? 0xD806 : 0xC806;
        const BOOL chosen = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
        // A name too long for the path buffers ends the same way as a cancelled dialog.
        if (!chosen || strlen(name) > static_cast<size_t>(kMaxPathBytes))
            return userCanceledErr;
        if (open) {
            const char* dot = strrchr(name + BaseNameOffset(name), '.');
            // Parallel to the consecutive extension strings from IDS_EXT_PAL on. The comparison
            // starts at the dot and ignores case, so .PAL and .pal are the same.
            const uint32 kinds[3] = {kPaletteRiff, kPaletteColourTable, kPaletteSwatches};
            int32 found = -1;
            for (int32 i = 0; i < 3 && dot; ++i) {
                char extension[16];
                LoadModuleString(IDS_EXT_PAL + i, extension, sizeof extension);
                if (lstrcmpiA(dot, extension) == 0)
                    found = i;
            }
            if (found < 0) {
                char format[512], text[768];
                LoadModuleString(IDS_BAD_EXTENSION, format, sizeof format);
                char base[260];
                lstrcpynA(base, name + BaseNameOffset(name), sizeof base);
                if (char* baseDot = strrchr(base, '.'))
                    *baseDot = 0;
                wsprintfA(text, format, base);
                MessageBoxA(owner, text, title, MB_OK | MB_ICONWARNING);
                continue;
            }
            // kind may be null. It is written only when opening, so a caller that saves gets
            // nothing through it.
            if (kind)
                *kind = kinds[found];
        }
        SetFileRefPath(fileRef, name);
        return noErr;
    }
}

}  // namespace indexedexport
