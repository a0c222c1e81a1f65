// The DCT decoding filter stream on any bytes (layout in JpegFuzz.h):
// damage is the filter's error to raise, never a crash, a hang or a leak;
// every fill delivers one whole line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/fuzz/JpegFuzz.h"

namespace {

using fuzzsupport::Check;
using fuzzsupport::Pieces;

// Lines are bounded so that a large frame over little data stays quick.
constexpr uint32_t kMaxLines = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kJpegDecodeHeader)
        return 0;
    JpegParams params;
    const int transform = data[0] & 3;
    params.colorTransform = transform == 3 ? -1 : transform;
    const int16_t piece = static_cast<int16_t>((data[0] >> 2) ? 7 * (data[0] >> 2) - 6 : 0);
    Pieces pieces{data + kJpegDecodeHeader, size - kJpegDecodeHeader, 0, static_cast<size_t>(piece)};
    QSStm* source = nullptr;
    QSStm* top = nullptr;
    QSGuarded([&] {
        source = piece ? QSProcStmOpen(Pieces::Fill, &pieces)
                       : QSMemStmOpen(pieces.data, static_cast<uint32_t>(pieces.size));
        top = TavDCTDecodeStmOpen(source, params);
        for (uint32_t lines = 0; lines < kMaxLines; ++lines) {
            if (QSStmGetc(top) == -1)
                break;
            Check(top->count == top->bufferSize - 1);
            top->current += top->count;
            top->count = 0;
        }
    });
    if (top)
        QSStmClose(top);
    else if (source)
        QSStmClose(source);
    return 0;
}
