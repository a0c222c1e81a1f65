// Resources by number and by kind (the client, the resource file, the
// module), character types over a CMap and their table cache, code
// splitting and text conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pdflib/core/QSLibrary.h"
#include "pdflib/document/fonts/PDCharType.h"
#include "pdflib/document/fonts/PDEncoding.h"
#include "pdflib/document/fonts/tests/FontFixture.h"

namespace {

using fonttest::FontTest;
using fonttest::ParseProgram;

std::string Words(std::initializer_list<uint16_t> words)
{
    std::string bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<char>(w & 0xff));
        bytes.push_back(static_cast<char>(w >> 8));
    }
    return bytes;
}

// Two-byte codes whose value is the CID; <ff..> codes use font 1.
const char kTwoByteProgram[] =
    "1 begincodespacerange <0000> <ffff> endcodespacerange\n"
    "1 begincidrange <0000> <feff> 0 endcidrange\n"
    "1 usefont 1 begincidrange <ff00> <ffff> 0 endcidrange\n";

TEST_F(FontTest, OwnResourcesLoadOrRaise)
{
    for (int32_t number : {0, 1, 2, 3, 4, 5, 20, 21, 22, 24, 25, 26}) {
        uint32_t length = 0;
        uint8_t* bytes = PDResLoadOwn(number, &length);
        ASSERT_NE(bytes, nullptr) << number;
        EXPECT_GT(length, 0u) << number;
        EXPECT_EQ(bytes[length], 0) << number;
        PDResFree(bytes);
    }
    std::vector<int32_t> missing = {23, -1, 42};
    for (int32_t number = 27; number <= 41; ++number)
        missing.push_back(number);
    for (int32_t number : missing) {
        uint32_t length = 0;
        EXPECT_EQ(QSGuarded([&] { PDResLoadOwn(number, &length); }), kPDErrResourceLoadFailed) << number;
    }
}

TEST_F(FontTest, ResourcesByKindComeFromTheClientThenTheFileThenTheModule)
{
    Serve(kPDResCMap, "Mine", "client bytes");
    uint32_t length = 0;
    uint8_t* client = PDResLoadByKind("Mine", kPDResCMap, &length);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(client), length), "client bytes");
    EXPECT_EQ(client[length], 0);  // the client's copy ends in a zero too
    EXPECT_EQ(client_.releases, 1);
    PDResFree(client);

    // Found by the client but empty: released, and the resource file asked.
    Serve(kPDResCMap, "GB-EUC-H", "");
    client_.claimedLength[{kPDResCMap, "GB-EUC-H"}] = 0;
    uint8_t* file = PDResLoadByKind("GB-EUC-H", kPDResCMap, &length);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(client_.releases, 2);
    EXPECT_NE(std::string(reinterpret_cast<char*>(file), length).find("/CMapName /GB-EUC-H"), std::string::npos);
    PDResFree(file);

    // Names are matched without regard to case.
    uint8_t* lower = PDResLoadByKind("gb-euc-h", kPDResCMap, &length);
    EXPECT_NE(lower, nullptr);
    PDResFree(lower);

    // Nobody has it: null, nothing raised. A name past the room is refused.
    EXPECT_EQ(PDResLoadByKind("Nobody-H", kPDResCMap, &length), nullptr);
    EXPECT_EQ(PDResLoadByKind(std::string(300, 'A').c_str(), kPDResCMap, &length), nullptr);
    EXPECT_EQ(PDResLoadByKind("x", 99, &length), nullptr);
}

// A folder of the test's own, removed afterwards.
struct Folder {
    std::string path;
    explicit Folder(const std::string& name)
    {
#ifdef _WIN32
        // Beside the test program: the prefix's temporary folder may not exist.
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        path = std::string(self);
        path = path.substr(0, path.find_last_of('\\') + 1) + name;
        EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << path;
#else
        path = "/tmp/" + name + "-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
#endif
    }
    std::string File(const std::string& name) const
    {
#ifdef _WIN32
        return path + "\\" + name;
#else
        return path + "/" + name;
#endif
    }
    ~Folder()
    {
#ifdef _WIN32
        DeleteFileA(File("folires.dll").c_str());
        RemoveDirectoryA(path.c_str());
#else
        unlink(File("folires.dll").c_str());
        rmdir(path.c_str());
#endif
    }
};

