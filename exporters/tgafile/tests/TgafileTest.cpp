// tgafile through its DLL in the host stand-in: files the generator makes
// read into the host's image, refusals, the options and the estimate, and
// round trips of what the module writes.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/FormatHost.h"
#include "hostapi/SupportLibrary.h"
#include "host/tests/Harness.h"
#include "exporters/tgafile/TargaFile.h"
#include "exporters/tgafile/tests/TargaGenerator.h"

using targa_test::FileRecipe;
using targa_test::Generate;
using targa_test::Generated;

namespace {

std::string TempFile(const std::string& name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + "tgafile-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Tgafile : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_.reset(new ModuleHarness("tgafile.dll"));
        ASSERT_TRUE(harness_->Loaded()) << harness_->Error();
        ASSERT_EQ(harness_->Module().Entries().size(), 1u);
        const ModuleEntry& entry = harness_->Module().Entries()[0];
        EXPECT_EQ(entry.kind, kKindFormat);
        EXPECT_EQ(entry.name, "Targa");
        EXPECT_TRUE(entry.SupportsMode(plugInModeGrayScale) && entry.SupportsMode(plugInModeIndexedColor)
                    && entry.SupportsMode(plugInModeRGBColor));
    }
    void TearDown() override
    {
        for (const std::string& f : files_)
            DeleteFileA(f.c_str());
    }
    FormatEntryProc Entry() { return (FormatEntryProc)harness_->Entry(); }
    std::string File(const std::string& name)
    {
        files_.push_back(TempFile(name));
        return files_.back();
    }

    FormatReport Read(const std::vector<uint8_t>& bytes, HostImage& image, const FormatOptions& options = FormatOptions())
    {
        const std::string path = File("in.tga");
        WriteBytes(path, bytes);
        FormatDocument document;
        return ReadWithFormat(Entry(), harness_->State(), document, path, image, options);
    }
    FormatReport Write(const HostImage& image, std::vector<uint8_t>& bytes, FormatOptions options = FormatOptions(),
                       FormatDocument* document = nullptr)
    {
        const std::string path = File("out.tga");
        FormatDocument own;
        FormatReport report = WriteWithFormat(Entry(), harness_->State(), document ? *document : own, image, path, options);
        bytes = ReadBytes(path);
        return report;
    }

    std::unique_ptr<ModuleHarness> harness_;
    std::vector<std::string> files_;
};

// The host's pixel of the generator's exchanged pixel: planes by PlaneMap.
std::vector<uint8_t> ExpectedPlanes(const Generated& g, const FileRecipe& recipe, int x, int y)
{
    const int baseType = recipe.imageType & 7;
    const uint8_t* p = &g.host[(size_t)y * g.hostRowBytes + (size_t)x * (g.hostRowBytes / recipe.width)];
    if (baseType != 2)
        return {p[0]};
    if (recipe.depth == 16)
        return {p[0], p[1], p[2]};
    if (recipe.depth == 24)
        return {p[2], p[1], p[0]};
    return {p[2], p[1], p[0], p[3]};
}

void ExpectImage(const HostImage& image, const Generated& g, const FileRecipe& recipe)
{
    ASSERT_EQ(image.width, recipe.width);
    ASSERT_EQ(image.height, recipe.height);
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x) {
            std::vector<uint8_t> want = ExpectedPlanes(g, recipe, x, y);
            ASSERT_EQ((size_t)image.planes(), want.size());
            for (size_t p = 0; p < want.size(); ++p)
                ASSERT_EQ(image.at(x, y)[p], want[p]) << "x " << x << " y " << y << " plane " << p;
        }
}

TEST_F(Tgafile, EveryKindOrientationAndMapEntrySizeReadsIntoTheGeneratorsPixels)
{
    struct Kind { int type, depth; };
    const Kind kinds[] = {{1, 8}, {9, 8}, {2, 16}, {2, 24}, {2, 32}, {10, 16}, {10, 24}, {10, 32}, {3, 8}, {11, 8}};
    for (const Kind& kind : kinds)
        for (int descriptor : {0x00, 0x10, 0x20, 0x30})
            for (int mapEntry : {15, 16, 24, 32}) {
                if ((kind.type & 7) != 1 && mapEntry != 24)
                    continue;
                FileRecipe recipe;
                recipe.imageType = kind.type;
                recipe.depth = kind.depth;
                recipe.descriptor = descriptor;
                recipe.mapEntrySize = mapEntry;
                recipe.width = 29;
                recipe.height = 11;
                recipe.idLength = 2;
                recipe.seed = (uint32_t)(kind.type * 1000 + kind.depth * 10 + descriptor + mapEntry);
                SCOPED_TRACE(targa_test::Describe(recipe));
                Generated g = Generate(recipe);
                HostImage image;
                FormatReport report = Read(g.file, image);
                ASSERT_EQ(report.result, 0) << report.error;
                EXPECT_EQ(report.liveBuffers, 0);
                ExpectImage(image, g, recipe);
                if ((kind.type & 7) == 1) {
                    EXPECT_EQ(image.mode, plugInModeIndexedColor);
                    EXPECT_EQ(image.colourTable, g.colourTable);
                }
            }
}

