// Two hot paths of the library beside their plain counterparts: GetByte
// over a buffered stream reading a file through a host stream, beside
// getc_unlocked over the same file; and Set/Get pairs of the keys the
// parser exchanges, beside std::map. Best of five runs, in MB/s and in
// nanoseconds per pair.
// Usage: vrs_bench FILE   (FILE is written: 25 MB)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pagereader/vrs/VRSDictionary.h"
#include "pagereader/vrs/VRSStream.h"

namespace {

#ifdef _WIN32
// With this mapping the plain loop in main avoids a per-call lock on Windows too, so both
// platforms compare like with like.
#define getc_unlocked _getc_nolock
#endif

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32
// These plain macros rename every later use of the word, even the local variable read in main.
// They stand after the includes so that no header's declarations are rewritten.
#define read _read
#define lseek _lseek
#define open _open
#define close _close
// The test bytes take arbitrary values, so text mode would alter line ends and could stop early at
// a 0x1A byte.
#define O_BINARY_READ (_O_RDONLY | _O_BINARY)
#else
#define O_BINARY_READ O_RDONLY
#endif

// The host's stream over a file descriptor, as a host reads its input:
// straight into the caller's buffer.
struct FileStream {
    // Must stay the first member: FileProc casts the record's address back to the FileStream.
    HostStreamRecord record;
    int file;
};

int16 PIAPI FileProc(HostStreamRecord* record, int32 op, void* buffer, int32* value)
{
    int file = reinterpret_cast<FileStream*>(record)->file;
    switch (op) {
    case hostStreamRead: {
        // *value carries the bytes wanted in and the bytes got out. A failed read becomes 0 bytes,
        // since the procedure itself answers 0 for every op.
        long got = read(file, buffer, static_cast<unsigned>(*value));
        *value = got < 0 ? 0 : static_cast<int32>(got);
        return 0;
    }
    case hostStreamSeek: *value = static_cast<int32>(lseek(file, *value, SEEK_SET)); return 0;
    default: *value = 0; return 0;
    }
}

// Keeps the smallest of the five times, because interference from the system only adds time.
// Whatever run sets up and tears down is timed as well.
template <class Run>
double Best(Run&& run)
{
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        double start = Seconds();
        run();
        double time = Seconds() - start;
        if (time < best) best = time;
    }
    return best;
}

// A volatile store must really happen, which keeps the compiler from dropping the loops whose sums
// end here.
volatile uint32_t sink;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: vrs_bench FILE\n");
        return 2;
    }
    // 26,214,400 bytes. The report divides by 1e6, so a pass of 0.1 s prints as 262 MB/s.
    const size_t length = 25u << 20;
    {
        std::vector<unsigned char> bytes(length);
        uint32_t state = 1;
        // The state wraps modulo 2^32 and its top byte is used, since the low bits of such a
        // generator repeat quickly. From state 1 the first byte is 60.
        for (auto& byte : bytes) byte = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
        FILE* out = fopen(argv[1], "wb");
        if (!out || fwrite(bytes.data(), 1, length, out) != length) return 1;
        fclose(out);
    }
    VRSMemoryServer* memory = VRSNewStdMemoryServer();

    double plain = Best([&] {
        FILE* file = fopen(argv[1], "rb");
        uint32_t sum = 0;
        int c;
        while ((c = getc_unlocked(file)) != EOF) sum += static_cast<uint32_t>(c);
        sink = sum;
        fclose(file);
    });
    // inlined: the stream's user (VRSBufferedGetByte); else through the slot,
    // as a borrower of the stream reads it.
    auto overStream = [&](bool inlined) {
        // Each run opens the file and builds server and stream afresh, so it starts at position 0
        // with nothing buffered.
        return Best([&] {
            FileStream host{{FileProc}, open(argv[1], O_BINARY_READ)};
            VRSStreamServer* server = VRSNewKGMStreamServer(memory, &host.record, static_cast<int32>(length));
            static unsigned char buffer[10240];
            VRSBufferedStream stream;
            VRSBufferedStreamStart(&stream, vrsModeRead, buffer, sizeof buffer, server, false);
            VRSStream* s = &stream.base;
            // Fetched once, so the loop measures the indirect call without reloading the table.
            auto getByte = VRSStreamSlots(s)->GetByte;
            uint32_t sum = 0;
            int32 c;
            if (inlined) {
                while ((c = VRSBufferedGetByte(&stream)) != -1) sum += static_cast<uint32_t>(c);
            } else {
                while ((c = getByte(s)) != -1) sum += static_cast<uint32_t>(c);
            }
            sink = sum;
            // The stream goes first because it retains the server; releaseOnClose was false, so
            // the reference made here is still ours to release. The descriptor outlasts both.
            VRSBufferedStreamEnd(&stream);
            VRSRelease(server);
            close(host.file);
        });
    };
    double inlined = overStream(true), slot = overStream(false);
    printf("GetByte     %8.0f MB/s (slot %4.0f MB/s)   getc_unlocked %8.0f MB/s   (ours / plain time %.2f)\n",
           length / 1e6 / inlined, length / 1e6 / slot, length / 1e6 / plain, inlined / plain);

    static const char* const keys[] = {
        "vrsKeyStreamCreator", "vrsKeyStreamPSFlags", "vrsKeyStreamDLVersion", "vrsKeyStreamDocInfo",
        "vrsKeyStreamPageNum", "vrsKeyStreamPageInfo", "vrsKeyStreamThumbnail", "vrsKeyCommonParserParams",
        "vrsKeyCommonParserStatus",
    };
    const int pairs = 100000;
    const int keyCount = sizeof keys / sizeof keys[0];
    double mapTime = Best([&] {
        std::map<std::string, std::vector<uint8_t>> map;
        uint32_t sum = 0;
        for (int i = 0; i < pairs; ++i) {
            int32 value = i;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
            map[keys[i % keyCount]].assign(bytes, bytes + 4);
            // 7 and 9 share no factor, so the lookups visit all nine keys in another order than
            // the stores. While the map fills, i = 1 asks for key 7, which is not there yet, hence
            // the test for end().
            auto found = map.find(keys[(i * 7) % keyCount]);
            if (found != map.end()) sum += found->second[0];
        }
        sink = sum;
    });
    double dictionaryTime = Best([&] {
        VRSDictionary* dictionary = nullptr;
        VRSNewDictionary(memory, &dictionary);
        auto slots = static_cast<const VRSDictionaryTable*>(dictionary->head.table);
        uint32_t sum = 0;
        for (int i = 0; i < pairs; ++i) {
            int32 value = i, read = 0;
            uint32 size = 4;
            slots->Set(dictionary, keys[i % keyCount], 4, &value);
            if (slots->Get(dictionary, keys[(i * 7) % keyCount], &size, &read) == vrsOK) sum += static_cast<uint32_t>(read);
        }
        sink = sum;
        // Released inside the timed run, as the map's destructor also is.
        VRSRelease(dictionary);
    });
    printf("Set/Get     %8.1f ns/pair std::map %8.1f ns/pair (ours / map time %.2f)\n", dictionaryTime / pairs * 1e9,
           mapTime / pairs * 1e9, dictionaryTime / mapTime);
    // Last, since the stream servers and dictionaries were created from this memory server.
    memory->table->Release(memory);
    remove(argv[1]);
    return 0;
}
