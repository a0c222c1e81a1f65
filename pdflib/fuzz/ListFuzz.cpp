// Operation sequences on a counted list against a vector and the capacity
// rules: appends, copies of the last, removals (also out of range), counts
// set and compaction, with the raises the 64 KB limit gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdflib/core/QSList.h"
#include "pdflib/fuzz/FuzzSupport.h"

using fuzzsupport::Check;

// Runs each operation on the list and on a vector model that predicts the error code, count,
// capacity and contents, and compares them after every step. The first three bytes set element
// size, capacity and growth; each following group of three is an operation and a 16-bit argument.
// Inside the guarded call the expected code is set before the list is touched, because a raise
// skips the model's update. A refused operation must therefore leave the list as it was.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t elementSize = 1 + data[0] % 8;
    const int32_t capacity = data[1] * 16 - 8;
    const int32_t growth = data[2] * 4 - 4;
    QSList* list = nullptr;
    std::vector<std::vector<uint8_t>> model;
    // Only a first byte pair with data[1] = 0 gives a capacity below 1 (-8), for which the list
    // takes 4.
    uint32_t expectCapacity = capacity < 1 ? 4 : capacity;
    // data[2] of 0 or 1 gives a growth of -4 or 0, and both mean steps of 32.
    const uint32_t step = growth < 1 ? 32 : growth;

    const QSErrorCode created = QSGuarded([&] { list = QSListNewSized(elementSize, 0, capacity, growth); });
    Check(created == 0);
    for (size_t at = 3; at + 2 < size; at += 3) {
        const uint8_t op = data[at] % 5;
        const uint16_t arg = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
        std::vector<uint8_t> element(elementSize, static_cast<uint8_t>(arg));
        QSErrorCode expect = 0;
        const QSErrorCode code = QSGuarded([&] {
            switch (op) {
            case 0:
            case 1: {
                if (model.size() == expectCapacity) {
                    // With 8-byte elements and capacity 8160, a step of 32 reaches exactly 65536
                    // bytes and expects 0x40000002; a step of 36 passes it and expects 0x40000004.
                    const uint32_t grown = expectCapacity + step;
                    expect = grown * elementSize > 65536 ? 0x40000004u
                             : grown * elementSize == 65536 ? 0x40000002u : 0;
                }
                if (op == 1 && model.empty())
                    expect = 0x40000003u;
                const uint16_t index = op == 0 ? QSListAppend(list, element.data()) : QSListAppendCopyOfLast(list);
                Check(index == model.size());
                model.push_back(op == 0 ? element : model.back());
                if (model.size() > expectCapacity)
                    expectCapacity += step;
                break;
            }
            case 2: {
                // The modulo also yields two indexes past the end: with 3 elements, 3 and 4 must
                // raise.
                const uint16_t index = arg % (model.size() + 2);
                expect = index >= model.size() ? 0x40000003u : 0;
                QSListRemove(list, index);
                model.erase(model.begin() + index);
                // Shrinks by one step only when more than a step is free: with 10 left and step
                // 32, capacity 44 drops to 12 but 42 stays.
                if (model.size() + step < expectCapacity)
                    expectCapacity -= step;
                break;
            }
            case 3: {
                // Counts go up to 8999, so only 8-byte elements can reach the limit here, at 8192.
                const uint32_t n = arg % 9000;
                expect = n * elementSize > 65536 ? 0x40000004u : n * elementSize == 65536 ? 0x40000002u : 0;
                const size_t before = model.size();
                QSListSetCount(list, n);
                model.resize(n, std::vector<uint8_t>(elementSize, 0));
                // New elements are not cleared: take what the list holds.
                for (size_t i = before; i < n; ++i)
                    memcpy(model[i].data(), QSListItem(list, i), elementSize);
                // Setting the count fits the capacity to it exactly, growing or shrinking, but
                // never below 1.
                expectCapacity = n < 1 ? 1 : n;
                break;
            }
            case 4:
                QSListCompact(list);
                if (model.size() < expectCapacity)
                    expectCapacity = model.empty() ? 1 : static_cast<uint32_t>(model.size());
                break;
            }
        });
        Check(code == expect);
        Check(list->count == model.size());
        Check(list->capacity == expectCapacity);
        for (size_t i = 0; i < model.size(); ++i)
            Check(memcmp(QSListItem(list, static_cast<uint32_t>(i)), model[i].data(), elementSize) == 0);
    }
    QSListFree(list);
    return 0;
}
