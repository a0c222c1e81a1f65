// The LZW filter streams over the codec, and their opens for the filter
// chain, which read the parameter dictionary.
#include <cstddef>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavObj.h"

namespace {

// Has to fit int16_t, because the stream's count is cast to that type: a full fill leaves 2047 in
// it, and an empty encoder starts with 2048.
constexpr int32_t kLzwBuffer = 2048;

// One allocation holds the stream, its coder and its buffer, and the stream's privateRecord points
// back here, so freeing the record also frees the stream handed to the caller.
struct LzwRecord {
    QSStm* below;
    QSStm stm;
    TavPredictorState* predictor;  // null: the bytes pass unchanged
    bool refused;                  // parameters the filter cannot honour
    bool ended;
    // Kept apart from the stream's errorFlag so that bytes decoded before the failure are still
    // delivered; the next fill then reports the error.
    bool damaged;
    TavLzwCoder coder;
    uint8_t buffer[kLzwBuffer];
};

LzwRecord* Record(QSStm* stm)
{
    return static_cast<LzwRecord*>(stm->privateRecord);
}

bool TiffDepth(int32_t depth)
{
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
}

// Predictor 2 at 1, 2, 4 or 8 bits predicts; every other Predictor, and 2 at
// another depth, leaves the bytes as they are.
bool Predicts(const TavLzwParams& params)
{
    return params.predictor == 2 && TiffDepth(params.bitsPerComponent);
}

// EarlyChange counts whatever the predictor, but the row parameters count only when Predicts
// holds: Predictor 12 with Columns 0 is accepted and its bytes pass unchanged.
bool Refused(const TavLzwParams& params)
{
    if (params.earlyChange != 0 && params.earlyChange != 1)
        return true;
    if (!Predicts(params))
        return false;
    TavPredictorParams tiff;
    tiff.predictor = 2;
    tiff.columns = params.columns;
    tiff.colors = params.colors;
    tiff.bitsPerComponent = params.bitsPerComponent;
    // The limit of 4 colors is set here, as TavPredictorAccepts has no upper bound of its own.
    // That call rejects Columns below 1 and rows whose bits + 7 exceed INT32_MAX: at 4 colors of 8
    // bits, 67108863 columns pass and 67108864 do not.
    return params.colors < 1 || params.colors > 4 || !TavPredictorAccepts(tiff);
}

int LzwFill(QSStm* stm)
{
    LzwRecord* record = Record(stm);
    stm->current = stm->base;
    stm->count = 0;
    if (record->ended) {
        stm->endFlag = 1;
        return -1;
    }
    if (stm->errorFlag || record->damaged || record->refused) {
        stm->errorFlag = 1;
        return -1;
    }
    TavLzwCoder* coder = &record->coder;
    int32_t produced = TavLZWDecodeBytes(record->below, coder, stm->base, stm->bufferSize);
    // The coder may have reached its end or failed while part of a string still waits for room, so
    // neither state is recorded until that rest has gone out.
    if (coder->pendingAt == coder->pendingEnd) {
        if (coder->failed)
            record->damaged = true;
        else if (coder->ended)
            record->ended = true;
    }
    // No bytes without a recorded end counts as an error, never as a quiet end of data.
    if (produced == 0) {
        if (record->ended)
            stm->endFlag = 1;
        else
            stm->errorFlag = 1;
        return -1;
    }
    // Only predictor 2 is opened here, and it works in place, so the data pointer and produced
    // stay as they were.
    if (record->predictor) {
        uint8_t* data = stm->base;
        TavPredictorRow(&data, &produced, record->predictor);
    }
    // The first byte is returned at once, so count covers only those after it.
    stm->count = static_cast<int16_t>(produced - 1);
    return *stm->current++;
}

// The endFlag that LzwFinish sets makes any later put or finish an error.
bool Refuses(QSStm* stm, LzwRecord* record)
{
    QSStm* target = record->below;
    return record->refused || stm->errorFlag || stm->endFlag || !target || target->errorFlag || target->endFlag;
}

// Codes what the buffer holds, after the predictor.
bool EncodeBuffer(QSStm* stm, LzwRecord* record)
{
    // The predictor overwrites the buffer with differences and carries its row position on, so the
    // same bytes must not pass twice: the callers reset current after success, and errorFlag
    // blocks another try after failure. An empty buffer is fine.
    uint8_t* data = stm->base;
    int32_t held = static_cast<int32_t>(stm->current - stm->base);
    if (record->predictor)
        TavPredictorRow(&data, &held, record->predictor);
    if (!TavLZWEncodeBytes(record->below, &record->coder, data, held)) {
        stm->errorFlag = 1;
        return false;
    }
    return true;
}

int LzwPut(int byte, QSStm* stm)
{
    LzwRecord* record = Record(stm);
    if (Refuses(stm, record) || !EncodeBuffer(stm, record)) {
        stm->errorFlag = 1;
        return -1;
    }
    // The buffer has just been coded, so the byte that found no room becomes its first: 2047
    // places remain of 2048.
    stm->current = stm->base;
    *stm->current++ = static_cast<uint8_t>(byte);
    stm->count = static_cast<int16_t>(stm->bufferSize - 1);
    return byte & 0xFF;
}

void LzwFinish(QSStm* stm)
{
    LzwRecord* record = Record(stm);
    if (Refuses(stm, record) || !EncodeBuffer(stm, record)) {
        stm->errorFlag = 1;
        return;
    }
    // TavLzwEncodeEnd writes at most 6 bytes. It must follow EncodeBuffer, or the end-of-data code
    // would come before the last buffered bytes.
    uint8_t last[8];
    const int32_t n = TavLzwEncodeEnd(&record->coder, last);
    if (QSStmWrite(last, 1, static_cast<uint32_t>(n), record->below) != static_cast<uint32_t>(n))
        stm->errorFlag = 1;
    stm->current = stm->base;
    stm->count = 0;
    stm->endFlag = 1;
}

// Disposes of the stream below as well, so a successful open takes ownership of it. The record
// goes last because it contains stm itself.
void LzwClose(QSStm* stm)
{
    LzwRecord* record = Record(stm);
    TavLzwCoderEnd(&record->coder);
    TavPredictorClose(record->predictor);
    if (record->below)
        QSStmDispose(record->below);
    QSMemFree(record);
}

const QSStmProcs kDecodeProcs = {nullptr, LzwFill, nullptr, LzwClose, nullptr, nullptr};
const QSStmProcs kEncodeProcs = {LzwPut, nullptr, LzwFinish, LzwClose, nullptr, nullptr};

QSStm* LzwOpen(QSStm* below, const TavLzwParams& params, bool encode)
{
    LzwRecord* record = static_cast<LzwRecord*>(QSMemAllocOrRaise(sizeof(LzwRecord)));
    record->below = below;
    record->predictor = nullptr;
    record->refused = Refused(params);
    record->ended = false;
    record->damaged = false;
    // Set before the guarded block because the failure path calls TavLzwCoderEnd even when
    // TavLzwCoderStart raised.
    record->coder.tables = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        TavLzwCoderStart(&record->coder, encode, params.earlyChange);
        if (!record->refused && Predicts(params)) {
            TavPredictorParams tiff;
            tiff.predictor = 2;
            tiff.columns = params.columns;
            tiff.colors = params.colors;
            tiff.bitsPerComponent = params.bitsPerComponent;
            tiff.encode = encode ? 1 : 0;
            // The last step that can raise, so the failure path has no predictor to close.
            record->predictor = TavPredictorOpen(tiff, kLzwBuffer);
        }
    });
    // The stream below is not disposed of here: when the open raises, it still belongs to the
    // caller.
    if (code) {
        TavLzwCoderEnd(&record->coder);
        QSMemFree(record);
        QSRaise(code);
    }
    // Decoded fills end on whole pixels at 8 bits.
    int32_t size = kLzwBuffer;
    // With 3 colors this gives 3 x 682 = 2046 bytes.
    if (!encode && record->predictor && params.bitsPerComponent == 8)
        size = params.colors * (kLzwBuffer / params.colors);
    const int16_t room = encode ? static_cast<int16_t>(size) : 0;
    record->stm = QSStm{0,      0, room, static_cast<uint16_t>(size), record->buffer, record->buffer, record,
                        encode ? &kEncodeProcs : &kDecodeProcs};
    return &record->stm;
}

