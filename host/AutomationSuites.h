// The host suites an automation module acquires by name and version beside
// the dialog manager's: the descriptor, list, reference, handle and UI-hooks
// suites over the host's value tree, with counts of what a module made and
// has not freed. Single-threaded: the host thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/Descriptors.h"
#include "host/kdm/SuiteRegistry.h"
#include "hostapi/AutomationRecord.h"

// ---- the suites over the value tree --------------------------------------------
const DescriptorSuite* HostDescriptorSuite();
const ListSuite* HostListSuite();
const ReferenceSuite* HostReferenceSuite();
const HandleSuite* HostHandleSuite();
// MainWindow answers window (a hidden top-level window the caller owns).
const UIHooksSuite* HostUIHooksSuite(PIWindowRef window);
// While set, the handle suite's lock gives no address (a host out of memory).
void SetHandleLocksFail(bool fail);

// Offers the five suites above in registry.
void RegisterAutomationSuites(SuiteRegistry& registry, PIWindowRef mainWindow);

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
