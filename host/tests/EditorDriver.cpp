/*
 * Drives an editor's main window from a test by posting mouse, keyboard and command messages to
 * it, and reads its state back through a query function exported by the module. WaitForEditor has
 * to come first: it stores the window that keyboard and command input goes to, and without it
 * Settle does nothing. The input methods settle through the DialogDriver after posting, so a query
 * that follows sees the effect of the input.
 */
#include "host/tests/EditorDriver.h"

namespace {

struct FindEditor {
    DWORD process;
    HWND found;
};

// Returning FALSE ends the enumeration at the first match. The process check skips a window of the
// same class that belongs to another running process.
BOOL CALLBACK FindEditorWindow(HWND window, LPARAM context)
{
    FindEditor& find = *(FindEditor*)context;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[64];
    if (process == find.process && IsWindowVisible(window) && GetClassNameA(window, name, sizeof name) &&
        lstrcmpA(name, "TridiMainClass") == 0) {
        find.found = window;
        return FALSE;
    }
    return TRUE;
}

// The casts keep the low 16 bits, so a negative coordinate survives: -5 travels as 0xFFFB and
// reads back as -5 when taken as a signed word.
LPARAM PointParam(POINT p) { return MAKELPARAM((WORD)(short)p.x, (WORD)(short)p.y); }

}  // namespace

EditorDriver::EditorDriver(DialogDriver& driver, void* module) : driver_(driver)
{
    // With no module or no such export there is no function to call, and queries then answer 0 or
    // empty text.
    if (module)
        query_ = (EditorQueryProc)(void*)GetProcAddress((HMODULE)module, "EditorQuery");
}

HWND EditorDriver::WaitForEditor(int timeoutMs)
{
    FindEditor find{GetCurrentProcessId(), nullptr};
    driver_.WaitUntil(
        [&] {
            // Cleared on each poll because the callback writes it only on a match.
            find.found = nullptr;
            EnumWindows(&FindEditorWindow, (LPARAM)&find);
            return find.found != nullptr;
        },
        "the editor's window", timeoutMs);
    main_ = find.found;
    // The window shows before the editor's loop has made a pass, and until
    // that pass ends it has never reported idle: a settle then could end on
    // messages the first drain takes before the tools are brought up to date.
    // Once a pass has begun, whatever is posted is taken after it.
    if (main_ && driver_.WaitUntil([&] { return Query(kQueryLoopPasses) >= 1 || !IsWindow(main_); },
                                   "the editor's first loop pass", timeoutMs))
        driver_.Settle(main_);
    return main_;
}

double EditorDriver::Query(int query, int argument)
{
    double value = 0;
    if (query_)
        query_(query, argument, &value, nullptr, 0);
    return value;
}

std::string EditorDriver::QueryText(int query, int argument)
{
    char text[512] = "";
    double value = 0;
    if (query_)
        query_(query, argument, &value, text, sizeof text);
    return text;
}

// The handle comes back as a double, which holds it exactly: window handles have 32 significant
// bits, and a double is exact for integers up to 2^53.
HWND EditorDriver::QueryWindow(int query) { return (HWND)(uintptr_t)Query(query); }

void EditorDriver::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null is refused here because PostMessage accepts it and would post to the calling thread's
    // own queue.
    if (!window || !IsWindow(window)) {
        driver_.Fail("EditorDriver: no window to post to");
        return;
    }
    if (!PostMessageW(window, message, wParam, lParam))
        driver_.Fail("EditorDriver: the message could not be posted");
}

void EditorDriver::Press(HWND window, POINT at, WPARAM flags)
{
    Post(window, WM_LBUTTONDOWN, flags | MK_LBUTTON, PointParam(at));
    Settle();
}

void EditorDriver::Move(HWND window, POINT at, WPARAM flags)
{
    Post(window, WM_MOUSEMOVE, flags, PointParam(at));
    Settle();
}

void EditorDriver::Release(HWND window, POINT at, WPARAM flags)
{
    // The button's flag is cleared, as the system reports a button already up in this message.
    Post(window, WM_LBUTTONUP, flags & ~(WPARAM)MK_LBUTTON, PointParam(at));
    Settle();
}

void EditorDriver::Click(HWND window, POINT at, WPARAM flags)
{
    Press(window, at, flags);
    Release(window, at, flags);
}

void EditorDriver::Drag(HWND window, POINT from, POINT to, int steps, WPARAM flags)
{
    Press(window, from, flags);
    // Starts at 1 because Press already covered the start, and the last step lands exactly on the
    // end: from x 10 to 50 in 4 steps gives 20, 30, 40, 50.
    for (int i = 1; i <= steps; ++i) {
        POINT p = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        Move(window, p, flags | MK_LBUTTON);
    }
    Release(window, to, flags);
}

POINT EditorDriver::ToolButton(int commandId)
{
    const int packed = (int)Query(kQueryToolButton, commandId);
    // The answer packs x in the low word and y in the high one: 0x00280064 is (100, 40), and the
    // point returned is (112, 50).
    return {(packed & 0xffff) + 12, (packed >> 16) + 10};
}

void EditorDriver::Char(wchar_t character)
{
    Post(main_, WM_CHAR, character, 1);
    Settle();
}

void EditorDriver::Type(const std::wstring& text)
{
    for (wchar_t c : text)
        Char(c);
}

void EditorDriver::Key(int virtualKey)
{
    const UINT scan = MapVirtualKeyW(virtualKey, 0);
    Post(main_, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
    // Bits 30 and 31 mark the key as previously down and now released, as in a real key-up; the
    // scan code sits from bit 16.
    Post(main_, WM_KEYUP, virtualKey, 1 | (scan << 16) | (3u << 30));
    Settle();
}

void EditorDriver::SysChar(wchar_t character)
{
    // Alt held: the context bit (29) set, as the system gives it.
    Post(main_, WM_SYSCHAR, character, 1 | (1 << 29));
    Settle();
}

void EditorDriver::Command(int id, int notifyCode)
{
    Post(main_, WM_COMMAND, MAKEWPARAM(id, notifyCode), 0);
    Settle();
}

void EditorDriver::SysCommand(WPARAM command)
{
    Post(main_, WM_SYSCOMMAND, command, 0);
    Settle();
}

// Unlike Key, which posts down and up together, the key stays held across other input until Let.
void EditorDriver::Hold(int virtualKey) { driver_.KeyDown(main_, virtualKey); }
void EditorDriver::Let(int virtualKey) { driver_.KeyUp(main_, virtualKey); }

void EditorDriver::MoveCursor(HWND window, POINT at)
{
    // SetCursorPos takes screen coordinates. This moves the real pointer, where Move only posts a
    // message.
    ClientToScreen(window, &at);
    SetCursorPos(at.x, at.y);
    Settle();
}

void EditorDriver::Settle()
{
    // Input may close the editor, so a window already gone is not an error here.
    if (main_ && IsWindow(main_))
        driver_.Settle(main_);
}

bool EditorDriver::WaitForEnd(int timeoutMs)
{
    // An editor that was never found counts as ended.
    return !main_ || driver_.WaitForClose(main_, timeoutMs);
}
