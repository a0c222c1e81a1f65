// Resource loading: the module's table, loading by kind, glyph lists and
// the glyph-name hash tables.
#include "pdflib/document/fonts/PDResource.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pdflib/core/QSFixed.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDResSeam.h"

namespace {

// Loads font resources as zero-terminated copies that the caller gives back with PDResFree, and
// reads glyph names and codes out of them. PDResLoadByKind asks the client's procedures first and
// then the resource file or, without one, the module; PDResLoadOwn goes to the module by number.
// PDGlyphListLoad builds on PDResLoadOwn and keeps each list it has read in a table shared by the
// process, so that a later call needs no resource. The array of names it returns is new at each
// call.
struct OwnResource {
    const char* type;
    const char* name;
};

// By number; "RCDATA" is the standard data type. Numbers 6-19 are the
// standard fonts' metric records, 23 and 27-41 are not carried.
const OwnResource kOwnTable[kPDResOwnCount] = {
    {"GLYPHDATA", "glyphPDFDocEncoding"}, {"GLYPHDATA", "glyphMacRomanString"},
    {"GLYPHDATA", "glyphMacExpertString"}, {"GLYPHDATA", "glyphEncodeString"},
    {"GLYPHDATA", "glyphStdEncodingString"}, {"GLYPHDATA", "glyphHostEncoding"},
    {"RCDATA", "Courier"}, {"RCDATA", "Courier-Oblique"}, {"RCDATA", "Courier-Bold"},
    {"RCDATA", "Courier-BoldOblique"}, {"RCDATA", "Helvetica"}, {"RCDATA", "Helvetica-Oblique"},
    {"RCDATA", "Helvetica-Bold"}, {"RCDATA", "Helvetica-BoldOblique"}, {"RCDATA", "Times-Roman"},
    {"RCDATA", "Times-Italic"}, {"RCDATA", "Times-Bold"}, {"RCDATA", "Times-BoldItalic"},
    {"RCDATA", "Symbol"}, {"RCDATA", "ZapfDingbats"},
    {"GLYPHRES", "glyphNameStringList"}, {"GLYPHRES", "hostExpertEncoding"}, {"GLYPHRES", "pdfDocEncoding"},
    {"TEXT", "psHeader"}, {"RCDATA", "WXEEncInfo"},
    {"GLYPHDATA", "glyphFullStdEncoding"}, {"GLYPHDATA", "glyphExpertEncoding"},
    {"PSPROCSET", "#1"}, {"PSPROCSET", "#2"}, {"PSPROCSET", "#3"}, {"PSPROCSET", "#4"},
    {"PSPROCSET", "#5"}, {"PSPROCSET", "#6"}, {"PSPROCSET", "#7"}, {"PSPROCSET", "#8"},
    {"PSPROCSET", "#9"}, {"PSPROCSET", "#10"}, {"PSPROCSET", "#11"}, {"PSPROCSET", "#12"},
    {"PSPROCSET", "#13"}, {"PSPROCSET", "#14"}, {"PSPROCSET", "#101"},
};

// One kind of resource: the name looked up is the prefix followed by the caller's name, and the
// kind is the row number in kKinds, so the order of the rows must not change.
struct KindRecord {
    const char* type;
    const char* prefix;
};
const KindRecord kKinds[] = {
    {"CMAPDATA", "CMAP_"}, {"CHARTYPEDATA", "CHARTYPE_"}, {"CHARRANGEDATA", "CHARRANGE_"},
    {"FONTPROPDATA", "OS2"}, {"TEXT", "CJKNormal"}, {"TEXT", "CJKBold"}, {"TEXT", "CJKOblique"},
};

// A zero-terminated copy; null when memory runs out.
uint8_t* CopyWithZero(const uint8_t* bytes, uint32_t size)
{
    // The extra byte holds the closing zero, which the sizes reported to callers do not include.
    uint8_t* buffer = static_cast<uint8_t*>(QSMemAlloc(size + 1));
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, bytes, size);
    buffer[size] = 0;
    return buffer;
}

