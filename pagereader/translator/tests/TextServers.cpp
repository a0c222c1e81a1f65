/*
 * Fake servers built on C-style function tables: the resource server hands out font servers, a
 * font server hands out encoding servers, and each fake writes what it was asked into the one
 * TextServers behind it. Fonts and encodings start with one reference, delete themselves when it
 * is given back, and keep liveFonts and liveEncodings in step, so a test can find leaks. They hold
 * a plain pointer to their TextServers, which therefore has to outlive them. Outlines need
 * BeginOutlines first, then NextOutline until it returns 0, then EndOutlines.
 */
#include "pagereader/translator/tests/TextServers.h"

#include <cstring>

namespace enginetest {
namespace {

// The cast holds because server is the first member of TextServers, so both share one address.
TextServers* Of(VRSResourceServer* r) { return reinterpret_cast<TextServers*>(r); }

VRSResult VRSMETHOD Query(void*, const VRSIdentifier*, void** out)
{
    if (out) *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

// ---- encoding servers ----------------------------------------------------------------------

struct FakeEncoding {
    // First, because the record is handed out cast to VRSEncodingServer; FakeFont follows the same
    // rule.
    const VRSEncodingServerTable* table;
    int32 references;
    TextServers* owner;
    int32 key;
};
FakeEncoding* E(void* self) { return static_cast<FakeEncoding*>(self); }
int32 VRSMETHOD EncodingAddRef(void* self) { return ++E(self)->references; }
int32 VRSMETHOD EncodingRelease(void* self)
{
    // The count is copied out because the record holding it may be gone by the return.
    const int32 left = --E(self)->references;
    if (left == 0) {
        --E(self)->owner->liveEncodings;
        delete E(self);
    }
    return left;
}
int32 VRSMETHOD EncodingKey(VRSEncodingServer* self) { return E(self)->key; }
// Reports zero codes written and leaves the other outputs untouched.
uint8 VRSMETHOD MapCode(VRSEncodingServer*, const uint8*, int32, uint32*, int32* written)
{
    *written = 0;
    return 0;
}
// Does nothing: fonts and encodings are freed by their Release, and the resource server belongs to
// the test.
void VRSMETHOD NoDestroy(void*, int32) {}
const VRSEncodingServerTable encodingTable = {Query, EncodingAddRef, EncodingRelease, EncodingKey, MapCode, NoDestroy};

// ---- font servers ----------------------------------------------------------------------------

struct FakeFont {
    const VRSFontServerTable* table;
    int32 references;
    TextServers* owner;
    std::string name;
    // The next row of NextOutline's shape; BeginOutlines sets it back to 0.
    int32 outlineNext;
    float m[4];
};
FakeFont* Font(void* self) { return static_cast<FakeFont*>(self); }
int32 VRSMETHOD FontAddRef(void* self) { return ++Font(self)->references; }
int32 VRSMETHOD FontRelease(void* self)
{
    const int32 left = --Font(self)->references;
    if (left == 0) {
        // Logged before the delete, since both the name and the owner are read from the font.
        Font(self)->owner->log.push_back("release " + Font(self)->name);
        --Font(self)->owner->liveFonts;
        delete Font(self);
    }
    return left;
}
void VRSMETHOD FontName(VRSFontServer* self, char* buffer)
{
    // strncpy adds no terminator when the name fills the space, hence the next line; a longer name
    // is cut to vrsFontNameBytes - 1 characters.
    std::strncpy(buffer, Font(self)->name.c_str(), vrsFontNameBytes - 1);
    buffer[vrsFontNameBytes - 1] = 0;
}
int32 VRSMETHOD Zero(VRSFontServer*) { return 0; }
int32 VRSMETHOD Horizontal(VRSFontServer*) { return 1; }
int32 VRSMETHOD Design(VRSFontServer*, int32* count, int32*)
{
    *count = 0;
    return 0;
}
// Fills 256 entries with pointers into builtIn, good until that vector changes. Codes past its end
// and empty names give null.
void VRSMETHOD Type1Encoding(VRSFontServer* self, int32, const char** table)
{
    const std::vector<std::string>& names = Font(self)->owner->builtIn;
    for (size_t code = 0; code < 256; ++code) table[code] = code < names.size() && !names[code].empty() ? names[code].c_str() : nullptr;
}
VRSEncodingServer* VRSMETHOD NewEncoding(VRSFontServer* self, int32 key, int32 mode, const char* const* table)
{
    TextServers* owner = Font(self)->owner;
    EncodingRequest request{Font(self)->name, key, mode, {}};
    // A null name is recorded as "(null)", so it differs from an empty one; a null table leaves
    // the recorded table empty.
    if (table)
        for (int code = 0; code < 256; ++code) request.table.push_back(table[code] ? table[code] : "(null)");
    owner->encodings.push_back(request);
    ++owner->liveEncodings;
    return reinterpret_cast<VRSEncodingServer*>(new FakeEncoding{&encodingTable, 1, owner, key});
}
VRSStream* VRSMETHOD OpenData(VRSFontServer*) { return nullptr; }
VRSResult VRSMETHOD Widths(VRSFontServer*, const VRSGlyphRequest*, float* advance)
{
    advance[0] = advance[1] = 0;
    return vrsOK;
}
// Every request outlines one shape over the matrix's unit square: a move,
// a line, a curve with two controls, a curve with one, and a close.
VRSResult VRSMETHOD BeginOutlines(VRSFontServer* self, const VRSGlyphRequest*, const float* m)
{
    std::memcpy(Font(self)->m, m, sizeof Font(self)->m);
    // The owner's copy outlives the font, for tests to read; the next request overwrites it.
    std::memcpy(Font(self)->owner->lastOutlineMatrix, m, sizeof Font(self)->m);
    Font(self)->outlineNext = 0;
    return vrsOK;
}
uint8 VRSMETHOD NextOutline(VRSFontServer* self, VRSOutlineElement* e)
{
    // Rows are kind, x, y. Kind 2 is a control point and 3 ends a line or curve; the close, kind
    // 4, also ends the last curve at the start point.
    static const float shape[][3] = {{1, 0, 0}, {3, 1, 0}, {2, 1, 1}, {2, 0.5f, 1}, {3, 0, 1}, {2, 0, 0.5f}, {4, 0, 0}};
    FakeFont* f = Font(self);
    if (f->outlineNext >= (int32)(sizeof shape / sizeof shape[0])) return 0;
    const float* s = shape[f->outlineNext++];
    e->kind = (int32)s[0];
    // The matrix has no translation, so the caller must add the run's position. With a scale of
    // 10, (0.5, 1) becomes (5, 10).
    e->x = f->m[0] * s[1] + f->m[2] * s[2];
    e->y = f->m[1] * s[1] + f->m[3] * s[2];
    return 1;
}
void VRSMETHOD EndOutlines(VRSFontServer* self) { Font(self)->owner->log.push_back("end outlines " + Font(self)->name); }
// Filled by position, so the order has to match the table's slots.
const VRSFontServerTable fontTable = {
    Query, FontAddRef, FontRelease, FontName, FontName, Zero, Zero, Zero, Horizontal, Design, Type1Encoding,
    NewEncoding, OpenData, Zero, Widths, BeginOutlines, NextOutline, EndOutlines, NoDestroy,
};

// ---- the resource server ----------------------------------------------------------------------

int32 VRSMETHOD AddRef(void* self) { return ++reinterpret_cast<TextServers*>(self)->references; }
// Nothing is deleted at zero: the test owns the object.
int32 VRSMETHOD Release(void* self) { return --reinterpret_cast<TextServers*>(self)->references; }
uint8 VRSMETHOD HasResource(VRSResourceServer*, const char*, const char*) { return 0; }
VRSStream* VRSMETHOD OpenResource(VRSResourceServer* self, const char* kind, const char* name)
{
    TextServers* s = Of(self);
    // Logged before the lookup, so a refused request counts too.
    s->log.push_back(std::string("open ") + kind + " " + name);
    auto found = s->cmaps.find(name);
    if (std::strcmp(kind, "cmap") != 0 || found == s->cmaps.end()) return nullptr;
    VRSChunkedMemoryStream* stream = VRSNewChunkedMemoryStream(s->memory, 16);
    uint32 count = (uint32)found->second.size();
    VRSStreamSlots(&stream->base)->Write(&stream->base, found->second.data(), &count);
    // The stream has just been written and must be rewound before the caller can read it.
    VRSChunkedStreamRewindForReading(stream);
    return &stream->base;
}
VRSFontServer* VRSMETHOD NewFontServer(VRSResourceServer* self, const char* name, const VRSFontDescription* d)
{
    TextServers* s = Of(self);
    FontRequest request;
    request.name = name;
    // -1 marks a request that came without a description.
    request.fontKind = d ? d->fontKind : -1;
    if (d && d->metrics) {
        const VRSFontMetrics& m = *d->metrics;
        if (m.glyphNames)
            for (int code = 0; code < 256; ++code) request.table.push_back(m.glyphNames[code] ? m.glyphNames[code] : "(null)");
        if (m.widths) request.width65 = m.widths[65];
        request.capHeight = m.capHeight;
        request.stemH = m.stemH;
        request.flags = m.flags;
    }
    s->fonts.push_back(request);
    // A missing name leaves its description in fonts but no "new" line in the log, so fonts counts
    // requests and the log counts servers made.
    if (s->missing.count(name)) return nullptr;
    s->log.push_back(std::string("new ") + name);
    ++s->liveFonts;
    return reinterpret_cast<VRSFontServer*>(new FakeFont{&fontTable, 1, s, name, 0, {0, 0, 0, 0}});
}
VRSResult VRSMETHOD InstallFont(VRSResourceServer* self, const char* name, VRSStreamServer* stream)
{
    std::string bytes;
    char buffer[64];
    for (;;) {
        // Set anew each round, because Read replaces the room offered with the number of bytes it
        // gave.
        uint32 count = sizeof buffer;
        const VRSResult result = stream->table->Read(stream, buffer, &count);
        // Appended before the result is tested, so bytes that arrive with the final result are
        // kept.
        bytes.append(buffer, count);
        if (result != vrsOK || count == 0) break;
    }
    Of(self)->log.push_back(std::string("install ") + name + " " + bytes);
    return vrsOK;
}
const VRSResourceServerTable resourceTable = {
    Query, AddRef, Release, HasResource, OpenResource, NewFontServer, InstallFont, NoDestroy,
};

}  // namespace

TextServers::TextServers(VRSMemoryServer* memory) : server{&resourceTable}, memory(memory) {}

int TextServers::Count(const std::string& prefix) const
{
    int n = 0;
    // Adds one for each line starting with prefix. "new Font1" would count "new Font10" as well.
    for (const std::string& line : log) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace enginetest