TEST_F(FontTest, WithoutTheResourceFileTheModuleHasNoCMaps)
{
    Folder empty("lumora-no-folires");
    uint32_t length = 0;
    EXPECT_EQ(PDResLoadByKindBeside(empty.File("pagereader.dll").c_str(), "GB-EUC-H", kPDResCMap, &length), nullptr);
}

#ifdef _WIN32
TEST_F(FontTest, TheResourceFileIsFoundInAFolderNamedInChinese)
{
    // "字体资源" in the GBK code page the ANSI calls use.
    Folder chinese("\xd7\xd6\xcc\xe5\xd7\xca\xd4\xb4");
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string original(self);
    original = original.substr(0, original.find_last_of('\\') + 1) + "FOLIRES.DLL";
    ASSERT_TRUE(CopyFileA(original.c_str(), chinese.File("folires.dll").c_str(), FALSE)) << GetLastError();
    uint32_t length = 0;
    uint8_t* bytes = PDResLoadByKindBeside(chinese.File("pagereader.dll").c_str(), "ksc-euc-h", kPDResCMap, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(bytes), length).find("/CMapName /KSC-EUC-H"), std::string::npos);
    PDResFree(bytes);
}
#endif

TEST_F(FontTest, CharacterTypesClassifyCIDsThroughTheCollectionsTable)
{
    Serve(kPDResCharType, "Test-Collection", Words({0x100, 1, 1, 0x8, 2, 95}));
    QSErrorCode error = 0;
    PDCMap* map = ParseProgram(kTwoByteProgram, false, &error);
    ASSERT_EQ(error, 0u);
    const QSAtom collection = QSAtomFromString("Test-Collection");
    PDCharType* type = PDCharTypeNew(&map->map, TavNewNull(), collection);
    PDCharType* second = PDCharTypeNew(&map->map, TavNewNull(), collection);
    EXPECT_EQ(client_.finds, 1);  // the table is loaded once for the collection
    struct Case {
        uint16_t cid;
        uint32_t flags;
    } cases[] = {{1, 0x100}, {50, 0x8}, {95, 0x8}, {96, 0}, {0, 0}};
    for (const Case& c : cases) {
        const uint8_t code[2] = {uint8_t(c.cid >> 8), uint8_t(c.cid)};
        EXPECT_EQ(PDCharTypeOfNextCode(type, code, 2), c.flags) << c.cid;
    }
    const uint8_t breakCode[2] = {0, 1};
    EXPECT_EQ(type->procs->isBreak(type, breakCode, 2), 1);

    // Breaks: codes before the first break are counted, the break consumed.
    const uint8_t text[] = {0, 50, 0, 60, 0, 1, 0, 70};
    const uint8_t* cursor = text;
    int32_t count = 8, codes = 0;
    EXPECT_EQ(PDCharTypeNextBreak(type, &cursor, &count, &codes, 0), text + 4);
    EXPECT_EQ(codes, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(PDCharTypeNextBreak(type, &cursor, &count, &codes, 0), nullptr);
    EXPECT_EQ(PDCharTypeLastCodeOffset(type, text, 7), 6);

    type->procs->destroy(type);
    second->procs->destroy(second);
    // The last user gone, the collection's entry is gone: a new type loads again.
    PDCharType* third = PDCharTypeNew(&map->map, TavNewNull(), collection);
    EXPECT_EQ(client_.finds, 2);
    third->procs->destroy(third);

    // A collection without a table: every code 0x1000.
    PDCharType* untyped = PDCharTypeNew(&map->map, TavNewNull(), QSAtomFromString("No-Table"));
    EXPECT_EQ(PDCharTypeOfNextCode(untyped, text, 2), kPDCharTypeNoTable);
    untyped->procs->destroy(untyped);
    PDCMapRelease(map);
}

TEST_F(FontTest, SplittingCodesStopsWhereTheFontNumberChanges)
{
    QSErrorCode error = 0;
    PDCMap* map = ParseProgram(kTwoByteProgram, false, &error);
    ASSERT_EQ(error, 0u);
    PDCodeMap* encoding = &map->map;  // a record whose first field is its code map
    const uint8_t text[] = {0x00, 0x41, 0x01, 0x02, 0xff, 0x03, 0x00, 0x42};
    uint8_t positions[8 * 8];
    for (int i = 0; i < 8; ++i)
        std::memset(positions + 8 * i, i + 1, 8);
    uint8_t* position = positions;
    const uint8_t* cursor = text;
    int32_t count = 8;
    int16_t font = 7;
    uint8_t destination[16];
    uint8_t out[16 * 8];
    uint16_t bytes = 16, codes = 0;
    EXPECT_EQ(PDCharTypeSplitCodes(&encoding, &cursor, &position, &count, &font, destination, out, &bytes, &codes, 0),
              1);
    EXPECT_EQ(font, 0);
    EXPECT_EQ(codes, 2);
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(cursor, text + 4);  // the font 1 code is left in the input
    EXPECT_EQ(count, 4);
    EXPECT_EQ(position, positions + 4 * 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(destination), 4), std::string("\x00\x41\x01\x02", 4));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[8], 3);  // the record of the second code's first byte
    EXPECT_EQ(out[16], 0);

    bytes = 16;
    EXPECT_EQ(PDCharTypeSplitCodes(&encoding, &cursor, &position, &count, &font, destination, out, &bytes, &codes, 0),
              1);
    EXPECT_EQ(font, 1);
    EXPECT_EQ(codes, 1);
    EXPECT_EQ(cursor, text + 6);

    // Conversion: the two-byte CIDs through an identity of one-byte codes.
    PDCMap* bytesMap = ParseProgram("1 begincodespacerange <00> <ff> endcodespacerange\n"
                                    "1 begincidrange <00> <ff> 0 endcidrange\n",
                                    false, &error);
    uint8_t converted[16];
    EXPECT_EQ(PDTextConvert(encoding, &bytesMap->map, text, 4, converted, 16), 8);
    EXPECT_EQ(PDTextConvert(encoding, &bytesMap->map, text, 4, converted, 2), -8);
    PDCMapRelease(bytesMap);
    PDCMapRelease(map);
}

