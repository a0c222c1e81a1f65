/*
 * Stands in for the host around the translator. A table of plain functions logs the display calls
 * as text lines and keeps copies of the object records, and a second table counts progress calls
 * and can ask for a stop. Engine joins these with a resource server, a device server and a parser
 * on one counting memory. OpenDocument stacks the stream layers and opens a document's first page
 * over them, and Job then runs a content through the engine's translator. What is built in layers
 * is taken down in the opposite order.
 */
#include "pagereader/translator/tests/EngineKit.h"

#include <cstdio>
#include <cstring>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/tests/PdfBuilder.h"

namespace enginetest {
namespace {

using vrstest::Numbers;

// The cast holds because server is the first member of RecordingDisplay. Moving it would break
// every function below that goes through Of.
RecordingDisplay* Of(VRSDisplayServer* d) { return reinterpret_cast<RecordingDisplay*>(d); }
void Log(VRSDisplayServer* d, const std::string& line) { Of(d)->calls.push_back(line); }

std::string Hex(int32 value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", (unsigned)value);
    return buffer;
}
// Both tables share this. No interface is ever offered, and out is cleared so that a caller does
// not keep an old pointer.
VRSResult VRSMETHOD Query(void*, const VRSIdentifier*, void** out)
{
    if (out) *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}
int32 VRSMETHOD AddRef(void* self) { return ++reinterpret_cast<RecordingDisplay*>(self)->references; }
// Reaching zero frees nothing: the recorder is an ordinary member of its Engine, and the count is
// there for a test to read.
int32 VRSMETHOD Release(void* self) { return --reinterpret_cast<RecordingDisplay*>(self)->references; }
VRSResult VRSMETHOD Comment(VRSDisplayServer*, VRSStream*) { return vrsOK; }
// Each of these logs its own name by way of #name and ignores its integer, so the lines read
// "BeginJob", "EndPage" and so on.
#define NAMED(name)                                       \
    VRSResult VRSMETHOD name(VRSDisplayServer* d, int32)  \
    {                                                     \
        Log(d, #name);                                    \
        return vrsOK;                                     \
    }
NAMED(BeginJob)
NAMED(EndJob)
NAMED(BeginPage)
NAMED(EndPage)
#undef NAMED
VRSResult VRSMETHOD SaveState(VRSDisplayServer* d, int32)
{
    Log(d, "SaveState");
    ++Of(d)->depth;
    return vrsOK;
}
// The call is logged before the depth is looked at, so an unmatched restore still shows in the
// log. It is then refused, which keeps depth from falling below zero.
VRSResult VRSMETHOD RestoreState(VRSDisplayServer* d, int32)
{
    Log(d, "RestoreState");
    if (Of(d)->depth == 0) return vrsNestingLimit;
    --Of(d)->depth;
    return vrsOK;
}
VRSResult VRSMETHOD Reserved(VRSDisplayServer*) { return vrsOK; }
VRSResult VRSMETHOD BeginGroup(VRSDisplayServer* d, int32)
{
    Log(d, "BeginGroup");
    ++Of(d)->groups;
    return vrsOK;
}
// After one BeginGroup the handle is 0x1001. The count does not drop when a group ends, so two
// nested groups both end with 0x1002. The value is a token and points at no object.
VRSResult VRSMETHOD EndGroup(VRSDisplayServer* d, int32, void** out)
{
    Log(d, "EndGroup");
    // A handle the test can tell: the count of groups opened so far.
    *out = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + Of(d)->groups));
    return vrsOK;
}
VRSResult VRSMETHOD ReleaseObject(VRSDisplayServer* d, int32, void*)
{
    Log(d, "ReleaseObject");
    return vrsOK;
}
// The copy of the record is shallow and its pointers remain the caller's, so the bytes of a text
// run are copied apart. An empty string is pushed for other objects, which keeps objects[i] and
// bytes[i] in step. The record is kept even when refuseBeginObject makes the call fail.
VRSResult VRSMETHOD BeginObject(VRSDisplayServer* d, int32, VRSObjectRecord* record)
{
    Log(d, "BeginObject " + Hex(record->flags));
    Of(d)->objects.push_back(*record);
    const bool text = (record->flags & vrsObjectKindMask) == vrsObjectText && record->textRun.bytes;
    Of(d)->bytes.push_back(text ? std::string(reinterpret_cast<const char*>(record->textRun.bytes),
                                              (size_t)record->textRun.byteCount)
                                : std::string());
    // Remembered here because ImageRows is handed a row without its length.
    Of(d)->rowBytes = record->image.fields.rowBytes;
    return Of(d)->refuseBeginObject;
}
VRSResult VRSMETHOD EndObject(VRSDisplayServer* d, int32, VRSObjectRecord* record)
{
    Log(d, "EndObject " + Hex(record->flags));
    return vrsOK;
}
VRSResult VRSMETHOD MoveTo(VRSDisplayServer* d, const float p[2])
{
    Log(d, "MoveTo" + Numbers(p, 2));
    return vrsOK;
}
VRSResult VRSMETHOD LineTo(VRSDisplayServer* d, const float p[2])
{
    Log(d, "LineTo" + Numbers(p, 2));
    return vrsOK;
}
VRSResult VRSMETHOD CurveTo(VRSDisplayServer* d, const float p[6])
{
    Log(d, "CurveTo" + Numbers(p, 6));
    return vrsOK;
}
VRSResult VRSMETHOD ClosePath(VRSDisplayServer* d, const float p[2])
{
    Log(d, "ClosePath" + Numbers(p, 2));
    return vrsOK;
}
VRSResult VRSMETHOD ImageRows(VRSDisplayServer* d, int32, const uint8* row)
{
    // Every row must be readable for the padded length.
    volatile uint8 sum = 0;
    // The volatile sum keeps the compiler from dropping the reads, so a row shorter than rowBytes
    // is really read past its end, where a memory checker can notice it.
    for (int32 i = 0; i < Of(d)->rowBytes; ++i) sum = sum + row[i];
    Log(d, "ImageRows " + std::to_string(Of(d)->rowBytes));
    return vrsOK;
}
// Nothing to free: the recorder belongs to whoever declared it.
void VRSMETHOD Destroy(void*, int32) {}

// The entries are matched to the table's fields by position alone, so their order must follow the
// declaration of VRSDisplayServerTable. Reserved fills two neighbouring slots.
const VRSDisplayServerTable recordingTable = {
    Query, AddRef, Release, Comment, BeginJob, EndJob, BeginPage, EndPage, SaveState, RestoreState, Reserved,
    Reserved, BeginGroup, EndGroup, ReleaseObject, BeginObject, EndObject, MoveTo, LineTo, CurveTo, ClosePath,
    ImageRows, Destroy,
};

// A nonzero answer asks for a stop. With stopAt 5000, a done count of 4999 goes on and 5000 stops.
// The comparison is >= so that a count which jumps over the mark still stops, and a negative
// stopAt turns the test off.
int32 VRSMETHOD Progress(VRSProgress* self, int32 done, int32 total)
{
    StopAt* s = reinterpret_cast<StopAt*>(self);
    ++s->calls;
    s->lastDone = done;
    s->lastTotal = total;
    return s->stopAt >= 0 && done >= s->stopAt;
}
const VRSProgressTable progressTable = {
    reinterpret_cast<VRSQueryProc>(Query), reinterpret_cast<VRSCountProc>(AddRef),
    reinterpret_cast<VRSCountProc>(Release), Progress,
};

}  // namespace

