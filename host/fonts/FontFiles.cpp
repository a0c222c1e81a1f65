/*
 * Turns the text of font maps and CMaps into tables, and answers lookups on the CMap table. Both
 * readers pull tokens from one small PostScript tokenizer and recognise fixed token patterns;
 * nothing is executed. Malformed input raises no error: the font map reader skips ahead to the
 * next possible entry, while the CMap reader stops and returns what it has gathered. To decode a
 * string, a caller takes a length from CodeLength, builds the code from that many bytes, high byte
 * first, and passes both to CidOf.
 */
#include "host/fonts/FontFiles.h"

#include <cstdio>
#include <cstring>

#include "host/fonts/FontTechnology.h"

namespace hostfonts {

namespace {

bool IsDelimiter(char c)
{
    return strchr("()<>[]{}/%", c) != nullptr;
}

// A zero byte counts as blank, so the text is bounded by its size and not by a terminator.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

// PostScript tokens as both readers need them: names, strings, hex strings,
// numbers and keywords; comments skipped.
class Tokens {
public:
    enum Kind { end, name, string, hex, word, other };
    // Keeps a reference, not a copy: the string must outlive the tokenizer.
    explicit Tokens(const std::string& text) : text(text) {}

    // Replaces value with the token's content, without the slash, parentheses or angle brackets
    // that marked it; the kind carries that. Once the text is used up, every further call returns
    // end, so callers may ask again.
    Kind Next(std::string& value)
    {
        value.clear();
        // Blanks and comments can alternate, so both are skipped in a loop until a real token or
        // the end.
        for (;;) {
            while (at < text.size() && IsSpace(text[at])) ++at;
            if (at >= text.size()) return end;
            if (text[at] != '%') break;
            while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
        }
        const char c = text[at];
        if (c == '/') {
            ++at;
            // May leave value empty, as for a slash followed by a blank; callers that need a name
            // must check.
            ReadWord(value);
            return name;
        }
        if (c == '(') {
            ++at;
            ReadString(value);
            return string;
        }
        // A doubled "<" opens a dictionary and is left to the delimiter case below. Blanks inside
        // a hex string are dropped, so "<81 40>" yields "8140"; the digits themselves are checked
        // later by HexBytes.
        if (c == '<' && at + 1 < text.size() && text[at + 1] != '<') {
            ++at;
            while (at < text.size() && text[at] != '>') {
                if (!IsSpace(text[at])) value += text[at];
                ++at;
            }
            if (at < text.size()) ++at;
            return hex;
        }
        if (IsDelimiter(c)) {
            value = c;
            ++at;
            // Joins "<<" and ">>" into one token; other delimiters stand alone.
            if ((c == '<' || c == '>') && at < text.size() && text[at] == c) value += text[at++];
            return other;
        }
        ReadWord(value);
        return word;
    }

private:
    void ReadWord(std::string& value)
    {
        while (at < text.size() && !IsSpace(text[at]) && !IsDelimiter(text[at])) value += text[at++];
    }

    // Balanced parentheses and backslash escapes, as PostScript strings.
    void ReadString(std::string& value)
    {
        // The opening parenthesis is already consumed, hence 1. Inner pairs stay in the value, the
        // closing one does not: "(a(b)c)" gives "a(b)c". A string that is never closed runs to the
        // end of the text.
        int depth = 1;
        while (at < text.size()) {
            char c = text[at++];
            if (c == '\\' && at < text.size()) {
                char e = text[at++];
                switch (e) {
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                case 'b': value += '\b'; break;
                case 'f': value += '\f'; break;
                // A backslash before a line end continues the line and adds nothing; CR LF counts
                // as one line end.
                case '\r':
                    if (at < text.size() && text[at] == '\n') ++at;
                    break;
                case '\n': break;
                default:
                    // One to three octal digits: \101 gives 65, "A". Three digits can reach 511,
                    // so only the low eight bits are kept.
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int i = 0; i < 2 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++i)
                            v = v * 8 + (text[at++] - '0');
                        value += (char)(v & 0xFF);
                    } else {
                        // An escaped parenthesis lands here and bypasses the depth count, as does
                        // an escaped backslash.
                        value += e;
                    }
                }
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) return;
            value += c;
        }
    }

