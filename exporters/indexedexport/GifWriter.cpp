/*
 * Turns one image of palette indexes into a GIF89a byte stream. GIF89aWriter writes the header,
 * colour table and optional extensions itself, then feeds pixel rows to an LZW encoder, whose
 * codes are packed into a bit buffer and leave as length-prefixed sub-blocks. LzwStart has to run
 * before LzwEncode, and LzwFinish before GifSinkFlushCodes, or the last codes never reach the
 * file. Plain bytes and sub-blocks go through the same GifSinkWrite, so its sticky error lets the
 * steps run on after a failure without writing more.
 */
#include "exporters/indexedexport/GifWriter.h"

#include <string.h>

#include <new>

#include "hostapi/HostTypes.h"

namespace indexedexport {

namespace {

// A sub-block is 255 bytes of codes.
constexpr int32_t kBlockBits = 255 * 8;
// Codes enter the table below this one; at it the table counts as full.
constexpr int32_t kLzwFullCode = 4093;

// The nothrow form answers null when memory runs out, which GIF89aWriter turns into memFullErr; a
// throwing new would leave the function past its releases.
void* AllocateDefault(void*, size_t bytes) { return ::operator new(bytes, std::nothrow); }
void ReleaseDefault(void*, void* block) { ::operator delete(block); }

void PutByte(GifBitSink& out, uint8_t value) { GifSinkWrite(out, &value, 1); }

void PutWord(GifBitSink& out, int32_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value & 255), static_cast<uint8_t>((value >> 8) & 255)};
    GifSinkWrite(out, bytes, 2);
}

void WriteComment(GifBitSink& out, const char* caption) {
    static const uint8_t kIntroducer[2] = {0x21, 0xFE};
    GifSinkWrite(out, kIntroducer, 2);
    size_t remaining = strlen(caption);
    const uint8_t* text = reinterpret_cast<const uint8_t*>(caption);
    // A length byte holds at most 255, so a caption of 300 characters goes out as 255 and then 45.
    // The zero byte after the loop ends the extension, also for an empty caption.
    while (remaining > 0) {
        uint8_t length = static_cast<uint8_t>(remaining > 255 ? 255 : remaining);
        PutByte(out, length);
        GifSinkWrite(out, text, length);
        text += length;
        remaining -= length;
    }
    PutByte(out, 0);
}

void WriteTransparency(GifBitSink& out, int16_t transparentIndex) {
    // The 0x01 is the flag that makes the index count as transparent; the two zeros after it are
    // the delay.
    const uint8_t extension[8] = {0x21, 0xF9, 0x04, 0x01, 0, 0, static_cast<uint8_t>(transparentIndex), 0};
    GifSinkWrite(out, extension, 8);
}

// Enters (prefix, character) as the next code when the table has room and
// widens the codes when the decoder's table reaches the current width.
// Answers false when the table is full.
inline bool EnterCode(LzwEncoder& encoder, int32_t prefix, int32_t character) {
    if (encoder.nextCode >= kLzwFullCode) return false;
    int32_t code = encoder.nextCode++;
    encoder.codeTable[code * 2] = static_cast<int16_t>(prefix);
    encoder.codeTable[code * 2 + 1] = static_cast<int16_t>(character);
    // With a minimum code size of 2 the first free code is 6 at 3 bits. Entering 8 widens the
    // codes to 4 bits; entering 7 does not, because the decoder's table runs one entry behind.
    if (code == (1 << encoder.codeSize) && encoder.codeSize < 12) ++encoder.codeSize;
    return true;
}

void ResetTable(LzwEncoder& encoder) {
    encoder.codeSize = encoder.minimumCodeSize + 1;
    encoder.nextCode = encoder.clearCode + 2;
    // Emptying the slots is enough: old entries stay in codeTable, but a search reaches an entry
    // only through a slot.
    memset(encoder.hashSlots, 0, sizeof(int16_t) * kLzwHashSlots);
}

}  // namespace

