// Names of scratch folders that no other test process makes at the same
// time (test programs of several builds run side by side): the prefix,
// this process's id and a number counted in this process.
#pragma once

#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

inline std::string ScratchName(const std::string& prefix)
{
    static int made = 0;
#ifdef _WIN32
    const unsigned long process = static_cast<unsigned long>(_getpid());
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    return prefix + "-" + std::to_string(process) + "-" + std::to_string(++made);
}