    const std::string& text;
    size_t at = 0;
};

// Up to four bytes of a hex string; false for anything else.
bool HexBytes(const std::string& hex, uint8_t out[4], int& bytes)
{
    // Two digits make a byte, so an odd count is refused rather than padded, and eight digits fill
    // the four bytes of out.
    if (hex.empty() || hex.size() > 8 || hex.size() % 2) return false;
    bytes = (int)hex.size() / 2;
    for (int i = 0; i < bytes; ++i) {
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = hex[2 * i + j];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= (unsigned)(c - '0');
            else if (c >= 'a' && c <= 'f') v |= (unsigned)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= (unsigned)(c - 'A' + 10);
            else return false;
        }
        out[i] = (uint8_t)v;
    }
    return true;
}

// High byte first: 81 40 becomes 0x8140. Count must not exceed 4, or the leading bytes are shifted
// out.
uint32_t CodeOf(const uint8_t* bytes, int count)
{
    uint32_t code = 0;
    for (int i = 0; i < count; ++i) code = code << 8 | bytes[i];
    return code;
}

bool WholeNumber(const std::string& word, uint32_t& value)
{
    // Ten digits are enough for the largest 32-bit value and cannot overflow the 64-bit sum; the
    // range check follows the loop. Signs and decimal points are refused.
    if (word.empty() || word.size() > 10) return false;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (uint64_t)(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = (uint32_t)v;
    return true;
}

constexpr size_t largestRangeCount = 1000000;

}  // namespace

// Accepts "/Name (file) ;" and "/Name /Other ;", filling file or target respectively. Entries keep
// their order in the text, and repeated names are all returned.
std::vector<FontMapEntry> ReadFontMap(const std::string& text)
{
    std::vector<FontMapEntry> entries;
    Tokens tokens(text);
    std::string value, target;
    Tokens::Kind kind = tokens.Next(value);
    while (kind != Tokens::end) {
        if (kind != Tokens::name || value.empty()) {
            kind = tokens.Next(value);
            continue;
        }
        FontMapEntry entry;
        entry.name = value;
        Tokens::Kind second = tokens.Next(target);
        if (second == Tokens::string && !target.empty()) entry.file = target;
        else if (second == Tokens::name && !target.empty()) entry.target = target;
        else {
            // Not an entry: read on from the token that broke it.
            kind = second;
            value = target;
            continue;
        }
        kind = tokens.Next(value);
        // Only a terminated entry is stored. Without the ";" it is dropped, and the token read
        // here is examined as a possible start of the next one.
        if (kind == Tokens::word && value == ";") {
            entries.push_back(entry);
            kind = tokens.Next(value);
        } else if (kind == Tokens::other && value == ";") {
            entries.push_back(entry);
            kind = tokens.Next(value);
        }
    }
    return entries;
}

