// The rasteriser client on the stand-in KTMLIB.DLL (three builds, each in a
// folder of its own chosen with SetDllDirectoryA): load, the slots, the
// fonts in order, unload and its refusal, and the system-font list's use of
// it at start-up and when start-up fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdflib/core/QSStartup.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/sysfonts/KTMClient.h"
#include "pdflib/document/sysfonts/PDSysFont.h"
#include "pdflib/document/sysfonts/tests/SysFontKit.h"

using namespace sysfontkit;

namespace {

std::string ProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\'));
}

// The stand-in's answers, and the calls it counted.
struct StandIn {
    // The two paths are built from folder, so it must stay declared before them.
    std::string folder = Folder("ktm");
    std::string config = Join(folder, "config.txt");
    std::string counts = Join(folder, "counts.txt");

    StandIn() { SetEnvironmentVariableA("LUMORA_KTM_STANDIN", config.c_str()); }
    void Set(const std::string& lines)
    {
        Write(config, "counts " + counts + "\n" + lines);
        Write(counts, "");
    }
    int Calls(const std::string& call) const
    {
        std::ifstream in(counts);
        std::string line;
        int n = 0;
        // Only a line equal to the whole name counts. A missing file gives 0.
        while (std::getline(in, line))
            n += line == call;
        return n;
    }
    // With null the search is pointed at a folder meant to hold no library. The setting applies to
    // the whole process and stays, so each test chooses its build before loading.
    static void Use(const char* build)
    {
        ASSERT_TRUE(SetDllDirectoryA(build ? (ProgramFolder() + "\\ktm\\" + build).c_str() : Folder("noktm").c_str()));
    }
};

bool SlotsEmpty()
{
    for (uint32_t i = 0; i < kKTMSlotCount; ++i)
        if (KTMClientSlots()[i])
            return false;
    return true;
}

// The default limit is far above the few fonts configured here, so it does not stop an enumeration
// unless a test lowers it.
struct Seen {
    std::vector<std::string> names;
    int stopAfter = 1000;
};
int Collect(const PDLogFont* font, const char* name, uint16_t flags, void* data)
{
    Seen* seen = static_cast<Seen*>(data);
    seen->names.push_back(std::string(font->faceName) + "|" + name + "|" + std::to_string(flags));
    // Nonzero asks for the next font and 0 stops. The font is stored before the test, so a limit
    // of 1 yields one name.
    return static_cast<int>(seen->names.size()) < seen->stopAfter;
}

TEST(KTMClientTest, LoadEnumerateAndUnload)
{
    StandIn standIn;
    StandIn::Use(nullptr);
    EXPECT_EQ(KTMClientLoad(), 0);
    EXPECT_TRUE(SlotsEmpty());
    EXPECT_EQ(KTMClientEnumFonts(4, Collect, nullptr), kKTMNotLoaded);
    EXPECT_EQ(KTMClientUnload(), kKTMNotLoaded);

    // Missing or refusing the load check: not loaded, and the library released.
    for (const char* build : {"noproperly", "full"}) {
        standIn.Set("properly 0\n");
        StandIn::Use(build);
        EXPECT_EQ(KTMClientLoad(), 0) << build;
        EXPECT_EQ(GetModuleHandleA("KTMLIB"), nullptr) << build;
        EXPECT_TRUE(SlotsEmpty());
    }

    // Underscores stand for spaces in the face name and the first number is hexadecimal: 100 comes
    // back as flags 256 and 400 as 1024. The enum and finish lines set what those calls return.
    standIn.Set("enum 7\nfinish -227\nfont 100 0 400 0 Face_One First\nfont 400 2 700 1 F Second-Longer-Name\n"
                "font 1 0 400 0 Third Third\n");
    StandIn::Use("full");
    ASSERT_EQ(KTMClientLoad(), 1);
    // A second load succeeds at once without repeating the load check, which the count of 1
    // confirms.
    EXPECT_EQ(KTMClientLoad(), 1);
    EXPECT_EQ(standIn.Calls("KTMProperlyLoaded"), 1);
    EXPECT_NE(KTMClientSlots()[20], nullptr);  // KTMGetVersion
    EXPECT_EQ(KTMClientSlots()[0], nullptr);   // 16-bit only
    Seen seen;
    // The return value is the rasteriser's own answer, 7, and not the number of fonts.
    EXPECT_EQ(KTMClientEnumFonts(4, Collect, &seen), 7);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Face One|First|256", "F|Second-Longer-Name|1024", "Third|Third|1"}));
    Seen first;
    first.stopAfter = 1;
    KTMClientEnumFonts(4, Collect, &first);
    EXPECT_EQ(first.names.size(), 1u);
    // A busy rasteriser keeps the library and the slots.
    EXPECT_EQ(KTMClientUnload(), kKTMBusy);
    EXPECT_NE(GetModuleHandleA("KTMLIB"), nullptr);
    EXPECT_FALSE(SlotsEmpty());
    // The library is still loaded, and the changed answer lets the same unload succeed.
    standIn.Set("finish 0\n");
    EXPECT_EQ(KTMClientUnload(), 0);
    EXPECT_EQ(GetModuleHandleA("KTMLIB"), nullptr);
    EXPECT_TRUE(SlotsEmpty());

    standIn.Set("");
    StandIn::Use("noenum");
    // This build still loads; only enumeration is refused, with a code different from the one for
    // not being loaded.
    ASSERT_EQ(KTMClientLoad(), 1);
    EXPECT_EQ(KTMClientEnumFonts(4, Collect, &seen), kKTMNoEnumeration);
    EXPECT_EQ(KTMClientUnload(), 0);
}

