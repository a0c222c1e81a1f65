// Contact sheet: every plain file of a folder opened in the host, shrunk to
// a thumbnail and pasted into the next cell of a grid on a new document, a
// new document begun whenever the grid is full. All of it host events.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "Framework.h"
#include "ProofsheetLayout.h"
#include "hostapi/SupportLibrary.h"
#include "resource.h"

namespace {

const SuiteRequest kSuites[] = {
    SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_ACTION,
    SUITE_ROW_KDM_BASIC, SUITE_ROW_KDM_DIALOG, SUITE_ROW_KDM_ITEM, SUITE_ROW_KDM_NOTIFIER,
    SUITE_ROW_KDM_LIST, SUITE_ROW_KDM_ENTRY, SUITE_ROW_KDM_TRACKER, SUITE_ROW_KDM_DRAWER,
    SUITE_ROW_UIHOOKS, SUITE_ROW_HANDLE,
};
// A row added to or taken from the table must be matched here, or the build stops.
static_assert(sizeof kSuites / sizeof kSuites[0] == 14, "proofsheet acquires 14 suites");

// Goes with every event played below, so the host does not stop for its own dialogs on each file
// of a long folder.
constexpr int32 kDialogOption = playDialogSilent;

constexpr OSType keyFolder = FourCC("InpD");
constexpr OSType keyRowOrder = FourCC("RowO");
constexpr OSType keyColumns = FourCC("Cols");
constexpr OSType keyRows = FourCC("Rows");

// The numbers are the positions in the dialog's mode list: 0 grey, 1 RGB, 2 CMYK, 3 Lab. Reading
// and writing the parameters use the same numbering, so a change has to be made in all three
// places. Other numbers give RGB.
OSType ModeClass(int32 mode)
{
    return mode == 0 ? modeGrey : mode == 2 ? modeCMYK : mode == 3 ? modeLab : modeRGB;
}

// ---- files of the folder -------------------------------------------------------------
class FileIterator {
public:
    // Only copies the folder; the search starts with the first Next. The folder must end in a
    // backslash, because pattern and paths are made by appending to it.
    explicit FileIterator(const char* folder) : done_(0), find_(INVALID_HANDLE_VALUE)
    {
        snprintf(folder_, sizeof folder_, "%s", folder);
    }
    virtual ~FileIterator()
    {
        if (find_ != INVALID_HANDLE_VALUE)
            FindClose(find_);
    }
    // The next plain file's path; false when there is none.
    bool Next(char* path, size_t size)
    {
        WIN32_FIND_DATAA found;
        // done_ stays set once the search has ended or could not start, so further calls return
        // false without searching the folder again.
        while (!done_) {
            // FindFirstFileA both opens the search and delivers an entry, so the first call and
            // the later ones meet at the same directory test below.
            if (find_ == INVALID_HANDLE_VALUE) {
                char pattern[sizeof folder_ + 8];
                snprintf(pattern, sizeof pattern, "%s*.*", folder_);
                find_ = FindFirstFileA(pattern, &found);
                if (find_ == INVALID_HANDLE_VALUE) {
                    done_ = 1;
                    return false;
                }
            } else if (!FindNextFileA(find_, &found)) {
                done_ = 1;
                return false;
            }
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;   // ".", ".." and folders
            // snprintf returns the length it needed, so a path that does not fit is passed over
            // instead of being returned cut short. With the caller's 600 bytes, 300 characters of
            // folder and a name of up to 259 do fit.
            if (snprintf(path, size, "%s%s", folder_, found.cFileName) < (int)size)
                return true;
        }
        return false;
    }

private:
    char folder_[301];
    uint8 done_;
    HANDLE find_;
};

// ---- the dialog -------------------------------------------------------------------------
enum : int32 {
    itemOK = 1, itemCancel = 2, itemChoose = 5, itemFolder = 6, itemPageWidth = 10, itemWidthUnit = 11,
    itemPageHeight = 13, itemHeightUnit = 14, itemResolution = 16, itemResolutionUnit = 17, itemMode = 19,
    itemRowByRow = 20, itemColumnByColumn = 21, itemColumns = 25, itemRows = 27, itemLayout = 28,
    itemThumbnailWidth = 32, itemThumbnailWidthUnit = 33, itemThumbnailHeight = 35, itemThumbnailHeightUnit = 36,
};
constexpr int32 kStringList = 16000;        // index n: string 16000 + n
constexpr int32 kChooseFolderString = IDS_CHOOSE_FOLDER - kStringList;
constexpr int32 kMaskBits = 0x80 | 0x800000;
constexpr double kFewestPixels = 100, kMostPixels = 29000;   // page sides
// Compared with a thumbnail side in the current unit: it refuses zero and negative sides, which
// arise when the gaps leave no room for the cells.
constexpr double kSmallestThumbnail = 0.00001;
constexpr int32 kPreviewMargin = 10;        // pixels inside item 28 on each side

class MainDialog;
// Declared ahead because the static procedures inside the class call it. Its definition has to
// follow the class, since the downcast needs the complete type.
MainDialog* DialogObject(KDMDialogRef dialog);

class MainDialog : public IKDMPlusDialog {
public:
    // The dialog holds a reference, not a copy: what is read from the fields goes straight into
    // the module's own parameters.
    explicit MainDialog(ProofsheetParams& params) : IKDMPlusDialog(gPluginRef, IDD_PROOFSHEET, 0), params_(params) {}

