// A resource server for the translator's text tests: it makes font
// servers that record what they are asked (descriptions, encodings,
// outlines) and logs their creation and release, takes installed font
// programs, and answers "cmap" resources from memory.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pagereader/vrs/VRSResources.h"

namespace enginetest {

struct TextServers;

struct EncodingRequest {
    std::string font;
    int32 key, mode;
    std::vector<std::string> table;          // 256 names; empty without a table
};

struct FontRequest {
    std::string name;
    int32 fontKind;
    std::vector<std::string> table;          // the description's glyph names, empty for none
    int16 width65 = -1;                      // the description's width of code 65
    int32 capHeight = 0, stemH = 0, flags = 0;
};

struct TextServers {
    VRSResourceServer server;                // first: what the translator is handed
    int32 references = 1;
    VRSMemoryServer* memory;
    std::vector<std::string> log;            // "new F1", "release F1", "install F1 <bytes>"
    std::vector<FontRequest> fonts;
    std::vector<EncodingRequest> encodings;
    std::set<std::string> missing;           // names without a font server
    std::map<std::string, std::string> cmaps;
    std::vector<std::string> builtIn;        // a font's own encoding (code: name)
    float lastOutlineMatrix[4] = {0, 0, 0, 0};
    int32 liveFonts = 0, liveEncodings = 0;
    explicit TextServers(VRSMemoryServer* memory);
    VRSResourceServer* resources() { return &server; }
    int Count(const std::string& prefix) const;
};

}  // namespace enginetest
