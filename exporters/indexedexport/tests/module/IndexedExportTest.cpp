// indexedexport through its DLL in the host stand-in's export driver: the
// entry's results, the file it writes (read back with the test decoder),
// scripting parameters taken or refused, replays, and end-to-end palettes
// and transparency.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hostapi/SupportLibrary.h"
#include "host/Descriptors.h"
#include "host/ExportHost.h"
#include "host/ParameterText.h"
#include "host/tests/Harness.h"
#include "exporters/indexedexport/tests/native/GifTestDecoder.h"

namespace {

// Taking the literal as a five-char array admits exactly four characters plus the terminator, so a
// shorter key must be padded with spaces, as in "In  " or "Rd  ", or it does not compile.
constexpr OSType K(const char (&c)[5]) { return FourCC(c); }

// The process id in the name keeps test runs going on at the same time out of each other's files.
// The result ends in a backslash, so callers append a bare file name. A folder that already exists
// is simply reused, because the result of CreateDirectoryA is not looked at.
std::string TempFolder()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + "indexedexport-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
}

// A file that is missing or cannot be opened gives an empty vector, not an error, so callers must
// check for emptiness or let the decoder report it.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // Binary mode matters: in text mode Windows would fold CR LF pairs and could stop at a 0x1A
    // byte, and the GIF data would no longer match.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This is true for a folder as well as a file, since only the presence of attributes is tested.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A smooth RGB gradient of many colours.
HostImage Gradient(int32 width, int32 height)
{
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            // Red follows x and green follows y, both reaching 255 at the far edge. A width or
            // height of 1 divides by 1 instead of 0, and the channel stays 0.
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = (uint8)(y * 255 / (height > 1 ? height - 1 : 1));
            // The largest x + y is width + height - 2, one less than the divisor, so blue never
            // reaches 255. At 16 x 16 it ends at 30 * 255 / 31 = 246, and the gradient therefore
            // holds no pure white.
            p[2] = (uint8)((x + y) * 255 / (width + height - 1));
        }
    return image;
}

// Every test gets its own fixture object, and state_ lives through all the exports of that test.
// What one Export leaves in state_.parameters can therefore be read back until the next Export,
// and state_.data shows whether a job is still held. Files and handles are gathered on the way and
// released together in TearDown.
class IndexedExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_.reset(new ModuleHarness("indexedexport.dll"));
        ASSERT_TRUE(harness_->Loaded()) << harness_->Error();
        // Exactly one entry is required because the code below, and Export too, address it by
        // index 0. A failed ASSERT leaves SetUp here and the test body does not run.
        ASSERT_EQ(harness_->Module().Entries().size(), 1u);
        const ModuleEntry& entry = harness_->Module().Entries()[0];
        EXPECT_EQ(entry.kind, kKindExport);
        EXPECT_TRUE(entry.SupportsMode(plugInModeRGBColor) && entry.SupportsMode(plugInModeIndexedColor));
        EXPECT_FALSE(entry.SupportsMode(plugInModeGrayScale));
        folder_ = TempFolder();
    }
    // This also runs after a failed SetUp, when the lists are still empty. The files have to go
    // before the folder, since RemoveDirectoryA removes only an empty one.
    void TearDown() override
    {
        // The list may name files that were never written, or the same path several times.
        // DeleteFileA just fails on those, and its result is ignored.
        for (const std::string& f : files_)
            DeleteFileA(f.c_str());
        for (Handle h : handles_)
            DisposeHandle(h);
        // The recorded parameters are not in handles_, so they are disposed on their own. The
        // handle is null when no export got as far as recording any.
        if (state_.parameters)
            DisposeHandle(state_.parameters);
        RemoveDirectoryA(folder_.c_str());
    }
    // The path is registered for cleanup before anything is written, and an earlier file of that
    // name is deleted. A later Exists(out) thus proves that the export under test wrote the file.
    std::string Output(const std::string& name)
    {
        files_.push_back(folder_ + name);
        DeleteFileA((folder_ + name).c_str());
        return folder_ + name;
    }
    // The handle stays owned by the fixture until TearDown, so it outlives the export that reads
    // it.
    Handle Parameters(const DescriptorList& list)
    {
        Handle h = DescriptorListToHandle(list);
        handles_.push_back(h);
        return h;
    }
    // The options come by value: the caller's copy keeps its own settings and can be reused for a
    // second export. Whatever the caller put in parameters or closeModalWindows is replaced here,
    // so that a dialog which opens is closed by the host and the test does not hang on it.
    ExportReport Export(const HostImage& image, const DescriptorList& list, ExportOptions options = ExportOptions())
    {
        options.parameters = Parameters(list);
        options.closeModalWindows = true;
        return RunExportModule(harness_->Module(), 0, state_, image, options);
    }
    ExportEntryProc Entry() const { return (ExportEntryProc)harness_->Entry(); }

    std::unique_ptr<ModuleHarness> harness_;
    ModuleState state_;
    std::string folder_;
    std::vector<std::string> files_;
    std::vector<Handle> handles_;
};

TEST_F(IndexedExport, TheAboutBoxIsOwnedByTheHostAndLeavesTheResult)
{
    // The closer is set up before the call so that it is already watching when the box opens. It
    // looks for this window title and answers with OK.
    DialogCloser closer(L"关于 GIF89a 输出", IDOK);
    EXPECT_EQ(ExportAbout(Entry(), state_), 0);
    EXPECT_TRUE(closer.Found());
    // A zero slot means that showing the box left no job data behind.
    EXPECT_EQ(state_.data, 0);
}

