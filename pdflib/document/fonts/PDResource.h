// The font layer's resources: the module's own table by number, resources
// by kind from the client, the resource file and the module, glyph lists
// and the glyph-name hash tables.
#pragma once

#include <cstdint>

#include "pdflib/core/QSErrors.h"
#include "pdflib/core/QSStm.h"

constexpr QSErrorCode kPDErrResourceLoadFailed =
    QSErrorMake(kQSSeverityError, kQSSysGeneral, genErrResourceLoadFailed);

// Numbers of the module's own resources that the font layer asks for.
enum : int32_t {
    kPDResGlyphPDFDoc = 0,
    kPDResGlyphMacRoman = 1,
    kPDResGlyphMacExpert = 2,
    kPDResGlyphWinAnsi = 3,
    kPDResGlyphStandard = 4,
    kPDResGlyphHost = 5,
    kPDResHostNames = 20,      // glyph name -> host code
    kPDResExpertNames = 21,    // glyph name -> expert-set code
    kPDResPDFDocNames = 22,    // glyph name -> PDFDocEncoding code
    kPDResWordClasses = 24,    // "WXEEncInfo"
    kPDResGlyphFullStandard = 25,
    kPDResGlyphExpert = 26,
    kPDResOwnCount = 42,
};

// Resource kinds of PDResLoadByKind.
enum PDResKind : int32_t {
    kPDResCMap = 0,
    kPDResCharType = 1,
    kPDResCharRange = 2,
    kPDResFontProp = 3,
    kPDResCJKNormal = 4,
    kPDResCJKBold = 5,
    kPDResCJKOblique = 6,
};

// The client's resource procedures (the start-up record's resourceProcs).
typedef void* (*PDResFindProc)(const char* name, int32_t kind, int32_t* length, void* clientData, QSStm** stream);
typedef void (*PDResReleaseProc)(QSStm* stream, void* handle, void* clientData);
struct PDResProcs {
    PDResFindProc find;
    PDResReleaseProc release;
    void* clientData;
};
static_assert(sizeof(void*) != 4 || sizeof(PDResProcs) == 12, "PDResProcs is three 32-bit words");

// Room of a resource name built from a kind's prefix and a given name.
constexpr uint32_t kPDResNameRoom = 256;

// A new zero-terminated copy of the resource (PDResFree), its length out;
// null when it is empty or memory runs out. A missing resource raises
// genErrResourceLoadFailed.
uint8_t* PDResLoadOwn(int32_t number, uint32_t* length);
// The client's, the resource file's or the module's resource of that kind
// and name (null: the prefix alone); null when none has it. Never raises.
uint8_t* PDResLoadByKind(const char* name, int32_t kind, uint32_t* length);
// The same without the client, with the resource file looked for beside the
// given module file name (null: this module's).
uint8_t* PDResLoadByKindBeside(const char* moduleFileName, const char* name, int32_t kind, uint32_t* length);
void PDResFree(void* buffer);

// Reads glyph list text: visit(code, name, nameLength) for each named code.
// Names longer than kPDGlyphNameMax bytes are passed over.
constexpr uint32_t kPDGlyphNameMax = 127;
template <class Visit>
void PDGlyphListRead(const uint8_t* text, uint32_t length, Visit&& visit);

// A new 256-entry array of glyph names (atom texts, null for none) from a
// glyph-list resource; null when the resource is empty.
const char** PDGlyphListLoad(int32_t number);

// The code a glyph-name hash table gives a name, -1 for none.
int32_t PDGlyphResLookup(const uint8_t* table, uint32_t size, const char* name);

// ---- template body ---------------------------------------------------------------
int32_t PDGlyphListNumber(const uint8_t* item, uint32_t length);

template <class Visit>
void PDGlyphListRead(const uint8_t* text, uint32_t length, Visit&& visit)
{
    auto separator = [](uint8_t c) { return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    uint32_t at = 0;
    auto nextItem = [&](uint32_t* start) -> uint32_t {
        while (at < length && separator(text[at]))
            ++at;
        *start = at;
        while (at < length && !separator(text[at]) && text[at] != 0)
            ++at;
        return at - *start;
    };
    int32_t code = 0;
    for (;;) {
        uint32_t start = 0;
        uint32_t itemLength = nextItem(&start);
        if (itemLength == 0)
            return;
        if (text[start] >= '0' && text[start] <= '9') {
            code = PDGlyphListNumber(text + start, itemLength);
            itemLength = nextItem(&start);
            if (itemLength == 0)
                return;
        } else {
            ++code;
        }
        if (code < 0 || code > 255)
            return;
        if (itemLength <= kPDGlyphNameMax)
            visit(code, reinterpret_cast<const char*>(text + start), itemLength);
    }
}
