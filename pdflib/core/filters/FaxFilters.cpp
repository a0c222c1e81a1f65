// The CCITTFax filter streams over the fax codec, and the reader of their
// parameter dictionary, the only code here that touches objects.
#include <cstddef>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/core/filters/FilterParams.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

// ---- parameters ----

// Each value is held in 16 bits, as the dictionary's numbers are read:
// Columns and Rows unsigned, K signed.
uint16_t ReadParameter(TavObj key, TavObj value, void* clientData)
{
    TavFaxParams* params = static_cast<TavFaxParams*>(clientData);
    switch (TavNameValue(key)) {
    case kQSAtomUncompressed:
        params->uncompressed = TavBooleanValue(value) != 0;
        break;
    case kQSAtomK:
        params->k = static_cast<int16_t>(TavIntegerValue(value));
        break;
    case kQSAtomEndOfLine:
        params->endOfLine = TavBooleanValue(value) != 0;
        break;
    case kQSAtomEncodedByteAlign:
        params->encodedByteAlign = TavBooleanValue(value) != 0;
        break;
    case kQSAtomColumns:
        params->columns = static_cast<uint16_t>(TavIntegerValue(value));
        break;
    case kQSAtomRows:
        params->rows = static_cast<uint16_t>(TavIntegerValue(value));
        break;
    case kQSAtomEndOfBlock:
        params->endOfBlock = TavBooleanValue(value) != 0;
        break;
    case kQSAtomBlackIs1:
        params->blackIs1 = TavBooleanValue(value) != 0;
        break;
    default:
        break;
    }
    return 1;
}

// The defaults for the null object; raises for anything but a dictionary
// and for values of the wrong type.
TavFaxParams ReadParameters(TavObj parameters)
{
    return TavFilterReadParams<TavFaxParams>(parameters, ReadParameter);
}

// ---- decoding ----

enum SpanKind : uint8_t { kSpanNone, kSpanSource, kSpanHeld };

// The decoder reads the source's buffer in place: a span handed out is
// taken from the source (count 0) and what the decoder leaves of it goes
// back after every fill. A byte that a source's fill answers without
// holding it in its buffer is held here instead.
struct DecodeRecord {
    QSStm* below;
    QSStm stm;
    TavFaxInput input;
    TavFaxDecoder* decoder;
    void* block;
    bool ended;
    SpanKind span;
    int16_t held;  // a byte still to hand out, or -1
    uint8_t heldByte;
};

DecodeRecord* Decoding(QSStm* stm)
{
    return static_cast<DecodeRecord*>(stm->privateRecord);
}

bool SourceMore(TavFaxInput* input)
{
    DecodeRecord* record = static_cast<DecodeRecord*>(input->client);
    QSStm* source = record->below;
    const bool heldInSpan = record->span == kSpanHeld;
    if (record->held >= 0 && !heldInSpan) {
        input->next = &record->heldByte;
        input->end = input->next + 1;
        record->span = kSpanHeld;
        return true;
    }
    // The span so far stays the decoder's until another is had: a fill
    // that finds nothing leaves the source's buffer as it was, so what the
    // decoder gives back of that span can still go back.
    if (source->count <= 0) {
        if (source->endFlag || source->errorFlag || !source->procs->fillAndGet)
            return false;
        const int c = source->procs->fillAndGet(source);
        if (c == -1)
            return false;
        if (!(source->current > source->base && source->current[-1] == c && source->count >= 0)) {
            record->held = 1;
            record->heldByte = static_cast<uint8_t>(c);
            input->next = &record->heldByte;
            input->end = input->next + 1;
            record->span = kSpanHeld;
            return true;
        }
        --source->current;
        ++source->count;
    }
    if (heldInSpan)
        record->held = -1;
    input->next = source->current;
    input->end = source->current + source->count;
    source->current += source->count;
    source->count = 0;
    record->span = kSpanSource;
    return true;
}

