/*
 * Moves bytes between the host's stream procedure, stream servers and the streams built on them.
 * The functions in vrsstream keep position, push-back and the closed state, and reach the data
 * only through a stream's Fill, Drain and Reposition slots. The buffered stream puts a buffer and
 * a movable window in front of a server; the memory-block stream works directly on a block of
 * fixed length. A buffered read thus runs from the buffer to Fill, to the server's Read and, for a
 * host-backed server, to HostTransfer. The adapter goes the other way and presents a server as a
 * host stream record.
 */
#include "pagereader/vrs/VRSStream.h"

#include <limits.h>
#include <string.h>


namespace {

using vrsstream::Smaller;
using vrsstream::RoomAfter;

// ---- the host's stream -------------------------------------------------------------------

VRSKGMStreamServer* KGM(VRSStreamServer* self) { return reinterpret_cast<VRSKGMStreamServer*>(self); }

// One host transfer of up to *count bytes; the host takes an int32 count,
// and what it writes back is held to what was asked.
uint32 HostTransfer(VRSKGMStreamServer* server, int32 op, void* buffer, uint32 wanted)
{
    int32 asked = static_cast<int32>(Smaller(Smaller(wanted, INT32_MAX), RoomAfter(server->position)));
    // done goes in as the request and comes back as the answer, so a host that leaves it alone
    // counts as having moved everything asked for.
    int32 done = asked;
    server->record->proc(server->record, op, buffer, &done);
    if (done < 0) done = 0;
    if (done > asked) done = asked;
    server->position += static_cast<uint32>(done);
    return static_cast<uint32>(done);
}

VRSResult VRSMETHOD KGMRead(VRSStreamServer* self, void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    uint32 wanted = *count;
    *count = HostTransfer(KGM(self), hostStreamRead, buffer, wanted);
    return *count == wanted ? vrsOK : vrsEndOfData;
}

VRSResult VRSMETHOD KGMWrite(VRSStreamServer* self, const void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    uint32 wanted = *count;
    *count = HostTransfer(KGM(self), hostStreamWrite, const_cast<void*>(buffer), wanted);
    return *count == wanted ? vrsOK : vrsShortWrite;
}

// The host writes back where it landed, and that becomes the position. With length 100, a seek to
// 150 asks for 100 and answers vrsEndOfData. The cast cannot overflow, because length came from a
// nonnegative int32.
VRSResult VRSMETHOD KGMSeek(VRSStreamServer* self, uint32 position)
{
    VRSKGMStreamServer* server = KGM(self);
    int32 target = static_cast<int32>(Smaller(position, server->length));
    server->record->proc(server->record, hostStreamSeek, nullptr, &target);
    server->position = target < 0 ? 0 : static_cast<uint32>(target);
    return server->position == position ? vrsOK : vrsEndOfData;
}

uint32 VRSMETHOD KGMTell(VRSStreamServer* self) { return KGM(self)->position; }
uint32 VRSMETHOD KGMLength(VRSStreamServer* self) { return KGM(self)->length; }

const VRSStreamServerTable kgmServerTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamServerTable>,
    KGMRead, KGMWrite, KGMSeek, KGMTell, KGMLength, VRSDestroyHead,
};

}  // namespace

// The record is borrowed, not copied, so it must outlive the server. A negative length counts as
// empty.
VRSStreamServer* PIAPI VRSNewKGMStreamServer(VRSMemoryServer* memory, HostStreamRecord* record, int32 length)
{
    if (!record || !record->proc) return nullptr;
    VRSKGMStreamServer* server = VRSConstruct<VRSKGMStreamServer>(memory, &kgmServerTable, sizeof(VRSKGMStreamServer),
                                                                  [&](VRSKGMStreamServer* self) {
        self->record = record;
        self->length = length < 0 ? 0 : static_cast<uint32>(length);
        return vrsOK;
    });
    return reinterpret_cast<VRSStreamServer*>(server);
}

// ---- the base stream ------------------------------------------------------------------------------

