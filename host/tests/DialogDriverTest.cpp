// The dialog driver against a dialog of the test's own resources, run on the
// test's thread the way a module runs its dialog inside its entry call.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "host/HostImage.h"
#include "host/tests/DialogDriver.h"
#include "hostapi/SupportLibraryUI.h"

namespace {

constexpr int editId = 1003, sliderId = 1004, alertId = 1005, repaintId = 1006, comboId = 1016, labelId = 1020;
constexpr UINT_PTR tickTimer = 7;

// What the dialog and its message hook saw; written on the dialog's thread.
struct Seen {
    HWND dialog = nullptr;
    std::atomic<int> modifiedChanges{0};
    std::atomic<int> killFocus{0};
    std::atomic<bool> altByKeyState{false};
    std::atomic<bool> altByAsyncState{false};
    std::atomic<int> cancelPressesWithAlt{0};      // both key states down
    std::atomic<int> cancelPressesWithoutAlt{0};   // both up
    std::atomic<bool> swapped{false};
    std::atomic<int> resets{0};
    std::atomic<int> comboSelection{-1};
    std::atomic<int> sliderValue{-1000};
    std::atomic<int> sliderCode{-1};
    std::atomic<int> repaintRequests{0};
    std::atomic<int> paints{0};         // finished
    std::atomic<bool> yieldInPaint{false};
    std::atomic<int> sliderAtTick{-1000};   // the slider value the dialog's timer last saw
    // The left button on the dialog's own client area, by the messages' own times.
    std::atomic<LONG> downTime{0}, upTime{0}, lastMoveTime{0};
    std::atomic<int> downKeys{-1}, upX{-1}, upY{-1}, movesWhileDown{0};
    // Set: a press makes the dialog's thread lose the held modifiers from
    // its key state and the asynchronous one, as the display's focus events
    // may do at any moment; the release's flags and key state are kept.
    std::atomic<bool> dropModifiersOnPress{false};
    std::atomic<int> upKeys{-1};
    std::atomic<bool> shiftAtUp{false};
};
Seen* seen = nullptr;
UINT sliderMessage = 0;
HHOOK filterHook = nullptr;

std::wstring Text(int id)
{
    const wchar_t* text = nullptr;
    int n = LoadStringW(GetModuleHandleW(nullptr), id, (LPWSTR)&text, 0);
    return std::wstring(text ? text : L"", n > 0 ? n : 0);
}

// Like a preview dialog's hook: Cancel reads Reset while Alt is held.
LRESULT CALLBACK FilterHook(int code, WPARAM wParam, LPARAM lParam)
{
    const MSG* msg = (const MSG*)lParam;
    if (code == MSGF_DIALOGBOX && seen && seen->dialog && IsChild(seen->dialog, msg->hwnd)) {
        const bool alt = GetKeyState(VK_MENU) < 0;
        const bool asyncAlt = GetAsyncKeyState(VK_MENU) < 0;
        if (alt)
            seen->altByKeyState = true;
        if (asyncAlt)
            seen->altByAsyncState = true;
        if (alt != seen->swapped) {
            seen->swapped = alt;
            SetDlgItemTextW(seen->dialog, IDCANCEL, Text(alt ? 19002 : 19001).c_str());
        }
        if (msg->message == WM_LBUTTONDOWN && msg->hwnd == GetDlgItem(seen->dialog, IDCANCEL)) {
            if (alt && asyncAlt)
                ++seen->cancelPressesWithAlt;
            else if (!alt && !asyncAlt)
                ++seen->cancelPressesWithoutAlt;
        }
    }
    return CallNextHookEx(filterHook, code, wParam, lParam);
}

INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == sliderMessage && sliderMessage) {
        seen->sliderValue = (int16)LOWORD(lParam);
        seen->sliderCode = (int16)HIWORD(lParam);
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    switch (message) {
    case WM_PAINT: {
        // Like a module's dialog: validate, let queued messages through, then draw.
        PAINTSTRUCT paint;
        BeginPaint(dialog, &paint);
        EndPaint(dialog, &paint);
        MSG queued;
        while (seen->yieldInPaint && PeekMessageW(&queued, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&queued);
            DispatchMessageW(&queued);
        }
        ++seen->paints;
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        seen->downTime = GetMessageTime();
        seen->downKeys = (int)wParam;
        seen->movesWhileDown = 0;
        seen->lastMoveTime = GetMessageTime();
        if (seen->dropModifiersOnPress) {
            BYTE keys[256];
            GetKeyboardState(keys);
            for (int vk : {VK_SHIFT, VK_LSHIFT, VK_CONTROL, VK_LCONTROL})
                keys[vk] &= ~0x80;
            SetKeyboardState(keys);
            INPUT up[2] = {};
            for (int i = 0; i < 2; ++i) {
                up[i].type = INPUT_KEYBOARD;
                up[i].ki.wVk = (WORD)(i ? VK_CONTROL : VK_SHIFT);
                up[i].ki.dwFlags = KEYEVENTF_KEYUP;
            }
            SendInput(2, up, sizeof(INPUT));
        }
        return TRUE;
    case WM_MOUSEMOVE:
        if (wParam & MK_LBUTTON) {
            ++seen->movesWhileDown;
            // The display's own echoes of the pointer carry the time they were seen.
            if (GetMessageExtraInfo() == (LPARAM)DialogDriver::kPointerMark &&
                GetMessageTime() - seen->downTime > seen->lastMoveTime - seen->downTime)
                seen->lastMoveTime = GetMessageTime();
        }
        return TRUE;
    case WM_LBUTTONUP:
        seen->upTime = GetMessageTime();
        seen->upX = (int16)LOWORD(lParam);
        seen->upY = (int16)HIWORD(lParam);
        seen->upKeys = (int)wParam;
        seen->shiftAtUp = GetKeyState(VK_SHIFT) < 0;
        return TRUE;
    case WM_TIMER:
        if (wParam == tickTimer)
            seen->sliderAtTick = seen->sliderValue.load();
        return TRUE;
    case WM_INITDIALOG:
        seen->dialog = dialog;
        for (int id = 1001; id <= 1003; ++id)
            SendDlgItemMessageW(dialog, comboId, CB_ADDSTRING, 0, (LPARAM)Text(id).c_str());
        SendDlgItemMessageW(dialog, comboId, CB_SETCURSEL, 0, 0);
        SetSliderRange(GetDlgItem(dialog, sliderId), -100, 100);
        SetSliderPos(GetDlgItem(dialog, sliderId), 0, 0);
        SetDlgItemInt(dialog, editId, 7, TRUE);
        SetTimer(dialog, tickTimer, 20, nullptr);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case editId:
            if (HIWORD(wParam) == EN_CHANGE && SendDlgItemMessageW(dialog, editId, EM_GETMODIFY, 0, 0)) {
                ++seen->modifiedChanges;
                SendDlgItemMessageW(dialog, editId, EM_SETMODIFY, FALSE, 0);
            } else if (HIWORD(wParam) == EN_KILLFOCUS) {
                ++seen->killFocus;
            }
            return TRUE;
        case repaintId:
            ++seen->repaintRequests;
            InvalidateRect(dialog, nullptr, FALSE);
            return TRUE;
        case alertId:
            MessageBoxW(dialog, Text(402).c_str(), Text(1000).c_str(), MB_ICONERROR | MB_TASKMODAL);
            return TRUE;
        case comboId:
            if (HIWORD(wParam) == CBN_SELCHANGE)
                seen->comboSelection = (int)SendDlgItemMessageW(dialog, comboId, CB_GETCURSEL, 0, 0);
            return TRUE;
        case IDOK:
            KillTimer(dialog, tickTimer);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            if (seen->swapped) {
                ++seen->resets;
            } else {
                KillTimer(dialog, tickTimer);
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
        }
        break;
    }
    return FALSE;
}

class DialogDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RegisterSlider(GetModuleHandleW(nullptr), &sliderMessage)); }

    void SetUp() override
    {
        seen = &seen_;
        filterHook = SetWindowsHookExW(WH_MSGFILTER, FilterHook, nullptr, GetCurrentThreadId());
        ASSERT_TRUE(filterHook != nullptr);
        // A hidden frame on this thread owns the dialog, as the host's window owns a module's.
        owner_ = CreateWindowExW(0, L"Static", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(owner_ != nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(owner_);
        UnhookWindowsHookEx(filterHook);
        seen = nullptr;
    }

    // The dialog's modal loop on this thread while the script runs beside it.
    INT_PTR Run(std::function<void(DialogDriver&)> script) { return Run(driver_, std::move(script), true); }
    INT_PTR Run(DialogDriver& driver, std::function<void(DialogDriver&)> script, bool owned)
    {
        driver.Script(std::move(script));
        return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), owned ? owner_ : nullptr,
                               TestDialogProc, 0);
    }

    const wchar_t* caption_ = L"驱动测试";
    Seen seen_;
    HWND owner_ = nullptr;
    DialogDriver driver_;
};

