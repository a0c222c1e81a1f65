// Null-safe routines: a null first argument compares equal, a null second
// one compares greater.
#include "pdflib/core/QSUtil.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSMemory.h"

namespace {

int Sign(int difference)
{
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// Folds only ASCII a to z, so the result does not change with the C locale as toupper's could.
int Upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

}  // namespace

int FSmemcmpSafe(const void* a, const void* b, size_t n)
{
    if (!a)
        return 0;
    if (!b)
        return 1;
    // memcmp promises only the sign of its result; Sign turns it into exactly -1, 0 or 1.
    return Sign(memcmp(a, b, n));
}

const void* FSmemchrSafe(const void* block, int byte, size_t n)
{
    return block ? memchr(block, byte, n) : nullptr;
}

size_t FSstrlenSafe(const char* string)
{
    return string ? strlen(string) : 0;
}

char* FSstrcpySafe(char* destination, const char* source)
{
    if (destination && source)
        strcpy(destination, source);
    return destination;
}

char* FSstrncpySafe(char* destination, const char* source, size_t n)
{
    if (destination && source)
        strncpy(destination, source, n);
    return destination;
}

int FSstrcmpSafe(const char* a, const char* b)
{
    if (!a)
        return 0;
    if (!b)
        return 1;
    return Sign(strcmp(a, b));
}

int FSstrncmpSafe(const char* a, const char* b, size_t n)
{
    if (!a)
        return 0;
    if (!b)
        return 1;
    return Sign(strncmp(a, b, n));
}

// Unlike the case-sensitive comparisons, this answers the raw difference of the upper-case codes:
// "a" against "C" gives 65 - 67 = -2. Callers can rely on the sign only.
int FSstrnicmpSafe(const char* a, const char* b, size_t n)
{
    if (!a)
        return 0;
    if (!b)
        return 1;
    for (size_t i = 0; i < n; ++i) {
        const int x = Upper(static_cast<unsigned char>(a[i]));
        const int y = Upper(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x - y;
        // Here x equals y, so both strings end together; going on would read past their
        // terminators.
        if (x == 0)
            return 0;
    }
    return 0;
}

int FSstricmpSafe(const char* a, const char* b)
{
    // The limit is never what stops the loop: a difference or the shared terminator does.
    return FSstrnicmpSafe(a, b, SIZE_MAX);
}

// The copy is a new block from QSMemAlloc that the caller owns. Null comes back for a null string,
// a string too long for the allocator or a failed allocation.
char* FSstrdup(const char* string)
{
    if (!string)
        return nullptr;
    const size_t length = strlen(string) + 1;
    // The allocator takes a 32-bit size. A longer length would be cut by the cast below, and
    // memcpy would then overrun the block.
    if (length > 0xFFFFFFFFu)
        return nullptr;
    char* copy = static_cast<char*>(QSMemAlloc(static_cast<uint32_t>(length)));
    if (copy)
        memcpy(copy, string, length);
    return copy;
}

const char* FSstrchrSafe(const char* string, int byte)
{
    return string ? strchr(string, byte) : nullptr;
}

const char* FSstrstrSafe(const char* string, const char* pattern)
{
    return string && pattern ? strstr(string, pattern) : nullptr;
}

char* FSstrcatSafe(char* destination, const char* source)
{
    if (destination && source)
        strcat(destination, source);
    return destination;
}

int FSsprintf(char* buffer, const char* format, ...)
{
    if (!buffer || !format)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    const int written = vsprintf(buffer, format, arguments);
    va_end(arguments);
    return written;
}

// Multiplies by 3 and adds each byte, modulo 65536: "ab" gives 97 x 3 + 98 = 389. Null and the
// empty string both give 0.
uint16_t QSStrHash3(const char* string)
{
    uint16_t h = 0;
    // Read as unsigned, so bytes above 127 hash alike whether plain char is signed or not.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(string); c && *c; ++c)
        h = static_cast<uint16_t>(h * 3 + *c);
    return h;
}

const void* QSMemSearch(const void* block, size_t length, const void* pattern, size_t patternLength)
{
    if (!block || (!pattern && patternLength))
        return nullptr;
    // An empty pattern matches at the start. This must come before the pattern's first byte is
    // read below.
    if (patternLength == 0)
        return block;
    if (patternLength > length)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    const uint8_t first = *static_cast<const uint8_t*>(pattern);
    for (size_t at = 0; at + patternLength <= length; ++at)
        if (bytes[at] == first && memcmp(bytes + at, pattern, patternLength) == 0)
            return bytes + at;
    return nullptr;
}

// Finds the last occurrence by walking down from the highest offset where the pattern fits. An
// empty pattern matches at block + length, one past the last byte.
const void* QSMemSearchBack(const void* block, size_t length, const void* pattern, size_t patternLength)
{
    if (!block || (!pattern && patternLength) || patternLength > length)
        return nullptr;
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    // The index is unsigned, so it is tested before it is decremented; offset 0 is still tried and
    // the loop ends without wrapping. Length 5 and pattern length 2 try offsets 3, 2, 1, 0.
    for (size_t at = length - patternLength + 1; at-- > 0;)
        if (memcmp(bytes + at, pattern, patternLength) == 0)
            return bytes + at;
    return nullptr;
}

// The buffer needs 12 bytes: "-2147483648" is 11 characters and the terminator.
void QSIntToString(int32_t value, char* buffer)
{
    if (buffer)
        sprintf(buffer, "%ld", static_cast<long>(value));
}

int32_t QSAtoi(const char* text)
{
    int32_t value = 0;
    QSCStringToInt(text, &value);
    return value;
}

// 0..32767 on every C library (glibc's rand() reaches 2^31 - 1).
int32_t PDRandom()
{
    return rand() & 0x7FFF;
}

void QSNoOp(...) {}

namespace {
QSTickSource gTickSource = nullptr;
}  // namespace

void QSSetTickSource(QSTickSource source)
{
    gTickSource = source;
}

QSTickSource QSGetTickSource()
{
    return gTickSource;
}
