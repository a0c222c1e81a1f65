/*
 * Finds, starts and stops the extension modules of a host run. The option's value is taken out of
 * the command-line words and selects modules in a folder; these are loaded in priority order and
 * given the host's routine tables through the start-up selector. A started module stays in
 * started_, with its data slot, until the set shuts down in reverse order. The about box works
 * apart from that list, with a data slot of its own.
 */
#include "host/Extensions.h"

#include <windows.h>

#include <algorithm>
#include <sstream>

#include "host/DriverCore.h"

namespace {

std::string BaseName(const std::string& file)
{
    // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole string is
    // kept. Just the last suffix goes: mods\a.b.dll becomes a.b.
    std::string name = file.substr(file.find_last_of("\\/") + 1);
    return name.substr(0, name.find_last_of('.'));
}

std::vector<std::string> Names(const std::string& which)
{
    std::vector<std::string> names;
    std::stringstream in(which);
    std::string name;
    while (std::getline(in, name, ','))
        if (!name.empty())
            names.push_back(name);
    return names;
}

}  // namespace

bool ExtensionSet::Start(const std::string& folder, const std::string& which, BottleneckList* list,
                         std::string& error, std::vector<std::string>& warnings)
{
    if (which == "none")
        return true;
    const std::vector<std::string> wanted = Names(which);
    std::vector<ModuleEntry> found;
    for (const ModuleEntry& e : ListModules(folder))
        if (e.kind == kKindExtension &&
            (wanted.empty() || std::find(wanted.begin(), wanted.end(), BaseName(e.file)) != wanted.end()))
            found.push_back(e);
    // Checked before anything is loaded, so a misspelt name ends the call with no module started.
    for (const std::string& name : wanted)
        if (std::none_of(found.begin(), found.end(), [&](const ModuleEntry& e) { return BaseName(e.file) == name; })) {
            error = "--extensions: no extension module " + name + " in " + folder;
            return false;
        }
    // Stable, so modules of equal priority keep the order ListModules gave them.
    std::stable_sort(found.begin(), found.end(),
                     [](const ModuleEntry& a, const ModuleEntry& b) { return a.priority < b.priority; });
    for (const ModuleEntry& e : found) {
        StartedExtension x;
        x.module.reset(new LoadedModule);
        x.name = BaseName(e.file);
        std::string problem;
        if (!x.module->Load(e.file, problem)) {
            warnings.push_back(problem);
            continue;
        }
        size_t index = 0;
        while (index < x.module->Entries().size() && x.module->Entries()[index].resourceId != e.resourceId)
            ++index;
        x.entry = (ExtensionEntryProc)(void*)x.module->Entry(index);
        x.entry(kExtensionStartup, list, &x.data, &x.startResult);
        if (x.startResult < 0) {
            warnings.push_back(x.name + ": start-up refused (result " + std::to_string(x.startResult) + ")");
            // A refused module still gets its shut-down selector, with the same data slot, before
            // x lets it go.
            x.entry(kExtensionShutdown, nullptr, &x.data, &x.startResult);
            continue;
        }
        started_.push_back(std::move(x));
    }
    return true;
}

void ExtensionSet::Shutdown()
{
    while (!started_.empty()) {
        // The entry must run while its module is loaded, so the element is popped after the call.
        StartedExtension& x = started_.back();
        int16 result = 0;
        x.entry(kExtensionShutdown, nullptr, &x.data, &result);
        started_.pop_back();
    }
}

int16 ExtensionAbout(ExtensionEntryProc entry)
{
    void* window = CreateHostFrame();
    void* windowRecord[1] = {window};
    ExtensionAboutRecord about = {windowRecord};
    int32 data = 0;
    int16 result = 0;
    entry(kExtensionAbout, &about, &data, &result);
    DestroyWindow((HWND)window);
    return result;
}

bool TakeExtensionsOption(std::vector<std::string>& words, std::string& which, std::string& error)
{
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "--extensions")
            continue;
        if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1][0] == '-') {
            error = "--extensions needs none or the names of extension modules (parallel,...)";
            return false;
        }
        which = words[i + 1];
        words.erase(words.begin() + (long)i, words.begin() + (long)i + 2);
        // Steps back onto the word that moved up; at i = 0 the unsigned wrap is undone by ++i. A
        // repeated option overrides the earlier one.
        --i;
    }
    return true;
}
