// Page descriptions, their PDF files and their glyph runs.
#include "pdflib/tests/GlyphRunKit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>

#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSStrTable.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/PDFont.h"
#include "pdflib/document/fonts/PDFontAtoms.h"
#include "pdflib/document/fonts/PDFontWidths.h"
#include "pdflib/document/fonts/PDResource.h"
#include "pdflib/tests/PdfBuilder.h"

namespace {

// To 16.16 fixed point, rounded to nearest: 0.75 becomes 49,152. Values out of range are clamped
// before the cast, which would be undefined for them: 40,000 gives kQSFixedMax.
QSFixed Fixed(double v)
{
    const double scaled = std::round(v * 65536.0);
    if (scaled >= 2147483647.0)
        return kQSFixedMax;
    if (scaled <= -2147483648.0)
        return kQSFixedMin;
    return static_cast<QSFixed>(scaled);
}

double Real(QSFixed v) { return v / 65536.0; }

// A PDF string at text[*at] ("(...)" or "<...>"); false when it is not one.
bool ParseString(const std::string& text, size_t* at, std::string* out)
{
    // The scan works on a copy, so *at moves just past the closing delimiter on success and stays
    // put on failure. Characters are appended to *out as they are read, so a failed parse can
    // leave some there.
    size_t i = *at;
    if (i >= text.size())
        return false;
    if (text[i] == '<') {
        std::string digits;
        for (++i; i < text.size() && text[i] != '>'; ++i)
            if (std::isxdigit(static_cast<unsigned char>(text[i])))
                digits += text[i];
        if (i >= text.size())
            return false;
        // A missing last digit counts as 0, as PDF defines it: <41 4> reads as 41 40, the text A@.
        if (digits.size() % 2)
            digits += '0';
        for (size_t d = 0; d < digits.size(); d += 2)
            out->push_back(static_cast<char>(std::stoi(digits.substr(d, 2), nullptr, 16)));
        *at = i + 1;
        return true;
    }
    if (text[i] != '(')
        return false;
    // Balanced parentheses inside the string are part of it: (a(b)c) gives a(b)c. Only the one
    // that brings the depth to 0 ends the string, and it is not stored.
    int depth = 1;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            if (e >= '0' && e <= '7') {
                int value = 0, n = 0;
                // One to three octal digits: \101 is 65, the letter A, and \53 followed by a
                // non-digit is 43, a plus sign.
                while (n < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
                    value = value * 8 + (text[i] - '0');
                    ++i;
                    ++n;
                }
                // The digit loop ends one past the last digit and the outer loop steps on again;
                // without this the character after the escape would be lost.
                --i;
                out->push_back(static_cast<char>(value));
            } else {
                const char* from = "nrtbf";
                const char* to = "\n\r\t\b\f";
                // The two strings run in parallel, so n maps to a newline and so on. Other
                // characters stand for themselves, which covers \( and \\, and they skip the depth
                // count below.
                const char* found = std::strchr(from, e);
                out->push_back(found ? to[found - from] : e);
            }
            continue;
        }
        if (c == '(')
            ++depth;
        if (c == ')' && --depth == 0) {
            *at = i + 1;
            return true;
        }
        out->push_back(c);
    }
    return false;
}

std::string Number(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    std::string s = buffer;
    // There are four decimals here, so zeros are only taken from behind the point: 100.0000
    // becomes 100. and then 100, and 12.5000 becomes 12.5. A tiny negative value ends as -0 and is
    // written as 0.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// The matrix is in PDF order, a b c d e f. With {2, 0, 0, 2, 10, 20} the point (3, 1) goes to (16,
// 22). Rounding to fixed point comes last, so no error is multiplied.
QSFixedPoint Transform(const double m[6], double x, double y)
{
    return QSFixedPoint{Fixed(m[0] * x + m[2] * y + m[4]), Fixed(m[1] * x + m[3] * y + m[5])};
}

}  // namespace

