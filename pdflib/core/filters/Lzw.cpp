// The LZW codec and its shared tables.
#include "pdflib/core/filters/Lzw.h"

#include <cstddef>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/TavFilters.h"

// Compresses and expands LZW data in pieces, keeping all state between calls in a TavLzwCoder.
// Start lends the coder a table block, shared if free and private otherwise, and End must give it
// back. The encoder finds known strings through the hash and holds its current match until the
// next call or TavLzwEncodeEnd; the decoder rebuilds the same table from the codes and parks the
// part of a string that does not fit the output. Both sides must grow the code width at the same
// code, or the bit stream falls out of step. The byte functions at the end connect the coders to
// streams.
struct TavLzwTables {
    TavLzwEntry entries[kTavLzwTableSize];
    // Must stay the last member: a private decoder block is allocated only up to this point.
    uint16_t hash[kTavLzwHashSize];  // 0 empty, else a code
};

namespace {

// One table block for the library, lent to one coder at a time; freed at
// shut-down, or when given back after shut-down asked for it while lent.
TavLzwTables* gShared = nullptr;
bool gSharedLent = false;
// Set only while the block is lent, and cleared when the block comes back and is freed.
bool gSharedFreeOnReturn = false;

constexpr uint32_t kEntriesOnly = static_cast<uint32_t>(offsetof(TavLzwTables, hash));

// The roots never change: entries 0-257 are made once per table block.
void StartRoots(TavLzwTables* tables)
{
    for (int32_t i = 0; i < kTavLzwFirstCode; ++i)
        tables->entries[i] = TavLzwEntry{0xFFFF, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
}

void Reset(TavLzwCoder* coder)
{
    // Old entries need no clearing, because codes from next upward are not looked up until they
    // are written again. The encoder's hash must be cleared, as it would still lead to them.
    coder->width = 9;
    coder->next = kTavLzwFirstCode;
    coder->previous = -1;
    if (coder->hash)
        memset(coder->hash, 0, sizeof(uint16_t) * kTavLzwHashSize);
}

// Grows the width when the compared value (the decoder's new next free code,
// the encoder's code just added) reaches 2^width - EarlyChange.
inline void WidthRule(TavLzwCoder* coder, int32_t compared)
{
    // With an early change of 1 the width goes from 9 to 10 at 511, with 0 at 512. It stops at 12
    // bits.
    if (coder->width < 12 && compared == (1 << coder->width) - coder->earlyChange)
        ++coder->width;
}

inline uint8_t* WriteCode(TavLzwCoder* coder, int32_t code, uint8_t* out)
{
    // Bits already written are not masked off; they move up, and the byte cast below ignores them.
    // At most 7 bits stay behind, so 7 + 12 fit easily.
    coder->bitBuffer = coder->bitBuffer << coder->width | static_cast<uint32_t>(code);
    coder->bitCount += coder->width;
    while (coder->bitCount >= 8) {
        coder->bitCount -= 8;
        *out++ = static_cast<uint8_t>(coder->bitBuffer >> coder->bitCount);
    }
    return out;
}

}  // namespace

void TavLzwCoderStart(TavLzwCoder* coder, bool encoder, int32_t earlyChange)
{
    // Cleared before any allocation that can raise, so TavLzwCoderEnd on a coder whose start
    // failed finds no block and returns.
    coder->tables = nullptr;
    coder->entries = nullptr;
    coder->hash = nullptr;
    coder->earlyChange = earlyChange;
    coder->bitBuffer = 0;
    coder->bitCount = 0;
    coder->encoder = encoder;
    coder->ended = false;
    coder->failed = false;
    coder->pendingAt = coder->pendingEnd = 0;
    TavFilterInputStart(&coder->input);
    TavLzwTables* tables;
    if (!gSharedLent && !gSharedFreeOnReturn) {
        if (!gShared) {
            gShared = static_cast<TavLzwTables*>(QSMemAllocOrRaise(sizeof(TavLzwTables)));
            StartRoots(gShared);
        }
        // Set only after the allocation has succeeded; a raise leaves the shared block absent and
        // not lent.
        gSharedLent = true;
        tables = gShared;
    } else {
        // A second coder running at the same time gets its own block. A decoder's block has no
        // hash, which is why its hash pointer stays null.
        tables = static_cast<TavLzwTables*>(QSMemAllocOrRaise(encoder ? sizeof(TavLzwTables) : kEntriesOnly));
        StartRoots(tables);
    }
    coder->tables = tables;
    coder->entries = tables->entries;
    coder->hash = encoder ? tables->hash : nullptr;
    Reset(coder);
    // Every encoded stream starts with a clear code.
    if (encoder) {
        // Placed in the bit buffer directly, as there is no output here yet. Its 9 bits leave with
        // the first code written.
        coder->bitBuffer = kTavLzwClearCode;
        coder->bitCount = 9;
    }
}

void TavLzwCoderEnd(TavLzwCoder* coder)
{
    // A second call does nothing, because the pointers are cleared below.
    if (!coder->tables)
        return;
    if (coder->tables == gShared) {
        gSharedLent = false;
        if (gSharedFreeOnReturn) {
            QSMemFree(gShared);
            gShared = nullptr;
            gSharedFreeOnReturn = false;
        }
    } else {
        QSMemFree(coder->tables);
    }
    coder->tables = nullptr;
    coder->entries = nullptr;
    coder->hash = nullptr;
}

void TavLZWReleaseTables()
{
    if (gSharedLent) {
        // The coder holding the block may go on using it; TavLzwCoderEnd frees it on return.
        gSharedFreeOnReturn = true;
        return;
    }
    if (gShared)
        QSMemFree(gShared);
    gShared = nullptr;
}

bool TavLzwSharedTablesExist()
{
    return gShared != nullptr;
}

bool TavLzwSharedTablesLent()
{
    return gSharedLent;
}

void TavLzwDecode(TavLzwCoder* coder, TavCodecSpans* spans)
{
    // The coder's fields live in locals through the loop: the byte stores
    // would otherwise make the compiler reload them after every byte.
    TavLzwEntry* entries = coder->entries;
    const uint8_t* in = spans->in;
    const uint8_t* inEnd = spans->inEnd;
    uint8_t* out = spans->out;
    uint8_t* outEnd = spans->outEnd;
    uint32_t bits = coder->bitBuffer;
    int32_t bitCount = coder->bitCount;
    int32_t width = coder->width;
    int32_t next = coder->next;
    int32_t previous = coder->previous;
    const int32_t earlyChange = coder->earlyChange;
    bool ended = coder->ended;
    bool failed = false;
    // The rest of a string cut off by the previous call comes out first. If it fills the output
    // again, the loop below does not run, so parked bytes are not overwritten.
    if (coder->pendingAt < coder->pendingEnd) {
        int32_t n = coder->pendingEnd - coder->pendingAt;
        if (n > outEnd - out)
            n = static_cast<int32_t>(outEnd - out);
        memcpy(out, coder->pending + coder->pendingAt, static_cast<size_t>(n));
        out += n;
        coder->pendingAt += n;
    }
    while (out < outEnd && !ended) {
        while (bitCount < width && in < inEnd) {
            bits = bits << 8 | *in++;
            bitCount += 8;
        }
        if (bitCount < width) {
            // Data that stops without an end-of-data code is damaged.
            if (spans->last)
                failed = ended = true;
            break;
        }
        bitCount -= width;
        // The oldest unread bits are on top; the shift drops the newer ones and the mask removes
        // bits already used.
        const int32_t code = static_cast<int32_t>(bits >> bitCount) & ((1 << width) - 1);
        if (code == kTavLzwClearCode) {
            width = 9;
            next = kTavLzwFirstCode;
            previous = -1;
            continue;
        }
        if (code == kTavLzwEndCode) {
            ended = true;
            break;
        }
        // A code past the table, or the next code before any string, names
        // nothing yet.
        if (code > next || (code == next && previous < 0)) {
            failed = ended = true;
            break;
        }
        // The first code after a clear has no string before it and adds no entry. At 4096 entries
        // the table is full, and decoding goes on without additions.
        if (previous >= 0 && next < 4096) {
            const TavLzwEntry before = entries[previous];
            // When the code is the very entry being made, its string is the previous one plus that
            // string's own first byte. After a clear, codes 65 and 258 give A, then AA.
            const uint8_t first = code == next ? before.first : entries[code].first;
            entries[next] = TavLzwEntry{static_cast<uint16_t>(previous), static_cast<uint16_t>(before.length + 1),
                                        first, before.first};
            ++next;
            // The same rule as WidthRule, on the local copies; the two must change together.
            if (width < 12 && next == (1 << width) - earlyChange)
                ++width;
        }
        previous = code;
        // The string back to front, into the output when it fits.
        const int32_t length = entries[code].length;
        if (length == 1) {
            *out++ = entries[code].suffix;
            continue;
        }
        const bool fits = length <= outEnd - out;
        // One string can reach 3839 bytes: a root of 1 byte, lengthened once by each of the 3838
        // codes from 258 to 4095. The pending buffer must hold that.
        uint8_t* to = fits ? out : coder->pending;
        int32_t at = code;
        // Each entry gives the last byte of its string and points to the shorter string before it.
        // The length ends the walk at a root, so the root's prefix 0xFFFF is not followed.
        for (int32_t k = length - 1; k >= 0; --k) {
            const TavLzwEntry& entry = entries[at];
            to[k] = entry.suffix;
            at = entry.prefix;
        }
        if (fits) {
            out += length;
        } else {
            const int32_t n = static_cast<int32_t>(outEnd - out);
            memcpy(out, to, static_cast<size_t>(n));
            out += n;
            // A string of 5 bytes with room for 2 sends 2 now and leaves positions 2 to 4 for the
            // next call.
            coder->pendingAt = n;
            coder->pendingEnd = length;
        }
    }
    coder->bitBuffer = bits & ((1u << bitCount) - 1u);
    coder->bitCount = bitCount;
    coder->width = width;
    coder->next = next;
    coder->previous = previous;
    coder->ended = ended;
    if (failed)
        coder->failed = true;
    spans->in = in;
    spans->out = out;
}

int32_t TavLzwEncode(TavLzwCoder* coder, const uint8_t* data, int32_t count, uint8_t* out)
{
    TavLzwEntry* entries = coder->entries;
    uint16_t* hash = coder->hash;
    uint8_t* at = out;
    // The match left open by the previous call continues, so the way input is split into calls
    // does not change the codes.
    int32_t prefix = coder->previous;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        // Probe from c x 32 in steps of prefix + 1, modulo 8191.
        int32_t h = c * 32;
        for (;;) {
            // The step comes before the first look: byte 65 after prefix 66 starts at 2080 and
            // tries 2147, then 2214. As 8191 is prime, the steps can reach every slot.
            h += prefix + 1;
            while (h >= kTavLzwHashSize)
                h -= kTavLzwHashSize;
            const int32_t slot = hash[h];
            // Zero can mark an empty slot because stored codes start above the roots.
            if (slot == 0) {
                hash[h] = static_cast<uint16_t>(coder->next);
                at = WriteCode(coder, prefix, at);
                if (coder->next >= kTavLzwEncoderLimit) {
                    // The new string is not entered; Reset also wipes the hash slot just filled.
                    // The clear code still goes out at the old width.
                    at = WriteCode(coder, kTavLzwClearCode, at);
                    Reset(coder);
                } else {
                    entries[coder->next].prefix = static_cast<uint16_t>(prefix);
                    entries[coder->next].suffix = c;
                    // Runs after the prefix was written and before next moves on, so the new width
                    // first applies to the following code, just as in the decoder.
                    WidthRule(coder, coder->next);
                    ++coder->next;
                }
                prefix = c;
                break;
            }
            // The longer string is known, so the match grows and nothing is written.
            if (entries[slot].prefix == prefix && entries[slot].suffix == c) {
                prefix = slot;
                break;
            }
        }
    }
    coder->previous = prefix;
    return static_cast<int32_t>(at - out);
}

