// Targa files: reading and writing behind a byte source and sink.
#include "TargaFile.h"

#include <algorithm>
#include <cstring>

namespace targa {

// Reads and writes Targa images in bands of rows through the caller's byte source and sink,
// working only in buffers the caller supplies. To read, ReadStart checks the file and fills Reader
// and ReadInfo, ReadHostBlock may fetch the host's block, BeginData moves to the pixels, and
// ReadBand is called until it reports no rows. To write, ComputeLayout fixes the offsets,
// WriteSetup and WriteStart prepare the state and header, NextWriteBand and WriteBand alternate,
// and WriteEnd adds the trailing areas. Reader and Writer carry buffer fill and finished rows from
// call to call, so the order matters.
const char kSignature[17] = "TRUEVISION-XFILE";

namespace {

// Targa numbers are stored low byte first: 0x00, 0x01 reads as 256.
uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
void Put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }

// Reads exactly count bytes at offset; anything less is damage.
int16_t ReadAt(const ByteSource& source, uint32_t offset, void* buffer, uint32_t count)
{
    if (source.seek(source.context, offset) != kOk)
        return kCannotRead;
    // The count goes in as the bytes wanted and comes back as the bytes delivered, so a short read
    // without an error code is still caught.
    uint32_t got = count;
    if (source.read(source.context, buffer, &got) != kOk || got != count)
        return kCannotRead;
    return kOk;
}

// A sink error and a short write both come back as kWriteError; the sink's own code is not passed
// on.
int16_t WriteAll(const ByteSink& sink, const void* buffer, uint32_t count)
{
    uint32_t put = count;
    int16_t result = sink.write(sink.context, buffer, &put);
    if (result != kOk)
        return kWriteError;
    return put == count ? kOk : kWriteError;
}

// The first tag 20 of the developer directory at offset, which with its
// entries and the block must lie before end (the footer).
int16_t FindHostBlock(Reader& reader, const ByteSource& source, uint32_t offset, uint32_t end)
{
    uint8_t countBytes[2];
    // The sum is made in 64 bits, since an offset near 0xFFFFFFFF would wrap in 32 and pass the
    // test.
    if ((uint64_t)offset + 2 > end || ReadAt(source, offset, countBytes, 2) != kOk)
        return kCannotRead;
    int16_t count = (int16_t)Get16(countBytes);
    // An entry is ten bytes: tag 2, offset 4, size 4. The count is taken as signed, so 32768 and
    // above is refused as negative.
    if (count < 0 || (uint64_t)offset + 2 + (uint64_t)count * 10 > end)
        return kCannotRead;
    // Entries come in batches of 64 to keep the stack buffer small: a directory of 100 takes one
    // batch of 64 and one of 36. A nonzero tagSize ends the search.
    uint8_t entries[10 * 64];
    for (int32_t done = 0; done < count && reader.tagSize == 0;) {
        int32_t piece = std::min<int32_t>(count - done, 64);
        uint32_t got = (uint32_t)piece * 10;
        // No seek here: the entries follow the count just read, and each batch follows the one
        // before.
        if (source.read(source.context, entries, &got) != kOk || got != (uint32_t)piece * 10)
            return kCannotRead;
        for (int32_t i = 0; i < piece; ++i) {
            const uint8_t* entry = entries + i * 10;
            if (Get16(entry) != kHostBlockTag)
                continue;
            uint32_t blockOffset = Get32(entry + 2), blockSize = Get32(entry + 6);
            // Only the matching entry is checked against end; other tags may point where they
            // like.
            if ((uint64_t)blockOffset + blockSize > end)
                return kCannotRead;
            reader.tagOffset = blockOffset;
            reader.tagSize = blockSize;
            break;
        }
        done += piece;
    }
    return kOk;
}

// Host palette position of file index i: each plane reversed.
void StorePaletteEntry(uint8_t* table, int index, uint8_t red, uint8_t green, uint8_t blue)
{
    // Index 3 lands at 252, 508 and 764. The index must be 0 to 255, or the write falls into
    // another plane or outside the table.
    table[255 - index] = red;
    table[256 + 255 - index] = green;
    table[512 + 255 - index] = blue;
}

int16_t ReadColourMap(Reader& reader, ReadInfo& info, const ByteSource& source, uint32_t offset)
{
    // Both fields were read as signed 16-bit numbers, so values above 32767 arrive negative and
    // are refused here.
    if (reader.colourMapFirst < 0 || reader.colourMapLength < 1)
        return kCannotRead;
    int entryBytes;
    switch (reader.colourMapEntrySize) {
    case 15: case 16: entryBytes = 2; break;
    case 24: entryBytes = 3; break;
    case 32: entryBytes = 4; break;
    default: return kCannotRead;
    }
    // Only indexes below 256 have a place in the host table: a map starting at 250 with 20 entries
    // gives 6. One that starts at 256 or later gives none, which is not an error.
    int entries = std::min<int>(reader.colourMapLength, 256 - std::min<int>(reader.colourMapFirst, 256));
    if (entries <= 0)
        return kOk;
    // Enough for the largest case, 256 entries of four bytes.
    uint8_t map[256 * 4];
    int16_t result = ReadAt(source, offset, map, (uint32_t)(entries * entryBytes));
    if (result != kOk)
        return result;
    for (int k = 0; k < entries; ++k) {
        const uint8_t* entry = map + k * entryBytes;
        int index = reader.colourMapFirst + k;
        // Two-byte entries are unpacked to red, green, blue first; the longer ones are stored
        // blue, green, red, and a fourth byte is ignored.
        if (entryBytes == 2) {
            uint8_t rgb[3];
            Unpack16(entry[0], entry[1], rgb);
            StorePaletteEntry(info.colourTable, index, rgb[0], rgb[1], rgb[2]);
        } else {
            StorePaletteEntry(info.colourTable, index, entry[2], entry[1], entry[0]);
        }
    }
    return kOk;
}

// Makes n bytes contiguous at the I/O position, refilling from the file.
inline int16_t Ensure(Reader& reader, const ByteSource& source, uint32_t n)
{
    // ioPosition does not pass ioFill, so the unsigned difference is the number of unread bytes.
    if (reader.ioFill - reader.ioPosition >= n)
        return kOk;
    if (n > reader.ioSize)
        return kReadError;
    uint32_t leftover = reader.ioFill - reader.ioPosition;
    // Unread bytes move to the front, which invalidates pointers into the buffer taken before the
    // call. The ranges may overlap, hence memmove.
    std::memmove(reader.io, reader.io + reader.ioPosition, leftover);
    reader.ioPosition = 0;
    reader.ioFill = leftover;
    while (reader.ioFill < n) {
        if (reader.bytesLeft == 0)
            return kReadError;
        // Fills the free space rather than stopping at n, to save calls, but not past bytesLeft,
        // so the areas behind the image data are not taken for pixels. The piece is not zero,
        // because ioFill is below n and n is at most ioSize.
        uint32_t piece = std::min(reader.bytesLeft, reader.ioSize - reader.ioFill);
        uint32_t got = piece;
        if (source.read(source.context, reader.io + reader.ioFill, &got) != kOk || got != piece)
            return kReadError;
        reader.ioFill += piece;
        reader.bytesLeft -= piece;
    }
    return kOk;
}

// One file row (file order, left to right as stored) into one host row.
void ConvertRow(const Reader& reader, const uint8_t* file, uint8_t* host)
{
    const uint32_t width = reader.width;
    // Two file bytes become three host bytes, so the host row is half as long again. Mirrored,
    // pixel 0 of a row of width 4 goes to host byte 9.
    if (reader.depth == 16) {
        if (reader.rightToLeft) {
            for (uint32_t x = 0; x < width; ++x)
                Unpack16(file[2 * x], file[2 * x + 1], host + 3 * (width - 1 - x));
        } else {
            for (uint32_t x = 0; x < width; ++x)
                Unpack16(file[2 * x], file[2 * x + 1], host + 3 * x);
        }
        return;
    }
    const uint32_t pixelBytes = reader.depth / 8u;
    // The palette was stored reversed, so the indexes are turned the same way: file index 3
    // becomes 252, where StorePaletteEntry put its colour.
    if (reader.imageType == 1) {
        if (reader.rightToLeft) {
            for (uint32_t x = 0; x < width; ++x)
                host[width - 1 - x] = (uint8_t)(255 - file[x]);
        } else {
            for (uint32_t x = 0; x < width; ++x)
                host[x] = (uint8_t)(255 - file[x]);
        }
        return;
    }
    // Grey and 24 or 32 bit pixels keep their byte order; the plane map in ReadInfo tells the host
    // that blue comes first.
    if (!reader.rightToLeft) {
        std::memcpy(host, file, reader.fileRowBytes);
        return;
    }
    // Starts one past the row's end and steps back a pixel at a time. The bytes within a pixel
    // keep their order.
    uint8_t* out = host + reader.fileRowBytes;
    for (uint32_t x = 0; x < width; ++x, file += pixelBytes) {
        out -= pixelBytes;
        for (uint32_t b = 0; b < pixelBytes; ++b)
            out[b] = file[b];
    }
}

// Decodes packets until the scratch holds a whole row; the excess stays.
int16_t DecodeRunLengthRow(Reader& reader, const ByteSource& source)
{
    const uint32_t pixelBytes = reader.depth / 8u;
    // Packets may run over the end of a row, so the scratch can already hold this row: with width
    // 10, one packet of 128 pixels covers twelve rows and eight pixels.
    while (reader.scratchFill < reader.fileRowBytes) {
        int16_t result = Ensure(reader, source, 1);
        if (result != kOk)
            return result;
        uint8_t header = reader.io[reader.ioPosition++];
        // The low seven bits hold the count less one, the top bit the kind: 0x83 repeats one pixel
        // 4 times, 0x03 is followed by 4 separate pixels.
        uint32_t count = (header & 127u) + 1;
        uint32_t bytes = count * pixelBytes;
        // The loop starts a packet with at most a row less one pixel in the scratch. 128 more
        // pixels make a row plus 127 pixels, exactly the scratchSize ReadStart computes; reduce
        // that and sound files fail here.
        if (reader.scratchFill + bytes > reader.scratchSize)
            return kCannotRead;
        uint8_t* out = reader.scratch + reader.scratchFill;
        if (header & 128) {
            if ((result = Ensure(reader, source, pixelBytes)) != kOk)
                return result;
            // Taken after Ensure, which may have moved the buffer's contents.
            const uint8_t* pixel = reader.io + reader.ioPosition;
            reader.ioPosition += pixelBytes;
            switch (pixelBytes) {
            case 1: std::memset(out, pixel[0], count); break;
            case 2: for (uint32_t i = 0; i < count; ++i, out += 2) { out[0] = pixel[0]; out[1] = pixel[1]; } break;
            case 3: for (uint32_t i = 0; i < count; ++i, out += 3) { out[0] = pixel[0]; out[1] = pixel[1]; out[2] = pixel[2]; } break;
            default: for (uint32_t i = 0; i < count; ++i, out += 4) std::memcpy(out, pixel, 4); break;
            }
        } else {
            // The packet's pixels must lie in one piece, up to 512 bytes for 128 pixels of four
            // bytes.
            if ((result = Ensure(reader, source, bytes)) != kOk)
                return result;
            std::memcpy(out, reader.io + reader.ioPosition, bytes);
            reader.ioPosition += bytes;
        }
        reader.scratchFill += bytes;
    }
    return kOk;
}

int16_t ReadRow(Reader& reader, const ByteSource& source, uint8_t* host)
{
    int16_t result;
    if (reader.runLength) {
        if ((result = DecodeRunLengthRow(reader, source)) != kOk)
            return result;
        ConvertRow(reader, reader.scratch, host);
        // The pixels decoded beyond this row move to the front, where the next call expects its
        // row to begin.
        reader.scratchFill -= reader.fileRowBytes;
        std::memmove(reader.scratch, reader.scratch + reader.fileRowBytes, reader.scratchFill);
        return kOk;
    }
    if ((result = Ensure(reader, source, reader.fileRowBytes)) != kOk)
        return result;
    ConvertRow(reader, reader.io + reader.ioPosition, host);
    reader.ioPosition += reader.fileRowBytes;
    return kOk;
}

// Swaps the band's rows end for end.
void ReverseRows(uint8_t* band, int32_t rows, uint32_t rowBytes)
{
    // Swaps through a fixed piece of stack, so rows of any length need no allocation. With an odd
    // number of rows the middle one stays; none or one is left as it is.
    uint8_t chunk[4096];
    for (int32_t a = 0, b = rows - 1; a < b; ++a, --b) {
        uint8_t* rowA = band + (size_t)a * rowBytes;
        uint8_t* rowB = band + (size_t)b * rowBytes;
        for (uint32_t done = 0; done < rowBytes;) {
            uint32_t piece = std::min<uint32_t>(rowBytes - done, sizeof chunk);
            std::memcpy(chunk, rowA + done, piece);
            std::memcpy(rowA + done, rowB + done, piece);
            std::memcpy(rowB + done, chunk, piece);
            done += piece;
        }
    }
}

// The callback may be null, which means the work cannot be cancelled.
bool Cancelled(const RowCallbacks& callbacks)
{
    return callbacks.cancel && callbacks.cancel(callbacks.context) != 0;
}

void Progress(const RowCallbacks& callbacks, int32_t done, int32_t total)
{
    if (callbacks.progress)
        callbacks.progress(callbacks.context, done, total);
}

}  // namespace

