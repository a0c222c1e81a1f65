// Decoding layers.
#include "curveimport/reader/ImportFilters.h"

#include <cstring>

#include <zlib.h>

#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportJpeg.h"
#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/Jpeg.h"
#include "pdflib/core/filters/Predictor.h"

namespace {

// Decodes filtered stream data on demand: every filter is a layer that pulls encoded bytes from
// its parent and hands decoded ones to its reader. DecodeProc answers the layer requests for all
// filters and calls the filter's produce function until the request is filled or the data ends.
// PushFilter picks one filter's name and parameters from the operand stack, and PushNamedFilter
// makes the layer and puts it on the chain. Each layer begins with a DecodeLayer, which begins
// with a StreamLayer; the casts between the three rely on that. Output runs forward only.
constexpr int32_t kInputBuffer = 1024;

// ---- the common part: input from the parent, decoded bytes out ----

struct DecodeLayer;
// Writes up to room bytes at out; answers the count, 0 at the end.
using ProduceProc = int32_t (*)(DecodeLayer* layer, uint8_t* out, int32_t room);
using CloseProc = void (*)(DecodeLayer* layer);

// input[inPosition, inCount) holds the parent's bytes not yet used by NextInput. The fax and DCT
// layers fill input themselves and leave both counters alone; Flate has a buffer of its own and
// shares just inEnded.
struct DecodeLayer {
    StreamLayer head;
    ProduceProc produce;
    CloseProc close;
    int32_t delivered;  // decoded bytes read so far
    int32_t ended;
    int32_t inPosition;
    int32_t inCount;
    int32_t inEnded;
    uint8_t input[kInputBuffer];
};

// The next input byte, -1 at the end of the parent's data.
int NextInput(DecodeLayer* layer)
{
    if (layer->inPosition >= layer->inCount) {
        // The end is remembered, so the parent is not asked again after it has answered 0.
        if (layer->inEnded)
            return -1;
        layer->inPosition = 0;
        layer->inCount = LayerRead(layer->head.parent, layer->input, kInputBuffer);
        if (layer->inCount <= 0) {
            layer->inCount = 0;
            layer->inEnded = 1;
            return -1;
        }
    }
    return layer->input[layer->inPosition++];
}

void DecodeProc(StreamLayer* head, int32_t request, void* buffer, int32_t* value)
{
    DecodeLayer* layer = reinterpret_cast<DecodeLayer*>(head);
    switch (request) {
    case kLayerRead: {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int32_t done = 0;
        // A produce function may answer less than was asked, as Flate does at the end of its
        // buffer, so the loop asks again. Only an answer of 0 or less ends the layer, and later
        // reads then give 0 without calling it.
        while (done < *value && !layer->ended) {
            const int32_t n = layer->produce(layer, out + done, *value - done);
            if (n <= 0)
                layer->ended = 1;
            else
                done += n;
        }
        layer->delivered += done;
        *value = done;
        return;
    }
    case kLayerSeek: {
        // Forward only: decoded data cannot be read again.
        if (*value < layer->delivered)
            ImportFail(kImportErrWarningsFull);
        uint8_t skip[256];
        // Skips by reading through the same request, which moves delivered along: from 100 to 700
        // it reads 256, 256 and 88 bytes. Past the end of the data it stops and answers the
        // position reached.
        while (layer->delivered < *value) {
            int32_t n = *value - layer->delivered;
            if (n > 256)
                n = 256;
            LayerRequest(head, kLayerRead, skip, &n);
            if (n == 0)
                break;
        }
        *value = layer->delivered;
        return;
    }
    case kLayerTell:
        *value = layer->delivered;
        return;
    case kLayerOpen:
        return;
    case kLayerClose:
        if (layer->close)
            layer->close(layer);
        ImportFree(layer);
        return;
    case kLayerWrite:
    default:
        ImportFail(kImportErrWarningsFull);
    }
}

template <class Layer>
Layer* NewDecodeLayer(ProduceProc produce, CloseProc close)
{
    // The cast needs Layer to start with its DecodeLayer. Fields not set here or by the caller are
    // relied on to be zero: the Base85 and RunLength layers are used just as they come.
    Layer* layer = reinterpret_cast<Layer*>(NewLayer(sizeof(Layer), DecodeProc));
    layer->base.produce = produce;
    layer->base.close = close;
    return layer;
}

// ---- ASCIIHex ----

struct HexLayer {
    DecodeLayer base;
    int32_t high;  // a first digit waiting for its second, -1 none
    int32_t finished;
};

int32_t HexProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    HexLayer* layer = reinterpret_cast<HexLayer*>(base);
    int32_t n = 0;
    // high outlives the call, so a digit pair may be split between two reads.
    while (n < room && !layer->finished) {
        const int c = NextInput(base);
        // The end of the input counts as '>'. The loop test has left room for the one byte this
        // may write: "4>" gives 0x40.
        if (c < 0 || c == '>') {
            // A lone last digit is the high half of a byte.
            if (layer->high >= 0)
                out[n++] = static_cast<uint8_t>(layer->high << 4);
            layer->finished = 1;
            break;
        }
        const int digit = ImportHexDigit(c);
        if (digit < 0)
            continue;
        if (layer->high < 0) {
            layer->high = digit;
        } else {
            out[n++] = static_cast<uint8_t>(layer->high << 4 | digit);
            layer->high = -1;
        }
    }
    return n;
}