TEST_F(Tgafile, RunLengthAcrossRowsSixteenBitMapAndIndexZero)
{
    // A 3 x 2 grey top-down file: one repeat packet covers row 0 and half of row 1.
    std::vector<uint8_t> crossing = {0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0x20, 0x83, 7, 0x01, 9, 10};
    HostImage grey;
    ASSERT_EQ(Read(crossing, grey).result, 0);
    EXPECT_EQ(std::vector<uint8_t>(grey.pixels.begin(), grey.pixels.end()), (std::vector<uint8_t>{7, 7, 7, 7, 9, 10}));

    // A two-entry 16-bit map (31s, then 16s) and pixels 0 and 1.
    std::vector<uint8_t> mapped = {0, 1, 1, 0, 0, 2, 0, 16, 0, 0, 0, 0, 2, 0, 1, 0, 8, 0x20, 0xFF, 0x7F, 0x10, 0x42, 0, 1};
    HostImage indexed;
    ASSERT_EQ(Read(mapped, indexed).result, 0);
    EXPECT_EQ(indexed.at(0, 0)[0], 255);
    EXPECT_EQ(indexed.at(1, 0)[0], 254);
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_EQ(indexed.colourTable[plane * 256 + 255], 255);
        EXPECT_EQ(indexed.colourTable[plane * 256 + 254], 132);
    }
}

TEST_F(Tgafile, BottomUpBandsArriveFromTheBottomInOrder)
{
    // 11000 x 3 bytes a row: one row a band.
    FileRecipe recipe;
    recipe.width = 11000;
    recipe.height = 2;
    Generated two = Generate(recipe);
    HostImage image;
    FormatReport report = Read(two.file, image);
    ASSERT_EQ(report.result, 0);
    ASSERT_EQ(report.requests.size(), 2u);
    EXPECT_EQ(report.requests[0].top, 1);
    EXPECT_EQ(report.requests[1].top, 0);
    ExpectImage(image, two, recipe);

    for (int type : {2, 3, 10, 1}) {
        FileRecipe tall;
        tall.imageType = type;
        tall.depth = type == 2 || type == 10 ? 24 : 8;
        tall.width = 500;
        tall.height = 900;
        Generated g = Generate(tall);
        HostImage many;
        report = Read(g.file, many);
        ASSERT_EQ(report.result, 0);
        ASSERT_GT(report.requests.size(), 2u);
        for (size_t i = 1; i < report.requests.size(); ++i)
            EXPECT_EQ(report.requests[i].bottom, report.requests[i - 1].top);
        EXPECT_EQ(report.requests.back().top, 0);
        ExpectImage(many, g, tall);
    }
}

