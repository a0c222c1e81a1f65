// What the store's own sources share: scoped locks and guards (raises are
// C++ throws, so a scope's end undoes it on every way out) and the block
// transfers to and from the temporary file.
#pragma once

#include <cstdint>

#include "pdflib/core/objects/TavStore.h"

// Locks an entry for the scope unless it was locked already.
class TavEntryLockScope {
public:
    TavEntryLockScope(TavDoc* doc, TavEntry* entry, uint16_t indirect, uint32_t number)
        : doc_(doc), entry_(entry), indirect_(indirect), number_(number),
          taken_(entry && !(entry->flags & kTavEntryLocked))
    {
        if (taken_)
            TavEntryLock(entry_, doc_, indirect_, number_);
    }
    ~TavEntryLockScope()
    {
        if (taken_)
            TavEntryUnlock(entry_, doc_, indirect_, number_);
    }
    TavEntryLockScope(const TavEntryLockScope&) = delete;
    TavEntryLockScope& operator=(const TavEntryLockScope&) = delete;

private:
    TavDoc* doc_;
    TavEntry* entry_;
    uint16_t indirect_;
    uint32_t number_;
    bool taken_;
};

// Raises the store's guard for the scope.
class TavStoreGuardScope {
public:
    TavStoreGuardScope();
    ~TavStoreGuardScope();
    TavStoreGuardScope(const TavStoreGuardScope&) = delete;
    TavStoreGuardScope& operator=(const TavStoreGuardScope&) = delete;
};

int32_t TavStoreGuardLevel();

// Reads an absent block in: fresh (entries unread) or from the temporary file.
void TavStoreLoadBlock(TavDoc* doc, uint16_t indirect, uint32_t blockNumber);
// Entry 0 of a table, made ready as the head of its free list.
TavEntry* TavStoreFreeListHead(TavDoc* doc, uint16_t indirect);
// Releases a document the store still holds at shut-down.
void TavStoreReleaseDoc(TavDoc* doc);
