// The page translator's text: glyph names and the built-in tables, the
// Differences rule, the font and encoding caches, font descriptions and
// embedded programs, Type0 names, text runs, text clips (one run as a text
// clip, several as glyph outlines), Type 3 glyph procedures walked as page
// content, and the CMap procedures of the library.
#include "pagereader/translator/VRSPDFTranslator.h"

#include <math.h>
#include <string.h>

#include "pagereader/translator/VRSProgramCache.h"
#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavObj.h"
#include "pdflib/core/objects/TavStream.h"

namespace {

#include "VRSGlyphTables.inc"

typedef VRSPDFTranslator Translator;

// The names after .notdef, space and the ASCII ones, in registration order.
const char* const laterNames[] = {
    "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section", "currency", "quotesingle",
    "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi", "fl", "endash", "dagger",
    "daggerdbl", "periodcentered", "paragraph", "bullet", "quotesinglbase", "quotedblbase", "quotedblright",
    "guillemotright", "ellipsis", "perthousand", "questiondown", "grave", "acute", "circumflex", "tilde",
    "macron", "breve", "dotaccent", "dieresis", "ring", "cedilla", "hungarumlaut", "ogonek", "caron", "emdash",
    "AE", "ordfeminine", "Lslash", "Oslash", "OE", "ordmasculine", "ae", "dotlessi", "lslash", "oslash", "oe",
    "germandbls", "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute",
    "agrave", "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave", "ecircumflex",
    "edieresis", "iacute", "igrave", "icircumflex", "idieresis", "ntilde", "oacute", "ograve", "ocircumflex",
    "odieresis", "otilde", "uacute", "ugrave", "ucircumflex", "udieresis", "degree", "registered", "copyright",
    "trademark", "plusminus", "mu", "logicalnot", "Agrave", "Atilde", "Otilde", "divide", "ydieresis",
    "Ydieresis", "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave", "Iacute", "Icircumflex",
    "Idieresis", "Igrave", "Oacute", "Ocircumflex", "Ograve", "Uacute", "Ucircumflex", "Ugrave", "Scaron",
    "scaron", "brokenbar", "twosuperior", "threesuperior", "onesuperior", "onequarter", "onehalf",
    "threequarters", "Eth", "multiply", "Yacute", "Thorn", "eth", "yacute", "thorn",
};

// WinAnsi's codes 0x80 to 0x9F that carry a glyph.
const struct {
    // The table also holds three codes outside that range: 0xA0 as a space, and 1 and 2 for
    // dotlessi and caron. A code absent from it, such as 0x80, keeps index 0 and so reads as
    // .notdef.
    uint8 code;
    const char* name;
} winAnsiHigh[] = {
    {0x82, "quotesinglbase"}, {0x83, "florin"}, {0x84, "quotedblbase"}, {0x85, "ellipsis"}, {0x86, "dagger"},
    {0x87, "daggerdbl"}, {0x88, "circumflex"}, {0x89, "perthousand"}, {0x8A, "Scaron"}, {0x8B, "guilsinglleft"},
    {0x8C, "OE"}, {0x91, "quoteleft"}, {0x92, "quoteright"}, {0x93, "quotedblleft"}, {0x94, "quotedblright"},
    {0x95, "bullet"}, {0x96, "endash"}, {0x97, "emdash"}, {0x98, "tilde"}, {0x99, "trademark"}, {0x9A, "scaron"},
    {0x9B, "guilsinglright"}, {0x9C, "oe"}, {0x9F, "Ydieresis"}, {0xA0, "space"}, {1, "dotlessi"}, {2, "caron"},
};

// Keys read from fonts, interned at first use.
struct TextKeys {
    QSAtom Subtype, Type0, Type3, DescendantFonts, BaseFont, Encoding, BaseEncoding, Differences, FontDescriptor,
        FontFile, FontFile2, FontFile3, CharProcs, FontMatrix, Resources, StandardEncoding;
};
// The atoms are made on the first call and kept for the life of the process. VRSPDFTextStart calls
// this once for that effect alone, so a page's text finds them ready.
const TextKeys& TK()
{
    static const TextKeys keys = {
        QSAtomFromString("Subtype"), QSAtomFromString("Type0"), QSAtomFromString("Type3"),
        QSAtomFromString("DescendantFonts"), QSAtomFromString("BaseFont"), QSAtomFromString("Encoding"),
        QSAtomFromString("BaseEncoding"), QSAtomFromString("Differences"), QSAtomFromString("FontDescriptor"),
        QSAtomFromString("FontFile"), QSAtomFromString("FontFile2"), QSAtomFromString("FontFile3"),
        QSAtomFromString("CharProcs"), QSAtomFromString("FontMatrix"), QSAtomFromString("Resources"),
        QSAtomFromString("StandardEncoding"),
    };
    return keys;
}

const VRSDisplayServerTable* D(Translator* t) { return VRSDisplaySlots(t->display); }
// A QSFixed has 16 fraction bits, so 0x18000 (98304) gives 1.5. The division is done in double and
// narrowed to float afterwards.
inline float FixedToFloat(QSFixed value) { return (float)(value / 65536.0); }

// Copies at most room - 1 characters and then a terminator, so a longer name is cut: "Times" into
// a room of 4 becomes "Tim". The terminator is written in every case, so room must be at least 1.
void CopyName(char* out, const char* name, size_t room)
{
    size_t n = 0;
    while (name[n] && n + 1 < room) ++n;
    memcpy(out, name, n);
    out[n] = 0;
}

// ---- glyph names and tables --------------------------------------------------------------------

void Register(VRSGlyphNameList* list, const char* name)
{
    // A full list drops the name silently. The test looks at the state before the name is added,
    // so the store must have space beyond its limit for one more cut name with its terminator, and
    // the index vrsGlyphListLimit itself can still be filled.
    if (list->used > vrsGlyphStoreLimit || list->count > vrsGlyphListLimit) return;
    char* at = list->store + list->used;
    size_t n = strlen(name);
    if (n > (size_t)vrsGlyphNameCut) n = vrsGlyphNameCut;
    memcpy(at, name, n);
    at[n] = 0;
    // The terminator is counted too, so the next name starts right behind it. Uncut, ".notdef"
    // takes 8 bytes and "space" begins at offset 8.
    list->used += (int32)n + 1;
    list->names[list->count++] = at;
}

// The list's index of the name, 0 (.notdef) when it has none.
int16 ListIndex(const VRSGlyphNameList& list, const char* name)
{
    // A linear search in which the first equal name wins. A null name gives 0 as an unknown one
    // does, so callers can pass table entries unchecked.
    if (name)
        for (int32 i = 0; i < list.count; ++i)
            if (strcmp(list.names[i], name) == 0) return (int16)i;
    return 0;
}

// The list's index of each code's name in the three tables. Every
// translator registers the same names in the same order, so this is
// worked out once.
struct TableIndices {
    // Indices are kept rather than pointers because the names live in each translator's own store;
    // VRSPDFTextStart turns them into pointers into that store.
    int16 macRoman[256], standard[256], winAnsi[256];
};

const TableIndices& Indices(const VRSGlyphNameList& list)
{
    static TableIndices indices;
    static bool made = false;
    // Once made, the indices are returned whatever list is passed. A change to the registration
    // order must therefore hold for every translator of the process.
    if (made) return indices;
    for (int32 code = 0; code < 256; ++code) {
        indices.macRoman[code] = ListIndex(list, vrsMacRomanNames[code]);
        indices.standard[code] = ListIndex(list, vrsStandardNames[code]);
        indices.winAnsi[code] = 0;
    }
    // The order of the following writes matters: the ASCII range is copied from the Standard table
    // first, and the single codes that differ are then written over it.
    for (int32 code = 32; code < 127; ++code) indices.winAnsi[code] = indices.standard[code];
    // Standard encoding has quoteright at 39 and quoteleft at 96, where WinAnsi has the straight
    // quote and the grave accent.
    indices.winAnsi[39] = ListIndex(list, "quotesingle");
    indices.winAnsi[96] = ListIndex(list, "grave");
    for (const auto& entry : winAnsiHigh) indices.winAnsi[entry.code] = ListIndex(list, entry.name);
    // The Latin-1 names start at 0xA1, so code 0xE9 reads entry 72.
    for (int32 code = 0xA1; code < 0x100; ++code) indices.winAnsi[code] = ListIndex(list, vrsLatin1Names[code - 0xA1]);
    made = true;
    return indices;
}

// ---- caches ---------------------------------------------------------------------------------------

// Links an unlinked node in before the first of a non-empty ring and makes
// it the first.
void LinkAtFront(VRSCacheRing* ring, VRSCacheNode* node)
{
    VRSCacheNode* first = ring->first;
    node->next = first;
    // The last node is read from first->previous, and its next link set, before first->previous is
    // overwritten. With A, B, C in the ring and A first, a new N goes between C and A; N is then
    // first and C is still last.
    node->previous = first->previous;
    first->previous->next = node;
    first->previous = node;
    ring->first = node;
}

void MoveToFront(VRSCacheRing* ring, VRSCacheNode* node)
{
    // Besides saving work, this keeps the first node away from LinkAtFront, which would otherwise
    // link it to itself. It also covers a ring of a single node.
    if (ring->first == node) return;
    // Unlink, then link in before the first: the ring stays closed.
    node->previous->next = node->next;
    node->next->previous = node->previous;
    LinkAtFront(ring, node);
}

// Returns the first node that matches and makes it the most recently used one, or returns null and
// leaves the order alone.
template <class Match>
VRSCacheNode* Find(VRSCacheRing* ring, Match&& match)
{
    VRSCacheNode* node = ring->first;
    // The ring is closed and has no null end, so the count of used nodes bounds the walk. An empty
    // ring has a null first, which is not followed because used is 0.
    for (int32 i = 0; i < ring->used; ++i, node = node->next)
        if (match(*node)) {
            // This keeps the ring in order of use, on which Insert relies when it takes the last
            // node. The walk ends here, so changing the links does not disturb it.
            MoveToFront(ring, node);
            return node;
        }
    return nullptr;
}

// A node at the front for a new object; when all are in use the least
// recently used one's object is released and its node taken.
VRSCacheNode* Insert(VRSCacheRing* ring, void* object)
{
    VRSCacheNode* node;
    if (ring->used < vrsCacheNodes) {
        // Nodes are handed out in array order until the array is used up. None returns to the
        // array before Empty, which is why used doubles as the length of the ring.
        node = &ring->nodes[ring->used++];
        if (!ring->first) {
            node->next = node->previous = node;
            ring->first = node;
        } else {
            LinkAtFront(ring, node);
        }
    } else {
        node = ring->first->previous;
        // This gives up the cache's own reference. A caller still holding the reference it got
        // from a lookup is not affected.
        VRSRelease(node->object);
        ring->first = node;  // the ring is closed: the last becomes the first
    }
    // The cache takes over the reference passed in and adds none. A caller that also hands the
    // object out must add one, as both lookups do.
    node->object = object;
    // A reused node still carries the previous object's facts, so they are cleared here and the
    // caller fills in those it matches by.
    node->key = node->mode = 0;
    node->tableHash = 0;
    node->name[0] = 0;
    return node;
}

// The nodes keep their old links, which does no harm: with first null and used 0, Insert links
// every node afresh.
void Empty(VRSCacheRing* ring)
{
    VRSCacheNode* node = ring->first;
    for (int32 i = 0; i < ring->used; ++i, node = node->next) VRSRelease(node->object);
    ring->first = nullptr;
    ring->used = 0;
}

// A 32-bit FNV-1a hash over the 256 names. Entries must not be null; BuildDifferences sees to that
// by putting .notdef in the gaps.
uint32 HashTable(const char* const* table)
{
    uint32 h = 2166136261u;
    for (int32 code = 0; code < 256; ++code) {
        for (const char* c = table[code]; *c; ++c) h = (h ^ (uint8)*c) * 16777619u;
        // A separator after each name keeps the borders between names in the hash. Without it, "a"
        // followed by "bc" would hash as "ab" followed by "c" does.
        h = (h ^ 0xFFu) * 16777619u;
    }
    return h;
}

// ---- font facts -----------------------------------------------------------------------------------

bool IsName(TavObj obj) { return TavObjGetType(obj) == TavName; }
bool IsDict(TavObj obj) { return TavObjGetType(obj) == TavDict; }

struct RunFont {
    PDEFontRec* font;
    TavObj dict;
    PDEFontAttrs attrs;
    bool type0, type3;
    int32 key;
    char name[vrsFontNameBytes];
};

// A Type0 font's composed name and key; false when its descendant or
// Encoding is not as a composite font needs.
bool Type0Naming(TavObj dict, RunFont* f)
{
    f->type0 = false;
    const TavObj subtype = TavDictGet(dict, TK().Subtype);
    // True with type0 false means that the font is not composite and that nothing went wrong;
    // ReadRunFont then names it from its attributes.
    if (!IsName(subtype) || TavNameValue(subtype) != TK().Type0) return true;
    f->type0 = true;
    const TavObj descendants = TavDictGet(dict, TK().DescendantFonts);
    if (TavObjGetType(descendants) != TavArray || TavArrayLength(descendants) < 1) return false;
    const TavObj descendant = TavArrayGet(descendants, 0);
    if (!IsDict(descendant)) return false;
    const TavObj baseFont = TavDictGet(descendant, TK().BaseFont);
    const TavObj encoding = TavDictGet(dict, TK().Encoding);
    // Encoding must be a name here because it becomes part of the font's name. A composite font
    // whose CMap is given as a stream is refused.
    if (!IsName(baseFont) || !IsName(encoding)) return false;
    const QSAtom baseAtom = TavNameValue(baseFont), encodingAtom = TavNameValue(encoding);
    const char* base = QSAtomGetString(baseAtom);
    const char* cmap = QSAtomGetString(encodingAtom);
    const size_t baseLength = strlen(base), cmapLength = strlen(cmap);
    // Tests whether the base name already ends in a hyphen and the CMap's name. "Song-H" with "H"
    // has its hyphen at index 6 - 1 - 1 = 4 and stays as it is, while "Song" becomes "Song-H". The
    // length test comes first so that the index cannot fall below 0.
    const bool ends = baseLength > cmapLength && base[baseLength - cmapLength - 1] == '-' &&
                      strcmp(base + baseLength - cmapLength, cmap) == 0;
    CopyName(f->name, base, sizeof f->name);
    if (!ends) {
        size_t n = strlen(f->name);
        // When the base name fills the buffer there is no room for the hyphen. The copy below then
        // has room 1 and writes just the terminator.
        if (n + 1 < sizeof f->name) {
            f->name[n++] = '-';
            f->name[n] = 0;
        }
        CopyName(f->name + n, cmap, sizeof f->name - n);
    }
    // Each atom is cut to 16 bits, so the key is at most 65535 * 1001 = 65600535. Different pairs
    // can give the same key: encoding 1000 with name 1 and encoding 0 with name 2 both make 2000.
    // That is why EncodingLookup compares the font name as well.
    f->key = (int32)(uint16)encodingAtom + 1000 * (int32)(uint16)baseAtom;
    return true;
}

// The font of a run with its dictionary, attributes, name and key; false
// for a Type0 font that cannot be named or a font without a name.
bool ReadRunFont(PDEFontRec* font, RunFont* f)
{
    f->font = font;
    PDEFontGetTavObj(f->font, &f->dict);
    if (!Type0Naming(f->dict, f)) return false;
    PDEFontGetAttrs(f->font, &f->attrs, sizeof f->attrs);
    f->type3 = f->attrs.subtype == TK().Type3;
    if (!f->type0) {
        f->key = (int32)(uint16)f->attrs.encoding + 1000 * (int32)(uint16)f->attrs.name;
        // A simple font without a name cannot be looked up on the resource server. Type 3 is let
        // through because DrawType3 works from the dictionary and needs no name.
        if (f->attrs.name == kQSAtomNone) {
            f->name[0] = 0;
            return f->type3;
        }
        CopyName(f->name, QSAtomGetString(f->attrs.name), sizeof f->name);
    }
    return true;
}

// The last font read within one text element: its runs mostly share a
// font, and the element holds its runs' fonts, so the same record is the
// same font for the element's life.
struct RunFontMemo {
    // The flag held says that f belongs to a font already read; read keeps the outcome, so a font
    // that failed is not read again for its next run.
    bool held = false, read = false;
    RunFont f;
};

bool RunFontOf(PDEObject text, int32 run, RunFont* f, RunFontMemo& memo)
{
    PDEFontRec* font = PDETextGetFont(text, kPDETextRun, run);
    if (!memo.held || memo.f.font != font) {
        // ReadRunFont sets f.font before it has read the rest, and a library call in it may raise.
        // With held cleared first and set last, a half-filled record is not taken for a hit by the
        // next run.
        memo.held = false;
        memo.read = ReadRunFont(font, &memo.f);
        memo.held = true;
    }
    *f = memo.f;
    return memo.read;
}

// Gives null for a name it does not know, and each caller chooses what to use instead.
const char* const* NamedTable(Translator* t, QSAtom name)
{
    if (name == t->atoms[vrsAtomMacRomanEncoding]) return t->text.macRoman;
    if (name == t->atoms[vrsAtomWinAnsiEncoding]) return t->text.winAnsi;
    if (name == TK().StandardEncoding) return t->text.standard;
    return nullptr;
}

// Fills the Differences table: base, then the array's names from their
// codes on. False when the Encoding is no dictionary with Differences.
bool BuildDifferences(Translator* t, TavObj dict, const char* const* fallback)
{
    const TavObj encoding = TavDictGet(dict, TK().Encoding);
    if (!IsDict(encoding)) return false;
    const TavObj differences = TavDictGet(encoding, TK().Differences);
    if (TavObjGetType(differences) != TavArray) return false;
    // A BaseEncoding the tables know is the base the array changes.
    const TavObj baseName = TavDictGet(encoding, TK().BaseEncoding);
    // A known BaseEncoding wins over the caller's fallback, even when that fallback is the
    // embedded program's own encoding.
    const char* const* named = IsName(baseName) ? NamedTable(t, TavNameValue(baseName)) : nullptr;
    const char* const* base = named ? named : fallback;
    VRSPDFText& x = t->text;
    // Gaps in the base become .notdef, so each entry can be read as a string. The table is shared
    // by all fonts of the translator and holds one font's names until the next call fills it
    // again.
    for (int32 code = 0; code < 256; ++code) x.differences[code] = base[code] ? base[code] : x.list.names[0];
    int32 used = 0, code = 0;
    const uint32 n = TavArrayLength(differences);
    for (uint32 i = 0; i < n; ++i) {
        const TavObj item = TavArrayGet(differences, (int32)i);
        const TavType type = TavObjGetType(item);
        if (type == TavInteger) {
            // A number sets the code for the next name, and each name moves it on by one. The
            // array 39 /quotesingle 96 /grave /acute sets codes 39, 96 and 97.
            code = TavIntegerValue(item);
        } else if (type == TavName) {
            if (code >= 0 && code < 256) {
                const char* name = QSAtomGetString(TavNameValue(item));
                const int32 room = vrsWorkBufferSize - 1 - used;  // 19999 characters a table
                // A room of 1 would hold nothing but the terminator, so from there on the names
                // become .notdef. A name longer than the room left is cut by CopyName.
                if (room > 1) {
                    char* at = x.work + used;
                    CopyName(at, name, (size_t)room);
                    // The names are packed one after another in the work buffer, each with its
                    // terminator, and the table points into that buffer. The next BuildDifferences
                    // starts again at its beginning and overwrites them.
                    used += (int32)strlen(at) + 1;
                    x.differences[code] = at;
                } else {
                    x.differences[code] = x.list.names[0];
                }
            }
            // The code moves on even when it is outside 0 to 255 and its name was skipped, so the
            // names after it keep their places.
            ++code;
        }
    }
    return true;
}

// The glyph-name table of a simple font's description.
const char* const* DescriptionTable(Translator* t, const RunFont& f)
{
    if (f.attrs.encoding == t->atoms[vrsAtomMacRomanEncoding]) return t->text.macRoman;
    if (f.attrs.encoding == t->atoms[vrsAtomWinAnsiEncoding]) return t->text.winAnsi;
    const TavObj encoding = TavDictGet(f.dict, TK().Encoding);
    if (TavObjGetType(encoding) == TavNull) return t->text.standard;
    if (BuildDifferences(t, f.dict, t->text.standard)) return t->text.differences;
    // A dictionary without Differences is its base; StandardEncoding is the
    // Standard table; other names leave the font's own encoding.
    if (IsDict(encoding)) {
        const TavObj base = TavDictGet(encoding, TK().BaseEncoding);
        const char* const* named = IsName(base) ? NamedTable(t, TavNameValue(base)) : nullptr;
        return named ? named : t->text.standard;
    }
    // An Encoding that is neither absent, a dictionary nor a known name gives null, and the
    // description then carries no glyph names.
    return IsName(encoding) ? NamedTable(t, TavNameValue(encoding)) : nullptr;
}

// The head points to the metrics and the metrics point to the widths of this same object. A copy
// would still point into the original, so it is filled in place and used within the life of
// FontLookup's local.
struct Description {
    VRSFontDescription head;
    VRSFontMetrics metrics;
    int16 widths[256];
};

void Describe(Translator* t, const RunFont& f, Description* out)
{
    // Clearing everything first leaves widths and glyphNames null for composite fonts, which
    // return before those are set.
    memset(out, 0, sizeof *out);
    const PDEFontAttrs& a = f.attrs;
    // Writing mode 0 becomes kind 1 and mode 1 becomes kind 2; other modes give 0.
    out->head.fontKind = a.writingMode == 0 ? 1 : a.writingMode == 1 ? 2 : 0;
    out->head.metrics = &out->metrics;
    VRSFontMetrics& m = out->metrics;
    // Only the listed flag bits are passed on; others, such as 16 and 128, are cleared.
    m.flags = (int32)(a.flags & (1u | 2u | 4u | 8u | 32u | 64u | 0x10000u | 0x20000u | 0x40000u));
    // The attributes keep llx, ury, urx, lly.
    m.box[0] = (float)a.bbox[0], m.box[1] = (float)a.bbox[3], m.box[2] = (float)a.bbox[2], m.box[3] = (float)a.bbox[1];
    m.stemV = a.stemV, m.stemH = a.stemH, m.capHeight = a.capHeight, m.xHeight = a.xHeight;
    m.ascent = a.ascent, m.descent = a.descent, m.leading = a.leading, m.maxWidth = a.maxWidth;
    m.avgWidth = a.avgWidth, m.italicAngle = a.italicAngle;
    // A negative cap height is taken as a sign that these three values are turned round together,
    // so a capHeight of -700 becomes 700 and xHeight and stemH change sign with it. The other
    // metrics stay as they were read.
    if (m.capHeight < 0) {
        m.capHeight = -m.capHeight;
        m.xHeight = -m.xHeight;
        m.stemH = -m.stemH;
    }
    if (f.type0) return;
    // The library writes unsigned 16-bit widths, which are read here as signed ones. DrawType3
    // casts its widths in the same way, so both agree on negative widths.
    PDEFontGetWidths(f.font, reinterpret_cast<uint16_t*>(out->widths));
    m.widths = out->widths;
    m.glyphNames = DescriptionTable(t, f);
}

// The first embedded program of the font's descriptor (a composite
// font's is its descendant's), or null.
TavObj EmbeddedProgram(TavObj dict)
{
    TavObj described = dict;
    const TavObj descendants = TavDictGet(dict, TK().DescendantFonts);
    if (TavObjGetType(descendants) == TavArray && TavArrayLength(descendants) > 0)
        described = TavArrayGet(descendants, 0);
    const TavObj descriptor = TavDictGet(described, TK().FontDescriptor);
    if (IsDict(descriptor)) {
        // The keys are tried in this order and the first that holds a stream wins.
        const QSAtom keys[3] = {TK().FontFile, TK().FontFile2, TK().FontFile3};
        for (QSAtom key : keys) {
            const TavObj program = TavDictGet(descriptor, key);
            if (TavObjGetType(program) == TavStream) return program;
        }
    }
    // The result is a null object and not a C null pointer, so callers test its type.
    return TavNewNull();
}

// The cached or new font server of the run's font, with one reference for
// the caller; NULL when the resource server has none. A new font's
// embedded program is installed first; the cache keeps whether it was.
VRSFontServer* FontLookup(Translator* t, const RunFont& f, bool* embedded)
{
    VRSCacheRing* ring = &t->text.fonts;
    // The name alone is the key, so fonts of the same name share one server within a translator. A
    // hit neither installs the program nor counts a substitution again.
    if (VRSCacheNode* hit = Find(ring, [&](const VRSCacheNode& n) { return strcmp(n.name, f.name) == 0; })) {
        *embedded = hit->mode != 0;
        // The cache keeps its own reference. The caller releases this one, and the server stays
        // alive for it even if the node is reused meanwhile.
        VRSAddReference(hit->object);
        return static_cast<VRSFontServer*>(hit->object);
    }
    *embedded = false;
    const TavObj program = EmbeddedProgram(f.dict);
    if (TavObjGetType(program) == TavStream) {
        // A program already kept is read from memory through a stream over its bytes; otherwise
        // the font's stream is opened and decoded.
        const std::string* kept = VRSKeptProgram(program);
        QSStm* stm = kept ? QSMemStmOpen(kept->data(), (uint32_t)kept->size())
                          : TavStreamOpenStm(program, kTavStreamDecoded);
        if (VRSStreamServer* server = VRSNewQSStmStreamServer(t->memory, stm, -1)) {
            *embedded = t->resources->table->InstallFont(t->resources, f.name, server) == vrsOK;
            // The stream server reads from stm, so it is released before stm is closed.
            VRSRelease(server);
        }
        if (stm) QSStmClose(stm);
    }
    Description description;
    Describe(t, f, &description);
    VRSFontServer* server = t->resources->table->NewFontServer(t->resources, f.name, &description.head);
    // Nothing is cached for a failure, so the next run in this font asks again and is counted
    // again.
    if (!server) {
        ++t->substituted;
        return nullptr;
    }
    VRSCacheNode* node = Insert(ring, server);
    CopyName(node->name, f.name, sizeof node->name);
    node->mode = *embedded;
    // NewFontServer's own reference went to the cache in Insert; this second one is for the
    // caller.
    VRSAddReference(server);
    if (server->table->GetSubstitution(server)) ++t->substituted;
    return server;
}

// The cached or new encoding server (key, mode, table) of a font server,
// with one reference for the caller, or NULL. A hit must be of the same
// font and mode: keys of different fonts meet.
VRSEncodingServer* EncodingLookup(Translator* t, VRSFontServer* font, const char* fontName, int32 key, int32 mode,
                                  const char* const* table)
{
    // The Differences table has the same address for every font, so its contents must tell one
    // encoding from another. For the fixed tables and for no table the hash is 0, and key and mode
    // tell them apart.
    const uint32 hash = table == t->text.differences ? HashTable(table) : 0;
    VRSCacheRing* ring = &t->text.encodings;
    VRSCacheNode* hit = Find(ring, [&](const VRSCacheNode& n) {
        return n.key == key && n.mode == mode && n.tableHash == hash && strcmp(n.name, fontName) == 0;
    });
    if (hit) {
        VRSAddReference(hit->object);
        return static_cast<VRSEncodingServer*>(hit->object);
    }
    VRSEncodingServer* encoding = font->table->NewEncodingServer(font, key, mode, table);
    if (!encoding) return nullptr;
    VRSCacheNode* node = Insert(ring, encoding);
    node->key = key;
    node->mode = mode;
    node->tableHash = hash;
    CopyName(node->name, fontName, sizeof node->name);
    // As with fonts, the cache holds the first reference and the caller gets this one.
    VRSAddReference(encoding);
    return encoding;
}

// Chooses the mode and table of a run: mode 1 without a table for a composite font, mode 2 with a
// table of glyph names, and mode 0 without a table when the font has no Encoding and keeps its
// own.
VRSEncodingServer* RunEncoding(Translator* t, const RunFont& f, VRSFontServer* font, bool embedded)
{
    if (f.type0) return EncodingLookup(t, font, f.name, f.key, 1, nullptr);
    // The last digit keeps the two built-in tables apart under one font key. The largest product,
    // 656005350, still fits an int32.
    if (f.attrs.encoding == t->atoms[vrsAtomMacRomanEncoding])
        return EncodingLookup(t, font, f.name, f.key * 10 + 1, 2, t->text.macRoman);
    if (f.attrs.encoding == t->atoms[vrsAtomWinAnsiEncoding])
        return EncodingLookup(t, font, f.name, f.key * 10 + 2, 2, t->text.winAnsi);
    if (TavObjGetType(TavDictGet(f.dict, TK().Encoding)) != TavNull) {
        const char* builtIn[256];
        const char* const* base = t->text.standard;
        // For an embedded program the array changes that program's own encoding and not the
        // Standard one. Entries GetType1Encoding leaves unset stay null and become .notdef in
        // BuildDifferences.
        if (embedded) {
            memset(builtIn, 0, sizeof builtIn);
            font->table->GetType1Encoding(font, 0, builtIn);
            base = builtIn;
        }
        // An Encoding without Differences gives no encoding server. This is no error to DrawRun,
        // which then passes the display server a record with a null encoding.
        if (!BuildDifferences(t, f.dict, base)) return nullptr;
        return EncodingLookup(t, font, f.name, f.key, 2, t->text.differences);
    }
    return EncodingLookup(t, font, f.name, f.key, 0, nullptr);
}

// The run matrix over a whole-number size and the size; below 0.5 the
// matrix is kept and the size is 1.
uint32 SizedMatrix(Translator* t, const QSFixedMatrix& fixed, VRSMatrix* out)
{
    const Fixed values[6] = {fixed.a, fixed.b, fixed.c, fixed.d, fixed.h, fixed.v};
    VRSMatrix m;
    VRSMatrixFromFixed(&m, values);
    // The length of the matrix's second row, (c, d), is taken as the type size.
    const float length = VRSSnapValue(sqrtf(m.c * m.c + m.d * m.d));
    // Rounds to the nearest whole size: a length of 12.4 gives 12, and the matrix is scaled by
    // 1/12 so that size and matrix together still make 12.4. A length of 0.4 gives 0, which would
    // be a division by zero, so the size becomes 1 and the matrix stays.
    uint32 size = (uint32)(length + 0.5f);
    if (size == 0) size = 1;
    else VRSMatrixScale(&m, 1.0f / (float)size, 1.0f / (float)size);
    VRSMatrixConcat(out, &m, &t->current);
    return size;
}

// ---- Type 3 -------------------------------------------------------------------------------------------

VRSResult DrawType3(Translator* t, PDEObject text, int32 run, const RunFont& f, const uint8* bytes, int32 count,
                    const PDEGState& gs)
{
    const TavObj charProcs = TavDictGet(f.dict, TK().CharProcs);
    // BuildDifferences must succeed because its table is the one way here from a character code to
    // the name of a procedure.
    if (!IsDict(charProcs) || !BuildDifferences(t, f.dict, t->text.standard)) return vrsOK;
    // Without a FontMatrix the glyph space is unknown: nothing is drawn.
    const TavObj fontMatrix = TavDictGet(f.dict, TK().FontMatrix);
    if (TavObjGetType(fontMatrix) != TavArray || TavArrayLength(fontMatrix) < 6) return vrsOK;
    // A glyph procedure may itself show Type 3 text, even in its own font. Each level raises
    // nesting by one while its glyphs are walked, so this test ends such a recursion.
    if (t->nesting >= vrsLargestNesting) return vrsFailed;
    VRSMatrix glyphSpace;
    // The six numbers are written through the address of a, which relies on the matrix being six
    // floats in a row.
    for (int32 i = 0; i < 6; ++i) (&glyphSpace.a)[i] = FixedToFloat(TavFixedValue(TavArrayGet(fontMatrix, i)));
    // Each code's procedure, found before any glyph runs: a glyph's own text
    // builds the Differences table again.
    TavObj procedures[256];
    uint8 found[256] = {};
    for (int32 i = 0; i < count; ++i)
        if (!found[bytes[i]]) {
            // Each distinct code is looked up once. Entries for codes not in the run stay unset,
            // and the drawing loop reads just those of the run's bytes.
            procedures[bytes[i]] = TavDictGet(charProcs, QSAtomFromString(t->text.differences[bytes[i]]));
            found[bytes[i]] = 1;
        }
    // A font without Resources of its own uses those of the page.
    TavObj resources = TavDictGet(f.dict, TK().Resources);
    if (!IsDict(resources)) resources = t->pageResources;

    // The first character's index among the element's characters.
    int32 first = 0;
    // Bytes are counted as characters: after runs of 5 and 3 bytes, this run's first character has
    // index 8.
    for (int32 i = 0; i < run; ++i) first += PDETextGetRunNumBytes(text, i);
    uint16_t widths[256];
    PDEFontGetWidths(f.font, widths);
    // The library advances by widths in thousandths of an em; when the
    // FontMatrix disagrees, the glyphs are placed by their own widths.
    QSFixedPoint advance;
    PDETextGetAdvance(text, kPDETextChar, first, &advance);
    // An advance is a distance and not a position, so the FontMatrix is inverted without its
    // translation.
    VRSMatrix inverse = {glyphSpace.a, glyphSpace.b, glyphSpace.c, glyphSpace.d, 0, 0};
    // A FontMatrix that cannot be inverted draws nothing and is no error.
    if (VRSMatrixInvert(&inverse) != vrsOK) return vrsOK;
    const float x = inverse.a * FixedToFloat(advance.h) + inverse.c * FixedToFloat(advance.v);
    // The advance is brought back into glyph space and compared with the width. With a FontMatrix
    // scale of 0.001, a width of 500 advances 0.5 and comes back as 500. With 0.01, a width of 50
    // advances 0.05, comes back as 5 and differs by 45, so the font's own widths are used. The
    // first character decides for the whole run.
    const bool ownWidths = fabsf((float)(int16)widths[bytes[0]] - x) > 0.5f;

    // The matrix of one character by its index in the element: glyph space first, then the
    // library's text matrix for that character.
    auto place = [&](int32 index) {
        QSFixedMatrix fixed;
        PDETextGetMatrix(text, kPDETextChar, index, &fixed);
        const Fixed values[6] = {fixed.a, fixed.b, fixed.c, fixed.d, fixed.h, fixed.v};
        VRSMatrix textMatrix, inner;
        VRSMatrixFromFixed(&textMatrix, values);
        VRSMatrixConcat(&inner, &glyphSpace, &textMatrix);
        return inner;
    };
    // The translator's state comes back on every way out, a raise included:
    // a clip left pointing into a glyph's released content would be read by
    // the next element.
    struct Restore {
        // This member must stay the first: the initialisers below read the translator through it,
        // and members are initialised in the order they are declared.
        Translator* t;
        const PDEColorValue* fill = t->fillOverride;
        const PDEColorValue* stroke = t->strokeOverride;
        VRSMatrix current = t->current;
        PDEClipRec* clip = t->clip;
        int32 clipDepth = t->clipDepth;
        int32 nesting = t->nesting;
        // A nesting above the saved one shows that the glyph loop was entered and that clipDepth
        // counts the glyph's own levels. Before that point clipDepth still belongs to the caller
        // and its levels must not be taken off. The test therefore comes before nesting is put
        // back.
        ~Restore()
        {
            // Levels a glyph's own clips left on the display server.
            if (t->nesting > nesting)
                for (; t->clipDepth > 0; --t->clipDepth) D(t)->RestoreState(t->display, 0);
            t->nesting = nesting;
            t->clipDepth = clipDepth;
            t->clip = clip;
            t->current = current;
            t->fillOverride = fill;
            t->strokeOverride = stroke;
        }
    } restore{t};
    // Both overrides point into the caller's graphics state, which outlives this call, and the
    // destructor takes them out again.
    t->fillOverride = &gs.fill;
    t->strokeOverride = &gs.stroke;
    const VRSMatrix saved = t->current;
    VRSMatrix placed = saved;
    if (ownWidths) {
        const VRSMatrix inner = place(first);
        VRSMatrixConcat(&placed, &inner, &saved);
    }
    VRSResult result = vrsOK;
    ++t->nesting;
    // The glyph content counts its clip levels from zero. The caller's levels stay on the display
    // server, and their count comes back through the destructor.
    t->clipDepth = 0;
    t->clip = nullptr;
    for (int32 i = 0; i < count && result == vrsOK; ++i) {
        const TavObj procedure = procedures[bytes[i]];
        if (TavObjGetType(procedure) == TavStream) {
            PDEContentRec* content = nullptr;
            // If the procedure cannot be parsed, content stays null and the glyph is skipped, but
            // its width still counts below.
            QSGuarded([&] { content = PDEContentCreateFromStream(procedure, resources); });
            if (content) {
                if (ownWidths) {
                    // With own widths the pen matrix is carried along from glyph to glyph;
                    // otherwise the library's position of each character is used.
                    t->current = placed;
                } else {
                    const VRSMatrix inner = place(first + i);
                    VRSMatrixConcat(&t->current, &inner, &saved);
                }
                result = VRSPDFWalkContent(t, content, resources);
                QSGuarded([&] { PDEObjectRelease(&content->head); });
                t->clip = nullptr;   // it was the released content's
                while (t->clipDepth > 0) {
                    // A failed restore is remembered, but the loop goes on until every counted
                    // level has been tried.
                    if (D(t)->RestoreState(t->display, 0) != vrsOK) result = vrsFailed;
                    --t->clipDepth;
                }
            }
        }
        // This stands outside the test for a procedure, so a code without one still moves the pen.
        // The step is in glyph space, and placed already holds the FontMatrix.
        if (ownWidths) VRSMatrixTranslate(&placed, (float)(int16)widths[bytes[i]], 0);
    }
    return result;
}

// ---- runs ----------------------------------------------------------------------------------------------

VRSResult DrawRun(Translator* t, PDEObject text, int32 run, bool clip, RunFontMemo& memo)
{
    if (PDETextGetRunNumBytes(text, run) > vrsLargestRun) return vrsFailed;
    RunFont f;
    if (!RunFontOf(text, run, &f, memo)) return vrsFailed;
    QSFixedMatrix runMatrix;
    PDETextGetMatrix(text, kPDETextRun, run, &runMatrix);
    PDEGState gs;
    if (!clip) PDETextGetGState(text, kPDETextRun, run, &gs, sizeof gs);
    PDETextState ts;
    PDETextGetTextState(text, kPDETextRun, run, &ts, sizeof ts);
    uint8 bytes[vrsLargestRun];
    // Asks for the length without a buffer first, so that the real call cannot write past bytes.
    if (PDETextGetText(text, kPDETextRun, run, nullptr) > vrsLargestRun) return vrsFailed;
    const int32 count = PDETextGetText(text, kPDETextRun, run, bytes);
    if (count <= 0) return vrsOK;

    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectText);
    // Spacings go out in whole thousandths, with any fraction cut off: 0.25 becomes 250.
    record.textRun.charSpacing = (int32)(FixedToFloat(ts.charSpacing) * 1000.0f);
    record.textRun.wordSpacing = (int32)(FixedToFloat(ts.wordSpacing) * 1000.0f);
    // Zeroed so that the releases below can also run for a clip, which does not go through
    // VRSPDFStyle.
    VRSColourStorage storage[2] = {};
    if (clip) {
        // Type 3 glyphs paint; a clip made of them is not drawn.
        if (f.type3) return vrsOK;
        record.flags = vrsObjectClip | vrsObjectText;
    } else {
        int32 paint = vrsObjectFill;
        // Without an explicit render mode text is filled. Modes 0, 1 and 2 fill, stroke or do
        // both; any other mode paints nothing here.
        if (ts.setFlags & kPDERenderModeSet) {
            paint = ts.renderMode == 0 ? vrsObjectFill
                    : ts.renderMode == 1 ? vrsObjectStroke
                    : ts.renderMode == 2 ? vrsObjectFill | vrsObjectStroke
                                         : 0;
            if (!paint) return vrsOK;
        }
        // Type 3 leaves before the style is made, since its glyphs are drawn as page content and
        // take their colours from the overrides.
        if (f.type3) return DrawType3(t, text, run, f, bytes, count, gs);
        const VRSResult styled = VRSPDFStyle(t, gs, false, &record, storage);
        if (styled != vrsOK) return styled;
        record.flags = paint | vrsObjectText;
    }
    CopyName(record.textRun.fontName, f.name, sizeof record.textRun.fontName);
    bool embedded = false;
    VRSFontServer* font = FontLookup(t, f, &embedded);
    // Text without a font server is passed over as a success, but what VRSPDFStyle put into
    // storage still has to be released.
    if (!font) {
        VRSPDFReleaseCells(t, storage, 2);
        return vrsOK;
    }
    VRSEncodingServer* encoding = nullptr;
    // A library raise caught by QSGuarded leaves encoding null, and the run is still drawn. A
    // failure returned by VRSCatch skips the drawing. Either way control goes on to the releases
    // below.
    VRSResult result = VRSCatch([&] {
        QSGuarded([&] { encoding = RunEncoding(t, f, font, embedded); });
        return vrsOK;
    });
    // The record borrows the servers and the local bytes, so they must live until EndObject has
    // returned; the references are given up after that.
    record.text.font = font;
    record.text.encoding = encoding;
    record.textRun.size = SizedMatrix(t, runMatrix, &record.textRun.matrix);
    record.textRun.byteCount = count;
    record.textRun.bytes = bytes;
    if (result == vrsOK) {
        result = D(t)->BeginObject(t->display, 0, &record);
        if (result == vrsOK) result = D(t)->EndObject(t->display, 0, &record);
    }
    if (encoding) VRSRelease(encoding);
    VRSRelease(font);
    VRSPDFReleaseCells(t, storage, 2);
    return result;
}

