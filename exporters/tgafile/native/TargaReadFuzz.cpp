// The Targa reader on any file: start, host block, every band, with a small
// band capacity taken from the first byte so that band edges move too.
#include "exporters/tgafile/TargaFile.h"

#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
};

int16_t InputSize(void* context, uint32_t* size)
{
    *size = static_cast<Input*>(context)->size;
    return targa::kOk;
}
int16_t InputSeek(void* context, uint32_t offset)
{
    static_cast<Input*>(context)->position = offset;
    return targa::kOk;
}
int16_t InputRead(void* context, void* buffer, uint32_t* count)
{
    auto* in = static_cast<Input*>(context);
    uint32_t left = in->position < in->size ? in->size - in->position : 0;
    uint32_t n = *count < left ? *count : left;
    if (n)
        std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    int16_t result = n == *count ? targa::kOk : -39;
    *count = n;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    Input in{data, (uint32_t)size, 0};
    targa::ByteSource source{&in, InputSize, InputSeek, InputRead};
    targa::Reader reader;
    targa::ReadInfo info;
    if (targa::ReadStart(reader, info, source, 0xFFFF) != targa::kOk)
        return 0;
    // A file may claim a large image of few bytes; bound the work by the data.
    if ((uint64_t)reader.hostRowBytes * reader.height > 64u * 1024 * 1024)
        return 0;
    std::vector<uint8_t> io(targa::IoBufferSize(reader)), scratch(targa::ScratchSize(reader)), block(reader.tagSize);
    if (targa::ReadHostBlock(reader, source, block.data()) != targa::kOk)
        return 0;
    if (targa::BeginData(reader, source, io.empty() ? nullptr : io.data(), scratch.empty() ? nullptr : scratch.data()) != targa::kOk)
        return 0;
    int32_t capacity = size > 0 && (data[0] & 1) ? 1 + data[0] % 7 : targa::BandCapacity(reader.height, reader.hostRowBytes);
    std::vector<uint8_t> band((size_t)capacity * reader.hostRowBytes);
    targa::RowCallbacks none{nullptr, nullptr, nullptr};
    for (;;) {
        int32_t top = 0, rows = 0;
        if (targa::ReadBand(reader, source, band.data(), capacity, none, &top, &rows) != targa::kOk || rows == 0)
            break;
        if (top < 0 || top + rows > reader.height)
            __builtin_trap();
    }
    return 0;
}