// ---- ASCII85 ----

struct Base85Layer {
    DecodeLayer base;
    uint8_t pending[4];
    int32_t pendingCount;
    int32_t pendingAt;
    int32_t finished;
};

// Decodes the next group into pending; false at the end of the data.
bool Base85Group(Base85Layer* layer)
{
    if (layer->finished)
        return false;
    uint32_t digits[5];
    int32_t n = 0;
    for (;;) {
        const int c = NextInput(&layer->base);
        if (c < 0)
            break;
        if (c == '~') {
            const int next = NextInput(&layer->base);
            // Leaving here means n is below 5, so the group is taken as the last one.
            if (next == '>' || next < 0)
                break;
            continue;  // skipped with the character after it
        }
        // Four zero bytes, but only at the start of a group; inside one, 'z' lies above 'u' and is
        // skipped by the range test below.
        if (c == 'z' && n == 0) {
            std::memset(layer->pending, 0, 4);
            layer->pendingCount = 4;
            layer->pendingAt = 0;
            return true;
        }
        if (c < '!' || c > 'u')
            continue;
        digits[n++] = static_cast<uint32_t>(c - '!');
        if (n == 5)
            break;
    }
    if (n < 5)
        layer->finished = 1;
    // One digit alone carries no byte.
    if (n < 2)
        return false;
    // Padding with the highest digit keeps the cut-off low bytes from lowering the ones kept. "5l"
    // is digits 20 and 75; padded with 84 the top byte is 0x41, padded with 0 it would be 0x40.
    for (int32_t i = n; i < 5; ++i)
        digits[i] = 84;
    uint32_t value = 0;
    for (int32_t i = 0; i < 5; ++i)
        value = value * 85 + digits[i];
    for (int32_t i = 0; i < 4; ++i)
        layer->pending[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    // n digits carry n - 1 bytes: five give four, two give one.
    layer->pendingCount = n - 1;
    layer->pendingAt = 0;
    return true;
}

int32_t Base85Produce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    Base85Layer* layer = reinterpret_cast<Base85Layer*>(base);
    int32_t n = 0;
    while (n < room) {
        if (layer->pendingAt >= layer->pendingCount && !Base85Group(layer))
            break;
        while (n < room && layer->pendingAt < layer->pendingCount)
            out[n++] = layer->pending[layer->pendingAt++];
    }
    return n;
}

// ---- RunLength ----

struct RunLengthLayer {
    DecodeLayer base;
    // A run is carried over to the next call when room ends. A new length is read only when both
    // counters are 0, so at most one of them is above 0.
    int32_t literal;  // bytes still to copy
    int32_t repeat;   // times still to write value
    int32_t value;
    int32_t finished;
};

