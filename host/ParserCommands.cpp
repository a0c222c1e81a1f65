/*
 * Runs a parser module on one input file and writes the page it draws, as a PNG or as text, or
 * runs a range of pages and writes nothing. The words are parsed into OpenWords and copied to
 * ParserOptions, and the module then works inside one RunParserModule call. During that call
 * preparePage makes the raster and its port from the page's size, while the callback page collects
 * paths or paints on that port. Output is written after the port is released, and only if the
 * report says the run succeeded.
 */
#include "host/ParserCommands.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/CallbackPage.h"
#include "host/ExportCommands.h"
#include "host/ParserHost.h"
#include "host/Paths.h"
#include "host/fonts/FontTechnology.h"
#include "host/raster/GraphicsPort.h"

const char kOpenUsage[] =
    "  lumorahost open <module> --in <file> --out <page.png|paths.txt> [options]\n"
    "                             a parser module reads the file and draws one page\n"
    "      --page <n>             the page (from 1, default 1)\n"
    "      --pages <a-b>          pages a to b, selectors 4 and 5 for each through the module\n"
    "                             loaded once, drawn on the raster; nothing is written (no --out)\n"
    "      --time                 prints how long the selectors took, inside the host\n"
    "      --dpi <d>              the raster's resolution (default 72)\n"
    "      --dialog               an interactive run: the module may show its page picker\n"
    "      --port-log <file>      every graphics-port call as a line of text\n"
    "      --fail-alloc <n>       the host's memory refuses allocations after the n-th\n"
    "      --cancel-after <n>     the host's cancel check says yes from its n-th call\n";

