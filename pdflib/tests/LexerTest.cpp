// The lexer: one table of inputs and the tokens (or the code) they give, run
// through both scanners over several sources (a memory stream, a stream that
// fills one byte at a time, character readers of small buffers), so that
// refills and put-backs at buffer edges are crossed; then string pieces,
// skipped counts, the caller's record, line skipping, the quiet reader and
// the character reader's put-back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavLex.h"

namespace {

// Runs the lexer's entry points on small in-memory inputs and compares tokens, error codes, counts
// and atoms with expected values. The table tests pass through ScanAll, which collects Describe's
// text for each token until the end token or the first raise; the other tests call the entry
// points directly and collect through callbacks. The fixture sets up the atom table before each
// test and frees it afterwards, so the fixed atom numbers expected further down are those of a
// newly initialised table.
class LexerTest : public ::testing::Test {
protected:
    void SetUp() override { QSAtomTableInit(); }
    void TearDown() override { QSAtomTableFree(); }
};

// "i5", "f98304" (16.16 bits), "k/Name" or "kR" (names and keywords), "s..."
// (string bytes, others as \xHH).
std::string Describe(const TavToken& token)
{
    // The kind letter keeps equal values of different kinds apart: the integer 0 gives "i0" and
    // the real 0 gives "f0". A real is shown by its raw 16.16 bits, so comparisons are exact and
    // need no tolerance.
    switch (token.kind) {
    case kTavTokenInteger:
        return "i" + std::to_string(token.number);
    case kTavTokenReal:
        return "f" + std::to_string(token.number);
    case kTavTokenName:
        // The text is taken by length and not up to a zero, because the NUL token is a one-byte
        // keyword whose byte is itself zero.
        return "k" + std::string(token.text, token.length);
    case kTavTokenString: {
        std::string out = "s";
        for (uint16_t i = 0; i < token.length; ++i) {
            // Without the unsigned cast a byte such as 0xE9 could be negative and would print as a
            // longer, sign-extended hex number.
            const uint8_t byte = static_cast<uint8_t>(token.text[i]);
            // A backslash is written as \x5C like the unprintable bytes, so a literal backslash in
            // a string cannot be mistaken for the start of one of these escapes.
            if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
                out += static_cast<char>(byte);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                out += hex;
            }
        }
        return out;
    }
    default:
        // The end token reaches this branch and gives "?0", which the position test expects.
        return "?" + std::to_string(token.kind);
    }
}

// The expected text of a real, built as Describe builds it: 1.5 x 65536 = 98304 gives "f98304",
// and -0.5 gives "f-32768". The product must fit 32 bits, so the saturating cases in the table
// spell out their limits instead of calling this.
std::string Fx(double value)
{
    return "f" + std::to_string(static_cast<int32_t>(value * 65536));
}

// The tokens read before a raise are kept beside its code, so a case can check both what came
// first and how the scan stopped. A code of 0 means the end token was reached, or that the guard
// in ScanAll ran out, which is reported as a failure of its own.
struct Scan {
    std::vector<std::string> tokens;
    QSErrorCode code = 0;
};

// Every token up to the end of input (or the first raise).
template <class Next>
Scan ScanAll(Next&& next)
{
    Scan scan;
    TavToken token;
    // The bound turns a scanner that never reports the end into a test failure instead of an
    // endless loop.
    for (int guard = 0; guard < 10000; ++guard) {
        token.body = nullptr;
        // The raise is caught here and becomes a return value, so the callers of ScanAll still get
        // to close their stream or reader after a syntax error.
        const QSErrorCode code = QSGuarded([&] { next(&token); });
        if (code != 0) {
            scan.code = code;
            return scan;
        }
        if (token.kind == kTavTokenEnd)
            return scan;
        scan.tokens.push_back(Describe(token));
    }
    ADD_FAILURE() << "no end of input";
    return scan;
}

// The state behind OneByteFill: at is the index of the next byte to hand out, and it equals the
// size once the input is used up.
struct ByteFeed {
    std::string bytes;
    size_t at = 0;
};

