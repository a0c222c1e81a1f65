// String tables: chained buckets over a node list, strings in blocks that
// never move.
#include "pdflib/core/QSStrTable.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"

namespace {

// Interns zero-terminated strings, giving equal text one 16-bit index, and keeps a process-wide
// atom table built the same way. A lookup hashes the text to a bucket head and follows links by
// node number; on a miss, the bucket it reports goes to the add, which copies the text into a
// block, lists the pointer and links a node. The atom table starts either by adding the predefined
// names or by copying a kept image. A wish for an image must come before the start that is to use
// it, and string pointers last only until their table is freed.
constexpr uint16_t kDescriptorStep = 8;
constexpr int32_t kDefaultBlockSize = 2176;

// h = (h * 32 + c) mod bucketCount over the bytes. The residue is the same
// when the remainder is taken only before the sum could pass 32 bits.
uint16_t Hash(const char* string, uint16_t bucketCount)
{
    // With 523 buckets "ab" gives 97 * 32 + 98 = 3202, and 3202 mod 523 is bucket 64.
    uint32_t h = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(string); *c; ++c) {
        // Below 2^26, h * 32 stays under 2^31, so the next byte still fits; from 2^26 up the
        // remainder is taken first.
        if (h >> 26)
            h %= bucketCount;
        h = h * 32 + *c;
    }
    return static_cast<uint16_t>(h % bucketCount);
}

QSStrNode* Node(const QSStrTable* table, uint32_t number)
{
    return static_cast<QSStrNode*>(QSListItem(table->nodes, number));
}

char* NewBlock(uint32_t size)
{
    return static_cast<char*>(QSMemCallocOrRaise(1, size));
}

QSStrTable* gAtoms = nullptr;

// An image's nodes suit only a table with this many buckets, because a name's head is its hash
// modulo this number.
constexpr int32_t kAtomBuckets = 523;
constexpr int32_t kAtomEntries = 1024;
constexpr int32_t kAtomFirstBlock = 8192;
constexpr int32_t kAtomLaterBlock = 4096;

// The atom table as a finished start left it, kept for the process in the
// run time's heap: a later start with the same key begins from a copy of
// it, the same names under the same numbers, instead of adding each name
// again.
struct AtomImage {
    uint32_t key;
    uint32_t lineage;               // the table it was taken from
    std::vector<QSStrNode> nodes;   // bucket heads, then chain nodes
    // Offsets instead of pointers let the strings be laid into a new block at any address.
    std::vector<uint32_t> offsets;  // each string's start in strings
    std::string strings;            // every string with its zero
};
std::unique_ptr<const AtomImage> gImage;
bool gImageWanted = false;
uint32_t gWantedKey = 0;
bool gFromImage = false;
// Which table the atoms stand in: a new number for each table made afresh,
// the image's for a table begun from it.
uint32_t gLineage = 0, gLineages = 0;

QSStrTable* TableFromImage(const AtomImage& image)
{
    const uint32_t count = static_cast<uint32_t>(image.offsets.size());
    const uint32_t bytes = static_cast<uint32_t>(image.strings.size());
    // One first block takes all the image's strings and leaves 4096 bytes for names added later.
    QSStrTable* table = QSStrTableNew(kAtomBuckets, count > kAtomEntries ? count : kAtomEntries,
                                      static_cast<int32_t>(bytes) + kAtomLaterBlock, kAtomLaterBlock);
    QSGuard guard;
    try {
        QSListSetCount(table->nodes, static_cast<uint32_t>(image.nodes.size()));
        // Links are node numbers, so the chains hold as copied; this also overwrites the empty
        // heads the new table was given.
        memcpy(table->nodes->storage, image.nodes.data(), image.nodes.size() * sizeof(QSStrNode));
        char* block = table->descriptors[0].block;
        memcpy(block, image.strings.data(), bytes);
        // Later strings are placed after the image's, in the same block.
        table->descriptors[0].used = bytes;
        QSListSetCount(table->entries, count);
        const char** entries = reinterpret_cast<const char**>(table->entries->storage);
        for (uint32_t i = 0; i < count; ++i)
            entries[i] = block + image.offsets[i];
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSStrTableFree(table);
        QSRaise(code);
    }
    return table;
}

}  // namespace

