/*
 * Tells kinds of Windows apart and binds CTL3D32.DLL at run time for those without
 * three-dimensional controls. One shared record holds the library and its entry points. Loading
 * fills it, subclassing does nothing while its pointer is null, and unloading empties it.
 */
#include "kits/shell/Ctl3d.h"

namespace {

typedef BOOL (WINAPI *Ctl3dInstanceProc)(HINSTANCE);
typedef BOOL (WINAPI *Ctl3dSubclassProc)(HWND, DWORD);

struct Ctl3d {
    HMODULE library = nullptr;
    Ctl3dInstanceProc Register = nullptr;
    Ctl3dInstanceProc Unregister = nullptr;
    Ctl3dSubclassProc SubclassDlgEx = nullptr;
} gCtl3d;

}  // namespace

WindowsKind DetectWindowsKind()
{
    WindowsKind kind;
    const DWORD version = GetVersion();
    const DWORD major = version & 0xFF;
    // The top bit is clear on NT; 0x80000004 has it set with major 4, so it gets the new shell.
    if (!(version & 0x80000000u))
        kind.noCtl3d = major >= 4;          // Windows NT
    else if (major < 4)
        kind.win32s = true;
    else
        kind.newShell = kind.noCtl3d = true;
    return kind;
}

void LoadCtl3d(HINSTANCE instance, const WindowsKind& kind)
{
    // Drops an earlier load first, so its library reference is not lost.
    UnloadCtl3d(instance);
    if (kind.noCtl3d)
        return;
    gCtl3d.library = LoadLibraryA("CTL3D32.DLL");
    if (!gCtl3d.library)
        return;
    gCtl3d.Register = (Ctl3dInstanceProc)(void*)GetProcAddress(gCtl3d.library, "Ctl3dRegister");
    gCtl3d.Unregister = (Ctl3dInstanceProc)(void*)GetProcAddress(gCtl3d.library, "Ctl3dUnregister");
    gCtl3d.SubclassDlgEx = (Ctl3dSubclassProc)(void*)GetProcAddress(gCtl3d.library, "Ctl3dSubclassDlgEx");
    if (gCtl3d.Register)
        gCtl3d.Register(instance);
}

void Ctl3dSubclassDialog(HWND dialog)
{
    if (gCtl3d.SubclassDlgEx)
        gCtl3d.SubclassDlgEx(dialog, 0xFFFF);
}

void UnloadCtl3d(HINSTANCE instance)
{
    // The entry point lies inside the library, so it is called before FreeLibrary.
    if (gCtl3d.Unregister)
        gCtl3d.Unregister(instance);
    if (gCtl3d.library)
        FreeLibrary(gCtl3d.library);
    gCtl3d = Ctl3d{};
}
