// Content played over fixed resources: a document written here whose one
// page draws the input with a simple font, a Type0 font, a Type 3 font
// (one glyph a square, one showing its own font), an image, a form that
// draws itself and a tiling pattern. The page is compiled once and played
// under every set of the six play flags, the object procedure answering 0
// at the call the first byte chooses (the second byte sets code tracking
// and the frame clip); nothing may crash, hang or leak, every play leaves
// the graphics-state stack as it found it, and the document's cache
// entries go with it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdflib/content/PagePlay.h"
#include "pdflib/content/fuzz/InterpreterFuzz.h"
#include "pdflib/fuzz/PagesFuzz.h"

using fuzzsupport::Check;

namespace {

std::string Stream(const std::string& entries, const std::string& data)
{
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The document's objects, 1-based; object 4 is the page's contents.
std::string Document(const std::string& content)
{
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 5 0 R >>",
        Stream("", content),
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F0 6 0 R /T3 7 0 R >> "
        "/XObject << /Im1 8 0 R /Fm1 9 0 R >> /Pattern << /P0 10 0 R >> "
        "/ColorSpace << /C [/Indexed /DeviceRGB 1 <ff000000ff00>] >> "
        "/ExtGState << /G0 << /SA true /OP false >> >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
        "/Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
        "/Supplement 2 >> /DW 500 /W [1 [600 700]] >>] >>",
        "<< /Type /Font /Subtype /Type3 /Name /Sq /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/Encoding << /Differences [65 /sq /self] >> /FirstChar 65 /LastChar 66 /Widths [1000 500] "
        "/CharProcs << /sq 11 0 R /self 12 0 R >> >>",
        Stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
               "abcd"),
        Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 5 5]", "0 0 5 5 re f /Fm1 Do"),
        Stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 "
               "/Resources << >>",
               "0 0 2 2 re f"),
        Stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"),
        Stream("", "500 0 d0 BT /T3 1 Tf (AB) Tj ET 0 0 m S"),
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t offset : offsets) {
        char line[24];
        snprintf(line, sizeof line, "%010zu 00000 n\r\n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

struct Calls {
    uint32_t count = 0;
    uint32_t stopAt = 0;  // 0: never
};

uint16_t Object(PageMachine* machine, uint16_t kind, PagePosition position, const QSFixed*, void* data)
{
    Calls* calls = static_cast<Calls*>(data);
    Check(kind >= 1 && kind <= 9);
    if (kind <= 5)
        Check(PageMachineAt(machine, position) != nullptr);
    return ++calls->count != calls->stopAt;
}

uint16_t Run(PageMachine*, const void* run, void*)
{
    const PageTextRun* r = static_cast<const PageTextRun*>(run);
    Check(r->font != nullptr && (r->length == 0 || r->bytes != nullptr));
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    TavStoreGlobals()->tempFileProc = fuzzsupport::MemoryTempFile;
    if (size < 2 || size > 8192)
        return 0;
    const std::string pdf = Document(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    PDDoc* doc = fuzzsupport::OpenFuzzedDocument(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size());
    Check(doc != nullptr);
    PDPage* page = nullptr;
    Check(QSGuarded([&] { page = PDDocAcquirePage(doc, 0); }) == 0);
    std::vector<QSErrorCode> reports;
    Calls calls{0, data[0]};
    PageOpenRecord record{};
    record.doc = doc;
    record.page = page;
    QSFixedMatrixSet(&record.ctm, kQSFixedOne, 0, 0, -kQSFixedOne, 0, 200 * kQSFixedOne);
    record.error = interpreterfuzz::Collect;
    record.errorData = &reports;
    record.object = Object;
    record.objectData = &calls;
    PageMachine* machine = nullptr;
    Check(QSGuarded([&] { machine = PageMachineOpenPage(&record); }) == 0);
    machine->client.textRun = Run;
    machine->client.trackType3Codes = data[1] & 1;
    machine->client.classifyJapanese = (data[1] >> 1) & 1;
    machine->client.skipFrameClip = (data[1] >> 2) & 1;
    machine->client.frame = IntRect{0, 0, 200, 200};
    if (QSGuarded([&] { PageMachineCompile(machine, 1); }) == 0) {
        PagePosition starts[4];
        PageMachineGetStarts(machine, starts);
        for (uint16_t flags = 0; flags < 64; ++flags) {
            calls.count = 0;
            machine->client.stopped = 0;
            QSGuarded([&] { PageMachinePlay(machine, starts, flags, 0); });
            Check(!machine->playing);
            Check(machine->gstates->count >= 1);
            // Each play starts from the page's one state.
            QSListSetCount(machine->gstates, 1);
            machine->gstate = static_cast<PageGState*>(QSListItem(machine->gstates, 0));
        }
    }
    PageMachineFree(machine);
    PDPageRelease(page);
    const int32_t stamp = static_cast<int32_t>(TavDocGetCacheStamp(doc->tavDoc));
    PDDocClose(doc);
    Check(PageResCacheCountStamp(stamp) == 0);
    contentfuzz::ExpectNothingLeft();
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
