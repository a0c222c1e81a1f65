// Streams: the memory, procedure and null kinds, reading, writing, seeking,
// put-back, and finishing chains through stream kinds made here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// A writer that collects what it flushes, with an 8-byte buffer; it can be
// told to refuse flushes.
struct SinkRecord {
    // First in the record, as in PassRecord. OpenSink hands it to the library in no other way, yet
    // QSStmBelow finds it, so keep it in front. Null for a plain sink.
    QSStm* below;
    QSStm stm;
    // Belongs to the test and must outlive the stream. Null for the filters, whose procedures
    // never touch it.
    std::string* written;
    bool refuse;
    int finishes;
    // Its size must match the two 8s that OpenSink puts in the stream.
    uint8_t buffer[8];
};

// Runs when a byte finds no room: empties the buffer into the string and starts it again with that
// byte. When told to refuse, it returns before changing anything, so the buffered bytes stay where
// they are.
int SinkFlushOrPut(int byte, QSStm* stm)
{
    SinkRecord* sink = static_cast<SinkRecord*>(stm->privateRecord);
    if (sink->refuse)
        return -1;
    sink->written->append(reinterpret_cast<char*>(stm->base), stm->current - stm->base);
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    // The byte just stored takes one place, so 7 of the 8 are free.
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
    return byte;
}

void SinkFinish(QSStm* stm)
{
    ++static_cast<SinkRecord*>(stm->privateRecord)->finishes;
}

const QSStmProcs kSinkProcs = {SinkFlushOrPut, nullptr, SinkFinish, nullptr, nullptr, nullptr};

// Record, stream and buffer share one allocation, so closing the stream gives back everything at
// once.
QSStm* OpenSink(std::string* written, QSStm* below = nullptr, const QSStmProcs* procs = &kSinkProcs)
{
    SinkRecord* sink = static_cast<SinkRecord*>(QSMemAllocOrRaise(sizeof(SinkRecord)));
    sink->below = below;
    sink->written = written;
    sink->refuse = false;
    sink->finishes = 0;
    // A writer's count is its free space, so it starts at the full 8. OpenPass starts at 0 because
    // a reader's count is the bytes waiting.
    sink->stm = QSStm{0, 0, 8, 8, sink->buffer, sink->buffer, sink, procs};
    return &sink->stm;
}

// A filter writer: flushes upper-cased bytes into the stream below and
// writes "EOD" there when finished.
int UpperFlushOrPut(int byte, QSStm* stm)
{
    SinkRecord* filter = static_cast<SinkRecord*>(stm->privateRecord);
    for (uint8_t* at = stm->base; at < stm->current; ++at) {
        const uint8_t upper = static_cast<uint8_t>(*at >= 'a' && *at <= 'z' ? *at - 32 : *at);
        // Stops at the first byte the lower stream does not take. The buffer is not reset in that
        // case, and the loss reaches the caller as -1.
        if (QSStmWrite(&upper, 1, 1, filter->below) != 1)
            return -1;
    }
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
    return byte;
}

// The test output shows the buffered bytes arriving first, so this is called after they have been
// flushed.
void UpperFinish(QSStm* stm)
{
    QSStmWrite("EOD", 1, 3, static_cast<SinkRecord*>(stm->privateRecord)->below);
}

const QSStmProcs kUpperProcs = {UpperFlushOrPut, nullptr, UpperFinish, nullptr, nullptr, nullptr};

// A filter writer whose data cannot be ended: its finish flags the error.
void UnendedFinish(QSStm* stm)
{
    // Nothing is written here; the flag alone has to turn the answer of the close into -1.
    stm->errorFlag = 1;
}

const QSStmProcs kUnendedProcs = {UpperFlushOrPut, nullptr, UnendedFinish, nullptr, nullptr, nullptr};

// A filter reader that passes the stream below through, 4 bytes at a time.
struct PassRecord {
    QSStm* below;
    QSStm stm;
    int fills;
    uint8_t buffer[4];
};

// Returns the first byte itself and leaves the rest in the buffer: 4 bytes read give a count of 3,
// with current one past base.
int PassFill(QSStm* stm)
{
    PassRecord* pass = static_cast<PassRecord*>(stm->privateRecord);
    ++pass->fills;
    const uint32_t n = QSStmRead(pass->buffer, 1, 4, pass->below);
    stm->current = stm->base;
    stm->count = static_cast<int16_t>(n);
    // The count stays 0 at the end, so each further read comes back here and is counted as another
    // fill.
    if (n == 0) {
        stm->endFlag = 1;
        return -1;
    }
    --stm->count;
    return *stm->current++;
}

// Fills the slot where the writers have their flush. For a reader, flushing means forgetting the
// bytes still waiting.
int PassDiscard(int, QSStm* stm)
{
    stm->count = 0;
    return 0;
}

