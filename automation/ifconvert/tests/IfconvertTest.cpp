// ifconvert through its entry in the host stand-in: the changes it plays for
// each present mode and destination, which the host makes only one direct
// step at a time; the runs it refuses, its messages, and the options the
// host hands back and the module sends again on the next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/DescriptorText.h"
#include "host/DocumentEvents.h"
#include "host/tests/AutomationKit.h"
#include "host/tests/DialogDriver.h"

namespace {

// Parameters writes its descriptor under these three keys. The tests look up the source and
// destination keys again in what the module writes back, so both uses have to agree on the codes.
constexpr OSType keySource = FourCC("SrcM"), keyDestination = FourCC("DstM"), keyFlatten = FourCC("Fltt");

// Turns text such as "RGBM" into its code. A text that does not convert marks the test as failed
// and names itself, but the test goes on.
OSType Code(const std::string& text)
{
    OSType code = 0;
    EXPECT_TRUE(DescriptorCodeFromText(text, code)) << text;
    return code;
}

// Parameters: the source conditions ("URGB UCMY"), the destination class, Fltt.
DescriptorList Parameters(const std::string& sources, const std::string& destination, bool flatten = true)
{
    std::vector<DescriptorObject> list;
    // A condition is four characters and a space, hence the step of 5. "URGB UCMY" is read at 0
    // and 5 and the loop ends at 10, past its 9 characters, so the last condition needs no space
    // after it. An empty text gives an empty list.
    for (size_t at = 0; at < sources.size(); at += 5) {
        DescriptorObject element;
        element.classCode = kPlainElementClass;
        element.members.AddEnumerated(0, FourCC("Cndn"), Code(sources.substr(at, 4)));
        list.push_back(element);
    }
    DescriptorList d;
    d.AddList(keySource, list).AddClass(keyDestination, Code(destination)).AddBoolean(keyFlatten, flatten);
    return d;
}

// With all of these listed, a run is not refused for its source mode, so the outcome depends on
// the destination, the depth and the steps alone.
const std::string kAllSources = "UBtm UGry UDtn UInd URGB UCMY ULab UMlt";

// A document of mode (a class) and depth; a multichannel one of planes planes.
AutomationDocument& Document(AutomationApp& app, const std::string& mode, int32 depth, int32 planes = 3)
{
    // The bitmap check in the step test expects the grey of this colour, 135. Another colour here
    // needs another number there.
    static const uint8 kColour[4] = {200, 120, 40, 255};
    AutomationDocument& doc = AddDocument(app, 16, 8, 72, depth, kColour);
    doc.mode = Code(mode);
    // A multichannel document is the one case where the planes argument counts. For other modes it
    // has no effect, so the 4 beside CMYM in the step table does not shape the document.
    if (doc.mode == FourCC("MltC")) {
        doc.planes.mode = DocumentMode::multichannel;
        doc.planes.image = HostImage::make(16, 8, plugInModeMultichannel, (int16)planes);
    }
    return doc;
}

// The CnvM lines of a run, without the event and its dialog option.
std::vector<std::string> Changes(const AutomationReport& report)
{
    std::vector<std::string> out;
    for (const std::string& line : EventsOf(report, "CnvM"))
        out.push_back(line.substr(line.find(' ', 5) + 1));
    return out;
}

class Ifconvert : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a module that did not load
    // gives one clear error instead of a failure for each check.
    void SetUp() override { ASSERT_TRUE(module.loaded) << module.error; }

    // failPlay is the number of the played event that is to fail, counted from 1, and failCode is
    // the result it gives. With 0 nothing is made to fail.
    AutomationReport Run(AutomationApp& app, const DescriptorList& parameters, int32 mode = exchangeModeDefault,
                         int32 failPlay = 0, int16 failCode = -1)
    {
        AutomationOptions options;
        options.hasParameters = true;
        options.parameters = parameters;
        options.exchangeMode = mode;
        options.failPlay = failPlay;
        options.failCode = failCode;
        // Released data is poisoned in the runs made through here, so a module that went on using
        // something it had freed would not get by on its old contents.
        options.poisonReleased = true;
        return module.Run(app, options);
    }

    // GoogleTest builds a new fixture object for each test, so each test has a module of its own,
    // while several runs inside one test share it.
    AutomationModuleUnderTest module{"ifconvert"};
};

