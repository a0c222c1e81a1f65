// pdfcontent-dump --objects: each page parsed into page-content objects and
// written canonically. Numbers are 16.16 values in decimal (five places at
// most); every matrix is the element's own followed by the matrix its
// content is drawn under, so that forms shown expanded give page space.
//
//   page INDEX | form NUMBER ... | charproc FONT /NAME
//   path paint P matrix A B C D H V
//    ops (m X Y | l X Y | c X1 Y1 X2 Y2 X3 Y3 | v X2 Y2 X3 Y3 | y X1 Y1 X3 Y3 | re X Y W H | h)...
//    state fill SPACE V... stroke SPACE V... width W miter M cap C join J dash [D...] PHASE
//          flatness F intent (NAME | -) gs (NUMBER | -) flags 0xF
//   text
//    run font NAME NUMBER type SUBTYPE mode M tc TC tw TW flags F matrix A B C D H V
//     state ...
//     g 0xCC X Y            (each byte's origin)
//   image (xobject NUMBER | inline) width W height H bpc B space FAMILY components N [mask] matrix ...
//   form NUMBER matrix ... [recursive]   (under --expand-forms its elements follow, one deeper)
//   xobject NUMBER | container TAG props (NUMBER | inline | -) | place TAG props ...
//   glyph (d0 WX WY | d1 WX WY LLX LLY URX URY)
// Below an element with a clip: " clip", then each clip path ("clippath
// rule R matrix ..." and its ops) or clip text ("cliptext" and its runs).
// A part that fails ends with "error 0xCODE".
#include "pdflib/tools/ContentObjectsDump.h"

#include <cstdio>
#include <set>
#include <vector>

#include "pdflib/content/PEParse.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

// Forms inside forms are expanded this deep at most.
constexpr int32_t kMaxFormDepth = 16;

struct Dump {
    const ContentObjectsOptions* options;
    std::string* out;
    std::vector<uint32_t> expanding;  // form streams being shown, outermost first
    std::set<uint32_t> type3Seen;
    std::vector<TavObj> type3Fonts;
};

std::string Num(QSFixed value) { return ToolDecimal(value / 65536.0); }

std::string Name(QSAtom atom) { return atom == kQSAtomNone || atom == 0 ? "-" : QSAtomGetString(atom); }

std::string Number(TavObj obj) { return TavObjIsIndirect(obj) ? std::to_string(TavObjNumber(obj)) : "d"; }

std::string Matrix(const QSFixedMatrix& m)
{
    return Num(m.a) + " " + Num(m.b) + " " + Num(m.c) + " " + Num(m.d) + " " + Num(m.h) + " " + Num(m.v);
}

// m followed by transform.
QSFixedMatrix Then(const QSFixedMatrix& m, const QSFixedMatrix& transform)
{
    QSFixedMatrix out;
    QSFixedMatrixConcat(&out, &transform, &m);
    return out;
}

void Line(Dump* dump, int32_t depth, const std::string& text)
{
    if (!dump->options->quiet)
        dump->out->append(std::string(static_cast<size_t>(depth), ' ') + text + "\n");
}

std::string Ops(PDEPathRec* path)
{
    static const char* const kNames[7] = {"m", "l", "c", "v", "y", "re", "h"};
    static const uint32_t kCounts[7] = {2, 2, 6, 4, 4, 4, 0};
    std::vector<int32_t> words(PDEPathGetData(path, nullptr, 0) / 4);
    if (!words.empty())
        PDEPathGetData(path, words.data(), static_cast<uint32_t>(words.size() * 4));
    std::string text = "ops";
    for (size_t at = 0; at < words.size();) {
        const uint32_t code = static_cast<uint32_t>(words[at++]);
        if (code > 6)
            break;
        text += std::string(" ") + kNames[code];
        for (uint32_t k = 0; k < kCounts[code] && at < words.size(); ++k)
            text += " " + Num(words[at++]);
    }
    return text;
}

