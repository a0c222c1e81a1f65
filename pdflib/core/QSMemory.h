// Memory of the PDF library: one current set of procedures, the purge
// procedures that give memory back when an allocation fails, and the
// byte-block helpers. Sizes are 32-bit as the library counts them.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"

typedef void* (*QSMallocProc)(void* clientData, uint32_t size);
typedef void* (*QSReallocProc)(void* clientData, void* block, uint32_t size);
typedef void (*QSFreeProc)(void* clientData, void* block);
typedef uint32_t (*QSAvailProc)(void* clientData);

// Five words, in this order; an initialisation record points to one.
struct QSMemProcs {
    QSMallocProc malloc;
    QSReallocProc realloc;
    QSFreeProc free;
    QSAvailProc avail;
    void* clientData;
};

// The default procedures over the process heap (per platform).
const QSMemProcs& QSDefaultMemProcs();
// Calls of the default free so far; every 256th compacts the heap, every
// 1024th validates it.
uint32_t QSDefaultFreeCount();

void QSSetMemProcs(QSMallocProc malloc, QSReallocProc realloc, QSFreeProc free, QSAvailProc avail,
                   void* clientData);
QSErrorCode QSSetMemProcsGuarded(QSMallocProc malloc, QSReallocProc realloc, QSFreeProc free,
                                 QSAvailProc avail, void* clientData);
void QSResetMemProcs();
bool QSMemProcsInstalled();

void* QSMemAlloc(uint32_t size);
// Allocations and reallocations that found no memory, even after a purge,
// so far: a caller handed null by a procedure that does not say why can
// tell a memory failure from the rest.
uint32_t QSMemFailureCount();
void* QSMemRealloc(void* block, uint32_t size);
void* QSMemCalloc(uint32_t count, uint32_t size);
void QSMemFree(void* block);
uint32_t QSMemAvail();
void* QSMemAllocOrRaise(uint32_t size);
void* QSMemReallocOrRaise(void* block, uint32_t size);
void* QSMemCallocOrRaise(uint32_t count, uint32_t size);

void QSMemClear(void* block, int32_t n);
void QSMemFill(void* block, uint8_t byte, int32_t n);
void QSMemCopy(void* destination, const void* source, int32_t n);
void QSMemMove(void* destination, const void* source, int32_t n);

// Answers nonzero in its low 16 bits when it freed memory. bytesWanted is 0
// when the size is not known; a negative value asks for all it can give.
typedef uint32_t (*QSPurgeProc)(int32_t bytesWanted, void* clientData);
struct QSPurgeNode;

QSPurgeNode* QSPurgeProcRegister(QSPurgeProc proc, void* clientData, uint32_t priority);
void QSPurgeProcUnregister(QSPurgeProc proc, void* clientData);
uint32_t QSPurgeProcCount();
int QSPurgeMemory(int32_t bytesWanted);
uint32_t QSPurgeUntilAvailable(uint32_t bytesWanted);
