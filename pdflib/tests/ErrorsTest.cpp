// Guarded blocks, the 300-entry handler stack and the code-to-text lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pdflib/core/QSErrors.h"

namespace {

// Opens `remaining` nested guarded blocks and raises code (when nonzero)
// inside the innermost; each handler notes its level and re-raises.
void Nest(uint32_t remaining, std::string& trace, QSErrorCode code)
{
    // The guard is built outside the try, so a failed push on a full stack would leave this level
    // at once and reach the handler one level out.
    QSGuard guard;
    try {
        if (remaining > 1)
            Nest(remaining - 1, trace, code);
        else if (code)
            QSRaise(code);
    } catch (const QSException&) {
        // A block's entry stays on the stack while its handler runs, as the 300 recorded by
        // PushBeyond shows. It has to come off before the re-raise, or that raise would not belong
        // to the next block out.
        guard.Pop();
        trace += std::to_string(remaining) + ";";
        QSRaise(QSGetExcErrorCode());
    }
}

// Fills the stack to `depth` entries with blocks, then tries one more push.
QSErrorCode PushBeyond(uint32_t depth, uint32_t* depthAtRaise)
{
    // With the stack not yet full, this push succeeds and the entry is given back at the return,
    // so the answer 0 travels up through ordinary returns.
    if (depth == 0) {
        QSGuard oneTooMany;  // raises when the stack is full
        return 0;
    }
    QSGuard guard;
    try {
        return PushBeyond(depth - 1, depthAtRaise);
    } catch (const QSException&) {
        *depthAtRaise = QSExcStackDepth();
        // The depth is read first because Pop would lower it to 299. Returning the code instead of
        // re-raising it means the outer levels see a plain return, so this handler runs just once,
        // in the innermost block.
        guard.Pop();
        return QSGetExcErrorCode();
    }
}

TEST(ErrorsTest, StackHoldsExactlyThreeHundredEntries)
{
    // The counts below hold only from an empty stack; an entry left by an earlier test would shift
    // the overflow by one.
    ASSERT_EQ(QSExcStackDepth(), 0u);
    uint32_t depthAtRaise = 0;
    // 299 blocks, then the 300th push succeeds.
    EXPECT_EQ(PushBeyond(299, &depthAtRaise), 0u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
    // 300 blocks, then the 301st push raises 6 into the innermost block.
    EXPECT_EQ(PushBeyond(300, &depthAtRaise), 6u);
    EXPECT_EQ(depthAtRaise, 300u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
}

TEST(ErrorsTest, RaiseReachesInnermostBlockFirstAndReRaiseKeepsTheCode)
{
    std::string trace;
    // Levels run 3, 2, 1 going inwards and the raise happens at 1, so the handlers append "1;",
    // "2;" and "3;" on the way out.
    const QSErrorCode code = QSGuarded([&] { Nest(3, trace, 0x40000003); });
    EXPECT_EQ(code, 0x40000003u);
    EXPECT_EQ(trace, "1;2;3;");
    EXPECT_EQ(QSGetExcErrorCode(), 0x40000003u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
    trace.clear();
    EXPECT_EQ(QSGuarded([&] { Nest(3, trace, 0); }), 0u);
    EXPECT_EQ(trace, "");

    // The severity byte is part of what travels.
    const QSErrorCode stop = QSGuarded([] {
        QSGuard guard;
        try {
            QSRaise(0x300A0014);
        } catch (const QSException&) {
            guard.Pop();
            QSRaise(QSGetExcErrorCode());
        }
    });
    EXPECT_EQ(stop, 0x300A0014u);
}

TEST(ErrorsTest, GuardedAnswersZeroAndLeavesTheStackAsFound)
{
    EXPECT_EQ(QSGuarded([] {}), 0u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
    {
        QSGuard outer;
        EXPECT_EQ(QSExcStackDepth(), 1u);
        // The inner call works with an entry of its own above outer's and removes it again, so the
        // depth is back at 1 and outer is untouched.
        EXPECT_EQ(QSGuarded([] { QSRaise(0x00000001); }), 1u);
        EXPECT_EQ(QSExcStackDepth(), 1u);
    }
    EXPECT_EQ(QSExcStackDepth(), 0u);
}

TEST(ErrorsTest, GuardedAtAFullStackAnswersTheOverflow)
{
    std::function<QSErrorCode(uint32_t)> fill = [&](uint32_t depth) -> QSErrorCode {
        // After 300 guards, QSGuarded itself needs entry 301. Its push fails before the lambda can
        // raise, so the answer is 6 and not 0x40000003.
        if (depth == 0)
            return QSGuarded([] { QSRaise(0x40000003); });
        QSGuard guard;
        return fill(depth - 1);
    };
    EXPECT_EQ(fill(300), 6u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
}

#ifndef _WIN32
TEST(ErrorsDeathTest, RaiseOutsideAnyBlockEndsTheProcess)
{
    EXPECT_DEATH(QSRaise(0x40000003), "outside any guarded block");
}
#endif

struct LookupCase {
    QSErrorCode code;
    uint32_t size;  // 0: null buffer
    const char* text;
};

TEST(ErrorsTest, LookupTable)
{
    // The sizes count the terminator: 8 leaves room for the seven characters of "Bad par", 6 for
    // "errno", and 1 for an empty string.
    const LookupCase cases[] = {
        {0x40000003, 8, "Bad par"},
        {0x40000003, 0, "Bad parameter."},
        {0x00000002, 64, "Out of memory."},
        {0x40000002, 64, "Out of memory."},
        {0x00000025, 64, "Bad error code"},
        {0x000E0001, 64, "Bad error code"},
        {0x000F0000, 0, "Bad error code"},
        {0x00110000, 64, "Bad error code"},
        {0x000D0005, 0, "Access denied."},
        {0x400D0050, 64, "File already exists."},
        {0x000C0005, 64, "Access denied."},
        {0x000D0007, 64, "errno 7."},
        {0x000D0000, 64, "errno 0."},
        {0x000DFFFF, 6, "errno"},
        {0x400A0013, 64, "Bytes not ready."},
        {0x300A0014, 64, "User requested stop."},
        {0x000A0002, 64, ""},
        {0x00070031, 64, ""},
        {0x00070038, 64, "A resource is missing"},
        {0x00030018, 64, "Cannot open more bookmarks. "},
        {0x00100000, 64, "No error"},
        {0x00100008, 64, "Unable to get widths for PDEFont."},
        {0x20020001, 64, "File does not begin with '%PDF-'."},
        {0x0006FFFF, 64, "Bad error code"},
        {0x40000003, 1, ""},
    };
    for (const LookupCase& c : cases) {
        // Larger than the biggest size in the table, 64, so buffer[c.size] is a valid byte to
        // check.
        char buffer[80];
        memset(buffer, 'x', sizeof(buffer));
        const char* text = QSGetErrorString(c.code, c.size ? buffer : nullptr, c.size);
        EXPECT_STREQ(text, c.text) << std::hex << c.code << " size " << c.size;
        if (c.size) {
            EXPECT_EQ(text, buffer);
            EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer";
        }
    }
}

TEST(ErrorsTest, ZeroSizedBufferGetsNothing)
{
    for (QSErrorCode code : {0x40000003u, 0x000D0007u, 0x000D0005u, 0x000E0000u}) {
        // The size-0 buffer starts at 'b', so even a lone terminator, or a write just before it,
        // would show in "abcd".
        char buffer[4] = {'a', 'b', 'c', 'd'};
        EXPECT_EQ(QSGetErrorString(code, buffer + 1, 0), buffer + 1);
        EXPECT_EQ(std::string(buffer, 4), "abcd");
    }
}

TEST(ErrorsTest, EverySystemHasItsTableSize)
{
    // Entries per system; 0 where no table exists.
    const uint32_t sizes[17] = {10, 37, 31, 69, 6, 3, 12, 62, 10, 4, 23, 12, 0, 0, 0, 0, 9};
    for (uint32_t system = 0; system < 17; ++system) {
        // These systems have size 0, and 0 - 1 would wrap to 0xFFFFFFFF as the last entry number.
        if (system >= 12 && system <= 15)
            continue;
        // Entries count from 0: system 0 has 10, so number 9 has a text and number 10 answers "Bad
        // error code".
        const uint32_t last = sizes[system] - 1;
        EXPECT_STRNE(QSGetErrorString(QSErrorMake(0, system, last), nullptr, 0), "Bad error code") << system;
        EXPECT_STREQ(QSGetErrorString(QSErrorMake(0, system, last + 1), nullptr, 0), "Bad error code") << system;
        EXPECT_STRNE(QSGetErrorString(QSErrorMake(0, system, 0), nullptr, 0), "") << system;
    }
}

TEST(ErrorsTest, ErrorStringProcIsStored)
{
    QSSetErrorStringProc(QSGetErrorString);
    EXPECT_EQ(QSGetErrorStringProc(), &QSGetErrorString);
    QSSetErrorStringProc(nullptr);
}

}  // namespace
