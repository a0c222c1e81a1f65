// A host graphics port and colour services that log every call as a line
// ("GSave", "SetColor 0.5 0 1", "Image 0 256 100 512 k1 b24"), keep the CTM
// in double precision as the host would, and count their live objects.
#pragma once

#include <string>
#include <vector>

#include "hostapi/KGMColourServices.h"
#include "hostapi/KGMPort.h"

namespace vrstest {

// Log lines starting with prefix; the lines starting with one of the
// prefixes (all when none given) joined by " | ".
int CountLines(const std::vector<std::string>& log, const std::string& prefix);
std::string JoinLines(const std::vector<std::string>& log, const std::vector<std::string>& prefixes);
// " v1 v2 ..." as %g.
std::string Numbers(const float* values, int n);

// What one PortShowText was handed, copied while the call lasted.
struct ShownText {
    KGMTextRecord record;
    int32 mode;
    std::string bytes;                       // without positions
    std::vector<GlyphPosition> positions;    // with them
};

struct RecordingPort {
    KGMPort port;                     // first: what modules are handed
    int32 references = 1;
    std::vector<std::string>* log;    // shared with the group ports
    std::vector<ShownText>* shown = nullptr;
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    std::vector<std::vector<double>> saved;
    bool group = false;
    explicit RecordingPort(std::vector<std::string>* sharedLog, std::vector<ShownText>* sharedShown = nullptr);
};

struct RecordingColours {
    KGMColourServices object;         // first
    int32 references = 1;
    std::vector<std::string> log;
    std::vector<ShownText> shown;
    RecordingPort page{&log, &shown};
    bool refuseSpaces = false, refuseGroups = false;
    int liveSpaces = 0, liveGroups = 0;
    RecordingColours();
    ~RecordingColours();
    KGMColourServices* services() { return &object; }
    KGMPort* port() { return &page.port; }
    int Count(const std::string& prefix) const { return CountLines(log, prefix); }
    std::string Joined(const std::vector<std::string>& prefixes = {}) const { return JoinLines(log, prefixes); }
};

}  // namespace vrstest
