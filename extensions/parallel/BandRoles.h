// How one host routine's arguments are cut into bands: the role of every
// argument, written as text ("P5 P6 R c c c") and read at compile time into
// a Shape; the band values of the arguments; their places in a 256-byte
// band block. No Win32: the arithmetic is also built and tested natively.
//
// Roles, one token per argument, in the host routine's order (k and j are
// argument numbers from 1):
//   R Ru R32    the row count: signed 16-bit, unsigned 16-bit, 32-bit
//   Pk PkL      a pointer advanced by band start x argument k (16-bit / 32-bit stride)
//   Pjxk        a pointer advanced by band start x argument j x argument k
//   Pjxkxk      the same with a third factor (argument k again, or another)
//   ...(m)      any of these times m more (argument k counts m-byte elements)
//   ...?        any of these, but a null pointer stays null in every band
//   Hk          a pointer to 16-bit samples: band start x argument k bytes, made even
//   T1 T2 T4 T32  a pointer to one entry of 1, 2, 4 or 32 bytes per row
//   Y+ Y-       a 16-bit row coordinate raised or lowered by band start
//   b c C       passed unchanged: 8-bit, 16-bit, 32-bit
// Every argument reaches a cdecl routine as one 32-bit stack word; 8- and
// 16-bit ones have undefined upper bits, so they are narrowed before use.
#pragma once

#include <stdint.h>

namespace band {

enum Role : uint8_t {
    kCount16,
    kCountU16,
    kCount32,
    kPlane16,       // Pk
    kPlane32,       // PkL
    kPlaneProduct,  // Pjxk
    kHalf,          // Hk
    kEntry,         // T1, T2, T4 (k holds the entry size)
    kRowUp,         // Y+
    kRowDown,       // Y-
    kByte,          // b
    kShort,         // c
    kLong,          // C
};

struct Arg {
    uint8_t role = kLong;
    uint8_t k = 0;        // stride argument (from 1) or entry size
    uint8_t j = 0;        // first factor of Pjxk
    uint8_t third = 0;    // third factor of Pjxkxk (an argument from 1), 0: none
    uint8_t scale = 1;    // bytes per element the stride counts
    bool nullable = false;
    uint8_t width = 4;    // bytes in the band block
    uint8_t offset = 0;   // place in the band block
};

constexpr int kMaxArgs = 24;
constexpr int kBlockBytes = 256;

struct Shape {
    int argc = 0;
    int countArg = -1;   // index from 0 of the count
    int front = 0;       // bytes in front of the arguments in the block (a routine address)
    int bytes = 0;       // block bytes the arguments take
    bool valid = true;
    Arg args[kMaxArgs] = {};
};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr int ReadNumber(const char* text, int& at)
{
    int value = 0;
    while (IsDigit(text[at]))
        value = value * 10 + (text[at++] - '0');
    return value;
}

// The roles of text; routineInFront leaves four bytes at the block's start
// for the address of the host routine (the shared splitters').
constexpr Shape ParseShape(const char* text, bool routineInFront = false)
{
    Shape s;
    s.front = routineInFront ? 4 : 0;
    int at = 0, place = s.front;
    while (text[at]) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        if (s.argc == kMaxArgs) {
            s.valid = false;
            return s;
        }
        Arg a;
        const char c = text[at++];
        if (c == 'R') {
            if (text[at] == 'u') {
                ++at;
                a.role = kCountU16;
            } else if (text[at] == '3' && text[at + 1] == '2') {
                at += 2;
                a.role = kCount32;
            } else
                a.role = kCount16;
            if (s.countArg >= 0)
                s.valid = false;
            s.countArg = s.argc;
        } else if (c == 'P') {
            const int first = ReadNumber(text, at);
            if (text[at] == 'x') {
                ++at;
                a.role = kPlaneProduct;
                a.j = (uint8_t)first;
                a.k = (uint8_t)ReadNumber(text, at);
                if (text[at] == 'x') {
                    ++at;
                    a.third = (uint8_t)ReadNumber(text, at);
                    if (a.third == 0)
                        s.valid = false;
                }
            } else if (text[at] == 'L') {
                ++at;
                a.role = kPlane32;
                a.k = (uint8_t)first;
            } else {
                a.role = kPlane16;
                a.k = (uint8_t)first;
            }
            if (text[at] == '(') {
                ++at;
                a.scale = (uint8_t)ReadNumber(text, at);
                if (text[at] != ')' || a.scale == 0)
                    s.valid = false;
                else
                    ++at;
            }
            if (text[at] == '?') {
                ++at;
                a.nullable = true;
            }
            if (first == 0)
                s.valid = false;
        } else if (c == 'H') {
            a.role = kHalf;
            a.k = (uint8_t)ReadNumber(text, at);
        } else if (c == 'T') {
            a.role = kEntry;
            a.k = (uint8_t)ReadNumber(text, at);
            if (a.k != 1 && a.k != 2 && a.k != 4 && a.k != 32)
                s.valid = false;
        } else if (c == 'Y') {
            a.role = text[at] == '-' ? kRowDown : kRowUp;
            if (text[at] != '+' && text[at] != '-')
                s.valid = false;
            ++at;
        } else if (c == 'b')
            a.role = kByte;
        else if (c == 'c')
            a.role = kShort;
        else if (c == 'C')
            a.role = kLong;
        else {
            s.valid = false;
            return s;
        }
        if (text[at] && text[at] != ' ')
            s.valid = false;
        a.width = a.role == kByte ? 1
                  : (a.role == kCount16 || a.role == kCountU16 || a.role == kShort || a.role == kRowUp ||
                     a.role == kRowDown)
                      ? 2
                      : 4;
        place = (place + a.width - 1) / a.width * a.width;   // natural alignment by width
        a.offset = (uint8_t)place;
        place += a.width;
        s.args[s.argc++] = a;
    }
    s.bytes = place;
    if (s.countArg < 0 || place > kBlockBytes)
        s.valid = false;
    for (int i = 0; i < s.argc; ++i) {
        const Arg& a = s.args[i];
        const bool strided = a.role == kPlane16 || a.role == kPlane32 || a.role == kPlaneProduct || a.role == kHalf;
        if (strided && (a.k < 1 || a.k > s.argc || (a.role == kPlaneProduct && (a.j < 1 || a.j > s.argc)) ||
                        a.third > s.argc))
            s.valid = false;
    }
    return s;
}

