// The ASCIIHex, ASCII85 and RunLength codecs: a state record each and a
// function that moves bytes from an input span to an output span. Decoders
// stop at their end-of-data mark without reading past it, so what follows
// stays in the source; they keep an ended and a damaged mark. Encoders
// write into room the caller sizes by the bound each one names. Needs
// neither the object layer nor the platform.
#pragma once

#include <cstdint>

#include "pdflib/core/filters/CodecSpans.h"

struct TavHexDecoder {
    bool ended;
    bool damaged;
    int16_t high;  // the pending first digit of a byte, or -1
};
void TavHexDecoderStart(TavHexDecoder* decoder);
// Runs until the output is full, the input is used up or the data ends.
void TavHexDecode(TavHexDecoder* decoder, TavCodecSpans* spans);

struct TavHexEncoder {
    int32_t lineDigits;  // digits on the current line
};
void TavHexEncoderStart(TavHexEncoder* encoder);
// Room: 2 x count + 2 x (count / 32 + 1). Answers the bytes written.
int32_t TavHexEncode(TavHexEncoder* encoder, const uint8_t* data, int32_t count, uint8_t* out);
// The end mark ">"; answers 1.
int32_t TavHexEncodeEnd(TavHexEncoder* encoder, uint8_t* out);

struct TavA85Decoder {
    bool ended;
    bool damaged;
    bool tilde;          // "~" read, its ">" not yet
    int8_t digits;       // digits of the current group
    uint32_t value;      // the group so far, as digits x 85 powers
};
void TavA85DecoderStart(TavA85Decoder* decoder);
// As TavHexDecode; the output's room is whole groups (a multiple of 4,
// at least 4) while the data goes on.
void TavA85Decode(TavA85Decoder* decoder, TavCodecSpans* spans);

struct TavA85Encoder {
    int32_t lineChars;  // characters on the current line
    uint8_t group[4];
    int32_t held;       // bytes of group
};
void TavA85EncoderStart(TavA85Encoder* encoder);
// Room: 5 x (count / 4 + 1) + 2 x (count / 52 + 1) bytes.
int32_t TavA85Encode(TavA85Encoder* encoder, const uint8_t* data, int32_t count, uint8_t* out);
// The final partial group and "~>": at most 6 bytes.
int32_t TavA85EncodeEnd(TavA85Encoder* encoder, uint8_t* out);

struct TavRunLengthDecoder {
    bool ended;
    bool damaged;
    int16_t literal;  // bytes of the current literal still to copy
    int16_t repeat;   // length of a repeat run whose byte is still to come (0: none)
};
void TavRunLengthDecoderStart(TavRunLengthDecoder* decoder);
// A run or literal that does not fit the output's room is left in the input
// for the next call (so at least 128 bytes of room always advance).
void TavRunLengthDecode(TavRunLengthDecoder* decoder, TavCodecSpans* spans);

struct TavRunLengthEncoder {
    int32_t recordLength;  // 0 or less: no record boundaries
    int32_t countdown;     // bytes to the next record boundary
    int32_t literalLength;
    int32_t runLength;
    uint8_t runByte;
    uint8_t literal[128];
};
void TavRunLengthEncoderStart(TavRunLengthEncoder* encoder, int32_t recordLength);
// Room: count + count / 64 + 260 bytes.
int32_t TavRunLengthEncode(TavRunLengthEncoder* encoder, const uint8_t* data, int32_t count, uint8_t* out);
// What is pending and the end-of-data byte 128: at most 134 bytes.
int32_t TavRunLengthEncodeEnd(TavRunLengthEncoder* encoder, uint8_t* out);

// The filter streams over the codecs (the object layer's opens call these).
struct QSStm;
QSStm* TavHexDecodeStmOpen(QSStm* source);
QSStm* TavHexEncodeStmOpen(QSStm* target);
QSStm* TavA85DecodeStmOpen(QSStm* source);
QSStm* TavA85EncodeStmOpen(QSStm* target);
QSStm* TavRunLengthDecodeStmOpen(QSStm* source);
QSStm* TavRunLengthEncodeStmOpen(QSStm* target, int32_t recordLength);
