// scenegen FOLDER: writes the end-to-end scenes of the scene test parser,
// each as NAME.scene (its script) and NAME.pdf (the same page as a PDF
// twin for the peer renderers), and lists the names on standard output.
//   scenegen FOLDER --bench: the benchmark's path page and text page instead.
// Positions and sizes are multiples of 12 points, so that image pixels and
// pattern cells fall on whole pixels at 72, 150 and 300 dpi.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdflib/tests/PdfBuilder.h"

namespace {

// Four decimals, then trailing zeros and a bare point dropped: 100 becomes 100.0000 and then 100.
// The point that %.4f writes stops the loop, so zeros of the whole part stay. A tiny negative such
// as -0.00001 rounds to -0.0000 and would end as -0, so it is written as 0.
std::string Num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

std::string Nums(const std::vector<double>& values)
{
    std::string s;
    for (double v : values) s += (s.empty() ? "" : " ") + Num(v);
    return s;
}

// The calibrated spaces the scene parser makes (D65, gamma 2.2, sRGB primaries).
const char kCalGray[] = "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]";
// Each three numbers of the Matrix are the X, Y and Z of one primary. The three X values add up to
// the white point: 0.4124 + 0.3576 + 0.1805 = 0.9505.
const char kCalRGB[] =
    "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 "
    "0.1192 0.1805 0.0722 0.9505] >>]";
const char kLab[] = "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]";

// One page written twice: script lines for the module, content for the PDF.
class Scene {
public:
    Scene(double width, double height) : width_(width), height_(height) {}

