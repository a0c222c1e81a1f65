// Writes the seeds of the fax fuzz targets: code streams of small pictures
// in every mode, made by the encoder, and the pictures themselves, each
// behind its six parameter bytes (FaxFuzz.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/filters/Fax.h"

namespace {

// Draws small pictures from a repeatable number sequence, packs each row into whole bytes and runs
// the rows through the fax encoder, whose output arrives one byte at a time at a callback that
// appends it to a string. For each entry of a mode table, main writes two files of the same name
// behind the same header: the code stream into the first folder, the raw picture into the second.
// One more code stream is spelled out by hand.
struct Collect {
    TavFaxOutput output;
    std::string bytes;
    static bool Put(TavFaxOutput* output, uint8_t byte)
    {
        static_cast<Collect*>(output->client)->bytes.push_back(static_cast<char>(byte));
        return true;
    }
};

std::string Encoded(const TavFaxParams& params, const std::string& rows)
{
    std::vector<uint8_t> block(TavFaxEncoderSize(params));
    TavFaxEncoder* encoder = TavFaxEncoderInit(block.data(), params);
    Collect collect{{nullptr, nullptr, Collect::Put, nullptr}, std::string()};
    // The client pointer can be set only once collect has its address, so collect must stay where
    // it is while the encoder uses the output.
    collect.output.client = &collect;
    const uint32_t rowBytes = TavFaxRowBytes(params.columns);
    // Only whole rows are encoded; a shorter tail of rows would be left out.
    for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
        std::memcpy(TavFaxEncoderRow(encoder), rows.data() + at, rowBytes);
        TavFaxEncodeRow(encoder, &collect.output);
    }
    // Must follow the last row and come before bytes is returned, so that the stream's ending is
    // in it.
    TavFaxEncodeFinish(encoder, &collect.output);
    return collect.bytes;
}

std::string Header(int flags, int k, int columns, int rows, int piece)
{
    // The brace list keeps zero bytes that a C string would end at. Columns go low byte first:
    // 3000 is 0x0BB8, stored as B8 0B.
    return std::string{static_cast<char>(flags), static_cast<char>(k), static_cast<char>(columns & 0xFF),
                       static_cast<char>(columns >> 8), static_cast<char>(rows), static_cast<char>(piece)};
}

// Rows like text: blocks that drift from row to row.
std::string Picture(int columns, int rows, uint32_t seed)
{
    const uint32_t rowBytes = TavFaxRowBytes(static_cast<uint16_t>(columns));
    std::string out;
    uint32_t x = seed;
    // Declared outside the row loop, so a flipped column stays flipped in the rows below until it
    // is drawn again.
    std::vector<bool> row(static_cast<size_t>(columns), false);
    for (int r = 0; r < rows; ++r) {
        std::string packed(rowBytes, '\0');
        for (int c = 0; c < columns; ++c) {
            x = x * 1103515245u + 12345u;
            if ((x >> 16) % 11 == 0)
                row[c] = !row[c];
            // Bits run from the high end: column 10 is mask 0x20 of byte 1. Bits past the last
            // column stay 0, as the round trip expects.
            if (!row[c])
                packed[c / 8] = static_cast<char>(packed[c / 8] | (0x80 >> (c % 8)));
        }
        out += packed;
    }
    return out;
}

bool Write(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed after a short write too; it also reports
    // buffered bytes that could not be written.
    return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pdflib_fax_seeds DECODE-FOLDER ROUNDTRIP-FOLDER\n");
        return 1;
    }
    struct Mode {
        const char* name;
        int flags, k, columns;
    };
    const Mode modes[] = {
        {"g3", 0x00, 0, 40},         {"g3-eol", 0x02, 0, 33},   {"g3-fill", 0x06, 0, 17},
        {"g3-2d", 0x02, 2, 40},      {"g3-2d-tags", 0x00, 4, 9}, {"g4", 0x00, -1, 64},
        {"g4-aligned", 0x04, -1, 31}, {"g4-no-eob", 0x10, -1, 12}, {"black-is-1", 0x08, -1, 20},
        {"wide", 0x00, 0, 3000},
    };
    bool ok = true;
    uint32_t seed = 1;
    for (const Mode& mode : modes) {
        TavFaxParams params;
        params.endOfLine = mode.flags & 2;
        params.encodedByteAlign = mode.flags & 4;
        params.blackIs1 = mode.flags & 8;
        params.endOfBlock = !(mode.flags & 16);
        params.k = mode.k;
        params.columns = static_cast<uint16_t>(mode.columns);
        const int rows = mode.columns > 1000 ? 3 : 12;
        const std::string picture = Picture(mode.columns, rows, seed++);
        const std::string header = Header(mode.flags, mode.k, mode.columns, 0, 3);
        // &= does not short-circuit, so one failed write still lets the other seeds be written.
        ok &= Write(std::string(argv[1]) + "/" + mode.name, header + Encoded(params, picture));
        ok &= Write(std::string(argv[2]) + "/" + mode.name, header + picture);
    }
    // Uncompressed mode: the extension code, two black pixels, five white,
    // the exit and a white run of 1.
    ok &= Write(std::string(argv[1]) + "/uncompressed",
                Header(0x01, 0, 8, 1, 1) + std::string("\x00\xFC\x10\x21\xC0", 5));
    return ok ? 0 : 1;
}
