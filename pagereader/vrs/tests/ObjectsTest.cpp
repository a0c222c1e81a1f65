// The object model through the exported factories: reference counting,
// the factories' failure path, Query, and the dictionary against a map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "pagereader/vrs/VRSDictionary.h"
#include "pagereader/vrs/VRSServers.h"
#include "pagereader/vrs/tests/TestKit.h"

using vrstest::CountingMemory;

namespace {

struct Dictionary {
    CountingMemory memory;
    VRSDictionary* dictionary = nullptr;
    Dictionary() { EXPECT_EQ(VRSNewDictionary(memory.server(), &dictionary), vrsOK); }
    ~Dictionary()
    {
        if (dictionary) {
            EXPECT_EQ(VRSRelease(dictionary), 0);
        }
        EXPECT_TRUE(memory.live.empty()) << memory.live.size() << " blocks left";
        EXPECT_EQ(memory.references(), 1);
        EXPECT_FALSE(memory.foreignFree);
    }
    const VRSDictionaryTable* operator->() const { return static_cast<const VRSDictionaryTable*>(dictionary->head.table); }
    VRSResult Set(const char* key, const std::string& value)
    {
        return (*this)->Set(dictionary, key, static_cast<uint32>(value.size()), value.data());
    }
    VRSResult Get(const char* key, std::string& value)
    {
        uint32 size = 0;
        VRSResult result = (*this)->Get(dictionary, key, &size, nullptr);
        if (result != vrsOK) return result;
        value.assign(size, '\0');
        return (*this)->Get(dictionary, key, &size, &value[0]);
    }
};

// Red-black rules: no red node has a red child, every path down has the
// same number of black nodes, and keys are in order. Answers the black height.
int CheckTree(const VRSDictionary* dictionary, const VRSTreeNode* node, const char* low, const char* high, int& count)
{
    if (node == dictionary->sentinel) return 1;
    ++count;
    if (low) {
        EXPECT_LT(strcmp(low, node->key), 0);
    }
    if (high) {
        EXPECT_LT(strcmp(node->key, high), 0);
    }
    if (node->flags & vrsNodeRed) {
        EXPECT_FALSE(node->left->flags & vrsNodeRed) << node->key;
        EXPECT_FALSE(node->right->flags & vrsNodeRed) << node->key;
    }
    int left = CheckTree(dictionary, node->left, low, node->key, count);
    int right = CheckTree(dictionary, node->right, node->key, high, count);
    EXPECT_EQ(left, right) << "black heights differ below " << node->key;
    return left + !(node->flags & vrsNodeRed);
}

TEST(Dictionary, ValuesByCase)
{
    Dictionary d;
    std::string value;
    // An empty value is present: Get answers size 0, Remove once succeeds.
    EXPECT_EQ(d->Set(d.dictionary, "empty", 0, nullptr), vrsOK);
    uint32 size = 99;
    EXPECT_EQ(d->Get(d.dictionary, "empty", &size, nullptr), vrsOK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(d->Remove(d.dictionary, "empty"), vrsOK);
    EXPECT_EQ(d->Remove(d.dictionary, "empty"), vrsKeyAbsent);

    // A short buffer gets what fits and learns the whole length.
    std::string twenty = "0123456789abcdefghij";
    ASSERT_EQ(d.Set("twenty", twenty), vrsOK);
    char four[8] = "-------";
    size = 4;
    EXPECT_EQ(d->Get(d.dictionary, "twenty", &size, four), vrsOK);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(std::string(four), "0123---");

    // Same length overwritten in place, another length replaced.
    ASSERT_EQ(d.Set("twenty", "ABCDEFGHIJKLMNOPQRST"), vrsOK);
    ASSERT_EQ(d.Get("twenty", value), vrsOK);
    EXPECT_EQ(value, "ABCDEFGHIJKLMNOPQRST");
    ASSERT_EQ(d.Set("twenty", "xyz"), vrsOK);
    ASSERT_EQ(d.Get("twenty", value), vrsOK);
    EXPECT_EQ(value, "xyz");

    // An unknown key answers 1028 and is stored (as a key, not a value).
    int32 before = d.dictionary->keys;
    EXPECT_EQ(d->Get(d.dictionary, "never set", &size, four), vrsKeyAbsent);
    EXPECT_EQ(d.dictionary->keys, before + 1);
    EXPECT_EQ(d->Remove(d.dictionary, "never set"), vrsKeyAbsent);

    // Clear drops every value but no key.
    ASSERT_EQ(d.Set("a", "1"), vrsOK);
    EXPECT_EQ(d->Clear(d.dictionary), vrsOK);
    EXPECT_EQ(d.Get("a", value), vrsKeyAbsent);
    EXPECT_EQ(d.Get("twenty", value), vrsKeyAbsent);
}

TEST(Dictionary, KeyLengthsAndPools)
{
    Dictionary d;
    std::string longest(vrsLongestKey, 'k');
    EXPECT_EQ(d.Set(longest.c_str(), "v"), vrsOK);
    std::string value;
    EXPECT_EQ(d.Get(longest.c_str(), value), vrsOK);
    std::string tooLong(vrsLongestKey + 1, 'k');
    EXPECT_EQ(d.Set(tooLong.c_str(), "v"), vrsNoMemory);
    EXPECT_EQ(d->Find(d.dictionary, tooLong.c_str()), tooLong.c_str());
    // The 1023-character key filled the block inside the object: the next
    // key goes to a 1036-byte block from the memory server.
    EXPECT_EQ(d.dictionary->pools, &d.dictionary->firstPool);
    ASSERT_EQ(d.Set("next", "v"), vrsOK);
    ASSERT_NE(d.dictionary->pools, &d.dictionary->firstPool);
    EXPECT_EQ(d.memory.live.at(d.dictionary->pools), 1036u);
}

TEST(Dictionary, FoundKeysAreStableAndExact)
{
    Dictionary d;
    const char* found = d->Find(d.dictionary, vrsKeyStreamPageNum);
    EXPECT_EQ(d->Find(d.dictionary, vrsKeyStreamPageNum), found);
    EXPECT_NE(found, static_cast<const char*>(vrsKeyStreamPageNum));
    EXPECT_EQ(d->Find(d.dictionary, found), found);
    int32 page = 7;
    ASSERT_EQ(d->Set(d.dictionary, found, 4, &page), vrsOK);
    int32 read = 0;
    uint32 size = 4;
    ASSERT_EQ(d->Get(d.dictionary, vrsKeyStreamPageNum, &size, &read), vrsOK);
    EXPECT_EQ(read, 7);

    // A pointer into the middle of a stored key is another key; setting it
    // leaves the stored key's text as it was.
    const char* middle = found + 3;  // "KeyStreamPageNum"
    ASSERT_EQ(d.Set(middle, "other value"), vrsOK);
    EXPECT_STREQ(found, vrsKeyStreamPageNum);
    EXPECT_STREQ(d->Find(d.dictionary, "KeyStreamPageNum"), "KeyStreamPageNum");
    EXPECT_NE(d->Find(d.dictionary, "KeyStreamPageNum"), middle);
    read = 0;
    ASSERT_EQ(d->Get(d.dictionary, found, &size, &read), vrsOK);
    EXPECT_EQ(read, 7);
}

TEST(Dictionary, RandomKeysAgainstMap)
{
    Dictionary d;
    std::map<std::string, std::string> model;
    std::mt19937 random(42);
    for (int i = 0; i < 10000; ++i) {
        std::string key = "k" + std::to_string(random() % 6000) + std::string(random() % 5, 'x');
        std::string value(random() % 9, static_cast<char>('a' + i % 26));
        switch (random() % 4) {
        case 0:
        case 1:
            ASSERT_EQ(d.Set(key.c_str(), value), vrsOK);
            model[key] = value;
            break;
        case 2: {
            auto found = model.find(key);
            EXPECT_EQ(d->Remove(d.dictionary, key.c_str()), found == model.end() ? vrsKeyAbsent : vrsOK);
            if (found != model.end()) model.erase(found);
            break;
        }
        default: {
            std::string read;
            auto found = model.find(key);
            ASSERT_EQ(d.Get(key.c_str(), read), found == model.end() ? vrsKeyAbsent : vrsOK) << key;
            if (found != model.end()) {
                EXPECT_EQ(read, found->second);
            }
        }
        }
    }
    for (auto& entry : model) {
        std::string read;
        ASSERT_EQ(d.Get(entry.first.c_str(), read), vrsOK);
        EXPECT_EQ(read, entry.second);
    }
    int count = 0;
    const VRSTreeNode* root = d.dictionary->top->right;
    EXPECT_FALSE(root->flags & vrsNodeRed);
    CheckTree(d.dictionary, root, nullptr, nullptr, count);
    EXPECT_EQ(count, d.dictionary->keys);
}

TEST(Objects, ReleaseAndFactoryFailures)
{
    CountingMemory memory;
    VRSIdleServer* idle = VRSNewStdIdleServer(memory.server());
    ASSERT_NE(idle, nullptr);
    const void* idleTable = idle->head.table;
    EXPECT_EQ(memory.references(), 2);
    EXPECT_EQ(VRSAddReference(idle), 2);
    EXPECT_EQ(VRSRelease(idle), 1);
    EXPECT_EQ(static_cast<const VRSIdleServerTable*>(idle->head.table)->Idle(idle, 1, 2), vrsOK);
    EXPECT_EQ(VRSRelease(idle), 0);
    EXPECT_TRUE(memory.live.empty());
    EXPECT_EQ(memory.references(), 1);

    // Release at count 0 frees nothing.
    VRSIdleServer held{};
    held.head = VRSObject{idleTable, 0, memory.server()};
    uint32 frees = memory.frees;
    EXPECT_EQ(VRSRelease(&held), 0);
    EXPECT_EQ(memory.frees, frees);

    // Query answers nothing, with and without an out pointer.
    VRSDictionary* dictionary = nullptr;
    ASSERT_EQ(VRSNewDictionary(memory.server(), &dictionary), vrsOK);
    void* out = &held;
    EXPECT_EQ(static_cast<uint32>(VRSSlots(dictionary)->Query(dictionary, &vrsIdHostFont, &out)), vrsQueryUnknown);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(VRSRelease(dictionary), 0);

    // A set-up that fails gives its block back and the memory server's reference.
    auto failing = [](size_t) -> void* { return nullptr; };
    vrsGeneralAllocate = failing;
    dictionary = reinterpret_cast<VRSDictionary*>(&held);
    EXPECT_EQ(VRSNewDictionary(memory.server(), &dictionary), vrsNoMemory);
    vrsGeneralAllocate = malloc;
    EXPECT_EQ(dictionary, nullptr);
    EXPECT_TRUE(memory.live.empty());
    EXPECT_EQ(memory.references(), 1);
    // No block at all: NULL.
    memory.succeedFor = 0;
    EXPECT_EQ(VRSNewStdIdleServer(memory.server()), nullptr);
    EXPECT_EQ(VRSNewDictionary(memory.server(), &dictionary), vrsNoMemory);
    EXPECT_EQ(VRSNewDictionary(nullptr, &dictionary), vrsBadArgument);
    EXPECT_EQ(memory.references(), 1);
}

TEST(Objects, Identifiers)
{
    // The words of the first identifier, byte for byte as the text form gives them.
    const uint8 bytes[16] = {0x00, 0x71, 0x56, 0xF5, 0x9E, 0x7B, 0xD0, 0x11,
                             0x8D, 0x60, 0x00, 0xA0, 0x24, 0x84, 0x52, 0xA1};
    EXPECT_EQ(memcmp(&vrsIdHostFont, bytes, 16), 0);
    EXPECT_EQ(vrsIdParserPDF.words[0], 0xF5567201u);
    uint32 version = 0;
    EXPECT_EQ(VRSGetVersion(&version), vrsOK);
    EXPECT_EQ(version, 0x10519u);
    EXPECT_EQ(VRSGetVersion(nullptr), vrsOK);
}

}  // namespace
