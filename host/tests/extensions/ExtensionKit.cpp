/*
 * Supplies the routines, call log and module loader that the extension tests run against.
 * KitTables fills each table with a routine per slot, the tests hand its list to the module
 * through ParallelModule, and calls that come back into the kit's slot routines meet in KitBody.
 * There the call is logged, special behaviour set in Behave() is carried out, and RowWork changes
 * the pointed-to bytes so that a split call can be compared with a whole one. The imports of the
 * module are redirected to functions that consult Patched(). Both settings objects, the log and
 * the barrier are global, so ResetBehaviour belongs before a test and not while routines run.
 */
#include "host/tests/extensions/ExtensionKit.h"

#include <cstring>
#include <utility>

#include "host/ImportPatch.h"
#include "host/tests/Harness.h"
#include "host/tests/TestMain.h"

namespace kit {

namespace {

// Equals the largest minimum in Tables(), the 124 of blnd. Each table gets this many slots
// whatever its own minimum, so slot loops need no size per table.
constexpr int kMostSlots = 124;
// Must be at least the longest argument list in KitSignatures.cpp, because KitBody reads one word
// per listed argument from an array of this size.
constexpr int kMostWords = 24;

CRITICAL_SECTION* LogLock()
{
    static CRITICAL_SECTION lock;
    // The comma expression runs the initialisation as part of a static's first construction, which
    // C++ does once even when several worker threads arrive together.
    static bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}

std::vector<Call>& Log()
{
    // Shared by the threads that run bands, so it is touched only while LogLock() is held.
    static std::vector<Call> log;
    return log;
}

// Points at the module's own flag while a ParallelModule is loaded. When it is null, calls are
// logged with busy 0.
volatile uint8* gBusy = nullptr;
// Set by a call of sele 0 and counted into by sele 2; ResetBehaviour drops it. The memory belongs
// to the caller.
uint32* gKitHistogram = nullptr;
HANDLE gBarrierEvent = nullptr;
volatile LONG gBarrierArrived = 0;
volatile LONG gBarrierMissed = 0;

// Order counts: the same values mixed in another order generally give another result, so swapped
// arguments show. The final shift brings high bits down to where single bytes are taken.
uint32 Mix(uint32 h, uint32 v)
{
    h = (h ^ v) * 0x9E3779B1u;
    return h ^ (h >> 15);
}

// An argument as wide as its role.
int32 Narrow(const Signature& s, int i, uint32 word)
{
    // Bits above the role's width are dropped, so words from Dirty behave like clean ones. The low
    // half 0xFFFF becomes -1 for kRows16 but 65535 for kRowsU16, and 0xABCD0005 as kShort becomes
    // 5.
    switch (s.args[i].role) {
    case kRows16:
    case kShort:
    case kRowUp:
    case kRowDown:
        return (int16)word;
    case kRowsU16:
        return (uint16)word;
    case kByte:
        return (uint8)word;
    default:
        return (int32)word;
    }
}

// Where row r of pointer argument i lies, from the pointer, in bytes.
int32 RowOffset(const Signature& s, int i, const uint32* w, int32 r)
{
    // The numbers k, j and third count arguments from 1 while w counts from 0, hence the
    // subtractions. For P5(4) a stride word w[4] of 100 puts row 3 at 3 * 100 * 4 = 1200 bytes.
    const Argument& a = s.args[i];
    switch (a.role) {
    case kStride16: return r * (int16)w[a.k - 1] * a.scale;
    case kStride32: return r * (int32)w[a.k - 1] * a.scale;
    case kProduct:
        // Each factor is narrowed by its own role before multiplying. For P4*5*5(4) with w[3] = 3
        // and w[4] = 10, row 2 lies at 2 * 3 * 10 * 10 * 4 = 2400.
        return r * Narrow(s, a.j - 1, w[a.j - 1]) * Narrow(s, a.k - 1, w[a.k - 1]) *
               (a.third ? Narrow(s, a.third - 1, w[a.third - 1]) : 1) * a.scale;
    // The whole offset is made even, not the stride: with a stride of 5, row 2 lies at 10 and row
    // 3 at 14, not at 12.
    case kHalves: return (r * Narrow(s, a.k - 1, w[a.k - 1])) & ~1;
    case kEntries: return r * a.k;
    default: return 0;
    }
}

// Strided pointers have four bytes touched per row whatever their scale, so rows overlap when the
// stride is shorter than that.
int BytesPerRow(const Argument& a) { return a.role == kEntries ? a.k : a.role == kHalves ? 2 : 4; }

// kScratch is left out on purpose: it has no rows, and RowWork treats it separately.
bool IsPointer(Role r) { return r == kStride16 || r == kStride32 || r == kProduct || r == kHalves || r == kEntries; }

// Rows 0 to count-1 of every pointer: each row's bytes remixed from every
// pointer's bytes of that row, the unchanged arguments, the row coordinates
// and the slot; running it twice gives another result.
void RowWork(const Signature& s, const uint32* w)
{
    // A count of zero or below runs no row. The signature must have a countArg, which is why
    // KitBody returns before this for rsmp 4.
    const int32 rows = Narrow(s, s.countArg, w[s.countArg]);
    uint32 unchanged = Mix(0x51A7u, (uint32)(s.table << 8 | s.slot));
    for (int i = 0; i < (int)s.args.size(); ++i) {
        const Role r = s.args[i].role;
        // The count, pointers, row coordinates and scratch address may differ between a band and
        // the whole call, so they stay out of this value. Mixing one in would make split and
        // unsplit results differ.
        if (i != s.countArg && !IsPointer(r) && r != kRowUp && r != kRowDown && r != kScratch)
            unchanged = Mix(unchanged, (uint32)Narrow(s, i, w[i]));
    }
    for (int32 row = 0; row < rows; ++row) {
        uint32 key = unchanged;
        for (int i = 0; i < (int)s.args.size(); ++i) {
            const Role r = s.args[i].role;
            // A band starting at row 10 with coordinate 10 gets the same key for its first row as
            // the whole call with coordinate 0 gets for row 10. The 16-bit cast makes the
            // coordinate wrap the same way in both.
            if (r == kRowUp)
                key = Mix(key, (uint16)((int16)w[i] + row));
            else if (r == kRowDown)
                key = Mix(key, (uint16)((int16)w[i] - row));
        }
        // Bytes of all the pointers are read before any is written, so the key holds the row's old
        // contents even where two arguments point at the same memory. A null pointer is skipped;
        // one that a split had advanced would no longer be null and would be read here.
        for (int i = 0; i < (int)s.args.size(); ++i)
            if (IsPointer(s.args[i].role) && w[i]) {
                const uint8* p = (const uint8*)w[i] + RowOffset(s, i, w, row);
                for (int q = 0; q < BytesPerRow(s.args[i]); ++q)
                    key = Mix(key, p[q]);
            }
        for (int i = 0; i < (int)s.args.size(); ++i)
            if (IsPointer(s.args[i].role) && w[i]) {
                uint8* p = (uint8*)w[i] + RowOffset(s, i, w, row);
                // The shift depends on byte and argument, so equal bytes in different places take
                // different key bits: byte 3 of argument 2 shifts by (15 + 2) & 15 = 1. With a key
                // of 0 a byte 5 becomes 16 and, if worked again, 49, which exposes a row done
                // twice.
                for (int q = 0; q < BytesPerRow(s.args[i]); ++q)
                    p[q] = (uint8)(p[q] * 3 + (key >> ((q * 5 + i) & 15)) + 1);
            }
    }
    // Touches the first and last of the 8192 bytes, so an area that is too short can be noticed.
    // This happens even with no rows, and the pointer must not be null.
    for (int i = 0; i < (int)s.args.size(); ++i)
        if (s.args[i].role == kScratch) {
            uint8* scratch = (uint8*)w[i];
            ++scratch[0];
            ++scratch[8191];
        }
}

// The histogram as the kit counts it (sele 2): a mask byte must be above
// the threshold; values weighted with rounding.
void KitHistogram(const uint32* w)
{
    // Until sele 0 has supplied a table there is nowhere to count.
    if (!gKitHistogram)
        return;
    const uint8* plane[4] = {(const uint8*)w[0], (const uint8*)w[1], (const uint8*)w[2], (const uint8*)w[3]};
    const uint8* mask = (const uint8*)w[4];
    const int32 rows = (int16)w[5], columns = (int16)w[6], stride = (int16)w[7], maskStride = (int16)w[8];
    const int32 threshold = (int16)w[9];
    for (int32 y = 0; y < rows; ++y)
        for (int32 x = 0; x < columns; ++x) {
            // Without a mask every pixel counts. With one, a byte equal to the threshold is left
            // out: 100 against 100 is skipped, 101 is counted.
            if (mask && mask[y * maskStride + x] <= threshold)
                continue;
            int32 v[3];
            // The fourth plane weights the other three. A value 200 with weight 128 gives (25600 +
            // 127) / 255 = 100; weight 255 keeps the value, and weight 0 still counts the pixel,
            // in bin 0.
            const int32 weight = plane[3][y * stride + x];
            for (int p = 0; p < 3; ++p)
                v[p] = (plane[p][y * stride + x] * weight + 127) / 255;
            for (int p = 0; p < 3; ++p) {
                gKitHistogram[256 * p + v[p]] += 1;
                // Differences run from -255 to 255, so adding 256 and halving gives 0 to 255.
                // Values 10 and 20 give 246 >> 1 = 123, bin 891 for the first plane. The third
                // plane is compared with the first, and the table needs 6 * 256 entries.
                gKitHistogram[768 + 256 * p + ((v[p] - v[(p + 1) % 3] + 256) >> 1)] += 1;
            }
        }
}

// Tells which routine answered: table 3, slot 7 gives 0xA5000307.
uint32 Answer(int table, int slot) { return 0xA5000000u | (uint32)table << 8 | (uint32)slot; }

uint32 KitBody(int table, int slot, const uint32* w)
{
    const Signature* s = SignatureOf(table, slot);
    // The busy flag is sampled on entry, before a barrier wait or nested call could let it change.
    Call call{table, slot, GetCurrentThreadId(), {}, gBusy ? *gBusy : (uint8)0};
    // The only argument is the record's address. The log gets that address and then the seven
    // words read from the record, and the row work runs on those words. Returning here means
    // barrier and nesting do not apply to record slots.
    if (s && (s->special == kRecord8 || s->special == kRecord16)) {
        const std::vector<uint32> words = RecordWords(s->special, (const void*)w[0]);
        call.args.push_back((int32)w[0]);
        for (uint32 v : words)
            call.args.push_back((int32)v);
        EnterCriticalSection(LogLock());
        Log().push_back(call);
        LeaveCriticalSection(LogLock());
        RowWork(RecordWork(s->special), words.data());
        return Answer(table, slot);
    }
    // rsmp 4 is logged and answered without touching memory, since it has no rows to work on.
    if (s && s->special == kMultiplyTables) {
        for (int i = 0; i < 3; ++i)
            call.args.push_back(i == 0 ? (int16)w[0] : (int32)w[i]);
        EnterCriticalSection(LogLock());
        Log().push_back(call);
        LeaveCriticalSection(LogLock());
        return Answer(table, slot);
    }
    // A slot without a signature is logged with its first four words unnarrowed; those beyond its
    // real arguments are whatever lay on the caller's stack.
    if (s)
        for (int i = 0; i < (int)s->args.size(); ++i)
            call.args.push_back(Narrow(*s, i, w[i]));
    else
        for (int i = 0; i < 4; ++i)
            call.args.push_back((int32)w[i]);
    // The lock is held just for the append. Held longer, it would make bands run one after
    // another, and a band waiting at the barrier would keep the others from reaching it.
    EnterCriticalSection(LogLock());
    Log().push_back(call);
    LeaveCriticalSection(LogLock());
    Behaviour& b = Behave();
    if (table == kCore && slot == 1)
        return b.coreBusyAnswer;
    if (table == kCore && slot == 11) {
        InterlockedIncrement(&b.idleCalls);
        return 1;
    }
    // The shifts make the argument order matter: 1, 2, 4 gives 1 ^ 4 ^ 16 = 21, while 4, 2, 1
    // gives 4 ^ 4 ^ 4 = 4.
    if (table == kCore && slot == 3)
        return w[0] ^ (w[1] << 1) ^ (w[2] << 2);
    if (table == kSele && slot == 0) {
        gKitHistogram = (uint32*)w[0];
        return Answer(table, slot);
    }
    // Returns before the row work, so the planes and the mask are left unchanged.
    if (table == kSele && slot == 2) {
        KitHistogram(w);
        return Answer(table, slot);
    }
    if (!s)
        return Answer(table, slot);
    // The nested call goes through the live table, so it takes whatever routine the module put
    // there. It is made without the log lock, because the kit routines it reaches take that lock,
    // perhaps on other threads.
    if (table == b.nestTable && slot == b.nestSlot && b.nestLive) {
        const uint32 answer = CallWords(b.nestLive[b.nestedSlot], std::vector<uint32>(w, w + s->args.size()));
        // Several bands may nest at once, so the log lock guards this vector too.
        EnterCriticalSection(LogLock());
        b.nestAnswers.push_back(answer);
        LeaveCriticalSection(LogLock());
        b.busyAfterNest = gBusy ? *gBusy : 0xFF;
    }
    // The band that completes the number sets the event, which stays set and releases all waiters.
    // If bands run one after another, the first waits out its 5 seconds and counts as missed.
    if (table == b.barrierTable && slot == b.barrierSlot) {
        if (InterlockedIncrement(&gBarrierArrived) == b.barrierBands)
            SetEvent(gBarrierEvent);
        if (WaitForSingleObject(gBarrierEvent, 5000) != WAIT_OBJECT_0)
            InterlockedIncrement(&gBarrierMissed);
    }
    RowWork(*s, w);
    return Answer(table, slot);
}

// Table and slot are built into the function because nothing in a call tells them. That gives each
// slot its own address, which RoutineIdentity can turn back into the pair.
template <int T, int S>
uint32 PIAPI KitRoutineOf(uint32 a0, uint32 a1, uint32 a2, uint32 a3, uint32 a4, uint32 a5, uint32 a6, uint32 a7,
                          uint32 a8, uint32 a9, uint32 a10, uint32 a11, uint32 a12, uint32 a13, uint32 a14,
                          uint32 a15, uint32 a16, uint32 a17, uint32 a18, uint32 a19, uint32 a20, uint32 a21,
                          uint32 a22, uint32 a23)
{
    // cdecl: the caller pushed as many words as the slot takes; the rest of
    // these are its own stack, read and never used.
    const uint32 w[kMostWords] = {a0,  a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11,
                                  a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23};
    return KitBody(T, S, w);
}

// The host's lookup (core 5): answers what the test set.
BottleneckEntry* gLookupAnswer = nullptr;
uint32 gLookupResult = 0;
// Counted with interlocked increments, so lookups from several threads are all included.
volatile LONG gLookupCalls = 0;

template <int T, size_t... S>
void FillRoutines(std::vector<void*>& table, std::index_sequence<S...>)
{
    ((table[S] = (void*)&KitRoutineOf<T, (int)S>), ...);
}

template <size_t... T>
std::vector<std::vector<void*>> AllRoutines(std::index_sequence<T...>)
{
    // The outer index is the table and the inner one the slot, as in KitRoutine.
    std::vector<std::vector<void*>> all(sizeof...(T), std::vector<void*>(kMostSlots));
    (FillRoutines<(int)T>(all[T], std::make_index_sequence<kMostSlots>{}), ...);
    return all;
}

const std::vector<std::vector<void*>>& Routines()
{
    // The 11 must match the number of entries in Tables(), since KitTables asks for a routine for
    // each of them. This makes 11 * 124 = 1364 functions.
    static const std::vector<std::vector<void*>> routines = AllRoutines(std::make_index_sequence<11>{});
    return routines;
}

// ---- patched imports ----------------------------------------------------------

void(WINAPI* gRealGetSystemInfo)(LPSYSTEM_INFO) = nullptr;
// These pointers receive the real functions from PatchImport, and the Kit functions below pass
// calls on through them.
DWORD(WINAPI* gRealGetVersion)() = nullptr;
UINT(WINAPI* gRealProfileInt)(LPCSTR, LPCSTR, INT, LPCSTR) = nullptr;
HANDLE(WINAPI* gRealCreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) = nullptr;
HANDLE(WINAPI* gRealCreateEvent)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) = nullptr;
HGLOBAL(WINAPI* gRealGlobalAlloc)(UINT, SIZE_T) = nullptr;
Ptr(PIAPI* gRealBuffer)(int32) = nullptr;

void WINAPI KitGetSystemInfo(LPSYSTEM_INFO info)
{
    // The real call comes first because it fills the whole structure; made afterwards, it would
    // overwrite the processor count.
    gRealGetSystemInfo(info);
    info->dwNumberOfProcessors = (DWORD)Patched().processors;
}

DWORD WINAPI KitGetVersion() { return gRealGetVersion() | (Patched().win9x ? 0x80000000u : 0); }

UINT WINAPI KitProfileInt(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file)
{
    // Zero is a valid answer to give; only a negative setting passes the question to the real
    // function.
    if (Patched().profileAnswer >= 0)
        return (UINT)Patched().profileAnswer;
    return gRealProfileInt(section, key, fallback, file);
}

HANDLE WINAPI KitCreateThread(LPSECURITY_ATTRIBUTES a, SIZE_T b, LPTHREAD_START_ROUTINE c, LPVOID d, DWORD e, LPDWORD f)
{
    // Calls count from 1, so failThreadAt = 2 refuses the second one and 0 matches none. A refused
    // call is counted too. Events, globals and buffers below work the same way.
    if (InterlockedIncrement(&Patched().threads) == Patched().failThreadAt)
        return nullptr;
    return gRealCreateThread(a, b, c, d, e, f);
}

HANDLE WINAPI KitCreateEvent(LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCSTR d)
{
    if (InterlockedIncrement(&Patched().events) == Patched().failEventAt)
        return nullptr;
    HANDLE h = gRealCreateEvent(a, b, c, d);
    // Keeps the handles for tests to look at; the kit does not close them.
    Patched().createdEvents.push_back(h);
    return h;
}

HGLOBAL WINAPI KitGlobalAlloc(UINT flags, SIZE_T bytes)
{
    if (InterlockedIncrement(&Patched().globals) == Patched().failGlobalAt)
        return nullptr;
    return gRealGlobalAlloc(flags, bytes);
}

Ptr PIAPI KitBuffer(int32 size)
{
    if (InterlockedIncrement(&Patched().buffers) == Patched().failBufferAt)
        return nullptr;
    return gRealBuffer(size);
}

}  // namespace

