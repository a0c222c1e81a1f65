// The content parser's operator handlers: what each operator pops, which
// state it sets, which elements it builds and emits. "The state" is the
// current PEGStateRec; an element emitted is released by its maker after.
#include <algorithm>
#include <cstring>

#include "pdflib/content/PEParse.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSMemory.h"

namespace {

// The two codes the handlers below raise for a path operator with too few numbers and for a Q or
// EMC with nothing left to close.
constexpr QSErrorCode kPageErrTooFewPathOps = PageErr(pageErrTooFewPathOps);
constexpr QSErrorCode kPEErrPStackUnderflow = QSErrorMake(kQSSeverityError, kQSSysPageEdit, peErrPStackUnderflow);
// Pins both codes to their numeric values at compile time, so a change to the error tables they
// are built from stops the build instead of quietly changing what callers receive.
static_assert(kPEErrPStackUnderflow == 0x40100004 && kPageErrTooFewPathOps == 0x2007000D, "parser codes");

// In bytes: the step by which the path buffer grows, and also the size PathEmpty shrinks it back
// to.
constexpr uint32_t kPathGrowth = 1024;
constexpr int32_t kAppend = 0x7FFFFFFE;

// Negation and sums that saturate, as the fixed-point operations do.
QSFixed Negated(QSFixed x) { return x == kQSFixedMin ? kQSFixedMax : -x; }
QSFixed Sum(QSFixed a, QSFixed b)
{
    // The sum is taken in 64 bits, where two 32-bit values cannot overflow, and is clamped before
    // it is narrowed again.
    const int64_t sum = static_cast<int64_t>(a) + b;
    return sum > kQSFixedMax ? kQSFixedMax : sum < kQSFixedMin ? kQSFixedMin : static_cast<QSFixed>(sum);
}

PDEObject AsObject(void* object) { return static_cast<PDEObject>(object); }

// Runs body with the object made; the maker's reference goes either way.
template <class Body>
void Holding(void* object, Body&& body)
{
    // A raise inside body would leave this function before the release, so it is caught as a code
    // and raised again afterwards. The object outlives this call through the references body has
    // handed out, for example by emitting it.
    const QSErrorCode code = QSGuarded(body);
    PDEObjectRelease(AsObject(object));
    if (code)
        QSRaise(code);
}

// Looks up a named resource of one category. A missing or mistyped resource dictionary or category
// gives the null object instead of a raise, so callers test the type of the result and choose
// their own fallback.
TavObj Resource(PEParseCtx* ctx, QSAtom category, QSAtom name)
{
    if (TavObjGetType(ctx->resources) != TavDict)
        return TavNewNull();
    const TavObj dict = TavDictGet(ctx->resources, category);
    if (TavObjGetType(dict) != TavDict)
        return TavNewNull();
    return TavDictGet(dict, name);
}

bool HasElements(PDEClipRec* clip) { return clip && PDEClipGetNumElems(clip) > 0; }

// The element shares the state's clip object and gets no copy. That sharing is why OwnClip has to
// look at the reference count before the clip may change. A missing or empty clip is not attached.
void GiveClip(PEParseCtx* ctx, PDEObject element)
{
    if (HasElements(ctx->state->clip))
        PDEElementSetClip(element, ctx->state->clip);
}

// The state's clip becomes its own before it changes. A clip that anything
// else still holds (an element drawn under it, the state a q saved) is
// copied, so that a change never reaches what was drawn before.
void OwnClip(PEParseCtx* ctx)
{
    PEGStateRec* state = ctx->state;
    // Both tests are needed. A q copies clipOwned along with the rest of the record, so the new
    // state can claim a clip that the saved state holds too; the count above 1 reveals it.
    if (state->clipOwned && state->clip->head.refCount == 1)
        return;
    // The copy is made before the old clip is released, so a copy that raises leaves the state
    // with the clip it had.
    PDEClipRec* copy = PDEClipCopy(state->clip);
    PDEReleaseSafe(state->clip);
    state->clip = copy;
    state->clipOwned = 1;
}

// Adds one element, a path or a text, to the current clip. In clip mode the state already got its
// own clip from the operator before, so a further copy is needed just when something else has
// since taken a reference.
void AddToClip(PEParseCtx* ctx, PDEObject element)
{
    if (ctx->mode != kPEModeClip)
        OwnClip(ctx);
    else if (ctx->state->clip->head.refCount > 1)
        OwnClip(ctx);
    PDEClipAddElem(ctx->state->clip, kAppend, element);
}

// ---- paths ---------------------------------------------------------------------------------
void PathAppend(PEParseCtx* ctx, uint32_t code, int32_t n)
{
    const PEOperandStack& stack = ctx->operands;
    if (stack.count < n)
        QSRaise(kPageErrTooFewPathOps);
    int32_t words[7];
    words[0] = static_cast<int32_t>(code);
    for (int32_t i = 0; i < n; ++i)
        words[1 + i] = PEOperandFixed(&stack.entries[stack.count - n + i]);
    // A curve with six coordinates takes (1 + 6) * 4 = 28 bytes, a close path 4.
    const uint32_t need = static_cast<uint32_t>(1 + n) * 4;
    if (ctx->pathLength + need > ctx->pathCapacity) {
        uint32_t capacity = ctx->pathCapacity;
        while (ctx->pathLength + need > capacity)
            capacity += kPathGrowth;
        // Pointer and capacity change after the reallocation has succeeded, so a raise leaves the
        // pair consistent.
        ctx->path = static_cast<uint8_t*>(QSMemReallocOrRaise(ctx->path, capacity));
        ctx->pathCapacity = capacity;
    }
    memcpy(ctx->path + ctx->pathLength, words, need);
    ctx->pathLength += need;
}

// Ends the current path: the pending clip rule is consumed and the length goes to zero. The buffer
// is kept for the next path, but one that a long path enlarged is cut back to a single growth
// step.
void PathEmpty(PEParseCtx* ctx)
{
    ctx->state->clipRule = kPEClipNone;
    ctx->pathLength = 0;
    if (ctx->pathCapacity > kPathGrowth) {
        ctx->path = static_cast<uint8_t*>(QSMemReallocOrRaise(ctx->path, kPathGrowth));
        ctx->pathCapacity = kPathGrowth;
    }
}

// All painting operators end here. One path element is built from the gathered segments, drawn,
// added to the clip if a W or W* came before, or both, and the path is then emptied.
void Paint(PEParseCtx* ctx, uint32_t paint, bool close)
{
    if (ctx->pathLength == 0)
        return;
    if (close)
        PathAppend(ctx, kPDEClosePath, 0);
    PEGStateRec* state = ctx->state;
    PDEPathRec* path = PDEPathCreateDefault();
    Holding(path, [&] {
        PDEObject element = AsObject(path);
        PDEPathSetData(path, ctx->path, ctx->pathLength);
        PDEElementSetMatrix(element, &state->ctm);
        const int32_t rule = state->clipRule;
        // A path that just clips (W n) is not emitted as an element. A plain n without a clip rule
        // still is, with paint operator 0, so that the path stays in the content.
        if (paint != 0 || rule == kPEClipNone) {
            PDEElementSetGState(element, &state->gstate, sizeof state->gstate);
            PDEPathSetPaintOp(path, paint);
            // The element takes the clip before this path is added to it below, so with W f the
            // path is filled under the old clip and narrows what comes later.
            GiveClip(ctx, element);
            PEEmitElement(ctx, element);
            ctx->mode = kPEModeNone;
        }
        if (rule != kPEClipNone) {
            PDEObject clipPath = element;
            // A painted path is already in the content and needs its paint operator, so the clip
            // gets a copy without the graphics state. An unpainted one goes in itself; the extra
            // reference balances the release that the inner Holding makes.
            if (paint != 0)
                clipPath = PDEElementCopy(element, kPDECopyNoGState);
            else
                PDEObjectAcquire(clipPath);
            Holding(clipPath, [&] {
                // In a clip the paint operator field holds the clip rule instead, which is why the
                // emitted element cannot be used for both.
                PDEPathSetPaintOp(reinterpret_cast<PDEPathRec*>(clipPath), static_cast<uint32_t>(rule));
                AddToClip(ctx, clipPath);
            });
            ctx->mode = kPEModeClip;
        }
    });
    PathEmpty(ctx);
}

void OpMoveTo(PEParseCtx* ctx) { PathAppend(ctx, kPDEMoveTo, 2); }
void OpLineTo(PEParseCtx* ctx) { PathAppend(ctx, kPDELineTo, 2); }
void OpCurveTo(PEParseCtx* ctx) { PathAppend(ctx, kPDECurveTo, 6); }
// The short curve forms v and y keep their own codes and four coordinates; they are not expanded
// to the six of a full curve.
void OpCurveToV(PEParseCtx* ctx) { PathAppend(ctx, kPDECurveToV, 4); }
void OpCurveToY(PEParseCtx* ctx) { PathAppend(ctx, kPDECurveToY, 4); }
void OpRect(PEParseCtx* ctx) { PathAppend(ctx, kPDERect, 4); }
void OpClosePath(PEParseCtx* ctx) { PathAppend(ctx, kPDEClosePath, 0); }

// The paint argument is a set of bits: 1 strokes, 2 fills by the nonzero rule, 4 fills by the
// even-odd rule. So B is 1 + 2 = 3 and B* is 1 + 4 = 5. The last argument closes the path first.
void Op_n(PEParseCtx* ctx) { Paint(ctx, 0, false); }
void Op_S(PEParseCtx* ctx) { Paint(ctx, 1, false); }
void Op_s(PEParseCtx* ctx) { Paint(ctx, 1, true); }
void Op_f(PEParseCtx* ctx) { Paint(ctx, 2, false); }
void Op_F(PEParseCtx* ctx) { Paint(ctx, 2, true); }
void Op_B(PEParseCtx* ctx) { Paint(ctx, 3, false); }
void Op_b(PEParseCtx* ctx) { Paint(ctx, 3, true); }
void Op_fStar(PEParseCtx* ctx) { Paint(ctx, 4, false); }
void Op_BStar(PEParseCtx* ctx) { Paint(ctx, 5, false); }
void Op_bStar(PEParseCtx* ctx) { Paint(ctx, 5, true); }
// W and W* just note the rule. The clip itself changes when the next painting operator reaches
// Paint, which then clears the rule.
void Op_W(PEParseCtx* ctx) { ctx->state->clipRule = kPEClipNonZero; }
void Op_WStar(PEParseCtx* ctx) { ctx->state->clipRule = kPEClipEvenOdd; }

// ---- graphics state ------------------------------------------------------------------------
void Op_w(PEParseCtx* ctx)
{
    // The pop comes before the flag, so an operand that raises leaves both the value and its flag
    // as they were. The setters that follow keep the same order. Op_gs may later clear these
    // flags.
    ctx->state->gstate.lineWidth = PEOperandPopFixed(ctx);
    ctx->state->gstate.setFlags |= kPDELineWidthSet;
}
void Op_M(PEParseCtx* ctx)
{
    ctx->state->gstate.miterLimit = PEOperandPopFixed(ctx);
    ctx->state->gstate.setFlags |= kPDEMiterLimitSet;
}
void Op_i(PEParseCtx* ctx)
{
    ctx->state->gstate.flatness = PEOperandPopFixed(ctx);
    ctx->state->gstate.setFlags |= kPDEFlatnessSet;
}
void Op_J(PEParseCtx* ctx)
{
    ctx->state->gstate.lineCap = PEOperandPopInt(ctx);
    ctx->state->gstate.setFlags |= kPDELineCapSet;
}
void Op_j(PEParseCtx* ctx)
{
    ctx->state->gstate.lineJoin = PEOperandPopInt(ctx);
    ctx->state->gstate.setFlags |= kPDELineJoinSet;
}
void Op_ri(PEParseCtx* ctx)
{
    ctx->state->gstate.renderingIntent = PEOperandPopName(ctx, true);
    ctx->state->gstate.setFlags |= kPDEIntentSet;
}

// [a1 ... an] phase d: the last 11 values of a longer array are kept.
void Op_d(PEParseCtx* ctx)
{
    const QSFixed phase = PEOperandPopFixed(ctx);
    // The brackets were pushed as name entries by Op_ArrayStart and Op_ArrayEnd, so a name is
    // expected here for the closing one, and the next name met going down ends the array.
    if (PEOperandPop(ctx)->type != kPEOperandName)
        QSRaise(kPageErrWrongOpType);
    QSFixed popped[kPDEMaxDash];
    uint32_t n = 0;
    for (;;) {
        // Values arrive last to first. For [3 2] 0 d, popped becomes {2, 3} and the loop below
        // turns it back into dash {3, 2}. An empty array leaves n at 0. Values beyond the limit
        // are popped but dropped, so the stack still ends below the bracket.
        const PEOperand* entry = PEOperandPop(ctx);
        if (entry->type == kPEOperandName)
            break;
        const QSFixed value = PEOperandFixed(entry);
        if (n < kPDEMaxDash)
            popped[n++] = value;
    }
    PDEGState* gstate = &ctx->state->gstate;
    gstate->dashCount = static_cast<int32_t>(n);
    gstate->dashPhase = phase;
    // Clears the slots past the new count, so no value of a longer, earlier dash array stays
    // behind.
    memset(gstate->dash, 0, sizeof gstate->dash);
    for (uint32_t i = 0; i < n; ++i)
        gstate->dash[i] = popped[n - 1 - i];
    gstate->setFlags |= kPDEDashSet;
}

// A name without its entry leaves the state as it was.
void Op_gs(PEParseCtx* ctx)
{
    const QSAtom name = PEOperandPopName(ctx, true);
    const TavObj entry = Resource(ctx, gPageNames.ExtGState, name);
    if (TavObjGetType(entry) != TavDict)
        return;
    // The new object is made before the old one is released, so a dictionary that raises here
    // leaves the previous ExtGState in force.
    PDEExtGStateRec* made = PDEExtGStateFromTavObj(entry);
    PDEGState& gstate = ctx->state->gstate;
    PDEReleaseSafe(gstate.extGState);
    gstate.extGState = made;
    // A member the dictionary sets no longer holds the value an operator
    // gave it before: its flag goes, so that the flags tell the values in
    // force over the ExtGState (an element drawn again as gs and then its
    // flagged operators renders as the content did, in either order).
    static const struct {
        const char* key;
        uint32_t flag;
    } kMembers[] = {{"LW", kPDELineWidthSet}, {"ML", kPDEMiterLimitSet}, {"FL", kPDEFlatnessSet},
                    {"LC", kPDELineCapSet},   {"LJ", kPDELineJoinSet},   {"D", kPDEDashSet},
                    {"RI", kPDEIntentSet}};
    // The stored value stays and just its flag goes. With 2 w and then a gs whose dictionary has
    // LW, the line width flag is cleared; with the gs first, the later w sets it again.
    for (const auto& member : kMembers)
        if (TavObjGetType(TavDictGet(entry, QSAtomFromString(member.key))) != TavNull)
            gstate.setFlags &= ~member.flag;
}

void Op_cm(PEParseCtx* ctx)
{
    QSFixedMatrix m;
    PEOperandPopMatrix(ctx, &m);
    // The operand matrix applies first and the old one after it. Under a scale of 2, a cm that
    // translates by 10 moves the origin by 20. Text need not be flushed for this, since ShowString
    // puts the current matrix into each run it adds.
    QSFixedMatrixConcat(&ctx->state->ctm, &ctx->state->ctm, &m);
}

// Saves the state by pushing a duplicate and making that current; the record below stays untouched
// until Q returns to it.
void Op_q(PEParseCtx* ctx)
{
    PEGStateRec* copy = static_cast<PEGStateRec*>(QSMemAllocOrRaise(sizeof(PEGStateRec)));
    *copy = *ctx->state;
    // Text gathered for clipping belongs to the state that gathered it. Two records with the same
    // pointer would both hand it over or free it.
    copy->clipText = nullptr;
    // The record was copied byte for byte, so its references must be counted before anything can
    // raise: on a failed insert PEGStateFree disposes of the copy as of any other state.
    PDEGStateAcquireRefs(&copy->gstate);
    PDEObjectAcquire(AsObject(copy->clip));
    const QSErrorCode code = QSGuarded([&] { QSPtrArrayInsert(ctx->states, QSPtrArrayCount(ctx->states), copy); });
    if (code) {
        PEGStateFree(copy);
        QSRaise(code);
    }
    ctx->state = copy;
    // Leaving text or clip mode makes the next string start a new text element, and the next clip
    // change check again who owns the clip.
    ctx->mode = kPEModeNone;
}

// Q with only the initial state left raises and pops nothing: that state
// and its clip stay for the driver to free.
void Op_Q(PEParseCtx* ctx)
{
    const int32_t count = QSPtrArrayCount(ctx->states);
    if (count <= 1)
        QSRaise(kPEErrPStackUnderflow);
    PEGStateRec* top = static_cast<PEGStateRec*>(QSPtrArrayGet(ctx->states, count - 1));
    QSPtrArrayRemove(ctx->states, count - 1);
    PEGStateFree(top);
    // The count was taken before the removal, so the new top is at count - 2: with three states,
    // index 2 is freed and index 1 becomes current. The state pointer is stale between the free
    // and this line, so nothing that uses it may go between.
    ctx->state = static_cast<PEGStateRec*>(QSPtrArrayGet(ctx->states, count - 2));
    ctx->mode = kPEModeNone;
}

// ---- colour --------------------------------------------------------------------------------
PDEColorValue* ColorOf(PEParseCtx* ctx, bool stroke)
{
    return stroke ? &ctx->state->gstate.stroke : &ctx->state->gstate.fill;
}

// Space and values are flagged apart, because cs and CS choose a space alone, while the device
// colour operators such as rg set both in one step.
void SetFlags(PEParseCtx* ctx, bool stroke, bool space, bool values)
{
    uint32_t& flags = ctx->state->gstate.setFlags;
    if (space)
        flags |= stroke ? kPDEStrokeSpaceSet : kPDEFillSpaceSet;
    if (values)
        flags |= stroke ? kPDEStrokeColorSet : kPDEFillColorSet;
}

// Takes over the caller's reference to the space without acquiring another. Callers create the
// space in the argument, so if that raises, the old one has not been released yet.
void ReplaceSpace(PDEColorValue* color, PDEColorSpaceRec* space)
{
    PDEReleaseSafe(color->space);
    color->space = space;
}

void DeviceColor(PEParseCtx* ctx, bool stroke, QSAtom family, int32_t n)
{
    // The local array has four slots, enough for CMYK.
    if (n > 4)
        QSRaise(kQSErrBadParm);
    // All components are popped before the colour is touched, so a missing or wrong operand leaves
    // the old colour whole. They come off last to first: 1 0 0 rg fills slots 2, 1 and 0 with 0, 0
    // and 1.
    QSFixed values[4];
    for (int32_t i = n - 1; i >= 0; --i)
        values[i] = PEOperandPopFixed(ctx);
    PDEColorValue* color = ColorOf(ctx, stroke);
    ReplaceSpace(color, PDEColorSpaceFromFamily(family));
    for (int32_t i = 0; i < n; ++i)
        color->values[i] = values[i];
    SetFlags(ctx, stroke, true, true);
}

void Op_g(PEParseCtx* ctx) { DeviceColor(ctx, false, gPageNames.DeviceGray, 1); }
void Op_G(PEParseCtx* ctx) { DeviceColor(ctx, true, gPageNames.DeviceGray, 1); }
void Op_rg(PEParseCtx* ctx) { DeviceColor(ctx, false, gPageNames.DeviceRGB, 3); }
void Op_RG(PEParseCtx* ctx) { DeviceColor(ctx, true, gPageNames.DeviceRGB, 3); }
void Op_k(PEParseCtx* ctx) { DeviceColor(ctx, false, gPageNames.DeviceCMYK, 4); }
void Op_K(PEParseCtx* ctx) { DeviceColor(ctx, true, gPageNames.DeviceCMYK, 4); }

// The resources are asked first, so an entry there takes precedence even when its name is also
// that of a colour space family.
PDEColorSpaceRec* ColorSpaceByName(PEParseCtx* ctx, QSAtom name)
{
    const TavObj entry = Resource(ctx, gPageNames.ColorSpace, name);
    if (TavObjGetType(entry) != TavNull)
        return PDEColorSpaceFromTavObj(entry);
    return PDEColorSpaceFromFamily(name);
}

void SpaceOp(PEParseCtx* ctx, bool stroke)
{
    const QSAtom name = PEOperandPopName(ctx, true);
    ReplaceSpace(ColorOf(ctx, stroke), ColorSpaceByName(ctx, name));
    SetFlags(ctx, stroke, true, false);
}
void Op_cs(PEParseCtx* ctx) { SpaceOp(ctx, false); }
void Op_CS(PEParseCtx* ctx) { SpaceOp(ctx, true); }

// Handles sc and scn alike. An optional pattern name on top is popped, then the numbers are read
// from the bottom of the stack upwards. For 0.5 /P1 scn the count falls from 2 to 1 and values[0]
// becomes 0.5.
void ValuesOp(PEParseCtx* ctx, bool stroke)
{
    PDEColorValue* color = ColorOf(ctx, stroke);
    // Components that the operands do not supply read as zero and do not keep those of the colour
    // before.
    memset(color->values, 0, sizeof color->values);
    int32_t count = ctx->operands.count;
    if (count > 0 && ctx->operands.entries[count - 1].type == kPEOperandName) {
        const QSAtom name = PEOperandPopName(ctx, true);
        --count;
        const TavObj entry = Resource(ctx, gPageNames.Pattern, name);
        // A pattern name without an entry in the resources leaves the earlier pattern in place.
        if (TavObjGetType(entry) != TavNull) {
            PDEPatternRec* pattern = PDEPatternFromTavObj(entry);
            PDEReleaseSafe(color->pattern);
            color->pattern = pattern;
        }
    }
    // At most eight components are stored; further operands are ignored. A string, name or other
    // non-number among those read raises.
    for (int32_t i = 0; i < count && i < 8; ++i) {
        const PEOperand* entry = &ctx->operands.entries[i];
        if (entry->type != kPEOperandInteger && entry->type != kPEOperandFixed)
            QSRaise(kQSErrBadParm);
        color->values[i] = PEOperandFixed(entry);
    }
    SetFlags(ctx, stroke, true, true);
}
void Op_sc(PEParseCtx* ctx) { ValuesOp(ctx, false); }
void Op_SC(PEParseCtx* ctx) { ValuesOp(ctx, true); }

// ---- text ----------------------------------------------------------------------------------
void Op_BT(PEParseCtx* ctx)
{
    PEGStateRec* state = ctx->state;
    QSFixedMatrixSetIdentity(&state->textMatrix);
    state->textPosition = QSFixedPoint{0, 0};
    state->moved = 0;
    state->runDirty = 1;
}

void Op_ET(PEParseCtx* ctx)
{
    PEGStateRec* state = ctx->state;
    // Strings shown in a clipping render mode take effect on the clip here, together, when the
    // text object ends. The state gives up its pointer first, so a raise while adding cannot leave
    // it pointing at a text that Holding has released.
    if (state->clipText) {
        PDEObject clipText = state->clipText;
        state->clipText = nullptr;
        Holding(clipText, [&] { AddToClip(ctx, clipText); });
    }
    state->moved = 0;
}

void Op_Tc(PEParseCtx* ctx)
{
    ctx->state->charSpacing = PEOperandPopFixed(ctx);
    ctx->state->textFlags |= kPDECharSpacingSet;
}
void Op_Tw(PEParseCtx* ctx)
{
    ctx->state->wordSpacing = PEOperandPopFixed(ctx);
    ctx->state->textFlags |= kPDEWordSpacingSet;
}
void Op_Tz(PEParseCtx* ctx)
{
    // The operand is a percentage: 50 Tz stores 0.5. It scales the first axis of the run matrix,
    // hence the dirty mark.
    ctx->state->horizontalScale = QSFixedDiv(PEOperandPopFixed(ctx), 100 * kQSFixedOne);
    ctx->state->runDirty = 1;
}
// Leading is stored with its sign turned, ready to be used as the vertical move of T*. So 14 TL
// stores -14, the same value that 0 -14 TD leaves behind.
void Op_TL(PEParseCtx* ctx) { ctx->state->leading = Negated(PEOperandPopFixed(ctx)); }
void Op_Ts(PEParseCtx* ctx) { ctx->state->rise = PEOperandPopFixed(ctx); }
void Op_Tr(PEParseCtx* ctx)
{
    ctx->state->renderMode = PEOperandPopInt(ctx);
    ctx->state->textFlags |= kPDERenderModeSet;
}
// Records name and size alone. The font is looked up by CurrentFont when a string is shown, so a
// Tf that no string follows costs no lookup and reports no missing font.
void Op_Tf(PEParseCtx* ctx)
{
    const QSFixed size = PEOperandPopFixed(ctx);
    ctx->state->fontName = PEOperandPopName(ctx, true);
    ctx->state->fontSize = size;
    ctx->state->runDirty = 1;
}

// The text matrix keeps the start of the line, while textPosition runs ahead as strings are shown.
// A move therefore counts from the line start, however much text the line had. The run matrix
// stays valid, because it leaves the translation out.
void MoveLine(PEParseCtx* ctx, QSFixed tx, QSFixed ty)
{
    PEGStateRec* state = ctx->state;
    QSFixedMatrixTranslate(&state->textMatrix, tx, ty);
    state->textPosition = QSFixedPoint{state->textMatrix.h, state->textMatrix.v};
    state->moved = 0;
}
void Op_Td(PEParseCtx* ctx)
{
    const QSFixed ty = PEOperandPopFixed(ctx);
    const QSFixed tx = PEOperandPopFixed(ctx);
    MoveLine(ctx, tx, ty);
}
void Op_TD(PEParseCtx* ctx)
{
    const QSFixed ty = PEOperandPopFixed(ctx);
    const QSFixed tx = PEOperandPopFixed(ctx);
    MoveLine(ctx, tx, ty);
    ctx->state->leading = ty;
}
void Op_TStar(PEParseCtx* ctx) { MoveLine(ctx, 0, ctx->state->leading); }
void Op_Tm(PEParseCtx* ctx)
{
    PEGStateRec* state = ctx->state;
    PEOperandPopMatrix(ctx, &state->textMatrix);
    state->textPosition = QSFixedPoint{state->textMatrix.h, state->textMatrix.v};
    state->moved = 0;
    // Unlike the line moves, Tm can change the axes as well as the position.
    state->runDirty = 1;
}

// The font the current name stands for; before any Tf, or for a name the
// resources lack, a Helvetica dictionary of the scratch document stands in.
PDEFontRec* CurrentFont(PEParseCtx* ctx)
{
    const QSAtom name = ctx->state->fontName;
    TavObj dict = TavNewNull();
    if (name != kQSAtomNone)
        for (int32_t i = 0; i < ctx->fontCount; ++i)
            if (ctx->fonts[i].name == name) {
                dict = ctx->fonts[i].dict;
                break;
            }
    QSAtom recorded = name;
    if (TavObjGetType(dict) != TavDict) {
        // The substitute dictionary is built once for the context and then reused. It is stored
        // after all its entries are in, and a half-built one is destroyed.
        if (TavObjGetType(ctx->substituteFont) == TavNull) {
            TavDoc* scratch = PDEScratchDocGet();
            const TavObj made = TavNewDict(scratch, 0, 3);
            const QSErrorCode code = QSGuarded([&] {
                TavDictPut(made, QSAtomFromString("Type"), TavNewName(scratch, 0, QSAtomFromString("Font")));
                TavDictPut(made, gPageNames.Subtype, TavNewName(scratch, 0, QSAtomFromString("Type1")));
                TavDictPut(made, QSAtomFromString("BaseFont"), TavNewName(scratch, 0, gPageNames.Helvetica));
            });
            if (code) {
                TavObjDestroy(made);
                QSRaise(code);
            }
            ctx->substituteFont = made;
        }
        dict = ctx->substituteFont;
        // The font is created without a name here, since the current name does not stand for the
        // substitute dictionary.
        recorded = kQSAtomNone;
    }
    // The held font is matched by its dictionary, not by the name. Two names for one dictionary
    // thus share it, and going on in the same font creates nothing.
    if (ctx->font) {
        TavObj held;
        PDEFontGetTavObj(ctx->font, &held);
        if (TavObjEqual(held, dict))
            return ctx->font;
    }
    PDEFontRec* font = PDEFontFromResource(ctx->content, recorded, dict);
    // The old font is released once the new one exists, so a raise while creating it leaves
    // ctx->font valid.
    PDEReleaseSafe(ctx->font);
    ctx->font = font;
    PDEFontAttrs attrs;
    PDEFontGetAttrs(font, &attrs, sizeof attrs);
    ctx->fontVertical = attrs.writingMode == 1 ? 1 : 0;
    return font;
}

// The run matrix without its translation: the text matrix's axes scaled by
// size (and the first by the horizontal scaling).
void RunAxes(PEGStateRec* state)
{
    // Tf, Tz, Tm and BT mark the run matrix dirty, as they change what enters it. Any new code
    // that alters size, scaling or the text matrix axes must do the same.
    if (!state->runDirty)
        return;
    const QSFixed size = state->fontSize;
    // At size 12 with 50 Tz, wide is 6; with an identity text matrix the run matrix gets a = 6 and
    // d = 12.
    const QSFixed wide = QSFixedMul(size, state->horizontalScale);
    const QSFixedMatrix& t = state->textMatrix;
    state->runMatrix = QSFixedMatrix{QSFixedMul(t.a, wide), QSFixedMul(t.b, wide), QSFixedMul(t.c, size),
                                     QSFixedMul(t.d, size), 0, 0};
    state->runDirty = 0;
}

// Expresses a spacing as a fraction of the em, because the run matrix multiplies by the font size
// again: a spacing of 2 at size 10 becomes 0.2. A zero size gives 0 and avoids the division.
QSFixed PerSize(QSFixed value, QSFixed size) { return value == 0 || size == 0 ? 0 : QSFixedDiv(value, size); }

// A value in 16.16, rounded to the nearest and saturated.
QSFixed FixedNearest(double value)
{
    // Half a unit is added away from zero, and the cast then truncates: 1.00001 scales to about
    // 65536.66 and ends as 65537. The limits are tested before the cast, since converting a double
    // that is out of range is undefined.
    const double rounded = value * 65536.0 + (value < 0 ? -0.5 : 0.5);
    return rounded >= 2147483647.0 ? kQSFixedMax : rounded <= -2147483648.0 ? kQSFixedMin : static_cast<QSFixed>(rounded);
}

// A TJ array's numbers are summed as given (thousandths of an em, scaled by
// 65536 in 64 bits) and divided by 1000 once, in the step that moves
// through the run matrix: dividing each number to 16.16 of an em
// truncated it, and a justified line of thirty word spaces drifted
// 0.002 pt to the left of where the content puts its words.
double EmOfThousandths(int64_t thousandths) { return static_cast<double>(thousandths) / (65536.0 * 1000.0); }

// The run's advance in user space: the run's advance in text space (as
// PDETextGetAdvance gives it: widths in thousandths of an em, then the
// spacings) plus the displacement, through the run matrix. Taken in one
// step from the widths' sum, so that a line of many runs does not gather
// the rounding of each advance to 16.16 of an em, which the run matrix
// would multiply by the font size.
QSFixedPoint HorizontalStep(PDEFontRec* font, const uint8_t* bytes, int32_t count, const PDETextState& state,
                            int64_t thousandths, const QSFixedMatrix& run)
{
    // Word spacing counts once for each byte 32 in the string, character spacing once for each
    // byte.
    int32_t spaces = 0;
    for (int32_t i = 0; i < count; ++i)
        spaces += bytes[i] == 32 ? 1 : 0;
    // For three bytes with widths summing to 1500, a character spacing of 0.1 em and no
    // displacement, em is 1.5 + 0.3 = 1.8; with run.a at 10 the step is 18 units.
    const double em = PDEFontGetStringWidth(font, bytes, count) / 1000.0 +
                      (static_cast<double>(state.charSpacing) * count + static_cast<double>(state.wordSpacing) * spaces) /
                          65536.0 +
                      EmOfThousandths(thousandths);
    return QSFixedPoint{FixedNearest(em * run.a / 65536.0), FixedNearest(em * run.b / 65536.0)};
}

// thousandths: the displacement before the string, in thousandths of an
// em (16.16 in 64 bits), as a TJ array's numbers give it negated.
void ShowString(PEParseCtx* ctx, const PEOperand* string, int64_t thousandths)
{
    PEGStateRec* state = ctx->state;
    // Render modes 4 to 7 are 0 to 3 with clipping added. Mode 6 draws as mode 2 and also gathers
    // the string for the clip; mode 7 draws as mode 3 and gathers it.
    const bool clips = state->renderMode >= 4;
    const int32_t visible = clips ? state->renderMode - 4 : state->renderMode;
    const PDETextState textState{state->textFlags, PerSize(state->charSpacing, state->fontSize),
                                 PerSize(state->wordSpacing, state->fontSize), visible};
    // This call comes before fontVertical is read below, because changing the font may change the
    // writing direction.
    PDEFontRec* font = CurrentFont(ctx);
    RunAxes(state);
    QSFixedMatrix run = state->runMatrix;
    const QSFixedMatrix& t = state->textMatrix;
    // The rise shifts this run along the second text axis. It goes into the local matrix and not
    // into textPosition, so the baseline for later strings does not move.
    run.h = Sum(state->textPosition.h, QSFixedMul(state->rise, t.c));
    run.v = Sum(state->textPosition.v, QSFixedMul(state->rise, t.d));
    const bool vertical = ctx->fontVertical != 0;
    const double em = EmOfThousandths(thousandths);
    if (thousandths != 0) {
        // (em, 0), or (0, em) for vertical writing, through the run matrix.
        const QSFixed x = vertical ? run.c : run.a, y = vertical ? run.d : run.b;
        run.h = Sum(run.h, FixedNearest(em * x / 65536.0));
        run.v = Sum(run.v, FixedNearest(em * y / 65536.0));
    }
    // placed includes the page transformation and goes into the element, while run stays in user
    // space for the advance. Were placed used for both, the transformation would be applied again
    // to the next string.
    QSFixedMatrix placed = run;
    if (!QSFixedMatrixIsIdentity(&state->ctm))
        QSFixedMatrixConcat(&placed, &state->ctm, &run);
    // Strings gather in one text element while the mode stays kPEModeText. Any operator that
    // changed the mode forces a new element here, which takes the clip in force at this moment.
    if (ctx->mode != kPEModeText) {
        PEFlushText(ctx);
        ctx->text = PDETextCreate();
        GiveClip(ctx, ctx->text);
        ctx->mode = kPEModeText;
    }
    const int32_t count = static_cast<int32_t>(string->length);
    // Graphics and text state go in with each run, so colour or spacing may change between strings
    // without a new element.
    PDETextAdd(ctx->text, kPDETextRun, kPDETextAppend, string->text, count, font, &state->gstate,
               sizeof state->gstate, &textState, sizeof textState, &placed, nullptr);
    QSFixedPoint along;
    // The displacement was added to run alone, not to textPosition, so both branches include it
    // again in the step. For vertical writing the advance is read back from the run just appended,
    // and its vertical part is subtracted.
    if (vertical) {
        QSFixedPoint advance;
        PDETextGetAdvance(ctx->text, kPDETextRun, PDETextGetNumRuns(ctx->text) - 1, &advance);
        const QSFixedPoint step{advance.h, Sum(FixedNearest(em), Negated(advance.v))};
        QSFixedMatrixTransformDelta(&along, &run, &step);
    } else {
        along = HorizontalStep(font, string->text, count, textState, thousandths, run);
    }
    state->textPosition.h = Sum(state->textPosition.h, along.h);
    state->textPosition.v = Sum(state->textPosition.v, along.v);
    state->moved = 1;
    // The same run is gathered a second time without graphics state, as a clip needs just its
    // shape. Op_ET hands the collected text to the clip.
    if (clips) {
        if (!state->clipText)
            state->clipText = PDETextCreate();
        PDETextAdd(state->clipText, kPDETextRun, kPDETextAppend, string->text, count, font, nullptr, 0, &textState,
                   sizeof textState, &placed, nullptr);
    }
}

// The returned entry still lies in the operand stack after its pop, so nothing may be pushed until
// the string has been shown.
const PEOperand* PopString(PEParseCtx* ctx)
{
    const PEOperand* string = PEOperandPop(ctx);
    if (string->type != kPEOperandString)
        QSRaise(kPageErrWrongOpType);
    return string;
}

void Op_Tj(PEParseCtx* ctx) { ShowString(ctx, PopString(ctx), 0); }
void Op_Quote(PEParseCtx* ctx)
{
    const PEOperand* string = PopString(ctx);
    Op_TStar(ctx);
    ShowString(ctx, string, 0);
}
void Op_DoubleQuote(PEParseCtx* ctx)
{
    const PEOperand* string = PopString(ctx);
    // The operands stand as word spacing, character spacing, string, and are popped from the
    // right: with 1 2 (ab) the character spacing becomes 2 and the word spacing 1.
    ctx->state->charSpacing = PEOperandPopFixed(ctx);
    ctx->state->wordSpacing = PEOperandPopFixed(ctx);
    Op_TStar(ctx);
    ShowString(ctx, string, 0);
}

// The array lies on the operand stack between two bracket entries. It is checked from the top down
// to the nearest name, which must be the opening bracket, and then read forwards without popping,
// so the strings are shown in content order.
void Op_TJ(PEParseCtx* ctx)
{
    PEOperandStack& stack = ctx->operands;
    if (stack.count < 2 || !PEOperandIsKeyword(&stack.entries[stack.count - 1], "]"))
        QSRaise(kPageErrWrongOpType);
    int32_t open = stack.count - 2;
    while (open >= 0 && stack.entries[open].type != kPEOperandName)
        --open;
    if (open < 0 || !PEOperandIsKeyword(&stack.entries[open], "["))
        QSRaise(kPageErrWrongOpType);
    // Kept in 64 bits: the sum of a long array's numbers, or one integer
    // past 32767, does not fit 16.16 before its division by 1000.
    int64_t thousandths = 0;
    for (int32_t i = open + 1; i < stack.count - 1; ++i) {
        const PEOperand* entry = &stack.entries[i];
        if (entry->type == kPEOperandString) {
            ShowString(ctx, entry, thousandths);
            thousandths = 0;
        } else if (entry->type == kPEOperandInteger || entry->type == kPEOperandFixed) {
            const int64_t value = entry->type == kPEOperandInteger ? static_cast<int64_t>(entry->value) * kQSFixedOne
                                                                   : entry->value;
            // Bounded so that no array can overflow the sum.
            constexpr int64_t kBound = int64_t{1} << 52;
            // Numbers are subtracted, so a positive one moves back. In [(A) 120 (B)] the string B
            // starts 120 thousandths of an em nearer to A, which is 1.44 units at size 12. Several
            // numbers in a row add up before the next string.
            thousandths = std::max(-kBound, std::min(kBound, thousandths - value));
        } else {
            QSRaise(kPageErrWrongOpType);
        }
    }
    // Drops the opening bracket and all entries above it in one step, as the loop popped nothing.
    stack.count = open;
}

// Stores the n numbers of d0 (2) or d1 (6) with the content being built. They are popped in full
// first, so a missing operand changes neither the flags nor the metrics.
void GlyphMetrics(PEParseCtx* ctx, uint32_t flag, int32_t n)
{
    QSFixed values[6];
    for (int32_t i = n - 1; i >= 0; --i)
        values[i] = PEOperandPopFixed(ctx);
    PDEContentRec* content = ctx->content;
    PDEContentSetFlags(content, content->flags | flag);
    for (int32_t i = 0; i < n; ++i)
        content->glyphMetrics[i] = values[i];
    ctx->mode = kPEModeNone;
}
void Op_d0(PEParseCtx* ctx) { GlyphMetrics(ctx, kPDEContentCharWidth, 2); }
void Op_d1(PEParseCtx* ctx) { GlyphMetrics(ctx, kPDEContentCacheDevice, 6); }

// ---- XObjects and inline images --------------------------------------------------------------
PDEMaskColor FillMask(const PDEColorValue& fill)
{
    PDEMaskColor mask;
    memcpy(mask.values, fill.values, sizeof mask.values);
    mask.pattern = fill.pattern;
    return mask;
}

// The abbreviation is tried when the full key is absent; kQSAtomNone turns that off for
// dictionaries that have no short keys. Anything but a boolean true counts as false.
bool IsTrue(TavObj dict, QSAtom key, QSAtom abbreviation)
{
    TavObj value = TavDictGet(dict, key);
    if (TavObjGetType(value) == TavNull && abbreviation != kQSAtomNone)
        value = TavDictGet(dict, abbreviation);
    return TavObjGetType(value) == TavBoolean && TavBooleanValue(value);
}

void EmitPlaced(PEParseCtx* ctx, PDEObject element, bool clipped)
{
    if (clipped)
        GiveClip(ctx, element);
    PEEmitElement(ctx, element);
    ctx->mode = kPEModeNone;
}

// A name the resources lack (or whose entry is no stream) draws nothing.
void Op_Do(PEParseCtx* ctx)
{
    const QSAtom name = PEOperandPopName(ctx, true);
    const TavObj stream = Resource(ctx, gPageNames.XObject, name);
    if (TavObjGetType(stream) != TavStream)
        return;
    const PageNames& n = gPageNames;
    const TavObj subtypeObj = TavDictGet(stream, n.Subtype);
    QSAtom subtype = TavObjGetType(subtypeObj) == TavName ? TavNameValue(subtypeObj) : kQSAtomNone;
    PDEObject element = nullptr;
    bool clipped = true;
    PEGStateRec* state = ctx->state;
    const bool image = subtype == n.Image;
    if (image) {
        // An image mask has no colours of its own and is painted with the current fill, so just
        // masks are given the fill's space and values.
        const bool mask = IsTrue(stream, n.ImageMask, kQSAtomNone);
        const PDEMaskColor fill = FillMask(state->gstate.fill);
        element = AsObject(PDEImageCreateFromXObject(stream, &state->ctm, mask ? state->gstate.fill.space : nullptr,
                                                     mask ? &fill : nullptr));
    } else {
        if (subtype == n.Form || subtype == n.PS) {
            // For Form and PS a Subtype2 name replaces the subtype. A form marked PS there draws
            // nothing, and a PS object marked Form is built as a form.
            const TavObj second = TavDictGet(stream, n.Subtype2);
            if (TavObjGetType(second) == TavName)
                subtype = TavNameValue(second);
        }
        if (subtype == n.Form) {
            element = AsObject(PDEFormCreate(stream, ctx->resources, &state->ctm));
        } else if (subtype == n.PS) {
            return;
        } else {
            // An object of another subtype is kept as a generic element, with neither clip nor
            // graphics state.
            element = AsObject(PDEXObjectCreate(stream));
            clipped = false;
        }
    }
    Holding(element, [&] {
        // A form keeps the state its Do met, which its content starts from.
        if (image || subtype == n.Form)
            PDEElementSetGState(element, &state->gstate, sizeof state->gstate);
        EmitPlaced(ctx, element, clipped);
        // Recorded after the element has been emitted, so a name whose object raised or drew
        // nothing is not noted.
        PDEResNameRecord(n.XObject, name, stream);
    });
}

// The callback through which PageReadInlineImage delivers decoded bytes, piece by piece, into the
// context's growth buffer. It returns 0 to refuse a piece that would make the 32-bit length wrap
// around.
uint16_t CollectImageBytes(const uint8_t* bytes, uint32_t n, void* data)
{
    PEParseCtx* ctx = static_cast<PEParseCtx*>(data);
    if (ctx->growthLength + n < ctx->growthLength)
        return 0;
    if (ctx->growthLength + n > ctx->growthCapacity) {
        // Capacity doubles until the piece fits: with 1000 bytes held in 1024 and 3000 more
        // arriving, it goes to 2048 and then 4096. Above 0x7FFFFFFF doubling would overflow, so
        // the exact size is used.
        uint32_t capacity = ctx->growthCapacity ? ctx->growthCapacity : 1024;
        while (capacity < ctx->growthLength + n)
            capacity = capacity > 0x7FFFFFFF ? ctx->growthLength + n : capacity * 2;
        ctx->growth = static_cast<uint8_t*>(QSMemReallocOrRaise(ctx->growth, capacity));
        ctx->growthCapacity = capacity;
    }
    memcpy(ctx->growth + ctx->growthLength, bytes, n);
    ctx->growthLength += n;
    return 1;
}

// The space an inline image names: the resources' entry, else the family,
// its short names read as the device families they stand for.
PDEColorSpaceRec* InlineSpaceByName(PEParseCtx* ctx, QSAtom name)
{
    const PageNames& n = gPageNames;
    // The name is looked up as written, before short names are expanded, so a resource called G
    // wins over DeviceGray.
    const TavObj entry = Resource(ctx, n.ColorSpace, name);
    if (TavObjGetType(entry) != TavNull)
        return PDEColorSpaceFromTavObj(entry);
    const QSAtom family = name == n.G ? n.DeviceGray : name == n.RGB ? n.DeviceRGB : name == n.CMYK ? n.DeviceCMYK
                          : name == n.I ? n.Indexed : name;
    return PDEColorSpaceFromFamily(family);
}

// ---- marked content ----------------------------------------------------------------------------
// The properties operand of BDC and DP: an inline dictionary (taken from
// the operand, the element owning it), or a name of the resources'
// Properties (null when absent).
TavObj PopProperties(PEParseCtx* ctx, uint16_t* owned)
{
    PEOperand* operand = PEOperandPop(ctx);
    *owned = 0;
    if (operand->type == kPEOperandObject) {
        const TavObj dict = operand->object;
        // The operand gives the dictionary up, so the stack no longer frees it. From here on the
        // caller must pass it to an owner or destroy it, which is what owned set to 1 tells.
        operand->owned = 0;
        operand->object = TavNewNull();
        *owned = 1;
        return dict;
    }
    if (operand->type != kPEOperandName)
        QSRaise(kQSErrBadParm);
    const char* text = reinterpret_cast<const char*>(operand->text);
    if (text[0] == '/')
        ++text;
    return Resource(ctx, gPageNames.Properties, QSAtomFromString(text));
}

// Opens a marked-content container and makes its content the place where the following elements
// go, until Op_EMC returns to the outer one.
void BeginMarked(PEParseCtx* ctx, QSAtom tag, TavObj properties, uint16_t owned)
{
    PDEContainerRec* container = nullptr;
    const QSErrorCode made = QSGuarded([&] { container = PDEContainerCreate(tag, properties, owned); });
    if (made) {
        // The container was not created and so did not take over the dictionary; after a
        // successful creation it must not be destroyed here.
        if (owned)
            TavObjDestroy(properties);
        QSRaise(made);
    }
    Holding(container, [&] {
        PDEContentRec* content = PDEContentCreate();
        Holding(content, [&] { PDEContainerSetContent(container, content); });
        // The container is emitted while ctx->content is still the outer content; switching first
        // would aim it at its own inside. The containers array holds a plain pointer, kept alive
        // by the container.
        PEEmitElement(ctx, AsObject(container));
        QSPtrArrayInsert(ctx->containers, QSPtrArrayCount(ctx->containers), content);
        ctx->content = content;
    });
    ctx->mode = kPEModeNone;
}

void Op_BMC(PEParseCtx* ctx)
{
    // The tag is popped even when marked content is being ignored, so the operand does not stay on
    // the stack.
    const QSAtom tag = PEOperandPopName(ctx, true);
    if (!ctx->noMarkedContent)
        BeginMarked(ctx, tag, TavNewNull(), 0);
}

// EMC without an open BMC or BDC raises and leaves the stack as it was.
void Op_EMC(PEParseCtx* ctx)
{
    if (ctx->noMarkedContent)
        return;
    // Gathered text is flushed before the switch, while ctx->content is still the content it was
    // shown in. The lowest entry of the array is not closed by EMC, hence the test for a count of
    // 1.
    PEFlushText(ctx);
    const int32_t count = QSPtrArrayCount(ctx->containers);
    if (count <= 1)
        QSRaise(kPEErrPStackUnderflow);
    QSPtrArrayRemove(ctx->containers, count - 1);
    ctx->content = static_cast<PDEContentRec*>(QSPtrArrayGet(ctx->containers, count - 2));
    ctx->mode = kPEModeNone;
}

// Emits a single marked point. Ownership of the properties follows the same rule as in
// BeginMarked, but no content is opened, so no EMC belongs to it.
void Place(PEParseCtx* ctx, QSAtom tag, TavObj properties, uint16_t owned)
{
    PDEPlaceRec* place = nullptr;
    const QSErrorCode made = QSGuarded([&] { place = PDEPlaceCreate(tag, properties, owned); });
    if (made) {
        if (owned)
            TavObjDestroy(properties);
        QSRaise(made);
    }
    Holding(place, [&] { PEEmitElement(ctx, AsObject(place)); });
    ctx->mode = kPEModeNone;
}

void Op_MP(PEParseCtx* ctx)
{
    const QSAtom tag = PEOperandPopName(ctx, true);
    if (!ctx->noMarkedContent)
        Place(ctx, tag, TavNewNull(), 0);
}

// BDC and DP: a tag and its property list, handed to make. An inline
// dictionary is owned by what make creates, a container or a place: the
// operand stack would otherwise free it under them.
void MarkWithProperties(PEParseCtx* ctx, void (*make)(PEParseCtx*, QSAtom, TavObj, uint16_t))
{
    // When marked content is ignored both operands are still popped. An inline dictionary is not
    // taken from its operand here, so it stays the stack's to free.
    if (ctx->noMarkedContent) {
        PEOperandPop(ctx);
        PEOperandPop(ctx);
        return;
    }
    uint16_t owned = 0;
    const TavObj properties = PopProperties(ctx, &owned);
    QSAtom tag = kQSAtomNone;
    // The dictionary has already left the stack at this point, so a tag that raises would leak it
    // without the guard. The call to make needs none, because both functions passed here destroy
    // an owned dictionary when creation fails.
    const QSErrorCode code = QSGuarded([&] { tag = PEOperandPopName(ctx, true); });
    if (code) {
        if (owned)
            TavObjDestroy(properties);
        QSRaise(code);
    }
    make(ctx, tag, properties, owned);
}

void Op_BDC(PEParseCtx* ctx) { MarkWithProperties(ctx, &BeginMarked); }

void Op_DP(PEParseCtx* ctx) { MarkWithProperties(ctx, &Place); }

// ---- inline dictionaries ---------------------------------------------------------------------
enum : int32_t { kItemObject = 0, kItemArrayMark = 1, kItemDictMark = 2 };

// An item owns obj when its kind is kItemObject. The two kinds of mark stand for an open bracket
// and carry the null object.
struct Item {
    int32_t kind;
    TavObj obj;
};

struct ItemStack {
    Item* items;
    int32_t count;
    int32_t capacity;
};

// Takes ownership of obj in every case: when the stack cannot grow, the object is destroyed before
// the raise. Callers can therefore pass a newly made object without guarding it.
void PushItem(ItemStack* stack, int32_t kind, TavObj obj)
{
    if (stack->count == stack->capacity) {
        const int32_t capacity = stack->capacity + 16;
        Item* items = static_cast<Item*>(QSMemRealloc(stack->items, static_cast<uint32_t>(capacity) * sizeof(Item)));
        if (!items) {
            if (kind == kItemObject)
                TavObjDestroy(obj);
            QSRaise(kQSErrNoMemory);
        }
        stack->items = items;
        stack->capacity = capacity;
    }
    stack->items[stack->count++] = Item{kind, obj};
}

// Returns the index of the innermost composite still open, or -1 when there is none.
int32_t NearestMark(const ItemStack* stack)
{
    int32_t at = stack->count - 1;
    while (at >= 0 && stack->items[at].kind == kItemObject)
        --at;
    return at;
}

// Builds the array or dictionary above the nearest mark, which must be of
// the kind the closing token asks for.
void CloseComposite(ItemStack* stack, TavDoc* doc, int32_t markKind)
{
    const int32_t mark = NearestMark(stack);
    // Rejects a closing token without an opening one, and crossed pairs such as an array closed by
    // >>.
    if (mark < 0 || stack->items[mark].kind != markKind)
        QSRaise(kQSErrBadParm);
    const int32_t n = stack->count - mark - 1;
    TavObj made;
    if (markKind == kItemArrayMark) {
        made = TavNewArray(doc, 0, n);
        // The new array replaces its mark at once, so the cleanup in Op_DictOpen finds it if a
        // later step raises. Each value's slot is emptied before the value is put in, so the
        // cleanup does not destroy it a second time.
        stack->items[mark] = Item{kItemObject, made};
        for (int32_t i = 0; i < n; ++i) {
            const TavObj value = stack->items[mark + 1 + i].obj;
            stack->items[mark + 1 + i].obj = TavNewNull();
            TavArrayPut(made, i, value);
        }
    } else {
        // Items must alternate between name and value: /W 8 /H 4 gives n = 4 and two entries. Both
        // checks run before the dictionary is made, so bad input leaves the stack as it was for
        // the cleanup.
        if (n % 2 != 0)
            QSRaise(kQSErrBadParm);
        for (int32_t i = 0; i < n; i += 2)
            if (TavObjGetType(stack->items[mark + 1 + i].obj) != TavName)
                QSRaise(kQSErrBadParm);
        made = TavNewDict(doc, 0, n / 2);
        stack->items[mark] = Item{kItemObject, made};
        for (int32_t i = 0; i < n; i += 2) {
            const QSAtom key = TavNameValue(stack->items[mark + 1 + i].obj);
            const TavObj value = stack->items[mark + 2 + i].obj;
            stack->items[mark + 2 + i].obj = TavNewNull();
            TavDictPut(made, key, value);
        }
    }
    // Leaves the finished composite as one object where its mark stood, ready to be a value of the
    // next level out.
    stack->count = mark + 1;
}

// Reads an inline dictionary straight from the token stream, nested values included, and pushes it
// as one operand. The opening token has already been consumed, so its mark is pushed by hand.
void Op_DictOpen(PEParseCtx* ctx)
{
    TavDoc* doc = PDEScratchDocGet();
    ItemStack stack{nullptr, 0, 0};
    const QSErrorCode code = QSGuarded([&] {
        PushItem(&stack, kItemDictMark, TavNewNull());
        TavToken token;
        // Runs until the first mark has become an object. For << /A [1 2] >> the stack grows to
        // five items, shrinks to three at ], and to one at >>, which ends the loop.
        while (stack.count > 1 || stack.items[0].kind != kItemObject) {
            PEReadToken(ctx, &token);
            switch (token.kind) {
            case kTavTokenEnd:
                QSRaise(kQSErrBadParm);
            case kTavTokenInteger:
                PushItem(&stack, kItemObject, TavNewInteger(doc, 0, token.number));
                break;
            case kTavTokenReal:
                PushItem(&stack, kItemObject, TavNewFixed(doc, 0, token.number));
                break;
            case kTavTokenString: {
                // A string held in the growth buffer is recognised by growthLength being above
                // zero; otherwise its bytes are in the token itself. Code that fills the buffer
                // for other ends must reset the length.
                const bool parts = ctx->growthLength > 0;
                PushItem(&stack, kItemObject,
                         TavNewString(doc, 0, parts ? static_cast<const void*>(ctx->growth) : token.text,
                                      static_cast<int32_t>(parts ? ctx->growthLength : token.length)));
                break;
            }
            case kTavTokenName: {
                const char* text = token.text;
                if (text[0] == '/')
                    PushItem(&stack, kItemObject, TavNewName(doc, 0, QSAtomFromString(text + 1)));
                else if (strcmp(text, "[") == 0)
                    PushItem(&stack, kItemArrayMark, TavNewNull());
                else if (strcmp(text, "<<") == 0)
                    PushItem(&stack, kItemDictMark, TavNewNull());
                else if (strcmp(text, "]") == 0)
                    CloseComposite(&stack, doc, kItemArrayMark);
                else if (strcmp(text, ">>") == 0)
                    CloseComposite(&stack, doc, kItemDictMark);
                else if (strcmp(text, "null") == 0)
                    PushItem(&stack, kItemObject, TavNewNull());
                else if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0)
                    PushItem(&stack, kItemObject, TavNewBoolean(doc, 0, text[0] == 't'));
                else
                    PushItem(&stack, kItemObject, TavNewName(doc, 0, QSAtomFromString(text)));
                break;
            }
            default:
                break;
            }
        }
        if (TavObjGetType(stack.items[0].obj) != TavDict)
            QSRaise(kQSErrBadParm);
    });
    if (code) {
        // Objects still on the stack belong to nobody else and are destroyed, whether finished
        // composites or loose values. Marks own nothing.
        for (int32_t i = 0; i < stack.count; ++i)
            if (stack.items[i].kind == kItemObject)
                TavObjDestroy(stack.items[i].obj);
        QSMemFree(stack.items);
        QSRaise(code);
    }
    const TavObj dict = stack.items[0].obj;
    QSMemFree(stack.items);
    // From here the operand stack owns the dictionary, until PopProperties takes it for a BDC or
    // DP.
    PEOperandPushObject(ctx, dict);
}