// Returns kCannotRead for damage and kBadSelector for a kind that is not handled. Both outputs are
// reset first and filled along the way, so after a failure they may be partly set. supportedModes
// has one bit for each image mode, at the position of the mode's number.
int16_t ReadStart(Reader& reader, ReadInfo& info, const ByteSource& source, uint16_t supportedModes)
{
    reader = Reader{};
    info = ReadInfo{};
    uint32_t size = 0;
    if (source.size(source.context, &size) != kOk || size < (uint32_t)kHeaderBytes)
        return kCannotRead;
    reader.fileSize = size;

    // Footer: present when the signature sits at its place.
    uint32_t extensionOffset = 0, developerOffset = 0, areaEnd = size;
    // A file too small for a footer may still be a valid image without one.
    if (size >= (uint32_t)kFooterBytes) {
        uint8_t footer[kFooterBytes];
        if (ReadAt(source, size - kFooterBytes, footer, kFooterBytes) != kOk)
            return kCannotRead;
        // Compares the 16 characters without the terminator. Once they match, the full stop must
        // follow, or the file counts as damaged; without a match the file has no footer and the
        // image area runs to its end.
        if (std::memcmp(footer + 8, kSignature, 16) == 0) {
            if (footer[24] != '.')
                return kCannotRead;
            reader.footerFound = true;
            extensionOffset = Get32(footer);
            developerOffset = Get32(footer + 4);
            areaEnd = size - kFooterBytes;
        }
    }

    uint8_t header[kHeaderBytes];
    if (ReadAt(source, 0, header, kHeaderBytes) != kOk)
        return kCannotRead;
    reader.idLength = header[0];
    reader.colourMapType = header[1];
    reader.imageType = header[2];
    // Types 9 to 11 are the run-length forms of 1 to 3. Type 8 is not reduced and 12 becomes 4, so
    // both fail the range check below.
    reader.runLength = reader.imageType > 8;
    if (reader.runLength)
        reader.imageType = (uint8_t)(reader.imageType - 8);
    reader.colourMapFirst = (int16_t)Get16(header + 3);
    reader.colourMapLength = (int16_t)Get16(header + 5);
    reader.colourMapEntrySize = header[7];
    reader.width = Get16(header + 12);
    reader.height = Get16(header + 14);
    reader.depth = header[16];
    reader.descriptor = header[17];
    if (reader.colourMapType > 1 || reader.imageType < 1 || reader.imageType > 3
        || reader.width < 1 || reader.width > kMaxSide || reader.height < 1 || reader.height > kMaxSide)
        return kCannotRead;

    // Kinds that can be read; another depth or a colour-mapped image without
    // its map is a kind this module does not handle.
    switch (reader.imageType) {
    case 1:
        if (reader.depth != 8 || reader.colourMapType != 1)
            return kBadSelector;
        info.imageMode = kModeIndexed;
        info.planes = info.hostPlanes = 1;
        break;
    case 2:
        if (reader.depth != 16 && reader.depth != 24 && reader.depth != 32)
            return kBadSelector;
        info.imageMode = kModeRGB;
        info.planes = reader.depth == 32 ? 4 : 3;
        info.hostPlanes = info.planes;
        break;
    default:
        if (reader.depth != 8)
            return kBadSelector;
        info.imageMode = kModeGrey;
        info.planes = info.hostPlanes = 1;
        break;
    }
    reader.fileRowBytes = (reader.depth / 8u) * reader.width;

    const uint32_t colourMapOffset = (uint32_t)kHeaderBytes + reader.idLength;
    // The map is counted for any image kind, since a true-colour file may carry one that has to be
    // stepped over. Entry sizes round up to bytes: 15 bits take 2, and 256 entries of 24 bits take
    // 768.
    uint32_t colourMapSize = 0;
    if (reader.colourMapType == 1)
        colourMapSize = (uint32_t)(uint16_t)reader.colourMapLength * ((reader.colourMapEntrySize + 7u) / 8u);
    reader.dataOffset = colourMapOffset + colourMapSize;

    // The image data runs from its start to the first area after it; an
    // area before the data or past the footer is damage.
    uint32_t dataEnd = areaEnd;
    for (uint32_t area : {extensionOffset, developerOffset}) {
        // Offset zero means the file has no such area.
        if (area == 0)
            continue;
        if (area < reader.dataOffset || area > areaEnd)
            return kCannotRead;
        dataEnd = std::min(dataEnd, area);
    }
    // Also keeps the subtraction below from wrapping: the end of the data is now at or behind its
    // start.
    if (reader.dataOffset > areaEnd)
        return kCannotRead;
    reader.bytesLeft = dataEnd - reader.dataOffset;

    if (developerOffset != 0) {
        int16_t result = FindHostBlock(reader, source, developerOffset, areaEnd);
        if (result != kOk)
            return result;
    }

    // Other image kinds do not use their map, so its contents are neither read nor checked for
    // them.
    if (info.imageMode == kModeIndexed) {
        int16_t result = ReadColourMap(reader, info, source, colourMapOffset);
        if (result != kOk)
            return result;
    }
    // Tested after the areas and the map, so damage found there is reported ahead of an
    // unsupported mode.
    if (!(supportedModes & (1u << info.imageMode)))
        return kBadSelector;

    // The pixels the header declares must fit in the bytes the file holds
    // before anything is sized from them: raw rows exactly, packets at
    // their densest (128 pixels in one header and one pixel).
    const uint32_t pixelBytes = reader.depth / 8u;
    const uint64_t pixels = (uint64_t)reader.width * reader.height;
    // For 1000 run-length pixels of 24 bits: 8 packets of 4 bytes, so 32 bytes at least; raw they
    // need 3000. The 64-bit type keeps the product from wrapping.
    const uint64_t leastData = reader.runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    if (leastData > reader.bytesLeft)
        return kCannotRead;

    // A row wider than one I/O piece gets a buffer of its own size (every
    // width this module writes reads back), see IoBufferSize.
    if (reader.runLength)
        reader.scratchSize = pixelBytes * 127u + reader.fileRowBytes;

    // Bit 0x10 set means rows stored right to left. Bit 0x20 set means top row first, so bottom-up
    // is the case where it is clear.
    reader.rightToLeft = (reader.descriptor & 0x10) != 0;
    reader.bottomUp = (reader.descriptor & 0x20) == 0;
    reader.hostRowBytes = reader.depth == 16 ? 3u * reader.width : reader.fileRowBytes;

    info.rows = (int16_t)reader.height;
    info.columns = (int16_t)reader.width;
    info.columnBytes = info.planes;
    // 24 and 32 bit pixels reach the host as blue, green, red, so plane 0 is found at byte 2.
    // 16-bit pixels were unpacked to red, green, blue and need no reordering.
    if (info.imageMode == kModeRGB && reader.depth != 16) {
        info.planeMap[0] = 2; info.planeMap[1] = 1; info.planeMap[2] = 0;
    } else {
        info.planeMap[0] = 0; info.planeMap[1] = 1; info.planeMap[2] = 2;
    }
    info.hostRowBytes = reader.hostRowBytes;
    info.footerFound = reader.footerFound;
    info.tagOffset = reader.tagOffset;
    info.tagSize = reader.tagSize;
    return kOk;
}