// Neither index is checked: table must be 0 to 10 and slot 0 to 123.
void* KitRoutine(int table, int slot) { return Routines()[table][slot]; }

std::pair<int, int> RoutineIdentity(void* routine)
{
    for (int t = 0; t < (int)Routines().size(); ++t)
        for (int s = 0; s < kMostSlots; ++s)
            if (Routines()[t][s] == routine)
                return {t, s};
    // KitLookup is not among these routines, so its address also ends here.
    return {-1, -1};
}

// Answers the same whatever is asked, and writes the entry even when the set answer is null, so
// the caller must pass a valid place for it.
uint32 PIAPI KitLookup(uint32 kind, uint32 code, BottleneckEntry** entry)
{
    InterlockedIncrement(&gLookupCalls);
    (void)kind;
    (void)code;
    *entry = gLookupAnswer;
    return gLookupResult;
}

KitTables::KitTables(bool callable)
{
    const int n = (int)Tables().size();
    routines_.assign(n, std::vector<void*>(kMostSlots));
    for (int t = 0; t < n; ++t)
        for (int s = 0; s < kMostSlots; ++s)
            routines_[t][s] = callable ? KitRoutine(t, s) : Sentinel(t, s);
    if (callable)
        routines_[kCore][kCoreLookupSlot] = (void*)&KitLookup;
    // Copied after the lookup went in, so Changed() does not report that slot as altered.
    originals_ = routines_;
    // Eight bytes come before the entries and each entry takes 12, so 11 tables need 140 bytes.
    list_.assign(8 + 12 * n, 0);
    BottleneckList* list = List();
    list->count = n;
    // The entries point into routines_, so those vectors must not be resized afterwards, and a
    // copied KitTables would still list the tables of the first one.
    for (int t = 0; t < n; ++t)
        list->entries[t] = {Tables()[t].code, Tables()[t].version, Tables()[t].minimum, routines_[t].data()};
}

