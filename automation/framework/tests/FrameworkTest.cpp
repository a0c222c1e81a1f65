// The framework's file tests and path handles over the host's handle suite,
// and its suite table's acquire and release over the host's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "Framework.h"
#include "host/AutomationSuites.h"
#include "host/Paths.h"
#include "host/tests/AutomationKit.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The framework code calls through the global sHandle, so each test gets the host's suite there
// and leaves null behind.
class Framework : public ::testing::Test {
protected:
    void SetUp() override { sHandle = HostHandleSuite(); }
    void TearDown() override
    {
        // Reset here too, because an ASSERT that leaves a test early would skip the test's own
        // reset.
        SetHandleLocksFail(false);
        sHandle = nullptr;
    }

    // Files named hey* in folder.
    static int HeyFiles(const std::string& folder)
    {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((folder + "hey*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        int n = 0;
        // FindFirstFileA has already delivered one match, so the count comes before the next
        // search.
        do
            ++n;
        while (FindNextFileA(h, &found));
        FindClose(h);
        return n;
    }
};

TEST_F(Framework, TestFolderFailsOnlyWhereNothingCanBeWrittenOrFound)
{
    std::string folder, error;
    ASSERT_TRUE(AnsiPathOf(NewTestFolder("testfolder"), folder, error)) << error;
    PathParser writable;
    writable.Parse(folder.c_str(), true);
    // TestFolder answers true for failure, so false means the folder passed.
    EXPECT_FALSE(TestFolder(writable));
    EXPECT_EQ(HeyFiles(folder), 0) << "the test file is deleted again";

    PathParser missing;
    missing.Parse((folder + "no such folder\\").c_str(), true);
    EXPECT_TRUE(TestFolder(missing));
    // Parsed as a file path, so it has a name: the folder exists, but the file in it does not.
    PathParser missingFile((folder + "none.png").c_str());
    EXPECT_TRUE(TestFolder(missingFile));

    // A folder nothing can be written in. The tests run as root, whom no
    // folder mode stops: a file taken for a folder is as unwritable.
    const std::string file = folder + "plain.txt";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
    PathParser notAFolder;
    // The added backslash makes the path of an existing file look like a folder.
    notAFolder.Parse((file + "\\").c_str(), true);
    EXPECT_TRUE(TestFolder(notAFolder));
    EXPECT_FALSE(TestFolder(PathParser(file.c_str()))) << "there as a file";
    EXPECT_EQ(HeyFiles(folder), 0);
}

TEST_F(Framework, PathsBecomeHostHandlesWithTheirNulOrNothing)
{
    const SuiteObjectCounts before = LiveSuiteObjects();
    std::string folder, error;
    ASSERT_TRUE(AnsiPathOf(NewTestFolder("handles"), folder, error)) << error;
    // A non-null start value shows that the failing call itself writes null.
    Handle h = (Handle)1;
    EXPECT_EQ(PathToHandle((folder + "missing.png").c_str(), &h), fnfErr);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(PathToHandle(folder.c_str(), &h), 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(GetHandleSize(h), (int32)folder.size() + 1);
    // The explicit length keeps the NUL in the comparison, which a plain C string would drop.
    EXPECT_EQ(std::string(*h, folder.size() + 1), folder + '\0');
    char buffer[kPathCharacters + 1];
    EXPECT_EQ(PathExists(h, buffer), 0);
    EXPECT_STREQ(buffer, folder.c_str());
    HostHandleSuite()->Dispose(h);
    // A handle that will not lock is disposed of.
    SetHandleLocksFail(true);
    EXPECT_EQ(PathToHandle(folder.c_str(), &h), -1);
    EXPECT_EQ(h, nullptr);
    SetHandleLocksFail(false);
    // Compared with the count from the start of the test, this covers both the handle disposed of
    // above and the one whose lock failed.
    EXPECT_EQ(LiveSuiteObjects().handles, before.handles);
    // PathExists keeps 300 characters of a longer text, terminated.
    const std::string longText = "C:\\" + std::string(400, 'y');
    // 3 + 400 characters and the NUL make 404 bytes, well over the 301 of the buffer.
    Handle text = NewHandle((int32)longText.size() + 1);
    std::memcpy(*text, longText.c_str(), longText.size() + 1);
    // The buffer is filled even though the path is not found.
    EXPECT_EQ(PathExists(text, buffer), fnfErr);
    EXPECT_EQ(std::strlen(buffer), kPathCharacters);
    DisposeHandle(text);
}

TEST_F(Framework, ReleasedRowsAreNulledAndAFailedRowStopsTheAcquisition)
{
    SuiteRegistry registry;
    SuiteRegistry::Active active(registry);
    RegisterAutomationSuites(registry, nullptr);
    // The third row fails: descriptor and list are acquired, reference is not, and handle is never
    // reached. sHandle was set by SetUp, so finding it null later proves that the row was cleared.
    registry.FailAcquire(3);
    const SuiteRequest table[] = {SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_HANDLE};
    EXPECT_EQ(AcquireSuites(registry.Procs(), table, 4), errPlugInHostInsufficient);
    EXPECT_TRUE(sDescriptor && sList);
    EXPECT_EQ(sReference, nullptr);
    EXPECT_EQ(sHandle, nullptr) << "rows after the failing one are cleared, not acquired";
    // The whole table is released although only two rows were acquired; the single releases and
    // the empty fault list below show that the other two are passed over.
    ReleaseSuites(registry.Procs(), table, 4);
    EXPECT_EQ(sDescriptor, nullptr) << "a released suite leaves no pointer behind";
    EXPECT_EQ(sList, nullptr);
    EXPECT_EQ(registry.Releases(kDescriptorSuiteName), 1);
    EXPECT_EQ(registry.Releases(kListSuiteName), 1);
    EXPECT_TRUE(registry.Leaks().empty());
    EXPECT_TRUE(registry.Faults().empty());
    // Without a basic suite there is nothing to acquire through, and the call has to answer -1.
    EXPECT_EQ(AcquireSuites(nullptr, table, 4), -1);
}

}  // namespace
