/*
 * Serves fonts through tables of functions: it finds or installs font programs, splits text into
 * codes, turns codes into glyphs and hands out advances and outlines in em units. The page
 * reader's table and the importer's are two views of one State, which owns the fonts, encodings
 * and CMaps and checks incoming handles against sets of live ones. A run of text goes through
 * NextCode, GlyphOf and Outline, with Transform placing the result. Loaded faces, glyph outlines
 * and CMaps stay cached in the State, and bad handles or unreadable files are recorded as faults.
 * FillOutline stands apart and rasterizes one outline into coverage bytes.
 */
#include "host/fonts/FontTechnology.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TYPE1_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "host/HashBytes.h"
#include "host/fonts/FontFiles.h"

#include "EncodingTables.inc"

// Empty bases that serve as opaque handles. The Data structs below derive from them, so a handle
// found in a live set can be cast back to its data with static_cast.
struct HostFont {};
struct HostEncoding {};
struct HostMapping {};
struct HostStringContext {};
struct HostOutlineIterator {};

namespace hostfonts {

namespace {

// 16 MiB, or 16777216 bytes; ReadWholeFile refuses a larger CMap file instead of cutting it short.
constexpr size_t largestCMapFile = 16 << 20;
constexpr size_t largestFontFile = fontProgramLargest;
// The stand-in families a description picks, by style (regular, bold,
// italic, bold italic): names of the standard 14 in the font map.
const char* const sansFamily[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"};
const char* const serifFamily[4] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
const char* const monoFamily[4] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};

// Bits of a PDF font descriptor's Flags, tested one by one: flags of 66 mean serif and italic
// together.
enum : int32 { descriptorFixedPitch = 1, descriptorSerif = 2, descriptorItalic = 64, descriptorForceBold = 0x40000 };
// A vertical stem this wide (1000-unit) or more reads as bold.
constexpr int32 boldStem = 120;

// Mac script codes of the CMap folders' character collections.
struct ScriptOfCollection {
    // Name of the folder under cmapFolder that holds this collection's CMaps.
    const char* collection;
    int32 script;
};
// CMapPath tries these in order and stops at the first folder holding the name, so the order
// decides which script a CMap present in two folders reports.
const ScriptOfCollection collectionScripts[] = {
    {"Adobe-Japan1", 1}, {"Adobe-Japan2", 1}, {"Adobe-CNS1", 2}, {"Adobe-Korea1", 3}, {"Adobe-KR", 3}, {"Adobe-GB1", 25},
};

}  // namespace

// One font program as FreeType holds it, shared by every name that reaches it.
struct Face {
    // FreeType reads from this buffer for as long as the face is open and makes no copy, so it
    // must not be changed, moved or freed before FT_Done_Face. It is also what InstalledFace
    // compares and WriteProgram writes out.
    std::string bytes;
    FT_Face face = nullptr;
    std::string programName;             // its own FontName
    // Font units per em; Outline divides by it, so an advance of 1024 in a 2048-unit font becomes
    // 0.5.
    float unitsPerEm = 1000;
    bool type1Encoding = false;          // a built-in encoding by code
    // Filled by Outline on first use, by glyph index. Callers keep pointers into it, so entries
    // must not be erased while the face lives.
    std::unordered_map<uint32_t, GlyphOutline> outlines;
    std::vector<std::string> ownNames;   // 256 glyph names of its own encoding
    // Glyphs found by name: FreeType looks a name up glyph by glyph.
    std::unordered_map<std::string, FT_UInt> glyphsByName;
    // The body runs before the members are destroyed, so the face is closed while its bytes still
    // exist. It must also run before FT_Done_FreeType on the library that opened it.
    ~Face()
    {
        if (face) FT_Done_Face(face);
    }
};

struct Face;

// How codes become glyphs, in three kinds: by glyph name for one-byte codes, by the character map
// of the font in use, or by a CMap whose CIDs serve as glyph indices. GlyphOf and NextCode branch
// on the kind; glyphNames matters only for the first, table only for the last.
struct EncodingData : HostEncoding {
    enum Kind { names, fontOwn, cmap };
    Kind kind = names;
    // Set for encodings that callers may use but not change or free: the predefined ones, each
    // font's own, and the copies given in answers. ReleaseEncoding, FillEncoding, CopyEncoding and
    // SetCMapName leave such an encoding as it is.
    bool builtIn = false;
    std::string glyphNames[256];
    std::string cmapName;
    const CMapTable* table = nullptr;    // kept by the technology
    // The glyphs its names give in the last two faces asked, by code (-1:
    // not yet asked); NamesChanged forgets them.
    struct Glyphs {
        // Identifies the slot's owner by address. This works because faces reached through a font
        // live until the State ends, so an address is not reused for another face.
        const Face* face = nullptr;
        int32_t glyph[256];
    } glyphs[2];
    // Counts replacements; its lowest bit picks the slot to overwrite, so the two slots take turns
    // and text alternating between two fonts keeps both filled.
    uint32_t glyphsNext = 0;
    void NamesChanged()
    {
        // Clearing the owners is enough, because GlyphOf refills a slot with -1 when it claims it
        // for a face. Call this after each change to glyphNames, or old glyphs keep being
        // returned.
        glyphs[0].face = glyphs[1].face = nullptr;
    }
};

// One named font over a possibly shared face. Installing the same program twice gives two of
// these, each with its own name and handle, on one Face with one set of outlines.
struct FontData : HostFont {
    std::string name;                    // the name it answers to
    std::shared_ptr<Face> face;
    EncodingData own;                    // the font's own encoding
    bool installed = false;
};

// A font paired with the encoding MapCodes falls back to when its caller passes none. Both are
// borrowed, so the encoding must outlive the mapping.
struct MappingData : HostMapping {
    FontData* font;
    EncodingData* standard;
};

// A string context (page reader) or font instance (importer).
struct ContextData : HostStringContext {
    // Font and encoding are borrowed. An encoding made by NewEncoding must not be released before
    // the contexts that use it are closed.
    FontData* font;
    EncodingData* encoding;              // NULL: the font's own
    float matrix[4];                     // a, b, -c, -d
    bool vertical;
    bool hasWidths = false;
    // Valid only when hasWidths is set; otherwise advances come from the font program.
    float widths[256];                   // 1000-unit, by one-byte code
};

// A fully built list of outline elements. Element n has its kind at kinds[n] and its six floats at
// points[6 * n], so the single index next steps through both.
struct IteratorData : HostOutlineIterator {
    std::vector<uint8_t> kinds;          // outline... codes of slot 34
    std::vector<float> points;           // three points per element
    size_t next = 0;
};

// What callers hold as a FontServices pointer. The table pointer must stay the first member, since
// calls find their function through it; the slots use the state pointer to get back to the shared
// State.
struct ServicesObject {
    const void* table;
    FontTechnology::State* state;
    int32 references;
};

// Everything the two service objects share. It owns fonts, encodings, CMaps and loaded faces; the
// handles given out are plain pointers into it, valid as long as they stand in the matching live
// set.
struct FontTechnology::State {
    FontPaths paths;
    FT_Library library = nullptr;
    std::map<std::string, FontMapEntry> fontMap;
    // Keyed by the font map's file, so two names that lead to the same file share one face and its
    // outlines.
    std::map<std::string, std::shared_ptr<Face>> faces;   // by file
    // Installed programs by a hash of their bytes: a document opened again
    // installs the same programs again, and they keep their outlines.
    std::unordered_multimap<uint64_t, std::shared_ptr<Face>> installedFaces;
    std::vector<std::unique_ptr<FontData>> fonts;
    // Does not own its fonts. SetProperty adds entries here too, and ByName looks here before the
    // font map, so a name given to an installed font hides a mapped file of that name.
    std::map<std::string, FontData*> byName;
    // Handles are stored as the address of their base struct, and lookups use the same base
    // pointer. Insert through a static_cast to the Host type, as the code below does, so that both
    // sides agree.
    std::set<const void*> liveFonts, liveEncodings, liveMappings, liveContexts, liveIterators;
    std::set<EncodingData*> madeEncodings;                 // slot 14's, freed by slot 15
    std::vector<std::unique_ptr<EncodingData>> answerEncodings;  // slot 12's for stand-ins
    // Predefined encodings, members and not heap objects, so they must not enter madeEncodings,
    // whose entries the destructor deletes.
    EncodingData standard, winAnsi, macRoman, fontOwn;
    std::map<std::string, std::unique_ptr<CMapTable>> cmaps;
    std::vector<std::string> faults;
    std::function<void(const KGMTextRecord&, const std::string&)> runObserver;
    // One object per table, each starting with a count of one and both pointing back at this
    // State.
    ServicesObject pageReader{nullptr, this, 1}, importer{nullptr, this, 1};

    // Frees handles the callers left open, then lets go of the faces. Fonts and both face maps
    // hold shared references, so all three are cleared before FT_Done_FreeType; that call closes
    // the library's remaining faces itself, and a later FT_Done_Face would close them twice.
    ~State()
    {
        for (const void* m : liveMappings) delete (const MappingData*)m;
        for (const void* c : liveContexts) delete (const ContextData*)c;
        for (const void* i : liveIterators) delete (const IteratorData*)i;
        for (EncodingData* e : madeEncodings) delete e;
        fonts.clear();
        faces.clear();
        installedFaces.clear();
        if (library) FT_Done_FreeType(library);
    }

