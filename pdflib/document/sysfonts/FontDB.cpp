// The font-substitution database: the file found along the resource path,
// its buffered reader, header and encoding vectors, the upper-case name
// index and the font records with their optional coded tables.
#include "pdflib/document/sysfonts/FontDB.h"

#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStm.h"

namespace {

constexpr uint32_t kBufferSize = 1024;
// Room for a whole path with its terminator; a path entry that does not fit is passed over.
constexpr uint32_t kPathRoom = 500;
#ifdef _WIN32
constexpr char kSeparator = '\\';
// The precision argument limits the directory to one entry, since entries inside the path string
// end at ';' and not at a zero byte.
const char kJoined[] = "%.*s\\superktm.db";
#else
constexpr char kSeparator = '/';
const char kJoined[] = "%.*s/superktm.db";
#endif
constexpr uint32_t kMaxNameBytes = 62;
constexpr uint32_t kMaxKeys = 62;
constexpr uint32_t kMaxKeyBytes = 63;
// Deeper than any real index: a child that points back up ends the search.
constexpr int kMaxDepth = 16;
// At 4 bytes each these words take up bytes 16 to 127.
constexpr uint32_t kHeaderOffsets = 28;
constexpr uint32_t kSlotCount = 6;
constexpr uint32_t kSlotBufferLimit = 65516;

// Header offsets by their place in the 28 words from byte 16.
enum : uint32_t {
    // Sections A to D must stay 0 to 3: ReadHeader counts through them, and the same numbers index
    // Database::tables.
    kTableA = 0,
    kTableB = 1,  // widths
    kTableC = 2,  // pairs
    kTableD = 3,  // glyph boxes
    kVectorSize = 4,
    kGlyphSetIndex = 6,
    kEncodingIndex = 8,
    kPairSetIndex = 14,
    kRootLocation = 24,
};

// The buffered reader: seeks only set the position; a read outside the
// buffer refills it from the stream. The first fault stays, and every later
// read gives zeros.
struct Reader {
    QSStm* stm = nullptr;
    uint8_t buffer[kBufferSize];
    uint32_t position = 0;
    uint32_t bufferStart = 0;
    uint32_t valid = 0;
    // File size in bytes, the base for seeks from the end. It must be set before the first read,
    // since every read is checked against it.
    uint32_t length = 0;
    bool forceSeek = true;
    // Sticky within one lookup; FontDBReadNamed clears it, so one damaged record does not block
    // the fonts asked for later.
    uint16_t error = 0;

