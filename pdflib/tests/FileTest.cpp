// The file layer over the memory file system and the platform's, file
// streams, and device-independent paths both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdflib/core/QSDIPath.h"
#include "pdflib/core/QSDeferredTemp.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSLibrary.h"
#include "pdflib/core/QSMemFileSys.h"
#include "pdflib/core/QSStm.h"
#include "pdflib/tests/CountingMemory.h"

namespace {

// Fixture for the tests that run on the memory file system. Each one starts from a reset file
// system and a started support layer, and ends by checking that no open file or handle is left, so
// a test must close what it opens.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests may leave faults switched on when they end, such as a failing slot or a quota of
        // 20 bytes, so the memory file system is reset before the next test uses it.
        QSMemFileSysReset();
        QSSupportInit();
    }
    void TearDown() override
    {
        // Counted before the table is closed. QSFileTableCloseAll closes leftovers itself, so
        // counting after it would hide a file the test forgot.
        EXPECT_EQ(QSFileOpenCount(), 0u);
        QSFileTableCloseAll();
        QSSupportTerminate();
        // The file system's own count of handles must agree as well, and it has to be read before
        // the reset below.
        EXPECT_EQ(QSMemFileSysOpenHandles(), 0u);
        QSMemFileSysReset();
    }
    const QSFileSys* fs = QSMemFileSys();

    // Opens a name on the memory file system and disposes the path at once, so the open file must
    // not depend on the caller's path. A failed open is recorded without stopping the test and
    // gives null, which most callers go on to use unchecked.
    QSFile* Open(const char* name, uint16_t mode)
    {
        QSPath path = QSMemFileSysPath(name);
        QSFile* file = nullptr;
        EXPECT_EQ(QSFileSysOpenFile(fs, path, mode, &file), 0u) << name;
        QSFileSysDisposePath(fs, path);
        return file;
    }
};

// Gives repeatable test data: byte i depends only on i and the seed, so a shorter run is a prefix
// of a longer one with the same seed. Only bits 13 to 20 of each sum are kept, so the width of
// size_t makes no difference. With seed 1 the bytes begin 0, 187, 119.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
    return bytes;
}

TEST_F(FileTest, MissingFilesAndFailedOpensLeaveNothing)
{
    QSPath path = QSMemFileSysPath("missing");
    // Starts as a non-null junk value, so the null check below proves that a failed open clears
    // the result.
    QSFile* file = reinterpret_cast<QSFile*>(1);
    EXPECT_EQ(QSFileSysOpenFile(fs, path, kQSFileRead, &file), 0x400D0002u);
    EXPECT_EQ(file, nullptr);
    EXPECT_STREQ(QSGetErrorString(0x400D0002, nullptr, 0), "The file does not exist.");
    // Bit n of failingSlots makes slot n fail, so this fails slot 1 while the path is already
    // copied.
    QSMemFileSysFaultsOf().failingSlots = 1u << 1;
    EXPECT_EQ(QSFileSysOpenFile(fs, path, kQSFileCreate, &file), 0x400A0001u);
    EXPECT_EQ(QSFileOpenCount(), 0u);
    // Every copied path was disposed.
    EXPECT_EQ(QSMemFileSysCalls(15), QSMemFileSysCalls(18) + 1);
    // This path belongs to the test and is still held at the count above, which is why copies
    // outnumber disposals there by one.
    QSFileSysDisposePath(fs, path);

    // The platform's file system answers the same for a missing file.
    char missing[] = "pdflib-no-such-file.pdf";
    // A null file system selects the platform's default.
    EXPECT_EQ(QSFileSysOpenFile(nullptr, missing, kQSFileRead, &file), 0x400D0002u);
}

