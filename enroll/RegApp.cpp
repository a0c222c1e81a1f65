/*
 * Runs a registration wizard: EnrollMain starts the framework, which calls InitInstance on theApp,
 * and that shows one modal CRegSheet holding the pages. The base class CRegPage drives every page
 * the same way: Activate on entry, CheckNext and then Save on Next, Save and then Back on Back.
 * Pages hand data on through stored values, written by Save and read back by later pages, except
 * for the region, which the sheet keeps in m_regionChosen. The region page has to be left before
 * the address, survey and agreement pages, which depend on that member. The method page sends or
 * prints the registration and moves to the last page only on success.
 */
#include "enroll/RegApp.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "enroll/RegFields.h"
#include "enroll/RegInternet.h"
#include "enroll/RegPrint.h"
#include "enroll/RegStore.h"
#include "enroll/resource.h"

namespace {

// Declared ahead because the pages refer to the sheet, while the sheet holds the pages by value
// and so must be defined after them.
class CRegSheet;

HINSTANCE Instance() { return AfxGetInstanceHandle(); }

// The stored text of a value (empty when none).
void Stored(const char* section, const char* name, char* out) { RegReadValue(Instance(), section, name, "", out); }

// Asks for confirmation before the wizard is cancelled; CRegPage::OnQueryCancel takes a result of
// 1 (IDOK) as consent.
class CRegCancelDlg : public CDialog {
public:
    CRegCancelDlg(CWnd* parent) : CDialog(IDD_CANCEL, parent) {}
};

// Modeless progress window that CRegMethod::OnCommand creates before an Internet exchange and
// destroys after it.
class CRegStatusDlg : public CDialog {
public:
    CRegStatusDlg() : CDialog(IDD_STATUS) {}
    // Only stops the exchange: the dialog closes when the exchange returns.
    void OnCancel() override { RegCancelInternet(); }
    // Left empty so that Enter does not end the dialog while the exchange is still using its
    // window.
    void OnOK() override {}
};

// What every page shares: its sheet, its first activation, its messages.
class CRegPage : public CPropertyPage {
public:
    explicit CRegPage(UINT id) : CPropertyPage(id) {}
    CRegSheet* Sheet() const;
    int Region() const;
    // Pages 5 is skipped, and 4's business list shown, outside US and
    // Canada and for consumer products.
    bool SkipsMagazine() const;
    BOOL OnQueryCancel() override;
    // The flag is cleared before Activate runs, so first is true once per page object. Pages load
    // stored values only then, which keeps what the user typed when coming back, and redo on each
    // entry whatever depends on other pages.
    BOOL OnSetActive() override {
        bool first = m_firstActivation;
        m_firstActivation = false;
        Activate(first);
        return TRUE;
    }
    // Save comes after CheckNext, so corrections that a check makes in the controls are what gets
    // stored. A result of 0 goes to the following page, and a dialog id jumps to that page.
    LRESULT OnWizardNext() override {
        LRESULT next = CheckNext();
        if (next != -1)
            Save();
        return next;
    }
    // Input is stored here without CheckNext, so each Save must cope with incomplete or invalid
    // fields.
    LRESULT OnWizardBack() override {
        Save();
        return Back();
    }

protected:
    virtual void Activate(bool first) { (void)first; }
    // -1 keeps the page (a message was shown), else where Next goes.
    virtual LRESULT CheckNext() { return 0; }
    virtual LRESULT Back() { return 0; }
    // Pages with nothing to enter override this with an empty body.
    virtual void Save() { RegSavePage(Instance(), m_hWnd); }
    // Returns -1 so that CheckNext can return the call directly. A focus of 0 leaves the focus
    // where it is.
    LRESULT Refuse(unsigned message, int focus, bool select = false) {
        // The control has the focus while the message is up too: the sheet
        // gives back the focus it had when it was deactivated.
        if (focus)
            FocusItem(focus, select);
        AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        if (focus)
            FocusItem(focus, select);
        return -1;
    }
    // The buffer behind out must hold kRegValueSize bytes, since that size is passed on regardless
    // of the caller's array.
    void Text(int id, char* out) const { GetItemText(id, out, kRegValueSize); }
    // Goes by length alone, so a single space counts as filled in; use Blank for the lists.
    bool Empty(int id) const { return GetWindowTextLengthA(Item(id)) == 0; }
    // Empty, or the lists' blank first item.
    bool Blank(int id) const {
        char text[kRegValueSize];
        Text(id, text);
        return text[0] == 0 || strcmp(text, " ") == 0;
    }
    int Chars(int id) const {
        char text[kRegValueSize];
        Text(id, text);
        return RegCharCount(text, RegAnsiLeadByte);
    }
    void Buttons(DWORD flags);
    // Stores the 0-based index of the control's text in a list under name.
    void SaveListIndex(int control, int listId, const char* name) const {
        // Counterpart of FillComboAt: an index stored here is turned back into an item there, so
        // both must be given the same list and name.
        char text[kRegValueSize], index[16];
        Text(control, text);
        snprintf(index, sizeof index, "%d", RegListIndex(Instance(), listId, text));
        RegWriteValue(Instance(), REG_SECTION_PRODUCT, name, index);
    }
    // EM_LIMITTEXT restricts typing only. Text already present or set by the program may be
    // longer, which is why CRegFirstDlg::CheckNext counts again.
    void LimitText(int id, int chars) const { SendMessageA(Item(id), EM_LIMITTEXT, chars, 0); }
    // Fills a combo from a list, selecting the item at the stored index.
    void FillComboAt(int control, int listId, const char* name) const {
        // The items follow the string at listId itself, hence the 1: a stored "2" selects string
        // listId + 3. With nothing stored, item stays empty and is passed on that way.
        char stored[kRegValueSize], item[kRegValueSize] = "";
        Stored(REG_SECTION_PRODUCT, name, stored);
        if (stored[0])
            RegLoadString(Instance(), listId + 1 + atoi(stored), item, sizeof item);
        RegFillCombo(Instance(), m_hWnd, control, listId, item);
    }

