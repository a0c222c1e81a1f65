/*
 * Parses two binary blocks that describe a module, its property list and its scripting
 * terminology, and copies what the host needs into a ModuleEntry. ByteReader does the bounded
 * reading and keeps the first error, so the parsers read field after field and ask for success at
 * loop heads and at the end. FillEntryFromPropertyList has to run before FillEntryFromTerminology,
 * because the event class and id it stores are what the second one searches for. Results are
 * copies, except that a PropertyItem holds an offset into the caller's block.
 */
#include "host/PropertyList.h"

#include <string.h>

#include "host/ModuleLoader.h"

namespace {

// Little-endian reads bounded by the block; the first failure sticks.
class ByteReader {
public:
    // The reader borrows the block, which has to outlive it.
    ByteReader(const uint8* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    size_t position() const { return at_; }
    size_t left() const { return size_ - at_; }

    void fail(const std::string& what)
    {
        // Later failures usually follow from the first, so only that one is kept, with the
        // position where it happened.
        if (error_.empty())
            error_ = what + " (at byte " + std::to_string(at_) + " of " + std::to_string(size_) + ")";
    }

    bool need(size_t count, const char* what)
    {
        if (!ok())
            return false;
        // Comparing with what is left, instead of adding count to the position, cannot overflow.
        // at_ never passes size_, so left() does not wrap either.
        if (count > left()) {
            fail(std::string(what) + " runs past the end");
            return false;
        }
        return true;
    }

    uint8 u8(const char* what)
    {
        // After a failure a read returns 0 and does not move, so a count read then is 0 and its
        // loop does not run.
        if (!need(1, what))
            return 0;
        return data_[at_++];
    }
    uint16 u16(const char* what)
    {
        if (!need(2, what))
            return 0;
        // The low byte comes first: 34 12 reads as 0x1234.
        const uint16 v = (uint16)(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    uint32 u32(const char* what)
    {
        if (!need(4, what))
            return 0;
        const uint32 v = Word(data_ + at_);
        at_ += 4;
        return v;
    }
    // A length byte and that many bytes, no alignment.
    std::string counted(const char* what)
    {
        const uint8 length = u8(what);
        // If the length byte itself could not be read, length is 0 but need still refuses, because
        // the error sticks.
        if (!need(length, what))
            return std::string();
        std::string text((const char*)data_ + at_, length);
        at_ += length;
        return text;
    }
    void skip(size_t count, const char* what)
    {
        if (need(count, what))
            at_ += count;
    }

    // Reads four bytes with no check of its own; a caller makes sure they are there. Being static,
    // it also serves DecodeValue, which works on a value without a reader.
    static uint32 Word(const uint8* p) { return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24; }

private:
    const uint8* data_;
    size_t size_;
    size_t at_ = 0;
    std::string error_;
};

// Shows a code in a message with its highest byte first: 0x6B696E64 gives 'kind'. Bytes outside
// printable ASCII become a question mark.
std::string CodeText(OSType code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = (char)(code >> (24 - 8 * i));
        text[i] = c >= 32 && c < 127 ? c : '?';
    }
    return "'" + text + "'";
}

// A zero-terminated text inside n bytes; all n when no zero ends it.
std::string TextWithin(const uint8* v, uint32 n)
{
    const void* end = memchr(v, 0, n);
    return std::string((const char*)v, end ? (const char*)end - (const char*)v : n);
}

// Decodes the value of one known key; false when it is too short for its fields.
bool DecodeValue(const PropertyItem& item, const uint8* v, PropertyList& list, std::string& problem)
{
    // v points at n readable bytes, which ParsePropertyList has checked against the block; each
    // case still has to check that n covers its own fields. A repeated key overwrites the value of
    // the one before it, except aPAR, which is counted.
    const uint32 n = item.length;
    // Returns true, with the problem filled in, when the value is short, so a case can leave at
    // once.
    auto tooShort = [&](uint32 needed) {
        if (n >= needed)
            return false;
        problem = CodeText(item.key) + " value of " + std::to_string(n) + " bytes is shorter than its " +
                  std::to_string(needed);
        return true;
    };
    switch (item.key) {
    case FourCC("kind"):
        if (tooShort(4))
            return false;
        list.hasKind = true;
        list.kind = ByteReader::Word(v);
        return true;
    case FourCC("name"):
    case FourCC("catg"): {
        // The first test has to pass before v[0] may be read as the text's length. A length of 4
        // needs 5 bytes; more than that is accepted, which leaves room for padding.
        if (tooShort(1) || tooShort(1u + v[0]))
            return false;
        std::string text((const char*)v + 1, v[0]);
        if (item.key == FourCC("name")) {
            list.hasName = true;
            list.name = text;
        } else {
            list.hasCategory = true;
            list.category = text;
        }
        return true;
    }
    case FourCC("vers"):
        if (tooShort(4))
            return false;
        list.hasVersion = true;
        list.version = ByteReader::Word(v);
        return true;
    case FourCC("prty"):
        if (tooShort(4))
            return false;
        list.hasPriority = true;
        list.priority = (int32)ByteReader::Word(v);
        return true;
    case FourCC("host"):
        if (tooShort(4))
            return false;
        list.hasHost = true;
        list.host = ByteReader::Word(v);
        return true;
    case FourCC("mode"):
        if (tooShort(2))
            return false;
        list.hasModes = true;
        // Modes are numbered from the highest bit down: a first byte of 0xA0 sets modes 0 and 2.
        // Modes 8 and 9 are the two top bits of the second byte.
        for (int m = 0; m < 8; ++m)
            list.modes[m] = (v[0] & (0x80 >> m)) != 0;
        list.modes[8] = (v[1] & 0x80) != 0;
        list.modes[9] = (v[1] & 0x40) != 0;
        return true;
    case FourCC("wx86"): {
        const void* end = memchr(v, 0, n);
        // Unlike the other texts, this name must have its terminator inside the value, and an
        // empty one is refused.
        if (!end || end == v) {
            problem = "'wx86' entry name is empty or not zero-terminated within its value";
            return false;
        }
        list.entryName.assign((const char*)v, (const char*)end - (const char*)v);
        return true;
    }
    case FourCC("fici"):
        if (tooShort(28))
            return false;
        list.hasFilterCaseInfo = true;
        return true;
    case FourCC("hstm"):
        // int32 0, class, event id, int16 terminology id, identifier text
        if (tooShort(14))
            return false;
        list.hasScripting = true;
        // The leading int32 is passed over unread, so the fields start at 4, 8 and 12, and the
        // text takes what follows byte 14. The length test above keeps n - 14 from wrapping.
        list.eventClass = ByteReader::Word(v + 4);
        list.eventId = ByteReader::Word(v + 8);
        list.terminologyId = (int16)(v[12] | v[13] << 8);
        list.scriptIdentifier = TextWithin(v + 14, n - 14);
        return true;
    case FourCC("enbl"):
        list.hasEnabling = true;
        list.enablingExpression = TextWithin(v, n);
        return true;
    case FourCC("prst"):
        if (tooShort(4))
            return false;
        list.hasPersistent = true;
        list.persistent = (int32)ByteReader::Word(v);
        return true;
    case FourCC("cmpt"):
        // int32 version, identifier text
        if (tooShort(4))
            return false;
        list.hasComponent = true;
        list.componentVersion = (int32)ByteReader::Word(v);
        list.componentIdentifier = TextWithin(v + 4, n - 4);
        return true;
    case FourCC("aFLT"): {
        if (tooShort(20))
            return false;
        list.hasFilterInfo = true;
        // Five words fill the 20 fixed bytes; the match name follows and may lack a terminator.
        for (int i = 0; i < 5; ++i)
            list.filterInfoWords[i] = (int32)ByteReader::Word(v + 4 * i);
        const uint8* text = v + 20;
        const void* end = memchr(text, 0, n - 20);
        list.filterMatchName.assign((const char*)text, end ? (const char*)end - (const char*)text : n - 20);
        return true;
    }
    case FourCC("aPAR"):
        if (tooShort(100))
            return false;
        // Only the number of these values is kept here; their bytes stay reachable through the
        // item's offset.
        ++list.filterParameterCount;
        return true;
    default:
        return true;  // keys this host does not use are stepped over
    }
}

void ReadParameters(ByteReader& r, std::vector<TerminologyParameter>& out, const char* what)
{
    // The count comes from the data, so the loop also watches r.ok() and ends at the first short
    // read. An entry cut off midway is still appended, but the whole parse then reports failure.
    const uint16 count = r.u16(what);
    for (uint16 i = 0; i < count && r.ok(); ++i) {
        TerminologyParameter p;
        p.name = r.counted(what);
        p.key = r.u32(what);
        p.type = r.u32(what);
        p.description = r.counted(what);
        p.flags = r.u16(what);
        out.push_back(p);
    }
}

// The order of the reads is the layout of the data, with no alignment between fields, so no line
// here can be moved. The place of the code varies: a suite or event has its description before the
// code, a class or comparison after it.
void ReadSuite(ByteReader& r, TerminologySuite& s)
{
    s.name = r.counted("suite name");
    s.description = r.counted("suite description");
    s.code = r.u32("suite code");
    s.level = (int16)r.u16("suite level");
    s.version = (int16)r.u16("suite version");

    const uint16 events = r.u16("event count");
    for (uint16 i = 0; i < events && r.ok(); ++i) {
        TerminologyEvent e;
        e.name = r.counted("event name");
        e.description = r.counted("event description");
        e.eventClass = r.u32("event class");
        e.eventId = r.u32("event id");
        e.replyType = r.u32("reply type");
        e.replyDescription = r.counted("reply description");
        e.replyFlags = r.u16("reply flags");
        e.directType = r.u32("direct parameter type");
        e.directDescription = r.counted("direct parameter description");
        e.directFlags = r.u16("direct parameter flags");
        ReadParameters(r, e.parameters, "event parameter");
        s.events.push_back(e);
    }

    const uint16 classes = r.u16("class count");
    for (uint16 i = 0; i < classes && r.ok(); ++i) {
        TerminologyClass c;
        c.name = r.counted("class name");
        c.code = r.u32("class code");
        c.description = r.counted("class description");
        ReadParameters(r, c.properties, "class property");
        // Elements nest one level deeper: each has a type and its own counted list of key forms.
        const uint16 elements = r.u16("element count");
        for (uint16 k = 0; k < elements && r.ok(); ++k) {
            TerminologyElement el;
            el.type = r.u32("element type");
            const uint16 forms = r.u16("key form count");
            for (uint16 f = 0; f < forms && r.ok(); ++f)
                el.keyForms.push_back(r.u32("key form"));
            c.elements.push_back(el);
        }
        s.classes.push_back(c);
    }

    const uint16 comparisons = r.u16("comparison count");
    for (uint16 i = 0; i < comparisons && r.ok(); ++i) {
        TerminologyComparison c;
        c.name = r.counted("comparison name");
        c.code = r.u32("comparison code");
        c.description = r.counted("comparison description");
        s.comparisons.push_back(c);
    }

    const uint16 enumerations = r.u16("enumeration count");
    for (uint16 i = 0; i < enumerations && r.ok(); ++i) {
        TerminologyEnumeration en;
        // An enumeration has no name of its own, only a code, by which findEnumeration matches it
        // to a parameter's type.
        en.code = r.u32("enumeration code");
        const uint16 values = r.u16("enumeration value count");
        for (uint16 k = 0; k < values && r.ok(); ++k) {
            TerminologyEnumValue v;
            v.name = r.counted("enumeration value name");
            v.code = r.u32("enumeration value code");
            v.description = r.counted("enumeration value description");
            en.values.push_back(v);
        }
        s.enumerations.push_back(en);
    }
}

}  // namespace

// With a repeated key and id the first item wins, whereas the decoded fields of the list hold the
// last value. The pointer is good as long as items is not changed.
const PropertyItem* PropertyList::find(OSType key, int32 id) const
{
    for (const PropertyItem& item : items)
        if (item.key == key && item.id == id)
            return &item;
    return nullptr;
}

// On false, list may hold the properties decoded before the failure, and error says what stopped
// it and at which byte.
bool ParsePropertyList(const uint8* data, size_t size, PropertyList& list, std::string& error)
{
    list = PropertyList();
    ByteReader r(data, size);
    // The header is 10 bytes: the format, a word that is read and dropped, and the number of
    // properties.
    const uint16 format = r.u16("list header");
    r.u32("list header");
    // The format is tested after the whole header is read, so that a block cut short is reported
    // as such and not as a wrong format.
    const uint32 count = r.u32("property count");
    if (r.ok() && format != 1)
        r.fail("list format " + std::to_string(format) + " is not 1");
    // A large count does no harm to the loop's length, since each property takes at least its 16
    // header bytes and the reader fails when the block runs out.
    for (uint32 i = 0; i < count && r.ok(); ++i) {
        PropertyItem item;
        item.vendor = r.u32("property header");
        item.key = r.u32("property header");
        item.id = (int32)r.u32("property header");
        item.length = r.u32("property header");
        if (!r.ok())
            break;
        // The offset is from the start of the block, so it has a meaning only together with the
        // same data.
        item.offset = r.position();
        // Values are padded to a multiple of four, so a length of 5 takes 8 bytes. The sum is done
        // in 64 bits because a length of 0xFFFFFFFF would wrap round to 0 in 32 and pass the test
        // below.
        const uint64_t padded = ((uint64_t)item.length + 3) & ~(uint64_t)3;
        if (padded > r.left()) {
            r.fail("property " + std::to_string(i) + " " + CodeText(item.key) + " of " + std::to_string(item.length) +
                   " bytes runs past the end");
            break;
        }
        std::string problem;
        // Decoded before the reader moves on, so an error names the byte where the value starts.
        if (!DecodeValue(item, data + item.offset, list, problem)) {
            r.fail("property " + std::to_string(i) + ": " + problem);
            break;
        }
        r.skip((size_t)padded, "property value");
        list.items.push_back(item);
    }
    // Bytes left over mean that the count and the contents disagree, and the list is refused.
    if (r.ok() && r.left() != 0)
        r.fail(std::to_string(r.left()) + " bytes follow the last of " + std::to_string(count) + " properties");
    if (!r.ok()) {
        error = r.error();
        return false;
    }
    return true;
}

const TerminologyEnumeration* TerminologySuite::findEnumeration(OSType code) const
{
    for (const TerminologyEnumeration& e : enumerations)
        if (e.code == code)
            return &e;
    return nullptr;
}

// Suites are searched in order and the first match wins. suite may be null, and is left as it was
// when nothing matches. Both pointers lead into this object and last only as long as its vectors
// stay unchanged.
const TerminologyEvent* Terminology::findEvent(OSType eventClass, OSType eventId, const TerminologySuite** suite) const
{
    for (const TerminologySuite& s : suites)
        for (const TerminologyEvent& e : s.events)
            if (e.eventClass == eventClass && e.eventId == eventId) {
                if (suite)
                    *suite = &s;
                return &e;
            }
    return nullptr;
}

bool ParseTerminology(const uint8* data, size_t size, Terminology& terminology, std::string& error)
{
    terminology = Terminology();
    ByteReader r(data, size);
    terminology.format = (int16)r.u16("terminology header");
    terminology.majorVersion = r.u8("terminology header");
    terminology.minorVersion = r.u8("terminology header");
    terminology.language = (int16)r.u16("terminology header");
    terminology.script = (int16)r.u16("terminology header");
    // This header is 10 bytes too: 2 for the format, 1 and 1 for the version, then 2 each for
    // language, script and suite count.
    const uint16 suites = r.u16("suite count");
    for (uint16 i = 0; i < suites && r.ok(); ++i) {
        TerminologySuite s;
        ReadSuite(r, s);
        terminology.suites.push_back(s);
    }
    if (r.ok() && r.left() != 0)
        r.fail(std::to_string(r.left()) + " bytes follow the last suite");
    if (!r.ok()) {
        error = r.error();
        return false;
    }
    return true;
}

// The checks come before the first write, so on false the entry is as it was.
bool FillEntryFromPropertyList(const uint8* data, size_t size, ModuleEntry& entry, std::string& error)
{
    PropertyList list;
    if (!ParsePropertyList(data, size, list, error))
        return false;
    if (!list.hasKind) {
        error = "no 'kind'";
        return false;
    }
    if (list.entryName.empty()) {
        error = "no entry name ('wx86')";
        return false;
    }
    entry.kind = list.kind;
    entry.name = list.name;
    entry.category = list.category;
    entry.entryName = list.entryName;
    entry.version = list.version;
    entry.priority = list.priority;
    for (int m = 0; m < 10; ++m)
        entry.modes[m] = list.modes[m];
    // Without scripting data these are set to zero or empty, so that nothing from an earlier use
    // of the entry remains.
    entry.eventClass = list.hasScripting ? list.eventClass : 0;
    entry.eventId = list.hasScripting ? list.eventId : 0;
    entry.terminologyId = list.hasScripting ? list.terminologyId : 0;
    entry.scriptIdentifier = list.hasScripting ? list.scriptIdentifier : std::string();
    entry.persistent = list.hasPersistent && list.persistent != 0;
    entry.codeValues.clear();
    // Each property of exactly four bytes gives a value, whatever its key, so kind and vers are
    // among them. The bytes go to PI_CODE in the order they are stored, whereas Word takes the
    // first as the lowest. The parse above has already proved these offsets to lie within data.
    for (const PropertyItem& item : list.items)
        if (item.length == 4)
            entry.codeValues.push_back(PI_CODE(data[item.offset], data[item.offset + 1], data[item.offset + 2],
                                               data[item.offset + 3]));
    return true;
}

bool FillEntryFromTerminology(const uint8* data, size_t size, ModuleEntry& entry, std::string& error)
{
    Terminology terminology;
    if (!ParseTerminology(data, size, terminology, error))
        return false;
    const TerminologySuite* suite = nullptr;
    // suite is set whenever event is found, so it needs no null test below. The entry is not
    // touched until the event is known to exist.
    const TerminologyEvent* event = terminology.findEvent(entry.eventClass, entry.eventId, &suite);
    if (!event) {
        error = "no event " + CodeText(entry.eventClass) + " " + CodeText(entry.eventId);
        return false;
    }
    entry.parameters.clear();
    for (const TerminologyParameter& p : event->parameters) {
        ScriptParameter sp;
        sp.key = p.key;
        sp.type = p.type;
        // The type is looked up among the enumerations of the event's own suite, and only there. A
        // match copies the codes of its values, because the terminology is gone when this function
        // returns.
        if (const TerminologyEnumeration* e = suite->findEnumeration(p.type)) {
            sp.enumerated = true;
            for (const TerminologyEnumValue& v : e->values)
                sp.values.push_back(v.code);
        } else if (p.type == FourCC("Pth ")) {
            sp.type = typeAlias;  // descriptors carry file paths as aliases
        }
        entry.parameters.push_back(sp);
    }
    return true;
}
