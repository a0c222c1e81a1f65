// Shear's wrap mode through the real module: each row repeats as tiles, so
// that sampling across the last column blends it with the first; the same
// bytes on every worker count; a cancel stops the run at once. Shear
// resamples bicubic whatever the host's setting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/WrappedModel.h"
#include "host/Descriptors.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

constexpr OSType keyPoints = FourCC("ShrP");
constexpr OSType keyUndefined = FourCC("UndA");
constexpr OSType wrapAround = FourCC("WrpA");
constexpr OSType repeatEdge = FourCC("RptE");

class SkewWrap : public ::testing::Test {
protected:
    ModuleHarness harness{"skew.dll"};
    std::vector<Handle> handles;

    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
    void TearDown() override
    {
        for (Handle h : handles)
            DisposeHandle(h);
    }

    // Points (x units, editor row) and the edge mode.
    RunReport RunScripted(HostImage& image, const std::vector<std::pair<double, double>>& points, OSType undefined,
                          RunOptions options = RunOptions())
    {
        DescriptorList list;
        std::vector<DescriptorObject> elements;
        for (const auto& p : points) {
            DescriptorObject o;
            o.classCode = classPoint;
            o.members.AddFloat(keyHorizontal, p.first).AddFloat(keyVertical, p.second);
            elements.push_back(o);
        }
        list.AddList(keyPoints, elements);
        list.AddEnumerated(keyUndefined, keyUndefined, undefined);
        Handle h = DescriptorListToHandle(list);
        handles.push_back(h);
        options.parameters = h;
        return harness.Run(image, options);
    }
};

// Two points at x units make every row take the pixel x x height / 128
// pixels to its left.
TEST_F(SkewWrap, ShiftsAcrossTheEdgesMatchAWrappedModel)
{
    struct Case {
        const char* what;
        int32 width, height;
        int16 mode, planes;
        double units;
    } const cases[] = {
        {"RGB, half a pixel", 37, 64, plugInModeRGBColor, 3, 1.0},
        {"RGB, half a pixel, several bands", 53, 512, plugInModeRGBColor, 3, 0.125},
        {"grey, three quarters right", 29, 64, plugInModeGrayScale, 1, -1.5},
        {"CMYK, a pixel and a half", 31, 128, plugInModeCMYKColor, 4, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeImage(c.width, c.height, c.mode, c.planes, 0, 29);
        const HostImage before = image;
        ASSERT_EQ(RunScripted(image, {{c.units, 0}, {c.units, 128}}, wrapAround).result, 0);
        const double dx = -c.units * c.height / 128;
        ExpectWrappedModel(before, image, interpolationBicubic, [&](int32, int32, double& y, double& x) {
            y = 0;
            x = dx;
        });
    }
}

// Half a pixel left of column 0: Catmull-Rom over the last two columns and
// the first two, 200 200 0 200, gives 87.5; repeated edges give 0 0 0 200.
TEST_F(SkewWrap, TheFirstColumnBlendsWithTheLast)
{
    struct Case {
        OSType undefined;
        int32 low, high;
    } const cases[] = {{wrapAround, 87, 88}, {repeatEdge, 0, 0}};
    for (const Case& c : cases) {
        HostImage image = MakeImage(10, 64, plugInModeGrayScale, 1, 0, 1);
        for (int32 y = 0; y < 64; ++y)
            for (int32 x = 0; x < 10; ++x)
                image.at(x, y)[0] = x == 0 ? 0 : 200;
        ASSERT_EQ(RunScripted(image, {{1, 0}, {1, 128}}, c.undefined).result, 0);
        for (int32 y = 0; y < 64; ++y) {
            EXPECT_GE(image.at(0, y)[0], c.low) << "row " << y;
            EXPECT_LE(image.at(0, y)[0], c.high) << "row " << y;
        }
    }
}

TEST_F(SkewWrap, EveryWorkerCountGivesTheSameBytes)
{
    const std::vector<std::pair<double, double>> curve = {{-20.3, 1}, {7.7, 40}, {-3.1, 90}, {31.9, 128}};
    for (OSType undefined : {wrapAround, repeatEdge}) {
        SCOPED_TRACE(undefined == wrapAround ? "wrap" : "repeat edge");
        const HostImage source = MakeRgb(301, 420, 5);
        HostImage first;
        for (int32 workers : {1, 2, 3, 8}) {
            HostImage image = source;
            RunOptions options;
            options.workers = workers;
            ASSERT_EQ(RunScripted(image, curve, undefined, options).result, 0);
            if (workers == 1)
                first = image;
            else
                ASSERT_TRUE(image.pixels == first.pixels) << workers << " workers";
        }
    }
}

// A cancel answered at the k-th poll ends the run with no further poll and
// at most one more band of rows: every band polls at least once, and again
// after each group of rows the host's thread filters (at least one), so the
// 3000 rows (over a dozen bands) poll more often than the largest k.
TEST_F(SkewWrap, CancelStopsAtThePollThatAnswers)
{
    for (int32 workers : {1, 4})
        for (int32 k : {1, 2, 3, 9, 25}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, cancel at poll " << k);
            HostImage image = MakeRgb(1500, 3000, 3);
            RunOptions options;
            options.workers = workers;
            options.cancelFromCall = k;
            const RunReport report = RunScripted(image, {{10, 0}, {-10, 128}}, wrapAround, options);
            EXPECT_EQ(report.result, resultAlreadyReported);
            EXPECT_EQ(report.cancelChecks, k);
            EXPECT_LE(report.outRequests.size(), (size_t)k);
        }
}

}  // namespace
