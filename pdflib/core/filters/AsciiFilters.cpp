// The ASCIIHex, ASCII85 and RunLength filter streams over their codecs, and
// their opens for the filter chain (the RunLength encoder's record length is
// the only parameter read from an object).
#include <cstddef>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/FilterInput.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

// A decoder's record: the stream below first, as every filter's.
template <class Decoder, int kBuffer>
struct DecodeRecord {
    QSStm* below;
    // Callers hold the address of this member; its private record leads the procedures back to the
    // whole record.
    QSStm stm;
    TavFilterInput input;
    Decoder decoder;
    uint8_t buffer[kBuffer];
};

// One fill: decode into the buffer until it is full or the data ends. What
// was decoded is delivered; an end or damage found on the way is reported
// by the next fill, so no byte before it is lost.
template <class Decoder, int kBuffer, void (*Move)(Decoder*, TavCodecSpans*)>
int DecodeFill(QSStm* stm)
{
    auto* record = static_cast<DecodeRecord<Decoder, kBuffer>*>(stm->privateRecord);
    Decoder* decoder = &record->decoder;
    QSStm* source = record->below;
    // The stream is made empty first, so a fill that produces nothing leaves no old bytes to be
    // read.
    stm->current = stm->base;
    stm->count = 0;
    TavCodecSpans spans;
    spans.out = stm->base;
    spans.outEnd = stm->base + kBuffer;
    while (!decoder->ended && spans.out < spans.outEnd && !stm->errorFlag) {
        // When no more input follows, the decoder still gets one call, so it can act on the last
        // mark in the spans before the loop stops.
        const bool more = TavFilterInputToSpans(source, &record->input, &spans);
        const uint8_t* const at = spans.in;
        const uint8_t* const end = spans.inEnd;
        const uint8_t* outBefore = spans.out;
        Move(decoder, &spans);
        if (!more)
            break;
        // The end was saved before the decoder ran; together with the new input position it tells
        // the input how much is left over.
        TavFilterInputUsed(source, &record->input, spans.in, end);
        // With no movement on either side another pass would change nothing and the loop would
        // never finish.
        if (spans.in == at && spans.out == outBefore)
            break;  // the rest needs more room than this fill has left
    }
    const int32_t produced = static_cast<int32_t>(spans.out - stm->base);
    // Only an empty fill raises the flags. If the decoder has not ended and there is no error, -1
    // is answered with both flags left as they were.
    if (produced == 0) {
        if (decoder->ended || stm->errorFlag) {
            stm->endFlag = 1;
            if (decoder->damaged)
                stm->errorFlag = 1;
        }
        return -1;
    }
    // The first byte is answered directly, so the count covers the rest: 64 decoded bytes leave
    // 63.
    stm->count = static_cast<int16_t>(produced - 1);
    return *stm->current++;
}

// Each combination of decoder and buffer size gets its own static procedure table, shared by all
// its streams. Stream, decoder and buffer lie in one allocation and so live equally long.
template <class Decoder, int kBuffer, void (*Start)(Decoder*), void (*Move)(Decoder*, TavCodecSpans*)>
QSStm* DecodeOpen(QSStm* source)
{
    static const QSStmProcs kProcs = {nullptr, DecodeFill<Decoder, kBuffer, Move>, nullptr, nullptr, nullptr, nullptr};
    auto* record = static_cast<DecodeRecord<Decoder, kBuffer>*>(
        QSMemAllocOrRaise(static_cast<uint32_t>(sizeof(DecodeRecord<Decoder, kBuffer>))));
    record->below = source;
    TavFilterInputStart(&record->input);
    Start(&record->decoder);
    // The count starts at 0 with the position at the buffer's start, so there is nothing to read
    // until the first fill.
    record->stm = QSStm{0, 0, 0, static_cast<uint16_t>(kBuffer), record->buffer, record->buffer, record, &kProcs};
    return &record->stm;
}

// An encoder's record: its input buffer and room for what one buffer (or the
// end) encodes to.
template <class Encoder, int kBuffer, int kOut>
struct EncodeRecord {
    QSStm* below;
    QSStm stm;
    Encoder encoder;
    uint8_t buffer[kBuffer];
    uint8_t out[kOut];
};

