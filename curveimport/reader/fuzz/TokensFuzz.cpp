// The scanner and the token loop on any bytes: every token scanned and
// pushed the way the content reader does, numbers parsed, composites built.
#include "curveimport/reader/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace readerfuzz;
    MemoryInput input(std::string(reinterpret_cast<const char*>(data), size));
    input.Install();
    KeywordTable* table = nullptr;
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    ImportRun([&] {
        table = NewKeywordTable();
        AddLiteralKeywords(table);
        AddKeyword(table, "R", KeywordReference);
        base = OpenBaseLayer();
        top = PushLayer(base, NewBufferLayer(64));
        top = PushLayer(top, NewTokenReader());
        TokenLoopOptions options;
        options.content = true;
        RunTokenLoop(top, table, nullptr, options);
    });
    Check(ImportRun([&] {
        DropAndFreeStack();
        if (top)
            PopLayersTo(top, base);
        FreeBaseLayer(base);
        FreeKeywordTable(table);
    }) == 0);
    Idle();
    return 0;
}
