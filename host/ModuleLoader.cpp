/*
 * Reads what a module DLL says about itself from its resources and, when it is to run, loads it
 * and resolves its exported entries. ReadModuleEntries maps the DLL as data only,
 * LoadedModule::Load loads it for running, and both hand it to ReadEntries, which makes a
 * ModuleEntry of each numbered PIPL resource, adds the parameters of its AETE terminology, and
 * turns to ReadOlderEntry when there is no list. ListModules does the data-only reading for a
 * whole folder. A LoadedModule owns its library handle, so a procedure from Entry is good only
 * until Unload, the next Load or destruction.
 */
#include "host/ModuleLoader.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/Paths.h"
#include "host/PropertyList.h"

namespace {

struct ResourceBytes {
    const uint8* data = nullptr;
    size_t size = 0;
};

// The bytes lie inside the mapped module: nobody frees them, and they are gone after FreeLibrary.
// A missing resource gives null data and size 0, which callers test through data.
ResourceBytes FindBytes(HMODULE module, const char* type, int32 id)
{
    ResourceBytes bytes;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (!found)
        return bytes;
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded)
        return bytes;
    bytes.data = (const uint8*)LockResource(loaded);
    bytes.size = SizeofResource(module, found);
    return bytes;
}

BOOL CALLBACK TakeLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param)
{
    *(WORD*)param = language;
    return FALSE;   // the first is enough
}

// The ANSI code page of a resource's language; 0 for a neutral one.
uint32 CodePageOf(HMODULE module, const char* type, int32 id)
{
    // Starts as neutral, so a resource whose languages cannot be enumerated also ends in 0.
    WORD language = 0;
    EnumResourceLanguagesA(module, type, MAKEINTRESOURCEA(id), TakeLanguage, (LONG_PTR)&language);
    if (PRIMARYLANGID(language) == LANG_NEUTRAL)
        return 0;
    // Windows gives the code page as decimal digits: a US English resource yields "1252", which
    // strtoul makes 1252.
    char text[8] = {};
    if (!GetLocaleInfoA(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, text, sizeof text))
        return 0;
    return (uint32)strtoul(text, nullptr, 10);
}

BOOL CALLBACK CollectId(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    // A resource may be named by a number or by a string. Only a number fits in the pointer
    // itself; a string name is passed over, and TRUE keeps the enumeration going.
    if (IS_INTRESOURCE(name))
        ((std::vector<int32>*)param)->push_back((int32)(uintptr_t)name);
    return TRUE;
}

// Names and flags of the parameters, from the terminology that filled them.
void AddReadableNames(const uint8* data, size_t size, ModuleEntry& entry)
{
    // Works on an entry whose parameters FillEntryFromTerminology has already set. Failure here is
    // silent because the names only add to the entry, which stays usable by its codes.
    Terminology terminology;
    std::string problem;
    if (!ParseTerminology(data, size, terminology, problem))
        return;
    const TerminologySuite* suite = nullptr;
    const TerminologyEvent* event = terminology.findEvent(entry.eventClass, entry.eventId, &suite);
    // Parameters are paired by position alone, so with differing counts a name could land on the
    // wrong one; then none is named.
    if (!event || event->parameters.size() != entry.parameters.size())
        return;
    for (size_t i = 0; i < entry.parameters.size(); ++i) {
        ScriptParameter& sp = entry.parameters[i];
        const TerminologyParameter& p = event->parameters[i];
        sp.name = p.name;
        sp.flags = p.flags;
        sp.valueNames.clear();
        if (const TerminologyEnumeration* e = sp.enumerated ? suite->findEnumeration(p.type) : nullptr)
            for (const TerminologyEnumValue& v : e->values)
                sp.valueNames.push_back(v.name);
    }
}

// An older export or format module has no property list: its kind's
// resource "_LQEM" or "_LQIF" holds the menu text, the entry is ENTRYPOINT1
// and it takes every mode. False when the DLL has neither.
bool ReadOlderEntry(HMODULE module, const std::string& file, std::vector<ModuleEntry>& entries)
{
    for (OSType kind : {kKindExport, kKindFormat}) {
        const std::string name = "_" + FourCCText(kind);
        // Here the kind's text is the resource's name and 10 (RCDATA) its type, the reverse of a
        // property list, where the type is the text and the name a number.
        HRSRC found = FindResourceA(module, name.c_str(), MAKEINTRESOURCEA(10));
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const char* text = loaded ? (const char*)LockResource(loaded) : nullptr;
        if (!text)
            continue;
        ModuleEntry entry;
        entry.file = file;
        entry.kind = kind;
        // The text may fill its resource without a closing zero, so the resource's size bounds the
        // search for one.
        entry.name.assign(text, strnlen(text, SizeofResource(module, found)));
        entry.entryName = "ENTRYPOINT1";
        for (bool& mode : entry.modes)
            mode = true;
        WORD language = 0;
        EnumResourceLanguagesA(module, MAKEINTRESOURCEA(10), name.c_str(), TakeLanguage, (LONG_PTR)&language);
        char codePage[8] = {};
        if (PRIMARYLANGID(language) != LANG_NEUTRAL &&
            GetLocaleInfoA(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE, codePage, sizeof codePage))
            entry.codePage = (uint32)strtoul(codePage, nullptr, 10);
        entries.push_back(entry);
        return true;
    }
    return false;
}

