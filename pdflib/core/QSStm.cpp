// The stream operations over any kind, and the memory, procedure and null
// kinds.
#include "pdflib/core/QSStm.h"

#include <cstddef>
#include <cstring>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"

namespace {

// The private record of memory streams. The window is copied into the
// record's own buffer, so that nothing (a put-back byte included) is ever
// written into the caller's block.
struct MemStmRecord {
    // Must stay the first member of every private record: QSStmBelow and SetBelow reach it by
    // treating privateRecord as a pointer to a QSStm pointer.
    QSStm* below;
    QSStm stm;
    // Borrowed, not copied as a whole: fills read from it, so it must outlive the stream.
    const uint8_t* block;
    uint32_t length;
    uint32_t windowSize;
    uint32_t position;  // offset of the buffer's end
    // Block offsets of what the buffer holds; equal values mean that it holds nothing reusable.
    uint32_t windowStart, windowEnd;
    uint8_t buffer[1];
};

// Keeps no position or window, because a procedure's bytes can't be fetched a second time.
struct ProcStmRecord {
    QSStm* below;
    QSStm stm;
    QSStmFillProc proc;
    void* clientData;
    uint8_t buffer[kQSProcStmBuffer];
};

struct NullStmRecord {
    QSStm* below;
    QSStm stm;
};

MemStmRecord* Mem(QSStm* stm)
{
    return static_cast<MemStmRecord*>(stm->privateRecord);
}

// Step 3 of every fill: account for what is buffered and hand out the first byte.
int Deliver(QSStm* stm, uint32_t* position)
{
    *position += static_cast<uint32_t>(stm->count > 0 ? stm->count : 0);
    // The position now stands at the buffer's end, so the place of the next byte is position less
    // count. A fill of 100 bytes at 0 leaves position 100 and count 99 after the first byte, which
    // makes the tell 1.
    if (stm->errorFlag || stm->count <= 0) {
        stm->count = 0;
        return -1;
    }
    --stm->count;
    return *stm->current++;
}

// Expects an empty buffer, when position is the offset of the next byte. A position inside the
// window only sets current and count again; one outside the block ends the read; otherwise the
// next piece is copied. With a window of 4 over a block of 10, successive fills copy 4, 4 and 2
// bytes.
int MemFill(QSStm* stm)
{
    MemStmRecord* record = Mem(stm);
    const uint32_t position = record->position;
    stm->current = stm->base;
    if (position >= record->windowStart && position < record->windowEnd) {
        stm->count = static_cast<int16_t>(record->windowEnd - position);
        // With window [0, 4) and position 2, count becomes 2 and current base + 2; Deliver then
        // moves position to 4, the window's end.
        stm->current = stm->base + (position - record->windowStart);
    } else if (static_cast<int32_t>(position) < 0 || position >= record->length) {
        // The signed test catches a seek to before the start. The window is kept, so seeking back
        // into it still copies nothing.
        stm->count = 0;
    } else {
        const uint32_t left = record->length - position;
        const uint32_t n = left < record->windowSize ? left : record->windowSize;
        memcpy(stm->base, record->block + position, n);
        record->windowStart = position;
        record->windowEnd = position + n;
        stm->count = static_cast<int16_t>(n);
    }
    return Deliver(stm, &record->position);
}

// Fills a reader's flush slot: drops what is buffered and moves position back to the next unread
// byte, so position 100 with 30 bytes left becomes 70. Forgetting the window makes the next fill
// copy from the block again.
int MemDiscard(int, QSStm* stm)
{
    MemStmRecord* record = Mem(stm);
    record->position -= static_cast<uint32_t>(stm->count);
    stm->count = 0;
    record->windowStart = record->windowEnd = 0;
    return 0;
}

int32_t MemTell(QSStm* stm)
{
    return static_cast<int32_t>(Mem(stm)->position - static_cast<uint32_t>(stm->count));
}

// A whence other than 1 or 2 counts from the start. The target isn't checked against the block: a
// seek outside it answers 0, and the next fill reports the end.
int MemSeek(QSStm* stm, int32_t offset, int whence)
{
    MemStmRecord* record = Mem(stm);
    const int32_t here = MemTell(stm);
    // Wide enough that adding the current place or the length can't overflow.
    int64_t target = offset;
    if (whence == 1)
        target += here;
    else if (whence == 2)
        target += record->length;
    if (target == here)
        return 0;
    // The window stays: a later fill inside it copies nothing.
    stm->count = 0;
    record->position = static_cast<uint32_t>(static_cast<int32_t>(target));
    return 0;
}

const QSStmProcs kMemStmProcs = {MemDiscard, MemFill, nullptr, nullptr, MemSeek, MemTell};

// The procedure's count is cut to the buffer size. Zero marks the end by endFlag, while a negative
// answer ends this read without setting it, so loops over a reader must also watch for -1.
int ProcFill(QSStm* stm)
{
    ProcStmRecord* record = static_cast<ProcStmRecord*>(stm->privateRecord);
    int16_t n = record->proc(stm->base, static_cast<int16_t>(kQSProcStmBuffer), record->clientData);
    if (n > static_cast<int16_t>(kQSProcStmBuffer))
        n = static_cast<int16_t>(kQSProcStmBuffer);
    stm->current = stm->base;
    stm->count = n;
    if (n == 0)
        stm->endFlag = 1;
    if (stm->errorFlag || n <= 0) {
        stm->count = 0;
        return -1;
    }
    --stm->count;
    return *stm->current++;
}

// Without seek and tell slots, QSStmSeek and QSStmTell raise on these streams.
const QSStmProcs kProcStmProcs = {nullptr, ProcFill, nullptr, nullptr, nullptr, nullptr};

// Any answer but -1 counts as success, so QSStmWrite takes all its bytes and drops them.
int NullPut(int, QSStm*)
{
    return 0;
}
// Answers a zero byte and never -1, so QSStmRead fills its whole destination with zeros.
int NullGet(QSStm*)
{
    return 0;
}
void NullFinish(QSStm*) {}
int NullSeek(QSStm*, int32_t, int)
{
    return 0;
}
int32_t NullTell(QSStm*)
{
    return 0;
}

const QSStmProcs kNullStmProcs = {NullPut, NullGet, NullFinish, nullptr, NullSeek, NullTell};

// File streams keep their last window: seeking back into it reads nothing.
struct FileStmRecord {
    QSStm* below;
    QSFile* file;
    QSStm stm;
    uint32_t bufferSize;
    uint32_t position;  // readers: file offset of the buffer's end; writers: of its start
    // Used by readers only: file offsets of the bytes last read into the buffer.
    uint32_t windowStart, windowEnd;
    uint8_t buffer[1];
};

FileStmRecord* FileRecord(QSStm* stm)
{
    return static_cast<FileStmRecord*>(stm->privateRecord);
}

// Works as MemFill does, with the file in place of the block. Position and count change only after
// the read, so one that raises leaves the stream at the same place for another try.
int FileFill(QSStm* stm)
{
    FileStmRecord* record = FileRecord(stm);
    const uint32_t position = record->position;
    if (position >= record->windowStart && position < record->windowEnd) {
        stm->count = static_cast<int16_t>(record->windowEnd - position);
        stm->current = stm->base + (position - record->windowStart);
    } else {
        // Set before each read, as other users of the same QSFile may have moved its position.
        QSFileSetPos(record->file, position);
        const int32_t got = QSFileRead(record->file, stm->base, static_cast<int32_t>(record->bufferSize));
        // Nothing read at the end keeps the last window for seeks back.
        if (got > 0) {
            record->windowStart = position;
            record->windowEnd = position + static_cast<uint32_t>(got);
        }
        stm->count = static_cast<int16_t>(got);
        stm->current = stm->base;
    }
    return Deliver(stm, &record->position);
}

int FileDiscard(int, QSStm* stm)
{
    FileStmRecord* record = FileRecord(stm);
    record->position -= static_cast<uint32_t>(stm->count);
    stm->count = 0;
    record->windowStart = record->windowEnd = 0;
    return 0;
}

// Called with the byte that found no room: writes out the buffer, then starts the next one with
// that byte. With a buffer of 1,000, a full one is written, position grows by 1,000, the byte goes
// to base and count becomes 999.
int FileFlushAndPut(int byte, QSStm* stm)
{
    FileStmRecord* record = FileRecord(stm);
    // An error sticks. Leaving count at 0 sends each later write back here to fail, instead of
    // letting it gather bytes that can't be stored.
    if (stm->errorFlag) {
        stm->current = stm->base;
        stm->count = 0;
        return -1;
    }
    const int32_t buffered = static_cast<int32_t>(stm->current - stm->base);
    if (buffered > 0) {
        QSGuard guard;
        try {
            QSFileSetPos(record->file, record->position);
            record->position += static_cast<uint32_t>(QSFileWrite(record->file, stm->base, buffered));
        } catch (const QSException&) {
            guard.Pop();
            // Set before raising again, so that later writes and the closing of the chain see the
            // failure.
            stm->errorFlag = 1;
            QSRaise(QSGetExcErrorCode());
        }
    }
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(record->bufferSize - 1);
    // Masked so that the byte 0xFF answers 255 and isn't taken for the failure -1.
    return byte & 0xFF;
}

int32_t FileTell(QSStm* stm)
{
    FileStmRecord* record = FileRecord(stm);
    // A writer's count is free room, so the bytes buffered are bufferSize less count: position
    // 1,000, size 512 and count 500 tell 1,012.
    if (QSStmIsWriter(stm))
        return static_cast<int32_t>(record->position + record->bufferSize - static_cast<uint32_t>(stm->count));
    return static_cast<int32_t>(record->position - static_cast<uint32_t>(stm->count));
}

int FileSeek(QSStm* stm, int32_t offset, int whence)
{
    FileStmRecord* record = FileRecord(stm);
    const int32_t here = FileTell(stm);
    int64_t target = offset;
    if (whence == 1)
        target += here;
    else if (whence == 2)
        target += QSFileGetEOF(record->file);
    if (target == here)
        return 0;
    if (QSStmIsWriter(stm)) {
        // Buffered bytes belong at the old position, so they must go out before it changes.
        QSStmFlush(stm);
    } else {
        stm->count = 0;  // the window stays
    }
    record->position = static_cast<uint32_t>(static_cast<int32_t>(target));
    return 0;
}

// Closes the file along with the stream; streams opened the other ways leave the file to the
// caller.
void FileCloseOwned(QSStm* stm)
{
    FileStmRecord* record = FileRecord(stm);
    QSFileClose(record->file);
    QSMemFree(record);
}

const QSStmProcs kFileReadProcs = {FileDiscard, FileFill, nullptr, nullptr, FileSeek, FileTell};
const QSStmProcs kFileReadOwnedProcs = {FileDiscard, FileFill, nullptr, FileCloseOwned, FileSeek, FileTell};
const QSStmProcs kFileWriteProcs = {FileFlushAndPut, nullptr, nullptr, nullptr, FileSeek, FileTell};

// A size of 0 means the default, and larger sizes are capped, since count is a signed 16-bit
// number.
QSStm* FileStmOpen(QSFile* file, uint16_t bufferSize, const QSStmProcs* procs)
{
    if (!file)
        QSRaise(kQSErrBadParm);
    uint32_t size = bufferSize ? bufferSize : kQSFileStmDefaultBuffer;
    if (size > kQSFileStmMaxBuffer)
        size = kQSFileStmMaxBuffer;
    // Writers append, starting at the file's present end. It is asked before the record is
    // allocated, so a raise here leaks nothing.
    const uint32_t start = procs == &kFileWriteProcs ? QSFileGetEOF(file) : 0;
    FileStmRecord* record =
        static_cast<FileStmRecord*>(QSMemAllocOrRaise(static_cast<uint32_t>(offsetof(FileStmRecord, buffer)) + size));
    record->below = nullptr;
    record->file = file;
    record->bufferSize = size;
    record->position = start;
    record->windowStart = record->windowEnd = 0;
    // A reader starts empty, so its first read fills the buffer; a writer starts with the whole
    // buffer free.
    const int16_t room = procs == &kFileWriteProcs ? static_cast<int16_t>(size) : 0;
    record->stm = QSStm{0, 0, room, static_cast<uint16_t>(size), record->buffer, record->buffer, record, procs};
    return &record->stm;
}

}  // namespace