namespace vrsstream {

void Start(VRSStream* self, int32 mode, uint32 length)
{
    self->length = length;
    self->position = 0;
    self->mode = mode;
    self->closed = 0;
    self->pushedBack = 0;
    self->pushedByte = 0;
}

VRSResult VRSMETHOD Read(VRSStream* self, void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    if (self->closed) {
        *count = 0;
        return vrsEndOfData;
    }
    uint32 wanted = *count;
    // length is a hard limit here: at position 8 of 10, a request for 5 is cut to 2 and answers
    // vrsEndOfData. A pushed-back byte has already lowered the position, so it is included in what
    // is left.
    uint32 left = self->length > self->position ? self->length - self->position : 0;
    bool cut = wanted > left;
    if (cut) wanted = left;
    uint8* out = static_cast<uint8*>(buffer);
    uint32 done = 0;
    if (wanted && self->pushedBack) {
        out[0] = self->pushedByte;
        self->pushedBack = 0;
        ++self->position;
        done = 1;
    }
    VRSResult result = vrsOK;
    if (done < wanted) {
        // Fill reads at the position.
        uint32 filled = wanted - done;
        result = VRSStreamSlots(self)->Fill(self, out + done, &filled);
        filled = Smaller(filled, wanted - done);
        self->position += filled;
        done += filled;
    }
    *count = done;
    return cut ? vrsEndOfData : result;
}

VRSResult VRSMETHOD Write(VRSStream* self, const void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    if (self->closed) {
        *count = 0;
        return vrsShortWrite;
    }
    // UngetByte moved the position back, so the write lands on the place of the byte that was
    // given back.
    self->pushedBack = 0;
    uint32 wanted = *count;
    bool cut = wanted > RoomAfter(self->position);
    if (cut) wanted = RoomAfter(self->position);
    uint32 done = wanted;
    // Drain runs before the position moves because it may write at the position, as BlockDrain
    // does. Cutting to RoomAfter beforehand keeps the sum below from wrapping.
    VRSResult result = VRSStreamSlots(self)->Drain(self, buffer, &done);
    if (done > wanted) done = wanted;
    self->position += done;
    if (self->position > self->length) self->length = self->position;
    *count = done;
    return result == vrsOK && cut ? vrsShortWrite : result;
}

// A target past the end is pulled back to it: with length 10, a seek to 12 ends at 10 and answers
// vrsEndOfData. If Reposition refuses, position and push-back stay as they were.
VRSResult VRSMETHOD Seek(VRSStream* self, uint32 position)
{
    uint32 target = Smaller(position, self->length);
    VRSResult result = VRSStreamSlots(self)->Reposition(self, target);
    if (result != vrsOK) return result;
    self->position = target;
    self->pushedBack = 0;
    return position > self->length ? vrsEndOfData : vrsOK;
}

uint32 VRSMETHOD Tell(VRSStream* self) { return self->position; }
uint32 VRSMETHOD Length(VRSStream* self) { return self->length; }

// For a stream being read, flushing skips what is left by seeking to the end, through the slot so
// that a stream's own Seek is used. Writes went straight to Drain, so there is nothing to push
// out.
VRSResult VRSMETHOD Flush(VRSStream* self)
{
    return self->mode == vrsModeRead ? VRSStreamSlots(self)->Seek(self, self->length) : vrsOK;
}

VRSResult VRSMETHOD Close(VRSStream* self)
{
    if (self->closed) return vrsOK;
    VRSResult result = VRSStreamSlots(self)->Flush(self);
    self->closed = 1;
    return result;
}

// Answers 0 to 255 for a byte and -1 for a closed stream or the end of data. Other failures are
// raised, and since no return follows, VRSRaise must not come back.
int32 VRSMETHOD GetByte(VRSStream* self)
{
    if (self->closed) return -1;
    if (self->pushedBack) {
        self->pushedBack = 0;
        ++self->position;
        return self->pushedByte;
    }
    uint8 byte;
    uint32 count = 1;
    VRSResult result = VRSStreamSlots(self)->Read(self, &byte, &count);
    if (count == 1) return byte;
    if (result == vrsOK || result == vrsEndOfData) return -1;
    VRSRaise(result);
}

void VRSMETHOD UngetByte(VRSStream* self, int32 byte)
{
    // Giving back the end of data changes nothing.
    if (self->closed || byte == -1) return;
    // One byte of push-back, and only of a byte that was read.
    if (self->pushedBack || self->position == 0) VRSRaise(vrsFailed);
    // The byte is kept beside the data, not written into it, and the lowered position is raised
    // again when the byte is taken.
    self->pushedByte = static_cast<uint8>(byte);
    self->pushedBack = 1;
    --self->position;
}

void VRSMETHOD PutByte(VRSStream* self, int32 byte)
{
    if (self->closed) return;
    uint8 value = static_cast<uint8>(byte);
    uint32 count = 1;
    VRSResult result = VRSStreamSlots(self)->Write(self, &value, &count);
    if (count != 1) VRSRaise(result != vrsOK ? result : vrsShortWrite);
}

// The count must be set to zero here: Read passes in the wanted size and would otherwise take it
// all as filled.
VRSResult VRSMETHOD NoTransfer(VRSStream*, void*, uint32* count)
{
    *count = 0;
    return vrsEndOfData;
}

VRSResult VRSMETHOD RefuseDrain(VRSStream*, const void*, uint32* count)
{
    *count = 0;
    return vrsShortWrite;
}

VRSResult VRSMETHOD RepositionAnywhere(VRSStream*, uint32)
{
    return vrsOK;
}

}  // namespace vrsstream

