#include "host/tests/DialogDriver.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "host/HostImage.h"
#include "hostapi/SupportLibraryUI.h"

// Every action goes through the dialog thread's queue (posted messages), so
// the dialog and any message hook on its thread see it as they would see a
// user. Key state for held keys is written into the dialog thread's input
// state (the driver thread attaches to it) and, when the dialog owns the
// foreground, also injected as hardware input so the asynchronous state
// follows.
namespace {

constexpr int responseTimeoutMs = 5000;   // one answer to a sent query
// The dialog thread draining its queue. A thread inside a print job (the
// spooler handing the job to its capture) can go tens of seconds without
// taking a message when every core is busy: the bound is the one the print
// capture gives a job.
constexpr int settleTimeoutMs = 60000;
constexpr int strayGraceMs = 10000;       // a dialog left open after the script
constexpr int pollMs = 20;

// Thrown by a failed wait or Fail() on the script thread: ends the script.
struct ScriptAbort {};

std::atomic<UINT> settleMessage{0};
std::atomic<LONG> settleSequence{0};
std::atomic<LONG> settledUpTo{0};
// Idle moments of the watched threads' modal loops (the dialog manager's
// loop sends WM_ENTERIDLE to the owner when its queue holds nothing: no
// posted message, input, paint or due timer), and their timer messages.
std::atomic<LONG> idleCount{0};
std::atomic<LONG> timerCount{0};
// The counts when the last settle message was removed.
std::atomic<LONG> idleAtSettle{0}, timerAtSettle{0};
// Injected key presses and releases the dialog thread has not yet removed
// from its queue, by key (the left and right keys of a modifier count as
// the modifier). A modifier's state is the thread's once it took the key's
// message: a press injected after that carries it.
std::atomic<LONG> keysPending[256];
int KeyFamily(WPARAM vk)
{
    switch (vk) {
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    default: return (int)(vk & 0xFF);
    }
}
// Left-button presses, pointer moves and releases the watched threads have
// removed from their queues.
std::atomic<LONG> buttonDownCount{0}, pointerMoveCount{0}, buttonUpCount{0};
// The modifiers the script holds, as MK_SHIFT and MK_CONTROL. The display
// resynchronises the key state with its own keyboard when its focus events
// arrive, which may be after a key was injected: a pointer message of ours
// is then handed over with the script's modifiers, in its key flags and in
// the thread's key state, as a user holding them would give it.
std::atomic<LONG> heldPointerKeys{0};

void HoldForPointer(MSG* msg)
{
    if (msg->message < WM_MOUSEFIRST || msg->message > WM_MOUSELAST ||
        GetMessageExtraInfo() != (LPARAM)DialogDriver::kPointerMark)
        return;
    const LONG held = heldPointerKeys.load();
    msg->wParam = (msg->wParam & ~(WPARAM)(MK_SHIFT | MK_CONTROL)) | (WPARAM)held;
    BYTE keys[256];
    if (!GetKeyboardState(keys))
        return;
    bool changed = false;
    auto follow = [&](int family, int left, bool down) {
        if (((keys[family] & 0x80) != 0) == down)
            return;
        for (int vk : {family, left})
            keys[vk] = down ? (BYTE)(keys[vk] | 0x80) : (BYTE)(keys[vk] & ~0x80);
        changed = true;
    };
    follow(VK_SHIFT, VK_LSHIFT, (held & MK_SHIFT) != 0);
    follow(VK_CONTROL, VK_LCONTROL, (held & MK_CONTROL) != 0);
    if (changed)
        SetKeyboardState(keys);
}

// Runs on the dialog's thread whenever it removes a message from its queue.
// An injected Alt press or release becomes WM_NULL: the thread's key state
// has changed by then, so a message hook still sees Alt held or released,
// but the window never sees a lone Alt and never enters the menu (under
// Wine that would hold the dialog in a menu loop).
LRESULT CALLBACK QueueHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && (wParam & PM_REMOVE)) {
        MSG* msg = (MSG*)lParam;
        if (msg->message == settleMessage && settleMessage) {
            idleAtSettle = idleCount.load();
            timerAtSettle = timerCount.load();
            LONG seen = (LONG)msg->wParam, old = settledUpTo.load();
            while (seen > old && !settledUpTo.compare_exchange_weak(old, seen)) {
            }
        } else if (msg->message == WM_TIMER && msg->hwnd) {
            ++timerCount;
        } else if (msg->message == WM_LBUTTONDOWN) {
            HoldForPointer(msg);
            ++buttonDownCount;
        } else if (msg->message == WM_MOUSEMOVE) {
            HoldForPointer(msg);
            ++pointerMoveCount;
        } else if (msg->message == WM_LBUTTONUP) {
            HoldForPointer(msg);
            ++buttonUpCount;
        } else if (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST) {
            HoldForPointer(msg);
        } else if (msg->message >= WM_KEYDOWN && msg->message <= WM_SYSKEYUP && msg->message != WM_CHAR &&
                   msg->message != WM_SYSCHAR && msg->message != WM_DEADCHAR && msg->message != WM_SYSDEADCHAR &&
                   keysPending[KeyFamily(msg->wParam)] > 0) {
            const int family = KeyFamily(msg->wParam);
            --keysPending[family];
            if (family == VK_MENU) {
                msg->message = WM_NULL;
                msg->wParam = 0;
                msg->lParam = 0;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs on the watched threads for every sent message: counts the modal
// loops' idle notices.
LRESULT CALLBACK IdleHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && ((const CWPSTRUCT*)lParam)->message == WM_ENTERIDLE)
        ++idleCount;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The caption as the window manager keeps it: no message to a busy thread.
std::wstring CaptionOf(HWND window)
{
    wchar_t text[512] = {};
    InternalGetWindowText(window, text, 512);
    return text;
}

DWORD ThreadOf(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

HWND RootOf(HWND window)
{
    HWND root = GetAncestor(window, GA_ROOT);
    return root ? root : window;
}

bool IsOwnDialog(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId() && IsWindowVisible(window) && ClassOf(window) == L"#32770";
}

// A message box: one text static (id 0xFFFF), an optional icon static and
// push buttons with the message box answers (IDOK .. IDCONTINUE), nothing else.
struct BoxScan {
    int texts = 0;
    bool other = false;
};

BOOL CALLBACK ScanBoxChild(HWND child, LPARAM p)
{
    BoxScan& s = *(BoxScan*)p;
    const std::wstring cls = ClassOf(child);
    const int id = GetDlgCtrlID(child) & 0xFFFF;
    if (!lstrcmpiW(cls.c_str(), L"Static")) {
        if (id == 0xFFFF)
            ++s.texts;
        else if (id != 0x14 && id != 0x440)
            s.other = true;
    } else if (!lstrcmpiW(cls.c_str(), L"Button")) {
        if (id < IDOK || id > 11)
            s.other = true;
    } else {
        s.other = true;
    }
    return !s.other;
}

bool IsMessageBox(HWND window)
{
    BoxScan scan;
    EnumChildWindows(window, ScanBoxChild, (LPARAM)&scan);
    return scan.texts == 1 && !scan.other;
}

BOOL CALLBACK CollectOwnDialog(HWND window, LPARAM p)
{
    if (IsOwnDialog(window))
        ((std::vector<HWND>*)p)->push_back(window);
    return TRUE;
}

std::vector<HWND> OwnDialogs()
{
    std::vector<HWND> found;
    EnumWindows(CollectOwnDialog, (LPARAM)&found);
    return found;
}

BOOL CALLBACK FindUpdateRegion(HWND window, LPARAM p)
{
    if (IsWindowVisible(window) && GetUpdateRect(window, nullptr, FALSE)) {
        *(bool*)p = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK FindThreadUpdateRegion(HWND window, LPARAM p)
{
    FindUpdateRegion(window, p);
    if (!*(bool*)p && IsWindowVisible(window))
        EnumChildWindows(window, FindUpdateRegion, p);
    return !*(bool*)p;
}

// A visible window of the thread, or a descendant of one, still to be painted.
bool PaintPending(DWORD thread)
{
    bool pending = false;
    EnumThreadWindows(thread, FindThreadUpdateRegion, (LPARAM)&pending);
    return pending;
}

struct ModalScan {
    int windows = 0;
    bool silent = false;   // one without an owner to tell, or told not to
};

BOOL CALLBACK ScanModalWindow(HWND window, LPARAM p)
{
    ModalScan& scan = *(ModalScan*)p;
    if (IsWindowVisible(window) && IsWindowEnabled(window) && ClassOf(window) == L"#32770") {
        ++scan.windows;
        if (!GetWindow(window, GW_OWNER) || (GetWindowLongW(window, GWL_STYLE) & DS_NOIDLEMSG))
            scan.silent = true;
    }
    return TRUE;
}

// True when the thread's enabled dialogs (the innermost modal one among
// them) all have an owner and no DS_NOIDLEMSG, so that the modal loop
// running them tells the owner when it goes idle. Message boxes do not.
bool ModalLoopReportsIdle(DWORD thread)
{
    ModalScan scan;
    EnumThreadWindows(thread, ScanModalWindow, (LPARAM)&scan);
    return scan.windows > 0 && !scan.silent;
}

LPARAM KeyLParam(int virtualKey, bool up, bool alt)
{
    const UINT scan = MapVirtualKeyW(virtualKey, 0 /* virtual key to scan code */);
    LPARAM l = 1 | ((LPARAM)(scan & 0xFF) << 16);
    if (alt)
        l |= 1 << 29;
    if (up)
        l |= (LPARAM)3 << 30;
    return l;
}

} // namespace

struct DialogDriver::State {
    std::thread worker;
    std::atomic<DWORD> scriptThread{0};
    std::atomic<bool> finishing{false};
    std::atomic<bool> finished{false};

    std::mutex lock;
    std::vector<std::string> failures;

    // Used by the script thread only.
    std::map<DWORD, HHOOK> queueHooks;       // dialog thread -> hook
    std::map<DWORD, HHOOK> idleHooks;        // dialog or owner thread -> hook
    bool settling = true;
    std::map<DWORD, bool> attached;           // dialog thread -> input attached
    struct Held {
        HWND dialog;
        bool injected;                         // also pressed through SendInput
    };
    std::map<int, Held> held;

    bool Failed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return !failures.empty();
    }
};

DialogDriver::DialogDriver() : state_(new State)
{
    if (!settleMessage)
        settleMessage = RegisterWindowMessageW(L"LumoraDialogDriverSettle");
}

DialogDriver::~DialogDriver()
{
    if (!state_->finished)
        Finish();
    delete state_;
}

void DialogDriver::Fail(const std::string& what)
{
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->failures.push_back(what);
    }
    if (GetCurrentThreadId() == state_->scriptThread)
        throw ScriptAbort();
}

void DialogDriver::Script(std::function<void(DialogDriver&)> script)
{
    if (state_->worker.joinable()) {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->failures.push_back("DialogDriver: one script per driver");
        return;
    }
    State* s = state_;
    s->worker = std::thread([this, s, script] {
        s->scriptThread = GetCurrentThreadId();
        try {
            script(*this);
        } catch (const ScriptAbort&) {
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(s->lock);
            s->failures.push_back(std::string("script threw: ") + e.what());
        } catch (...) {
            std::lock_guard<std::mutex> guard(s->lock);
            s->failures.push_back("script threw an unknown exception");
        }
        s->scriptThread = 0;   // cleanup below must not throw

        // Release whatever the script still holds, so a Cancel reads Cancel again.
        while (!s->held.empty())
            KeyUp(s->held.begin()->second.dialog, s->held.begin()->first);
        for (auto& a : s->attached)
            AttachThreadInput(GetCurrentThreadId(), a.first, FALSE);
        s->attached.clear();

        // Watch for dialogs the script left open so the module's modal loop
        // ends: at once after a failure, else after a grace period.
        DWORD seenSince = 0;
        DWORD lastClose = 0;
        bool closeMessage = false;
        while (!s->finishing) {
            std::vector<HWND> dialogs = OwnDialogs();
            const DWORD now = GetTickCount();
            if (dialogs.empty()) {
                seenSince = 0;
                Sleep(pollMs);
                continue;
            }
            if (!seenSince)
                seenSince = now;
            bool close = s->Failed();
            if (!close && now - seenSince > (DWORD)strayGraceMs) {
                std::lock_guard<std::mutex> guard(s->lock);
                s->failures.push_back("a dialog was left open after the script: \"" +
                                      Narrow(CaptionOf(dialogs.front())) + "\"");
                close = true;
            }
            if (close && now - lastClose > 300) {
                lastClose = now;
                // Message boxes first: their owner waits in their loop.
                std::vector<HWND> boxes;
                for (HWND d : dialogs)
                    if (IsMessageBox(d))
                        boxes.push_back(d);
                for (HWND d : boxes.empty() ? dialogs : boxes) {
                    if (closeMessage)
                        PostMessageW(d, WM_CLOSE, 0, 0);
                    else
                        PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(d, IDCANCEL));
                }
                closeMessage = !closeMessage;
            }
            Sleep(pollMs);
        }
        for (auto& h : s->queueHooks)
            UnhookWindowsHookEx(h.second);
        s->queueHooks.clear();
        for (auto& h : s->idleHooks)
            UnhookWindowsHookEx(h.second);
        s->idleHooks.clear();
    });
}

bool DialogDriver::Finish()
{
    state_->finishing = true;
    if (state_->worker.joinable())
        state_->worker.join();
    state_->finished = true;
    std::vector<std::string> failures;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        failures.swap(state_->failures);
    }
    for (const std::string& f : failures)
        ADD_FAILURE() << "dialog script: " << f;
    return failures.empty();
}

