// What the page-content fuzz targets share: the library started once with
// the page-content layer, objects parsed from text, and the leak oracle
// run after every input (no object alive, the intern table and every
// resource record gone).
#pragma once

#include <string>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace contentfuzz {

using fuzzsupport::Check;

inline void Start()
{
    static bool started = [] {
        QSInitRecord record{kQSInitRecordSize, kQSInitFlagPageContent, nullptr, nullptr, 0, nullptr, nullptr};
        return QSLibraryInit(&record) == 0;
    }();
    Check(started);
}

// The object the text describes (as a dictionary's value), or null.
inline TavObj Parse(TavDoc* doc, const std::string& text)
{
    const std::string body = "/V " + text + " >>";
    QSStm* stm = QSMemStmOpen(body.data(), static_cast<uint32_t>(body.size()));
    TavObj obj = TavNewNull();
    QSGuarded([&] {
        const TavObj holder = TavParseObjectFromStm(doc, stm);
        obj = TavDictTakeValue(holder, QSAtomFromString("V"));
        TavObjFree(holder);
    });
    QSStmClose(stm);
    return obj;
}

inline void CloseDoc(TavDoc* doc)
{
    PDEDocResOnDocClose(doc);
    Check(QSGuarded([&] { TavDocFree(doc); }) == 0);
}

inline void ExpectNothingLeft()
{
    Check(PDELiveListCount() == 0);
    PDEScratchDocCloseIfIdle();
    Check(PDEInternCount() == 0);
    Check(PDEDocResCount() == 0);
}

}  // namespace contentfuzz
