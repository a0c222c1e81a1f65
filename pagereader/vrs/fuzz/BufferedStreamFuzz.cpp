// The buffered stream over a host stream that reads short, against a flat
// model of the window it shows: reads, seeks, GetByte, push-back and
// window shifts (each followed by a seek, as its callers do).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pagereader/vrs/VRSStream.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pagereader/vrs/tests/TestKit.h"

// Runs one input as a list of operations, each applied to the real stream and to a few plain
// variables that say what it should answer. The first bytes choose the source length, buffer size
// and host read limit; later ones choose operations and their arguments. The model keeps position
// at or below length, and a waiting push-back byte is already subtracted from position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint32_t sourceLength = in.Below(4096);
    const uint32_t bufferSize = in.Below(300);
    const uint32_t largestRead = in.Below(64);
    vrstest::CountingMemory memory;
    vrstest::HostBytes host(vrstest::Pattern(sourceLength, in.Byte()), largestRead);
    VRSStreamServer* server = VRSNewKGMStreamServer(memory.server(), &host.record, static_cast<int32>(sourceLength));
    FUZZ_CHECK(server);
    std::vector<uint8_t> buffer(bufferSize + 1);
    VRSBufferedStream stream;
    // A size of 0 passes a null buffer, so the stream is also driven with no buffer at all.
    VRSBufferedStreamStart(&stream, vrsModeRead, bufferSize ? buffer.data() : nullptr, bufferSize, server, false);
    VRSStream* s = &stream.base;
    const VRSStreamTable* slots = VRSStreamSlots(s);

    // The model: the window [offset, offset + length) of the source.
    uint32_t offset = 0, length = sourceLength, position = 0;
    bool pushed = false;
    uint8_t pushedByte = 0;
    std::vector<uint8_t> read;
    int ops = 0;
    // The cap bounds the time a long input can take.
    while (in.More() && ops++ < 400) {
        switch (in.Byte() % 6) {
        case 0: {
            uint32_t count = in.Below(700);
            // One byte more than asked, so data() points at storage even when count is 0.
            read.assign(count + 1, 0);
            uint32_t done = count;
            VRSResult result = slots->Read(s, read.data(), &done);
            std::vector<uint8_t> expected;
            uint32_t wanted = count;
            // The pushed byte is delivered first and moves the position forward again. After an
            // unget from 5 to 4, a Read of 3 gives that byte and source bytes 5 and 6, ending at
            // 7. A Read of 0 leaves it waiting.
            if (wanted && pushed) {
                expected.push_back(pushedByte);
                pushed = false;
                ++position;
                --wanted;
            }
            uint32_t left = length - position;
            uint32_t taken = wanted < left ? wanted : left;
            expected.insert(expected.end(), host.bytes.begin() + offset + position,
                            host.bytes.begin() + offset + position + taken);
            position += taken;
            FUZZ_CHECK(done == expected.size());
            FUZZ_CHECK(done == 0 || memcmp(read.data(), expected.data(), done) == 0);
            // A short read must fail, yet the bytes it did deliver have been checked above.
            FUZZ_CHECK((result == vrsOK) == (done == count));
            break;
        }
        case 1: {
            uint32_t target = in.Below(length + 20);
            VRSResult result = slots->Seek(s, target);
            // A seek past the end fails but still moves to the end: with length 100, a target of
            // 110 leaves position 100. Either way the pushed byte is dropped.
            FUZZ_CHECK((result == vrsOK) == (target <= length));
            position = target < length ? target : length;
            pushed = false;
            break;
        }
        case 2: {
            // The inline form (the stream's user) or the slot (a borrower).
            int32 byte = in.Byte() % 2 ? VRSBufferedGetByte(&stream) : slots->GetByte(s);
            if (pushed) {
                FUZZ_CHECK(byte == pushedByte);
                pushed = false;
                ++position;
            } else if (position < length) {
                FUZZ_CHECK(byte == host.bytes[offset + position]);
                ++position;
            } else {
                // At the end the position stays put, so asking again gives -1 again.
                FUZZ_CHECK(byte == -1);
            }
            break;
        }
        case 3: {
            int32 byte = in.Byte() % 5 == 0 ? -1 : in.Byte();
            bool raised = false;
            try {
                slots->UngetByte(s, byte);
            } catch (const VRSRaised& error) {
                raised = true;
                FUZZ_CHECK(error.code == vrsFailed);
            }
            // There is room for one pushed byte, and position 0 has nothing before it to step back
            // to. Pushing -1 is accepted and changes nothing.
            bool refused = byte != -1 && (pushed || position == 0);
            FUZZ_CHECK(raised == refused);
            if (!refused && byte != -1) {
                pushed = true;
                pushedByte = static_cast<uint8_t>(byte);
                --position;
            }
            break;
        }
        case 4: {
            uint32_t newOffset = in.Below(sourceLength + 1);
            // Keeps offset plus length within the source: with 100 bytes and offset 30, the window
            // holds at most 70.
            uint32_t newLength = in.Below(sourceLength - newOffset + 1);
            // The unsigned difference wraps and the cast makes it signed again: from offset 30 to
            // 10 gives -20.
            VRSBufferedStreamShiftWindow(&stream, static_cast<int32>(newOffset - offset),
                                         static_cast<int32>(newLength) - static_cast<int32>(length));
            offset = newOffset;
            length = newLength;
            uint32_t target = in.Below(length + 1);
            // The shift itself moves nothing, so this seek is what places the stream inside the
            // new window.
            FUZZ_CHECK(slots->Seek(s, target) == vrsOK);
            position = target;
            pushed = false;
            break;
        }
        default:
            FUZZ_CHECK(slots->Tell(s) == position);
            FUZZ_CHECK(slots->Length(s) == length);
            break;
        }
        FUZZ_CHECK(slots->Tell(s) == position);
    }
    VRSBufferedStreamEnd(&stream);
    // The stream has given up its reference by now, so ours must be the last; a count other than 0
    // means one was leaked.
    FUZZ_CHECK(VRSRelease(server) == 0);
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
