// The host's font technology as the parser modules reach it (ParserCallBlock
// +124), the text record the graphics port's PortShowText (slot 58) takes,
// and the records the font technology's calls exchange. Offsets are the
// contract between host and module; every one is asserted below.
//
// The object's first word points to its method table; every slot takes the
// object first and pops its own arguments (HOSTMETHOD). Fonts, encodings,
// mappings, string contexts, font instances and outline iterators are host
// values that a module only passes back.
//
// One technology answers through two tables that differ in slots 11, 13, 18
// and 26 to 28: FontServicesTable for the page reader, FontImportTable for a
// module whose property list names the clipboard format DLCB (the path
// importer). A slot neither table serves ends the run with its number.
//
// Units: a font's metrics are in text space, where the em is 1.0 (a 1000-unit
// AFM width of 722 is 0.722). Matrices are floats {a, b, c, d, h, v}; a text
// matrix as the port and the string contexts take it is {a, b, -c, -d}: glyph
// space with y pointing down.
#pragma once

#include <stddef.h>
#include "HostTypes.h"
#include "ParserRecord.h"

struct HostFont;            // a font by name, by description or installed
struct HostEncoding;        // 256 glyph names, or a CMap by name
struct HostMapping;         // a font-to-encoding mapping
struct HostStringContext;   // a sized font: string context (page reader) or instance (importer)
struct HostOutlineIterator;

// ---- property keys of slot 9 ---------------------------------------------------
// "fontname"              128 bytes, the font's own name, zero-terminated
// "writingscript"         int32: 0 Roman, 1 Japanese, 2 traditional Chinese,
//                         3 Korean, 25 simplified Chinese
// "defaulttype1encoding"  256 const char* glyph names (1024 bytes): the font's
// "platformtype1encoding" own encoding / the standard encoding; NULL where none
// "numdesignaxes"         int32: 0 for every font the host serves
// "protection"            int32: bit value 2 = the program may not be embedded
constexpr int32 fontNameBytes = 128;

// ---- slot 12: a font for a description ---------------------------------------------

// What the caller knows of a font it cannot name: its PDF descriptor values.
struct FontRequest {
    int32 script;                    // 0: writing script 0..31, -1 none
    uint8 classification[10];        // 4: family class bytes (serif, weight, proportion...)
    uint8 reserved14[2];             // 14
    int32 flags;                     // 16: the PDF descriptor's Flags (1 fixed pitch, 2 serif, 4 symbolic, 64 italic)
    int32 boundingBox[4];            // 20: x0, y0, x1, y1 in 1000-unit glyph space
    int32 stemV;                     // 36: 1000-unit
    int32 capHeight;                 // 40
    int32 xHeight;                   // 44
    int32 italicAngle;               // 48: degrees, 16.16
    int32 widthCount;                // 52: entries in widths (256)
    const int16* widths;             // 56: 1000-unit advances by code, or NULL
    HostEncoding* encoding;          // 60: glyph names by code, or NULL
};

// How the answer relates to the request.
enum : int32 {
    fontMatchByName = 0,        // the name itself was found
    fontMatchByDescription = 1, // chosen by the flags: a stand-in
    fontMatchByFamily = 2,      // a font of the named family; matchClass says how close
};
// matchClass of fontMatchByFamily: the same design under another name.
constexpr int32 fontClassSameDesign = 4;

struct FontAnswer {
    HostEncoding* encoding;          // 0: the font's own encoding (the caller releases it), or NULL
    int32 writingMode;               // 4: 0 horizontal, 1 vertical
    int32 designCount;               // 8: values in design (0 for every host font)
    Fixed design[4];                 // 12
    int32 matchKind;                 // 28: fontMatch...
    int32 matchClass;                // 32
};

// ---- slots 22 and 23: glyph lists ------------------------------------------------------

