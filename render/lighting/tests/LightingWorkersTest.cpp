// The lighting filter's final pass through its DLL in the host stand-in
// gives the same bytes on 1, 2, 3 and 8 workers, flat and over a bump
// channel, also for tiles whose rows do not divide evenly among the workers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/Harness.h"

namespace {

// A spot and an omni light over a preview 100 pixels wide.
const char kLights[] =
    "PrvW=100 PrvX=72 PrvO=0 Glos=40 Mtrl=20 LghS=["
    "{Clr=255,255,0 On=true Fcs=0 Intn=98 LghT=LghS Pstn=0,0 Vct0=30,30 Vct1=-15,15 Rds=30} "
    "{Clr=120,200,255 On=true Fcs=0 Intn=60 LghT=LghO Pstn=-20,10 Vct0=0,0 Vct1=0,0 Rds=40}]";

// Colour gradients and, in the extra plane, a bright square on a ramp.
HostImage Scene(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3, 0, 1);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 255 / width);
            p[1] = (uint8)(y * 255 / height);
            p[2] = (uint8)((x + y) & 255);
            const bool square = x > width / 3 && x < 2 * width / 3 && y > height / 3 && y < 2 * height / 3;
            p[3] = square ? 255 : (uint8)(x / 2);
        }
    return image;
}

TEST(LightingWorkers, BytesIdenticalForAnyWorkerCount)
{
    ModuleHarness harness("lighting.dll");
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    struct Case {
        const char* name;
        int32 width, height;
        const char* bump;
    };
    const Case cases[] = {
        {"flat", 200, 150, ""},
        {"bumps", 200, 150, " BmpC=4 WhHi=true BmpA=60"},
        {"flat, 37-row tiles", 130, 37, ""},
        {"bumps, 37-row tiles", 130, 37, " BmpC=4 WhHi=false BmpA=100"},
    };
    for (const Case& c : cases) {
        PixelBuffer first;
        const HostImage source = Scene(c.width, c.height);
        for (int32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
            HostImage image = source;
            RunOptions options;
            options.workers = workers;
            options.parameters = harness.Parameters(std::string(kLights) + c.bump);
            options.closeModalWindows = true;
            const RunReport report = harness.Run(image, options);
            ASSERT_EQ(report.result, 0);
            if (first.empty()) {
                first = image.pixels;
                EXPECT_FALSE(first == source.pixels);
            } else {
                EXPECT_TRUE(image.pixels == first);
            }
        }
    }
}

} // namespace
