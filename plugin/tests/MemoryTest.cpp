// Pointers, handles and buffers: ownership, invalid input, failure injection.
#include <windows.h>
#include <string.h>
#include <gtest/gtest.h>
#include "hostapi/SupportLibraryTesting.h"

namespace {

TEST(Memory, BlocksAreCountedAndFreedByAnyCaller)
{
    // Counts are compared with this starting value, so blocks already live before the test do not
    // matter.
    const int32 baseline = PIMemoryLiveBlocks();
    Handle h = NewHandle(16);
    Ptr p = NewPtrClear(40);
    Ptr b = WAllocBuffer(100);
    ASSERT_TRUE(h && *h && p && b);
    // A handle counts as one live block, although its header and data are allocated separately.
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline + 3);
    EXPECT_EQ(GetHandleSize(h), 16);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(p[i], 0);
    memcpy(*h, "0123456789abcdef", 16);
    // Growing may move the data, so the contents are read again through HLock rather than through
    // a pointer kept from before.
    ASSERT_EQ(SetHandleSize(h, 100000), noErr);
    EXPECT_EQ(memcmp(HLock(h), "0123456789abcdef", 16), 0);
    HUnlock(h);
    // Without host procedures the call must still answer, from the library itself.
    EXPECT_EQ(HostGetHandleSize(nullptr, h), 100000);

    // The host frees through its own procedures, which end in this library.
    HandleProcs procs = {1, 6, NewHandle, DisposeHandle, GetHandleSize, SetHandleSize, nullptr, HUnlock};
    HostDisposeHandle(&procs, h);
    DisposePtr(p);
    WFreeBuffer(b);
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline);

    // A zero-size handle is valid: the handle itself is not null, but its data pointer is, and it
    // still has to be disposed.
    Handle empty = NewHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, nullptr);
    EXPECT_EQ(GetHandleSize(empty), 0);
    DisposeHandle(empty);
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline);
}

TEST(Memory, InvalidBlocksAreIgnored)
{
    const int32 baseline = PIMemoryLiveBlocks();
    char local[64] = {};
    Handle h = NewHandle(8);
    Ptr p = NewPtr(8);
    DisposeHandle(h);
    DisposeHandle(h);                  // twice
    DisposeHandle((Handle)p);          // a pointer is not a handle
    DisposePtr(local + 16);            // not ours
    DisposePtr((Ptr)(uintptr_t)0x10);  // not mapped
    DisposeHandle((Handle)(uintptr_t)0x20);
    WFreeBuffer(p);                    // a pointer is not a buffer
    EXPECT_FALSE(IsValidHandle(h));
    // The zeroed local array stands in for readable memory that was never a handle.
    EXPECT_EQ(GetHandleSize((Handle)local), 0);
    EXPECT_EQ(HLock((Handle)(uintptr_t)0x30), nullptr);
    EXPECT_NE(MemError(), noErr);
    // Only p is still live: the second dispose of h did not count down again, and the wrong-kind
    // calls left p alone.
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline + 1);
    DisposePtr(p);
    // A successful call clears the error left by the failed ones.
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline);
    // A negative size must fail rather than turn into a huge unsigned one.
    EXPECT_EQ(NewPtr(-1), nullptr);
    EXPECT_EQ(NewHandle(-5), nullptr);
}

// Thread routine that stores the MemError seen by its own thread in the caller's OSErr. The caller
// must keep that variable alive until the thread has ended.
DWORD WINAPI ReadMemError(void* out)
{
    *(OSErr*)out = MemError();
    return 0;
}

TEST(Memory, InjectedFailuresAndThreadLocalErrors)
{
    const int32 baseline = PIMemoryLiveBlocks();
    // The third allocation from here and those after it fail. The first pointer takes one, the
    // handle's header the second and its data the third.
    PIMemoryFailAfter(3);
    Ptr first = NewPtr(10);
    Handle second = NewHandle(10);     // header and data are one allocation each
    Ptr third = NewPtr(10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);         // its data block was the third allocation
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    // Starts as a value other than noErr, so the check below also proves that the thread wrote it.
    OSErr other = 1;
    HANDLE thread = CreateThread(nullptr, 0, ReadMemError, &other, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(other, noErr);
    // Zero turns the injection off; otherwise the next NewPtr would fail too.
    PIMemoryFailAfter(0);
    Ptr fourth = NewPtr(10);
    EXPECT_NE(fourth, nullptr);
    DisposePtr(first);
    DisposePtr(fourth);
    // Also shows that the half-made handle gave its header back when its data block failed.
    EXPECT_EQ(PIMemoryLiveBlocks(), baseline);
}

TEST(Memory, BlockMoveHandlesOverlap)
{
    char forward[] = "abcdefghij", backward[] = "abcdefghij";
    // The source comes first, unlike memmove. A plain copy from low to high would read bytes it
    // had just written and give "ababababij".
    BlockMove(forward, forward + 2, 6);
    EXPECT_STREQ(forward, "ababcdefij");
    BlockMove(backward + 2, backward, 6);
    EXPECT_STREQ(backward, "cdefghghij");
    // A null source or a negative count must leave the text unchanged.
    BlockMove(nullptr, backward, 4);
    BlockMove(backward, backward + 1, -3);
    EXPECT_STREQ(backward, "cdefghghij");
}

// A host's buffer procedures that count their calls.
int hostCalls = 0;
// Takes its memory from NewPtr, so host buffers appear in the live block count and a leak on
// either route is noticed.
int16 PIAPI HostAllocate(int32 size, BufferID* buffer)
{
    ++hostCalls;
    *buffer = NewPtr(size);
    return *buffer ? noErr : memFullErr;
}
Ptr PIAPI HostLock(BufferID buffer, Boolean) { ++hostCalls; return (Ptr)buffer; }
void PIAPI HostUnlock(BufferID) { ++hostCalls; }
void PIAPI HostFree(BufferID buffer) { ++hostCalls; DisposePtr((Ptr)buffer); }
int32 PIAPI HostSpace() { return 1 << 20; }

TEST(Memory, HostBuffersGoThroughUsableProceduresOnly)
{
    const int32 baseline = PIMemoryLiveBlocks();
    // The only set of the four that may be used; one wrong version or one null slot rejects the
    // whole set, not just the affected call.
    BufferProcs usable = {2, 5, HostAllocate, HostLock, HostUnlock, HostFree, HostSpace};
    BufferProcs oldVersion = usable;
    oldVersion.bufferProcsVersion = 1;
    BufferProcs missingSlot = usable;
    missingSlot.spaceProc = nullptr;
    for (BufferProcs* procs : {&usable, &oldVersion, &missingSlot, (BufferProcs*)nullptr}) {
        hostCalls = 0;
        BufferID buffer = nullptr;
        ASSERT_EQ(HostAllocateBuffer(procs, 64, &buffer), noErr);
        Ptr p = HostLockBuffer(procs, buffer, 0);
        ASSERT_NE(p, nullptr);
        memset(p, 1, 64);
        HostUnlockBuffer(procs, buffer);
        HostFreeBuffer(procs, buffer);
        // Four is one call each to allocate, lock, unlock and free; HostSpace does not count
        // itself. With the other sets the library must do all the work, so the host sees none.
        EXPECT_EQ(hostCalls, procs == &usable ? 4 : 0);
        EXPECT_EQ(PIMemoryLiveBlocks(), baseline);
    }
}

} // namespace
