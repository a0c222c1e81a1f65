/*
 * Converts text between UTF-8, UTF-16 and code pages, and carries paths from the host's UTF-8 form
 * to wide-character system calls or to a module's ANSI ones. WideOfCodePage and CodePageOfWide do
 * the converting for WideOf, Utf8OfWide and Utf8OfAnsi. A module's path takes one road: ModulePath
 * has WindowsPath make it a full path, then AnsiPathOf checks that the code page can hold it. The
 * file tests widen their argument at each call; the one value kept between calls is the drive
 * letter found by LinuxRootDrive.
 */
#include "host/Paths.h"

#include <windows.h>
#include <shellapi.h>

#include <cwctype>

#include "host/codecs/Utf8File.h"

std::wstring WideOfCodePage(const std::string& text, unsigned codePage)
{
    // An empty text has to leave early, because the system call treats a length of 0 as an error.
    if (text.empty())
        return std::wstring();
    // The first call measures and the second fills. The length is passed instead of -1, so no
    // terminator is counted and n is exactly the size of the result; a failed conversion ends as
    // an empty string.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), (int)text.size(), &wide[0], n);
    return wide;
}

std::string CodePageOfWide(const std::wstring& wide, unsigned codePage)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string text((size_t)(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), (int)wide.size(), &text[0], n, nullptr, nullptr);
    return text;
}

std::wstring WideOf(const std::string& utf8) { return WideOfCodePage(utf8, CP_UTF8); }
std::string Utf8OfWide(const std::wstring& wide) { return CodePageOfWide(wide, CP_UTF8); }

std::vector<std::string> CommandLineWords()
{
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    // On failure the list is empty, without even the program's own word.
    if (!argv)
        return words;
    for (int i = 0; i < count; ++i)
        words.push_back(Utf8OfWide(argv[i]));
    // The array and its strings are one block, released once the words have been copied out.
    LocalFree(argv);
    return words;
}

namespace {

// The drive that maps the Linux root (Wine's Z:), or 0 when there is none.
wchar_t LinuxRootDrive()
{
    // 1 means not looked up yet, 0 means no such drive; the answer then stays for the life of the
    // process.
    static wchar_t drive = 1;
    if (drive == 1) {
        // Bit 0 of the drive mask stands for A:, so Z: is bit 25.
        drive = 0;
        // Wine names the Linux root Z: by default; a Windows without it has
        // no Linux paths to take.
        if (GetLogicalDrives() & (1u << ('Z' - 'A')))
            drive = L'Z';
    }
    return drive;
}

}  // namespace

std::string WindowsPath(const std::string& path)
{
    if (path.empty())
        return path;
    std::wstring wide = WideOf(path);
    // "/tmp/x" (not "//server/share"): a Linux absolute path.
    if (wide.size() >= 1 && wide[0] == L'/' && (wide.size() < 2 || wide[1] != L'/')) {
        // "/tmp/x.dl" becomes "Z:/tmp/x.dl" here and leaves the function as "Z:\tmp\x.dl".
        if (const wchar_t drive = LinuxRootDrive())
            wide = std::wstring(1, drive) + L":" + wide;
    }
    // This measuring call counts the terminator, while the filling call below does not, so success
    // there means written < n and the resize drops the spare character.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring full((size_t)n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    // The full path can outgrow n if the working folder changes between the two calls; the path is
    // then returned as it came.
    if (written == 0 || written >= n)
        return path;
    full.resize(written);
    for (wchar_t& c : full)
        if (c == L'/')
            c = L'\\';
    return Utf8OfWide(full);
}

bool AnsiPathOf(const std::string& path, std::string& ansi, std::string& error)
{
    const std::wstring wide = WideOf(path);
    ansi.clear();
    if (wide.empty())
        return true;
    // WC_NO_BEST_FIT_CHARS keeps Windows from putting a look-alike in place of a character, which
    // would name another file. A character without an exact form sets lost instead.
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), nullptr, 0,
                                      nullptr, &lost);
    if (n > 0 && !lost) {
        ansi.assign((size_t)n, '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), &ansi[0], n, nullptr,
                            &lost);
    }
    // A zero inside the name would end it early for a call that takes a zero-terminated string, so
    // it is refused as well.
    if (n <= 0 || lost || ansi.find('\0') != std::string::npos) {
        ansi.clear();
        error = "'" + path + "' has characters the module's file calls cannot take in the code page " +
                std::to_string(GetACP()) + "; use a name without them";
        return false;
    }
    return true;
}

bool ModulePath(const std::string& what, const std::string& path, std::string& ansi, std::string& error)
{
    if (AnsiPathOf(WindowsPath(path), ansi, error))
        return true;
    error = what + ": " + error;
    return false;
}

std::string Utf8OfAnsi(const std::string& ansi) { return Utf8OfWide(WideOfCodePage(ansi, CP_ACP)); }

FILE* OpenFile(const std::string& path, const char* mode) { return codecs::OpenUtf8File(path, mode); }

// True for a folder as well as a file; IsFolderPath and IsFilePath tell them apart.
bool FileExists(const std::string& path)
{
    return GetFileAttributesW(WideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolderPath(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WideOf(path).c_str());
    // The invalid value has its folder bit set too, so without the first test a missing path would
    // pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFilePath(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(WideOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(WideOf(path).c_str()) != 0; }

std::string NewTemporaryFile(const char* prefix)
{
    wchar_t folder[MAX_PATH], file[MAX_PATH];
    // With a unique number of 0 the system picks a free name and creates the file, which the
    // caller then has to remove. It uses up to three characters of the prefix.
    if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, WideOf(prefix).c_str(), 0, file))
        return std::string();
    return Utf8OfWide(file);
}

std::string ExtensionOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder: "a.b/c" has no extension, while
    // "a.b/C.TAR.GZ" gives "gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string extension = path.substr(dot + 1);
    // Only A to Z are changed, so the bytes of other UTF-8 characters stay whole and the locale
    // plays no part.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return extension;
}