int32_t RunLengthProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    RunLengthLayer* layer = reinterpret_cast<RunLengthLayer*>(base);
    int32_t n = 0;
    while (n < room) {
        if (layer->repeat > 0) {
            out[n++] = static_cast<uint8_t>(layer->value);
            --layer->repeat;
            continue;
        }
        if (layer->literal > 0) {
            const int c = NextInput(base);
            if (c < 0) {
                layer->finished = 1;
                break;
            }
            out[n++] = static_cast<uint8_t>(c);
            --layer->literal;
            continue;
        }
        if (layer->finished)
            break;
        const int length = NextInput(base);
        if (length < 0 || length == 128) {
            layer->finished = 1;
            break;
        }
        if (length < 128) {
            // 0 to 127 stand for 1 to 128 bytes: 5 copies six.
            layer->literal = length + 1;
        } else {
            const int c = NextInput(base);
            if (c < 0) {
                layer->finished = 1;
                break;
            }
            layer->value = c;
            // 129 to 255 give 128 down to 2 repeats: 254 writes value three times.
            layer->repeat = 257 - length;
        }
    }
    return n;
}

// ---- LZW ----

constexpr int32_t kLzwTable = 4096;
// Codes below 256 stand for their own byte and have no prefix; table strings start at kLzwFirst.
constexpr int32_t kLzwClear = 256;
constexpr int32_t kLzwEnd = 257;
constexpr int32_t kLzwFirst = 258;

// Strings are chains: a code's string is that of its prefix plus last. From kLzwFirst on, entries
// are valid below next; what lies above is left over from before a clear.
struct LzwLayer {
    DecodeLayer base;
    uint16_t prefix[kLzwTable];
    uint8_t last[kLzwTable];
    uint8_t first[kLzwTable];  // first byte of each code's string
    uint16_t length[kLzwTable];
    uint8_t string[kLzwTable];  // the current code's string, reversed
    int32_t stringAt;           // bytes of string still to deliver (from stringAt - 1 down)
    int32_t next;               // next free code
    int32_t width;
    int32_t limit;
    int32_t previous;  // -1 right after a clear
    uint32_t bits;
    int32_t bitCount;
    int32_t finished;
};

int32_t LzwCode(LzwLayer* layer)
{
    // Codes are packed high bit first. At width 9 the bytes 80 0B give 256 and leave 7 bits for
    // the next code. Fewer than width bits are held before a byte is added, so at most 19 bits are
    // in use and older ones may shift out of the 32.
    while (layer->bitCount < layer->width) {
        const int c = NextInput(&layer->base);
        if (c < 0)
            return kLzwEnd;  // running out counts as the end code
        layer->bits = (layer->bits << 8) | static_cast<uint32_t>(c);
        layer->bitCount += 8;
    }
    layer->bitCount -= layer->width;
    return static_cast<int32_t>((layer->bits >> layer->bitCount) & ((1u << layer->width) - 1));
}

void LzwReset(LzwLayer* layer)
{
    // Also called when the layer is made, so data that does not start with a clear code decodes
    // too.
    layer->next = kLzwFirst;
    layer->width = 9;
    layer->limit = 512;
    layer->previous = -1;
}

void LzwAdd(LzwLayer* layer, int32_t prefix, uint8_t byte)
{
    // With all 4096 codes in use the stream has to send a clear or the end code; any other code
    // fails here.
    if (layer->next >= kLzwTable)
        ImportFail(kImportErrRange);
    const int32_t code = layer->next++;
    layer->prefix[code] = static_cast<uint16_t>(prefix);
    layer->last[code] = byte;
    layer->first[code] = layer->first[prefix];
    layer->length[code] = static_cast<uint16_t>(layer->length[prefix] + 1);
    // The early change: one code before the table reaches the limit.
    if (layer->next >= layer->limit - 1 && layer->width < 12) {
        // Adding code 510 makes next 511, so the code after it is read with 10 bits. Width stops
        // at 12, when limit is 4096.
        ++layer->width;
        layer->limit *= 2;
    }
}

// Lays code's string out reversed in string[] for delivery.
void LzwExpand(LzwLayer* layer, int32_t code)
{
    int32_t at = 0;
    // A prefix is lower than the code it belongs to, so the walk ends at a literal byte and the
    // string fits in the table-sized buffer.
    while (code >= kLzwFirst) {
        layer->string[at++] = layer->last[code];
        code = layer->prefix[code];
    }
    layer->string[at++] = static_cast<uint8_t>(code);
    layer->stringAt = at;
}