    // An operator with numeric operands, the same in both.
    // The port has one current colour for fills and strokes: the twin sets
    // both of its own.
    Scene& Op(const std::string& op, const std::vector<double>& values = {})
    {
        // The script puts the operator first, PDF puts it last: Op("w", {4}) gives "w 4" and "4
        // w".
        std::string pdf = (values.empty() ? "" : Nums(values) + " ") + op;
        // A colour goes out twice in the twin, for fills and for strokes: g with 0.3 becomes "0.3
        // g 0.3 G". Without the second half, strokes in the twin would stay black.
        if (op == "g" || op == "rg" || op == "k") pdf += " " + Nums(values) + " " + (op == "rg" ? "RG" : op == "g" ? "G" : "K");
        Emit(op + (values.empty() ? "" : " " + Nums(values)), pdf);
        return *this;
    }
    Scene& Rect(double x, double y, double w, double h) { return Op("re", {x, y, w, h}); }
    // The script takes the phase first and then however many lengths follow: Dash(0, {12, 6})
    // gives "d 0 12 6" and "[12 6] 0 d". No lengths give "[] 0 d", a solid line again.
    Scene& Dash(double phase, const std::vector<double>& lengths)
    {
        std::vector<double> all = {phase};
        all.insert(all.end(), lengths.begin(), lengths.end());
        Emit("d " + Nums(all), "[" + Nums(lengths) + "] " + Num(phase) + " d");
        return *this;
    }
    Scene& Calibrated(const std::string& space, const std::vector<double>& values)
    {
        const std::string name = space == "calgray" ? "CG" : space == "calrgb" ? "CR" : "LB";
        // Whatever is neither calgray nor calrgb is taken as Lab. Registering the space here makes
        // Pdf() list it under the name the content uses; a repeat stores the same definition
        // again.
        spaces_[name] = space == "calgray" ? kCalGray : space == "calrgb" ? kCalRGB : kLab;
        Emit(space + " " + Nums(values), "/" + name + " cs " + Nums(values) + " sc /" + name + " CS " + Nums(values) + " SC");
        return *this;
    }
    // An image in the unit square of the CTM, as hex samples.
    Scene& Image(const std::string& space, int w, int h, int bpc, const std::string& hex, const std::string& lookup = "")
    {
        std::string cs;
        // Each branch sets the colour space entry of the twin's inline image. For idx the highest
        // index comes from the table's length at six digits an entry: "ff8000 0080ff 20c040" has
        // 20 characters, 20 / 6 = 3 entries, highest index 2. Single spaces between entries are
        // lost in the division up to six entries; a longer table must be written without them. A
        // mask has no colour space and takes the current fill colour.
        if (space == "gray") cs = "/CS /G";
        else if (space == "rgb") cs = "/CS /RGB";
        else if (space == "cmyk") cs = "/CS /CMYK";
        else if (space == "idx") cs = "/CS [/I /RGB " + std::to_string(lookup.size() / 6 - 1) + " <" + lookup + ">]";
        else if (space == "mask") cs = "/IM true";
        else {
            const std::string name = space == "calrgb" ? "CR" : "LB";
            spaces_[name] = space == "calrgb" ? kCalRGB : kLab;
            cs = "/CS /" + name;
        }
        // Both outputs carry the same hex text. The AHx filter skips the spaces in it and ends at
        // the ">". Rows start on a whole byte, so a 4 pixel row at 1 bit takes one byte and uses
        // its upper four bits.
        Emit("img " + space + " " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpc) + " <" +
                 hex + ">" + (lookup.empty() ? "" : " <" + lookup + ">"),
             "BI /W " + std::to_string(w) + " /H " + std::to_string(h) + " /BPC " + std::to_string(bpc) + " " + cs +
                 " /F /AHx ID " + hex + "> EI");
        return *this;
    }
    // Pattern cell n: the commands until EndTile draw it.
    Scene& Tile(int n, bool coloured, double xStep, double yStep)
    {
        Emit("tile " + std::to_string(n) + (coloured ? " coloured " : " uncoloured ") + Nums({xStep, yStep}), "");
        // From here Emit sends PDF text to this cell instead of the page. One number is held, so
        // tiles cannot nest, and each Tile needs its EndTile before the page goes on.
        tile_ = n;
        // Starts the cell empty, so using a number again replaces the earlier cell in the twin.
        tiles_[n] = {coloured, xStep, yStep, ""};
        return *this;
    }
    Scene& EndTile()
    {
        tile_ = -1;
        Emit("endtile", "");
        return *this;
    }
    Scene& Pattern(int n, const std::vector<double>& rgb = {})
    {
        // Colour values go with a tile made uncoloured, and none with a coloured one; nothing here
        // checks that the two agree. The twin sets the fill side alone, so patterns are for
        // filling.
        if (rgb.empty()) {
            Emit("pat " + std::to_string(n), "/Pattern cs /P" + std::to_string(n) + " scn");
        } else {
            spaces_["PU"] = "[/Pattern /DeviceRGB]";
            Emit("pat " + std::to_string(n) + " " + Nums(rgb), "/PU cs " + Nums(rgb) + " /P" + std::to_string(n) + " scn");
        }
        return *this;
    }
    // A line of text in one of the standard fonts, in its own encoding.
    Scene& Text(const std::string& font, double size, double x, double y, const std::string& text)
    {
        std::string hex;
        char digits[3];
        // The unsigned char keeps bytes above 7f at two digits. Hex also spares escaping
        // parentheses and backslashes in the PDF string.
        for (unsigned char ch : text) std::snprintf(digits, sizeof digits, "%02x", ch), hex += digits;
        // The name is made before the insertion, so the first font is F0 and the next new one F1.
        // For a font already in the map it is dropped and the stored name is used.
        const std::string name = "F" + std::to_string(fonts_.size());
        if (!fonts_.count(font)) fonts_[font] = name;
        Emit("Tf " + font + " " + Num(size), "");
        Emit("Tj " + Nums({x, y}) + " <" + hex + ">",
             "BT /" + fonts_[font] + " " + Num(size) + " Tf " + Nums({x, y}) + " Td <" + hex + "> Tj ET");
        return *this;
    }

