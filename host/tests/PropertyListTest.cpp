// The property-list and terminology readers, run over every module's
// generated resources and over damaged lists made here.
#include <stdio.h>
#include <string.h>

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
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

std::string ModeText(const PropertyList& list)
{
    std::string text;
    for (int m = 0; m < 10; ++m)
        if (list.supportsMode(m))
            text += (text.empty() ? "" : " ") + std::to_string(m);
    return text;
}

OSType Code(const char* s)
{
    return (OSType)(uint8)s[0] << 24 | (OSType)(uint8)s[1] << 16 | (OSType)(uint8)s[2] << 8 | (OSType)(uint8)s[3];
}

std::string KeyText(OSType code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = (char)(code >> (24 - 8 * i));
    return text;
}

struct ModuleCase {
    const char* base;
    int listId;
    const char* entry;
    const char* modes;
    const char* event;
    int terminologyId;
    int propertyCount;
    bool priority;       // prty present
    const char* host;    // nullptr: no host entry
    int filterWord;      // aFLT fourth word, 0: no aFLT
    int parameterEntries;  // aPAR count
    int scriptParameters;  // terminology parameters of the event
    int enumerations;
};

const ModuleCase kModules[] = {
    {"bulge", 16100, "ENTRYPOINT1", "1 3 4 7", "Sphr", 128, 10, true, "LQIM", 0, 0, 2, 1},
    {"squeeze", 16050, "ENTRYPOINT1", "1 3 4 7 8 9", "Pnch", 128, 12, true, "LQIM", 76, 1, 1, 0},
    {"vortex", 16000, "ENTRYPOINT1", "1 3 4 7 8 9", "Twrl", 128, 14, true, "LQIM", 92, 3, 1, 0},
    {"radial", 16400, "ENTRYPOINT1", "1 3 4 7 8 9", "Plr ", 128, 10, true, "LQIM", 0, 0, 1, 1},
    {"offsetmap", 16300, "ENTRYPOINT1", "1 3 4 7 8 9", "Dspl", 128, 10, true, "LQIM", 0, 0, 5, 2},
    {"undulate", 16200, "ENTRYPOINT1", "1 3 4 7 8 9", "Wave", 128, 31, true, "LQIM", 92, 20, 10, 2},
    {"skew", 16350, "ENTRYPOINT1", "1 3 4 7 8 9", "Shr ", 128, 10, true, "LQIM", 0, 0, 4, 1},
    {"gust", 16250, "ENTRYPOINT1", "1 3 4 7 8 9", "Wnd ", 128, 10, true, "LQIM", 0, 0, 2, 2},
    {"blocks", 16250, "ENTRYPOINT1", "1 3 4", "Extr", 128, 12, false, nullptr, 76, 3, 6, 2},
    {"slabs", 16250, "ENTRYPOINT1", "1 3 4 7 8 9", "Tls ", 128, 13, true, "LQIM", 105, 3, 3, 1},
    {"halfinvert", 16250, "ENTRYPOINT1", "1 3 4 7 8", "Slrz", 128, 10, true, "LQIM", 0, 0, 0, 0},
    {"alternatives", 16250, "ENTRYPOINT1", "1 3 4 7 8", "Vrtn", 128, 10, true, "LQIM", 0, 0, 10, 0},
    {"edgeblur", 16000, "ENTRYPOINT", "1 3 7", "SmrB", 128, 8, false, nullptr, 0, 0, 4, 2},
    {"glare", 16250, "ENTRYPOINT1", "3", "LnsF", 128, 14, true, "LQIM", 76, 3, 3, 1},
    {"lighting", 16000, "ENTRYPOINT1", "3 7", "LghE", 128, 9, false, "LQIM", 0, 0, 13, 1},
    {"texture", 16000, "ENTRYPOINT1", "1 3 4 5 6 7 8 9", "TxtF", 128, 10, true, "    ", 0, 0, 1, 0},
    {"nimbus", 16000, "PLAIN_CLOUDS_ENTRY", "1 3 4 5 6 7 8 9", "Clds", 128, 10, true, "    ", 0, 0, 0, 0},
    {"nimbus", 17000, "DIFFERENCE_CLOUDS_ENTRY", "1 3 4 5 6 7 8", "DfrC", 129, 10, true, "    ", 0, 0, 0, 0},
    {"shapewrap", 16000, "?ENTRYPOINT@@YAXFPAUFilterRecord@@PAJPAF@Z", "1 3", "TdT ", 16000, 8, false, nullptr, 0, 0, 5, 2},
};