// Depends on bytesLeft, which shrinks as data is read, so the caller asks between ReadStart and
// the first band. BeginData computes the same size again and takes the buffer to be that long.
uint32_t IoBufferSize(const Reader& reader)
{
    // Rows that pass through the buffer need one whole row in it.
    return std::min<uint32_t>(reader.bytesLeft, std::max<uint32_t>(kMaxBufferBytes, reader.fileRowBytes));
}

// The rows that fit in kBandBytes, but at least 1, even when a single row is larger or rows is
// zero or negative. The band buffer must therefore have room for one full row.
int16_t BandCapacity(int32_t rows, uint32_t rowBytes)
{
    if (rowBytes == 0)
        return 1;
    uint64_t bytes = std::min<uint64_t>((uint64_t)(rows > 0 ? rows : 0) * rowBytes, kBandBytes);
    uint64_t capacity = bytes / rowBytes;
    return (int16_t)(capacity < 1 ? 1 : capacity);
}

// The block must have room for tagSize bytes; without a host block nothing is touched. This moves
// the source's position, so call it before BeginData, not between bands.
int16_t ReadHostBlock(Reader& reader, const ByteSource& source, void* block)
{
    if (reader.tagSize == 0)
        return kOk;
    if (source.seek(source.context, reader.tagOffset) != kOk)
        return kCannotRead;
    uint8_t* out = static_cast<uint8_t*>(block);
    for (uint32_t done = 0; done < reader.tagSize;) {
        uint32_t piece = std::min<uint32_t>(reader.tagSize - done, kMaxBufferBytes);
        uint32_t got = piece;
        if (source.read(source.context, out + done, &got) != kOk || got != piece)
            return kCannotRead;
        done += piece;
    }
    return kOk;
}

