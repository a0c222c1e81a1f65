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

// ---- text form -----------------------------------------------------------------

namespace {

bool CodeChar(char c) { return c > ' ' && c <= '~' && c != '='; }

std::string FloatText(double value)
{
    char text[40];
    // The shortest form that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

std::string AliasText(const std::string& bytes)
{
    const std::string path = bytes.substr(0, bytes.find('\0'));
    if (!path.empty() && path.find_first_of(" \t\r\n") == std::string::npos)
        return path;
    return "\"" + path + "\"";
}

void FormatList(const DescriptorList& list, std::string& out);

void FormatObject(const DescriptorObject& object, std::string& out)
{
    out += DescriptorCodeText(object.classCode);
    out += '{';
    FormatList(object.members, out);
    out += '}';
}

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
        case typeFloat: out += FloatText(v.number); break;
        case typeBoolean: out += v.boolean ? "true" : "false"; break;
        case typeEnumerated: out += DescriptorCodeText(v.enumValue); break;
        case typeAlias: out += AliasText(v.alias); break;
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
        default: out += "?" + DescriptorCodeText(v.type); break;
        }
    }
}

bool ParseValue(const std::string& keyText, const std::string& text, const DescriptorKeyInfo& info,
                DescriptorValue& v, std::string& error)
{
    v.type = info.type;
    switch (info.type) {
    case typeInteger: {
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX) {
            error = keyText + ": '" + text + "' is not a whole number in the 32-bit range";
            return false;
        }
        v.integer = (int32)n;
        return true;
    }
    case typeFloat: {
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || errno == ERANGE || !std::isfinite(d)) {
            error = keyText + ": '" + text + "' is not a finite number";
            return false;
        }
        v.number = d;
        return true;
    }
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
        v.enumType = info.enumType;
        if (!DescriptorCodeFromText(text, v.enumValue)) {
            error = keyText + ": '" + text + "' is not a value of 1 to 4 characters";
            return false;
        }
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
    default:
        error = keyText + ": values of type '" + DescriptorCodeText(info.type) + "' cannot be given as text";
        return false;
    }
}

}  // namespace

std::string DescriptorCodeText(OSType code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char)(uint8)(code >> shift);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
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
    char padded[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < text.size(); ++i) {
        if (!CodeChar(text[i]))
            return false;
        padded[i] = text[i];
    }
    code = PI_CODE(padded[0], padded[1], padded[2], padded[3]);
    return true;
}

bool ParseDescriptorWords(const std::vector<std::string>& words, const DescriptorKeyLookup& lookup,
                          DescriptorList& out, std::string& error)
{
    out = DescriptorList();
    DescriptorList list;
    for (const std::string& word : words) {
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
        DescriptorKeyInfo info;
        if (!lookup || !lookup(item.key, info)) {
            error = "unknown key '" + keyText + "'";
            return false;
        }
        if (list.Find(item.key)) {
            error = "key '" + keyText + "' is given twice";
            return false;
        }
        if (!ParseValue(keyText, word.substr(equals + 1), info, item.value, error))
            return false;
        list.items.push_back(std::move(item));
    }
    out = std::move(list);
    return true;
}

bool ParseDescriptorText(const std::string& text, const DescriptorKeyLookup& lookup, DescriptorList& out,
                         std::string& error)
{
    out = DescriptorList();
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = "unterminated quote in '" + text + "'";
        return false;
    }
    if (inWord)
        words.push_back(word);
    return ParseDescriptorWords(words, lookup, out, error);
}

std::string FormatDescriptorText(const DescriptorList& list)
{
    std::string out;
    FormatList(list, out);
    return out;
}
