// The CMap builder, the merge of its runs, the compiled block layout and
// the lookup.
#include "pdflib/document/fonts/PDCMapCompiled.h"

#include <cstring>

#include "pdflib/core/QSMemory.h"
#include "pdflib/document/fonts/PDCMap.h"

namespace {

// Bits below a code of n bytes in the left-aligned form.
inline int Shift(uint32_t length) { return 32 - 8 * static_cast<int>(length); }
// The bits that the left-aligned form leaves free, set to ones: 0xFFFF for two-byte codes. Four
// bytes leave none and are handled apart, because a shift by 32 is undefined.
inline uint32_t Fill(uint32_t length) { return length >= 4 ? 0 : 0xFFFFFFFFu >> (8 * length); }
// The index of the builder list and of the compiled class: 1 for notdefs, 2 for code spaces, 0 for
// everything else.
inline uint32_t ClassOfKind(uint32_t kind)
{
    return kind == kPDCodeKindNotdef ? 1 : kind == kPDCodeKindCodeSpace ? 2 : 0;
}

PDCMapRange* NewNode(PDCMapBuilder* builder)
{
    return static_cast<PDCMapRange*>(QSBlockPoolTryAlloc(builder->nodePool));
}

// Adds at the end without sorting; overlaps are left to MergeList. After 10-20 and 30-40, adding
// 25-28 marks 30-40 as the end of a run, because 25 is not above 40, and 25-28 opens the next.
void Append(PDCMapBuilder* builder, PDCMapRangeList* list, PDCMapRange* node)
{
    node->next = nullptr;
    node->sequence = builder->sequence++;
    if (list->last) {
        // A node that does not start above the end of the one before it
        // opens a new run.
        if (node->low <= list->last->high)
            list->last->flags |= kPDRangeRunEnd;
        list->last->next = node;
    } else {
        list->first = node;
    }
    list->last = node;
    ++list->count;
}

int32_t AddNode(PDCMapBuilder* builder, uint32_t listIndex, uint32_t low, uint32_t high, uint32_t value,
                uint32_t flags)
{
    PDCMapRange* node = NewNode(builder);
    if (!node)
        return kPDCMapAddNoMemory;
    node->low = low;
    node->high = high;
    node->value = value;
    // Flags copied from compiled data can still carry the mark, as the code-space list is compiled
    // without a merge. A new node is the last of its list and must not end a run yet.
    node->flags = flags & ~kPDRangeRunEnd;
    Append(builder, &builder->lists[listIndex], node);
    return kPDCMapAddOK;
}

// Gives the nodes back to the pool one by one and leaves the list empty, so it can be filled
// again.
void FreeList(PDCMapBuilder* builder, PDCMapRangeList* list)
{
    for (PDCMapRange* node = list->first; node;) {
        PDCMapRange* next = node->next;
        QSBlockPoolRelease(builder->nodePool, node);
        node = next;
    }
    *list = PDCMapRangeList{};
}

void DestroyBuilder(PDCMapBuilder* builder)
{
    if (!builder)
        return;
    // String nodes come from QSMemAlloc and are freed singly, while the range nodes go with their
    // pool.
    for (PDCMapStringNode* node = builder->strings.first; node;) {
        PDCMapStringNode* next = node->next;
        QSMemFree(node);
        node = next;
    }
    // Guarded so that the builder itself is freed even if freeing the pool raises.
    if (builder->nodePool)
        QSGuarded([&] { QSBlockPoolFree(builder->nodePool); });
    QSMemFree(builder);
}

int32_t Unsupported(PDCMapBuilder*) { return kPDCMapAddRefused; }

const PDCMapBuilderProcs kBuilderProcs = {DestroyBuilder, PDCMapAddString, PDCMapAddRange, PDCMapSetFont,
                                          Unsupported};

// A string's position in the pool, added when no equal string is there;
// -1 when memory runs out. Positions count whole nodes.
int64_t PoolString(PDCMapStringPool* pool, const uint8_t* bytes, uint32_t length)
{
    // The length is stored in one byte, so longer strings are cut to 255 bytes.
    if (length > 255)
        length = 255;
    uint32_t nodeIndex = 0;
    for (PDCMapStringNode* node = pool->first; node; node = node->next, ++nodeIndex) {
        // Each string is a length byte followed by its bytes, so this steps from one length byte
        // to the next. "AB" then "C" are stored as 2 A B 1 C, at positions 0 and 3.
        for (uint32_t at = 0; at < node->used; at += 1u + node->bytes[at])
            if (node->bytes[at] == length && std::memcmp(node->bytes + at + 1, bytes, length) == 0)
                return static_cast<int64_t>(nodeIndex) * kPDCMapStringNodeSize + at;
    }
    PDCMapStringNode* node = pool->last;
    // A string is kept within one node; if it does not fit with its length byte, the rest of the
    // node stays unused.
    if (!node || node->used + 1 + length > kPDCMapStringNodeSize) {
        node = static_cast<PDCMapStringNode*>(QSMemAlloc(sizeof(PDCMapStringNode)));
        if (!node)
            return -1;
        node->next = nullptr;
        node->used = 0;
        if (pool->last)
            pool->last->next = node;
        else
            pool->first = node;
        pool->last = node;
        ++pool->nodeCount;
    }
    const uint32_t at = node->used;
    node->bytes[at] = static_cast<uint8_t>(length);
    std::memcpy(node->bytes + at + 1, bytes, length);
    node->used += 1 + length;
    pool->total += 1 + length;
    if (length > pool->longest)
        pool->longest = length;
    // Counts whole nodes, including unused ends, so that a position stays right when PDCMapCompile
    // copies the nodes at a fixed spacing.
    return static_cast<int64_t>(pool->nodeCount - 1) * kPDCMapStringNodeSize + at;
}

// ---- the merge: later runs win where they overlap earlier ones ---------------
// A cut node stays within one leading-byte prefix: its span is the rest.
void ResetSpan(PDCMapRange* node)
{
    // For a two-byte range from 0x81200000 to 0x8130FFFF the shift is 16 and the span 0x8130 -
    // 0x8120 = 0x10.
    const int shift = Shift(PDRangeCodeLength(node->flags));
    node->flags = (node->flags & ~kPDRangeSpanMask) | (((node->high >> shift) - (node->low >> shift)) & kPDRangeSpanMask);
}

// Moves a node's start to newLow, raising the value by the codes cut off
// (notdef values stand for their whole range).
void MoveStart(PDCMapRange* node, uint32_t newLow)
{
    const uint32_t length = PDRangeCodeLength(node->flags);
    // A two-byte range that starts at 0x8140 with value 100 and is moved to 0x8145 gets value 105.
    // A string's value is a position in the pool and must not be counted up.
    if (PDRangeKind(node->flags) != kPDCodeKindNotdef && PDRangeKind(node->flags) != kPDCodeKindString)
        node->value += (newLow >> Shift(length)) - (node->low >> Shift(length));
    node->low = newLow;
    ResetSpan(node);
}

// A list under construction. Push overwrites the node's next link, so a caller has to read that
// link first.
struct Tail {
    PDCMapRange* first = nullptr;
    PDCMapRange* last = nullptr;
    void Push(PDCMapRange* node)
    {
        node->next = nullptr;
        if (last)
            last->next = node;
        else
            first = node;
        last = node;
    }
};

// Merges two sorted runs of disjoint ranges; false when a split finds no
// memory (every node then stays owned by the pool).
bool MergeRuns(PDCMapBuilder* builder, PDCMapRange* earlier, PDCMapRange* later, PDCMapRange** merged)
{
    Tail out;
    PDCMapRange* a = earlier;
    PDCMapRange* b = later;
    while (a && b) {
        // Ranges that do not touch go out in ascending order, which keeps the result sorted and
        // disjoint.
        if (a->high < b->low) {
            PDCMapRange* next = a->next;
            out.Push(a);
            a = next;
        } else if (b->high < a->low) {
            PDCMapRange* next = b->next;
            out.Push(b);
            b = next;
        } else if (a->low < b->low) {
            // The part of a before b stays.
            if (a->high <= b->high) {
                PDCMapRange* next = a->next;
                // With a at 10-20 and b at 15-30, a is cut to 10-14. The later range b stays in
                // place, as it may overlap the next a too.
                a->high = b->low - 1;
                ResetSpan(a);
                out.Push(a);
                a = next;
            } else {
                // Here a reaches beyond b on both sides and needs a second node. With a at 10-50
                // and b at 20-30, the new node takes 10-19 and a goes on as 20-50.
                PDCMapRange* before = NewNode(builder);
                if (!before) {
                    out.Push(a);
                    out.Push(b);
                    *merged = out.first;
                    return false;
                }
                *before = *a;
                before->high = b->low - 1;
                ResetSpan(before);
                out.Push(before);
                // Now a and b start together, so the next round moves a past b (31-50 in the
                // example), and the round after that puts out b.
                MoveStart(a, b->low);
            }
        } else if (a->high <= b->high) {
            // The later range covers the whole of a, so a is dropped. Its link is read before the
            // node goes back to the pool.
            PDCMapRange* next = a->next;
            QSBlockPoolRelease(builder->nodePool, a);
            a = next;
        } else {
            // Only the part of a above b is left. The addition cannot wrap, since a->high is
            // larger than b->high in this branch.
            MoveStart(a, b->high + 1);
        }
    }
    // At most one run has nodes left; they are already sorted and lie above all that was put out.
    for (PDCMapRange* rest = a ? a : b; rest;) {
        PDCMapRange* next = rest->next;
        out.Push(rest);
        rest = next;
    }
    *merged = out.first;
    return true;
}

// Cuts a list into its runs, merges them pairwise until one is left, and
// counts the result.
bool MergeList(PDCMapBuilder* builder, PDCMapRangeList* list)
{
    if (!list->first)
        return true;
    uint32_t runCount = 0;
    // The last node closes a run without being marked, so it is counted as well.
    for (PDCMapRange* node = list->first; node; node = node->next)
        if ((node->flags & kPDRangeRunEnd) || !node->next)
            ++runCount;
    PDCMapRange** runs = static_cast<PDCMapRange**>(QSMemAlloc(runCount * sizeof(PDCMapRange*)));
    if (!runs)
        return false;
    uint32_t n = 0;
    runs[0] = list->first;
    for (PDCMapRange* node = list->first; node;) {
        // The link is cut at each run end, so the next node has to be read first.
        PDCMapRange* next = node->next;
        if (node->flags & kPDRangeRunEnd) {
            node->flags &= ~kPDRangeRunEnd;
            node->next = nullptr;
            if (next)
                runs[++n] = next;
        }
        node = next;
    }
    bool ok = true;
    while (runCount > 1) {
        uint32_t kept = 0;
        // Neighbours are merged with the older run first, so the order of age holds from round to
        // round: five runs become three, then two, then one. An odd run at the end is carried over
        // unmerged.
        for (uint32_t i = 0; i < runCount; i += 2) {
            if (i + 1 < runCount) {
                PDCMapRange* merged = nullptr;
                if (!MergeRuns(builder, runs[i], runs[i + 1], &merged))
                    ok = false;
                runs[kept++] = merged;
            } else {
                runs[kept++] = runs[i];
            }
        }
        runCount = kept;
        if (!ok)
            break;
    }
    // Whatever is left (all of it on failure) goes back into one list so
    // that the builder frees it.
    list->first = list->last = nullptr;
    // Counted anew, because merging both splits and drops nodes. PDCMapCompile sizes its blocks by
    // this count.
    list->count = 0;
    for (uint32_t i = 0; i < runCount; ++i)
        for (PDCMapRange* node = runs[i]; node;) {
            PDCMapRange* next = node->next;
            node->next = nullptr;
            if (list->last)
                list->last->next = node;
            else
                list->first = node;
            list->last = node;
            ++list->count;
            node = next;
        }
    QSMemFree(runs);
    return ok;
}

uint32_t BlocksFor(uint32_t entries)
{
    // An empty class still gets one block, which holds just the closing entry, so that the lookup
    // finds a block in every class.
    return entries == 0 ? 1 : (entries + kPDCMapBlockEntries - 1) / kPDCMapBlockEntries;
}

// First position in [0, n) whose word at stride offset is >= key.
uint32_t LowerBound(const uint32_t* words, uint32_t n, uint32_t stride, uint32_t key)
{
    // Needs the words in ascending order. It returns n when all of them are below the key, and the
    // caller must test for that.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (words[mid * stride] < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

const uint8_t* PoolBytes(const PDCMapBlockStore* store, uint32_t position)
{
    const uint32_t* head = store->blocks[0];
    // A block takes whole nodes only. This must agree with the nodes per block in PDCMapCompile,
    // or positions would lead to the wrong bytes.
    const uint32_t perBlock = (kPDCMapPoolBlockBytes / kPDCMapStringNodeSize) * kPDCMapStringNodeSize;
    const uint32_t block = position / perBlock;
    if (block >= head[kPDCMapHeadPoolCount])
        return nullptr;
    const uint32_t* words = PDCMapBlockStoreGet(store, head[kPDCMapHeadPoolFirst] + block);
    // Word 0 of a pool block is the end of its used bytes, so a position at or past it has no
    // string.
    if (!words || position % perBlock >= words[0])
        return nullptr;
    // Points at the length byte; the string's own bytes follow it.
    return reinterpret_cast<const uint8_t*>(words + 1) + position % perBlock;
}

}  // namespace

// ---- block store -------------------------------------------------------------------
PDCMapBlockStore* PDCMapBlockStoreNew()
{
    PDCMapBlockStore* store = static_cast<PDCMapBlockStore*>(QSMemAlloc(sizeof(PDCMapBlockStore)));
    // An empty store, with no blocks and a count of 0, can already be handed to
    // PDCMapBlockStoreFree.
    if (store)
        *store = PDCMapBlockStore{0, nullptr};
    return store;
}

bool PDCMapBlockStoreReserve(PDCMapBlockStore* store, uint32_t n)
{
    // The slots start as null, so a store that was only partly filled can be freed after a
    // failure.
    store->blocks = static_cast<uint32_t**>(QSMemCalloc(n, sizeof(uint32_t*)));
    store->count = store->blocks ? n : 0;
    return store->blocks != nullptr;
}

uint32_t* PDCMapBlockStoreAlloc(PDCMapBlockStore* store, uint32_t index, uint32_t bytes)
{
    if (index >= store->count)
        return nullptr;
    store->blocks[index] = static_cast<uint32_t*>(QSMemAlloc(bytes));
    return store->blocks[index];
}

void PDCMapBlockStoreFree(PDCMapBlockStore* store)
{
    if (!store)
        return;
    for (uint32_t i = 0; i < store->count; ++i)
        QSMemFree(store->blocks[i]);
    QSMemFree(store->blocks);
    QSMemFree(store);
}

// ---- builder -----------------------------------------------------------------------
PDCMapBuilder* PDCMapBuilderNew()
{
    // Zeroed memory gives empty lists, an empty string pool and font number 0.
    PDCMapBuilder* builder = static_cast<PDCMapBuilder*>(QSMemCalloc(1, sizeof(PDCMapBuilder)));
    if (!builder)
        return nullptr;
    builder->procs = &kBuilderProcs;
    // One node per block, labelled "cmap:decode:data" in the pool's
    // purpose; the pool raises only when its set-up fails.
    const QSErrorCode code = QSGuarded(
        [&] { builder->nodePool = QSBlockPoolNew(sizeof(PDCMapRange), 64, 0, 0, 0); });
    // The caller gets null and no raise when the pool cannot be made, as it does when the builder
    // cannot be allocated.
    if (code || !builder->nodePool) {
        QSMemFree(builder);
        return nullptr;
    }
    return builder;
}

// Applies to ranges and strings added from now on; nodes already in the lists keep the number in
// their flags. The mask fits it to eight bits.
void PDCMapSetFont(PDCMapBuilder* builder, uint32_t fontNumber)
{
    builder->fontNumber = fontNumber & 0xFF;
}

// Splits the range into nodes that differ only in the last code byte. The two-byte range 0x8140 to
// 0x8242 with value 100 becomes 0x8140-0x8142 from 100 and 0x8240-0x8242 from 103. After a refusal
// nothing was added; after a lack of memory the nodes made so far stay in the list.
int32_t PDCMapAddRange(PDCMapBuilder* builder, uint32_t low, uint32_t high, uint32_t codeLength, uint32_t value,
                       uint32_t valueLength, uint32_t kind)
{
    if (codeLength < 1 || codeLength > 4 || kind > kPDCodeKindCodeSpace)
        return kPDCMapAddRefused;
    // Four bytes are handled apart because shifting a 32-bit one by 32 is undefined.
    const uint32_t mask = codeLength == 4 ? 0xFFFFFFFFu : (1u << (8 * codeLength)) - 1;
    low &= mask;
    high &= mask;
    const uint32_t lowLast = low & 0xFF, highLast = high & 0xFF;
    const uint32_t listIndex = ClassOfKind(kind);
    const uint32_t flags = ((highLast - lowLast) & kPDRangeSpanMask) | builder->fontNumber << kPDRangeFontShift |
                           codeLength << kPDRangeCodeLengthShift | (valueLength & 7) << kPDRangeValueLengthShift |
                           kind << kPDRangeKindShift;
    const int shift = Shift(codeLength);
    // A code space stays one node, since the lookup tests it byte by byte: 0x8140 to 0x9FFC is
    // kept as 0x81400000 to 0x9FFCFFFF.
    if (kind == kPDCodeKindCodeSpace)
        return AddNode(builder, listIndex, low << shift, (high << shift) | Fill(codeLength), value, flags);
    // The last byte may not run backwards: 0x8180 to 0x8210 is refused, although the whole code
    // rises.
    if (highLast < lowLast)
        return kPDCMapAddRefused;
    // One node per combination of the leading bytes, each running from
    // its value in the low code to its value in the high code.
    const uint32_t leading = codeLength - 1;
    uint8_t from[3] = {}, to[3] = {}, at[3] = {};
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < leading; ++i) {
        // The bytes are taken from the top down: for a three-byte code the shifts are 16 and then
        // 8.
        const int byteShift = 8 * static_cast<int>(codeLength - 1 - i);
        from[i] = static_cast<uint8_t>(low >> byteShift);
        to[i] = static_cast<uint8_t>(high >> byteShift);
        if (to[i] < from[i])
            return kPDCMapAddRefused;
        nodes *= static_cast<uint64_t>(to[i] - from[i] + 1);
    }
    // Tested before any node is made, because three full leading bytes would ask for 256 * 256 *
    // 256 = 16777216 nodes.
    if (nodes > kPDCMapMaxNodesPerRange)
        return kPDCMapAddRefused;
    std::memcpy(at, from, sizeof at);
    for (uint64_t n = 0; n < nodes; ++n) {
        uint32_t prefix = 0;
        for (uint32_t i = 0; i < leading; ++i)
            prefix = prefix << 8 | at[i];
        const uint32_t nodeLow = (prefix << 8 | lowLast) << shift;
        const uint32_t nodeHigh = ((prefix << 8 | highLast) << shift) | Fill(codeLength);
        const int32_t result = AddNode(builder, listIndex, nodeLow, nodeHigh, value, flags);
        if (result)
            return result;
        // A notdef value stands for the whole range, in every node.
        if (kind != kPDCodeKindNotdef)
            value += highLast - lowLast + 1;
        // The last leading byte moves fastest.
        for (int i = static_cast<int>(leading) - 1; i >= 0; --i) {
            // Works like an odometer: a byte at its end goes back to its start and the byte before
            // it moves on. With 0x81-0x82 and 0x40-0x41 the order is 8140, 8141, 8240, 8241.
            if (at[i] < to[i]) {
                ++at[i];
                break;
            }
            at[i] = from[i];
        }
    }
    return kPDCMapAddOK;
}

