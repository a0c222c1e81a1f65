/*
 * Runs automation modules outside their usual host, in three ways: from a command line, as an
 * unattended run on one generated document, and for the about box. Each way fills an
 * AutomationOptions, gives it with an AutomationApp to RunAutomationModule and judges the outcome
 * by the report's Result(), where 0 is success. The app holds the open documents, so whatever is
 * to be saved is read from it after the run. Texts and paths are turned into the ANSI code page
 * before a command-line run, and what the module wrote is turned back into UTF-8 for printing.
 */
#include "host/AutomateCommand.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "host/AutomationHost.h"
#include "host/DocumentEvents.h"
#include "host/Console.h"
#include "host/DescriptorText.h"
#include "host/DriverCore.h"
#include "host/ModuleNames.h"
#include "host/ParameterText.h"
#include "host/Paths.h"

const char kAutomateUsage[] =
    "  lumorahost automate <module> [--in <image> ...] [--out <file.png|file.lud>] [--out-folder <folder>]\n"
    "                     [--dialog] [--trace] [--times] [--ruler in|cm|px] [--fail-event k:code]\n"
    "                     [--startup]\n"
    "                     [Key=Value ...]\n"
    "      an automation module (kind LRIZ) run on documents opened from the --in images\n"
    "      (the last in front); --out writes the front document after the run (a .lud file\n"
    "      in the document's mode and depth), --out-folder\n"
    "      every open document as <name>.png; --trace prints each event the module played;\n"
    "      --ruler is the host's ruler unit (default px); --fail-event makes the k-th event\n"
    "      played answer code; --times prints the call's time, the host's time in events and\n"
    "      the module's own; --startup first starts the host as it starts: every automation\n"
    "      module's event is known by its scripting identifier, and the persistent ones get\n"
    "      \"Startup\" (a module may then act at the first event). Prints what the module\n"
    "      wrote back.\n";

namespace {

// Cuts at the last dot only: "a.b.lud" becomes "a.b.png", and a name without a dot, such as
// "sample", just gains the extension.
std::string PngNameOf(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".png";
}

// A PNG holds one flat picture, so the document's layers are merged by Composite first; keeping
// the layers takes SaveLayered instead.
bool SaveDocument(const AutomationDocument& doc, const std::string& path, std::string& error)
{
    return SavePng(path, AutomationApp::Composite(doc), error);
}

// The host's start: every built automation module loaded and its event
// installed, "Startup" sent to the persistent ones; the modules stay loaded
// in started for the run.
void StartAutomationModules(AutomationApp& app, const AutomationOptions& options,
                            std::vector<std::unique_ptr<LoadedModule>>& started)
{
    // A module that does not load is passed over without a message, and the remaining ones still
    // start.
    for (const std::string& name : BuiltModuleNames()) {
        std::unique_ptr<LoadedModule> module(new LoadedModule);
        std::string error;
        if (!module->Load(DefaultPluginFolder() + "\\" + name + ".dll", error))
            continue;
        for (size_t i = 0; i < module->Entries().size(); ++i) {
            const ModuleEntry& entry = module->Entries()[i];
            if (entry.kind != kKindAutomation)
                continue;
            // Installed before its own "Startup" is sent, so the app already knows this module's
            // event while that call runs. Modules later in the list are not installed yet at that
            // point.
            if (!entry.scriptIdentifier.empty())
                app.InstallModule(entry.scriptIdentifier, (AutomationEntryProc)(void*)module->Entry(i),
                                  module->Handle());
            if (entry.persistent) {
                // A copy keeps settings such as the ruler unit, but the inputs and keys belong to
                // the module named on the command line: without these resets, every persistent
                // module would be handed them as well.
                AutomationOptions startup = options;
                startup.inputs.clear();
                startup.hasParameters = false;
                startup.caller = kCallerInterface;
                startup.selector = kSelectorStartup;
                const AutomationReport report = RunAutomationModule(*module, i, app, startup);
                // A failing "Startup" is only reported; neither the other modules nor the
                // command's own run is stopped by it.
                if (report.Result() != 0)
                    std::fprintf(stderr, "%s: Startup: %s (%d)\n", name.c_str(), ResultText(report.Result()),
                                 (int)report.Result());
            }
        }
        // The app now holds entry points and handles of this module, so it has to stay loaded
        // until the run is over. The vector owns it through a pointer, so growing the vector does
        // not move the LoadedModule itself.
        started.push_back(std::move(module));
    }
}

}  // namespace