CMapTable ReadCMap(const std::string& text)
{
    CMapTable table;
    Tokens tokens(text);
    std::string value;
    Tokens::Kind kind;
    // The two tokens before the current one: "/Name usecmap", "/WMode 1 def".
    std::string last, beforeLast;
    Tokens::Kind lastKind = Tokens::end, beforeLastKind = Tokens::end;
    while ((kind = tokens.Next(value)) != Tokens::end) {
        if (kind == Tokens::word && value == "usecmap" && lastKind == Tokens::name) {
            table.useCMap = last;
        } else if (kind == Tokens::word && value == "def" && beforeLastKind == Tokens::name &&
                   beforeLast == "WMode" && lastKind == Tokens::word) {
            table.vertical = last == "1";
        } else if (kind == Tokens::word && value == "begincodespacerange") {
            std::string low, high;
            // The token that ends this loop, normally endcodespacerange, is consumed by the failed
            // test.
            while (tokens.Next(low) == Tokens::hex && tokens.Next(high) == Tokens::hex) {
                CMapTable::Space space{};
                int lowBytes = 0, highBytes = 0;
                // Both ends of a space must have the same length, since CodeLength compares them
                // byte by byte.
                if (!HexBytes(low, space.low, lowBytes) || !HexBytes(high, space.high, highBytes) ||
                    lowBytes != highBytes)
                    return table;
                space.bytes = lowBytes;
                // Spaces past the 256th are still parsed, so that reading stays in step, but not
                // kept.
                if (table.spaces.size() < 256) table.spaces.push_back(space);
            }
        } else if (kind == Tokens::word && (value == "begincidrange" || value == "begincidchar")) {
            const bool range = value == "begincidrange";
            std::string low, high, cid;
            for (;;) {
                if (tokens.Next(low) != Tokens::hex) break;
                if (range && tokens.Next(high) != Tokens::hex) return table;
                if (tokens.Next(cid) != Tokens::word) return table;
                uint8_t lowBytes[4], highBytes[4];
                int lowCount = 0, highCount = 0;
                uint32_t first = 0;
                if (!HexBytes(low, lowBytes, lowCount) || !WholeNumber(cid, first)) return table;
                if (range) {
                    if (!HexBytes(high, highBytes, highCount) || highCount != lowCount) return table;
                } else {
                    // A single character is a range of one code, so both forms share the code
                    // below. Just the first lowCount bytes are read afterwards.
                    memcpy(highBytes, lowBytes, sizeof highBytes);
                }
                const uint32_t lowCode = CodeOf(lowBytes, lowCount), highCode = CodeOf(highBytes, lowCount);
                // An inverted range is skipped alone; keeping it would do no good, as no code
                // could match it.
                if (highCode < lowCode) continue;
                if (table.ranges.size() >= largestRangeCount) return table;
                table.ranges.push_back({lowCount, lowCode, highCode, first});
            }
        }
        // Runs after the whole block has been handled, so the tokens inside a range list never
        // enter this two-token history.
        beforeLast.swap(last);
        beforeLastKind = lastKind;
        last = value;
        lastKind = kind;
    }
    return table;
}

// Returns how many bytes the next code takes. Each byte must lie within its own bounds: with a
// space of 8140 to 9FFC, the bytes 82 20 do not match, because 20 is below 40, though 0x8220 lies
// between the two numbers. The first matching space wins. With no match the shortest space length
// is used, or 1 without spaces, cut to bytesLeft; the result is 0 when nothing is left.
int CMapTable::CodeLength(const uint8_t* text, int32_t bytesLeft) const
{
    int shortest = 4;
    for (const Space& space : spaces) {
        if (space.bytes < shortest) shortest = space.bytes;
        // Skipped before any comparison, so text is not read past bytesLeft; its length has
        // already counted towards shortest.
        if (space.bytes > bytesLeft) continue;
        bool inside = true;
        for (int i = 0; i < space.bytes && inside; ++i)
            inside = text[i] >= space.low[i] && text[i] <= space.high[i];
        if (inside) return space.bytes;
    }
    if (spaces.empty()) shortest = 1;
    return shortest < bytesLeft ? shortest : (int)bytesLeft;
}

uint32_t CMapTable::CidOf(uint32_t code, int bytes) const
{
    // Searched from the end, so where ranges overlap the later one wins. The length must match as
    // well: 20 and 0020 are different codes. A range 8140 to 817E starting at 633 maps 8145 to
    // 638. A code outside every range gives 0.
    for (size_t i = ranges.size(); i-- > 0;) {
        const Range& range = ranges[i];
        if (range.bytes == bytes && code >= range.low && code <= range.high) return range.cid + (code - range.low);
    }
    return 0;
}

bool IsCMapName(const std::string& name)
{
    // With the character list below, this keeps slashes, backslashes, colons and a leading dot out
    // of an accepted name.
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool good = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '+';
        if (!good) return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, size_t largest)
{
    bytes.clear();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char chunk[65536];
    size_t got;
    bool fits = true;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Checked before appending, so bytes never grows past largest; a file of exactly that size
        // still passes. On failure bytes may hold the part read so far, so callers must go by the
        // result.
        if (bytes.size() + got > largest) {
            fits = false;
            break;
        }
        bytes.append(chunk, got);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before the file is closed.
    const bool failed = ferror(file) != 0;
    fclose(file);
    return fits && !failed;
}

}  // namespace hostfonts
