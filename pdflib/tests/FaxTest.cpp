// The CCITTFax filter streams: known answers from code streams written bit
// by bit with the standards' code words (typed in FaxBits.h), every run
// length of both colours, end markers, Rows, alignment, damage, the limit
// of a line of changing elements, the encoder's choices pinned bit for bit,
// round trips over every mode, sources in pieces, the parameter reader and
// memory failures.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/FaxBits.h"
#include "pdflib/tests/FilterTestSupport.h"

using faxtest::BitWriter;
using faxtest::PackRow;
using faxtest::RunsRow;

namespace {

constexpr QSErrorCode kNoMemory = 0x00000002;
// The codes split into a severity byte, a system byte and a 16-bit number: 0x2001000E is severity
// 0x20, system 1, number 14.
constexpr QSErrorCode kExpectedDict = 0x2001000E;
constexpr QSErrorCode kExpectedNumber = 0x20010010;
constexpr QSErrorCode kExpectedBoolean = 0x20010011;
constexpr QSErrorCode kGeneral = 0x00000001;

// Builds parameters in one expression: the setters change the object and return it, so calls can
// be chained. It adds no data members, so copying one into a plain TavFaxParams, as the case
// tables do, loses nothing. Whatever no setter names keeps the default of TavFaxParams.
struct Params : TavFaxParams {
    explicit Params(int width, int kValue = 0)
    {
        columns = static_cast<uint16_t>(width);
        k = kValue;
    }
    Params& Eol()
    {
        endOfLine = true;
        return *this;
    }
    Params& Align()
    {
        encodedByteAlign = true;
        return *this;
    }
    Params& Rows(int n)
    {
        rows = static_cast<uint16_t>(n);
        return *this;
    }
    Params& BlackIs1()
    {
        blackIs1 = true;
        return *this;
    }
    Params& Uncompressed()
    {
        uncompressed = true;
        return *this;
    }
    Params& NoEndOfBlock()
    {
        endOfBlock = false;
        return *this;
    }
};

// What one decoding run left behind. Decode expects exactly one of ended and error to be set once
// the filter has stopped.
struct Result {
    std::vector<std::string> rows;  // packed
    bool ended = false;
    bool error = false;
    std::string rest;  // what the source still held after the filter stopped
};

// Decodes through the filter stream from a memory source (piece 0) or a
// procedure source handing out `piece` bytes per fill; the source is read
// to its end after the filter has stopped.
Result Decode(const TavFaxParams& params, const std::string& data, size_t piece = 0)
{
    // The procedure source works through a pointer to this object, so it has to stay alive until
    // the source is closed at the end of the function.
    filtertest::Pieces pieces;
    pieces.data = data;
    pieces.piece = piece;
    QSStm* source = piece ? QSProcStmOpen(filtertest::Pieces::Fill, &pieces)
                          : QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    QSStm* filter = TavFaxDecodeStmOpen(source, params);
    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    Result result;
    std::string all;
    // 997 is prime, so unless a row is 1 or 997 bytes long the first full read stops inside a row,
    // and the next read has to resume there.
    char chunk[997];
    for (;;) {
        const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, filter);
        all.append(chunk, got);
        // A short read means that the filter has ended or failed; the flags checked further down
        // tell which.
        if (got < sizeof chunk)
            break;
    }
    EXPECT_EQ(QSStmRead(chunk, 1, 1, filter), 0u) << "a stopped filter stays stopped";
    result.ended = filter->endFlag != 0;
    result.error = filter->errorFlag != 0;
    if (result.ended) {
        // A byte put back is read again, and the end stays.
        EXPECT_EQ(QSStmUngetc('u', filter), 'u');
        EXPECT_EQ(QSStmGetc(filter), 'u');
        EXPECT_EQ(QSStmGetc(filter), -1);
        EXPECT_NE(filter->endFlag, 0);
    }
    EXPECT_NE(result.ended, result.error);
    // Columns 0 gives rows of 0 bytes. The modulo would then divide by zero and the loop below
    // would never advance, so that case only checks that nothing came out.
    if (rowBytes) {
        EXPECT_EQ(all.size() % rowBytes, 0u);
        for (size_t at = 0; at + rowBytes <= all.size(); at += rowBytes)
            result.rows.push_back(all.substr(at, rowBytes));
    } else {
        EXPECT_TRUE(all.empty());
    }
    // Read through the source itself, beneath the stopped filter. This shows whether the filter
    // handed back the bytes it had fetched but not used; BytesAfterTheEndOfBlockStayInTheSource
    // and the round trips rely on it.
    for (;;) {
        const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, source);
        result.rest.append(chunk, got);
        if (got < sizeof chunk)
            break;
    }
    // Closes the filter but stops short of the source, which is therefore closed separately.
    EXPECT_EQ(QSStmCloseAbove(filter, source), 0);
    EXPECT_EQ(QSStmClose(source), 0);
    return result;
}

std::vector<std::string> Packed(const std::vector<std::string>& pixelRows, bool blackIs1)
{
    std::vector<std::string> out;
    for (const std::string& row : pixelRows)
        out.push_back(PackRow(row, blackIs1));
    return out;
}

// Encodes packed rows through the filter stream into a collecting target;
// *failed gets the filter's error flag after the finish, which the finish
// answers as -1.
std::string Encode(const TavFaxParams& params, const std::string& rows, bool* failed = nullptr, size_t piece = 4096)
{
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    QSStm* filter = TavFaxEncodeStmOpen(sink, params);
    // A small piece splits rows between writes: with 16 columns and piece 1, each row reaches the
    // encoder in two calls.
    for (size_t at = 0; at < rows.size(); at += piece) {
        const size_t n = std::min(piece, rows.size() - at);
        EXPECT_EQ(QSStmWrite(rows.data() + at, 1, static_cast<uint32_t>(n), filter), n);
    }
    // Finishing writes the end marker but keeps the filter's record, so its flags can still be
    // read. They must be read before QSStmDispose below.
    const int finished = QSStmFinishChain(filter, sink, false);
    EXPECT_NE(filter->endFlag, 0);
    // A caller that passes no failed pointer expects success, so an error flag then fails the test
    // here.
    if (failed)
        *failed = filter->errorFlag != 0;
    else
        EXPECT_EQ(filter->errorFlag, 0);
    EXPECT_EQ(finished, filter->errorFlag ? -1 : 0);
    QSStmDispose(filter);
    // The sink has a buffer of its own, so the collected string is read only after this close.
    EXPECT_EQ(QSStmClose(sink), 0);
    return written;
}

std::string Join(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& row : rows)
        out += row;
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Returns the index of the first differing byte, or npos for equal strings. When one string is the
// start of the other, it is the shorter length: "AB" against "ABC" gives 2. A failed check on a
// long stream then prints a position instead of both streams.
size_t FirstDifference(const std::string& a, const std::string& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i])
            return i;
    }
    return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// ---- decoding: known answers ----

struct DecodeCase {
    const char* name;
    TavFaxParams params;
    std::string data;
    std::vector<std::string> rows;  // pixels
    bool error;                     // else the data ends
};

// The five rows the two-dimensional cases use, 16 columns.
const std::vector<std::string> kTwoDimensionalRows = {
    "....XXXX....XXXX", "...XXXXXX...XX..", "...............X", "............XX..", "..............XX",
};