std::string Color(const char* which, const PDEColorValue& color)
{
    std::string text = std::string(" ") + which + " ";
    if (!color.space)
        return text + "- " + Num(color.values[0]);
    const QSAtom family = PDEColorSpaceGetFamily(color.space);
    text += Name(family);
    int32_t n = PDEColorSpaceGetNumComps(color.space);
    if (n < 1 || n > 8)
        n = 1;
    for (int32_t i = 0; i < n; ++i)
        text += " " + Num(color.values[i]);
    // g, rg or k after scn leave the pattern in the record; it paints only
    // in a Pattern space.
    if (color.pattern && family == QSAtomFromString("Pattern"))
        text += " pattern " + Number(PDEPatternGetTavObj(color.pattern));
    return text;
}

// The state in force: a member whose flag is clear takes the ExtGState's
// value when the ExtGState sets it (the parser clears the flag of a
// member a later ExtGState replaced).
PDEGState InForce(const PDEGState& given)
{
    PDEGState s = given;
    if (!s.extGState)
        return s;
    const TavObj dict = PDEExtGStateGetTavObj(s.extGState);
    if (TavObjGetType(dict) != TavDict)
        return s;
    auto fixed = [](TavObj value, QSFixed otherwise) {
        if (TavObjGetType(value) == TavFixed)
            return TavFixedValue(value);
        if (TavObjGetType(value) != TavInteger)
            return otherwise;
        const int64_t scaled = static_cast<int64_t>(TavIntegerValue(value)) * kQSFixedOne;
        return scaled > INT32_MAX ? kQSFixedMax : scaled < INT32_MIN ? kQSFixedMin : static_cast<QSFixed>(scaled);
    };
    auto number = [&](const char* key, uint32_t flag, QSFixed* into) {
        if (!(s.setFlags & flag))
            *into = fixed(TavDictGet(dict, QSAtomFromString(key)), *into);
    };
    auto integer = [&](const char* key, uint32_t flag, int32_t* into) {
        const TavObj value = TavDictGet(dict, QSAtomFromString(key));
        if (!(s.setFlags & flag) && TavObjGetType(value) == TavInteger)
            *into = TavIntegerValue(value);
    };
    number("LW", kPDELineWidthSet, &s.lineWidth);
    number("ML", kPDEMiterLimitSet, &s.miterLimit);
    number("FL", kPDEFlatnessSet, &s.flatness);
    integer("LC", kPDELineCapSet, &s.lineCap);
    integer("LJ", kPDELineJoinSet, &s.lineJoin);
    const TavObj dash = TavDictGet(dict, QSAtomFromString("D"));
    if (!(s.setFlags & kPDEDashSet) && TavObjGetType(dash) == TavArray && TavArrayLength(dash) == 2 &&
        TavObjGetType(TavArrayGet(dash, 0)) == TavArray) {
        const TavObj values = TavArrayGet(dash, 0);
        s.dashCount = 0;
        for (uint32_t i = 0; i < TavArrayLength(values) && i < kPDEMaxDash; ++i)
            s.dash[s.dashCount++] = fixed(TavArrayGet(values, static_cast<int32_t>(i)), 0);
        s.dashPhase = fixed(TavArrayGet(dash, 1), 0);
    }
    return s;
}

std::string State(const PDEGState& given)
{
    const PDEGState s = InForce(given);
    std::string text = "state" + Color("fill", s.fill) + Color("stroke", s.stroke);
    text += " width " + Num(s.lineWidth) + " miter " + Num(s.miterLimit) + " cap " + std::to_string(s.lineCap) +
            " join " + std::to_string(s.lineJoin) + " dash [";
    for (int32_t i = 0; i < s.dashCount && i < static_cast<int32_t>(kPDEMaxDash); ++i)
        text += (i ? " " : "") + Num(s.dash[i]);
    text += "] " + Num(s.dashPhase) + " flatness " + Num(s.flatness) + " intent " +
            Name(s.renderingIntent == kPDENoIntent ? kQSAtomNone : static_cast<QSAtom>(s.renderingIntent)) + " gs " +
            (s.extGState ? Number(PDEExtGStateGetTavObj(s.extGState)) : "-");
    char flags[16];
    snprintf(flags, sizeof flags, " flags 0x%X", s.setFlags);
    return text + flags;
}

void Elements(Dump* dump, PDEContentRec* content, const QSFixedMatrix& transform, int32_t depth);

