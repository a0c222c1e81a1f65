// The text form of scripting parameters: what the command line and the
// tests type and print.
#include "host/DescriptorText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostapi/SupportLibrary.h"

// ---- text form -----------------------------------------------------------------

namespace {

// '=' is left out because the first one in a word parts key from value; a blank is left out
// because it pads short codes.
bool CodeChar(char c) { return c > ' ' && c <= '~' && c != '='; }

// Shortest %g text with at most maxDigits significant digits that reads back
// to value (as a double, or as a float when asFloat); empty when none does.
std::string ShortestText(double value, int maxDigits, bool asFloat)
{
    char text[48];
    for (int precision = 1; precision <= maxDigits; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        // Compared in the precision the value is meant for: as a float, "0.1" matches 0.1f, though
        // as a double it does not.
        const bool same = asFloat ? std::strtof(text, nullptr) == (float)value : std::strtod(text, nullptr) == value;
        if (!same)
            continue;
        const double magnitude = std::fabs(value);
        if (std::strchr(text, 'e') && magnitude >= 1e-4 && magnitude < 1e16) {
            // %g chose an exponent for few digits of a large number: the same
            // digits in fixed notation.
            const int exponent = (int)std::floor(std::log10(magnitude));
            const int decimals = precision - 1 - exponent;
            std::snprintf(text, sizeof text, "%.*f", decimals > 0 ? decimals : 0, value);
        }
        return text;
    }
    return std::string();
}

std::string AliasText(const std::string& bytes)
{
    // Stored paths end in a zero byte, which must not reach the text; without one find answers
    // npos and the whole string is taken.
    const std::string path = bytes.substr(0, bytes.find('\0'));
    // Blanks, braces and brackets would be taken for structure when SplitWords reads the text
    // back, and an empty value would be hard to see, so these get quotes. '=' needs none, since
    // only a word's first one counts.
    if (!path.empty() && path.find_first_of(" \t\r\n{}[]") == std::string::npos)
        return path;
    return "\"" + path + "\"";
}

// Declared ahead because FormatList and FormatObject call each other for nested objects.
void FormatList(const DescriptorList& list, std::string& out);

// A plain value in a list: its one member of key 0.
bool IsPlainElement(const DescriptorObject& object)
{
    return object.classCode == kPlainElementClass && object.members.items.size() == 1 &&
           object.members.items[0].key == 0;
}

// "Dcmn:Ordn/Trgt" per level, innermost first, levels parted by '>'.
std::string ReferenceText(const std::vector<ReferenceLevel>& levels)
{
    // Each form has its own mark after the class: ':' for an enumerated value, '.' for a property,
    // '#' for an index, '@' for an identifier, quotes for a name. Index 2 of Lyr inside the target
    // document reads ref(Lyr#2>Dcmn:Ordn/Trgt). ParseValue has no case for references, so this
    // text is for reading only.
    std::string text = "ref(";
    for (size_t i = 0; i < levels.size(); ++i) {
        const ReferenceLevel& l = levels[i];
        text += (i ? ">" : "") + DescriptorCodeText(l.desiredClass);
        if (l.form == formEnumerated)
            text += ":" + DescriptorCodeText(l.enumType) + "/" + DescriptorCodeText(l.enumValue);
        else if (l.form == formProperty)
            text += "." + DescriptorCodeText(l.key);
        else if (l.form == formIndex || l.form == formIdentifier)
            text += (l.form == formIndex ? "#" : "@") + std::to_string(l.number);
        else if (l.form != formClass)
            text += "'" + l.name + "'";
    }
    return text + ")";
}

void FormatObject(const DescriptorObject& object, std::string& out)
{
    if (IsPlainElement(object)) {
        // Key 0 is written as 0x00000000, so the member reads 0x00000000=5 and only the 5 is kept.
        // Cutting at the first '=' is right for any value, as a key's text cannot contain one.
        std::string member;
        FormatList(object.members, member);
        out += member.substr(member.find('=') + 1);
        return;
    }
    // Here the class code is written out, as in Pnt{Hrzn=1 Vrtc=2}. FormatDescriptorValue has the
    // shorter form without it.
    out += DescriptorCodeText(object.classCode);
    out += '{';
    FormatList(object.members, out);
    out += '}';
}

// Appends to out without clearing it, which lets nested objects write into the same string. The
// blank goes between items only, tracked by first because out may already hold text.
void FormatList(const DescriptorList& list, std::string& out)
{
    bool first = true;
    for (const DescriptorItem& item : list.items) {
        const DescriptorValue& v = item.value;
        if (!first)
            out += ' ';
        first = false;
        out += DescriptorCodeText(item.key);
        out += '=';
        switch (v.type) {
        case typeInteger: out += std::to_string(v.integer); break;
        case typeFloat: out += NumberText(v.number); break;
        case typeBoolean: out += v.boolean ? "true" : "false"; break;
        case typeEnumerated: out += DescriptorCodeText(v.enumValue); break;
        case typeAlias: out += AliasText(v.alias); break;
        // The unit's own code starts with '#', so no separator is added: 72 with #Rsl gives
        // 72#Rsl.
        case typeUnitFloat: out += NumberText(v.number) + DescriptorCodeText(v.unit); break;
        case typeText: out += AliasText(v.text); break;
        case typeClass: out += DescriptorCodeText(v.classCode); break;
        case typeObjectReference: out += ReferenceText(v.reference); break;
        case typeObject: FormatObject(v.object, out); break;
        case typeValueList:
            out += '[';
            for (size_t i = 0; i < v.elements.size(); ++i) {
                if (i)
                    out += ' ';
                FormatObject(v.elements[i], out);
            }
            out += ']';
            break;
        // A type without a text form still shows its key and type code, so that the item is not
        // silently lost from the output.
        default: out += "?" + DescriptorCodeText(v.type); break;
        }
    }
}

bool ParseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12px" fails on *end. It also accepts
    // "inf" and "nan", which isfinite turns away, and reports a number too large for a double
    // through errno, which must therefore be cleared first.
    return !text.empty() && !*end && errno != ERANGE && std::isfinite(value);
}

