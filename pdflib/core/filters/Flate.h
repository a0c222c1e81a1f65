// The Flate codec: zlib's inflate and deflate with the library's memory.
// zlib's allocator answers null when no memory is left (nothing is ever
// raised through zlib); a call that answers Z_MEM_ERROR raises
// genErrNoMemory here, after zlib has returned. Needs no object layer: the
// filter streams over it take a plain parameter record.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "pdflib/core/QSStm.h"

struct TavFlateParams {
    int32_t predictor = 1;
    int32_t columns = 1;
    int32_t colors = 1;
    int32_t bitsPerComponent = 8;
    int32_t effort = -1;  // encoder only: -1 zlib's default, 0-9 its levels
};

// zlib's level, window bits and memory level for an Effort (clamped to -1..9).
struct TavDeflateSettings {
    int level;
    int windowBits;
    int memoryLevel;
};
TavDeflateSettings TavDeflateSettingsForEffort(int32_t effort);

struct TavFlateCodec {
    z_stream z;
    uint16_t initialised;  // inflate or deflate set up and not yet ended
};

// Each answers zlib's result (Z_OK 0, Z_STREAM_END 1, anything else a
// failure) and raises genErrNoMemory where zlib answered Z_MEM_ERROR. The
// caller sets the codec's input and output before each step and may have
// to put the stream it feeds from in order before a raise: the steps
// answer Z_MEM_ERROR instead of raising it.
int TavFlateInflateInit(TavFlateCodec* codec);
int TavFlateInflateStep(TavFlateCodec* codec);  // no flushing; Z_MEM_ERROR is answered
int TavFlateInflateEnd(TavFlateCodec* codec);
int TavFlateDeflateInit(TavFlateCodec* codec, int32_t effort);
int TavFlateDeflateStep(TavFlateCodec* codec, bool finish);  // Z_MEM_ERROR is answered
int TavFlateDeflateEnd(TavFlateCodec* codec);
// Raises genErrNoMemory for Z_MEM_ERROR, else answers result.
int TavFlateCheckMemory(int result);

// The filter streams (4,096-byte buffers), opened on the stream below
// with plain parameters; the stream chain's opens read them from a
// parameter dictionary. A decoder reads its compressed bytes in place from
// the source's buffer and gives back what zlib did not take, so after the
// end of the data the source stands right behind it. Damage ends a stream
// with its error flag after the bytes decoded before it were delivered;
// parameters the predictor refuses fail the stream at its first fill or
// put. Raise genErrNoMemory.
QSStm* TavFlateDecodeStmOpen(QSStm* source, const TavFlateParams& params);
QSStm* TavFlateEncodeStmOpen(QSStm* target, const TavFlateParams& params);