TEST_F(FileTest, WritesReadsPositionsAndShortWrites)
{
    QSFile* file = Open("a", kQSFileCreate | kQSFileRead | kQSFileWrite);
    // kQSFileCreate applies to the open alone and is not kept in the file's mode.
    EXPECT_EQ(file->mode, kQSFileRead | kQSFileWrite);
    EXPECT_EQ(QSFileWrite(file, "hello", 5), 5);
    EXPECT_EQ(file->position, 5u);
    const uint32_t before = QSMemFileSysCalls(4);
    QSFileSetPos(file, 5);  // recorded already: no call
    EXPECT_EQ(QSMemFileSysCalls(4), before);
    // The recorded position is 5, so moving to 1 does need the file system: exactly one more call
    // of slot 4.
    QSFileSetPos(file, 1);
    EXPECT_EQ(QSMemFileSysCalls(4), before + 1);
    char buffer[8] = {};
    // Five bytes are stored and the position is 1, so asking for 8 gives 4. Reaching the end is a
    // short count, not an error.
    EXPECT_EQ(QSFileRead(file, buffer, 8), 4);
    EXPECT_STREQ(buffer, "ello");
    EXPECT_EQ(QSFileRead(file, buffer, 0), 0);
    EXPECT_EQ(QSFileGetEOF(file), 5u);
    QSFileSetEOF(file, 2);
    // Reading left the position at 5. Cutting the file to 2 bytes brings the position back to the
    // new end.
    EXPECT_EQ(file->position, 2u);

    // 3 of 5 bytes written.
    QSMemFileSysFaultsOf().writeLimit = 3;
    EXPECT_EQ(QSGuarded([&] { QSFileWrite(file, "12345", 5); }), 0x400A0008u);
    // The position counts the bytes that did get written, 2 + 3 = 5, although the call raised an
    // error.
    EXPECT_EQ(file->position, 5u);
    QSMemFileSysFaultsOf().writeLimit = UINT32_MAX;
    // A failing slot's code is raised as it is.
    QSMemFileSysFaultsOf().failingSlots = 1u << 7;
    EXPECT_EQ(QSGuarded([&] { QSFileGetEOF(file); }), 0x400A0001u);
    QSMemFileSysFaultsOf().failingSlots = 1u << 8;
    EXPECT_EQ(QSGuarded([&] { QSFileRead(file, buffer, 1); }), 0x400A0007u);
    QSMemFileSysFaultsOf().failingSlots = 0;
    // A nonzero state makes the read raise a code of its own. It is set back to 0 so that the
    // calls below work again.
    file->state = 1;
    EXPECT_EQ(QSGuarded([&] { QSFileRead(file, buffer, 1); }), 0x300A0014u);
    file->state = 0;
    // The return value is the previous flags: 0 at first, then the 1 stored by this call.
    EXPECT_EQ(QSFileSetFlags(file, 1), 0u);
    EXPECT_EQ(QSFileSetFlags(file, 0), 1u);
    EXPECT_EQ(QSFileClose(file), 0u);

    // A zeroed record stands for a closed file. The last case passes null instead, and all five
    // must raise the same code.
    QSFile closed{};
    for (auto operation : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(QSGuarded([&] {
                      switch (operation) {
                      case 0: QSFileSetPos(&closed, 3); break;
                      case 1: QSFileGetEOF(&closed); break;
                      case 2: QSFileSetEOF(&closed, 1); break;
                      case 3: QSFileRead(&closed, buffer, 1); break;
                      case 4: QSFileWrite(nullptr, buffer, 1); break;
                      }
                  }),
                  0x400A0006u)
            << operation;
    }
}