// ---- the buffered stream -------------------------------------------------------------------------

namespace {

// Every slot a user reaches runs inside one: on entry the position takes
// in the bytes VRSBufferedGetByte took, on the way out the inline form
// learns what it may take.
struct Entered {
    VRSBufferedStream* self;
    explicit Entered(VRSStream* stream) : self(reinterpret_cast<VRSBufferedStream*>(stream))
    {
        // The inline form moves next but not the position. If it took 3 bytes since the last slot
        // call, next is 3 past settled and the position catches up by 3. A slot may therefore call
        // another only while next equals settled, or bytes would count twice.
        self->base.position += static_cast<uint32>(self->next - self->settled);
        self->settled = self->next;
    }
    ~Entered()
    {
        self->settled = self->next;
        // With a byte pushed back or the stream closed, the limit falls to the buffer's start, so
        // the inline form finds nothing to take and the slots decide.
        self->fastEnd = self->base.pushedBack || self->base.closed ? self->buffer : self->buffer + self->end;
    }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
};

// The low-level slots run inside the others: the position is theirs.
VRSBufferedStream* Plain(VRSStream* self) { return reinterpret_cast<VRSBufferedStream*>(self); }

// Hands the buffered output to Drain until it is gone or Drain takes nothing.
VRSResult DrainBuffer(VRSBufferedStream* self)
{
    // When reading, the buffer holds input, which must not be sent to the server.
    if (self->base.mode != vrsModeWrite) return vrsOK;
    while (self->end > 0) {
        uint32 taken = self->end;
        VRSResult result = VRSStreamSlots(&self->base)->Drain(&self->base, self->buffer, &taken);
        if (taken > self->end) taken = self->end;
        // What was not taken moves to the front: with 10 bytes held and 4 taken, bytes 4 to 9
        // become 0 to 5 and the loop tries again with 6.
        memmove(self->buffer, self->buffer + taken, self->end - taken);
        self->end -= taken;
        // Without progress the loop would never end, so even a vrsOK that took nothing is reported
        // as a short write.
        if (taken == 0) return result != vrsOK ? result : vrsShortWrite;
    }
    return vrsOK;
}

VRSResult VRSMETHOD BufferedRead(VRSStream* stream, void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    Entered entered(stream);
    VRSBufferedStream* self = entered.self;
    if (stream->closed) {
        *count = 0;
        return vrsEndOfData;
    }
    uint8* out = static_cast<uint8*>(buffer);
    // The request is not cut to length, because the source may have grown; BufferedFill checks
    // that when it runs out.
    uint32 wanted = Smaller(*count, RoomAfter(stream->position));
    uint32 done = 0;
    VRSResult result = vrsOK;
    if (wanted && stream->pushedBack) {
        out[0] = stream->pushedByte;
        stream->pushedBack = 0;
        done = 1;
    }
    const VRSStreamTable* slots = VRSStreamSlots(stream);
    if (self->bufferSize == 0) {
        // Straight from the server, as many times as short reads need.
        while (done < wanted) {
            uint32 filled = wanted - done;
            result = slots->Fill(stream, out + done, &filled);
            filled = Smaller(filled, wanted - done);
            done += filled;
            if (filled == 0) break;
        }
    } else {
        while (done < wanted) {
            // With 2 bytes left in a 4-byte buffer, a request for 5 copies 2, refills, and copies
            // 3 more. An empty buffer copies 0 and goes straight to the refill.
            uint32 copied = Smaller(static_cast<uint32>(self->buffer + self->end - self->next), wanted - done);
            memcpy(out + done, self->next, copied);
            self->next += copied;
            done += copied;
            if (self->next == self->buffer + self->end) {
                // Refilled as soon as it is empty, also when the read is complete.
                uint32 filled = self->bufferSize;
                result = slots->Fill(stream, self->buffer, &filled);
                self->next = self->buffer;
                self->end = Smaller(filled, self->bufferSize);
                if (self->end == 0 && done < wanted) break;
            }
        }
    }
    // The position moves once at the end, pushed-back byte included; BufferedFill goes by the
    // server's own position and does not need it sooner.
    stream->position += done;
    bool complete = done == *count;
    *count = done;
    // The early refill may have failed although every wanted byte was there, so its result is
    // dropped. If it brought nothing, the next read finds the buffer empty and asks Fill again.
    if (complete) return vrsOK;
    return result != vrsOK ? result : vrsEndOfData;
}

// Bytes count as written once they are in the buffer: 6 bytes into an empty 4-byte buffer drain 4
// and leave 2 waiting for a later write, seek, flush or close. The caller therefore learns of some
// server failures only then.
VRSResult VRSMETHOD BufferedWrite(VRSStream* stream, const void* buffer, uint32* count)
{
    if (!count || (*count && !buffer)) return vrsBadArgument;
    Entered entered(stream);
    VRSBufferedStream* self = entered.self;
    if (stream->closed) {
        *count = 0;
        return vrsShortWrite;
    }
    stream->pushedBack = 0;
    const uint8* in = static_cast<const uint8*>(buffer);
    uint32 wanted = Smaller(*count, RoomAfter(stream->position));
    uint32 done = 0;
    VRSResult result = vrsOK;
    const VRSStreamTable* slots = VRSStreamSlots(stream);
    if (self->bufferSize == 0) {
        done = wanted;
        result = slots->Drain(stream, in, &done);
        if (done > wanted) done = wanted;
    } else {
        while (done < wanted) {
            uint32 copied = Smaller(self->bufferSize - self->end, wanted - done);
            memcpy(self->buffer + self->end, in + done, copied);
            self->end += copied;
            done += copied;
            if (self->end == self->bufferSize) {
                uint32 taken = self->end;
                result = slots->Drain(stream, self->buffer, &taken);
                if (taken > self->end) taken = self->end;
                memmove(self->buffer, self->buffer + taken, self->end - taken);
                self->end -= taken;
                // Gives up only when Drain freed no room and bytes are still to come; after a
                // partial drain the loop goes on with the room gained.
                if (self->end == self->bufferSize && done < wanted) break;
            }
        }
    }
    stream->position += done;
    if (stream->position > stream->length) stream->length = stream->position;
    bool complete = done == *count;
    *count = done;
    if (complete) return vrsOK;
    return result != vrsOK ? result : vrsShortWrite;
}

VRSResult VRSMETHOD BufferedSeek(VRSStream* stream, uint32 position)
{
    Entered entered(stream);
    VRSBufferedStream* self = entered.self;
    // Pending output belongs at the old place, so it is drained before the server moves.
    // Afterwards the buffer is emptied whatever happened, as buffered input is also tied to the
    // old position. The base Seek is called directly, since the slot would lead back here.
    VRSResult drained = DrainBuffer(self);
    self->end = 0;
    self->next = self->buffer;
    VRSResult result = vrsstream::Seek(stream, position);
    return drained != vrsOK ? drained : result;
}

VRSResult VRSMETHOD BufferedFlush(VRSStream* stream)
{
    VRSResult result = vrsOK;
    if (stream->mode == vrsModeRead) result = BufferedSeek(stream, stream->length);
    Entered entered(stream);
    VRSResult drained = DrainBuffer(entered.self);
    return result != vrsOK ? result : drained;
}

VRSResult VRSMETHOD BufferedClose(VRSStream* stream)
{
    if (stream->closed) return vrsOK;
    Entered entered(stream);
    VRSBufferedStream* self = entered.self;
    // Flushing comes before the buffer is emptied below, or waiting output would be lost.
    VRSResult result = BufferedFlush(stream);
    stream->closed = 1;
    // BufferedGetByte looks at the push-back and the buffer before the closed flag, so both must
    // be empty once the stream is closed.
    stream->pushedBack = 0;
    self->end = 0;
    self->next = self->buffer;
    // The Entered guard still writes to the stream after this, so this must not be the last
    // reference.
    if (self->releaseOnClose) VRSRelease(stream);
    return result;
}

int32 VRSMETHOD BufferedGetByte(VRSStream* stream)
{
    Entered entered(stream);
    VRSBufferedStream* self = entered.self;
    if (stream->pushedBack) {
        stream->pushedBack = 0;
        ++stream->position;
        return stream->pushedByte;
    }
    if (self->next < self->buffer + self->end) {
        // Counted by hand, because the guard settles at the new next on the way out and will not
        // count this byte.
        ++stream->position;
        return *self->next++;
    }
    if (stream->closed) return -1;
    uint8 byte;
    uint32 count = 1;
    VRSResult result = BufferedRead(stream, &byte, &count);
    if (count == 1) return byte;
    if (result == vrsOK || result == vrsEndOfData) return -1;
    VRSRaise(result);
}

// The byte goes to the push-back slot, never back into the buffer: after a
// read that ended on a refill the buffer no longer holds it.
void VRSMETHOD BufferedUngetByte(VRSStream* stream, int32 byte)
{
    Entered entered(stream);
    vrsstream::UngetByte(stream, byte);
}

// Entering first matters: bytes taken by the inline form are not in the position until then.
uint32 VRSMETHOD BufferedTell(VRSStream* stream)
{
    Entered entered(stream);
    return stream->position;
}

VRSResult VRSMETHOD BufferedFill(VRSStream* stream, void* buffer, uint32* count)
{
    VRSBufferedStream* self = Plain(stream);
    if (!self->server) {
        *count = 0;
        return vrsOK;
    }
    uint32 wanted = *count;
    if (wanted > self->remaining) {
        // The source may have grown: take its length again.
        int64_t length = static_cast<int64_t>(self->server->table->Length(self->server)) + self->lengthAdjust;
        if (length < 0) length = 0;
        if (length > UINT32_MAX) length = UINT32_MAX;
        // remaining counts what the server may still give, which excludes bytes already buffered.
        // It changes by as much as the length: at length 100 with 0 remaining, a server grown to
        // 120 gives 20 more. The 64-bit sum lets a shrunken source go below zero before it is held
        // at 0.
        int64_t remaining = static_cast<int64_t>(self->remaining) + (length - static_cast<int64_t>(stream->length));
        self->remaining = remaining < 0 ? 0 : static_cast<uint32>(remaining > UINT32_MAX ? UINT32_MAX : remaining);
        stream->length = static_cast<uint32>(length);
    }
    bool cut = wanted > self->remaining;
    if (cut) wanted = self->remaining;
    uint32 done = wanted;
    VRSResult result = wanted ? self->server->table->Read(self->server, buffer, &done) : vrsOK;
    if (done > wanted) done = wanted;
    self->remaining -= done;
    *count = done;
    if (result != vrsOK) return result;
    return cut ? vrsEndOfData : vrsOK;
}

// Without a server the count is left as it came, so all output counts as taken and is dropped.
VRSResult VRSMETHOD BufferedDrain(VRSStream* stream, const void* buffer, uint32* count)
{
    VRSBufferedStream* self = Plain(stream);
    return self->server ? self->server->table->Write(self->server, buffer, count) : vrsOK;
}

// baseOffset turns a stream position into a server position: with offset 512 and length 100,
// position 10 seeks the server to 522 and leaves 90 remaining.
VRSResult VRSMETHOD BufferedReposition(VRSStream* stream, uint32 position)
{
    VRSBufferedStream* self = Plain(stream);
    self->remaining = stream->length > position ? stream->length - position : 0;
    return self->server ? self->server->table->Seek(self->server, position + self->baseOffset) : vrsOK;
}

void VRSMETHOD BufferedDestroy(void* object, int32)
{
    VRSBufferedStream* self = static_cast<VRSBufferedStream*>(object);
    if (!self->base.closed) {
        // The stream is already being destroyed, so closing must not release it again. The server
        // is let go only afterwards, since closing may still drain into it.
        self->releaseOnClose = 0;
        BufferedClose(&self->base);
    }
    VRSReleaseAndClear(self->server);
}

// PutByte can be the shared one because it goes through the Write slot and so ends in
// BufferedWrite.
const VRSStreamTable bufferedTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamTable>,
    BufferedRead, BufferedWrite, BufferedSeek, BufferedTell, vrsstream::Length, BufferedFlush, BufferedClose,
    BufferedGetByte, BufferedUngetByte, vrsstream::PutByte, BufferedDestroy,
    BufferedFill, BufferedDrain, BufferedReposition,
};

}  // namespace