// "x,y" pairs parted by ';', every number finite; one pair unless list.
bool ParsePoints(const std::string& text, bool list, std::vector<DescriptorObject>& points)
{
    points.clear();
    size_t start = 0;
    for (;;) {
        // With no further ';' find answers npos, and min brings that down to the text's end. For
        // "1,2;3,4" the first pair ends at 3, the next starts at 4 and ends at 7, the size, which
        // stops the loop.
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string pair = text.substr(start, end - start);
        const size_t comma = pair.find(',');
        double x = 0, y = 0;
        // An empty pair has no comma, so an empty text and a trailing ';' are both refused. On
        // failure points may hold the pairs read before.
        if (comma == std::string::npos || !ParseNumber(pair.substr(0, comma), x) ||
            !ParseNumber(pair.substr(comma + 1), y))
            return false;
        DescriptorObject point;
        point.classCode = classPoint;
        point.members.AddFloat(keyHorizontal, x).AddFloat(keyVertical, y);
        points.push_back(std::move(point));
        if (end == text.size())
            break;
        start = end + 1;
    }
    return list || points.size() == 1;
}

// A point as the plug-in library writes one: class 'Pnt ', Hrzn and Vrtc floats.
bool IsPoint(const DescriptorObject& object)
{
    // The order of the members matters as well as their keys, because PointText picks them by
    // position.
    const std::vector<DescriptorItem>& m = object.members.items;
    return object.classCode == classPoint && m.size() == 2 && m[0].key == keyHorizontal &&
           m[0].value.type == typeFloat && m[1].key == keyVertical && m[1].value.type == typeFloat;
}

// Only for an object IsPoint has accepted; the two members are not checked again here.
std::string PointText(const DescriptorObject& point)
{
    return NumberText(point.members.items[0].value.number) + "," + NumberText(point.members.items[1].value.number);
}

// A colour as the modules write one: class 'RGBC', floats Rd, Grn and Bl.
bool IsColour(const DescriptorObject& object)
{
    // As with points, number and order of the members are fixed, since ColourText reads positions
    // 0, 1 and 2.
    const std::vector<DescriptorItem>& m = object.members.items;
    return object.classCode == classRGBColour && m.size() == 3 && m[0].key == keyRed &&
           m[0].value.type == typeFloat && m[1].key == keyGreen && m[1].value.type == typeFloat &&
           m[2].key == keyBlue && m[2].value.type == typeFloat;
}

