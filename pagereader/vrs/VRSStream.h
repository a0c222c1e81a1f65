// Stream servers (raw, positioned byte sources and sinks: the host's input,
// a PDF-library stream) and streams (the buffered, byte-oriented view with
// a position, a length and one byte of push-back). A stream reaches its
// data through three low-level slots, Fill, Drain and Reposition, that each
// kind fills differently; the other slots are shared.
#pragma once

#include "hostapi/ParserRecord.h"
#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSObject.h"

struct QSStm;

// ---- stream servers ----------------------------------------------------------------------
struct VRSStreamServer;
struct VRSStreamServerTable {
    VRS_OBJECT_SLOTS
    // *count: in the bytes wanted, out the bytes done; 30 / 14 when short.
    VRSResult (VRSMETHOD *Read)(VRSStreamServer* self, void* buffer, uint32* count);          // 3
    VRSResult (VRSMETHOD *Write)(VRSStreamServer* self, const void* buffer, uint32* count);   // 4
    VRSResult (VRSMETHOD *Seek)(VRSStreamServer* self, uint32 position);                     // 5
    uint32 (VRSMETHOD *Tell)(VRSStreamServer* self);                                         // 6
    uint32 (VRSMETHOD *Length)(VRSStreamServer* self);                                       // 7
    VRSDestroyProc destroy;                                                                  // 8
};
static_assert(sizeof(VRSStreamServerTable) == 9 * 4, "stream servers have 9 slots");
struct VRSStreamServer {
    const VRSStreamServerTable* table;
};

struct VRSKGMStreamServer {
    VRSObject head;
    HostStreamRecord* record;
    uint32 length;                   // given at creation
    uint32 position;
};
struct VRSQSStmStreamServer {
    VRSObject head;
    QSStm* stm;
    uint32 length;
    uint32 position;
};

VRSEXPORT VRSStreamServer* PIAPI VRSNewKGMStreamServer(VRSMemoryServer* memory, HostStreamRecord* record, int32 length);
VRSEXPORT VRSStreamServer* PIAPI VRSNewQSStmStreamServer(VRSMemoryServer* memory, QSStm* stm, int32 length);

// ---- streams ---------------------------------------------------------------------------------
struct VRSStream;
struct VRSStreamTable {
    VRS_OBJECT_SLOTS
    VRSResult (VRSMETHOD *Read)(VRSStream* self, void* buffer, uint32* count);           // 3
    VRSResult (VRSMETHOD *Write)(VRSStream* self, const void* buffer, uint32* count);    // 4
    VRSResult (VRSMETHOD *Seek)(VRSStream* self, uint32 position);                      // 5
    uint32 (VRSMETHOD *Tell)(VRSStream* self);                                          // 6
    uint32 (VRSMETHOD *Length)(VRSStream* self);                                        // 7
    VRSResult (VRSMETHOD *Flush)(VRSStream* self);                                      // 8
    VRSResult (VRSMETHOD *Close)(VRSStream* self);                                      // 9
    int32 (VRSMETHOD *GetByte)(VRSStream* self);                                        // 10: -1 at the end
    void (VRSMETHOD *UngetByte)(VRSStream* self, int32 byte);                           // 11
    void (VRSMETHOD *PutByte)(VRSStream* self, int32 byte);                             // 12
    VRSDestroyProc destroy;                                                             // 13
    // The kind's own transfer.
    VRSResult (VRSMETHOD *Fill)(VRSStream* self, void* buffer, uint32* count);          // 14
    VRSResult (VRSMETHOD *Drain)(VRSStream* self, const void* buffer, uint32* count);   // 15
    VRSResult (VRSMETHOD *Reposition)(VRSStream* self, uint32 position);                // 16
};
static_assert(sizeof(VRSStreamTable) == 17 * 4, "streams have 17 slots");

enum : int32 { vrsModeRead = 'r', vrsModeWrite = 'w' };

struct VRSStream {
    VRSObject head;
    uint32 length;
    uint32 position;
    int32 mode;                      // vrsModeRead or vrsModeWrite
    uint8 closed;
    uint8 pushedBack;                // a byte waits in pushedByte
    uint8 pushedByte;
    uint8 unused;
};