// Sets up a stream in storage the caller provides. The server is not moved, so it should stand at
// its start, matching position 0. A null buffer means unbuffered transfers. The reference taken on
// the server is given back by VRSBufferedStreamEnd.
void VRSBufferedStreamStart(VRSBufferedStream* stream, int32 mode, void* buffer, uint32 bufferSize,
                            VRSStreamServer* server, bool releaseOnClose)
{
    memset(stream, 0, sizeof *stream);
    stream->base.head.table = &bufferedTable;
    // Two references, so that the release BufferedClose makes under releaseOnClose leaves one.
    stream->base.head.count = 2;
    stream->base.head.memory = nullptr;
    uint32 length = server ? server->table->Length(server) : 0;
    vrsstream::Start(&stream->base, mode, length);
    stream->buffer = static_cast<uint8*>(buffer);
    stream->bufferSize = buffer ? bufferSize : 0;
    stream->server = server;
    if (server) VRSAddReference(server);
    stream->releaseOnClose = releaseOnClose;
    stream->remaining = length;
    stream->next = stream->settled = stream->fastEnd = stream->buffer;
}

void VRSBufferedStreamEnd(VRSBufferedStream* stream)
{
    BufferedDestroy(stream, 1);
}

// Moves the stream's window on its server; the server itself moves only at the next seek. For a
// 100-byte server, shifts of 20 and -20 give length 80, and a seek to 0 then goes to byte 20.
// lengthAdjust keeps the -20 for when BufferedFill measures the server again. A negative offset
// works through unsigned wraparound.
void VRSBufferedStreamShiftWindow(VRSBufferedStream* stream, int32 offsetDelta, int32 lengthDelta)
{
    Entered entered(&stream->base);
    stream->baseOffset += static_cast<uint32>(offsetDelta);
    stream->lengthAdjust += lengthDelta;
    int64_t remaining = static_cast<int64_t>(stream->remaining) + lengthDelta;
    int64_t length = static_cast<int64_t>(stream->base.length) + lengthDelta;
    stream->remaining = remaining < 0 ? 0 : static_cast<uint32>(remaining);
    stream->base.length = length < 0 ? 0 : static_cast<uint32>(length);
}

