// pdflib-simple-filter: the ASCIIHex, ASCII85, RunLength and LZW filter
// streams and the predictors on files, for the checks against other tools (tests/peers/) and
// the benchmark.
//
//   pdflib-simple-filter decode CODEC IN OUT   exit 0 at the data's end, 3 when damaged
//   pdflib-simple-filter encode CODEC IN OUT
//   pdflib-simple-filter tiff-strips IN.tif OUT
//       the strips of a TIFF file's first image, uncompressed, LZW (with or
//       without predictor 2) or PackBits (given an end-of-data byte), decoded
//       one after the other
//   pdflib-simple-filter tiff-encode IN.tif lzw|lzw2|packbits OUT.tif
//       a one-strip uncompressed TIFF file with its strip encoded by ours
//       (PackBits with records of a row)
//   pdflib-simple-filter png-pixels IN.png OUT
//       a PNG file's IDAT data through the Flate decoder with Predictor 15;
//       prints how many rows use each filter type
//
// CODEC: ahx, a85, rl, lzw (EarlyChange 1), lzw0 (EarlyChange 0),
// lzw2:COLORS:COLUMNS:BITS (predictor 2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/AsciiCodecs.h"
#include "pdflib/core/filters/Flate.h"
#include "pdflib/core/filters/Lzw.h"
#include "pdflib/tools/ToolSupport.h"
#include "pdflib/tools/ToolTiff.h"

namespace {

// Converts files from the command line through the library's filter streams, and handles the TIFF
// and PNG containers itself. A Codec value picks the filter: main fills it from text, the two TIFF
// commands from the image's own fields or a method name. Decode and Encode then run a whole buffer
// through the stream built by OpenDecoder or OpenEncoder, inside QSGuarded so that a raised error
// comes back as a code. PngPixels builds its Flate streams directly instead. Input and results are
// held whole in memory, and the output file is written last, so most failures leave no output.
typedef std::vector<uint8_t> Bytes;

// Declared ahead because TiffEncode answers an unknown method with it.
int Usage();

// One filter choice. The name is one of four, "ahx", "a85", "rl" or "lzw"; the LZW variants differ
// in the lzw parameters and not in the name, so the open functions need no further cases.
struct Codec {
    std::string name;
    TavLzwParams lzw;
    // 0 asks for no records; TiffEncode sets it to the bytes of one image row.
    int32_t recordLength = 0;  // RunLength
};

// Fills codec from a CODEC argument and answers false, with codec untouched, when the text matches
// none. "lzw0" and "lzw2:..." are both stored under the name "lzw", with the difference kept in
// the parameters.
bool ParseCodec(const char* text, Codec* codec)
{
    const std::string name = text;
    if (name == "ahx" || name == "a85" || name == "rl" || name == "lzw") {
        codec->name = name;
        return true;
    }
    if (name == "lzw0") {
        codec->name = "lzw";
        codec->lzw.earlyChange = 0;
        return true;
    }
    int colors, columns, bits;
    // The three numbers must all be present for a match: "lzw2:3:640:8" gives colors 3, columns
    // 640 and 8 bits per component, while "lzw2:3:640" converts two and is refused.
    if (sscanf(text, "lzw2:%d:%d:%d", &colors, &columns, &bits) == 3) {
        codec->name = "lzw";
        codec->lzw.predictor = 2;
        codec->lzw.colors = colors;
        codec->lzw.columns = columns;
        codec->lzw.bitsPerComponent = bits;
        return true;
    }
    return false;
}

// Whatever is not one of the three names tested is opened as LZW, so codec.name has to be set
// before the call.
QSStm* OpenDecoder(const Codec& codec, QSStm* source)
{
    if (codec.name == "ahx")
        return TavHexDecodeStmOpen(source);
    if (codec.name == "a85")
        return TavA85DecodeStmOpen(source);
    if (codec.name == "rl")
        return TavRunLengthDecodeStmOpen(source);
    return TavLzwDecodeStmOpen(source, codec.lzw);
}

// The record length counts for RunLength alone. ParseCodec leaves it at 0, so the encode command
// reaches the later "rl" case and passes 0.
QSStm* OpenEncoder(const Codec& codec, QSStm* target)
{
    if (codec.name == "rl" && codec.recordLength)
        return TavRunLengthEncodeStmOpen(target, codec.recordLength);
    if (codec.name == "ahx")
        return TavHexEncodeStmOpen(target);
    if (codec.name == "a85")
        return TavA85EncodeStmOpen(target);
    if (codec.name == "rl")
        return TavRunLengthEncodeStmOpen(target, 0);
    return TavLzwEncodeStmOpen(target, codec.lzw);
}

// Decodes all of data; false when the stream ended damaged.
bool Decode(const Codec& codec, const uint8_t* data, size_t size, Bytes* out)
{
    // Starts as true so that an error raised before the flag is read cannot pass for a good
    // decode.
    bool damaged = true;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* filter = OpenDecoder(codec, QSMemStmOpen(data, static_cast<uint32_t>(size)));
        uint8_t block[8192];
        for (;;) {
            const uint32_t got = QSStmRead(block, 1, sizeof block, filter);
            out->insert(out->end(), block, block + got);
            // A short read marks the end of the stream, whether by end of data or by damage. 20000
            // decoded bytes arrive as 8192, 8192 and 3616; exactly 8192 take a second read that
            // gives 0. Bytes decoded before the damage stay in out.
            if (got < sizeof block)
                break;
        }
        // Read before the close, as the filter may not be touched afterwards.
        damaged = filter->errorFlag != 0;
        QSStmClose(filter);
    });
    return code == 0 && !damaged;
}

