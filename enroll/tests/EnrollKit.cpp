/*
 * Prepares and inspects what the registration code works on: registry values under the current
 * user and the files shared with the scripted server. Registry helpers use the W calls, so
 * expected text does not depend on the ANSI code page. The server is found through environment
 * variables; Answer writes the case file it replies from, and Requests splits its log into
 * requests. UseUrl stores its value below the key that ResetCorvaneKeys deletes, so reset first,
 * then seed and set the URL.
 */
#include "enroll/tests/EnrollKit.h"

#include <shlwapi.h>

#include <fstream>
#include <sstream>

const wchar_t kProductKey[] = L"Software\\Corvane\\Lumora\\5.0\\Registration";
const wchar_t kUserKey[] = L"Software\\Corvane\\Registration\\User";

// The first call counts, the second fills. With an explicit length no terminator is counted, and
// empty text gives an empty result.
std::wstring Widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

void ResetCorvaneKeys() { SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Corvane"); }

void SetUserValue(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    HKEY handle;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr))
        return;
    // The size is in bytes and includes the terminator: L"9" is stored as 4 bytes.
    RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
}

void SetUserDword(const std::wstring& key, const std::wstring& name, DWORD value) {
    HKEY handle;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr))
        return;
    RegSetValueExW(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(handle);
}

std::wstring UserValue(const std::wstring& key, const std::wstring& name) {
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle))
        return L"<absent>";
    wchar_t value[1024];
    // One character is held back for the terminator added below, so up to 1023 characters fit; a
    // longer value fails the query and reads as "<absent>".
    DWORD size = sizeof value - sizeof(wchar_t), type = 0;
    LONG status = RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(handle);
    if (status)
        return L"<absent>";
    value[size / sizeof(wchar_t)] = 0;
    return value;
}

bool UserKeyExists(const std::wstring& key) {
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle))
        return false;
    RegCloseKey(handle);
    return true;
}

// EnrollTest's kGoldenBody lists what the server decodes from these values, so a change here needs
// the same change there. ADDR2 and FAX are stored empty rather than left out, and still appear
// there as empty fields.
void SeedRegistrant() {
    const std::pair<const wchar_t*, const wchar_t*> product[] = {
        {L"FORMID", L"U6"}, {L"SERIAL", L"LUM500-1234-5678"}, {L"PNAME", L"LUMRA"}, {L"PVERS", L"5.0"},
        {L"PLANG", L"CHS"}, {L"OS", L"NT"}, {L"JOB", L"3"}, {L"LUMOR", L"1"}, {L"DELIN", L"1"}, {L"OTHER", L"1"},
        {L"SOL", L"0"}, {L"GDTRAIN", L"1"}, {L"WANTMG", L"1"}, {L"PRIBUS", L"9"}, {L"AUDIT", L"王秀英"},
        {L"VERSION", L"W32 2.03.01"},
    };
    for (const auto& value : product)
        SetUserValue(kProductKey, value.first, value.second);
    const std::pair<const wchar_t*, const wchar_t*> user[] = {
        {L"SALUT", L"先生"}, {L"FNAME", L"建国"}, {L"LNAME", L"欧阳"}, {L"COMPAN", L"光明图像公司"},
        {L"DEPT", L"设计部"}, {L"ADDR1", L"长安街 1 号"}, {L"ADDR2", L""}, {L"CITY", L"北京"},
        {L"STATE", L"北京市"}, {L"POSTAL", L"100000"}, {L"COUNTRY", L"中国"}, {L"PHONE", L"010-12345678"},
        {L"FAX", L""}, {L"EMAIL", L"jg@example.com"}, {L"NOMAIL", L"1"}, {L"REGTYPE", L"1"}, {L"INDIV", L"0"},
        {L"METHOD", L"2"}, {L"NAME", L"建国 欧阳"}, {L"MARKET", L"3"},
    };
    for (const auto& value : user)
        SetUserValue(kUserKey, value.first, value.second);
}

namespace {

std::string Env(const char* name) {
    char value[1024];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // On success n excludes the terminator; for a buffer too small it is the size needed, so an
    // oversized value counts as unset.
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

// The server's folder as this program names it (Z: is the root).
std::string Folder() {
    // For example /tmp/reg becomes Z:\tmp\reg.
    std::string unix = Env("LUMORA_REGSERVER_DIR");
    std::string windows = "Z:" + unix;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

}  // namespace

bool RegServer::Available() { return !Env("LUMORA_REGSERVER").empty(); }
std::string RegServer::HostPort() { return Env("LUMORA_REGSERVER"); }

std::string RegServer::Url(const std::string& scheme, const std::string& hostPort) {
    return scheme + "://" + (hostPort.empty() ? HostPort() : hostPort) + "/netreg/conduit.cgi";
}

void RegServer::UseUrl(const std::string& url) {
    SetUserValue(L"Software\\Corvane\\Registration", L"Server", Widen(url));
}

void RegServer::Answer(const std::string& members) {
    // The stream is a temporary, closed at the end of the statement, so the case is fully written
    // before the next request. The braces are added here; callers pass only the members.
    std::ofstream(Folder() + "\\case.json", std::ios::binary | std::ios::trunc) << "{" << members << "}";
}

std::vector<std::vector<std::string>> RegServer::Requests() {
    std::vector<std::vector<std::string>> requests;
    std::ifstream log(Folder() + "\\log.txt", std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
        // A request line opens a new group and the lines after it join that group. Field lines
        // start with a type letter and a space, as in "S 215 DONE", so they cannot open one. A
        // missing log gives no requests.
        if (line.rfind("POST ", 0) == 0 || line.rfind("GET ", 0) == 0)
            requests.emplace_back();
        if (!requests.empty())
            requests.back().push_back(line);
    }
    return requests;
}

void RegServer::ClearLog() { DeleteFileA((Folder() + "\\log.txt").c_str()); }

void DeleteUserKey(const std::wstring& key) { SHDeleteKeyW(HKEY_CURRENT_USER, key.c_str()); }

std::wstring StringOf(int id) {
    const wchar_t* text = nullptr;
    // With size 0 LoadStringW stores a pointer to the resource itself, which need not end in a
    // null; the returned length therefore bounds the copy.
    int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    return std::wstring(text ? text : L"", n > 0 ? n : 0);
}