// ---- outline clips --------------------------------------------------------------------------------------

// One run's glyph outlines into the open clip object; a display error
// ends the element with it.
VRSResult RunOutlines(Translator* t, PDEObject text, int32 run, RunFontMemo& memo)
{
    // A run that cannot be used adds nothing and returns vrsOK, so the runs after it still join
    // the clip.
    if (PDETextGetRunNumBytes(text, run) > vrsLargestRun) return vrsOK;
    RunFont f;
    if (!RunFontOf(text, run, &f, memo) || f.type3) return vrsOK;
    uint8 bytes[vrsLargestRun];
    if (PDETextGetText(text, kPDETextRun, run, nullptr) > vrsLargestRun) return vrsOK;
    const int32 count = PDETextGetText(text, kPDETextRun, run, bytes);
    QSFixedMatrix fixed;
    PDETextGetMatrix(text, kPDETextRun, run, &fixed);
    bool embedded = false;
    VRSFontServer* font = FontLookup(t, f, &embedded);
    if (!font) return vrsOK;
    VRSEncodingServer* encoding = nullptr;
    QSGuarded([&] { encoding = RunEncoding(t, f, font, embedded); });
    // The linear part of the run matrix goes to the font server, and the translation is added to
    // every point that comes back.
    const float m[4] = {FixedToFloat(fixed.a), FixedToFloat(fixed.b), FixedToFloat(fixed.c), FixedToFloat(fixed.d)};
    const float h = FixedToFloat(fixed.h), v = FixedToFloat(fixed.v);
    const VRSGlyphRequest request = {encoding, count, bytes};
    VRSResult result = vrsOK;
    if (count > 0 && font->table->BeginOutlines(font, &request, m) == vrsOK) {
        const VRSDisplayServerTable* d = D(t);
        float controls[2][2], start[2] = {0, 0};
        // The number of control points held for a curve whose end has not come yet.
        int32 pending = 0;
        bool startPending = true;
        VRSOutlineElement e;
        // A display error ends this loop early, and EndOutlines still follows, as it must after a
        // successful BeginOutlines.
        while (result == vrsOK && font->table->NextOutlineElement(font, &e)) {
            const float point[2] = {e.x + h, e.y + v};
            switch (e.kind) {
            case vrsSegmentMove:
                result = d->MoveTo(t->display, point);
                pending = 0;
                // The first move after a close, or at the beginning, sets the point that the next
                // close goes back to.
                if (startPending) {
                    start[0] = point[0], start[1] = point[1];
                    startPending = false;
                }
                break;
            case vrsSegmentCurve:
                // Each curve element brings one control point, and the curve is drawn when a line
                // or close element gives its end. A third control point would have no place and is
                // ignored.
                if (pending < 2) {
                    controls[pending][0] = point[0], controls[pending][1] = point[1];
                    ++pending;
                }
                break;
            case vrsSegmentLine:
            case vrsSegmentClose: {
                const float* end = e.kind == vrsSegmentLine ? point : start;
                if (pending == 0) {
                    result = e.kind == vrsSegmentLine ? d->LineTo(t->display, end) : d->ClosePath(t->display, end);
                } else {
                    // Control points (1,2) and (3,4) with the end (5,6) make the curve 1 2 3 4 5
                    // 6. A single control point serves twice: 1 2 1 2 5 6. For a close the end is
                    // the start point.
                    const float* second = controls[pending - 1];
                    const float p[6] = {controls[0][0], controls[0][1], second[0], second[1], end[0], end[1]};
                    result = d->CurveTo(t->display, p);
                }
                pending = 0;
                if (e.kind == vrsSegmentClose) startPending = true;
                break;
            }
            default: break;
            }
        }
        font->table->EndOutlines(font);
    }
    if (encoding) VRSRelease(encoding);
    VRSRelease(font);
    return result;
}

