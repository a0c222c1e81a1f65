// The decoding layers, each against an encoder written here (or the
// format's own worked example), and the Filter / DecodeParms pairing of a
// stream in a document.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/ImportJpeg.h"
#include "curveimport/reader/tests/ReaderFixture.h"
#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/JpegDecoding.h"
#include "pdflib/tests/JpegTestWriter.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

using FiltersTest = ReaderTest;

struct Decoded {
    // On an error this keeps what was read before it, so a test can also check how much came out.
    int32_t code;
    std::string bytes;
};

// data through the decoder name with the parameters given as dictionary
// text ("" for none), read in chunks of chunk bytes.
Decoded Decode(const std::string& name, const std::string& data, const std::string& parameters = "", int32_t chunk = 4096)
{
    Decoded result{0, ""};
    if (!parameters.empty()) {
        // Parsing leaves the dictionary on top of the stack, where StackCell(0) picks it up below.
        // It stays there for the whole decoding and is dropped at the end.
        EXPECT_EQ(ParseText(parameters), 0);
    }
    MemoryInput input(data);
    input.Install();
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    result.code = ImportRun([&] {
        const ImportCell none = NullCell();
        // The base layer reads the installed input and the decoder is stacked on it, so reading
        // from top pulls the data through both.
        base = OpenBaseLayer();
        top = PushNamedFilter(base, name.c_str(), parameters.empty() ? none : StackCell(0));
        std::vector<char> buffer(static_cast<size_t>(chunk));
        // A read may give fewer bytes than were asked for, so the loop appends what it got and
        // goes on until a read gives 0.
        for (int32_t n; (n = LayerRead(top, buffer.data(), chunk)) > 0;)
            result.bytes.append(buffer.data(), static_cast<size_t>(n));
        // Reading past the end must be harmless: one more read gives 0 again.
        EXPECT_EQ(LayerRead(top, buffer.data(), chunk), 0);
    });
    // Runs even when decoding failed. If PushNamedFilter raised, top is still null and just the
    // base layer is left. The decoder goes before the base it reads from, and the base is freed
    // apart because PopLayersTo stops at it.
    ImportRun([&] {
        if (top)
            PopLayersTo(top, base);
        FreeBaseLayer(base);
        DropAndFreeStack();
    });
    gImportHost.input = nullptr;
    return result;
}

std::string RandomBytes(size_t n, uint32_t seed, int alphabet = 256)
{
    // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
    // every platform and a failure can be repeated. A small alphabet makes repeats likely, which
    // the compressing encoders need.
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random() % static_cast<uint32_t>(alphabet));
    return s;
}

// ---- encoders ----

std::string Base85(const std::string& data)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        const size_t n = std::min<size_t>(4, data.size() - i);
        // The bytes form one big-endian number, and a short last group is filled up with zero
        // bytes.
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k)
            value = value << 8 | (k < n ? static_cast<uint8_t>(data[i + k]) : 0);
        // The short form stands for four zero bytes, so a last group of fewer zeros has to be
        // written out in digits.
        if (n == 4 && value == 0) {
            out += 'z';
            continue;
        }
        char group[5];
        for (int k = 4; k >= 0; --k, value /= 85)
            group[k] = static_cast<char>('!' + value % 85);
        // A group of n bytes needs n + 1 digits: "Man " becomes the five digits 9jqo^ and "Man"
        // the four digits 9jqo.
        out.append(group, n + 1);
    }
    return out + "~>";
}

