// A module entry's scripting parameters and the run's options to and from
// the command line's text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/DescriptorText.h"
#include "host/ModuleLoader.h"

// How a key of the entry's terminology is typed: false when it has none.
bool KeyInfoOfEntry(const ModuleEntry& entry, OSType key, DescriptorKeyInfo& info);
// The properties of an object class of the entry's terminology (read from
// its DLL), typed as parameters are; empty when the class is unknown.
std::vector<ScriptParameter> ClassPropertiesOfEntry(const ModuleEntry& entry, OSType classCode);
// A parameter's or property's class, when it is an object or a list of
// objects of a class the terminology declares; 0 otherwise.
OSType ObjectClassOf(const ModuleEntry& entry, const ScriptParameter& parameter);

// "Amnt=50 SphM=HrzO ShrP=0,1;8,64;0,128 AmbC=255,255,0 LghS=[{On=true ...}]"
// typed by the entry's terminology, its classes included;
// false and a message when a key is unknown or a value does not fit its type.
bool ParametersListFromText(const ModuleEntry& entry, const std::string& text, DescriptorList& list,
                            std::string& error);
// The same from the command line's words, one Key=Value each.
bool ParametersListFromWords(const ModuleEntry& entry, const std::vector<std::string>& words, DescriptorList& list,
                             std::string& error);
// The same in a new handle; null and a message on failure.
Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error);
// Key=Value words as they are typed (points as x,y;x,y).
std::string ParametersToText(Handle parameters);

// A key's readable name in UTF-8: decoded in the module's code page, or in
// the one a module's terminology holds that one name in (lighting's Korean
// ambience among its Chinese names).
std::string KeyNameText(const ModuleEntry& entry, const ScriptParameter& parameter);

// What a parameter takes, in words ("integer", "one of", "points x,y;x,y;...").
std::string ParameterTypeText(const ScriptParameter& parameter);
// The same, objects and lists of the entry's classes included.
std::string ParameterTypeText(const ModuleEntry& entry, const ScriptParameter& parameter);
// What a file key of the entry takes, in words ("PNG, JPEG, BMP or layered
// file", "palette file: ...").
std::string FileKeyText(const ModuleEntry& entry, const ScriptParameter& parameter);

// One "Key: given V, the module kept W" line per given key whose written-back
// value reads differently (a clamped or rounded value), and one per given key
// the module did not write back at all.
std::vector<std::string> ChangedValues(const DescriptorList& given, const DescriptorList& written);

// "left,top,right,bottom" in pixels; false and a message unless four whole
// numbers.
bool ParseTargetRect(const std::string& text, Rect& rect, std::string& error);
// "R,G,B", each a whole number 0 to 255, into colour[0..2] (colour[3] stays);
// false and a message naming option otherwise.
bool ParseColourTriple(const std::string& option, const std::string& text, uint8 colour[4], std::string& error);
// A target a module may be given: not empty, not inverted, inside the image.
bool TargetFitsImage(const Rect& rect, int32 width, int32 height, std::string& error);

// The files behind the path keys of one run. Prepare refuses a path key the
// entry needs but was not given (unless a dialog can ask for it), a path
// that names no file and one the module's ANSI calls cannot carry; the
// module is given each file's full Windows path in the ANSI code page. A
// PNG, JPEG or BMP file is converted into a temporary layered file, which
// the run is given instead and which goes when this does.
class PathParameterFiles {
public:
    PathParameterFiles() = default;
    ~PathParameterFiles();
    PathParameterFiles(const PathParameterFiles&) = delete;
    PathParameterFiles& operator=(const PathParameterFiles&) = delete;

    // outputKey names the file the module writes, which need not exist.
    bool Prepare(const ModuleEntry& entry, DescriptorList& parameters, bool dialog, std::string& error,
                 OSType outputKey = 0);
    // Written-back paths that name a file handed to the module name it as
    // it was given; others are shown in UTF-8.
    void RestoreNames(DescriptorList& written) const;
    // The given list's paths as they were given, for telling changes.
    void RestoreGiven(DescriptorList& given) const;

private:
    std::vector<std::pair<std::string, std::string>> handed_;   // path the module got (ANSI), path given
    std::vector<std::string> temporary_;
};
