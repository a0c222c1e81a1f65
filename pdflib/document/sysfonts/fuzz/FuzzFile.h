// The installed-font readers read files: each input is written to one
// temporary file of the process, and read from there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzfile {

inline void Check(bool holds)
{
    if (!holds)
        abort();
}

// A folder of this process and the input written into it as `name`.
inline std::string Folder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/lumora-sysfont-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr);
        return std::string(pattern);
    }();
    return folder;
}

inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(fwrite(data, 1, size, file) == size);
    fclose(file);
    return path;
}

}  // namespace fuzzfile
