// pagereader-render: one page of a PDF file through the parser object into
// the host's raster port, written as PNG; text set in the host's font
// technology (Debian's fonts, as lumorahost hands the module).
//   pagereader-render IN.pdf OUT.png [--page N | --pages A-B] [--dpi D] [--recording] [--no-text]
//                     [--repeat K]
// --recording draws into a recording group port instead of a raster (the
// engine's share of the time); OUT is then not written, nor when it is "-"
// (the raster drawn, no file). --no-text hands the module no font
// services, so no text is drawn (the paths' and the engine's share).
// --repeat parses the page K times (for timing). --pages draws pages A to B
// in this one process as the host's page loop does: the file is read once,
// and every page builds its whole server chain, opens the document, asks
// for its box and draws it afresh; page N goes to OUT with "-N" before its
// extension. Exit 0 on success, 1 when the file is not read or a page not
// drawn, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/fonts/FontTechnology.h"
#include "host/raster/GraphicsPort.h"
#include "pagereader/vrs/VRSParserPDF.h"

namespace {

struct FileStream {
    HostStreamRecord record;  // first
    const std::vector<uint8_t>* bytes;
    uint32_t position = 0;
};

int16 PIAPI StreamProc(HostStreamRecord* record, int32 op, void* buffer, int32* value)
{
    FileStream* s = reinterpret_cast<FileStream*>(record);
    const uint32_t size = (uint32_t)s->bytes->size();
    switch (op) {
    case 0: {
        uint32_t n = *value < 0 ? 0 : (uint32_t)*value;
        if (n > size - s->position) n = size - s->position;
        memcpy(buffer, s->bytes->data() + s->position, n);
        s->position += n;
        *value = (int32)n;
        return 0;
    }
    case 2: s->position = *value < 0 ? 0 : (uint32_t)*value > size ? size : (uint32_t)*value; *value = (int32)s->position; return 0;
    case 3: *value = (int32)s->position; return 0;
    default: *value = 0; return -1;
    }
}

int32 VRSMETHOD Progress(VRSProgress*, int32, int32) { return 0; }
VRSResult VRSMETHOD NoQuery(void*, const VRSIdentifier*, void** out)
{
    if (out) *out = nullptr;
    return static_cast<VRSResult>(vrsQueryUnknown);
}
int32 VRSMETHOD Count(void*) { return 1; }
const VRSProgressTable progressTable = {NoQuery, Count, Count, Progress};

int Usage()
{
    std::fprintf(stderr, "usage: pagereader-render IN.pdf OUT.png [--page N | --pages A-B] [--dpi D] [--recording]"
                         " [--no-text] [--repeat K]\n");
    return 2;
}

// The whole file in one read: the input the host hands a parser.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool read = std::fseek(file, 0, SEEK_END) == 0;
    const long size = read ? std::ftell(file) : -1;
    read = size >= 0 && size <= 0x7FFFFFFF && std::fseek(file, 0, SEEK_SET) == 0;
    if (read) {
        bytes.resize((size_t)size);
        read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return read;
}

// "A-B" with 1 <= A <= B.
bool PageRange(const char* text, int32& first, int32& last)
{
    char* end = nullptr;
    const long a = std::strtol(text, &end, 10);
    if (end == text || *end != '-') return false;
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end == second || *end || a < 1 || b < a || b > 0x7FFFFFFF) return false;
    first = (int32)a;
    last = (int32)b;
    return true;
}

// OUT for page N of a range: "-N" before the extension.
std::string PageFile(const std::string& out, int32 pageNumber)
{
    const size_t dot = out.find_last_of('.');
    const size_t slash = out.find_last_of('/');
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out.size() : dot;
    return out.substr(0, at) + "-" + std::to_string(pageNumber) + out.substr(at);
}

struct RenderWords {
    std::string in, out;
    hostfonts::FontTechnology* fonts = nullptr;  // null: no text
    double dpi = 72;
    bool recording = false;
    int32 repeat = 1;
};

const VRSDictionaryTable* Slots(VRSDictionary* d) { return static_cast<const VRSDictionaryTable*>(d->head.table); }

