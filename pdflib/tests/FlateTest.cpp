// Flate filter streams against zlib itself: round trips at every Effort,
// the source left right behind the compressed data however it is fed,
// truncation at every offset delivering all that can be inflated, damage,
// predictors on the uncompressed side, refused parameters, short writes
// and refused memory at every allocation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/tests/CountingMemory.h"
#include "pdflib/tests/VectorTarget.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Text-like data that compresses, with a random part that does not.
Bytes Sample(size_t size, uint32_t seed)
{
    // The seed fixes the sequence, so a failing size or offset fails the same way on the next run.
    std::mt19937 random(seed);
    Bytes data(size);
    // Stretches of 700 bytes take turns: bytes 0 to 1,399 are picked from the 13 characters of the
    // string, 1,400 to 2,099 are random, and from 2,100 on it is text again.
    for (size_t i = 0; i < size; ++i)
        data[i] = (i / 700) % 3 == 2 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>("flate stream "[random() % 13]);
    return data;
}

// The reference the encoder is compared with byte for byte. A positive windowBits makes zlib write
// its two-byte header and the Adler-32 checksum at the end.
Bytes ZlibCompress(const Bytes& data, int level = Z_DEFAULT_COMPRESSION, int windowBits = 15, int memoryLevel = 8)
{
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own
    // allocation functions.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out;
    uint8_t piece[1024];
    // The filter's pieces, 4,096 bytes in and 1,024 out: stored blocks
    // (level 0) follow them.
    auto run = [&](int flush) {
        // With Z_FINISH, deflate answers Z_OK as long as output is still waiting, so the loop runs
        // until Z_STREAM_END. Otherwise it stops once the input is used up, and what zlib holds
        // back comes out in a later call.
        int result;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            result = deflate(&z, flush);
            out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (flush == Z_FINISH ? result == Z_OK : z.avail_in > 0);
        return result;
    };
    for (size_t at = 0; at < data.size(); at += 4096) {
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(std::min<size_t>(4096, data.size() - at));
        run(Z_NO_FLUSH);
    }
    // Empty data skips the loop above and still gets here, so it yields a complete zlib stream
    // with no content.
    EXPECT_EQ(run(Z_FINISH), Z_STREAM_END);
    deflateEnd(&z);
    return out;
}

