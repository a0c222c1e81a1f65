/*
 * Drives an export module through its prepare, start, continue and finish calls, giving it one
 * rectangle of image pixels at a time until it leaves RequestRect empty. RunExport builds an
 * ExportRun whose record points at procedure tables and buffers inside the run itself, so the run
 * has to stay in place while the module can call back. The callbacks get no context argument and
 * find their run through ExportRun::active; the Save dialog hook finds its answer through
 * saveAnswer in the same way. Both are put back to their earlier value afterwards, which lets runs
 * nest on the host thread. Requests, callback counts and the outcome are gathered in an
 * ExportReport.
 */
#include "host/ExportHost.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "host/Descriptors.h"
#include "host/DriverCore.h"
#include "hostapi/SupportLibrary.h"

namespace {

// A module that asks for the same area this many times in a row makes no
// progress; the run ends with bad parameters instead of spinning.
constexpr int32 kStuckLimit = 1000;

// Control ids of the system file dialogs: the file name edit (old style,
// then explorer style) and the OK button.
constexpr int kFileNameEdit = 1152;
constexpr int kFileNameCombo = 1148;
// The list a module's Save dialog template adds for its choice.
constexpr int kChoiceList = 1138;

// A name stored in the image wins; otherwise one is made up from the plane's position, in the
// order colour, transparency, alpha.
std::string ChannelNameOf(const HostImage& image, int32 plane)
{
    if ((size_t)plane < image.channelNames.size())
        return image.channelNames[(size_t)plane];
    if (plane < image.colourPlanes) {
        if (image.mode == plugInModeIndexedColor)
            return "Index";
        if (image.colourPlanes == 1)
            return "Grey";
        static const char* const rgb[3] = {"Red", "Green", "Blue"};
        return plane < 3 ? rgb[plane] : "Colour " + std::to_string(plane + 1);
    }
    if (plane < image.colourPlanes + image.transparencyPlanes)
        return "Transparency";
    // Alpha planes count from 1 after the others: with three colour planes and one of
    // transparency, plane 4 gives 4 - 3 - 1 + 1, "Alpha 1".
    return "Alpha " + std::to_string(plane - image.colourPlanes - image.transparencyPlanes + 1);
}

// Gives a new handle with a copy of the bytes, owned by the caller, or null when NewHandle fails.
// For size 0 nothing is copied, so bytes may then be null.
Handle HandleOfBytes(const void* bytes, size_t size)
{
    Handle h = NewHandle((int32)size);
    if (h && size)
        std::memcpy(*h, bytes, size);
    return h;
}

// ---- the Save dialog answerer ----------------------------------------------------

struct SaveAnswer {
    std::string path;
    int32 choice = -1;
    bool* answered = nullptr;
    std::string* refused = nullptr;   // why the dialog was cancelled, not answered
    HHOOK hook = nullptr;
};
SaveAnswer* saveAnswer = nullptr;   // of the host thread

// param carries the wanted id and the slot for the result. FALSE ends the enumeration, so the
// first match is kept.
BOOL CALLBACK FindById(HWND child, LPARAM param)
{
    std::pair<int, HWND>& wanted = *(std::pair<int, HWND>*)param;
    if (GetDlgCtrlID(child) != wanted.first)
        return TRUE;
    wanted.second = child;
    return FALSE;
}

// GetDlgItem looks at direct children alone; EnumChildWindows goes down through nested windows
// too, which is needed for controls inside a child dialog. Null when no window has the id.
HWND Descendant(HWND window, int id)
{
    std::pair<int, HWND> wanted(id, nullptr);
    EnumChildWindows(window, &FindById, (LPARAM)&wanted);
    return wanted.second;
}

// Fills the file name (and the choice) of a system file dialog once its
// initialisation is done and posts OK, ahead of any closing by the watcher.
LRESULT CALLBACK AnswerSaveDialog(int code, WPARAM wParam, LPARAM lParam)
{
    SaveAnswer* s = saveAnswer;
    if (code == HC_ACTION && s) {
        const CWPRETSTRUCT* message = (const CWPRETSTRUCT*)lParam;
        HWND dialog = message->hwnd;
        // This hook kind is called after the window procedure has handled the message, so the
        // dialog's own defaults are already set and cannot overwrite the answer. A template added
        // to a system dialog is a child dialog with its own WM_INITDIALOG; the WS_CHILD test
        // passes it over and waits for the outer window.
        if (message->message == WM_INITDIALOG && !(GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD)) {
            HWND name = GetDlgItem(dialog, kFileNameEdit);
            if (!name)
                name = Descendant(dialog, kFileNameCombo);
            // A dialog with neither file name control is taken for something other than a file
            // dialog and left untouched.
            if (name) {
                SetWindowTextA(name, s->path.c_str());
                int button = IDOK;
                if (s->choice >= 0) {
                    if (HWND list = Descendant(dialog, kChoiceList)) {
                        char className[16] = {};
                        GetClassNameA(list, className, sizeof className);
                        // The list may be a combo box or a list box, whose messages have different
                        // numbers, so the class decides which set is sent.
                        const bool combo = lstrcmpiA(className, "ComboBox") == 0;
                        const LRESULT count = SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
                        // Entries count from 0: with three entries, choice 2 is taken and choice 3
                        // refused. A count of -1, the control's error value, refuses every choice
                        // as well.
                        if (s->choice >= count) {
                            // An entry the list lacks is refused, not replaced
                            // by whatever the dialog selected itself.
                            if (s->refused)
                                *s->refused = "--choice " + std::to_string(s->choice) + ": the Save dialog's list has " +
                                              std::to_string(count < 0 ? 0 : count) + " entries (0 to " +
                                              std::to_string(count - 1) + ")";
                            button = IDCANCEL;
                        } else {
                            SendMessageA(list, combo ? CB_SETCURSEL : LB_SETCURSEL, (WPARAM)s->choice, 0);
                            // Setting the selection by message sends no notification, so the
                            // module's dialog code is told by hand, as if the user had picked the
                            // entry. It goes to the list's parent, where that code listens.
                            SendMessageA(GetParent(list), WM_COMMAND,
                                         MAKEWPARAM(kChoiceList, combo ? CBN_SELCHANGE : LBN_SELCHANGE), (LPARAM)list);
                        }
                    }
                }
                // Posted, not sent, so that the button is pressed after the dialog has finished
                // opening and its message loop runs. The flag below is set for a Cancel too;
                // refused tells the two apart.
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(dialog, button));
                if (s->answered)
                    *s->answered = true;
            }
        }
    }
    return CallNextHookEx(s ? s->hook : nullptr, code, wParam, lParam);
}

