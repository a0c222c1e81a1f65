// Pinch through the real module in the host stand-in: identity, geometry
// against a floating-point model of the mapping, selection, threads,
// scripting, the dialog and odd target sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kits/preview/tests/FieldFilterChecks.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The mapping in floating point: the offset from the centre, stretched on
// the shorter axis, indexes the falloff in quarter pixels (as the table
// does), and the source offset is the output offset times 1 + T.
void PinchSource(double width, double height, int32 amount, int32 x, int32 y, double* sx, double* sy)
{
    const double cx = std::floor(width / 2), cy = std::floor(height / 2);
    const double dx = x - cx, dy = y - cy;
    const double qx = std::floor(4 * dx * (height > width ? height / width : 1));
    const double qy = std::floor(4 * dy * (width > height ? width / height : 1));
    const double span = 2 * std::max(width, height);
    const double u = std::max(0.0, (span - std::round(std::hypot(qx, qy))) / span);
    const double t = u * u * (1 - u / 2) * (1 - u / 2) * amount / 32;
    *sx = cx + dx * (1 + t);
    *sy = cy + dy * (1 + t);
}

const FieldFilter kPinch = {"squeeze.dll", L"挤压", "Amnt", -100, 100, 50, PinchSource};

class Squeeze : public ::testing::Test {
protected:
    ModuleHarness harness{kPinch.moduleFile};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
};

TEST_F(Squeeze, AmountZeroIsTheIdentityInEveryInterpolation) { CheckZeroIsIdentity(harness, kPinch); }

TEST_F(Squeeze, GeometryFollowsTheModel)
{
    CheckGeometry(harness, kPinch,
                  {
                      {300, 200, {0, 0, 0, 0}, 100},  {300, 200, {0, 0, 0, 0}, -100}, {200, 300, {0, 0, 0, 0}, 50},
                      {200, 300, {0, 0, 0, 0}, -60},  {257, 257, {0, 0, 0, 0}, 100},  {257, 257, {0, 0, 0, 0}, -100},
                      {420, 330, {40, 70, 290, 370}, 80},   // a 300 x 250 target away from the image's corner
                  });
}

TEST_F(Squeeze, PositiveAmountsSampleFartherOut)
{
    HostImage image = CoordinateImage(200, 200);
    RunOptions options;
    options.interpolation = interpolationNearest;
    ASSERT_EQ(RunWithValue(harness, kPinch, image, 100, options).result, 0);
    // Ten pixels right of the centre the factor is close to 1 + 100/128.
    EXPECT_GT(SourceX(image.at(110, 100)), 115);
    EXPECT_EQ(SourceY(image.at(110, 100)), 100);
}

TEST_F(Squeeze, UnselectedPixelsStay) { CheckUnselectedPixelsStay(harness, kPinch, 100); }

TEST_F(Squeeze, SameResultForOneAndEightWorkers) { CheckSameForOneAndEightWorkers(harness, kPinch, -70); }

TEST_F(Squeeze, ScriptedAmountRoundTrips) { CheckScriptedValueRoundTrips(harness, kPinch, -37, 250); }

TEST_F(Squeeze, TinyTargetsRun) { CheckTinyTargetsRun(harness, kPinch, 100); }

// Squeeze tests the size limit where it builds its table.
TEST_F(Squeeze, TooLargeTargetAnswersOneAtStart)
{
    HostImage image = MakeRgb(11501, 2);
    RunOptions batch;
    batch.closeModalWindows = true;   // the refusal's message box
    RunReport report = RunWithValue(harness, kPinch, image, 50, batch);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.closedWindows.size(), 1u);
    EXPECT_EQ(report.failedSelector, filterSelectorStart);
    EXPECT_EQ(report.selectors.back(), filterSelectorFinish);
    EXPECT_EQ(PIThreadsLiveWorkers(), 0);
    HostImage fits = MakeRgb(11500, 2);
    EXPECT_EQ(RunWithValue(harness, kPinch, fits, 50).result, 0);
}

TEST_F(Squeeze, AcceptedDialogEqualsScriptedRun)
{
    CheckAcceptedDialogEqualsScriptedRun(kPinch, {{nullptr, 50}, {L"-30", -30}});
}

TEST_F(Squeeze, OutOfRangeEntryIsClampedWithItsMessage) { CheckOutOfRangeEntryIsClamped(kPinch, L"150"); }

TEST_F(Squeeze, AltResetRestoresTheOpeningValue) { CheckAltResetRestoresTheOpeningValue(kPinch, L"-7"); }


}  // namespace
