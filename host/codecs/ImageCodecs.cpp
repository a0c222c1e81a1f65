/*
 * Tells an image's format from its first bytes and runs the matching decoder. The memory and file
 * entry points both clear the report, wrap their input in a ByteSource and go through the same
 * signature test, which hands the caller's allocator and report on to the decoder. For a file, the
 * stream stays open until decoding ends, and a read failure overrides a decoder's success.
 */
#include "host/codecs/ImageCodecs.h"

#include <stdio.h>
#include <string.h>
#include <memory>

#include "host/codecs/ByteSource.h"
#include "host/codecs/Utf8File.h"

namespace codecs {

std::string CheckLayout(int64_t width, int64_t height, int32_t channels)
{
    std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0)
        return "the image has no pixels (" + size + ")";
    if (width > kMaxImageSide || height > kMaxImageSide)
        return "images larger than " + std::to_string(kMaxImageSide) + " pixels on a side are not supported (" + size +
               ")";
    // The product cannot overflow, as each side is at most 30000 by now. One channel at 30000 x
    // 30000 is 900,000,000 bytes and passes; three channels need 2,700,000,000, above the limit of
    // 1,073,741,824.
    if ((uint64_t)width * (uint64_t)height * (uint64_t)channels > kMaxImageBytes)
        return "the image (" + size + ", " + std::to_string(channels) + " channels) does not fit the host's memory";
    return std::string();
}

// The length of an open file, which may pass 2 GiB.
static int64_t FileSize(FILE* file)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    int64_t size = _ftelli64(file);
    // Decoding reads from the start, so a failed rewind counts as failure even when the size is
    // known.
    return _fseeki64(file, 0, SEEK_SET) == 0 ? size : -1;
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    int64_t size = ftello(file);
    return fseeko(file, 0, SEEK_SET) == 0 ? size : -1;
#endif
}

static bool Decode(ByteSource& source, const PixelAllocator& allocate, DecodeReport& report)
{
    size_t available = 0;
    // This looks at the bytes without taking them, so the chosen decoder still sees the signature.
    const uint8_t* head = source.next(available);
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (available >= 8 && memcmp(head, png, 8) == 0)
        return DecodePng(source, allocate, report);
    if (available >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return DecodeJpeg(source, allocate, report);
    if (available >= 2 && head[0] == 'B' && head[1] == 'M')
        return DecodeBmp(source, allocate, report);
    if (available >= 3 && memcmp(head, "GIF", 3) == 0)
        return DecodeGif(source, allocate, report);
    report.error = source.failed() ? "cannot read the file"
                   : available == 0 ? "the file is empty"
                                    : "not a PNG, JPEG, BMP or GIF file";
    return false;
}

bool DecodeImageMemory(const uint8_t* data, size_t size, const PixelAllocator& allocate, DecodeReport& report)
{
    report = DecodeReport();
    ByteSource source(data, size);
    return Decode(source, allocate, report);
}

bool DecodeImageFile(const std::string& path, const PixelAllocator& allocate, DecodeReport& report)
{
    report = DecodeReport();
    FILE* file = OpenUtf8File(path, "rb");
    if (!file) {
        report.error = "cannot open the file";
        return false;
    }
    int64_t size = FileSize(file);
    if (size < 0) {
        fclose(file);
        report.error = "cannot read the file";
        return false;
    }
    const size_t bufferSize = 1 << 16;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
    ByteSource source(file, (uint64_t)size, buffer.get(), bufferSize);
    bool ok = Decode(source, allocate, report);
    // A decoder can finish although the source failed on the way, so its success alone is not
    // enough.
    if (ok && source.failed()) {
        report.error = "cannot read the file";
        ok = false;
    }
    fclose(file);
    return ok;
}

}  // namespace codecs
