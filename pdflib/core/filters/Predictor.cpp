// The TIFF and PNG predictors over chunks of a filter's buffer.
#include "pdflib/core/filters/Predictor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

struct TavPredictorState {
    int32_t encode;
    int32_t predictor;
    int32_t columns;
    int32_t colors;
    int32_t depth;  // bits per component
    int32_t bytesPerPixel;
    int32_t bytesPerRow;
    int32_t bufferSize;
    // TIFF: sample index within the row and the component it belongs to.
    // PNG: byte index within the row.
    int32_t position;
    int32_t component;
    int32_t samplesPerRow;
    int32_t rowType;  // PNG: -1 before a row's type byte
    uint8_t* currentRow;
    uint8_t* previousRow;
    uint8_t* output;     // PNG encoding
    uint32_t* running;   // TIFF: one value per component
    TavPredictorMemory memory;  // where the state's block came from
};

namespace {

int32_t RoundUp4(int64_t n)
{
    return static_cast<int32_t>((n + 3) & ~static_cast<int64_t>(3));
}

bool IsPng(int32_t predictor)
{
    return predictor >= 10 && predictor <= 15;
}

// With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| =
// |a + b - 2c|; selects without branches.
inline int Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

// 8-bit samples: a byte each, components in turn.
void Tiff8(uint8_t* data, int32_t count, TavPredictorState* state)
{
    uint32_t* running = state->running;
    const int32_t colors = state->colors;
    const int32_t samplesPerRow = state->samplesPerRow;
    int32_t position = state->position;
    int32_t component = state->component;
    const bool encode = state->encode != 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = data[i];
        if (encode) {
            data[i] = static_cast<uint8_t>(v - running[component]);
            running[component] = v;
        } else {
            running[component] += v;
            data[i] = static_cast<uint8_t>(running[component]);
        }
        if (++component == colors)
            component = 0;
        if (++position == samplesPerRow) {
            position = 0;
            component = 0;
            memset(running, 0, sizeof(uint32_t) * static_cast<size_t>(colors));
        }
    }
    state->position = position;
    state->component = component;
}

// 1, 2 or 4 bits: samples packed most significant first; the filler bits of
// a row's last byte are left as they are.
void TiffPacked(uint8_t* data, int32_t count, TavPredictorState* state)
{
    uint32_t* running = state->running;
    const int32_t colors = state->colors;
    const int32_t depth = state->depth;
    const uint32_t mask = (1u << depth) - 1u;
    const int32_t samplesPerRow = state->samplesPerRow;
    int32_t position = state->position;
    int32_t component = state->component;
    const bool encode = state->encode != 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t byte = data[i];
        for (int32_t shift = 8 - depth; shift >= 0 && position < samplesPerRow; shift -= depth) {
            const uint32_t v = (byte >> shift) & mask;
            uint32_t sample;
            if (encode) {
                sample = (v - running[component]) & mask;
                running[component] = v;
            } else {
                running[component] += v;
                sample = running[component] & mask;
            }
            byte = (byte & ~(mask << shift)) | (sample << shift);
            if (++component == colors)
                component = 0;
            ++position;
        }
        data[i] = static_cast<uint8_t>(byte);
        if (position == samplesPerRow) {
            position = 0;
            component = 0;
            memset(running, 0, sizeof(uint32_t) * static_cast<size_t>(colors));
        }
    }
    state->position = position;
    state->component = component;
}

// One stretch of a row, bytes [from, from + n), of one type. Decoding reads
// in and writes out (the same place or behind it); the row buffers hold the
// unfiltered bytes.
template <bool kEncode, int kType>
void PngStretchOf(const uint8_t* in, uint8_t* out, int32_t from, int32_t n, TavPredictorState* state)
{
    uint8_t* row = state->currentRow + from;
    const uint8_t* above = state->previousRow + from;
    const int32_t bpp = state->bytesPerPixel;
    for (int32_t k = 0; k < n; ++k) {
        int prediction;
        if (kType == 0)
            prediction = 0;
        else if (kType == 1)
            prediction = row[k - bpp];
        else if (kType == 2)
            prediction = above[k];
        else if (kType == 3)
            prediction = (row[k - bpp] + above[k]) >> 1;
        else
            prediction = Paeth(row[k - bpp], above[k], above[k - bpp]);
        const uint8_t byte = in[k];
        if (kEncode) {
            row[k] = byte;
            out[k] = static_cast<uint8_t>(byte - prediction);
        } else {
            const uint8_t value = static_cast<uint8_t>(byte + prediction);
            row[k] = value;
            out[k] = value;
        }
    }
}