TEST(ModuleResources, EveryListAndTerminologyWalksToItsEndWithItsValues)
{
    for (const ModuleCase& m : kModules) {
        SCOPED_TRACE(std::string(m.base) + " " + std::to_string(m.listId));
        const Bytes pipl = ReadResource(m.base, "pipl", m.listId);
        PropertyList list;
        std::string error;
        ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
        EXPECT_EQ((int)list.items.size(), m.propertyCount);
        EXPECT_EQ(list.kind, kKindFilter);
        EXPECT_EQ(list.version, 0x40000u);
        EXPECT_EQ(list.entryName, m.entry);
        EXPECT_EQ(ModeText(list), m.modes);
        EXPECT_TRUE(list.hasName && list.hasCategory);
        EXPECT_TRUE(list.hasScripting);
        EXPECT_EQ(list.eventClass, Code("Fltr"));
        EXPECT_EQ(list.eventId, Code(m.event));
        EXPECT_EQ(list.terminologyId, m.terminologyId);
        EXPECT_EQ(list.hasPriority, m.priority);
        EXPECT_EQ(list.hasHost, m.host != nullptr);
        if (m.host) {
            EXPECT_EQ(list.host, Code(m.host));
        }
        EXPECT_EQ(list.hasFilterInfo, m.filterWord != 0);
        if (m.filterWord) {
            EXPECT_EQ(list.filterInfoWords[0], 1);
            EXPECT_EQ(list.filterInfoWords[3], m.filterWord);
            EXPECT_EQ(list.filterInfoWords[4], m.parameterEntries);
            EXPECT_EQ(list.filterMatchName.compare(0, 7, "CRVN LU"), 0) << list.filterMatchName;
        }
        EXPECT_EQ(list.filterParameterCount, m.parameterEntries);
        const PropertyItem* hstm = list.find(Code("hstm"));
        ASSERT_TRUE(hstm);
        EXPECT_EQ(hstm->length, 20u);
        if (const PropertyItem* aflt = list.find(Code("aFLT"))) {
            EXPECT_EQ(aflt->length, 68u);
        }
        for (int i = 0; i < m.parameterEntries; ++i) {
            const PropertyItem* entry = list.find(Code("aPAR"), i);
            ASSERT_TRUE(entry) << "aPAR " << i;
            EXPECT_EQ(entry->length, 100u);
            EXPECT_EQ(*(const int32*)(pipl.data() + entry->offset + 32), i + 1) << "parameter number";
        }
        for (const PropertyItem& item : list.items) {
            EXPECT_EQ(item.vendor, kHostSignature);
            EXPECT_EQ(item.length % 4, 0u);
        }

        const Bytes aete = ReadResource(m.base, "aete", m.terminologyId);
        Terminology terminology;
        ASSERT_TRUE(ParseTerminology(aete.data(), aete.size(), terminology, error)) << error;
        ASSERT_EQ(terminology.suites.size(), 1u);
        const TerminologySuite& suite = terminology.suites[0];
        EXPECT_EQ(suite.name, "Lumora");
        EXPECT_EQ(suite.code, Code("LUMR"));
        ASSERT_EQ(suite.events.size(), 1u);
        const TerminologyEvent& event = suite.events[0];
        EXPECT_EQ(event.eventClass, Code("Fltr"));
        EXPECT_EQ(event.eventId, list.eventId);
        EXPECT_EQ(event.replyType, Code("null"));
        EXPECT_EQ(event.directType, Code("#ImR"));
        EXPECT_TRUE(event.directFlags == 0x000D || event.directFlags == 0xB000) << event.directFlags;
        EXPECT_EQ((int)event.parameters.size(), m.scriptParameters);
        EXPECT_EQ((int)suite.enumerations.size(), m.enumerations);
        // Every enumeration that a parameter names is declared.
        for (const TerminologyParameter& p : event.parameters) {
            if (p.flags == 0x2000 || p.flags == 0x0008) {
                EXPECT_TRUE(suite.findEnumeration(p.type)) << "parameter " << p.key;
            }
        }
    }
}

TEST(ModuleResources, UndulateListIsThirtyOneProperties)
{
    const Bytes pipl = ReadResource("undulate", "pipl", 16200);
    PropertyList list;
    std::string error;
    ASSERT_TRUE(ParsePropertyList(pipl.data(), pipl.size(), list, error)) << error;
    EXPECT_EQ(list.items.size(), 31u);
    // 10 header bytes, 11 properties of 340 bytes in all, 20 aPAR of 116.
    EXPECT_EQ(pipl.size(), 2670u);
}

