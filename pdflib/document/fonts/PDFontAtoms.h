// The predefined atoms the font layer names (positions in the library's
// predefined atom table), and the key procedures of its hash tables keyed
// by a 16-bit atom.
#pragma once

#include "pdflib/core/QSAtoms.h"

constexpr QSAtom kPDAtomType = 59;
constexpr QSAtom kPDAtomEncoding = 103;
constexpr QSAtom kPDAtomBaseEncoding = 104;
constexpr QSAtom kPDAtomCMap = 105;
constexpr QSAtom kPDAtomType0 = 116;
constexpr QSAtom kPDAtomMacRomanEncoding = 124;
constexpr QSAtom kPDAtomMacExpertEncoding = 125;
constexpr QSAtom kPDAtomWinAnsiEncoding = 126;
constexpr QSAtom kPDAtomSymbol = 176;
constexpr QSAtom kPDAtomCIDSystemInfo = 193;
// CMap program keywords: usecmap, then the block keywords in begin/end
// pairs from beginbfchar to endnotdefrange, then usefont.
constexpr QSAtom kPDAtomUsecmap = 201;
constexpr QSAtom kPDAtomEndcmap = 205;
constexpr QSAtom kPDAtomBeginbfchar = 206;
constexpr QSAtom kPDAtomEndnotdefrange = 219;
constexpr QSAtom kPDAtomUsefont = 220;
constexpr QSAtom kPDAtomNotdef = 225;  // .notdef
constexpr QSAtom kPDAtomDifferences = 227;

// QSHashProc and QSHashCompareProc over atom keys.
inline uint16_t PDAtomKeyHash(const void* key, uint16_t, uint16_t buckets)
{
    return static_cast<uint16_t>(*static_cast<const QSAtom*>(key) % buckets);
}
inline uint16_t PDAtomKeyEqual(const void* a, const void* b, uint16_t)
{
    return *static_cast<const QSAtom*>(a) == *static_cast<const QSAtom*>(b);
}
