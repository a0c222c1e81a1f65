// The fax filters on TIFF files, for the libtiff checks (fax-libtiff.sh):
//   pdflib-fax-tiff strips IN.tif OUT.raw
//       the rows of every strip: uncompressed strips as they are, fax strips
//       (compression 3 or 4) decoded by our filter with the file's options,
//       all written one after the other; G3 strips are decoded with and
//       without EndOfLine (libtiff starts every row with an EOL) and must
//       agree. libtiff codes bits of 0 as white runs whatever the
//       photometric tag says, so BlackIs1 is always set.
//   pdflib-fax-tiff encode IN.tif g3|g3-2d|g3-fill|g4 OUT.tif
//       the rows of IN coded by our encoder into a TIFF of one strip
// Answers 1 when a strip ends damaged or short.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/FaxFilters.h"
#include "pdflib/tests/FaxBits.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

// The first image of a TIFF file, as far as the checks need it.
struct Tiff {
    // A missing rows-per-strip tag leaves the largest value, so Strips takes all the remaining
    // rows for the first strip.
    uint32_t width = 0, height = 0, rowsPerStrip = 0xFFFFFFFF;
    uint32_t compression = 1, fillOrder = 1, t4Options = 0;
    // Parallel lists: offsets[i] and counts[i] place strip i in the file. ParseTiff refuses a file
    // where their lengths differ.
    std::vector<uint32_t> offsets, counts;
};

// Reads numbers in the file's byte order. It keeps only a reference, so the string must outlive
// it, and U16 and U32 check no bounds: call Has first.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes), big_(bytes.size() > 1 && bytes[0] == 'M') {}
    bool Has(uint64_t at, uint64_t n) const { return at + n <= bytes_.size(); }
    uint32_t U16(uint32_t at) const
    {
        const uint32_t a = static_cast<uint8_t>(bytes_[at]), b = static_cast<uint8_t>(bytes_[at + 1]);
        // The bytes 01 00 give 256 in a big-endian file and 1 in a little-endian one.
        return big_ ? a << 8 | b : b << 8 | a;
    }
    uint32_t U32(uint32_t at) const
    {
        return big_ ? U16(at) << 16 | U16(at + 2) : U16(at + 2) << 16 | U16(at);
    }

private:
    const std::string& bytes_;
    bool big_;
};

// Walks the first image directory only. Fields whose tag is absent keep the defaults of Tiff;
// false means a broken structure, no width or no usable strip lists.
bool ParseTiff(const std::string& bytes, Tiff* tiff)
{
    const Reader r(bytes);
    // The 42 also proves the byte order: read the wrong way round it would be 10752.
    if (!r.Has(0, 8) || r.U16(2) != 42)
        return false;
    const uint32_t ifd = r.U32(4);
    if (!r.Has(ifd, 2))
        return false;
    const uint32_t entries = r.U16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        // Directory entries are 12 bytes each, after the 2-byte count: tag, type, value count,
        // then the value or its offset.
        const uint32_t at = ifd + 2 + 12 * i;
        if (!r.Has(at, 12))
            return false;
        const uint32_t tag = r.U16(at), type = r.U16(at + 2), count = r.U32(at + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        if (type != 3 && type != 4)
            continue;
        // Values that fit in 4 bytes stand in the entry itself, others at the offset it holds. Two
        // shorts (4 bytes) are inline, three (6 bytes) are not.
        const uint32_t data = count * size <= 4 ? at + 8 : r.U32(at + 8);
        if (!r.Has(data, static_cast<uint64_t>(count) * size))
            return false;
        std::vector<uint32_t> values;
        for (uint32_t j = 0; j < count; ++j)
            values.push_back(size == 2 ? r.U16(data + 2 * j) : r.U32(data + 4 * j));
        // An entry with a count of 0 would leave no values[0] for the cases below.
        if (values.empty())
            continue;
        switch (tag) {
        case 256: tiff->width = values[0]; break;
        case 257: tiff->height = values[0]; break;
        case 259: tiff->compression = values[0]; break;
        case 266: tiff->fillOrder = values[0]; break;
        case 273: tiff->offsets = values; break;
        case 278: tiff->rowsPerStrip = values[0]; break;
        case 279: tiff->counts = values; break;
        case 292: tiff->t4Options = values[0]; break;
        default: break;
        }
    }
    return tiff->width && tiff->offsets.size() == tiff->counts.size() && !tiff->offsets.empty();
}

// Our decoding of one fax strip of `rows` rows.
bool DecodeStrip(const Tiff& tiff, const std::string& strip, uint32_t rows, bool endOfLine, std::string* out)
{
    TavFaxParams params;
    params.endOfLine = endOfLine;
    params.columns = static_cast<uint16_t>(tiff.width);
    params.rows = static_cast<uint16_t>(rows);
    // Compression 4 is purely two-dimensional, hence the negative k. For compression 3, bit 0 of
    // the options tells mixed one- and two-dimensional rows from purely one-dimensional ones.
    params.k = tiff.compression == 4 ? -1 : (tiff.t4Options & 1) ? 1 : 0;
    params.uncompressed = (tiff.t4Options & 2) != 0;
    params.blackIs1 = true;
    bool ok = false;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* source = QSMemStmOpen(strip.data(), static_cast<uint32_t>(strip.size()));
        QSStm* filter = TavFaxDecodeStmOpen(source, params);
        // The output may already hold earlier strips, so only what this call adds is measured.
        const size_t before = out->size();
        char chunk[4096];
        for (uint32_t got; (got = QSStmRead(chunk, 1, sizeof chunk, filter)) > 0;)
            out->append(chunk, got);
        // A strip that stops early without an error still fails here, because the byte count must
        // match the rows exactly.
        ok = !filter->errorFlag && out->size() - before == static_cast<size_t>(rows) * TavFaxRowBytes(params.columns);
        QSStmClose(filter);
    });
    return code == 0 && ok;
}