std::string RunLength(const std::string& data)
{
    std::string out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        // A run stops at 128 bytes, the most that one length byte can tell.
        while (i + run < data.size() && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 2) {
            // A run of 3 is written as 254, and runs of 2 to 128 give 255 down to 129. The value
            // 128 is left free for the end mark.
            out += static_cast<char>(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        // The byte at i differs from the next one or is the last, so the literal has at least one
        // byte. It grows until two equal bytes follow, which then start a run: "abbb" becomes 0,
        // a, 254, b.
        size_t literal = 1;
        while (i + literal < data.size() && literal < 128 &&
               !(i + literal + 1 < data.size() && data[i + literal] == data[i + literal + 1]))
            ++literal;
        // One less than the length, so 1 to 128 bytes are written as 0 to 127.
        out += static_cast<char>(literal - 1);
        out += data.substr(i, literal);
        i += literal;
    }
    return out + static_cast<char>(128);
}

// LZW with the early change; clearAt: the table size at which a clear is
// sent (0: never; entries then stop at 4096 in the encoder only).
std::string Lzw(const std::string& data, int clearAt = 4094)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    int width = 9;
    auto put = [&](int code) {
        // Codes go out with the highest bit first. Fewer than 8 bits are left over from before and
        // a code adds at most 12, so what counts fits in 32 bits; bits already written may be
        // shifted out at the top.
        bits = bits << width | static_cast<uint32_t>(code);
        count += width;
        while (count >= 8) {
            out += static_cast<char>(bits >> (count - 8));
            count -= 8;
        }
    };
    // Maps each known string to its code. The single bytes are their own codes, 256 clears the
    // table, 257 ends the data, and new strings start at 258.
    std::map<std::string, int> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < 256; ++i)
            table[std::string(1, static_cast<char>(i))] = i;
    };
    reset();
    int next = 258;
    put(256);
    std::string current;
    for (char c : data) {
        const std::string grown = current + c;
        // As long as the grown string is known nothing is written, so each code stands for the
        // longest match.
        if (table.count(grown)) {
            current = grown;
            continue;
        }
        put(table[current]);
        // With clearAt 0 the table just stops growing here, while the data goes on in 12-bit
        // codes.
        if (next < 4096)
            table[grown] = next;
        // The early change: 10 bits once code 511 is in the table.
        if (next == (1 << width) - 1 && width < 12)
            ++width;
        ++next;
        if (clearAt && next >= clearAt) {
            // The clear is still written at the old width; the decoder goes back to 9 bits only
            // after reading it.
            put(256);
            reset();
            next = 258;
            width = 9;
        }
        // The byte that broke the match is not part of the code just written, so it starts the
        // next string.
        current = std::string(1, c);
    }
    if (!current.empty())
        put(table[current]);
    put(257);
    // The last byte is filled up with zero bits.
    if (count)
        out += static_cast<char>(bits << (8 - count));
    return out;
}

std::string Deflate(const std::string& data, const std::string& after = "", bool fullFlush = false)
{
    z_stream z{};
    deflateInit(&z, 6);
    // Random data may grow a little when deflated. The extra room lets each deflate call take all
    // its input, so no loop is needed.
    std::string out(data.size() + after.size() + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    // A full flush ends on a byte boundary and forgets the earlier data, so what follows can be
    // decoded without anything before it.
    deflate(&z, fullFlush ? Z_FULL_FLUSH : Z_NO_FLUSH);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(after.data()));
    z.avail_in = static_cast<uInt>(after.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(FiltersTest, AsciiHexAndBase85)
{
    struct Case {
        const char* name;
        std::string data;
        std::string bytes;
    } cases[] = {
        {"AHx", "414>", "\x41\x40"},
        {"ASCIIHexDecode", "41 4 2\n6a>ff", "\x41\x42\x6a"},
        {"AHx", "4", "\x40"},
        {"A85", "9jqo^~>", "Man "},
        {"A85", "9jqo~>", "Man"},
        {"A85", "9j~>", "M"},
        {"A85", "9~>", ""},
        {"A85", "9jqzo~>", "Man"},
        {"A85", "z~>", std::string(4, '\0')},
        {"A85", "9jq\no ~x~>", "Man"},
    };
    // The table covers the edges of both formats: a single last hex digit counts as if 0 followed,
    // so "414>" gives 0x41 0x40; text after the end mark is ignored; one lone base-85 digit gives
    // no byte; and a z inside a group is passed over.
    for (const Case& c : cases) {
        const Decoded d = Decode(c.name, c.data);
        EXPECT_EQ(d.code, 0) << c.data;
        EXPECT_EQ(d.bytes, c.bytes) << c.data;
    }
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        // The five lengths run from 1009 to 1013, so the last group takes each size from one to
        // four bytes. Eight zeros at the end contain a whole aligned group, which the encoder
        // writes as z.
        std::string data = RandomBytes(1000 + seed, seed) + std::string(8, '\0');
        EXPECT_TRUE(Decode("ASCII85Decode", Base85(data), "", 7).bytes == data) << seed;
    }
}

TEST_F(FiltersTest, RunLength)
{
    // The end mark comes first, so the literal after it must not be read. The strings are split
    // because a hex escape would otherwise swallow the letters a, b and c.
    EXPECT_EQ(Decode("RL", std::string("\x80\x02" "abc", 5)).bytes, "");
    EXPECT_EQ(Decode("RL", std::string("\x02" "abc" "\xFE" "x" "\x80" "zz", 9)).bytes, "abcxxx");
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        // Seed 1 draws from two values and so has many runs; the others have few and are mostly
        // long literals.
        const std::string data = RandomBytes(5000, seed, seed == 1 ? 2 : 256);
        EXPECT_TRUE(Decode("RunLengthDecode", RunLength(data), "", 13).bytes == data) << seed;
    }
}