// Only for an object IsColour has accepted.
std::string ColourText(const DescriptorObject& colour)
{
    const std::vector<DescriptorItem>& m = colour.members.items;
    return NumberText(m[0].value.number) + "," + NumberText(m[1].value.number) + "," + NumberText(m[2].value.number);
}

// "r,g,b": three finite numbers.
bool ParseColour(const std::string& text, DescriptorObject& colour)
{
    double values[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The third number takes all the remaining text, so "1,2,3,4" leaves "3,4" for it and
        // ParseNumber refuses that. With only two numbers the search for the second comma fails.
        const size_t end = i < 2 ? text.find(',', start) : text.size();
        if (end == std::string::npos || !ParseNumber(text.substr(start, end - start), values[i]))
            return false;
        start = end + 1;
    }
    // colour is replaced only after all three numbers have been read, so a failure leaves it as it
    // was.
    colour = DescriptorObject();
    colour.classCode = classRGBColour;
    colour.members.AddFloat(keyRed, values[0]).AddFloat(keyGreen, values[1]).AddFloat(keyBlue, values[2]);
    return true;
}

// Splits text at blanks outside double quotes and outside braces and
// brackets; quotes are dropped unless keepQuotes. False when a quote,
// brace or bracket is left open or closed without opening.
bool SplitWords(const std::string& text, bool keepQuotes, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    // inWord is kept apart from word being empty: a pair of quotes with nothing between them is a
    // word too, an empty one.
    bool inWord = false, quoted = false;
    int depth = 0;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
            if (keepQuotes)
                word += c;
            continue;
        }
        // The decrement sits inside the condition and so happens for every unquoted closing
        // character, whether or not the branch is taken. Blanks split only at depth 0, which keeps
        // "Key={A=1 B=2}" in one word.
        if (!quoted && (c == '{' || c == '['))
            ++depth;
        else if (!quoted && (c == '}' || c == ']') && --depth < 0) {
            error = "'" + std::string(1, c) + "' without its opening in '" + text + "'";
            return false;
        }
        if (!quoted && depth == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An open quote is reported before an open brace, since brackets inside quotes are not counted
    // and the depth says little by then.
    if (quoted) {
        error = "unterminated quote in '" + text + "'";
        return false;
    }
    if (depth > 0) {
        error = "unclosed brace or bracket in '" + text + "'";
        return false;
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words.push_back(word);
    return true;
}

// Declared ahead because parsing is mutually recursive: ParseWords calls ParseValue, which calls
// ParseObject, which comes back to ParseWords one level deeper.
bool ParseWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                const DescriptorClassLookup& members, int depth, DescriptorList& out, std::string& error);

// "{Key=Value ...}": the members of an object of classCode.
bool ParseObject(const std::string& keyText, const std::string& text, OSType classCode,
                 const DescriptorClassLookup& members, int depth, DescriptorObject& object, std::string& error)
{
    // The size is tested first because front and back need a text that is not empty.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
        error = keyText + ": '" + text + "' is not an object {Key=Value ...}";
        return false;
    }
    // Quotes are kept because a member's value may itself be an object that is split again;
    // dropped here, a quoted blank would part words at the next level.
    std::vector<std::string> words;
    if (!SplitWords(text.substr(1, text.size() - 2), true, words, error))
        return false;
    object = DescriptorObject();
    object.classCode = classCode;
    // Binds the class, so that ParseWords can ask by key alone. members must not be empty, which
    // ParseValue checks before coming here. The captures are references and hold only for the call
    // below.
    const DescriptorKeyLookup lookup = [&](OSType key, DescriptorKeyInfo& info) {
        return members(classCode, key, info);
    };
    if (ParseWords(words, lookup, members, depth + 1, object.members, error))
        return true;
    // Each level puts its key in front, so a fault deep down reads like a path: "Outr: Innr: 'x'
    // is not a finite number".
    error = keyText + ": " + error;
    return false;
}

