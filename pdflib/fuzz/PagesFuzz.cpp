// Document open of arbitrary bytes, then every page (at most 300): its
// boxes and rotation, its annotations and their subtypes and flags, and its
// thumbnail, also through the document. Nothing may crash, hang or leak.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/fuzz/PagesFuzz.h"

namespace {

void VisitPage(PDDoc* doc, int32_t index)
{
    PDPage* page = PDDocAcquirePage(doc, index);
    QSGuarded([&] {
        QSFixedRect box;
        PDPageGetMediaBox(page, &box);
        PDPageGetCropBox(page, &box);
        fuzzsupport::Check(page->width >= kPDPageMinSize && page->width <= kPDPageMaxSize);
        fuzzsupport::Check(page->height >= kPDPageMinSize && page->height <= kPDPageMaxSize);
        PDPageGetRotate(page);
    });
    QSGuarded([&] {
        const int32_t count = PDPageGetNumAnnots(page);
        for (int32_t i = 0; i < count && i < 100; ++i) {
            const TavObj annot = PDPageGetAnnot(page, i);
            QSGuarded([&] { PDAnnotGetSubtype(annot); });
            QSGuarded([&] { PDAnnotGetFlags(annot); });
            PDAnnotIsValid(annot);
        }
    });
    QSGuarded([&] {
        PDThumb* thumb = PDPageGetThumb(page);
        if (thumb) {
            ++thumb->useCount;
            ++doc->refCount;
            PDThumbRelease(thumb);
        }
    });
    PDPageRelease(page);
    QSGuarded([&] { PDThumbRelease(PDPageAcquireThumb(doc, index)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    if (PDDoc* doc = fuzzsupport::OpenFuzzedDocument(data, size)) {
        const int32_t count = PDDocGetNumPages(doc);
        for (int32_t i = 0; i < count && i < 300; ++i)
            QSGuarded([&] { VisitPage(doc, i); });
        fuzzsupport::Check(doc->refCount == 1);
        PDDocClose(doc);
    }
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