TEST_F(FiltersTest, LzwBothWaysAcrossEveryWidth)
{
    // Five dashes, an A, three dashes and a B. Its codes are 256, 45, 258, 258, 65, 259, 66 and
    // 257: eight codes of 9 bits, which fill the 9 bytes below exactly.
    const std::string example = "\x2D\x2D\x2D\x2D\x2D\x41\x2D\x2D\x2D\x42";
    const std::string coded = "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01";
    EXPECT_EQ(Lzw(example), coded);
    EXPECT_EQ(Decode("LZW", coded).bytes, example);
    // Random data fills the table past 511, 1023 and 2047 entries and is
    // cleared before 4096.
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        // Sixteen values in 30000 bytes repeat enough for long matches and still fill the table
        // more than once.
        const std::string data = RandomBytes(30000, seed, 16);
        EXPECT_TRUE(Decode("LZWDecode", Lzw(data), "", 999).bytes == data) << seed;
    }
    // A table never cleared is full at its 4096th entry.
    EXPECT_EQ(Decode("LZW", Lzw(RandomBytes(30000, 9, 16), 0)).code, kImportErrRange);
    // Right after a clear, the next free code cannot stand.
    EXPECT_EQ(Decode("LZW", std::string("\x80\x40\x80", 3)).code, kImportErrRange);
    // Out of input is the end.
    EXPECT_EQ(Decode("LZW", coded.substr(0, 6)).code, 0);
}

TEST_F(FiltersTest, FlateWithPredictorAndDamage)
{
    const std::string data = RandomBytes(100000, 3, 20);
    EXPECT_TRUE(Decode("Fl", Deflate(data), "", 777).bytes == data);

    // PNG Up rows of 4 columns of RGB: each row as differences to the one above.
    std::string rows, coded;
    const std::string previousZero(12, '\0');
    // The row above the first one counts as all zeros, so the first row is coded as itself.
    std::string previous = previousZero;
    for (int r = 0; r < 50; ++r) {
        std::string row = RandomBytes(12, 100 + static_cast<uint32_t>(r));
        rows += row;
        // Each coded row is 13 bytes: the filter type 2 for Up, then the 12 differences, which
        // wrap at 256.
        coded += '\x02';
        for (int i = 0; i < 12; ++i)
            coded += static_cast<char>(row[static_cast<size_t>(i)] - previous[static_cast<size_t>(i)]);
        previous = row;
    }
    // Four columns of three colours give the 12 bytes of a row. Reading 5 at a time makes the
    // predictor hand out each row in parts.
    EXPECT_TRUE(Decode("FlateDecode", Deflate(coded), "<< /Predictor 12 /Columns 4 /Colors 3 >>", 5).bytes == rows);
    EXPECT_EQ(Decode("Fl", Deflate(coded), "<< /Predictor 12 /Columns (4) >>").code, kImportErrType);
    EXPECT_EQ(Decode("Fl", Deflate(coded), "<< /Predictor 12 /Columns 0 >>").code, kImportErrNoMemory);
    // The row starts with 7, while PNG knows the filter types 0 to 4.
    EXPECT_EQ(Decode("Fl", Deflate(std::string("\x07" "abc", 4)), "<< /Predictor 10 /Columns 3 >>").code,
              kImportErrShortData);

    // A damaged first half: decoding goes on at the full flush.
    const std::string first = RandomBytes(5000, 4, 30), second = RandomBytes(5000, 5, 30);
    std::string damaged = Deflate(first, second, true);
    // The first two bytes are the zlib header, so this is the first byte of the deflate data. With
    // its low three bits set it announces a block of the reserved type 3, which inflate refuses at
    // once.
    damaged[2] = '\xFF';
    const Decoded resumed = Decode("Fl", damaged);
    EXPECT_EQ(resumed.code, 0);
    ASSERT_GE(resumed.bytes.size(), second.size());
    // Whether damaged data comes before the second half is left open, so just the tail is
    // compared.
    EXPECT_TRUE(resumed.bytes.substr(resumed.bytes.size() - second.size()) == second);
    // Cut short: the data ended early.
    EXPECT_EQ(Decode("Fl", Deflate(data).substr(0, 500)).code, kImportErrShortData);
}

