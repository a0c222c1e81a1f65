// Dictionary operations in fuzzed order against std::map, with stored-key
// pointers (and pointers into their middles) used as keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pagereader/vrs/VRSDictionary.h"
#include "pagereader/vrs/fuzz/FuzzInput.h"
#include "pagereader/vrs/tests/TestKit.h"

// Plays one fuzzed sequence of at most 500 calls. The model map holds what the dictionary should
// contain and changes only when a call reports success, so a call that fails must leave the stored
// entries as they were.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    vrstest::CountingMemory memory;
    // A first byte under 16 sets an allowance of 0 to 199, so that memory runs out at varying
    // depths, sometimes before the dictionary exists; other bytes set -1.
    memory.succeedFor = in.Byte() < 16 ? static_cast<int32>(in.Below(200)) : -1;
    VRSDictionary* dictionary = nullptr;
    if (VRSNewDictionary(memory.server(), &dictionary) != vrsOK) {
        // Even a failed construction has to give back whatever it had allocated.
        FUZZ_CHECK(memory.live.empty());
        return 0;
    }
    auto slots = static_cast<const VRSDictionaryTable*>(dictionary->head.table);
    std::map<std::string, std::string> model;
    std::map<std::string, const char*> found;  // Find's answers must stay the same
    std::vector<const char*> stored;
    int ops = 0;
    while (in.More() && ops++ < 500) {
        uint8_t op = in.Byte();
        // The key: fuzzed text, a long one, or a stored pointer (or into it).
        std::string text;
        const char* key;
        uint8_t form = in.Byte() % 8;
        if (form == 0 && !stored.empty()) {
            key = stored[in.Below(static_cast<uint32_t>(stored.size()))];
            // The + 1 lets the offset reach the terminator, which makes the empty string a key
            // too.
            key += in.Byte() % 3 == 0 ? in.Below(static_cast<uint32_t>(strlen(key)) + 1) : 0;
            // The copy serves as the model's key, so the checks after the call do not depend on
            // the storage behind key.
            text = key;
        } else {
            size_t length = form == 1 ? 1020 + in.Byte() % 8 : in.Byte() % 12;
            // With four letters and mostly short lengths keys repeat often, so that Get and Remove
            // also meet entries that exist.
            for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + in.Byte() % 4);
            key = text.c_str();
        }
        bool storable = text.size() <= vrsLongestKey;
        switch (op % 5) {
        case 0: {
            std::string value(in.Byte() % 24, static_cast<char>(in.Byte()));
            VRSResult result = slots->Set(dictionary, key, static_cast<uint32>(value.size()), value.data());
            if (result == vrsOK) {
                FUZZ_CHECK(storable);
                model[text] = value;
            } else {
                // A key over the limit has to answer vrsNoMemory, the same as a failed allocation.
                FUZZ_CHECK(result == vrsNoMemory);
            }
            break;
        }
        case 1: {
            uint32 length = 0;
            // A null buffer asks for the length alone; the second call passes that length as its
            // room and takes the bytes.
            VRSResult result = slots->Get(dictionary, key, &length, nullptr);
            auto entry = model.find(text);
            if (result == vrsOK) {
                FUZZ_CHECK(entry != model.end() && length == entry->second.size());
                std::string value(length, '\0');
                uint32 room = length;
                FUZZ_CHECK(slots->Get(dictionary, key, &room, &value[0]) == vrsOK);
                FUZZ_CHECK(value == entry->second);
            } else if (result == vrsKeyAbsent) {
                FUZZ_CHECK(entry == model.end());
            } else {
                FUZZ_CHECK(result == vrsNoMemory);
            }
            break;
        }
        case 2: {
            VRSResult result = slots->Remove(dictionary, key);
            auto entry = model.find(text);
            if (result == vrsOK) {
                FUZZ_CHECK(entry != model.end());
                model.erase(entry);
            } else if (result == vrsKeyAbsent) {
                FUZZ_CHECK(entry == model.end());
            } else {
                FUZZ_CHECK(result == vrsNoMemory);
            }
            break;
        }
        case 3: {
            const char* answer = slots->Find(dictionary, key);
            FUZZ_CHECK(answer && text == answer);
            auto earlier = found.find(text);
            if (earlier != found.end()) {
                // The pointer for a text must not change for the dictionary's whole life: found is
                // kept through Remove and Clear.
                FUZZ_CHECK(earlier->second == answer);
            } else if (answer != key) {
                // An answer equal to key is not recorded, as key may point into text, which ends
                // with this pass of the loop.
                found[text] = answer;
                stored.push_back(answer);
            }
            break;
        }
        default:
            if (in.Byte() % 8 == 0) {
                FUZZ_CHECK(slots->Clear(dictionary) == vrsOK);
                model.clear();
            }
            break;
        }
    }
    // A count of 0 shows that nothing else held the dictionary, so all its memory must be back
    // right after.
    FUZZ_CHECK(VRSRelease(dictionary) == 0);
    FUZZ_CHECK(memory.live.empty());
    return 0;
}
