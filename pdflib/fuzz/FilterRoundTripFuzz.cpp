// Arbitrary data through the ASCIIHex, ASCII85, RunLength and LZW encoding
// streams and back through their decoders, and through the predictors both
// ways: what comes back is what went in. The first bytes choose the codec,
// the size of the writes and the parameters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/core/filters/Predictor.h"
#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/tests/StringSink.h"

namespace {

using fuzzsupport::Check;

// A base writer that appends what it is flushed.
QSStm* OpenSink(std::string* written)
{
    return OpenStringSink(written, 64);
}

// In PDF, 1 is no predictor, 2 the TIFF one and 10 to 15 the PNG ones. The entry point indexes
// this with % 8 and kDepths with % 5, so the lengths must match.
const int32_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
const int32_t kDepths[] = {1, 2, 4, 8, 16};

void RoundTripStream(uint8_t codec, const TavLzwParams& params, int32_t recordLength, const uint8_t* data,
                     size_t size, size_t piece)
{
    std::string encoded;
    std::string decoded;
    // Starts true, so that only a decoder read to its end can clear it.
    bool error = true;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* sink = OpenSink(&encoded);
        QSStm* encoder = codec == 0   ? TavHexEncodeStmOpen(sink)
                         : codec == 1 ? TavA85EncodeStmOpen(sink)
                         : codec == 2 ? TavRunLengthEncodeStmOpen(sink, recordLength)
                                      : TavLzwEncodeStmOpen(sink, params);
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = size - at < piece ? size - at : piece;
            Check(QSStmWrite(data + at, 1, static_cast<uint32_t>(n), encoder) == n);
        }
        // Closing makes the encoder write out what it still holds, so encoded is complete only
        // after this, and its size is taken next.
        Check(QSStmClose(encoder) == 0);
        QSStm* source = QSMemStmOpen(encoded.data(), static_cast<uint32_t>(encoded.size()));
        QSStm* decoder = codec == 0   ? TavHexDecodeStmOpen(source)
                         : codec == 1 ? TavA85DecodeStmOpen(source)
                         : codec == 2 ? TavRunLengthDecodeStmOpen(source)
                                      : TavLzwDecodeStmOpen(source, params);
        uint8_t chunk[999];
        for (;;) {
            const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, decoder);
            decoded.append(reinterpret_cast<char*>(chunk), got);
            // A short read ends the loop. When the output is an exact multiple, such as 1998
            // bytes, a third read returns 0 and ends it.
            if (got < sizeof chunk)
                break;
        }
        // A short read may mean the end or damage; the flag tells which, and it has to be read
        // before the decoder is closed.
        error = decoder->errorFlag != 0;
        QSStmClose(decoder);
    });
    Check(code == 0);
    Check(!error);
    // The sizes are compared first, so memcmp runs only over equal lengths.
    Check(decoded.size() == size && memcmp(decoded.data(), data, size) == 0);
}

// Runs the data through two predictor states that differ only in direction. There is no finishing
// call between them, so data that stops in the middle of a row must also come back whole.
void RoundTripPredictor(const TavPredictorParams& base, const uint8_t* data, size_t size, size_t piece)
{
    TavPredictorParams params = base;
    params.encode = 1;
    TavPredictorState* encoder = TavPredictorOpen(params, 4096);
    params.encode = 0;
    TavPredictorState* decoder = TavPredictorOpen(params, 4096);
    Check(encoder && decoder);
    std::string encoded, decoded;
    // The predictor takes a writable pointer, while the input must stay unchanged for the
    // comparison at the end.
    std::string copy(reinterpret_cast<const char*>(data), size);
    // No call may pass more than the 4096 bytes both states were opened with.
    const size_t chunk = piece < 4096 ? piece : 4096;
    for (size_t at = 0; at < size; at += chunk) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&copy[at]);
        int32_t count = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
        // bytes and count go in as the input and come back as the output, so they are set anew for
        // each piece and the result is appended before the next call.
        Check(TavPredictorRow(&bytes, &count, encoder) == 0);
        encoded.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(count));
    }
    // Decoded in other pieces than it was encoded in.
    const size_t other = chunk % 7 + 1;
    // Pieces here are 1 to 7 bytes: a chunk of 4096 leaves 1 after division by 7, which gives 2.
    for (size_t at = 0; at < encoded.size(); at += other) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&encoded[at]);
        int32_t count = static_cast<int32_t>(encoded.size() - at < other ? encoded.size() - at : other);
        Check(TavPredictorRow(&bytes, &count, decoder) == 0);
        decoded.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(count));
    }
    Check(decoded.size() == size && memcmp(decoded.data(), data, size) == 0);
    TavPredictorClose(encoder);
    TavPredictorClose(decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly six bytes is accepted and tests an empty payload.
    if (size < 6)
        return 0;
    const uint8_t codec = data[0] % 5;
    // At least 1, so the loops that step by it always advance. A byte of 200 gives 7400 % 5000 + 1
    // = 2401.
    const size_t piece = 1 + (static_cast<size_t>(data[1]) * 37) % 5000;
    TavLzwParams params;
    params.earlyChange = data[2] & 1;
    params.predictor = kPredictors[data[3] % 8];
    params.colors = 1 + data[4] % 4;
    params.columns = 1 + data[5] % 60;
    // Bit 0 of this byte is already earlyChange, so the depth uses the bits above it: 7 gives
    // earlyChange 1 and index 3, a depth of 8.
    params.bitsPerComponent = kDepths[(data[2] >> 1) % 5];
    // Signed, so negative record lengths are tried too. The byte also sets columns: 0xFF gives -1
    // here and 16 columns.
    const int32_t recordLength = static_cast<int8_t>(data[5]);
    data += 6;
    size -= 6;
    if (codec == 4) {
        TavPredictorParams predictor;
        predictor.predictor = params.predictor;
        predictor.columns = params.columns;
        predictor.colors = params.colors;
        predictor.bitsPerComponent = params.bitsPerComponent;
        // A combination the predictor refuses is passed over, not counted as a failure.
        if (TavPredictorAccepts(predictor))
            RoundTripPredictor(predictor, data, size, piece);
        return 0;
    }
    RoundTripStream(codec, params, recordLength, data, size, piece);
    return 0;
}
