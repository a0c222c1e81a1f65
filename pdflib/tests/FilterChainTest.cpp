// The filter chain over dictionaries made by the test: filter numbers by
// name, the base returned when nothing is named, parameters reaching only
// their own filter, the inline-image abbreviations, encode chains in array
// order, and the clean-up when a name is unknown, an open raises or an
// open yields null.
#include <gtest/gtest.h>

#include <zlib.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/filters/TavFilterChain.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/DocumentFixture.h"
#include "pdflib/tests/VectorTarget.h"

namespace {

// Each test builds a filter dictionary in the document, hands it with a base stream to
// TavStmApplyDecodeFilters or TavStmApplyFileFilters, and compares what passes through the
// resulting stream with bytes worked out separately. The third argument is 1 to read and 0 to
// write. Either way the first filter of an array sits next to the base and the last one is the
// stream returned. QSGuarded turns a raised error into a code, and the fixture's allocation counts
// show whether a failed build left streams behind. The filters must be closed with QSStmCloseAbove
// before the base is closed on its own.
typedef std::vector<uint8_t> Bytes;

// Codes that QSGuarded hands back when the guarded call raises; a call that raises nothing gives
// 0.
constexpr QSErrorCode kBadFilterName = 0x20010009;
constexpr QSErrorCode kExpectedName = 0x20010012;
constexpr QSErrorCode kExpectedNumber = 0x20010010;
constexpr QSErrorCode kExpectedDict = 0x2001000E;
constexpr QSErrorCode kExpectedArray = 0x2001000F;

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Writes the high half of each byte first, so 0x2F becomes "2F", and ends with the '>' that marks
// the end of ASCIIHex data.
std::string Hex(const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text + ">";
}

// Makes a zlib stream without using the library's own encoder, so the decoding tests don't depend
// on it. compressBound gives the worst-case size; compress then replaces size with the real
// length, to which the buffer is cut.
Bytes Deflate(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// size is the length the caller expects. The buffer has one byte more, so output that is one byte
// too long comes back longer and fails the caller's comparison, and anything longer still fails
// the Z_OK check.
Bytes Inflate(const Bytes& data, size_t size)
{
    Bytes out(size + 1);
    uLongf got = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &got, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(got);
    return out;
}

class FilterChainTest : public objtest::CountedDocumentTest {
protected:
    // Allocations not yet freed. The number means little alone: tests take it before a call and
    // expect the same value after it.
    uint32_t Live() const { return memory_->allocations - memory_->frees; }

    TavObj Name(const char* name) { return TavNewName(doc_, 0, QSAtomFromString(name)); }
    TavObj Int(int32_t value) { return TavNewInteger(doc_, 0, value); }
    TavObj Dict(std::initializer_list<std::pair<const char*, TavObj>> entries)
    {
        TavObj dict = TavNewDict(doc_, 0, static_cast<int32_t>(entries.size()));
        for (const auto& entry : entries)
            TavDictPut(dict, QSAtomFromString(entry.first), entry.second);
        return dict;
    }
    // Each element goes in at the current length, which keeps the written order. That order
    // matters because filters and their parameters are paired by index.
    TavObj Array(std::initializer_list<TavObj> elements)
    {
        TavObj array = TavNewArray(doc_, 0, static_cast<int32_t>(elements.size()));
        for (TavObj element : elements)
            TavArrayInsert(array, static_cast<int32_t>(TavArrayLength(array)), element);
        return array;
    }

    // What a read gave: the code raised by building or reading, the bytes received up to that
    // point, and the error flag of the top stream once the reading ended.
    struct Decoded {
        QSErrorCode code = 0;
        Bytes output;
        bool error = false;
    };
    // Reads the chain the dictionary builds over bytes to its end.
    Decoded Decode(TavObj dict, const Bytes& input, bool fileFilters = false)
    {
        Decoded result;
        // The base is opened outside the guard so that it can be closed below even when the build
        // raises.
        QSStm* base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        QSStm* top = nullptr;
        // Building and reading share one guard, so an error raised by either lands in code. If the
        // build raises, top is never assigned and stays null.
        result.code = QSGuarded([&] {
            top = fileFilters ? TavStmApplyFileFilters(dict, TavNewNull(), 1, base)
                              : TavStmApplyDecodeFilters(dict, TavNewNull(), 1, base);
            for (int c; (c = QSStmGetc(top)) != -1;)
                result.output.push_back(static_cast<uint8_t>(c));
            // The loop stops at -1 and says nothing about the cause, so the flag is kept for the
            // caller to check.
            result.error = top->errorFlag != 0;
        });
        if (top) {
            EXPECT_EQ(QSStmCloseAbove(top, base), 0);
        }
        // QSStmCloseAbove stops short of the base, which therefore needs its own close, after the
        // filters that read from it.
        QSStmClose(base);
        return result;
    }
    // Writes data through the encode chain the dictionary builds.
    Bytes Encode(TavObj dict, const Bytes& data, TavObj parameters = TavNewNull())
    {
        VectorTarget target;
        QSStm* top = TavStmApplyDecodeFilters(dict, parameters, 0, &target.stm);
        // An EXPECT lets the function run on, and an ASSERT can't be used in a function that
        // returns a value; hence the separate return for a null stream.
        EXPECT_NE(top, nullptr);
        if (!top)
            return Bytes();
        EXPECT_EQ(QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), top), data.size());
        // Closing makes the filters write what they still hold, such as the end of the deflated
        // data and the final '>'. Taking the bytes before this would give a cut-off result.
        EXPECT_EQ(QSStmCloseAbove(top, &target.stm), 0);
        return target.Take();
    }
};

