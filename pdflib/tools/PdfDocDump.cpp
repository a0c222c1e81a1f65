// pdfdoc-dump: a PDF file's pages as the document layer reads them, one
// line each:
//   page INDEX obj NUMBER media L B R T crop L B R T rotate R size W H bad F
//       annots N [NUMBER:SUBTYPE ...] thumb (none | W H ROWBYTES BPC BPP COMPONENTS PALETTE)
// NUMBER is "d" for a direct object, SUBTYPE "-" when it is not a name.
//
// pdfdoc-dump [--every N] [--thumbs DIR] [--quiet] [--repeat N] FILE
//   --every   only pages 0, N, 2N, ...
//   --thumbs  also write each thumbnail, expanded to 8-bit gray or RGB
//             through its palette, as DIR/page-INDEX.pnm
//   --quiet   acquire, read the boxes and rotation of, and release every
//             page; print the page count only (timing)
//   --repeat  open and walk the file N times, printing the last
// Exit status: 0 printed, 1 usage, 2 the file could not be opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

int Usage()
{
    fprintf(stderr, "usage: pdfdoc-dump [--every N] [--thumbs DIR] [--quiet] [--repeat N] FILE\n");
    return 1;
}

struct Options {
    long every = 1;
    std::string thumbs;
    bool quiet = false;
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
    for (int32_t i = 0; i < count; i += static_cast<int32_t>(options.every)) {
        const std::string line = PageLine(doc, i, options);
        if (!options.quiet)
            *out += line + "\n";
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
        if (argument == "--every" && i + 1 < argc) {
            options.every = strtol(argv[++i], nullptr, 10);
            if (options.every < 1 || options.every > 100000)
                return Usage();
        } else if (argument == "--thumbs" && i + 1 < argc) {
            options.thumbs = argv[++i];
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
    QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
    if (QSLibraryInit(&record) != 0) {
        fprintf(stderr, "pdfdoc-dump: the library did not start\n");
        return 2;
    }
    std::string out;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long round = 0; round < options.repeat && status == 0; ++round)
        status = Walk(options, &out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QSLibraryTerminate();
    if (status)
        return status;
    fwrite(out.data(), 1, out.size(), stdout);
    if (options.repeat > 1)
        fprintf(stderr, "%ld walks in %.3f s: %.4f s each\n", options.repeat, seconds, seconds / options.repeat);
    return 0;
}
