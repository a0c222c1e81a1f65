/*
 * Supplies the fakes that the tests hand to the code under test in place of a host: two memory
 * providers, a byte stream, a path stroker and font services. Each is reached through C-style
 * procedure tables or records, so the callbacks cast the pointer or tag they get back to the C++
 * object, or use a file-level log pointer set beforehand. A test sets the switches for refusals
 * and answers, runs the code, and then reads counters, live blocks and call lists. Most font
 * handles and all stroker handles point at objects owned here or in the fake, so they carry no
 * lifetime of their own.
 */
#include "pagereader/vrs/tests/TestKit.h"

#include <cstdlib>
#include <cstring>

namespace vrstest {

// ---- counting memory ------------------------------------------------------------------

namespace {

// The cast holds only while the server head is the first member of Record, since callers know
// nothing but the head's address.
CountingMemory* Owner(VRSMemoryServer* self)
{
    return reinterpret_cast<CountingMemory::Record*>(self)->owner;
}

// succeedFor is a budget: negative means no limit, 0 refuses every request, and 2 lets two
// requests through and refuses the third.
void* VRSMETHOD CountingAllocate(VRSMemoryServer* self, uint32 size)
{
    CountingMemory* memory = Owner(self);
    // Noted before any refusal, so a test can see the size of a failed request too.
    memory->lastSize = size;
    if (memory->succeedFor == 0) return nullptr;
    if (memory->succeedFor > 0) --memory->succeedFor;
    // Huge requests fail without reaching malloc, though they have used up one of the budget. A
    // size of exactly 0x10000000 still passes.
    if (size > 0x10000000u) return nullptr;
    // malloc(0) may return null, which would look like a failure. A request for 0 gets one real
    // byte, while live records it as 0.
    void* block = malloc(size ? size : 1);
    if (!block) return nullptr;
    ++memory->allocations;
    memory->live[block] = size;
    return block;
}

void VRSMETHOD CountingFree(VRSMemoryServer* self, void* block)
{
    CountingMemory* memory = Owner(self);
    auto found = memory->live.find(block);
    // A pointer not in live, null included, is only flagged and never reaches free. Freeing the
    // same block twice ends here as well, because the first call removed it from live.
    if (found == memory->live.end()) {
        memory->foreignFree = true;
        return;
    }
    memory->live.erase(found);
    ++memory->frees;
    free(block);
}

// Always moves to a new block, so code that keeps the old pointer is found out. Each success also
// counts as an allocation, and as a free when there was an old block. If the new block is refused,
// the old one stays live and unchanged.
void* VRSMETHOD CountingReallocate(VRSMemoryServer* self, void* block, uint32 size)
{
    CountingMemory* memory = Owner(self);
    ++memory->reallocations;
    void* moved = CountingAllocate(self, size);
    if (!moved) return nullptr;
    if (block) {
        // Only the smaller size is copied: growing from 4 to 10 copies 4 bytes and leaves the
        // other 6 unset. A block that is not live counts as size 0, so nothing is read from it,
        // and CountingFree then flags it.
        uint32 old = memory->live.count(block) ? memory->live[block] : 0;
        memcpy(moved, block, old < size ? old : size);
        CountingFree(self, block);
    }
    return moved;
}

int32 VRSMETHOD CountingAddReference(void* self)
{
    return ++static_cast<VRSMemoryServer*>(self)->count;
}

// The server lives as long as its C++ owner: Release only counts.
int32 VRSMETHOD CountingRelease(void* self)
{
    VRSMemoryServer* server = static_cast<VRSMemoryServer*>(self);
    if (server->count > 0) --server->count;
    return server->count;
}

// No other interface is offered: every identifier gets vrsQueryUnknown and a null result.
VRSResult VRSMETHOD CountingQuery(void*, const VRSIdentifier*, void** out)
{
    if (out) *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}

// The entries are matched by position, so their order must follow the fields of
// VRSMemoryServerTable.
const VRSMemoryServerTable countingTable = {
    CountingQuery, CountingAddReference, CountingRelease, CountingAllocate, CountingReallocate, CountingFree,
};

}  // namespace

CountingMemory::CountingMemory()
{
    // The count of 1 stands for the C++ owner. The record points back at this object, so a copy
    // would still report to the original.
    record.head.table = &countingTable;
    record.head.count = 1;
    record.owner = this;
}

CountingMemory::~CountingMemory()
{
    // Frees what the tested code left behind. Leaks are not reported here; a test has to look at
    // live before this point.
    for (auto& block : live) free(block.first);
}

// ---- host bytes -----------------------------------------------------------------------------

namespace {

// value is both input and output. Read and seek write back what was really done, and a write
// leaves it alone because all bytes are taken. Known operations answer 0 even when a read comes up
// short; an unknown one answers 1 and leaves value as it was.
int16 PIAPI HostBytesProc(HostStreamRecord* record, int32 op, void* buffer, int32* value)
{
    HostBytes* host = reinterpret_cast<HostBytes*>(record);
    switch (op) {
    case hostStreamRead: {
        ++host->reads;
        // The comparison keeps the subtraction from wrapping around if the position lies beyond
        // the bytes.
        uint32_t left = host->position < host->bytes.size() ? static_cast<uint32_t>(host->bytes.size()) - host->position : 0;
        uint32_t n = *value < 0 ? 0 : static_cast<uint32_t>(*value);
        if (n > left) n = left;
        // A largestRead of 0 means no limit. With 100 bytes and a limit of 7, asking for 10 gives
        // 7 at position 0 but 5 at position 95.
        if (host->largestRead && n > host->largestRead) n = host->largestRead;
        if (n) memcpy(buffer, host->bytes.data() + host->position, n);
        host->position += n;
        *value = static_cast<int32>(n);
        return 0;
    }
    case hostStreamWrite: {
        ++host->writes;
        uint32_t n = *value < 0 ? 0 : static_cast<uint32_t>(*value);
        // Writing inside the data overwrites it; the vector grows only by what reaches past its
        // end.
        if (host->bytes.size() < host->position + n) host->bytes.resize(host->position + n);
        if (n) memcpy(host->bytes.data() + host->position, buffer, n);
        host->position += n;
        return 0;
    }
    case hostStreamSeek: {
        ++host->seeks;
        // Keeps the target as it was asked for, before the limits below, so a test can tell
        // whether the caller had already cut it.
        host->lastSeek = *value;
        // The target is held between 0 and the size, so a seek never fails. With 50 bytes, 60
        // becomes 50 and -1 becomes 0, and value reports the result.
        int32 target = *value < 0 ? 0 : *value;
        if (static_cast<uint32_t>(target) > host->bytes.size()) target = static_cast<int32>(host->bytes.size());
        host->position = static_cast<uint32_t>(target);
        *value = target;
        return 0;
    }
    case hostStreamPosition: *value = static_cast<int32>(host->position); return 0;
    default: return 1;
    }
}

}  // namespace

HostBytes::HostBytes()
{
    record.proc = HostBytesProc;
}

HostBytes::HostBytes(std::vector<uint8_t> data, uint32_t largest) : bytes(std::move(data)), largestRead(largest)
{
    record.proc = HostBytesProc;
}

// The same length and seed always give the same bytes, so a test can build its expected data
// again. The arithmetic wraps at 32 bits. With seed 0 the state starts at 1, the first step makes
// it 1015568748, and the first byte is 60.
std::vector<uint8_t> Pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after very few
        // steps.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// ---- host memory -------------------------------------------------------------------------------

namespace {

HostMemory* hostMemory = nullptr;

// The tag is the HostMemory that the constructor put into procs. The budget works as in
// CountingAllocate, and a negative size is refused without using any of it.
void* PIAPI HostAllocate(int32 size, void* tag)
{
    HostMemory* memory = static_cast<HostMemory*>(tag);
    memory->lastSize = size;
    if (memory->succeedFor == 0 || size < 0) return nullptr;
    if (memory->succeedFor > 0) --memory->succeedFor;
    // The extra byte makes a request for 0 a real allocation. Widening before the addition keeps
    // the largest int32 from overflowing.
    void* block = malloc(static_cast<size_t>(size) + 1);
    ++memory->allocations;
    memory->live.insert(block);
    return block;
}

void PIAPI HostFree(void* block, void* tag)
{
    HostMemory* memory = static_cast<HostMemory*>(tag);
    // Unlike CountingFree, a pointer that is not live is passed over without a flag; only the
    // frees counter stays behind.
    if (memory->live.erase(block)) {
        ++memory->frees;
        free(block);
    }
}

}  // namespace

HostMemory::HostMemory()
{
    procs = ParserMemoryProcs{HostAllocate, HostFree, this};
    hostMemory = this;
}

HostMemory::~HostMemory()
{
    // Gives back the blocks that the test or the tested code did not free.
    for (void* block : live) free(block);
    hostMemory = nullptr;
}

// ---- recording stroker ---------------------------------------------------------------------------

namespace {

// The stroker callbacks receive no pointer to their log, so they all use this one.
// RecordingStrokerProcs must set it before any of them runs, the log must outlive their use, and
// only one log can be active at a time.
StrokerLog* strokerLog = nullptr;

// A host object: its input procedure first.
struct FakeStrokeObject {
    StrokeInputProc input;
    // Tells TakePoint, which serves both objects, under which name to log the call.
    bool dasher;
};
// One fixed object of each kind: a second NewStroker resets and returns the same one, so two
// strokers cannot be told apart.
FakeStrokeObject strokerObject, dasherObject;

// The point is recorded even when it is then refused. Points for stroker and dasher go into one
// list, and calls shows which of them received each.
uint8 PIAPI TakePoint(StrokeObject* object, const StrokePoint* point)
{
    strokerLog->calls.push_back(reinterpret_cast<FakeStrokeObject*>(object)->dasher ? "dasher point" : "stroker point");
    strokerLog->points.push_back(*point);
    return !strokerLog->refusePoint;
}

StrokeObject* PIAPI NewStroker(StrokeAllocation* allocation)
{
    strokerLog->calls.push_back("new stroker");
    // The call is already logged, so a refused creation leaves a trace. The allocation is only
    // checked for being there and is never called; NewDasher checks the record alone.
    if (strokerLog->refuseNew || !allocation || !allocation->Allocate) return nullptr;
    strokerObject = FakeStrokeObject{TakePoint, false};
    return reinterpret_cast<StrokeObject*>(&strokerObject);
}

StrokeObject* PIAPI NewDasher(StrokeAllocation* allocation)
{
    strokerLog->calls.push_back("new dasher");
    if (strokerLog->refuseNewDasher || !allocation) return nullptr;
    dasherObject = FakeStrokeObject{TakePoint, true};
    return reinterpret_cast<StrokeObject*>(&dasherObject);
}

void PIAPI FreeStroker(StrokeObject*) { strokerLog->calls.push_back("free stroker"); }
void PIAPI FreeDasher(StrokeObject*) { strokerLog->calls.push_back("free dasher"); }

uint8 PIAPI StartStroker(StrokeObject*, const void* record)
{
    strokerLog->calls.push_back("start stroker");
    // Copied so that the test can inspect it later and EmitFromStroker can find the sink. The sink
    // itself is still the caller's and must stay alive.
    strokerLog->stroke = *static_cast<const StrokeRecord*>(record);
    return !strokerLog->refuseStart;
}

uint8 PIAPI StartDasher(StrokeObject*, const void* record)
{
    strokerLog->calls.push_back("start dasher");
    strokerLog->dash = *static_cast<const DashRecord*>(record);
    // The record holds only a pointer to the dash lengths, which the caller may drop after this
    // call, so the values are copied as well. A count of 3 copies three, and 0 leaves the list
    // empty.
    strokerLog->dashValues.assign(strokerLog->dash.values, strokerLog->dash.values + strokerLog->dash.count);
    return !strokerLog->refuseStart;
}

uint8 PIAPI EndStroker(StrokeObject*)
{
    strokerLog->calls.push_back("end stroker");
    return !strokerLog->refuseEnd;
}

uint8 PIAPI EndDasher(StrokeObject*)
{
    strokerLog->calls.push_back("end dasher");
    return !strokerLog->refuseEnd;
}

// Fills the slots that have no fake behaviour, so that a call to one shows up in the log.
void PIAPI Unused() { strokerLog->calls.push_back("unused"); }

// Matched by position with the fields of PathStrokerProcs, so moving an entry would send calls to
// the wrong procedure.
const PathStrokerProcs recordingProcs = {
    Unused, Unused, NewDasher, FreeDasher, StartDasher, EndDasher, Unused, NewStroker, FreeStroker, StartStroker,
    EndStroker,
};

}  // namespace

const PathStrokerProcs& RecordingStrokerProcs(StrokerLog* log)
{
    strokerLog = log;
    return recordingProcs;
}

// Plays the stroker's output side by passing a point to the sink received in StartStroker, and
// returns the sink's answer. StartStroker must have run on this log first, or there is no sink to
// call.
uint8_t EmitFromStroker(StrokerLog& log, float x, float y, int32 kind)
{
    StrokePoint point{x, y, kind};
    return log.stroke.sink->proc(log.stroke.sink, &point);
}

// ---- recording fonts ---------------------------------------------------------------------------------

namespace {

// Like Owner, this needs the object that callers see to be the first member of RecordingFonts.
RecordingFonts& Fonts(FontServices* self) { return *reinterpret_cast<RecordingFonts*>(self); }
FakeFont* Font(HostFont* font) { return reinterpret_cast<FakeFont*>(font); }

// Encodings the test can tell apart: made ones are counted.
struct FakeEncoding {
    int made;
};
// The two built-in encodings are recognised by address. They are static and must never be deleted.
FakeEncoding standardEncoding{0}, fontOwnEncoding{0};
struct FakeMapping {
    int unused;
};
// One mapping object serves every request; nothing reads its contents, and only liveMappings shows
// whether creations and releases balance.
FakeMapping mapping{0};
struct FakeIterator {
    int unused;
};
FakeIterator iterator{0};

int32 HOSTMETHOD AddReference(FontServices* self) { return ++Fonts(self).references; }
int32 HOSTMETHOD Release(FontServices* self) { return --Fonts(self).references; }

void HOSTMETHOD SetProperty(FontServices* self, HostFont* font, const char* key, const char* value)
{
    // Each logged call starts with a number, followed by its arguments if any, so that Count can
    // select calls by prefix.
    Fonts(self).calls.push_back(std::string("4 ") + key);
    Fonts(self).named.emplace_back(font, value ? value : "");
}

Boolean HOSTMETHOD GetProperty(FontServices* self, HostFont* font, const char* key, void* buffer, int32 size)
{
    FakeFont* fake = Font(font);
    Fonts(self).calls.push_back(std::string("9 ") + key);
    // A null font is logged but has no properties. Unknown keys, and numeric ones with a buffer
    // under 4 bytes, also answer 0.
    if (!fake) return 0;
    std::string name = key;
    if (name == "fontname") {
        memset(buffer, 0, static_cast<size_t>(size));
        // At most size - 1 characters are copied over the cleared buffer, so the name stays
        // terminated: a 10-letter name in 8 bytes keeps 7 letters. The size must be at least 1.
        memcpy(buffer, fake->name.c_str(), fake->name.size() < static_cast<size_t>(size) ? fake->name.size() : size - 1);
        return 1;
    }
    if (name == "writingscript" && size >= 4) {
        // A negative script stands for a font without one: the answer is 0 and the buffer is left
        // alone.
        if (fake->script < 0) return 0;
        memcpy(buffer, &fake->script, 4);
        return 1;
    }
    if (name == "protection" && size >= 4) {
        memcpy(buffer, &fake->protection, 4);
        return 1;
    }
    return 0;
}

HostFont* HOSTMETHOD FindFont(FontServices* self, const char* name, int32 attempt, HostEncoding** encoding,
                              int32* writingMode, Fixed*, int32* count, uint8 exact)
{
    RecordingFonts& fonts = Fonts(self);
    // Logged before count is cleared, since the value that came in is part of the record. The
    // outputs are reset even when no font is found.
    fonts.calls.push_back("11 " + std::string(name) + " " + std::to_string(attempt) + " " + std::to_string(exact) +
                          " " + std::to_string(*count));
    *encoding = nullptr;
    *writingMode = 0;
    *count = 0;
    auto found = fonts.byName.find(name);
    if (found == fonts.byName.end()) return nullptr;
    *encoding = fonts.fontOwn;
    // The handle is the address of the map entry, so the entry must not be removed while the
    // handle is in use.
    return reinterpret_cast<HostFont*>(&found->second);
}

HostFont* HOSTMETHOD FindForRequest(FontServices* self, const char* name, const FontRequest* request, FontAnswer* answer)
{
    RecordingFonts& fonts = Fonts(self);
    fonts.calls.push_back("12 " + std::string(name));
    // Request and name are copied because they belong to the caller. The answer is whatever the
    // test prepared, and a null requestFont plays a host that finds nothing.
    fonts.lastRequest = *request;
    fonts.lastRequestName = name;
    *answer = fonts.requestAnswer;
    return reinterpret_cast<HostFont*>(fonts.requestFont);
}

HostEncoding* HOSTMETHOD BuiltIn(FontServices* self, int32 which)
{
    Fonts(self).calls.push_back("13 " + std::to_string(which));
    return which == encodingStandard ? Fonts(self).standard : which == encodingFontOwn ? Fonts(self).fontOwn : nullptr;
}

HostEncoding* HOSTMETHOD NewEncoding(FontServices* self)
{
    Fonts(self).calls.push_back("14");
    ++Fonts(self).liveEncodings;
    return reinterpret_cast<HostEncoding*>(new FakeEncoding{1});
}

void HOSTMETHOD ReleaseEncoding(FontServices* self, HostEncoding* encoding)
{
    Fonts(self).calls.push_back("15");
    FakeEncoding* fake = reinterpret_cast<FakeEncoding*>(encoding);
    // Releasing a built-in encoding is a caller's mistake: it gets its own log line and changes
    // neither the count nor the static object.
    if (fake == &standardEncoding || fake == &fontOwnEncoding) {
        Fonts(self).calls.push_back("15 of a built-in encoding");
        return;
    }
    --Fonts(self).liveEncodings;
    delete fake;
}

void HOSTMETHOD FillEncoding(FontServices* self, HostEncoding*, const char* const* names, int32, int32)
{
    // Only entry 65 is logged, so a table passed here needs at least 66 entries. A null table or a
    // null entry shows as "-".
    Fonts(self).calls.push_back(std::string("16 ") + (names && names[65] ? names[65] : "-"));
}

void HOSTMETHOD CopyEncoding(FontServices* self, HostEncoding*, const HostEncoding*, int32)
{
    Fonts(self).calls.push_back("18");
}

HostMapping* HOSTMETHOD NewMapping(FontServices* self, HostFont*, HostEncoding*)
{
    Fonts(self).calls.push_back("19");
    ++Fonts(self).liveMappings;
    return reinterpret_cast<HostMapping*>(&mapping);
}

void HOSTMETHOD ReleaseMapping(FontServices* self, HostMapping*)
{
    Fonts(self).calls.push_back("20");
    --Fonts(self).liveMappings;
}

void HOSTMETHOD MapCodes(FontServices* self, HostMapping*, const uint8* text, int32 length, HostEncoding*, uint32* glyphs,
                         int32*, int32* count, int32)
{
    Fonts(self).calls.push_back("21");
    // Each code becomes the glyph of the same number, so expected glyphs can be read off the text.
    // The array must have room for length entries.
    for (int32 i = 0; i < length; ++i) glyphs[i] = text[i];
    *count = length;
}

uint8 HOSTMETHOD PrepareGlyphs(FontServices* self, HostFont*, int32 length, const uint8* codes, HostEncoding* encoding,
                               int32, GlyphListEntry* list, int32* size)
{
    Fonts(self).calls.push_back(std::string("22 ") + (encoding == Fonts(self).standard ? "standard" : "other"));
    // Works in two calls. Without a list, or with too small a one, it reports the size needed:
    // length 3 with room for 2 sets size to 3 and answers glyphListTooSmall. The caller then comes
    // back with enough room.
    if (!list || *size < length) {
        *size = length;
        return glyphListTooSmall;
    }
    for (int32 i = 0; i < length; ++i) list[i] = GlyphListEntry{codes[i], codes[i], 0, 0};
    *size = length;
    return 0;
}

uint8 HOSTMETHOD LayoutGlyphs(FontServices* self, HostFont*, GlyphListEntry*, int32 entries, const float* matrix,
                              const Fixed*, float* out, int32)
{
    RecordingFonts& fonts = Fonts(self);
    fonts.calls.push_back("23");
    memcpy(fonts.lastMatrix, matrix, sizeof fonts.lastMatrix);
    // Each glyph advances half a unit, scaled by the first matrix element: 4 entries with 12 there
    // give 24. The advance is purely horizontal.
    out[0] = 0.5f * static_cast<float>(entries) * matrix[0];
    out[1] = 0;
    return 0;
}

HostOutlineIterator* HOSTMETHOD BeginOutlines(FontServices* self, HostFont*, const float*, int32, const GlyphListEntry*,
                                              int32, int32)
{
    RecordingFonts& fonts = Fonts(self);
    fonts.calls.push_back("32");
    if (fonts.refuseIterator) return nullptr;
    ++fonts.liveIterators;
    // The position is kept in RecordingFonts and not in the iterator, so each begin restarts the
    // outline and two iterations cannot overlap. A refused begin changes neither the position nor
    // the live count.
    fonts.outlineNext = 0;
    return reinterpret_cast<HostOutlineIterator*>(&iterator);
}

void HOSTMETHOD EndOutlines(FontServices* self, HostOutlineIterator*)
{
    Fonts(self).calls.push_back("33");
    --Fonts(self).liveIterators;
}

uint8 HOSTMETHOD NextOutline(FontServices* self, HostOutlineIterator*, float* points)
{
    RecordingFonts& fonts = Fonts(self);
    if (fonts.outlineNext >= fonts.outline.size()) return outlineEnd;
    auto& element = fonts.outline[fonts.outlineNext++];
    // Six values are always written, with zeros after those the element has, so points needs room
    // for 6. Once the outline is used up every further call answers outlineEnd.
    for (size_t i = 0; i < 6; ++i) points[i] = i < element.second.size() ? element.second[i] : 0;
    return element.first;
}

HostFont* HOSTMETHOD InstallFont(FontServices* self, FontProgramReader* reader, int32)
{
    RecordingFonts& fonts = Fonts(self);
    fonts.calls.push_back("44");
    int32 position = 0;
    // The reader may have been used already, so it is moved to the start first, and it must
    // confirm position 0.
    if (reader->proc(reader, hostStreamSeek, nullptr, &position) != 0 || position != 0) return nullptr;
    std::string bytes;
    for (;;) {
        // A chunk of 7 bytes makes the reader serve many small reads: 20 bytes arrive as 7, 7 and
        // 6. Bytes that come with a nonzero answer are kept before the loop stops.
        char chunk[7];
        int32 count = sizeof chunk;
        int16 answer = reader->proc(reader, hostStreamRead, chunk, &count);
        bytes.append(chunk, static_cast<size_t>(count));
        if (answer != 0 || count == 0) break;
    }
    fonts.installed = bytes;
    if (bytes.empty()) return nullptr;
    // Installing again reuses the same entry, so the handle stays the same and only the installed
    // bytes change.
    FakeFont& font = fonts.byName["installed"];
    font.name = "installed";
    return reinterpret_cast<HostFont*>(&font);
}

Boolean HOSTMETHOD HasCMap(FontServices* self, const char* name)
{
    return Fonts(self).cmaps.count(name) != 0;
}

// In parts of 1000 bytes, as a host may.
Boolean WriteInParts(FontDataWriter* writer, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        int32 count = static_cast<int32>(bytes.size() - at < 1000 ? bytes.size() - at : 1000);
        // The writer may change count, so the offer is kept for comparison; taking less counts as
        // failure even with an answer of 0. 2500 bytes go out as 1000, 1000 and 500, and an empty
        // string succeeds without a call.
        const int32 offered = count;
        if (writer->proc(writer, hostStreamWrite, const_cast<char*>(bytes.data() + at), &count) != 0 || count != offered)
            return 0;
    }
    return 1;
}

Boolean HOSTMETHOD WriteCMap(FontServices* self, const char* name, FontDataWriter* writer)
{
    auto found = Fonts(self).cmaps.find(name);
    // For an unknown name the writer is never called.
    return found != Fonts(self).cmaps.end() && WriteInParts(writer, found->second);
}

Boolean HOSTMETHOD WriteProgram(FontServices* self, HostFont* font, FontDataWriter* writer)
{
    Fonts(self).calls.push_back("46");
    // A refusal is decided before the font is looked at, so font must be valid only when the
    // program is really written.
    return !Fonts(self).refuseProgram && WriteInParts(writer, Font(font)->program);
}

void HOSTMETHOD ScriptOfName(FontServices* self, const char* name, int32, int32* script, int32* mode)
{
    Fonts(self).calls.push_back("54 " + std::string(name));
    *script = Fonts(self).impliedScript;
    *mode = 0;
}

}  // namespace