TEST_F(IndexedExport, AModeOtherThanIndexedOrRgbIsRefusedBeforeAnyJob)
{
    // Grey is the mode that SetUp checks the entry does not claim to support.
    HostImage grey = HostImage::make(8, 8, plugInModeGrayScale, 1);
    ExportOptions options;
    options.closeModalWindows = true;
    // This calls the entry procedure directly instead of going through Export, and without
    // scripted parameters, so the refusal has to come from the entry's own check of the mode.
    const ExportReport report = RunExport(Entry(), state_, grey, options);
    EXPECT_EQ(report.result, exportBadMode);
    EXPECT_EQ(report.failedSelector, exportSelectorPrepare);
    EXPECT_EQ(state_.data, 0);
}

TEST_F(IndexedExport, ABudgetBelowTheNeedIsOutOfMemoryAndClearsTheSlot)
{
    // For 64 x 64 the pixel count of 4096 is below the floor of 131072, so the need is 768 +
    // 131072 + 65560 = 197400 bytes. The first run offers 197399 and the second exactly 197400.
    const std::string out = Output("budget.gif");
    HostImage image = Gradient(64, 64);
    ExportOptions options;
    // RGB: columns x 12 + max(rows x columns, 131072) + 65560.
    options.memoryBudget = 64 * 12 + 131072 + 65560 - 1;
    // Scripted paths carry their terminating zero inside the string value, here and in the other
    // tests. Reading them back goes through c_str(), which drops it again.
    const ExportReport report = Export(image, DescriptorList().AddAlias(K("In  "), out + '\0'), options);
    EXPECT_EQ(report.result, memFullErr);
    EXPECT_EQ(report.failedSelector, exportSelectorPrepare);
    EXPECT_EQ(state_.data, 0);
    EXPECT_FALSE(Exists(out));
    // Exactly the need is enough, and the budget goes down by it.
    options.memoryBudget += 1;
    // The same ModuleState is used again, so this also shows that the refused attempt does not
    // keep a later one from succeeding.
    const ExportReport enough = Export(image, DescriptorList().AddAlias(K("In  "), out + '\0'), options);
    EXPECT_EQ(enough.result, 0);
    EXPECT_EQ(enough.memoryBudgetAfterPrepare, 0);
    EXPECT_TRUE(Exists(out));
}

// Interlacing is asked for at every height, and the module itself must drop it for small images.
// The heights 4 and 5 sit on both sides of the limit. Five rows is the first height at which each
// of GIF's four interlace passes has a row: the second pass begins at row 4.
TEST_F(IndexedExport, InterlaceOnlyFromFiveRows)
{
    struct Case { int32 rows; bool interlaced; };
    const Case cases[] = {{1, false}, {4, false}, {5, true}, {9, true}};
    for (const Case& c : cases) {
        const std::string out = Output("rows" + std::to_string(c.rows) + ".gif");
        const ExportReport report =
            Export(Gradient(16, c.rows), DescriptorList()
                                             .AddEnumerated(K("GFIT"), K("GFIT"), K("GFIN"))
                                             .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                             .AddAlias(K("In  "), out + '\0'));
        ASSERT_EQ(report.result, 0) << c.rows;
        const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
        ASSERT_EQ(gif.error, "") << c.rows;
        // The decoder's flag is compared rather than the row order. The height check after it
        // makes sure that no row was lost in either layout.
        EXPECT_EQ(gif.interlaced, c.interlaced) << c.rows;
        EXPECT_EQ(gif.height, c.rows);
    }
}

TEST_F(IndexedExport, AScriptedFolderTakesTheDocumentsBaseNameAndRecordsOnlyTheFolder)
{
    // The expected name is the document's name with .psd replaced by .GIF. It is registered
    // through Output even though the script passes only the folder, so that the file is cleaned up
    // and an old one cannot satisfy the check.
    const std::string expected = Output("Holiday.GIF");
    ExportOptions options;
    options.documentName = "Holiday.psd";
    const ExportReport report = Export(Gradient(32, 32), DescriptorList()
                                                             .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                                             .AddAlias(K("In  "), folder_ + '\0'),
                                       options);
    ASSERT_EQ(report.result, 0);
    EXPECT_TRUE(Exists(expected));
    // No dialog was answered, so the folder path alone was enough to settle the file name.
    EXPECT_FALSE(report.saveDialogAnswered);
    // Default-named: the replayable record holds the folder alone.
    DescriptorList written;
    // The list is read from state_.parameters, which holds what the module recorded, and not from
    // the handle that was passed in.
    ASSERT_EQ(DescriptorListFromHandle(state_.parameters, written), noErr);
    const DescriptorItem* in = written.Find(K("In  "));
    ASSERT_TRUE(in != nullptr);
    // c_str() cuts at the first zero, so the comparison holds whether or not the recorded path
    // carries a terminator.
    EXPECT_EQ(std::string(in->value.alias.c_str()), folder_);

    // A name that merely starts like the default one is not default-named.
    const std::string other = Output("Holiday.GIF2.gif");
    // The path begins with the whole default path, "Holiday.GIF", and then goes on. A comparison
    // of the beginning alone would take it for the default and record just the folder. The full
    // path must come back instead.
    ASSERT_EQ(Export(Gradient(32, 32), DescriptorList()
                                           .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                           .AddAlias(K("In  "), other + '\0'),
                     options).result, 0);
    DescriptorList second;
    ASSERT_EQ(DescriptorListFromHandle(state_.parameters, second), noErr);
    ASSERT_TRUE(second.Find(K("In  ")) != nullptr);
    EXPECT_EQ(std::string(second.Find(K("In  "))->value.alias.c_str()), other);
}

