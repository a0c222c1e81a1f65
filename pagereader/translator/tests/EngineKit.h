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
#include "pdflib/content/PDEObjects.h"
#include "pdflib/document/PDDoc.h"

namespace enginetest {

struct RecordingDisplay {
    VRSDisplayServer server;                 // first: what the translator is handed
    int32 references = 1;
    std::vector<std::string> calls;          // "BeginObject 30001", "MoveTo 0 0", "ImageRows 4"
    std::vector<VRSObjectRecord> objects;    // each BeginObject's record
    std::vector<std::string> bytes;          // and a text object's bytes (empty for others)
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
    // Over the given resource server (retained), else a default one.
    explicit Engine(VRSDisplayServer* display = nullptr, VRSResourceServer* given = nullptr);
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

inline constexpr QSFixed F(double v) { return (QSFixed)(v * 65536 + (v < 0 ? -0.5 : 0.5)); }

// A document whose first page carries these resources and the page's
// further keys; "@Sn" in them or in the streams' keys refers to stream n.
std::string WithResources(const std::string& resources, const std::vector<std::pair<std::string, std::string>>& streams,
                          const std::string& pageKeys = "");

// A content built by the object layer's creation calls.
struct Content {
    PDEContentRec* content = PDEContentCreate();
    ~Content() { PDEObjectRelease(&content->head); }
    // Appends element and drops the caller's reference.
    template <class T>
    T* Add(T* element)
    {
        PDEContentAddElem(content, 0x7FFFFFFF, reinterpret_cast<PDEObject>(element));
        PDEObjectRelease(reinterpret_cast<PDEObject>(element));
        return element;
    }
};

// The page job over content on a 612 x 792 page turned by rotation.
VRSResult Job(Engine& engine, PDEContentRec* content, TavObj resources, int32 rotation = 0);

// A dictionary for the parser's records.
struct Dictionary {
    VRSDictionary* dictionary = nullptr;
    explicit Dictionary(VRSMemoryServer* memory);
    ~Dictionary();
    VRSResult Get(const char* key, void* buffer, uint32* size);
    VRSResult Set(const char* key, const void* buffer, uint32 size);
};

}  // namespace enginetest
