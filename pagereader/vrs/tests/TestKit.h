// Stand-ins for what the library's servers sit on: a counting memory
// server, a host stream over bytes with short reads, recording host
// path-stroker procedures and a recording font technology.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostapi/FontServices.h"
#include "hostapi/ParserRecord.h"
#include "hostapi/PathStroker.h"
#include "pagereader/vrs/VRSObject.h"

namespace vrstest {

// Counts every block; fails on demand; knows which blocks are live.
class CountingMemory {
public:
    CountingMemory();
    ~CountingMemory();
    CountingMemory(const CountingMemory&) = delete;
    CountingMemory& operator=(const CountingMemory&) = delete;

    VRSMemoryServer* server() { return &record.head; }
    int32 references() const { return record.head.count; }

    uint32 allocations = 0, frees = 0, reallocations = 0;
    uint32 lastSize = 0;
    int32 succeedFor = -1;          // allocations that succeed before all fail; -1 never fail
    std::map<void*, uint32> live;   // block -> size
    bool foreignFree = false;       // a Free of a block not live

    struct Record {
        VRSMemoryServer head;
        CountingMemory* owner;
    } record;
};

// A host stream record over bytes: reads deliver at most `largestRead`
// (0: all asked), writes append or overwrite at the position.
struct HostBytes {
    HostStreamRecord record;        // first: the procedure
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    uint32_t largestRead = 0;
    int reads = 0, writes = 0, seeks = 0;
    int32_t lastSeek = -1;
    HostBytes();
    explicit HostBytes(std::vector<uint8_t> data, uint32_t largest = 0);
};
std::vector<uint8_t> Pattern(size_t length, uint32_t seed = 1);

// The host's MemoryProcs over malloc, counting, failing on demand.
struct HostMemory {
    ParserMemoryProcs procs;
    int allocations = 0, frees = 0;
    int32_t lastSize = -1;
    int32_t succeedFor = -1;
    std::set<void*> live;
    HostMemory();
    ~HostMemory();
};

// Host stroker procedures that record what they are asked.
struct StrokerLog {
    std::vector<std::string> calls;           // "new stroker", "start dasher", ...
    std::vector<StrokePoint> points;          // input points, in order
    StrokeRecord stroke{};
    DashRecord dash{};
    std::vector<float> dashValues;
    bool refuseNew = false, refuseNewDasher = false, refuseStart = false, refuseEnd = false;
    bool refusePoint = false;
};
// The procedures log to the StrokerLog installed here.
const PathStrokerProcs& RecordingStrokerProcs(StrokerLog* log);
// Calls the sink the stroker was started with, as the host's stroker does.
uint8_t EmitFromStroker(StrokerLog& log, float x, float y, int32 kind);

// A font technology whose answers a test sets and whose calls it reads.
struct FakeFont {
    std::string name;                  // what "fontname" answers
    int32 script = 0;                  // "writingscript"; -1: the property is absent
    int32 protection = 0;
    std::string program;               // what slot 46 writes
};
struct RecordingFonts {
    FontServices object;               // first: what modules are handed
    FontServicesTable table;
    int32 references = 1;
    std::map<std::string, FakeFont> byName;        // slot 11 finds these (exactly)
    FakeFont* requestFont = nullptr;               // slot 12's answer
    FontAnswer requestAnswer{};
    FontRequest lastRequest{};
    std::string lastRequestName;
    int32 impliedScript = 0;                       // slot 54
    std::vector<std::string> calls;                // "11 Courier 0", "13 7", ...
    std::vector<std::pair<uint8_t, std::vector<float>>> outline;  // slot 34's elements
    size_t outlineNext = 0;
    float lastMatrix[4] = {0, 0, 0, 0};
    std::map<std::string, std::string> cmaps;
    std::string installed;                         // the bytes slot 44 read
    std::vector<std::pair<HostFont*, std::string>> named;  // slot 4 calls
    int liveEncodings = 0, liveMappings = 0, liveIterators = 0;
    bool refuseProgram = false, refuseIterator = false;
    HostEncoding* standard;
    HostEncoding* fontOwn;
    RecordingFonts();
    FontServices* services() { return &object; }
    HostFont* FontOf(const std::string& name);
    int Count(const std::string& prefix) const;
};

}  // namespace vrstest