TEST_F(IndexedExport, AFolderPlusTheDefaultNamePast255CharactersIsAFailedCreation)
{
    // The folder alone fits; with the name it would not: the Save dialog comes instead.
    std::string folder = folder_;
    // This pads the path to 250 characters and adds a backslash, 251 in all. "Document.GIF" adds
    // 12 more, which makes 263 and passes 255. The temporary folder's own path must be no longer
    // than 250, or the unsigned subtraction wraps. The padded folder is never created.
    folder += std::string(250 - folder.size(), 'a') + "\\";
    const std::string saveAs = Output("saved.gif");
    ExportOptions options;
    options.documentName = "Document.psd";
    // This is the path with which the test host answers the Save dialog. The file appearing there
    // shows that the export went on after the scripted path was given up.
    options.saveAs = saveAs;
    const ExportReport report = Export(Gradient(16, 16), DescriptorList()
                                                             .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                                             .AddAlias(K("In  "), folder + '\0'),
                                       options);
    EXPECT_EQ(report.result, 0);
    EXPECT_TRUE(report.saveDialogAnswered);
    EXPECT_TRUE(Exists(saveAs));
}

TEST_F(IndexedExport, NothingIsWrittenAtFinishAfterAStartError)
{
    const std::string out = Output("failed.gif");
    ExportOptions options;
    // The host's advance callback is made to fail with readErr. The code must come back unchanged
    // and be reported for the start selector, after prepare has already gone through.
    options.failAdvanceAt = 1;
    options.failAdvanceCode = readErr;
    const ExportReport report = Export(Gradient(16, 16), DescriptorList()
                                                             .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                                             .AddAlias(K("In  "), out + '\0'),
                                       options);
    EXPECT_EQ(report.result, readErr);
    EXPECT_EQ(report.failedSelector, exportSelectorStart);
    EXPECT_EQ(state_.data, 0);
    // A null handle means that the failed export recorded nothing, so there is nothing to replay.
    // Together with the missing file it shows that no output step ran after the error.
    EXPECT_EQ(state_.parameters, nullptr);
    EXPECT_FALSE(Exists(out));
}

TEST_F(IndexedExport, CaptionsBecomeComments)
{
    // The expected comment is held as a flag and a text, because an empty text alone cannot tell
    // an empty comment from none at all.
    struct Case { const char* name; std::vector<uint8> block; bool exported; bool comment; std::string text; };
    std::vector<uint8> empty = MakeCaptionBlock("");
    std::vector<uint8> overrun = MakeCaptionBlock("long enough");
    // Byte 3 is the high byte of the first record's length, so 0x40 there makes the length at
    // least 16384, far more than this short block holds.
    overrun[3] = 0x40;   // its length runs past the block: the walk ends, no caption
    std::vector<uint8> notIptc = MakeCaptionBlock("text");
    // A record has to begin with 0x1C, so changing the first byte makes the block unreadable from
    // the start.
    notIptc[0] = 0x1B;
    // A damaged caption block is not an error: those exports still succeed and merely carry no
    // comment. A caption of length 0 does produce a comment, an empty one.
    const Case cases[] = {
        {"plain", MakeCaptionBlock("a caption"), true, true, "a caption"},
        {"not exported", MakeCaptionBlock("a caption"), false, false, ""},
        {"length 0", empty, true, true, ""},
        {"overrun", overrun, true, false, ""},
        {"first record not 0x1C", notIptc, true, false, ""},
    };
    for (const Case& c : cases) {
        const std::string out = Output(std::string("caption-") + c.name + ".gif");
        ExportOptions options;
        options.captionBlock = c.block;
        const ExportReport report = Export(Gradient(8, 8), DescriptorList()
                                                               .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                                               .AddBoolean(K("GFEC"), c.exported)
                                                               .AddAlias(K("In  "), out + '\0'),
                                           options);
        ASSERT_EQ(report.result, 0) << c.name;
        // No handle of the host may remain in use, including in the cases where the block is given
        // up halfway.
        EXPECT_EQ(report.liveHostHandles, 0) << c.name;
        const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
        ASSERT_EQ(gif.error, "") << c.name;
        EXPECT_EQ(gif.hasComment, c.comment) << c.name;
        EXPECT_EQ(gif.comment, c.text) << c.name;
    }
}

// ---- scripting ---------------------------------------------------------------------

HostImage IndexedWithAlpha(int32 width, int32 height)
{
    // Each pixel has two samples: the palette index first, then an extra plane that the tests use
    // as a transparency mask.
    HostImage image = HostImage::make(width, height, plugInModeIndexedColor, 1, 0, 1);
    // The table is planar: 256 reds, then 256 greens, then 256 blues. The colour of index i is at
    // i, 256 + i and 512 + i, so index 3 is (48, 207, 25). Entries from 16 up stay black, and none
    // of the first 16 is black, so a wrong index shows up as a wrong colour.
    image.colourTable.assign(768, 0);
    for (int32 i = 0; i < 16; ++i) {
        image.colourTable[i] = (uint8)(i * 16);
        image.colourTable[256 + i] = (uint8)(255 - i * 16);
        image.colourTable[512 + i] = (uint8)(i * 8 + 1);
    }
    for (int32 y = 0; y < height; ++y)
        for (int32 x = 0; x < width; ++x) {
            image.at(x, y)[0] = (uint8)((x + 3 * y) % 16);
            // The mask takes values on both sides of 128: it is 0 at (0, 0), 37 at (1, 0) and 148
            // at (4, 0).
            image.at(x, y)[1] = (uint8)((x * 37 + y * 11) & 255);
        }
    return image;
}

