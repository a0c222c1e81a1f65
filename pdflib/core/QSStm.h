// Buffered streams with a table of six procedures. Reading and writing copy
// to and from the buffer; only an empty (or full) buffer calls a procedure.
// Streams stack: the first word of a stream's private record is the stream
// below it (null for a base stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pdflib/core/QSErrors.h"

struct QSStm;

struct QSStmProcs {
    // Writers: write out the buffer and start the next with the byte,
    // answering it or -1. Readers: drop what is buffered, answering 0.
    int (*flushOrPut)(int byte, QSStm* stm);
    // Readers: refill and answer the first byte (consumed) or -1. Empty
    // for writers, which is how a writer is known.
    int (*fillAndGet)(QSStm* stm);
    // Writers: once after the last flush when a chain closes.
    void (*finish)(QSStm* stm);
    // Disposes the stream; empty means the default disposal.
    void (*close)(QSStm* stm);
    int (*seek)(QSStm* stm, int32_t offset, int whence);
    int32_t (*tell)(QSStm* stm);
};

struct QSStm {
    uint16_t endFlag;    // a client reported no more bytes
    uint16_t errorFlag;  // a writer's flush failed
    int16_t count;       // bytes left (reading) or room left (writing)
    uint16_t bufferSize;
    uint8_t* current;
    uint8_t* base;
    void* privateRecord;  // starts with the stream below
    const QSStmProcs* procs;
};

static_assert(offsetof(QSStm, count) == 4 && offsetof(QSStm, bufferSize) == 6 && offsetof(QSStm, current) == 8 &&
                  offsetof(QSStm, procs) == 20 && sizeof(QSStm) == 24,
              "the stream record's layout with 32-bit pointers");

typedef int16_t (*QSStmFillProc)(uint8_t* buffer, int16_t size, void* clientData);

constexpr uint32_t kQSMemStmWindow = 16384;
constexpr uint32_t kQSProcStmBuffer = 2048;

struct QSFile;

// Buffer sizes of file streams: 0 means 4096; the signed 16-bit count
// bounds them at 32,767.
constexpr uint16_t kQSFileStmDefaultBuffer = 4096;
constexpr uint16_t kQSFileStmMaxBuffer = 0x7FFF;

QSStm* QSFileStmOpenRead(QSFile* file, uint16_t bufferSize);
QSStm* QSFileStmOpenReadOwned(QSFile* file, uint16_t bufferSize);
QSStm* QSFileStmOpenWrite(QSFile* file, uint16_t bufferSize);
QSStm* QSMemStmOpen(const void* block, uint32_t length);
QSStm* QSProcStmOpen(QSStmFillProc proc, void* clientData);
QSStm* QSNullStmOpen();

uint32_t QSStmRead(void* destination, uint32_t itemSize, uint32_t itemCount, QSStm* stm);
uint32_t QSStmWrite(const void* source, uint32_t itemSize, uint32_t itemCount, QSStm* stm);
int QSStmFlush(QSStm* stm);
int QSStmUngetc(int byte, QSStm* stm);
int QSStmSeek(QSStm* stm, int32_t offset, int whence);
int32_t QSStmTell(QSStm* stm);
int32_t QSStmGetLength(QSStm* stm);

// The closes never raise; they answer -1 when a flush or a finish of the
// chain failed (the writes may be lost), else 0.
int QSStmClose(QSStm* stm);
int QSStmCloseAbove(QSStm* stm, QSStm* base);
int QSStmCloseChainTo(QSStm* stm, QSStm* base);
int QSStmFinishChain(QSStm* stm, QSStm* base, bool drain);
void QSStmDispose(QSStm* stm);

QSStm* QSStmBelow(const QSStm* stm);
inline bool QSStmIsWriter(const QSStm* stm)
{
    return stm->procs->fillAndGet == nullptr;
}

// The refill of QSStmGetc, out of line so that a loop of calls stays small.
int QSStmGetcRefill(QSStm* stm);

// The count and the buffer size beside it are read and written as one
// 32-bit word: a loop of calls then carries the count through memory at
// the processor's word forwarding rate, which a 16-bit store and reload
// would halve. The count is above 0 where it is decremented, so the size
// in the upper half never changes.

inline int QSStmGetc(QSStm* stm)
{
    uint8_t* current = stm->current;
    uint32_t countAndSize;
    memcpy(&countAndSize, &stm->count, sizeof countAndSize);
    if (__builtin_expect(static_cast<int16_t>(countAndSize) > 0, 1)) {
        countAndSize -= 1;
        memcpy(&stm->count, &countAndSize, sizeof countAndSize);
        stm->current = current + 1;
        return *current;
    }
    return QSStmGetcRefill(stm);
}

inline int QSStmPutc(int byte, QSStm* stm)
{
    if (stm->count > 0) {
        --stm->count;
        *stm->current++ = static_cast<uint8_t>(byte);
        return byte & 0xFF;
    }
    return stm->procs->flushOrPut ? stm->procs->flushOrPut(byte & 0xFF, stm) : -1;
}

// Hands the stream's bytes one at a time to visit (byte) -> bool until it
// answers false or the stream ends; answers false at the end. The buffer
// position is held in locals and written back before every refill and on
// return, so the stream stays exact for any other call: the form for hot
// byte loops, where QSStmGetc's stores to the record would bound the rate.
template <class Visit>
bool QSStmEachByte(QSStm* stm, Visit&& visit)
{
    for (;;) {
        const uint8_t* current = stm->current;
        int32_t left = stm->count;
        while (left > 0) {
            --left;
            if (!visit(*current++)) {
                stm->current = const_cast<uint8_t*>(current);
                stm->count = static_cast<int16_t>(left);
                return true;
            }
        }
        stm->current = const_cast<uint8_t*>(current);
        stm->count = 0;
        const int c = stm->procs->fillAndGet ? stm->procs->fillAndGet(stm) : -1;
        if (c == -1)
            return false;
        if (!visit(static_cast<uint8_t>(c)))
            return true;
    }
}

