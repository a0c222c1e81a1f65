// The wizard modules' pages: each page is a modal dialog of the module's
// resources with Next or Finish (1), Cancel (2) and Back (3), a picture
// (item 4) framed by the page, and one or two rules drawn across it. A
// press of 1, 2 or 3 disables all three, runs the page's transition and
// ends the dialog with what the transition answers; the module's page loop
// then runs the page the transition chose.
#pragma once

#include "Framework.h"

constexpr int32 kWizardNext = 1;
constexpr int32 kWizardCancel = 2;
constexpr int32 kWizardBack = 3;
constexpr int32 kWizardFinished = 999;   // a page ended the wizard with Finish

struct WizardRule {
    int16 fromX, fromY, toX, toY;   // dialog pixels
};

class WizardPage : public IKDMPlusDialog {
public:
    WizardPage(int32 pageId, bool firstPage, const char* name)
        : IKDMPlusDialog(gPluginRef, pageId, 0, name), firstPage_(firstPage) {}

    int32 Init() override;
    void Notify(NotifierRef notifier) override;

    // The page's rules, drawn in the shadow colour before the default drawing.
    virtual int32 Rules(WizardRule rules[2]) const = 0;

protected:
    // The page's own set-up, after the frame and the buttons.
    virtual void PageInit() {}
    // Button 1, 2 or 3 was pressed: the id the dialog ends with.
    virtual int32 Transition(int32 button) = 0;
    // Any other item's notification (default: the dialog manager's handling).
    virtual void PageNotify(KDMItemRef item, NotifierRef notifier);

    KDMItemRef Item(int32 id) const { return sKdmDialog->GetItem(dialog_, id); }
    void Enable(int32 id, bool on) const;
    void Show(int32 id, bool on) const;
    void SetText(int32 id, const char* text) const;
    bool Checked(int32 id) const;

private:
    bool firstPage_;
};

// Runs pages until one ends with Cancel (2), Finish (999) or an answer that
// is no page move (a dialog the manager could not run): that answer.
// runPage runs the current page and answers how it ended.
int32 RunWizardPages(int32 (*runPage)(void* context), void* context);
