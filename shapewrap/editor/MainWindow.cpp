/*
 * Runs the editor as a modal window on the caller's thread. RunMainWindow resets the shared state,
 * creates the window and drains messages in RunLoop; WM_CREATE disables the host and builds the
 * panel, palette, slider and cameras. Once the queue is empty, a loop pass snapshots the keys,
 * requests an update and calls RunIdlePass, which hands the pending update bits to the objects,
 * tools, panel and title. Ending goes through a posted quit message, and EndRun then undoes
 * StartRun whether the run returned or threw. EditorQuery reports the same state to a caller
 * outside.
 */
#include "shapewrap/editor/MainWindow.h"

#include <windows.h>

#include <stdio.h>

#include "shapewrap/Module.h"
#include "shapewrap/Palette.h"
#include "shapewrap/Settings.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SceneObject.h"
#include "shapewrap/editor/Commands.h"
#include "shapewrap/editor/EditorHost.h"
#include "shapewrap/editor/EditorQuery.h"
#include "shapewrap/editor/EditorState.h"
#include "shapewrap/editor/Panel.h"
#include "shapewrap/editor/PopupSlider.h"
#include "shapewrap/editor/ToolPalette.h"
#include "shapewrap/editor/Views.h"

namespace {

const char kMainClass[] = "TridiMainClass";
constexpr int kLayoutFirstId = 834;
constexpr int kNoChangeSettingId = 825;  // the window rectangle, written nowhere
constexpr UINT kHostBackground = 1;
// UpdatePanel in Panel.cpp tests its own constant for the loop-pass bit, so both must keep the
// value 512.
constexpr uint32_t kUpdateCreate = 128, kUpdateDestroy = 256, kUpdateLoopPass = 512;

EditorState state;
// Points at the caller's object for the length of RunMainWindow; CreateContents reads it because
// WM_CREATE arrives before CreateWindowExA returns.
EditorSession* session = nullptr;
bool systemColoursChanged = false;

// x, y, width and height in the order of LayoutEntry. The index is also added to 834 for the
// setting's id, so the two popup buttons are 845 and 846; reordering the enum moves both.
const int32_t kLayoutDefaults[15][4] = {
    {0, 0, 554, 339},   {8, 8, 0, 0},       {68, 10, 293, 293}, {416, 13, 74, 20}, {416, 43, 74, 20},
    {416, 76, 74, 20},  {369, 110, 174, 64}, {380, 127, 90, 16}, {370, 149, 100, 16}, {486, 126, 28, 17},
    {486, 148, 28, 17}, {513, 126, 13, 17}, {513, 148, 13, 17}, {385, 108, 44, 20}, {530, 127, 3, 3},
};

void ReadLayout()
{
    for (int i = 0; i < 15; ++i) {
        int r[4] = {kLayoutDefaults[i][0], kLayoutDefaults[i][1], kLayoutDefaults[i][2], kLayoutDefaults[i][3]};
        ReadSettingRect(&LoadMessage, kLayoutFirstId + i, r);
        for (int k = 0; k < 4; ++k)
            state.layout[i][k] = r[k];
    }
    // The popup buttons overlap their fields' right borders.
    for (int i : {kLayoutFovPopup, kLayoutDollyPopup}) {
        // Left edge and width change together so that the right edge stays: by default 513 and 13
        // become 512 and 14, both ending at 526, while the field ends at 514.
        state.layout[i][0] -= 1;
        state.layout[i][2] += 1;
    }
}

// The class lives from the module's attach to its detach; the instance is
// the module's own, found from this code's address since the attach runs
// these before DllMain's body.
HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)&ThisModule, &module);
    return module;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct MainClassRegistration {
    MainClassRegistration()
    {
        WNDCLASSA c = {};
        c.style = CS_HREDRAW | CS_VREDRAW;
        c.lpfnWndProc = &MainWindowProc;
        c.hInstance = ThisModule();
        c.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
        c.lpszClassName = kMainClass;
        RegisterClassA(&c);
    }
    ~MainClassRegistration() { UnregisterClassA(kMainClass, ThisModule()); }
} mainClassRegistration;

void EnableHost()
{
    if (state.hostWindow)
        EnableWindow(state.hostWindow, TRUE);
}

// DestroyWindow sends WM_DESTROY before it returns, so the last idle pass still finds mainWindow
// set. Clearing it afterwards makes a second call do nothing.
void DestroyMain()
{
    if (state.mainWindow && IsWindow(state.mainWindow))
        DestroyWindow(state.mainWindow);
    state.mainWindow = nullptr;
}

