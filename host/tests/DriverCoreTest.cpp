// The core every module kind's driver stands on, through the procedures a
// module calls: buffers within the budget and only those the host handed
// out, the cancel answer from its k-th call, the active core of nested
// runs, and the parameters handed to a run and kept after it.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/DriverCore.h"
#include "hostapi/SupportLibrary.h"

namespace {

TEST(DriverCore, BuffersStayWithinTheBudgetAndOnlyTheHostsAreTaken)
{
    DriverCore core;
    DriverCore::Active active(core);
    // The limits are set on the core after the run begins and while it is the active one, since
    // the procedures take no core argument and reach it through Active.
    core.BeginRun();
    core.bufferBudget = 1000;
    core.failAllocationAt = 3;
    const BufferProcs procs = DriverCore::BufferProcedures();
    struct Case {
        int32 size;
        int16 result;
    };
    // The third asks within the budget and is the one told to fail.
    const Case cases[] = {{1000, noErr}, {0, noErr}, {10, memFullErr}, {1001, memFullErr}, {-1, memFullErr}, {64, noErr}};
    // Holds the buffers granted for 1000, 0 and 64 bytes. Together they exceed the budget of 1000,
    // so the limit applies to a single request and not to the sum.
    std::vector<BufferID> held;
    for (const Case& c : cases) {
        // Starts non-null so that the null check after a refusal proves the procedure wrote to it.
        BufferID id = (BufferID)1;
        EXPECT_EQ(procs.allocateProc(c.size, &id), c.result) << c.size;
        if (c.result != noErr) {
            EXPECT_EQ(id, nullptr) << "a refused allocation names no buffer";
            continue;
        }
        Ptr data = procs.lockProc(id, false);
        ASSERT_NE(data, nullptr);
        // A zero-byte buffer still locks to a non-null pointer, but there is nothing in it to
        // fill.
        if (c.size > 0)
            std::memset(data, 0x5A, (size_t)c.size);
        held.push_back(id);
    }
    // Refused requests are counted too: three granted and three refused make 6.
    EXPECT_EQ(core.allocations, 6);
    EXPECT_EQ(core.LiveBuffers(), 3);
    EXPECT_EQ(core.peakBuffers, 3);
    EXPECT_EQ(procs.spaceProc(), 1000);

    procs.freeProc(held[0]);
    EXPECT_EQ(core.LiveBuffers(), 2);
    EXPECT_EQ(procs.lockProc(held[0], false), nullptr) << "a freed buffer is never lent again";
    procs.freeProc(held[0]);   // twice: ignored
    // The address of a local stands for an id the host never handed out; locking it gives null and
    // freeing it must leave the count at 2.
    int notAHostBuffer = 0;
    EXPECT_EQ(procs.lockProc((BufferID)&notAHostBuffer, false), nullptr);
    procs.freeProc((BufferID)&notAHostBuffer);
    EXPECT_EQ(core.LiveBuffers(), 2);
    EXPECT_EQ(core.peakBuffers, 3);

    // Starting a run doesn't free what is held: the peak drops from 3 to the 2 still live, and
    // FreeBuffers then reports those 2 as it releases them.
    core.BeginRun();
    EXPECT_EQ(core.peakBuffers, 2) << "a run's peak starts from the buffers still held";
    EXPECT_EQ(core.FreeBuffers(), 2);
    EXPECT_EQ(core.LiveBuffers(), 0);
}

TEST(DriverCore, CancelAndProgressReachTheInnermostActiveCore)
{
    DriverCore outer, inner;
    outer.cancelFromCall = 2;
    inner.cancelFromCall = 0;
    struct Seen {
        int32 calls = 0, done = 0, total = 0;
    } seen;
    // The lambda captures nothing, so it can serve as a plain callback; its results travel through
    // the context pointer.
    inner.progressHook = [](void* context, int32 done, int32 total) {
        Seen& s = *(Seen*)context;
        ++s.calls;
        s.done = done;
        s.total = total;
    };
    inner.progressContext = &seen;
    EXPECT_FALSE(DriverCore::CancelCheck()) << "no run: no cancel";
    {
        DriverCore::Active a(outer);
        EXPECT_FALSE(DriverCore::CancelCheck());
        {
            DriverCore::Active b(inner);
            for (int i = 0; i < 5; ++i)
                EXPECT_FALSE(DriverCore::CancelCheck()) << "the inner run is never cancelled";
            DriverCore::Progress(3, 7);
        }
        // The five checks made under the inner core did not advance the outer count, so this is
        // call 2 and reaches cancelFromCall. The check made before any core was active isn't
        // counted either, which leaves the outer total at 3.
        EXPECT_TRUE(DriverCore::CancelCheck()) << "the outer run's second call";
        EXPECT_TRUE(DriverCore::CancelCheck());
        // The outer core has no hook: the values are only recorded, and seen.calls stays at 1.
        DriverCore::Progress(1, 2);
    }
    EXPECT_EQ(outer.cancelChecks, 3);
    EXPECT_EQ(inner.cancelChecks, 5);
    EXPECT_EQ(inner.lastProgressDone, 3);
    EXPECT_EQ(inner.lastProgressTotal, 7);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.done, 3);
    EXPECT_EQ(outer.lastProgressDone, 1);
    EXPECT_EQ(outer.lastProgressTotal, 2);
}

