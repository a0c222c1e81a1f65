// Operation sequences on a string table against a plain map: every string
// keeps its index and its text, finds answer as the map does, and nothing
// leaks when a limit raises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int32_t buckets = 1 + data[0] % 64;
    const int32_t entries = data[1] % 8;
    const int32_t firstBlock = data[2] % 64;
    const int32_t laterBlock = data[3] % 64;
    size_t at = 4;

    QSStrTable* table = nullptr;
    std::map<std::string, uint16_t> model;
    std::vector<std::string> byIndex;
    const QSErrorCode code = QSGuarded([&] {
        table = QSStrTableNew(buckets, entries, firstBlock, laterBlock);
        while (at < size) {
            // An operation byte, then a string of its low bits' length.
            const uint8_t op = data[at++];
            const size_t length = op & 0x3F;
            std::string text;
            for (size_t i = 0; i < length && at < size; ++i, ++at)
                text += data[at] ? static_cast<char>(data[at]) : 'z';
            uint16_t bucket;
            const uint16_t found = QSStrTableFind(table, text.c_str(), &bucket);
            const auto known = model.find(text);
            if ((known == model.end()) != (found == kQSStrNone))
                abort();
            if (known != model.end() && known->second != found)
                abort();
            if (bucket >= buckets)
                abort();
            if ((op & 0x40) && found == kQSStrNone) {
                const uint16_t index = QSStrTableAdd(table, text.c_str(), bucket);
                if (index != byIndex.size())
                    abort();
                model[text] = index;
                byIndex.push_back(text);
            }
            if (op & 0x80) {
                for (size_t i = 0; i < byIndex.size(); ++i)
                    if (byIndex[i] != QSStrTableGetString(table, static_cast<uint16_t>(i)))
                        abort();
            }
        }
    });
    if (code != 0 && code != 0x40000002u && code != 0x40000004u)
        abort();
    QSStrTableFree(table);
    return 0;
}
