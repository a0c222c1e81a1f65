// Objects made and changed by arbitrary steps while the store drops and
// reads them back (at the smallest budget, or with a purge at every
// charge), checked against a plain model: every value, every element's
// identity, and nothing lost. A disagreement aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/objects/TavDoc.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/fuzz/FuzzSupport.h"

namespace {

// Given to TavStoreInit, so that what the store swaps out goes to a file in memory and not to the
// disk.
void MemoryTempFile(const QSFileSys** fileSys, QSPath* path)
{
    *fileSys = QSMemFileSys();
    *path = QSMemFileSysPath("swap-fuzz-temp");
}

// A model node: an integer, a string, an array or a dictionary.
struct Node {
    TavType type;
    TavObj obj;
    int32_t integer = 0;
    std::string bytes;
    // Runs parallel to `values`: both grow together, and a slot's integer counts only where its
    // element is -1.
    std::vector<int> elements;    // node indexes (-1: the integer in `values`)
    std::vector<int32_t> values;  // integers stored in place of elements
    std::map<QSAtom, int> entries;
    // A key is in `entries` or here, not in both: putting a node erases the integer, and an
    // integer is not put over a node.
    std::map<QSAtom, int32_t> entryValues;
    bool direct = false;
    // Set to a node that already exists, so it is lower than the node's own index and a walk up
    // the containers must end.
    int container = -1;  // node index, direct composites only; -2 replaced
    bool dead = false;   // freed: every handle reads null
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    // Gives 0 past the end, so a step begun on the last byte still runs, with zero arguments.
    uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

using fuzzsupport::Check;

// Counts levels up to the indirect object that holds the node: 1 for an indirect object, 2 for a
// direct one inside it. A replaced node's -2 also ends the walk.
uint32_t Depth(const std::vector<Node>& nodes, int index)
{
    uint32_t depth = 1;
    for (int at = index; at >= 0 && nodes[at].direct; at = nodes[at].container)
        ++depth;
    return depth;
}

// Compares one node with its model and does not descend: children are compared by identity only,
// and their own contents are checked when they are verified themselves.
void Verify(const std::vector<Node>& nodes, int index)
{
    const Node& node = nodes[index];
    if (node.dead) {
        Check(TavObjGetType(node.obj) == TavNull);
        return;
    }
    Check(TavObjGetType(node.obj) == node.type);
    switch (node.type) {
    case TavInteger:
        Check(TavIntegerValue(node.obj) == node.integer);
        break;
    case TavString: {
        uint32_t length = 0;
        const uint8_t* bytes = TavStringValue(node.obj, &length);
        Check(std::string(reinterpret_cast<const char*>(bytes), length) == node.bytes);
        break;
    }
    case TavArray: {
        // The length is compared first, so the loop's indexes are valid in the store's array too.
        Check(TavArrayLength(node.obj) == node.elements.size());
        for (size_t i = 0; i < node.elements.size(); ++i) {
            const TavObj element = TavArrayGet(node.obj, static_cast<int32_t>(i));
            if (node.elements[i] < 0)
                Check(TavIntegerValue(element) == node.values[i]);
            else
                Check(TavObjEqual(element, nodes[node.elements[i]].obj) != 0);
        }
        break;
    }
    case TavDict:
        for (const auto& entry : node.entries)
            Check(TavObjEqual(TavDictGet(node.obj, entry.first), nodes[entry.second].obj) != 0);
        for (const auto& entry : node.entryValues)
            Check(TavIntegerValue(TavDictGet(node.obj, entry.first)) == entry.second);
        break;
    default:
        break;
    }
}

// Applies up to 400 steps of three bytes each, changing the store and the model together. Nodes
// are never removed from the vector, only marked, so that indexes held in other nodes stay valid.
void Run(Reader& in)
{
    TavDoc* doc = TavDocNew(in.Byte() & 1);
    std::vector<Node> nodes;
    // Chooses among the live nodes, or the live arrays and dictionaries, and gives -1 if there are
    // none. With candidates 0, 2 and 5, a byte of 7 takes 7 % 3 = 1, node 2.
    auto pick = [&](uint32_t byte, bool composite) {
        std::vector<int> candidates;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].dead && (!composite || nodes[i].type == TavArray || nodes[i].type == TavDict))
                candidates.push_back(static_cast<int>(i));
        }
        return candidates.empty() ? -1 : candidates[byte % candidates.size()];
    };
    for (int steps = 0; in.More() && steps < 400; ++steps) {
        const uint32_t op = in.Byte() % 8;
        const uint32_t a = in.Byte();
        const uint32_t b = in.Byte();
        // Until two objects exist, each step makes one, whatever its operation.
        if (op == 0 || nodes.size() < 2) {
            // A new indirect object.
            Node node;
            switch (a % 4) {
            case 0:
                node.type = TavInteger;
                // The arithmetic is unsigned and wraps below zero; the cast brings it back, so b =
                // 0 gives -5000.
                node.integer = static_cast<int32_t>(b * 1000 - 5000);
                node.obj = TavNewInteger(doc, 1, node.integer);
                break;
            case 1:
                node.type = TavString;
                node.bytes = std::string(b % 200, static_cast<char>(a));
                node.obj = TavNewString(doc, 1, node.bytes.data(), static_cast<int32_t>(node.bytes.size()));
                break;
            case 2:
                node.type = TavArray;
                // The number is not a length: the model starts with no elements, and Verify
                // expects the array to be empty as well.
                node.obj = TavNewArray(doc, 1, static_cast<int32_t>(b % 5));
                break;
            default:
                node.type = TavDict;
                node.obj = TavNewDict(doc, 1, static_cast<int32_t>(b % 3));
                break;
            }
            nodes.push_back(node);
        } else if (op == 1) {
            // A new direct composite or string, into a container.
            const int parent = pick(a, true);
            // Keeps nesting at 200 levels or fewer, which the walk of 300 hops in the freeing step
            // relies on.
            if (parent < 0 || Depth(nodes, parent) >= 200)
                continue;
            Node node;
            node.direct = true;
            node.container = parent;
            if (b % 3 == 0) {
                node.type = TavString;
                node.bytes = std::string(1 + b % 40, static_cast<char>(b));
                node.obj = TavNewString(doc, 0, node.bytes.data(), static_cast<int32_t>(node.bytes.size()));
            } else {
                node.type = b % 3 == 1 ? TavArray : TavDict;
                node.obj = node.type == TavArray ? TavNewArray(doc, 0, 1) : TavNewDict(doc, 0, 1);
            }
            const int index = static_cast<int>(nodes.size());
            nodes.push_back(node);
            // Taken after the push_back, which may move the nodes and would leave an earlier
            // reference dangling.
            Node& p = nodes[parent];
            if (p.type == TavArray) {
                TavArrayPut(p.obj, static_cast<int32_t>(p.elements.size()), node.obj);
                p.elements.push_back(index);
                p.values.push_back(0);
            } else {
                const QSAtom key = static_cast<QSAtom>(100 + a % 8);
                // The mark must be set before the entry is overwritten, while the old node's index
                // is still known. It also cuts the old node from its former ancestors, so freeing
                // them does not mark it dead.
                if (p.entries.count(key))
                    nodes[p.entries[key]].container = -2;  // replaced: out of the model's checks
                p.entryValues.erase(key);
                TavDictPut(p.obj, key, node.obj);
                p.entries[key] = index;
            }
        } else if (op == 2) {
            // An integer into a container.
            const int target = pick(a, true);
            if (target < 0)
                continue;
            Node& t = nodes[target];
            const int32_t value = static_cast<int32_t>(a * 257 + b);
            if (t.type == TavArray) {
                // Picks an existing slot or the one just past the end. With 3 elements, b = 5
                // gives slot 1 and b = 7 gives 3, an append.
                const size_t at = t.elements.empty() ? 0 : b % (t.elements.size() + 1);
                if (at < t.elements.size() && t.elements[at] >= 0)
                    continue;  // composites stay where they are
                TavArrayPut(t.obj, static_cast<int32_t>(at), TavNewInteger(nullptr, 0, value));
                if (at == t.elements.size()) {
                    t.elements.push_back(-1);
                    t.values.push_back(value);
                } else {
                    t.values[at] = value;
                }
            } else {
                const QSAtom key = static_cast<QSAtom>(100 + b % 8);
                // A key that holds a node is left alone, which keeps the two maps apart.
                if (t.entries.count(key))
                    continue;
                TavDictPut(t.obj, key, TavNewInteger(nullptr, 0, value));
                t.entryValues[key] = value;
            }
        } else if (op == 3) {
            // An indirect object swapped out.
            const int target = pick(a, false);
            // The model does not change here: a later Verify must find the same value after it is
            // read back.
            if (target >= 0 && !nodes[target].direct)
                TavObjSwapOut(nodes[target].obj);
        } else if (op == 4) {
            // A dictionary's integer removed.
            const int target = pick(a, true);
            if (target < 0 || nodes[target].type != TavDict)
                continue;
            const QSAtom key = static_cast<QSAtom>(100 + b % 8);
            // erase tells whether the model had an integer under the key, so nodes are not removed
            // by this step.
            if (nodes[target].entryValues.erase(key))
                TavDictRemove(nodes[target].obj, key);
        } else if (op == 5) {
            // A purge as the memory layer would ask it.
            TavStorePurgeProc(-1, nullptr);
        } else if (op == 6) {
            const int target = pick(a, false);
            if (target >= 0 && nodes[target].container != -2)
                Verify(nodes, target);
        } else {
            // An indirect object freed with its direct descendants.
            const int target = pick(a, false);
            // Direct nodes go only with the indirect object that holds them.
            if (target < 0 || nodes[target].direct)
                continue;
            TavObjDestroyTree(nodes[target].obj, -1);
            // Walks up from each node and marks it dead if it meets the target, which includes the
            // target itself. If node 5 is in node 3 and node 3 in target 0, the walk 5, 3, 0 marks
            // node 5. Another indirect object turns to -1 and stays alive.
            for (size_t i = 0; i < nodes.size(); ++i) {
                int at = static_cast<int>(i);
                for (uint32_t hops = 0; at >= 0 && at != target && hops < 300; ++hops)
                    at = nodes[at].direct ? nodes[at].container : -1;
                if (at == target)
                    nodes[i].dead = true;
            }
        }
    }
    // Every node is checked once more while the document exists, including the dead ones, whose
    // handles must still read null.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].container != -2)
            Verify(nodes, static_cast<int>(i));
    }
    TavDocFree(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4000)
        return 0;
    QSAtomTableInit();
    TavStoreInit(MemoryTempFile, nullptr, 100000);
    // The first byte is spent on this switch, so the steps read from the second on.
    TavStoreSetPurgeEveryCharge(data[0] & 1);
    Reader in(data + 1, size - 1);
    // No step may raise: any error that gets out of Run is a failure, with its code printed first.
    if (const QSErrorCode code = QSGuarded([&] { Run(in); })) {
        fprintf(stderr, "raised 0x%08X\n", code);
        abort();
    }
    TavStoreSetPurgeEveryCharge(0);
    TavStoreTerminate();
    QSAtomTableFree();
    // Comes after the store has ended, since the store's temporary file is in this file system.
    QSMemFileSysReset();
    return 0;
}