// Adds a range of a single code whose value is the string's position in the pool. It goes into
// list 0, so it competes with codes and CIDs in the merge.
int32_t PDCMapAddString(PDCMapBuilder* builder, uint32_t code, uint32_t codeLength, const uint8_t* bytes,
                        uint32_t length)
{
    if (codeLength < 1 || codeLength > 4)
        return kPDCMapAddRefused;
    const int64_t position = PoolString(&builder->strings, bytes, length);
    if (position < 0)
        return kPDCMapAddNoMemory;
    const uint32_t mask = codeLength == 4 ? 0xFFFFFFFFu : (1u << (8 * codeLength)) - 1;
    // The value length is left 0 here, because the lookup takes a string's length from the pool.
    const uint32_t flags = builder->fontNumber << kPDRangeFontShift | codeLength << kPDRangeCodeLengthShift |
                           kPDCodeKindString << kPDRangeKindShift;
    const int shift = Shift(codeLength);
    return AddNode(builder, 0, (code & mask) << shift, ((code & mask) << shift) | Fill(codeLength),
                   static_cast<uint32_t>(position), flags);
}

// ---- compiling ---------------------------------------------------------------------
PDCMap* PDCMapCompile(PDCMapBuilder* builder)
{
    // Code spaces are not merged, as they may overlap and the lookup goes through all of them. On
    // failure the builder still owns every node, and the caller must destroy it in any case.
    if (!MergeList(builder, &builder->lists[0]) || !MergeList(builder, &builder->lists[1]))
        return nullptr;
    // A shortest length of 0 records that there is no code space, and the lookup tests for it. The
    // longest is then 4, so that mapped codes of any length can be read.
    uint32_t shortest = 0, longest = 4;
    if (builder->lists[2].first) {
        shortest = 4;
        longest = 1;
        for (PDCMapRange* node = builder->lists[2].first; node; node = node->next) {
            const uint32_t length = PDRangeCodeLength(node->flags);
            shortest = length < shortest ? length : shortest;
            longest = length > longest ? length : longest;
        }
    }
    const uint32_t perPoolBlock = kPDCMapPoolBlockBytes / kPDCMapStringNodeSize;
    const uint32_t poolBlocks = (builder->strings.nodeCount + perPoolBlock - 1) / perPoolBlock;
    uint32_t classBlocks[3];
    // The blocks lie in this order: the head, the three classes, then the string pool. The head
    // stores where each part starts, and total must match what the loops below fill.
    uint32_t total = 1 + poolBlocks;
    for (int c = 0; c < 3; ++c)
        total += classBlocks[c] = BlocksFor(builder->lists[c].count);

    PDCMapBlockStore* store = PDCMapBlockStoreNew();
    if (!store || !PDCMapBlockStoreReserve(store, total)) {
        PDCMapBlockStoreFree(store);
        return nullptr;
    }
    uint32_t* head = PDCMapBlockStoreAlloc(store, 0, kPDCMapHeadWords * 4);
    if (!head) {
        PDCMapBlockStoreFree(store);
        return nullptr;
    }
    head[kPDCMapHeadShortest] = shortest;
    head[kPDCMapHeadLongest] = longest;
    uint32_t next = 1;
    for (int c = 0; c < 3; ++c) {
        head[kPDCMapHeadClassFirst + 2 * c] = next;
        head[kPDCMapHeadClassFirst + 2 * c + 1] = classBlocks[c];
        PDCMapRange* node = builder->lists[c].first;
        for (uint32_t b = 0; b < classBlocks[c]; ++b, ++next) {
            uint32_t entries = 0;
            for (PDCMapRange* n = node; n && entries < kPDCMapBlockEntries; n = n->next)
                ++entries;
            // Two words for the highest code and the entry count, then three words per entry and
            // one closing entry: two entries take 8 + 3 * 12 = 44 bytes.
            uint32_t* words = PDCMapBlockStoreAlloc(store, next, 8 + (entries + 1) * 12);
            if (!words) {
                PDCMapBlockStoreFree(store);
                return nullptr;
            }
            words[1] = entries;
            uint32_t* entry = words + 2;
            for (uint32_t e = 0; e < entries; ++e, entry += 3) {
                // Code-space entries keep both ends as plain codes, which the lookup compares byte
                // by byte. The other classes keep a left-aligned high code and get their low from
                // the span.
                if (c == 2) {
                    const int shift = Shift(PDRangeCodeLength(node->flags));
                    entry[0] = node->high >> shift;
                    entry[1] = node->low >> shift;
                    // The kind is stored as notdef. PDCMapCopyRanges puts the code-space kind back
                    // when it copies these entries.
                    entry[2] = (node->flags & ~(7u << kPDRangeKindShift)) | kPDCodeKindNotdef << kPDRangeKindShift;
                } else {
                    entry[0] = node->high;
                    entry[1] = node->value;
                    entry[2] = node->flags;
                }
                // Overwritten for each entry, so the block's highest code is left here.
                words[0] = node->high;
                node = node->next;
            }
            // The last block of a class takes every code above its entries, so the block search
            // ends in it instead of running past the class.
            if (b + 1 == classBlocks[c])
                words[0] = 0xFFFFFFFFu;
            // The closing entry is not included in the entry count, so a search that passes all
            // the entries stops at it.
            entry[0] = 0xFFFFFFFFu;
            entry[1] = 0;
            entry[2] = longest << kPDRangeCodeLengthShift | kPDCodeKindNotdef << kPDRangeKindShift;
        }
        // The class is copied, so its nodes can go at once. The lists are empty after a successful
        // compile, and a second one would find no ranges.
        FreeList(builder, &builder->lists[c]);
    }
    head[kPDCMapHeadPoolFirst] = next;
    head[kPDCMapHeadPoolCount] = poolBlocks;
    PDCMapStringNode* stringNode = builder->strings.first;
    for (uint32_t b = 0; b < poolBlocks; ++b, ++next) {
        uint32_t* words = PDCMapBlockStoreAlloc(store, next, 4 + perPoolBlock * kPDCMapStringNodeSize);
        if (!words) {
            PDCMapBlockStoreFree(store);
            return nullptr;
        }
        uint8_t* bytes = reinterpret_cast<uint8_t*>(words + 1);
        words[0] = 0;
        // Nodes keep the fixed spacing that PoolString's positions assume, with a gap where a node
        // was not full. Word 0 ends up as the used end of the last node copied.
        for (uint32_t i = 0; i < perPoolBlock && stringNode; ++i, stringNode = stringNode->next) {
            std::memcpy(bytes + i * kPDCMapStringNodeSize, stringNode->bytes, stringNode->used);
            words[0] = i * kPDCMapStringNodeSize + stringNode->used;
        }
    }
    // From here the map owns the store; if no record can be made, the store has to be freed by
    // itself.
    PDCMap* map = PDCMapNewFromStore(store);
    if (!map)
        PDCMapBlockStoreFree(store);
    return map;
}

