// The Targa reader and writer as a command for the peer checks
// (peers.py): "read <file.tga> <out.raw>" decodes a file into host planes
// (grey 1, indexed expanded through its palette to 3, RGB 3 or 4, top row
// first) and prints "width height planes"; "write <grey|indexed|16|24|32|32o>
// <width> <height> <in.raw> <out.tga>" writes host planes (indexed: the
// index plane, then 768 bytes of palette; 32o: three planes at 32 bits) as
// a Targa file.
#include "exporters/tgafile/TargaFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The context handed to the callbacks below, which get it back as a void pointer.
struct File {
    FILE* f;
};
// Measures by seeking to the end, then returns to the old position so the caller's next read is
// not disturbed.
int16_t Size(void* c, uint32_t* s)
{
    FILE* f = static_cast<File*>(c)->f;
    long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    *s = (uint32_t)std::ftell(f);
    std::fseek(f, at, SEEK_SET);
    return 0;
}
int16_t Seek(void* c, uint32_t o) { return std::fseek(static_cast<File*>(c)->f, (long)o, SEEK_SET) == 0 ? 0 : -40; }
// The count goes in as bytes wanted and comes out as bytes got. The comparison must come before
// the count is overwritten. A short read gives -39 but still reports what arrived.
int16_t Read(void* c, void* b, uint32_t* n)
{
    size_t got = std::fread(b, 1, *n, static_cast<File*>(c)->f);
    int16_t r = got == *n ? 0 : -39;
    *n = (uint32_t)got;
    return r;
}
// Same in and out use of the count as Read, with -20 for a short write.
int16_t Write(void* c, const void* b, uint32_t* n)
{
    size_t put = std::fwrite(b, 1, *n, static_cast<File*>(c)->f);
    int16_t r = put == *n ? 0 : -20;
    *n = (uint32_t)put;
    return r;
}

// Collects the bands in exchange layout first, then reorders them into host planes in a second
// pass. Returns 2 when a file cannot be opened or written and 1 when the reader reports an error,
// whose number is printed.
int ReadCommand(const char* in, const char* out)
{
    File file{std::fopen(in, "rb")};
    if (!file.f)
        return 2;
    targa::ByteSource source{&file, Size, Seek, Read};
    targa::Reader reader;
    targa::ReadInfo info;
    // The mask has bits 1, 2 and 3 set, one for each image mode accepted. ReadStart must come
    // first, because the buffer sizes and row bytes below are taken from the reader it fills.
    int16_t result = targa::ReadStart(reader, info, source, 0xE);
    std::vector<uint8_t> io(targa::IoBufferSize(reader)), scratch(targa::ScratchSize(reader));
    if (result == 0)
        result = targa::BeginData(reader, source, io.data(), scratch.data());
    if (result != 0) {
        std::printf("error %d\n", result);
        return 1;
    }
    const uint32_t rowBytes = reader.hostRowBytes;
    std::vector<uint8_t> exchanged((size_t)rowBytes * reader.height);
    int capacity = targa::BandCapacity(reader.height, rowBytes);
    std::vector<uint8_t> band((size_t)capacity * rowBytes);
    targa::RowCallbacks none{nullptr, nullptr, nullptr};
    // Each call delivers up to capacity rows. Success with zero rows marks the end of the image.
    for (;;) {
        int32_t top = 0, rows = 0;
        if ((result = targa::ReadBand(reader, source, band.data(), capacity, none, &top, &rows)) != 0) {
            std::printf("error %d\n", result);
            return 1;
        }
        if (rows == 0)
            break;
        // Placed by the reported top row, not appended, because a bottom-up file delivers its
        // lowest host rows first.
        std::memcpy(&exchanged[(size_t)top * rowBytes], band.data(), (size_t)rows * rowBytes);
    }
    // Host planes: PlaneMap for RGB; indexed through the (reversed) palette.
    int planes = info.imageMode == targa::kModeRGB ? info.planes : info.imageMode == targa::kModeIndexed ? 3 : 1;
    std::vector<uint8_t> host((size_t)reader.width * reader.height * planes);
    for (size_t i = 0; i < (size_t)reader.width * reader.height; ++i) {
        const uint8_t* e = &exchanged[i * info.columnBytes];
        uint8_t* h = &host[i * planes];
        if (info.imageMode == targa::kModeIndexed) {
            // The palette is stored plane by plane, 256 bytes each, so index 5 takes bytes 5, 261
            // and 517.
            for (int p = 0; p < 3; ++p)
                h[p] = info.colourTable[p * 256 + e[0]];
        } else if (info.imageMode == targa::kModeGrey) {
            h[0] = e[0];
        } else {
            // The first three planes go where planeMap sends them, so a map starting with 2 puts
            // exchange byte 0 on host plane 2. A fourth plane keeps its place.
            for (int p = 0; p < planes; ++p)
                h[p < 3 ? info.planeMap[p] : p] = e[p];
        }
    }
    FILE* o = std::fopen(out, "wb");
    if (!o || std::fwrite(host.data(), 1, host.size(), o) != host.size() || std::fclose(o) != 0)
        return 2;
    std::printf("%d %d %d\n", reader.width, reader.height, planes);
    return 0;
}

