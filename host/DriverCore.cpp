/*
 * Supplies the callbacks and run services that the host's drivers share. The callbacks are static
 * functions without a context argument, so they find their core through active_, which an Active
 * scope must set before a module is called. The core counts cancel checks, progress and
 * allocations and owns the buffers it hands out until they are freed. The free functions below
 * prepare a run's parameters, settle them afterwards, create the owner window and name the running
 * module.
 */
#include "host/DriverCore.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "host/ModuleLoader.h"
#include "hostapi/SupportLibrary.h"

namespace {

// Runs from exit(), before ExitProcess: no module call is in progress and
// the loader has not begun to detach anything, so every worker can leave
// its thread and be waited for.
void EndBandWorkers() { PIThreadsEndPool(); }

}  // namespace

void PrepareDriverProcess()
{
    InstallCrashReport();
    static bool registered = false;
    // Every core's constructor comes here; without the flag each would register another exit
    // handler.
    if (!registered) {
        registered = true;
        std::atexit(&EndBandWorkers);
    }
}

// ---- the driver core -------------------------------------------------------------

DriverCore* DriverCore::active_ = nullptr;

DriverCore::DriverCore() { PrepareDriverProcess(); }

// A core must outlive the scopes that made it active.
DriverCore::~DriverCore()
{
    // Buffers a module still holds stay valid until the core goes.
    FreeBuffers();
    if (active_ == this)
        active_ = nullptr;
}

// The settings for cancelling, budget and failing allocation are kept; only the counts are reset.
void DriverCore::BeginRun()
{
    cancelChecks = 0;
    lastProgressDone = lastProgressTotal = 0;
    allocations = 0;
    peakBuffers = LiveBuffers();
}

int32 DriverCore::FreeBuffers()
{
    // Counted before the set is cleared, since the number is the result.
    const int32 left = LiveBuffers();
    for (Buffer* b : buffers_) {
        DisposePtr(b->data);
        delete b;
    }
    buffers_.clear();
    return left;
}

// outer_ saves the active core before it is replaced, so scopes must end in reverse order: A, then
// B inside it, goes back to A and then to what was active before.
DriverCore::Active::Active(DriverCore& core) : outer_(active_) { active_ = &core; }
DriverCore::Active::~Active() { active_ = outer_; }

Boolean PIAPI DriverCore::CancelCheck()
{
    DriverCore* core = active_;
    if (!core)
        return false;
    ++core->cancelChecks;
    // With cancelFromCall at 3, calls 1 and 2 answer no and every call from the third on answers
    // yes.
    return core->cancelFromCall > 0 && core->cancelChecks >= core->cancelFromCall;
}

void PIAPI DriverCore::Progress(int32 done, int32 total)
{
    DriverCore* core = active_;
    if (!core)
        return;
    // Stored before the hook runs, so the hook already sees the new figures in the core.
    core->lastProgressDone = done;
    core->lastProgressTotal = total;
    if (core->progressHook)
        core->progressHook(core->progressContext, done, total);
}

BufferProcs DriverCore::BufferProcedures(int16 version, int16 count)
{
    return BufferProcs{version, count, &AllocateBuffer, &LockBuffer, &UnlockBuffer, &FreeBuffer, &BufferSpace};
}

HandleProcs DriverCore::HandleProcedures(void (PIAPI* dispose)(Handle))
{
    // The 6 matches the six procedures that follow it.
    return HandleProcs{1, 6, &NewHandle, dispose, &GetHandleSize, &SetHandleSize, &LockHandle, &HUnlock};
}

int16 PIAPI DriverCore::AllocateBuffer(int32 size, BufferID* buffer)
{
    if (!buffer)
        return filterBadParameters;
    *buffer = nullptr;
    DriverCore* core = active_;
    if (!core)
        return memFullErr;
    // Counted before the checks, so refused requests count too and failAllocationAt hits exactly
    // one request.
    ++core->allocations;
    // The budget limits each buffer by itself, not their sum: two buffers of the full budget both
    // pass. At the default of 0 any larger size is refused.
    if ((core->failAllocationAt > 0 && core->allocations == core->failAllocationAt) || size < 0 ||
        size > core->bufferBudget)
        return memFullErr;
    Ptr data = NewPtr(size);
    if (!data)
        return memFullErr;
    // The address of this record is the module's identifier; its presence in buffers_ is what
    // makes it valid.
    Buffer* b = new Buffer{data, size};
    core->buffers_.insert(b);
    if (core->LiveBuffers() > core->peakBuffers)
        core->peakBuffers = core->LiveBuffers();
    *buffer = (BufferID)b;
    return noErr;
}