    // Stops at 100 entries, so a caller repeating one mistake cannot grow the list without end;
    // the earliest faults are the ones kept.
    void Fault(const std::string& text)
    {
        if (faults.size() < 100) faults.push_back(text);
    }

    // Checks a handle by address before it is dereferenced, so a stale or foreign pointer yields
    // NULL and a fault. Unlike in Encoding, a NULL handle is a fault here as well.
    FontData* Font(HostFont* font, const char* what)
    {
        if (font && liveFonts.count(font)) return static_cast<FontData*>(font);
        Fault(std::string(what) + ": not a font of these services");
        return nullptr;
    }

    // NULL stays NULL (the font's own); anything else must be ours.
    bool Encoding(HostEncoding* encoding, EncodingData*& out, const char* what)
    {
        // Cleared first, so that out is NULL both on failure and for the font's own encoding; the
        // return value tells the two apart.
        out = nullptr;
        if (!encoding) return true;
        if (liveEncodings.count(encoding)) {
            out = static_cast<EncodingData*>(encoding);
            return true;
        }
        Fault(std::string(what) + ": not an encoding of these services");
        return false;
    }

    // Applied just before a file is opened. Paths kept in maps and fault texts stay in their
    // unmapped form.
    std::string SystemPath(const std::string& path) const
    {
        return paths.systemPath ? paths.systemPath(path) : path;
    }

    // The map's file for a name, through at most 16 aliases.
    const FontMapEntry* MapEntry(const std::string& name) const
    {
        // An entry with a file ends the search; one without names the next entry to try. The limit
        // ends loops: with A standing for B and B for A, the sixteenth lookup is the last and the
        // answer is NULL.
        std::string current = name;
        for (int hops = 0; hops < 16; ++hops) {
            auto found = fontMap.find(current);
            if (found == fontMap.end()) return nullptr;
            if (!found->second.file.empty()) return &found->second;
            current = found->second.target;
        }
        return nullptr;
    }

    // Opens a font program and works out its own encoding; NULL when FreeType rejects it, when it
    // is not scalable or when its em size is zero. Ownership of the bytes moves into the Face
    // before FreeType sees them, because the open face keeps pointing into that buffer.
    std::shared_ptr<Face> LoadFace(std::string bytes)
    {
        auto face = std::make_shared<Face>();
        face->bytes.swap(bytes);
        if (FT_New_Memory_Face(library, (const FT_Byte*)face->bytes.data(), (FT_Long)face->bytes.size(), 0,
                               &face->face) != 0) {
            // Leaves nothing for the destructor to close, as no face was opened.
            face->face = nullptr;
            return nullptr;
        }
        FT_Face ft = face->face;
        // Bitmap-only fonts have no outlines to give, and a zero em would make the division in
        // Outline meaningless. The Face's destructor closes the FreeType face on this return.
        if (!FT_IS_SCALABLE(ft) || ft->units_per_EM == 0) return nullptr;
        face->unitsPerEm = ft->units_per_EM;
        // May be NULL for a program without a PostScript name; the font then starts with an empty
        // name.
        const char* programName = FT_Get_Postscript_Name(ft);
        face->programName = programName ? programName : "";
        face->ownNames.assign(256, std::string());
        // A Type 1 or CFF program's own encoding by code; a TrueType one's by
        // its symbol or Macintosh character map.
        for (int i = 0; i < ft->num_charmaps; ++i) {
            FT_CharMap map = ft->charmaps[i];
            if (map->encoding == FT_ENCODING_ADOBE_CUSTOM || map->encoding == FT_ENCODING_ADOBE_STANDARD ||
                map->encoding == FT_ENCODING_ADOBE_EXPERT || map->encoding == FT_ENCODING_ADOBE_LATIN_1) {
                // The chosen map stays active on the face, and OwnGlyph looks codes up through it,
                // so nothing later may select another one.
                FT_Set_Charmap(ft, map);
                face->type1Encoding = true;
                break;
            }
        }
        if (!face->type1Encoding) {
            // FT_Select_Charmap returns 0 on success, so the chain stops at the first map the font
            // has: symbol, then Macintosh, then Unicode as the last resort.
            if (FT_Select_Charmap(ft, FT_ENCODING_MS_SYMBOL) != 0 && FT_Select_Charmap(ft, FT_ENCODING_APPLE_ROMAN) != 0)
                FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
        }
        // Has to follow the choice of character map, since OwnGlyph reads the active one. Codes
        // that lead to glyph 0 keep an empty name, which GetProperty reports as NULL.
        if (FT_HAS_GLYPH_NAMES(ft)) {
            char name[64];
            for (uint32_t code = 0; code < 256; ++code) {
                FT_UInt glyph = OwnGlyph(*face, code);
                if (glyph && FT_Get_Glyph_Name(ft, glyph, name, sizeof name) == 0) face->ownNames[code] = name;
            }
        }
        return face;
    }

    // The face of an installed program: the one already loaded from the
    // same bytes, or a new one.
    std::shared_ptr<Face> InstalledFace(std::string bytes)
    {
        // Taken before the bytes are moved into LoadFace. The hash only narrows the search; the
        // full comparison below decides, so two programs with equal hashes still get separate
        // faces.
        const uint64_t hash = HashBytes(kHashBytesSeed, bytes.data(), bytes.size());
        auto range = installedFaces.equal_range(hash);
        for (auto at = range.first; at != range.second; ++at)
            if (at->second->bytes == bytes) return at->second;
        std::shared_ptr<Face> face = LoadFace(std::move(bytes));
        // Programs that fail to load are not remembered, so installing the same bytes again tries
        // them again.
        if (face) installedFaces.emplace(hash, face);
        return face;
    }

    // Looks a code up in the map LoadFace selected. Symbol fonts often keep their characters at
    // 0xF000 and up, so code 0x41 is tried as 0x41 first and then as 0xF041. 0 means no glyph.
    static FT_UInt OwnGlyph(const Face& face, uint32_t code)
    {
        FT_UInt glyph = FT_Get_Char_Index(face.face, code);
        if (!glyph && face.face->charmap && face.face->charmap->encoding == FT_ENCODING_MS_SYMBOL)
            glyph = FT_Get_Char_Index(face.face, 0xF000 + code);
        return glyph;
    }

    // Makes the font and registers two handles, the font and its own encoding. The face must not
    // be NULL. The font is not entered in byName: ByName does that for mapped fonts, SetProperty
    // for named ones.
    FontData* NewFont(const std::string& name, std::shared_ptr<Face> face, bool installed)
    {
        auto font = std::make_unique<FontData>();
        font->name = name;
        font->face = std::move(face);
        font->installed = installed;
        font->own.kind = EncodingData::fontOwn;
        font->own.builtIn = true;
        for (int code = 0; code < 256; ++code) font->own.glyphNames[code] = font->face->ownNames[code];
        FontData* made = font.get();
        fonts.push_back(std::move(font));
        liveFonts.insert(static_cast<HostFont*>(made));
        liveEncodings.insert(static_cast<HostEncoding*>(&made->own));
        return made;
    }

    // Finds a font by exact name: first those already known, then the font map, loading the file
    // if no other name has done so. Failures are not cached, so asking again reads the file again
    // and adds another fault. A name the map lacks gives NULL without a fault.
    FontData* ByName(const std::string& name)
    {
        auto known = byName.find(name);
        if (known != byName.end()) return known->second;
        const FontMapEntry* entry = MapEntry(name);
        if (!entry) return nullptr;
        // Creates an empty slot when the file is new and refers to it in place. Both failure paths
        // erase the slot again, and the reference must not be used after that.
        std::shared_ptr<Face>& face = faces[entry->file];
        if (!face) {
            std::string bytes;
            if (!ReadWholeFile(SystemPath(entry->file), bytes, largestFontFile)) {
                Fault("font file " + entry->file + " of " + name + " does not read");
                faces.erase(entry->file);
                return nullptr;
            }
            face = LoadFace(std::move(bytes));
            if (!face) {
                Fault("font file " + entry->file + " of " + name + " is not a font FreeType reads");
                faces.erase(entry->file);
                return nullptr;
            }
        }
        FontData* font = NewFont(name, face, false);
        byName[name] = font;
        return font;
    }

    // The name itself (an installed program's, subset prefix and all), then
    // a second try: no subset prefix ("ABCDEF+"), commas as hyphens.
    FontData* ByLooseName(const std::string& name)
    {
        // An exact match first keeps two subsets of one font apart, as each is known by its full
        // prefixed name. Otherwise "ABCDEF+Arial,Bold" is looked up as "Arial-Bold": the plus sign
        // at index 6 marks a six-letter prefix.
        auto known = byName.find(name);
        if (known != byName.end()) return known->second;
        std::string loose = name;
        const size_t plus = loose.find('+');
        if (plus == 6) loose = loose.substr(plus + 1);
        std::replace(loose.begin(), loose.end(), ',', '-');
        return ByName(loose);
    }