std::vector<DecodeCase> DecodeCases()
{
    std::vector<DecodeCase> cases;
    // Bytes() fills the last byte with zero bits, so a case's data can end in up to seven zeros
    // that belong to no code word. The decoder must take these for the end of the data and not for
    // damage.
    auto add = [&](const char* name, const TavFaxParams& params, const BitWriter& bits,
                   std::vector<std::string> rows, bool error) {
        cases.push_back({name, params, bits.Bytes(), std::move(rows), error});
    };
    // The code word is 10011, so the data is the single byte 10011000, whose last three bits are
    // filler.
    add("a white run of 8", Params(8), BitWriter().White(8), {"........"}, false);
    add("a white run of 8 with BlackIs1", Params(8).BlackIs1(), BitWriter().White(8), {"........"}, false);
    add("runs of 3, 5 and 12", Params(20), BitWriter().White(3).Black(5).White(12), {RunsRow({3, 5, 12})}, false);
    // A one-dimensional row opens with a white run, so a row that starts black needs the white
    // code for length 0 first.
    add("a row that starts black", Params(8), BitWriter().White(0).Black(4).White(4), {"XXXX...."}, false);
    add("a row that ends black", Params(8).BlackIs1(), BitWriter().White(5).Black(3), {".....XXX"}, false);
    // 130 is make-up 128 plus terminating 2, and 70 is make-up 64 plus terminating 6. The decoder
    // must add the parts before it changes colour.
    add("make-up codes summed with terminating codes", Params(300), BitWriter().White(130).Black(70).White(100),
        {RunsRow({130, 70, 100})}, false);
    // White 6000 is 2560 + 2560 + 832 + 48, which takes three make-up codes before the terminating
    // one. Black 2000 is 1984 + 16, with the make-up code taken from the table shared by both
    // colours.
    add("runs beyond 2560 in repeated make-up codes", Params(8000), BitWriter().White(6000).Black(2000),
        {RunsRow({6000, 2000})}, false);
    add("rows that follow without padding", Params(5), BitWriter().White(5).White(2).Black(3).White(0).Black(5),
        {".....", "..XXX", "XXXXX"}, false);
    {
        BitWriter bits;
        bits.White(8);
        for (int i = 0; i < 6; ++i)
            bits.Eol();
        // The six EOLs end at bit 77, inside a byte, and further bytes follow. The decoder must
        // stop at the marker and not try these bits as another row.
        bits.Byte(0xFF).Byte(0x00);
        add("return-to-control ends the data", Params(8), bits, {"........"}, false);
    }
    add("three EOLs are damage", Params(8), BitWriter().White(8).Eol().Eol().Eol().White(8), {"........"}, true);
    add("two EOLs then a row are damage", Params(8), BitWriter().Eol().Eol().White(8), {}, true);
    // The third row is well formed but stays undelivered, because the count of 2 is reached first.
    add("Rows stops the data", Params(8).Rows(2), BitWriter().White(8).White(4).Black(4).White(8),
        {"........", "....XXXX"}, false);
    // The bits before the first EOL hold at most four zeros in a row, while an EOL needs eleven
    // and then a 1, so nothing in them can pass for one.
    add("EndOfLine skips what comes before the first EOL", Params(8).Eol(),
        BitWriter().Bits("1011011101 0000 1").Eol().White(8).Eol().White(3).Black(5), {"........", "...XXXXX"}, false);
    // Fill zeros only lengthen the zeros an EOL begins with, so the decoder must accept more than
    // eleven before the 1.
    add("EndOfLine takes fill before each EOL", Params(8).Eol(),
        BitWriter().Bits("0000").Eol().White(8).Bits("000000").Eol().White(3).Black(5), {"........", "...XXXXX"},
        false);
    // The row's eight pixels are complete, yet it is not delivered: with EndOfLine, what follows a
    // full row is checked before the row is handed out.
    add("EndOfLine: a code after a full row is damage", Params(8).Eol(), BitWriter().Eol().White(8).Bits("1").Eol(),
        {}, true);
    add("an EOL before the row is full is damage", Params(8), BitWriter().White(3).Eol().White(5), {}, true);
    add("a run past Columns after a good row", Params(8), BitWriter().White(8).White(5).Black(4), {"........"}, true);
    // The second row has 3 of its 16 pixels when the data runs out. Running out at a row boundary
    // is a normal end; inside a row it is an error.
    add("the data ends inside a row", Params(16), BitWriter().White(16).White(3), {"................"}, true);
    add("Columns 0 is an empty stream", Params(0), BitWriter().White(8).White(8), {}, false);
    add("the uncompressed-mode code without Uncompressed", Params(10),
        BitWriter().Bits("000000001111 1 01 000001 00000001 1").Black(1), {}, true);
    // After the 12-bit entry code, 1 is a black pixel, 01 a white and a black, and 000001 five
    // whites. 00000001 leaves the mode with one more white, and the tag bit 1 says that the next
    // run is black. Black(1) completes the ten pixels: 1 + 2 + 5 + 1 + 1.
    add("uncompressed mode in a one-dimensional row", Params(10).Uncompressed(),
        BitWriter().Bits("000000001111 1 01 000001 00000001 1").Black(1), {"X.X......X"}, false);
    // Here the entry code is the 10-bit two-dimensional one. 0001 gives three whites and a black,
    // and 0000001 leaves without a pixel, its tag 0 making white the next colour. Vertical(0) then
    // runs white to the row's end, as the reference line is all white.
    add("uncompressed mode in a two-dimensional row", Params(10, -1).Uncompressed(),
        BitWriter().Bits("0000001111 0001 0000001 0").Vertical(0).Eol().Eol(), {"...X......"}, false);
    // The mode can start and stop in the middle of a row: two whites from a normal run, one black,
    // four whites from the exit code, then a normal black run, 2 + 1 + 4 + 1 = 8.
    add("uncompressed mode exits with four whites", Params(8).Uncompressed(),
        BitWriter().White(2).Bits("000000001111 1 00000000001 1").Black(1), {"..X....X"}, false);
    {
        BitWriter bits;
        bits.Horizontal(4, 4).Horizontal(4, 4);
        // The row above changes at 4, 8, 12 and 16. The offsets -1, +1, 0, -2 and 0 put this row's
        // changes at 3, 9, 12, 14 and 16.
        bits.Vertical(-1).Vertical(1).Vertical(0).Vertical(-2).Vertical(0);
        // The row above changes at 3, 9, 12 and 14. The pass code skips the pair 3 and 9, so the
        // next reference change is 12, and +3 gives 15. The encoder codes this same row with two
        // passes instead, as its own known answer shows.
        bits.Pass().Vertical(3).Vertical(0);
        // The row above changes at 15 and at its end, 16: 15 - 3 = 12, 16 - 2 = 14, and then 15 +
        // 1 = 16. The change at 15 serves twice, because position and colour are looked up afresh
        // after each code.
        bits.Vertical(-3).Vertical(-2).Vertical(1);
        bits.Vertical(2).Vertical(0);
        bits.Eol().Eol();
        add("every two-dimensional mode", Params(16, -1), bits, kTwoDimensionalRows, false);
    }
    add("one EOL before a two-dimensional row", Params(8, -1), BitWriter().Eol().Vertical(0), {"........"}, false);
    {
        BitWriter bits;
        // In mixed coding the bit after each EOL names the coding of the next row: 1 for
        // one-dimensional, 0 for two-dimensional. The EOLs of the end marker carry a 1 as well.
        bits.Eol().Bits("1").White(4).Black(4).White(4).Black(4);
        bits.Eol().Bits("0").Vertical(-1).Vertical(1).Vertical(0).Vertical(-2).Vertical(0);
        bits.Eol().Bits("1").White(15).Black(1);
        bits.Eol().Bits("0").Vertical(-3).Vertical(-2).Vertical(1);
        for (int i = 0; i < 6; ++i)
            bits.Eol().Bits("1");
        add("mixed coding with EOLs and tag bits", Params(16, 2).Eol(), bits,
            {kTwoDimensionalRows[0], kTwoDimensionalRows[1], kTwoDimensionalRows[2], kTwoDimensionalRows[3]}, false);
    }
    add("mixed coding with tag bits alone", Params(16, 4),
        BitWriter().Bits("1").White(4).Black(4).White(4).Black(4).Bits("0").Vertical(-1).Vertical(1).Vertical(0)
            .Vertical(-2).Vertical(0),
        {kTwoDimensionalRows[0], kTwoDimensionalRows[1]}, false);
    add("zeros after a last EOL end the data", Params(8).Eol(),
        BitWriter().Eol().White(8).Eol().Bits(std::string(60, '0')), {"........"}, false);
    // The first row has tag 0 and is coded against the imaginary all-white row above the picture,
    // so a single Vertical(0) fills it.
    add("zeros after a last EOL end mixed data", Params(8, 2).Align(),
        BitWriter().Bits("0").Vertical(0).Align().Eol().Bits(std::string(60, '0')), {"........"}, false);
    // White 1 and black 7 take 6 + 5 = 11 bits, so five fill bits follow before the second row
    // starts at bit 16.
    add("EncodedByteAlign starts each row on a byte", Params(8).Align(),
        BitWriter().White(1).Black(7).Align().White(8).Align().White(2).Black(6), {".XXXXXXX", "........", "..XXXXXX"},
        false);
    // Without the flag, the five fill zeros are read as code bits. Together with the start of
    // 10011 they form 00000100, the white code for 45, which is more than the 8 columns.
    add("the same rows without EncodedByteAlign", Params(8),
        BitWriter().White(1).Black(7).Align().White(8).Align().White(2).Black(6), {".XXXXXXX"}, true);
    add("EncodedByteAlign before the end-of-block", Params(8, -1).Align(),
        BitWriter().Vertical(0).Align().Vertical(0).Align().Eol().Eol(), {"........", "........"}, false);
    {
        // Runs of length 0 add changing elements without moving along the row. A few of them are
        // valid; the next two cases add so many that the line of changing elements would overflow,
        // which must be reported as damage.
        BitWriter bits;
        for (int i = 0; i < 2; ++i)
            bits.White(0).Black(0);
        bits.White(8);
        add("zero-length runs that fit the line", Params(8), bits, {"........"}, false);
    }
    {
        BitWriter bits;
        for (int i = 0; i < 20; ++i)
            bits.White(0).Black(0);
        bits.White(8);
        add("more changing elements than a line holds", Params(8), bits, {}, true);
    }
    {
        BitWriter bits;
        bits.Vertical(0);
        for (int i = 0; i < 20; ++i)
            bits.Horizontal(0, 0);
        bits.Vertical(0);
        add("horizontal codes of empty runs past the line", Params(8, -1), bits, {"........"}, true);
    }
    add("an invalid two-dimensional code", Params(8, -1), BitWriter().Vertical(0).Bits("00000001 1111"),
        {"........"}, true);
    // The 7-bit extension prefix is followed by 000 where uncompressed mode has 111, so setting
    // Uncompressed does not help.
    add("an extension other than uncompressed mode", Params(8, -1).Uncompressed(),
        BitWriter().Bits("0000001000 1111"), {}, true);
    // Above the first row the reference change lies at Columns, 8, so an offset of +1 points to 9.
    add("a vertical code past Columns", Params(8, -1), BitWriter().Vertical(1), {}, true);
    // The first row changes at 2, so an offset of -3 would put the change at -1.
    add("a vertical code left of the row", Params(8, -1), BitWriter().Horizontal(2, 6).Vertical(-3),
        {"..XXXXXX"}, true);
    return cases;
}