    bool m_firstActivation = true;
};

// First page, so it offers no Back button. Controls 1015 and 1016 are alternatives, and one of
// them must be checked to go on.
class CUserInfoDlg : public CRegPage {
public:
    CUserInfoDlg() : CRegPage(IDD_USERINFO) {}

protected:
    void Activate(bool first) override {
        Buttons(PSWIZB_NEXT);
        if (!first)
            return;
        // Must precede the tests below, which look at the loaded state of the controls.
        RegLoadPage(Instance(), m_hWnd);
        if (!IsItemChecked(1015) && !IsItemChecked(1016))
            FocusItem(1015);
        char id[kRegValueSize];
        Text(1018, id);
        // Without a value in 1018, item 1073 has nothing to go with and is hidden.
        if (id[0] == 0)
            ShowItem(1073, false);
    }
    // Field 1023 is required only when 1015 is checked. Of 1020 and 1022 one is enough: an empty
    // 1020 with "Lee" in 1022 passes.
    LRESULT CheckNext() override {
        if (!IsItemChecked(1015) && !IsItemChecked(1016))
            return Refuse(323, 1015);
        if (IsItemChecked(1015) && Empty(1023))
            return Refuse(209, 1023);
        char given[kRegValueSize], surname[kRegValueSize];
        Text(1020, given);
        Text(1022, surname);
        if (given[0] == 0 && surname[0] == 0)
            return Refuse(208, 1020);
        return 0;
    }
};

class CRegionDlg : public CRegPage {
public:
    CRegionDlg() : CRegPage(IDD_REGION) {}

protected:
    void Activate(bool first) override;
    LRESULT CheckNext() override {
        if (Chosen() == kRegionNone)
            return Refuse(210, 1025);
        return 0;
    }
    void Save() override;
    // Turns the radio buttons 1025 to 1027 into a region from 0 to 2, so 1026 gives 1. The ids
    // must stay consecutive.
    int Chosen() const {
        for (int i = 0; i < 3; ++i)
            if (IsItemChecked(1025 + i))
                return i;
        return kRegionNone;
    }
};

class CRegFirstDlg : public CRegPage {
public:
    CRegFirstDlg() : CRegPage(IDD_REGFIRST) {}

protected:
    void Activate(bool first) override;
    LRESULT CheckNext() override;
    void Save() override;
};

class CSurveyDlg : public CRegPage {
public:
    CSurveyDlg() : CRegPage(IDD_SURVEY) {}

protected:
    // The lists are set up once, but the visibility of 1065 and 1045 is worked out on each entry,
    // because the user may have gone back and chosen another region.
    void Activate(bool first) override {
        Buttons(PSWIZB_BACK | PSWIZB_NEXT);
        if (first) {
            FillComboAt(1028, IDS_LIST_JOB, "JOB");
            RegFillCombo(Instance(), m_hWnd, 1075, IDS_LIST_YESNO, "");
            FillComboAt(1045, IDS_LIST_BUSINESS, "PRIBUS");
            RegLoadPage(Instance(), m_hWnd);
        }
        ShowItem(1065, SkipsMagazine());
        ShowItem(1045, SkipsMagazine());
    }
    // Jumping to the agreement passes over the magazine page; CRegInfoAgreementDlg::Back makes the
    // same decision in the other direction.
    LRESULT CheckNext() override { return SkipsMagazine() ? IDD_AGREEMENT : IDD_MAGOFFER; }
    void Save() override {
        RegSavePage(Instance(), m_hWnd);
        // The magazine page stores PRIBUS from its own list. Writing it here while 1045 is hidden
        // would replace that answer with one the user cannot see.
        if (SkipsMagazine())
            SaveListIndex(1045, IDS_LIST_BUSINESS, "PRIBUS");
        SaveListIndex(1028, IDS_LIST_JOB, "JOB");
    }
};

class CMagOfferDlg : public CRegPage {
public:
    CMagOfferDlg() : CRegPage(IDD_MAGOFFER) {}

protected:
    void Activate(bool first) override {
        Buttons(PSWIZB_BACK | PSWIZB_NEXT);
        if (!first)
            return;
        FillComboAt(1044, IDS_LIST_BUSINESS, "PRIBUS");
        RegLoadPage(Instance(), m_hWnd);
        // The question of this half-year; an answer to another question goes.
        char stamp[kRegValueSize], question[kRegValueSize];
        Stored(REG_SECTION_PRODUCT, "MGDATE", stamp);
        int stampIndex, nowIndex;
        // Yields one index for the stored stamp and one for the present time; the latter selects
        // the question, so index 1 loads string IDS_AUDIT_FIRST + 1.
        RegAuditStamp(stamp, &stampIndex, &nowIndex);
        RegLoadString(Instance(), IDS_AUDIT_FIRST + nowIndex, question, sizeof question);
        SetItemText(1046, question);
        // Has to follow RegLoadPage, which could otherwise put the old answer back into 1043.
        if (stampIndex != nowIndex)
            SetItemText(1043, "");
    }
    // The business list and the answer are required only if the offer in 1042 is accepted.
    LRESULT CheckNext() override {
        if (!IsItemChecked(1042))
            return 0;
        if (Blank(1044))
            return Refuse(215, 1044);
        if (Blank(1043))
            return Refuse(216, 1043);
        return 0;
    }
    void Save() override {
        RegSavePage(Instance(), m_hWnd);
        SaveListIndex(1044, IDS_LIST_BUSINESS, "PRIBUS");
        if (IsItemChecked(1042)) {
            RegWriteValue(Instance(), REG_SECTION_PRODUCT, "WANTMG", "1");
            // The stamp ties the stored answer to the question now shown. Declining leaves an
            // earlier stamp untouched.
            RegStampTime(Instance(), "MGDATE");
        } else {
            RegWriteValue(Instance(), REG_SECTION_PRODUCT, "WANTMG", "0");
        }
    }
};

// Has no input to store. Back must repeat the survey page's test, or the user would land on a
// magazine page that was skipped on the way forward.
class CRegInfoAgreementDlg : public CRegPage {
public:
    CRegInfoAgreementDlg() : CRegPage(IDD_AGREEMENT) {}

protected:
    void Activate(bool) override { Buttons(PSWIZB_BACK | PSWIZB_NEXT); }
    LRESULT Back() override { return SkipsMagazine() ? IDD_SURVEY : 0; }
    void Save() override {}
};

class CRegMethod : public CRegPage {
public:
    CRegMethod() : CRegPage(IDD_METHOD) {}

protected:
    void Activate(bool) override;
    void Save() override {}
    BOOL OnCommand(WPARAM wParam, LPARAM) override;
};

class CRegCompleteDlg : public CRegPage {
public:
    CRegCompleteDlg() : CRegPage(IDD_COMPLETE) {}

protected:
    // Ids of 11 to 19 characters are shown and stored as CUSTID; one of 10 or 20 characters is
    // ignored and the page appears without it.
    void Activate(bool) override {
        Buttons(PSWIZB_FINISH);
        const char* id = RegGetCustomerId();
        size_t length = strlen(id);
        if (length >= 11 && length <= 19) {
            SetItemText(1018, id);
            for (int item : {1060, 1061, 1062, 1018})
                ShowItem(item, true);
            RegWriteValue(Instance(), "USER", "CUSTID", id);
        }
    }
    void Save() override {}
};

class CRegSheet : public CPropertySheet {
public:
    CRegSheet() : CPropertySheet(IDS_CAPTION) {
        // The order matters: a result of 0 from CheckNext or Back moves to the neighbour in this
        // array.
        CPropertyPage* pages[] = {&m_user, &m_region, &m_address, &m_survey,
                                  &m_magazine, &m_agreement, &m_method, &m_complete};
        for (CPropertyPage* page : pages)
            AddPage(page);
        m_icon = static_cast<HICON>(LoadImageA(Instance(), MAKEINTRESOURCEA(IDI_ENROLL), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        SetIcon(m_icon);
    }
    BOOL OnInitDialog() override {
        SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
        ShowWindow(GetDlgItem(m_hWnd, IDHELP), SW_HIDE);
        return TRUE;
    }
    // Supplies the icon when Windows asks for one to drag; TRUE marks the message as handled, so
    // that result is used.
    BOOL OnMessage(UINT message, WPARAM, LPARAM, LRESULT* result) override {
        if (message == WM_QUERYDRAGICON) {
            *result = reinterpret_cast<LRESULT>(m_icon);
            return TRUE;
        }
        return FALSE;
    }
    void ShowLastPage() { SetActivePage(&m_complete); }

    // Set by CRegionDlg::Save and read through CRegPage::Region. It starts as kRegionNone on each
    // run, because the stored MARKET merely preselects a button.
    int m_regionChosen = kRegionNone;

private:
    CUserInfoDlg m_user;
    CRegionDlg m_region;
    CRegFirstDlg m_address;
    CSurveyDlg m_survey;
    CMagOfferDlg m_magazine;
    CRegInfoAgreementDlg m_agreement;
    CRegMethod m_method;
    CRegCompleteDlg m_complete;
};

// Defined after CRegSheet because the cast needs the complete class. It relies on pages being
// added to a CRegSheet and no other sheet.
CRegSheet* CRegPage::Sheet() const { return static_cast<CRegSheet*>(GetSheet()); }
int CRegPage::Region() const { return Sheet()->m_regionChosen; }
bool CRegPage::SkipsMagazine() const { return Region() != kRegionUsCanada || RegIsConsumerProduct(Instance()); }
void CRegPage::Buttons(DWORD flags) { Sheet()->SetWizardButtons(flags); }

BOOL CRegPage::OnQueryCancel() {
    // Only the active page asks, which avoids repeated questions. FALSE refuses the cancel and
    // keeps the wizard open.
    if (Sheet()->GetActivePage() != this)
        return FALSE;
    CRegCancelDlg confirm(Sheet());
    return confirm.DoModal() == 1;
}

void CRegionDlg::Activate(bool first) {
    Buttons(PSWIZB_BACK | PSWIZB_NEXT);
    if (!first)
        return;
    char market[kRegValueSize];
    Stored("USER", "MARKET", market);
    // Accepts exactly one digit from 1 to 3: "2" checks button 1026, while "12" or an empty value
    // checks none and just sets the focus.
    if (market[0] >= '1' && market[0] <= '3' && market[1] == 0)
        CheckRadioButton(m_hWnd, 1025, 1027, 1025 + (market[0] - '1'));
    else
        FocusItem(1025);
}

void CRegionDlg::Save() {
    int region = Chosen();
    // Happens when Back is pressed before a choice; the stored market and the sheet's region then
    // stay as they were.
    if (region == kRegionNone)
        return;
    // Stored 1-based, the form Activate expects: region 1 becomes "2".
    char market[2] = {static_cast<char>('1' + region), 0};
    RegWriteValue(Instance(), "USER", "MARKET", market);
    Sheet()->m_regionChosen = region;
}

// Only the method list and the stored fields are loaded once. The name, company and region layout
// are rebuilt on each entry, since the earlier pages may have changed them.
void CRegFirstDlg::Activate(bool first) {
    Buttons(PSWIZB_BACK | PSWIZB_NEXT);
    if (first) {
        RegFillCombo(Instance(), m_hWnd, 1014, IDS_LIST_METHOD, "");
        RegLoadPage(Instance(), m_hWnd);
    }
    char nameTemplate[64], given[kRegValueSize], middle[kRegValueSize], surname[kRegValueSize];
    char name[kRegValueSize], company[kRegValueSize];
    RegLoadString(Instance(), IDS_NAME_TEMPLATE, nameTemplate, sizeof nameTemplate);
    Stored("USER", "FNAME", given);
    Stored("USER", "MINIT", middle);
    Stored("USER", "LNAME", surname);
    RegBuildFullName(nameTemplate, given, middle, surname, RegAnsiLeadByte, name);
    // An empty result leaves the present text of 1002 in place.
    if (name[0])
        SetItemText(1002, name);
    Stored("USER", "COMPAN", company);
    SetItemText(1003, company);
    // For US and Canada the country field 1063 is hidden, because CheckNext fills it from the
    // postal code; elsewhere the user must enter it.
    bool us = Region() == kRegionUsCanada;
    ShowItem(1066, !us);
    ShowItem(1063, !us);
    ShowItem(1011, us);
    ShowItem(1067, us);
    for (int id : {1004, 1005, 1006})
        LimitText(id, us ? 30 : 40);
    LimitText(1008, us ? 2 : 20);
}

// Stops at the first failing field and puts the focus there. Besides checking, it tidies controls:
// it moves up a lone second address line, rewrites the postal code and fills in the country.
LRESULT CRegFirstDlg::CheckNext() {
    char first[kRegValueSize], second[kRegValueSize];
    Text(1005, first);
    Text(1006, second);
    if (first[0] == 0 && second[0] == 0)
        return Refuse(217, 1005);
    if (first[0] == 0) {
        SetItemText(1005, second);
        SetItemText(1006, "");
    }
    if (Empty(1007))
        return Refuse(222, 1007);
    if (Region() != kRegionUsCanada) {
        if (Empty(1063))
            return Refuse(211, 1063);
    } else {
        if (Chars(1004) > 30)
            return Refuse(331, 1004, true);
        for (int line : {1005, 1006})
            if (Chars(line) > 30)
                return Refuse(332, line, true);
        if (Chars(1008) >= 3)
            return Refuse(333, 1008, true);
        if (Empty(1008))
            return Refuse(223, 1008);
        char code[kRegValueSize], typed[kRegValueSize], country[8];
        Text(1009, code);
        if (code[0] == 0)
            return Refuse(220, 1009);
        // RegCheckPostalCodeText may alter code in place, so a copy of the typed text is kept and
        // the control is updated only if the two differ.
        strcpy(typed, code);
        if (!RegCheckPostalCodeText(code, country))
            return Refuse(221, 1009);
        if (strcmp(code, typed) != 0)
            SetItemText(1009, code);
        SetItemText(1063, country);
    }
    char method[kRegValueSize], phone[kRegValueSize], fax[kRegValueSize], mail[kRegValueSize];
    Text(1014, method);
    // The preferred method makes its own field mandatory: position 1 needs the phone, 2 the mail
    // address and 3 the fax. The others may stay empty.
    int position = RegMethodIndex(Instance(), IDS_LIST_METHOD, method);
    Text(1010, phone);
    if (!RegCheckPhone(phone))
        return Refuse(219, 1010);
    if (phone[0] == 0 && position == 1)
        return Refuse(212, 1010);
    Text(1012, fax);
    if (!RegCheckPhone(fax))
        return Refuse(219, 1012);
    if (fax[0] == 0 && position == 3)
        return Refuse(213, 1012);
    Text(1013, mail);
    if (mail[0] && (!strchr(mail, '@') || !strchr(mail, '.')))
        return Refuse(218, 1013);
    if (mail[0] == 0 && position == 2)
        return Refuse(214, 1013);
    return 0;
}

void CRegFirstDlg::Save() {
    char mail[kRegValueSize], method[kRegValueSize], position[4];
    Text(1013, mail);
    // Tested again because Back saves without going through CheckNext.
    bool validMail = mail[0] && strchr(mail, '@') && strchr(mail, '.');
    // Set before RegSavePage so that the page is stored with the box matching the address.
    CheckItem(1064, !validMail);
    RegSavePage(Instance(), m_hWnd);
    char name[kRegValueSize];
    Text(1002, name);
    RegWriteValue(Instance(), "USER", "NAME", name);
    RegWriteValue(Instance(), "USER", "NOEMAIL", validMail ? "0" : "1");
    Text(1014, method);
    snprintf(position, sizeof position, "%d", RegMethodIndex(Instance(), IDS_LIST_METHOD, method));
    RegWriteValue(Instance(), "USER", "METHOD", position);
}

void CRegMethod::Activate(bool) {
    // There is no Next button: the way forward is a picture button whose action succeeds.
    Buttons(PSWIZB_BACK);
    const int pictures[][2] = {{1047, IDB_INTERNET}, {1049, IDB_FAX}, {1050, IDB_MAIL}};
    for (const auto& picture : pictures) {
        HBITMAP bitmap = LoadBitmapA(Instance(), MAKEINTRESOURCEA(picture[1]));
        // BM_SETIMAGE returns the image it replaces. Each entry to the page loads new bitmaps, so
        // the earlier ones are deleted here or they would pile up.
        HBITMAP old = reinterpret_cast<HBITMAP>(
            SendMessageA(Item(picture[0]), BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
        if (old && old != bitmap)
            DeleteObject(old);
    }
    char path[MAX_PATH + 16];
    // Returns 0 on failure and the size needed if the buffer is too small, so both cases are
    // excluded before appending. The 16 spare bytes take the 12 characters of the file name and
    // the terminator.
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    HMODULE wininet = nullptr;
    if (length && length < MAX_PATH) {
        strcat(path, "\\Wininet.dll");
        // Loaded just to see whether it is present, and released at once; if it is not, the
        // Internet choice is hidden.
        wininet = LoadLibraryA(path);
    }
    if (wininet) {
        FreeLibrary(wininet);
    } else {
        ShowItem(1047, false);
        ShowItem(1055, false);
    }
}

// Handles clicks on the three picture buttons and returns FALSE for everything else, leaving that
// to the default processing.
BOOL CRegMethod::OnCommand(WPARAM wParam, LPARAM) {
    int id = LOWORD(wParam);
    if (HIWORD(wParam) != BN_CLICKED || (id != 1047 && id != 1049 && id != 1050))
        return FALSE;
    RegWriteProductValues(Instance());
    bool done = false;
    if (id == 1047) {
        CRegStatusDlg status;
        status.Create(IDD_STATUS, this);
        ShowWindow(status.m_hWnd, SW_SHOW);
        // Keeps the user from pressing wizard buttons while the exchange runs; only the status
        // window can be used.
        EnableWindow(Sheet()->m_hWnd, FALSE);
        done = RegSendInternet(Instance(), status.m_hWnd) != 0;
        // Must come before DestroyWindow: with its owner still disabled, Windows would activate
        // some other window instead of the wizard.
        EnableWindow(Sheet()->m_hWnd, TRUE);
        status.DestroyWindow();
        if (!done) {
            DWORD error = RegGetError();
            const char* server = RegGetServerMessage();
            // A cancel gets its own message. The server's text is shown if there is one and the
            // error is neither of the two excluded codes; otherwise the general failure message
            // appears.
            if (error == ERROR_CANCELLED)
                AfxMessageBox(IDS_INTERNET_CANCELLED, MB_OK | MB_ICONEXCLAMATION);
            else if (error != kRegErrorContentType && error != kRegErrorNoConnection && server[0])
                AfxMessageBox(server, MB_OK | MB_ICONEXCLAMATION);
            else
                AfxMessageBox(IDS_INTERNET_FAILED, MB_OK | MB_ICONEXCLAMATION);
        }
    } else if (id == 1049) {
        done = RegPrintForm(Instance(), AfxGetMainWindow(), kRegPrintFax, Region()) != 0;
    } else {
        done = RegPrintForm(Instance(), Sheet()->m_hWnd, kRegPrintMail, Region()) != 0;
    }
    // After a failure the page stays, so the user can retry or pick another method.
    if (done)
        Sheet()->ShowLastPage();
    return TRUE;
}

// Does all its work inside InitInstance, with the modal sheet providing the message loop.
class CRegApp : public CWinApp {
public:
    BOOL InitInstance() override {
        RegLoadString(m_hInstance, IDS_CAPTION, m_name, sizeof m_name);
        // Only the pointer is kept, so the text lives in a member that lasts as long as the
        // application object.
        m_pszAppName = m_name;
        if (!AfxSocketInit()) {
            AfxMessageBox(IDS_SOCKETS_FAILED, MB_OK | MB_ICONSTOP);
            return FALSE;
        }
        CRegSheet sheet;
        m_pMainWnd = &sheet;
        sheet.SetWizardMode();
        sheet.DoModal();
        // The sheet is a local variable, so the pointer is cleared before it goes out of scope.
        m_pMainWnd = nullptr;
        // FALSE ends the program without entering the main message loop, which is wanted even
        // after a completed wizard.
        return FALSE;
    }

private:
    char m_name[128] = "";
};

// Must be a global object: AfxWinMain takes no application argument and relies on it having been
// constructed beforehand.
CRegApp theApp;

}  // namespace

int EnrollMain(HINSTANCE instance) { return AfxWinMain(instance, GetCommandLineA(), SW_SHOWNORMAL); }
