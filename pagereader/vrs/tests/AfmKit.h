// fonts-urw-base35 as the tests reach it: the host's font technology over
// Debian's font map, and the AFM files that are the independent oracle of
// its widths and boxes.
#pragma once

#include <map>
#include <string>

#include "host/fonts/FontTechnology.h"

namespace vrstest {

// A Linux path as the system's file calls take it (under Wine: through the
// drive that maps the root).
std::string SystemPath(const std::string& path);
hostfonts::FontPaths TestFontPaths();

// An AFM file's character metrics (1000-unit) by code.
struct AfmGlyph {
    int width;
    int box[4];
};
std::map<int, AfmGlyph> ReadAfm(const std::string& path);
constexpr const char* helveticaAfm = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm";

}  // namespace vrstest
