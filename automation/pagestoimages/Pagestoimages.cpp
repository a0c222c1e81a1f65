// PDF pages to image files: each page of a range has the host open it from
// the PDF file as an image (resolution, mode and anti-aliasing given here)
// and save it in the host's layered format as base name + page number in
// an output folder. The module never reads PDF itself.

#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "Framework.h"
#include "resource.h"

namespace {

// ---- parameters ------------------------------------------------------------------
constexpr OSType keyAllPages = FourCC("AllP");
// A descriptor with this key means a page range: ReadParameters then clears allPages.
// WriteParameters leaves From and To out of an all-pages run, so that run reads back as all pages.
constexpr OSType keyFrom = FourCC("From");
constexpr OSType keyInput = FourCC("InpP");
constexpr OSType keyAntiAlias = FourCC("AntA");
constexpr OSType keyBaseName = FourCC("BasN");
constexpr OSType keyOutput = FourCC("OutD");
constexpr OSType keyPageNumber = FourCC("PgNm");
constexpr OSType typeColourSpace = FourCC("ClrS");

constexpr int32 kLastPage = 32767;             // an all-pages run asks up to here; the host ends it sooner
constexpr size_t kBaseCharacters = 247;        // of a base name
constexpr size_t kFolderCharacters = 255;      // of the output folder in a page file's path
// A folder and a base name at their own limits come to 502 characters, far over this, so
// PageFilePath has to test the sum as well as the parts.
constexpr size_t kPageFileCharacters = 299;    // of a page file's path, without its NUL
constexpr double kFewestPerInch = 1, kMostPerInch = 2400;
constexpr double kCentimetresPerInch = 2.54;

// The one state of a run. ReadParameters fills it, the dialog edits it through a reference, and
// the page loop and WriteParameters read it.
class TheParams {
public:
    virtual ~TheParams() {}
    uint8 allPages = 1;
    // Both ends belong to the range and count from 1. They are used only when allPages is 0.
    int32 from = 1, to = 1;
    int32 mode = 0;                    // 0 greyscale, 1 RGB, 2 CMYK, 3 Lab
    double resolution = 72;            // pixels per inch
    uint8 antiAlias = 1;
    char baseName[kBaseCharacters + 9] = {};
    char input[kPathCharacters + 1] = {};
    char output[kPathCharacters + 1] = {};
    // Set when a path read from the parameters exists or when the user picks one. Accept refuses
    // OK until both are set.
    uint8 inputChosen = 0, outputChosen = 0;
    int32 exchangeMode = 0;
};

const OSType kModeClasses[] = {modeGrey, modeRGB, modeCMYK, modeLab};
// Both tables are indexed by TheParams::mode, as is the mode list in the dialog, so the three must
// keep the same order. The first table is for the stored parameters, this one for the open event.
const OSType kOpenColourSpaces[] = {FourCC("Grys"), FourCC("RGBC"), FourCC("ECMY"), FourCC("LbCl")};

const SuiteRequest kSuites[] = {
    SUITE_ROW_DESCRIPTOR, SUITE_ROW_LIST, SUITE_ROW_REFERENCE, SUITE_ROW_ACTION,
    {KDMBasicSuiteName, 3, (const void**)&sKdmBasic},
    SUITE_ROW_KDM_DIALOG, SUITE_ROW_KDM_ITEM, SUITE_ROW_KDM_NOTIFIER,
    SUITE_ROW_KDM_LIST, SUITE_ROW_KDM_ENTRY, SUITE_ROW_UIHOOKS, SUITE_ROW_HANDLE,
};
static_assert(sizeof kSuites / sizeof kSuites[0] == 12, "pagestoimages acquires 12 suites");

constexpr int32 kStringList = 16000;   // index n: string 16000 + n
int32 StringIndex(int32 id) { return id - kStringList; }

// The target must hold one byte more than characters, for the NUL. A longer text is cut without
// notice. strnlen reads no further than the limit, and memmove allows the two texts to overlap.
void CopyText(char* to, const char* from, size_t characters)
{
    const size_t n = strnlen(from, characters);
    memmove(to, from, n);
    to[n] = 0;
}

// A base name holds none of \ / : > <.
bool BaseNameAllowed(const char* name) { return strpbrk(name, "\\/:><") == nullptr; }

// The page file's path: folder + base name + %04ld + (".lud" when the PDF's
// name has an extension); false when it would not fit in 299 characters.
bool PageFilePath(const TheParams& params, int32 page, char* path)
{
    const PathParser input(params.input);
    char number[16];
    // Four digits at least, so that names sort in page order up to 9999: page 7 gives 0007 and
    // page 12345 stays 12345. Folder "C:\out\" with base name "report" and a PDF that has an
    // extension gives C:\out\report0007.lud.
    snprintf(number, sizeof number, "%04ld", (long)page);
    const char* extension = input.Extension()[0] ? ".lud" : "";
    const size_t folder = strlen(params.output), base = strlen(params.baseName);
    // For a four-digit page with the extension, a folder of 200 characters leaves room for a base
    // name of 91: 200 + 91 + 4 + 4 is 299. One more is refused. Since this runs first, the
    // snprintf below never cuts a name, which could make two pages share one file.
    if (folder > kFolderCharacters || base > kBaseCharacters ||
        folder + base + strlen(number) + strlen(extension) > kPageFileCharacters)
        return false;
    snprintf(path, kPageFileCharacters + 1, "%s%s%s%s", params.output, params.baseName, number, extension);
    return true;
}

// ---- the dialog ----------------------------------------------------------------------
enum : int32 {
    // These numbers have to match the items of the IDD_PAGESTOIMAGES dialog.
    itemOK = 1, itemCancel = 2, itemChoosePdf = 5, itemPdfName = 6, itemAllPages = 9, itemFromPage = 10,
    itemFrom = 11, itemTo = 13, itemMode = 17, itemResolution = 19, itemResolutionUnit = 20, itemAntiAlias = 21,
    itemBaseName = 25, itemFolder = 26, itemChooseFolder = 27,
};

// The two choosers write paths, and the PDF's name as base name, into params_ at once. The other
// items reach it only when Accept reads them back on OK.
class MainDialog : public IKDMPlusDialog {
public:
    explicit MainDialog(TheParams& params) : IKDMPlusDialog(gPluginRef, IDD_PAGESTOIMAGES, 0), params_(params) {}