// Clip text of several runs: one clip path of every run's glyph outlines,
// mapped by the current matrix as every other clip is.
VRSResult OutlineClip(Translator* t, PDEObject text, int32 runs)
{
    VRSObjectRecord record;
    VRSObjectRecordPreset(&record, vrsObjectPath);
    record.flags = vrsObjectClip | vrsObjectPath;
    record.matrix = t->current;
    VRSResult result = D(t)->BeginObject(t->display, 0, &record);
    if (result != vrsOK) return result;
    RunFontMemo memo;
    for (int32 run = 0; run < runs && result == vrsOK; ++run) {
        // VRSCatch's result ends the loop if it is not vrsOK, while a library raise gives a code
        // and the loop goes on with the next run.
        const QSErrorCode code = QSGuarded([&] { result = VRSCatch([&] { return RunOutlines(t, text, run, memo); }); });
        if (code) result = vrsOK;  // a run the library cannot read is passed over
    }
    // The object was opened, so it is closed after a failed run too. The first error is the one
    // reported.
    const VRSResult ended = D(t)->EndObject(t->display, 0, &record);
    return result != vrsOK ? result : ended;
}

// ---- CMap procedures ---------------------------------------------------------------------------------

struct CMapHolder {
    VRSMemoryServer* memory;         // retained
    VRSStream* stream;               // retained
    // Opened over this holder through ReadCMap, so it must be closed before the holder is freed.
    QSStm* library;
};

