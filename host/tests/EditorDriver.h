// Drives shapewrap's editor window ("TridiMainClass") from the dialog
// driver's thread: finds it by class, posts mouse sequences at client points
// of its views and palette with key-state flags, posts characters, keys and
// commands to the main window's queue (the editor's key filter sees only
// what comes through the queue), holds Alt, Ctrl, Space and Tab so that
// GetAsyncKeyState follows, moves the pointer, and asks the module's test
// seam about the editor's state.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "host/tests/DialogDriver.h"
#include "shapewrap/editor/EditorQuery.h"

class EditorDriver {
public:
    // module: the loaded module's handle (its EditorQuery export).
    EditorDriver(DialogDriver& driver, void* module);

    DialogDriver& Dialogs() { return driver_; }
    bool HasSeam() const { return query_ != nullptr; }

    // The editor's main window of this process once it is visible.
    HWND WaitForEditor(int timeoutMs = 15000);
    HWND Main() const { return main_; }

    double Query(int query, int argument = 0);
    std::string QueryText(int query, int argument = 0);
    HWND QueryWindow(int query);
    HWND View() { return QueryWindow(kQueryViewWindow); }
    HWND Palette() { return QueryWindow(kQueryPaletteWindow); }

    // Mouse input posted to window at client points; flags are the
    // messages' key-state word (MK_LBUTTON is added while the button is
    // down). Each sequence settles at its end.
    void Press(HWND window, POINT at, WPARAM flags = 0);
    void Move(HWND window, POINT at, WPARAM flags = MK_LBUTTON);
    void Release(HWND window, POINT at, WPARAM flags = 0);
    void Click(HWND window, POINT at, WPARAM flags = 0);
    // Press at from, steps moves evenly to to, release there.
    void Drag(HWND window, POINT from, POINT to, int steps = 8, WPARAM flags = 0);
    // The centre of the palette's button of a command id.
    POINT ToolButton(int commandId);

    // Queue input to the main window.
    void Char(wchar_t character);
    void Type(const std::wstring& text);
    void Key(int virtualKey);                 // WM_KEYDOWN then WM_KEYUP
    void SysChar(wchar_t character);          // Alt+letter as the filter sees it
    void Command(int id, int notifyCode = 0);
    void SysCommand(WPARAM command);

    // Held through the shared input state and as hardware input.
    void Hold(int virtualKey);
    void Let(int virtualKey);
    // Moves the pointer to a client point of window.
    void MoveCursor(HWND window, POINT at);

    void Settle();
    // Waits for the editor's window to go.
    bool WaitForEnd(int timeoutMs = 15000);

private:
    void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    DialogDriver& driver_;
    EditorQueryProc query_ = nullptr;
    HWND main_ = nullptr;
};
