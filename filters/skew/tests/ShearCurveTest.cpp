// The shear curve's arithmetic on its own: the spline against a
// floating-point natural spline, the row offsets, the reading of scripted
// points, and table bounds checked with guard pages.

#include <gtest/gtest.h>
#include <math.h>
#include <windows.h>

#include <vector>

#include "filters/skew/ShearCurve.h"

namespace {

// n entries ending exactly at an inaccessible page: a read or write past
// the end faults.
class Guarded {
public:
    explicit Guarded(int32 n) : n_(n)
    {
        const SIZE_T page = 4096;
        const SIZE_T bytes = ((n * sizeof(Fixed) + page - 1) / page) * page;
        base_ = (uint8*)VirtualAlloc(nullptr, bytes + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        VirtualProtect(base_ + bytes, page, PAGE_NOACCESS, &old);
        data_ = (Fixed*)(base_ + bytes) - n;
        for (int32 i = 0; i < n; ++i)
            data_[i] = 0;
    }
    ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
    Fixed* data() { return data_; }
    Fixed& operator[](int32 i) { return data_[i]; }

private:
    int32 n_;
    uint8* base_;
    Fixed* data_;
};

ShearCurve MakeCurve(const std::vector<double>& xs, const std::vector<int32>& ys)
{
    ShearCurve c;
    DefaultCurve(&c);
    c.count = (int16)xs.size();
    c.first = 0;
    c.last = (int16)(xs.size() - 1);
    for (size_t i = 0; i < xs.size(); ++i) {
        c.x[i] = (Fixed)lround(xs[i] * 65536.0);
        c.y[i] = ys[i];
    }
    return c;
}

// Natural cubic spline in doubles (second derivative zero at both ends),
// evaluated at every whole row of the points' span.
std::vector<double> ModelSpline(const ShearCurve& c)
{
    const int n = c.count;
    std::vector<double> x(n), y(n), m(n), a(n), b(n), d(n), r(n);
    for (int i = 0; i < n; ++i) {
        x[i] = c.x[i] / 65536.0;
        y[i] = c.y[i];
    }
    // Slopes m: 2 m0 + m1 = 3 s1; h_{j+1} m_{j-1} + 2 (h_j + h_{j+1}) m_j + h_j m_{j+1} = 3 (...); 2 m_{n-1} + m_{n-2} = 3 s_{n-1}.
    for (int j = 0; j < n; ++j) {
        if (j == 0) {
            a[j] = 0; d[j] = 2; b[j] = 1;
            r[j] = 3 * (x[1] - x[0]) / (y[1] - y[0]);
        } else if (j == n - 1) {
            a[j] = 1; d[j] = 2; b[j] = 0;
            r[j] = 3 * (x[j] - x[j - 1]) / (y[j] - y[j - 1]);
        } else {
            const double hl = y[j] - y[j - 1], hr = y[j + 1] - y[j];
            a[j] = hr; d[j] = 2 * (hl + hr); b[j] = hl;
            r[j] = 3 * (hr * (x[j] - x[j - 1]) / hl + hl * (x[j + 1] - x[j]) / hr);
        }
    }
    for (int j = 1; j < n; ++j) {
        const double w = a[j] / d[j - 1];
        d[j] -= w * b[j - 1];
        r[j] -= w * r[j - 1];
    }
    m[n - 1] = r[n - 1] / d[n - 1];
    for (int j = n - 2; j >= 0; --j)
        m[j] = (r[j] - b[j] * m[j + 1]) / d[j];
    std::vector<double> table(c.y[n - 1] + 1, 0.0);
    for (int k = 0; k + 1 < n; ++k) {
        const double e = y[k + 1] - y[k];
        for (int j = c.y[k]; j <= c.y[k + 1]; ++j) {
            const double t = (j - y[k]) / e, u = 1 - t;
            table[j] = x[k] * (1 + 2 * t) * u * u + m[k] * e * t * u * u + x[k + 1] * (3 - 2 * t) * t * t -
                       m[k + 1] * e * u * t * t;
        }
    }
    return table;
}

TEST(ShearCurve, SplinePassesThroughItsPointsAndMatchesANaturalSpline)
{
    const struct {
        const char* what;
        std::vector<double> xs;
        std::vector<int32> ys;
    } cases[] = {
        {"two points: a straight line", {-20, 40}, {1, 128}},
        {"three points", {0, 30, 0}, {0, 64, 128}},
        {"uneven spacing", {-64, 10.5, -3.25, 64, 0}, {1, 9, 40, 100, 128}},
        {"zigzag", {-40, 40, -40, 40, -40, 40, -40, 40}, {0, 18, 36, 54, 72, 90, 110, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShearCurve curve = MakeCurve(c.xs, c.ys);
        Fixed table[kCurveTableEntries] = {};
        Fixed slopes[kMaxCurvePoints];
        ComputeCurve(curve, table, kCurveTableEntries, slopes);
        for (int32 i = 0; i < curve.count; ++i)
            EXPECT_EQ(table[curve.y[i]], curve.x[i]) << "point " << i;
        const std::vector<double> model = ModelSpline(curve);
        for (int32 j = curve.y[0]; j <= kCurveRows; ++j)
            EXPECT_NEAR(table[j] / 65536.0, model[j], 0.02) << "row " << j;
        if (curve.y[0] == 1) {
            EXPECT_EQ(table[0], 0) << "rows before the first point are left alone";
        }
    }
}

TEST(ShearCurve, RowOffsetsScaleTheCurveToTheImageHeight)
{
    // A curve at the right edge moves every row right by half the height; the
    // default curve moves nothing.
    const int32 heights[] = {1, 2, 3, 50, 64, 100, 127, 128, 200, 256, 300, 4096};
    for (int32 h : heights) {
        SCOPED_TRACE(h);
        Fixed curveTable[kCurveTableEntries] = {};
        std::vector<Fixed> rows(h + 8, 12345);
        ShearCurve identity;
        DefaultCurve(&identity);
        BuildRowOffsets(identity, h, curveTable, rows.data());
        for (int32 i = 1; i <= h; ++i)
            ASSERT_EQ(rows[i], 0) << "row " << i;

        const ShearCurve edge = MakeCurve({64, 64}, {1, 128});
        BuildRowOffsets(edge, h, curveTable, rows.data());
        for (int32 i = 1; i <= h; ++i)
            ASSERT_EQ(rows[i], -h * 0x8000) << "row " << i;
    }
}

TEST(ShearCurve, SmallHeightsResampleTheEditorRowsLinearly)
{
    // A straight line from -64 at the top to +64 at the bottom: row i of an
    // image of height h sits at editor row 128 i / h.
    const ShearCurve line = MakeCurve({-64, 64}, {0, 128});
    for (int32 h : {5, 37, 100}) {
        SCOPED_TRACE(h);
        Fixed curveTable[kCurveTableEntries] = {};
        std::vector<Fixed> rows(h + 8, 0);
        BuildRowOffsets(line, h, curveTable, rows.data());
        for (int32 i = 1; i <= h; ++i) {
            const double editorRow = 128.0 * i / h;
            const double units = -64 + editorRow;
            EXPECT_NEAR(rows[i] / 65536.0, -units * h / 128.0, 0.01) << "row " << i;
        }
    }
}

TEST(ShearCurve, TablesAreNeverReadOrWrittenPastTheirEnds)
{
    // Heights dividing 0x800000 end exactly on the last editor row; the
    // largest heights scale the points to the limits of 16.16.
    const ShearCurve wild = MakeCurve({-64, 64, -64, 64, -64}, {0, 1, 2, 127, 128});
    const ShearCurve plain = MakeCurve({-64, 64}, {1, 128});
    for (int32 h : {1, 2, 4, 8, 16, 32, 64, 96, 127, 128, 129, 1000, 32767}) {
        SCOPED_TRACE(h);
        for (const ShearCurve* curve : {&wild, &plain}) {
            Guarded curveTable(kCurveTableEntries);
            Guarded rows(h + 8);
            BuildRowOffsets(*curve, h, curveTable.data(), rows.data());
            if (curve == &plain) {   // the last row takes the last point's offset
                EXPECT_NEAR(rows[h] / 65536.0, -h / 2.0, 1.1);
            }
        }
    }
}

TEST(ShearCurve, ScriptedPointsAreBroughtIntoTheEditorsShapeOrRefused)
{
    const double nan = NAN;
    const struct {
        const char* what;
        std::vector<double> xs, ys;
        bool accepted;
        std::vector<double> expectXs;   // units
        std::vector<int32> expectYs;
    } cases[] = {
        {"in order", {0, 10, 0}, {1, 64, 128}, true, {0, 10, 0}, {1, 64, 128}},
        {"unordered", {-5, 0, 7}, {128, 0, 30.9}, true, {0, 7, -5}, {0, 30, 128}},
        {"duplicate heights keep the first", {0, 3, 4, 0}, {0, 50, 50.5, 128}, true, {0, 3, 0}, {0, 50, 128}},
        {"out of range clamped", {-100, 200, 1}, {-7, 64, 1000}, true, {-64, 64, 1}, {0, 64, 128}},
        {"one point", {0}, {64}, false, {}, {}},
        {"all at one height", {0, 1, 2}, {128, 128, 200}, false, {}, {}},
        {"not a number", {0, nan, 0}, {1, 64, 128}, false, {}, {}},
        {"top not reached", {0, 0}, {20, 128}, false, {}, {}},
        {"bottom not reached", {0, 0}, {0, 100}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShearCurve curve = MakeCurve({9, 9}, {1, 128});
        const ShearCurve before = curve;
        const bool accepted = CurveFromScript(c.xs.data(), c.ys.data(), (int32)c.xs.size(), &curve);
        ASSERT_EQ(accepted, c.accepted);
        if (!accepted) {
            EXPECT_EQ(curve.count, before.count);
            EXPECT_EQ(curve.x[0], before.x[0]);
            continue;
        }
        EXPECT_TRUE(CurveIsValid(curve));
        ASSERT_EQ(curve.count, (int16)c.expectXs.size());
        EXPECT_EQ(curve.first, 0);
        EXPECT_EQ(curve.last, curve.count - 1);
        for (int32 i = 0; i < curve.count; ++i) {
            EXPECT_EQ(curve.x[i], (Fixed)(c.expectXs[i] * 65536)) << i;
            EXPECT_EQ(curve.y[i], c.expectYs[i]) << i;
        }
    }

    // More than 50: the first 50 count.
    std::vector<double> xs, ys;
    for (int32 i = 0; i < 49; ++i) {
        xs.push_back(i % 3);
        ys.push_back(i);
    }
    xs.push_back(5);
    ys.push_back(128);
    xs.push_back(6);
    ys.push_back(60.5);   // the 51st
    ShearCurve curve;
    ASSERT_TRUE(CurveFromScript(xs.data(), ys.data(), (int32)xs.size(), &curve));
    EXPECT_EQ(curve.count, 50);
    EXPECT_EQ(curve.y[49], 128);
    EXPECT_EQ(curve.x[49], 5 << 16);
}

}  // namespace
