/*
 * Splits zero-terminated lines into words and numbers, does saturating fixed-point arithmetic, and
 * reads lines or raw bytes from a source through one buffer. The word functions hand back the
 * position after what they consumed, so calls chain until one answers NULL. ReadLine and ReadRaw
 * share the reader's buffer, position, remaining limit and end mark, so a caller can switch from
 * lines to raw bytes without losing data. LinesStart has to run before either of them.
 */
#include "pagereader/eps/VRSDLText.h"

#include <math.h>

namespace vrsdl {

// A word longer than out is cut, but the text is still passed to the word's real end, so the next
// call does not start in the middle of it. With no word left, out becomes an empty string.
const char* NextWord(const char* text, char* out, size_t size)
{
    while (Blank(*text)) ++text;
    if (!*text) {
        if (size) out[0] = 0;
        return nullptr;
    }
    size_t n = 0;
    while (*text && !Blank(*text)) {
        if (n + 1 < size) out[n++] = *text;
        ++text;
    }
    if (size) out[n] = 0;
    return text;
}

bool NthWord(const char* line, int n, char* out, size_t size)
{
    const char* at = line;
    for (int i = 0; i < n; ++i) {
        at = NextWord(at, out, size);
        if (!at) return false;
    }
    return true;
}

int WordCount(const char* text)
{
    int count = 0;
    while (*text) {
        while (Blank(*text)) ++text;
        if (!*text) break;
        ++count;
        while (*text && !Blank(*text)) ++text;
    }
    return count;
}

// Takes the longest number at the front and leaves the rest to the caller: "12ab" gives 12 and the
// text "ab". "5." and ".5" are numbers; "-", "." and "+1" are not, and then *value is untouched.
const char* ParseNumber(const char* text, double* value)
{
    bool negative = *text == '-';
    if (negative) ++text;
    double whole = 0;
    int digits = 0;
    while (*text >= '0' && *text <= '9') {
        whole = whole * 10 + (*text++ - '0');
        ++digits;
    }
    if (*text == '.') {
        ++text;
        double scale = 0.1;
        while (*text >= '0' && *text <= '9') {
            whole += (*text++ - '0') * scale;
            scale *= 0.1;
            ++digits;
        }
    }
    if (!digits) return nullptr;
    *value = negative ? -whole : whole;
    return text;
}

// High digit first, and no terminating zero: byte 0x1F becomes the two characters 1F.
void Hex(const uint8* bytes, uint32 count, char* out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (uint32 i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}

Fixed FixedMultiply(Fixed a, Fixed b)
{
    // The 64-bit product has 32 fraction bits, and the shift drops 16: 0.5 times 255 is 0x8000
    // times 0xFF0000, giving 0x7F8000, or 127.5.
    int64_t product = (static_cast<int64_t>(a) * b) >> 16;
    if (product > INT32_MAX) return INT32_MAX;
    if (product < INT32_MIN) return INT32_MIN;
    return static_cast<Fixed>(product);
}

Fixed FixedFromDouble(double value)
{
    double scaled = value * 65536.0;
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    return static_cast<Fixed>(scaled);
}

Fixed FixedDivide(Fixed a, Fixed b)
{
    // Division by zero saturates by the sign of a; 0 / 0 gives the maximum.
    if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
    return FixedFromDouble(static_cast<double>(a) / b);
}

Frac FracMultiply(Frac a, Frac b)
{
    int64_t product = (static_cast<int64_t>(a) * b) >> 30;
    if (product > INT32_MAX) return INT32_MAX;
    if (product < INT32_MIN) return INT32_MIN;
    return static_cast<Frac>(product);
}

// ---- the line reader ----------------------------------------------------------------------

void LinesStart(VRSDLLineReader* reader, VRSStreamServer* server, VRSStream* stream, uint32 limit)
{
    reader->server = server;
    reader->stream = stream;
    reader->limit = limit;
    LinesEmpty(reader);
}

void LinesEmpty(VRSDLLineReader* reader)
{
    // The remaining limit is not restored here; LinesStart sets it before calling.
    reader->fill = reader->next = 0;
    reader->ended = 0;
}

namespace {

// One read of the source into out, held to the section's limit.
uint32 SourceRead(VRSDLLineReader* reader, uint8* out, uint32 max)
{
    if (reader->ended) return 0;
    uint32 count = max < reader->limit ? max : reader->limit;
    // A max of 0 also marks the end. ReadLine does not ask for 0, because it returns first when
    // the buffer is full.
    if (count == 0) {
        reader->ended = 1;
        return 0;
    }
    uint32 wanted = count;
    VRSResult result = reader->server ? reader->server->table->Read(reader->server, out, &count)
                                      : VRSStreamSlots(reader->stream)->Read(reader->stream, out, &count);
    (void)result;  // the host may read short before its end: only nothing is the end
    // A count above the request would make the unsigned limit wrap around.
    if (count > wanted) count = wanted;
    reader->limit -= count;
    if (count == 0) reader->ended = 1;
    return count;
}

}  // namespace

bool ReadLine(VRSDLLineReader* reader, char* out, uint32* length, char* ending)
{
    for (;;) {
        // Empty lines (also the LF of a CR LF pair) are skipped.
        while (reader->next < reader->fill && (reader->buffer[reader->next] == '\r' || reader->buffer[reader->next] == '\n'))
            ++reader->next;
        uint32 end = reader->next;
        while (end < reader->fill && reader->buffer[end] != '\r' && reader->buffer[end] != '\n') ++end;
        const bool terminated = end < reader->fill;
        if (!terminated && !reader->ended) {
            // Bring the partial line to the front and read more after it.
            uint32 held = reader->fill - reader->next;
            // The two ranges can overlap, hence memmove.
            memmove(reader->buffer, reader->buffer + reader->next, held);
            reader->fill = held;
            reader->next = 0;
            if (held == vrsDLLineBytes) return false;  // longer than the buffer: the input ends
            reader->fill += SourceRead(reader, reader->buffer + held, vrsDLLineBytes - held);
            continue;
        }
        uint32 n = end - reader->next;
        // Reached with n at 0 only once the source has ended; a last line without a line end is
        // still delivered.
        if (n == 0) return false;  // nothing left
        memcpy(out, reader->buffer + reader->next, n);
        out[n] = 0;
        *length = n;
        *ending = terminated ? static_cast<char>(reader->buffer[end]) : 0;
        // Stops just after the first line-end character, so after a CR LF line a following ReadRaw
        // starts with the LF.
        reader->next = terminated ? end + 1 : end;
        return true;
    }
}

uint32 ReadRaw(VRSDLLineReader* reader, uint8* out, uint32 max)
{
    // Held bytes are handed out on their own, so a count below max is not yet the end.
    if (reader->next < reader->fill) {
        uint32 held = reader->fill - reader->next;
        uint32 n = held < max ? held : max;
        memcpy(out, reader->buffer + reader->next, n);
        reader->next += n;
        return n;
    }
    return SourceRead(reader, out, max);
}

}  // namespace vrsdl