// Runs data through the encoder into a memory sink that appends to out. True needs both no raised
// error and a close that answers 0.
bool Encode(const Codec& codec, const Bytes& data, Bytes* out)
{
    // The sink belongs to this function: its stream has no close procedure, and it must outlive
    // the filter that writes into it.
    ToolSink<Bytes>* sink = new ToolSink<Bytes>;
    QSStm* base = ToolSinkStart(sink, out);
    int result = -1;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* filter = OpenEncoder(codec, base);
        QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), filter);
        // The encoder is closed down to base first, since closing can still write its last bytes;
        // only then does the flush move what is left in the sink's buffer to out. Flushing earlier
        // would lose that tail.
        result = QSStmCloseAbove(filter, base);
        QSStmFlush(base);
    });
    delete sink;
    return code == 0 && result == 0;
}

// Answers 2 with nothing written when the file cannot be read or a strip lies outside it. A
// damaged strip does not stop the loop: what could be decoded is kept, the remaining strips
// follow, and the result is 3.
int TiffStrips(const char* in, const char* out)
{
    Bytes file, result;
    ToolTiff tiff;
    if (!ToolReadFile(in, &file) || !ToolParseTiff(file, &tiff)) {
        fprintf(stderr, "%s: not a TIFF file this tool reads\n", in);
        return 2;
    }
    // Stays without a name for compression 1, whose strips are copied and never reach Decode.
    Codec codec;
    if (tiff.compression == 5) {
        codec.name = "lzw";
        if (tiff.predictor == 2) {
            codec.lzw.predictor = 2;
            codec.lzw.colors = static_cast<int32_t>(tiff.samples);
            codec.lzw.columns = static_cast<int32_t>(tiff.width);
            codec.lzw.bitsPerComponent = static_cast<int32_t>(tiff.bits);
        }
    } else if (tiff.compression == 32773) {
        codec.name = "rl";
    } else if (tiff.compression != 1) {
        fprintf(stderr, "%s: compression %u is not read here\n", in, tiff.compression);
        return 2;
    }
    bool damaged = false;
    for (size_t i = 0; i < tiff.offsets.size(); ++i) {
        const size_t at = tiff.offsets[i], count = tiff.counts[i];
        // Compared by subtraction, after at is known to be within the file, so that a large count
        // cannot wrap a sum. With 1000 bytes, offset 900 and count 200, 200 exceeds the 100 left
        // and the strip is refused.
        if (at > file.size() || count > file.size() - at) {
            fprintf(stderr, "%s: strip %zu lies outside the file\n", in, i);
            return 2;
        }
        if (tiff.compression == 1) {
            result.insert(result.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + count));
            continue;
        }
        // A copy, so that the end marker can be appended without disturbing the strip that follows
        // in file.
        Bytes strip(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + count));
        if (codec.name == "rl")
            strip.push_back(128);  // PackBits has no end-of-data byte
        if (!Decode(codec, strip.data(), strip.size(), &result))
            damaged = true;
    }
    if (!ToolWriteFile(out, result))
        return 2;
    return damaged ? 3 : 0;
}

