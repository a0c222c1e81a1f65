/*
 * Runs a wizard page as a dialog and repeats pages until one ends with something other than a
 * move. Set-up frames the picture, installs the drawing callback and then lets the page add its
 * own part. A press of a navigation button ends the dialog with the page's transition, while other
 * notifications go to the page's own handler. The item helpers skip an id the dialog does not
 * have.
 */
#include "Wizard.h"

namespace {

constexpr int32 kPictureItem = 4;
constexpr int32 kFrameMargin = 2;   // pixels around the picture

void PIAPI WizardDrawProc(KDMDialogRef dialog, KDMDrawerRef drawer)
{
    // The stored pointer is taken as the base class first, then cast down, so this callback may
    // serve only WizardPage dialogs.
    WizardPage* page = (WizardPage*)static_cast<IKDMPlusDialog*>(sKdmDialog->GetUserData(dialog));
    if (page) {
        WizardRule rules[2];
        const int32 count = page->Rules(rules);
        for (int32 i = 0; i < count; ++i) {
            sKdmDrawer->SetColour(drawer, kdmColourShadow);
            const KDMPoint from = {rules[i].fromX, rules[i].fromY}, to = {rules[i].toX, rules[i].toY};
            sKdmDrawer->DrawLine(drawer, &from, &to);
        }
    }
    sKdmDialog->DefaultDraw(dialog, drawer);
}

}  // namespace

int32 WizardPage::Init()
{
    if (KDMItemRef picture = Item(kPictureItem)) {
        KDMRect r;
        sKdmItem->GetBounds(picture, &r);
        r.left -= kFrameMargin, r.top -= kFrameMargin, r.right += kFrameMargin, r.bottom += kFrameMargin;
        sKdmItem->Create(dialog_, 0, "KDM Frame Type", &r, 0, 0);
    }
    sKdmDialog->SetDrawProc(dialog_, WizardDrawProc);
    // Back is set before PageInit, so a page can still override it there.
    Enable(kWizardBack, !firstPage_);
    PageInit();
    sKdmDialog->SetInitialFocus(dialog_, 1);
    return 0;
}

void WizardPage::Notify(NotifierRef notifier)
{
    KDMItemRef item = sKdmNotifier->GetItem(notifier);
    const int32 id = item ? sKdmItem->GetId(item) : 0;
    if (item && (id == kWizardNext || id == kWizardCancel || id == kWizardBack) &&
        sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
        // All three go off before Transition runs, so the page is not left open to a second press
        // meanwhile.
        Enable(kWizardNext, false);
        Enable(kWizardCancel, false);
        Enable(kWizardBack, false);
        sKdmDialog->EndWithResult(dialog_, Transition(id));
        return;
    }
    PageNotify(item, notifier);
}

void WizardPage::PageNotify(KDMItemRef, NotifierRef notifier) { IKDMPlusDialog::Notify(notifier); }

void WizardPage::Enable(int32 id, bool on) const
{
    if (KDMItemRef item = Item(id))
        sKdmItem->Enable(item, on ? 1 : 0);
}

void WizardPage::Show(int32 id, bool on) const
{
    if (KDMItemRef item = Item(id))
        sKdmItem->Show(item, on ? 1 : 0);
}

void WizardPage::SetText(int32 id, const char* text) const
{
    if (KDMItemRef item = Item(id))
        sKdmItem->SetText(item, text);
}

bool WizardPage::Checked(int32 id) const
{
    KDMItemRef item = Item(id);
    return item && sKdmItem->GetBoolean(item);
}

int32 RunWizardPages(int32 (*runPage)(void* context), void* context)
{
    for (;;) {
        const int32 ended = runPage(context);
        // The loop passes no page number: runPage has to find the current page through context.
        if (ended != kWizardNext && ended != kWizardBack)
            return ended;
    }
}
