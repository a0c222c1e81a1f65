// pdfcontent-dump: a PDF file's pages as the page-content layer reads them.
//
// pdfcontent-dump --resources [--images DIR] [--quiet] [--repeat N] FILE [FIRST-LAST]
//   per page (0-based, FIRST to LAST inclusive, default all) a line
//     page INDEX
//   then each object of its inherited Resources and of its forms'
//   Resources, each indirect object once, one line each (NUMBER is "d"
//   for a direct object):
//     font NUMBER name NAME subtype S descendant (S | -) encoding (NAME | dict | -)
//         flags 0xF box LLX URY URX LLY
//         values MISSING STEMV STEMH CAP X ASCENT DESCENT LEADING MAX AVG ANGLE
//         wmode W widths (W0 ... W255 | -) names [N ...] differences [TEXT]
//     image NUMBER flags 0xF width W height H bpc B family F components C
//         length L md5 HEX lookup (BASE-COMPONENTS | -) names [N ...]
//     colorspace NUMBER family F components C base (B | -) hival (H | -) lookup (HEX | -)
//     pattern NUMBER names [N ...]
//     extgstate NUMBER names [N ...]
//   the widths of Type0 fonts are "-"; "error 0xCODE" ends a line whose
//   object failed there.
//   --images  also write each image's decoded samples to DIR/image-NUMBER.raw
//             (and an Indexed space's lookup to DIR/image-NUMBER.lut)
//   --quiet   read everything (images' data without their digests), print
//             the page count only (timing)
//   --repeat  open and walk the file N times; the time goes to stderr
//
// pdfcontent-dump --display-list [--cut] [--quiet] [--repeat N] FILE [FIRST-LAST]
//   per page a line "page INDEX" and its contents compiled in a machine of
//   its own (initial CTM [1 0 0 -1 -x0 y1] of the crop box), dumped one
//   operation a line (DisplayListDump.h); then each form XObject the page
//   and its forms name ("form NUMBER") and each CharProcs stream of their
//   Type 3 fonts ("charproc NUMBER /NAME"), each compiled in its own
//   machine with the resources it draws with. A report of the compiler is
//   a line "report 0xCODE TEXT", a failed compile "error 0xCODE".
//   --quiet compiles everything and prints the page count only.
//   --cut   also compiles the decoded bytes of each cut into three streams
//           at token boundaries chosen from its title, and adds a line
//           "cut A B differs" when that list or its reports are not the
//           same.
//
// pdfcontent-dump --trace FLAGS [--quiet] [--repeat N] FILE [FIRST-LAST]
//   each page compiled and played with the play flags (hexadecimal):
//   object calls with bounds, text runs, reports and the marked area
//   (ContentTraceDump.cpp).
// pdfcontent-dump --objects [--expand-forms] [--charprocs] [--quiet] [--repeat N] FILE [FIRST-LAST]
//   each page parsed into page-content objects, written as
//   ContentObjectsDump.cpp describes.
//
// pdfcontent-dump --rewrite DIR FILE [FIRST-LAST]
//   each page's content written again from its objects into DIR
//   (ContentRewrite.cpp describes the files and the lines printed).
// Exit status: 0 printed, 1 usage, 2 the file could not be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/content/PageMachine.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/core/security/TavMD5.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tools/ContentTraceDump.h"
#include "pdflib/tools/ContentObjectsDump.h"
#include "pdflib/tools/ContentRewrite.h"
#include "pdflib/tools/DisplayListDump.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfcontent-dump --resources [--images DIR] [--quiet] [--repeat N] FILE [FIRST-LAST]\n"
                    "       pdfcontent-dump --display-list [--cut] [--quiet] [--repeat N] FILE [FIRST-LAST]\n"
                    "       pdfcontent-dump --trace FLAGS [--quiet] [--repeat N] FILE [FIRST-LAST]\n"
                    "       pdfcontent-dump --objects [--expand-forms] [--charprocs] [--quiet] [--repeat N] FILE "
                    "[FIRST-LAST]\n"
                    "       pdfcontent-dump --rewrite DIR FILE [FIRST-LAST]\n");
    return 1;
}

