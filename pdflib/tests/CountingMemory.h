// Memory procedures for tests: count every call, fail on demand, report a
// chosen available figure. Installed for the life of the object.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>

#include "pdflib/core/QSMemory.h"

class CountingMemory {
public:
    // Installed at once, or (install false) only handed out by Procs() for
    // an initialisation record.
    explicit CountingMemory(bool install = true)
    {
        QSResetMemProcs();
        if (install) {
            EXPECT_EQ(QSSetMemProcsGuarded(Malloc, Realloc, Free, Avail, this), 0u);
        }
    }
    ~CountingMemory() { QSResetMemProcs(); }
    QSMemProcs Procs() { return QSMemProcs{Malloc, Realloc, Free, Avail, this}; }

    uint32_t allocations = 0;  // blocks handed out
    uint32_t frees = 0;
    uint32_t mallocCalls = 0;
    uint32_t reallocCalls = 0;
    uint32_t lastSize = 0;
    // Calls (malloc or realloc) that succeed before the next ones fail;
    // negative: never fail.
    int32_t succeedFor = -1;
    // Calls that fail once succeedFor has run out; negative: all of them.
    int32_t failFor = -1;
    uint32_t avail = 1000;
    std::set<void*> live;

    void FailAfter(int32_t successes, int32_t failures = -1)
    {
        succeedFor = successes;
        failFor = failures;
    }

private:
    bool Refuse()
    {
        if (succeedFor < 0)
            return false;
        if (succeedFor > 0) {
            --succeedFor;
            return false;
        }
        if (failFor == 0) {
            succeedFor = -1;
            return false;
        }
        if (failFor > 0)
            --failFor;
        return true;
    }
    static void* Malloc(void* data, uint32_t size)
    {
        CountingMemory* self = static_cast<CountingMemory*>(data);
        ++self->mallocCalls;
        self->lastSize = size;
        if (self->Refuse())
            return nullptr;
        void* block = malloc(size ? size : 1);
        ++self->allocations;
        self->live.insert(block);
        return block;
    }
    static void* Realloc(void* data, void* block, uint32_t size)
    {
        CountingMemory* self = static_cast<CountingMemory*>(data);
        ++self->reallocCalls;
        self->lastSize = size;
        if (self->Refuse())
            return nullptr;
        if (!block) {
            void* fresh = malloc(size ? size : 1);
            ++self->allocations;
            self->live.insert(fresh);
            return fresh;
        }
        void* moved = realloc(block, size ? size : 1);
        self->live.erase(block);
        self->live.insert(moved);
        return moved;
    }
    static void Free(void* data, void* block)
    {
        CountingMemory* self = static_cast<CountingMemory*>(data);
        if (!block)
            return;
        EXPECT_EQ(self->live.erase(block), 1u) << "a block freed twice or never allocated";
        ++self->frees;
        free(block);
    }
    static uint32_t Avail(void* data) { return static_cast<CountingMemory*>(data)->avail; }
};