    int32 Init() override
    {
        FillListFromMenu(dialog_, itemMode, IDM_MODES);
        FillListFromMenu(dialog_, itemResolutionUnit, IDM_RESOLUTION_UNITS);
        // The first unit is per inch, the unit TheParams stores, so the stored resolution is shown
        // without conversion. Accept converts when the second one is selected.
        SelectListIndex(dialog_, itemResolutionUnit, 0);
        SelectListIndex(dialog_, itemMode, params_.mode);
        for (int32 id : {itemPdfName, itemFolder})
            if (KDMItemRef item = Item(id))
                sKdmItem->SetFont(item, kdmFontSmall);
        SetBoolean(itemAllPages, params_.allPages != 0);
        SetBoolean(itemFromPage, params_.allPages == 0);
        SetPage(itemFrom, params_.from);
        SetPage(itemTo, params_.to);
        if (KDMItemRef item = Item(itemResolution)) {
            sKdmItem->SetFieldKind(item, 2);
            sKdmItem->SetBoundsMode(item, 0);
            sKdmItem->SetPrecision(item, 1);
            sKdmItem->SetMinFloat(item, kFewestPerInch);
            sKdmItem->SetMaxFloat(item, kMostPerInch);
            sKdmItem->SetFloat(item, params_.resolution);
        }
        SetBoolean(itemAntiAlias, params_.antiAlias != 0);
        if (KDMItemRef item = Item(itemBaseName)) {
            sKdmItem->SetMaxTextLength(item, (int32)kBaseCharacters);
            // Without a chosen PDF the field starts empty. ChoosePdf fills it from the name of the
            // file picked.
            sKdmItem->SetText(item, params_.inputChosen ? params_.baseName : "");
        }
        ShowInput();
        ShowFolder();
        ActivateAndSelect(dialog_, itemResolution);
        return 0;
    }

    // Each notification goes on to the base class after the work here, except an OK that Accept
    // refuses, which returns first so that the dialog does not close.
    void Notify(NotifierRef notifier) override
    {
        KDMItemRef item = sKdmNotifier->GetItem(notifier);
        const int32 id = item ? sKdmItem->GetId(item) : 0;
        if (id == itemChoosePdf)
            ChoosePdf();
        else if (id == itemChooseFolder)
            ChooseFolder();
        else if (id == itemOK && !Accept())
            return;   // the dialog stays open
        else if (id == itemFromPage)
            ActivateAndSelect(dialog_, itemFrom);
        else if (id == itemFrom || id == itemTo) {
            // Touching either page field turns the run into a page range. Both items are set here
            // so that they cannot disagree.
            SetBoolean(itemFromPage, true);
            SetBoolean(itemAllPages, false);
        }
        IKDMPlusDialog::Notify(notifier);
    }

private:
    KDMItemRef Item(int32 id) const { return DialogItem(dialog_, id); }