// Must come right before the bands, which read on from the position set here. A null io gives a
// buffer size of 0. bytesLeft is not restored, so one ReadStart serves one pass over the pixels.
int16_t BeginData(Reader& reader, const ByteSource& source, uint8_t* io, uint8_t* scratch)
{
    reader.io = io;
    reader.ioSize = io ? IoBufferSize(reader) : 0;
    reader.ioPosition = reader.ioFill = 0;
    reader.scratch = scratch;
    reader.scratchFill = 0;
    reader.rowsDone = 0;
    return source.seek(source.context, reader.dataOffset) == kOk ? kOk : kReadError;
}

int16_t ReadBand(Reader& reader, const ByteSource& source, uint8_t* band, int32_t capacity,
                 const RowCallbacks& callbacks, int32_t* top, int32_t* bandRows)
{
    const int32_t height = reader.height;
    // A capacity below 1 counts as 1, and the last band takes what is left. For a bottom-up image
    // of 100 rows and capacity 30, the tops are 70, 40, 10 and 0, the last with 10 rows. At the
    // end bandRows is 0 and top is not set.
    int32_t rows = std::min<int32_t>(std::max<int32_t>(capacity, 1), height - reader.rowsDone);
    *bandRows = rows > 0 ? rows : 0;
    if (rows <= 0)
        return kOk;
    *top = reader.bottomUp ? height - reader.rowsDone - rows : reader.rowsDone;
    const uint32_t hostRowBytes = reader.hostRowBytes;

    // These rows have the same bytes in file and host, so the whole band can be read in place
    // without passing through the I/O buffer.
    const bool straight = !reader.runLength && !reader.rightToLeft && reader.imageType != 1 && reader.depth != 16;
    if (straight) {
        // The I/O buffer may already hold the start of this band.
        uint32_t want = (uint32_t)rows * reader.fileRowBytes;
        uint32_t buffered = std::min(reader.ioFill - reader.ioPosition, want);
        if (buffered) {
            std::memcpy(band, reader.io + reader.ioPosition, buffered);
            reader.ioPosition += buffered;
        }
        uint32_t rest = want - buffered;
        // Without this a short image would be filled up from the areas behind it.
        if (rest > reader.bytesLeft)
            return kReadError;
        uint32_t got = rest;
        if (rest && (source.read(source.context, band + buffered, &got) != kOk || got != rest))
            return kReadError;
        reader.bytesLeft -= rest;
        // Asked once for the whole band, before its rows count as done.
        if (Cancelled(callbacks))
            return kUserCancel;
        // The file's first row of a bottom-up band is its lowest host row.
        if (reader.bottomUp)
            ReverseRows(band, rows, hostRowBytes);
        reader.rowsDone += rows;
        Progress(callbacks, reader.rowsDone, height);
        return kOk;
    }

    for (int32_t r = 0; r < rows; ++r) {
        if (Cancelled(callbacks))
            return kUserCancel;
        // Bottom-up rows fill the band from its last row upwards, so the band itself comes out top
        // to bottom.
        int32_t bandRow = reader.bottomUp ? rows - 1 - r : r;
        int16_t result = ReadRow(reader, source, band + (size_t)bandRow * hostRowBytes);
        if (result != kOk)
            return result;
        reader.rowsDone += 1;
        Progress(callbacks, reader.rowsDone, height);
    }
    return kOk;
}

