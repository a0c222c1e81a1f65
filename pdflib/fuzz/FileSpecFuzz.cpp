// A FileSpec object's device-independent path from arbitrary objects:
// the input is parsed as the value of a dictionary key, and the path read
// from that value and from the dictionary, into buffers of every length
// up to the whole; each copy must be the whole path's head.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/objects/TavParse.h"
#include "pdflib/fuzz/PagesFuzz.h"

namespace {

void ReadPath(TavObj fileSpec)
{
    const int32_t length = PDFileSpecGetDIPath(fileSpec, nullptr, 0);
    fuzzsupport::Check(length >= 0 && length <= 65535);
    std::vector<char> whole(static_cast<size_t>(length) + 1, 'x');
    fuzzsupport::Check(PDFileSpecGetDIPath(fileSpec, whole.data(), length + 1) == length);
    fuzzsupport::Check(whole[static_cast<size_t>(length)] == 0);
    for (int32_t n = 1; n <= length && n < 40; ++n) {
        std::vector<char> part(static_cast<size_t>(n), 'x');
        fuzzsupport::Check(PDFileSpecGetDIPath(fileSpec, part.data(), n) == length);
        fuzzsupport::Check(part[static_cast<size_t>(n - 1)] == 0);
        fuzzsupport::Check(memcmp(part.data(), whole.data(), static_cast<size_t>(n - 1)) == 0);
    }
    PDFileSpecGetFSName(fileSpec);
    PDFileSpecGetFileSys(fileSpec);
    PDFileSpecIsValid(fileSpec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 20000)
        return 0;
    fuzzsupport::StartLibraryOnce();
    const std::string text = "/X " + std::string(reinterpret_cast<const char*>(data), size) + " >>";
    PDDoc* doc = nullptr;
    fuzzsupport::Check(QSGuarded([&] { doc = PDDocNew(0); }) == 0);
    QSStm* stm = QSMemStmOpen(text.data(), static_cast<uint32_t>(text.size()));
    QSGuarded([&] {
        const TavObj dict = TavParseObjectFromStm(doc->tavDoc, stm);
        if (TavObjGetType(dict) != TavDict)
            return;
        QSGuarded([&] { ReadPath(TavDictGet(dict, QSAtomFromString("X"))); });
        QSGuarded([&] { ReadPath(dict); });
    });
    PDDocClose(doc);
    QSStmClose(stm);
    fuzzsupport::CheckNothingLeftOpen();
    return 0;
}
