// Any text, parsed as a file path and as a folder: the parts stay inside the
// text, the file name inside its buffer, and nothing is freed twice.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "automation/framework/PathParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);   // parsed up to its first NUL
    PathParser parser(text.c_str());
    for (bool whole : {false, true}) {
        parser.Parse(text.c_str(), whole);
        char name[32];
        parser.FileName(name, sizeof name);
        if (strlen(name) >= sizeof name || strlen(parser.FullPath()) > kPathCharacters ||
            strlen(parser.Extension()) > 4)
            __builtin_trap();
        const std::string joined = std::string(parser.Directory()) + parser.Name() + parser.Extension();
        if (!whole && joined != std::string(parser.FullPath()))
            __builtin_trap();
    }
    return 0;
}