RecordingFonts::RecordingFonts()
{
    // Clears the table before the slots are set, so those not assigned below stay null. Doing it
    // later would wipe the procedures.
    memset(&table, 0, sizeof table);
    object.table = &table;
    standard = reinterpret_cast<HostEncoding*>(&standardEncoding);
    fontOwn = reinterpret_cast<HostEncoding*>(&fontOwnEncoding);
    table.AddReference = AddReference;
    table.Release = Release;
    table.SetProperty = SetProperty;
    table.GetProperty = GetProperty;
    table.FindFont = FindFont;
    table.FindForRequest = FindForRequest;
    table.BuiltInEncoding = BuiltIn;
    table.NewEncoding = NewEncoding;
    table.ReleaseEncoding = ReleaseEncoding;
    table.FillEncoding = FillEncoding;
    table.CopyEncoding = CopyEncoding;
    table.NewMapping = NewMapping;
    table.ReleaseMapping = ReleaseMapping;
    table.MapCodes = MapCodes;
    table.PrepareGlyphs = PrepareGlyphs;
    table.LayoutGlyphs = LayoutGlyphs;
    table.BeginOutlines = BeginOutlines;
    table.EndOutlines = EndOutlines;
    table.NextOutline = NextOutline;
    table.InstallFont = InstallFont;
    table.HasCMap = HasCMap;
    table.WriteCMap = WriteCMap;
    table.WriteProgram = WriteProgram;
    table.ScriptOfName = ScriptOfName;
}

// Gives the same handle as FindFont for that name, but without adding to the log.
HostFont* RecordingFonts::FontOf(const std::string& name)
{
    auto found = byName.find(name);
    return found == byName.end() ? nullptr : reinterpret_cast<HostFont*>(&found->second);
}

int RecordingFonts::Count(const std::string& prefix) const
{
    int count = 0;
    // Matches the start of the text only, so "1" would count "11" and "12" calls as well; a space
    // after the number, as in "11 ", avoids that for calls with arguments.
    for (auto& call : calls) count += call.compare(0, prefix.size(), prefix) == 0;
    return count;
}

}  // namespace vrstest
