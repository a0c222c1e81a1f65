/*
 * Puts the host's font services behind the function tables for encoding servers, font servers and
 * font proxies. A font server finds its host font when it is made, by name or by description, and
 * records how well the match fits. Width and outline requests both become a host glyph list, which
 * is laid out and then freed. Outlines are pulled: begin, take elements until the answer is 0,
 * then end, with one run at a time per font server. A proxy passes most calls to the font it wraps
 * and gives neutral answers when it wraps none.
 */
#include "pagereader/vrs/VRSFonts.h"

#include <initializer_list>
#include <string.h>

#include "pagereader/vrs/VRSResources.h"

namespace {

// The out buffer must hold vrsFontNameBytes. Longer names are cut to fit with their zero, and a
// null name gives an empty string.
void CopyName(char* out, const char* name)
{
    size_t length = name ? strnlen(name, vrsFontNameBytes - 1) : 0;
    memcpy(out, name ? name : "", length);
    out[length] = 0;
}

// ---- encoding servers ------------------------------------------------------------------------

VRSTQEncodingServer2* Encoding2(VRSEncodingServer* self) { return reinterpret_cast<VRSTQEncodingServer2*>(self); }

// The encoding handed out is borrowed: no reference is added, and it stays the server's to
// release.
VRSResult VRSMETHOD EncodingQuery(void* self, const VRSIdentifier* id, void** out)
{
    if (!out) return static_cast<VRSResult>(vrsQueryNullOut);
    if (VRSSameIdentifier(id, &vrsIdHostEncoding)) {
        *out = static_cast<VRSTQEncodingServer2*>(self)->encoding;
        return vrsOK;
    }
    *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

int32 VRSMETHOD EncodingKey(VRSEncodingServer* self)
{
    return Encoding2(self)->key;
}

uint8 VRSMETHOD EncodingMapCode(VRSEncodingServer* self, const uint8* a, int32 b, uint32* c, int32* d)
{
    VRSTQEncodingServer2* server = Encoding2(self);
    int32 count = 0;
    if (server->mapping)
        VRSFontSlots(server->services)->MapCodes(server->services, server->mapping, a, b, server->encoding, c, d,
                                                 &count, 1);
    // Written last, so the count replaces whatever MapCodes left there, and it is 0 when there is
    // no mapping.
    if (d) *d = count;
    return count > 0;
}

// Compares pointers, so it relies on the host answering the same pointer each time a built-in
// encoding is asked for.
bool IsBuiltIn(FontServices* services, HostEncoding* encoding)
{
    const FontServicesTable* slots = VRSFontSlots(services);
    return encoding == slots->BuiltInEncoding(services, encodingStandard) ||
           encoding == slots->BuiltInEncoding(services, encodingFontOwn);
}

void VRSMETHOD EncodingDestroy(void* object, int32)
{
    VRSTQEncodingServer2* self = static_cast<VRSTQEncodingServer2*>(object);
    if (self->services) {
        // The services pointer is borrowed too: the constructor adds no reference and none is
        // released here, so the services must outlive the encoding server.
        const FontServicesTable* slots = VRSFontSlots(self->services);
        // The built-in encodings belong to the host.
        if (self->encoding && !IsBuiltIn(self->services, self->encoding))
            slots->ReleaseEncoding(self->services, self->encoding);
        if (self->mapping) slots->ReleaseMapping(self->services, self->mapping);
        self->encoding = nullptr;
        self->mapping = nullptr;
    }
    VRSReleaseMemory(&self->head);
}

const VRSEncodingServerTable encodingTable = {
    EncodingQuery, VRSObjectAddReference, VRSObjectRelease<VRSEncodingServerTable>,
    EncodingKey, EncodingMapCode, EncodingDestroy,
};

// The server owns encoding from the start; when it cannot be made, an
// encoding made for it here (madeHere) is released, a caller's stays the caller's.
VRSEncodingServer* NewEncodingServer(VRSMemoryServer* memory, FontServices* services, int32 key, HostFont* font,
                                     HostEncoding* encoding, bool madeHere)
{
    VRSTQEncodingServer2* server = VRSConstruct<VRSTQEncodingServer2>(memory, &encodingTable,
                                                                      sizeof(VRSTQEncodingServer2),
                                                                      [&](VRSTQEncodingServer2* self) {
        const FontServicesTable* slots = VRSFontSlots(services);
        self->key = key;
        self->services = services;
        self->encoding = encoding;
        // The mapping is made against the host's standard encoding; the server's own encoding is
        // passed separately at each MapCodes call.
        HostEncoding* standard = slots->BuiltInEncoding(services, encodingStandard);
        if (!standard) return vrsFailed;
        self->mapping = slots->NewMapping(services, font, standard);
        return self->mapping ? vrsOK : vrsFailed;
    });
    // FontNewEncoding may pass a built-in encoding with madeHere set, so the built-in test is
    // needed here as well.
    if (!server && madeHere && encoding && !IsBuiltIn(services, encoding))
        VRSFontSlots(services)->ReleaseEncoding(services, encoding);
    return reinterpret_cast<VRSEncodingServer*>(server);
}

// The host encoding behind an encoding server, through its Query.
HostEncoding* HostEncodingOf(VRSEncodingServer* server)
{
    // Answers null for a null server or one that does not know the identifier; PrepareGlyphs then
    // falls back to the standard encoding.
    void* out = nullptr;
    if (server && VRSSlots(server)->Query(server, &vrsIdHostEncoding, &out) == vrsOK) return static_cast<HostEncoding*>(out);
    return nullptr;
}

// ---- TQ font servers ----------------------------------------------------------------------------

VRSTQFontServer* TQ(VRSFontServer* self) { return reinterpret_cast<VRSTQFontServer*>(self); }
const FontServicesTable* Slots(VRSTQFontServer* self) { return VRSFontSlots(self->services); }

// Both pointers are handed out without adding a reference, so a caller may use them only while the
// font server lives.
VRSResult VRSMETHOD FontQuery(void* object, const VRSIdentifier* id, void** out)
{
    if (!out) return static_cast<VRSResult>(vrsQueryNullOut);
    VRSTQFontServer* self = static_cast<VRSTQFontServer*>(object);
    if (VRSSameIdentifier(id, &vrsIdHostFont)) {
        *out = self->font;
        return vrsOK;
    }
    if (VRSSameIdentifier(id, &vrsIdFontServices)) {
        *out = self->services;
        return vrsOK;
    }
    *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

void VRSMETHOD FontGetName(VRSFontServer* self, char* buffer)
{
    if (buffer) CopyName(buffer, TQ(self)->name);
}

void VRSMETHOD FontGetHostName(VRSFontServer* self, char* buffer)
{
    if (buffer) CopyName(buffer, TQ(self)->hostName);
}

// Fills the two slots that the proxy forwards as Reserved5 and Reserved13.
int32 VRSMETHOD FontZero(VRSFontServer*) { return 0; }

// For a font found by name this is 0 or 1, for whether the host's name differs. For one found by
// description it is MatchStatus's answer, or 3 when the script does not match.
int32 VRSMETHOD FontSubstitution(VRSFontServer* self) { return TQ(self)->substitution; }

// The host's writing script 0..31, or -1.
int32 HostScript(VRSTQFontServer* self)
{
    int32 script = -1;
    if (!Slots(self)->GetProperty(self->services, self->font, "writingscript", &script, 4)) return -1;
    // A script outside the range is treated like one the host does not know.
    return script >= 0 && script <= 31 ? script : -1;
}

// Shifted by one so that 0 means unknown: host script 0 answers 1 and 31 answers 32. The script in
// a font description is numbered the same way.
int32 VRSMETHOD FontWritingScript(VRSFontServer* self)
{
    return HostScript(TQ(self)) + 1;
}

int32 VRSMETHOD FontKind(VRSFontServer* self) { return TQ(self)->fontKind; }

int32 VRSMETHOD FontDesignVector(VRSFontServer* object, int32* count, int32* values)
{
    VRSTQFontServer* self = TQ(object);
    // With a null count the call only asks how many values there are.
    if (!count) return self->designCount;
    int32 copied = *count < self->designCount ? *count : self->designCount;
    // A negative count would turn into a huge size in the memcpy below.
    if (copied < 0) copied = 0;
    if (values) memcpy(values, self->design, 4 * static_cast<size_t>(copied));
    else copied = 0;
    *count = self->designCount;
    // With 2 values held and room for 1, one is copied, the answer is 1 and *count becomes 2. When
    // nothing was copied, the answer is the full count, so the call works as a size query.
    return copied ? copied : self->designCount;
}

void VRSMETHOD FontType1Encoding(VRSFontServer* object, int32 platform, const char** table)
{
    VRSTQFontServer* self = TQ(object);
    if (!table) return;
    // The table must have room for 256 pointers; when the host has no answer they are all cleared,
    // so no stale entry is left to follow.
    if (!Slots(self)->GetProperty(self->services, self->font, platform ? "platformtype1encoding" : "defaulttype1encoding",
                                  table, 256 * sizeof(const char*)))
        memset(table, 0, 256 * sizeof(const char*));
}

VRSEncodingServer* VRSMETHOD FontNewEncoding(VRSFontServer* object, int32 key, int32 mode, const char* const* table)
{
    VRSTQFontServer* self = TQ(object);
    int32 script = HostScript(self) + 1;
    // Script 1 is host script 0. Only this case uses the caller's table, and it makes a new server
    // at each call; the other cases share the one kept in self->encoding.
    if (mode == 2 && script == 1) {
        if (!table) return nullptr;
        return VRSNewTQEncodingServer(self->head.memory, self->services, key, self->font, table);
    }
    // Made on first need and then kept, so key and mode have an effect only in the call that makes
    // it.
    if (!self->encoding) {
        const FontServicesTable* slots = Slots(self);
        HostEncoding* encoding;
        if (self->ownEncoding) {
            // ownEncoding belongs to the host while an encoding server releases what it holds, so
            // the server gets a copy.
            encoding = slots->NewEncoding(self->services);
            if (!encoding) return nullptr;
            slots->CopyEncoding(self->services, encoding, self->ownEncoding, 1);
        } else {
            // The standard encoding is used only for a nonzero mode with script 1; otherwise the
            // font's own built-in one is.
            encoding = slots->BuiltInEncoding(self->services, mode != 0 && script == 1 ? encodingStandard : encodingFontOwn);
            if (!encoding) return nullptr;
        }
        self->encoding = NewEncodingServer(self->head.memory, self->services, key, self->font, encoding, true);
        if (!self->encoding) return nullptr;
    }
    // The font keeps its own reference, so the caller gets another and must release it.
    VRSAddReference(self->encoding);
    return self->encoding;
}

VRSStream* VRSMETHOD FontOpenData(VRSFontServer* object)
{
    VRSTQFontServer* self = TQ(object);
    VRSStream* stream = nullptr;
    // Real font data is offered only when the host's font is the one asked for. A substitute, or a
    // data stream that cannot be made, leads to a stub under the requested name.
    if (strcmp(self->hostName, self->name) == 0)
        stream = VRSNewFontDataStream(self->head.memory, self->services, self->font);
    return stream ? stream : VRSNewStubFontStream(self->head.memory, self->name);
}

// The request's glyph list from the memory server, sized by a first ask.
struct GlyphList {
    // Owned by the request: whoever calls PrepareGlyphs must call FreeGlyphs, even after a
    // failure, since entries may already be allocated.
    GlyphListEntry* entries = nullptr;
    int32 count = 0;
};

VRSResult PrepareGlyphs(VRSTQFontServer* self, const VRSGlyphRequest* request, GlyphList& list)
{
    // A null text is accepted only with a count of 0.
    if (!request || request->count < 0 || (request->count > 0 && !request->text)) return vrsBadArgument;
    const FontServicesTable* slots = Slots(self);
    HostEncoding* encoding = HostEncodingOf(request->encoding);
    if (!encoding) encoding = slots->BuiltInEncoding(self->services, encodingStandard);
    int32 vertical = self->fontKind == 2;
    int32 size = 0;
    // Called without a list, the host answers glyphListTooSmall and puts the number of entries
    // needed in size. An answer of 0 here means there is nothing to fetch, and the list stays
    // empty.
    uint8 answer = slots->PrepareGlyphs(self->services, self->font, request->count, request->text, encoding, vertical,
                                        nullptr, &size);
    if (answer == glyphListTooSmall) {
        // Checked by division before the multiplication below, which could otherwise wrap to a
        // small block.
        if (size <= 0 || static_cast<uint32>(size) > vrsLargestBlock / sizeof(GlyphListEntry)) return vrsNoMemory;
        list.entries = static_cast<GlyphListEntry*>(VRSAllocate(self->head.memory, static_cast<uint32>(size) * sizeof(GlyphListEntry)));
        if (!list.entries) return vrsNoMemory;
        int32 room = size;
        answer = slots->PrepareGlyphs(self->services, self->font, request->count, request->text, encoding, vertical,
                                      list.entries, &size);
        // The second ask may report more entries than there was room for; later calls must not
        // read past the allocation.
        if (size > room) size = room;
    }
    // Glyphs count only on an answer of 0; other host codes go back to the caller as the result.
    list.count = answer == 0 && size > 0 ? size : 0;
    return answer;
}

void FreeGlyphs(VRSTQFontServer* self, GlyphList& list)
{
    if (list.entries) VRSFree(self->head.memory, list.entries);
    list.entries = nullptr;
}

VRSResult VRSMETHOD FontGlyphWidths(VRSFontServer* object, const VRSGlyphRequest* request, float* advance)
{
    VRSTQFontServer* self = TQ(object);
    GlyphList list;
    VRSResult result = PrepareGlyphs(self, request, list);
    if (result == vrsOK) {
        // The identity matrix makes the advance come out unscaled.
        static const float identity[4] = {1, 0, 0, 1};
        float sum[2] = {0, 0};
        result = Slots(self)->LayoutGlyphs(self->services, self->font, list.entries, list.count, identity, nullptr, sum,
                                           self->fontKind == 2);
        // Also written when the layout fails, but left alone when PrepareGlyphs does. The pointer
        // may be null.
        if (advance) {
            advance[0] = sum[0];
            advance[1] = sum[1];
        }
    }
    FreeGlyphs(self, list);
    return result;
}

// May be called with no run open. It also drops the saved rest of a curve, which would otherwise
// be the first thing the next run returns.
void VRSMETHOD FontEndOutlines(VRSFontServer* object)
{
    VRSTQFontServer* self = TQ(object);
    if (self->iterator) Slots(self)->EndOutlines(self->services, self->iterator);
    self->iterator = nullptr;
    self->savedNext = self->savedCount = 0;
}

VRSResult VRSMETHOD FontBeginOutlines(VRSFontServer* object, const VRSGlyphRequest* request, const float* m)
{
    VRSTQFontServer* self = TQ(object);
    if (!m) return vrsBadArgument;
    // Ends a run still open, since there is room for one iterator; the old run is gone even if
    // this call fails later.
    FontEndOutlines(object);
    GlyphList list;
    VRSResult result = PrepareGlyphs(self, request, list);
    if (result == vrsOK) {
        // The host's outlines come y down.
        const float matrix[4] = {m[0], m[1], -m[2], -m[3]};
        float sum[2];
        // The list is laid out under the same matrix that BeginOutlines gets. For m = {12, 0, 0,
        // 12} that is a scale of 12 across and -12 down. The advance in sum is not used.
        result = Slots(self)->LayoutGlyphs(self->services, self->font, list.entries, list.count, matrix, nullptr, sum,
                                           self->fontKind == 2);
        if (result == vrsOK) {
            self->iterator = Slots(self)->BeginOutlines(self->services, self->font, matrix, 0, list.entries, list.count, 0);
            if (!self->iterator) result = vrsNoMemory;
        }
    }
    // The list is freed while the iterator lives on, so this relies on the host not reading it
    // after BeginOutlines.
    FreeGlyphs(self, list);
    return result;
}

uint8 VRSMETHOD FontNextOutline(VRSFontServer* object, VRSOutlineElement* element)
{
    VRSTQFontServer* self = TQ(object);
    if (!element) return 0;
    // The rest of a curve comes before anything new from the host.
    if (self->savedNext < self->savedCount) {
        *element = self->saved[self->savedNext++];
        return 1;
    }
    if (!self->iterator) return 0;
    for (;;) {
        float points[6] = {0, 0, 0, 0, 0, 0};
        uint8 kind = Slots(self)->NextOutline(self->services, self->iterator, points);
        switch (kind) {
        // Continues the outer loop, so the caller never sees an element of these kinds.
        case outlineSkip:
        case outlineSkipToo: continue;
        case outlineMove: *element = VRSOutlineElement{vrsSegmentMove, points[0], points[1]}; return 1;
        case outlineLine: *element = VRSOutlineElement{vrsSegmentLine, points[0], points[1]}; return 1;
        // A host curve has three points but an element holds one, so it is spread over three
        // calls. Points {1, 2, 3, 4, 5, 6} come out as curve (1, 2), curve (3, 4) and line (5, 6);
        // the reader must take all three together.
        case outlineCurve:
            *element = VRSOutlineElement{vrsSegmentCurve, points[0], points[1]};
            self->saved[0] = VRSOutlineElement{vrsSegmentCurve, points[2], points[3]};
            self->saved[1] = VRSOutlineElement{vrsSegmentLine, points[4], points[5]};
            self->savedNext = 0;
            self->savedCount = 2;
            return 1;
        case outlineClose: *element = VRSOutlineElement{vrsSegmentClose, 0, 0}; return 1;
        // An unknown kind ends the walk like the end of the outline does. The iterator stays open
        // until FontEndOutlines.
        default: return 0;
        }
    }
}

void VRSMETHOD FontDestroy(void* object, int32)
{
    VRSTQFontServer* self = static_cast<VRSTQFontServer*>(object);
    // Ending the run calls the host, so it must happen before the services are released.
    if (self->iterator) FontEndOutlines(reinterpret_cast<VRSFontServer*>(self));
    // If this is the last reference, the encoding server releases its encoding and mapping through
    // the services, so it also goes before them.
    VRSReleaseAndClear(self->encoding);
    // The font's own encoding stays the host's.
    self->ownEncoding = nullptr;
    // Gives back the reference taken when the font server was made.
    if (self->services) Slots(self)->Release(self->services);
    self->services = nullptr;
    VRSReleaseMemory(&self->head);
}

const VRSFontServerTable tqFontTable = {
    FontQuery, VRSObjectAddReference, VRSObjectRelease<VRSFontServerTable>,
    FontGetName, FontGetHostName, FontZero, FontSubstitution, FontWritingScript, FontKind, FontDesignVector,
    FontType1Encoding, FontNewEncoding, FontOpenData, FontZero, FontGlyphWidths, FontBeginOutlines, FontNextOutline,
    FontEndOutlines, FontDestroy,
};

// Substitution status from the host's answer to a description.
int32 MatchStatus(const FontAnswer& answer)
{
    // 0 means no substitution worth reporting. A family match counts as that only when the design
    // is the same; kinds not listed here count as 1.
    switch (answer.matchKind) {
    case fontMatchByName: return 0;
    case fontMatchByDescription: return 2;
    case fontMatchByFamily: return answer.matchClass == fontClassSameDesign ? 0 : 1;
    default: return 1;
    }
}

VRSResult FindForDescription(VRSTQFontServer* self, const char* asked, const VRSFontDescription* description,
                             int32& writingMode)
{
    const FontServicesTable* slots = Slots(self);
    FontRequest request;
    // Fields that the description does not supply stay zero.
    memset(&request, 0, sizeof request);
    int32 selector = description ? description->script : 0;
    // From 1..32 to the host's 0..31: 1 becomes 0 and 32 becomes 31, while 0 or 33 becomes -1, for
    // no script given.
    request.script = selector >= 1 && selector <= 32 ? selector - 1 : -1;
    if (description && description->classification)
        memcpy(request.classification, description->classification, sizeof request.classification);
    HostEncoding* names = nullptr;
    const VRSFontMetrics* metrics = description ? description->metrics : nullptr;
    if (metrics) {
        request.flags = metrics->flags;
        for (int i = 0; i < 4; ++i) {
            float value = metrics->box[i];
            // 1000-unit boxes; anything past the int32 range is not a box.
            request.boundingBox[i] = value > -2e9f && value < 2e9f ? static_cast<int32>(value) : 0;
        }
        request.stemV = metrics->stemV;
        request.capHeight = metrics->capHeight;
        request.xHeight = metrics->xHeight;
        // Whole degrees to 16.16 fixed point: 12 becomes 786432. The range check keeps the result
        // within 32 bits, and the shift is done unsigned because the angle may be negative.
        request.italicAngle = metrics->italicAngle >= -32767 && metrics->italicAngle <= 32767
                                  ? static_cast<int32>(static_cast<uint32>(metrics->italicAngle) << 16) : 0;
        request.widthCount = 256;
        // Not copied: the caller's array of 256 widths has to last through FindForRequest.
        request.widths = metrics->widths;
        if (metrics->glyphNames) {
            // A temporary encoding built from the glyph names. If it cannot be made, the search
            // goes on without one.
            names = slots->NewEncoding(self->services);
            if (names) slots->FillEncoding(self->services, names, metrics->glyphNames, 0, 1);
            request.encoding = names;
        }
    }
    FontAnswer answer;
    memset(&answer, 0, sizeof answer);
    self->font = slots->FindForRequest(self->services, asked, &request, &answer);
    // Released before the font is tested, so the failure return does not leak it.
    if (names) slots->ReleaseEncoding(self->services, names);
    if (!self->font) return vrsFontUnusable;
    self->ownEncoding = answer.encoding;
    writingMode = answer.writingMode;
    // Clamped to 0..4 before it sizes the copy into self->design; the host's count is not relied
    // on.
    self->designCount = answer.designCount < 0 ? 0 : answer.designCount > 4 ? 4 : answer.designCount;
    memcpy(self->design, answer.design, 4 * static_cast<size_t>(self->designCount));
    self->substitution = MatchStatus(answer);
    int32 implied = request.script;
    // With no script asked for, the one implied by the name is used instead.
    if (implied < 0) {
        int32 mode = 0;
        slots->ScriptOfName(self->services, asked, -1, &implied, &mode);
    }
    // A font in the wrong script overrides even a match by name. If both scripts are unknown, both
    // are -1 and the earlier status stands.
    if (implied != HostScript(self)) self->substitution = 3;
    return vrsOK;
}

}  // namespace

VRSEncodingServer* PIAPI VRSNewTQEncodingServer(VRSMemoryServer* memory, FontServices* services, int32 key,
                                                HostFont* font, const char* const* glyphNames)
{
    if (!memory || !services || !glyphNames) return nullptr;
    const FontServicesTable* slots = VRSFontSlots(services);
    HostEncoding* encoding = slots->NewEncoding(services);
    if (!encoding) return nullptr;
    slots->FillEncoding(services, encoding, glyphNames, 0, 1);
    // No cleanup is needed here: madeHere is true, so NewEncodingServer releases the encoding if
    // the server cannot be made.
    return NewEncodingServer(memory, services, key, font, encoding, true);
}

// On success the server takes over the encoding and releases it when destroyed, unless it is built
// in. When the answer is null, the encoding is still the caller's.
VRSEncodingServer* PIAPI VRSNewTQEncodingServer2(VRSMemoryServer* memory, FontServices* services, int32 key,
                                                 HostFont* font, HostEncoding* encoding)
{
    if (!memory || !services) return nullptr;
    return NewEncodingServer(memory, services, key, font, encoding, false);
}

VRSFontServer* PIAPI VRSNewTQFontServer(VRSMemoryServer* memory, FontServices* services, const char* name, int32 kind,
                                        const VRSFontDescription* description)
{
    if (!services || !name) return nullptr;
    VRSTQFontServer* server = VRSConstruct<VRSTQFontServer>(memory, &tqFontTable, sizeof(VRSTQFontServer),
                                                            [&](VRSTQFontServer* self) {
        const FontServicesTable* slots = VRSFontSlots(services);
        // The font server holds its own reference for as long as it lives, unlike an encoding
        // server.
        slots->AddReference(services);
        self->services = services;
        CopyName(self->name, name);
        self->nameLength = static_cast<uint16>(strlen(self->name));
        // A Courier asked for in another script means the script's own fixed-pitch font.
        const char* asked = description && description->script > 1 && strcmp(self->name, "Courier") == 0 ? "" : self->name;
        int32 writingMode = 0;
        if (kind == 2) {
            VRSResult result = FindForDescription(self, asked, description, writingMode);
            if (result != vrsOK) return result;
        } else {
            // Tries 0, then -1, and stops at the first font found. The locals are set afresh each
            // time, so a failed first try leaves nothing behind in them.
            for (int32 attempt : {0, -1}) {
                int32 count = 4;
                HostEncoding* encoding = nullptr;
                Fixed design[4] = {0, 0, 0, 0};
                self->font = slots->FindFont(services, asked, attempt, &encoding, &writingMode, design, &count,
                                             kind == 1 ? 1 : 0);
                if (!self->font) continue;
                self->ownEncoding = encoding;
                // The local array holds 4 values, so the host's count is clamped to 0..4 before
                // copying.
                self->designCount = count < 0 ? 0 : count > 4 ? 4 : count;
                memcpy(self->design, design, 4 * static_cast<size_t>(self->designCount));
                break;
            }
            if (!self->font) return vrsFontUnusable;
        }
        char own[vrsFontNameBytes];
        memset(own, 0, sizeof own);
        if (slots->GetProperty(services, self->font, "fontname", own, sizeof own)) {
            // The host may fill the whole buffer without a closing zero.
            own[sizeof own - 1] = 0;
            CopyName(self->hostName, own);
        } else {
            // A font whose name the host cannot tell counts as the one asked for, so FontOpenData
            // will offer its data.
            CopyName(self->hostName, self->name);
        }
        // For kind 2, FindForDescription has already set the status, which a plain name comparison
        // would overwrite.
        if (kind != 2) self->substitution = strcmp(self->hostName, self->name) != 0;
        // A nonzero kind in the description wins. Otherwise writing mode 1 gives kind 2, which the
        // glyph calls lay out vertically, and any other mode gives 1.
        if (description && description->fontKind) self->fontKind = description->fontKind;
        else self->fontKind = writingMode == 1 ? 2 : 1;
        return vrsOK;
    });
    return reinterpret_cast<VRSFontServer*>(server);
}

// ---- font proxies -----------------------------------------------------------------------------

namespace {

VRSFontProxieServer* Proxy(VRSFontServer* self) { return reinterpret_cast<VRSFontProxieServer*>(self); }
// Answers the wrapped font's table, or null without one. Calls through it must pass the wrapped
// font as self, not the proxy, because the functions cast self to their own layout.
const VRSFontServerTable* Wrapped(VRSFontServer* self)
{
    VRSFontServer* wrapped = Proxy(self)->wrapped;
    return wrapped ? wrapped->table : nullptr;
}

void VRSMETHOD ProxyName(VRSFontServer* self, char* buffer)
{
    if (buffer) CopyName(buffer, Proxy(self)->name);
}

void VRSMETHOD ProxyHostName(VRSFontServer* self, char* buffer)
{
    if (buffer) CopyName(buffer, Proxy(self)->reportName);
}

int32 VRSMETHOD ProxyReserved5(VRSFontServer* self)
{
    return Wrapped(self) ? Wrapped(self)->Reserved5(Proxy(self)->wrapped) : 0;
}

// A proxy counts as a substitute whatever the wrapped font says about itself.
int32 VRSMETHOD ProxySubstitution(VRSFontServer*) { return 1; }

int32 VRSMETHOD ProxyWritingScript(VRSFontServer* self)
{
    // 1 is what FontWritingScript answers for host script 0.
    return Wrapped(self) ? Wrapped(self)->GetWritingScript(Proxy(self)->wrapped) : 1;
}

int32 VRSMETHOD ProxyKind(VRSFontServer* self)
{
    VRSFontProxieServer* proxy = Proxy(self);
    // Negative means not asked yet. The answer is kept, including the 0 used when nothing is
    // wrapped.
    if (proxy->fontKind < 0) proxy->fontKind = Wrapped(self) ? Wrapped(self)->GetFontKind(proxy->wrapped) : 0;
    return proxy->fontKind;
}

int32 VRSMETHOD ProxyDesignVector(VRSFontServer* self, int32* count, int32* values)
{
    if (Wrapped(self)) return Wrapped(self)->GetDesignVector(Proxy(self)->wrapped, count, values);
    if (count) *count = 0;
    return 0;
}

void VRSMETHOD ProxyType1Encoding(VRSFontServer* self, int32 platform, const char** table)
{
    // With nothing wrapped the caller's table is left as it was, whereas FontType1Encoding clears
    // it on failure.
    if (Wrapped(self)) Wrapped(self)->GetType1Encoding(Proxy(self)->wrapped, platform, table);
}

VRSEncodingServer* VRSMETHOD ProxyNewEncoding(VRSFontServer* self, int32 key, int32 mode, const char* const* table)
{
    return Wrapped(self) ? Wrapped(self)->NewEncodingServer(Proxy(self)->wrapped, key, mode, table) : nullptr;
}

VRSStream* VRSMETHOD ProxyOpenData(VRSFontServer* self)
{
    // A stub under the proxy's own name, even when the wrapped font could supply real data.
    return VRSNewStubFontStream(Proxy(self)->head.memory, Proxy(self)->name);
}

int32 VRSMETHOD ProxyReserved13(VRSFontServer* self)
{
    return Wrapped(self) ? Wrapped(self)->Reserved13(Proxy(self)->wrapped) : 0;
}

VRSResult VRSMETHOD ProxyGlyphWidths(VRSFontServer* self, const VRSGlyphRequest* request, float* advance)
{
    if (Wrapped(self)) return Wrapped(self)->GetGlyphWidths(Proxy(self)->wrapped, request, advance);
    if (advance) {
        // With nothing wrapped the whole request advances by 1 across, however many glyphs it has.
        advance[0] = 1.0f;
        advance[1] = 0;
    }
    return vrsOK;
}

VRSResult VRSMETHOD ProxyBeginOutlines(VRSFontServer* self, const VRSGlyphRequest* request, const float* m)
{
    // With nothing wrapped, beginning succeeds and ProxyNextOutline then answers 0, so the caller
    // sees an empty outline and not an error.
    return Wrapped(self) ? Wrapped(self)->BeginOutlines(Proxy(self)->wrapped, request, m) : vrsOK;
}

uint8 VRSMETHOD ProxyNextOutline(VRSFontServer* self, VRSOutlineElement* element)
{
    return Wrapped(self) ? Wrapped(self)->NextOutlineElement(Proxy(self)->wrapped, element) : 0;
}

void VRSMETHOD ProxyEndOutlines(VRSFontServer* self)
{
    if (Wrapped(self)) Wrapped(self)->EndOutlines(Proxy(self)->wrapped);
}

void VRSMETHOD ProxyDestroy(void* object, int32)
{
    VRSFontProxieServer* self = static_cast<VRSFontProxieServer*>(object);
    // Drops the reference the proxy took on the wrapped font when it was made.
    VRSReleaseAndClear(self->wrapped);
    VRSReleaseMemory(&self->head);
}

const VRSFontServerTable proxyTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSFontServerTable>,
    ProxyName, ProxyHostName, ProxyReserved5, ProxySubstitution, ProxyWritingScript, ProxyKind, ProxyDesignVector,
    ProxyType1Encoding, ProxyNewEncoding, ProxyOpenData, ProxyReserved13, ProxyGlyphWidths, ProxyBeginOutlines,
    ProxyNextOutline, ProxyEndOutlines, ProxyDestroy,
};

}  // namespace

VRSFontServer* PIAPI VRSNewFontProxieServer(VRSMemoryServer* memory, const char* name, const char* reportName,
                                            VRSFontServer* wrapped)
{
    if (!name) return nullptr;
    VRSFontProxieServer* server = VRSConstruct<VRSFontProxieServer>(memory, &proxyTable, sizeof(VRSFontProxieServer),
                                                                    [&](VRSFontProxieServer* self) {
        // Tells ProxyKind that the wrapped font has not been asked yet.
        self->fontKind = -1;
        CopyName(self->name, name);
        if (wrapped) {
            // The proxy takes its own reference; the caller keeps the one it had.
            VRSAddReference(wrapped);
            self->wrapped = wrapped;
        }
        // The reported name is the one given, or else the wrapped font's host name, or else the
        // proxy's own name.
        if (reportName) CopyName(self->reportName, reportName);
        else if (wrapped) wrapped->table->GetHostName(wrapped, self->reportName);
        else CopyName(self->reportName, name);
        // The wrapped font writes straight into this buffer, so the closing zero is put in here
        // regardless.
        self->reportName[vrsFontNameBytes - 1] = 0;
        return vrsOK;
    });
    return reinterpret_cast<VRSFontServer*>(server);
}