int32_t LzwProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    LzwLayer* layer = reinterpret_cast<LzwLayer*>(base);
    int32_t n = 0;
    while (n < room) {
        // string is reversed, so delivery from the end down gives it in reading order; a string
        // longer than room goes on in the next call.
        if (layer->stringAt > 0) {
            out[n++] = layer->string[--layer->stringAt];
            continue;
        }
        if (layer->finished)
            break;
        const int32_t code = LzwCode(layer);
        if (code == kLzwEnd) {
            layer->finished = 1;
            break;
        }
        if (code == kLzwClear) {
            LzwReset(layer);
            continue;
        }
        if (layer->previous < 0) {
            // Right after a clear only a literal byte can stand.
            if (code >= kLzwFirst)
                ImportFail(kImportErrRange);
            LzwExpand(layer, code);
            layer->previous = code;
            continue;
        }
        if (code < layer->next) {
            LzwExpand(layer, code);
            LzwAdd(layer, layer->previous, layer->first[code]);
        } else if (code == layer->next) {
            // The code is the very entry about to be made: the previous string plus its own first
            // byte. It has to be added before it can be expanded. Codes 97, 258 after a clear give
            // "a" and then "aa".
            LzwAdd(layer, layer->previous, layer->first[layer->previous]);
            LzwExpand(layer, code);
        } else {
            ImportFail(kImportErrRange);
        }
        layer->previous = code;
    }
    return n;
}

// ---- Flate ----

constexpr int32_t kFlateInput = 1024;
constexpr int32_t kFlateOutput = 16384;

struct FlateLayer {
    DecodeLayer base;
    z_stream* stream;
    uint8_t* in;
    uint8_t* out;
    int32_t outStart;  // predicted bytes not yet delivered: [outStart, outEnd)
    int32_t outEnd;
    int32_t streamEnded;
    int32_t inflating;  // inflateInit succeeded
    int32_t synced;     // damage was met once and skipped
    TavPredictorState* predictor;
};

voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Multiplied in 64 bits, so the product cannot wrap before it is compared.
    const uint64_t total = static_cast<uint64_t>(items) * size;
    if (total > 0x7FFFFFF0u)
        return Z_NULL;
    try {
        // zlib is C code that reports failure by its answer, so the exception is stopped here, its
        // pending code is taken and Z_NULL makes zlib answer Z_MEM_ERROR.
        return ImportAlloc(static_cast<uint32_t>(total));
    } catch (const ImportException&) {
        TakeImportError();
        return Z_NULL;
    }
}

void ZFree(voidpf, voidpf block)
{
    ImportFree(block);
}

void* PredictorAllocate(uint64_t size, void*)
{
    if (size > 0x7FFFFFF0u)
        ImportFail(kImportErrNoMemory);
    return ImportAlloc(static_cast<uint32_t>(size));
}

void PredictorRelease(void* block, void*)
{
    ImportFree(block);
}

// Also clears up a layer that NewFlateLayer could not finish, hence the inflating test. inflateEnd
// works through the z_stream and its zfree, so it comes before that block is freed.
void FlateClose(DecodeLayer* base)
{
    FlateLayer* layer = reinterpret_cast<FlateLayer*>(base);
    ImportFree(layer->in);
    ImportFree(layer->out);
    if (layer->inflating)
        inflateEnd(layer->stream);
    ImportFree(layer->stream);
    TavPredictorClose(layer->predictor);
}