// A null entry leaves the value alone, so the default from TavLzwParams stands.
void ReadKey(TavObj dictionary, QSAtom key, int32_t* value)
{
    const TavObj entry = TavDictGet(dictionary, key);
    if (TavObjGetType(entry) != TavNull)
        *value = TavIntegerValue(entry);
}

// The null object gives the defaults; a value of the wrong type raises the
// number accessor's error.
TavLzwParams ReadParams(TavObj parameters)
{
    TavLzwParams params;
    if (TavObjGetType(parameters) == TavNull)
        return params;
    // Ranges are not checked here; LzwOpen does that through Refused, which fails the stream later
    // instead of raising.
    ReadKey(parameters, kQSAtomPredictor, &params.predictor);
    ReadKey(parameters, kQSAtomColumns, &params.columns);
    ReadKey(parameters, kQSAtomColors, &params.colors);
    ReadKey(parameters, kQSAtomBitsPerComponent, &params.bitsPerComponent);
    ReadKey(parameters, kQSAtomEarlyChange, &params.earlyChange);
    return params;
}

}  // namespace

QSStm* TavLzwDecodeStmOpen(QSStm* source, const TavLzwParams& params)
{
    return LzwOpen(source, params, false);
}

QSStm* TavLzwEncodeStmOpen(QSStm* target, const TavLzwParams& params)
{
    return LzwOpen(target, params, true);
}

QSStm* TavLZWDecodeOpen(QSStm* below, TavObj parameters)
{
    // ReadParams runs before LzwOpen allocates anything, so a wrong type raises with nothing to
    // clean up.
    return LzwOpen(below, ReadParams(parameters), false);
}

QSStm* TavLZWEncodeOpen(QSStm* below, TavObj parameters)
{
    return LzwOpen(below, ReadParams(parameters), true);
}
