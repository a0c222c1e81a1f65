// The fax decoder: a row at a time, from the end-of-line codes before it to
// its last code, into changing elements and then into pixels.
#include <cstddef>
#include <cstring>

#include "pdflib/core/filters/Fax.h"
#include "pdflib/core/filters/FaxCodes.h"
#include "pdflib/core/filters/FaxLines.h"

// A line of changing elements holds the positions where the colour flips,
// starting from white: even entries turn black, odd ones white. Zero-length
// runs stay as repeated positions. Three entries of Columns end every line,
// so a search for b1 and b2 always stops. A line holds Columns + 10
// entries: data that would write more into one row is damaged.
struct TavFaxDecoder {
    TavFaxParams params;
    uint32_t rowsDone;
    uint32_t rowBytes;
    int32_t capacity;  // entries per line, the end entries included
    uint16_t* coding;
    uint16_t* reference;
    uint8_t* row;
    // Bits carried from call to call: the low `bits` bits of acc, the next
    // one highest.
    uint32_t acc;
    int32_t bits;
    bool ended;
    bool damaged;
};

namespace {

// Zero bits that may come before a 1: fill before an end-of-line code, or
// the zeros after the data's last row (1 MiB of them).
constexpr int kMaxZeros = 1 << 23;

// ---- look-up tables ----

enum Kind : uint8_t {
    kInvalid = 0,
    kTerminating,
    kMakeup,
    kEol,
    kZeros,  // twelve zeros: an end-of-line code still to come
    kSecond,
    kUncompressed,
    kVertical,  // value: a1 - b1 + 3
    kPass,
    kHorizontal,
};

struct Entry {
    uint16_t value = 0;
    uint8_t length = 0;
    uint8_t kind = kInvalid;
};

// Codes are looked up 13 bits at a time: the first 8 bits pick an entry,
// or one of the 32-entry tables that the next 5 bits index.
constexpr int kSecondTables = 16;

struct Table {
    Entry first[256]{};
    Entry second[kSecondTables][32]{};
    int secondCount = 0;
};

constexpr void Add(Table& table, uint32_t code, int length, uint8_t kind, uint16_t value)
{
    const Entry entry{value, static_cast<uint8_t>(length), kind};
    if (length <= 8) {
        const uint32_t base = code << (8 - length);
        for (uint32_t i = 0; i < (1u << (8 - length)); ++i)
            table.first[base + i] = entry;
        return;
    }
    const uint32_t prefix = code >> (length - 8);
    if (table.first[prefix].kind != kSecond) {
        table.first[prefix] = Entry{static_cast<uint16_t>(table.secondCount), 8, kSecond};
        ++table.secondCount;
    }
    Entry* sub = table.second[table.first[prefix].value];
    const int rest = length - 8;
    const uint32_t base = (code & ((1u << rest) - 1)) << (5 - rest);
    for (uint32_t i = 0; i < (1u << (5 - rest)); ++i)
        sub[base + i] = entry;
}

constexpr void AddEnds(Table& table)
{
    Add(table, kTavFaxEol.code, kTavFaxEol.length, kEol, 0);
    Add(table, 0, 12, kZeros, 0);
}

constexpr Table RunTable(const TavFaxCodeWord* terminating, const TavFaxCodeWord* makeup)
{
    Table table;
    for (int i = 0; i < 64; ++i)
        Add(table, terminating[i].code, terminating[i].length, kTerminating, static_cast<uint16_t>(i));
    for (int i = 0; i < 27; ++i)
        Add(table, makeup[i].code, makeup[i].length, kMakeup, static_cast<uint16_t>(64 * (i + 1)));
    for (int i = 0; i < 13; ++i)
        Add(table, kTavFaxExtendedMakeup[i].code, kTavFaxExtendedMakeup[i].length, kMakeup,
            static_cast<uint16_t>(1792 + 64 * i));
    Add(table, kTavFaxUncompressed1D.code, kTavFaxUncompressed1D.length, kUncompressed, 0);
    AddEnds(table);
    return table;
}

constexpr Table ModeTable()
{
    Table table;
    for (int i = 0; i < 7; ++i)
        Add(table, kTavFaxVertical[i].code, kTavFaxVertical[i].length, kVertical, static_cast<uint16_t>(i));
    Add(table, kTavFaxPass.code, kTavFaxPass.length, kPass, 0);
    Add(table, kTavFaxHorizontal.code, kTavFaxHorizontal.length, kHorizontal, 0);
    Add(table, kTavFaxUncompressed2D.code, kTavFaxUncompressed2D.length, kUncompressed, 0);
    AddEnds(table);
    return table;
}

constexpr Table kWhite = RunTable(kTavFaxWhiteTerminating, kTavFaxWhiteMakeup);
constexpr Table kBlack = RunTable(kTavFaxBlackTerminating, kTavFaxBlackMakeup);
constexpr Table kModes = ModeTable();

inline Entry Lookup(const Table& table, uint32_t bits13)
{
    const Entry entry = table.first[bits13 >> 5];
    return entry.kind == kSecond ? table.second[entry.value][bits13 & 31] : entry;
}

// ---- the bit reader ----

inline uint32_t LowMask(int n)
{
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

inline int TopBit(uint32_t v)
{
    return 31 - __builtin_clz(v);
}

// A call's reader, held in locals. Zero bytes stand in for the source
// after its end (`pads` of them, the last loaded); `loaded` counts the
// bytes taken from the current span, the ones that can go back into it.
struct Reader {
    uint32_t acc;
    int bits;
    const uint8_t* next;
    const uint8_t* end;
    int pads;
    int loaded;
    bool sourceEnded;
    bool endless;
    TavFaxInput* input;

    bool NextSpan()
    {
        if (sourceEnded)
            return false;
        input->next = next;
        input->end = end;
        if (!input->more(input) || input->next >= input->end) {
            sourceEnded = true;
            input->next = input->end = next;
            return false;
        }
        next = input->next;
        end = input->end;
        loaded = 0;
        return true;
    }

    // Near a span's end bytes come one at a time, only as many as asked
    // for, so that little is held from a span before the current one.
    __attribute__((noinline)) void RefillSlow(int n)
    {
        while (bits < n) {
            if (next == end && !NextSpan()) {
                acc <<= 8;
                bits += 8;
                ++pads;
                continue;
            }
            acc = acc << 8 | *next++;
            bits += 8;
            ++loaded;
        }
    }

    // At least n bits (n <= 25) to peek at.
    void Ensure(int n)
    {
        if (bits >= n)
            return;
        if (end - next >= 4) {
            do {
                acc = acc << 8 | *next++;
                bits += 8;
                ++loaded;
            } while (bits <= 24);
            return;
        }
        RefillSlow(n);
    }

    uint32_t Peek(int n) const { return (acc >> (bits - n)) & LowMask(n); }
    void Skip(int n) { bits -= n; }

    // One real byte more; false at the source's end.
    bool LoadOne()
    {
        if (next == end && !NextSpan())
            return false;
        acc = acc << 8 | *next++;
        bits += 8;
        ++loaded;
        return true;
    }

    // Skips zero bits and the 1 after them, counting the zeros; false when
    // only zeros are left before the source's end, or when more zeros come
    // than any fill needs (endless is set: a source without end, such as
    // a null stream, must not hold the decoder).
    bool ZerosThenOne(int* zeros)
    {
        int count = 0;
        for (;;) {
            const uint32_t v = acc & LowMask(bits);
            if (v) {
                const int top = TopBit(v);
                count += bits - 1 - top;
                bits = top;
                *zeros = count;
                return true;
            }
            count += bits;
            bits = 0;
            pads = 0;
            if (count > kMaxZeros) {
                endless = true;
                return false;
            }
            if (!LoadOne())
                return false;
        }
    }

    // The source has ended and nothing but zero bits is left.
    bool AtEnd()
    {
        if (acc & LowMask(bits))
            return false;
        if (next < end)
            return false;
        return !NextSpan();
    }
};

// ---- rows ----

enum RunResult { kRunDone, kRunBad, kRunUncompressed };

// One run of a colour: make-up codes summed with the terminating code,
// at most `room` pixels.
inline RunResult ReadRun(Reader& reader, const Table& table, int room, int* run)
{
    int total = 0;
    for (;;) {
        reader.Ensure(13);
        const Entry entry = Lookup(table, reader.Peek(13));
        if (entry.kind == kTerminating || entry.kind == kMakeup) {
            reader.Skip(entry.length);
            total += entry.value;
            if (total > room)
                return kRunBad;
            if (entry.kind == kTerminating) {
                *run = total;
                return kRunDone;
            }
            continue;
        }
        if (entry.kind == kUncompressed && total == 0) {
            reader.Skip(entry.length);
            return kRunUncompressed;
        }
        return kRunBad;
    }
}

// The pixels of uncompressed mode, from *position in *colour, up to its
// exit code and the colour bit after it. Codes of n zeros and a 1 give n
// white pixels and a black one (n < 5), five whites (n = 5), or n - 6
// whites and the exit (n = 6 to 10).
bool Uncompressed(Reader& reader, uint16_t** out, uint16_t* limit, int columns, int* position, int* colour)
{
    int at = *position;
    int current = *colour;
    auto pixels = [&](int pixel, int n) {
        if (n == 0)
            return true;
        if (pixel != current) {
            if (*out == limit)
                return false;
            *(*out)++ = static_cast<uint16_t>(at);
            current = pixel;
        }
        at += n;
        return at <= columns;
    };
    for (;;) {
        reader.Ensure(13);
        const uint32_t v = reader.Peek(12);
        const int zeros = v ? 11 - TopBit(v) : 12;
        if (zeros <= 4) {
            reader.Skip(zeros + 1);
            if (!pixels(0, zeros) || !pixels(1, 1))
                return false;
        } else if (zeros == 5) {
            reader.Skip(6);
            if (!pixels(0, 5))
                return false;
        } else if (zeros <= 10) {
            reader.Skip(zeros + 1);
            if (!pixels(0, zeros - 6))
                return false;
            reader.Ensure(1);
            const int next = static_cast<int>(reader.Peek(1));
            reader.Skip(1);
            if (next != current) {
                if (*out == limit)
                    return false;
                *(*out)++ = static_cast<uint16_t>(at);
            }
            *position = at;
            *colour = next;
            return true;
        } else {
            return false;
        }
    }
}

// With EndOfLine a row ends only where an end-of-line code starts.
inline bool RowEnds(const TavFaxDecoder& decoder, Reader& reader)
{
    if (!decoder.params.endOfLine)
        return true;
    reader.Ensure(11);
    return reader.Peek(11) == 0;
}

// A one-dimensional row into the coding line; the entries written go to
// *count. false for damaged data.
bool Decode1D(TavFaxDecoder& decoder, Reader& reader, int* count)
{
    const int columns = decoder.params.columns;
    uint16_t* const line = decoder.coding;
    uint16_t* out = line;
    uint16_t* const limit = line + decoder.capacity - kTavFaxEndEntries;
    int a0 = 0;
    int colour = 0;
    for (;;) {
        int run = 0;
        const RunResult result = ReadRun(reader, colour ? kBlack : kWhite, columns - a0, &run);
        if (result == kRunBad)
            return false;
        if (result == kRunUncompressed) {
            if (!decoder.params.uncompressed || !Uncompressed(reader, &out, limit, columns, &a0, &colour))
                return false;
        } else {
            if (out == limit)
                return false;
            a0 += run;
            *out++ = static_cast<uint16_t>(a0);
            colour ^= 1;
        }
        if (a0 == columns) {
            *count = static_cast<int>(out - line);
            return RowEnds(decoder, reader);
        }
    }
}

// A two-dimensional row against the reference line. bi indexes b1: the
// first entry right of a0 (of any entry at the row's start, where a0 is -1)
// whose parity is the colour of a0.
bool Decode2D(TavFaxDecoder& decoder, Reader& reader, int* count)
{
    const int columns = decoder.params.columns;
    const uint16_t* const reference = decoder.reference;
    uint16_t* const line = decoder.coding;
    uint16_t* out = line;
    uint16_t* const limit = line + decoder.capacity - kTavFaxEndEntries;
    int a0 = -1;
    int colour = 0;
    int bi = 0;
    for (;;) {
        reader.Ensure(13);
        const Entry entry = Lookup(kModes, reader.Peek(13));
        switch (entry.kind) {
        case kVertical: {
            reader.Skip(entry.length);
            const int a1 = reference[bi] + static_cast<int>(entry.value) - 3;
            if (a1 < 0 || a1 < a0 || a1 > columns || out == limit)
                return false;
            *out++ = static_cast<uint16_t>(a1);
            a0 = a1;
            colour ^= 1;
            bi = bi ? bi - 1 : 1;
            break;
        }
        case kPass:
            reader.Skip(entry.length);
            a0 = reference[bi + 1];
            bi += 2;
            break;
        case kHorizontal: {
            reader.Skip(entry.length);
            const int start = a0 < 0 ? 0 : a0;
            int run1 = 0, run2 = 0;
            if (ReadRun(reader, colour ? kBlack : kWhite, columns - start, &run1) != kRunDone)
                return false;
            if (ReadRun(reader, colour ? kWhite : kBlack, columns - start - run1, &run2) != kRunDone)
                return false;
            if (limit - out < 2)
                return false;
            *out++ = static_cast<uint16_t>(start + run1);
            *out++ = static_cast<uint16_t>(start + run1 + run2);
            a0 = start + run1 + run2;
            break;
        }
        case kUncompressed: {
            reader.Skip(entry.length);
            int at = a0 < 0 ? 0 : a0;
            if (!decoder.params.uncompressed || !Uncompressed(reader, &out, limit, columns, &at, &colour))
                return false;
            a0 = at;
            if ((bi & 1) != colour)
                bi = bi ? bi - 1 : 1;
            break;
        }
        default:
            return false;
        }
        if (a0 >= columns) {
            *count = static_cast<int>(out - line);
            return RowEnds(decoder, reader);
        }
        while (reference[bi] <= a0)
            bi += 2;
    }
}

// Pixels from changing elements: the row white, then each black run
// flipped.
void WriteRow(TavFaxDecoder& decoder, int count)
{
    uint8_t* const row = decoder.row;
    const uint16_t* const line = decoder.coding;
    const int columns = decoder.params.columns;
    const uint8_t black = decoder.params.blackIs1 ? 0xFF : 0x00;
    memset(row, black ^ 0xFF, decoder.rowBytes);
    for (int i = 0; i < count; i += 2) {
        const int start = line[i];
        const int stop = line[i + 1];
        if (start >= stop)
            continue;
        const int first = start >> 3;
        const int last = (stop - 1) >> 3;
        const uint8_t head = static_cast<uint8_t>(0xFF >> (start & 7));
        const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((stop - 1) & 7)));
        if (first == last) {
            row[first] ^= head & tail;
            continue;
        }
        row[first] ^= head;
        if (last - first > 8) {
            memset(row + first + 1, black, static_cast<size_t>(last - first - 1));
        } else {
            for (int b = first + 1; b < last; ++b)
                row[b] = black;
        }
        row[last] ^= tail;
    }
    if (columns & 7)
        row[decoder.rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - (columns & 7)));
}

