// pdfcontent-dump --trace: each page compiled and played through the
// interpreter's entry with the given play flags.
#pragma once

#include <cstdint>
#include <string>

// Appends the trace of pages first..last (last < 0: to the end) of the
// file to out; answers the tool's exit status (2: not opened).
int ContentTraceWalk(const char* path, uint16_t flags, long first, long last, bool quiet, std::string* out);
