// pdfcontent-dump --rewrite DIR: each page's content written again from
// the objects it parses into, as DIR/page-INDEX.content, one line
//   page INDEX contents NUMBER...
// a page on the output (the objects of its Contents streams). Each element
// is drawn as q, its matrix (cm), its graphics-state operators, its clip
// paths (in page space, W n or W* n) and clip runs (7 Tr), the element,
// Q; text runs as BT /F 1 Tf, the run matrix as Tm, Tc, Tw, Tr, the bytes
// Tj, ET; inline images with their decoded data and no F or DP; marked
// content as BMC or BDC ... EMC, MP and DP. Resources are named as the
// page's Resources name them: a name the layer recorded for the object
// when the page holds it, else the page's own entry for it.
#include "pdflib/tools/ContentRewrite.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/content/PEParse.h"
#include "pdflib/core/objects/TavWrite.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

// State for writing one page. ContentRewriteWalk makes a fresh one for each page, with resources
// null until the page's inherited Resources are read. NameOf looks names up through doc and
// resources, and the writing functions append to out in drawing order.
struct Writer {
    TavDoc* doc;
    TavObj resources;
    std::string out;
};

QSAtom A(const char* text) { return QSAtomFromString(text); }

// 16.16 fixed point to decimal text: 98304 / 65536 gives 1.5.
std::string Num(QSFixed value) { return ToolDecimal(value / 65536.0); }

// For coordinates already worked out in double, which skip the rounding to 16.16 that Num's
// argument would bring.
std::string Real(double value) { return ToolDecimal(value); }

// The order a b c d h v is the operand order of both cm and Tm, so callers only add the operator.
std::string Matrix(const QSFixedMatrix& m)
{
    return Num(m.a) + " " + Num(m.b) + " " + Num(m.c) + " " + Num(m.d) + " " + Num(m.h) + " " + Num(m.v);
}

// The slash goes in first, then TavWriteName writes through a stream that sinks into the same
// string. The closing ToolAppend adds what still lies between the stream's base and current;
// without it the end of the name would be lost.
std::string NameText(QSAtom atom)
{
    std::string text = "/";
    ToolSink<std::string> sink;
    QSStm* stm = ToolSinkStart(&sink, &text);
    TavWriteName(stm, atom);
    ToolAppend(&text, stm->base, stm->current);
    return text;
}

// Declared ahead because ObjText writes strings with it.
std::string Hex(const uint8_t* bytes, int32_t count);

// A direct value as content text (inline dictionaries and their parts).
std::string ObjText(TavObj obj)
{
    switch (TavObjGetType(obj)) {
    case TavInteger:
        return std::to_string(TavIntegerValue(obj));
    case TavFixed:
        return Num(TavFixedValue(obj));
    case TavBoolean:
        return TavBooleanValue(obj) ? "true" : "false";
    case TavName:
        return NameText(TavNameValue(obj));
    // Hex form needs no escaping of parentheses, backslashes or binary bytes.
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(obj, &length);
        return Hex(bytes, static_cast<int32_t>(length));
    }
    case TavArray: {
        std::string text = "[";
        for (uint32_t i = 0; i < TavArrayLength(obj); ++i)
            text += (i ? " " : "") + ObjText(TavArrayGet(obj, static_cast<int32_t>(i)));
        return text + "]";
    }
    case TavDict: {
        std::string text = "<<";
        // The callback returns 1 to go on to the next entry. Values recurse through ObjText, so a
        // dictionary with K set to 5 becomes "<< /K 5 >>".
        TavObjEnum(
            obj,
            [](TavObj key, TavObj value, void* data) -> uint16_t {
                *static_cast<std::string*>(data) += " " + NameText(TavNameValue(key)) + " " + ObjText(value);
                return 1;
            },
            &text);
        return text + " >>";
    }
    // Types without a case above, a stream among them, become null, so a key in a dictionary still
    // has a value after it.
    default:
        return "null";
    }
}