    int32 Init() override
    {
        // The new bits are added to the mask the dialog already has, so its other settings are
        // kept.
        sKdmDialog->SetMask(dialog_, sKdmDialog->GetMask(dialog_) | kMaskBits);
        sKdmDialog->SetTrackProc(dialog_, ResetLabelTrackProc);
        sKdmDialog->SetDrawProc(dialog_, LayoutPreviewProc);
        if (KDMItemRef folder = Item(itemFolder))
            sKdmItem->SetFont(folder, kdmFontSmall);
        // The lists are filled before RefreshDialog at the end, which selects entries in them by
        // index.
        FillList(itemMode, IDM_MODES);
        FillList(itemResolutionUnit, IDM_RESOLUTION_UNITS);
        FillList(itemWidthUnit, IDM_WIDTH_UNITS);
        FillList(itemHeightUnit, IDM_WIDTH_UNITS);
        for (int32 id : {itemResolution, itemPageWidth, itemPageHeight, itemColumns, itemRows})
            if (KDMItemRef field = Item(id))
                sKdmItem->SetTrackProc(field, FieldTrackProc);
        // The dialog's draw procedure paints the layout where item 28 is.
        if (KDMItemRef layout = Item(itemLayout))
            sKdmItem->SetDrawProc(layout, EmptyDrawProc);

        // The host's ruler unit, through the unit changes so lengths read
        // in pixels show converted.
        OSType ruler = 0;
        // If the ruler unit cannot be read, the units stay as they are. Any ruler other than
        // inches or centimetres shows the page in pixels and leaves the resolution unit alone.
        if (GetRulerUnits(ruler) == 0) {
            if (ruler == rulerInches) {
                ChangeResolutionUnit(params_, perInch);
                ChangeWidthUnit(params_, widthInches);
            } else if (ruler == rulerCentimetres) {
                ChangeResolutionUnit(params_, perCentimetre);
                ChangeWidthUnit(params_, widthCentimetres);
            } else {
                ChangeWidthUnit(params_, widthPixels);
            }
        }
        RefreshDialog();
        return 0;
    }

    void Notify(NotifierRef notifier) override
    {
        // A notifier without an item gets id 0, which matches none of the item branches and falls
        // through to the base class.
        KDMItemRef item = sKdmNotifier->GetItem(notifier);
        const int32 id = item ? sKdmItem->GetId(item) : 0;
        // Tested before the ids because it can come from any number field. Page, layout and
        // thumbnail sizes are brought up to date, but the fields themselves are not rewritten
        // here.
        if (sKdmNotifier->IsType(notifier, KDMNumberOutOfBoundsNotifier)) {
            ReadItems();
            RedrawLayout();
            RefreshThumbnailSizes();
        } else if (id == itemResolution && sKdmNotifier->IsType(notifier, KDMUserChangedNotifier)) {
            // A new resolution changes more than its own field: in inches or centimetres the
            // permitted page range depends on it, so the whole dialog is refreshed.
            ReadItems();
            RefreshDialog();
        } else if (id == itemMode) {
            const int32 mode = SelectedIndex(itemMode);
            if (mode >= 0)
                params_.mode = mode;
        } else if (id == itemWidthUnit || id == itemHeightUnit) {
            // Both unit lists stand for the one widthUnit. Whichever was changed, RefreshDialog
            // then sets the other to match.
            const int32 unit = SelectedIndex(id);
            if (unit >= widthInches && unit <= widthPixels)
                ChangeWidthUnit(params_, unit);
            RefreshDialog();
        } else if (id == itemResolutionUnit) {
            const int32 unit = SelectedIndex(id);
            if (unit == perInch || unit == perCentimetre)
                ChangeResolutionUnit(params_, unit);
            RefreshDialog();
        } else if (id == itemRowByRow || id == itemColumnByColumn) {
            // The two buttons exclude each other, so reading one of them settles the order. The
            // preview needs no redraw, as it looks the same for both orders.
            if (KDMItemRef rowByRow = Item(itemRowByRow))
                params_.rowByRow = sKdmItem->GetBoolean(rowByRow) ? 1 : 0;
        } else if (id == itemChoose) {
            ChooseSourceFolder();
        } else if (id == itemOK) {
            // The fields as they stand now (a pasted number notifies no
            // key), so that no layout of no cells goes to the run.
            ReadItems();
            // Returning here skips the base class's handling of OK, and the parameters keep the
            // unit the dialog shows.
            if (!Validate())
                return;   // the dialog stays open
            ChangeWidthUnit(params_, widthPixels);
        }
        IKDMPlusDialog::Notify(notifier);
    }

private:
    // Can return null, which is why callers in this class test the result before using it.
    KDMItemRef Item(int32 id) const { return sKdmDialog->GetItem(dialog_, id); }

    void FillList(int32 id, int32 menuId) { FillListFromMenu(dialog_, id, menuId); }
    void SelectIndex(int32 id, int32 index) { SelectListIndex(dialog_, id, index); }
    int32 SelectedIndex(int32 id) { return SelectedListIndex(dialog_, id); }