uint8_t* LoadFromClient(const PDResProcs* procs, const char* name, int32_t kind, uint32_t* length)
{
    int32_t clientLength = 0;
    QSStm* stream = nullptr;
    void* handle = nullptr;
    uint8_t* buffer = nullptr;
    // A raise in the client's procedure counts as not found, and the caller then turns to the
    // library's own resources.
    QSGuarded([&] { handle = procs->find(name, kind, &clientLength, procs->clientData, &stream); });
    if (stream && clientLength > 0) {
        buffer = static_cast<uint8_t*>(QSMemAlloc(static_cast<uint32_t>(clientLength) + 1));
        if (buffer) {
            uint32_t read = 0;
            QSGuarded([&] { read = QSStmRead(buffer, 1, static_cast<uint32_t>(clientLength), stream); });
            // The stream may give fewer bytes than announced, so the zero and the reported length
            // follow what was really read.
            buffer[read] = 0;
            *length = read;
            if (read == 0) {
                QSMemFree(buffer);
                buffer = nullptr;
            }
        }
    }
    // Runs even when find gave nothing or raised, so the client's release must cope with a null
    // stream and a null handle.
    if (procs->release)
        QSGuarded([&] { procs->release(stream, handle, procs->clientData); });
    return buffer;
}

}  // namespace

uint8_t* PDResLoadOwn(int32_t number, uint32_t* length)
{
    if (number < 0 || number >= kPDResOwnCount)
        QSRaise(kPDErrResourceLoadFailed);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!PDResPlaceFind(PDResPlaceModule(), kOwnTable[number].type, kOwnTable[number].name, &bytes, &size))
        QSRaise(kPDErrResourceLoadFailed);
    // The length is set before the copy is made. That lets a caller read a null result: length 0
    // is an empty resource, a greater length means that memory ran out.
    if (length)
        *length = size;
    return size > 0 ? CopyWithZero(bytes, size) : nullptr;
}

uint8_t* PDResLoadByKindBeside(const char* moduleFileName, const char* name, int32_t kind, uint32_t* length)
{
    if (kind < 0 || kind >= static_cast<int32_t>(sizeof kKinds / sizeof kKinds[0]))
        return nullptr;
    // A name past the room (a CMap name taken from a document) is refused
    // before anything is loaded.
    char resourceName[kPDResNameRoom];
    const size_t prefixLength = std::strlen(kKinds[kind].prefix);
    const size_t nameLength = name ? std::strlen(name) : 0;
    if (prefixLength + nameLength >= sizeof resourceName)
        return nullptr;
    std::memcpy(resourceName, kKinds[kind].prefix, prefixLength);
    if (nameLength)
        std::memcpy(resourceName + prefixLength, name, nameLength);
    resourceName[prefixLength + nameLength] = 0;

    // Only one place is searched. When the resource file is there, a name it lacks is not looked
    // up in the module.
    PDResPlace* file = PDResPlaceOpenFile(moduleFileName);
    PDResPlace* place = file ? file : PDResPlaceModule();
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint8_t* buffer = nullptr;
    if (PDResPlaceFind(place, kKinds[kind].type, resourceName, &bytes, &size) && size > 0) {
        // Copied before the place is closed, because the found bytes are valid only while it is
        // open.
        buffer = CopyWithZero(bytes, size);
        if (buffer && length)
            *length = size;
    }
    PDResPlaceClose(file);
    return buffer;
}

uint8_t* PDResLoadByKind(const char* name, int32_t kind, uint32_t* length)
{
    const QSLibraryRecord* library = QSGetLibraryRecord();
    const PDResProcs* procs = library ? static_cast<const PDResProcs*>(library->resourceProcs) : nullptr;
    if (procs && procs->find)
        if (uint8_t* buffer = LoadFromClient(procs, name, kind, length))
            return buffer;
    return PDResLoadByKindBeside(nullptr, name, kind, length);
}

void PDResFree(void* buffer)
{
    if (buffer)
        QSMemFree(buffer);
}

int32_t PDGlyphListNumber(const uint8_t* item, uint32_t length)
{
    // Room for 11 characters and the zero. The copy is needed because the item is a piece of a
    // longer text without a zero of its own.
    char digits[12];
    if (length >= sizeof digits)
        return -1;  // past any code
    std::memcpy(digits, item, length);
    digits[length] = 0;
    int32_t value = 0;
    QSCStringToInt(digits, &value);
    return value;
}

