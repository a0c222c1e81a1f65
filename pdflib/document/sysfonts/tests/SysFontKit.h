// What the installed-font tests share: a fresh folder of their own, files
// written into it, the resource-path variable set before anything reads it,
// and the error reports of the resource database collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdflib/document/sysfonts/PSRes.h"

namespace sysfontkit {

namespace fs = std::filesystem;

// A new empty folder under the temporary folder, named for the test.
inline std::string Folder(const std::string& name)
{
    static int serial = 0;
    const fs::path folder = fs::temp_directory_path() / ("lumora-sysfonts-" + name + "-" + std::to_string(++serial));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

inline std::string Join(const std::string& folder, const std::string& name)
{
    return folder + kPSResSeparator + name;
}

inline void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Escapes a text for a resource-list file: its backslashes doubled.
inline std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

inline void SetResourcePath(const std::string& value)
{
#ifdef _WIN32
    _putenv(("PSRESOURCEPATH=" + value).c_str());
#else
    setenv("PSRESOURCEPATH", value.c_str(), 1);
#endif
}

// The database's reports while one lives.
struct Reports {
    static std::vector<std::string>& List()
    {
        static std::vector<std::string> list;
        return list;
    }
    static void Collect(const char* file, const char* message)
    {
        List().push_back(std::string(fs::path(file).filename().string()) + ": " + message);
    }
    Reports()
    {
        List().clear();
        PSResErrorProc = Collect;
    }
    ~Reports() { PSResErrorProc = PSResDefaultErrorProc; }
};

}  // namespace sysfontkit