struct Options {
    bool resources = false;
    bool displayList = false;
    bool trace = false;
    unsigned long traceFlags = 0;
    bool cut = false;
    ContentObjectsOptions objects;
    bool objectsMode = false;
    std::string rewrite;
    bool quiet = false;
    long repeat = 1;
    std::string images;
    const char* path = nullptr;
    long first = 0;
    long last = -1;
};

struct Walk {
    const Options* options;
    TavDoc* doc;
    std::set<uint32_t> seen;
    std::string* out;
};

QSAtom A(const char* text) { return QSAtomFromString(text); }

std::string Number(TavObj obj)
{
    return TavObjIsIndirect(obj) ? std::to_string(TavObjNumber(obj)) : std::string("d");
}

std::string Hex(const uint8_t* digest)
{
    char text[40];
    for (uint32_t i = 0; i < kQSMD5DigestSize; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::string Name(QSAtom atom) { return atom == kQSAtomNone || atom == 0 ? "-" : QSAtomGetString(atom); }

std::string ErrorText(QSErrorCode code)
{
    char text[32];
    snprintf(text, sizeof text, " error 0x%08X", code);
    return text;
}

std::string NamesOf(Walk* walk, TavObj obj)
{
    std::string text = " names";
    int32_t count = 0;
    QSAtom* names = PDEResNamesOfObject(walk->doc, obj, &count);
    for (int32_t i = 0; i < count; ++i)
        text += " " + Name(names[i]);
    QSMemFree(names);
    return text;
}

void Emit(Walk* walk, const std::string& line)
{
    if (!walk->options->quiet)
        *walk->out += line + "\n";
}

// Indirect objects once; direct ones each time.
bool FirstTime(Walk* walk, TavObj obj)
{
    return !TavObjIsIndirect(obj) || walk->seen.insert(TavObjNumber(obj)).second;
}

std::string FontLine(Walk* walk, TavObj dict)
{
    std::string line = "font " + Number(dict);
    PDEFontRec* font = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        font = PDEFontFromTavObj(dict);
        PDEFontAttrs attrs;
        PDEFontGetAttrs(font, &attrs, sizeof attrs);
        std::string descendant = "-";
        const TavObj descendants = TavDictGet(dict, A("DescendantFonts"));
        if (TavObjGetType(descendants) == TavArray) {
            const TavObj first = TavArrayGet(descendants, 0);
            const TavObj subtype = TavDictGet(first, A("Subtype"));
            if (TavObjGetType(subtype) == TavName)
                descendant = Name(TavNameValue(subtype));
        }
        const TavObj encoding = TavDictGet(dict, A("Encoding"));
        const std::string encodingText = TavObjGetType(encoding) == TavName   ? Name(TavNameValue(encoding))
                                         : TavObjGetType(encoding) == TavDict ? "dict"
                                                                              : "-";
        char text[512];
        snprintf(text, sizeof text, " name %s subtype %s descendant %s encoding %s flags 0x%X box %d %d %d %d values",
                 Name(attrs.name).c_str(), Name(attrs.subtype).c_str(), descendant.c_str(), encodingText.c_str(),
                 attrs.flags, attrs.bbox[0], attrs.bbox[1], attrs.bbox[2], attrs.bbox[3]);
        line += text;
        for (int16_t v : {attrs.missingWidth, attrs.stemV, attrs.stemH, attrs.capHeight, attrs.xHeight, attrs.ascent,
                          attrs.descent, attrs.leading, attrs.maxWidth, attrs.avgWidth, attrs.italicAngle})
            line += " " + std::to_string(v);
        line += " wmode " + std::to_string(attrs.writingMode) + " widths";
        if (attrs.subtype == A("Type0")) {
            line += " -";
        } else {
            uint16_t widths[256];
            PDEFontGetWidths(font, widths);
            for (uint16_t w : widths)
                line += " " + std::to_string(static_cast<int16_t>(w));
        }
        line += NamesOf(walk, dict);
        line += " differences";
        if (TavObjGetType(encoding) == TavDict) {
            char* differences = nullptr;
            if (QSGuarded([&] { differences = PDEDifferencesText(encoding); }) == 0 && differences)
                line += differences;
            QSMemFree(differences);
        }
    });
    if (font)
        PDEObjectRelease(reinterpret_cast<PDEObject>(font));
    return code ? line + ErrorText(code) : line;
}