int16_t ReadCMap(uint8_t* buffer, int16_t size, void* clientData)
{
    CMapHolder* holder = static_cast<CMapHolder*>(clientData);
    if (size <= 0) return 0;
    uint32 count = (uint32)size;
    const VRSResult result = VRSStreamSlots(holder->stream)->Read(holder->stream, buffer, &count);
    // Read changes count to what it delivered, and a short read is returned as that count: with
    // 100 bytes left, a request for 512 returns 100. The result is never more than size.
    if (result != vrsOK || count < (uint32)size) return (int16_t)(count < (uint32)size ? count : (uint32)size);
    return size;
}

}  // namespace

// Opens a CMap resource by name and returns a holder that VRSCMapClose later takes as its second
// argument. On failure it returns null and leaves nothing open.
void* VRSCMapOpen(const char* name, int32 flag, int32* length, void* record, QSStm** stream)
{
    // Cleared before any other test, so that every failure leaves the caller a null stream.
    if (stream) *stream = nullptr;
    VRSCMapProcs* procs = static_cast<VRSCMapProcs*>(record);
    if (flag != 0 || !procs || !name || !stream) return nullptr;
    VRSStream* resource = procs->resources->table->OpenResource(procs->resources, "cmap", name);
    if (!resource) return nullptr;
    CMapHolder* holder = static_cast<CMapHolder*>(VRSAllocate(procs->memory, sizeof(CMapHolder)));
    if (!holder) {
        VRSRelease(resource);
        return nullptr;
    }
    // The holder has its own reference to the memory server, so it can be closed without the procs
    // record.
    procs->memory->table->AddReference(procs->memory);
    holder->memory = procs->memory;
    VRSAddReference(resource);
    holder->stream = resource;
    holder->library = nullptr;
    QSGuarded([&] { holder->library = QSProcStmOpen(ReadCMap, holder); });
    // Gives up the reference from OpenResource. The holder's own keeps the resource alive for the
    // Length call below.
    VRSRelease(resource);
    if (!holder->library) {
        // The close procedure copes with a holder whose library stream is null and undoes both
        // references.
        VRSCMapClose(nullptr, holder, record);
        return nullptr;
    }
    if (length) *length = (int32)VRSStreamSlots(resource)->Length(resource);
    *stream = holder->library;
    return holder;
}

