// Every object of a document opened from arbitrary bytes copied into a
// second opening of the same bytes by the recursive copies, the pair-list
// copy and the graph copy; deep equality of each source and copy asked
// both ways must agree; then the document's pages inserted through the
// test kit, and the target saved and read back without repair. Nothing may
// crash, hang or leak.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/core/objects/TavStore.h"
#include "pdflib/document/PDObjCopy.h"
#include "pdflib/fuzz/PagesFuzz.h"
#include "pdflib/tests/InsertKit.h"

using fuzzsupport::Check;

namespace {

PDDoc* OpenNamed(const char* name)
{
    std::string path = name;
    PDDoc* doc = nullptr;
    if (QSGuarded([&] { doc = PDDocOpen(&path[0], QSMemFileSys(), nullptr, 1); }) != 0)
        return nullptr;
    return doc;
}

void CheckSymmetric(TavObj a, TavObj b)
{
    uint16_t forward = 0, back = 0;
    const QSErrorCode one = QSGuarded([&] { forward = PDInsertObjEqual(a, b); });
    const QSErrorCode other = QSGuarded([&] { back = PDInsertObjEqual(b, a); });
    if (!one && !other)
        Check(forward == back);
}

void CopyEvery(PDDoc* source, PDDoc* target)
{
    TavDoc* from = source->tavDoc;
    TavDoc* to = target->tavDoc;
    const uint32_t count = from->objCount < 300 ? from->objCount : 300;
    for (uint32_t number = 1; number < count; ++number) {
        TavObj obj{0, 0};
        if (QSGuarded([&] {
                TavObj ref = TavObjMake(kTavTypeUnknown, true, 0,
                                        TavObjIdMake(static_cast<uint32_t>(from->slot), true, number));
                TavEntry* entry = TavObjGetBody(ref);
                Check(entry != nullptr);
                obj = TavObjMake(kTavTypeUnknown, true, entry->generation,
                                 TavObjIdMake(static_cast<uint32_t>(from->slot), true, number));
                TavObjGetType(obj);
            }) != 0)
            continue;
        TavObj copy{0, 0};
        QSGuarded([&] { TavObjCopyDeep(to, obj, 1); });
        if (QSGuarded([&] { copy = TavObjCopyDeepEx(to, obj, 1); }) == 0)
            CheckSymmetric(obj, copy);
        copy = PDObjCopyShared(to, obj, number & 1);
        CheckSymmetric(obj, copy);
        if (QSGuarded([&] { copy = TavObjCopyGraph(obj, to, nullptr, nullptr); }) == 0)
            CheckSymmetric(obj, copy);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    QSMemFileSysPut("a.pdf", std::vector<uint8_t>(data, data + size));
    QSMemFileSysPut("b.pdf", std::vector<uint8_t>(data, data + size));
    PDDoc* source = OpenNamed("a.pdf");
    PDDoc* target = source ? OpenNamed("b.pdf") : nullptr;
    if (target) {
        CopyEvery(source, target);
        std::string saved;
        const QSErrorCode inserted = QSGuarded([&] { PdfInsertPages(target, source, 0, 49); });
        if (QSGuarded([&] { saved = PdfWriteClassic(target); }) == 0 && inserted == 0) {
            QSMemFileSysPut("c.pdf", std::vector<uint8_t>(saved.begin(), saved.end()));
            std::string path = "c.pdf";
            PDDoc* back = nullptr;
            // What the writer saved reads without repair.
            Check(QSGuarded([&] { back = PDDocOpen(&path[0], QSMemFileSys(), nullptr, 0); }) == 0);
            PDDocClose(back);
        }
    }
    PDDocClose(target);
    PDDocClose(source);
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
