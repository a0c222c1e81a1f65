// BMP with an information header of 40 bytes or one of its extensions:
// 1, 4 and 8 bits through a palette, 16 and 32 bits by masks, 24 bits, rows
// bottom-up or top-down, 8- and 4-bit run-length coding. The size the
// header declares is checked against the bytes the file has before any
// pixel memory is taken.

#include <stdio.h>
#include <string.h>
#include <vector>

#include "host/codecs/ByteSource.h"

namespace codecs {
namespace {

// Turns a BMP stream into 8-bit RGB or RGBA rows, top row first, in memory taken from the caller's
// allocator. The source only moves forward, so DecodeBmp works in file order: ReadHeader fills a
// BmpHeader, ReadPalette takes the colours, the gap up to the pixel data is skipped, and the
// pixels come last. Plain rows pass one at a time through ConvertRow, while run-length data goes
// through DecodeRunLength, which writes to the image directly. The helpers that can fail return a
// reason as text, empty for success, and DecodeBmp puts it into the report and returns false.
enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, because a top byte of 128 or more shifted by
// 24 would not fit a signed int.
uint32_t Little32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// One colour of a masked pixel: where its bits sit and how they widen to 8.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    uint8_t widen[256] = {};  // for fields of up to 8 bits

    // Finds the field by shifting out the zeros below it and then counting its ones: 0x03e0 gives
    // shift 5 and bits 5. Anything left after that means a second group of ones, and the mask is
    // refused. A zero mask is accepted and makes the channel read as 0, since widen[0] is 0.
    bool set(uint32_t value)
    {
        mask = value;
        if (!value)
            return true;
        while (!(value & 1)) {
            value >>= 1;
            ++shift;
        }
        while (value & 1) {
            value >>= 1;
            ++bits;
        }
        if (value)
            return false;  // the bits are not contiguous
        // Scales 0..top to 0..255, rounding to nearest. With 5 bits top is 31, so 16 becomes (16 *
        // 255 + 15) / 31 = 132 and 31 becomes 255. The cap at 8 bits keeps the loop inside the
        // table; wider fields do not use it.
        const uint32_t top = (1u << (bits < 8 ? bits : 8)) - 1;
        for (uint32_t v = 0; v <= top; ++v)
            widen[v] = (uint8_t)((v * 255 + top / 2) / top);
        return true;
    }
    uint8_t operator()(uint32_t pixel) const
    {
        uint32_t v = (pixel & mask) >> shift;
        // Fields wider than 8 bits keep their top 8: a 10-bit value is shifted right by 2.
        return bits > 8 ? (uint8_t)(v >> (bits - 8)) : widen[v];
    }
};

// After a successful ReadHeader, compression is kRgb, kRle8, kRle4 or kBitFields, and the bit
// count is one that ConvertRow or DecodeRunLength handles.
struct BmpHeader {
    uint32_t dataOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // always positive; topDown tells the order
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t compression = kRgb;
    uint32_t coloursUsed = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
};

struct Rgb {
    uint8_t red, green, blue;
};

std::string ReadHeader(ByteSource& source, BmpHeader& header)
{
    // Room for the 14-byte file header and the largest accepted information header, 124 bytes. The
    // first read stops after the size field, so the size is checked before it decides how much
    // more to read into this array.
    uint8_t bytes[14 + 124] = {};
    if (source.read(bytes, 18) != 18)
        return "the file ends inside the header";
    header.dataOffset = Little32(bytes + 10);
    header.headerSize = Little32(bytes + 14);
    const uint32_t size = header.headerSize;
    if (size == 12 || size == 64)
        return "OS/2 headers are not supported";
    if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124)
        return "unknown header size " + std::to_string(size);
    if (source.read(bytes + 18, size - 4) != size - 4)
        return "the file ends inside the header";
    const uint8_t* info = bytes + 14;
    header.width = (int32_t)Little32(info + 4);
    int64_t height = (int32_t)Little32(info + 8);
    header.topDown = height < 0;
    // Negating in 64 bits matters for the lowest 32-bit height, whose positive value does not fit
    // an int32_t.
    header.height = height < 0 ? -height : height;
    header.bitCount = Little16(info + 14);
    header.compression = Little32(info + 16);
    header.coloursUsed = Little32(info + 32);
    if (size >= 52)
        for (int i = 0; i < 3; ++i)
            header.masks[i] = Little32(info + 40 + 4 * i);
    if (size >= 56)
        header.masks[3] = Little32(info + 52);
    // With a 40-byte header the masks are stored after it and have to be read from the source
    // here, which also moves the position on to where a palette or the pixels may start. Longer
    // headers carry them inside and were handled above.
    if ((header.compression == kBitFields || header.compression == kAlphaBitFields) && size == 40) {
        const int count = header.compression == kAlphaBitFields ? 4 : 3;
        uint8_t masks[16];
        if (source.read(masks, 4 * count) != 4u * count)
            return "the file ends inside the colour masks";
        for (int i = 0; i < count; ++i)
            header.masks[i] = Little32(masks + 4 * i);
    }
    // From here on one value stands for both masked forms. This has to come after the mask count
    // was chosen from the original value.
    if (header.compression == kAlphaBitFields)
        header.compression = kBitFields;