// Stores the low size bytes of value at position at, in the file's byte order. 0x0103 with size 2
// becomes 01 03 when big, 03 01 otherwise. The bytes must already exist; file is not grown here.
void Put(Bytes* file, size_t at, uint32_t value, int size, bool big)
{
    for (int i = 0; i < size; ++i)
        (*file)[at + static_cast<size_t>(i)] =
            static_cast<uint8_t>(big ? value >> (8 * (size - 1 - i)) : value >> (8 * i));
}

// A one-strip uncompressed TIFF file with its strip encoded by our LZW (with
// predictor 2 when asked) or RunLength encoder: the strip and a new
// directory go after the old bytes, which stay as they are.
int TiffEncode(const char* in, const char* how, const char* out)
{
    Bytes file;
    ToolTiff tiff;
    if (!ToolReadFile(in, &file) || !ToolParseTiff(file, &tiff) || tiff.compression != 1 || tiff.offsets.size() != 1) {
        fprintf(stderr, "%s: not a one-strip uncompressed TIFF file\n", in);
        return 2;
    }
    const std::string method = how;
    Codec codec;
    uint32_t compression = 5, predictor = 1;
    if (method == "lzw") {
        codec.name = "lzw";
    } else if (method == "lzw2") {
        codec.name = "lzw";
        predictor = 2;
        codec.lzw.predictor = 2;
        codec.lzw.colors = static_cast<int32_t>(tiff.samples);
        codec.lzw.columns = static_cast<int32_t>(tiff.width);
        codec.lzw.bitsPerComponent = static_cast<int32_t>(tiff.bits);
    } else if (method == "packbits") {
        // TIFF's PackBits runs stop at every row's end.
        codec.name = "rl";
        // Bytes in a row, rounded up to a whole byte: 10 one-bit pixels give (10 + 7) / 8 = 2. The
        // product is taken in 64 bits so that a wide image does not overflow 32.
        codec.recordLength = static_cast<int32_t>((static_cast<uint64_t>(tiff.width) * tiff.samples * tiff.bits + 7) / 8);
        compression = 32773;
    } else {
        return Usage();
    }
    const Bytes strip(file.begin() + static_cast<long>(tiff.offsets[0]),
                      file.begin() + static_cast<long>(tiff.offsets[0] + tiff.counts[0]));
    Bytes encoded;
    if (!Encode(codec, strip, &encoded))
        return 2;
    const bool big = tiff.big;
    // Pads to a multiple of 4, so 1001 bytes become 1004 and the strip starts there. The second
    // padding does the same for the directory, which TIFF wants on an even offset.
    while (file.size() % 4)
        file.push_back(0);
    // Taken after the padding and before the insertion, as it becomes the strip offset in the new
    // directory.
    const uint32_t stripAt = static_cast<uint32_t>(file.size());
    file.insert(file.end(), encoded.begin(), encoded.end());
    while (file.size() % 4)
        file.push_back(0);
    // The old entries as they are, but for the four this writes.
    struct Entry {
        uint32_t tag, type, count;
        uint8_t value[4];
    };
    std::vector<Entry> entries;
    // The header's bytes 4 to 7 hold the offset of the first directory: a 2-byte count, then
    // entries of 12 bytes each.
    const size_t ifd = ToolReadUnsigned(file, 4, 4, big);
    const uint32_t n = ToolReadUnsigned(file, ifd, 2, big);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        Entry e{ToolReadUnsigned(file, at, 2, big), ToolReadUnsigned(file, at + 2, 2, big), ToolReadUnsigned(file, at + 4, 4, big), {}};
        // Kept as raw bytes in the file's own order. Where they are an offset to data elsewhere,
        // they stay right because the old bytes do not move.
        memcpy(e.value, &file[at + 8], 4);
        if (e.tag != 259 && e.tag != 273 && e.tag != 279 && e.tag != 317)
            entries.push_back(e);
    }
    // Adds an entry with a single value. A type 3 value takes 2 bytes and sits at the front of the
    // 4-byte field, so 5 is 00 05 00 00 in a big-endian file; writing it as 4 bytes would put it
    // in the wrong half.
    auto made = [&](uint32_t tag, uint32_t type, uint32_t value) {
        Entry e{tag, type, 1, {0, 0, 0, 0}};
        Bytes v(4, 0);
        Put(&v, 0, value, type == 3 ? 2 : 4, big);
        memcpy(e.value, v.data(), 4);
        entries.push_back(e);
    };
    made(259, 3, compression);
    made(273, 4, stripAt);
    made(279, 4, static_cast<uint32_t>(encoded.size()));
    // Left out otherwise, since TIFF reads a missing entry as no predictor; an old one was already
    // dropped above.
    if (predictor == 2)
        made(317, 3, 2);
    // TIFF requires the entries in ascending tag order, and the new ones were added at the end.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const size_t newIfd = file.size();
    // Count, entries and a 4-byte link to the next directory: 10 entries take 2 + 120 + 4 = 126
    // bytes. The zero fill leaves that link at 0, so this directory is the last one in the chain.
    file.resize(newIfd + 2 + 12 * entries.size() + 4, 0);
    Put(&file, newIfd, static_cast<uint32_t>(entries.size()), 2, big);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = newIfd + 2 + 12 * i;
        Put(&file, at, entries[i].tag, 2, big);
        Put(&file, at + 2, entries[i].type, 2, big);
        Put(&file, at + 4, entries[i].count, 4, big);
        memcpy(&file[at + 8], entries[i].value, 4);
    }
    // Points the header at the new directory; the old one remains in the file, no longer referred
    // to.
    Put(&file, 4, static_cast<uint32_t>(newIfd), 4, big);
    return ToolWriteFile(out, file) ? 0 : 2;
}

