/*
 * Stands in for the host's graphics port and colour services by filling their slot tables with
 * static functions that write a text line to a log. A module gets a pointer to the first member of
 * a recording object, and the functions cast it back to reach the log, the CTM and the counters.
 * Group ports made by the colour services write to the same log as the page port, so a test sees
 * one sequence in call order. Reference counting, Query and the device and pattern space factories
 * leave no line. Tests read the log through CountLines and JoinLines.
 */
#include "pagereader/vrs/tests/RecordingPort.h"

#include <cstdio>
#include <cstdlib>

namespace vrstest {
namespace {

// The cast holds only while port stays the first member of RecordingPort; the overload below
// relies on object in the same way.
RecordingPort* Of(KGMPort* port) { return reinterpret_cast<RecordingPort*>(port); }
RecordingColours* Of(KGMColourServices* s) { return reinterpret_cast<RecordingColours*>(s); }

void Log(KGMPort* port, const std::string& line) { Of(port)->log->push_back(line); }

int32 HOSTMETHOD Query(KGMPort*, const void*, void** out)
{
    // Clears the out pointer before failing, so a caller that ignores the result finds null and
    // not an old value.
    if (out) *out = nullptr;
    return -1;
}
int32 HOSTMETHOD AddRef(KGMPort* port) { return ++Of(port)->references; }
int32 HOSTMETHOD Release(KGMPort* port)
{
    RecordingPort* p = Of(port);
    const int32 left = --p->references;
    // Only group ports are created with new. The page port is a member of RecordingColours, so its
    // count may reach 0 without a delete.
    if (left == 0 && p->group) delete p;
    return left;
}

#define PLAIN(name)                         \
    int32 HOSTMETHOD name(KGMPort* port)    \
    {                                       \
        Log(port, #name);                   \
        return 0;                           \
    }
PLAIN(NewPath)
PLAIN(ClosePath)
PLAIN(Clip)
PLAIN(EOClip)
PLAIN(Fill)
PLAIN(EOFill)
PLAIN(Stroke)
#undef PLAIN

int32 HOSTMETHOD GSave(KGMPort* port)
{
    RecordingPort* p = Of(port);
    // Copies all six CTM values. Of the graphics state only the matrix is kept; line width, colour
    // and the like exist just as log lines.
    p->saved.emplace_back(p->ctm, p->ctm + 6);
    Log(port, "GSave");
    return 0;
}
int32 HOSTMETHOD GRestore(KGMPort* port)
{
    RecordingPort* p = Of(port);
    // A GRestore without a matching GSave leaves the CTM alone but is still logged, so a test can
    // find the imbalance by counting lines.
    if (!p->saved.empty()) {
        for (int i = 0; i < 6; ++i) p->ctm[i] = p->saved.back()[i];
        p->saved.pop_back();
    }
    Log(port, "GRestore");
    return 0;
}
int32 HOSTMETHOD MoveTo(KGMPort* port, float x, float y)
{
    const float v[2] = {x, y};
    Log(port, "MoveTo" + Numbers(v, 2));
    return 0;
}
int32 HOSTMETHOD LineTo(KGMPort* port, float x, float y)
{
    const float v[2] = {x, y};
    Log(port, "LineTo" + Numbers(v, 2));
    return 0;
}
int32 HOSTMETHOD CurveTo(KGMPort* port, float a, float b, float c, float d, float e, float f)
{
    const float v[6] = {a, b, c, d, e, f};
    Log(port, "CurveTo" + Numbers(v, 6));
    return 0;
}
int32 HOSTMETHOD Concat(KGMPort* port, const float* m)
{
    // M applies before the CTM.
    RecordingPort* p = Of(port);
    const double* t = p->ctm;
    // The product goes to a temporary because every term reads the old CTM. With a CTM that scales
    // by 2 and an m that translates by (10, 0), r[4] is 10 x 2 + 0 = 20: the step is taken in the
    // scaled space.
    const double r[6] = {m[0] * t[0] + m[1] * t[2], m[0] * t[1] + m[1] * t[3], m[2] * t[0] + m[3] * t[2],
                         m[2] * t[1] + m[3] * t[3], m[4] * t[0] + m[5] * t[2] + t[4], m[4] * t[1] + m[5] * t[3] + t[5]};
    for (int i = 0; i < 6; ++i) p->ctm[i] = r[i];
    Log(port, "Concat" + Numbers(m, 6));
    return 0;
}
int32 HOSTMETHOD SetLineWidth(KGMPort* port, float w)
{
    Log(port, "SetLineWidth" + Numbers(&w, 1));
    return 0;
}
int32 HOSTMETHOD SetMiterLimit(KGMPort* port, float w)
{
    Log(port, "SetMiterLimit" + Numbers(&w, 1));
    return 0;
}
int32 HOSTMETHOD SetDash(KGMPort* port, float phase, int32 count, const float* lengths)
{
    // The count is written after an n, ahead of the lengths. With count 0 the lengths are not
    // read, so the pointer may then be null and a phase of 0 gives "SetDash 0 n0".
    Log(port, "SetDash" + Numbers(&phase, 1) + " n" + std::to_string(count) + Numbers(lengths, count));
    return 0;
}
int32 HOSTMETHOD SetLineCap(KGMPort* port, int32 v)
{
    Log(port, "SetLineCap " + std::to_string(v));
    return 0;
}
int32 HOSTMETHOD SetLineJoin(KGMPort* port, int32 v)
{
    Log(port, "SetLineJoin " + std::to_string(v));
    return 0;
}
int32 HOSTMETHOD SetStrokeFlag(KGMPort* port, uint8 v)
{
    // The uint8 is promoted to int here, so the log shows a number and not a character.
    Log(port, "SetStrokeFlag " + std::to_string(v));
    return 0;
}
int32 HOSTMETHOD SetPaintFlag(KGMPort* port, uint8 v)
{
    Log(port, "SetPaintFlag " + std::to_string(v));
    return 0;
}
std::string Band(const KGMImageBand* band, int32 flag)
{
    // Corners, colour kind, bits and flag in fixed order, such as " 0 256 100 512 k1 b24 f0". The
    // word decode is added only when the band has a decode array; its values are not logged.
    return " " + std::to_string(band->x0) + " " + std::to_string(band->y0) + " " + std::to_string(band->x1) + " " +
           std::to_string(band->y1) + " k" + std::to_string(band->colourKind) + " b" +
           std::to_string(band->bitsPerPixel) + " f" + std::to_string(flag) + (band->decode ? " decode" : "");
}
int32 HOSTMETHOD Image(KGMPort* port, const KGMImageBand* band, const float*, int32 flag)
{
    Log(port, "Image" + Band(band, flag));
    return 0;
}
int32 HOSTMETHOD ImageInSpace(KGMPort* port, const KGMImageBand* band, KGMColourSpace*, const float*, int32 flag)
{
    Log(port, "ImageInSpace" + Band(band, flag));
    return 0;
}
int32 HOSTMETHOD ShowText(KGMPort* port, const KGMTextRecord* text, int32 mode)
{
    Log(port, "ShowText m" + std::to_string(mode) + " flags " + std::to_string(text->flags) + " count " +
                  std::to_string(text->count));
    if (std::vector<ShownText>* shown = Of(port)->shown) {
        // The copied record still holds the caller's text pointer, which may be stale after the
        // call. Tests should read bytes or positions instead, which own their data.
        ShownText copy{*text, mode, {}, {}};
        if (text->flags & textFlagPositions) {
            const GlyphPosition* p = static_cast<const GlyphPosition*>(text->text);
            // With positions, count is in bytes and a GlyphPosition takes 16 of them: a count of
            // 48 copies 3 entries.
            copy.positions.assign(p, p + text->count / 16);
        } else if (text->count > 0) {
            copy.bytes.assign(static_cast<const char*>(text->text), text->count);
        }
        shown->push_back(copy);
    }
    return 0;
}

// The head comes first so that a KGMColourSpace pointer can be cast back to its Space. The owner
// must outlive the space, because the last release writes to it.
struct Space {
    KGMColourSpace head;
    int32 references;
    int32 kind;
    RecordingColours* owner;
};
int32 HOSTMETHOD SpaceAddRef(KGMColourSpace* space) { return ++reinterpret_cast<Space*>(space)->references; }
int32 HOSTMETHOD SpaceRelease(KGMColourSpace* space)
{
    Space* s = reinterpret_cast<Space*>(space);
    const int32 left = --s->references;
    if (left == 0) {
        // The owner's count has to drop before the delete, since the owner is reached through the
        // space.
        --s->owner->liveSpaces;
        delete s;
    }
    return left;
}
// The first slot is null: these spaces can be referenced and released, but not called through that
// slot.
const KGMColourSpaceProcs spaceProcs = {{nullptr, (void*)SpaceAddRef, (void*)SpaceRelease}};

int32 HOSTMETHOD SetColorSpace(KGMPort* port, KGMColourSpace* space)
{
    // Reads the kind through the Space cast, so the space must come from NewSpace and must not be
    // null. No reference is taken.
    Log(port, "SetColorSpace " + std::to_string(reinterpret_cast<Space*>(space)->kind));
    return 0;
}
int32 HOSTMETHOD SetColor(KGMPort* port, const float* values)
{
    // Four values are read whatever the current space is, so callers must pass an array of at
    // least four floats.
    Log(port, "SetColor" + Numbers(values, 4));
    return 0;
}
int32 HOSTMETHOD SetPattern(KGMPort* port, const KGMPatternRecord* pattern)
{
    Log(port, "SetPattern " + std::to_string(pattern->paintType) + Numbers(pattern->matrix, 6));
    return 0;
}

// Aborting makes a call to an unexpected slot end the test run at once, where a quiet 0 would let
// it pass unnoticed.
int32 HOSTMETHOD Unserved(KGMPort*)
{
    std::fprintf(stderr, "the recording port was called in a slot it does not serve\n");
    std::abort();
}

KGMPortProcs MakePortProcs()
{
    KGMPortProcs procs;
    // Fills the whole table first, as procs starts uninitialised; the assignments below then
    // replace the served slots. A new port function needs its own line here, or calls to it abort.
    for (void*& slot : procs.slots) slot = (void*)Unserved;
    procs.slots[portQuery] = (void*)Query;
    procs.slots[portAddReference] = (void*)AddRef;
    procs.slots[portRelease] = (void*)Release;
    procs.slots[portNewPath] = (void*)NewPath;
    procs.slots[portMoveTo] = (void*)MoveTo;
    procs.slots[portLineTo] = (void*)LineTo;
    procs.slots[portCurveTo] = (void*)CurveTo;
    procs.slots[portClosePath] = (void*)ClosePath;
    procs.slots[portClip] = (void*)Clip;
    procs.slots[portEOClip] = (void*)EOClip;
    procs.slots[portGSave] = (void*)GSave;
    procs.slots[portGRestore] = (void*)GRestore;
    procs.slots[portConcat] = (void*)Concat;
    procs.slots[portSetLineWidth] = (void*)SetLineWidth;
    procs.slots[portSetDash] = (void*)SetDash;
    procs.slots[portSetLineCap] = (void*)SetLineCap;
    procs.slots[portSetLineJoin] = (void*)SetLineJoin;
    procs.slots[portSetMiterLimit] = (void*)SetMiterLimit;
    procs.slots[portSetStrokeFlag] = (void*)SetStrokeFlag;
    procs.slots[portSetPaintFlag] = (void*)SetPaintFlag;
    procs.slots[portFill] = (void*)Fill;
    procs.slots[portEOFill] = (void*)EOFill;
    procs.slots[portStroke] = (void*)Stroke;
    procs.slots[portImage] = (void*)Image;
    procs.slots[portShowText] = (void*)ShowText;
    procs.slots[portSetColorSpace] = (void*)SetColorSpace;
    procs.slots[portSetColor] = (void*)SetColor;
    procs.slots[portImageInSpace] = (void*)ImageInSpace;
    procs.slots[portSetPattern] = (void*)SetPattern;
    return procs;
}
const KGMPortProcs portProcs = MakePortProcs();

// ---- colour services -------------------------------------------------------------------------

KGMColourSpace* NewSpace(RecordingColours* owner, int32 kind)
{
    // Refusal comes before the count, so liveSpaces covers only spaces really handed out. Each
    // starts with one reference, which the caller must release.
    if (owner->refuseSpaces) return nullptr;
    ++owner->liveSpaces;
    return &(new Space{{&spaceProcs}, 1, kind, owner})->head;
}
int32 HOSTMETHOD ColoursAddRef(KGMColourServices* s) { return ++Of(s)->references; }
int32 HOSTMETHOD ColoursRelease(KGMColourServices* s) { return --Of(s)->references; }
KGMColourSpace* HOSTMETHOD NewDevice(KGMColourServices* s, int32 kind) { return NewSpace(Of(s), kind); }
KGMColourSpace* HOSTMETHOD NewCalibrated(KGMColourServices* s, int32 kind, const float* params)
{
    // One function serves three slots, so the kind decides how many floats are read: 7 for
    // CalGray, 18 for CalRGB, 10 otherwise. The line is logged even when refuseSpaces makes the
    // answer null.
    const int n = kind == colourKindCalGray ? 7 : kind == colourKindCalRGB ? 18 : 10;
    Of(s)->log.push_back("NewSpace " + std::to_string(kind) + Numbers(params, n));
    return NewSpace(Of(s), kind);
}
KGMColourSpace* HOSTMETHOD NewIndexed(KGMColourServices* s, const KGMIndexedRecord* record)
{
    Of(s)->log.push_back("NewIndexed " + std::to_string(record->highest) + " c" +
                         std::to_string(record->baseComponents));
    return NewSpace(Of(s), colourKindIndexed);
}
KGMColourSpace* HOSTMETHOD NewPattern(KGMColourServices* s, KGMColourSpace*) { return NewSpace(Of(s), colourKindPattern); }
KGMPort* HOSTMETHOD NewGroup(KGMColourServices* s)
{
    RecordingColours* owner = Of(s);
    if (owner->refuseGroups) return nullptr;
    // The group gets the owner's log and shown list but a fresh identity CTM and an empty save
    // stack. The group flag lets Release delete it at count 0. A refused group leaves no log line.
    RecordingPort* group = new RecordingPort(&owner->log, &owner->shown);
    group->group = true;
    owner->log.push_back("NewGroupPort");
    return &group->port;
}
KGMColourServicesProcs MakeColourProcs()
{
    // Unlike the port's table, slots not set here stay null.
    KGMColourServicesProcs procs{};
    procs.slots[colourAddReference] = (void*)ColoursAddRef;
    procs.slots[colourRelease] = (void*)ColoursRelease;
    procs.slots[colourNewDeviceSpace] = (void*)NewDevice;
    procs.slots[colourNewCalRGB] = (void*)NewCalibrated;
    procs.slots[colourNewCalGray] = (void*)NewCalibrated;
    procs.slots[colourNewLab] = (void*)NewCalibrated;
    procs.slots[colourNewIndexed] = (void*)NewIndexed;
    procs.slots[colourNewPatternSpace] = (void*)NewPattern;
    procs.slots[colourNewGroupPort] = (void*)NewGroup;
    return procs;
}
const KGMColourServicesProcs colourProcs = MakeColourProcs();

}  // namespace

RecordingPort::RecordingPort(std::vector<std::string>* sharedLog, std::vector<ShownText>* sharedShown)
    : port{&portProcs}, log(sharedLog), shown(sharedShown)
{
}

RecordingColours::RecordingColours() : object{&colourProcs} {}
RecordingColours::~RecordingColours() = default;

std::string Numbers(const float* values, int n)
{
    std::string text;
    char buffer[32];
    for (int i = 0; i < n; ++i) {
        // %g keeps six significant digits, so 0.1f prints as 0.1 and 1234567 as 1.23457e+06.
        // Values that differ only beyond that look equal in the log.
        std::snprintf(buffer, sizeof buffer, " %g", values[i]);
        text += buffer;
    }
    return text;
}

int CountLines(const std::vector<std::string>& log, const std::string& prefix)
{
    int n = 0;
    // A plain prefix test: "SetColor" also counts the SetColorSpace lines, while "SetColor " with
    // the space counts colours alone.
    for (const std::string& line : log) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string JoinLines(const std::vector<std::string>& log, const std::vector<std::string>& prefixes)
{
    std::string text;
    for (const std::string& line : log) {
        bool take = prefixes.empty();
        // A line that matches several prefixes is still taken once, and the lines keep their log
        // order whatever the order of the prefixes.
        for (const std::string& p : prefixes) take = take || line.compare(0, p.size(), p) == 0;
        if (!take) continue;
        if (!text.empty()) text += " | ";
        text += line;
    }
    return text;
}

}  // namespace vrstest