    std::string Script() const
    {
        return "%SCENE\nbox 0 0 " + Num(width_) + " " + Num(height_) + "\n" + script_;
    }
    // Builds the file from what the calls gathered and changes no member. Objects refer to each
    // other as "@" and a number, so an object is added before the text that names it: the cells,
    // then the contents, then the page.
    std::string Pdf() const
    {
        PdfObjects objects;
        std::string resources = "<< ";
        if (!spaces_.empty()) {
            resources += "/ColorSpace << ";
            for (const auto& space : spaces_) resources += "/" + space.first + " " + space.second + " ";
            resources += ">> ";
        }
        if (!fonts_.empty()) {
            resources += "/Font << ";
            for (const auto& font : fonts_)
                resources += "/" + font.second + " << /Type /Font /Subtype /Type1 /BaseFont /" + font.first + " >> ";
            resources += ">> ";
        }
        if (!tiles_.empty()) {
            resources += "/Pattern << ";
            for (const auto& tile : tiles_) {
                const TileText& t = tile.second;
                // The box is as large as the steps, so cells meet without gap or overlap. The
                // cell's own resources are empty: what is drawn between Tile and EndTile must do
                // without fonts, patterns and named colour spaces.
                const int object = objects.addStream(
                    "/Type /Pattern /PatternType 1 /PaintType " + std::string(t.coloured ? "1" : "2") +
                        " /TilingType 1 /BBox [0 0 " + Nums({t.xStep, t.yStep}) + "] /XStep " + Num(t.xStep) +
                        " /YStep " + Num(t.yStep) + " /Resources << >>",
                    t.content);
                resources += "/P" + std::to_string(tile.first) + " @" + std::to_string(object) + " ";
            }
            resources += ">> ";
        }
        resources += ">>";
        const int contents = objects.addStream("", content_);
        const int page = objects.add("<< /Type /Page /Parent @0 /MediaBox [0 0 " + Nums({width_, height_}) +
                                     "] /Resources " + resources + " /Contents @" + std::to_string(contents) + " >>");
        const int pages = objects.add("<< /Type /Pages /Kids [@" + std::to_string(page) + "] /Count 1 >>");
        std::string body = objects.body(page);
        // Page and page tree name each other, so the page is first added with @0 as its parent and
        // corrected once the tree has its number. Parent stands ahead of the other references,
        // which makes the first match the right one.
        body.replace(body.find("@0"), 2, "@" + std::to_string(pages));
        objects.set(page, body);
        objects.catalog("/Pages @" + std::to_string(pages));
        return objects.build("1.4");
    }

private:
    struct TileText {
        bool coloured;
        double xStep, yStep;
        std::string content;
    };
    // Every command reaches the script in call order. An empty pdf means the twin needs nothing at
    // this point, as with tile and endtile, whose effect is built in Pdf().
    void Emit(const std::string& line, const std::string& pdf)
    {
        script_ += line + "\n";
        if (pdf.empty()) return;
        if (tile_ >= 0)
            tiles_[tile_].content += pdf + "\n";
        else
            content_ += pdf + "\n";
    }
    double width_, height_;
    std::string script_, content_;
    // Resource name to the colour space's PDF definition.
    std::map<std::string, std::string> spaces_;
    std::map<int, TileText> tiles_;
    std::map<std::string, std::string> fonts_;  // base font name -> resource name
    // The cell being recorded, or -1 while commands go to the page.
    int tile_ = -1;
};

// Curves approximating a circle (four Beziers).
void Circle(Scene& s, double cx, double cy, double r)
{
    // The usual control distance for a quarter circle, 4/3 (sqrt 2 - 1) of the radius: 26.51 for a
    // radius of 48. The path runs anticlockwise from the rightmost point and is left for the
    // caller to fill, stroke or clip with.
    const double k = 0.5523 * r;
    s.Op("m", {cx + r, cy});
    s.Op("c", {cx + r, cy + k, cx + k, cy + r, cx, cy + r});
    s.Op("c", {cx - k, cy + r, cx - r, cy + k, cx - r, cy});
    s.Op("c", {cx - r, cy - k, cx - k, cy - r, cx, cy - r});
    s.Op("c", {cx + k, cy - r, cx + r, cy - k, cx + r, cy});
    s.Op("h");
}

