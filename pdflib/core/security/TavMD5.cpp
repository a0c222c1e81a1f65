// MD5 over 64-byte blocks, words little-endian whatever the host's order.
#include "pdflib/core/security/TavMD5.h"

#include <cstring>

namespace {

// floor(|sin(i + 1)| x 2^32), i = 0..63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Both shifts need n between 1 and 31, since shifting a 32-bit value by 32 is undefined; the
// amounts in kShift run from 4 to 23.
inline uint32_t Rotate(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t Word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Word(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        if (i < 16) {
            f = (b & c) | (~b & d);
            k = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round reads the 16 words in its own order. Here i = 16, 17, 18 gives k = 1, 6,
            // 11, and the mask wraps the index back into x.
            k = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            k = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            k = (7 * i) & 15;
        }
        // Computed before the four words move along, because it needs the old a. i >> 4 picks the
        // round and i & 3 the rotation: i = 21 uses kShift[1][1], which is 9.
        const uint32_t rotated = Rotate(a + f + kSine[i] + x[k], kShift[i >> 4][i & 3]);
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    // Adding to the incoming state, rather than replacing it, chains this block to those before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void QSMD5Init(QSMD5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
    memset(context->buffer, 0, sizeof context->buffer);
}

void QSMD5Update(QSMD5Context* context, const void* bytes, uint32_t count)
{
    if (count == 0)
        return;  // bytes may then be null
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    // count holds bits, so >> 3 gives bytes and & 63 the fill of buffer. A wrapped low word does
    // no harm, as 2^32 bits is a whole number of blocks.
    uint32_t used = (context->count[0] >> 3) & 63;
    const uint32_t bitsLow = count << 3;
    context->count[0] += bitsLow;
    // An unsigned sum smaller than what was added has wrapped, so one is carried.
    if (context->count[0] < bitsLow)
        ++context->count[1];
    // These are the bits that count << 3 lost: 0x20000000 bytes add 0 to the low word and 1 to the
    // high one.
    context->count[1] += count >> 29;
    if (used) {
        const uint32_t room = 64 - used;
        if (count < room) {
            memcpy(context->buffer + used, in, count);
            return;
        }
        memcpy(context->buffer + used, in, room);
        Transform(context->state, context->buffer);
        in += room;
        count -= room;
        used = 0;
    }
    for (; count >= 64; in += 64, count -= 64)
        Transform(context->state, in);
    // Fewer than 64 bytes are left and buffer holds nothing pending, so they go to its start and
    // wait for the next call.
    memcpy(context->buffer, in, count);
}

void QSMD5Final(uint8_t digest[kQSMD5DigestSize], QSMD5Context* context)
{
    uint8_t length[8];
    // The length is taken before padding, because the updates below raise count as well.
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<uint8_t>(context->count[0] >> (8 * i));
        length[4 + i] = static_cast<uint8_t>(context->count[1] >> (8 * i));
    }
    // A 1 bit, zeros up to 56 bytes modulo 64, then the bit count.
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t used = (context->count[0] >> 3) & 63;
    // The pad is 1 to 64 bytes long. With 55 bytes used it is 1; with 60 used it is 60, filling
    // that block and 56 bytes of another, where the length then fits.
    QSMD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    QSMD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
    memset(context, 0, sizeof *context);
}

void QSMD5(const void* bytes, uint32_t count, uint8_t digest[kQSMD5DigestSize])
{
    QSMD5Context context;
    QSMD5Init(&context);
    QSMD5Update(&context, bytes, count);
    QSMD5Final(digest, &context);
}
