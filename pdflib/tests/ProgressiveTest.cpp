// Progressive files through a fake file system over the memory one: its
// status marks files progressive, its request slot notes what is asked,
// its yield delivers queued bytes or lets a clock of the test run on.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSProgressive.h"

namespace {

// Shared by a test and the slot functions below. The slots receive only a file handle, so they
// reach this through gFake.
struct Fake {
    std::vector<std::vector<QSRange>> requests;  // each slot 27 call
    std::deque<QSRange> deliveries;              // what each yield brings
    std::vector<uint8_t> content;
    QSFile* file = nullptr;
    uint32_t stop = 0;
    uint32_t yields = 0;
    uint32_t stopQueries = 0;
    uint32_t clockStep = 0;  // seconds each yield lets pass
};

// Set by SetUp() to the fixture's own member. The slots use it unchecked, so it must be set before
// a file is opened.
Fake* gFake;
// The test's clock in seconds. After SetUp() only Yield() moves it, so time-outs pass without real
// waiting.
uint32_t gNow;

uint32_t Now()
{
    return gNow;
}

uint32_t Status(QSFileHandle)
{
    return 4;
}

// Copies the ranges, as the caller's array need not outlive the call, and remembers the file so
// that Yield() can deliver to it. A count of 0 records an empty list.
QSErrorCode Request(QSFileHandle, QSFile* file, const void* ranges, uint32_t count)
{
    gFake->file = file;
    const QSRange* r = static_cast<const QSRange*>(ranges);
    gFake->requests.emplace_back(r, r + count);
    return 0;
}

// Brings at most one queued range per call, from inside the read that is waiting for it. With an
// empty queue only the clock moves, by clockStep.
void Yield(QSFileHandle)
{
    ++gFake->yields;
    gNow += gFake->clockStep;
    if (gFake->deliveries.empty())
        return;
    // Copied, not referenced, because pop_front() destroys the element.
    const QSRange range = gFake->deliveries.front();
    gFake->deliveries.pop_front();
    QSFileBytesArrived(gFake->file, range.offset, gFake->content.data() + range.offset, range.length);
}

uint32_t StopQuery(QSFileHandle)
{
    ++gFake->stopQueries;
    return gFake->stop;
}

class ProgressiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSMemFileSysReset();
        QSSupportInit();
        gFake = &fake;
        gNow = 1000;
        QSSetClockProc(Now);
        // The table is copied so that replacing four slots leaves the shared memory file system
        // unchanged.
        fs = *QSMemFileSys();
        fs.status = Status;
        fs.requestRanges = Request;
        fs.yield = Yield;
        fs.stopQuery = StopQuery;
        fake.content.resize(100000);
        // The second term breaks the 256-byte period of i * 13: bytes 0 and 512 are 0 and 1. Data
        // copied from a wrong offset is then more likely to show.
        for (size_t i = 0; i < fake.content.size(); ++i)
            fake.content[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
        QSMemFileSysPut("doc", fake.content);  // its size is known; its bytes arrive
        char name[] = "doc";
        ASSERT_EQ(QSFileSysOpenFile(&fs, name, kQSFileRead, &file), 0u);
        ASSERT_NE(file->rangeCache, nullptr);
        ASSERT_EQ(fake.requests.size(), 1u);  // announced with no ranges
        EXPECT_TRUE(fake.requests[0].empty());
        // Dropped so that each test counts only its own requests.
        fake.requests.clear();
    }
    void TearDown() override
    {
        // The file is closed while the clock, the support library and the memory files are still
        // in place.
        EXPECT_EQ(QSFileClose(file), 0u);
        QSSetClockProc(nullptr);
        QSSupportTerminate();
        QSMemFileSysReset();
    }
    Fake fake;
    QSFileSys fs;
    QSFile* file = nullptr;

    // Delivers bytes directly, without a yield. Offsets in content and in the file are the same.
    void Arrive(uint32_t offset, uint32_t length)
    {
        QSFileBytesArrived(file, offset, fake.content.data() + offset, length);
    }
};

TEST_F(ProgressiveTest, PresentBytesAreCopiedWithoutRequests)
{
    Arrive(0, 1000);
    std::vector<uint8_t> out(500);
    EXPECT_EQ(QSFileRead(file, out.data(), 500), 500);
    EXPECT_EQ(memcmp(out.data(), fake.content.data(), 500), 0);
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(file->position, 500u);
}