QSStrTable* QSStrTableNew(int32_t bucketCount, int32_t initialEntries, int32_t firstBlockSize,
                          int32_t laterBlockSize)
{
    if (bucketCount < 1 || bucketCount > 0xFFFF)
        QSRaise(kQSErrBadParm);
    if (initialEntries < 1)
        initialEntries = 64;
    if (firstBlockSize < 1)
        firstBlockSize = kDefaultBlockSize;
    if (laterBlockSize < 1)
        laterBlockSize = kDefaultBlockSize;
    // Null until the first allocation succeeds, so the handler below can free whatever part was
    // built.
    QSStrTable* table = nullptr;
    QSGuard guard;
    try {
        table = static_cast<QSStrTable*>(QSMemCallocOrRaise(1, sizeof(QSStrTable)));
        table->bucketCount = static_cast<uint16_t>(bucketCount);
        table->laterBlockSize = static_cast<uint32_t>(laterBlockSize);
        table->nodes = QSListNewSized(sizeof(QSStrNode), 0, bucketCount * 2, 32);
        QSListSetCount(table->nodes, static_cast<uint32_t>(bucketCount));
        // All bytes 0xFF make both fields of a head 0xFFFF, which is kQSStrNone: an empty bucket.
        memset(table->nodes->storage, 0xFF, static_cast<size_t>(bucketCount) * sizeof(QSStrNode));
        table->entries = QSListNewPointers(initialEntries, 64);
        table->descriptors =
            static_cast<QSStrBlock*>(QSMemCallocOrRaise(kDescriptorStep, sizeof(QSStrBlock)));
        table->descriptorCapacity = kDescriptorStep;
        table->descriptors[0].size = static_cast<uint32_t>(firstBlockSize);
        table->descriptors[0].block = NewBlock(static_cast<uint32_t>(firstBlockSize));
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSStrTableFree(table);
        QSRaise(code);
    }
    return table;
}

// Answers the string's index or kQSStrNone. The bucket is filled in either way, so a caller that
// misses can pass it to QSStrTableAdd without hashing again.
uint16_t QSStrTableFind(const QSStrTable* table, const char* string, uint16_t* bucket)
{
    const uint16_t head = Hash(string, table->bucketCount);
    if (bucket)
        *bucket = head;
    const QSStrNode* node = Node(table, head);
    // Only a head can lack an index; a chain node is made with one.
    if (node->index == kQSStrNone)
        return kQSStrNone;
    for (;;) {
        if (strcmp(string, QSStrTableGetString(table, node->index)) == 0)
            return node->index;
        if (node->next == kQSStrNone)
            return kQSStrNone;
        node = Node(table, node->next);
    }
}