// Whether a key was taken is judged by the windows: with an output path supplied, a run that
// accepts its keys opens no dialog at all. The same key can be valid for one kind of image and
// refused for another, which is why the cases come in pairs.
TEST_F(IndexedExport, ScriptedKeysAreTakenOrRefusedByJob)
{
    HostImage rgb = Gradient(24, 24);
    HostImage rgba = HostImage::make(24, 24, plugInModeRGBColor, 3, 1);
    HostImage indexed = IndexedWithAlpha(24, 24);
    struct Case {
        const char* name;
        // The cases point at the three images above instead of copying them, so those must outlive
        // the table.
        const HostImage* image;
        DescriptorList keys;
        bool taken;
    };
    // Most refusals sit next to an accepted neighbour. GFMI counts planes from 1, so with two
    // planes 1 is the index itself, 2 the extra plane and 3 is past the end. An RGB image with
    // alpha allows 255 colours rather than 256, since transparency needs an entry of its own. GFPE
    // is refused because the 24 x 24 gradient has 576 different colours. GFTC is taken although
    // two of its channels lie outside 0-255.
    const Case cases[] = {
        {"rgb GFCS GFRG", &rgb, DescriptorList().AddEnumerated(K("GFCS"), K("GFCS"), K("GFRG")), true},
        {"rgb GFCS GFCI", &rgb, DescriptorList().AddEnumerated(K("GFCS"), K("GFCS"), K("GFCI")), false},
        {"indexed GFCS GFCI", &indexed, DescriptorList().AddEnumerated(K("GFCS"), K("GFCS"), K("GFCI")), true},
        {"indexed GFCS GFRG", &indexed, DescriptorList().AddEnumerated(K("GFCS"), K("GFCS"), K("GFRG")), false},
        {"rgb GFPE, many colours", &rgb, DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPE")), false},
        {"rgb GFPS", &rgb, DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPS")), true},
        {"indexed GFPL", &indexed, DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA")), false},
        {"rgb GFCL 2", &rgb, DescriptorList().AddInteger(K("GFCL"), 2), true},
        {"rgb GFCL 256", &rgb, DescriptorList().AddInteger(K("GFCL"), 256), true},
        {"rgb GFCL 1", &rgb, DescriptorList().AddInteger(K("GFCL"), 1), false},
        {"rgb GFCL 1000", &rgb, DescriptorList().AddInteger(K("GFCL"), 1000), false},
        {"rgba GFCL 255", &rgba, DescriptorList().AddInteger(K("GFCL"), 255), true},
        {"rgba GFCL 256", &rgba, DescriptorList().AddInteger(K("GFCL"), 256), false},
        {"indexed GFCL", &indexed, DescriptorList().AddInteger(K("GFCL"), 16), false},
        {"rgb GFBM", &rgb, DescriptorList().AddBoolean(K("GFBM"), true), true},
        {"indexed GFBM", &indexed, DescriptorList().AddBoolean(K("GFBM"), true), false},
        {"indexed GFMI 2", &indexed, DescriptorList().AddInteger(K("GFMI"), 2), true},
        {"indexed GFMI 1 (the index plane)", &indexed, DescriptorList().AddInteger(K("GFMI"), 1), false},
        {"indexed GFMI 3 (past the planes)", &indexed, DescriptorList().AddInteger(K("GFMI"), 3), false},
        {"rgb GFMI", &rgb, DescriptorList().AddInteger(K("GFMI"), 2), false},
        {"rgb GFMV", &rgb, DescriptorList().AddBoolean(K("GFMV"), true), false},
        {"indexed GFMV", &indexed, DescriptorList().AddBoolean(K("GFMV"), true), true},
        {"rgb GFTR", &rgb, DescriptorList().AddInteger(K("GFTR"), 300), true},
        {"indexed GFEC", &indexed, DescriptorList().AddBoolean(K("GFEC"), false), true},
        {"rgb GFPT", &rgb, DescriptorList().AddEnumerated(K("GFPT"), K("GFPT"), K("GFCT")), true},
        {"indexed GFPT", &indexed, DescriptorList().AddEnumerated(K("GFPT"), K("GFPT"), K("GFCT")), false},
        {"rgb GFTC", &rgb,
         DescriptorList().AddObject(K("GFTC"), K("RGBC"),
                                    DescriptorList().AddFloat(K("Rd  "), 1e6).AddFloat(K("Grn "), -5).AddFloat(
                                        K("Bl  "), 127.9)),
         true},
    };
    int32 n = 0;
    for (const Case& c : cases) {
        const std::string out = Output("keys" + std::to_string(n++) + ".gif");
        // The case is const, so the output path is added to a copy.
        DescriptorList keys = c.keys;
        keys.AddAlias(K("In  "), out + '\0');
        const ExportReport report = Export(*c.image, keys);
        // Refused: the dialog opens (the watcher closes it with Cancel).
        EXPECT_EQ(report.closedWindows.empty(), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(report.result, 0) << c.name;
            EXPECT_TRUE(Exists(out)) << c.name;
        } else {
            // The host closes the dialog in both modes, but the results differ: RGB gives
            // resultAlreadyReported and indexed gives userCanceledErr.
            EXPECT_EQ(report.result, c.image->mode == plugInModeRGBColor ? resultAlreadyReported : userCanceledErr)
                << c.name;
            EXPECT_FALSE(Exists(out)) << c.name;
        }
    }
}

TEST_F(IndexedExport, WrittenParametersReplayToTheSameFile)
{
    // Despite its name this image has only the three colour channels. The one with alpha is
    // withAlpha, which borrows its colours from here.
    HostImage rgba = Gradient(40, 30);
    HostImage withAlpha = HostImage::make(40, 30, plugInModeRGBColor, 3, 1);
    for (int32 y = 0; y < 30; ++y)
        for (int32 x = 0; x < 40; ++x) {
            memcpy(withAlpha.at(x, y), rgba.at(x, y), 3);
            // The first ten columns are fully transparent. The others run from 60 to 234, so
            // partial alpha is replayed too.
            withAlpha.at(x, y)[3] = (uint8)(x < 10 ? 0 : x * 6);
        }
    struct Case { const char* name; const HostImage* image; DescriptorList keys; };
    HostImage indexed = IndexedWithAlpha(40, 30);
    // Together the cases put palette kind, colour count, best match, transparency colour and mask
    // settings through the record. A setting that the module used but did not write down would
    // make the second file differ.
    const Case cases[] = {
        {"adaptive 32", &rgba,
         DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA")).AddInteger(K("GFCL"), 32)},
        {"system best match", &rgba,
         DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPS")).AddBoolean(K("GFBM"), true).AddInteger(
             K("GFCL"), 64)},
        {"transparency", &withAlpha,
         DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA")).AddInteger(K("GFCL"), 100).AddObject(
             K("GFTC"), K("RGBC"),
             DescriptorList().AddFloat(K("Rd  "), 10).AddFloat(K("Grn "), 20).AddFloat(K("Bl  "), 30))},
        {"indexed mask", &indexed, DescriptorList().AddInteger(K("GFMI"), 2).AddBoolean(K("GFMV"), true)},
    };
    int32 n = 0;
    for (const Case& c : cases) {
        const std::string first = Output("replay" + std::to_string(n) + "a.gif");
        DescriptorList keys = c.keys;
        keys.AddAlias(K("In  "), first + '\0');
        ASSERT_EQ(Export(*c.image, keys).result, 0) << c.name;
        const std::vector<uint8_t> original = ReadBytes(first);
        ASSERT_FALSE(original.empty()) << c.name;
        DescriptorList written;
        // The record has to be read before the second Export, because that one leaves its own
        // parameters in state_.
        ASSERT_EQ(DescriptorListFromHandle(state_.parameters, written), noErr) << c.name;
        // The same keys to a second file.
        const std::string second = Output("replay" + std::to_string(n++) + "b.gif");
        DescriptorList replay;
        // Everything the module wrote is passed on, not the keys the test started with. Only the
        // path is left out, since the second run must write elsewhere for the two files to be
        // compared.
        for (const DescriptorItem& item : written.items)
            if (item.key != K("In  "))
                replay.items.push_back(item);
        replay.AddAlias(K("In  "), second + '\0');
        const ExportReport again = Export(*c.image, replay);
        ASSERT_EQ(again.result, 0) << c.name;
        // An open dialog would mean that the module refused a value it had recorded itself.
        EXPECT_TRUE(again.closedWindows.empty()) << c.name;
        // The files are compared byte for byte, so nothing that depends on the path or on the run
        // may enter the output.
        EXPECT_EQ(ReadBytes(second), original) << c.name;
    }
}

TEST_F(IndexedExport, CancellingTheSaveDialogIsUserCancel)
{
    // No scripted path: the Save dialog comes, and the watcher cancels it.
    struct Case { const char* name; HostImage image; DescriptorList keys; };
    // The keys themselves are valid for their image, so the options dialog has no reason to open
    // and the Save dialog is the only window.
    const Case cases[] = {
        {"rgb", Gradient(16, 16), DescriptorList().AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))},
        {"indexed", IndexedWithAlpha(16, 16), DescriptorList().AddInteger(K("GFMI"), 2)},
    };
    for (const Case& c : cases) {
        const ExportReport report = Export(c.image, c.keys);
        EXPECT_EQ(report.result, userCanceledErr) << c.name;
        ASSERT_EQ(report.closedWindows.size(), 1u) << c.name;
        // rfind with position 0 can match only at the very start, so this tests that the window's
        // text begins with the title.
        EXPECT_EQ(report.closedWindows[0].rfind("输出 GIF89", 0), 0u) << c.name << ": " << report.closedWindows[0];
        EXPECT_EQ(state_.data, 0) << c.name;
    }
}