// What zlib inflates from the bytes, as far as they go.
Bytes ZlibInflatePrefix(const Bytes& compressed, bool* complete = nullptr)
{
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out;
    uint8_t piece[1000];
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    int result = Z_OK;
    // A cut stream leaves the loop with Z_BUF_ERROR once no progress is possible, damage with
    // Z_DATA_ERROR and a whole stream with Z_STREAM_END. The last call's output is appended before
    // its result is tested, so bytes inflated just before an error are kept.
    while (result == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    if (complete)
        *complete = result == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

// A source that hands out `piece` bytes per fill.
struct PieceSource {
    // Borrowed: the vector has to outlive the stream that fills from it.
    const Bytes* data;
    size_t position;
    int16_t piece;
};

int16_t PieceFill(uint8_t* buffer, int16_t size, void* clientData)
{
    PieceSource* source = static_cast<PieceSource*>(clientData);
    // The smallest of the room in the buffer, the piece size and what is left. With 5 bytes left
    // and a piece of 3 the fills return 3, 2 and then 0.
    size_t n = std::min<size_t>(static_cast<size_t>(std::min(size, source->piece)), source->data->size() - source->position);
    memcpy(buffer, source->data->data() + source->position, n);
    source->position += n;
    return static_cast<int16_t>(n);
}

struct Decoded {
    Bytes output;
    bool end = false;
    bool error = false;
    // Stays -1 as well when the source had nothing left.
    int next = -1;  // the source's byte after the decoder stopped
};

// piece 0: a memory stream over the whole input.
Decoded Decode(const Bytes& input, const TavFlateParams& params = TavFlateParams(), int16_t piece = 0)
{
    Decoded result;
    // Lives in this frame and is handed to the stream as its client data, so the source must be
    // closed before Decode returns.
    PieceSource pieces{&input, 0, piece};
    QSStm* source = piece ? QSProcStmOpen(PieceFill, &pieces) : QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    QSStm* flate = TavFlateDecodeStmOpen(source, params);
    uint8_t block[777];
    for (;;) {
        // A short read is the only way out, for a clean end and for an error alike; the flags
        // below tell them apart. Output of exactly 777 bytes takes a second read, which returns 0.
        const uint32_t got = QSStmRead(block, 1, sizeof block, flate);
        result.output.insert(result.output.end(), block, block + got);
        if (got < sizeof block)
            break;
    }
    // Taken before the close, after which flate can't be looked at any more.
    result.end = flate->endFlag != 0;
    result.error = flate->errorFlag != 0;
    // A further read stays at the end.
    EXPECT_EQ(QSStmGetc(flate), -1);
    // Read while flate is still open: the filter must have given back its unused input when it
    // stopped, not when it is closed.
    result.next = QSStmGetc(source);
    // Closes flate alone, so the source needs its own close.
    EXPECT_EQ(QSStmCloseAbove(flate, source), 0);
    QSStmClose(source);
    return result;
}


// Writes data in pieces of `piece` bytes; answers the close's result.
int Encode(const Bytes& data, const TavFlateParams& params, VectorTarget* target, size_t piece = 5000)
{
    QSStm* flate = TavFlateEncodeStmOpen(&target->stm, params);
    // 12,000 bytes at the default piece go out as 5,000, 5,000 and 2,000.
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        QSStmWrite(data.data() + at, 1, static_cast<uint32_t>(n), flate);
    }
    // The results of the writes above are ignored, so a failure in the middle has to be remembered
    // by the stream and show up here. The target stays open for the caller to take its bytes.
    return QSStmCloseAbove(flate, &target->stm);
}

Bytes Encode(const Bytes& data, const TavFlateParams& params = TavFlateParams())
{
    VectorTarget target;
    EXPECT_EQ(Encode(data, params, &target), 0);
    return target.Take();
}

// The order matters to the brace lists in the tests: {2, 7, 3, 8} is predictor 2 with 7 columns of
// 3 colors at 8 bits, a row of 21 bytes.
struct PredictorCase {
    int32_t predictor, columns, colors, bits;
};

TavFlateParams Predicted(const PredictorCase& c)
{
    TavFlateParams params;
    params.predictor = c.predictor;
    params.columns = c.columns;
    params.colors = c.colors;
    params.bitsPerComponent = c.bits;
    return params;
}

TEST(FlateTest, DecodesWhatZlibCompressesAtAnyFeed)
{
    // The sizes sit around the 4,096-byte piece, and 70,000 is more than twice deflate's largest
    // window of 32,768 bytes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{70000}}) {
        const Bytes data = Sample(size, static_cast<uint32_t>(size));
        Bytes input = ZlibCompress(data);
        // Bytes after the compressed data stay in the source.
        input.push_back('Z');
        input.push_back('!');
        // Pieces of 1 to 3 bytes split the header and the checksum across fills. The next byte can
        // only be Z if the decoder consumed the whole checksum and nothing beyond it.
        for (int16_t piece : {0, 1, 2, 3, 1000}) {
            const Decoded decoded = Decode(input, TavFlateParams(), piece);
            EXPECT_EQ(decoded.output, data) << size << " by " << piece;
            EXPECT_TRUE(decoded.end) << size << " by " << piece;
            EXPECT_FALSE(decoded.error) << size << " by " << piece;
            EXPECT_EQ(decoded.next, 'Z') << size << " by " << piece;
        }
    }
}

