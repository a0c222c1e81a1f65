// The Flate filter streams on any bytes. First byte: bit 0 picks decoding
// of the rest or a round trip of it (encoded with an Effort, then decoded,
// which must give it back); bits 1-3 a predictor (none, 2, 10-15); the next
// three bytes columns, colours and depth; the fifth how many bytes the
// source hands out per fill (0: all at once). Damage is the decoder's to
// report, never a crash, a hang or a leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Pieces;

// Decompression multiplies: a bounded read keeps every input quick.
constexpr size_t kMaxOutput = 4u << 20;

struct Decoded {
    std::vector<uint8_t> output;
    bool end = false;
};

Decoded Decode(const uint8_t* data, size_t size, const TavFlateParams& params, int16_t piece)
{
    Decoded result;
    Pieces pieces{data, size, 0, static_cast<size_t>(piece)};
    QSStm* source = nullptr;
    QSStm* flate = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        source = piece ? QSProcStmOpen(Pieces::Fill, &pieces) : QSMemStmOpen(data, static_cast<uint32_t>(size));
        flate = TavFlateDecodeStmOpen(source, params);
        uint8_t block[1000];
        uint32_t got;
        while (result.output.size() < kMaxOutput && (got = QSStmRead(block, 1, sizeof block, flate)) > 0)
            result.output.insert(result.output.end(), block, block + got);
        result.end = flate->endFlag && !flate->errorFlag;
    });
    Check(code == 0);
    QSStmClose(flate);
    return result;
}

using fuzzsupport::Collector;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 200000)
        return 0;
    static const int32_t kPredictors[8] = {1, 2, 10, 11, 12, 13, 14, 15};
    TavFlateParams params;
    params.predictor = kPredictors[(data[0] >> 1) & 7];
    params.columns = 1 + data[1];
    params.colors = 1 + (data[2] & 3);
    static const int32_t kDepths[4] = {1, 2, 4, 8};
    params.bitsPerComponent = params.predictor == 2 ? kDepths[data[3] & 3] : 8;
    params.effort = static_cast<int32_t>(data[3] >> 4) - 2;  // -2 to 13: clamped
    const int16_t piece = static_cast<int16_t>(data[4] % 5 == 0 ? 0 : data[4]);
    const uint8_t* payload = data + 5;
    const size_t length = size - 5;
    if ((data[0] & 1) == 0) {
        Decode(payload, length, params, piece);
        return 0;
    }
    Collector target;
    QSStm* flate = nullptr;
    int closed = -1;
    const QSErrorCode code = QSGuarded([&] {
        flate = TavFlateEncodeStmOpen(&target.stm, params);
        // In uneven pieces, so that puts fall anywhere in rows.
        for (size_t at = 0; at < length;) {
            const size_t n = 1 + (at * 7 + data[4]) % 3000;
            const size_t take = n < length - at ? n : length - at;
            Check(QSStmWrite(payload + at, 1, static_cast<uint32_t>(take), flate) == take);
            at += take;
        }
        closed = QSStmCloseAbove(flate, &target.stm);
    });
    Check(code == 0 && closed == 0);
    target.Drain();
    const Decoded back = Decode(target.bytes.data(), target.bytes.size(), params, piece);
    Check(back.end);
    Check(back.output.size() == length && (length == 0 || memcmp(back.output.data(), payload, length) == 0));
    return 0;
}
