// The PDF library's file system over a VRS stream, and the tracked memory
// procedures with their sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pagereader/vrs/VRSPDFFileSys.h"
#include "pagereader/vrs/tests/TestKit.h"

namespace {

using vrstest::CountingMemory;
using vrstest::HostBytes;

// A default file system that records which slots it was called in, and with
// what first argument.
struct Spy {
    // Kept in call order and with repeats, so a test can compare the exact sequence and not just
    // which slots were reached.
    std::vector<int> slots;
    std::vector<const void*> arguments;
};
// The slots below are captureless lambdas turned into plain function pointers, so they cannot
// carry a Spy with them. A test must point this at its own Spy before the first forwarded call,
// because Heard uses it without a check.
Spy* gSpy;
void Heard(int slot, const void* argument)
{
    gSpy->slots.push_back(slot);
    gSpy->arguments.push_back(argument);
}

QSFileSys MakeSpy()
{
    // Value-initialised, so a member that is not assigned below is null or zero and not garbage.
    QSFileSys fs{};
    fs.size = kQSFileSysFullSize;
    fs.open = [](QSPath p, uint16_t, QSFileHandle*) -> QSErrorCode { Heard(1, p); return 0; };
    fs.close = [](QSFileHandle h) -> QSErrorCode { Heard(2, h); return 0; };
    fs.flush = [](QSFileHandle h) -> QSErrorCode { Heard(3, h); return 0; };
    fs.setPos = [](QSFileHandle h, uint32_t) -> QSErrorCode { Heard(4, h); return 0; };
    fs.getPos = [](QSFileHandle h, uint32_t*) -> QSErrorCode { Heard(5, h); return 0; };
    fs.setEOF = [](QSFileHandle h, uint32_t) -> QSErrorCode { Heard(6, h); return 0; };
    fs.getEOF = [](QSFileHandle h, uint32_t*) -> QSErrorCode { Heard(7, h); return 0; };
    fs.read = [](void*, uint32_t, uint32_t, QSFileHandle h, QSErrorCode*) -> uint32_t { Heard(8, h); return 0; };
    fs.write = [](const void*, uint32_t, uint32_t, QSFileHandle h, QSErrorCode*) -> uint32_t { Heard(9, h); return 0; };
    fs.remove = [](QSPath p) -> QSErrorCode { Heard(10, p); return 0; };
    fs.rename = [](QSFileHandle*, QSPath p, QSPath) -> QSErrorCode { Heard(11, p); return 0; };
    fs.sameFile = [](QSFileHandle h, QSPath, QSPath) -> uint16_t { Heard(12, h); return 1; };
    fs.getFileName = [](QSPath p, char*, uint32_t) -> QSErrorCode { Heard(13, p); return 0; };
    fs.tempPathName = [](QSPath p) -> QSPath { Heard(14, p); return nullptr; };
    fs.copyPath = [](QSPath p) -> QSPath { Heard(15, p); return nullptr; };
    // Returns null like the other slots that give back a pointer, so the spy allocates nothing for
    // a caller to free.
    fs.diPathFromPath = [](QSPath p, QSPath) -> char* { Heard(16, p); return nullptr; };
    fs.pathFromDIPath = [](const char*, QSPath r) -> QSPath { Heard(17, r); return nullptr; };
    fs.disposePath = [](QSPath p) { Heard(18, p); };
    // This slot has no argument to record, so a null stands in to keep both vectors the same
    // length.
    fs.name = []() -> QSAtom { Heard(19, nullptr); return 0; };
    fs.freeSpace = [](QSPath p) -> int32_t { Heard(20, p); return 0; };
    fs.status = [](QSFileHandle h) -> uint32_t { Heard(22, h); return 0; };
    fs.yield = [](QSFileHandle h) { Heard(26, h); };
    fs.requestRanges = [](QSFileHandle h, QSFile*, const void*, uint32_t) -> QSErrorCode { Heard(27, h); return 0; };
    fs.stopQuery = [](QSFileHandle h) -> uint32_t { Heard(28, h); return 0; };
    fs.pathFromTypedString = [](QSAtom, const char*) -> QSPath { Heard(29, nullptr); return nullptr; };
    fs.cancelRequests = [](QSFileHandle h) { Heard(31, h); };
    return fs;
}
// Lives at namespace scope so that a captureless lambda can hand out its address and the address
// stays valid through a whole test.
const QSFileSys spyFileSys = MakeSpy();

// Every slot that takes a path or file, with `target` as that argument.
void CallEverySlot(const QSFileSys& fs, void* target)
{
    QSFileHandle handle;
    uint32_t value;
    QSErrorCode error;
    char buffer[8];
    // Slots are called in ascending number, and the expected list in the test below relies on that
    // order. tempPathName, copyPath and disposePath (14, 15 and 18) are left to the caller.
    fs.open(target, kQSFileRead, &handle);
    fs.close(target);
    fs.flush(target);
    fs.setPos(target, 0);
    fs.getPos(target, &value);
    fs.setEOF(target, 0);
    fs.getEOF(target, &value);
    // An item count of 0 asks for no data, so this checks only where the call goes; the 8-byte
    // buffer is enough.
    fs.read(buffer, 1, 0, target, &error);
    fs.write(buffer, 1, 0, target, &error);
    fs.remove(target);
    fs.rename(&handle, target, target);
    fs.sameFile(target, target, target);
    fs.getFileName(target, buffer, sizeof buffer);
    // The string belongs to the caller. For one of our own records it is a real allocation that
    // would leak here if it were not freed.
    QSMemFree(fs.diPathFromPath(target, nullptr));
    fs.pathFromDIPath("x", target);
    fs.freeSpace(target);
    fs.status(target);
    fs.yield(target);
    fs.requestRanges(target, nullptr, nullptr, 0);
    fs.stopQuery(target);
    fs.cancelRequests(target);
}

// A buffered stream over bytes in memory. The server is made from memory and host, and the
// destructor body runs before any member is destroyed, so both still exist while the stream and
// server are taken down.
struct StreamOverBytes {
    CountingMemory memory;
    HostBytes host;
    VRSStreamServer* server;
    uint8_t buffer[16];
    VRSBufferedStream stream;
    explicit StreamOverBytes(std::vector<uint8_t> bytes) : host(std::move(bytes))
    {
        server = VRSNewKGMStreamServer(memory.server(), &host.record, (int32)host.bytes.size());
        VRSBufferedStreamStart(&stream, vrsModeRead, buffer, sizeof buffer, server, false);
    }
    ~StreamOverBytes()
    {
        // The stream was started over the server, so it ends before the reference to the server is
        // given up.
        VRSBufferedStreamEnd(&stream);
        VRSRelease(server);
    }
};

// The same calls run twice, first with a plain string and then with the record itself. The spy
// must hear all of the first run, with the argument unchanged, and none of the second.
TEST(PDFFileSys, ForeignRecordsGoToTheDefaultOwnOnesNever)
{
    Spy spy;
    gSpy = &spy;
    // The default is a global shared with other tests, so it is put back at the end.
    const auto saved = vrsDefaultFileSys;
    vrsDefaultFileSys = [] { return &spyFileSys; };
    StreamOverBytes bytes(vrstest::Pattern(40));
    VRSPDFStream record;
    VRSPDFStreamStart(&record, &bytes.stream.base);
    EXPECT_EQ(record.fileSys.size, 128u);
    EXPECT_EQ(memcmp(&record.marker, "Faux", 4), 0);

    // A short path text: reading a marker word at its offset 128 would run
    // off its end.
    char* foreign = strdup("t.tmp");
    CallEverySlot(record.fileSys, foreign);
    record.fileSys.tempPathName(foreign);
    record.fileSys.copyPath(foreign);
    record.fileSys.disposePath(foreign);
    // 14, 15 and 18 come last because the test makes those calls itself after CallEverySlot
    // returns.
    EXPECT_EQ(spy.slots, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 20, 22, 26, 27, 28, 31,
                                           14, 15, 18}));
    for (const void* argument : spy.arguments) EXPECT_EQ(argument, foreign);
    free(foreign);

    // Emptied so that whatever is heard from here on comes from the second run alone.
    spy.slots.clear();
    spy.arguments.clear();
    CallEverySlot(record.fileSys, &record);
    EXPECT_TRUE(spy.slots.empty());
    // A temporary name is the default's, beside no file of ours.
    record.fileSys.tempPathName(&record);
    EXPECT_EQ(spy.slots, std::vector<int>{14});
    EXPECT_EQ(spy.arguments[0], nullptr);

    VRSPDFStreamEnd(&record);
    // Ending the record must also stop it from being recognised, though its storage is still in
    // scope.
    EXPECT_FALSE(VRSPDFStreamIsOwn(&record));
    vrsDefaultFileSys = saved;
}