// Decodes into the output buffer; false when nothing more comes.
bool FlateFill(FlateLayer* layer)
{
    z_stream* z = layer->stream;
    int32_t produced = 0;
    while (produced == 0 && !layer->streamEnded) {
        if (z->avail_in == 0 && !layer->base.inEnded) {
            const int32_t n = LayerRead(layer->base.head.parent, layer->in, kFlateInput);
            if (n <= 0)
                layer->base.inEnded = 1;
            z->next_in = layer->in;
            z->avail_in = static_cast<uInt>(n > 0 ? n : 0);
        }
        z->next_out = layer->out + produced;
        z->avail_out = static_cast<uInt>(kFlateOutput - produced);
        int answer = inflate(z, Z_PARTIAL_FLUSH);
        produced = kFlateOutput - static_cast<int32_t>(z->avail_out);
        if (answer == Z_STREAM_END) {
            layer->streamEnded = 1;
            break;
        }
        if (answer == Z_OK)
            continue;
        if (answer == Z_DATA_ERROR && !layer->synced) {
            // Damage: look for the next full-flush point and go on there.
            layer->synced = 1;
            for (;;) {
                // inflateSync looks for the point in the input it has and is given more until it
                // finds one or the parent ends. The synced flag allows this once: a second
                // Z_DATA_ERROR raises kImportErrShortData.
                answer = inflateSync(z);
                if (answer == Z_OK || layer->base.inEnded)
                    break;
                const int32_t n = LayerRead(layer->base.head.parent, layer->in, kFlateInput);
                if (n <= 0) {
                    layer->base.inEnded = 1;
                    z->avail_in = 0;
                } else {
                    z->next_in = layer->in;
                    z->avail_in = static_cast<uInt>(n);
                }
            }
            if (answer == Z_OK)
                continue;
            // No such point was found: the data ends here without an error and what this call
            // decoded is kept.
            if (answer == Z_BUF_ERROR || layer->base.inEnded) {
                layer->streamEnded = 1;
                break;
            }
        }
        if (answer == Z_BUF_ERROR && z->avail_in == 0 && !layer->base.inEnded)
            continue;  // more input to come
        if (answer == Z_MEM_ERROR)
            ImportFail(kImportErrNoMemory);
        // A Z_BUF_ERROR that gets this far means the input stopped before the stream's end mark.
        if (answer == Z_DATA_ERROR || answer == Z_BUF_ERROR)
            ImportFail(kImportErrShortData);
        ImportFail(kImportErrSyntax);
    }
    uint8_t* data = layer->out;
    int32_t count = produced;
    if (layer->predictor && count > 0) {
        if (TavPredictorRow(&data, &count, layer->predictor) != 0)
            ImportFail(kImportErrShortData);
        // FlateProduce copies from out, so the predictor's result has to lie at its start.
        if (data != layer->out)
            ImportFail(kImportErrSyntax);
    }
    layer->outStart = 0;
    layer->outEnd = count;
    // An empty fill is not the end while the stream is open: the predictor may have taken bytes
    // and answered none, and FlateProduce fills again.
    return count > 0 || !layer->streamEnded;
}

int32_t FlateProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    FlateLayer* layer = reinterpret_cast<FlateLayer*>(base);
    while (layer->outStart >= layer->outEnd)
        if (!FlateFill(layer))
            return 0;
    int32_t n = layer->outEnd - layer->outStart;
    if (n > room)
        n = room;
    std::memcpy(out, layer->out + layer->outStart, static_cast<size_t>(n));
    layer->outStart += n;
    return n;
}

// An integer parameter of a dictionary, or its default when absent.
int32_t IntegerParameter(const ImportCell& parameters, const char* key, int32_t fallback)
{
    PushCell(DictLookup(parameters, key));
    OpResolve();
    ImportCell value = PopCell();
    // An absent key and a null value both take the default; another type is freed and raises
    // kImportErrType.
    if (CellKind(value) == kCellNull)
        return fallback;
    if (CellKind(value) != kCellInteger) {
        FreeCell(value);
        ImportFail(kImportErrType);
    }
    return value.value;
}

bool BooleanParameter(const ImportCell& parameters, const char* key, bool fallback)
{
    PushCell(DictLookup(parameters, key));
    OpResolve();
    ImportCell value = PopCell();
    if (CellKind(value) == kCellNull)
        return fallback;
    // 0 and 1 as integers are refused, not read as false and true.
    if (CellKind(value) != kCellBoolean) {
        FreeCell(value);
        ImportFail(kImportErrType);
    }
    return value.value != 0;
}