std::string SpaceLine(Walk*, TavObj obj)
{
    std::string line = "colorspace " + Number(obj);
    PDEColorSpaceRec* space = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        space = PDEColorSpaceFromTavObj(obj);
        line += " family " + Name(PDEColorSpaceGetFamily(space));
        line += " components " + std::to_string(PDEColorSpaceGetNumComps(space));
        const QSAtom family = PDEColorSpaceGetFamily(space);
        const bool indexed = family == A("Indexed") || family == A("I");
        line += " base " + (indexed || family == A("Pattern") ? Name(PDEColorSpaceGetBase(space)) : std::string("-"));
        if (!indexed) {
            line += " hival - lookup -";
            return;
        }
        const int32_t hival = PDEColorSpaceGetHiVal(space);
        line += " hival " + std::to_string(hival);
        std::vector<uint8_t> lookup(4 * 256 + 4);
        const uint32_t size = PDEColorSpaceGetLookup(space, lookup.data());
        uint8_t digest[kQSMD5DigestSize];
        QSMD5(lookup.data(), size, digest);
        line += " lookup " + Hex(digest);
    });
    if (space)
        PDEObjectRelease(reinterpret_cast<PDEObject>(space));
    return code ? line + ErrorText(code) : line;
}

std::string ImageLine(Walk* walk, TavObj stream)
{
    std::string line = "image " + Number(stream);
    const QSFixedMatrix identity{kQSFixedOne, 0, 0, kQSFixedOne, 0, 0};
    PDEImageRec* image = nullptr;
    uint8_t* data = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        image = PDEImageCreateFromXObject(stream, &identity, nullptr, nullptr);
        PDEImageAttrs attrs;
        PDEImageGetAttrs(image, &attrs, sizeof attrs);
        PDEColorSpaceRec* space = PDEImageGetColorSpace(image);
        char text[256];
        snprintf(text, sizeof text, " flags 0x%X width %d height %d bpc %d family %s components %d", attrs.flags,
                 attrs.width, attrs.height, attrs.bitsPerComponent,
                 space ? Name(PDEColorSpaceEffectiveFamily(space)).c_str() : "-",
                 space ? PDEColorSpaceGetNumComps(space) : 1);
        line += text;
        const uint32_t length = PDEImageGetDataLen(image);
        data = static_cast<uint8_t*>(QSMemAllocOrRaise(length));
        PDEImageGetData(image, 0, data);
        // Timing runs read the data but leave the digest out.
        uint8_t digest[kQSMD5DigestSize] = {};
        if (!walk->options->quiet)
            QSMD5(data, length, digest);
        line += " length " + std::to_string(length) + " md5 " + Hex(digest);
        std::string lookup;
        const QSAtom family = space ? PDEColorSpaceGetFamily(space) : kQSAtomNone;
        if (family == A("Indexed") || family == A("I")) {
            std::vector<uint8_t> table(4 * 256 + 4);
            const uint32_t size = PDEColorSpaceGetLookup(space, table.data());
            lookup.assign(reinterpret_cast<char*>(table.data()), size);
            line += " lookup " + std::to_string(size / static_cast<uint32_t>(PDEColorSpaceGetHiVal(space) + 1));
        } else {
            line += " lookup -";
        }
        if (!walk->options->images.empty()) {
            const std::string path = walk->options->images + "/image-" + Number(stream);
            ToolWriteFile((path + ".raw").c_str(), std::string(reinterpret_cast<char*>(data), length));
            if (!lookup.empty())
                ToolWriteFile((path + ".lut").c_str(), lookup);
        }
        line += NamesOf(walk, stream);
    });
    QSMemFree(data);
    if (image)
        PDEObjectRelease(reinterpret_cast<PDEObject>(image));
    return code ? line + ErrorText(code) : line;
}