    // A number field of places decimals and its range.
    void SetNumber(int32 id, int32 places, double low, double high, double value)
    {
        SetNumberField(Item(id), places, low, high, value);
    }

    void SetWhole(int32 id, int32 low, int32 high, int32 value) { SetWholeField(Item(id), low, high, value); }

    void SetString(int32 id, int32 index)
    {
        KDMItemRef item = Item(id);
        if (!item)
            return;
        char text[64];
        sKdmBasic->GetIndexedString((KDMPluginRef)plugin_, kStringList, index, text, sizeof text);
        sKdmItem->SetText(item, text);
    }

    void RefreshFolder()
    {
        if (KDMItemRef item = Item(itemFolder)) {
            // The text starts empty, so a folder that has not been chosen, or was not found,
            // clears the field.
            char shown[kPathCharacters + 8] = "";
            if (params_.folderChosen)
                AbbreviateFolderPath(params_.folder, shown, sizeof shown);
            sKdmItem->SetText(item, shown);
        }
    }

    // A thumbnail side as the dialog shows it: 0 for a layout of no cells
    // or one that does not fit the page.
    static double ShownThumbnail(const ProofsheetParams& p, double side, double page)
    {
        // The thumbnail and the page are in the same unit, so they compare directly. A side that
        // is not a number also shows as 0, since every comparison with it is false.
        return p.valid && side > 0 && side < page && side < kMostPixels ? side : 0;
    }

    void RefreshThumbnailSizes()
    {
        const int32 places = params_.widthUnit == widthPixels ? 0 : 3;
        for (int32 id : {itemThumbnailWidth, itemThumbnailHeight}) {
            KDMItemRef item = Item(id);
            if (!item)
                continue;
            const bool width = id == itemThumbnailWidth;
            sKdmItem->SetPrecision(item, places);
            sKdmItem->SetFloat(item, ShownThumbnail(params_, width ? params_.thumbnailWidth : params_.thumbnailHeight,
                                                    width ? params_.pageWidth : params_.pageHeight));
        }
    }

    // Writes all parameters into the items, with the range of each number field. It rewrites the
    // fields, so it must not run while a number is being typed; FieldTrackProc refreshes only the
    // thumbnail sizes and the preview.
    void RefreshDialog()
    {
        RefreshFolder();
        SelectIndex(itemMode, params_.mode);
        SelectIndex(itemResolutionUnit, params_.resolutionUnit);
        SelectIndex(itemWidthUnit, params_.widthUnit);
        SelectIndex(itemHeightUnit, params_.widthUnit);
        const bool perCm = params_.resolutionUnit == perCentimetre;
        // The limits are 35 to 1200 per inch, which become about 13.78 to 472.44 per centimetre.
        SetNumber(itemResolution, 3, perCm ? 35 / 2.54 : 35, perCm ? 1200 / 2.54 : 1200, params_.resolution);
        if (params_.widthUnit == widthPixels) {
            // Pixels are shown rounded up, 850.4 as 851. ReadItems passes the matching flag to
            // ReadNumber, so a field nobody touched does not turn 850.4 into 851.
            SetNumber(itemPageWidth, 0, kFewestPixels, kMostPixels, ceil(params_.pageWidth));
            SetNumber(itemPageHeight, 0, kFewestPixels, kMostPixels, ceil(params_.pageHeight));
        } else {
            // The pixel range in the width unit (pixels per unit at the
            // resolution in either of its units).
            const double perUnit = LengthInPixels(params_, 1);
            SetNumber(itemPageWidth, 3, kFewestPixels / perUnit, kMostPixels / perUnit, params_.pageWidth);
            SetNumber(itemPageHeight, 3, kFewestPixels / perUnit, kMostPixels / perUnit, params_.pageHeight);
        }
        SetWhole(itemColumns, 1, kMostCells, params_.columns);
        SetWhole(itemRows, 1, kMostCells, params_.rows);
        RefreshThumbnailSizes();
        // Relies on the unit strings following IDS_INCHES in the same order as the values of
        // widthUnit.
        const int32 unitString = IDS_INCHES - kStringList + params_.widthUnit;
        SetString(itemThumbnailWidthUnit, unitString);
        SetString(itemThumbnailHeightUnit, unitString);
        if (KDMItemRef rowByRow = Item(itemRowByRow))
            sKdmItem->SetBoolean(rowByRow, params_.rowByRow != 0);
        if (KDMItemRef columnByColumn = Item(itemColumnByColumn))
            sKdmItem->SetBoolean(columnByColumn, params_.rowByRow == 0);
        RedrawLayout();
    }

    // The fields, lists and buttons into the parameters; then UpdateLayout.
    void ReadItems()
    {
        // The units are not read from their lists here. They change through ChangeWidthUnit and
        // ChangeResolutionUnit, which convert the lengths; setting a unit alone would give the
        // same number another size.
        const bool pixels = params_.widthUnit == widthPixels;
        ReadNumber(itemPageWidth, pixels ? 0 : 3, pixels, params_.pageWidth);
        ReadNumber(itemPageHeight, pixels ? 0 : 3, pixels, params_.pageHeight);
        ReadNumber(itemResolution, 3, false, params_.resolution);
        if (KDMItemRef item = Item(itemColumns))
            params_.columns = sKdmItem->GetInteger(item);
        if (KDMItemRef item = Item(itemRows))
            params_.rows = sKdmItem->GetInteger(item);
        const int32 mode = SelectedIndex(itemMode);
        // A negative index means nothing is selected, and the mode keeps its value.
        if (mode >= 0)
            params_.mode = mode;
        if (KDMItemRef item = Item(itemRowByRow))
            params_.rowByRow = sKdmItem->GetBoolean(item) ? 1 : 0;
        // The thumbnail sizes, gaps and valid flag used by the preview and by Validate come from
        // this call, so it must follow all the reads.
        UpdateLayout(params_);
    }

