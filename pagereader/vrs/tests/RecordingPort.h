// A host graphics port and colour services that log every call as a line
// ("GSave", "SetColor 0.5 0 1", "Image 0 256 100 512 k1 b24"), keep the CTM
// in double precision as the host would, and count their live objects.
#pragma once

#include <string>
#include <vector>

#include "hostapi/KGMColourServices.h"
#include "hostapi/KGMPort.h"

namespace vrstest {

struct RecordingPort {
    KGMPort port;                     // first: what modules are handed
    int32 references = 1;
    std::vector<std::string>* log;    // shared with the group ports
    double ctm[6] = {1, 0, 0, 1, 0, 0};
    std::vector<std::vector<double>> saved;
    bool group = false;
    explicit RecordingPort(std::vector<std::string>* sharedLog);
};

struct RecordingColours {
    KGMColourServices object;         // first
    int32 references = 1;
    std::vector<std::string> log;
    RecordingPort page{&log};
    bool refuseSpaces = false, refuseGroups = false;
    int liveSpaces = 0, liveGroups = 0;
    RecordingColours();
    ~RecordingColours();
    KGMColourServices* services() { return &object; }
    KGMPort* port() { return &page.port; }
    // Log lines starting with prefix.
    int Count(const std::string& prefix) const;
    // The log joined by " | ", lines starting with one of the prefixes only
    // (all when none given).
    std::string Joined(const std::vector<std::string>& prefixes = {}) const;
};

}  // namespace vrstest