// Turns compiled entries back into builder nodes behind those already there, so they win over
// earlier ranges and lose to later ones. The source store is left unchanged and is not needed
// afterwards.
int32_t PDCMapCopyRanges(const PDCMapBlockStore* store, PDCMapBuilder* builder, int codeSpaceOnly)
{
    const uint32_t* head = PDCMapBlockStoreGet(store, 0);
    if (!head)
        return kPDCMapAddRefused;
    // Starting at class 2 leaves out mapped codes and notdefs.
    for (int c = codeSpaceOnly ? 2 : 0; c < 3; ++c) {
        const uint32_t first = head[kPDCMapHeadClassFirst + 2 * c];
        const uint32_t count = head[kPDCMapHeadClassFirst + 2 * c + 1];
        // A range starts where the one before it ended when its own start
        // (from its high code and span) lies below that.
        uint64_t floor = 0;
        for (uint32_t b = first; b < first + count; ++b) {
            const uint32_t* words = PDCMapBlockStoreGet(store, b);
            const uint32_t* entry = words + 2;
            for (uint32_t e = 0; e < words[1]; ++e, entry += 3) {
                const uint32_t flags = entry[2];
                const uint32_t length = PDRangeCodeLength(flags);
                const int shift = Shift(length);
                int32_t result;
                if (c == 2) {
                    // The reverse of compiling: plain codes are aligned left again, the free low
                    // bits of the high code are filled, and the kind is restored.
                    result = AddNode(builder, 2, entry[1] << shift, (entry[0] << shift) | Fill(length), 0,
                                     (flags & ~(7u << kPDRangeKindShift)) |
                                         kPDCodeKindCodeSpace << kPDRangeKindShift);
                } else {
                    // The low code is not stored: a two-byte high of 0x8150FFFF with a span of
                    // 0x10 gives 0x8140, aligned to 0x81400000.
                    const uint32_t ownLow = ((entry[0] >> shift) - PDRangeSpan(flags)) << shift;
                    const uint32_t low = ownLow < floor ? static_cast<uint32_t>(floor) : ownLow;
                    uint32_t value = entry[1];
                    // When the start is raised to the floor, the value moves by the same number of
                    // codes, so each remaining code keeps its destination. Raising 0x10 to 0x15
                    // turns value 100 into 105.
                    if (PDRangeKind(flags) != kPDCodeKindNotdef && PDRangeKind(flags) != kPDCodeKindString)
                        value += (low >> shift) - (ownLow >> shift);
                    if (PDRangeKind(flags) == kPDCodeKindString) {
                        const uint8_t* bytes = PoolBytes(store, entry[1]);
                        // Positions belong to one pool only, so the string is added to the
                        // builder's pool and takes its position there. The first byte found is the
                        // length.
                        const int64_t position =
                            bytes ? PoolString(&builder->strings, bytes + 1, bytes[0]) : -1;
                        if (position < 0)
                            return kPDCMapAddNoMemory;
                        value = static_cast<uint32_t>(position);
                    }
                    result = AddNode(builder, c, low, entry[0], value, flags);
                    floor = static_cast<uint64_t>(entry[0]) + 1;
                }
                if (result)
                    return result;
            }
        }
    }
    return kPDCMapAddOK;
}

