// Library start-up and shut-down through the stand-ins of the layers above:
// the record check, unwinding at every stage and every allocation, the
// reference count, the resource-path variable, and a run end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdflib/core/QSNotify.h"
#include "pdflib/core/QSStartup.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/core/objects/TavStore.h"
#include "pdflib/core/security/PDSecurity.h"
#include "pdflib/document/PDDoc.h"
#include "pdflib/content/PDEObjects.h"
#include "pdflib/document/Stubs.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/sysfonts/PDSysFont.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Starts and stops the whole library, most often on a CountingMemory handed over in the init
// record. Start-up is made to fail either at a named stage through PDStubRaiseIn or at a numbered
// allocation through FailAfter. ExpectStopped then checks that nothing of any layer is left, and
// the counts must balance. The library's state belongs to the process, so each test has to bring
// the start count back to 0 or the next one begins with a running library.
void SetVariable(const char* value)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable, so null has the same effect on both
    // platforms.
    _putenv((std::string("PSRESOURCEPATH=") + (value ? value : "")).c_str());
#else
    if (value)
        setenv("PSRESOURCEPATH", value, 1);
    else
        unsetenv("PSRESOURCEPATH");
#endif
}

// Returns "" both for an unset variable and for an empty one, so the two cannot be told apart by
// this.
std::string Variable()
{
    const char* value = getenv("PSRESOURCEPATH");
    return value ? value : "";
}

// The size can be set apart from the real record, which is how the checks on a wrong size are
// reached.
QSInitRecord Record(QSMemProcs* procs, uint32_t size = kQSInitRecordSize)
{
    return QSInitRecord{size, kQSInitFlagPageContent, nullptr, nullptr, 0, procs, nullptr};
}

// Used after a failed start as well as after the last shut-down, so unwinding has to reach the
// same state as a normal end. The checks do not stop at the first failure, so one run names every
// layer that was left standing.
void ExpectStopped()
{
    EXPECT_EQ(QSLibraryInitCount(), 0u);
    EXPECT_FALSE(QSMemProcsInstalled());
    EXPECT_EQ(QSAtomTable(), nullptr);
    EXPECT_FALSE(QSNotifyActive());
    EXPECT_EQ(QSLibraryHiddenWindow(), nullptr);
    EXPECT_EQ(QSGetLibraryRecord(), nullptr);
    EXPECT_EQ(PDGetLibraryRecord(), nullptr);
    EXPECT_EQ(TavStoreGlobals(), nullptr);
    EXPECT_EQ(QSPurgeProcCount(), 0u);
    EXPECT_EQ(QSExcStackDepth(), 0u);
    EXPECT_EQ(PDCryptStandardEntry(), nullptr);
    EXPECT_EQ(PDFileSpecHandlerRegistry(), nullptr);
    EXPECT_EQ(PDSysFontList(), nullptr);
    EXPECT_EQ(PDELiveListCount(), 0u);
}

TEST(StartupTest, RecordIsCheckedBeforeAnythingChanges)
{
    CountingMemory memory(false);
    QSMemProcs procs = memory.Procs();
    for (uint32_t size : {0u, 19u, 0x40001u}) {
        QSInitRecord record = Record(&procs, size);
        EXPECT_EQ(QSLibraryInit(&record), 0x40000003u) << size;
        EXPECT_EQ(record.instance, nullptr);
        ExpectStopped();
    }
    EXPECT_EQ(QSLibraryInit(nullptr), 0x40000003u);
    // A refused record must not lead to a single call of the caller's allocator.
    EXPECT_EQ(memory.mallocCalls + memory.reallocCalls, 0u);
    ExpectStopped();
}