// Stops at the first bad line with its number in *error; what earlier lines added stays in the
// page. A show can only name a font from a line above it.
bool GlyphPageParse(const std::string& text, GlyphPage* page, std::string* error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank lines and comments are counted too, so the number in an error is the one an editor
        // shows.
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream in(line.substr(first));
        std::string word;
        in >> word;
        // Answers false so that a caller can report and leave in one statement.
        auto fail = [&](const char* what) {
            *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (word == "page") {
            if (!(in >> page->width >> page->height))
                return fail("page WIDTH HEIGHT");
        } else if (word == "font" || word == "object") {
            // The rest of the line is kept as it stands, leading space included, and later becomes
            // the body of a PDF object.
            std::string rest;
            std::getline(in, rest);
            (word == "font" ? page->fonts : page->extra).push_back(rest);
        } else if (word == "show") {
            GlyphShow show;
            std::string font;
            in >> font;
            if (font.size() < 2 || font[0] != 'F')
                return fail("show Fn ...");
            // Fonts are numbered from 0 in the order of their lines, so F0 is the first.
            show.font = std::atoi(font.c_str() + 1);
            if (show.font < 0 || static_cast<size_t>(show.font) >= page->fonts.size())
                return fail("no such font");
            if (!(in >> show.size >> show.tm[0] >> show.tm[1] >> show.tm[2] >> show.tm[3] >> show.tm[4] >> show.tm[5] >>
                  show.tc >> show.tw >> show.tz))
                return fail("show Fn SIZE A B C D E F TC TW TZ STRING");
            std::string rest;
            std::getline(in, rest);
            // The search starts behind the ten numbers. Text after the closing delimiter is
            // ignored.
            size_t at = rest.find_first_of("(<");
            if (at == std::string::npos || !ParseString(rest, &at, &show.text))
                return fail("a string (...) or <...>");
            page->shows.push_back(show);
        } else {
            return fail("page, font, object or show");
        }
    }
    return true;
}

std::string GlyphPagePdf(const GlyphPage& page)
{
    // Built first because the stream's /Length needs its size. The newline before endstream is not
    // part of that length.
    std::string content;
    static const char* hex = "0123456789ABCDEF";
    for (const GlyphShow& show : page.shows) {
        content += "BT /F" + std::to_string(show.font) + " " + Number(show.size) + " Tf " + Number(show.tc) + " Tc " +
                   Number(show.tw) + " Tw " + Number(show.tz) + " Tz";
        for (double v : show.tm)
            content += " " + Number(v);
        content += " Tm <";
        // Hex digits spare escaping for any byte value. The unsigned type matters: 0xE9 as a
        // signed char would be negative and index outside the digit table.
        for (unsigned char c : show.text) {
            content += hex[c >> 4];
            content += hex[c & 15];
        }
        content += "> Tj ET\n";
    }
    std::string resources;
    for (size_t i = 0; i < page.fonts.size(); ++i)
        resources += "/F" + std::to_string(i) + " " + std::to_string(page.FontObject(i)) + " 0 R ";
    // A body's place in the list is its object number, which the references inside rely on. The
    // four fixed objects come first, so the fonts start at 5 and the extra objects follow the last
    // font; FontObject has to agree with this order.
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(page.width) + " " + Number(page.height) +
            "] /Contents 4 0 R /Resources << /Font << " + resources + ">> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    bodies.insert(bodies.end(), page.fonts.begin(), page.fonts.end());
    bodies.insert(bodies.end(), page.extra.begin(), page.extra.end());
    return PdfBuilder::Simple(bodies);
}

// ---- runs ---------------------------------------------------------------------------------------