// Brackets become name entries, so that Op_d and Op_TJ can find both ends of the array among the
// operands.
void Op_ArrayStart(PEParseCtx* ctx)
{
    const uint8_t text[1] = {'['};
    PEOperandPushText(ctx, kPEOperandName, text, 1);
}
void Op_ArrayEnd(PEParseCtx* ctx)
{
    const uint8_t text[1] = {']'};
    PEOperandPushText(ctx, kPEOperandName, text, 1);
}

// Serves keywords that are recognised but need no action here, such as BX and EX. The >> that ends
// an inline dictionary is consumed by Op_DictOpen.
void Op_None(PEParseCtx*) {}

}  // namespace

// Reads the dictionary and data of an inline image through PageReadInlineImage, builds the image
// element from them, and emits it under the current clip with the current graphics state.
void PEReadInlineImage(PEParseCtx* ctx)
{
    const PageNames& n = gPageNames;
    PEGStateRec* state = ctx->state;
    TavDoc* doc = PDEScratchDocGet();
    TavObj dict = TavNewNull();
    // The buffer is shared with long strings, so leftover bytes would otherwise come before the
    // image data.
    ctx->growthLength = 0;
    const QSErrorCode read = PageReadInlineImage(ctx->stm, doc, ctx->resources, &dict, nullptr, nullptr,
                                                 CollectImageBytes, ctx);
    // Data that ended before the image was full (its filter's end came
    // early) keeps the page: the image gets what was read, padded with
    // zeros, as the interpreter's record does.
    const bool ended = read == kPageErrReadLessImageData;
    PDEColorSpaceRec* space = nullptr;
    PDEImageRec* image = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        if (read && !ended)
            QSRaise(read);
        const bool mask = IsTrue(dict, n.ImageMask, n.IM);
        const PDEMaskColor fill = FillMask(state->gstate.fill);
        if (mask) {
            space = state->gstate.fill.space;
            // The fill's space is borrowed from the state, while a named one is newly made. The
            // extra reference lets the single release after the guard serve both cases.
            if (space)
                PDEObjectAcquire(AsObject(space));
        } else {
            TavObj named = TavDictGet(dict, n.CS);
            if (TavObjGetType(named) == TavNull)
                named = TavDictGet(dict, n.ColorSpace);
            if (TavObjGetType(named) == TavName)
                space = InlineSpaceByName(ctx, TavNameValue(named));
        }
        image = (ended ? PDEImageCreateInlinePadded : PDEImageCreateInline)(
            dict, &state->ctm, space, mask ? &fill : nullptr, ctx->growth, ctx->growthLength);
    });
    // Reset on success and failure alike, since Op_DictOpen takes a length above zero as a sign
    // that its string lies in this buffer.
    ctx->growthLength = 0;
    PDEReleaseSafe(space);
    if (code) {
        // Without an image the dictionary has no owner and is destroyed here; on success it stays
        // with the image.
        TavObjDestroy(dict);
        // An image whose few bytes claim more than memory holds is dropped.
        if (ended && QSErrorSystem(code) == kQSSysGeneral && QSErrorIndex(code) == genErrNoMemory)
            return;
        QSRaise(code);
    }
    Holding(image, [&] {
        PDEElementSetGState(AsObject(image), &state->gstate, sizeof state->gstate);
        EmitPlaced(ctx, AsObject(image), true);
    });
}

