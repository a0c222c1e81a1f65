// What every filter module owes the host, checked over one table: its about
// box, its answer to selectors it does not know, the parameters it writes
// back, and nothing left allocated after a run.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "host/LayeredWriter.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibraryTesting.h"

namespace {

struct ModuleCase {
    const char* file;
    const wchar_t* aboutTitle;
    int32 aboutButton;
    const char* scene = nullptr;             // what a module that renders a scene gets
    std::vector<OSType> writtenWhenUsed{};   // keys written back only with a setting a default run lacks
    bool keepsGlobals = true;                // false: module-wide state, the data word untouched
};

const ModuleCase kModules[] = {
    {"halfinvert.dll", L"About Solarize", IDOK},
    {"bulge.dll", L"球面化", IDOK},
    {"squeeze.dll", L"关于挤压", IDOK},
    {"vortex.dll", L"关于旋转扭曲", IDOK},
    {"radial.dll", L"极坐标", IDOK},
    {"gust.dll", L"风", IDOK},
    {"offsetmap.dll", L"关于置换", IDOK},
    {"slabs.dll", L"拼贴", IDOK},
    {"blocks.dll", L"关于凸出", IDOK},
    {"undulate.dll", L"关于波浪", IDOK},
    {"skew.dll", L"关于切变", IDOK},
    {"edgeblur.dll", L"Flou optimisé", IDOK},
    {"alternatives.dll", L"关于变化", IDOK},
    {"texture.dll", L"关于纹理填充", IDOK},
    {"glare.dll", L"关于镜头光晕", IDOK},
    {"nimbus.dll", L"About Clouds", IDOK},
    // White-is-high and the bump height go with a bump channel.
    {"lighting.dll", L"关于光照效果", IDOK, nullptr, {FourCC("WhHi"), FourCC("BmpA")}},
    {"shapewrap.dll", L"关于 3D 变换", IDOK, "box 8,6 30,24", {}, false},
};

std::string ModuleName(const ::testing::TestParamInfo<ModuleCase>& info)
{
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
}

// A map for the modules that read an image file: a neutral grey, so that
// displace moves nothing and the run is quick.
std::string NeutralMapFile()
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "allmodules_map.lud";
    LayeredImage map;
    map.rows = map.columns = 8;
    map.channels = 1;
    map.colourMode = plugInModeGrayScale;
    map.planes.assign(64, 128);
    std::string error;
    EXPECT_TRUE(WriteLayeredFile(path, map, LayeredFileOptions(), error)) << error;
    return path;
}

class EveryModule : public ::testing::TestWithParam<ModuleCase> {
protected:
    ModuleHarness harness{GetParam().file};

    const ModuleEntry& Entry() const { return harness.Module().Entries()[0]; }

    // A run with the module's defaults; path keys get the neutral map.
    RunOptions defaults;

    RunOptions DefaultRun() const { return defaults; }

    void SetUp() override
    {
        ASSERT_TRUE(harness.Loaded()) << harness.Error();
        std::string paths;
        for (const ScriptParameter& p : Entry().parameters)
            if (p.type == typeAlias)
                paths += (paths.empty() ? "" : " ") + DescriptorCodeText(p.key) + "=\"" + NeutralMapFile() + "\"";
        if (!paths.empty())
            defaults.parameters = harness.Parameters(paths);
        if (GetParam().scene)
            defaults.scene = GetParam().scene;
    }
};

TEST_P(EveryModule, AboutBoxOpensAndCloses)
{
    DialogCloser closer(GetParam().aboutTitle, GetParam().aboutButton);
    EXPECT_EQ(harness.Host().About(harness.Entry(), harness.State()), 0);
    EXPECT_TRUE(closer.Found());
}

