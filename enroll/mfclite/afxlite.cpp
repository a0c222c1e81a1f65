/*
 * Routes Win32 dialog, property-page and sheet callbacks to virtual handlers of C++ objects.
 * AfxWinMain runs the one registered application object, whose instance handle and main window
 * then serve the dialogs and message boxes. Dialogs and pages receive their object with
 * WM_INITDIALOG and keep it in DWLP_USER; a sheet is found through a window property set when its
 * callback subclasses the window. Handlers see a message before the built-in handling, and an
 * m_hWnd is usable only while its window lives.
 */
#include "enroll/mfclite/afxlite.h"

#include <string.h>

namespace {

// Set by the CWinApp constructor and not owned; the object constructed last wins.
CWinApp* g_app = nullptr;
// The sheet being created: its callback learns its window before any page does.
CPropertySheet* g_creatingSheet = nullptr;
const char kSheetProperty[] = "CPropertySheet";

}  // namespace

int(WINAPI* g_afxSocketStartup)(WORD version, LPWSADATA data) = WSAStartup;

void CWnd::FocusItem(int id, bool selectAll) const {
    HWND item = Item(id);
    SetFocus(item);
    // 0 and -1 select the whole text of an edit control, so the next key typed replaces it.
    if (selectAll)
        SendMessageA(item, EM_SETSEL, 0, -1);
}

// Constructing the object registers it, so one must exist before AfxWinMain runs. The name is kept
// as a pointer and must outlive the object.
CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) { g_app = this; }

// A later object that has taken over the registration keeps it.
CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }
// Without an application object the program's own module is used; with one, the handle is null
// until AfxWinMain stores it.
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : GetModuleHandleA(nullptr); }
HWND AfxGetMainWindow() { return g_app && g_app->m_pMainWnd ? g_app->m_pMainWnd->m_hWnd : nullptr; }

// Returns 1 without an application object and 0 when InitInstance answers false, in which case Run
// is skipped.
int AfxWinMain(HINSTANCE instance, const char*, int) {
    if (!g_app)
        return 1;
    g_app->m_hInstance = instance;
    g_app->m_pMainWnd = nullptr;
    // The common control classes must be registered before InitInstance, which may already open a
    // sheet.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    int result = g_app->InitInstance() ? g_app->Run() : 0;
    g_app->m_pMainWnd = nullptr;
    return result;
}

BOOL AfxSocketInit() {
    WSADATA data;
    // WSAStartup answers 0 for success, hence the comparison.
    return g_afxSocketStartup(MAKEWORD(1, 1), &data) == 0;
}

int AfxMessageBox(const char* text, UINT type) {
    // GetActiveWindow sees only this thread's windows; the main window is the fallback, and with
    // neither the box has no owner.
    HWND owner = GetActiveWindow();
    if (!owner)
        owner = AfxGetMainWindow();
    const char* caption = g_app && g_app->m_pszAppName ? g_app->m_pszAppName : "";
    return MessageBoxA(owner, text, caption, type);
}

int AfxMessageBox(UINT stringId, UINT type) {
    char text[1024];
    // A missing string gives an empty box; a long one is cut to 1023 bytes.
    if (!LoadStringA(AfxGetInstanceHandle(), stringId, text, sizeof text))
        text[0] = 0;
    return AfxMessageBox(text, type);
}

// ---- dialogs ----------------------------------------------------------------------

