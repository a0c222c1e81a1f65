// How a decoding filter reads the stream below: span by span straight from
// that stream's buffer, giving back what it did not use, so that bytes after
// a filter's end-of-data mark stay in the stream below for its next reader.
#pragma once

#include <cstdint>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/CodecSpans.h"

struct TavFilterInput {
    // A byte a fill answered without holding it in its buffer, or -1.
    int16_t held;
    uint8_t heldByte;
};

inline void TavFilterInputStart(TavFilterInput* input)
{
    input->held = -1;
}

// Points [*at, *end) at readable bytes, refilling the source when its buffer
// is used up; false at the source's end (its end or error flag, or a fill
// that answers -1). A fill may raise (a file read failing).
inline bool TavFilterInputNext(QSStm* source, TavFilterInput* input, const uint8_t** at, const uint8_t** end)
{
    if (input->held >= 0) {
        *at = &input->heldByte;
        *end = *at + 1;
        return true;
    }
    if (source->count <= 0) {
        if (source->endFlag || source->errorFlag || !source->procs->fillAndGet)
            return false;
        const int c = source->procs->fillAndGet(source);
        if (c == -1)
            return false;
        if (source->current && source->current > source->base && source->current[-1] == c && source->count >= 0) {
            --source->current;
            ++source->count;
        } else {
            input->held = 1;
            input->heldByte = static_cast<uint8_t>(c);
            *at = &input->heldByte;
            *end = *at + 1;
            return true;
        }
    }
    *at = source->current;
    *end = source->current + source->count;
    return true;
}

// TavFilterInputNext into a codec's input: [in, inEnd), last at the
// source's end, sourceFailed when that end is an error. Answers whether
// there was more.
inline bool TavFilterInputToSpans(QSStm* source, TavFilterInput* input, TavCodecSpans* spans)
{
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    const bool more = TavFilterInputNext(source, input, &at, &end);
    spans->in = at;
    spans->inEnd = end;
    spans->last = !more;
    spans->sourceFailed = !more && source->errorFlag != 0;
    return more;
}

// Gives back what a span from TavFilterInputNext left unused: [at, end).
inline void TavFilterInputUsed(QSStm* source, TavFilterInput* input, const uint8_t* at, const uint8_t* end)
{
    if (input->held >= 0) {
        if (at == end)
            input->held = -1;
        return;
    }
    source->current = const_cast<uint8_t*>(at);
    source->count = static_cast<int16_t>(end - at);
}
