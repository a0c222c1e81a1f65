// The property-list and terminology readers, run over every module's
// generated resources and over damaged lists made here.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ModuleLoader.h"
#include "host/PropertyList.h"

#ifndef PROPLIST_RESOURCE_DIR
#error "PROPLIST_RESOURCE_DIR names the folder of the generated resources"
#endif

namespace {

typedef std::vector<uint8> Bytes;

// Reads one generated resource whole; "undulate", "pipl", 16200 gives undulate-pipl-16200.bin in
// the resource folder. A file that can't be opened records a failure and comes back empty. The
// function returns a value, so it can't use the ASSERT macros, which need a void function; the
// caller's ASSERT on the parse is what stops the test.
Bytes ReadResource(const std::string& base, const char* type, int id)
{
    const std::string path = std::string(PROPLIST_RESOURCE_DIR) + "/" + base + "-" + type + "-" + std::to_string(id) + ".bin";
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return bytes;
    }
    uint8 buffer[4096];
    size_t n;
    // fread returns 0 at the end of the file and on a read error alike, so both end the loop with
    // the bytes gathered so far.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// Turns the mode bits into text such as "1 8", in rising order with single blanks.
// ModuleCase::modes has the same form, so the two compare as strings and a failure prints both
// sets.
std::string ModeText(const PropertyList& list)
{
    std::string text;
    for (int m = 0; m < 10; ++m)
        if (list.supportsMode(m))
            text += (text.empty() ? "" : " ") + std::to_string(m);
    return text;
}

// Packs four characters with the first in the highest byte: "kind" gives 0x6B696E64. The string
// needs at least four characters, and later ones are ignored; callers with shorter words append
// blanks first. The uint8 casts keep characters from 0x80 up from spreading their sign into the
// higher bytes.
OSType Code(const char* s)
{
    return (OSType)(uint8)s[0] << 24 | (OSType)(uint8)s[1] << 16 | (OSType)(uint8)s[2] << 8 | (OSType)(uint8)s[3];
}

// The inverse of Code: the shifts 24, 16, 8 and 0 take the bytes out from the highest down.
std::string KeyText(OSType code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = (char)(code >> (24 - 8 * i));
    return text;
}

#ifndef PROPLIST_TABLES
#error "PROPLIST_TABLES names every module's resource table, separated by |"
#endif

// What one pipl section of a module's resource table declares, with what
// its event's aete section declares: the expectations the generated lists
// are checked against, read from the tables themselves.
struct ModuleCase {
    // The table's file name up to its first dot, which is also the first part of its resource
    // files' names.
    std::string base;
    int listId = 0;
    std::string entry;
    // The mode line's numbers joined by single blanks, to match ModeText. They must stand in
    // rising order in the table, because ModeText counts upward.
    std::string modes;
    std::string kind;          // LQFM filters, LQIF formats, LQEM exports
    // "vers 4 0" becomes 4 << 16 | 0, which is 0x40000.
    uint32 version = 0;        // major in the high half
    bool category = false;
    std::string eventClass;    // Fltr for filters, the module's class otherwise
    std::string event;
    // The hstm line's third value: the id of the aete section, and of the aete resource, that
    // describes this list's event. It stays 0 for a list without hstm.
    int terminologyId = 0;
    std::string scriptIdentifier;  // hstm's fifth word, empty when none
    std::string enabling;          // enbl's text
    // Counts every property line of the section, including keys whose values are not kept here, so
    // that it can equal the number of parsed items.
    int propertyCount = 0;
    bool priority = false;
    bool hasHost = false;
    std::string host;
    int filterWord = 0;      // aFLT first value, 0: no aFLT
    int parameterEntries = 0;  // aPAR lines
    int scriptParameters = 0;  // param lines of the event's terminology
    int enumerations = 0;      // enum lines of it
};

// A table line's words; "..." and '...' keep their blanks.
std::vector<std::string> TableWords(const std::string& line)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '"' || line[i] == '\'') {
            // The closing mark must be the same character as the opening one, so "it's" in double
            // quotes stays whole. Without a closing mark the word runs to the end of the line. An
            // empty pair still gives an empty word, which keeps the later words at their
            // positions.
            const size_t end = line.find(line[i], i + 1);
            words.push_back(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
            continue;
        }
        size_t end = line.find_first_of(" \t\r", i);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// Reads one table into a ModuleCase per pipl section. The section lines switch between two modes:
// property lines fill the newest list, and aete lines are counted per section. The two are joined
// by terminology id after the last line, so the order of the sections in the file doesn't matter.
std::vector<ModuleCase> ReadTable(const std::string& path)
{
    // For a path without a slash, npos + 1 wraps to 0 and the whole path is kept.
    std::string base = path.substr(path.find_last_of('/') + 1);
    base = base.substr(0, base.find('.'));
    // Counts for one aete section, kept apart from the lists because several lists may name the
    // same terminology.
    struct Aete {
        int id, parameters, enumerations;
    };
    std::vector<ModuleCase> lists;
    std::vector<Aete> aetes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return lists;
    }
    char buffer[1024];
    bool inPipl = false;
    while (fgets(buffer, sizeof buffer, f)) {
        std::string line(buffer);
        // The file is opened in binary mode, so a CR before the LF is still there and has to go as
        // well.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const std::vector<std::string> w = TableWords(line);
        // These lines declare no property. They must be skipped before the count below, or
        // propertyCount would exceed the number of items in the generated list.
        if (w.empty() || w[0][0] == '#' || w[0] == "codepage")
            continue;
        if (w[0] == "pipl" || w[0] == "aete") {
            inPipl = w[0] == "pipl";
            if (inPipl) {
                lists.emplace_back();
                lists.back().base = base;
                lists.back().listId = std::stoi(w[1]);
            } else {
                aetes.push_back({std::stoi(w[1]), 0, 0});
            }
            continue;
        }
        // Inside an aete section just the param and enum lines matter, and each comparison adds 1
        // or 0. Lines before the first section of the file are dropped, since there is nothing to
        // count them for.
        if (!inPipl) {
            if (!aetes.empty()) {
                aetes.back().parameters += w[0] == "param";
                aetes.back().enumerations += w[0] == "enum";
            }
            continue;
        }
        // A list exists here, because inPipl turns true in the same step that appends one.
        ModuleCase& m = lists.back();
        // Counted before the key is looked at, so that keys without a branch below, such as name
        // and fici, count too. Each aPAR line counts as a property of its own.
        ++m.propertyCount;
        if (w[0] == "wx86") m.entry = w[1];
        else if (w[0] == "prty") m.priority = true;
        else if (w[0] == "host") { m.hasHost = true; m.host = w[1]; }
        else if (w[0] == "aFLT") m.filterWord = std::stoi(w[1]);
        else if (w[0] == "aPAR") ++m.parameterEntries;
        else if (w[0] == "hstm") {
            m.eventClass = w[1];
            m.event = w[2];
            m.terminologyId = std::stoi(w[3]);
            // The script identifier is optional; without the test a four-word line would be read
            // past its end.
            if (w.size() > 4)
                m.scriptIdentifier = w[4];
        } else if (w[0] == "enbl") m.enabling = w[1];
        else if (w[0] == "kind") m.kind = w[1];
        else if (w[0] == "vers") m.version = (uint32)std::stoi(w[1]) << 16 | (uint32)std::stoi(w[2]);
        else if (w[0] == "catg") m.category = true;
        else if (w[0] == "mode")
            for (size_t k = 1; k < w.size(); ++k)
                m.modes += (k > 1 ? " " : "") + w[k];
    }
    fclose(f);
    for (ModuleCase& m : lists)
        for (const Aete& a : aetes)
            if (a.id == m.terminologyId) {
                // If two sections had the same id, the later one's counts would stay.
                m.scriptParameters = a.parameters;
                m.enumerations = a.enumerations;
            }
    return lists;
}

