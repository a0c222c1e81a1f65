// The content parser's inline-image reader on any bytes (those after "BI"):
// the dictionary, the data handed to a sink that stops receiving at the
// call the first byte chooses, and the positions of the data; the parts
// received are at most 512 bytes and never more than the record's total.
#include <cstdint>
#include <string>

#include "pdflib/content/fuzz/InterpreterFuzz.h"

using interpreterfuzz::Check;

namespace {

struct Sink {
    uint32_t calls;
    uint32_t stopAt;
    uint32_t bytes;
};

uint16_t Receive(const uint8_t*, uint32_t n, void* data)
{
    Sink* sink = static_cast<Sink*>(data);
    Check(n > 0 && n <= 512);
    Check(sink->calls < sink->stopAt || sink->stopAt == 0);
    ++sink->calls;
    sink->bytes += n;
    return sink->calls < sink->stopAt ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    contentfuzz::Start();
    if (size < 1 || size > 70000)
        return 0;
    TavDoc* doc = nullptr;
    Check(QSGuarded([&] { doc = TavDocNewEmpty(0); }) == 0);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Sink sink{0, static_cast<uint32_t>(data[0] % 8) + 1, 0};
    QSStm* stm = QSMemStmOpen(input.data(), static_cast<uint32_t>(input.size()));
    const TavObj resources = contentfuzz::Parse(doc, "<< /ColorSpace << /C /DeviceRGB >> >>");
    TavObj dict = TavNewNull();
    int32_t start = -1, end = -1;
    QSErrorCode result = 0;
    const QSErrorCode raised = QSGuarded(
        [&] { result = PageReadInlineImage(stm, doc, resources, &dict, &start, &end, Receive, &sink); });
    if (!raised) {
        Check(TavObjGetType(dict) == TavDict);
        Check(start >= 0 && end >= start && static_cast<size_t>(end) <= input.size());
        Check(result == 0 || result == kPageErrReadLessImageData);
        QSGuarded([&] { TavObjDestroy(dict); });
    }
    QSStmClose(stm);
    interpreterfuzz::CloseDoc(doc);
    return 0;
}
