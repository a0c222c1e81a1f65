// The resource database on generated folders, through its look-ups with an
// explicit path: exclusive files, headers, file-valued and list-valued
// entries, lazy sections, last lines without a line feed, and a walk that
// leaves the current directory alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pdflib/core/QSMemory.h"
#include "pdflib/document/sysfonts/PSRes.h"
#include "pdflib/document/sysfonts/tests/SysFontKit.h"

using namespace sysfontkit;

namespace {

// Every entry of the type (name -> value) along the path.
std::multimap<std::string, std::string> Look(const std::string& path, const char* type, const char* name = nullptr)
{
    // Both arrays come back from one call, and a name and its value share an index. The strings
    // are copied into the multimap before the arrays go, so the result stays usable after
    // PSResFreeAll. A multimap keeps duplicate names, which lets the tests count entries.
    char** names = nullptr;
    char** values = nullptr;
    const int32_t count = PSResListResources(path.c_str(), nullptr, type, name, &names, &values);
    std::multimap<std::string, std::string> entries;
    for (int32_t i = 0; i < count; ++i)
        entries.emplace(names[i], values[i]);
    if (count) {
        QSMemFree(names);
        QSMemFree(values);
    }
    return entries;
}

// What the database has read outlives a look-up, so it is dropped after each test; otherwise
// entries of one test's folder could still answer in the next.
class PSResTest : public ::testing::Test {
protected:
    void TearDown() override { PSResFreeAll(1); }
};

TEST_F(PSResTest, AnExclusiveMainFileHidesTheFolderOthers)
{
    // Both rounds write the same two files and differ only in the header of PSres.upr. The
    // exclusive header leaves the entry A alone; the plain one lets other.upr add B, which makes
    // 2.
    const struct {
        const char* header;
        size_t expected;  // entries of FontOutline
    } cases[] = {
        {"PS-Resources-Exclusive-1.0", 1},
        {"PS-Resources-1.0", 2},
    };
    for (const auto& c : cases) {
        const std::string folder = Folder("exclusive");
        Write(Join(folder, "PSres.upr"), std::string(c.header) + "\nFontOutline\n.\nFontOutline\nA=a.pfb\n.\n");
        Write(Join(folder, "other.upr"), "PS-Resources-1.0\nFontOutline\n.\nFontOutline\nB=b.pfb\n.\n");
        EXPECT_EQ(Look(folder, "FontOutline").size(), c.expected) << c.header;
        PSResFreeAll(1);
    }
}

TEST_F(PSResTest, HeadersBelowOnePointZeroOrMisspeltAreMalformed)
{
    // Two headers carry a version below 1.0 (0.9 and 0.5), one has no version at all, and one
    // lacks the "s" of Resources. The body below them is well formed, so an empty result can come
    // only from the header.
    for (const char* header : {"PS-Resources-0.9", "PS-Resources-", "PS-Resource-1.0", "PS-Resources-Exclusive-0.5"}) {
        // The constructor empties the shared list, so the size of 1 checked below counts this
        // round's reports alone.
        Reports reports;
        const std::string folder = Folder("header");
        Write(Join(folder, "PSres.upr"), std::string(header) + "\nFontOutline\n.\nFontOutline\nA=a.pfb\n.\n");
        EXPECT_TRUE(Look(folder, "FontOutline").empty()) << header;
        ASSERT_EQ(reports.List().size(), 1u) << header;
        EXPECT_EQ(reports.List()[0], "PSres.upr: Malformed header");
        PSResFreeAll(1);
    }
}

TEST_F(PSResTest, FileValuesTakeTheFolderUnlessBareOrAbsolute)
{
    const std::string folder = Folder("values");
    const std::string absolute = std::string(1, kPSResSeparator) + "fonts" + kPSResSeparator + "c.pfb";
    // After C++ unescaping the file holds "Esc\=aped=x\%y": the escaped equal sign stays in the
    // name and the escaped percent sign in the value, while the bare percent sign starts a
    // comment. The doubled equal sign of Bare keeps the folder off its value. The line without an
    // equal sign gives no entry, hence 4 and not 5.
    Write(Join(folder, "PSres.upr"),
          "PS-Resources-1.0\nFontOutline\nFontFamily\n.\n"
          "FontOutline\nTimes-Roman=times.pfb\nBare==times.pfb\nAbsolute=" + Escaped(absolute) +
              "\nEsc\\=aped=x\\%y % a comment\nno equal sign\n.\n"
              "FontFamily\nTimes=Roman\\,Times-Roman\\,Bold\\,Times-Bold\n.\n");
    const auto outlines = Look(folder, "FontOutline");
    EXPECT_EQ(outlines.size(), 4u);
    EXPECT_EQ(outlines.find("Times-Roman")->second, Join(folder, "times.pfb"));
    EXPECT_EQ(outlines.find("Bare")->second, "times.pfb");
    EXPECT_EQ(outlines.find("Absolute")->second, absolute);
    EXPECT_EQ(outlines.find("Esc=aped")->second, Join(folder, "x%y"));
    const auto families = Look(folder, "FontFamily");
    ASSERT_EQ(families.size(), 1u);
    // A family's value is a list, so it comes back with its backslashes in place and without the
    // folder; whoever splits it still needs the escapes.
    EXPECT_EQ(families.begin()->second, "Roman\\,Times-Roman\\,Bold\\,Times-Bold");
    EXPECT_EQ(Look(folder, "FontOutline", "Bare").size(), 1u);
}

TEST_F(PSResTest, AFolderLineAndContinuedLines)
{
    const std::string folder = Folder("folderline");
    const std::string elsewhere = Folder("elsewhere");
    // The line after the type list opens with a backslash and names another folder, which replaces
    // the file's own as the prefix of values. The backslash at the end of "first" joins the next
    // line, giving "firstpart.afm", and the blank lines before the closing dot add no entry.
    Write(Join(folder, "PSres.upr"), "PS-Resources-1.0\nFontAFM\n.\n\\" + Escaped(elsewhere) +
                                         "\nFontAFM\nLong=first\\\npart.afm\n\n   \n.\n");
    const auto entries = Look(folder, "FontAFM");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second, Join(elsewhere, "firstpart.afm"));
}

