// What the engine's tests drive it with: a display server that records the
// calls it gets (with copies of the object records), a progress object
// that can stop at an element, the servers a parser object needs, and
// documents made by PdfObjects fed through the host's stream.
#pragma once

#include <string>
#include <vector>

#include "pagereader/vrs/VRSParserPDF.h"
#include "pagereader/vrs/tests/RecordingPort.h"
#include "pagereader/vrs/tests/TestKit.h"
#include "pdflib/document/PDDoc.h"

namespace enginetest {

struct RecordingDisplay {
    VRSDisplayServer server;                 // first: what the translator is handed
    int32 references = 1;
    std::vector<std::string> calls;          // "BeginObject 30001", "MoveTo 0 0", "ImageRows 4"
    std::vector<VRSObjectRecord> objects;    // each BeginObject's record
    VRSResult refuseBeginObject = vrsOK;
    int32 groups = 0;
    int32 depth = 0;                         // SaveState minus RestoreState
    int32 rowBytes = 0;
    RecordingDisplay();
    VRSDisplayServer* display() { return &server; }
    int Count(const std::string& prefix) const { return vrstest::CountLines(calls, prefix); }
    std::string Joined(const std::vector<std::string>& prefixes = {}) const
    {
        return vrstest::JoinLines(calls, prefixes);
    }
};

struct StopAt {
    VRSProgress object;                      // first
    int32 stopAt = -1;                       // the done count that answers stop; -1 never
    int32 calls = 0;
    int32 lastDone = 0, lastTotal = 0;
    StopAt();
};

// The servers and the parser object over a recording display.
struct Engine {
    vrstest::CountingMemory memory;
    RecordingDisplay recorder;
    StopAt progress;
    VRSResourceServer* resources;
    VRSDeviceServer* device;
    VRSParserPDF* parser = nullptr;
    explicit Engine(VRSDisplayServer* display = nullptr);
    ~Engine();
    VRSPDFTranslator& translator() { return parser->translator; }
};

// A document in memory the library reads through the parser's own file
// system, open for as long as the object lives.
struct OpenDocument {
    vrstest::HostBytes host;
    VRSStreamServer* server;
    uint8 buffer[1024];
    VRSBufferedStream stream;
    VRSPDFStream record;
    PDDoc* doc = nullptr;
    OpenDocument(Engine& engine, const std::string& bytes);
    ~OpenDocument();
    PDPage* page = nullptr;              // the first page, acquired
    TavObj pageObject, resources;
    // A named resource of the first page ("XObject", "Fm1").
    TavObj Resource(const char* category, const char* name);
};

// A dictionary for the parser's records.
struct Dictionary {
    VRSDictionary* dictionary = nullptr;
    explicit Dictionary(VRSMemoryServer* memory);
    ~Dictionary();
    VRSResult Get(const char* key, void* buffer, uint32* size);
    VRSResult Set(const char* key, const void* buffer, uint32 size);
};

}  // namespace enginetest