// ---- waiting -----------------------------------------------------------

HWND DialogDriver::WaitForDialog(const std::wstring& caption, int timeoutMs)
{
    const DWORD start = GetTickCount();
    do {
        for (HWND d : OwnDialogs())
            if (!IsMessageBox(d) && CaptionOf(d).compare(0, caption.size(), caption) == 0) {
                SettleFocus(d);
                return d;
            }
        Sleep(pollMs);
    } while (GetTickCount() - start < (DWORD)timeoutMs);
    std::string open;
    for (HWND d : OwnDialogs())
        open += " \"" + Narrow(CaptionOf(d)) + "\"";
    Fail("no dialog \"" + Narrow(caption) + "\" within " + std::to_string(timeoutMs) + " ms; open:" +
         (open.empty() ? " none" : open));
    return nullptr;
}

// A new dialog gets the display's focus some time after it shows, and the
// focus events reset the key state from the display's keyboard: input sent
// before them could lose a held key. Wait for them first.
void DialogDriver::SettleFocus(HWND dialog)
{
    WatchQueue(ThreadOf(dialog));
    Settle(dialog);
    const DWORD start = GetTickCount();
    while (IsWindow(dialog) && GetTickCount() - start < 1000) {
        HWND foreground = GetForegroundWindow();
        if (foreground && GetAncestor(foreground, GA_ROOT) == dialog)
            break;
        Sleep(1);
    }
    Settle(dialog);
}

