// The Flate filter streams over the codec, with the predictor on the
// uncompressed side, and the chain's opens that read their parameters.
#include <cstddef>
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/FilterParams.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/core/filters/Predictor.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

// Streams that inflate on reading and deflate on writing, both stacked on another stream that they
// dispose of when closed. A read fill lends the source's buffer to zlib, takes the unused rest
// back, undoes the predictor and hands out the result. A put into a full buffer runs the
// predictor, deflates and writes to the target in pieces; the finish flushes what is left and ends
// the zlib data. Failures found while decoding are kept as marks, so the bytes before them are
// delivered first. The buffer size must fit the signed 16-bit stream count.
constexpr uint16_t kBufferSize = 4096;
constexpr uint32_t kOutputPiece = 1024;  // compressed bytes per write

// Raised only by the encoder's finish; the decoder reports bad data through its stream's error
// flag.
constexpr QSErrorCode kFlateError = QSErrorMake(kQSSeverityError, kQSSysTav, tavErrFlateError);

// Where zlib's input of the moment lies.
enum InputKind : uint8_t { kInputNone, kInputSource, kInputSide };

// Allocated zeroed as one block and must not move: the stream points into buffer and back at the
// record, and zlib's state keeps a pointer to its z_stream. Freeing it frees the stream handed to
// the caller too.
struct FlateDecoder {
    QSStm* source;
    QSStm stm;
    uint16_t ended;    // stream end seen: every later fill reports the end
    uint16_t damaged;  // reported by the next fill, after the bytes before it
    TavFlateCodec codec;
    TavPredictorState* predictor;  // null: refused parameters
    InputKind input;
    uint8_t side;  // one byte the source's fill returned outside its buffer
    uint8_t buffer[kBufferSize];
};

// Holds plain bytes in buffer until it is full; output only carries compressed bytes from one
// deflate step to the target. Like the decoder's record it has to stay at its address.
struct FlateEncoder {
    QSStm* target;
    QSStm stm;
    TavFlateCodec codec;
    TavPredictorState* predictor;
    uint8_t output[kOutputPiece];
    uint8_t buffer[kBufferSize];
};

// A null answer is stored rather than raised here: the stream still opens, and its first fill or
// put fails on it.
TavPredictorState* OpenPredictor(const TavFlateParams& params, int32_t encode)
{
    TavPredictorParams predictor;
    predictor.predictor = params.predictor;
    predictor.columns = params.columns;
    predictor.colors = params.colors;
    predictor.bitsPerComponent = params.bitsPerComponent;
    predictor.encode = encode;
    return TavPredictorOpen(predictor, kBufferSize);
}

// Hands zlib input: the source's buffer in place, or the one byte a fill
// returned when it is not the byte before the buffer's rest. False: the
// source has no more.
bool Feed(FlateDecoder* decoder)
{
    QSStm* source = decoder->source;
    z_stream& z = decoder->codec.z;
    if (source->count <= 0) {
        const int c = QSStmGetc(source);
        if (c == -1)
            return false;
        // The fill has already consumed c, so stepping back one puts it in front of the rest: 99
        // bytes left after it become 100 in place. A source that sets its end flag together with
        // its last bytes, as DecodeFill does, takes the other branch: of 10 last bytes one goes
        // through side and the next call lends the other 9.
        if (source->count > 0 && !source->endFlag && source->current > source->base && source->current[-1] == c) {
            --source->current;
            ++source->count;
        } else {
            decoder->side = static_cast<uint8_t>(c);
            z.next_in = &decoder->side;
            z.avail_in = 1;
            decoder->input = kInputSide;
            return true;
        }
    }
    // The source's own current and count stay as they are while zlib reads; GiveBack measures
    // against them, so nothing may read the source in between.
    z.next_in = source->current;
    z.avail_in = static_cast<uInt>(source->count);
    decoder->input = kInputSource;
    return true;
}

