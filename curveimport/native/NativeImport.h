// curveimport's import driven without Win32: selectors 1, 2, 4, 5 and 6
// through CurveImportDispatch with a calloc block for the globals, the input
// as a host stream over bytes in memory, the C heap behind the memory
// procedures (counted, optionally refusing from the Nth block on), a
// callback table that writes each call into a trace (or only counts), a
// port that notes the text runs of slot 58, and the host's font technology.
// For the native tests, the trace tool and the fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "curveimport/ImportEntry.h"
#include "curveimport/reader/tools/MemoryInput.h"
#include "curveimport/reader/ImportFixed.h"
#include "host/fonts/FontTechnology.h"
#ifdef _WIN32
#include "host/Paths.h"
#endif
#include "hostapi/ImageBand.h"
#include "hostapi/KGMPort.h"
#include "hostapi/PathStroker.h"

namespace nativeimport {

// Where the callbacks write: null counts only.
inline std::string*& Trace()
{
    static std::string* trace = nullptr;
    return trace;
}
inline int64_t& Calls()
{
    static int64_t calls = 0;
    return calls;
}

inline std::string Number(int32 fixed)
{
    char text[32];
    snprintf(text, sizeof text, "%g", fixed / 65536.0);
    return text;
}

inline std::string Words(const int32* words, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + Number(words[i]);
    return text;
}

inline void Note(const std::string& call)
{
    std::string* trace = Trace();
    if (trace) *trace += (trace->empty() ? "" : " ") + call;
}

// The recorders take exactly what the module passes (its own point and
// matrix records), so that the calls match their types.
// The arguments are written out only when there is a trace to write to.
template <int N, class Arguments>
void Called(Arguments&& arguments)
{
    ++Calls();
    if (Trace()) Note(std::to_string(N) + arguments());
}
inline std::string NoArguments() { return ""; }
template <int N> void PIAPI None(void*) { Called<N>(NoArguments); }
template <int N> void PIAPI Point(void*, const FixedPoint* p)
{
    Called<N>([&] { return "(" + Words(&p->x, 2) + ")"; });
}
inline void PIAPI Curve(void*, const FixedPoint* a, const FixedPoint* b, const FixedPoint* c)
{
    Called<4>([&] { return "(" + Words(&a->x, 2) + " " + Words(&b->x, 2) + " " + Words(&c->x, 2) + ")"; });
}
inline void PIAPI Matrix(void*, const FixedMatrix* m, int32_t) { Called<14>([&] { return "[" + Words(&m->a, 6) + "]"; }); }
template <int N> void PIAPI Value(void*, int32_t v) { Called<N>([&] { return "(" + Number(v) + ")"; }); }
template <int N> void PIAPI Integer(void*, int32_t v) { Called<N>([&] { return "(" + std::to_string(v) + ")"; }); }
inline void PIAPI Dash(void*, int32_t phase, int32_t count, const int32_t*)
{
    Called<17>([&] { return "(" + Number(phase) + " " + std::to_string(count) + ")"; });
}
template <int N> void PIAPI Three(void*, int32_t a, int32_t b, int32_t c)
{
    const int32 v[3] = {a, b, c};
    Called<N>([&] { return "(" + Words(v, 3) + ")"; });
}
inline void PIAPI Four(void*, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32 v[4] = {a, b, c, d};
    Called<24>([&] { return "(" + Words(v, 4) + ")"; });
}
template <int N> void PIAPI Parameters(void*, const int32_t*) { Called<N>(NoArguments); }
inline std::string BandText(const ImageBand* band)
{
    return "(" + std::to_string(band->top) + "-" + std::to_string(band->bottom) + " " +
           std::to_string(band->colourKind) + " " + std::to_string(band->bitsPerPixel) + ")";
}
inline void PIAPI Image(void*, const ImageBand* band, const FixedMatrix*, int32_t)
{
    Called<39>([&] { return BandText(band); });
}
inline void PIAPI ImageInSpace(void*, const ImageBand* band, void*, const FixedMatrix*, int32_t)
{
    Called<61>([&] { return BandText(band); });
}

template <int... N>
void FillNone(void** entries, std::integer_sequence<int, N...>)
{
    ((entries[N] = (void*)&None<N>), ...);
}

inline void FillEntries(void** e)
{
    FillNone(e, std::make_integer_sequence<int, 70>());
    e[1] = (void*)&Point<1>;
    e[3] = (void*)&Point<3>;
    e[4] = (void*)&Curve;
    e[14] = (void*)&Matrix;
    e[16] = (void*)&Value<16>;
    e[17] = (void*)&Dash;
    e[18] = (void*)&Integer<18>;
    e[19] = (void*)&Integer<19>;
    e[20] = (void*)&Value<20>;
    e[22] = (void*)&Value<22>;
    e[23] = (void*)&Three<23>;
    e[24] = (void*)&Four;
    e[25] = (void*)&Value<25>;
    e[26] = (void*)&Three<26>;
    e[28] = (void*)&Three<28>;
    e[29] = (void*)&Parameters<29>;
    e[30] = (void*)&Parameters<30>;
    e[32] = (void*)&Parameters<32>;
    e[39] = (void*)&Image;
    e[61] = (void*)&ImageInSpace;
}

struct NativeImport {
    hostfonts::FontTechnology* fonts;
    MemoryInput input;
    ParserMemoryProcs memory = {&Allocate, &Free, nullptr};
    // The host's table layout: version, count, 70 entries.
    struct {
        int32 version, count;
        void* entries[70];
    } table = {};
    KGMPortProcs portProcs = {};
    KGMPort port = {&portProcs};
    PathStrokerProcs stroker = {};  // present, never called
    int32 page = 1;
    int32 pageCount = 0;
    Fixed bounds[4] = {};