void VRSCMapClose(QSStm*, void* opened, void*)
{
    CMapHolder* holder = static_cast<CMapHolder*>(opened);
    if (!holder) return;
    // The library stream goes first because it reads through the holder and its resource stream.
    if (holder->library) QSStmClose(holder->library);
    VRSRelease(holder->stream);
    // The pointer is saved because the holder is about to be freed. The reference is released
    // last, since freeing needs the memory server.
    VRSMemoryServer* memory = holder->memory;
    VRSFree(memory, holder);
    memory->table->Release(memory);
}

VRSCMapProcs* VRSNewCMapProcs(VRSMemoryServer* memory, VRSResourceServer* resources)
{
    VRSCMapProcs* procs = static_cast<VRSCMapProcs*>(VRSAllocate(memory, sizeof(VRSCMapProcs)));
    if (!procs) return nullptr;
    procs->open = VRSCMapOpen;
    procs->close = VRSCMapClose;
    // The record is its own client data: VRSCMapOpen casts the pointer it is given back to
    // VRSCMapProcs to reach the servers.
    procs->clientData = procs;
    memory->table->AddReference(memory);
    procs->memory = memory;
    VRSAddReference(resources);
    procs->resources = resources;
    return procs;
}

// Needs a record that is not null. CMaps still open hold their own references and can be closed
// afterwards.
void VRSFreeCMapProcs(VRSCMapProcs* procs)
{
    VRSMemoryServer* memory = procs->memory;
    VRSRelease(procs->resources);
    VRSFree(memory, procs);
    memory->table->Release(memory);
}