template <class Make>
std::string PlainLine(Walk* walk, const char* kind, TavObj obj, Make make)
{
    std::string line = std::string(kind) + " " + Number(obj);
    PDEObject object = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        object = make(obj);
        line += NamesOf(walk, obj);
    });
    if (object)
        PDEObjectRelease(object);
    return code ? line + ErrorText(code) : line;
}

void WalkResources(Walk* walk, TavObj resources, int32_t depth);

// Each entry of one category of a Resources dictionary: its name recorded,
// then its line.
void WalkCategory(Walk* walk, TavObj resources, const char* category, int32_t depth)
{
    const TavObj dict = TavDictGet(resources, A(category));
    if (TavObjGetType(dict) != TavDict)
        return;
    struct Visit {
        Walk* walk;
        QSAtom type;
        const char* category;
        int32_t depth;
    } visit{walk, A(category), category, depth};
    TavObjEnum(
        dict,
        [](TavObj key, TavObj value, void* data) -> uint16_t {
            Visit* v = static_cast<Visit*>(data);
            Walk* walk = v->walk;
            const TavType type = TavObjGetType(value);
            if (type == TavNull || type == TavName || TavObjIsDirectScalar(value))
                return 1;
            if (!FirstTime(walk, value))
                return 1;
            QSGuarded([&] { PDEResNameRecord(v->type, TavNameValue(key), value); });
            const std::string category = v->category;
            if (category == "Font") {
                Emit(walk, FontLine(walk, value));
            } else if (category == "ColorSpace") {
                Emit(walk, SpaceLine(walk, value));
            } else if (category == "Pattern") {
                Emit(walk, PlainLine(walk, "pattern", value, [](TavObj o) {
                    return reinterpret_cast<PDEObject>(PDEPatternFromTavObj(o));
                }));
            } else if (category == "ExtGState") {
                Emit(walk, PlainLine(walk, "extgstate", value, [](TavObj o) {
                    return reinterpret_cast<PDEObject>(PDEExtGStateFromTavObj(o));
                }));
            } else if (type == TavStream) {
                const TavObj subtype = TavDictGet(value, A("Subtype"));
                const QSAtom name = TavObjGetType(subtype) == TavName ? TavNameValue(subtype) : kQSAtomNone;
                if (name == A("Image"))
                    Emit(walk, ImageLine(walk, value));
                else if (name == A("Form") && v->depth < 32)
                    QSGuarded([&] { WalkResources(walk, TavDictGet(value, A("Resources")), v->depth + 1); });
            }
            return 1;
        },
        &visit);
}

void WalkResources(Walk* walk, TavObj resources, int32_t depth)
{
    if (TavObjGetType(resources) != TavDict)
        return;
    for (const char* category : {"Font", "XObject", "ColorSpace", "Pattern", "ExtGState"})
        QSGuarded([&] { WalkCategory(walk, resources, category, depth); });
}

int WalkFile(const Options& options, std::string* out)
{
    PDDoc* doc = ToolOpenPDDoc("pdfcontent-dump", options.path);
    if (!doc)
        return 2;
    const int32_t count = PDDocGetNumPages(doc);
    out->assign("pages " + std::to_string(count) + "\n");
    Walk walk{&options, doc->tavDoc, {}, out};
    const long last = options.last < 0 || options.last >= count ? count - 1 : options.last;
    for (long i = options.first; i <= last; ++i) {
        PDPage* page = nullptr;
        if (QSGuarded([&] { page = PDDocAcquirePage(doc, static_cast<int32_t>(i)); }))
            continue;
        Emit(&walk, "page " + std::to_string(i));
        QSGuarded([&] { WalkResources(&walk, PDPageGetInheritedAttr(PDPageGetTavObj(page), A("Resources")), 0); });
        PDPageRelease(page);
    }
    PDDocClose(doc);
    return 0;
}

