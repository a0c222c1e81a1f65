// Import errors, frames and warnings, and the warnings dialog and error
// alert over a recording stand-in of the dialog-manager suites.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "curveimport/reader/tests/ReaderFixture.h"

namespace {

using ErrorsTest = ReaderTest;

TEST_F(ErrorsTest, NestedFramesCleanUpOnceEachAndTheOuterGetsTheCode)
{
    std::vector<int> cleaned;
    // The error is raised in the innermost of three protected calls. Each cleanup runs as the
    // error passes through its frame, from the inside out, and the code reaches ImportRun
    // unchanged.
    const int32_t code = ImportRun([&] {
        ImportProtected(
            [&] {
                ImportProtected(
                    [&] {
                        ImportProtected([&] { ImportFail(kImportErrRange); }, [&] { cleaned.push_back(3); });
                    },
                    [&] { cleaned.push_back(2); });
            },
            [&] { cleaned.push_back(1); });
    });
    EXPECT_EQ(code, kImportErrRange);
    EXPECT_EQ(cleaned, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(ImportFrameDepth(), 0);
    // The code stays pending after the run has returned it. Looking at it leaves it there, while
    // TakeImportError hands it out and clears it.
    EXPECT_EQ(PendingImportError(), kImportErrRange);
    EXPECT_EQ(TakeImportError(), kImportErrRange);
    EXPECT_EQ(PendingImportError(), 0);
}

TEST_F(ErrorsTest, RaiseZeroIsNothingAndReRaisePassesThePendingCode)
{
    // It starts at -1, so the 0 checked below can come only from RaiseImportError returning
    // normally.
    int32_t inner = -1;
    EXPECT_EQ(ImportRun([&] { inner = RaiseImportError(0); }), 0);
    EXPECT_EQ(inner, 0);
    // Nothing is pending yet, so there is nothing to raise. This has to come before the next line,
    // which leaves a code behind.
    EXPECT_EQ(ImportRun([&] { ReRaiseImportError(); }), 0);
    EXPECT_EQ(ImportRun([] { ImportFail(kImportErrType); }), kImportErrType);
    // The code was raised in the run before and outlived it, which lets a new run pass it on.
    EXPECT_EQ(ImportRun([] { ReRaiseImportError(); }), kImportErrType);
}

TEST_F(ErrorsTest, NoMoreThanTheFrameLimitOpen)
{
    // Opening frames without end stops at the limit with an error.
    std::function<void()> deeper = [&] {
        ImportFrame frame;
        EXPECT_LE(ImportFrameDepth(), kImportFrameLimit);
        deeper();
    };
    EXPECT_EQ(ImportRun([&] { deeper(); }), kImportErrSyntax);
    // The error left through all the open frames, and each of them must have closed on the way
    // out.
    EXPECT_EQ(ImportFrameDepth(), 0);
}

TEST_F(ErrorsTest, WarningSetKeepsDistinctCodesUpToItsLimit)
{
    EXPECT_EQ(ImportRun([] {
        AddImportWarning(5);
        AddImportWarning(9);
        AddImportWarning(5);
    }), 0);
    EXPECT_EQ(ImportWarningCount(), 2);
    // The second 5 adds nothing and does not move the first one to the end, so 9 is still the last
    // code.
    EXPECT_EQ(LastImportWarning(), 9);
    ClearImportWarnings();

    // The set holds 64 codes. The 65th raises the error and is not stored, and the 64 before it
    // stay as they were.
    const int32_t code = ImportRun([] {
        for (int16_t c = 1; c <= 65; ++c)
            AddImportWarning(c);
    });
    EXPECT_EQ(code, kImportErrWarningsFull);
    EXPECT_EQ(ImportWarningCount(), 64);
    EXPECT_EQ(LastImportWarning(), 64);
    // Popping takes the newest code off, after which 63 is the last.
    EXPECT_EQ(PopImportWarning(), 64);
    EXPECT_EQ(LastImportWarning(), 63);
}

// ---- the dialog manager, recorded ----

struct Recorder {
    std::vector<std::string> log;
    // Modal copies the dialog's text here and UserData hands it back, as the init procedure
    // receives just the dialog.
    std::string userText;
    KDMDialogInitProc init = nullptr;
    // What Modal answers when the dialog ends; with 1, ShowImportWarnings returns true.
    int32 endWith = 1;
};
// Several of the callbacks get no context argument, so they reach the test's recorder through this
// global, which SetUp points at the fixture's member.
Recorder* gRecorder = nullptr;

int32 PIAPI GetString(KDMPluginRef, int32 list, int32 index, char* buffer, int32 size)
{
    // The text names the list and index that were asked for, so the log shows them: entry 14 of
    // list 18050 reads "S18050.14". List 19010 gives titles with a %s for the caller to fill in.
    std::string text = list == 19010 ? "Title " + std::to_string(index) + " of %s"
                                     : "S" + std::to_string(list) + "." + std::to_string(index);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int32>(std::strlen(buffer));
}
void PIAPI Alert(const char* text)
{
    gRecorder->log.push_back(std::string("alert ") + text);
}
int32 PIAPI Modal(KDMPluginRef, const char* name, int32 id, int32, KDMDialogInitProc init, void* user)
{
    gRecorder->log.push_back("modal " + std::string(name) + " " + std::to_string(id));
    gRecorder->userText = static_cast<const char*>(user);
    // The init procedure runs before Modal returns, so all text and font entries follow the modal
    // line in the log. The dialog reference is just a value passed back to the callbacks, none of
    // which looks behind it.
    init(reinterpret_cast<KDMDialogRef>(gRecorder));
    return gRecorder->endWith;
}
void* PIAPI UserData(KDMDialogRef)
{
    return const_cast<char*>(gRecorder->userText.c_str());
}
KDMItemRef PIAPI Item(KDMDialogRef, int32 id)
{
    // The item's number itself serves as the reference, and SetFont and SetText turn it back into
    // a number for the log. It must not be dereferenced.
    return reinterpret_cast<KDMItemRef>(static_cast<intptr_t>(id));
}
void PIAPI SetFont(KDMItemRef item, int32 font)
{
    gRecorder->log.push_back("font " + std::to_string(reinterpret_cast<intptr_t>(item)) + " " + std::to_string(font));
}
void PIAPI SetText(KDMItemRef item, const char* text)
{
    gRecorder->log.push_back("text " + std::to_string(reinterpret_cast<intptr_t>(item)) + " " + text);
}

class DialogTest : public ReaderTest {
protected:
    Recorder recorder;
    // The empty braces set the whole suite to null, so a suite function that SetUp does not fill
    // in can't be called in these tests.
    KDMBasicSuite basic{};
    KDMDialogSuite dialog{};
    KDMItemSuite item{};

    void SetUp() override
    {
        ReaderTest::SetUp();
        gRecorder = &recorder;
        basic.GetIndexedString = GetString;
        basic.ErrorAlert = Alert;
        dialog.Modal = Modal;
        dialog.GetUserData = UserData;
        dialog.GetItem = Item;
        item.SetFont = SetFont;
        item.SetText = SetText;
        // The host keeps pointers to the fixture's own suites, so they are good for as long as the
        // running test.
        gImportHost.basic = &basic;
        gImportHost.dialog = &dialog;
        gImportHost.item = &item;
    }
};

TEST_F(DialogTest, WarningsListedOnceNewestFirstAndTheSetEmptiedAfter)
{
    // Four warnings make three distinct codes, stored as 15, 4, 14 and listed from the newest
    // back: 14, 4, 15. The title is number 2 here, with several warnings, and number 1 in the test
    // below, with one.
    ASSERT_EQ(ImportRun([] {
        AddImportWarning(15);
        AddImportWarning(4);
        AddImportWarning(15);
        AddImportWarning(14);
    }), 0);
    EXPECT_TRUE(ShowImportWarnings("PDF parser"));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{
                                "modal Import 103",
                                "text 1013 Title 2 of PDF parser",
                                "font 1014 2",
                                "text 1014 S18050.14\n\nS18050.4\n\nS18050.15\n\n",
                            }));
    EXPECT_EQ(ImportWarningCount(), 0);
    EXPECT_EQ(LastImportWarning(), 0);