// ---- the memory-block stream ----------------------------------------------------------------------

namespace {
VRSMemoryBlockStream* Block(VRSStream* self) { return reinterpret_cast<VRSMemoryBlockStream*>(self); }
}  // namespace

// Copies from the position but leaves moving it to Read, which has already stepped over a
// pushed-back byte.
VRSResult VRSMETHOD vrsstream::BlockFill(VRSStream* stream, void* buffer, uint32* count)
{
    uint32 left = stream->length > stream->position ? stream->length - stream->position : 0;
    uint32 done = Smaller(*count, left);
    memcpy(buffer, Block(stream)->block + stream->position, done);
    bool cut = done < *count;
    *count = done;
    return cut ? vrsEndOfData : vrsOK;
}

namespace {
// The block cannot grow: at position 12 of 16, a write of 8 stores 4 bytes and answers
// vrsShortWrite.
VRSResult VRSMETHOD BlockDrain(VRSStream* stream, const void* buffer, uint32* count)
{
    uint32 left = stream->length > stream->position ? stream->length - stream->position : 0;
    uint32 done = Smaller(*count, left);
    memcpy(Block(stream)->block + stream->position, buffer, done);
    bool cut = done < *count;
    *count = done;
    return cut ? vrsShortWrite : vrsOK;
}

}  // namespace