// Gathers the lists of all tables named in PROPLIST_TABLES into one vector; a table with several
// pipl sections adds several entries.
std::vector<ModuleCase> EveryModuleList()
{
    std::vector<ModuleCase> all;
    const std::string tables = PROPLIST_TABLES;
    // The last piece has no separator after it: end becomes the size, and i = end + 1 then passes
    // the bound. For "a|b" the pieces start at 0 and 2, and i = 4 ends the loop. Empty pieces are
    // skipped by the end > i test.
    for (size_t i = 0; i <= tables.size();) {
        size_t end = tables.find('|', i);
        if (end == std::string::npos)
            end = tables.size();
        if (end > i)
            for (ModuleCase& m : ReadTable(tables.substr(i, end - i)))
                all.push_back(m);
        i = end + 1;
    }
    return all;
}

// For each list declared in a table, parses the generated pipl and compares it with the table,
// then parses the aete resource that the list points to and checks that it describes the same
// event. An ASSERT that fails ends the whole test, so later modules are not visited; a failed
// EXPECT lets the loop go on.
TEST(ModuleResources, EveryListAndTerminologyWalksToItsEndWithItsValues)
{
    const std::vector<ModuleCase> modules = EveryModuleList();
    // With no modules the loop would check nothing and the test would pass.
    ASSERT_FALSE(modules.empty());
    for (const ModuleCase& m : modules) {
        SCOPED_TRACE(m.base + " " + std::to_string(m.listId));
        const Bytes pipl = ReadResource(m.base, "pipl", m.listId);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        EXPECT_EQ((int)list.items.size(), m.propertyCount);
        const bool filter = m.kind == "LQFM";
        EXPECT_EQ(list.kind, Code(m.kind.c_str()));
        EXPECT_EQ(list.version, m.version);
        if (filter) {
            EXPECT_EQ(list.version, 0x40000u);
        }
        EXPECT_EQ(list.entryName, m.entry);
        EXPECT_EQ(ModeText(list), m.modes);
        EXPECT_TRUE(list.hasName);
        EXPECT_EQ(list.hasCategory, m.category);
        // A filter must have a category; the other kinds may lack one.
        EXPECT_TRUE(list.hasCategory || !filter);
        if (m.kind == "LQXM") {
            // An extension is started and shut down by the host, never scripted.
            EXPECT_FALSE(list.hasScripting);
            EXPECT_TRUE(list.hasPriority);
            EXPECT_TRUE(list.hasComponent);
            // There is no hstm link to follow, so the scripting and terminology checks below don't
            // apply.
            continue;
        }
        EXPECT_TRUE(list.hasScripting);
        // The four blanks pad a short word to a full code: "Ab" is read as "Ab  ". They also give
        // Code four characters to read when the word is empty, and a full word is unchanged
        // because Code stops after four.
        EXPECT_EQ(list.eventClass, Code((m.eventClass + "    ").c_str()));
        EXPECT_EQ(list.eventId, Code((m.event + "    ").c_str()));
        EXPECT_EQ(list.terminologyId, m.terminologyId);
        EXPECT_EQ(list.hasPriority, m.priority);
        EXPECT_EQ(list.hasHost, m.hasHost);
        if (m.hasHost) {
            EXPECT_EQ(list.host, Code((m.host + "    ").c_str()));
        }
        EXPECT_EQ(list.hasFilterInfo, m.filterWord != 0);
        if (m.filterWord) {
            EXPECT_EQ(list.filterInfoWords[0], 1);
            EXPECT_EQ(list.filterInfoWords[3], m.filterWord);
            EXPECT_EQ(list.filterInfoWords[4], m.parameterEntries);
            EXPECT_EQ(list.filterMatchName.compare(0, 7, "CRVN LU"), 0) << list.filterMatchName;
        }
        EXPECT_EQ(list.filterParameterCount, m.parameterEntries);
        // An empty identifier gives (14 + 0 + 1 + 3) & ~3 = 16, which the minimum raises to 20;
        // one of 10 characters gives 28.
        const PropertyItem* hstm = list.find(Code("hstm"));
        ASSERT_TRUE(hstm);
        // 14 bytes of link, the identifier and its NUL, padded to 4, at least 20
        EXPECT_EQ(hstm->length, std::max<uint32>(20u, (uint32)(14 + m.scriptIdentifier.size() + 1 + 3) & ~3u));
        EXPECT_EQ(list.scriptIdentifier, m.scriptIdentifier);
        EXPECT_EQ(list.hasEnabling, !m.enabling.empty());
        EXPECT_EQ(list.enablingExpression, m.enabling);
        if (const PropertyItem* aflt = list.find(Code("aFLT"))) {
            EXPECT_EQ(aflt->length, 68u);
        }
        for (int i = 0; i < m.parameterEntries; ++i) {
            // The second argument picks the i-th item with this key, counted from 0, since aPAR
            // repeats.
            const PropertyItem* entry = list.find(Code("aPAR"), i);
            ASSERT_TRUE(entry) << "aPAR " << i;
            EXPECT_EQ(entry->length, 100u);
            int32 number;
            // Copied rather than read through a pointer because values need not be aligned: the
            // first one in a list starts at byte 26, which is no multiple of 4.
            memcpy(&number, pipl.data() + entry->offset + 32, sizeof number);
            EXPECT_EQ(number, i + 1) << "parameter number";
        }
        for (const PropertyItem& item : list.items) {
            // The host's own properties, and those the maker gives its own modules.
            EXPECT_TRUE(item.vendor == kHostSignature || item.vendor == Code("CRVN")) << item.vendor;
            // In the generated resources the stored length already includes the padding. SmallList
            // below stores a true length of 6 instead, so the reader has to cope with both.
            EXPECT_EQ(item.length % 4, 0u);
        }

        const Bytes aete = ReadResource(m.base, "aete", m.terminologyId);
        Terminology terminology;
        ASSERT_TRUE(ParseTerminology(aete.data(), aete.size(), terminology, error)) << error;
        // Must hold before suites[0] is used, as the count of events must before events[0].
        ASSERT_EQ(terminology.suites.size(), 1u);
        const TerminologySuite& suite = terminology.suites[0];
        EXPECT_EQ(suite.name, "Lumora");
        EXPECT_EQ(suite.code, Code("LUMR"));
        ASSERT_EQ(suite.events.size(), 1u);
        const TerminologyEvent& event = suite.events[0];
        // Class and id must agree with the list, because FillEntryFromTerminology looks for the
        // list's event and refuses a terminology without it.
        EXPECT_EQ(event.eventClass, list.eventClass);
        EXPECT_EQ(event.eventId, list.eventId);
        if (filter) {
            EXPECT_EQ(event.replyType, Code("null"));
            EXPECT_EQ(event.directType, Code("#ImR"));
            EXPECT_TRUE(event.directFlags == 0x000D || event.directFlags == 0xB000) << event.directFlags;
        }
        EXPECT_EQ((int)event.parameters.size(), m.scriptParameters);
        EXPECT_EQ((int)suite.enumerations.size(), m.enumerations);
        // Every enumeration that a parameter names is declared.
        for (const TerminologyParameter& p : event.parameters) {
            // With either of these two flag values the parameter's type is the code of an
            // enumeration in the same suite.
            if (p.flags == 0x2000 || p.flags == 0x0008) {
                EXPECT_TRUE(suite.findEnumeration(p.type)) << "parameter " << p.key;
            }
        }
    }
}