    // A number field into value, unless it still shows value as the dialog
    // wrote it (rounded to places, or up to a whole number): an unchanged
    // 28.346 per centimetre stays 72 per inch, not 71.99884.
    void ReadNumber(int32 id, int32 places, bool roundedUp, double& value)
    {
        KDMItemRef item = Item(id);
        if (!item)
            return;
        const double read = sKdmItem->GetFloat(item);
        const double scale = pow(10.0, places);
        const double shown = roundedUp ? ceil(value) : floor(value * scale + 0.5) / scale;
        // The tolerance is a thousandth of half the last shown place. With 3 places it is
        // 0.0000005: a stored 28.3465 is shown as 28.347, and reading 28.347 leaves the stored
        // value alone, while a typed 28.348 differs by 0.001 and is taken.
        if (fabs(read - shown) > 0.5 / scale / 1000)
            value = read;
    }

    // Only marks the item's rectangle as needing paint. The drawing itself is done in
    // LayoutPreviewProc when the dialog is next painted, with the parameters as they are then.
    void RedrawLayout()
    {
        KDMItemRef layout = Item(itemLayout);
        if (!layout)
            return;
        KDMRect bounds;
        sKdmItem->GetBounds(layout, &bounds);
        sKdmDialog->InvalidateRect(dialog_, &bounds);
    }

    // The alert of string index, then the field to mend active with its
    // text selected.
    void Refuse(int32 index, int32 field)
    {
        ShowIndexedAlert(index, true);
        // Field 0 means there is no field to mend, as for a missing folder, which is set with a
        // button.
        if (field)
            ActivateAndSelect(dialog_, field);
    }

    // Works on the last UpdateLayout, so ReadItems has to run first. The first failure ends the
    // checks, and the user sees one alert at a time.
    bool Validate()
    {
        if (params_.thumbnailWidth < kSmallestThumbnail) {
            Refuse(IDS_BAD_THUMB_WIDTH - kStringList, itemColumns);
            return false;
        }
        if (params_.thumbnailHeight < kSmallestThumbnail) {
            Refuse(IDS_BAD_THUMB_HEIGHT - kStringList, itemRows);
            return false;
        }
        if (!params_.folderChosen) {
            Refuse(IDS_NO_FOLDER - kStringList, 0);
            return false;
        }
        return true;
    }

    void ChooseSourceFolder()
    {
        char prompt[128];
        sKdmBasic->GetIndexedString((KDMPluginRef)plugin_, kStringList, kChooseFolderString, prompt, sizeof prompt);
        char path[kKDMPathSize + 1];
        // The buffer goes in with the present folder and comes back with the chosen one.
        // Cancelling returns before the parameters are touched.
        snprintf(path, kKDMPathSize, "%s", params_.folder);
        if (!sKdmBasic->ChooseFolder(prompt, 0, path))
            return;
        path[kKDMPathSize - 1] = 0;
        const size_t length = strlen(path);
        // An empty path is turned away because the next statement looks at the character before
        // its end.
        if (length == 0)
            return;
        // Files are named folder + name: the folder ends in a backslash.
        snprintf(params_.folder, sizeof params_.folder, "%s%s", path, path[length - 1] == '\\' ? "" : "\\");
        params_.folderChosen = 1;
        RefreshFolder();
    }

    // A typed key changes the number of a field: the layout follows at once.
    static void PIAPI FieldTrackProc(KDMItemRef item, KDMTrackerRef tracker)
    {
        MainDialog* self = DialogObject(sKdmItem->GetDialog(item));
        // Anything but a key in a field goes to the default handling. That includes a field whose
        // dialog object cannot be found.
        if (!self || sKdmTracker->GetAction(tracker) != kdmTrackKeyInField) {
            sKdmItem->DefaultTrack(item, tracker);
            return;
        }
        double before = 0, value = 0;
        // The number is read before and after the default handling, which is what puts the key
        // into the text. Typing a point after "10" still reads as 10 and changes nothing; emptying
        // the field gives no number, and the last layout stays.
        const bool had = FieldNumber(item, before);
        sKdmItem->DefaultTrack(item, tracker);
        if (!FieldNumber(item, value) || (had && value == before))
            return;   // no number (yet), or the same one: the layout stays
        // The values go in without a range check, because half a number such as the 1 of 1200 is
        // normal while typing. UpdateLayout and the drawing have to cope with a layout that is not
        // valid.
        ProofsheetParams& p = self->params_;
        switch (sKdmItem->GetId(item)) {
        case itemPageWidth: p.pageWidth = value; break;
        case itemPageHeight: p.pageHeight = value; break;
        case itemResolution: p.resolution = value; break;
        case itemColumns: p.columns = WholeNumber(value); break;
        case itemRows: p.rows = WholeNumber(value); break;
        default: return;
        }
        UpdateLayout(p);
        self->RefreshThumbnailSizes();
        self->RedrawLayout();
    }

