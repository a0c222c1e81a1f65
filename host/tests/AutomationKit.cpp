/*
 * Sets up what an automation module runs against and reads back what the run did. A test loads a
 * module by name, fills an app through AddDocument, may write PNG files into a test folder, then
 * runs the module and searches the report's trace by event. The dialog tables put into the options
 * are plain functions without a context argument, so they share the single StandInDialogs
 * instance: call Reset before a run and read its fields after. RunDriven instead has a
 * DialogDriver script work the dialogs, and checks the report for faults and leaks.
 */
#include "host/tests/AutomationKit.h"

#include <windows.h>

#include <zlib.h>

#include <cstring>

#include "host/Paths.h"
#include "hostapi/KdmSuites.h"
#include "host/tests/DialogDriver.h"
#include "host/tests/Harness.h"

AutomationModuleUnderTest::AutomationModuleUnderTest(const std::string& name)
{
    // A failed load does not fail the test here; loaded stays false and error is there for the
    // message, so a test checks loaded before Run.
    loaded = module.Load(PluginFolder() + "\\" + name + ".dll", error);
}

AutomationReport AutomationModuleUnderTest::Run(AutomationApp& app, const AutomationOptions& options) const
{
    return RunAutomationModule(module, 0, app, options);
}

AutomationDocument& AddDocument(AutomationApp& app, int32 width, int32 height, double resolution, int32 depth,
                                const uint8 colour[4])
{
    // The app's list holds pointers, so the reference returned still names this document when
    // later calls make the list grow. The name below uses the size after the insertion: the first
    // document of an empty app is "test-1".
    app.documents().emplace_back(new AutomationDocument);
    AutomationDocument& doc = *app.documents().back();
    doc.name = "test-" + std::to_string(app.documents().size());
    doc.width = width;
    doc.height = height;
    doc.resolution = resolution;
    doc.depth = depth;
    AutomationLayer layer;
    layer.image = HostImage::make(width, height, plugInModeRGBColor, 3, 1);
    // Used when the caller passes no colour: opaque mid grey. The fill loop copies four bytes per
    // pixel, so a colour passed in must have all four, alpha included.
    static const uint8 kGrey[4] = {128, 128, 128, 255};
    const uint8* c = colour ? colour : kGrey;
    for (size_t i = 0; i < layer.image.pixels.size(); i += 4)
        std::memcpy(&layer.image.pixels[i], c, 4);
    doc.layers.push_back(std::move(layer));
    return doc;
}

