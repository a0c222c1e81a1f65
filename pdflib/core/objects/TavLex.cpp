// The scanners share one template over a byte source: TavLexToken reads a
// library stream's buffer through locals, QSScanToken a character reader.
#include "pdflib/core/objects/TavLex.h"

#include <cstddef>

#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/objects/TavStore.h"

namespace {

// One-letter aliases of the class bits keep the table below readable. A byte can carry several:
// '7' is a hex digit, an octal digit and a byte of both number kinds, while '.' fits reals only.
constexpr uint8_t D = kTavClassEndsToken;
constexpr uint8_t S = kTavClassSpace;
constexpr uint8_t X = kTavClassHexDigit;
constexpr uint8_t O = kTavClassOctalDigit;
constexpr uint8_t L = kTavClassLineEnd;
constexpr uint8_t I = kTavClassInteger;
constexpr uint8_t R = kTavClassReal;
constexpr uint8_t T = kTavClassSelf;

}  // namespace

// End of input comes first, so byte c sits at index c + 1. That entry ends tokens and lines but is
// no space, which lets the scanning loops stop at -1 without a test of their own. '/' and '%' end
// a token but lack the Self class, because each begins a longer token.
const uint8_t kTavCharClass[257] = {
    /* end of input */ D | L | T,
    /* 0x00 */ D | L | T, 0, 0, 0, 0, 0, 0, 0,
    /* 0x08 */ 0, D | S, D | S | L, 0, 0, D | S | L, 0, 0,
    /* 0x10 */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x18 */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* ' '  */ D | S, 0, 0, 0, 0, D, 0, 0,
    /* '('  */ D | T, D | T, 0, I | R, 0, I | R, R, D,
    /* '0'  */ X | O | I | R, X | O | I | R, X | O | I | R, X | O | I | R,
    /* '4'  */ X | O | I | R, X | O | I | R, X | O | I | R, X | O | I | R,
    /* '8'  */ X | I | R, X | I | R, 0, 0, D | T, 0, D | T, 0,
    /* '@'  */ 0, X, X, X, X, X, X, 0,
    /* 'H'  */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 'P'  */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 'X'  */ 0, 0, 0, D | T, 0, D | T, 0, 0,
    /* '`'  */ 0, X, X, X, X, X, X, 0,
    /* 'h'  */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 'p'  */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 'x'  */ 0, 0, 0, D | T, 0, D | T, 0, 0,
    // 0x80-0xFF: no class.
};

namespace {

// A library stream read through its buffer; the position lives in locals
// and is written back before every refill, every slow put-back and on the
// way out (also when a raise leaves the scanner).
class StmSource {
public:
    explicit StmSource(QSStm* stm) : stm_(stm) { Load(); }
    ~StmSource() { Store(); }
    // A copy would hold a position of its own, and its destructor would write that over the
    // other's.
    StmSource(const StmSource&) = delete;
    StmSource& operator=(const StmSource&) = delete;

    int Get()
    {
        if (left_ > 0) {
            --left_;
            return *current_++;
        }
        // The refill works on the stream's own fields, so they must be current before the call and
        // be read again after it, when buffer and count may have changed. A stream without a
        // refill procedure reads as ended.
        Store();
        const int c = stm_->procs->fillAndGet ? stm_->procs->fillAndGet(stm_) : -1;
        Load();
        return c;
    }

    void Unget(int c)
    {
        // End of input is not a byte. Ignoring it here lets callers put back their lookahead
        // untested.
        if (c == -1)
            return;
        // Stepping back is enough only while the same byte still lies just before the position.
        // Otherwise, as at the start of the buffer after a refill, the stream's own put-back has
        // to make room.
        if (current_ > stm_->base && current_[-1] == static_cast<uint8_t>(c)) {
            --current_;
            ++left_;
            return;
        }
        Store();
        QSStmUngetc(c, stm_);
        Load();
    }

private:
    void Load()
    {
        current_ = stm_->current;
        // A negative count is taken as an empty buffer, which sends the next Get to the refill.
        left_ = stm_->count > 0 ? stm_->count : 0;
    }
    void Store()
    {
        stm_->current = current_;
        stm_->count = static_cast<int16_t>(left_);
    }

