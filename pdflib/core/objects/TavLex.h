// The lexer: PDF tokens (numbers, names and keywords, literal and hex
// strings, "<<", ">>" and the one-byte delimiters) from a library stream
// (TavLexToken) or from a small buffered character reader (QSScanToken).
// Both scanners follow one set of rules; they differ only in the code a
// name's "#00" raises.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"

struct TavDoc;

// Character classes: bits of kTavCharClass, indexed by the byte + 1 (index
// 0 is the end of input, -1).
enum : uint8_t {
    kTavClassEndsToken = 0x01,
    kTavClassSpace = 0x02,
    kTavClassHexDigit = 0x04,
    kTavClassOctalDigit = 0x08,
    kTavClassLineEnd = 0x10,
    kTavClassInteger = 0x20,
    kTavClassReal = 0x40,
    kTavClassSelf = 0x80,  // a token by itself
};
extern const uint8_t kTavCharClass[257];
inline uint8_t TavCharClass(int c) { return kTavCharClass[c + 1]; }

// Token kinds.
enum : int32_t {
    kTavTokenEnd = 0,
    kTavTokenInteger = 1,
    kTavTokenReal = 2,      // 16.16 fixed
    kTavTokenName = 4,      // a name (text starts with "/") or a keyword
    kTavTokenString = 5,
};

constexpr uint32_t kTavTokenTextSize = 512;
// A token other than a string is at most 510 bytes; strings come in pieces.
constexpr uint32_t kTavTokenMaxLength = 510;
constexpr uint32_t kTavStringPieceSize = 511;

struct TavToken {
    int32_t kind;
    int32_t number;                // kinds 1 and 2
    char text[kTavTokenTextSize];  // zero-terminated; of a string, its last piece
    uint16_t length;
    TavStringBody* body;           // the whole string kept by TavReadToken, or null
};

// Called with each full piece of a string (the token's text and length).
typedef void (*TavTokenPieceProc)(TavToken* token, void* clientData);

// Reads one token; answers the bytes skipped before it (white space and
// comments), so the token starts at the position before the call plus that.
int32_t TavLexToken(QSStm* stm, uint16_t skipComments, TavTokenPieceProc proc, void* clientData, TavToken* token);

// TavLexToken with, unless raw, the string kept whole in a body of the
// document (token->body; the caller owns it) and, for kind 4, the atom of the
// text without its leading "/" (else kQSAtomNone).
int32_t TavReadToken(TavDoc* doc, QSStm* stm, uint16_t skipComments, uint16_t raw, TavToken* token, QSAtom* atom);
// Comments skipped, raw, no document.
int32_t TavReadTokenRaw(QSStm* stm, TavToken* token, QSAtom* atom);
// TavReadToken where an error of the syntax system makes the token kind 0
// (a body kept so far is released); other errors pass.
int32_t TavReadTokenQuiet(TavDoc* doc, QSStm* stm, uint16_t skipComments, uint16_t raw, TavToken* token,
                          QSAtom* atom);
// The piece procedure of TavReadToken: appends the piece to token->body
// (clientData is the document), making the body on the first piece.
void TavTokenKeepString(TavToken* token, void* clientData);

// Skips the rest of the line and every CR and LF after it, putting the next
// byte back; 0 when the stream was already at its end, else 1.
uint16_t TavSkipLine(QSStm* stm);

// Finds the end of a stream's data the way repair and a repaired
// document's Length check both accept it: the first "endstream" that white
// space, a delimiter or the end of input follows, wherever it stands (at a
// line start or glued to the data). Leaves the stream just past the
// keyword and answers the keyword's position, or -1 at the end of input.
int32_t TavSkipToEndstream(QSStm* stm);

// The caller's record of TavLexStringToken: size set by the caller; the
// rest written.
constexpr uint32_t kTavLexStringTextSize = 256;
struct TavLexStringRecord {
    uint32_t size;
    int32_t kind;
    int32_t zero;
    int32_t number;
    char text[kTavLexStringTextSize];
    uint32_t length;
};
typedef void (*TavLexStringProc)(const uint8_t* bytes, uint32_t length, void* clientData);
enum : uint16_t { kTavLexSkipComments = 0x0001 };
// Reads one token into the caller's record: a string of more than one piece
// goes wholly to proc when there is one (the record's text then unfilled);
// answers the stream bytes consumed.
int32_t TavLexStringToken(QSStm* stm, uint16_t flags, TavLexStringProc proc, void* clientData,
                          TavLexStringRecord* out);

// A character reader: a buffer of its own over a stream.
struct QSCharReader;
typedef int (*QSCharReaderFillProc)(QSCharReader* reader);
struct QSCharReader {
    QSStm* stm;
    uint16_t left;        // bytes left in the buffer
    uint16_t bufferSize;
    uint8_t* current;
    uint8_t* start;
    QSCharReaderFillProc fill;
    uint8_t buffer[1];    // bufferSize bytes
};

QSCharReader* QSCharReaderNew(QSStm* stm, uint16_t bufferSize);
// Closes the reader's stream and releases the reader.
void QSCharReaderFree(void* ignored, QSCharReader* reader);
inline int QSCharReaderGetc(QSCharReader* reader)
{
    if (reader->left > 0) {
        --reader->left;
        return *reader->current++;
    }
    return reader->fill(reader);
}
// Puts a byte back: one place back in the buffer, or at the start of an
// empty buffer; otherwise (and for -1) nothing, answering -1.
int QSCharReaderUngetc(int byte, QSCharReader* reader);

int32_t QSScanToken(QSCharReader* reader, uint16_t skipComments, TavTokenPieceProc proc, void* clientData,
                    TavToken* token);
// Scans without a piece procedure; for kind 4 the atom of the text without
// its leading "/".
int32_t QSScanTokenAtom(void* ignored1, QSCharReader* reader, uint16_t skipComments, void* ignored2,
                        TavToken* token, QSAtom* atom);

// Codes the scanners raise.
constexpr QSErrorCode kTavSynErrUnknownName = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnknownName);
constexpr QSErrorCode kTavSynErrUnterminatedString =
    QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrUnterminatedString);
constexpr QSErrorCode kTavSynErrTokenTooLong = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrTokenTooLong);
constexpr QSErrorCode kTavSynErrBadCharInHexString =
    QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadCharInHexString);
constexpr QSErrorCode kTavSynErrBadName = QSErrorMake(kQSSeveritySyntax, kQSSysTavSyntax, tavSynErrBadName);
