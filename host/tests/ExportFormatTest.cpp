// The host's export and format drivers, through a test export module and a
// test format module loaded from their folder beside the test programs, and
// the export, read and write commands of the host executable.

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "host/Descriptors.h"
#include "host/DescriptorText.h"
#include "host/ExportHost.h"
#include "host/FormatHost.h"
#include "host/tests/Harness.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The test modules are found in the testplugins folder below BinFolder(), so they have to be built
// there before these tests can load them.
std::string TestModule(const char* name) { return BinFolder() + "testplugins\\" + name; }

// The folder has a fixed name in the temp directory and is not removed, so files of an earlier run
// may still lie in it. A failed CreateDirectoryA is ignored because the folder usually exists
// already. Tests that check whether a file was written therefore have to delete it first.
std::string TestFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "lumora-exportformat-" + name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads in binary mode so that line ends and control bytes stay as they are on disk. A file that
// cannot be opened gives an empty string, not an error, so a missing output shows up as a failed
// comparison in the caller.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Pseudo-random planes and, for indexed images, a table and indexes.
HostImage MakeDocument(int32 width, int32 height, int16 mode, int16 colour, int16 transparency, int16 alpha,
                       uint32 seed)
{
    // The same arguments give the same pixels in each run, so a failure can be repeated. A
    // different seed gives other pixels for the same shape.
    HostImage image = HostImage::make(width, height, mode, colour, transparency, alpha);
    uint32 s = seed * 2654435761u + 1;
    for (uint8& b : image.pixels) {
        // A linear congruential step; the unsigned arithmetic wraps at 32 bits, which is intended.
        // The byte is taken from bits 16 to 23 because the low bits of such a generator repeat
        // after very few steps.
        s = s * 1103515245u + 12345u;
        b = (uint8)(s >> 16);
    }
    // The table holds 768 bytes, three for each of 256 colours, so any pixel byte is a valid
    // index. Values are cut to a byte: with seed 9, entry 40 is 280 + 9 = 289, stored as 33.
    if (mode == plugInModeIndexedColor) {
        image.colourTable.resize(768);
        for (size_t i = 0; i < 768; ++i)
            image.colourTable[i] = (uint8)(i * 7 + seed);
    }
    return image;
}

// ---- the format driver ------------------------------------------------------------

class FormatDriver : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so the tests may use entry_ and
    // folder_ without checking them. TearDown still runs in that case and therefore has to cope
    // with an empty state_.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(module_.Load(TestModule("formatmodule.dll"), error)) << error;
        ASSERT_EQ(module_.Entries().size(), 1u);
        ASSERT_EQ(module_.Entries()[0].kind, kKindFormat);
        entry_ = (FormatEntryProc)module_.Entry(0);
        folder_ = TestFolder("format");
    }
    void TearDown() override
    {
        // The parameters that a run leaves in state_ belong to the test, which has to dispose of
        // them. A read or a failed run may leave none, hence the check.
        if (state_.parameters)
            DisposeHandle(state_.parameters);
        state_.parameters = nullptr;
    }
    // Builds scripted parameters that set the band height. The fixture keeps the handle, so the
    // result stays valid until the next BandRows call or the end of the test; a caller must
    // neither dispose of it nor hold it across another call.
    Handle BandRows(int32 rows)
    {
        DescriptorList list;
        list.AddInteger(FourCC("Bnds"), rows);
        parameters_.reset(new HandleOwner{DescriptorListToHandle(list)});
        return parameters_->h;
    }
    // Disposes of its handle when destroyed. It is held through a unique_ptr, so it is not copied
    // and the handle is released once.
    struct HandleOwner {
        Handle h;
        ~HandleOwner() { DisposeHandle(h); }
    };

    // Members are destroyed in reverse order, so module_ stays loaded until the ones declared
    // below it are gone. Keep it first.
    LoadedModule module_;
    FormatEntryProc entry_ = nullptr;
    ModuleState state_;
    std::string folder_;
    std::unique_ptr<HandleOwner> parameters_;
};

