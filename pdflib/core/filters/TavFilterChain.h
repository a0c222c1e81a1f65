// The filter chain: a stream dictionary's Filter and DecodeParms (or, for
// inline images, F and DP) turned into filter streams stacked on a base
// stream. Reading the top of a decoding chain yields the decoded bytes;
// bytes written into the top of an encoding chain reach the base encoded.
#pragma once

#include <cstdint>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"

struct TavObj;

enum TavFilterIndex : uint16_t {
    kTavFilterASCIIHex = 0,
    kTavFilterASCII85 = 1,
    kTavFilterLZW = 2,
    kTavFilterRunLength = 3,
    kTavFilterCCITTFax = 4,
    kTavFilterDCT = 5,
    kTavFilterFlate = 6,
};

// Raises tavErrBadFilterName for an atom that names no filter.
TavFilterIndex TavFilterIndexFromName(QSAtom name);

// The top of the new chain, or the base itself when the dictionary names
// no filter; null when an open yields null (the caller's failure). On a
// raise every filter already stacked is closed and the base left open.
QSStm* TavStmApplyDecodeFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base);
QSStm* TavStmApplyFileFilters(TavObj dictionary, TavObj parameters, int16_t decode, QSStm* base);
QSStm* TavStmBuildFilterChain(TavObj filter, TavObj parameters, int16_t decode, QSStm* base);
