// The stream server over a PDF-library stream: forward only, as the
// library's streams are read once.
#include <limits.h>

#include "pagereader/vrs/VRSStream.h"
#include "pdflib/core/QSStm.h"

namespace {

using vrsstream::Smaller;
using vrsstream::RoomAfter;

VRSQSStmStreamServer* QS(VRSStreamServer* self) { return reinterpret_cast<VRSQSStmStreamServer*>(self); }

// One library transfer of *count items of a byte; short answers shortCode.
template <class Move>
VRSResult Transfer(VRSStreamServer* self, uint32* count, VRSResult shortCode, Move&& move)
{
    // On return *count holds the bytes moved. If 100 are asked for and the library moves 60,
    // position grows by 60, *count becomes 60 and the answer is shortCode. A count of 0 skips the
    // library call and answers vrsOK.
    if (!count) return vrsBadArgument;
    VRSQSStmStreamServer* server = QS(self);
    uint32 wanted = Smaller(*count, RoomAfter(server->position));
    // The library's answer is capped at what was asked, so position cannot grow by more than
    // wanted.
    uint32 done = wanted ? Smaller(move(wanted, server->stm), wanted) : 0;
    server->position += done;
    // Compared with the caller's full count before that is overwritten, so a request cut down by
    // RoomAfter also answers shortCode.
    VRSResult result = done == *count ? vrsOK : shortCode;
    *count = done;
    return result;
}

VRSResult VRSMETHOD QSRead(VRSStreamServer* self, void* buffer, uint32* count)
{
    if (count && *count && !buffer) return vrsBadArgument;
    return Transfer(self, count, vrsEndOfData, [buffer](uint32 n, QSStm* stm) { return QSStmRead(buffer, 1, n, stm); });
}

VRSResult VRSMETHOD QSWrite(VRSStreamServer* self, const void* buffer, uint32* count)
{
    if (count && *count && !buffer) return vrsBadArgument;
    return Transfer(self, count, vrsShortWrite, [buffer](uint32 n, QSStm* stm) { return QSStmWrite(buffer, 1, n, stm); });
}

VRSResult VRSMETHOD QSSeek(VRSStreamServer* self, uint32 position)
{
    // Only a seek to the present position succeeds; no bytes are skipped or read again to reach
    // another one.
    return position == QS(self)->position ? vrsOK : vrsShortWrite;
}

uint32 VRSMETHOD QSTell(VRSStreamServer* self) { return QS(self)->position; }
uint32 VRSMETHOD QSLength(VRSStreamServer* self) { return QS(self)->length; }

const VRSStreamServerTable qsServerTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSStreamServerTable>,
    QSRead, QSWrite, QSSeek, QSTell, QSLength, VRSDestroyHead,
};

}  // namespace

VRSStreamServer* PIAPI VRSNewQSStmStreamServer(VRSMemoryServer* memory, QSStm* stm, int32 length)
{
    if (!stm) return nullptr;
    VRSQSStmStreamServer* server = VRSConstruct<VRSQSStmStreamServer>(memory, &qsServerTable, sizeof(VRSQSStmStreamServer),
                                                                      [&](VRSQSStmStreamServer* self) {
        self->stm = stm;
        // A negative length is stored as 0, which QSLength then reports. Transfer does not consult
        // the length, so it sets no limit on reads.
        self->length = length < 0 ? 0 : static_cast<uint32>(length);
        return vrsOK;
    });
    return reinterpret_cast<VRSStreamServer*>(server);
}
