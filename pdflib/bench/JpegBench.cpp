// JPEG decoding through the DCT filter stream, timed inside on one thread:
// each file is read from memory line by line as a reader of the stream
// would (QSStmRead of one line at a time), several rounds; figures are
// megapixels per second (10^6 pixels of the frame per second), best and
// median.
//
// Usage: pdflib_jpeg_bench rounds file.jpg...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/JpegFilters.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Answers the pixels of the frame (lines x line bytes / components is not
// known to a reader: the frame's lines x width), 0 on failure.
double DecodeOnce(const Bytes& input, uint32_t* sum)
{
    double pixels = 0;
    QSStm* base = nullptr;
    QSStm* top = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        base = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        top = TavDCTDecodeStmOpen(base, JpegParams());
        std::vector<uint8_t> line;
        uint32_t check = 0;
        uint32_t lines = 0;
        // The first byte tells the line size; the rest of the line follows.
        for (;;) {
            const int first = QSStmGetc(top);
            if (first == -1)
                break;
            const uint32_t size = top->bufferSize;
            if (line.size() < size)
                line.resize(size);
            line[0] = static_cast<uint8_t>(first);
            if (QSStmRead(line.data() + 1, 1, size - 1, top) != size - 1)
                break;
            check += line[size / 2];
            ++lines;
        }
        *sum = check;
        pixels = lines;
    });
    if (top)
        QSStmClose(top);
    else if (base)
        QSStmClose(base);
    return code ? 0 : pixels;
}

// The frame's width from its header, for the pixel count.
int FrameWidth(const Bytes& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) {
            ++i;
            continue;
        }
        const int marker = jpeg[i + 1];
        const size_t length = (jpeg[i + 2] << 8) | jpeg[i + 3];
        if (marker == 0xC0 || marker == 0xC1)
            return (jpeg[i + 7] << 8) | jpeg[i + 8];
        i += 2 + length;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: pdflib_jpeg_bench rounds file.jpg...\n");
        return 2;
    }
    const int rounds = std::max(1, atoi(argv[1]));
    for (int f = 2; f < argc; ++f) {
        Bytes input;
        if (!ToolReadFile(argv[f], &input)) {
            fprintf(stderr, "cannot read %s\n", argv[f]);
            return 2;
        }
        const int width = FrameWidth(input);
        std::vector<double> rates;
        uint32_t sum = 0;
        for (int r = 0; r < rounds; ++r) {
            const double start = Now();
            const double lines = DecodeOnce(input, &sum);
            const double seconds = Now() - start;
            if (lines == 0) {
                fprintf(stderr, "%s: the filter failed\n", argv[f]);
                return 1;
            }
            rates.push_back(lines * width / seconds / 1e6);
        }
        std::sort(rates.begin(), rates.end());
        printf("%-28s best %8.1f MP/s  median %8.1f MP/s  (check %u)\n", argv[f], rates.back(),
               rates[rates.size() / 2], sum);
    }
    return 0;
}
