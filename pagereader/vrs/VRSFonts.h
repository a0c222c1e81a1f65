// Font, encoding and font proxy servers over the host's font technology
// (FontServices, ParserCallBlock +124). Without a font technology every
// font is a proxy that carries only its name and a stub program.
#pragma once

#include "hostapi/FontServices.h"
#include "pagereader/vrs/VRSMemory.h"
#include "pagereader/vrs/VRSObject.h"
#include "pagereader/vrs/VRSServers.h"
#include "pagereader/vrs/VRSStream.h"

// ---- encoding servers ----------------------------------------------------------------
struct VRSEncodingServer;
struct VRSEncodingServerTable {
    VRS_OBJECT_SLOTS
    int32 (VRSMETHOD *GetKey)(VRSEncodingServer* self);                                  // 3
    // Codes of text (a: bytes, b: count) to glyphs (c: room for b); *d the glyphs written.
    uint8 (VRSMETHOD *MapCode)(VRSEncodingServer* self, const uint8* a, int32 b, uint32* c, int32* d);  // 4
    VRSDestroyProc destroy;                                                              // 5
};
static_assert(sizeof(VRSEncodingServerTable) == 6 * 4, "encoding servers have 6 slots");
struct VRSEncodingServer {
    const VRSEncodingServerTable* table;
};

struct VRSTQEncodingServer2 {
    VRSObject head;
    int32 key;
    FontServices* services;
    HostEncoding* encoding;          // released at the end unless a built-in one
    HostMapping* mapping;
};

VRSEXPORT VRSEncodingServer* PIAPI VRSNewTQEncodingServer(VRSMemoryServer* memory, FontServices* services, int32 key,
                                                          HostFont* font, const char* const* glyphNames);
VRSEXPORT VRSEncodingServer* PIAPI VRSNewTQEncodingServer2(VRSMemoryServer* memory, FontServices* services, int32 key,
                                                           HostFont* font, HostEncoding* encoding);

// ---- font servers ------------------------------------------------------------------------
// What to measure or outline: text through an encoding server (NULL: the
// standard encoding).
struct VRSGlyphRequest {
    VRSEncodingServer* encoding;
    int32 count;                     // bytes of text
    const uint8* text;
};
typedef VRSSegment VRSOutlineElement;  // kinds 1 move, 2 control point, 3 on-curve point, 4 close

struct VRSFontServer;
struct VRSFontServerTable {
    VRS_OBJECT_SLOTS
    void (VRSMETHOD *GetName)(VRSFontServer* self, char* buffer);                     // 3: 128 bytes
    void (VRSMETHOD *GetHostName)(VRSFontServer* self, char* buffer);                 // 4: 128 bytes
    int32 (VRSMETHOD *Reserved5)(VRSFontServer* self);                                // 5
    int32 (VRSMETHOD *GetSubstitution)(VRSFontServer* self);                          // 6
    int32 (VRSMETHOD *GetWritingScript)(VRSFontServer* self);                         // 7
    int32 (VRSMETHOD *GetFontKind)(VRSFontServer* self);                              // 8: 1 horizontal, 2 vertical
    int32 (VRSMETHOD *GetDesignVector)(VRSFontServer* self, int32* count, int32* values);  // 9
    void (VRSMETHOD *GetType1Encoding)(VRSFontServer* self, int32 platform, const char** table);  // 10: 256 names
    VRSEncodingServer* (VRSMETHOD *NewEncodingServer)(VRSFontServer* self, int32 key, int32 mode,
                                                      const char* const* table);     // 11
    VRSStream* (VRSMETHOD *OpenFontData)(VRSFontServer* self);                        // 12
    int32 (VRSMETHOD *Reserved13)(VRSFontServer* self);                               // 13
    VRSResult (VRSMETHOD *GetGlyphWidths)(VRSFontServer* self, const VRSGlyphRequest* request, float* advance);  // 14: x, y
    VRSResult (VRSMETHOD *BeginOutlines)(VRSFontServer* self, const VRSGlyphRequest* request, const float* m);   // 15: a b c d
    uint8 (VRSMETHOD *NextOutlineElement)(VRSFontServer* self, VRSOutlineElement* element);  // 16
    void (VRSMETHOD *EndOutlines)(VRSFontServer* self);                               // 17
    VRSDestroyProc destroy;                                                           // 18
};
static_assert(sizeof(VRSFontServerTable) == 19 * 4, "font servers have 19 slots");
struct VRSFontServer {
    const VRSFontServerTable* table;
};

// What the caller knows of a font beyond its name.
struct VRSFontMetrics {
    int32 flags;                     // 0: FixedPitch 1, Serif 2, Symbolic 4, Script 8, Nonsymbolic 32, Italic 64, ...
    float box[4];                    // 4: llx, lly, urx, ury in 1000-unit glyph space
    int32 stemV, stemH, capHeight, xHeight, ascent, descent, leading, maxWidth, avgWidth;  // 20
    int32 italicAngle;               // 56: degrees
    const int16* widths;             // 60: 256 widths in thousandths of an em, or NULL
    const char* const* glyphNames;   // 64: 256 names, or NULL
};
static_assert(offsetof(VRSFontMetrics, box) == 4 && offsetof(VRSFontMetrics, stemV) == 20, "metrics words");
static_assert(offsetof(VRSFontMetrics, italicAngle) == 56, "metrics italic angle");
static_assert(offsetof(VRSFontMetrics, widths) == 60 && offsetof(VRSFontMetrics, glyphNames) == 64, "metrics tables");
struct VRSFontDescription {
    int32 script;                    // 0: 1 to 32 the writing scripts 0 to 31; else none
    int32 fontKind;                  // 4: 1 horizontal, 2 vertical, 0 unknown
    const uint8* classification;     // 8: 10 bytes, or NULL
    const VRSFontMetrics* metrics;   // 12: or NULL
};
static_assert(sizeof(VRSFontDescription) == 16, "font descriptions are four words");

constexpr uint32 vrsFontNameBytes = 128;

struct VRSTQFontServer {
    VRSObject head;
    int32 substitution;              // 0 the font asked for, 1..3 a stand-in
    VRSEncodingServer* encoding;     // cached, retained
    int32 fontKind;
    uint16 nameLength;
    char name[vrsFontNameBytes];     // as asked for
    char hostName[vrsFontNameBytes]; // the font's own
    FontServices* services;          // retained
    HostFont* font;
    HostEncoding* ownEncoding;       // the host's own encoding for the font, or NULL
    int32 designCount;
    int32 design[4];
    HostOutlineIterator* iterator;
    VRSOutlineElement saved[2];      // a curve's second control and end point
    int16 savedNext, savedCount;
};

struct VRSFontProxieServer {
    VRSObject head;
    VRSFontServer* wrapped;          // retained, or NULL
    int32 fontKind;                  // -1 until asked
    char name[vrsFontNameBytes];
    char reportName[vrsFontNameBytes];
};

VRSEXPORT VRSFontServer* PIAPI VRSNewTQFontServer(VRSMemoryServer* memory, FontServices* services, const char* name,
                                                  int32 kind, const VRSFontDescription* description);
VRSEXPORT VRSFontServer* PIAPI VRSNewFontProxieServer(VRSMemoryServer* memory, const char* name,
                                                      const char* reportName, VRSFontServer* wrapped);

// The host table behind a FontServices object (the page reader's).
inline const FontServicesTable* VRSFontSlots(FontServices* services)
{
    return static_cast<const FontServicesTable*>(services->table);
}