// Runs the module once on a generated 64 x 64 RGB document with the given keys, filling in a
// temporary folder for each path parameter the keys leave out. written is emptied at the start and
// filled only on success; after a false return it is empty and error tells why.
bool AutomationSilentRun(const LoadedModule& module, size_t index, const DescriptorList& keys,
                         DescriptorList& written, std::string& error)
{
    const ModuleEntry& entry = module.Entries()[index];
    written = DescriptorList();
    std::vector<std::string> folders;
    AutomationOptions options;
    options.hasParameters = true;
    options.parameters = keys;
    for (const ScriptParameter& p : entry.parameters) {
        // Other types that are missing stay missing; only a path needs something real on the disk
        // to point to.
        if (p.type != typeAlias || keys.Find(p.key))
            continue;
        // The temporary file serves only to obtain a free name: it is removed at once, because
        // CreateDirectoryW fails while a file of that name exists.
        std::string folder = NewTemporaryFile("lua");
        RemoveFile(folder);
        if (folder.empty() || !CreateDirectoryW(WideOf(folder).c_str(), nullptr)) {
            error = "no default run: no temporary folder";
            return false;
        }
        folders.push_back(folder);
        std::string ansi;
        if (!AnsiPathOf(folder, ansi, error))
            return false;
        // The value ends in a backslash, marking a folder, and then in a zero byte that counts as
        // part of the string.
        options.parameters.AddAlias(p.key, ansi + "\\" + '\0');
    }
    AutomationApp app;
    app.documents().emplace_back(new AutomationDocument);
    AutomationDocument& doc = *app.documents().back();
    doc.name = "sample";
    doc.width = doc.height = 64;
    AutomationLayer layer;
    layer.image = HostImage::make(64, 64, plugInModeRGBColor, 3, 1);
    doc.layers.push_back(std::move(layer));
    const AutomationReport report = RunAutomationModule(module, index, app, options);
    // Done before the result is looked at, so a run that stopped with an error passes through the
    // clean-up too.
    for (const std::string& f : folders)
        RemoveDirectoryW(WideOf(f).c_str());
    if (report.Result() != 0) {
        error = "the default run stopped: " + std::string(ResultText(report.Result())) + " (" +
                std::to_string(report.Result()) + ")";
        return false;
    }
    written = report.written;
    return true;
}

// The app is fresh and holds no document; the module's own result goes back to the caller
// unchanged.
int16 AutomationAbout(const LoadedModule& module, size_t index)
{
    AutomationApp app;
    AutomationOptions options;
    options.caller = kCallerInterface;
    options.selector = kSelectorAbout;
    // An about box through the dialog manager is left to the host's watcher
    // around this call, which reads and closes it as it does any other.
    options.allowDialogs = true;
    return RunAutomationModule(module, index, app, options).Result();
}

