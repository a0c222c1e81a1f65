// Stream servers and streams: the host's stream, PDF-library streams, the
// base and memory-block streams, the buffered stream over short host
// reads, and the adapter that hands a server back to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pagereader/vrs/VRSStream.h"
#include "pagereader/vrs/tests/TestKit.h"
#include "pdflib/core/QSStm.h"

using namespace vrstest;

namespace {

// Servers carry their table as a plain member, while streams reach theirs through VRSStreamSlots.
// The slots are plain functions, so each call below passes the object again as its first argument.
const VRSStreamServerTable* Slots(VRSStreamServer* server) { return server->table; }
const VRSStreamTable* Slots(VRSStream* stream) { return VRSStreamSlots(stream); }

TEST(KGMStreamServer, ReadsWritesAndSeeks)
{
    CountingMemory memory;
    HostBytes host(Pattern(100), 7);
    // The host gives at most 7 bytes per read, and the server is told a length of 100. The Read at
    // 95 asks for 10, but only 5 bytes are left, so the end of the data and not the limit of 7
    // cuts it.
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, 100);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Slots(server)->Length(server), 100u);
    // Past the end: the host is moved to the end, the position follows it.
    EXPECT_EQ(Slots(server)->Seek(server, 150), vrsEndOfData);
    EXPECT_EQ(host.lastSeek, 100);
    EXPECT_EQ(Slots(server)->Tell(server), 100u);
    EXPECT_EQ(Slots(server)->Seek(server, 95), vrsOK);
    uint8 buffer[16];
    uint32 count = 10;
    // One host read, cut short by the host: 5 of 10.
    EXPECT_EQ(Slots(server)->Read(server, buffer, &count), vrsEndOfData);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(memcmp(buffer, host.bytes.data() + 95, 5), 0);
    EXPECT_EQ(Slots(server)->Tell(server), 100u);
    count = 4;
    // The position is 100 after the read, so these four bytes are appended and the host grows to
    // 104.
    EXPECT_EQ(Slots(server)->Write(server, "abcd", &count), vrsOK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(host.bytes.size(), 104u);
    EXPECT_EQ(VRSRelease(server), 0);
    // Creation without a host record must fail and leave no block behind, which the check on live
    // covers together with the release above.
    EXPECT_EQ(VRSNewKGMStreamServer(memory.server(), nullptr, 10), nullptr);
    EXPECT_TRUE(memory.live.empty());
}

// A seek succeeds only when it names the current position. After 7 bytes are read, Seek to 7 is
// accepted, while 0 (back) and 8 (forward) are both refused.
TEST(QSStmStreamServer, ForwardOnly)
{
    CountingMemory memory;
    const char text[] = "forward only";
    // The terminating zero is left out, so the data is 12 bytes: 7 go in the first read and 5 in
    // the second.
    QSStm* stm = QSMemStmOpen(text, sizeof text - 1);
    ASSERT_NE(stm, nullptr);
    VRSStreamServer* server = VRSNewQSStmStreamServer(memory.server(), stm, -1);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(Slots(server)->Seek(server, 0), vrsOK);
    char buffer[8] = {};
    uint32 count = 7;
    EXPECT_EQ(Slots(server)->Read(server, buffer, &count), vrsOK);
    EXPECT_EQ(std::string(buffer, 7), "forward");
    EXPECT_EQ(Slots(server)->Seek(server, 7), vrsOK);
    EXPECT_EQ(Slots(server)->Seek(server, 0), vrsShortWrite);
    EXPECT_EQ(Slots(server)->Seek(server, 8), vrsShortWrite);
    count = 8;
    EXPECT_EQ(Slots(server)->Read(server, buffer, &count), vrsEndOfData);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Slots(server)->Tell(server), 12u);
    EXPECT_EQ(Slots(server)->Length(server), 0u);
    VRSRelease(server);
    // The test closes the QSStm itself after releasing the server, so the server must not have
    // closed it.
    QSStmClose(stm);
    EXPECT_TRUE(memory.live.empty());
}

