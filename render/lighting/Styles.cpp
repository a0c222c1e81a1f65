// Lighting-style presets: files without extension in the folder "Lighting
// Styles" (string 25) beside the module, each a StyleFile body behind its
// head. Listing, loading, saving and deleting, and the dialog's save and
// delete flows.
//
// Names are checked before they become paths: no folder separators, drive
// colons or "..", and every path fits MAX_PATH. A name of 32 or more bytes
// is cut to its first 30 before anything else looks at it, so that the
// existence check, the question and the file agree. A style is written to a
// temporary file in the folder and replaces the old one only once complete.
#include "render/lighting/LightingDialog.h"

#include <string.h>

#include "kits/window/WindowHelpers.h"
#include "render/lighting/StyleFile.h"

namespace {

// Moves lighting styles between the style folder, a LightSet and the dialog's list. Loading goes
// through OpenStyleForRead, which checks the head, then ParseStyleBody, and only then ApplyStyle,
// so a file that cannot be parsed does not touch the set. The functions that open, check or delete
// a style by name build its path with StylePath, which refuses names that would leave the folder.
// The save and delete flows refill the list after changing the folder, because old list positions
// no longer hold, and then bring the selection, the button and the preview up to date.
constexpr int kNameBytes = 256;
constexpr size_t kFolderLimit = 228;   // folder path plus string 25
// A name of 31 bytes is kept whole, while one of 32 is cut to 30.
constexpr size_t kCutFrom = 32, kCutTo = 30;

// A style file opened for reading or writing; closed by its destructor.
class StyleFileStream final : public StyleByteSource, public StyleByteSink {
public:
    ~StyleFileStream() { Close(); }
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    bool OpenRead(const char* path)
    {
        // Refuses a second open, which would overwrite the handle still held and leak it.
        if (IsOpen())
            return false;
        // Share mode 0: while the stream is open the file cannot be opened elsewhere, and opening
        // fails if someone else already has it open.
        file_ = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return IsOpen();
    }
    bool OpenWrite(const char* path)
    {
        if (IsOpen())
            return false;
        file_ = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return IsOpen();
    }
    // Resets the handle, so the destructor after an explicit Close does nothing. Closing a stream
    // that is not open counts as success.
    bool Close()
    {
        if (!IsOpen())
            return true;
        const bool closed = CloseHandle(file_) != 0;
        file_ = INVALID_HANDLE_VALUE;
        return closed;
    }
    bool Read(void* bytes, int count) override
    {
        DWORD done = 0;
        // ReadFile also succeeds at the end of the file with fewer bytes, so the count is compared
        // as well.
        return IsOpen() && ReadFile(file_, bytes, (DWORD)count, &done, nullptr) && done == (DWORD)count;
    }
    bool Write(const void* bytes, int count) override
    {
        DWORD done = 0;
        return IsOpen() && WriteFile(file_, bytes, (DWORD)count, &done, nullptr) && done == (DWORD)count;
    }

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

void LoadText(int id, char* buffer, int bytes)
{
    if (LoadStringA(LightingInstance(), id, buffer, bytes) <= 0)
        buffer[0] = '\0';
}

// The folder path ending in a backslash; made when missing.
bool GetStyleFolder(char folder[MAX_PATH])
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(LightingInstance(), path, MAX_PATH);
    // A truncated path is reported as the full buffer size, hence the upper test.
    if (length == 0 || length >= MAX_PATH)
        return false;
    char* slash = strrchr(path, '\\');
    if (slash == nullptr)
        return false;
    *slash = '\0';
    char name[64];
    LoadText(strStyleFolder, name, sizeof name);
    // Keeps room for a cut name: at most 227 bytes here, two backslashes and 30 bytes of name make
    // 259, plus the terminator 260, which is MAX_PATH.
    if (name[0] == '\0' || strlen(path) + strlen(name) >= kFolderLimit)
        return false;
    strcat(path, "\\");
    strcat(path, name);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    // A plain file of this name is not taken for the folder; CreateDirectoryA then fails on it,
    // and so does the call.
    const bool directory = search != INVALID_HANDLE_VALUE && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    if (!directory && !CreateDirectoryA(path, nullptr))
        return false;
    strcat(path, "\\");
    strcpy(folder, path);
    return true;
}

// Cuts a name of 32 or more bytes to its first 30, in place, never inside a
// double-byte character.
void CutStyleName(char* name)
{
    if (strlen(name) < kCutFrom)
        return;
    size_t end = 0;
    while (end < kCutTo) {
        // A lead byte right before the terminator counts as a single byte, so the terminator is
        // not stepped over.
        const size_t step = IsDBCSLeadByte((BYTE)name[end]) && name[end + 1] != '\0' ? 2 : 1;
        // With 29 single bytes followed by a double-byte character, the next step would reach 31,
        // so the name ends at 29.
        if (end + step > kCutTo)
            break;
        end += step;
    }
    name[end] = '\0';
}

// No separators, drive colons or "..": the name stays a file of the folder.
// Double-byte characters are stepped over whole, their second byte may be
// any value.
bool IsPlainStyleName(const char* name)
{
    if (name[0] == '\0')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (IsDBCSLeadByte((BYTE)*p) && p[1] != '\0') {
            ++p;
            continue;
        }
        // Two dots in a row are refused anywhere in the name: "a.b" passes, "a..b" does not.
        if (*p == '\\' || *p == '/' || *p == ':' || (p[0] == '.' && p[1] == '.'))
            return false;
    }
    return true;
}