    void SetBoolean(int32 id, bool value)
    {
        if (KDMItemRef item = Item(id))
            sKdmItem->SetBoolean(item, value);
    }

    // Used by Init for both fields and by Accept to correct To. The bounds keep pages within 1 to
    // 32767, the same top that an all-pages run uses.
    void SetPage(int32 id, int32 page)
    {
        if (KDMItemRef item = Item(id)) {
            sKdmItem->SetFieldKind(item, 2);
            sKdmItem->SetBoundsMode(item, 0);
            sKdmItem->SetPrecision(item, 0);
            sKdmItem->SetMinInteger(item, 1);
            sKdmItem->SetMaxInteger(item, kLastPage);
            sKdmItem->SetInteger(item, page);
        }
    }

    void ShowInput()
    {
        char name[kPathCharacters + 1] = {};
        if (params_.input[0]) {
            const PathParser input(params_.input);
            input.FileName(name, sizeof name);
        }
        if (KDMItemRef item = Item(itemPdfName))
            sKdmItem->SetText(item, name);
    }

    void ShowFolder()
    {
        const PathParser folder(params_.output);
        if (KDMItemRef item = Item(itemFolder))
            sKdmItem->SetText(item, params_.output[0] ? folder.Directory() : "");
    }

    void ChoosePdf()
    {
        char prompt[256] = {}, path[kKDMPathSize + 1] = {};
        sKdmBasic->GetIndexedString((KDMPluginRef)plugin_, kStringList, StringIndex(IDS_CHOOSE_PDF), prompt,
                                    sizeof prompt);
        // The filter is a list of text and pattern pairs, each ended by a NUL, with one more NUL
        // at the end. The written \0 ends the pattern and the literal's own NUL ends the list.
        static const char kFilter[] = "Portable Document Format (*.PDF)\0*.PDF\0";
        if (!sKdmBasic->ChooseFileToOpen(prompt, kFilter, params_.input, 0, path))
            return;
        CopyText(params_.input, path, kPathCharacters);
        const PathParser input(params_.input);
        // Picking a PDF replaces the base name, even one the user has typed, and the field is
        // updated below to match.
        CopyText(params_.baseName, input.Name(), kBaseCharacters);
        // The PDF's own folder becomes the output folder only when none is set yet, so picking
        // another PDF does not move an output the user chose.
        if (!params_.output[0] && strlen(input.Directory()) <= kPathCharacters) {
            CopyText(params_.output, input.Directory(), kPathCharacters);
            params_.outputChosen = params_.output[0] != 0;
            ShowFolder();
        }
        params_.inputChosen = 1;
        ShowInput();
        if (KDMItemRef item = Item(itemBaseName))
            sKdmItem->SetText(item, params_.baseName);
    }

    void ChooseFolder()
    {
        // Room for the chooser's 300 bytes and the backslash added after them.
        char prompt[256] = {}, path[kKDMPathSize + 2] = {};
        sKdmBasic->GetIndexedString((KDMPluginRef)plugin_, kStringList, StringIndex(IDS_CHOOSE_FOLDER), prompt,
                                    sizeof prompt);
        CopyText(path, params_.output, kPathCharacters);
        // Asks again until the folder will do or the user cancels. A cancel returns before params_
        // is touched, so the earlier folder stays.
        for (;;) {
            if (!sKdmBasic->ChooseFolder(prompt, 0, path))
                return;
            // A text ending in a backslash is a folder to write in; any
            // other must exist.
            const size_t length = strlen(path);
            PathParser chosen;
            chosen.Parse(path, length > 0 && path[length - 1] == '\\');
            // The length must stay below kPathCharacters because a backslash may still be added,
            // and the result must fit params_.output uncut. An empty path is turned down here too,
            // which keeps the index strlen(path) - 1 below valid.
            if (length > 0 && length < kPathCharacters && !TestFolder(chosen))
                break;
            ShowIndexedAlert(StringIndex(IDS_READ_ONLY_FOLDER), true);
        }
        if (path[strlen(path) - 1] != '\\')
            strcat(path, "\\");
        CopyText(params_.output, path, kPathCharacters);
        params_.outputChosen = 1;
        ShowFolder();
        sKdmDialog->EnableDefaultItem(dialog_, 1);
        sKdmDialog->SetDefaultItem(dialog_, 1);
    }