// Two digits a byte, high half first: 0x4A gives 4A. A count of zero gives "<>", a valid empty
// string.
std::string Hex(const uint8_t* bytes, int32_t count)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text = "<";
    for (int32_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text + ">";
}

// The page's name for obj in a category: a recorded name the page holds,
// else the first entry of the page's that is the object; kQSAtomNone.
QSAtom NameOf(Writer* w, const char* category, TavObj obj)
{
    // A page without a Resources dictionary, or without this category in it, has no name to offer;
    // callers must handle kQSAtomNone.
    const TavObj dict = TavObjGetType(w->resources) == TavDict ? TavDictGet(w->resources, A(category)) : TavNewNull();
    if (TavObjGetType(dict) != TavDict)
        return kQSAtomNone;
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(w->doc, obj, &count);
    QSAtom found = kQSAtomNone;
    // A recorded name counts only if the page's own entry under it is this very object, since the
    // same name can stand for something else in this page's resources. The loop ends at the first
    // match.
    for (int32_t i = 0; i < count && found == kQSAtomNone; ++i)
        if (TavObjEqual(TavDictGet(dict, names[i]), obj))
            found = names[i];
    // The list belongs to this function once returned, so it is freed here, ahead of both ways
    // out.
    QSMemFree(names);
    if (found != kQSAtomNone)
        return found;
    struct Search {
        TavObj obj;
        QSAtom found;
    } search{obj, kQSAtomNone};
    // Fallback by search: returning 0 stops the enumeration, so the first matching entry wins.
    TavObjEnum(
        dict,
        [](TavObj key, TavObj value, void* data) -> uint16_t {
            Search* s = static_cast<Search*>(data);
            if (!TavObjEqual(value, s->obj))
                return 1;
            s->found = TavNameValue(key);
            return 0;
        },
        &search);
    return search.found;
}

std::string SpaceName(Writer* w, PDEColorSpaceRec* space)
{
    const TavObj obj = PDEColorSpaceGetTavObj(space);
    // A space given as a plain name, such as DeviceRGB, can be an operand of cs directly. Other
    // spaces are arrays or the like and need an entry in the ColorSpace resources.
    if (TavObjGetType(obj) == TavName)
        return NameText(TavNameValue(obj));
    const QSAtom name = NameOf(w, "ColorSpace", obj);
    return name == kQSAtomNone ? NameText(PDEColorSpaceGetFamily(space)) : NameText(name);
}

// Writes one colour, for filling or stroking. A colour with no space writes nothing, which leaves
// the colour in force as it is.
void Color(Writer* w, const PDEColorValue& color, bool stroke)
{
    if (!color.space)
        return;
    const QSAtom family = PDEColorSpaceGetFamily(color.space);
    int32_t n = PDEColorSpaceGetNumComps(color.space);
    // Bounds the reads of color.values to eight; a count outside 0 to 8 gives no operands.
    if (n < 0 || n > 8)
        n = 0;
    std::string values;
    for (int32_t i = 0; i < n; ++i)
        values += Num(color.values[i]) + " ";
    const char* device = family == A("DeviceGray") ? "g" : family == A("DeviceRGB") ? "rg" : family == A("DeviceCMYK") ? "k" : nullptr;
    // g, rg or k after scn leave the pattern in the record; it paints only
    // in a Pattern space.
    PDEPatternRec* pattern = family == A("Pattern") ? color.pattern : nullptr;
    // g, rg and k choose the space and set the colour in one operator, so no cs is written. The
    // stroking forms are the same letters in capitals: rg becomes RG.
    if (device) {
        std::string op = device;
        if (stroke)
            for (char& c : op)
                c = static_cast<char>(c - 'a' + 'A');
        w->out += values + op + "\n";
        return;
    }
    // The space must come before the values, because cs resets the colour to the initial one of
    // the new space.
    w->out += SpaceName(w, color.space) + (stroke ? " CS " : " cs ");
    if (pattern) {
        const QSAtom name = NameOf(w, "Pattern", PDEPatternGetTavObj(pattern));
        // Components come before the pattern name, as scn expects for an uncoloured pattern: "0.5
        // /P1 scn" for one component.
        w->out += values + (name == kQSAtomNone ? std::string("/None") : NameText(name)) + (stroke ? " SCN\n" : " scn\n");
    } else {
        w->out += values + (stroke ? "SCN\n" : "scn\n");
    }
}

