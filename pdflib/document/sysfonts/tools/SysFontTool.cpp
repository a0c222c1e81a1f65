// The AFM reader on the command line, for the peer check and the benchmark.
//   pdflib-sysfonts afm FILE...     each file's attributes and characters
//   pdflib-sysfonts bench ROUNDS FILE...   PDAFMRead beside a plain fgets
//                                   loop over the same files, timed inside
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/sysfonts/PDSysFont.h"

namespace {

// Prints one file's result as plain text lines. A file that can't be read becomes an "unread" line
// and the loop in main goes on, so such a file does not change the exit status.
void Dump(const char* file)
{
    PDEFontAttrs attrs{};
    std::vector<AFMCharMetrics> entries(kPDSysFontAFMEntries);
    if (!PDAFMRead(file, &attrs, kPDSysFontAFMEntries, entries.data())) {
        printf("file %s unread\n", file);
        return;
    }
    // The text after the last separator of either kind is printed, so a/b/x.afm and c\x.afm both
    // show as x.afm.
    const char* base = strrchr(file, '/');
    const char* back = strrchr(file, '\\');
    base = back > base ? back : base;
    printf("file %s\n", base ? base + 1 : file);
    // The shift drops the fraction of each 16.16 value. The elements go out in the order 0, 3, 2,
    // 1, not in the array's own order.
    printf("bbox %d %d %d %d\n", attrs.bbox[0] >> 16, attrs.bbox[3] >> 16, attrs.bbox[2] >> 16, attrs.bbox[1] >> 16);
    printf("italic %d\nfixed %d\ncap %d\nxheight %d\n", attrs.italicAngle, attrs.flags & 1 ? 1 : 0, attrs.capHeight,
           attrs.xHeight);
    // The vector starts zeroed, so a code the reader left alone has neither width nor name and is
    // passed over.
    for (int32_t code = 0; code < kPDSysFontAFMEntries; ++code)
        if (entries[code].width || entries[code].nameLength)
            printf("char %d %d %s\n", code, entries[code].width, entries[code].name);
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One pass of each way over every file; the best and median of the rounds.
void Bench(int rounds, char** files, int count)
{
    std::vector<double> reads, loops;
    // Allocated before the clock starts and shared by the files, so the timings hold no allocation
    // of it.
    static std::vector<AFMCharMetrics> entries(kPDSysFontAFMEntries);
    // Both loops feed this sum and it is printed at the end, which keeps the optimizer from
    // dropping the timed work.
    long checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            PDEFontAttrs attrs{};
            PDAFMRead(files[i], &attrs, kPDSysFontAFMEntries, entries.data());
            checksum += attrs.avgWidth;
        }
        reads.push_back(Seconds(std::chrono::steady_clock::now() - start));
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            FILE* file = fopen(files[i], "rb");
            if (!file)
                continue;
            char line[256];
            while (fgets(line, sizeof line, file))
                checksum += line[0];
            fclose(file);
        }
        loops.push_back(Seconds(std::chrono::steady_clock::now() - start));
    }
    // After sorting, index 0 is the best round and size / 2 the median; of four rounds that is the
    // third fastest.
    std::sort(reads.begin(), reads.end());
    std::sort(loops.begin(), loops.end());
    printf("PDAFMRead (attributes, 600 entries): best %.2f ms  median %.2f ms\n", reads[0] * 1e3,
           reads[reads.size() / 2] * 1e3);
    printf("fgets loop:                          best %.2f ms  median %.2f ms\n", loops[0] * 1e3,
           loops[loops.size() / 2] * 1e3);
    printf("ratio (best): %.2f   (checksum %ld)\n", reads[0] / loops[0], checksum);
}

}  // namespace

int main(int argc, char** argv)
{
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0)
        return 1;
    int status = 0;
    if (argc >= 3 && strcmp(argv[1], "afm") == 0) {
        for (int i = 2; i < argc; ++i)
            Dump(argv[i]);
    } else if (argc >= 4 && strcmp(argv[1], "bench") == 0) {
        // atoi gives 0 for text that is not a number. The floor of 1 guarantees one round, which
        // Bench needs to read reads[0] and loops[0].
        Bench(std::max(1, atoi(argv[2])), argv + 3, argc - 3);
    } else {
        fprintf(stderr, "usage: pdflib-sysfonts afm FILE... | bench ROUNDS FILE...\n");
        status = 2;
    }
    QSLibraryTerminate();
    return status;
}