// One character of a glyph list: its code as the encoding cut it, the glyph
// the font draws for it, and (after slot 23) its advance under the matrix.
struct GlyphListEntry {
    uint32 code;                     // 0: 1 to 4 bytes of the text, first byte highest
    uint32 glyph;                    // 4: the font's glyph index (0 = .notdef)
    float advanceX;                  // 8
    float advanceY;                  // 12
};
constexpr uint8 glyphListTooSmall = 6;  // slot 22: *size is then the entries needed

// ---- the graphics port's PortShowText (slot 58) -------------------------------------------

enum : int32 {
    textRecordFill = 1,              // render mode bits of slot 58
    textRecordStroke = 2,
    textRecordClip = 4,
};
enum : int32 {
    textFlagBase = 1,
    textFlagVertical = 4,
    textFlagPositions = 0x60,        // text points to GlyphPosition entries
};

// A glyph placed by the caller: user-space origin and character code.
struct GlyphPosition {
    float x;                         // 0
    float y;                         // 4
    uint32 code;                     // 8
    uint32 unused;                   // 12
};

// The run slot 58 paints. Without textFlagPositions the port lays the text
// out itself from the start point with the font's advances through
// {a, b, -c, -d}; with it, each entry gives its glyph's origin. The
// importer's prepared run is the same record with positions.
struct KGMTextRecord {
    int32 reserved0;                 // 0: 0
    HostFont* font;                  // 4
    HostEncoding* encoding;          // 8: or NULL for the font's own
    int32 token;                     // 12: FontServices slot 3
    const void* text;                // 16: bytes, or GlyphPosition entries
    int32 count;                     // 20: bytes, or 16 x entries
    float a, b, minusC, minusD;      // 24: the text matrix, y down
    int32 reserved40[2];             // 40: 0
    const Fixed* designVector;       // 48: or NULL
    int32 designCount;               // 52
    int32 flags;                     // 56: textFlag...
    float startX;                    // 60
    float startY;                    // 64
};

// ---- slots 44 and 47: program reader and CMap writer ---------------------------------------
// Slot 44 reads a font program through a host stream record from position 0
// (op 2 to 0, then op 0 until a read gives no bytes or a nonzero answer,
// whose bytes still count: reads may come in any size); slot 47
// and the program writer hand bytes to a host stream record with op 1, each
// call's *count the bytes offered. A nonzero answer stops the writer.
typedef HostStreamRecord FontProgramReader;
typedef HostStreamRecord FontDataWriter;
constexpr int32 fontProgramLargest = 64 << 20;  // bytes slot 44 reads at most

// ---- outline elements of slot 34 ---------------------------------------------------------
enum : uint8 {
    outlineSkip = 1,
    outlineMove = 2,
    outlineLine = 3,
    outlineCurve = 4,                // three points: two controls and the end
    outlineClose = 5,
    outlineSkipToo = 6,
    outlineEnd = 0,
};

// ---- built-in encodings --------------------------------------------------------------------
// Page reader's slot 13: 7 the standard encoding, 0 the font's own.
constexpr int32 encodingStandard = 7;
constexpr int32 encodingFontOwn = 0;
// Importer's slot 13: 1 Mac OS Roman, 2 WinAnsi, 3 standard.
constexpr int32 importEncodingMacRoman = 1;
constexpr int32 importEncodingWinAnsi = 2;
constexpr int32 importEncodingStandard = 3;

// ---- the tables ------------------------------------------------------------------------------

struct FontServices;
#define FS_PROC(name, result, ...) typedef result (HOSTMETHOD *name)(FontServices* self, ##__VA_ARGS__)

FS_PROC(FontServicesQueryProc, int32, const void* id, void** out);
FS_PROC(FontServicesReferenceProc, int32);
FS_PROC(FontServicesTokenProc, int32);
FS_PROC(FontSetPropertyProc, void, HostFont* font, const char* key, const char* value);
FS_PROC(FontGetPropertyProc, Boolean, HostFont* font, const char* key, void* buffer, int32 size);
FS_PROC(FontFindByNameProc, HostFont*, const char* name);
// Page reader: try 0 then -1; *count in: room in design, out: values there.
FS_PROC(FontFindProc, HostFont*, const char* name, int32 attempt, HostEncoding** encoding,
        int32* writingMode, Fixed* design, int32* count, uint8 exact);