bool ParseValue(const std::string& keyText, const std::string& text, const DescriptorKeyInfo& info,
                const DescriptorClassLookup& members, int depth, DescriptorValue& v, std::string& error)
{
    // Words given directly are depth 0. The limit bounds the recursion, so deeply nested input
    // ends in a message and not in an exhausted stack.
    if (depth >= kDescriptorMaxDepth) {
        error = keyText + ": objects nest more than " + std::to_string(kDescriptorMaxDepth) + " deep";
        return false;
    }
    v.type = info.type;
    switch (info.type) {
    case typeInteger: {
        char* end = nullptr;
        // Parsed in 64 bits and then checked against 32: 2147483648 converts without error but
        // exceeds INT32_MAX. errno catches what exceeds 64 bits as well, and must be cleared
        // because strtoll sets it only on failure.
        errno = 0;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX) {
            error = keyText + ": '" + text + "' is not a whole number in the 32-bit range";
            return false;
        }
        v.integer = (int32)n;
        return true;
    }
    case typeFloat:
        if (!ParseNumber(text, v.number)) {
            error = keyText + ": '" + text + "' is not a finite number";
            return false;
        }
        return true;
    case typeUnitFloat: {
        // "576" or "576#Rlt": a number and its unit code (none given: #Nne)
        const size_t hash = text.find('#');
        // Set before the test so that it stands when no unit is given. The part from '#' on is
        // passed whole, as the '#' belongs to the code: "576#Rlt" gives 576 and #Rlt.
        v.unit = unitNone;
        if (!ParseNumber(text.substr(0, hash), v.number) ||
            (hash != std::string::npos && !DescriptorCodeFromText(text.substr(hash), v.unit))) {
            error = keyText + ": '" + text + "' is not a finite number with an optional unit (72#Rsl)";
            return false;
        }
        return true;
    }
    case typeText:
        v.text = text;
        return true;
    case typeClass:
        if (!DescriptorCodeFromText(text, v.classCode)) {
            error = keyText + ": '" + text + "' is not a class code of 1 to 4 characters";
            return false;
        }
        return true;
    case typeBoolean: {
        std::string lower = text;
        for (char& c : lower)
            c = (char)std::tolower((unsigned char)c);
        if (lower == "true" || lower == "1")
            v.boolean = true;
        else if (lower == "false" || lower == "0")
            v.boolean = false;
        else {
            error = keyText + ": '" + text + "' is not true, false, 1 or 0";
            return false;
        }
        return true;
    }
    case typeEnumerated: {
        // The text names only the value; the enumeration it belongs to comes from the key's
        // description.
        v.enumType = info.enumType;
        if (!DescriptorCodeFromText(text, v.enumValue)) {
            error = keyText + ": '" + text + "' is not a value of 1 to 4 characters";
            return false;
        }
        // No listed values means that any well-formed code is accepted. Otherwise the loop gathers
        // the choices as it searches, ready for the message.
        if (info.values.empty())
            return true;
        std::string allowed;
        for (OSType value : info.values) {
            if (value == v.enumValue)
                return true;
            allowed += " " + DescriptorCodeText(value);
        }
        error = keyText + ": '" + text + "' is not one of" + allowed;
        return false;
    }
    case typeAlias:
        v.alias = text;
        v.alias += '\0';   // paths are stored zero-terminated, as the plug-in library writes them
        return true;
    case typeObject:
    case typeValueList: {
        // The order of these cases matters: a single colour takes r,g,b before its class is looked
        // up, points are kept out of the lookup, and only then are other classes tried. A list of
        // colours is not caught here and needs the class lookup.
        if (info.type == typeObject && info.elementClass == classRGBColour) {
            if (!ParseColour(text, v.object)) {
                error = keyText + ": '" + text + "' is not a colour r,g,b of finite numbers";
                return false;
            }
            return true;
        }
        // A yes for key 0 is taken to mean that the lookup can describe this class; probe's
        // contents are not read. members is tested first because callers without class
        // descriptions pass an empty function, which cannot be called.
        DescriptorKeyInfo probe;
        if (info.elementClass != classPoint && members && members(info.elementClass, 0, probe)) {
            if (info.type == typeObject)
                return ParseObject(keyText, text, info.elementClass, members, depth, v.object, error);
            if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
                error = keyText + ": '" + text + "' is not a list [{Key=Value ...} ...]";
                return false;
            }
            std::vector<std::string> elements;
            if (!SplitWords(text.substr(1, text.size() - 2), true, elements, error))
                return false;
            // Sized once, then each element is parsed in place. "[]" gives no words and so an
            // empty list, while "[{A=1} {A=2}]" gives two elements.
            v.elements.resize(elements.size());
            for (size_t i = 0; i < elements.size(); ++i)
                if (!ParseObject(keyText, elements[i], info.elementClass, members, depth, v.elements[i], error))
                    return false;
            return true;
        }
        // Leaves the switch for the message at the end, which also serves types that have no case
        // here.
        if (info.elementClass != classPoint)
            break;
        std::vector<DescriptorObject> points;
        if (!ParsePoints(text, info.type == typeValueList, points)) {
            error = keyText + ": '" + text + "' is not " +
                    (info.type == typeValueList ? "a list of points x,y;x,y;..." : "a point x,y") +
                    " of finite numbers";
            return false;
        }
        // points[0] exists: when no list is asked for, ParsePoints succeeds with exactly one
        // point.
        if (info.type == typeObject)
            v.object = points[0];
        else
            v.elements = std::move(points);
        return true;
    }
    default:
        break;
    }
    error = keyText + ": values of type '" + DescriptorCodeText(info.type) + "' cannot be given as text";
    return false;
}


}  // namespace

