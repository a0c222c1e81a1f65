// The DCT encoding filter stream on any image (layout in JpegFuzz.h): the
// parameters it accepts give a stream that the decoding filter reads back
// whole, line for line, at the size written.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/fuzz/JpegFuzz.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Collector;

}  // namespace

// Turns the input's parameter bytes and samples into an image, encodes it into a collector, then
// decodes the collected bytes and checks the decoder's end state and the byte count. The samples
// themselves are not compared, as DCT coding is lossy. Input that is too short, or parameters the
// encoder refuses when opened, end the run early without a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // At least one sample byte is needed, or the modulo that fills the image would divide by zero.
    if (size < kJpegTripHeader + 1)
        return 0;
    JpegParams params;
    params.colors = (data[0] & 3) + 1;
    if (data[0] & 4)
        params.colorTransform = 0;
    params.columns = data[1] % 64 + 1;
    params.rows = data[2] % 64 + 1;
    // 1024 is 1/64 in 16.16 fixed point, so a byte of 24 gives 24576, or 0.375.
    params.qFactor = data[3] * 1024;
    for (int i = 0; i < 4; ++i) {
        params.hSamples[i] = (data[4 + i] & 3) + 1;
        params.vSamples[i] = ((data[4 + i] >> 2) & 3) + 1;
    }
    const uint8_t* samples = data + kJpegTripHeader;
    const size_t sampleCount = size - kJpegTripHeader;
    const size_t imageSize = static_cast<size_t>(params.columns) * params.rows * params.colors;
    std::vector<uint8_t> image(imageSize);
    for (size_t i = 0; i < imageSize; ++i)
        image[i] = samples[i % sampleCount];

    Collector collector;
    QSStm* encoder = nullptr;
    int closed = -1;
    const QSErrorCode openCode = QSGuarded([&] { encoder = TavDCTEncodeStmOpen(&collector.stm, params); });
    if (openCode)
        return 0;  // refused parameters
    Check(QSStmWrite(image.data(), 1, static_cast<uint32_t>(imageSize), encoder) == imageSize);
    closed = QSStmCloseAbove(encoder, &collector.stm);
    Check(closed == 0);
    collector.Drain();

    // The spare byte makes an overlong image show as a count above imageSize, and has the read ask
    // for more than the image holds.
    std::vector<uint8_t> decoded(imageSize + 1);
    uint32_t got = 0;
    QSStm* source = nullptr;
    QSStm* decoder = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        source = QSMemStmOpen(collector.bytes.data(), static_cast<uint32_t>(collector.bytes.size()));
        // Default parameters, so the size and component count must come from the JPEG data itself.
        decoder = TavDCTDecodeStmOpen(source, JpegParams());
        got = QSStmRead(decoded.data(), 1, static_cast<uint32_t>(decoded.size()), decoder);
        Check(decoder->endFlag && !decoder->errorFlag);
    });
    Check(code == 0);
    Check(got == imageSize);
    QSStmClose(decoder);
    return 0;
}