// Pins one list byte by byte: the keys in order, then the place of each value, then a few values
// written out here, so that it does not depend on how ReadTable reads the table.
TEST(ModuleResources, UndulateListFollowsItsFieldLayout)
{
    const Bytes pipl = ReadResource("undulate", "pipl", 16200);
    PropertyList list;
    std::string error;
    ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
    // The table's properties in its order, laid end to end after the 10-byte
    // header: 16 bytes of vendor, key, id and length, then the value padded
    // to 4; each aPAR value a whole record of 100 bytes.
    std::vector<OSType> keys;
    for (const PropertyItem& item : list.items)
        keys.push_back(item.key);
    std::vector<OSType> expected = {Code("kind"), Code("name"), Code("catg"), Code("vers"), Code("prty"), Code("mode"),
                                    Code("host"), Code("wx86"), Code("fici"), Code("hstm"), Code("aFLT")};
    expected.insert(expected.end(), 20, Code("aPAR"));
    EXPECT_EQ(keys, expected);
    // Start of the current item's header. The first value is at 10 + 16 = 26; kind is 4 bytes
    // long, so the next header is at 30 and its value at 46.
    size_t at = 10;
    for (const PropertyItem& item : list.items) {
        EXPECT_EQ(item.offset, at + 16) << "item at " << at;
        if (item.key == Code("aPAR")) {
            EXPECT_EQ(item.length, 100u);
        }
        // The length is rounded up to 4 to find the next header: 6 bytes take up 8.
        at = item.offset + ((item.length + 3) & ~3u);
    }
    // The last value, with its padding, ends the resource; nothing may follow.
    EXPECT_EQ(pipl.size(), at);
    EXPECT_EQ(list.entryName, "ENTRYPOINT1");
    EXPECT_EQ(list.eventClass, Code("Fltr"));
    EXPECT_EQ(list.eventId, Code("Wave"));
    EXPECT_EQ(list.terminologyId, 128);
    EXPECT_EQ(list.filterMatchName, "CRVN LUWave");
    for (int mode = 0; mode < 10; ++mode)
        EXPECT_EQ(list.supportsMode(mode), mode == 1 || mode == 3 || mode == 4 || mode == 7 || mode == 8 || mode == 9)
            << "mode " << mode;
}

