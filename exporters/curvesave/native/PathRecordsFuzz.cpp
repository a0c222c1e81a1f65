// The path-record walk over any block: the first eight bytes give the page
// size, the rest are records. Whatever the walk answers, the text it wrote
// holds only the writer's characters and ends each line with a carriage return.
#include "exporters/curvesave/PathsWriter.h"

#include <cstring>
#include <string>

namespace {

int16_t Append(void* context, const void* bytes, uint32_t count)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), count);
    return 0;
}

const char* NoStrings(void*, int, char*, size_t) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    int32_t width, height;
    std::memcpy(&width, data, 4);
    std::memcpy(&height, data + 4, 4);
    width &= 0x7FFFFFFF;
    height &= 0x7FFFFFFF;
    std::string text;
    paths::Writer writer(paths::TextSink{&text, Append}, paths::StringTable{nullptr, NoStrings});
    paths::WritePathRecords(writer, data + 8, size - 8, width, height);
    for (char c : text)
        if (!(c == '\r' || c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9') || std::strchr("mnNCYVLcyvl", c)))
            __builtin_trap();
    if (!text.empty() && text.back() != '\r')
        __builtin_trap();
    return 0;
}