std::map<std::string, Scene> Scenes()
{
    std::map<std::string, Scene> scenes;
    {
        Scene s(288, 288);
        // Two rings drawn the same way round: nonzero fills the hole, even-odd not.
        s.Op("rg", {0.8, 0.1, 0.1});
        s.Rect(24, 144, 96, 96).Rect(48, 168, 48, 48).Op("f");
        s.Op("rg", {0.1, 0.2, 0.8});
        s.Rect(168, 144, 96, 96).Rect(192, 168, 48, 48).Op("f*");
        s.Op("g", {0.3});
        Circle(s, 72, 72, 48);
        s.Op("f");
        s.Op("k", {0, 0.6, 1, 0});
        s.Op("m", {168, 24}).Op("c", {192, 144, 240, 0, 264, 120}).Op("l", {264, 24}).Op("h").Op("f");
        scenes.emplace("fills", s);
    }
    {
        Scene s(288, 288);
        s.Op("w", {4}).Op("rg", {0, 0, 0});
        for (int cap = 0; cap < 3; ++cap)
            s.Op("J", {(double)cap}).Op("m", {36, 240 - 36.0 * cap}).Op("l", {132, 240 - 36.0 * cap}).Op("S");
        s.Op("J", {0});
        // Narrow spikes, 12 points to each side and 96 high. Their miter is 96.75 / 12 = 8.06 line
        // widths long, under PDF's default limit of 10, so join 0 still comes to a point.
        for (int join = 0; join < 3; ++join)
            s.Op("j", {(double)join})
                .Op("m", {156 + 36.0 * join, 156})
                .Op("l", {168 + 36.0 * join, 252})
                .Op("l", {180 + 36.0 * join, 156})
                .Op("S");
        // The miter here is 96.75 / 48 = 2.016 line widths, just over the limit of 2, so this
        // corner is cut to a bevel.
        s.Op("j", {0}).Op("M", {2}).Op("m", {36, 36}).Op("l", {84, 120}).Op("l", {132, 36}).Op("S");
        s.Op("rg", {0.1, 0.5, 0.1}).Dash(0, {12, 6}).Op("m", {156, 48}).Op("l", {264, 48}).Op("S");
        s.Dash(0, {}).Op("rg", {0.5, 0, 0.5}).Op("w", {4});
        Circle(s, 210, 96, 24);
        s.Op("S");
        scenes.emplace("strokes", s);
    }
    {
        Scene s(288, 288);
        s.Op("q").Rect(24, 24, 240, 120).Op("W").Op("n");
        s.Op("q");
        Circle(s, 144, 144, 96);
        s.Op("W").Op("n");
        // Fills the whole page, yet both clips hold: what shows is the lower half of the disc,
        // from y 48 to 144.
        s.Op("rg", {0.9, 0.5, 0}).Rect(0, 0, 288, 288).Op("f");
        s.Op("Q");
        // After the inner Q the rectangle alone clips, so this bar is cut off at y 144. The square
        // after the outer Q lies above that and shows whole.
        s.Op("rg", {0, 0.3, 0.6}).Rect(24, 24, 48, 240).Op("f");
        s.Op("Q");
        s.Op("rg", {0.5, 0.5, 0.5}).Rect(240, 216, 24, 48).Op("f");
        scenes.emplace("clips", s);
    }
    {
        Scene s(288, 288);
        // Opens a q that the caller closes with Q. The 48 point square gives a 4 by 4 image pixels
        // of 12 points, which is 25 device pixels at 150 dpi.
        auto place = [&](double x, double y) { s.Op("q").Op("cm", {48, 0, 0, 48, x, y}); };
        place(24, 216), s.Image("gray", 4, 4, 8, "00 40 80 ff 40 80 ff 00 80 ff 00 40 ff 00 40 80").Op("Q");
        place(96, 216), s.Image("rgb", 2, 2, 8, "ff0000 00ff00 0000ff ffff00").Op("Q");
        place(168, 216), s.Image("cmyk", 2, 2, 8, "ff000000 00ff0000 0000ff00 000000ff").Op("Q");
        place(24, 144), s.Image("idx", 4, 1, 8, "00 01 02 01", "ff8000 0080ff 20c040").Op("Q");
        place(96, 144), s.Image("calrgb", 2, 2, 8, "ff0000 808080 0000ff ffffff").Op("Q");
        // Samples spread over the Range: ff is 100 for L, a and b, 00 is -100 for a and b, and 80
        // lies close to 0 for them.
        place(168, 144), s.Image("lab", 2, 1, 8, "ff8080 80ff00").Op("Q");
        place(24, 48), s.Image("gray", 4, 4, 1, "50 a0 50 a0").Op("Q");
        s.Op("rg", {0.8, 0, 0.2});
        // A 0 bit paints in a mask: 60 is 0110 in its upper bits, so the first row paints its two
        // outer pixels.
        place(96, 48), s.Image("mask", 4, 4, 1, "60 90 90 60").Op("Q");
        s.Op("rg", {0, 0.4, 0.2});
        s.Op("q").Op("cm", {96, 0, 0, 48, 168, 48}), s.Image("mask", 8, 4, 1, "f0 0f f0 0f").Op("Q");
        scenes.emplace("images", s);
    }
    {
        Scene s(288, 288);
        s.Tile(0, true, 24, 24).Op("rg", {0.8, 0.2, 0}).Rect(0, 0, 12, 12).Op("f");
        s.Op("rg", {0, 0.2, 0.8}).Rect(12, 12, 12, 12).Op("f").EndTile();
        // Sets no colour of its own; Pattern(1, ...) below supplies it. Half of each cell is
        // filled over its full height, which makes vertical stripes 12 points wide.
        s.Tile(1, false, 24, 12).Rect(0, 0, 12, 12).Op("f").EndTile();
        s.Pattern(0).Rect(24, 144, 240, 120).Op("f");
        s.Pattern(1, {0.1, 0.6, 0.3}).Rect(24, 24, 240, 96).Op("f");
        scenes.emplace("patterns", s);
    }
    {
        Scene s(288, 288);
        const double a = 30 * M_PI / 180, c = std::cos(a), sn = std::sin(a);
        // Turns everything after it by 30 degrees anticlockwise about (144, 24); written out, the
        // matrix is 0.866 0.5 -0.5 0.866 144 24.
        s.Op("cm", {c, sn, -sn, c, 144, 24});
        s.Op("rg", {0.2, 0.4, 0.8}).Rect(0, 0, 120, 72).Op("f");
        s.Op("w", {4}).Op("rg", {0.8, 0.2, 0.2}).Op("m", {0, 96}).Op("l", {120, 96}).Op("l", {60, 150}).Op("h").Op("S");
        s.Op("g", {0.2});
        Circle(s, 24, 180, 20);
        s.Op("f");
        scenes.emplace("rotated", s);
    }
    {
        Scene s(432, 432);
        const char* fonts[] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica",
                               "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier",
                               "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};
        // The last two fonts have their own encodings, so the same kind of letters select symbols
        // there. The last baseline is 400 - 28 * 13 = 36.
        for (int i = 0; i < 14; ++i)
            s.Text(fonts[i], 18, 24, 400 - 28.0 * i, i < 12 ? "Hello, standard fonts 014" : "abcdefghij ABCD");
        scenes.emplace("fonts", s);
    }
    return scenes;
}

