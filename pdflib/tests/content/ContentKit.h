// What the page-content tests share: the library started over counted
// memory, a document whose objects are written as PDF text and parsed,
// streams over given bytes, and after every test the leak oracle: no
// object alive, the intern table and the resource records gone, every
// allocation freed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdflib/content/PDEObjects.h"
#include "pdflib/document/sysfonts/PDSysFont.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavParse.h"
#include "pdflib/tests/DocumentFixture.h"

namespace contenttest {

class ContentTest : public objtest::LibraryTest {
protected:
    void SetUp() override
    {
        initFlags_ = kQSInitFlagPageContent;
        objtest::LibraryTest::SetUp();
        // The installed fonts' objects (under Windows) go first, so that
        // every object alive is the test's.
        PDSysFontListFree();
        srand(1);
        doc_ = TavDocNewEmpty(0);
    }
    void TearDown() override
    {
        CloseDoc(doc_);
        for (TavDoc* doc : others_)
            CloseDoc(doc);
        EXPECT_EQ(PDELiveListCount(), 0u) << "an object left alive";
        PDEScratchDocCloseIfIdle();
        EXPECT_EQ(PDEInternCount(), 0u) << "an interned record left";
        EXPECT_EQ(PDEDocResCount(), 0u) << "a resource record left";
        objtest::LibraryTest::TearDown();
    }
    static void CloseDoc(TavDoc* doc)
    {
        PDEDocResOnDocClose(doc);
        TavDocFree(doc);
    }
    TavDoc* NewDoc()
    {
        others_.push_back(TavDocNewEmpty(0));
        return others_.back();
    }

    // The direct object the text describes, made in doc (default: the
    // test's document): parsed as a dictionary's value and taken out.
    TavObj Obj(const std::string& text, TavDoc* doc = nullptr)
    {
        const std::string body = "/V " + text + " >>";
        QSStm* stm = QSMemStmOpen(body.data(), static_cast<uint32_t>(body.size()));
        TavObj obj = TavNewNull();
        const QSErrorCode code = QSGuarded([&] {
            const TavObj holder = TavParseObjectFromStm(doc ? doc : doc_, stm);
            obj = TavDictTakeValue(holder, QSAtomFromString("V"));
            TavObjFree(holder);
        });
        QSStmClose(stm);
        EXPECT_EQ(code, 0u) << text;
        return obj;
    }
    // A stream of the dictionary's text and these bytes.
    TavObj Stream(const std::string& dict, const std::string& data, TavDoc* doc = nullptr)
    {
        doc = doc ? doc : doc_;
        QSStm* stm = QSMemStmOpen(data.data(), static_cast<uint32_t>(data.size()));
        TavObj stream = TavNewNull();
        const TavObj d = Obj(dict, doc);
        const QSErrorCode code = QSGuarded([&] {
            stream = TavNewStream(doc, 1, stm, 0, 0, d, TavNewNull(), static_cast<int32_t>(data.size()));
        });
        QSStmClose(stm);
        EXPECT_EQ(code, 0u) << dict;
        return stream;
    }
    static QSErrorCode Raised(const std::function<void()>& body) { return QSGuarded(body); }
    static void Release(void* object) { PDEObjectRelease(static_cast<PDEObject>(object)); }
    static QSAtom A(const char* text) { return QSAtomFromString(text); }

    TavDoc* doc_ = nullptr;
    std::vector<TavDoc*> others_;
};

inline QSFixed Fix(double value) { return static_cast<QSFixed>(value * 65536.0 + (value < 0 ? -0.5 : 0.5)); }

}  // namespace contenttest
