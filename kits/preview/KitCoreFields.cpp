// The edit-field reading and the range message every kit shares (the
// preview kit, the older kit and the plain kit). Kept apart from the dialog
// runner so that a kit without a preview links this alone.

#include <stdlib.h>
#include <wchar.h>

#include "kits/preview/KitCore.h"

int32 ParseEditInteger(HWND dialog, int32 id, int32 min, int32 max, int32* value)
{
    char text[32];
    const int length = GetDlgItemTextA(dialog, id, text, sizeof text);
    if (length <= 0)
        return kCoreParseEmpty;
    char* end = nullptr;
    const long number = strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return kCoreParseEmpty;
    if (number < min) {
        *value = min;
        return kCoreParseBelow;
    }
    if (number > max) {
        *value = max;
        return kCoreParseAbove;
    }
    *value = (int32)number;
    return kCoreParseValid;
}

Boolean IsEditChangeNotice(HWND, WPARAM wParam, LPARAM lParam)
{
    return HIWORD(wParam) == EN_CHANGE && SendMessageW((HWND)lParam, EM_GETMODIFY, 0, 0) != 0;
}

Boolean IsEditFocusLostNotice(WPARAM wParam) { return HIWORD(wParam) == EN_KILLFOCUS; }

void CoreShowRangeMessage(HWND dialog, HINSTANCE instance, int32 formatId, bool real, double low, double high,
                          bool lastValid, const wchar_t* lineBreak)
{
    wchar_t format[256], text[640], extra[256], title[128];
    text[0] = 0;
    const bool loaded = LoadStringW(instance, formatId, format, 256) > 0;
    if (loaded) {
        if (real)
            _snwprintf(text, 512, format, low, high);
        else
            _snwprintf(text, 512, format, (int)low, (int)high);
        text[511] = 0;
    }
    wcscat(text, lineBreak);
    if (loaded && LoadStringW(instance, lastValid ? kCoreLastValid : kCoreNearest, extra, 256) > 0)
        wcsncat(text, extra, 639 - wcslen(text));
    if (LoadStringW(instance, kCoreTitle, title, 128) <= 0)
        wcscpy(title, L"Warning");
    MessageBoxW(dialog, text, title, MB_TASKMODAL | MB_ICONERROR | MB_OK);
}
