/*
 * Reads a palette of up to 256 colours from one of three file layouts and hands it out as planes
 * of red, green and blue. ReadPaletteFromSource picks the reader by kind and lets it fill a local
 * copy, which reaches the caller only on success. The readers pull bytes in order through the
 * source's callbacks and stop at the first error. A source over memory serves the same callbacks
 * without a file.
 */
#include "exporters/indexedexport/PaletteFiles.h"

#include <string.h>

#include "hostapi/HostTypes.h"

namespace indexedexport {

namespace {

constexpr int16_t kBadSignature = -1;
constexpr int16_t kNotRgb = -2;

// Exactly count bytes, or the source's error, or eofErr.
int16_t ReadExact(const PaletteByteSource& source, uint8_t* bytes, int32_t count) {
    int32_t got = 0;
    int16_t error = source.read(source.context, bytes, count, &got);
    if (error != 0) return error;
    // The source may report a short read without an error of its own, so the count is compared
    // here as well.
    return got == count ? static_cast<int16_t>(noErr) : static_cast<int16_t>(eofErr);
}

int16_t ReadBigWord(const PaletteByteSource& source, int32_t& value) {
    uint8_t bytes[2];
    int16_t error = ReadExact(source, bytes, 2);
    value = bytes[0] << 8 | bytes[1];
    return error;
}

inline void SetEntry(uint8_t* palette, int32_t i, uint8_t red, uint8_t green, uint8_t blue) {
    palette[i] = red;
    palette[256 + i] = green;
    palette[512 + i] = blue;
}

int16_t ReadSwatches(const PaletteByteSource& source, uint8_t* palette, int32_t& count) {
    int32_t version = 0, colours = 0;
    int16_t error = ReadBigWord(source, version);
    if (error != 0) return error;
    if (version != 1) return kBadSignature;
    if ((error = ReadBigWord(source, colours)) != 0) return error;
    // Surplus colours are left unread; a count of 0 succeeds with an empty palette.
    if (colours > 256) colours = 256;
    for (int32_t i = 0; i < colours; ++i) {
        uint8_t record[10];
        if ((error = ReadExact(source, record, 10)) != 0) return error;
        // The first word of a record is its colour space, where 0 is RGB. One other record refuses
        // the whole file. The last word of the record is not used for RGB.
        if ((record[0] << 8 | record[1]) != 0) return kNotRgb;
        // The low byte of each 16-bit value: v x 257 keeps both bytes equal.
        SetEntry(palette, i, record[3], record[5], record[7]);
    }
    count = colours;
    return noErr;
}

int16_t ReadRiff(const PaletteByteSource& source, uint8_t* palette, int32_t& count) {
    uint8_t tag[4];
    int16_t error = ReadExact(source, tag, 4);
    if (error != 0) return error;
    if (memcmp(tag, "RIFF", 4) != 0) return kBadSignature;
    if ((error = source.skip(source.context, 4)) != 0) return error;
    if ((error = ReadExact(source, tag, 4)) != 0) return error;
    if (memcmp(tag, "PAL ", 4) != 0) return kBadSignature;
    // These ten bytes are the data chunk's tag and size, four each, and the two-byte palette
    // version. The entry count follows, low byte first.
    if ((error = source.skip(source.context, 10)) != 0) return error;
    uint8_t word[2];
    if ((error = ReadExact(source, word, 2)) != 0) return error;
    int32_t entries = word[0] | word[1] << 8;
    if (entries > 256) entries = 256;
    uint8_t data[256 * 4];
    if ((error = ReadExact(source, data, entries * 4)) != 0) return error;
    // Each entry is four bytes, red, green, blue and a flag byte that is dropped.
    for (int32_t i = 0; i < entries; ++i) SetEntry(palette, i, data[i * 4], data[i * 4 + 1], data[i * 4 + 2]);
    count = entries;
    return noErr;
}

// A colour table is its 768 bytes and nothing more: a longer file (a
// picture, say) is not one, whatever its first bytes are.
int16_t ReadColourTable(const PaletteByteSource& source, uint8_t* palette, int32_t& count) {
    uint8_t data[769];
    int32_t got = 0;
    // Asking for one byte more than a table holds shows whether the file goes on: 769 bytes
    // received means it is too long.
    int16_t error = source.read(source.context, data, 769, &got);
    if (error != 0) return error;
    if (got < 768) return static_cast<int16_t>(eofErr);
    if (got > 768) return kBadSignature;
    for (int32_t i = 0; i < 256; ++i) SetEntry(palette, i, data[i * 3], data[i * 3 + 1], data[i * 3 + 2]);
    count = 256;
    return noErr;
}

int16_t ReadMemory(void* context, uint8_t* bytes, int32_t count, int32_t* got) {
    MemoryPaletteSource& memory = *static_cast<MemoryPaletteSource*>(context);
    int32_t available = memory.size - memory.position;
    int32_t n = count < available ? count : available;
    // After a skip past the end available is negative: size 10 and position 14 give -4, which
    // becomes a read of 0 bytes.
    if (n < 0) n = 0;
    if (n > 0) memcpy(bytes, memory.bytes + memory.position, n);
    memory.position += n;
    *got = n;
    return noErr;
}

int16_t SkipMemory(void* context, int32_t count) {
    MemoryPaletteSource& memory = *static_cast<MemoryPaletteSource*>(context);
    // A place past the end is allowed, as in a file; the next read is short.
    memory.position += count;
    return noErr;
}

}  // namespace

PaletteByteSource MakeMemorySource(MemoryPaletteSource& memory) {
    // The source keeps a pointer to memory, whose position moves with each read, so memory has to
    // outlive the source.
    PaletteByteSource source = {&memory, ReadMemory, SkipMemory};
    return source;
}

int16_t ReadPaletteFromSource(const PaletteByteSource& source, uint32_t kind, uint8_t palette[768], int32_t& count) {
    // Read into a copy, so a failure leaves the caller's palette as it was.
    uint8_t entries[768];
    // Entries past the count stay black, and success replaces all 768 bytes of the caller's
    // palette.
    memset(entries, 0, sizeof entries);
    int32_t entryCount = 0;
    int16_t error;
    if (kind == kPaletteSwatches) error = ReadSwatches(source, entries, entryCount);
    else if (kind == kPaletteRiff) error = ReadRiff(source, entries, entryCount);
    else error = ReadColourTable(source, entries, entryCount);
    if (error != noErr) return error;
    memcpy(palette, entries, sizeof entries);
    count = entryCount;
    return noErr;
}

}  // namespace indexedexport