// A PNG file's pixels: its IDAT data through our Flate decoder with
// Predictor 15, and the count of rows of each PNG filter type (read from
// the same data inflated without predictor) on standard output.
int PngPixels(const char* in, const char* out)
{
    Bytes file;
    if (!ToolReadFile(in, &file) || file.size() < 8 || memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) != 0) {
        fprintf(stderr, "%s: not a PNG file\n", in);
        return 2;
    }
    uint32_t width = 0, height = 0, depth = 0, colorType = 0, interlace = 0;
    Bytes idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes besides
    // the data. The loop condition keeps the subtraction below from wrapping, and a chunk running
    // past the end of the file stops the walk with the IDAT data gathered so far.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = ToolReadUnsigned(file, at, 4, true);
        if (length > file.size() - at - 12)
            break;
        const uint8_t* type = &file[at + 4];
        const size_t data = at + 8;
        if (memcmp(type, "IHDR", 4) == 0 && length >= 13) {
            width = ToolReadUnsigned(file, data, 4, true);
            height = ToolReadUnsigned(file, data + 4, 4, true);
            depth = file[data + 8];
            colorType = file[data + 9];
            interlace = file[data + 12];
        } else if (memcmp(type, "IDAT", 4) == 0) {
            // The IDAT chunks together form one compressed stream, so they are joined before
            // inflating.
            idat.insert(idat.end(), file.begin() + static_cast<long>(data), file.begin() + static_cast<long>(data + length));
        }
        at += 12 + length;
    }
    // Samples per pixel for the PNG color type; palette images, type 3, take the final 1, an index
    // per pixel.
    const int colors = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // A width of 0 also means that no usable IHDR was met. Interlaced files are refused because
    // their passes have rows of differing lengths, which one columns value cannot describe.
    if (!width || interlace) {
        fprintf(stderr, "%s: no header, or interlaced\n", in);
        return 2;
    }
    TavFlateParams params;
    params.predictor = 15;
    params.colors = colors;
    params.columns = static_cast<int32_t>(width);
    params.bitsPerComponent = static_cast<int32_t>(depth);
    Bytes pixels, filtered;
    bool damaged = true, rawDamaged = true;
    const QSErrorCode code = QSGuarded([&] {
        // The first pass undoes the row filters and gives the pixels; the second inflates the same
        // data with predictor 1, which leaves each row's leading filter byte in place for
        // counting.
        for (int pass = 0; pass < 2; ++pass) {
            TavFlateParams use = params;
            if (pass == 1)
                use.predictor = 1;
            QSStm* filter = TavFlateDecodeStmOpen(QSMemStmOpen(idat.data(), static_cast<uint32_t>(idat.size())), use);
            Bytes* into = pass == 0 ? &pixels : &filtered;
            uint8_t block[8192];
            for (;;) {
                const uint32_t got = QSStmRead(block, 1, sizeof block, filter);
                into->insert(into->end(), block, block + got);
                if (got < sizeof block)
                    break;
            }
            (pass == 0 ? damaged : rawDamaged) = filter->errorFlag != 0;
            QSStmClose(filter);
        }
    });
    if (code != 0 || rawDamaged)
        return 2;
    // A filtered row is one byte longer than its pixels. Width 5 with 3 colors of 8 bits gives 15,
    // so the filter bytes lie at 0, 16, 32 and so on. The size test ends the count early when the
    // data holds fewer rows than the header says.
    const size_t rowBytes = (static_cast<size_t>(width) * colors * depth + 7) / 8;
    // Indexed by a byte from the data, so 256 counters hold any value; the printed line covers
    // types 0 to 4.
    uint32_t types[256] = {};
    for (size_t row = 0; row < height && row * (rowBytes + 1) < filtered.size(); ++row)
        ++types[filtered[row * (rowBytes + 1)]];
    printf("types %u %u %u %u %u\n", types[0], types[1], types[2], types[3], types[4]);
    if (!ToolWriteFile(out, pixels))
        return 2;
    return damaged ? 3 : 0;
}

