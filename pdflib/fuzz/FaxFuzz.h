// What the fax fuzz targets share: parameters from an input's first six
// bytes, and sources and targets for the filter streams.
//   byte 0: bit 0 Uncompressed, 1 EndOfLine, 2 EncodedByteAlign, 3 BlackIs1,
//           4 no EndOfBlock
//   byte 1: K (signed)
//   bytes 2-3: Columns, little-endian
//   byte 4: Rows
//   byte 5: the size of the pieces a source hands out or a writer writes
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/filters/Fax.h"
#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/tests/StringSink.h"

namespace faxfuzz {

constexpr size_t kHeader = 6;

using fuzzsupport::Check;

inline TavFaxParams ParamsFrom(const uint8_t* header)
{
    TavFaxParams params;
    params.uncompressed = header[0] & 1;
    params.endOfLine = (header[0] >> 1) & 1;
    params.encodedByteAlign = (header[0] >> 2) & 1;
    params.blackIs1 = (header[0] >> 3) & 1;
    params.endOfBlock = !((header[0] >> 4) & 1);
    params.k = static_cast<int8_t>(header[1]);
    params.columns = static_cast<uint16_t>(header[2] | header[3] << 8);
    params.rows = header[4];
    return params;
}

using fuzzsupport::Pieces;

// A base writer that appends what it is flushed.
inline QSStm* OpenSink(std::string* written)
{
    return OpenStringSink(written, 32);
}

// Every byte a stream gives until it stops.
inline std::string ReadAll(QSStm* stm)
{
    std::string out;
    char chunk[1024];
    for (;;) {
        const uint32_t got = QSStmRead(chunk, 1, sizeof chunk, stm);
        out.append(chunk, got);
        if (got < sizeof chunk)
            return out;
    }
}

}  // namespace faxfuzz