TEST_F(DialogDriverTest, TypingSetsTheModifiedFlagAndLeavingKillsTheFocus)
{
    int changesAfterTyping = -1, killsAfterTyping = -1, killsAfterLeaving = -1;
    std::wstring typed, cleared;
    bool focusLeft = false;
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        d.TypeText(dialog, editId, L"-150");
        changesAfterTyping = seen_.modifiedChanges;
        killsAfterTyping = seen_.killFocus;
        typed = d.ControlText(dialog, editId);
        d.LeaveField(dialog, editId);
        killsAfterLeaving = seen_.killFocus;
        focusLeft = d.Focus(dialog) != GetDlgItem(dialog, editId);
        d.TypeText(dialog, editId, L"");
        cleared = d.ControlText(dialog, editId);
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(L"-150", typed);        // the selection made by focusing was replaced
    EXPECT_EQ(4, changesAfterTyping);  // one modified change per character
    EXPECT_EQ(0, killsAfterTyping);
    EXPECT_EQ(1, killsAfterLeaving);
    EXPECT_TRUE(focusLeft);
    EXPECT_EQ(L"", cleared);
}

// A settled dialog has painted what its input invalidated; what its timer
// follows is waited for on request. An owned dialog's loop reports idle, so
// its settling holds also when its paint lets queued messages through before
// it draws; an ownerless one's loop does not report idle, and it settles by
// update regions and round trips.
TEST_F(DialogDriverTest, SettledMeansPaintedAndTimerTicksAreWaitedFor)
{
    for (bool owned : {true, false}) {
        seen_.repaintRequests = seen_.paints = 0;
        seen_.yieldInPaint = owned;
        int requests = -1, paintsBefore = -1, paintsAfter = -1, sliderAtTick = -1;
        DialogDriver driver;
        const INT_PTR result = Run(
            driver,
            [&](DialogDriver& d) {
                HWND dialog = d.WaitForDialog(caption_);
                paintsBefore = seen_.paints;
                for (int i = 0; i < 5; ++i)
                    d.Click(dialog, repaintId);
                requests = seen_.repaintRequests;
                paintsAfter = seen_.paints;
                d.MoveSlider(dialog, sliderId, owned ? 42 : -42);
                d.SettleAfterTimer(dialog);
                sliderAtTick = seen_.sliderAtTick;
                d.Click(dialog, IDOK);
            },
            owned);
        EXPECT_TRUE(driver.Finish());
        EXPECT_EQ(IDOK, result);
        EXPECT_GE(paintsBefore, 1) << "the first paint before the script's first action, owned " << owned;
        EXPECT_EQ(5, requests);
        EXPECT_GE(paintsAfter, paintsBefore + 5) << "owned " << owned;
        EXPECT_EQ(owned ? 42 : -42, sliderAtTick);
    }
}

