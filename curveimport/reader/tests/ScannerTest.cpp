// The token scanner, number parsing and the base, buffering, window and
// token-reader layers.
#include <string>
#include <vector>

#include "curveimport/reader/tests/ReaderFixture.h"

namespace {

using ScannerTest = ReaderTest;

// Drives the scanner and the layers under it over text held in memory, and compares tokens,
// numbers, positions and bytes with expected ones. A test installs a MemoryInput, opens the base
// layer on it and pushes further layers on top, inside ImportRun, which turns an import error into
// a return code. Layers are released in the opposite order, down to the base and then the base
// itself, because the fixture fails a test that leaves blocks allocated.
struct Token {
    int32_t kind;
    std::string text;
    bool operator==(const Token& o) const { return kind == o.kind && text == o.text; }
};

// Found by the test library through the namespace of Token when a comparison fails. PrintToString
// escapes control characters, so a carriage return in a token stays visible.
std::ostream& operator<<(std::ostream& out, const Token& t)
{
    return out << t.kind << ":" << ::testing::PrintToString(t.text);
}

// Every token of text, up to and including the end or an invalid one.
std::vector<Token> Tokens(const std::string& text)
{
    // Declared before the layers so that the text outlives every read through them.
    MemoryInput input(text);
    input.Install();
    std::vector<Token> tokens;
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    EXPECT_EQ(ImportRun([&] {
        base = OpenBaseLayer();
        top = PushLayer(base, NewTokenReader());
        // Room for the longest token text, 255 characters, and one more.
        char buffer[256];
        int32_t length = 0;
        for (;;) {
            const int32_t kind = NextToken(top, buffer, &length);
            tokens.push_back({kind, std::string(buffer, static_cast<size_t>(length))});
            // An invalid token ends the list as well, so a case shows exactly where scanning gave
            // up.
            if (kind == kTokenEnd || kind == kTokenInvalid)
                break;
        }
    }), 0);
    // A second run does the release, so it happens even if the scan above ended in an error.
    ImportRun([&] {
        PopLayersTo(top, base);
        FreeBaseLayer(base);
    });
    return tokens;
}

// Some results are easy to get wrong. The escape \n yields a carriage return, \101 is octal for A,
// \7 ends at the first character that is no octal digit, and an unknown escape such as \q just
// loses its backslash. A backslash before a line end joins the lines, with CR LF counted as one
// end. A bare inner parenthesis makes a string invalid, and white space splits hex digits into
// separate tokens.
TEST_F(ScannerTest, TokensOfEachKind)
{
    struct Case {
        const char* text;
        std::vector<Token> tokens;
    } cases[] = {
        {"(a\\nb)", {{kTokenString, "a\rb"}, {kTokenEnd, ""}}},
        {"(\\t\\b\\f\\(\\)\\\\\\101\\7x\\q)", {{kTokenString, "\t\b\f()\\A\7x"}, {kTokenEnd, ""}}},
        {"(a\\\nb\\\r\nc)", {{kTokenString, "abc"}, {kTokenEnd, ""}}},
        {"(a(b)", {{kTokenInvalid, "("}}},
        {"(open", {{kTokenInvalid, ""}}},
        {"/A#20B/C", {{kTokenName, "A B"}, {kTokenName, "C"}, {kTokenEnd, ""}}},
        {"<41 42>", {{kTokenHexOpen, ""}, {kTokenHexDigits, "41"}, {kTokenHexDigits, "42"}, {kTokenHexClose, ""}, {kTokenEnd, ""}}},
        {"<>", {{kTokenHexOpen, ""}, {kTokenHexClose, ""}, {kTokenEnd, ""}}},
        {"<4x>", {{kTokenHexOpen, ""}, {kTokenInvalid, "4x"}}},
        {"<<>>[]{}", {{kTokenDictOpen, ""}, {kTokenDictClose, ""}, {kTokenArrayOpen, ""}, {kTokenArrayClose, ""},
                      {kTokenProcOpen, ""}, {kTokenProcClose, ""}, {kTokenEnd, ""}}},
        {"% note\n12 obj%x\rR", {{kTokenRegular, "12"}, {kTokenRegular, "obj"}, {kTokenRegular, "R"}, {kTokenEnd, ""}}},
        {"> x", {{kTokenInvalid, ">"}}},
        {")", {{kTokenInvalid, ")"}}},
        {"\x01\x02 a", {{kTokenRegular, "\x01\x02"}, {kTokenRegular, "a"}, {kTokenEnd, ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

TEST_F(ScannerTest, TokenTextStopsAt255Characters)
{
    // The 45 characters over the limit are consumed, not returned as another token, so x follows
    // directly and the list has three entries.
    const std::vector<Token> name = Tokens("/" + std::string(300, 'n') + " x");
    ASSERT_EQ(name.size(), 3u);
    EXPECT_EQ(name[0], (Token{kTokenName, std::string(255, 'n')}));
    EXPECT_EQ(name[1], (Token{kTokenRegular, "x"}));
}

// Each text goes through both parsers. A whole number is accepted as a real too, but not the
// reverse; at least one digit is needed, and exponents are refused. Out-of-range values saturate:
// 40000.0 exceeds the largest fixed value, just under 32768, and gives 0x7FFFFFFF.
TEST_F(ScannerTest, Numbers)
{
    struct Case {
        const char* text;
        bool integer;
        int32_t integerValue;
        bool real;
        int32_t realValue;
    } cases[] = {
        {"12", true, 12, true, 12 << 16},
        {"-7", true, -7, true, -(7 << 16)},
        {"+3", true, 3, true, 3 << 16},
        {"1.5", false, 0, true, 0x18000},
        {"-.5", false, 0, true, -0x8000},
        {"4.", false, 0, true, 4 << 16},
        {".", false, 0, false, 0},
        {"-", false, 0, false, 0},
        {"1.2.3", false, 0, false, 0},
        {"1e5", false, 0, false, 0},
        {"40000.0", false, 0, true, 0x7FFFFFFF},
        {"-40000.0", false, 0, true, INT32_MIN},
        {"99999999999", true, INT32_MAX, true, 0x7FFFFFFF},
        {"-99999999999", true, INT32_MIN, true, INT32_MIN},
        {"0.00000000009999", false, 0, true, 0},
        {"1.0000000000000000001", false, 0, true, 0x10000},
        {"0.333333333333333333", false, 0, true, 21845},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a parser that reports success without storing a value is caught.
        int32_t value = -1;
        EXPECT_EQ(ParseInteger(c.text, &value), c.integer) << c.text;
        if (c.integer) {
            EXPECT_EQ(value, c.integerValue) << c.text;
        }
        value = -1;
        EXPECT_EQ(ParseReal(c.text, &value), c.real) << c.text;
        if (c.real) {
            EXPECT_EQ(value, c.realValue) << c.text;
        }
    }
}

TEST_F(ScannerTest, BaseLayerClampsItsSeeks)
{
    const std::string bytes(100, 'x');
    MemoryInput input(bytes);
    input.Install();
    StreamLayer* base = nullptr;
    ASSERT_EQ(ImportRun([&] {
        base = OpenBaseLayer();
        // A negative position counts from the end: 100 - 10 is 90, while 100 - 256 falls before
        // the start and becomes 0.
        EXPECT_EQ(LayerSeek(base, -256), 0);
        EXPECT_EQ(LayerSeek(base, -10), 90);
        EXPECT_EQ(LayerSeek(base, 500), 100);
        EXPECT_EQ(LayerTell(base), 100);
    }), 0);
    FreeBaseLayer(base);
}

TEST_F(ScannerTest, WindowsAndBuffers)
{
    std::string bytes;
    // The pattern repeats every 26 bytes, which does not divide 8192, so a buffer block delivered
    // at the wrong place shows up as wrong letters.
    for (int i = 0; i < 50000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    MemoryInput input(bytes);
    input.Install();
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    ASSERT_EQ(ImportRun([&] {
        base = OpenBaseLayer();
        top = PushLayer(base, NewBufferLayer(0));
        top = PushLayer(top, NewWindowLayer(100, 40100));
        // Seven divides neither 8192 nor 40000, so reads straddle the buffer's block ends and the
        // last one returns only 2 bytes.
        char chunk[7];
        std::string all;
        for (int32_t n; (n = LayerRead(top, chunk, sizeof chunk)) > 0;)
            all.append(chunk, static_cast<size_t>(n));
        EXPECT_EQ(all, bytes.substr(100, 40000));
        // Large reads of the host: the buffer's 8192 bytes at a time.
        EXPECT_LE(input.reads, 40000 / 8192 + 2);
        // A window keeps its parent's offsets: position 2000 is byte 2000 of the input, not of the
        // window. Seeks outside are held to 100 and 40100, the end being one past the last
        // readable byte.
        EXPECT_EQ(LayerSeek(top, 50), 100);
        EXPECT_EQ(LayerSeek(top, 90000), 40100);
        EXPECT_EQ(LayerSeek(top, 2000), 2000);
        EXPECT_EQ(LayerRead(top, chunk, 3), 3);
        EXPECT_EQ(std::string(chunk, 3), bytes.substr(2000, 3));
        EXPECT_EQ(LayerTell(top), 2003);
    }), 0);
    ImportRun([&] {
        PopLayersTo(top, base);
        FreeBaseLayer(base);
    });

    // A window whose start the parent does not reach.
    MemoryInput shortInput(std::string(10, 'x'));
    shortInput.Install();
    // Cleared because the failing push never gets to assign it; the check below would otherwise
    // see the pointer from the first half.
    top = nullptr;
    EXPECT_EQ(ImportRun([&] {
        base = OpenBaseLayer();
        top = PushLayer(base, NewWindowLayer(20, 30));
    }), kImportErrShortData);
    EXPECT_EQ(top, nullptr);
    FreeBaseLayer(base);
}

TEST_F(ScannerTest, TokenReaderTellsAndReadsFromTheUnconsumedCharacter)
{
    const std::string text = "<< /Length 5 >>\r\nstream\r\nHELLO";
    MemoryInput input(text);
    input.Install();
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    ASSERT_EQ(ImportRun([&] {
        base = OpenBaseLayer();
        top = PushLayer(base, NewTokenReader());
        char buffer[256];
        int32_t length;
        // NextToken has to run first, since it fills the buffer that the comparison then reads as
        // a terminated string.
        while (NextToken(top, buffer, &length) != kTokenRegular || std::string(buffer) != "stream") {
        }
        // Finding the end of the word means looking at the CR after it, but that character must
        // not count as consumed: the position is 17 + 6 = 23. Skipping CR LF then gives 25.
        EXPECT_EQ(LayerTell(top), static_cast<int32_t>(text.find("stream") + 6));
        SkipStreamEndOfLine(top);
        EXPECT_EQ(LayerTell(top), static_cast<int32_t>(text.find("HELLO")));
        char data[8] = {};
        // Asks for more than is left and gets the 5 remaining bytes; the zeroed array terminates
        // them for the string comparison.
        EXPECT_EQ(LayerRead(top, data, 8), 5);
        EXPECT_STREQ(data, "HELLO");
    }), 0);
    ImportRun([&] {
        PopLayersTo(top, base);
        FreeBaseLayer(base);
    });
}

TEST_F(ScannerTest, KeywordTablesFindWholeNames)
{
    // Static because the handlers are plain functions without captures and can only reach it that
    // way.
    static int32_t hits;
    hits = 0;
    KeywordTable* table = nullptr;
    ASSERT_EQ(ImportRun([&] {
        table = NewKeywordTable();
        AddKeyword(table, "ab", [](void*) { return ++hits, 0; });
        AddKeyword(table, "ba", [](void*) { return hits += 10, 0; });  // the same bucket
        EXPECT_NE(FindKeyword(table, "ab"), nullptr);
        EXPECT_EQ(FindKeyword(table, "a"), nullptr);
        EXPECT_EQ(FindKeyword(table, "abc"), nullptr);
        FindKeyword(table, "ba")(nullptr);
        FindKeyword(table, "ab")(nullptr);
    }), 0);
    // 10 from ba and 1 from ab: each lookup returned its own handler although they share a bucket.
    EXPECT_EQ(hits, 11);
    FreeKeywordTable(table);

    // Outside content, a keyword found nowhere and the end of data are errors.
    MemoryInput input(std::string("1 2 ."));
    input.Install();
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    EXPECT_EQ(ImportRun([&] {
        table = NewKeywordTable();
        base = OpenBaseLayer();
        top = PushLayer(base, NewTokenReader());
        // The table is empty and the dot is no number, so the loop has nothing to match it with.
        RunTokenLoop(top, table, nullptr, TokenLoopOptions{});
    }), kImportErrSyntax);
    ImportRun([&] {
        PopLayersTo(top, base);
        FreeBaseLayer(base);
        FreeKeywordTable(table);
    });
    // In content a keyword found nowhere drops its operands.
    EXPECT_EQ(ParseText("1 2 [3] unknown 4"), 0);
    ImportRun([] {
        // The unknown keyword took 1, 2 and the array with it; only the 4 read afterwards remains.
        EXPECT_EQ(StackDepth(), 1);
        EXPECT_EQ(PopInteger(), 4);
    });
    EXPECT_EQ(ParseText("(a(b)"), kImportErrSyntax);
}

}  // namespace
