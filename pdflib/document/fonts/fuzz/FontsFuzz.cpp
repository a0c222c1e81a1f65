// Every font of every page (at most 100) of arbitrary bytes opened as a
// document: its record, its widths through every procedure, its integer
// widths, its descriptor and character information. Nothing may crash,
// hang or leak, and every widths use is given back.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/fuzz/PagesFuzz.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"

namespace {

using fuzzsupport::Check;

// Each group of calls has its own guard, so an error in the widths does not keep the integer
// widths, character information or program check from running on the same font.
void VisitFont(PDDoc* doc, TavObj dict)
{
    uint16_t index = 0;
    // A dictionary that yields no record leaves nothing to check, so the font is passed over.
    if (QSGuarded([&] { index = PDFontRecordFromDict(doc->resRec, dict, nullptr); }))
        return;
    PDFontRec* font = PDFontAtIndex(doc->resRec, index);
    Check(font->index == index && font->style <= 3 && font->fontClass <= 2);
    QSGuarded([&] {
        PDFontWidths* widths = PDFontAcquireWidths(font);
        // Taken after the acquire, so it includes this use; the width procedures must leave the
        // count as they found it.
        const int32_t held = widths->useCount;
        static const uint8_t text[] = {0, 32, 65, 0xFF, 0x12, 0x34, 0xFE};
        // The slot picks one of three procedures, each starting again from the first byte of the
        // same text.
        for (int slot = 0; slot < 3; ++slot) {
            const uint8_t* cursor = text;
            int32_t count = sizeof text;
            // Seven bytes need at most seven steps when each call consumes something; the limit of
            // 16 ends the loop even if a procedure stops moving forward.
            for (int step = 0; count > 0 && step < 16; ++step) {
                QSFixed width = 0;
                QSFixedPoint vector{};
                if (slot == 0)
                    widths->procs->intWidth(widths, &cursor, &count);
                else if (slot == 1)
                    widths->procs->width(widths, &cursor, &count);
                else
                    widths->procs->widthAndVector(widths, &cursor, &count, &width, &vector);
                // A last code longer than the bytes left moves the cursor by
                // its whole length; the count stops at 0.
                Check(cursor <= text + sizeof text + 4 && count >= 0);
            }
        }
        Check(widths->useCount == held);
        PDFontReleaseWidths(widths);
    });
    QSGuarded([&] {
        int16_t integer[256];
        PDFontIntWidths(font, integer);
    });
    QSGuarded([&] {
        uint8_t info[64];
        PDFontGetCharInfo(font, kPDAtomDefault, info, sizeof info);
        // This call offers only 20 of the buffer's 64 bytes, so a shorter size is tried as well as
        // the full one.
        PDFontGetCharInfo(font, QSAtomFromString("Dingbats"), info, 20);
        PDFontGetMetricsVal(font);
    });
    QSGuarded([&] { PDFontHasEmbeddedProgram(font); });
    // Holds after the guarded calls whether they finished or raised: none may leave a descriptor
    // attached to the font.
    Check(font->desc == nullptr);
}

// The page is acquired outside the guard and released after it, so an error among its fonts cannot
// skip the release. If the acquire itself raises, the caller's guard takes it and there is no page
// to give back.
void VisitPage(PDDoc* doc, int32_t number)
{
    PDPage* page = PDDocAcquirePage(doc, number);
    QSGuarded([&] {
        const TavObj resources = PDPageGetInheritedAttr(PDPageGetTavObj(page), QSAtomFromString("Resources"));
        // The type is tested before the lookup because arbitrary input can put any object under
        // Resources; the null object then fails the next test.
        const TavObj fonts = TavObjGetType(resources) == TavDict ? TavDictGet(resources, QSAtomFromString("Font"))
                                                                  : TavNewNull();
        // Leaves only the lambda, so the page is still released.
        if (TavObjGetType(fonts) != TavDict)
            return;
        TavObjEnum(
            fonts,
            [](TavObj, TavObj value, void* clientData) -> uint16_t {
                // The lambda captures nothing, so that it can serve as a plain callback, and the
                // document reaches it through clientData.
                VisitFont(static_cast<PDDoc*>(clientData), value);
                return 1;
            },
            doc);
    });
    PDPageRelease(page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    QSMemFileSysPut("f.pdf", std::vector<uint8_t>(data, data + size));
    std::string name = "f.pdf";
    PDDoc* doc = nullptr;
    // A document that fails to open skips the pages but still goes through the leak check at the
    // end.
    if (QSGuarded([&] { doc = PDDocOpen(&name[0], QSMemFileSys(), nullptr, 1); }) == 0) {
        const int32_t count = PDDocGetNumPages(doc);
        for (int32_t i = 0; i < count && i < 100; ++i)
            QSGuarded([&] { VisitPage(doc, i); });
        // Only the hold from opening may remain here; a higher count means a page or font visit
        // kept one.
        Check(doc->refCount == 1);
        PDDocClose(doc);
    }
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