TEST(PDFFileSys, OwnRecordReadsTheStream)
{
    const std::vector<uint8_t> data = vrstest::Pattern(40);
    StreamOverBytes bytes(data);
    VRSPDFStream record;
    VRSPDFStreamStart(&record, &bytes.stream.base);
    QSFileSys& fs = record.fileSys;

    // The library opens a copy of the path; the copy is ours too.
    QSPath copy = fs.copyPath(&record);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(VRSPDFStreamIsOwn(copy));
    QSFileHandle file = nullptr;
    ASSERT_EQ(fs.open(copy, kQSFileRead, &file), 0u);
    // Opening hands the path back as the file handle, so file and copy are one object and
    // disposing of the copy ends both.
    EXPECT_EQ(file, copy);
    uint32_t length = 0;
    ASSERT_EQ(fs.getEOF(file, &length), 0u);
    EXPECT_EQ(length, 40u);
    ASSERT_EQ(fs.setPos(file, 30), 0u);
    uint8_t got[20];
    // Starts at a value other than 0, so the check below proves that read stored a result.
    QSErrorCode error = 5;
    // Past the end: the bytes there, no error.
    EXPECT_EQ(fs.read(got, 1, 20, file, &error), 10u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(memcmp(got, data.data() + 30, 10), 0);
    uint32_t position = 0;
    fs.getPos(file, &position);
    // The position moved by the 10 bytes delivered, not the 20 requested.
    EXPECT_EQ(position, 40u);
    // Counts whose product overflows are an error, not a wrapped read.
    EXPECT_EQ(fs.read(got, 0x10000, 0x10000, file, &error), 0u);
    EXPECT_EQ(error, static_cast<QSErrorCode>(-1));

    char* absolute = fs.diPathFromPath(&record, nullptr);
    // Given a second path the result has no leading slash; with null, above, it is absolute.
    char* relative = fs.diPathFromPath(&record, &record);
    EXPECT_STREQ(absolute, "/VRSPDFStream");
    EXPECT_STREQ(relative, "VRSPDFStream");
    QSMemFree(absolute);
    QSMemFree(relative);
    EXPECT_EQ(fs.name(), 0u);

    // Only copies are freed; the parser's own record is its storage.
    fs.disposePath(copy);
    EXPECT_FALSE(VRSPDFStreamIsOwn(copy));
    // Must leave the record usable, since VRSPDFStreamEnd still has to run on it.
    fs.disposePath(&record);
    EXPECT_TRUE(VRSPDFStreamIsOwn(&record));
    VRSPDFStreamEnd(&record);
}

TEST(TrackedMemory, ListAndSweep)
{
    CountingMemory memory;
    QSMemProcs procs;
    VRSTrackedMemProcs(&procs, memory.server());
    void* client = procs.clientData;
    // The count is not tied to one memory server, so later checks are made relative to this
    // starting value.
    const uint32 before = VRSTrackedLiveCount();
    void* a = procs.realloc(client, nullptr, 10);   // a NULL block allocates
    ASSERT_NE(a, nullptr);
    void* b = procs.malloc(client, 20);
    // Filled so that the last of the 20 bytes can show that growing the block carried its contents
    // along.
    memset(b, 7, 20);
    void* c = procs.malloc(client, 30);
    procs.free(client, nullptr);
    procs.free(client, a);
    b = procs.realloc(client, b, 2000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(b)[19], 7);
    // A refused move leaves the old block the library's, still on the list.
    memory.succeedFor = 0;
    EXPECT_EQ(procs.realloc(client, c, 5000), nullptr);
    memory.succeedFor = -1;
    // Of the three blocks a is freed, while b and c remain. Moving b replaced its entry and did
    // not add one, and freeing null changed nothing.
    EXPECT_EQ(VRSTrackedLiveCount(), before + 2);
    EXPECT_EQ(procs.avail(client), 0x100000u);
    EXPECT_EQ(VRSTrackedSweep(memory.server()), before + 2);
    // The first sweep emptied the list, so a second one finds nothing to free again.
    EXPECT_EQ(VRSTrackedSweep(memory.server()), 0u);
    EXPECT_TRUE(memory.live.empty());
    EXPECT_FALSE(memory.foreignFree);
}

}  // namespace
