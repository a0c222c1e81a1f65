// The texture's reader on the layered-image kit's operations. Every size is
// unsigned and bounded before it is used: sides 1..30000, so the pixels
// (at most 9 x 10^8 bytes) and the skipped row counts of further channels
// (at most 65534 x 30000 x 2 bytes) fit 32 bits; each packed row is
// decoded from its own bytes only.

#include "render/texture/TextureLoader.h"

#include "hostapi/SupportLibrary.h"

namespace {

TextureStatus NoMemory()
{
    TextureStatus status;
    status.result = memFullErr;
    return status;
}

// Header: everything up to the image data. Leaves the file there.
TextureStatus ReadHeader(const LayeredFile& file, uint32 signature, uint32* channels, uint32* rows,
                         uint32* columns, bool* packed)
{
    uint32 word = 0;
    if (!ReadBigEndian32(file, &word))
        return TextureFailure(textureFaultUnreadable);
    if (word != signature)
        return TextureFailure(textureFaultNotGrey);
    uint16 version = 0, channelCount = 0, bits = 0, mode = 0;
    if (!ReadBigEndian16(file, &version))
        return TextureFailure(textureFaultUnreadable);
    if (version != 1)
        return TextureFailure(textureFaultNotGrey);
    if (!SkipBytes(file, 6) || !ReadBigEndian16(file, &channelCount) || !ReadBigEndian32(file, rows) ||
        !ReadBigEndian32(file, columns) || !ReadBigEndian16(file, &bits) || !ReadBigEndian16(file, &mode))
        return TextureFailure(textureFaultUnreadable);
    // A file without a channel, or with a side the tile walk cannot use,
    // is no texture either.
    if (bits != 8 || (mode != kTextureModeGrey && mode != kTextureModeDuotone) || channelCount == 0 ||
        *rows == 0 || *rows > kTextureMaxSide || *columns == 0 || *columns > kTextureMaxSide)
        return TextureFailure(textureFaultNotGrey);
    // Colour data, resources, layers: each length, then its bytes passed over.
    for (int section = 0; section < 3; ++section) {
        uint32 length = 0;
        if (!ReadBigEndian32(file, &length) || !SkipBytes(file, length))
            return TextureFailure(textureFaultUnreadable);
    }
    uint16 compression = 0;
    if (!ReadBigEndian16(file, &compression))
        return TextureFailure(textureFaultUnreadable);
    *channels = channelCount;
    *packed = compression != 0;
    return TextureStatus();
}

// Channel 0's rows from packed data: the byte counts of its rows, the
// counts of the other channels passed over, then row after row.
TextureStatus ReadPackedTexture(const LayeredFile& file, uint32 channels, uint32 rows, uint32 columns,
                                uint8* pixels)
{
    uint16* counts = (uint16*)NewPtr((int32)(rows * 2));
    if (!counts)
        return NoMemory();
    TextureStatus status;
    uint32 largest = 0;
    if (!ReadBigEndian16Array(file, counts, rows) || !SkipBytes(file, (channels - 1) * rows * 2)) {
        status = TextureFailure(textureFaultUnreadable);
    } else {
        for (uint32 row = 0; row < rows; ++row)
            largest = counts[row] > largest ? counts[row] : largest;
    }
    uint8* packedRow = status.ok() ? (uint8*)NewPtr(largest > 0 ? (int32)largest : 1) : nullptr;
    if (status.ok() && !packedRow)
        status = NoMemory();
    for (uint32 row = 0; status.ok() && row < rows; ++row) {
        if (!ReadExact(file, packedRow, counts[row]))
            status = TextureFailure(textureFaultUnreadable);
        else if (UnpackRow(packedRow, counts[row], pixels + (size_t)row * columns, (int32)columns) < 0)
            status = TextureFailure(textureFaultPacked);
    }
    DisposePtr((Ptr)packedRow);
    DisposePtr((Ptr)counts);
    return status;
}

}  // namespace

TextureStatus TextureFailure(TextureFault fault)
{
    TextureStatus status;
    status.result = resultAlreadyReported;
    status.fault = fault;
    return status;
}

TextureStatus LoadTextureData(LayeredFile* opened, uint32 signature, TexturePixels* texture)
{
    ReleaseTexture(texture);
    const LayeredFile& file = *opened;
    uint32 channels = 0, rows = 0, columns = 0;
    bool packed = false;
    TextureStatus status = file.IsOpen() ? ReadHeader(file, signature, &channels, &rows, &columns, &packed)
                                         : TextureFailure(textureFaultUnreadable);
    uint8* pixels = nullptr;
    if (status.ok()) {
        pixels = (uint8*)NewPtr((int32)(rows * columns));
        if (!pixels)
            status = NoMemory();
    }
    if (status.ok()) {
        if (packed)
            status = ReadPackedTexture(file, channels, rows, columns, pixels);
        else if (!ReadExact(file, pixels, rows * columns))
            status = TextureFailure(textureFaultUnreadable);
    }
    CloseLayeredFile(opened);
    if (!status.ok()) {
        DisposePtr((Ptr)pixels);
        return status;
    }
    texture->pixels = pixels;
    texture->width = (int32)columns;
    texture->height = (int32)rows;
    return status;
}

void ReleaseTexture(TexturePixels* texture)
{
    DisposePtr((Ptr)texture->pixels);
    texture->pixels = nullptr;
    texture->width = texture->height = 0;
}