TEST_F(Tgafile, RefusalsTruncationCancelAndFailedAllocations)
{
    FileRecipe base;
    base.width = 6;
    base.height = 3;
    Generated g = Generate(base);
    struct Case { const char* name; std::vector<uint8_t> file; int16 expected; };
    std::vector<Case> cases;
    cases.push_back({"below 18 bytes", std::vector<uint8_t>(g.file.begin(), g.file.begin() + 17), formatCannotRead});
    std::vector<uint8_t> wide = g.file;
    wide[12] = (uint8_t)30001; wide[13] = (uint8_t)(30001 >> 8);
    cases.push_back({"width 30001", wide, formatCannotRead});
    std::vector<uint8_t> mapType = g.file;
    mapType[1] = 2;
    cases.push_back({"map type 2", mapType, formatCannotRead});
    std::vector<uint8_t> depth15 = g.file;
    depth15[16] = 15;
    cases.push_back({"true colour at depth 15", depth15, formatBadSelector});
    FileRecipe footed = base;
    footed.footer = true;
    footed.hostBlock = {1, 2, 3};
    Generated f = Generate(footed);
    std::vector<uint8_t> noDot = f.file;
    noDot[noDot.size() - 2] = 'x';
    cases.push_back({"no dot after the signature", noDot, formatCannotRead});
    std::vector<uint8_t> tagBeyond = f.file;
    tagBeyond[f.file.size() - 26 - 3 - 14 + 9] = 0x40;   // tag 20's size
    cases.push_back({"tag 20 beyond the file", tagBeyond, formatCannotRead});
    // Raw rows cut short: refused at read start, before the host sizes an
    // image from the header.
    cases.push_back({"truncated data", std::vector<uint8_t>(g.file.begin(), g.file.end() - 4), formatCannotRead});
    FileRecipe rle = base;
    rle.imageType = 10;
    Generated r = Generate(rle);
    cases.push_back({"truncated packets", std::vector<uint8_t>(r.file.begin(), r.file.end() - 2), readErr});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image;
        FormatReport report = Read(c.file, image);
        EXPECT_EQ(report.result, c.expected);
        EXPECT_EQ(report.liveBuffers, 0);
    }

    FormatOptions cancel;
    cancel.cancelFromCall = 2;
    for (int type : {2, 10}) {
        FileRecipe recipe = base;
        recipe.imageType = type;
        recipe.width = 11000;
        HostImage image;
        FormatReport report = Read(Generate(recipe).file, image, cancel);
        EXPECT_EQ(report.result, userCanceledErr) << "type " << type;
        EXPECT_EQ(report.liveBuffers, 0);
    }

    // The band, I/O and scratch buffers of a run-length file; then the write's.
    for (int k = 1; k <= 3; ++k) {
        FormatOptions failing;
        failing.failAllocationAt = k;
        HostImage image;
        FormatReport report = Read(r.file, image, failing);
        EXPECT_EQ(report.result, memFullErr) << "allocation " << k;
        EXPECT_EQ(report.liveBuffers, 0);
    }
    FormatOptions failing;
    failing.failAllocationAt = 2;
    std::vector<uint8_t> bytes;
    HostImage indexed = MakeImage(20, 10, plugInModeIndexedColor, 1, 0);
    indexed.colourTable.assign(768, 9);
    FormatReport report = Write(indexed, bytes, failing);
    EXPECT_EQ(report.result, memFullErr);
    EXPECT_EQ(report.liveBuffers, 0);
}

TEST_F(Tgafile, DepthFromPlanesParametersAndTheEstimate)
{
    struct Case { int16 planes; const char* parameters; uint8_t depth; const char* written; };
    const Case cases[] = {
        {3, "", 24, "24"}, {4, "", 32, "32"}, {5, "", 32, "32"},
        {3, "BtDp=15", 24, "24"}, {3, "BtDp=16", 16, "16"}, {3, "BtDp=32", 32, "32"}, {4, "BtDp=24", 24, "24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.planes) + " planes, " + c.parameters);
        HostImage image = MakeImage(13, 7, plugInModeRGBColor, 3, (int16)(c.planes - 3));
        FormatOptions options;
        options.parameters = harness_->Parameters(c.parameters);
        options.closeModalWindows = true;
        std::vector<uint8_t> bytes;
        FormatReport report = Write(image, bytes, options);
        ASSERT_EQ(report.result, 0) << report.error;
        EXPECT_TRUE(report.closedWindows.empty());
        ASSERT_GE(bytes.size(), 18u);
        EXPECT_EQ(bytes[16], c.depth);
        EXPECT_EQ(report.estimateMin, (int32)bytes.size());
        EXPECT_EQ(report.estimateMax, (int32)bytes.size());
        EXPECT_EQ(harness_->LastValue("BtDp"), c.written);
    }

    // A grey image has no dialog even when the host asks for it.
    HostImage grey = MakeImage(9, 4, plugInModeGrayScale, 1, 0);
    FormatOptions shown;
    shown.showDialog = true;
    shown.closeModalWindows = true;
    shown.parameters = harness_->Parameters("");
    std::vector<uint8_t> bytes;
    FormatReport report = Write(grey, bytes, shown);
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.closedWindows.empty());
    EXPECT_EQ(bytes.size(), 18u + 36 + 26);

    // The options' depth counts for one estimate: then the plane count again.
    FormatDocument document;
    HostImage rgb = MakeImage(5, 3, plugInModeRGBColor, 3, 0);
    FormatOptions sixteen;
    sixteen.parameters = harness_->Parameters("BtDp=16");
    ASSERT_EQ(Write(rgb, bytes, sixteen, &document).result, 0);
    EXPECT_EQ(bytes[16], 16);
    ASSERT_NE(document.perDocument, nullptr);
    EXPECT_EQ(((const uint8_t*)*document.perDocument)[offsetof(targa::FileLayout, optionsChosen)], 0);
}