// Keeps the hook installed for its own lifetime. saveAnswer points into the object, so it must
// stay where it was built, and nested ones have to end in reverse order for outer_ to be restored
// correctly.
class SaveDialogAnswerer {
public:
    SaveDialogAnswerer(const std::string& path, int32 choice, bool* answered, std::string* refused)
    {
        answer_.path = path;
        answer_.choice = choice;
        answer_.answered = answered;
        answer_.refused = refused;
        outer_ = saveAnswer;
        // Bound to the current thread, so dialogs of other threads are not seen and the module has
        // to open its dialog on this one.
        answer_.hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &AnswerSaveDialog, nullptr, GetCurrentThreadId());
        saveAnswer = &answer_;
    }
    ~SaveDialogAnswerer()
    {
        // The hook goes first, so it cannot run with a pointer to an answer that is about to end.
        if (answer_.hook)
            UnhookWindowsHookEx(answer_.hook);
        saveAnswer = outer_;
    }

private:
    SaveAnswer answer_;
    SaveAnswer* outer_ = nullptr;
};

// ---- the run ---------------------------------------------------------------------

struct ExportRun {
    // The state of one run. image, options and report are borrowed from RunExport and have to
    // outlive it; the record's pointers lead to the members below.
    const HostImage* image = nullptr;
    const ExportOptions* options = nullptr;
    ExportReport* report = nullptr;
    ExportModuleRecord record;
    HostWindowInfo windowInfo;
    HandleProcs handleProcs;
    PropertyProcs propertyProcs;
    DescriptorAccess descriptorAccess;
    WriteDescriptorProcs writer;         // the host's, its open counted
    PixelBuffer delivered;
    std::set<Handle> hostHandles;        // property handles handed out, not yet freed
    DriverCore core;                     // cancel and progress

    // The run that the static callbacks work on; null when no export is under way.
    static ExportRun* active;

    // ---- delivery ------------------------------------------------------------------