TEST(FaxDecode, KnownAnswers)
{
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        // 0 is the memory source. The small pieces make code words straddle two fills of the
        // source, which must not change the rows or the outcome.
        for (size_t piece : {0, 1, 2, 3, 7}) {
            SCOPED_TRACE(piece);
            const Result result = Decode(c.params, c.data, piece);
            EXPECT_EQ(result.rows, Packed(c.rows, c.params.blackIs1));
            EXPECT_EQ(result.error, c.error);
        }
    }
}

TEST(FaxDecode, WhiteIsOneUnlessBlackIs1)
{
    const std::string eight = BitWriter().White(8).White(0).Black(8).Bytes();
    EXPECT_EQ(Hex(Join(Decode(Params(8), eight).rows)), "FF00");
    EXPECT_EQ(Hex(Join(Decode(Params(8).BlackIs1(), eight).rows)), "00FF");
    // The bits after Columns are 0 in both.
    const std::string eleven = BitWriter().White(3).Black(2).White(6).Bytes();
    EXPECT_EQ(Hex(Join(Decode(Params(11), eleven).rows)), "E7E0");
    EXPECT_EQ(Hex(Join(Decode(Params(11).BlackIs1(), eleven).rows)), "1800");
}

// Every run length of both colours up to 2700, each in a row of its own
// beside a run of the other colour.
TEST(FaxDecode, EveryRunLength)
{
    // Beyond 2560, so that the repeated make-up code is covered too: 2700 is 2560 + 128 + 12.
    const int columns = 2700;
    BitWriter bits;
    std::vector<std::string> rows;
    for (int n = 0; n <= columns; ++n) {
        bits.White(n);
        // At n = 2700 the row is already full after its first run. A further code for length 0
        // would be read as the start of the next row.
        if (n < columns)
            bits.Black(columns - n);
        rows.push_back(RunsRow({n, columns - n}));
        bits.White(0).Black(n);
        if (n < columns)
            bits.White(columns - n);
        rows.push_back(RunsRow({0, n, columns - n}));
    }
    const Result result = Decode(Params(columns), bits.Bytes());
    EXPECT_TRUE(result.ended);
    ASSERT_EQ(result.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(result.rows[i], PackRow(rows[i])) << "row " << i;
}

TEST(FaxDecode, BytesAfterTheEndOfBlockStayInTheSource)
{
    for (size_t piece : {0, 1, 2, 3, 5, 64}) {
        SCOPED_TRACE(piece);
        BitWriter bits;
        // The codes take 11 + 2 + 24 = 37 bits and three fill bits complete the fifth byte, so
        // "after" starts on a byte of its own. Whatever the decoder fetched beyond the marker has
        // to be given back, even when it came from several fills.
        bits.Horizontal(3, 5).Vertical(0).Vertical(0).Eol().Eol().Align();
        const std::string data = bits.Bytes() + "after";
        const Result result = Decode(Params(8, -1), data, piece);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.rows, Packed({"...XXXXX", "...XXXXX"}, false));
        EXPECT_EQ(result.rest, "after");
    }
    // So after a return-to-control, and after the last of Rows rows.
    BitWriter rtc;
    rtc.White(8);
    for (int i = 0; i < 6; ++i)
        rtc.Eol();
    EXPECT_EQ(Decode(Params(8), rtc.Align().Bytes() + "tail", 3).rest, "tail");
    EXPECT_EQ(Decode(Params(8).Rows(1), BitWriter().White(8).Align().Bytes() + "tail", 1).rest, "tail");
}