// Gives back what zlib did not take, so the source stands behind what it did.
void GiveBack(FlateDecoder* decoder)
{
    QSStm* source = decoder->source;
    z_stream& z = decoder->codec.z;
    if (decoder->input == kInputSource) {
        // With 100 bytes lent and 60 taken, current moves on by 60 and count drops to 40.
        const ptrdiff_t taken = z.next_in - source->current;
        source->current += taken;
        source->count = static_cast<int16_t>(source->count - taken);
    } else if (decoder->input == kInputSide && z.avail_in == 1) {
        // An avail_in still at 1 means zlib did not take the side byte, so it is pushed back for
        // the source's next reader.
        QSStmUngetc(decoder->side, source);
    }
    // Feed sets nothing when the source is at its end, so these must be cleared for the following
    // step to run on zlib's internal state alone and not on stale input.
    z.next_in = nullptr;
    z.avail_in = 0;
    decoder->input = kInputNone;
}

// Inflates up to a buffer, stopping at the data's end or damage; answers
// the bytes inflated.
uint32_t InflateBuffer(FlateDecoder* decoder)
{
    TavFlateCodec& codec = decoder->codec;
    codec.z.next_out = decoder->buffer;
    codec.z.avail_out = kBufferSize;
    int result = Z_OK;
    while (codec.z.avail_out > 0) {
        // With the source at its end zlib may still hold output; a step
        // that makes none answers Z_BUF_ERROR: the data was cut short.
        const bool fed = Feed(decoder);
        const uInt room = codec.z.avail_out;
        result = TavFlateInflateStep(&codec);
        GiveBack(decoder);
        // Raises only after GiveBack, so that running out of memory leaves the source at the right
        // position.
        TavFlateCheckMemory(result);
        if (!fed && result == Z_OK && codec.z.avail_out == room)
            result = Z_BUF_ERROR;
        if (result != Z_OK)
            break;
    }
    // Only Z_STREAM_END is a proper end; every other result, a request for a preset dictionary
    // included, counts as damage. zlib's memory is released at once, and the cleared initialised
    // mark makes the later call in DecodeClose do nothing.
    if (result != Z_OK) {
        if (result == Z_STREAM_END)
            decoder->ended = 1;
        else
            decoder->damaged = 1;
        if (TavFlateInflateEnd(&codec) != Z_OK)
            decoder->damaged = 1;
    }
    return kBufferSize - codec.z.avail_out;
}

int DecodeFill(QSStm* stm)
{
    FlateDecoder* decoder = static_cast<FlateDecoder*>(stm->privateRecord);
    stm->count = 0;
    stm->current = stm->base;
    for (;;) {
        // Tested before ended: when the data ends but the predictor refuses its last bytes, both
        // marks are set and the error has to win.
        if (stm->errorFlag || decoder->damaged || !decoder->predictor) {
            stm->errorFlag = 1;
            return -1;
        }
        if (decoder->ended) {
            stm->endFlag = 1;
            return -1;
        }
        if (!decoder->codec.initialised) {
            stm->errorFlag = 1;
            return -1;
        }
        const uint32_t inflated = InflateBuffer(decoder);
        uint8_t* data = decoder->buffer;
        int32_t count = static_cast<int32_t>(inflated);
        // The predictor gets data and count by address and may change both. After a refusal,
        // whatever count it leaves is still delivered, and the next fill reports the error.
        if (inflated > 0 && TavPredictorRow(&data, &count, decoder->predictor) == -1)
            decoder->damaged = 1;
        if (decoder->ended && !decoder->damaged)
            stm->endFlag = 1;
        if (count > 0) {
            // Taken from data, not base, as the predictor may have redirected it. The first byte
            // is the fill's answer, so a count of 4000 leaves 3999 to read.
            stm->current = data + 1;
            stm->count = static_cast<int16_t>(count - 1);
            return data[0];
        }
        // Nothing this time (type bytes only, say): the marks decide.
    }
}

void DecodeClose(QSStm* stm)
{
    FlateDecoder* decoder = static_cast<FlateDecoder*>(stm->privateRecord);
    TavFlateInflateEnd(&decoder->codec);
    TavPredictorClose(decoder->predictor);
    decoder->predictor = nullptr;
    // Saved first because stm and source both lie in the record that is freed next.
    QSStm* source = decoder->source;
    QSMemFree(decoder);
    QSStmDispose(source);
}