Handle BytesHandle(const char* text)
{
    // Sized without the terminating null, so TextOf must take the length from the handle.
    Handle h = NewHandle((int32)std::strlen(text));
    std::memcpy(*h, text, std::strlen(text));
    return h;
}

// The marker keeps a null handle distinct from one holding no bytes.
std::string TextOf(Handle h) { return h ? std::string(*h, (size_t)GetHandleSize(h)) : std::string("(none)"); }

Handle EmptyList() { return BytesHandle("empty"); }

TEST(DriverCore, RunsGetACopyOfTheirParametersAndKeepWhatSucceeded)
{
    struct Case {
        const char* given;               // null: none given
        const char* last;                // null: no earlier run
        bool showDialog;
        const char* handed;              // what the module gets
    };
    const Case cases[] = {
        {"given", "last", false, "given"}, {nullptr, "last", false, "last"},
        {nullptr, nullptr, false, "empty"}, {nullptr, nullptr, true, "(none)"},
        {"given", nullptr, true, "given"},
    };
    // Given parameters win over the last ones, and the last ones over an empty list. With a dialog
    // to show and neither present, the run gets null instead of the empty list.
    for (const Case& c : cases) {
        Handle given = c.given ? BytesHandle(c.given) : nullptr;
        ModuleState state;
        state.parameters = c.last ? BytesHandle(c.last) : nullptr;
        Handle handed = ParametersForRun(given, state, c.showDialog, &EmptyList);
        EXPECT_EQ(TextOf(handed), c.handed);
        EXPECT_TRUE(!handed || (handed != given && handed != state.parameters)) << "a copy, the module's to change";
        // Without keep comes first, so the stored parameters must survive that round before the
        // next one replaces them, as "last" gives way to "written". A null handle stands for a run
        // that wrote nothing, and leaves them alone even with keep.
        for (bool keep : {false, true}) {
            Handle written = handed ? BytesHandle("written") : nullptr;
            const std::string before = TextOf(state.parameters);
            SettleParameters(written, state, keep);
            // The call takes the handle over and clears the variable whether it keeps the
            // parameters or not, so the test has nothing of its own to dispose here.
            EXPECT_EQ(written, nullptr);
            EXPECT_EQ(TextOf(state.parameters), keep && handed ? std::string("written") : before);
        }
        if (handed)
            DisposeHandle(handed);
        if (given)
            DisposeHandle(given);
        // By now this is the "written" handle from the keep round, or null in the case that was
        // handed nothing.
        if (state.parameters)
            DisposeHandle(state.parameters);
    }
}

}  // namespace
