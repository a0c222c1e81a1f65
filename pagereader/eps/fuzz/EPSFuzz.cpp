// The EPS converter over any file, with a resource server that answers
// every procset: the analysis and the conversion read to the end in steps
// the input chooses, Seek(0) gives the same output again, and every block
// goes back.
#include <cstring>
#include <string>
#include <vector>

#include "pagereader/eps/VRSDL2EPS.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pagereader/vrs/tests/TestKit.h"

namespace {

// Every "proc" resource is one short text.
const char procsetText[] = "% procset\n/f {fill} def\n";

// Any name is answered as long as the kind is "proc", so a conversion under this server is never
// short of a procset it can name. The stream is built over the static text, without its
// terminating zero, using the memory server found in the object's head.
VRSStream* VRSMETHOD AnswerOpen(VRSResourceServer* self, const char* kind, const char* name)
{
    if (!kind || !name || strcmp(kind, "proc") != 0) return nullptr;
    VRSMemoryBlockStream* stream = VRSNewMemoryBlockStream(reinterpret_cast<VRSObject*>(self)->memory,
                                                           const_cast<char*>(procsetText), sizeof procsetText - 1);
    return stream ? &stream->base : nullptr;
}
uint8 VRSMETHOD AnswerHas(VRSResourceServer*, const char* kind, const char*) { return kind && !strcmp(kind, "proc"); }
VRSFontServer* VRSMETHOD AnswerFont(VRSResourceServer*, const char*, const VRSFontDescription*) { return nullptr; }
VRSResult VRSMETHOD AnswerInstall(VRSResourceServer*, const char*, VRSStreamServer*) { return vrsFontUnusable; }

const VRSResourceServerTable answeringTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSResourceServerTable>,
    AnswerHas, AnswerOpen, AnswerFont, AnswerInstall, VRSDestroyHead,
};

std::string ReadAll(VRSStreamServer* server, uint32 step, VRSResult* last)
{
    std::string text;
    std::vector<char> buffer(step);
    for (;;) {
        uint32 count = step;
        VRSResult result = server->table->Read(server, buffer.data(), &count);
        FUZZ_CHECK(count <= step);
        // The bytes are kept before the result is looked at, because the read that reports the end
        // may still deliver some.
        text.append(buffer.data(), count);
        if (result != vrsOK) {
            *last = result;
            return text;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // The first two input bytes choose the sizes: host reads from 0 to 63 and converter reads from
    // 1 to 200. A step of 0 would make no progress, hence the added 1. What follows them is the
    // file.
    const uint32 largestRead = in.Byte() % 64;
    const uint32 step = 1 + in.Byte() % 200;
    vrstest::CountingMemory memory;
    vrstest::HostBytes host(std::vector<uint8_t>(data + in.at, data + size), largestRead);
    // A bare object head with the answering table in front is the whole server; AnswerOpen casts
    // back to that head.
    VRSResourceServer* resources = reinterpret_cast<VRSResourceServer*>(
        VRSConstruct<VRSObject>(memory.server(), &answeringTable));
    FUZZ_CHECK(resources);
    VRSStreamServer* lower = VRSNewKGMStreamServer(memory.server(), &host.record, static_cast<int32>(host.bytes.size()));
    FUZZ_CHECK(lower);
    VRSStreamServer* converter = VRSNewDL2EPSStreamServer(memory.server(), resources, lower);
    FUZZ_CHECK(converter);
    VRSResult first = vrsOK, second = vrsOK;
    const std::string output = ReadAll(converter, step, &first);
    // A missing resource remains possible although every name is answered, as an include line may
    // carry no name.
    FUZZ_CHECK(first == vrsEndOfData || first == vrsResourceMissing);
    FUZZ_CHECK(converter->table->Tell(converter) == output.size());
    // Seek may be refused only for an empty file.
    FUZZ_CHECK(converter->table->Seek(converter, 0) == vrsOK || host.bytes.empty());
    const std::string again = ReadAll(converter, step, &second);
    FUZZ_CHECK(again == output && second == first);
    // The converter goes first, and a count of 0 shows nothing else kept it. Only after the other
    // two are released can the list of live blocks be empty.
    FUZZ_CHECK(VRSRelease(converter) == 0);
    VRSRelease(lower);
    VRSRelease(resources);
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