// The file path of a (cut, plain) name within MAX_PATH.
bool StylePath(const char* name, char path[MAX_PATH])
{
    char folder[MAX_PATH];
    // The name is checked first, so a refused one does not cause the folder to be created.
    if (!IsPlainStyleName(name) || !GetStyleFolder(folder))
        return false;
    if (strlen(folder) + strlen(name) >= MAX_PATH)
        return false;
    strcpy(path, folder);
    strcat(path, name);
    return true;
}

// A directory of that name does not count as a style, and a name without a valid path counts as
// absent.
bool StyleExists(const char* name)
{
    char path[MAX_PATH];
    if (!StylePath(name, path))
        return false;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Cuts the caller's name in place. A name without a path, or a file whose attributes cannot be
// read, counts as read-only, so the flows stop instead of overwriting or deleting it.
bool IsStyleReadOnly(char* name)
{
    CutStyleName(name);
    char path[MAX_PATH];
    if (!StylePath(name, path))
        return true;
    const DWORD attributes = GetFileAttributesA(path);
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY);
}

bool DeleteStyleFile(char* name)
{
    CutStyleName(name);
    char path[MAX_PATH];
    return StylePath(name, path) && DeleteFileA(path);
}

// On success the stream stands just behind the head, ready for ParseStyleBody. After a wrong head
// it is closed again.
bool OpenStyleForRead(StyleFileStream& stream, char* name)
{
    CutStyleName(name);
    char path[MAX_PATH];
    if (!StylePath(name, path) || !stream.OpenRead(path))
        return false;
    if (!ReadStyleHead(stream)) {
        stream.Close();
        return false;
    }
    return true;
}

// Looks at the head alone, so a style of another version is still listed, although LoadStyle
// refuses it. The destructor closes the file.
bool IsStyleFile(const char* path)
{
    StyleFileStream stream;
    return stream.OpenRead(path) && ReadStyleHead(stream);
}