// The operators of what the content set; the rest stays at the defaults.
// gs comes first: a member's flag stays set only when an operator gave it
// after the ExtGState last set it, so each operator overrides as it did.
void State(Writer* w, const PDEGState& s)
{
    if (s.extGState) {
        const QSAtom name = NameOf(w, "ExtGState", PDEExtGStateGetTavObj(s.extGState));
        if (name != kQSAtomNone)
            w->out += NameText(name) + " gs\n";
    }
    if (s.setFlags & kPDELineWidthSet)
        w->out += Num(s.lineWidth) + " w\n";
    if (s.setFlags & kPDEMiterLimitSet)
        w->out += Num(s.miterLimit) + " M\n";
    if (s.setFlags & kPDEFlatnessSet)
        w->out += Num(s.flatness) + " i\n";
    if (s.setFlags & kPDELineCapSet)
        w->out += std::to_string(s.lineCap) + " J\n";
    if (s.setFlags & kPDELineJoinSet)
        w->out += std::to_string(s.lineJoin) + " j\n";
    // The value is cast to a name atom, so the marker kPDENoIntent has to be kept out even when
    // the flag is set.
    if ((s.setFlags & kPDEIntentSet) && s.renderingIntent != kPDENoIntent)
        w->out += NameText(static_cast<QSAtom>(s.renderingIntent)) + " ri\n";
    // A dashCount of 0 writes "[] 0 d" when the phase is 0, a solid line, which differs from
    // writing nothing when the content set it on purpose.
    if (s.setFlags & kPDEDashSet) {
        w->out += "[";
        for (int32_t i = 0; i < s.dashCount && i < static_cast<int32_t>(kPDEMaxDash); ++i)
            w->out += (i ? " " : "") + Num(s.dash[i]);
        w->out += "] " + Num(s.dashPhase) + " d\n";
    }
    // Colours are not tested against setFlags here; Color decides by whether a space is present.
    Color(w, s.fill, false);
    Color(w, s.stroke, true);
}

// Path data is a run of 32-bit words, an operator code followed by its operands, turned here into
// operands followed by operator. With placed null the coordinates are written as stored, for use
// under a cm; otherwise each point is taken through the matrix into page space.
std::string PathOps(PDEPathRec* path, const QSFixedMatrix* placed)
{
    static const uint32_t kCounts[7] = {2, 2, 6, 4, 4, 4, 0};
    static const char* const kOps[7] = {"m", "l", "c", "v", "y", "re", "h"};
    // The first call, with no buffer, returns the size in bytes; dividing by 4 gives the word
    // count.
    std::vector<int32_t> words(PDEPathGetData(path, nullptr, 0) / 4);
    if (!words.empty())
        PDEPathGetData(path, words.data(), static_cast<uint32_t>(words.size() * 4));
    auto point = [&](QSFixed x, QSFixed y) {
        if (!placed)
            return Num(x) + " " + Num(y);
        // Worked in double so that products are not held to 16.16. With a = 2, c = 0 and h = 10,
        // an x of 3 becomes 2 * 3 + 10 = 16.
        const double fx = x / 65536.0, fy = y / 65536.0;
        const double a = placed->a / 65536.0, b = placed->b / 65536.0, c = placed->c / 65536.0, d = placed->d / 65536.0;
        return Real(a * fx + c * fy + placed->h / 65536.0) + " " + Real(b * fx + d * fy + placed->v / 65536.0);
    };
    std::string text;
    for (size_t at = 0; at < words.size();) {
        const uint32_t code = static_cast<uint32_t>(words[at++]);
        // An unknown code has no known operand count, and a record cut short has too few words, so
        // either ends the path with what was written so far. The code test must come first, as
        // kCounts is indexed by it.
        if (code > 6 || at + kCounts[code] > words.size())
            break;
        const int32_t* v = &words[at];
        at += kCounts[code];
        // re can only describe a rectangle along the axes, and the matrix may rotate or skew it,
        // so the corners are transformed one by one. For 1 2 3 4 they are (1,2), (4,2), (4,6) and
        // (1,6) before the matrix.
        if (code == kPDERect && placed) {
            // A rectangle in page space is four lines.
            text += point(v[0], v[1]) + " m " + point(v[0] + v[2], v[1]) + " l " + point(v[0] + v[2], v[1] + v[3]) +
                    " l " + point(v[0], v[1] + v[3]) + " l h\n";
            continue;
        }
        // Operands go in pairs, as the counts are all even. The second pair of a re is a width and
        // height, not a point; a re gets this far only when placed is null.
        for (uint32_t k = 0; k < kCounts[code]; k += 2)
            text += (code == kPDERect && k == 2 ? Num(v[k]) + " " + Num(v[k + 1]) : point(v[k], v[k + 1])) + " ";
        text += std::string(kOps[code]) + "\n";
    }
    return text;
}