// ---- writing ------------------------------------------------------------------------

void ComputeLayout(FileLayout& layout, const WriteImage& image)
{
    // The file is laid out as header, colour map, pixels, developer directory with the host's
    // block, then footer. An offset of -1 marks a part that is left out.
    uint8_t depth = 8;
    layout.colourMapSize = 0;
    layout.colourMapOffset = -1;
    if (image.imageMode == kModeIndexed) {
        layout.colourMapSize = 768;
        layout.colourMapOffset = kHeaderBytes;
    } else if (image.imageMode == kModeRGB) {
        // A chosen depth counts for one call: the flag is cleared below, and the next layout
        // starts from the default unless it is set again. The depth itself stays in chosenDepth,
        // where WriteSetup reads it, so this has to run first.
        depth = layout.optionsChosen ? layout.chosenDepth : DefaultDepth(image.planeCount);
        if (depth != 16 && depth != 24 && depth != 32)
            depth = 24;
        layout.optionsChosen = 0;
        layout.chosenDepth = depth;
    }
    int32_t fileRowBytes = (int32_t)image.columns * (depth / 8);
    layout.idLength = 0;
    layout.idOffset = -1;
    layout.imageDataOffset = kHeaderBytes + layout.colourMapSize;
    layout.imageDataSize = (int32_t)image.rows * fileRowBytes;
    int32_t dataEnd = layout.imageDataOffset + layout.imageDataSize;
    layout.extensionOffset = -1;
    layout.extensionSize = 0;
    if (image.hasHostBlock) {
        layout.developerOffset = dataEnd;
        layout.developerSize = kDeveloperDirectoryBytes + (int32_t)image.hostBlockSize;
    } else {
        layout.developerOffset = -1;
        layout.developerSize = 0;
    }
    layout.footerOffset = dataEnd + layout.developerSize;
    layout.fileSize = layout.footerOffset + kFooterBytes;
}