// A quit message left by a window destroyed outside the loop is the
// editor's, never the host's.
void DropQuitMessages()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

void EraseBackground(HWND window, HDC dc)
{
    if (systemColoursChanged) {
        systemColoursChanged = false;
        BroadcastPhase(kPhaseColours);
    }
    RECT clip;
    GetClipBox(dc, &clip);
    const IntRect v = LayoutRect(kLayoutViews);
    SaveDC(dc);
    // Leaves the views' rectangle unpainted, by default 68, 10 to 361, 303, so the panel colour
    // does not flash under them. SaveDC and RestoreDC bring the caller's clipping back.
    ExcludeClipRect(dc, v.x, v.y, v.x + v.width, v.y + v.height);
    HBRUSH brush = CreateSolidBrush(HostColour(kHostBackground));
    FillRect(dc, &clip, brush);
    DeleteObject(brush);
    RestoreDC(dc, -1);
    (void)window;
}

// An object refused the tool's press: the warning, then a release at the
// view's origin so that the tool's click ends.
void RefuseToolPress(Camera& view, int32_t messageId)
{
    ShowWarning(MB_ICONERROR, messageId);
    if (HWND viewWindow = static_cast<HWND>(ViewHandle(view)))
        SendMessageW(viewWindow, WM_LBUTTONUP, 0, 0);
}

// Runs inside CreateWindowExA. mainWindow is set here since the idle pass at the end needs it
// before that call returns, and the hooks are filled before makeCameras runs. An exception is
// caught in MainWindowProc, which records a result for RunMainWindow to test.
void CreateContents(HWND window)
{
    if (state.hostWindow)
        EnableWindow(state.hostWindow, FALSE);
    state.mainWindow = window;
    CreatePanel(window);
    CreateToolPalette(window);
    CreatePopupSlider(window);
    EditorHooks& hooks = Editor();
    hooks.createViewWindow = &CreateEditorView;
    hooks.showToolSet = [](int32_t kind) { ShowPalette(kind); };
    hooks.runIdlePass = &RunIdlePass;
    SetObjectWarningSink(&RefuseToolPress);
    if (session && session->makeCameras)
        session->makeCameras(*session);
    RequestUpdate(kUpdateCreate);
    RunIdlePass(false);
}

