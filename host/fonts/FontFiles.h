// The font technology's readers of outside text: CMap programs (code space
// ranges, CID ranges and characters, usecmap) and CMap names as files. The
// font map's reader is declared in FontTechnology.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostfonts {

// A CMap as decoding needs it: byte lengths from the code space ranges,
// CIDs from the ranges and single characters. Codes are big-endian, first
// byte highest.
struct CMapTable {
    struct Space {
        int bytes;
        uint8_t low[4], high[4];
    };
    struct Range {
        int bytes;
        uint32_t low, high, cid;
    };
    std::string useCMap;          // the CMap named by usecmap, read first
    std::vector<Space> spaces;
    std::vector<Range> ranges;    // in file order; a later one wins
    bool vertical = false;        // /WMode 1

    // The next code at text (bytesLeft > 0): its byte length, at least 1.
    // Bytes that fit no code space range take the shortest range's length.
    int CodeLength(const uint8_t* text, int32_t bytesLeft) const;
    // The CID of a code of `bytes` bytes; 0 when no range holds it.
    uint32_t CidOf(uint32_t code, int bytes) const;
};

// Reads a CMap program; damage ends the reading at that point, keeping what
// came before. At most a million ranges.
CMapTable ReadCMap(const std::string& text);

// Whether a CMap name can name a file: letters, digits, '-', '_', '.', '+',
// not starting with '.', at most 64 bytes.
bool IsCMapName(const std::string& name);

// A whole file's bytes; false when it cannot be read or is larger than
// largest.
bool ReadWholeFile(const std::string& path, std::string& bytes, size_t largest);

}  // namespace hostfonts
