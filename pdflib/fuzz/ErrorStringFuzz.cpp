// QSGetErrorString with any code and any buffer size: the text stays inside
// the buffer, ends in a zero, and is the prefix of the unbounded text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    uint32_t code;
    uint16_t bufferSize;
    memcpy(&code, data, 4);
    memcpy(&bufferSize, data + 4, 2);
    bufferSize %= 512;

    char wide[512];
    const std::string full = QSGetErrorString(code, wide, sizeof(wide));
    // A buffer of exactly the size asked for, so that any overrun is seen.
    char* buffer = static_cast<char*>(malloc(bufferSize ? bufferSize : 1));
    const char* text = QSGetErrorString(code, buffer, bufferSize);
    if (text != buffer)
        abort();
    if (bufferSize) {
        const size_t length = strnlen(buffer, bufferSize);
        if (length >= bufferSize || full.compare(0, length, buffer) != 0)
            abort();
        if (length < full.size() && length != bufferSize - 1u)
            abort();
    }
    free(buffer);
    const char* own = QSGetErrorString(code, nullptr, 0);
    if (!own)
        abort();
    if (full.rfind("errno ", 0) != 0 && full != own)
        abort();
    return 0;
}