    // Returns a CMap with the one it builds on already merged in, reading it once and keeping it.
    // NULL when there is no such file or the chain of used CMaps runs deeper than the limit, which
    // also ends a circular chain; a base that fails to load is left out and the rest still serves.
    const CMapTable* CMap(const std::string& name, int depth = 0)
    {
        auto known = cmaps.find(name);
        if (known != cmaps.end()) return known->second.get();
        std::string bytes;
        if (depth > 8 || !CMapFile(name, bytes)) return nullptr;
        auto table = std::make_unique<CMapTable>(ReadCMap(bytes));
        if (!table->useCMap.empty() && table->useCMap != name) {
            if (const CMapTable* base = CMap(table->useCMap, depth + 1)) {
                // The used CMap's entries first, so this one's win.
                std::vector<CMapTable::Range> ranges = base->ranges;
                ranges.insert(ranges.end(), table->ranges.begin(), table->ranges.end());
                table->ranges.swap(ranges);
                // Code space ranges are inherited only when the CMap declares none; they are not
                // merged as the CID ranges are.
                if (table->spaces.empty()) table->spaces = base->spaces;
            }
        }
        const CMapTable* made = table.get();
        cmaps[name] = std::move(table);
        return made;
    }

    // Names a CMap file of a character collection folder.
    bool CMapPath(const std::string& name, std::string& path, int32* script = nullptr) const
    {
        // Rejects names that could not be a plain file name before they become part of a path, so
        // a name with a slash does not reach outside the CMap folders.
        if (!IsCMapName(name)) return false;
        for (const ScriptOfCollection& c : collectionScripts) {
            std::string candidate = paths.cmapFolder + "/" + c.collection + "/" + name;
            // Opened only to see whether it exists. The path handed back is the unmapped
            // candidate, so whoever opens it must pass it through SystemPath again, as CMapFile
            // does.
            FILE* file = fopen(SystemPath(candidate).c_str(), "rb");
            if (file) {
                fclose(file);
                path = candidate;
                if (script) *script = c.script;
                return true;
            }
        }
        // The collection-free ones (Identity-H, Identity-V...).
        std::string candidate = paths.cmapFolder + "/" + name;
        FILE* file = fopen(SystemPath(candidate).c_str(), "rb");
        if (!file) return false;
        fclose(file);
        path = candidate;
        if (script) *script = 0;
        return true;
    }

    bool CMapFile(const std::string& name, std::string& bytes) const
    {
        std::string path;
        return CMapPath(name, path) && ReadWholeFile(SystemPath(path), bytes, largestCMapFile);
    }

    // Turns a code into a glyph index, with 0 for whatever has no glyph. No encoding, or the
    // fontOwn kind, goes through the face's character map. A CMap gives a CID that is used
    // directly as the glyph index. A names encoding goes from code to glyph name to glyph, through
    // two caches.
    uint32_t GlyphOf(FontData* font, EncodingData* encoding, uint32_t code)
    {
        Face& face = *font->face;
        if (!encoding || encoding->kind == EncodingData::fontOwn) return code < 256 ? OwnGlyph(face, code) : 0;
        if (encoding->kind == EncodingData::cmap) {
            if (!encoding->table) return 0;
            const uint32_t cid = encoding->table->CidOf(code, code > 0xFFFFFF ? 4 : code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1);
            // A CID past the end of the program's glyphs becomes 0, so later calls get an index
            // the face can hold.
            return cid < (uint32_t)face.face->num_glyphs ? cid : 0;
        }
        if (code >= 256 || encoding->glyphNames[code].empty()) return 0;
        EncodingData::Glyphs* known = &encoding->glyphs[0];
        if (known->face != &face) {
            known = &encoding->glyphs[1];
            if (known->face != &face) {
                // Neither slot belongs to this face, so the next one in turn is taken over and its
                // 256 entries are marked as not yet asked.
                known = &encoding->glyphs[encoding->glyphsNext++ & 1];
                known->face = &face;
                std::fill(known->glyph, known->glyph + 256, -1);
            }
        }
        // A stored 0 counts as an answer too, so a name the font lacks is not searched for again.
        if (known->glyph[code] >= 0) return (uint32_t)known->glyph[code];
        const std::string& name = encoding->glyphNames[code];
        FT_UInt glyph;
        // The second cache belongs to the face and is shared by the encodings used with it, so a
        // new encoding with familiar names avoids the slow search.
        auto named = face.glyphsByName.find(name);
        if (named != face.glyphsByName.end()) {
            glyph = named->second;
        } else {
            glyph = FT_Get_Name_Index(face.face, (FT_String*)name.c_str());
            face.glyphsByName.emplace(name, glyph);
        }
        known->glyph[code] = (int32_t)glyph;
        return glyph;
    }

    // The next code of text under an encoding, and its byte length.
    static uint32_t NextCode(EncodingData* encoding, const uint8_t* text, int32_t bytesLeft, int32_t* length)
    {
        // At the end of the text the length is 0 and so is the code; a loop that steps by the
        // length has to test for the end itself, or it would not advance.
        if (bytesLeft <= 0 || !text) {
            if (length) *length = 0;
            return 0;
        }
        int bytes = 1;
        // Encodings other than CMaps read one byte a code. A CMap asks its code space ranges. A
        // CMap kind without a table takes two bytes, or the one that is left, so five bytes split
        // as 2, 2 and 1.
        if (encoding && encoding->kind == EncodingData::cmap && encoding->table)
            bytes = encoding->table->CodeLength(text, bytesLeft);
        else if (encoding && encoding->kind == EncodingData::cmap)
            bytes = bytesLeft >= 2 ? 2 : 1;
        uint32_t code = 0;
        // The first byte ends up highest: 0x82 followed by 0xA0 gives 0x82A0.
        for (int i = 0; i < bytes; ++i) code = code << 8 | text[i];
        if (length) *length = bytes;
        return code;
    }

    // Loads a glyph once and keeps it in em units with y up, so each size can be drawn from the
    // same copy. NULL when the index is out of range or the glyph does not load, and that failure
    // is not cached. A glyph without a shape, such as a space, still gets an entry with its
    // advance.
    const GlyphOutline* Outline(Face& face, uint32_t glyph)
    {
        auto cached = face.outlines.find(glyph);
        if (cached != face.outlines.end()) return &cached->second;
        if (glyph >= (uint32_t)face.face->num_glyphs) return nullptr;
        // Without scaling, FreeType reports coordinates and metrics in whole font units, so no
        // size has to be set on the face and the division by the em is the only rounding.
        if (FT_Load_Glyph(face.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            return nullptr;
        FT_GlyphSlot slot = face.face->glyph;
        GlyphOutline outline;
        const float unit = 1.0f / face.unitsPerEm;
        outline.advanceX = (float)slot->metrics.horiAdvance * unit;
        outline.advanceY = 0;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
            // State carried between FreeType's callbacks. The last point is kept in font units,
            // unscaled, because conic_to mixes it with raw coordinates.
            struct Walk {
                GlyphOutline* out;
                float unit;
                float lastX, lastY;
                bool open;
                void Point(const FT_Vector* p)
                {
                    out->points.push_back((float)p->x * unit);
                    out->points.push_back((float)p->y * unit);
                }
            } walk{&outline, unit, 0, 0, false};
            // Zero-initialized so that the shift and delta members are 0 and the callbacks receive
            // the coordinates unchanged.
            FT_Outline_Funcs funcs{};
            funcs.move_to = [](const FT_Vector* to, void* user) -> int {
                Walk& w = *(Walk*)user;
                // FreeType closes contours silently, so a move that follows an open contour has to
                // write the close for it. The last contour has no following move and is closed
                // after the walk.
                if (w.open) w.out->kinds.push_back(GlyphOutline::close);
                w.out->kinds.push_back(GlyphOutline::move);
                w.Point(to);
                w.lastX = (float)to->x, w.lastY = (float)to->y;
                w.open = true;
                return 0;
            };
            funcs.line_to = [](const FT_Vector* to, void* user) -> int {
                Walk& w = *(Walk*)user;
                w.out->kinds.push_back(GlyphOutline::line);
                w.Point(to);
                w.lastX = (float)to->x, w.lastY = (float)to->y;
                return 0;
            };
            funcs.conic_to = [](const FT_Vector* control, const FT_Vector* to, void* user) -> int {
                // A quadratic as the cubic with the same curve.
                Walk& w = *(Walk*)user;
                w.out->kinds.push_back(GlyphOutline::curve);
                // Each cubic control point lies two thirds of the way from an end point to the
                // quadratic's control. From (0,0) through control (300,600) to (600,0) this gives
                // (200,400) and (400,400).
                const float c1x = w.lastX + 2.0f / 3 * ((float)control->x - w.lastX);
                const float c1y = w.lastY + 2.0f / 3 * ((float)control->y - w.lastY);
                const float c2x = (float)to->x + 2.0f / 3 * ((float)control->x - (float)to->x);
                const float c2y = (float)to->y + 2.0f / 3 * ((float)control->y - (float)to->y);
                w.out->points.push_back(c1x * w.unit);
                w.out->points.push_back(c1y * w.unit);
                w.out->points.push_back(c2x * w.unit);
                w.out->points.push_back(c2y * w.unit);
                w.Point(to);
                w.lastX = (float)to->x, w.lastY = (float)to->y;
                return 0;
            };
            funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) -> int {
                Walk& w = *(Walk*)user;
                w.out->kinds.push_back(GlyphOutline::curve);
                w.Point(c1);
                w.Point(c2);
                w.Point(to);
                w.lastX = (float)to->x, w.lastY = (float)to->y;
                return 0;
            };
            if (FT_Outline_Decompose(&slot->outline, &funcs, &walk) == 0) {
                if (walk.open) outline.kinds.push_back(GlyphOutline::close);
                // The control box takes in control points as well as the curve, so it may be
                // larger than the ink but does not cut into it.
                FT_BBox box;
                FT_Outline_Get_CBox(&slot->outline, &box);
                outline.box[0] = (float)box.xMin * unit;
                outline.box[1] = (float)box.yMin * unit;
                outline.box[2] = (float)box.xMax * unit;
                outline.box[3] = (float)box.yMax * unit;
            } else {
                // A shape that breaks off halfway is dropped whole, so kinds and points stay in
                // step; the advance is kept and the text still spaces correctly.
                outline.kinds.clear();
                outline.points.clear();
            }
        }
        // Counted across all faces and technologies in the process, starting at 1, so a serial
        // identifies one loaded outline even where glyph indices coincide.
        static std::atomic<uint64_t> serials{0};
        outline.serial = ++serials;
        // Elements of an unordered_map stay in place when it grows, so this pointer remains good
        // while other glyphs are added.
        return &face.outlines.emplace(glyph, std::move(outline)).first->second;
    }