    void Refuse(int32 id, int32 field)
    {
        ShowIndexedAlert(StringIndex(id), true);
        ActivateAndSelect(dialog_, field);
    }

    // OK: every item read back; false (the dialog stays open) after a message.
    bool Accept()
    {
        // The two paths are tested before any item is read, since no field in the dialog can
        // supply them, only the choosers.
        if (!params_.inputChosen) {
            ShowIndexedAlert(StringIndex(IDS_NO_PDF), true);
            return false;
        }
        if (!params_.outputChosen) {
            ShowIndexedAlert(StringIndex(IDS_NO_FOLDER), true);
            return false;
        }
        // What is read from here on stays in params_ even if a later check refuses it. That does
        // no harm to the next OK, which reads the items again.
        if (KDMItemRef item = Item(itemAllPages))
            params_.allPages = sKdmItem->GetBoolean(item) ? 1 : 0;
        if (KDMItemRef item = Item(itemFrom))
            params_.from = sKdmItem->GetInteger(item);
        if (KDMItemRef item = Item(itemTo))
            params_.to = sKdmItem->GetInteger(item);
        const int32 mode = SelectedListIndex(dialog_, itemMode);
        // Without a valid selection the earlier mode stays. The mode is used as an index into the
        // two tables of four, so nothing outside 0 to 3 may get in.
        if (mode >= 0 && mode <= 3)
            params_.mode = mode;
        if (KDMItemRef item = Item(itemResolution)) {
            params_.resolution = sKdmItem->GetFloat(item);
            // The second unit is per centimetre: 100 becomes 254 per inch. The number is read
            // afresh from the item on each OK, so a refused attempt does not multiply it twice.
            if (SelectedListIndex(dialog_, itemResolutionUnit) == 1)
                params_.resolution *= kCentimetresPerInch;
        }
        if (KDMItemRef item = Item(itemAntiAlias))
            params_.antiAlias = sKdmItem->GetBoolean(item) ? 1 : 0;
        if (KDMItemRef item = Item(itemBaseName)) {
            char text[kBaseCharacters + 2] = {};
            sKdmItem->GetText(item, text, sizeof text);
            CopyText(params_.baseName, text, kBaseCharacters);
        }
        if (!params_.baseName[0]) {
            Refuse(IDS_EMPTY_BASE_NAME, itemBaseName);
            return false;
        }
        // A name the page files could not carry is refused here too: the
        // folder, the base name and a page's number and extension must fit
        // a path.
        char path[kPageFileCharacters + 1];
        // A range is tried with its last page, which has the longest number. An all-pages run has
        // no known last page and is tried with page 1; MakePageFileName tests each page again as
        // it comes.
        if (!BaseNameAllowed(params_.baseName) || !PageFilePath(params_, params_.allPages ? 1 : params_.to, path)) {
            Refuse(IDS_BAD_BASE_NAME, itemBaseName);
            return false;
        }
        if (!params_.allPages && params_.to < params_.from) {
            ShowIndexedAlert(StringIndex(IDS_TO_BEFORE_FROM), true);
            // To is set to From, so pressing OK again gives a range of one page.
            SetPage(itemTo, params_.from);
            ActivateAndSelect(dialog_, itemTo);
            return false;
        }
        return true;
    }

