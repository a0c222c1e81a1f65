// The LZW filter streams: known answers typed from the format's rules, code
// streams written here bit by bit, a plain dictionary model that reads what
// the encoder writes, damage, the TIFF predictor, refusals and the shared
// tables.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/FilterTestSupport.h"

using filtertest::Bytes;
using filtertest::DecodeAll;
using filtertest::Decoded;
using filtertest::EncodeAll;

namespace {

// Checks the LZW encoder and decoder against each other and against code that shares nothing with
// them. Parameters go through Decoder or Encoder into an open procedure, which DecodeAll and
// EncodeAll run over a string, often in several piece sizes because the split must not change the
// result. CodeStream feeds the decoder chosen codes and ModelDecode reads the encoder's output;
// both take their code widths from WidthAt, so an error there would reach both. A filter that
// opened successfully owns the stream below it, so tests close just the filter. The last tests
// pass parameters as document objects instead of a record.
TavLzwParams Params(int earlyChange = 1, int predictor = 1, int colors = 1, int columns = 1, int depth = 8)
{
    TavLzwParams p;
    p.earlyChange = earlyChange;
    p.predictor = predictor;
    p.colors = colors;
    p.columns = columns;
    p.bitsPerComponent = depth;
    return p;
}

// The parameters are captured by value because callers pass temporaries and the procedure runs
// after this call has returned.
filtertest::OpenProc Decoder(const TavLzwParams& params)
{
    return [params](QSStm* source) { return TavLzwDecodeStmOpen(source, params); };
}

filtertest::OpenProc Encoder(const TavLzwParams& params)
{
    return [params](QSStm* target) { return TavLzwEncodeStmOpen(target, params); };
}

// The width of the code read when `next` is the next free code: it grows
// once next + EarlyChange reaches 512, 1024 and 2048.
int WidthAt(int next, int earlyChange)
{
    // With EarlyChange 1 the width becomes 10 at next = 511, since 511 + 1 reaches 512; with 0 it
    // waits for next = 512. It stops at 12 however full the table is.
    int width = 9;
    while (width < 12 && next + earlyChange >= (1 << width))
        ++width;
    return width;
}

class BitWriter {
public:
    // Bits go in from the highest down, filling each byte from its top. Code 256 in 9 bits gives
    // 0x80 and a leading 0 in the second byte; code 45 after it completes that byte as 0x0B.
    // Unused bits of the last byte stay 0.
    void Put(uint32_t code, int width)
    {
        for (int bit = width - 1; bit >= 0; --bit) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if ((code >> bit) & 1)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    size_t used_ = 0;
};

// Codes written as the decoder reads them: each code's width from the
// number of entries the codes before it have made.
std::string CodeStream(const std::vector<int>& codes, int earlyChange)
{
    BitWriter writer;
    int next = 258;
    bool first = true;
    for (int code : codes) {
        // The width must be taken before this code is counted, as the decoder has to know it
        // before reading the code.
        writer.Put(static_cast<uint32_t>(code), WidthAt(next, earlyChange));
        if (code == 256) {
            next = 258;
            first = true;
        } else if (code != 257) {
            // The first code after a clear makes no entry, having no string before it to extend.
            // After 256, 'a', 'b' the next free code is therefore 259, not 260. At 4096 the table
            // is full and the count stands still.
            if (!first && next < 4096)
                ++next;
            first = false;
        }
    }
    return writer.bytes();
}

// A plain model of the decoder: strings in a vector, codes read at the
// widths above. Gives the bytes and the codes it read.
struct ModelResult {
    std::string bytes;
    std::vector<int> codes;
    std::vector<int> entriesAtClear;  // table size when each clear came
    // Stays false when decoding stops for another reason: too few bits for a code, or a code the
    // table cannot explain.
    bool sawEnd = false;
};

// The table's size doubles as the next free code, so there is no separate counter to keep in step.
// On damage the model stops and returns what it has so far.
ModelResult ModelDecode(const std::string& data, int earlyChange)
{
    ModelResult result;
    std::vector<std::string> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < 256; ++i)
            table.push_back(std::string(1, static_cast<char>(i)));
        // Two empty strings hold the places of the clear and end codes, so that an index equals
        // its code and the first string made gets 258.
        table.push_back("");
        table.push_back("");
    };
    reset();
    int previous = -1;
    size_t bit = 0;
    for (;;) {
        const int width = WidthAt(static_cast<int>(table.size()), earlyChange);
        // Padding after the end code is shorter than the smallest code, so leftover bits never
        // pass for one.
        if (bit + static_cast<size_t>(width) > data.size() * 8)
            break;
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code = code << 1 | ((static_cast<uint8_t>(data[bit / 8]) >> (7 - bit % 8)) & 1);
        result.codes.push_back(code);
        if (code == 256) {
            // Recorded before the reset; a stream that opens with a clear gives 258 here.
            result.entriesAtClear.push_back(static_cast<int>(table.size()));
            reset();
            previous = -1;
            continue;
        }
        if (code == 257) {
            result.sawEnd = true;
            break;
        }
        // A code equal to the table's size is allowed when there is a previous string, because the
        // entry it names is made just below. Straight after a clear there is none.
        if (code > static_cast<int>(table.size()) || (code == static_cast<int>(table.size()) && previous < 0))
            break;
        if (previous >= 0 && table.size() < 4096) {
            // The new entry is the previous string plus the first byte of the current one. If the
            // current code is the entry being made, its string begins with the previous string, so
            // that one supplies the byte. The sum is complete before push_back can move the
            // strings that head refers to.
            const std::string& head = code < static_cast<int>(table.size()) ? table[code] : table[previous];
            table.push_back(table[previous] + head[0]);
        }
        result.bytes += table[code];
        previous = code;
    }
    return result;
}

