// The ASCIIHex, ASCII85 and RunLength filter streams, opened as the filter
// chain opens them: decoding tables of typed inputs (ends, damage, bytes
// left after the end mark), encodings typed from the formats' rules, round
// trips in pieces of every size, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/FilterTestSupport.h"

using filtertest::Bytes;
using filtertest::DecodeAll;
using filtertest::Decoded;
using filtertest::EncodeAll;

namespace {

// Checks the three text and run-length codecs as streams laid over other streams: a decoder pulls
// from its source, an encoder pushes into its target. Tables of DecodeCase rows run through
// CheckDecodeCases, which compares bytes, error state and end state for several source piece
// sizes. Other tests hold the stream directly to see what a single fill delivers, when the error
// flag appears and where the source is left standing. Encoders are compared with exact expected
// output, then paired with their decoders for round trips. Where CountingMemory is used,
// allocations must equal frees once the streams are closed.
struct DecodeCase {
    const char* name;
    std::string input;
    std::string bytes;
    bool error;
};

QSStm* RunLengthEncodeWith(QSStm* target, int32_t recordLength)
{
    return TavRunLengthEncodeStmOpen(target, recordLength);
}

TavObj NullObj()
{
    return TavObjMake(TavNull, false, 0, 0);
}

// The value travels in an unsigned field, so a negative number is stored as its two's complement
// bits.
TavObj IntegerObj(int32_t value)
{
    return TavObjMake(TavInteger, false, 0, static_cast<uint32_t>(value));
}

// Every case read whole, then again with the source in pieces of 1, 2, 3
// and 7 bytes: the result may not depend on where the source's fills end.
void CheckDecodeCases(const filtertest::OpenProc& open, const std::vector<DecodeCase>& cases)
{
    // It is set up before the first stream opens, so the comparison at the end covers the streams
    // of each case, damaged ones included.
    CountingMemory memory;
    for (const DecodeCase& c : cases) {
        // Piece 0 stands for the source read whole. The small sizes put a fill's end inside a hex
        // pair, a group of five digits or a run's two bytes, so a decoder has to carry its
        // half-finished state from one source fill to the next.
        for (size_t piece : {0, 1, 2, 3, 7}) {
            const Decoded got = DecodeAll(open, c.input, piece);
            EXPECT_EQ(got.bytes, c.bytes) << c.name << " piece " << piece;
            EXPECT_EQ(got.error, c.error) << c.name << " piece " << piece;
            // A damaged stream has to end as well; without that a caller that reads until the end
            // would loop.
            EXPECT_TRUE(got.ended) << c.name << " piece " << piece;
        }
    }
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(AsciiHexDecode, TypedInputs)
{
    // A digit left over at the end is taken as the high half of a byte, so "4A4>" gives 4A 40 and
    // "7" gives 70. Before a bad letter the leftover digit is dropped instead: "4A5X1>" gives 4A
    // alone. The NUL case splits its literal because "\042" would be read as one octal escape, and
    // it passes the length 6 because a plain C string would stop at the NUL.
    CheckDecodeCases(TavASCIIHexDecodeOpen, {
        {"digits and a space", "4A 4b>", "\x4A\x4B", false},
        {"odd digit before the end", "4A4>", "\x4A\x40", false},
        {"a bad letter", "4AX1>", "\x4A", true},
        {"a bad letter after half a byte", "4A5X1>", "\x4A", true},
        {"no end mark", "4a4B", "\x4A\x4B", false},
        {"odd digit at the source's end", "7", "\x70", false},
        {"every white space", "\t4\n1\x0C\r 4\t2>", "AB", false},
        {"NUL is no white space", std::string("41\0" "42>", 6), "A", true},
        {"empty", "", "", false},
        {"only the end mark", ">", "", false},
        {"all digits", "0123456789abcdefABCDEF>", "\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF", false},
    });
}

// Good bytes come first and the error later: the fill that meets X still hands out 4A and 4B with
// the flag clear, and the next fill sets both the error and the end flag. A reader that checks the
// flag only after its last good byte would miss the damage.
TEST(AsciiHexDecode, DamageIsReportedByTheFillAfterItsBytes)
{
    const std::string input = "4A4BX";
    QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* filter = TavASCIIHexDecodeOpen(source);
    EXPECT_EQ(QSStmGetc(filter), 0x4A);
    EXPECT_EQ(QSStmGetc(filter), 0x4B);
    EXPECT_EQ(filter->errorFlag, 0);
    EXPECT_EQ(QSStmGetc(filter), -1);
    EXPECT_NE(filter->errorFlag, 0);
    EXPECT_NE(filter->endFlag, 0);
    EXPECT_EQ(QSStmGetc(filter), -1);
    // Closing the filter closes the source beneath it too, so the source gets no close of its own
    // here.
    QSStmClose(filter);
}

TEST(AsciiHexDecode, FillsHoldAtMost64BytesAndLeaveWhatFollowsTheEnd)
{
    std::string input;
    for (int i = 0; i < 100; ++i)
        input += "5a";
    input += ">rest";
    QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* filter = TavASCIIHexDecodeOpen(source);
    EXPECT_EQ(QSStmGetc(filter), 0x5A);
    // The first fill made 64 bytes and QSStmGetc took one, which leaves 63. The other 99 bytes
    // therefore need a second fill of 36.
    EXPECT_EQ(filter->count, 63);
    std::string all(99, '\0');
    EXPECT_EQ(QSStmRead(&all[0], 1, 99, filter), 99u);
    EXPECT_EQ(QSStmGetc(filter), -1);
    char rest[5];
    // Five bytes are asked for and four arrive, which shows that the decoder consumed the source
    // up to and including the end mark and nothing beyond it.
    EXPECT_EQ(QSStmRead(rest, 1, 5, source), 4u);
    EXPECT_EQ(std::string(rest, 4), "rest");
    // QSStmCloseAbove stops short of the stream it is given, so the source stays open and needs
    // its own close.
    EXPECT_EQ(QSStmCloseAbove(filter, source), 0);
    QSStmClose(source);
}

TEST(AsciiHexEncode, LinesOf64DigitsThenTheEndMark)
{
    EXPECT_EQ(EncodeAll(TavASCIIHexEncodeOpen, Bytes({0x00, 0x9F, 0xFA})), "009FFA>");
    EXPECT_EQ(EncodeAll(TavASCIIHexEncodeOpen, ""), ">");
    // 32 bytes fill one line exactly; the line end comes before the end mark.
    const std::string line = std::string(32, '\x11');
    EXPECT_EQ(EncodeAll(TavASCIIHexEncodeOpen, line), std::string(64, '1') + "\r\n>");
    // Writes of 3 bytes do not divide a line of 32, so the encoder must keep its column between
    // calls. The line ends fall after bytes 32, 64 and 96, and the last 4 bytes share their line
    // with the end mark.
    const std::string more = EncodeAll(TavASCIIHexEncodeOpen, std::string(100, '\xAB'), 3);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += "AB";
        if (i % 32 == 31)
            expected += "\r\n";
    }
    EXPECT_EQ(more, expected + ">");
}

TEST(Ascii85Decode, TypedInputs)
{
    // A group is five base-85 digits counted from '!'. "s8W-!" is 82, 23, 54, 12, 0, which makes
    // 4294967295, the largest 32-bit value; "s8W-\"" is one more and is refused. A final group of
    // n digits gives n - 1 bytes, so a lone digit can give none and counts as damage. Groups
    // completed before the damage are kept: "87cURDz" still gives "Hell", while the pending D is
    // lost.
    CheckDecodeCases(TavASCII85DecodeOpen, {
        {"z", "z~>", std::string(4, '\0'), false},
        {"five !", "!!!!!~>", std::string(4, '\0'), false},
        {"largest group", "s8W-!~>", "\xFF\xFF\xFF\xFF", false},
        {"two ! give one byte", "!!~>", std::string(1, '\0'), false},
        {"partial groups", "9jqo^BlbD-BleB1DJ+*+F(f,q~>", "Man is distinguished", false},
        {"skipped bytes", "9jq\x08o^\r\n B\tl\x0B" "bD-\x0C" "BleB1DJ+*+F(f,q~>", "Man is distinguished", false},
        {"no end mark", "87cURD]", "Hello", false},
        {"empty", "", "", false},
        {"only the end mark", "~>", "", false},
        {"group past 32 bits", "!!!!!s8W-\"~>", std::string(4, '\0'), true},
        {"partial group past 32 bits", "!!!!!uuuu~>", std::string(4, '\0'), true},
        {"a lone final digit", "!!!!!5~>", std::string(4, '\0'), true},
        {"a lone final digit at the source's end", "5", "", true},
        {"tilde without its >", "87cURD]i,\"Ebo80~x", "Hello World!", true},
        {"tilde at the source's end", "87cUR~", "Hell", true},
        {"z inside a group", "87cURDz", "Hell", true},
        {"a byte outside the alphabet", "87cUR{", "Hell", true},
        {"NUL", std::string("87cUR\0", 6), "Hell", true},
    });
}

TEST(Ascii85Decode, DamageKeepsTheFillsBytesAndLeavesWhatFollowsTheEnd)
{
    const std::string input = "87cURD]i,\"Ebo80~x";
    QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* filter = TavASCII85DecodeOpen(source);
    char got[12];
    // The fifteen digits make three whole groups, so all 12 bytes arrive before the bad tilde is
    // reported. The error shows only when one more byte is asked for.
    EXPECT_EQ(QSStmRead(got, 1, 12, filter), 12u);
    EXPECT_EQ(std::string(got, 12), "Hello World!");
    EXPECT_EQ(filter->errorFlag, 0);
    EXPECT_EQ(QSStmGetc(filter), -1);
    EXPECT_NE(filter->errorFlag, 0);
    QSStmClose(filter);

    const std::string clean = "87cURD]i,\"Ebo80~>tail";
    source = QSMemStmOpen(clean.data(), static_cast<uint32_t>(clean.size()));
    filter = TavASCII85DecodeOpen(source);
    char all[16];
    // Sixteen bytes are requested so that the read runs into the end mark; it must come back short
    // with the error flag still clear.
    EXPECT_EQ(QSStmRead(all, 1, 16, filter), 12u);
    EXPECT_EQ(std::string(all, 12), "Hello World!");
    EXPECT_EQ(filter->errorFlag, 0);
    char tail[4];
    EXPECT_EQ(QSStmRead(tail, 1, 4, source), 4u);
    EXPECT_EQ(std::string(tail, 4), "tail");
    QSStmCloseAbove(filter, source);
    QSStmClose(source);
}

// The same input without an end mark decodes cleanly when the source simply runs out. The decoder
// therefore has to tell a source that ended from one that failed, and pass the failure on through
// its own flag.
TEST(Ascii85Decode, SourceErrorAtItsEndIsDamage)
{
    const std::string input = "87cURD]";
    QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* filter = TavASCII85DecodeOpen(source);
    source->errorFlag = 1;  // the memory fill answers nothing while it is set
    EXPECT_EQ(QSStmGetc(filter), -1);
    EXPECT_NE(filter->errorFlag, 0);
    QSStmClose(filter);
}

TEST(Ascii85Encode, TypedOutputs)
{
    const struct {
        std::string data;
        std::string encoded;
    } cases[] = {
        {std::string(4, '\0'), "z~>"},
        {std::string(2, '\0'), "!!!~>"},
        {"\xFF\xFF\xFF\xFF", "s8W-!~>"},
        {"Hello world", "87cURD]j7BEbo7~>"},
        {"Hello World!", "87cURD]i,\"Ebo80~>"},
        {"", "~>"},
        {std::string(8, '\0') + "A", "zz5l~>"},
    };
    // A partial group of n bytes is written as n + 1 digits and never shortened to z, so two zero
    // bytes give "!!!". Writing one byte at a time makes the encoder collect each group over
    // several calls.
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeAll(TavASCII85EncodeOpen, c.data), c.encoded) << c.encoded;
        EXPECT_EQ(EncodeAll(TavASCII85EncodeOpen, c.data, 1), c.encoded) << c.encoded;
    }
}