TEST(KTMStartupTest, RasteriserFontsComeFirstAndAFailedStartUnloads)
{
    StandIn standIn;
    // The answers must be in place before the library starts, because start-up is what loads the
    // rasteriser and lists its fonts.
    standIn.Set("font 100 0 400 0 Ktm_Face KtmOne\nfont 400 0 700 0 Ktm_Face KtmTwo\nfont 1 0 400 0 Other Skipped\n");
    StandIn::Use("full");
    QSInitRecord record{kQSInitRecordSize, kQSInitFlagPageContent, nullptr, nullptr, 0, nullptr, nullptr};
    ASSERT_EQ(QSLibraryInit(&record), 0u);
    EXPECT_NE(GetModuleHandleA("KTMLIB"), nullptr);
    const QSPtrArray* list = PDSysFontList();
    ASSERT_NE(list, nullptr);
    ASSERT_GE(QSPtrArrayCount(list), 2);
    const PDESysFont* one = static_cast<const PDESysFont*>(QSPtrArrayGet(list, 0));
    const PDESysFont* two = static_cast<const PDESysFont*>(QSPtrArrayGet(list, 1));
    EXPECT_STREQ(QSAtomGetString(one->attrs.name), "KtmOne");
    // The subtype follows the font's flags: 100 gives 117 and 400 gives 119.
    EXPECT_EQ(one->attrs.subtype, 117);
    EXPECT_STREQ(QSAtomGetString(two->attrs.name), "KtmTwo");
    EXPECT_EQ(two->attrs.subtype, 119);
    EXPECT_STREQ(one->logFont.faceName, "Ktm Face");
    QSLibraryTerminate();
    EXPECT_EQ(GetModuleHandleA("KTMLIB"), nullptr);
    // Terminating finishes the rasteriser exactly once.
    EXPECT_EQ(standIn.Calls("KTMFinish"), 1);

    // Clears the recorded calls, so the single KTMFinish expected below belongs to the failed
    // start.
    standIn.Set("");
    PDStubReset();
    // The error is raised after the rasteriser has been loaded, so start-up must return that code
    // and also undo the load, leaving no font list behind.
    PDStubRaiseIn("PDEPageCacheInit", 0x40030001u);
    EXPECT_EQ(QSLibraryInit(&record), 0x40030001u);
    EXPECT_EQ(GetModuleHandleA("KTMLIB"), nullptr);
    EXPECT_EQ(standIn.Calls("KTMFinish"), 1);
    EXPECT_EQ(PDSysFontList(), nullptr);
    EXPECT_EQ(PDELiveListCount(), 0u);
}

}  // namespace

namespace {

// Windows 9x: this program started again with Wine's version for it set to
// win95 (its AppDefaults key) reports platform 1, and the client then loads
// nothing: the 16-bit rasteriser it would reach is not bound.
TEST(KTMWin95Test, Platform1LoadsNothing)
{
    char child[8];
    // The variable is set only for the child process, so this branch holds the real checks and the
    // rest of the test merely starts the child.
    if (GetEnvironmentVariableA("LUMORA_KTM_WIN95_CHILD", child, sizeof child)) {
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof version;
        ASSERT_TRUE(GetVersionExA(&version));
        EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
        StandIn standIn;
        standIn.Set("");
        StandIn::Use("full");
        EXPECT_EQ(KTMClientLoad(), 0);
        EXPECT_EQ(GetModuleHandleA("KTMLIB"), nullptr);
        EXPECT_EQ(standIn.Calls("KTMProperlyLoaded"), 0);
        EXPECT_TRUE(SlotsEmpty());
        // Returning here keeps the child from starting a child of its own.
        return;
    }
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string exe = program;
    // The settings key uses the program's file name without its folder.
    exe = exe.substr(exe.find_last_of('\\') + 1);
    const std::string key = "Software\\Wine\\AppDefaults\\" + exe;
    HKEY handle;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size 6 covers the five characters and the terminator.
    ASSERT_EQ(RegSetValueExA(handle, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win95"), 6), ERROR_SUCCESS);
    RegCloseKey(handle);
    // A child receives a copy of the environment when it is created, so the variable is set just
    // before and removed right after.
    SetEnvironmentVariableA("LUMORA_KTM_WIN95_CHILD", "1");
    // The quotes keep a program path with spaces in one piece, and the filter limits the child to
    // this test.
    std::string command = std::string("\"") + program + "\" --gtest_filter=KTMWin95Test.*";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA("LUMORA_KTM_WIN95_CHILD", nullptr);
    DWORD code = 1;
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    // The key is removed before the asserts, so it does not stay behind when the child fails to
    // start.
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(started);
    // Exit code 0 means that the child's own checks passed.
    EXPECT_EQ(code, 0u);
}

}  // namespace
