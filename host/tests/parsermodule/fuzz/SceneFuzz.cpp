// The scene test parser's reader and the graphics port behind it over
// fuzzed scripts: the module's entry run natively through recognise,
// prepare, page info, parse and finish, drawing into a small raster with
// the host's colour services and fonts. Whatever the script, nothing
// crashes, every port and colour space made is released, and the memory
// the module is lent comes back (the oracle notes the script's own misuse
// without acting on it).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/ParserMemory.h"
#include "host/fonts/FontTechnology.h"
#include "host/fuzz/FuzzCheck.h"
#include "host/raster/GraphicsPort.h"
#include "hostapi/ParserRecord.h"

extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* block, int32* data, int16* result);

namespace {

struct Input {
    HostStreamRecord head;
    const std::string* bytes;
    int32 position;
};

int16 PIAPI Stream(HostStreamRecord* record, int32 op, void* buffer, int32* count)
{
    Input& in = *reinterpret_cast<Input*>(record);
    const int32 length = (int32)in.bytes->size();
    if (op == hostStreamSeek) {
        in.position = *count < 0 ? 0 : *count > length ? length : *count;
        return noErr;
    }
    if (op != hostStreamRead || *count < 0) return readErr;
    int32 n = length - in.position < *count ? length - in.position : *count;
    memcpy(buffer, in.bytes->data() + in.position, (size_t)n);
    in.position += n;
    *count = n;
    return noErr;
}

Boolean PIAPI NeverCancel() { return 0; }
void PIAPI NoProgress(int32, int32) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static hostfonts::FontTechnology fonts(hostfonts::DebianFontPaths());
    const std::string script = "%SCENE\n" + std::string((const char*)data, size);
    const int32 ports = raster::LivePorts(), spaces = raster::LiveColourSpaces();
    {
        ParserMemory memory;
        ParserMemoryProcs procs{};
        BindParserMemoryProcs(memory, procs);
        Input input{{&Stream}, &script, 0};
        raster::PortOptions options;
        options.fonts = &fonts;
        raster::ColourServices colours{};
        raster::InitPortColourServices(colours, options);
        ParserCallBlock block;
        memset(&block, 0, sizeof block);
        block.CancelCheckProc = &NeverCancel;
        block.ProgressReportProc = &NoProgress;
        block.InputStream = &input.head;
        block.InputLength = (int32)script.size();
        block.MemoryProcs = &procs;
        block.FontServices = fonts.Services(false);
        block.PageNumber = 1;
        int32 state = 0;
        int16 result = 0;
        std::unique_ptr<raster::Page> page;
        KGMPort* port = nullptr;
        ParserEntry(parserSelectorRecognise, &block, &state, &result);
        if (result == noErr) ParserEntry(parserSelectorPrepare, &block, &state, &result);
        if (result == noErr) ParserEntry(parserSelectorPageInfo, &block, &state, &result);
        if (result == noErr) {
            // The page at a resolution that keeps any box's raster small.
            const double box[4] = {block.PageBounds[0] / 65536.0, block.PageBounds[1] / 65536.0,
                                   block.PageBounds[2] / 65536.0, block.PageBounds[3] / 65536.0};
            const double side = std::max(std::abs(box[2] - box[0]), std::abs(box[3] - box[1]));
            raster::PageGeometry geometry;
            std::string error;
            if (side > 0 && raster::PageGeometryAt(box, std::max(1.0, std::min(72.0, 72 * 256 / side)), geometry, error)) {
                page = std::make_unique<raster::Page>(geometry);
                port = raster::NewPagePort(*page, options);
                block.GraphicsPort = port;
                block.ColourServices = &colours.head;
                ParserEntry(parserSelectorParse, &block, &state, &result);
            }
        }
        ParserEntry(parserSelectorFinish, &block, &state, &result);
        if (port) FUZZ_CHECK(raster::PortRelease(port) == 0);
        UnbindParserMemoryProcs(memory);
        memory.CheckAtEnd();
    }
    FUZZ_CHECK(raster::LivePorts() == ports);
    FUZZ_CHECK(raster::LiveColourSpaces() == spaces);
    return 0;
}