MessageBoxCapture DialogDriver::WaitForMessageBox(int timeoutMs)
{
    const DWORD start = GetTickCount();
    do {
        for (HWND d : OwnDialogs())
            if (IsMessageBox(d)) {
                Settle(d);
                MessageBoxCapture box;
                box.window = d;
                box.title = CaptionOf(d);
                box.text = ControlText(d, 0xFFFF);
                return box;
            }
        Sleep(pollMs);
    } while (GetTickCount() - start < (DWORD)timeoutMs);
    Fail("no message box within " + std::to_string(timeoutMs) + " ms");
    return MessageBoxCapture();
}

void DialogDriver::DismissMessageBox(const MessageBoxCapture& box, int button)
{
    if (!box.window || !IsWindow(box.window))
        return;
    HWND control = GetDlgItem(box.window, button);
    if (control && IsWindowVisible(control) && IsWindowEnabled(control))
        Click(box.window, button);
    else
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)control);
    HWND owner = GetWindow(box.window, GW_OWNER);
    if (WaitForClose(box.window) && owner)
        Settle(owner);
}

bool DialogDriver::NoMessageBox(HWND dialog)
{
    Settle(dialog);
    for (HWND d : OwnDialogs())
        if (IsMessageBox(d))
            return false;
    return true;
}