// The file the test format holds for an image, built here from its layout.
std::string ExpectedFile(const HostImage& image)
{
    // A four-byte tag, four 16-bit words, the colour table for indexed images, a 32-bit length
    // with the extra data, then the pixels. For 23 by 17 RGB without extra data that makes 12 + 4
    // + 23 * 17 * 3 = 1189 bytes.
    std::string bytes = "LQRW";
    auto le16 = [&](int32 v) {
        bytes += (char)(v & 255);
        bytes += (char)((v >> 8) & 255);
    };
    le16(image.mode);
    le16(image.height);
    le16(image.width);
    le16(image.planes());
    if (image.mode == plugInModeIndexedColor)
        bytes.append((const char*)image.colourTable.data(), 768);
    const uint32 block = (uint32)image.extraData.size();
    // The length takes four bytes, low byte first. The 70000 bytes of one test case do not fit in
    // 16 bits and come out as 70 11 01 00 in hexadecimal.
    for (int i = 0; i < 4; ++i)
        bytes += (char)(block >> (8 * i));
    bytes.append((const char*)image.extraData.data(), image.extraData.size());
    const bool rgb = image.mode == plugInModeRGBColor;
    for (int32 y = 0; y < image.height; ++y)
        for (int32 x = 0; x < image.width; ++x) {
            const uint8* p = image.at(x, y);
            // RGB pixels are stored as blue, green, red: k = 0, 1, 2 picks planes 2, 1, 0. Planes
            // from the fourth on, and the planes of other modes, keep their place.
            for (int32 k = 0; k < image.planes(); ++k)
                bytes += (char)p[rgb && k < 3 ? 2 - k : k];
        }
    return bytes;
}

