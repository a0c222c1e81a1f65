// The test control panel: records its calls, answers as told.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

// Appends the window, message and both parameters in hex to a log named after the module's own
// file, then returns LUMORA_CPL_ANSWER read as a decimal number, or 0 when it is unset, empty or
// over 31 characters.
extern "C" LONG APIENTRY CPlApplet(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2)
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void*)&CPlApplet, &self);
    char path[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    // A result of MAX_PATH means the path was cut; otherwise the 8 spare bytes hold the suffix and
    // its terminator.
    if (n > 0 && n < MAX_PATH) {
        lstrcpyA(path + n, ".log");
        if (FILE* log = fopen(path, "a")) {
            fprintf(log, "%lx %x %lx %lx\n", (unsigned long)(ULONG_PTR)window, message, (unsigned long)lParam1,
                    (unsigned long)lParam2);
            fclose(log);
        }
    }
    char answer[32];
    const DWORD m = GetEnvironmentVariableA("LUMORA_CPL_ANSWER", answer, sizeof answer);
    return m > 0 && m < sizeof answer ? strtol(answer, nullptr, 10) : 0;
}