// ---- bit sink -----------------------------------------------------------------

void GifSinkStart(GifBitSink& bitSink, const GifByteSink& sink) {
    memset(bitSink.buffer, 0, sizeof bitSink.buffer);
    bitSink.bits = 0;
    bitSink.sink = &sink;
    bitSink.error = noErr;
}

void GifSinkWrite(GifBitSink& bitSink, const uint8_t* bytes, int32_t count) {
    if (bitSink.error != noErr || count <= 0) return;
    if (bitSink.sink->write(bitSink.sink->context, bytes, count) != count) bitSink.error = writErr;
}

namespace {

// Writes the first 255 bytes as a sub-block and moves the rest to the front.
void FlushBlock(GifBitSink& bitSink) {
    PutByte(bitSink, 255);
    GifSinkWrite(bitSink, bitSink.buffer, 255);
    // A 12-bit code added at bit 2039 ends at bit 2051, so 11 bits spill into bytes 255 and 256.
    // They become bytes 0 and 1, and bits drops to 11.
    bitSink.buffer[0] = bitSink.buffer[255];
    bitSink.buffer[1] = bitSink.buffer[256];
    bitSink.buffer[2] = 0;
    bitSink.bits -= kBlockBits;
}

inline void PutCode(GifBitSink& bitSink, int32_t code, int32_t codeBits) {
    int32_t byte = bitSink.bits >> 3;
    // At most 12 + 7 bits: three bytes, and the one after them cleared.
    uint32_t value = static_cast<uint32_t>(code) << (bitSink.bits & 7);
    // The first byte is shared with the previous code, so it is ORed; the others are overwritten.
    // Code 5 in 3 bits at bit 6 gives 320: 0x40 joins this byte, 0x01 starts the next, and bits
    // becomes 9.
    bitSink.buffer[byte] = static_cast<uint8_t>(bitSink.buffer[byte] | (value & 255));
    bitSink.buffer[byte + 1] = static_cast<uint8_t>(value >> 8);
    bitSink.buffer[byte + 2] = static_cast<uint8_t>(value >> 16);
    bitSink.bits += codeBits;
    bitSink.buffer[(bitSink.bits >> 3) + 1] = 0;
    if (bitSink.bits >= kBlockBits) FlushBlock(bitSink);
}

}  // namespace

void GifSinkPutCode(GifBitSink& bitSink, int32_t code, int32_t codeBits) { PutCode(bitSink, code, codeBits); }

void GifSinkFlushCodes(GifBitSink& bitSink) {
    // A sub-block of length zero would end the image data, so nothing is written when no bits
    // wait. PutCode keeps bits below 2040, so the rounded-up length fits its byte.
    if (bitSink.bits <= 0) return;
    int32_t bytes = (bitSink.bits + 7) / 8;
    PutByte(bitSink, static_cast<uint8_t>(bytes));
    GifSinkWrite(bitSink, bitSink.buffer, bytes);
    bitSink.bits = 0;
    memset(bitSink.buffer, 0, sizeof bitSink.buffer);
}

// ---- LZW encoder --------------------------------------------------------------

void LzwStart(LzwEncoder& encoder, int32_t minimumCodeSize, int16_t* hashSlots, int16_t* codeTable,
              GifBitSink& out) {
    encoder.minimumCodeSize = minimumCodeSize;
    encoder.clearCode = 1 << minimumCodeSize;
    encoder.endCode = encoder.clearCode + 1;
    encoder.prefix = -1;
    encoder.hashSlots = hashSlots;
    encoder.codeTable = codeTable;
    for (int32_t code = 0; code < kLzwCodes; ++code) {
        codeTable[code * 2] = -1;
        codeTable[code * 2 + 1] = static_cast<int16_t>(code <= encoder.endCode ? code : 0);
    }
    ResetTable(encoder);
    // The stream opens with a clear code, already at the starting width of minimumCodeSize + 1
    // bits.
    GifSinkPutCode(out, encoder.clearCode, encoder.codeSize);
}