// Importer: the widths by code of the font's own encoding (1000-unit); *count
// all the font has, of which at most capacity are written.
FS_PROC(FontFindWithWidthsProc, HostFont*, const char* name, int32 attempt, int32* widths,
        int32 capacity, int32* count);
FS_PROC(FontFindForRequestProc, HostFont*, const char* name, const FontRequest* request, FontAnswer* answer);
FS_PROC(EncodingBuiltInProc, HostEncoding*, int32 which);
FS_PROC(EncodingNewProc, HostEncoding*);
FS_PROC(EncodingReleaseProc, void, HostEncoding* encoding);
FS_PROC(EncodingFillProc, void, HostEncoding* encoding, const char* const* names, int32 zero, int32 one);
FS_PROC(EncodingCopyProc, void, HostEncoding* encoding, const HostEncoding* source, int32 one);
// Importer: the encoding decodes text by the CMap of this name.
FS_PROC(EncodingSetCMapProc, void, HostEncoding* encoding, const char* cmapName);
FS_PROC(MappingNewProc, HostMapping*, HostFont* font, HostEncoding* standard);
FS_PROC(MappingReleaseProc, void, HostMapping* mapping);
// Codes of text (a: bytes, b: their count) to glyph indices (c: room for b
// uint32); *count is the glyphs written.
FS_PROC(MappingMapProc, void, HostMapping* mapping, const uint8* text, int32 length, HostEncoding* encoding,
        uint32* glyphs, int32* unused, int32* count, int32 one);
FS_PROC(GlyphListPrepareProc, uint8, HostFont* font, int32 length, const uint8* codes, HostEncoding* encoding,
        int32 vertical, GlyphListEntry* list, int32* size);
// Advances of each entry under matrix[4] ({a, b, -c, -d}; NULL identity) into
// the entries, their sum into out[2].
FS_PROC(GlyphListLayoutProc, uint8, HostFont* font, GlyphListEntry* list, int32 entries, const float* matrix,
        const Fixed* design, float* out, int32 vertical);
// Page reader: a string context for matrix[4] {a, b, -c, -d}.
FS_PROC(StringContextOpenProc, HostStringContext*, HostFont* font, const float* matrix, const Fixed* design,
        HostEncoding* encoding, int32 vertical);
// Importer: a font instance for matrix[6] {a, b, -c, -d, 0, 0}, with the
// 256 advances by code (1000-unit floats) or NULL for the font's own.
FS_PROC(FontInstanceNewProc, HostStringContext*, HostFont* font, const float* matrix, const float* widths,
        HostEncoding* encoding, int32 vertical);
FS_PROC(StringContextCloseProc, void, HostStringContext* context);
// The next character at text: its code, and its byte length in *length.
FS_PROC(StringContextNextProc, uint32, HostStringContext* context, const uint8* text, int32 bytesLeft, int32* length);
// A code's advance under the context's matrix.
FS_PROC(StringContextAdvanceProc, void, HostStringContext* context, uint32 code, float* x, float* y,
        int32 zero1, int32 zero2, int32 zero3);
// matrix[4] {a, b, -c, -d} applies to the outlines; points come in y down.
FS_PROC(OutlineBeginProc, HostOutlineIterator*, HostFont* font, const float* matrix, int32 zero,
        const GlyphListEntry* list, int32 entries, int32 zero2);