// ---- display lists ------------------------------------------------------------------------

struct ListWalk {
    const Options* options;
    PDDoc* doc;
    PDPage* page;
    std::set<uint32_t> seen;  // forms and CharProcs streams done on this page
    std::string* out;
};

uint16_t CollectReport(void* data, QSErrorCode code, const char* text)
{
    char line[64];
    snprintf(line, sizeof line, "report 0x%08X ", code);
    static_cast<std::string*>(data)->append(line + std::string(text ? text : "") + "\n");
    return 1;
}

// Compiles content in a machine of its own: the compiler's reports, then
// the dump (when asked) or "error 0xCODE".
std::string CompileText(PDDoc* doc, TavObj contents, TavObj resources, const QSFixedMatrix& ctm, bool dump)
{
    std::string text;
    PageOpenRecord record{};
    record.doc = doc;
    record.contents = contents;
    record.resources = resources;
    record.ctm = ctm;
    record.error = CollectReport;
    record.errorData = &text;
    PageMachine* machine = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        machine = PageMachineOpenPage(&record);
        PageMachineCompile(machine, 1);
    });
    if (code) {
        char line[32];
        snprintf(line, sizeof line, "error 0x%08X\n", code);
        text += line;
    } else if (dump) {
        text += PageDumpDisplayList(machine);
    }
    PageMachineFree(machine);
    return text;
}

// The decoded bytes of a stream or of an array's streams, a line end after each.
std::string DecodedContents(TavObj contents)
{
    std::string bytes;
    const bool array = TavObjGetType(contents) == TavArray;
    const uint32_t n = array ? TavArrayLength(contents) : 1;
    for (uint32_t i = 0; i < n; ++i) {
        const TavObj stream = array ? TavArrayGet(contents, static_cast<int32_t>(i)) : contents;
        if (TavObjGetType(stream) != TavStream)
            continue;
        QSStm* stm = TavStreamOpenStm(stream, 2);
        if (!stm)
            continue;
        char block[4096];
        uint32_t got;
        while ((got = QSStmRead(block, 1, sizeof block, stm)) > 0)
            bytes.append(block, got);
        QSStmClose(stm);
        bytes += "\n";
    }
    return bytes;
}

// The same content cut in three at token boundaries: its list must not change.
std::string CutCheck(ListWalk* walk, const std::string& title, TavObj contents, TavObj resources,
                     const QSFixedMatrix& ctm, const std::string& whole)
{
    std::string bytes;
    if (QSGuarded([&] { bytes = DecodedContents(contents); }))
        return "";
    const std::vector<size_t> ends = PageTokenEnds(bytes);
    if (ends.empty())
        return "";
    uint32_t seed = 2166136261u;
    for (char c : title)
        seed = (seed ^ static_cast<uint8_t>(c)) * 16777619u;
    size_t a = ends[seed % ends.size()], b = ends[(seed >> 8) % ends.size()];
    if (a > b)
        std::swap(a, b);
    TavDoc* doc = walk->doc->tavDoc;
    std::string text;
    TavObj array = TavNewNull();
    const QSErrorCode code = QSGuarded([&] {
        array = TavNewArray(doc, 0, 3);
        for (const std::string& part : {bytes.substr(0, a), bytes.substr(a, b - a), bytes.substr(b)}) {
            QSStm* stm = QSMemStmOpen(part.data(), static_cast<uint32_t>(part.size()));
            TavObj stream = TavNewNull();
            const QSErrorCode made = QSGuarded([&] {
                stream = TavNewStream(doc, 1, stm, 0, 0, TavNewDict(doc, 0, 1), TavNewNull(),
                                      static_cast<int32_t>(part.size()));
            });
            QSStmClose(stm);
            if (made)
                QSRaise(made);
            TavArrayPut(array, static_cast<int32_t>(TavArrayLength(array)), stream);
        }
        text = CompileText(walk->doc, array, resources, ctm, true);
    });
    QSGuarded([&] {
        for (uint32_t i = 0; i < TavArrayLength(array); ++i)
            TavObjFree(TavArrayGet(array, static_cast<int32_t>(i)));
        TavObjDestroy(array);
    });
    if (code || text == whole)
        return "";
    return "cut " + std::to_string(a) + " " + std::to_string(b) + " differs\n";
}

