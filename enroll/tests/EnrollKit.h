// What the wizard's tests share: the registry of the test's prefix seeded
// and read through W calls, and the scripted registration server that
// regserver.py runs beside the test program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Removes HKCU\Software\Corvane and everything under it.
void ResetCorvaneKeys();
// Values under HKCU (key relative to it), written and read as UTF-16.
void SetUserValue(const std::wstring& key, const std::wstring& name, const std::wstring& value);
void SetUserDword(const std::wstring& key, const std::wstring& name, DWORD value);
// "<absent>" when the key or value is missing.
std::wstring UserValue(const std::wstring& key, const std::wstring& name);
bool UserKeyExists(const std::wstring& key);
void DeleteUserKey(const std::wstring& key);

extern const wchar_t kProductKey[];   // Software\Corvane\Lumora\5.0\Registration
extern const wchar_t kUserKey[];      // Software\Corvane\Registration\User

// A registrant with every page's values, Chinese where a user would type it.
void SeedRegistrant();

std::wstring Widen(const std::string& utf8);
// String id of the program's string table.
std::wstring StringOf(int id);
std::string Utf8(const std::wstring& text);

// The test server: its address, the case it answers next (a JSON object's
// members, e.g. "\"status\": 500"), and what it logged.
struct RegServer {
    static bool Available();
    static std::string HostPort();            // "127.0.0.N:port"
    static std::string Url(const std::string& scheme = "http", const std::string& hostPort = "");
    // The wizard's server setting points at url.
    static void UseUrl(const std::string& url);
    static void Answer(const std::string& members);
    // Each request's lines: "POST <path>", "<Header>: <value>"..., "BODY <length>",
    // then one line per decoded field ("S 215 DONE", "A 236 0 2001 E").
    static std::vector<std::vector<std::string>> Requests();
    static void ClearLog();
};
