// piplgen: turns a module's resource table (README.md in this folder) into
// the bytes of its property-list ("PIPL") and terminology ("AETE")
// resources, one file each, and an .rc fragment that names them.
//
//   piplgen <table> <output folder> <base name>
//
// Runs on the build machine; plain C++ and iconv(3) from the C library.

#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(int line, const std::string& message)
{
    throw TableError("line " + std::to_string(line) + ": " + message);
}

// ---- text conversion ---------------------------------------------------------

std::string Convert(const std::string& utf8, int codePage, int line)
{
    const std::string target = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open(target.c_str(), "UTF-8");
    if (cd == (iconv_t)-1)
        Fail(line, "code page " + std::to_string(codePage) + " is not known to iconv");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = &out[0];
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &dst, &outLeft);
    const int err = errno;
    iconv_close(cd);
    if (done == (size_t)-1)
        Fail(line, std::string("text \"") + utf8 + "\" cannot be written in code page " + std::to_string(codePage) +
                       (err == EILSEQ ? " (a character has no equivalent or the UTF-8 is bad)" : ""));
    out.resize(out.size() - outLeft);
    return out;
}

// ---- tokens ------------------------------------------------------------------

enum TokenKind { tokenWord, tokenText, tokenCode };

struct Token {
    TokenKind kind;
    std::string text;
    int codePage = 0;  // a "text"@cp override; 0 = the table's code page
};

std::vector<Token> Tokenize(const std::string& line, int lineNumber)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        Token t;
        if (c == '"') {
            t.kind = tokenText;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    if (i >= line.size())
                        break;
                    d = line[i++];
                    if (d != '"' && d != '\\')
                        Fail(lineNumber, "only \\\" and \\\\ are escapes in texts");
                }
                t.text += d;
            }
            if (!closed)
                Fail(lineNumber, "text without its closing quote");
            if (i < line.size() && line[i] == '@') {
                size_t j = ++i;
                while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                    ++i;
                if (i == j)
                    Fail(lineNumber, "a code page number must follow @");
                t.codePage = std::atoi(line.substr(j, i - j).c_str());
            }
        } else if (c == '\'') {
            t.kind = tokenCode;
            const size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                Fail(lineNumber, "code without its closing quote");
            t.text = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            t.kind = tokenWord;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
                t.text += line[i++];
        }
        tokens.push_back(t);
    }
    return tokens;
}

// ---- byte output -------------------------------------------------------------

void PutU8(Bytes& b, uint32_t v) { b.push_back((uint8_t)v); }
void PutU16(Bytes& b, uint32_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8_t)(v >> (8 * i)));
}
void PutDouble(Bytes& b, double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        b.push_back((uint8_t)(bits >> (8 * i)));
}
void PatchU32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (uint8_t)(v >> (8 * i));
}
void PadTo(Bytes& b, size_t size)
{
    while (b.size() < size)
        b.push_back(0);
}
// Length byte and text, as name and catg values and terminology strings hold them.
void PutCounted(Bytes& b, const std::string& text, int line)
{
    if (text.size() > 255)
        Fail(line, "text longer than 255 bytes");
    PutU8(b, (uint32_t)text.size());
    b.insert(b.end(), text.begin(), text.end());
}

// ---- the table reader --------------------------------------------------------

class Table {
public:
    struct Resource {
        std::string type;  // "PIPL" or "AETE"
        long id;
        Bytes bytes;
    };

    void Read(std::istream& in)
    {
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            line_ = number;
            std::vector<Token> tokens = Tokenize(line, number);
            if (!tokens.empty())
                Statement(tokens);
        }
        FinishSection();
        if (resources_.empty())
            throw TableError("the table declares no resource");
    }

    const std::vector<Resource>& Resources() const { return resources_; }
    int CodePage() const { return codePage_; }

