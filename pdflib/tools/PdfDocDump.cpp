// pdfdoc-dump: a PDF file's pages as the document layer reads them, one
// line each:
//   page INDEX obj NUMBER media L B R T crop L B R T rotate R size W H bad F
//       annots N [NUMBER:SUBTYPE ...] thumb (none | W H ROWBYTES BPC BPP COMPONENTS PALETTE)
// NUMBER is "d" for a direct object, SUBTYPE "-" when it is not a name.
// With --fonts, then each font object of those pages' inherited Resources
// and of the form XObjects they name, once (a direct font dictionary each
// time it is met):
//   font NUMBER name NAME subtype SUBTYPE descendant (SUBTYPE | -) encoding INDEX
//       style S class C flags 0xFLAGS box L T R B bytes N cid SYSTEM embedded E
//       desc FLAGS L T R B MISSING STEMV STEMH CAP X ASCENT DESCENT LEADING MAX AVG ANGLE
//       widths (W0 ... W255 | -)
// the box in text space, the descriptor in glyph units, the integer widths
// of simple fonts in thousandths; "error 0xCODE" ends a line that failed.
//
// pdfdoc-dump [--every N] [--thumbs DIR] [--fonts] [--quiet] [--repeat N] FILE
//   --every   only pages 0, N, 2N, ...
//   --thumbs  also write each thumbnail, expanded to 8-bit gray or RGB
//             through its palette, as DIR/page-INDEX.pnm
//   --fonts   also the fonts (see above)
//   --quiet   acquire, read the boxes and rotation of, and release every
//             page (and with --fonts build every font's record, widths,
//             descriptor and integer widths); print the page count only
//             (timing)
//   --repeat  open and walk the file N times, printing the last
// Exit status: 0 printed, 1 usage, 2 the file could not be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavStream.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfdoc-dump [--every N] [--thumbs DIR] [--fonts] [--quiet] [--repeat N] FILE\n");
    return 1;
}

struct Options {
    long every = 1;
    std::string thumbs;
    bool quiet = false;
    bool fonts = false;
    long repeat = 1;
    const char* path = nullptr;
};

std::string ObjectNumber(TavObj obj)
{
    return TavObjIsIndirect(obj) ? std::to_string(TavObjNumber(obj)) : std::string("d");
}

std::string Rect(const QSFixedRect& r)
{
    char text[96];
    snprintf(text, sizeof text, "%d %d %d %d", r.left >> 16, r.bottom >> 16, r.right >> 16, r.top >> 16);
    return text;
}

