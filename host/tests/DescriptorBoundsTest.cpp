// What decoding a descriptor may cost: claimed counts that nest, long paths
// and nested objects walked through the reader procedures, against the
// memory bound. Memory is what operator new hands out, tracked here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "hostapi/SupportLibraryTesting.h"

// ---- memory of the process, as operator new hands it out --------------------

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

// Blocks carry their size in front; 16 bytes keep the block aligned.
constexpr size_t kHead = 16;

void* Allocate(size_t size)
{
    char* block = (char*)malloc(size + kHead);
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    const size_t live = gLive += size;
    size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return block + kHead;
}

void Release(void* p)
{
    if (!p)
        return;
    char* block = (char*)p - kHead;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    gLive -= size;
    free(block);
}

}  // namespace

void* operator new(size_t size)
{
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

// The most memory body took above what was live before it.
size_t PeakOf(const std::function<void()>& body)
{
    const size_t before = gLive.load();
    gPeak = before;
    body();
    return gPeak.load() - before;
}

constexpr OSType C(const char (&s)[5]) { return FourCC(s); }

void Put32(std::vector<uint8>& out, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8)(v >> (8 * i)));
}

// A handle of body under a sealed head (length and FNV-1a checksum right).
Handle Sealed(const std::vector<uint8>& body)
{
    uint32 sum = 2166136261u;
    for (uint8 b : body)
        sum = (sum ^ b) * 16777619u;
    std::vector<uint8> bytes = {'L', 'D', 's', 'c'};
    Put32(bytes, (uint32)body.size());
    Put32(bytes, sum);
    bytes.insert(bytes.end(), body.begin(), body.end());
    Handle h = NewHandle((int32)bytes.size());
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Every level claims as many items (or elements) as the bytes left could
// hold, and its first one nests the next level; zeros fill up to size.
std::vector<uint8> NestedClaims(size_t size, bool valueLists)
{
    std::vector<uint8> body;
    for (int level = 0; level < kDescriptorMaxDepth; ++level) {
        const size_t left = size > body.size() ? size - body.size() : 0;
        Put32(body, (uint32)(left / 9));
        Put32(body, C("Next"));
        if (valueLists) {
            Put32(body, typeValueList);
            Put32(body, (uint32)(left / 8));
            Put32(body, C("Levl"));
        } else {
            Put32(body, typeObject);
            Put32(body, C("Levl"));
        }
    }
    body.resize(size, 0);
    return body;
}

// A list of nested objects, depth levels, with booleans items at the
// deepest level and one at every other.
DescriptorList NestedObjects(int depth, size_t booleans)
{
    DescriptorList level;
    for (size_t i = 0; i < booleans; ++i)
        level.AddBoolean(C("Flag"), i & 1);
    for (int i = 1; i < depth; ++i)
        level = DescriptorList().AddBoolean(C("Flag"), true).AddObject(C("Next"), C("Levl"), level);
    return level;
}

// Walks a handle as a module reads its parameters: every key, nested objects
// through a reader of their own. Gives the first error any reader answered.
int16 Walk(Handle h)
{
    ReadDescriptorProcs& r = *HostDescriptorReader();
    const int32 token = r.openReadDescriptorProc(h, nullptr);
    EXPECT_NE(token, 0);
    int16 first = noErr;
    OSType key, type;
    while (r.getKeyProc(token, &key, &type, nullptr)) {
        if (type == typeBoolean) {
            Boolean b;
            EXPECT_EQ(r.getBooleanProc(token, &b), noErr);
        } else if (type == typeObject) {
            OSType classCode;
            Handle object = nullptr;
            EXPECT_EQ(r.getObjectProc(token, &classCode, &object), noErr);
            const int16 err = Walk(object);
            if (first == noErr)
                first = err;
            DisposeHandle(object);
        }
    }
    const int16 err = r.closeReadDescriptorProc(token);
    return first != noErr ? first : err;
}

class DescriptorBounds : public ::testing::Test {
protected:
    void SetUp() override { baseline_ = PIMemoryLiveBlocks(); }
    void TearDown() override
    {
        EXPECT_EQ(PIMemoryLiveBlocks(), baseline_) << "handles leaked";
        EXPECT_EQ(OpenDescriptorReaders(), 0);
    }
    int32 baseline_ = 0;
};

}  // namespace

