// The path parser's splits, its bounds and its texts that are never freed.
#include <gtest/gtest.h>

#include <string>

#include "automation/framework/PathParser.h"

namespace {

// Each row gives a path, how to parse it and the expected parts. Only the last dot counts, so
// archive.tar.gz keeps .tar in its name, and a bare .png is an extension without a name, for which
// FileName stays empty.
TEST(PathParser, SplitsDirectoryNameAndAShortExtension)
{
    const struct {
        const char* path;
        bool whole;
        const char *directory, *name, *extension, *fileName;
        bool noName;
    } cases[] = {
        {"C:\\dir\\name.jpeg", false, "C:\\dir\\", "name.jpeg", "", "name.jpeg", false},   // a 5-character tail
        {"C:\\dir\\a.pdf", false, "C:\\dir\\", "a", ".pdf", "a.pdf", false},
        {"file", false, "", "file", "", "file", false},
        {"archive.tar.gz", false, "", "archive.tar", ".gz", "archive.tar.gz", false},
        {"C:\\dir\\", false, "C:\\dir\\", "", "", "", true},
        {"C:\\dir\\.png", false, "C:\\dir\\", "", ".png", "", true},
        {"C:\\dir\\sub", true, "C:\\dir\\sub", "", "", "", true},    // the whole text is the folder
        {"", false, "", "", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        PathParser parser;
        parser.Parse(c.path, c.whole);
        EXPECT_STREQ(parser.Directory(), c.directory);
        EXPECT_STREQ(parser.Name(), c.name);
        EXPECT_STREQ(parser.Extension(), c.extension);
        EXPECT_EQ(parser.NoName(), c.noName);
        char fileName[300];
        parser.FileName(fileName, sizeof fileName);
        EXPECT_STREQ(fileName, c.fileName);
    }
}

TEST(PathParser, KeepsThreeHundredCharactersTerminatedAndReparsesCleanly)
{
    // The text has 3 + 400 + 9 = 412 characters, so the cut at 300 loses the second backslash and
    // the extension; the name is then 297 times x.
    const std::string longPath = "C:\\" + std::string(400, 'x') + "\\name.png";
    PathParser parser(longPath.c_str());
    EXPECT_EQ(std::string(parser.FullPath()), longPath.substr(0, 300));
    EXPECT_STREQ(parser.Directory(), "C:\\") << "the cut text has no second backslash";
    char small[8];
    parser.FileName(small, sizeof small);
    // Two limits apply in turn: 250 characters of the name, then the 7 that fit before the NUL in
    // a buffer of 8.
    EXPECT_STREQ(small, "xxxxxxx");
    // Parsing again frees the old parts; an empty text leaves both empty.
    parser.Parse("D:\\a\\b.txt", false);
    EXPECT_STREQ(parser.Directory(), "D:\\a\\");
    // The former directory and name must not show through after an empty text.
    parser.Parse("", false);
    EXPECT_STREQ(parser.Directory(), "");
    EXPECT_STREQ(parser.Name(), "");
}

}  // namespace
