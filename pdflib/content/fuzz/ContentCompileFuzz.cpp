// Content compiled whole and cut at chosen token boundaries into an array
// of up to three streams: the same display list and the same reports (or
// the same failure) either way; then the whole list played, and the
// machines freed. The first two bytes choose the cuts.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/content/fuzz/InterpreterFuzz.h"
#include "pdflib/tools/DisplayListDump.h"

using interpreterfuzz::Check;

namespace {

struct Result {
    QSErrorCode code = 0;
    std::vector<QSErrorCode> reports;
    std::string dump;
};

Result Compile(TavDoc* doc, const std::vector<std::string>& parts, bool play)
{
    Result result;
    const TavObj contents = interpreterfuzz::NewContents(doc, parts);
    PageOpenRecord record{};
    record.contents = contents;
    record.resources = contentfuzz::Parse(doc, "<< /ColorSpace << /C [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>");
    QSFixedMatrixSetIdentity(&record.ctm);
    record.error = interpreterfuzz::Collect;
    record.errorData = &result.reports;
    PageMachine* machine = nullptr;
    Check(QSGuarded([&] { machine = PageMachineOpenPage(&record); }) == 0);
    for (int slice = 0; slice < 100000 && !machine->done && !result.code; ++slice)
        result.code = PageMachineRun(machine, 1);
    if (!result.code)
        result.dump = PageDumpDisplayList(machine);
    // Reports of the play that follows are not the compiler's.
    std::vector<QSErrorCode> played;
    record.errorData = &played;
    machine->client.errorData = &played;
    if (play && machine->done) {
        PagePosition starts[4];
        PageMachineGetStarts(machine, starts);
        QSGuarded([&] { PageMachinePlay(machine, starts, 0x3F, 0); });
        Check(!machine->playing);
    }
    PageMachineFree(machine);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    if (size < 2 || size > 20000)
        return 0;
    const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    const Result whole = Compile(doc, {content}, true);
    const std::vector<std::string> parts = interpreterfuzz::CutInThree(content, data[0], data[1]);
    if (!parts.empty()) {
        const Result split = Compile(doc, parts, false);
        Check(split.code == whole.code);
        if (!whole.code) {
            Check(split.reports == whole.reports);
            Check(split.dump == whole.dump);
        }
    }
    interpreterfuzz::CloseDoc(doc);
    return 0;
}
