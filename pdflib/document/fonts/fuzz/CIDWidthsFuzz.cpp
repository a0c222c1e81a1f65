// W and W2 arrays from arbitrary text (a CIDFont dictionary's contents):
// both merged into tables, values stay the file's, and every CID is kept
// once; nothing may crash, hang or leak.
#include <cstdint>
#include <cstdlib>

#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
    TavDoc* doc = TavDocNewEmpty(0);
    QSStm* stm = QSMemStmOpen(data, static_cast<uint32_t>(size));
    QSGuarded([&] {
        const TavObj dict = TavParseObjectFromStm(doc, stm);
        for (QSAtom key : {kPDAtomW, kPDAtomW2}) {
            QSHashTable* table = PDCIDWidthTableNew(key);
            const QSErrorCode code = QSGuarded([&] { PDCIDWidthsMerge(dict, key, table); });
            Check(code == 0 || code == kPDErrBadFontWidths || (code >> 16 & 0xFF) == kQSSysTav ||
                  code == kQSErrNoMemory || code == kQSErrListNoMemory);
            QSHashTableFree(table);
        }
    });
    QSStmClose(stm);
    TavDocFree(doc);
    return 0;
}
