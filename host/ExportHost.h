// The host's side of an export run: a real ExportModuleRecord, the callbacks
// behind it, the delivery of requested areas, and the document properties an
// export module asks for (caption, channel names, pen paths).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostapi/ExportRecord.h"
#include "host/FilterHost.h"
#include "host/HostImage.h"
#include "host/ModuleLoader.h"

// A pen path as the host keeps it: its name and its 26-byte big-endian
// records (selector, then six int32), handed out as they are.
struct HostPath {
    std::string name;
    std::vector<uint8> records;
};

// One property call to fail: key at index (-1 any index) answers code.
struct PropertyFailure {
    OSType key = 0;
    int32 index = -1;
    int16 code = 0;
};

struct ExportOptions {
    bool showDialog = false;             // DialogMode 1; else scripted (0)
    // Scripting parameters (the caller keeps its handle; the module gets a
    // copy). Null: the module's last parameters in this process, else an
    // empty list when the run is silent.
    Handle parameters = nullptr;
    // Every modal window is told on standard error and closed (see
    // ModalWindowWatcher); a system Save dialog is first answered with
    // saveAs (when set) and list entry choice (when >= 0).
    bool closeModalWindows = false;
    std::string saveAs;
    int32 choice = -1;
    // MemoryBudget; 0: sized from the image (ExportMemoryBudget).
    int32 memoryBudget = 0;
    std::string documentName = "Untitled.psd";  // DocumentName, in the ANSI code page
    Fixed resolution = 72 << 16;
    // 'capt': the IPTC block (MakeCaptionBlock); empty: the property fails.
    std::vector<uint8> captionBlock;
    std::vector<HostPath> paths;         // 'nupa', 'nmpa', 'path'
    int32 targetPath = -1;               // 'tgpa'
    std::vector<PropertyFailure> propertyFailures;
    // The host's colour picker: each call takes the next answer; once used
    // up, or with none, -30900 (no picker).
    std::vector<RunOptions::ColourPick> colourPicks;
    int32 cancelFromCall = 0;            // CancelCheckProc answers 1 from its k-th call on
    // Finish follows a start that failed too (a host that always closes a
    // run it began); by default finish follows only a successful start.
    bool finishAfterFailedStart = false;
    int32 failAdvanceAt = 0;             // the k-th AdvanceStateProc call answers failAdvanceCode
    int16 failAdvanceCode = memFullErr;
    // Missing facilities: the matching record field is null.
    bool noAdvanceState = false;
    bool noPropertyProcs = false;
    bool noHandleProcs = false;
    bool noDescriptors = false;
    bool noColourPicker = false;
    // Called after every selector returns (tests look at the record here).
    std::function<void(int16 selector, ExportModuleRecord& record)> afterSelector;
};

// The budget a host holding the image offers an export: the image's own
// bytes beside a fixed 64 MiB, so that a module needing a byte or a few per
// pixel fits whatever the image's size.
int32 ExportMemoryBudget(const HostImage& image);

struct ExportReport {
    int16 result = 0;                    // the first nonzero selector result, else 0
    int16 failedSelector = -1;
    std::vector<int16> selectors;        // in call order
    std::vector<Rect> requests;          // RequestRect at each delivery
    int32 advanceCalls = 0;
    int32 cancelChecks = 0;
    int32 lastProgressDone = 0, lastProgressTotal = 0;
    int32 memoryBudgetAfterPrepare = 0;
    std::vector<RunReport::ColourRequest> colourRequests;
    std::vector<std::string> propertyCalls;   // "capt 0" ... in call order
    int32 liveHostHandles = 0;           // property handles the module did not free
    int32 writerOpens = 0;               // descriptor writers the module opened, whatever became of them
    std::vector<std::string> closedWindows;
    bool saveDialogAnswered = false;
    std::string error;                   // the host's own refusal (a --choice the list lacks), when set
};

// An IPTC block holding one caption record (2:120) of text, as 'capt' gives it.
std::vector<uint8> MakeCaptionBlock(const std::string& text);

// The owner window of module dialogs: a real top-level window of the host,
// made on first use and kept for the process.
void* HostOwnerWindow();

// Answers a ColorPickerRequest from picks (the call-th of them; past the
// end -30900) and records what was asked.
int16 AnswerColourPick(ColorPickerRequest* request, const std::vector<RunOptions::ColourPick>& picks,
                       std::vector<RunReport::ColourRequest>& asked);

// Runs prepare, start, continue while RequestRect is non-empty, and finish
// (after a successful start, see finishAfterFailedStart) of an export entry
// over image. state keeps the data slot and, after a run without error, the
// parameters the module wrote.
ExportReport RunExport(ExportEntryProc entry, ModuleState& state, const HostImage& image,
                       const ExportOptions& options);
// The same for entry index of a loaded module, refusing (exportBadMode, no
// selector called) a mode its property list does not offer.
ExportReport RunExportModule(const LoadedModule& module, size_t index, ModuleState& state, const HostImage& image,
                             const ExportOptions& options);
// Selector 0 with an AboutBoxRecord; the result as the module left it (0).
int16 ExportAbout(ExportEntryProc entry, ModuleState& state);

// The first parameter of the entry's terminology that takes a file path.
OSType OutputPathKey(const ModuleEntry& entry);