TEST_F(FiltersTest, FaxRowsFromTheCoreEncoder)
{
    // K chooses the coding: 0 is one-dimensional, a negative value purely two-dimensional, and a
    // positive one mixes both.
    for (int32_t k : {0, -1, 2}) {
        TavFaxParams params;
        params.k = k;
        params.columns = 40;
        // The encoder is built inside this block, so the block has to live as long as the encoder
        // is used.
        std::vector<uint8_t> block(TavFaxEncoderSize(params) + 16);
        TavFaxEncoder* encoder = TavFaxEncoderInit(block.data(), params);
        std::string coded;
        // The encoder knows just the output's head. As head is the first member, the callback can
        // cast its pointer back to the Sink and reach the string.
        struct Sink {
            TavFaxOutput head;
            std::string* out;
        } sink{{nullptr, nullptr, [](TavFaxOutput* o, uint8_t b) {
                     reinterpret_cast<Sink*>(o)->out->push_back(static_cast<char>(b));
                     return true;
                 }, nullptr}, &coded};
        std::string rows;
        for (int r = 0; r < 30; ++r) {
            uint8_t* row = TavFaxEncoderRow(encoder);
            // 40 columns are 5 bytes a row. The pattern changes with the row and the byte, giving
            // blank stretches, short runs and edges that move from one row to the next.
            for (int i = 0; i < 5; ++i)
                row[i] = static_cast<uint8_t>((r * 37 + i * 11) % 7 == 0 ? 0xF0 >> (r % 4) : (r + i) % 3 ? 0 : 0x3C);
            // The row is copied before TavFaxEncodeRow takes it, and a row pointer is asked for
            // again for each new row.
            rows.append(reinterpret_cast<char*>(row), 5);
            ASSERT_TRUE(TavFaxEncodeRow(encoder, &sink.head));
        }
        ASSERT_TRUE(TavFaxEncodeFinish(encoder, &sink.head));
        // Three bytes at a time, less than the five of a row, so rows are handed out across reads.
        const Decoded d = Decode("CCF", coded, "<< /K " + std::to_string(k) + " /Columns 40 >>", 3);
        EXPECT_EQ(d.code, 0) << k;
        EXPECT_EQ(d.bytes, rows) << k;
    }
    // A code that no table holds, whatever K says.
    for (const char* k : {"-1", "0", "1"})
        EXPECT_EQ(Decode("CCITTFaxDecode", std::string("\x00\x0F\xFF\x00\x0F", 5) + std::string(30, '\x55'),
                         std::string("<< /K ") + k + " /Columns 40 >>").code,
                  kImportErrCodec) << k;
    EXPECT_EQ(Decode("CCF", "", "<< /Columns 0 >>").code, kImportErrRange);
}

TEST_F(FiltersTest, DctRowsAndDamage)
{
    TestJpegRecipe recipe;
    TestJpegAddComponents(recipe, {{2, 1}, {1, 1}, {1, 1}}, [](int w, int h, int index) {
        std::vector<uint8_t> s(static_cast<size_t>(w * h));
        for (int i = 0; i < w * h; ++i)
            s[static_cast<size_t>(i)] = static_cast<uint8_t>((i * (index + 3)) % 251);
        return s;
    });
    recipe.width = 24;
    recipe.height = 16;
    recipe.components.clear();
    TestJpegAddComponents(recipe, {{2, 1}, {1, 1}, {1, 1}}, [](int w, int h, int index) {
        std::vector<uint8_t> s(static_cast<size_t>(w * h));
        // The samples lie between 60 and 189, away from both ends of the range.
        for (int i = 0; i < w * h; ++i)
            s[static_cast<size_t>(i)] = static_cast<uint8_t>(60 + (i * (index + 3)) % 130);
        return s;
    });
    const TestJpeg jpeg = WriteTestJpeg(recipe);
    const std::string bytes(jpeg.bytes.begin(), jpeg.bytes.end());
    const Decoded d = Decode("DCT", bytes, "", 100);
    EXPECT_EQ(d.code, 0);
    // Three components for each of 24 by 16 pixels, with the halved chroma brought back to full
    // width: 1152 bytes.
    EXPECT_EQ(d.bytes.size(), 24u * 16u * 3u);
    EXPECT_EQ(Decode("DCTDecode", bytes.substr(0, bytes.size() / 2)).code, kImportErrCodec);
    EXPECT_EQ(Decode("DCT", "not a jpeg").code, kImportErrCodec);
}

