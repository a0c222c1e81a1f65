// Readers of a module's property list ("PIPL") and scripting terminology
// ("AETE") resources. Pure byte parsing: every read is bounded by the block
// it was given, and a block must end exactly after its last item.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "hostapi/HostTypes.h"

struct ModuleEntry;

// ---- property lists --------------------------------------------------------

// One property as it sits in the list: value at data + offset, length bytes
// (the stored length; the walk steps over it rounded up to 4).
struct PropertyItem {
    OSType vendor = 0;
    OSType key = 0;
    int32 id = 0;
    size_t offset = 0;
    uint32 length = 0;
};

struct PropertyList {
    std::vector<PropertyItem> items;  // in list order

    bool hasKind = false;
    OSType kind = 0;
    // Menu name and category: the raw bytes in the module's own code page,
    // which the list does not state.
    bool hasName = false, hasCategory = false;
    std::string name, category;
    bool hasVersion = false;
    uint32 version = 0;               // major << 16 | minor
    bool hasPriority = false;
    int32 priority = 0;
    bool hasHost = false;
    OSType host = 0;
    std::string entryName;            // wx86, empty when missing
    bool hasModes = false;
    bool modes[10] = {};
    bool hasScripting = false;        // hstm
    OSType eventClass = 0, eventId = 0;
    int16 terminologyId = 0;
    std::string scriptIdentifier;     // hstm's identifier text, empty when none
    bool hasEnabling = false;         // enbl: the enabling expression
    std::string enablingExpression;
    bool hasPersistent = false;       // prst: the module stays loaded between calls when nonzero
    int32 persistent = 0;
    bool hasComponent = false;        // cmpt: component version and identifier text
    int32 componentVersion = 0;
    std::string componentIdentifier;
    bool hasFilterCaseInfo = false;   // fici
    bool hasFilterInfo = false;       // aFLT
    int32 filterInfoWords[5] = {};    // its five leading int32
    std::string filterMatchName;
    int32 filterParameterCount = 0;   // aPAR entries in the list

    bool supportsMode(int mode) const { return mode >= 0 && mode < 10 && modes[mode]; }
    const PropertyItem* find(OSType key, int32 id = 0) const;
};

// Walks a whole list. False and a message when it is damaged: a header or a
// property running past the end, bytes after the last property, or a known
// key whose value is too short for its fields.
bool ParsePropertyList(const uint8* data, size_t size, PropertyList& list, std::string& error);

// ---- terminology -----------------------------------------------------------

struct TerminologyParameter {
    std::string name;                 // raw bytes, module's code page
    std::string description;
    OSType key = 0;
    OSType type = 0;
    uint16 flags = 0;
};

struct TerminologyEvent {
    std::string name, description;
    OSType eventClass = 0, eventId = 0;
    OSType replyType = 0;
    std::string replyDescription;
    uint16 replyFlags = 0;
    OSType directType = 0;
    std::string directDescription;
    uint16 directFlags = 0;
    std::vector<TerminologyParameter> parameters;
};

struct TerminologyElement {
    OSType type = 0;
    std::vector<OSType> keyForms;
};

struct TerminologyClass {
    std::string name, description;
    OSType code = 0;
    std::vector<TerminologyParameter> properties;
    std::vector<TerminologyElement> elements;
};

struct TerminologyComparison {
    std::string name, description;
    OSType code = 0;
};

struct TerminologyEnumValue {
    std::string name, description;
    OSType code = 0;
};

struct TerminologyEnumeration {
    OSType code = 0;
    std::vector<TerminologyEnumValue> values;
};

struct TerminologySuite {
    std::string name, description;
    OSType code = 0;
    int16 level = 0, version = 0;
    std::vector<TerminologyEvent> events;
    std::vector<TerminologyClass> classes;
    std::vector<TerminologyComparison> comparisons;
    std::vector<TerminologyEnumeration> enumerations;

    const TerminologyEnumeration* findEnumeration(OSType code) const;
};

struct Terminology {
    int16 format = 0;
    uint8 majorVersion = 0, minorVersion = 0;
    int16 language = 0, script = 0;
    std::vector<TerminologySuite> suites;

    // The first event with this class and id in any suite, and its suite.
    const TerminologyEvent* findEvent(OSType eventClass, OSType eventId,
                                      const TerminologySuite** suite = nullptr) const;
};

// Walks a whole terminology resource. False and a message when it is damaged
// or does not end exactly after its last enumeration.
bool ParseTerminology(const uint8* data, size_t size, Terminology& terminology, std::string& error);

// ---- module entries --------------------------------------------------------

// Fills kind, texts, entry name, version, modes and the scripting link of a
// module entry from one property list.
bool FillEntryFromPropertyList(const uint8* data, size_t size, ModuleEntry& entry, std::string& error);

// Fills the scripting parameters of a module entry from the terminology that
// its property list links to (the event of entry.eventClass/eventId). File
// paths ('Pth ') become alias parameters; a parameter whose type is one of the
// suite's enumerations becomes an enumerated parameter with its values.
bool FillEntryFromTerminology(const uint8* data, size_t size, ModuleEntry& entry, std::string& error);