// Mode m from 0 to 7 is bit 7 - m of the first byte, 8 and 9 bits 7 and 6 of the second.
TEST(ModuleResources, ModeBytesAreAsPublished)
{
    // The expected bytes are checked raw, apart from supportsMode. For example 0x59 is 0101 1001,
    // with bits 6, 4, 3 and 0 set, which are modes 1, 3, 4 and 7; 0x80 in the second byte is mode
    // 8, and 0xC0 is 8 and 9.
    struct ModeCase {
        const char* base;
        int listId;
        uint8 first, second;
    } cases[] = {
        {"radial", 16400, 0x59, 0xC0}, {"alternatives", 16250, 0x59, 0x80}, {"edgeblur", 16000, 0x51, 0x00},
        {"blocks", 16250, 0x58, 0x00}, {"lighting", 16000, 0x11, 0x00},     {"shapewrap", 16000, 0x50, 0x00},
        {"glare", 16250, 0x10, 0x00},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.base);
        const Bytes pipl = ReadResource(c.base, "pipl", c.listId);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        const PropertyItem* mode = list.find(Code("mode"));
        ASSERT_TRUE(mode);
        // Must hold before the four bytes are indexed.
        ASSERT_EQ(mode->length, 4u);
        EXPECT_EQ(pipl[mode->offset], c.first);
        EXPECT_EQ(pipl[mode->offset + 1], c.second);
        // OR-ing the bytes gives 0 exactly when both are 0.
        EXPECT_EQ(pipl[mode->offset + 2] | pipl[mode->offset + 3], 0);
    }
}