bool DialogDriver::WaitForClose(HWND window, int timeoutMs)
{
    const DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= (DWORD)timeoutMs) {
            Fail("window \"" + Narrow(CaptionOf(window)) + "\" still open after " + std::to_string(timeoutMs) + " ms");
            return false;
        }
        Sleep(pollMs);
    }
    return true;
}

void DialogDriver::WatchQueue(DWORD thread)
{
    if (!state_->queueHooks.count(thread)) {
        HHOOK h = SetWindowsHookExW(WH_GETMESSAGE, QueueHook, nullptr, thread);
        if (!h)
            Fail("cannot watch the dialog thread's queue");
        state_->queueHooks[thread] = h;
    }
    if (!state_->idleHooks.count(thread)) {
        HHOOK h = SetWindowsHookExW(WH_CALLWNDPROC, IdleHook, nullptr, thread);
        if (!h)
            Fail("cannot watch the dialog thread's idle notices");
        state_->idleHooks[thread] = h;
    }
}

bool DialogDriver::WaitUntil(const std::function<bool()>& condition, const std::string& what, int timeoutMs)
{
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > (DWORD)timeoutMs) {
            Fail("waited " + std::to_string(timeoutMs) + " ms in vain for " + what);
            return false;
        }
        Sleep(1);
    }
    return true;
}

// Waits for ready while the dialog lives; false when it is gone or the wait failed.
bool DialogDriver::WaitForSettleState(HWND dialog, const std::function<bool()>& ready)
{
    const DWORD start = GetTickCount();
    while (!ready()) {
        if (!IsWindow(dialog))
            return false;
        if (GetTickCount() - start > (DWORD)settleTimeoutMs) {
            Fail("the dialog thread did not come to rest within " + std::to_string(settleTimeoutMs) + " ms");
            return false;
        }
        Sleep(1);
    }
    return IsWindow(dialog) != 0;
}

// Posts a settle message and waits until the dialog's thread removes it:
// every message posted before it has been removed by then. The idle and
// timer counts at that moment come back.
bool DialogDriver::RoundTrip(HWND dialog, long* idleMark, long* timerMark)
{
    const LONG sequence = ++settleSequence;
    if (!PostMessageW(dialog, settleMessage, (WPARAM)sequence, 0))
        return false;   // the window is gone
    if (!WaitForSettleState(dialog, [&] { return settledUpTo.load() >= sequence; }))
        return false;
    *idleMark = idleAtSettle;
    *timerMark = timerAtSettle;
    return true;
}

void DialogDriver::Settle(HWND dialog)
{
    if (!state_->settling || !dialog || !IsWindow(dialog))
        return;
    const DWORD thread = ThreadOf(dialog);
    if (thread == GetCurrentThreadId())
        return;   // a thread cannot wait for itself
    WatchQueue(thread);
    HWND owner = GetWindow(RootOf(dialog), GW_OWNER);
    if (owner && ThreadOf(owner) != thread)
        WatchQueue(ThreadOf(owner));
    for (;;) {
        long idleMark = 0, timerMark = 0;
        if (!RoundTrip(dialog, &idleMark, &timerMark))
            return;
        if (ModalLoopReportsIdle(thread)) {
            // Idle after the settle message: what it followed, and what that
            // caused, is done, paints included.
            if (!WaitForSettleState(dialog, [&] { return idleCount.load() > idleMark; }))
                return;
            if (!PaintPending(thread))
                return;
        } else {
            // A loop that reports no idle: nothing left to paint, and a round
            // trip after it (a paint in progress ends before the message is
            // removed) that leaves nothing to paint either, twice over: a
            // paint that lets queued messages through may take the first
            // message itself.
            bool clean = true;
            for (int cycle = 0; cycle < 2 && clean; ++cycle) {
                if (!WaitForSettleState(dialog, [&] { return !PaintPending(thread); }))
                    return;
                if (!RoundTrip(dialog, &idleMark, &timerMark))
                    return;
                clean = !PaintPending(thread);
            }
            if (clean)
                return;
        }
    }
}