TEST_F(IndexedExport, AScriptedPaletteFileIsTheFixedPaletteOrSendsToTheDialog)
{
    // A colour table (768 bytes: red, green, blue per entry) and a RIFF palette of 16 entries.
    std::vector<uint8_t> table(768);
    // The channels run differently, so swapped or shifted bytes are noticed. Blue wraps at 256:
    // entry 100 is (100, 155, 44).
    for (int32 i = 0; i < 256; ++i) {
        table[i * 3] = (uint8_t)i;
        table[i * 3 + 1] = (uint8_t)(255 - i);
        table[i * 3 + 2] = (uint8_t)(i * 3);
    }
    // The header is 24 bytes long, and its last four are the version and the entry count, 16, low
    // byte first. Both chunk sizes are left at 0, and the file must still be read.
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'P', 'A', 'L', ' ', 'd', 'a', 't', 'a', 0, 0, 0, 0,
                                 0, 3, 16, 0};
    for (int32 i = 0; i < 16; ++i) {
        // Each RIFF entry takes four bytes, the fourth being flags, against three in a colour
        // table.
        const uint8_t entry[4] = {(uint8_t)(i * 16), (uint8_t)(i * 8), (uint8_t)(255 - i * 16), 0};
        riff.insert(riff.end(), entry, entry + 4);
    }
    // A picture is no palette of any kind, whatever its size: the first
    // bytes of a PNG, then enough to pass for a colour table's 768.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(900, 0x5A);
    std::vector<uint8_t> longTable = table;
    // One byte too many makes 769. Along with the 700-byte case it shows that only a length of
    // exactly 768 passes for a colour table.
    longTable.push_back(0);
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* kind; bool read; int32 entries; };
    // The scripted kind decides how the file is read, not its extension or contents: the same RIFF
    // bytes are accepted as GFMS and refused as GFCT.
    const Case cases[] = {
        {"table.kct", table, "GFCT", true, 256},
        {"short.kct", std::vector<uint8_t>(table.begin(), table.begin() + 700), "GFCT", false, 0},
        {"long.kct", longTable, "GFCT", false, 0},
        {"riff.pal", riff, "GFMS", true, 16},
        {"riff-as-table.pal", riff, "GFCT", false, 0},
        {"picture-as-table.kct", png, "GFCT", false, 0},
        {"picture-as-riff.pal", png, "GFMS", false, 0},
    };
    for (const Case& c : cases) {
        const std::string palette = Output(c.name);
        {
            // The inner block closes the stream, so the palette is completely written before the
            // module opens it.
            std::ofstream file(palette, std::ios::binary);
            file.write((const char*)c.bytes.data(), (std::streamsize)c.bytes.size());
        }
        const std::string out = Output(std::string(c.name) + ".gif");
        // Where no entries are expected, 256 is passed as the count. That is a valid value for
        // RGB, so the refusal can only come from the palette file.
        const ExportReport report = Export(Gradient(32, 32), DescriptorList()
                                                                 .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPO"))
                                                                 .AddAlias(K("GFPF"), palette + '\0')
                                                                 .AddEnumerated(K("GFPT"), K("GFPT"), c.kind == std::string("GFCT") ? K("GFCT") : K("GFMS"))
                                                                 .AddInteger(K("GFCL"), c.entries ? c.entries : 256)
                                                                 .AddAlias(K("In  "), out + '\0'));
        if (!c.read) {
            // The message naming the file, then the dialog, which the host closes.
            EXPECT_EQ(report.result, resultAlreadyReported) << c.name;
            // The order counts as well: the message about the file comes first, then the options
            // dialog. The size is asserted because both elements are read below.
            ASSERT_EQ(report.closedWindows.size(), 2u) << c.name;
            EXPECT_NE(report.closedWindows[0].find(std::string(c.name) + " 不是有效的调板文件"), std::string::npos)
                << report.closedWindows[0];
            EXPECT_EQ(report.closedWindows[1].rfind("GIF89a 输出选项", 0), 0u) << report.closedWindows[1];
            continue;
        }
        ASSERT_EQ(report.result, 0) << c.name;
        EXPECT_TRUE(report.closedWindows.empty()) << c.name;
        const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
        ASSERT_EQ(gif.error, "") << c.name;
        // Every entry in use is the file's.
        for (int32 i = 0; i < c.entries; ++i) {
            // The expected colour comes straight from the file's bytes, three per entry in a table
            // and four after the 24-byte header in a RIFF palette. RIFF entry 2 therefore begins
            // at byte 32.
            const uint8_t* expected = c.kind == std::string("GFCT") ? &c.bytes[i * 3] : &c.bytes[24 + i * 4];
            for (int32 k = 0; k < 3; ++k)
                ASSERT_EQ(gif.globalTable[i * 3 + k], expected[k]) << c.name << " entry " << i;
        }
        // The written parameters name the file and its kind.
        DescriptorList written;
        ASSERT_EQ(DescriptorListFromHandle(state_.parameters, written), noErr);
        ASSERT_TRUE(written.Find(K("GFPF")) != nullptr) << c.name;
        EXPECT_EQ(std::string(written.Find(K("GFPF"))->value.alias.c_str()), palette) << c.name;
        ASSERT_TRUE(written.Find(K("GFPT")) != nullptr) << c.name;
        EXPECT_EQ(written.Find(K("GFPT"))->value.enumValue, c.kind == std::string("GFCT") ? K("GFCT") : K("GFMS")) << c.name;
    }
}

