// The vector-drawing paths file: header with the page size, the host's pen
// paths as move, curve and line operators, and the trailer. Every fixed
// line comes from the module's string table; lines end with a carriage
// return alone. Plain C++ behind a text sink, so it builds natively.
#pragma once
#include <cstddef>
#include <cstdint>

namespace paths {

enum : int16_t {
    kOk = 0,
    kAlreadyReported = 1,
};

// Why a walk or a conversion stopped; the module shows its warning.
enum class Failure { None, PointOutOfRange, MalformedRecords, Write };

// String-table groups of the writer's fixed lines.
enum : int {
    kGroupIntro = 17001,      // "%!PS-Corvane-2.0", the creator
    kGroupProcSets = 17002,   // proc sets and colour usage
    kGroupSetup = 17003,      // preview line to "%%Note:"
    kGroupTrailer = 17005,    // "%%Trailer", "%%EOF"
    kStringTitle = 17002,     // "%%Title: ("
    kStringTitleEnd = 17003,  // ")"
    kStringBoundingBox = 17004,
    kStringHiResBoundingBox = 17005,
    kStringCropmarks = 17006,
};

// The string of line b (1-based) of group g.
inline int LineId(int group, int line) { return ((group / 10) + (group % 10)) * 10 + line - 1; }

// A string of the table as the bytes to write, or null (missing); the
// text is at most size - 1 bytes in buffer.
struct StringTable {
    void* context;
    const char* (*get)(void* context, int id, char* buffer, size_t size);
};

// Writes bytes; a nonzero answer is the write's error.
struct TextSink {
    void* context;
    int16_t (*write)(void* context, const void* bytes, uint32_t count);
};

// |v| / 65536 with `decimals` digits cut (never rounded), trailing zeros of
// the fraction and a bare "." removed, "-" in front of a negative v.
// Writes at most 24 bytes and a terminator; answers the length.
int FormatFixedDecimal(int32_t value, int decimals, char* out);

// A point of 8.24 fractions of the page (h from the left, v from the top)
// as 16.16 points measured from the bottom left; false when a coordinate
// would be 32768 points or more in size.
bool PathPointToPage(int32_t h, int32_t v, int32_t width, int32_t height, int32_t* x, int32_t* y);

struct Point { int32_t x, y; };

// One knot in page points.
struct Knot {
    Point preceding, anchor, leaving;
    bool linked;
};

class Writer {
public:
    Writer(const TextSink& sink, const StringTable& table) : sink_(sink), table_(table) {}

    // The first write error, or 0; once set nothing more is written.
    int16_t error() const { return error_; }

    // Groups 17001 and 17002, the title and the three bounding boxes, then
    // group 17003. fileName is the output file's name without its folder.
    void WriteHeader(int32_t width, int32_t height, const char* fileName);
    void WriteTrailer() { WriteGroup(kGroupTrailer); }

    // A subpath of count knots (at least 1): moveto, segments, for a closed
    // subpath the closing segment, then "n" (closed) or "N" (open).
    void WriteSubpath(const Knot* knots, int count, bool closed);
    // The same knot by knot: the first, each following one, the end.
    void BeginSubpath(const Knot& first);
    void AddKnot(const Knot& knot);
    void EndSubpath(bool closed);

    void WriteGroup(int group);
    void WriteText(const char* text, size_t length);
    void WriteText(const char* text);
    void WriteString(int id);
    void WriteNumber(int32_t value, int decimals, char after);

private:
    void WritePoint(const Point& point);
    void WriteCurveSegment(const Knot& from, const Knot& to, bool linked);

    TextSink sink_;
    StringTable table_;
    int16_t error_ = 0;
    Knot first_{}, previous_{};
};

// ---- the host's path records ---------------------------------------------------------
// 26 bytes each, big-endian: int16 selector, then six int32. Subpath records
// (0 closed, 3 open) carry their knot count in the first int32's high half;
// knots (1 linked, 2 unlinked of a closed subpath; 4, 5 of an open one) carry preceding
// control, anchor and leaving control as (vertical, horizontal) pairs.
enum : int { kRecordBytes = 26 };

// Walks a path's record block (its tail short of a record ignored) and
// writes each subpath. Answers Failure::None, or why it stopped.
Failure WritePathRecords(Writer& writer, const uint8_t* records, size_t bytes, int32_t width, int32_t height);

}  // namespace paths