void DialogDriver::SettleAfterTimer(HWND dialog, int timeoutMs)
{
    Settle(dialog);
    if (!dialog || !IsWindow(dialog))
        return;
    long idleMark = 0, timerMark = 0;
    if (!RoundTrip(dialog, &idleMark, &timerMark))
        return;
    if (!WaitUntil([&] { return timerCount.load() > timerMark || !IsWindow(dialog); }, "a tick of the dialog's timer",
                   timeoutMs))
        return;
    Settle(dialog);
}

void DialogDriver::WithoutSettling(const std::function<void()>& actions)
{
    const bool was = state_->settling;
    state_->settling = false;
    try {
        actions();
    } catch (...) {
        state_->settling = was;
        throw;
    }
    state_->settling = was;
}

// ---- input ---------------------------------------------------------------

void DialogDriver::TypeText(HWND dialog, int editId, const std::wstring& text)
{
    HWND edit = GetDlgItem(dialog, editId);
    if (!edit)
        Fail("no edit " + std::to_string(editId) + " to type into");
    ReassertHeldKeys();
    // The dialog's own focus move selects the whole text of an edit.
    PostMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)edit, TRUE);
    PostMessageW(edit, EM_SETSEL, 0, -1);
    if (text.empty())
        PostMessageW(edit, WM_CHAR, VK_BACK, KeyLParam(VK_BACK, false, false));
    for (wchar_t c : text)
        PostMessageW(edit, WM_CHAR, c, 1);
    Settle(dialog);
}

void DialogDriver::LeaveField(HWND dialog, int editId)
{
    HWND edit = GetDlgItem(dialog, editId);
    if (!edit)
        Fail("no edit " + std::to_string(editId) + " to leave");
    if (Focus(dialog) != edit) {
        PostMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)edit, TRUE);
        Settle(dialog);
    }
    // Tab, as the user would: the dialog moves the focus to the next stop.
    PostMessageW(edit, WM_KEYDOWN, VK_TAB, KeyLParam(VK_TAB, false, false));
    PostMessageW(edit, WM_KEYUP, VK_TAB, KeyLParam(VK_TAB, true, false));
    Settle(dialog);
}

namespace {
void SetKeyBit(int vk, bool down)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    auto set = [&](int k) { keys[k] = down ? (BYTE)(keys[k] | 0x80) : (BYTE)(keys[k] & ~0x80); };
    set(vk);
    if (vk == VK_MENU) {
        set(VK_LMENU);
    } else if (vk == VK_SHIFT) {
        set(VK_LSHIFT);
    } else if (vk == VK_CONTROL) {
        set(VK_LCONTROL);
    }
    SetKeyboardState(keys);
}

bool Inject(int vk, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = (WORD)vk;
    input.ki.wScan = (WORD)MapVirtualKeyW(vk, 0);
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof input) == 1;
}
} // namespace

// Posts to the focused control (the dialog when none): what a key press
// would reach. For Alt only a WM_NULL, so that the hooks run with the new key
// state while the window is spared a lone Alt.
void DialogDriver::PostKeyMessage(HWND dialog, int virtualKey, bool up)
{
    HWND target = Focus(dialog);
    if (!target)
        target = dialog;
    if (virtualKey == VK_MENU) {
        PostMessageW(target, WM_NULL, 0, 0);
        return;
    }
    const bool alt = state_->held.count(VK_MENU) != 0;
    const UINT message = up ? (alt ? WM_SYSKEYUP : WM_KEYUP) : (alt ? WM_SYSKEYDOWN : WM_KEYDOWN);
    PostMessageW(target, message, virtualKey, KeyLParam(virtualKey, up, alt));
}

// Injects a key press or release as hardware input, so the asynchronous key
// state follows too; only when the dialog's thread owns the foreground, where
// the input goes. True when the dialog's thread has removed the key from its
// queue.
bool DialogDriver::InjectKey(HWND dialog, int virtualKey, bool up)
{
    const DWORD thread = ThreadOf(dialog);
    HWND foreground = GetForegroundWindow();
    if (!up && (!foreground || ThreadOf(foreground) != thread)) {
        // The display's focus events resynchronise the key state: the
        // foreground changes when the dialog's thread has handled them.
        SetForegroundWindow(RootOf(dialog));
        const DWORD start = GetTickCount();
        while ((!(foreground = GetForegroundWindow()) || ThreadOf(foreground) != thread) &&
               GetTickCount() - start < 1000)
            Sleep(1);
        Settle(dialog);
    }
    if (!foreground || ThreadOf(foreground) != thread)
        return false;
    WatchQueue(thread);
    std::atomic<LONG>& pending = keysPending[KeyFamily((WPARAM)virtualKey)];
    ++pending;
    if (!Inject(virtualKey, up)) {
        --pending;
        return false;
    }
    // Hardware input comes after posted messages, and the thread's key
    // state follows the key's message: wait for this message itself, so
    // that a press or move sent next carries the new state.
    const DWORD start = GetTickCount();
    while (pending > 0 && GetTickCount() - start < 2000)
        Sleep(1);
    if (pending > 0) {
        pending = 0;   // went elsewhere; posting stands in for it
        return false;
    }
    return true;
}