// Compiles one part of content in a machine of its own and dumps it.
void CompileOne(ListWalk* walk, const std::string& title, TavObj contents, TavObj resources, const QSFixedMatrix& ctm)
{
    const bool dump = !walk->options->quiet;
    const std::string text = CompileText(walk->doc, contents, resources, ctm, dump || walk->options->cut);
    if (!dump)
        return;
    walk->out->append(title + "\n" + text);
    if (walk->options->cut)
        walk->out->append(CutCheck(walk, title, contents, resources, ctm, text));
}

void WalkListResources(ListWalk* walk, TavObj resources, int32_t depth);

void WalkType3(ListWalk* walk, TavObj font, int32_t depth)
{
    const TavObj procs = TavDictGet(font, A("CharProcs"));
    if (TavObjGetType(procs) != TavDict)
        return;
    TavObj resources = TavDictGet(font, A("Resources"));
    struct Visit {
        ListWalk* walk;
        TavObj resources;
    } visit{walk, resources};
    TavObjEnum(
        procs,
        [](TavObj key, TavObj value, void* data) -> uint16_t {
            Visit* v = static_cast<Visit*>(data);
            if (TavObjGetType(value) != TavStream || !v->walk->seen.insert(TavObjIdKey(value)).second)
                return 1;
            QSFixedMatrix identity;
            QSFixedMatrixSetIdentity(&identity);
            CompileOne(v->walk, "charproc " + Number(value) + " /" + Name(TavNameValue(key)), value, v->resources,
                       identity);
            return 1;
        },
        &visit);
    if (depth < 32)
        WalkListResources(walk, resources, depth + 1);
}

void WalkListResources(ListWalk* walk, TavObj resources, int32_t depth)
{
    if (TavObjGetType(resources) != TavDict)
        return;
    struct Visit {
        ListWalk* walk;
        TavObj resources;
        int32_t depth;
    } visit{walk, resources, depth};
    const TavObj xobjects = TavDictGet(resources, A("XObject"));
    if (TavObjGetType(xobjects) == TavDict)
        TavObjEnum(
            xobjects,
            [](TavObj, TavObj value, void* data) -> uint16_t {
                Visit* v = static_cast<Visit*>(data);
                if (TavObjGetType(value) != TavStream || !v->walk->seen.insert(TavObjIdKey(value)).second)
                    return 1;
                const TavObj subtype = TavDictGet(value, A("Subtype"));
                if (TavObjGetType(subtype) != TavName || TavNameValue(subtype) != A("Form"))
                    return 1;
                TavObj own = TavDictGet(value, A("Resources"));
                QSFixedMatrix identity;
                QSFixedMatrixSetIdentity(&identity);
                CompileOne(v->walk, "form " + Number(value), value,
                           TavObjGetType(own) == TavDict ? own : v->resources, identity);
                if (v->depth < 32)
                    QSGuarded([&] { WalkListResources(v->walk, own, v->depth + 1); });
                return 1;
            },
            &visit);
    const TavObj fonts = TavDictGet(resources, A("Font"));
    if (TavObjGetType(fonts) == TavDict)
        TavObjEnum(
            fonts,
            [](TavObj, TavObj value, void* data) -> uint16_t {
                Visit* v = static_cast<Visit*>(data);
                const TavObj subtype = TavObjGetType(value) == TavDict ? TavDictGet(value, A("Subtype")) : TavNewNull();
                if (TavObjGetType(subtype) == TavName && TavNameValue(subtype) == A("Type3") &&
                    v->walk->seen.insert(TavObjIdKey(value)).second)
                    QSGuarded([&] { WalkType3(v->walk, value, v->depth); });
                return 1;
            },
            &visit);
}

