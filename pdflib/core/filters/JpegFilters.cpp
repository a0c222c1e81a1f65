// The DCT filter streams over the JPEG codec, and the chain's opens that
// read their parameters from objects.
#include <cstddef>
#include <cstring>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/FilterParams.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

// Connects a callback-driven JPEG codec to the library's pull and push streams. On the decoding
// side, a read that finds the buffer empty reaches DecodeFill, which asks the codec for a line,
// and the codec in turn calls Pull for compressed bytes. On the encoding side, bytes collect in
// the codec's own line buffer until EncodePut codes the line and Push writes the result to the
// target. Each filter record embeds its stream and owns the codec, and closing it also disposes
// the stream below. The open functions turn a parameter dictionary into a JpegParams record first.
void* MemoryAlloc(size_t size, void*)
{
    // Larger sizes are refused because the cast would wrap: 0x100000001 would ask for a single
    // byte.
    return size > 0xFFFFFFFFu ? nullptr : QSMemAlloc(static_cast<uint32_t>(size));
}

void MemoryRelease(void* block, void*)
{
    QSMemFree(block);
}

JpegMemory LibraryMemory()
{
    JpegMemory memory;
    memory.alloc = MemoryAlloc;
    memory.release = MemoryRelease;
    return memory;
}

// ---- decoding -----------------------------------------------------------------

struct DctDecoder {
    // Belongs to the filter once the open succeeds, since DecodeClose disposes it.
    QSStm* source;
    // Lives inside the record, so freeing the decoder also ends the stream that the open handed
    // out.
    QSStm stm;
    JpegDecoder* codec;
    QSErrorCode sourceError;  // raised by the source inside a pull
    // A field and not a local of Pull, because the codec reads the byte after Pull has returned.
    uint8_t side;             // one byte a fill returned outside its buffer
    bool sideTaken;
};

// Hands the codec the source's buffer in place; a byte that a fill returned
// outside its buffer goes alone. Errors of the source end the input and are
// raised again once the codec has returned.
size_t Pull(const uint8_t** data, void* client)
{
    DctDecoder* decoder = static_cast<DctDecoder*>(client);
    // A source error is sticky: later pulls report the end of input without touching the source
    // again.
    if (decoder->sourceError)
        return 0;
    size_t n = 0;
    // The guard stops a raise here, so it can't unwind through the codec's frames.
    decoder->sourceError = QSGuarded([&] {
        QSStm* source = decoder->source;
        if (source->count <= 0) {
            const int c = QSStmGetc(source);
            if (c == -1)
                return;
            // A fill normally returns the first byte of its buffer and leaves the rest. Stepping
            // back over that byte lends everything in one span: a fill of 100 bytes leaves 99
            // counted, and the codec gets all 100.
            if (source->count > 0 && source->current > source->base && source->current[-1] == c) {
                --source->current;
                ++source->count;
            } else {
                decoder->side = static_cast<uint8_t>(c);
                *data = &decoder->side;
                n = 1;
                return;
            }
        }
        *data = source->current;
        n = static_cast<size_t>(source->count);
        // The whole buffer counts as consumed, however much the codec has parsed, so the next pull
        // refills. The span stays valid only until that fill.
        source->current += source->count;
        source->count = 0;
    });
    return decoder->sourceError ? 0 : n;
}

int DecodeFill(QSStm* stm)
{
    DctDecoder* decoder = static_cast<DctDecoder*>(stm->privateRecord);
    stm->count = 0;
    // End and error both stick. A fill after either returns -1 without calling the codec or
    // raising again.
    if (stm->errorFlag || stm->endFlag) {
        if (!stm->endFlag)
            stm->errorFlag = 1;
        return -1;
    }
    const uint8_t* line = nullptr;
    int32_t size = 0;
    const int result = JpegDecoderNextLine(decoder->codec, &line, &size);
    // Tested before the result, because the codec saw only a shortened input. The caller thus gets
    // the source's own error code instead of a DCT error.
    if (decoder->sourceError) {
        stm->errorFlag = 1;
        QSRaise(decoder->sourceError);
    }
    if (result == kJpegEnd) {
        stm->endFlag = 1;
        return -1;
    }
    // An empty line is treated as damage, since line[0] is read below and the count would become
    // -1.
    if (result != kJpegLine || size <= 0) {
        stm->errorFlag = 1;
        QSRaise(kTavErrDCTError);
    }
    // The codec's line serves directly as the stream buffer, without a copy. A line of 300 bytes
    // returns its first byte and leaves 299 counted.
    stm->base = const_cast<uint8_t*>(line);
    stm->bufferSize = static_cast<uint16_t>(size);
    stm->current = stm->base + 1;
    stm->count = static_cast<int16_t>(size - 1);
    return line[0];
}

