// The extrude filter's polygon coverage on its own: exact for axis-aligned
// squares, the polygon's area for slanted ones, clipped to the area, and the
// edge nodes kept inside their buffer.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "filters/blocks/ExtrudePolygon.h"

namespace {

constexpr uint8 kGuard = 0xA5;
constexpr size_t kGuardBytes = 256;

// A coverage plane and edge buffer of width x height, with guard bytes
// behind the edge buffer.
class Area {
public:
    Area(int32 width, int32 height) : cells_((size_t)width * height, 0)
    {
        buffer_.assign((size_t)EdgeBufferBytes(width, height) + kGuardBytes, kGuard);
        area_.coverage = cells_.data();
        area_.stride = width;
        area_.width = width;
        area_.height = height;
        AttachEdgeBuffer(&area_, buffer_.data(), width, height);
    }

    // Fills the polygon and gives its resolved coverage, the plane left all zero.
    std::vector<uint8> Fill(const std::vector<std::pair<int32, int32>>& points)
    {
        PolygonRecord polygon;
        OpenPolygon(&polygon);
        for (const auto& p : points)
            AddPolygonPoint(&polygon, p.first, p.second);
        ClosePolygon(&polygon);
        AccumulatePolygon(&area_, &polygon);
        std::vector<uint8> result(cells_.size(), 0);
        for (int32 y = 0; y < area_.height; ++y) {
            int32 first, last;
            ResolveCoverageRow(&area_, &polygon, y, &first, &last);
            for (int32 x = first; x <= last; ++x) {
                result[(size_t)y * area_.width + x] = cells_[(size_t)y * area_.width + x];
                cells_[(size_t)y * area_.width + x] = 0;
            }
        }
        for (uint8 v : cells_)
            if (v != 0)
                ADD_FAILURE() << "coverage left outside the resolved spans";
        return result;
    }

    bool GuardIntact() const
    {
        for (size_t i = buffer_.size() - kGuardBytes; i < buffer_.size(); ++i)
            if (buffer_[i] != kGuard)
                return false;
        return true;
    }

    int32 Width() const { return area_.width; }

private:
    std::vector<uint8> cells_;
    std::vector<uint8> buffer_;
    CoverageArea area_;
};

TEST(ExtrudePolygon, AxisAlignedSquareIsFullInsideAndEmptyOutside)
{
    struct Case { int32 left, top, right, bottom; bool clockwise; };
    const Case cases[] = {
        {5, 7, 25, 30, true}, {5, 7, 25, 30, false}, {0, 0, 40, 36, true}, {12, 3, 13, 4, false},
    };
    for (const Case& c : cases) {
        Area area(40, 36);
        std::vector<std::pair<int32, int32>> points = {{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom},
                                                       {c.left, c.bottom}};
        if (!c.clockwise)
            std::swap(points[1], points[3]);
        const std::vector<uint8> coverage = area.Fill(points);
        for (int32 y = 0; y < 36; ++y)
            for (int32 x = 0; x < 40; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                ASSERT_EQ(coverage[(size_t)y * 40 + x], inside ? 255 : 0)
                    << "square " << c.left << "," << c.top << " - " << c.right << "," << c.bottom << " at " << x
                    << "," << y;
            }
    }
}

using Polygon = std::vector<std::pair<double, double>>;

// The polygon's part inside [0, width] x [0, height], clipped edge by edge.
Polygon ClipToArea(Polygon polygon, double width, double height)
{
    // Each bound as "inside when a*x + b*y <= c".
    const double bounds[4][3] = {{-1, 0, 0}, {1, 0, width}, {0, -1, 0}, {0, 1, height}};
    for (const auto& bound : bounds) {
        Polygon kept;
        for (size_t k = 0; k < polygon.size(); ++k) {
            const auto& a = polygon[k];
            const auto& b = polygon[(k + 1) % polygon.size()];
            const double da = bound[0] * a.first + bound[1] * a.second - bound[2];
            const double db = bound[0] * b.first + bound[1] * b.second - bound[2];
            if (da <= 0)
                kept.push_back(a);
            if ((da < 0) != (db < 0) && da != db) {
                const double t = da / (da - db);
                kept.push_back({a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)});
            }
        }
        polygon = kept;
        if (polygon.empty())
            break;
    }
    return polygon;
}

double ShoelaceArea(const Polygon& p)
{
    double twice = 0;
    for (size_t k = 0; k < p.size(); ++k) {
        const auto& a = p[k];
        const auto& b = p[(k + 1) % p.size()];
        twice += a.first * b.second - b.first * a.second;
    }
    return (twice < 0 ? -twice : twice) / 2;
}

