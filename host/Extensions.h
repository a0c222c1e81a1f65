// Extension modules (kind LQXM): loaded when the host starts, in the order
// of their property lists' priorities, started with the host's routine
// tables, shut down when the host ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/ModuleLoader.h"
#include "hostapi/Bottlenecks.h"

struct StartedExtension {
    std::unique_ptr<LoadedModule> module;
    ExtensionEntryProc entry = nullptr;
    std::string name;           // the DLL's name without its extension
    int16 startResult = 0;
    int32 data = 0;             // the module's data slot
};

class ExtensionSet {
public:
    ExtensionSet() = default;
    ~ExtensionSet() { Shutdown(); }
    ExtensionSet(const ExtensionSet&) = delete;
    ExtensionSet& operator=(const ExtensionSet&) = delete;

    // Every extension of folder (which: "" all, "none" no extension, or
    // names separated by commas), lowest priority first. Each one's start-up
    // gets list. False with a message when a named one is not there;
    // problems of the others (a module that will not load, a start-up
    // below 0) are noted in warnings and the module is let go.
    bool Start(const std::string& folder, const std::string& which, BottleneckList* list, std::string& error,
               std::vector<std::string>& warnings);
    // Shut-down selectors in the reverse order, then the modules unloaded.
    void Shutdown();
    const std::vector<StartedExtension>& Started() const { return started_; }

private:
    std::vector<StartedExtension> started_;
};

// The about box of an extension (selector 0), owned by a host window.
int16 ExtensionAbout(ExtensionEntryProc entry);

// The host's extensions for this run: --extensions none|<names> removed
// from the words (a false answer and a message when its value is missing).
bool TakeExtensionsOption(std::vector<std::string>& words, std::string& which, std::string& error);