// Steps of one call: the row count, alignment, end-of-line codes and the
// end markers, then the row.
TavFaxStatus DecodeStep(TavFaxDecoder& decoder, Reader& reader)
{
    const TavFaxParams& params = decoder.params;
    if (params.columns == 0)
        return kTavFaxEnded;
    if (params.rows > 0 && decoder.rowsDone >= params.rows)
        return kTavFaxEnded;
    if (params.encodedByteAlign && !params.endOfLine)
        reader.bits -= reader.bits & 7;

    int eols = 0;
    bool counted = false;  // an end-of-line code read, its checks still to come
    if (params.endOfLine && decoder.rowsDone == 0) {
        // Anything before the first end-of-line code is skipped, up to
        // as much as zeros may come.
        for (int skipped = 0;;) {
            int zeros = 0;
            if (!reader.ZerosThenOne(&zeros))
                return reader.endless ? kTavFaxDamaged : kTavFaxEnded;
            if (zeros >= 11)
                break;
            skipped += zeros + 1;
            if (skipped > kMaxZeros)
                return kTavFaxDamaged;
        }
        eols = 1;
        counted = true;
    }
    const int endCount = params.k < 0 ? 2 : 6;
    for (;;) {
        if (!counted) {
            reader.Ensure(12);
            if (reader.Peek(11) != 0)
                break;
            int zeros = 0;
            if (eols == 0) {
                if (!reader.ZerosThenOne(&zeros))
                    return reader.endless ? kTavFaxDamaged : kTavFaxEnded;
            } else if (reader.Peek(12) == 1) {
                reader.Skip(12);
            } else {
                return reader.ZerosThenOne(&zeros) || reader.endless ? kTavFaxDamaged : kTavFaxEnded;
            }
            ++eols;
        }
        counted = false;
        if (reader.AtEnd())
            return kTavFaxEnded;
        if (eols == endCount) {
            // With tag bits the marker's last EOL has one too.
            if (params.k > 0) {
                reader.Ensure(1);
                reader.Skip(static_cast<int>(reader.Peek(1)));
            }
            return kTavFaxEnded;
        }
        if (params.k > 0) {
            // The tag bit stays for the row unless another code follows
            // it. Thirteen zeros start no row: they are read as another
            // EOL, so that zeros to the data's end end it wherever the
            // source's pieces fall.
            reader.Ensure(13);
            const uint32_t look = reader.Peek(13);
            if (look == 0)
                continue;
            if ((look >> 12) == 0 || ((look >> 1) & 0x7FF) != 0)
                break;
            reader.Skip(1);
        }
    }
    if (eols >= 2)
        return kTavFaxDamaged;

    bool twoDimensional = params.k < 0;
    if (params.k > 0) {
        reader.Ensure(1);
        twoDimensional = reader.Peek(1) == 0;
        reader.Skip(1);
    }
    int count = 0;
    if (!(twoDimensional ? Decode2D(decoder, reader, &count) : Decode1D(decoder, reader, &count)))
        return kTavFaxDamaged;
    for (int i = 0; i < kTavFaxEndEntries; ++i)
        decoder.coding[count + i] = params.columns;
    WriteRow(decoder, count);
    uint16_t* const swap = decoder.reference;
    decoder.reference = decoder.coding;
    decoder.coding = swap;
    ++decoder.rowsDone;
    return kTavFaxRow;
}