    // Horizontal advance in ems, and 0 for a glyph that does not load. Asking for it loads and
    // caches the outline as well.
    float AdvanceOf(FontData* font, uint32_t glyph)
    {
        const GlyphOutline* outline = Outline(*font->face, glyph);
        return outline ? outline->advanceX : 0.0f;
    }

    // The request's glyph names as the stand-in's own encoding: the caller
    // releases the request's encoding once it has the answer and keeps the
    // answer's, so this copy is the technology's (slot 15 leaves it).
    HostEncoding* AnswerEncoding(const EncodingData& asked)
    {
        // Copies the glyph cache along with the names; it stays valid because the names are the
        // same. builtIn then keeps the copy from being changed or freed by callers.
        auto copy = std::make_unique<EncodingData>(asked);
        copy->builtIn = true;
        HostEncoding* made = copy.get();
        answerEncodings.push_back(std::move(copy));
        liveEncodings.insert(made);
        return made;
    }

    // Picks one of twelve standard fonts when no name matched. Fixed pitch decides before serif,
    // and sans is the rest. NULL if the font map does not supply the chosen font, in which case
    // the answer is left untouched.
    FontData* ByDescription(const FontRequest& request, FontAnswer* answer)
    {
        const char* const* family = (request.flags & descriptorFixedPitch) ? monoFamily
                                    : (request.flags & descriptorSerif) ? serifFamily
                                                                        : sansFamily;
        const bool bold = (request.flags & descriptorForceBold) || request.stemV >= boldStem;
        const bool italic = (request.flags & descriptorItalic) || request.italicAngle != 0;
        // Bold adds 1 and italic adds 2 to the index. Flags of 66 with a stemV of 130 select
        // serif, bold and italic, so index 3, "Times-BoldItalic".
        FontData* font = ByName(family[(bold ? 1 : 0) + (italic ? 2 : 0)]);
        if (font && answer) {
            memset(answer, 0, sizeof *answer);
            answer->encoding = &font->own;
            EncodingData* asked = nullptr;
            if (request.encoding && Encoding(request.encoding, asked, "FontRequest encoding") && asked)
                answer->encoding = AnswerEncoding(*asked);
            answer->matchKind = fontMatchByDescription;
        }
        return font;
    }
};

namespace {

// Undoes the cast made in Services, so self has to be one of the State's two service objects.
FontTechnology::State& StateOf(FontServices* self)
{
    return *reinterpret_cast<ServicesObject*>(self)->state;
}

// With a 12-unit size the matrix is {12, 0, 0, -12}, and the vertical advance (0, 1), one em down,
// becomes (0, -12) in a space whose y runs up.
void Transform(const float* m, float x, float y, float& outX, float& outY)
{
    // {a, b, -c, -d} applied to a y-down point.
    outX = m[0] * x + m[2] * y;
    outY = m[1] * x + m[3] * y;
}

// Used where the caller gives no matrix. It changes nothing, so results stay in ems with y running
// down.
const float identityMatrix[4] = {1, 0, 0, 1};

// ---- slots both tables share -----------------------------------------------------

int32 HOSTMETHOD Query(FontServices*, const void*, void** out)
{
    // Cleared before refusing, so a caller that ignores the result does not use a stale pointer.
    if (out) *out = nullptr;
    return (int32)0x80000004u;
}

int32 HOSTMETHOD AddReference(FontServices* self)
{
    return ++reinterpret_cast<ServicesObject*>(self)->references;
}

// The object lives as long as the host's run; the count only balances.
int32 HOSTMETHOD Release(FontServices* self)
{
    ServicesObject* object = reinterpret_cast<ServicesObject*>(self);
    // The count does not fall below 1, and no release frees the object, since it is a member of
    // the State. A release at 1 returns 0 and is noted as a fault.
    if (object->references <= 1) {
        object->state->Fault("FontServices released more often than retained");
        return 0;
    }
    return --object->references;
}

constexpr int32 servicesToken = 0x4C4D4654;  // the same for the whole run

int32 HOSTMETHOD Token(FontServices*)
{
    return servicesToken;
}

// Handles only the key "fontname"; other keys are ignored. The font can be found by the new name
// at once, while names it had before still lead to it. A name already in use passes to this font.
void HOSTMETHOD SetProperty(FontServices* self, HostFont* font, const char* key, const char* value)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 4");
    if (!data || !key || !value || strcmp(key, "fontname") != 0) return;
    const std::string name(value, strnlen(value, fontNameBytes - 1));
    data->name = name;
    state.byName[name] = data;
}

// Copies a property into the caller's buffer and returns 1, or returns 0 when the key is unknown
// or the buffer too small for it. Names are the exception: they are cut to fit.
Boolean HOSTMETHOD GetProperty(FontServices* self, HostFont* font, const char* key, void* buffer, int32 size)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 9");
    if (!data || !key || !buffer || size <= 0) return 0;
    auto integer = [&](int32 value) -> Boolean {
        if (size < 4) return 0;
        memcpy(buffer, &value, 4);
        return 1;
    };
    if (strcmp(key, "fontname") == 0) {
        // Leaves one byte for the terminator: "Helvetica" in a buffer of 8 becomes "Helveti".
        const size_t n = std::min(data->name.size(), (size_t)size - 1);
        memcpy(buffer, data->name.data(), n);
        ((char*)buffer)[n] = 0;
        return 1;
    }
    if (strcmp(key, "writingscript") == 0) return integer(0);
    if (strcmp(key, "numdesignaxes") == 0) return integer(0);
    if (strcmp(key, "protection") == 0) return integer(0);
    const bool own = strcmp(key, "defaulttype1encoding") == 0;
    if (own || strcmp(key, "platformtype1encoding") == 0) {
        // The buffer receives 256 pointers, which is 2048 bytes where a pointer takes 8. They
        // point into the encoding's own strings, so the caller must copy what it wants to keep
        // beyond the font technology's life.
        if (size < 256 * (int32)sizeof(const char*)) return 0;
        const char** names = (const char**)buffer;
        for (int code = 0; code < 256; ++code) {
            const std::string& name = own ? data->own.glyphNames[code] : state.standard.glyphNames[code];
            names[code] = name.empty() ? nullptr : name.c_str();
        }
        return 1;
    }
    return 0;
}

HostFont* HOSTMETHOD FindByName(FontServices* self, const char* name)
{
    if (!name) return nullptr;
    return StateOf(self).ByName(std::string(name, strnlen(name, 1024)));
}

// Tries the name first, loosely, and falls back to the description. matchKind tells the caller
// which one matched. A match by name answers with the font's own encoding and does not look at the
// request.
HostFont* HOSTMETHOD FindForRequest(FontServices* self, const char* name, const FontRequest* request,
                                     FontAnswer* answer)
{
    auto& state = StateOf(self);
    if (name && *name) {
        if (FontData* font = state.ByLooseName(std::string(name, strnlen(name, 1024)))) {
            if (answer) {
                memset(answer, 0, sizeof *answer);
                answer->encoding = &font->own;
                answer->matchKind = fontMatchByName;
            }
            return font;
        }
    }
    if (!request) return nullptr;
    return state.ByDescription(*request, answer);
}

// Starts as a names encoding with no names, so codes give glyph 0 until FillEncoding, CopyEncoding
// or SetCMapName fills it. The caller gives it back through ReleaseEncoding; otherwise the State's
// destructor frees it.
HostEncoding* HOSTMETHOD NewEncoding(FontServices* self)
{
    auto& state = StateOf(self);
    auto* encoding = new EncodingData;
    state.madeEncodings.insert(encoding);
    state.liveEncodings.insert(static_cast<HostEncoding*>(encoding));
    return encoding;
}