StreamLayer* NewFlateLayer(const ImportCell& parameters)
{
    TavPredictorParams params;
    // The parameters are read before the layer exists, so a wrong type leaves nothing to release.
    params.predictor = IntegerParameter(parameters, "Predictor", 1);
    params.columns = IntegerParameter(parameters, "Columns", 1);
    params.colors = IntegerParameter(parameters, "Colors", 1);
    params.bitsPerComponent = IntegerParameter(parameters, "BitsPerComponent", 8);
    FlateLayer* layer = NewDecodeLayer<FlateLayer>(FlateProduce, FlateClose);
    try {
        ImportFrame frame;
        if (params.predictor >= 2) {
            layer->predictor = TavPredictorOpenWith(params, kFlateOutput,
                                                    TavPredictorMemory{PredictorAllocate, PredictorRelease, nullptr});
            if (!layer->predictor)
                ImportFail(kImportErrNoMemory);
        }
        layer->stream = static_cast<z_stream*>(ImportAlloc(sizeof(z_stream)));
        // Set before inflateInit_, which already allocates through them.
        layer->stream->zalloc = ZAlloc;
        layer->stream->zfree = ZFree;
        if (inflateInit_(layer->stream, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK)
            ImportFail(kImportErrSyntax);
        layer->inflating = 1;
        layer->in = static_cast<uint8_t*>(ImportAlloc(kFlateInput));
        layer->out = static_cast<uint8_t*>(ImportAlloc(kFlateOutput));
    } catch (...) {
        // The layer is not on a chain yet, so nothing else would release it.
        FlateClose(&layer->base);
        ImportFree(layer);
        throw;
    }
    return &layer->base.head;
}

// ---- fax ----

struct FaxLayer {
    DecodeLayer base;
    TavFaxDecoder* decoder;
    void* block;
    TavFaxInput input;
    uint8_t* row;
    int32_t rowBytes;
    int32_t rowAt;  // next byte of the row to deliver; rowBytes when used
    int32_t finished;
};

// Hands the decoder fresh input. The one buffer is overwritten each time, so next and end have to
// move to the new bytes; false means the parent has no more.
bool FaxMore(TavFaxInput* input)
{
    FaxLayer* layer = static_cast<FaxLayer*>(input->client);
    DecodeLayer* base = &layer->base;
    if (base->inEnded)
        return false;
    const int32_t n = LayerRead(base->head.parent, base->input, kInputBuffer);
    if (n <= 0) {
        base->inEnded = 1;
        return false;
    }
    input->next = base->input;
    input->end = base->input + n;
    return true;
}

bool FaxUnread(TavFaxInput*, uint8_t)
{
    return false;  // nothing is read after the fax data
}

void FaxClose(DecodeLayer* base)
{
    ImportFree(reinterpret_cast<FaxLayer*>(base)->block);
}

int32_t FaxProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    FaxLayer* layer = reinterpret_cast<FaxLayer*>(base);
    int32_t n = 0;
    while (n < room) {
        if (layer->rowAt < layer->rowBytes) {
            int32_t take = layer->rowBytes - layer->rowAt;
            if (take > room - n)
                take = room - n;
            std::memcpy(out + n, layer->row + layer->rowAt, static_cast<size_t>(take));
            layer->rowAt += take;
            n += take;
            continue;
        }
        if (layer->finished)
            break;
        // Decodes one row, which is copied out in pieces before the next is asked for, so a read
        // may stop within a row.
        const TavFaxStatus status = TavFaxDecodeNext(layer->decoder, &layer->input);
        if (status == kTavFaxDamaged)
            ImportFail(kImportErrCodec);
        if (status == kTavFaxEnded) {
            layer->finished = 1;
            break;
        }
        layer->rowAt = 0;
    }
    return n;
}

