// The CMap procedures over any bytes: the first byte gives how many of the
// following bytes are read sizes, the rest is the "cmap" resource. Reads
// in those sizes through the library stream deliver the resource exactly,
// short only at its end, and the close gives every block back.
#include <cstring>
#include <string>

#include "pagereader/translator/tests/EngineKit.h"
#include "pagereader/translator/tests/TextServers.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pdflib/core/QSStm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const size_t plan = in.Byte() % 32;
    std::vector<uint32_t> sizes;
    for (size_t i = 0; i < plan && in.More(); ++i) sizes.push_back(1u + in.Byte() * 16u);
    const std::string resource(reinterpret_cast<const char*>(data) + in.at, size - in.at);
    vrstest::CountingMemory memory;
    {
        enginetest::TextServers servers(memory.server());
        servers.cmaps["Fuzz-H"] = resource;
        enginetest::Engine engine(nullptr, servers.resources());
        VRSCMapProcs* procs = engine.translator().cmapProcs;
        FUZZ_CHECK(procs);
        const size_t before = memory.live.size(), engineBefore = engine.memory.live.size();
        int32 length = -1;
        QSStm* stm = nullptr;
        void* holder = procs->open("Fuzz-H", 0, &length, procs->clientData, &stm);
        FUZZ_CHECK(holder && stm);
        FUZZ_CHECK(length == (int32)resource.size());
        std::string read;
        std::vector<char> buffer(4097);
        size_t next = 0;
        const QSErrorCode code = QSGuarded([&] {
            for (;;) {
                const uint32_t want = sizes.empty() ? 4096 : sizes[next++ % sizes.size()];
                const uint32_t got = QSStmRead(buffer.data(), 1, want, stm);
                FUZZ_CHECK(got <= want);
                read.append(buffer.data(), got);
                if (got < want) break;
            }
        });
        FUZZ_CHECK(code == 0);
        FUZZ_CHECK(read == resource);
        procs->close(nullptr, holder, procs->clientData);
        FUZZ_CHECK(memory.live.size() == before && engine.memory.live.size() == engineBefore);
    }
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
