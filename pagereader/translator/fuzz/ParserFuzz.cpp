// Any file through the parser object: the three queries, then a parse into
// the KGM display server over a recording port. Whatever the file holds,
// the calls answer, the port's saves balance, and the parser's release
// leaves no block.
#include <cstring>

#include "pagereader/translator/tests/EngineKit.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vrstest::CountingMemory memory;
    vrstest::RecordingColours host;
    vrstest::HostBytes input(std::vector<uint8_t>(data, data + size), 700);
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &input.record, static_cast<int32>(size));
    FUZZ_CHECK(server);
    VRSResourceServer* resources = VRSNewDefResourceServer(memory.server(), 0, nullptr);
    const float rect[4] = {0, 0, 612, 792};
    VRSDeviceServer* device = VRSNewStdDeviceServer(memory.server(), rect, 72);
    VRSDisplayServer* display = VRSNewKGMDisplayServer(memory.server(), host.services(), host.port());
    enginetest::StopAt progress;
    // Progress is asked before every element: a page never runs past this.
    progress.stopAt = 5000;
    const size_t before = memory.live.size();
    {
        enginetest::Dictionary d(memory.server());
        VRSParserPDF* parser = VRSNewParserPDF(memory.server(), resources, &progress.object, device, display);
        FUZZ_CHECK(parser);
        const VRSParserTable* p = VRSParserSlots(parser);
        for (int32 mode = 0; mode < 3; ++mode) {
            const VRSResult answer = p->QueryDocument(parser, server, mode, d.dictionary);
            FUZZ_CHECK(answer == vrsOK || answer == vrsFailed || answer == vrsNoMemory);
        }
        p->Parse(parser, d.dictionary, server, 0, 0);
        VRSRelease(parser);
    }
    FUZZ_CHECK(host.Count("GSave") == host.Count("GRestore"));
    VRSRelease(display);
    VRSRelease(device);
    VRSRelease(resources);
    VRSRelease(server);
    FUZZ_CHECK(memory.live.size() == 0 && before > 0);
    FUZZ_CHECK(host.liveSpaces == 0);
    return 0;
}