// The display resynchronises the asynchronous key state with its own
// keyboard on focus changes, which drops injected keys still held: press
// them again before the next action.
void DialogDriver::ReassertHeldKeys()
{
    for (auto& h : state_->held)
        if (h.second.injected && GetAsyncKeyState(h.first) >= 0 && IsWindow(h.second.dialog))
            InjectKey(h.second.dialog, h.first, false);
}

LONG DialogDriver::HeldPointerKeys() const
{
    return (state_->held.count(VK_SHIFT) ? MK_SHIFT : 0) | (state_->held.count(VK_CONTROL) ? MK_CONTROL : 0);
}

void DialogDriver::KeyDown(HWND dialog, int virtualKey)
{
    if (!dialog || !IsWindow(dialog))
        Fail("KeyDown: no dialog");
    const DWORD thread = ThreadOf(dialog);
    if (!state_->attached.count(thread)) {
        if (!AttachThreadInput(GetCurrentThreadId(), thread, TRUE))
            Fail("cannot share the dialog thread's input state");
        state_->attached[thread] = true;
    }
    // Shared input state: GetKeyState on the dialog thread sees the key at once.
    SetKeyBit(virtualKey, true);
    const bool injected = InjectKey(dialog, virtualKey, false);
    if (!injected)
        PostKeyMessage(dialog, virtualKey, false);
    state_->held[virtualKey] = State::Held{dialog, injected};
    heldPointerKeys = HeldPointerKeys();
    Settle(dialog);
    ReassertHeldKeys();
}

void DialogDriver::KeyUp(HWND dialog, int virtualKey)
{
    auto it = state_->held.find(virtualKey);
    const bool injected = it != state_->held.end() && it->second.injected;
    if (it != state_->held.end())
        state_->held.erase(it);
    heldPointerKeys = HeldPointerKeys();
    SetKeyBit(virtualKey, false);
    const bool live = dialog && IsWindow(dialog);
    // A key pressed as hardware input is released the same way, wherever the
    // foreground has gone, so the asynchronous state never stays down.
    bool delivered = false;
    if (injected) {
        if (live)
            delivered = InjectKey(dialog, virtualKey, true);
        if (!delivered)
            keysPending[KeyFamily((WPARAM)virtualKey)] = 0;
        if (!delivered && !live)
            Inject(virtualKey, true);
    }
    if (live && !delivered)
        PostKeyMessage(dialog, virtualKey, true);
    if (live)
        Settle(dialog);
}

void DialogDriver::Click(HWND dialog, int buttonId)
{
    ReassertHeldKeys();
    HWND button = GetDlgItem(dialog, buttonId);
    if (!button)
        Fail("no button " + std::to_string(buttonId) + " to click");
    // A click on a disabled or hidden button does nothing, as for a user.
    if (!IsWindowVisible(button) || !IsWindowEnabled(button))
        return;
    RECT r;
    GetClientRect(button, &r);
    const LPARAM centre = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    WPARAM keys = MK_LBUTTON;
    if (state_->held.count(VK_SHIFT))
        keys |= MK_SHIFT;
    if (state_->held.count(VK_CONTROL))
        keys |= MK_CONTROL;
    PostMessageW(button, WM_LBUTTONDOWN, keys, centre);
    PostMessageW(button, WM_LBUTTONUP, keys & ~MK_LBUTTON, centre);
    Settle(dialog);
}

namespace {
// An absolute position in SendInput's 0..65535 scale that maps back to the
// same pixel (the system truncates dx * width / 65536).
INPUT MouseInput(POINT screen, DWORD flags, DWORD time)
{
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (LONG)(((long long)screen.x * 65536 + width - 1) / width);
    input.mi.dy = (LONG)(((long long)screen.y * 65536 + height - 1) / height);
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input.mi.time = time;
    input.mi.dwExtraInfo = DialogDriver::kPointerMark;
    return input;
}
} // namespace

void DialogDriver::ClickAt(HWND window, int x, int y, int modifiers, int holdMs)
{
    DragAt(window, std::vector<POINT>{POINT{x, y}}, modifiers, holdMs);
}

