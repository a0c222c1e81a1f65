// Displace's wrap mode through the real module: the image repeats as tiles,
// so that sampling across the last column or row blends it with the first;
// the same bytes on every worker count; a cancel stops the run at once.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "host/tests/WrappedModel.h"
#include "host/LayeredWriter.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// A map of rows x columns whose channel c at (row, column) is value(c, row, column).
std::string WriteMap(const std::string& name, int32 rows, int32 columns, int16 channels,
                     const std::function<uint8(int32, int32, int32)>& value)
{
    LayeredImage map;
    map.rows = rows;
    map.columns = columns;
    map.channels = channels;
    map.colourMode = plugInModeGrayScale;
    // Widening to size_t before multiplying keeps a large map's byte count from overflowing int32.
    // The channels lie one after another, each a full plane of rows x columns bytes, and the loop
    // fills them row by row.
    map.planes.resize((size_t)rows * columns * channels);
    for (int32 c = 0; c < channels; ++c)
        for (int32 y = 0; y < rows; ++y)
            for (int32 x = 0; x < columns; ++x)
                map.plane(c)[(size_t)y * columns + x] = value(c, y, x);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // GetTempPathA's result already ends in a backslash, so the file name follows directly. The
    // name is the only part that varies, so two calls with the same name share one file and the
    // later map replaces the earlier.
    const std::string path = std::string(folder) + "offsetmap_wrap_" + name + ".lud";
    std::string error;
    // EXPECT rather than ASSERT, because a fatal check can't be used in a function that returns a
    // value; after a failed write the path is still returned and the test goes on to its run.
    EXPECT_TRUE(WriteLayeredFile(path, map, LayeredFileOptions(), error)) << error;
    return path;
}

const int16 kMethods[] = {interpolationNearest, interpolationBilinear, interpolationBicubic};

// GoogleTest builds a new fixture for each test, so each one gets its own harness. A failed load
// is fatal in SetUp, which skips the test body.
class OffsetmapWrap : public ::testing::Test {
protected:
    ModuleHarness harness{"offsetmap.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    // Filters the image in place, so a caller that needs the input must copy it first. The options
    // come by value: the parameters and the interpolation are overwritten here, while settings
    // such as workers or cancelFromCall pass through from the caller.
    RunReport RunScripted(HostImage& image, const std::string& parameters, int16 interpolation,
                          RunOptions options = RunOptions())
    {
        options.parameters = harness.Parameters(parameters);
        options.interpolation = interpolation;
        return harness.Run(image, options);
    }
};

// A value v of the map shifts by (v - 128) x scale / 100 pixels; 129 at 50
// percent is half a pixel, exactly in 16.16.
TEST_F(OffsetmapWrap, ShiftsAcrossTheEdgesMatchAWrappedModel)
{
    // The last two fields are the shift expected from the first four. In the last case 129 at -150
    // percent gives (129 - 128) x -150 / 100 = -1.5 columns, and 129 at 25 percent gives 0.25
    // rows. A new case must keep the two halves in step, since nothing derives one from the other.
    struct Case {
        const char* what;
        int32 horizontalScale, verticalScale;
        uint8 horizontal, vertical;
        double dx, dy;
    } const cases[] = {
        {"half a pixel right", 50, 0, 129, 128, 0.5, 0},
        {"half a pixel up", 0, 50, 128, 127, 0, -0.5},
        {"half a pixel both ways", 50, 50, 127, 129, -0.5, 0.5},
        {"a pixel and a half left, a quarter down", -150, 25, 129, 129, -1.5, 0.25},
    };
    struct Image {
        const char* what;
        int32 width, height;
        int16 mode, planes;
    } const images[] = {
        {"RGB in one tile", 37, 23, plugInModeRGBColor, 3},
        {"grey over several tiles", 300, 70, plugInModeGrayScale, 1},
        {"CMYK", 29, 31, plugInModeCMYKColor, 4},
    };
    for (const Case& c : cases) {
        // Channel 0 carries the horizontal value and channel 1 the vertical. Each is constant over
        // the map, so every pixel shifts alike however the 8 x 8 map is laid over the image.
        const std::string map = WriteMap("shift", 8, 8, 2, [&](int32 channel, int32, int32) {
            return channel == 0 ? c.horizontal : c.vertical;
        });
        for (const Image& i : images)
            for (int16 method : kMethods) {
                SCOPED_TRACE(::testing::Message() << c.what << ", " << i.what << ", method " << method);
                HostImage image = MakeImage(i.width, i.height, i.mode, i.planes, 0, 17);
                const HostImage before = image;
                ASSERT_EQ(RunScripted(image, "HrzS=" + std::to_string(c.horizontalScale) + " VrtS=" +
                                                 std::to_string(c.verticalScale) + " DspM=Tl UndA=WrpA DspF=" + map,
                                      method).result, 0);
                // The callback hands out dy before dx, the reverse of the order in the case table.
                // It ignores the pixel position because the shift is uniform.
                ExpectWrappedModel(before, image, method, [&](int32, int32, double& dy, double& dx) {
                    dy = c.dy;
                    dx = c.dx;
                });
            }
    }
}

TEST_F(OffsetmapWrap, TheLastColumnBlendsWithTheFirst)
{
    // With 50 percent horizontally, 129 shifts by half a column; 128 means no vertical shift, so
    // each row can be judged alone.
    const std::string map = WriteMap("last", 4, 4, 2, [](int32 channel, int32, int32) {
        return (uint8)(channel == 0 ? 129 : 128);
    });
    struct Case {
        const char* mode;
        uint8 lastColumn;   // what half a pixel past the last column gives
    } const cases[] = {{"WrpA", 100}, {"RptE", 200}};
    // Only column 0 is black. Column 9 samples position 9.5: wrapped, it blends 200 with column 0
    // to (200 + 0) / 2 = 100; with the edge repeated, both neighbours are 200. Column 0 samples
    // 0.5, between 0 and 200, and gives 100 in both modes, which shows that the shift itself took
    // place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HostImage image = MakeImage(10, 6, plugInModeGrayScale, 1, 0, 1);
        for (int32 y = 0; y < 6; ++y)
            for (int32 x = 0; x < 10; ++x)
                image.at(x, y)[0] = x == 0 ? 0 : 200;
        ASSERT_EQ(RunScripted(image, std::string("HrzS=50 VrtS=0 DspM=Tl UndA=") + c.mode + " DspF=" + map,
                              interpolationBilinear).result, 0);
        for (int32 y = 0; y < 6; ++y) {
            EXPECT_EQ(image.at(9, y)[0], c.lastColumn) << "row " << y;
            EXPECT_EQ(image.at(0, y)[0], 100) << "row " << y;
        }
    }
}