StreamLayer* NewFaxLayer(const ImportCell& parameters)
{
    TavFaxParams params;
    params.k = IntegerParameter(parameters, "K", 0);
    params.endOfLine = BooleanParameter(parameters, "EndOfLine", false);
    params.encodedByteAlign = BooleanParameter(parameters, "EncodedByteAlign", false);
    const int32_t columns = IntegerParameter(parameters, "Columns", 1728);
    const int32_t rows = IntegerParameter(parameters, "Rows", 0);
    params.endOfBlock = BooleanParameter(parameters, "EndOfBlock", true);
    params.blackIs1 = BooleanParameter(parameters, "BlackIs1", false);
    // Read for its type check alone; the value is dropped.
    IntegerParameter(parameters, "DamagedRowsBeforeError", 0);
    // Checked before the casts to uint16_t, where 65536 would turn into 0. Rows may be 0, its
    // default; columns may not.
    if (columns < 1 || columns > 0xFFFF || rows < 0 || rows > 0xFFFF)
        ImportFail(kImportErrRange);
    params.columns = static_cast<uint16_t>(columns);
    params.rows = static_cast<uint16_t>(rows);
    FaxLayer* layer = NewDecodeLayer<FaxLayer>(FaxProduce, FaxClose);
    try {
        ImportFrame frame;
        layer->block = ImportAlloc(TavFaxDecoderSize(params));
        layer->decoder = TavFaxDecoderInit(layer->block, params);
        layer->row = TavFaxDecoderRow(layer->decoder);
        layer->rowBytes = static_cast<int32_t>(TavFaxRowBytes(params.columns));
        // Marks the row as used, so the first read decodes one instead of delivering a buffer
        // nothing was decoded into.
        layer->rowAt = layer->rowBytes;
        layer->input = TavFaxInput{nullptr, nullptr, FaxMore, FaxUnread, layer};
    } catch (...) {
        FaxClose(&layer->base);
        ImportFree(layer);
        throw;
    }
    return &layer->base.head;
}

// ---- DCT ----

struct DctLayer {
    DecodeLayer base;
    JpegDecoder* decoder;
    const uint8_t* line;
    int32_t lineSize;
    int32_t lineAt;
    int32_t finished;
    int32_t failure;  // an import error met inside the codec's callbacks
};

size_t DctPull(const uint8_t** data, void* client)
{
    DctLayer* layer = static_cast<DctLayer*>(client);
    DecodeLayer* base = &layer->base;
    if (base->inEnded || layer->failure)
        return 0;
    // The codec is not ours to unwind through: an error waits here.
    try {
        ImportFrame frame;
        const int32_t n = LayerRead(base->head.parent, base->input, kInputBuffer);
        if (n <= 0) {
            base->inEnded = 1;
            return 0;
        }
        *data = base->input;
        return static_cast<size_t>(n);
    } catch (const ImportException& e) {
        // Kept in the layer and taken from the pending state; DctProduce raises it when the codec
        // has returned.
        layer->failure = e.code;
        TakeImportError();
        return 0;
    }
}

void* DctAllocate(size_t size, void* client)
{
    if (size > 0x7FFFFFF0u)
        return nullptr;
    try {
        return ImportAlloc(static_cast<uint32_t>(size));
    } catch (const ImportException&) {
        static_cast<DctLayer*>(client)->failure = kImportErrNoMemory;
        TakeImportError();
        return nullptr;
    }
}

void DctRelease(void* block, void*)
{
    ImportFree(block);
}

void DctClose(DecodeLayer* base)
{
    DctLayer* layer = reinterpret_cast<DctLayer*>(base);
    // The codec holds the layer as its client, so this has to run before DecodeProc frees it.
    if (layer->decoder)
        JpegDecoderDestroy(layer->decoder);
}

int32_t DctProduce(DecodeLayer* base, uint8_t* out, int32_t room)
{
    DctLayer* layer = reinterpret_cast<DctLayer*>(base);
    int32_t n = 0;
    while (n < room) {
        // line is set by the codec, so all of it is copied out before the next one is asked for.
        if (layer->lineAt < layer->lineSize) {
            int32_t take = layer->lineSize - layer->lineAt;
            if (take > room - n)
                take = room - n;
            std::memcpy(out + n, layer->line + layer->lineAt, static_cast<size_t>(take));
            layer->lineAt += take;
            n += take;
            continue;
        }
        if (layer->finished)
            break;
        const int answer = JpegDecoderNextLine(layer->decoder, &layer->line, &layer->lineSize);
        // Tested before the answer: a failed pull gives 0 just as the end of the data does, so the
        // codec's own answer cannot tell the two apart.
        if (layer->failure)
            ImportFail(layer->failure);
        if (answer == kJpegFailed)
            ImportFail(kImportErrCodec);
        if (answer != kJpegLine) {
            layer->finished = 1;
            break;
        }
        layer->lineAt = 0;
    }
    return n;
}