// ---- end to end -------------------------------------------------------------------------

TEST_F(IndexedExport, AdaptivePaletteOfSixtyFourColoursStartsWithWhite)
{
    const std::string out = Output("adaptive64.gif");
    HostImage image = Gradient(512, 512);
    const ExportReport report = Export(image, DescriptorList()
                                                  .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                                  .AddInteger(K("GFCL"), 64)
                                                  .AddAlias(K("In  "), out + '\0'));
    ASSERT_EQ(report.result, 0);
    const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.width, 512);
    // The set is sorted, so its last element is the highest index used. Counting alone would let
    // 64 colours be spread over higher entries. The second check keeps them all within 0-63.
    std::set<uint8_t> used(gif.indexes.begin(), gif.indexes.end());
    EXPECT_LE(used.size(), 64u);
    EXPECT_LE(*used.rbegin(), 63);
    ASSERT_GE(gif.globalTable.size(), 3u);
    // White has to come from the module: the gradient's blue ends at 1022 * 255 / 1023 = 254, so
    // no pixel of the image is white.
    EXPECT_EQ(gif.globalTable[0], 255);
    EXPECT_EQ(gif.globalTable[1], 255);
    EXPECT_EQ(gif.globalTable[2], 255);
    // Dithered, the mean of each channel stays near the image's.
    double error[3] = {0, 0, 0};
    // The differences keep their sign, so errors that dithering spreads to both sides cancel out.
    // What remains is a drift of the whole channel, not the error of single pixels.
    for (int32 y = 0; y < 512; ++y)
        for (int32 x = 0; x < 512; ++x)
            for (int32 c = 0; c < 3; ++c)
                error[c] += (double)gif.globalTable[gif.indexes[y * 512 + x] * 3 + c] - image.at(x, y)[c];
    for (int32 c = 0; c < 3; ++c)
        EXPECT_LT(std::abs(error[c] / (512.0 * 512.0)), 2.0) << c;
}

