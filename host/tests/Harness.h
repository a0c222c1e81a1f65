// Test harness: loads a built module from bin/plugins and runs it in the
// host stand-in.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/FilterHost.h"
#include "host/HostImage.h"
#include "host/ModuleLoader.h"

// The folder of the built modules, beside the test program.
std::string PluginFolder();

class ModuleHarness {
public:
    explicit ModuleHarness(const std::string& moduleFile);
    ~ModuleHarness();

    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }
    const LoadedModule& Module() const { return module_; }
    FilterHost& Host() { return *host_; }
    ModuleState& State() { return state_; }
    FilterEntryProc Entry(size_t index = 0) const { return module_.Entry(index); }

    RunReport Run(HostImage& image, const RunOptions& options = RunOptions(), size_t entry = 0);
    // Scripting parameters from text such as "Amnt=50 SphM=HrzO", typed by
    // the entry's terminology; the harness owns the handle.
    Handle Parameters(const std::string& text, size_t entry = 0);
    // The module's last written parameters as text.
    std::string LastParameters() const;
    // The written value of one key as the text form prints it ("17", "Pyrm",
    // "true"); empty when the key was not written.
    std::string LastValue(const std::string& key) const;

private:
    LoadedModule module_;
    std::unique_ptr<FilterHost> host_;
    ModuleState state_;
    std::vector<Handle> handles_;
    bool loaded_ = false;
    std::string error_;
};

// The folder of the test programs: the host program, plugins\ and
// testplugins\ lie beside them.
std::string BinFolder();

// The host program run as a child process until it ends (killed after
// hungAfterMs: a hang is then reported by ended).
struct HostProcess {
    bool ended = false;
    uint32 exitCode = 0;
    std::string output;   // standard output and error, in order
};
// whileRunning (when given) acts on the running process, e.g. on its dialogs.
struct _PROCESS_INFORMATION;
HostProcess RunHost(const std::string& arguments, uint32 hungAfterMs = 120000,
                    const std::function<void(const _PROCESS_INFORMATION&)>& whileRunning = nullptr);

// Test images.
HostImage MakeRgb(int32 width, int32 height, uint32 seed = 1);        // pseudo-random bytes
HostImage MakeImage(int32 width, int32 height, int16 mode, int16 colourPlanes, int16 transparencyPlanes,
                    uint32 seed = 1);
// A selection that fades from 255 at (cx, cy) to 0 at radius.
std::vector<uint8> FeatheredDisc(int32 width, int32 height, int32 cx, int32 cy, int32 radius);

// Posts a click on button of the first dialog with this caption that appears
// within timeoutMs; runs on its own thread while the module's dialog loop runs.
// With graceMs it first gives the dialog that long to end by itself.
class DialogCloser {
public:
    DialogCloser(const std::wstring& caption, int32 button, int32 timeoutMs = 15000, int32 graceMs = 0);
    ~DialogCloser();
    bool Found();
private:
    struct State;
    State* state_;
};
