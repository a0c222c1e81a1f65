// The fax encoder: a row of pixels into changing elements, then into
// one-dimensional or two-dimensional codes, whichever the parameters ask
// for or, in mixed coding, is shorter.
#include <cstddef>
#include <cstring>

#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/FaxCodes.h"
#include "pdflib/core/filters/FaxLines.h"

// Lines of changing elements as the decoder keeps them (FaxDecode.cpp):
// positions where the colour flips, white first, three entries of Columns
// after the last.
struct TavFaxEncoder {
    TavFaxParams params;
    uint32_t rowsDone;
    uint32_t rowBytes;
    int32_t capacity;
    // The two lines swap roles after each row: the one just coded becomes the reference for the
    // next.
    uint16_t* coding;
    uint16_t* reference;
    uint8_t* row;
    int32_t twoDimensionalLeft;  // mixed coding: rows that may still be two-dimensional
    // Bits not yet handed out: the low `pending` bits of acc.
    uint32_t acc;
    // Below 8 between calls of Put. Bits of acc above these are left over from bytes already
    // handed out and are not cleared.
    int32_t pending;
    // Set by the first refused byte and not reset here; from then on Emit drops its bytes.
    bool failed;
};

namespace {

// Pass codes allowed before a vertical code; past them a horizontal code
// is written instead.
constexpr int kMaxPasses = 5;

// Stands in for WriteSink in Code1D and Code2D, so a row's length can be measured by the same code
// that writes it, without touching the encoder.
struct CountSink {
    uint32_t bits = 0;
    void Put(TavFaxCodeWord word) { bits += word.length; }
};

struct WriteSink {
    TavFaxEncoder& encoder;
    TavFaxOutput* output;

    void Emit(uint8_t byte)
    {
        if (encoder.failed)
            return;
        if (output->next < output->end)
            *output->next++ = byte;
        else if (!output->put(output, byte))
            encoder.failed = true;
    }

    void Put(TavFaxCodeWord word)
    {
        // With at most 7 bits pending, a 13-bit code makes 20, well within acc. The cast to a byte
        // below cuts off the stale bits above.
        encoder.acc = encoder.acc << word.length | word.code;
        encoder.pending += word.length;
        while (encoder.pending >= 8) {
            encoder.pending -= 8;
            Emit(static_cast<uint8_t>(encoder.acc >> encoder.pending));
        }
    }

    void Zeros(int n)
    {
        for (; n > 0; n -= 8)
            Put(TavFaxCodeWord{0, static_cast<uint8_t>(n < 8 ? n : 8)});
    }
};

template <class Sink>
void PutRun(Sink& sink, int colour, int run)
{
    // Runs too long for one make-up code repeat the largest. A terminating code must close every
    // run, so an exact multiple of 64 ends with the code for 0.
    for (; run >= kTavFaxMaxRunCode; run -= kTavFaxMaxRunCode)
        sink.Put(kTavFaxExtendedMakeup[12]);
    if (run >= 64) {
        const int m = run / 64;
        // Make-up codes up to 1728 (m = 27) depend on the colour; longer ones are shared. For
        // example, run 2000 gives m = 31, shared entry 3 for 1984, then terminating code 16.
        sink.Put(m <= 27 ? (colour ? kTavFaxBlackMakeup : kTavFaxWhiteMakeup)[m - 1] : kTavFaxExtendedMakeup[m - 28]);
        run -= 64 * m;
    }
    sink.Put((colour ? kTavFaxBlackTerminating : kTavFaxWhiteTerminating)[run]);
}

template <class Sink>
void Code1D(const uint16_t* line, int count, int columns, Sink& sink)
{
    int previous = 0;
    // One run more than there are changes: the last reaches Columns. A row that starts black has
    // its first change at 0, which gives the white run of length 0 the decoder expects first.
    for (int i = 0; i <= count; ++i) {
        const int at = i < count ? line[i] : columns;
        PutRun(sink, i & 1, at - previous);
        previous = at;
    }
}

// bi indexes b1 on the reference line as the decoder keeps it: the first
// entry right of a0 whose parity is the colour of a0; ai indexes a1.
template <class Sink>
void Code2D(const uint16_t* line, const uint16_t* reference, int columns, Sink& sink)
{
    // Left of the first pixel, so that a reference change at position 0 still counts as right of
    // a0.
    int a0 = -1;
    int colour = 0;
    int ai = 0;
    int bi = 0;
    while (a0 < columns) {
        const int a1 = line[ai];
        int passes = 0;
        int passBi = bi;
        // Passes are tried on passBi alone. They are written only if a vertical code can follow;
        // otherwise a0 and bi have not moved, and the horizontal code covers the whole run from
        // a0.
        while (reference[passBi + 1] < a1 && passes <= kMaxPasses) {
            ++passes;
            const int passA0 = reference[passBi + 1];
            passBi += 2;
            while (reference[passBi] <= passA0)
                passBi += 2;
        }
        const int offset = a1 - reference[passBi];
        if (passes <= kMaxPasses && offset >= -3 && offset <= 3) {
            for (int i = 0; i < passes; ++i)
                sink.Put(kTavFaxPass);
            sink.Put(kTavFaxVertical[offset + 3]);
            a0 = a1;
            colour ^= 1;
            ++ai;
            // The colour flips, so the parity of bi must too. Stepping back matters when a1 lies
            // left of b1: with reference changes 5, 10, 12, b1 = 12 and a1 = 9, the next b1 is 10,
            // which a step forward would miss.
            bi = passBi ? passBi - 1 : 1;
        } else {
            const int a2 = a1 < columns ? line[ai + 1] : columns;
            const int start = a0 < 0 ? 0 : a0;
            sink.Put(kTavFaxHorizontal);
            PutRun(sink, colour, a1 - start);
            PutRun(sink, colour ^ 1, a2 - a1);
            a0 = a2;
            ai += 2;
        }
        // The search stops only because the end entries, equal to Columns, exceed a0; at a0 =
        // Columns it would run off the line.
        if (a0 < columns) {
            while (reference[bi] <= a0)
                bi += 2;
        }
    }
}

inline int TopBit(uint32_t v)
{
    return 31 - __builtin_clz(v);
}

// The row's changing elements; answers their number.
int Changes(const TavFaxEncoder& encoder, uint16_t* line)
{
    const uint8_t* const row = encoder.row;
    const int columns = encoder.params.columns;
    const uint32_t toBlack = encoder.params.blackIs1 ? 0x00 : 0xFF;
    const int rowBytes = static_cast<int>(encoder.rowBytes);
    int count = 0;
    uint32_t previous = 0;  // the last pixel so far, 1 for black
    for (int i = 0; i < rowBytes; ++i) {
        // Four bytes of the last pixel's colour hold no change.
        while (i + 4 < rowBytes) {
            uint32_t word;
            memcpy(&word, row + i, 4);
            if ((word ^ (toBlack ? 0xFFFFFFFFu : 0u)) != (previous ? 0xFFFFFFFFu : 0u))
                break;
            // The bound above leaves at least one byte, so the last byte always reaches the mask
            // for unused bits. previous stays right because the skipped pixels all have its
            // colour.
            i += 4;
        }
        const uint32_t pixels = row[i] ^ toBlack;
        // Each pixel is compared with its left neighbour, the first with previous. After white,
        // 00111000 gives flips 00100100: changes at pixels 2 and 5 of the byte.
        uint32_t flips = pixels ^ ((pixels >> 1) | (previous << 7));
        previous = pixels & 1;
        if (i == rowBytes - 1 && (columns & 7))
            flips &= 0xFF << (8 - (columns & 7));
        while (flips) {
            const int top = TopBit(flips);
            line[count++] = static_cast<uint16_t>(8 * i + 7 - top);
            flips &= ~(1u << top);
        }
    }
    return count;
}

}  // namespace

