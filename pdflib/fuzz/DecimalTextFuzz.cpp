// Decimal text: any bytes read as a fixed number and as an integer against
// a plain model; printing any fixed number stays inside its buffer and
// reads back within one unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSFixed.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

using fuzzsupport::Check;

// The integer model: saturates on any digit past what 32 bits hold.
int64_t IntModel(const char* text, size_t* consumed)
{
    size_t at = 0;
    // Blanks and a sign count as consumed even when no digit follows, so " -x" gives 0 with two
    // characters consumed.
    while (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))
        ++at;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-')
        negative = text[at++] == '-';
    int64_t value = 0;
    bool overflow = false;
    for (; text[at] >= '0' && text[at] <= '9'; ++at) {
        // The limit is one below INT32_MAX, so 2147483647 already counts as overflow. That makes
        // no difference to a positive number, but -2147483647 becomes INT32_MIN while -2147483646
        // is kept. Later digits are still consumed.
        if (!overflow && value * 10 + (text[at] - '0') <= 2147483646)
            value = value * 10 + (text[at] - '0');
        else
            overflow = true;
    }
    *consumed = at;
    if (overflow)
        return negative ? INT32_MIN : INT32_MAX;
    return negative ? -value : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t consumed = 0;
    // Both sides get the C string, so a zero byte in the input ends the text for each of them.
    const int64_t expected = IntModel(text.c_str(), &consumed);
    int32_t value = 0;
    const char* end = QSCStringToInt(text.c_str(), &value);
    Check(value == expected);
    Check(static_cast<size_t>(end - text.c_str()) == consumed);

    // Fixed: within a unit of the double value of what was read (eight
    // fraction digits at most), or saturated.
    const QSFixed fixed = QSCStringToFixed(text.c_str());
    {
        size_t at = 0;
        while (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))
            ++at;
        bool negative = false;
        if (text[at] == '+' || text[at] == '-')
            negative = text[at++] == '-';
        double model = 0;
        bool saturated = false;
        for (; text[at] >= '0' && text[at] <= '9'; ++at) {
            model = model * 10 + (text[at] - '0');
            // Whole parts above 32767 do not fit beside 16 fraction bits; 32768 saturates, and its
            // fraction is then not looked at.
            if (model > 32767)
                saturated = true;
        }
        if (!saturated && text[at] == '.') {
            double place = 0.1;
            ++at;
            for (int k = 0; k < 8 && text[at] >= '0' && text[at] <= '9'; ++k, ++at, place /= 10)
                model += (text[at] - '0') * place;
        }
        // A fraction alone can also round up to the limit: 32767.99999999 scales to about
        // 2147483647.9993. Such text may give the extreme or a value within 16 units of it.
        if (saturated || model * 65536 >= 2147483647.5) {
            Check(fixed == (negative ? INT32_MIN : INT32_MAX) || (!saturated && std::abs(fixed) >= 0x7FFFFFF0));
        } else {
            // For "-1.5" the scaled value is -98304, and a result from -98305 to -98303 passes.
            const double scaled = (negative ? -model : model) * 65536;
            Check(std::abs(scaled - fixed) <= 1.0);
        }
    }

    if (size >= 7) {
        QSFixed x;
        memcpy(&x, data, 4);
        // The cast keeps the sign, so negative digit counts are tried too: bytes FF FF give -1.
        const int16_t digits = static_cast<int16_t>(data[4] | data[5] << 8);
        const uint32_t room = data[6] % 24;
        // The block is exactly as large as the room stated, so a memory checker sees a write past
        // it; room 0 still gets one byte, because malloc(0) may return null.
        char* buffer = static_cast<char*>(malloc(room ? room : 1));
        const int32_t left = QSFixedToCString(x, buffer, room, digits);
        Check(left >= 0 && static_cast<uint32_t>(left) <= room);
        if (room) {
            Check(strnlen(buffer, room) < room);
            char wide[32];
            QSFixedToCString(x, wide, sizeof(wide), 9);
            if (x != INT32_MAX && x != INT32_MIN && digits >= 5) {
                // The subtraction is done in 64 bits, as the difference of two 32-bit values may
                // not fit in 32.
                Check(std::abs(static_cast<int64_t>(QSCStringToFixed(wide)) - x) <= 1);
            }
        }
        free(buffer);
    }
    return 0;
}
