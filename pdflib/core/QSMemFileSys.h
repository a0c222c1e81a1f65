// A file system held in memory, for tests in every build: files by name,
// with injected quotas, short writes and failing slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/core/QSFile.h"

struct QSMemFileSysFaults {
    uint32_t quota = UINT32_MAX;       // bytes all files may hold together
    uint32_t writeLimit = UINT32_MAX;  // bytes one write call takes (short writes)
    uint32_t failingSlots = 0;         // bit n: slot n answers its failure
};

// The one memory file system; Reset empties it and clears the faults.
const QSFileSys* QSMemFileSys();
void QSMemFileSysReset();
QSMemFileSysFaults& QSMemFileSysFaultsOf();
void QSMemFileSysPut(const std::string& name, const std::vector<uint8_t>& bytes);
bool QSMemFileSysGet(const std::string& name, std::vector<uint8_t>* bytes);
uint32_t QSMemFileSysOpenHandles();
// Calls of each slot so far (index = slot number).
uint32_t QSMemFileSysCalls(uint32_t slot);
// A path object of this file system (freed by its dispose slot).
QSPath QSMemFileSysPath(const char* name);
