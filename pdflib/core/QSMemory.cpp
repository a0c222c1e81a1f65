// The current memory procedures, purge and retry once, and the purge list.
#include "pdflib/core/QSMemory.h"

#include <cstring>

#include "pdflib/core/QSContainers.h"

// Passes allocation, resizing, freeing and free-space queries to one current set of procedures,
// and asks registered purge procedures for memory when an allocation fails. QSMemAlloc and
// QSMemRealloc try, purge through QSPurgeMemory and try once more; the OrRaise forms turn a null
// result into an error. Purge nodes form a list by priority and come from a pool that exists only
// while nodes do. The set of procedures should not change while blocks are out, because QSMemFree
// hands a block to whichever set is current.
struct QSPurgeNode {
    QSPurgeNode* next;
    QSPurgeProc proc;
    void* clientData;
    uint32_t priority;
};

namespace {

QSMemProcs gProcs = QSDefaultMemProcs();
bool gInstalled = false;

QSPurgeNode* gPurgeList = nullptr;  // by descending priority
uint32_t gPurgeCount = 0;
QSBlockPool* gPurgePool = nullptr;  // one node a block; lives while nodes do
bool gPurging = false;  // a purge procedure runs: its own failed allocations purge nothing
uint32_t gFailures = 0;  // allocations answered null

}  // namespace

void QSSetMemProcs(QSMallocProc malloc, QSReallocProc realloc, QSFreeProc free, QSAvailProc avail,
                   void* clientData)
{
    // Procedures can be installed once; a second call raises until QSResetMemProcs has run.
    if (gInstalled)
        QSRaise(kQSErrBadParm);
    gProcs = QSMemProcs{malloc, realloc, free, avail, clientData};
    gInstalled = true;
}

QSErrorCode QSSetMemProcsGuarded(QSMallocProc malloc, QSReallocProc realloc, QSFreeProc free,
                                 QSAvailProc avail, void* clientData)
{
    return QSGuarded([&] { QSSetMemProcs(malloc, realloc, free, avail, clientData); });
}

void QSResetMemProcs()
{
    gProcs = QSDefaultMemProcs();
    gInstalled = false;
}

bool QSMemProcsInstalled()
{
    return gInstalled;
}

// Passes 0 to the purge, meaning size not known, and retries only if some procedure reported freed
// memory. A failure is counted once, after the retry, not for each attempt.
void* QSMemAlloc(uint32_t size)
{
    void* block = gProcs.malloc(gProcs.clientData, size);
    if (!block && QSPurgeMemory(0))
        block = gProcs.malloc(gProcs.clientData, size);
    if (!block)
        ++gFailures;
    return block;
}

void* QSMemRealloc(void* block, uint32_t size)
{
    void* moved = gProcs.realloc(gProcs.clientData, block, size);
    if (!moved && QSPurgeMemory(0))
        moved = gProcs.realloc(gProcs.clientData, block, size);
    if (!moved)
        ++gFailures;
    return moved;
}

uint32_t QSMemFailureCount()
{
    return gFailures;
}

void* QSMemCalloc(uint32_t count, uint32_t size)
{
    // A product past 32 bits would allocate less than asked for.
    const uint64_t bytes = static_cast<uint64_t>(count) * size;
    // For example 0x10000 times 0x10000 is 0x100000000, which cut to 32 bits is 0. It is refused
    // before QSMemAlloc, so nothing is purged and the failure count stays.
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    void* block = QSMemAlloc(static_cast<uint32_t>(bytes));
    if (block && bytes)
        memset(block, 0, static_cast<size_t>(bytes));
    return block;
}

void QSMemFree(void* block)
{
    gProcs.free(gProcs.clientData, block);
}

uint32_t QSMemAvail()
{
    return gProcs.avail(gProcs.clientData);
}

void* QSMemAllocOrRaise(uint32_t size)
{
    void* block = QSMemAlloc(size);
    if (!block)
        QSRaise(kQSErrNoMemory);
    return block;
}

void* QSMemReallocOrRaise(void* block, uint32_t size)
{
    void* moved = QSMemRealloc(block, size);
    if (!moved)
        QSRaise(kQSErrNoMemory);
    return moved;
}

void* QSMemCallocOrRaise(uint32_t count, uint32_t size)
{
    void* block = QSMemCalloc(count, size);
    if (!block)
        QSRaise(kQSErrNoMemory);
    return block;
}

