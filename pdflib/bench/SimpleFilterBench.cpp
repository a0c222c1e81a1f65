// The ASCIIHex, ASCII85, RunLength and LZW filter streams and the PNG and
// TIFF predictors, timed inside on one thread: decoding and encoding of an
// image-like block made here, and (given TIFF files) the decoding of their
// LZW or PackBits strips, which the run script times libtiff on too. Each
// way runs several times in turn; figures are MB/s of decoded bytes (10^6
// bytes per second): best and median.
//
// Usage: pdflib_simple_filter_bench [rounds] [file.tif...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/core/filters/Predictor.h"
#include "pdflib/tools/ToolSupport.h"
#include "pdflib/tools/ToolTiff.h"

namespace {

// Times codecs in three stages: the made image through five encoder and decoder pairs, the same
// image through the predictor calls without a stream, then the strips of the TIFF files named as
// arguments. Every codec is reached through a function that puts a filter on a given stream, so
// Encode and Decode serve them all. Before a pair is timed, its round trip must give back the
// image, or the run ends with status 1. Output buffers are sized or grown before the decode
// rounds, to keep reallocation out of the figures.
typedef std::vector<uint8_t> Bytes;

// A plasma-like 8-bit RGB image: smooth ramps with a little noise.
Bytes Image(int width, int height)
{
    Bytes image(static_cast<size_t>(width) * height * 3);
    uint32_t x = 12345;
    size_t at = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            for (int k = 0; k < 3; ++k) {
                // The fixed seed and 32-bit wraparound give the same image on every run. Bits 28
                // and 29 add noise of 0 to 3: at row 100, column 200, k 0 the ramp is (100 + 600)
                // / 4 = 175, so the byte is 175 to 178. Larger sums wrap modulo 256.
                x = x * 1103515245u + 12345u;
                image[at++] = static_cast<uint8_t>((row * (k + 1) + column * (3 - k)) / 4 + ((x >> 28) & 3));
            }
        }
    }
    return image;
}

typedef std::function<QSStm*(QSStm*)> Open;

Bytes Encode(const Open& open, const Bytes& data)
{
    Bytes out;
    // Hex coding writes two digits for each byte, so twice the size leaves room for the bulkiest
    // coder here.
    out.reserve(data.size() * 2 + 16);
    ToolSink<Bytes> sink;
    QSStm* base = ToolSinkStart(&sink, &out);
    QSStm* filter = open(base);
    QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), filter);
    // The filter closes before the flush, so that what it writes on closing reaches the sink too;
    // base stays open for that flush.
    QSStmCloseAbove(filter, base);
    QSStmFlush(base);
    return out;
}

// Answers the decoded length; out keeps its larger size, so only the first total bytes count. It
// must come in with at least one byte, because doubling an empty buffer makes no room and the loop
// would not end.
size_t Decode(const Open& open, const Bytes& coded, Bytes* out)
{
    QSStm* filter = open(QSMemStmOpen(coded.data(), static_cast<uint32_t>(coded.size())));
    size_t total = 0;
    for (;;) {
        const uint32_t got = QSStmRead(out->data() + total, 1, static_cast<uint32_t>(out->size() - total), filter);
        total += got;
        // A short read means the data has ended. A full buffer leaves that open, so it doubles and
        // the next read goes on at total.
        if (total < out->size())
            break;
        out->resize(out->size() * 2);
    }
    QSStmClose(filter);
    return total;
}

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* name, size_t bytes, std::vector<double> seconds)
{
    // Ascending times put the fastest round first. With an even count the median is the slower of
    // the middle two: index 2 of 4.
    std::sort(seconds.begin(), seconds.end());
    const double best = bytes / seconds.front() / 1e6;
    const double median = bytes / seconds[seconds.size() / 2] / 1e6;
    printf("%-34s best %8.1f MB/s  median %8.1f MB/s\n", name, best, median);
}

struct Way {
    const char* name;
    Open encode, decode;
};

// The strips of a TIFF file (as the tool reads them) for the decode timing.
struct Strips {
    std::vector<Bytes> coded;
    TavLzwParams lzw;
    bool packBits = false;
    size_t bytes = 0;
};