TEST_F(FormatDriver, WriteThenReadGivesTheDocumentBack)
{
    struct Case {
        const char* name;
        int32 width, height;
        int16 mode, colour, transparency, alpha;
        int32 bandRows;
        size_t extraBytes;
    };
    // The cases vary the plane count, the band height and the extra data. They include a one-pixel
    // image, a band height above the image height (1000 for 20 rows) and an extra block longer
    // than 65535 bytes.
    const Case cases[] = {
        {"rgb", 23, 17, plugInModeRGBColor, 3, 0, 0, 7, 0},
        {"rgb with transparency, one row a band", 9, 6, plugInModeRGBColor, 3, 1, 0, 1, 33},
        {"rgb with transparency and an alpha", 31, 4, plugInModeRGBColor, 3, 1, 1, 3, 0},
        {"grey, one band", 12, 20, plugInModeGrayScale, 1, 0, 0, 1000, 5},
        {"grey with an alpha", 1, 1, plugInModeGrayScale, 1, 0, 1, 7, 0},
        {"indexed with two alphas", 40, 15, plugInModeIndexedColor, 1, 0, 2, 4, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostImage image = MakeDocument(c.width, c.height, c.mode, c.colour, c.transparency, c.alpha, 7);
        // The extra data follows a pattern instead of being constant, so shifted or swapped bytes
        // would show in the comparison.
        for (size_t i = 0; i < c.extraBytes; ++i)
            image.extraData.push_back((uint8)(i * 13 + 1));
        const std::string file = folder_ + "\\roundtrip.raw";
        FormatOptions options;
        options.parameters = BandRows(c.bandRows);
        FormatDocument document;
        const FormatReport written = WriteWithFormat(entry_, state_, document, image, file, options);
        ASSERT_EQ(written.result, 0) << written.error;
        const std::string bytes = FileBytes(file);
        EXPECT_TRUE(bytes == ExpectedFile(image)) << "the file differs from the layout";
        // The layout has no compression, so the size is known before writing, and both ends of the
        // estimate have to equal the real file size.
        EXPECT_EQ(written.estimateMin, (int32)bytes.size());
        EXPECT_EQ(written.estimateMax, (int32)bytes.size());
        // Rounds up so that a short last band counts: 17 rows in bands of 7 give 23 / 7 = 3, and
        // 20 rows in bands of 1000 give 1019 / 1000 = 1.
        const int32 bands = (c.height + c.bandRows - 1) / c.bandRows;
        // The exact order of calls is checked. Selector 15 comes once for each band and 16 closes
        // the run, so the three-band case expects 8 + 3 + 1 = 12 calls.
        std::vector<int16> selectors = {5, 6, 8, 9, 10, 12, 13, 14};
        selectors.insert(selectors.end(), (size_t)bands, 15);
        selectors.push_back(16);
        EXPECT_EQ(written.selectors, selectors);
        EXPECT_EQ(written.requests.size(), (size_t)bands);
        EXPECT_EQ(written.liveBuffers, 0);
        // After the write, state_ has to hold the parameters the module recorded, with the
        // scripted band height among them.
        DescriptorList back;
        ASSERT_TRUE(state_.parameters);
        ASSERT_EQ(DescriptorListFromHandle(state_.parameters, back), noErr);
        EXPECT_EQ(FormatDescriptorWords(back), "Bnds=" + std::to_string(c.bandRows));

        HostImage read;
        // The read gets a new document, so nothing the module attached to the written one can help
        // it. All it has to go on is the file and the shared state_.
        FormatDocument readDocument;
        const FormatReport report = ReadWithFormat(entry_, state_, readDocument, file, read, FormatOptions());
        ASSERT_EQ(report.result, 0) << report.error;
        EXPECT_EQ(report.liveBuffers, 0);
        EXPECT_EQ(read.width, image.width);
        EXPECT_EQ(read.height, image.height);
        EXPECT_EQ(read.mode, image.mode);
        EXPECT_EQ(read.planes(), image.planes());
        // Transparency is expected back as such only in RGB mode; in the grey and indexed cases
        // the planes beyond the first are alphas.
        EXPECT_EQ(read.transparencyPlanes, c.mode == plugInModeRGBColor ? c.transparency + 0 : 0);
        EXPECT_TRUE(read.pixels == image.pixels);
        EXPECT_EQ(read.colourTable, image.colourTable);
        EXPECT_EQ(read.extraData, image.extraData);
        // Reading is expected in bands of 7 rows whatever height the write used: the 20-row image
        // written as one band is read back with 26 / 7 = 3 requests.
        const size_t readBands = (size_t)(c.height + 6) / 7;
        EXPECT_EQ(report.requests.size(), readBands);
        EXPECT_EQ(report.lastProgressDone, c.height);
    }
}

// The module's per-document record lives with the document, across writes.
TEST_F(FormatDriver, PerDocumentHandleStaysWithItsDocument)
{
    // Mirrors the record the test module keeps in the per-document handle. The handle's bytes are
    // read through a cast below, so the order and size of these fields must match the module's.
    struct DocumentRecord {
        int32 bandRows, estimatedSize, writes;
    };
    const HostImage image = MakeDocument(8, 8, plugInModeRGBColor, 3, 0, 0, 3);
    const std::string file = folder_ + "\\document.raw";
    FormatDocument first, second;
    // The three writes share state_ but use two documents. The counts 2 and 1 below can therefore
    // only come from records kept per document, since a count held in the module state would reach
    // 3.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(WriteWithFormat(entry_, state_, first, image, file, FormatOptions()).result, 0);
    ASSERT_EQ(WriteWithFormat(entry_, state_, second, image, file, FormatOptions()).result, 0);
    ASSERT_TRUE(first.perDocument && second.perDocument);
    EXPECT_NE(first.perDocument, second.perDocument);
    EXPECT_EQ(((DocumentRecord*)*first.perDocument)->writes, 2);
    EXPECT_EQ(((DocumentRecord*)*second.perDocument)->writes, 1);
}

TEST_F(FormatDriver, FailuresLeaveNoDocumentAndNoFile)
{
    const HostImage image = MakeDocument(10, 30, plugInModeRGBColor, 3, 0, 0, 5);
    const std::string good = folder_ + "\\good.raw";
    // The driver takes the document by non-const reference, which cannot bind to a temporary. The
    // dereferenced unique_ptr gives an lvalue that lives until the end of the statement.
    ASSERT_EQ(WriteWithFormat(entry_, state_, *std::make_unique<FormatDocument>(), image, good, FormatOptions()).result,
              0);
    const std::string bytes = FileBytes(good);
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the path is returned.
    auto fileOf = [&](const std::string& name, const std::string& content) {
        const std::string path = folder_ + "\\" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    // Changing the first byte spoils the tag and leaves the rest of the file valid, so the refusal
    // can come only from the tag.
    std::string damaged = bytes;
    damaged[0] = 'X';
    struct Case {
        const char* name;
        std::string file;
        FormatOptions options;
        int16 result;
    };
    FormatOptions cancelled;
    cancelled.cancelFromCall = 2;
    FormatOptions noRgb;
    // The mask has one bit per mode, at the position of the mode's number. With the grey bit alone
    // set, the RGB file has to be refused.
    noRgb.supportedModes = 1 << plugInModeGrayScale;
    FormatOptions noBuffer;
    noBuffer.failAllocationAt = 1;
    // The short file lacks 40 bytes, and a row takes 10 * 3 = 30. In bands of 7 rows the first 28
    // rows are intact and the last band, two rows or 60 bytes, has 20 left. The failure thus comes
    // after good bands were delivered.
    const Case cases[] = {
        {"not the format", fileOf("damaged.raw", damaged), FormatOptions(), formatCannotRead},
        {"pixels cut short", fileOf("short.raw", bytes.substr(0, bytes.size() - 40)), FormatOptions(), readErr},
        {"cancelled in the second band", good, cancelled, userCanceledErr},
        {"a mode the host does not take", good, noRgb, formatBadSelector},
        {"no band buffer", good, noBuffer, memFullErr},
        {"no file", folder_ + "\\missing.raw", FormatOptions(), openErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts as a small grey document that differs from the file in size and mode,
        // so a failed read that stored even part of its result would be noticed.
        HostImage read = MakeDocument(2, 2, plugInModeGrayScale, 1, 0, 0, 1);
        const HostImage before = read;
        FormatDocument document;
        const FormatReport report = ReadWithFormat(entry_, state_, document, c.file, read, c.options);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.liveBuffers, 0);
        EXPECT_TRUE(read.pixels == before.pixels && read.width == 2) << "the document changed";
    }

    // A write that fails takes its partial file with it.
    const std::string failed = folder_ + "\\failed.raw";
    // Cancelling from the third call stops the write once it is under way. The finish call must
    // still be the last one, so that the module can release its buffers, and the unfinished file
    // must be gone afterwards.
    FormatOptions late;
    late.cancelFromCall = 3;
    const FormatReport report = WriteWithFormat(entry_, state_, *std::make_unique<FormatDocument>(), image, failed, late);
    EXPECT_EQ(report.result, userCanceledErr);
    EXPECT_EQ(report.selectors.back(), formatSelectorWriteFinish);
    EXPECT_EQ(report.liveBuffers, 0);
    EXPECT_FALSE(FileExists(failed));
}

// ---- the export driver --------------------------------------------------------------

class ExportDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(module_.Load(TestModule("exportmodule.dll"), error)) << error;
        ASSERT_EQ(module_.Entries().size(), 1u);
        ASSERT_EQ(module_.Entries()[0].kind, kKindExport);
        // The key is derived from the module's entry and pads with two blanks to four characters.
        // OutputTo and the check of the recorded path use the same key, so they depend on this
        // holding.
        EXPECT_EQ(OutputPathKey(module_.Entries()[0]), FourCC("In  "));
        folder_ = TestFolder("export");
    }
    // Disposes of the scripted handles made by OutputTo and of whatever parameters the last run
    // left in state_. These are separate handles with separate owners.
    void TearDown() override
    {
        for (Handle h : handles_)
            DisposeHandle(h);
        if (state_.parameters)
            DisposeHandle(state_.parameters);
    }
    // The options carry the bare handle, so the fixture keeps it in handles_ until TearDown.
    // Several calls in one test are fine, as each adds its own handle. The alias data includes the
    // path's terminating zero.
    Handle OutputTo(const std::string& path)
    {
        DescriptorList list;
        list.AddAlias(FourCC("In  "), path + '\0');
        handles_.push_back(DescriptorListToHandle(list));
        return handles_.back();
    }
    ExportReport Run(const HostImage& image, ExportOptions& options)
    {
        return RunExportModule(module_, 0, state_, image, options);
    }

    LoadedModule module_;
    ModuleState state_;
    std::string folder_;
    std::vector<Handle> handles_;
};

