/*
 * Runs the page-content operators for paths, painting, graphics state and colour, turning each
 * into calls on the host's numbered callback entries. Handlers take their operands from the import
 * stack and either call the host at once or record the value in gState, the one current graphics
 * state. Colours and matrices are recorded first: a colour goes out just before the paint that
 * uses it, a matrix just before the next path point. q and Q keep copies of gState on a linked
 * list. SetContentCallbacks and ResetContentState must come before the first operator runs;
 * ReleaseContentState frees copies still saved at the end.
 */
#include "curveimport/content/ContentOperators.h"

#include <cstring>

#include "curveimport/content/ContentImages.h"
#include "curveimport/reader/ImportCells.h"
#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/ImportErrors.h"
#include "curveimport/reader/ImportLayers.h"

namespace {

// Callback entries by number (the host's table).
enum : int32_t {
    // These index gEntries directly, so a changed value calls a different host function, possibly
    // with the wrong arguments.
    kEndPath = 0, kMoveTo = 1, kLineTo = 3, kCurveTo = 4, kClosePath = 6, kClip = 7, kEOClip = 8,
    kSave = 10, kRestore = 11, kConcat = 14, kLineWidth = 16, kDash = 17, kLineCap = 18, kLineJoin = 19,
    kMiterLimit = 20, kDeviceGray = 22, kDeviceRGB = 23, kDeviceCMYK = 24, kCalGray = 25, kCalRGB = 26,
    kLab = 28, kCalGrayParameters = 29, kCalRGBParameters = 30, kLabParameters = 32, kFill = 36,
    kEOFill = 37, kStroke = 38,
};

// Colour models and colour-space families.
enum : int32_t { kModelGray = 0, kModelCMYK = 1, kModelRGB = 5 };
enum : int32_t {
    kFamilyGray = 0, kFamilyRGB = 1, kFamilyCMYK = 2, kFamilyCalGray = 4, kFamilyCalRGB = 5, kFamilyLab = 7,
    kFamilyIndexed = 10,
};

constexpr int32_t kDashLimit = 6;
// 3 + 3 + 3 + 9 = 18, the longest layout; the shorter CalGray and Lab layouts leave the tail zero.
constexpr int32_t kCalibrationWords = 18;  // CalRGB's: white, black, gamma, matrix

// The colour operators set model and values, while cs and CS set family and calibration.
// SendColour needs both halves: model picks the group of entries, family picks the calibrated or
// device one within it.
struct ContentColour {
    int32_t model;
    int32_t values[4];
    int32_t family;
    int32_t calibration[kCalibrationWords];
};

// Copied whole by q and cleared with memset by InitialState, so its members have to remain plain
// data that needs no constructor or destructor.
struct ContentGraphicsState {
    ContentGraphicsState* below;  // the save list
    FixedPoint current;           // user space
    // Product of the cm matrices not yet sent to the host; identity while pendingSet is false.
    FixedMatrix pending;
    bool pendingSet;
    ContentColour fill, stroke;
    int32_t lineWidth;
    int32_t dashPhase, dashCount, dash[kDashLimit];
    int32_t cap, join, miterLimit, flatness;
    ContentTextState text;
};

// Shared by all handlers, so two content streams can't be interpreted at the same time without
// mixing their states.
void* const* gEntries;
void* gContext;
ContentGraphicsState gState;

// One type per argument shape; the first argument is gContext in each of them.
typedef void (*CallNone)(void*);
typedef void (*CallPoint)(void*, const FixedPoint*);
typedef void (*CallCurve)(void*, const FixedPoint*, const FixedPoint*, const FixedPoint*);
typedef void (*CallMatrix)(void*, const FixedMatrix*, int32_t);
typedef void (*CallWord)(void*, int32_t);
typedef void (*CallDash)(void*, int32_t, int32_t, const int32_t*);
typedef void (*CallThree)(void*, int32_t, int32_t, int32_t);
typedef void (*CallFour)(void*, int32_t, int32_t, int32_t, int32_t);
typedef void (*CallWords)(void*, const int32_t*);

// The cast takes the caller's word for the signature, and n isn't checked. Proc has to match the
// function the host put at entry n.
template <class Proc>
Proc Entry(int32_t n)
{
    return reinterpret_cast<Proc>(gEntries[n]);
}

void Call(int32_t n) { Entry<CallNone>(n)(gContext); }

void InitialState(ContentGraphicsState& s)
{
    // Zero already gives much of the starting state: an empty save list, no dashes, and fill and
    // stroke in device gray 0, which is black.
    std::memset(&s, 0, sizeof s);
    // Must be the identity rather than zeros, since OpConcat multiplies into it and a zero matrix
    // would wipe out the first cm.
    s.pending = ImportIdentity();
    s.lineWidth = kFixedOne;
    s.miterLimit = 10 * kFixedOne;
    s.flatness = 800 * kFixedOne;
    InitialTextState(s.text);
}

// Sends the accumulated cm product once, then goes back to the identity so that the next path
// point doesn't apply it again. Operators that add points call this first, because their
// coordinates are already in the new user space.
void SendPendingMatrix()
{
    if (!gState.pendingSet) return;
    const FixedMatrix m = gState.pending;
    Entry<CallMatrix>(kConcat)(gContext, &m, 0);
    gState.pending = ImportIdentity();
    gState.pendingSet = false;
}

void SendColour(const ContentColour& c)
{
    switch (c.model) {
    case kModelGray:
        if (c.family == kFamilyCalGray) {
            // Calibration goes out before the colour that is to be read with it; CalRGB and Lab
            // below keep the same order.
            Entry<CallWords>(kCalGrayParameters)(gContext, c.calibration);
            Entry<CallWord>(kCalGray)(gContext, c.values[0]);
        } else {
            Entry<CallWord>(kDeviceGray)(gContext, c.values[0]);
        }
        break;
    case kModelCMYK:
        Entry<CallFour>(kDeviceCMYK)(gContext, c.values[0], c.values[1], c.values[2], c.values[3]);
        break;
    default:
        if (c.family == kFamilyCalRGB) {
            Entry<CallWords>(kCalRGBParameters)(gContext, c.calibration);
            Entry<CallThree>(kCalRGB)(gContext, c.values[0], c.values[1], c.values[2]);
        } else if (c.family == kFamilyLab) {
            Entry<CallWords>(kLabParameters)(gContext, c.calibration);
            Entry<CallThree>(kLab)(gContext, c.values[0], c.values[1], c.values[2]);
        } else {
            Entry<CallThree>(kDeviceRGB)(gContext, c.values[0], c.values[1], c.values[2]);
        }
    }
}

// MoveTo, LineTo and CurveTo keep gState.current at the last point sent, because v takes its first
// control point from there.
void MoveTo(FixedPoint p)
{
    Entry<CallPoint>(kMoveTo)(gContext, &p);
    gState.current = p;
}

void LineTo(FixedPoint p)
{
    Entry<CallPoint>(kLineTo)(gContext, &p);
    gState.current = p;
}

void CurveTo(FixedPoint a, FixedPoint b, FixedPoint c)
{
    Entry<CallCurve>(kCurveTo)(gContext, &a, &b, &c);
    gState.current = c;
}

// The colour is sent at every paint, so g, rg, k and sc only have to record it, and a fill can't
// inherit the stroke's colour.
void Fill(bool evenOdd)
{
    SendColour(gState.fill);
    Call(evenOdd ? kEOFill : kFill);
}

void Stroke()
{
    SendColour(gState.stroke);
    Call(kStroke);
}

// b, B, b* and B*: the fill inside a save, so the path stays for the stroke.
void FillThenStroke(bool evenOdd, bool close)
{
    // Only the host saves here; gState doesn't change during the fill, so no copy of it is pushed.
    Call(kSave);
    Fill(evenOdd);
    Call(kRestore);
    // Closing waits until after the fill because only the stroke needs it: a fill treats open
    // subpaths as closed.
    if (close) Call(kClosePath);
    Stroke();
}

int32_t OpMoveTo(void*) { CheckSignature("xx"); SendPendingMatrix(); MoveTo(PopPoint()); return 0; }
int32_t OpLineTo(void*) { CheckSignature("xx"); SendPendingMatrix(); LineTo(PopPoint()); return 0; }

int32_t OpCurveTo(void*)
{
    CheckSignature("xxxxxx");
    SendPendingMatrix();
    // The last operand is on top of the stack, so points come off in reverse. The declarators are
    // evaluated left to right, and reordering them would swap the points.
    const FixedPoint p3 = PopPoint(), p2 = PopPoint(), p1 = PopPoint();
    CurveTo(p1, p2, p3);
    return 0;
}

int32_t OpCurveV(void*)
{
    CheckSignature("xxxx");
    SendPendingMatrix();
    const FixedPoint p3 = PopPoint(), p2 = PopPoint();
    // v gives no first control point; the current point stands in for it.
    CurveTo(gState.current, p2, p3);
    return 0;
}

int32_t OpCurveY(void*)
{
    CheckSignature("xxxx");
    SendPendingMatrix();
    const FixedPoint p3 = PopPoint(), p1 = PopPoint();
    // y gives no second control point; the end point serves as both.
    CurveTo(p1, p3, p3);
    return 0;
}

int32_t OpRectangle(void*)
{
    CheckSignature("xxxx");
    SendPendingMatrix();
    // Height is on top, then width, then the corner. For 10 20 30 40 re, x1 = 40 and y1 = 60, and
    // the points run (10,20), (40,20), (40,60), (10,60) and back to (10,20). Negative sizes simply
    // reverse the direction.
    const int32_t h = PopNumber(), w = PopNumber();
    const FixedPoint origin = PopPoint();
    const int32_t x1 = ImportFixAdd(origin.x, w), y1 = ImportFixAdd(origin.y, h);
    MoveTo(origin);
    LineTo({x1, origin.y});
    LineTo({x1, y1});
    LineTo({origin.x, y1});
    LineTo(origin);
    gState.current = origin;
    return 0;
}

int32_t OpClosePath(void*) { Call(kClosePath); return 0; }
int32_t OpEndPath(void*) { Call(kEndPath); return 0; }
int32_t OpFill(void*) { Fill(false); return 0; }
int32_t OpEOFill(void*) { Fill(true); return 0; }
int32_t OpStroke(void*) { Stroke(); return 0; }
int32_t OpCloseStroke(void*) { Call(kClosePath); Stroke(); return 0; }
int32_t OpFillStroke(void*) { FillThenStroke(false, false); return 0; }
int32_t OpEOFillStroke(void*) { FillThenStroke(true, false); return 0; }
int32_t OpCloseFillStroke(void*) { FillThenStroke(false, true); return 0; }
int32_t OpCloseEOFillStroke(void*) { FillThenStroke(true, true); return 0; }
int32_t OpClip(void*) { Call(kClip); return 0; }
int32_t OpEOClip(void*) { Call(kEOClip); return 0; }

int32_t OpConcat(void*)
{
    CheckSignature("xxxxxx");
    const FixedMatrix given = PopMatrix();
    // The new matrix goes first and the earlier product second, as cm requires. Matrix products
    // don't commute, so swapping the arguments would change the result of two cm in a row.
    gState.pending = ImportConcat(given, gState.pending);
    gState.pendingSet = true;
    return 0;
}

int32_t OpSave(void*)
{
    // The copy takes gState's old below pointer with it, so linking gState to the copy pushes it
    // on the list. An unsent matrix is copied too: if it is sent inside the q, Q brings it back as
    // pending, matching a host that has restored to the state before it.
    ContentGraphicsState* copy = static_cast<ContentGraphicsState*>(ImportAlloc(sizeof(ContentGraphicsState)));
    *copy = gState;
    gState.below = copy;
    Call(kSave);
    return 0;
}

int32_t OpRestore(void*)
{
    ContentGraphicsState* saved = gState.below;
    // A Q without its q raises the error before the host is called, so both sides stay at the same
    // depth.
    if (!saved) ImportFail(kImportErrUnderflow);
    // This also resets below to the next older copy, which pops the list; saved can be freed only
    // afterwards.
    gState = *saved;
    ImportFree(saved);
    Call(kRestore);
    return 0;
}

int32_t OpLineWidth(void*)
{
    CheckSignature("x");
    gState.lineWidth = PopNumber();
    Entry<CallWord>(kLineWidth)(gContext, gState.lineWidth);
    return 0;
}

// An integer 0..2 (cap and join).
int32_t PopStyle()
{
    CheckSignature("x");
    // Looks at the top cell without popping it, since a real such as 1.0 must be refused rather
    // than converted.
    ImportCell cell = StackCell(0);
    if (CellKind(cell) != kCellInteger) ImportFail(kImportErrRange);
    const int32_t value = PopInteger();
    if (value < 0 || value > 2) ImportFail(kImportErrRange);
    return value;
}

int32_t OpLineCap(void*)
{
    gState.cap = PopStyle();
    Entry<CallWord>(kLineCap)(gContext, gState.cap);
    return 0;
}

int32_t OpLineJoin(void*)
{
    gState.join = PopStyle();
    Entry<CallWord>(kLineJoin)(gContext, gState.join);
    return 0;
}

int32_t OpMiterLimit(void*)
{
    CheckSignature("x");
    const int32_t limit = PopNumber();
    // Limits below 1 are refused before gState or the host sees them.
    if (limit < kFixedOne) ImportFail(kImportErrRange);
    gState.miterLimit = limit;
    Entry<CallWord>(kMiterLimit)(gContext, limit);
    return 0;
}

int32_t OpDash(void*)
{
    CheckSignature("ax");
    const int32_t phase = PopNumber();
    ImportCell array = PopCell();
    const int32_t count = CellCount(array);
    int32_t lengths[kDashLimit] = {};
    // The popped array has to be freed even when a length is refused, so the count check is inside
    // as well. gState is written only after the whole array has been read, and a failure leaves
    // the old dash in force.
    ImportProtected(
        [&] {
            if (count > kDashLimit) ImportFail(kImportErrRange);
            for (int32_t i = 0; i < count; ++i) {
                PushCell(BorrowCell(array));
                GetResolved(i);
                lengths[i] = PopNumber();
            }
        },
        [&] { FreeCell(array); });
    gState.dashPhase = phase;
    gState.dashCount = count;
    // Copies all six slots, so unused ones become zero: [3 2] 0 d stores count 2 and 3, 2, 0, 0,
    // 0, 0.
    std::memcpy(gState.dash, lengths, sizeof lengths);
    Entry<CallDash>(kDash)(gContext, phase, count, gState.dash);
    return 0;
}

// Stores 2400 / f held between 100 and 800: 6 gives 400, while 3 and 24 meet the two limits
// exactly. Zero and negative values take the first branch and never reach the division. The result
// is only recorded; no entry is called.
int32_t OpFlatness(void*)
{
    CheckSignature("x");
    const int32_t f = PopNumber();
    if (f <= 3 * kFixedOne) gState.flatness = 800 * kFixedOne;
    else if (f >= 24 * kFixedOne) gState.flatness = 100 * kFixedOne;
    else gState.flatness = ImportFixDiv(2400 * kFixedOne, f);
    return 0;
}

void SetColour(ContentColour& c, int32_t model, int32_t components)
{
    int32_t values[4] = {};
    // Fills from the last component down, as the top of the stack is the last operand: for 0.1 0.2
    // 0.3 0.4 k, values[3] gets 0.4 first. Components the model lacks stay zero.
    for (int32_t i = components - 1; i >= 0; --i) values[i] = PopNumber();
    c.model = model;
    std::memcpy(c.values, values, sizeof values);
}

int32_t OpFillGray(void*) { CheckSignature("x"); SetColour(gState.fill, kModelGray, 1); return 0; }
int32_t OpStrokeGray(void*) { CheckSignature("x"); SetColour(gState.stroke, kModelGray, 1); return 0; }
int32_t OpFillCMYK(void*) { CheckSignature("xxxx"); SetColour(gState.fill, kModelCMYK, 4); return 0; }
int32_t OpStrokeCMYK(void*) { CheckSignature("xxxx"); SetColour(gState.stroke, kModelCMYK, 4); return 0; }
int32_t OpFillRGB(void*) { CheckSignature("xxx"); SetColour(gState.fill, kModelRGB, 3); return 0; }
int32_t OpStrokeRGB(void*) { CheckSignature("xxx"); SetColour(gState.stroke, kModelRGB, 3); return 0; }

// sc and SC don't say how many operands they take; the family chosen by the last cs or CS decides
// it.
void ByFamily(ContentColour& c)
{
    switch (c.family) {
    case kFamilyGray: case kFamilyCalGray: case kFamilyIndexed:
        CheckSignature("x");
        SetColour(c, kModelGray, 1);
        break;
    case kFamilyRGB: case kFamilyCalRGB: case kFamilyLab:
        CheckSignature("xxx");
        SetColour(c, kModelRGB, 3);
        break;
    case kFamilyCMYK:
        CheckSignature("xxxx");
        SetColour(c, kModelCMYK, 4);
        break;
    default:
        ImportFail(kImportErrSyntax);
    }
}

int32_t OpFillColour(void*) { ByFamily(gState.fill); return 0; }
int32_t OpStrokeColour(void*) { ByFamily(gState.stroke); return 0; }

// A resolved value as an owned-or-borrowed cell the caller frees.
ImportCell Resolved(const ImportCell& cell)
{
    PushCell(BorrowCell(cell));
    OpResolve();
    return PopCell();
}

// count numbers of the array under key into out; absent keeps out.
void ReadNumbers(const ImportCell& dictionary, const char* key, int32_t count, int32_t* out, bool required)
{
    ImportCell array = Resolved(DictLookup(dictionary, key));
    ImportProtected(
        [&] {
            if (CellKind(array) == kCellNull) {
                if (required) ImportFail(kImportErrType);
                return;
            }
            // The length must match exactly, because out has room for just count words at that
            // place.
            if (CellKind(array) != kCellArray || CellCount(array) != count) ImportFail(kImportErrType);
            for (int32_t i = 0; i < count; ++i) {
                PushCell(BorrowCell(array));
                GetResolved(i);
                CheckSignature("x");
                // Written one by one, so a failure midway leaves out partly changed; callers that
                // must keep old values pass a scratch buffer.
                out[i] = PopNumber();
            }
        },
        [&] { FreeCell(array); });
}

// The calibration words of a CalGray (7), CalRGB (18) or Lab (10) space.
void ReadCalibration(const ImportCell& dictionary, int32_t family, int32_t* words)
{
    // Words 0 to 2 are the white point, 3 to 5 the black point, and the family's own values start
    // at 6. Clearing first makes an absent BlackPoint 0 0 0.
    std::memset(words, 0, kCalibrationWords * sizeof(int32_t));
    ReadNumbers(dictionary, "WhitePoint", 3, words, true);
    ReadNumbers(dictionary, "BlackPoint", 3, words + 3, false);
    if (family == kFamilyCalGray) {
        words[6] = kFixedOne;
        ImportCell gamma = Resolved(DictLookup(dictionary, "Gamma"));
        const int16_t kind = CellKind(gamma);
        if (kind == kCellReal) words[6] = CellReal(gamma);
        // Freed before the kind is judged, so the failure below can't leak it; kind was saved for
        // that reason.
        FreeCell(gamma);
        if (kind != kCellReal && kind != kCellNull) ImportFail(kImportErrType);
    } else if (family == kFamilyCalRGB) {
        words[6] = words[7] = words[8] = kFixedOne;
        ReadNumbers(dictionary, "Gamma", 3, words + 6, false);
        int32_t* matrix = words + 9;
        // Indexes 0, 4 and 8 are the diagonal, giving an identity matrix when the dictionary has
        // none.
        matrix[0] = matrix[4] = matrix[8] = kFixedOne;
        ReadNumbers(dictionary, "Matrix", 9, matrix, false);
    } else {
        const int32_t range[4] = {-100 * kFixedOne, 100 * kFixedOne, -100 * kFixedOne, 100 * kFixedOne};
        std::memcpy(words + 6, range, sizeof range);
        ReadNumbers(dictionary, "Range", 4, words + 6, false);
    }
}

void SetColourSpace(ContentColour& c, void* client)
{
    char name[256];
    PopName(name);
    // Device names are settled here without looking at the page's resources, and the stored
    // calibration stays as it was, since SendColour ignores it for these families.
    if (!std::strcmp(name, "DeviceGray")) { c.family = kFamilyGray; return; }
    if (!std::strcmp(name, "DeviceRGB")) { c.family = kFamilyRGB; return; }
    if (!std::strcmp(name, "DeviceCMYK")) { c.family = kFamilyCMYK; return; }
    ImportDocument* document = static_cast<ImportDocument*>(client);
    const ImportCell resources = PageResources(document);
    ImportCell spaces = Resolved(DictLookup(resources, "ColorSpace"));
    // Both start as null cells so that the cleanup has something valid to free if a step fails
    // before they are filled.
    ImportCell entry = NullCell(), dictionary = NullCell();
    ImportProtected(
        [&] {
            if (CellKind(spaces) != kCellDictionary) ImportFail(kImportErrType);
            entry = Resolved(DictLookup(spaces, name));
            if (CellKind(entry) != kCellArray || CellCount(entry) < 1) return;
            PushCell(BorrowCell(entry));
            GetResolved(0);
            char family[256];
            PopName(family);
            if (!std::strcmp(family, "Indexed")) { c.family = kFamilyIndexed; return; }
            int32_t kind = -1;
            if (!std::strcmp(family, "CalGray")) kind = kFamilyCalGray;
            else if (!std::strcmp(family, "CalRGB")) kind = kFamilyCalRGB;
            else if (!std::strcmp(family, "Lab")) kind = kFamilyLab;
            // An array of another family leaves the colour's space as it was and raises nothing.
            if (kind < 0) return;
            if (CellCount(entry) < 2) ImportFail(kImportErrType);
            PushCell(BorrowCell(entry));
            GetResolved(1);
            dictionary = PopCell();
            if (CellKind(dictionary) != kCellDictionary) ImportFail(kImportErrType);
            // Read into a local first: if the dictionary turns out malformed, c keeps its old
            // family and calibration together.
            int32_t words[kCalibrationWords];
            ReadCalibration(dictionary, kind, words);
            c.family = kind;
            std::memcpy(c.calibration, words, sizeof words);
        },
        [&] {
            FreeCell(dictionary);
            FreeCell(entry);
            FreeCell(spaces);
        });
}

int32_t OpFillSpace(void* client) { SetColourSpace(gState.fill, client); return 0; }
int32_t OpStrokeSpace(void* client) { SetColourSpace(gState.stroke, client); return 0; }

// d0 and d1 have their operands checked and discarded; nothing is passed to the host.
void DropOperands(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        ImportCell cell = PopCell();
        FreeCell(cell);
    }
}