template <class Encoder>
using EncodeProc = int32_t (*)(Encoder*, const uint8_t*, int32_t, uint8_t*);
template <class Encoder>
using EncodeEndProc = int32_t (*)(Encoder*, uint8_t*);

// True when either end has failed or finished, or when there is no target. Both the put and the
// finish ask this before they encode, so the encoder's state does not advance for output that
// cannot be written.
bool Refuses(QSStm* stm, QSStm* target)
{
    return stm->errorFlag || stm->endFlag || !target || target->errorFlag || target->endFlag;
}

// Writing no bytes succeeds: an encoder may hold back all it was given. A short write marks this
// stream as failed, not just the target.
template <class Record>
bool WriteOut(Record* record, int32_t n)
{
    if (n > 0 && QSStmWrite(record->out, 1, static_cast<uint32_t>(n), record->below) != static_cast<uint32_t>(n)) {
        record->stm.errorFlag = 1;
        return false;
    }
    return true;
}

// Empties the full buffer through the encoder and then stores the byte that found no room. On
// failure the answer is -1 and that byte is not stored.
template <class Encoder, int kBuffer, int kOut, EncodeProc<Encoder> Encode>
int EncodePut(int byte, QSStm* stm)
{
    auto* record = static_cast<EncodeRecord<Encoder, kBuffer, kOut>*>(stm->privateRecord);
    if (Refuses(stm, record->below)) {
        stm->errorFlag = 1;
        return -1;
    }
    // Taken from the pointers, because the count of a stream being written is the room left, not
    // the bytes held.
    const int32_t held = static_cast<int32_t>(stm->current - stm->base);
    if (!WriteOut(record, Encode(&record->encoder, stm->base, held, record->out)))
        return -1;
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    // One place is already taken by the byte just stored.
    stm->count = static_cast<int16_t>(kBuffer - 1);
    // Masked, so a byte passed as a negative number is not mistaken for the failure answer -1.
    return byte & 0xFF;
}

// Encodes what the buffer still holds, then writes the encoder's end mark through the same output
// room. The mark is left out if the first write failed.
template <class Encoder, int kBuffer, int kOut, EncodeProc<Encoder> Encode, EncodeEndProc<Encoder> End>
void EncodeFinish(QSStm* stm)
{
    auto* record = static_cast<EncodeRecord<Encoder, kBuffer, kOut>*>(stm->privateRecord);
    if (Refuses(stm, record->below)) {
        stm->errorFlag = 1;
        return;
    }
    const int32_t held = static_cast<int32_t>(stm->current - stm->base);
    if (WriteOut(record, Encode(&record->encoder, stm->base, held, record->out)))
        WriteOut(record, End(&record->encoder, record->out));
    stm->current = stm->base;
    stm->count = 0;
    // Later puts are now refused, and a second finish sets the error flag instead of writing
    // another end mark.
    stm->endFlag = 1;
}

// Leaves the encoder's own state unset. Each caller must start it before the first byte arrives,
// because the RunLength start takes an extra argument.
template <class Encoder, int kBuffer, int kOut, EncodeProc<Encoder> Encode, EncodeEndProc<Encoder> End>
EncodeRecord<Encoder, kBuffer, kOut>* EncodeOpen(QSStm* target)
{
    static const QSStmProcs kProcs = {EncodePut<Encoder, kBuffer, kOut, Encode>, nullptr,
                                      EncodeFinish<Encoder, kBuffer, kOut, Encode, End>, nullptr, nullptr, nullptr};
    auto* record = static_cast<EncodeRecord<Encoder, kBuffer, kOut>*>(
        QSMemAllocOrRaise(static_cast<uint32_t>(sizeof(EncodeRecord<Encoder, kBuffer, kOut>))));
    record->below = target;
    // Here the count starts as the whole buffer, all of it free, so the first bytes collect there
    // without a call to the put procedure.
    record->stm = QSStm{0,      0, static_cast<int16_t>(kBuffer), static_cast<uint16_t>(kBuffer), record->buffer,
                        record->buffer, record, &kProcs};
    return record;
}