QSStm* QSFileStmOpenRead(QSFile* file, uint16_t bufferSize)
{
    return FileStmOpen(file, bufferSize, &kFileReadProcs);
}

QSStm* QSFileStmOpenReadOwned(QSFile* file, uint16_t bufferSize)
{
    return FileStmOpen(file, bufferSize, &kFileReadOwnedProcs);
}

QSStm* QSFileStmOpenWrite(QSFile* file, uint16_t bufferSize)
{
    return FileStmOpen(file, bufferSize, &kFileWriteProcs);
}

// A null block is accepted only with length 0, which makes an empty stream.
QSStm* QSMemStmOpen(const void* block, uint32_t length)
{
    if (!block && length)
        QSRaise(kQSErrBadParm);
    const uint32_t window = length < kQSMemStmWindow ? length : kQSMemStmWindow;
    MemStmRecord* record = static_cast<MemStmRecord*>(
        QSMemAllocOrRaise(static_cast<uint32_t>(offsetof(MemStmRecord, buffer)) + (window ? window : 1)));
    record->below = nullptr;
    record->block = static_cast<const uint8_t*>(block);
    record->length = length;
    record->windowSize = window;
    record->position = 0;
    record->windowStart = record->windowEnd = 0;
    record->stm = QSStm{0, 0, 0, static_cast<uint16_t>(window), record->buffer, record->buffer, record, &kMemStmProcs};
    return &record->stm;
}