bool LoadTiff(const char* path, Strips* strips)
{
    Bytes f;
    ToolTiff tiff;
    if (!ToolReadFile(path, &f) || !ToolParseTiff(f, &tiff) || (tiff.compression != 5 && tiff.compression != 32773))
        return false;
    strips->packBits = tiff.compression == 32773;
    // With any other predictor value the LZW parameters keep their defaults.
    if (tiff.predictor == 2) {
        strips->lzw.predictor = 2;
        strips->lzw.colors = static_cast<int32_t>(tiff.samples);
        strips->lzw.columns = static_cast<int32_t>(tiff.width);
        strips->lzw.bitsPerComponent = static_cast<int32_t>(tiff.bits);
    }
    for (size_t i = 0; i < tiff.offsets.size(); ++i) {
        const uint32_t offset = tiff.offsets[i], count = tiff.counts[i];
        // Testing offset first keeps the subtraction from wrapping, and no sum can overflow: in a
        // file of 1,000 bytes, offset 900 with count 200 fails because 200 > 100.
        if (offset > f.size() || count > f.size() - offset)
            return false;
        Bytes strip(f.begin() + offset, f.begin() + offset + count);
        // The RunLength filter's data ends with a 128 byte, which PackBits strips do not use as an
        // end mark.
        if (strips->packBits)
            strip.push_back(128);
        strips->coded.push_back(strip);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // At least one round runs, even when the argument is no number, since Report needs a time to
    // read. Files start at the second argument, so naming one requires giving the rounds.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int width = 2048, height = 1024;
    const Bytes image = Image(width, height);

    TavLzwParams tiff;
    tiff.predictor = 2;
    tiff.colors = 3;
    tiff.columns = width;
    const std::vector<Way> ways = {
        {"ASCIIHex", TavHexEncodeStmOpen, TavHexDecodeStmOpen},
        {"ASCII85", TavA85EncodeStmOpen, TavA85DecodeStmOpen},
        {"RunLength", [](QSStm* t) { return TavRunLengthEncodeStmOpen(t, 0); }, TavRunLengthDecodeStmOpen},
        {"LZW", [](QSStm* t) { return TavLzwEncodeStmOpen(t, TavLzwParams()); },
         [](QSStm* s) { return TavLzwDecodeStmOpen(s, TavLzwParams()); }},
        {"LZW, predictor 2", [&](QSStm* t) { return TavLzwEncodeStmOpen(t, tiff); },
         [&](QSStm* s) { return TavLzwDecodeStmOpen(s, tiff); }},
    };
    printf("image %d x %d RGB, %zu bytes, %d rounds\n", width, height, image.size(), rounds);
    for (const Way& way : ways) {
        const Bytes coded = Encode(way.encode, image);
        // The spare byte makes the read of a whole image come up short, so Decode stops without
        // doubling the buffer.
        Bytes out(image.size() + 1);
        if (Decode(way.decode, coded, &out) != image.size() || memcmp(out.data(), image.data(), image.size()) != 0) {
            printf("%s: the round trip differs\n", way.name);
            return 1;
        }
        std::vector<double> encode, decode;
        for (int r = 0; r < rounds; ++r) {
            encode.push_back(Seconds([&] { Encode(way.encode, image); }));
            decode.push_back(Seconds([&] { Decode(way.decode, coded, &out); }));
        }
        std::string name = std::string(way.name) + " decode";
        Report(name.c_str(), image.size(), decode);
        name = std::string(way.name) + " encode";
        Report(name.c_str(), image.size(), encode);
    }

    // The predictors alone, in chunks of 4,096 bytes as a Flate filter passes them.
    const int predictors[] = {2, 11, 12, 14};
    for (int predictor : predictors) {
        TavPredictorParams params;
        params.predictor = predictor;
        params.columns = width;
        params.colors = 3;
        params.encode = 1;
        Bytes encoded;
        TavPredictorState* encoder = TavPredictorOpen(params, 4096);
        Bytes copy = image;
        // A row is 2048 x 3 = 6,144 bytes, so chunks end inside rows; one encoder must take them
        // all in order.
        for (size_t at = 0; at < copy.size(); at += 4096) {
            uint8_t* data = copy.data() + at;
            int32_t count = static_cast<int32_t>(std::min<size_t>(4096, copy.size() - at));
            // The call updates data and count to describe its output, which is copied out before
            // the next chunk.
            TavPredictorRow(&data, &count, encoder);
            encoded.insert(encoded.end(), data, data + count);
        }
        TavPredictorClose(encoder);
        std::vector<double> seconds;
        Bytes work;
        for (int r = 0; r < rounds; ++r) {
            // Decoding gets writable pointers into work, so each round starts from a fresh copy,
            // made outside the timed part.
            work = encoded;
            params.encode = 0;
            TavPredictorState* decoder = TavPredictorOpen(params, 4096);
            seconds.push_back(Seconds([&] {
                for (size_t at = 0; at < work.size(); at += 4096) {
                    uint8_t* data = work.data() + at;
                    int32_t count = static_cast<int32_t>(std::min<size_t>(4096, work.size() - at));
                    TavPredictorRow(&data, &count, decoder);
                }
            }));
            TavPredictorClose(decoder);
        }
        char name[64];
        snprintf(name, sizeof name, "predictor %d decode", predictor);
        Report(name, image.size(), seconds);
    }

    for (int i = 2; i < argc; ++i) {
        Strips strips;
        if (!LoadTiff(argv[i], &strips)) {
            printf("%s: no LZW or PackBits strips read here\n", argv[i]);
            return 1;
        }
        const Open open = strips.packBits ? Open(TavRunLengthDecodeStmOpen)
                                          : Open([&](QSStm* s) { return TavLzwDecodeStmOpen(s, strips.lzw); });
        // This untimed pass counts the decoded bytes and grows out to fit the largest strip, so
        // the timed rounds reuse a buffer that is big enough.
        Bytes out(1 << 20);
        size_t bytes = 0;
        for (const Bytes& strip : strips.coded)
            bytes += Decode(open, strip, &out);
        std::vector<double> seconds;
        for (int r = 0; r < rounds; ++r) {
            seconds.push_back(Seconds([&] {
                for (const Bytes& strip : strips.coded)
                    Decode(open, strip, &out);
            }));
        }
        const char* base = argv[i];
        for (const char* c = argv[i]; *c; ++c) {
            if (*c == '/' || *c == '\\')
                base = c + 1;
        }
        std::string name = std::string("strips of ") + base;
        Report(name.c_str(), bytes, seconds);
    }
    return 0;
}