void HOSTMETHOD ReleaseEncoding(FontServices* self, HostEncoding* encoding)
{
    auto& state = StateOf(self);
    EncodingData* data = nullptr;
    // NULL and built-in encodings pass without a fault, so callers may release whatever they were
    // handed. An unknown handle is recorded and left alone.
    if (!encoding || !state.Encoding(encoding, data, "FontServices slot 15") || data->builtIn) return;
    state.liveEncodings.erase(encoding);
    state.madeEncodings.erase(data);
    delete data;
}

// Expects 256 entries, where a NULL means no glyph for that code. The names are copied, each cut
// at 127 bytes, and the caller keeps its array.
void HOSTMETHOD FillEncoding(FontServices* self, HostEncoding* encoding, const char* const* names, int32, int32)
{
    auto& state = StateOf(self);
    EncodingData* data = nullptr;
    if (!state.Encoding(encoding, data, "FontServices slot 16") || !data || data->builtIn || !names) return;
    data->kind = EncodingData::names;
    for (int code = 0; code < 256; ++code)
        data->glyphNames[code] = names[code] ? std::string(names[code], strnlen(names[code], 127)) : std::string();
    // The encoding may have been used before with other names, and the glyphs cached for those no
    // longer apply.
    data->NamesChanged();
}

// A NULL encoding is accepted and means the font's own. The mapping must be returned through
// ReleaseMapping.
HostMapping* HOSTMETHOD NewMapping(FontServices* self, HostFont* font, HostEncoding* standard)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 19");
    EncodingData* encoding = nullptr;
    if (!data || !state.Encoding(standard, encoding, "FontServices slot 19")) return nullptr;
    auto* mapping = new MappingData{{}, data, encoding};
    state.liveMappings.insert(static_cast<HostMapping*>(mapping));
    return mapping;
}

void HOSTMETHOD ReleaseMapping(FontServices* self, HostMapping* mapping)
{
    auto& state = StateOf(self);
    if (!mapping) return;
    // erase returns how many entries it removed, so checking the handle and retiring it is one
    // step; a second release finds nothing and becomes a fault instead of a double delete.
    if (!state.liveMappings.erase(mapping)) {
        state.Fault("FontServices slot 20: not a mapping of these services");
        return;
    }
    delete static_cast<MappingData*>(mapping);
}

// Writes one glyph index per code. The glyphs array needs room for as many codes as the text
// holds, which is at most length. The count is zeroed at the start, so an early return reports no
// glyphs.
void HOSTMETHOD MapCodes(FontServices* self, HostMapping* mapping, const uint8* text, int32 length,
                         HostEncoding* encoding, uint32* glyphs, int32*, int32* count, int32)
{
    auto& state = StateOf(self);
    if (count) *count = 0;
    if (!mapping || !state.liveMappings.count(mapping)) {
        state.Fault("FontServices slot 21: not a mapping of these services");
        return;
    }
    MappingData* data = static_cast<MappingData*>(mapping);
    EncodingData* chosen = nullptr;
    if (!state.Encoding(encoding, chosen, "FontServices slot 21")) return;
    // The mapping's own encoding steps in for a missing one. If that is NULL too, NextCode reads
    // single bytes and GlyphOf uses the font's character map.
    if (!chosen) chosen = data->standard;
    if (!text || !glyphs || !count || length <= 0) return;
    int32 at = 0, written = 0;
    while (at < length) {
        int32 bytes = 0;
        const uint32_t code = FontTechnology::State::NextCode(chosen, text + at, length - at, &bytes);
        glyphs[written++] = state.GlyphOf(data->font, chosen, code);
        at += bytes;
    }
    *count = written;
}

// Splits text into a list of codes and glyphs, made to be called twice: once without a list, or
// with one too small, to learn the size, then with room enough. Advances stay 0 until LayoutGlyphs
// fills them. Returns 1 for bad arguments and 0 for success.
uint8 HOSTMETHOD PrepareGlyphs(FontServices* self, HostFont* font, int32 length, const uint8* codes,
                               HostEncoding* encoding, int32, GlyphListEntry* list, int32* size)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 22");
    EncodingData* chosen = nullptr;
    if (!data || !size || !state.Encoding(encoding, chosen, "FontServices slot 22")) return 1;
    if (length < 0 || (length > 0 && !codes)) return 1;
    // This pass only counts codes. It uses the same encoding and steps as the second pass, so both
    // arrive at the same number of entries.
    int32 needed = 0;
    for (int32 at = 0; at < length; ++needed) {
        int32 bytes = 0;
        FontTechnology::State::NextCode(chosen, codes + at, length - at, &bytes);
        at += bytes;
    }
    if (!list || *size < needed) {
        *size = needed;
        return glyphListTooSmall;
    }
    int32 at = 0;
    for (int32 i = 0; i < needed; ++i) {
        int32 bytes = 0;
        const uint32_t code = FontTechnology::State::NextCode(chosen, codes + at, length - at, &bytes);
        list[i] = {code, state.GlyphOf(data, chosen, code), 0, 0};
        at += bytes;
    }
    *size = needed;
    return 0;
}

// Fills in the advances of a list PrepareGlyphs made, already transformed by the matrix, and puts
// their sum in out as the whole run's displacement.
uint8 HOSTMETHOD LayoutGlyphs(FontServices* self, HostFont* font, GlyphListEntry* list, int32 entries,
                              const float* matrix, const Fixed*, float* out, int32 vertical)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 23");
    if (!data || entries < 0 || (entries > 0 && !list)) return 1;
    const float* m = matrix ? matrix : identityMatrix;
    float sumX = 0, sumY = 0;
    for (int32 i = 0; i < entries; ++i) {
        // Vertical glyphs advance one em down the page, y down.
        const float x = vertical ? 0.0f : state.AdvanceOf(data, list[i].glyph);
        const float y = vertical ? 1.0f : 0.0f;
        Transform(m, x, y, list[i].advanceX, list[i].advanceY);
        sumX += list[i].advanceX;
        sumY += list[i].advanceY;
    }
    if (out) {
        out[0] = sumX;
        out[1] = sumY;
    }
    return 0;
}

// Shared by OpenContext, which has no widths, and NewInstance, which may. Matrix and widths are
// copied, so the caller can let go of its arrays; widths, when given, must hold 256 floats.
HostStringContext* NewContext(FontServices* self, HostFont* font, const float* matrix, const float* widths,
                              HostEncoding* encoding, int32 vertical, const char* what)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, what);
    EncodingData* chosen = nullptr;
    if (!data || !state.Encoding(encoding, chosen, what)) return nullptr;
    auto* context = new ContextData{};
    context->font = data;
    context->encoding = chosen;
    memcpy(context->matrix, matrix ? matrix : identityMatrix, sizeof context->matrix);
    context->vertical = vertical != 0;
    if (widths) {
        context->hasWidths = true;
        memcpy(context->widths, widths, sizeof context->widths);
    }
    state.liveContexts.insert(static_cast<HostStringContext*>(context));
    return context;
}

// The one check the context slots go through; a handle that is closed or foreign gives NULL and a
// fault naming the slot.
ContextData* Context(FontServices* self, HostStringContext* context, const char* what)
{
    auto& state = StateOf(self);
    if (context && state.liveContexts.count(context)) return static_cast<ContextData*>(context);
    state.Fault(std::string(what) + ": not a string context of these services");
    return nullptr;
}

HostStringContext* HOSTMETHOD OpenContext(FontServices* self, HostFont* font, const float* matrix, const Fixed*,
                                          HostEncoding* encoding, int32 vertical)
{
    return NewContext(self, font, matrix, nullptr, encoding, vertical, "FontServices slot 26");
}

HostStringContext* HOSTMETHOD NewInstance(FontServices* self, HostFont* font, const float* matrix,
                                          const float* widths, HostEncoding* encoding, int32 vertical)
{
    return NewContext(self, font, matrix, widths, encoding, vertical, "FontServices slot 26");
}

// Serves both tables: it closes the page reader's contexts and the importer's font instances,
// which are the same struct.
void HOSTMETHOD CloseContext(FontServices* self, HostStringContext* context)
{
    ContextData* data = Context(self, context, "FontServices slot 27");
    if (!data) return;
    StateOf(self).liveContexts.erase(context);
    delete data;
}

uint32 HOSTMETHOD NextCode(FontServices* self, HostStringContext* context, const uint8* text, int32 bytesLeft,
                           int32* length)
{
    ContextData* data = Context(self, context, "FontServices slot 28");
    if (!data) {
        // A length of 0 tells the caller that nothing was consumed.
        if (length) *length = 0;
        return 0;
    }
    return FontTechnology::State::NextCode(data->encoding, text, bytesLeft, length);
}

// The advance of one code, transformed by the context's matrix. Vertical text moves one em
// whatever the glyph; otherwise the caller's widths come before the font's own. A width of 556
// with a matrix scale of 10 gives 5.56.
void HOSTMETHOD AdvanceOf(FontServices* self, HostStringContext* context, uint32 code, float* x, float* y, int32,
                          int32, int32)
{
    ContextData* data = Context(self, context, "FontServices slot 29");
    float advanceX = 0, advanceY = 0;
    if (data) {
        float w = 0, v = 0;
        if (data->vertical) v = 1.0f;
        else if (data->hasWidths && code < 256) w = data->widths[code] / 1000.0f;
        else w = StateOf(self).AdvanceOf(data->font, StateOf(self).GlyphOf(data->font, data->encoding, code));
        Transform(data->matrix, w, v, advanceX, advanceY);
    }
    if (x) *x = advanceX;
    if (y) *y = advanceY;
}

