// The JPEG codec: the sequential DCT process with Huffman coding and 8-bit
// samples, one line of interleaved components at a time. Plain C++ with no
// library layer: bytes come and go through callbacks, memory through an
// optional pair of procedures, and every entry answers a status; after a
// failure the codec keeps its message and answers kJpegFailed.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    kJpegOk = 0,
    kJpegLine = 1,  // a line is ready (decoder)
    kJpegEnd = 2,   // no further line (decoder); the image is complete (encoder)
    kJpegFailed = -1,
};

// The filter parameters, with their defaults.
struct JpegParams {
    int32_t columns = 0;          // samples per line (the encoder's width)
    int32_t rows = 0;             // lines (the encoder's height)
    int32_t colors = 0;           // components, 1 to 4
    int32_t qFactor = 0x6148;     // 16.16 quality scale of the encoder
    int32_t hSamples[4] = {1, 1, 1, 1};
    int32_t vSamples[4] = {1, 1, 1, 1};
    int32_t colorTransform = -1;  // -1: decided by the component count
};

// Working memory; null procedures mean the C heap. alloc answers null when
// it has no memory.
struct JpegMemory {
    void* (*alloc)(size_t size, void* client) = nullptr;
    void (*release)(void* block, void* client) = nullptr;
    void* client = nullptr;
};

// The decoder's input: pull answers the next bytes (at *data, valid until
// the next pull) and their number, 0 at the end of the source.
struct JpegSource {
    size_t (*pull)(const uint8_t** data, void* client);
    void* client;
};

// The encoder's output: push answers 0 when it took the bytes, 1 when the
// target failed, 2 when the target is at its end.
struct JpegSink {
    int (*push)(const uint8_t* data, size_t size, void* client);
    void* client;
};

// Longest line of components x width bytes (the streams' 16-bit count).
constexpr int32_t kJpegMaxLineBytes = 32767;

struct JpegDecoder;
struct JpegEncoder;

// What the decoder found in the frame and the current scan.
struct JpegFrameInfo {
    int32_t width;
    int32_t height;
    int32_t frameComponents;
    int32_t scanComponents;  // 0 before the first scan
    int32_t colorTransform;  // 0 none, 1 YCbCr, 2 YCCK, once a scan began
};

// The routines a decoder works with (JpegDecoding.h); null: its own.
struct JpegRoutines;

// Null only when the state itself cannot be allocated.
JpegDecoder* JpegDecoderCreate(const JpegParams& params, const JpegSource& source, const JpegMemory* memory,
                               const JpegRoutines* routines = nullptr);
// kJpegLine with the line (scan components x width bytes), kJpegEnd after
// the end of the image, or kJpegFailed.
int JpegDecoderNextLine(JpegDecoder* decoder, const uint8_t** line, int32_t* size);
void JpegDecoderInfo(const JpegDecoder* decoder, JpegFrameInfo* info);
const char* JpegDecoderMessage(const JpegDecoder* decoder);
void JpegDecoderDestroy(JpegDecoder* decoder);

// Null only when the state itself cannot be allocated; refused parameters
// leave it failed (JpegEncoderStatus, JpegEncoderMessage).
JpegEncoder* JpegEncoderCreate(const JpegParams& params, const JpegSink& sink, const JpegMemory* memory);
int JpegEncoderStatus(const JpegEncoder* encoder);
// The input line: columns x colors bytes, components interleaved.
uint8_t* JpegEncoderLine(JpegEncoder* encoder);
int32_t JpegEncoderLineSize(const JpegEncoder* encoder);
// Codes the input line: kJpegOk, kJpegEnd when the image is complete after
// it (or was before), or kJpegFailed.
int JpegEncoderPutLine(JpegEncoder* encoder);
// kJpegEnd when the image is complete, else kJpegFailed ("Premature close
// before EOI"): the output then has no end-of-image marker.
int JpegEncoderFinish(JpegEncoder* encoder);
const char* JpegEncoderMessage(const JpegEncoder* encoder);
void JpegEncoderDestroy(JpegEncoder* encoder);