// The lines the test export writes before its pixels.
std::string HeadOf(const std::string& file) { return file.substr(0, file.find("pixels\n") + 7); }
// Splits at the first marker line, seven characters long, so pixel bytes that happen to spell the
// marker again stay part of the pixels.
std::string PixelsOf(const std::string& file) { return file.substr(file.find("pixels\n") + 7); }

TEST_F(ExportDriver, DeliversEveryBandAndTellsTheDocument)
{
    struct Case {
        const char* name;
        HostImage image;
        std::vector<std::string> names;
        std::string head;
    };
    HostImage rgba = MakeDocument(13, 12, plugInModeRGBColor, 3, 1, 0, 2);
    HostImage indexed = MakeDocument(7, 5, plugInModeIndexedColor, 1, 0, 2, 9);
    // The head shows what the module was told. Channels without a given name get a default one,
    // such as "Alpha 2" for the third indexed plane. The pick line gives the picker's result and
    // then the colour; with no answer scripted it is -30900 and the colour stays 10,20,30. An
    // unset choice reads -1.
    const Case cases[] = {
        {"rgb with transparency", rgba, {},
         "mode=3\nsize=13x12x4\ncaption=A caption\nnames=Red,Green,Blue,Transparency\npick=-30900 10,20,30\n"
         "document=photo.psd\nchoice=-1\npixels\n"},
        {"indexed with named alphas", indexed, {"Index", "Mask one"},
         "mode=2\nsize=7x5x3\ncaption=A caption\nnames=Index,Mask one,Alpha 2\npick=-30900 10,20,30\n"
         "document=photo.psd\nchoice=-1\npixels\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const, so the image is copied before its channel names are set.
        HostImage image = c.image;
        image.channelNames = c.names;
        const std::string out = folder_ + "\\bands.raw";
        ExportOptions options;
        options.parameters = OutputTo(out);
        options.documentName = "photo.psd";
        options.captionBlock = MakeCaptionBlock("A caption");
        options.memoryBudget = 1 << 20;
        const ExportReport report = Run(image, options);
        ASSERT_EQ(report.result, 0);
        // Start takes the first five rows itself; the host delivers the rest before each continue.
        const size_t continues = (size_t)(image.height - 1) / 5;
        std::vector<int16> selectors = {exportSelectorPrepare, exportSelectorStart};
        // Twelve rows need 11 / 5 = 2 continues, for rows 6 to 10 and 11 to 12. Five rows need 4 /
        // 5 = 0, as start has already taken the whole image. Subtracting one keeps a multiple of
        // five from gaining an empty band.
        selectors.insert(selectors.end(), continues, exportSelectorContinue);
        selectors.push_back(exportSelectorFinish);
        EXPECT_EQ(report.selectors, selectors);
        // One call is the module's own request during start; bands delivered before a continue do
        // not count here, though they do appear in the requests below.
        EXPECT_EQ(report.advanceCalls, 1);
        EXPECT_EQ(report.requests.size(), continues + 1);
        // Prepare is expected to take one byte per pixel, regardless of the plane count: for 13 by
        // 12 the budget falls by 156 to 1048420.
        EXPECT_EQ(report.memoryBudgetAfterPrepare, (1 << 20) - image.width * image.height);
        EXPECT_EQ(report.liveHostHandles, 0);
        const std::string file = FileBytes(out);
        EXPECT_EQ(HeadOf(file), c.head);
        // The export writes the pixels in the document's own order, without the red and blue swap
        // of the test format, and puts the colour table after them for indexed images.
        std::string expected((const char*)image.pixels.data(), image.pixels.size());
        if (image.mode == plugInModeIndexedColor)
            expected.append((const char*)image.colourTable.data(), 768);
        EXPECT_TRUE(PixelsOf(file) == expected) << "the delivered pixels differ";
        DescriptorList written;
        ASSERT_TRUE(state_.parameters);
        ASSERT_EQ(DescriptorListFromHandle(state_.parameters, written), noErr);
        const DescriptorItem* path = written.Find(FourCC("In  "));
        ASSERT_TRUE(path);
    }
}

TEST_F(ExportDriver, CaptionsPicksAndMissingServices)
{
    struct Case {
        const char* name;
        std::vector<uint8> caption;
        std::vector<RunOptions::ColourPick> picks;
        bool noPicker, noProperties;
        std::string captionLine, pickLine;
    };
    // A foreign record comes before the caption's, so a module that looked only at the start of
    // the block would miss the caption.
    std::vector<uint8> twoRecords = {0x1C, 0x02, 0x05, 0x00, 0x02, 'x', 'y'};
    const std::vector<uint8> caption = MakeCaptionBlock("second");
    twoRecords.insert(twoRecords.end(), caption.begin(), caption.end());
    RunOptions::ColourPick chosen;
    chosen.colour[0] = 1;
    chosen.colour[1] = 2;
    chosen.colour[2] = 3;
    RunOptions::ColourPick refused;
    refused.result = 1;
    // An empty caption gives "caption=" and a missing one "caption=none", so the two stay
    // distinct. A refusal reports its result and leaves the colour at 10,20,30. Without property
    // procedures the caption block is there, yet the module cannot ask for it and says none.
    const Case cases[] = {
        {"no caption, no picker answers", {}, {}, false, false, "caption=none", "pick=-30900 10,20,30"},
        {"an empty caption, a chosen colour", MakeCaptionBlock(""), {chosen}, false, false, "caption=", "pick=0 1,2,3"},
        {"the caption after another record, a refusal", twoRecords, {refused}, false, false, "caption=second",
         "pick=1 10,20,30"},
        {"no picker, no properties", MakeCaptionBlock("unseen"), {}, true, true, "caption=none", "pick=none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder_ + "\\caption.raw";
        ExportOptions options;
        options.parameters = OutputTo(out);
        options.captionBlock = c.caption;
        options.colourPicks = c.picks;
        options.noColourPicker = c.noPicker;
        options.noPropertyProcs = c.noProperties;
        const ExportReport report = Run(MakeDocument(4, 3, plugInModeRGBColor, 3, 0, 0, 1), options);
        ASSERT_EQ(report.result, 0);
        const std::string head = HeadOf(FileBytes(out));
        // The line end is part of the searched text; without it "caption=" would also match
        // "caption=second".
        EXPECT_TRUE(Contains(head, c.captionLine + "\n")) << head;
        EXPECT_TRUE(Contains(head, c.pickLine + "\n")) << head;
        // The picker is asked exactly once wherever it exists, even when no answer was scripted
        // for it.
        if (!c.noPicker) {
            ASSERT_EQ(report.colourRequests.size(), 1u);
            EXPECT_EQ(report.colourRequests[0].prompt, "Pick");
        }
        EXPECT_EQ(report.liveHostHandles, 0);
    }
}

TEST_F(ExportDriver, FailuresStopWhereTheyHappen)
{
    const HostImage image = MakeDocument(6, 11, plugInModeRGBColor, 3, 0, 0, 4);
    struct Case {
        const char* name;
        int32 budget;
        int32 failAdvanceAt;
        bool grey;
        int16 result;
        std::vector<int16> selectors;
    };
    // The image has 6 * 11 = 66 pixels, so a budget of 65 is one byte short and the run ends in
    // prepare. A failAdvanceAt of 1 makes the first delivery inside start fail, and 0 means no
    // failure. An unsupported mode is refused before the module is called at all.
    const Case cases[] = {
        {"budget below the need", 65, 0, false, memFullErr, {exportSelectorPrepare}},
        {"the module's own delivery fails", 1 << 20, 1, false, memFullErr, {exportSelectorPrepare, exportSelectorStart}},
        {"a mode the entry does not take", 1 << 20, 0, true, exportBadMode, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder_ + "\\failed.raw";
        // A file left by an earlier run would make the check below fail wrongly.
        DeleteFileA(out.c_str());
        ExportOptions options;
        options.parameters = OutputTo(out);
        options.memoryBudget = c.budget;
        options.failAdvanceAt = c.failAdvanceAt;
        const ExportReport report =
            Run(c.grey ? MakeDocument(4, 4, plugInModeGrayScale, 1, 0, 0, 1) : image, options);
        EXPECT_EQ(report.result, c.result);
        EXPECT_EQ(report.selectors, c.selectors);
        EXPECT_FALSE(FileExists(out));
        // After a failure the module must hold no job, and neither parameters nor an opened writer
        // may remain. The cases share state_, so a leftover would also reach the next case.
        EXPECT_EQ(state_.data, 0) << "the job outlived its failure";
        EXPECT_FALSE(state_.parameters);
        EXPECT_EQ(report.writerOpens, 0);
    }

    // A host that closes every run it began calls finish after the failed
    // start too: the test module, its job gone, starts a new one and records it.
    ExportOptions options;
    options.parameters = OutputTo(folder_ + "\\failed.raw");
    options.failAdvanceAt = 1;
    options.finishAfterFailedStart = true;
    // The result stays that of the failed start although finish runs after it. Finish opens the
    // writer once, but the host drops what it recorded.
    const ExportReport report = Run(image, options);
    EXPECT_EQ(report.result, memFullErr);
    const std::vector<int16> selectors = {exportSelectorPrepare, exportSelectorStart, exportSelectorFinish};
    EXPECT_EQ(report.selectors, selectors);
    EXPECT_EQ(report.writerOpens, 1);
    EXPECT_FALSE(state_.parameters) << "parameters of a failed run are not kept";
}

// The pen-path and channel properties answer from what the test gives the
// document; handles the module keeps are counted.
TEST_F(ExportDriver, PropertiesAnswerFromTheDocument)
{
    ExportOptions options;
    options.parameters = OutputTo(folder_ + "\\properties.raw");
    options.paths = {{"Outline", std::vector<uint8>(52, 7)}, {"Path 2", std::vector<uint8>(26, 1)}};
    options.targetPath = 1;
    // Makes the name of path 0 fail with a chosen error, while the name of path 1 and the records
    // of path 0 still answer.
    options.propertyFailures = {{propPathName, 0, memFullErr}};
    // A property answers either with a number in simple or with a handle whose content is compared
    // with bytes. Empty bytes on a successful row mean that the number is checked.
    struct Answer {
        const char* name;
        OSType signature, key;
        int32 index;
        int16 result;
        int32 simple;
        std::string bytes;
        bool keep;
    };
    // Indexes count from zero: 1 is the second path, 2 is past the two paths given, and channel 2
    // is Blue. The last row keeps its handle on purpose.
    const Answer answers[] = {
        {"path count", kHostSignature, propPathCount, 0, noErr, 2, "", false},
        {"target path", kHostSignature, propTargetPath, 0, noErr, 1, "", false},
        {"second name", kHostSignature, propPathName, 1, noErr, 0, "Path 2", false},
        {"first name fails as told", kHostSignature, propPathName, 0, memFullErr, 0, "", false},
        {"first path's records", kHostSignature, propPathRecords, 0, noErr, 0, std::string(52, 7), false},
        {"no third path", kHostSignature, propPathRecords, 2, filterBadParameters, 0, "", false},
        {"channel name", kHostSignature, propChannelName, 2, noErr, 0, "Blue", false},
        {"another signature", FourCC("8BIM"), propPathCount, 0, errPlugInHostInsufficient, 0, "", false},
        {"a kept handle", kHostSignature, propPathName, 1, noErr, 0, "Path 2", true},
    };
    // The questions are asked once, right after prepare, while the record's procedures are
    // available. A fatal assertion in here leaves only the lambda, not the test, so the export
    // still runs on.
    options.afterSelector = [&](int16 selector, ExportModuleRecord& record) {
        if (selector != exportSelectorPrepare)
            return;
        ASSERT_TRUE(record.PropertyProcs && record.HandleProcs);
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.name);
            // No row expects -5, so a property that reports success without setting its number is
            // caught.
            int32 simple = -5;
            Handle h = nullptr;
            EXPECT_EQ(record.PropertyProcs->getPropertyProc(a.signature, a.key, a.index, &simple, &h), a.result);
            if (a.result != noErr) {
                EXPECT_FALSE(h);
                continue;
            }
            if (a.bytes.empty()) {
                EXPECT_EQ(simple, a.simple);
                continue;
            }
            ASSERT_TRUE(h);
            // The length comes from the handle, since the content is raw bytes and need not end in
            // a zero.
            EXPECT_EQ(std::string(*h, (size_t)HostGetHandleSize(record.HandleProcs, h)), a.bytes);
            if (!a.keep)
                HostDisposeHandle(record.HandleProcs, h);
        }
    };
    const ExportReport report = Run(MakeDocument(4, 4, plugInModeRGBColor, 3, 0, 0, 2), options);
    EXPECT_EQ(report.result, 0);
    // Exactly the one handle kept above is still alive. This also shows that the count notices a
    // leak, which gives the zero counts in the other tests their meaning.
    EXPECT_EQ(report.liveHostHandles, 1);
}

// Without a scripted path the module asks its Save dialog, which the host
// answers with the file to write.
TEST_F(ExportDriver, SaveDialogAnsweredWithTheOutputFile)
{
    const std::string out = folder_ + "\\answered.raw";
    DeleteFileA(out.c_str());
    // No parameters are set, so the path can reach the module only through its dialog.
    ExportOptions options;
    options.closeModalWindows = true;
    options.saveAs = out;
    const HostImage image = MakeDocument(5, 5, plugInModeRGBColor, 3, 0, 0, 6);
    const ExportReport report = Run(image, options);
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.saveDialogAnswered);
    EXPECT_TRUE(FileExists(out));
    // Five rows fit into start, so the pixels arrive without any continue.
    EXPECT_TRUE(PixelsOf(FileBytes(out)) == std::string((const char*)image.pixels.data(), image.pixels.size()));
}

