// The vector-drawing paths file writer.
#include "PathsWriter.h"

#include <cstring>

namespace paths {

namespace {

// Turns 26-byte big-endian path records into text operators and frames them with header and
// trailer lines from the string table. WritePathRecords checks and decodes the records one by one,
// maps their points to the page and hands each knot to the Writer, which remembers just the first
// and the previous knot of the open subpath. All output funnels through WriteText, where the first
// sink error sticks and silences whatever follows. The header has to be written before the walk
// and the trailer after it.
const char kLineEnd = '\r';

int32_t BigEndian32(const uint8_t* p)
{
    return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
}

int16_t BigEndian16(const uint8_t* p) { return (int16_t)((p[0] << 8) | p[1]); }

// FixMul's rounded product of an 8.24 fraction and a 24.8 size, in 64 bits
// so that no fraction of any size overflows.
int64_t ScaledCoordinate(int64_t fraction, int32_t sizeOver256)
{
    // 24 + 8 fraction bits make 32, and the shift leaves 16.16: 0.25 (4194304) of 612 points
    // (156672) gives 10027008, which is 153 points.
    return (fraction * sizeOver256 + 0x8000) >> 16;
}

}  // namespace

int FormatFixedDecimal(int32_t value, int decimals, char* out)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 9)
        decimals = 9;
    // Widened before the negation, since INT32_MIN has no positive int32 counterpart.
    uint64_t magnitude = value < 0 ? (uint64_t)(-(int64_t)value) : (uint64_t)value;
    uint64_t integer = magnitude >> 16;
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    uint64_t fraction = ((magnitude & 0xFFFF) * scale) >> 16;   // digits cut, never rounded

    char digits[32];
    int length = 0;
    if (value < 0)
        digits[length++] = '-';
    char integerText[24];
    int integerLength = 0;
    do {
        integerText[integerLength++] = (char)('0' + integer % 10);
        integer /= 10;
    } while (integer);
    while (integerLength)
        digits[length++] = integerText[--integerLength];
    if (decimals > 0) {
        int point = length;
        digits[length++] = '.';
        // Filling from the right keeps the fraction's leading zeros: 6553/65536 at two decimals
        // leaves 9, stored as "09".
        for (int i = decimals - 1; i >= 0; --i) {
            digits[length + i] = (char)('0' + fraction % 10);
            fraction /= 10;
        }
        length += decimals;
        // Only the fraction's zeros go, then a bare point.
        while (length > point + 1 && digits[length - 1] == '0')
            --length;
        if (length == point + 1)
            length = point;
    }
    std::memcpy(out, digits, (size_t)length);
    out[length] = 0;
    return length;
}

bool PathPointToPage(int32_t h, int32_t v, int32_t width, int32_t height, int32_t* x, int32_t* y)
{
    const int64_t limit = (int64_t)32768 << 16;
    int64_t px = ScaledCoordinate(h, width >> 8);
    // Subtracting from 1.0 moves the origin from the top to the bottom; v is widened first because
    // a large negative v would overflow 32 bits.
    int64_t py = ScaledCoordinate(16777216 - (int64_t)v, height >> 8);
    // Tested while still 64 bits wide, as the casts below would wrap a larger value into a
    // plausible one.
    if (px >= limit || px <= -limit || py >= limit || py <= -limit)
        return false;
    *x = (int32_t)px;
    *y = (int32_t)py;
    return true;
}

void Writer::WriteText(const char* text, size_t length)
{
    if (error_ != 0 || length == 0)
        return;
    error_ = sink_.write(sink_.context, text, (uint32_t)length);
}

void Writer::WriteText(const char* text) { WriteText(text, std::strlen(text)); }

void Writer::WriteString(int id)
{
    char buffer[256];
    // String ids go to the table as they are, while groups pass through LineId; so 17002 can be
    // both a string and a group.
    const char* text = table_.get(table_.context, id, buffer, sizeof buffer);
    if (text)
        WriteText(text);
}

void Writer::WriteGroup(int group)
{
    char buffer[256];
    // The group's length is stored nowhere: the first missing or empty line ends it. Group 17001
    // asks for 17010, 17011 and so on.
    for (int line = 1;; ++line) {
        const char* text = table_.get(table_.context, LineId(group, line), buffer, sizeof buffer);
        if (!text || !*text)
            return;
        WriteText(text);
        WriteText(&kLineEnd, 1);
    }
}

void Writer::WriteNumber(int32_t value, int decimals, char after)
{
    char text[32];
    int length = FormatFixedDecimal(value, decimals, text);
    // The separator replaces the terminator, so the text goes out by length.
    text[length++] = after;
    WriteText(text, (size_t)length);
}

