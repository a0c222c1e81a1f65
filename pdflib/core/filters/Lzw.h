// The LZW codec: codes of 9 to 12 bits, most significant bit first, with a
// clear code (256), an end-of-data code (257) and the EarlyChange rule, and
// the TIFF predictor 2 for data that uses it. The decoder stops after any
// output byte and goes on at the next call; the encoder finds strings
// through an open-addressing hash table. One code table (and hash table)
// serves the whole library: it is lent to one coder at a time, and coders
// made while it is lent get tables of their own. Needs no object layer.
#pragma once

#include <cstdint>

#include "pdflib/core/filters/CodecSpans.h"
#include "pdflib/core/filters/FilterInput.h"
#include "pdflib/core/filters/Predictor.h"

struct TavLzwParams {
    int32_t predictor = 1;  // only 2 changes the bytes
    int32_t columns = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t earlyChange = 1;  // 0 or 1
};

constexpr int32_t kTavLzwClearCode = 256;
constexpr int32_t kTavLzwEndCode = 257;
constexpr int32_t kTavLzwFirstCode = 258;
constexpr int32_t kTavLzwTableSize = 4097;
constexpr int32_t kTavLzwHashSize = 8191;
// The encoder writes a clear code rather than add an entry from here on.
constexpr int32_t kTavLzwEncoderLimit = 4093;

// A string of the table: its last byte, its first byte and its length, so
// that a string is written back to front straight into the output.
struct TavLzwEntry {
    uint16_t prefix;  // 0xFFFF for the roots
    uint16_t length;
    uint8_t suffix;
    uint8_t first;
};

struct TavLzwTables;

struct TavLzwCoder {
    TavLzwTables* tables;
    TavLzwEntry* entries;
    uint16_t* hash;  // encoder only
    int32_t width;
    int32_t next;      // next free code
    int32_t previous;  // decoder: last code; encoder: the current string; -1 none
    int32_t earlyChange;
    uint32_t bitBuffer;
    int32_t bitCount;
    bool encoder;
    bool ended;   // decoder: the end-of-data code, or input failed
    bool failed;  // decoder: the source ended or broke off, or a code named no string
    // Decoder: the rest of a string that did not fit the output.
    int32_t pendingAt, pendingEnd;
    TavFilterInput input;  // for TavLZWDecodeBytes
    uint8_t pending[kTavLzwTableSize];
};

// Takes the shared tables when they are free, else tables of its own (the
// decoder needs no hash table). Raises genErrNoMemory.
void TavLzwCoderStart(TavLzwCoder* coder, bool encoder, int32_t earlyChange);
// Gives back or frees the tables.
void TavLzwCoderEnd(TavLzwCoder* coder);

// Decodes until the output is full, the input is used up or the data ends.
void TavLzwDecode(TavLzwCoder* coder, TavCodecSpans* spans);
// Room: 2 x count + 4 bytes (at most one code and a clear code a byte).
int32_t TavLzwEncode(TavLzwCoder* coder, const uint8_t* data, int32_t count, uint8_t* out);
// The last string, the end-of-data code and the last bits: at most 6 bytes.
int32_t TavLzwEncodeEnd(TavLzwCoder* coder, uint8_t* out);

// The same over streams: bytes produced (fewer than asked when the data
// ends or fails); codes written into the target as whole bytes (false when
// the target refused them).
int32_t TavLZWDecodeBytes(QSStm* source, TavLzwCoder* coder, uint8_t* destination, int32_t count);
bool TavLZWEncodeBytes(QSStm* target, TavLzwCoder* coder, const uint8_t* data, int32_t count);

// The filter streams. Parameters the filter cannot honour (EarlyChange
// other than 0 and 1; with Predictor 2 at 1, 2, 4 or 8 bits, Colors outside
// 1-4, Columns below 1, or a row too long for 32 bits) fail the stream at its
// first fill or put.
QSStm* TavLzwDecodeStmOpen(QSStm* source, const TavLzwParams& params);
QSStm* TavLzwEncodeStmOpen(QSStm* target, const TavLzwParams& params);

// The shared tables' state, for tests: made and lent.
bool TavLzwSharedTablesExist();
bool TavLzwSharedTablesLent();