void LzwEncode(LzwEncoder& encoder, const uint8_t* indexes, int32_t count, GifBitSink& out) {
    if (count <= 0) return;
    int32_t prefix = encoder.prefix;
    int32_t i = 0;
    // The very first pixel only becomes the prefix. Later calls carry on from the saved prefix, so
    // strings run across row ends and all rows form one code stream.
    if (prefix < 0) prefix = indexes[i++];
    int16_t* const slots = encoder.hashSlots;
    int16_t* const table = encoder.codeTable;
    int32_t nextCode = encoder.nextCode;
    int32_t codeSize = encoder.codeSize;
    for (; i < count; ++i) {
        const int32_t character = indexes[i];
        const int32_t step = prefix + 1;
        // An entry is (prefix, character) as two int16: one 32-bit compare.
        const uint32_t key = static_cast<uint16_t>(prefix) | static_cast<uint32_t>(character) << 16;
        // character x 32 + prefix + 1 stays below 2 x 8191.
        int32_t slot = character * 32 + step;
        if (slot >= kLzwHashSlots) slot -= kLzwHashSlots;
        int32_t code;
        // The search ends because at most about half of the slots are ever filled, and 8191 is
        // prime, so any step reaches every slot. Zero can mark an empty slot since entered codes
        // start above endCode.
        while ((code = slots[slot]) != 0) {
            uint32_t entry;
            memcpy(&entry, table + code * 2, sizeof entry);
            if (entry == key) break;
            slot += step;
            if (slot >= kLzwHashSlots) slot -= kLzwHashSlots;
        }
        if (code != 0) {
            prefix = code;
            continue;
        }
        // With a full table this stores a code that has no entry, which does no harm: the
        // ResetTable below clears the slot before the next search.
        slots[slot] = static_cast<int16_t>(nextCode);
        // The prefix leaves at the current width; widening comes after it, because the decoder can
        // only widen once it has read this code.
        PutCode(out, prefix, codeSize);
        if (nextCode < kLzwFullCode) {
            memcpy(table + nextCode * 2, &key, sizeof key);
            if (nextCode == (1 << codeSize) && codeSize < 12) ++codeSize;
            ++nextCode;
        } else {
            // The clear code still uses the old width, as the decoder switches back only after
            // reading it.
            PutCode(out, encoder.clearCode, codeSize);
            ResetTable(encoder);
            nextCode = encoder.nextCode;
            codeSize = encoder.codeSize;
        }
        prefix = character;
    }
    encoder.nextCode = nextCode;
    encoder.codeSize = codeSize;
    encoder.prefix = prefix;
}

void LzwFinish(LzwEncoder& encoder, GifBitSink& out) {
    if (encoder.prefix >= 0) {
        GifSinkPutCode(out, encoder.prefix, encoder.codeSize);
        // The decoder enters one more code on this emission; a full table
        // enters nothing and needs no clear before the end.
        EnterCode(encoder, encoder.prefix, 0);
    }
    // The width may just have grown: if the entry above was code 8 at 3 bits, the end code takes
    // 4. Without any pixels it directly follows the clear code.
    GifSinkPutCode(out, encoder.endCode, encoder.codeSize);
    encoder.prefix = -1;
}

// Five colours need 3 bits, a table of 8 entries; 256 colours need 8.
int32_t GifTableBits(int32_t colourCount) {
    int32_t count = colourCount < 2 ? 2 : colourCount;
    int32_t bits = 1;
    while ((1 << bits) < count) ++bits;
    return bits;
}

// ---- the file -----------------------------------------------------------------