int Strips(const char* in, const char* outPath)
{
    std::string bytes;
    Tiff tiff;
    if (!ToolReadFile(in, &bytes) || !ParseTiff(bytes, &tiff)) {
        fprintf(stderr, "%s: not a TIFF we read\n", in);
        return 2;
    }
    // The decoder takes columns as 16 bits, and nothing here reverses the bits of a byte.
    if (tiff.fillOrder != 1 || tiff.width > 65535) {
        fprintf(stderr, "%s: fill order %u, width %u\n", in, tiff.fillOrder, tiff.width);
        return 2;
    }
    std::string out;
    bool ok = true;
    uint32_t rowsLeft = tiff.height;
    for (size_t i = 0; i < tiff.offsets.size(); ++i) {
        if (static_cast<uint64_t>(tiff.offsets[i]) + tiff.counts[i] > bytes.size())
            return 2;
        const std::string strip = bytes.substr(tiff.offsets[i], tiff.counts[i]);
        // The last strip may be shorter: 2200 rows at 1000 per strip give 1000, 1000 and 200.
        const uint32_t rows = rowsLeft < tiff.rowsPerStrip ? rowsLeft : tiff.rowsPerStrip;
        rowsLeft -= rows;
        if (tiff.compression == 1) {
            out += strip;
        } else if (tiff.compression == 3 || tiff.compression == 4) {
            // Marks where this strip's rows begin, so that the second decoding is compared with
            // them alone.
            const size_t start = out.size();
            if (!DecodeStrip(tiff, strip, rows, false, &out)) {
                fprintf(stderr, "%s: strip %zu ends damaged or short\n", in, i);
                ok = false;
            }
            // The second decoding goes to its own string and never reaches the output file.
            std::string withEol;
            if (tiff.compression == 3 &&
                (!DecodeStrip(tiff, strip, rows, true, &withEol) || withEol != out.substr(start))) {
                fprintf(stderr, "%s: strip %zu decodes otherwise with EndOfLine\n", in, i);
                ok = false;
            }
        } else {
            fprintf(stderr, "%s: compression %u\n", in, tiff.compression);
            return 2;
        }
    }
    // Rows from damaged strips are written too, so the output can be inspected although the status
    // is 1.
    if (!ToolWriteFile(outPath, out))
        return 2;
    return ok ? 0 : 1;
}

int Encode(const char* in, const std::string& mode, const char* outPath)
{
    std::string bytes;
    Tiff tiff;
    if (!ToolReadFile(in, &bytes) || !ParseTiff(bytes, &tiff) || tiff.compression != 1) {
        fprintf(stderr, "%s: not an uncompressed TIFF we read\n", in);
        return 2;
    }
    std::string rows;
    for (size_t i = 0; i < tiff.offsets.size(); ++i)
        rows += bytes.substr(tiff.offsets[i], tiff.counts[i]);
    TavFaxParams params;
    params.columns = static_cast<uint16_t>(tiff.width);
    // The same bit sense as in DecodeStrip, so coding and decoding give back the same rows.
    params.blackIs1 = true;
    uint16_t compression = 3;
    uint32_t t4Options = 0;
    if (mode == "g4") {
        params.k = -1;
        compression = 4;
    } else {
        params.endOfLine = true;
        params.endOfBlock = false;
        if (mode == "g3-2d") {
            params.k = 4;
            // Must agree with params: this is the bit DecodeStrip tests to choose a positive k.
            t4Options = 1;
        } else if (mode == "g3-fill") {
            params.encodedByteAlign = true;
            // Bit 2 tells readers that fill bits stand before the EOL codes.
            t4Options = 4;
        } else if (mode != "g3") {
            fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
    }
    std::string written;
    bool failed = true;
    const QSErrorCode code = QSGuarded([&] {
        QSStm* sink = ToolSinkOpen(&written);
        QSStm* filter = TavFaxEncodeStmOpen(sink, params);
        const size_t size = static_cast<size_t>(tiff.height) * TavFaxRowBytes(params.columns);
        // Too few rows fail before anything is written; bytes beyond height times row size are
        // ignored.
        failed = rows.size() < size ||
                 QSStmWrite(rows.data(), 1, static_cast<uint32_t>(size), filter) != size;
        QSStmFinishChain(filter, sink, false);
        // The flag is read after finishing, which can still fail, and before the filter is
        // disposed of.
        failed = failed || filter->errorFlag;
        QSStmDispose(filter);
        // The close stands first in the condition so that it runs even after a failure; the other
        // order would skip it.
        failed = QSStmClose(sink) != 0 || failed;
    });
    if (code || failed)
        return 1;
    return ToolWriteFile(outPath, faxtest::OneStripTiff(tiff.width, tiff.height, compression, t4Options, written)) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "strips")
        return Strips(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "encode")
        return Encode(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: pdflib-fax-tiff strips IN.tif OUT.raw | encode IN.tif g3|g3-2d|g3-fill|g4 OUT.tif\n");
    return 2;
}
