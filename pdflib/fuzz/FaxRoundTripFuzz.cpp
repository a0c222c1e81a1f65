// Arbitrary rows of pixels through the fax encoder and back through the
// decoder, with parameters from the first six bytes (FaxFuzz.h): every
// whole row comes back (its bits after Columns 0), and a last incomplete
// row fails the encoder's finish after the rest is written.
#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/fuzz/FaxFuzz.h"

using faxfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < faxfuzz::kHeader)
        return 0;
    TavFaxParams params = faxfuzz::ParamsFrom(data);
    params.rows = 0;
    // Wide enough for runs past every make-up code, narrow enough to keep
    // inputs quick.
    params.columns %= 6000;
    const size_t piece = 1 + data[5];
    data += faxfuzz::kHeader;
    size -= faxfuzz::kHeader;
    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    if (!rowBytes)
        return 0;

    std::string encoded;
    QSStm* sink = faxfuzz::OpenSink(&encoded);
    QSStm* encoder = TavFaxEncodeStmOpen(sink, params);
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        Check(QSStmWrite(data + at, 1, static_cast<uint32_t>(n), encoder) == n);
    }
    // An incomplete last row fails the finish.
    const bool unended = size % rowBytes != 0;
    Check(QSStmFinishChain(encoder, sink, false) == (unended ? -1 : 0));
    Check((encoder->errorFlag != 0) == unended);
    QSStmDispose(encoder);
    Check(QSStmClose(sink) == 0);

    QSStm* source = QSMemStmOpen(encoded.data(), static_cast<uint32_t>(encoded.size()));
    QSStm* decoder = TavFaxDecodeStmOpen(source, params);
    const std::string decoded = faxfuzz::ReadAll(decoder);
    Check(decoder->endFlag && !decoder->errorFlag);
    Check(QSStmClose(decoder) == 0);

    const size_t rows = size / rowBytes;
    Check(decoded.size() == rows * rowBytes);
    const uint8_t keep = static_cast<uint8_t>(0xFF << ((8 - params.columns % 8) % 8));
    for (size_t i = 0; i < decoded.size(); ++i) {
        const uint8_t expected = (i + 1) % rowBytes == 0 ? data[i] & keep : data[i];
        Check(static_cast<uint8_t>(decoded[i]) == expected);
    }
    return 0;
}