int16_t GIF89aWriter(const GifByteSink& sink, const GifImage& image, const GifTableAllocator* allocator) {
    GifBitSink out;
    GifSinkStart(out, sink);
    if (!sink.rewind(sink.context)) return writErr;

    const int32_t count = image.colourCount < 2 ? 2 : (image.colourCount > 256 ? 256 : image.colourCount);
    const int32_t tableBits = GifTableBits(count);
    const int32_t minimumCodeSize = tableBits < 2 ? 2 : tableBits;

    static const uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    GifSinkWrite(out, kSignature, 6);
    PutWord(out, image.columns);
    PutWord(out, image.rows);
    // Equals 128 + 17 x (tableBits - 1): the flag for a global table, with tableBits - 1 in both
    // three-bit size fields. One bit gives 0x80, eight bits give 0xF7.
    PutByte(out, static_cast<uint8_t>(17 * tableBits + 111));
    // Background: entry 255, or the table's last entry when it is smaller,
    // since decoders refuse an index outside the table.
    PutByte(out, static_cast<uint8_t>((1 << tableBits) - 1));
    PutByte(out, 0);

    uint8_t table[256 * 3];
    const int32_t entries = 1 << tableBits;
    for (int32_t i = 0; i < entries; ++i) {
        bool used = i < count;
        // The palette is planar but the file wants red, green, blue together. Entries past count
        // are black: 5 colours fill a table of 8, so 5 to 7 are zero.
        table[i * 3] = used ? image.palette[i] : 0;
        table[i * 3 + 1] = used ? image.palette[256 + i] : 0;
        table[i * 3 + 2] = used ? image.palette[512 + i] : 0;
    }
    GifSinkWrite(out, table, entries * 3);

    if (image.caption) WriteComment(out, image.caption);
    if (image.transparentIndex != -1) WriteTransparency(out, image.transparentIndex);

    PutByte(out, 0x2C);
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, image.columns);
    PutWord(out, image.rows);
    PutByte(out, image.interlace ? 0x40 : 0);

    GifTableAllocator fallback = {nullptr, AllocateDefault, ReleaseDefault};
    const GifTableAllocator& memory = allocator ? *allocator : fallback;
    // The byte sizes are those of kLzwHashSlots int16 values and of kLzwCodes pairs of them, and
    // must change with those constants.
    int16_t* hashSlots = static_cast<int16_t*>(memory.allocate(memory.context, 16382));
    int16_t* codeTable = static_cast<int16_t*>(memory.allocate(memory.context, 16384));
    // Either request may fail alone, so the one that succeeded is given back. An earlier write
    // error takes precedence over memFullErr.
    if (!hashSlots || !codeTable) {
        if (hashSlots) memory.release(memory.context, hashSlots);
        if (codeTable) memory.release(memory.context, codeTable);
        return out.error != noErr ? out.error : static_cast<int16_t>(memFullErr);
    }

    // Two colours need only 1 bit, but GIF requires a code size of at least 2 here, so their clear
    // code is 4.
    PutByte(out, static_cast<uint8_t>(minimumCodeSize));
    LzwEncoder encoder;
    LzwStart(encoder, minimumCodeSize, hashSlots, codeTable, out);
    // Ten interlaced rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The encoder is
    // not restarted between passes.
    static const int32_t kPassStart[4] = {0, 4, 2, 1};
    static const int32_t kPassStep[4] = {8, 8, 4, 2};
    const int32_t passes = image.interlace ? 4 : 1;
    for (int32_t pass = 0; pass < passes && out.error == noErr; ++pass) {
        int32_t step = image.interlace ? kPassStep[pass] : 1;
        for (int32_t row = image.interlace ? kPassStart[pass] : 0; row < image.rows; row += step) {
            LzwEncode(encoder, image.indexes + static_cast<ptrdiff_t>(row) * image.stride, image.columns, out);
            if (out.error != noErr) break;
        }
    }
    // Also runs after a failed write, when the sink drops everything, so both tables are released
    // on the one path below.
    LzwFinish(encoder, out);
    GifSinkFlushCodes(out);
    PutByte(out, 0);
    PutByte(out, 0x3B);

    memory.release(memory.context, hashSlots);
    memory.release(memory.context, codeTable);
    return out.error;
}

}  // namespace indexedexport