TEST(Ascii85Encode, ThirteenGroupsALine)
{
    const std::string data(4 * 30, '\x01');
    const std::string encoded = EncodeAll(TavASCII85EncodeOpen, data, 5);
    const std::string group = "!<E3%";  // 0x01010101
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        // Breaks come before groups 13 and 26, giving lines of 13, 13 and 4 groups. The data goes
        // in by fives, so the writes do not line up with the groups of four bytes.
        if (i > 0 && i % 13 == 0)
            expected += "\r\n";
        expected += group;
    }
    EXPECT_EQ(encoded, expected + "~>");
}

TEST(RunLengthDecode, TypedInputs)
{
    // A length byte n below 128 announces n + 1 literal bytes, and one above 128 announces 257 - n
    // copies of the next byte: 2 takes three bytes, 255 gives two copies, 129 gives 128. The value
    // 128 ends the data. A source that stops between records is accepted without it, but one that
    // stops inside a record is damage: 4 promises five bytes, and the two present are still
    // delivered.
    CheckDecodeCases(TavRunLengthDecodeOpen, {
        {"literal, run, end", Bytes({2, 'a', 'b', 'c', 255, 'x', 128}), "abcxx", false},
        {"end first", Bytes({128, 0, 'a'}), "", false},
        {"no end byte", Bytes({1, 'a', 'b', 254, 'z'}), "abzzz", false},
        {"longest run", Bytes({129, 'q', 128}), std::string(128, 'q'), false},
        {"literal cut short", Bytes({4, 'a', 'b'}), "ab", true},
        {"run without its byte", Bytes({1, 'a', 'b', 250}), "ab", true},
        {"empty", "", "", false},
    });
}