LRESULT MainMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        CreateContents(window);
        return 0;
    // The children still exist here, as a parent gets WM_DESTROY before them, so the last idle
    // pass can reach them. The quit message then ends RunLoop.
    case WM_DESTROY: {
        RECT r;
        GetWindowRect(window, &r);
        const int rect[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        WriteSetting(kNoChangeSettingId, rect);
        RequestUpdate(kUpdateDestroy);
        RunIdlePass(false);
        PostQuitMessage(0);
        return 0;
    }
    case WM_SIZE:
        if (Scene* scene = CurrentScene())
            for (int32_t i = 0; i < scene->cameras.Count(); ++i)
                scene->cameras[i]->SetViewRect(LayoutRect(kLayoutViews));
        RunIdlePass(false);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam))
            RealizeDisplayPalette(false);
        return 0;
    case WM_ERASEBKGND:
        EraseBackground(window, (HDC)wParam);
        return 1;
    case WM_SYSCOLORCHANGE:
        systemColoursChanged = true;
        return 1;
    case WM_GETMINMAXINFO:
        ((MINMAXINFO*)lParam)->ptMinTrackSize = {200, 200};
        return 1;
    case WM_DRAWITEM:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        PanelMessage(message, wParam, lParam);
        return 0;
    // Keys arrive here when neither filter in RunLoop took them. The low word of lParam is the
    // repeat count, the high word the scan code and key flags.
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        KeyCurrentTool((int32_t)message, (int32_t)wParam, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_COMMAND:
        if (!PanelMessage(message, wParam, lParam))
            ExecuteCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SYSCOMMAND:
        ClosePopupSlider();
        // Windows keeps the low four bits of wParam for itself, so they are masked off. Closing
        // runs the Cancel command instead of letting DefWindowProcA destroy the window, which
        // would leave the result at 0, the value for OK.
        if ((wParam & 0xfff0) == SC_CLOSE) {
            ExecuteCommand(kCancelCommand, 0);
            return 0;
        }
        break;
    case WM_QUERYNEWPALETTE:
        RealizeDisplayPalette(false);
        return 1;
    case WM_PALETTECHANGED:
        // Answering this window's own palette change would realize again and set off further
        // messages.
        if ((HWND)wParam != window)
            RealizeDisplayPalette(false);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// An exception that is no ErrData counts as out of memory. After a failed WM_CREATE DefWindowProcA
// returns 0, so the window still comes into being and the recorded result is what tells
// RunMainWindow of the failure.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return MainMessage(window, message, wParam, lParam);
    } catch (const ErrData& error) {
        EndEditorOnError(error.code);
    } catch (...) {
        EndEditorOnError(kErrOutOfMemory);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void TakeKeySnapshot()
{
    auto down = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
    state.altDown = down(VK_MENU);
    state.ctrlDown = down(VK_CONTROL);
    state.spaceDown = down(VK_SPACE);
    state.tabDown = down(VK_TAB);
    // GetAsyncKeyState reports the physical buttons, so with swapped buttons the primary one is
    // VK_RBUTTON.
    state.buttonDown = down(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON);
}

// The queue is emptied before a pass, so a burst of messages costs one loop pass. WM_QUIT leaves
// at once, without a further pass.
void RunLoop()
{
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                return;
            state.lastMessagePoint = m.pt;
            ++state.passMessages;
            // The panel filter goes first, and the slider filter sees what it declines. A message
            // taken by either is neither translated nor dispatched, so a swallowed WM_KEYDOWN
            // yields no WM_CHAR.
            if (PanelKeyFilter(m) || PopupSliderFilter(m))
                continue;
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        ++state.loopPasses;
        state.lastPassMessages = state.passMessages;
        state.passMessages = 0;
        TakeKeySnapshot();
        RequestUpdate(kUpdateLoopPass);
        RunIdlePass(false);
        // Strictly greater keeps the first of equally full passes: after passes of 3, 7 and 7
        // messages the second is recorded. The idle count already includes that pass.
        if (state.lastPassMessages > state.mostPassMessages) {
            state.mostPassMessages = state.lastPassMessages;
            state.mostPassIdle = state.idlePasses;
        }
        // As a modal loop does: the owner hears that the queue is empty.
        if (state.hostWindow && state.mainWindow)
            SendMessageA(state.hostWindow, WM_ENTERIDLE, MSGF_DIALOGBOX, (LPARAM)state.mainWindow);
        WaitMessage();
    }
}

// Every class but the main window's lives for the run, and so do the
// commands.
void StartRun()
{
    // Registered before the main window is created, since its WM_CREATE makes windows of these
    // classes.
    RegisterViewClass();
    RegisterToolPaletteClasses();
    RegisterPopupSliderClass();
    InstallCommandHost();
    CommandsPhase(kPhaseRunStart);
    LoadShortcutKeys(&LoadMessage);
}

// The order matters. The host is enabled before the main window goes, so that Windows can activate
// it; quit messages are dropped after, because WM_DESTROY posts one; and the classes are
// unregistered once their windows are gone, as UnregisterClass fails otherwise.
void EndRun()
{
    EnableHost();
    DestroyMain();
    DropQuitMessages();
    DestroyToolPalette();
    DestroyPopupSlider();
    CommandsPhase(kPhaseRunEnd);
    RemoveCommandHost();
    UnregisterPopupSliderClass();
    UnregisterToolPaletteClasses();
    UnregisterViewClass();
    Editor().createViewWindow = nullptr;
    Editor().showToolSet = nullptr;
    Editor().runIdlePass = nullptr;
    SetObjectWarningSink(nullptr);
    Editor().setMainTitle = nullptr;
    session = nullptr;
}

void ShowTitle()
{
    Camera* camera = CurrentCamera();
    if (!camera || !state.mainWindow)
        return;
    char title[256];
    wsprintfA(title, LoadMessage(kMainTitle), camera->Name());
    SetWindowTextA(state.mainWindow, title);
}

}  // namespace

EditorState& Ed() { return state; }
// Destroying the window posts the quit message through WM_DESTROY, and RunLoop returns on it. The
// window is gone when this returns, so a caller must not use it afterwards.
void EndEditor(int16 result)
{
    FilterResult() = result;
    ClosePopupSlider();
    EnableHost();
    DestroyMain();
}

// The window stays, since one of its procedures may be on the stack; EndRun destroys it. If
// creation failed there is no loop to take the quit message, and EndRun drops it.
void EndEditorOnError(int code)
{
    FilterResult() = code == kErrOutOfMemory ? (int16)memFullErr : (int16)userCanceledErr;
    EnableHost();
    PostQuitMessage(0);
}

