// The colour-management wizard's printed instructions: the text cut into
// lines of words and the lines onto pages. No Win32: built natively for the
// sanitizer tests too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Characters (bytes of the ANSI text) a printed line holds; a longer word
// gets a line of its own.
constexpr size_t kPrintLineLimit = 60;

struct PrintedLine {
    int32_t page;     // from 0
    int32_t row;      // the line's row on its page, from 0
    std::string text;
};

// Rows a page holds: (height - 2 x offset) / text height - 1, at least 1.
int32_t LinesPerPage(int32_t physicalHeight, int32_t physicalOffsetY, int32_t textHeight);

// Words part at blanks, CR and LF. A CR or LF (CR LF counting once) ends a
// line, as does a word that would take it past the limit; every ended line
// takes a row, and the rows that hold words are the lines to print.
std::vector<PrintedLine> LayOutText(const char* text, size_t length, int32_t linesPerPage);