    static int64_t& Blocks() { static int64_t n = 0; return n; }
    static int64_t& Live() { static int64_t n = 0; return n; }
    static int64_t& RefuseFrom() { static int64_t n = -1; return n; }

    static void* PIAPI Allocate(int32 size, void*)
    {
        if (RefuseFrom() >= 0 && Blocks() >= RefuseFrom()) return nullptr;
        ++Blocks();
        void* block = std::malloc(size > 0 ? (size_t)size : 1);
        if (block) ++Live();
        return block;
    }
    static void PIAPI Free(void* block, void*)
    {
        if (block) --Live();
        std::free(block);
    }
    static int32 HOSTMETHOD ShowText(KGMPort*, const KGMTextRecord* run, int32 bits)
    {
        ++Calls();
        if (!Trace()) return 0;
        char text[80];
        snprintf(text, sizeof text, "58(%d %g,%g)", bits, run->startX, run->startY);
        Note(text);
        return 0;
    }
    static void* AllocateGlobals(int32 size) { return std::calloc(1, (size_t)size); }
    static void FreeGlobals(void* block) { std::free(block); }

    NativeImport(std::string bytes, hostfonts::FontTechnology* technology) : fonts(technology), input(std::move(bytes))
    {
        table.version = 1;
        table.count = 70;
        FillEntries(table.entries);
        portProcs.slots[portShowText] = (void*)&ShowText;
    }

    // The five selectors; the first nonzero result, or 0.
    int16 Run()
    {
        static const ImportDialogs dialogs = {&AllocateGlobals, &FreeGlobals, nullptr, nullptr};
        ParserCallBlock block = {};
        block.InputStream = &input.head;
        block.InputLength = input.size;
        block.MemoryProcs = &memory;
        block.GraphicsCallbacks = reinterpret_cast<GraphicsCallbackTable*>(&table);
        block.GraphicsContext = this;
        block.GraphicsPort = &port;
        block.PathStrokerProcs = &stroker;
        block.FontServices = fonts ? fonts->Services(true) : nullptr;
        block.PageNumber = page;
        int32 data = 0;
        int16 first = 0;
        for (int16 selector : {parserSelectorRecognise, parserSelectorPrepare, parserSelectorPageInfo,
                               parserSelectorParse}) {
            int16 result = 0;
            CurveImportDispatch(selector, &block, &data, &result, dialogs);
            if (result != 0) {
                first = result;
                break;
            }
        }
        pageCount = block.PageCount;
        for (int i = 0; i < 4; ++i) bounds[i] = block.PageBounds[i];
        int16 result = 0;
        CurveImportDispatch(parserSelectorFinish, &block, &data, &result, dialogs);
        return first;
    }
};

// The font technology over Debian's fonts, made once for the process.
inline hostfonts::FontTechnology* DebianFonts()
{
    static hostfonts::FontTechnology technology([] {
        hostfonts::FontPaths paths = hostfonts::DebianFontPaths();
#ifdef _WIN32
        paths.systemPath = [](const std::string& path) { return WindowsPath(path); };  // under Wine
#endif
        return paths;
    }());
    return &technology;
}

}  // namespace nativeimport