const QSStmProcs kDecodeProcs = {nullptr, DecodeFill, nullptr, DecodeClose, nullptr, nullptr};

// Deflates what the predictor made of the buffered bytes, writing it in
// pieces; false on any failure.
bool DeflateBuffered(FlateEncoder* encoder, bool finish)
{
    QSStm* stm = &encoder->stm;
    uint8_t* data = stm->base;
    int32_t count = static_cast<int32_t>(stm->current - stm->base);
    // Skipped for an empty buffer, which is the usual case when the finish calls.
    if (count > 0 && TavPredictorRow(&data, &count, encoder->predictor) == -1)
        return false;
    z_stream& z = encoder->codec.z;
    z.next_in = data;
    z.avail_in = static_cast<uInt>(count);
    for (;;) {
        // Without this test a step with no input could answer Z_BUF_ERROR, which would be taken
        // for a failure below. Output zlib still holds back comes out with later steps.
        if (!finish && z.avail_in == 0)
            return true;
        z.next_out = encoder->output;
        z.avail_out = kOutputPiece;
        const int result = TavFlateCheckMemory(TavFlateDeflateStep(&encoder->codec, finish));
        const uint32_t produced = kOutputPiece - z.avail_out;
        // Deflate often only gathers input and produces nothing, so empty writes are left out.
        if (produced && QSStmWrite(encoder->output, 1, produced, encoder->target) != produced)
            return false;
        // While finishing, Z_OK means the piece was filled and more is to come: 3000 remaining
        // bytes leave as 1024, 1024 and 952, the last with Z_STREAM_END.
        if (finish && result == Z_STREAM_END)
            return true;
        if (result != Z_OK)
            return false;
    }
}

// Empties the buffer through DeflateBuffered, then stores byte as the first of the next load,
// which keeps the predictor's input in order. A raise is caught so that the error flag and a zero
// count are set before it goes on.
int EncodePut(int byte, QSStm* stm)
{
    FlateEncoder* encoder = static_cast<FlateEncoder*>(stm->privateRecord);
    if (stm->errorFlag || stm->endFlag || !encoder->predictor || !encoder->codec.initialised) {
        stm->errorFlag = 1;
        stm->count = 0;
        return -1;
    }
    bool written = false;
    const QSErrorCode code = QSGuarded([&] { written = DeflateBuffered(encoder, false); });
    if (code || !written) {
        stm->errorFlag = 1;
        stm->count = 0;
        if (code)
            QSRaise(code);
        return -1;
    }
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(kBufferSize - 1);
    return byte & 0xFF;
}

// The stream layer calls it once, after the last flush. A finish that
// fails raises, so that the chain's close reports it.
void EncodeFinish(QSStm* stm)
{
    FlateEncoder* encoder = static_cast<FlateEncoder*>(stm->privateRecord);
    // A dummy put deflates everything buffered; its 0 byte is then taken back below, so the
    // finishing pass starts with an empty buffer and adds no data.
    if (EncodePut(0, stm) == -1) {
        TavFlateDeflateEnd(&encoder->codec);
        QSRaise(kFlateError);
    }
    ++stm->count;
    --stm->current;
    bool finished = false;
    const QSErrorCode code = QSGuarded([&] { finished = DeflateBuffered(encoder, true); });
    TavFlateDeflateEnd(&encoder->codec);
    stm->endFlag = 1;
    stm->count = 0;
    // The target's flag is checked too, as a target may have failed although the writes were
    // counted as done.
    if (code || !finished || encoder->target->errorFlag) {
        stm->errorFlag = 1;
        QSRaise(code ? code : kFlateError);
    }
}

void EncodeClose(QSStm* stm)
{
    FlateEncoder* encoder = static_cast<FlateEncoder*>(stm->privateRecord);
    TavFlateDeflateEnd(&encoder->codec);
    TavPredictorClose(encoder->predictor);
    encoder->predictor = nullptr;
    QSStm* target = encoder->target;
    QSMemFree(encoder);
    QSStmDispose(target);
}