const QSStmProcs kPassProcs = {PassDiscard, PassFill, nullptr, nullptr, nullptr, nullptr};

QSStm* OpenPass(QSStm* below)
{
    PassRecord* pass = static_cast<PassRecord*>(QSMemAllocOrRaise(sizeof(PassRecord)));
    pass->below = below;
    pass->fills = 0;
    pass->stm = QSStm{0, 0, 0, 4, pass->buffer, pass->buffer, pass, &kPassProcs};
    return &pass->stm;
}

// The i / 251 term breaks the repeat that i * 7 alone would have every 256 bytes: byte 0 is 0 but
// byte 256 is 1. Reading from the wrong window therefore shows.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Ten bytes hold two whole 4-byte items. The 2 bytes left over are copied and consumed as well,
// though not counted, so the position ends at 10.
TEST(StmTest, ReadCountsWholeItems)
{
    CountingMemory memory;
    const std::vector<uint8_t> data = Bytes(10);
    QSStm* stm = QSMemStmOpen(data.data(), 10);
    uint8_t out[12];
    EXPECT_EQ(QSStmRead(out, 4, 3, stm), 2u);
    EXPECT_EQ(memcmp(out, data.data(), 10), 0);
    EXPECT_EQ(QSStmGetc(stm), -1);
    EXPECT_EQ(QSStmTell(stm), 10);
    EXPECT_EQ(QSStmClose(stm), 0);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StmTest, UngetcKeepsTheCallersBlock)
{
    const std::vector<uint8_t> data = Bytes(40);
    const std::vector<uint8_t> copy = data;
    QSStm* stm = QSMemStmOpen(data.data(), 40);
    // Right after opening: count 0, current at base.
    EXPECT_EQ(QSStmUngetc('Q', stm), 'Q');
    // Only one byte can be put back at a time.
    EXPECT_EQ(QSStmUngetc('R', stm), -1);
    EXPECT_EQ(QSStmGetc(stm), 'Q');
    EXPECT_EQ(QSStmGetc(stm), data[0]);
    EXPECT_EQ(QSStmGetc(stm), data[1]);
    EXPECT_EQ(QSStmUngetc('Z', stm), 'Z');
    // Putting back -1 is refused and leaves the waiting 'Z' in place.
    EXPECT_EQ(QSStmUngetc(-1, stm), -1);
    EXPECT_EQ(QSStmGetc(stm), 'Z');
    EXPECT_EQ(QSStmGetc(stm), data[2]);
    EXPECT_EQ(data, copy) << "a put-back byte reached the caller's block";
    // Seeking back reads the block, not the put-back byte.
    QSStmSeek(stm, 1, 0);
    EXPECT_EQ(QSStmGetc(stm), data[1]);
    QSStmClose(stm);
}

TEST(StmTest, MemorySeekTellAndWindows)
{
    const size_t length = 50000;  // several 16 KB windows
    const std::vector<uint8_t> data = Bytes(length);
    QSStm* stm = QSMemStmOpen(data.data(), static_cast<uint32_t>(length));
    EXPECT_EQ(QSStmGetLength(stm), 50000);
    EXPECT_EQ(QSStmTell(stm), 0);
    // The whence values count from the start (0), the current position (1) and the end (2).
    // Relative entries depend on the two bytes read before them: 20002 - 5 gives 19997, and 16383
    // + 2 gives 16385. The pair at 16383 lies across the edge of the first window.
    const struct {
        int32_t offset;
        int whence;
        int32_t position;
    } seeks[] = {{20000, 0, 20000}, {-5, 1, 19997}, {-1, 2, 49999}, {16383, 0, 16383}, {0, 1, 16385}, {3, 0, 3}};
    for (const auto& s : seeks) {
        EXPECT_EQ(QSStmSeek(stm, s.offset, s.whence), 0);
        EXPECT_EQ(QSStmTell(stm), s.position);
        uint8_t two[2];
        const uint32_t got = QSStmRead(two, 1, 2, stm);
        ASSERT_GE(got, 1u);
        EXPECT_EQ(two[0], data[s.position]);
        // At 49999 only one byte is left, so there is no second one to compare.
        if (got == 2) {
            EXPECT_EQ(two[1], data[s.position + 1]);
        }
        EXPECT_EQ(QSStmTell(stm), s.position + static_cast<int32_t>(got));
    }
    // Past the end and before the start: nothing to read.
    QSStmSeek(stm, 10, 2);
    EXPECT_EQ(QSStmGetc(stm), -1);
    QSStmSeek(stm, -10, 0);
    EXPECT_EQ(QSStmGetc(stm), -1);
    // A flush drops the buffered bytes and keeps the position.
    QSStmSeek(stm, 100, 0);
    QSStmGetc(stm);
    EXPECT_EQ(QSStmFlush(stm), 0);
    EXPECT_EQ(QSStmTell(stm), 101);
    EXPECT_EQ(QSStmGetc(stm), data[101]);
    std::vector<uint8_t> all(length);
    QSStmSeek(stm, 0, 0);
    EXPECT_EQ(QSStmRead(all.data(), 1, static_cast<uint32_t>(length), stm), length);
    EXPECT_EQ(all, data);
    QSStmClose(stm);
    // A null block with a length above 0 is refused when the stream is opened.
    EXPECT_EQ(QSGuarded([] { QSMemStmOpen(nullptr, 4); }), 0x40000003u);
}