// An argument's value as its own width reads it: 8-bit zero-extended,
// 16-bit sign-extended (the unsigned count zero-extended), 32-bit whole.
inline int32_t WidthValue(const Arg& a, uint32_t word)
{
    if (a.width == 1)
        return (int32_t)(uint8_t)word;
    if (a.width == 2)
        return a.role == kCountU16 ? (int32_t)(uint16_t)word : (int32_t)(int16_t)word;
    return (int32_t)word;
}

inline int32_t CountOf(const Shape& s, const uint32_t* args)
{
    return WidthValue(s.args[s.countArg], args[s.countArg]);
}

// The rows of the bands: band for bands 0 to n-2, the remainder for the
// last. A band of 0 or less (fewer rows than bands, or a negative count)
// is no split.
struct BandPlan {
    int32_t band = 0;
    int32_t last = 0;
    bool split = false;
};

inline BandPlan PlanBands(int32_t count, int n)
{
    BandPlan p;
    if (n < 2)
        return p;
    p.band = count / n;
    p.last = count - p.band * (n - 1);
    p.split = p.band > 0;
    return p;
}

// How a slot rounds its band before the split.
enum Rule : uint8_t {
    kEvenBands,       // count / n
    kFourRowBands,    // count / n with its two low bits cleared
    kMultipleBands,   // count / n rounded down to a multiple of an argument (0: as it is)
    kShortBands,      // a 32-bit count whose band the host routine keeps in 16 bits
};

