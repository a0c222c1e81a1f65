// Fit image: the current document resized, keeping its proportions, so that
// one side ends on the box and the other within it.

#include "Framework.h"
#include "resource.h"

namespace {

// ---- parameters ------------------------------------------------------------------
constexpr int32 kDefaultBox = 256;     // pixels, both sides
// Limits the two dialog fields. A box read from a descriptor does not pass through SetField;
// FitToBounds checks it just for being at least 1.
constexpr int32 kLargestBox = 30000;

// The 256 x 256 box is what ReadParameters falls back to when a descriptor cannot be read;
// otherwise Prepare has put the document's own size here.
struct ClampsizeParams {
    int32 width = kDefaultBox;
    int32 height = kDefaultBox;
};

const SuiteRequest kSuites[] = {
    SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_ACTION,
    SUITE_ROW_KDM_BASIC, SUITE_ROW_KDM_DIALOG, SUITE_ROW_KDM_ITEM, SUITE_ROW_KDM_NOTIFIER,
    SUITE_ROW_KDM_LIST, SUITE_ROW_KDM_ENTRY, SUITE_ROW_KDM_TRACKER, SUITE_ROW_UIHOOKS, SUITE_ROW_HANDLE,
};
static_assert(sizeof kSuites / sizeof kSuites[0] == 13, "clampsize acquires 13 suites");

// ---- the dialog ----------------------------------------------------------------------
class MainDialog : public IKDMPlusDialog {
public:
    MainDialog(ClampsizeParams& params) : IKDMPlusDialog(gPluginRef, IDD_CLAMPSIZE, 0), params_(params) {}

    int32 Init() override
    {
        SetField(IDC_BOX_WIDTH, params_.width);
        SetField(IDC_BOX_HEIGHT, params_.height);
        return 0;
    }

    void Notify(NotifierRef notifier) override
    {
        // Item 1 is OK. The fields are read before the base class handles the notification, so
        // params_ holds the typed box by the time the dialog can close. Other items, Cancel among
        // them, leave params_ as it was.
        KDMItemRef item = sKdmNotifier->GetItem(notifier);
        if (item && sKdmItem->GetId(item) == 1) {
            ReadField(IDC_BOX_WIDTH, params_.width);
            ReadField(IDC_BOX_HEIGHT, params_.height);
        }
        IKDMPlusDialog::Notify(notifier);
    }

private:
    // A whole-number field of 1..30000.
    void SetField(int32 id, int32 value) { SetWholeField(sKdmDialog->GetItem(dialog_, id), 1, kLargestBox, value); }

    void ReadField(int32 id, int32& value)
    {
        if (KDMItemRef item = sKdmDialog->GetItem(dialog_, id))
            value = sKdmItem->GetInteger(item);
    }

    ClampsizeParams& params_;
};

// ---- the run ---------------------------------------------------------------------------

class Clampsize : public AutomationModule {
public:
    // The box starts as the document's own size, so the dialog shows it.
    OSErr Prepare() override
    {
        params_.width = 0;
        DocumentInfo info;
        const OSErr err = GetDocumentInfo(info);
        if (err != 0)
            return err;
        params_.width = info.width;
        params_.height = info.height;
        return 0;
    }

    OSErr ReadParameters(PIActionDescriptor descriptor) override
    {
        // With no descriptor the size set by Prepare stays in params_, and the dialog opens on it.
        if (!descriptor)
            return -1;
        OSType unit = 0;
        double width = 0, height = 0;
        OSErr err = sDescriptor->GetUnitFloat(descriptor, keyWidth, &unit, &width);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(descriptor, keyHeight, &unit, &height);
        if (err != 0) {
            // Both sides go back to the default together, even when just the height failed, so no
            // half-read box is left.
            params_ = ClampsizeParams();
            return err;
        }
        params_.width = Truncated(width);
        params_.height = Truncated(height);
        return 0;
    }

    int32 RunDialog() override
    {
        MainDialog dialog(params_);
        return dialog.RunModalDialog();
    }

    OSErr Work() override { return FitToBounds(); }

    OSErr WriteParameters(PIActionDescriptor* descriptor) override
    {
        // Records the box, not the fitted size, so that playing the step on another document fits
        // that one afresh. The caller's pointer is set only once the descriptor was built without
        // error, and Release gives it up to the caller.
        EventDescriptor d;
        d.UnitFloat(keyWidth, unitPixels, params_.width).UnitFloat(keyHeight, unitPixels, params_.height);
        if (d.error() != 0)
            return d.error();
        *descriptor = d.Release();
        return 0;
    }

private:
    // Toward zero, inside the int32 range.
    static int32 Truncated(double value)
    {
        // Written as a negated comparison so that NaN lands here too and becomes 0. The range is
        // tested before the cast because casting an out-of-range double to int32 is undefined.
        if (!(value > -2147483648.0))
            return value < 0 ? INT32_MIN : 0;
        return value < 2147483647.0 ? (int32)value : INT32_MAX;
    }

    OSErr FitToBounds()
    {
        DocumentInfo info;
        const OSErr err = GetDocumentInfo(info);
        if (err != 0)
            return err;
        const int32 w = info.width, h = info.height;
        if (w < 1 || h < 1 || params_.width < 1 || params_.height < 1)
            return -1;
        // The width is tried first: 1000 x 600 in a 256 x 256 box has ratio 1.667, so the height
        // is 153.6, cut to 153, and fits. For 500 x 1000 the height would be 512, so the box
        // height 256 takes over and the width becomes 128.
        const double ratio = (double)w / h;
        int32 newWidth = params_.width;
        int32 newHeight = (int32)(params_.width / ratio);
        if (params_.height < newHeight) {
            newHeight = params_.height;
            newWidth = (int32)(ratio * params_.height);
        }
        // A thin image truncates its short side to 0: it keeps one pixel.
        if (newWidth < 1)
            newWidth = 1;
        if (newHeight < 1)
            newHeight = 1;
        EventDescriptor d;
        d.UnitFloat(keyWidth, unitPixels, newWidth).UnitFloat(keyHeight, unitPixels, newHeight);
        return PlayEvent(eventImageSize, &d, playDialogDefault);
    }

    ClampsizeParams params_;
};

}  // namespace

AUTOMATION_ENTRYPOINT(kSuites, IDD_ABOUT, Clampsize)
