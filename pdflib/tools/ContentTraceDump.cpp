// pdfcontent-dump --trace FLAGS: per page a line "page INDEX", then in
// playing order, in the 72-dpi device space with y down from the crop
// box's top (initial CTM [1 0 0 -1 -x0 y1]):
//   KIND L B R T        object-procedure calls: 1 Tj, 2 TJ, 3 path,
//                       4 inline image, 5 XObject (bounds of the record;
//                       "-" for q 6, Q 7), d0 8 and d1 9 with their values
//   text X Y            after 1 and 2: the record's glyph origin (device)
//   run X Y HEX         text runs (flag 0x10): origin plus offset, bytes
//   report 0xCODE TEXT  what the interpreter reported
//   error 0xCODE        a compile or play that failed
//   marked L B R T      the page's marked area ("marked -" when empty)
#include "pdflib/tools/ContentTraceDump.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pdflib/content/PagePlay.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tools/ToolSupport.h"

namespace {

struct Trace {
    std::string* out;
    bool quiet;
    QSFixedMatrix page;  // user space of the page to device space
};

void Put(Trace* trace, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Put(Trace* trace, const char* format, ...)
{
    if (trace->quiet)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace->out->append(line);
}

double F(QSFixed v) { return v / 65536.0; }

void PutRect(Trace* trace, const IntRect& r)
{
    if (r.left > r.right)
        Put(trace, " -\n");
    else
        Put(trace, " %d %d %d %d\n", r.left, r.bottom, r.right, r.top);
}

uint16_t Report(void* data, QSErrorCode code, const char* text)
{
    Put(static_cast<Trace*>(data), "report 0x%08X %s\n", code, text ? text : "");
    return 1;
}

// The record's glyph origin is in the text's user space: through the CTM
// of the machine showing it.
void PutOrigin(Trace* trace, PageMachine* machine, const PageTextShow* record)
{
    const QSFixedPoint origin{record->originX, record->originY};
    QSFixedPoint device;
    QSFixedMatrixTransformPoint(&device, &machine->gstate->ctm, &origin);
    Put(trace, "text %.3f %.3f\n", F(device.h), F(device.v));
}

uint16_t Object(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed* values, void* data)
{
    Trace* trace = static_cast<Trace*>(data);
    const uint8_t* at = PageMachineAt(machine, position);
    IntRect bounds = kPageEmptyRect;
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4: memcpy(&bounds, at, sizeof bounds); break;
    case 5: {
        PageXSlot slot;
        memcpy(&slot, at, sizeof slot);
        const uint8_t* record = slot.position == -1 ? nullptr : PageMachineAt(machine, static_cast<PagePosition>(slot.position));
        if (record && slot.reserved == 1)
            memcpy(&bounds, record, sizeof bounds);
        else if (record)
            memcpy(&bounds, record + offsetof(PageXObjectRecord, bounds), sizeof bounds);
        break;
    }
    case 8: Put(trace, "8 %.5f %.5f\n", F(values[0]), F(values[1])); return 1;
    case 9:
        Put(trace, "9 %.5f %.5f %.5f %.5f %.5f %.5f\n", F(values[0]), F(values[1]), F(values[2]), F(values[3]),
            F(values[4]), F(values[5]));
        return 1;
    default: Put(trace, "%u -\n", kind); return 1;
    }
    Put(trace, "%u", kind);
    PutRect(trace, bounds);
    if (kind <= 2)
        PutOrigin(trace, machine, reinterpret_cast<const PageTextShow*>(at));
    return 1;
}

uint16_t TextRun(PageMachine* machine, const void* run, void* data)
{
    Trace* trace = static_cast<Trace*>(data);
    const PageTextRun* r = static_cast<const PageTextRun*>(run);
    const QSFixedPoint origin{r->record->originX + r->offset.h, r->record->originY + r->offset.v};
    QSFixedPoint device;
    QSFixedMatrixTransformPoint(&device, &machine->gstate->ctm, &origin);
    std::string hex;
    char two[3];
    for (uint16_t i = 0; i < r->length; ++i) {
        snprintf(two, sizeof two, "%02x", r->bytes[i]);
        hex += two;
    }
    Put(trace, "run %.3f %.3f %s\n", F(device.h), F(device.v), hex.c_str());
    return 1;
}

void TracePage(PDDoc* doc, PDPage* page, uint16_t flags, Trace* trace)
{
    QSFixedRect crop;
    PDPageGetCropBox(page, &crop);
    PageOpenRecord record{};
    record.doc = doc;
    record.page = page;
    record.ctm = QSFixedMatrix{kQSFixedOne, 0, 0, -kQSFixedOne, -crop.left, crop.bottom > crop.top ? crop.bottom : crop.top};
    record.error = Report;
    record.errorData = trace;
    record.object = Object;
    record.objectData = trace;
    PageMachine* machine = nullptr;
    const QSErrorCode code = QSGuarded([&] {
        machine = PageMachineOpenPage(&record);
        machine->client.textRun = TextRun;
        PageMachineCompile(machine, 1);
        PagePosition starts[4];
        PageMachineGetStarts(machine, starts);
        PageMachinePlay(machine, starts, flags, 0);
    });
    if (code)
        Put(trace, "error 0x%08X\n", code);
    if (machine) {
        Put(trace, "marked");
        PutRect(trace, machine->marked);
    }
    PageMachineFree(machine);
}

}  // namespace

int ContentTraceWalk(const char* path, uint16_t flags, long first, long last, bool quiet, std::string* out)
{
    PDDoc* doc = ToolOpenPDDoc("pdfcontent-dump", path);
    if (!doc)
        return 2;
    const int32_t count = PDDocGetNumPages(doc);
    out->append("pages " + std::to_string(count) + "\n");
    Trace trace{out, quiet, {}};
    const long end = last < 0 || last >= count ? count - 1 : last;
    for (long i = first; i <= end; ++i) {
        PDPage* page = nullptr;
        if (QSGuarded([&] { page = PDDocAcquirePage(doc, static_cast<int32_t>(i)); }))
            continue;
        Put(&trace, "page %ld\n", i);
        TracePage(doc, page, flags, &trace);
        PDPageRelease(page);
    }
    // Cached forms, patterns and Type 3 machines of the document go with it.
    PDDocClose(doc);
    return 0;
}
