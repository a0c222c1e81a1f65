// The settings-file chooser (see SettingsChooser.h).

#include "filters/alternatives/SettingsChooser.h"

#include <commdlg.h>
#include <string.h>

#include "hostapi/PIPluginUI.h"
#include "kits/chooser/FileChooser.h"

namespace {

constexpr DWORD kOpenFileRecordSize = 76;   // the record without the version-5 tail
constexpr char kExtension[] = "KVR";

OPENFILENAMEA gRecord;
HINSTANCE gModule = nullptr;
int16 gMode = 0;
char gPath[256];
char gName[32];
char gInitialFolder[256];
char gTitle[128];
char gFilter[256 + 256 + 3];   // description, 0, pattern, 0, 0

int LoadText(int32 id, char* buffer, int size)
{
    const int n = LoadStringA(gModule, id, buffer, size);
    if (n <= 0)
        buffer[0] = 0;
    return n > 0 ? n : 0;
}

char* LastChar(char* s, char c)
{
    char* found = nullptr;
    for (; *s; ++s)
        if (*s == c)
            found = s;
    return found;
}

char* FileNamePart(char* path)
{
    char* name = path;
    for (char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    return name;
}

void BuildFilter()
{
    memset(gFilter, 0, sizeof gFilter);
    const int n = LoadText(kStrChooserFileType, gFilter, 256);
    char* out = gFilter + n + 1;
    char* open = LastChar(gFilter, '(');
    if (open)
        for (const char* p = open + 1; *p && *p != ')'; ++p)
            if (*p != ' ' && *p != '\t')
                *out++ = *p;
}

bool HasSettingsExtension(char* path)
{
    char* dot = LastChar(FileNamePart(path), '.');
    return dot && lstrcmpiA(dot + 1, kExtension) == 0;
}

// Replaces or appends the extension of the file name part of text; the old
// one (or string 20007) goes to oldExtension.
void ReplaceExtension(char* text, int32 size, char* oldExtension, int32 oldSize)
{
    char* dot = LastChar(FileNamePart(text), '.');
    if (dot) {
        if (oldExtension)
            lstrcpynA(oldExtension, dot + 1, oldSize);
        *dot = 0;
    } else if (oldExtension) {
        LoadText(kStrChooserNoExt, oldExtension, oldSize);
    }
    const int32 used = lstrlenA(text);
    if (used + 1 + (int32)sizeof kExtension <= size) {
        text[used] = '.';
        lstrcpyA(text + used + 1, kExtension);
    }
}

// Message box of string id formatted with one text argument, title 20000.
int ShowChooserMessage(HWND owner, int32 id, UINT style, const char* argument, const char* second = nullptr)
{
    wchar_t format[256], title[128], text[1024 + 512], wideArgument[256] = L"", wideSecond[256] = L"";
    if (LoadStringW(gModule, id, format, 256) <= 0)
        format[0] = 0;
    if (LoadStringW(gModule, kStrChooserMsgTitle, title, 128) <= 0)
        title[0] = 0;
    if (argument)
        MultiByteToWideChar(CP_ACP, 0, argument, -1, wideArgument, 256);
    if (second)
        MultiByteToWideChar(CP_ACP, 0, second, -1, wideSecond, 256);
    wsprintfW(text, format, wideArgument, wideSecond);
    return MessageBoxW(owner, text, title, style);
}

// 0: opens for reading and writing; else the system's error code.
DWORD TryReadWrite(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    CloseHandle(file);
    return 0;
}

}  // namespace

char* ChooseSettingsFile(HINSTANCE module, HWND owner, int16 mode)
{
    if (mode != kSettingsOpen && mode != kSettingsSave) {
        MessageBeep(0);
        return nullptr;
    }
    gModule = module;
    memset(&gRecord, 0, sizeof gRecord);
    gRecord.lStructSize = kOpenFileRecordSize;
    gRecord.hwndOwner = owner;
    gRecord.hInstance = module;
    gRecord.lpstrFilter = gFilter;
    gRecord.lpstrFile = gPath;
    gRecord.nMaxFile = sizeof gPath;
    gRecord.lpstrFileTitle = gName;
    gRecord.nMaxFileTitle = sizeof gName;
    gRecord.lpstrDefExt = kExtension;
    // The explorer-style dialog keeps the system's title; the older one gets
    // 20004 or 20005 from the hook.
    gRecord.lpstrTitle = nullptr;
    if ((GetVersion() & 0xFF) >= 4) {
        gRecord.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    } else {
        gRecord.Flags = OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
        gRecord.lpTemplateName = MAKEINTRESOURCEA(kChooserTemplate);
        gRecord.lpfnHook = IOHookProc;
    }
    gPath[0] = gName[0] = 0;
    char file[64], section[64], key[64];
    LoadText(kStrChooserIniFile, file, sizeof file);
    LoadText(kStrChooserIniSection, section, sizeof section);
    LoadText(kStrChooserIniKey, key, sizeof key);
    GetPrivateProfileStringA(section, key, "", gInitialFolder, sizeof gInitialFolder, file);
    gRecord.lpstrInitialDir = gInitialFolder[0] ? gInitialFolder : nullptr;
    BuildFilter();

    for (;;) {
        gMode = mode;
        BOOL chosen;
        if (mode == kSettingsOpen) {
            gRecord.Flags |= OFN_FILEMUSTEXIST;
            chosen = GetOpenFileNameA(&gRecord);
        } else {
            gRecord.Flags |= OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
            chosen = GetSaveFileNameA(&gRecord);
        }
        if (!chosen)
            return nullptr;
        gRecord.lpstrInitialDir = nullptr;   // further showings open where the user left
        if (mode == kSettingsOpen) {
            // A file that cannot be written is still loaded, after a warning.
            if (TryReadWrite(gPath) != ERROR_ACCESS_DENIED)
                return gPath;
            if (ShowChooserMessage(owner, kStrChooserNoAccess, MB_OKCANCEL | MB_ICONWARNING, gPath) == IDOK)
                return gPath;
            continue;
        }
        if (HasSettingsExtension(gPath))
            return gPath;
        char oldExtension[64];
        ReplaceExtension(gPath, sizeof gPath, oldExtension, sizeof oldExtension);
        ReplaceExtension(gName, sizeof gName, nullptr, 0);
        if (ShowChooserMessage(owner, kStrChooserBadExt, MB_ICONQUESTION | MB_YESNO, oldExtension, gName) != IDYES) {
            lstrcpynA(gPath, gName, sizeof gPath);
            continue;
        }
        if (GetFileAttributesA(gPath) == INVALID_FILE_ATTRIBUTES)
            return gPath;
        // The changed name exists: the dialog comes back for its own overwrite question.
    }
}

extern "C" __declspec(dllexport) UINT_PTR CALLBACK IOHookProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(dialog, kChooserTypeList, CB_SETCURSEL, 0, 0);
        LoadText(gMode == kSettingsOpen ? kStrChooserOpenTitle : kStrChooserSaveTitle, gTitle, sizeof gTitle);
        SetWindowTextA(dialog, gTitle);
        char label[128];
        LoadText(gMode == kSettingsOpen ? kStrChooserOpenLabel : kStrChooserSaveLabel, label, sizeof label);
        SetDlgItemTextA(dialog, kChooserLabel, label);
        SendDlgItemMessageA(dialog, kChooserNameField, EM_SETSEL, 0, -1);
        SetFocus(GetDlgItem(dialog, kChooserNameField));
        CenterWindow(dialog, 17);
    }
    return 0;
}