TEST_F(DialogDriverTest, HeldAltAndPostedClicksReachTheMessageHook)
{
    std::wstring cancelWithAlt, cancelAfterAlt;
    int resetsWithAlt = -1;
    bool openAfterReset = false;
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        d.KeyDown(dialog, VK_MENU);
        cancelWithAlt = d.ControlText(dialog, IDCANCEL);
        d.Click(dialog, IDCANCEL);
        resetsWithAlt = seen_.resets;
        openAfterReset = IsWindowVisible(dialog) != 0;
        d.KeyUp(dialog, VK_MENU);
        cancelAfterAlt = d.ControlText(dialog, IDCANCEL);
        d.Click(dialog, IDCANCEL);
        d.WaitForClose(dialog);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(IDCANCEL, result);
    EXPECT_TRUE(seen_.altByKeyState);
    EXPECT_TRUE(seen_.altByAsyncState);
    EXPECT_EQ(L"复位", cancelWithAlt);
    EXPECT_EQ(1, seen_.cancelPressesWithAlt);
    EXPECT_EQ(1, seen_.cancelPressesWithoutAlt);
    EXPECT_EQ(1, resetsWithAlt);
    EXPECT_TRUE(openAfterReset);
    EXPECT_EQ(L"取消", cancelAfterAlt);
}