// Writes the style to a temporary file of the folder, then puts it in the
// old one's place; a failure anywhere leaves the old style as it was.
bool WriteStyle(char* name, const LightSet* set)
{
    CutStyleName(name);
    char path[MAX_PATH], folder[MAX_PATH], temporary[MAX_PATH];
    if (!StylePath(name, path) || !GetStyleFolder(folder))
        return false;
    // GetTempFileName appends up to 14 characters to the folder.
    if (strlen(folder) + 14 >= MAX_PATH || !GetTempFileNameA(folder, "lws", 0, temporary))
        return false;
    StyleFileStream stream;
    bool written = stream.OpenWrite(temporary) && WriteStyleHead(stream) && WriteStyleBody(*set, stream);
    // Close stands on the left so that it runs even after a failed write. It must come before the
    // move, because the open handle does not share the file.
    written = stream.Close() && written;
    if (written && MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileA(temporary);
    return false;
}

// Relies on ParseStyleBody for lightsRead being within the light array. Fields are converted to
// the set's form here: on only for a stored 1, white is high for anything but 0.
void ApplyStyle(LightSet* set, const StyleContents& c)
{
    for (int i = 0; i < c.lightsRead; ++i) {
        const StoredLight& s = c.lights[i];
        Light* light = &set->lights[i];
        // The origin is not part of the file; the loaded lights take the set's own.
        light->origin.x = set->originX;
        light->origin.y = set->originY;
        for (int k = 0; k < 3; ++k)
            light->color[k] = s.color[k];
        light->intensity = s.intensity;
        light->focus = s.focus;
        SetLightOn(light, s.on == 1 ? 1 : 0);
        light->kind = KindFromStyleCode(s.kindCode);
        light->position = ShortPoint{s.positionX, s.positionY};
        light->vector0 = ShortPoint{s.vector0X, s.vector0Y};
        light->vector1 = ShortPoint{s.vector1X, s.vector1Y};
        light->radius = s.radius;
        InvalidateLight(light);
    }
    // Lights that were in use but are absent from the style are invalidated while the old
    // lightCount still tells which they are.
    for (int i = c.lightsRead; i < set->lightCount && i < kMaxLights; ++i)
        InvalidateLight(&set->lights[i]);
    set->lightCount = (uint16)c.lightsRead;
    // The stored index may lie beyond the lights that were read: index 5 with 3 lights selects
    // light 0.
    set->currentLight = c.currentLight < c.lightsRead ? c.currentLight : 0;
    set->material = (int16)c.material;
    for (int k = 0; k < 3; ++k)
        set->ambientColor[k] = c.ambientColor[k];
    set->whiteIsHigh = c.whiteIsHigh != 0 ? 1 : 0;
    set->gloss = (int16)c.gloss;
    set->exposure = (int16)c.exposure;
    set->ambience = c.ambience;
    set->textureChannel = (int16)c.textureChannel;
    set->bumpHeight = (int16)c.bumpHeight;
    // Comes after the last field has changed, so nothing is invalidated against half-replaced
    // settings.
    InvalidateAll(set);
    FreeSampleCaches(set);
}

// The n-th style file of the folder in listing order.
bool GetStyleName(int n, char name[MAX_PATH])
{
    char folder[MAX_PATH], pattern[MAX_PATH], path[MAX_PATH];
    if (!GetStyleFolder(folder) || strlen(folder) + 3 >= MAX_PATH)
        return false;
    strcpy(pattern, folder);
    strcat(pattern, "*.*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    int index = 0;
    bool got = false;
    do {
        // In a do-while loop, continue jumps to the condition, so FindNextFileA still moves on to
        // the next entry.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (strlen(folder) + strlen(found.cFileName) >= MAX_PATH)
            continue;
        strcpy(path, folder);
        strcat(path, found.cFileName);
        if (!IsStyleFile(path))
            continue;
        // Only files with a valid head advance the index. If the folder lists "notes", which is no
        // style, then "Blue" and "Red", n = 1 yields "Red".
        if (index++ == n) {
            strcpy(name, found.cFileName);
            got = true;
            break;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return got;
}

// "prefix" + name + "suffix" from two strings of the table.
void ComposeText(int prefixId, const char* name, int suffixId, char* text, size_t bytes)
{
    char prefix[256], suffix[256];
    LoadText(prefixId, prefix, sizeof prefix);
    LoadText(suffixId, suffix, sizeof suffix);
    text[0] = '\0';
    // A text that does not fit with its terminator is left empty rather than cut short.
    if (strlen(prefix) + strlen(name) + strlen(suffix) < bytes) {
        strcpy(text, prefix);
        strcat(text, name);
        strcat(text, suffix);
    }
}

int AskBox(HWND owner, int titleId, const char* text, UINT style)
{
    char title[128];
    LoadText(titleId, title, sizeof title);
    return MessageBoxA(owner, text, title, style);
}

// The user data holds the caller's name buffer, which supplies the initial text and receives the
// result. It must have kNameBytes bytes, the size of typed, or the copy on OK could overrun it.
INT_PTR CALLBACK AskNameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        CenterOverParent(dialog);
        HWND edit = GetDlgItem(dialog, idSaveName);
        SendMessageA(edit, EM_LIMITTEXT, kNameBytes - 1, 0);
        SetWindowTextA(edit, reinterpret_cast<const char*>(lParam));
        SendMessageA(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
        // FALSE tells the dialog manager that the focus has been set here; TRUE would let it
        // choose a control itself.
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case idSaveOK: {
            char* name = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
            char typed[kNameBytes];
            GetDlgItemTextA(dialog, idSaveName, typed, sizeof typed);
            // With an empty field OK does nothing and the dialog stays open.
            if (typed[0] != '\0') {
                strcpy(name, typed);
                EndDialog(dialog, 1);
            }
            return TRUE;
        }
        case IDCANCEL:
        case idSaveCancel:
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// Cancel gives 0 and a dialog that cannot be created gives -1, so both are false and leave name
// unchanged.
bool AskStyleName(HWND dialog, char name[kNameBytes])
{
    return DialogBoxParamA(LightingInstance(), MAKEINTRESOURCEA(kSaveAsDialog), dialog, AskNameProc,
                           reinterpret_cast<LPARAM>(name)) == 1;
}

// A negative index is still stored, marking that no list entry matches, while the list's selection
// is left alone.
void SelectStyleEntry(HWND dialog, LightSet* set, const char* name)
{
    const int index = FindListText(dialog, idStyleList, name);
    set->styleIndex = (int16)index;
    if (index >= 0)
        SelectListEntry(dialog, idStyleList, index);
}

}  // namespace

// Resetting the list also drops its selection, so callers select an entry again afterwards. The
// count serves as the next index to ask for as well.
bool FillStyleList(HWND dialog, int listId)
{
    SendDlgItemMessageA(dialog, listId, CB_RESETCONTENT, 0, 0);
    char name[MAX_PATH];
    int count = 0;
    while (GetStyleName(count, name)) {
        SendDlgItemMessageA(dialog, listId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        ++count;
    }
    return count > 0;
}

bool LoadStyle(const char* name, LightSet* set)
{
    char cut[MAX_PATH];
    // Works on a copy, because OpenStyleForRead cuts the name in place.
    lstrcpynA(cut, name, sizeof cut);
    StyleFileStream stream;
    if (!OpenStyleForRead(stream, cut))
        return false;
    StyleContents contents;
    if (!ParseStyleBody(stream, set->originX - set->workAreaLeft, &contents))
        return false;
    ApplyStyle(set, contents);
    return stream.Close();
}

// Tries the default style first, then the list's first entry, so the list has to be filled
// beforehand. If neither loads, styleIndex becomes -1.
void LoadDefaultStyle(HWND dialog, LightSet* set)
{
    char name[MAX_PATH];
    LoadText(strDefaultStyle, name, sizeof name);
    if (!LoadStyle(name, set)) {
        // Reuses name, so whichever style was loaded is the one selected at the end.
        GetListText(dialog, idStyleList, 0, name, sizeof name);
        if (name[0] == '\0' || !LoadStyle(name, set)) {
            set->styleIndex = -1;
            return;
        }
    }
    SelectStyleEntry(dialog, set, name);
}

void UpdateDeleteButton(HWND dialog)
{
    EnableWindow(GetDlgItem(dialog, idStyleDelete), GetListSelection(dialog, idStyleList) >= 0);
}

void SaveStyleFlow(HWND dialog, LightSet* set)
{
    char typed[kNameBytes];
    const int selected = GetListSelection(dialog, idStyleList);
    typed[0] = '\0';
    if (selected >= 0)
        GetListText(dialog, idStyleList, selected, typed, sizeof typed);
    char name[kNameBytes];
    for (;;) {
        if (!AskStyleName(dialog, typed))
            return;
        // The typed text stays uncut, so when the user declines to replace a style, the name
        // dialog opens again with what was entered.
        strcpy(name, typed);
        // Cut before the checks below, so they look at the very file WriteStyle will write.
        CutStyleName(name);
        char path[MAX_PATH];
        if (!StylePath(name, path)) {
            ShowErrorByIds(strSaveErrorTitle, strSaveError);
            return;
        }
        if (!StyleExists(name))
            break;
        char text[1024];
        if (IsStyleReadOnly(name)) {
            ComposeText(strSaveReadOnly1, name, strSaveReadOnly2, text, sizeof text);
            AskBox(dialog, strSaveReadOnlyTitle, text, MB_OK | MB_ICONWARNING);
            return;
        }
        ComposeText(0, name, strReplaceQuestion, text, sizeof text);
        // No is the default button, so a stray Enter does not overwrite a style. Any answer but
        // Yes goes back to asking for a name.
        if (AskBox(dialog, strSaveTitle, text, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) == IDYES)
            break;
    }
    // A failed write is reported, but the list is still rebuilt from what the folder holds now.
    if (!WriteStyle(name, set))
        ShowErrorByIds(strSaveErrorTitle, strSaveError);
    FillStyleList(dialog, idStyleList);
    SelectStyleEntry(dialog, set, name);
    UpdateDeleteButton(dialog);
    UpdatePreview(dialog, set);
}

void DeleteStyleFlow(HWND dialog, LightSet* set)
{
    char name[MAX_PATH];
    const int selected = GetListSelection(dialog, idStyleList);
    if (selected < 0)
        return;
    GetListText(dialog, idStyleList, selected, name, sizeof name);
    char text[1024];
    if (IsStyleReadOnly(name)) {
        ComposeText(strDeleteReadOnly1, name, strDeleteReadOnly2, text, sizeof text);
        AskBox(dialog, strDeleteReadOnlyTitle, text, MB_OK | MB_ICONWARNING);
        return;
    }
    ComposeText(0, name, strDeleteQuestion, text, sizeof text);
    if (AskBox(dialog, strDeleteTitle, text, MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING) != IDYES)
        return;
    DeleteStyleFile(name);
    // Reset before the default style loads, so the set does not keep the deleted style's lights
    // when no other style can be loaded.
    ResetLightSet(set);
    set->styleIndex = -1;
    if (FillStyleList(dialog, idStyleList))
        LoadDefaultStyle(dialog, set);
    // Runs once the list and its selection are final; the controls and the preview then follow
    // from the finished set.
    UpdateDeleteButton(dialog);
    SyncGlobalControls(dialog, set);
    SyncLightControls(dialog, set);
    UpdatePreview(dialog, set);
}
