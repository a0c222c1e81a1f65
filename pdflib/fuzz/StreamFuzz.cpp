// Operation sequences on a memory stream against a plain model of a block
// and a position: reads of any item size, getc, put-back, seeks of every
// kind, flushes and lengths. The block is checked unchanged at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdflib/core/QSStm.h"
#include "pdflib/fuzz/FuzzSupport.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    // A block of up to 40,000 bytes, so that windows of 16 KB are crossed.
    const uint32_t length = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 40000;
    std::vector<uint8_t> block(length);
    for (uint32_t i = 0; i < length; ++i)
        block[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    const std::vector<uint8_t> original = block;

    QSStm* stm = nullptr;
    Check(QSGuarded([&] { stm = QSMemStmOpen(block.data(), length); }) == 0);
    int64_t position = 0;
    std::vector<uint8_t> pushed;  // put-back bytes, the last one first to read
    for (size_t at = 2; at + 2 < size; at += 3) {
        const uint8_t op = data[at] % 6;
        const uint16_t arg = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
        switch (op) {
        case 0: {
            const uint32_t itemSize = 1 + arg % 7;
            const uint32_t itemCount = (arg >> 3) % 3000;
            std::vector<uint8_t> out(static_cast<size_t>(itemSize) * itemCount + 1);
            const uint32_t got = QSStmRead(out.data(), itemSize, itemCount, stm);
            // The model: put-back bytes first, then the block from the position.
            std::vector<uint8_t> expect;
            while (!pushed.empty() && expect.size() < out.size() - 1) {
                expect.push_back(pushed.back());
                pushed.pop_back();
            }
            while (expect.size() < out.size() - 1 && position >= 0 && position < length)
                expect.push_back(block[position++]);
            const uint32_t whole = static_cast<uint32_t>(expect.size() / itemSize);
            Check(got == whole);
            Check(expect.empty() || memcmp(out.data(), expect.data(), expect.size()) == 0);
            break;
        }
        case 1: {
            const int c = QSStmGetc(stm);
            int expect = -1;
            if (!pushed.empty()) {
                expect = pushed.back();
                pushed.pop_back();
            } else if (position >= 0 && position < length) {
                expect = block[position++];
            }
            Check(c == expect);
            break;
        }
        case 2: {
            // The first put-back always succeeds: at the start of the
            // buffer, or one step back inside it.
            const int c = QSStmUngetc(arg & 0xFF, stm);
            if (pushed.empty()) {
                Check(c == (arg & 0xFF));
                pushed.push_back(static_cast<uint8_t>(arg));
            } else if (c != -1) {
                pushed.push_back(static_cast<uint8_t>(arg));
            }
            break;
        }
        case 3: {
            const int whence = arg % 3;
            const int32_t offset = static_cast<int16_t>(arg) / 2;
            if (!pushed.empty())
                break;  // positions with put-back bytes are the stream's own
            Check(QSStmSeek(stm, offset, whence) == 0);
            position = (whence == 0 ? 0 : whence == 1 ? position : length) + offset;
            Check(QSStmTell(stm) == static_cast<int32_t>(position));
            break;
        }
        case 4:
            if (!pushed.empty())
                break;
            Check(QSStmFlush(stm) == 0);
            Check(QSStmTell(stm) == static_cast<int32_t>(position));
            break;
        case 5:
            if (!pushed.empty())
                break;
            Check(QSStmGetLength(stm) == static_cast<int32_t>(length));
            Check(QSStmTell(stm) == static_cast<int32_t>(position));
            break;
        }
    }
    Check(QSStmClose(stm) == 0);
    Check(block == original);
    return 0;
}