// Copies the string with its zero into the current block, without listing it in entries. The copy
// stays put even when the descriptor array is reallocated, since that array holds only the blocks'
// addresses.
const char* QSStrTableCopyString(QSStrTable* table, const char* string)
{
    const uint32_t length = static_cast<uint32_t>(strlen(string)) + 1;
    QSStrBlock* current = &table->descriptors[table->current];
    // A string that would fill the block exactly also moves on: with 4090 of 4096 bytes used, a
    // length of 6 starts a new block. The old block's remainder stays unused.
    if (current->used + length >= current->size) {
        if (table->current + 1u >= table->descriptorCapacity) {
            const uint32_t capacity = table->descriptorCapacity + kDescriptorStep;
            // The capacity is kept in 16 bits, so growth in steps of 8 ends at 65528.
            if (capacity > 0xFFFF)
                QSRaise(kQSErrListOverflow);
            QSStrBlock* grown = static_cast<QSStrBlock*>(
                QSMemReallocOrRaise(table->descriptors, capacity * static_cast<uint32_t>(sizeof(QSStrBlock))));
            // The added descriptors need null blocks because QSStrTableFree goes through the whole
            // capacity, not just those in use.
            memset(grown + table->descriptorCapacity, 0, kDescriptorStep * sizeof(QSStrBlock));
            table->descriptors = grown;
            table->descriptorCapacity = static_cast<uint16_t>(capacity);
        }
        // A string longer than the usual block gets a block of exactly its own length.
        const uint32_t size = length > table->laterBlockSize ? length : table->laterBlockSize;
        QSStrBlock* next = &table->descriptors[table->current + 1];
        next->block = NewBlock(size);
        next->size = size;
        next->used = 0;
        // Advanced only once the block exists, so a raise in the allocation leaves the table on
        // its old block.
        ++table->current;
        current = next;
    }
    char* copy = current->block + current->used;
    memcpy(copy, string, length);
    current->used += length;
    return copy;
}

// Does not look for a duplicate: the caller must have missed in QSStrTableFind and must pass the
// bucket it gave, or later lookups will search another chain.
uint16_t QSStrTableAdd(QSStrTable* table, const char* string, uint16_t bucket)
{
    if (bucket >= table->bucketCount)
        QSRaise(kQSErrBadParm);
    // Room for the chain node first, so that a string is never listed unlinked.
    const bool chained = Node(table, bucket)->index != kQSStrNone;
    if (chained && table->nodes->count >= table->nodes->capacity)
        QSListGrow(table->nodes);
    const char* copy = QSStrTableCopyString(table, string);
    // If this raises, the copy merely takes up room in its block until the table is freed.
    const uint16_t index = QSListAppend(table->entries, &copy);
    QSStrNode* node = Node(table, bucket);
    if (!chained) {
        node->index = index;
        return index;
    }
    // Heads occupy the numbers below bucketCount, so with 523 buckets the first chain node is
    // number 523.
    uint16_t last = bucket;
    while (Node(table, last)->next != kQSStrNone)
        last = Node(table, last)->next;
    const QSStrNode added{index, kQSStrNone};
    const uint16_t number = QSListAppend(table->nodes, &added);
    // Linked last, when the node already holds its index and an end mark, so the chain is never
    // left pointing at a missing node.
    Node(table, last)->next = number;
    return index;
}

const char* QSStrTableGetString(const QSStrTable* table, uint16_t index)
{
    return static_cast<const char*>(QSListPointer(table->entries, index));
}

uint32_t QSStrTableCount(const QSStrTable* table)
{
    return table->entries->count;
}

// Also takes a table that QSStrTableNew left half built, whose later fields are still null.
void QSStrTableFree(QSStrTable* table)
{
    if (!table)
        return;
    QSListFree(table->entries);
    if (table->descriptors)
        for (uint32_t i = 0; i < table->descriptorCapacity; ++i)
            QSMemFree(table->descriptors[i].block);
    QSMemFree(table->descriptors);
    QSListFree(table->nodes);
    QSMemFree(table);
}

void QSAtomTableInit()
{
    const bool wanted = gImageWanted;
    // The wish serves one start only, and is used up even if this call raises.
    gImageWanted = false;
    if (gAtoms)
        QSRaise(kQSErrBadParm);
    gFromImage = false;
    if (wanted && gImage && gImage->key == gWantedKey) {
        gAtoms = TableFromImage(*gImage);
        gFromImage = true;
        gLineage = gImage->lineage;
        return;
    }
    gLineage = ++gLineages;
    QSStrTable* table = QSStrTableNew(kAtomBuckets, kAtomEntries, kAtomFirstBlock, kAtomLaterBlock);
    QSGuard guard;
    try {
        for (const char* name : kQSPredefinedAtoms) {
            uint16_t bucket;
            // A name repeated in the list would get no second number, and those after it would be
            // numbered below their array position.
            if (QSStrTableFind(table, name, &bucket) == kQSStrNone)
                QSStrTableAdd(table, name, bucket);
        }
    } catch (const QSException&) {
        guard.Pop();
        const QSErrorCode code = QSGetExcErrorCode();
        QSStrTableFree(table);
        QSRaise(code);
    }
    // Published only when complete; a failed start leaves no atom table.
    gAtoms = table;
}

