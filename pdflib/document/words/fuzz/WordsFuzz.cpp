// Arbitrary glyph runs through a word finder: counts, codes, sizes, text
// matrices, spacing and line ends from the input, in a simple font, a
// font with a ligature and a Type0 font, added, lines ended and the words
// freed. Runs made as the page-content layer makes them (the test kit's)
// must give every word a box inside the union of the quadrilaterals of
// the runs it meets; runs with arbitrary flags, positions and boxes must
// only never crash, hang or leak.
#include <cstdint>
#include <string>
#include <vector>

#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/fuzz/FuzzSupport.h"
#include "pdflib/tests/GlyphRunKit.h"

namespace {

using fuzzsupport::Check;

// Past the end of the input it hands out zeros, so an input cut short in the middle of a run still
// gives a complete run; the feeding loop stops at its next look at left().
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool left() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word()
    {
        // The low byte gets its own statement because the operands of | have no fixed order of
        // evaluation: bytes 34 12 must give 0x1234.
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
};

struct Fixture {
    PDDoc* doc = nullptr;
    GlyphRunKit* kit = nullptr;
};

// The library is initialised and the document opened on the first input and kept for the later
// ones; what belongs to one input is the finder made on top of it.
Fixture& Shared()
{
    static Fixture fixture = [] {
        Fixture f;
        QSInitRecord record{kQSInitRecordSize, 0, nullptr, nullptr, 0, nullptr, nullptr};
        Check(QSLibraryInit(&record) == 0);
        GlyphPage page;
        // show.font indexes this list. The descendant reference 8 must stay the number of the
        // first extra object, 5 plus the three fonts, so adding a font here means changing it.
        page.fonts = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding "
                      "/WinAnsiEncoding /Differences [1 /fi 2 /fl] >> >>",
                      "<< /Type /Font /Subtype /Type0 /BaseFont /Ident /Encoding /Identity-H /DescendantFonts [8 0 R] >>"};
        page.extra = {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ident /CIDSystemInfo << /Registry (Adobe) "
                      "/Ordering (Identity) /Supplement 0 >> /DW 600 >>"};
        const std::string pdf = GlyphPagePdf(page);
        QSMemFileSysPut("words.pdf", std::vector<uint8_t>(pdf.begin(), pdf.end()));
        char path[] = "words.pdf";
        Check(QSGuarded([&] {
                  f.doc = PDDocOpen(path, QSMemFileSys(), nullptr, 1);
                  f.kit = new GlyphRunKit(f.doc, page);
              }) == 0);
        return f;
    }();
    return fixture;
}

// Upright, a quarter turn, a half turn, doubled, a turn of 30 degrees and a slant.
const double kMatrices[][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {2, 0, 0, 2}, {0.866, 0.5, -0.5, 0.866},
                               {1, 0, 0.3, 1}};
const char kLetters[] = "abcdefghijklmnopqrstuvwxyz 0123456789.,-;:'\"()\r\001\002 ";

// The vertical axis grows upwards, so top takes the largest v. For a turned quadrilateral the
// result is larger than the shape itself, which makes the check below looser.
QSFixedRect Bound(const QSFixedQuad& q)
{
    QSFixedRect r{q.p1.h, q.p1.v, q.p1.h, q.p1.v};
    for (const QSFixedPoint& p : {q.p2, q.p3, q.p4}) {
        r.left = p.h < r.left ? p.h : r.left;
        r.right = p.h > r.right ? p.h : r.right;
        r.top = p.v > r.top ? p.v : r.top;
        r.bottom = p.v < r.bottom ? p.v : r.bottom;
    }
    return r;
}