// The sample of pixel x in a row of `bits`-bit samples.
uint32_t Sample(const uint8_t* row, uint32_t x, uint32_t bits)
{
    if (bits == 8)
        return row[x];
    if (bits == 16)
        return row[2 * x];  // the high byte
    const uint32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Writes the thumbnail as 8-bit gray (P5) or RGB (P6).
bool WriteThumb(const PDThumb* thumb, const std::string& path)
{
    const PDThumbPixels* pixels = static_cast<const PDThumbPixels*>(thumb->pixels);
    const PDThumbColors* colors = static_cast<const PDThumbColors*>(thumb->colors);
    const uint8_t* palette = PDThumbPalette(thumb->colors);
    const uint32_t components = colors->components;
    const uint32_t bits = colors->bitsPerComponent;
    const uint32_t maxSample = bits >= 8 ? 255 : (1u << bits) - 1;
    std::string out = (components == 1 ? "P5\n" : "P6\n") + std::to_string(pixels->width) + " " +
                      std::to_string(pixels->height) + "\n255\n";
    for (uint32_t y = 0; y < pixels->height; ++y) {
        const uint8_t* row = PDThumbRows(thumb->pixels) + y * pixels->rowBytes;
        for (uint32_t x = 0; x < pixels->width; ++x) {
            if (colors->indexed) {
                const uint32_t index = Sample(row, x, bits);
                for (uint32_t c = 0; c < components; ++c) {
                    const uint32_t at = index * components + c;
                    out += static_cast<char>(at < colors->paletteBytes ? palette[at] : 0);
                }
            } else {
                for (uint32_t c = 0; c < components; ++c)
                    out += static_cast<char>(Sample(row, x * components + c, bits) * 255 / maxSample);
            }
        }
    }
    return ToolWriteFile(path.c_str(), out);
}

std::string ThumbText(PDThumb* thumb)
{
    if (!thumb)
        return "none";
    const PDThumbPixels* pixels = static_cast<const PDThumbPixels*>(thumb->pixels);
    const PDThumbColors* colors = static_cast<const PDThumbColors*>(thumb->colors);
    char text[128];
    snprintf(text, sizeof text, "%u %u %u %u %u %u %u", pixels->width, pixels->height, pixels->rowBytes,
             colors->bitsPerComponent, colors->bitsPerPixel, colors->components, colors->paletteBytes);
    return text;
}

// One page's line; the page is acquired and released here.
std::string PageLine(PDDoc* doc, int32_t index, const Options& options)
{
    PDPage* page = PDDocAcquirePage(doc, index);
    std::string line;
    const QSErrorCode code = QSGuarded([&] {
        QSFixedRect media, crop;
        PDPageGetMediaBox(page, &media);
        PDPageGetCropBox(page, &crop);
        const int16_t rotate = PDPageGetRotate(page);
        if (options.quiet)
            return;
        line = "page " + std::to_string(index) + " obj " + ObjectNumber(PDPageGetTavObj(page)) + " media " + Rect(media) +
               " crop " + Rect(crop) + " rotate " + std::to_string(rotate) + " size " + std::to_string(page->width) + " " +
               std::to_string(page->height) + " bad " + std::to_string(page->pageFlags & 1);
        const int32_t count = PDPageGetNumAnnots(page);
        line += " annots " + std::to_string(count);
        for (int32_t i = 0; i < count; ++i) {
            const TavObj annot = PDPageGetAnnot(page, i);
            QSAtom subtype = kQSAtomNone;
            QSGuarded([&] { subtype = PDAnnotGetSubtype(annot); });
            line += " " + ObjectNumber(annot) + ":" + (subtype == kQSAtomNone ? "-" : QSAtomGetString(subtype));
        }
        PDThumb* thumb = nullptr;
        const QSErrorCode thumbCode = QSGuarded([&] { thumb = PDPageGetThumb(page); });
        line += " thumb " + (thumbCode ? "error" : ThumbText(thumb));
        if (thumb && !options.thumbs.empty())
            WriteThumb(thumb, options.thumbs + "/page-" + std::to_string(index) + ".pnm");
    });
    PDPageRelease(page);
    if (code) {
        char text[32];
        snprintf(text, sizeof text, " error 0x%08X", code);
        line += text;
    }
    return line;
}

std::string Fixed3(QSFixed value)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", value / 65536.0);
    return text;
}

// One font's line: its record, descriptor, widths and integer widths.
std::string FontLine(PDDoc* doc, TavObj dict, std::set<uint32_t>* seen)
{
    if (TavObjIsIndirect(dict) && !seen->insert(TavObjNumber(dict)).second)
        return std::string();
    std::string line = "font " + ObjectNumber(dict);
    PDFontRec* font = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        const uint16_t index = PDFontRecordFromDict(doc->resRec, dict, nullptr);
        font = PDFontAtIndex(doc->resRec, index);
        PDFontRec* described = font;
        std::string descendant = "-";
        if (font->subtype == kPDAtomType0 && font->descendantCount > 0) {
            described = font->descendants[0];
            descendant = QSAtomGetString(described->subtype);
        }
        PDFontWidths* widths = PDFontAcquireWidths(font);
        PDFontReleaseWidths(widths);
        int16_t integer[256];
        const uint16_t haveWidths = PDFontIntWidths(font, integer);
        uint8_t info[sizeof(PDFontDescValues)];
        PDFontGetCharInfo(font, kPDAtomDefault, info, sizeof info);
        PDFontDescValues values;
        memcpy(&values, info, sizeof values);
        const uint16_t embedded = PDFontHasEmbeddedProgram(described);
        char text[512];
        snprintf(text, sizeof text,
                 " name %s subtype %s descendant %s encoding %u style %u class %u flags 0x%X box %s %s %s %s bytes %u "
                 "cid %s embedded %u desc %u %d %d %d %d",
                 PDFontGetName(font), QSAtomGetString(font->subtype), descendant.c_str(), font->encodingIndex,
                 font->style, font->fontClass, font->flags, Fixed3(font->bbox.left).c_str(), Fixed3(font->bbox.top).c_str(),
                 Fixed3(font->bbox.right).c_str(), Fixed3(font->bbox.bottom).c_str(), font->codeBytes,
                 QSAtomGetString(font->cidSystem), embedded, values.flags, values.left >> 16, values.top >> 16,
                 values.right >> 16, values.bottom >> 16);
        line += text;
        for (int16_t v : {values.missingWidth, values.stemV, values.stemH, values.capHeight, values.xHeight,
                          values.ascent, values.descent, values.leading, values.maxWidth, values.avgWidth,
                          values.italicAngle})
            line += " " + std::to_string(v);
        line += " widths";
        if (font->subtype == kPDAtomType0 || !haveWidths) {
            line += " -";
        } else {
            for (int16_t w : integer)
                line += " " + std::to_string(w);
        }
    });
    if (code) {
        char text[32];
        snprintf(text, sizeof text, " error 0x%08X", code);
        line += text;
    }
    return line;
}