// Gives one byte per call however much room the buffer has, so a token of n bytes needs at least n
// fills and a look at the following byte needs another. Returning 0 signals the end of input, and
// repeated calls at the end keep returning 0.
int16_t OneByteFill(uint8_t* buffer, int16_t, void* clientData)
{
    ByteFeed* feed = static_cast<ByteFeed*>(clientData);
    if (feed->at >= feed->bytes.size())
        return 0;
    buffer[0] = static_cast<uint8_t>(feed->bytes[feed->at++]);
    return 1;
}

Scan LexMemory(const std::string& input, uint16_t comments)
{
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    Scan scan = ScanAll([&](TavToken* token) { TavLexToken(stm, comments, nullptr, nullptr, token); });
    QSStmClose(stm);
    return scan;
}

// The stream holds a pointer to the local feed, so it has to be closed before this function
// returns.
Scan LexByteAtATime(const std::string& input, uint16_t comments)
{
    ByteFeed feed{input};
    QSStm* stm = QSProcStmOpen(OneByteFill, &feed);
    Scan scan = ScanAll([&](TavToken* token) { TavLexToken(stm, comments, nullptr, nullptr, token); });
    QSStmClose(stm);
    return scan;
}

// Runs QSScanToken over a character reader, with the buffer size chosen by the caller so that
// refills can be made to fall inside tokens.
Scan ScanReader(const std::string& input, uint16_t comments, uint16_t bufferSize)
{
    QSCharReader* reader =
        QSCharReaderNew(QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size())), bufferSize);
    Scan scan = ScanAll([&](TavToken* token) { QSScanToken(reader, comments, nullptr, nullptr, token); });
    QSCharReaderFree(nullptr, reader);
    return scan;
}

// The codes the table expects: a string that meets the end of input before its closing
// parenthesis, a hex string with a wrong byte or no closing bracket, a token of 511 bytes or more,
// and an escape of 0x00 in a name or keyword. The last has two codes because TavLexToken raises
// kBadName where QSScanToken raises kUnknownName.
constexpr QSErrorCode kUnterminated = 0x2002000E;
constexpr QSErrorCode kBadHex = 0x20020011;
constexpr QSErrorCode kTooLong = 0x20020010;
constexpr QSErrorCode kBadName = 0x2002001D;
constexpr QSErrorCode kUnknownName = 0x2002000A;

struct LexCase {
    const char* what;
    std::string input;
    // 1 skips comments as white space; 0 returns text that starts with a percent sign as a keyword
    // token.
    uint16_t comments;
    std::vector<std::string> tokens;
    QSErrorCode code;      // after the tokens; 0: the input ends cleanly
    QSErrorCode scanCode;  // QSScanToken's, when it differs
};

