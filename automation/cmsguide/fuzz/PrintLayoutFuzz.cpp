// Any text laid out for printing: every line holds words of the text only,
// at most the limit unless it is one word, rows and pages in order.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "automation/cmsguide/PrintLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t perPage = 1 + data[0] % 8;
    const char* text = (const char*)data + 1;
    const size_t length = size - 1;
    const std::vector<PrintedLine> lines = LayOutText(text, length, perPage);
    int64_t lastPosition = -1;
    size_t words = 0;
    for (const PrintedLine& line : lines) {
        const int64_t position = (int64_t)line.page * perPage + line.row;
        if (line.text.empty() || line.row < 0 || line.row >= perPage || position <= lastPosition)
            __builtin_trap();
        lastPosition = position;
        if (line.text.size() > kPrintLineLimit && line.text.find(' ') != std::string::npos)
            __builtin_trap();
        if (line.text.find_first_of("\r\n") != std::string::npos || line.text.front() == ' ' || line.text.back() == ' ')
            __builtin_trap();
        words += line.text.size();
    }
    if (words > length)
        __builtin_trap();
    return 0;
}