RecordingDisplay::RecordingDisplay() : server{&recordingTable} {}

StopAt::StopAt() : object{&progressTable} {}

Engine::Engine(VRSDisplayServer* display, VRSResourceServer* given)
{
    // A given server gets a reference of its own, so the destructor can release resources in the
    // same way whether it was handed in or made here.
    if (given) VRSAddReference(given);
    resources = given ? given : VRSNewDefResourceServer(memory.server(), 0, nullptr);
    const float rect[4] = {0, 0, 612, 792};
    device = VRSNewStdDeviceServer(memory.server(), rect, 72);
    parser = VRSNewParserPDF(memory.server(), resources, &progress.object, device,
                             display ? display : recorder.display());
}

// The parser goes first, as it was built over the two servers. It may be null, either because its
// creation failed or because a test released it early and cleared the pointer. The memory and the
// recorder are members, so they outlive these releases.
Engine::~Engine()
{
    if (parser) VRSRelease(parser);
    VRSRelease(device);
    VRSRelease(resources);
}

// Each layer reads through the one before it: host bytes, stream server, buffered stream, file
// record, document. The library calls are guarded because they can raise. An error ends the
// sequence, and doc or page then stays null for the destructor to skip.
OpenDocument::OpenDocument(Engine& engine, const std::string& bytes)
    : host(std::vector<uint8_t>(bytes.begin(), bytes.end()))
{
    server = VRSNewKGMStreamServer(engine.memory.server(), &host.record, (int32)host.bytes.size());
    VRSBufferedStreamStart(&stream, vrsModeRead, buffer, sizeof buffer, server, false);
    VRSPDFStreamStart(&record, &stream.base);
    QSGuarded([&] {
        doc = PDDocOpen(&record, &record.fileSys, nullptr, 1);
        page = PDDocAcquirePage(doc, 0);
        pageObject = PDPageGetTavObj(page);
        resources = PDPageGetInheritedAttr(pageObject, QSAtomFromString("Resources"));
    });
}