// The importer's inverse DCT (and the shared decoder's own, through the
// same table) against the floating-point transform of the dequantised
// coefficients, on random blocks whose last non-zero row and column take
// every value, so that every shortcut runs: within 1 of the rounded result.
TEST_F(FiltersTest, DctTransformAtEveryShortcutSize)
{
    // Both sets are used through the same table: scaleTable prepares the quantisers, dcBias is
    // added to the first coefficient, and inverseDct does the rest.
    const struct {
        const char* name;
        const JpegRoutines* routines;
    } sets[] = {{"importer", &kImportJpegRoutines}, {"shared decoder", &jpeg::kDecoderRoutines}};
    // basis[x][u]: the weight of frequency u at sample x in one dimension.
    double basis[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u)
            basis[x][u] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16);
    std::mt19937 random(45);
    for (const auto& set : sets) {
        SCOPED_TRACE(set.name);
        uint16_t quantisers[64];
        // The same quantisers in natural row order, for the model; the array above is in the
        // zigzag order that scaleTable is given.
        int naturalQuantisers[64];
        for (int k = 0; k < 64; ++k) {
            quantisers[k] = static_cast<uint16_t>(1 + random() % 24);
            naturalQuantisers[jpeg::kZigzagToNatural[k]] = quantisers[k];
        }
        int32_t scaled[64];
        // The result is still indexed by zigzag position, which is why the loop below multiplies
        // raw[natural] by scaled[k].
        set.routines->scaleTable(quantisers, scaled);
        int worst = 0;
        for (int lastRow = 0; lastRow < 8; ++lastRow)
            for (int lastColumn = 0; lastColumn < 8; ++lastColumn)
                for (int trial = 0; trial < 24; ++trial) {
                    int32_t raw[64] = {};
                    for (int y = 0; y <= lastRow; ++y)
                        for (int x = 0; x <= lastColumn; ++x)
                            raw[y * 8 + x] = random() % 3 ? static_cast<int32_t>(random() % 41) - 20 : 0;
                    raw[0] = static_cast<int32_t>(random() % 120) - 60;
                    // When the last row and column are both 0, this replaces the DC value set just
                    // before.
                    raw[lastRow * 8 + lastColumn] = 7;  // the block reaches its last row and column
                    int32_t coef[64];
                    for (int k = 0; k < 64; ++k) {
                        const int natural = jpeg::kZigzagToNatural[k];
                        coef[natural] = raw[natural] * scaled[k];
                    }
                    coef[0] += set.routines->dcBias;
                    // The row step of 12 is wider than the 8 samples, so a routine that ignored
                    // the step would put its rows in the wrong place.
                    uint8_t out[8 * 12];
                    set.routines->inverseDct(coef, lastRow, lastColumn, out, 12);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            // 128 is the level shift of JPEG samples, and the extra half makes the
                            // floor below round to the nearest value. The routines get their share
                            // of this through dcBias instead.
                            double sum = 128.5;
                            for (int v = 0; v <= lastRow; ++v)
                                for (int u = 0; u <= lastColumn; ++u)
                                    sum += basis[y][v] * basis[x][u] * raw[v * 8 + u] * naturalQuantisers[v * 8 + u];
                            const double expected = std::max(0.0, std::min(255.0, std::floor(sum)));
                            worst = std::max(worst, std::abs(out[y * 12 + x] - static_cast<int>(expected)));
                        }
                    ASSERT_LE(worst, 1) << "last row " << lastRow << ", last column " << lastColumn;
                }
    }
}