// The word's box lies in the union of the run rectangles it meets (a few
// units of rounding allowed).
void CheckInside(const QSFixedRect& box, const std::vector<QSFixedRect>& runs)
{
    // Eight units of 1/65536 point, in 64 bits so that adding it to an edge near the QSFixed
    // limits cannot overflow.
    const int64_t slack = 8;
    bool any = false;
    int64_t left = 0, right = 0, top = 0, bottom = 0;
    for (const QSFixedRect& r : runs) {
        if (r.right + slack < box.left || box.right + slack < r.left || r.top + slack < box.bottom ||
            box.top + slack < r.bottom)
            continue;
        // The first run met seeds the bounds; starting from the zeros would stretch the union to
        // the origin.
        if (!any) {
            left = r.left, right = r.right, top = r.top, bottom = r.bottom;
            any = true;
        }
        left = r.left < left ? r.left : left;
        right = r.right > right ? r.right : right;
        top = r.top > top ? r.top : top;
        bottom = r.bottom < bottom ? r.bottom : bottom;
    }
    Check(any);
    Check(box.left >= left - slack && box.right <= right + slack && box.bottom >= bottom - slack &&
          box.top <= top + slack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& fixture = Shared();
    Reader in{data, size};
    // The lowest bit of the first input byte picks the mode: set, runs are altered after the kit
    // made them; clear, the boxes are checked.
    const bool wild = in.Byte() & 1;
    PDWordFinder finder = nullptr;
    std::vector<QSFixedRect> rects;
    const QSErrorCode code = QSGuarded([&] {
        finder = PDWordFinderNew(fixture.doc, nullptr, nullptr, nullptr, 0, 0, nullptr);
        // Left, top, right, bottom at their extremes: words outside the clip box are not listed,
        // and here none may be lost that way.
        finder->clip = QSFixedRect{kQSFixedMin, kQSFixedMax, kQSFixedMax, kQSFixedMin};
        fixture.kit->AddDecodes(finder);
        for (int runs = 0; in.left() && runs < 300; ++runs) {
            const uint8_t op = in.Byte();
            if (op % 16 == 0) {
                PDWordFinderEndLine(finder);
                continue;
            }
            GlyphShow show;
            show.font = op % 3;
            show.size = 1 + in.Byte() % 40;
            const double* m = kMatrices[in.Byte() % 6];
            for (int i = 0; i < 4; ++i)
                show.tm[i] = m[i];
            show.tm[4] = in.Word() % 700;
            show.tm[5] = in.Word() % 800;
            show.tc = static_cast<int8_t>(in.Byte()) / 10.0;
            show.tw = static_cast<int8_t>(in.Byte()) / 10.0;
            show.tz = 50 + in.Byte() % 100;
            if (!wild) {
                // As pages show text: spacing never turns a glyph's advance
                // backwards (the narrowest glyphs are 0.18 em).
                const double least = -0.1 * show.size;
                // At size 10 the limit is -1: the narrowest glyph keeps 1.8 - 1 = 0.8 pt, and a
                // space of 2.5 pt that takes both limits keeps 0.5.
                show.tc = show.tc < least ? least : show.tc;
                show.tw = show.tw < least ? least : show.tw;
            }
            const int n = in.Byte() % 48;
            for (int i = 0; i < n; ++i) {
                const uint8_t b = in.Byte();
                // Three quarters of the byte values pick from the list, without its closing null;
                // those from 0xC0 up go in as they are. An odd length leaves the Type0 font half a
                // code.
                show.text += b < 0xC0 ? kLetters[b % (sizeof kLetters - 1)] : static_cast<char>(b);
            }
            PDGlyphRun* run = fixture.kit->Run(show);
            if (wild) {
                run->flags = static_cast<uint16_t>(in.Word() & 0x40F7);
                run->boxTop = static_cast<QSFixed>(in.Word() << 12);
                run->fontSize = static_cast<QSFixed>(in.Word() << 14);
                run->x0 = static_cast<QSFixed>(in.Word() << 16);
                if (run->count > 0) {
                    PDGlyphChar& c = run->chars[in.Byte() % run->count];
                    c.x = static_cast<QSFixed>(in.Word() << 16);
                    // One step is half a point, and the signed value lets advances run backwards.
                    c.advance = static_cast<QSFixed>(static_cast<int16_t>(in.Word()) << 15);
                    c.flags = in.Byte();
                }
                if (in.Byte() & 1)
                    run->count = static_cast<uint16_t>(run->count + 1 - (in.Byte() & 3)) & 0x3F;
                // A count of 0 lowered by one wraps to 63 under the mask; this brings it back to
                // the number of text bytes the run was made from.
                if (run->count > n)
                    run->count = static_cast<uint16_t>(n);
            } else {
                // Taken before the run is added, since the finder owns the run from then on.
                rects.push_back(Bound(run->quad));
            }
            PDWordFinderAddRun(finder, run);
        }
        // The words of a line are not listed until it ends, so the last line must be closed before
        // the results are read.
        PDWordFinderEndLine(finder);
        if (!wild) {
            const uint32_t words = PDWordFinderWordCount(finder);
            for (uint32_t i = 0; i < words; ++i) {
                const PDWordRec* word = PDWordFinderGetWord(finder, i);
                Check(word->count > 0 && word->count <= kPDWordMaxChars);
                Check(PDWordGetChars(finder, word) != nullptr);
                CheckInside(word->box, rects);
            }
        }
    });
    (void)code;
    // Reached after a raised error too; finder is still null if creation itself raised. Destroying
    // must give 0, because this finder is not the document's and nothing marked it busy.
    if (finder) {
        PDWordFinderFreeWords(finder, -1);
        Check(PDWordFinderDestroy(finder) == 0);
    }
    return 0;
}
