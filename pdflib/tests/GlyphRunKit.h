// Glyph runs for the word finder from a page description: fonts, then
// strings shown with a size, a text matrix and character spacing, word
// spacing and horizontal scaling. The same description writes the page as
// a PDF file (for the peers and for opening), and, over the opened
// document, makes one run per shown string with the document's own widths
// (PDFontAcquireWidths), positions, quadrilaterals and a box from the
// descriptor's Ascent and Descent, plus the finder's decode records.
//
// Description text, one item a line ("#" starts a comment):
//   page WIDTH HEIGHT
//   font DICTIONARY            the fonts F0, F1, ... (objects 5, 6, ...)
//   object BODY                further objects, numbered after the fonts
//   show Fn SIZE A B C D E F TC TW TZ STRING
// STRING is a PDF literal "(...)" or hexadecimal "<...>" string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/content/PDGlyphRun.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/document/words/PDWordFinder.h"

struct GlyphShow {
    int font = 0;
    double size = 12;
    double tm[6] = {1, 0, 0, 1, 0, 0};
    double tc = 0, tw = 0, tz = 100;
    std::string text;  // the string's bytes
};

struct GlyphPage {
    double width = 612, height = 792;
    std::vector<std::string> fonts;  // font dictionaries
    std::vector<std::string> extra;  // objects after the fonts
    std::vector<GlyphShow> shows;

    // The object number of font i and of extra object j.
    int FontObject(size_t i) const { return static_cast<int>(5 + i); }
    int ExtraObject(size_t j) const { return static_cast<int>(5 + fonts.size() + j); }
};

// False (with a message) when the text is not a description.
bool GlyphPageParse(const std::string& text, GlyphPage* page, std::string* error);
// The page as a classic PDF file: catalogue 1, page tree 2, page 3, its
// content stream 4, fonts and further objects after.
std::string GlyphPagePdf(const GlyphPage& page);

class GlyphRunKit {
public:
    // Reads the fonts of the document's first page (the page of
    // GlyphPagePdf) into the document's font list. Raises as the font
    // layer does.
    GlyphRunKit(PDDoc* doc, const GlyphPage& page);
    ~GlyphRunKit();
    GlyphRunKit(const GlyphRunKit&) = delete;
    GlyphRunKit& operator=(const GlyphRunKit&) = delete;

    // A new run of the shown string (QSMem; the finder that takes it
    // frees it). The kit must outlive the runs' use: it holds their break
    // tables.
    PDGlyphRun* Run(const GlyphShow& show) const;
    // Every show of the page, added to the finder and the line ended.
    void Feed(PDWordFinder finder) const;
    // Decode records for the fonts' encodings, put on the finder's list.
    void AddDecodes(PDWordFinder finder) const;
    uint16_t FontNumber(int font) const { return fontNumbers_.at(static_cast<size_t>(font)); }
    const GlyphPage& page() const { return page_; }

private:
    struct FontData {
        uint16_t number;
        bool composite;
        QSFixed ascent, descent;  // thousandths of the size, as fixed numbers
        std::vector<uint8_t> breaks;
    };

    // The host character set's code of a glyph name, -1 for none.
    int HostCode(const char* glyphName) const;

    PDDoc* doc_;
    GlyphPage page_;
    std::vector<uint16_t> fontNumbers_;
    std::vector<FontData> fonts_;
    const char** hostNames_ = nullptr;
    uint16_t hostClasses_[256] = {};
};

// The words of a finder as text: one line per word, its codes as text
// (bytes of the host character set, other codes as <hex>), its box in
// points (two decimals), flags and offset in hexadecimal and decimal.
std::string GlyphWordsText(PDWordFinder finder);