// ---- lookup --------------------------------------------------------------------------
int32_t PDCMapLookup(const PDCMapBlockStore* store, uint8_t first, const uint8_t* following, int32_t count,
                     int lengthOnly, PDCodeInfo* info)
{
    const uint32_t* head = store->blocks[0];
    const uint32_t longest = head[kPDCMapHeadLongest];
    // The count covers the bytes after the first one, so the first is added here.
    uint32_t available = count > 0 ? static_cast<uint32_t>(count) + 1 : 1;
    const uint32_t n = longest < available ? longest : available;
    // Bytes beyond the input or the longest code stay zero, so a code cut short is looked up as if
    // zeros followed.
    uint8_t bytes[4] = {first, 0, 0, 0};
    for (uint32_t i = 1; i < n; ++i)
        bytes[i] = following[i - 1];
    // Left-aligned like the stored high codes, so codes of different lengths share one order: 0x81
    // 0x45 becomes 0x81450000.
    const uint32_t code = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];

    // The class order gives a mapping priority over a notdef range for the same code. With
    // lengthOnly the mapped class is passed over.
    for (int c = lengthOnly ? 1 : 0; c <= 1; ++c) {
        const uint32_t firstBlock = head[kPDCMapHeadClassFirst + 2 * c];
        const uint32_t blockCount = head[kPDCMapHeadClassFirst + 2 * c + 1];
        // Block words 0 are the blocks' highest codes; blocks are separate
        // allocations, so the search reads them one by one.
        uint32_t lo = 0, hi = blockCount;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (store->blocks[firstBlock + mid][0] < code)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= blockCount)
            continue;
        const uint32_t* words = store->blocks[firstBlock + lo];
        // The first word of each entry is its high code, so this finds the first range that ends
        // at or above the code.
        const uint32_t at = LowerBound(words + 2, words[1], 3, code);
        // The last block also takes codes above its entries; those are not in this class.
        if (at >= words[1])
            continue;
        const uint32_t* entry = words + 2 + at * 3;
        const uint32_t flags = entry[2];
        const uint32_t length = PDRangeCodeLength(flags);
        const int shift = Shift(length);
        const uint32_t codeAtLength = code >> shift;
        const uint32_t highAtLength = entry[0] >> shift;
        // With a high of 0x8150, a span of 0x10 and value 200, the range starts at 0x8140, and
        // code 0x8145 gets 205.
        const uint32_t lowAtLength = highAtLength - PDRangeSpan(flags);
        // The code lies in the gap before this range. The next class may still have it.
        if (codeAtLength < lowAtLength)
            continue;
        info->code = codeAtLength;
        info->codeLength = static_cast<uint16_t>(length);
        info->fontNumber = static_cast<uint16_t>(PDRangeFont(flags));
        info->kind = PDRangeKind(flags);
        info->valueLength = static_cast<uint16_t>(PDRangeValueLength(flags));
        // A notdef value stands for the whole range, so the distance from the low code is added in
        // class 0 only.
        info->value = c == 0 ? entry[1] + (codeAtLength - lowAtLength) : entry[1];
        if (info->kind == kPDCodeKindString) {
            const uint8_t* string = PoolBytes(store, entry[1]);
            info->value = string ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(string + 1)) : 0;
            info->valueLength = string ? string[0] : 0;
        }
        return 0;
    }

    // Not mapped: a notdef code whose length the code space decides.
    uint32_t length = head[kPDCMapHeadShortest];
    // Without a code space every code is one byte long (a length of 0
    // would never move the cursor).
    if (length == 0)
        length = 1;
    // When all code spaces have the same length the answer is known, and the scan can be left out.
    if (head[kPDCMapHeadShortest] != 0 && head[kPDCMapHeadShortest] != longest) {
        uint32_t bestCount = 0, bestLength = length;
        const uint32_t firstBlock = head[kPDCMapHeadClassFirst + 4];
        const uint32_t blockCount = head[kPDCMapHeadClassFirst + 5];
        // Finds the space whose leading bytes agree longest with the input. With one-byte
        // 0x00-0x80 and two-byte 0x8140-0x9FFC, the bytes 0x81 0x20 match none of the first and
        // one byte of the second, so both bytes are taken as one notdef code.
        for (uint32_t b = firstBlock; b < firstBlock + blockCount; ++b) {
            const uint32_t* words = store->blocks[b];
            const uint32_t* entry = words + 2;
            for (uint32_t e = 0; e < words[1]; ++e, entry += 3) {
                const uint32_t l = PDRangeCodeLength(entry[2]);
                uint32_t inside = 0;
                for (uint32_t i = 0; i < l; ++i) {
                    const int byteShift = 8 * static_cast<int>(l - 1 - i);
                    const uint32_t byte = bytes[i];
                    if (byte < ((entry[1] >> byteShift) & 0xFF) || byte > ((entry[0] >> byteShift) & 0xFF))
                        break;
                    ++inside;
                }
                // On a tie the shorter length wins. A space that does not even match the first
                // byte is not considered.
                if (inside > bestCount || (inside == bestCount && inside > 0 && l < bestLength)) {
                    bestCount = inside;
                    bestLength = l;
                }
            }
        }
        // If no space matches the first byte, the shortest length stands.
        if (bestCount > 0)
            length = bestLength;
    }
    uint32_t value = 0;
    // The length can exceed the bytes at hand; the missing ones count as zero. A lone 0x81 in a
    // two-byte code space gives code 0x8100 and length 2.
    for (uint32_t i = 0; i < length; ++i)
        value = value << 8 | (i < n ? bytes[i] : 0);
    info->code = value;
    info->codeLength = static_cast<uint16_t>(length);
    info->fontNumber = 0;
    info->value = 0;
    info->valueLength = 0;
    info->kind = kPDCodeKindNotdef;
    return 0;
}
