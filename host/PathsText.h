// A document's pen paths as text, for the command line's --paths: each path
// a "path <name>" line followed by its records, one a line, as the host
// hands them to an export module (26 bytes: a big-endian selector and six
// big-endian int32 fields):
//
//     # a triangle; blank lines and lines starting with # are skipped
//     path Triangle
//     fill                            selector 6: the fill rule record
//     closed 3                        selector 0: a closed subpath of 3 knots
//     knot 2 0.25,0.25 0.25,0.25 0.25,0.25
//     knot 2 0.75,0.25 0.75,0.25 0.75,0.25
//     knot 2 0.5,0.75 0.5,0.75 0.5,0.75
//     path Curve
//     open 2                          selector 3: an open subpath of 2 knots
//     knot 5 0.125,0.5 0.125,0.5 0.25,0.375
//     knot 4 0.875,0.5 0.75,0.625 0.875,0.5
//     record 7 0 0 0 0 0 0            any record: selector and up to six fields
//
// A knot line gives its selector (1, 2, 4 or 5), then the anchor, the
// preceding control and the leaving control, each h,v as fractions of the
// document's width and height; they are stored as 8.24 fixed-point
// (vertical, horizontal) pairs, preceding control first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PathRecordsText {
    std::string name;
    std::vector<uint8_t> records;    // 26 bytes each
};

// Limits of one file: a longer name, more paths or more records are refused.
constexpr size_t kPathsTextMaxName = 255;
constexpr size_t kPathsTextMaxPaths = 1000;
constexpr size_t kPathsTextMaxRecords = 100000;   // over all paths

// False and a message naming the line when the text is not in this form.
bool ParsePathsText(const std::string& text, std::vector<PathRecordsText>& paths, std::string& error);