INT_PTR CDialog::DoModal() {
    // Makes EndDialog end the modal loop, whose result DialogBoxParamA then returns.
    m_modeless = false;
    HWND owner = m_parent ? m_parent->m_hWnd : GetActiveWindow();
    return DialogBoxParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(m_templateId), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_templateId = templateId;
    m_parent = parent;
    // Set before the window is created, because OnInitDialog runs inside CreateDialogParamA and
    // may already call EndDialog.
    m_modeless = true;
    HWND window = CreateDialogParamA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(templateId),
                                     parent ? parent->m_hWnd : nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

void CDialog::DestroyWindow() {
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

// ::EndDialog works only for modal dialogs, so a modeless one is destroyed and its result is
// dropped.
void CDialog::EndDialog(int result) {
    if (m_modeless)
        DestroyWindow();
    else
        ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnCommand(WPARAM, LPARAM) { return FALSE; }

BOOL CDialog::OnMessage(UINT, WPARAM, LPARAM, INT_PTR*) { return FALSE; }

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = 0;
    if (OnMessage(message, wParam, lParam, &result))
        return result;
    switch (message) {
    case WM_INITDIALOG:
        // TRUE lets Windows give the first control the focus; a handler that sets the focus itself
        // returns FALSE.
        return OnInitDialog();
    case WM_COMMAND:
        if (OnCommand(wParam, lParam))
            return TRUE;
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
            OnOK();
            return TRUE;
        }
        // Taken whatever the notification code: Escape and the close box also arrive as IDCANCEL,
        // even in a dialog without such a button.
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
        return FALSE;
    // The object may outlive its window, so the handle is forgotten with the window's last
    // message.
    case WM_NCDESTROY:
        m_hWnd = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog;
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->m_hWnd = window;
        SetWindowLongPtrA(window, DWLP_USER, lParam);
    } else {
        dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(window, DWLP_USER));
    }
    // Some messages, such as WM_SETFONT, come before WM_INITDIALOG, when no object is stored yet.
    if (!dialog)
        return FALSE;
    if (message == WM_NCDESTROY)
        SetWindowLongPtrA(window, DWLP_USER, 0);
    return dialog->Dispatch(message, wParam, lParam);
}

// ---- property pages ---------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId) : CDialog(templateId) {}

// Turns the handlers' answers into the codes the sheet expects. Several are inverted:
// OnKillActive's TRUE (may leave) becomes FALSE, and a refused OnSetActive becomes -1, which moves
// the wizard on to a neighbouring page.
BOOL CPropertyPage::OnNotify(NMHDR* header, INT_PTR* result) {
    switch (header->code) {
    case PSN_SETACTIVE:
        *result = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *result = OnKillActive() ? FALSE : TRUE;
        return TRUE;
    case PSN_WIZNEXT:
        *result = OnWizardNext();
        return TRUE;
    case PSN_WIZBACK:
        *result = OnWizardBack();
        return TRUE;
    case PSN_WIZFINISH:
        *result = OnWizardFinish() ? FALSE : TRUE;
        return TRUE;
    case PSN_QUERYCANCEL:
        // TRUE keeps the sheet open.
        *result = OnQueryCancel() ? FALSE : TRUE;
        return TRUE;
    case PSN_RESET:
        OnReset();
        *result = 0;
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK CPropertyPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CPropertyPage* page;
    if (message == WM_INITDIALOG) {
        // For a page, lParam points to its PROPSHEETPAGEA; the object is in that structure's own
        // lParam, filled in by DoModal.
        page = reinterpret_cast<CPropertyPage*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
        page->m_hWnd = window;
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        return page->Dispatch(message, wParam, lParam);
    }
    page = reinterpret_cast<CPropertyPage*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!page)
        return FALSE;
    if (message == WM_NOTIFY) {
        INT_PTR result = 0;
        if (page->OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) {
            // A dialog procedure's return value only says "handled"; the sheet reads the answer
            // itself, such as -1 to stay, from DWLP_MSGRESULT.
            SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NCDESTROY)
        SetWindowLongPtrA(window, DWLP_USER, 0);
    return page->Dispatch(message, wParam, lParam);
}

// ---- the sheet ------------------------------------------------------------------

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent) : m_captionId(captionId), m_parent(parent) {}

CPropertySheet::~CPropertySheet() = default;

// Pages are kept by pointer, not owned, and must outlive DoModal. Once kMaxPages are held, further
// pages are ignored.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (m_pageCount < kMaxPages) {
        page->m_sheet = this;
        m_pages[m_pageCount++] = page;
    }
}

