// Header checks and the raw and packed readers of layered-image files. Every
// read is bounded by the bytes actually held: the file's own lengths and
// counts only ever narrow what is read, never widen it.

#include "kits/layered/LayeredImage.h"

#include <stdint.h>
#include <string.h>

#include "hostapi/SupportLibrary.h"

namespace {

// Compared with the first four bytes read high byte first, so the file begins 4C 51 4C 4D.
constexpr uint32 kSignature = 0x4C514C4D;    // LQLM
constexpr uint32 kSplitFirst = 0x4C514D31;   // LQM1
constexpr uint32 kSplitSecond = 0x4C514D32;  // LQM2

LayeredStatus Result(int16 result) { LayeredStatus s; s.result = result; return s; }
// The result says only that the cause is in message; Result is for failures with a code of their
// own.
LayeredStatus Message(int16 message) { LayeredStatus s; s.result = resultAlreadyReported; s.message = message; return s; }

// The bytes are borrowed, not copied: the caller keeps them alive until the file is closed, and
// MemoryClose frees this record only.
struct MemoryFile {
    const uint8* bytes;
    size_t size;
    size_t position;
};

// Gives fewer bytes than asked at the end and 0 once nothing is left. position never passes size,
// so the subtraction cannot wrap.
int32 MemoryRead(void* context, void* buffer, int32 count)
{
    MemoryFile* f = (MemoryFile*)context;
    if (count <= 0)
        return 0;
    size_t left = f->size - f->position;
    size_t n = (size_t)count < left ? (size_t)count : left;
    if (n)   // an empty file may have no bytes at all
        memcpy(buffer, f->bytes + f->position, n);
    f->position += n;
    return (int32)n;
}

bool MemorySkip(void* context, uint32 count)
{
    MemoryFile* f = (MemoryFile*)context;
    if (count > f->size - f->position)
        return false;
    f->position += count;
    return true;
}

void MemoryClose(void* context) { delete (MemoryFile*)context; }

// Rows of all used channels in file order: groups of whole rows of at most
// kLayeredMaxRead packed bytes, each read at once and unpacked row by row.
LayeredStatus DecodeRowGroups(LayeredMap* map, const uint16* counts, uint32 rowCount, uint8* buffer)
{
    uint8* work = (uint8*)NewPtr(kLayeredMaxRead);
    if (!work)
        return Result(memFullErr);
    LayeredStatus status;
    const int32 columns = map->columns;
    uint32 row = 0;
    while (row < rowCount) {
        uint32 end = row;
        int32 groupBytes = 0;
        // Adds whole rows while they fit the work buffer. If the limit were 100, counts of 40, 50
        // and 30 would give one group of 90 bytes and then one of 30.
        while (end < rowCount && groupBytes + counts[end] <= kLayeredMaxRead)
            groupBytes += counts[end++];
        // Without the end == row test, a row too long for the buffer would give an empty group
        // again and again and the loop would never end.
        if (end == row || !ReadExact(map->file, work, (uint32)groupBytes)) {
            status = Message(layeredMessageReadError);   // a row longer than one read, or a short read
            break;
        }
        int32 used = 0;
        for (; row < end; ++row) {
            // Each row starts where the one before stopped, so the counts only size the group's
            // read. The offset is computed as size_t.
            int32 n = UnpackRow(work + used, groupBytes - used, buffer + (size_t)row * columns, columns);
            if (n < 0)
                break;
            used += n;
        }
        // The inner loop stops short of end only when a row did not unpack.
        if (row < end) {
            status = Message(layeredMessageReadError);
            break;
        }
    }
    DisposePtr((Ptr)work);
    return status;
}

// The byte counts of all rows of all channels come before the packed data. With 5 channels of 100
// rows and 2 used, 400 bytes of counts are read and the other 600 skipped, which leaves the file
// at the first packed row.
LayeredStatus ReadPackedMap(LayeredMap* map, uint8* buffer)
{
    const uint32 usedRows = (uint32)map->channelsUsed * (uint32)map->rows;
    uint16* counts = (uint16*)NewPtr((int32)(usedRows * 2));
    if (!counts)
        return Result(memFullErr);
    LayeredStatus status;
    // Computed in 64 bits and checked before it is narrowed to the 32 bits that SkipBytes takes.
    const uint64_t otherCounts = (uint64_t)(map->channelCount - map->channelsUsed) * (uint64_t)map->rows * 2;
    if (!ReadBigEndian16Array(map->file, counts, usedRows) || otherCounts > 0xFFFFFFFFu ||
        !SkipBytes(map->file, (uint32)otherCounts))
        status = Message(layeredMessageReadError);
    else
        status = DecodeRowGroups(map, counts, usedRows, buffer);
    DisposePtr((Ptr)counts);
    return status;
}

}  // namespace

