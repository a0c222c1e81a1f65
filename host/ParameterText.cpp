#include "host/ParameterText.h"

#include "host/Descriptors.h"
#include "host/DescriptorText.h"

Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error)
{
    DescriptorKeyLookup lookup = [&entry](OSType key, DescriptorKeyInfo& info) {
        for (const ScriptParameter& p : entry.parameters) {
            if (p.key != key)
                continue;
            info = DescriptorKeyInfo();
            if (p.enumerated) {
                info.type = typeEnumerated;
                info.enumType = p.type;
                info.values = p.values;
            } else {
                info.type = p.type;
            }
            return true;
        }
        return false;
    };
    DescriptorList list;
    if (!ParseDescriptorText(text, lookup, list, error))
        return nullptr;
    Handle h = DescriptorListToHandle(list);
    if (!h)
        error = "out of memory";
    return h;
}

std::string ParametersToText(Handle parameters)
{
    DescriptorList list;
    if (DescriptorListFromHandle(parameters, list) != noErr)
        return "(damaged parameters)";
    return FormatDescriptorText(list);
}