FS_PROC(OutlineEndProc, void, HostOutlineIterator* iterator);
// points: room for three {x, y} pairs.
FS_PROC(OutlineNextProc, uint8, HostOutlineIterator* iterator, float* points);
FS_PROC(FontInstallProc, HostFont*, FontProgramReader* reader, int32 zero);
FS_PROC(CMapExistsProc, Boolean, const char* name);
FS_PROC(CMapWriteProc, Boolean, const char* name, FontDataWriter* writer);
FS_PROC(FontWriteProgramProc, Boolean, HostFont* font, FontDataWriter* writer);
FS_PROC(ScriptOfNameProc, void, const char* name, int32 attempt, int32* script, int32* writingMode);
#undef FS_PROC

// A slot with no meaning in a table; the host's ends the run.
typedef void (HOSTMETHOD *FontServicesUnservedProc)(FontServices* self);

constexpr int32 fontServicesSlots = 56;

// The slots both tables share, in slot order.
#define FONT_SERVICES_SHARED_0_10                                      \
    FontServicesQueryProc Query;                /* 0 */                \
    FontServicesReferenceProc AddReference;     /* 1 */                \
    FontServicesReferenceProc Release;          /* 2 */                \
    FontServicesTokenProc Token;                /* 3 */                \
    FontSetPropertyProc SetProperty;            /* 4: (font, "fontname", name) */ \
    FontServicesUnservedProc slot5[4];          /* 5..8 */             \
    FontGetPropertyProc GetProperty;            /* 9 */                \
    FontFindByNameProc FindByName;              /* 10: NULL = not found */
#define FONT_SERVICES_SHARED_14_25                                     \
    EncodingNewProc NewEncoding;                /* 14 */               \
    EncodingReleaseProc ReleaseEncoding;        /* 15 */               \
    EncodingFillProc FillEncoding;              /* 16 */               \
    FontServicesUnservedProc slot17;            /* 17 */
#define FONT_SERVICES_SHARED_19_25                                     \
    MappingNewProc NewMapping;                  /* 19 */               \
    MappingReleaseProc ReleaseMapping;          /* 20 */               \
    MappingMapProc MapCodes;                    /* 21 */               \
    GlyphListPrepareProc PrepareGlyphs;         /* 22 */               \
    GlyphListLayoutProc LayoutGlyphs;           /* 23 */               \
    FontServicesUnservedProc slot24[2];         /* 24, 25 */
#define FONT_SERVICES_SHARED_29_55                                     \
    StringContextAdvanceProc AdvanceOf;         /* 29 */               \
    FontServicesUnservedProc slot30[2];         /* 30, 31 */           \
    OutlineBeginProc BeginOutlines;             /* 32 */               \
    OutlineEndProc EndOutlines;                 /* 33 */               \
    OutlineNextProc NextOutline;                /* 34 */               \
    FontServicesUnservedProc slot35[9];         /* 35..43 */           \
    FontInstallProc InstallFont;                /* 44 */               \
    CMapExistsProc HasCMap;                     /* 45 */               \
    FontWriteProgramProc WriteProgram;          /* 46: (font, writer) */ \
    CMapWriteProc WriteCMap;                    /* 47 */               \
    FontServicesUnservedProc slot48[6];         /* 48..53 */           \
    ScriptOfNameProc ScriptOfName;              /* 54 */               \
    FontServicesUnservedProc slot55;            /* 55 */

// The page reader's table.
struct FontServicesTable {
    FONT_SERVICES_SHARED_0_10
    FontFindProc FindFont;                      // 11
    FontFindForRequestProc FindForRequest;      // 12
    EncodingBuiltInProc BuiltInEncoding;        // 13: encodingStandard or encodingFontOwn
    FONT_SERVICES_SHARED_14_25
    EncodingCopyProc CopyEncoding;              // 18
    FONT_SERVICES_SHARED_19_25
    StringContextOpenProc OpenContext;          // 26
    StringContextCloseProc CloseContext;        // 27
    StringContextNextProc NextCode;             // 28
    FONT_SERVICES_SHARED_29_55
};