// The shared slots, for the kinds' tables (a kind overrides what it must).
namespace vrsstream {
VRSResult VRSMETHOD Read(VRSStream* self, void* buffer, uint32* count);
VRSResult VRSMETHOD Write(VRSStream* self, const void* buffer, uint32* count);
VRSResult VRSMETHOD Seek(VRSStream* self, uint32 position);
uint32 VRSMETHOD Tell(VRSStream* self);
uint32 VRSMETHOD Length(VRSStream* self);
VRSResult VRSMETHOD Flush(VRSStream* self);
VRSResult VRSMETHOD Close(VRSStream* self);
int32 VRSMETHOD GetByte(VRSStream* self);
void VRSMETHOD UngetByte(VRSStream* self, int32 byte);
void VRSMETHOD PutByte(VRSStream* self, int32 byte);
VRSResult VRSMETHOD NoTransfer(VRSStream* self, void* buffer, uint32* count);
VRSResult VRSMETHOD RefuseDrain(VRSStream* self, const void* buffer, uint32* count);
VRSResult VRSMETHOD RepositionAnywhere(VRSStream* self, uint32 position);
// Over a VRSMemoryBlockStream's block.
VRSResult VRSMETHOD BlockFill(VRSStream* self, void* buffer, uint32* count);
VRSResult VRSMETHOD BlockReposition(VRSStream* self, uint32 position);
// Fills the base fields.
void Start(VRSStream* self, int32 mode, uint32 length);
inline uint32 Smaller(uint32 a, uint32 b) { return a < b ? a : b; }
// Room before a 32-bit position wraps: positions plus counts stay below 2^32.
inline uint32 RoomAfter(uint32 position) { return 0xFFFFFFFFu - position; }
}  // namespace vrsstream

inline const VRSStreamTable* VRSStreamSlots(VRSStream* stream)
{
    return static_cast<const VRSStreamTable*>(stream->head.table);
}

// ---- the buffered stream over a stream server ----------------------------------------------
// Built in its user's storage (no memory server) with two references, so
// that a borrower's last Release never frees it; its user ends it with
// VRSBufferedStreamEnd.
struct VRSBufferedStream {
    VRSStream base;
    uint8* buffer;                   // the caller's
    uint32 bufferSize;
    uint32 end;                      // valid bytes in buffer
    // Pointers, not indexes, so that the inline GetByte needs no load of
    // buffer: a read is next, fastEnd, the byte and the store of next.
    uint8* next;                     // read position in buffer
    uint8* settled;                  // next when base.position was last brought up to it
    uint8* fastEnd;                  // buffer + end, or buffer while a byte is pushed back or the stream closed
    VRSStreamServer* server;         // retained, or NULL
    uint8 releaseOnClose;
    uint32 baseOffset;               // added to every server position
    int32 lengthAdjust;              // added to the server's length
    uint32 remaining;                // server bytes believed to remain
};
void VRSBufferedStreamStart(VRSBufferedStream* stream, int32 mode, void* buffer, uint32 bufferSize,
                            VRSStreamServer* server, bool releaseOnClose);
void VRSBufferedStreamEnd(VRSBufferedStream* stream);
// GetByte for the stream's own user: the buffered byte inline, anything
// else (push-back, refill, end) through the slot. Only next moves here;
// every slot first adds what it moved to the position.
inline int32 VRSBufferedGetByte(VRSBufferedStream* stream)
{
    if (stream->next < stream->fastEnd) return *stream->next++;
    return VRSStreamSlots(&stream->base)->GetByte(&stream->base);
}
// Restricts the stream to a window of the server: moves nothing; seek after.
void VRSBufferedStreamShiftWindow(VRSBufferedStream* stream, int32 offsetDelta, int32 lengthDelta);

// ---- the memory-block stream -------------------------------------------------------------------
// Over a caller's block of fixed length, mode 'w' (it reads as well).
struct VRSMemoryBlockStream {
    VRSStream base;
    uint8* block;
};
// With a memory server: allocated and answered with one reference; NULL on failure.
VRSMemoryBlockStream* VRSNewMemoryBlockStream(VRSMemoryServer* memory, void* block, uint32 length);
// In the caller's storage (no memory server); end it with its destroy slot.
void VRSMemoryBlockStreamStart(VRSMemoryBlockStream* stream, void* block, uint32 length);
extern const VRSStreamTable vrsMemoryBlockStreamTable;

// ---- handing a stream server to the host as a host stream record --------------------------------
// op 0 Read, 1 Write, 2 Seek(*value), 3 *value = Length(), other ops *value = 0.
struct VRSHostStreamAdapter {
    HostStreamRecord record;         // 0: the procedure
    VRSStreamServer* server;         // 4: retained
};
static_assert(offsetof(VRSHostStreamAdapter, server) == 4, "adapter record words");
void VRSHostStreamAdapterStart(VRSHostStreamAdapter* adapter, VRSStreamServer* server);
void VRSHostStreamAdapterEnd(VRSHostStreamAdapter* adapter);
