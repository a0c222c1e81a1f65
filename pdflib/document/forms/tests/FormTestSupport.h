// The form tests' fixture: the library started, documents made by the
// form kit opened, records and objects reached by name and body index.
#pragma once

#include <string>
#include <vector>

#include "pdflib/core/QSNotify.h"
#include "pdflib/document/forms/PDForm.h"
#include "pdflib/document/forms/tests/FormKit.h"
#include "pdflib/tests/DocumentFixture.h"

namespace formtest {

// Documents opened through OpenForm or OpenBytes are noted in open_ and closed by TearDown, so a
// test must not close them itself.
class FormTest : public objtest::LibraryTest {
protected:
    void TearDown() override
    {
        // Documents go before the base fixture's teardown, while the library they were opened with
        // is still in use.
        for (PDDoc* doc : open_)
            PDDocClose(doc);
        LibraryTest::TearDown();
    }
    PDDoc* OpenForm(const std::vector<std::string>& bodies, const std::string& fields,
                    const std::string& formKeys = "")
    {
        return OpenBytes(FormKitDocument(bodies, fields, formKeys));
    }
    PDDoc* OpenBytes(const std::string& bytes)
    {
        // Numbered by the documents open so far: form0.pdf, then form1.pdf. A failed opening is
        // not counted, so its name is used again.
        const std::string name = "form" + std::to_string(open_.size()) + ".pdf";
        PDDoc* doc = Open(bytes, nullptr, name.c_str());
        if (doc)
            open_.push_back(doc);
        return doc;
    }
    static QSAtom Atom(const char* text) { return QSAtomFromString(text); }
    // Body k of the kit's document.
    static TavObj Body(PDDoc* doc, int k)
    {
        return TavArrayGet(TavDictGet(doc->root, Atom("FormKitObjects")), k);
    }
    static std::string NameOf(const PDField* field)
    {
        return field && field->name ? PDFieldNameText(field->name) : "<none>";
    }
    static std::string Text(TavObj string)
    {
        if (TavObjGetType(string) != TavString)
            return "<not a string>";
        uint32_t length = 0;
        // The length comes from the library, so zero bytes inside the string are kept.
        const uint8_t* bytes = TavStringValue(string, &length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    // The records of the document, in enumeration order.
    static std::vector<PDField*> Records(PDDoc* doc, uint16_t leavesOnly = 0)
    {
        std::vector<PDField*> out;
        // A lambda without captures converts to the plain callback, so the vector has to travel
        // through the data pointer; returning 1 asks for the next record.
        PDFormEnumFields(doc, leavesOnly, 0,
                         [](PDField* field, void* data) -> uint16_t {
                             static_cast<std::vector<PDField*>*>(data)->push_back(field);
                             return 1;
                         },
                         &out);
        return out;
    }
    std::vector<PDDoc*> open_;
};

}  // namespace formtest