    int16 Deliver()
    {
        // Copies the requested rectangle and planes into delivered and points the record at them.
        // Used both by the loop in RunExport and by the module's own AdvanceState calls. The
        // request is logged before it is checked, so refused ones show in the report too.
        ExportModuleRecord& rec = record;
        const Rect r = rec.RequestRect;
        report->requests.push_back(r);
        const int32 planes = image->planes();
        // Everything the copy relies on is settled here: a non-empty area inside the image, and a
        // plane range that is in order and exists. LastPlane is inclusive, so for three planes the
        // highest value is 2.
        if (RectIsEmpty(r) || r.top < 0 || r.left < 0 || r.bottom > image->height || r.right > image->width ||
            rec.FirstPlane < 0 || rec.LastPlane < rec.FirstPlane || rec.LastPlane >= planes)
            return filterBadParameters;
        const int32 width = r.right - r.left, height = r.bottom - r.top;
        const int32 count = rec.LastPlane - rec.FirstPlane + 1;
        // Rows are packed without padding, planes interleaved: 100 pixels wide with planes 0 to 2
        // gives a stride of 300, with plane 1 alone 100.
        const int32 stride = width * count;
        delivered.resize((size_t)stride * height);
        for (int32 y = 0; y < height; ++y) {
            const uint8* from = image->at(r.left, r.top + y) + rec.FirstPlane;
            uint8* to = delivered.data() + (size_t)y * stride;
            // All planes are wanted, so FirstPlane is 0 and the row already has the layout of the
            // result; one copy does for it.
            if (count == planes) {
                std::memcpy(to, from, (size_t)stride);
                continue;
            }
            // The source steps by all the image's planes and the target by the wanted ones, which
            // leaves out the planes between.
            for (int32 x = 0; x < width; ++x, from += planes, to += count)
                std::memcpy(to, from, (size_t)count);
        }
        // Set again on each delivery because the resize may have moved the buffer; a pointer the
        // module kept from an earlier one may no longer hold.
        rec.PixelData = delivered.data();
        rec.RowStride = stride;
        return noErr;
    }

    // ---- callbacks -----------------------------------------------------------------

    static int16 PIAPI AdvanceState()
    {
        ExportReport& r = *active->report;
        // Counted before the comparison, so failAdvanceAt counts from 1: a value of 3 lets two
        // calls through and fails the third. Zero or less fails none.
        ++r.advanceCalls;
        if (active->options->failAdvanceAt > 0 && r.advanceCalls == active->options->failAdvanceAt)
            return active->options->failAdvanceCode;
        return active->Deliver();
    }

    // Property handles come back through HandleProcs; the others are plugin's.
    static void PIAPI DisposeHostHandle(Handle h)
    {
        // Erasing a handle that is not in the set does nothing, so the module's own handles pass
        // through here as well. What remains at the end was handed out and not freed.
        if (active)
            active->hostHandles.erase(h);
        DisposeHandle(h);
    }

    static PIWriteDescriptor PIAPI OpenWriter()
    {
        // Counts the open, then passes it on to the host's writer, so the module sees the usual
        // behaviour.
        ++active->report->writerOpens;
        return HostDescriptorWriter()->openWriteDescriptorProc();
    }

    static int16 PIAPI PickColour(void* request)
    {
        return AnswerColourPick((ColorPickerRequest*)request, active->options->colourPicks,
                                active->report->colourRequests);
    }

    int16 GiveHandle(Handle h, Handle* complex)
    {
        // A failed allocation reaches here as null from HandleOfBytes and becomes an error code,
        // without an entry in the set.
        if (!h)
            return memFullErr;
        hostHandles.insert(h);
        *complex = h;
        return noErr;
    }