QSStm* QSProcStmOpen(QSStmFillProc proc, void* clientData)
{
    if (!proc)
        QSRaise(kQSErrBadParm);
    ProcStmRecord* record = static_cast<ProcStmRecord*>(QSMemAllocOrRaise(sizeof(ProcStmRecord)));
    record->below = nullptr;
    record->proc = proc;
    record->clientData = clientData;
    record->stm = QSStm{0, 0, 0, static_cast<uint16_t>(kQSProcStmBuffer), record->buffer, record->buffer, record,
                        &kProcStmProcs};
    return &record->stm;
}

QSStm* QSNullStmOpen()
{
    // Zeroed, so count is 0 and base is null: reads and writes go straight to the procedures, and
    // QSStmUngetc refuses.
    NullStmRecord* record = static_cast<NullStmRecord*>(QSMemCallocOrRaise(1, sizeof(NullStmRecord)));
    record->stm.privateRecord = record;
    record->stm.procs = &kNullStmProcs;
    return &record->stm;
}

QSStm* QSStmBelow(const QSStm* stm)
{
    return stm && stm->privateRecord ? *static_cast<QSStm* const*>(stm->privateRecord) : nullptr;
}

namespace {

void SetBelow(QSStm* stm, QSStm* below)
{
    *static_cast<QSStm**>(stm->privateRecord) = below;
}

// Rounds the missing bytes up to whole items, so a partly moved item doesn't count. For 10 items
// of 4 bytes with 25 bytes still missing, 7 items are incomplete and the answer is 3. A zero
// itemSize doesn't get here, as nothing remains then.
uint32_t ItemsDone(uint32_t itemCount, uint64_t remaining, uint32_t itemSize)
{
    return itemCount - static_cast<uint32_t>((remaining + itemSize - 1) / itemSize);
}

}  // namespace