// A xorshift generator, so a seed gives the same bytes on every run and expected values can be
// compared. Its output barely compresses, which makes the encoder's table fill quickly.
std::string Noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    // The offset keeps seed 0 from starting at state 0, which the shifts and exclusive ors could
    // never leave.
    uint32_t x = seed + 0x9E3779B9u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The shared tables outlive a stream; each test gives them back under the
// memory procedures that made them.
class Lzw : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The release must come before the two checks, since the tables would otherwise count as
        // memory not given back. A stream a test forgot to close shows up here as well.
        TavLZWReleaseTables();
        EXPECT_FALSE(TavLzwSharedTablesExist());
        EXPECT_EQ(memory.allocations, memory.frees);
    }
    CountingMemory memory;
};

TEST_F(Lzw, TheFormatsExampleBothWays)
{
    // The codes are 256, 45, 258, 258, 65, 259, 66, 257, where 258 is two dashes and 259 three.
    // Eight codes of 9 bits make exactly the nine bytes below.
    const std::string plain = "-----A---B";
    const std::string coded = Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
    EXPECT_EQ(EncodeAll(Encoder(Params()), plain), coded);
    EXPECT_EQ(EncodeAll(Encoder(Params()), plain, 1), coded);
    for (size_t piece : {0, 1, 2}) {
        const Decoded back = DecodeAll(Decoder(Params()), coded, piece);
        EXPECT_EQ(back.bytes, plain);
        EXPECT_TRUE(back.ended);
        EXPECT_FALSE(back.error);
    }
}

TEST_F(Lzw, ACodeEqualToTheNextFreeCode)
{
    // abababa: the last string's code is the one the decoder is about to make.
    const std::vector<int> codes = {256, 'a', 'b', 258, 260, 257};
    // The strings are a, b, ab and aba. Reading 258 makes entry 259, "ba", so 260 arrives while
    // 260 is still the next free code; it has to be built from "ab" and its own first byte.
    const std::string coded = CodeStream(codes, 1);
    EXPECT_EQ(DecodeAll(Decoder(Params()), coded).bytes, "abababa");
    EXPECT_EQ(EncodeAll(Encoder(Params()), "abababa"), coded);
}

TEST_F(Lzw, WidthsGrowOneCodeLaterWithoutEarlyChange)
{
    // 3,000 single-byte codes pass every width switch; read at the wrong
    // width, a code would come out as another byte or as damage.
    for (int earlyChange : {0, 1}) {
        // After n data codes the next free code is 257 + n. With EarlyChange 1 the first 10-bit
        // data code is the 255th, without it the 256th. The last count, 3,257, is past the switch
        // at 2048 and short of a full table.
        std::vector<int> codes = {256};
        std::string expected;
        for (int i = 0; i < 3000; ++i) {
            // 7 is odd, so the values run through all 256 bytes before repeating, and neighbouring
            // codes differ.
            codes.push_back((i * 7) % 256);
            expected.push_back(static_cast<char>((i * 7) % 256));
        }
        codes.push_back(257);
        const std::string coded = CodeStream(codes, earlyChange);
        for (size_t piece : {0, 3}) {
            const Decoded back = DecodeAll(Decoder(Params(earlyChange)), coded, piece);
            EXPECT_EQ(back.bytes, expected) << earlyChange;
            EXPECT_FALSE(back.error) << earlyChange;
        }
        // The other rule misreads the same stream.
        EXPECT_NE(DecodeAll(Decoder(Params(1 - earlyChange)), coded).bytes, expected) << earlyChange;
    }
}