std::string FontName(Writer* w, PDEFontRec* font)
{
    TavObj dict;
    PDEFontGetTavObj(font, &dict);
    const QSAtom name = NameOf(w, "Font", dict);
    return name == kQSAtomNone ? std::string("/Helvetica") : NameText(name);
}

// Writes all runs of a text element inside one BT and ET. For clip text that matters: glyphs shown
// in mode 7 gather until ET and then clip as one union, whereas separate text objects would
// intersect one another.
void Runs(Writer* w, PDEObject text, bool clip)
{
    w->out += "BT\n";
    for (int32_t run = 0; run < PDETextGetNumRuns(text); ++run) {
        PDETextState state;
        PDETextGetTextState(text, kPDETextRun, run, &state, sizeof state);
        // Clip runs paint nothing, so their colours and line state are left out.
        if (!clip) {
            PDEGState gstate;
            PDETextGetGState(text, kPDETextRun, run, &gstate, sizeof gstate);
            State(w, gstate);
        }
        QSFixedMatrix m;
        PDETextGetMatrix(text, kPDETextRun, run, &m);
        const int32_t count = PDETextGetRunNumBytes(text, run);
        // The extra byte keeps the buffer non-empty for a run of no bytes; Hex is given count, so
        // it is not written.
        std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
        PDETextGetText(text, kPDETextRun, run, bytes.data());
        // With a font size of 1 the run matrix has to carry the whole scale. Tm replaces the text
        // matrix instead of adding to it, so where a run starts does not depend on how far the
        // previous one advanced.
        w->out += FontName(w, PDETextGetFont(text, kPDETextRun, run)) + " 1 Tf " + Matrix(m) + " Tm " +
                  Num(state.charSpacing) + " Tc " + Num(state.wordSpacing) + " Tw " +
                  std::to_string(clip ? 7 : state.renderMode) + " Tr " + Hex(bytes.data(), count) + " Tj\n";
    }
    w->out += "ET\n";
}

// Must run after the element's q and before its cm: the paths are written in page space through
// their own matrices, and a cm already in force would move them a second time. Successive W
// operators intersect, so the order of the paths does not change the result.
void Clips(Writer* w, PDEObject element)
{
    PDEClipRec* clip = PDEElementGetClip(element);
    if (!clip)
        return;
    for (int32_t i = 0; i < PDEClipGetNumElems(clip); ++i) {
        PDEObject part = PDEClipGetElem(clip, i);
        if (PDEObjectGetKind(part) == kPDEPath) {
            PDEPathRec* path = reinterpret_cast<PDEPathRec*>(part);
            QSFixedMatrix m;
            PDEElementGetMatrix(part, &m);
            // Paint operator 4 is f* in Element's kPaints, so here it marks the even-odd rule. The
            // n ends the path without painting, and the clip takes effect after it.
            w->out += PathOps(path, &m) + (PDEPathGetPaintOp(path) == 4 ? "W* n\n" : "W n\n");
        } else {
            Runs(w, part, true);
        }
    }
}

