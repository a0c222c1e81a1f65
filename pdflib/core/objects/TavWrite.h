// The object writer: objects in PDF syntax into a stream, as the swapping
// of the object store writes them to a document's temporary file and the
// parser reads them back. For every composite written it records, in its
// entry's pending position, where the parser will find its contents: the
// first byte of an indirect object's label, the byte after a direct
// dictionary's "<<" or array's "[", a direct string's "(" (bit 31 set when
// the stream is the document's temporary write stream).
//
// Line ends are one CR; "stream" is followed by CR LF. Every scalar and
// every closing ">>" is followed by a space. Every failure raises.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"

// A direct dictionary or array line breaks past this many bytes.
constexpr uint32_t kTavWriteLineBreak = 64;
// Literal strings are continued (backslash, CR) at this column.
constexpr uint32_t kTavWriteStringColumns = 72;
// Fraction digits of a written 16.16 value: five tell every value apart,
// so a value read back is the value written; a whole value is written
// with ".0", so it reads back as a fixed value too.
constexpr int16_t kTavWriteFixedDigits = 5;
constexpr uint32_t kTavCopyBufferMax = 4096;

// An indirect object with its label and "endobj", a direct one as itself.
void TavWriteObject(TavObj obj, QSStm* stm);
// An indirect object as a reference ("N G R "), a direct one written whole.
void TavWriteObjectOrRef(TavObj obj, QSStm* stm);
// The stream's data, raw or through its encode filters, then a CR unless
// the data ended with a line end.
void TavWriteStreamData(TavObj stream, QSStm* out);

// A literal string, continued with backslash-CR when a line reaches
// `lineLimit` columns.
void TavWriteString(QSStm* stm, const uint8_t* bytes, uint32_t length, uint32_t lineLimit);
inline void TavWriteStringWrapped(QSStm* stm, const uint8_t* bytes, uint32_t length)
{
    TavWriteString(stm, bytes, length, kTavWriteStringColumns);
}
// The name's text with "#hh" escapes, without the "/".
void TavWriteName(QSStm* stm, QSAtom name);
void TavWriteInt(QSStm* stm, int32_t value);
void TavWriteFixed(QSStm* stm, QSFixed value);
void TavWriteKeyword(QSStm* stm, QSAtom keyword);
// Raise tavErrWriteError when the stream does not take every byte.
void TavWriteBytes(QSStm* stm, const void* bytes, uint32_t count);
void TavWriteChar(QSStm* stm, int byte);
void TavWriteText(QSStm* stm, const char* text);
void TavWriteEOL(QSStm* stm);
void TavWriteSpace(QSStm* stm);
// A backslash and three octal digits.
void TavWriteOctalEscape(QSStm* stm, uint8_t byte);

// A copy buffer of up to 4,096 bytes (*size says how many): allocated, or
// the globals' shared 1,024 bytes inside a guarded store section or when
// allocation fails; genErrNoMemory when neither is to be had.
uint8_t* TavCopyBufferGet(uint32_t requested, uint32_t* size);
void TavCopyBufferRelease(uint8_t* buffer);