void VRSPDFTextStart(VRSPDFTranslator* t)
{
    VRSPDFText& x = t->text;
    x.list.count = x.list.used = 0;
    // .notdef must be the first name: ListIndex gives 0 for a missing name, and BuildDifferences
    // takes names[0] for gaps.
    Register(&x.list, ".notdef");
    Register(&x.list, "space");
    for (int32 code = 33; code < 127; ++code) Register(&x.list, vrsStandardNames[code]);
    for (const char* name : laterNames) Register(&x.list, name);
    const TableIndices& indices = Indices(x.list);
    for (int32 code = 0; code < 256; ++code) {
        x.macRoman[code] = x.list.names[indices.macRoman[code]];
        x.standard[code] = x.list.names[indices.standard[code]];
        x.winAnsi[code] = x.list.names[indices.winAnsi[code]];
    }
    // Gives the Differences table readable names before the first font fills it.
    memcpy(x.differences, x.standard, sizeof x.differences);
    // The rings are set empty without releasing anything, so a translator that has cached objects
    // must go through VRSPDFTextStop before it is started again.
    x.fonts.first = x.encodings.first = nullptr;
    x.fonts.used = x.encodings.used = 0;
    TK();
}

void VRSPDFTextStop(VRSPDFTranslator* t)
{
    // Encoding servers are made by font servers, so they are released first.
    Empty(&t->text.encodings);
    Empty(&t->text.fonts);
}

VRSResult VRSPDFDrawText(VRSPDFTranslator* t, PDEObject text, bool clip)
{
    // Empty text leaves before SaveState, so it adds no clip level.
    if (PDETextGetNumBytes(text) == 0) return vrsOK;
    // A long element is drawn run by run, each run within its own limit.
    const int32 runs = PDETextGetNumRuns(text);
    if (clip) {
        const VRSResult saved = D(t)->SaveState(t->display, 0);
        if (saved != vrsOK) return saved;
        // The saved state stays on the display server after the return. This count tells how many
        // RestoreState calls are due later, and it goes up only when the save succeeded.
        ++t->clipDepth;
        // Runs set as clips one after another would narrow each other, so several are gathered
        // into one path.
        if (runs > 1) return OutlineClip(t, text, runs);
    } else if (VRSPDFSyncClip(t, text) != vrsOK) {
        return vrsFailed;
    }
    RunFontMemo memo;
    for (int32 run = 0; run < runs; ++run) {
        // A run that fails in any way is passed over.
        QSGuarded([&] { VRSCatch([&] { return DrawRun(t, text, run, clip, memo); }); });
    }
    return vrsOK;
}