void TextRuns(Dump* dump, PDEObject text, const QSFixedMatrix& transform, int32_t depth, bool withState)
{
    int32_t position = 0;
    for (int32_t run = 0; run < PDETextGetNumRuns(text); ++run) {
        PDEFontRec* font = PDETextGetFont(text, kPDETextRun, run);
        PDEFontAttrs attrs;
        PDEFontGetAttrs(font, &attrs, sizeof attrs);
        TavObj dict;
        PDEFontGetTavObj(font, &dict);
        PDETextState state;
        PDETextGetTextState(text, kPDETextRun, run, &state, sizeof state);
        QSFixedMatrix m;
        PDETextGetMatrix(text, kPDETextRun, run, &m);
        Line(dump, depth, "run font " + Name(attrs.name) + " " + Number(dict) + " type " + Name(attrs.subtype) + " mode " +
                              std::to_string(state.renderMode) + " tc " + Num(state.charSpacing) + " tw " +
                              Num(state.wordSpacing) + " flags " + std::to_string(state.setFlags) + " matrix " +
                              Matrix(Then(m, transform)));
        if (withState) {
            PDEGState gstate;
            PDETextGetGState(text, kPDETextRun, run, &gstate, sizeof gstate);
            Line(dump, depth + 1, State(gstate));
        }
        const int32_t count = PDETextGetRunNumBytes(text, run);
        std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
        PDETextGetText(text, kPDETextRun, run, bytes.data());
        for (int32_t i = 0; i < count; ++i) {
            PDETextGetMatrix(text, kPDETextChar, position + i, &m);
            const QSFixedMatrix placed = Then(m, transform);
            char code[8];
            snprintf(code, sizeof code, "0x%02X", bytes[static_cast<size_t>(i)]);
            Line(dump, depth + 1, std::string("g ") + code + " " + Num(placed.h) + " " + Num(placed.v));
        }
        position += count;
    }
}

void Clip(Dump* dump, PDEObject element, const QSFixedMatrix& transform, int32_t depth)
{
    PDEClipRec* clip = PDEElementGetClip(element);
    if (!clip || PDEClipGetNumElems(clip) == 0)
        return;
    Line(dump, depth, "clip");
    for (int32_t i = 0; i < PDEClipGetNumElems(clip); ++i) {
        PDEObject part = PDEClipGetElem(clip, i);
        if (PDEObjectGetKind(part) == kPDEPath) {
            PDEPathRec* path = reinterpret_cast<PDEPathRec*>(part);
            QSFixedMatrix m;
            PDEElementGetMatrix(part, &m);
            Line(dump, depth + 1,
                 "clippath rule " + std::to_string(PDEPathGetPaintOp(path)) + " matrix " + Matrix(Then(m, transform)));
            Line(dump, depth + 2, Ops(path));
        } else {
            Line(dump, depth + 1, "cliptext");
            TextRuns(dump, part, transform, depth + 2, false);
        }
    }
}

void Type3Of(Dump* dump, TavObj resources)
{
    if (!dump->options->charProcs || TavObjGetType(resources) != TavDict)
        return;
    const TavObj fonts = TavDictGet(resources, QSAtomFromString("Font"));
    if (TavObjGetType(fonts) != TavDict)
        return;
    TavObjEnum(
        fonts,
        [](TavObj, TavObj font, void* data) -> uint16_t {
            Dump* d = static_cast<Dump*>(data);
            if (TavObjGetType(font) != TavDict)
                return 1;
            const TavObj subtype = TavDictGet(font, QSAtomFromString("Subtype"));
            if (TavObjGetType(subtype) == TavName && TavNameValue(subtype) == QSAtomFromString("Type3") &&
                (!TavObjIsIndirect(font) || d->type3Seen.insert(TavObjNumber(font)).second))
                d->type3Fonts.push_back(font);
            return 1;
        },
        dump);
}

