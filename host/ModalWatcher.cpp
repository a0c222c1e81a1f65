#include "host/ModalWatcher.h"

#include <windows.h>

#include <cstdio>

#include "host/Paths.h"

namespace {

// A dialog that ignores its posted button is ended directly after this long
// (milliseconds); a run never hangs on one.
constexpr UINT kEndDialogAfter = 2000;

std::string Utf8Of(const std::wstring& text) { return Utf8OfWide(text); }

std::wstring WindowTextOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return std::wstring();
    std::wstring text((size_t)length + 1, L'\0');
    const int n = GetWindowTextW(window, &text[0], length + 1);
    text.resize((size_t)(n > 0 ? n : 0));
    return text;
}

// Line breaks and tabs become single blanks: one window, one line.
std::wstring OneLine(const std::wstring& text)
{
    std::wstring out;
    bool blank = false;
    for (wchar_t c : text) {
        const bool space = c == L'\r' || c == L'\n' || c == L'\t' || c == L' ';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += L' ';
        blank = false;
        out += c;
    }
    return out;
}

// "&File" shows as "File", "&&" as "&".
std::wstring WithoutMnemonics(const std::wstring& text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param)
{
    wchar_t className[16];
    // The style, not IsWindowVisible: the dialog itself is not shown yet.
    if (!GetClassNameW(child, className, 16) || lstrcmpiW(className, L"Static") != 0 ||
        !(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE))
        return TRUE;
    const LONG type = GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK;
    if (type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE || type == SS_BLACKRECT ||
        type == SS_GRAYRECT || type == SS_WHITERECT || type == SS_ETCHEDFRAME || type == SS_ETCHEDHORZ ||
        type == SS_ETCHEDVERT)
        return TRUE;
    std::wstring text = OneLine(WindowTextOf(child));
    if (!(GetWindowLongW(child, GWL_STYLE) & SS_NOPREFIX))
        text = WithoutMnemonics(text);
    if (text.empty())
        return TRUE;
    std::wstring& all = *(std::wstring*)param;
    if (!all.empty())
        all += L" ";
    all += text;
    return TRUE;
}

bool Usable(HWND control)
{
    return control && IsWindowEnabled(control) && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE);
}

BOOL CALLBACK FindDefaultButton(HWND child, LPARAM param)
{
    wchar_t className[16];
    if (!GetClassNameW(child, className, 16) || lstrcmpiW(className, L"Button") != 0 || !Usable(child) ||
        (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) != BS_DEFPUSHBUTTON)
        return TRUE;
    *(int*)param = GetDlgCtrlID(child);
    return FALSE;
}

// The cancel button where there is a usable one, else the default button
// (by its style: a message box may keep a stale default id), else OK.
int CloseButtonOf(HWND dialog)
{
    if (Usable(GetDlgItem(dialog, IDCANCEL)))
        return IDCANCEL;
    int button = 0;
    EnumChildWindows(dialog, &FindDefaultButton, (LPARAM)&button);
    if (button)
        return button;
    const LRESULT defaultId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    if (HIWORD(defaultId) == DC_HASDEFID && Usable(GetDlgItem(dialog, LOWORD(defaultId))))
        return LOWORD(defaultId);
    if (Usable(GetDlgItem(dialog, IDOK)))
        return IDOK;
    return IDCANCEL;
}

}  // namespace

struct ModalWindowWatcher::State {
    std::vector<std::string>* closed = nullptr;
    bool tell = true;                    // each closing told on standard error
    HHOOK hook = nullptr;
    UINT_PTR timer = 0;
    std::vector<HWND> initialised;       // top-level dialogs past their initialisation, not shown yet
    std::vector<HWND> told;              // closed by a posted button, not yet gone
    State* outer = nullptr;
};

namespace {

ModalWindowWatcher::State* watching = nullptr;   // of the host thread

void CALLBACK EndStubbornDialogs(HWND, UINT, UINT_PTR, DWORD)
{
    ModalWindowWatcher::State* s = watching;
    if (!s)
        return;
    for (HWND dialog : s->told)
        if (IsWindow(dialog))
            EndDialog(dialog, IDCANCEL);
    s->told.clear();
    KillTimer(nullptr, s->timer);
    s->timer = 0;
}

void CloseDialog(ModalWindowWatcher::State& s, HWND dialog)
{
    std::wstring text;
    EnumChildWindows(dialog, &CollectStaticText, (LPARAM)&text);
    const std::string title = Utf8Of(OneLine(WindowTextOf(dialog))), body = Utf8Of(text);
    s.closed->push_back(title + ": " + body);
    const int button = CloseButtonOf(dialog);
    if (s.tell) {
        std::fprintf(stderr, "closed window \"%s\" (button %d): %s\n", title.c_str(), button, body.c_str());
        std::fflush(stderr);
    }
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(dialog, button));
    s.told.push_back(dialog);
    if (!s.timer)
        s.timer = SetTimer(nullptr, 0, kEndDialogAfter, &EndStubbornDialogs);
}

bool Forget(std::vector<HWND>& windows, HWND window)
{
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i] == window) {
            windows.erase(windows.begin() + (ptrdiff_t)i);
            return true;
        }
    return false;
}

// After a dialog's initialisation returns its texts are in place; it is told
// and closed when it is about to be shown, before anyone could need to see
// it. A hidden dialog a module makes only to measure its controls is never
// shown, and never told.
LRESULT CALLBACK AfterWindowProc(int code, WPARAM wParam, LPARAM lParam)
{
    ModalWindowWatcher::State* s = watching;
    if (code == HC_ACTION && s) {
        const CWPRETSTRUCT* message = (const CWPRETSTRUCT*)lParam;
        switch (message->message) {
        case WM_INITDIALOG:
            if (!(GetWindowLongW(message->hwnd, GWL_STYLE) & WS_CHILD))
                s->initialised.push_back(message->hwnd);
            break;
        case WM_SHOWWINDOW:
            if (message->wParam && Forget(s->initialised, message->hwnd))
                CloseDialog(*s, message->hwnd);
            break;
        case WM_NCDESTROY:
            Forget(s->initialised, message->hwnd);
            break;
        }
    }
    return CallNextHookEx(s ? s->hook : nullptr, code, wParam, lParam);
}

}  // namespace

ModalWindowWatcher::ModalWindowWatcher(std::vector<std::string>& closed, bool tell) : state_(new State)
{
    state_->closed = &closed;
    state_->tell = tell;
    state_->outer = watching;
    state_->hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &AfterWindowProc, nullptr, GetCurrentThreadId());
    watching = state_;
}

ModalWindowWatcher::~ModalWindowWatcher()
{
    if (state_->hook)
        UnhookWindowsHookEx(state_->hook);
    if (state_->timer)
        KillTimer(nullptr, state_->timer);
    watching = state_->outer;
    delete state_;
}