TEST(RunLengthDecode, ALiteralThatDoesNotFitComesWholeInTheNextFill)
{
    // 200 bytes of runs, then a literal of 100: the first fill stops at 200.
    std::string input = Bytes({129, 'r', 185, 's'});
    input += Bytes({99}) + std::string(100, 'L') + Bytes({128}) + "after";
    QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* filter = TavRunLengthDecodeOpen(source);
    EXPECT_EQ(QSStmGetc(filter), 'r');
    EXPECT_EQ(filter->count, 199);
    // Dropping the buffered bytes makes the next QSStmGetc start a new fill, so the test sees that
    // fill's exact size. The first fill held 128 r and 72 s; the second holds the 100 literals, 99
    // of them left after the read.
    filter->count = 0;
    EXPECT_EQ(QSStmGetc(filter), 'L');
    EXPECT_EQ(filter->count, 99);
    filter->count = 0;
    EXPECT_EQ(QSStmGetc(filter), -1);
    EXPECT_EQ(filter->errorFlag, 0);
    char after[5];
    EXPECT_EQ(QSStmRead(after, 1, 5, source), 5u);
    QSStmCloseAbove(filter, source);
    QSStmClose(source);
}

TEST(RunLengthEncode, TypedOutputs)
{
    const struct {
        const char* name;
        std::string data;
        int32_t recordLength;
        std::string encoded;
    } cases[] = {
        {"two equal", "aa", 0, Bytes({255, 'a', 128})},
        {"two different", "ab", 0, Bytes({1, 'a', 'b', 128})},
        {"records of two", "xxxx", 2, Bytes({255, 'x', 255, 'x', 128})},
        {"records of three", "abcdef", 3, Bytes({2, 'a', 'b', 'c', 2, 'd', 'e', 'f', 128})},
        {"literal then run", "abccc", 0, Bytes({1, 'a', 'b', 254, 'c', 128})},
        {"run of 130", std::string(130, 'k'), 0, Bytes({129, 'k', 255, 'k', 128})},
        {"empty", "", 0, Bytes({128})},
        {"one byte", "q", 0, Bytes({0, 'q', 128})},
        {"negative record length", "xxxx", -5, Bytes({253, 'x', 128})},
    };
    for (const auto& c : cases) {
        // EncodeAll passes an opener only the target, so the lambda binds the record length of the
        // row. Runs must join across writes: "aa" written one byte at a time still gives a single
        // run. A positive record length cuts them, so "xxxx" in records of two becomes two runs,
        // while -5 behaves like 0 and gives one run of four (253).
        const auto open = [&](QSStm* target) { return RunLengthEncodeWith(target, c.recordLength); };
        for (size_t piece : {1, 3, 4096})
            EXPECT_EQ(EncodeAll(open, c.data, piece), c.encoded) << c.name << " piece " << piece;
    }
}