// An older module without a property list: listed by its kind's menu text,
// its own Save dialog answered with the file and the list entry.
TEST(OlderExport, LoadedByItsMenuTextAndItsSaveDialogAnswered)
{
    LoadedModule module;
    std::string error;
    ASSERT_TRUE(module.Load(TestModule("olderexport.dll"), error)) << error;
    ASSERT_EQ(module.Entries().size(), 1u);
    EXPECT_EQ(module.Entries()[0].kind, kKindExport);
    EXPECT_EQ(module.Entries()[0].name, "Older test export...");
    EXPECT_EQ(module.Entries()[0].entryName, "ENTRYPOINT1");
    const std::string folder = TestFolder("older");
    // Two different choices show that the answer to the dialog's list really reaches the module
    // and is not just its default.
    for (int32 choice : {0, 2}) {
        SCOPED_TRACE(choice);
        const std::string out = folder + "\\older" + std::to_string(choice) + ".raw";
        DeleteFileA(out.c_str());
        ExportOptions options;
        options.closeModalWindows = true;
        options.saveAs = out;
        options.choice = choice;
        // A new state for each pass keeps parameters recorded by the first from answering for the
        // dialog in the second.
        ModuleState state;
        const ExportReport report =
            RunExportModule(module, 0, state, MakeDocument(3, 2, plugInModeRGBColor, 3, 0, 0, 1), options);
        EXPECT_EQ(report.result, 0);
        EXPECT_TRUE(report.saveDialogAnswered);
        EXPECT_TRUE(Contains(HeadOf(FileBytes(out)), "choice=" + std::to_string(choice) + "\n"));
        // There is no fixture here, so the test disposes of the recorded parameters itself.
        if (state.parameters)
            DisposeHandle(state.parameters);
    }
}