TEST_F(Tgafile, OptionsDialogOpensOnTheDepthAndCancels)
{
    HostImage rgb = MakeImage(5, 3, plugInModeRGBColor, 3, 0);
    for (int32 button : {IDOK, IDCANCEL}) {
        FormatOptions shown;
        shown.showDialog = true;
        shown.parameters = harness_->Parameters("");
        DialogCloser closer(L"Targa 选项", button);
        std::vector<uint8_t> bytes;
        FormatReport report = Write(rgb, bytes, shown);
        EXPECT_TRUE(closer.Found());
        if (button == IDOK) {
            EXPECT_EQ(report.result, 0);
            ASSERT_GE(bytes.size(), 18u);
            EXPECT_EQ(bytes[16], 24);
        } else {
            EXPECT_EQ(report.result, userCanceledErr);
        }
    }
}

TEST_F(Tgafile, RoundTripsKeepPixelsAndTheHostBlock)
{
    struct Case { int16 mode, colour, transparency; const char* parameters; int16 readPlanes; };
    const Case cases[] = {
        {plugInModeGrayScale, 1, 0, "", 1}, {plugInModeIndexedColor, 1, 0, "", 1}, {plugInModeRGBColor, 3, 0, "BtDp=16", 3},
        {plugInModeRGBColor, 3, 0, "", 3}, {plugInModeRGBColor, 3, 1, "", 4}, {plugInModeRGBColor, 3, 0, "BtDp=32", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.parameters);
        HostImage image = MakeImage(300, 251, c.mode, c.colour, c.transparency, 5);
        if (c.mode == plugInModeIndexedColor) {
            image.colourTable.resize(768);
            for (int i = 0; i < 768; ++i)
                image.colourTable[i] = (uint8_t)(i * 13 + 1);
        }
        image.extraData = {'L', 'u', 'm', 0, 1, 2, 3};
        FormatOptions options;
        options.parameters = harness_->Parameters(c.parameters);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Write(image, bytes, options).result, 0);
        ASSERT_GT(bytes.size(), 26u);
        EXPECT_EQ(std::string(bytes.end() - 18, bytes.end() - 2), "TRUEVISION-XFILE");
        HostImage back;
        FormatReport report = Read(bytes, back);
        ASSERT_EQ(report.result, 0) << report.error;
        EXPECT_EQ(back.extraData, image.extraData);
        ASSERT_EQ(back.planes(), c.readPlanes);
        if (c.mode == plugInModeIndexedColor) {
            EXPECT_EQ(back.colourTable, image.colourTable);
        }
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int p = 0; p < c.readPlanes; ++p) {
                    uint8_t want = p < image.planes() ? image.at(x, y)[p] : 255;   // opaque
                    if (*c.parameters && std::string(c.parameters) == "BtDp=16")
                        want = (uint8_t)(((want >> 3) << 3) | (want >> 5));
                    ASSERT_EQ(back.at(x, y)[p], want) << x << ", " << y << " plane " << p;
                }
    }
}