void DialogDriver::DragAt(HWND window, const std::vector<POINT>& path, int modifiers, int holdMs)
{
    if (!window || !IsWindow(window))
        Fail("DragAt: no window");
    if (path.empty())
        Fail("DragAt: an empty path");
    HWND root = RootOf(window);
    const DWORD thread = ThreadOf(root);
    WatchQueue(thread);
    ReassertHeldKeys();
    // The pointer's input goes to the foreground's thread.
    HWND foreground = GetForegroundWindow();
    if (!foreground || ThreadOf(foreground) != thread) {
        SetForegroundWindow(root);
        if (!WaitUntil([&] { return (foreground = GetForegroundWindow()) && ThreadOf(foreground) == thread; },
                       "the dialog taking the foreground for a click", 2000))
            return;
        Settle(root);
    }
    std::vector<int> pressedHere;
    if ((modifiers & MK_SHIFT) && !state_->held.count(VK_SHIFT))
        pressedHere.push_back(VK_SHIFT);
    if ((modifiers & MK_CONTROL) && !state_->held.count(VK_CONTROL))
        pressedHere.push_back(VK_CONTROL);
    for (int key : pressedHere)
        KeyDown(root, key);

    std::vector<POINT> screen(path);
    for (POINT& p : screen)
        ClientToScreen(window, &p);
    DWORD start = GetTickCount();
    if (start == 0)
        start = 1;   // a time of 0 means "now"
    // One message at a time, each sent once the thread has taken the one
    // before: queued moves would merge into the last, as the system does.
    auto send = [&](std::vector<INPUT> inputs, std::atomic<LONG>& taken, const char* what) {
        const LONG before = taken.load();
        if (SendInput((UINT)inputs.size(), inputs.data(), sizeof(INPUT)) != inputs.size())
            Fail("DragAt: the system refused the mouse input");
        // Hardware input comes after posted messages: wait for this message itself.
        return WaitUntil([&] { return taken.load() > before || !IsWindow(root); },
                         std::string("the dialog's thread taking the ") + what);
    };
    const size_t points = screen.size();
    if (!send({MouseInput(screen[0], 0, start), MouseInput(screen[0], MOUSEEVENTF_LEFTDOWN, start)}, buttonDownCount,
              "button's press"))
        return;
    for (size_t i = 1; i < points; ++i) {
        if (screen[i].x == screen[i - 1].x && screen[i].y == screen[i - 1].y)
            continue;   // no move to report
        const DWORD time = start + (DWORD)((long long)holdMs * i / (points - 1));
        if (!send({MouseInput(screen[i], 0, time)}, pointerMoveCount, "pointer's move"))
            return;
    }
    if (!send({MouseInput(screen[points - 1], MOUSEEVENTF_LEFTUP, start + (DWORD)holdMs)}, buttonUpCount,
              "button's release"))
        return;
    Settle(root);
    for (auto key = pressedHere.rbegin(); key != pressedHere.rend(); ++key)
        KeyUp(root, *key);
}

void DialogDriver::PickCustomColor(HWND colorDialog, int index)
{
    // The custom colours fill their box in two rows of eight cells; the
    // colour dialog picks the cell under a press inside the box.
    HWND box = GetDlgItem(colorDialog, 721 /* COLOR_CUSTOM1 */);
    if (!box)
        Fail("the colour dialog has no custom-colour box");
    if (index < 0 || index >= 16)
        Fail("PickCustomColor: no custom colour " + std::to_string(index));
    RECT r;
    GetWindowRect(box, &r);
    MapWindowPoints(nullptr, colorDialog, (POINT*)&r, 2);
    const int cellWidth = (r.right - r.left) / 8, cellHeight = (r.bottom - r.top) / 2;
    const LPARAM at = MAKELPARAM(r.left + cellWidth * (index % 8) + cellWidth / 2,
                                 r.top + cellHeight * (index / 8) + cellHeight / 2);
    PostMessageW(colorDialog, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(colorDialog, WM_LBUTTONUP, 0, at);
    Settle(colorDialog);
}

void DialogDriver::AnswerColorDialog(HWND colorDialog, int button)
{
    if (!colorDialog || !IsWindow(colorDialog))
        Fail("AnswerColorDialog: no colour dialog");
    HWND owner = GetWindow(colorDialog, GW_OWNER);
    Click(colorDialog, button);
    if (WaitForClose(colorDialog) && owner)
        Settle(owner);
}

void DialogDriver::MoveSlider(HWND dialog, int sliderId, int value, int endCode)
{
    HWND slider = GetDlgItem(dialog, sliderId);
    if (!slider)
        Fail("no slider " + std::to_string(sliderId));
    static UINT sliderMessage = 0;
    if (!sliderMessage && !RegisterSlider(GetModuleHandleW(nullptr), &sliderMessage))
        Fail("the slider message is not available");
    // The thumb goes where the user left it; the dialog hears what the slider would say.
    SetSliderPos(slider, value, 0);
    InvalidateRect(slider, nullptr, FALSE);
    PostMessageW(dialog, sliderMessage, MAKEWPARAM(sliderId, 0), MAKELPARAM((WORD)(int16)value, (WORD)endCode));
    Settle(dialog);
}

void DialogDriver::PickComboEntry(HWND dialog, int comboId, int index)
{
    HWND combo = GetDlgItem(dialog, comboId);
    if (!combo)
        Fail("no combo box " + std::to_string(comboId));
    DWORD_PTR count = 0;
    if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, responseTimeoutMs, &count))
        Fail("combo box " + std::to_string(comboId) + " does not answer");
    if (index < 0 || (DWORD_PTR)index >= count)
        Fail("combo box " + std::to_string(comboId) + " has no entry " + std::to_string(index) + " (" +
             std::to_string(count) + " entries)");
    PostMessageW(combo, CB_SETCURSEL, index, 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(comboId, CBN_SELCHANGE), (LPARAM)combo);
    Settle(dialog);
}