TEST_F(ProgressiveTest, RequestsGoInPiecesOfThirtyThousand)
{
    const QSRange range{1000, 70000};
    EXPECT_EQ(QSFileRequestRanges(file, &range, 1, 0, 0), 0u);
    ASSERT_EQ(fake.requests.size(), 1u);
    // A reference into requests, so it must not be used after a later request is recorded, since
    // growing the vector may move its elements.
    const std::vector<QSRange>& asked = fake.requests[0];
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].length, 30000u);
    EXPECT_EQ(asked[1].length, 30000u);
    EXPECT_EQ(asked[2].length, 10000u);
    EXPECT_EQ(asked[2].offset, 61000u);
    // Asked already: nothing new.
    EXPECT_EQ(QSFileRequestRanges(file, &range, 1, 0, 0), 0u);
    EXPECT_EQ(fake.requests.size(), 1u);
    // Past the known end: clamped.
    const QSRange tail{99000, 5000};
    EXPECT_EQ(QSFileRequestRanges(file, &tail, 1, 0, 0), 0u);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[1][0].length, 1000u);
}

TEST_F(ProgressiveTest, NoWaitReadsAskOnceAndRaiseEachTime)
{
    QSFileSetFlags(file, 1);
    uint8_t out[100];
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QSGuarded([&] { QSFileRead(file, out, 100); }), 0x400A0013u) << i;
    // Three reads share one request, yet each yields once before it raises. The read after
    // Arrive() gets the bytes from offset 0, so the failed reads did not move the position.
    EXPECT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.yields, 3u);
    EXPECT_EQ(file->waitingReads, 0u);
    Arrive(0, 100);
    EXPECT_EQ(QSFileRead(file, out, 100), 100);
    EXPECT_EQ(memcmp(out, fake.content.data(), 100), 0);
}

TEST_F(ProgressiveTest, DeliveredBytesFinishAWaitingRead)
{
    // The read needs 4500 to 6500. The first two pieces cover 5000 to 8040, and only the third
    // supplies 4500 to 5000, so the read must join pieces that arrive out of order and finish on
    // the third yield.
    fake.deliveries = {{5000, 40}, {5040, 3000}, {4000, 1000}};
    QSFileSetPos(file, 4500);
    std::vector<uint8_t> out(2000);
    EXPECT_EQ(QSFileRead(file, out.data(), 2000), 2000);
    EXPECT_EQ(memcmp(out.data(), fake.content.data() + 4500, 2000), 0);
    EXPECT_EQ(fake.yields, 3u);
    EXPECT_EQ(file->position, 6500u);
    EXPECT_EQ(file->waitingReads, 0u);
}

TEST_F(ProgressiveTest, TimeOutAndStickyStop)
{
    fake.clockStep = 100;
    uint8_t out[10];
    EXPECT_EQ(QSGuarded([&] { QSFileRead(file, out, 10); }), 0x400A0015u);
    EXPECT_EQ(file->state & 2, 2u);
    EXPECT_EQ(fake.yields, 3u);  // 300 seconds of 100
    EXPECT_EQ(file->waitingReads, 0u);

    fake.stop = 1;
    EXPECT_EQ(QSGuarded([&] { QSFileRead(file, out, 10); }), 0x300A0014u);
    fake.stop = 0;
    // Taken after the first stopped read. The reads that follow must raise the same code without
    // another query or request, even though stop is 0 again.
    const uint32_t queries = fake.stopQueries;
    const size_t requests = fake.requests.size();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QSGuarded([&] { QSFileRead(file, out, 10); }), 0x300A0014u);
    EXPECT_EQ(fake.stopQueries, queries);
    EXPECT_EQ(fake.requests.size(), requests);
}

TEST_F(ProgressiveTest, EndOfFileAndBlockedReads)
{
    uint8_t out[10];
    QSFileSetPos(file, 200000);
    EXPECT_EQ(QSFileRead(file, out, 10), 0);
    // The position was set past the end, and the read moves it back to the file's size.
    EXPECT_EQ(file->position, 100000u);
    // The end of the file clamps the read.
    Arrive(99995, 5);
    QSFileSetPos(file, 99995);
    EXPECT_EQ(QSFileRead(file, out, 10), 5);
    EXPECT_EQ(memcmp(out, fake.content.data() + 99995, 5), 0);
    // A blocking read while another waits.
    file->waitingReads = 1;
    // Nothing has arrived at offset 0, so this read would have to wait. The count set by hand
    // stands for another waiting read, and must be reset by hand afterwards.
    QSFileSetPos(file, 0);
    EXPECT_EQ(QSGuarded([&] { QSFileRead(file, out, 10); }), 0x400A0016u);
    file->waitingReads = 0;
    EXPECT_EQ(QSFileHasMoreBytes(file), 4u);
    QSFileCancelRequests(file);
}

}  // namespace