std::string DescriptorCodeText(OSType code)
{
    std::string text;
    // Bytes from the highest down: 0x506E7420 gives "Pnt " and, without its padding, "Pnt".
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char)(uint8)(code >> shift);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // An all-blank code is empty by now and counts as unprintable, as does one with a blank or '='
    // inside. Those are shown in hex, a form of ten characters that DescriptorCodeFromText does
    // not accept.
    bool printable = !text.empty();
    for (char c : text)
        printable = printable && CodeChar(c);
    if (printable)
        return text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", (unsigned)code);
    return hex;
}

bool DescriptorCodeFromText(const std::string& text, OSType& code)
{
    if (text.empty() || text.size() > 4)
        return false;
    // Short codes are filled with blanks on the right, the reverse of the trimming in
    // DescriptorCodeText: "Rd" becomes "Rd  ". code is written only when every character has
    // passed.
    char padded[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < text.size(); ++i) {
        if (!CodeChar(text[i]))
            return false;
        padded[i] = text[i];
    }
    code = PI_CODE(padded[0], padded[1], padded[2], padded[3]);
    return true;
}

namespace {

bool ParseWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                const DescriptorClassLookup& members, int depth, DescriptorList& out, std::string& error)
{
    // out is emptied at once and filled only at the end from list, so after a failure the caller
    // holds an empty list and never half of one.
    out = DescriptorList();
    DescriptorList list;
    for (const std::string& word : words) {
        // The first '=' parts key from value; later ones belong to the value, which objects need.
        const size_t equals = word.find('=');
        if (equals == std::string::npos) {
            error = "'" + word + "' is not Key=Value";
            return false;
        }
        const std::string keyText = word.substr(0, equals);
        DescriptorItem item;
        if (!DescriptorCodeFromText(keyText, item.key)) {
            error = "'" + keyText + "' in '" + word + "' is not a key of 1 to 4 characters";
            return false;
        }
        // The text does not carry its type: lookup supplies it, so a key it does not know cannot
        // be parsed, and an empty lookup refuses every key.
        DescriptorKeyInfo info;
        if (!lookup || !lookup(item.key, info)) {
            error = "unknown key '" + keyText + "'";
            return false;
        }
        // Checked against the items accepted so far at this level; the same key may appear again
        // inside a nested object.
        if (list.Find(item.key)) {
            error = "key '" + keyText + "' is given twice";
            return false;
        }
        std::string value = word.substr(equals + 1);
        // Inside objects the words keep their quotes until here.
        if (depth > 0 && value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!ParseValue(keyText, value, info, members, depth, item.value, error))
            return false;
        list.items.push_back(std::move(item));
    }
    out = std::move(list);
    return true;
}

}  // namespace

bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          DescriptorList& out, std::string& error)
{
    // With an empty class lookup, of the object types only points, lists of points and single
    // colours can be given.
    return ParseWords(words, lookup, DescriptorClassLookup(), 0, out, error);
}

bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          const DescriptorClassLookup& members, DescriptorList& out, std::string& error)
{
    return ParseWords(words, lookup, members, 0, out, error);
}

bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup, DescriptorList& out,
                         std::string& error)
{
    return ParseDescriptorText(text, lookup, DescriptorClassLookup(), out, error);
}

bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup,
                         const DescriptorClassLookup& members, DescriptorList& out, std::string& error)
{
    // Emptied before splitting as well, since a splitting error returns without reaching
    // ParseWords.
    out = DescriptorList();
    std::vector<std::string> words;
    if (!SplitWords(text, false, words, error))
        return false;
    return ParseWords(words, lookup, members, 0, out, error);
}

// Writes nested objects with their class codes, so a point reads Pnt{Hrzn=1 Vrtc=2};
// FormatDescriptorWords writes the same point as 1,2, the form ParseValue reads.
std::string FormatDescriptorText(const DescriptorList& list)
{
    std::string out;
    FormatList(list, out);
    return out;
}

std::string NumberText(double value)
{
    // Infinity and NaN are settled first: NaN equals nothing, so ShortestText would find no match
    // and return an empty string.
    if (!std::isfinite(value)) {
        char text[16];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    const std::string exact = ShortestText(value, 17, false);
    const float narrow = (float)value;
    // A double that a float holds exactly probably began as one. 0.1f is 0.10000000149011612 as a
    // double, 17 digits, and is shown as 0.1, which reads back to the same float. The double 0.1
    // is not a float's value and keeps its exact text.
    if (std::isfinite(narrow) && (double)narrow == value) {
        std::string digits = exact;
        digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return !std::isdigit((unsigned char)c); }),
                     digits.end());
        // Leading zeros are not significant digits. For the value zero nothing else is found, and
        // min turns npos into the size, so the whole string goes.
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        // Nine digits are enough to tell any two floats apart, so the shorter search always finds
        // a text; up to nine, the exact text is short enough already.
        if (digits.size() > 9)
            return ShortestText(value, 9, true);
    }
    return exact;
}

std::string FormatDescriptorValue(const DescriptorValue& value)
{
    // Points and colours are tried before the general object case, which would otherwise write
    // them in braces that ParseValue does not take for them.
    if (value.type == typeObject && IsPoint(value.object))
        return PointText(value.object);
    if (value.type == typeObject && IsColour(value.object))
        return ColourText(value.object);
    if (value.type == typeObject)
        return "{" + FormatDescriptorWords(value.object.members) + "}";
    // A list without points goes in brackets, an empty one as "[]", since any_of finds nothing in
    // it. Plain elements appear as their bare value, others as members in braces.
    if (value.type == typeValueList && !std::any_of(value.elements.begin(), value.elements.end(), IsPoint)) {
        std::string text = "[";
        for (size_t i = 0; i < value.elements.size(); ++i)
            text += (i ? " " : "") + (IsPlainElement(value.elements[i])
                                          ? FormatDescriptorValue(value.elements[i].members.items[0].value)
                                          : "{" + FormatDescriptorWords(value.elements[i].members) + "}");
        return text + "]";
    }
    if (value.type == typeValueList && !value.elements.empty() &&
        std::all_of(value.elements.begin(), value.elements.end(), IsPoint)) {
        std::string text;
        // Two points read "1,2;3,4", as ParsePoints expects them. A list that mixes points with
        // other objects matches neither case and falls through to the form with class codes.
        for (const DescriptorObject& point : value.elements)
            text += (text.empty() ? "" : ";") + PointText(point);
        return text;
    }
    DescriptorList one;
    one.items.push_back(DescriptorItem{FourCC("v   "), value});   // any key: only the value is kept
    const std::string text = FormatDescriptorText(one);
    // The remaining types borrow FormatList through a list of one item, and what follows the first
    // '=' is the value.
    return text.substr(text.find('=') + 1);
}

std::string FormatDescriptorWords(const DescriptorList& list)
{
    std::string out;
    // Calls FormatDescriptorValue for each item, which comes back here for the members of an
    // object, so the short form holds at every depth below objects and bracketed lists.
    for (const DescriptorItem& item : list.items) {
        if (!out.empty())
            out += ' ';
        out += DescriptorCodeText(item.key) + "=" + FormatDescriptorValue(item.value);
    }
    return out;
}