// ---- the command line -----------------------------------------------------------------

TEST(ExportFormatCommands, ExportWriteAndReadThroughTheHost)
{
    const std::string folder = TestFolder("commands");
    const std::string png = folder + "\\in.png", out = folder + "\\out.raw", file = folder + "\\doc.raw",
                      back = folder + "\\back.png";
    // The image has 9 * 8 = 72 pixels and so at most 72 colours. This lets the indexed write
    // further down keep each colour exactly.
    HostImage image = MakeDocument(9, 8, plugInModeRGBColor, 3, 0, 0, 11);
    std::string error;
    ASSERT_TRUE(SavePng(png, image, error)) << error;

    // Paths are quoted because the temp folder may contain blanks. The document name the module
    // sees is expected to be the input's file name without its folder.
    const HostProcess exported = RunHost("export \"" + TestModule("exportmodule.dll") + "\" --in \"" + png +
                                         "\" --out \"" + out + "\" --caption \"On the hill\" --colour-picker 4,5,6");
    SCOPED_TRACE(exported.output);
    ASSERT_TRUE(exported.ended);
    EXPECT_EQ(exported.exitCode, 0u);
    const std::string head = HeadOf(FileBytes(out));
    EXPECT_TRUE(Contains(head, "caption=On the hill\n") && Contains(head, "pick=0 4,5,6\n") &&
                Contains(head, "document=in.png\n"))
        << head;
    EXPECT_TRUE(Contains(exported.output, "out.raw")) << "the written path is printed";

    // Parameters are given as plain words after the options, and the host prints them back in the
    // same form. The band height leaves no trace in the file, so its bytes match the layout built
    // from the image.
    const HostProcess written =
        RunHost("write \"" + TestModule("formatmodule.dll") + "\" --in \"" + png + "\" --out \"" + file + "\" Bnds=3");
    SCOPED_TRACE(written.output);
    ASSERT_TRUE(written.ended);
    EXPECT_EQ(written.exitCode, 0u);
    EXPECT_TRUE(Contains(written.output, "Bnds=3"));
    EXPECT_TRUE(FileBytes(file) == ExpectedFile(image));

    const HostProcess read =
        RunHost("read \"" + TestModule("formatmodule.dll") + "\" --in \"" + file + "\" --out \"" + back + "\"");
    SCOPED_TRACE(read.output);
    ASSERT_TRUE(read.ended);
    EXPECT_EQ(read.exitCode, 0u);
    HostImage again;
    ASSERT_TRUE(LoadImageFile(back, again, error)) << error;
    // PNG keeps pixels without loss, so the whole way through PNG, format file and PNG again can
    // be compared byte by byte.
    EXPECT_TRUE(again.pixels == image.pixels);

    // Indexed: the colours through the table come back the same.
    const HostProcess indexed = RunHost("write \"" + TestModule("formatmodule.dll") + "\" --in \"" + png +
                                        "\" --out \"" + file + "\" --indexed");
    EXPECT_EQ(indexed.exitCode, 0u) << indexed.output;
    // Bytes 4 and 5 are the mode word, low byte first, here 2 for indexed. The explicit length is
    // needed because the text contains a zero byte. It shows that the file really is indexed and
    // not RGB again.
    EXPECT_EQ(FileBytes(file).substr(4, 2), std::string("\x02\x00", 2));
    const HostProcess readIndexed =
        RunHost("read \"" + TestModule("formatmodule.dll") + "\" --in \"" + file + "\" --out \"" + back + "\"");
    EXPECT_EQ(readIndexed.exitCode, 0u) << readIndexed.output;
    ASSERT_TRUE(LoadImageFile(back, again, error)) << error;
    EXPECT_TRUE(again.pixels == image.pixels);
}