    static bool FieldNumber(KDMItemRef item, double& value)
    {
        char text[64];
        sKdmItem->GetText(item, text, sizeof text);
        char* end = nullptr;
        value = strtod(text, &end);
        // strtod leaves end at the start when it found no number. Text after a number is ignored,
        // so "12x" reads as 12.
        return end != text;
    }

    // Toward zero, kept inside the range a count can take.
    static int32 WholeNumber(double value)
    {
        // The bounds are tested before the cast, since converting a double beyond the range of
        // int32 is undefined. 3.9 gives 3, and 5e9 gives 1000000.
        return value > 1e6 ? 1000000 : value < -1e6 ? -1000000 : (int32)value;
    }

    // Alt turns Cancel into Reset while it is held.
    static void PIAPI ResetLabelTrackProc(KDMDialogRef dialog, KDMTrackerRef tracker)
    {
        // Only the label is changed here; the key still goes on to the default handling, as every
        // other action does.
        const int32 action = sKdmTracker->GetAction(tracker);
        if (action == kdmTrackAltDown || action == kdmTrackAltUp)
            if (KDMItemRef cancel = sKdmDialog->GetItem(dialog, itemCancel))
                sKdmItem->SetText(cancel, action == kdmTrackAltDown ? "Reset" : "Cancel");
        sKdmDialog->DefaultTrack(dialog, tracker);
    }

    // Leaves the item without any drawing of its own. The preview is painted before the dialog's
    // default drawing, which could otherwise cover it.
    static void PIAPI EmptyDrawProc(KDMItemRef, KDMDrawerRef) {}

    // The page fitted into item 28 less its margin, centred, with a
    // rectangle per cell's thumbnail; only the outline for a layout of no cells.
    static void PIAPI LayoutPreviewProc(KDMDialogRef dialog, KDMDrawerRef drawer)
    {
        // Without a dialog object or item 28 the preview is left out, but the default drawing
        // still has to run for the other items.
        MainDialog* self = DialogObject(dialog);
        KDMItemRef layout = self ? sKdmDialog->GetItem(dialog, itemLayout) : nullptr;
        if (layout)
            self->DrawLayout(layout, drawer);
        sKdmDialog->DefaultDraw(dialog, drawer);
    }

    void DrawLayout(KDMItemRef layout, KDMDrawerRef drawer)
    {
        const ProofsheetParams& p = params_;
        // Written as a negated comparison so that a value that is not a number is turned away too,
        // before the divisions below.
        if (!(p.pageWidth > 0) || !(p.pageHeight > 0))
            return;   // no page to fit
        KDMRect bounds;
        sKdmItem->GetBounds(layout, &bounds);
        const double areaWidth = bounds.right - bounds.left - 2 * kPreviewMargin;
        const double areaHeight = bounds.bottom - bounds.top - 2 * kPreviewMargin;
        if (!(areaWidth > 0) || !(areaHeight > 0))
            return;
        // Fits the width first and falls back to the height. In an area of 200 by 200, a page of
        // 850 by 1100 would be 258.8 high, so it is drawn 200 high and 154.5 wide, moved in by 22
        // pixels to the centre.
        double drawnWidth = areaWidth, drawnHeight = areaWidth * p.pageHeight / p.pageWidth;
        if (drawnHeight > areaHeight) {
            drawnHeight = areaHeight;
            drawnWidth = areaHeight * p.pageWidth / p.pageHeight;
        }
        const int32 left = bounds.left + kPreviewMargin + (int32)((areaWidth - drawnWidth) / 2);
        const int32 top = bounds.top + kPreviewMargin + (int32)((areaHeight - drawnHeight) / 2);
        const KDMRect page{left, top, left + (int32)drawnWidth, top + (int32)drawnHeight};
        const bool seen = page.right - page.left > 10 && page.bottom - page.top > 10;
        const double scale = drawnWidth / p.pageWidth;
        const double cellWidth = p.thumbnailWidth * scale, cellHeight = p.thumbnailHeight * scale;
        const double gapX = p.horizontalGap * scale, gapY = p.verticalGap * scale;

        const int32 colour = sKdmDrawer->GetColour(drawer);
        if (p.valid) {
            sKdmDrawer->SetColour(drawer, kdmColourWhite);
            sKdmDrawer->FillRect(drawer, &page);
            sKdmDrawer->SetColour(drawer, kdmColourShadow);
            if (seen) {
                // Cells under 2 pixels or gaps under 1 would run together, so the page is filled
                // as one block. This also keeps the loops from drawing more cells than the preview
                // has room for.
                if (cellWidth >= 2 && cellHeight >= 2 && gapX >= 1 && gapY >= 1) {
                    for (int32 row = 0; row < p.rows; ++row)
                        for (int32 column = 0; column < p.columns; ++column) {
                            // Half a gap comes before the first cell and a whole one between
                            // cells, the same spacing BuildProofsheet gives the pasted layers.
                            const int32 x = (int32)(column * (cellWidth + gapX) + gapX / 2) + page.left;
                            const int32 y = (int32)(row * (cellHeight + gapY) + gapY / 2) + page.top;
                            const KDMRect cell{x, y, x + (int32)cellWidth, y + (int32)cellHeight};
                            sKdmDrawer->FillRect(drawer, &cell);
                        }
                } else {
                    const KDMRect inside{page.left, page.top, page.right - 1, page.bottom - 1};
                    sKdmDrawer->FillRect(drawer, &inside);
                }
            }
        }
        if (seen) {
            sKdmDrawer->SetColour(drawer, kdmColourBlack);
            // Two frames, 1 and 2 pixels outside the page. They stay within the margin of 10, so
            // redrawing the item's rectangle covers them.
            for (int32 out = 1; out <= 2; ++out) {
                const KDMRect frame{page.left - out, page.top - out, page.right + out, page.bottom + out};
                sKdmDrawer->FrameRect(drawer, &frame);
            }
        }
        // Restores the colour for whatever is drawn next, provided the index read at the start is
        // one of the list.
        if (colour >= 0 && colour < kdmColourCount)
            sKdmDrawer->SetColour(drawer, colour);
    }