// An identifier the host did not hand out, or one already freed, names no
// buffer: it is never taken for one.
Ptr PIAPI DriverCore::LockBuffer(BufferID buffer, Boolean)
{
    DriverCore* core = active_;
    if (!core || !buffer)
        return nullptr;
    // The lookup compares addresses only, so an unknown identifier is never dereferenced.
    auto found = core->buffers_.find((Buffer*)buffer);
    return found == core->buffers_.end() ? nullptr : (*found)->data;
}

// Buffers do not move, so locking changes no state and there is nothing to undo.
void PIAPI DriverCore::UnlockBuffer(BufferID) {}

void PIAPI DriverCore::FreeBuffer(BufferID buffer)
{
    DriverCore* core = active_;
    if (!core || !buffer)
        return;
    auto found = core->buffers_.find((Buffer*)buffer);
    if (found == core->buffers_.end())
        return;
    // The iterator stays valid until the erase, so the record can be deleted first.
    DisposePtr((*found)->data);
    delete *found;
    core->buffers_.erase(found);
}

int32 PIAPI DriverCore::BufferSpace()
{
    DriverCore* core = active_;
    // Reports the budget whatever is already allocated.
    return core ? core->bufferBudget : 0;
}

// Gives HLock the two-argument form the procedure table needs; the flag is ignored.
Ptr PIAPI DriverCore::LockHandle(Handle h, Boolean) { return HLock(h); }

// ---- the rest of a run -----------------------------------------------------------

std::unique_ptr<ModalWindowWatcher> WatchModalWindows(bool close, std::vector<std::string>& closedWindows)
{
    return std::unique_ptr<ModalWindowWatcher>(close ? new ModalWindowWatcher(closedWindows) : nullptr);
}

Handle ParametersForRun(Handle given, const ModuleState& state, bool showDialog, Handle (*makeEmpty)())
{
    // The module gets a copy, so what it does to its list leaves the caller's and the remembered
    // one intact.
    Handle source = given ? given : state.parameters;
    if (source) {
        const int32 size = GetHandleSize(source);
        Handle copy = NewHandle(size);
        if (copy && size > 0)
            std::memcpy(*copy, *source, (size_t)size);
        // Null if the allocation failed; an empty list is not substituted.
        return copy;
    }
    return !showDialog && makeEmpty ? makeEmpty() : nullptr;
}

void SettleParameters(Handle& handle, ModuleState& state, bool keep)
{
    // A run that left no list keeps the remembered one, even with keep set.
    if (!handle)
        return;
    if (keep) {
        // handle must not be the remembered list itself, which would be freed here and then
        // stored; ParametersForRun's copy ensures that.
        if (state.parameters)
            DisposeHandle(state.parameters);
        state.parameters = handle;
    } else {
        DisposeHandle(handle);
    }
    handle = nullptr;
}

void* CreateHostFrame()
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    // The window class is registered once a process; later frames find it.
    if (!GetClassInfoA(instance, "LumoraHostFrame", &wc)) {
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = (HBRUSH)(COLOR_APPWORKSPACE + 1);
        wc.lpszClassName = "LumoraHostFrame";
        RegisterClassA(&wc);
    }
    // Created without WS_VISIBLE, so the frame stays hidden unless shown.
    return CreateWindowA("LumoraHostFrame", "Lumora", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768, nullptr, nullptr,
                         instance, nullptr);
}

std::string EntryNameUtf8(const ModuleEntry& entry)
{
    const UINT from = entry.codePage ? entry.codePage : CP_ACP;
    const std::string& name = entry.name;
    const int wide = MultiByteToWideChar(from, 0, name.data(), (int)name.size(), nullptr, 0);
    // An empty or unconvertible name is returned as its original bytes.
    if (wide <= 0)
        return name;
    std::wstring w((size_t)wide, L'\0');
    MultiByteToWideChar(from, 0, name.data(), (int)name.size(), &w[0], wide);
    // The conversion goes through UTF-16, measuring first and then writing. An e acute in code
    // page 1252 is one byte, one wide unit and then two bytes of UTF-8.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out((size_t)(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

RunningModuleName::RunningModuleName(const ModuleEntry& entry) { SetRunningModuleName(EntryNameUtf8(entry)); }
// No earlier name is saved, so ending an inner scope does not bring back the outer module's name.
RunningModuleName::~RunningModuleName() { SetRunningModuleName(std::string()); }
