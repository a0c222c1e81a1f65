// The small part of an application framework the registration wizard is
// built on, over the Win32 API: an application object started by WinMain,
// window helpers, modal and modeless dialogs, property pages and a property
// sheet in wizard mode. No message maps: classes override virtual handlers.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

class CWnd {
public:
    virtual ~CWnd() = default;
    HWND GetSafeHwnd() const { return this ? m_hWnd : nullptr; }
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
    void ShowItem(int id, bool show) const { ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }
    void EnableItem(int id, bool enable) const { EnableWindow(Item(id), enable); }
    void SetItemText(int id, const char* text) const { SetDlgItemTextA(m_hWnd, id, text); }
    // The item's text, at most size - 1 bytes.
    int GetItemText(int id, char* text, int size) const { return GetDlgItemTextA(m_hWnd, id, text, size); }
    void FocusItem(int id, bool selectAll = false) const;
    bool IsItemChecked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
    void CheckItem(int id, bool check) const { CheckDlgButton(m_hWnd, id, check ? BST_CHECKED : BST_UNCHECKED); }

    HWND m_hWnd = nullptr;
};

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    virtual BOOL InitInstance() { return FALSE; }
    virtual int Run() { return 0; }

    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HWND AfxGetMainWindow();
// The application's start: InitInstance, then Run when it answered true.
int AfxWinMain(HINSTANCE instance, const char* commandLine, int show);
// Windows sockets version 1.1; false when they cannot start.
BOOL AfxSocketInit();
// The sockets start-up AfxSocketInit calls (replaceable for a run without sockets).
extern int(WINAPI* g_afxSocketStartup)(WORD version, LPWSADATA data);
// A message box over the active window, captioned with the application's name.
int AfxMessageBox(const char* text, UINT type = MB_OK);
int AfxMessageBox(UINT stringId, UINT type = MB_OK);

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent = nullptr) : m_templateId(templateId), m_parent(parent) {}
    INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);   // modeless
    void DestroyWindow();
    void EndDialog(int result);

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // A WM_COMMAND not handled here; true when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Every message first; true (with *result) when handled.
    virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result);

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    CWnd* m_parent;
    bool m_modeless = false;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId);
    // PSN_SETACTIVE: true accepts the activation.
    virtual BOOL OnSetActive() { return TRUE; }
    virtual BOOL OnKillActive() { return TRUE; }
    // 0: the next (previous) page, -1: stay, else the dialog id of the page to show.
    virtual LRESULT OnWizardNext() { return 0; }
    virtual LRESULT OnWizardBack() { return 0; }
    virtual BOOL OnWizardFinish() { return TRUE; }
    // True allows the sheet to close.
    virtual BOOL OnQueryCancel() { return TRUE; }
    virtual void OnReset() {}

    CPropertySheet* GetSheet() const { return m_sheet; }
    UINT TemplateId() const { return m_templateId; }

    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend class CPropertySheet;
    BOOL OnNotify(NMHDR* header, INT_PTR* result);
    CPropertySheet* m_sheet = nullptr;
};

class CPropertySheet : public CWnd {
public:
    CPropertySheet(UINT captionId, CWnd* parent = nullptr);
    virtual ~CPropertySheet();
    void AddPage(CPropertyPage* page);
    void SetWizardMode() { m_wizard = true; }
    void SetIcon(HICON icon) { m_icon = icon; }
    INT_PTR DoModal();

    void SetWizardButtons(DWORD flags);
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    BOOL SetActivePage(CPropertyPage* page);
    BOOL SetActivePageById(UINT templateId);
    int GetPageCount() const { return m_pageCount; }
    CPropertyPage* GetPage(int index) const { return m_pages[index]; }

    // After the sheet's own set-up (its window exists, pages are added).
    virtual BOOL OnInitDialog() { return TRUE; }
    // Every message of the sheet window first; true (with *result) when handled.
    virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

protected:
    enum { kMaxPages = 16 };
    UINT m_captionId;
    CWnd* m_parent;
    bool m_wizard = false;
    HICON m_icon = nullptr;
    CPropertyPage* m_pages[kMaxPages] = {};
    int m_pageCount = 0;
    char m_caption[256] = "";

private:
    static int CALLBACK SheetCallback(HWND window, UINT message, LPARAM lParam);
    static LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC m_baseProc = nullptr;
};
