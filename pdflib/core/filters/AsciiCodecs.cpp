// The ASCIIHex, ASCII85 and RunLength codecs.
#include "pdflib/core/filters/AsciiCodecs.h"

#include <cstring>

namespace {

// 0-15 for a hex digit, 16 for any other byte.
int HexValue(uint8_t c)
{
    // The cast wraps bytes below "0" to large values, so one comparison checks both bounds: "/"
    // becomes 255.
    if (static_cast<uint8_t>(c - '0') < 10)
        return c - '0';
    // Setting bit 0x20 folds A to F onto a to f (0x41 becomes 0x61) and brings no other byte into
    // that range.
    const uint8_t lower = static_cast<uint8_t>(c | 0x20);
    if (static_cast<uint8_t>(lower - 'a') < 6)
        return lower - 'a' + 10;
    return 16;
}

bool HexSpace(uint8_t c)
{
    return c == 9 || c == 10 || c == 12 || c == 13 || c == ' ';
}

const char kHexDigits[] = "0123456789ABCDEF";

// ASCII85 classes: 0-84 the digits "!" to "u", then these.
enum : uint8_t { kA85Skip = 85, kA85Zero = 86, kA85Tilde = 87, kA85Invalid = 88 };

// A result below 85 is the digit's own value, so the decoder tests the class and then uses it as
// the number.
uint8_t A85Class(uint8_t c)
{
    if (c >= '!' && c <= 'u')
        return static_cast<uint8_t>(c - '!');
    if ((c >= 8 && c <= 13) || c == ' ')
        return kA85Skip;
    if (c == 'z')
        return kA85Zero;
    if (c == '~')
        return kA85Tilde;
    return kA85Invalid;
}

// Indexed by how many digits a group lacks. A85End uses entries 1 to 3, for groups of 4 down to 2
// digits.
const uint32_t kA85Power[6] = {1u, 85u, 7225u, 614125u, 52200625u, 0u};

// Writes the top n bytes of the value, highest first; n is at most 4. A partial group thus drops
// its low bytes.
void PutBigEndian(uint8_t* out, uint32_t value, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The regular end of ASCII85 data: a partial group of k digits is completed
// as (its value + 1) x 85^(5-k) and gives k - 1 bytes. One digit alone, or
// a completion past 32 bits, names no bytes: damage. False while the
// output lacks room for the bytes.
bool A85End(TavA85Decoder* decoder, TavCodecSpans* spans)
{
    const int k = decoder->digits;
    if (k == 1) {
        decoder->damaged = true;
    } else if (k > 1) {
        // Checked before any state changes, so the caller can return and call again with the same
        // group pending.
        if (spans->outEnd - spans->out < k - 1)
            return false;
        // "5l" has digits 20 and 75: 20 x 85 + 75 = 1775, and 1776 x 614125 = 1090686000, whose
        // top byte is 0x41, the one byte it stands for. The product needs 64 bits, because the
        // largest completion is 85^5 = 4437053125.
        const uint64_t completed = (static_cast<uint64_t>(decoder->value) + 1) * kA85Power[5 - k];
        if (completed > 0xFFFFFFFFu)
            decoder->damaged = true;
        else
            PutBigEndian(spans->out, static_cast<uint32_t>(completed), k - 1);
        if (!decoder->damaged)
            spans->out += k - 1;
    }
    // Also reached with no digits pending, where the data ends cleanly and nothing is written.
    decoder->digits = 0;
    decoder->value = 0;
    decoder->ended = true;
    return true;
}

// Sets both marks: damaged for the report, ended so that the decode loop stops. Bytes already
// written stay in the output.
void A85Damage(TavA85Decoder* decoder)
{
    decoder->damaged = true;
    decoder->ended = true;
}

}  // namespace

void TavHexDecoderStart(TavHexDecoder* decoder)
{
    decoder->ended = false;
    decoder->damaged = false;
    // Not 0, because 0 is a valid first digit.
    decoder->high = -1;
}

void TavHexDecode(TavHexDecoder* decoder, TavCodecSpans* spans)
{
    // The loop works on local copies of the positions, so each way out of it must reach the two
    // stores at the bottom.
    const uint8_t* in = spans->in;
    uint8_t* out = spans->out;
    while (!decoder->ended) {
        // Running out of input is only a pause unless this is the last span. A pending first digit
        // waits in the decoder.
        if (in == spans->inEnd && !spans->last)
            break;
        // The source's end becomes -1 with value 16, which leads it to the same branch as ">".
        const int c = in == spans->inEnd ? -1 : *in;
        const int value = c < 0 ? 16 : HexValue(static_cast<uint8_t>(c));
        if (value < 16) {
            if (decoder->high < 0) {
                decoder->high = static_cast<int16_t>(value);
            } else {
                // The second digit is not consumed and the first stays pending, so the next call
                // completes the same byte.
                if (out == spans->outEnd)
                    break;
                *out++ = static_cast<uint8_t>(decoder->high << 4 | value);
                decoder->high = -1;
            }
            ++in;
            continue;
        }
        if (c >= 0 && HexSpace(static_cast<uint8_t>(c))) {
            ++in;
            continue;
        }
        if (c == '>' || c < 0) {
            // A trailing odd digit counts as followed by "0".
            if (decoder->high >= 0) {
                // The end mark is left unread and the digit pending, so the next call comes back
                // here with fresh room.
                if (out == spans->outEnd)
                    break;
                *out++ = static_cast<uint8_t>(decoder->high << 4);
                decoder->high = -1;
            }
            // Consumes the ">" itself and nothing after it.
            if (c >= 0)
                ++in;
            decoder->ended = true;
            break;
        }
        // Damage: what came before stands; a pending digit names no byte.
        ++in;
        decoder->high = -1;
        decoder->damaged = true;
        decoder->ended = true;
    }
    spans->in = in;
    spans->out = out;
}

void TavHexEncoderStart(TavHexEncoder* encoder)
{
    encoder->lineDigits = 0;
}

int32_t TavHexEncode(TavHexEncoder* encoder, const uint8_t* data, int32_t count, uint8_t* out)
{
    uint8_t* at = out;
    // The count carries over between calls, so line breaks fall at the same places however the
    // data is split.
    int32_t line = encoder->lineDigits;
    for (int32_t i = 0; i < count; ++i) {
        *at++ = static_cast<uint8_t>(kHexDigits[data[i] >> 4]);
        *at++ = static_cast<uint8_t>(kHexDigits[data[i] & 15]);
        line += 2;
        // The count starts at 0 and grows by 2, so it meets 64 exactly. A line holds 32 bytes of
        // data.
        if (line == 64) {
            *at++ = '\r';
            *at++ = '\n';
            line = 0;
        }
    }
    encoder->lineDigits = line;
    return static_cast<int32_t>(at - out);
}

int32_t TavHexEncodeEnd(TavHexEncoder*, uint8_t* out)
{
    out[0] = '>';
    return 1;
}

void TavA85DecoderStart(TavA85Decoder* decoder)
{
    memset(decoder, 0, sizeof(*decoder));
}

void TavA85Decode(TavA85Decoder* decoder, TavCodecSpans* spans)
{
    // The spans are read again on each pass. The slow path below takes one character at a time,
    // and once a group is complete the next pass can use the fast loop again.
    while (!decoder->ended) {
        const uint8_t* in = spans->in;
        const uint8_t* inEnd = spans->inEnd;
        uint8_t* out = spans->out;
        uint8_t* outEnd = spans->outEnd;
        // Whole groups straight from the input while nothing is pending.
        if (decoder->digits == 0 && !decoder->tilde) {
            while (outEnd - out >= 4) {
                if (in < inEnd && *in == 'z') {
                    memset(out, 0, 4);
                    out += 4;
                    ++in;
                    continue;
                }
                // Fewer than five characters cannot be a whole group; the slow path gathers them
                // in the decoder across calls.
                if (inEnd - in < 5)
                    break;
                // Subtracting in 8 bits wraps characters below "!" to 223 and up, so the single
                // upper bound of 84 rejects them too. A line feed becomes 233.
                const uint8_t d0 = static_cast<uint8_t>(in[0] - '!'), d1 = static_cast<uint8_t>(in[1] - '!'),
                              d2 = static_cast<uint8_t>(in[2] - '!'), d3 = static_cast<uint8_t>(in[3] - '!'),
                              d4 = static_cast<uint8_t>(in[4] - '!');
                // White space, "~", "z" inside a group and invalid bytes all stop the fast loop
                // with the group unread. The slow path then sorts them out one by one.
                if ((d0 | d1 | d2 | d3 | d4) > 127 || d0 > 84 || d1 > 84 || d2 > 84 || d3 > 84 || d4 > 84)
                    break;
                // Added up in 64 bits, because five digits can reach 85^5 - 1 = 4437053124, which
                // is past 32 bits.
                const uint64_t value = d0 * 52200625ull + d1 * 614125u + d2 * 7225u + d3 * 85u + d4;
                if (value > 0xFFFFFFFFu)
                    break;  // the slow path reports it
                PutBigEndian(out, static_cast<uint32_t>(value), 4);
                out += 4;
                in += 5;
            }
            spans->in = in;
            spans->out = out;
        }
        if (in == inEnd) {
            if (!spans->last)
                return;
            // The source's end: regular, unless it failed or cut "~>" in two.
            if (spans->sourceFailed || decoder->tilde)
                A85Damage(decoder);
            else if (!A85End(decoder, spans))
                return;
            continue;
        }
        const uint8_t c = *in;
        // The ">" must follow the "~" directly; even white space between them is damage.
        if (decoder->tilde) {
            if (c != '>') {
                A85Damage(decoder);
            } else if (!A85End(decoder, spans)) {
                // The ">" is still unread and the tilde mark still set, so the next call retries
                // the end.
                return;
            }
            ++spans->in;
            continue;
        }
        const uint8_t type = A85Class(c);
        if (type < 85) {
            if (decoder->digits == 4) {
                // Checked before the fifth digit is consumed, so the four pending ones stay valid
                // for the next call.
                if (outEnd - out < 4)
                    return;
                // Four digits reach at most 52200624, which fits the 32-bit field; only the fifth
                // can overflow, so only this step is widened.
                const uint64_t value = static_cast<uint64_t>(decoder->value) * 85u + type;
                ++spans->in;
                decoder->digits = 0;
                decoder->value = 0;
                if (value > 0xFFFFFFFFu) {
                    A85Damage(decoder);
                    continue;
                }
                PutBigEndian(out, static_cast<uint32_t>(value), 4);
                spans->out = out + 4;
                continue;
            }
            decoder->value = decoder->value * 85u + type;
            ++decoder->digits;
            ++spans->in;
            continue;
        }
        if (type == kA85Skip) {
            ++spans->in;
            continue;
        }
        // Inside a group "z" is not taken here and falls through to the damage below.
        if (type == kA85Zero && decoder->digits == 0) {
            if (outEnd - out < 4)
                return;
            memset(out, 0, 4);
            spans->out = out + 4;
            ++spans->in;
            continue;
        }
        ++spans->in;
        if (type == kA85Tilde) {
            decoder->tilde = true;
            continue;
        }
        // "z" inside a group, or a byte outside the alphabet.
        A85Damage(decoder);
    }
}

void TavA85EncoderStart(TavA85Encoder* encoder)
{
    memset(encoder, 0, sizeof(*encoder));
}

namespace {

// Encodes four bytes to "z" or five digits and answers the new output position. The line break
// comes before a group, never within one, so a line has at most 63 + 5 = 68 characters and one
// call writes at most 7.
uint8_t* A85Group(TavA85Encoder* encoder, const uint8_t* bytes, uint8_t* out)
{
    if (encoder->lineChars >= 64) {
        *out++ = '\r';
        *out++ = '\n';
        encoder->lineChars = 0;
    }
    uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                     static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    if (value == 0) {
        *out++ = 'z';
        encoder->lineChars += 1;
        return out;
    }
    // Division yields the lowest digit first, so the digits are filled from the back. The value 1
    // gives "!!!!" and then a double quote.
    for (int i = 4; i >= 0; --i) {
        out[i] = static_cast<uint8_t>('!' + value % 85u);
        value /= 85u;
    }
    encoder->lineChars += 5;
    return out + 5;
}

}  // namespace

int32_t TavA85Encode(TavA85Encoder* encoder, const uint8_t* data, int32_t count, uint8_t* out)
{
    uint8_t* at = out;
    int32_t i = 0;
    // Bytes held from the last call come first in the group, so they are topped up before new data
    // is encoded directly.
    while (encoder->held > 0 && encoder->held < 4 && i < count)
        encoder->group[encoder->held++] = data[i++];
    if (encoder->held == 4) {
        at = A85Group(encoder, encoder->group, at);
        encoder->held = 0;
    }
    // The data ran out before the held group was full. It stays held for the next call or for
    // TavA85EncodeEnd.
    if (encoder->held > 0)
        return static_cast<int32_t>(at - out);
    for (; count - i >= 4; i += 4)
        at = A85Group(encoder, data + i, at);
    // One to three bytes can remain, and nothing is held at this point, so they fill the group
    // from its start.
    while (i < count)
        encoder->group[encoder->held++] = data[i++];
    return static_cast<int32_t>(at - out);
}

int32_t TavA85EncodeEnd(TavA85Encoder* encoder, uint8_t* out)
{
    uint8_t* at = out;
    // From 0 to 3, since TavA85Encode writes out a group as soon as it has four bytes.
    const int n = encoder->held;
    if (n > 0) {
        // Zero-padded; the first n + 1 digits, never "z".
        uint8_t bytes[4] = {0, 0, 0, 0};
        memcpy(bytes, encoder->group, static_cast<size_t>(n));
        uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
        uint8_t digits[5];
        for (int i = 4; i >= 0; --i) {
            digits[i] = static_cast<uint8_t>('!' + value % 85u);
            value /= 85u;
        }
        // n bytes need n + 1 digits to be recovered. The single byte 0x41 is padded to 0x41000000
        // and gives "5l", which A85End turns back into 0x41.
        memcpy(at, digits, static_cast<size_t>(n + 1));
        at += n + 1;
        encoder->held = 0;
    }
    *at++ = '~';
    *at++ = '>';
    return static_cast<int32_t>(at - out);
}

void TavRunLengthDecoderStart(TavRunLengthDecoder* decoder)
{
    memset(decoder, 0, sizeof(*decoder));
}

void TavRunLengthDecode(TavRunLengthDecoder* decoder, TavCodecSpans* spans)
{
    const uint8_t* in = spans->in;
    uint8_t* out = spans->out;
    while (!decoder->ended) {
        if (decoder->literal > 0) {
            // Room was made for the whole literal when its length was read.
            int32_t n = static_cast<int32_t>(spans->inEnd - in);
            if (n > decoder->literal)
                n = decoder->literal;
            if (n > 0)
                memcpy(out, in, static_cast<size_t>(n));
            in += n;
            out += n;
            decoder->literal = static_cast<int16_t>(decoder->literal - n);
            // The input ran out inside the literal. At the source's end this is damage; otherwise
            // the remaining count waits for the next call.
            if (decoder->literal > 0) {
                if (spans->last) {
                    decoder->damaged = true;
                    decoder->ended = true;
                }
                break;
            }
            continue;
        }
        if (in == spans->inEnd) {
            if (spans->last) {
                // Between runs the source's end is a regular end; inside one, damage.
                decoder->damaged = decoder->repeat > 0;
                decoder->ended = true;
            }
            break;
        }
        if (decoder->repeat > 0) {
            // The room was checked when the length was read, perhaps in an earlier call, so the
            // caller must still offer at least that much.
            memset(out, *in++, static_cast<size_t>(decoder->repeat));
            out += decoder->repeat;
            decoder->repeat = 0;
            continue;
        }
        const int length = *in;
        if (length == 128) {
            ++in;
            decoder->ended = true;
            break;
        }
        // Lengths 0 to 127 announce 1 to 128 literal bytes; 129 to 255 announce 128 down to 2
        // copies. So 5 means six literal bytes and 254 means three copies.
        const int32_t n = length < 128 ? length + 1 : 257 - length;
        // The length byte stays unread, so no state needs to be kept for it.
        if (spans->outEnd - out < n)
            break;  // whole in the next call
        ++in;
        if (length < 128)
            decoder->literal = static_cast<int16_t>(n);
        else
            decoder->repeat = static_cast<int16_t>(n);
    }
    spans->in = in;
    spans->out = out;
}

void TavRunLengthEncoderStart(TavRunLengthEncoder* encoder, int32_t recordLength)
{
    encoder->recordLength = recordLength;
    encoder->countdown = recordLength;
    encoder->literalLength = 0;
    encoder->runLength = 0;
    encoder->runByte = 0;
}

namespace {

// The length byte is one less than the count, so 1 to 128 bytes fit in 0 to 127. An empty literal
// writes nothing, as it has no code.
uint8_t* WriteLiteral(TavRunLengthEncoder* encoder, uint8_t* out)
{
    if (encoder->literalLength == 0)
        return out;
    *out++ = static_cast<uint8_t>(encoder->literalLength - 1);
    memcpy(out, encoder->literal, static_cast<size_t>(encoder->literalLength));
    out += encoder->literalLength;
    encoder->literalLength = 0;
    return out;
}

// A run of one byte joins the literal, which goes out once it holds 128.
uint8_t* JoinLiteral(TavRunLengthEncoder* encoder, uint8_t byte, uint8_t* out)
{
    encoder->literal[encoder->literalLength++] = byte;
    return encoder->literalLength == 128 ? WriteLiteral(encoder, out) : out;
}

// The pending literal came before the run in the data, so it must go out first. Runs of 2 to 128
// give lengths 255 down to 129, which never collide with the end mark 128.
uint8_t* WriteRun(TavRunLengthEncoder* encoder, uint8_t* out)
{
    out = WriteLiteral(encoder, out);
    *out++ = static_cast<uint8_t>(257 - encoder->runLength);
    *out++ = encoder->runByte;
    encoder->runLength = 0;
    return out;
}

uint8_t* WritePending(TavRunLengthEncoder* encoder, uint8_t* out)
{
    if (encoder->runLength == 1) {
        // If this byte fills the literal, JoinLiteral has already written it and the call at the
        // end finds it empty.
        out = JoinLiteral(encoder, encoder->runByte, out);
        encoder->runLength = 0;
    }
    if (encoder->runLength >= 2)
        return WriteRun(encoder, out);
    return WriteLiteral(encoder, out);
}

}  // namespace

// Keeps the current run open until a different byte shows how long it is. "AAABC" followed by the
// end gives 254 "A", then 1 "BC", then 128: the run of three, a literal of two and the end mark.
int32_t TavRunLengthEncode(TavRunLengthEncoder* encoder, const uint8_t* data, int32_t count, uint8_t* out)
{
    uint8_t* at = out;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (encoder->runLength > 0 && byte == encoder->runByte) {
            // 128 is the longest run one code can hold. Writing it resets the length to 0, so
            // another equal byte starts a new run.
            if (++encoder->runLength == 128)
                at = WriteRun(encoder, at);
        } else {
            // A length of 0, at the start or after a flush, needs nothing written.
            if (encoder->runLength == 1)
                at = JoinLiteral(encoder, encoder->runByte, at);
            else if (encoder->runLength >= 2)
                at = WriteRun(encoder, at);
            encoder->runByte = byte;
            encoder->runLength = 1;
        }
        // At a record boundary everything pending is written, so no run or literal spans two
        // records. Without records the countdown is not touched.
        if (encoder->recordLength > 0 && --encoder->countdown == 0) {
            encoder->countdown = encoder->recordLength;
            at = WritePending(encoder, at);
        }
    }
    return static_cast<int32_t>(at - out);
}

int32_t TavRunLengthEncodeEnd(TavRunLengthEncoder* encoder, uint8_t* out)
{
    uint8_t* at = WritePending(encoder, out);
    *at++ = 128;
    return static_cast<int32_t>(at - out);
}