// Decoding with SSE2. Each row buffer has kRowSlack bytes after its stride,
// so a group of kBpp bytes may be stored as a whole 4- or 8-byte word: the
// bytes past the group are stale until the next group (or the next chunk)
// writes them, and past the row they land in the slack, never in the zero
// margin before the other row. The caller's bytes are read and written
// exactly: a word is loaded only where the stretch holds all of it, and the
// output is copied from the row buffer at the end.
constexpr int32_t kRowSlack = 16;

template <int kBpp>
inline __m128i LoadGroup(const uint8_t* p)
{
    if (kBpp <= 4) {
        uint32_t word;
        memcpy(&word, p, sizeof word);
        return _mm_cvtsi32_si128(static_cast<int>(word));
    }
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int kBpp>
inline void StoreGroup(uint8_t* p, __m128i v)
{
    if (kBpp <= 4) {
        const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
        memcpy(p, &word, sizeof word);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

// Sub, Average and Paeth carry the decoded group to the left from one
// group to the next (in 16-bit lanes for Average and Paeth, so the chain
// has no unpacking); the bytes of [0, from + done) are decoded on return.
template <int kType, int kBpp>
int32_t PngDecodeGroups(const uint8_t* in, int32_t from, int32_t n, TavPredictorState* state)
{
    constexpr int32_t kWord = kBpp <= 4 ? 4 : 8;
    uint8_t* row = state->currentRow + from;
    const uint8_t* above = state->previousRow + from;
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0x00FF);
    int32_t k = 0;
    if (kType == 1) {
        __m128i a = LoadGroup<kBpp>(row - kBpp);
        for (; k + kWord <= n; k += kBpp) {
            a = _mm_add_epi8(a, LoadGroup<kBpp>(in + k));
            StoreGroup<kBpp>(row + k, a);
        }
        return k;
    }
    __m128i a = _mm_unpacklo_epi8(LoadGroup<kBpp>(row - kBpp), zero);
    __m128i c = _mm_unpacklo_epi8(LoadGroup<kBpp>(above - kBpp), zero);
    for (; k + kWord <= n; k += kBpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadGroup<kBpp>(above + k), zero);
        const __m128i x = _mm_unpacklo_epi8(LoadGroup<kBpp>(in + k), zero);
        __m128i prediction;
        if (kType == 3) {
            prediction = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else {
            // As Paeth above: |b - c|, |a - c|, |(b - c) + (a - c)|, ties
            // to a, then b.
            const __m128i bc = _mm_sub_epi16(b, c);
            const __m128i ac = _mm_sub_epi16(a, c);
            const __m128i sum = _mm_add_epi16(bc, ac);
            const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
            const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
            const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
            const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
            const __m128i orB = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
            const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            prediction = _mm_or_si128(_mm_and_si128(notA, orB), _mm_andnot_si128(notA, a));
            c = b;
        }
        a = _mm_and_si128(_mm_add_epi16(x, prediction), low);
        StoreGroup<kBpp>(row + k, _mm_packus_epi16(a, a));
    }
    return k;
}

template <int kType>
int32_t PngDecodeGroupsOf(const uint8_t* in, int32_t from, int32_t n, TavPredictorState* state)
{
    switch (state->bytesPerPixel) {
    case 3:
        return PngDecodeGroups<kType, 3>(in, from, n, state);
    case 4:
        return PngDecodeGroups<kType, 4>(in, from, n, state);
    case 6:
        return PngDecodeGroups<kType, 6>(in, from, n, state);
    case 8:
        return PngDecodeGroups<kType, 8>(in, from, n, state);
    default:
        return 0;
    }
}

// Up: 16 bytes at a time, straight to the output (which is the input or
// behind it, so each block is read before it is overwritten).
int32_t PngDecodeUp(const uint8_t* in, uint8_t* out, int32_t from, int32_t n, TavPredictorState* state)
{
    uint8_t* row = state->currentRow + from;
    const uint8_t* above = state->previousRow + from;
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + k));
        const __m128i v = _mm_add_epi8(x, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
    }
    return k;
}