// Mode m from 0 to 7 is bit 7 - m of the first byte, 8 and 9 bits 7 and 6 of the second.
TEST(ModuleResources, ModeBytesAreAsPublished)
{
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
        ASSERT_EQ(mode->length, 4u);
        EXPECT_EQ(pipl[mode->offset], c.first);
        EXPECT_EQ(pipl[mode->offset + 1], c.second);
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
        for (const PropertyItem& item : list.items)
            keys += (keys.empty() ? "" : " ") + KeyText(item.key);
        EXPECT_EQ(keys, c.keys);
    }
}

// aPAR: name[32], number, two type codes, 4 bytes to align the doubles,
// minimum, maximum, minimum, maximum, then lead word and kind code.
TEST(ModuleResources, ParameterEntriesAreLaidOutByField)
{
    struct EntryCase {
        const char* base;
        int listId, index;
        const char* name;
        int32 type1, type2;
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
        EXPECT_EQ(std::string((const char*)v), c.name);
        int32 words[3];
        memcpy(words, v + 32, sizeof words);
        EXPECT_EQ(words[0], c.index + 1);
        EXPECT_EQ(words[1], c.type1);
        EXPECT_EQ(words[2], c.type2);
        double limits[4];
        memcpy(limits, v + 48, sizeof limits);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(limits[i], c.limits[i]) << "limit " << i;
        int32 tail[5];
        memcpy(tail, v + 80, sizeof tail);
        EXPECT_EQ(tail[0], c.lead);
        EXPECT_EQ(tail[1], c.kind);
        EXPECT_EQ(tail[2] | tail[3] | tail[4], 0);
    }
}

TEST(ModuleResources, TextsAreInTheModulesCodePage)
{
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
        if (c.category) {
            EXPECT_EQ(list.category, c.category);
        }
    }

    const Bytes aete = ReadResource("lighting", "aete", 128);
    Terminology terminology;
    std::string error;
    ASSERT_TRUE(ParseTerminology(aete.data(), aete.size(), terminology, error)) << error;
    const TerminologyEvent& event = terminology.suites[0].events[0];
    ASSERT_GE(event.parameters.size(), 4u);
    EXPECT_EQ(event.parameters[3].key, Code("AmbB"));
    EXPECT_EQ(event.parameters[3].name, "\xC1\xD6\xBA\xAF\xB1\xA4") << "Korean text in code page 949";
    ASSERT_EQ(terminology.suites[0].classes.size(), 1u);
    const TerminologyClass& light = terminology.suites[0].classes[0];
    EXPECT_EQ(light.code, Code("LghS"));
    EXPECT_EQ(light.properties.size(), 9u);
}

TEST(ModuleResources, EntryGetsScriptingKeysWithTheirTypes)
{
    struct KeyCase {
        const char* base;
        int listId;
        const char* key;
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
        const ScriptParameter* found = nullptr;
        for (const ScriptParameter& p : entry.parameters)
            if (p.key == Code(c.key))
                found = &p;
        ASSERT_TRUE(found);
        EXPECT_EQ(found->type, c.type);
        EXPECT_EQ(found->enumerated, !c.values.empty());
        ASSERT_EQ(found->values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(found->values[i], Code(c.values[i]));
    }
}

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
    b.push_back((uint8)v);
    b.push_back((uint8)(v >> 8));
}
void Put32(Bytes& b, uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back((uint8)(v >> (8 * i)));
}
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
    Bytes b;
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

TEST(PropertyListErrors, SmallListReadsAndSteppedOverPadding)
{
    const Bytes b = SmallList();
    PropertyList list;
    std::string error;
    ASSERT_TRUE(ParsePropertyList(b.data(), b.size(), list, error)) << error;
    EXPECT_EQ(list.entryName, "Entry");
    EXPECT_EQ(ModeText(list), "1 8");
    EXPECT_FALSE(list.supportsMode(-1));
    EXPECT_FALSE(list.supportsMode(10));
}

TEST(PropertyListErrors, EveryTruncationIsRefused)
{
    const Bytes b = SmallList();
    for (size_t n = 0; n < b.size(); ++n) {
        PropertyList list;
        std::string error;
        EXPECT_FALSE(ParsePropertyList(b.data(), n, list, error)) << "size " << n;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyListErrors, DamageIsReportedByKind)
{
    struct DamageCase {
        const char* what;
        void (*damage)(Bytes&);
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
    ASSERT_FALSE(aete.empty());
    for (size_t n = 0; n < aete.size(); ++n) {
        Terminology t;
        std::string error;
        EXPECT_FALSE(ParseTerminology(aete.data(), n, t, error)) << "size " << n;
    }
    Bytes longer = aete;
    longer.push_back(0);
    Terminology t;
    std::string error;
    EXPECT_FALSE(ParseTerminology(longer.data(), longer.size(), t, error));
    EXPECT_NE(error.find("follow the last suite"), std::string::npos) << error;
}

}  // namespace