    QSStm* stm_;
    uint8_t* current_;
    int32_t left_;
};

// Holds no position of its own: the reader is up to date after each call, so nothing needs writing
// back as in StmSource.
class ReaderSource {
public:
    explicit ReaderSource(QSCharReader* reader) : reader_(reader) {}
    int Get() { return QSCharReaderGetc(reader_); }
    void Unget(int c) { QSCharReaderUngetc(c, reader_); }

private:
    QSCharReader* reader_;
};

inline int HexValue(int c)
{
    // The argument must be a hex digit. Setting bit 0x20 folds the cases: 'A' (0x41) becomes 'a'
    // (0x61), which gives 10.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Gathers decoded string bytes into the token's text, handing out every
// full piece of 511 bytes.
class PieceWriter {
public:
    PieceWriter(TavToken* token, TavTokenPieceProc proc, void* clientData)
        : token_(token), proc_(proc), clientData_(clientData)
    {
    }
    void Put(int byte)
    {
        // A full piece goes out at once and the text is reused from the start. A string of 700
        // bytes makes one call with 511 and leaves 189 in the token. Without a proc the full piece
        // is simply overwritten.
        token_->text[n_++] = static_cast<char>(byte);
        if (n_ == kTavStringPieceSize) {
            token_->length = static_cast<uint16_t>(kTavStringPieceSize);
            token_->text[kTavStringPieceSize] = 0;
            if (proc_)
                proc_(token_, clientData_);
            n_ = 0;
        }
    }
    void Finish()
    {
        // The remainder, 0 to 510 bytes, is not handed to the proc; whoever called the scanner
        // must take it from the token. A string of exactly 511 bytes leaves a remainder of length
        // 0.
        token_->text[n_] = 0;
        token_->length = static_cast<uint16_t>(n_);
    }

private:
    TavToken* token_;
    TavTokenPieceProc proc_;
    void* clientData_;
    uint32_t n_ = 0;
};

// After a CR: a LF that follows is the same line end.
template <class Source>
void SkipLineFeed(Source& in)
{
    const int next = in.Get();
    if (next != '\n')
        in.Unget(next);
}

template <class Source>
void ScanLiteralString(Source& in, PieceWriter& out)
{
    // The opening parenthesis is already read. Balanced inner pairs are data and are stored; only
    // the one that brings the depth to 0 ends the string.
    int depth = 1;
    for (;;) {
        int c = in.Get();
        switch (c) {
        case -1:
            QSRaise(kTavSynErrUnterminatedString);
        case '\r':
            // A bare CR and a CR LF pair are both stored as a single LF.
            SkipLineFeed(in);
            out.Put('\n');
            break;
        case '(':
            ++depth;
            out.Put(c);
            break;
        case ')':
            if (--depth == 0)
                return;
            out.Put(c);
            break;
        case '\\':
            c = in.Get();
            switch (c) {
            case -1:
                QSRaise(kTavSynErrUnterminatedString);
            case '\r':
                // A backslash before a line end continues the string on the next line: neither is
                // stored.
                SkipLineFeed(in);
                break;
            case '\n':
                break;
            case 'n': out.Put('\n'); break;
            case 'r': out.Put('\r'); break;
            case 't': out.Put('\t'); break;
            case 'b': out.Put('\b'); break;
            case 'f': out.Put('\f'); break;
            default:
                if (TavCharClass(c) & kTavClassOctalDigit) {
                    // One to three octal digits: \053 gives 5 * 8 + 3 = 43, and in \0053 the last
                    // 3 is an ordinary character. A shorter run ends at the first other byte,
                    // which is put back.
                    int value = c - '0';
                    for (int digits = 1; digits < 3; ++digits) {
                        const int next = in.Get();
                        if (!(TavCharClass(next) & kTavClassOctalDigit)) {
                            in.Unget(next);
                            break;
                        }
                        value = value * 8 + (next - '0');
                    }
                    // Three digits can reach 511 (\777); only the low eight bits are kept, here
                    // 255.
                    out.Put(value & 0xFF);
                } else {
                    // Before any other byte the backslash is dropped. This is also how \( and \)
                    // are stored without changing the depth.
                    out.Put(c);
                }
                break;
            }
            break;
        default:
            out.Put(c);
            break;
        }
    }
}

// `c` is the first byte after "<". A last digit without a partner is the
// high half of a byte whose low half is 0: dropping it would lose data.
template <class Source>
void ScanHexString(Source& in, int c, PieceWriter& out)
{
    // The pending high digit, or -1 when the next digit starts a new byte. "<901FA>" gives 0x90,
    // 0x1F and, from the lone A, 0xA0.
    int high = -1;
    for (;; c = in.Get()) {
        if (c == '>') {
            if (high >= 0)
                out.Put(high << 4);
            return;
        }
        const uint8_t cls = TavCharClass(c);
        if (cls & kTavClassSpace)
            continue;
        // End of input is no hex digit either, so an unterminated hex string raises here and the
        // loop cannot run on.
        if (!(cls & kTavClassHexDigit))
            QSRaise(kTavSynErrBadCharInHexString);
        if (high < 0) {
            high = HexValue(c);
        } else {
            out.Put((high << 4) | HexValue(c));
            high = -1;
        }
    }
}

// Keywords share the kind of names; only the leading '/' in the text tells a name from a keyword.
void SetKeyword(TavToken* token, const char* text, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        token->text[i] = text[i];
    token->text[length] = 0;
    token->length = length;
    token->kind = kTavTokenName;
}

// Reads one token and returns how many bytes of space and comment came before it, not counting the
// token: " %a" with a line feed and then "1" returns 4. Strings are decoded through the piece
// writer, and other tokens are gathered in the text and classed at the end. The byte that ends a
// token is put back unless it belongs to it.
template <class Source>
int32_t ScanToken(Source& in, uint16_t skipComments, TavTokenPieceProc proc, void* clientData, TavToken* token,
                  QSErrorCode zeroInNameError)
{
    int32_t skipped = 0;
    int c = in.Get();
    for (;;) {
        if (TavCharClass(c) & kTavClassSpace) {
            ++skipped;
            c = in.Get();
        } else if (c == '%' && skipComments) {
            // Up to the line end, which is then skipped (or read) as usual.
            do {
                ++skipped;
                c = in.Get();
            } while (!(TavCharClass(c) & kTavClassLineEnd));
        } else {
            break;
        }
    }

    // Cleared for each token, so that no number or text of an earlier one survives. The body is
    // left alone; callers that use it must clear it first.
    token->number = 0;
    token->length = 0;
    token->text[0] = 0;
    if (c == -1) {
        token->kind = kTavTokenEnd;
        return skipped;
    }
    if (c == '(' || c == '<') {
        // Telling "<<" from a hex string takes one byte more. It is already consumed, so
        // ScanHexString gets it as its first byte.
        const int next = c == '<' ? in.Get() : -1;
        if (c == '<' && next == '<') {
            SetKeyword(token, "<<", 2);
            return skipped;
        }
        // Set before scanning starts, because the proc receives this same token for every full
        // piece.
        token->kind = kTavTokenString;
        PieceWriter out(token, proc, clientData);
        if (c == '(')
            ScanLiteralString(in, out);
        else
            ScanHexString(in, next, out);
        out.Finish();
        return skipped;
    }
    if (c == '>') {
        const int next = in.Get();
        if (next == '>') {
            SetKeyword(token, ">>", 2);
            return skipped;
        }
        // A single '>' falls through and becomes a one-byte keyword.
        in.Unget(next);
    }

    char* text = token->text;
    text[0] = static_cast<char>(c);
    uint32_t n = 1;
    // The classes shared by all bytes so far. "12" keeps the integer class, the '.' in "1.5"
    // leaves only the real class, and the 'a' in "1a" removes both, which makes it a keyword.
    uint8_t common = TavCharClass(c);
    if (common & kTavClassSelf) {
        text[1] = 0;
        token->length = 1;
        token->kind = kTavTokenName;
        return skipped;
    }
    if (c == '%') {
        // Read with comments kept ("%%EOF"): further "%" bytes belong to it.
        for (;;) {
            c = in.Get();
            if ((TavCharClass(c) & kTavClassEndsToken) && c != '%')
                break;
            text[n++] = static_cast<char>(c);
            // The byte is stored before the test, so the text needs kTavTokenMaxLength + 1 places.
            // A token of exactly the maximum length passes and its closing zero still fits.
            if (n > kTavTokenMaxLength)
                QSRaise(kTavSynErrTokenTooLong);
        }
        in.Unget(c);
        common = 0;
    } else {
        c = in.Get();
        for (;;) {
            const uint8_t cls = TavCharClass(c);
            if (cls & kTavClassEndsToken)
                break;
            // "#" and two hex digits stand for one byte: "/A#20B" is stored as "/A B". The decoded
            // byte is not tested as a delimiter, so a name can hold spaces and slashes. The
            // token's first byte never comes through here.
            if (c == '#') {
                const int first = in.Get();
                if (TavCharClass(first) & kTavClassHexDigit) {
                    const int second = in.Get();
                    if (TavCharClass(second) & kTavClassHexDigit) {
                        const int byte = (HexValue(first) << 4) | HexValue(second);
                        // The text is zero-terminated and atoms are looked up from it as a string,
                        // so a zero inside would cut the name short.
                        if (byte == 0)
                            QSRaise(zeroInNameError);
                        text[n++] = static_cast<char>(byte);
                        common &= TavCharClass(byte);
                        if (n > kTavTokenMaxLength)
                            QSRaise(kTavSynErrTokenTooLong);
                        c = in.Get();
                        continue;
                    }
                    // "#" and one digit stay as they are.
                    text[n++] = '#';
                    if (n > kTavTokenMaxLength)
                        QSRaise(kTavSynErrTokenTooLong);
                    text[n++] = static_cast<char>(first);
                    if (n > kTavTokenMaxLength)
                        QSRaise(kTavSynErrTokenTooLong);
                    common = 0;
                    // The second byte has not been stored and may be a delimiter, another "#" or
                    // end of input, so it goes through the loop as a fresh byte. In "/A#4/B" the
                    // second '/' ends the name "/A#4".
                    c = second;
                    continue;
                }
                // A lone "#" is stored itself; the byte after it is read as usual.
                text[n++] = '#';
                common = 0;
                if (n > kTavTokenMaxLength)
                    QSRaise(kTavSynErrTokenTooLong);
                c = first;
                continue;
            }
            text[n++] = static_cast<char>(c);
            common &= cls;
            if (n > kTavTokenMaxLength)
                QSRaise(kTavSynErrTokenTooLong);
            c = in.Get();
        }
        // The ending byte belongs to the next token, or counts as skipped there when it is a
        // space.
        in.Unget(c);
    }
    text[n] = 0;
    token->length = static_cast<uint16_t>(n);

    if (text[0] == '/') {
        // Integer must be tested before real, since digits carry both classes. The number field
        // holds a plain integer or a fixed-point value, and only the kind tells which.
        token->kind = kTavTokenName;
    } else if (common & kTavClassInteger) {
        token->kind = kTavTokenInteger;
        QSCStringToInt(text, &token->number);
    } else if (common & kTavClassReal) {
        token->kind = kTavTokenReal;
        token->number = QSCStringToFixed(text);
    } else {
        token->kind = kTavTokenName;
    }
    return skipped;
}

// The delimiters and "R" are most of a file's keywords: their predefined
// atoms are taken without a table lookup.
QSAtom AtomOfText(const TavToken* token)
{
    const char* text = token->text;
    if (token->length == 1) {
        switch (text[0]) {
        case 'R': return 6;
        case '[': return 45;
        case ']': return 46;
        default: break;
        }
    } else if (token->length == 2 && text[0] == text[1]) {
        if (text[0] == '<')
            return 47;
        if (text[0] == '>')
            return 48;
    }
    // The slash is not part of the atom, so "/Type" and "Type" give the same one. A caller that
    // must tell them apart has to look at the token's text.
    return QSAtomFromString(text[0] == '/' ? text + 1 : text);
}

// Refills the buffer and returns its first byte, which left no longer counts: 100 bytes read leave
// 99. At the end the reader is empty with its position at the start, a state in which
// QSCharReaderUngetc can still store a byte.
int CharReaderFill(QSCharReader* reader)
{
    const uint32_t n = QSStmRead(reader->start, 1, reader->bufferSize, reader->stm);
    reader->current = reader->start;
    if (n == 0) {
        reader->left = 0;
        return -1;
    }
    reader->left = static_cast<uint16_t>(n - 1);
    return *reader->current++;
}

}  // namespace

int32_t TavLexToken(QSStm* stm, uint16_t skipComments, TavTokenPieceProc proc, void* clientData, TavToken* token)
{
    StmSource in(stm);
    return ScanToken(in, skipComments, proc, clientData, token, kTavSynErrBadName);
}

// Serves both as the proc for full pieces and as the direct call for the remainder. A null body
// marks the first piece, so the body must be cleared before the scan. Appending may return another
// body, which replaces the old one.
void TavTokenKeepString(TavToken* token, void* clientData)
{
    TavDoc* doc = static_cast<TavDoc*>(clientData);
    if (!token->body) {
        token->body = TavStringBodyNew(doc, token->text, token->length);
    } else {
        uint32_t oldLength = 0;
        token->body = TavStringBodyAppend(doc, token->body, token->text, token->length, &oldLength);
    }
}

int32_t TavReadToken(TavDoc* doc, QSStm* stm, uint16_t skipComments, uint16_t raw, TavToken* token, QSAtom* atom)
{
    *atom = kQSAtomNone;
    token->body = nullptr;
    // In raw mode no pieces are kept and the document is not used, so it may be null. Of a string
    // of 511 bytes or more, only the part after the last full piece then stays in the token.
    const int32_t skipped =
        TavLexToken(stm, skipComments, raw ? nullptr : TavTokenKeepString, raw ? nullptr : doc, token);
    // Adds the remainder, even an empty one, so that "()" gets a body too.
    if (token->kind == kTavTokenString && !raw)
        TavTokenKeepString(token, doc);
    else if (token->kind == kTavTokenName)
        *atom = AtomOfText(token);
    return skipped;
}

int32_t TavReadTokenRaw(QSStm* stm, TavToken* token, QSAtom* atom)
{
    return TavReadToken(nullptr, stm, 1, 1, token, atom);
}

int32_t TavReadTokenQuiet(TavDoc* doc, QSStm* stm, uint16_t skipComments, uint16_t raw, TavToken* token,
                          QSAtom* atom)
{
    // A syntax error is turned into an end token with a return of 0, so the caller cannot tell
    // damage from the real end of input. Errors of other systems are raised again.
    int32_t skipped = 0;
    const QSErrorCode code =
        QSGuarded([&] { skipped = TavReadToken(doc, stm, skipComments, raw, token, atom); });
    if (code == 0)
        return skipped;
    if (QSErrorSystem(code) != kQSSysTavSyntax)
        QSRaise(code);
    // Full pieces of a long string may have been stored before the error; that partial body is
    // released here.
    if (token->body) {
        TavStringBodyFree(doc, token->body);
        token->body = nullptr;
    }
    token->kind = kTavTokenEnd;
    token->length = 0;
    token->text[0] = 0;
    *atom = kQSAtomNone;
    return 0;
}

// Returns 0 only when the stream is already at its end. The whole run of line ends is skipped, so
// blank lines that follow go as well.
uint16_t TavSkipLine(QSStm* stm)
{
    StmSource in(stm);
    int c = in.Get();
    if (c == -1)
        return 0;
    while (c != -1 && c != '\r' && c != '\n')
        c = in.Get();
    while (c == '\r' || c == '\n')
        c = in.Get();
    in.Unget(c);
    return 1;
}

// Returns the position where "endstream" starts, or -1 when the input ends without it. On success
// the stream stands right after the word.
int32_t TavSkipToEndstream(QSStm* stm)
{
    static const char kEndstream[] = "endstream";
    constexpr uint32_t kLength = sizeof kEndstream - 1;
    // The failure function of "endstream" (its only border is "e").
    static const uint8_t kFail[kLength + 1] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    uint32_t matched = 0;
    for (;;) {
        // A mismatch falls back to the longest prefix that still fits, so no byte is read twice.
        // In "endstrendstream" seven bytes match, then 'n' arrives where 'a' was due; the count
        // drops to 1 and rises to 2, and the word is found at offset 6.
        const bool found = QSStmEachByte(stm, [&](uint8_t c) {
            while (matched > 0 && static_cast<uint8_t>(kEndstream[matched]) != c)
                matched = kFail[matched];
            if (static_cast<uint8_t>(kEndstream[matched]) == c)
                ++matched;
            return matched < kLength;
        });
        if (!found)
            return -1;
        // The word counts only when a delimiter, a space, a line end or the end of input follows.
        // The byte is put back first, so the position returned is exactly nine bytes before the
        // stream's.
        const int next = QSStmGetc(stm);
        if (next == -1)
            return QSStmTell(stm) - static_cast<int32_t>(kLength);
        QSStmUngetc(next, stm);
        if (TavCharClass(next) & (kTavClassEndsToken | kTavClassSpace | kTavClassLineEnd))
            return QSStmTell(stm) - static_cast<int32_t>(kLength);
        // "endstreamX": the byte goes on matching after the whole word.
        matched = 0;
    }
}

namespace {

struct StringPieces {
    TavLexStringProc proc;
    void* clientData;
    uint32_t pieces;
};

void ForwardPiece(TavToken* token, void* clientData)
{
    StringPieces* pieces = static_cast<StringPieces*>(clientData);
    // Counted even without a proc: the count tells TavLexStringToken whether the token holds a
    // whole string or only its remainder.
    ++pieces->pieces;
    if (pieces->proc)
        pieces->proc(reinterpret_cast<const uint8_t*>(token->text), token->length, pieces->clientData);
}

}  // namespace

// Returns the number of bytes consumed, skipped ones included. A string of 511 bytes or more goes
// to the proc in pieces, the record then giving only the remainder's length; shorter strings and
// names are copied into the record. For numbers and the end token, length and text are not set.
int32_t TavLexStringToken(QSStm* stm, uint16_t flags, TavLexStringProc proc, void* clientData,
                          TavLexStringRecord* out)
{
    const int32_t before = QSStmTell(stm);
    TavToken token;
    StringPieces pieces{proc, clientData, 0};
    TavLexToken(stm, flags & kTavLexSkipComments, ForwardPiece, &pieces, &token);
    out->kind = token.kind;
    out->zero = 0;
    out->number = token.number;
    if (token.kind == kTavTokenString && pieces.pieces > 0 && proc) {
        if (token.length > 0)
            proc(reinterpret_cast<const uint8_t*>(token.text), token.length, clientData);
        out->length = token.length;
    } else if (token.kind == kTavTokenName || token.kind == kTavTokenString) {
        // The copy is cut to the record's size, but length reports the token's full length and can
        // exceed it. Names get a closing zero only when there is room; strings get none.
        const uint32_t copied = token.length < kTavLexStringTextSize ? token.length : kTavLexStringTextSize;
        QSMemCopy(out->text, token.text, static_cast<int32_t>(copied));
        if (token.kind == kTavTokenName && token.length < kTavLexStringTextSize)
            out->text[copied] = 0;
        out->length = token.length;
    }
    return QSStmTell(stm) - before;
}

QSCharReader* QSCharReaderNew(QSStm* stm, uint16_t bufferSize)
{
    // Reader and buffer are one allocation. At least one byte is needed for a refill or a put-back
    // to have a place.
    const uint16_t size = bufferSize > 0 ? bufferSize : 1;
    QSCharReader* reader =
        static_cast<QSCharReader*>(QSMemAllocOrRaise(static_cast<uint32_t>(offsetof(QSCharReader, buffer)) + size));
    reader->stm = stm;
    // Nothing is read yet: the reader starts empty, and its buffer is first filled by
    // CharReaderFill.
    reader->left = 0;
    reader->bufferSize = size;
    reader->start = reader->buffer;
    reader->current = reader->buffer;
    reader->fill = CharReaderFill;
    return reader;
}

void QSCharReaderFree(void*, QSCharReader* reader)
{
    if (!reader)
        return;
    // The reader owns its stream, so freeing it closes the stream too.
    if (reader->stm)
        QSStmClose(reader->stm);
    QSMemFree(reader);
}

int QSCharReaderUngetc(int byte, QSCharReader* reader)
{
    if (byte == -1)
        return -1;
    // Right after a refill the position is one past the start, so the byte just returned can go
    // back. An empty reader at the start takes the byte in its first place. At the start with
    // bytes unread, storing would overwrite one of them, so the call refuses with -1.
    if (reader->current > reader->start) {
        --reader->current;
    } else if (reader->left == 0) {
        reader->current = reader->start;
    } else {
        return -1;
    }
    ++reader->left;
    *reader->current = static_cast<uint8_t>(byte);
    return byte & 0xFF;
}

// Same grammar as TavLexToken, but a "#00" in a name raises kTavSynErrUnknownName instead of
// kTavSynErrBadName.
int32_t QSScanToken(QSCharReader* reader, uint16_t skipComments, TavTokenPieceProc proc, void* clientData,
                    TavToken* token)
{
    ReaderSource in(reader);
    return ScanToken(in, skipComments, proc, clientData, token, kTavSynErrUnknownName);
}

int32_t QSScanTokenAtom(void*, QSCharReader* reader, uint16_t skipComments, void*, TavToken* token, QSAtom* atom)
{
    *atom = kQSAtomNone;
    token->body = nullptr;
    // Without a proc, a string of 511 bytes or more leaves only its remainder in the token, and no
    // body is made.
    const int32_t skipped = QSScanToken(reader, skipComments, nullptr, nullptr, token);
    if (token->kind == kTavTokenName)
        *atom = AtomOfText(token);
    return skipped;
}