void WriteSetup(Writer& writer, WriteExchange& exchange, const FileLayout& layout, const WriteImage& image)
{
    writer = Writer{};
    writer.imageMode = image.imageMode;
    writer.planeCount = image.planeCount;
    writer.width = (uint16_t)image.columns;
    writer.height = (uint16_t)image.rows;
    writer.depth = image.imageMode == kModeRGB ? layout.chosenDepth : 8;
    // Colour-mapped 1, true-colour 2, grey 3: the uncompressed types, as the writer makes no
    // run-length packets.
    writer.imageType = image.imageMode == kModeIndexed ? 1 : image.imageMode == kModeRGB ? 2 : 3;
    writer.fileRowBytes = (uint32_t)writer.width * (writer.depth / 8u);
    writer.developerOffset = layout.developerOffset;
    writer.footerOffset = layout.footerOffset;
    writer.hostBlockSize = image.hasHostBlock ? image.hostBlockSize : 0;

    exchange.planeMap[0] = 0; exchange.planeMap[1] = 1; exchange.planeMap[2] = 2;
    exchange.planeBytes = 1;
    if (image.imageMode != kModeRGB) {
        exchange.firstPlane = exchange.lastPlane = 0;
        exchange.columnBytes = 1;
        exchange.rowBytes = writer.width;
    } else if (writer.depth == 16 || (writer.depth == 32 && image.planeCount == 3)) {
        // The host delivers a row as a run of red, one of green and one of blue, each width bytes
        // long, because the pixels must be packed to 16 bits or given an alpha byte. The row is
        // sized for planeCount planes, though only 0 to 2 are asked for.
        writer.planar = true;
        exchange.firstPlane = 0;
        exchange.lastPlane = 2;
        exchange.columnBytes = 1;
        exchange.planeBytes = writer.width;
        exchange.rowBytes = (uint32_t)writer.width * (uint32_t)image.planeCount;
    } else {
        int16_t planes = writer.depth == 24 ? 3 : (int16_t)std::min<int>(image.planeCount, 4);
        exchange.firstPlane = 0;
        exchange.lastPlane = (int16_t)(planes - 1);
        exchange.columnBytes = planes;
        // Asks the host for blue, green, red, the order in the file, so the band can be written
        // without conversion.
        exchange.planeMap[0] = 2; exchange.planeMap[2] = 0;
        exchange.rowBytes = (uint32_t)writer.width * (uint32_t)planes;
    }
    writer.hostRowBytes = exchange.rowBytes;
    writer.converts = image.imageMode == kModeIndexed || writer.planar;
    // Zero for grey and interleaved colour, which makes WriteIoBufferSize zero too: those bands go
    // straight to the sink.
    writer.bytesToConvert = writer.converts ? (uint32_t)layout.imageDataSize : 0;
}

