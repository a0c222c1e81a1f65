// Operation sequences on a hash table and a pointer array against plain
// models: a multimap in insertion order, and a vector.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "pdflib/core/QSContainers.h"
#include "pdflib/fuzz/FuzzSupport.h"

using fuzzsupport::Check;

// The first byte gives 1 to 16 buckets and the second a value of 0 to 3 for the array. Each
// operation changes the container and its model in one step, so a slip shows at a later lookup or
// comparison.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t buckets = static_cast<uint16_t>(1 + data[0] % 16);
    QSHashTable* table = nullptr;
    QSPtrArray* array = nullptr;
    Check(QSGuarded([&] {
              table = QSHashTableNew(buckets, 2, 4, nullptr, nullptr);
              array = QSPtrArrayNew(data[1] % 4);
          }) == 0);
    // Keys of two bytes, values of four; the model keeps insertion order.
    std::list<std::pair<uint16_t, uint32_t>> entries;
    std::vector<uintptr_t> pointers;
    // Three bytes make one operation; one or two left over at the end are ignored.
    for (size_t at = 2; at + 2 < size; at += 3) {
        const uint8_t op = data[at] % 6;
        // Only eight keys exist, so duplicates come up often, and with few buckets different keys
        // must share one.
        const uint16_t key = static_cast<uint16_t>(data[at + 1] % 8);
        // Adding the position tells entries of one key apart even when their bytes are equal: byte
        // 3 makes 23 at position 2 and 26 at position 5.
        const uint32_t value = static_cast<uint32_t>(data[at + 2]) * 7 + at;
        Check(QSGuarded([&] {
                  switch (op) {
                  case 0:
                      QSHashTableAdd(table, &key, &value);
                      entries.emplace_back(key, value);
                      break;
                  case 1: {
                      // With duplicates only the oldest entry goes, and the result must be exactly
                      // 1 or 0, since it is compared with a bool.
                      int removed = QSHashTableRemove(table, &key);
                      auto it = entries.begin();
                      while (it != entries.end() && it->first != key)
                          ++it;
                      Check(removed == (it != entries.end()));
                      if (it != entries.end())
                          entries.erase(it);
                      break;
                  }
                  case 2: {
                      const uint32_t* found = static_cast<const uint32_t*>(QSHashTableFind(table, &key));
                      auto it = entries.begin();
                      while (it != entries.end() && it->first != key)
                          ++it;
                      Check((found != nullptr) == (it != entries.end()));
                      if (found)
                          Check(*found == it->second);
                      break;
                  }
                  case 3: {
                      const int32_t index = static_cast<int8_t>(data[at + 2]);
                      // The low bit keeps the stored pointer from being null; it is never
                      // dereferenced.
                      const uintptr_t pointer = value | 1;
                      QSPtrArrayInsert(array, index, reinterpret_cast<void*>(pointer));
                      // An insert outside the range is clamped, not refused: with three pointers,
                      // index 100 appends at 3 and index -5 goes to the front.
                      const size_t clamped = index < 0 ? 0 : std::min<size_t>(index, pointers.size());
                      pointers.insert(pointers.begin() + clamped, pointer);
                      break;
                  }
                  case 4: {
                      const int32_t index = static_cast<int8_t>(data[at + 2]);
                      QSPtrArrayRemove(array, index);
                      // A remove, unlike an insert, is not clamped: a negative index or one past
                      // the last element must leave the array as it was.
                      if (index >= 0 && static_cast<size_t>(index) < pointers.size())
                          pointers.erase(pointers.begin() + index);
                      break;
                  }
                  case 5:
                      Check(QSPtrArrayCount(array) == static_cast<int32_t>(pointers.size()));
                      for (size_t i = 0; i < pointers.size(); ++i)
                          Check(reinterpret_cast<uintptr_t>(QSPtrArrayGet(array, static_cast<int32_t>(i))) ==
                                pointers[i]);
                      Check(array->capacity >= array->count);
                      break;
                  }
              }) == 0);
    }
    QSHashTableFree(table);
    QSPtrArrayFree(array);
    return 0;
}