// A source that hands out its bytes and then fails, as a damaged filter
// below would.
struct FailingSource {
    QSStm* below;
    QSStm stm;
    std::string data;
    bool given;
    uint8_t buffer[256];
    static int Fill(QSStm* stm)
    {
        FailingSource* self = static_cast<FailingSource*>(stm->privateRecord);
        // The first fill hands over the data and later ones fail. The error flag, and not just the
        // -1, is what sets a failure apart from an end.
        if (self->given) {
            stm->errorFlag = 1;
            stm->count = 0;
            return -1;
        }
        self->given = true;
        memcpy(self->buffer, self->data.data(), self->data.size());
        stm->current = stm->base;
        // A fill returns the first byte itself, so count covers only the bytes after it. The data
        // must therefore hold 1 to 256 bytes, the size of the buffer.
        stm->count = static_cast<int16_t>(self->data.size() - 1);
        return *stm->current++;
    }
};

const QSStmProcs kFailingSourceProcs = {nullptr, FailingSource::Fill, nullptr, nullptr, nullptr, nullptr};

// The rows before the source failed are delivered; then the filter fails
// too, at a row boundary as inside a row, rather than seeming to end.
TEST(FaxDecode, ASourceThatFailsFailsTheFilter)
{
    for (bool insideARow : {false, true}) {
        FailingSource* source = static_cast<FailingSource*>(QSMemAllocOrRaise(sizeof(FailingSource)));
        // The block is raw memory, so the string has to be constructed in place before use and
        // destroyed by hand before the block is freed. One row of 8 takes one byte; with the start
        // of a second row there are 9 bits in two bytes.
        new (&source->data) std::string((insideARow ? BitWriter().White(8).White(3) : BitWriter().White(8)).Bytes());
        source->below = nullptr;
        source->given = false;
        source->stm = QSStm{0, 0, 0, 256, source->buffer, source->buffer, source, &kFailingSourceProcs};
        QSStm* filter = TavFaxDecodeStmOpen(&source->stm, Params(8));
        EXPECT_EQ(QSStmGetc(filter), 0xFF);
        // Drops whatever is left of the first row, so the next read has to ask the decoder for
        // another one and meets the failed source.
        filter->count = 0;
        EXPECT_EQ(QSStmGetc(filter), -1);
        EXPECT_NE(filter->errorFlag, 0);
        EXPECT_EQ(filter->endFlag, 0);
        QSStmCloseAbove(filter, &source->stm);
        source->data.~basic_string();
        QSMemFree(source);
    }
}

// Zeros after the last row are no data, however many; a source of zeros
// without end (the null stream) fails the filter rather than holding it.
TEST(FaxDecode, ZerosAfterTheDataAndWithoutEnd)
{
    for (const TavFaxParams& params : {Params(8), Params(8).Eol(), Params(8, 2)}) {
        // With K above 0 a row starts with its tag bit. The other two parameter sets get a leading
        // EOL, which is accepted with and without EndOfLine.
        std::string data = (params.k > 0 ? BitWriter().Bits("1").White(8) : BitWriter().Eol().White(8)).Bytes();
        data += std::string(300000, '\0');
        const Result result = Decode(params, data, 0);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.rows, Packed({"........"}, false));

        // Before the first EOL, garbage without end fails the filter too.
        if (params.endOfLine) {
            filtertest::Pieces ones;
            // 0x55 is 01010101, which never has two zeros side by side, so no EOL turns up however
            // far the decoder looks. Reading 2 MB in pieces of 2048 lets the check on ones.at show
            // that the filter gave up before the source ran out.
            ones.data = std::string(1 << 21, '\x55');
            ones.piece = 2048;
            QSStm* garbage = QSProcStmOpen(filtertest::Pieces::Fill, &ones);
            QSStm* skipping = TavFaxDecodeStmOpen(garbage, params);
            EXPECT_EQ(QSStmGetc(skipping), -1);
            EXPECT_NE(skipping->errorFlag, 0);
            EXPECT_LT(ones.at, ones.data.size());
            EXPECT_EQ(QSStmClose(skipping), 0);
        }

        QSStm* zeros = QSNullStmOpen();
        QSStm* filter = TavFaxDecodeStmOpen(zeros, params);
        EXPECT_EQ(QSStmGetc(filter), -1);
        EXPECT_NE(filter->errorFlag, 0);
        EXPECT_EQ(QSStmClose(filter), 0);
    }
}

// A fill delivers one row from the filter's own buffer; there is no put,
// seek or tell.
TEST(FaxDecode, AFillDeliversOneRow)
{
    const std::string data = BitWriter().White(20).White(3).Black(17).Bytes();
    QSStm* source = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
    QSStm* filter = TavFaxDecodeStmOpen(source, Params(20));
    // 20 columns need (20 + 7) / 8 = 3 bytes, and the buffer holds just that one row.
    EXPECT_EQ(filter->bufferSize, 3);
    EXPECT_EQ(QSStmGetc(filter), 0xFF);
    // The read took the first of three bytes. Setting count to 0 next throws the other two away,
    // so the following read must start the second row: three whites make 0xE0.
    EXPECT_EQ(filter->count, 2);
    filter->count = 0;
    EXPECT_EQ(QSStmGetc(filter), 0xE0);
    EXPECT_EQ(filter->count, 2);
    EXPECT_EQ(filter->procs->flushOrPut, nullptr);
    EXPECT_EQ(QSGuarded([&] { QSStmSeek(filter, 0, 0); }), kGeneral);
    EXPECT_EQ(QSGuarded([&] { QSStmTell(filter); }), kGeneral);
    EXPECT_EQ(QSStmClose(filter), 0);
}

// The codec alone, over spans of one string: the whole bytes it read past
// the end of its data go back into the span, or through unread.
struct SpanSource {
    TavFaxInput input;
    std::string data;
    size_t piece = 1;
    int unreads = 0;
    // The start of the whole string, not of the current span. More and Unread both measure from
    // it, so the spans lie next to each other in one piece of memory.
    const uint8_t* Begin() const { return reinterpret_cast<const uint8_t*>(data.data()); }
    static bool More(TavFaxInput* input)
    {
        SpanSource* self = static_cast<SpanSource*>(input->client);
        // The next span starts where the last one ended. Before the first call end is null, which
        // stands for offset 0.
        const size_t at = input->end ? static_cast<size_t>(input->end - self->Begin()) : 0;
        if (at >= self->data.size())
            return false;
        input->next = self->Begin() + at;
        input->end = input->next + std::min(self->piece, self->data.size() - at);
        return true;
    }
    static bool Unread(TavFaxInput* input, uint8_t byte)
    {
        SpanSource* self = static_cast<SpanSource*>(input->client);
        EXPECT_GT(input->next, self->Begin());
        EXPECT_EQ(input->next[-1], byte);
        // Stepping back works even across a span border, because the byte before is still in the
        // same string. A source with a separate buffer for each piece could not do it this way.
        --input->next;
        ++self->unreads;
        return true;
    }
};

