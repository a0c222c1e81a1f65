// Arbitrary bytes through the ASCIIHex, ASCII85, RunLength and LZW decoding
// streams and the predictors. The first bytes choose the codec, the size of
// the source's pieces and the parameters. A decoder must give the same bytes
// and the same damage whether its source comes whole or in pieces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/core/filters/Predictor.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Pieces;

// Picked by data[3] % 10. The value 2 stands at two places, so it comes up twice as often as the
// others.
const int32_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15, 2, 3};
const int32_t kDepths[] = {1, 2, 4, 8, 16, 3, 8, 0};

struct Result {
    std::string bytes;
    bool error;
};

// Up to 4 MB of output: LZW strings multiply their input.
constexpr size_t kMaxOutput = 4u << 20;

// Runs one codec over the input and returns its output and its damage flag. A piece of 0 reads
// straight from memory; any other value feeds the source through Pieces::Fill. Damage has to show
// in errorFlag: an error raised out of the lambda fails the check on code.
Result Decode(uint8_t codec, const TavLzwParams& params, const uint8_t* data, size_t size, size_t piece)
{
    // Declared outside the lambda because the source keeps its address for as long as it is read.
    Pieces pieces{data, size, 0, piece};
    Result result{std::string(), false};
    const QSErrorCode code = QSGuarded([&] {
        QSStm* source = piece ? QSProcStmOpen(Pieces::Fill, &pieces) : QSMemStmOpen(data, static_cast<uint32_t>(size));
        QSStm* filter = nullptr;
        switch (codec) {
        case 0:
            filter = TavHexDecodeStmOpen(source);
            break;
        case 1:
            filter = TavA85DecodeStmOpen(source);
            break;
        case 2:
            filter = TavRunLengthDecodeStmOpen(source);
            break;
        default:
            filter = TavLzwDecodeStmOpen(source, params);
            break;
        }
        uint8_t chunk[1000];
        for (;;) {
            const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, filter);
            result.bytes.append(reinterpret_cast<char*>(chunk), got);
            // A short read ends the data. The limit is tested after the append, so a full run
            // stops at 4195 chunks, or 4,195,000 bytes, just over the 4,194,304 allowed.
            if (got < sizeof chunk || result.bytes.size() > kMaxOutput)
                break;
        }
        // Read before the close, while the filter still exists.
        result.error = filter->errorFlag != 0;
        QSStmClose(filter);
    });
    Check(code == 0);
    return result;
}

// Sends the input through the predictor piece by piece, with the state carried from one call to
// the next. Opening must give a state exactly when TavPredictorAccepts agrees to the parameters.
void Predict(const TavLzwParams& lzw, bool encode, const uint8_t* data, size_t size, size_t piece)
{
    TavPredictorParams params;
    params.predictor = lzw.predictor;
    params.columns = lzw.columns;
    params.colors = lzw.colors;
    params.bitsPerComponent = lzw.bitsPerComponent;
    params.encode = encode ? 1 : 0;
    TavPredictorState* state = nullptr;
    Check(QSGuarded([&] { state = TavPredictorOpen(params, 4096); }) == 0);
    Check((state != nullptr) == TavPredictorAccepts(params));
    if (!state)
        return;
    // The predictor takes writable bytes, and the fuzzer's input is const.
    std::string copy(reinterpret_cast<const char*>(data), size);
    // No piece is longer than the 4096 given to TavPredictorOpen: piece is at most 255.
    const size_t chunk = piece ? piece : 4096;
    for (size_t at = 0; at < size; at += chunk) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&copy[at]);
        int32_t count = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
        const int32_t given = count;
        const int answer = TavPredictorRow(&bytes, &count, state);
        // Allows one more byte for each whole row in the piece, and two over. For 100 bytes in
        // rows of 10 the limit is 100 + 10 + 2 = 112.
        Check(count >= 0 && count <= given + given / TavPredictorBytesPerRow(state) + 2);
        if (answer != 0)
            break;
    }
    TavPredictorClose(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    // 0 to 3 go to Decode, where 3 falls to the LZW default; 4 is the predictor decoding and 5
    // encoding.
    const uint8_t codec = data[0] % 6;
    const size_t piece = data[1] % 9 == 0 ? 0 : data[1];
    TavLzwParams params;
    // A byte of 9 gives 2 (9 % 5 is 4); a byte of 7 gives 7 % 2 = 1. The depth below comes from
    // the same byte's higher bits: 41 >> 3 is 5, which picks a depth of 3.
    params.earlyChange = data[2] % 5 == 4 ? 2 : data[2] % 2;
    params.predictor = kPredictors[data[3] % 10];
    params.colors = data[4] % 6;
    params.columns = data[5] % 50;
    params.bitsPerComponent = kDepths[(data[2] >> 3) % 8];
    data += 6;
    size -= 6;
    if (codec >= 4) {
        Predict(params, codec == 5, data, size, piece);
        return 0;
    }
    const Result whole = Decode(codec, params, data, size, 0);
    if (piece) {
        const Result pieced = Decode(codec, params, data, size, piece);
        // Output over the limit was cut off by the loop in Decode, so it is not compared.
        if (whole.bytes.size() <= kMaxOutput)
            Check(pieced.bytes == whole.bytes && pieced.error == whole.error);
    }
    return 0;
}