// The size word says how much of the record is present, in units of 4 bytes: the word itself takes
// the first 4, so slots up to n need 4 * (n + 1). That gives 36 for slot 8 and 76 for slot 18.
TEST_F(FileTest, SizeWordGatesTheSlots)
{
    QSMemFileSysPut("old", Bytes(10));
    char name[] = "old";
    // Works on a copy, since the size is changed below and the memory file system's own record is
    // shared.
    QSFileSys shortRecord = *fs;
    // Slots 1 to 8: no path copy (slot 15), so nothing can be opened.
    shortRecord.size = 36;
    QSFile* file = nullptr;
    EXPECT_EQ(QSFileSysOpenFile(&shortRecord, name, kQSFileRead, &file), 0x400A0001u);
    // Slots 1 to 18: files work, the name (slot 19) is not there.
    shortRecord.size = 76;
    ASSERT_EQ(QSFileSysOpenFile(&shortRecord, name, kQSFileRead | kQSFileWrite, &file), 0u);
    char buffer[10];
    EXPECT_EQ(QSFileRead(file, buffer, 10), 10);
    EXPECT_EQ(QSFileWrite(file, buffer, 2), 2);
    EXPECT_EQ(QSFileSysGetName(&shortRecord), kQSAtomNone);
    // An absent slot gives a neutral answer rather than an error: no atom for the name, -1 for the
    // free space.
    EXPECT_EQ(QSFileSysGetStorageFreeSpace(&shortRecord, name), -1);
    EXPECT_EQ(QSFileClose(file), 0u);
    // Slot 19 begins at byte 76, and one byte past that is enough for it to count as present; the
    // check does not wait for 80.
    shortRecord.size = 77;
    EXPECT_EQ(QSFileSysGetName(&shortRecord), QSAtomFromString("MemoryFileSystem"));
}

TEST_F(FileTest, RegistryAndCloseAll)
{
    // The support layer's start registered the default file system.
    EXPECT_EQ(QSFileSysRegistryCount(), 1u);
    // Registering returns 1 when the file system is added and 0 when it is not, here because it is
    // already there.
    EXPECT_EQ(QSFileSysRegister(0, QSGetDefaultFileSys()), 0);
    // This copy lies at another address, so its refusal shows that a name already taken is enough
    // to be turned down.
    QSFileSys another = *QSGetDefaultFileSys();  // also named DOS
    EXPECT_EQ(QSFileSysRegister(0, &another), 0);
    EXPECT_EQ(QSFileSysRegister(0, fs), 1);
    EXPECT_EQ(QSFileSysRegistryCount(), 2u);
    EXPECT_EQ(QSFileSysFindByName(288), QSGetDefaultFileSys());
    EXPECT_EQ(QSFileSysFindByName(QSAtomFromString("MemoryFileSystem")), fs);

    // The returned file is dropped on purpose: closing everything below has to find it through the
    // file table.
    Open("one", kQSFileCreate);
    QSFile* two = Open("two", kQSFileCreate);
    char two_[] = "two";
    EXPECT_EQ(QSFileSysIsFileOpen(fs, two_), 1);
    EXPECT_EQ(QSFileIsOnFileSys(two, two_, fs), 1);
    // Both the path and the file system must match; the same name on another file system is a
    // different file.
    EXPECT_EQ(QSFileIsOnFileSys(two, two_, QSGetDefaultFileSys()), 0);
    EXPECT_EQ(QSMemFileSysOpenHandles(), 2u);
    // Shut-down closes what is still open.
    QSFileTableCloseAll();
    EXPECT_EQ(QSMemFileSysOpenHandles(), 0u);
    // Closing the table empties the registry too. TearDown calls it a second time, so it must also
    // work with nothing left to close.
    EXPECT_EQ(QSFileSysRegistryCount(), 0u);
}

TEST_F(FileTest, CloseAndRemove)
{
    QSFile* file = Open("gone", kQSFileCreate);
    QSFileWrite(file, "x", 1);
    EXPECT_EQ(QSFileCloseAndRemove(file), 0u);
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(QSMemFileSysGet("gone", &bytes));
    file = Open("kept", kQSFileCreate);
    QSMemFileSysFaultsOf().failingSlots = 1u << 10;
    // The remove fails and its code is returned, but the file is closed all the same: TearDown
    // would otherwise find it open.
    EXPECT_EQ(QSFileCloseAndRemove(file), 0x400A0001u);
    EXPECT_EQ(QSFileCloseAndRemove(nullptr), 0x400A0011u);
}