void DecodeClose(QSStm* stm)
{
    DctDecoder* decoder = static_cast<DctDecoder*>(stm->privateRecord);
    JpegDecoderDestroy(decoder->codec);
    // Fetched before the record is freed; stm lies in the same block and is gone after that too.
    QSStm* source = decoder->source;
    QSMemFree(decoder);
    QSStmDispose(source);
}

// The slots go by position. A decoder fills the second (fill) and fourth (close), an encoder the
// first (put), third (finish) and fourth.
const QSStmProcs kDecodeProcs = {nullptr, DecodeFill, nullptr, DecodeClose, nullptr, nullptr};

// ---- encoding -----------------------------------------------------------------

struct DctEncoder {
    QSStm* target;
    QSStm stm;
    JpegEncoder* codec;
};

// Answers the codec 0 for success, 2 when the target reached its end before taking all bytes, and
// 1 for other failures. The raised code itself is not kept.
int Push(const uint8_t* data, size_t size, void* client)
{
    DctEncoder* encoder = static_cast<DctEncoder*>(client);
    QSStm* target = encoder->target;
    uint32_t written = 0;
    const QSErrorCode code =
        QSGuarded([&] { written = QSStmWrite(data, 1, static_cast<uint32_t>(size), target); });
    if (code || target->errorFlag)
        return 1;
    if (written != size)
        return target->endFlag ? 2 : 1;
    return 0;
}

void StartLine(QSStm* stm, int byte)
{
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    // The count is the room left after this byte: 299 for a line of 300.
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
}

// Codes the buffered line; a buffer holding nothing is no line.
int ConsumeLine(QSStm* stm)
{
    DctEncoder* encoder = static_cast<DctEncoder*>(stm->privateRecord);
    if (stm->current == stm->base)
        return JpegEncoderStatus(encoder->codec);
    return JpegEncoderPutLine(encoder->codec);
}

int EncodePut(int byte, QSStm* stm)
{
    // Once the image is complete, a put fails if the buffer holds a byte. With an empty buffer it
    // goes on, and ConsumeLine merely reports the status again.
    if (stm->errorFlag || (stm->endFlag && stm->current != stm->base)) {
        stm->count = 0;
        return -1;
    }
    // The waiting line must be coded before StartLine, which overwrites the same buffer with the
    // first byte of the next line.
    const int result = ConsumeLine(stm);
    if (result == kJpegFailed) {
        stm->errorFlag = 1;
        stm->count = 0;
        return -1;
    }
    StartLine(stm, byte);
    // The line that completes the image answers its byte, since finishing
    // a chain counts -1 from a flush as a failure; the buffer then offers
    // no room, so that any byte past the image fails the next put.
    if (result == kJpegEnd) {
        stm->endFlag = 1;
        stm->count = 0;
    }
    // The mask keeps the byte 0xFF, answered as 255, distinct from the failure value -1.
    return byte & 0xFF;
}

// Once, after the last flush: an image short of Rows lines fails the close.
void EncodeFinish(QSStm* stm)
{
    DctEncoder* encoder = static_cast<DctEncoder*>(stm->privateRecord);
    stm->count = 0;
    // After an earlier error the codec is not asked to finish. The flag set below also keeps
    // EncodeClose from coding another line.
    if (stm->errorFlag || JpegEncoderFinish(encoder->codec) != kJpegEnd) {
        stm->errorFlag = 1;
        QSRaise(kTavErrDCTError);
    }
    stm->endFlag = 1;
}

void EncodeClose(QSStm* stm)
{
    DctEncoder* encoder = static_cast<DctEncoder*>(stm->privateRecord);
    // A close without the chain's finish still codes a waiting last line.
    if (!stm->errorFlag && JpegEncoderStatus(encoder->codec) == kJpegOk)
        ConsumeLine(stm);
    // The codec goes before its target, and the line buffer that stm.base points to goes with it.
    JpegEncoderDestroy(encoder->codec);
    QSStm* target = encoder->target;
    QSMemFree(encoder);
    QSStmDispose(target);
}

const QSStmProcs kEncodeProcs = {EncodePut, nullptr, EncodeFinish, EncodeClose, nullptr, nullptr};

// ---- parameters -----------------------------------------------------------------