TEST_F(Lzw, TheEncoderFillsTheTableAndClearsAt4093)
{
    // Noise adds about one entry per byte and fills the table; the run between makes strings that
    // grow by one byte at a time.
    const std::string data = Noise(30000, 7) + std::string(5000, 'r') + Noise(9000, 8);
    for (int earlyChange : {0, 1}) {
        const std::string coded = EncodeAll(Encoder(Params(earlyChange)), data, 777);
        const ModelResult model = ModelDecode(coded, earlyChange);
        EXPECT_EQ(model.bytes, data) << earlyChange;
        EXPECT_TRUE(model.sawEnd);
        ASSERT_FALSE(model.codes.empty());
        EXPECT_EQ(model.codes.front(), 256);
        EXPECT_EQ(model.codes.back(), 257);
        ASSERT_GE(model.entriesAtClear.size(), 3u);  // the first, then at least two full tables
        EXPECT_EQ(model.entriesAtClear.front(), 258);
        // A table grows from 258 to 4093 entries, 3,835 strings. As the first code after a clear
        // makes none, 3,836 data codes lie between two clears, under either width rule.
        for (size_t i = 1; i < model.entriesAtClear.size(); ++i)
            EXPECT_EQ(model.entriesAtClear[i], 4093) << i;
        for (size_t piece : {0, 1, 4096}) {
            const Decoded back = DecodeAll(Decoder(Params(earlyChange)), coded, piece);
            EXPECT_EQ(back.bytes, data) << earlyChange << " piece " << piece;
            EXPECT_FALSE(back.error);
        }
    }
}

TEST_F(Lzw, RoundTripsOfLongStrings)
{
    // In a run each string can be one byte longer than the last, so 200,000 equal bytes take
    // roughly 632 codes and the strings reach hundreds of bytes. The three b's break the run
    // before it resumes with a table already holding long strings.
    const std::string runs = std::string(200000, 'a') + std::string(3, 'b') + std::string(70000, 'a');
    const std::string ramps = [] {
        std::string s;
        for (int i = 0; i < 60000; ++i)
            s.push_back(static_cast<char>(i % 251));
        return s;
    }();
    // The last two inputs are the smallest: one byte, and none at all.
    for (const std::string& data : {runs, ramps, std::string(1, 'x'), std::string()}) {
        const std::string coded = EncodeAll(Encoder(Params()), data, 1000);
        EXPECT_EQ(ModelDecode(coded, 1).bytes, data);
        EXPECT_EQ(DecodeAll(Decoder(Params()), coded).bytes, data);
    }
}

TEST_F(Lzw, DamageAndEnds)
{
    // Bytes decoded before the damage are still delivered, and ended and error are never both set.
    // In the third row 'a' and 'b' leave 259 as the next free code, so 261 is out of reach. The
    // second clear must also forget the previous string, or 258 would be accepted after it. The
    // last row needs a table that is ready before any clear.
    const struct {
        const char* name;
        std::vector<int> codes;
        std::string bytes;
        bool ended, error;
    } cases[] = {
        {"only clear and end", {256, 257}, "", true, false},
        {"nothing after the end is read", {256, 'a', 257, 'b'}, "a", true, false},
        {"a code past the next free code", {256, 'a', 'b', 261, 'c', 257}, "ab", false, true},
        {"no end code", {256, 'a', 'b', 'c'}, "abc", false, true},
        {"the next code first after a clear", {256, 258, 257}, "", false, true},
        {"the next code first after a second clear", {256, 'a', 'b', 256, 258, 257}, "ab", false, true},
        {"no clear code first", {'h', 'i', 257}, "hi", true, false},
    };
    for (const auto& c : cases) {
        const std::string coded = CodeStream(c.codes, 1);
        for (size_t piece : {0, 1}) {
            const Decoded back = DecodeAll(Decoder(Params()), coded, piece);
            EXPECT_EQ(back.bytes, c.bytes) << c.name;
            EXPECT_EQ(back.ended, c.ended) << c.name;
            EXPECT_EQ(back.error, c.error) << c.name;
        }
    }
    // Cut inside a code: damage after the bytes before it.
    const std::string coded = CodeStream({256, 'x', 'y', 'z', 257}, 1);
    // Four bytes are 32 bits: 27 for the clear, x and y, and 5 of the 9 that z needs.
    const Decoded cut = DecodeAll(Decoder(Params()), coded.substr(0, 4));
    EXPECT_EQ(cut.bytes, "xy");
    EXPECT_TRUE(cut.error);
}