TEST_F(OffsetmapWrap, EveryWorkerCountGivesTheSameBytes)
{
    // The bytes change from pixel to pixel and differ between channels: x = 1, y = 2, c = 1 gives
    // 37 + 182 + 53 = 272, masked to 16. At 30 and -45 percent the shifts reach about 38 columns
    // and 57 rows, so many samples cross the edges.
    const std::string map = WriteMap("noisy", 30, 40, 2, [](int32 c, int32 y, int32 x) {
        return (uint8)((x * 37 + y * 91 + c * 53) & 0xFF);
    });
    for (const char* mode : {"WrpA", "RptE"})
        for (const char* layout : {"StrF", "Tl"})
            for (int16 method : kMethods) {
                SCOPED_TRACE(::testing::Message() << mode << ", " << layout << ", method " << method);
                const HostImage source = MakeRgb(300, 130, 5);
                HostImage first;
                // One worker must stay first in the list: its result becomes the reference that
                // the other counts are compared with. Each pass starts from a fresh copy of the
                // source, as the run overwrites its image.
                for (int32 workers : {1, 2, 3, 8}) {
                    HostImage image = source;
                    RunOptions options;
                    options.workers = workers;
                    ASSERT_EQ(RunScripted(image, std::string("HrzS=30 VrtS=-45 DspM=") + layout + " UndA=" + mode +
                                                     " DspF=" + map,
                                          method, options).result, 0);
                    if (workers == 1)
                        first = image;
                    else
                        ASSERT_TRUE(image.pixels == first.pixels) << workers << " workers";
                }
            }
}

// A cancel answered at the k-th poll ends the run with no further poll and
// at most one more tile: every tile polls at least once.
TEST_F(OffsetmapWrap, CancelStopsAtThePollThatAnswers)
{
    // 140 at 20 percent is (140 - 128) x 20 / 100 = 2.4 pixels, so the bicubic pass has fractional
    // positions to resample.
    const std::string map = WriteMap("cancel", 16, 16, 1, [](int32, int32, int32) { return (uint8)140; });
    for (int32 workers : {1, 4})
        for (int32 k : {1, 2, 3, 9, 40}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers, cancel at poll " << k);
            HostImage image = MakeRgb(700, 300, 3);
            RunOptions options;
            options.workers = workers;
            options.cancelFromCall = k;
            const RunReport report = RunScripted(image, "HrzS=20 VrtS=20 DspM=StrF UndA=WrpA DspF=" + map,
                                                 interpolationBicubic, options);
            EXPECT_EQ(report.result, resultAlreadyReported);
            // Equality checks both sides: no poll follows the cancel, and the run is long enough
            // to reach poll k. The image must therefore stay large enough for 40 polls.
            EXPECT_EQ(report.cancelChecks, k);
            // For k = 1 this allows two output requests: the tile whose poll answered and one
            // more.
            EXPECT_LE(report.outRequests.size(), (size_t)k + 1);
        }
}

}  // namespace