// Copies what is buffered in one go. When that runs out, fillAndGet answers one byte and usually
// leaves more buffered for the next round. On an early end, the bytes of a partial item have been
// consumed and stored, though the answer leaves them out.
uint32_t QSStmRead(void* destination, uint32_t itemSize, uint32_t itemCount, QSStm* stm)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t remaining = static_cast<uint64_t>(itemSize) * itemCount;
    while (remaining) {
        if (stm->count > 0) {
            const uint32_t n = remaining < static_cast<uint32_t>(stm->count) ? static_cast<uint32_t>(remaining)
                                                                             : static_cast<uint32_t>(stm->count);
            memcpy(out, stm->current, n);
            out += n;
            stm->current += n;
            stm->count = static_cast<int16_t>(stm->count - n);
            remaining -= n;
            continue;
        }
        const int c = stm->procs->fillAndGet ? stm->procs->fillAndGet(stm) : -1;
        if (c == -1)
            return ItemsDone(itemCount, remaining, itemSize);
        *out++ = static_cast<uint8_t>(c);
        --remaining;
    }
    return itemCount;
}

// Here count is free room. With 5 bytes free and 8 to write, 5 are copied, the sixth goes through
// flushOrPut, which empties the buffer, and the last 2 are copied into it. The answer counts bytes
// accepted, which may still be buffered.
uint32_t QSStmWrite(const void* source, uint32_t itemSize, uint32_t itemCount, QSStm* stm)
{
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t remaining = static_cast<uint64_t>(itemSize) * itemCount;
    while (remaining) {
        if (stm->count > 0) {
            const uint32_t n = remaining < static_cast<uint32_t>(stm->count) ? static_cast<uint32_t>(remaining)
                                                                             : static_cast<uint32_t>(stm->count);
            memcpy(stm->current, in, n);
            in += n;
            stm->current += n;
            stm->count = static_cast<int16_t>(stm->count - n);
            remaining -= n;
            continue;
        }
        const int c = stm->procs->flushOrPut ? stm->procs->flushOrPut(*in, stm) : -1;
        if (c == -1)
            return ItemsDone(itemCount, remaining, itemSize);
        ++in;
        --remaining;
    }
    return itemCount;
}