// Counts down through the int behind data, so the value of a byte tells how many were left: the
// first of 5000 is 136, the low byte of 5000, and the last is 1. Returning 0 marks the end.
int16_t CountingFill(uint8_t* buffer, int16_t size, void* data)
{
    int* left = static_cast<int*>(data);
    const int16_t n = static_cast<int16_t>(*left < size ? *left : size);
    for (int16_t i = 0; i < n; ++i)
        buffer[i] = static_cast<uint8_t>(*left - i);
    *left -= n;
    return n;
}

TEST(StmTest, ProcedureStreamEndsAndHasNoSeek)
{
    int left = 5000;
    QSStm* stm = QSProcStmOpen(CountingFill, &left);
    std::vector<uint8_t> out(6000);
    EXPECT_EQ(QSStmRead(out.data(), 1, 6000, stm), 5000u);
    EXPECT_EQ(out[0], static_cast<uint8_t>(5000));
    EXPECT_EQ(out[4999], 1);
    EXPECT_EQ(stm->endFlag, 1);
    // A byte put back at the end makes the stream readable again, so the end flag has to be
    // cleared.
    EXPECT_EQ(QSStmUngetc('x', stm), 'x');
    EXPECT_EQ(stm->endFlag, 0);
    // A procedure can only be asked for more, so position and length are unknown and all three
    // calls raise.
    EXPECT_EQ(QSGuarded([&] { QSStmSeek(stm, 0, 0); }), 1u);
    EXPECT_EQ(QSGuarded([&] { QSStmTell(stm); }), 1u);
    EXPECT_EQ(QSGuarded([&] { QSStmGetLength(stm); }), 1u);
    QSStmClose(stm);
}

TEST(StmTest, NullStreamReadsZerosAndTakesEverything)
{
    QSStm* stm = QSNullStmOpen();
    // Filled with 0xAA, so the zeros found later must have come from the stream.
    std::vector<uint8_t> out(10000, 0xAA);
    EXPECT_EQ(QSStmRead(out.data(), 100, 100, stm), 100u);
    EXPECT_EQ(out, std::vector<uint8_t>(10000, 0));
    EXPECT_EQ(QSStmWrite(out.data(), 1, 10000, stm), 10000u);
    EXPECT_EQ(QSStmSeek(stm, 5, 0), 0);
    EXPECT_EQ(QSStmTell(stm), 0);
    EXPECT_EQ(QSStmUngetc('a', stm), -1);
    EXPECT_EQ(QSStmClose(stm), 0);
}

// Thirteen bytes pass through an 8-byte buffer: the first 8 go down when the ninth arrives, the
// other 5 at the close, followed by "EOD".
TEST(StmTest, CloseAboveFinishesTheFilterAndKeepsTheBase)
{
    CountingMemory memory;
    std::string written;
    QSStm* sink = OpenSink(&written);
    QSStm* upper = OpenSink(nullptr, sink, &kUpperProcs);
    EXPECT_EQ(QSStmWrite("hello, stream", 1, 13, upper), 13u);
    EXPECT_EQ(QSStmBelow(upper), sink);
    EXPECT_EQ(QSStmCloseAbove(upper, sink), 0);
    // The base stays open and flushable.
    EXPECT_EQ(QSStmFlush(sink), 0);
    EXPECT_EQ(written, "HELLO, STREAMEOD");
    // Closing above must not finish the base, which is still written to below.
    EXPECT_EQ(static_cast<SinkRecord*>(sink->privateRecord)->finishes, 0);
    EXPECT_EQ(QSStmWrite("!", 1, 1, sink), 1u);
    EXPECT_EQ(QSStmClose(sink), 0);
    EXPECT_EQ(written, "HELLO, STREAMEOD!");
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StmTest, ClosesAnswerMinusOneWhenAWriteIsLost)
{
    CountingMemory memory;
    std::string written;
    QSStm* sink = OpenSink(&written);
    QSStm* upper = OpenSink(nullptr, sink, &kUpperProcs);
    QSStmWrite("abc", 1, 3, upper);
    // Set while "abc" is still in the filter's buffer, so nothing has reached the sink yet.
    static_cast<SinkRecord*>(sink->privateRecord)->refuse = true;
    // Eight bytes pass into the sink's buffer; its flush is refused.
    QSStmWrite("defghijklmnop", 1, 13, upper);
    EXPECT_EQ(QSStmFlush(upper), -1);
    // Closes the sink as well and frees both, although it answers -1; the counts below depend on
    // that.
    EXPECT_EQ(QSStmClose(upper), -1);
    EXPECT_EQ(memory.allocations, memory.frees);

    // A finish that could not end the data loses it too.
    std::string ended;
    QSStm* base = OpenSink(&ended);
    QSStm* unended = OpenSink(nullptr, base, &kUnendedProcs);
    QSStmWrite("abc", 1, 3, unended);
    EXPECT_EQ(QSStmCloseAbove(unended, base), -1);
    // The three letters have gone down but wait in the base's buffer, so the string is empty until
    // the base is closed.
    EXPECT_EQ(ended, "");
    EXPECT_EQ(QSStmClose(base), 0);
    EXPECT_EQ(ended, "ABC");
    EXPECT_EQ(memory.allocations, memory.frees);

    std::string kept;
    QSStm* alone = OpenSink(&kept);
    QSStmWrite("xy", 1, 2, alone);
    EXPECT_EQ(QSStmClose(alone), 0);
    EXPECT_EQ(kept, "xy");
}

