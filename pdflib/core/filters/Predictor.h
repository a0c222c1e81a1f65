// Predictors: the TIFF predictor 2 (horizontal differences per colour
// component, at 1, 2, 4 or 8 bits) and the PNG predictors 10 to 15 (a type
// byte before each row, then the row filtered with None, Sub, Up, Average or
// Paeth). A predictor state undoes them after decompression or applies them
// before compression, one chunk at a time; position, running values and the
// previous row carry over from chunk to chunk, so chunks may end anywhere.
// Needs no object layer: a filter fills the parameters from its dictionary.
#pragma once

#include <cstdint>

struct TavPredictorParams {
    int32_t predictor = 1;  // 0 or 1 none, 2 TIFF, 10-15 PNG
    int32_t columns = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t encode = 0;  // 0 decode, 1 encode
};

struct TavPredictorState;

// True when TavPredictorOpen would make a state: predictor 0-2 or 10-15;
// with 2 or more, columns, colors and depth of 1 or more whose row of
// bits (depth x colors x columns, plus 7) fits 32-bit signed arithmetic;
// with 2, a depth of 1, 2, 4 or 8.
bool TavPredictorAccepts(const TavPredictorParams& params);

// Where a state's one block comes from: allocate answers a zero-filled
// block of size bytes, or raises through the caller's own error mechanism
// (null is taken as refused parameters); release frees it.
struct TavPredictorMemory {
    void* (*allocate)(uint64_t size, void* client);
    void (*release)(void* block, void* client);
    void* client;
};

// A zero-started state, or null when the parameters are refused (a filter
// then fails at its first fill or put). bufferSize is the largest chunk the
// caller passes. Raises genErrNoMemory (the library's heap).
TavPredictorState* TavPredictorOpen(const TavPredictorParams& params, int32_t bufferSize);
// The same with the caller's memory.
TavPredictorState* TavPredictorOpenWith(const TavPredictorParams& params, int32_t bufferSize,
                                        const TavPredictorMemory& memory);
void TavPredictorClose(TavPredictorState* state);

// Predicts one chunk. data and count are in-out: on return they describe
// the output, in place for decoding and for TIFF encoding, in the state's
// own buffer for PNG encoding (a type byte joins each row). Answers 0, or
// -1 when a PNG row type above 4 is decoded (the output then ends before
// it) or a PNG chunk to encode is larger than bufferSize (none is output).
int TavPredictorRow(uint8_t** data, int32_t* count, TavPredictorState* state);

// Bytes of one row (no PNG type byte) of a state.
int32_t TavPredictorBytesPerRow(const TavPredictorState* state);
