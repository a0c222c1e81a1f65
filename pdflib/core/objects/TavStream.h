// Reading stream objects, and the two stream kinds that read a shared base
// stream at a position of their own: the window (a byte range of the base)
// and the positioned stream (a filter chain over the base). Creating
// streams and giving them new data is declared in TavObj.h.
#pragma once

#include <cstdint>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavObj.h"

struct TavEntry;

// Modes of TavStreamOpenStm.
enum : uint16_t {
    kTavStreamRaw = 0,        // the bytes as they lie in the file
    kTavStreamDeciphered = 1, // deciphered with the object's key
    kTavStreamDecoded = 2,    // deciphered, then through the Filter chain
};

// The stream's body; tavErrExpectedStream for anything else.
TavStreamRec* TavStreamBody(TavObj stream, TavEntry** entry);
// The dictionary when it resolves to a dictionary, else null.
TavObj TavStreamDict(TavObj stream);
// The dictionary's Length (tavErrExpectedNumber when missing or no number).
int32_t TavStreamLength(TavObj stream);
// A new stream reading the stream's bytes in `mode`; close it with
// QSStmClose (the document's shared streams stay open).
QSStm* TavStreamOpenStm(TavObj stream, uint16_t mode);
// Up to count decoded bytes into buffer; answers how many were read.
int32_t TavStreamReadBytes(TavObj stream, void* buffer, int32_t count);

// A window of `length` bytes of base from `start`: length 0 is empty, a
// negative length reads to the base's end; a negative start reads the base
// from where it stands (sequentially) instead of seeking. Otherwise the
// base's position is kept as it was around every fill, so that windows on
// one base read in any interleaving. Closing a window leaves base open.
QSStm* TavWindowStmOpen(int32_t length, QSStm* base, int32_t start);
// Lets the chain `top` (stacked on base) read base from `start` at its own
// position, restoring the base's position around every fill. Closing it
// closes the chain above base, not base.
QSStm* TavPositionedStmOpen(QSStm* top, QSStm* base, int32_t start);

constexpr uint32_t kTavWindowBufferMax = 4096;
constexpr uint32_t kTavWindowBufferMin = 512;
