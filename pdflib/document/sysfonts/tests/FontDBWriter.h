// Writes font-substitution databases for the tests: the header and its
// trailer, table descriptors, encoding vectors, a glyph set, an upper-case
// name index of a chosen fan-out, plain and multiple-master records, and a
// width table coded by a code tree. Numbers are coded from the format's
// tables here, independently of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontdbwriter {

typedef std::vector<uint8_t> Bytes;

// The compact number of a value.
Bytes Compact(int32_t value);

struct Record {
    std::string name;
    uint32_t flags = 0x20;
    int16_t bbox[4] = {-100, -200, 900, 800};  // left, bottom, right, top
    int16_t capHeight = 700, xHeight = 500, ascent = 750, descent = -250;
    uint16_t italicAngle = 0;  // 8.8 degrees
    int16_t e1 = 1, e2 = 20, e3 = 30;
    int16_t stemWidth = 80, g3 = 3, g5 = 5, maxWidth = 1000, avgWidth = 400;
    int16_t f6 = 6, f7 = 7;
    uint16_t axes = 2;         // multiple-master design axes
    uint8_t axisFlags[2] = {1, 0x80};
    std::vector<int32_t> widths;  // when not empty: the width table, one per glyph of the set
    std::vector<std::vector<int32_t>> boxes;  // when not empty: the glyph-box table, four series
};

struct Options {
    uint32_t version = 3;
    bool wrongTrailer = false;
    uint32_t fanOut = 62;          // keys per index node
    bool cycle = false;            // a leaf's child offsets point back at the root
    std::vector<Bytes> vectors = {Bytes{0, 0}};  // bodies: 16-bit count then the coded values
    std::vector<uint16_t> glyphs = {1, 2, 23, 40};
    std::vector<int32_t> treeLeaves = {0, 1, -1, 2, -1009, 5};  // the width tree's leaf values
    bool sectionPastEnd = false;   // the last record is cut short: a section lies past the end
};

// An encoding-vector body of the values (first value, then differences).
Bytes Vector(const std::vector<int32_t>& values);

Bytes Build(const std::vector<Record>& records, const Options& options);
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace fontdbwriter
