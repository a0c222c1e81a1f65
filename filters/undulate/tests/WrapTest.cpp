// Wave's wrap mode through the real module: the image repeats as tiles, so
// that sampling across the last column or row blends it with the first; the
// same bytes on every worker count; a cancel stops the run at once.

#include <gtest/gtest.h>

#include <string>

#include "host/tests/WrappedModel.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

const int16 kMethods[] = {interpolationNearest, interpolationBilinear, interpolationBicubic};

class UndulateWrap : public ::testing::Test {
protected:
    ModuleHarness harness{"undulate.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport RunScripted(HostImage& image, const std::string& parameters, int16 interpolation,
                          RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(parameters);
        options.interpolation = interpolation;
        return harness.Run(image, options);
    }
};

// Square waves of wavelength 1 give every entry the low level: each
// generator shifts every pixel by -amplitude x scale / 128 pixels (scale
// 100 is 0.78125 of the amplitude), exactly in 16.16.
std::string SquareShift(int32 generators, int32 amplitude, int32 horizontalScale, int32 verticalScale)
{
    return "Wvtp=WvSq NmbG=" + std::to_string(generators) + " WLMn=1 WLMx=1 AmMn=" + std::to_string(amplitude) +
           " AmMx=" + std::to_string(amplitude) + " SclH=" + std::to_string(horizontalScale) +
           " SclV=" + std::to_string(verticalScale) + " UndA=WrpA RndS=7";
}

TEST_F(UndulateWrap, ShiftsAcrossTheEdgesMatchAWrappedModel)
{
    struct Case {
        int32 generators, amplitude, horizontalScale, verticalScale;
    } const cases[] = {
        {1, 1, 64, 1},     // half a pixel left
        {1, 1, 1, 64},     // half a pixel up
        {1, 3, 64, 64},    // a pixel and a half both ways
        {2, 5, 100, 50},   // 7.8125 left, 3.90625 up
    };
    struct Image {
        const char* what;
        int32 width, height;
        int16 mode, planes;
    } const images[] = {
        {"RGB over four tiles", 300, 270, plugInModeRGBColor, 3},
        {"grey in one tile", 41, 19, plugInModeGrayScale, 1},
        {"CMYK", 23, 37, plugInModeCMYKColor, 4},
    };
    for (const Case& c : cases)
        for (const Image& i : images)
            for (int16 method : kMethods) {
                const double dx = -c.generators * c.amplitude * c.horizontalScale / 128.0;
                const double dy = -c.generators * c.amplitude * c.verticalScale / 128.0;
                SCOPED_TRACE(::testing::Message() << "shift " << dx << ", " << dy << ", " << i.what << ", method "
                                                  << method);
                HostImage image = MakeImage(i.width, i.height, i.mode, i.planes, 0, 23);
                const HostImage before = image;
                ASSERT_EQ(RunScripted(image, SquareShift(c.generators, c.amplitude, c.horizontalScale,
                                                         c.verticalScale), method).result, 0);
                ExpectWrappedModel(before, image, method, [&](int32, int32, double& y, double& x) {
                    y = dy;
                    x = dx;
                });
            }
}

// Half a pixel left of column 0 lies halfway between it and the last column.
TEST_F(UndulateWrap, TheFirstColumnBlendsWithTheLast)
{
    HostImage image = MakeImage(10, 6, plugInModeGrayScale, 1, 0, 1);
    for (int32 y = 0; y < 6; ++y)
        for (int32 x = 0; x < 10; ++x)
            image.at(x, y)[0] = x == 9 ? 0 : 200;
    // The vertical shift of 1/128 pixel changes no level of a constant column.
    ASSERT_EQ(RunScripted(image, SquareShift(1, 1, 64, 1), interpolationBilinear).result, 0);
    for (int32 y = 0; y < 6; ++y) {
        EXPECT_EQ(image.at(0, y)[0], 100) << "row " << y;
        EXPECT_EQ(image.at(9, y)[0], 100) << "row " << y;
    }
}

TEST_F(UndulateWrap, EveryWorkerCountGivesTheSameBytes)
{
    const std::string waves = "Wvtp=WvSn NmbG=7 WLMn=13 WLMx=170 AmMn=4 AmMx=60 SclH=80 SclV=100 RndS=99 UndA=";
    for (const char* mode : {"WrpA", "RptE"})
        for (int16 method : kMethods) {
            SCOPED_TRACE(::testing::Message() << mode << ", method " << method);
            const HostImage source = MakeRgb(300, 270, 5);
            HostImage first;
            for (int32 workers : {1, 2, 3, 8}) {
                HostImage image = source;
                RunOptions options;
                options.workers = workers;
                ASSERT_EQ(RunScripted(image, waves + mode, method, options).result, 0);
                if (workers == 1)
                    first = image;
                else
                    ASSERT_TRUE(image.pixels == first.pixels) << workers << " workers";
            }
        }
}

// One generator polls once while the tables are built; from then on a
// cancel answered at the k-th poll ends the run with no further poll and at
// most one more tile: every tile polls at least once.
TEST_F(UndulateWrap, CancelStopsAtThePollThatAnswers)
{
    for (int32 workers : {1, 4})
        for (int32 k : {2, 3, 9, 40}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, cancel at poll " << k);
            HostImage image = MakeRgb(700, 600, 3);
            RunOptions options;
            options.workers = workers;
            options.cancelFromCall = k;
            const RunReport report = RunScripted(image, "NmbG=1 UndA=WrpA RndS=5", interpolationBicubic, options);
            EXPECT_EQ(report.result, resultAlreadyReported);
            EXPECT_EQ(report.cancelChecks, k);
            EXPECT_LE(report.outRequests.size(), (size_t)k);
        }
}

}  // namespace