void Writer::WriteHeader(int32_t width, int32_t height, const char* fileName)
{
    WriteGroup(kGroupIntro);
    WriteString(kStringTitle);
    WriteText(fileName);
    WriteString(kStringTitleEnd);
    WriteText(&kLineEnd, 1);
    WriteGroup(kGroupProcSets);
    const struct { int id, decimals; } boxes[] = {
        {kStringBoundingBox, 0}, {kStringHiResBoundingBox, 4}, {kStringCropmarks, 4}};
    for (const auto& box : boxes) {
        WriteString(box.id);
        WriteNumber(0, box.decimals, ' ');
        WriteNumber(0, box.decimals, ' ');
        WriteNumber(width, box.decimals, ' ');
        WriteNumber(height, box.decimals, kLineEnd);
    }
    WriteGroup(kGroupSetup);
}

void Writer::WritePoint(const Point& point)
{
    WriteNumber(point.x, 4, ' ');
    WriteNumber(point.y, 4, ' ');
}

static bool SamePoint(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

void Writer::WriteCurveSegment(const Knot& from, const Knot& to, bool linked)
{
    // A control lying on its own anchor is left out and the operator letter tells which one. From
    // (1,2) leaving by (3,4) to a corner at (7,8) gives "3 4 7 8 Y".
    const bool firstControl = !SamePoint(from.leaving, from.anchor);
    const bool secondControl = !SamePoint(to.preceding, to.anchor);
    char op;
    if (firstControl && secondControl) {
        WritePoint(from.leaving);
        WritePoint(to.preceding);
        op = 'C';
    } else if (firstControl) {
        WritePoint(from.leaving);
        op = 'Y';
    } else if (secondControl) {
        WritePoint(to.preceding);
        op = 'V';
    } else {
        op = 'L';
    }
    WritePoint(to.anchor);
    char text[2] = {(char)(linked ? op - 'A' + 'a' : op), kLineEnd};
    WriteText(text, 2);
}

void Writer::BeginSubpath(const Knot& first)
{
    // The first knot is kept because a closed subpath returns to it in EndSubpath.
    first_ = previous_ = first;
    WritePoint(first.anchor);
    const char text[2] = {'m', kLineEnd};
    WriteText(text, 2);
}

void Writer::AddKnot(const Knot& knot)
{
    WriteCurveSegment(previous_, knot, knot.linked);
    previous_ = knot;
}

void Writer::EndSubpath(bool closed)
{
    // The closing segment takes its letter case from the first knot, the one it arrives at.
    if (closed)
        WriteCurveSegment(previous_, first_, first_.linked);
    const char text[2] = {closed ? 'n' : 'N', kLineEnd};
    WriteText(text, 2);
}

void Writer::WriteSubpath(const Knot* knots, int count, bool closed)
{
    BeginSubpath(knots[0]);
    for (int k = 1; k < count; ++k)
        AddKnot(knots[k]);
    EndSubpath(closed);
}

Failure WritePathRecords(Writer& writer, const uint8_t* records, size_t bytes, int32_t width, int32_t height)
{
    const size_t count = bytes / kRecordBytes;
    size_t i = 0;
    auto selectorAt = [&](size_t r) { return BigEndian16(records + r * kRecordBytes); };
    while (i < count) {
        int16_t selector = selectorAt(i);
        // Selectors outside 0 to 5 are skipped, here and between knots; a knot record met here has
        // no subpath and is refused below.
        if (selector < 0 || selector > 5) {
            ++i;
            continue;
        }
        if (selector != 0 && selector != 3)
            return Failure::MalformedRecords;
        const bool closed = selector == 0;
        const int16_t knots = BigEndian16(records + i * kRecordBytes + 2);
        if (knots < 1)
            return Failure::MalformedRecords;
        ++i;
        for (int k = 0; k < knots; ++k) {
            // Skipped records don't use up the knot count, so k advances for real knots alone.
            while (i < count && (selectorAt(i) < 0 || selectorAt(i) > 5))
                ++i;
            // A knot count beyond the records left is damage too.
            if (i >= count)
                return Failure::MalformedRecords;
            const int16_t kind = selectorAt(i);
            const bool ofThisSubpath = closed ? (kind == 1 || kind == 2) : (kind == 4 || kind == 5);
            if (!ofThisSubpath)
                return Failure::MalformedRecords;
            // Each point takes eight bytes, vertical first: the anchor's v is at offset 8 and its
            // h at 12.
            const uint8_t* fields = records + i * kRecordBytes + 2;
            Knot knot;
            knot.linked = kind == 1 || kind == 4;
            Point* points[3] = {&knot.preceding, &knot.anchor, &knot.leaving};
            for (int p = 0; p < 3; ++p) {
                int32_t v = BigEndian32(fields + 8 * p), h = BigEndian32(fields + 8 * p + 4);
                if (!PathPointToPage(h, v, width, height, &points[p]->x, &points[p]->y))
                    return Failure::PointOutOfRange;
            }
            if (k == 0)
                writer.BeginSubpath(knot);
            else
                writer.AddKnot(knot);
            ++i;
        }
        writer.EndSubpath(closed);
        // Checked once per subpath; until then the writer drops text by itself after an error.
        if (writer.error() != 0)
            return Failure::Write;
    }
    // Catches an error set before the walk, such as in the header, when the block holds no
    // subpath.
    return writer.error() != 0 ? Failure::Write : Failure::None;
}

}  // namespace paths