TEST(StmTest, CloseChainToDrainsReaders)
{
    CountingMemory memory;
    const std::vector<uint8_t> data = Bytes(30);
    QSStm* base = QSMemStmOpen(data.data(), 30);
    QSStm* pass = OpenPass(base);
    EXPECT_EQ(QSStmGetc(pass), data[0]);
    QSStm* other = OpenPass(base);
    EXPECT_EQ(QSStmCloseAbove(other, base), 0);  // no draining
    // Four bytes, all taken by the one fill of pass. Opening and closing the other reader moved
    // nothing.
    EXPECT_EQ(QSStmTell(base), 4);
    // Reads pass to its end before closing it, which carries the base from 4 to 30.
    EXPECT_EQ(QSStmCloseChainTo(pass, base), 0);
    EXPECT_EQ(QSStmTell(base), 30);
    EXPECT_EQ(QSStmClose(base), 0);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StmTest, GetcKeepsTheRecordExactAcrossRefills)
{
    CountingMemory memory;
    const std::vector<uint8_t> data = Bytes(40);
    QSStm* base = QSMemStmOpen(data.data(), 40);
    QSStm* stm = OpenPass(base);
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(QSStmGetc(stm), data[i]) << i;
        // A 4-byte buffer: the count runs 3, 2, 1, 0 and the size beside it stays.
        EXPECT_EQ(stm->count, 3 - static_cast<int>(i % 4)) << i;
        EXPECT_EQ(stm->bufferSize, 4) << i;
        EXPECT_EQ(stm->current, stm->base + i % 4 + 1) << i;
    }
    EXPECT_EQ(QSStmGetc(stm), -1);
    // Asking again at the end gives -1 again and costs another fill, as counted below.
    EXPECT_EQ(QSStmGetc(stm), -1);
    EXPECT_EQ(stm->endFlag, 1);
    // Ten fills of data, then one for each call at the end.
    EXPECT_EQ(static_cast<PassRecord*>(stm->privateRecord)->fills, 12);
    EXPECT_EQ(QSStmCloseAbove(stm, base), 0);
    QSStmClose(base);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StmTest, EachByteStopsWhereAskedAndKeepsTheStreamExact)
{
    const std::vector<uint8_t> data = Bytes(40000);
    QSStm* stm = QSMemStmOpen(data.data(), 40000);
    // Stop at the 20,000th byte, past the first window.
    uint32_t seen = 0;
    EXPECT_TRUE(QSStmEachByte(stm, [&](uint8_t c) {
        EXPECT_EQ(c, data[seen]);
        // The byte answered with false counts as consumed, so the position afterwards is 20000 and
        // not 19999.
        return ++seen < 20000;
    }));
    EXPECT_EQ(QSStmTell(stm), 20000);
    EXPECT_EQ(QSStmGetc(stm), data[20000]);
    seen = 20001;
    // True means the callback stopped the walk, false that the stream ran out.
    EXPECT_FALSE(QSStmEachByte(stm, [&](uint8_t c) {
        EXPECT_EQ(c, data[seen]);
        ++seen;
        return true;
    }));
    EXPECT_EQ(seen, 40000u);
    EXPECT_EQ(QSStmTell(stm), 40000);
    QSStmClose(stm);
}

}  // namespace