// Follows the start count through 1, 2, 1 and 0. The second start and the first shut-down only
// change the count; the layers go down with the last one.
TEST(StartupTest, CountedStartsAndEnds)
{
    PDStubReset();
    CountingMemory memory(false);
    QSMemProcs procs = memory.Procs();
    QSInitRecord record = Record(&procs);
    ASSERT_EQ(QSLibraryInit(&record), 0u);
    EXPECT_NE(record.instance, nullptr);
    EXPECT_TRUE(QSMemProcsInstalled());
    EXPECT_EQ(QSGetLibraryRecord()->size, 28u);
    EXPECT_NE(PDCryptStandardEntry(), nullptr);
    EXPECT_EQ(PDCryptFindHandler(QSAtomFromString("Standard")), nullptr);  // the registry is empty
    EXPECT_EQ(QSGetErrorStringProc(), &QSGetErrorString);
    EXPECT_EQ(QSLibraryInit(&record), 0u);
    ASSERT_NE(TavStoreGlobals(), nullptr);
    EXPECT_EQ(TavStoreGlobals()->budget, 200000u);
    EXPECT_EQ(TavStoreGlobals()->fileSpecProc, &PDFileSpecOpenProc);
    ASSERT_NE(PDFileSpecHandlerRegistry(), nullptr);
    QSLibraryTerminate();
    EXPECT_EQ(QSLibraryInitCount(), 1u);
    EXPECT_NE(QSAtomTable(), nullptr);
    // Two documents open, one of them referenced twice: shut-down closes
    // both, the second once per reference.
    PDDoc* first = PDDocNew(0);
    PDDoc* second = PDDocNew(0);
    PDDocAddRef(second);
    // Counts documents and not references, so the second document's extra reference does not show.
    EXPECT_EQ(PDGetLibraryRecord()->openDocs->count, 2u);
    (void)first;
    QSLibraryTerminate();
    EXPECT_EQ(PDEModuleUseCount(), 0u);
    ExpectStopped();
    QSLibraryTerminate();  // at 0: nothing
    EXPECT_EQ(PDEModuleUseCount(), 0u);
    EXPECT_EQ(memory.allocations, memory.frees);
}

TEST(StartupTest, ARaiseAtEveryStageUnwindsWhatWasDone)
{
    // The stages start-up can be made to fail at, in order.
    const std::vector<std::string> order = {"PageMachineInit", "PDEPageCacheInit"};
    for (size_t i = 0; i < order.size(); ++i) {
        PDStubReset();
        CountingMemory memory(false);
        QSMemProcs procs = memory.Procs();
        QSInitRecord record = Record(&procs);
        // Gives each stage its own code, 0x40030001 and 0x40030002, so the result shows which
        // stage raised.
        const QSErrorCode injected = 0x40030000u + static_cast<QSErrorCode>(i + 1);
        PDStubRaiseIn(order[i], injected);
        EXPECT_EQ(QSLibraryInit(&record), injected) << order[i];
        ExpectStopped();
        EXPECT_EQ(memory.allocations, memory.frees) << order[i];
        // The page-content layer's start, when it was made, was undone.
        EXPECT_EQ(PDEModuleUseCount(), 0u) << order[i];
        // A later start succeeds and ends cleanly.
        ASSERT_EQ(QSLibraryInit(&record), 0u) << order[i];
        // The same record served for the failed start and for this one.
        QSLibraryTerminate();
        ExpectStopped();
        EXPECT_EQ(memory.allocations, memory.frees) << order[i];
    }
}

// Refuses each allocation of start-up in turn until one start gets through. Resource paths are set
// so that the handling of them lies on the way too.
TEST(StartupTest, RefusedAllocationsAtEveryStep)
{
    const char* paths[] = {"fonts-a", "fonts-b"};
    for (int32_t n = 0;; ++n) {
        PDStubReset();
        CountingMemory memory(false);
        QSMemProcs procs = memory.Procs();
        QSInitRecord record = Record(&procs);
        record.resourcePaths = paths;
        record.resourcePathCount = 2;
        memory.FailAfter(n);
        const QSErrorCode code = QSLibraryInit(&record);
        // Ends the refusing before the checks and before shut-down.
        memory.FailAfter(-1);
        if (code == 0) {
            // At least eleven starts must have failed first, or the walk did not reach far into
            // start-up.
            EXPECT_GT(n, 10);
            QSLibraryTerminate();
            ExpectStopped();
            EXPECT_EQ(memory.allocations, memory.frees);
            break;
        }
        // Two codes are allowed, because which one comes back depends on where the refusal struck.
        EXPECT_TRUE(code == 0x00000002u || code == 0x40000002u) << std::hex << code << " at " << std::dec << n;
        ExpectStopped();
        EXPECT_EQ(memory.allocations, memory.frees) << "refusing allocation " << n;
        ASSERT_LT(n, 2000);
    }
}