TEST(FaxCodec, GivesBackWhatItDidNotUse)
{
    for (size_t piece : {1, 2, 3, 4, 100}) {
        SCOPED_TRACE(piece);
        SpanSource source;
        // Both pointers start as null, so the decoder finds an empty span and has to call More
        // before its first bit.
        source.input = TavFaxInput{nullptr, nullptr, SpanSource::More, SpanSource::Unread, &source};
        source.piece = piece;
        BitWriter bits;
        bits.Horizontal(3, 5).Vertical(0).Vertical(0).Eol().Eol().Align();
        source.data = bits.Bytes() + "ABCDEFG";
        const Params params(8, -1);
        // The caller provides the decoder's memory. Its size depends on the parameters, so the
        // same parameters must go to TavFaxDecoderSize and TavFaxDecoderInit.
        std::vector<uint8_t> block(TavFaxDecoderSize(params));
        TavFaxDecoder* decoder = TavFaxDecoderInit(block.data(), params);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(TavFaxDecodeNext(decoder, &source.input), kTavFaxRow);
            EXPECT_EQ(TavFaxDecoderRow(decoder)[0], 0xE0);
        }
        EXPECT_EQ(TavFaxDecodeNext(decoder, &source.input), kTavFaxEnded);
        // Asking again after the end must neither consume the bytes behind the marker nor count
        // another row.
        EXPECT_EQ(TavFaxDecodeNext(decoder, &source.input), kTavFaxEnded);
        EXPECT_EQ(TavFaxDecoderRowsDone(decoder), 2u);
        EXPECT_EQ(source.data.substr(static_cast<size_t>(source.input.next - source.Begin())), "ABCDEFG");
        // With spans of one byte, a byte read too far can lie before the current span, so at least
        // one has to go back through Unread.
        if (piece == 1) {
            EXPECT_GT(source.unreads, 0);
        }
    }
}

// ---- encoding: known answers ----

struct EncodeCase {
    const char* name;
    TavFaxParams params;
    std::vector<std::string> rows;  // pixels
    std::string expected;           // the bytes
};

// Appends n EOLs to the writer it is given, each followed by a 1 when tag is set, as mixed coding
// needs. Six make a return-to-control and two an end-of-block.
BitWriter& Eols(BitWriter& bits, int n, bool tag)
{
    for (int i = 0; i < n; ++i) {
        bits.Eol();
        if (tag)
            bits.Bits("1");
    }
    return bits;
}

