// The field table's logic without Win32: texts by kind, the request
// message, the audit index, the system name, postal codes, phone numbers and
// the full name.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "enroll/RegFields.h"

namespace {

// The values and strings a test sets, reached through plain function pointers. Each static
// function gets the store back through context, which Source fills with this, so a FakeStore has
// to outlive any RegSource made from it.
struct FakeStore {
    std::map<std::string, std::string> values;   // "section/name"
    std::map<unsigned, std::string> strings = {
        {800, "A"}, {801, "B"}, {802, "C"}, {803, "D"}, {816, "NOCHOICE"}, {817, "A"},
        {848, "NOCHOICE"}, {849, "09"}, {880, "NOCHOICE"}, {881, "US_CAN"}, {882, "EUR"},
    };

    static std::string Key(const char* section, const char* name) {
        // The product section is told by comparing the pointer, not the text; other sections keep
        // their own name, so a user value is found under "USER/METHOD".
        return std::string(section == REG_SECTION_PRODUCT ? "product" : section) + "/" + name;
    }
    static void Read(void* context, const char* section, const char* name, char* out) {
        auto& values = static_cast<FakeStore*>(context)->values;
        auto found = values.find(Key(section, name));
        // A value that was not set reads as an empty text, not as an error.
        snprintf(out, kRegValueSize, "%s", found == values.end() ? "" : found->second.c_str());
    }
    static int Load(void* context, unsigned id, char* out, int size) {
        auto& strings = static_cast<FakeStore*>(context)->strings;
        auto found = strings.find(id);
        if (found == strings.end())
            return 0;
        snprintf(out, size, "%s", found->second.c_str());
        return static_cast<int>(found->second.size());
    }
    static bool Local(void*, time_t when, struct tm* out) { return localtime_r(&when, out) != nullptr; }
    RegSource Source() { return RegSource{Read, Load, Local, this}; }
};

// Finds a row by value name, passing over rows whose include is zero. An unknown name gives the
// entry after the last row, which exists and has control 0, so the reference stays valid.
const RegField& Row(const char* name) {
    for (int i = 0; i < kRegFieldCount; ++i)
        if (strcmp(kRegFields[i].valueName, name) == 0 && kRegFields[i].include)
            return kRegFields[i];
    return kRegFields[kRegFieldCount];
}

std::string TextOf(FakeStore& store, const char* name, RegTextUse use) {
    char out[kRegValueSize];
    // The marker keeps a false return apart from a true one with an empty text: an unset MGDATE is
    // "" for sending but nothing for printing.
    return RegFieldText(Row(name), store.Source(), use, out) ? out : "<nothing>";
}

TEST(RegFields, TheTableEndsAfterItsRowsAndIsWalkedInOrder) {
    EXPECT_EQ(kRegFieldCount, 58);
    EXPECT_EQ(kRegFields[58].controlId, 0);
    RegFieldWalk walk;
    int rows = 0;
    // The walk keeps its place between calls, and rows goes up together with it, so both sides of
    // the comparison stay at the same index.
    for (const RegField* row = RegFirstField(&walk); row; row = RegNextField(&walk), ++rows)
        EXPECT_EQ(row->tag, kRegFields[rows].tag);
    EXPECT_EQ(rows, 58);
    EXPECT_STREQ(RegFindField(1003).valueName, "COMPAN");
    EXPECT_EQ(RegFindField(1003).include, 0);   // the first row with that control
    EXPECT_EQ(RegFindField(4711).controlId, 0);
}

TEST(RegFields, TextsByKind) {
    FakeStore store;
    time_t stamp = 1717243200;   // 1 June 2024 12:00 UTC
    struct tm local;
    // The expected date goes through localtime_r as well, so the test holds in whatever time zone
    // it runs.
    localtime_r(&stamp, &local);
    char expectedDate[16];
    strftime(expectedDate, sizeof expectedDate, "%Y-%m-%d", &local);
    char hex[16];
    // MGDATE is stored as eight hex digits of the time in seconds, here 665b0d40.
    snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(stamp));
    // METHOD 2 picks the string 800 + 2 = 802, "C". JOB is left unset: such a choice is sent as
    // NOCHOICE but not printed.
    store.values = {{"USER/METHOD", "2"}, {"USER/NOMAIL", "1"}, {"USER/REGTYPE", "0"},
                    {"product/MGDATE", hex}, {"USER/CITY", "北京"}, {"product/LUMOR", "1"}};
    struct Case {
        const char* name;
        RegTextUse use;
        std::string text;
    } cases[] = {
        {"METHOD", kRegForSending, "C"},   {"METHOD", kRegForPrinting, "C"},
        {"JOB", kRegForSending, "NOCHOICE"}, {"JOB", kRegForPrinting, "<nothing>"},
        {"MARKET", kRegForSending, "NOCHOICE"}, {"NOMAIL", kRegForSending, "Y"},
        {"REGTYPE", kRegForPrinting, "I"}, {"MGDATE", kRegForSending, expectedDate},
        {"MGDATE", kRegForPrinting, expectedDate}, {"CITY", kRegForPrinting, "北京"},
        {"LUMOR", kRegForPrinting, "I"},   {"DELIN", kRegForSending, "<nothing>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextOf(store, c.name, c.use), c.text) << c.name << " " << c.use;
    store.values.erase("product/MGDATE");
    EXPECT_EQ(TextOf(store, "MGDATE", kRegForSending), "");
    EXPECT_EQ(TextOf(store, "MGDATE", kRegForPrinting), "<nothing>");
    store.values.erase("USER/METHOD");
    EXPECT_EQ(TextOf(store, "METHOD", kRegForSending), "A");   // unset: the list's first code
    EXPECT_EQ(TextOf(store, "METHOD", kRegForPrinting), "<nothing>");
}

TEST(RegFields, CheckedProductsAreElementsInTableOrder) {
    FakeStore store;
    // SOL is stored as "0" and counts as unchecked, so three elements are expected from four
    // stored values.
    store.values = {{"product/OTHER", "1"}, {"product/LUMOR", "1"}, {"product/DELIN", "1"}, {"product/SOL", "0"}};
    TLMemStream stream{};
    TLMessage* message = TLCreate(kTLModeWrite, &kTLMemStreamOps, &stream, nullptr, nullptr);
    ASSERT_EQ(RegBuildRequestFrom(message, store.Source(), 1234567), 0);
    const char* data;
    uint16_t length;
    ASSERT_EQ(TLCountIndexes(message, 236), 3);
    const char* letters[] = {"E", "I", "Z"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(TLGetElement(message, 236, i, 2001, &data, &length), kTLOk);
        EXPECT_STREQ(data, letters[i]);
    }
    ASSERT_EQ(TLGetScalar(message, 202, &data, &length), kTLOk);
    EXPECT_STREQ(data, "1234567");
    // The first root nodes: 201, 202, 203, then the rows.
    const int order[] = {201, 202, 203, 255, 213, 210};
    const TLField* node = message->root;
    for (int tag : order) {
        // Stops the test before a list shorter than order is read past its end.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->tag, tag);
        node = node->next;
    }
    TLDestroy(message);
    TLMemStreamFree(&stream);
}

// The index steps from 3 to 4 between 30 June and 1 July 2024; 1 January 2025 still gives 4, and
// 31 December 2025 gives 0.
TEST(RegFields, AuditIndexOfHalfYears) {
    struct Case {
        int year, month, day, index;
    } cases[] = {
        {2024, 3, 15, 3}, {2024, 9, 1, 4}, {2024, 6, 30, 3}, {2024, 7, 1, 4}, {2025, 1, 1, 4}, {2025, 12, 31, 0},
    };
    for (const Case& c : cases) {
        struct tm when = {};
        // struct tm counts years from 1900 and months from 0, so 15 March 2024 goes in as 124, 2,
        // 15.
        when.tm_year = c.year - 1900;
        when.tm_mon = c.month - 1;
        when.tm_mday = c.day;
        EXPECT_EQ(RegAuditIndex(when), c.index) << c.year << "-" << c.month << "-" << c.day;
    }
}

// The number is packed as GetVersion returns it: major version in the lowest byte, minor in the
// next, and for NT the build in the high word. So 0x0A280105 is 5, 1 and 0x0A28 = 2600, and 0x5A
// is minor version 90.
TEST(RegFields, SystemNameFromTheVersion) {
    EXPECT_STREQ(RegOsName(0x0A280105), "NT");    // 5.1 build 2600
    EXPECT_STREQ(RegOsName(0xC0000A04), "W98");   // 4.10
    EXPECT_STREQ(RegOsName(0xC0000004), "W95");   // 4.0
    EXPECT_STREQ(RegOsName(0xC0005A04), "W95");   // 4.90
}

// Letters that look like digits are mended where a digit belongs: O becomes 0 and l becomes 1, but
// the A of "1234A" makes the code invalid. A nine-digit code may be typed with a space, an
// underscore or nothing in the middle and comes out with a hyphen; a Canadian one loses its space
// and is put in capitals.
TEST(RegFields, PostalCodes) {
    struct Case {
        const char* typed;
        bool valid;
        const char* code;
        const char* country;
    } cases[] = {
        {"12345 6789", true, "12345-6789", "USA"}, {"12345", true, "12345", "USA"},
        {"1234O", true, "12340", "USA"},           {"l2345_6789", true, "12345-6789", "USA"},
        {"k1a 0b1", true, "K1A0B1", "CAN"},        {"k1a 0bo", true, "K1A0B0", "CAN"},
        {"1234567", false, "", ""},                {"12345678901", false, "", ""},
        {"1234A", false, "", ""},                  {"12345x6789", false, "", ""},
        {"123456789", true, "12345-6789", "USA"},  {"K1A0BB", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // The check rewrites the text in place, so each case works on its own copy.
        char text[kRegValueSize], country[8] = "";
        snprintf(text, sizeof text, "%s", c.typed);
        EXPECT_EQ(RegCheckPostalCodeText(text, country), c.valid) << c.typed;
        if (c.valid) {
            EXPECT_STREQ(text, c.code) << c.typed;
            EXPECT_STREQ(country, c.country) << c.typed;
        } else {
            EXPECT_STREQ(text, c.typed) << "an invalid code is left as typed";
        }
    }
}

// An empty number passes. The refused one has 7 digits in 11 characters, the accepted one 8 in 12.
TEST(RegFields, PhoneNumbers) {
    EXPECT_TRUE(RegCheckPhone(""));
    EXPECT_FALSE(RegCheckPhone("(02) 123-45"));
    EXPECT_TRUE(RegCheckPhone("(02) 123-456"));
}

TEST(RegFields, FullNameFromTheTemplate) {
    char out[kRegValueSize];
    // The digits of the template stand for the given, middle and last name in the order of the
    // arguments. An empty part takes its space with it, so no double or leading space is left.
    RegBuildFullName("1 2 3", "Anna", "", "Berg", RegGbkLeadByte, out);
    EXPECT_STREQ(out, "Anna Berg");
    RegBuildFullName("1 2 3", "Anna", "K", "Berg", RegGbkLeadByte, out);
    EXPECT_STREQ(out, "Anna K Berg");
    RegBuildFullName("1 2 3", "", "", "Berg", RegGbkLeadByte, out);
    EXPECT_STREQ(out, "Berg");
    // 20 GBK characters of given name and 20 of surname: 39 characters,
    // never half of one.
    std::string given, surname;
    for (int i = 0; i < 20; ++i) {
        given += "\xd5\xc5";     // 张
        surname += "\xc0\xee";   // 李
    }
    RegBuildFullName("1 2 3", given.c_str(), "", surname.c_str(), RegGbkLeadByte, out);
    EXPECT_EQ(RegCharCount(out, RegGbkLeadByte), 39);
    // The given name and the space use 21 of the 39 characters, which leaves 18 for the surname:
    // 36 bytes at two bytes each.
    EXPECT_EQ(std::string(out), given + " " + surname.substr(0, 36));
    char cut[] = "ab\xd5\xc5\xc0\xee";
    // The limit counts characters, not bytes: a, b and one two-byte character make three, so four
    // bytes stay.
    RegCutChars(cut, 3, RegGbkLeadByte);
    EXPECT_STREQ(cut, "ab\xd5\xc5");
}

}  // namespace