TEST_F(DialogDriverTest, MessageBoxTextsComeBackIntact)
{
    MessageBoxCapture box;
    bool goneAfterDismiss = false;
    std::wstring label;
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        label = d.ControlText(dialog, labelId);
        d.Click(dialog, alertId);
        box = d.WaitForMessageBox();
        d.DismissMessageBox(box);
        goneAfterDismiss = d.NoMessageBox(dialog);
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(L"球面化", box.title);
    EXPECT_EQ(L"근사값이 사용됩니다.", box.text);
    EXPECT_TRUE(goneAfterDismiss);
    EXPECT_EQ(L"한국어 텍스트와 中文文本", label);
}

TEST_F(DialogDriverTest, ComboPickAndSliderMovesReachTheDialog)
{
    int selection = -1, moved = -1, movedCode = -1, thumb = -1, stepped = -1, steppedCode = -1;
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        d.PickComboEntry(dialog, comboId, 2);
        selection = seen_.comboSelection;
        d.MoveSlider(dialog, sliderId, 42);
        moved = seen_.sliderValue;
        movedCode = seen_.sliderCode;
        thumb = GetSliderPos(GetDlgItem(dialog, sliderId));
        // The slider's own key handling: one step right from where the thumb is.
        d.PressKey(GetDlgItem(dialog, sliderId), VK_RIGHT);
        stepped = seen_.sliderValue;
        steppedCode = seen_.sliderCode;
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(IDOK, result);
    EXPECT_EQ(2, selection);
    EXPECT_EQ(42, moved);
    EXPECT_EQ(sliderTrackDone, movedCode);
    EXPECT_EQ(42, thumb);
    EXPECT_EQ(43, stepped);
    EXPECT_EQ(sliderStepDone, steppedCode);
}

// Pointer input carries the times the driver stamps, whatever the pace of
// the machine: the dialog reads the hold from its messages.
TEST_F(DialogDriverTest, PointerInputCarriesItsHoldAndModifiers)
{
    struct Case {
        int holdMs;
        int modifiers;
        int points;   // 1: a click
    };
    const Case cases[] = {{0, 0, 1}, {150, MK_SHIFT, 1}, {450, MK_CONTROL, 1}, {300, MK_SHIFT | MK_CONTROL, 4}};
    struct Saw {
        long hold = -1, lastMoveAfterDown = -1;
        int downKeys = -1, moves = -1, upX = -1, upY = -1;
        bool shiftAfter = true;
    };
    Saw saw[4];
    POINT end = {};
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        RECT area = {10, 72, 110, 90};   // dialog units: a stretch without controls
        MapDialogRect(dialog, &area);
        end = POINT{area.right - 4, area.top + 6};
        for (int i = 0; i < 4; ++i) {
            const Case& c = cases[i];
            std::vector<POINT> path;
            for (int k = 0; k < c.points; ++k)
                path.push_back(POINT{area.left + 4 + (end.x - area.left - 4) * k / (c.points > 1 ? c.points - 1 : 1),
                                     end.y});
            if (c.points == 1)
                d.ClickAt(dialog, end.x, end.y, c.modifiers, c.holdMs);
            else
                d.DragAt(dialog, path, c.modifiers, c.holdMs);
            saw[i].hold = (long)(seen_.upTime - seen_.downTime);
            saw[i].lastMoveAfterDown = (long)(seen_.lastMoveTime - seen_.downTime);
            saw[i].downKeys = seen_.downKeys;
            saw[i].moves = seen_.movesWhileDown;
            saw[i].upX = seen_.upX;
            saw[i].upY = seen_.upY;
            saw[i].shiftAfter = GetKeyState(VK_SHIFT) < 0;
        }
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(result, IDOK);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        EXPECT_EQ(saw[i].hold, c.holdMs);
        EXPECT_EQ(saw[i].downKeys & (MK_LBUTTON | MK_SHIFT | MK_CONTROL), MK_LBUTTON | c.modifiers);
        EXPECT_EQ(saw[i].upX, end.x);
        EXPECT_EQ(saw[i].upY, end.y);
        EXPECT_FALSE(saw[i].shiftAfter);   // released again after the release
        if (c.points > 1) {
            // Moves arrive (queued ones may merge, as the system merges them),
            // stamped within the hold.
            EXPECT_GE(saw[i].moves, 1);
            EXPECT_GE(saw[i].lastMoveAfterDown, 0);
            EXPECT_LE(saw[i].lastMoveAfterDown, c.holdMs);
        }
    }
}