VRSResult VRSMETHOD vrsstream::BlockReposition(VRSStream* stream, uint32 position)
{
    return position > stream->length ? vrsShortWrite : vrsOK;
}

// Close only closes: the stream's owner releases it.
const VRSStreamTable vrsMemoryBlockStreamTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamTable>,
    vrsstream::Read, vrsstream::Write, vrsstream::Seek, vrsstream::Tell, vrsstream::Length, vrsstream::Flush,
    vrsstream::Close, vrsstream::GetByte, vrsstream::UngetByte, vrsstream::PutByte, VRSDestroyHead,
    vrsstream::BlockFill, BlockDrain, vrsstream::BlockReposition,
};

VRSMemoryBlockStream* VRSNewMemoryBlockStream(VRSMemoryServer* memory, void* block, uint32 length)
{
    if (!block && length) return nullptr;
    return VRSConstruct<VRSMemoryBlockStream>(memory, &vrsMemoryBlockStreamTable, sizeof(VRSMemoryBlockStream),
                                              [&](VRSMemoryBlockStream* self) {
        // Write mode keeps Flush, and so Close, from seeking to the end. Reading works all the
        // same, as Read does not look at the mode. The block is borrowed and must outlive the
        // stream.
        vrsstream::Start(&self->base, vrsModeWrite, length);
        self->block = static_cast<uint8*>(block);
        return vrsOK;
    });
}