TEST_F(PSResTest, EachSectionIsReadOnceForTwoLookups)
{
    // The file changes on disk after the first look-up; the second answers
    // what was read the first time, so the section was not read again. A
    // type not read before is read from the changed file.
    const std::string folder = Folder("lazy");
    const std::string before = "PS-Resources-1.0\nFontOutline\nFontAFM\n.\nFontOutline\nA=one.pfb\n.\nFontAFM\nA=one.afm\n.\n";
    std::string after = before;
    // The new text is as long as the old, so each section starts at the same byte in both versions
    // of the file.
    after.replace(after.find("one.pfb"), 3, "two");
    after.replace(after.find("one.afm"), 3, "two");
    Write(Join(folder, "PSres.upr"), before);
    EXPECT_EQ(Look(folder, "FontOutline").begin()->second, Join(folder, "one.pfb"));
    Write(Join(folder, "PSres.upr"), after);
    EXPECT_EQ(Look(folder, "FontOutline").begin()->second, Join(folder, "one.pfb"));
    EXPECT_EQ(Look(folder, "FontAFM").begin()->second, Join(folder, "two.afm"));
    // Freed entries are read again.
    PSResFreeAll(0);
    EXPECT_EQ(Look(folder, "FontOutline").begin()->second, Join(folder, "two.pfb"));
}

TEST_F(PSResTest, ALastLineWithoutALineFeedIsRead)
{
    const std::string folder = Folder("lastline");
    // Only the line feed after the closing dot is missing here, and the CR LF ends leave no CR
    // that would spoil a name or the dot.
    Write(Join(folder, "PSres.upr"), "PS-Resources-1.0\r\nFontOutline\r\n.\r\nFontOutline\r\nA=a.pfb\r\nB=b.pfb\r\n.");
    EXPECT_EQ(Look(folder, "FontOutline").size(), 2u);
    PSResFreeAll(1);
    Reports reports;
    // Here the closing dot itself is missing. The section then fails as a whole: A and B are
    // dropped although their lines are complete, and one report names the type.
    Write(Join(folder, "PSres.upr"), "PS-Resources-1.0\nFontOutline\n.\nFontOutline\nA=a.pfb\nB=b.pfb");
    EXPECT_EQ(Look(folder, "FontOutline").size(), 0u);
    ASSERT_EQ(reports.List().size(), 1u);
    EXPECT_EQ(reports.List()[0], "PSres.upr: Trouble parsing resource type FontOutline");
}

TEST_F(PSResTest, PathsWithSeveralFoldersAndTheDefaultFolder)
{
    const std::string a = Folder("patha"), b = Folder("pathb");
    Write(Join(a, "x.upr"), "PS-Resources-1.0\nFontOutline\n.\nFontOutline\nA=a.pfb\n.\n");
    Write(Join(b, "y.upr"), "PS-Resources-1.0\nFontOutline\n.\nFontOutline\nB=b.pfb\n.\n");
    char** names = nullptr;
    char** values = nullptr;
    // The path has an empty element at its start, another between the two semicolons, and a folder
    // that does not exist. The default folder b is expected once and after a, so the leading
    // semicolon does not bring it forward, and the absent folder adds nothing.
    const std::string path = ";" + a + ";;" + Join(a, "none");
    ASSERT_EQ(PSResListResources(path.c_str(), b.c_str(), "FontOutline", nullptr, &names, &values), 2);
    EXPECT_STREQ(names[0], "A");
    EXPECT_STREQ(names[1], "B");
    QSMemFree(names);
    QSMemFree(values);
    // Enumeration stops at the first nonzero answer and counts what it handed out.
    int seen = 0;
    auto stop = [](const char*, const char*, const char*, void* data) {
        ++*static_cast<int*>(data);
        return 1;
    };
    EXPECT_EQ(PSResEnumerate(path.c_str(), b.c_str(), "FontOutline", nullptr, stop, &seen), 1);
    EXPECT_EQ(seen, 1);
    // A callback that answers 0 lets the walk run to its end, so both entries are counted.
    EXPECT_EQ(PSResEnumerate(path.c_str(), b.c_str(), "FontOutline", nullptr,
                             [](const char*, const char*, const char*, void*) { return 0; }, nullptr),
              2);
}

TEST_F(PSResTest, TheCurrentDirectoryStaysAfterAWalk)
{
    const std::string here = std::filesystem::current_path().string();
    const std::string folder = Folder("walk");
    Write(Join(folder, "a.upr"), "PS-Resources-1.0\nFontOutline\n.\nFontOutline\nA=a.pfb\n.\n");
    EXPECT_EQ(Look(folder, "FontOutline").size(), 1u);
    EXPECT_EQ(std::filesystem::current_path().string(), here);
    PSResFreeAll(1);
    // A walk that finds no folder must leave the current directory alone too, so it is compared
    // again after this look-up.
    EXPECT_TRUE(Look(Join(folder, "missing"), "FontOutline").empty());
    EXPECT_EQ(std::filesystem::current_path().string(), here);
}

}  // namespace