void KitTables::Append(const BottleneckEntry& entry)
{
    const int32 n = List()->count;
    // Growing may move the list, so pointers from List() and references from Entry() taken earlier
    // no longer hold, and the argument must not itself refer into this list. List() is called
    // afresh below for that reason.
    list_.resize(8 + 12 * (size_t)(n + 1));
    List()->entries[n] = entry;
    List()->count = n + 1;
}

std::vector<std::pair<int, int>> KitTables::Changed() const
{
    // Compares all 124 slots, so a write past a table's stated minimum is found as well.
    std::vector<std::pair<int, int>> changed;
    for (int t = 0; t < (int)routines_.size(); ++t)
        for (int s = 0; s < kMostSlots; ++s)
            if (routines_[t][s] != originals_[t][s])
                changed.push_back({t, s});
    return changed;
}

void ClearLog()
{
    EnterCriticalSection(LogLock());
    Log().clear();
    LeaveCriticalSection(LogLock());
}

std::vector<Call> TakeLog()
{
    EnterCriticalSection(LogLock());
    std::vector<Call> log;
    // The swap empties the shared log and takes its contents in one step, so no call can slip in
    // between reading and clearing.
    log.swap(Log());
    LeaveCriticalSection(LogLock());
    return log;
}

std::vector<Call> CallsOf(const std::vector<Call>& log, int table, int slot)
{
    std::vector<Call> calls;
    for (const Call& c : log)
        if (c.table == table && c.slot == slot)
            calls.push_back(c);
    return calls;
}

