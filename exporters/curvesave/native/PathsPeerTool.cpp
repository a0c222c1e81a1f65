// Writes a paths file for the Ghostscript check (peers.sh): pseudo-random
// closed and open subpaths on a page, through the writer with the module's
// line table, beside a plain PostScript program drawn straight from the
// same records in double precision, and prints the paths' bounding box
// computed from the records (Bezier extremes included) in points.
//
//     paths_peer_tool <seed> <out.dl> <model.ps>
#include "exporters/curvesave/PathsWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds one random block of path records and sends it down two roads that should draw the same
// picture. While main generates the knots it also writes the model program and widens the bounding
// box; afterwards the finished block goes through the writer into the second file. The shared
// state is the record vector and the page size, 612 by 792 points on both sides. The exit status
// is 2 for wrong arguments or a file that can't be opened, 1 when the writer or the walk fails,
// and 0 with the box printed.
const std::map<int, std::string> kLines = {
    {17002, "%%Title: ("}, {17003, ")"}, {17004, "%%BoundingBox: "}, {17005, "%%HiResBoundingBox: "},
    {17006, "%DL3_Cropmarks: "}, {17010, "%!PS-Corvane-2.0"}, {17011, "%%Creator: Corvane Lumora(TM) Riz Udod Orared 3.0"},
    {17020, "%%DocumentProcSets: Corvane_Delinea_1.1 0 0"}, {17021, "%%ColorUsage: Black&White"},
    {17030, "%%DocumentPreview: None"}, {17031, "%%EndComments"}, {17032, "%%EndProlog"}, {17033, "%%BeginSetup"},
    {17034, "Corvane_Delinea_1.1 begin"}, {17035, "n"}, {17036, "%%EndSetup"}, {17037, "0.0 0.0 0.0 1.0 k"},
    {17038, "0 i 0 J 0 j 1 w 4 M []0 d"}, {17039, "%%Note:"}, {17050, "%%Trailer"}, {17051, "%%EOF"},
};

const char* Line(void*, int id, char* buffer, size_t size)
{
    auto it = kLines.find(id);
    if (it == kLines.end())
        return nullptr;
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return buffer;
}

int16_t ToFile(void* context, const void* bytes, uint32_t count)
{
    // A short write counts as an error, which the writer then keeps and reports through error().
    return std::fwrite(bytes, 1, count, static_cast<FILE*>(context)) == count ? 0 : -20;
}

void Put(std::vector<uint8_t>& out, int selector, const int32_t* fields)
{
    // Selector and fields go out high byte first, 2 + 6 * 4 = 26 bytes, so fields must point to
    // six values.
    out.push_back((uint8_t)(selector >> 8));
    out.push_back((uint8_t)selector);
    for (int i = 0; i < 6; ++i)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back((uint8_t)(fields[i] >> s));
}

struct Pt { double x, y; };