// A selector outside 0 to 5 answers bad parameters and leaves the module's
// globals as they were: the next run still works.
TEST_P(EveryModule, UnknownSelectorsAnswerBadParametersAndKeepTheGlobals)
{
    HostImage image = MakeRgb(40, 30);
    ASSERT_EQ(harness.Run(image, DefaultRun()).result, 0);
    const int32 globals = harness.State().data;
    ASSERT_EQ(globals != 0, GetParam().keepsGlobals);
    for (int16 selector : {(int16)6, (int16)7, (int16)99, (int16)-1}) {
        EXPECT_EQ(harness.Host().CallSelector(harness.Entry(), harness.State(), selector), filterBadParameters)
            << selector;
        EXPECT_EQ(harness.State().data, globals) << selector;
    }
    HostImage again = MakeRgb(40, 30);
    EXPECT_EQ(harness.Run(again, DefaultRun()).result, 0);
}

// After a default run the module writes back a list that holds each of its
// terminology's keys once, with the type the terminology gives it.
TEST_P(EveryModule, DefaultRunWritesBackEveryKeyOfItsTerminology)
{
    HostImage image = MakeRgb(40, 30);
    ASSERT_EQ(harness.Run(image, DefaultRun()).result, 0);
    ASSERT_NE(harness.State().parameters, nullptr);
    DescriptorList written;
    ASSERT_EQ(DescriptorListFromHandle(harness.State().parameters, written), noErr);
    for (const ScriptParameter& p : Entry().parameters) {
        const auto n = std::count_if(written.items.begin(), written.items.end(),
                                     [&](const DescriptorItem& i) { return i.key == p.key; });
        const std::vector<OSType>& whenUsed = GetParam().writtenWhenUsed;
        const bool conditional = std::find(whenUsed.begin(), whenUsed.end(), p.key) != whenUsed.end();
        EXPECT_EQ(n, conditional ? 0 : 1) << DescriptorCodeText(p.key);
        const DescriptorItem* item = written.Find(p.key);
        if (!item)
            continue;
        if (item->value.type == typeValueList) {
            // A list of objects (shear's curve points): its terminology type is the element's class.
            for (OSType plain : {typeInteger, typeFloat, typeBoolean, typeAlias})
                EXPECT_NE(p.type, plain) << DescriptorCodeText(p.key);
            EXPECT_FALSE(p.enumerated) << DescriptorCodeText(p.key);
            continue;
        }
        if (item->value.type == typeObject) {
            // An object (a point): its terminology type is its class.
            EXPECT_EQ(item->value.object.classCode, p.type) << DescriptorCodeText(p.key);
            continue;
        }
        const OSType expected = p.enumerated ? typeEnumerated : p.type;
        EXPECT_EQ(item->value.type, expected) << DescriptorCodeText(p.key);
    }
    for (const DescriptorItem& item : written.items) {
        const bool known = std::any_of(Entry().parameters.begin(), Entry().parameters.end(),
                                       [&](const ScriptParameter& p) { return p.key == item.key; });
        EXPECT_TRUE(known) << DescriptorCodeText(item.key) << " is not in the terminology";
    }
}

// The globals stay for the module's life; every later run gives back all it
// took: memory blocks, host buffers and worker threads.
TEST_P(EveryModule, RunsLeaveNothingAllocated)
{
    HostImage image = MakeRgb(300, 200);
    ASSERT_EQ(harness.Run(image, DefaultRun()).result, 0);
    const int32 blocks = PIMemoryLiveBlocks();
    for (int run = 0; run < 3; ++run) {
        HostImage again = MakeRgb(300, 200, 2 + run);
        ASSERT_EQ(harness.Run(again, DefaultRun()).result, 0);
        EXPECT_EQ(PIThreadsLiveWorkers(), 0) << "run " << run;
        EXPECT_EQ(PIMemoryLiveBlocks(), blocks) << "run " << run;
        EXPECT_EQ(harness.Host().LiveBuffers(), 0) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(AllModules, EveryModule, ::testing::ValuesIn(kModules), ModuleName);

}  // namespace
