// Reading a cached 64 MiB file through a file stream, in 4,096-byte items
// and byte by byte (QSStmGetc, and the QSStmEachByte scan), beside a plain 4,096-byte read loop of the platform
// (ReadFile, or read). Timed inside; each way runs several times in turn and
// the figures are MB/s (10^6 bytes per second): best and median.
//
// Usage: pdflib_stream_bench [file] [rounds]
// Without a file, one of 64 MiB is written into the temporary folder first.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSStm.h"

namespace {

// 67,108,864 bytes. WriteFixture writes whole chunks, so this has to stay a multiple of the 1 MiB
// chunk for the file to come out at exactly this size.
constexpr uint32_t kFileBytes = 64u << 20;
constexpr uint32_t kItem = 4096;

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The platform's own loop: 4,096 bytes per call until the end.
uint64_t PlainLoop(const char* path, uint32_t* checksum)
{
    static uint8_t buffer[kItem];
    uint64_t total = 0;
    uint32_t sum = 0;
#ifdef _WIN32
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD got = 0;
    while (ReadFile(file, buffer, kItem, &got, nullptr) && got > 0) {
        total += got;
        // One byte per call goes into the sum, so the data is touched at next to no cost.
        // StreamBytes and StreamScan add up all bytes, so the sums of the ways differ and main
        // does not compare them.
        sum += buffer[0];
    }
    CloseHandle(file);
#else
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    ssize_t got;
    while ((got = read(fd, buffer, kItem)) > 0) {
        total += static_cast<uint64_t>(got);
        sum += buffer[0];
    }
    close(fd);
#endif
    *checksum = sum;
    return total;
}

// Returns null when the file can't be opened. The file handle is not passed back, so callers close
// just the stream.
QSStm* OpenStream(const char* path)
{
    QSFile* file = nullptr;
    if (QSFileSysOpenFile(nullptr, const_cast<char*>(path), kQSFileRead, &file) != 0)
        return nullptr;
    return QSFileStmOpenReadOwned(file, 0);
}

uint64_t StreamItems(const char* path, uint32_t* checksum)
{
    static uint8_t buffer[kItem];
    uint64_t total = 0;
    uint32_t sum = 0;
    // An error raised by the stream calls ends the lambda and comes back as a code. A partial
    // total would give a false rate, so any code turns the result into 0; a null stream leaves the
    // total at 0 with no code.
    QSErrorCode code = QSGuarded([&] {
        QSStm* stm = OpenStream(path);
        if (!stm)
            return;
        uint32_t got;
        while ((got = QSStmRead(buffer, 1, kItem, stm)) > 0) {
            total += got;
            sum += buffer[0];
        }
        QSStmClose(stm);
    });
    *checksum = sum;
    return code ? 0 : total;
}

uint64_t StreamBytes(const char* path, uint32_t* checksum)
{
    uint64_t total = 0;
    uint32_t sum = 0;
    QSErrorCode code = QSGuarded([&] {
        QSStm* stm = OpenStream(path);
        if (!stm)
            return;
        // The result is held in an int because -1 marks the end; in a uint8_t it could not be told
        // from the byte 255.
        for (int c; (c = QSStmGetc(stm)) != -1;) {
            sum += static_cast<uint32_t>(c);
            ++total;
        }
        QSStmClose(stm);
    });
    *checksum = sum;
    return code ? 0 : total;
}

uint64_t StreamScan(const char* path, uint32_t* checksum)
{
    uint64_t total = 0;
    uint32_t sum = 0;
    QSErrorCode code = QSGuarded([&] {
        QSStm* stm = OpenStream(path);
        if (!stm)
            return;
        QSStmEachByte(stm, [&](uint8_t c) {
            sum += c;
            ++total;
            return true;
        });
        QSStmClose(stm);
    });
    *checksum = sum;
    return code ? 0 : total;
}

bool WriteFixture(const std::string& path)
{
    FILE* out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t state = 12345;
    for (uint32_t written = 0; written < kFileBytes; written += static_cast<uint32_t>(chunk.size())) {
        for (uint8_t& b : chunk) {
            // Unsigned arithmetic wraps at 2^32, and the fixed start value gives the same file
            // each time. The state runs on from chunk to chunk, so the chunks are not copies of
            // one another. The byte comes from bits 16 to 23, since the low bits of such a
            // generator have short periods.
            state = state * 1103515245u + 12345u;
            b = static_cast<uint8_t>(state >> 16);
        }
        if (fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
            fclose(out);
            return false;
        }
    }
    // fclose writes out what is still buffered, so a full disk may show up only here.
    return fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    std::string path;
    bool made = false;
    if (argc > 1) {
        path = argv[1];
    } else {
#ifdef _WIN32
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        // GetTempPathA returns the folder with a trailing backslash, so the name is appended
        // directly.
        path = std::string(folder) + "pdflib-stream-bench.bin";
#else
        path = "/tmp/pdflib-stream-bench.bin";
#endif
        if (!WriteFixture(path)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        made = true;
    }
    QSSupportInit();
    typedef uint64_t (*Way)(const char*, uint32_t*);
    const struct {
        const char* name;
        Way way;
    } ways[] = {{"plain 4096-byte loop", PlainLoop}, {"stream, 4096-byte items", StreamItems},
                {"stream, byte by byte", StreamBytes},
                {"stream, each byte (scan)", StreamScan}};
    constexpr int kWays = 4;
    std::vector<double> rates[kWays];
    uint32_t ignored;
    PlainLoop(path.c_str(), &ignored);  // into the cache
    for (int round = 0; round < rounds; ++round) {
        // The ways take turns within a round, so a slow spell of the machine hits all of them
        // rather than one.
        for (int w = 0; w < kWays; ++w) {
            uint32_t checksum = 0;
            const auto start = std::chrono::steady_clock::now();
            const uint64_t bytes = ways[w].way(path.c_str(), &checksum);
            const double seconds = Seconds(std::chrono::steady_clock::now() - start);
            // 0 stands for a failed open, a raised error or an empty file; in each case a rate
            // would mean nothing.
            if (bytes == 0) {
                fprintf(stderr, "%s read nothing\n", ways[w].name);
                return 1;
            }
            // 67,108,864 bytes in 0.05 s come to about 1,342 MB/s.
            rates[w].push_back(static_cast<double>(bytes) / seconds / 1e6);
        }
    }
    double plainMedian = 0;
    for (int w = 0; w < kWays; ++w) {
        std::vector<double> sorted = rates[w];
        std::sort(sorted.begin(), sorted.end());
        // With 5 rounds this is index 2, the middle rate; with 4 it is index 2 as well, the upper
        // of the two middle ones.
        const double median = sorted[sorted.size() / 2];
        // The plain loop has to stay first in the table: its median is the divisor for each line
        // printed, its own included, which shows 1.00x.
        if (w == 0)
            plainMedian = median;
        printf("%-26s best %8.0f MB/s  median %8.0f MB/s  (%.2fx the plain loop)\n", ways[w].name, sorted.back(),
               median, median / plainMedian);
    }
    QSFileTableCloseAll();
    QSSupportTerminate();
    if (made)
        remove(path.c_str());
    return 0;
}