TEST_F(IndexedExport, TwoHundredColoursAreExact)
{
    HostImage image = HostImage::make(50, 40, plugInModeRGBColor, 3);
    for (int32 y = 0; y < 40; ++y)
        for (int32 x = 0; x < 50; ++x) {
            // The 2000 pixels go through 200 values of k ten times. Blue is k itself, so the
            // colours are all different whatever red and green do.
            const int32 k = (x + y * 50) % 200;
            uint8* p = image.at(x, y);
            p[0] = (uint8)(k * 7 % 251);
            p[1] = (uint8)(k * 13 % 241);
            p[2] = (uint8)(k);
        }
    const std::string out = Output("exact.gif");
    // No GFCL is given. GFPE is accepted here because 200 colours fit in a palette, while the key
    // test has it refused for a gradient with too many.
    ASSERT_EQ(Export(image, DescriptorList()
                                .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPE"))
                                .AddAlias(K("In  "), out + '\0')).result, 0);
    const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
    ASSERT_EQ(gif.error, "");
    // Pixels are compared through the palette, not by index, so the order of the entries is left
    // to the module.
    for (int32 y = 0; y < 40; ++y)
        for (int32 x = 0; x < 50; ++x) {
            const uint8_t index = gif.indexes[y * 50 + x];
            for (int32 c = 0; c < 3; ++c)
                ASSERT_EQ(gif.globalTable[index * 3 + c], image.at(x, y)[c]) << x << "," << y;
        }
}

// Colours that share a cell of the 15-bit inverse map stay apart in an
// exact palette: each pixel decodes to its own colour.
TEST_F(IndexedExport, AnExactPaletteKeepsColoursThatShareAMapCell)
{
    struct Case { const char* name; std::vector<uint32_t> colours; bool alpha; };
    // 254 colours (white and black make 256) in one cell: red 0x40-0x47,
    // green 0x80-0x87, blue 0x20-0x23.
    std::vector<uint32_t> crowded;
    // The eight bits of i are split over the channels, three for red, three for green and two for
    // blue, so no colour repeats. The last one, i = 253, is 0x458723. With five bits kept per
    // channel they all fall into cell (8, 16, 4).
    for (uint32_t i = 0; i < 254; ++i)
        crowded.push_back((0x40u + (i & 7)) << 16 | (0x80u + ((i >> 3) & 7)) << 8 | (0x20u + (i >> 6)));
    const Case cases[] = {
        {"two greys of one cell", {0x646464, 0x676566}, false},
        {"one bit apart", {0x404040, 0x414040}, false},
        {"one bit apart in blue, with transparency", {0x102030, 0x102031}, true},
        {"254 colours in one cell", crowded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 256 pixels are just enough to show each of the 254 colours at least once.
        const int32 width = 16, height = 16;
        HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3, c.alpha ? 1 : 0);
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x) {
                // The colours are dealt out in turn along the rows. In the case with alpha both
                // still occur outside the transparent first column.
                const uint32_t v = c.colours[(size_t)(x + y * width) % c.colours.size()];
                uint8* p = image.at(x, y);
                p[0] = (uint8)(v >> 16);
                p[1] = (uint8)(v >> 8);
                p[2] = (uint8)v;
                if (c.alpha)
                    p[3] = x == 0 ? 0 : 255;
            }
        const std::string out = Output("exact-cells.gif");
        ASSERT_EQ(Export(image, DescriptorList()
                                    .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPE"))
                                    .AddAlias(K("In  "), out + '\0')).result, 0);
        const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
        ASSERT_EQ(gif.error, "");
        for (int32 y = 0; y < height; ++y)
            for (int32 x = 0; x < width; ++x) {
                const uint8_t index = gif.indexes[y * width + x];
                // For a transparent pixel only the index is checked, since its original colour
                // need not survive.
                if (c.alpha && x == 0) {
                    EXPECT_EQ(index, gif.transparentIndex) << x << "," << y;
                    continue;
                }
                for (int32 k = 0; k < 3; ++k)
                    ASSERT_EQ(gif.globalTable[index * 3 + k], image.at(x, y)[k]) << x << "," << y;
            }
    }
}