    const uint32_t bits = header.bitCount;
    const uint32_t method = header.compression;
    const bool known = (method == kRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                       (method == kRle8 && bits == 8) || (method == kRle4 && bits == 4) ||
                       (method == kBitFields && (bits == 16 || bits == 32));
    if (!known)
        return std::to_string(bits) + "-bit pixels with compression " + std::to_string(method) + " are not supported";
    if (method == kRgb && bits == 16) {
        // 5 bits each, the top bit unused.
        header.masks[0] = 0x7c00;
        // Recasting this layout as kBitFields sends it through the same MaskChannel path as
        // explicit masks, so ConvertRow needs no separate 5-bit case. The zero alpha mask keeps
        // the output at three channels.
        header.masks[1] = 0x03e0;
        header.masks[2] = 0x001f;
        header.masks[3] = 0;
        header.compression = kBitFields;
    }
    if ((method == kRle8 || method == kRle4) && header.topDown)
        return "run-length coded rows must be stored bottom-up";
    return std::string();
}

// The palette follows the header; entries past those stored are black.
std::string ReadPalette(ByteSource& source, const BmpHeader& header, Rgb* palette)
{
    const uint32_t capacity = 1u << header.bitCount;
    // A count of 0 means a full palette, and a count above what the index can address is cut to
    // it, so at most 256 entries are read.
    uint32_t count = header.coloursUsed == 0 || header.coloursUsed > capacity ? capacity : header.coloursUsed;
    // Some writers leave the palette short and start the pixels early.
    const uint64_t room = header.dataOffset > source.position() ? (header.dataOffset - source.position()) / 4 : 0;
    // Stopping at dataOffset also keeps the later skip distance from going below zero. With 54
    // bytes read and dataOffset 118, room is 64 / 4 = 16 entries, even if the header asks for 256.
    if (count > room)
        count = (uint32_t)room;
    uint8_t entries[256 * 4];
    if (source.read(entries, 4 * count) != 4 * count)
        return "the file ends inside the palette";
    for (uint32_t i = 0; i < count; ++i)
        palette[i] = Rgb{entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]};
    return std::string();
}

// One stored row of the given bit count to 8-bit samples.
void ConvertRow(const BmpHeader& header, const uint8_t* in, uint8_t* out, int32_t width, const Rgb* palette,
                const MaskChannel* channels, int32_t outChannels)
{
    switch (header.bitCount) {
    case 1:
    case 4:
    case 8: {
        const uint32_t bits = header.bitCount;
        const uint32_t perByte = 8 / bits;
        const uint32_t valueMask = (1u << bits) - 1;
        for (int32_t x = 0; x < width; ++x, out += 3) {
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 for the
            // high half of the byte and x = 1 shifts by 0 for the low half.
            uint32_t index = in[x / perByte] >> ((perByte - 1 - x % perByte) * bits) & valueMask;
            out[0] = palette[index].red;
            out[1] = palette[index].green;
            out[2] = palette[index].blue;
        }
        break;
    }
    case 24:
        for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        break;
    case 32:
        if (header.compression == kRgb) {
            // The fourth byte is reserved.
            for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        }
        // Channels are in red, green, blue, alpha order, so an outChannels of 3 leaves out just
        // the alpha.
        for (int32_t x = 0; x < width; ++x, in += 4, out += outChannels) {
            const uint32_t pixel = Little32(in);
            for (int32_t c = 0; c < outChannels; ++c)
                out[c] = channels[c](pixel);
        }
        break;
    case 16:
        for (int32_t x = 0; x < width; ++x, in += 2, out += outChannels) {
            const uint32_t pixel = Little16(in);
            for (int32_t c = 0; c < outChannels; ++c)
                out[c] = channels[c](pixel);
        }
        break;
    }
}

