/*
 * Runs the child window that shows a camera: it paints the camera's bitmap, turns mouse messages
 * into tool events and scrolls. ViewProc finds the EditorView through a pointer in the window's
 * extra bytes and hands it the message; mouse positions pass through the ViewMapping to the
 * current tool, and update rectangles through it to the camera's DrawView. The mapping holds
 * copies of the camera's zoom and image rectangle, so SyncCamera has to refresh them before they
 * are relied on. The functions at the end reach the view through the camera and tolerate a camera
 * without one.
 */
#include "shapewrap/editor/Views.h"

#include <windows.h>

#include "shapewrap/Module.h"
#include "shapewrap/OffscreenBitmap.h"
#include "shapewrap/Palette.h"
#include "shapewrap/ViewPainter.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/Panel.h"
#include "shapewrap/editor/ViewMapping.h"

namespace {

const char kViewClass[] = "TridiViewClass";
constexpr int kHostBackground = 1, kHostFrame = 11;

// The camera's offscreen bitmap onto the view: palette indices through the
// selected palette, the destination given bottom-up.
class ScreenPainter : public BitmapPainter {
public:
    IntRect target{0, 0, 0, 0};  // client pixels of the work rectangle
    void EndView(Camera& camera, const ViewRect&, const IntRect& work, void* deviceContext) override
    {
        const OffscreenBitmap* bitmap = static_cast<const OffscreenBitmap*>(camera.viewBitmap);
        if (!bitmap || !bitmap->pixels || work.width <= 0 || work.height <= 0)
            return;
        // With DIB_PAL_COLORS the colour table holds 16-bit palette indices instead of colours.
        // The table maps each index to itself, so a pixel value selects the palette entry of the
        // same number.
        struct {
            BITMAPINFOHEADER header;
            WORD indices[256];
        } info = {};
        info.header.biSize = sizeof info.header;
        // The width is the full row stride, padding included, so that rows line up; work.x and
        // work.width then pick the columns. Windows expects DIB rows in multiples of four bytes.
        info.header.biWidth = bitmap->rowBytes;
        // The work rows alone, read from their first row.
        info.header.biHeight = -work.height;
        info.header.biPlanes = 1;
        info.header.biBitCount = 8;
        info.header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i)
            info.indices[i] = (WORD)i;
        // Keeps the pointer offset below and the rows read from it within the bitmap's height.
        if (work.y < 0 || work.y + work.height > bitmap->height)
            return;
        // The source y is 0 because the pointer already stands at the first work row: work.y 40
        // with 320 bytes a row starts 12800 bytes in. Source and destination sizes are equal, so
        // nothing is stretched.
        StretchDIBits((HDC)deviceContext, target.x, target.y, work.width, work.height, work.x, 0, work.width,
                      work.height, bitmap->pixels + (size_t)work.y * bitmap->rowBytes, (const BITMAPINFO*)&info,
                      DIB_PAL_COLORS, SRCCOPY);
    }
};