namespace {

// Each glyph list as read from the module's resources, which never change:
// kept for the process in the run time's heap, each name with the atom
// number the start that read it gave it.
struct KeptGlyph {
    uint8_t code;
    QSAtom atom;
    uint32_t lineage;  // the atom table atom stands in
    std::string text;
};
struct KeptGlyphList {
    bool read = false;
    bool empty = false;  // the resource has no bytes
    std::vector<KeptGlyph> glyphs;
};
KeptGlyphList gKeptGlyphLists[kPDResOwnCount];

}  // namespace

const char** PDGlyphListLoad(int32_t number)
{
    // A kept list is turned into a fresh array. The atom numbers may come from an earlier atom
    // table, so each goes to QSAtomKeptText with its lineage and its text.
    if (number >= 0 && number < kPDResOwnCount && gKeptGlyphLists[number].read) {
        const KeptGlyphList& kept = gKeptGlyphLists[number];
        if (kept.empty)
            return nullptr;
        const char** names = static_cast<const char**>(QSMemCallocOrRaise(256, sizeof(const char*)));
        const QSErrorCode code = QSGuarded([&] {
            for (const KeptGlyph& glyph : kept.glyphs)
                names[glyph.code] = QSAtomKeptText(glyph.atom, glyph.lineage, glyph.text.c_str());
        });
        if (code) {
            QSMemFree(names);
            QSRaise(code);
        }
        return names;
    }
    uint32_t length = 0;
    uint8_t* text = PDResLoadOwn(number, &length);
    // Null with a length means that the copy failed, which must not be remembered as an empty
    // list.
    if (!text && length > 0)
        QSRaise(kQSErrNoMemory);
    KeptGlyphList kept;
    kept.read = true;
    if (!text) {
        kept.empty = true;
        gKeptGlyphLists[number] = kept;
        return nullptr;
    }
    const char** names = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        names = static_cast<const char**>(QSMemCallocOrRaise(256, sizeof(const char*)));
        PDGlyphListRead(text, length, [&](int32_t glyphCode, const char* name, uint32_t nameLength) {
            char buffer[kPDGlyphNameMax + 1];
            std::memcpy(buffer, name, nameLength);
            buffer[nameLength] = 0;
            const QSAtom atom = QSAtomFromString(buffer);
            names[glyphCode] = QSAtomGetString(atom);
            // Keeping the list is only a saving. If memory for it runs out, the names for this
            // call are still completed, and the list is marked as not read so that a later call
            // loads it again.
            try {
                kept.glyphs.push_back(KeptGlyph{static_cast<uint8_t>(glyphCode), atom, QSAtomTableLineage(), buffer});
            } catch (const std::bad_alloc&) {
                kept.read = false;
            }
        });
    });
    PDResFree(text);
    if (code) {
        QSMemFree(names);
        QSRaise(code);
    }
    if (kept.read) {
        try {
            gKeptGlyphLists[number] = std::move(kept);
        } catch (const std::bad_alloc&) {
        }
    }
    return names;
}

int32_t PDGlyphResLookup(const uint8_t* table, uint32_t size, const char* name)
{
    const size_t length = name ? std::strlen(name) : 0;
    if (!table || length == 0)
        return -1;
    // The bucket is a running hash modulo 263: "AB" gives (65 * 32 + 66) % 263 = 42. Its two bytes
    // at 84 hold the little-endian offset of the bucket's entries, and offset 0 marks an empty
    // bucket.
    uint32_t bucket = 0;
    for (size_t i = 0; i < length; ++i)
        bucket = (bucket * 32 + static_cast<uint8_t>(name[i])) % 263;
    // The check byte is last character + 16 * length + first character, modulo 256; for "AB" that
    // is 66 + 32 + 65 = 163.
    const uint8_t check = static_cast<uint8_t>(static_cast<uint8_t>(name[length - 1]) + length * 16 +
                                               static_cast<uint8_t>(name[0]));
    if (bucket * 2 + 2 > size)
        return -1;
    uint32_t at = table[bucket * 2] | table[bucket * 2 + 1] << 8;
    if (at == 0)
        return -1;
    // Entries are pairs of check byte and code, ended by 255 255. The name is not stored, so the
    // first entry with the same check byte counts as the match. The bound on size also ends a list
    // without its end mark.
    for (; at + 2 <= size; at += 2) {
        if (table[at] == 255 && table[at + 1] == 255)
            return -1;
        if (table[at] == check)
            return table[at + 1];
    }
    return -1;
}