TEST_F(FileTest, FileStreams)
{
    QSMemFileSysPut("hundred", Bytes(100));
    QSFile* file = Open("hundred", kQSFileWrite);
    // A write stream starts at the end of the file.
    QSStm* writer = QSFileStmOpenWrite(file, 16);
    EXPECT_EQ(QSStmTell(writer), 100);
    const std::vector<uint8_t> more = Bytes(50, 9);
    EXPECT_EQ(QSStmWrite(more.data(), 1, 50, writer), 50u);
    EXPECT_EQ(QSStmClose(writer), 0);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(QSMemFileSysGet("hundred", &stored));
    ASSERT_EQ(stored.size(), 150u);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 100, stored.end()), more);

    // 3 items of 4 from 10 bytes; a seek back into the window reads no file.
    QSMemFileSysPut("ten", Bytes(10));
    QSFile* ten = Open("ten", kQSFileRead);
    QSStm* reader = QSFileStmOpenRead(ten, 0);
    uint8_t out[12];
    // Only whole items are counted: 10 bytes hold two items of 4, and the 2 bytes left over do not
    // make a third.
    EXPECT_EQ(QSStmRead(out, 4, 3, reader), 2u);
    const uint32_t reads = QSMemFileSysCalls(8);
    QSStmSeek(reader, 2, 0);
    EXPECT_EQ(QSStmGetc(reader), Bytes(10)[2]);
    EXPECT_EQ(QSMemFileSysCalls(8), reads);
    EXPECT_EQ(QSStmGetLength(reader), 10);
    QSStmClose(reader);
    // Both hundred and ten are still open, so closing a plain read or write stream leaves its file
    // to the caller.
    EXPECT_EQ(QSFileOpenCount(), 2u);  // the stream did not own its file
    // The owned variant closes ten along with the stream, which is why no QSFileClose follows for
    // it.
    QSStmClose(QSFileStmOpenReadOwned(ten, 0));
    EXPECT_EQ(QSFileClose(file), 0u);
}

TEST_F(FileTest, LostWritesAreReported)
{
    QSFile* file = Open("full", kQSFileCreate);
    // With a buffer of 16, the first flush brings the file to 16 bytes and the second would need
    // 32, past the quota of 20.
    QSMemFileSysFaultsOf().quota = 20;
    QSStm* writer = QSFileStmOpenWrite(file, 16);
    const std::vector<uint8_t> data = Bytes(40);
    // The first buffer fits; the second passes the quota when flushed.
    EXPECT_EQ(QSGuarded([&] { QSStmWrite(data.data(), 1, 40, writer); }), 0x400A0004u);
    // The error stays with the stream after it was raised, so flush and close both report -1
    // instead of passing for success.
    EXPECT_EQ(writer->errorFlag, 1);
    EXPECT_EQ(QSStmFlush(writer), -1);
    EXPECT_EQ(QSStmClose(writer), -1);
    // A failed stream close still leaves the file open and owned by the test.
    EXPECT_EQ(QSFileClose(file), 0u);
}

// The memory file system with temporary names: t0, t1, ...
uint32_t gTempNames = 0;
// Ignores its argument and uses up one number per call, so gTempNames also tells how many names
// were asked for.
QSPath MemTempName(QSPath)
{
    return QSMemFileSysPath(("t" + std::to_string(gTempNames++)).c_str());
}
// Returns a copy of the memory file system's record with the temporary name slot filled in; the
// shared record stays without one, which the last check of the next test relies on.
QSFileSys MemWithTempNames()
{
    QSFileSys fs = *QSMemFileSys();
    fs.tempPathName = MemTempName;
    return fs;
}

