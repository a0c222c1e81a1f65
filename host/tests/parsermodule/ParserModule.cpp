// The scene test parser. Input: a first line "%SCENE", then one command per
// line, acted on at parse (selector 5) unless noted:
//   pages N            the document's page count (selector 4; default 1)
//   box X0 Y0 X1 Y1    the page box in whole points (selector 4)
//   alloc N            takes N bytes and gives them back
//   leak N             takes N bytes and keeps them
//   negative           asks for -1 bytes
//   overrun            writes one byte past a block of 8
//   doublefree         frees a block twice
//   cancel             asks the cancel check up to 10 times
//   status             reports a nonzero parser status
// and the drawing commands, each a page-content operator with its operands
// after it, drawn through the host's graphics port and colour services
// after the page box has been made the clip:
//   m l c h re n f f* S W W* q Q cm w J j M    as in page content
//   d PHASE L1 L2 ...  the dash
//   g G | rg R G B | k C M Y K               device colours
//   calgray A | calrgb R G B | lab L A B     calibrated colours (D65 white,
//                      gamma 2.2 and the sRGB primaries; Lab a, b in -100..100)
//   img SPACE W H BPC <hex> [<hex lookup>]   an image in the unit square of the
//                      CTM; SPACE gray, rgb, cmyk, calrgb, lab, idx (an RGB
//                      lookup) or mask (one bit, painted where 0)
//   tile N coloured|uncoloured XSTEP YSTEP   the commands up to "endtile" draw
//                      pattern cell N (box 0 0 XSTEP YSTEP, in the page's default space)
//   pat N [R G B]      pattern N as the colour (an uncoloured one in R G B)
//   Tf NAME SIZE       the font the host's font services find by NAME
//   Tj X Y <hex>       the bytes at X, Y in the font's own encoding, filled
//   cb OP NUMBERS...   calls the graphics callback table (numbers as 16.16):
//                      m X Y, l X Y, c X1 Y1 X2 Y2 X3 Y3, h, n (entry 0),
//                      f, f*, S, W, W*, q, Q, cm A B C D H V, w W,
//                      g G, rg R G B, k C M Y K, entry N (any entry, no
//                      arguments), font FLAGS STEMV (RegisterFontProc, name
//                      "Registered"), hello MODE (a line as long as "Hello"
//                      at size 1000 in Helvetica, measured through the page
//                      reader's font table, MODE 0, or the importer's, 1),
//                      outline W (a stroke of width W along the path so far,
//                      from the host's path stroker, filled), text SIZE X Y
//                      ("Hello" in Helvetica through the graphics port)
// Everything the module keeps comes from the host's MemoryProcs.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "hostapi/FontServices.h"
#include "hostapi/KGMColourServices.h"
#include "hostapi/GraphicsCallbacks.h"
#include "hostapi/ParserRecord.h"
#include "hostapi/PathStroker.h"

