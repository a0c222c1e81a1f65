// The lighting dialog through the DLL in the host stand-in, driven like a user.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

namespace {

const wchar_t kCaption[] = L"光照效果";

// The folder LUMORA_PICTURES names, else one beside the test program.
std::string PicturePath(const char* name)
{
    const char* folder = std::getenv("LUMORA_PICTURES");
    if (folder && *folder)
        return std::string(folder) + "\\" + name;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string own(path, length);
    const std::string pictures = own.substr(0, own.find_last_of('\\')) + "\\lighting-pictures";
    CreateDirectoryA(pictures.c_str(), nullptr);
    return pictures + "\\" + name;
}

TEST(LightingDialog, OpensWithTheDefaultLightAndOkAnswersZero)
{
    ModuleHarness harness{"lighting.dll"};
    ASSERT_TRUE(harness.Loaded()) << harness.Error();
    HostImage image = MakeRgb(400, 300);
    const RunReport report = RunWithDialogScript(harness, image, kCaption, [&](DialogDriver& d, HWND dialog) {
        EXPECT_TRUE(d.SavePicture(dialog, PicturePath("lighting_dialog.png")));
        d.Click(dialog, 1007);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(harness.LastValue("CrnL"), "0");
}

}  // namespace