// Decodes what the vector paths can of a stretch; the bytes done, which
// the scalar path then goes on from.
int32_t PngDecodeFast(const uint8_t* in, uint8_t* out, int32_t from, int32_t n, int32_t type,
                      TavPredictorState* state)
{
    int32_t done = 0;
    switch (type) {
    case 1:
        done = PngDecodeGroupsOf<1>(in, from, n, state);
        break;
    case 2:
        return PngDecodeUp(in, out, from, n, state);
    case 3:
        done = PngDecodeGroupsOf<3>(in, from, n, state);
        break;
    case 4:
        done = PngDecodeGroupsOf<4>(in, from, n, state);
        break;
    default:
        return 0;
    }
    memcpy(out, state->currentRow + from, static_cast<size_t>(done));
    return done;
}

template <bool kEncode>
void PngStretch(const uint8_t* in, uint8_t* out, int32_t from, int32_t n, int32_t type, TavPredictorState* state)
{
    if (!kEncode) {
        const int32_t done = PngDecodeFast(in, out, from, n, type, state);
        in += done;
        out += done;
        from += done;
        n -= done;
    }
    switch (type) {
    case 0:
        PngStretchOf<kEncode, 0>(in, out, from, n, state);
        break;
    case 1:
        PngStretchOf<kEncode, 1>(in, out, from, n, state);
        break;
    case 2:
        PngStretchOf<kEncode, 2>(in, out, from, n, state);
        break;
    case 3:
        PngStretchOf<kEncode, 3>(in, out, from, n, state);
        break;
    default:
        PngStretchOf<kEncode, 4>(in, out, from, n, state);
        break;
    }
}

void PngEndRow(TavPredictorState* state)
{
    uint8_t* swap = state->currentRow;
    state->currentRow = state->previousRow;
    state->previousRow = swap;
    state->position = 0;
    state->rowType = -1;
}

// Predicts what of the current row the `left` bytes at in hold, into out,
// and ends the row when it is full; the bytes done.
template <bool kEncode>
int32_t PngSpan(const uint8_t* in, uint8_t* out, int32_t left, TavPredictorState* state)
{
    const int32_t rest = state->bytesPerRow - state->position;
    const int32_t n = left < rest ? left : rest;
    PngStretch<kEncode>(in, out, state->position, n, state->rowType, state);
    state->position += n;
    if (state->position == state->bytesPerRow)
        PngEndRow(state);
    return n;
}

int PngDecode(uint8_t** data, int32_t* count, TavPredictorState* state)
{
    const uint8_t* in = *data;
    uint8_t* out = *data;
    int32_t left = *count;
    int32_t produced = 0;
    int result = 0;
    while (left > 0) {
        if (state->rowType < 0) {
            if (*in > 4) {
                result = -1;
                break;
            }
            state->rowType = *in++;
            --left;
            continue;
        }
        const int32_t n = PngSpan<false>(in, out + produced, left, state);
        in += n;
        left -= n;
        produced += n;
    }
    *count = produced;
    return result;
}

int PngEncode(uint8_t** data, int32_t* count, TavPredictorState* state)
{
    if (*count > state->bufferSize) {
        *count = 0;
        return -1;
    }
    const uint8_t* in = *data;
    int32_t left = *count;
    uint8_t* out = state->output;
    int32_t produced = 0;
    const int32_t type = state->predictor == 15 ? 1 : state->predictor - 10;
    while (left > 0) {
        if (state->rowType < 0) {
            state->rowType = type;
            out[produced++] = static_cast<uint8_t>(type);
        }
        const int32_t n = PngSpan<true>(in, out + produced, left, state);
        in += n;
        left -= n;
        produced += n;
    }
    *data = out;
    *count = produced;
    return 0;
}

}  // namespace

