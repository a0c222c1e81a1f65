// A substitution database from arbitrary bytes at the resource path: opened
// or refused, and when open every lookup (names of the index and others,
// with and without the optional tables) stays inside its buffers.
#include <cstdlib>
#include <cstring>

#include "pdflib/document/sysfonts/FontDB.h"
#include "pdflib/document/sysfonts/fuzz/FuzzFile.h"

using fuzzfile::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool pathSet = [] { return setenv("PSRESOURCEPATH", fuzzfile::Folder().c_str(), 1) == 0; }();
    Check(pathSet);
    fuzzfile::WriteInput("superktm.db", data, size);
    if (FontDBOpen()) {
        static FontDBTables tables;
        for (const char* name : {"A", "F", "Plain", "Master", "Widths", "Times-Roman", "ZZZZ"}) {
            char canonical[kFontDBNameRoom];
            FontDBMetrics metrics;
            const int32_t code = FontDBFindFont(name, canonical, &metrics);
            Check(code == 0 || code == kFontDBNotFound || code == kFontDBNoMemory);
            if (code == 0)
                Check(strlen(canonical) <= 62);
            tables = FontDBTables{};
            tables.wantWidths = tables.wantBoxes = true;
            FontDBAxes axes;
            FontDBReadNamed(name, &metrics, canonical, &tables, &axes);
            Check(tables.glyphCount >= 0 && tables.glyphCount <= static_cast<int32_t>(kFontDBMaxGlyphs));
        }
        for (uint32_t i = 0; i < 4; ++i)
            FontDBEncodingVector(i);
    }
    FontDBClose();
    return 0;
}
