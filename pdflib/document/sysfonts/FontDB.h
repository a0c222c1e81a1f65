// The font-substitution database "superktm.db": found along the PostScript
// resource path, read through a 1,024-byte buffered reader, and asked font
// by font for descriptor metrics and the canonical name. Read only; one
// database a process; nothing here raises.
#pragma once

#include <cstdint>

// The lookup's answer, in the order the database hands it out.
struct FontDBMetrics {
    uint32_t flags;
    int16_t f6, f7;
    int16_t bboxLeft, bboxTop, bboxRight, bboxBottom;
    int16_t missingWidth;
    int16_t zero[3];
    int16_t stemWidth, g3, capHeight, xHeight, g5, ascent, descent, leading, maxWidth, avgWidth;
    int16_t italicAngle;  // whole degrees, truncated toward zero
    int16_t e1, e2, e3;
    int16_t rest[8];
};

// The reader's own codes; every one of them becomes -2102 at the lookup.
enum : uint16_t {
    kFontDBErrVersion = 0xF635,
    kFontDBErrOffset = 0xF636,
    kFontDBErrNotFound = 0xF637,
    kFontDBErrMemory = 0xF638,
    kFontDBErrSeek = 0xF63A,
    kFontDBErrBadFile = 0xF63B,
};

constexpr uint32_t kFontDBMagic = 0x7E51;
constexpr int32_t kFontDBNotOpen = -2101;
constexpr int32_t kFontDBNotFound = -2102;
constexpr int32_t kFontDBNoMemory = -4;
// The caller's name buffer holds at least this many bytes.
constexpr uint32_t kFontDBNameRoom = 100;
// Font flags of the database beyond the descriptor's.
constexpr uint32_t kFontDBTwoNames = 0x80;
constexpr uint32_t kFontDBMultipleMaster = 0x1000;
constexpr uint32_t kFontDBDefaultItem13 = 0x100000;
constexpr uint32_t kFontDBDefaultItem23 = 0x800000;
constexpr uint32_t kFontDBDefaultItem24 = 0x200000;
constexpr uint32_t kFontDBDefaultItem25 = 0x400000;
constexpr uint32_t kFontDBMMStrings = 0x10000000;
// The escapes of the three coded tables.
constexpr int32_t kFontDBWidthEscape = -1009;
constexpr int32_t kFontDBPairEscape = -154;
constexpr int32_t kFontDBBoxEscape = 1048;

bool FontDBOpen();
void FontDBClose();
int32_t FontDBFindFont(const char* fontName, char* nameOut, FontDBMetrics* metrics);

// ---- for callers that want more than the lookup gives ------------------------
// The decoded tables of one record: filled only for the parts asked for
// (a non-null pointer), from the glyph set of the record.
constexpr uint32_t kFontDBMaxGlyphs = 1024;
struct FontDBTables {
    int32_t glyphCount;
    uint16_t glyphs[kFontDBMaxGlyphs];
    bool wantWidths, wantBoxes;
    int16_t widths[kFontDBMaxGlyphs];
    int16_t boxes[kFontDBMaxGlyphs][4];
    int16_t missingWidth;
};
// The axis names of a multiple-master record.
constexpr uint32_t kFontDBMaxAxes = 4;
struct FontDBAxes {
    int32_t count;
    char types[kFontDBMaxAxes][32];
    char names[kFontDBMaxAxes][32];
    char labels[kFontDBMaxAxes * 3 + 1];  // the two-letter labels joined by single blanks
};
// The record of `fontName` with its optional parts; 0 or a reader code.
uint16_t FontDBReadNamed(const char* fontName, FontDBMetrics* metrics, char* nameOut, FontDBTables* tables,
                         FontDBAxes* axes);
// Encoding vector `index` (256 values), null past the loaded count.
const uint16_t* FontDBEncodingVector(uint32_t index);
