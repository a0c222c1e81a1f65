// Finds modules by their property lists and loads them.
#pragma once

#include <string>
#include <vector>

#include "hostapi/FilterRecord.h"

// Terminology flags of a parameter.
constexpr uint16 kParameterOptional = 0x8000;
constexpr uint16 kParameterList = 0x4000;

// One scripting parameter from a module's terminology.
struct ScriptParameter {
    OSType key = 0;
    OSType type = 0;                 // 'long', 'doub', 'bool', 'alis', 'Pnt ', or an enumeration type code
    bool enumerated = false;
    std::vector<OSType> values;      // for enumerations
    std::vector<std::string> valueNames;  // beside values, in the module's code page
    std::string name;                // readable name, in the module's code page
    uint16 flags = 0;                // kParameterOptional, kParameterList, ...

    bool IsList() const { return (flags & kParameterList) != 0; }
    bool IsOptional() const { return (flags & kParameterOptional) != 0; }
};

// One entry of a module: what one property list says.
struct ModuleEntry {
    std::string file;                // the DLL's path
    int32 resourceId = 0;
    OSType kind = 0;
    std::string name;                // menu name, in the module's code page
    std::string category;            // menu category, in the module's code page
    uint32 codePage = 0;             // that code page, from the list's resource language; 0: the ANSI one
    std::string entryName;           // the exported entry
    uint32 version = 0;
    int32 priority = 0;              // load order of extensions (prty)
    bool modes[10] = {};
    OSType eventClass = 0, eventId = 0;
    int32 terminologyId = 0;
    std::string scriptIdentifier;    // the scripting link's identifier text (hstm), empty when none
    bool persistent = false;         // prst nonzero: "Startup" when the host starts
    std::vector<ScriptParameter> parameters;
    // Every four-byte property value of the list read as a code, first byte
    // highest (a clipboard format such as DLCB).
    std::vector<OSType> codeValues;
    bool NamesCode(OSType code) const
    {
        for (OSType value : codeValues)
            if (value == code) return true;
        return false;
    }

    bool SupportsMode(int32 mode) const { return mode >= 0 && mode < 10 && modes[mode]; }
};

// Reads the property lists (and terminology) of one DLL from its resources
// alone, without running any of its code. False and a message when the file
// is not a module or a list is damaged.
bool ReadModuleEntries(const std::string& file, std::vector<ModuleEntry>& entries, std::string& error);

// Every module in a folder (files ending in .dll), in name order.
std::vector<ModuleEntry> ListModules(const std::string& folder, std::vector<std::string>* problems = nullptr);

// A module loaded for running; unloaded when destroyed.
class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Load(const std::string& file, std::string& error);
    void Unload();
    const std::vector<ModuleEntry>& Entries() const { return entries_; }
    // The entry procedure of entries()[index], resolved by its exported name.
    FilterEntryProc Entry(size_t index) const;
    void* Handle() const { return module_; }

private:
    void* module_ = nullptr;
    std::vector<ModuleEntry> entries_;
};

// The instance handle (HMODULE) of the loaded module holding address; NULL
// outside any module.
void* ModuleInstanceOf(const void* address);

// Text of a menu name or category for a console in the ANSI code page.
std::string FourCCText(OSType code);