// What the decoder left of its span goes back to the source.
void SourceSync(DecodeRecord* record)
{
    QSStm* source = record->below;
    const TavFaxInput& input = record->input;
    if (record->span == kSpanSource) {
        source->current = const_cast<uint8_t*>(input.next);
        source->count = static_cast<int16_t>(input.end - input.next);
    } else if (record->span == kSpanHeld) {
        if (input.next == input.end || QSStmUngetc(record->heldByte, source) != -1)
            record->held = -1;
    }
    record->span = kSpanNone;
    record->input.next = record->input.end = nullptr;
}

bool SourceUnread(TavFaxInput* input, uint8_t byte)
{
    DecodeRecord* record = static_cast<DecodeRecord*>(input->client);
    SourceSync(record);
    if (record->held >= 0)
        return false;
    return QSStmUngetc(byte, record->below) != -1;
}

int DecodeFill(QSStm* stm)
{
    DecodeRecord* record = Decoding(stm);
    stm->current = stm->base;
    stm->count = 0;
    if (stm->errorFlag)
        return -1;
    if (record->ended) {
        stm->endFlag = 1;
        return -1;
    }
    record->input.next = record->input.end = nullptr;
    record->span = kSpanNone;
    TavFaxStatus status = kTavFaxDamaged;
    {
        QSGuard guard;
        try {
            status = TavFaxDecodeNext(record->decoder, &record->input);
        } catch (const QSException&) {
            guard.Pop();
            SourceSync(record);
            stm->errorFlag = 1;
            QSRaise(QSGetExcErrorCode());
        }
    }
    SourceSync(record);
    if (status == kTavFaxRow) {
        stm->count = static_cast<int16_t>(stm->bufferSize - 1);
        return *stm->current++;
    }
    if (status == kTavFaxEnded) {
        record->ended = true;
        if (record->below->errorFlag)
            stm->errorFlag = 1;
        else
            stm->endFlag = 1;
        return -1;
    }
    stm->errorFlag = 1;
    return -1;
}

void DecodeClose(QSStm* stm)
{
    DecodeRecord* record = Decoding(stm);
    QSStm* below = record->below;
    QSMemFree(record->block);
    QSMemFree(record);
    if (below)
        QSStmDispose(below);
}

const QSStmProcs kDecodeProcs = {nullptr, DecodeFill, nullptr, DecodeClose, nullptr, nullptr};

// ---- encoding ----

// The encoder writes into the target's buffer in place, through its put
// procedure when that is full.
struct EncodeRecord {
    QSStm* below;
    QSStm stm;
    TavFaxOutput output;
    TavFaxEncoder* encoder;
    void* block;
};

EncodeRecord* Encoding(QSStm* stm)
{
    return static_cast<EncodeRecord*>(stm->privateRecord);
}

void TargetBegin(EncodeRecord* record)
{
    QSStm* target = record->below;
    record->output.next = target->current;
    record->output.end = target->current + (target->count > 0 ? target->count : 0);
}

void TargetEnd(EncodeRecord* record)
{
    QSStm* target = record->below;
    target->count = static_cast<int16_t>(target->count - (record->output.next - target->current));
    target->current = record->output.next;
}

bool TargetPut(TavFaxOutput* output, uint8_t byte)
{
    EncodeRecord* record = static_cast<EncodeRecord*>(output->client);
    QSStm* target = record->below;
    TargetEnd(record);
    if (QSStmPutc(byte, target) == -1)
        return false;
    TargetBegin(record);
    return true;
}

// Runs a coding step of the encoder into the target; false when the
// target refused a byte or has failed.
template <class Step>
bool IntoTarget(QSStm* stm, Step&& step)
{
    EncodeRecord* record = Encoding(stm);
    TargetBegin(record);
    bool written = false;
    {
        QSGuard guard;
        try {
            written = step(record->encoder, &record->output);
        } catch (const QSException&) {
            guard.Pop();
            TargetEnd(record);
            stm->errorFlag = 1;
            QSRaise(QSGetExcErrorCode());
        }
    }
    TargetEnd(record);
    return written && !record->below->errorFlag;
}

// Codes the full row buffer and empties it.
bool CodeRow(QSStm* stm)
{
    if (stm->errorFlag || stm->endFlag || Encoding(stm)->below->errorFlag ||
        !IntoTarget(stm, TavFaxEncodeRow)) {
        stm->errorFlag = 1;
        return false;
    }
    stm->current = stm->base;
    stm->count = static_cast<int16_t>(stm->bufferSize);
    return true;
}

