// The field trees of fuzzed documents: every widget of every page
// acquired, every attribute of every record read, the records enumerated
// and looked up by name, and some deleted. Nothing may crash, hang or leak.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/document/forms/PDForm.h"
#include "pdflib/fuzz/PagesFuzz.h"

namespace {

uint16_t Collect(PDField* field, void* clientData)
{
    static_cast<std::vector<PDField*>*>(clientData)->push_back(field);
    return 1;
}

void Walk(PDDoc* doc, uint8_t choice)
{
    const int32_t pages = PDDocGetNumPages(doc);
    for (int32_t p = 0; p < pages && p < 50; ++p) {
        PDPage* page = PDDocAcquirePage(doc, p);
        QSGuarded([&] {
            for (int32_t i = 0; i < PDPageGetNumAnnots(page) && i < 200; ++i)
                PDFieldFromWidget(PDPageGetAnnot(page, i));
        });
        PDPageRelease(page);
    }
    std::vector<PDField*> fields;
    PDFormEnumFields(doc, 0, 0, Collect, &fields);
    for (PDField* field : fields) {
        for (uint32_t bit = 1; bit <= kPDFieldAttrQ; bit <<= 1)
            QSGuarded([&] { PDFieldGetAttr(field, bit); });
        QSGuarded([&] { PDFieldIsTerminal(field); });
        QSGuarded([&] { PDFieldGetInherited(field, gPDFormAtomOpt); });
        fuzzsupport::Check(PDFormFindField(doc, PDFieldNameText(field->name)) != nullptr);
    }
    QSGuarded([&] {
        PDFormDA da;
        PDFormGetDefaultAppearance(PDDocGetFormDict(doc), &da);
    });
    // Deletes: a record chosen by the input, then the leaves named by a fresh walk.
    if (!fields.empty()) {
        QSGuarded([&] { PDFieldDelete(fields[choice % fields.size()]); });
        std::vector<PDField*> leaves;
        PDFormEnumFields(doc, 1, 1, Collect, &leaves);
        for (size_t i = 0; i < leaves.size() && i < 3; ++i) {
            std::vector<PDField*> now;
            PDFormEnumFields(doc, 1, 1, Collect, &now);
            if (now.empty())
                break;
            QSGuarded([&] { PDFieldDelete(now.front()); });
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    if (PDDoc* doc = fuzzsupport::OpenFuzzedDocument(data, size)) {
        QSGuarded([&] { Walk(doc, size ? data[size / 2] : 0); });
        PDDocClose(doc);
    }
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