// The display may drop injected keys from the key state whenever its focus
// events come in; a drag made with modifiers still carries them to its end.
TEST_F(DialogDriverTest, ModifiersHeldForADragSurviveADroppedKeyState)
{
    int upKeys = -1;
    bool shiftAtUp = false, shiftAfter = true;
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        RECT area = {10, 72, 110, 90};
        MapDialogRect(dialog, &area);
        seen_.dropModifiersOnPress = true;
        d.DragAt(dialog, {{area.left + 4, area.top + 6}, {area.left + 40, area.top + 6}, {area.right - 4, area.top + 6}},
                 MK_SHIFT | MK_CONTROL, 200);
        seen_.dropModifiersOnPress = false;
        upKeys = seen_.upKeys;
        shiftAtUp = seen_.shiftAtUp;
        shiftAfter = GetKeyState(VK_SHIFT) < 0;
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(upKeys & (MK_SHIFT | MK_CONTROL), MK_SHIFT | MK_CONTROL);
    EXPECT_TRUE(shiftAtUp);
    EXPECT_FALSE(shiftAfter);
}

TEST_F(DialogDriverTest, PictureIsSavedAsPng)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "lumora_dialogdriver_picture.png";
    std::remove(path.c_str());
    bool saved = false;
    RECT frame = {};
    const INT_PTR result = Run([&](DialogDriver& d) {
        HWND dialog = d.WaitForDialog(caption_);
        GetWindowRect(dialog, &frame);
        saved = d.SavePicture(dialog, path);
        d.Click(dialog, IDOK);
    });
    EXPECT_TRUE(driver_.Finish());
    EXPECT_EQ(IDOK, result);
    ASSERT_TRUE(saved);
    HostImage picture;
    std::string error;
    ASSERT_TRUE(LoadImageFile(path, picture, error)) << error;
    EXPECT_EQ(frame.right - frame.left, picture.width);
    EXPECT_EQ(frame.bottom - frame.top, picture.height);
    // Caption, frame and texts: far from a single colour.
    size_t differing = 0;
    for (size_t i = 3; i < picture.pixels.size(); i += 3)
        differing += picture.pixels[i] != picture.pixels[0] || picture.pixels[i + 1] != picture.pixels[1];
    EXPECT_GT(differing, picture.pixels.size() / 3 / 20);
    std::remove(path.c_str());
}

TEST_F(DialogDriverTest, FailedScriptClosesTheDialog)
{
    // Closed at once: a dialog still open after the grace period would add a
    // second failure, and exactly one is expected.
    bool reachedAfterFailure = false;
    const INT_PTR result = Run([&](DialogDriver& d) {
        d.WaitForDialog(L"没有这个对话框", 300);
        reachedAfterFailure = true;
    });
    EXPECT_NONFATAL_FAILURE(driver_.Finish(), "no dialog");
    EXPECT_EQ(IDCANCEL, result);
    EXPECT_FALSE(reachedAfterFailure);
}

} // namespace