std::vector<LexCase> Cases()
{
    // These two sit on either side of the length limit, slash included: 1 + 509 = 510 bytes still
    // fit, while 1 + 510 = 511 raise kTooLong.
    const std::string name510 = "/" + std::string(509, 'n');
    const std::string name511 = "/" + std::string(510, 'n');
    // Inputs with a NUL inside pass their length explicitly, since a plain literal would be cut at
    // the zero; "7" is a separate literal after "\0" so that it does not become part of the octal
    // escape. Some results worth tracing: (\0053) takes 005 as one byte and leaves the 3 as text;
    // octal 777 is 511, whose low byte is 0xFF; <01414> pairs as 01, 41 and 4 padded to 40. The
    // name ending in #41 has 512 source bytes but decodes to 1 + 508 + 1 = 510, so it is accepted.
    return {
        {"backslash CR LF continues the line", "(a\\\r\nb)", 1, {"sab"}, 0, 0},
        {"backslash CR continues the line", "(a\\\rb)", 1, {"sab"}, 0, 0},
        {"backslash LF continues the line", "(a\\\nb)", 1, {"sab"}, 0, 0},
        {"CR LF in a string is one LF", "(a\r\nb)", 1, {"sa\\x0Ab"}, 0, 0},
        {"CR alone in a string is LF", "(a\rb)", 1, {"sa\\x0Ab"}, 0, 0},
        {"two CRs are two LFs", "(a\r\rb)", 1, {"sa\\x0A\\x0Ab"}, 0, 0},
        {"LF stays", "(a\nb)", 1, {"sa\\x0Ab"}, 0, 0},
        {"octal of three digits", "(\\101)", 1, {"sA"}, 0, 0},
        {"octal stops after three digits", "(\\0053)", 1, {"s\\x053"}, 0, 0},
        {"octal of one digit puts the next byte back", "(\\7x)", 1, {"s\\x07x"}, 0, 0},
        {"octal of two digits before the end", "(\\12)", 1, {"s\\x0A"}, 0, 0},
        {"octal above 255 keeps the low byte", "(\\777)", 1, {"s\\xFF"}, 0, 0},
        {"named escapes", "(\\n\\r\\t\\b\\f)", 1, {"s\\x0A\\x0D\\x09\\x08\\x0C"}, 0, 0},
        {"unknown escape is the byte", "(\\q\\\\\\(\\))", 1, {"sq\\x5C()"}, 0, 0},
        {"nested parentheses are kept", "(a(b)c)", 1, {"sa(b)c"}, 0, 0},
        {"deep nesting", "(((x)))", 1, {"s((x))"}, 0, 0},
        {"empty string", "()", 1, {"s"}, 0, 0},
        {"string holds bytes of every kind", std::string("(\0\xFF%/)", 6), 1, {"s\\x00\\xFF%/"}, 0, 0},
        {"unterminated string", "(abc", 1, {}, kUnterminated, 0},
        {"unterminated nested string", "(a(b)", 1, {}, kUnterminated, 0},
        {"backslash at the end", "(abc\\", 1, {}, kUnterminated, 0},
        {"hex pairs, spaces skipped, a last digit padded with 0", "<41 42 4>", 1, {"sAB@"}, 0, 0},
        {"an odd hex string keeps every digit", "<01414>", 1, {"s\\x01A@"}, 0, 0},
        {"a lone hex digit is one byte", "<f>", 1, {"s\\xF0"}, 0, 0},
        {"hex digits of both cases", "<6a6B>", 1, {"sjk"}, 0, 0},
        {"hex with every white space", "<4\t1\r\n4\n2 >", 1, {"sAB"}, 0, 0},
        {"empty hex string", "<>", 1, {"s"}, 0, 0},
        {"G in a hex string", "<4G>", 1, {}, kBadHex, 0},
        {"form feed in a hex string", "<41\f>", 1, {}, kBadHex, 0},
        {"hex string without its end", "<41", 1, {}, kBadHex, 0},
        {"name escape of a space", "/A#20B", 1, {"k/A B"}, 0, 0},
        {"name escape of either case", "/A#2f#2F", 1, {"k/A//"}, 0, 0},
        {"number sign and one digit at the end", "/A#4", 1, {"k/A#4"}, 0, 0},
        {"number sign and one digit before a delimiter", "/A#4/B", 1, {"k/A#4", "k/B"}, 0, 0},
        {"number sign, digit, non-digit", "/A#4G", 1, {"k/A#4G"}, 0, 0},
        {"lone number sign", "/A# x", 1, {"k/A#", "kx"}, 0, 0},
        {"number sign before an escape", "/A##41", 1, {"k/A#A"}, 0, 0},
        {"escape of 0x00", "/A#00", 1, {}, kBadName, kUnknownName},
        {"escape of 0x00 in a keyword", "x#00", 1, {}, kBadName, kUnknownName},
        {"escaped digits make a number", "1#30", 1, {"i10"}, 0, 0},
        {"integers and reals", "+5 - 1.5 . 1e5 -.5 +", 1, {"i5", "i0", Fx(1.5), "f0", "k1e5", Fx(-0.5), "i0"}, 0, 0},
        {"integers saturate", "2147483647 2147483648 -2147483648 -99999999999", 1,
         {"i2147483647", "i2147483647", "i-2147483648", "i-2147483648"}, 0, 0},
        {"reals saturate", "40000.5 -40000.0 32767.99999", 1,
         {"f2147483647", "f-2147483648", "f2147483647"}, 0, 0},
        {"a reference", "12 0 R", 1, {"i12", "i0", "kR"}, 0, 0},
        {"brackets and a name without spaces", "[/Name]", 1, {"k[", "k/Name", "k]"}, 0, 0},
        {"dictionary delimiters", "<</A 1>>", 1, {"k<<", "k/A", "i1", "k>>"}, 0, 0},
        {"delimiters by themselves", "{}) > >x", 1, {"k{", "k}", "k)", "k>", "k>", "kx"}, 0, 0},
        {"a name ends at the next name or string", "abc/def(x)<41>", 1, {"kabc", "k/def", "sx", "sA"}, 0, 0},
        {"a bare slash is a name", "// /", 1, {"k/", "k/", "k/"}, 0, 0},
        {"form feed belongs to a keyword", "a\fb", 1, {"ka\fb"}, 0, 0},
        {"bytes of 128 and more belong to a keyword", "\xE9t\xE9", 1, {"k\xE9t\xE9"}, 0, 0},
        {"NUL is a token", std::string("a\0b", 3), 1, {"ka", std::string("k\0", 2), "kb"}, 0, 0},
        {"comment skipped to the line end", "% note\n1 %x\r2%\n", 1, {"i1", "i2"}, 0, 0},
        {"comment ends at NUL, which is a token", std::string("%c\0" "7", 4), 1, {std::string("k\0", 2), "i7"}, 0, 0},
        {"end-of-file marker with comments kept", "%%EOF\n", 0, {"k%%EOF"}, 0, 0},
        {"a percent token stops only at other delimiters", "%a:%b%%c/x", 0, {"k%a:%b%%c", "k/x"}, 0, 0},
        {"a percent ends a keyword when comments are kept", "obj%x", 0, {"kobj", "k%x"}, 0, 0},
        {"number sign in a percent token stays", "%#41", 0, {"k%#41"}, 0, 0},
        {"name of 510 bytes", name510, 1, {"k" + name510}, 0, 0},
        {"name of 511 bytes", name511, 1, {}, kTooLong, 0},
        {"keyword of 511 bytes", std::string(511, 'k'), 1, {}, kTooLong, 0},
        {"escapes count as their byte", "/" + std::string(508, 'n') + "#41", 1,
         {"k/" + std::string(508, 'n') + "A"}, 0, 0},
        {"percent token of 511 bytes", std::string(511, '%'), 0, {}, kTooLong, 0},
        {"white space only", " \t\r\n ", 1, {}, 0, 0},
    };
}