// Builds the outlines of a whole run at once, transformed and laid end to end, for NextOutline to
// hand out. Returns NULL for bad arguments; an empty list gives an iterator that ends immediately.
HostOutlineIterator* HOSTMETHOD BeginOutlines(FontServices* self, HostFont* font, const float* matrix, int32,
                                              const GlyphListEntry* list, int32 entries, int32)
{
    auto& state = StateOf(self);
    FontData* data = state.Font(font, "FontServices slot 32");
    if (!data || entries < 0 || (entries > 0 && !list)) return nullptr;
    const float* m = matrix ? matrix : identityMatrix;
    auto* iterator = new IteratorData;
    // The pen position in ems, before the matrix. It grows by the fonts' own advances, not by
    // those stored in the list.
    float originX = 0;
    for (int32 i = 0; i < entries; ++i) {
        const GlyphOutline* outline = state.Outline(*data->face, list[i].glyph);
        // A glyph that does not load adds neither shape nor advance.
        if (!outline) continue;
        size_t point = 0;
        for (uint8_t kind : outline->kinds) {
            // Points an element really has: three for a curve, none for a close, one otherwise.
            // The rest of its three places are filled with zeros to keep six floats per element.
            const int count = kind == GlyphOutline::curve ? 3 : kind == GlyphOutline::close ? 0 : 1;
            iterator->kinds.push_back(kind == GlyphOutline::move    ? outlineMove
                                      : kind == GlyphOutline::line  ? outlineLine
                                      : kind == GlyphOutline::curve ? outlineCurve
                                                                    : outlineClose);
            for (int p = 0; p < 3; ++p) {
                float x = 0, y = 0;
                if (p < count) {
                    // Outlines are stored with y up, while Transform expects y down, hence the
                    // minus sign.
                    Transform(m, originX + outline->points[point], -outline->points[point + 1], x, y);
                    point += 2;
                }
                iterator->points.push_back(x);
                iterator->points.push_back(y);
            }
        }
        originX += outline->advanceX;
    }
    state.liveIterators.insert(static_cast<HostOutlineIterator*>(iterator));
    return iterator;
}

void HOSTMETHOD EndOutlines(FontServices* self, HostOutlineIterator* iterator)
{
    auto& state = StateOf(self);
    if (!iterator || !state.liveIterators.erase(iterator)) {
        state.Fault("FontServices slot 33: not an outline iterator of these services");
        return;
    }
    delete static_cast<IteratorData*>(iterator);
}

// Hands out one element per call, its kind as the result and its six floats in points. At the end
// it returns outlineEnd, and does so again if asked again.
uint8 HOSTMETHOD NextOutline(FontServices* self, HostOutlineIterator* iterator, float* points)
{
    auto& state = StateOf(self);
    if (!iterator || !state.liveIterators.count(iterator)) {
        state.Fault("FontServices slot 34: not an outline iterator of these services");
        return outlineEnd;
    }
    IteratorData* data = static_cast<IteratorData*>(iterator);
    if (data->next >= data->kinds.size()) return outlineEnd;
    if (points) memcpy(points, &data->points[data->next * 6], 6 * sizeof(float));
    return data->kinds[data->next++];
}

// Reads a whole font program from the caller's stream and makes a font of it. NULL if the stream
// does not rewind, is too long or holds no font FreeType can use. The font takes the program's own
// name and is not found by name until SetProperty gives it one.
HostFont* HOSTMETHOD InstallFont(FontServices* self, FontProgramReader* reader, int32)
{
    auto& state = StateOf(self);
    if (!reader || !reader->proc) return nullptr;
    int32 position = 0;
    // The program may already have been read in part, so the reading starts from a confirmed
    // position of 0.
    if (reader->proc(reader, hostStreamSeek, nullptr, &position) != 0 || position != 0) return nullptr;
    std::string bytes;
    char chunk[16384];
    for (;;) {
        // The count goes in as the space offered and comes back as the bytes delivered, so it is
        // set anew in each round.
        int32 count = sizeof chunk;
        const int16 err = reader->proc(reader, hostStreamRead, chunk, &count);
        // Checked before the bytes are used, since a count outside the buffer would have append
        // read past it.
        if (count < 0 || count > (int32)sizeof chunk) return nullptr;
        if (bytes.size() + (size_t)count > largestFontFile) return nullptr;
        // Appended before the error is looked at, because a stream may deliver its last bytes
        // together with its end-of-file error. An error therefore ends the reading without failing
        // it; whether the program is whole is for LoadFace to find out.
        bytes.append(chunk, (size_t)count);
        if (err != 0 || count == 0) break;
    }
    std::shared_ptr<Face> face = state.InstalledFace(std::move(bytes));
    if (!face) return nullptr;
    return state.NewFont(face->programName, face, true);
}

Boolean HOSTMETHOD HasCMap(FontServices* self, const char* name)
{
    std::string path;
    return name && StateOf(self).CMapPath(std::string(name, strnlen(name, 128)), path);
}

// Bytes through a writer in pieces; false when it takes fewer than offered.
bool WriteAll(FontDataWriter* writer, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // 150000 bytes go out as pieces of 65536, 65536 and 18928. The writer may change count, so
        // the size offered is kept separately for comparison.
        int32 count = (int32)std::min<size_t>(bytes.size() - at, 65536);
        const int32 offered = count;
        if (writer->proc(writer, hostStreamWrite, (void*)(bytes.data() + at), &count) != 0 || count != offered)
            return false;
        at += (size_t)count;
    }
    return true;
}

// Writes the CMap file as it stands on disk, without merging the CMaps it builds on.
Boolean HOSTMETHOD WriteCMap(FontServices* self, const char* name, FontDataWriter* writer)
{
    std::string bytes;
    if (!name || !writer || !writer->proc) return 0;
    if (!StateOf(self).CMapFile(std::string(name, strnlen(name, 128)), bytes)) return 0;
    return WriteAll(writer, bytes);
}

Boolean HOSTMETHOD WriteProgram(FontServices* self, HostFont* font, FontDataWriter* writer)
{
    FontData* data = StateOf(self).Font(font, "FontServices slot 46");
    if (!data || !writer || !writer->proc) return 0;
    // The program's original bytes, exactly as they were read or installed.
    return WriteAll(writer, data->face->bytes);
}

void HOSTMETHOD ScriptOfName(FontServices* self, const char* name, int32, int32* script, int32* writingMode)
{
    auto& state = StateOf(self);
    int32 found = 0, mode = 0;
    if (name) {
        // A composite font's name ends in its CMap's ("HeiseiMin-W3-90ms-RKSJ-H").
        const std::string text(name, strnlen(name, 256));
        // Tries what follows each hyphen, from the left, so the longest ending wins. For the name
        // above, "W3-90ms-RKSJ-H" is not found and "90ms-RKSJ-H" is. A short ending such as "H"
        // can be a CMap as well and must not be tried first.
        for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
            std::string path;
            int32 collection = 0;
            if (state.CMapPath(text.substr(dash + 1), path, &collection)) {
                found = collection;
                // The writing mode comes from the whole name's last two characters, not from the
                // CMap's contents. Without a match, script and mode both stay 0.
                mode = text.size() >= 2 && text.compare(text.size() - 2, 2, "-V") == 0 ? 1 : 0;
                break;
            }
        }
    }
    if (script) *script = found;
    if (writingMode) *writingMode = mode;
}

// ---- slots where the tables differ --------------------------------------------------

HostFont* HOSTMETHOD FindFont(FontServices* self, const char* name, int32 attempt, HostEncoding** encoding,
                              int32* writingMode, Fixed*, int32* count, uint8 exact)
{
    // The outputs are cleared before anything can fail, so a NULL result comes with no encoding
    // and zero counts.
    auto& state = StateOf(self);
    if (encoding) *encoding = nullptr;
    if (writingMode) *writingMode = 0;
    if (count) *count = 0;
    if (!name) return nullptr;
    const std::string text(name, strnlen(name, 1024));
    // A first attempt, or an exact one, takes the name as it stands; later attempts drop the
    // subset prefix and turn commas into hyphens.
    FontData* font = (attempt == 0 || exact) ? state.ByName(text) : state.ByLooseName(text);
    if (font && encoding) *encoding = &font->own;
    return font;
}

// The importer's lookup by loose name, which also delivers widths in 1000 units for the font's own
// encoding. count is 256 even when capacity is smaller, and then only the first capacity entries
// are written.
HostFont* HOSTMETHOD FindWithWidths(FontServices* self, const char* name, int32, int32* widths, int32 capacity,
                                    int32* count)
{
    auto& state = StateOf(self);
    if (count) *count = 0;
    if (!name) return nullptr;
    FontData* font = state.ByLooseName(std::string(name, strnlen(name, 1024)));
    if (!font) return nullptr;
    if (count) *count = 256;
    for (int32 code = 0; widths && code < std::min<int32>(capacity, 256); ++code) {
        const uint32_t glyph = state.GlyphOf(font, nullptr, (uint32_t)code);
        // An advance of 1139 in a 2048-unit font is 0.556 em and comes out as 556. Codes without a
        // glyph get 0 and not the width of glyph 0.
        widths[code] = glyph ? (int32)std::lround(state.AdvanceOf(font, glyph) * 1000.0f) : 0;
    }
    return font;
}