// Lists are read by key: some modules put their keys in their own order.
TEST(ModuleResources, KeyOrderIsEachModulesOwn)
{
    struct OrderCase {
        const char* base;
        int listId;
        const char* keys;
    } cases[] = {
        {"lighting", 16000, "kind catg name vers mode host wx86 fici hstm"},
        {"blocks", 16250, "kind vers name catg mode wx86 fici hstm aFLT aPAR aPAR aPAR"},
        {"shapewrap", 16000, "kind name catg vers wx86 mode fici hstm"},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.base);
        const Bytes pipl = ReadResource(c.base, "pipl", c.listId);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        std::string keys;
        // Joined into one string, so that a mismatch shows the full order instead of a single
        // differing key.
        for (const PropertyItem& item : list.items)
            keys += (keys.empty() ? "" : " ") + KeyText(item.key);
        EXPECT_EQ(keys, c.keys);
    }
}

// aPAR: name[32], number, two type codes, 4 bytes to align the doubles,
// minimum, maximum, minimum, maximum, then lead word and kind code.
TEST(ModuleResources, ParameterEntriesAreLaidOutByField)
{
    // Byte offsets in the 100-byte record: name at 0, number at 32, type codes at 36 and 40,
    // alignment at 44, the doubles from 48 to 79, lead at 80, kind at 84, and 12 more bytes.
    struct EntryCase {
        const char* base;
        // index counts the list's aPAR items from 0, while the number stored in the record counts
        // from 1.
        int listId, index;
        const char* name;
        int32 type1, type2;
        // Two ranges, which need not be equal: "Number of Generators" has 1 to 999 and then 1 to
        // 99.
        double limits[4];
        int32 lead, kind;
    } cases[] = {
        {"squeeze", 16050, 0, "Pinch Amount", 2, 2, {-100, 100, -100, 100}, 8, 0},
        {"vortex", 16000, 2, "Table", 0, 0, {0, 0, 0, 0}, 8, 4},
        {"glare", 16250, 0, "Flare Center", 11, 3, {0, 0, 0, 0}, 10, 8},
        {"glare", 16250, 1, "Flare Brightness", 2, 2, {10, 300, 10, 300}, 8, 2},
        {"undulate", 16200, 0, "Number of Generators", 2, 2, {1, 999, 1, 99}, 8, 2},
        {"slabs", 16250, 1, "Maximum Offset", 2, 2, {1, 90, 1, 90}, 8, 2},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " aPAR " + std::to_string(c.index));
        const Bytes pipl = ReadResource(c.base, "pipl", c.listId);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        const PropertyItem* item = list.find(Code("aPAR"), c.index);
        ASSERT_TRUE(item);
        const uint8* v = pipl.data() + item->offset;
        // The name is taken up to its NUL, so the rest of the 32 bytes is not compared.
        EXPECT_EQ(std::string((const char*)v), c.name);
        int32 words[3];
        memcpy(words, v + 32, sizeof words);
        EXPECT_EQ(words[0], c.index + 1);
        EXPECT_EQ(words[1], c.type1);
        EXPECT_EQ(words[2], c.type2);
        double limits[4];
        memcpy(limits, v + 48, sizeof limits);
        // Exact comparison works here because the limits are whole numbers, which a double holds
        // without rounding.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(limits[i], c.limits[i]) << "limit " << i;
        int32 tail[5];
        // Five words from 80 fill the record to byte 100: lead, kind and three that must be zero.
        memcpy(tail, v + 80, sizeof tail);
        EXPECT_EQ(tail[0], c.lead);
        EXPECT_EQ(tail[1], c.kind);
        EXPECT_EQ(tail[2] | tail[3] | tail[4], 0);
    }
}

