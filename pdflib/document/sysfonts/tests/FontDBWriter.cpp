// The test writer of font-substitution databases.
#include "pdflib/document/sysfonts/tests/FontDBWriter.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

namespace fontdbwriter {

namespace {

// High byte first, and bits above the low 16 are dropped: 0x0102 becomes the bytes 1 and 2.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
// Overwrites four bytes that must already exist. It fills in offsets that are known only after
// later parts have been appended.
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Set16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
// One length byte and then the characters with no terminator, so a string may have at most 255
// bytes.
void PutString(Bytes& b, const std::string& s)
{
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// A code tree over the leaves: inner node L + k joins two nodes; each
// value's bit path from the root.
struct Tree {
    int32_t inner = 0, leaves = 0, root = 0;
    // For inner node k, one[k] is the child reached by bit 1 and zero[k] the child reached by bit
    // 0. Numbers below the leaf count mean leaves, the others inner nodes.
    std::vector<int32_t> one, zero;
    std::map<int32_t, std::vector<int>> paths;  // leaf value -> bits from the root

    explicit Tree(const std::vector<int32_t>& values)
    {
        leaves = static_cast<int32_t>(values.size());
        std::vector<int32_t> queue;
        for (int32_t i = 0; i < leaves; ++i)
            queue.push_back(i);
        // Joins the two oldest nodes until one is left, so n leaves give n - 1 inner nodes. With
        // six leaves, node 6 joins 0 and 1, 7 joins 2 and 3, 8 joins 4 and 5, 9 joins 6 and 7, and
        // the root 10 joins 8 and 9.
        while (queue.size() > 1) {
            const int32_t a = queue[0], b = queue[1];
            queue.erase(queue.begin(), queue.begin() + 2);
            one.push_back(a);
            zero.push_back(b);
            queue.push_back(leaves + inner++);
        }
        // Needs at least one leaf value. A single leaf is its own root and gets an empty path.
        root = queue[0];
        for (int32_t leaf = 0; leaf < leaves; ++leaf) {
            std::vector<int> bits;
            int32_t node = leaf;
            // Climbs from the leaf to the root, putting each bit in front so that the path reads
            // from the root down. In the six-leaf tree leaf 0 gets 0, 1, 1 and leaf 4 gets 1, 1.
            while (node != root) {
                for (int32_t k = 0; k < inner; ++k) {
                    if (one[k] == node || zero[k] == node) {
                        bits.insert(bits.begin(), one[k] == node ? 1 : 0);
                        node = leaves + k;
                        break;
                    }
                }
            }
            paths[values[leaf]] = bits;
        }
    }
};

// Packs bits from the lowest position of a 32-bit word upward, while the word itself is stored
// high byte first. The bits 1, 1, 0 alone end up as the bytes 0, 0, 0, 3.
struct Bits {
    Bytes words;
    uint32_t word = 0;
    int used = 0;
    void Put(int bit)
    {
        word |= static_cast<uint32_t>(bit) << used;
        if (++used == 32)
            Flush();
    }
    // Writes a partly filled word with zero bits above the used ones. An empty word writes
    // nothing, so a series that ends exactly on 32 bits gets no extra word.
    void Flush()
    {
        if (used == 0)
            return;
        Put32(words, word);
        word = 0;
        used = 0;
    }
};

// A coded series: a 16-bit first value, then each difference by its path in
// the tree, or the escape's path, a sign bit and a 12-bit magnitude.
Bytes Series(const Tree& tree, int32_t escape, const std::vector<int32_t>& values)
{
    Bytes b;
    // The first value is stored whole, so the list must not be empty.
    Put16(b, static_cast<uint16_t>(values[0]));
    Bits bits;
    for (size_t i = 1; i < values.size(); ++i) {
        const int32_t difference = values[i] - values[i - 1];
        const auto found = tree.paths.find(difference);
        // A difference equal to the escape value is a leaf too, but its path announces an escape,
        // so the number itself has to be spelled out after it.
        if (found == tree.paths.end() || difference == escape) {
            // The escape must be among the leaves whenever it is needed, or at() throws.
            for (int bit : tree.paths.at(escape))
                bits.Put(bit);
            bits.Put(difference < 0);
            // The magnitude goes lowest bit first and reaches 4095 at most. For example 300 is
            // sent as 0, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0.
            for (int k = 0; k < 12; ++k)
                bits.Put(((difference < 0 ? -difference : difference) >> k) & 1);
        } else {
            for (int bit : found->second)
                bits.Put(bit);
        }
    }
    // Ends the series on a whole word, so whatever follows it, such as the next box series, starts
    // on a byte boundary.
    bits.Flush();
    Append(b, bits.words);
    return b;
}

// The first value counts as a difference from 0: 3, 7, 23 is coded as 3, 4, 16.
Bytes Differences(const std::vector<int32_t>& values)
{
    Bytes b;
    int32_t last = 0;
    for (int32_t v : values) {
        Append(b, Compact(v - last));
        last = v;
    }
    return b;
}

}  // namespace

Bytes Compact(int32_t v)
{
    // Gives the bytes 10 to 246, with 0 coded as 128.
    if (v >= -118 && v <= 118)
        return Bytes{static_cast<uint8_t>(v + 128)};
    // Gives first bytes 247 to 250: 119 becomes 247, 0 and 1142 becomes 250, 255.
    if (v >= 119 && v <= 1142)
        return Bytes{static_cast<uint8_t>(247 + (v - 119) / 256), static_cast<uint8_t>((v - 119) % 256)};
    // Mirrors the positive form with first bytes 251 to 254: -119 becomes 251, 0.
    if (v <= -119 && v >= -1142)
        return Bytes{static_cast<uint8_t>(251 + (-v - 119) / 256), static_cast<uint8_t>((-v - 119) % 256)};
    // Everything else takes the marker 255 and four bytes: 1143 becomes 255, 0, 0, 4, 119.
    Bytes b{255};
    Put32(b, static_cast<uint32_t>(v));
    return b;
}

// Codes the numbers as given and takes no differences itself, so the caller passes them already
// subtracted.
Bytes Vector(const std::vector<int32_t>& values)
{
    Bytes b;
    Put16(b, static_cast<uint32_t>(values.size()));
    for (int32_t v : values)
        Append(b, Compact(v));
    return b;
}

// Parts are appended one after another and their places entered in the header as they become
// known. Records come before the name index because its keys hold record locations, and the
// trailer comes last because it holds the size of what precedes it.
Bytes Build(const std::vector<Record>& records, const Options& options)
{
    Bytes b(128, 0);
    Set32(b, 0, 0x7E51);
    Set32(b, 4, options.version);
    const Tree tree(options.treeLeaves);
    // The header's offset table starts at byte 16 with four bytes an entry. The highest index used
    // is 24, at byte 112, which still lies in the 128 bytes reserved.
    auto offset = [&](uint32_t index, size_t value) { Set32(b, 16 + 4 * index, static_cast<uint32_t>(value)); };
    // Descriptor sections A to D; B and D describe the width tree.
    for (uint32_t t = 0; t < 4; ++t) {
        offset(t, b.size());
        Append(b, Compact(tree.inner));
        Append(b, Compact(tree.leaves));
        Append(b, Compact(tree.root));
    }
    offset(4, b.size());
    Put16(b, 0);
    // Encoding vectors: the count, the offsets from the index, the bodies.
    const size_t vectorIndex = b.size();
    offset(8, vectorIndex);
    Put16(b, static_cast<uint32_t>(options.vectors.size()));
    const size_t vectorOffsets = b.size();
    // Room for the offsets is made first and filled as each body is added. They are 16-bit and
    // count from the vector index, so a single vector has offset 4: two bytes of count and two of
    // offset.
    b.resize(b.size() + 2 * options.vectors.size());
    for (size_t i = 0; i < options.vectors.size(); ++i) {
        Set16(b, vectorOffsets + 2 * i, static_cast<uint32_t>(b.size() - vectorIndex));
        Append(b, options.vectors[i]);
    }
    // One glyph set.
    const size_t glyphIndex = b.size();
    offset(6, glyphIndex);
    Put16(b, 1);
    // The set's offset from the start of this section, just past the two 16-bit words.
    Put16(b, 4);
    Put16(b, static_cast<uint32_t>(options.glyphs.size()));
    std::vector<int32_t> glyphs(options.glyphs.begin(), options.glyphs.end());
    Append(b, Differences(glyphs));
    // Records, then the name index that points at them.
    std::vector<std::pair<std::string, uint32_t>> keys;
    size_t lastRecord = 0;
    for (const Record& r : records) {
        const size_t start = b.size();
        lastRecord = start;
        Bytes rec;
        Put32(rec, static_cast<uint32_t>(start));
        const size_t sectionsAt = rec.size();
        // Eleven 16-bit section offsets, filled in at the end of the loop. An entry left at 0
        // means the record has no such section.
        rec.resize(rec.size() + 22, 0);
        rec.push_back(0);  // glyph set
        rec.push_back(0);  // pair set
        Put32(rec, r.flags);
        Put32(rec, 0);
        PutString(rec, r.name);
        rec.push_back(static_cast<uint8_t>(std::min<size_t>(r.name.size(), 30)));
        PutString(rec, "second");
        PutString(rec, "thirdX");
        PutString(rec, "code");
        for (int i = 0; i < 4; ++i)
            Put16(rec, 0);
        Put32(rec, 0);
        Put16(rec, static_cast<uint16_t>(r.f6));
        Put16(rec, static_cast<uint16_t>(r.f7));
        const uint16_t counts[3] = {1, r.axes, 1};
        for (uint16_t c : counts)
            Put16(rec, c);
        for (int i = 0; i < 5; ++i)
            Put16(rec, 0);
        if (r.flags & 0x80) {
            PutString(rec, "extra one");
            PutString(rec, "extra two");
        }
        // This flag works the other way round from 0x80: when it is set, the field is left out.
        if (!(r.flags & 0x100000))
            Put32(rec, 0);
        rec.insert(rec.end(), {0, 0, 0});
        for (int16_t v : {r.bbox[0], r.bbox[1], r.bbox[2], r.bbox[3]})
            Put16(rec, static_cast<uint16_t>(v));
        for (int i = 0; i < 6; ++i)
            Put32(rec, 0);
        for (int16_t v : {r.capHeight, r.xHeight, r.ascent, r.descent, int16_t(0), int16_t(0)})
            Put16(rec, static_cast<uint16_t>(v));
        Put16(rec, r.italicAngle);
        for (int16_t v : {r.e1, r.e2, r.e3, int16_t(0)})
            Put16(rec, static_cast<uint16_t>(v));
        uint16_t sections[11] = {};
        if (r.flags & 0x1000) {
            sections[6] = static_cast<uint16_t>(rec.size());
            Put32(rec, 0);              // M1 values
            for (int i = 0; i < r.axes; ++i)
                Put32(rec, 0);
            for (int i = 0; i < r.axes; ++i)
                Put16(rec, 0);
            sections[7] = static_cast<uint16_t>(rec.size());
            PutString(rec, "master");
            Put16(rec, 0);
            // An axis without bit 0x80 is just its flag byte; with the bit, three strings follow.
            // The record holds flags for two axes, so axes must not exceed 2.
            for (int axis = 0; axis < r.axes; ++axis) {
                rec.push_back(r.axisFlags[axis]);
                if (r.axisFlags[axis] & 0x80) {
                    PutString(rec, "Contrast");
                    PutString(rec, "Stroke Contrast");
                    PutString(rec, "ct");
                }
            }
            for (int axis = 0; axis < r.axes; ++axis) {
                rec.push_back(1);
                Put16(rec, 0);
                Put32(rec, 0);
            }
        } else {
            for (int16_t v : {r.stemWidth, int16_t(2), r.g3, int16_t(4), r.g5, r.maxWidth, r.avgWidth})
                Put16(rec, static_cast<uint16_t>(v));
            rec.resize(rec.size() + 2 * 2 + 1 + 2 + 1 + 2 * 2, 0);
            if (!(r.flags & 0x800000))
                rec.resize(rec.size() + 4, 0);
            if (!(r.flags & 0x200000))
                rec.resize(rec.size() + 8, 0);
            if (!(r.flags & 0x400000))
                rec.resize(rec.size() + 8, 0);
            sections[3] = static_cast<uint16_t>(rec.size());
            rec.resize(rec.size() + 16, 0);
            rec.push_back(9);  // taken as 7 groups
            rec.resize(rec.size() + 21, 0);
            // This is the section that sectionPastEnd later moves out of the file.
            sections[5] = static_cast<uint16_t>(rec.size());
            rec.push_back(1);
            rec.push_back(63);
            Put32(rec, 0);
            if (!r.widths.empty()) {
                sections[0] = static_cast<uint16_t>(rec.size());
                Append(rec, Compact(tree.inner));
                Append(rec, Compact(tree.leaves));
                Append(rec, Compact(tree.root));
                // The child lists are stored as differences, for the default tree 0, 2, 2, 2, 2
                // and 1, 2, 2, 2, 2. The leaf values after them are coded as they are, in the
                // order the node numbers assume.
                Append(rec, Differences(tree.one));
                Append(rec, Differences(tree.zero));
                for (int32_t v : options.treeLeaves)
                    Append(rec, Compact(v));
                Append(rec, Series(tree, -1009, r.widths));
            }
            if (!r.boxes.empty()) {
                sections[4] = static_cast<uint16_t>(rec.size());
                Append(rec, Compact(tree.inner));
                Append(rec, Compact(tree.leaves));
                Append(rec, Compact(tree.root));
                Append(rec, Differences(tree.one));
                Append(rec, Differences(tree.zero));
                for (int32_t v : options.treeLeaves)
                    Append(rec, Compact(v));
                // The box table uses 1048 as its escape where the width table uses -1009;
                // otherwise the two sections have the same layout.
                for (const std::vector<int32_t>& series : r.boxes)
                    Append(rec, Series(tree, 1048, series));
            }
        }
        // Offsets count from the start of the record, which works because it is assembled in a
        // buffer of its own.
        for (int i = 0; i < 11; ++i)
            Set16(rec, sectionsAt + 2 * i, sections[i]);
        Append(b, rec);
        std::string key = r.name;
        // Only the ASCII letters a to z are raised; other bytes enter the key unchanged.
        for (char& c : key)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        keys.emplace_back(key, static_cast<uint32_t>(start));
    }
    std::sort(keys.begin(), keys.end());
    // The index: nodes of at most fanOut keys, built bottom-up in place.
    const size_t rootLocation = b.size();
    offset(24, rootLocation);
    Put32(b, 0);
    std::vector<size_t> leafNodes;
    std::function<size_t(size_t, size_t)> node = [&](size_t lo, size_t hi) -> size_t {
        const size_t n = hi - lo;
        const size_t k = options.fanOut;
        std::vector<size_t> separators, children;
        if (n > k) {
            // k separators spread evenly, the children between them.
            size_t previous = lo;
            for (size_t s = 1; s <= k; ++s) {
                // For 19 keys and a fan-out of 7 the separators are keys 2, 4, 7, 9, 11, 14 and
                // 16, leaving eight children of one or two keys. A separator stays in this node,
                // so the next child starts one past it.
                const size_t at = lo + s * n / (k + 1);
                children.push_back(node(previous, at));
                separators.push_back(at);
                previous = at + 1;
            }
            children.push_back(node(previous, hi));
        } else {
            for (size_t i = lo; i < hi; ++i)
                separators.push_back(i);
        }
        // Taken only now, because building the children has appended to the file.
        const size_t at = b.size();
        Put16(b, static_cast<uint32_t>(separators.size()));
        Put16(b, children.empty() ? 1 : 0);
        for (size_t i : separators) {
            Put32(b, keys[i].second);
            PutString(b, keys[i].first);
            Put32(b, 0);
            Put16(b, 0);
            b.push_back(0);
        }
        if (children.empty())
            leafNodes.push_back(at);
        // There is one more child than keys. A leaf writes zeros in these places, which lets the
        // cycle option fill them in without moving anything.
        for (size_t i = 0; i < separators.size() + 1; ++i)
            Put32(b, children.empty() ? 0 : static_cast<uint32_t>(children[i]));
        return at;
    };
    const size_t root = node(0, keys.size());
    Set32(b, rootLocation, static_cast<uint32_t>(root));
    if (options.cycle) {
        // Every leaf becomes an inner node whose children are the root.
        for (size_t leaf : leafNodes) {
            const uint32_t count = static_cast<uint32_t>(b[leaf] << 8 | b[leaf + 1]);
            Set16(b, leaf + 2, 0);
            size_t at = leaf + 4;
            // Steps over each key: record location, length byte, name and seven zero bytes. The
            // byte at at + 4 is the name's length.
            for (uint32_t i = 0; i < count; ++i)
                at += 4 + 1 + b[at + 4] + 4 + 2 + 1;
            for (uint32_t i = 0; i <= count; ++i)
                Set32(b, at + 4 * i, static_cast<uint32_t>(root));
        }
    }
    if (options.sectionPastEnd) {
        // The last record's extension section lies past the end of the file.
        Set16(b, lastRecord + 4 + 2 * 5, 0xFFF0);
    }
    // The right trailer is the size of the file without the trailer; the wrong one is larger by 1.
    Put32(b, static_cast<uint32_t>(b.size()) + (options.wrongTrailer ? 1 : 0));
    return b;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fontdbwriter
