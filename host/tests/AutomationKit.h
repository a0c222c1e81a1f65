// Test kit for automation modules: a module loaded from the plug-in folder,
// documents made in the host's document model, image files written for a
// module to open, and a stand-in dialog manager whose modal dialog runs the
// module's init procedure and ends with a chosen item.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/AutomationHost.h"
#include "host/HostImage.h"

// A built automation module by name ("clampsize").
struct AutomationModuleUnderTest {
    explicit AutomationModuleUnderTest(const std::string& name);
    LoadedModule module;
    std::string error;
    bool loaded = false;
    AutomationReport Run(AutomationApp& app, const AutomationOptions& options) const;
};

// A document of width x height pixels at resolution in front of the app,
// every pixel colour (RGBA).
AutomationDocument& AddDocument(AutomationApp& app, int32 width, int32 height, double resolution = 72,
                                int32 depth = 8, const uint8 colour[4] = nullptr);

// A PNG of width x height of one colour; 16-bit samples when wide (grey).
void WriteFlatPng(const std::string& path, int32 width, int32 height, const uint8 rgb[3], bool sixteenBit = false);

// The trace lines of one event ("Mk", "ImgS", ...), in order.
std::vector<std::string> EventsOf(const AutomationReport& report, const std::string& event);
// The index in the trace of every line of the event.
std::vector<size_t> EventLines(const AutomationReport& report, const std::string& event);

// A dialog manager whose Dialog suite's modal call records its dialog id,
// runs the init procedure it is given and answers item; its other slots answer 0.
struct StandInDialogs {
    static StandInDialogs& Get();
    void Reset(int32 endingItem);
    void AddTo(AutomationOptions& options);

    int32 endingItem = 1;
    std::vector<int32> dialogsRun;
    int32 initResult = 0;
    void* userData = nullptr;
};

// A new empty folder under the test's temporary folder.
std::string NewTestFolder(const std::string& name);

class DialogDriver;
// The module run with its dialogs allowed while script works them; fails
// the test when the script fails, the dialog manager saw a fault or the run
// left anything behind.
AutomationReport RunDriven(const AutomationModuleUnderTest& module, AutomationApp& app,
                           const std::function<void(DialogDriver&)>& script, AutomationOptions options);

// Leaks of every kind are zero.
::testing::AssertionResult NothingLeaked(const AutomationReport& report);
