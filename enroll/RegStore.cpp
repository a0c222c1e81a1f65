/*
 * Reads and writes the registration values under HKEY_CURRENT_USER and moves them between the
 * registry and dialog controls. A section name picks the key, and RegReadValue and RegWriteValue
 * do the access for the other functions here. Loading and saving a page share one callback that
 * walks the child windows and finds a control's field by its id. Lists live in the string table,
 * with the count under the first id and the entries after it. RegRegistrySource offers the same
 * reads as callbacks.
 */
#include "enroll/RegStore.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enroll/resource.h"

namespace {

// The key of a section; false for an unknown one.
bool SectionKey(HINSTANCE instance, const char* section, char* key, size_t size) {
    // The test is on the pointer, not the text, so callers must pass REG_SECTION_PRODUCT itself.
    // This key depends on product and version; the USER and MODEM keys do not.
    if (section == REG_SECTION_PRODUCT) {
        char product[64], version[32];
        RegLoadString(instance, IDS_PRODUCT, product, sizeof product);
        RegLoadString(instance, IDS_PVERS, version, sizeof version);
        snprintf(key, size, "Software\\Corvane\\%s\\%s\\Registration", product, version);
        return true;
    }
    if (!section)
        return false;
    if (strcmp(section, "USER") == 0) {
        snprintf(key, size, "Software\\Corvane\\Registration\\User");
        return true;
    }
    if (lstrcmpiA(section, "MODEM") == 0) {
        snprintf(key, size, "Software\\Corvane\\Registration\\Modem");
        return true;
    }
    return false;
}

// Cuts text to at most maxBytes bytes without splitting a character.
void CutBytes(char* text, size_t maxBytes) {
    size_t at = 0;
    while (text[at]) {
        // With maxBytes 4, three single bytes followed by a double-byte character stop at 3,
        // because 3 + 2 exceeds 4.
        size_t width = RegAnsiLeadByte(static_cast<unsigned char>(text[at])) && text[at + 1] ? 2 : 1;
        if (at + width > maxBytes)
            break;
        at += width;
    }
    text[at] = 0;
}

const char* ClassOf(HWND control, char* name, int size) {
    if (!GetClassNameA(control, name, size))
        name[0] = 0;
    return name;
}

struct PageWalk {
    HINSTANCE instance;
    bool save;
};

// Returns TRUE on each path, since FALSE would end the walk and leave later controls untouched.
// Controls outside 1001 to 1999 or without a field row are passed over.
BOOL CALLBACK PageControl(HWND control, LPARAM parameter) {
    const PageWalk& walk = *reinterpret_cast<PageWalk*>(parameter);
    int id = GetDlgCtrlID(control);
    if (id < 1001 || id > 1999)
        return TRUE;
    RegField row = RegFindField(id);
    if (row.controlId == 0)
        return TRUE;
    char kind[32], text[kRegValueSize];
    ClassOf(control, kind, sizeof kind);
    if (!walk.save) {
        // A missing value arrives as empty text: it clears an edit or static, leaves a button as
        // it is, and selects entry 0 in a combo box because atoi gives 0.
        RegReadValue(walk.instance, row.section, row.valueName, "", text);
        if (!lstrcmpiA(kind, "Edit") || !lstrcmpiA(kind, "Static")) {
            SetWindowTextA(control, text);
        } else if (!lstrcmpiA(kind, "Button")) {
            if (strcmp(text, "1") == 0)
                SendMessageA(control, BM_SETCHECK, BST_CHECKED, 0);
            else if (strcmp(text, "0") == 0)
                SendMessageA(control, BM_SETCHECK, BST_UNCHECKED, 0);
        } else if (!lstrcmpiA(kind, "ComboBox")) {
            SendMessageA(control, CB_SETCURSEL, atoi(text), 0);
        }
        return TRUE;
    }
    if (!lstrcmpiA(kind, "Edit")) {
        GetWindowTextA(control, text, sizeof text);
        CutBytes(text, kRegValueSize - 1);
    } else if (!lstrcmpiA(kind, "Button")) {
        strcpy(text, SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
    } else if (!lstrcmpiA(kind, "ComboBox")) {
        // The index is stored, not the text. With nothing selected it is -1, which clears the
        // selection again on loading.
        snprintf(text, sizeof text, "%d", static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0)));
    } else {
        return TRUE;   // statics are shown, never stored
    }
    RegWriteValue(walk.instance, row.section, row.valueName, text);
    return TRUE;
}

void SourceRead(void* context, const char* section, const char* name, char* out) {
    RegReadValue(*static_cast<HINSTANCE*>(context), section, name, "", out);
}

int SourceString(void* context, unsigned id, char* out, int size) {
    return RegLoadString(*static_cast<HINSTANCE*>(context), id, out, size);
}

bool SourceLocalTime(void*, time_t when, struct tm* out) {
    struct tm* local = localtime(&when);
    if (!local)
        return false;
    *out = *local;
    return true;
}

}  // namespace

bool RegAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

// On failure out becomes an empty string, so callers can use it without looking at the result;
// size must be at least 1.
int RegLoadString(HINSTANCE instance, unsigned id, char* out, int size) {
    int length = LoadStringA(instance, id, out, size);
    if (length <= 0) {
        out[0] = 0;
        return 0;
    }
    return length;
}