TEST(MemoryBlockStream, BaseSlots)
{
    CountingMemory memory;
    std::vector<uint8> block = Pattern(100);
    // The block is changed below, so the expected bytes come from this copy.
    const std::vector<uint8> original = block;
    VRSMemoryBlockStream* stream = VRSNewMemoryBlockStream(memory.server(), block.data(), 100);
    ASSERT_NE(stream, nullptr);
    VRSStream* s = &stream->base;
    uint8 buffer[16];
    // Reading past the end is cut at the length.
    EXPECT_EQ(Slots(s)->Seek(s, 95), vrsOK);
    uint32 count = 10;
    EXPECT_EQ(Slots(s)->Read(s, buffer, &count), vrsEndOfData);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Slots(s)->Tell(s), 100u);
    EXPECT_EQ(Slots(s)->Seek(s, 150), vrsEndOfData);
    EXPECT_EQ(Slots(s)->Tell(s), 100u);

    // One byte of push-back, delivered before the block's next byte.
    EXPECT_EQ(Slots(s)->Seek(s, 10), vrsOK);
    // Byte 9 is cleared to tell the two sources apart: 65 can only come from the push-back, and
    // the block must still hold 0 afterwards.
    block[9] = 0;
    Slots(s)->UngetByte(s, 65);
    EXPECT_EQ(Slots(s)->Tell(s), 9u);
    EXPECT_EQ(Slots(s)->GetByte(s), 65);
    EXPECT_EQ(block[9], 0);
    EXPECT_EQ(Slots(s)->GetByte(s), original[10]);
    Slots(s)->UngetByte(s, 1);
    // A second push-back raises while one byte waits. The -1 that follows must be ignored: it
    // neither raises nor replaces the waiting 1, which the next Read delivers ahead of byte 11.
    EXPECT_THROW(Slots(s)->UngetByte(s, 2), VRSRaised);
    Slots(s)->UngetByte(s, -1);
    count = 3;
    EXPECT_EQ(Slots(s)->Read(s, buffer, &count), vrsOK);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], original[11]);

    // Writes are cut at the block's end.
    EXPECT_EQ(Slots(s)->Seek(s, 98), vrsOK);
    // Only 98 and 99 are left in the block, so 'w' and 'x' are stored and "yz" is dropped.
    count = 4;
    EXPECT_EQ(Slots(s)->Write(s, "wxyz", &count), vrsShortWrite);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(block[99], 'x');
    EXPECT_EQ(Slots(s)->Length(s), 100u);

    // Close only closes: the owner's one Release frees the stream once.
    EXPECT_EQ(Slots(s)->Close(s), vrsOK);
    EXPECT_EQ(Slots(s)->Close(s), vrsOK);
    EXPECT_EQ(Slots(s)->GetByte(s), -1);
    count = 1;
    EXPECT_EQ(Slots(s)->Read(s, buffer, &count), vrsEndOfData);
    EXPECT_EQ(count, 0u);
    // The one live block is the stream itself. The bytes belong to the test's vector, and
    // foreignFree below shows that the stream did not try to free them.
    EXPECT_EQ(memory.live.size(), 1u);
    EXPECT_EQ(VRSRelease(s), 0);
    EXPECT_TRUE(memory.live.empty());
    EXPECT_FALSE(memory.foreignFree);
}