GlyphRunKit::GlyphRunKit(PDDoc* doc, const GlyphPage& page) : doc_(doc), page_(page)
{
    uint32_t length = 0;
    uint8_t* classes = PDResLoadOwn(kPDResWordClasses, &length);
    // Two bytes per host code, low byte first: 0x34 0x12 reads as 0x1234. A short table fills only
    // the codes it covers, and a failed load none.
    for (uint32_t i = 0; i < 256 && classes && 2 * i + 1 < length; ++i)
        hostClasses_[i] = static_cast<uint16_t>(classes[2 * i] | classes[2 * i + 1] << 8);
    PDResFree(classes);
    // Must be loaded before the fonts, as must hostClasses_, because the break tables below are
    // built from both.
    hostNames_ = PDGlyphListLoad(kPDResGlyphHost);
    PDPage* first = PDDocAcquirePage(doc, 0);
    const TavObj resources = TavDictGet(PDPageGetTavObj(first), QSAtomFromString("Resources"));
    const TavObj fontDict = TavDictGet(resources, QSAtomFromString("Font"));
    for (size_t i = 0; i < page.fonts.size(); ++i) {
        const std::string key = "F" + std::to_string(i);
        // Looked up under the same F0, F1 names that GlyphPagePdf writes, so fonts_ has the order
        // of page.fonts and a show's font number can index it directly.
        const uint16_t index = PDFontRecordFromDict(doc->resRec, TavDictGet(fontDict, QSAtomFromString(key.c_str())), nullptr);
        PDFontRec* font = PDFontAtIndex(doc->resRec, index);
        FontData data{index, font->subtype == kPDAtomType0, 0, 0, std::vector<uint8_t>(256, 0)};
        // Released only when one was acquired. Its values are in thousandths of the font size, so
        // an ascent of 750 becomes 0.75.
        PDFontDescRec* desc = PDFontDescAcquire(font);
        if (desc) {
            data.ascent = Fixed(desc->values.ascent / 1000.0);
            data.descent = Fixed(desc->values.descent / 1000.0);
            PDFontDescRelease(font);
        }
        // Without a descriptor both are 0, which would give quads of no height. The replacements
        // make them one font size tall.
        if (data.ascent == data.descent) {
            data.ascent = Fixed(0.75);
            data.descent = Fixed(-0.25);
        }
        // Separator punctuation and hyphens break.
        if (!data.composite) {
            PDEncodingRec* encoding = PDEncodingAcquire(font);
            for (int code = 0; code < 256; ++code) {
                // A code without a glyph name, or with a name that has no host code, gets -1 and
                // does not break. Composite fonts skip this and keep a table of zeros.
                const int host = HostCode(encoding->glyphNames[code]);
                data.breaks[code] = host >= 0 && (hostClasses_[host] & (kPDWordSeparator | kPDWordHyphen)) ? 1 : 0;
            }
            PDEncodingRelease(encoding);
        }
        fontNumbers_.push_back(index);
        fonts_.push_back(data);
    }
    PDPageRelease(first);
}

GlyphRunKit::~GlyphRunKit() { QSMemFree(hostNames_); }

// A plain search that answers the lowest host code when a name occurs twice, and -1 for a null
// name or when the name list did not load.
int GlyphRunKit::HostCode(const char* glyphName) const
{
    for (int host = 0; glyphName && hostNames_ && host < 256; ++host)
        if (hostNames_[host] && std::strcmp(hostNames_[host], glyphName) == 0)
            return host;
    return -1;
}