TEST(FlateTest, EncodesWhatZlibInflatesAtEveryEffort)
{
    const Bytes data = Sample(50000, 7);
    for (int effort = -1; effort <= 9; ++effort) {
        TavFlateParams params;
        params.effort = static_cast<int16_t>(effort);
        const Bytes encoded = Encode(data, params);
        bool complete = false;
        EXPECT_EQ(ZlibInflatePrefix(encoded, &complete), data) << effort;
        EXPECT_TRUE(complete) << effort;
        // The same bytes as zlib's own deflate with the Effort's settings.
        const TavDeflateSettings settings = TavDeflateSettingsForEffort(effort);
        // Encode writes 5,000 bytes at a time while ZlibCompress feeds 4,096, so equality at
        // Effort 0 also shows that the stored blocks do not follow the caller's writes.
        EXPECT_EQ(encoded, ZlibCompress(data, settings.level, settings.windowBits, settings.memoryLevel)) << effort;
        EXPECT_EQ(Decode(encoded).output, data) << effort;
    }
    // The default Effort's settings are written out here: level -1, 12 window bits, memory level
    // 5. Closing without a single write must still produce a whole stream.
    EXPECT_EQ(Encode(Bytes()), ZlibCompress(Bytes(), Z_DEFAULT_COMPRESSION, 12, 5));
}

TEST(FlateTest, EffortSettings)
{
    // Efforts 0 to 4 share 10 window bits and memory level 3. From 5 on each step adds one to
    // both: 5 gives 11 and 4, 9 gives 15 and 8. Below -1 counts as -1, which has the window and
    // memory of 6, and above 9 counts as 9.
    const struct {
        int32_t effort;
        TavDeflateSettings settings;
    } cases[] = {
        {-5, {-1, 12, 5}}, {-1, {-1, 12, 5}}, {0, {0, 10, 3}},  {3, {3, 10, 3}},   {4, {4, 10, 3}},
        {5, {5, 11, 4}},   {6, {6, 12, 5}},   {7, {7, 13, 6}},  {8, {8, 14, 7}},   {9, {9, 15, 8}},
        {20, {9, 15, 8}},
    };
    for (const auto& c : cases) {
        const TavDeflateSettings got = TavDeflateSettingsForEffort(c.effort);
        EXPECT_EQ(got.level, c.settings.level) << c.effort;
        EXPECT_EQ(got.windowBits, c.settings.windowBits) << c.effort;
        EXPECT_EQ(got.memoryLevel, c.settings.memoryLevel) << c.effort;
    }
    // Out-of-range Efforts encode like the ends they are clamped to.
    const Bytes data = Sample(20000, 3);
    // Nothing is set on fallback, so the last comparison also ties the default Effort to -1.
    TavFlateParams high, nine, low, fallback;
    high.effort = 20;
    nine.effort = 9;
    low.effort = -5;
    EXPECT_EQ(Encode(data, high), Encode(data, nine));
    EXPECT_EQ(Encode(data, low), Encode(data, fallback));
}

TEST(FlateTest, TruncationAtEveryOffsetDeliversAllThatInflates)
{
    const Bytes data = Sample(12000, 11);
    const Bytes input = ZlibCompress(data);
    // The cut stops one short of the full size, so at least one checksum byte is missing. That is
    // why an error is expected even where all 12,000 bytes come out.
    for (size_t cut = 0; cut < input.size(); ++cut) {
        const Bytes truncated(input.begin(), input.begin() + static_cast<ptrdiff_t>(cut));
        const Decoded decoded = Decode(truncated);
        const Bytes possible = ZlibInflatePrefix(truncated);
        // Asserted, not just expected: the comparison below walks data for the length of the
        // output, and a longer output would run past its end.
        ASSERT_EQ(decoded.output.size(), possible.size()) << "cut at " << cut;
        EXPECT_TRUE(std::equal(decoded.output.begin(), decoded.output.end(), data.begin())) << "cut at " << cut;
        EXPECT_TRUE(decoded.error) << "cut at " << cut;
        EXPECT_FALSE(decoded.end) << "cut at " << cut;
    }
}