TEST_F(FilterChainTest, FilterNumbersByName)
{
    // Long names have the odd atoms and their short forms the even ones right after them; both of
    // a pair lead to the same index. The atom numbers are checked as well, so a change in the
    // order of the string table shows up here.
    const struct {
        const char* name;
        QSAtom atom;
        TavFilterIndex index;
    } cases[] = {
        {"ASCIIHexDecode", 341, kTavFilterASCIIHex}, {"AHx", 342, kTavFilterASCIIHex},
        {"ASCII85Decode", 343, kTavFilterASCII85},   {"A85", 344, kTavFilterASCII85},
        {"LZWDecode", 345, kTavFilterLZW},           {"LZW", 346, kTavFilterLZW},
        {"DCTDecode", 347, kTavFilterDCT},           {"DCT", 348, kTavFilterDCT},
        {"CCITTFaxDecode", 349, kTavFilterCCITTFax}, {"CCF", 350, kTavFilterCCITTFax},
        {"RunLengthDecode", 351, kTavFilterRunLength}, {"RL", 352, kTavFilterRunLength},
        {"FlateDecode", 353, kTavFilterFlate},       {"Fl", 354, kTavFilterFlate},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QSAtomFromString(c.name), c.atom) << c.name;
        // Assigned inside the guard: if the lookup raises, index keeps this starting value and the
        // code check reports the failure.
        TavFilterIndex index = kTavFilterASCIIHex;
        EXPECT_EQ(QSGuarded([&] { index = TavFilterIndexFromName(c.atom); }), 0u) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
    // An unknown name raises instead of giving a special index. "ahx" shows that case counts, and
    // "FlateEncode" that encoding has no names of its own.
    for (const char* unknown : {"JBIG2Decode", "Crypt", "FlateEncode", "ahx", "Filter"}) {
        EXPECT_EQ(QSGuarded([&] { TavFilterIndexFromName(QSAtomFromString(unknown)); }), kBadFilterName)
            << unknown;
    }
}

TEST_F(FilterChainTest, NoFilterGivesTheBaseItself)
{
    const Bytes input = ToBytes("plain bytes");
    QSStm* base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    // Parameters without a filter have no effect: the second dictionary asks for a predictor but
    // names nothing to apply it.
    const TavObj dicts[] = {
        Dict({}),
        Dict({{"DecodeParms", Dict({{"Predictor", Int(12)}})}, {"Length", Int(11)}}),
        // A stream's F is its external file, not a filter.
        Dict({{"F", TavNewString(doc_, 0, "data.bin", 8)}}),
    };
    for (TavObj dict : dicts) {
        // Pointers are compared, so a pass-through stream wrapped around the base would fail.
        // Since nothing is stacked, closing the base at the end is the only clean-up.
        EXPECT_EQ(TavStmApplyDecodeFilters(dict, TavNewNull(), 1, base), base);
        EXPECT_EQ(TavStmApplyDecodeFilters(dict, TavNewNull(), 0, base), base);
        EXPECT_EQ(TavStmApplyFileFilters(dict, TavNewNull(), 1, base), base);
    }
    // FFilter alone leaves the stream's own bytes unfiltered.
    EXPECT_EQ(TavStmApplyDecodeFilters(Dict({{"FFilter", Name("AHx")}}), TavNewNull(), 1, base), base);
    QSStmClose(base);
}