    static int16 PIAPI GetProperty(OSType signature, OSType key, int32 index, int32* simple, Handle* complex)
    {
        ExportRun& run = *active;
        // Logged before any check, so the report also shows the questions that were refused.
        run.report->propertyCalls.push_back(FourCCText(key) + " " + std::to_string(index));
        // Cleared at the start so that a module that ignores the error code finds null and not a
        // stale handle.
        if (complex)
            *complex = nullptr;
        if (signature != kHostSignature)
            return errPlugInHostInsufficient;
        // Planned failures come before the real answers. A negative index in the entry fits every
        // index of that key.
        for (const PropertyFailure& f : run.options->propertyFailures)
            if (f.key == key && (f.index < 0 || f.index == index))
                return f.code;
        const std::vector<HostPath>& paths = run.options->paths;
        const bool pathIndex = index >= 0 && (size_t)index < paths.size();
        switch (key) {
        case propCaption:
            // A missing caption is answered like an unknown property, whereas a bad index or a
            // missing result pointer in the cases below counts as a wrong call.
            if (!complex || run.options->captionBlock.empty())
                return errPlugInHostInsufficient;
            return run.GiveHandle(HandleOfBytes(run.options->captionBlock.data(), run.options->captionBlock.size()),
                                  complex);
        case propChannelName:
            if (!complex || index < 0 || index >= run.image->planes())
                return filterBadParameters;
            {
                const std::string name = ChannelNameOf(*run.image, index);
                return run.GiveHandle(HandleOfBytes(name.data(), name.size()), complex);
            }
        case propNumberOfChannels:
            if (!simple)
                return filterBadParameters;
            *simple = run.image->planes();
            return noErr;
        case propPathCount:
            if (!simple)
                return filterBadParameters;
            *simple = (int32)paths.size();
            return noErr;
        case propTargetPath:
            if (!simple)
                return filterBadParameters;
            *simple = run.options->targetPath;
            return noErr;
        case propPathName:
            if (!complex || !pathIndex)
                return filterBadParameters;
            return run.GiveHandle(HandleOfBytes(paths[(size_t)index].name.data(), paths[(size_t)index].name.size()),
                                  complex);
        case propPathRecords:
            if (!complex || !pathIndex)
                return filterBadParameters;
            return run.GiveHandle(
                HandleOfBytes(paths[(size_t)index].records.data(), paths[(size_t)index].records.size()), complex);
        }
        return errPlugInHostInsufficient;
    }

    // Properties can be read but not changed, so every attempt gets the answer for something the
    // host does not offer.
    static int16 PIAPI SetProperty(OSType, OSType, int32, int32, Handle) { return errPlugInHostInsufficient; }

    void FillRecord()
    {
        ExportModuleRecord& rec = record;
        // Fields not set below stay zero, among them RequestRect: a module that leaves it alone
        // after start gets no continue calls.
        std::memset(&rec, 0, sizeof rec);
        rec.CancelCheckProc = &DriverCore::CancelCheck;
        rec.ProgressReportProc = &DriverCore::Progress;
        rec.MemoryBudget = options->memoryBudget > 0 ? options->memoryBudget : ExportMemoryBudget(*image);
        rec.ImageMode = image->mode;
        rec.ImageRows = (int16)image->height;
        rec.ImageColumns = (int16)image->width;
        rec.PlaneCount = (int16)image->planes();
        rec.HorizontalResolution = rec.VerticalResolution = options->resolution;
        // Copied when the size fits exactly; otherwise the record's table stays zero, and no
        // partial table is read.
        if (image->colourTable.size() == sizeof rec.ColourTable)
            std::memcpy(rec.ColourTable, image->colourTable.data(), sizeof rec.ColourTable);
        // The name is stored with its length in front in a single byte, hence the cut at 255
        // bytes.
        const size_t nameLength = std::min<size_t>(options->documentName.size(), 255);
        rec.DocumentName[0] = (uint8)nameLength;
        std::memcpy(rec.DocumentName + 1, options->documentName.data(), nameLength);
        windowInfo.hostWindow = HostOwnerWindow();
        rec.WindowInfo = &windowInfo;
        handleProcs = DriverCore::HandleProcedures(&DisposeHostHandle);
        // The no... options leave a null pointer in the record, which lets a run show how a module
        // copes with a host that lacks the service.
        rec.HandleProcs = options->noHandleProcs ? nullptr : &handleProcs;
        rec.PickColourProc = options->noColourPicker ? nullptr : &PickColour;
        rec.AdvanceStateProc = options->noAdvanceState ? nullptr : &AdvanceState;
        rec.TransparencyPresent = image->mode == plugInModeRGBColor && image->transparencyPlanes > 0 ? 1 : 0;
        propertyProcs = PropertyProcs{1, 2, &GetProperty, &SetProperty};
        rec.PropertyProcs = options->noPropertyProcs ? nullptr : &propertyProcs;
        // Just the address is stored; RunExport fills the structure before the first call to the
        // module.
        rec.DescriptorAccess = options->noDescriptors ? nullptr : &descriptorAccess;
    }
};

ExportRun* ExportRun::active = nullptr;

}  // namespace