    recorder.log.clear();
    recorder.endWith = 2;
    EXPECT_FALSE(ShowImportWarnings("PDF parser"));
}

TEST_F(DialogTest, SecondRangeGoesToTheExportDialog)
{
    // Code 1003 is shown as entry 3 of list 18090, so 1000 is taken off, and the dialog changes
    // from Import 103 to Export 104.
    ASSERT_EQ(ImportRun([] { AddImportWarning(1003); }), 0);
    EXPECT_TRUE(ShowImportWarnings("x"));
    EXPECT_EQ(recorder.log[0], "modal Export 104");
    EXPECT_EQ(recorder.log[1], "text 1013 Title 1 of x");
    // Index 2 is skipped, as it holds the font line that comes between the two texts.
    EXPECT_EQ(recorder.log[3], "text 1014 S18090.3\n\n");
}

TEST_F(DialogTest, ErrorAlertJoinsStageCodeAndDetail)
{
    ShowImportError(kImportStageImporting, kImportErrShortData, "3");
    // The stage picks entry 2 of list 18010 and the error code entry 18 of list 18020; the detail
    // follows as it was given, with single spaces between the three.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"alert S18010.2 S18020.18 3"}));
    char buffer[256];
    GetPluginString(18050, 7, buffer);
    EXPECT_STREQ(buffer, "S18050.7");
}

}  // namespace