void DialogDriver::PressKey(HWND window, int virtualKey)
{
    if (!window || !IsWindow(window))
        Fail("PressKey: no window");
    ReassertHeldKeys();
    const bool alt = state_->held.count(VK_MENU) != 0;
    PostMessageW(window, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, KeyLParam(virtualKey, false, alt));
    PostMessageW(window, alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, KeyLParam(virtualKey, true, alt));
    Settle(RootOf(window));
}

// ---- reading ---------------------------------------------------------------

std::wstring DialogDriver::ControlText(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        Fail("no control " + std::to_string(id));
        return std::wstring();
    }
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, responseTimeoutMs, &length)) {
        Fail("control " + std::to_string(id) + " does not answer");
        return std::wstring();
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(control, WM_GETTEXT, text.size(), (LPARAM)&text[0], SMTO_ABORTIFHUNG, responseTimeoutMs,
                        &copied);
    text.resize(copied <= length ? copied : length);
    return text;
}

bool DialogDriver::ControlEnabled(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        Fail("no control " + std::to_string(id));
    return control && IsWindowEnabled(control);
}

HWND DialogDriver::Focus(HWND dialog)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!dialog || !GetGUIThreadInfo(ThreadOf(dialog), &info))
        return nullptr;
    return info.hwndFocus;
}

bool DialogDriver::SavePicture(HWND window, const std::string& pngPath)
{
    if (!window || !IsWindow(window)) {
        Fail("SavePicture: no window");
        return false;
    }
    Settle(RootOf(window));
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) {
        Fail("SavePicture: empty window");
        return false;
    }
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
        GdiFlush();
        SelectObject(memory, old);
    }
    HostImage image = HostImage::make(width, height, plugInModeRGBColor, 3);
    if (copied) {
        const uint8* src = (const uint8*)bits;
        uint8* dst = image.pixels.data();
        for (size_t i = 0, n = (size_t)width * height; i < n; ++i, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, source);
    if (!copied) {
        Fail("SavePicture: cannot copy the window's pixels");
        return false;
    }
    std::string error;
    if (!SavePng(pngPath, image, error)) {
        Fail("SavePicture: " + error);
        return false;
    }
    return true;
}

RunReport RunWithDialogScript(ModuleHarness& harness, HostImage& image, const std::wstring& caption,
                              const std::function<void(DialogDriver&, HWND)>& script, RunOptions options)
{
    DialogDriver driver;
    driver.Script([&](DialogDriver& d) {
        if (HWND dialog = d.WaitForDialog(caption))
            script(d, dialog);
    });
    options.showDialog = true;
    RunReport report = harness.Run(image, options);
    EXPECT_TRUE(driver.Finish());
    return report;
}

HWND PressAndFollow(DialogDriver& d, HWND page, int button, const std::wstring& caption)
{
    d.Click(page, button);
    d.WaitForClose(page);
    return caption.empty() ? nullptr : d.WaitForDialog(caption);
}

namespace {

BOOL CALLBACK FindFileNameEdit(HWND child, LPARAM param)
{
    wchar_t className[16] = {};
    GetClassNameW(child, className, 16);
    const int id = GetDlgCtrlID(child);
    if (lstrcmpiW(className, L"Edit") == 0 && (id == 0x480 || GetDlgCtrlID(GetParent(child)) == 0x47C)) {
        *(HWND*)param = child;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FileNameField(HWND chooser)
{
    HWND edit = nullptr;
    EnumChildWindows(chooser, &FindFileNameEdit, (LPARAM)&edit);
    return edit;
}

namespace {

struct ProcessDialogSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK TakeDialogOfProcess(HWND window, LPARAM param)
{
    ProcessDialogSearch* search = (ProcessDialogSearch*)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->processId && IsWindowVisible(window) && std::strcmp(className, "#32770") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForProcessDialog(const PROCESS_INFORMATION& process)
{
    for (;;) {
        ProcessDialogSearch search = {process.dwProcessId, nullptr};
        EnumWindows(TakeDialogOfProcess, (LPARAM)&search);
        if (search.found)
            return search.found;
        // Until the process is idle in its dialog's loop, or gone.
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            return nullptr;
        WaitForInputIdle(process.hProcess, 1000);
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            return nullptr;
    }
}

void PostClick(HWND dialog, int buttonId)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), (LPARAM)GetDlgItem(dialog, buttonId));
}