TEST_F(FontTest, SplittingSingleByteCodesWritesShortGlyphNames)
{
    // The built-in WinAnsi record: its code map gives each byte's glyph
    // name as a string; "A" fits the four bytes of a code, "space" does not.
    const PDEncodingRec* winAnsi = PDEncodingBuiltIn(kPDEncodingWinAnsi);
    const uint8_t text[] = {'A', ' '};
    const uint8_t* cursor = text;
    int32_t count = 2;
    int16_t font = 0;
    uint8_t destination[16] = {0xee, 0xee, 0xee};
    uint16_t bytes = 16, codes = 0;
    EXPECT_EQ(PDCharTypeSplitCodes(const_cast<PDEncodingRec*>(winAnsi), &cursor, nullptr, &count, &font, destination,
                                   nullptr, &bytes, &codes, 0),
              1);
    EXPECT_EQ(bytes, 2);
    EXPECT_EQ(codes, 2);
    EXPECT_EQ(destination[0], 'A');
    EXPECT_EQ(destination[1], 0);
}

TEST_F(FontTest, SingleByteCharacterTypesSplitAtSpacesAndTabs)
{
    PDCharType* type = PDCharTypeNewSingleByte(32);
    const uint8_t text[] = "ab cd\tef";
    struct Case {
        int32_t split;
        int32_t length;
        int32_t separatorAt;  // -1: none
        int32_t countAfter;
    } cases[] = {{0, 2, 2, 5}, {3, 2, 2, 5}, {1, 5, 5, 2}, {2, 8, -1, 0}};
    for (const Case& c : cases) {
        const uint8_t* cursor = text;
        int32_t count = 8, length = -1;
        const uint8_t* separator = type->procs->next(type, &cursor, &count, &length, c.split);
        EXPECT_EQ(length, c.length) << c.split;
        EXPECT_EQ(separator, c.separatorAt < 0 ? nullptr : text + c.separatorAt) << c.split;
        EXPECT_EQ(count, c.countAfter) << c.split;
    }
    EXPECT_EQ(type->procs->textLength(type, text), 8);
    EXPECT_EQ(type->procs->lastCodeOffset(type, text, 8), 7);
    EXPECT_EQ(type->procs->isReturn(type, reinterpret_cast<const uint8_t*>("\r"), 1), 1);
    type->procs->destroy(type);
}

}  // namespace