struct FontVisit {
    PDDoc* doc;
    std::set<uint32_t>* seen;
    std::set<uint32_t>* forms;
    const Options* options;
    std::string* out;
};

// The fonts of a Resources dictionary, then those of the form XObjects it
// names (each form once, nested at most 8 deep: a form may name itself).
void ResourceFontLines(TavObj resources, FontVisit* visit, int depth)
{
    if (TavObjGetType(resources) != TavDict || depth > 8)
        return;
    const TavObj fonts = TavDictGet(resources, QSAtomFromString("Font"));
    if (TavObjGetType(fonts) == TavDict) {
        TavObjEnum(
            fonts,
            [](TavObj, TavObj value, void* clientData) -> uint16_t {
                FontVisit* v = static_cast<FontVisit*>(clientData);
                const std::string line = FontLine(v->doc, value, v->seen);
                if (!v->options->quiet && !line.empty())
                    *v->out += line + "\n";
                return 1;
            },
            visit);
    }
    const TavObj xobjects = TavDictGet(resources, QSAtomFromString("XObject"));
    if (TavObjGetType(xobjects) != TavDict)
        return;
    std::vector<TavObj> forms;
    TavObjEnum(
        xobjects,
        [](TavObj, TavObj value, void* clientData) -> uint16_t {
            static_cast<std::vector<TavObj>*>(clientData)->push_back(value);
            return 1;
        },
        &forms);
    for (TavObj form : forms) {
        if (TavObjGetType(form) != TavStream || !TavObjIsIndirect(form) ||
            !visit->forms->insert(TavObjNumber(form)).second)
            continue;
        const TavObj dict = TavStreamDict(form);
        const TavObj subtype = TavDictGet(dict, QSAtomFromString("Subtype"));
        if (TavObjGetType(subtype) != TavName || TavNameValue(subtype) != QSAtomFromString("Form"))
            continue;
        ResourceFontLines(TavDictGet(dict, QSAtomFromString("Resources")), visit, depth + 1);
    }
}

// The fonts of a page's inherited Resources and of its forms, each record once.
void FontLines(PDDoc* doc, int32_t index, std::set<uint32_t>* seen, std::set<uint32_t>* forms, const Options& options,
               std::string* out)
{
    PDPage* page = PDDocAcquirePage(doc, index);
    QSGuarded([&] {
        FontVisit visit{doc, seen, forms, &options, out};
        ResourceFontLines(PDPageGetInheritedAttr(PDPageGetTavObj(page), QSAtomFromString("Resources")), &visit, 0);
    });
    PDPageRelease(page);
}

int Walk(const Options& options, std::string* out)
{
    PDDoc* doc = nullptr;
    const QSErrorCode opened =
        QSGuarded([&] { doc = PDDocOpen(const_cast<char*>(options.path), nullptr, nullptr, 1); });
    if (opened) {
        char buffer[256];
        fprintf(stderr, "pdfdoc-dump: %s: 0x%08X %s\n", options.path, opened,
                QSGetErrorString(opened, buffer, sizeof buffer));
        return 2;
    }
    const int32_t count = PDDocGetNumPages(doc);
    out->assign("pages " + std::to_string(count) + "\n");
    // One walk over the pages; the font lines follow the page lines.
    std::set<uint32_t> seen, forms;
    std::string fontLines;
    for (int32_t i = 0; i < count; i += static_cast<int32_t>(options.every)) {
        const std::string line = PageLine(doc, i, options);
        if (!options.quiet)
            *out += line + "\n";
        if (options.fonts)
            FontLines(doc, i, &seen, &forms, options, &fontLines);
    }
    *out += fontLines;
    PDDocClose(doc);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--every" && i + 1 < argc) {
            options.every = strtol(argv[++i], nullptr, 10);
            if (options.every < 1 || options.every > 100000)
                return Usage();
        } else if (argument == "--thumbs" && i + 1 < argc) {
            options.thumbs = argv[++i];
        } else if (argument == "--fonts") {
            options.fonts = true;
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--repeat" && i + 1 < argc) {
            options.repeat = strtol(argv[++i], nullptr, 10);
            if (options.repeat < 1 || options.repeat > 100000)
                return Usage();
        } else if (!options.path && argument.size() && argument[0] != '-') {
            options.path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!options.path)
        return Usage();
    return ToolTimedWalks("pdfdoc-dump", 0, options.repeat, [&](std::string* out) { return Walk(options, out); });
}