// The page reader's numbering of the predefined encodings. The importer numbers them differently,
// which is why each table has a function of its own.
HostEncoding* HOSTMETHOD BuiltInEncoding(FontServices* self, int32 which)
{
    auto& state = StateOf(self);
    if (which == encodingStandard) return &state.standard;
    if (which == encodingFontOwn) return &state.fontOwn;
    state.Fault("FontServices slot 13: no built-in encoding " + std::to_string(which));
    return nullptr;
}

HostEncoding* HOSTMETHOD ImportBuiltInEncoding(FontServices* self, int32 which)
{
    auto& state = StateOf(self);
    if (which == importEncodingMacRoman) return &state.macRoman;
    if (which == importEncodingWinAnsi) return &state.winAnsi;
    if (which == importEncodingStandard) return &state.standard;
    state.Fault("FontServices slot 13: no built-in encoding " + std::to_string(which));
    return nullptr;
}

// Overwrites a caller's encoding with another one's contents. Both handles must be given, and a
// built-in target is left unchanged.
void HOSTMETHOD CopyEncoding(FontServices* self, HostEncoding* encoding, const HostEncoding* source, int32)
{
    auto& state = StateOf(self);
    EncodingData *to = nullptr, *from = nullptr;
    if (!state.Encoding(encoding, to, "FontServices slot 18") ||
        !state.Encoding(const_cast<HostEncoding*>(source), from, "FontServices slot 18") || !to || !from ||
        to->builtIn)
        return;
    // A copy of a font's own encoding becomes a plain list of names. As fontOwn it would follow
    // whatever font it was used with and not the font it came from.
    to->kind = from->kind == EncodingData::fontOwn ? EncodingData::names : from->kind;
    for (int code = 0; code < 256; ++code) to->glyphNames[code] = from->glyphNames[code];
    to->NamesChanged();
    to->cmapName = from->cmapName;
    to->table = from->table;
}

// Turns a caller's encoding into a CMap one. The name is kept even when no such CMap is found.
void HOSTMETHOD SetCMapName(FontServices* self, HostEncoding* encoding, const char* name)
{
    auto& state = StateOf(self);
    EncodingData* to = nullptr;
    if (!state.Encoding(encoding, to, "FontServices slot 18") || !to || to->builtIn || !name) return;
    to->kind = EncodingData::cmap;
    to->cmapName.assign(name, strnlen(name, 128));
    // An unknown CMap decodes two bytes a code, as Identity-H would.
    to->table = state.CMap(to->cmapName);
}

// A slot that no table serves: its arguments are unknown, so the run cannot
// go on; the number says which.
template <int slot>
void HOSTMETHOD Unserved(FontServices*)
{
    fprintf(stderr, "lumorahost: FontServices slot %d was called; it is not served\n", slot);
    // _Exit does not flush open streams, so the message is pushed out first. It also skips
    // destructors and exit handlers.
    fflush(stderr);
    _Exit(70);
}

// Fills the entries both tables have in common, as a template because the tables are separate
// types. Slots 12, 13, 18, 26, 27 and 28 differ and are left to the callers. An array member
// starts at the slot in its name, so slot5[2] is slot 7 and must get Unserved<7>.
template <class Table>
void FillShared(Table& t)
{
    t.Query = &Query;
    t.AddReference = &AddReference;
    t.Release = &Release;
    t.Token = &Token;
    t.SetProperty = &SetProperty;
    t.slot5[0] = &Unserved<5>;
    t.slot5[1] = &Unserved<6>;
    t.slot5[2] = &Unserved<7>;
    t.slot5[3] = &Unserved<8>;
    t.GetProperty = &GetProperty;
    t.FindByName = &FindByName;
    t.FindForRequest = &FindForRequest;
    t.NewEncoding = &NewEncoding;
    t.ReleaseEncoding = &ReleaseEncoding;
    t.FillEncoding = &FillEncoding;
    t.slot17 = &Unserved<17>;
    t.NewMapping = &NewMapping;
    t.ReleaseMapping = &ReleaseMapping;
    t.MapCodes = &MapCodes;
    t.PrepareGlyphs = &PrepareGlyphs;
    t.LayoutGlyphs = &LayoutGlyphs;
    t.slot24[0] = &Unserved<24>;
    t.slot24[1] = &Unserved<25>;
    t.AdvanceOf = &AdvanceOf;
    t.slot30[0] = &Unserved<30>;
    t.slot30[1] = &Unserved<31>;
    t.BeginOutlines = &BeginOutlines;
    t.EndOutlines = &EndOutlines;
    t.NextOutline = &NextOutline;
    t.slot35[0] = &Unserved<35>;
    t.slot35[1] = &Unserved<36>;
    t.slot35[2] = &Unserved<37>;
    t.slot35[3] = &Unserved<38>;
    t.slot35[4] = &Unserved<39>;
    t.slot35[5] = &Unserved<40>;
    t.slot35[6] = &Unserved<41>;
    t.slot35[7] = &Unserved<42>;
    t.slot35[8] = &Unserved<43>;
    t.InstallFont = &InstallFont;
    t.HasCMap = &HasCMap;
    t.WriteProgram = &WriteProgram;
    t.WriteCMap = &WriteCMap;
    t.slot48[0] = &Unserved<48>;
    t.slot48[1] = &Unserved<49>;
    t.slot48[2] = &Unserved<50>;
    t.slot48[3] = &Unserved<51>;
    t.slot48[4] = &Unserved<52>;
    t.slot48[5] = &Unserved<53>;
    t.ScriptOfName = &ScriptOfName;
    t.slot55 = &Unserved<55>;
}

// Built on first use and kept for the life of the process, as service objects hold a plain pointer
// to it.
const FontServicesTable& PageReaderTable()
{
    static const FontServicesTable table = [] {
        FontServicesTable t{};
        FillShared(t);
        t.FindFont = &FindFont;
        t.BuiltInEncoding = &BuiltInEncoding;
        t.CopyEncoding = &CopyEncoding;
        t.OpenContext = &OpenContext;
        t.CloseContext = &CloseContext;
        t.NextCode = &NextCode;
        return t;
    }();
    return table;
}

const FontImportTable& ImportTable()
{
    static const FontImportTable table = [] {
        FontImportTable t{};
        FillShared(t);
        t.FindWithWidths = &FindWithWidths;
        t.BuiltInEncoding = &ImportBuiltInEncoding;
        t.SetCMapName = &SetCMapName;
        t.NewInstance = &NewInstance;
        t.ReleaseInstance = &CloseContext;
        t.NextCharacter = &NextCode;
        return t;
    }();
    return table;
}

// Registers a predefined encoding as a live handle that callers cannot change. A NULL array, or a
// NULL entry in it, leaves the names empty.
void FillBuiltIn(EncodingData& encoding, const char* const* names, std::set<const void*>& live)
{
    encoding.builtIn = true;
    for (int code = 0; code < 256; ++code) encoding.glyphNames[code] = names && names[code] ? names[code] : "";
    encoding.NamesChanged();
    live.insert(static_cast<HostEncoding*>(&encoding));
}

}  // namespace

// Where Debian keeps Ghostscript's font map for the URW base 35 fonts and poppler's CMaps.
// systemPath stays unset, so paths are used as written.
FontPaths DebianFontPaths()
{
    FontPaths paths;
    paths.fontMap = "/etc/ghostscript/fontmap.d/10fonts-urw-base35.conf";
    paths.cmapFolder = "/usr/share/poppler/cMap";
    return paths;
}

// Gets ready without loading a font. A FreeType that does not start or a font map that does not
// read is recorded as a fault and does not stop construction, so callers should look at Faults.
FontTechnology::FontTechnology(const FontPaths& paths) : state(std::make_unique<State>())
{
    state->paths = paths;
    if (FT_Init_FreeType(&state->library) != 0) {
        state->library = nullptr;
        state->Fault("FreeType does not start");
    }
    std::string text;
    if (ReadWholeFile(state->SystemPath(paths.fontMap), text, 1 << 20)) {
        // If the map lists a name twice, the later entry replaces the earlier one.
        for (FontMapEntry& entry : ReadFontMap(text)) state->fontMap[entry.name] = entry;
    } else {
        state->Fault("font map " + paths.fontMap + " does not read");
    }
    FillBuiltIn(state->standard, standardEncodingNames, state->liveEncodings);
    FillBuiltIn(state->winAnsi, winAnsiEncodingNames, state->liveEncodings);
    FillBuiltIn(state->macRoman, macRomanEncodingNames, state->liveEncodings);
    FillBuiltIn(state->fontOwn, nullptr, state->liveEncodings);
    state->fontOwn.kind = EncodingData::fontOwn;
    state->pageReader.table = &PageReaderTable();
    state->importer.table = &ImportTable();
}

// Defined here, where State is a complete type, as the unique_ptr needs in order to delete it.
FontTechnology::~FontTechnology() = default;