std::vector<EncodeCase> EncodeCases()
{
    std::vector<EncodeCase> cases;
    auto add = [&](const char* name, const TavFaxParams& params, std::vector<std::string> rows, const BitWriter& bits) {
        cases.push_back({name, params, std::move(rows), bits.Bytes()});
    };
    {
        BitWriter bits;
        bits.White(8);
        add("one white row, then return-to-control", Params(8), {"........"}, Eols(bits, 6, false).Align());
    }
    {
        BitWriter bits;
        bits.Vertical(0);
        add("two-dimensional, then end-of-block", Params(8, -1), {"........"}, Eols(bits, 2, false).Align());
    }
    {
        BitWriter bits;
        bits.White(8);
        add("no end marker without EndOfBlock", Params(8).NoEndOfBlock(), {"........"}, bits.Align());
    }
    {
        BitWriter bits;
        // K = 2 allows one two-dimensional row after each one-dimensional one, so the tags of
        // three equal rows run 1, 0, 1.
        bits.Bits("1").White(8).Bits("0").Vertical(0).Bits("1").White(8);
        add("mixed coding: tag bits, and a one-dimensional row every K", Params(8, 2),
            {"........", "........", "........"}, Eols(bits, 6, true).Align());
    }
    {
        BitWriter bits;
        bits.Eol().Bits("1").White(8).Eol().Bits("0").Vertical(0).Eol().Bits("1").White(8);
        add("mixed coding with EndOfLine", Params(8, 2).Eol(), {"........", "........", "........"},
            Eols(bits, 6, true).Align());
    }
    {
        BitWriter bits;
        // Row 2 could be two-dimensional, but Horizontal(0, 8) costs 3 + 8 + 6 = 17 bits against
        // 14 for the plain runs, so it gets tag 1. The count towards K restarts there: row 3 may
        // use two dimensions and needs 2 bits, and row 4 must go back to one.
        bits.Bits("1").White(8).Bits("1").White(0).Black(8).Bits("0").Vertical(0).Vertical(0).Bits("1").White(0).Black(8);
        add("mixed coding takes the shorter, ties and all to one dimension", Params(8, 2),
            {"........", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX"}, Eols(bits, 6, true).Align());
    }
    {
        BitWriter bits;
        // Four zeros and the 12 bits of an EOL make two bytes. A white row of 5 bits then needs
        // seven zeros so that the next EOL ends at 5 + 7 + 12 = 24 bits.
        bits.Bits("0000").Eol().White(8).Bits("0000000").Eol().White(8).Bits("0000000");
        add("EncodedByteAlign with EndOfLine: every EOL ends a byte", Params(8).Eol().Align(), {"........", "........"},
            Eols(bits, 6, false).Align());
    }
    {
        BitWriter bits;
        // The fill after the second row, 5 + 3 bits, shows that the end marker starts on a byte as
        // well.
        bits.White(1).Black(7).Align().White(8).Bits("000");
        add("EncodedByteAlign alone: every row starts a byte", Params(8).Align(), {".XXXXXXX", "........"},
            Eols(bits, 6, false).Align());
    }
    {
        BitWriter bits;
        // 6000 - 2 * 2560 leaves 880, which is 13 * 64 + 48. The thirteenth white make-up code, at
        // index 12, stands for 832.
        bits.Bits(faxtest::kSharedMakeup[12]).Bits(faxtest::kSharedMakeup[12]);
        bits.Bits(faxtest::kWhiteMakeup[12]).Bits(faxtest::kWhiteTerminating[48]);
        add("a white run of 6000", Params(6000), {std::string(6000, '.')}, Eols(bits, 6, false).Align());
    }
    {
        BitWriter bits;
        bits.Horizontal(4, 4).Horizontal(4, 4);
        bits.Vertical(-1).Vertical(1).Vertical(0).Vertical(-2).Vertical(0);
        // The row above changes at 3, 9, 12 and 14 and this row first at 15. Both pairs end before
        // 15, so the encoder passes each of them, and the next reference change is the row's end:
        // 16 - 1 = 15.
        bits.Pass().Pass().Vertical(-1).Vertical(0);
        bits.Vertical(-3).Vertical(-2).Vertical(1);
        bits.Vertical(2).Vertical(0);
        add("every two-dimensional mode", Params(16, -1), kTwoDimensionalRows, Eols(bits, 2, false).Align());
    }
    {
        BitWriter bits;
        for (int i = 0; i < 5; ++i)
            bits.Horizontal(1, 1);
        // The upper row changes at each column from 1 to 10, then at 30 and 40. The lower row
        // first changes at 31, so the five pairs up to 10 are passed, and 30 + 1 reaches the
        // change.
        bits.Horizontal(20, 10);
        for (int i = 0; i < 5; ++i)
            bits.Pass();
        bits.Vertical(1).Vertical(0);
        add("five pass codes before a vertical code", Params(40, -1),
            {".X.X.X.X.X" + std::string(20, '.') + std::string(10, 'X'), std::string(31, '.') + std::string(9, 'X')},
            Eols(bits, 2, false).Align());
    }
    {
        BitWriter bits;
        for (int i = 0; i < 6; ++i)
            bits.Horizontal(1, 1);
        bits.Horizontal(18, 10);
        // One more pair of changes, up to column 12, would need a sixth pass. The encoder then
        // writes the whole row as one horizontal code of 31 and 9.
        bits.Horizontal(31, 9);
        add("a horizontal code where six pass codes would be needed", Params(40, -1),
            {".X.X.X.X.X.X" + std::string(18, '.') + std::string(10, 'X'), std::string(31, '.') + std::string(9, 'X')},
            Eols(bits, 2, false).Align());
    }
    {
        BitWriter bits;
        bits.White(3).Black(5);
        add("BlackIs1 reads black as 1", Params(8).BlackIs1(), {"...XXXXX"}, Eols(bits, 6, false).Align());
    }
    {
        BitWriter bits;
        bits.White(3).Black(5).White(2).Black(1).White(0).Black(11);
        add("the bits after Columns are ignored", Params(11), {"...XXXXX..X", "XXXXXXXXXXX"},
            Eols(bits, 6, false).Align());
    }
    return cases;
}

TEST(FaxEncode, KnownAnswers)
{
    for (const EncodeCase& c : EncodeCases()) {
        SCOPED_TRACE(c.name);
        std::string rows;
        for (const std::string& row : c.rows) {
            // PackRow leaves the spare bits 0. For 11 columns, 0xFF >> 3 = 0x1F then sets the low
            // five bits of the last byte, so the encoder sees ones where the decoder would deliver
            // zeros.
            std::string packed = PackRow(row, c.params.blackIs1);
            // Filler bits of either value must not matter.
            if (row.size() % 8)
                packed.back() = static_cast<char>(packed.back() | (0xFF >> (row.size() % 8)));
            rows += packed;
        }
        for (size_t piece : {1, 3, 4096}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(Hex(Encode(c.params, rows, nullptr, piece)), Hex(c.expected));
        }
    }
}

// One-dimensional coding has one form: every run length of both colours
// comes out as the code stream written with the typed code words.
TEST(FaxEncode, EveryRunLengthAsTyped)
{
    const int columns = 2700;
    BitWriter bits;
    std::string rows;
    for (int n = 0; n <= columns; ++n) {
        bits.White(n);
        if (n < columns)
            bits.Black(columns - n);
        rows += PackRow(RunsRow({n, columns - n}));
        // The row 0, 0, 2700 is left out: the encoder sees a plain white row and would not write
        // the two empty runs. The decoding test keeps that row, since a decoder has to accept it.
        if (n == 0)
            continue;
        bits.White(0).Black(n);
        if (n < columns)
            bits.White(columns - n);
        rows += PackRow(RunsRow({0, n, columns - n}));
    }
    Eols(bits, 6, false).Align();
    const std::string encoded = Encode(Params(columns), rows);
    const std::string expected = bits.Bytes();
    // Size and first difference are compared, not the strings, so a failure names a position in
    // the stream.
    EXPECT_EQ(encoded.size(), expected.size());
    EXPECT_EQ(FirstDifference(encoded, expected), std::string::npos);
}

// Five bytes with 16 columns: two rows and the end marker are written, and
// the finish fails for the fifth byte.
TEST(FaxEncode, AnIncompleteLastRowFailsTheFinish)
{
    bool failed = false;
    // Each row is two bytes, so the lone 0x55 begins a third row that never fills. It must leave
    // no trace in the output: the expected bytes hold two rows and the marker.
    const std::string written = Encode(Params(16), PackRow(std::string(16, '.')) + PackRow(std::string(16, 'X')) + "\x55",
                                       &failed);
    EXPECT_TRUE(failed);
    BitWriter bits;
    bits.White(16).White(0).Black(16);
    EXPECT_EQ(Hex(written), Hex(Eols(bits, 6, false).Align().Bytes()));
}

TEST(FaxEncode, ARefusingTargetFailsThePut)
{
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    QSStm* filter = TavFaxEncodeStmOpen(sink, Params(8));
    filtertest::SinkRefuse(sink);
    // Rows of 7 bits: the sink's 16-byte buffer is full after 18 rows.
    std::string rows(200, '\x0F');
    const uint32_t wrote = QSStmWrite(rows.data(), 1, static_cast<uint32_t>(rows.size()), filter);
    // The write stops early because the refusal comes back up when the sink tries to pass its full
    // buffer on. The failure then sticks: the later put and both closes answer -1.
    EXPECT_LT(wrote, rows.size());
    EXPECT_NE(filter->errorFlag, 0);
    EXPECT_EQ(QSStmPutc(0, filter), -1);
    EXPECT_EQ(QSStmCloseAbove(filter, sink), -1);
    EXPECT_EQ(QSStmClose(sink), -1);
}

TEST(FaxEncode, ColumnsZeroTakesNoPixels)
{
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    QSStm* filter = TavFaxEncodeStmOpen(sink, Params(0));
    EXPECT_EQ(QSStmPutc(0xFF, filter), -1);
    EXPECT_NE(filter->errorFlag, 0);
    QSStmCloseAbove(filter, sink);
    // The filter refused the byte by itself, without the target having failed, so the sink still
    // closes normally.
    EXPECT_EQ(QSStmClose(sink), 0);
}

TEST(FaxEncode, CloseAboveWritesTheEndMarkerAndLeavesTheTargetOpen)
{
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    QSStm* filter = TavFaxEncodeStmOpen(sink, Params(8, -1));
    EXPECT_EQ(QSStmPutc(0xFF, filter), 0xFF);
    EXPECT_EQ(QSStmCloseAbove(filter, sink), 0);
    // Only an open target can take this byte. The row and the marker need 1 + 24 = 25 bits and are
    // filled up to four bytes, so the '!' is the fifth byte of the output.
    EXPECT_EQ(QSStmPutc('!', sink), '!');
    EXPECT_EQ(QSStmClose(sink), 0);
    BitWriter bits;
    bits.Vertical(0);
    EXPECT_EQ(Hex(written), Hex(Eols(bits, 2, false).Align().Bytes() + "!"));
}

// ---- round trips ----

// Reproducible rows of a chosen character.
std::vector<std::string> Picture(int columns, int rows, int kind, uint32_t seed)
{
    std::vector<std::string> out;
    // The arithmetic wraps modulo 2^32, so a given seed yields the same picture on each run and
    // platform.
    uint32_t x = seed * 2654435761u + 7;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps; the bottom one simply
        // alternates. Dropping eight of them keeps the remainder by 2 from drawing a regular
        // pattern.
        return x >> 8;
    };
    std::string previous(static_cast<size_t>(columns), '.');
    for (int r = 0; r < rows; ++r) {
        std::string row(static_cast<size_t>(columns), '.');
        for (int c = 0; c < columns; ++c) {
            switch (kind) {
            case 0:  // noise
                row[c] = next() % 2 ? 'X' : '.';
                break;
            case 1:  // alternating pixels: the most changes a row can have
                row[c] = (c + r) % 2 ? 'X' : '.';
                break;
            case 2:  // blocks like text, each row close to the one above
                // Starts from the pixel above and flips about one in 23, so most changes lie close
                // to those of the row above, which suits the vertical codes.
                row[c] = previous[c];
                if (next() % 23 == 0)
                    row[c] = row[c] == 'X' ? '.' : 'X';
                break;
            case 3:  // long runs
                // The run length grows by one with each row: row 0 has runs of 1 pixel and row 22
                // runs of 23.
                row[c] = (c / (1 + r % 997)) % 2 ? 'X' : '.';
                break;
            default:  // all black, then all white
                // An all-black row starts with an empty white run, and rows that swap colour give
                // two-dimensional coding nothing to follow.
                row[c] = r % 2 ? '.' : 'X';
                break;
            }
        }
        previous = row;
        out.push_back(row);
    }
    return out;
}

TEST(FaxRoundTrip, EveryModeDecodesToItsRows)
{
    struct Mode {
        int k;
        bool eol, align, endOfBlock;
    };
    const Mode modes[] = {{0, false, false, true},  {0, true, false, true},  {0, false, true, false},
                          {0, true, true, true},    {-1, false, false, true}, {-1, false, true, true},
                          {-1, true, false, false}, {1, false, false, true}, {2, true, false, true},
                          {4, false, true, true},   {4, true, true, true},   {3, false, false, false}};
    // 7, 8 and 9 lie around a byte boundary, 1728 is the longest run with a make-up code of its
    // own colour, 2551 leaves one spare bit in its last byte, and 6000 needs the 2560 code twice.
    const int widths[] = {1, 7, 8, 9, 64, 1728, 2551, 6000};
    uint32_t seed = 1;
    for (const Mode& mode : modes) {
        for (int width : widths) {
            for (int kind = 0; kind < 5; ++kind) {
                for (bool blackIs1 : {false, true}) {
                    Params params(width, mode.k);
                    params.endOfLine = mode.eol;
                    params.encodedByteAlign = mode.align;
                    params.endOfBlock = mode.endOfBlock;
                    params.blackIs1 = blackIs1;
                    const int rows = width > 2000 ? 6 : 23;
                    const std::vector<std::string> packed = Packed(Picture(width, rows, kind, seed++), blackIs1);
                    const std::string encoded = Encode(params, Join(packed));
                    // Trailing bytes are added only behind an end marker. Without one, the decoder
                    // has nothing to tell it that the picture is over and would read "more" as
                    // another row.
                    const Result result = Decode(params, encoded + (mode.endOfBlock ? "more" : ""));
                    ASSERT_EQ(result.rows, packed) << "K " << mode.k << " EOL " << mode.eol << " align " << mode.align
                                                   << " width " << width << " kind " << kind;
                    ASSERT_FALSE(result.error);
                    if (mode.endOfBlock) {
                        ASSERT_EQ(result.rest, "more");
                    }
                }
            }
        }
    }
}

// The encoder's EOLs with EncodedByteAlign all end on a byte boundary.
TEST(FaxRoundTrip, AlignedEolsEndBytes)
{
    for (int k : {0, 2, -1}) {
        Params params(37, k);
        params.endOfLine = true;
        params.encodedByteAlign = true;
        const std::string encoded = Encode(params, Join(Packed(Picture(37, 30, 0, 99), false)));
        std::vector<size_t> ends;  // bit positions just after each EOL
        // Counts the zeros just before the current bit. A 1 after at least eleven of them ends an
        // EOL, however much fill came first.
        int zeros = 0;
        for (size_t i = 0; i < encoded.size() * 8; ++i) {
            const bool bit = (static_cast<uint8_t>(encoded[i / 8]) >> (7 - i % 8)) & 1;
            if (bit && zeros >= 11)
                ends.push_back(i + 1);
            zeros = bit ? 0 : zeros + 1;
        }
        // One EOL per row, and the end marker's, of which only the first
        // follows fill.
        ASSERT_EQ(ends.size(), 30u + (k < 0 ? 2 : 6));
        // Index 30 is the first EOL of the end marker, after those of the 30 rows. The later ones
        // follow it without fill: with K -1 the second is 12 bits on and so ends in the middle of
        // a byte.
        for (size_t i = 0; i <= 30; ++i)
            EXPECT_EQ(ends[i] % 8, 0u) << "EOL " << i;
    }
}

// ---- parameters from dictionaries ----

class FaxParameterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store has to run before the document is made, and TearDown undoes the two in reverse
        // order.
        objtest::StartStore();
        doc_ = TavDocNew(0);
    }
    void TearDown() override
    {
        TavDocFree(doc_);
        objtest::StopStore();
    }

    TavObj Dict() { return TavNewDict(doc_, 0, 4); }
    void PutInteger(TavObj dict, const char* key, int32_t value)
    {
        TavDictPut(dict, QSAtomFromString(key), TavNewInteger(doc_, 0, value));
    }
    void PutBoolean(TavObj dict, const char* key, bool value)
    {
        TavDictPut(dict, QSAtomFromString(key), TavNewBoolean(doc_, 0, value));
    }

    // Unlike the free function of the same name, this opens the filter from a parameter object and
    // returns the output unsplit as rows[0], since the columns may come from the dictionary.
    // Closing the filter closes the source as well.
    static Result Decode(TavObj parameters, const std::string& data)
    {
        Result result;
        QSStm* source = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
        QSStm* filter = TavCCITTFaxDecodeOpen(source, parameters);
        char chunk[500];
        std::string all;
        for (uint32_t got; (got = QSStmRead(chunk, 1, sizeof chunk, filter)) > 0;)
            all.append(chunk, got);
        result.rows.push_back(all);
        result.ended = filter->endFlag != 0;
        result.error = filter->errorFlag != 0;
        EXPECT_EQ(QSStmClose(filter), 0);
        return result;
    }

    TavDoc* doc_ = nullptr;
};

