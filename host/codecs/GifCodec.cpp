// GIF: the first image of a GIF87a or GIF89a file on its logical screen.
// Pixels outside that image's frame are the screen's background colour; a
// transparent index (from the graphic control extension before the image)
// gives a fourth, alpha channel. LZW codes are 3 to 12 bits, read across the
// data sub-blocks; a code stream that ends early or breaks leaves the rest
// of the frame as background and says so.
#include <string.h>

#include <vector>

#include "host/codecs/ByteSource.h"

namespace codecs {
namespace {

// Decodes a GIF into an RGB or RGBA image the size of the logical screen. DecodeGif reads the
// header, colour tables and extension blocks in file order, allocates and fills the screen, then
// hands the source to DecodeFrame. That runs the LZW dictionary over codes from a CodeReader and
// places each index through FrameRow and the colour table. Trouble before the pixels are allocated
// is an error and returns false; trouble in the code stream only adds a warning, and the image
// decoded so far is kept.
constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
};

uint16_t Little16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

bool ReadTable(ByteSource& source, uint8_t packed, Colour table[256], int& size)
{
    // The low three bits give the size as a power of two, from 2 entries for 0 to 256 for 7, so
    // the 768 bytes below always suffice.
    size = 2 << (packed & 7);
    uint8_t bytes[768];
    if (source.read(bytes, (size_t)size * 3) != (size_t)size * 3)
        return false;
    for (int i = 0; i < size; ++i)
        table[i] = Colour{bytes[i * 3], bytes[i * 3 + 1], bytes[i * 3 + 2]};
    return true;
}

// Sub-blocks up to their zero terminator; false when the data ends first.
bool SkipSubBlocks(ByteSource& source)
{
    for (;;) {
        uint8_t length = 0;
        if (source.read(&length, 1) != 1)
            return false;
        if (length == 0)
            return true;
        if (!source.skip(length))
            return false;
    }
}

// The code stream of one image: bits taken from its sub-blocks in order.
class CodeReader {
public:
    explicit CodeReader(ByteSource& source) : source_(source) {}
    // The next code of width bits; -1 when the data ends.
    int32_t next(int width)
    {
        // Codes may straddle bytes and sub-blocks, so bits are gathered until one whole code is
        // there. At most 11 bits are waiting when a byte is added, so bits_ never holds more than
        // 19.
        while (bitCount_ < width) {
            if (blockLeft_ == 0) {
                uint8_t length = 0;
                if (ended_ || source_.read(&length, 1) != 1 || length == 0) {
                    ended_ = true;
                    terminated_ = length == 0 && !source_.failed();
                    return -1;
                }
                blockLeft_ = length;
            }
            uint8_t byte = 0;
            if (source_.read(&byte, 1) != 1) {
                ended_ = true;
                return -1;
            }
            --blockLeft_;
            bits_ |= (uint32_t)byte << bitCount_;
            bitCount_ += 8;
        }
        // The lowest bits come first. With width 9, the bytes 0x04 and 0x01 form 0x0104, code 260,
        // and the remaining 7 bits stay for the next call.
        const int32_t code = (int32_t)(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bitCount_ -= width;
        return code;
    }
    // Past the stream's terminator, ready for the next block of the file.
    bool finish()
    {
        if (ended_)
            return terminated_;
        // The pixels can be complete before the end code has been read, so the rest of the current
        // sub-block and the ones after it are passed over unread.
        if (blockLeft_ && !source_.skip(blockLeft_))
            return false;
        blockLeft_ = 0;
        return SkipSubBlocks(source_);
    }

private:
    ByteSource& source_;
    uint32_t bits_ = 0;
    int bitCount_ = 0;
    uint32_t blockLeft_ = 0;
    bool ended_ = false;
    bool terminated_ = false;
};

struct Frame {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
};

// Row order of an interlaced frame: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
int32_t FrameRow(const Frame& frame, int32_t i)
{
    if (!frame.interlaced)
        return i;
    const int32_t h = frame.height;
    // Each pass size is the number of rows it covers, rounded up. For a height of 10 the passes
    // hold 2, 1, 2 and 5 rows: 0 8, then 4, then 2 6, then 1 3 5 7 9. So i = 4 is the second row
    // of the third pass, row 6.
    const int32_t pass1 = (h + 7) / 8, pass2 = (h + 3) / 8, pass3 = (h + 1) / 4;
    if (i < pass1)
        return i * 8;
    i -= pass1;
    if (i < pass2)
        return 4 + i * 8;
    i -= pass2;
    if (i < pass3)
        return 2 + i * 4;
    return 1 + (i - pass3) * 2;
}

// Decodes the frame's indexes into the screen's pixels; the reason it
// stopped early, or empty.
std::string DecodeFrame(ByteSource& source, int minimumBits, const Frame& frame, const Colour* table, int tableSize,
                        int transparent, const ImageLayout& layout, uint8_t* pixels, bool& badIndex)
{
    CodeReader reader(source);
    const int32_t clear = 1 << minimumBits, end = clear + 1;
    // An entry is the string of its prefix code plus one suffix byte. A prefix is always a smaller
    // code than its entry, so following prefixes ends at a literal below clear, and no string
    // outgrows the stack.
    uint16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint8_t stack[kTableSize + 1];
    for (int32_t i = 0; i < clear; ++i) {
        prefix[i] = 0;
        suffix[i] = (uint8_t)i;
    }
    int width = minimumBits + 1;
    int32_t next = clear + 2, previous = -1;
    uint8_t first = 0;
    // Two 16-bit dimensions can multiply to more than an int32_t holds, hence the 64-bit counts.
    const int64_t total = (int64_t)frame.width * frame.height;
    int64_t done = 0;
    const int32_t channels = layout.channels;
    auto put = [&](uint8_t index) {
        // The position comes from the count of pixels so far, which advances even for those cut
        // off at the screen's edge; otherwise the rest of the frame would shift.
        const int32_t fx = (int32_t)(done % frame.width), fy = FrameRow(frame, (int32_t)(done / frame.width));
        ++done;
        const int32_t x = frame.left + fx, y = frame.top + fy;
        if (x >= layout.width || y >= layout.height)
            return;   // the frame reaches past the screen: cut there
        uint8_t* p = pixels + ((size_t)y * layout.width + x) * channels;
        // Only pixels that land on the screen can raise this flag. Without any colour table
        // tableSize is 0 and every one of them reads as black.
        if (index >= tableSize)
            badIndex = true;
        const Colour c = index < tableSize ? table[index] : Colour();
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        if (channels == 4)
            p[3] = index == transparent ? 0 : 255;
    };
    std::string stopped;
    while (done < total) {
        const int32_t code = reader.next(width);
        if (code < 0) {
            stopped = source.failed() ? "cannot read the file" : "the image data ends early";
            break;
        }
        if (code == clear) {
            width = minimumBits + 1;
            // Old entries need no wiping: codes above next are refused, so a stale entry cannot be
            // reached before it is rewritten.
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            stopped = "the image data ends early";
            break;
        }
        int32_t depth = 0, walk = code;
        // The first code after a clear, or at the start, has no predecessor to extend. It must be
        // a literal, and it adds no entry.
        if (previous < 0) {
            if (code >= clear) {
                stopped = "a code names no entry";
                break;
            }
            first = (uint8_t)code;
            put(first);
            previous = code;
            continue;
        }
        if (code > next || (code == next && next >= kTableSize)) {
            stopped = "a code names no entry";
            break;
        }
        // The code can name the entry that this very step will add. With minimumBits 2, the codes
        // 1 and 6 reach this when next is 6: the string is that of code 1 followed by its own
        // first index, so 1 1 is drawn and entry 6 becomes prefix 1, suffix 1.
        if (code == next) {   // the entry being made: previous + its own first
            stack[depth++] = first;
            walk = previous;
        }
        // Prefixes lead from the end of the string to its start, so the indexes are stacked here
        // and drawn in reverse below. The literal reached last is the string's first index, which
        // also completes the new entry.
        while (walk >= clear) {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        first = (uint8_t)walk;
        stack[depth++] = first;
        // A string longer than the pixels still wanted is cut at the frame's end.
        while (depth > 0 && done < total)
            put(stack[--depth]);
        // When all 4096 entries are taken the dictionary stays as it is, and codes remain 12 bits
        // wide until a clear.
        if (next < kTableSize) {
            prefix[next] = (uint16_t)previous;
            suffix[next] = first;
            ++next;
            // Width grows as soon as the next entry's number needs another bit: with 3-bit codes,
            // once next reaches 8. Doing this at any other step would misread all codes that
            // follow.
            if (next == (1 << width) && width < kMaxCodeBits)
                ++width;
        }
        previous = code;
    }
    if (stopped.empty() && !reader.finish())
        stopped = "the file ends after the image data";
    // The row is named only if pixels are missing, which also keeps FrameRow's argument inside the
    // frame.
    if (!stopped.empty() && done < total)
        stopped += " at row " + std::to_string(FrameRow(frame, (int32_t)(done / frame.width))) +
                   " of the frame; the rest is the background";
    return stopped;
}

}  // namespace

bool DecodeGif(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report)
{
    uint8_t head[13];
    if (source.read(head, sizeof head) != sizeof head || memcmp(head, "GIF", 3) != 0) {
        report.error = source.failed() ? "GIF: cannot read the file" : "GIF: the file ends inside the header";
        return false;
    }
    if (memcmp(head + 3, "87a", 3) != 0 && memcmp(head + 3, "89a", 3) != 0) {
        report.error = "GIF: version " + std::string((const char*)head + 3, 3) + " is not 87a or 89a";
        return false;
    }
    const int32_t screenWidth = Little16(head + 6), screenHeight = Little16(head + 8);
    Colour global[256];
    int globalSize = 0;
    if ((head[10] & 0x80) && !ReadTable(source, head[10], global, globalSize)) {
        report.error = "GIF: the file ends inside the colour table";
        return false;
    }
    const uint8_t background = head[11];
    int transparent = -1;
    // Blocks up to the first image.
    for (;;) {
        uint8_t introducer = 0;
        if (source.read(&introducer, 1) != 1) {
            report.error = "GIF: the file ends before its first image";
            return false;
        }
        if (introducer == 0x2C)
            break;
        if (introducer == 0x3B) {
            report.error = "GIF: the file holds no image";
            return false;
        }
        uint8_t label = 0;
        if (introducer != 0x21 || source.read(&label, 1) != 1) {
            report.error = introducer != 0x21 ? "GIF: a block of unknown kind " + std::to_string(introducer) +
                                                    " before the first image"
                                              : "GIF: the file ends inside an extension";
            return false;
        }
        if (label == 0xF9) {
            uint8_t control[6];
            if (source.read(control, 6) != 6) {
                report.error = "GIF: the file ends inside a graphic control extension";
                return false;
            }
            // The last control extension before the image decides: one without the transparency
            // flag sets the index back to -1.
            transparent = control[0] == 4 && (control[1] & 1) ? control[4] : -1;
            if (control[5] != 0 && !SkipSubBlocks(source)) {
                report.error = "GIF: the file ends inside an extension";
                return false;
            }
        } else if (!SkipSubBlocks(source)) {
            report.error = "GIF: the file ends inside an extension";
            return false;
        }
    }
    uint8_t descriptor[9];
    if (source.read(descriptor, sizeof descriptor) != sizeof descriptor) {
        report.error = "GIF: the file ends inside the image descriptor";
        return false;
    }
    Frame frame;
    frame.left = Little16(descriptor);
    frame.top = Little16(descriptor + 2);
    frame.width = Little16(descriptor + 4);
    frame.height = Little16(descriptor + 6);
    frame.interlaced = (descriptor[8] & 0x40) != 0;
    Colour local[256];
    int localSize = 0;
    if ((descriptor[8] & 0x80) && !ReadTable(source, descriptor[8], local, localSize)) {
        report.error = "GIF: the file ends inside the image's colour table";
        return false;
    }
    // The image's own table wins over the global one. A table that was read has at least 2
    // entries, so a size of 0 means there was none.
    const Colour* table = localSize ? local : global;
    const int tableSize = localSize ? localSize : globalSize;
    uint8_t minimumBits = 0;
    if (source.read(&minimumBits, 1) != 1) {
        report.error = "GIF: the file ends before the image data";
        return false;
    }
    // The limits keep literals within a byte and the starting code width at 3 to 9 bits, which
    // DecodeFrame's tables and CodeReader rely on.
    if (minimumBits < 2 || minimumBits > 8) {
        report.error = "GIF: an LZW code size of " + std::to_string(minimumBits) + " bits (2 to 8 are valid)";
        return false;
    }
    if (frame.width == 0 || frame.height == 0) {
        report.error = "GIF: the image has no pixels (" + std::to_string(frame.width) + " x " +
                       std::to_string(frame.height) + ")";
        return false;
    }
    ImageLayout layout;
    // The output has the size of the screen, not of the frame; DecodeFrame cuts whatever part of
    // the frame lies outside.
    layout.width = screenWidth;
    layout.height = screenHeight;
    layout.channels = transparent >= 0 ? 4 : 3;
    const std::string reason = CheckLayout(layout.width, layout.height, layout.channels);
    if (!reason.empty()) {
        report.error = "GIF: " + reason;
        return false;
    }
    uint8_t* pixels = allocate(layout);
    if (!pixels) {
        report.error = "out of memory for the image";
        return false;
    }
    // Outside the frame: the background colour, or clear where there is alpha.
    const Colour fill = background < globalSize ? global[background] : Colour();
    const size_t count = (size_t)layout.width * layout.height;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * layout.channels;
        p[0] = fill.r;
        p[1] = fill.g;
        p[2] = fill.b;
        // Alpha starts at 0, so whatever the frame does not reach, including rows lost to a broken
        // stream, stays clear.
        if (layout.channels == 4)
            p[3] = 0;
    }
    bool badIndex = false;
    const std::string stopped =
        DecodeFrame(source, minimumBits, frame, table, tableSize, transparent, layout, pixels, badIndex);
    if (!stopped.empty())
        report.warnings += "GIF: " + stopped + "\n";
    if (badIndex)
        report.warnings += "GIF: indexes past the colour table read as black\n";
    // Each warning added above ends in a newline to separate it from the next; the final one is
    // taken off.
    if (!report.warnings.empty())
        report.warnings.pop_back();
    return true;
}

}  // namespace codecs
