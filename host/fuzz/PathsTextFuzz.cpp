// The --paths text reader on any bytes: it never reads past the text, every
// path it gives holds whole 26-byte records within the file's limits, and a
// refusal always says which line.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/PathsText.h"
#include "host/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    std::vector<PathRecordsText> paths;
    std::string error;
    if (!ParsePathsText(text, paths, error)) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    FUZZ_CHECK(paths.size() <= kPathsTextMaxPaths);
    size_t records = 0;
    for (const PathRecordsText& p : paths) {
        FUZZ_CHECK(p.name.size() <= kPathsTextMaxName);
        FUZZ_CHECK(p.records.size() % 26 == 0);
        records += p.records.size() / 26;
    }
    FUZZ_CHECK(records <= kPathsTextMaxRecords);
    return 0;
}