TEST_F(FaxParameterTest, NullGivesTheDefaults)
{
    // The defaults show in the result: 1728 columns make 216 bytes a row, coding is
    // one-dimensional, and white is 1, so the first row is 216 times FF.
    const Result result = Decode(TavNewNull(), BitWriter().White(1728).White(1000).Black(728).Bytes());
    EXPECT_EQ(Hex(result.rows[0]), Hex(std::string(216, '\xFF') + PackRow(RunsRow({1000, 728}))));
    EXPECT_TRUE(result.ended);
}

TEST_F(FaxParameterTest, EveryKeyIsRead)
{
    TavObj dict = Dict();
    PutInteger(dict, "K", -1);
    PutInteger(dict, "Columns", 10);
    PutInteger(dict, "Rows", 1);
    PutBoolean(dict, "BlackIs1", true);
    PutBoolean(dict, "Uncompressed", true);
    PutBoolean(dict, "EndOfBlock", false);
    PutBoolean(dict, "EncodedByteAlign", true);
    // This key and the unknown one below must be accepted without a raise and without an effect on
    // the rows.
    PutInteger(dict, "DamagedRowsBeforeError", 5);
    TavDictPut(dict, QSAtomFromString("Unknown"), TavNewName(doc_, 0, QSAtomFromString("Whatever")));
    // The first row needs K, Columns and Uncompressed to decode. Rows = 1 then ends the data
    // before the last Vertical(0), so the output is one row of two bytes.
    const std::string data =
        BitWriter().Bits("0000001111 0001 0000001 0").Vertical(0).Align().Vertical(0).Bytes();
    const Result result = Decode(dict, data);
    EXPECT_EQ(Hex(result.rows[0]), Hex(PackRow("...X......", true)));
    EXPECT_TRUE(result.ended);

    TavObj eol = Dict();
    PutBoolean(eol, "EndOfLine", true);
    PutInteger(eol, "Columns", 8);
    // The bits 11 before the first EOL are skipped only if EndOfLine was read; otherwise they
    // would be taken as the start of a code word.
    EXPECT_EQ(Hex(Decode(eol, BitWriter().Bits("11").Eol().White(8).Bytes()).rows[0]), "FF");
}