TEST_F(LexerTest, EveryScannerGivesTheTableTokens)
{
    for (const LexCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A scanCode of 0 stands for "same as code", so only the two 0x00 escape cases fill it in.
        const QSErrorCode scanCode = c.scanCode ? c.scanCode : c.code;
        const Scan memory = LexMemory(c.input, c.comments);
        EXPECT_EQ(memory.tokens, c.tokens);
        EXPECT_EQ(memory.code, c.code);
        const Scan trickle = LexByteAtATime(c.input, c.comments);
        EXPECT_EQ(trickle.tokens, c.tokens);
        EXPECT_EQ(trickle.code, c.code);
        // With a size of 1 each byte fills the buffer, 3 puts buffer edges inside short tokens,
        // and 512 equals the length of the longest table input (1 + 508 + 3 bytes).
        for (uint16_t bufferSize : {1, 3, 512}) {
            const Scan reader = ScanReader(c.input, c.comments, bufferSize);
            EXPECT_EQ(reader.tokens, c.tokens) << "buffer " << bufferSize;
            EXPECT_EQ(reader.code, scanCode) << "buffer " << bufferSize;
        }
    }
}

// What the piece callback has seen: the length of each call, to check where the string was split,
// and the joined bytes, to check that nothing was lost between pieces.
struct Pieces {
    std::vector<uint32_t> lengths;
    std::string bytes;
};

void CollectPiece(TavToken* token, void* clientData)
{
    Pieces* pieces = static_cast<Pieces*>(clientData);
    // Each piece must have a zero right after its bytes, in addition to its length.
    EXPECT_EQ(token->text[token->length], 0);
    pieces->lengths.push_back(token->length);
    pieces->bytes.append(token->text, token->length);
}

// The letters cycle by position, so a byte lost, repeated or moved at a piece edge changes what
// follows. The pieces also start on different letters: 511 % 26 = 17 gives 'r' and 1022 % 26 = 8
// gives 'i'.
std::string Body(size_t n)
{
    std::string body;
    for (size_t i = 0; i < n; ++i)
        body += static_cast<char>('a' + i % 26);
    return body;
}

