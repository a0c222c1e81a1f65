// The host's font technology: fonts found by name through a Ghostscript-style
// font map (fonts-urw-base35's Type 1 programs and their aliases), stand-ins
// chosen by description, programs installed from bytes (Type 1, CFF,
// TrueType), encodings, glyph lists, widths, string contexts, outlines and
// CMaps read at run time from a CMap folder. FreeType reads the programs; no
// Win32 here, so the same code runs natively under the sanitizers.
//
// Modules reach it as the FontServices object of hostapi/FontServices.h
// (Services()); the graphics port reaches it directly through EachGlyph and
// Outline. One run at a time, on the host's thread.
//
// Units: text space, the em 1.0 (an AFM width of 722 is 0.722); outlines y up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/FontServices.h"

namespace hostfonts {

// A glyph's outline in text space, y up: kinds[i] is one of the elements
// below and takes 1 (move, line) or 3 (curve: two controls, end) points of
// points, two floats each; close takes none.
struct GlyphOutline {
    enum : uint8 { move = 0, line = 1, curve = 2, close = 3 };
    std::vector<uint8_t> kinds;
    std::vector<float> points;
    float advanceX = 0, advanceY = 0;   // the font's own advance
    float box[4] = {0, 0, 0, 0};        // x0, y0, x1, y1 of the control points; all 0 when empty
    // Names this outline of this program for the process's life: no other
    // outline has it, even after this one is gone.
    uint64_t serial = 0;
};

// Fills outline into coverage, an 8-bit raster of width x height (rows
// stride bytes apart, top first, all 0 before): the point (gx, gy) lands
// at (x + units[0] gx + units[2] gy, y + units[1] gx + units[3] gy) in
// pixels, y down; nonzero winding, each pixel's covered area. False when
// the outline is too large to fill this way (fill it as a path).
bool FillOutline(const GlyphOutline& outline, const double units[4], double x, double y, uint8_t* coverage,
                 int32_t width, int32_t height, int32_t stride);

// One line of a font map: "/Name (file) ;" names a program, "/Alias /Name ;"
// an alias. Comments (%) and anything else are skipped; quoted names and
// escapes in (file) follow PostScript strings.
struct FontMapEntry {
    std::string name;
    std::string file;    // empty for an alias
    std::string target;  // the aliased name
};
std::vector<FontMapEntry> ReadFontMap(const std::string& text);

struct FontPaths {
    std::string fontMap;      // the font map file
    std::string cmapFolder;   // holds <Registry-Ordering>/<CMap name> files
    // A path as written in the font map or joined from cmapFolder, as the
    // system's file calls take it (under Wine: the drive mapping the root).
    std::function<std::string(const std::string&)> systemPath;
};
// fonts-urw-base35's map and poppler-data's CMaps where Debian puts them.
FontPaths DebianFontPaths();

class FontTechnology {
public:
    explicit FontTechnology(const FontPaths& paths);
    ~FontTechnology();
    FontTechnology(const FontTechnology&) = delete;
    FontTechnology& operator=(const FontTechnology&) = delete;

    // The object a module is handed: the importer's table when importTable
    // (a module whose property list names DLCB), else the page reader's.
    FontServices* Services(bool importTable);

    // Faults seen through the tables (a handle not ours, an unserved slot,
    // a font program that does not read), for the host's report.
    const std::vector<std::string>& Faults() const;

    // ---- the same answers as the tables give -----------------------------------
    HostFont* FindByName(const std::string& name);
    // PDF descriptor flags: fixed pitch picks the mono family, serif the
    // roman, else the sans; italic and a heavy stem pick the style.
    HostFont* FindByDescription(const FontRequest& request, FontAnswer* answer);
    HostFont* Install(const uint8_t* bytes, size_t length);
    void Name(HostFont* font, const std::string& name);
    std::string NameOf(HostFont* font);
    HostEncoding* StandardEncoding();
    HostEncoding* OwnEncoding(HostFont* font);
    bool HasCMap(const std::string& name);
    // The CMap file's bytes; false when there is none.
    bool CMapBytes(const std::string& name, std::string& bytes);

    // The glyph a code names under encoding (NULL: the font's own; a CMap
    // encoding takes the code as a CID); 0 when none.
    uint32_t GlyphOf(HostFont* font, HostEncoding* encoding, uint32_t code);
    // The glyph's outline and advance; cached for the font's life. NULL for
    // a font that is not ours or a glyph it lacks.
    const GlyphOutline* Outline(HostFont* font, uint32_t glyph);

    // The glyphs of a PortShowText record in drawing order: origin (x, y) in
    // the record's space, then outline point (gx, gy) y up lands at
    // (x + a gx - minusC gy, y + b gx - minusD gy). Without positions the
    // origins follow from startX, startY and the advances through the
    // matrix. False when the record's font or encoding is not ours.
    typedef void (*GlyphVisitor)(void* context, const GlyphOutline& outline, float x, float y);
    bool EachGlyph(const KGMTextRecord& record, GlyphVisitor visit, void* context);

    // Called with every record EachGlyph lays out and its font's name.
    void SetRunObserver(std::function<void(const KGMTextRecord&, const std::string&)> observer);

    struct State;
private:
    std::unique_ptr<State> state;
};

}  // namespace hostfonts