int32 ExportMemoryBudget(const HostImage& image)
{
    // The size of all pixels plus 64 MB, worked out in 64 bits because 30000 x 30000 x 3 is 2.7
    // billion, past int32. An image of 1000 x 1000 x 3 gives 3,000,000 + 67,108,864 = 70,108,864.
    const uint64_t bytes = (uint64_t)image.width * (uint64_t)image.height * (uint64_t)image.planes() + (64u << 20);
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)bytes;
}

std::vector<uint8> MakeCaptionBlock(const std::string& text)
{
    // Two bytes hold the length, high byte first, so longer text is cut at 65535 bytes; a text of
    // 300 bytes gets 0x01, 0x2C.
    const size_t length = std::min<size_t>(text.size(), 0xFFFF);
    std::vector<uint8> block(5 + length);
    block[0] = 0x1C;
    block[1] = 0x02;   // record 2
    block[2] = 0x78;   // dataset 120: the caption
    block[3] = (uint8)(length >> 8);
    block[4] = (uint8)length;
    if (length)
        std::memcpy(block.data() + 5, text.data(), length);
    return block;
}

// One window is shared by all runs, created on first use and made again if something has destroyed
// it since.
void* HostOwnerWindow()
{
    static HWND window = nullptr;
    if (!window || !IsWindow(window))
        window = (HWND)CreateHostFrame();
    return window;
}

int16 AnswerColourPick(ColorPickerRequest* request, const std::vector<RunOptions::ColourPick>& picks,
                       std::vector<RunReport::ColourRequest>& asked)
{
    // The request states its own size; one smaller than the structure used here is refused before
    // any other field is read.
    if (!request || request->size < (int32)sizeof *request)
        return filterBadParameters;
    RunReport::ColourRequest call;
    for (int c = 0; c < 3; ++c)
        call.colour[c] = request->colour[c];
    // The prompt starts with a length byte, followed by that many characters and no terminator.
    if (request->prompt)
        call.prompt.assign((const char*)request->prompt + 1, request->prompt[0]);
    // The request is logged first and its place in the log selects the pick, so asked has to start
    // empty for a run. With two picks, the third request is told that the host has no picker.
    asked.push_back(call);
    const size_t index = asked.size() - 1;
    if (index >= picks.size())
        return errPlugInHostInsufficient;
    const RunOptions::ColourPick& pick = picks[index];
    // The module's colour is replaced on success alone; after a cancel it still holds what the
    // module put there.
    if (pick.result == noErr)
        for (int c = 0; c < 3; ++c)
            request->colour[c] = pick.colour[c];
    return pick.result;
}

