// Opening a file named in UTF-8: on Windows through the wide-character call,
// so a name outside the ANSI code page opens as it is; elsewhere the C
// library takes UTF-8 names as they are. Null when the file cannot be opened
// or the name is not UTF-8.
#pragma once

#include <cstdio>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace codecs {

inline FILE* OpenUtf8File(const std::string& path, const char* mode)
{
#ifdef _WIN32
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), (int)path.size(), nullptr, 0);
    if (n <= 0)
        return nullptr;
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), (int)path.size(), &wide[0], n);
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m)
        wideMode += (wchar_t)*m;
    return _wfopen(wide.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace codecs