TEST(ModuleResources, TextsAreInTheModulesCodePage)
{
    // The expected texts are written as bytes, since the reader hands text on without converting
    // it. Mind that a \x escape takes in all hex digits that follow: "\xE9nuation" works because n
    // is not one, whereas a following a to f or digit would need a split string.
    struct TextCase {
        const char* base;
        int id;
        const char* name;
        const char* category;
    } cases[] = {
        {"bulge", 16100, "\xC7\xF2\xC3\xE6\xBB\xAF...", "\xC5\xA4\xC7\xFA"},
        {"edgeblur", 16000, "Flou optimis\xE9...", "Att\xE9nuation"},
        {"shapewrap", 16000, "3D \xB1\xE4\xBB\xBB...", nullptr},
        {"nimbus", 17000, "Cloud Texture", "Render"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.base);
        const Bytes pipl = ReadResource(c.base, "pipl", c.id);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        EXPECT_EQ(list.name, c.name);
        // A null category in the table means that it is not compared.
        if (c.category) {
            EXPECT_EQ(list.category, c.category);
        }
    }

    const Bytes aete = ReadResource("lighting", "aete", 128);
    Terminology terminology;
    std::string error;
    ASSERT_TRUE(ParseTerminology(aete.data(), aete.size(), terminology, error)) << error;
    const TerminologyEvent& event = terminology.suites[0].events[0];
    // Guards the index 3 below.
    ASSERT_GE(event.parameters.size(), 4u);
    EXPECT_EQ(event.parameters[3].key, Code("AmbB"));
    EXPECT_EQ(event.parameters[3].name, "\xC1\xD6\xBA\xAF\xB1\xA4") << "Korean text in code page 949";
    ASSERT_EQ(terminology.suites[0].classes.size(), 1u);
    const TerminologyClass& light = terminology.suites[0].classes[0];
    EXPECT_EQ(light.code, Code("LghS"));
    // The keys of one light, in the order the filter writes them.
    std::vector<OSType> keys;
    for (const TerminologyParameter& p : light.properties)
        keys.push_back(p.key);
    EXPECT_EQ(keys, (std::vector<OSType>{Code("Clr "), Code("On  "), Code("Fcs "), Code("Intn"), Code("LghT"),
                                         Code("Pstn"), Code("Vct0"), Code("Vct1"), Code("Rds ")}));
}

