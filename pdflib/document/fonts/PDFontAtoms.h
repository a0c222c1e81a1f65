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
// Font dictionaries, descriptors and widths.
constexpr QSAtom kPDAtomW = 34;
constexpr QSAtom kPDAtomUnknown = 78;
constexpr QSAtom kPDAtomName = 102;
constexpr QSAtom kPDAtomBaseFont = 107;
constexpr QSAtom kPDAtomFirstChar = 108;
constexpr QSAtom kPDAtomLastChar = 109;
constexpr QSAtom kPDAtomFontFile = 110;
constexpr QSAtom kPDAtomFontFile2 = 111;
constexpr QSAtom kPDAtomFontFile3 = 112;
constexpr QSAtom kPDAtomType1 = 117;
constexpr QSAtom kPDAtomMMType1 = 119;
constexpr QSAtom kPDAtomTrueType = 121;
constexpr QSAtom kPDAtomCIDFontType0 = 122;
constexpr QSAtom kPDAtomCIDFontType2 = 123;
constexpr QSAtom kPDAtomCharProcs = 167;
constexpr QSAtom kPDAtomSubtype = 183;
constexpr QSAtom kPDAtomFontBBox = 189;
constexpr QSAtom kPDAtomFontMatrix = 190;
constexpr QSAtom kPDAtomDescendantFonts = 191;
constexpr QSAtom kPDAtomOrdering = 194;
constexpr QSAtom kPDAtomRegistry = 195;
constexpr QSAtom kPDAtomWMode = 203;
constexpr QSAtom kPDAtomFontDescriptor = 233;
constexpr QSAtom kPDAtomFlags = 235;
constexpr QSAtom kPDAtomW2 = 236;
constexpr QSAtom kPDAtomDW = 237;
constexpr QSAtom kPDAtomDW2 = 238;
constexpr QSAtom kPDAtomWidths = 239;
constexpr QSAtom kPDAtomMissingWidth = 240;
constexpr QSAtom kPDAtomStemV = 242;
constexpr QSAtom kPDAtomStemH = 243;
constexpr QSAtom kPDAtomCapHeight = 244;
constexpr QSAtom kPDAtomXHeight = 245;
constexpr QSAtom kPDAtomAscent = 246;
constexpr QSAtom kPDAtomDescent = 247;
constexpr QSAtom kPDAtomLeading = 248;
constexpr QSAtom kPDAtomMaxWidth = 249;
constexpr QSAtom kPDAtomAvgWidth = 250;
constexpr QSAtom kPDAtomItalicAngle = 251;
constexpr QSAtom kPDAtomPanose = 253;
constexpr QSAtom kPDAtomFD = 254;
constexpr QSAtom kPDAtomStyle = 357;
constexpr QSAtom kPDAtomDefault = 478;

// QSHashProc and QSHashCompareProc over atom keys.
inline uint16_t PDAtomKeyHash(const void* key, uint16_t, uint16_t buckets)
{
    return static_cast<uint16_t>(*static_cast<const QSAtom*>(key) % buckets);
}
inline uint16_t PDAtomKeyEqual(const void* a, const void* b, uint16_t)
{
    return *static_cast<const QSAtom*>(a) == *static_cast<const QSAtom*>(b);
}
