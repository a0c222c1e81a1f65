// The host's writer of layered-image files: header, the three sections, the
// compression word and the merged image, raw or packed.

#include "host/LayeredWriter.h"
#include "host/codecs/Utf8File.h"

#include <stdio.h>

namespace {

// High byte first; bits above the low 16 are dropped, so 0x1234 is stored as 12 34.
void Put16(std::vector<uint8>& out, uint32 v)
{
    out.push_back((uint8)(v >> 8));
    out.push_back((uint8)v);
}

void Put32(std::vector<uint8>& out, uint32 v)
{
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

// The length goes before the bytes, so an empty section is still four zero bytes.
void PutSection(std::vector<uint8>& out, const std::vector<uint8>& section)
{
    Put32(out, (uint32)section.size());
    out.insert(out.end(), section.begin(), section.end());
}

}  // namespace

// Greedy from left to right: at each position either a repeat of 2 to 128 equal bytes or a stretch
// of 1 to 128 literals is written. No columns give an empty result.
std::vector<uint8> PackLayeredRow(const uint8* row, int32 columns)
{
    std::vector<uint8> out;
    int32 x = 0;
    while (x < columns) {
        int32 run = 1;
        while (x + run < columns && run < 128 && row[x + run] == row[x])
            ++run;
        if (run >= 2) {
            // A run of 5 stores -4 (0xFC), the longest of 128 stores -127 (0x81); -128 is never
            // produced.
            out.push_back((uint8)(int8)(1 - run));
            out.push_back(row[x]);
            x += run;
            continue;
        }
        // Literals up to the next run of three or more (a run of two inside
        // literals costs no more than the literals themselves).
        int32 start = x, n = 0;
        // The byte at x differs from the next one or is the last, so the first pass always takes
        // it and n - 1 cannot go below 0. The row a b b c becomes 03 a b b c.
        while (x < columns && n < 128) {
            if (x + 2 < columns && row[x] == row[x + 1] && row[x] == row[x + 2])
                break;
            ++x;
            ++n;
        }
        out.push_back((uint8)(n - 1));
        out.insert(out.end(), row + start, row + start + n);
    }
    return out;
}

// Fields are written strictly in file order, 26 header bytes first. The options are not checked
// against the image, so a test can state a signature, depth or compression that does not fit the
// data.
std::vector<uint8> EncodeLayeredImage(const LayeredImage& image, const LayeredFileOptions& options)
{
    std::vector<uint8> out;
    Put32(out, options.signature);
    Put16(out, options.version);
    out.insert(out.end(), 6, 0);
    Put16(out, (uint16)image.channels);
    Put32(out, (uint32)image.rows);
    Put32(out, (uint32)image.columns);
    Put16(out, options.bitsPerChannel ? options.bitsPerChannel : (uint16)image.bits);
    Put16(out, (uint16)image.colourMode);
    if (options.defaultColourData)
        PutSection(out, std::vector<uint8>(image.colourMode == 2 ? 768 : 0, 0));
    else
        PutSection(out, options.colourData);
    PutSection(out, options.resources);
    PutSection(out, options.layers);
    // An explicit compression value changes this word alone; the layout of the pixels below still
    // follows packed.
    Put16(out, options.compression != 0xFFFF ? options.compression : options.packed ? 1 : 0);

    // The rows of all channels count as one sequence: 3 channels of 10 rows make 30.
    const size_t rows = (size_t)image.channels * (size_t)image.rows, rowBytes = image.rowBytes();
    if (image.planes.size() < rows * rowBytes)
        return out;   // no pixels: a header-only file (tests of truncation)
    if (!options.packed) {
        out.insert(out.end(), image.planes.begin(), image.planes.begin() + rows * rowBytes);
        return out;
    }
    // The table of packed row lengths precedes all packed data, so each row is packed and held
    // here until the table is complete.
    std::vector<std::vector<uint8>> packed(rows);
    for (size_t r = 0; r < rows; ++r) {
        packed[r] = PackLayeredRow(image.planes.data() + r * rowBytes, (int32)rowBytes);
        Put16(out, (uint32)packed[r].size());
    }
    for (const std::vector<uint8>& row : packed)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

bool WriteLayeredFile(const std::string& path, const LayeredImage& image, const LayeredFileOptions& options,
                      std::string& error)
{
    const std::vector<uint8> bytes = EncodeLayeredImage(image, options);
    FILE* f = codecs::OpenUtf8File(path, "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes and can fail by itself, so its result counts too; the file is
    // closed even after a short write.
    const bool closed = fclose(f) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Turns interleaved pixels into separate planes. bits keeps its default of 8, which makes each
// plane width x height bytes.
LayeredImage LayeredFromHostImage(const HostImage& image, int16 channels)
{
    LayeredImage out;
    if (channels > image.planes())
        channels = (int16)image.planes();
    out.rows = image.height;
    out.columns = image.width;
    out.channels = channels;
    out.colourMode = image.mode;
    out.planes.resize((size_t)channels * image.width * image.height);
    const int32 planes = image.planes();
    for (int32 c = 0; c < channels; ++c) {
        // plane() computes its offset from rows and columns, so both must be set before this
        // point.
        uint8* dst = out.plane(c);
        for (int32 y = 0; y < image.height; ++y) {
            const uint8* src = image.row(y) + c;
            // With 4 planes, channel 1 takes bytes 1, 5, 9 and so on of each row.
            for (int32 x = 0; x < image.width; ++x)
                *dst++ = src[(size_t)x * planes];
        }
    }
    return out;
}
