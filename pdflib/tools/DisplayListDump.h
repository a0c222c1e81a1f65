// A compiled display list as text: one operation a line, with its operands
// and the records it refers to; the chunks of a list read as one.
#pragma once

#include <string>
#include <vector>

#include "pdflib/content/PageMachine.h"

// Numbers are written as 16.16 values in decimal (up to 5 places), strings
// as <hex>, names as /Name. Path records: "path FLAGS op x y ... ";
// image records: "BI w W h H bpc B family F comps C mask M decode [..]
// size N md5 HEX".
std::string PageDumpDisplayList(PageMachine* machine);

// Offsets just after each token of content, before its first "BI" (an
// inline image is read from one stream): where content may be cut into
// streams without changing what it compiles to.
std::vector<size_t> PageTokenEnds(const std::string& content);
