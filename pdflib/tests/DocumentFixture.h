// What the object-layer tests share: the atoms and the store started and
// stopped around a test, the first document's lasting block made before
// memory is counted, and fixtures that keep what a test opened (memory
// streams and documents) or one counted empty document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/filters/TavFilters.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/tests/CountingMemory.h"

namespace objtest {

// Every test's store gets the same memory budget.
inline void StartStore(TavTempFileProc tempFile = nullptr, TavFileSpecProc fileSpec = nullptr)
{
    QSAtomTableInit();
    TavStoreInit(tempFile, fileSpec, 200000);
}

inline void StopStore()
{
    TavStoreTerminate();
    QSAtomTableFree();
}

// The first document a process makes keeps a block for good; a fixture
// that counts memory makes it here, outside the counted memory.
inline void MakeFirstDocument()
{
    StartStore();
    TavDocFree(TavDocNewEmpty(0));
    StopStore();
}

// A test that opens documents over memory streams; all are freed after it.
class OpenedDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override { StartStore(); }
    void TearDown() override
    {
        FreeOpened();
        StopStore();
    }

    // Documents first: a document reads from its stream until it is freed.
    void FreeOpened()
    {
        for (TavDoc* doc : docs_)
            TavDocFree(doc);
        for (QSStm* stm : streams_)
            QSStmClose(stm);
    }

    // A memory stream over a copy of `bytes` kept for the test.
    QSStm* Keep(const std::string& bytes)
    {
        files_.push_back(std::make_unique<std::string>(bytes));
        QSStm* stm = QSMemStmOpen(files_.back()->data(), static_cast<uint32_t>(files_.back()->size()));
        streams_.push_back(stm);
        return stm;
    }

    std::vector<std::unique_ptr<std::string>> files_;
    std::vector<QSStm*> streams_;
    std::vector<TavDoc*> docs_;
};

// A test with one empty document whose every block, the store's and the
// LZW coder's shared tables included, must be freed by its end.
class CountedDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MakeFirstDocument(); }
    void SetUp() override
    {
        memory_ = std::make_unique<CountingMemory>();
        StartStore();
        doc_ = TavDocNewEmpty(0);
    }
    void TearDown() override
    {
        TavDocFree(doc_);
        TavStoreTerminate();
        TavLZWReleaseTables();
        QSAtomTableFree();
        EXPECT_EQ(memory_->allocations, memory_->frees);
        memory_.reset();
    }

    std::unique_ptr<CountingMemory> memory_;
    TavDoc* doc_ = nullptr;
};

// A test of the document layer: the whole library started over counted
// memory (plenty reported available), files in the memory file system,
// and at the end every document closed, every file closed and every
// block freed.
class LibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MakeFirstDocument();
        // The table of open files the first document made goes too, before
        // start-up would free it under the counted memory.
        QSFileTableReset();
    }
    void SetUp() override
    {
        memory_ = std::make_unique<CountingMemory>(false);
        procs_ = memory_->Procs();
        memory_->avail = 1u << 30;
        QSInitRecord record{kQSInitRecordSize, initFlags_, nullptr, nullptr, 0, &procs_, nullptr};
        ASSERT_EQ(QSLibraryInit(&record), 0u);
        QSMemFileSysReset();
        filesOpen_ = QSFileOpenCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(PDDocOpenList()->count, 0u) << "a document left open";
        QSLibraryTerminate();
        EXPECT_EQ(QSFileOpenCount(), filesOpen_);
        EXPECT_EQ(memory_->allocations, memory_->frees);
        memory_.reset();
        QSMemFileSysReset();
    }

    // Puts bytes in the memory file system under name and opens them;
    // answers the document, or null with the code.
    PDDoc* Open(const std::string& bytes, QSErrorCode* code = nullptr, const char* name = "doc.pdf",
                uint16_t allowRepair = 1)
    {
        QSMemFileSysPut(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return OpenNamed(name, code, allowRepair);
    }
    PDDoc* OpenNamed(const char* name, QSErrorCode* code = nullptr, uint16_t allowRepair = 1)
    {
        PDDoc* doc = nullptr;
        std::string path = name;
        const QSErrorCode raised =
            QSGuarded([&] { doc = PDDocOpen(&path[0], QSMemFileSys(), nullptr, allowRepair); });
        if (code)
            *code = raised;
        else
            EXPECT_EQ(raised, 0u) << std::hex << raised;
        return doc;
    }
    static QSErrorCode Raised(const std::function<void()>& body) { return QSGuarded(body); }

    std::unique_ptr<CountingMemory> memory_;
    QSMemProcs procs_{};
    uint32_t filesOpen_ = 0;
    uint32_t initFlags_ = 0;  // kQSInitFlagPageContent: the page-content layer too
};

}  // namespace objtest