TEST_F(Lzw, ThePredictorOfTwoAppliesAfterDecoding)
{
    // Rows of 3-colour pixels, differenced here; the decoder sums them back.
    const int columns = 37, colors = 3, rows = 60;
    std::string image, differences;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            for (int k = 0; k < colors; ++k) {
                const uint8_t value = static_cast<uint8_t>(x * (k + 1) + y * 3 + (x * y) % 7);
                // The image already holds the earlier colours of this pixel, so going back by the
                // number of colours lands on the same colour of the pixel to the left. Each row
                // starts again from 0.
                const uint8_t left = x ? static_cast<uint8_t>(image[image.size() - colors]) : 0;
                image.push_back(static_cast<char>(value));
                // Differences wrap at 256: a value of 2 after 250 is stored as 8, and 250 + 8
                // comes back as 2.
                differences.push_back(static_cast<char>(value - left));
            }
        }
    }
    const TavLzwParams tiff = Params(1, 2, colors, columns, 8);
    // Coded from differences made here with no predictor, so the decoder is not tested against the
    // encoder's own differencing.
    const std::string coded = EncodeAll(Encoder(Params()), differences);
    for (size_t piece : {0, 1, 5})
        EXPECT_EQ(DecodeAll(Decoder(tiff), coded, piece).bytes, image);
    // The encoder differences before coding.
    EXPECT_EQ(EncodeAll(Encoder(tiff), image, 100), coded);
    // Fills end on whole pixels.
    QSStm* source = QSMemStmOpen(coded.data(), static_cast<uint32_t>(coded.size()));
    QSStm* filter = TavLzwDecodeStmOpen(source, tiff);
    // 2046 is 682 pixels of 3 bytes.
    EXPECT_EQ(filter->bufferSize, 2046);
    QSStmClose(filter);
}

TEST_F(Lzw, PredictorsThatLeaveTheBytes)
{
    const std::string data = Noise(3000, 1);
    const std::string coded = EncodeAll(Encoder(Params()), data);
    // Predictors 12 and 15, and 2 at 16 bits, leave the data unchanged. With predictor 1 the 9
    // colours and 0 columns are not looked at, though predictor 2 would be refused with them.
    for (const TavLzwParams& params :
         {Params(1, 12, 3, 10), Params(1, 15, 1, 4), Params(1, 2, 3, 10, 16), Params(1, 1, 9, 0), Params(0, 0)}) {
        const std::string sameRule = EncodeAll(Encoder(params), data);
        EXPECT_EQ(DecodeAll(Decoder(params), sameRule).bytes, data) << params.predictor;
        // With EarlyChange 0 the 3,000 noise bytes pass a width switch, so that stream differs
        // from coded and is compared through its own round trip alone.
        if (params.earlyChange == 1) {
            EXPECT_EQ(sameRule, coded) << params.predictor;
            EXPECT_EQ(DecodeAll(Decoder(params), coded).bytes, data) << params.predictor;
        }
    }
}