TEST_F(FileTest, DeferredTempFilesAreMadeAtTheFirstWrite)
{
    // Paths are made from this record's address, so it has to live as long as the deferred files
    // do.
    const QSFileSys inner = MemWithTempNames();
    const QSFileSys* deferred = QSDeferredTempFileSys();
    const uint16_t mode = kQSFileRead | kQSFileWrite | kQSFileCreate;
    std::vector<uint8_t> bytes;
    gTempNames = 0;
    // Tells whether the real file exists yet. QSFileGetPath hands out a copy, which must be
    // disposed through the deferred file system, not the inner one.
    auto made = [&](QSFile* file) {
        QSPath copy = QSFileGetPath(file);
        const bool answer = QSDeferredTempMade(copy);
        QSFileSysDisposePath(deferred, copy);
        return answer;
    };
    // Each call makes a fresh deferred path and so takes the next name: t0, t1, then t2.
    auto open = [&]() {
        QSPath path = QSDeferredTempPath(&inner);
        QSFile* file = nullptr;
        EXPECT_EQ(QSFileSysOpenFile(deferred, path, mode, &file), 0u);
        QSFileSysDisposePath(deferred, path);
        return file;
    };

    // Only read: an empty file, named but not made, nothing left.
    QSFile* file = open();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(gTempNames, 1u);
    char buffer[16] = {};
    EXPECT_EQ(QSFileGetEOF(file), 0u);
    // Position 5 lies past the end of the empty file. Neither moving there, reading nothing, nor
    // setting the end to 0 may create the file.
    QSFileSetPos(file, 5);
    EXPECT_EQ(QSFileRead(file, buffer, 4), 0);
    QSFileSetEOF(file, 0);
    EXPECT_FALSE(made(file));
    EXPECT_EQ(QSFileCloseAndRemove(file), 0u);
    EXPECT_FALSE(QSMemFileSysGet("t0", &bytes));

    // A write where the handle stands makes the file; it reads back and goes
    // with the remove.
    file = open();
    ASSERT_NE(file, nullptr);
    // The position set before the file exists must carry over to it: the write lands at 3, the gap
    // is filled with zeros, and the length becomes 3 + 3 = 6.
    QSFileSetPos(file, 3);
    EXPECT_EQ(QSFileWrite(file, "abc", 3), 3);
    EXPECT_TRUE(made(file));
    EXPECT_EQ(QSFileGetEOF(file), 6u);
    ASSERT_TRUE(QSMemFileSysGet("t1", &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 'a', 'b', 'c'}));
    QSFileSetPos(file, 4);
    EXPECT_EQ(QSFileRead(file, buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    EXPECT_EQ(QSFileCloseAndRemove(file), 0u);
    EXPECT_FALSE(QSMemFileSysGet("t1", &bytes));

    // An end set past 0 makes it too; making it needs no memory (a purge
    // may be what writes first); a file system that names nothing gives no
    // path.
    file = open();
    ASSERT_NE(file, nullptr);
    {
        CountingMemory refusing;
        // Refuses allocations from the first one on. The block limits this to the one call that
        // must manage without memory.
        refusing.FailAfter(0);
        QSFileSetEOF(file, 8);
        EXPECT_EQ(refusing.mallocCalls + refusing.reallocCalls, 0u);
    }
    ASSERT_TRUE(QSMemFileSysGet("t2", &bytes));
    EXPECT_EQ(bytes.size(), 8u);
    EXPECT_EQ(QSFileCloseAndRemove(file), 0u);
    EXPECT_EQ(QSDeferredTempPath(QSMemFileSys()), nullptr);
}

// Runs on the platform's real file system, from writing through a stream to random reads and
// removal, with every library allocation counted.
TEST(FileEndToEndTest, RandomReadsOfAGeneratedFile)
{
    // Declared before the support layer starts, so that what the start allocates is counted too.
    CountingMemory memory;
    QSSupportInit();
    QSPath temp = QSFileSysGetTempPathName(nullptr, nullptr);
    ASSERT_NE(temp, nullptr);
    const std::vector<uint8_t> data = Bytes(10 * 1000 * 1000, 5);
    QSFile* file = nullptr;
    ASSERT_EQ(QSFileSysOpenFile(nullptr, temp, kQSFileCreate, &file), 0u);
    QSStm* writer = QSFileStmOpenWrite(file, 0);
    EXPECT_EQ(QSStmWrite(data.data(), 1, static_cast<uint32_t>(data.size()), writer), data.size());
    EXPECT_EQ(QSStmClose(writer), 0);
    EXPECT_EQ(QSFileClose(file), 0u);

    ASSERT_EQ(QSFileSysOpenFile(nullptr, temp, kQSFileRead, &file), 0u);
    QSStm* reader = QSFileStmOpenReadOwned(file, 0);
    EXPECT_EQ(QSStmGetLength(reader), static_cast<int32_t>(data.size()));
    // The fixed seed gives the same offsets and lengths on each run, so a failure can be repeated.
    std::mt19937 random(17);
    std::vector<uint8_t> out(70000);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t at = random() % data.size();
        const uint32_t n = random() % out.size();
        QSStmSeek(reader, static_cast<int32_t>(at), 0);
        const uint32_t got = QSStmRead(out.data(), 1, n, reader);
        // A read is cut only by the end of the data: at 9,990,000 a request for 20,000 gives
        // 10,000. A length of 0 can come up as well and must give 0.
        const uint32_t expect = std::min<uint32_t>(n, static_cast<uint32_t>(data.size() - at));
        ASSERT_EQ(got, expect);
        ASSERT_EQ(memcmp(out.data(), data.data() + at, got), 0) << at;
    }
    EXPECT_EQ(QSStmClose(reader), 0);
    EXPECT_EQ(QSFileSysRemove(nullptr, temp), 0u);
    QSFileSysDisposePath(nullptr, temp);
    QSFileTableCloseAll();
    QSSupportTerminate();
    // Compared only after shut-down, since until then the library may rightly still hold memory.
    EXPECT_EQ(memory.allocations, memory.frees);
}