// Puts a buffered stream over a host server, with stream and buffer held in the fixture. The
// stream, s and the host record are used by address, so a Buffered must not be copied or moved.
struct Buffered {
    CountingMemory memory;
    HostBytes host;
    VRSStreamServer* server;
    std::vector<uint8> buffer;
    VRSBufferedStream stream;
    VRSStream* s = &stream.base;
    Buffered(std::vector<uint8> data, uint32 largestRead, uint32 bufferSize, int32 mode = vrsModeRead)
        : host(std::move(data), largestRead), buffer(bufferSize)
    {
        // The length comes from host.bytes because data has already been moved from. With empty
        // data, as in the write test, the server starts at length 0.
        server = VRSNewKGMStreamServer(memory.server(), &host.record, static_cast<int32>(host.bytes.size()));
        VRSBufferedStreamStart(&stream, mode, buffer.data(), bufferSize, server, false);
    }
    ~Buffered()
    {
        // The stream ends before the test's reference to the server is released, while server,
        // host and buffer all still exist. After both steps no block may be live, so a reference
        // kept by the stream would show here.
        VRSBufferedStreamEnd(&stream);
        VRSRelease(server);
        EXPECT_TRUE(memory.live.empty());
    }
};

TEST(BufferedStream, ReadsOverShortHostReads)
{
    // With 7 bytes per host read and a buffer of 64, a single Read of 1000 has to gather many
    // short host reads and still answer vrsOK. A short host read must not be taken for the end.
    Buffered b(Pattern(1000), 7, 64);
    std::vector<uint8> read(1000);
    uint32 count = 1000;
    EXPECT_EQ(Slots(b.s)->Read(b.s, read.data(), &count), vrsOK);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(read, b.host.bytes);
    EXPECT_EQ(Slots(b.s)->GetByte(b.s), -1);
    // Positioned reads go back to the host.
    EXPECT_EQ(Slots(b.s)->Seek(b.s, 990), vrsOK);
    count = 20;
    EXPECT_EQ(Slots(b.s)->Read(b.s, read.data(), &count), vrsEndOfData);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(memcmp(read.data(), b.host.bytes.data() + 990, 10), 0);
    EXPECT_EQ(Slots(b.s)->Tell(b.s), 1000u);
    EXPECT_EQ(Slots(b.s)->Seek(b.s, 1001), vrsEndOfData);
}

TEST(BufferedStream, UngetAfterAnEagerRefill)
{
    std::vector<uint8> data = Pattern(40);
    Buffered b(data, 0, 16);
    // A read that ends on the buffer's end refills it at once.
    uint8 read[16];
    uint32 count = 16;
    ASSERT_EQ(Slots(b.s)->Read(b.s, read, &count), vrsOK);
    EXPECT_EQ(b.stream.next, b.stream.buffer);
    EXPECT_EQ(b.stream.end, 16u);
    // The refill has already overwritten byte 15 in the buffer and next stands at its start, so
    // the push-back cannot simply step back. The position still drops from 16 to 15, and byte 16
    // follows from the refilled buffer.
    Slots(b.s)->UngetByte(b.s, read[15]);
    EXPECT_EQ(Slots(b.s)->Tell(b.s), 15u);
    EXPECT_EQ(Slots(b.s)->GetByte(b.s), data[15]);
    EXPECT_EQ(Slots(b.s)->GetByte(b.s), data[16]);
    // A pushed-back byte comes first in a Read too, and only one may wait.
    Slots(b.s)->UngetByte(b.s, 0xAB);
    EXPECT_THROW(Slots(b.s)->UngetByte(b.s, 0xCD), VRSRaised);
    // The position was 17 and the push-back made it 16. The three bytes are 0xAB, data[17] and
    // data[18], which leaves it at 19.
    count = 3;
    ASSERT_EQ(Slots(b.s)->Read(b.s, read, &count), vrsOK);
    EXPECT_EQ(read[0], 0xAB);
    EXPECT_EQ(read[1], data[17]);
    EXPECT_EQ(Slots(b.s)->Tell(b.s), 19u);
}