// One page as the host's selectors 4 and 5 take it: every server built over
// the input, the document recognised, the page's box asked for, then the
// page drawn by a second parser; everything released before the answer.
// page: the raster, kept from page to page.
bool RenderPage(const std::vector<uint8_t>& bytes, int32 pageNumber, const RenderWords& w, const std::string& out,
                std::unique_ptr<raster::Page>& page)
{
    const char* in = w.in.c_str();
    FileStream input{{&StreamProc}, &bytes};
    VRSMemoryServer* memory = VRSNewStdMemoryServer();
    VRSStreamServer* server = VRSNewKGMStreamServer(memory, &input.record, (int32)bytes.size());
    // Font kind 2 over the host's fonts, as the module's entry asks for them.
    VRSResourceServer* resources = w.fonts ? VRSNewTQResourceServer(memory, w.fonts->Services(false), 2, nullptr)
                                           : VRSNewDefResourceServer(memory, 0, nullptr);
    const float rect[4] = {0, 0, 612, 792};
    VRSDeviceServer* device = VRSNewStdDeviceServer(memory, rect, (float)w.dpi);
    VRSProgress progress{&progressTable};
    VRSDictionary* dictionary = nullptr;
    VRSNewDictionary(memory, &dictionary);
    bool drawn = false;
    if (VRSRecognizePDF(memory, server, dictionary) != vrsOK) {
        std::fprintf(stderr, "%s: not a PDF file\n", in);
    } else {
        // The page box first, from a parser that draws nothing.
        VRSParserPDF* query = VRSNewParserPDF(memory, resources, &progress, device, nullptr);
        VRSPageInfo info{};
        uint32 size = sizeof info;
        Slots(dictionary)->Set(dictionary, vrsKeyStreamPageNum, 4, &pageNumber);
        const VRSResult queried = query ? VRSParserSlots(query)->QueryDocument(query, server, 1, dictionary) : vrsNoMemory;
        if (query) VRSRelease(query);
        if (queried != vrsOK || Slots(dictionary)->Get(dictionary, vrsKeyStreamPageInfo, &size, &info) != vrsOK) {
            std::fprintf(stderr, "%s: page %d not read (%d)\n", in, pageNumber, queried);
        } else {
            const double box[4] = {info.x0, info.y0, info.x1, info.y1};
            raster::PageGeometry geometry;
            std::string error;
            if (!raster::PageGeometryAt(box, w.dpi, geometry, error)) {
                std::fprintf(stderr, "%s: %s\n", in, error.c_str());
            } else if (!w.recording && !raster::WhitePageFor(page, geometry)) {
                std::fprintf(stderr, "%s: page %d: no memory for the raster\n", in, pageNumber);
            } else {
                raster::PortOptions options;
                options.fonts = w.fonts;
                raster::ColourServices colours{};
                raster::InitPortColourServices(colours, options);
                KGMPort* port = w.recording ? raster::NewRecordingPort(options) : raster::NewPagePort(*page, options);
                VRSDisplayServer* display = VRSNewKGMDisplayServer(memory, &colours.head, port);
                VRSParserPDF* parser = VRSNewParserPDF(memory, resources, &progress, device, display);
                VRSCommonParserParams params{10240, 10240, 500, pageNumber, pageNumber, {0, 0, 0}, 0};
                Slots(dictionary)->Set(dictionary, vrsKeyCommonParserParams, sizeof params, &params);
                VRSResult result = parser ? vrsOK : vrsNoMemory;
                for (int32 i = 0; i < w.repeat && result == vrsOK; ++i)
                    result = VRSParserSlots(parser)->Parse(parser, dictionary, server, 0, 0);
                if (parser) VRSRelease(parser);
                if (display) VRSRelease(display);
                raster::PortRelease(port);
                if (result != vrsOK) {
                    std::fprintf(stderr, "%s: page %d not drawn (%d)\n", in, pageNumber, result);
                } else if (!w.recording && out != "-" && !page->WritePng(out, error)) {
                    std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
                } else {
                    drawn = true;
                }
            }
        }
    }
    VRSRelease(dictionary);
    VRSRelease(device);
    VRSRelease(resources);
    VRSRelease(server);
    VRSRelease(memory);
    return drawn;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    RenderWords w;
    w.in = argv[1];
    w.out = argv[2];
    int32 first = 1, last = 0;
    bool text = true;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--page" && i + 1 < argc) first = std::atoi(argv[++i]);
        else if (a == "--pages" && i + 1 < argc) {
            if (!PageRange(argv[++i], first, last)) return Usage();
        } else if (a == "--dpi" && i + 1 < argc) w.dpi = std::atof(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) w.repeat = std::atoi(argv[++i]);
        else if (a == "--recording") w.recording = true;
        else if (a == "--no-text") text = false;
        else return Usage();
    }
    std::vector<uint8_t> bytes;
    if (!ReadFile(w.in, bytes)) {
        std::fprintf(stderr, "%s: cannot be read\n", w.in.c_str());
        return 1;
    }
    // The host's, kept for the process as lumorahost keeps it.
    std::unique_ptr<hostfonts::FontTechnology> fonts;
    if (text) {
        fonts = std::make_unique<hostfonts::FontTechnology>(hostfonts::DebianFontPaths());
        w.fonts = fonts.get();
    }
    std::unique_ptr<raster::Page> page;
    if (!last) return RenderPage(bytes, first, w, w.out, page) ? 0 : 1;
    int status = 0;
    for (int32 pageNumber = first; pageNumber <= last; ++pageNumber)
        if (!RenderPage(bytes, pageNumber, w, w.out == "-" ? w.out : PageFile(w.out, pageNumber), page)) status = 1;
    return status;
}