// Drive Z is connected to \\S\H; nothing else is.
bool RemoteName(char letter, std::string* name, void*)
{
    if (letter != 'Z')
        return false;
    *name = "\\\\S\\H";
    return true;
}
// The reverse of RemoteName: takes the share as server/share without leading slashes and gives its
// drive letter, or 0 when no drive maps it.
char ForShare(const std::string& share, void*)
{
    return share == "S/H" ? 'Z' : 0;
}
bool Connected(const std::string& server, const std::string& share, void*)
{
    return server == "N" && share == "M";
}
// Everything exists unless its path contains "missing", so the conversions can be tested without
// touching a disk.
bool Exists(const std::string& path, void*)
{
    return path.find("missing") == std::string::npos;
}

TEST(DIPathTest, BothWays)
{
    const QSDriveQueries queries{RemoteName, ForShare, Connected, Exists, nullptr};
    // Each row is converted forwards and then back. A file in a sibling folder climbs with "..",
    // another drive ignores the relative path and gives a full one, and drive Z is written as its
    // share S/H, which leads back to Z.
    const struct {
        const char* path;
        const char* relativeTo;  // null: none
        const char* di;
    } cases[] = {
        {"C:\\dir\\f.pdf", nullptr, "/C/dir/f.pdf"},
        {"C:\\dir\\f.pdf", "C:\\dir\\g.pdf", "f.pdf"},
        {"C:\\dir\\f.pdf", "c:\\DIR\\g.pdf", "f.pdf"},
        {"C:\\dir\\f.pdf", "C:\\other\\g.pdf", "../dir/f.pdf"},
        {"D:\\x", "C:\\dir\\g.pdf", "/D/x"},
        {"\\\\N\\M\\f", nullptr, "/N/M/f"},
        {"Z:\\d\\f", nullptr, "/S/H/d/f"},
    };
    for (const auto& c : cases) {
        const std::string relative = c.relativeTo ? c.relativeTo : "";
        EXPECT_EQ(QSDIPathFromPath(c.path, c.relativeTo ? &relative : nullptr, queries), c.di) << c.path;
        std::string back;
        ASSERT_TRUE(QSPathFromDIPath(c.di, c.relativeTo ? &relative : nullptr, queries, &back)) << c.di;
        // Folders are compared without regard to case, but the way back takes the folder from
        // relativeTo, so that row returns in the spelling c:\DIR rather than the original one.
        const std::string expect = c.relativeTo && strcmp(c.relativeTo, "c:\\DIR\\g.pdf") == 0 ? "c:\\DIR\\f.pdf" : c.path;
        EXPECT_EQ(back, expect) << c.di;
    }
    std::string path;
    // A path with no drive is marked by a double slash, which keeps dir from being read as a drive
    // on the way back.
    EXPECT_EQ(QSDIPathFromPath("\\dir\\f", nullptr, queries), "//dir/f");
    ASSERT_TRUE(QSPathFromDIPath("//dir/f", nullptr, queries, &path));
    EXPECT_EQ(path, "\\dir\\f");
    // A share that is not connected is never connected to: its first
    // component is taken as a drive.
    ASSERT_TRUE(QSPathFromDIPath("/S2/H/f", nullptr, queries, &path));
    EXPECT_EQ(path, "S2:\\H\\f");
    const std::string relative = "C:\\a\\b\\c.pdf";
    // Relative paths start from the folder of the given file, C:\a\b, so one ".." leads to C:\a
    // and two lead to the root.
    ASSERT_TRUE(QSPathFromDIPath("../up.pdf", &relative, queries, &path));
    EXPECT_EQ(path, "C:\\a\\up.pdf");
    ASSERT_TRUE(QSPathFromDIPath("../../top.pdf", &relative, queries, &path));
    EXPECT_EQ(path, "C:\\top.pdf");
    EXPECT_FALSE(QSPathFromDIPath("C:/missing.pdf", nullptr, queries, &path));
    // The server and share are kept and joined by a slash; what follows the blanks, or the colon
    // in the next line, is dropped.
    EXPECT_EQ(QSNormalizeRemoteName("\\\\S\\H  \\rest"), "S/H");
    EXPECT_EQ(QSNormalizeRemoteName("\\\\S\\H:x"), "S/H");
}