// out must hold kRegValueSize bytes. defaultText is used only when the key opens but the value
// cannot be queried; without the key the result is empty text and 0. A value of a type other than
// the two string types also gives empty text.
int RegReadValue(HINSTANCE instance, const char* section, const char* name, const char* defaultText, char* out) {
    out[0] = 0;
    char keyName[300];
    if (!SectionKey(instance, section, keyName, sizeof keyName))
        return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0, size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(key);
        snprintf(out, kRegValueSize, "%s", defaultText ? defaultText : "");
        CutBytes(out, kRegValueSize - 1);
        return static_cast<int>(strlen(out));
    }
    // A longer value is read whole, then cut to what the callers hold.
    char* value = static_cast<char*>(calloc(size + 2, 1));
    if (value) {
        DWORD got = size;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &got) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // Registry strings may be stored without a terminator, so one is set here; the spare
            // bytes of the allocation leave room for it.
            value[got < size ? got : size] = 0;
            snprintf(out, kRegValueSize, "%s", value);
            CutBytes(out, kRegValueSize - 1);
        }
        free(value);
    }
    RegCloseKey(key);
    return static_cast<int>(strlen(out));
}

// Creates the key if needed. text must not be null; the stored length includes the terminator.
bool RegWriteValue(HINSTANCE instance, const char* section, const char* name, const char* text) {
    char keyName[300];
    if (!SectionKey(instance, section, keyName, sizeof keyName))
        return false;
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(strlen(text) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool RegIsConsumerProduct(HINSTANCE instance) {
    char value[kRegValueSize];
    RegReadValue(instance, REG_SECTION_PRODUCT, "CONSPRD", "", value);
    return strcmp(value, "1") == 0;
}

// Stores the seconds since 1970 as hex digits, which RegAuditStamp can read back: 1000000000
// becomes 3b9aca00.
void RegStampTime(HINSTANCE instance, const char* name) {
    char text[16];
    snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(time(nullptr)));
    RegWriteValue(instance, REG_SECTION_PRODUCT, name, text);
}

void RegAuditStamp(const char* stamp, int* stampIndex, int* nowIndex) {
    time_t now = time(nullptr);
    // Copied by value, because the localtime call below reuses the same buffer.
    struct tm local = *localtime(&now);
    *nowIndex = RegAuditIndex(local);
    *stampIndex = *nowIndex;
    if (stamp && stamp[0]) {
        time_t when = static_cast<time_t>(strtoul(stamp, nullptr, 16));
        struct tm* stamped = localtime(&when);
        if (stamped)
            *stampIndex = RegAuditIndex(*stamped);
    }
}

void RegLoadPage(HINSTANCE instance, HWND page) {
    PageWalk walk = {instance, false};
    EnumChildWindows(page, PageControl, reinterpret_cast<LPARAM>(&walk));
}

void RegSavePage(HINSTANCE instance, HWND page) {
    PageWalk walk = {instance, true};
    EnumChildWindows(page, PageControl, reinterpret_cast<LPARAM>(&walk));
}

// The match is exact. No match gives 0, the same as the first entry, so the caller cannot tell the
// two apart. A count of 3 covers listId + 1 to listId + 3.
int RegListIndex(HINSTANCE instance, int listId, const char* text) {
    char item[kRegValueSize];
    RegLoadString(instance, listId, item, sizeof item);
    int count = atoi(item);
    for (int i = 0; i < count; ++i) {
        RegLoadString(instance, listId + 1 + i, item, sizeof item);
        if (strcmp(item, text) == 0)
            return i;
    }
    return 0;
}

// Looks at entries 1 to 3, ids listId + 2 to listId + 4, and passes over entry 0, so 0 means that
// none of the three matched.
int RegMethodIndex(HINSTANCE instance, int listId, const char* text) {
    char item[kRegValueSize];
    for (int position = 1; position <= 3; ++position) {
        RegLoadString(instance, listId + 1 + position, item, sizeof item);
        if (strcmp(item, text) == 0)
            return position;
    }
    return 0;
}

void RegFillCombo(HINSTANCE instance, HWND dialog, int control, int listId, const char* text) {
    HWND combo = GetDlgItem(dialog, control);
    char item[kRegValueSize];
    RegLoadString(instance, listId, item, sizeof item);
    int count = atoi(item);
    int selected = 0;
    for (int i = 0; i < count; ++i) {
        RegLoadString(instance, listId + 1 + i, item, sizeof item);
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        // Case is ignored, and with duplicates the last match wins, as the loop does not stop. The
        // index is right only if the combo box does not sort its items.
        if (text && text[0] && lstrcmpiA(item, text) == 0)
            selected = i;
    }
    SendMessageA(combo, CB_SETCURSEL, selected, 0);
}

void RegWriteProductValues(HINSTANCE instance) {
    RegStampTime(instance, "DATE");
    static const struct {
        const char* name;
        unsigned id;
    } kStrings[] = {{"FORMID", IDS_FORMID}, {"VERSION", IDS_VERSION}, {"PNAME", IDS_PNAME},
                    {"PVERS", IDS_PVERS},   {"PLANG", IDS_PLANG}};
    char text[kRegValueSize];
    for (const auto& value : kStrings) {
        // A string that fails to load is written as empty text, replacing what was stored.
        RegLoadString(instance, value.id, text, sizeof text);
        RegWriteValue(instance, REG_SECTION_PRODUCT, value.name, text);
    }
    RegWriteValue(instance, REG_SECTION_PRODUCT, "OS", RegOsName(GetVersion()));
}

// Only the address is kept, so the HINSTANCE variable must outlive the source; the read and string
// callbacks go through it on each call.
RegSource RegRegistrySource(HINSTANCE* instance) {
    return RegSource{SourceRead, SourceString, SourceLocalTime, instance};
}
