// pagereader-render: one page of a PDF file through the parser object into
// the host's raster port, written as PNG.
//   pagereader-render IN.pdf OUT.png [--page N] [--dpi D] [--recording] [--repeat K]
// --recording draws into a recording group port instead of a raster (the
// engine's share of the time); OUT is then not written, nor when it is "-"
// (the raster drawn, no file). --repeat parses
// the page K times (for timing). Exit 0 on success, 1 when the file is not
// read or drawn, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
    std::fprintf(stderr, "usage: pagereader-render IN.pdf OUT.png [--page N] [--dpi D] [--recording] [--repeat K]\n");
    return 2;
}

const VRSDictionaryTable* Slots(VRSDictionary* d) { return static_cast<const VRSDictionaryTable*>(d->head.table); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return Usage();
    const std::string in = argv[1], out = argv[2];
    int32 pageNumber = 1, repeat = 1;
    double dpi = 72;
    bool recording = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--page" && i + 1 < argc) pageNumber = std::atoi(argv[++i]);
        else if (a == "--dpi" && i + 1 < argc) dpi = std::atof(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else if (a == "--recording") recording = true;
        else return Usage();
    }
    std::ifstream file(in, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot be read\n", in.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    FileStream input{{&StreamProc}, &bytes};

    VRSMemoryServer* memory = VRSNewStdMemoryServer();
    VRSStreamServer* server = VRSNewKGMStreamServer(memory, &input.record, (int32)bytes.size());
    VRSResourceServer* resources = VRSNewDefResourceServer(memory, 0, nullptr);
    const float rect[4] = {0, 0, 612, 792};
    VRSDeviceServer* device = VRSNewStdDeviceServer(memory, rect, (float)dpi);
    VRSProgress progress{&progressTable};
    VRSDictionary* dictionary = nullptr;
    VRSNewDictionary(memory, &dictionary);
    int status = 1;
    if (VRSRecognizePDF(memory, server, dictionary) != vrsOK) {
        std::fprintf(stderr, "%s: not a PDF file\n", in.c_str());
    } else {
        // The page box first, from a parser that draws nothing.
        VRSParserPDF* query = VRSNewParserPDF(memory, resources, &progress, device, nullptr);
        VRSPageInfo info{};
        uint32 size = sizeof info;
        Slots(dictionary)->Set(dictionary, vrsKeyStreamPageNum, 4, &pageNumber);
        const VRSResult queried = query ? VRSParserSlots(query)->QueryDocument(query, server, 1, dictionary) : vrsNoMemory;
        if (query) VRSRelease(query);
        if (queried != vrsOK || Slots(dictionary)->Get(dictionary, vrsKeyStreamPageInfo, &size, &info) != vrsOK) {
            std::fprintf(stderr, "%s: page %d not read (%d)\n", in.c_str(), pageNumber, queried);
        } else {
            const double box[4] = {info.x0, info.y0, info.x1, info.y1};
            raster::PageGeometry geometry;
            std::string error;
            if (!raster::PageGeometryAt(box, dpi, geometry, error)) {
                std::fprintf(stderr, "%s: %s\n", in.c_str(), error.c_str());
            } else {
                raster::PortOptions options;
                raster::ColourServices colours{};
                raster::InitPortColourServices(colours, options);
                raster::Page page(geometry);
                KGMPort* port = recording ? raster::NewRecordingPort(options) : raster::NewPagePort(page, options);
                VRSDisplayServer* display = VRSNewKGMDisplayServer(memory, &colours.head, port);
                VRSParserPDF* parser = VRSNewParserPDF(memory, resources, &progress, device, display);
                VRSCommonParserParams params{10240, 10240, 500, pageNumber, pageNumber, {0, 0, 0}, 0};
                Slots(dictionary)->Set(dictionary, vrsKeyCommonParserParams, sizeof params, &params);
                VRSResult result = parser ? vrsOK : vrsNoMemory;
                for (int32 i = 0; i < repeat && result == vrsOK; ++i)
                    result = VRSParserSlots(parser)->Parse(parser, dictionary, server, 0, 0);
                if (parser) VRSRelease(parser);
                if (display) VRSRelease(display);
                raster::PortRelease(port);
                if (result != vrsOK) {
                    std::fprintf(stderr, "%s: page %d not drawn (%d)\n", in.c_str(), pageNumber, result);
                } else if (!recording && out != "-" && !page.WritePng(out, error)) {
                    std::fprintf(stderr, "%s: %s\n", out.c_str(), error.c_str());
                } else {
                    status = 0;
                }
            }
        }
    }
    VRSRelease(dictionary);
    VRSRelease(device);
    VRSRelease(resources);
    VRSRelease(server);
    VRSRelease(memory);
    return status;
}
