// The scene test parser's reader and the graphics port behind it over
// fuzzed scripts: the module's entry run natively through recognise,
// prepare, page info, parse and finish, drawing into a small raster with
// the host's colour services and fonts. Whatever the script, nothing
// crashes and every port and colour space made is released (the memory
// oracle notes the script's own misuse of its memory without acting on it).
#include <algorithm>
#include <cmath>
#include <string>

#include "host/fuzz/FuzzCheck.h"
#include "host/tests/parsermodule/NativeRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    const std::string script = "%SCENE\n" + std::string((const char*)data, size);
    const int32 ports = raster::LivePorts(), spaces = raster::LiveColourSpaces();
    // Any box at a resolution that keeps its raster small.
    RunSceneNatively(script, fonts, [](const double box[4]) {
        const double side = std::max(std::fabs(box[2] - box[0]), std::fabs(box[3] - box[1]));
        return side > 0 ? std::max(1.0, std::min(72.0, 72 * 256 / side)) : 72.0;
    });
    FUZZ_CHECK(raster::LivePorts() == ports);
    FUZZ_CHECK(raster::LiveColourSpaces() == spaces);
    return 0;
}