private:
    enum Section { none, pipl, aete };

    // Terminology items are collected, then laid out when the section ends.
    struct Param {
        std::string name;
        uint32_t key, type;
        uint32_t flags;
    };
    struct Event {
        std::string name;
        uint32_t eventClass, id, directFlags;
        std::vector<Param> params;
    };
    struct Element {
        uint32_t type;
        std::vector<uint32_t> forms;
    };
    struct Class {
        std::string name;
        uint32_t code;
        std::vector<Param> properties;
        std::vector<Element> elements;
    };
    struct EnumValue {
        std::string name;
        uint32_t code;
    };
    struct Enumeration {
        uint32_t code;
        std::vector<EnumValue> values;
    };

    void Statement(const std::vector<Token>& t)
    {
        const std::string& word = Word(t, 0);
        if (word == "codepage") {
            Expect(t, 2);
            codePage_ = (int)Integer(t, 1, 1, 65535);
            return;
        }
        if (word == "pipl" || word == "aete") {
            Expect(t, 2);
            FinishSection();
            section_ = word == "pipl" ? pipl : aete;
            sectionId_ = Integer(t, 1, 0, 32767);
            for (const Resource& r : resources_)
                if (r.id == sectionId_ && r.type == (section_ == pipl ? "PIPL" : "AETE"))
                    Fail(line_, word + " " + std::to_string(sectionId_) + " is declared twice");
            StartSection();
            return;
        }
        if (section_ == pipl)
            Property(t);
        else if (section_ == aete)
            TerminologyItem(t);
        else
            Fail(line_, "'" + word + "' before the first pipl or aete line");
    }

    // -- property lists

    void StartSection()
    {
        bytes_.clear();
        if (section_ == pipl) {
            PutU16(bytes_, 1);
            PutU32(bytes_, 0);
            PutU32(bytes_, 0);  // property count, patched at the end
            propertyCount_ = 0;
            parameterCount_ = 0;
            filterInfoAt_ = 0;
        } else {
            suiteName_ = "Lumora";
            suiteCode_ = Code("LUMR");
            events_.clear();
            classes_.clear();
            enums_.clear();
        }
    }

    void BeginProperty(uint32_t vendor, uint32_t key, uint32_t id)
    {
        PutU32(bytes_, vendor);
        PutU32(bytes_, key);
        PutU32(bytes_, id);
        lengthAt_ = bytes_.size();
        PutU32(bytes_, 0);
        ++propertyCount_;
    }
    // Pads the value to a multiple of 4 (or to minimum) and stores its length.
    void EndProperty(size_t minimum = 0)
    {
        const size_t start = lengthAt_ + 4;
        size_t length = bytes_.size() - start;
        if (length < minimum)
            length = minimum;
        length = (length + 3) & ~(size_t)3;
        PadTo(bytes_, start + length);
        PatchU32(bytes_, lengthAt_, (uint32_t)length);
    }

    void Property(const std::vector<Token>& t)
    {
        const std::string& key = Word(t, 0);
        const uint32_t vendor = Code("LQIM");
        if (key == "kind" || key == "host") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, CodeAt(t, 1));
            EndProperty();
        } else if (key == "name" || key == "catg") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            PutCounted(bytes_, TextAt(t, 1), line_);
            EndProperty();
        } else if (key == "vers") {
            Expect(t, 3);
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, (uint32_t)(Integer(t, 1, 0, 65535) << 16 | Integer(t, 2, 0, 65535)));
            EndProperty();
        } else if (key == "prty") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, (uint32_t)Integer(t, 1, INT32_MIN, INT32_MAX));
            EndProperty();
        } else if (key == "mode") {
            if (t.size() < 2)
                Fail(line_, "mode needs at least one image mode");
            uint32_t first = 0, second = 0;
            for (size_t i = 1; i < t.size(); ++i) {
                const long m = Integer(t, i, 0, 9);
                if (m < 8)
                    first |= 0x80u >> m;
                else
                    second |= 0x80u >> (m - 8);
            }
            BeginProperty(vendor, Code(key), 0);
            PutU8(bytes_, first);
            PutU8(bytes_, second);
            PutU16(bytes_, 0);
            EndProperty();
        } else if (key == "wx86") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            const std::string name = TextAt(t, 1);
            bytes_.insert(bytes_.end(), name.begin(), name.end());
            PutU8(bytes_, 0);
            EndProperty();
        } else if (key == "fici") {
            Expect(t, 8);
            BeginProperty(vendor, Code(key), 0);
            for (size_t i = 1; i < 8; ++i)
                HexBytes(t, i, 4);
            EndProperty();
        } else if (key == "hstm") {
            if (t.size() != 4 && t.size() != 5)
                Fail(line_, "hstm takes an event class, an event id, a terminology id and an optional identifier text");
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, 0);
            PutU32(bytes_, CodeAt(t, 1));
            PutU32(bytes_, CodeAt(t, 2));
            PutU16(bytes_, (uint32_t)Integer(t, 3, 0, 32767));
            const std::string identifier = t.size() == 5 ? TextAt(t, 4) : std::string();
            bytes_.insert(bytes_.end(), identifier.begin(), identifier.end());
            PutU8(bytes_, 0);
            EndProperty(20);
        } else if (key == "enbl") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            const std::string expression = TextAt(t, 1);
            bytes_.insert(bytes_.end(), expression.begin(), expression.end());
            PutU8(bytes_, 0);
            EndProperty();
        } else if (key == "prst") {
            Expect(t, 2);
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, (uint32_t)Integer(t, 1, INT32_MIN, INT32_MAX));
            EndProperty();
        } else if (key == "cmpt") {
            Expect(t, 3);
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, (uint32_t)Integer(t, 1, INT32_MIN, INT32_MAX));
            const std::string identifier = TextAt(t, 2);
            bytes_.insert(bytes_.end(), identifier.begin(), identifier.end());
            PutU8(bytes_, 0);
            EndProperty();
        } else if (key == "aFLT") {
            Expect(t, 3);
            if (filterInfoAt_)
                Fail(line_, "a second aFLT in one list");
            BeginProperty(vendor, Code(key), 0);
            PutU32(bytes_, 1);
            PutU32(bytes_, 0);
            PutU32(bytes_, 0);
            PutU32(bytes_, (uint32_t)Integer(t, 1, INT32_MIN, INT32_MAX));
            filterInfoAt_ = bytes_.size();
            PutU32(bytes_, 0);  // aPAR count, patched at the end
            const std::string match = TextAt(t, 2);
            if (match.size() > 47)
                Fail(line_, "the aFLT match name is longer than 47 bytes");
            bytes_.insert(bytes_.end(), match.begin(), match.end());
            EndProperty(68);
        } else if (key == "aPAR") {
            // name number type type min max min max kind [lead]
            if (t.size() != 10 && t.size() != 11)
                Fail(line_, "aPAR takes a name, a number, two type codes, four limits, a kind and an optional lead word");
            BeginProperty(vendor, Code(key), parameterCount_++);
            const size_t start = bytes_.size();
            const std::string name = TextAt(t, 1);
            if (name.size() > 31)
                Fail(line_, "the aPAR name is longer than 31 bytes");
            bytes_.insert(bytes_.end(), name.begin(), name.end());
            PadTo(bytes_, start + 32);
            PutU32(bytes_, (uint32_t)Integer(t, 2, INT32_MIN, INT32_MAX));
            PutU32(bytes_, (uint32_t)Integer(t, 3, INT32_MIN, INT32_MAX));
            PutU32(bytes_, (uint32_t)Integer(t, 4, INT32_MIN, INT32_MAX));
            PadTo(bytes_, start + 48);  // the doubles sit on an 8-byte boundary
            for (size_t i = 5; i < 9; ++i)
                PutDouble(bytes_, Number(t, i));
            PutU32(bytes_, t.size() == 11 ? (uint32_t)Integer(t, 10, INT32_MIN, INT32_MAX) : 8);
            PutU32(bytes_, (uint32_t)Integer(t, 9, INT32_MIN, INT32_MAX));
            EndProperty(100);
        } else if (key == "prop") {
            // prop <vendor> <key> int <n> | text "<zero-terminated>" | hex <bytes...>
            if (t.size() < 4)
                Fail(line_, "prop takes a vendor, a key, a form and a value");
            BeginProperty(CodeAt(t, 1), CodeAt(t, 2), 0);
            const std::string& form = Word(t, 3);
            if (form == "int") {
                Expect(t, 5);
                PutU32(bytes_, (uint32_t)Integer(t, 4, INT32_MIN, INT32_MAX));
            } else if (form == "text") {
                Expect(t, 5);
                const std::string text = TextAt(t, 4);
                bytes_.insert(bytes_.end(), text.begin(), text.end());
                PutU8(bytes_, 0);
            } else if (form == "hex") {
                for (size_t i = 4; i < t.size(); ++i)
                    HexBytes(t, i, 0);
            } else {
                Fail(line_, "prop form must be int, text or hex");
            }
            EndProperty();
        } else {
            Fail(line_, "unknown property key '" + key + "'");
        }
    }

    // -- terminology

    void TerminologyItem(const std::vector<Token>& t)
    {
        const std::string& word = Word(t, 0);
        if (word == "suite") {
            Expect(t, 3);
            suiteName_ = TextAt(t, 1);
            suiteCode_ = CodeAt(t, 2);
        } else if (word == "event") {
            // event "<name>" <class> <id> <direct parameter flags>
            Expect(t, 5);
            events_.push_back(Event{TextAt(t, 1), CodeAt(t, 2), CodeAt(t, 3), Flags(t, 4), {}});
        } else if (word == "param") {
            Expect(t, 5);
            if (events_.empty())
                Fail(line_, "param before any event");
            events_.back().params.push_back(ParamAt(t));
        } else if (word == "class") {
            Expect(t, 3);
            classes_.push_back(Class{TextAt(t, 1), CodeAt(t, 2), {}, {}});
        } else if (word == "property") {
            Expect(t, 5);
            if (classes_.empty())
                Fail(line_, "property before any class");
            classes_.back().properties.push_back(ParamAt(t));
        } else if (word == "element") {
            if (t.size() < 2)
                Fail(line_, "element takes a type and its key forms");
            if (classes_.empty())
                Fail(line_, "element before any class");
            Element e{CodeAt(t, 1), {}};
            for (size_t i = 2; i < t.size(); ++i)
                e.forms.push_back(CodeAt(t, i));
            classes_.back().elements.push_back(e);
        } else if (word == "enum") {
            Expect(t, 2);
            enums_.push_back(Enumeration{CodeAt(t, 1), {}});
        } else if (word == "value") {
            Expect(t, 3);
            if (enums_.empty())
                Fail(line_, "value before any enum");
            enums_.back().values.push_back(EnumValue{TextAt(t, 1), CodeAt(t, 2)});
        } else {
            Fail(line_, "unknown terminology item '" + word + "'");
        }
    }

    Param ParamAt(const std::vector<Token>& t) { return Param{TextAt(t, 1), CodeAt(t, 2), CodeAt(t, 3), Flags(t, 4)}; }

    void LayOutTerminology()
    {
        Bytes& b = bytes_;
        const int line = line_;
        PutU16(b, 1);
        PutU8(b, 1);  // version 1.0
        PutU8(b, 0);
        PutU16(b, 0);  // language
        PutU16(b, 0);  // script
        PutU16(b, 1);  // one suite
        PutCounted(b, suiteName_, line);
        PutCounted(b, "", line);
        PutU32(b, suiteCode_);
        PutU16(b, 0);  // level
        PutU16(b, 0);  // version
        PutU16(b, (uint32_t)events_.size());
        for (const Event& e : events_) {
            PutCounted(b, e.name, line);
            PutCounted(b, "", line);
            PutU32(b, e.eventClass);
            PutU32(b, e.id);
            PutU32(b, Code("null"));  // no reply
            PutCounted(b, "", line);
            PutU16(b, 0);
            PutU32(b, Code("#ImR"));  // the direct parameter is the image
            PutCounted(b, "", line);
            PutU16(b, e.directFlags);
            PutParams(e.params);
        }
        PutU16(b, (uint32_t)classes_.size());
        for (const Class& c : classes_) {
            PutCounted(b, c.name, line);
            PutU32(b, c.code);
            PutCounted(b, "", line);
            PutParams(c.properties);
            PutU16(b, (uint32_t)c.elements.size());
            for (const Element& e : c.elements) {
                PutU32(b, e.type);
                PutU16(b, (uint32_t)e.forms.size());
                for (uint32_t form : e.forms)
                    PutU32(b, form);
            }
        }
        PutU16(b, 0);  // no comparison operators
        PutU16(b, (uint32_t)enums_.size());
        for (const Enumeration& e : enums_) {
            PutU32(b, e.code);
            PutU16(b, (uint32_t)e.values.size());
            for (const EnumValue& v : e.values) {
                PutCounted(b, v.name, line);
                PutU32(b, v.code);
                PutCounted(b, "", line);
            }
        }
    }

    void PutParams(const std::vector<Param>& params)
    {
        PutU16(bytes_, (uint32_t)params.size());
        for (const Param& p : params) {
            PutCounted(bytes_, p.name, line_);
            PutU32(bytes_, p.key);
            PutU32(bytes_, p.type);
            PutCounted(bytes_, "", line_);
            PutU16(bytes_, p.flags);
        }
    }

    void FinishSection()
    {
        if (section_ == none)
            return;
        if (section_ == pipl) {
            PatchU32(bytes_, 6, propertyCount_);
            if (filterInfoAt_)
                PatchU32(bytes_, filterInfoAt_, parameterCount_);
            else if (parameterCount_)
                Fail(line_, "pipl " + std::to_string(sectionId_) + " has aPAR entries but no aFLT");
            resources_.push_back(Resource{"PIPL", sectionId_, bytes_});
        } else {
            if (events_.empty())
                Fail(line_, "aete " + std::to_string(sectionId_) + " has no event");
            LayOutTerminology();
            resources_.push_back(Resource{"AETE", sectionId_, bytes_});
        }
        section_ = none;
    }

    // -- token helpers

    void Expect(const std::vector<Token>& t, size_t count)
    {
        if (t.size() != count)
            Fail(line_, "'" + t[0].text + "' takes " + std::to_string(count - 1) + " value(s), found " +
                            std::to_string(t.size() - 1));
    }
    const std::string& Word(const std::vector<Token>& t, size_t i)
    {
        if (t[i].kind != tokenWord)
            Fail(line_, "a key word was expected");
        return t[i].text;
    }
    long Integer(const std::vector<Token>& t, size_t i, long lowest, long highest)
    {
        if (t[i].kind != tokenWord)
            Fail(line_, "a number was expected");
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(t[i].text.c_str(), &end, 0);
        if (t[i].text.empty() || *end || errno || v < lowest || v > highest)
            Fail(line_, "'" + t[i].text + "' is not a whole number from " + std::to_string(lowest) + " to " +
                            std::to_string(highest));
        return (long)v;
    }
    double Number(const std::vector<Token>& t, size_t i)
    {
        char* end = nullptr;
        const double v = std::strtod(t[i].text.c_str(), &end);
        if (t[i].kind != tokenWord || t[i].text.empty() || *end)
            Fail(line_, "'" + t[i].text + "' is not a number");
        return v;
    }
    uint32_t Flags(const std::vector<Token>& t, size_t i) { return (uint32_t)Integer(t, i, 0, 0xFFFF); }
    std::string TextAt(const std::vector<Token>& t, size_t i)
    {
        if (t[i].kind != tokenText)
            Fail(line_, "a text in double quotes was expected");
        return Convert(t[i].text, t[i].codePage ? t[i].codePage : codePage_, line_);
    }
    // A code is four characters, bare or in single quotes (needed when it holds blanks).
    uint32_t CodeAt(const std::vector<Token>& t, size_t i)
    {
        if (t[i].kind == tokenText || t[i].text.size() != 4)
            Fail(line_, "'" + t[i].text + "' is not a four-character code");
        return Code(t[i].text);
    }
    static uint32_t Code(const std::string& s)
    {
        return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
               (uint32_t)(uint8_t)s[3];
    }
    // Hex digits written in byte order; count 0 accepts any whole number of bytes.
    void HexBytes(const std::vector<Token>& t, size_t i, size_t count)
    {
        const std::string& s = t[i].text;
        if (t[i].kind != tokenWord || s.empty() || s.size() % 2 || (count && s.size() != count * 2))
            Fail(line_, "'" + s + "' is not " + (count ? std::to_string(count) + " bytes" : "whole bytes") + " in hex");
        for (size_t k = 0; k < s.size(); k += 2) {
            char* end = nullptr;
            const std::string pair = s.substr(k, 2);
            const long v = std::strtol(pair.c_str(), &end, 16);
            if (*end)
                Fail(line_, "'" + s + "' is not hex");
            PutU8(bytes_, (uint32_t)v);
        }
    }

    int line_ = 0;
    int codePage_ = 1252;
    Section section_ = none;
    long sectionId_ = 0;
    Bytes bytes_;
    std::vector<Resource> resources_;
    // property list state
    uint32_t propertyCount_ = 0, parameterCount_ = 0;
    size_t lengthAt_ = 0, filterInfoAt_ = 0;
    // terminology state
    std::string suiteName_;
    uint32_t suiteCode_ = 0;
    std::vector<Event> events_;
    std::vector<Class> classes_;
    std::vector<Enumeration> enums_;
};

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Paths inside the .rc are quoted; windres reads \\ and \" as escapes.
std::string RcQuoted(const std::string& path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// A language whose ANSI code page is codePage, as the resource compiler
// writes it; null when none is known (the compiler's default then stands).
const char* LanguageOfCodePage(int codePage)
{
    switch (codePage) {
    case 936: return "0x04, 0x02";    // Chinese, simplified
    case 949: return "0x12, 0x01";    // Korean
    case 1251: return "0x19, 0x01";   // Russian
    case 1252: return "0x09, 0x01";   // English (United States), Western
    default: return nullptr;
    }
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: piplgen <table> <output folder> <base name>\n");
        return 2;
    }
    const std::string tablePath = argv[1], folder = argv[2], base = argv[3];
    std::ifstream in(tablePath, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot open\n", tablePath.c_str());
        return 1;
    }
    Table table;
    try {
        table.Read(in);
    } catch (const TableError& e) {
        fprintf(stderr, "%s: %s\n", tablePath.c_str(), e.what());
        return 1;
    }
    std::ostringstream rc;
    rc << "// Generated by piplgen from " << tablePath << "; do not edit.\n";
    // The resources' language tells a host the code page of their texts.
    if (const char* language = LanguageOfCodePage(table.CodePage()))
        rc << "LANGUAGE " << language << "\n";
    for (const Table::Resource& r : table.Resources()) {
        const std::string path = folder + "/" + base + "-" + Lower(r.type) + "-" + std::to_string(r.id) + ".bin";
        if (!WriteFile(path, r.bytes.data(), r.bytes.size())) {
            fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        rc << r.id << " " << r.type << " " << RcQuoted(path) << "\n";
    }
    const std::string rcPath = folder + "/" + base + "-pipl.rc";
    const std::string text = rc.str();
    if (!WriteFile(rcPath, text.data(), text.size())) {
        fprintf(stderr, "%s: cannot write\n", rcPath.c_str());
        return 1;
    }
    return 0;
}
