// What the reader's tests share: host memory that counts its blocks and
// refuses on demand, a fixture that installs it and checks after each test
// that nothing leaked and no frame stayed open, and token loops over text.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "curveimport/reader/ImportDocument.h"
#include "curveimport/reader/tools/MemoryInput.h"

struct HostMemory {
    ParserMemoryProcs procs{Allocate, Free, nullptr};
    std::set<void*> live;
    int32_t allocations = 0;
    int32_t succeedFor = -1;  // allocations that succeed before all fail; negative: never fail
    std::string lastTag;

    static HostMemory* Current() { return static_cast<HostMemory*>(gHostMemory); }
    static void* gHostMemory;

    static void* PIAPI Allocate(int32 size, void* tag)
    {
        HostMemory* m = Current();
        m->lastTag = static_cast<const char*>(tag);
        if (m->succeedFor == 0)
            return nullptr;
        if (m->succeedFor > 0)
            --m->succeedFor;
        void* block = std::malloc(static_cast<size_t>(size));
        m->live.insert(block);
        ++m->allocations;
        return block;
    }
    static void PIAPI Free(void* block, void*)
    {
        HostMemory* m = Current();
        EXPECT_EQ(m->live.erase(block), 1u) << "a block freed twice or never allocated";
        std::free(block);
    }
};
inline void* HostMemory::gHostMemory = nullptr;

class ReaderTest : public ::testing::Test {
protected:
    HostMemory memory;

    void SetUp() override
    {
        HostMemory::gHostMemory = &memory;
        gImportHost = ImportHostLinks{};
        gImportHost.memory = &memory.procs;
    }

    void TearDown() override
    {
        memory.succeedFor = -1;
        EXPECT_EQ(ImportRun([] { DropAndFreeStack(); }), 0);
        ClearImportWarnings();
        TakeImportError();
        EXPECT_EQ(ImportFrameDepth(), 0);
        EXPECT_TRUE(memory.live.empty()) << memory.live.size() << " blocks leaked";
        gImportHost = ImportHostLinks{};
    }
};

// Runs text through a token loop with null, true, false and R; the cells
// stay on the stack. Answers the import error, 0 at the end of the text.
inline int32_t ParseText(const std::string& text)
{
    MemoryInput input(text);
    input.Install();
    KeywordTable* table = nullptr;
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    const int32_t code = ImportRun([&] {
        table = NewKeywordTable();
        AddLiteralKeywords(table);
        AddKeyword(table, "R", KeywordReference);
        base = OpenBaseLayer();
        top = PushLayer(base, NewTokenReader());
        TokenLoopOptions options;
        options.content = true;
        RunTokenLoop(top, table, nullptr, options);
    });
    ImportRun([&] {
        if (top)
            PopLayersTo(top, base);
        FreeBaseLayer(base);
        FreeKeywordTable(table);
    });
    gImportHost.input = nullptr;
    return code;
}

inline std::string CellText(const ImportCell& cell)
{
    return std::string(reinterpret_cast<const char*>(cell.bytes), static_cast<size_t>(CellCount(cell)));
}
