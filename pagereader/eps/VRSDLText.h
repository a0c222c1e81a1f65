// Plain-text helpers of the EPS conversion, over zero-terminated lines, and
// the line reader both the analysis and the conversion read through.
#pragma once

#include <string.h>

#include "pagereader/eps/VRSDL2EPS.h"

namespace vrsdl {

inline bool StartsWith(const char* line, const char* prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}
inline bool Contains(const char* line, const char* text) { return strstr(line, text) != nullptr; }
inline bool Blank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks, copies the word (at most size - 1 bytes) into out; answers
// the text after it, or NULL when no word is left.
const char* NextWord(const char* text, char* out, size_t size);
// Word n (1-based) into out; false when the line has fewer.
bool NthWord(const char* line, int n, char* out, size_t size);
int WordCount(const char* text);

// A number as the file format writes one: optional "-", digits, optional
// "." and digits (at least one digit). Answers the text after it, or NULL.
const char* ParseNumber(const char* text, double* value);

// Uppercase hexadecimal of count bytes into out (2 x count characters).
void Hex(const uint8* bytes, uint32 count, char* out);

// Fixed-point products and quotients: 16.16 x 16.16, 16.16 / 16.16
// (saturating, through floating point), and 2.30 x 2.30.
Fixed FixedMultiply(Fixed a, Fixed b);
Fixed FixedDivide(Fixed a, Fixed b);
Frac FracMultiply(Frac a, Frac b);
Fixed FixedFromDouble(double value);

// ---- the line reader ----------------------------------------------------------------------
// Over a stream server (the conversion) or a stream (the analysis), within
// limit bytes.
void LinesStart(VRSDLLineReader* reader, VRSStreamServer* server, VRSStream* stream, uint32 limit);
void LinesEmpty(VRSDLLineReader* reader);
// The next non-empty line, zero-terminated, into out (vrsDLLineBytes + 2
// bytes): its length and its first line-end character (0 at the end of the
// data). False at the end of the data or on a line longer than the buffer.
bool ReadLine(VRSDLLineReader* reader, char* out, uint32* length, char* ending);
// Up to max bytes as they come: what the reader holds, then the source.
uint32 ReadRaw(VRSDLLineReader* reader, uint8* out, uint32 max);

}  // namespace vrsdl