ExportReport RunExport(ExportEntryProc entry, ModuleState& state, const HostImage& image,
                       const ExportOptions& options)
{
    ExportReport report;
    // On the heap and held to the end, as the record is full of pointers into it.
    std::unique_ptr<ExportRun> run(new ExportRun);
    run->image = &image;
    run->options = &options;
    run->report = &report;
    run->FillRecord();
    // Kept so that an export started inside another gives the callbacks back to the outer run when
    // it ends.
    ExportRun* const outer = ExportRun::active;
    ExportRun::active = run.get();
    DriverCore::Active coreActive(run->core);
    run->core.cancelFromCall = options.cancelFromCall;
    ExportModuleRecord& rec = run->record;

    DescriptorAccess& access = run->descriptorAccess;
    access = DescriptorAccess{};
    access.DescriptorPlayMode = options.showDialog ? playDialogRequired : playDialogOptional;
    access.DescriptorReader = HostDescriptorReader();
    // A copy of the host's writer with the open procedure swapped for the counting one, so the
    // shared table stays as it is.
    run->writer = *HostDescriptorWriter();
    run->writer.openWriteDescriptorProc = &ExportRun::OpenWriter;
    access.DescriptorWriter = &run->writer;
    access.DescriptorHandle =
        ParametersForRun(options.parameters, state, options.showDialog, &NewEmptyDescriptorHandle);

    const SelectorLog log{report.selectors, report.result, report.failedSelector};
    // Every selector goes through here, so each is logged the same way and afterSelector sees the
    // record right after the module has changed it, even when the call failed.
    auto call = [&](int16 selector) {
        const int16 result = DriverCore::Call(entry, kExportSelectors, selector, &rec, &state.data, log);
        if (options.afterSelector)
            options.afterSelector(selector, rec);
        return result;
    };

    std::unique_ptr<ModalWindowWatcher> watcher = WatchModalWindows(options.closeModalWindows, report.closedWindows);
    std::unique_ptr<SaveDialogAnswerer> answerer;
    // Installed after the watcher and taken down before it, and just when there is a path to
    // answer with.
    if (!options.saveAs.empty())
        answerer.reset(
            new SaveDialogAnswerer(options.saveAs, options.choice, &report.saveDialogAnswered, &report.error));

    bool started = false, finish = false;
    if (call(exportSelectorPrepare) == 0) {
        report.memoryBudgetAfterPrepare = rec.MemoryBudget;
        // After a failed start the finish call is made only if the option asks for it; a failed
        // prepare gets none at all.
        finish = options.finishAfterFailedStart;
        if (call(exportSelectorStart) == 0) {
            started = finish = true;
            Rect last{};
            int32 unchanged = 0;
            while (!RectIsEmpty(rec.RequestRect)) {
                // The loop is entered with a non-empty rectangle, so the first request differs
                // from the empty last and counts as 0. The 1001st identical one in a row reaches
                // 1000 and ends the run before it is delivered.
                unchanged = RectsEqual(last, rec.RequestRect) ? unchanged + 1 : 0;
                if (unchanged >= kStuckLimit) {
                    report.result = filterBadParameters;
                    report.failedSelector = exportSelectorContinue;
                    break;
                }
                last = rec.RequestRect;
                const int16 delivered = run->Deliver();
                // No selector returned this error, so it is entered in the report by hand, under
                // the continue call that the delivery was meant for.
                if (delivered != noErr) {
                    report.result = delivered;
                    report.failedSelector = exportSelectorContinue;
                    break;
                }
                if (call(exportSelectorContinue) != 0)
                    break;
            }
        }
    }
    // A module that started gets its finish even when a continue or a delivery failed, so it can
    // close files and free its memory.
    if (finish)
        call(exportSelectorFinish);
    answerer.reset();
    watcher.reset();
    // A Save dialog the host could not answer as asked is the run's failure,
    // whatever the module made of the cancel.
    if (!report.error.empty() && report.result == 0) {
        // A code the module returned itself is kept; this fills in one where it reported success.
        report.result = filterBadParameters;
        report.failedSelector = exportSelectorStart;
    }

    // The parameters count as the module's result when it started and nothing failed; otherwise
    // the last argument is false.
    SettleParameters(access.DescriptorHandle, state, started && report.result == 0);
    report.cancelChecks = run->core.cancelChecks;
    report.lastProgressDone = run->core.lastProgressDone;
    report.lastProgressTotal = run->core.lastProgressTotal;
    // Counted before the loop below frees them, so the report shows what the module left behind.
    report.liveHostHandles = (int32)run->hostHandles.size();
    // Disposed of directly and not through DisposeHostHandle, which would erase from the set while
    // it is being walked.
    for (Handle h : run->hostHandles)
        DisposeHandle(h);
    ExportRun::active = outer;
    return report;
}

// Checks the entry and the image's mode before any of the module's code runs, so these failures
// come back without a selector having been called.
ExportReport RunExportModule(const LoadedModule& module, size_t index, ModuleState& state, const HostImage& image,
                             const ExportOptions& options)
{
    ExportReport report;
    if (index >= module.Entries().size() || !module.Entry(index)) {
        report.result = filterBadParameters;
        return report;
    }
    if (!module.Entries()[index].SupportsMode(image.mode)) {
        report.result = exportBadMode;
        return report;
    }
    RunningModuleName named(module.Entries()[index]);
    return RunExport((ExportEntryProc)module.Entry(index), state, image, options);
}

int16 ExportAbout(ExportEntryProc entry, ModuleState& state)
{
    HostWindowInfo windowInfo{HostOwnerWindow()};
    // For this selector the entry expects an AboutBoxRecord where the others take the export
    // record, hence the cast in the call below.
    AboutBoxRecord about{&windowInfo};
    // Starts as success, so a module that shows its box and leaves the result alone counts as
    // having worked.
    int16 result = 0;
    PrepareDriverProcess();
    ModuleCallScope call((const void*)entry, kExportSelectors, exportSelectorAbout);
    entry(exportSelectorAbout, (ExportModuleRecord*)&about, &state.data, &result);
    return result;
}

// Takes the first parameter of alias type as the place for the output file. 0 means there is none,
// which ParametersOf reads as nothing to add.
OSType OutputPathKey(const ModuleEntry& entry)
{
    for (const ScriptParameter& p : entry.parameters)
        if (p.type == typeAlias)
            return p.key;
    return 0;
}