uint32_t WriteIoBufferSize(const Writer& writer)
{
    return std::min<uint32_t>(writer.bytesToConvert, kMaxBufferBytes);
}

int16_t WriteStart(Writer& writer, const ByteSink& sink, uint8_t* io, const uint8_t* colourTable)
{
    writer.io = io;
    writer.ioSize = io ? WriteIoBufferSize(writer) : 0;
    writer.ioFill = 0;
    writer.rowsDone = 0;
    uint8_t header[kHeaderBytes] = {};
    const bool indexed = writer.imageMode == kModeIndexed;
    header[1] = indexed ? 1 : 0;
    header[2] = writer.imageType;
    // An indexed file gets a full map of 256 entries of 24 bits, starting at index 0.
    Put16(header + 5, indexed ? 256 : 0);
    header[7] = indexed ? 24 : 0;
    Put16(header + 12, writer.width);
    Put16(header + 14, writer.height);
    header[16] = writer.depth;
    // The low bits give the number of alpha bits in a pixel. Bit 0x20 stays clear, which declares
    // the bottom row first; NextWriteBand and WriteBand deliver the rows in that order.
    header[17] = writer.depth == 16 ? 1 : writer.depth == 32 ? 8 : 0;
    // Seek errors are returned as the sink gave them, unlike write errors.
    int16_t result = sink.seek(sink.context, 0);
    if (result != kOk)
        return result;
    if ((result = WriteAll(sink, header, kHeaderBytes)) != kOk)
        return result;
    if (indexed) {
        uint8_t map[768];
        for (int i = 0; i < 256; ++i) {
            // The reverse of StorePaletteEntry: file entry 0 comes from places 767, 511 and 255,
            // stored blue, green, red.
            map[3 * i] = colourTable[512 + 255 - i];
            map[3 * i + 1] = colourTable[256 + 255 - i];
            map[3 * i + 2] = colourTable[255 - i];
        }
        if ((result = WriteAll(sink, map, sizeof map)) != kOk)
            return result;
    }
    return kOk;
}

// Goes through the image from the bottom: 100 rows with capacity 30 give tops 70, 40, 10 and 0.
// Only WriteBand advances rowsDone, so asking twice without writing gives the same band. False
// means no rows are left, and the outputs are not set.
bool NextWriteBand(const Writer& writer, int16_t bandCapacity, int32_t* top, int32_t* bandRows)
{
    int32_t left = writer.height - writer.rowsDone;
    if (left <= 0)
        return false;
    *bandRows = std::min<int32_t>(std::max<int16_t>(bandCapacity, 1), left);
    *top = writer.height - writer.rowsDone - *bandRows;
    return true;
}