    void Fail(uint16_t code)
    {
        if (!error)
            error = code;
    }
    // whence is 0 for the start, 1 for the current position and 2 for the end. A position past the
    // end is accepted here and faults at the next read. Offsets above 0x7FFFFFFF turn negative in
    // the callers' casts and fault as absolute seeks.
    void Seek(int32_t offset, int whence)
    {
        // Worked out in 64 bits, so that a sum below zero or above 32 bits is seen instead of
        // wrapping. A refused seek leaves the position alone.
        int64_t at;
        switch (whence) {
        case 0: at = offset; break;
        case 1: at = static_cast<int64_t>(position) + offset; break;
        case 2: at = static_cast<int64_t>(length) + offset; break;
        default: Fail(kFontDBErrSeek); return;
        }
        if (at < 0 || at > 0xFFFFFFFFll) {
            Fail(kFontDBErrSeek);
            return;
        }
        position = static_cast<uint32_t>(at);
    }
    void Read(void* destination, uint32_t n)
    {
        uint8_t* out = static_cast<uint8_t*>(destination);
        // Zeroed first, so whatever a fault leaves unread is zero and callers may go on computing
        // until they look at error.
        memset(out, 0, n);
        if (error)
            return;
        // Written as a subtraction because position + n could wrap. With length 1000 and position
        // 998, a read of 4 exceeds the remaining 2 and faults.
        if (position > length || n > length - position) {
            Fail(kFontDBErrBadFile);
            return;
        }
        while (n > 0) {
            // The buffer covers bufferStart up to bufferStart + valid. A refill starts exactly at
            // position, so a short step forward usually costs nothing, while a step back before
            // bufferStart reads again.
            if (forceSeek || position < bufferStart || position >= bufferStart + valid) {
                if (QSStmSeek(stm, static_cast<int32_t>(position), 0) != 0) {
                    Fail(kFontDBErrBadFile);
                    return;
                }
                bufferStart = position;
                // Fewer bytes than asked for are fine, as near the end of the file; only none at
                // all is a fault, which also keeps the loop from spinning.
                valid = QSStmRead(buffer, 1, kBufferSize, stm);
                forceSeek = false;
                if (valid == 0) {
                    Fail(kFontDBErrBadFile);
                    return;
                }
            }
            const uint32_t offset = position - bufferStart;
            // A read may span refills: 4 bytes at offset 1022 of a full buffer take 2, refill, and
            // take the other 2.
            const uint32_t take = n < valid - offset ? n : valid - offset;
            memcpy(out, buffer + offset, take);
            out += take;
            position += take;
            n -= take;
        }
    }
    uint8_t U8()
    {
        uint8_t b;
        Read(&b, 1);
        return b;
    }
    uint16_t U16()
    {
        uint8_t b[2];
        Read(b, 2);
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    int16_t S16() { return static_cast<int16_t>(U16()); }
    uint32_t U32()
    {
        uint8_t b[4];
        Read(b, 4);
        return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | b[2] << 8 | b[3];
    }
    // Decodes a number of one, two or five bytes by its first byte. 10 to 246 give -118 to 118;
    // 247 to 250 add a second byte for 119 to 1142; 251 to 254 do the same for -119 to -1142; 255
    // is followed by a full 32-bit value. So 248 then 5 is 256 + 5 + 119 = 380.
    int32_t CompactFrom(uint8_t b)
    {
        // RunLengthArray uses 0 to 9 as run codes, so as plain numbers they carry no value and
        // give 0.
        if (b <= 9)
            return 0;
        if (b <= 246)
            return b - 128;
        if (b <= 250)
            return (b - 247) * 256 + U8() + 119;
        if (b <= 254)
            return -((b - 251) * 256 + U8()) - 119;
        return static_cast<int32_t>(U32());
    }
    int32_t Compact() { return CompactFrom(U8()); }
    // A length byte and that many bytes, stored with a terminator; longer
    // than the room is a fault, never an overrun.
    void ShortString(char* out, uint32_t room)
    {
        // out needs room + 1 bytes, because a string of exactly room bytes still gets its
        // terminator.
        const uint8_t n = U8();
        if (n > room) {
            Fail(kFontDBErrBadFile);
            out[0] = 0;
            return;
        }
        Read(out, n);
        out[n] = 0;
    }
    void Skip(uint32_t n)
    {
        // Only moves the position; running past the end shows up at the next read.
        if (!error)
            Seek(static_cast<int32_t>(n), 1);
    }
    // n values of a run-length array into out (running sums when `sums`,
    // starting from `base`).
    void RunLengthArray(int32_t* out, uint32_t n)
    {
        // Stores the values as read; callers form running sums themselves. Byte 3 gives ten zeros,
        // byte 7 three ones, byte 9 is followed by a run length and a value, and byte 138 is the
        // single value 10.
        static const uint8_t kZeroRuns[6] = {2, 3, 5, 10, 20, 40};
        static const uint8_t kOneRuns[3] = {2, 3, 5};
        uint32_t made = 0;
        while (made < n && !error) {
            const uint8_t b = U8();
            int64_t run;
            int32_t value;
            if (b <= 5) {
                run = kZeroRuns[b];
                value = 0;
            } else if (b <= 8) {
                run = kOneRuns[b - 6];
                value = 1;
            } else if (b == 9) {
                // A run of zero or less adds nothing and the next code is read. The loop still
                // ends, because each code uses up bytes and the end of the file faults.
                run = Compact();
                value = Compact();
            } else {
                run = 1;
                value = CompactFrom(b);
            }
            // A run longer than the space left is cut at n, so it cannot write past out.
            for (int64_t k = 0; k < run && made < n; ++k)
                out[made++] = value;
        }
    }
};

// A growable buffer owned by the slot table. size is what was allocated, not what is filled;
// FontDBClose frees the buffers.
struct Slot {
    void* buffer;
    uint32_t size;
    bool inUse;
};

struct Database {
    bool open = false;
    QSFile* file = nullptr;
    Reader reader;
    uint32_t version = 0;
    uint32_t offsets[kHeaderOffsets] = {};
    int32_t tables[4][3] = {};  // N, L, R of sections A to D
    // Indexes into slots, drawn from gSlotCounter by ReadHeader.
    uint32_t slotNumbers[kSlotCount] = {};
    // Names the set whose glyph numbers lie in the cache slot; 255 until one has been read.
    uint8_t glyphSet = 255;
    uint8_t pairSet = 255;
    // A single block with one row of 256 codes for each vector, zeroed when allocated, so codes
    // past a vector's count stay 0.
    uint16_t (*vectors)[256] = nullptr;
    uint32_t vectorCount = 0;
    Slot* slots = nullptr;
    uint32_t slotCapacity = 0;
};

// The one open database, null while closed. Lookups share its reader and position, so they must
// not overlap.
Database* gDB = nullptr;
uint32_t gSlotCounter = 0;

const char* ResourcePath()
{
    // The environment is read on the first call only, so later changes have no effect. The string
    // is never freed, which keeps the returned pointer valid.
    static const std::string* value = [] {
        const char* text = getenv("PSRESOURCEPATH");
        return new std::string(text ? text : "::");
    }();
    return value->c_str();
}

// Grows the slot table to hold `slot` (plus five) and hands its buffer of
// `size` bytes, reused while large enough.
void* SlotBuffer(uint32_t slot, uint32_t size)
{
    if (size > kSlotBufferLimit)
        return nullptr;
    if (slot >= gDB->slotCapacity) {
        const uint32_t capacity = slot + 5;
        Slot* grown = static_cast<Slot*>(QSMemRealloc(gDB->slots, capacity * sizeof(Slot)));
        if (!grown)
            return nullptr;
        // Realloc leaves the added part undefined. It must be cleared, because sizes are compared
        // below and FontDBClose frees every buffer pointer.
        for (uint32_t i = gDB->slotCapacity; i < capacity; ++i)
            grown[i] = Slot{nullptr, 0, false};
        gDB->slots = grown;
        gDB->slotCapacity = capacity;
    }
    Slot& s = gDB->slots[slot];
    if (s.size < size) {
        // If this fails, the slot keeps its old buffer and size, and its contents still count as
        // cached.
        void* buffer = QSMemRealloc(s.buffer, size);
        if (!buffer)
            return nullptr;
        s.buffer = buffer;
        s.size = size;
    }
    s.inUse = true;
    return s.buffer;
}

// Checks the magic number, the version and the trailer, then loads the offsets and table
// descriptors. Tests may come late, since after a fault the reads only give zeros and the first
// error is the one answered.
uint16_t ReadHeader(Database* db)
{
    Reader& r = db->reader;
    r.Seek(0, 0);
    if (r.U32() != kFontDBMagic)
        r.Fail(kFontDBErrBadFile);
    r.Seek(4, 0);
    const uint32_t version = r.U32();
    if (!r.error && version < 3)
        r.Fail(kFontDBErrVersion);
    // The last four bytes must hold their own position, so a 1000-byte file ends with the number
    // 996. A file cut short or extended fails here.
    r.Seek(-4, 2);
    const uint32_t trailerAt = r.position;
    if (!r.error && r.U32() != trailerAt)
        r.Fail(kFontDBErrBadFile);
    r.Seek(16, 0);
    for (uint32_t& offset : db->offsets)
        offset = r.U32();
    for (int t = 0; t < 4; ++t) {
        // Each section opens with three numbers that ReadTree later expects to find repeated in
        // front of a font's own tree.
        r.Seek(static_cast<int32_t>(db->offsets[kTableA + t]), 0);
        for (int32_t& value : db->tables[t])
            value = r.Compact();
    }
    db->glyphSet = db->pairSet = 255;
    for (uint32_t& slot : db->slotNumbers)
        slot = gSlotCounter++;
    return r.error;
}

// Fills one row of db->vectors, which LoadVectors must have allocated for at least index + 1 rows.
uint16_t ReadVector(Database* db, uint32_t index)
{
    Reader& r = db->reader;
    const uint32_t base = db->offsets[kEncodingIndex];
    r.Seek(static_cast<int32_t>(base), 0);
    const uint16_t stored = r.U16();
    if (!r.error && index >= stored)
        r.Fail(kFontDBErrNotFound);
    // After the count comes a list of 16-bit offsets, counted from base. The entry for index 2 is
    // at base + 6, and its value plus base is where the vector starts.
    r.Seek(static_cast<int32_t>(base + 2 + 2 * index), 0);
    r.Seek(static_cast<int32_t>(base + r.U16()), 0);
    const uint16_t count = r.U16();
    if (count > 256)
        r.Fail(kFontDBErrBadFile);
    if (r.error || count == 0)
        return r.error;
    int32_t values[256];
    values[0] = r.Compact();
    // The first value stands alone and the rest are run-length coded differences: 32, 1, 1 become
    // the codes 32, 33, 34. With a count of 1 nothing is read here.
    r.RunLengthArray(values + 1, count - 1u);
    // Running sums kept to 16 bits, as stored; unsigned, so that they wrap.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum += static_cast<uint32_t>(values[i]);
        db->vectors[index][i] = static_cast<uint16_t>(sum);
    }
    return r.error;
}

uint16_t LoadVectors(Database* db)
{
    Reader& r = db->reader;
    r.Seek(static_cast<int32_t>(db->offsets[kVectorSize]), 0);
    r.U16();
    r.Seek(static_cast<int32_t>(db->offsets[kEncodingIndex]), 0);
    const uint16_t count = r.U16();
    if (r.error)
        return r.error;
    if (count == 0)
        return kFontDBErrBadFile;
    db->vectors = static_cast<uint16_t(*)[256]>(QSMemCalloc(count, sizeof *db->vectors));
    if (!db->vectors)
        return kFontDBErrMemory;
    // Set only once the rows exist, because FontDBEncodingVector trusts it as the bound.
    db->vectorCount = count;
    for (uint32_t i = 0; i < count; ++i)
        if (const uint16_t code = ReadVector(db, i))
            return code;
    return 0;
}

// ---- the name index ------------------------------------------------------------------------

// Unsigned bytes, a proper prefix first.
int CompareKeys(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength)
{
    const uint32_t n = aLength < bLength ? aLength : bLength;
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

struct NodeKey {
    uint32_t record;
    uint8_t length;
    uint8_t bytes[kMaxKeyBytes];
};

// The record offset of the upper-case name, or a reader code.
uint16_t FindRecord(Database* db, const uint8_t* name, uint32_t nameLength, uint32_t* recordOffset)
{
    Reader& r = db->reader;
    r.Seek(static_cast<int32_t>(db->offsets[kRootLocation]), 0);
    uint32_t node = r.U32();
    // Static, so one buffer serves every level and every call; two searches must not run at the
    // same time.
    static NodeKey keys[kMaxKeys];
    // Each round reads one node: its key count, a leaf mark, the keys, and then the child offsets,
    // of which one is followed.
    for (int depth = 0; depth < kMaxDepth && !r.error; ++depth) {
        r.Seek(static_cast<int32_t>(node), 0);
        const uint16_t count = r.U16();
        const uint16_t leaf = r.U16();
        // Stops before the key array could overflow, and is answered as a name that was not found.
        if (count > kMaxKeys) {
            r.Fail(kFontDBErrNotFound);
            break;
        }
        for (uint32_t k = 0; k < count && !r.error; ++k) {
            // An entry is the record offset, a length byte, the key and seven bytes passed over.
            // The length is checked before the read, which would otherwise run past bytes.
            keys[k].record = r.U32();
            keys[k].length = r.U8();
            if (keys[k].length > kMaxKeyBytes) {
                r.Fail(kFontDBErrBadFile);
                break;
            }
            r.Read(keys[k].bytes, keys[k].length);
            r.Skip(4 + 2 + 1);
        }
        if (r.error)
            break;
        // The insertion position: first key not below the name.
        uint32_t position = 0;
        bool found = false;
        // Both searches need sorted keys and give the same position; small nodes are simply
        // scanned. For keys B, F, K and the name G the position is 2.
        if (count > 7) {
            uint32_t low = 0, high = count;
            while (low < high) {
                const uint32_t middle = (low + high) / 2;
                const int c = CompareKeys(keys[middle].bytes, keys[middle].length, name, nameLength);
                if (c == 0) {
                    position = middle;
                    found = true;
                    break;
                }
                if (c < 0)
                    low = middle + 1;
                else
                    high = middle;
            }
            if (!found)
                position = low;
        } else {
            while (position < count) {
                const int c = CompareKeys(keys[position].bytes, keys[position].length, name, nameLength);
                if (c == 0) {
                    found = true;
                    break;
                }
                if (c > 0)
                    break;
                ++position;
            }
        }
        if (found) {
            *recordOffset = keys[position].record;
            return 0;
        }
        // A leaf has no child offsets, so the search ends here.
        if (leaf)
            return kFontDBErrNotFound;
        // The reader now stands at the child offsets. Child p holds the names between keys p - 1
        // and p, so for position 2 two offsets of 4 bytes are passed and the third is followed.
        r.Skip(4 * position);
        node = r.U32();
    }
    return r.error ? r.error : static_cast<uint16_t>(kFontDBErrNotFound);
}

// ---- coded tables --------------------------------------------------------------------------

struct CodeTree {
    // A node number below leaves is a leaf, any other an inner node shifted up by leaves: with 100
    // leaves, number 103 is inner node 3. root is such a number too.
    int32_t inner, leaves, root;
    // Start of the single block that also holds zero and leafValues.
    int32_t* one;
    int32_t* zero;
    int32_t* leafValues;
};

// Only one is freed, since the other two point into its block. Callers run this after a failed
// ReadTree as well.
void FreeTree(CodeTree* tree)
{
    QSMemFree(tree->one);
    tree->one = tree->zero = tree->leafValues = nullptr;
}

// A table's tree at the reader's position, checked against its descriptor.
uint16_t ReadTree(Reader& r, const int32_t descriptor[3], CodeTree* tree)
{
    *tree = CodeTree{r.Compact(), r.Compact(), r.Compact(), nullptr, nullptr, nullptr};
    if (r.error)
        return r.error;
    // The limits keep the block's size small and the arithmetic below from overflowing, whatever
    // the file claims.
    if (tree->inner != descriptor[0] || tree->leaves != descriptor[1] || tree->root != descriptor[2] ||
        tree->inner < 0 || tree->leaves < 1 || tree->inner > 4096 || tree->leaves > 4096)
        return kFontDBErrBadFile;
    // Two branch entries for each inner node and a value for each leaf: 99 inner nodes and 100
    // leaves need 298 integers.
    const uint32_t total = 2u * static_cast<uint32_t>(tree->inner) + static_cast<uint32_t>(tree->leaves);
    tree->one = static_cast<int32_t*>(QSMemCalloc(total, sizeof(int32_t)));
    if (!tree->one)
        return kFontDBErrMemory;
    tree->zero = tree->one + tree->inner;
    tree->leafValues = tree->zero + tree->inner;
    for (int32_t* branch : {tree->one, tree->zero}) {
        r.RunLengthArray(branch, static_cast<uint32_t>(tree->inner));
        // Child numbers are stored as differences and summed in 16 bits, so an entry is never
        // negative: 5 followed by -1 gives 5 and 4. The leaf values after them are stored as they
        // are.
        uint32_t sum = 0;
        for (int32_t i = 0; i < tree->inner; ++i)
            branch[i] = static_cast<int32_t>(sum = static_cast<uint16_t>(sum + static_cast<uint32_t>(branch[i])));
    }
    for (int32_t i = 0; i < tree->leaves; ++i)
        tree->leafValues[i] = r.Compact();
    return r.error;
}

// Bits of successive big-endian 32-bit words, lowest bit first.
struct BitSource {
    Reader* r;
    uint32_t word = 0;
    int left = 0;
    int Bit()
    {
        // A new word is fetched only when a bit is wanted, so the reader ends just after the last
        // word used. A word of 5 gives the bits 1, 0, 1 and then zeros.
        if (left == 0) {
            word = r->U32();
            left = 32;
        }
        const int bit = word & 1;
        word >>= 1;
        --left;
        return bit;
    }
};

// Walks from the root, one bit a step, until it reaches a leaf, and answers that leaf's value or,
// for the escape value, a number spelled out in the bits.
int32_t DecodeValue(const CodeTree& tree, BitSource& bits, int32_t escape)
{
    int32_t node = tree.root;
    for (int32_t steps = 0; node >= tree.leaves; ++steps) {
        const int32_t inner = node - tree.leaves;
        // No path without a loop is longer than the number of inner nodes, so a higher step count
        // means that the branches run in a circle.
        if (inner >= tree.inner || steps > tree.inner) {
            bits.r->Fail(kFontDBErrBadFile);
            return 0;
        }
        node = bits.Bit() ? tree.one[inner] : tree.zero[inner];
    }
    if (node < 0) {
        bits.r->Fail(kFontDBErrBadFile);
        return 0;
    }
    const int32_t value = tree.leafValues[node];
    if (value != escape)
        return value;
    // After the escape come a sign bit and 12 bits of size, lowest first: 1, then 1, 0, 1 and nine
    // zeros is -5. This reaches -4095 to 4095.
    const bool negative = bits.Bit();
    int32_t magnitude = 0;
    for (int i = 0; i < 12; ++i)
        magnitude |= bits.Bit() << i;
    return negative ? -magnitude : magnitude;
}

// `count` values: a 16-bit first value, then coded differences.
void DecodeSeries(Reader& r, const CodeTree& tree, int32_t escape, int32_t count, int16_t* out, int stride)
{
    if (count <= 0)
        return;
    // Kept to 16 bits as stored; unsigned, so that it wraps.
    uint32_t value = static_cast<uint16_t>(r.S16());
    out[0] = static_cast<int16_t>(value);
    // Every series has its own bit source, so bits left over from the previous series are dropped
    // and this one begins at a fresh word.
    BitSource bits{&r};
    for (int32_t i = 1; i < count && !r.error; ++i) {
        value += static_cast<uint32_t>(DecodeValue(tree, bits, escape));
        // The stride lets several series share one array. A first value of 500 with differences 20
        // and -20 gives 500, 520, 500.
        out[i * stride] = static_cast<int16_t>(value);
    }
}

// The glyph numbers of a glyph set, cached in its slot while the set stays.
uint16_t ReadGlyphSet(Database* db, uint8_t set, FontDBTables* tables)
{
    Reader& r = db->reader;
    const uint32_t base = db->offsets[kGlyphSetIndex];
    uint32_t* cached = static_cast<uint32_t*>(
        db->slots && db->slotNumbers[0] < db->slotCapacity ? db->slots[db->slotNumbers[0]].buffer : nullptr);
    // Both tests count: a set numbered 255 equals the starting mark while nothing is cached yet.
    if (db->glyphSet == set && cached) {
        tables->glyphCount = static_cast<int32_t>(cached[0]);
        for (int32_t i = 0; i < tables->glyphCount; ++i)
            tables->glyphs[i] = static_cast<uint16_t>(cached[1 + i]);
        return 0;
    }
    r.Seek(static_cast<int32_t>(base), 0);
    const uint16_t sets = r.U16();
    if (!r.error && set >= sets)
        return kFontDBErrNotFound;
    r.Seek(static_cast<int32_t>(base + 2 + 2 * set), 0);
    r.Seek(static_cast<int32_t>(base + r.U16()), 0);
    const uint16_t count = r.U16();
    if (count > kFontDBMaxGlyphs || count == 0)
        r.Fail(kFontDBErrBadFile);
    if (r.error)
        return r.error;
    int32_t values[kFontDBMaxGlyphs];
    values[0] = r.Compact();
    r.RunLengthArray(values + 1, count - 1u);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        tables->glyphs[i] = static_cast<uint16_t>(sum += static_cast<uint32_t>(values[i]));
    tables->glyphCount = count;
    if (r.error)
        return r.error;
    // The count goes in front of the numbers, each in 32 bits, so 229 glyphs take 920 bytes.
    uint32_t* slot = static_cast<uint32_t*>(SlotBuffer(db->slotNumbers[0], (1 + count) * 4u));
    if (!slot)
        return kFontDBErrMemory;
    slot[0] = count;
    for (uint32_t i = 0; i < count; ++i)
        slot[1 + i] = tables->glyphs[i];
    // Marked last, so a failure on the way leaves the former set's number beside its own,
    // untouched contents.
    db->glyphSet = set;
    return 0;
}

// ---- records -------------------------------------------------------------------------------

const char* const kAxisTypes[6] = {"Weight", "Width", "OpticalSize", "Style", "Serif", "Italic"};
// The three tables run in step with the flag bits of an axis: bit 2 picks OpticalSize, Optical
// Size and op.
const char* const kAxisNames[6] = {"Weight", "Width", "Optical Size", "Style", "Serif", "Italic"};
const char* const kAxisLabels[6] = {"wt", "wd", "op", "st", "sr", "it"};

void ReadMultipleMaster(Reader& r, uint32_t start, const uint16_t sections[11], const uint16_t counts[3],
                        FontDBAxes* axes)
{
    const uint32_t m1 = counts[0], m2 = counts[1], m3 = counts[2];
    r.Seek(static_cast<int32_t>(start + sections[6]), 0);
    r.Skip(4 * m1 + 4 * m1 * m2 + 2 * m1 * m2);
    r.Seek(static_cast<int32_t>(start + sections[7]), 0);
    char text[64];
    // The strings vary in length, so they have to be read to find where the axes begin.
    for (uint32_t i = 0; i < m3 && !r.error; ++i)
        r.ShortString(text, 30);
    r.Skip(2 * m3);
    if (axes) {
        // The labels are appended to below, so they must start empty.
        axes->count = 0;
        axes->labels[0] = 0;
    }
    for (uint32_t axis = 0; axis < m2 && !r.error; ++axis) {
        const uint8_t flags = r.U8();
        char type[32] = "", name[32] = "", label[32] = "";
        // The top bit says that the axis spells out its own strings. They are read even if a lower
        // bit then replaces them, to keep the reader in step.
        if (flags & 0x80) {
            r.ShortString(type, 30);
            r.ShortString(name, 30);
            r.ShortString(label, 30);
        }
        for (int bit = 0; bit < 6; ++bit)
            if (flags & (1 << bit)) {
                snprintf(type, sizeof type, "%s", kAxisTypes[bit]);
                snprintf(name, sizeof name, "%s", kAxisNames[bit]);
                snprintf(label, sizeof label, "%s", kAxisLabels[bit]);
                // The lowest set bit decides; higher ones are ignored.
                break;
            }
        // Axes beyond the limit are still read but not stored.
        if (axes && axis < kFontDBMaxAxes) {
            snprintf(axes->types[axis], sizeof axes->types[axis], "%s", type);
            snprintf(axes->names[axis], sizeof axes->names[axis], "%s", name);
            const size_t used = strlen(axes->labels);
            // Joins the first two letters of each label with blanks, as in "wt wd".
            snprintf(axes->labels + used, sizeof axes->labels - used, "%s%.2s", used ? " " : "", label);
            axes->count = static_cast<int32_t>(axis + 1);
        }
    }
    for (uint32_t axis = 0; axis < m2 && !r.error; ++axis)
        r.Skip(6u * r.U8());
}

// Reads a record front to back, since optional and variable-length items leave most fields without
// a fixed place. Every item has to be read or skipped in order, or all later ones shift.
uint16_t ReadRecord(Database* db, uint32_t start, FontDBMetrics* m, char* name, FontDBTables* tables,
                    FontDBAxes* axes)
{
    Reader& r = db->reader;
    r.Seek(static_cast<int32_t>(start), 0);
    // A record starts with its own offset; another number there means that the index led to the
    // wrong place.
    if (r.U32() != start && !r.error)
        return kFontDBErrOffset;
    // Offsets of the record's parts, counted from start.
    uint16_t sections[11];
    for (uint16_t& s : sections)
        s = r.U16();
    const uint8_t glyphSet = r.U8();
    r.U8();  // pair set
    const uint32_t flags = r.U32();
    r.U32();
    char text[64];
    r.ShortString(name, kMaxNameBytes);
    const uint8_t prefix = r.U8();
    if (prefix > 30)
        r.Fail(kFontDBErrBadFile);
    r.ShortString(text, 30);
    r.ShortString(text, 30);
    r.ShortString(text, 4);
    r.Skip(4 * 2 + 4);
    m->f6 = r.S16();
    m->f7 = r.S16();
    uint16_t counts[3];
    for (uint16_t& c : counts)
        c = r.U16();
    r.Skip(5 * 2);
    if (flags & kFontDBTwoNames) {
        r.ShortString(text, kMaxNameBytes);
        r.ShortString(text, kMaxNameBytes);
    }
    // A set default flag means that the item is not stored at all, so there is nothing to skip.
    if (!(flags & kFontDBDefaultItem13))
        r.Skip(4);
    r.Skip(3);
    const bool multipleMaster = flags & kFontDBMultipleMaster;
    if (multipleMaster) {
        const uint32_t back = r.position;
        r.Seek(static_cast<int32_t>(start + 16), 0);
        const uint16_t k = r.U16();
        r.Seek(static_cast<int32_t>(start + k) - 2, 0);
        r.U16();
        r.Seek(static_cast<int32_t>(back), 0);
    }
    // Read in file order; each initialiser is complete before the next one begins.
    const int16_t left = r.S16(), bottom = r.S16(), right = r.S16(), top = r.S16();
    m->bboxLeft = left;
    m->bboxBottom = bottom;
    m->bboxRight = right;
    m->bboxTop = top;
    r.Skip(6 * 4);
    m->capHeight = r.S16();
    m->xHeight = r.S16();
    m->ascent = r.S16();
    m->descent = r.S16();
    r.Skip(2 * 2);
    const int16_t angle = r.S16();
    m->e1 = r.S16();
    m->e2 = r.S16();
    m->e3 = r.S16();
    r.U16();
    // 8.8 degrees to tenths, then to whole degrees toward zero.
    const int32_t whole = static_cast<int8_t>(angle >> 8);
    // The high byte is the whole part, rounded down, and the low byte a fraction to add. For -12.5
    // degrees (0xF380) that is -130 + 5 = -125 tenths, then -12.
    const int32_t tenths = whole * 10 + (angle & 0xFF) * 10 / 256;
    m->italicAngle = static_cast<int16_t>(tenths / 10);
    m->flags = flags;
    // These records end here: the metrics below keep the zeros set by FontDBReadNamed, and tables
    // is not filled.
    if (multipleMaster) {
        ReadMultipleMaster(r, start, sections, counts, axes);
        return r.error;
    }
    m->stemWidth = r.S16();
    r.U16();
    m->g3 = r.S16();
    r.U16();
    m->g5 = r.S16();
    m->leading = 341;
    m->maxWidth = r.S16();
    m->avgWidth = r.S16();
    r.Skip(2 * 2 + 1 + 2 + 1 + 2 * 2);
    if (!(flags & kFontDBDefaultItem23))
        r.Skip(2 * 2);
    if (!(flags & kFontDBDefaultItem24))
        r.Skip(4 * 2);
    if (!(flags & kFontDBDefaultItem25))
        r.Skip(4 * 2);
    // Stays 250 unless widths are asked for and glyph number 23 has a width other than 0. A lookup
    // without tables, as from FontDBFindFont, therefore gives 250.
    m->missingWidth = 250;
    if (tables && !r.error && (tables->wantWidths || tables->wantBoxes)) {
        const uint32_t back = r.position;
        // Comes first, because the glyph count it sets is the length of every series below.
        if (const uint16_t code = ReadGlyphSet(db, glyphSet, tables))
            return code;
        CodeTree tree{};
        if (tables->wantWidths) {
            r.Seek(static_cast<int32_t>(start + sections[0]), 0);
            uint16_t code = ReadTree(r, db->tables[kTableB], &tree);
            if (!code) {
                DecodeSeries(r, tree, kFontDBWidthEscape, tables->glyphCount, tables->widths, 1);
                for (int32_t i = 0; i < tables->glyphCount; ++i)
                    if (tables->glyphs[i] == 23 && tables->widths[i] != 0)
                        m->missingWidth = tables->widths[i];
            }
            // Freed before the error is looked at, so no way out leaks the block.
            FreeTree(&tree);
            if (code || r.error)
                return code ? code : r.error;
        }
        if (tables->wantBoxes) {
            r.Seek(static_cast<int32_t>(start + sections[4]), 0);
            uint16_t code = ReadTree(r, db->tables[kTableD], &tree);
            // Four series, one for each corner, share the tree and are interleaved: corner 1 of
            // glyph 2 lands 9 values after the start of boxes.
            for (int corner = 0; corner < 4 && !code && !r.error; ++corner)
                DecodeSeries(r, tree, kFontDBBoxEscape, tables->glyphCount, &tables->boxes[0][corner], 4);
            FreeTree(&tree);
            if (code || r.error)
                return code ? code : r.error;
        }
        tables->missingWidth = m->missingWidth;
        r.Seek(static_cast<int32_t>(back), 0);
    }
    // Nothing from here on is stored; the reads only refuse a record whose last parts lie outside
    // the file or exceed the limits.
    r.Seek(static_cast<int32_t>(start + sections[3]), 0);
    r.Skip(8 * 2);
    uint8_t groups = r.U8();
    if (groups > 7)
        groups = 7;
    r.Skip(3u * groups);
    r.Seek(static_cast<int32_t>(start + sections[5]), 0);
    const uint8_t extensions = r.U8();
    if (extensions > 64)
        r.Fail(kFontDBErrBadFile);
    for (uint32_t i = 0; i < extensions && !r.error; ++i) {
        if (r.U8() > 63)
            r.Fail(kFontDBErrBadFile);
        r.U32();
    }
    return r.error;
}

}  // namespace

// Opens the database once; further calls answer true at once. The first file that opens ends the
// search, even if its contents are then refused. After a failure everything is closed again, so a
// later call starts afresh.
bool FontDBOpen()
{
    if (gDB)
        return true;
    void* block = QSMemAlloc(sizeof(Database));
    if (!block)
        return false;
    // The memory comes from the library's allocator, so the object is constructed in place and
    // FontDBClose has to call the destructor by hand.
    gDB = new (block) Database;
    gDB->open = true;
    gDB->slots = static_cast<Slot*>(QSMemCalloc(5, sizeof(Slot)));
    // If the allocation failed, a capacity of 0 lets SlotBuffer try again when a slot is needed.
    gDB->slotCapacity = gDB->slots ? 5 : 0;
    const char* path = ResourcePath();
    if (*path == ':')
        ++path;
    const QSFileSys* fs = QSGetDefaultFileSys();
    for (;;) {
        const char* end = strchr(path, ';');
        const size_t length = end ? static_cast<size_t>(end - path) : strlen(path);
        char name[kPathRoom];
        // An empty entry gives the bare file name, and an entry that ends in a separator gets no
        // second one: "/a;/b/" tries /a/superktm.db, then /b/superktm.db.
        const char* format = length == 0 || path[length - 1] == kSeparator ? "%.*ssuperktm.db" : kJoined;
        const int made = snprintf(name, sizeof name, format, static_cast<int>(length), path);
        // A result as long as the buffer was cut short, so that entry is passed over instead of
        // opening some other path.
        if (made > 0 && static_cast<size_t>(made) < sizeof name &&
            QSFileSysOpenFile(fs, name, kQSFileRead, &gDB->file) == 0) {
            // An error raised while the stream is made is caught here and leaves stm null, which
            // the check after the loop turns into a failure.
            QSGuarded([] { gDB->reader.stm = QSFileStmOpenRead(gDB->file, 0); });
            break;
        }
        gDB->file = nullptr;
        if (!end)
            break;
        path = end + 1;
    }
    uint16_t code = gDB->file && gDB->reader.stm ? 0 : kFontDBErrBadFile;
    if (!code) {
        // Has to come before ReadHeader, whose reads and seek from the end depend on it.
        gDB->reader.length = QSFileGetEOF(gDB->file);
        code = ReadHeader(gDB);
        if (!code) {
            gDB->reader.Seek(4, 0);
            gDB->version = gDB->reader.U32();
            code = gDB->reader.error ? gDB->reader.error : LoadVectors(gDB);
        }
    }
    if (code) {
        FontDBClose();
        return false;
    }
    return true;
}

// Also cleans up after a half-finished FontDBOpen, hence the null checks. The stream goes before
// the file it reads from, and the slot buffers before the table that lists them.
void FontDBClose()
{
    if (!gDB)
        return;
    if (gDB->reader.stm)
        QSStmClose(gDB->reader.stm);
    if (gDB->file)
        QSFileClose(gDB->file);
    for (uint32_t i = 0; i < gDB->slotCapacity; ++i)
        QSMemFree(gDB->slots[i].buffer);
    QSMemFree(gDB->slots);
    QSMemFree(gDB->vectors);
    gDB->~Database();
    QSMemFree(gDB);
    gDB = nullptr;
    // Back to 0, so the next opening draws slot numbers 0 to 5 again and the slot table stays
    // small.
    gSlotCounter = 0;
}

// Looks a name up and reads its record. metrics is zeroed if the record cannot be read, and
// nameOut is written only on success; it needs room for 62 bytes and a terminator.
uint16_t FontDBReadNamed(const char* fontName, FontDBMetrics* metrics, char* nameOut, FontDBTables* tables,
                         FontDBAxes* axes)
{
    if (!gDB)
        return kFontDBErrNotFound;
    const size_t length = fontName ? strlen(fontName) : 0;
    if (length == 0 || length > kMaxNameBytes)
        return kFontDBErrNotFound;
    uint8_t key[kMaxNameBytes];
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(fontName[i]);
        // The index holds upper-case names, so "Times" is looked up as "TIMES". Only ASCII letters
        // change.
        key[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
    }
    Reader& r = gDB->reader;
    r.error = 0;
    uint32_t record = 0;
    uint16_t code = FindRecord(gDB, key, static_cast<uint32_t>(length), &record);
    if (code)
        return code;
    memset(metrics, 0, sizeof *metrics);
    char name[kMaxNameBytes + 1] = "";
    code = ReadRecord(gDB, record, metrics, name, tables, axes);
    // Cleared once code holds the result, so that the shared reader is left without a fault.
    r.error = 0;
    if (code) {
        memset(metrics, 0, sizeof *metrics);
        return code;
    }
    if (nameOut)
        memcpy(nameOut, name, strlen(name) + 1);
    return 0;
}

int32_t FontDBFindFont(const char* fontName, char* nameOut, FontDBMetrics* metrics)
{
    if (!gDB)
        return kFontDBNotOpen;
    // Filled here first, so the caller's metrics change only on success.
    FontDBMetrics answer;
    const uint16_t code = FontDBReadNamed(fontName, &answer, nameOut, nullptr, nullptr);
    if (code == kFontDBErrMemory)
        return kFontDBNoMemory;
    if (code)
        return kFontDBNotFound;
    *metrics = answer;
    return 0;
}

// Answers a row of 256 codes that belongs to the database and is gone after FontDBClose, or null
// when closed or out of range.
const uint16_t* FontDBEncodingVector(uint32_t index)
{
    return gDB && index < gDB->vectorCount ? gDB->vectors[index] : nullptr;
}