// Registration order; "BI" is read by the token loop itself.
const PEOpEntry kPEOperators[] = {
    {"b", Op_b},        {"B", Op_B},        {"b*", Op_bStar},   {"B*", Op_BStar},  {"BI", Op_None},
    {"BT", Op_BT},      {"c", OpCurveTo},   {"cs", Op_cs},      {"CS", Op_CS},     {"cm", Op_cm},
    {"d", Op_d},        {"d0", Op_d0},      {"d1", Op_d1},      {"Do", Op_Do},     {"ET", Op_ET},
    {"f", Op_f},        {"f*", Op_fStar},   {"F", Op_F},        {"g", Op_g},       {"G", Op_G},
    {"gs", Op_gs},      {"h", OpClosePath}, {"i", Op_i},        {"j", Op_j},       {"J", Op_J},
    {"k", Op_k},        {"K", Op_K},        {"l", OpLineTo},    {"m", OpMoveTo},   {"M", Op_M},
    {"n", Op_n},        {"q", Op_q},        {"Q", Op_Q},        {"re", OpRect},    {"ri", Op_ri},
    {"rg", Op_rg},      {"RG", Op_RG},      {"s", Op_s},        {"S", Op_S},       {"sc", Op_sc},
    {"SC", Op_SC},      {"scn", Op_sc},     {"SCN", Op_SC},     {"Tc", Op_Tc},     {"Td", Op_Td},
    {"TD", Op_TD},      {"Tf", Op_Tf},      {"Tj", Op_Tj},      {"TJ", Op_TJ},     {"TL", Op_TL},
    {"Tm", Op_Tm},      {"Tr", Op_Tr},      {"Ts", Op_Ts},      {"Tw", Op_Tw},     {"Tz", Op_Tz},
    {"T*", Op_TStar},   {"v", OpCurveToV},  {"w", Op_w},        {"W", Op_W},       {"W*", Op_WStar},
    {"y", OpCurveToY},  {"'", Op_Quote},    {"\"", Op_DoubleQuote}, {"[", Op_ArrayStart}, {"]", Op_ArrayEnd},
    {"PS", Op_None},    {"BX", Op_None},    {"EX", Op_None},    {"BMC", Op_BMC},   {"BDC", Op_BDC},
    {"EMC", Op_EMC},    {"MP", Op_MP},      {"DP", Op_DP},      {"<<", Op_DictOpen}, {">>", Op_None},
    {"true", Op_None},  {"false", Op_None}, {"null", Op_None},
};
// Counts table entries, not handlers: several names share one, as sc and scn do.
const uint32_t kPEOperatorCount = sizeof kPEOperators / sizeof kPEOperators[0];
// Adding or removing an operator needs this number changed too, which guards the table against an
// entry lost by accident.
static_assert(sizeof kPEOperators / sizeof kPEOperators[0] == 78, "78 operators");