int WalkLists(const Options& options, std::string* out)
{
    PDDoc* doc = ToolOpenPDDoc("pdfcontent-dump", options.path);
    if (!doc)
        return 2;
    const int32_t count = PDDocGetNumPages(doc);
    out->assign("pages " + std::to_string(count) + "\n");
    const long last = options.last < 0 || options.last >= count ? count - 1 : options.last;
    for (long i = options.first; i <= last; ++i) {
        PDPage* page = nullptr;
        if (QSGuarded([&] { page = PDDocAcquirePage(doc, static_cast<int32_t>(i)); }))
            continue;
        ListWalk walk{&options, doc, page, {}, out};
        QSGuarded([&] {
            const TavObj dict = PDPageGetTavObj(page);
            QSFixedRect crop;
            PDPageGetCropBox(page, &crop);
            // mutool's 72-dpi device space: y down from the crop box's top.
            const QSFixedMatrix ctm{kQSFixedOne, 0, 0, -kQSFixedOne, -crop.left, crop.bottom > crop.top ? crop.bottom : crop.top};
            const TavObj resources = PDPageGetInheritedAttr(dict, A("Resources"));
            CompileOne(&walk, "page " + std::to_string(i), TavDictGet(dict, A("Contents")), resources, ctm);
            WalkListResources(&walk, resources, 0);
        });
        PDPageRelease(page);
    }
    PDDocClose(doc);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--resources") {
            options.resources = true;
        } else if (argument == "--display-list") {
            options.displayList = true;
        } else if (argument == "--trace" && i + 1 < argc) {
            options.trace = true;
            char* end = nullptr;
            options.traceFlags = strtoul(argv[++i], &end, 16);
            if (*end || options.traceFlags > 0xFFFF)
                return Usage();
        } else if (argument == "--objects") {
            options.objectsMode = true;
        } else if (argument == "--rewrite" && i + 1 < argc) {
            options.rewrite = argv[++i];
        } else if (argument == "--expand-forms") {
            options.objects.expandForms = true;
        } else if (argument == "--charprocs") {
            options.objects.charProcs = true;
        } else if (argument == "--cut") {
            options.cut = true;
        } else if (argument == "--images" && i + 1 < argc) {
            options.images = argv[++i];
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--repeat" && i + 1 < argc) {
            options.repeat = strtol(argv[++i], nullptr, 10);
            if (options.repeat < 1 || options.repeat > 100000)
                return Usage();
        } else if (!options.path && !argument.empty() && argument[0] != '-') {
            options.path = argv[i];
        } else if (options.path && !argument.empty() && argument[0] >= '0' && argument[0] <= '9') {
            char* end = nullptr;
            options.first = strtol(argv[i], &end, 10);
            if (*end != '-')
                return Usage();
            options.last = strtol(end + 1, &end, 10);
            if (*end || options.last < options.first)
                return Usage();
        } else {
            return Usage();
        }
    }
    if (!options.path ||
        options.resources + options.displayList + options.trace + options.objectsMode + !options.rewrite.empty() != 1)
        return Usage();
    options.objects.quiet = options.quiet;
    return ToolTimedWalks("pdfcontent-dump", kQSInitFlagPageContent, options.repeat, [&](std::string* out) {
        if (options.trace)
            return ContentTraceWalk(options.path, static_cast<uint16_t>(options.traceFlags), options.first,
                                    options.last, options.quiet, out);
        if (!options.rewrite.empty())
            return ContentRewriteWalk(options.path, options.first, options.last, options.rewrite, out);
        if (options.objectsMode)
            return ContentObjectsWalk(options.path, options.first, options.last, options.objects, out);
        return options.displayList ? WalkLists(options, out) : WalkFile(options, out);
    });
}