// Runs the two steps in the order the entry needs: the property list supplies the event and the
// terminology id, and the terminology, found by that id, then adds the parameters with their
// types.
TEST(ModuleResources, EntryGetsScriptingKeysWithTheirTypes)
{
    struct KeyCase {
        const char* base;
        int listId;
        const char* key;
        // For an enumerated parameter this is the enumeration's code, which can differ from the
        // key: Alis has the type Annt.
        OSType type;
        std::vector<const char*> values;  // enumerations only
    } cases[] = {
        {"bulge", 16100, "Amnt", typeInteger, {}},
        {"bulge", 16100, "SphM", Code("SphM"), {"Nrml", "HrzO", "VrtO"}},
        {"offsetmap", 16300, "DspF", typeAlias, {}},
        {"offsetmap", 16300, "DspM", Code("DspM"), {"StrF", "Tl  "}},
        {"edgeblur", 16000, "Rds ", typeFloat, {}},
        {"shapewrap", 16000, "Alis", Code("Annt"), {"Anno", "AnLo", "AnMd", "AnHi"}},
        {"blocks", 16250, "ExtF", typeBoolean, {}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.key);
        const Bytes pipl = ReadResource(c.base, "pipl", c.listId);
        ModuleEntry entry;
        std::string error;
        ASSERT_TRUE(FillEntryFromPropertyList(pipl.data(), pipl.size(), entry, error)) << error;
        const Bytes aete = ReadResource(c.base, "aete", entry.terminologyId);
        ASSERT_TRUE(FillEntryFromTerminology(aete.data(), aete.size(), entry, error)) << error;
        // Points into entry.parameters, so the entry must not be refilled while it is in use.
        const ScriptParameter* found = nullptr;
        for (const ScriptParameter& p : entry.parameters)
            if (p.key == Code(c.key))
                found = &p;
        ASSERT_TRUE(found);
        EXPECT_EQ(found->type, c.type);
        EXPECT_EQ(found->enumerated, !c.values.empty());
        // Stops the test before the loop could index past the shorter list.
        ASSERT_EQ(found->values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(found->values[i], Code(c.values[i]));
    }
}

// Pairs one module's list with another module's terminology. The list is accepted by itself; the
// second step must fail, and its message must contain the event code Sphr.
TEST(ModuleResources, TerminologyWithoutTheListsEventIsRefused)
{
    const Bytes pipl = ReadResource("bulge", "pipl", 16100);
    const Bytes aete = ReadResource("squeeze", "aete", 128);
    ModuleEntry entry;
    std::string error;
    ASSERT_TRUE(FillEntryFromPropertyList(pipl.data(), pipl.size(), entry, error)) << error;
    EXPECT_FALSE(FillEntryFromTerminology(aete.data(), aete.size(), entry, error));
    EXPECT_NE(error.find("Sphr"), std::string::npos) << error;
}

// ---- damaged input ----------------------------------------------------------

void Put16(Bytes& b, uint32 v)
{
    // Low byte first, the order the resources are stored in.
    b.push_back((uint8)v);
    b.push_back((uint8)(v >> 8));
}
// Also low byte first: a count of 3 is stored as 03 00 00 00, which is why the damage cases can
// change a count or a length through its first byte.
void Put32(Bytes& b, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8)(v >> (8 * i)));
}
// Writes the 16-byte header and then the value as given. The length is a separate argument so that
// it can differ from the bytes written; the caller adds any padding to value.
void PutProperty(Bytes& b, const char* key, const Bytes& value, uint32 length)
{
    Put32(b, kHostSignature);
    Put32(b, Code(key));
    Put32(b, 0);
    Put32(b, length);
    b.insert(b.end(), value.begin(), value.end());
}

// kind, a 6-byte wx86 stored with its true length, mode.
Bytes SmallList()
{
    // Resulting layout, 74 bytes: the header at 0, kind's header at 10 and value at 26, wx86's at
    // 30 and 46, mode's at 54 and 70. The damage cases index into this layout, so a change here
    // means new offsets there.
    Bytes b;
    // The header is a 16-bit format of 1, a zero word and the number of properties, which puts the
    // count at byte 6.
    Put16(b, 1);
    Put32(b, 0);
    Put32(b, 3);
    Bytes kind;
    Put32(kind, kKindFilter);
    PutProperty(b, "kind", kind, 4);
    PutProperty(b, "wx86", Bytes{'E', 'n', 't', 'r', 'y', 0, 0, 0}, 6);
    PutProperty(b, "mode", Bytes{0x40, 0x80, 0, 0}, 4);
    return b;
}

