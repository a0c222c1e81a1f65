// Repair of a document whose cross-reference cannot be read: the whole
// file is read token by token, and every object label ("N G obj"), every
// cross-reference table and every trailer found fills the indirect table's
// entries. Objects are read later, on demand, at the offsets found.
#pragma once

#include <cstdint>

#include "pdflib/core/objects/TavDoc.h"

// Modes: 0 keeps the last trailer of the file, 1 the first.
enum : uint16_t {
    kTavRebuildLastTrailer = 0,
    kTavRebuildFirstTrailer = 1,
};

// Rebuilds the entries and root, info and encrypt from doc->stm; raises
// tavErrRebuildFailed when no trailer was found or a stream body never
// ends. The document's tables must be fresh (TavDocInit).
void TavDocRebuild(TavDoc* doc, uint16_t mode);
// The entry of an object found by its label: the last label of a number
// wins.
void TavDocRebuildNoteObject(TavDoc* doc, uint32_t number, uint16_t generation, int32_t offset);
// One entry of a cross-reference table found by the scan.
void TavDocRebuildNoteXrefEntry(TavDoc* doc, uint32_t number, uint16_t generation, int32_t offsetField,
                                uint16_t isFree);
// Numbers nothing defined become free for good (generation 65,535); free
// entries are linked into the free list in ascending order from entry 0.
void TavDocRebuildFreeList(TavDoc* doc);
