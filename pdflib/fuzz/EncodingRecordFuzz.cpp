// Encoding records of Differences arrays parsed from arbitrary text,
// against a plain model of the rule: a running code from 0, a name adds a
// space and its text and counts one code, an integer equal to the running
// code adds nothing, another integer becomes the code and adds a space and
// its digits; any other element, an item over 99 characters or a text over
// 32,767 bytes gives no record.
#include <cstdint>
#include <string>

#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/document/PDInsert.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/fuzz/FuzzSupport.h"

using fuzzsupport::Check;

namespace {

bool Model(TavObj differences, std::string* text)
{
    int64_t code = 0;
    text->clear();
    for (uint32_t i = 0; i < TavArrayLength(differences); ++i) {
        const TavObj element = TavArrayGet(differences, static_cast<int32_t>(i));
        std::string item;
        if (TavObjGetType(element) == TavName) {
            item = QSAtomGetString(TavNameValue(element));
            ++code;
        } else if (TavObjGetType(element) == TavInteger) {
            if (TavIntegerValue(element) == code)
                continue;
            code = TavIntegerValue(element);
            item = std::to_string(code);
        } else {
            return false;
        }
        if (item.size() > 99 || text->size() + 1 + item.size() > 32767)
            return false;
        *text += " " + item;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
    if (size < 1 || size > 40000)
        return 0;
    TavDoc* doc = TavDocNewEmpty(0);
    QSStm* stm = QSMemStmOpen(data + 1, static_cast<uint32_t>(size - 1));
    QSGuarded([&] {
        const TavObj parsed = TavParseObjectFromStm(doc, stm);
        // The first byte chooses: the parsed object as Differences, with or
        // without a base encoding, or as the whole dictionary.
        TavObj encoding = parsed;
        if (!(data[0] & 1)) {
            encoding = TavNewDict(doc, 0, 2);
            TavDictPut(encoding, kPDAtomDifferences, parsed);
            if (data[0] & 2)
                TavDictPut(encoding, kPDAtomBaseEncoding, TavNewName(doc, 0, kPDAtomWinAnsiEncoding));
        }
        PDInsertEncodingRecord record{};
        const bool made = PDInsertEncodingRecordMake(encoding, &record);
        if (!(data[0] & 1) && TavObjGetType(parsed) == TavArray) {
            std::string text;
            const bool expected = Model(parsed, &text);
            Check(made == expected);
            if (made) {
                Check(record.text != nullptr && std::string(record.text, record.length) == text);
                Check(record.baseAtom == ((data[0] & 2) ? kPDAtomWinAnsiEncoding : kQSAtomNone));
            }
        }
        if (made) {
            PDInsertEncodingRecord again{};
            Check(PDInsertEncodingRecordMake(encoding, &again));
            Check(PDInsertEncodingRecordsEqual(&record, &again));
            PDInsertEncodingRecordFree(&again);
        }
        PDInsertEncodingRecordFree(&record);
    });
    QSStmClose(stm);
    TavDocFree(doc);
    return 0;
}
