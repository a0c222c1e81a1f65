// MD5 message digest (RFC 1321): the Standard security handler's key
// derivation, the per-object keys, and the raw digests of stream bodies.
// Needs nothing but the C++ library.
#pragma once

#include <cstdint>

struct QSMD5Context {
    uint32_t state[4];
    uint32_t count[2];  // bits hashed, low word first
    uint8_t buffer[64];
};

constexpr uint32_t kQSMD5DigestSize = 16;

void QSMD5Init(QSMD5Context* context);
void QSMD5Update(QSMD5Context* context, const void* bytes, uint32_t count);
// Writes the 16-byte digest and clears the context.
void QSMD5Final(uint8_t digest[kQSMD5DigestSize], QSMD5Context* context);

// The digest of one block in one call.
void QSMD5(const void* bytes, uint32_t count, uint8_t digest[kQSMD5DigestSize]);