// The stored length 6 covers "Entry" and its NUL, so wx86 ends at byte 52. The reader has to round
// up to 54 to find the mode property; its bytes 0x40 and 0x80 then read as modes 1 and 8.
TEST(PropertyListErrors, SmallListReadsAndSteppedOverPadding)
{
    const Bytes b = SmallList();
    PropertyList list;
    std::string error;
    ASSERT_TRUE(ParsePropertyList(b.data(), b.size(), list, error)) << error;
    EXPECT_EQ(list.entryName, "Entry");
    EXPECT_EQ(ModeText(list), "1 8");
    // Numbers outside 0 to 9 must answer false.
    EXPECT_FALSE(list.supportsMode(-1));
    EXPECT_FALSE(list.supportsMode(10));
}

TEST(PropertyListErrors, EveryTruncationIsRefused)
{
    const Bytes b = SmallList();
    // Sizes 0 to 73 cut the list inside the header, inside each property and between properties;
    // the full size is left out because it is valid.
    for (size_t n = 0; n < b.size(); ++n) {
        // A new list and error for each size, so that a message left from an earlier size can't
        // satisfy the check below.
        PropertyList list;
        std::string error;
        EXPECT_FALSE(ParsePropertyList(b.data(), n, list, error)) << "size " << n;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyListErrors, DamageIsReportedByKind)
{
    // Each case changes a valid list in place. b[42] is the low byte of wx86's length. The huge
    // length 0xFFFFFFFF would become 0 if it were rounded up to 4 in 32 bits, so it tests that the
    // bound is checked properly. A count of 2 leaves the mode property over as extra bytes.
    // Overwriting b[51] removes the NUL within wx86's six bytes. A kind length of 2 still rounds
    // to 4, so the walk stays in step and the value check has to report it.
    struct DamageCase {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*damage)(Bytes&);
        // A part of the expected error text, so that a list refused for a different reason fails
        // the test.
        const char* message;
    } cases[] = {
        {"trailing bytes", [](Bytes& b) { b.push_back(0); }, "follow the last"},
        {"length past the end", [](Bytes& b) { b[10 + 16 + 4 + 12] = 200; }, "runs past the end"},
        {"huge length", [](Bytes& b) { for (int i = 0; i < 4; ++i) b[10 + 12 + i] = 0xFF; }, "runs past the end"},
        {"count too high", [](Bytes& b) { b[6] = 4; }, "runs past the end"},
        {"count too low", [](Bytes& b) { b[6] = 2; }, "follow the last"},
        {"unknown format", [](Bytes& b) { b[0] = 2; }, "format"},
        {"entry without terminator", [](Bytes& b) { b[10 + 20 + 16 + 5] = 'x'; b[10 + 20 + 16 + 6] = 'x'; }, "wx86"},
        {"kind too short", [](Bytes& b) { b[10 + 12] = 2; }, "shorter"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage from adding up.
        Bytes b = SmallList();
        c.damage(b);
        PropertyList list;
        std::string error;
        EXPECT_FALSE(ParsePropertyList(b.data(), b.size(), list, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(PropertyListErrors, EntryNeedsKindAndEntryName)
{
    Bytes b;
    Put16(b, 1);
    Put32(b, 0);
    // A count of 0 and no properties: nothing is cut off or left over, so the refusal has to come
    // from the missing kind.
    Put32(b, 0);
    ModuleEntry entry;
    std::string error;
    EXPECT_FALSE(FillEntryFromPropertyList(b.data(), b.size(), entry, error));
    EXPECT_NE(error.find("kind"), std::string::npos) << error;
}

TEST(TerminologyErrors, EveryTruncationAndAnyTrailingByteIsRefused)
{
    // A real resource with an event, parameters and enumerations.
    const Bytes aete = ReadResource("gust", "aete", 128);
    // If the resource were missing, the loop would not run at all and the truncation check would
    // pass unseen.
    ASSERT_FALSE(aete.empty());
    for (size_t n = 0; n < aete.size(); ++n) {
        Terminology t;
        std::string error;
        EXPECT_FALSE(ParseTerminology(aete.data(), n, t, error)) << "size " << n;
    }
    Bytes longer = aete;
    // One added byte, even a zero that could pass for padding, must be refused.
    longer.push_back(0);
    Terminology t;
    std::string error;
    EXPECT_FALSE(ParseTerminology(longer.data(), longer.size(), t, error));
    EXPECT_NE(error.find("follow the last suite"), std::string::npos) << error;
}

}  // namespace
