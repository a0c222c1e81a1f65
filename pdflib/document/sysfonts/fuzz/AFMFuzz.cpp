// An AFM file from arbitrary bytes: read with and without attributes and
// into arrays of several sizes; every name stays within its entry.
#include <cstring>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/sysfonts/PDSysFont.h"
#include "pdflib/document/sysfonts/fuzz/FuzzFile.h"

using fuzzfile::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
    const std::string path = fuzzfile::WriteInput("f.afm", data, size);
    for (int32_t count : {600, 256, 1, 0}) {
        // Exactly the given length, so that a write past it is seen.
        std::vector<AFMCharMetrics> entries(static_cast<size_t>(count));
        PDEFontAttrs attrs{};
        Check(PDAFMRead(path.c_str(), &attrs, count, count ? entries.data() : nullptr) == 1);
        for (const AFMCharMetrics& entry : entries)
            Check(entry.nameLength < kAFMNameRoom && strlen(entry.name) == entry.nameLength);
        Check(attrs.avgWidth <= attrs.maxWidth || attrs.maxWidth == 0);
    }
    return 0;
}