#ifdef _WIN32
// Calls the slots directly, so the test owns the results: text goes back through QSMemFree, and a
// path through disposePath.
TEST(DIPathTest, TheWin32FileSystemsSlots)
{
    const QSFileSys* fs = QSGetDefaultFileSys();
    char path[] = "C:\\dir\\f.pdf";
    char relative[] = "C:\\other\\g.pdf";
    char* text = fs->diPathFromPath(path, nullptr);
    EXPECT_STREQ(text, "/C/dir/f.pdf");
    QSMemFree(text);
    text = fs->diPathFromPath(path, relative);
    EXPECT_STREQ(text, "../dir/f.pdf");
    QSMemFree(text);
    // An existing folder reads back; a missing file gives null.
    QSPath windows = fs->pathFromDIPath("/C/windows", nullptr);
    ASSERT_NE(windows, nullptr);
    EXPECT_STREQ(static_cast<char*>(windows), "C:\\windows");
    fs->disposePath(windows);
    EXPECT_EQ(fs->pathFromDIPath("/C/no-such-folder/f.pdf", nullptr), nullptr);
    // A share no drive maps and nothing has connected to stays unconnected.
    EXPECT_EQ(fs->pathFromDIPath("/S/H/f", nullptr), nullptr);
}
#endif

}  // namespace