// Writes the bytes as a hex string, two digits each, so the same body can be lexed in both
// notations: "ab" becomes <6162>.
std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "<";
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out + ">";
}

TEST_F(LexerTest, LongStringsComeInPiecesOf511)
{
    const std::string body = Body(1200);
    // The split counts decoded bytes and not source characters: the hex form is 2402 characters
    // long, yet it must give the same pieces as the form in parentheses.
    for (const std::string& input : {"(" + body + ")", Hex(body)}) {
        SCOPED_TRACE(input.substr(0, 1));
        Pieces lexed;
        TavToken token;
        QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        ASSERT_EQ(QSGuarded([&] { TavLexToken(stm, 1, CollectPiece, &lexed, &token); }), 0u);
        QSStmClose(stm);
        // 1200 = 511 + 511 + 178. The callback gets just the two full pieces; the remaining 178
        // bytes come back in the token, so a caller has to append the token's text after the
        // callback's.
        EXPECT_EQ(lexed.lengths, (std::vector<uint32_t>{511, 511}));
        ASSERT_EQ(token.kind, kTavTokenString);
        EXPECT_EQ(token.length, 178);
        // The token's text is read after the stream was closed, so it must not depend on the
        // stream's buffer.
        EXPECT_EQ(lexed.bytes + std::string(token.text, token.length), body);

        Pieces scanned;
        // A 64-byte buffer is much smaller than a piece, so each full piece is put together over
        // several refills.
        QSCharReader* reader = QSCharReaderNew(QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size())), 64);
        ASSERT_EQ(QSGuarded([&] { QSScanToken(reader, 1, CollectPiece, &scanned, &token); }), 0u);
        QSCharReaderFree(nullptr, reader);
        EXPECT_EQ(scanned.lengths, lexed.lengths);
        EXPECT_EQ(scanned.bytes + std::string(token.text, token.length), body);
    }
}

TEST_F(LexerTest, ExactlyFullPiecesLeaveAnEmptyLastPiece)
{
    // 1022 is exactly 2 x 511, so the closing parenthesis arrives when no bytes are left over.
    const std::string input = "(" + Body(1022) + ")";
    Pieces pieces;
    TavToken token;
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    ASSERT_EQ(QSGuarded([&] { TavLexToken(stm, 1, CollectPiece, &pieces, &token); }), 0u);
    QSStmClose(stm);
    EXPECT_EQ(pieces.lengths, (std::vector<uint32_t>{511, 511}));
    // An empty token here does not mean an empty string: the content has already gone to the
    // callback.
    EXPECT_EQ(token.length, 0);
}

TEST_F(LexerTest, EachTokenStartsAtThePositionPlusTheBytesSkipped)
{
    const std::string input = "  %c\n  12 /x\r\n(s) %end";
    struct Expect {
        int32_t skipped;
        const char* token;
    };
    // Traced through the 22 bytes: the first token skips two spaces, "%c", the line feed and two
    // spaces, which is 7. After "12" one space is skipped, and after "/x" the CR LF counts as 2.
    // After "(s)" the space and "%end" make 5 before the end.
    const Expect expected[] = {{7, "i12"}, {1, "k/x"}, {2, "ss"}, {5, "?0"}};
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    TavToken token;
    for (const Expect& e : expected) {
        const int32_t before = QSStmTell(stm);
        int32_t skipped = -1;
        ASSERT_EQ(QSGuarded([&] { skipped = TavLexToken(stm, 1, nullptr, nullptr, &token); }), 0u);
        EXPECT_EQ(skipped, e.skipped) << e.token;
        EXPECT_EQ(Describe(token), e.token);
        // The end token has no byte to compare. A string's text leaves out its parentheses, so its
        // first source byte is checked against '(' instead of against the text.
        if (token.kind != kTavTokenEnd)
            EXPECT_EQ(input[before + skipped], token.kind == kTavTokenString ? '(' : token.text[0]);
    }
    // A comment that runs into the end of input is consumed whole, which leaves the position at
    // 22, the input's size.
    EXPECT_EQ(QSStmTell(stm), static_cast<int32_t>(input.size()));
    QSStmClose(stm);
}

