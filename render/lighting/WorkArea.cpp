// The lighting dialog's work area: the preview with every light drawn on
// top, selection by click, moving lights, dragging their handles, new lights
// from the light well and deletion in the trash; also the dialog's other
// window classes (group boxes, light well, trash).
//
// The tracking loops decide by the messages' own times (GetMessageTime),
// never by waiting: a release within 200 ms of the press is a plain click.
#include "render/lighting/LightingDialog.h"

#include "kits/window/WindowHelpers.h"
#include "render/lighting/LightGeometry.h"

namespace {

constexpr char kWorkAreaClass[] = "LW_work_area_window";
constexpr char kPreviewAreaClass[] = "LW_preview_area_window";
constexpr char kGroupBoxClass[] = "LW_group_box_window";
constexpr char kTrashClass[] = "LW_trash_window";
constexpr char kLightWellClass[] = "LW_light_well";
constexpr UINT kClassStyle = 0x20;
constexpr DWORD kClickMs = 200;   // a release sooner than this after the press only selects
// Edge in pixels of the square that DrawBitmap copies, so a larger bitmap is cropped to its top
// left corner.
constexpr int kBitmapEdge = 16;

LRESULT CALLBACK WorkAreaProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK TrashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK LightWellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- drawing ----------------------------------------------------------------------

void DrawBitmap(HDC dc, int bitmapId)
{
    // Loaded afresh for each drawing and deleted at the end, so nothing is cached between paints.
    // A failed load draws nothing and leaves what the caller painted underneath.
    HBITMAP bitmap = LoadBitmapA(LightingInstance(), MAKEINTRESOURCEA(bitmapId));
    if (bitmap == nullptr)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 0, 0, kBitmapEdge, kBitmapEdge, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back in
    // before the DC and then the bitmap are freed.
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

void FillFace(HWND window, HDC dc)
{
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
}

// Keeps the state in the window's user data, where TrashProc reads it for later paints, and also
// draws at once. The direct drawing matters in MoveLight, whose tracking loop takes only mouse
// messages from the queue and so dispatches no posted paint.
void ShowTrash(HWND trash, bool open)
{
    SetWindowLongPtrA(trash, GWLP_USERDATA, open ? 1 : 0);
    HDC dc = GetDC(trash);
    DrawBitmap(dc, open ? kBitmapTrashOpen : kBitmapTrashClosed);
    ReleaseDC(trash, dc);
}

void DrawLightMarker(HDC dc, const Light& light)
{
    const LightPoint c = LightScreenPoint(light);
    HBRUSH brush = CreateSolidBrush(LightDrawingColour(light));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    SetROP2(dc, R2_COPYPEN);
    // GDI leaves out the right and bottom edges, so -3 and +4 give a marker 7 pixels wide with the
    // light's point in the middle: for c.x = 100 it covers columns 97 to 103.
    Ellipse(dc, c.x - 3, c.y - 3, c.x + 4, c.y + 4);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

// Squares inverted under white pen and brush (shown) or black brush and no
// pen (while tracking); either way drawing twice restores the picture.
void DrawHandle(HDC dc, int x, int y, bool tracking)
{
    SetROP2(dc, R2_NOT);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(tracking ? BLACK_BRUSH : WHITE_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(tracking ? NULL_PEN : WHITE_PEN));
    Rectangle(dc, x - 2, y - 2, x + 3, y + 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

// Treats vector0 and vector1 as the two half axes and places each corner at centre + vector0 * cos
// + vector1 * sin. With vector0 (30, 0) and vector1 (0, 10), the step with cos 1 and sin 0 lies 30
// pixels right of the centre, and the one with cos 0 and sin 1 lies 10 below it. The axes need not
// be level or at right angles.
void DrawSpotEllipse(HDC dc, const Light& light, const LightSet& set)
{
    const LightPoint c = LightScreenPoint(light);
    POINT corners[kCircleSteps];
    for (int k = 0; k < kCircleSteps; ++k) {
        corners[k].x = c.x + (int)(light.vector0.x * set.cosTable[k] + light.vector1.x * set.sinTable[k]);
        corners[k].y = c.y + (int)(light.vector0.y * set.cosTable[k] + light.vector1.y * set.sinTable[k]);
    }
    SetROP2(dc, R2_NOT);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // The hollow brush keeps the inside of the ellipse as it is, so just the outline is inverted
    // and a second call with the same light and tables takes it away.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    Polygon(dc, corners, kCircleSteps);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// The footprint alone, inverted: a line for Directional, a circle for Omni,
// a line and an ellipse for Spot.
void DrawFootprint(HDC dc, const Light& light, const LightSet& set)
{
    const LightPoint c = LightScreenPoint(light);
    // The inverting mode stays set in the DC on return. Code that paints normally afterwards has
    // to set R2_COPYPEN itself, as DrawLightMarker does.
    SetROP2(dc, R2_NOT);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    if (light.kind == Omni) {
        const int r = light.radius;
        Ellipse(dc, c.x - r, c.y - r, c.x + r, c.y + r);
    } else {
        MoveToEx(dc, c.x, c.y, nullptr);
        LineTo(dc, c.x + light.vector0.x, c.y + light.vector0.y);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (light.kind == Spot)
        DrawSpotEllipse(dc, light, set);
}

// What the tracking loops toggle: the footprint, with the marker as a
// filled inverted ellipse when withMarker.
void ToggleOutline(HDC dc, const Light& light, const LightSet& set, bool withMarker)
{
    DrawFootprint(dc, light, set);
    if (!withMarker)
        return;
    const LightPoint c = LightScreenPoint(light);
    SetROP2(dc, R2_NOT);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, c.x - 3, c.y - 3, c.x + 4, c.y + 4);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
}

// The current light comes last so that its footprint, marker and handles lie over the other
// markers. Only the current light shows a footprint and handles.
void DrawAllLights(HDC dc, const LightSet& set)
{
    for (int i = 0; i < set.lightCount; ++i)
        if (i != set.currentLight)
            DrawLightMarker(dc, set.lights[i]);
    // Also covers an empty set, where no index is valid.
    if (set.currentLight >= set.lightCount)
        return;
    const Light& light = set.lights[set.currentLight];
    DrawFootprint(dc, light, set);
    DrawLightMarker(dc, light);
    const LightPoint c = LightScreenPoint(light);
    if (light.kind == Omni) {
        const int r = light.radius;
        DrawHandle(dc, c.x - r, c.y, false);
        // The circle's box ends at c + r with that edge left out, so the last pixel drawn is c + r
        // - 1. With c.x = 100 and r = 20 the circle spans columns 80 to 119, and the right handle
        // is centred on 119.
        DrawHandle(dc, c.x + r - 1, c.y, false);
        DrawHandle(dc, c.x, c.y - r, false);
        DrawHandle(dc, c.x, c.y + r - 1, false);
    } else if (light.kind == Directional) {
        DrawHandle(dc, c.x + light.vector0.x, c.y + light.vector0.y, false);
    } else {
        // A spot has four handles, one at either end of both axes of its ellipse, whereas a
        // directional light has a single one at the tip of its line.
        DrawHandle(dc, c.x - light.vector0.x, c.y - light.vector0.y, false);
        DrawHandle(dc, c.x + light.vector0.x, c.y + light.vector0.y, false);
        DrawHandle(dc, c.x - light.vector1.x, c.y - light.vector1.y, false);
        DrawHandle(dc, c.x + light.vector1.x, c.y + light.vector1.y, false);
    }
    SetROP2(dc, R2_COPYPEN);
}

void PaintWorkArea(HWND window, HDC dc, LightSet* set)
{
    // Without a preview to show, the plain face colour is painted here, because WorkAreaProc
    // answers WM_ERASEBKGND without erasing anything.
    if (set == nullptr || set->filterRecord == nullptr || set->filterRecord->DisplayProc == nullptr ||
        set->workAreaMap.baseAddr == nullptr) {
        FillFace(window, dc);
        return;
    }
    RECT client;
    GetClientRect(window, &client);
    const VRect source = set->workAreaMap.bounds;
    // The destination is passed row first, then column. Zero means success, and the lights are
    // drawn only over a picture that was really displayed, since inverted outlines depend on what
    // lies beneath.
    if (set->filterRecord->DisplayProc(&set->workAreaMap, &source, client.top, client.left, dc) == 0)
        DrawAllLights(dc, *set);
}

// RDW_UPDATENOW has the window painted before the call returns, so callers need no running message
// loop to see the result.
void RedrawNow(HWND window)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// ---- tracking ------------------------------------------------------------------------

// The next pointer message of window (moves and the left release), or
// false when the capture was lost.
bool NextPointerMessage(HWND window, MSG* msg)
{
    for (;;) {
        while (PeekMessageA(msg, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
            if (msg->message == WM_MOUSEMOVE || msg->message == WM_LBUTTONUP)
                return true;
        if (GetCapture() != window)
            return false;
        // The 100 ms limit lets the loop come round and notice a lost capture even when no mouse
        // input arrives.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_MOUSE);
    }
}

POINT PointOf(const MSG& msg)
{
    // The signed casts matter while the mouse is captured, when the pointer may be left of or
    // above the window: a low word of 0xFFF6 must become -10, not 65526.
    return POINT{(int16)LOWORD(msg.lParam), (int16)HIWORD(msg.lParam)};
}

// The client area without its outermost pixel on each side. For a client 200 wide this gives 1 to
// 199, and as the right edge is excluded, the usable columns are 1 to 198.
RECT ShrunkClient(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    InflateRect(&r, -1, -1);
    return r;
}

void ClipTo(HDC dc, const RECT& r)
{
    HRGN region = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    SelectClipRgn(dc, region);
    // SelectClipRgn works with a copy of the region, so the original can be deleted straight away.
    DeleteObject(region);
}

// 1 when the light moved, was deleted or the last light came back from the
// trash; 0 for a plain click or a drop outside the work area.
int MoveLight(HWND window, LightSet* set, LONG pressTime)
{
    HWND dialog = GetParent(window);
    // Points into the set's array, so the selection has to stay the same during tracking. After
    // DeleteCurrentLight below, the pointer is not used again.
    Light* light = &set->lights[set->currentLight];
    const ShortPoint start = light->position;
    SetCapture(window);
    MSG msg;
    // Until 200 ms after the press only a release counts (a click).
    bool decided = false, early = false;
    while (!decided) {
        if (!NextPointerMessage(window, &msg)) {
            ReleaseCapture();
            return 0;
        }
        // The unsigned subtraction survives the wrap of the tick counter: a press at 0xFFFFFFF0
        // and a release at 0x00000010 are 32 ms apart, hence a click.
        early = (DWORD)(msg.time - pressTime) < kClickMs;
        if (msg.message == WM_LBUTTONUP && early) {
            ReleaseCapture();
            return 0;
        }
        // A move at 90 ms is swallowed, while a move or release at 250 ms ends the wait. That
        // message stays in msg and is the first one the loop below handles.
        decided = !early;
    }

    HDC dc = GetDC(window);
    const RECT inside = ShrunkClient(window);
    ClipTo(dc, inside);
    HWND trash = GetDlgItem(dialog, idTrash);
    RECT trashRect = {};
    if (trash != nullptr) {
        GetWindowRect(trash, &trashRect);
        // Brings the trash rectangle from screen into work area coordinates, so pointer positions
        // can be tested against it directly.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&trashRect), 2);
    }
    bool shown = false, trashOpen = false, overTrash = false, dropInside = false, click = false;
    for (;;) {
        // A release timed within 200 ms of the press is a click even after
        // moves that came sooner than their own times say (the display's
        // echo of the pointer carries the time it was seen).
        if (msg.message == WM_LBUTTONUP && (DWORD)(msg.time - pressTime) < kClickMs) {
            click = true;
            break;
        }
        const POINT p = PointOf(msg);
        dropInside = PtInRect(&inside, p) != 0;
        overTrash = trash != nullptr && PtInRect(&trashRect, p) != 0;
        // The old outline has to go before the position changes, because ToggleOutline works out
        // where to draw from the light itself.
        if (shown)
            ToggleOutline(dc, *light, *set, true);
        shown = false;
        if (dropInside) {
            // The position is stored relative to the light's origin: with an origin of (40, 10), a
            // pointer at (100, 50) gives (60, 40). Each write of the position in this function is
            // followed by InvalidateLight.
            light->position.x = (int16)(p.x - light->origin.x);
            light->position.y = (int16)(p.y - light->origin.y);
            InvalidateLight(light);
            ToggleOutline(dc, *light, *set, true);
            shown = true;
        }
        // The trash is redrawn only when the pointer enters or leaves it, not at every move.
        if (trash != nullptr && overTrash != trashOpen) {
            trashOpen = overTrash;
            ShowTrash(trash, trashOpen);
        }
        // The release has already passed through the body, so the light lies at the release point.
        // When the capture is lost, the last handled position decides the outcome in the same way
        // as a drop.
        if (msg.message == WM_LBUTTONUP || !NextPointerMessage(window, &msg))
            break;
    }
    if (shown)
        ToggleOutline(dc, *light, *set, true);
    SelectClipRgn(dc, nullptr);
    ReleaseDC(window, dc);
    if (GetCapture() == window)
        ReleaseCapture();
    if (trash != nullptr && trashOpen)
        ShowTrash(trash, false);

    int result = 1;
    if (click) {
        light->position = start;
        InvalidateLight(light);
        result = 0;
    } else if (dropInside) {
        // stays where it was dropped
    } else if (overTrash) {
        // The set must keep at least one light. The last one goes back to its start with a
        // warning, and the result is still 1, so the caller updates the preview.
        if (set->lightCount > 1) {
            DeleteCurrentLight(set);
            SyncLightControls(dialog, set);
        } else {
            light->position = start;
            InvalidateLight(light);
            ShowWarningByIds(strLightNote, strLightLast);
        }
    } else {
        light->position = start;
        InvalidateLight(light);
        result = 0;
    }
    // Clears away the light painted at its old place, which stayed on screen during the move, and
    // shows the final state, including after a click or a refused drop.
    RedrawNow(window);
    return result;
}

// Follows a handle until the release. The modifiers are those of the press.
void DragHandle(HWND window, LightSet* set, int code, POINT press, WPARAM keyState)
{
    Light* light = &set->lights[set->currentLight];
    // The vectors as they were at the press are passed to ApplyHandleDrag at every step, next to
    // the live light that it changes.
    const ShortPoint start0 = light->vector0, start1 = light->vector1;
    const bool shift = (keyState & MK_SHIFT) != 0;
    // Shift wins when both keys are held.
    const bool keepLength = (keyState & MK_CONTROL) != 0 && !shift;
    SetCapture(window);
    HDC dc = GetDC(window);
    const RECT inside = ShrunkClient(window);
    ClipTo(dc, inside);
    DrawFootprint(dc, *light, *set);   // removes the painted outline
    // No clamped point can equal this one, so the first pass always applies the press point
    // itself.
    POINT last = {-32768, -32768};
    POINT p = press;
    MSG msg;
    bool released = false;
    for (;;) {
        // Holds the point inside the shrunk client area: with columns 1 to 198 usable, a pointer
        // at 250 counts as 198 and one at -10 as 1. Moves beyond the edge that clamp to the same
        // point are skipped.
        p.x = p.x < inside.left ? inside.left : p.x >= inside.right ? inside.right - 1 : p.x;
        p.y = p.y < inside.top ? inside.top : p.y >= inside.bottom ? inside.bottom - 1 : p.y;
        if (p.x != last.x || p.y != last.y) {
            DrawFootprint(dc, *light, *set);
            if (ApplyHandleDrag(light, code, p.x, p.y, start0, start1, shift, keepLength))
                InvalidateLight(light);
            DrawFootprint(dc, *light, *set);
            last = p;
        }
        if (released)
            break;
        // Throws away keys typed during the drag. Otherwise a Delete or Tab would wait in the
        // queue and act on the lights once the drag is over.
        while (PeekMessageA(&msg, window, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
        }
        if (!NextPointerMessage(window, &msg))
            break;
        p = PointOf(msg);
        // The flag is tested only after the next pass, so the release point is applied before the
        // loop ends.
        released = msg.message == WM_LBUTTONUP;
    }
    DrawFootprint(dc, *light, *set);
    SelectClipRgn(dc, nullptr);
    ReleaseDC(window, dc);
    if (GetCapture() == window)
        ReleaseCapture();
}

// Carries a new light (or a copy of the current one) from the window that
// got the press until the release; a release inside the work area adds it.
void DragNewLight(HWND from, HWND dialog, LightSet* set, bool duplicate)
{
    // A full set is refused before the capture is taken or the well is blanked, so there is
    // nothing to undo.
    if (set->lightCount >= kMaxLights)
        return;
    HWND workArea = GetDlgItem(dialog, idWorkArea);
    HWND well = GetDlgItem(dialog, idLightWell);
    SetCapture(from);
    if (well != nullptr) {
        HDC dc = GetDC(well);
        // The well looks empty while its light is being carried. UpdateLightWell at the end draws
        // it again, whatever the outcome.
        FillFace(well, dc);
        ReleaseDC(well, dc);
    }
    HCURSOR carried = LoadCursorA(LightingInstance(), MAKEINTRESOURCEA(kCarryCursor));
    // Windows sends no WM_SETCURSOR while the mouse is captured, so the cursor set here stays
    // until it is put back below.
    HCURSOR previous = SetCursor(carried != nullptr ? carried : LoadCursorA(nullptr, IDC_CROSS));
    MSG msg;
    bool released = false;
    while (NextPointerMessage(from, &msg))
        if (msg.message == WM_LBUTTONUP) {
            released = true;
            break;
        }
    SetCursor(previous);
    if (GetCapture() == from)
        ReleaseCapture();

    bool added = false;
    if (released && workArea != nullptr) {
        POINT p = PointOf(msg);
        // The release is in the coordinates of the window that holds the capture, which may be the
        // light well, and has to be converted before it is compared with the work area.
        MapWindowPoints(from, workArea, &p, 1);
        RECT client;
        GetClientRect(workArea, &client);
        // Accepts the same points as ShrunkClient, so a new light cannot be dropped where
        // MoveLight would refuse one. There is no click delay here: an Alt press released on the
        // spot adds a copy.
        if (p.x > client.left && p.x < client.right - 1 && p.y > client.top && p.y < client.bottom - 1)
            added = duplicate ? DuplicateCurrentLight(set, p.x, p.y) : AddLightAt(set, p.x, p.y);
    }
    if (added) {
        SyncLightControls(dialog, set);
        UpdatePreview(dialog, set);
    } else if (workArea != nullptr) {
        RedrawNow(workArea);
    }
    UpdateLightWell(dialog, set);
}

// ---- window procedures -------------------------------------------------------------

void SelectByKey(HWND window, HWND dialog, LightSet* set, bool backwards)
{
    if (set->lightCount <= 1)
        return;
    const int count = set->lightCount;
    // Going back adds count - 1 instead of subtracting 1, which keeps the value from turning
    // negative: with 3 lights and light 0 current, (0 + 2) % 3 selects light 2.
    set->currentLight = (uint16)((set->currentLight + (backwards ? count - 1 : 1)) % count);
    SyncLightControls(dialog, set);
    RedrawNow(window);
}

void PressInWorkArea(HWND window, LightSet* set, WPARAM keyState, POINT p)
{
    HWND dialog = GetParent(window);
    SetFocus(window);
    int code = hitNone;
    int hit = -1;
    if (set->currentLight < set->lightCount) {
        // The current light is tested first and with its handles, so it wins where lights overlap.
        // The others can be hit only at their centre, in array order.
        code = HitTestLight(set->lights[set->currentLight], p.x, p.y, true);
        if (code != hitNone)
            hit = set->currentLight;
    }
    for (int i = 0; hit < 0 && i < set->lightCount; ++i)
        if (i != set->currentLight && HitTestLight(set->lights[i], p.x, p.y, false) == hitCentre) {
            hit = i;
            code = hitCentre;
        }
    if (hit < 0)
        return;
    // The selection changes before tracking starts, because MoveLight, DragHandle and
    // DuplicateCurrentLight all work on the current light. One press can thus select a light and
    // move it.
    if (hit != set->currentLight) {
        set->currentLight = (uint16)hit;
        SyncLightControls(dialog, set);
        RedrawNow(window);
    }
    // Taken before the tracking loops fetch further messages; MoveLight measures its click time
    // from here.
    const LONG pressTime = GetMessageTime();
    bool update = false;
    if (code == hitCentre) {
        if (GetKeyState(VK_MENU) < 0) {
            DragNewLight(window, dialog, set, true);
        } else {
            update = MoveLight(window, set, pressTime) == 1;
        }
        // The move may have deleted a light, which makes room for a new one in a set that was
        // full.
        UpdateLightWell(dialog, set);
    } else {
        DragHandle(window, set, code, p, keyState);
        update = true;
    }
    if (update)
        UpdatePreview(dialog, set);
}

LRESULT CALLBACK WorkAreaProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND dialog = GetParent(window);
    LightSet* set = DialogSet(dialog);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        PaintWorkArea(window, dc, set);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;   // the preview covers it
    case WM_GETDLGCODE:
        // Without these codes the dialog manager would keep Tab, Escape and the arrows for itself.
        // As it then no longer turns Escape into a cancel, WM_KEYUP sends that command.
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_KEYUP:
        if (set == nullptr)
            break;
        if (wParam == VK_TAB) {
            SelectByKey(window, dialog, set, GetKeyState(VK_SHIFT) < 0);
        } else if (wParam == VK_ESCAPE) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(idCancel, BN_CLICKED), 0);
        } else if (wParam == VK_DELETE) {
            if (set->lightCount > 1) {
                DeleteCurrentLight(set);
                UpdateLightWell(dialog, set);
                SyncLightControls(dialog, set);
                UpdatePreview(dialog, set);
            } else {
                ShowWarningByIds(strLightNote, strLightLast);
            }
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (set == nullptr)
            break;
        PressInWorkArea(window, set, wParam, POINT{(int16)LOWORD(lParam), (int16)HIWORD(lParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The heading gap of each group box: from 4 pixels left of its label to 4
// pixels right of its heading control.
void HeadingGap(HWND box, int* gapLeft, int* gapRight)
{
    int label = 0, control = 0;
    switch (GetDlgCtrlID(box)) {
    case idGroupStyle: label = idStyleLabel, control = idStyleList; break;
    case idGroupLight: label = idKindLabel, control = idKindList; break;
    case idGroupProperties: label = idPropertiesLabel, control = idPropertiesLabel; break;
    case idGroupTexture: label = idTextureLabel, control = idTextureList; break;
    }
    *gapLeft = *gapRight = 0;
    HWND dialog = GetParent(box);
    HWND first = GetDlgItem(dialog, label), last = GetDlgItem(dialog, control);
    if (first == nullptr || last == nullptr)
        return;
    RECT a, b;
    GetWindowRect(first, &a);
    GetWindowRect(last, &b);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&a), 2);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&b), 2);
    *gapLeft = a.left - 4;
    *gapRight = b.right + 4;
}

// Selects the pen, draws and restores the old one, so the caller may delete its pen afterwards.
// The :: picks the GDI function of the same name.
void Polyline(HDC dc, HPEN pen, const POINT* points, int count)
{
    HGDIOBJ old = SelectObject(dc, pen);
    ::Polyline(dc, points, count);
    SelectObject(dc, old);
}

void PaintGroupBox(HWND box, HDC dc)
{
    RECT c;
    GetClientRect(box, &c);
    int g1, g2;
    HeadingGap(box, &g1, &g2);
    const int l = c.left, t = c.top, r = c.right, b = c.bottom;
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    // One open path from the gap's left end round the box to its right end. The highlight lines
    // follow it one pixel further right and down, which makes the frame look etched.
    const POINT dark[] = {{g1, t}, {l, t}, {l, b - 2}, {r - 2, b - 2}, {r - 2, t}, {g2, t}};
    Polyline(dc, shadow, dark, 6);
    const POINT bright1[] = {{g1, t + 1}, {l + 1, t + 1}, {l + 1, b - 3}};
    const POINT bright2[] = {{l, b - 1}, {r - 1, b - 1}, {r - 1, t}};
    const POINT bright3[] = {{r - 3, t + 1}, {g2, t + 1}};
    Polyline(dc, light, bright1, 3);
    Polyline(dc, light, bright2, 3);
    Polyline(dc, light, bright3, 2);
    DeleteObject(shadow);
    DeleteObject(light);
}

LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        PaintGroupBox(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_NCHITTEST)
        return HTTRANSPARENT;   // the controls inside take the pointer
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK TrashProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillFace(window, dc);
        // The flag is the one ShowTrash stores. A new window's user data is zero, so the trash
        // starts out closed.
        DrawBitmap(dc, GetWindowLongPtrA(window, GWLP_USERDATA) ? kBitmapTrashOpen : kBitmapTrashClosed);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK LightWellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillFace(window, dc);
        DrawBitmap(dc, IsWindowEnabled(window) ? kBitmapLightWell : kBitmapLightWellOff);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ENABLE:
        // The bitmap depends on the enabled state, so a change of state needs a repaint. A
        // disabled well gets no mouse input and thus starts no drag.
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN: {
        HWND dialog = GetParent(window);
        if (LightSet* set = DialogSet(dialog))
            DragNewLight(window, dialog, set, false);
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// One row per window class. Without faceBackground the class has no brush, and the window's own
// painting must cover whatever it needs covered.
struct ClassEntry {
    const char* name;
    WNDPROC procedure;
    bool faceBackground;
    int extraBytes;
};

const ClassEntry kClasses[] = {
    {kSliderClass, SliderProc, true, 4},
    {kWorkAreaClass, WorkAreaProc, false, 0},
    {kPreviewAreaClass, DefWindowProcA, false, 0},
    {kGroupBoxClass, GroupBoxProc, false, 0},
    {kTrashClass, TrashProc, true, 0},
    {kLightWellClass, LightWellProc, true, 0},
};

}  // namespace

bool RegisterLightingClasses()
{
    for (const ClassEntry& entry : kClasses) {
        WNDCLASSA wc = {};
        wc.style = kClassStyle;
        wc.lpfnWndProc = entry.procedure;
        wc.cbWndExtra = entry.extraBytes;
        wc.hInstance = LightingInstance();
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = entry.faceBackground ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
        wc.lpszClassName = entry.name;
        // A class that is already registered counts as success, so a repeated call does no harm.
        // Any other failure removes the whole table again, leaving no partial set behind.
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            UnregisterLightingClasses();
            return false;
        }
    }
    return true;
}

// Results are ignored, since after a failed registration some classes may not exist. Windows
// refuses to unregister a class that still has windows, so the dialog must be gone first.
void UnregisterLightingClasses()
{
    for (const ClassEntry& entry : kClasses)
        UnregisterClassA(entry.name, LightingInstance());
}

void UpdateLightWell(HWND dialog, const LightSet* set)
{
    HWND well = GetDlgItem(dialog, idLightWell);
    if (well == nullptr)
        return;
    EnableWindow(well, set->lightCount < kMaxLights);
    // Needed even when the enabled state stays the same: WM_ENABLE comes only on a change, yet
    // DragNewLight may have blanked the well.
    RedrawItem(dialog, idLightWell);
}