int32_t OpGlyphWidth(void*) { CheckSignature("xx"); DropOperands(2); return 0; }
int32_t OpGlyphBox(void*) { CheckSignature("xxxxxx"); DropOperands(6); return 0; }

}  // namespace

// Keeps both pointers without copying the table, so it has to stay valid as long as operators run
// or ContentEntry is used.
void SetContentCallbacks(void* const* entries, void* context)
{
    gEntries = entries;
    gContext = context;
}

void InstallContentOperators(KeywordTable* table)
{
    struct Row { const char* name; KeywordHandler handler; };
    static const Row rows[] = {
        {"m", OpMoveTo}, {"l", OpLineTo}, {"c", OpCurveTo}, {"v", OpCurveV}, {"y", OpCurveY},
        {"re", OpRectangle}, {"h", OpClosePath}, {"n", OpEndPath}, {"f", OpFill}, {"F", OpFill},
        {"f*", OpEOFill}, {"F*", OpEOFill}, {"S", OpStroke}, {"s", OpCloseStroke}, {"B", OpFillStroke},
        {"B*", OpEOFillStroke}, {"b", OpCloseFillStroke}, {"b*", OpCloseEOFillStroke}, {"W", OpClip},
        {"W*", OpEOClip}, {"cm", OpConcat}, {"q", OpSave}, {"Q", OpRestore}, {"w", OpLineWidth},
        {"d", OpDash}, {"J", OpLineCap}, {"j", OpLineJoin}, {"M", OpMiterLimit}, {"i", OpFlatness},
        {"g", OpFillGray}, {"G", OpStrokeGray}, {"k", OpFillCMYK}, {"K", OpStrokeCMYK}, {"rg", OpFillRGB},
        {"RG", OpStrokeRGB}, {"cs", OpFillSpace}, {"CS", OpStrokeSpace}, {"sc", OpFillColour},
        {"SC", OpStrokeColour}, {"d0", OpGlyphWidth}, {"d1", OpGlyphBox},
    };
    // The table maps several spellings to one handler, such as f and F; image and text operators
    // join the same table after it.
    for (const Row& row : rows) AddKeyword(table, row.name, row.handler);
    InstallImageOperators(table);
    InstallTextOperators(table);
}

