/*
 * Turns the text form of pen paths into big-endian records of 26 bytes. ParsePathsText walks the
 * text line by line: a path line opens a new entry, and a record line is split by Words, has its
 * numbers checked by Integer, Fraction or Point, and is appended by PutRecord to the entry opened
 * last. Parsing stops at the first bad line with a message that carries its number. Each line is
 * judged on its own, so a subpath's knot count is carried as written.
 */
#include "host/PathsText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kOne = 16777216.0;   // 1.0 in 8.24

// The selector is cut to its low 16 bits, so callers keep it within 0 to 65535. Shifting bytes out
// makes the result the same whatever the machine's byte order: 196608 (0x00030000) leaves as 00 03
// 00 00.
void PutRecord(std::vector<uint8_t>& out, int32_t selector, const int32_t fields[6])
{
    out.push_back((uint8_t)(selector >> 8));
    out.push_back((uint8_t)selector);
    for (int i = 0; i < 6; ++i)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back((uint8_t)((uint32_t)fields[i] >> shift));
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // Blanks at the end of a line leave an empty run here, which is not a word.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool Integer(const std::string& word, long low, long high, int32_t& value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number.
    errno = 0;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    // The whole word has to be the number: "3x" leaves end at the x and is refused. value is
    // untouched on failure.
    if (word.empty() || *end || errno != 0 || v < low || v > high)
        return false;
    value = (int32_t)v;
    return true;
}

// One fraction as 8.24; the field holds -128 to just under 128.
bool Fraction(const std::string& word, int32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(word.c_str(), &end);
    // strtod also reads "inf" and "nan", and a nan would slip through both range comparisons,
    // hence the isfinite test.
    if (word.empty() || *end || errno != 0 || !std::isfinite(v) || v < -128.0 || v >= 128.0)
        return false;
    // 0.25 is stored as 4194304 and -1 as -16777216.
    value = (int32_t)std::lround(v * kOne);
    return true;
}

// "h,v" as two 8.24 fractions.
bool Point(const std::string& word, int32_t& h, int32_t& v)
{
    const size_t comma = word.find(',');
    // A second comma stays in the right-hand part, where Fraction refuses it. h may already be
    // written when v fails.
    return comma != std::string::npos && Fraction(word.substr(0, comma), h) && Fraction(word.substr(comma + 1), v);
}

}  // namespace

// paths is emptied first, and on false it still holds what was read before the bad line, so it
// counts only when the result is true.
bool ParsePathsText(const std::string& text, std::vector<PathRecordsText>& paths, std::string& error)
{
    paths.clear();
    size_t records = 0;
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a newline this goes one past the size, which ends the loop.
        start = end + 1;
        // Blank and comment lines count too, so that the number matches what an editor shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const std::string& verb = words[0];
        if (verb == "path") {
            // Only blanks can stand before the verb, so the first "path" found is the verb even if
            // the name contains the word. The name is the rest of the line with its inner spaces:
            // "path  My path " gives "My path".
            const size_t first = line.find_first_not_of(" \t", line.find("path") + 4);
            std::string name = first == std::string::npos ? std::string() : line.substr(first);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.pop_back();
            if (name.size() > kPathsTextMaxName) {
                error = where + "a path name holds at most " + std::to_string(kPathsTextMaxName) + " bytes";
                return false;
            }
            if (paths.size() == kPathsTextMaxPaths) {
                error = where + "at most " + std::to_string(kPathsTextMaxPaths) + " paths";
                return false;
            }
            paths.push_back(PathRecordsText{name, {}});
            continue;
        }
        // The record is appended to paths.back(), which needs an entry to exist.
        if (paths.empty()) {
            error = where + "a record before any \"path <name>\" line";
            return false;
        }
        if (records == kPathsTextMaxRecords) {
            error = where + "at most " + std::to_string(kPathsTextMaxRecords) + " records";
            return false;
        }
        int32_t selector = 0;
        int32_t fields[6] = {0, 0, 0, 0, 0, 0};
        bool ok = true;
        if (verb == "fill" && words.size() == 1) {
            selector = 6;
        } else if ((verb == "closed" || verb == "open") && words.size() == 2) {
            selector = verb == "closed" ? 0 : 3;
            int32_t count = 0;
            // The knot count sits in the field's high 16 bits.
            ok = Integer(words[1], 0, 32767, count);
            // A count of 3 becomes 196608. The limit of 32767 keeps the field's sign bit clear.
            fields[0] = (int32_t)((uint32_t)count << 16);
        } else if (verb == "knot" && words.size() == 5) {
            // 3 lies within the range but is the selector of an open subpath, not of a knot.
            ok = Integer(words[1], 1, 5, selector) && selector != 3;
            int32_t h = 0, v = 0, ph = 0, pv = 0, lh = 0, lv = 0;
            ok = ok && Point(words[2], h, v) && Point(words[3], ph, pv) && Point(words[4], lh, lv);
            // The text gives the anchor first and h before v; the record wants the preceding
            // control first and v before h. "knot 5 0.125,0.5 0.125,0.5 0.25,0.375" is stored as
            // 0.5, 0.125, 0.5, 0.125, 0.375, 0.25.
            const int32_t knot[6] = {pv, ph, v, h, lv, lh};
            for (int i = 0; i < 6; ++i)
                fields[i] = knot[i];
        } else if (verb == "record" && words.size() >= 2 && words.size() <= 8) {
            ok = Integer(words[1], 0, 65535, selector);
            // Fields left out stay 0. The loop stops at the first bad word, as a later good one
            // would set ok again.
            for (size_t i = 2; ok && i < words.size(); ++i)
                ok = Integer(words[i], INT32_MIN, INT32_MAX, fields[i - 2]);
        } else {
            error = where + "not a path record: '" + line +
                    "' (path <name>, fill, closed <n>, open <n>, knot <s> h,v h,v h,v, record <s> <fields>)";
            return false;
        }
        if (!ok) {
            error = where + "a value out of its range: '" + line + "'";
            return false;
        }
        PutRecord(paths.back().records, selector, fields);
        ++records;
    }
    return true;
}