    ProofsheetParams& params_;
};

MainDialog* DialogObject(KDMDialogRef dialog)
{
    void* object = dialog ? sKdmDialog->GetUserData(dialog) : nullptr;
    // A void pointer has to be turned back into the type it was stored as, here the base class,
    // before the step down to MainDialog.
    return object ? static_cast<MainDialog*>(static_cast<IKDMPlusDialog*>(object)) : nullptr;
}

// ---- the run ----------------------------------------------------------------------------
class Proofsheet : public AutomationModule {
public:
    OSErr ReadParameters(PIActionDescriptor descriptor) override
    {
        // A folder that was not found is no reason to lose the other values: they are already in
        // params_, and the dialog can show them. After any other error the defaults are put back.
        const OSErr err = ReadProofsheetParams(descriptor);
        if (err != 0 && err != fnfErr) {
            params_ = ProofsheetParams();
            UpdateLayout(params_);
        }
        return err;
    }

    int32 RunDialog() override
    {
        // The dialog lives only for this call and edits params_ through its reference, so nothing
        // has to be copied back.
        MainDialog dialog(params_);
        return dialog.RunModalDialog();
    }

    // Without a folder there is nothing to walk (not the current folder).
    OSErr Work() override { return params_.folderChosen ? BuildProofsheet() : (OSErr)fnfErr; }

    OSErr WriteParameters(PIActionDescriptor* descriptor) override { return WriteProofsheetParams(descriptor); }

private:
    // Pixels per inch and lengths in pixels; every failed or unusable key
    // fails the read (the caller restores the defaults).
    OSErr ReadProofsheetParams(PIActionDescriptor d)
    {
        // The defaults go in first, so every early return leaves a complete set of parameters, not
        // a mixture.
        params_ = ProofsheetParams();
        params_.exchangeMode = exchangeMode;
        UpdateLayout(params_);
        if (!d)
            return -1;
        // The keys are read into a copy, which replaces params_ only after all of them have been
        // read and the layout has been accepted.
        ProofsheetParams read = params_;
        read.widthUnit = widthPixels;
        read.resolutionUnit = perInch;
        Handle folder = nullptr;
        OSErr err = sDescriptor->GetAlias(d, keyFolder, &folder);
        if (err == 0) {
            // PathExists fills in the path and returns 0 if it is there. A missing folder does not
            // end the read: the remaining keys are still fetched and fnfErr is returned at the
            // end.
            read.folderChosen = PathExists(folder, read.folder) == 0;
            sHandle->Dispose(folder);
            // Files are named folder + name: the folder ends in a backslash.
            const size_t length = strlen(read.folder);
            if (length && read.folder[length - 1] != '\\') {
                // A path that already fills the buffer has no room for the backslash, and the
                // folder then counts as not chosen.
                if (length < kPathCharacters)
                    strcat(read.folder, "\\");
                else
                    read.folderChosen = 0;
            }
        }
        OSType mode = 0, unit = 0;
        double width = 0, height = 0;
        Boolean rowByRow = 1;
        // Each key is fetched only if the ones before it succeeded, so err holds the first
        // failure.
        if (err == 0)
            err = sDescriptor->GetClass(d, keyMode, &mode);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(d, keyResolution, &unit, &read.resolution);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(d, keyWidth, &unit, &width);
        if (err == 0)
            err = sDescriptor->GetUnitFloat(d, keyHeight, &unit, &height);
        if (err == 0)
            err = sDescriptor->GetInteger(d, keyColumns, &read.columns);
        if (err == 0)
            err = sDescriptor->GetInteger(d, keyRows, &read.rows);
        if (err == 0)
            err = sDescriptor->GetBoolean(d, keyRowOrder, &rowByRow);
        if (err != 0)
            return err;
        // A mode class other than these three is read as RGB, number 1.
        read.mode = mode == modeCMYK ? 2 : mode == modeLab ? 3 : mode == modeGrey ? 0 : 1;
        read.rowByRow = rowByRow != 0;
        // The descriptor holds points, 72 to the inch: 612 points at 300 per inch are 2550 pixels.
        read.pageWidth = width * read.resolution / 72;
        read.pageHeight = height * read.resolution / 72;
        UpdateLayout(read);
        // A layout the dialog would refuse is no layout: 0 or 101 columns
        // would divide the page by nothing, a page of no pixels has no cells.
        if (!read.valid || !(read.resolution > 0) || !(read.pageWidth >= 1) || !(read.pageHeight >= 1))
            return -1;
        // Done before the folder is judged, so that ReadParameters can keep these values when the
        // result is fnfErr.
        params_ = read;
        return params_.folderChosen ? 0 : fnfErr;
    }