TEST_F(FaxParameterTest, NumbersAreHeldIn16Bits)
{
    TavObj dict = Dict();
    // 65544 keeps its low 16 bits, 8, so the row buffer below is one byte. 65535 read as a signed
    // 16-bit number is -1, so the data is decoded as two-dimensional.
    PutInteger(dict, "Columns", 65536 + 8);
    PutInteger(dict, "K", 65535);  // -1
    QSStm* source = QSNullStmOpen();
    QSStm* filter = TavCCITTFaxDecodeOpen(source, dict);
    EXPECT_EQ(filter->bufferSize, 1);
    EXPECT_EQ(QSStmClose(filter), 0);
    EXPECT_EQ(Hex(Decode(dict, BitWriter().Vertical(0).Eol().Eol().Bytes()).rows[0]), "FF");
}

TEST_F(FaxParameterTest, WrongTypesRaise)
{
    // One source serves the three calls: each of them raises without taking the source over, so it
    // is still the test's to close.
    QSStm* source = QSNullStmOpen();
    TavObj k = Dict();
    TavDictPut(k, QSAtomFromString("K"), TavNewName(doc_, 0, QSAtomFromString("Two")));
    EXPECT_EQ(QSGuarded([&] { TavCCITTFaxDecodeOpen(source, k); }), kExpectedNumber);
    TavObj black = Dict();
    PutInteger(black, "BlackIs1", 1);
    EXPECT_EQ(QSGuarded([&] { TavCCITTFaxEncodeOpen(source, black); }), kExpectedBoolean);
    EXPECT_EQ(QSGuarded([&] { TavCCITTFaxDecodeOpen(source, TavNewInteger(doc_, 0, 3)); }), kExpectedDict);
    EXPECT_EQ(QSStmClose(source), 0);
}

TEST_F(FaxParameterTest, TheEncoderReadsTheSameKeys)
{
    TavObj dict = Dict();
    PutInteger(dict, "K", -1);
    PutInteger(dict, "Columns", 8);
    std::string written;
    QSStm* sink = filtertest::OpenSink(&written);
    QSStm* filter = TavCCITTFaxEncodeOpen(sink, dict);
    EXPECT_EQ(QSStmPutc(0xFF, filter), 0xFF);
    EXPECT_EQ(QSStmClose(filter), 0);
    BitWriter bits;
    bits.Vertical(0);
    EXPECT_EQ(Hex(written), Hex(Eols(bits, 2, false).Align().Bytes()));
}

// The chain picks the filter by either name and hands it its parameters;
// after another filter in an array, the fax data arrives in that filter's
// pieces.
TEST_F(FaxParameterTest, ThroughTheFilterChain)
{
    const std::vector<std::string> rows = Packed(kTwoDimensionalRows, true);
    TavObj parameters = Dict();
    PutInteger(parameters, "K", -1);
    PutInteger(parameters, "Columns", 16);
    PutBoolean(parameters, "BlackIs1", true);

    std::string encoded;
    QSStm* sink = filtertest::OpenSink(&encoded);
    QSStm* encoder = TavStmBuildFilterChain(TavNewName(doc_, 0, QSAtomFromString("CCITTFaxDecode")), parameters, 0, sink);
    // Getting the sink back would mean that no filter was put on it, and the picture would be
    // stored unencoded.
    ASSERT_NE(encoder, sink);
    const std::string all = Join(rows);
    EXPECT_EQ(QSStmWrite(all.data(), 1, static_cast<uint32_t>(all.size()), encoder), all.size());
    EXPECT_EQ(QSStmCloseAbove(encoder, sink), 0);
    EXPECT_EQ(QSStmClose(sink), 0);

    std::string hex;
    // Writes the fax data as hexadecimal with a space after each byte and the closing '>', the
    // form the first filter of the array decodes. Three characters then stand for one byte of fax
    // data.
    for (unsigned char c : encoded) {
        hex += "0123456789ABCDEF"[c >> 4];
        hex += "0123456789ABCDEF"[c & 15];
        hex += ' ';
    }
    hex += '>';
    TavObj dict = Dict();
    TavObj filters = TavNewArray(doc_, 0, 2);
    TavArrayPut(filters, 0, TavNewName(doc_, 0, QSAtomFromString("AHx")));
    TavArrayPut(filters, 1, TavNewName(doc_, 0, QSAtomFromString("CCF")));
    TavDictPut(dict, QSAtomFromString("Filter"), filters);
    TavObj parms = TavNewArray(doc_, 0, 2);
    // The parameter array runs parallel to the filter array: null for the hexadecimal filter, the
    // fax dictionary for the second entry. Swapped, the fax filter would fall back to 1728
    // columns.
    TavArrayPut(parms, 0, TavNewNull());
    TavArrayPut(parms, 1, parameters);
    TavDictPut(dict, QSAtomFromString("DecodeParms"), parms);
    QSStm* base = QSMemStmOpen(hex.data(), static_cast<uint32_t>(hex.size()));
    QSStm* decoder = TavStmApplyDecodeFilters(dict, TavNewNull(), 1, base);
    char chunk[100];
    std::string decoded;
    for (uint32_t got; (got = QSStmRead(chunk, 1, sizeof chunk, decoder)) > 0;)
        decoded.append(chunk, got);
    EXPECT_NE(decoder->endFlag, 0);
    EXPECT_EQ(Hex(decoded), Hex(all));
    EXPECT_EQ(QSStmClose(decoder), 0);
}

// ---- memory ----

TEST(FaxMemory, OpensFailCleanlyAndClosesFreeAll)
{
    for (bool encode : {false, true}) {
        // An open makes two allocations, so a limit of 0 or 1 hits the first or the second, and 2
        // lets it succeed. A third allocation in either open would break the success branch.
        for (int successes = 0; successes < 3; ++successes) {
            CountingMemory memory;
            QSStm* base = QSNullStmOpen();
            // Set after the base is open, so the count covers the filter's own allocations and the
            // base is the one live block when an open fails.
            memory.FailAfter(successes);
            QSStm* filter = nullptr;
            const QSErrorCode code = QSGuarded([&] {
                filter = encode ? TavFaxEncodeStmOpen(base, Params(2000)) : TavFaxDecodeStmOpen(base, Params(2000));
            });
            memory.FailAfter(-1);
            if (successes < 2) {
                EXPECT_EQ(code, kNoMemory);
                EXPECT_EQ(memory.live.size(), 1u) << "only the base is left";
                // After a failed open the base still belongs to the caller. After a successful
                // one, closing the filter closes the base with it, so closing both there would
                // free it twice.
                QSStmClose(base);
            } else {
                EXPECT_EQ(code, 0u);
                QSStmClose(filter);
            }
            EXPECT_TRUE(memory.live.empty());
        }
    }
}

}  // namespace
