// Files named by file specs: create, write, read, seek, delete.
#include <windows.h>
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "hostapi/SupportLibrary.h"

namespace {

// Builds a length-prefixed name: the length goes in byte 0 and the text from byte 1. The length
// has only one byte, so a path may have at most 255 characters, and it must fit the name field.
FSSpec SpecFor(const std::string& path)
{
    FSSpec spec;
    memset(&spec, 0, sizeof spec);
    spec.name[0] = (unsigned char)path.size();
    // Copies the terminator too, so the text can also be read as a C string.
    memcpy(spec.name + 1, path.c_str(), path.size() + 1);
    return spec;
}

std::string TempPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    // GetTempPathA ends the folder with a backslash, so the name can be appended directly.
    return std::string(folder) + name;
}

TEST(Files, WriteReadSeekAndDelete)
{
    const std::string path = TempPath("plugin_files_test.bin");
    const FSSpec spec = SpecFor(path);
    ASSERT_EQ(FSpCreate(&spec, kHostSignature, FourCC("GIFf"), 0), noErr);
    int32 ref = 0;
    ASSERT_EQ(FSpOpenDF(&spec, fsWrPerm, &ref), noErr);
    // The count goes in as the bytes wanted and comes back as the bytes moved, so it is set again
    // before each transfer.
    int32 count = 10;
    EXPECT_EQ(FSWrite(ref, &count, "0123456789"), noErr);
    EXPECT_EQ(count, 10);
    // Moves back into written data; the two bytes replace \"23\" and leave \"01ab456789\", still
    // 10 long.
    EXPECT_EQ(SetFPos(ref, fsFromStart, 2), noErr);
    count = 2;
    EXPECT_EQ(FSWrite(ref, &count, "ab"), noErr);
    EXPECT_EQ(FSClose(ref), noErr);

    ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
    int32 length = 0;
    EXPECT_EQ(GetEOF(ref, &length), noErr);
    EXPECT_EQ(length, 10);
    char buffer[16] = {};
    count = 4;
    EXPECT_EQ(FSRead(ref, &count, buffer), noErr);
    EXPECT_EQ(std::string(buffer, 4), "01ab");
    // The mark stands at 4 after the first read, so this moves it to 6 and leaves four bytes to
    // read.
    EXPECT_EQ(SetFPos(ref, fsFromMark, 2), noErr);
    count = 16;
    EXPECT_EQ(FSRead(ref, &count, buffer), eofErr);   // short read: count says how much came
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // A position before the start of the file is refused.
    EXPECT_EQ(SetFPos(ref, fsFromStart, -1), -40);
    EXPECT_EQ(FSClose(ref), noErr);

    // Creating again truncates.
    ASSERT_EQ(FSpCreate(&spec, kHostSignature, FourCC("GIFf"), 0), noErr);
    ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
    EXPECT_EQ(GetEOF(ref, &length), noErr);
    EXPECT_EQ(length, 0);
    FSClose(ref);

    EXPECT_EQ(FSpDelete(&spec), noErr);
    EXPECT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), fnfErr);
    // A failed open clears the reference instead of leaving the old, closed one in it.
    EXPECT_EQ(ref, 0);
    EXPECT_EQ(FSpDelete(&spec), fnfErr);
}

TEST(Files, BarePathsAndBadReferences)
{
    // A bare length-prefixed path, as a caller may hand FSpDelete.
    const std::string path = TempPath("plugin_files_bare.bin");
    const FSSpec spec = SpecFor(path);
    ASSERT_EQ(FSpCreate(&spec, kHostSignature, 0, 0), noErr);
    // Room for the length byte and a path of up to MAX_PATH characters including its terminator,
    // with nothing in front of them.
    unsigned char bare[MAX_PATH + 1];
    bare[0] = (unsigned char)path.size();
    memcpy(bare + 1, path.c_str(), path.size() + 1);
    EXPECT_EQ(FSpDelete((const FSSpec*)bare), noErr);
    // Asks Windows directly, so the check does not depend on the file functions under test.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // A zero length byte means no name, which is reported as a missing file.
    FSSpec empty;
    memset(&empty, 0, sizeof empty);
    int32 ref = 5;
    EXPECT_EQ(FSpOpenDF(&empty, fsRdPerm, &ref), fnfErr);
    EXPECT_EQ(FSpCreate(nullptr, 0, 0, 0), fnfErr);
    int32 count = 4;
    char buffer[4];
    // Reference 0 is not an open file; the failed read also brings count down from 4 to 0.
    EXPECT_EQ(FSRead(0, &count, buffer), readErr);
    EXPECT_EQ(count, 0);
    EXPECT_NE(FSClose(0), noErr);
}

} // namespace