    TheParams& params_;
};

// ---- the run ---------------------------------------------------------------------------

class Pagestoimages : public AutomationModule {
public:
    OSErr ReadParameters(PIActionDescriptor d) override
    {
        // Starts from the defaults so that nothing is left over from an earlier run. The exchange
        // mode has to be copied after this, as the reset clears it.
        params_ = TheParams();
        params_.exchangeMode = exchangeMode;
        if (!d)
            return -50;   // no parameters: the dialog
        int32 number = 0;
        if (sDescriptor->GetInteger(d, keyFrom, &number) == 0) {
            params_.allPages = 0;
            params_.from = number;
        }
        // To alone does not make a range. Without From, allPages stays 1 and this number is not
        // used.
        if (sDescriptor->GetInteger(d, keyTo, &number) == 0)
            params_.to = number;
        OSErr result = ReadPath(d, keyInput, params_.input, params_.inputChosen);
        // Kept apart from result because the base name may come from the input path, and because
        // the handling at the end depends on which of the two paths failed.
        const bool inputRead = result == 0;
        OSType mode = 0;
        if (sDescriptor->GetClass(d, keyMode, &mode) == 0) {
            // A class that is not in the table falls back to greyscale. Without the key the
            // default stands, which is greyscale too.
            params_.mode = 0;
            for (int32 i = 0; i < 4; ++i)
                if (kModeClasses[i] == mode)
                    params_.mode = i;
        }
        OSType unit = 0;
        double resolution = 0;
        if (sDescriptor->GetUnitFloat(d, keyResolution, &unit, &resolution) == 0)
            params_.resolution = resolution;
        Boolean antiAlias = 1;
        if (sDescriptor->GetBoolean(d, keyAntiAlias, &antiAlias) == 0)
            params_.antiAlias = antiAlias ? 1 : 0;
        // The field holds 247 characters: a name read shorter would be cut.
        char base[kBaseCharacters + 1] = {};
        // When the name cannot be read, the PDF's own name is used, provided its path was read.
        if (sDescriptor->GetString(d, keyBaseName, base, sizeof base) == 0)
            CopyText(params_.baseName, base, kBaseCharacters);
        else if (inputRead)
            CopyText(params_.baseName, PathParser(params_.input).Name(), kBaseCharacters);
        OSErr output = ReadPath(d, keyOutput, params_.output, params_.outputChosen);
        // Page files are named folder + base name: the folder ends in a backslash.
        const size_t length = strlen(params_.output);
        // The folder and base name are joined as they are: without the backslash "C:\out" and
        // "page" would give C:\outpage0001. If there is no room to add it, the output counts as
        // not read.
        if (output == 0 && length && params_.output[length - 1] != '\\') {
            if (length < kPathCharacters)
                strcat(params_.output, "\\");
            else
                output = -1;
        }
        // Without the PDF both paths are dropped and the error of the input is returned. If only
        // the folder failed, the PDF is kept and just the output is emptied.
        if (!inputRead) {
            params_.input[0] = params_.output[0] = 0;
            params_.inputChosen = params_.outputChosen = 0;
        } else if (output != 0) {
            result = output;
            params_.output[0] = 0;
        }
        return result;
    }

    int32 RunDialog() override
    {
        // The dialog works on params_ itself, so what the user accepts is what the run uses and
        // what is written back.
        MainDialog dialog(params_);
        return dialog.RunModalDialog();
    }

    OSErr Work() override { return ProcessPages(); }

    OSErr WriteParameters(PIActionDescriptor* descriptor) override
    {
        // Built in a local descriptor and handed over only when complete. After the first error
        // nothing more is put, the descriptor is freed and the caller's pointer is left as it was.
        PIActionDescriptor d = nullptr;
        OSErr err = sDescriptor->Make(&d);
        if (err != 0)
            return err;
        if (!params_.allPages) {
            err = sDescriptor->PutInteger(d, keyFrom, params_.from);
            if (err == 0)
                err = sDescriptor->PutInteger(d, keyTo, params_.to);
        }
        if (err == 0)
            err = PutPath(d, keyInput, params_.input);
        if (err == 0)
            err = sDescriptor->PutClass(d, keyMode, kModeClasses[params_.mode]);
        if (err == 0)
            err = sDescriptor->PutUnitFloat(d, keyResolution, unitDensity, params_.resolution);
        if (err == 0)
            err = sDescriptor->PutBoolean(d, keyAntiAlias, params_.antiAlias);
        if (err == 0)
            err = sDescriptor->PutString(d, keyBaseName, params_.baseName);
        if (err == 0)
            err = PutPath(d, keyOutput, params_.output);
        if (err != 0) {
            sDescriptor->Free(d);
            return err;
        }
        *descriptor = d;
        return 0;
    }

private:
    // An alias key's path into path; chosen when the path exists.
    static OSErr ReadPath(PIActionDescriptor d, OSType key, char* path, uint8& chosen)
    {
        Handle alias = nullptr;
        OSErr err = sDescriptor->GetAlias(d, key, &alias);
        if (err != 0)
            return err;
        // PathExists both fills path and tells whether the file or folder is there, so an alias to
        // something deleted counts as an error. The alias is disposed of here either way.
        err = PathExists(alias, path);
        chosen = err == 0;
        sHandle->Dispose(alias);
        return err;
    }