// Zero bytes past the source's end are dropped; whole bytes not used go
// back: into the span as far as they came from it, the rest through unread.
void GiveBack(TavFaxDecoder& decoder, Reader& reader, TavFaxInput* input)
{
    if (reader.pads) {
        const int real = reader.bits - 8 * reader.pads;
        reader.acc = 8 * reader.pads >= 32 ? 0 : reader.acc >> (8 * reader.pads);
        reader.bits = real > 0 ? real : 0;
    }
    int whole = reader.bits / 8;
    const int back = whole < reader.loaded ? whole : reader.loaded;
    if (back) {
        reader.next -= back;
        reader.acc = 8 * back >= 32 ? 0 : reader.acc >> (8 * back);
        reader.bits -= 8 * back;
        whole -= back;
    }
    input->next = reader.next;
    input->end = reader.end;
    while (whole > 0 && input->unread && input->unread(input, static_cast<uint8_t>(reader.acc))) {
        reader.acc >>= 8;
        reader.bits -= 8;
        --whole;
    }
    decoder.acc = reader.acc;
    decoder.bits = reader.bits;
}

}  // namespace

uint32_t TavFaxDecoderSize(const TavFaxParams& params)
{
    // A byte of row even for Columns 0: a stream's buffer takes a put-back byte.
    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    return TavFaxLinesEnd<TavFaxDecoder>(params) + (rowBytes ? rowBytes : 1);
}

TavFaxDecoder* TavFaxDecoderInit(void* block, const TavFaxParams& params)
{
    return TavFaxLayOut<TavFaxDecoder>(block, TavFaxDecoderSize(params), params);
}

uint8_t* TavFaxDecoderRow(TavFaxDecoder* decoder)
{
    return decoder->row;
}

uint32_t TavFaxDecoderRowsDone(const TavFaxDecoder* decoder)
{
    return decoder->rowsDone;
}

TavFaxStatus TavFaxDecodeNext(TavFaxDecoder* decoder, TavFaxInput* input)
{
    if (decoder->damaged)
        return kTavFaxDamaged;
    if (decoder->ended)
        return kTavFaxEnded;
    Reader reader{decoder->acc, decoder->bits, input->next, input->end, 0, 0, false, false, input};
    const TavFaxStatus status = DecodeStep(*decoder, reader);
    GiveBack(*decoder, reader, input);
    if (status == kTavFaxDamaged)
        decoder->damaged = true;
    else if (status == kTavFaxEnded)
        decoder->ended = true;
    return status;
}