int EncodePut(int byte, QSStm* stm)
{
    if (stm->errorFlag)
        return -1;
    if (stm->count <= 0 && stm->bufferSize > 0 && !CodeRow(stm)) {
        stm->endFlag = 1;
        return -1;
    }
    if (stm->count <= 0) {
        // Columns 0: no row can hold a pixel.
        stm->errorFlag = 1;
        return -1;
    }
    *stm->current++ = static_cast<uint8_t>(byte);
    --stm->count;
    return byte & 0xFF;
}

// Bytes of an incomplete last row are not coded; they fail the finish
// after the end marker is written.
void EncodeFinish(QSStm* stm)
{
    if (stm->endFlag)
        return;
    if (stm->bufferSize > 0 && stm->count <= 0 && !CodeRow(stm)) {
        stm->endFlag = 1;
        return;
    }
    const bool incomplete = stm->current != stm->base;
    const bool finished = !stm->errorFlag && IntoTarget(stm, TavFaxEncodeFinish);
    stm->endFlag = 1;
    if (!finished || incomplete)
        stm->errorFlag = 1;
}

void EncodeClose(QSStm* stm)
{
    EncodeRecord* record = Encoding(stm);
    QSStm* below = record->below;
    QSMemFree(record->block);
    QSMemFree(record);
    if (below)
        QSStmDispose(below);
}

const QSStmProcs kEncodeProcs = {EncodePut, nullptr, EncodeFinish, EncodeClose, nullptr, nullptr};

// The record and the codec's block; when the block cannot be had the
// record is freed and the error raised again.
template <class Record>
Record* OpenRecord(uint32_t blockSize)
{
    Record* record = static_cast<Record*>(QSMemAllocOrRaise(sizeof(Record)));
    QSGuard guard;
    try {
        record->block = QSMemCallocOrRaise(1, blockSize);
    } catch (const QSException&) {
        guard.Pop();
        QSMemFree(record);
        QSRaise(QSGetExcErrorCode());
    }
    return record;
}

}  // namespace

QSStm* TavFaxDecodeStmOpen(QSStm* below, const TavFaxParams& params)
{
    DecodeRecord* record = OpenRecord<DecodeRecord>(TavFaxDecoderSize(params));
    record->decoder = TavFaxDecoderInit(record->block, params);
    record->below = below;
    record->input = TavFaxInput{nullptr, nullptr, SourceMore, SourceUnread, record};
    record->ended = false;
    record->span = kSpanNone;
    record->held = -1;
    record->heldByte = 0;
    uint8_t* row = TavFaxDecoderRow(record->decoder);
    const uint16_t rowBytes = static_cast<uint16_t>(TavFaxRowBytes(params.columns));
    record->stm = QSStm{0, 0, 0, rowBytes, row, row, record, &kDecodeProcs};
    return &record->stm;
}

QSStm* TavFaxEncodeStmOpen(QSStm* below, const TavFaxParams& params)
{
    EncodeRecord* record = OpenRecord<EncodeRecord>(TavFaxEncoderSize(params));
    record->encoder = TavFaxEncoderInit(record->block, params);
    record->below = below;
    record->output = TavFaxOutput{nullptr, nullptr, TargetPut, record};
    uint8_t* row = TavFaxEncoderRow(record->encoder);
    const int16_t rowBytes = static_cast<int16_t>(TavFaxRowBytes(params.columns));
    record->stm = QSStm{0, 0, rowBytes, static_cast<uint16_t>(rowBytes), row, row, record, &kEncodeProcs};
    return &record->stm;
}

QSStm* TavCCITTFaxDecodeOpen(QSStm* below, TavObj parameters)
{
    return TavFaxDecodeStmOpen(below, ReadParameters(parameters));
}

QSStm* TavCCITTFaxEncodeOpen(QSStm* below, TavObj parameters)
{
    return TavFaxEncodeStmOpen(below, ReadParameters(parameters));
}
