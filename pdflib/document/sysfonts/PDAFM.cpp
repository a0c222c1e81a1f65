// The AFM reader: the attributes a font descriptor needs and the widths and
// names of the character metrics, line by line over a buffered file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/sysfonts/PDSysFont.h"

namespace {

// Characters a line keeps; the rest of a longer line is dropped.
constexpr size_t kLineRoom = 255;
constexpr size_t kReadChunk = 65536;

// Both the name the metrics code has always taken as standard and the AFM
// format's own standard-encoding value mean a nonsymbolic font.
const char* const kStandardEncodings[] = {"CorvaneStandardEncoding", "AdobeStandardEncoding"};

// Lines of the file through one buffer: LF, CR or CR LF end a line. A line
// that lies whole in the buffer is read in place (its end overwritten with
// a terminator); others are copied, at most kLineRoom characters of them.
struct LineReader {
    FILE* file;
    char* buffer;  // kReadChunk bytes
    size_t at = 0, end = 0;
    bool eof = false;
    bool hasCR = false;  // the buffer holds a CR: look for both ends

    bool Fill()
    {
        if (eof)
            return false;
        end = fread(buffer, 1, kReadChunk, file);
        at = 0;
        eof = end < kReadChunk;
        hasCR = end > 0 && memchr(buffer, '\r', end) != nullptr;
        return end > 0;
    }
    // Where the line that starts at `start` ends, or null past the buffer.
    const char* LineEnd(const char* start, size_t left) const
    {
        const char* stop = static_cast<const char*>(memchr(start, '\n', left));
        if (hasCR) {
            const char* cr = static_cast<const char*>(memchr(start, '\r', stop ? static_cast<size_t>(stop - start) : left));
            if (cr)
                stop = cr;
        }
        return stop;
    }
    // After a line's end at `at`: a CR takes the LF that follows it.
    void PassEnd()
    {
        const char ended = buffer[at++];
        if (ended == '\r') {
            if (at == end)
                Fill();
            if (at < end && buffer[at] == '\n')
                ++at;
        }
    }
    // The next line (zero-terminated), in place or in scratch; null at the end.
    const char* Next(char* scratch, size_t* length)
    {
        if (at == end && !Fill())
            return nullptr;
        {
            // A CR at the buffer's end may have its LF in the next fill:
            // such a line is copied.
            char* start = buffer + at;
            char* stop = const_cast<char*>(LineEnd(start, end - at));
            const size_t take = stop ? static_cast<size_t>(stop - start) : 0;
            if (stop && take <= kLineRoom && !(*stop == '\r' && stop + 1 == buffer + end)) {
                const char ended = *stop;
                *stop = 0;
                at += take + 1;
                if (ended == '\r' && at < end && buffer[at] == '\n')
                    ++at;
                *length = take;
                return start;
            }
        }
        size_t n = 0;
        for (;;) {
            if (at == end && !Fill())
                break;
            const char* start = buffer + at;
            const char* stop = LineEnd(start, end - at);
            const size_t take = stop ? static_cast<size_t>(stop - start) : end - at;
            if (n < kLineRoom) {
                const size_t copy = take < kLineRoom - n ? take : kLineRoom - n;
                memcpy(scratch + n, start, copy);
                n += copy;
            }
            at += take;
            if (stop) {
                PassEnd();
                break;
            }
        }
        scratch[n] = 0;
        *length = n;
        return scratch;
    }
};

bool StartsWith(const char* line, const char* key, size_t keyLength)
{
    return strncmp(line, key, keyLength) == 0;
}

const char* SkipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// The value of a key: one character after it, or the empty text.
const char* ValueOf(const char* line, size_t lineLength, size_t keyLength)
{
    return lineLength > keyLength ? line + keyLength + 1 : line + lineLength;
}

// A decimal integer with an optional sign, as strtol reads it (blanks
// first); saturated rather than wrapped. Hand-written: the run time's strtol
// costs more than the rest of a metrics line.
int32_t ParseInteger(const char* text, const char** end)
{
    const char* at = SkipBlanks(text);
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    int32_t value = 0;
    const char* digits = at;
    for (; *at >= '0' && *at <= '9'; ++at)
        value = value < 100000000 ? value * 10 + (*at - '0') : value;
    *end = at == digits ? text : at;
    return negative ? -value : value;
}

// Integers separated by blanks; a fraction is dropped.
int32_t NextInteger(const char** text)
{
    const char* at;
    const int32_t value = ParseInteger(*text, &at);
    while (*at && *at != ' ' && *at != '\t')
        ++at;
    *text = at;
    return value;
}

int16_t Clamp16(int32_t value)
{
    return static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
}

QSFixed ToFixed(int32_t value)
{
    return static_cast<QSFixed>(static_cast<uint32_t>(Clamp16(value)) << 16);
}

void ReadAttribute(const char* line, size_t length, PDEFontAttrs* attrs)
{
    struct Key {
        const char* text;
        size_t length;
    };
#define KEY(text) Key{text, sizeof(text) - 1}
    static const Key kEncodingScheme = KEY("EncodingScheme"), kItalicAngle = KEY("ItalicAngle"),
                     kIsFixedPitch = KEY("IsFixedPitch"), kFontBBox = KEY("FontBBox"),
                     kCapHeight = KEY("CapHeight"), kXHeight = KEY("XHeight"), kAscender = KEY("Ascender"),
                     kDescender = KEY("Descender"), kStdHW = KEY("StdHW"), kStdVW = KEY("StdVW");
#undef KEY
    auto is = [&](const Key& key) { return StartsWith(line, key.text, key.length); };
    auto value = [&](const Key& key) { return ValueOf(line, length, key.length); };
    auto integer = [&](const Key& key) {
        const char* text = value(key);
        return Clamp16(NextInteger(&text));
    };
    switch (line[0]) {
    case 'E':
        if (is(kEncodingScheme)) {
            const char* scheme = SkipBlanks(value(kEncodingScheme));
            bool standard = false;
            for (const char* name : kStandardEncodings)
                standard = standard || StartsWith(scheme, name, strlen(name));
            if (standard) {
                attrs->flags |= 0x20;
                attrs->charSet = QSAtomFromString("Roman");
                attrs->encoding = kPDAtomWinAnsiEncoding;
            } else {
                attrs->flags |= 4;
                attrs->charSet = attrs->encoding = kQSAtomNone;
            }
        }
        break;
    case 'I':
        if (is(kItalicAngle)) {
            attrs->italicAngle = integer(kItalicAngle);
            if (attrs->italicAngle != 0)
                attrs->flags |= 0x40;
        } else if (is(kIsFixedPitch) && StartsWith(SkipBlanks(value(kIsFixedPitch)), "true", 4)) {
            attrs->flags |= 1;
        }
        break;
    case 'F':
        if (is(kFontBBox)) {
            const char* text = value(kFontBBox);
            const int32_t left = NextInteger(&text), bottom = NextInteger(&text);
            const int32_t right = NextInteger(&text), top = NextInteger(&text);
            attrs->bbox[0] = ToFixed(left);
            attrs->bbox[1] = ToFixed(top);
            attrs->bbox[2] = ToFixed(right);
            attrs->bbox[3] = ToFixed(bottom);
        }
        break;
    case 'C':
        if (is(kCapHeight))
            attrs->capHeight = integer(kCapHeight);
        break;
    case 'X':
        if (is(kXHeight))
            attrs->xHeight = integer(kXHeight);
        break;
    case 'A':
        if (is(kAscender))
            attrs->ascent = integer(kAscender);
        break;
    case 'D':
        if (is(kDescender))
            attrs->descent = integer(kDescender);
        break;
    case 'S':
        if (is(kStdHW))
            attrs->stemH = integer(kStdHW);
        else if (is(kStdVW))
            attrs->stemV = integer(kStdVW);
        break;
    default: break;
    }
}

// One character metrics line: "C code ; WX width ; N name ; ...". A line
// without the second ";" or the "N" field is skipped.
bool ReadCharLine(const char* line, int32_t* code, int32_t* width, const char** name, size_t* nameLength)
{
    const char* blank = strchr(line, ' ');
    const char* first = strchr(line, ';');
    if (!blank || !first)
        return false;
    const char* end;
    *code = ParseInteger(blank + 1, &end);
    const char* digits = first + 1;
    while (*digits && (*digits < '0' || *digits > '9'))
        ++digits;
    int32_t value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits)
        value = value < 100000 ? value * 10 + (*digits - '0') : value;
    *width = value;
    const char* second = strchr(first + 1, ';');
    if (!second)
        return false;
    const char* field = SkipBlanks(second + 1);
    if (*field != 'N')
        return false;
    const char* text = SkipBlanks(field + 1);
    size_t n = 0;
    while ((text[n] >= 'a' && text[n] <= 'z') || (text[n] >= 'A' && text[n] <= 'Z') ||
           (text[n] >= '0' && text[n] <= '9'))
        ++n;
    *name = text;
    *nameLength = n;
    return true;
}

}  // namespace