TEST_F(Lzw, RefusedParametersFailTheFirstFillAndPut)
{
    const std::string coded = EncodeAll(Encoder(Params()), "abc");
    // Opening succeeds even with these values; the error appears when data first moves. The row of
    // 4 colours and 2^28 columns at 8 bits has 2^33 bits, more than 32 bits can count.
    const struct {
        const char* name;
        TavLzwParams params;
    } cases[] = {
        {"no colours", Params(1, 2, 0, 4)},
        {"five colours", Params(1, 2, 5, 4)},
        {"negative colours", Params(1, 2, -3, 4)},
        {"no columns", Params(1, 2, 1, 0)},
        {"row past 32 bits", Params(1, 2, 4, 1 << 28)},
        {"EarlyChange 2", Params(2)},
        {"EarlyChange -1", Params(-1)},
    };
    for (const auto& c : cases) {
        const Decoded back = DecodeAll(Decoder(c.params), coded);
        EXPECT_EQ(back.bytes, "") << c.name;
        EXPECT_TRUE(back.error) << c.name;
        std::string written;
        QSStm* filter = TavLzwEncodeStmOpen(filtertest::OpenSink(&written), c.params);
        EXPECT_EQ(QSStmWrite("abc", 1, 3, filter), 3u) << c.name;  // still in the buffer
        // The flush is the first call that hands the buffer to the encoder, so it is the first to
        // fail. Closing reports the failure again, and not even a clear code has reached the sink.
        EXPECT_EQ(QSStmFlush(filter), -1) << c.name;
        EXPECT_NE(filter->errorFlag, 0) << c.name;
        EXPECT_EQ(QSStmClose(filter), -1) << c.name;
        EXPECT_EQ(written, "") << c.name;
    }
}

TEST_F(Lzw, TheSharedTablesAreLentToOneStreamAtATime)
{
    const std::string first = Noise(20000, 3), second = std::string(9000, 'q') + Noise(9000, 4);
    const std::string firstCoded = EncodeAll(Encoder(Params()), first);
    const std::string secondCoded = EncodeAll(Encoder(Params()), second);
    // Encoding made the tables, and closing the encoder returned them without freeing them.
    EXPECT_TRUE(TavLzwSharedTablesExist());
    EXPECT_FALSE(TavLzwSharedTablesLent());

    QSStm* a = TavLzwDecodeStmOpen(QSMemStmOpen(firstCoded.data(), static_cast<uint32_t>(firstCoded.size())), Params());
    EXPECT_TRUE(TavLzwSharedTablesLent());
    QSStm* b =
        TavLzwDecodeStmOpen(QSMemStmOpen(secondCoded.data(), static_cast<uint32_t>(secondCoded.size())), Params());
    std::string gotA, gotB;
    // Interleaved reads: each keeps its own table.
    for (;;) {
        char chunk[500];
        // Different read sizes drive the streams out of step: the first needs 67 reads for its
        // 20,000 bytes, the second 36 for its 18,000. A finished stream keeps returning 0, so the
        // loop ends when both do.
        const uint32_t na = QSStmRead(chunk, 1, 300, a);
        gotA.append(chunk, na);
        const uint32_t nb = QSStmRead(chunk, 1, 500, b);
        gotB.append(chunk, nb);
        if (na == 0 && nb == 0)
            break;
    }
    EXPECT_EQ(gotA, first);
    EXPECT_EQ(gotB, second);
    // The second stream is still open here, yet nothing is lent: it found the tables taken and has
    // its own.
    QSStmClose(a);
    EXPECT_FALSE(TavLzwSharedTablesLent());
    // Shut-down while lent frees the tables when they come back.
    QSStm* c = TavLzwDecodeStmOpen(QSMemStmOpen(firstCoded.data(), 10), Params());
    EXPECT_TRUE(TavLzwSharedTablesLent());
    // While the tables are lent this just marks them for freeing; the close below does it.
    TavLZWReleaseTables();
    EXPECT_TRUE(TavLzwSharedTablesExist());
    QSStmClose(c);
    EXPECT_FALSE(TavLzwSharedTablesExist());
    QSStmClose(b);
}

TEST_F(Lzw, OpensRaiseWhenMemoryRunsOutAndFreeWhatTheyTook)
{
    const std::string coded = EncodeAll(Encoder(Params()), "abc");
    QSStm* source = QSMemStmOpen(coded.data(), static_cast<uint32_t>(coded.size()));
    // Without this holder an open would borrow the shared tables and make one allocation instead
    // of two, and the second refusal would not be reached.
    QSStm* holder = TavLzwDecodeStmOpen(QSMemStmOpen(coded.data(), 3), Params());  // has the shared tables
    for (bool encode : {false, true}) {
        for (int succeed : {0, 1}) {  // the record, then a table of its own
            memory.FailAfter(succeed, 1);
            QSStm* made = nullptr;
            EXPECT_EQ(QSGuarded([&] {
                          made = encode ? TavLzwEncodeStmOpen(source, Params()) : TavLzwDecodeStmOpen(source, Params());
                      }),
                      kQSErrNoMemory);
            // The raise leaves before the assignment. A failed open has not taken the source
            // either, so the same one serves all four attempts and is closed by the test.
            EXPECT_EQ(made, nullptr);
        }
    }
    memory.FailAfter(-1);
    QSStmClose(holder);
    QSStmClose(source);
}