TEST_F(DescriptorBounds, ClaimsThatNestAreRefusedWithinTheBound)
{
    struct Case {
        const char* name;
        size_t size;
        bool valueLists;
    };
    const Case cases[] = {
        {"objects, 1 MB", 1u << 20, false},
        {"objects, 8 MB", 8u << 20, false},
        {"value lists, 1 MB", 1u << 20, true},
        {"value lists, 8 MB", 8u << 20, true},
    };
    for (const Case& c : cases) {
        Handle h = Sealed(NestedClaims(c.size, c.valueLists));
        DescriptorList list;
        OSErr err = noErr;
        const size_t peak = PeakOf([&] { err = DescriptorListFromHandle(h, list); });
        EXPECT_EQ(err, descErrDamaged) << c.name;
        EXPECT_TRUE(list.empty()) << c.name;
        EXPECT_LE(peak, kDescriptorMaxMemory) << c.name;

        // The same through a reader: no keys, and the damage at close.
        ReadDescriptorProcs& r = *HostDescriptorReader();
        const size_t readerPeak = PeakOf([&] {
            const int32 token = r.openReadDescriptorProc(h, nullptr);
            OSType key, type;
            EXPECT_FALSE(r.getKeyProc(token, &key, &type, nullptr)) << c.name;
            EXPECT_EQ(r.closeReadDescriptorProc(token), descErrDamaged) << c.name;
        });
        EXPECT_LE(readerPeak, kDescriptorMaxMemory) << c.name;
        DisposeHandle(h);
    }
}

TEST_F(DescriptorBounds, PathsLongerThanTheBoundAreDamage)
{
    struct Case {
        size_t length;
        OSErr expected;
    };
    const Case cases[] = {
        {1u << 20, noErr},
        {kDescriptorMaxMemory + 1, descErrDamaged},
    };
    for (const Case& c : cases) {
        std::vector<uint8> body;
        Put32(body, 1);
        Put32(body, C("DspF"));
        Put32(body, typeAlias);
        Put32(body, (uint32)c.length);
        body.resize(body.size() + c.length, 'p');
        Handle h = Sealed(body);
        DescriptorList list;
        EXPECT_EQ(DescriptorListFromHandle(h, list), c.expected) << c.length;
        EXPECT_EQ(list.empty(), c.expected != noErr) << c.length;
        DisposeHandle(h);
    }
}

TEST_F(DescriptorBounds, NestedObjectsWalkedLevelByLevelStayWithinTheBound)
{
    // booleans at the deepest level: a few for a module's parameters, and
    // about a megabyte of them, which decodes as one list but not once per
    // level of a walk.
    struct Case {
        const char* name;
        size_t booleans;
        OSErr expected;
    };
    const Case cases[] = {
        {"parameters", 20, noErr},
        {"a megabyte", (1u << 20) / 9, descErrDamaged},
    };
    for (const Case& c : cases) {
        const DescriptorList nested = NestedObjects(kDescriptorMaxDepth, c.booleans);
        Handle h = DescriptorListToHandle(nested);
        ASSERT_NE(h, nullptr);
        DescriptorList decoded;
        const size_t decodePeak = PeakOf([&] { EXPECT_EQ(DescriptorListFromHandle(h, decoded), noErr) << c.name; });
        EXPECT_TRUE(decoded == nested) << c.name;
        EXPECT_LE(decodePeak, kDescriptorMaxMemory) << c.name;
        decoded = DescriptorList();

        int16 err = noErr;
        const size_t walkPeak = PeakOf([&] { err = Walk(h); });
        EXPECT_EQ(err, c.expected) << c.name;
        // The readers' lists within the bound, plus a handle per open level.
        EXPECT_LE(walkPeak, kDescriptorMaxMemory + (size_t)kDescriptorMaxDepth * GetHandleSize(h)) << c.name;
        DisposeHandle(h);
    }
}