// Declared ahead because a container's content leads from Element back to Elements.
void Elements(Writer* w, PDEContentRec* content);

void InlineImage(Writer* w, PDEImageRec* image)
{
    TavObj dict;
    PDEImageGetTavObj(image, &dict);
    w->out += "BI\n";
    struct Keys {
        std::string* out;
    } keys{&w->out};
    TavObjEnum(
        dict,
        [](TavObj key, TavObj value, void* data) -> uint16_t {
            const QSAtom name = TavNameValue(key);
            // Both the short and the long key are tested, as inline images may use either. The
            // data written below is already decoded, and a filter left in the dictionary would
            // have a reader decode it again.
            for (const char* dropped : {"F", "Filter", "DP", "DecodeParms"})
                if (name == A(dropped))
                    return 1;
            *static_cast<Keys*>(data)->out += NameText(name) + " " + ObjText(value) + "\n";
            return 1;
        },
        &keys);
    const uint32_t length = PDEImageGetDataLen(image);
    std::string data(length, '\0');
    if (length)
        PDEImageGetData(image, 0, reinterpret_cast<uint8_t*>(&data[0]));
    // One white-space byte after ID is part of the syntax and the data starts right behind it; the
    // newline sets EI apart from the last data byte.
    w->out += "ID " + data + "\nEI\n";
}

// Marked content is handled first and gets no q and Q of its own, as its inner elements bring
// theirs. For the rest the order is q, clips, state, cm, the drawing operator, Q, so that nothing
// set for one element reaches the next.
void Element(Writer* w, PDEObject element)
{
    const PDEKind kind = PDEObjectGetKind(element);
    if (kind == kPDEContainer || kind == kPDEPlace) {
        // Containers are read through PDEPlaceRec too, which relies on both records keeping tag,
        // dict and owned in the same place.
        PDEPlaceRec* place = reinterpret_cast<PDEPlaceRec*>(element);
        std::string props;
        // An unowned dictionary is written by its name in the page's Properties, as in "/Span /MC0
        // BDC". An owned one, or one the page has no name for, is written out in full. With no
        // dictionary props stays empty, which selects BMC or MP below.
        if (TavObjGetType(place->dict) != TavNull) {
            const QSAtom name = place->owned ? kQSAtomNone : NameOf(w, "Properties", place->dict);
            props = name != kQSAtomNone ? NameText(name) + " " : ObjText(place->dict) + " ";
        }
        const std::string tag = NameText(place->tag) + " ";
        if (kind == kPDEPlace) {
            w->out += tag + props + (props.empty() ? "MP\n" : "DP\n");
            return;
        }
        w->out += tag + props + (props.empty() ? "BMC\n" : "BDC\n");
        PDEContentRec* inner = PDEContainerGetContent(reinterpret_cast<PDEContainerRec*>(element));
        if (inner)
            Elements(w, inner);
        // Written even when the container has no content, to balance the BMC or BDC above.
        w->out += "EMC\n";
        return;
    }
    w->out += "q\n";
    Clips(w, element);
    // Text leaves before the cm below, because Runs places each run with its own Tm.
    if (kind == kPDEText) {
        Runs(w, element, false);
        w->out += "Q\n";
        return;
    }
    QSFixedMatrix m;
    PDEElementGetMatrix(element, &m);
    PDEGState state;
    // A form draws in the state its Do met.
    if (kind == kPDEPath || kind == kPDEImage ||
        (kind == kPDEForm && reinterpret_cast<PDEFormRec*>(element)->element.gstate)) {
        PDEElementGetGState(element, &state, sizeof state);
        State(w, state);
    }
    w->out += Matrix(m) + " cm\n";
    if (kind == kPDEPath) {
        PDEPathRec* path = reinterpret_cast<PDEPathRec*>(element);
        // Indexed by the paint operator; a value of 6 or more paints nothing but still ends the
        // path with n. The coordinates go out untransformed since the cm above already applies the
        // matrix.
        static const char* const kPaints[6] = {"n", "S", "f", "B", "f*", "B*"};
        const uint32_t paint = PDEPathGetPaintOp(path);
        w->out += PathOps(path, nullptr) + (paint < 6 ? kPaints[paint] : "n") + "\n";
    } else if (kind == kPDEImage && !PDEImageIsXObject(reinterpret_cast<PDEImageRec*>(element))) {
        InlineImage(w, reinterpret_cast<PDEImageRec*>(element));
    } else {
        // Image XObjects, forms and the remaining kinds are drawn by name. Without a name there is
        // no Do, and q and Q still balance.
        const TavObj stream = PDEElementGetHandle(element);
        const QSAtom name = NameOf(w, "XObject", stream);
        if (name != kQSAtomNone)
            w->out += NameText(name) + " Do\n";
    }
    w->out += "Q\n";
}