const QSStmProcs kEncodeProcs = {EncodePut, nullptr, EncodeFinish, EncodeClose, nullptr, nullptr};

// Keys not listed are passed over without a look at their value's type. A listed one must be a
// number, and a real loses its fraction: 12.7 is read as 12.
uint16_t ReadParam(TavObj key, TavObj value, void* clientData)
{
    TavFlateParams* params = static_cast<TavFlateParams*>(clientData);
    int32_t* field = nullptr;
    switch (TavNameValue(key)) {
    case kQSAtomPredictor:
        field = &params->predictor;
        break;
    case kQSAtomColumns:
        field = &params->columns;
        break;
    case kQSAtomColors:
        field = &params->colors;
        break;
    case kQSAtomBitsPerComponent:
        field = &params->bitsPerComponent;
        break;
    case kQSAtomEffort:
        field = &params->effort;
        break;
    default:
        return 1;
    }
    *field = TavFilterNumberParam(value);
    return 1;
}

TavFlateParams ReadParams(TavObj parameters)
{
    return TavFilterReadParams<TavFlateParams>(parameters, ReadParam);
}

}  // namespace

QSStm* TavFlateDecodeStmOpen(QSStm* source, const TavFlateParams& params)
{
    // The zeroed block matters to the handler below: if opening the predictor raises, predictor is
    // still null and not garbage.
    FlateDecoder* decoder = static_cast<FlateDecoder*>(QSMemCallocOrRaise(1, sizeof(FlateDecoder)));
    QSGuard guard;
    try {
        decoder->predictor = OpenPredictor(params, 0);
        // A refusal other than lack of memory still gives the caller a stream, but one already
        // marked as failed.
        if (TavFlateInflateInit(&decoder->codec) != Z_OK)
            decoder->stm.endFlag = decoder->stm.errorFlag = 1;
    } catch (const QSException&) {
        guard.Pop();
        TavPredictorClose(decoder->predictor);
        QSMemFree(decoder);
        // The source has not been touched or disposed of at this point, so it remains the caller's
        // after a raise.
        QSRaise(QSGetExcErrorCode());
    }
    decoder->source = source;
    decoder->stm.bufferSize = kBufferSize;
    decoder->stm.base = decoder->stm.current = decoder->buffer;
    decoder->stm.privateRecord = decoder;
    decoder->stm.procs = &kDecodeProcs;
    return &decoder->stm;
}

QSStm* TavFlateEncodeStmOpen(QSStm* target, const TavFlateParams& params)
{
    FlateEncoder* encoder = static_cast<FlateEncoder*>(QSMemCallocOrRaise(1, sizeof(FlateEncoder)));
    QSGuard guard;
    try {
        encoder->predictor = OpenPredictor(params, 1);
        if (TavFlateDeflateInit(&encoder->codec, params.effort) != Z_OK)
            encoder->stm.endFlag = encoder->stm.errorFlag = 1;
    } catch (const QSException&) {
        guard.Pop();
        TavPredictorClose(encoder->predictor);
        QSMemFree(encoder);
        QSRaise(QSGetExcErrorCode());
    }
    encoder->target = target;
    encoder->stm.bufferSize = kBufferSize;
    encoder->stm.base = encoder->stm.current = encoder->buffer;
    // The encoder's count is free room, so it starts full, while the decoder's starts at 0 to
    // force a fill. The first 4096 bytes fit; the next one needs EncodePut.
    encoder->stm.count = static_cast<int16_t>(kBufferSize);
    encoder->stm.privateRecord = encoder;
    encoder->stm.procs = &kEncodeProcs;
    return &encoder->stm;
}

QSStm* TavFlateDecodeOpen(QSStm* below, TavObj parameters)
{
    // The parameters are read before anything is allocated, so a raise for a wrong type leaves
    // nothing to free.
    return TavFlateDecodeStmOpen(below, ReadParams(parameters));
}

QSStm* TavFlateEncodeOpen(QSStm* below, TavObj parameters)
{
    return TavFlateEncodeStmOpen(below, ReadParams(parameters));
}