// argv[0] is the module and the options start at argv[1]. Returns 2 when the command line cannot
// be used, 1 when loading, running or saving fails, and 0 otherwise.
int AutomateCommand(int argc, char** argv)
{
    if (argc < 1) {
        std::fprintf(stderr, "automate needs a module\n%s", kAutomateUsage);
        return 2;
    }
    AutomationOptions options;
    std::string out, outFolder, error;
    std::vector<std::string> words;
    bool trace = false, times = false, startup = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the value and moves i past it, so the loop does not read
        // it again as an option. A lambda cannot return from the command, hence the exit with the
        // same code 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--in")
            options.inputs.push_back(WindowsPath(next()));
        else if (a == "--out")
            out = WindowsPath(next());
        else if (a == "--out-folder")
            outFolder = WindowsPath(next());
        else if (a == "--dialog") {
            options.exchangeMode = exchangeModeDialog;
            options.allowDialogs = true;
        }
        else if (a == "--trace")
            trace = true;
        else if (a == "--startup")
            startup = true;
        else if (a == "--times")
            times = true;
        else if (a == "--ruler") {
            const std::string unit = next();
            if (unit == "in")
                options.ruler = rulerInches;
            else if (unit == "cm")
                options.ruler = rulerCentimetres;
            else if (unit == "px")
                options.ruler = rulerPixels;
            else {
                std::fprintf(stderr, "--ruler '%s' is not in, cm or px\n", unit.c_str());
                return 2;
            }
        } else if (a == "--fail-event") {
            int play = 0, code = 0;
            char extra = 0;
            const std::string text = next();
            // The trailing %c catches leftovers: "3:-128" converts two fields and passes,
            // "3:-128x" converts three and is refused, "3" converts one. The range check makes the
            // cast to int16 below lossless, and code 0 is refused because it means success.
            if (std::sscanf(text.c_str(), "%d:%d%c", &play, &code, &extra) != 2 || play < 1 || code < -32768 ||
                code > 32767 || code == 0) {
                std::fprintf(stderr, "--fail-event '%s' is not k:code (k from 1, code nonzero)\n", text.c_str());
                return 2;
            }
            options.failPlay = play;
            options.failCode = (int16)code;
        } else if (a.find('=') != std::string::npos && a[0] != '-')
            words.push_back(a);
        else {
            std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kAutomateUsage);
            return 2;
        }
    }
    // Output names are checked before the module is loaded, so a mistyped one costs no run.
    if (!out.empty() && ExtensionOf(out) != "png" && ExtensionOf(out) != "lud") {
        std::fprintf(stderr, "--out %s: the host writes PNG and layered files; name the output .png or .lud\n",
                     out.c_str());
        return 2;
    }
    if (!outFolder.empty() && !IsFolderPath(outFolder)) {
        std::fprintf(stderr, "--out-folder: no folder '%s'\n", outFolder.c_str());
        return 2;
    }
    std::string path;
    LoadedModule module;
    if (!FindModule(argv[0], path, error) || !module.Load(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The first automation entry is the one that runs, even if the module has several.
    size_t index = 0;
    while (index < module.Entries().size() && module.Entries()[index].kind != kKindAutomation)
        ++index;
    if (index == module.Entries().size()) {
        std::fprintf(stderr, "%s: not an automation module (kind LRIZ)\n", argv[0]);
        return 2;
    }
    const ModuleEntry& entry = module.Entries()[index];
    // The Key=Value words had to wait until here, since they are read against the parameters of
    // the entry just found.
    if (!ParametersListFromWords(entry, words, options.parameters, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Paths and texts given as keys reach the module in the ANSI code page
    // it reads them in (a text may name a file, as a base name does).
    for (DescriptorItem& item : options.parameters.items) {
        if (item.value.type == typeText) {
            std::string ansi;
            if (!AnsiPathOf(item.value.text, ansi, error)) {
                std::fprintf(stderr, "%s: %s\n", DescriptorCodeText(item.key).c_str(), error.c_str());
                return 2;
            }
            item.value.text = ansi;
            continue;
        }
        if (item.value.type != typeAlias)
            continue;
        std::string ansi;
        // Only the part before the first zero byte is the path; without one, find gives npos and
        // the whole string is taken. The terminator is put back after the conversion.
        const std::string given = item.value.alias.substr(0, item.value.alias.find('\0'));
        if (!AnsiPathOf(WindowsPath(given), ansi, error)) {
            std::fprintf(stderr, "%s: %s\n", DescriptorCodeText(item.key).c_str(), error.c_str());
            return 2;
        }
        item.value.alias = ansi + '\0';
    }
    // Without any keys the module is run as one that was given no parameters, not as one given an
    // empty list.
    options.hasParameters = !options.parameters.empty();
    AutomationApp app;
    std::vector<std::unique_ptr<LoadedModule>> started;
    if (startup)
        StartAutomationModules(app, options, started);
    const AutomationReport report = RunAutomationModule(module, index, app, options);
    if (!report.openError.empty()) {
        std::fprintf(stderr, "%s\n", report.openError.c_str());
        return 1;
    }
    // Events and times are printed before the result is examined, so a failed run shows them too.
    // They go to stderr, which leaves stdout to the values the module wrote back.
    if (trace)
        for (const std::string& line : report.trace)
            std::fprintf(stderr, "event %s\n", line.c_str());
    const std::string name = Utf8(entry.name, entry.codePage);
    // The module's own time is what remains of the call after the events: a call of 2.000 s with
    // 1.500 s in events gives 0.5000 s, or 25.00%. A call measured as 0 prints 0% instead of
    // dividing by zero.
    if (times)
        std::fprintf(stderr, "times: call %.3f s, events %.3f s, module %.4f s (%.2f%%)\n", report.callSeconds,
                     report.eventSeconds, report.callSeconds - report.eventSeconds,
                     report.callSeconds > 0 ? 100 * (report.callSeconds - report.eventSeconds) / report.callSeconds : 0);
    if (report.Result() != 0) {
        std::fprintf(stderr, "%s: %s (%d)\n", name.c_str(), ResultText(report.Result()), (int)report.Result());
        return 1;
    }
    if (!out.empty()) {
        // The documents are those left after the run, and there may be none, for example when no
        // --in was given.
        if (!app.Front()) {
            std::fprintf(stderr, "--out: no document is open after the run\n");
            return 1;
        }
        // The two savers report differently: SaveLayered gives a code to compare with noErr,
        // SaveDocument a bool.
        const bool saved = ExtensionOf(out) == "lud" ? SaveLayered(*app.Front(), out, error) == noErr
                                                     : SaveDocument(*app.Front(), out, error);
        if (!saved) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    // The first document that cannot be saved ends the command; the files written before it stay.
    if (!outFolder.empty())
        for (const auto& doc : app.documents())
            if (!SaveDocument(*doc, outFolder + "\\" + PngNameOf(doc->name), error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
    // Paths and texts the module wrote back are in its ANSI code page.
    DescriptorList written = report.written;
    for (DescriptorItem& item : written.items)
        if (item.value.type == typeAlias)
            item.value.alias = Utf8OfAnsi(item.value.alias.substr(0, item.value.alias.find('\0'))) + '\0';
        else if (item.value.type == typeText)
            item.value.text = Utf8OfAnsi(item.value.text);
    if (report.hasWritten && !written.empty())
        std::printf("%s\n", FormatDescriptorWords(written).c_str());
    return 0;
}