// Goes from the top down, so that what an upper writer puts out reaches the stream below before
// that one is flushed. Readers drop their buffered bytes instead. The first writer to fail stops
// the walk.
int QSStmFlush(QSStm* stm)
{
    for (QSStm* s = stm; s; s = QSStmBelow(s)) {
        if (!QSStmIsWriter(s)) {
            if (s->procs->flushOrPut)
                s->procs->flushOrPut(0, s);
            s->count = 0;
            continue;
        }
        if (!s->procs->flushOrPut || s->procs->flushOrPut(0, s) == -1)
            return -1;
        // The 0 only started the next buffer: take it back.
        ++s->count;
        --s->current;
    }
    return 0;
}

// Steps back over the last byte read or, with an empty buffer at its start, makes room for one. It
// refuses when unread bytes already begin at base. Count grows by one either way, so a tell based
// on it goes back by one.
int QSStmUngetc(int byte, QSStm* stm)
{
    if (byte == -1 || !stm->base)
        return -1;
    if (stm->current > stm->base) {
        --stm->current;
        ++stm->count;
    } else if (stm->count == 0) {
        stm->count = 1;
    } else {
        return -1;
    }
    // A memory stream's window no longer matches its block where the byte differs.
    if (stm->procs == &kMemStmProcs && *stm->current != static_cast<uint8_t>(byte))
        Mem(stm)->windowStart = Mem(stm)->windowEnd = 0;
    *stm->current = static_cast<uint8_t>(byte);
    // There is a byte to read again, so the end no longer holds.
    stm->endFlag = 0;
    return byte & 0xFF;
}

int QSStmSeek(QSStm* stm, int32_t offset, int whence)
{
    if (!stm->procs->seek)
        QSRaise(kQSErrGeneral);
    return stm->procs->seek(stm, offset, whence);
}

int32_t QSStmTell(QSStm* stm)
{
    if (!stm->procs->tell)
        QSRaise(kQSErrGeneral);
    return stm->procs->tell(stm);
}