// Gives out the same object each time without raising its count. It dies with the technology,
// however many references a caller still holds.
FontServices* FontTechnology::Services(bool importTable)
{
    return reinterpret_cast<FontServices*>(importTable ? &state->importer : &state->pageReader);
}

const std::vector<std::string>& FontTechnology::Faults() const
{
    return state->faults;
}

HostFont* FontTechnology::FindByName(const std::string& name)
{
    return state->library ? state->ByName(name) : nullptr;
}

HostFont* FontTechnology::FindByDescription(const FontRequest& request, FontAnswer* answer)
{
    return state->library ? state->ByDescription(request, answer) : nullptr;
}

// The counterpart of InstallFont for bytes already in memory, which are copied. Each call makes a
// new font handle, while equal bytes share one face.
HostFont* FontTechnology::Install(const uint8_t* bytes, size_t length)
{
    if (!state->library || !bytes || length > largestFontFile) return nullptr;
    std::shared_ptr<Face> face = state->InstalledFace(std::string((const char*)bytes, length));
    return face ? state->NewFont(face->programName, face, true) : nullptr;
}

void FontTechnology::Name(HostFont* font, const std::string& name)
{
    // Either table would do, since both lead to the same State. Passing a C string means the name
    // ends at its first zero byte.
    SetProperty(Services(false), font, "fontname", name.c_str());
}

std::string FontTechnology::NameOf(HostFont* font)
{
    FontData* data = state->Font(font, "NameOf");
    return data ? data->name : std::string();
}

HostEncoding* FontTechnology::StandardEncoding()
{
    return &state->standard;
}

HostEncoding* FontTechnology::OwnEncoding(HostFont* font)
{
    FontData* data = state->Font(font, "OwnEncoding");
    return data ? &data->own : nullptr;
}

bool FontTechnology::HasCMap(const std::string& name)
{
    std::string path;
    return state->CMapPath(name, path);
}

bool FontTechnology::CMapBytes(const std::string& name, std::string& bytes)
{
    return state->CMapFile(name, bytes);
}

// 0 stands for a bad handle as well as for a code without a glyph; only a bad handle leaves a
// fault.
uint32_t FontTechnology::GlyphOf(HostFont* font, HostEncoding* encoding, uint32_t code)
{
    FontData* data = state->Font(font, "GlyphOf");
    EncodingData* chosen = nullptr;
    if (!data || !state->Encoding(encoding, chosen, "GlyphOf")) return 0;
    return state->GlyphOf(data, chosen, code);
}

// The pointer belongs to the face's cache and stays good until the technology is destroyed.
const GlyphOutline* FontTechnology::Outline(HostFont* font, uint32_t glyph)
{
    FontData* data = state->Font(font, "Outline");
    return data ? state->Outline(*data->face, glyph) : nullptr;
}

// Replaces the previous observer; an empty function turns observing off.
void FontTechnology::SetRunObserver(std::function<void(const KGMTextRecord&, const std::string&)> observer)
{
    state->runObserver = std::move(observer);
}

namespace {

// The library that fills outlines into coverage rasters, and the outline
// record it is handed, kept between glyphs.
struct OutlineFiller {
    // Separate from the State's library, so FillOutline works without a FontTechnology.
    FT_Library library = nullptr;
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    OutlineFiller()
    {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~OutlineFiller()
    {
        if (library) FT_Done_FreeType(library);
    }
};

}  // namespace

// Draws one glyph into a byte raster whose first row is the top. units maps em coordinates with y
// up to pixels with y down, and x, y is the glyph's origin in pixels. Returns false for a bad
// size, an outline too large or a FreeType error.
bool FillOutline(const GlyphOutline& outline, const double units[4], double x, double y, uint8_t* coverage,
                 int32_t width, int32_t height, int32_t stride)
{
    // One filler serves the whole process so that its vectors keep their capacity between glyphs.
    // They are overwritten by each call, so calls from different threads must not overlap.
    static OutlineFiller filler;
    if (!filler.library || width <= 0 || height <= 0 || stride < width) return false;
    filler.points.clear();
    filler.tags.clear();
    filler.contours.clear();
    // FreeType's y runs up from the raster's bottom edge, in 64ths, each
    // rounded half away from 0 without a library call.
    const float* p = outline.points.data();
    // The cast drops the fraction toward 0, so half is added with the number's sign: 1.01 becomes
    // 64.64, then 65.14, then 65, and -0.3 becomes -19.2, then -19.7, then -19.
    auto sixtyFourths = [](double v) { return (FT_Pos)(v * 64 + (v >= 0 ? 0.5 : -0.5)); };
    auto put = [&](int i, char tag) {
        const double px = x + units[0] * p[2 * i] + units[2] * p[2 * i + 1];
        const double py = y + units[1] * p[2 * i] + units[3] * p[2 * i + 1];
        // Turns y over: with a height of 20, a point 5.25 pixels below the top lies 14.75 above
        // the bottom, which is 944 in 64ths.
        filler.points.push_back(FT_Vector{sixtyFourths(px), sixtyFourths(height - py)});
        filler.tags.push_back(tag);
    };
    bool open = false;
    auto end = [&] {
        // FreeType wants the index of each contour's last point. The open flag keeps a close
        // followed by a move from ending the same contour twice.
        if (open) filler.contours.push_back((short)(filler.points.size() - 1));
        open = false;
    };
    for (uint8_t kind : outline.kinds) {
        switch (kind) {
        case GlyphOutline::move:
            end();
            put(0, FT_CURVE_TAG_ON);
            p += 2;
            open = true;
            break;
        case GlyphOutline::line:
            put(0, FT_CURVE_TAG_ON);
            p += 2;
            break;
        case GlyphOutline::curve:
            put(0, FT_CURVE_TAG_CUBIC);
            put(1, FT_CURVE_TAG_CUBIC);
            put(2, FT_CURVE_TAG_ON);
            p += 6;
            break;
        default: end(); break;
        }
        // FreeType's counts and contour ends are stored as short, which stops at 32767. Checking
        // after each element, which adds at most three points, keeps every index within it.
        if (filler.points.size() > 32000) return false;
    }
    end();
    // A glyph without contours, such as a space, is a success and leaves coverage as it was.
    if (filler.contours.empty()) return true;
    FT_Outline ft{};
    ft.n_contours = (short)filler.contours.size();
    ft.n_points = (short)filler.points.size();
    ft.points = filler.points.data();
    ft.tags = filler.tags.data();
    ft.contours = filler.contours.data();
    ft.flags = FT_OUTLINE_NONE;
    FT_Bitmap target{};
    target.rows = (unsigned)height;
    target.width = (unsigned)width;
    // A positive pitch makes the buffer's first row the top one, which matches the turned y above.
    target.pitch = stride;
    target.buffer = coverage;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params{};
    params.target = &target;
    params.source = &ft;
    params.flags = FT_RASTER_FLAG_AA;
    return FT_Outline_Render(filler.library, &ft, &params) == 0;
}

// Walks a text record and calls visit for each glyph that has an outline entry, with its position.
// False means a bad font, encoding or text; a glyph that does not load is skipped and the walk
// still succeeds.
bool FontTechnology::EachGlyph(const KGMTextRecord& record, GlyphVisitor visit, void* context)
{
    FontData* font = state->Font(record.font, "PortShowText");
    EncodingData* encoding = nullptr;
    if (!font || !state->Encoding(record.encoding, encoding, "PortShowText")) return false;
    // Called before the text itself is checked, so an observer may see a record with a negative
    // count or without text and must check for itself.
    if (state->runObserver) state->runObserver(record, font->name);
    if (record.count < 0 || (record.count > 0 && !record.text)) return false;
    const float m[4] = {record.a, record.b, record.minusC, record.minusD};
    if (record.flags & textFlagPositions) {
        const GlyphPosition* positions = (const GlyphPosition*)record.text;
        // Here count is in bytes, 16 to a position, so 40 bytes hold two positions and the rest is
        // ignored. Each glyph carries its own place, and no advances are added up.
        for (int32 i = 0; i < record.count / 16; ++i) {
            const uint32_t glyph = state->GlyphOf(font, encoding, positions[i].code);
            const GlyphOutline* outline = state->Outline(*font->face, glyph);
            if (outline) visit(context, *outline, positions[i].x, positions[i].y);
        }
        return true;
    }
    const uint8_t* text = (const uint8_t*)record.text;
    // The pen starts at the record's origin and moves by transformed advances: half an em under a
    // matrix with a = 12 moves x by 6.
    float x = record.startX, y = record.startY;
    const bool vertical = (record.flags & textFlagVertical) != 0;
    for (int32 at = 0; at < record.count;) {
        int32 bytes = 0;
        const uint32_t code = State::NextCode(encoding, text + at, record.count - at, &bytes);
        at += bytes;
        const uint32_t glyph = state->GlyphOf(font, encoding, code);
        const GlyphOutline* outline = state->Outline(*font->face, glyph);
        if (outline) visit(context, *outline, x, y);
        float dx = 0, dy = 0;
        // A glyph that does not load moves horizontal text by nothing, while vertical text still
        // moves down one em.
        Transform(m, vertical ? 0.0f : (outline ? outline->advanceX : 0.0f), vertical ? 1.0f : 0.0f, dx, dy);
        x += dx;
        y += dy;
    }
    return true;
}

}  // namespace hostfonts
