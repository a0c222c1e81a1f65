// One decoding layer on any bytes. Byte 0 picks the filter; for Flate
// bytes 1 to 4 give Predictor (0, 2, 10-15), Columns, Colors and
// BitsPerComponent; for the fax decoder bytes 1 to 5 give K, EndOfLine,
// EncodedByteAlign, Columns and BlackIs1. The rest is the data, read in
// chunks whose size comes from byte 6.
#include <vector>

#include "curveimport/reader/ImportFilters.h"
#include "curveimport/reader/fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace readerfuzz;
    if (size < 7)
        return 0;
    static const char* const kNames[] = {"AHx", "A85", "LZW", "RL", "CCF", "DCT", "Fl"};
    const char* name = kNames[data[0] % 7];
    std::string parameters;
    if (data[0] % 7 == 6) {
        static const int kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
        parameters = "<< /Predictor " + std::to_string(kPredictors[data[1] % 8]) + " /Columns " +
                     std::to_string(data[2] % 64) + " /Colors " + std::to_string(data[3] % 5) +
                     " /BitsPerComponent " + std::to_string(1 << (data[4] % 5)) + " >>";
    } else if (data[0] % 7 == 4) {
        parameters = "<< /K " + std::to_string(static_cast<int>(data[1] % 5) - 2) + " /EndOfLine " +
                     (data[2] & 1 ? "true" : "false") + " /EncodedByteAlign " + (data[3] & 1 ? "true" : "false") +
                     " /Columns " + std::to_string(1 + data[4] * 8) + " /BlackIs1 " + (data[5] & 1 ? "true" : "false") +
                     " >>";
    }
    const int32_t chunk = 1 + data[6] % 200;
    const std::string body(reinterpret_cast<const char*>(data) + 7, size - 7);

    // The parameters as the reader's own dictionary.
    MemoryInput text(parameters);
    text.Install();
    KeywordTable* table = nullptr;
    StreamLayer* base = nullptr;
    StreamLayer* top = nullptr;
    Check(ImportRun([&] {
        table = NewKeywordTable();
        AddLiteralKeywords(table);
        base = OpenBaseLayer();
        top = PushLayer(base, NewTokenReader());
        TokenLoopOptions options;
        options.content = true;
        RunTokenLoop(top, table, nullptr, options);
        PopLayersTo(top, base);
        FreeBaseLayer(base);
        FreeKeywordTable(table);
    }) == 0);

    MemoryInput input(body);
    input.Install();
    base = top = nullptr;
    ImportRun([&] {
        base = OpenBaseLayer();
        top = PushNamedFilter(base, name, StackDepth() ? StackCell(0) : NullCell());
        std::vector<char> buffer(static_cast<size_t>(chunk));
        int64_t total = 0;
        for (int32_t n; (n = LayerRead(top, buffer.data(), chunk)) > 0;) {
            total += n;
            // Decoders that expand without end stop here.
            if (total > 64 << 20)
                break;
        }
    });
    Check(ImportRun([&] {
        if (top)
            PopLayersTo(top, base);
        FreeBaseLayer(base);
    }) == 0);
    Idle();
    return 0;
}