// Needs both seek and tell, and raises without them. For readers the window survives both seeks,
// so going back inside it reads nothing again.
int32_t QSStmGetLength(QSStm* stm)
{
    const int32_t here = QSStmTell(stm);
    QSStmSeek(stm, 0, 2);
    const int32_t length = QSStmTell(stm);
    QSStmSeek(stm, here, 0);
    return length;
}

// Ends the streams from stm down to base, base excluded, then cuts the link to base. Upper writers
// finish first, as their last bytes go into the stream below. After a failure no further stream is
// flushed or drained, but the walk goes on to find the last one. It frees nothing: QSStmDispose
// comes after.
int QSStmFinishChain(QSStm* stm, QSStm* base, bool drain)
{
    bool failed = false;
    QSStm* last = nullptr;
    for (QSStm* s = stm; s && s != base;) {
        QSStm* below = QSStmBelow(s);
        if (!failed) {
            // Guarded so that a raise becomes a failed result and the link below is still cut.
            const QSErrorCode code = QSGuarded([&] {
                if (QSStmIsWriter(s)) {
                    if (!s->procs->flushOrPut || s->procs->flushOrPut(0, s) == -1) {
                        failed = true;
                        return;
                    }
                    // Takes back the 0 that the flush put in, before finish can see it as data.
                    ++s->count;
                    --s->current;
                    if (s->procs->finish)
                        s->procs->finish(s);
                    // A finish has no answer: a writer that could not end its
                    // data (an incomplete last unit) says so by its flag.
                    if (s->errorFlag)
                        failed = true;
                } else if (drain && below) {
                    // To its end; -1 ends a reader that sets no flag.
                    s->count = 0;
                    // Empties the buffer each round, since only reaching the end matters and not
                    // the bytes.
                    while (!s->endFlag && !s->errorFlag && s->procs->fillAndGet(s) != -1)
                        s->count = 0;
                }
            });
            if (code)
                failed = true;
        }
        last = s;
        s = below;
    }
    // Otherwise QSStmDispose would follow the link and free base, which the caller keeps.
    if (last)
        SetBelow(last, nullptr);
    return failed ? -1 : 0;
}

// Frees without flushing, so unwritten bytes are lost unless QSStmFinishChain ran first.
void QSStmDispose(QSStm* stm)
{
    if (!stm)
        return;
    // A close procedure takes over completely: nothing of the stream is touched after it, and the
    // stream below isn't followed from here.
    if (stm->procs->close) {
        stm->procs->close(stm);
        return;
    }
    // Both are read first, because stm lies inside the record that is freed.
    QSStm* below = QSStmBelow(stm);
    void* record = stm->privateRecord;
    if (below)
        QSStmDispose(below);
    QSMemFree(record);
}

// Disposes of the whole chain even when finishing it failed; the answer -1 is then the only sign
// of lost data.
int QSStmClose(QSStm* stm)
{
    if (!stm)
        return 0;
    const int result = QSStmFinishChain(stm, nullptr, false);
    QSStmDispose(stm);
    return result;
}

int QSStmCloseAbove(QSStm* stm, QSStm* base)
{
    if (!stm || stm == base)
        return 0;
    const int result = QSStmFinishChain(stm, base, false);
    QSStmDispose(stm);
    return result;
}

// Unlike QSStmCloseAbove, reads the readers above base to their ends first, so base has handed
// over all the data they take.
int QSStmCloseChainTo(QSStm* stm, QSStm* base)
{
    if (!stm || stm == base)
        return 0;
    const int result = QSStmFinishChain(stm, base, true);
    QSStmDispose(stm);
    return result;
}

// The slow path for when the buffer is empty, kept out of line so that callers stay small. Called
// with bytes still buffered, a fill would skip them, as position already stands behind them.
__attribute__((noinline, cold)) int QSStmGetcRefill(QSStm* stm)
{
    return stm->procs->fillAndGet ? stm->procs->fillAndGet(stm) : -1;
}