TEST(BufferedStream, ShiftWindowThenSeek)
{
    // A 30-byte header, then a 50-byte section, then a trailer.
    std::vector<uint8> data = Pattern(100);
    Buffered b(data, 9, 16);
    // The start moves on by 30 and the length changes by -50, from 100 to 50. Position 0 is then
    // host byte 30, and after one GetByte 49 bytes are left, 31 to 79. The trailer from 80 on must
    // not be read.
    VRSBufferedStreamShiftWindow(&b.stream, 30, 50 - 100);
    EXPECT_EQ(Slots(b.s)->Length(b.s), 50u);
    ASSERT_EQ(Slots(b.s)->Seek(b.s, 0), vrsOK);
    EXPECT_EQ(Slots(b.s)->GetByte(b.s), data[30]);
    std::vector<uint8> rest(60);
    uint32 count = 60;
    EXPECT_EQ(Slots(b.s)->Read(b.s, rest.data(), &count), vrsEndOfData);
    EXPECT_EQ(count, 49u);
    EXPECT_EQ(memcmp(rest.data(), data.data() + 31, 49), 0);
}

TEST(BufferedStream, WritesAndClose)
{
    Buffered b({}, 0, 8, vrsModeWrite);
    std::string text = "twenty bytes of text";
    // Twenty bytes through a buffer of 8 make two full host writes, 16 bytes, and leave 4 waiting.
    // Length counts the waiting bytes too, and Close sends them as the third write.
    uint32 count = static_cast<uint32>(text.size());
    ASSERT_EQ(Slots(b.s)->Write(b.s, text.data(), &count), vrsOK);
    // Full buffers went to the host at once; the rest waits.
    EXPECT_EQ(b.host.writes, 2);
    EXPECT_EQ(Slots(b.s)->Length(b.s), 20u);
    EXPECT_EQ(Slots(b.s)->Close(b.s), vrsOK);
    EXPECT_EQ(b.host.writes, 3);
    EXPECT_EQ(std::string(b.host.bytes.begin(), b.host.bytes.end()), text);
    // Closed: nothing more reaches the host.
    EXPECT_EQ(Slots(b.s)->Close(b.s), vrsOK);
    EXPECT_EQ(b.host.writes, 3);
    count = 1;
    EXPECT_EQ(Slots(b.s)->Write(b.s, "x", &count), vrsShortWrite);
    EXPECT_EQ(count, 0u);
    // A borrower's Release never frees the stream.
    EXPECT_EQ(VRSAddReference(b.s), 3);
    EXPECT_EQ(VRSRelease(b.s), 2);
    EXPECT_EQ(VRSRelease(b.s), 1);
}

TEST(HostStreamAdapter, Operations)
{
    CountingMemory memory;
    HostBytes host(Pattern(50));
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, 50);
    VRSHostStreamAdapter adapter;
    VRSHostStreamAdapterStart(&adapter, server);
    // The adapter took its own reference, so one is left after the test's release.
    // VRSHostStreamAdapterEnd gives that one up and so frees the server.
    EXPECT_EQ(VRSRelease(server), 1);
    HostStreamRecord* record = &adapter.record;
    uint8 buffer[64];
    // One call on the adapter: value goes in through the pointer, written is what the pointer
    // holds afterwards, and answer is the return value. The cases share one position, so their
    // order matters: the seek to 45 leaves 5 bytes for the read, and op 3 then reports 50. The
    // unknown op 7 answers 0 and sets the value to 0.
    struct Case {
        int32 op;
        int32 value;
        int16 answer;
        int32 written;
    } cases[] = {
        {hostStreamSeek, 45, 0, 45}, {hostStreamRead, 10, vrsEndOfData, 5}, {3, 0, 0, 50},
        {hostStreamSeek, 60, vrsEndOfData, 50}, {hostStreamWrite, 4, 0, 4}, {7, 99, 0, 0},
        {hostStreamRead, -3, 0, 0},
    };
    for (const Case& c : cases) {
        int32 value = c.value;
        EXPECT_EQ(record->proc(record, c.op, buffer, &value), c.answer) << c.op;
        EXPECT_EQ(value, c.written) << c.op;
    }
    VRSHostStreamAdapterEnd(&adapter);
    EXPECT_TRUE(memory.live.empty());
}

}  // namespace