TEST_F(FilterChainTest, ParametersReachOnlyTheirFilter)
{
    // Rows of 5 bytes with PNG type 2 (Up) before each.
    Bytes rows, expected;
    // The row above the first counts as zeros, so the first row decodes to its own values.
    uint8_t previous[5] = {};
    for (int row = 0; row < 40; ++row) {
        rows.push_back(2);
        for (int i = 0; i < 5; ++i) {
            rows.push_back(static_cast<uint8_t>(row + i));
            // Up adds the byte above, modulo 256. Row 0 gives 0 1 2 3 4; row 1 holds 1 2 3 4 5 and
            // gives 1 3 5 7 9. By the last row the first column has summed to 780, which is kept
            // as 12.
            previous[i] = static_cast<uint8_t>(previous[i] + row + i);
            expected.push_back(previous[i]);
        }
    }
    // Deflated first and turned into hexadecimal second, so a reader must undo AHx before Fl, the
    // order in which the arrays name them.
    const Bytes hexOfFlate = ToBytes(Hex(Deflate(rows)));
    // A direct object has one container: a fresh dictionary for each use.
    auto predictor = [&] { return Dict({{"Predictor", Int(12)}, {"Columns", Int(5)}}); };
    // The output tells whether the predictor ran: expected has 200 bytes, while rows still has the
    // 40 tag bytes and so 240. The null in first place belongs to AHx; a filter beyond the end of
    // the parameter array is opened as if it had none.
    const struct {
        const char* what;
        TavObj dict;
        Bytes output;
    } cases[] = {
        {"array of names with an array of parameters",
         Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}, {"DecodeParms", Array({TavNewNull(), predictor()})}}),
         expected},
        {"full names", Dict({{"Filter", Array({Name("ASCIIHexDecode"), Name("FlateDecode")})},
                             {"DecodeParms", Array({TavNewNull(), predictor()})}}),
         expected},
        {"a parameter array shorter than the filters",
         Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}, {"DecodeParms", Array({TavNewNull()})}}), rows},
        {"no parameters", Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}}), rows},
        {"inline-image keys", Dict({{"F", Array({Name("AHx"), Name("Fl")})}, {"DP", Array({TavNewNull(), predictor()})}}),
         expected},
        {"DecodeParms before DP",
         Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}, {"DecodeParms", Array({TavNewNull(), predictor()})},
               {"DP", Array({TavNewNull(), Dict({{"Predictor", Int(3)}})})}}),
         expected},
    };
    for (const auto& c : cases) {
        const Decoded decoded = Decode(c.dict, hexOfFlate);
        EXPECT_EQ(decoded.code, 0u) << c.what;
        EXPECT_EQ(decoded.output, c.output) << c.what;
        EXPECT_FALSE(decoded.error) << c.what;
    }

    // A filter without parameters ignores a dictionary given to it.
    const Bytes text = ToBytes("hex text");
    const Decoded ignored = Decode(Dict({{"Filter", Name("AHx")}, {"DecodeParms", predictor()}}), ToBytes(Hex(text)));
    EXPECT_EQ(ignored.code, 0u);
    EXPECT_EQ(ignored.output, text);
    // LZW without parameters is opened with the null object: its defaults.
    const Decoded lzw = Decode(Dict({{"Filter", Name("LZW")}}), Bytes{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
    EXPECT_EQ(lzw.code, 0u);
    EXPECT_EQ(lzw.output, ToBytes("-----A---B"));
    // A single name takes the whole parameter object.
    const Decoded single = Decode(Dict({{"Filter", Name("Fl")}, {"DecodeParms", predictor()}}), Deflate(rows));
    // With a name instead of an array, the parameters aren't wrapped in an array either. The input
    // is the deflated rows without the hexadecimal layer.
    EXPECT_EQ(single.output, expected);
    // A 16.16 value counts as its whole part.
    const Decoded fixed = Decode(Dict({{"Filter", Name("Fl")},
                                       {"DecodeParms", Dict({{"Predictor", Int(12)},
                                                             {"Columns", TavNewFixed(doc_, 0, 5 * 65536 + 100)}})}}),
                                 Deflate(rows));
    // 5 * 65536 + 100 has the whole part 5, so the rows are still taken as 5 columns wide.
    EXPECT_EQ(fixed.output, expected);
    // External-file keys: FFilter with FDecodeParms; Filter is not looked at.
    const Decoded file = Decode(Dict({{"Filter", Name("A85")},
                                      {"FFilter", Array({Name("AHx"), Name("Fl")})},
                                      {"FDecodeParms", Array({TavNewNull(), predictor()})}}),
                                hexOfFlate, true);
    EXPECT_EQ(file.code, 0u);
    EXPECT_EQ(file.output, expected);
}

TEST_F(FilterChainTest, EncodeChainsWriteInArrayOrder)
{
    Bytes data;
    // 7 and 251 share no factor, so the pattern runs through all values from 0 to 250 before it
    // repeats.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<uint8_t>(i * 7 % 251));
    // One dictionary serves both directions. In writing, data enters at Fl, the top, and its
    // output passes through AHx to the target; in reading, AHx takes the target's bytes first.
    const TavObj dict = Dict({{"Filter", Array({Name("AHx"), Name("Fl")})}});
    const Bytes encoded = Encode(dict, data);
    // At the base: hexadecimal text of the deflated data.
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded.back(), '>');
    EXPECT_EQ(Decode(dict, encoded).output, data);
    Bytes compressed;
    for (size_t i = 0; i + 1 < encoded.size(); i += 2) {
        // Setting bit 0x20 makes a letter lower case, so both cases work: 'C' becomes 'c' and
        // gives 12, '7' gives 7, and the pair "7C" makes 7 * 16 + 12 = 124.
        auto digit = [](uint8_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        while (i + 1 < encoded.size() && (encoded[i] == '\n' || encoded[i] == '\r'))
            ++i;
        compressed.push_back(static_cast<uint8_t>(digit(encoded[i]) * 16 + digit(encoded[i + 1])));
    }
    // The round trip above would also pass if encoder and decoder shared a mistake; here zlib
    // itself has to accept the bytes.
    EXPECT_EQ(Inflate(compressed, data.size()), data);

    // EncodeParms are the encoders'; DP is never taken for encoding.
    auto predictor = [&] { return Dict({{"Predictor", Int(12)}, {"Columns", Int(10)}}); };
    const Bytes viaDP = Encode(Dict({{"F", Name("Fl")}, {"DP", predictor()}}), data);
    // Getting back data unchanged, with no tag bytes in it, shows that the predictor in DP was not
    // applied.
    EXPECT_EQ(Inflate(viaDP, data.size()), data);
    const Bytes viaEncodeParms = Encode(Dict({{"Filter", Name("Fl")}, {"EncodeParms", predictor()}}), data);
    // Here the predictor did run: with 10 columns, each row gains one tag byte, so 5000 bytes
    // become 5500. Only the length is compared, as the row contents are differences.
    EXPECT_EQ(Inflate(viaEncodeParms, data.size() + data.size() / 10).size(), data.size() + data.size() / 10);
    // Parameters given by the caller win over the dictionary's.
    const Bytes given = Encode(Dict({{"Filter", Name("Fl")}, {"EncodeParms", predictor()}}), data,
                               Dict({{"Effort", Int(9)}}));
    // The caller's dictionary replaces EncodeParms as a whole and isn't merged with it. It names
    // no predictor, so the inflated bytes are the plain data.
    EXPECT_EQ(Inflate(given, data.size()), data);
}

TEST_F(FilterChainTest, AFailedBuildClosesWhatItStackedAndLeavesTheBase)
{
    const Bytes input = ToBytes("41 42 43>");
    // In the array cases AHx comes before the entry at fault, so the build fails with a filter
    // ahead of it in the chain.
    const struct {
        const char* what;
        TavObj filter;
        TavObj parameters;
        QSErrorCode code;
    } cases[] = {
        {"an unknown name after AHx", Array({Name("AHx"), Name("JBIG2Decode")}), TavNewNull(), kBadFilterName},
        {"an unknown single name", Name("Unknown"), TavNewNull(), kBadFilterName},
        {"a number in the array", Array({Name("AHx"), Name("Fl"), Int(3)}), TavNewNull(), kExpectedName},
        {"a number for a name", Int(6), TavNewNull(), kExpectedName},
        {"a Flate parameter that is no number", Array({Name("AHx"), Name("Fl")}),
         Array({TavNewNull(), Dict({{"Columns", Int(3)}, {"Predictor", Name("Up")}})}), kExpectedNumber},
        {"Flate parameters that are no dictionary", Array({Name("AHx"), Name("Fl")}), Array({TavNewNull(), Int(12)}),
         kExpectedDict},
        {"parameters for an array that are no array", Array({Name("AHx"), Name("Fl")}),
         Dict({{"Predictor", Int(12)}}), kExpectedArray},
    };
    for (const auto& c : cases) {
        QSStm* base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        const TavObj dict = Dict({{"Filter", c.filter}, {"DecodeParms", c.parameters}});
        // Taken once the base and the dictionary exist, so a later difference can only come from
        // the build itself.
        const uint32_t withDict = Live();
        QSStm* top = nullptr;
        EXPECT_EQ(QSGuarded([&] { top = TavStmApplyDecodeFilters(dict, TavNewNull(), 1, base); }), c.code) << c.what;
        EXPECT_EQ(top, nullptr) << c.what;
        // Every filter stream was freed; the base reads from its start.
        EXPECT_EQ(Live(), withDict) << c.what;
        EXPECT_EQ(QSStmGetc(base), '4') << c.what;
        QSStmClose(base);
    }
}

TEST_F(FilterChainTest, AnOpenThatYieldsNullClosesWhatWasStacked)
{
    // The RunLength encoder refuses a parameter that is neither an integer nor null.
    VectorTarget target;
    // The parameter array ends at RL's "Bad", so the refusal comes from the middle filter, with
    // AHx before it and Fl still to come.
    const TavObj dict = Dict({{"Filter", Array({Name("AHx"), Name("RL"), Name("Fl")})},
                              {"EncodeParms", Array({TavNewNull(), Name("Bad")})}});
    const uint32_t withDict = Live();
    // Starts as a non-null pointer, so the null found afterwards must be the function's own answer
    // and not a leftover.
    QSStm* top = &target.stm;
    EXPECT_EQ(QSGuarded([&] { top = TavStmApplyDecodeFilters(dict, TavNewNull(), 0, &target.stm); }), 0u);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(Live(), withDict);
    // The base still takes bytes.
    EXPECT_EQ(QSStmPutc('x', &target.stm), 'x');
}

TEST_F(FilterChainTest, RefusedMemoryAtEveryStepOfABuild)
{
    const Bytes data = ToBytes("a chain of three filters");
    const TavObj dict = Dict({{"Filter", Array({Name("AHx"), Name("A85"), Name("Fl")})}});
    const Bytes encoded = Encode(dict, data);
    // Each pass moves the refused allocation one step further into the build, until a build gets
    // through and ends the loop.
    for (int32_t n = 0;; ++n) {
        QSStm* base = QSMemStmOpen(encoded.data(), static_cast<uint32_t>(encoded.size()));
        const uint32_t open = Live();
        QSStm* top = nullptr;
        // The refusal is armed only around the build. Opening the base, reading and closing have
        // to work on every pass.
        memory_->FailAfter(n);
        const QSErrorCode code = QSGuarded([&] { top = TavStmApplyDecodeFilters(dict, TavNewNull(), 1, base); });
        memory_->FailAfter(-1);
        if (code == 0) {
            Bytes output;
            for (int c; (c = QSStmGetc(top)) != -1;)
                output.push_back(static_cast<uint8_t>(c));
            EXPECT_EQ(output, data);
            QSStmCloseAbove(top, base);
            QSStmClose(base);
            // Three filters need at least three allocations, so success before n = 3 would mean
            // that the refusals weren't reaching the build.
            EXPECT_GT(n, 2);
            break;
        }
        EXPECT_EQ(code, 0x00000002u) << n;
        EXPECT_EQ(Live(), open) << n;
        QSStmClose(base);
        // Bounds the loop in case no build ever succeeds. It comes after the base is closed
        // because ASSERT leaves the function at once.
        ASSERT_LT(n, 50);
    }
}

}  // namespace
