// The file chooser (see FileChooser.h). ANSI calls throughout (the texts
// are the module's code page, GBK for the Chinese modules), except the
// messages of a chooser that asks for UTF-16 ones.

#include "kits/chooser/FileChooser.h"

#include <commdlg.h>
#include <stdarg.h>
#include <string.h>

#include "hostapi/SupportLibraryUI.h"

namespace {

constexpr DWORD kOpenFileRecordSize = 76;   // the record without the version-5 tail

// Module-wide: one chooser at a time.
OPENFILENAMEA gRecord;
HINSTANCE gModule = nullptr;
ChooserOptions gOptions;   // of the running chooser; its mode is read by the hook
char gPath[256];
char gName[32];
char gInitialFolder[256];
char gTitle[128];
char gFilter[256 + 256 + 3];     // description, 0, pattern, 0, 0
char gDefaultExtension[4 + 1 + 320];  // ".ext", 0, lower-case pattern

int LoadText(int32 id, char* buffer, int size)
{
    const int n = LoadStringA(gModule, id, buffer, size);
    if (n <= 0)
        buffer[0] = 0;
    return n > 0 ? n : 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
void LowerText(char* s) { for (; *s; ++s) *s = Lower(*s); }

// The file name part of a path: after its last backslash, slash or colon.
char* FileNamePart(char* path)
{
    char* name = path;
    for (char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    return name;
}

char* LastChar(char* s, char c)
{
    char* found = nullptr;
    for (; *s; ++s)
        if (*s == c)
            found = s;
    return found;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (Upper(*a) != Upper(*b))
            return false;
    return *a == *b;
}

// Replaces or appends the extension of the file name in text (at most size
// bytes including the terminator); the old extension goes to oldExtension.
// A new extension that does not fit whole is left out.
void ReplaceExtension(char* text, int32 size, char* oldExtension, int32 oldSize)
{
    const char* extension = gDefaultExtension[0] == '.' ? gDefaultExtension + 1 : gDefaultExtension;
    char* name = FileNamePart(text);
    char* dot = LastChar(name, '.');
    if (dot) {
        if (oldExtension)
            lstrcpynA(oldExtension, dot + 1, oldSize);
        *dot = 0;
    } else if (oldExtension) {
        char none[64];
        LoadText(kStrChooserNoExt, none, sizeof none);
        lstrcpynA(oldExtension, none, oldSize);
    }
    const int32 used = lstrlenA(text);
    if (used + 1 + lstrlenA(extension) < size) {
        text[used] = '.';
        lstrcpyA(text + used + 1, extension);
    }
}

// The default extension from the text of the type list (or a filter entry):
// behind the last "(", the first "." starts it; at most 3 characters, cut at
// "*", ";", blank or ")"; behind its zero the pattern in lower case.
void SetDefaultExtensionFromType(const char* typeText)
{
    gDefaultExtension[0] = 0;
    gDefaultExtension[1] = 0;
    char copy[321];
    lstrcpynA(copy, typeText, sizeof copy);
    char* open = LastChar(copy, '(');
    char* dot = open ? strchr(open, '.') : nullptr;
    if (!open || !dot)
        return;
    char* out = gDefaultExtension;
    *out++ = '.';
    const char* p = dot + 1;
    for (int i = 0; i < 3 && *p && *p != '*' && *p != ';' && *p != ' ' && *p != ')'; ++i)
        *out++ = *p++;
    *out++ = 0;
    char* close = LastChar(open, ')');
    const char* end = close ? close : open + lstrlenA(open);
    for (const char* q = open + 1; q < end; ++q)
        *out++ = Lower(*q);
    *out = 0;
}

void SyncTypeComboExtension(HWND dialog)
{
    char text[321];
    GetDlgItemTextA(dialog, kChooserTypeList, text, sizeof text);
    SetDefaultExtensionFromType(text);
    gRecord.lpstrDefExt = gDefaultExtension[0] ? gDefaultExtension + 1 : nullptr;
    gRecord.nFilterIndex = (DWORD)(SendDlgItemMessageA(dialog, kChooserTypeList, CB_GETCURSEL, 0, 0) + 1);
}

bool NameBufferHoldsName() { return gName[0] != 0 && gName[0] != '*'; }

// 0 when the file opens with that access (it is closed again), else the
// system's error code.
DWORD TestOpen(const char* path, DWORD access, DWORD share)
{
    HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    CloseHandle(file);
    return 0;
}

bool HasReadOnlyAttribute(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// ShowFormattedMessage through the UTF-16 calls, so that the texts do not
// depend on the system's code page; the arguments are ANSI texts.
int ShowWideMessage(HWND owner, int32 stringId, UINT style, const char* first, const char* second)
{
    wchar_t format[256], title[128], text[1024 + 512], wideFirst[256] = L"", wideSecond[256] = L"";
    if (LoadStringW(gModule, stringId, format, 256) <= 0)
        format[0] = 0;
    if (LoadStringW(gModule, kStrChooserMsgTitle, title, 128) <= 0)
        title[0] = 0;
    if (first)
        MultiByteToWideChar(CP_ACP, 0, first, -1, wideFirst, 256);
    if (second)
        MultiByteToWideChar(CP_ACP, 0, second, -1, wideSecond, 256);
    wsprintfW(text, format, wideFirst, wideSecond);   // at most 1024 characters
    return MessageBoxW(owner, text, title, style);
}

// The chooser's own messages, with one or two text arguments.
int ShowChooserMessage(HWND owner, int32 stringId, UINT style, const char* first, const char* second = nullptr)
{
    if (gOptions.wideMessages)
        return ShowWideMessage(owner, stringId, style, first, second);
    return ShowFormattedMessage(owner, stringId, style, first, second);
}

}  // namespace

char* ChooserPathBuffer() { return gPath; }
char* ChooserNameBuffer() { return gName; }
void SetChooserDefaultExtension(const char* extension)
{
    gDefaultExtension[0] = '.';
    lstrcpynA(gDefaultExtension + 1, extension, 4);
}

int ShowFormattedMessage(HWND owner, int32 stringId, UINT style, ...)
{
    char format[256], text[1024 + 256], title[128];
    LoadText(stringId, format, sizeof format);
    LoadText(kStrChooserMsgTitle, title, sizeof title);
    va_list args;
    va_start(args, style);
    wvsprintfA(text, format, args);   // at most 1024 characters
    va_end(args);
    return MessageBoxA(owner, text, title, style ? style : MB_ICONWARNING);
}

void BuildFileFilter()
{
    memset(gFilter, 0, sizeof gFilter);
    const int n = LoadText(kStrChooserFileType, gFilter, 256);
    char* out = gFilter + n + 1;
    char* open = LastChar(gFilter, '(');
    if (open) {
        for (const char* p = open + 1; *p && *p != ')'; ++p)
            if (!IsSpace(*p))
                *out++ = *p;
    }
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
}

int32 FindFilterIndexForExtension(const char* fileName)
{
    if (!gFilter[0] || !fileName)
        return -1;
    char name[256];
    lstrcpynA(name, fileName, sizeof name);
    char* dot = LastChar(FileNamePart(name), '.');
    if (!dot)
        return -1;
    const char* extension = dot + 1;
    int32 index = 0;
    for (const char* entry = gFilter; *entry; ++index) {
        const char* pattern = entry + lstrlenA(entry) + 1;
        if (lstrlenA(pattern) > 2 && EqualNoCase(extension, pattern + 2))
            return index;
        char parts[256];
        lstrcpynA(parts, pattern, sizeof parts);
        for (char* part = parts; part && *part;) {
            char* next = strchr(part, ';');
            if (next)
                *next++ = 0;
            if (lstrlenA(part) > 2 && EqualNoCase(extension, part + 2))
                return index;
            part = next;
        }
        entry = pattern + lstrlenA(pattern) + 1;
    }
    return -1;
}

void ApplyDefaultExtension(char* oldExtension, int32 size)
{
    ReplaceExtension(gPath, sizeof gPath, oldExtension, size);
    ReplaceExtension(gName, sizeof gName, nullptr, 0);
}

char* ChooseFile(HINSTANCE module, HWND owner, int16 mode, const char* initialPath)
{
    ChooserOptions options;
    options.mode = mode;
    options.initialPath = initialPath;
    return ChooseFile(module, owner, options);
}

char* ChooseFile(HINSTANCE module, HWND owner, const ChooserOptions& options)
{
    const int16 mode = options.mode;
    if (mode != kChooseOpen && mode != kChooseSave) {
        MessageBeep(0);
        return nullptr;
    }
    gModule = module;
    gOptions = options;
    memset(&gRecord, 0, sizeof gRecord);
    LoadText(mode == kChooseOpen ? kStrChooserOpenTitle : kStrChooserSaveTitle, gTitle, sizeof gTitle);
    gRecord.lStructSize = kOpenFileRecordSize;
    gRecord.hwndOwner = owner;
    gRecord.hInstance = module;
    gRecord.lpstrFilter = gFilter;
    gRecord.nFilterIndex = 0;
    gRecord.lpstrFile = gPath;
    gRecord.nMaxFile = sizeof gPath;
    gRecord.lpstrFileTitle = gName;
    gRecord.nMaxFileTitle = sizeof gName;
    // The older-style dialog gets the title from the hook in either case.
    gRecord.lpstrTitle = options.systemTitle ? nullptr : gTitle;
    gDefaultExtension[0] = gDefaultExtension[1] = 0;
    if (options.defaultExtension)
        SetChooserDefaultExtension(options.defaultExtension);
    gRecord.lpstrDefExt = gDefaultExtension[0] ? gDefaultExtension + 1 : nullptr;

    // Systems of version 4 or later get the explorer-style dialog.
    const DWORD version = GetVersion();
    if ((version & 0xFF) >= 4) {
        gRecord.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    } else {
        gRecord.Flags = OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
        gRecord.lpTemplateName = MAKEINTRESOURCEA(kChooserTemplate);
        gRecord.lpfnHook = IOHookProc;
    }

    gPath[0] = gName[0] = gInitialFolder[0] = 0;
    if (options.initialPath) {
        char copy[256];
        lstrcpynA(copy, options.initialPath, sizeof copy);
        char* slash = LastChar(copy, '\\');
        lstrcpynA(gName, slash ? slash + 1 : copy, sizeof gName);
        lstrcpynA(gPath, slash ? slash + 1 : copy, sizeof gPath);
        if (slash)
            *slash = 0;
        lstrcpynA(gInitialFolder, copy, sizeof gInitialFolder);
    } else {
        char file[64], section[64], key[64];
        LoadText(kStrChooserIniFile, file, sizeof file);
        LoadText(kStrChooserIniSection, section, sizeof section);
        LoadText(kStrChooserIniKey, key, sizeof key);
        GetPrivateProfileStringA(section, key, "", gInitialFolder, sizeof gInitialFolder, file);
    }
    gRecord.lpstrInitialDir = gInitialFolder[0] ? gInitialFolder : nullptr;
    BuildFileFilter();

    for (;;) {
        BOOL chosen;
        if (mode == kChooseOpen) {
            gRecord.Flags |= OFN_FILEMUSTEXIST;
            chosen = GetOpenFileNameA(&gRecord);
        } else {
            gRecord.Flags |= OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
            chosen = GetSaveFileNameA(&gRecord);
        }
        if (!chosen)
            return nullptr;
        gRecord.lpstrInitialDir = nullptr;   // further showings open where the user left
        if (mode == kChooseOpen && options.openCheck == kOpenWarnReadOnly) {
            // The attribute first: an account that may write anyway (an
            // administrator) would otherwise never hear of it.
            if (!HasReadOnlyAttribute(gPath) &&
                TestOpen(gPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ) != ERROR_ACCESS_DENIED)
                return gPath;
            if (ShowChooserMessage(owner, kStrChooserNoAccess, MB_OKCANCEL | MB_ICONWARNING, gPath) == IDOK)
                return gPath;
            continue;
        }
        if (mode == kChooseOpen) {
            const DWORD error = TestOpen(gPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (error == 0)
                return gPath;
            if (error != ERROR_ACCESS_DENIED)
                return nullptr;
            if (ShowChooserMessage(owner, kStrChooserNoAccess, MB_ICONINFORMATION | MB_YESNO, gPath) != IDYES)
                return nullptr;
            lstrcpynA(gPath, gName, sizeof gPath);
            continue;
        }
        if (FindFilterIndexForExtension(gPath) != -1)
            return gPath;
        // The explorer-style dialog has no hook to set the default
        // extension: take it from the one file type.
        if (!gDefaultExtension[0]) {
            char entry[256 + 4];
            lstrcpynA(entry, gFilter, 256);
            SetDefaultExtensionFromType(entry);
        }
        char oldExtension[64];
        ApplyDefaultExtension(oldExtension, sizeof oldExtension);
        if (ShowChooserMessage(owner, kStrChooserBadExt, MB_ICONQUESTION | MB_YESNO, oldExtension, gName) != IDYES) {
            lstrcpynA(gPath, gName, sizeof gPath);
            continue;
        }
        if (GetFileAttributesA(gPath) == INVALID_FILE_ATTRIBUTES)
            return gPath;
        // The changed name exists: show the dialog again so that its own
        // overwrite question applies.
    }
}

// With a fixed default extension the type list does not drive the
// extension: the hook only sets the texts, focus and position.
extern "C" __declspec(dllexport) UINT_PTR CALLBACK IOHookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    const bool typeDrivesExtension = gOptions.defaultExtension == nullptr;
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(dialog, kChooserTypeList, CB_SETCURSEL, 0, 0);
        if (typeDrivesExtension) {
            SyncTypeComboExtension(dialog);
            if (NameBufferHoldsName()) {
                LowerText(gName);
                LowerText(gPath);
                if (lstrcmpA(gName, gPath) == 0)
                    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kChooserTypeList, CBN_SELCHANGE),
                                 (LPARAM)GetDlgItem(dialog, kChooserTypeList));
                else
                    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
            } else {
                const char* pattern = gDefaultExtension + lstrlenA(gDefaultExtension) + 1;
                SetDlgItemTextA(dialog, kChooserNameField, pattern);
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);
            }
        }
        SetWindowTextA(dialog, gTitle);
        char label[128];
        LoadText(gOptions.mode == kChooseOpen ? kStrChooserOpenLabel : kStrChooserSaveLabel, label, sizeof label);
        SetDlgItemTextA(dialog, kChooserLabel, label);
        SendDlgItemMessageA(dialog, kChooserNameField, EM_SETSEL, 0, -1);
        SetFocus(GetDlgItem(dialog, kChooserNameField));
        CenterWindow(dialog, 17);
        return 0;
    }
    if (typeDrivesExtension && message == WM_COMMAND && LOWORD(wParam) == kChooserTypeList &&
        HIWORD(wParam) == CBN_SELCHANGE) {
        SyncTypeComboExtension(dialog);
        if (NameBufferHoldsName()) {
            GetDlgItemTextA(dialog, kChooserNameField, gName, 32);
            ApplyDefaultExtension(nullptr, 0);
            LowerText(gName);
            SetDlgItemTextA(dialog, kChooserNameField, gName);
        }
    }
    return 0;
}
