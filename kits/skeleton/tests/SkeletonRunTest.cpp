// The skeleton's tile walk through the real kit filters in the host
// stand-in: a cancel is polled on every tile however fast it went and ends
// the run at once, and a target beyond the distance table is refused with a
// message that says why.

#include <gtest/gtest.h>

#include <string>

#include "host/tests/Harness.h"

namespace {

struct SkeletonFilter {
    const char* moduleFile;
    const char* parameters;
    bool refusesLargeTargets;
};

const SkeletonFilter kFilters[] = {
    {"bulge.dll", "Amnt=100 SphM=Nrml", true},
    {"bulge.dll", "Amnt=60 SphM=HrzO", true},   // the one-axis rows
    {"squeeze.dll", "Amnt=50", true},
    {"vortex.dll", "Angl=50", true},
    {"radial.dll", "Cnvr=PlrR", false},
};

constexpr int32 kWidth = 1100, kHeight = 900;   // 5 x 4 tiles of at most 256 x 256
constexpr int32 kTiles = 20;

int32 Continues(const RunReport& report)
{
    int32 n = 0;
    for (int16 s : report.selectors)
        n += s == filterSelectorContinue;
    return n;
}

TEST(SkeletonRun, EveryTilePollsTheCancel)
{
    for (const SkeletonFilter& f : kFilters) {
        ModuleHarness harness(f.moduleFile);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        for (int32 workers : {1, 8}) {
            HostImage image = MakeRgb(kWidth, kHeight);
            RunOptions options;
            options.parameters = harness.Parameters(f.parameters);
            options.workers = workers;
            const RunReport report = harness.Run(image, options);
            ASSERT_EQ(report.result, 0) << f.moduleFile << " " << f.parameters;
            EXPECT_EQ(Continues(report), kTiles) << f.moduleFile;
            EXPECT_GE(report.cancelChecks, kTiles) << f.moduleFile << " " << f.parameters << ", " << workers
                                                   << " workers";
        }
    }
}

// A cancel from the k-th poll: the run ends there with 1, after at most k
// tiles (every tile polls at least once) and without polling again.
TEST(SkeletonRun, CancelEndsTheRunAtThePollThatSawIt)
{
    for (const SkeletonFilter& f : kFilters) {
        ModuleHarness harness(f.moduleFile);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        for (int32 workers : {1, 8})
            for (int32 k : {1, 2, 7}) {
                HostImage image = MakeRgb(kWidth, kHeight);
                RunOptions options;
                options.parameters = harness.Parameters(f.parameters);
                options.workers = workers;
                options.cancelFromCall = k;
                options.closeModalWindows = true;   // a stray message must not wait for a person
                const RunReport report = harness.Run(image, options);
                const std::string what = std::string(f.moduleFile) + " " + f.parameters + ", " +
                                         std::to_string(workers) + " workers, cancel at poll " + std::to_string(k);
                EXPECT_EQ(report.result, 1) << what;
                EXPECT_EQ(report.failedSelector, filterSelectorContinue) << what;
                EXPECT_EQ(report.cancelChecks, k) << what;
                EXPECT_LE(Continues(report), k) << what;
                EXPECT_TRUE(report.closedWindows.empty()) << what;
            }
    }
}

TEST(SkeletonRun, TooLargeTargetsAreRefusedWithAMessage)
{
    for (const SkeletonFilter& f : kFilters) {
        if (!f.refusesLargeTargets)
            continue;
        ModuleHarness harness(f.moduleFile);
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        for (const auto& size : {std::pair<int32, int32>{11501, 2}, std::pair<int32, int32>{2, 11501}}) {
            HostImage image = MakeRgb(size.first, size.second);
            RunOptions options;
            options.parameters = harness.Parameters(f.parameters);
            options.closeModalWindows = true;
            const RunReport report = harness.Run(image, options);
            EXPECT_EQ(report.result, 1) << f.moduleFile;
            ASSERT_EQ(report.closedWindows.size(), 1u) << f.moduleFile;
            EXPECT_NE(report.closedWindows[0].find("11500"), std::string::npos) << report.closedWindows[0];
        }
        // The largest target the table serves still runs, without a message.
        HostImage image = MakeRgb(11500, 2);
        RunOptions options;
        options.parameters = harness.Parameters(f.parameters);
        options.closeModalWindows = true;
        const RunReport report = harness.Run(image, options);
        EXPECT_EQ(report.result, 0) << f.moduleFile;
        EXPECT_TRUE(report.closedWindows.empty()) << f.moduleFile;
    }
}

} // namespace