int WriteCommand(const std::string& kind, int width, int height, const char* in, const char* out)
{
    targa::WriteImage image{};
    image.rows = (int16_t)height;
    image.columns = (int16_t)width;
    targa::FileLayout layout{};
    if (kind == "grey") { image.imageMode = targa::kModeGrey; image.planeCount = 1; }
    else if (kind == "indexed") { image.imageMode = targa::kModeIndexed; image.planeCount = 1; }
    else {
        // "32o": 32 bits from an image of 3 planes, written opaque.
        image.imageMode = targa::kModeRGB;
        // Only "32" has four input planes; "16", "24" and "32o" have three.
        image.planeCount = kind == "32" ? 4 : 3;
        layout.optionsChosen = 1;
        // atoi stops at the first letter, so "32o" gives 32. With optionsChosen set, ComputeLayout
        // uses this depth instead of one picked from the plane count.
        layout.chosenDepth = (uint8_t)std::atoi(kind.c_str());
    }
    const size_t planeBytes = (size_t)width * height * image.planeCount;
    std::vector<uint8_t> raw(planeBytes + (image.imageMode == targa::kModeIndexed ? 768 : 0));
    FILE* i = std::fopen(in, "rb");
    // Input shorter than the declared size is refused. Extra bytes after it are ignored.
    if (!i || std::fread(raw.data(), 1, raw.size(), i) != raw.size())
        return 2;
    std::fclose(i);
    // The layout has to be computed before WriteSetup, which takes it to fill the writer and the
    // exchange.
    targa::ComputeLayout(layout, image);
    targa::Writer writer;
    targa::WriteExchange exchange;
    targa::WriteSetup(writer, exchange, layout, image);
    File file{std::fopen(out, "wb")};
    targa::ByteSink sink{&file, Seek, Write};
    std::vector<uint8_t> io(targa::WriteIoBufferSize(writer));
    // For an indexed image the palette follows the index plane, so it begins at planeBytes.
    int16_t result = targa::WriteStart(writer, sink, io.data(), raw.data() + planeBytes);
    int capacity = targa::BandCapacity(height, exchange.rowBytes);
    std::vector<uint8_t> band((size_t)capacity * exchange.rowBytes);
    int32_t top, rows;
    targa::RowCallbacks none{nullptr, nullptr, nullptr};
    // Ends at the first error or when no rows are left. NextWriteBand sets top and rows for the
    // band to fill.
    while (result == 0 && targa::NextWriteBand(writer, (int16_t)capacity, &top, &rows)) {
        for (int32_t r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x)
                for (int p = exchange.firstPlane; p <= exchange.lastPlane; ++p) {
                    // Undoes the exchange order: the first three planes are looked up in planeMap,
                    // and a later one is its own host plane. The raw input is interleaved by
                    // pixel, so the plane number is added last.
                    int hostPlane = p <= 2 ? exchange.planeMap[p] : p;
                    band[(size_t)r * exchange.rowBytes + (size_t)x * exchange.columnBytes + (size_t)p * exchange.planeBytes] =
                        raw[((size_t)(top + r) * width + x) * image.planeCount + hostPlane];
                }
        result = targa::WriteBand(writer, sink, band.data(), rows, none);
    }
    // WriteEnd completes the file after the last band, so it runs only when every band succeeded.
    // The null argument means no host block.
    if (result == 0)
        result = targa::WriteEnd(writer, sink, nullptr);
    std::fclose(file.f);
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "read")
        return ReadCommand(argv[2], argv[3]);
    if (argc == 7 && std::string(argv[1]) == "write")
        return WriteCommand(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
    std::fprintf(stderr, "usage: %s read <in.tga> <out.raw> | write <grey|indexed|16|24|32|32o> <w> <h> <in.raw> <out.tga>\n", argv[0]);
    return 2;
}