TEST(FlateTest, DamageEndsWithTheErrorFlag)
{
    const Bytes data = Sample(30000, 5);
    const Bytes input = ZlibCompress(data);
    // A first byte of 0 does not name the deflate method. Byte 2 is the first after the header,
    // and 0xFF there gives the reserved block type 3. Flipping a bit of the last byte leaves the
    // data whole and spoils only the checksum.
    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"header", 0, 0x00},
        {"block type", 2, 0xFF},
        {"inside the data", input.size() / 2, 0xFF},
        {"checksum", input.size() - 1, static_cast<uint8_t>(input.back() ^ 1)},
    };
    for (const auto& c : cases) {
        Bytes damaged = input;
        damaged[c.at] = c.value;
        const Decoded decoded = Decode(damaged);
        EXPECT_TRUE(decoded.error) << c.what;
        EXPECT_FALSE(decoded.end) << c.what;
        // Compared with zlib on the same damaged bytes, not with data: what is inflated between
        // the damage and its detection may be wrong and is still delivered.
        const Bytes possible = ZlibInflatePrefix(damaged);
        EXPECT_EQ(decoded.output, possible) << c.what;
    }
}

TEST(FlateTest, PredictorsOnTheUncompressedSide)
{
    // Predictor 12 (Up) with 3 columns: a type byte before every 3 bytes.
    Bytes rows;
    Bytes expected;
    // The row above the first one counts as zeros, as PNG defines it.
    uint8_t previous[3] = {0, 0, 0};
    std::mt19937 random(12);
    for (int row = 0; row < 5000; ++row) {
        rows.push_back(2);
        for (uint8_t& p : previous) {
            const uint8_t difference = static_cast<uint8_t>(random() % 5);
            rows.push_back(difference);
            // Sums wrap at 256: 254 above and a difference of 4 give 2. Over 5,000 rows the values
            // wrap many times.
            p = static_cast<uint8_t>(p + difference);
            expected.push_back(p);
        }
    }
    TavFlateParams up;
    up.predictor = 12;
    up.columns = 3;
    const Decoded decoded = Decode(ZlibCompress(rows), up);
    EXPECT_EQ(decoded.output, expected);
    EXPECT_TRUE(decoded.end);
    // Checks the fixture itself: 15,000 data bytes and 5,000 type bytes make 20,000.
    EXPECT_EQ(rows.size(), expected.size() + expected.size() / 3);

    // Encoding then decoding with the same predictor gives the data back.
    const Bytes data = Sample(30011, 17);
    // No row length here divides 30,011, so the last row is partial in each case: rows of 21 bytes
    // leave 2 over, and 100 one-bit columns take 13 bytes and leave 7.
    const PredictorCase cases[] = {{2, 7, 3, 8}, {2, 100, 1, 1}, {10, 9, 1, 8}, {11, 5, 3, 8},
                                   {13, 11, 2, 8}, {14, 13, 4, 8}, {15, 17, 3, 8}};
    for (const auto& c : cases) {
        const TavFlateParams params = Predicted(c);
        const Bytes encoded = Encode(data, params);
        const Decoded back = Decode(encoded, params);
        EXPECT_EQ(back.output, data) << c.predictor;
        EXPECT_TRUE(back.end) << c.predictor;
        // Guards against a predictor ignored on both sides, which would also round-trip. Predictor
        // 10 leaves the values alone but still adds type bytes.
        EXPECT_NE(ZlibInflatePrefix(encoded), data) << c.predictor;
    }

    // A PNG type byte above 4: the rows before it are delivered, then the error.
    Bytes bad = {2, 1, 2, 3, 2, 1, 1, 1, 5, 9, 9, 9, 2, 0, 0, 0};
    // With Up, the rows 1 2 3 and 1 1 1 decode to 1 2 3 and 2 3 4. The third row has type 5 and
    // stops the decoder, so the valid fourth row is not delivered.
    const Decoded stopped = Decode(ZlibCompress(bad), up);
    EXPECT_EQ(stopped.output, (Bytes{1, 2, 3, 2, 3, 4}));
    EXPECT_TRUE(stopped.error);
}