TEST_F(Ifconvert, EveryChangeGoesThroughTheStepsTheHostNeeds)
{
    // The rows fix which steps are needed. 16 bits drop to 8 before Lab or bitmap, but RGB and
    // CMYK change into each other at 16. Colour reaches bitmap through greyscale, and Lab reaches
    // indexed through RGB. For multichannel the planes decide: 2 go by greyscale, 3 by RGB, and 4
    // straight to CMYK.
    const struct {
        const char* mode;
        int32 depth, planes;
        const char* destination;
        std::vector<std::string> changes;
        const char* reached;
        int32 depthAfter;
    } cases[] = {
        {"RGBM", 16, 3, "LbCM", {"Dpth=8", "T=LbCM Fltt=true"}, "LbCM", 8},
        {"RGBM", 16, 3, "CMYM", {"T=CMYM Fltt=true"}, "CMYM", 16},
        {"CMYM", 16, 4, "RGBM", {"T=RGBM Fltt=true"}, "RGBM", 16},
        {"CMYM", 16, 4, "LbCM", {"Dpth=8", "T=LbCM Fltt=true"}, "LbCM", 8},
        {"BtmM", 8, 1, "RGBM", {"T=Grys Fltt=false", "T=RGBM Fltt=true"}, "RGBM", 8},
        {"IndC", 8, 1, "MltC", {"T=RGBM", "T=MltC Fltt=true"}, "MltC", 8},
        {"MltC", 8, 2, "DtnM", {"T=Grys Fltt=false", "T=DtnM Fltt=true"}, "DtnM", 8},
        {"MltC", 8, 3, "CMYM", {"T=RGBM", "T=CMYM Fltt=true"}, "CMYM", 8},
        {"MltC", 8, 4, "CMYM", {"T=CMYM Fltt=true"}, "CMYM", 8},
        {"MltC", 8, 3, "IndC", {"T=RGBM", "T=IndC Fltt=true"}, "IndC", 8},
        {"LbCM", 8, 3, "IndC", {"T=RGBM", "T=IndC Fltt=true"}, "IndC", 8},
        {"RGBM", 8, 3, "BtmM", {"T=Grys Fltt=false", "T=BtmM Fltt=true"}, "BtmM", 8},
        {"Grys", 16, 1, "BtmM", {"Dpth=8", "T=BtmM Fltt=true"}, "BtmM", 8},
        {"Grys", 8, 1, "DtnM", {"T=DtnM Fltt=true"}, "DtnM", 8},
        {"DtnM", 8, 1, "BtmM", {"T=BtmM Fltt=true"}, "BtmM", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.depth) + " -> " + c.destination);
        // A report covers the app's whole trace, so each case needs an app of its own. In a shared
        // one the changes of earlier cases would be counted too.
        AutomationApp app;
        Document(app, c.mode, c.depth, c.planes);
        const AutomationReport report = Run(app, Parameters(kAllSources, c.destination));
        EXPECT_EQ(report.Result(), 0);
        EXPECT_EQ(Changes(report), c.changes);
        ASSERT_EQ(app.documents().size(), 1u);
        EXPECT_EQ(DescriptorCodeText(app.Front()->mode), DescriptorCodeText(Code(c.reached)));
        EXPECT_EQ(app.Front()->depth, c.depthAfter);
        EXPECT_TRUE(report.alerts.empty());
        EXPECT_EQ(report.staleCalls, 0);
        EXPECT_TRUE(NothingLeaked(report));
        if (std::string(c.reached) == "BtmM") {
            // Dithered by error diffusion: the document's grey, 135, as the
            // share of white pixels (a threshold at half would make all white).
            const HostImage& bits = app.Front()->planes.image;
            // 16 by 8 pixels make 128. This stops the case on another size, since the share of
            // white below divides by that number.
            ASSERT_EQ((size_t)bits.width * bits.height, 128u);
            int white = 0;
            for (int32 y = 0; y < bits.height; ++y)
                for (int32 x = 0; x < bits.width; ++x) {
                    const uint8 v = bits.row(y)[x];
                    EXPECT_TRUE(v == 0 || v == 255) << (int)v;
                    white += v == 255;
                }
            // 135/255 is 0.529, about 68 of the 128 pixels. The tolerance of 0.05 is 6.4 pixels,
            // so 62 to 74 white ones pass.
            EXPECT_NEAR(white / 128.0, 135 / 255.0, 0.05) << white;
        }

        // Each step the module played first is one the host will not skip.
        if (c.changes.size() > 1) {
            // The same document in a second app is asked for the destination at once. The host
            // must answer with kEventBadParameters and leave the mode alone, which shows that the
            // extra steps are needed. Cases with one change are left out because that change
            // already is the direct one.
            AutomationApp direct;
            Document(direct, c.mode, c.depth, c.planes);
            DescriptorList change, result;
            change.AddClass(keyTo, Code(c.destination));
            bool hasResult = false;
            EXPECT_EQ(direct.Play(eventConvertMode, &change, 0, result, hasResult), kEventBadParameters);
            EXPECT_EQ(DescriptorCodeText(direct.Front()->mode), c.mode);
        }
    }
}