void* ContentEntry(int32_t n) { return gEntries[n]; }
void* ContentCallbackContext() { return gContext; }
void SendFillColour() { SendColour(gState.fill); }
void SendStrokeColour() { SendColour(gState.stroke); }
void SendPendingContentMatrix() { SendPendingMatrix(); }
// Refers into the live gState, so changes made through it are saved by q and undone by Q like the
// rest of the state.
ContentTextState& CurrentTextState() { return gState.text; }
// A copy of what hasn't been sent yet; reading it neither sends nor clears the matrix.
FixedMatrix PendingContentMatrix() { return gState.pending; }

void ReadCalibrationWords(const ImportCell& dictionary, int32_t family, int32_t* words)
{
    ReadCalibration(dictionary, family, words);
}

// Operands of an unknown keyword are discarded so they aren't left for the next operator to pop.
// Only ri also leaves a warning.
void UnknownContentKeyword(const char* text, void*)
{
    DropAndFreeStack();
    if (!std::strcmp(text, "ri")) AddImportWarning(kImportWarnIntent);
}

// Frees copies left by q without a matching Q. The host isn't told, and the current values in
// gState stay; only its list is emptied.
void ReleaseContentState()
{
    while (ContentGraphicsState* saved = gState.below) {
        gState.below = saved->below;
        ImportFree(saved);
    }
}

void ResetContentState()
{
    // Must come first: InitialState clears below, and any copies still on the list would be lost.
    // On the very first call the zeroed global has an empty list, so nothing is freed.
    ReleaseContentState();
    InitialState(gState);
}
