// Twirl through the real module in the host stand-in: identity, geometry
// against a floating-point model of the mapping, selection, threads,
// scripting, the dialog and odd target sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kits/preview/tests/FieldFilterChecks.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The mapping in floating point: the offset from the centre, stretched on
// the shorter axis, gives the distance in quarter pixels (as the tables are
// indexed); the stretched offset turns by -(angle / 57) u^2 radians and is
// shrunk back.
void TwirlSource(double width, double height, int32 angle, int32 x, int32 y, double* sx, double* sy)
{
    const double cx = std::floor(width / 2), cy = std::floor(height / 2);
    const double stretchX = height > width ? height / width : 1, stretchY = width > height ? width / height : 1;
    const double dx = (x - cx) * stretchX, dy = (y - cy) * stretchY;
    const double span = 2 * std::max(width, height);
    const double index = std::round(std::hypot(std::floor(4 * dx), std::floor(4 * dy)));
    const double u = std::max(0.0, (span - index) / span);
    const double a = -(angle / 57.0) * u * u;
    *sx = cx + (dx * std::cos(a) - dy * std::sin(a)) / stretchX;
    *sy = cy + (dy * std::cos(a) + dx * std::sin(a)) / stretchY;
}

const FieldFilter kTwirl = {"vortex.dll", L"旋转扭曲", "Angl", -999, 999, 50, TwirlSource};

class Vortex : public ::testing::Test {
protected:
    ModuleHarness harness{kTwirl.moduleFile};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }
};

TEST_F(Vortex, AngleZeroIsTheIdentityInEveryInterpolation) { CheckZeroIsIdentity(harness, kTwirl); }

TEST_F(Vortex, GeometryFollowsTheModel)
{
    CheckGeometry(harness, kTwirl,
                  {
                      {300, 200, {0, 0, 0, 0}, 180},  {300, 200, {0, 0, 0, 0}, -90},  {200, 300, {0, 0, 0, 0}, 300},
                      {200, 300, {0, 0, 0, 0}, -50},  {257, 257, {0, 0, 0, 0}, 999},  {257, 257, {0, 0, 0, 0}, -999},
                      {420, 330, {40, 70, 290, 370}, 120},   // a 300 x 250 target away from the image's corner
                  });
}

TEST_F(Vortex, UnselectedPixelsStay) { CheckUnselectedPixelsStay(harness, kTwirl, 400); }

TEST_F(Vortex, SameResultForOneAndEightWorkers) { CheckSameForOneAndEightWorkers(harness, kTwirl, 250); }

TEST_F(Vortex, ScriptedAngleRoundTrips) { CheckScriptedValueRoundTrips(harness, kTwirl, -437, 5000); }

TEST_F(Vortex, TinyTargetsRun) { CheckTinyTargetsRun(harness, kTwirl, 999); }

// Vortex tests the size limit at prepare.
TEST_F(Vortex, TooLargeTargetAnswersOneAtPrepare)
{
    HostImage image = MakeRgb(2, 11501);
    RunOptions batch;
    batch.closeModalWindows = true;   // the refusal's message box
    RunReport report = RunWithValue(harness, kTwirl, image, 50, batch);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.closedWindows.size(), 1u);
    EXPECT_EQ(report.failedSelector, filterSelectorPrepare);
    HostImage fits = MakeRgb(2, 11500);
    EXPECT_EQ(RunWithValue(harness, kTwirl, fits, 50).result, 0);
}

TEST_F(Vortex, AcceptedDialogEqualsScriptedRun)
{
    CheckAcceptedDialogEqualsScriptedRun(kTwirl, {{nullptr, 50}, {L"-720", -720}});
}

TEST_F(Vortex, OutOfRangeEntryIsClampedWithItsMessage) { CheckOutOfRangeEntryIsClamped(kTwirl, L"1500"); }

TEST_F(Vortex, AltResetRestoresTheOpeningValue) { CheckAltResetRestoresTheOpeningValue(kTwirl, L"-7"); }


}  // namespace