Behaviour& Behave()
{
    static Behaviour b;
    return b;
}

// The arrivals must match exactly: more bands than expected also fail. With no barrier set, 0
// equals 0 and the result is true.
bool BarrierMet() { return gBarrierMissed == 0 && gBarrierArrived == Behave().barrierBands; }

void ResetBehaviour()
{
    Behaviour& b = Behave();
    b = Behaviour();
    // Made once and kept. It is a manual-reset event, so a band arriving after it was set still
    // passes. KitBody waits on it, so this function must have run before a barrier is used.
    if (!gBarrierEvent)
        gBarrierEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A barrier met in an earlier test leaves the event set, which would let the next test's bands
    // through without waiting.
    ResetEvent(gBarrierEvent);
    gBarrierArrived = 0;
    gBarrierMissed = 0;
    gKitHistogram = nullptr;
    gLookupAnswer = nullptr;
    gLookupResult = 0;
    gLookupCalls = 0;
    ClearLog();
}

void SetLookup(BottleneckEntry* answer, uint32 result)
{
    gLookupAnswer = answer;
    gLookupResult = result;
}

LONG LookupCalls() { return gLookupCalls; }

Imports& Patched()
{
    // Settings outlive a module: loading one clears the counts and the event list but keeps the
    // answers and failure points, so tests can set them before loading.
    static Imports imports;
    return imports;
}