// The page is let go before its document, and the document before the stream layers it reads from.
// The guard keeps a raised error from leaving the destructor.
OpenDocument::~OpenDocument()
{
    QSGuarded([&] {
        if (page) PDPageRelease(page);
        if (doc) PDDocClose(doc);
    });
    VRSPDFStreamEnd(&record);
    VRSBufferedStreamEnd(&stream);
    VRSRelease(server);
}

// Two lookups, one inside the other: Resource("XObject", "Fm1") takes the XObject dictionary from
// the page's resources and then Fm1 from that.
TavObj OpenDocument::Resource(const char* category, const char* name)
{
    return TavDictGet(TavDictGet(resources, QSAtomFromString(category)), QSAtomFromString(name));
}

std::string WithResources(const std::string& resources, const std::vector<std::pair<std::string, std::string>>& streams,
                          const std::string& pageKeys)
{
    PdfObjects objects;
    // The catalogue is object 1: the streams follow it in order.
    auto resolve = [&](std::string text) {
        // Stream 0 is object 2, so "@S0" becomes "@2" and "@S1" becomes "@3". The replacement has
        // no "@S" in it, so the inner search comes to an end.
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::string mark = "@S" + std::to_string(i);
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), "@" + std::to_string(2 + i));
        }
        return text;
    };
    // The streams must be added before the page tree and in their given order, since the numbers
    // that resolve writes count on it.
    for (const auto& stream : streams) objects.addStream(resolve(stream.first), stream.second);
    PdfAddPageTree(&objects, PdfPageNode::Node({PdfPageNode::Page("/MediaBox [0 0 612 792] /Resources << " +
                                                                  resolve(resources) + " >> " + resolve(pageKeys))}));
    return objects.build("1.7");
}

// The page matrix has to be set before the job runs over the same translator. The media box is in
// 16.16 fixed point, where F(612) is 40108032.
VRSResult Job(Engine& engine, PDEContentRec* content, TavObj resources, int32 rotation)
{
    VRSPDFTranslator& t = engine.translator();
    const QSFixedRect media = {0, 0, F(612), F(792)};
    VRSPageMatrix(&t.page, media, rotation);
    return VRSPDFTranslatorPageJob(&t, content, resources);
}

Dictionary::Dictionary(VRSMemoryServer* memory) { VRSNewDictionary(memory, &dictionary); }
Dictionary::~Dictionary() { VRSRelease(dictionary); }
// The table takes the size before the buffer, the other way round from this wrapper. The same
// holds for Set.
VRSResult Dictionary::Get(const char* key, void* buffer, uint32* size)
{
    return static_cast<const VRSDictionaryTable*>(dictionary->head.table)->Get(dictionary, key, size, buffer);
}
VRSResult Dictionary::Set(const char* key, const void* buffer, uint32 size)
{
    return static_cast<const VRSDictionaryTable*>(dictionary->head.table)->Set(dictionary, key, size, buffer);
}

}  // namespace enginetest