// The bits are read once, so the steps see the same set. Objects come first and ClearUpdates last;
// viewsOnly skips the temporary tool, palette and panel but still refreshes the title and flushes
// dirty cameras.
void RunIdlePass(bool viewsOnly)
{
    ++state.idlePasses;
    const uint32_t bits = PendingUpdates() | Settings().requestedUpdates;
    Settings().requestedUpdates = 0;
    UpdateAllObjects(bits);
    Scene* scene = CurrentScene();
    if (!viewsOnly) {
        ApplyTemporaryTool(bits);
        UpdateToolPalette(bits);
        UpdatePanel(bits);
    }
    if (bits & (kUpdateCurrent | kUpdateName))
        ShowTitle();
    if (scene && (bits & kUpdateDirty))
        for (int32_t i = 0; i < scene->cameras.Count(); ++i)
            scene->cameras[i]->FlushDirty();
    ClearUpdates();
}

bool RealizeDisplayPalette(bool background)
{
    Scene* scene = CurrentScene();
    Camera* camera = scene ? CurrentCamera() : nullptr;
    if (!camera || !state.mainWindow || !DisplayPalette())
        return false;
    HDC dc = GetDC(state.mainWindow);
    HPALETTE previous = SelectPalette(dc, DisplayPalette(), background);
    // Forgets the old mapping, so that RealizePalette maps the palette anew.
    UnrealizeObject(DisplayPalette());
    const UINT changed = RealizePalette(dc);
    SelectPalette(dc, previous, TRUE);
    ReleaseDC(state.mainWindow, dc);
    if (changed || background)
        camera->InvalidateImage();
    return changed != 0;
}

void RunMainWindow(EditorSession& edited)
{
    FilterRecord* record = edited.record;
    // Clears handles and counters of an earlier run; ReadLayout must follow, as this also zeroes
    // the layout.
    state = EditorState();
    state.hostWindow = record && record->WindowInfo ? (HWND)record->WindowInfo->hostWindow : nullptr;
    ReadLayout();
    session = &edited;
    try {
        StartRun();
        const int32_t width = state.layout[kLayoutMain][2], height = state.layout[kLayoutMain][3];
        const RECT& screen = UiResources().screen;
        int32_t screenWidth = screen.right - screen.left, screenHeight = screen.bottom - screen.top;
        if (screenWidth <= 0 || screenHeight <= 0) {
            screenWidth = GetSystemMetrics(SM_CXSCREEN);
            screenHeight = GetSystemMetrics(SM_CYSCREEN);
        }
        // Zeroed just before creation, so a nonzero result afterwards means that a handler failed
        // while the window was being made.
        FilterResult() = 0;
        // Centred across and a third of the spare height down: 554 by 339 on a 1024 by 768 screen
        // lands at 235, 143.
        HWND window = CreateWindowExA(WS_EX_DLGMODALFRAME, kMainClass, "",
                                      WS_POPUPWINDOW | WS_VISIBLE | WS_DLGFRAME, (screenWidth - width) / 2,
                                      (screenHeight - height) / 3, width, height, state.hostWindow, nullptr,
                                      ThisModule(), nullptr);
        // No window with a zero result is taken as lack of memory; a recorded memFullErr is too,
        // and any other recorded result becomes kErrResourceUnavailable.
        if (FilterResult() != 0 || !window) {
            const bool memory = FilterResult() == memFullErr || (!window && FilterResult() == 0);
            throw ErrData(memory ? kErrOutOfMemory : kErrResourceUnavailable);
        }
        RunLoop();
    } catch (...) {
        EndRun();
        throw;
    }
    // An error inside a message ends the loop with the window alive.
    EndRun();
}

// ---- the test seam -------------------------------------------------------------