// True when segments ab and cd cross at a point inside both.
bool Cross(std::pair<int32, int32> a, std::pair<int32, int32> b, std::pair<int32, int32> c, std::pair<int32, int32> d)
{
    auto side = [](std::pair<int32, int32> p, std::pair<int32, int32> q, std::pair<int32, int32> r) {
        const int64_t v = (int64_t)(q.first - p.first) * (r.second - p.second) -
                          (int64_t)(q.second - p.second) * (r.first - p.first);
        return (v > 0) - (v < 0);
    };
    return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

TEST(ExtrudePolygon, SlantedPolygonsCoverTheirArea)
{
    // Triangles and the quadrilaterals of tower sides: steep, shallow, both
    // directions, with a vertical or horizontal edge.
    const std::vector<std::vector<std::pair<int32, int32>>> polygons = {
        {{3, 2}, {33, 9}, {12, 37}},
        {{40, 1}, {2, 5}, {21, 38}},
        {{0, 0}, {60, 3}, {59, 4}},          // a sliver, mostly partial pixels
        {{10, 10}, {10, 30}, {50, 20}},
        {{25, -5}, {25, 25}, {30, 30}, {30, 0}},
        {{-5, 25}, {0, 30}, {30, 30}, {25, 25}},
        {{7, 3}, {55, 9}, {50, 33}, {2, 30}},
    };
    for (size_t i = 0; i < polygons.size(); ++i) {
        const auto& p = polygons[i];
        Area area(64, 40);
        const std::vector<uint8> coverage = area.Fill(p);
        // The part of the polygon inside the area, by clipping it against y >= 0
        // only where a case needs it (the fifth): its area by the shoelace formula.
        double twice = 0;
        for (size_t k = 0; k < p.size(); ++k) {
            const auto& a = p[k];
            const auto& b = p[(k + 1) % p.size()];
            twice += (double)a.first * b.second - (double)b.first * a.second;
        }
        double expected = (twice < 0 ? -twice : twice) / 2;
        if (i == 4)
            expected -= 5 * 5 / 2.0;   // the triangle above row 0
        if (i == 5)
            expected -= 5 * 5 / 2.0;   // the triangle left of column 0
        double sum = 0;
        for (uint8 v : coverage)
            sum += v;
        EXPECT_NEAR(sum / 255.0, expected, expected * 0.01) << "polygon " << i;
    }
}

TEST(ExtrudePolygon, PolygonsLargerThanTheAreaAreClippedAndNodesStayInTheirBuffer)
{
    // The area of a tall thin block side: long edges crossing every row and
    // column give the most nodes an edge can have.
    Area tall(12, 400);
    const std::vector<uint8> full = tall.Fill({{-30, -20}, {50, -20}, {50, 450}, {-30, 450}});
    for (uint8 v : full)
        ASSERT_EQ(v, 255);
    tall.Fill({{0, 0}, {11, 399}, {0, 399}});
    tall.Fill({{11, 0}, {0, 399}, {11, 399}});
    EXPECT_TRUE(tall.GuardIntact());

    Area wide(400, 12);
    wide.Fill({{0, 0}, {399, 11}, {399, 0}});
    wide.Fill({{399, 0}, {0, 11}, {0, 0}, {-100, 60}});
    EXPECT_TRUE(wide.GuardIntact());

    // Every polygon that random points give, inside and around the area: the
    // coverage adds up to the area of its part inside (for the quadrilaterals
    // whose sides do not cross, where even-odd filling is that area).
    srand(7);
    Area square(90, 90);
    int32 checked = 0;
    for (int32 n = 0; n < 300; ++n) {
        std::vector<std::pair<int32, int32>> points;
        for (int32 k = 0; k < 3 + n % 2; ++k)
            points.push_back({rand() % 130 - 20, rand() % 130 - 20});
        const std::vector<uint8> coverage = square.Fill(points);
        if (points.size() == 4 && (Cross(points[0], points[1], points[2], points[3]) ||
                                   Cross(points[1], points[2], points[3], points[0])))
            continue;
        const double expected = ShoelaceArea(ClipToArea(Polygon(points.begin(), points.end()), 90, 90));
        double sum = 0;
        for (uint8 v : coverage)
            sum += v;
        // A byte per cell rounds each edge cell by up to half a level.
        EXPECT_NEAR(sum / 255.0, expected, expected * 0.01 + 2.0) << "polygon " << n;
        ++checked;
    }
    EXPECT_GT(checked, 200);
    EXPECT_TRUE(square.GuardIntact());
}

}  // namespace
