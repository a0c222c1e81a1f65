// The recogniser on any bytes through a host stream that reads short: the
// answer follows the header, and the host's position comes back.
#include <cstring>

#include "pagereader/vrs/VRSParserPDF.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pagereader/vrs/tests/TestKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint32_t start = in.Below(16);
    const uint32_t largestRead = in.Below(12);
    std::vector<uint8_t> bytes(data + in.at, data + size);
    vrstest::CountingMemory memory;
    vrstest::HostBytes host(bytes, largestRead);
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, static_cast<int32>(bytes.size()));
    FUZZ_CHECK(server);
    server->table->Seek(server, start);
    // The position is read back because the bytes left may be fewer than start. The header pointer
    // and the subtraction below both depend on it.
    const uint32_t position = server->table->Tell(server);
    const VRSResult answer = VRSRecognizePDF(memory.server(), server, nullptr);
    FUZZ_CHECK(server->table->Tell(server) == position);
    const uint8_t* head = bytes.data() + position;
    const size_t left = bytes.size() - position;
    // Eight bytes must remain even for the five-byte "%TAV-" mark, so "%PDF-1." alone, seven
    // bytes, is not a document. The length is tested first, which keeps memcmp inside the buffer
    // when little or nothing is left.
    const bool pdf = left >= 8 && (memcmp(head, "%PDF-1.", 7) == 0 || memcmp(head, "%TAV-", 5) == 0);
    FUZZ_CHECK(answer == (pdf ? vrsOK : vrsNotRecognised));
    VRSRelease(server);
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