TEST_F(LexerTest, TheTokenAfterANumberStartsRightAfterIt)
{
    // The byte that ends a token is put back, whichever it is.
    const std::string input = "7(a)8<41>9/n0[";
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    const Scan scan = ScanAll([&](TavToken* token) { TavLexToken(stm, 1, nullptr, nullptr, token); });
    QSStmClose(stm);
    // The numbers are ended by '(', '<' and '/', and the name by '['. Had the first '(' been
    // swallowed with the 7, the next token would be the keyword "a" and not the string.
    EXPECT_EQ(scan.tokens, (std::vector<std::string>{"i7", "sa", "i8", "sA", "i9", "k/n0", "k["}));
}

struct Collected {
    std::vector<uint32_t> lengths;
    std::string bytes;
};

// The record interface's callback gets plain bytes and a length, where CollectPiece gets a token;
// no terminating zero is checked here.
void CollectBytes(const uint8_t* bytes, uint32_t length, void* clientData)
{
    Collected* collected = static_cast<Collected*>(clientData);
    collected->lengths.push_back(length);
    collected->bytes.append(reinterpret_cast<const char*>(bytes), length);
}

TEST_F(LexerTest, TheCallersRecordGetsKindNumberAndText)
{
    // 1 + 299 = 300 bytes, more than the 256 that the test expects the record to receive.
    const std::string longName = "/" + std::string(299, 'q');
    const std::string longString = Body(1200);
    const std::string input = " 42 /Abc " + longName + " (short) (" + longString + ") (" + longString + ") 1.5";
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    // Reads the next token into a record and returns the count the call gives. That count covers
    // the skipped bytes and the token itself, delimiters included: " 42" is 3 and " (short)" is 1
    // + 7 = 8. TavLexToken, by contrast, returns the skipped bytes alone.
    auto read = [&](TavLexStringProc proc, Collected* collected, TavLexStringRecord* out) {
        // The 0x5A pattern makes fields the call did not write recognisable. The size has to be
        // set after the fill, or it would be overwritten.
        std::memset(out, 0x5A, sizeof *out);
        out->size = sizeof *out;
        int32_t consumed = -1;
        EXPECT_EQ(QSGuarded([&] { consumed = TavLexStringToken(stm, kTavLexSkipComments, proc, collected, out); }), 0u);
        return consumed;
    };
    TavLexStringRecord out;
    EXPECT_EQ(read(nullptr, nullptr, &out), 3);
    EXPECT_EQ(out.kind, kTavTokenInteger);
    EXPECT_EQ(out.number, 42);
    EXPECT_EQ(out.zero, 0);
    EXPECT_EQ(out.size, sizeof out);

    EXPECT_EQ(read(nullptr, nullptr, &out), 5);
    EXPECT_EQ(out.kind, kTavTokenName);
    // As the record was filled with 0x5A, this comparison passes only if the call wrote a zero
    // after the four bytes.
    EXPECT_STREQ(out.text, "/Abc");
    EXPECT_EQ(out.length, 4u);

    // 256 bytes copied, no zero after them; the length is the whole one.
    EXPECT_EQ(read(nullptr, nullptr, &out), 301);
    EXPECT_EQ(std::string(out.text, 256), longName.substr(0, 256));
    EXPECT_EQ(out.length, 300u);

    Collected unused;
    // A string that fits in one piece goes into the record even when a callback is given, and the
    // callback is not called.
    EXPECT_EQ(read(CollectBytes, &unused, &out), 8);
    EXPECT_TRUE(unused.lengths.empty());
    EXPECT_EQ(std::string(out.text, out.length), "short");

    Collected collected;
    EXPECT_EQ(read(CollectBytes, &collected, &out), 1203);
    // Once a string is longer than one piece, the callback receives the last 178 bytes too, unlike
    // TavLexToken's callback, which leaves the rest in the token.
    EXPECT_EQ(collected.lengths, (std::vector<uint32_t>{511, 511, 178}));
    EXPECT_EQ(collected.bytes, longString);
    EXPECT_EQ(static_cast<uint8_t>(out.text[0]), 0x5A);  // not filled

    // The same long string without a callback: the whole token is still consumed (1 + 1202 =
    // 1203), but the record ends up with the last piece alone, and its length is 178 and not 1200.
    EXPECT_EQ(read(nullptr, nullptr, &out), 1203);
    EXPECT_EQ(out.length, 178u);
    EXPECT_EQ(std::string(out.text, out.length), longString.substr(1022));

    EXPECT_EQ(read(nullptr, nullptr, &out), 4);
    EXPECT_EQ(out.kind, kTavTokenReal);
    // 1.5 in 16.16 form: 1.5 x 65536 = 98304 = 0x18000.
    EXPECT_EQ(out.number, 0x18000);
    QSStmClose(stm);
}