    OSErr WriteProofsheetParams(PIActionDescriptor* descriptor)
    {
        // Everything is written per inch and in points, whichever units the parameters are in.
        // This reverses the read: 2550 pixels at 300 per inch go out as 612 points.
        const double perInchValue = ResolutionPerInch(params_);
        Handle folder = nullptr;
        OSErr err = PathToHandle(params_.folder, &folder);
        if (err != 0)
            return err;
        EventDescriptor d;
        d.Alias(keyFolder, folder)
            .UnitFloat(keyWidth, unitPoints, LengthInPixels(params_, params_.pageWidth) * 72 / perInchValue)
            .UnitFloat(keyHeight, unitPoints, LengthInPixels(params_, params_.pageHeight) * 72 / perInchValue)
            .UnitFloat(keyResolution, unitDensity, perInchValue)
            .Class(keyMode, params_.mode == 1 ? modeRGB : params_.mode == 2 ? modeCMYK : params_.mode == 3 ? modeLab
                                                                                                          : modeGrey)
            .Boolean(keyRowOrder, params_.rowByRow != 0)
            .Integer(keyColumns, params_.columns)
            .Integer(keyRows, params_.rows);
        sHandle->Dispose(folder);
        // The chain above collects its errors, so one test covers all the keys. The caller's
        // descriptor is set only on success, and ownership passes to it with Release.
        if (d.error() != 0)
            return d.error();
        *descriptor = d.Release();
        return 0;
    }

    OSErr NewSheet()
    {
        // Expects pixels and a resolution per inch; BuildProofsheet converts both before its first
        // call. 2550 pixels at 300 then ask for a page of 612 points.
        const double resolution = params_.resolution;
        EventDescriptor page;
        page.Class(keyMode, ModeClass(params_.mode))
            .UnitFloat(keyWidth, unitPoints, params_.pageWidth / resolution * 72)
            .UnitFloat(keyHeight, unitPoints, params_.pageHeight / resolution * 72)
            .UnitFloat(keyResolution, unitDensity, resolution)
            .Enumerated(keyFill, typeFill, fillTransparent);
        EventDescriptor d;
        d.Object(keyNew, classDocument, page);
        return PlayEvent(eventMake, &d, kDialogOption);
    }

    OSErr BuildProofsheet()
    {
        // Built once and played for each file's close. Without the answer no, a file that has been
        // flattened and shrunk could be saved over the original.
        EventDescriptor closing;
        closing.Enumerated(keySaving, typeYesNo, valueNo);
        ChangeWidthUnit(params_, widthPixels);
        ChangeResolutionUnit(params_, perInch);
        const double resolution = params_.resolution;
        // The first sheet is made before the folder is searched, so a folder without usable files
        // still leaves one blank sheet.
        OSErr result = NewSheet();
        int32 column = 0, row = 0;
        FileIterator files(params_.folder);
        char path[600];
        while (result == 0 && files.Next(path, sizeof path)) {
            // Tested when another file turns up, not when the last cell is filled, so a grid that
            // comes out even is not followed by an extra sheet. With 3 columns and 2 rows, the
            // sixth thumbnail moves row to 2, and the seventh file begins the next sheet.
            const bool full = params_.rowByRow ? row > params_.rows - 1 : column > params_.columns - 1;
            if (full) {
                if ((result = NewSheet()) != 0)
                    break;
                column = row = 0;
            }
            Handle file = nullptr;
            // A file skipped here or after a failed open does not move column and row, so the grid
            // gets no empty cell.
            if (PathToHandle(path, &file) != 0)
                continue;
            PIActionDescriptor opened = nullptr;
            OSErr err;
            {
                EventDescriptor open;
                open.Alias(keyTarget, file);
                err = PlayEvent(eventOpen, &open, kDialogOption, &opened);
            }
            sHandle->Dispose(file);
            // The returned descriptor is freed at once; after this the pointer is only compared
            // with null.
            if (opened)
                sDescriptor->Free(opened);
            // Cancelling an open ends the walk while result is still 0, so the run does not report
            // an error and the sheets made so far stay open.
            if (err == userCanceledErr)
                break;
            if (err != 0 || !opened)
                continue;
            DocumentInfo info;
            // From here on the file is open in the host, and a failure of an event whose result is
            // kept ends the run with that error, unlike a file that merely would not open.
            if ((result = GetDocumentInfo(info)) != 0)
                break;
            if (info.width < 1 || info.height < 1) {
                // Nothing to shrink: closed unsaved, the cell stays for the next file.
                result = PlayEvent(eventClose, &closing, kDialogOption);
                continue;
            }
            const ThumbnailPlace place =
                FitThumbnail(info.width, info.height, params_.thumbnailWidth, params_.thumbnailHeight);
            if (info.depth == 16) {
                EventDescriptor depth;
                depth.Integer(keyDepth, 8);
                if ((result = PlayEvent(eventConvertMode, &depth, kDialogOption)) != 0)
                    break;
            }
            // Copying takes the pixels of the active layer, so an image of several layers has to
            // be flattened first to be copied whole.
            if ((result = PlayEvent(eventFlatten, nullptr, kDialogOption)) != 0)
                break;
            // The order matters: the file is closed between copy and paste so that the sheet is
            // the active document again. With the file still open, the thumbnail would be pasted
            // into the file itself.
            if ((result = ResizeToThumbnail(place, resolution)) != 0 || (result = SelectAll()) != 0 ||
                (result = PlayEvent(eventCopy, nullptr, kDialogOption)) != 0 ||
                (result = PlayEvent(eventClose, &closing, kDialogOption)) != 0 ||
                (result = PlayEvent(eventPaste, nullptr, kDialogOption)) != 0)
                break;
            // Column times the cell pitch, half a gap, then the offset inside the cell. On a page
            // 1000 pixels wide with 4 columns and a gap of 10, column 2 with an offset of 5 starts
            // at 500 + 5 + 5 = 510.
            const int32 x = (int32)(column * (params_.pageWidth / params_.columns) + params_.horizontalGap / 2 +
                                    place.offsetX);
            const int32 y =
                (int32)(row * (params_.pageHeight / params_.rows) + params_.verticalGap / 2 + place.offsetY);
            if ((result = MoveLayerTo(x, y, resolution)) != 0)
                break;
            // The result is not kept, so a failed merge leaves the thumbnail on its own layer and
            // the run goes on.
            PlayEvent(eventMergeLayers, nullptr, kDialogOption);
            // Done after each file, so that undo states do not pile up over a long folder.
            if ((result = ClearHistory()) != 0)
                break;
            // Moves on only after a thumbnail has been placed. The inner count wraps to 0 and the
            // outer one goes up without a limit here; the test at the top of the loop notices when
            // it has passed the grid.
            if (params_.rowByRow) {
                if (column >= params_.columns - 1)
                    column = 0, ++row;
                else
                    ++column;
            } else {
                if (row >= params_.rows - 1)
                    row = 0, ++column;
                else
                    ++row;
            }
        }
        return result;
    }