INT_PTR CPropertySheet::DoModal() {
    PROPSHEETPAGEA pages[kMaxPages];
    for (int i = 0; i < m_pageCount; ++i) {
        PROPSHEETPAGEA& p = pages[i];
        memset(&p, 0, sizeof p);
        p.dwSize = sizeof p;
        p.hInstance = AfxGetInstanceHandle();
        p.pszTemplate = MAKEINTRESOURCEA(m_pages[i]->TemplateId());
        p.pfnDlgProc = CPropertyPage::PageProc;
        p.lParam = reinterpret_cast<LPARAM>(m_pages[i]);
    }
    if (!LoadStringA(AfxGetInstanceHandle(), m_captionId, m_caption, sizeof m_caption))
        m_caption[0] = 0;
    PROPSHEETHEADERA header;
    memset(&header, 0, sizeof header);
    header.dwSize = sizeof header;
    // PSH_PROPSHEETPAGE says that ppsp points to structures, not page handles; without
    // PSH_USECALLBACK the sheet would never be subclassed.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK | (m_wizard ? PSH_WIZARD : 0) | (m_icon ? PSH_USEHICON : 0);
    header.hwndParent = m_parent ? m_parent->m_hWnd : nullptr;
    header.hInstance = AfxGetInstanceHandle();
    header.hIcon = m_icon;
    header.pszCaption = m_caption;
    header.nPages = m_pageCount;
    header.ppsp = pages;
    header.pfnCallback = SheetCallback;
    // The sheet callback gets no caller data, so the object travels in this global, which stays
    // set until the sheet closes.
    g_creatingSheet = this;
    INT_PTR result = PropertySheetA(&header);
    g_creatingSheet = nullptr;
    m_hWnd = nullptr;
    return result;
}

int CALLBACK CPropertySheet::SheetCallback(HWND window, UINT message, LPARAM) {
    if (message != PSCB_INITIALIZED || !g_creatingSheet)
        return 0;
    CPropertySheet* sheet = g_creatingSheet;
    sheet->m_hWnd = window;
    // The property comes before the subclassing, since SheetProc finds its object through it.
    SetPropA(window, kSheetProperty, sheet);
    sheet->m_baseProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetProc)));
    sheet->OnInitDialog();
    return 0;
}

LRESULT CALLBACK CPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CPropertySheet* sheet = static_cast<CPropertySheet*>(GetPropA(window, kSheetProperty));
    if (!sheet)
        return DefWindowProcA(window, message, wParam, lParam);
    LRESULT result = 0;
    // A message claimed here never reaches the base procedure or the clean-up below, so an
    // override must let WM_NCDESTROY through.
    if (sheet->OnMessage(message, wParam, lParam, &result))
        return result;
    WNDPROC base = sheet->m_baseProc;
    if (message == WM_NCDESTROY) {
        // The window gets its own procedure back and loses the property, then still handles its
        // last message through the saved pointer.
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
        RemovePropA(window, kSheetProperty);
    }
    return CallWindowProcA(base, window, message, wParam, lParam);
}

BOOL CPropertySheet::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

void CPropertySheet::SetWizardButtons(DWORD flags) {
    // Posted, not sent, so that it takes effect after a running handler such as OnSetActive has
    // returned.
    PostMessageA(m_hWnd, PSM_SETWIZBUTTONS, 0, flags);
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    int index = GetActiveIndex();
    return index >= 0 && index < m_pageCount ? m_pages[index] : nullptr;
}

int CPropertySheet::GetActiveIndex() const {
    if (!m_hWnd)
        return -1;
    HWND page = reinterpret_cast<HWND>(SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
    // Page windows are created when first shown; the null check keeps an unshown page from
    // matching a null current page. -1 means no match or no sheet window.
    for (int i = 0; i < m_pageCount; ++i)
        if (m_pages[i]->m_hWnd && m_pages[i]->m_hWnd == page)
            return i;
    return -1;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    // DoModal passes the pages in m_pages order, so the array index is also the sheet's page
    // index.
    for (int i = 0; i < m_pageCount; ++i)
        if (m_pages[i] == page)
            return static_cast<BOOL>(SendMessageA(m_hWnd, PSM_SETCURSEL, i, 0));
    return FALSE;
}

BOOL CPropertySheet::SetActivePageById(UINT templateId) {
    for (int i = 0; i < m_pageCount; ++i)
        if (m_pages[i]->TemplateId() == templateId)
            return SetActivePage(m_pages[i]);
    return FALSE;
}