TEST(RunLengthEncode, LiteralsStopAt128)
{
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>(i * 37));  // no two neighbours equal
    // Neighbours differ by 37 modulo 256, so no run can form. The 300 bytes split into literals of
    // 128, 128 and 44, whose length bytes are one less: 127, 127 and 43.
    const std::string encoded = EncodeAll([](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 0); }, data);
    std::string expected = Bytes({127}) + data.substr(0, 128) + Bytes({127}) + data.substr(128, 128) + Bytes({43}) +
                           data.substr(256) + Bytes({128});
    EXPECT_EQ(encoded, expected);
}

TEST(RunLengthEncode, ParameterObjects)
{
    CountingMemory memory;
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    // A dictionary (or any non-integer) yields no stream and takes nothing.
    const uint32_t before = memory.allocations;
    EXPECT_EQ(TavRunLengthEncodeOpen(sink, TavObjMake(TavBoolean, false, 0, 1)), nullptr);
    EXPECT_EQ(memory.allocations, before);
    QSStm* filter = TavRunLengthEncodeOpen(sink, IntegerObj(2));
    ASSERT_NE(filter, nullptr);
    QSStmWrite("xxxx", 1, 4, filter);
    EXPECT_EQ(QSStmCloseAbove(filter, sink), 0);
    // A null object is accepted, unlike the boolean, and means no record length: the four x form
    // one run (253) instead of two runs of two. The sink survived the first filter's
    // QSStmCloseAbove, so both encodings end up one after the other in the same string.
    filter = TavRunLengthEncodeOpen(sink, NullObj());
    ASSERT_NE(filter, nullptr);
    QSStmWrite("xxxx", 1, 4, filter);
    EXPECT_EQ(QSStmClose(filter), 0);
    EXPECT_EQ(written, Bytes({255, 'x', 255, 'x', 128, 253, 'x', 128}));
    EXPECT_EQ(memory.allocations, memory.frees);
}