StreamLayer* NewDctLayer()
{
    DctLayer* layer = NewDecodeLayer<DctLayer>(DctProduce, DctClose);
    JpegMemory memory;
    memory.alloc = DctAllocate;
    memory.release = DctRelease;
    memory.client = layer;
    layer->decoder = JpegDecoderCreate(JpegParams{}, JpegSource{DctPull, layer}, &memory, &kImportJpegRoutines);
    if (!layer->decoder) {
        ImportFree(layer);
        ImportFail(kImportErrNoMemory);
    }
    return &layer->base.head;
}

bool Named(const char* name, const char* full, const char* abbreviation)
{
    // The short forms are the ones PDF has for inline images; they are accepted for any stream
    // here.
    return std::strcmp(name, full) == 0 || std::strcmp(name, abbreviation) == 0;
}

}  // namespace

StreamLayer* PushNamedFilter(StreamLayer* chain, const char* name, const ImportCell& parameters)
{
    if (CellKind(parameters) != kCellDictionary && CellKind(parameters) != kCellNull)
        ImportFail(kImportErrType);
    StreamLayer* layer = nullptr;
    if (Named(name, "ASCIIHexDecode", "AHx")) {
        HexLayer* hex = NewDecodeLayer<HexLayer>(HexProduce, nullptr);
        // 0 is a valid digit, so the empty state has to be set by hand.
        hex->high = -1;
        layer = &hex->base.head;
    }
    else if (Named(name, "ASCII85Decode", "A85"))
        layer = &NewDecodeLayer<Base85Layer>(Base85Produce, nullptr)->base.head;
    else if (Named(name, "LZWDecode", "LZW")) {
        LzwLayer* lzw = NewDecodeLayer<LzwLayer>(LzwProduce, nullptr);
        // LzwAdd copies first from the prefix, so the literal codes need theirs before the first
        // entry is made.
        for (int32_t i = 0; i < 256; ++i)
            lzw->first[i] = static_cast<uint8_t>(i);
        LzwReset(lzw);
        layer = &lzw->base.head;
    } else if (Named(name, "RunLengthDecode", "RL"))
        layer = &NewDecodeLayer<RunLengthLayer>(RunLengthProduce, nullptr)->base.head;
    else if (Named(name, "CCITTFaxDecode", "CCF"))
        layer = NewFaxLayer(parameters);
    else if (Named(name, "DCTDecode", "DCT"))
        layer = NewDctLayer();
    else if (Named(name, "FlateDecode", "Fl"))
        layer = NewFlateLayer(parameters);
    else
        ImportFail(kImportErrType);
    return PushLayer(chain, layer);
}

StreamLayer* PushFilter(ImportDocument*, StreamLayer* chain, int32_t i)
{
    CheckSignature("??");
    // Both operands are read in place and stay on the stack, so the caller can ask for filter
    // after filter with rising i.
    const ImportCell filters = StackCell(1);
    const ImportCell parameters = StackCell(0);
    ImportCell name = NullCell();
    if (CellKind(filters) == kCellName) {
        name = filters;
    } else if (CellKind(filters) == kCellArray) {
        PushCell(BorrowCell(filters));
        GetResolved(i);
        name = PopCell();
    } else {
        ImportFail(kImportErrType);
    }
    // A dictionary or null serves as it is. In an array, element i belongs to filter i, and a
    // missing one counts as null: two filters with one parameter element leave the second with its
    // defaults.
    ImportCell element = parameters;
    if (CellKind(parameters) == kCellArray) {
        if (i < CellCount(parameters)) {
            PushCell(BorrowCell(parameters));
            GetResolved(i);
            element = PopCell();
        } else {
            element = NullCell();
        }
    }
    if (CellKind(name) != kCellName)
        ImportFail(kImportErrType);
    return PushNamedFilter(chain, name.text, element);
}