// Every kind the module writes, at the widest image it writes, reads back;
// one column more is refused before a file is written.
TEST_F(Tgafile, TheWidestFileOfEveryKindReadsBack)
{
    struct Case { const char* what; int16 mode, colour, transparency; const char* parameters; int16 readPlanes; };
    const Case cases[] = {
        {"grey", plugInModeGrayScale, 1, 0, "", 1},
        {"indexed", plugInModeIndexedColor, 1, 0, "", 1},
        {"16 bits", plugInModeRGBColor, 3, 0, "BtDp=16", 3},
        {"24 bits", plugInModeRGBColor, 3, 0, "", 3},
        {"32 bits from 4 planes", plugInModeRGBColor, 3, 1, "", 4},
        {"32 bits from 3 planes", plugInModeRGBColor, 3, 0, "BtDp=32", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostImage image = MakeImage(targa::kMaxSide, 3, c.mode, c.colour, c.transparency, 11);
        if (c.mode == plugInModeIndexedColor) {
            image.colourTable.resize(768);
            for (int i = 0; i < 768; ++i)
                image.colourTable[i] = (uint8_t)(i * 5 + 2);
        }
        FormatOptions options;
        options.parameters = harness_->Parameters(c.parameters);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Write(image, bytes, options).result, 0);
        HostImage back;
        FormatReport report = Read(bytes, back);
        ASSERT_EQ(report.result, 0) << report.error;
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.planes(), c.readPlanes);
        const bool sixteen = std::string(c.parameters) == "BtDp=16";
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int p = 0; p < c.readPlanes; ++p) {
                    uint8_t want = p < image.planes() ? image.at(x, y)[p] : 255;
                    if (sixteen)
                        want = targa::Widen5(want >> 3);
                    ASSERT_EQ(back.at(x, y)[p], want) << x << ", " << y << " plane " << p;
                }

        HostImage wider = MakeImage(targa::kMaxSide + 1, 2, c.mode, c.colour, c.transparency, 12);
        if (c.mode == plugInModeIndexedColor)
            wider.colourTable.assign(768, 7);
        std::vector<uint8_t> none;
        EXPECT_EQ(Write(wider, none, options).result, formatBadSelector);
        EXPECT_TRUE(none.empty());
    }

    // Packets of a row longer than one I/O piece: 30000 pixels of 32 bits.
    FileRecipe packed;
    packed.imageType = 10;
    packed.depth = 32;
    packed.width = targa::kMaxSide;
    packed.height = 2;
    Generated g = Generate(packed);
    HostImage image;
    FormatReport report = Read(g.file, image);
    ASSERT_EQ(report.result, 0) << report.error;
    ExpectImage(image, g, packed);
}

// An image without transparency is written opaque: the 16-bit attribute bit
// and the 32-bit alpha byte are set on every pixel.
TEST_F(Tgafile, OpaqueImagesWriteOpaqueAlpha)
{
    HostImage image = MakeImage(17, 5, plugInModeRGBColor, 3, 0, 4);
    for (int depth : {16, 32}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        FormatOptions options;
        options.parameters = harness_->Parameters("BtDp=" + std::to_string(depth));
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Write(image, bytes, options).result, 0);
        const size_t pixelBytes = (size_t)depth / 8, data = 18;
        ASSERT_GE(bytes.size(), data + 17 * 5 * pixelBytes);
        EXPECT_EQ(bytes[17], depth == 16 ? 1 : 8);
        for (size_t i = 0; i < 17 * 5; ++i) {
            const uint8_t last = bytes[data + i * pixelBytes + pixelBytes - 1];
            if (depth == 16)
                ASSERT_EQ(last & 0x80, 0x80) << "pixel " << i;
            else
                ASSERT_EQ(last, 255) << "pixel " << i;
        }
    }
}

// A header that declares more pixels than the file holds is refused at
// read start, before the host makes an image of that size.
TEST_F(Tgafile, DeclaredSizesBeyondTheFileAreRefusedAtStart)
{
    for (int type : {2, 10, 3, 11}) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::vector<uint8_t> file(100, 0x7F);
        std::fill(file.begin(), file.begin() + 18, 0);
        file[2] = (uint8_t)type;
        file[12] = file[14] = (uint8_t)20000;
        file[13] = file[15] = (uint8_t)(20000 >> 8);
        file[16] = (type & 7) == 2 ? 24 : 8;
        HostImage image;
        FormatReport report = Read(file, image);
        EXPECT_EQ(report.result, formatCannotRead);
        EXPECT_EQ(report.failedSelector, formatSelectorReadStart);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(report.liveBuffers, 0);
    }
}

TEST_F(Tgafile, AboutBoxBadSelectorsAndModes)
{
    {
        DialogCloser closer(L"关于 Targa 格式", IDOK);
        ModuleState fresh;
        FormatAbout(Entry(), fresh);
        EXPECT_TRUE(closer.Found());
        EXPECT_EQ(fresh.data, 0);   // the about box needs no globals
    }
    ModuleState state;
    ImageFormatRecord record = {};
    record.NewHandleProc = [](int32 size) -> Handle { return NewHandle(size); };
    record.DisposeHandleProc = [](Handle h) { DisposeHandle(h); };
    for (int16 selector : {17, -1, 100}) {
        int16 result = 0;
        Entry()(selector, &record, &state.data, &result);
        EXPECT_EQ(result, formatBadSelector) << selector;
    }
    if (state.data)
        DisposeHandle((Handle)(intptr_t)state.data);

    HostImage cmyk = MakeImage(4, 4, plugInModeCMYKColor, 4, 0);
    std::vector<uint8_t> bytes;
    FormatOptions options;
    options.parameters = harness_->Parameters("");
    EXPECT_EQ(Write(cmyk, bytes, options).result, formatBadSelector);
}

}  // namespace