void Elements(Writer* w, PDEContentRec* content)
{
    for (int32_t i = 0; i < PDEContentGetNumElems(content); ++i)
        Element(w, PDEContentGetElem(content, i));
}

// Contents may be one stream or an array of them. Each number brings its own leading space, so the
// result can follow "contents" directly: streams 12 and 13 give " 12 13". Entries that are not
// indirect streams are skipped.
std::string ContentNumbers(TavObj contents)
{
    std::string text;
    const bool array = TavObjGetType(contents) == TavArray;
    const uint32_t n = array ? TavArrayLength(contents) : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const TavObj stream = array ? TavArrayGet(contents, static_cast<int32_t>(i)) : contents;
        if (TavObjGetType(stream) == TavStream && TavObjIsIndirect(stream))
            text += " " + std::to_string(TavObjNumber(stream));
    }
    return text;
}

}  // namespace

int ContentRewriteWalk(const char* path, long first, long last, const std::string& dir, std::string* out)
{
    int status = 0;
    const int opened = ToolEachPage("pdfcontent-dump", path, first, last, out, [&](PDDoc* doc, long i, PDPage* page) {
        // content, writer and numbers live outside the guarded block so that they outlast an error
        // raised in it; content can then be released on both paths.
        PDEContentRec* content = nullptr;
        Writer writer{doc->tavDoc, TavNewNull(), {}};
        std::string numbers;
        const QSErrorCode code = QSGuarded([&] {
            const TavObj dict = PDPageGetTavObj(page);
            writer.resources = PDPageGetInheritedAttr(dict, A("Resources"));
            numbers = ContentNumbers(TavDictGet(dict, A("Contents")));
            content = PDEContentCreateFromStream(dict, TavNewNull());
            Elements(&writer, content);
        });
        PDEObjectRelease(reinterpret_cast<PDEObject>(content));
        // A page that fails gets an error line in place of its contents line and no file, even if
        // part of it was already written to writer.out. Returning true lets the walk go on to the
        // next page.
        if (code) {
            char text[48];
            snprintf(text, sizeof text, "page %ld error 0x%08X\n", i, code);
            out->append(text);
            return true;
        }
        const std::string file = dir + "/page-" + std::to_string(i) + ".content";
        if (!ToolWriteFile(file.c_str(), writer.out)) {
            fprintf(stderr, "pdfcontent-dump: cannot write %s\n", file.c_str());
            // The callback can only return a bool, so the exit status for a failed write travels
            // out through status.
            status = 2;
            return false;
        }
        out->append("page " + std::to_string(i) + " contents" + numbers + "\n");
        return true;
    });
    // A nonzero result from ToolEachPage takes precedence; otherwise the status is 0, or 2 after a
    // failed write.
    return opened ? opened : status;
}