// The length is signed, so a zero or negative one does nothing, as does a null block; the three
// helpers below keep the same rule.
void QSMemClear(void* block, int32_t n)
{
    if (block && n > 0)
        memset(block, 0, static_cast<size_t>(n));
}

void QSMemFill(void* block, uint8_t byte, int32_t n)
{
    if (block && n > 0)
        memset(block, byte, static_cast<size_t>(n));
}

void QSMemCopy(void* destination, const void* source, int32_t n)
{
    if (destination && source && n > 0)
        memcpy(destination, source, static_cast<size_t>(n));
}

// The blocks may overlap here, which QSMemCopy does not allow.
void QSMemMove(void* destination, const void* source, int32_t n)
{
    if (destination && source && n > 0)
        memmove(destination, source, static_cast<size_t>(n));
}

QSPurgeNode* QSPurgeProcRegister(QSPurgeProc proc, void* clientData, uint32_t priority)
{
    if (!gPurgePool)
        gPurgePool = QSBlockPoolNew(sizeof(QSPurgeNode), 0, 0, 0, 0);
    // The form that answers null is used so that a pool made just above can be given back before
    // raising.
    QSPurgeNode* node = static_cast<QSPurgeNode*>(QSBlockPoolTryAlloc(gPurgePool));
    if (!node) {
        // With no nodes, no later unregistering would free this pool, since that happens only when
        // the last node goes.
        if (gPurgeCount == 0) {
            QSBlockPoolFree(gPurgePool);
            gPurgePool = nullptr;
        }
        QSRaise(kQSErrNoMemory);
    }
    node->proc = proc;
    node->clientData = clientData;
    node->priority = priority;
    // Before the first strictly lower priority: equal ones run in the order registered.
    QSPurgeNode** link = &gPurgeList;
    // With priorities 9, 5, 5, 1 in the list, a new 5 goes after the second 5 and before the 1.
    while (*link && (*link)->priority >= priority)
        link = &(*link)->next;
    node->next = *link;
    *link = node;
    ++gPurgeCount;
    return node;
}

// Removes the first node that matches both values, so a pair registered twice must be unregistered
// twice. An unknown pair is ignored.
void QSPurgeProcUnregister(QSPurgeProc proc, void* clientData)
{
    for (QSPurgeNode** link = &gPurgeList; *link; link = &(*link)->next) {
        QSPurgeNode* node = *link;
        if (node->proc == proc && node->clientData == clientData) {
            *link = node->next;
            QSBlockPoolRelease(gPurgePool, node);
            if (--gPurgeCount == 0) {
                QSBlockPoolFree(gPurgePool);
                gPurgePool = nullptr;
            }
            return;
        }
    }
}

uint32_t QSPurgeProcCount()
{
    return gPurgeCount;
}

// Runs procedures from the highest priority down and stops at the first that reports freed memory,
// so lower ones are disturbed only when the higher ones had nothing to give. Answers 0 when called
// from inside a purge.
int QSPurgeMemory(int32_t bytesWanted)
{
    if (gPurging || !gPurgeList)
        return 0;
    for (QSPurgeNode* node = gPurgeList; node;) {
        // A procedure may unregister itself.
        QSPurgeNode* next = node->next;
        uint32_t result = 0;
        gPurging = true;
        // A raising procedure freed nothing; the walk goes on.
        QSGuarded([&] { result = node->proc(bytesWanted, node->clientData); });
        gPurging = false;
        // Only the low 16 bits count: a result of 0x10000 is taken as nothing freed.
        if (result & 0xFFFF)
            return 1;
        node = next;
    }
    return 0;
}

// Purges at most eleven times, once before the loop and once a round, and ends early when enough
// is available or nothing was freed. The answer is the rise in available memory, not whether the
// goal was met: from 100 to 250 gives 150, and a drop gives 0.
uint32_t QSPurgeUntilAvailable(uint32_t bytesWanted)
{
    const uint32_t before = QSMemAvail();
    int freed = QSPurgeMemory(static_cast<int32_t>(bytesWanted));
    for (int round = 0; freed && round < 10; ++round) {
        if (QSMemAvail() >= bytesWanted)
            break;
        freed = QSPurgeMemory(static_cast<int32_t>(bytesWanted));
    }
    const uint32_t after = QSMemAvail();
    return after > before ? after - before : 0;
}