    static OSErr PutPath(PIActionDescriptor d, OSType key, const char* path)
    {
        Handle alias = nullptr;
        OSErr err = PathToHandle(path, &alias);
        if (err == 0) {
            err = sDescriptor->PutAlias(d, key, alias);
            sHandle->Dispose(alias);
        }
        return err;
    }

    void Message(int32 id)
    {
        // A silent run shows no message. The caller still gets the result, so the failure is not
        // lost.
        if (params_.exchangeMode != exchangeModeSilent)
            ShowIndexedAlert(StringIndex(id), true);
    }

    OSErr ProcessPages()
    {
        const int32 first = params_.allPages ? 1 : params_.from;
        const int32 last = params_.allPages ? kLastPage : params_.to;
        OSErr result = 0;
        int32 page = first;
        // The number of pages is not known beforehand. The loop goes on until the range ends or a
        // step fails, and eofErr from the host marks a page past the end of the PDF.
        for (; page <= last && result == 0; ++page) {
            result = OpenPage(page);
            if (result == 0)
                result = SavePage(page);
        }
        if (result != eofErr)
            return result;
        // The loop has counted once more after the failing page. With a PDF of 3 pages, opening
        // page 4 fails and page is 5, so this brings it back to 4. An all-pages run then ends
        // well, a range of 2 to 6 reports missing pages, and one starting at 4 reports that its
        // first page is missing.
        --page;   // the page the host had no more of
        if (page == first) {
            Message(IDS_FIRST_PAGE_MISSING);
            return 1;
        }
        if (params_.allPages)
            return 0;   // the normal end of an all-pages run
        Message(IDS_PAGES_MISSING);
        return 1;
    }

    OSErr OpenPage(int32 page)
    {
        Handle input = nullptr;
        OSErr err = PathToHandle(params_.input, &input);
        if (err != 0)
            return err;
        // Two descriptors: options holds how to render the page, and it is put as an object into
        // d, which names the file. The options must be complete before that, so they are filled
        // first.
        EventDescriptor options, d;
        options.UnitFloat(keyResolution, unitDensity, params_.resolution)
            .Enumerated(keyMode, typeColourSpace, kOpenColourSpaces[params_.mode])
            .Boolean(keyAntiAlias, params_.antiAlias != 0)
            .Integer(keyPageNumber, page);
        d.Alias(keyTarget, input).Object(keyAs, classPdfOpen, options);
        sHandle->Dispose(input);
        // The errors of the chained calls are looked at only here, after the handle is disposed
        // of, so no path leaks it. If either descriptor failed, the event is not played.
        if (options.error() != 0)
            return options.error();
        return d.error() != 0 ? d.error() : PlayEvent(eventOpen, &d, playDialogDefault);
    }

    // The page file made empty (or emptied) so that its path exists for the alias.
    OSErr MakePageFileName(int32 page, char* path)
    {
        if (!PageFilePath(params_, page, path))
            return -1;
        HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return -1;
        // The file was opened with share mode 0, which shuts out other openings, so it must be
        // closed before the host can save to it.
        CloseHandle(file);
        return 0;
    }

    // Expects the page just opened to be the host's current document. It makes the file, saves
    // into it through an alias, then closes the document so that pages do not pile up in the host
    // over a long run.
    OSErr SavePage(int32 page)
    {
        char path[kPageFileCharacters + 1];
        OSErr err = MakePageFileName(page, path);
        if (err != 0)
            return err;
        Handle file = nullptr;
        err = PathToHandle(path, &file);
        if (err == 0) {
            EventDescriptor d;
            d.Class(keyAs, classLayeredFile).Alias(keyIn, file);
            sHandle->Dispose(file);
            err = d.error() != 0 ? d.error() : PlayEvent(eventSave, &d, playDialogDefault);
        }
        // Reached after a failed alias as well as a failed save, since the file on disk already
        // exists in both cases.
        if (err != 0) {
            DeleteFileA(path);   // no empty page file stays behind a failed save
            return err;
        }
        return PlayEvent(eventClose, nullptr, playDialogDefault);
    }

    TheParams params_;
};

}  // namespace

AUTOMATION_ENTRYPOINT(kSuites, IDD_ABOUT, Pagestoimages)
