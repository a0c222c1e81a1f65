// Predictor states on the library's heap.
#include "pdflib/core/filters/Predictor.h"

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSMemory.h"

namespace {

void* LibraryAllocate(uint64_t size, void*)
{
    // A size above 0x7FFFFFFF is refused before the cast to 32 bits; without this a request for
    // 0x100000010 bytes would be narrowed to 16 and yield a far too small block.
    if (size > 0x7FFFFFFFu)
        QSRaise(kQSErrNoMemory);
    return QSMemCallocOrRaise(1, static_cast<uint32_t>(size));
}

void LibraryRelease(void* block, void*)
{
    QSMemFree(block);
}

}  // namespace

TavPredictorState* TavPredictorOpen(const TavPredictorParams& params, int32_t bufferSize)
{
    return TavPredictorOpenWith(params, bufferSize, TavPredictorMemory{LibraryAllocate, LibraryRelease, nullptr});
}