// The path importer's table.
struct FontImportTable {
    FONT_SERVICES_SHARED_0_10
    FontFindWithWidthsProc FindWithWidths;      // 11
    FontFindForRequestProc FindForRequest;      // 12
    EncodingBuiltInProc BuiltInEncoding;        // 13: importEncoding...
    FONT_SERVICES_SHARED_14_25
    EncodingSetCMapProc SetCMapName;            // 18
    FONT_SERVICES_SHARED_19_25
    FontInstanceNewProc NewInstance;            // 26
    StringContextCloseProc ReleaseInstance;     // 27
    StringContextNextProc NextCharacter;        // 28
    FONT_SERVICES_SHARED_29_55
};
#undef FONT_SERVICES_SHARED_0_10
#undef FONT_SERVICES_SHARED_14_25
#undef FONT_SERVICES_SHARED_19_25
#undef FONT_SERVICES_SHARED_29_55

struct FontServices {
    const void* table;               // 0: a FontServicesTable or a FontImportTable
};

#define FS_SLOT(table, field, slot) static_assert(offsetof(table, field) == 4 * (slot), #table "." #field " is slot " #slot)
#define FS_BOTH(field, slot) FS_SLOT(FontServicesTable, field, slot); FS_SLOT(FontImportTable, field, slot)
FS_BOTH(Query, 0);
FS_BOTH(AddReference, 1);
FS_BOTH(Release, 2);
FS_BOTH(Token, 3);
FS_BOTH(SetProperty, 4);
FS_BOTH(GetProperty, 9);
FS_BOTH(FindByName, 10);
FS_SLOT(FontServicesTable, FindFont, 11);
FS_SLOT(FontImportTable, FindWithWidths, 11);
FS_BOTH(FindForRequest, 12);
FS_BOTH(BuiltInEncoding, 13);
FS_BOTH(NewEncoding, 14);
FS_BOTH(ReleaseEncoding, 15);
FS_BOTH(FillEncoding, 16);
FS_SLOT(FontServicesTable, CopyEncoding, 18);
FS_SLOT(FontImportTable, SetCMapName, 18);
FS_BOTH(NewMapping, 19);
FS_BOTH(ReleaseMapping, 20);
FS_BOTH(MapCodes, 21);
FS_BOTH(PrepareGlyphs, 22);
FS_BOTH(LayoutGlyphs, 23);
FS_SLOT(FontServicesTable, OpenContext, 26);
FS_SLOT(FontImportTable, NewInstance, 26);
FS_SLOT(FontServicesTable, CloseContext, 27);
FS_SLOT(FontImportTable, ReleaseInstance, 27);
FS_SLOT(FontServicesTable, NextCode, 28);
FS_SLOT(FontImportTable, NextCharacter, 28);
FS_BOTH(AdvanceOf, 29);
FS_BOTH(BeginOutlines, 32);
FS_BOTH(EndOutlines, 33);
FS_BOTH(NextOutline, 34);
FS_BOTH(InstallFont, 44);
FS_BOTH(HasCMap, 45);
FS_BOTH(WriteProgram, 46);
FS_BOTH(WriteCMap, 47);
FS_BOTH(ScriptOfName, 54);
static_assert(sizeof(FontServicesTable) == 4 * fontServicesSlots, "FontServicesTable slots");
static_assert(sizeof(FontImportTable) == 4 * fontServicesSlots, "FontImportTable slots");
#undef FS_BOTH
#undef FS_SLOT

