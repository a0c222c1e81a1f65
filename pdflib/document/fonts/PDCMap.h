// CMaps: programs read into a builder and compiled, named CMaps shared
// through two caches, and the code-map procedures over the compiled data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavLex.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/document/fonts/PDCMapCompiled.h"

constexpr QSErrorCode kPDErrBadCMap = QSErrorMake(kQSSeveritySyntax, kQSSysPD, pdErrBadCMap);
static_assert(kPDErrBadCMap == 0x2003003C, "pdErrBadCMap as raised");

struct PDCMap {
    PDCodeMap map;         // the CMap procedures
    int32_t useCount;
    QSAtom name;           // for cached CMaps, else kQSAtomNone
    PDCMapBlockStore* store;
};
static_assert(sizeof(void*) != 4 || (offsetof(PDCMap, useCount) == 4 && offsetof(PDCMap, name) == 8 &&
                                     offsetof(PDCMap, store) == 12 && sizeof(PDCMap) == 16),
              "PDCMap layout");

// usecmap chains deeper than this are refused.
constexpr uint32_t kPDCMapMaxUseDepth = 8;

// A new record over compiled data (use count 1); null when memory runs out.
PDCMap* PDCMapNewFromStore(PDCMapBlockStore* store);

// Named CMaps: the text-showing cache and the content-object cache.
// pdErrBadCMap when the CMap cannot be loaded or parsed.
PDCMap* PDCMapAcquire(const char* name);
PDCMap* PDCMapAcquire2(const char* name);
// A name: PDCMapAcquire of it; a stream: its decoded program, parsed
// uncached; anything else: null. font is unused.
PDCMap* PDCMapFromFontEncoding(TavObj encoding, void* font);
PDCMap* PDCMapFromEncoding(TavObj encoding, void* font);
// New CMaps (use count 1) from a program.
PDCMap* PDCMapParseStm(QSStm* stm);
PDCMap* PDCMapParse(QSCharReader* reader);
void PDCMapRelease(PDCMap* cmap);
void PDCMapCacheTerm();
void PDCMapCache2Term();
// Uses of the named CMap held by the text-showing cache (0: not there).
int32_t PDCMapCacheUseCount(const char* name);

// Destination bytes of the whole string (kinds 1 and 2 two bytes each,
// kinds 0 and 3 their value length when 1..4); minus that total when it
// passes the capacity (bytes are written while they fit); 0 when a code
// cannot be decoded.
int32_t PDCMapDecodeString(PDCodeMap* map, const uint8_t* bytes, int32_t count, uint8_t* output,
                           int32_t capacity);