// The form for storage the caller owns; a null block gives an empty stream, where
// VRSNewMemoryBlockStream would refuse a nonzero length.
void VRSMemoryBlockStreamStart(VRSMemoryBlockStream* stream, void* block, uint32 length)
{
    memset(stream, 0, sizeof *stream);
    stream->base.head.table = &vrsMemoryBlockStreamTable;
    stream->base.head.count = 1;
    vrsstream::Start(&stream->base, vrsModeWrite, block ? length : 0);
    stream->block = static_cast<uint8*>(block);
}

// ---- the host stream adapter -------------------------------------------------------------------------

namespace {

int16 PIAPI AdapterProc(HostStreamRecord* record, int32 op, void* buffer, int32* value)
{
    // The cast needs record to stay the first member of the adapter.
    VRSStreamServer* server = reinterpret_cast<VRSHostStreamAdapter*>(record)->server;
    if (!value) return static_cast<int16>(vrsBadArgument);
    const VRSStreamServerTable* slots = server->table;
    VRSResult result = vrsOK;
    switch (op) {
    case hostStreamRead: {
        // The host takes a short answer as the end: read on until the
        // count is met or the server brings nothing.
        uint32 wanted = *value < 0 ? 0 : static_cast<uint32>(*value);
        uint32 done = 0;
        while (done < wanted) {
            uint32 count = wanted - done;
            result = slots->Read(server, static_cast<uint8*>(buffer) + done, &count);
            done += Smaller(count, wanted - done);
            // vrsEndOfData along with some bytes is not yet the end, so the loop goes on; no bytes
            // or another error stops it.
            if (count == 0 || (result != vrsOK && result != vrsEndOfData)) break;
        }
        if (done == wanted) result = vrsOK;
        *value = static_cast<int32>(done);
        break;
    }
    case hostStreamWrite: {
        uint32 count = *value < 0 ? 0 : static_cast<uint32>(*value);
        result = slots->Write(server, buffer, &count);
        *value = static_cast<int32>(Smaller(count, INT32_MAX));
        break;
    }
    case hostStreamSeek:
        if (*value < 0) return static_cast<int16>(vrsBadArgument);
        // A server may stop short of the place asked for, so the host is told where Tell says it
        // now stands.
        result = slots->Seek(server, static_cast<uint32>(*value));
        *value = static_cast<int32>(Smaller(slots->Tell(server), INT32_MAX));
        break;
    case 3: *value = static_cast<int32>(Smaller(slots->Length(server), INT32_MAX)); break;
    default: *value = 0; break;
    }
    return static_cast<int16>(result);
}

}  // namespace

// The record is what the host is given. The server must not be null, and the record may be used
// only until VRSHostStreamAdapterEnd gives the reference back.
void VRSHostStreamAdapterStart(VRSHostStreamAdapter* adapter, VRSStreamServer* server)
{
    adapter->record.proc = AdapterProc;
    adapter->server = server;
    VRSAddReference(server);
}

void VRSHostStreamAdapterEnd(VRSHostStreamAdapter* adapter)
{
    VRSReleaseAndClear(adapter->server);
}