// A form's elements, one deeper, under its matrix; a form already being
// shown (one that draws itself) is marked and not entered again.
void ExpandForm(Dump* dump, PDEObject element, const QSFixedMatrix& placed, int32_t depth)
{
    PDEFormRec* form = reinterpret_cast<PDEFormRec*>(element);
    const uint32_t key = TavObjIdKey(form->stream);
    for (uint32_t open : dump->expanding)
        if (open == key) {
            Line(dump, depth, "recursive");
            return;
        }
    if (static_cast<int32_t>(dump->expanding.size()) >= kMaxFormDepth) {
        Line(dump, depth, "too deep");
        return;
    }
    QSFixedMatrix formMatrix;
    QSFixedMatrixSetIdentity(&formMatrix);
    const TavObj matrix = TavDictGet(form->stream, QSAtomFromString("Matrix"));
    if (TavObjGetType(matrix) == TavArray && TavArrayLength(matrix) >= 6) {
        QSFixed v[6];
        for (int32_t i = 0; i < 6; ++i)
            v[i] = TavFixedValue(TavArrayGet(matrix, i));
        QSFixedMatrixSet(&formMatrix, v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    Type3Of(dump, form->resources);
    dump->expanding.push_back(key);
    PDEContentRec* content = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        // From the state at Do: what the form leaves unset is drawn as
        // its Do's colour, width and dash.
        const PDEGState* atDo = static_cast<const PDEGState*>(form->element.gstate);
        content = PDEContentCreateInState(form->stream, form->resources, atDo);
        Elements(dump, content, Then(formMatrix, placed), depth);
    });
    dump->expanding.pop_back();
    PDEObjectRelease(reinterpret_cast<PDEObject>(content));
    if (code) {
        char text[32];
        snprintf(text, sizeof text, "error 0x%08X", code);
        Line(dump, depth, text);
    }
}

void Element(Dump* dump, PDEObject element, const QSFixedMatrix& transform, int32_t depth)
{
    const PDEKind kind = PDEObjectGetKind(element);
    QSFixedMatrix m;
    QSFixedMatrixSetIdentity(&m);
    if (kind != kPDEText && kind != kPDEContainer && kind != kPDEPlace)
        PDEElementGetMatrix(element, &m);
    const QSFixedMatrix placed = Then(m, transform);
    switch (kind) {
    case kPDEPath: {
        PDEPathRec* path = reinterpret_cast<PDEPathRec*>(element);
        Line(dump, depth, "path paint " + std::to_string(PDEPathGetPaintOp(path)) + " matrix " + Matrix(placed));
        Line(dump, depth + 1, Ops(path));
        PDEGState state;
        PDEElementGetGState(element, &state, sizeof state);
        Line(dump, depth + 1, State(state));
        break;
    }
    case kPDEText:
        Line(dump, depth, "text");
        TextRuns(dump, element, transform, depth + 1, true);
        break;
    case kPDEImage: {
        PDEImageRec* image = reinterpret_cast<PDEImageRec*>(element);
        PDEImageAttrs attrs;
        PDEImageGetAttrs(image, &attrs, sizeof attrs);
        std::string source = "inline";
        if (PDEImageIsXObject(image)) {
            TavObj handle;
            PDEImageGetTavObj(image, &handle);
            source = "xobject " + Number(handle);
        }
        PDEColorSpaceRec* space = PDEImageGetColorSpace(image);
        const std::string family = space ? Name(PDEColorSpaceGetFamily(space)) : "-";
        const int32_t components = space ? PDEColorSpaceGetNumComps(space) : 1;
        Line(dump, depth, "image " + source + " width " + std::to_string(attrs.width) + " height " +
                              std::to_string(attrs.height) + " bpc " + std::to_string(attrs.bitsPerComponent) +
                              " space " + family + " components " + std::to_string(components) +
                              ((attrs.flags & kPDEImageIsMask) ? " mask" : "") + " matrix " + Matrix(placed));
        PDEGState state;
        PDEElementGetGState(element, &state, sizeof state);
        Line(dump, depth + 1, State(state));
        break;
    }
    case kPDEForm: {
        const TavObj stream = PDEFormGetTavObj(reinterpret_cast<PDEFormRec*>(element));
        Line(dump, depth, "form " + Number(stream) + " matrix " + Matrix(placed));
        break;
    }
    case kPDEContainer:
    case kPDEPlace: {
        PDEPlaceRec* place = reinterpret_cast<PDEPlaceRec*>(element);
        const std::string props = TavObjGetType(place->dict) == TavNull ? "-" : place->owned ? "inline"
                                                                                         : Number(place->dict);
        Line(dump, depth, std::string(kind == kPDEContainer ? "container " : "place ") + Name(place->tag) + " props " +
                              props);
        break;
    }
    default:
        Line(dump, depth, std::string("xobject ") + Number(PDEElementGetHandle(element)));
        break;
    }
    if (kind != kPDEContainer && kind != kPDEPlace)
        Clip(dump, element, transform, depth + 1);
    if (kind == kPDEForm && dump->options->expandForms)
        ExpandForm(dump, element, placed, depth + 1);
    if (kind == kPDEContainer) {
        PDEContentRec* inner = PDEContainerGetContent(reinterpret_cast<PDEContainerRec*>(element));
        if (inner)
            Elements(dump, inner, transform, depth + 1);
    }
}

