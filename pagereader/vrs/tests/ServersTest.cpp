// Memory, device and path-stroker servers through their factories and
// slots, over counting host procedures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSServers.h"
#include "pagereader/vrs/tests/TestKit.h"

using namespace vrstest;

namespace {

// Follows blocks through the server down to the host procedures, where each one carries its size
// in the four bytes before the address the caller sees.
TEST(MemoryServers, KGMSizePrefix)
{
    HostMemory host;
    VRSMemoryServer* memory = VRSNewKGMMemoryServer(&host.procs);
    ASSERT_NE(memory, nullptr);
    // The server's own block comes through the same prefix.
    EXPECT_EQ(host.allocations, 1);
    // A size of 0 still gives a usable block: the host is asked for 0 + 4 bytes, and the prefix
    // records 0.
    uint8* block = static_cast<uint8*>(memory->table->Allocate(memory, 0));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(host.lastSize, 4);
    uint32 prefix;
    memcpy(&prefix, block - 4, 4);
    EXPECT_EQ(prefix, 0u);

    // Reallocate copies the smaller size; failing, the old block stays.
    uint8* ten = static_cast<uint8*>(memory->table->Reallocate(memory, block, 10));
    ASSERT_NE(ten, nullptr);
    memcpy(ten, "canary-ok!", 10);
    // From here the host refuses allocations, until -1 lifts the limit again.
    host.succeedFor = 0;
    EXPECT_EQ(memory->table->Reallocate(memory, ten, 100), nullptr);
    EXPECT_EQ(memcmp(ten, "canary-ok!", 10), 0);
    host.succeedFor = -1;
    // Shrinking from 10 to 4 may copy only the four bytes that fit the new block.
    uint8* four = static_cast<uint8*>(memory->table->Reallocate(memory, ten, 4));
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(memcmp(four, "cana", 4), 0);
    memory->table->Free(memory, four);
    // Release at 0 frees the server itself.
    EXPECT_EQ(memory->table->Release(memory), 0);
    EXPECT_EQ(host.allocations, host.frees);
    EXPECT_TRUE(host.live.empty());
}

TEST(MemoryServers, SizesThatWouldWrapAnswerNull)
{
    HostMemory host;
    VRSMemoryServer* servers[] = {VRSNewKGMMemoryServer(&host.procs), VRSNewStdMemoryServer(), VRSNewDefMemoryServer()};
    for (VRSMemoryServer* memory : servers) {
        ASSERT_NE(memory, nullptr);
        int before = host.allocations;
        // Adding the 4-byte prefix would turn 0x7FFFFFFC into 0x80000000, negative as a signed
        // size. 0xFFFFFFFC would wrap to 0 and 0xFFFFFFFF to 3, giving a block far smaller than
        // asked for.
        for (uint32 size : {0x7FFFFFFCu, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
            EXPECT_EQ(memory->table->Allocate(memory, size), nullptr) << size;
            void* block = memory->table->Allocate(memory, 8);
            ASSERT_NE(block, nullptr);
            // A refused Reallocate leaves the old block with the caller, who still has to free it.
            EXPECT_EQ(memory->table->Reallocate(memory, block, size), nullptr) << size;
            memory->table->Free(memory, block);
        }
        // The host never saw a wrapped or negative size.
        if (memory == servers[0]) {
            // Three sizes with one 8-byte block each make 3 allocations; the refused requests add
            // none. Only the first server runs over this host, so only it can be checked this way.
            EXPECT_EQ(host.allocations - before, 3);
        }
        EXPECT_EQ(static_cast<uint32>(memory->table->Query(memory, &vrsIdHostFont, nullptr)), vrsQueryUnknown);
        EXPECT_EQ(memory->table->AddReference(memory), 2);
        EXPECT_EQ(memory->table->Release(memory), 1);
        EXPECT_EQ(memory->table->Release(memory), 0);
    }
    EXPECT_TRUE(host.live.empty());
}

TEST(DeviceServer, MatrixAndBounds)
{
    CountingMemory memory;
    const float rect[4] = {0, 0, 612, 792};
    // The scale is 300 / 72 = 4.1666667, so 612 x 792 becomes 2550 x 3300. Offsets are scaled too:
    // -10 gives -41.67 and 20 gives 83.33, and both edges of the bounds move by them, as in 2550 -
    // 41.67 = 2508.33.
    struct Case {
        float offsetX, offsetY;
        float matrix[6];
        float bounds[4];
    } cases[] = {
        {0, 0, {4.1666667f, 0, 0, 4.1666667f, 0, 0}, {0, 0, 2550, 3300}},
        {-10, 20, {4.1666667f, 0, 0, 4.1666667f, -41.666667f, 83.333333f}, {-41.666667f, 83.333333f, 2508.3333f, 3383.3333f}},
    };
    for (const Case& c : cases) {
        VRSDeviceServer* device = VRSNewStdDeviceServerTr(memory.server(), rect, 300, c.offsetX, c.offsetY);
        ASSERT_NE(device, nullptr);
        auto slots = static_cast<const VRSDeviceServerTable*>(device->head.table);
        float matrix[6], bounds[4];
        slots->GetMatrix(device, matrix);
        slots->GetBounds(device, bounds);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(matrix[i], c.matrix[i], 1e-3) << i;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(bounds[i], c.bounds[i], 1e-2) << i;
        EXPECT_EQ(slots->Reserved(device), vrsOK);
        EXPECT_EQ(VRSRelease(device), 0);
    }
    VRSDeviceServer* plain = VRSNewStdDeviceServer(memory.server(), rect, 72);
    ASSERT_NE(plain, nullptr);
    // At 72 the scale is 1, so the right edge keeps its 612.
    EXPECT_EQ(plain->bounds[2], 612.0f);
    VRSRelease(plain);
    EXPECT_TRUE(memory.live.empty());
}

// The client receiving the stroked path: records its calls.
struct Client {
    VRSPathClient object;
    std::vector<std::string> calls;
    std::vector<VRSSegment> segments;
    VRSResult answer = vrsOK;
};
Client* Of(VRSPathClient* self) { return reinterpret_cast<Client*>(self); }
VRSResult VRSMETHOD ClientStart(VRSPathClient* self)
{
    Of(self)->calls.push_back("client start");
    return vrsOK;
}
VRSResult VRSMETHOD ClientSegment(VRSPathClient* self, const VRSSegment* segment)
{
    // The segment is stored before the answer is given, so one that the client refuses is recorded
    // as well.
    Of(self)->segments.push_back(*segment);
    return Of(self)->answer;
}
VRSResult VRSMETHOD ClientEnd(VRSPathClient* self)
{
    Of(self)->calls.push_back("client end");
    // A value of its own lets the tests see that the server's End hands back the client's result.
    return 17;
}
// The first three slots are null, so the server may call only start, segment and end on this
// client; a call through the others would crash the test.
const VRSPathClientTable clientTable = {nullptr, nullptr, nullptr, ClientStart, ClientSegment, ClientEnd};

// The caller's stroke parameters as Setup reads them.
std::vector<uint8> Parameters(int32 dashCount, uint8 flag = 0)
{
    // A raw block with fields at fixed byte offsets, the dash lengths starting at 104. It holds
    // sixteen lengths, 1 to 16, so even the refused count of 13 has real data behind it.
    std::vector<uint8> bytes(104 + 4 * 16, 0);
    bytes[77] = flag;
    const float width = 2.5f, miter = 4;
    const int32 cap = 1, join = 2;
    memcpy(&bytes[80], &width, 4);
    memcpy(&bytes[84], &cap, 4);
    memcpy(&bytes[88], &join, 4);
    memcpy(&bytes[92], &miter, 4);
    memcpy(&bytes[96], &dashCount, 4);
    const float phase = 1.5f;
    memcpy(&bytes[100], &phase, 4);
    for (int i = 0; i < 16; ++i) {
        float value = 1.0f + static_cast<float>(i);
        memcpy(&bytes[104 + 4 * i], &value, 4);
    }
    return bytes;
}

struct Stroker {
    CountingMemory memory;
    StrokerLog log;
    Client client;
    VRSPathStrokerServer* server;
    const VRSPathStrokerServerTable* slots;
    Stroker()
    {
        client.object.table = &clientTable;
        server = VRSNewKGMPathStrokerServer(memory.server(), &RecordingStrokerProcs(&log));
        slots = server ? static_cast<const VRSPathStrokerServerTable*>(server->head.table) : nullptr;
    }
    ~Stroker()
    {
        // The destructor body runs before the members are destroyed, so log and client are still
        // alive while the server releases its host objects. The leak check has to come after that
        // release.
        if (server) VRSRelease(server);
        EXPECT_TRUE(memory.live.empty());
    }
    VRSResult Setup(int32 dashCount, uint8 flag = 0)
    {
        static const float matrix[6] = {2, 0, 0, 4, 10, 20};
        // The parameters die when Setup returns, so whatever Start needs later must have been
        // copied by then.
        auto parameters = Parameters(dashCount, flag);
        return slots->Setup(server, matrix, parameters.data(), &client.object);
    }
};

TEST(PathStroker, SetupFillsTheRecords)
{
    Stroker s;
    ASSERT_NE(s.server, nullptr);
    ASSERT_EQ(s.Setup(3, 1), vrsOK);
    ASSERT_EQ(s.slots->Start(s.server), vrsOK);
    EXPECT_EQ(s.log.stroke.one, 1);
    EXPECT_EQ(s.log.stroke.width, 2.5f);
    EXPECT_EQ(s.log.stroke.cap, 1);
    EXPECT_EQ(s.log.stroke.join, 2);
    EXPECT_EQ(s.log.stroke.miterLimit, 4.0f);
    EXPECT_EQ(s.log.stroke.flag, 1);
    EXPECT_EQ(s.log.stroke.alsoOne, 1);
    EXPECT_EQ(s.log.stroke.flatness, 0.25f);
    // Inverse of the matrix in Stroker::Setup: 1 / 2 and 1 / 4 for the scales, -10 / 2 = -5 and
    // -20 / 4 = -5 for the offsets.
    const float inverse[6] = {0.5f, 0, 0, 0.25f, -5, -5};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(s.log.stroke.inverse[i], inverse[i]) << i;
    EXPECT_EQ(s.log.dash.count, 3);
    EXPECT_EQ(s.log.dash.phase, 1.5f);
    EXPECT_EQ(s.log.dashValues, (std::vector<float>{1, 2, 3}));
    // The dasher is given the stroker as its output, so dashed input passes through both.
    EXPECT_EQ(s.log.dash.stroker, s.server->stroker);
    EXPECT_EQ(s.client.calls, (std::vector<std::string>{"client start"}));

    // Dash counts the record cannot hold are refused before anything is built.
    EXPECT_EQ(s.Setup(12), vrsOK);
    EXPECT_EQ(s.Setup(13), vrsFailed);
    EXPECT_EQ(s.Setup(-1), vrsFailed);
    // Back to solid: input goes to the stroker.
    ASSERT_EQ(s.Setup(0), vrsOK);
    EXPECT_EQ(s.server->target, s.server->stroker);
}

TEST(PathStroker, SegmentKindsAndEndOrder)
{
    Stroker s;
    ASSERT_EQ(s.Setup(2), vrsOK);
    ASSERT_EQ(s.slots->Start(s.server), vrsOK);
    // VRS kind -> host kind; 3 is a curve's end after a control point.
    struct Case {
        // A hostKind of -1 marks a kind that is refused and must add no point. Kind 3 depends on
        // what came before: after 2, 2 it is sent as 2 and closes the curve, while the next 3 is a
        // line again and sent as 1.
        int32 kind;
        VRSResult result;
        int32 hostKind;
    } cases[] = {{1, vrsOK, 0}, {3, vrsOK, 1}, {2, vrsOK, 2}, {2, vrsOK, 2}, {3, vrsOK, 2}, {3, vrsOK, 1},
                 {4, vrsOK, 3}, {0, vrsFailed, -1}, {5, vrsFailed, -1}};
    for (const Case& c : cases) {
        size_t before = s.log.points.size();
        VRSSegment segment{c.kind, 1, 2};
        EXPECT_EQ(s.slots->AddSegment(s.server, &segment), c.result) << c.kind;
        if (c.hostKind >= 0) {
            ASSERT_EQ(s.log.points.size(), before + 1);
            EXPECT_EQ(s.log.points.back().kind, c.hostKind) << c.kind;
        }
    }
    // With dashes set, points enter through the dasher and not directly through the stroker.
    EXPECT_EQ(s.log.calls[s.log.calls.size() - 1], "dasher point");
    s.log.refusePoint = true;
    VRSSegment move{1, 0, 0};
    EXPECT_EQ(s.slots->AddSegment(s.server, &move), vrsFailed);

    // The sink: host kinds back to VRS kinds, curve points counted in threes.
    struct Sink {
        int32 hostKind;
        uint8 accepted;
        int32 kind;
    } sink[] = {{0, 1, 1}, {2, 1, 2}, {2, 1, 2}, {0, 1, 1}, {2, 1, 3}, {1, 1, 3}, {3, 1, 4}, {9, 0, 0}};
    for (const Sink& c : sink) {
        size_t before = s.client.segments.size();
        EXPECT_EQ(EmitFromStroker(s.log, 5, 6, c.hostKind), c.accepted) << c.hostKind;
        if (c.accepted) {
            ASSERT_EQ(s.client.segments.size(), before + 1);
            EXPECT_EQ(s.client.segments.back().kind, c.kind) << c.hostKind;
        }
    }
    s.client.answer = 28;
    // A client failure reaches the host as 0, the sink's sign for not accepted.
    EXPECT_EQ(EmitFromStroker(s.log, 5, 6, 0), 0);

    s.log.calls.clear();
    EXPECT_EQ(s.slots->End(s.server), 17);
    // The dasher feeds the stroker, so it must be ended first.
    EXPECT_EQ(s.log.calls, (std::vector<std::string>{"end dasher", "end stroker"}));
    EXPECT_EQ(s.client.calls.back(), "client end");
    // Ended: a second End calls no host procedure.
    s.log.calls.clear();
    // The host would now refuse an end, so the 17 below also shows that it was not asked.
    s.log.refuseEnd = true;
    EXPECT_EQ(s.slots->End(s.server), 17);
    EXPECT_TRUE(s.log.calls.empty());
    // A refused host end answers 28.
    ASSERT_EQ(s.slots->Start(s.server), vrsOK);
    EXPECT_EQ(s.slots->End(s.server), vrsFailed);
}

TEST(PathStroker, HostRefusals)
{
    {
        Stroker s;
        s.log.refuseNew = true;
        EXPECT_EQ(s.Setup(0), vrsNoMemory);
        // After a failed Setup there is no stroker to start, and Start must report that as a
        // failure.
        EXPECT_EQ(s.slots->Start(s.server), vrsFailed);
    }
    {
        Stroker s;
        s.log.refuseNewDasher = true;
        EXPECT_EQ(s.Setup(2), vrsNoMemory);
        // The stroker is made before the dasher, so it has to be given back when the dasher is
        // refused.
        EXPECT_NE(std::find(s.log.calls.begin(), s.log.calls.end(), "free stroker"), s.log.calls.end());
    }
    {
        Stroker s;
        ASSERT_EQ(s.Setup(0), vrsOK);
        s.log.refuseStart = true;
        EXPECT_EQ(s.slots->Start(s.server), vrsFailed);
    }
    {
        // destroy frees both host objects.
        Stroker s;
        ASSERT_EQ(s.Setup(1), vrsOK);
        VRSRelease(s.server);
        // Cleared so that the destructor does not release the server a second time.
        s.server = nullptr;
        EXPECT_EQ(std::count(s.log.calls.begin(), s.log.calls.end(), "free stroker"), 1);
        EXPECT_EQ(std::count(s.log.calls.begin(), s.log.calls.end(), "free dasher"), 1);
    }
}

}  // namespace
