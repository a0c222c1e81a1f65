// Arbitrary bytes through the fax decoder with parameters from the first
// six bytes (FaxFuzz.h): the filter stream over a memory source and over a
// source in pieces, and the codec over one span, agree row for row and on
// how the data ended; every row's bits after Columns are 0; the rows,
// coded again by the encoder, decode to themselves.
#include <vector>

#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/fuzz/FaxFuzz.h"

using faxfuzz::Check;

namespace {

struct Decoded {
    std::string bytes;
    bool ended;
};

Decoded ThroughFilter(const TavFaxParams& params, const uint8_t* data, size_t size, size_t piece)
{
    faxfuzz::Pieces pieces{data, size, 0, piece};
    QSStm* source = piece ? QSProcStmOpen(faxfuzz::Pieces::Fill, &pieces) : QSMemStmOpen(data, static_cast<uint32_t>(size));
    QSStm* filter = TavFaxDecodeStmOpen(source, params);
    // The braces evaluate in member order, so the stream is read to its stop before endFlag is
    // looked at.
    Decoded decoded{faxfuzz::ReadAll(filter), filter->endFlag != 0};
    // A stopped stream has exactly one of the two flags set, and a further read must still give
    // -1.
    Check(decoded.ended != (filter->errorFlag != 0));
    Check(QSStmGetc(filter) == -1);
    Check(QSStmClose(filter) == 0);
    return decoded;
}

struct Span {
    TavFaxInput input;
    bool given;
    const uint8_t* data;
    size_t size;
    static bool More(TavFaxInput* input)
    {
        Span* self = static_cast<Span*>(input->client);
        // The whole span is handed out once; after that, or for empty data, the decoder is told
        // there is no more.
        if (self->given || !self->size)
            return false;
        self->given = true;
        input->next = self->data;
        input->end = self->data + self->size;
        return true;
    }
};

Decoded ThroughCodec(const TavFaxParams& params, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(TavFaxDecoderSize(params));
    TavFaxDecoder* decoder = TavFaxDecoderInit(block.data(), params);
    Span span{{nullptr, nullptr, Span::More, nullptr, nullptr}, false, data, size};
    // The client pointer refers to the span itself, so the span must not be copied or moved after
    // this.
    span.input.client = &span;
    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    Decoded decoded{std::string(), false};
    for (;;) {
        const TavFaxStatus status = TavFaxDecodeNext(decoder, &span.input);
        if (status != kTavFaxRow) {
            decoded.ended = status == kTavFaxEnded;
            // A final status has to be stable: asking again gives the same one and no further row.
            Check(TavFaxDecodeNext(decoder, &span.input) == status);
            return decoded;
        }
        decoded.bytes.append(reinterpret_cast<const char*>(TavFaxDecoderRow(decoder)), rowBytes);
        // The decoder may move next forward but not before the data, and must leave end alone.
        Check(span.input.next >= data && span.input.end == data + size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < faxfuzz::kHeader)
        return 0;
    const TavFaxParams params = faxfuzz::ParamsFrom(data);
    // The size is 1 to 16 and never 0, because 0 makes ThroughFilter take the memory source.
    const size_t piece = 1 + data[5] % 16;
    data += faxfuzz::kHeader;
    size -= faxfuzz::kHeader;

    const Decoded whole = ThroughFilter(params, data, size, 0);
    const Decoded pieces = ThroughFilter(params, data, size, piece);
    const Decoded codec = ThroughCodec(params, data, size);
    Check(whole.bytes == pieces.bytes && whole.ended == pieces.ended);
    Check(whole.bytes == codec.bytes && whole.ended == codec.ended);

    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    // Zero columns give rows of no bytes; returning here also keeps the divisions by rowBytes
    // below from dividing by zero.
    if (!rowBytes) {
        Check(whole.bytes.empty() && whole.ended);
        return 0;
    }
    Check(whole.bytes.size() % rowBytes == 0);
    // With 10 columns the mask is 0x3F, the six low bits of the row's last byte. When Columns is a
    // multiple of 8 the mask would be 0xFF and cover real pixels, hence the condition that
    // follows.
    const uint8_t filler = static_cast<uint8_t>(0xFF >> (params.columns % 8));
    if (params.columns % 8) {
        for (size_t at = rowBytes - 1; at < whole.bytes.size(); at += rowBytes)
            Check((static_cast<uint8_t>(whole.bytes[at]) & filler) == 0);
    }
    // Rows is only an upper bound here, since damaged or short data may stop earlier; 0 sets no
    // limit to check.
    if (params.rows)
        Check(whole.bytes.size() / rowBytes <= params.rows);

    // The rows again, coded without the uncompressed-mode extension.
    std::string encoded;
    QSStm* sink = faxfuzz::OpenSink(&encoded);
    QSStm* encoder = TavFaxEncodeStmOpen(sink, params);
    Check(QSStmWrite(whole.bytes.data(), 1, static_cast<uint32_t>(whole.bytes.size()), encoder) == whole.bytes.size());
    // The encoder is closed before the text is read, because the sink appends only what is flushed
    // to it.
    Check(QSStmClose(encoder) == 0);
    const Decoded again = ThroughFilter(params, reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), piece);
    // Only the rows are compared, not how the data ended: the first decoding may have stopped on
    // an error, and the rows before it must still survive the round trip.
    Check(again.bytes == whole.bytes);
    return 0;
}