// Buffers (the bytes a fill delivers or a put takes) and the encoders' output
// room for one buffer, by the bounds of AsciiCodecs.h.
constexpr int kHexBuffer = 64;
// A multiple of 4, as the ASCII85 decoder needs: one fill holds 512 whole groups.
constexpr int kA85Buffer = 2048;
// Must be at least 128, or the longest run would never fit and the decoder could not advance.
constexpr int kRunLengthBuffer = 256;
// For 64 bytes: 128 digits and 2 x 3 for line breaks, 134 in all.
constexpr int kHexOut = 2 * kHexBuffer + 2 * (kHexBuffer / 32 + 1);
// For 2048 bytes: 5 x 513 + 2 x 40 = 2645.
constexpr int kA85Out = 5 * (kA85Buffer / 4 + 1) + 2 * (kA85Buffer / 52 + 1);
// For 256 bytes: 256 + 4 + 260 = 520, which also covers a literal left pending by the buffer
// before.
constexpr int kRunLengthOut = kRunLengthBuffer + kRunLengthBuffer / 64 + 260;

}  // namespace

QSStm* TavHexDecodeStmOpen(QSStm* source)
{
    return DecodeOpen<TavHexDecoder, kHexBuffer, TavHexDecoderStart, TavHexDecode>(source);
}

QSStm* TavA85DecodeStmOpen(QSStm* source)
{
    return DecodeOpen<TavA85Decoder, kA85Buffer, TavA85DecoderStart, TavA85Decode>(source);
}

QSStm* TavRunLengthDecodeStmOpen(QSStm* source)
{
    return DecodeOpen<TavRunLengthDecoder, kRunLengthBuffer, TavRunLengthDecoderStart, TavRunLengthDecode>(source);
}

QSStm* TavHexEncodeStmOpen(QSStm* target)
{
    auto* record = EncodeOpen<TavHexEncoder, kHexBuffer, kHexOut, TavHexEncode, TavHexEncodeEnd>(target);
    TavHexEncoderStart(&record->encoder);
    return &record->stm;
}

QSStm* TavA85EncodeStmOpen(QSStm* target)
{
    auto* record = EncodeOpen<TavA85Encoder, kA85Buffer, kA85Out, TavA85Encode, TavA85EncodeEnd>(target);
    TavA85EncoderStart(&record->encoder);
    return &record->stm;
}

QSStm* TavRunLengthEncodeStmOpen(QSStm* target, int32_t recordLength)
{
    auto* record = EncodeOpen<TavRunLengthEncoder, kRunLengthBuffer, kRunLengthOut, TavRunLengthEncode,
                              TavRunLengthEncodeEnd>(target);
    TavRunLengthEncoderStart(&record->encoder, recordLength);
    return &record->stm;
}

QSStm* TavASCIIHexDecodeOpen(QSStm* below)
{
    return TavHexDecodeStmOpen(below);
}

QSStm* TavASCIIHexEncodeOpen(QSStm* below)
{
    return TavHexEncodeStmOpen(below);
}

QSStm* TavASCII85DecodeOpen(QSStm* below)
{
    return TavA85DecodeStmOpen(below);
}

QSStm* TavASCII85EncodeOpen(QSStm* below)
{
    return TavA85EncodeStmOpen(below);
}

QSStm* TavRunLengthDecodeOpen(QSStm* below)
{
    return TavRunLengthDecodeStmOpen(below);
}

QSStm* TavRunLengthEncodeOpen(QSStm* below, TavObj parameters)
{
    const TavType type = TavObjGetType(parameters);
    // No parameter means no record boundaries, which a length of 0 tells the encoder.
    if (type == TavNull)
        return TavRunLengthEncodeStmOpen(below, 0);
    // Any other type is refused with null before anything is allocated.
    if (type != TavInteger)
        return nullptr;
    return TavRunLengthEncodeStmOpen(below, TavIntegerValue(parameters));
}