// Answers 2 so that callers can return it directly as their exit status.
int Usage()
{
    fprintf(stderr,
            "usage: pdflib-simple-filter decode|encode CODEC IN OUT\n"
            "       pdflib-simple-filter tiff-strips IN.tif OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "tiff-strips") == 0)
        return TiffStrips(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "png-pixels") == 0)
        return PngPixels(argv[2], argv[3]);
    // Has as many arguments as encode and decode, so it must be tested before argv[2] is parsed as
    // a codec.
    if (argc == 5 && strcmp(argv[1], "tiff-encode") == 0)
        return TiffEncode(argv[2], argv[3], argv[4]);
    if (argc != 5)
        return Usage();
    Codec codec;
    if (!ParseCodec(argv[2], &codec))
        return Usage();
    Bytes in, out;
    if (!ToolReadFile(argv[3], &in)) {
        fprintf(stderr, "cannot read %s\n", argv[3]);
        return 2;
    }
    if (strcmp(argv[1], "decode") == 0) {
        // The output is written even after damage, holding what was decoded; a failed write
        // answers 2 and takes precedence over the 3.
        const bool clean = Decode(codec, in.data(), in.size(), &out);
        if (!ToolWriteFile(argv[4], out))
            return 2;
        return clean ? 0 : 3;
    }
    if (strcmp(argv[1], "encode") == 0) {
        if (!Encode(codec, in, &out) || !ToolWriteFile(argv[4], out))
            return 2;
        return 0;
    }
    return Usage();
}
