// VRSKGMDisplayServer: the VRS drawing calls into the host's graphics port.
#include "pagereader/vrs/VRSDisplay.h"
#include "pagereader/vrs/VRSFonts.h"

#include <math.h>
#include <string.h>

namespace {

// Turns display server calls into procedure calls on a KGMPort and keeps its own stack of states
// that mirrors the colour, line and matrix settings already sent, so that unchanged settings are
// not sent again. An object starts in BeginObject, which applies a path's matrix or prepares an
// image. Path calls then go straight to the port, while image rows gather into bands. EndObject
// does the painting and brings the port's matrix back. The port and the mirror must move together,
// so saves, restores and matrix changes go through SaveState, RestoreState and Concat unless a
// direct port save and restore encloses them.
typedef VRSKGMDisplayServer Server;

inline Server* Self(VRSDisplayServer* self) { return reinterpret_cast<Server*>(self); }
// The reference is good only until the depth changes: after SaveState or RestoreState it names a
// different entry from the current one, so fetch it again.
inline VRSDisplayState& Current(Server* s) { return s->states[s->depth]; }

// Slot picks the procedure at compile time. The argument types are deduced from the call, which is
// why callers cast arrays and record addresses to the const pointer the procedure takes.
template <int Slot, class... Args>
inline int32 Port(KGMPort* port, Args... args)
{
    return KGMPortProc<Slot>(port)(port, args...);
}


// Band rectangles travel as 16-bit integers.
constexpr int32 largestImageSide = 32767;

bool IsIdentity(const VRSMatrix& m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.h == 0 && m.v == 0;
}

// Singular, or so near it that undoing the matrix would lose the port's CTM.
bool Invertible(const VRSMatrix& m)
{
    // The products are taken in double, so large float entries do not overflow here. A matrix of a
    // 2, b 4, c 1, d 2 gives 2 * 2 - 4 * 1 = 0 and is refused; a NaN or infinite entry fails the
    // isfinite tests.
    const double det = (double)m.a * m.d - (double)m.b * m.c;
    return det != 0 && isfinite(det) && isfinite(m.h) && isfinite(m.v);
}

const double identityCtm[6] = {1, 0, 0, 1, 0, 0};

// out = m then t (m applied first), in double precision.
void ConcatModel(double t[6], const float* m)
{
    // Points are row vectors: x' = a x + c y + h. With t a scale by 2 and m a shift by (5, 0),
    // r[4] is 5 * 2 + 0 * 0 + 0 = 10, so the shift is scaled too. The result goes through r
    // because every entry of t is still needed while the products are formed.
    const double r[6] = {m[0] * t[0] + m[1] * t[2], m[0] * t[1] + m[1] * t[3], m[2] * t[0] + m[3] * t[2],
                         m[2] * t[1] + m[3] * t[3], m[4] * t[0] + m[5] * t[2] + t[4], m[4] * t[1] + m[5] * t[3] + t[5]};
    memcpy(t, r, sizeof r);
}

// The float matrix that takes the relative CTM back to the identity.
VRSResult InverseOf(const double t[6], float out[6])
{
    const double a = t[0], b = t[1], c = t[2], d = t[3], h = t[4], v = t[5];
    const double det = a * d - b * c;
    if (det == 0 || !isfinite(det)) return vrsNotInvertible;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    out[0] = (float)ia;
    out[1] = (float)ib;
    out[2] = (float)ic;
    out[3] = (float)id;
    // The shift is undone after the linear part. For {2, 0, 0, 4, 10, 20} the determinant is 8 and
    // the inverse is {0.5, 0, 0, 0.25, -5, -5}: the point (1, 1) goes to (12, 24) and back to (1,
    // 1).
    out[4] = (float)(-(h * ia + v * ic));
    out[5] = (float)(-(h * ib + v * id));
    return vrsOK;
}

VRSResult InverseOf(const VRSMatrix& m, float out[6])
{
    const double t[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
    return InverseOf(t, out);
}

// Changes the port's matrix and the model of it in one step. The model must see the same floats as
// the port, because EndPath computes its way back from the model alone.
void Concat(Server* s, const float* m)
{
    Port<portConcat>(s->port, m);
    ConcatModel(s->states[s->depth].ctm, m);
}

// ---- colour spaces and colours ---------------------------------------------------------------

// White and black points lie at the same offsets in the Cal and Lab records.
void CopyPoints(const VRSColorSpaceRecord* space, float white[3], float black[3])
{
    memcpy(white, space->cal.whitePoint, 3 * sizeof(float));
    memcpy(black, space->cal.blackPoint, 3 * sizeof(float));
}

// The host's space for a record; 28 for an unknown kind, 29 when the host
// makes none.
VRSResult NewHostSpace(Server* s, const VRSColorSpaceRecord* space, KGMColourSpace** out, int32 nesting = 0)
{
    *out = nullptr;
    // The limit ends the recursion on records that refer to each other. The outermost space has
    // nesting 0, so a space, its base and the base's base are accepted and a fourth level is
    // refused.
    if (!space || nesting > 2) return vrsFailed;
    KGMColourSpace* made = nullptr;
    switch (space->kind) {
    case vrsSpaceDeviceGray:
    case vrsSpaceDeviceRGB:
    case vrsSpaceDeviceCMYK: made = KGMNewDeviceSpace(s->colours, space->kind); break;
    case vrsSpaceCalGray: {
        KGMCalGrayParams p;
        CopyPoints(space, p.whitePoint, p.blackPoint);
        p.gamma = space->cal.gamma[0];
        made = KGMNewCalibrated(s->colours, colourNewCalGray, space->kind, &p.whitePoint[0]);
        break;
    }
    case vrsSpaceCalRGB: {
        KGMCalRGBParams p;
        CopyPoints(space, p.whitePoint, p.blackPoint);
        memcpy(p.gamma, space->cal.gamma, sizeof p.gamma);
        memcpy(p.matrix, space->cal.matrix, sizeof p.matrix);
        made = KGMNewCalibrated(s->colours, colourNewCalRGB, space->kind, &p.whitePoint[0]);
        break;
    }
    case vrsSpaceLab: {
        KGMLabParams p;
        CopyPoints(space, p.whitePoint, p.blackPoint);
        memcpy(p.range, space->lab.range, sizeof p.range);
        made = KGMNewCalibrated(s->colours, colourNewLab, space->kind, &p.whitePoint[0]);
        break;
    }
    case vrsSpaceIndexed: {
        KGMColourSpace* base;
        const VRSResult result = NewHostSpace(s, space->indexed.base, &base, nesting + 1);
        // Nothing has been made at this level yet, so a failed base can be returned without any
        // release.
        if (result != vrsOK) return result;
        const KGMIndexedRecord record = {base, space->indexed.highest, space->indexed.baseComponents,
                                         space->indexed.lookup};
        made = KGMNewIndexed(s->colours, &record);
        // The reference made for the base is dropped here whether or not the indexed space was
        // made; only the outer space is handed to the caller, who must release it.
        KGMReleaseSpace(base);
        break;
    }
    case vrsSpacePattern: {
        KGMColourSpace* underlying = nullptr;
        if (space->pattern.underlying) {
            // A two-word {0, kind} record: only the device and calibrated
            // kinds' defaults are needed, which the kind alone gives.
            VRSColorSpaceRecord plain;
            VRSColorSpacePreset(&plain, static_cast<const int32*>(space->pattern.underlying)[1]);
            const VRSResult result = NewHostSpace(s, &plain, &underlying, nesting + 1);
            if (result != vrsOK) return result;
        }
        // The underlying space stays NULL when the record names none, and the pattern space is
        // then made without one.
        made = KGMNewPatternSpace(s->colours, underlying);
        if (underlying) KGMReleaseSpace(underlying);
        break;
    }
    default: return vrsFailed;
    }
    if (!made) return vrsNoMemory;
    *out = made;
    return vrsOK;
}

// Sends the space to the port but leaves the mirrored state alone. SetPaint records the change
// itself, and SendBand calls this between a port save and restore, where the mirror must not
// change.
VRSResult SetColorSpace(Server* s, const VRSColorSpaceRecord* space)
{
    KGMColourSpace* host;
    const VRSResult result = NewHostSpace(s, space, &host);
    if (result != vrsOK) return result;
    Port<portSetColorSpace>(s->port, host);
    KGMReleaseSpace(host);
    return vrsOK;
}

bool SpaceChanged(const VRSColorSpaceRecord* state, const VRSColorSpaceRecord* wanted)
{
    // Kinds 0 to 2 have no parameters, so equal kinds mean equal spaces. Other kinds are told
    // apart by identifier, and 0 means no identity: two records with identifier 0 count as
    // different even when their contents match.
    if (wanted->kind >= 0 && wanted->kind <= 2) return wanted->kind != state->kind;
    return wanted->identifier == 0 || wanted->identifier != state->identifier;
}

// 1 equal, 0 different, -1 a kind whose colours cannot be compared.
int SameComponents(const VRSColorRecord& a, const VRSColorRecord& b, int32 kind)
{
    if (kind == vrsSpaceIndexed) return a.index == b.index;
    const int32 n = VRSComponentsOfKind(kind);
    if (n == 0) return -1;
    // The comparison is by bits, so 0 and -0 count as different. That costs only one needless call
    // to the port.
    return memcmp(a.values, b.values, n * sizeof(float)) == 0;
}

// Makes a colour current on the port, with its space first if that changed. The mirror is written
// only after the calls have been made, so a space that cannot be built leaves the old state on
// record.
VRSResult SetPaint(Server* s, const VRSColorRecord* colour)
{
    if (!colour->space) return vrsFailed;
    VRSDisplayState& state = Current(s);
    const VRSColorSpaceRecord* space = colour->space;
    if (SpaceChanged(&state.space, space)) {
        const VRSResult result = SetColorSpace(s, space);
        if (result != vrsOK) return result;
    } else {
        const int same = SameComponents(state.colour, *colour, space->kind);
        // The port already has this colour in this space, so nothing is sent.
        if (same == 1) return vrsOK;
        if (same < 0) return vrsFailed;
    }
    if (space->kind == vrsSpacePattern) {
        // An uncoloured cell has no colour of its own, so the colour to paint it with must be sent
        // before the pattern.
        if (!colour->pattern.coloured) Port<portSetColor>(s->port, colour->pattern.underlying);
        KGMPatternRecord record;
        record.cell = reinterpret_cast<KGMPort*>(static_cast<uintptr_t>(colour->pattern.group));
        record.paintType = colour->pattern.coloured ? kgmPatternColoured : kgmPatternUncoloured;
        memcpy(record.bbox, colour->pattern.box, sizeof record.bbox);
        record.xStep = colour->pattern.xStep;
        record.yStep = colour->pattern.yStep;
        memcpy(record.matrix, &colour->pattern.matrix, sizeof record.matrix);
        Port<portSetPattern>(s->port, (const KGMPatternRecord*)&record);
    } else {
        Port<portSetColor>(s->port, (const float*)colour->values);
    }
    state.colour = *colour;
    state.space = *space;
    // The copied colour still points at the caller's space record, which may not outlive the
    // object. It is turned to the copy held in this state.
    state.colour.space = &state.space;
    return vrsOK;
}

VRSResult SetPaintFlag(Server* s, uint8 flag)
{
    VRSDisplayState& state = Current(s);
    if (flag != state.paintFlag) {
        Port<portSetPaintFlag>(s->port, flag);
        state.paintFlag = flag;
    }
    return vrsOK;
}

// Sends the stroke colour and then only those line settings that differ from the mirror. The
// colour goes first because it is the one step that can fail, and a failure then leaves the line
// settings untouched.
VRSResult SetStroke(Server* s, const VRSObjectRecord* record)
{
    VRSResult result = SetPaint(s, &record->colours.stroke);
    if (result != vrsOK) return result;
    VRSDisplayState& state = Current(s);
    SetPaintFlag(s, record->colours.strokeFlags[0]);
    if (record->colours.strokeFlags[1] != state.strokeFlag) {
        Port<portSetStrokeFlag>(s->port, record->colours.strokeFlags[1]);
        state.strokeFlag = record->colours.strokeFlags[1];
    }
    if (record->lineWidth != state.lineWidth) {
        Port<portSetLineWidth>(s->port, record->lineWidth);
        state.lineWidth = record->lineWidth;
    }
    if (record->lineCap != state.lineCap) {
        Port<portSetLineCap>(s->port, record->lineCap);
        state.lineCap = record->lineCap;
    }
    if (record->lineJoin != state.lineJoin) {
        Port<portSetLineJoin>(s->port, record->lineJoin);
        state.lineJoin = record->lineJoin;
    }
    if (record->miterLimit != state.miterLimit) {
        Port<portSetMiterLimit>(s->port, record->miterLimit);
        state.miterLimit = record->miterLimit;
    }
    int32 count = record->dashCount;
    if (count < 0) count = 0;
    // The count is held to 0 to 11 before it is used as a length for memcmp, for the port and for
    // memcpy, so a record claiming 20 dashes sends its first 11.
    if (count > 11) count = 11;
    const bool sameDash = count == state.dashCount && record->dashPhase == state.dashPhase &&
                          memcmp(record->dashes, state.dashes, count * sizeof(float)) == 0;
    if (!sameDash) {
        Port<portSetDash>(s->port, record->dashPhase, count, (const float*)record->dashes);
        state.dashCount = count;
        state.dashPhase = record->dashPhase;
        memcpy(state.dashes, record->dashes, count * sizeof(float));
    }
    return vrsOK;
}

// ---- states and groups -------------------------------------------------------------------------

VRSResult VRSMETHOD Nothing(VRSDisplayServer*, int32) { return vrsOK; }
VRSResult VRSMETHOD Reserved(VRSDisplayServer*) { return vrsOK; }
VRSResult VRSMETHOD Comment(VRSDisplayServer*, VRSStream*) { return vrsOK; }

VRSResult VRSMETHOD BeginJob(VRSDisplayServer* self, int32)
{
    Server* s = Self(self);
    s->depth = 0;
    VRSDisplayState& state = s->states[0];
    memset(&state, 0, sizeof state);
    // No space has kind -1, so the first SetPaint of a job finds a change and sends both space and
    // colour, even for device gray.
    state.space.kind = -1;
    state.colour.space = &state.space;
    // These values and the zeroes around them are taken to be what the port has already: a first
    // stroke of width 1 sends no width at all.
    state.lineWidth = 1.0f;
    state.miterLimit = 10.0f;
    memcpy(state.ctm, identityCtm, sizeof identityCtm);
    return vrsOK;
}

VRSResult VRSMETHOD SaveState(VRSDisplayServer* self, int32)
{
    Server* s = Self(self);
    // The new state goes to depth + 1, so the last entry of the array must still be free. The test
    // comes before the port is saved to keep both stacks the same height.
    if (s->depth >= vrsDisplayStates - 1) return vrsNestingLimit;
    Port<portGSave>(s->port);
    s->states[s->depth + 1] = s->states[s->depth];
    ++s->depth;
    // The structure copy left this pointer aimed at the space in the state below. Without the
    // change, a later SetPaint here would leave the two levels sharing one space record.
    Current(s).colour.space = &Current(s).space;
    return vrsOK;
}

VRSResult VRSMETHOD RestoreState(VRSDisplayServer* self, int32)
{
    Server* s = Self(self);
    if (s->depth == 0) return vrsNestingLimit;
    Port<portGRestore>(s->port);
    // Dropping the depth is enough, since the state below was not touched while the upper one was
    // current and still describes what the port returns to.
    --s->depth;
    return vrsOK;
}

// Redirects drawing into a new group port. The matrix model is put aside in groupCtm and starts
// again at the identity, because the new port has seen none of the matrices sent to the old one.
VRSResult VRSMETHOD BeginGroup(VRSDisplayServer* self, int32)
{
    Server* s = Self(self);
    if (s->groupDepth >= vrsDisplayGroups) return vrsNestingLimit;
    KGMPort* group = KGMNewGroupPort(s->colours);
    if (!group) return vrsNoMemory;
    s->groups[++s->groupDepth] = group;
    s->port = group;
    memcpy(s->groupCtm[s->groupDepth], Current(s).ctm, sizeof Current(s).ctm);
    memcpy(Current(s).ctm, identityCtm, sizeof identityCtm);
    return vrsOK;
}

VRSResult VRSMETHOD EndGroup(VRSDisplayServer* self, int32, void** out)
{
    Server* s = Self(self);
    if (s->groupDepth == 0) return vrsStackEmpty;
    // With out given, the caller takes over the group port's reference and gives it back through
    // ReleaseObject; otherwise it is dropped here.
    if (out) *out = s->port;
    else Port<portRelease>(s->port);
    memcpy(Current(s).ctm, s->groupCtm[s->groupDepth], sizeof Current(s).ctm);
    s->groups[s->groupDepth--] = nullptr;
    // Entry 0 holds the base port, so leaving the outermost group, from depth 1 to 0, returns
    // drawing to the page.
    s->port = s->groups[s->groupDepth];
    return vrsOK;
}

VRSResult VRSMETHOD ReleaseObject(VRSDisplayServer*, int32, void* object)
{
    // The objects handed out are group ports (EndGroup).
    if (object) Port<portRelease>(static_cast<KGMPort*>(object));
    return vrsOK;
}

// ---- paths -------------------------------------------------------------------------------------

VRSResult VRSMETHOD MoveTo(VRSDisplayServer* self, const float p[2])
{
    Port<portMoveTo>(Self(self)->port, p[0], p[1]);
    return vrsOK;
}
VRSResult VRSMETHOD LineTo(VRSDisplayServer* self, const float p[2])
{
    Port<portLineTo>(Self(self)->port, p[0], p[1]);
    return vrsOK;
}
VRSResult VRSMETHOD CurveTo(VRSDisplayServer* self, const float p[6])
{
    Port<portCurveTo>(Self(self)->port, p[0], p[1], p[2], p[3], p[4], p[5]);
    return vrsOK;
}
VRSResult VRSMETHOD ClosePath(VRSDisplayServer* self, const float*)
{
    Port<portClosePath>(Self(self)->port);
    return vrsOK;
}

// Paints in the order fill, stroke, clip, and stops painting at the first failure. The matrix is
// still undone at the end after such a failure, since BeginObject has applied it in any case.
VRSResult EndPath(Server* s, const VRSObjectRecord* record)
{
    const int32 flags = record->flags;
    const bool fill = flags & vrsObjectFill, stroke = flags & vrsObjectStroke, clip = flags & vrsObjectClip;
    VRSResult answer = vrsOK;
    if (fill) {
        // Painting uses up the current path, so when a stroke or clip follows, the fill runs
        // between a save and a restore that bring the path back. The fill colour goes with the
        // restore too.
        const bool save = stroke || clip;
        VRSResult result = save ? SaveState(reinterpret_cast<VRSDisplayServer*>(s), 0) : vrsOK;
        const bool saved = save && result == vrsOK;
        if (result == vrsOK) result = SetPaint(s, &record->colours.fill);
        if (result == vrsOK) result = SetPaintFlag(s, record->colours.fillFlag);
        if (result == vrsOK) {
            if (flags & vrsObjectEvenOdd) Port<portEOFill>(s->port);
            else Port<portFill>(s->port);
        }
        if (saved) RestoreState(reinterpret_cast<VRSDisplayServer*>(s), 0);
        answer = result;
    }
    if (stroke && answer == vrsOK) {
        // Here only a clip can follow, so a stroke without one runs unsaved and its settings stay
        // in the mirror for the next object.
        VRSResult result = clip ? SaveState(reinterpret_cast<VRSDisplayServer*>(s), 0) : vrsOK;
        const bool saved = clip && result == vrsOK;
        if (result == vrsOK) result = SetStroke(s, record);
        if (result == vrsOK) Port<portStroke>(s->port);
        if (saved) RestoreState(reinterpret_cast<VRSDisplayServer*>(s), 0);
        answer = result;
    }
    if (clip && answer == vrsOK) {
        if (flags & vrsObjectEvenOddClip) Port<portEOClip>(s->port);
        else Port<portClip>(s->port);
        // Clipping leaves the path in place; without this the next object would add its segments
        // to it.
        Port<portNewPath>(s->port);
    }
    if (!s->pathIdentity) {
        float inverse[6];
        // Inverts the whole model, not just the record's matrix, so that rounding does not pile
        // up. After a scale by 3 the float inverse 0.33333334 leaves the model at about
        // 1.00000003, and the next object with a matrix has that remainder cancelled along with
        // its own.
        const VRSResult result = InverseOf(Current(s).ctm, inverse);
        if (result == vrsOK) {
            Concat(s, inverse);
        } else if (answer == vrsOK) {
            // An earlier painting error takes precedence over this one.
            answer = result;
        }
    }
    return answer;
}

// ---- images ------------------------------------------------------------------------------------

void SendBand(Server* s, const uint8* rows, int32 count)
{
    if (s->imageDone || count <= 0) return;
    // BeginImage starts rowsSent at minus bandRows, so with 16 rows to a band the first band
    // starts at row 0 and the second at 16. This counts on every band but the last being full.
    s->rowsSent += s->bandRows;
    const VRSImageFields& fields = s->image->image.fields;
    const float x0 = 0, y0 = (float)s->rowsSent, x1 = (float)fields.width, y1 = (float)(s->rowsSent + count);
    s->band.x0 = (int16)x0;
    s->band.y0 = (int16)y0;
    s->band.x1 = (int16)x1;
    s->band.y1 = (int16)y1;
    s->band.rows = rows;
    // A single row of four-component, 32-bit pixels that are all alike is drawn as one filled
    // rectangle instead of an image.
    if (s->uniformTest && s->band.bitsPerPixel == 32 && s->band.colourKind == kgmImageFourComponents) {
        const int32 pixels = s->band.x1 - s->band.x0;
        uint32 first;
        memcpy(&first, rows, 4);
        bool uniform = true;
        for (int32 i = 1; i < pixels && uniform; ++i) uniform = memcmp(rows + 4 * i, &first, 4) == 0;
        if (uniform) {
            VRSColorSpaceRecord cmyk;
            VRSColorSpacePreset(&cmyk, vrsSpaceDeviceCMYK);
            // The port is saved directly, without SaveState: the colour and matrix sent below are
            // not entered in the mirror, and the matching restore takes them off the port again.
            Port<portGSave>(s->port);
            if (SetColorSpace(s, &cmyk) == vrsOK) {
                // Bytes 0 to 255 become 0 to 1, so a row of 0, 0, 0, 255 fills with 0, 0, 0, 1.
                const float values[4] = {rows[0] / 255.0f, rows[1] / 255.0f, rows[2] / 255.0f, rows[3] / 255.0f};
                Port<portSetColor>(s->port, values);
                // The corners below are in image rows and columns; this matrix takes them into the
                // space where the record's matrix applies.
                Port<portConcat>(s->port, (const float*)s->inverseImage);
                Port<portMoveTo>(s->port, x0, y0);
                Port<portLineTo>(s->port, x0, y1);
                Port<portLineTo>(s->port, x1, y1);
                Port<portLineTo>(s->port, x1, y0);
                Port<portClosePath>(s->port);
                Port<portFill>(s->port);
            }
            Port<portGRestore>(s->port);
            s->imageDone = 1;
            return;
        }
    }
    const int32 flag = s->stencil ? kgmImageStencil : 0;
    if (s->imageSpace)
        Port<portImageInSpace>(s->port, (const KGMImageBand*)&s->band, s->imageSpace, (const float*)s->inverseImage,
                               flag);
    else
        Port<portImage>(s->port, (const KGMImageBand*)&s->band, (const float*)s->inverseImage, flag);
}

// Frees what BeginImage acquired and marks no image as open. The pointers are cleared, so calling
// it with nothing open, as Destroy may, does nothing. It does not restore the graphics state; that
// is left to the caller.
void EndImageState(Server* s)
{
    if (s->bandBuffer) {
        VRSFree(s->head.memory, s->bandBuffer);
        s->bandBuffer = nullptr;
    }
    if (s->imageSpace) {
        KGMReleaseSpace(s->imageSpace);
        s->imageSpace = nullptr;
    }
    s->image = nullptr;
}

// Opens an image: checks it, saves the state, applies its matrix and prepares the band that
// SendBand fills in. The record is kept by pointer and read again for each band, so it must stay
// valid until EndObject.
VRSResult BeginImage(Server* s, VRSObjectRecord* record)
{
    const VRSImageFields& fields = record->image.fields;
    // Everything that can refuse the image is checked before the port is touched.
    if (fields.rowBytes <= 0 || fields.width <= 0 || fields.height <= 0 || fields.width > largestImageSide ||
        fields.height > largestImageSide)
        return vrsFailed;
    int16 colourKind;
    switch (fields.components) {
    case 1: colourKind = kgmImageOneComponent; break;
    case 3: colourKind = kgmImageThreeComponents; break;
    case 4: colourKind = kgmImageFourComponents; break;
    default: return vrsFailed;
    }
    float inverse[6];
    if (InverseOf(fields.matrix, inverse) != vrsOK || !Invertible(record->matrix)) return vrsNotInvertible;
    const bool stencil = record->flags == vrsObjectStencil;
    KGMColourSpace* space = nullptr;
    if (!stencil && record->colours.fill.space) {
        const VRSResult result = NewHostSpace(s, record->colours.fill.space, &space);
        if (result != vrsOK) return result;
    }
    if (SaveState(reinterpret_cast<VRSDisplayServer*>(s), 0) != vrsOK) {
        // The space made above belongs to this function until it is stored in imageSpace, so it
        // has to be released by hand here.
        if (space) KGMReleaseSpace(space);
        return vrsNestingLimit;
    }
    s->bandRows = (int16)(vrsBandBufferSize / (uint32)fields.rowBytes);
    s->bandBuffer = nullptr;
    if (s->bandRows > 1) s->bandBuffer = static_cast<uint8*>(VRSAllocate(s->head.memory, vrsBandBufferSize));
    // Without a buffer, because rows are too long or memory is short, each row is sent directly as
    // a band of one. This must be settled before rowsSent is derived from bandRows.
    if (!s->bandBuffer) s->bandRows = 1;
    s->rowsBuffered = 0;
    s->rowsSent = -s->bandRows;
    s->image = record;
    s->imageSpace = space;
    s->stencil = stencil;
    s->imageDone = 0;
    s->uniformTest = fields.height == 1 && fields.decode == nullptr;
    // This comes after SaveState, so the restore in EndImage takes the matrix off both the port
    // and the model and no inverse is needed.
    Concat(s, &record->matrix.a);
    if (stencil) {
        // A stencil is painted in the current fill colour, which must therefore be set before the
        // first band. On failure both the buffers and the saved state are given up, so the caller
        // sees no open image.
        const VRSResult result = SetPaint(s, &record->colours.fill);
        if (result != vrsOK) {
            EndImageState(s);
            RestoreState(reinterpret_cast<VRSDisplayServer*>(s), 0);
            return result;
        }
    }
    memcpy(s->inverseImage, inverse, sizeof inverse);
    memset(&s->band, 0, sizeof s->band);
    s->band.rowBytes = fields.rowBytes;
    s->band.colourKind = colourKind;
    // With 8 bits and 4 components this is 32, the depth SendBand looks for in its uniform test.
    s->band.bitsPerPixel = (int16)(fields.bitsPerComponent * fields.components);
    s->band.decode = fields.decode;
    return vrsOK;
}

VRSResult VRSMETHOD ImageRows(VRSDisplayServer* self, int32, const uint8* row)
{
    Server* s = Self(self);
    if (!s->image || !row) return vrsFailed;
    const uint32 rowBytes = (uint32)s->band.rowBytes;
    if (!s->bandBuffer) {
        // The caller's row is passed on as it is, without a copy.
        SendBand(s, row, 1);
        return vrsOK;
    }
    // A full buffer is sent only when another row arrives. The last band, full or not, is
    // therefore always left for EndImage to send.
    if (s->rowsBuffered >= s->bandRows) {
        SendBand(s, s->bandBuffer, s->rowsBuffered);
        s->rowsBuffered = 0;
    }
    memcpy(s->bandBuffer + rowBytes * s->rowsBuffered, row, rowBytes);
    ++s->rowsBuffered;
    return vrsOK;
}

VRSResult EndImage(Server* s)
{
    if (!s->image) return vrsFailed;
    // The remaining rows must go out before EndImageState frees the buffer and the space they are
    // drawn with.
    if (s->bandBuffer && s->rowsBuffered > 0) SendBand(s, s->bandBuffer, s->rowsBuffered);
    s->rowsBuffered = 0;
    EndImageState(s);
    return RestoreState(reinterpret_cast<VRSDisplayServer*>(s), 0);
}

// ---- text --------------------------------------------------------------------------------------

// What a text object asks for, from its record.
struct TextRequest {
    // NULL when the record carries only a font name; DrawText then refuses the run.
    VRSFontServer* font;
    VRSEncodingServer* encoding;     // or NULL: the font's own
    char fontName[vrsFontNameBytes];
    VRSMatrix matrix;                // the text matrix at the font size
    float charSpacing, wordSpacing;  // text-space units over the font size
    int32 count;
    // Borrowed from the record, not copied.
    const uint8* bytes;
};

void TextRequestOf(const VRSObjectRecord* record, TextRequest* request)
{
    const VRSTextFields& run = record->textRun;
    request->font = static_cast<VRSFontServer*>(record->text.font);
    request->encoding = static_cast<VRSEncodingServer*>(record->text.encoding);
    if (request->font) {
        request->font->table->GetHostName(request->font, request->fontName);
    } else {
        // A name that fills its field without a terminator is cut at 127 characters, leaving room
        // for the zero.
        const size_t length = strnlen(run.fontName, vrsFontNameBytes - 1);
        memcpy(request->fontName, run.fontName, length);
        request->fontName[length] = 0;
    }
    request->fontName[vrsFontNameBytes - 1] = 0;
    const float size = (float)run.size;
    request->matrix = run.matrix;
    // Only the linear part is scaled; the shift h, v is the start position and does not depend on
    // the font size.
    request->matrix.a *= size;
    request->matrix.b *= size;
    request->matrix.c *= size;
    request->matrix.d *= size;
    // Spacings come in thousandths. A value of 50 becomes 0.05, which the matrix for size 12 turns
    // into 0.6 units between characters.
    request->charSpacing = (float)run.charSpacing * 0.001f;
    request->wordSpacing = (float)run.wordSpacing * 0.001f;
    request->count = run.byteCount;
    request->bytes = run.bytes;
}

constexpr uint8 carriageReturn = 13;
constexpr uint32 spaceCode = 32;
constexpr int32 writingScriptRoman = 1;  // font server slot 7
constexpr int32 fontKindVertical = 2;    // font server slot 8

// An object's answer to one of the host identifiers; NULL when refused.
void* HostHandle(void* object, const VRSIdentifier* id)
{
    void* answer = nullptr;
    if (VRSSlots(object)->Query(object, id, &answer) != vrsOK) return nullptr;
    return answer;
}

// The vector (x, y) of glyph space (y down) through the text record's matrix.
void ThroughTextMatrix(const KGMTextRecord& text, float x, float y, float out[2])
{
    // The record stores -c and -d, so a y of -s comes out as (c s, d s). PlaceGlyphs uses this for
    // vertical text.
    out[0] = text.a * x + text.minusC * y;
    out[1] = text.b * x + text.minusD * y;
}

// Positions for the first count bytes of the text, from the host's string
// context with the spacings added: s->positions, and the text record
// pointing at them.
VRSResult PlaceGlyphs(Server* s, FontServices* services, const TextRequest& request, int32 count, bool vertical,
                      bool roman)
{
    KGMTextRecord& text = s->text;
    // One block: 16 bytes of position and one of code length per byte of text.
    constexpr uint32 bytesPerCharacter = sizeof(GlyphPosition) + 1;
    // Dividing the limit keeps count * 17 from overflowing. Ten bytes of text take 170 bytes:
    // positions in the first 160 and code lengths from offset 160 on.
    if ((uint32)count > vrsLargestBlock / bytesPerCharacter) return vrsNoMemory;
    uint8* block = static_cast<uint8*>(VRSAllocate(s->head.memory, (uint32)count * bytesPerCharacter));
    if (!block) return vrsNoMemory;
    // Stored in the server at once, so that each early return below leaves the block to be freed
    // by the next DrawText or by Destroy.
    s->positions = reinterpret_cast<GlyphPosition*>(block);
    uint8* lengths = block + sizeof(GlyphPosition) * (uint32)count;
    const FontServicesTable* slots = VRSFontSlots(services);
    HostStringContext* context =
        slots->OpenContext(services, text.font, &text.a, text.designVector, text.encoding, vertical ? 1 : 0);
    if (!context) return vrsFontUnusable;
    float charVector[2], wordVector[2];
    if (vertical) {
        ThroughTextMatrix(text, 0, -request.charSpacing, charVector);
        ThroughTextMatrix(text, 0, -request.wordSpacing, wordVector);
    } else {
        ThroughTextMatrix(text, request.charSpacing, 0, charVector);
        ThroughTextMatrix(text, request.wordSpacing, 0, wordVector);
    }
    const uint8* bytes = request.bytes;
    float x = text.startX, y = text.startY;
    int32 placed = 0, at = 0;
    while (at < count) {
        int32 length = 0;
        const uint32 code = slots->NextCode(services, context, bytes + at, count - at, &length);
        // A context that takes no byte, or more than are left, would never end the walk.
        if (length <= 0 || length > count - at) break;
        // Each code takes at least one byte of text, so placed stays below count and the block
        // cannot overrun.
        GlyphPosition& position = s->positions[placed];
        position.x = x;
        position.y = y;
        position.code = code;
        position.unused = 0;
        float advanceX = 0, advanceY = 0;
        slots->AdvanceOf(services, context, code, &advanceX, &advanceY, 0, 0, 0);
        // The pen moves by the glyph's advance plus the spacing: from x = 100, an advance of 6 and
        // a spacing of 0.6 put the next glyph at 106.6.
        x += advanceX + charVector[0];
        y += advanceY + charVector[1];
        // Word spacing applies to a one-byte code 32 only; a longer code with the value 32 does
        // not get it.
        if (length == 1 && code == spaceCode) {
            x += wordVector[0];
            y += wordVector[1];
        }
        lengths[placed++] = (uint8)length;
        at += length;
    }
    slots->CloseContext(services, context);
    if (!roman) {
        // Roman text lost its trailing carriage returns before the walk.
        while (placed > 0 && lengths[placed - 1] == 1 && bytes[at - 1] == carriageReturn) {
            // Only one-byte codes are dropped. In multi-byte text a 13 may be the last byte of a
            // longer code, which is why this waits until the walk has recorded the lengths.
            --placed;
            --at;
        }
    }
    text.text = s->positions;
    // The count is in bytes when positions are sent: 10 glyphs give 160.
    text.count = (int32)sizeof(GlyphPosition) * placed;
    text.flags |= textFlagPositions;
    return vrsOK;
}

// The text record for the request, then PortShowText in mode (1 fill, 2
// stroke, 4 clip). Any failure before the port is told shows nothing.
VRSResult DrawText(Server* s, const TextRequest& request, int32 mode)
{
    if (s->positions) {
        // The previous run's positions were kept because the text record points at them; they are
        // freed before a new record is built.
        VRSFree(s->head.memory, s->positions);
        s->positions = nullptr;
    }
    VRSFontServer* font = request.font;
    if (!font) return vrsFontUnusable;
    if (request.count < 0 || (request.count > 0 && !request.bytes)) return vrsFailed;
    KGMTextRecord& text = s->text;
    // Clearing the record also drops its old pointers, so fields not set below are zero and not
    // left over from the last run.
    memset(&text, 0, sizeof text);
    FontServices* services = static_cast<FontServices*>(HostHandle(font, &vrsIdFontServices));
    if (!services) return vrsFontUnusable;
    text.token = VRSFontSlots(services)->Token(services);
    text.font = static_cast<HostFont*>(HostHandle(font, &vrsIdHostFont));
    if (!text.font) return vrsFontUnusable;
    if (request.encoding) {
        text.encoding = static_cast<HostEncoding*>(HostHandle(request.encoding, &vrsIdHostEncoding));
        if (!text.encoding) return vrsFontUnusable;
    }
    const VRSMatrix& m = request.matrix;
    text.text = request.bytes;
    text.count = request.count;
    text.a = m.a;
    text.b = m.b;
    text.minusC = -m.c;
    text.minusD = -m.d;
    text.startX = m.h;
    text.startY = m.v;
    // Goes in as the room in s->design and comes back as the number of values, which is then held
    // to that room. The array is in the server, so the record's pointer to it outlasts this call.
    int32 designCount = vrsDesignValues;
    font->table->GetDesignVector(font, &designCount, s->design);
    if (designCount < 0) designCount = 0;
    if (designCount > vrsDesignValues) designCount = vrsDesignValues;
    text.designCount = designCount;
    text.designVector = designCount ? s->design : nullptr;
    const bool vertical = font->table->GetFontKind(font) == fontKindVertical;
    // Set before PlaceGlyphs, which adds its positions flag to this value.
    text.flags = textFlagBase | (vertical ? textFlagVertical : 0);
    const bool roman = font->table->GetWritingScript(font) == writingScriptRoman;
    int32 count = request.count;
    if (roman) {
        while (count > 0 && request.bytes[count - 1] == carriageReturn) --count;
        // Trailing carriage returns are cut by count alone, so the caller's text is not altered.
        text.count = count;
    }
    const bool spaced = request.charSpacing != 0 || request.wordSpacing != 0;
    // Unspaced roman text goes to the port as plain bytes. Other scripts are placed glyph by glyph
    // even without spacing, which is also where their trailing carriage returns are removed.
    if ((spaced || !roman) && count > 0) {
        const VRSResult result = PlaceGlyphs(s, services, request, count, vertical, roman);
        if (result != vrsOK) return result;
    }
    Port<portShowText>(s->port, (const KGMTextRecord*)&text, mode);
    return vrsOK;
}

// Draws the run once for each of fill, stroke and clip that its flags ask for. DrawText builds the
// text record anew each time, and a failed step skips the later ones.
VRSResult EndText(Server* s, const VRSObjectRecord* record)
{
    TextRequest request;
    TextRequestOf(record, &request);
    const int32 flags = record->flags;
    VRSResult result = vrsOK;
    if (flags & vrsObjectFill) {
        result = SetPaint(s, &record->colours.fill);
        if (result == vrsOK) result = SetPaintFlag(s, record->colours.fillFlag);
        if (result == vrsOK) result = DrawText(s, request, textRecordFill);
    }
    if ((flags & vrsObjectStroke) && result == vrsOK) {
        result = SetStroke(s, record);
        if (result == vrsOK) result = DrawText(s, request, textRecordStroke);
    }
    if ((flags & vrsObjectClip) && result == vrsOK) DrawText(s, request, textRecordClip);
    // A run the host cannot draw is left out; the page goes on.
    return vrsOK;
}

// ---- objects -------------------------------------------------------------------------------------

VRSResult VRSMETHOD BeginObject(VRSDisplayServer* self, int32, VRSObjectRecord* record)
{
    Server* s = Self(self);
    if (!record) return vrsBadArgument;
    switch (record->flags & vrsObjectKindMask) {
    case vrsObjectPath:
        s->pathIdentity = IsIdentity(record->matrix);
        if (s->pathIdentity) return vrsOK;
        // A matrix EndObject could not undo would leave the port degenerate
        // for the rest of the page: the object is refused untouched.
        if (!Invertible(record->matrix)) {
            // Tells EndPath that no matrix was applied, so it will not send an inverse for one the
            // port never received.
            s->pathIdentity = 1;
            return vrsNotInvertible;
        }
        Concat(s, &record->matrix.a);
        return vrsOK;
    case vrsObjectText: return vrsOK;
    case vrsObjectImage:
        // There is one set of band fields in the server, so a second image cannot start before the
        // first has ended.
        if (s->image) return vrsFailed;
        return BeginImage(s, record);
    default: return vrsFailed;
    }
}

VRSResult VRSMETHOD EndObject(VRSDisplayServer* self, int32, VRSObjectRecord* record)
{
    Server* s = Self(self);
    if (!record) return vrsBadArgument;
    switch (record->flags & vrsObjectKindMask) {
    case vrsObjectPath: {
        const VRSResult result = EndPath(s, record);
        // Cleared only after EndPath has used it to decide whether a matrix must be undone.
        s->pathIdentity = 0;
        return result;
    }
    case vrsObjectText: return EndText(s, record);
    case vrsObjectImage: return EndImage(s);
    default: return vrsFailed;
    }
}

// Gives back what the server holds, with its own memory last because the frees before it go
// through head.memory.
void VRSMETHOD Destroy(void* self, int32)
{
    Server* s = static_cast<Server*>(self);
    if (s->positions) VRSFree(s->head.memory, s->positions);
    s->positions = nullptr;
    EndImageState(s);
    // Releases the ports of groups still open and stops above entry 0, which is the base port and
    // is released once below.
    while (s->groupDepth > 0) {
        Port<portRelease>(s->groups[s->groupDepth]);
        s->groups[s->groupDepth--] = nullptr;
    }
    if (s->basePort) Port<portRelease>(s->basePort);
    if (s->colours) ((KGMColourCountProc)s->colours->procs->slots[colourRelease])(s->colours);
    VRSReleaseMemory(&s->head);
}

// The entries are matched by position to VRSDisplayServerTable. Several share one signature, such
// as MoveTo and LineTo, so swapping them would still compile and draw wrongly.
const VRSDisplayServerTable displayTable = {
    VRSQueryNothing, VRSObjectAddReference, VRSObjectRelease<VRSDisplayServerTable>,
    Comment, BeginJob, Nothing, Nothing, Nothing, SaveState, RestoreState, Reserved, Reserved,
    BeginGroup, EndGroup, ReleaseObject, BeginObject, EndObject, MoveTo, LineTo, CurveTo, ClosePath, ImageRows,
    Destroy,
};

}  // namespace

// Builds a server that holds its own references to the colour services and the port; Destroy drops
// them. The result is NULL if an argument is missing.
VRSDisplayServer* PIAPI VRSNewKGMDisplayServer(VRSMemoryServer* memory, KGMColourServices* colours, KGMPort* port)
{
    if (!memory || !colours || !port) return nullptr;
    Server* s = VRSConstruct<Server>(memory, &displayTable, sizeof(Server), [&](Server* self) {
        ((KGMColourCountProc)colours->procs->slots[colourAddReference])(colours);
        self->colours = colours;
        Port<portAddReference>(port);
        self->basePort = port;
        self->port = port;
        self->groups[0] = port;
        self->bandBufferSize = vrsBandBufferSize;
        // Sets up state 0 at once, so the mirror is valid even before the caller begins a job.
        BeginJob(reinterpret_cast<VRSDisplayServer*>(self), 0);
        return vrsOK;
    });
    return reinterpret_cast<VRSDisplayServer*>(s);
}
