// The Flate decoding filter stream against a plain zlib loop in the same
// build, timed inside on one thread: a zlib stream (given, or made here)
// inflated from memory, the plain loop handing inflate 4,096-byte output
// pieces, the filter stream read through its 4,096-byte buffer. The two
// run in turn, several rounds; figures are MB/s of inflated bytes (10^6
// bytes per second): best and median, and the ratio of the medians.
//
// Usage: pdflib_flate_bench [rounds] [file.z]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Text-like data of 24 MB when no file is given.
Bytes Sample()
{
    Bytes data(24u << 20);
    uint32_t x = 2024;
    const char words[] = "stream endstream obj endobj 0 1 2 3 4 5 6 7 8 9 /Type /Page << >> [ ] ";
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<uint8_t>(words[(i / 7 + (x >> 29)) % (sizeof words - 1)]);
    }
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(size);
    return out;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Answers the bytes inflated and a checksum, so that nothing is optimised away.
size_t PlainLoop(const Bytes& input, uint32_t* sum)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    uint8_t piece[4096];
    size_t total = 0;
    uint32_t check = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        result = inflate(&z, Z_NO_FLUSH);
        const size_t n = sizeof piece - z.avail_out;
        total += n;
        check += n ? piece[n - 1] : 0;
    }
    inflateEnd(&z);
    *sum = check;
    return total;
}

size_t FilterStream(const Bytes& input, uint32_t* sum)
{
    size_t total = 0;
    uint32_t check = 0;
    QSGuarded([&] {
        QSStm* source = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
        QSStm* flate = TavFlateDecodeStmOpen(source, TavFlateParams());
        uint8_t piece[4096];
        uint32_t n;
        while ((n = QSStmRead(piece, 1, sizeof piece, flate)) > 0) {
            total += n;
            check += piece[n - 1];
        }
        QSStmClose(flate);
    });
    *sum = check;
    return total;
}

void Report(const char* name, std::vector<double> rates)
{
    std::sort(rates.begin(), rates.end());
    printf("%-28s best %8.1f MB/s  median %8.1f MB/s\n", name, rates.back(), rates[(rates.size() - 1) / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    Bytes input;
    if (argc > 2) {
        if (!ToolReadFile(argv[2], &input)) {
            fprintf(stderr, "pdflib_flate_bench: cannot read %s\n", argv[2]);
            return 1;
        }
    } else {
        input = Sample();
    }
    uint32_t plainSum = 0, ourSum = 0;
    const size_t plainBytes = PlainLoop(input, &plainSum);
    const size_t ourBytes = FilterStream(input, &ourSum);
    if (plainBytes != ourBytes || plainSum != ourSum) {
        fprintf(stderr, "pdflib_flate_bench: the filter stream inflated %zu bytes, zlib %zu\n", ourBytes, plainBytes);
        return 1;
    }
    printf("%zu compressed bytes, %zu inflated\n", input.size(), plainBytes);
    std::vector<double> plain, ours;
    for (int i = 0; i < rounds; ++i) {
        uint32_t sum;
        double start = Now();
        PlainLoop(input, &sum);
        plain.push_back(plainBytes / (Now() - start) / 1e6);
        start = Now();
        FilterStream(input, &sum);
        ours.push_back(ourBytes / (Now() - start) / 1e6);
    }
    Report("zlib loop, 4096-byte pieces", plain);
    Report("Flate filter stream", ours);
    std::sort(plain.begin(), plain.end());
    std::sort(ours.begin(), ours.end());
    printf("ratio of the medians          %8.2f\n", ours[(ours.size() - 1) / 2] / plain[(plain.size() - 1) / 2]);
    return 0;
}