void FillSolid(HDC dc, const RECT& r, int hostColour)
{
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    HBRUSH brush = CreateSolidBrush(HostColour(hostColour));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The view and its window point at each other, and either can go first: Destroy ends both, while a
// window destroyed from outside only clears the link and leaves the object for a later Destroy.
class EditorView : public ViewWindow {
public:
    EditorView(Camera& c, const IntRect& area) : camera(c)
    {
        map.clientWidth = area.width;
        map.clientHeight = area.height;
    }

    HWND window = nullptr;
    Camera& camera;
    ViewMapping map;
    bool autoscrolling = false;
    // Mouse buttons now down whose press was accepted.
    int32_t captureCount = 0;
    ScreenPainter painter;

    void SyncCamera()
    {
        // The mapping divides by zoom, so a zoom of zero or less is replaced by 1.
        map.zoom = camera.zoom > 0 ? camera.zoom : 1;
        map.image = camera.imageRect;
    }

    bool IsVisible() const override { return window && IsWindowVisible(window); }
    void Show(bool on) override
    {
        if (window)
            ShowWindow(window, on ? SW_SHOWNA : SW_HIDE);
    }
    void Move(const IntRect& a) override
    {
        if (window)
            MoveWindow(window, a.x, a.y, a.width, a.height, TRUE);
    }
    void Relayout()
    {
        if (!window)
            return;
        SyncCamera();
        map.Relayout();
    }
    void RelayoutAndInvalidate() override
    {
        Relayout();
        if (window)
            InvalidateRect(window, nullptr, FALSE);
    }
    void InvalidateScreenRect(const ViewRect& rect) override
    {
        if (!window)
            return;
        SyncCamera();
        IntRect p = map.ScreenRectToPixels(rect);
        RECT r = {p.x, p.y, p.x + p.width, p.y + p.height};
        // Clipped to the client area, so a change scrolled out of sight causes no paint.
        RECT client = {0, 0, map.clientWidth, map.clientHeight};
        RECT clipped;
        if (IntersectRect(&clipped, &r, &client))
            InvalidateRect(window, &clipped, FALSE);
    }
    void ClientSize(int32_t& width, int32_t& height) const override
    {
        width = map.clientWidth;
        height = map.clientHeight;
    }
    ViewRect ClientScreenRect() const override
    {
        return map.PixelsToScreenRect({0, 0, map.clientWidth, map.clientHeight});
    }
    void GetScroll(int32_t& x, int32_t& y) const override
    {
        x = map.scrollX;
        y = map.scrollY;
    }
    // Stores the position without clamping or repainting; the caller keeps it within the range.
    void SetScroll(int32_t x, int32_t y) override
    {
        map.scrollX = x;
        map.scrollY = y;
    }
    void ScrollBy(int32_t& dx, int32_t& dy)
    {
        // dx and dy come back clamped, so the window moves by exactly what the mapping did.
        // ScrollWindow shifts the contents the opposite way and invalidates the strip it uncovers.
        map.ScrollBy(dx, dy);
        if ((dx || dy) && window)
            ScrollWindow(window, -dx, -dy, nullptr, nullptr);
    }
    void StartAutoscroll() override
    {
        // The flag keeps start and stop paired, so repeated calls don't restart the timer.
        if (!autoscrolling && window) {
            SetTimer(window, kAutoscrollTimer, kAutoscrollPeriod, nullptr);
            autoscrolling = true;
        }
    }
    void StopAutoscroll() override
    {
        if (autoscrolling && window) {
            KillTimer(window, kAutoscrollTimer);
            autoscrolling = false;
        }
    }
    intptr_t SetViewCursor(intptr_t id) override
    {
        // These two ids are the system's arrow and wait cursors, which load without a module;
        // other ids come from this module's resources.
        HCURSOR cursor = id == 32512 || id == 32514
                             ? LoadCursorA(nullptr, MAKEINTRESOURCEA(id))
                             : LoadCursorA((HINSTANCE)ModuleInstance(), MAKEINTRESOURCEA(id));
        intptr_t previous = currentCursorId;
        currentCursorId = id;
        if (!window)
            return previous;
        // Windows restores the class cursor on mouse moves, so SetCursor alone would not last. The
        // class is shared, so this changes the cursor of the other views too. SetCursor below
        // makes it show at once when the pointer is already over this window.
        SetClassLongPtrA(window, GCLP_HCURSOR, (LONG_PTR)cursor);
        POINT p;
        GetCursorPos(&p);
        if (WindowFromPoint(p) == window)
            SetCursor(cursor);
        return previous;
    }
    void Destroy() override
    {
        if (window) {
            StopAutoscroll();
            // Both links are cut before DestroyWindow, so messages sent during destruction no
            // longer reach this object. The view is gone after this call.
            HWND w = window;
            window = nullptr;
            SetWindowLongPtrA(w, 0, 0);
            DestroyWindow(w);
        }
        delete this;
    }

    void Paint()
    {
        PAINTSTRUCT ps;
        // BeginPaint runs even for an empty rectangle, because it validates the update region;
        // otherwise Windows would keep sending WM_PAINT.
        HDC dc = BeginPaint(window, &ps);
        const RECT u = ps.rcPaint;
        if (u.right > u.left && u.bottom > u.top)
            PaintUpdate(dc, u);
        EndPaint(window, &ps);
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // In seconds, taken after EndPaint so that the whole paint is included.
        Ed().lastPaintEnd = (double)now.QuadPart / (double)frequency.QuadPart;
        ++Ed().viewPaints;
    }

    void PaintUpdate(HDC dc, const RECT& u)
    {
        SyncCamera();
        const IntRect s = map.ScreenRectToPixels(camera.ImageViewRect());
        const RECT sr = {s.x, s.y, s.x + s.width, s.y + s.height};
        bool filled = false;
        auto fillPart = [&](RECT part) {
            RECT clipped;
            if (IntersectRect(&clipped, &part, &u)) {
                FillSolid(dc, clipped, kHostBackground);
                filled = true;
            }
        };
        // Four bands surround the image: left and right at full height, top and bottom only
        // between them, so none overlap. For an image at x 100 to 300 in an update of 0 to 400,
        // they cover 0 to 100, 300 to 400, and 100 to 300 above and below.
        fillPart({u.left, u.top, sr.left, u.bottom});
        fillPart({sr.right, u.top, u.right, u.bottom});
        fillPart({sr.left, u.top, sr.right, sr.top});
        fillPart({sr.left, sr.bottom, sr.right, u.bottom});
        // The frame lies one pixel outside the image, in the margin, so it needs redrawing only
        // when margin was filled over it.
        if (filled) {
            HBRUSH frame = CreateSolidBrush(HostColour(kHostFrame));
            RECT outline = {sr.left - 1, sr.top - 1, sr.right + 1, sr.bottom + 1};
            FrameRect(dc, &outline, frame);
            DeleteObject(frame);
        }
        RECT overlap;
        if (!IntersectRect(&overlap, &u, &sr))
            return;
        // The palette must be selected before DrawView, since the painter's pixels are indices
        // into it. The old one goes back before the device context is given up.
        HPALETTE previous = SelectPalette(dc, DisplayPalette(), FALSE);
        RealizePalette(dc);
        const IntRect pixels{overlap.left, overlap.top, overlap.right - overlap.left, overlap.bottom - overlap.top};
        // Set before DrawView, because EndView takes its destination from here.
        painter.target = pixels;
        camera.DrawView(map.PixelsToScreenRect(pixels), dc, &painter);
        SelectPalette(dc, previous, TRUE);
    }

    void Press(UINT message, LPARAM lParam, WPARAM wParam)
    {
        // A refused press is not counted, so with no other button down its release is ignored as
        // well.
        if (!ValidateAndRelease())
            return;
        // Capture spans overlapping presses: left down then right down counts to 2, the first
        // release leaves 1 and keeps the capture, and the second lets it go.
        if (captureCount == 0)
            SetCapture(window);
        ++captureCount;
        TrackCurrentTool((int32_t)message, map.PixelToScreen(GET_X(lParam), GET_Y(lParam)), (uint32_t)wParam);
    }

    void Release(UINT message, LPARAM lParam, WPARAM wParam)
    {
        if (captureCount <= 0)
            return;
        // The tool sees the release while the mouse is still captured and autoscroll still runs.
        TrackCurrentTool((int32_t)message, map.PixelToScreen(GET_X(lParam), GET_Y(lParam)), (uint32_t)wParam);
        if (captureCount == 1) {
            StopAutoscroll();
            ReleaseCapture();
        }
        --captureCount;
    }

    void AutoscrollStep()
    {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(window, &p);
        const int32_t w = map.clientWidth, h = map.clientHeight;
        if (p.x >= 0 && p.x < w && p.y >= 0 && p.y < h)
            return;
        // The step is the distance outside the window, so scrolling speeds up further out: in a
        // width of 400, x 415 gives 15 and x -12 gives -12.
        int32_t dx = p.x < 0 ? p.x : p.x >= w ? p.x - w : 0;
        int32_t dy = p.y < 0 ? p.y : p.y >= h ? p.y - h : 0;
        ScrollBy(dx, dy);
        // The tool gets a move although the mouse may be at rest, so a drag keeps up with the
        // scrolling. At the end of the range both steps are clamped to 0 and nothing is sent.
        if (dx || dy)
            TrackCurrentTool((int32_t)WM_MOUSEMOVE, map.PixelToScreen(p.x + dx, p.y + dy), 0);
    }

    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_SIZE: {
            const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
            if (width != map.clientWidth || height != map.clientHeight) {
                map.clientWidth = width;
                map.clientHeight = height;
                Relayout();
            }
            return 0;
        }
        case WM_PAINT:
            Paint();
            return 0;
        case WM_TIMER:
            if (wParam == kAutoscrollTimer) {
                AutoscrollStep();
                return 0;
            }
            break;
        case WM_MOUSEMOVE:
            TrackCurrentTool((int32_t)WM_MOUSEMOVE, map.PixelToScreen(GET_X(lParam), GET_Y(lParam)), (uint32_t)wParam);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            Press(message, lParam, wParam);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            Release(message, lParam, wParam);
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    // The cast to short keeps the sign: during capture the pointer can be left of or above the
    // window, and 0xFFF6 must read as -10, not 65526.
    static int32_t GET_X(LPARAM l) { return (int32_t)(short)LOWORD(l); }
    static int32_t GET_Y(LPARAM l) { return (int32_t)(short)HIWORD(l); }

    intptr_t currentCursorId = 32512;
};

// Exceptions are caught here because they must not pass through Windows' own calling code. ErrData
// keeps its code, and anything else is reported as out of memory.
LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        if (message == WM_NCDESTROY) {
            // The main window's end takes its children first; the camera
            // still holds the view and deletes it later.
            EditorView* view = (EditorView*)GetWindowLongPtrA(window, 0);
            if (view && view->window == window)
                view->window = nullptr;
            SetWindowLongPtrA(window, 0, 0);
            return DefWindowProcA(window, message, wParam, lParam);
        }
        // The link is made during creation, so later creation messages already reach the view.
        // Messages before this one find an empty slot and get default handling.
        if (message == WM_NCCREATE) {
            EditorView* view = (EditorView*)((CREATESTRUCTA*)lParam)->lpCreateParams;
            SetWindowLongPtrA(window, 0, (LONG_PTR)view);
            view->window = window;
        }
        EditorView* view = (EditorView*)GetWindowLongPtrA(window, 0);
        if (view && view->window == window)
            return view->Message(message, wParam, lParam);
    } catch (const ErrData& error) {
        EndEditorOnError(error.code);
    } catch (...) {
        EndEditorOnError(kErrOutOfMemory);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void RegisterViewClass()
{
    WNDCLASSA c = {};
    // A resize redraws the whole window, since centring can shift the image.
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = &ViewProc;
    // Room for the view pointer that ViewProc keeps at offset 0.
    c.cbWndExtra = sizeof(void*);
    c.hInstance = (HINSTANCE)ModuleInstance();
    c.lpszClassName = kViewClass;
    RegisterClassA(&c);
}

void UnregisterViewClass() { UnregisterClassA(kViewClass, (HINSTANCE)ModuleInstance()); }

ViewWindow* CreateEditorView(Camera& camera, const IntRect& area)
{
    EditorView* view = new EditorView(camera, area);
    // Created without WS_VISIBLE, so it stays hidden until Show.
    HWND window = CreateWindowExA(WS_EX_NOPARENTNOTIFY, kViewClass, "", WS_CHILD, area.x, area.y, area.width,
                                  area.height, Ed().mainWindow, nullptr, (HINSTANCE)ModuleInstance(), view);
    if (!window) {
        delete view;
        throw ErrData(kErrOutOfMemory);
    }
    // Needed here because the constructor already stored the client size, so a WM_SIZE with the
    // same size skips the layout.
    view->Relayout();
    return view;
}

namespace {
// Relies on a camera's viewWindow being null or a view made by CreateEditorView; null stays null.
EditorView* ViewOf(Camera& camera) { return static_cast<EditorView*>(camera.viewWindow); }
}

IntRect ViewScreenRectToPixels(Camera& camera, const ViewRect& rect)
{
    EditorView* view = ViewOf(camera);
    if (!view)
        return {0, 0, 0, 0};
    view->SyncCamera();
    return view->map.ScreenRectToPixels(rect);
}

// Without a view it returns false and leaves x and y untouched.
bool ViewScreenToPixel(Camera& camera, const Vec3& point, int32_t& x, int32_t& y)
{
    EditorView* view = ViewOf(camera);
    if (!view)
        return false;
    view->SyncCamera();
    view->map.ScreenToPixel(point, x, y);
    return true;
}

void ViewCenterOn(Camera& camera, const Vec3& point)
{
    if (EditorView* view = ViewOf(camera)) {
        view->SyncCamera();
        int32_t dx = 0, dy = 0;
        // In a client 400 wide, a point at pixel 350 asks for a scroll of 150. ScrollBy clamps it,
        // so points near the image's edge may stop short of the centre.
        view->map.CentreDelta(point, dx, dy);
        view->ScrollBy(dx, dy);
    }
}

void ViewScrollByDrag(Camera& camera, int32_t fromX, int32_t fromY, int32_t toX, int32_t toY)
{
    if (EditorView* view = ViewOf(camera)) {
        // From minus to makes the image follow the pointer: dragging from 100 to 130 lowers the
        // scroll position by 30, which moves the contents right.
        int32_t dx = fromX - toX, dy = fromY - toY;
        view->ScrollBy(dx, dy);
    }
}

void* ViewHandle(Camera& camera)
{
    EditorView* view = ViewOf(camera);
    // Also null once the window has been destroyed while the view object remains.
    return view ? view->window : nullptr;
}