// Works in two passes: the first splits the string into glyphs and places them along the baseline
// in unrotated text space, the second puts those positions through the text matrix and fills one
// PDGlyphChar per byte.
PDGlyphRun* GlyphRunKit::Run(const GlyphShow& show) const
{
    const FontData& data = fonts_.at(static_cast<size_t>(show.font));
    PDFontRec* font = PDFontAtIndex(doc_->resRec, data.number);
    PDFontWidths* widths = PDFontAcquireWidths(font);
    const double th = show.tz / 100.0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(show.text.data());
    const int32_t total = static_cast<int32_t>(show.text.size());
    struct Glyph {
        int32_t first, length;
        double x, width;
    };
    std::vector<Glyph> glyphs;
    double tx = 0;
    for (const uint8_t* cursor = bytes; cursor < bytes + total;) {
        const uint8_t* at = cursor;
        int32_t left = static_cast<int32_t>(bytes + total - cursor);
        // The call moves the cursor past one character code, which may be several bytes. The width
        // is in units of the font size; without widths it is 0.
        const double w = Real(widths && widths->procs ? widths->procs->width(widths, &cursor, &left) : 0);
        // Nothing consumed, as when there are no widths: step one byte, or the loop would never
        // end.
        if (cursor == at)
            ++cursor;
        if (cursor > bytes + total)  // a last code claiming bytes that are not there
            cursor = bytes + total;
        const int32_t length = static_cast<int32_t>(cursor - at);
        // PDF applies word spacing to the single-byte code 32 only, so a space within a two-byte
        // code gets none.
        const bool space = length == 1 && *at == ' ';
        glyphs.push_back(Glyph{static_cast<int32_t>(at - bytes), length, tx, w * show.size * th});
        // At size 12, width 0.5, tc 1, tw 2 and tz 50, a space moves on by (6 + 1 + 2) * 0.5 =
        // 4.5, while its own width is recorded as 3.
        tx += (w * show.size + show.tc + (space ? show.tw : 0)) * th;
    }
    // Given back before the allocations below, which can raise and leave this function early.
    PDFontReleaseWidths(widths);

    PDGlyphRun* run = static_cast<PDGlyphRun*>(QSMemCallocOrRaise(1, sizeof(PDGlyphRun)));
    run->count = static_cast<uint16_t>(total);
    // An empty string still gets one element, so the request is never for zero bytes.
    run->chars = static_cast<PDGlyphChar*>(QSMemCallocOrRaise(total ? total : 1, sizeof(PDGlyphChar)));
    const double* m = show.tm;
    // How much the matrix stretches the baseline: {0, 2, -2, 0} gives 2, so a glyph 6 wide has a
    // textAdvance of 6 and an advance of 12.
    const double scale = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    // Picks the axis the baseline follows more closely; at exactly 45 degrees it counts as x.
    const bool alongX = std::fabs(m[0]) >= std::fabs(m[1]);
    for (const Glyph& g : glyphs) {
        const QSFixedPoint p = Transform(m, g.x, 0);
        // Both bytes of a two-byte code get the same position and the full advance, so adding up
        // the advances byte by byte would count the glyph twice.
        for (int32_t i = 0; i < g.length; ++i) {
            PDGlyphChar& c = run->chars[g.first + i];
            c.code = bytes[g.first + i];
            c.advance = Fixed(g.width * scale);
            c.textAdvance = Fixed(g.width);
            c.x = p.h;
            c.y = p.v;
            c.start = alongX ? p.h : p.v;
        }
    }
    // Ends at the last glyph's own width, leaving out the spacing that follows it.
    const double end = glyphs.empty() ? 0 : glyphs.back().x + glyphs.back().width;
    const QSFixedPoint p0 = Transform(m, 0, 0), p1 = Transform(m, end, 0);
    run->x0 = p0.h;
    run->y0 = p0.v;
    run->x1 = p1.h;
    run->y1 = p1.v;
    const double ascent = Real(data.ascent) * show.size, descent = Real(data.descent) * show.size;
    // Corners run top left, top right, bottom left, bottom right as the text itself is read,
    // before any rotation.
    run->quad = QSFixedQuad{Transform(m, 0, ascent), Transform(m, end, ascent), Transform(m, 0, descent),
                            Transform(m, end, descent)};
    // All four corners are compared, because under rotation any of them can be the highest or
    // lowest.
    QSFixed top = run->quad.p1.v, bottom = top;
    for (const QSFixedPoint& p : {run->quad.p1, run->quad.p2, run->quad.p3, run->quad.p4}) {
        top = p.v > top ? p.v : top;
        bottom = p.v < bottom ? p.v : bottom;
    }
    run->boxTop = top;
    run->boxBottom = bottom;
    // Uses the vertical part of the matrix, unlike scale: size 12 under {1, 0, 0, 2} is 24.
    run->fontSize = Fixed(show.size * std::sqrt(m[2] * m[2] + m[3] * m[3]));
    run->charSpacing = Fixed(show.tc);
    run->wordSpacing = Fixed(show.tw);
    // Undoes the horizontal scaling: tz 50 gives 2. Zero or negative scaling falls back to 1.
    run->divisor = Fixed(th > 0 ? 1.0 / th : 1.0);
    run->textMatrix = QSFixedMatrix{Fixed(m[0]), Fixed(m[1]), Fixed(m[2]), Fixed(m[3]), Fixed(m[4]), Fixed(m[5])};
    run->fontNumber = data.number;
    run->fontKey = data.number;
    // Points into this kit's own table, not a copy, so the kit has to outlive the runs it makes.
    run->breakTable = data.breaks.data();
    run->separators[0] = ' ';
    if (alongX)
        run->flags = m[0] > 0 ? kPDGlyphRunRightX : kPDGlyphRunLeftX;
    else
        run->flags = m[1] > 0 ? kPDGlyphRunUpY : kPDGlyphRunDownY;
    // Upright text gets neither flag. Quarter turns, half turns and mirroring along the axes count
    // as kPDGlyphRunRotation, and other angles and slants as kPDGlyphRunRotated: {0, 1, -1, 0} is
    // the first kind, {1, 0, 0.2, 1} the second.
    const bool axisAligned = (m[1] == 0 && m[2] == 0) || (m[0] == 0 && m[3] == 0);
    if (!(m[1] == 0 && m[2] == 0 && m[0] > 0 && m[3] > 0))
        run->flags |= axisAligned ? kPDGlyphRunRotation : kPDGlyphRunRotated;
    return run;
}