ParallelModule::ParallelModule()
{
    // Loaded already, it would keep the other instance's state and patches.
    if (GetModuleHandleA("parallel.dll"))
        return;
    const std::string file = PluginFolder() + "\\parallel.dll";
    module_ = LoadLibraryA(file.c_str());
    if (!module_)
        return;
    Imports& p = Patched();
    p.threads = p.events = p.buffers = p.globals = 0;
    p.createdEvents.clear();
    // Patched after loading, so anything the module did while being loaded used the real
    // functions. The chain stops at the first patch that reports failure, and the module is then
    // unloaded below.
    bool ok = PatchImport(module_, "kernel32.dll", "GetSystemInfo", (void*)&KitGetSystemInfo, (void**)&gRealGetSystemInfo) &&
              PatchImport(module_, "kernel32.dll", "GetVersion", (void*)&KitGetVersion, (void**)&gRealGetVersion) &&
              PatchImport(module_, "kernel32.dll", "GetPrivateProfileIntA", (void*)&KitProfileInt, (void**)&gRealProfileInt) &&
              PatchImport(module_, "kernel32.dll", "CreateThread", (void*)&KitCreateThread, (void**)&gRealCreateThread) &&
              PatchImport(module_, "kernel32.dll", "CreateEventA", (void*)&KitCreateEvent, (void**)&gRealCreateEvent) &&
              PatchImport(module_, "kernel32.dll", "GlobalAlloc", (void*)&KitGlobalAlloc, (void**)&gRealGlobalAlloc) &&
              PatchImport(module_, "plugin.dll", "WAllocBuffer", (void*)&KitBuffer, (void**)&gRealBuffer);
    entry_ = (ExtensionEntryProc)(void*)GetProcAddress(module_, "ENTRYPOINT1");
    busy_ = (volatile uint8*)(void*)GetProcAddress(module_, "MPBusy");
    if (!ok || !entry_ || !busy_) {
        FreeLibrary(module_);
        module_ = nullptr;
        return;
    }
    // Set only when everything succeeded, so KitBody does not read a flag in an unloaded module.
    gBusy = busy_;
}