// multiple: the value of the rounding argument (kMultipleBands only).
inline BandPlan PlanBands(int32_t count, int n, Rule rule, int32_t multiple)
{
    BandPlan p = PlanBands(count, n);
    if (n < 2)
        return p;
    if (rule == kFourRowBands)
        p.band &= ~3;
    else if (rule == kMultipleBands && multiple != 0)
        p.band -= p.band % multiple;
    p.last = count - p.band * (n - 1);
    p.split = p.band > 0;
    // A band past 16 bits would wrap in the host routine (80000 rows at
    // n = 2 would give -25536 and 105536): such a call runs whole.
    if (rule == kShortBands && p.band != (int16_t)p.band)
        p.split = false;
    return p;
}

// 32-bit products that wrap, as the host's pointer arithmetic does.
inline uint32_t Times(int32_t a, int32_t b) { return (uint32_t)a * (uint32_t)b; }

// Bytes one row moves a strided pointer (Pk, PkL, Pjxk, with their scale).
inline uint32_t StrideBytes(const Shape& s, const Arg& a, const uint32_t* args)
{
    uint32_t step;
    if (a.role == kPlane16)
        step = (uint32_t)(int32_t)(int16_t)args[a.k - 1];
    else if (a.role == kPlane32)
        step = args[a.k - 1];
    else {
        step = Times(WidthValue(s.args[a.j - 1], args[a.j - 1]), WidthValue(s.args[a.k - 1], args[a.k - 1]));
        if (a.third)
            step = Times((int32_t)step, WidthValue(s.args[a.third - 1], args[a.third - 1]));
    }
    return Times((int32_t)step, a.scale);
}

// The arguments of the band that starts at row start and holds rows rows.
inline void BandArguments(const Shape& s, const uint32_t* args, int32_t start, int32_t rows, uint32_t* out)
{
    for (int i = 0; i < s.argc; ++i) {
        const Arg& a = s.args[i];
        const uint32_t word = args[i];
        switch (a.role) {
        case kCount16:
        case kCountU16:
        case kCount32:
            out[i] = (uint32_t)rows;
            break;
        case kPlane16:
        case kPlane32:
        case kPlaneProduct:
            if (a.nullable && word == 0) {
                out[i] = 0;
                break;
            }
            out[i] = word + Times((int32_t)StrideBytes(s, a, args), start);
            break;
        case kHalf:
            out[i] = word + (Times(start, WidthValue(s.args[a.k - 1], args[a.k - 1])) & ~1u);
            break;
        case kEntry:
            out[i] = word + Times(start, a.k);
            break;
        case kRowUp:
            out[i] = (uint32_t)(int32_t)(int16_t)((uint32_t)word + (uint32_t)start);
            break;
        case kRowDown:
            out[i] = (uint32_t)(int32_t)(int16_t)((uint32_t)word - (uint32_t)start);
            break;
        default:
            out[i] = (uint32_t)WidthValue(a, word);
            break;
        }
    }
}

// Fields at their natural offsets, as wide as their roles.
inline void StoreBlock(const Shape& s, const uint32_t* args, uint8_t* block)
{
    for (int i = 0; i < s.argc; ++i) {
        const Arg& a = s.args[i];
        uint8_t* at = block + a.offset;
        if (a.width == 1)
            *at = (uint8_t)args[i];
        else if (a.width == 2)
            *(uint16_t*)at = (uint16_t)args[i];
        else
            *(uint32_t*)at = args[i];
    }
}

// The stack words of a block's fields, narrowed ones extended again.
inline void LoadBlock(const Shape& s, const uint8_t* block, uint32_t* args)
{
    for (int i = 0; i < s.argc; ++i) {
        const Arg& a = s.args[i];
        const uint8_t* at = block + a.offset;
        if (a.width == 1)
            args[i] = *at;
        else if (a.width == 2)
            args[i] = (uint32_t)WidthValue(a, *(const uint16_t*)at);
        else
            args[i] = *(const uint32_t*)at;
    }
}

}  // namespace band