// Run-length coded indices into pixels (bottom row first). Pixels no run
// reaches stay palette entry 0. Ends at the end-of-picture code or where
// the data ends; the latter is an error.
std::string DecodeRunLength(ByteSource& source, const BmpHeader& header, const Rgb* palette, uint8_t* pixels)
{
    const int32_t width = (int32_t)header.width, height = (int32_t)header.height;
    const bool four = header.compression == kRle4;
    const size_t rowBytes = (size_t)width * 3;
    for (size_t i = 0, n = rowBytes * height; i < n; i += 3)
        memcpy(pixels + i, &palette[0], 3);
    int32_t x = 0, y = 0;  // y counts from the bottom row
    auto put = [&](uint32_t index) {
        // Pixels beyond the right edge or above the top row are dropped, but x still advances.
        // This test is what keeps writes inside the image, whatever the codes say.
        if (x < width && y < height) {
            uint8_t* p = pixels + (size_t)(height - 1 - y) * rowBytes + (size_t)x * 3;
            memcpy(p, &palette[index], 3);
        }
        ++x;
    };
    uint8_t code[2];
    while (source.read(code, 2) == 2) {
        if (code[0] > 0) {
            // A 4-bit run alternates the two halves of its byte: the code 5, 0x12 gives 1 2 1 2 1.
            for (uint32_t i = 0; i < code[0]; ++i)
                put(four ? (i & 1 ? code[1] & 15 : code[1] >> 4) : code[1]);
            continue;
        }
        if (code[1] == 0) {  // end of row
            x = 0;
            ++y;
        } else if (code[1] == 1) {  // end of picture
            return std::string();
        } else if (code[1] == 2) {  // move right and up
            uint8_t delta[2];
            if (source.read(delta, 2) != 2)
                break;
            x += delta[0];
            y += delta[1];
        } else {  // literal indices, padded to a 16-bit boundary
            const uint32_t count = code[1];
            const uint32_t bytes = four ? (count + 1) / 2 : count;
            uint8_t literal[256];
            // Three literal 8-bit indices take 3 bytes and are read as 4. The largest case, 255
            // indices, pads to 256 and just fills the buffer.
            const uint32_t padded = (bytes + 1) & ~1u;
            if (source.read(literal, padded) != padded)
                break;
            for (uint32_t i = 0; i < count; ++i)
                put(four ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
        }
        // Once y has moved past the top row nothing more can be drawn, so the picture counts as
        // complete without its end code.
        if (y >= height)
            return std::string();
        if (x > width)
            x = width;  // a run past the row's end is cut there
    }
    return source.failed() ? "cannot read the file" : "the run-length data ends early";
}

}  // namespace

bool DecodeBmp(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report)
{
    BmpHeader header;
    std::string reason = ReadHeader(source, header);
    if (reason.empty() && header.dataOffset < source.position())
        reason = "the pixel data would start inside the header";

    MaskChannel channels[4];
    int32_t outChannels = 3;
    if (reason.empty() && header.compression == kBitFields) {
        for (int c = 0; c < 4; ++c)
            if (!channels[c].set(header.masks[c]))
                reason = "a colour mask's bits are not contiguous";
        if (header.masks[3])
            outChannels = 4;
    }
    if (reason.empty())
        reason = CheckLayout(header.width, header.height, outChannels);
    const bool runLength = header.compression == kRle8 || header.compression == kRle4;
    // Rows are padded to 4 bytes. Three pixels of 24 bits are 72 bits, giving a stride of 12 and a
    // lastRow of 9. Both values are meaningful only while reason is still empty.
    const uint64_t stride = ((uint64_t)header.width * header.bitCount + 31) / 32 * 4;
    const uint64_t lastRow = ((uint64_t)header.width * header.bitCount + 7) / 8;
    // Run-length data is left out because its stored size does not follow from the dimensions;
    // DecodeRunLength finds a short stream as it reads.
    if (reason.empty() && !runLength) {
        // The last row's padding may be missing; its pixels may not.
        const uint64_t needed = stride * (header.height - 1) + lastRow;
        const uint64_t held = source.size() > header.dataOffset ? source.size() - header.dataOffset : 0;
        if (needed > held)
            reason = "the header declares " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                     " pixels, " + std::to_string(needed) + " bytes, but the file holds " + std::to_string(held);
    }
    // Zeroed so that an index past the stored entries finds black; any index of up to 8 bits stays
    // within 256 entries.
    Rgb palette[256] = {};
    if (reason.empty() && header.bitCount <= 8)
        reason = ReadPalette(source, header, palette);
    if (reason.empty() && !source.skip(header.dataOffset - source.position()))
        reason = "the file ends before the pixel data";
    if (!reason.empty()) {
        report.error = "BMP: " + reason;
        return false;
    }

    ImageLayout layout;
    layout.width = (int32_t)header.width;
    layout.height = (int32_t)header.height;
    layout.channels = outChannels;
    uint8_t* pixels = allocate(layout);
    if (!pixels) {
        report.error = "out of memory for the image";
        return false;
    }
    if (runLength) {
        reason = DecodeRunLength(source, header, palette, pixels);
        if (!reason.empty()) {
            report.error = "BMP: " + reason;
            return false;
        }
        return true;
    }
    const size_t rowBytes = (size_t)layout.width * outChannels;
    std::vector<uint8_t> stored((size_t)stride);
    for (int32_t i = 0; i < layout.height; ++i) {
        // Here i counts rows as stored, so the short read applies to the last one in the file,
        // which is the top row of a bottom-up image.
        const size_t want = i == layout.height - 1 ? (size_t)lastRow : (size_t)stride;
        if (source.read(stored.data(), want) != want) {
            report.error = source.failed() ? "BMP: cannot read the file" : "BMP: the file ends inside the pixel data";
            return false;
        }
        const int32_t y = header.topDown ? i : layout.height - 1 - i;
        ConvertRow(header, stored.data(), pixels + (size_t)y * rowBytes, layout.width, palette, channels, outChannels);
    }
    return true;
}

}  // namespace codecs