namespace {

constexpr int kTiles = 8;

struct Globals {
    char* text;       // the input, zero-terminated
    int32 length;
    KGMPort* tiles[kTiles];  // pattern cells, released at the end of the parse
    int32 tileTypes[kTiles];
    float tileSteps[kTiles][2];
};

constexpr int kMaxNumbers = 16;

// One command line: its word, up to 16 numbers, up to two <hex> blobs.
struct Command {
    char word[16];
    double v[kMaxNumbers];
    int count;
    const char* blob[2];
    int blobLength[2];
    char name[64];  // a word operand (the image space, the tile type, a font name)
};

void* Take(ParserCallBlock* block, int32 size)
{
    return block->MemoryProcs->Allocate(size, block->MemoryProcs->Tag);
}

void Give(ParserCallBlock* block, void* p)
{
    block->MemoryProcs->Free(p, block->MemoryProcs->Tag);
}

// The whole input through the host stream, whatever size its reads come in.
int16 ReadInput(ParserCallBlock* block, Globals* g)
{
    HostStreamRecord* stream = block->InputStream;
    int32 position = 0;
    int16 err = stream->proc(stream, hostStreamSeek, nullptr, &position);
    if (err != 0) return err;
    g->text = (char*)Take(block, block->InputLength + 1);
    if (!g->text) return memFullErr;
    int32 got = 0;
    while (got < block->InputLength) {
        int32 count = block->InputLength - got;
        if (count > 64) count = 64;
        err = stream->proc(stream, hostStreamRead, g->text + got, &count);
        if (err != 0 || count <= 0) return err != 0 ? err : (int16)readErr;
        got += count;
    }
    g->text[got] = 0;
    g->length = got;
    return noErr;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A number as a whole one within [low, high]; not a number is 0.
int32 Whole(double v, int32 low = -0x7FFFFFFF, int32 high = 0x7FFFFFFF)
{
    if (!(v == v)) return 0;
    return v < low ? low : v > high ? high : (int32)v;
}

// Calls act(command) for each line after the first. Numbers, words and blobs
// are read within their line; what does not fit is dropped.
template <class Act>
int16 EachCommand(const Globals* g, Act act)
{
    const char* line = strchr(g->text, '\n');
    while (line) {
        ++line;
        Command command;
        memset(&command, 0, sizeof command);
        const char* p = line;
        int n = 0;
        while (*p && *p != '\n' && !Blank(*p)) {
            if (n + 1 < (int)sizeof command.word) command.word[n++] = *p;
            ++p;
        }
        int blobs = 0;
        for (;;) {
            while (Blank(*p)) ++p;
            if (!*p || *p == '\n') break;
            if (*p == '<') {
                const char* start = ++p;
                while (*p && *p != '\n' && *p != '>') ++p;
                if (blobs < 2) {
                    command.blob[blobs] = start;
                    command.blobLength[blobs++] = (int)(p - start);
                }
                if (*p == '>') ++p;
                continue;
            }
            // A whole token from_chars reads gives strtod's value without
            // the C library's per-call lock and big-number arithmetic (most
            // of a plot scene's parse time under Wine); anything else is
            // left to strtod.
            double value = 0;
            const char* tokenEnd = p + strcspn(p, " \t\r\n<");
            const std::from_chars_result read = std::from_chars(p, tokenEnd, value);
            const char* end = read.ec == std::errc() && read.ptr == tokenEnd ? tokenEnd : nullptr;
            if (!end) value = strtod(p, (char**)&end);
            if (end != p) {
                if (command.count < kMaxNumbers) command.v[command.count++] = value;
                p = end;
                continue;
            }
            int k = 0;  // a word operand
            while (*p && *p != '\n' && !Blank(*p)) {
                if (k + 1 < (int)sizeof command.name) command.name[k++] = *p;
                ++p;
            }
        }
        if (command.word[0]) {
            int16 err = act(command);
            if (err != 0) return err;
        }
        line = strchr(p, '\n');
    }
    return noErr;
}

int16 PageInfo(ParserCallBlock* block, const Globals* g)
{
    int32 pages = 1;
    long box[4] = {0, 0, 612, 792};
    EachCommand(g, [&](const Command& c) -> int16 {
        if (!strcmp(c.word, "pages")) pages = Whole(c.v[0]);
        if (!strcmp(c.word, "box"))
            for (int i = 0; i < 4; ++i) box[i] = Whole(c.v[i], -32767, 32767);  // what a Fixed holds
        return noErr;
    });
    block->ClearedField = 0;
    block->PageCount = pages;
    for (int i = 0; i < 4; ++i) block->PageBounds[i] = (Fixed)(box[i] * 65536);
    block->NonPDFInput = 1;
    return (block->PageNumber < 1 || block->PageNumber > pages) ? (int16)eofErr : (int16)noErr;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A blob's bytes into a block from the host; *length the bytes decoded.
uint8* Unhex(ParserCallBlock* block, const char* text, int chars, int32* length)
{
    uint8* bytes = (uint8*)Take(block, chars / 2 + 1);
    if (!bytes) return nullptr;
    int32 n = 0;
    int high = -1;
    for (int i = 0; i < chars; ++i) {
        const int h = Hex(text[i]);
        if (h < 0) continue;
        if (high < 0) {
            high = h;
        } else {
            bytes[n++] = (uint8)(high << 4 | h);
            high = -1;
        }
    }
    *length = n;
    return bytes;
}

// The drawing state of one parse: the port drawn into now (the page's, or a
// tile's while one is recorded) and the colour services.
struct Drawing {
    ParserCallBlock* block;
    Globals* g;
    KGMPort* page;
    KGMPort* port;
    KGMColourServices* colours;
    HostFont* font;
    float size;
};

template <int Slot, class... Args>
int32 PortCall(KGMPort* port, Args... args)
{
    return KGMPortProc<Slot>(port)(port, args...);
}

// The calibrated spaces: D65 white, no black, gamma 2.2, the sRGB primaries.
const KGMCalGrayParams kCalGray = {{0.9505f, 1.0f, 1.089f}, {0, 0, 0}, 2.2f};
const KGMCalRGBParams kCalRGB = {{0.9505f, 1.0f, 1.089f}, {0, 0, 0}, {2.2f, 2.2f, 2.2f},
                                 {0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f, 0.1805f, 0.0722f, 0.9505f}};
const KGMLabParams kLab = {{0.9505f, 1.0f, 1.089f}, {0, 0, 0}, {-100, 100, -100, 100}};

KGMColourSpace* NewSpace(KGMColourServices* colours, const char* name)
{
    if (!strcmp(name, "gray") || !strcmp(name, "mask")) return KGMNewDeviceSpace(colours, colourKindDeviceGray);
    if (!strcmp(name, "rgb")) return KGMNewDeviceSpace(colours, colourKindDeviceRGB);
    if (!strcmp(name, "cmyk")) return KGMNewDeviceSpace(colours, colourKindDeviceCMYK);
    if (!strcmp(name, "calgray")) return KGMNewCalibrated(colours, colourNewCalGray, colourKindCalGray, &kCalGray.whitePoint[0]);
    if (!strcmp(name, "calrgb")) return KGMNewCalibrated(colours, colourNewCalRGB, colourKindCalRGB, &kCalRGB.whitePoint[0]);
    if (!strcmp(name, "lab")) return KGMNewCalibrated(colours, colourNewLab, colourKindLab, &kLab.whitePoint[0]);
    return nullptr;
}

int16 SetColour(Drawing& d, const char* space, const Command& c)
{
    KGMColourSpace* s = NewSpace(d.colours, space);
    if (!s) return parserNotRecognised;
    PortCall<portSetColorSpace>(d.port, s);
    KGMReleaseSpace(s);
    float values[4] = {};
    for (int i = 0; i < 4 && i < c.count; ++i) values[i] = (float)c.v[i];
    PortCall<portSetColor>(d.port, (const float*)values);
    return noErr;
}

// img SPACE W H BPC <data> [<lookup>]: pixel space onto the unit square.
int16 DrawImage(Drawing& d, const Command& c)
{
    if (c.count < 3 || !c.blob[0]) return parserNotRecognised;
    const int32 width = Whole(c.v[0]), height = Whole(c.v[1]), bpc = Whole(c.v[2]);
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return parserNotRecognised;
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return parserNotRecognised;
    const bool mask = !strcmp(c.name, "mask"), indexed = !strcmp(c.name, "idx");
    KGMColourSpace* space = nullptr;
    uint8* lookup = nullptr;
    int32 components = 1;
    if (indexed) {
        int32 lookupLength = 0;
        if (!c.blob[1]) return parserNotRecognised;
        lookup = Unhex(d.block, c.blob[1], c.blobLength[1], &lookupLength);
        if (!lookup) return memFullErr;
        KGMColourSpace* base = KGMNewDeviceSpace(d.colours, colourKindDeviceRGB);
        const KGMIndexedRecord record = {base, lookupLength / 3 - 1, 3, lookup};
        space = base ? KGMNewIndexed(d.colours, &record) : nullptr;
        if (base) KGMReleaseSpace(base);
    } else if (!mask) {
        space = NewSpace(d.colours, c.name);
        components = !strcmp(c.name, "cmyk") ? 4 : (!strcmp(c.name, "gray") || !strcmp(c.name, "calgray")) ? 1 : 3;
    }
    int32 length = 0;
    uint8* rows = Unhex(d.block, c.blob[0], c.blobLength[0], &length);
    const int32 rowBytes = (width * components * bpc + 7) / 8;
    int16 err = noErr;
    if (!rows) {
        err = memFullErr;
    } else if ((!mask && !space) || length < rowBytes * height) {
        err = parserNotRecognised;
    } else {
        KGMImageBand band;
        memset(&band, 0, sizeof band);
        band.x1 = (int16)width;
        band.y1 = (int16)height;
        band.rows = rows;
        band.rowBytes = rowBytes;
        band.colourKind = components == 1 ? kgmImageOneComponent : components == 3 ? kgmImageThreeComponents : kgmImageFourComponents;
        band.bitsPerPixel = (int16)(bpc * components);
        const float inverse[6] = {1.0f / width, 0, 0, -1.0f / height, 0, 1};
        if (mask)
            PortCall<portImage>(d.port, (const KGMImageBand*)&band, inverse, (int32)kgmImageStencil);
        else if (!strcmp(c.name, "gray") || !strcmp(c.name, "rgb") || !strcmp(c.name, "cmyk"))
            PortCall<portImage>(d.port, (const KGMImageBand*)&band, inverse, (int32)0);
        else
            PortCall<portImageInSpace>(d.port, (const KGMImageBand*)&band, space, inverse, (int32)0);
    }
    if (space) KGMReleaseSpace(space);
    if (rows) Give(d.block, rows);
    if (lookup) Give(d.block, lookup);
    return err;
}

int16 Draw(Drawing& d, const Command& c)
{
    const char* w = c.word;
    const double* v = c.v;
    KGMPort* port = d.port;
    if (!strcmp(w, "m")) {
        PortCall<portMoveTo>(port, (float)v[0], (float)v[1]);
    } else if (!strcmp(w, "l")) {
        PortCall<portLineTo>(port, (float)v[0], (float)v[1]);
    } else if (!strcmp(w, "c")) {
        PortCall<portCurveTo>(port, (float)v[0], (float)v[1], (float)v[2], (float)v[3], (float)v[4], (float)v[5]);
    } else if (!strcmp(w, "h")) {
        PortCall<portClosePath>(port);
    } else if (!strcmp(w, "re")) {
        const float x = (float)v[0], y = (float)v[1], x1 = (float)(v[0] + v[2]), y1 = (float)(v[1] + v[3]);
        PortCall<portMoveTo>(port, x, y);
        PortCall<portLineTo>(port, x1, y);
        PortCall<portLineTo>(port, x1, y1);
        PortCall<portLineTo>(port, x, y1);
        PortCall<portClosePath>(port);
    } else if (!strcmp(w, "n")) {
        PortCall<portNewPath>(port);
    } else if (!strcmp(w, "f")) {
        PortCall<portFill>(port);
    } else if (!strcmp(w, "f*")) {
        PortCall<portEOFill>(port);
    } else if (!strcmp(w, "S")) {
        PortCall<portStroke>(port);
    } else if (!strcmp(w, "W")) {
        PortCall<portClip>(port);
    } else if (!strcmp(w, "W*")) {
        PortCall<portEOClip>(port);
    } else if (!strcmp(w, "q")) {
        PortCall<portGSave>(port);
    } else if (!strcmp(w, "Q")) {
        PortCall<portGRestore>(port);
    } else if (!strcmp(w, "cm")) {
        float m[6];
        for (int i = 0; i < 6; ++i) m[i] = (float)v[i];
        PortCall<portConcat>(port, (const float*)m);
    } else if (!strcmp(w, "w")) {
        PortCall<portSetLineWidth>(port, (float)v[0]);
    } else if (!strcmp(w, "J")) {
        PortCall<portSetLineCap>(port, Whole(v[0]));
    } else if (!strcmp(w, "j")) {
        PortCall<portSetLineJoin>(port, Whole(v[0]));
    } else if (!strcmp(w, "M")) {
        PortCall<portSetMiterLimit>(port, (float)v[0]);
    } else if (!strcmp(w, "d")) {
        float lengths[kMaxNumbers];
        for (int i = 1; i < c.count; ++i) lengths[i - 1] = (float)v[i];
        PortCall<portSetDash>(port, c.count ? (float)v[0] : 0.0f, (int32)(c.count > 0 ? c.count - 1 : 0), (const float*)lengths);
    } else if (!strcmp(w, "g")) {
        return SetColour(d, "gray", c);
    } else if (!strcmp(w, "rg")) {
        return SetColour(d, "rgb", c);
    } else if (!strcmp(w, "k")) {
        return SetColour(d, "cmyk", c);
    } else if (!strcmp(w, "calgray") || !strcmp(w, "calrgb") || !strcmp(w, "lab")) {
        return SetColour(d, w, c);
    } else if (!strcmp(w, "img")) {
        return DrawImage(d, c);
    } else if (!strcmp(w, "tile")) {
        const int n = Whole(v[0]);
        if (n < 0 || n >= kTiles || d.g->tiles[n] || d.port != d.page || c.count < 3) return parserNotRecognised;
        d.g->tiles[n] = KGMNewGroupPort(d.colours);
        if (!d.g->tiles[n]) return memFullErr;
        d.g->tileTypes[n] = !strcmp(c.name, "uncoloured") ? kgmPatternUncoloured : kgmPatternColoured;
        d.g->tileSteps[n][0] = (float)v[1];
        d.g->tileSteps[n][1] = (float)v[2];
        d.port = d.g->tiles[n];
    } else if (!strcmp(w, "endtile")) {
        d.port = d.page;
    } else if (!strcmp(w, "Tf")) {
        FontServices* fonts = d.block->FontServices;
        if (!fonts || c.count < 1) return parserNotRecognised;
        const FontServicesTable* table = (const FontServicesTable*)fonts->table;
        d.font = table->FindByName(fonts, c.name);
        d.size = (float)v[0];
        if (!d.font) return parserNotRecognised;
    } else if (!strcmp(w, "Tj")) {
        FontServices* fonts = d.block->FontServices;
        if (!fonts || !d.font || c.count < 2 || !c.blob[0]) return parserNotRecognised;
        int32 length = 0;
        uint8* bytes = Unhex(d.block, c.blob[0], c.blobLength[0], &length);
        if (!bytes) return memFullErr;
        KGMTextRecord run;
        memset(&run, 0, sizeof run);
        run.font = d.font;
        run.token = ((const FontServicesTable*)fonts->table)->Token(fonts);
        run.text = bytes;
        run.count = length;
        run.a = d.size;
        run.minusD = -d.size;
        run.flags = textFlagBase;
        run.startX = (float)v[0];
        run.startY = (float)v[1];
        PortCall<portShowText>(port, (const KGMTextRecord*)&run, (int32)textRecordFill);
        Give(d.block, bytes);
    } else if (!strcmp(w, "pat")) {
        const int n = Whole(v[0]);
        if (n < 0 || n >= kTiles || !d.g->tiles[n]) return parserNotRecognised;
        const bool uncoloured = d.g->tileTypes[n] == kgmPatternUncoloured;
        KGMColourSpace* under = uncoloured ? KGMNewDeviceSpace(d.colours, colourKindDeviceRGB) : nullptr;
        KGMColourSpace* space = KGMNewPatternSpace(d.colours, under);
        if (under) KGMReleaseSpace(under);
        if (!space) return memFullErr;
        PortCall<portSetColorSpace>(port, space);
        KGMReleaseSpace(space);
        if (uncoloured) {
            const float rgb[3] = {(float)v[1], (float)v[2], (float)v[3]};
            PortCall<portSetColor>(port, (const float*)rgb);
        }
        const float xs = d.g->tileSteps[n][0], ys = d.g->tileSteps[n][1];
        const KGMPatternRecord record = {d.g->tiles[n], d.g->tileTypes[n], {0, 0, xs, ys}, xs, ys, {1, 0, 0, 1, 0, 0}};
        PortCall<portSetPattern>(port, &record);
    }
    return noErr;
}

void* Entry(ParserCallBlock* block, int n)
{
    return block->GraphicsCallbacks->entries[n];
}

void CallNone(ParserCallBlock* block, int n)
{
    ((CallbackNoArguments)Entry(block, n))(block->GraphicsContext);
}

// The width of "Hello" in Helvetica (1000-unit) through either table.
int16 HelloWidth(ParserCallBlock* block, int mode, Fixed& width)
{
    FontServices* services = block->FontServices;
    if (!services) return errPlugInHostInsufficient;
    if (mode == 0) {
        const FontServicesTable& t = *(const FontServicesTable*)services->table;
        HostEncoding* encoding = nullptr;
        int32 writing = 0, count = 4;
        Fixed design[4];
        HostFont* font = t.FindFont(services, "Helvetica", 0, &encoding, &writing, design, &count, 0);
        if (!font) return parserNotRecognised;
        const float matrix[4] = {1000, 0, 0, -1000};
        HostStringContext* context = t.OpenContext(services, font, matrix, nullptr, encoding, 0);
        if (!context) return parserNotRecognised;
        float total = 0;
        const uint8* text = (const uint8*)"Hello";
        for (int32 at = 0; at < 5;) {
            int32 length = 0;
            const uint32 code = t.NextCode(services, context, text + at, 5 - at, &length);
            float x = 0, y = 0;
            t.AdvanceOf(services, context, code, &x, &y, 0, 0, 0);
            total += x;
            at += length > 0 ? length : 1;
        }
        t.CloseContext(services, context);
        width = (Fixed)(total + 0.5f) << 16;  // whole 1000-unit widths, as the AFM gives them
        return noErr;
    }
    const FontImportTable& t = *(const FontImportTable*)services->table;
    int32 widths[256], count = 0;
    if (!t.FindWithWidths(services, "Helvetica", -1, widths, 256, &count) || count < 256) return parserNotRecognised;
    width = (widths['H'] + widths['e'] + 2 * widths['l'] + widths['o']) << 16;
    return noErr;
}

// The path so far, stroked by the host's path stroker; the outline comes back
// through the sink and is filled.
struct OutlineSink {
    StrokeSink head;
    ParserCallBlock* block;
};

uint8 PIAPI SendOutlinePoint(StrokeSink* sink, const StrokePoint* point)
{
    ParserCallBlock* block = ((OutlineSink*)sink)->block;
    FixedPoint p{(Fixed)(point->x * 65536.0f), (Fixed)(point->y * 65536.0f)};
    if (point->kind == strokePointMove) ((CallbackPoint)Entry(block, callbackMoveTo))(block->GraphicsContext, &p);
    else if (point->kind == strokePointLine) ((CallbackPoint)Entry(block, callbackLineTo))(block->GraphicsContext, &p);
    else if (point->kind == strokePointClose) CallNone(block, callbackClosePath);
    else return 0;
    return 1;
}

void* PIAPI StrokerAllocate(uint32 size, void* allocation)
{
    ParserCallBlock* block = (ParserCallBlock*)((StrokeAllocation*)allocation)->memory;
    return Take(block, (int32)size);
}

void PIAPI StrokerFree(void* pointer, void* memory)
{
    Give((ParserCallBlock*)memory, pointer);
}

int16 StrokeOutline(ParserCallBlock* block, const float* points, int count, float width)
{
    const PathStrokerProcs* procs = block->PathStrokerProcs;
    if (!procs) return errPlugInHostInsufficient;
    StrokeAllocation allocation{&StrokerAllocate, &StrokerFree, block};
    OutlineSink sink{{&SendOutlinePoint, nullptr, 0}, block};
    StrokeRecord record;
    memset(&record, 0, sizeof record);
    record.one = 1;
    record.width = width;
    record.miterLimit = 10;
    record.matrix[0] = record.matrix[3] = record.inverse[0] = record.inverse[3] = 1;
    record.sink = &sink.head;
    record.alsoOne = 1;
    record.flatness = 0.25f;
    StrokeObject* stroker = procs->NewStroker(&allocation);
    if (!stroker) return memFullErr;
    int16 err = noErr;
    if (!procs->StartStroker(stroker, &record)) err = parserNotRecognised;
    StrokeInputProc input = *(StrokeInputProc*)stroker;
    for (int i = 0; i < count && err == noErr; ++i) {
        StrokePoint point{points[2 * i], points[2 * i + 1], i == 0 ? strokePointMove : strokePointLine};
        if (!input(stroker, &point)) err = parserNotRecognised;
    }
    if (!procs->EndStroker(stroker) && err == noErr) err = parserNotRecognised;
    procs->FreeStroker(stroker);
    if (err == noErr) CallNone(block, callbackFill);
    return err;
}

// Every "cb" line through the graphics callback table.
int16 DrawCallbacks(ParserCallBlock* block, const Globals* g)
{
    if (!block->GraphicsCallbacks) return noErr;
    float outline[64];
    int outlinePoints = 0;
    for (const char* line = strchr(g->text, '\n'); line; line = strchr(line, '\n')) {
        ++line;
        if (strncmp(line, "cb ", 3) != 0) continue;
        char op[16] = {};
        const char* p = line + 3;
        size_t n = 0;
        while (*p && *p != ' ' && *p != '\n' && n + 1 < sizeof op) op[n++] = *p++;
        double v[8] = {};
        for (int i = 0; i < 8 && *p == ' '; ++i) v[i] = strtod(p, (char**)&p);
        Fixed f[8];
        for (int i = 0; i < 8; ++i) f[i] = (Fixed)(v[i] * 65536.0 + (v[i] < 0 ? -0.5 : 0.5));
        void* context = block->GraphicsContext;
        FixedPoint points[3] = {{f[0], f[1]}, {f[2], f[3]}, {f[4], f[5]}};
        if (!strcmp(op, "m") || !strcmp(op, "l")) {
            ((CallbackPoint)Entry(block, op[0] == 'm' ? callbackMoveTo : callbackLineTo))(context, &points[0]);
            if (op[0] == 'm') outlinePoints = 0;
            if (outlinePoints < 32) {
                outline[2 * outlinePoints] = (float)v[0];
                outline[2 * outlinePoints++ + 1] = (float)v[1];
            }
        } else if (!strcmp(op, "c")) {
            ((CallbackCurve)Entry(block, callbackCurveTo))(context, &points[0], &points[1], &points[2]);
        } else if (!strcmp(op, "h")) CallNone(block, callbackClosePath);
        else if (!strcmp(op, "n")) CallNone(block, callbackEndPath);
        else if (!strcmp(op, "f")) CallNone(block, callbackFill);
        else if (!strcmp(op, "f*")) CallNone(block, callbackEOFill);
        else if (!strcmp(op, "S")) CallNone(block, callbackStroke);
        else if (!strcmp(op, "W")) CallNone(block, callbackClip);
        else if (!strcmp(op, "W*")) CallNone(block, callbackEOClip);
        else if (!strcmp(op, "q")) CallNone(block, callbackSave);
        else if (!strcmp(op, "Q")) CallNone(block, callbackRestore);
        else if (!strcmp(op, "cm")) ((CallbackMatrix)Entry(block, callbackConcat))(context, f, 0);
        else if (!strcmp(op, "w")) ((CallbackNumber)Entry(block, callbackLineWidth))(context, f[0]);
        else if (!strcmp(op, "g")) ((CallbackNumber)Entry(block, callbackDeviceGray))(context, f[0]);
        else if (!strcmp(op, "rg")) ((CallbackThree)Entry(block, callbackDeviceRGB))(context, f[0], f[1], f[2]);
        else if (!strcmp(op, "k")) ((CallbackFour)Entry(block, callbackDeviceCMYK))(context, f[0], f[1], f[2], f[3]);
        else if (!strcmp(op, "entry")) CallNone(block, (int)v[0]);
        else if (!strcmp(op, "font")) {
            static RegisteredFontMetrics metrics;
            memset(&metrics, 0, sizeof metrics);
            metrics.flags = (int32)v[0];
            metrics.stemV = (int32)v[1];
            metrics.capHeight = 700;
            metrics.xHeight = 450;
            metrics.widthCount = 256;
            metrics.widths = metrics.widthTable;
            strcpy(metrics.name, "Registered");
            if (!((RegisterFontProcedure)(void*)block->RegisterFontProc)(&metrics, block->FontRegistry, nullptr,
                                                                         block->MemoryProcs))
                return parserNotRecognised;
        } else if (!strcmp(op, "hello")) {
            Fixed width = 0;
            const int16 err = HelloWidth(block, (int)v[0], width);
            if (err != noErr) return err;
            FixedPoint origin{0, 0}, end{width, 0};
            ((CallbackPoint)Entry(block, callbackMoveTo))(context, &origin);
            ((CallbackPoint)Entry(block, callbackLineTo))(context, &end);
            CallNone(block, callbackStroke);
        } else if (!strcmp(op, "text")) {
            FontServices* services = block->FontServices;
            if (!services || !block->GraphicsPort) return errPlugInHostInsufficient;
            const FontServicesTable& t = *(const FontServicesTable*)services->table;
            KGMTextRecord run;
            memset(&run, 0, sizeof run);
            run.font = t.FindByName(services, "Helvetica");
            if (!run.font) return parserNotRecognised;
            run.token = t.Token(services);
            run.text = "Hello";
            run.count = 5;
            run.a = (float)v[0];
            run.minusD = -(float)v[0];
            run.flags = textFlagBase;
            run.startX = (float)v[1];
            run.startY = (float)v[2];
            if (PortCall<portShowText>(block->GraphicsPort, (const KGMTextRecord*)&run, (int32)textRecordFill) != 0)
                return parserNotRecognised;
        } else if (!strcmp(op, "outline")) {
            CallNone(block, callbackEndPath);
            const int16 err = StrokeOutline(block, outline, outlinePoints, (float)v[0]);
            if (err != noErr) return err;
        }
    }
    return noErr;
}

int16 Parse(ParserCallBlock* block, Globals* g)
{
    const int16 drawn = DrawCallbacks(block, g);
    if (drawn != noErr) return drawn;
    Drawing d = {block, g, block->GraphicsPort, block->GraphicsPort, block->ColourServices, nullptr, 0};
    if (d.page) {
        // The page box is the clip, as a page reader sets it.
        const float x0 = block->PageBounds[0] / 65536.0f, y0 = block->PageBounds[1] / 65536.0f;
        const float x1 = block->PageBounds[2] / 65536.0f, y1 = block->PageBounds[3] / 65536.0f;
        PortCall<portMoveTo>(d.page, x0, y0);
        PortCall<portLineTo>(d.page, x0, y1);
        PortCall<portLineTo>(d.page, x1, y1);
        PortCall<portLineTo>(d.page, x1, y0);
        PortCall<portClosePath>(d.page);
        PortCall<portClip>(d.page);
        PortCall<portNewPath>(d.page);
    }
    int16 err = EachCommand(g, [&](const Command& c) -> int16 {
        const char* command = c.word;
        if (!strcmp(command, "alloc") || !strcmp(command, "leak")) {
            const int32 size = Whole(c.v[0]);
            void* p = Take(block, size);
            if (!p) return memFullErr;
            memset(p, 1, (size_t)size);
            if (!strcmp(command, "alloc")) Give(block, p);
        } else if (!strcmp(command, "negative")) {
            if (!Take(block, -1)) return memFullErr;
        } else if (!strcmp(command, "overrun")) {
            char* p = (char*)Take(block, 8);
            if (!p) return memFullErr;
            p[8] = 0;
            Give(block, p);
        } else if (!strcmp(command, "doublefree")) {
            void* p = Take(block, 8);
            if (!p) return memFullErr;
            Give(block, p);
            Give(block, p);
        } else if (!strcmp(command, "cancel")) {
            for (int i = 0; i < 10; ++i)
                if (block->CancelCheckProc()) return userCanceledErr;
        } else if (!strcmp(command, "status")) {
            block->ParseStatus = 1;
        } else if (d.page && d.colours) {
            return Draw(d, c);
        }
        return noErr;
    });
    for (int i = 0; i < kTiles; ++i)
        if (g->tiles[i]) {
            PortCall<portRelease>(g->tiles[i]);
            g->tiles[i] = nullptr;
        }
    return err;
}

}  // namespace

// Exported as "main" by parsermodule.def: C++ keeps that name for a
// program's own main.
extern "C" void PIAPI ParserEntry(int16 selector, ParserCallBlock* block, int32* data, int16* result)
{
    if (selector == parserSelectorAbout) {
        *result = noErr;  // reads nothing of the record
        return;
    }
    if (selector < 0 || selector > parserSelectorFinish) {
        *result = parserBadSelector;
        return;
    }
    Globals* g = (Globals*)*data;
    if (!g) {
        g = (Globals*)Take(block, (int32)sizeof(Globals));
        if (!g) {
            *result = memFullErr;
            return;
        }
        memset(g, 0, sizeof *g);
        *data = (int32)g;
    }
    switch (selector) {
    case parserSelectorRecognise: {
        int16 err = ReadInput(block, g);
        *result = err != 0 ? err : strncmp(g->text, "%SCENE", 6) ? (int16)parserNotRecognised : (int16)noErr;
        break;
    }
    case parserSelectorPrepare:
    case parserSelectorPrepareAlt:
        block->ClearedField = 0;
        *result = noErr;
        break;
    case parserSelectorPageInfo:
        *result = PageInfo(block, g);
        break;
    case parserSelectorParse:
        *result = Parse(block, g);
        break;
    case parserSelectorFinish:
        if (g->text) Give(block, g->text);
        Give(block, g);
        *data = 0;
        *result = noErr;
        break;
    }
}