namespace {

// Most significant byte first, as PNG wants its integers: 300 is written as 00 00 01 2C.
void PutU32(std::string& out, uint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)(uint8)(v >> shift);
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// IEND, with no data, thus has length 0 and a checksum over its four type letters.
void Chunk(std::string& out, const char* type, const std::string& data)
{
    PutU32(out, (uint32)data.size());
    const std::string body = type + data;
    out += body;
    PutU32(out, (uint32)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

}  // namespace

void WriteFlatPng(const std::string& path, int32 width, int32 height, const uint8 rgb[3], bool sixteenBit)
{
    std::string raw;
    for (int32 y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means the samples are stored unfiltered. A row
        // of 2 pixels takes 7 bytes at 8 bits and 13 at 16.
        raw += '\0';
        for (int32 x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                raw += (char)rgb[c];
                // Repeating the byte scales 8 bits to the full 16-bit range: 128 becomes 0x8080,
                // and 255 becomes 0xFFFF.
                if (sixteenBit)
                    raw += (char)rgb[c];
            }
    }
    // size goes in as the room available and comes back as the bytes used, so packed must be cut
    // to it before it becomes a chunk.
    uLongf size = compressBound((uLong)raw.size());
    std::string packed(size, '\0');
    compress((Bytef*)&packed[0], &size, (const Bytef*)raw.data(), (uLong)raw.size());
    packed.resize(size);
    std::string header;
    PutU32(header, (uint32)width);
    PutU32(header, (uint32)height);
    header += (char)(sixteenBit ? 16 : 8);
    // Colour type 2 is RGB without alpha; the zeros are the compression method, the filter method
    // and no interlacing. The explicit length 4 is needed because the literal holds NULs.
    header += std::string("\x02\0\0\0", 4);
    std::string file = "\x89PNG\r\n\x1a\n";
    Chunk(file, "IHDR", header);
    Chunk(file, "IDAT", packed);
    Chunk(file, "IEND", "");
    FILE* f = OpenFile(path, "wb");
    ASSERT_TRUE(f) << path;
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

// The space after the event name is part of the match, so "Mk" finds "Mk ..." but not a line
// starting "Mkd ...".
std::vector<size_t> EventLines(const AutomationReport& report, const std::string& event)
{
    std::vector<size_t> lines;
    for (size_t i = 0; i < report.trace.size(); ++i)
        if (report.trace[i].compare(0, event.size() + 1, event + " ") == 0)
            lines.push_back(i);
    return lines;
}

std::vector<std::string> EventsOf(const AutomationReport& report, const std::string& event)
{
    std::vector<std::string> out;
    for (size_t i : EventLines(report, event))
        out.push_back(report.trace[i]);
    return out;
}

// ---- the stand-in dialog manager ------------------------------------------------------

namespace {

typedef int32 (PIAPI *InitProc)(void* dialog);
const int kDialogRefTag = 0x4B444D;   // the one dialog reference handed out

// Shows no window. userData is stored before init runs, because init may ask for it through
// UserData with the reference it is given. The ending item is returned whatever init answered;
// that answer is only kept in initResult.
int32 PIAPI Modal(KDMPluginRef plugin, const char* name, int32 id, int32 style, InitProc init, void* userData)
{
    (void)plugin, (void)name, (void)style;
    StandInDialogs& d = StandInDialogs::Get();
    d.dialogsRun.push_back(id);
    d.userData = userData;
    d.initResult = init ? init((void*)&kDialogRefTag) : 0;
    return d.endingItem;
}
void* PIAPI UserData(void* dialog) { return dialog == &kDialogRefTag ? StandInDialogs::Get().userData : nullptr; }
int32 PIAPI Nothing() { return 0; }

const void* gDialogSuite[128];
const void* gQuietSuite[128];

}  // namespace

StandInDialogs& StandInDialogs::Get()
{
    static StandInDialogs dialogs;
    return dialogs;
}

void StandInDialogs::Reset(int32 item)
{
    endingItem = item;
    dialogsRun.clear();
    initResult = 0;
    userData = nullptr;
}

// Every slot gets Nothing first, so a call to an unexpected slot answers 0 instead of jumping
// through null; the two real functions then replace theirs. The options keep pointers to these
// arrays, which is why they have static storage.
void StandInDialogs::AddTo(AutomationOptions& options)
{
    for (const void*& slot : gDialogSuite)
        slot = (const void*)Nothing;
    for (const void*& slot : gQuietSuite)
        slot = (const void*)Nothing;
    gDialogSuite[1] = (const void*)Modal;
    gDialogSuite[23] = (const void*)UserData;
    // Slot 68 (an item by id) answers null: the dialogs skip their items.
    options.suites.push_back({"KDM Dialog Suite", 3, gDialogSuite, 128});
    for (const auto& s : std::vector<std::pair<const char*, int32>>{{"KDM Basic Suite", 2}, {"KDM Item Suite", 4},
                                                                     {"KDM Notifier Suite", 1}})
        options.suites.push_back({s.first, s.second, gQuietSuite, 128});
}

// The process id keeps test programs running at the same time apart. An existing folder is reused,
// and the directory test in the loop also skips "." and "..". The returned path ends in a
// backslash, so a file name can be appended directly.
std::string NewTestFolder(const std::string& name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string folder = Utf8OfWide(temp) + "lua-" + name + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(WideOf(folder).c_str(), nullptr);
    // Whatever an earlier run left goes.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(WideOf(folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(WideOf(folder + "\\" + Utf8OfWide(found.cFileName)).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    return folder + "\\";
}

::testing::AssertionResult NothingLeaked(const AutomationReport& report)
{
    if (report.leaked == SuiteObjectCounts() && report.outstandingSuites == 0 && report.staleCalls == 0 &&
        !report.staleDescriptorKept)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left " << SuiteObjectCountsText(report.leaked) << ", "
                                         << report.outstandingSuites << " suites held, " << report.staleCalls
                                         << " calls of released suites"
                                         << (report.staleDescriptorKept ? ", the old descriptor kept" : "");
}

// The script is handed over before Run, since the dialogs it works exist only while Run is under
// way. options is a copy, so allowing dialogs does not alter the caller's. The checks are EXPECTs,
// so the report is returned even when one fails.
AutomationReport RunDriven(const AutomationModuleUnderTest& module, AutomationApp& app,
                           const std::function<void(DialogDriver&)>& script, AutomationOptions options)
{
    options.allowDialogs = true;
    DialogDriver driver;
    driver.Script(script);
    AutomationReport report = module.Run(app, options);
    EXPECT_TRUE(driver.Finish());
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));
    return report;
}
