// What the content interpreter's tests share: machines opened over content
// given as text (one stream or several), the errors they report, their
// display lists as text, and after every test the machines freed, the
// cache entries of the test's documents purged and the leak oracle.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pdflib/content/PageMachine.h"
#include "pdflib/content/PageOps.h"
#include "pdflib/tests/content/ContentKit.h"
#include "pdflib/tools/DisplayListDump.h"

namespace contenttest {

struct Report {
    QSErrorCode code;
    std::string text;
};

class MachineTest : public ContentTest {
protected:
    void TearDown() override
    {
        for (PageMachine* machine : machines_)
            PageMachineFree(machine);
        machines_.clear();
        PageResCachePurgeDoc(doc_);
        for (TavDoc* doc : others_)
            PageResCachePurgeDoc(doc);
        ContentTest::TearDown();
    }

    static uint16_t Collect(void* data, QSErrorCode code, const char* text)
    {
        static_cast<std::vector<Report>*>(data)->push_back(Report{code, text ? text : ""});
        return 1;
    }

    // A top-level machine over the contents; reports go to reports_ unless
    // `raising`.
    PageMachine* Open(TavObj contents, TavObj resources = TavNewNull(), bool raising = false, PDDoc* doc = nullptr)
    {
        PageOpenRecord record{};
        record.doc = doc;
        record.contents = contents;
        record.resources = resources;
        QSFixedMatrixSetIdentity(&record.ctm);
        if (!raising) {
            record.error = Collect;
            record.errorData = &reports_;
        }
        PageMachine* machine = nullptr;
        EXPECT_EQ(Raised([&] { machine = PageMachineOpenPage(&record); }), 0u);
        machines_.push_back(machine);
        return machine;
    }
    PageMachine* OpenText(const std::string& content, const std::string& resources = "<< >>", bool raising = false)
    {
        return Open(Stream("<< >>", content), Obj(resources), raising);
    }
    // Runs slices until done or a slice fails: the first failing code.
    static QSErrorCode RunAll(PageMachine* machine)
    {
        for (int slice = 0; slice < 100000 && !machine->done; ++slice)
            if (const QSErrorCode code = PageMachineRun(machine, 1))
                return code;
        return 0;
    }
    // The dump of the content compiled whole; the slice result in *code.
    std::string Dump(const std::string& content, const std::string& resources = "<< >>", QSErrorCode* code = nullptr)
    {
        PageMachine* machine = OpenText(content, resources);
        const QSErrorCode result = RunAll(machine);
        if (code)
            *code = result;
        else
            EXPECT_EQ(result, 0u) << std::hex << result << " " << content;
        return PageDumpDisplayList(machine);
    }
    // Plays the whole list with the given flags (no check).
    static QSErrorCode PlayAll(PageMachine* machine, uint16_t flags = 0)
    {
        PagePosition starts[4];
        PageMachineGetStarts(machine, starts);
        return QSGuarded([&] { PageMachinePlay(machine, starts, flags, 0); });
    }
    std::vector<QSErrorCode> Codes() const
    {
        std::vector<QSErrorCode> codes;
        for (const Report& r : reports_)
            codes.push_back(r.code);
        return codes;
    }

    std::vector<PageMachine*> machines_;
    std::vector<Report> reports_;
};

inline QSErrorCode PageCode(uint16_t index) { return 0x20070000u | index; }

}  // namespace contenttest