// Null bytes become an empty file: opening still succeeds, and the first read fails instead.
bool OpenLayeredMemory(const uint8* bytes, size_t size, LayeredFile* file)
{
    file->context = new MemoryFile{bytes, bytes ? size : 0, 0};
    file->read = &MemoryRead;
    file->skip = &MemorySkip;
    file->close = &MemoryClose;
    return true;
}

// Clearing context makes a second close harmless. Other copies of this LayeredFile still hold the
// freed context and must not be used or closed.
void CloseLayeredFile(LayeredFile* file)
{
    if (file->context && file->close)
        file->close(file->context);
    file->context = nullptr;
}

// Reads in pieces of at most kLayeredMaxRead. A short piece fails the whole read and may leave the
// buffer partly filled; a count of 0 succeeds without touching the file.
bool ReadExact(const LayeredFile& file, void* buffer, uint32 count)
{
    uint8* p = (uint8*)buffer;
    while (count > 0) {
        int32 piece = count < (uint32)kLayeredMaxRead ? (int32)count : kLayeredMaxRead;
        int32 got = file.read(file.context, p, piece);
        if (got != piece)
            return false;
        p += piece;
        count -= (uint32)piece;
    }
    return true;
}

// Built byte by byte, so the host's byte order does not matter: 00 00 03 00 gives 768. A failed
// read sets value to 0.
bool ReadBigEndian32(const LayeredFile& file, uint32* value)
{
    uint8 b[4];
    if (!ReadExact(file, b, 4)) {
        *value = 0;
        return false;
    }
    *value = (uint32)b[0] << 24 | (uint32)b[1] << 16 | (uint32)b[2] << 8 | b[3];
    return true;
}

bool ReadBigEndian16(const LayeredFile& file, uint16* value)
{
    uint8 b[2];
    if (!ReadExact(file, b, 2)) {
        *value = 0;
        return false;
    }
    *value = (uint16)(b[0] << 8 | b[1]);
    return true;
}

bool ReadBigEndian16Array(const LayeredFile& file, uint16* values, uint32 count)
{
    // The limit keeps count * 2 from wrapping to a small size that would read too little for the
    // loop below.
    if (count > 0x7FFFFFFFu / 2 || !ReadExact(file, values, count * 2))
        return false;
    const uint8* b = (const uint8*)values;
    for (uint32 i = 0; i < count; ++i) {
        uint8 hi = b[2 * i], lo = b[2 * i + 1];   // read both before the in-place store
        values[i] = (uint16)(hi << 8 | lo);
    }
    return true;
}

bool SkipBytes(const LayeredFile& file, uint32 count)
{
    return count == 0 || file.skip(file.context, count);
}

// The limit on the sides is what keeps LayeredMapBytes and the row arithmetic within 32 bits.
bool ValidateMapHeader(uint32 channelCount, uint32 rows, uint32 columns, uint32 colourMode)
{
    return channelCount >= 1 && rows >= 1 && rows <= (uint32)kLayeredMaxSide && columns >= 1 &&
           columns <= (uint32)kLayeredMaxSide && colourMode <= 9;
}

// Unpacks one row and gives the source bytes used, or -1 when the data ends early or a run passes
// the row's end. For 6 columns, 02 0A 0B 0C FE 07 copies three bytes, then repeats 07 three times
// (FE is -2, and 1 + 2 = 3), and the result is 6.
int32 UnpackRow(const uint8* source, int32 sourceBytes, uint8* destination, int32 columns)
{
    int32 in = 0, out = 0;
    while (out < columns) {
        if (in >= sourceBytes)
            return -1;
        const int32 control = (int8)source[in++];
        if (control >= 0) {
            const int32 n = control + 1;
            if (n > columns - out || n > sourceBytes - in)
                return -1;
            memcpy(destination + out, source + in, (size_t)n);
            in += n;
            out += n;
        } else {
            const int32 n = 1 - control;
            // -128 is refused as an error, so a repeat covers 2 to 128 bytes.
            if (control == -128 || n > columns - out || in >= sourceBytes)
                return -1;
            memset(destination + out, source[in++], (size_t)n);
            out += n;
        }
    }
    return in;
}

// The map's previous file is closed first, even if the new path then fails to open.
LayeredStatus LoadDisplacementMap(LayeredMap* map, const char* path)
{
    CloseLayeredMap(map);
    LayeredFile file;
    if (!path || !OpenLayeredFile(path, &file))
        return Result(layeredFileNotFound);
    return LoadDisplacementMap(map, file);
}