TEST(FlateTest, RefusedPredictorParametersFailTheFirstFillOrPut)
{
    const Bytes data = Sample(1000, 1);
    const Bytes input = ZlibCompress(data);
    // Three unknown predictors, then zero columns, zero colors and 16 bits with predictor 2. The
    // last case would need 0x7FFFFFFF * 4 * 8 bits in a row, 68,719,476,704, which does not fit in
    // 32 bits.
    const PredictorCase cases[] = {{3, 1, 1, 8}, {16, 1, 1, 8}, {-1, 1, 1, 8}, {2, 0, 1, 8},
                                   {12, 1, 0, 8}, {2, 1, 1, 16}, {12, 0x7FFFFFFF, 4, 8}};
    for (const auto& c : cases) {
        const TavFlateParams params = Predicted(c);
        const Decoded decoded = Decode(input, params);
        EXPECT_TRUE(decoded.output.empty()) << c.predictor << " " << c.columns;
        EXPECT_TRUE(decoded.error) << c.predictor << " " << c.columns;
        VectorTarget target;
        EXPECT_EQ(Encode(data, params, &target), -1) << c.predictor << " " << c.columns;
        // Not even the zlib header may reach the target.
        EXPECT_TRUE(target.Take().empty()) << c.predictor << " " << c.columns;
    }
}

TEST(FlateTest, AShortWriteFailsTheEncoder)
{
    const Bytes data = Sample(200000, 9);
    const size_t full = Encode(data).size();
    // The limits fail at the first byte, near the start, halfway and at the very last byte, which
    // may not be written before the close.
    for (size_t limit : {size_t{0}, size_t{10}, full / 2, full - 1}) {
        VectorTarget target(limit);
        EXPECT_EQ(Encode(data, TavFlateParams(), &target, 3000), -1) << limit;
        EXPECT_LE(target.Take().size(), limit);
    }
    // A target with room for exactly the whole output must succeed, so the failures above come
    // from the limit alone.
    VectorTarget exact(full);
    EXPECT_EQ(Encode(data, TavFlateParams(), &exact), 0);
    EXPECT_EQ(exact.Take().size(), full);
}

TEST(FlateTest, RefusedMemoryAtEveryAllocationRaisesAndLeaksNothing)
{
    const Bytes data = Sample(9000, 4);
    const Bytes input = ZlibCompress(data);
    for (bool encoding : {false, true}) {
        // n grows by one per round until a run gets through without an error. The assertion at the
        // bottom keeps a fault from looping for ever.
        for (int32_t n = 0;; ++n) {
            CountingMemory memory;
            QSStm* source = nullptr;
            VectorTarget target;
            memory.FailAfter(n);
            Bytes output;
            // Declared outside the guarded block, like source, so that whatever was opened before
            // a raise can still be closed.
            QSStm* flate = nullptr;
            const QSErrorCode code = QSGuarded([&] {
                if (encoding) {
                    flate = TavFlateEncodeStmOpen(&target.stm, TavFlateParams());
                    QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), flate);
                } else {
                    source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
                    flate = TavFlateDecodeStmOpen(source, TavFlateParams());
                    for (int c; (c = QSStmGetc(flate)) != -1;)
                        output.push_back(static_cast<uint8_t>(c));
                }
            });
            // Refusals are switched off so that the closes below are not refused memory as well.
            memory.FailAfter(-1);
            int closed = 0;
            // A raise can leave both streams, only the source, or neither. When decoding, closing
            // flate takes the source with it, so the source is closed by itself only if flate was
            // never opened.
            if (flate)
                closed = encoding ? QSStmCloseAbove(flate, &target.stm) : QSStmClose(flate);
            else if (source)
                QSStmClose(source);
            // Holds for the round that succeeds too, so ordinary use is checked for leaks along
            // with the failures.
            EXPECT_EQ(memory.allocations, memory.frees) << encoding << " at " << n;
            if (code == 0) {
                if (encoding) {
                    EXPECT_EQ(closed, 0);
                    EXPECT_EQ(ZlibInflatePrefix(target.Take()), data);
                } else {
                    EXPECT_EQ(output, data);
                }
                EXPECT_GT(n, 3);  // zlib's own allocations were refused too
                break;
            }
            EXPECT_EQ(code, 0x00000002u) << encoding << " at " << n;
            ASSERT_LT(n, 100);
        }
    }
}

}  // namespace