void ReadSamples(TavObj array, int32_t* samples)
{
    if (TavObjGetType(array) != TavArray)
        QSRaise(kTavErrExpectedArray);
    const uint32_t n = TavArrayLength(array);
    // Checked before the loop so that no write passes the fourth slot. A shorter array sets only
    // the leading entries and leaves the others as they were.
    if (n > 4)
        QSRaise(kTavErrDCTError);  // "Too many elements in samples array."
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(TavFilterNumberParam(TavArrayGet(array, static_cast<int32_t>(i))));
}

uint16_t ReadParam(TavObj key, TavObj value, void* clientData)
{
    JpegParams* params = static_cast<JpegParams*>(clientData);
    switch (TavNameValue(key)) {
    case kQSAtomColumns:
        params->columns = static_cast<uint16_t>(TavFilterNumberParam(value));
        break;
    case kQSAtomRows:
        params->rows = static_cast<uint16_t>(TavFilterNumberParam(value));
        break;
    case kQSAtomColors:
        params->colors = static_cast<int16_t>(TavFilterNumberParam(value));
        break;
    case kQSAtomQFactor:
        // Read as a fixed-point number, so a fractional factor survives; the other scalar keys are
        // narrowed to 16-bit integers.
        params->qFactor = TavFixedValue(value);
        break;
    case kQSAtomHSamples:
        ReadSamples(value, params->hSamples);
        break;
    case kQSAtomVSamples:
        ReadSamples(value, params->vSamples);
        break;
    case kQSAtomColorTransform:
        params->colorTransform = static_cast<int16_t>(TavFilterNumberParam(value));
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace

JpegParams TavDCTReadParams(TavObj parameters)
{
    return TavFilterReadParams<JpegParams>(parameters, ReadParam);
}

QSStm* TavDCTDecodeStmOpen(QSStm* source, const JpegParams& params)
{
    // Zeroed memory gives a count of 0 and clear flags, so the first read goes to DecodeFill.
    DctDecoder* decoder = static_cast<DctDecoder*>(QSMemCallocOrRaise(1, sizeof(DctDecoder)));
    const JpegMemory memory = LibraryMemory();
    // The source is stored only after this call, so creating the codec must not pull any input.
    decoder->codec = JpegDecoderCreate(params, JpegSource{Pull, decoder}, &memory);
    if (!decoder->codec) {
        // Raising does not return, so the record is freed first. The source is not disposed on
        // this path.
        QSMemFree(decoder);
        QSRaise(kQSErrNoMemory);
    }
    decoder->source = source;
    decoder->stm.privateRecord = decoder;
    decoder->stm.procs = &kDecodeProcs;
    return &decoder->stm;
}

QSStm* TavDCTEncodeStmOpen(QSStm* target, const JpegParams& params)
{
    DctEncoder* encoder = static_cast<DctEncoder*>(QSMemCallocOrRaise(1, sizeof(DctEncoder)));
    const JpegMemory memory = LibraryMemory();
    // Set before the codec exists, so that a Push during creation already finds its target.
    encoder->target = target;
    encoder->codec = JpegEncoderCreate(params, JpegSink{Push, encoder}, &memory);
    if (!encoder->codec) {
        QSMemFree(encoder);
        QSRaise(kQSErrNoMemory);
    }
    // A codec that exists but is not ready has refused its parameters, which is a different error
    // from lack of memory.
    if (JpegEncoderStatus(encoder->codec) != kJpegOk) {
        JpegEncoderDestroy(encoder->codec);
        QSMemFree(encoder);
        QSRaise(kTavErrDCTError);
    }
    QSStm& stm = encoder->stm;
    stm.base = stm.current = JpegEncoderLine(encoder->codec);
    stm.bufferSize = static_cast<uint16_t>(JpegEncoderLineSize(encoder->codec));
    // The full line is offered as room at once. With 100 columns and 3 colors, 300 bytes are
    // stored directly and the next one reaches EncodePut.
    stm.count = static_cast<int16_t>(stm.bufferSize);
    stm.privateRecord = encoder;
    stm.procs = &kEncodeProcs;
    return &stm;
}

QSStm* TavDCTDecodeOpen(QSStm* below, TavObj parameters)
{
    return TavDCTDecodeStmOpen(below, TavDCTReadParams(parameters));
}

QSStm* TavDCTEncodeOpen(QSStm* below, TavObj parameters)
{
    return TavDCTEncodeStmOpen(below, TavDCTReadParams(parameters));
}