namespace {

int16_t Flush(Writer& writer, const ByteSink& sink)
{
    if (writer.ioFill == 0)
        return kOk;
    int16_t result = WriteAll(sink, writer.io, writer.ioFill);
    // Emptied even when the write failed, so the same bytes are not sent twice.
    writer.ioFill = 0;
    return result;
}

// One host row converted into file pixels, through the I/O buffer in pieces.
int16_t ConvertAndWriteRow(Writer& writer, const ByteSink& sink, const uint8_t* host)
{
    const uint32_t width = writer.width;
    const uint32_t pixelBytes = writer.depth / 8u;
    const uint8_t* red = host;
    // Green and blue are read only for planar rows; an indexed row has just the one run.
    const uint8_t* green = host + width;
    const uint8_t* blue = host + 2 * width;
    for (uint32_t x = 0; x < width;) {
        // Counted in whole pixels, so no pixel is split between two writes: 10 free bytes take two
        // pixels of four. The buffer must hold at least one pixel, or flushing would not make room
        // and the loop would not end.
        uint32_t room = (writer.ioSize - writer.ioFill) / pixelBytes;
        if (room == 0) {
            int16_t result = Flush(writer, sink);
            if (result != kOk)
                return result;
            continue;
        }
        uint32_t end = std::min(width, x + room);
        uint8_t* out = writer.io + writer.ioFill;
        if (writer.imageMode == kModeIndexed) {
            // Turned like the palette that WriteStart stored, so each index still finds its
            // colour.
            for (uint32_t i = x; i < end; ++i)
                *out++ = (uint8_t)(255 - host[i]);
        } else if (writer.depth == 16) {
            for (uint32_t i = x; i < end; ++i, out += 2)
                Pack16(red[i], green[i], blue[i], out);
        } else {
            // An image without a transparency plane is opaque: the file's
            // alpha says so.
            for (uint32_t i = x; i < end; ++i, out += 4) {
                out[0] = blue[i]; out[1] = green[i]; out[2] = red[i]; out[3] = kOpaqueAlpha;
            }
        }
        writer.ioFill += (end - x) * pixelBytes;
        x = end;
    }
    return kOk;
}

}  // namespace

int16_t WriteBand(Writer& writer, const ByteSink& sink, uint8_t* band, int32_t bandRows,
                  const RowCallbacks& callbacks)
{
    const uint32_t hostRowBytes = writer.hostRowBytes;
    if (writer.converts) {
        // Last row of the band first, as the file runs from the bottom up. Converted pixels may
        // stay in the I/O buffer after the call, until a later row or WriteEnd flushes them.
        for (int32_t r = bandRows - 1; r >= 0; --r) {
            if (Cancelled(callbacks))
                return kUserCancel;
            int16_t result = ConvertAndWriteRow(writer, sink, band + (size_t)r * hostRowBytes);
            if (result != kOk)
                return result;
            writer.rowsDone += 1;
            Progress(callbacks, writer.rowsDone, writer.height);
        }
        return kOk;
    }
    // Bottom row first: the band turned over, then written in one piece.
    ReverseRows(band, bandRows, hostRowBytes);
    // Written at the sink's current position, so nothing may move it between WriteStart and the
    // last band. The band's rows are now in reverse order, and the caller must refill it before
    // using it again.
    int16_t result = WriteAll(sink, band, (uint32_t)bandRows * hostRowBytes);
    if (result != kOk)
        return result;
    if (Cancelled(callbacks))
        return kUserCancel;
    writer.rowsDone += bandRows;
    Progress(callbacks, writer.rowsDone, writer.height);
    return kOk;
}

int16_t WriteEnd(Writer& writer, const ByteSink& sink, const void* hostBlock)
{
    // The last converted pixels may still be in the buffer, and have to go out before the seeks
    // below move the sink.
    int16_t result = Flush(writer, sink);
    if (result != kOk)
        return result;
    const bool withBlock = hostBlock != nullptr && writer.developerOffset >= 0;
    if (withBlock) {
        uint8_t directory[kDeveloperDirectoryBytes] = {};
        // A directory of one entry: the count, then tag, offset and size, with the block placed
        // directly behind the directory. FindHostBlock reads the same arrangement.
        Put16(directory, 1);
        Put16(directory + 2, kHostBlockTag);
        Put32(directory + 4, (uint32_t)writer.developerOffset + kDeveloperDirectoryBytes);
        Put32(directory + 8, writer.hostBlockSize);
        if ((result = sink.seek(sink.context, (uint32_t)writer.developerOffset)) != kOk)
            return result;
        if ((result = WriteAll(sink, directory, sizeof directory)) != kOk)
            return result;
        const uint8_t* block = static_cast<const uint8_t*>(hostBlock);
        for (uint32_t done = 0; done < writer.hostBlockSize;) {
            uint32_t piece = std::min<uint32_t>(writer.hostBlockSize - done, kMaxBufferBytes);
            if ((result = WriteAll(sink, block + done, piece)) != kOk)
                return result;
            done += piece;
        }
    }
    uint8_t footer[kFooterBytes] = {};
    // The extension offset in the first four bytes stays zero, which ReadStart takes as no such
    // area; so does the developer offset when no block was written.
    Put32(footer + 4, withBlock ? (uint32_t)writer.developerOffset : 0);
    std::memcpy(footer + 8, kSignature, 16);
    // ReadStart refuses a file that has the signature without this full stop.
    footer[24] = '.';
    if ((result = sink.seek(sink.context, (uint32_t)writer.footerOffset)) != kOk)
        return result;
    return WriteAll(sink, footer, kFooterBytes);
}

}  // namespace targa
