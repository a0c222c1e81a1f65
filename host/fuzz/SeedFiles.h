// What the seed generators of the fuzz corpora share: the corpus folder
// named on their command line, and writing one seed into it.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostapi/HostTypes.h"

// The folder argv[1] names, made when missing; empty (after the usage line)
// when the command line is not "<program> <corpus folder>".
inline std::string SeedFolder(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argc > 0 ? argv[0] : "seeds");
        return std::string();
    }
    mkdir(argv[1], 0777);
    return argv[1];
}

// False when the file cannot be written whole.
inline bool WriteSeed(const std::string& path, const uint8* bytes, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

inline bool WriteSeed(const std::string& path, const std::vector<uint8>& bytes)
{
    return WriteSeed(path, bytes.data(), bytes.size());
}
