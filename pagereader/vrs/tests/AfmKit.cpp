/*
 * Takes Linux font paths to a form the running system can open and reads character widths and
 * boxes out of AFM files. The font map and the AFM reader share one path conversion, so both work
 * under Windows as well.
 */
#include "pagereader/vrs/tests/AfmKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "host/fonts/FontFiles.h"
#ifdef _WIN32
#include "host/Paths.h"
#endif

namespace vrstest {

std::string SystemPath(const std::string& path)
{
#ifdef _WIN32
    return WindowsPath(path);
#else
    return path;
#endif
}

hostfonts::FontPaths TestFontPaths()
{
    hostfonts::FontPaths paths = hostfonts::DebianFontPaths();
    paths.systemPath = [](const std::string& path) { return SystemPath(path); };
    return paths;
}

std::map<int, AfmGlyph> ReadAfm(const std::string& path)
{
    std::string bytes;
    EXPECT_TRUE(hostfonts::ReadWholeFile(SystemPath(path), bytes, 1 << 20)) << path;
    std::map<int, AfmGlyph> glyphs;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
        int code;
        AfmGlyph glyph{};
        // The glyph name is skipped and not counted, so six conversions mean a complete line;
        // unencoded glyphs, with code -1, are left out.
        if (sscanf(line.c_str(), "C %d ; WX %d ; N %*s ; B %d %d %d %d", &code, &glyph.width, &glyph.box[0],
                   &glyph.box[1], &glyph.box[2], &glyph.box[3]) == 6 && code >= 0)
            glyphs[code] = glyph;
    }
    return glyphs;
}

}  // namespace vrstest
