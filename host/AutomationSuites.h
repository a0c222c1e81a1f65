// The host suites an automation module acquires by name and version: the
// registry behind BasicSuiteProcs, and the descriptor, list, reference,
// handle and UI-hooks suites over the host's value tree, with counts of
// what a module made and has not freed. Single-threaded: the host thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "hostapi/AutomationRecord.h"

// ---- registry ------------------------------------------------------------------
// Acquire answers the table registered under the exact name and version, else
// kSuiteNotFound with the out pointer null. Every Acquire and Release is
// counted by name; with poisoning on, each Acquire hands out its own copy of
// the table, and Release turns the oldest copy still out into a table whose
// every slot records a call of a released suite and answers an error.
constexpr int32 kSuiteNotFound = -30900;

class AutomationSuiteRegistry {
public:
    AutomationSuiteRegistry();
    ~AutomationSuiteRegistry();
    AutomationSuiteRegistry(const AutomationSuiteRegistry&) = delete;
    AutomationSuiteRegistry& operator=(const AutomationSuiteRegistry&) = delete;

    // table: slots procedure pointers, kept by the caller for the registry's life.
    void Register(const std::string& name, int32 version, const void* table, size_t slots);
    void Unregister(const std::string& name, int32 version);
    int32 Acquire(const std::string& name, int32 version, const void** suite);
    int32 Release(const std::string& name, int32 version);

    void SetPoisonReleased(bool on) { poison_ = on; }
    // Names in the order of their acquisitions and releases (failed ones too,
    // prefixed "!").
    const std::vector<std::string>& Acquired() const { return acquired_; }
    const std::vector<std::string>& Released() const { return released_; }
    int32 Outstanding() const;                 // acquisitions not yet released
    int32 StaleCalls() const;                  // calls through released copies
    void ResetCounts();

    // The basic suite whose two procedures use this registry while it is the
    // current one (made so by the constructor, undone by the destructor).
    BasicSuiteProcs* BasicSuite();

private:
    struct Entry {
        const void* table = nullptr;
        size_t slots = 0;
    };
    struct Copy {
        std::string key;
        std::vector<const void*> slots;
        bool released = false;
    };
    std::map<std::string, Entry> suites_;
    std::vector<Copy*> copies_;
    std::map<std::string, int32> outstanding_;
    std::vector<std::string> acquired_, released_;
    bool poison_ = false;
    AutomationSuiteRegistry* previous_ = nullptr;
};

// ---- the suites over the value tree --------------------------------------------
const DescriptorSuite* HostDescriptorSuite();
const ListSuite* HostListSuite();
const ReferenceSuite* HostReferenceSuite();
const HandleSuite* HostHandleSuite();
// MainWindow answers window (a hidden top-level window the caller owns).
const UIHooksSuite* HostUIHooksSuite(PIWindowRef window);
// While set, the handle suite's lock gives no address (a host out of memory).
void SetHandleLocksFail(bool fail);

// Registers the six suites above (and placeholder dialog-manager suites
// whose slots answer kSuiteNotFound, for a host without a dialog manager).
void RegisterAutomationSuites(AutomationSuiteRegistry& registry, PIWindowRef mainWindow);

// A new descriptor holding list, and a descriptor's contents; null / false for
// a descriptor the host did not make or has freed.
PIActionDescriptor MakeHostDescriptor(const DescriptorList& list);
bool HostDescriptorContents(PIActionDescriptor descriptor, DescriptorList& list);
void FreeHostDescriptor(PIActionDescriptor descriptor);
std::vector<ReferenceLevel> HostReferenceLevels(PIActionReference reference);

// What is alive of each kind (made and not yet freed), and the frees of
// things the host does not know (double frees, foreign pointers).
struct SuiteObjectCounts {
    int32 descriptors = 0, lists = 0, references = 0, handles = 0;
    int32 badFrees = 0;
    bool operator==(const SuiteObjectCounts& o) const
    {
        return descriptors == o.descriptors && lists == o.lists && references == o.references &&
               handles == o.handles && badFrees == o.badFrees;
    }
};
SuiteObjectCounts LiveSuiteObjects();
std::string SuiteObjectCountsText(const SuiteObjectCounts& counts);