TEST(ExportFormatCommands, RefusalsSayWhy)
{
    const std::string folder = TestFolder("refusals");
    const std::string png = folder + "\\noise.png";
    std::string error;
    // Noise of 32 by 32 gives 1024 pixels with far more than 256 different colours, which the
    // indexed case below needs.
    ASSERT_TRUE(SavePng(png, MakeDocument(32, 32, plugInModeRGBColor, 3, 0, 0, 3), error)) << error;
    struct Case {
        const char* name;
        std::string arguments;
        std::string says;
    };
    // Each case pairs a command with a piece of the message it has to print. The PNG handed to
    // read does not have the format's tag, so the module itself refuses it and its result number
    // appears in the output.
    const Case cases[] = {
        {"too many colours for indexed", "export \"" + TestModule("exportmodule.dll") + "\" --in \"" + png +
                                             "\" --out \"" + folder + "\\x.raw\" --indexed",
         "more than 256 colours"},
        {"a filter is no format", "read halfinvert --in \"" + png + "\" --out \"" + folder + "\\x.png\"", "no LQIF"},
        {"not a file of the format", "read \"" + TestModule("formatmodule.dll") + "\" --in \"" + png + "\" --out \"" +
                                         folder + "\\x.png\"",
         "-30501"},
        {"no output", "export \"" + TestModule("exportmodule.dll") + "\" --in \"" + png + "\"", "needs --in and --out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostProcess run = RunHost(c.arguments);
        ASSERT_TRUE(run.ended);
        // Both halves matter: scripts rely on the exit code, and the text tells the user what went
        // wrong.
        EXPECT_NE(run.exitCode, 0u);
        EXPECT_TRUE(Contains(run.output, c.says)) << run.output;
    }
}

TEST(ExportFormatCommands, ListShowsExportAndFormatModules)
{
    const HostProcess run = RunHost("list \"" + BinFolder() + "testplugins\"");
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.ended);
    // The kind code and the menu name are searched for separately, so the check does not depend on
    // how the list is laid out.
    EXPECT_TRUE(Contains(run.output, "LQEM") && Contains(run.output, "Raw test export..."));
    EXPECT_TRUE(Contains(run.output, "LQIF") && Contains(run.output, "Raw test format"));
}

}  // namespace