namespace {

struct OpenWords {
    std::string module, in, out, portLog;
    // lastPage 0 means a single page, as a range ends at 1 or later. failAlloc starts at -1
    // because 0 can be given; cancelAfter can start at 0 because its option begins at 1.
    long page = 1, lastPage = 0, failAlloc = -1, cancelAfter = 0;
    double dpi = 72;
    bool dialog = false, time = false;
};

// Both bounds are included. value is overwritten even when the text is refused. The callers' top
// bound of 0x7FFFFFFF lets OpenCommand narrow the numbers to int32 without loss.
bool Number(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && value >= low && value <= high;
}

// "a-b" with 1 <= a <= b.
bool PageRange(const char* text, long& first, long& last)
{
    // Split at the first dash, with the first page as the low bound of the second: 3-7 passes, 7-3
    // fails, and -3 fails on its empty head.
    const char* dash = std::strchr(text, '-');
    if (!dash) return false;
    const std::string head(text, dash);
    return Number(head.c_str(), 1, 0x7FFFFFFF, first) && Number(dash + 1, first, 0x7FFFFFFF, last);
}

bool ParseOpenWords(int argc, char** argv, OpenWords& w)
{
    if (argc < 1 || argv[0][0] == '-') {
        std::fprintf(stderr, "open: name the parser module first\n%s", kOpenUsage);
        return false;
    }
    w.module = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // The two flags are handled before the test for a value, so that either may be the last
        // word.
        if (a == "--dialog" || a == "--time") {
            (a == "--dialog" ? w.dialog : w.time) = true;
            continue;
        }
        if (!hasValue) {
            std::fprintf(stderr, "open: %s wants a value\n", a.c_str());
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (a == "--in") w.in = WindowsPath(value);
        else if (a == "--out") w.out = WindowsPath(value);
        else if (a == "--port-log") w.portLog = WindowsPath(value);
        else if (a == "--page") ok = Number(value, 1, 0x7FFFFFFF, w.page);
        else if (a == "--pages") ok = PageRange(value, w.page, w.lastPage);
        else if (a == "--fail-alloc") ok = Number(value, 0, 0x7FFFFFFF, w.failAlloc);
        else if (a == "--cancel-after") ok = Number(value, 1, 0x7FFFFFFF, w.cancelAfter);
        else if (a == "--dpi") {
            char* end = nullptr;
            w.dpi = std::strtod(value, &end);
            // strtod also reads nan and inf; both fail the range test, since a comparison with nan
            // is false.
            ok = *value && !*end && w.dpi >= 1 && w.dpi <= 4800;
        } else {
            std::fprintf(stderr, "open: unknown option %s\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "open: %s %s is out of range\n", a.c_str(), value);
            return false;
        }
    }
    if (w.lastPage) {
        if (!w.out.empty() || w.dialog) {
            std::fprintf(stderr, "open: --pages writes nothing and asks nobody: no --out, no --dialog\n");
            return false;
        }
        if (w.in.empty()) {
            std::fprintf(stderr, "open: --in is needed\n%s", kOpenUsage);
            return false;
        }
        return true;
    }
    if (w.in.empty() || w.out.empty()) {
        std::fprintf(stderr, "open: --in and --out are needed\n%s", kOpenUsage);
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8>& bytes)
{
    FILE* file = OpenFile(path, "rb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot be opened\n", path.c_str());
        return false;
    }
    bytes.clear();
    uint8 chunk[65536];
    size_t got;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the chunk is added, so bytes stays within a signed 32-bit length.
        if (bytes.size() + got > 0x7FFFFFFF) {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || tooLarge) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), tooLarge ? "larger than a parser's input may be" : "cannot be read");
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    FILE* file = OpenFile(path, "wb");
    const bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is tested too, because buffered bytes may fail to reach the disk until then. It
    // stands first so that an opened file is closed even after a short write.
    if ((file && std::fclose(file) != 0) || !written) {
        error = "cannot be written";
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for words that cannot be used, 1 when loading, reading, running or writing fails, and
// 0 otherwise.
int OpenCommand(int argc, char** argv)
{
    OpenWords w;
    if (!ParseOpenWords(argc, argv, w)) return 2;
    const std::string extension = ExtensionOf(w.out);
    const bool png = extension == "png";
    if (!w.lastPage && !png && extension != "txt") {
        std::fprintf(stderr, "--out %s: a page is written as .png (the raster) or .txt (its paths)\n", w.out.c_str());
        return 2;
    }
    LoadedModule module;
    size_t index = 0;
    if (!LoadEntry(w.module, FourCC("LQYM"), module, index)) return 1;

    ParserOptions options;
    if (!ReadWholeFile(w.in, options.input)) return 1;
    options.pageNumber = (int32)w.page;
    options.lastPage = (int32)w.lastPage;
    options.askUser = w.dialog;
    options.failAllocationsAfter = (int32)w.failAlloc;
    options.cancelFromCall = (int32)w.cancelAfter;

    FILE* log = nullptr;
    if (!w.portLog.empty() && !(log = OpenFile(w.portLog, "w"))) {
        std::fprintf(stderr, "--port-log %s: cannot be written\n", w.portLog.c_str());
        return 1;
    }
    // The font technology serves the module's font calls and the port's glyphs.
    hostfonts::FontPaths fontPaths = hostfonts::DebianFontPaths();
    fontPaths.systemPath = [](const std::string& path) { return WindowsPath(path); };
    hostfonts::FontTechnology fonts(fontPaths);
    raster::PortOptions portOptions;
    portOptions.log = log;
    portOptions.fonts = &fonts;
    raster::ColourServices colours{};
    raster::InitPortColourServices(colours, portOptions);
    // page and port live outside the callback, because the raster is still needed after the run
    // for the PNG and the port for its release.
    std::unique_ptr<raster::Page> page;
    KGMPort* port = nullptr;
    std::string pageError;
    // RunParserModule hands the importer's table to a list naming DLCB.
    options.fonts = &fonts;
    // The graphics callbacks: their paths as text, or painted on the raster.
    CallbackPage text;
    options.page = &text;
    // Only the text output writes the paths; a raster or a range keeps none.
    text.KeepPaths(!w.lastPage && !png);
    // For the text output every run the port lays out is noted as a text
    // run: font, size (the matrix's scale) and start.
    if (!w.lastPage && !png)
        fonts.SetRunObserver([&](const KGMTextRecord& run, const std::string& name) {
            // The root of the determinant's size gives the scale whatever the rotation: a = 12,
            // minusD = -12 and zeros elsewhere give the root of 144, which is 12. Unequal scales
            // of 10 and 40 give 20.
            text.AddTextRun(name, std::sqrt(std::fabs(run.a * run.minusD - run.b * run.minusC)), run.startX,
                            run.startY);
        });
    // The raster is made once the module has said how large the page is.
    options.preparePage = [&](ParserCallBlock& block) -> int16 {
        block.ColourServices = &colours.head;
        // A page for the text output too: the path importer draws its text
        // through the port, which notes the runs.
        const double box[4] = {block.PageBounds[0] / 65536.0, block.PageBounds[1] / 65536.0,
                               block.PageBounds[2] / 65536.0, block.PageBounds[3] / 65536.0};
        raster::PageGeometry geometry;
        if (!raster::PageGeometryAt(box, w.dpi, geometry, pageError)) return parserNotRecognised;
        // A range draws each page on a white raster: the last page's, when
        // it has the same size.
        if (port) raster::PortRelease(port);
        // The old port is gone before WhitePageFor may replace the raster it was made on. Clearing
        // the pointer keeps the release after the run from freeing it a second time if no new
        // raster can be had.
        port = nullptr;
        if (!raster::WhitePageFor(page, geometry)) {
            pageError = "no memory for the raster";
            return memFullErr;
        }
        port = raster::NewPagePort(*page, portOptions);
        block.GraphicsPort = port;
        text.PaintOn(port, &colours.head);
        return noErr;
    };

    ModuleState state;
    // The clock starts after the module is loaded and the input read, so neither counts in the
    // time.
    const auto start = std::chrono::steady_clock::now();
    const ParserReport report = RunParserModule(module, index, state, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The port was given the log in its options, so it is released before the log is closed.
    if (port) raster::PortRelease(port);
    if (log) std::fclose(log);
    std::fputs(ParserReportText(report).c_str(), stdout);
    if (!pageError.empty()) std::fprintf(stderr, "page: %s\n", pageError.c_str());
    if (w.time) {
        long pages = 0;
        double pageInfo = 0, parse = 0;
        for (const ParserStep& step : report.steps) {
            // Adds 1 for each parse step. A run that stopped before the first one has 0 pages, and
            // the average below is then printed as 0 without dividing.
            pages += step.selector == parserSelectorParse;
            if (step.selector == parserSelectorPageInfo) pageInfo += step.seconds;
            if (step.selector == parserSelectorParse) parse += step.seconds;
        }
        std::printf("%ld page%s in %.1f ms, %.1f ms a page (page info %.1f ms, parse %.1f ms; %lld blocks of the "
                    "host's memory)\n",
                    pages, pages == 1 ? "" : "s", seconds * 1000.0, pages ? seconds * 1000.0 / (double)pages : 0.0,
                    pageInfo * 1000.0, parse * 1000.0, (long long)report.allocations);
    }
    if (!report.Succeeded()) return 1;
    if (w.lastPage) return 0;
    std::string error;
    // Only the writer for the chosen format is called, and the condition is true when it failed.
    if (png ? !page->WritePng(w.out, error) : !WriteText(w.out, text.Text(), error)) {
        std::fprintf(stderr, "%s: %s\n", w.out.c_str(), error.c_str());
        return 1;
    }
    if (png) std::printf("wrote %s: %d x %d pixels at %g dpi\n", w.out.c_str(), page->Width(), page->Height(), w.dpi);
    return 0;
}