int32_t TavLzwEncodeEnd(TavLzwCoder* coder, uint8_t* out)
{
    uint8_t* at = out;
    if (coder->previous >= 0) {
        at = WriteCode(coder, coder->previous, at);
        // The decoder adds an entry when it reads that code.
        WidthRule(coder, coder->next);
        coder->previous = -1;
    }
    // Without any data, the waiting clear code and this one give the bytes 80 40 40. The output
    // needs room for up to 4 bytes: 7 + 12 + 12 bits.
    at = WriteCode(coder, kTavLzwEndCode, at);
    if (coder->bitCount > 0) {
        *at++ = static_cast<uint8_t>(coder->bitBuffer << (8 - coder->bitCount));
        coder->bitCount = 0;
    }
    coder->bitBuffer = 0;
    return static_cast<int32_t>(at - out);
}

int32_t TavLZWDecodeBytes(QSStm* source, TavLzwCoder* coder, uint8_t* destination, int32_t count)
{
    TavCodecSpans spans;
    spans.out = destination;
    spans.outEnd = destination + count;
    // A failure also sets ended, so a short count can mean the end, damage or lack of input; the
    // coder's flags tell them apart.
    while (spans.out < spans.outEnd && !(coder->ended && coder->pendingAt == coder->pendingEnd)) {
        const bool more = TavFilterInputToSpans(source, &coder->input, &spans);
        const uint8_t* const end = spans.inEnd;
        TavLzwDecode(coder, &spans);
        // Tested after decoding, so the last span is still used.
        if (!more)
            break;
        TavFilterInputUsed(source, &coder->input, spans.in, end);
    }
    return static_cast<int32_t>(spans.out - destination);
}

bool TavLZWEncodeBytes(QSStm* target, TavLzwCoder* coder, const uint8_t* data, int32_t count)
{
    // 1024 input bytes give at most 1024 string codes of 12 bits, or 1536 bytes; the rest leaves
    // room for clear codes and leftover bits.
    uint8_t out[2 * 1024 + 4];
    for (int32_t done = 0; done < count;) {
        const int32_t n = count - done < 1024 ? count - done : 1024;
        const int32_t bytes = TavLzwEncode(coder, data + done, n, out);
        // A piece that only lengthens the current match gives no bytes, and the write is skipped.
        // After a failed write the coder has already moved past the piece, so the same data can't
        // simply be sent again.
        if (bytes > 0 && QSStmWrite(out, 1, static_cast<uint32_t>(bytes), target) != static_cast<uint32_t>(bytes))
            return false;
        done += n;
    }
    return true;
}
