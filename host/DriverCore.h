// What the host's drivers of every module kind share: rectangle tests, the
// cancel check and progress report, the buffer and handle procedures, the
// selector call (logged, its first failure kept, named for the crash
// report), the modal window watcher, the scripting parameters handed to a
// run and kept after it, and the process set-up. A driver of one kind adds
// only its record, its selectors and its deliveries.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/CrashReport.h"
#include "host/ModalWatcher.h"
#include "hostapi/FilterRecord.h"
#include "hostapi/SupportLibrary.h"

struct ModuleEntry;

// The per-module state the host keeps between runs in one process.
struct ModuleState {
    int32 data = 0;                      // the module's data word
    Handle settings = nullptr;           // its SettingsHandle
    Handle parameters = nullptr;         // what the module wrote at its last finish
};

// ---- rectangles ------------------------------------------------------------------

inline bool RectIsEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }
inline bool RectsEqual(const Rect& a, const Rect& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// ---- the process -----------------------------------------------------------------

// Installs the crash report and, at the process's exit, ends the plugin
// library's band workers before the loader detaches the libraries they run
// in; once per process, from every driver.
void PrepareDriverProcess();

// ---- the driver core -------------------------------------------------------------

// The selectors called in a run and its first failure, in the run's report.
struct SelectorLog {
    std::vector<int16>& selectors;
    int16& result;
    int16& failedSelector;
};

class DriverCore {
public:
    DriverCore();
    ~DriverCore();
    DriverCore(const DriverCore&) = delete;
    DriverCore& operator=(const DriverCore&) = delete;

    // ---- what a run sets before its first selector
    int32 cancelFromCall = 0;            // the cancel check answers yes from its k-th call on; 0 never
    int32 bufferBudget = 0;              // the largest buffer, and the buffer space reported
    int32 failAllocationAt = 0;          // the k-th buffer allocation answers memFullErr
    // Told of every progress report after it is counted (the filter's bar).
    void (*progressHook)(void* context, int32 done, int32 total) = nullptr;
    void* progressContext = nullptr;

    // ---- what the callbacks counted
    int32 cancelChecks = 0;
    int32 lastProgressDone = 0, lastProgressTotal = 0;
    int32 allocations = 0;               // buffer allocations asked for in the run
    int32 peakBuffers = 0;               // most buffers live at once since the run began

    // Clears the run's counts; the peak starts from the buffers still live.
    void BeginRun();
    int32 LiveBuffers() const { return (int32)buffers_.size(); }
    // Frees the buffers a module left; gives how many there were.
    int32 FreeBuffers();

    // Makes this core the one the record procedures reach while the scope
    // lives; scopes nest.
    class Active {
    public:
        explicit Active(DriverCore& core);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        DriverCore* outer_;
    };

    // ---- the record procedures (of the active core)
    static Boolean PIAPI CancelCheck();
    static void PIAPI Progress(int32 done, int32 total);
    static BufferProcs BufferProcedures(int16 version = 2, int16 count = 5);
    // Handles are the plugin library's; dispose may watch the module give
    // back handles the host handed out.
    static HandleProcs HandleProcedures(void (PIAPI* dispose)(Handle) = &DisposeHandle);

    // One selector call of a module's entry, logged, named after the kind's
    // table for the crash report; the first failure is kept in the log.
    template <class Entry, class Record>
    static int16 Call(Entry entry, const SelectorTable& kind, int16 selector, Record* record, int32* data,
                      SelectorLog log)
    {
        int16 result = 0;
        log.selectors.push_back(selector);
        {
            ModuleCallScope running((const void*)entry, kind, selector);
            entry(selector, record, data, &result);
        }
        if (result != 0 && log.result == 0) {
            log.result = result;
            log.failedSelector = selector;
        }
        return result;
    }

private:
    struct Buffer {
        Ptr data;
        int32 size;
    };
    static int16 PIAPI AllocateBuffer(int32 size, BufferID* buffer);
    static Ptr PIAPI LockBuffer(BufferID buffer, Boolean moveHigh);
    static void PIAPI UnlockBuffer(BufferID buffer);
    static void PIAPI FreeBuffer(BufferID buffer);
    static int32 PIAPI BufferSpace();
    static Ptr PIAPI LockHandle(Handle h, Boolean moveHigh);

    std::set<Buffer*> buffers_;
    static DriverCore* active_;
};

// ---- the rest of a run -----------------------------------------------------------

// A watcher that closes every modal window while it lives, when close is set.
std::unique_ptr<ModalWindowWatcher> WatchModalWindows(bool close, std::vector<std::string>& closedWindows);

// The parameters a run hands its module: a copy of given, else of the
// module's last ones, else an empty list (makeEmpty) when the run shows no
// dialog, else none.
Handle ParametersForRun(Handle given, const ModuleState& state, bool showDialog, Handle (*makeEmpty)());
// After the run: the module's list becomes its last parameters when keep is
// set, else it is freed; handle is null afterwards.
void SettleParameters(Handle& handle, ModuleState& state, bool keep);

// The top-level window that owns module dialogs: a new host frame.
void* CreateHostFrame();

// An entry's menu name in UTF-8, from its own code page.
std::string EntryNameUtf8(const ModuleEntry& entry);

// Names the module in crash reports while it lives.
class RunningModuleName {
public:
    explicit RunningModuleName(const ModuleEntry& entry);
    ~RunningModuleName();
    RunningModuleName(const RunningModuleName&) = delete;
    RunningModuleName& operator=(const RunningModuleName&) = delete;
};