QSAtom QSAtomFromString(const char* string)
{
    if (!gAtoms || !string)
        QSRaise(kQSErrBadParm);
    uint16_t bucket;
    const uint16_t index = QSStrTableFind(gAtoms, string, &bucket);
    return index != kQSStrNone ? index : QSStrTableAdd(gAtoms, string, bucket);
}

// Answers an empty string, not null, for no table, kQSAtomNone or a number out of range.
const char* QSAtomGetString(QSAtom atom)
{
    if (atom == kQSAtomNone || !gAtoms || atom >= gAtoms->entries->count)
        return "";
    return QSStrTableGetString(gAtoms, atom);
}

void QSAtomTableFree()
{
    QSStrTableFree(gAtoms);
    gAtoms = nullptr;
    gFromImage = false;
}

void QSAtomTableWantImage(uint32_t key)
{
    gImageWanted = true;
    gWantedKey = key;
}

void QSAtomTableKeepImage(uint32_t key)
{
    // Names added after the first keep are therefore not in the image.
    if (!gAtoms || gImage)
        return;
    try {
        std::unique_ptr<AtomImage> image(new AtomImage);
        image->key = key;
        image->lineage = gLineage;
        const QSStrNode* nodes = static_cast<const QSStrNode*>(QSListItem(gAtoms->nodes, 0));
        image->nodes.assign(nodes, nodes + gAtoms->nodes->count);
        image->offsets.reserve(gAtoms->entries->count);
        for (uint32_t i = 0; i < gAtoms->entries->count; ++i) {
            const char* text = QSStrTableGetString(gAtoms, static_cast<uint16_t>(i));
            // The offset is taken before the append: after "ab" at 0, which takes 3 bytes with its
            // zero, the next string starts at 3.
            image->offsets.push_back(static_cast<uint32_t>(image->strings.size()));
            image->strings.append(text, strlen(text) + 1);
        }
        // Handed over only when whole, so running out of memory leaves no partial image.
        gImage = std::move(image);
    } catch (const std::bad_alloc&) {
        // Without room for the image each start adds its names as the first did.
    }
}

// A table already begun from the image is unaffected, as it holds its own copies.
void QSAtomTableDropImage()
{
    gImage.reset();
}

bool QSAtomTableFromImage()
{
    return gAtoms && gFromImage;
}

uint32_t QSAtomTableLineage()
{
    return gLineage;
}

// The answer belongs to the current atom table and ends with it. For an image of 700 names, atoms
// 0 to 699 of its lineage are answered by number alone; 700 and up were added later and may differ
// between tables.
const char* QSAtomKeptText(QSAtom atom, uint32_t lineage, const char* text)
{
    // A number the image's table gave, before the image was taken, names
    // the same text in every table begun from the image.
    if (gFromImage && gAtoms && gImage && lineage == gImage->lineage && atom < gImage->offsets.size())
        return QSStrTableGetString(gAtoms, atom);
    // Outside that range or lineage the number is only a hint, so the text is compared before it
    // is used.
    if (gFromImage && gAtoms && atom < gAtoms->entries->count) {
        const char* known = QSStrTableGetString(gAtoms, atom);
        if (strcmp(known, text) == 0)
            return known;
    }
    // Looks the text up by hash, adding it if it is new; this raises when there is no atom table.
    return QSAtomGetString(QSAtomFromString(text));
}

QSStrTable* QSAtomTable()
{
    return gAtoms;
}