TEST_F(LexerTest, SkipLineStopsAtTheNextLinesFirstByte)
{
    struct Case {
        std::string input;
        uint16_t answer;
        int next;  // the byte read after the skip
    };
    // A run of CR and LF bytes is consumed together, so blank lines are skipped as well: "abc", CR
    // LF, CR LF leads straight to 'x'. A last line without a line end still answers 1; the answer
    // is 0 when there was nothing to read.
    const Case cases[] = {
        {"abc\r\n\r\nxyz", 1, 'x'},
        {"abc\rq", 1, 'q'},
        {"\n\n\rq", 1, 'q'},
        {"no end", 1, -1},
        {"", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        QSStm* stm = QSMemStmOpen(c.input.data(), static_cast<uint32_t>(c.input.size()));
        EXPECT_EQ(TavSkipLine(stm), c.answer);
        EXPECT_EQ(QSStmGetc(stm), c.next);
        QSStmClose(stm);
    }
}

TEST_F(LexerTest, RawTokensCarryTheirAtoms)
{
    const std::string input = "/Type R obj (s) 5 /NewNameHere";
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    std::vector<QSAtom> atoms;
    TavToken token;
    for (;;) {
        QSAtom atom = 0;
        ASSERT_EQ(QSGuarded([&] { TavReadTokenRaw(stm, &token, &atom); }), 0u);
        if (token.kind == kTavTokenEnd)
            break;
        // The loop does not clear body itself, so the check relies on what the call leaves there.
        EXPECT_EQ(token.body, nullptr);
        atoms.push_back(atom);
    }
    QSStmClose(stm);
    // Type, R and obj have fixed numbers in the table, while the string and the integer carry no
    // atom. A name's atom is that of its text without the slash, as the last entry shows for a
    // name looked up separately after the scan.
    EXPECT_EQ(atoms, (std::vector<QSAtom>{59, 6, 10, kQSAtomNone, kQSAtomNone, QSAtomFromString("NewNameHere")}));
    EXPECT_STREQ(QSAtomGetString(atoms[0]), "Type");

    // Every keyword's atom is the table's atom of its text.
    const std::string keywords = "R [ ] << >> F ID obj endobj stream x RR [[";
    QSStm* more = QSMemStmOpen(keywords.data(), static_cast<uint32_t>(keywords.size()));
    for (;;) {
        QSAtom atom = 0;
        ASSERT_EQ(QSGuarded([&] { TavReadTokenRaw(more, &token, &atom); }), 0u);
        if (token.kind == kTavTokenEnd)
            break;
        // Keywords have no slash, so their text can be looked up as it stands. RR is in the list
        // because a match on the first byte alone would give it the atom of R.
        EXPECT_EQ(atom, QSAtomFromString(token.text)) << token.text;
    }
    QSStmClose(more);
}

// A fill that raises whatever code clientData points to, which brings an error from below the
// lexer into the middle of a token read.
int16_t FailingFill(uint8_t*, int16_t, void* clientData)
{
    QSRaise(*static_cast<QSErrorCode*>(clientData));
}

TEST_F(LexerTest, TheQuietReaderTurnsOnlySyntaxErrorsIntoTheEnd)
{
    // One input for each kind of syntax error: an unterminated string, a wrong hex digit and an
    // escaped zero byte. Each must give a normal end token and no raise.
    for (const char* input : {"(unterminated", "<4G>", "/A#00"}) {
        SCOPED_TRACE(input);
        QSStm* stm = QSMemStmOpen(input, static_cast<uint32_t>(std::strlen(input)));
        TavToken token;
        QSAtom atom = 0;
        EXPECT_EQ(QSGuarded([&] { TavReadTokenQuiet(nullptr, stm, 1, 1, &token, &atom); }), 0u);
        EXPECT_EQ(token.kind, kTavTokenEnd);
        EXPECT_EQ(token.body, nullptr);
        QSStmClose(stm);
    }
    QSErrorCode raised = kQSErrNoMemory;
    QSStm* stm = QSProcStmOpen(FailingFill, &raised);
    TavToken token;
    QSAtom atom = 0;
    // An error that does not come from the syntax has to pass through unchanged; reported as an
    // end token, running out of memory would look like a complete input.
    EXPECT_EQ(QSGuarded([&] { TavReadTokenQuiet(nullptr, stm, 1, 1, &token, &atom); }), kQSErrNoMemory);
    QSStmClose(stm);
}

// A stream that is empty from its very first fill.
int16_t NoFill(uint8_t*, int16_t, void*)
{
    return 0;
}

TEST_F(LexerTest, CharacterReaderPutsBackOnlyWhereThereIsRoom)
{
    const std::string input = "abcdef";
    QSCharReader* reader = QSCharReaderNew(QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size())), 4);
    // The start of an empty buffer takes one byte.
    EXPECT_EQ(QSCharReaderUngetc('z', reader), 'z');
    // The buffer is still empty apart from the 'z', which took the one free place, so a second
    // put-back is refused with -1.
    EXPECT_EQ(QSCharReaderUngetc('y', reader), -1);
    EXPECT_EQ(QSCharReaderGetc(reader), 'z');
    EXPECT_EQ(QSCharReaderGetc(reader), 'a');
    // The put-back stores the byte it is given and not the one that was read, so 'a' becomes 'A'
    // for the reads that follow.
    EXPECT_EQ(QSCharReaderUngetc('A', reader), 'A');
    // The end value is not a byte; putting it back is refused and must leave the buffer as it was.
    EXPECT_EQ(QSCharReaderUngetc(-1, reader), -1);
    // At the start of a buffer that holds bytes there is no room.
    EXPECT_EQ(QSCharReaderUngetc('B', reader), -1);
    std::string rest;
    for (int c; (c = QSCharReaderGetc(reader)) != -1;)
        rest += static_cast<char>(c);
    // The six bytes span more than one fill of the 4-byte buffer. The leading 'A' shows that the
    // accepted put-back survived the two refused ones.
    EXPECT_EQ(rest, "Abcdef");
    EXPECT_EQ(QSCharReaderGetc(reader), -1);
    QSCharReaderFree(nullptr, reader);

    QSCharReader* empty = QSCharReaderNew(QSProcStmOpen(NoFill, nullptr), 8);
    EXPECT_EQ(QSCharReaderGetc(empty), -1);
    TavToken token;
    QSAtom atom = 0;
    // The reader has already reported the end once; scanning again must give an end token without
    // an atom and without a raise.
    EXPECT_EQ(QSGuarded([&] { QSScanTokenAtom(nullptr, empty, 1, nullptr, &token, &atom); }), 0u);
    EXPECT_EQ(token.kind, kTavTokenEnd);
    EXPECT_EQ(atom, kQSAtomNone);
    QSCharReaderFree(nullptr, empty);
}

TEST_F(LexerTest, ScanTokenAtomNamesKeywordsAndNames)
{
    const std::string input = "/Length endstream 3";
    QSCharReader* reader = QSCharReaderNew(QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size())), 16);
    std::vector<QSAtom> atoms;
    TavToken token;
    for (;;) {
        QSAtom atom = 0;
        ASSERT_EQ(QSGuarded([&] { QSScanTokenAtom(nullptr, reader, 1, nullptr, &token, &atom); }), 0u);
        if (token.kind == kTavTokenEnd)
            break;
        atoms.push_back(atom);
    }
    QSCharReaderFree(nullptr, reader);
    // 18 and 16 are the table's fixed atoms for Length and endstream; the number 3 has none.
    EXPECT_EQ(atoms, (std::vector<QSAtom>{18, 16, kQSAtomNone}));
}

}  // namespace
