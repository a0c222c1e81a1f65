// The CCITT fax codec: one-dimensional Modified Huffman coding, mixed
// one- and two-dimensional coding with end-of-line codes and tag bits, and
// pure two-dimensional coding with its end-of-facsimile-block, over rows of
// 1-bit pixels. Plain C++: the caller gives the memory and the bytes, and
// every answer is a status; the filter streams and the dictionary readers
// are in FaxFilters.cpp.
#pragma once

#include <cstdint>

struct TavFaxParams {
    bool uncompressed = false;      // the uncompressed-mode extension is allowed
    int32_t k = 0;                  // < 0 two-dimensional, 0 one-dimensional, > 0 mixed
    bool endOfLine = false;         // every row starts with an end-of-line code
    bool encodedByteAlign = false;  // rows start on a byte (with endOfLine: their EOLs end one)
    uint16_t columns = 1728;
    uint16_t rows = 0;              // 0: until the data ends
    bool endOfBlock = true;         // the encoder writes the end marker
    bool blackIs1 = false;          // pixels: black 1, white 0
};

// Bytes of one row of pixels.
inline uint32_t TavFaxRowBytes(uint16_t columns)
{
    return (static_cast<uint32_t>(columns) + 7) / 8;
}

// ---- decoding ----

// Where the decoder's bytes come from: it reads [next, end) itself and asks
// for the following span when that is used up. On every return of
// TavFaxDecodeNext, next stands on the first byte not fully used when that
// byte lies in the span; unread is then offered the earlier whole bytes it
// still holds, the last one first (it keeps those unread refuses).
struct TavFaxInput {
    const uint8_t* next;
    const uint8_t* end;
    // Makes [next, end) the following bytes, at least one; false when the
    // source has no more (it ended or failed).
    bool (*more)(TavFaxInput* input);
    // Puts one byte back in front of next; false when there is no room.
    bool (*unread)(TavFaxInput* input, uint8_t byte);
    void* client;
};

enum TavFaxStatus : int {
    kTavFaxRow = 0,      // a row is in the row buffer
    kTavFaxEnded = 1,    // end marker, Rows reached, or the data ran out between rows
    kTavFaxDamaged = 2,  // this and every later call: nothing more
};

struct TavFaxDecoder;

// The size of the block a decoder lives in (its record, two lines of
// changing elements and the row).
uint32_t TavFaxDecoderSize(const TavFaxParams& params);
// Lays a decoder out in a block of TavFaxDecoderSize bytes aligned for
// pointers; the reference line starts as one white run.
TavFaxDecoder* TavFaxDecoderInit(void* block, const TavFaxParams& params);
// The row buffer, TavFaxRowBytes(columns) bytes.
uint8_t* TavFaxDecoderRow(TavFaxDecoder* decoder);
// Decodes the next row into the row buffer. The input's span may start
// empty; it is asked for more as needed.
TavFaxStatus TavFaxDecodeNext(TavFaxDecoder* decoder, TavFaxInput* input);
uint32_t TavFaxDecoderRowsDone(const TavFaxDecoder* decoder);

// ---- encoding ----

// Where the encoder's bytes go: it writes into [next, end) itself and calls
// put with a byte when the span is full, which stores it elsewhere and may
// give a new span.
struct TavFaxOutput {
    uint8_t* next;
    uint8_t* end;
    // false when the byte cannot be written.
    bool (*put)(TavFaxOutput* output, uint8_t byte);
    void* client;
};

struct TavFaxEncoder;

uint32_t TavFaxEncoderSize(const TavFaxParams& params);
TavFaxEncoder* TavFaxEncoderInit(void* block, const TavFaxParams& params);
// The row buffer that TavFaxEncodeRow codes, TavFaxRowBytes(columns) bytes.
uint8_t* TavFaxEncoderRow(TavFaxEncoder* encoder);
// Codes the row buffer (the bits after Columns are ignored). false when
// the output refused a byte; the encoder then refuses everything after.
bool TavFaxEncodeRow(TavFaxEncoder* encoder, TavFaxOutput* output);
// The alignment fill, the end marker when EndOfBlock is set, and zero bits
// to the next byte boundary, all handed to the output. false when the
// output refused a byte (or did earlier).
bool TavFaxEncodeFinish(TavFaxEncoder* encoder, TavFaxOutput* output);
uint32_t TavFaxEncoderRowsDone(const TavFaxEncoder* encoder);