uint32_t TavFaxEncoderSize(const TavFaxParams& params)
{
    return TavFaxLinesEnd<TavFaxEncoder>(params) + TavFaxRowBytes(params.columns);
}

TavFaxEncoder* TavFaxEncoderInit(void* block, const TavFaxParams& params)
{
    return TavFaxLayOut<TavFaxEncoder>(block, TavFaxEncoderSize(params), params);
}

uint8_t* TavFaxEncoderRow(TavFaxEncoder* encoder)
{
    return encoder->row;
}

uint32_t TavFaxEncoderRowsDone(const TavFaxEncoder* encoder)
{
    return encoder->rowsDone;
}

bool TavFaxEncodeRow(TavFaxEncoder* encoder, TavFaxOutput* output)
{
    if (encoder->failed)
        return false;
    const TavFaxParams& params = encoder->params;
    const int columns = params.columns;
    uint16_t* const line = encoder->coding;
    const int count = Changes(*encoder, line);
    for (int i = 0; i < kTavFaxEndEntries; ++i)
        line[count + i] = params.columns;

    bool twoDimensional = params.k < 0;
    if (params.k > 0 && encoder->twoDimensionalLeft > 0) {
        // Both codings are measured before anything is written. A tie goes to one-dimensional
        // coding, which also renews the count of two-dimensional rows allowed.
        CountSink one, two;
        Code1D(line, count, columns, one);
        Code2D(line, encoder->reference, columns, two);
        twoDimensional = two.bits < one.bits;
    }

    WriteSink sink{*encoder, output};
    // Fill that puts the row on a byte boundary or, with EndOfLine, makes the 12-bit code end on
    // one: with 6 bits pending, 6 zeros leave 4, and 4 + 12 fills two bytes.
    if (params.encodedByteAlign)
        sink.Zeros(((params.endOfLine ? 4 : 0) - encoder->pending) & 7);
    if (params.endOfLine)
        sink.Put(kTavFaxEol);
    if (params.k > 0)
        sink.Put(TavFaxCodeWord{static_cast<uint16_t>(twoDimensional ? 0 : 1), 1});
    if (twoDimensional)
        Code2D(line, encoder->reference, columns, sink);
    else
        Code1D(line, count, columns, sink);
    // With K = 4, a one-dimensional row allows up to three two-dimensional rows after it; with K =
    // 1 there are none.
    if (params.k > 0)
        encoder->twoDimensionalLeft = twoDimensional ? encoder->twoDimensionalLeft - 1 : params.k - 1;

    encoder->coding = encoder->reference;
    encoder->reference = line;
    // A row during which the output refused a byte is counted too; later calls return before this.
    ++encoder->rowsDone;
    return !encoder->failed;
}

bool TavFaxEncodeFinish(TavFaxEncoder* encoder, TavFaxOutput* output)
{
    const TavFaxParams& params = encoder->params;
    WriteSink sink{*encoder, output};
    if (params.encodedByteAlign)
        sink.Zeros(((params.endOfLine ? 4 : 0) - encoder->pending) & 7);
    if (params.endOfBlock) {
        // The same counts at which the decoder's DecodeStep recognises the end; in mixed coding
        // each code carries a tag bit of 1.
        const int eols = params.k < 0 ? 2 : 6;
        for (int i = 0; i < eols; ++i) {
            sink.Put(kTavFaxEol);
            if (params.k > 0)
                sink.Put(TavFaxCodeWord{1, 1});
        }
    }
    // Bits still pending would otherwise be lost, as Put hands out whole bytes only.
    if (encoder->pending)
        sink.Zeros(8 - encoder->pending);
    return !encoder->failed;
}
