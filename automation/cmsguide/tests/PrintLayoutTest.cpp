// The printed instructions' lines and pages.
#include <gtest/gtest.h>

#include "automation/cmsguide/PrintLayout.h"

namespace {

// The default of 100 rows a page keeps the texts of the line and break tests on one page, so there
// a row number is also the count of rows above it.
std::vector<PrintedLine> Lay(const std::string& text, int32_t perPage = 100)
{
    return LayOutText(text.data(), text.size(), perPage);
}

// The words word0 to word9 with their spaces come to 59 characters, and word10 would make 66, so
// the first line must end after word9. The 75 x's exceed the limit and are expected whole on a
// line between the words and the tail.
TEST(PrintLayout, WordsFillLinesOfSixtyAtMostAndALongWordHasALineOfItsOwn)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + " ";
    const std::string longWord(75, 'x');
    text += longWord + " tail";
    const std::vector<PrintedLine> lines = Lay(text);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        const PrintedLine& l = lines[i];
        if (l.text != longWord)
            EXPECT_LE(l.text.size(), kPrintLineLimit) << l.text;
        EXPECT_EQ(l.row, (int32_t)i);
        // Joining the lines with single spaces must give the input back, which shows that no word
        // is lost, split or moved.
        joined += (i ? " " : "") + l.text;
        // A line ends only where the next word would not fit.
        if (i + 1 < lines.size() && l.text != longWord) {
            // On a line of one word find returns npos, and substr then takes the whole line as the
            // next word.
            const std::string next = lines[i + 1].text.substr(0, lines[i + 1].text.find(' '));
            EXPECT_GT(l.text.size() + 1 + next.size(), kPrintLineLimit) << l.text;
        }
    }
    EXPECT_EQ(joined, text.substr(0, text.size()));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2].text, longWord);
    EXPECT_EQ(lines.back().text, "tail");
}

TEST(PrintLayout, BreaksTakeARowEachAndCrLfIsOne)
{
    const struct {
        const char* text;
        std::vector<int32_t> rows;
    } cases[] = {
        {"a\r\nb", {0, 1}},
        {"a\rb\nc", {0, 1, 2}},
        {"a\n\rb", {0, 2}},        // LF then CR: two breaks
        {"a\r\n\r\nb", {0, 2}},    // an empty row between
        {"  a   b  ", {0}},
        {"\r\n\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> rows;
        // An empty row gives no PrintedLine but still counts, so it shows as a gap in the row
        // numbers.
        for (const PrintedLine& l : Lay(c.text))
            rows.push_back(l.row);
        EXPECT_EQ(rows, c.rows) << c.text;
    }
    EXPECT_EQ(Lay("  a   b  ")[0].text, "a b");
}

TEST(PrintLayout, PagesHoldTheirRowsAndTheFormulaKeepsOne)
{
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += "line" + std::to_string(i) + "\r\n";
    const std::vector<PrintedLine> lines = Lay(text, 10);
    ASSERT_EQ(lines.size(), 25u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].page, (int32_t)i / 10);
        EXPECT_EQ(lines[i].row, (int32_t)i % 10);
        EXPECT_EQ(lines[i].text, "line" + std::to_string(i));
    }
    // A letter page at 300 dpi: 3300 high, offsets 50, 12-point text 50 high.
    EXPECT_EQ(LinesPerPage(3300, 50, 50), 63);
    EXPECT_EQ(LinesPerPage(100, 40, 50), 1);
    // A text height of zero must still give one line instead of dividing by zero.
    EXPECT_EQ(LinesPerPage(100, 0, 0), 1);
    EXPECT_EQ(Lay("a b c", 0).size(), 1u);
}

}  // namespace
