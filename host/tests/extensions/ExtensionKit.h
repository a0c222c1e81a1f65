// Test kit of the extension modules: routine tables whose slots hold
// routines made from each slot's argument list (written here apart from the
// module's own table), a call log, the module loaded fresh with its imports
// answering as a test says, and counts of threads and handles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "hostapi/Bottlenecks.h"

namespace kit {

// ---- slot signatures ----------------------------------------------------------

enum Role {
    kRows16, kRowsU16, kRows32,   // the count
    kStride16, kStride32,         // a pointer advanced by a 16-bit / 32-bit stride argument
    kProduct,                     // a pointer advanced by the product of two arguments
    kHalves,                      // a pointer to 16-bit samples, the stride in bytes made even
    kEntries,                     // a pointer to one entry per row (size bytes)
    kRowUp, kRowDown,             // a 16-bit row coordinate
    kByte, kShort, kLong,         // unchanged
    kScratch,                     // a scratch pointer of 8192 bytes
};

struct Argument {
    Role role;
    int k = 0;       // stride argument (from 1), or the entry size
    int j = 0;       // first factor of a product
    int third = 0;   // third factor of a product (from 1), 0: none
    int scale = 1;   // the stride counts elements of this many bytes
    bool nullable = false;   // a null pointer stays null
};

// Slots whose only argument is a record, and rsmp 4, which has no rows.
enum Special { kArguments, kRecord8, kRecord16, kMultiplyTables };

struct Signature {
    int table = 0;      // index into Tables()
    int slot = 0;
    std::vector<Argument> args;
    int countArg = -1;  // from 0
    bool pointers = false;
    Special special = kArguments;
};

// The tables as the module wants them, in its order of capture, then icc.
struct TableSpec {
    uint32 code;
    int16 version;
    uint16 minimum;
    const char* name;
};
const std::vector<TableSpec>& Tables();
constexpr int kCore = 0, kFilt = 1, kMemo = 2, kPntg = 3, kSele = 4, kBlnd = 5, kRsmp = 6, kDisp = 7, kConv = 8,
              kRast = 9, kIcc = 10;

// Every slot the module replaces, per table index.
const std::vector<int>& ReplacedSlots(int table);
// The argument list of a slot that has one (the band-split slots, and
// filt 29 which slots 38 and 41 call); null for the others.
const Signature* SignatureOf(int table, int slot);
// Every band-split slot's signature (the record slots and rsmp 4 among them).
const std::vector<Signature>& SplitSignatures();
// A blend record's areas as an argument list the kit's row work reads:
// areas A, B, C, the rows, the three strides.
const Signature& RecordWork(Special record);
std::vector<uint32> RecordWords(Special record, const void* blendRecord);

// ---- the tables -----------------------------------------------------------------

// A value no routine has: the slots of a sentinel table.
inline void* Sentinel(int table, int slot) { return (void*)(uintptr_t)(0xDE000000u | table << 12 | slot); }

class KitTables {
public:
    // callable: every slot holds the kit's routine for it; else sentinels.
    explicit KitTables(bool callable = true);
    BottleneckList* List() { return (BottleneckList*)list_.data(); }
    // The entries, to change before the start-up (codes, versions, counts).
    BottleneckEntry& Entry(int table) { return List()->entries[table]; }
    void** Table(int table) { return routines_[table].data(); }
    // The kit's own routine of a slot (what the table held at first).
    void* Original(int table, int slot) const { return originals_[table][slot]; }
    // Entries appended to the list (to test the lookup).
    void Append(const BottleneckEntry& entry);
    // Slots whose routine is no longer the original.
    std::vector<std::pair<int, int>> Changed() const;

private:
    std::vector<std::vector<void*>> routines_, originals_;
    std::vector<uint8> list_;
};

// The kit's routines: what table/slot a routine address is, or -1.
std::pair<int, int> RoutineIdentity(void* routine);
void* KitRoutine(int table, int slot);

// The host's lookup in core slot 5: the entry it gives and its answer.
void SetLookup(BottleneckEntry* answer, uint32 result);
LONG LookupCalls();
uint32 PIAPI KitLookup(uint32 kind, uint32 code, BottleneckEntry** entry);

// ---- the call log -----------------------------------------------------------------

struct Call {
    int table, slot;
    DWORD thread;
    std::vector<int32> args;   // narrowed to their roles' widths; pointers whole;
                               // a record: its address, then RecordWords
    uint8 busy;                // the module's busy flag when the call came
};
void ClearLog();
std::vector<Call> TakeLog();
std::vector<Call> CallsOf(const std::vector<Call>& log, int table, int slot);

// What the kit's routines do besides their work.
struct Behaviour {
    // core 1's answer (outside a split the module passes its low byte on)
    uint32 coreBusyAnswer = 0x1234565A;
    // Calls of core 11 that reached the kit.
    volatile LONG idleCalls = 0;
    // A band of this slot waits until this many bands of it have begun.
    int barrierTable = -1, barrierSlot = -1;
    LONG barrierBands = 0;
    // A band of this slot calls the live routine of another slot first.
    // (the nested slot must take the same arguments; nestLive is its live table)
    int nestTable = -1, nestSlot = -1, nestedSlot = -1;
    void** nestLive = nullptr;
    volatile uint8 busyAfterNest = 0;
    std::vector<uint32> nestAnswers;   // what the nested calls answered
};
Behaviour& Behave();
// The barrier's outcome: every band came within 5 s.
bool BarrierMet();
void ResetBehaviour();

// ---- the module ---------------------------------------------------------------------

// What the module's imports answer; counts of the calls.
struct Imports {
    int processors = 4;            // GetSystemInfo's processor count
    bool win9x = false;            // GetVersion's top bit
    int profileAnswer = -1;        // GetPrivateProfileIntA's answer; -1: the real one
    int failThreadAt = 0, failEventAt = 0, failBufferAt = 0, failGlobalAt = 0;   // 0: never
    volatile LONG threads = 0, events = 0, buffers = 0, globals = 0;
    std::vector<HANDLE> createdEvents;
};
Imports& Patched();

class ParallelModule {
public:
    // parallel.dll loaded afresh (its state new) with its imports patched.
    ParallelModule();
    ~ParallelModule();
    bool Loaded() const { return module_ != nullptr; }
    // One entry call; the data slot's sentinel must survive it.
    int16 Call(int16 selector, void* record);
    int16 Start(BottleneckList* list) { return Call(kExtensionStartup, list); }
    void Shutdown() { Call(kExtensionShutdown, nullptr); }
    uint8 Busy() const { return busy_ ? *busy_ : 0xFF; }
    bool DataSlotKept() const { return dataKept_; }
    HMODULE Handle() const { return module_; }

private:
    HMODULE module_ = nullptr;
    ExtensionEntryProc entry_ = nullptr;
    volatile uint8* busy_ = nullptr;
    bool dataKept_ = true;
};

// Threads of this process (Toolhelp) and its open handles.
int ThreadCount();
int HandleCount();

// The answer of a routine called with these words (as many as it takes).
uint32 CallWords(void* routine, const std::vector<uint32>& words);
// Words with random bits above the 8- and 16-bit arguments of signature.
std::vector<uint32> Dirty(const Signature& signature, std::vector<uint32> words, uint32 seed);

}  // namespace kit