// Extremes of a cubic along one axis: its end points and the roots of its derivative.
void CubicRange(double p0, double p1, double p2, double p3, double& lo, double& hi)
{
    lo = std::min(lo, std::min(p0, p3));
    hi = std::max(hi, std::max(p0, p3));
    // These are the coefficients of the derivative divided by 3, as a*t*t + b*t + c; the factor
    // doesn't move the roots.
    double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
    auto at = [&](double t) {
        double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    auto consider = [&](double t) {
        // Roots outside the open interval lie off the drawn curve, and the end points are already
        // counted.
        if (t > 0 && t < 1) {
            lo = std::min(lo, at(t));
            hi = std::max(hi, at(t));
        }
    };
    // Without a square term the derivative is a line, and dividing by 2a would fail. For 0, 1, 1,
    // 0: a = 0, b = -2, c = 1, so t = 0.5 and the extreme is 0.75.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12)
            consider(-c / b);
        return;
    }
    double d = b * b - 4 * a * c;
    // No real root means the curve is monotone on this axis and its end points suffice.
    if (d < 0)
        return;
    consider((-b + std::sqrt(d)) / (2 * a));
    consider((-b - std::sqrt(d)) / (2 * a));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <seed> <out.dl> <model.ps>\n", argv[0]);
        return 2;
    }
    // The same seed gives the same file; the + 1 keeps seed 0 from starting at state 0.
    uint32_t state = (uint32_t)std::strtoul(argv[1], nullptr, 10) * 2654435761u + 1;
    auto next = [&] { state = state * 1103515245u + 12345u; return (state >> 8) & 0xFFFFFF; };
    const int32_t width = 612 << 16, height = 792 << 16;
    const double W = 612, H = 792;

    std::vector<uint8_t> records;
    FILE* model = std::fopen(argv[3], "wb");
    if (!model)
        return 2;
    std::fprintf(model, "%%!PS\n0 setflat 1 setlinewidth 0 setlinejoin 0 setlinecap 4 setmiterlimit\n");
    // Inverted bounds, so the first segment replaces all four.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int sub = 0; sub < 4; ++sub) {
        const bool closed = sub % 2 == 0;
        const int knots = 2 + (int)(next() % 4);
        // The walk reads the knot count from the field's high half: 3 << 16 is stored as 00 03 00
        // 00.
        int32_t count[6] = {knots << 16, 0, 0, 0, 0, 0};
        Put(records, closed ? 0 : 3, count);
        std::vector<Pt> pre, anchor, leave;
        for (int k = 0; k < knots; ++k) {
            // Fractions 0.1 .. 0.9 of the page; a third of the knots are corners.
            int32_t f[6];
            for (int i = 0; i < 6; ++i)
                f[i] = (int32_t)(0.1 * 16777216) + (int32_t)(next() % (uint32_t)(0.8 * 16777216));
            // Both controls move onto the anchor, which makes the writer use its shorter operators
            // as well.
            if (next() % 3 == 0) {
                f[0] = f[2]; f[1] = f[3]; f[4] = f[2]; f[5] = f[3];
            }
            // Linking alters just the selector and the operator's letter case, so the model has no
            // use for it.
            const bool linked = next() % 2;
            Put(records, closed ? (linked ? 1 : 2) : (linked ? 4 : 5), f);
            // The model in double: h across, v down from the top.
            auto page = [&](int32_t v, int32_t h) { return Pt{h / 16777216.0 * W, (1 - v / 16777216.0) * H}; };
            pre.push_back(page(f[0], f[1]));
            anchor.push_back(page(f[2], f[3]));
            leave.push_back(page(f[4], f[5]));
        }
        std::fprintf(model, "%.6f %.6f moveto\n", anchor[0].x, anchor[0].y);
        // The model uses curveto throughout; with both controls on their anchors it traces the
        // straight line the writer puts as L or l.
        auto segment = [&](int a, int b) {
            std::fprintf(model, "%.6f %.6f %.6f %.6f %.6f %.6f curveto\n", leave[a].x, leave[a].y, pre[b].x, pre[b].y,
                         anchor[b].x, anchor[b].y);
            CubicRange(anchor[a].x, leave[a].x, pre[b].x, anchor[b].x, minX, maxX);
            CubicRange(anchor[a].y, leave[a].y, pre[b].y, anchor[b].y, minY, maxY);
        };
        for (int k = 1; k < knots; ++k)
            segment(k - 1, k);
        if (closed) {
            // Drawn explicitly because the way back may be curved; closepath then only joins the
            // ends.
            segment(knots - 1, 0);
            std::fprintf(model, "closepath\n");
        }
        std::fprintf(model, "stroke\n");
    }
    std::fprintf(model, "showpage\n");
    std::fclose(model);

    FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 2;
    paths::Writer writer(paths::TextSink{out, ToFile}, paths::StringTable{nullptr, Line});
    writer.WriteHeader(width, height, "peer.dl");
    paths::Failure failure = paths::WritePathRecords(writer, records.data(), records.size(), width, height);
    writer.WriteTrailer();
    std::fclose(out);
    // The trailer is written after the walk has answered, so its errors show in writer.error()
    // alone.
    if (failure != paths::Failure::None || writer.error() != 0)
        return 1;
    std::printf("%.4f %.4f %.4f %.4f\n", minX, minY, maxX, maxY);
    return 0;
}