extern "C" __declspec(dllexport) int32 __cdecl EditorQuery(int32 query, int32 argument, double* value, char* text,
                                                           int32 textSize)
{
    double v = 0;
    int32 answered = 1;
    Scene* scene = CurrentScene();
    Camera* camera = state.mainWindow ? CurrentCamera() : nullptr;
    try {
        switch (query) {
        case kQueryMainWindow:
            v = (double)(uintptr_t)state.mainWindow;
            answered = state.mainWindow != nullptr;
            break;
        case kQueryChosenTool:
            v = ChosenTool() ? ChosenTool()->id : 0;
            break;
        case kQueryCurrentTool:
            v = CurrentTool() ? CurrentTool()->id : 0;
            break;
        case kQueryFov:
            answered = camera != nullptr;
            v = camera ? camera->GetFov() * 180 / 3.14159265358979323846 : 0;
            break;
        case kQueryDolly:
            answered = camera != nullptr;
            v = camera ? camera->DollyValue() : 0;
            break;
        case kQueryObjects:
        case kQuerySelected:
            answered = scene != nullptr;
            if (scene)
                for (int32_t i = 0; i < scene->objects.Count(); ++i)
                    v += query == kQueryObjects || scene->objects[i]->selected ? 1 : 0;
            break;
        case kQueryUndoName: {
            answered = scene != nullptr;
            // Any nonzero argument asks for redo. An id of 0 leaves the text empty, yet the query
            // still counts as answered when there is a scene.
            const int32_t id = scene ? (argument ? scene->undo.RedoName() : scene->undo.UndoName()) : 0;
            v = id;
            if (text && textSize > 0) {
                text[0] = 0;
                if (id)
                    LoadStringA((HINSTANCE)ModuleInstance(), (UINT)id, text, textSize);
            }
            break;
        }
        case kQueryIdlePasses:
            v = state.idlePasses;
            break;
        case kQueryPassMessages:
            v = state.lastPassMessages;
            break;
        case kQueryLoopPasses:
            v = state.loopPasses;
            break;
        case kQueryMostPassMessages:
            v = state.mostPassMessages;
            break;
        case kQueryMostPassIdle:
            v = state.mostPassIdle;
            break;
        case kQueryViewPaints:
            v = state.viewPaints;
            break;
        case kQueryLastPaintEnd:
            v = state.lastPaintEnd;
            break;
        case kQueryViewIndex:
            answered = camera != nullptr;
            v = camera ? camera->kind : 0;
            break;
        case kQueryViewWindow:
            answered = camera != nullptr;
            v = camera ? (double)(uintptr_t)ViewHandle(*camera) : 0;
            break;
        case kQueryPaletteWindow:
            v = (double)(uintptr_t)ToolPaletteWindow();
            break;
        case kQuerySliderWindow:
            v = (double)(uintptr_t)PopupSliderWindow();
            break;
        case kQueryTooltipWindow:
            v = (double)(uintptr_t)TooltipWindow();
            break;
        case kQueryToolEnabled:
            v = IsToolEnabled(argument);
            break;
        case kQueryToolPressed:
            v = IsToolPressed(argument);
            break;
        case kQueryToolButton: {
            RECT r;
            answered = ToolButtonRect(argument, r);
            // Left 27 and top 2 give 27 + 2 * 65536 = 131099.
            v = answered ? r.left | (r.top << 16) : 0;
            break;
        }
        case kQueryActiveField:
            v = ActivePanelField();
            break;
        case kQuerySliderShown:
            v = PopupSliderShown();
            break;
        case kQueryZoom:
            answered = camera != nullptr;
            v = camera ? camera->zoom : 0;
            break;
        case kQueryScroll: {
            answered = camera && camera->viewWindow;
            int32_t x = 0, y = 0;
            if (answered)
                camera->viewWindow->GetScroll(x, y);
            v = x | (y << 16);
            break;
        }
        case kQueryPaletteColour: {
            const PALETTEENTRY* entries = DisplayPaletteEntries();
            answered = entries && argument >= 0 && argument < 256;
            if (answered)
                v = entries[argument].peRed | (entries[argument].peGreen << 8) | (entries[argument].peBlue << 16);
            break;
        }
        case kQueryTooltipText:
            if (text && textSize > 0)
                lstrcpynA(text, TooltipText(), textSize);
            break;
        case kQueryCameraPose: {
            answered = camera != nullptr;
            if (camera && text && textSize > 0) {
                const Transform& t = camera->placement;
                snprintf(text, (size_t)textSize, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g",
                         t.X.x, t.X.y, t.X.z, t.Y.x, t.Y.y, t.Y.z, t.Z.x, t.Z.y, t.Z.z, t.T.x, t.T.y, t.T.z);
            }
            break;
        }
        case kQueryBackground: {
            Camera* manipulate = scene ? scene->ManipulateCamera() : nullptr;
            answered = manipulate != nullptr;
            v = manipulate ? manipulate->backgroundVisible : 0;
            break;
        }
        default:
            answered = 0;
        }
    } catch (...) {
        answered = 0;
    }
    // Written even when the answer is 0, so the caller has to test the return value first.
    if (value)
        *value = v;
    return answered;
}