// An encoder with the decoder that must undo it; decode is null where a test only writes.
struct Codec {
    const char* name;
    filtertest::OpenProc encode;
    filtertest::OpenProc decode;
};

TEST(AsciiFilters, RoundTripsInPiecesOfEverySize)
{
    CountingMemory memory;
    const std::vector<Codec> codecs = {
        {"ASCIIHex", TavASCIIHexEncodeOpen, TavASCIIHexDecodeOpen},
        {"ASCII85", TavASCII85EncodeOpen, TavASCII85DecodeOpen},
        {"RunLength", [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 0); }, TavRunLengthDecodeOpen},
        {"RunLength records of 5", [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 5); }, TavRunLengthDecodeOpen},
        {"RunLength records of 300", [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 300); },
         TavRunLengthDecodeOpen},
    };
    for (const Codec& codec : codecs) {
        for (uint32_t seed = 0; seed < 6; ++seed) {
            // The first argument is 0 for seed 0, 1778 for seed 1 and 8890 for seed 5, so the
            // round trips include empty data as well as data longer than a single small buffer.
            const std::string data = filtertest::Mixed(seed * 1777 % 9000 + seed, seed);
            // Output from one large write is the reference. Comparing the piecewise encodings with
            // it catches a difference that a round trip would hide, since two different encodings
            // can decode to the same data.
            const std::string whole = EncodeAll(codec.encode, data);
            for (size_t writePiece : {1, 3, 4, 255, 2049})
                EXPECT_EQ(EncodeAll(codec.encode, data, writePiece), whole) << codec.name << " seed " << seed;
            for (size_t readPiece : {0, 1, 5, 64, 2047}) {
                const Decoded back = DecodeAll(codec.decode, whole, readPiece);
                EXPECT_EQ(back.bytes, data) << codec.name << " seed " << seed << " piece " << readPiece;
                EXPECT_FALSE(back.error) << codec.name;
            }
        }
    }
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(AsciiFilters, EncodersRefuseAFailedTargetAndAfterTheirEnd)
{
    const std::vector<Codec> codecs = {
        {"ASCIIHex", TavASCIIHexEncodeOpen, nullptr},
        {"ASCII85", TavASCII85EncodeOpen, nullptr},
        {"RunLength", [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 0); }, nullptr},
    };
    for (const Codec& codec : codecs) {
        std::string written;
        QSStm* sink = filtertest::OpenSink(&written);
        QSStm* filter = codec.encode(sink);
        const std::string data = filtertest::Mixed(5000, 3);
        // The target refuses before anything is written. The write must come back short, and the
        // failure has to stick: putting a byte, flushing and closing each answer -1, so a caller
        // that ignored the earlier results still learns of it from the close.
        filtertest::SinkRefuse(sink);
        EXPECT_LT(QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), filter), data.size()) << codec.name;
        EXPECT_NE(filter->errorFlag, 0) << codec.name;
        EXPECT_EQ(QSStmPutc('a', filter), -1) << codec.name;
        EXPECT_EQ(QSStmFlush(filter), -1) << codec.name;
        EXPECT_EQ(QSStmClose(filter), -1) << codec.name;
    }
    for (const Codec& codec : codecs) {
        std::string written;
        QSStm* sink = filtertest::OpenSink(&written);
        QSStm* filter = codec.encode(sink);
        QSStmWrite("abc", 1, 3, filter);
        // QSStmFinishChain writes the end but leaves the filter object in place, so its flags can
        // be read and a later flush seen to fail. The filter is then disposed of and the sink
        // closed separately.
        EXPECT_EQ(QSStmFinishChain(filter, sink, false), 0) << codec.name;
        EXPECT_NE(filter->endFlag, 0) << codec.name;
        EXPECT_EQ(QSStmFlush(filter), -1) << codec.name;
        QSStmDispose(filter);
        QSStmClose(sink);
    }
}

