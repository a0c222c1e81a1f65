/*
 * Plays the host for one run of the parser entry: the script is served from memory through a
 * stream callback, and one call block and one state word are shared by the whole sequence of
 * selectors. A result other than noErr skips the remaining steps except finish, which must still
 * run to give back what the state word holds. The page is made between page info and parse,
 * because its size comes from the bounds the parser reports.
 */
#include "host/tests/parsermodule/NativeRun.h"

#include <cstring>

#include "host/ParserMemory.h"
#include "hostapi/ParserRecord.h"

extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* block, int32* data, int16* result);

namespace {

struct Input {
    // Must stay the first member: Stream casts the record pointer back to Input.
    HostStreamRecord head;
    const std::string* bytes;
    int32 position;
};

int16 PIAPI Stream(HostStreamRecord* record, int32 op, void* buffer, int32* count)
{
    Input& in = *reinterpret_cast<Input*>(record);
    const int32 length = (int32)in.bytes->size();
    if (op == hostStreamSeek) {
        // Clamping keeps the position within the script, so a read's remainder is never negative.
        in.position = *count < 0 ? 0 : *count > length ? length : *count;
        return noErr;
    }
    if (op != hostStreamRead || *count < 0) return readErr;
    // With 100 bytes and position 64, a request for 64 yields 36; at the end it yields 0 with
    // noErr.
    int32 n = length - in.position < *count ? length - in.position : *count;
    memcpy(buffer, in.bytes->data() + in.position, (size_t)n);
    in.position += n;
    *count = n;
    return noErr;
}

Boolean PIAPI NeverCancel() { return 0; }
void PIAPI NoProgress(int32, int32) {}

}  // namespace

std::unique_ptr<raster::Page> RunSceneNatively(const std::string& script, hostfonts::FontTechnology& fonts,
                                               const std::function<double(const double box[4])>& dpiFor)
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
    // Zeroing leaves GraphicsCallbacks null, so the parser passes over "cb" lines.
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
        // Bounds are 16.16 fixed: 40108032 becomes 612 points.
        const double box[4] = {block.PageBounds[0] / 65536.0, block.PageBounds[1] / 65536.0,
                               block.PageBounds[2] / 65536.0, block.PageBounds[3] / 65536.0};
        raster::PageGeometry geometry;
        std::string error;
        if (raster::PageGeometryAt(box, dpiFor(box), geometry, error)) {
            page = std::make_unique<raster::Page>(geometry);
            port = raster::NewPagePort(*page, options);
            block.GraphicsPort = port;
            block.ColourServices = &colours.head;
            ParserEntry(parserSelectorParse, &block, &state, &result);
        }
    }
    // Overwrites parse's result, so a page is returned even if parse failed partway.
    ParserEntry(parserSelectorFinish, &block, &state, &result);
    if (port) raster::PortRelease(port);
    // Finish frees through these procs, so unbinding comes after it.
    UnbindParserMemoryProcs(memory);
    memory.CheckAtEnd();
    return page;
}