void Elements(Dump* dump, PDEContentRec* content, const QSFixedMatrix& transform, int32_t depth)
{
    for (int32_t i = 0; i < PDEContentGetNumElems(content); ++i)
        Element(dump, PDEContentGetElem(content, i), transform, depth);
}

std::string ErrorLine(QSErrorCode code)
{
    char text[32];
    snprintf(text, sizeof text, "error 0x%08X", code);
    return text;
}

void CharProcs(Dump* dump, TavObj font, TavObj pageResources)
{
    const TavObj procs = TavDictGet(font, QSAtomFromString("CharProcs"));
    if (TavObjGetType(procs) != TavDict)
        return;
    TavObj resources = TavDictGet(font, QSAtomFromString("Resources"));
    if (TavObjGetType(resources) != TavDict)
        resources = pageResources;
    struct Visit {
        Dump* dump;
        TavObj font;
        TavObj resources;
    } visit{dump, font, resources};
    TavObjEnum(
        procs,
        [](TavObj key, TavObj glyph, void* data) -> uint16_t {
            Visit* v = static_cast<Visit*>(data);
            if (TavObjGetType(glyph) != TavStream)
                return 1;
            Line(v->dump, 0, "charproc " + Number(v->font) + " /" + Name(TavNameValue(key)));
            PDEContentRec* content = nullptr;
            const QSErrorCode code = QSGuarded([&] {
                content = PDEContentCreateFromStream(glyph, v->resources);
                const QSFixed* g = content->glyphMetrics;
                if (content->flags & kPDEContentCacheDevice)
                    Line(v->dump, 0, "glyph d1 " + Num(g[0]) + " " + Num(g[1]) + " " + Num(g[2]) + " " + Num(g[3]) + " " +
                                         Num(g[4]) + " " + Num(g[5]));
                else if (content->flags & kPDEContentCharWidth)
                    Line(v->dump, 0, "glyph d0 " + Num(g[0]) + " " + Num(g[1]));
                QSFixedMatrix identity;
                QSFixedMatrixSetIdentity(&identity);
                Elements(v->dump, content, identity, 0);
            });
            PDEObjectRelease(reinterpret_cast<PDEObject>(content));
            if (code)
                Line(v->dump, 0, ErrorLine(code));
            return 1;
        },
        &visit);
}

}  // namespace

std::string ContentObjectsText(PDEContentRec* content, const QSFixedMatrix& transform,
                               const ContentObjectsOptions& options)
{
    std::string out;
    Dump dump{&options, &out, {}, {}, {}};
    Elements(&dump, content, transform, 0);
    return out;
}

int ContentObjectsWalk(const char* path, long first, long last, const ContentObjectsOptions& options,
                       std::string* out)
{
    return ToolEachPage("pdfcontent-dump", path, first, last, out, [&](PDDoc*, long i, PDPage* page) {
        Dump dump{&options, out, {}, {}, {}};
        Line(&dump, 0, "page " + std::to_string(i));
        PDEContentRec* content = nullptr;
        TavObj resources = TavNewNull();
        const QSErrorCode code = QSGuarded([&] {
            const TavObj dict = PDPageGetTavObj(page);
            resources = PDPageGetInheritedAttr(dict, QSAtomFromString("Resources"));
            Type3Of(&dump, resources);
            content = PDEContentCreateFromStream(dict, TavNewNull());
            // Quiet: each page parsed and released, nothing walked.
            if (options.quiet)
                return;
            QSFixedMatrix identity;
            QSFixedMatrixSetIdentity(&identity);
            Elements(&dump, content, identity, 0);
        });
        PDEObjectRelease(reinterpret_cast<PDEObject>(content));
        if (code)
            Line(&dump, 0, ErrorLine(code));
        for (size_t f = 0; f < dump.type3Fonts.size(); ++f)
            QSGuarded([&] { CharProcs(&dump, dump.type3Fonts[f], resources); });
        return true;
    });
}