bool ReadEntries(HMODULE module, const std::string& file, std::vector<ModuleEntry>& entries, std::string& error)
{
    std::vector<int32> ids;
    EnumResourceNamesA(module, "PIPL", CollectId, (LONG_PTR)&ids);
    // Only a DLL without a numbered list is tried as an older module; a damaged list is an error
    // and never leads to that fallback.
    if (ids.empty()) {
        if (ReadOlderEntry(module, file, entries))
            return true;
        error = file + ": no property list (not a module)";
        return false;
    }
    // Entries follow ascending resource ids, whatever order Windows enumerates them in. This order
    // is what the index given to LoadedModule::Entry counts.
    std::sort(ids.begin(), ids.end());
    for (int32 id : ids) {
        ResourceBytes pipl = FindBytes(module, "PIPL", id);
        ModuleEntry entry;
        entry.file = file;
        entry.resourceId = id;
        entry.codePage = CodePageOf(module, "PIPL", id);
        std::string problem;
        if (!pipl.data || !FillEntryFromPropertyList(pipl.data, pipl.size, entry, problem)) {
            error = file + ": property list " + std::to_string(id) + ": " + problem;
            return false;
        }
        // Either id is enough to look for a terminology, so one numbered 0 is still found when the
        // entry has an event. A DLL without that AETE resource is accepted and the entry keeps
        // what its property list gave; one that is present but cannot be read fails the whole
        // file.
        if (entry.terminologyId != 0 || entry.eventId != 0) {
            ResourceBytes aete = FindBytes(module, "AETE", entry.terminologyId);
            if (aete.data && !FillEntryFromTerminology(aete.data, aete.size, entry, problem)) {
                error = file + ": terminology " + std::to_string(entry.terminologyId) + ": " + problem;
                return false;
            }
            if (aete.data)
                AddReadableNames(aete.data, aete.size, entry);
        }
        entries.push_back(entry);
    }
    return true;
}

}  // namespace

bool ReadModuleEntries(const std::string& file, std::vector<ModuleEntry>& entries, std::string& error)
{
    // On failure entries may still hold the lists read before the bad one, so use it only after
    // true, as ListModules does.
    entries.clear();
    // Mapped as a data file, the DLL gets no DllMain call and its imports are not loaded, yet its
    // resources can be read.
    HMODULE module = LoadLibraryExW(WideOf(file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        error = file + ": cannot open (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    bool ok = ReadEntries(module, file, entries, error);
    FreeLibrary(module);
    return ok;
}

std::vector<ModuleEntry> ListModules(const std::string& folder, std::vector<std::string>* problems)
{
    std::vector<std::string> files;
    for (const char* pattern : {"\\*.dll"}) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(WideOf(folder + pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            files.push_back(folder + "\\" + Utf8OfWide(found.cFileName));
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Sorted by path, since the order in which a search returns files depends on the file system.
    std::sort(files.begin(), files.end());
    std::vector<ModuleEntry> all;
    for (const std::string& file : files) {
        std::vector<ModuleEntry> entries;
        std::string error;
        if (ReadModuleEntries(file, entries, error))
            all.insert(all.end(), entries.begin(), entries.end());
        else if (problems)
            problems->push_back(error);
    }
    return all;
}

LoadedModule::~LoadedModule() { Unload(); }

bool LoadedModule::Load(const std::string& file, std::string& error)
{
    // The old module goes first, even if the new one then fails to load. This also empties
    // entries_, to which ReadEntries only appends.
    Unload();
    HMODULE module = LoadLibraryW(WideOf(file).c_str());
    if (!module) {
        error = file + ": cannot load (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (!ReadEntries(module, file, entries_, error)) {
        FreeLibrary(module);
        entries_.clear();
        return false;
    }
    // Each entry must resolve before the module is kept, so a wrong export name is reported here
    // and not met as a null procedure at run time. module_ is set last: after a failure the object
    // is simply empty.
    for (const ModuleEntry& e : entries_) {
        if (!GetProcAddress(module, e.entryName.c_str())) {
            error = file + ": the entry " + e.entryName + " named by its property list is not exported";
            FreeLibrary(module);
            entries_.clear();
            return false;
        }
    }
    module_ = module;
    return true;
}

void LoadedModule::Unload()
{
    if (module_)
        FreeLibrary((HMODULE)module_);
    module_ = nullptr;
    entries_.clear();
}

FilterEntryProc LoadedModule::Entry(size_t index) const
{
    if (!module_ || index >= entries_.size())
        return nullptr;
    return (FilterEntryProc)(void*)GetProcAddress((HMODULE)module_, entries_[index].entryName.c_str());
}

// Takes the highest byte first: 0x41424344 becomes "ABCD". The text is always four characters
// long, trailing spaces included.
std::string FourCCText(OSType code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = (char)(code >> (24 - 8 * i));
    return text;
}

void* ModuleInstanceOf(const void* address)
{
    HMODULE module = nullptr;
    // The reference count is left unchanged, so the caller must not free the handle, and it does
    // not keep the module loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)address, &module))
        return nullptr;
    return module;
}