uint16_t PDAFMRead(const char* fileName, PDEFontAttrs* attrs, int32_t entryCount, AFMCharMetrics* entries)
{
    if (!attrs && !entries)
        return 0;
    if (entries && entryCount > 0)
        memset(entries, 0, static_cast<size_t>(entryCount) * sizeof(AFMCharMetrics));
    int32_t firstCode = 0;
    int32_t nextUnencoded = 256;
    FILE* file = fopen(fileName, "rb");
    if (!file)
        return 0;
    static char buffer[kReadChunk];
    LineReader reader{file, buffer};
    char scratch[kLineRoom + 1];
    size_t length;
    bool inMetrics = false;
    while (const char* line = reader.Next(scratch, &length)) {
        if (attrs)
            ReadAttribute(line, length, attrs);
        if (!inMetrics) {
            inMetrics = StartsWith(line, "StartCharMetrics", 16);
            continue;
        }
        if (StartsWith(line, "EndCharMetrics", 14))
            break;
        if (!entries)
            continue;
        int32_t code, width;
        const char* name;
        size_t nameLength;
        if (!ReadCharLine(line, &code, &width, &name, &nameLength))
            continue;
        if (code == -1)
            code = nextUnencoded++;
        if (code < 0 || code >= entryCount)
            continue;
        if (firstCode == 0 && code != 0)
            firstCode = code;
        AFMCharMetrics& entry = entries[code];
        entry.width = Clamp16(width);
        if (nameLength > kAFMNameRoom - 1)
            nameLength = kAFMNameRoom - 1;
        entry.nameLength = static_cast<uint16_t>(nameLength);
        memcpy(entry.name, name, nameLength);
        entry.name[nameLength] = 0;
    }
    fclose(file);
    if (attrs && entries) {
        int32_t count = 0, sum = 0, largest = attrs->maxWidth;
        for (int32_t code = firstCode; code <= 255 && code < entryCount; ++code) {
            const int32_t width = entries[code].width;
            if (width == 0)
                continue;
            ++count;
            sum += width;
            if (width > largest)
                largest = width;
        }
        attrs->maxWidth = Clamp16(largest);
        attrs->avgWidth = count ? Clamp16(sum / count) : 0;
    }
    return 1;
}