// Runs go in as the page shows them, and the line is ended once, after the last.
void GlyphRunKit::Feed(PDWordFinder finder) const
{
    for (const GlyphShow& show : page_.shows)
        PDWordFinderAddRun(finder, Run(show));
    PDWordFinderEndLine(finder);
}

void GlyphRunKit::AddDecodes(PDWordFinder finder) const
{
    std::map<uint16_t, bool> done;
    const char* const* ligatures = PDWordFinderBuiltInLigatures();
    for (const FontData& data : fonts_) {
        PDFontRec* font = PDFontAtIndex(doc_->resRec, data.number);
        // Fonts that share an encoding share one decode, so only the first of them adds it.
        // Composite fonts are skipped before the map is touched.
        if (data.composite || done[font->encodingIndex])
            continue;
        done[font->encodingIndex] = true;
        PDWordFontDecode* decode = PDWordFontDecodeNew(font->encodingIndex);
        decode->next = finder->decodes;
        finder->decodes = decode;
        PDEncodingRec* encoding = PDEncodingAcquire(font);
        for (int code = 0; code < 256; ++code) {
            const char* name = encoding->glyphNames[code];
            if (!name || !*name)
                continue;
            // Codes whose name has no host code keep the entry PDWordFontDecodeNew gave them,
            // unless the name is a ligature.
            const int host = HostCode(name);
            if (host >= 0)
                decode->table[code] = static_cast<uint16_t>(host);
            // Runs after the host code was stored and overwrites it, so a ligature is expanded
            // even if the host encoding has a code for it.
            for (const char* const* l = ligatures; *l; ++l) {
                if (std::strcmp(name, *l) == 0) {
                    decode->table[code] = kPDWordGlyphExpand;
                    PDWordFontDecodeAddExpansion(decode, static_cast<uint16_t>(code), *l);
                    break;
                }
            }
        }
        PDEncodingRelease(encoding);
    }
}

std::string GlyphWordsText(PDWordFinder finder)
{
    std::string out;
    const uint32_t count = PDWordFinderWordCount(finder);
    for (uint32_t i = 0; i < count; ++i) {
        const PDWordRec* word = PDWordFinderGetWord(finder, i);
        const PDWordChar* chars = PDWordGetChars(finder, word);
        std::string text;
        for (uint32_t c = 0; c < word->count; ++c) {
            const uint16_t code = chars[c].code;
            // A literal < is escaped as well, as <3C>, so a < in the output can only start an
            // escape. A space comes out as <20>.
            if (code >= 0x21 && code < 0x7F && code != '<') {
                text += static_cast<char>(code);
            } else {
                // Two digits are the minimum, not the limit: 0x2019 prints as <2019>. The longest
                // form takes six characters and the terminator, which fits.
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "<%02X>", code);
                text += buffer;
            }
        }
        char line[160];
        // After the text come left, bottom, right and top, then the flags in hex and the offset,
        // as in: Hello 72.00 700.00 98.50 712.00 0000 0
        std::snprintf(line, sizeof line, " %.2f %.2f %.2f %.2f %04X %u\n", Real(word->box.left), Real(word->box.bottom),
                      Real(word->box.right), Real(word->box.top), word->flags, word->offset);
        out += text + line;
    }
    return out;
}