TEST(AsciiFilters, ASourceWhoseFillsHoldNoBuffer)
{
    // The null stream answers endless zero bytes one fill at a time.
    QSStm* hex = TavASCIIHexDecodeOpen(QSNullStmOpen());
    EXPECT_EQ(QSStmGetc(hex), -1);
    EXPECT_NE(hex->errorFlag, 0);
    QSStmClose(hex);
    QSStm* a85 = TavASCII85DecodeOpen(QSNullStmOpen());
    EXPECT_EQ(QSStmGetc(a85), -1);
    EXPECT_NE(a85->errorFlag, 0);
    QSStmClose(a85);
    // To RunLength each zero is a literal of one byte: the next zero.
    QSStm* runs = TavRunLengthDecodeOpen(QSNullStmOpen());
    std::string got(5000, 'x');
    EXPECT_EQ(QSStmRead(&got[0], 1, 5000, runs), 5000u);
    EXPECT_EQ(got, std::string(5000, '\0'));
    QSStmClose(runs);
}

TEST(AsciiFilters, OpensRaiseWhenMemoryRunsOut)
{
    CountingMemory memory;
    const std::string data = "41>";
    QSStm* source = QSMemStmOpen(data.data(), 3);
    const filtertest::OpenProc opens[] = {
        TavASCIIHexDecodeOpen, TavASCIIHexEncodeOpen, TavASCII85DecodeOpen, TavASCII85EncodeOpen,
        TavRunLengthDecodeOpen, [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 0); }};
    for (const auto& open : opens) {
        // The first allocation is refused and later ones succeed, so each open fails where it
        // starts. The raise leaves made null, and the source must stay usable because the next
        // opener takes the same one; it is closed once, after the loop.
        memory.FailAfter(0, 1);
        QSStm* made = nullptr;
        EXPECT_EQ(QSGuarded([&] { made = open(source); }), kQSErrNoMemory);
        EXPECT_EQ(made, nullptr);
    }
    QSStmClose(source);
    EXPECT_EQ(memory.allocations, memory.frees);
}

}  // namespace