TEST(StartupTest, TheStoreStageFailsOnItsOwnAllocation)
{
    // The store's globals are the one block of their size that start-up
    // asks for; refusing it fails the store stage, before the encodings.
    bool reached = false;
    for (int32_t n = 0; n < 2000 && !reached; ++n) {
        PDStubReset();
        CountingMemory memory(false);
        QSMemProcs procs = memory.Procs();
        QSInitRecord record = Record(&procs);
        memory.FailAfter(n);
        const QSErrorCode code = QSLibraryInit(&record);
        memory.FailAfter(-1);
        // Start-up got through without the store's allocation ever being the refused one; reached
        // stays false and the last check fails.
        if (code == 0) {
            QSLibraryTerminate();
            break;
        }
        ExpectStopped();
        EXPECT_EQ(memory.allocations, memory.frees) << n;
        // The refused request is the last one made, so its size tells which block it was for.
        // Other sizes belong to other stages.
        if (memory.lastSize != sizeof(TavGlobals))
            continue;
        reached = true;
        EXPECT_EQ(code, 0x00000002u);
        // Still null, which shows that the encodings are set up after the store.
        EXPECT_EQ(PDEncodingBuiltIn(kPDEncodingWinAnsi), nullptr);
        ASSERT_EQ(QSLibraryInit(&record), 0u);
        EXPECT_NE(TavStoreGlobals(), nullptr);
        QSLibraryTerminate();
        ExpectStopped();
        EXPECT_EQ(memory.allocations, memory.frees);
    }
    EXPECT_TRUE(reached);
}

// The directory is put in front of the old value with a semicolon, unless the value already begins
// with it. An unset variable becomes "psres-dir;".
TEST(StartupTest, ResourcePathVariable)
{
    PDStubReset();
    // Long enough to show that the old value is not cut to some fixed buffer.
    const std::string longValue(6000, 'v');
    const struct {
        const char* before;  // null: unset
        std::string after;
    } cases[] = {
        {nullptr, "psres-dir;"},
        {"psres-dir;other", "psres-dir;other"},
        {"other", "psres-dir;other"},
        {longValue.c_str(), "psres-dir;" + longValue},
    };
    for (const auto& c : cases) {
        // Set anew for each case, since a start changes the variable for the whole process.
        SetVariable(c.before);
        const char* paths[] = {"psres-dir"};
        QSInitRecord record = Record(nullptr);
        record.resourcePaths = paths;
        record.resourcePathCount = 1;
        ASSERT_EQ(QSLibraryInit(&record), 0u);
        EXPECT_STREQ(static_cast<const char*>(QSGetLibraryRecord()->resourcePaths[0]), "psres-dir");
        EXPECT_EQ(Variable(), c.after);
        QSLibraryTerminate();
    }
    // Leaves the environment clean for the tests that follow.
    SetVariable(nullptr);
}

TEST(StartupTest, EndToEndWithCountingMemory)
{
    PDStubReset();
    CountingMemory memory(false);
    QSMemProcs procs = memory.Procs();
    QSInitRecord record = Record(&procs);
    ASSERT_EQ(QSLibraryInit(&record), 0u);
    std::vector<uint8_t> data(10 * 1000 * 1000);
    // A fixed seed, so a failure comes back with the same bytes and the same reads.
    std::mt19937 random(23);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    QSPath temp = QSFileSysGetTempPathName(nullptr, nullptr);
    ASSERT_NE(temp, nullptr);
    QSFile* file = nullptr;
    ASSERT_EQ(QSFileSysOpenFile(nullptr, temp, kQSFileCreate, &file), 0u);
    QSStm* writer = QSFileStmOpenWrite(file, 0);
    EXPECT_EQ(QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), writer), data.size());
    EXPECT_EQ(QSStmClose(writer), 0);
    // The writer does not own the file, so it is closed separately. The reader below is opened as
    // owner and closes the file itself.
    QSFileClose(file);
    ASSERT_EQ(QSFileSysOpenFile(nullptr, temp, kQSFileRead, &file), 0u);
    QSStm* reader = QSFileStmOpenReadOwned(file, 0);
    std::vector<uint8_t> out(50000);
    for (int i = 0; i < 1000; ++i) {
        const uint32_t at = random() % static_cast<uint32_t>(data.size());
        const uint32_t n = random() % static_cast<uint32_t>(out.size());
        QSStmSeek(reader, static_cast<int32_t>(at), 0);
        const uint32_t got = QSStmRead(out.data(), 1, n, reader);
        // A read near the end is short: at 9,999,990 with n = 100, only 10 bytes come. A length of
        // 0 can come up too and reads nothing.
        ASSERT_EQ(got, std::min<uint32_t>(n, static_cast<uint32_t>(data.size()) - at));
        ASSERT_EQ(memcmp(out.data(), data.data() + at, got), 0);
    }
    QSStmClose(reader);
    QSFileSysRemove(nullptr, temp);
    // The path is needed for removing the file and is freed only after that, while the library's
    // allocator is still installed.
    QSFileSysDisposePath(nullptr, temp);
    QSLibraryTerminate();
    ExpectStopped();
    EXPECT_GT(memory.allocations, 0u);
    EXPECT_EQ(memory.allocations, memory.frees);
}

}  // namespace