// The benchmark's pages: 400 polylines of 50 points and 1,500 filled curves.
std::map<std::string, Scene> BenchScenes()
{
    std::map<std::string, Scene> scenes;
    Scene plot(612, 792);
    unsigned seed = 12345;
    // A fixed seed and wrapping unsigned arithmetic give the same page on every run. Sixteen bits
    // over 65536 keep the value from 0 to just under 1.
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (double)((seed >> 8) & 0xFFFF) / 65536.0;
    };
    plot.Op("w", {0.5});
    for (int p = 0; p < 400; ++p) {
        // Braces evaluate their items from left to right, which keeps the sequence fixed; as plain
        // function arguments the calls could run in any order.
        plot.Op("rg", {next(), next(), next()});
        double x = 20 + next() * 572, y = 20 + next() * 752;
        plot.Op("m", {x, y});
        for (int i = 1; i < 50; ++i) {
            // Each step moves up to 20 points either way and is held 12 points inside the page
            // edge.
            x = std::fmin(600, std::fmax(12, x + (next() - 0.5) * 40));
            y = std::fmin(780, std::fmax(12, y + (next() - 0.5) * 40));
            plot.Op("l", {x, y});
        }
        plot.Op("S");
    }
    for (int p = 0; p < 1500; ++p) {
        plot.Op("rg", {next(), next(), next()});
        const double x = 20 + next() * 560, y = 20 + next() * 740, r = 4 + next() * 12;
        plot.Op("m", {x, y}).Op("c", {x + r, y + 2 * r, x + 2 * r, y - r, x + 2 * r, y + r}).Op("h").Op("f");
    }
    scenes.emplace("plot", plot);
    // 56 lines of 54 characters of Times-Roman: 3,024 glyphs.
    Scene text(612, 792);
    const std::string line = "The quick brown fox jumps over the lazy dog 0123456789";
    for (int i = 0; i < 56; ++i) text.Text("Times-Roman", 10, 36, 756 - 12.0 * i, line);
    scenes.emplace("text", text);
    return scenes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--bench") != 0)) {
        std::fprintf(stderr, "usage: scenegen FOLDER [--bench]\n");
        return 2;
    }
    const std::string folder = argv[1];
    try {
        // The map hands the scenes over sorted by name. A name is printed after both its files are
        // written, so on an error the names listed so far have their pairs.
        for (const auto& scene : argc == 3 ? BenchScenes() : Scenes()) {
            PdfBuilder::WriteFile(folder + "/" + scene.first + ".scene", scene.second.Script());
            PdfBuilder::WriteFile(folder + "/" + scene.first + ".pdf", scene.second.Pdf());
            std::printf("%s\n", scene.first.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