// Files of the test writer in each layout the importer meets, through the
// DCT layer, against the floating-point model of what they hold: grey
// within 1, colour within 3 (chroma widened by repetition, rows repeated
// for a vertical factor 2).
TEST_F(FiltersTest, DctLayoutsDecodeToTheModel)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> sampling;
        int transformSegment;
        // The conversion the model is told to use. Where transformSegment is -1, three components
        // are expected to be converted with 1 and grey is left alone.
        int transform;
    } cases[] = {
        {"grey", {{1, 1}}, -1, 0},
        {"4:4:4", {{1, 1}, {1, 1}, {1, 1}}, -1, 1},
        {"2x1", {{2, 1}, {1, 1}, {1, 1}}, -1, 1},
        {"2x2", {{2, 2}, {1, 1}, {1, 1}}, -1, 1},
        {"1x2", {{1, 2}, {1, 1}, {1, 1}}, -1, 1},
        {"YCCK 2x1", {{2, 1}, {1, 1}, {1, 1}, {2, 1}}, 2, 2},
        {"YCbCr kept", {{2, 2}, {1, 1}, {1, 1}}, 0, 0},
        {"CMYK", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestJpegRecipe recipe;
        // Neither 45 nor 29 is a multiple of 8, so the blocks at the right and bottom edges are
        // cut in every layout.
        recipe.width = 45;
        recipe.height = 29;
        recipe.quality = 80;
        recipe.transformSegment = c.transformSegment;
        // The samples stay within 90 of 128, so between 38 and 218. The index shifts the waves, so
        // that mixed-up components would show.
        TestJpegAddComponents(recipe, c.sampling, [](int w, int h, int index) {
            std::vector<uint8_t> s(static_cast<size_t>(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    s[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(
                        128 + 90 * std::sin(x * 0.23 + index) * std::cos(y * 0.19 + 2 * index));
            return s;
        });
        const TestJpeg jpeg = WriteTestJpeg(recipe);
        // 77 bytes is less than a colour row of 135 or 180 bytes and more than a grey one of 45,
        // so reads end within rows.
        const Decoded d = Decode("DCT", std::string(jpeg.bytes.begin(), jpeg.bytes.end()), "", 77);
        ASSERT_EQ(d.code, 0);
        const std::vector<uint8_t> expected = TestJpegModel(recipe, jpeg, c.transform);
        ASSERT_EQ(d.bytes.size(), expected.size());
        int largest = 0;
        // The cast comes before the subtraction, since char may be signed and samples above 127
        // would turn negative.
        for (size_t i = 0; i < expected.size(); ++i)
            largest = std::max(largest, std::abs(static_cast<uint8_t>(d.bytes[i]) - expected[i]));
        EXPECT_LE(largest, c.sampling.size() == 1 ? 1 : 3);
    }
}

// A coefficient past position 63 is refused with the codec's error, in
// every run that reaches it; a last coefficient at 63 is data.
TEST_F(FiltersTest, DctCoefficientsPast63AreRefused)
{
    // The flag tells AC symbols from DC ones. In an AC symbol the high four bits are the zeros to
    // skip and the low four the size of the value; 0xF0 skips sixteen positions.
    const std::pair<bool, int> dc0 = {false, 0};
    const std::pair<bool, int> zrl = {true, 0xF0};
    const std::pair<bool, int> eob = {true, 0x00};
    const struct {
        const char* name;
        // The AC positions start at 1, so three runs of 16 lead to 49. From there 0xE1 skips 14
        // and lands on 63, and 0xF1 skips 15 and lands on 64. 0xD1 fills 62, after which 0x21
        // skips two from 63 and lands on 65.
        std::vector<std::pair<bool, int>> symbols;
        int32_t code;
    } cases[] = {
        {"a last coefficient at 63", {dc0, zrl, zrl, zrl, {true, 0xE1}}, 0},
        {"a run to 64", {dc0, zrl, zrl, zrl, {true, 0xF1}}, kImportErrCodec},
        {"a run from 62 to 65", {dc0, zrl, zrl, zrl, {true, 0xD1}, {true, 0x21}}, kImportErrCodec},
        {"four runs of 16 zeros", {dc0, zrl, zrl, zrl, zrl, eob}, kImportErrCodec},
        {"an end of block at once", {dc0, eob}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> jpeg = TestJpegOneBlock(c.symbols);
        const Decoded d = Decode("DCT", std::string(jpeg.begin(), jpeg.end()));
        EXPECT_EQ(d.code, c.code);
        // The image is a single 8 by 8 block of one component. A refused block gives no bytes at
        // all, not even part of the rows.
        EXPECT_EQ(d.bytes.size(), c.code ? 0u : 64u);
    }
}

// 16-bit quantisers of 65535 with an AC value of -1022 in the first column
// frequency: the coefficient saturates and every row runs from black to
// white.
TEST_F(FiltersTest, DctLargestQuantisersSaturate)
{
    // Symbol 0x0A skips nothing and has a 10-bit value, so it fills position 1. Times 65535, a
    // value of -1022 comes to about -67 million, far more than 16 bits hold.
    const std::vector<uint8_t> jpeg = TestJpegOneBlock({{false, 0}, {true, 0x0A}, {true, 0x00}}, 65535);
    const Decoded d = Decode("DCT", std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(d.code, 0);
    ASSERT_EQ(d.bytes.size(), 64u);
    for (int y = 0; y < 8; ++y) {
        // The first horizontal frequency is positive at the left and negative at the right, so a
        // negative coefficient makes the left end black and the right end white. It does not vary
        // downwards, so all rows are alike.
        EXPECT_EQ(static_cast<uint8_t>(d.bytes[y * 8]), 0) << y;
        EXPECT_EQ(static_cast<uint8_t>(d.bytes[y * 8 + 7]), 255) << y;
    }
}

TEST_F(FiltersTest, UnknownNamesAndParameterKinds)
{
    // JBIG2Decode is a filter name that PDF defines, yet here it gets the same type error as
    // parameters that are an array.
    EXPECT_EQ(Decode("JBIG2Decode", "x").code, kImportErrType);
    EXPECT_EQ(Decode("Fl", "x", "[1]").code, kImportErrType);
}

TEST_F(FiltersTest, FilterArraysPairWithTheirParameters)
{
    std::string rows, coded;
    for (int r = 0; r < 20; ++r) {
        const std::string row = RandomBytes(4, 200 + static_cast<uint32_t>(r));
        coded += '\x01';  // Sub
        // With one byte per pixel, Sub stores the difference to the byte on the left. This starts
        // from 0 again in each row, so rows can be decoded by themselves.
        char left = 0;
        for (char c : row) {
            coded += static_cast<char>(c - left);
            left = c;
        }
        rows += row;
    }
    // The encoders run in the reverse order of the Filter array: deflate first, then hex, so that
    // the decoder undoes AHx first and Fl second. The null in DecodeParms belongs to AHx, and the
    // predictor must reach Fl.
    const std::string flate = Deflate(coded);
    std::string hex;
    // Taken as unsigned, so a byte above 127 prints as two digits and fits the buffer of three
    // with its end mark.
    for (unsigned char c : flate) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    hex += ">";
    PdfBuilder builder;
    builder.blob("data", hex);
    const std::string file = builder.build(
        "%PDF-1.4\n%{junk 256}\n{obj 1}\n<< /Type /Catalog /Pages 2 0 R /Data 3 0 R >>\nendobj\n"
        "{obj 2}\n<< /Count 0 >>\nendobj\n"
        "{obj 3}\n<< /Length {blen data} /Filter [/AHx /Fl] /DecodeParms [null << /Predictor 11 /Columns 4 >>] >>\n"
        "stream\n{blob data}\nendstream\nendobj\n"
        "{xref 0-3}trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{off xref}\n%%EOF\n");
    MemoryInput input(file);
    input.Install();
    ImportDocument* document = nullptr;
    std::string decoded;
    EXPECT_EQ(ImportRun([&] {
        document = OpenDocument();
        PushCell(BorrowCell(document->trailer));
        DictGetResolved("Root");
        DictGetResolved("Data");
        ImportCell stream = PopCell();
        StreamLayer* below = nullptr;
        // OpenStreamData sets below to the layer under those it adds for this stream. PopLayersTo
        // uses it to take off exactly these and leave the rest in place.
        StreamLayer* top = OpenStreamData(document, stream, &below);
        char buffer[64];
        for (int32_t n; (n = LayerRead(top, buffer, sizeof buffer)) > 0;)
            decoded.append(buffer, static_cast<size_t>(n));
        PopLayersTo(top, below);
    }), 0);
    // Closing has its own run, so it also happens when the reading above ended with an error.
    EXPECT_EQ(ImportRun([&] { CloseDocument(document); }), 0);
    EXPECT_EQ(decoded, rows);
}

}  // namespace