bool TavPredictorAccepts(const TavPredictorParams& params)
{
    const int32_t predictor = params.predictor;
    if (predictor == 0 || predictor == 1)
        return true;
    if (predictor != 2 && !IsPng(predictor))
        return false;
    if (params.columns < 1 || params.colors < 1 || params.bitsPerComponent < 1)
        return false;
    const int64_t bits = static_cast<int64_t>(params.bitsPerComponent) * params.colors * params.columns;
    if (bits + 7 > INT32_MAX)
        return false;
    if (predictor == 2) {
        const int32_t depth = params.bitsPerComponent;
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    }
    return true;
}

TavPredictorState* TavPredictorOpenWith(const TavPredictorParams& params, int32_t bufferSize,
                                        const TavPredictorMemory& memory)
{
    if (!TavPredictorAccepts(params) || bufferSize < 0)
        return nullptr;
    const bool predicts = params.predictor >= 2;
    const int64_t depth = predicts ? params.bitsPerComponent : 8;
    const int64_t colors = predicts ? params.colors : 1;
    const int64_t columns = predicts ? params.columns : 1;
    const int32_t bytesPerPixel = static_cast<int32_t>((depth * colors + 7) / 8);
    const int32_t bytesPerRow = static_cast<int32_t>((depth * colors * columns + 7) / 8);

    // One block: the record, then the running values or the rows and output.
    const size_t head = (sizeof(TavPredictorState) + 7) & ~static_cast<size_t>(7);
    uint64_t extra = 0;
    int32_t margin = 0, stride = 0, outputSize = 0;
    if (params.predictor == 2) {
        extra = sizeof(uint32_t) * static_cast<uint64_t>(colors);
    } else if (IsPng(params.predictor)) {
        margin = RoundUp4(bytesPerPixel);
        stride = RoundUp4(static_cast<int64_t>(bytesPerRow) + kRowSlack);
        extra = 2 * (static_cast<uint64_t>(margin) + static_cast<uint64_t>(stride));
        if (params.encode) {
            outputSize = bufferSize / bytesPerRow + bufferSize + 2;
            extra += static_cast<uint64_t>(outputSize);
        }
    }
    const uint64_t total = head + extra;
    uint8_t* block = static_cast<uint8_t*>(memory.allocate(total, memory.client));
    if (!block)
        return nullptr;
    TavPredictorState* state = reinterpret_cast<TavPredictorState*>(block);
    state->memory = memory;
    state->encode = params.encode ? 1 : 0;
    state->predictor = params.predictor;
    state->columns = static_cast<int32_t>(columns);
    state->colors = static_cast<int32_t>(colors);
    state->depth = static_cast<int32_t>(depth);
    state->bytesPerPixel = bytesPerPixel;
    state->bytesPerRow = bytesPerRow;
    state->bufferSize = bufferSize;
    state->samplesPerRow = static_cast<int32_t>(colors * columns);
    state->rowType = -1;
    uint8_t* rest = block + head;
    if (params.predictor == 2) {
        state->running = reinterpret_cast<uint32_t*>(rest);
    } else if (IsPng(params.predictor)) {
        // Each row behind a zero margin that is never written, its stride
        // holding the slack the vector stores need.
        state->currentRow = rest + margin;
        state->previousRow = rest + margin + stride + margin;
        if (params.encode)
            state->output = rest + 2 * (margin + stride);
    }
    return state;
}

void TavPredictorClose(TavPredictorState* state)
{
    if (state)
        state->memory.release(state, state->memory.client);
}

int TavPredictorRow(uint8_t** data, int32_t* count, TavPredictorState* state)
{
    if (*count <= 0)
        return 0;
    if (state->predictor == 2) {
        if (state->depth == 8)
            Tiff8(*data, *count, state);
        else
            TiffPacked(*data, *count, state);
        return 0;
    }
    if (!IsPng(state->predictor))
        return 0;
    return state->encode ? PngEncode(data, count, state) : PngDecode(data, count, state);
}

int32_t TavPredictorBytesPerRow(const TavPredictorState* state)
{
    return state->bytesPerRow;
}