// The map takes over the opened file, on failure too, so the caller must not close its own copy.
// On success the file stays open at the first byte of image data, where ReadMapData continues.
LayeredStatus LoadDisplacementMap(LayeredMap* map, const LayeredFile& opened)
{
    // When the map already holds this same file, closing it would free the context about to be
    // read.
    if (map->file.context != opened.context)
        CloseLayeredMap(map);
    map->file = opened;
    // Until a load succeeds, LayeredMapBytes gives 0 and ReadMapData refuses the map.
    map->channelsUsed = 0;
    const LayeredFile& file = map->file;
    LayeredStatus status;
    uint32 signature = 0, rows = 0, columns = 0, length = 0;
    uint16 version = 0, channels = 0, bits = 0, mode = 0, compression = 0;
    uint8 reserved[6];
    // The conditions themselves read the file, so their order is the order of the header's fields;
    // the first one that fails decides the status.
    if (!ReadBigEndian32(file, &signature)) {
        status = Result(layeredNoSignature);
    } else if (signature == kSplitFirst || signature == kSplitSecond) {
        status = Message(layeredMessageSplit);
    } else if (signature != kSignature) {
        status = Result(layeredBadHeader);
    } else if (!ReadBigEndian16(file, &version) || version != 1) {
        status = Result(layeredBadVersion);
    } else if (!ReadExact(file, reserved, sizeof reserved) || !ReadBigEndian16(file, &channels) ||
               !ReadBigEndian32(file, &rows) || !ReadBigEndian32(file, &columns) ||
               !ReadBigEndian16(file, &bits) || !ReadBigEndian16(file, &mode)) {
        status = Message(layeredMessageReadError);
    } else if (bits != 8) {
        status = Message(layeredMessageBitmap);
    } else if (!ValidateMapHeader(channels, rows, columns, mode)) {
        status = Result(layeredBadHeader);
    } else if (!ReadBigEndian32(file, &length)) {
        // The first section's length is read apart from its skip so that mode 2 can be checked
        // against it; the two sections after it are skipped unseen.
        status = Message(layeredMessageReadError);
    } else if (mode == 2 && length != 768) {
        status = Result(layeredBadHeader);
    } else if (!SkipBytes(file, length) || !ReadBigEndian32(file, &length) || !SkipBytes(file, length) ||
               !ReadBigEndian32(file, &length) || !SkipBytes(file, length) ||
               !ReadBigEndian16(file, &compression)) {
        status = Message(layeredMessageReadError);   // lengths are unsigned; skips stop at the file's end
    } else if (compression > 1) {
        status = Result(layeredBadVersion);
    }
    if (!status.ok()) {
        CloseLayeredMap(map);
        return status;
    }
    map->channelCount = channels;
    map->rows = (int32)rows;
    map->columns = (int32)columns;
    map->colourMode = (int16)mode;
    // One channel stays one; 2 or more give 2, and the rest are not decoded.
    map->channelsUsed = channels < 2 ? (int16)channels : 2;
    map->packedRows = compression == 1;
    return status;
}

// Room for the used channels one after another plus one spare row: 2 channels of 100 rows by 50
// columns need 201 x 50 = 10050 bytes. The readers here fill only the first 10000.
uint32 LayeredMapBytes(const LayeredMap& map)
{
    if (map.channelsUsed <= 0 || map.rows <= 0 || map.columns <= 0)
        return 0;
    // At most (2 x 30000 + 1) x 30000: fits 32 bits.
    return ((uint32)map.channelsUsed * (uint32)map.rows + 1) * (uint32)map.columns;
}

// Works once per load: the file is closed whatever the outcome, even when the buffer is too small,
// so another try needs a new LoadDisplacementMap.
LayeredStatus ReadMapData(LayeredMap* map, uint8* buffer, uint32 bufferBytes)
{
    LayeredStatus status;
    const uint32 needed = LayeredMapBytes(*map);
    if (!map->file.IsOpen() || needed == 0)
        status = Message(layeredMessageReadError);
    else if (!buffer || bufferBytes < needed)
        status = Result(layeredBadBufferSize);
    else if (map->packedRows)
        status = ReadPackedMap(map, buffer);
    else if (!ReadExact(map->file, buffer, needed - (uint32)map->columns))
        status = Message(layeredMessageReadError);
    CloseLayeredMap(map);
    return status;
}

void CloseLayeredMap(LayeredMap* map)
{
    CloseLayeredFile(&map->file);
}