ParallelModule::~ParallelModule()
{
    if (!module_)
        return;
    // Shutdown needs the module's code still mapped, and gBusy is cleared before its memory goes
    // away.
    Shutdown();
    gBusy = nullptr;
    FreeLibrary(module_);
}

int16 ParallelModule::Call(int16 selector, void* record)
{
    // Both values are markers: a changed data word clears dataKept_ for good, and a result of
    // 0x7777 means the entry wrote none. Call this only when Loaded() is true.
    int32 data = 0x0DA7A5E7;
    int16 result = 0x7777;
    entry_(selector, record, &data, &result);
    dataKept_ = dataKept_ && data == 0x0DA7A5E7;
    return result;
}

int ThreadCount()
{
    return (int)ProcessThreads().size();
}

int HandleCount()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return -1;
    return (int)count;
}

uint32 CallWords(void* routine, const std::vector<uint32>& words)
{
    // Missing words are passed as zero and words beyond 24 are dropped. Pushing too many is
    // harmless under cdecl, where the caller removes them.
    uint32 w[kMostWords] = {};
    for (size_t i = 0; i < words.size() && i < kMostWords; ++i)
        w[i] = words[i];
    // Every word pushed; the routine takes as many as it has.
    typedef uint32(PIAPI * AllWords)(uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32,
                                     uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32, uint32,
                                     uint32, uint32, uint32, uint32);
    return ((AllWords)routine)(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13],
                               w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23]);
}

std::vector<uint32> Dirty(const Signature& signature, std::vector<uint32> words, uint32 seed)
{
    for (size_t i = 0; i < signature.args.size() && i < words.size(); ++i) {
        // Mixing in the index gives each argument other high bits, while the same seed repeats the
        // same words.
        seed = Mix(seed, (uint32)i);
        const Role r = signature.args[i].role;
        // With a seed of 0xAABBCCDD, 0x12 becomes 0xAABBCC12 as a byte and 0xAABB0012 as a 16-bit
        // argument. Pointers and 32-bit arguments stay as they are, since all their bits count.
        if (r == kByte)
            words[i] = (words[i] & 0xFF) | (seed & 0xFFFFFF00u);
        else if (r == kRows16 || r == kRowsU16 || r == kShort || r == kRowUp || r == kRowDown)
            words[i] = (words[i] & 0xFFFF) | (seed & 0xFFFF0000u);
    }
    return words;
}

}  // namespace kit