TEST_F(Ifconvert, DocumentsOutsideTheConditionAreLeftAsTheyAre)
{
    // Reading the document's properties is play 1, so failPlay 2 hits the first change. A change
    // that fails still stands in the trace, hence the count of 1 in those rows. Failures and
    // refusals give result 1 with a message, while a cancel passes -128 on with none.
    const struct {
        const char* what;
        const char* mode;
        int32 depth;
        std::string sources;
        const char* destination;
        int32 failPlay;
        int16 failCode;
        int16 result;
        const char* alert;
        size_t changes;
    } cases[] = {
        {"CMYK when only RGB is asked for", "CMYM", 8, "URGB", "LbCM", 0, 0, 1,
         "warning: 此文档的模式与所有选择的源模式不匹配。", 0},
        {"greyscale to greyscale", "Grys", 8, kAllSources, "Grys", 0, 0, 1,
         "warning: 此文档的模式与目标模式相同。没有进行任何转换。", 0},
        {"the properties cannot be read", "RGBM", 8, kAllSources, "CMYM", 1, -1, 1,
         "error: 检索文档属性时的错误。没有进行任何转换。", 0},
        {"the 8-bit step fails", "RGBM", 16, kAllSources, "LbCM", 2, -1, 1, "error: 中间转换为 8 位颜色时的错误。", 1},
        {"the RGB step fails", "IndC", 8, kAllSources, "MltC", 2, -1, 1, "error: 转换为 RGB 颜色模式时的错误。", 1},
        {"the greyscale step fails", "BtmM", 8, kAllSources, "RGBM", 2, -1, 1, "error: 转换为灰度模式时的错误。", 1},
        {"the final change fails", "RGBM", 8, kAllSources, "CMYM", 2, -1, 1, "error: 转换为目标模式时的错误。", 1},
        {"the final change is cancelled", "RGBM", 8, kAllSources, "CMYM", 2, -128, -128, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AutomationApp app;
        Document(app, c.mode, c.depth);
        const AutomationReport report = Run(app, Parameters(c.sources, c.destination), 0, c.failPlay, c.failCode);
        EXPECT_EQ(report.Result(), c.result);
        EXPECT_EQ(Changes(report).size(), c.changes);
        EXPECT_EQ(report.alerts, c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
        EXPECT_EQ(DescriptorCodeText(app.Front()->mode), c.mode);
        // Either nothing was written back, or exactly the parameters that were sent. A refused or
        // failed run must not alter them.
        EXPECT_FALSE(report.hasWritten && report.written != Parameters(c.sources, c.destination));
        EXPECT_TRUE(NothingLeaked(report));
    }
}

TEST_F(Ifconvert, TheOptionsOfAChangeAreSentAgainOnTheNextRun)
{
    AutomationApp app;
    Document(app, "RGBM", 8);
    const AutomationReport first = Run(app, Parameters("URGB UCMY", "IndC"));
    ASSERT_EQ(first.Result(), 0);
    ASSERT_TRUE(first.hasWritten);
    // The destination went in as a class and must come back as an object of that class, the form
    // that can carry the options of the change.
    const DescriptorItem* written = first.written.Find(keyDestination);
    ASSERT_NE(written, nullptr);
    ASSERT_EQ(written->value.type, typeObject);
    EXPECT_EQ(DescriptorCodeText(written->value.object.classCode), "IndC");

    // Twice more on RGB documents with what the last run wrote: the options
    // travel as an object, and nothing freed is sent or freed again.
    DescriptorList parameters = first.written;
    size_t changesBefore = Changes(first).size();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The document of the last run is indexed by now and would match neither RGB nor CMYK, so
        // each pass adds a new RGB one to convert.
        Document(app, "RGBM", 8);
        const AutomationReport next = Run(app, parameters);
        EXPECT_EQ(next.Result(), 0);
        const std::vector<std::string> changes = Changes(next);   // the app's whole trace
        ASSERT_EQ(changes.size(), changesBefore + 1);
        changesBefore = changes.size();
        // The brace marks a destination sent as an object. A destination sent as a plain class
        // shows up as "T=IndC Fltt=true", without one.
        EXPECT_EQ(changes.back().compare(0, 7, "T=IndC{"), 0) << changes.back();
        EXPECT_EQ(next.staleCalls, 0);
        EXPECT_FALSE(next.staleDescriptorKept);
        EXPECT_TRUE(NothingLeaked(next));
        EXPECT_EQ(DescriptorCodeText(app.Front()->mode), "IndC");
        parameters = next.written;
    }
}

TEST_F(Ifconvert, RgbBecomesCmykByTheNaiveFormula)
{
    AutomationApp app;
    AutomationDocument& doc = AddDocument(app, 256, 3);
    // Every level in each channel alone, and a grey ramp.
    for (int32 x = 0; x < 256; ++x) {
        // The expected values further down work out r, g and b again from x and y, so a change to
        // these rows has to be made there too.
        const uint8 rows[3][3] = {{(uint8)x, 0, 255}, {255, (uint8)x, 30}, {(uint8)x, (uint8)x, (uint8)x}};
        for (int32 y = 0; y < 3; ++y)
            std::memcpy(doc.layers[0].image.at(x, y), rows[y], 3);
    }
    const AutomationReport report = Run(app, Parameters("URGB", "CMYM"));
    ASSERT_EQ(report.Result(), 0);
    const ModePlanes planes = DocumentPlanes(*app.Front());
    ASSERT_EQ(planes.image.colourPlanes, 4);
    int32 worst = 0;
    for (int32 y = 0; y < 3; ++y)
        for (int32 x = 0; x < 256; ++x) {
            const int32 r = y == 1 ? 255 : x, g = y == 0 ? 0 : x, b = y == 0 ? 255 : y == 1 ? 30 : x;
            // In inks of 0..1, truncated to levels.
            const double c = 1 - r / 255.0, m = 1 - g / 255.0, ye = 1 - b / 255.0;
            // Only the grey ramp gives k above 0, as the other two rows hold a channel at 255.
            // Grey 100 gives k 0.608, so black 155 and no other ink. Row 1 at x 120 gives inks 0,
            // 135, 225 and 0. Black has k 1, where the formula would divide by zero, so its colour
            // inks are set to 0. The 1e-9 keeps a product that lands just under a whole level from
            // being cut to the one below.
            const double k = std::min(c, std::min(m, ye));
            const double expected[4] = {k < 1 ? (c - k) / (1 - k) : 0, k < 1 ? (m - k) / (1 - k) : 0,
                                        k < 1 ? (ye - k) / (1 - k) : 0, k};
            for (int i = 0; i < 4; ++i)
                worst = std::max(worst,
                                 std::abs(planes.image.at(x, y)[i] - (int32)(expected[i] * 255 + 1e-9)));
        }
    EXPECT_EQ(worst, 0);
}

TEST_F(Ifconvert, TheDialogKeepsItsChoicesUntilTheyFitTheDocument)
{
    AutomationApp app;
    Document(app, "CMYM", 8);
    AutomationOptions options;
    options.exchangeMode = exchangeModeDialog;
    options.allowDialogs = true;
    options.hasParameters = true;
    options.parameters = Parameters("URGB", "CMYM");
    std::vector<std::wstring> refusals;
    bool cmykBoxWasOff = false;
    DialogDriver driver;
    // The script is set up before module.Run because that call stays in the dialog until the
    // script closes it. What it captures is read only after Finish.
    driver.Script([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(L"条件模式更改");
        // Item 13 is the CMYK box. The parameters name RGB alone, so it has to start unchecked.
        cmykBoxWasOff = SendMessageW(GetDlgItem(dialog, 13), BM_GETCHECK, 0, 0) == BST_UNCHECKED;
        auto refused = [&]() {
            d.Click(dialog, IDOK);
            const MessageBoxCapture box = d.WaitForMessageBox();
            refusals.push_back(box.text);
            d.DismissMessageBox(box);
        };
        d.Click(dialog, 18);   // no source at all
        refused();
        d.Click(dialog, 17);   // every source, but the CMYK document is at its destination
        refused();
        // With Lab as destination the document is no longer at its target mode, so the next
        // refusal can only be about the sources.
        d.PickComboEntry(dialog, 5, 6);   // Lab
        d.Click(dialog, 18);
        d.Click(dialog, 12);   // RGB only: the document is CMYK
        refused();
        d.Click(dialog, 13);
        d.Click(dialog, IDOK);
        d.WaitForClose(dialog);
    });
    const AutomationReport report = module.Run(app, options);
    ASSERT_TRUE(driver.Finish());
    EXPECT_TRUE(cmykBoxWasOff);
    EXPECT_EQ(refusals, (std::vector<std::wstring>{L"必须选择至少一种“源模式”。",
                                                   L"此文档的模式与目标模式相同。没有进行任何转换。",
                                                   L"此文档的模式与所有选择的源模式不匹配。"}));
    EXPECT_EQ(report.Result(), 0);
    // One change in the whole trace shows that the three refused clicks on OK converted nothing.
    EXPECT_EQ(Changes(report), (std::vector<std::string>{"T=LbCM Fltt=true"}));
    EXPECT_EQ(DescriptorCodeText(app.Front()->mode), "LbCM");
    const DescriptorItem* sources = report.written.Find(keySource);
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(sources->value.elements.size(), 2u);   // RGB and CMYK
    EXPECT_TRUE(report.dialogFaults.empty()) << report.dialogFaults[0];
    EXPECT_TRUE(NothingLeaked(report));
}

}  // namespace
