/*
 * Packs text into lines word by word and gives each kept line its page and row. LinesPerPage turns
 * printer measurements into the row count that LayOutText takes.
 */
#include "PrintLayout.h"

int32_t LinesPerPage(int32_t physicalHeight, int32_t physicalOffsetY, int32_t textHeight)
{
    if (textHeight <= 0)
        return 1;
    // The sum is done in 64 bits so that doubling the offset cannot overflow. Height 3300, offset
    // 50 and text 40 give 3200 / 40 - 1 = 79 rows.
    const int64_t rows = ((int64_t)physicalHeight - 2 * (int64_t)physicalOffsetY) / textHeight - 1;
    return rows < 1 ? 1 : rows > INT32_MAX ? INT32_MAX : (int32_t)rows;
}

std::vector<PrintedLine> LayOutText(const char* text, size_t length, int32_t linesPerPage)
{
    std::vector<PrintedLine> lines;
    if (linesPerPage < 1)
        linesPerPage = 1;
    int32_t page = 0, row = 0;
    std::string line;
    auto endLine = [&]() {
        // An empty line still uses up its row below, so it leaves a gap on the page without an
        // entry in the result.
        if (!line.empty())
            lines.push_back({page, row, line});
        line.clear();
        if (++row == linesPerPage) {
            ++page;
            row = 0;
        }
    };
    size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            endLine();
            i += c == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        size_t end = i;
        while (end < length && text[end] != ' ' && text[end] != '\r' && text[end] != '\n')
            ++end;
        const size_t word = end - i;
        if (!line.empty() && line.size() + 1 + word > kPrintLineLimit)
            endLine();
        if (!line.empty())
            line += ' ';
        line.append(text + i, word);
        i = end;
    }
    if (!line.empty())
        endLine();
    return lines;
}
