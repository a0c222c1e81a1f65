// Contact sheet: every plain file of a folder opened in the host, shrunk to
// a thumbnail and pasted into the next cell of a grid on a new document, a
// new document begun whenever the grid is full. All of it host events.

#include <stdio.h>
#include <string.h>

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
static_assert(sizeof kSuites / sizeof kSuites[0] == 14, "proofsheet acquires 14 suites");

constexpr int32 kDialogOption = playDialogSilent;

constexpr OSType keyFolder = FourCC("InpD");
constexpr OSType keyRowOrder = FourCC("RowO");
constexpr OSType keyColumns = FourCC("Cols");
constexpr OSType keyRows = FourCC("Rows");

OSType ModeClass(int32 mode)
{
    return mode == 0 ? modeGrey : mode == 2 ? modeCMYK : mode == 3 ? modeLab : modeRGB;
}

// ---- files of the folder -------------------------------------------------------------
class FileIterator {
public:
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
        while (!done_) {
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
class MainDialog : public IKDMPlusDialog {
public:
    explicit MainDialog(ProofsheetParams& params) : IKDMPlusDialog(gPluginRef, IDD_PROOFSHEET, 0), params_(params) {}

    int32 Init() override
    {
        // The host's ruler unit, through the unit changes so lengths read
        // in pixels show converted.
        OSType ruler = 0;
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
        return 0;
    }

private:
    ProofsheetParams& params_;
};

// ---- the run ----------------------------------------------------------------------------
class Proofsheet : public AutomationModule {
public:
    OSErr ReadParameters(PIActionDescriptor descriptor) override
    {
        const OSErr err = ReadProofsheetParams(descriptor);
        if (err != 0 && err != fnfErr) {
            params_ = ProofsheetParams();
            UpdateLayout(params_);
        }
        return err;
    }

    int32 RunDialog() override
    {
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
        params_ = ProofsheetParams();
        params_.exchangeMode = exchangeMode;
        UpdateLayout(params_);
        if (!d)
            return -1;
        ProofsheetParams read = params_;
        read.widthUnit = widthPixels;
        read.resolutionUnit = perInch;
        Handle folder = nullptr;
        OSErr err = sDescriptor->GetAlias(d, keyFolder, &folder);
        if (err == 0) {
            read.folderChosen = PathExists(folder, read.folder) == 0;
            sHandle->Dispose(folder);
            // Files are named folder + name: the folder ends in a backslash.
            const size_t length = strlen(read.folder);
            if (length && read.folder[length - 1] != '\\') {
                if (length < kPathCharacters)
                    strcat(read.folder, "\\");
                else
                    read.folderChosen = 0;
            }
        }
        OSType mode = 0, unit = 0;
        double width = 0, height = 0;
        Boolean rowByRow = 1;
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
        read.mode = mode == modeCMYK ? 2 : mode == modeLab ? 3 : mode == modeGrey ? 0 : 1;
        read.rowByRow = rowByRow != 0;
        read.pageWidth = width * read.resolution / 72;
        read.pageHeight = height * read.resolution / 72;
        UpdateLayout(read);
        // A layout the dialog would refuse is no layout: 0 or 101 columns
        // would divide the page by nothing, a page of no pixels has no cells.
        if (!read.valid || !(read.resolution > 0) || !(read.pageWidth >= 1) || !(read.pageHeight >= 1))
            return -1;
        params_ = read;
        return params_.folderChosen ? 0 : fnfErr;
    }

    OSErr WriteProofsheetParams(PIActionDescriptor* descriptor)
    {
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
        if (d.error() != 0)
            return d.error();
        *descriptor = d.Release();
        return 0;
    }

    OSErr NewSheet()
    {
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
        EventDescriptor closing;
        closing.Enumerated(keySaving, typeYesNo, valueNo);
        ChangeWidthUnit(params_, widthPixels);
        ChangeResolutionUnit(params_, perInch);
        const double resolution = params_.resolution;
        OSErr result = NewSheet();
        int32 column = 0, row = 0;
        FileIterator files(params_.folder);
        char path[600];
        while (result == 0 && files.Next(path, sizeof path)) {
            const bool full = params_.rowByRow ? row > params_.rows - 1 : column > params_.columns - 1;
            if (full) {
                if ((result = NewSheet()) != 0)
                    break;
                column = row = 0;
            }
            Handle file = nullptr;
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
            if (opened)
                sDescriptor->Free(opened);
            if (err == userCanceledErr)
                break;
            if (err != 0 || !opened)
                continue;
            DocumentInfo info;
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
            if ((result = PlayEvent(eventFlatten, nullptr, kDialogOption)) != 0)
                break;
            if ((result = ResizeToThumbnail(place, resolution)) != 0 || (result = SelectAll()) != 0 ||
                (result = PlayEvent(eventCopy, nullptr, kDialogOption)) != 0 ||
                (result = PlayEvent(eventClose, &closing, kDialogOption)) != 0 ||
                (result = PlayEvent(eventPaste, nullptr, kDialogOption)) != 0)
                break;
            const int32 x = (int32)(column * (params_.pageWidth / params_.columns) + params_.horizontalGap / 2 +
                                    place.offsetX);
            const int32 y =
                (int32)(row * (params_.pageHeight / params_.rows) + params_.verticalGap / 2 + place.offsetY);
            if ((result = MoveLayerTo(x, y, resolution)) != 0)
                break;
            PlayEvent(eventMergeLayers, nullptr, kDialogOption);
            if ((result = ClearHistory()) != 0)
                break;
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
        point.UnitFloat(keyHorizontal, unitPoints, x * 72 / resolution)
            .UnitFloat(keyVertical, unitPoints, y * 72 / resolution);
        EventDescriptor d;
        d.Reference(keyTarget, layer.get()).Object(keyPosition, classPoint, point).Boolean(keyRelative, false);
        return PlayEvent(eventTransform, &d, kDialogOption);
    }

    OSErr ClearHistory()
    {
        EventReference history;
        history.Property(classProperty, keyHistory).Enumerated(classDocument, typeOrdinal, ordinalFirst);
        if (history.error())
            return history.error();
        EventDescriptor d;
        d.Reference(keyTarget, history.get());
        return PlayEvent(eventClear, &d, kDialogOption);
    }

    ProofsheetParams params_;
};

}  // namespace

AUTOMATION_ENTRYPOINT(kSuites, IDD_ABOUT, Proofsheet)