#define FS_FIELD(record, field, offset) static_assert(offsetof(record, field) == offset, #record "." #field " at " #offset)
FS_FIELD(FontRequest, script, 0);
FS_FIELD(FontRequest, classification, 4);
FS_FIELD(FontRequest, flags, 16);
FS_FIELD(FontRequest, boundingBox, 20);
FS_FIELD(FontRequest, stemV, 36);
FS_FIELD(FontRequest, capHeight, 40);
FS_FIELD(FontRequest, xHeight, 44);
FS_FIELD(FontRequest, italicAngle, 48);
FS_FIELD(FontRequest, widthCount, 52);
FS_FIELD(FontRequest, widths, 56);
FS_FIELD(FontRequest, encoding, 60);
static_assert(sizeof(FontRequest) == 64, "FontRequest is 64 bytes");
FS_FIELD(FontAnswer, encoding, 0);
FS_FIELD(FontAnswer, writingMode, 4);
FS_FIELD(FontAnswer, designCount, 8);
FS_FIELD(FontAnswer, design, 12);
FS_FIELD(FontAnswer, matchKind, 28);
FS_FIELD(FontAnswer, matchClass, 32);
static_assert(sizeof(FontAnswer) == 36, "FontAnswer is 36 bytes");
FS_FIELD(GlyphListEntry, code, 0);
FS_FIELD(GlyphListEntry, glyph, 4);
FS_FIELD(GlyphListEntry, advanceX, 8);
FS_FIELD(GlyphListEntry, advanceY, 12);
static_assert(sizeof(GlyphListEntry) == 16, "glyph list entries are 16 bytes");
FS_FIELD(GlyphPosition, x, 0);
FS_FIELD(GlyphPosition, y, 4);
FS_FIELD(GlyphPosition, code, 8);
static_assert(sizeof(GlyphPosition) == 16, "glyph positions are 16 bytes");
FS_FIELD(KGMTextRecord, font, 4);
FS_FIELD(KGMTextRecord, encoding, 8);
FS_FIELD(KGMTextRecord, token, 12);
FS_FIELD(KGMTextRecord, text, 16);
FS_FIELD(KGMTextRecord, count, 20);
FS_FIELD(KGMTextRecord, a, 24);
FS_FIELD(KGMTextRecord, b, 28);
FS_FIELD(KGMTextRecord, minusC, 32);
FS_FIELD(KGMTextRecord, minusD, 36);
FS_FIELD(KGMTextRecord, designVector, 48);
FS_FIELD(KGMTextRecord, designCount, 52);
FS_FIELD(KGMTextRecord, flags, 56);
FS_FIELD(KGMTextRecord, startX, 60);
FS_FIELD(KGMTextRecord, startY, 64);
static_assert(sizeof(KGMTextRecord) == 68, "KGMTextRecord is 17 words");
#undef FS_FIELD

// ---- RegisterFontProc (ParserCallBlock +140) ---------------------------------------------

// The metrics of a font the importer could not find, from its PDF
// descriptor and widths: RegisterFontProc(metrics, FontRegistry, encoding,
// MemoryProcs) -> a font of the font services, or NULL. The record is the
// module's from its Flags field on; name is zero-terminated, at most 127
// bytes.
struct RegisteredFontMetrics {
    int32 flags;                     // 0: the descriptor's Flags
    int32 stemV;                     // 4: 1000-unit
    int32 capHeight;                 // 8
    int32 xHeight;                   // 12
    int32 italicAngle;               // 16: degrees
    int32 widthCount;                // 20: 256
    const int16* widths;             // 24: points at widthTable
    int16 widthTable[256];           // 28: 1000-unit advances by code
    int32 owned;                     // 540: the module owns the encoding
    char name[128];                  // 544
};
static_assert(offsetof(RegisteredFontMetrics, widthCount) == 20, "metrics width count");
static_assert(offsetof(RegisteredFontMetrics, widths) == 24, "metrics widths pointer");
static_assert(offsetof(RegisteredFontMetrics, widthTable) == 28, "metrics width table");
static_assert(offsetof(RegisteredFontMetrics, owned) == 540, "metrics owned flag");
static_assert(offsetof(RegisteredFontMetrics, name) == 544, "metrics name");

typedef HostFont* (PIAPI *RegisterFontProcedure)(const RegisteredFontMetrics* metrics, int32 registry,
                                                 HostEncoding* encoding, ParserMemoryProcs* memory);