    OSErr ResizeToThumbnail(const ThumbnailPlace& place, double resolution)
    {
        // Sends the size in points together with the sheet's resolution: 150 pixels at 300 are 36
        // points. The sides are not constrained, because FitThumbnail has already worked out both.
        EventDescriptor d;
        d.UnitFloat(keyWidth, unitPoints, place.width / resolution * 72)
            .UnitFloat(keyHeight, unitPoints, place.height / resolution * 72)
            .UnitFloat(keyResolution, unitDensity, resolution)
            .Boolean(keyConstrain, false)
            .Enumerated(keyInterpolation, typeInterpolation, interpolationBicubicCode);
        return PlayEvent(eventImageSize, &d, kDialogOption);
    }

    OSErr SelectAll()
    {
        EventReference channel, all;
        channel.Property(classChannel, keySelection);
        all.Enumerated(typePixel, typeOrdinal, ordinalAll);
        // A reference that could not be built is reported before it is put into an event.
        if (channel.error() || all.error())
            return channel.error() ? channel.error() : all.error();
        EventDescriptor d;
        d.Reference(keyTarget, channel.get()).Reference(keyTo, all.get());
        return PlayEvent(eventSet, &d, kDialogOption);
    }

    // The layer's top-left to x, y pixels, sent in points as every other
    // size is (unit floats: whole points would move by 2 pixels at 144 ppi).
    OSErr MoveLayerTo(int32 x, int32 y, double resolution)
    {
        EventReference layer;
        layer.Enumerated(classLayer, typeOrdinal, ordinalTarget);
        if (layer.error())
            return layer.error();
        EventDescriptor point;
        // Resolution is a double, so the division keeps its fraction: 101 pixels at 144 per inch
        // are sent as 50.5 points.
        point.UnitFloat(keyHorizontal, unitPoints, x * 72 / resolution)
            .UnitFloat(keyVertical, unitPoints, y * 72 / resolution);
        EventDescriptor d;
        // Relative is false, so the point is a position on the sheet and not a distance from where
        // the paste landed.
        d.Reference(keyTarget, layer.get()).Object(keyPosition, classPoint, point).Boolean(keyRelative, false);
        return PlayEvent(eventTransform, &d, kDialogOption);
    }

    OSErr ClearHistory()
    {
        EventReference history;
        // The reference runs from the inside out: the history property first, then the document it
        // belongs to.
        history.Property(classProperty, keyHistory).Enumerated(classDocument, typeOrdinal, ordinalFirst);
        if (history.error())
            return history.error();
        EventDescriptor d;
        d.Reference(keyTarget, history.get());
        return PlayEvent(eventClear, &d, kDialogOption);
    }

    // Shared by all the stages: filled by ReadParameters, edited in place by the dialog, turned
    // into pixels and a resolution per inch by BuildProofsheet, and read by WriteParameters.
    ProofsheetParams params_;
};

}  // namespace

// The module class is in an unnamed namespace, so this line is what makes it reachable from
// outside, together with its suite table and about box.
AUTOMATION_ENTRYPOINT(kSuites, IDD_ABOUT, Proofsheet)
