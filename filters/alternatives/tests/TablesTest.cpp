// Variations' channel tables through the real module: the neutral settings
// give back every level in every image mode, and the other tables stay
// within a level of the power curve they stand for.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// 256 columns by 3 rows: column x holds x in every plane.
HostImage Ramp(int16 mode, int16 planes)
{
    HostImage image = HostImage::make(256, 3, mode, planes);
    for (int32 y = 0; y < 3; ++y)
        for (int32 x = 0; x < 256; ++x)
            for (int32 c = 0; c < planes; ++c)
                image.at(x, y)[c] = (uint8)x;
    return image;
}

const char* const kNeutral[] = {"RdGm=1.0", "GrnG=1.0", "BlGm=1.0", "RdBl=0",   "GrnB=0",
                                "BlBl=0",   "RdWh=255", "GrnW=255", "BlWh=255", "Strt=100"};

// The given keys, and the neutral value of every key not given.
std::string WithNeutralRest(const std::string& given)
{
    std::string text = given;
    for (const char* item : kNeutral)
        if (given.find(std::string(item, 5)) == std::string::npos)
            text += (text.empty() ? "" : " ") + std::string(item);
    return text;
}

class VariationsTables : public ::testing::Test {
protected:
    ModuleHarness harness{"alternatives.dll"};
    void SetUp() override { ASSERT_TRUE(harness.Loaded()) << harness.Error(); }

    RunReport Scripted(HostImage& image, const std::string& parameters)
    {
        RunOptions options;
        options.parameters = harness.Parameters(WithNeutralRest(parameters));
        return harness.Run(image, options);
    }
};

// OK with nothing changed leaves the image as it was: every level of every
// plane, in each mode the module takes, from the scripted neutral settings
// and from a fresh module's own.
TEST_F(VariationsTables, NeutralSettingsAreTheIdentity)
{
    struct Case {
        const char* name;
        int16 mode, planes;
        bool scripted;
    } const cases[] = {
        {"RGB", plugInModeRGBColor, 3, true},       {"grey", plugInModeGrayScale, 1, true},
        {"CMYK", plugInModeCMYKColor, 4, true},     {"duotone", plugInModeDuotone, 1, true},
        {"RGB, module defaults", plugInModeRGBColor, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleHarness fresh{"alternatives.dll"};
        ASSERT_TRUE(fresh.Loaded()) << fresh.Error();
        HostImage image = Ramp(c.mode, c.planes);
        const HostImage before = image;
        RunOptions options;
        if (c.scripted)
            options.parameters = fresh.Parameters(WithNeutralRest(""));
        ASSERT_EQ(fresh.Run(image, options).result, 0);
        for (int32 x = 0; x < 256; ++x)
            for (int32 p = 0; p < c.planes; ++p)
                ASSERT_EQ(image.at(x, 1)[p], before.at(x, 1)[p]) << "level " << x << ", plane " << p;
    }
}

// Other tables against the curve out = low + (high - low) x (i / 255)^(1/g),
// low and high the output range the points set: within one level of the
// truncated curve, the ends exact, never falling.
TEST_F(VariationsTables, TablesFollowTheirCurveWithinALevel)
{
    struct Case {
        const char* parameters;
        double gamma;
        int32 low, high;
    } const cases[] = {
        {"RdGm=2.0", 2.0, 0, 255},          {"RdGm=0.5", 0.5, 0, 255},        {"RdGm=1.25", 1.25, 0, 255},
        {"RdBl=-20", 1.0, 20, 255},         {"RdWh=300", 1.0, 0, 210},        {"RdBl=-20 RdWh=300", 1.0, 20, 210},
        {"RdGm=1.7 RdBl=-40", 1.7, 40, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        HostImage image = Ramp(plugInModeRGBColor, 3);
        ASSERT_EQ(Scripted(image, c.parameters).result, 0);
        int32 previous = 0;
        for (int32 x = 0; x < 256; ++x) {
            const int32 red = image.at(x, 1)[0];
            const double curve = c.low + (c.high - c.low) * std::pow(x / 255.0, 1.0 / c.gamma);
            EXPECT_NEAR(red, std::floor(curve + 1e-9), 1.0) << "level " << x;   // the output step truncates
            EXPECT_GE(red, previous) << "level " << x;
            previous = red;
            EXPECT_EQ(image.at(x, 1)[1], x) << "green is neutral, level " << x;
            EXPECT_EQ(image.at(x, 1)[2], x) << "blue is neutral, level " << x;
        }
        EXPECT_EQ(image.at(0, 1)[0], c.low);
        EXPECT_EQ(image.at(255, 1)[0], c.high);
    }
}

}  // namespace
