// Dialog window helpers; see WindowHelpers.h.
#include "kits/window/WindowHelpers.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

HINSTANCE ModuleInstance()
{
    // The linker places __ImageBase at the start of the module this code is linked into, and that
    // address is its instance handle. Strings therefore come from that module, not from the host's
    // executable.
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

int ShowBoxByIds(int titleId, int textId, UINT icon)
{
    char text[256];
    char title[128];
    // LoadStringA returns 0 for a missing string; the box then still appears, with that part
    // empty.
    if (LoadStringA(ModuleInstance(), textId, text, sizeof text) <= 0)
        text[0] = '\0';
    if (LoadStringA(ModuleInstance(), titleId, title, sizeof title) <= 0)
        title[0] = '\0';
    return MessageBoxA(GetActiveWindow(), text, title, MB_OK | icon);
}

}  // namespace

void CenterOverParent(HWND window)
{
    HWND parent = GetParent(window);
    if (parent == nullptr)
        return;
    RECT own, over;
    GetWindowRect(window, &own);
    GetWindowRect(parent, &over);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // Half the window's size is taken off the parent's midpoint: a parent spanning 100 to 500 and
    // a window 200 wide give x = 300 - 100 = 200.
    POINT corner = {(over.left + over.right) / 2 - width / 2, (over.top + over.bottom) / 2 - height / 2};
    // An owned window (a dialog) moves in screen coordinates, a child in its parent's.
    if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD)
        MapWindowPoints(nullptr, parent, &corner, 1);
    MoveWindow(window, corner.x, corner.y, width, height, TRUE);
}

int ShowErrorByIds(int titleId, int textId)
{
    return ShowBoxByIds(titleId, textId, MB_ICONERROR);
}

int ShowWarningByIds(int titleId, int textId)
{
    return ShowBoxByIds(titleId, textId, MB_ICONWARNING);
}

int ShowGenericError()
{
    // Every module that calls this needs string 1 as the title and string 2 as the text.
    return ShowErrorByIds(1, 2);
}

void* AllocMemory(uint32 byteCount)
{
    MEMORYSTATUS status;
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    // Refuses when less than 64 KB of address space is left, whatever the size asked for.
    if (status.dwAvailVirtual <= 65535)
        return nullptr;
    // With GMEM_FIXED the returned handle is the pointer itself, which is why FreeMemory can cast
    // it back. The bytes are not cleared.
    return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED, byteCount));
}

void FreeMemory(void* block)
{
    if (block != nullptr)
        GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

void CreateDialogFonts(DialogFonts* fonts)
{
    LOGFONTA face = {};
    face.lfHeight = 13;
    face.lfPitchAndFamily = FF_SWISS;
    fonts->slider = CreateFontIndirectA(&face);
    // The same description is reused, so the bold font differs from the slider font in weight
    // alone.
    face.lfWeight = FW_BOLD;
    fonts->bold = CreateFontIndirectA(&face);
}

void DeleteDialogFonts(DialogFonts* fonts)
{
    if (fonts->slider != nullptr)
        DeleteObject(fonts->slider);
    if (fonts->bold != nullptr)
        DeleteObject(fonts->bold);
    // Cleared so that a second call deletes nothing.
    fonts->slider = nullptr;
    fonts->bold = nullptr;
}

void WaitMilliseconds(uint32 ms)
{
    // The thread handles no posted messages during this loop, so its windows do not respond until
    // the wait ends.
    const uint32 start = WaitStartTick(GetTickCount(), ms);
    while (GetTickCount() < start + ms)
        Sleep(0);   // gives up the time slice; the tick count alone ends the wait
}

void RedrawItem(HWND dialog, int id)
{
    HWND item = GetDlgItem(dialog, id);
    if (item == nullptr)
        return;
    // RDW_UPDATENOW paints before the call returns, so the item shows its new state even if the
    // caller stays busy.
    RedrawWindow(item, nullptr, nullptr, RDW_UPDATENOW | RDW_INTERNALPAINT | RDW_INVALIDATE);
}

void EnableItem(HWND dialog, int id)
{
    EnableWindow(GetDlgItem(dialog, id), TRUE);
}

void DisableItem(HWND dialog, int id)
{
    EnableWindow(GetDlgItem(dialog, id), FALSE);
}

void SetItemCheck(HWND dialog, int id, int state)
{
    CheckDlgButton(dialog, id, state);
}

void SelectListEntry(HWND dialog, int id, int index)
{
    SendDlgItemMessageA(dialog, id, CB_SETCURSEL, index, 0);
}

int GetListSelection(HWND dialog, int id)
{
    const LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? -1 : static_cast<int>(index);
}

void GetListText(HWND dialog, int id, int index, char* buffer, int bufferBytes)
{
    if (bufferBytes <= 0)
        return;
    buffer[0] = '\0';
    const LRESULT length = SendDlgItemMessageA(dialog, id, CB_GETLBTEXTLEN, index, 0);
    // The length excludes the terminating zero, so a 10-byte buffer takes at most 9 characters.
    // CB_GETLBTEXT is given no buffer size, so this test is what prevents an overrun; a longer
    // entry leaves the buffer empty rather than cut short.
    if (length == CB_ERR || length >= bufferBytes)
        return;
    SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
}

int FindListText(HWND dialog, int id, const char* text)
{
    // Starting at -1 searches from the first entry. The match covers the whole string but ignores
    // case.
    const LRESULT index = SendDlgItemMessageA(dialog, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(text));
    return index == CB_ERR ? -1 : static_cast<int>(index);
}