TEST_F(Lzw, TheOpensOfTheChainTakeTheNullObjectForTheDefaults)
{
    const TavObj null = TavObjMake(TavNull, false, 0, 0);
    const std::string coded = EncodeAll([&](QSStm* t) { return TavLZWEncodeOpen(t, null); }, "-----A---B");
    // The same nine bytes as with the default record.
    EXPECT_EQ(coded, Bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}));
    EXPECT_EQ(DecodeAll([&](QSStm* s) { return TavLZWDecodeOpen(s, null); }, coded).bytes, "-----A---B");
}

// The opens of the chain read their parameters from objects of a document.
class FilterDictionaries : public objtest::CountedDocumentTest {
protected:
    TavObj Dict(std::initializer_list<std::pair<const char*, TavObj>> entries)
    {
        TavObj dict = TavNewDict(doc_, 0, static_cast<int32_t>(entries.size()));
        for (const auto& entry : entries)
            TavDictPut(dict, QSAtomFromString(entry.first), entry.second);
        return dict;
    }
    TavObj Int(int32_t value) { return TavNewInteger(doc_, 0, value); }
};

TEST_F(FilterDictionaries, LzwReadsItsFiveKeys)
{
    const TavLzwParams tiff = Params(0, 2, 3, 5, 8);
    // 20 rows of 15 bytes. About 300 codes are enough to pass the 255th, where the two EarlyChange
    // rules part, so ignoring that key would be noticed.
    const std::string image = Noise(3 * 5 * 20, 11);
    const std::string coded = EncodeAll(Encoder(tiff), image);
    const TavObj dict = Dict({{"Predictor", Int(2)},
                              {"Colors", Int(3)},
                              {"Columns", Int(5)},
                              {"BitsPerComponent", Int(8)},
                              {"EarlyChange", Int(0)},
                              {"Unknown", Int(99)}});
    EXPECT_EQ(EncodeAll([&](QSStm* t) { return TavLZWEncodeOpen(t, dict); }, image), coded);
    EXPECT_EQ(DecodeAll([&](QSStm* s) { return TavLZWDecodeOpen(s, dict); }, coded).bytes, image);
    // An empty dictionary gives the defaults.
    const std::string plain = EncodeAll(Encoder(Params()), image);
    EXPECT_EQ(EncodeAll([&](QSStm* t) { return TavLZWEncodeOpen(t, Dict({})); }, image), plain);
    // Refused through the dictionary as through the record.
    const Decoded refused =
        DecodeAll([&](QSStm* s) { return TavLZWDecodeOpen(s, Dict({{"Predictor", Int(2)}, {"Colors", Int(7)}})); }, coded);
    // Refused values surface as a stream error, not as a raise from the open.
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.bytes, "");
}

TEST_F(FilterDictionaries, AValueOfTheWrongTypeRaisesTheNumberError)
{
    const std::string coded = EncodeAll(Encoder(Params()), "abc");
    QSStm* source = QSMemStmOpen(coded.data(), static_cast<uint32_t>(coded.size()));
    // Columns is checked for its type even though no Predictor is given that would use it.
    const TavObj dict = Dict({{"Columns", TavNewName(doc_, 0, QSAtomFromString("Wide"))}});
    QSStm* made = nullptr;
    EXPECT_EQ(QSGuarded([&] { made = TavLZWDecodeOpen(source, dict); }), kTavErrExpectedNumber);
    EXPECT_EQ(made, nullptr);
    QSStmClose(source);
}

TEST_F(FilterDictionaries, RunLengthTakesAnIntegerOrNull)
{
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    // A refused parameter gives a null stream without raising and leaves the sink usable for the
    // next open.
    EXPECT_EQ(TavRunLengthEncodeOpen(sink, Dict({{"Columns", Int(2)}})), nullptr);
    QSStm* filter = TavRunLengthEncodeOpen(sink, Int(3));
    ASSERT_NE(filter, nullptr);
    QSStmWrite("aaaaaa", 1, 6, filter);
    EXPECT_EQ(QSStmClose(filter), 0);
    // 254 stands for 257 - 254 = 3 copies and 128 ends the data. The 3 breaks the run of six in
    // two; unbroken it would be 251, 'a'.
    EXPECT_EQ(written, Bytes({254, 'a', 254, 'a', 128}));
}

}  // namespace