// The host's budget grows with the image: an 8192 x 8192 RGB export (an
// index buffer of 64 MiB beside its other needs) goes through.
TEST_F(IndexedExport, AnImageOf8192By8192Exports)
{
    const int32 side = 8192;
    HostImage image = HostImage::make(side, side, plugInModeRGBColor, 3);
    for (int32 y = 0; y < side; ++y) {
        uint8* p = image.at(0, y);
        // The pattern is a chequerboard of 64-pixel squares in grey 40 and 200, so (64, 0) is 200
        // and (64, 64) is 40. With only two colours the exact palette applies despite the size.
        for (int32 x = 0; x < side; ++x, p += 3)
            p[0] = p[1] = p[2] = ((x >> 6) ^ (y >> 6)) & 1 ? 200 : 40;
    }
    const std::string out = Output("large.gif");
    const ExportReport report = Export(image, DescriptorList()
                                                  .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPE"))
                                                  .AddAlias(K("In  "), out + '\0'));
    ASSERT_EQ(report.result, 0) << "at selector " << report.failedSelector;
    const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.width, side);
    ASSERT_EQ(gif.height, side);
    // Sampling keeps the test quick: 85 rows by 93 columns. The odd steps move through the
    // 64-pixel squares instead of landing on the same spot in each. Red alone is enough because
    // the three channels are equal.
    for (int32 y = 0; y < side; y += 97)
        for (int32 x = 0; x < side; x += 89)
            ASSERT_EQ(gif.globalTable[gif.indexes[(size_t)y * side + x] * 3], image.at(x, y)[0]) << x << "," << y;
}

TEST_F(IndexedExport, AnIndexedMaskMakesExactlyItsLowPixelsTransparent)
{
    // The odd width and height differ, so a mix-up of the two or an assumption about row padding
    // would show.
    HostImage image = IndexedWithAlpha(33, 21);
    const std::string out = Output("mask.gif");
    ASSERT_EQ(Export(image, DescriptorList().AddInteger(K("GFMI"), 2).AddAlias(K("In  "), out + '\0')).result, 0);
    const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
    ASSERT_EQ(gif.error, "");
    ASSERT_GE(gif.transparentIndex, 0);
    for (int32 y = 0; y < 21; ++y)
        for (int32 x = 0; x < 33; ++x) {
            const uint8_t index = gif.indexes[y * 33 + x];
            // The mask is split in the middle: 127 becomes transparent and 128 stays opaque.
            const bool clear = image.at(x, y)[1] < 128;
            ASSERT_EQ(index == gif.transparentIndex, clear) << x << "," << y;
            // An opaque pixel must keep its exact colour. It is looked up in both tables, because
            // the file may number its entries differently from the image.
            if (!clear) {
                const uint8 original = image.at(x, y)[0];
                for (int32 c = 0; c < 3; ++c)
                    ASSERT_EQ(gif.globalTable[index * 3 + c], image.colourTable[c * 256 + original]) << x << "," << y;
            }
        }
}

TEST_F(IndexedExport, RgbaIsTransparentExactlyWhereAlphaIsZero)
{
    HostImage image = HostImage::make(45, 37, plugInModeRGBColor, 3, 1);
    for (int32 y = 0; y < 37; ++y)
        for (int32 x = 0; x < 45; ++x) {
            uint8* p = image.at(x, y);
            p[0] = (uint8)(x * 5);
            p[1] = (uint8)(y * 6);
            p[2] = (uint8)(x * y);
            // The first branch makes a fifth of the pattern fully transparent. The rest takes many
            // partial values, such as 1 at (33, 2), which must stay opaque. This differs from the
            // indexed mask, where everything below 128 is cleared.
            p[3] = (uint8)((x * 7 + y * 3) % 5 == 0 ? 0 : (x * 31 + y) & 255);
        }
    const std::string out = Output("rgba.gif");
    // The transparency colour's channels are truncated and held to 0-255.
    const DescriptorList colour =
        DescriptorList().AddFloat(K("Rd  "), 1e6).AddFloat(K("Grn "), -5).AddFloat(K("Bl  "), 127.9);
    ASSERT_EQ(Export(image, DescriptorList()
                                .AddEnumerated(K("GFPL"), K("GFPL"), K("GFPA"))
                                .AddInteger(K("GFCL"), 128)
                                .AddObject(K("GFTC"), K("RGBC"), colour)
                                .AddAlias(K("In  "), out + '\0')).result, 0);
    const gif_test::DecodedGif gif = gif_test::DecodeGif(ReadBytes(out));
    ASSERT_EQ(gif.error, "");
    ASSERT_EQ(gif.transparentIndex, 128);   // the entry after the 128 asked for
    EXPECT_EQ(gif.globalTable[128 * 3 + 0], 255);
    EXPECT_EQ(gif.globalTable[128 * 3 + 1], 0);
    // A result of 127 for 127.9 shows that the value is cut off and not rounded.
    EXPECT_EQ(gif.globalTable[128 * 3 + 2], 127);
    // The check works in both directions: an opaque pixel that received the transparent index
    // fails just as a transparent one that missed it.
    for (int32 y = 0; y < 37; ++y)
        for (int32 x = 0; x < 45; ++x)
            ASSERT_EQ(gif.indexes[y * 45 + x] == gif.transparentIndex, image.at(x, y)[3] == 0) << x << "," << y;
}

}  // namespace
