// Seeks and reads of the stub font stream and the chunked memory stream
// against the whole text each holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pagereader/vrs/VRSResources.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pagereader/vrs/tests/TestKit.h"

namespace {

// Keeps its own position beside the stream's and works out from it and the whole text what each
// seek and read must answer. Tell is compared after every step, so a wrong position shows at the
// call that caused it.
void Exercise(FuzzInput& in, VRSStream* s, const std::vector<uint8_t>& whole)
{
    const VRSStreamTable* slots = VRSStreamSlots(s);
    FUZZ_CHECK(slots->Length(s) == whole.size());
    FUZZ_CHECK(slots->Seek(s, 0) == vrsOK);
    uint32_t position = 0;
    std::vector<uint8_t> read;
    for (int ops = 0; in.More() && ops < 200; ++ops) {
        if (in.Byte() % 2) {
            // Targets run up to 29 bytes past the end, so refused seeks are covered too.
            uint32_t target = in.Below(static_cast<uint32_t>(whole.size()) + 30);
            VRSResult result = slots->Seek(s, target);
            FUZZ_CHECK((result == vrsOK) == (target <= whole.size()));
            // A refused seek still moves the stream, to its end.
            position = target < whole.size() ? target : static_cast<uint32_t>(whole.size());
        } else {
            uint32_t count = in.Below(3000);
            // The extra byte keeps the buffer from being empty when count is 0.
            read.assign(count + 1, 0);
            uint32_t done = count;
            VRSResult result = slots->Read(s, read.data(), &done);
            uint32_t left = static_cast<uint32_t>(whole.size()) - position;
            // With 100 bytes, position 90 and count 20, done must be 10, the result must not be
            // vrsOK, and the position ends at 100.
            FUZZ_CHECK(done == (count < left ? count : left));
            FUZZ_CHECK(done == 0 || memcmp(read.data(), whole.data() + position, done) == 0);
            FUZZ_CHECK((result == vrsOK) == (done == count));
            position += done;
        }
        FUZZ_CHECK(slots->Tell(s) == position);
    }
}

std::vector<uint8_t> ReadWhole(VRSStream* s)
{
    const VRSStreamTable* slots = VRSStreamSlots(s);
    FUZZ_CHECK(slots->Seek(s, 0) == vrsOK);
    // One byte more than the length, so that an empty stream still has a buffer to pass.
    std::vector<uint8_t> whole(slots->Length(s) + 1);
    uint32_t count = slots->Length(s);
    FUZZ_CHECK(slots->Read(s, whole.data(), &count) == vrsOK);
    whole.resize(count);
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    vrstest::CountingMemory memory;
    if (in.Byte() % 2) {
        std::string name;
        // Characters run from 1 to 255: a zero would end the C string early and name.size() would
        // no longer be its length.
        for (uint32_t i = in.Below(200); i > 0; --i) name += static_cast<char>(1 + in.Byte() % 255);
        VRSStream* stub = VRSNewStubFontStream(memory.server(), name.c_str());
        FUZZ_CHECK(stub);
        std::vector<uint8_t> whole = ReadWhole(stub);
        // Names go up to 199 characters here, but the stream carries at most the first 127.
        FUZZ_CHECK(whole.size() == VRSStubFontHeadLength() + (name.size() < 127 ? name.size() : 127) + VRSStubFontTailLength());
        Exercise(in, stub, whole);
        uint32_t count = 3;
        FUZZ_CHECK(VRSStreamSlots(stub)->Write(stub, "abc", &count) == vrsShortWrite && count == 0);
        VRSRelease(stub);
    } else {
        // Chunks of 1 to 600 bytes against writes of 1 to 900 make single writes span several
        // chunks.
        uint32_t chunkSize = 1 + in.Below(600);
        VRSChunkedMemoryStream* chunked = VRSNewChunkedMemoryStream(memory.server(), chunkSize);
        FUZZ_CHECK(chunked);
        std::vector<uint8_t> whole = vrstest::Pattern(in.Below(5000), in.Byte());
        for (size_t at = 0; at < whole.size();) {
            // At least one byte a turn, so the loop ends.
            uint32_t count = 1 + in.Below(900);
            if (count > whole.size() - at) count = static_cast<uint32_t>(whole.size() - at);
            FUZZ_CHECK(VRSStreamSlots(&chunked->base)->Write(&chunked->base, whole.data() + at, &count) == vrsOK);
            at += count;
        }
        // Has to come after the last write and before the first read.
        VRSChunkedStreamRewindForReading(chunked);
        FUZZ_CHECK(ReadWhole(&chunked->base) == whole);
        Exercise(in, &chunked->base, whole);
        VRSRelease(&chunked->base);
    }
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
