/*
 * Turns a module entry's parameters from command-line text into descriptor lists and back, and
 * checks the run's rectangle, colour and file options. Types come from the entry's own parameter
 * list and, for object classes, from the AETE resource of its DLL, which is read once and kept.
 * The text parser reaches these types through two lookup functions, and its failure message is
 * completed here. PathParameterFiles then rewrites the file values for the module: Prepare has to
 * run first, because RestoreNames and RestoreGiven work from the pairs of paths it records.
 */
#include "host/ParameterText.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/Console.h"
#include "host/Descriptors.h"
#include "host/HostImage.h"
#include "host/LayeredWriter.h"
#include "host/Paths.h"
#include "host/PropertyList.h"
#include "hostapi/SupportLibrary.h"

namespace {

// The path ends at the first zero byte; without one, find gives npos and the whole string is
// taken.
std::string PathOf(const DescriptorValue& value) { return value.alias.substr(0, value.alias.find('\0')); }

// PNG, JPEG and BMP by their first bytes; anything else goes to the module as it is.
bool IsPictureFile(const std::string& path)
{
    // The length tests keep a short file from matching on bytes that were never read: two bytes
    // can pass as BMP, but not as JPEG or PNG.
    unsigned char head[8] = {};
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const bool png = n >= 8 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
    const bool jpeg = n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const bool bmp = n >= 2 && head[0] == 'B' && head[1] == 'M';
    return png || jpeg || bmp;
}

// Text after the number is refused: 12px stops strtol at p. Empty text needs its own test, because
// end then also rests on a zero byte. errno is cleared first, since strtol sets it on overflow but
// does not reset it on success.
bool WholeNumber(const std::string& text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && !*end && errno == 0;
}

}  // namespace

namespace {

bool ScalarType(OSType type)
{
    return type == typeInteger || type == typeFloat || type == typeBoolean || type == typeAlias ||
           type == typeUnitFloat || type == typeText || type == typeClass;
}

// The terminology of an entry's DLL, read once per file and resource.
const Terminology* TerminologyOfEntry(const ModuleEntry& entry)
{
    // A map's elements stay in place when others are added, so the pointers returned earlier
    // remain valid.
    static std::map<std::string, Terminology> read;
    const std::string name = entry.file + "|" + std::to_string(entry.terminologyId);
    auto found = read.find(name);
    if (found != read.end())
        return &found->second;
    // The empty element is entered before the load is tried, so a DLL that cannot be opened is not
    // tried again and has no classes.
    Terminology& terminology = read[name];
    HMODULE module = LoadLibraryExW(WideOf(entry.file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return &terminology;
    if (HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(entry.terminologyId), "AETE")) {
        HGLOBAL loaded = LoadResource(module, resource);
        const uint8* data = loaded ? (const uint8*)LockResource(loaded) : nullptr;
        std::string problem;
        // A failed parse may have filled part of the result, so it is put back to empty. Parsing
        // has to be done before FreeLibrary, which takes the resource's bytes away.
        if (data && !ParseTerminology(data, SizeofResource(module, resource), terminology, problem))
            terminology = Terminology();
    }
    FreeLibrary(module);
    return &terminology;
}

// The first match in suite order wins. The suite is handed back too, because the class's property
// types are resolved against its enumerations; it is left untouched when nothing is found.
const TerminologyClass* FindClass(const Terminology& terminology, OSType code, const TerminologySuite** suite)
{
    for (const TerminologySuite& s : terminology.suites)
        for (const TerminologyClass& c : s.classes)
            if (c.code == code) {
                *suite = &s;
                return &c;
            }
    return nullptr;
}

void FillInfo(const ModuleEntry& entry, const ScriptParameter& p, DescriptorKeyInfo& info)
{
    info = DescriptorKeyInfo();
    // The order matters: an enumerated parameter's type is its enumeration's code and must not be
    // looked up as a class. For points, colours and declared classes the code moves to
    // elementClass, and info.type tells one object from a list.
    if (p.enumerated) {
        info.type = typeEnumerated;
        info.enumType = p.type;
        info.values = p.values;
    } else if (p.type == classPoint || p.type == classRGBColour || ObjectClassOf(entry, p) != 0) {
        info.type = p.IsList() ? typeValueList : typeObject;
        info.elementClass = p.type;
    } else {
        info.type = p.type;
    }
}

}  // namespace

std::vector<ScriptParameter> ClassPropertiesOfEntry(const ModuleEntry& entry, OSType classCode)
{
    std::vector<ScriptParameter> properties;
    const TerminologySuite* suite = nullptr;
    const TerminologyClass* found = FindClass(*TerminologyOfEntry(entry), classCode, &suite);
    if (!found)
        return properties;
    for (const TerminologyParameter& p : found->properties) {
        ScriptParameter sp;
        sp.key = p.key;
        sp.type = p.type == FourCC("Pth ") ? typeAlias : p.type;
        sp.name = p.name;
        sp.flags = p.flags;
        // Enumerations are sought in the suite that declares the class, not in the others. values
        // and valueNames grow together, so one index serves both.
        if (const TerminologyEnumeration* e = suite->findEnumeration(p.type)) {
            sp.enumerated = true;
            for (const TerminologyEnumValue& v : e->values) {
                sp.values.push_back(v.code);
                sp.valueNames.push_back(v.name);
            }
        }
        properties.push_back(sp);
    }
    return properties;
}

OSType ObjectClassOf(const ModuleEntry& entry, const ScriptParameter& parameter)
{
    // These tests come before the lookup, which may have to open the DLL. They also give 0 for
    // points and colours even if the terminology declares a class of that code.
    if (parameter.enumerated || ScalarType(parameter.type) || parameter.type == classPoint ||
        parameter.type == classRGBColour)
        return 0;
    const TerminologySuite* suite = nullptr;
    return FindClass(*TerminologyOfEntry(entry), parameter.type, &suite) ? parameter.type : 0;
}

bool KeyInfoOfEntry(const ModuleEntry& entry, OSType key, DescriptorKeyInfo& info)
{
    for (const ScriptParameter& p : entry.parameters) {
        if (p.key != key)
            continue;
        FillInfo(entry, p, info);
        return true;
    }
    return false;
}

namespace {

DescriptorClassLookup MembersOf(const ModuleEntry& entry)
{
    // entry is captured by reference and has to outlive the returned function.
    return [&entry](OSType classCode, OSType key, DescriptorKeyInfo& info) {
        const std::vector<ScriptParameter> properties = ClassPropertiesOfEntry(entry, classCode);
        // Key 0 asks whether the class is known at all. A class declared without properties
        // answers no, as an undeclared one does.
        if (key == 0)
            return !properties.empty();
        for (const ScriptParameter& p : properties) {
            if (p.key == key) {
                FillInfo(entry, p, info);
                return true;
            }
        }
        return false;
    };
}

// An unknown key's message names the keys the entry takes.
bool NameTheKeys(const ModuleEntry& entry, std::string& error)
{
    std::string keys;
    for (const ScriptParameter& p : entry.parameters)
        keys += " " + DescriptorCodeText(p.key);
    // Tied to the parser's wording: a message that does not begin with these 11 characters stays
    // as it is. For an entry with Amnt and SphM it gains " (the module takes Amnt SphM)".
    if (error.compare(0, 11, "unknown key") == 0)
        error += entry.parameters.empty() ? " (the module takes no keys)" : " (the module takes" + keys + ")";
    // False in every case, so that callers can put this behind || and still return the parser's
    // failure.
    return false;
}

DescriptorKeyLookup LookupOf(const ModuleEntry& entry)
{
    return [&entry](OSType key, DescriptorKeyInfo& info) { return KeyInfoOfEntry(entry, key, info); };
}

}  // namespace

bool ParametersListFromText(const ModuleEntry& entry, const std::string& text, DescriptorList& list,
                            std::string& error)
{
    return ParseDescriptorText(text, LookupOf(entry), MembersOf(entry), list, error) || NameTheKeys(entry, error);
}

bool ParametersListFromWords(const ModuleEntry& entry, const std::vector<std::string>& words, DescriptorList& list,
                             std::string& error)
{
    return ParseDescriptorWords(words, LookupOf(entry), MembersOf(entry), list, error) || NameTheKeys(entry, error);
}

Handle ParametersFromText(const ModuleEntry& entry, const std::string& text, std::string& error)
{
    DescriptorList list;
    if (!ParametersListFromText(entry, text, list, error))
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
    return FormatDescriptorWords(list);
}

namespace {

// Names a terminology writes in another code page than its resource
// language's: the resource cannot say so, the host knows them by module.
struct NameCodePage {
    const char* module;   // the DLL's name
    OSType key;
    uint32 codePage;
};
const NameCodePage kNameCodePages[] = {
    {"lighting", FourCC("AmbB"), 949},
};

}  // namespace

std::string KeyNameText(const ModuleEntry& entry, const ScriptParameter& parameter)
{
    // A name without a folder works too, as npos + 1 wraps to 0. A file Lighting.dll in some
    // folder is cut to Lighting, which matches the table whatever its case.
    std::string module = entry.file.substr(entry.file.find_last_of("\\/") + 1);
    module = module.substr(0, module.find_last_of('.'));
    for (const NameCodePage& n : kNameCodePages)
        if (parameter.key == n.key && lstrcmpiA(module.c_str(), n.module) == 0)
            return Utf8(parameter.name, n.codePage);
    return Utf8(parameter.name, entry.codePage);
}

std::string ParameterTypeText(const ScriptParameter& p)
{
    if (p.enumerated)
        return "one of";
    switch (p.type) {
    case typeInteger: return "integer";
    case typeFloat: return "number";
    case typeBoolean: return "true or false";
    case typeAlias: return "file";
    case typeUnitFloat: return "number[#unit] (72#Rsl)";
    case typeText: return "text";
    case typeClass: return "class code";
    case classPoint: return p.IsList() ? "points x,y;x,y;..." : "point x,y";
    case classRGBColour: return p.IsList() ? "type RGBC list (not typed on the command line)" : "colour r,g,b";
    // Objects of a declared class end here as well, since there is no entry to look them up in;
    // the two-argument form catches them first.
    default: return "type " + DescriptorCodeText(p.type) + " (not typed on the command line)";
    }
}

std::string ParameterTypeText(const ModuleEntry& entry, const ScriptParameter& p)
{
    if (p.type == typeAlias)
        return "file: " + FileKeyText(entry, p);
    if (ObjectClassOf(entry, p) == 0)
        return ParameterTypeText(p);
    return p.IsList() ? "list [{Key=Value ...} ...] of " + DescriptorCodeText(p.type)
                      : "object {Key=Value ...} of " + DescriptorCodeText(p.type);
}

std::string FileKeyText(const ModuleEntry& entry, const ScriptParameter& parameter)
{
    if (entry.kind == kKindFilter)
        return "PNG, JPEG, BMP or layered";
    // For other kinds the first file parameter in the entry's order counts as the output, so that
    // order decides: of two file keys, the first is written and the second is handed over.
    for (const ScriptParameter& p : entry.parameters)
        if (p.type == typeAlias)
            return p.key == parameter.key ? "the one to write (--out names it)" : "handed to the module as it is";
    return "handed to the module as it is";
}

namespace {

// What became of a given value, under the name it is told by: an object's or
// a list's members each by their own name ("LghS[0].Rds"), so that a member
// the module added of its own is no change and a changed one is named.
// Points and colours are told whole, as they are typed.
bool HasOwnMembers(OSType classCode)
{
    return classCode != kPlainElementClass && classCode != classPoint && classCode != classRGBColour;
}

void TellChanges(const std::string& name, const DescriptorValue& given, const DescriptorValue* kept,
                 std::vector<std::string>& lines)
{
    // The function calls itself through members until it reaches values that have none of their
    // own to compare; name grows by one step at each level.
    const std::string before = FormatDescriptorValue(given);
    if (!kept) {
        lines.push_back(name + ": given " + before + ", the module dropped it (not written back)");
        return;
    }
    auto members = [&](const std::string& prefix, const DescriptorList& a, const DescriptorList& b) {
        for (const DescriptorItem& item : a.items) {
            const DescriptorItem* found = b.Find(item.key);
            TellChanges(prefix + DescriptorCodeText(item.key), item.value, found ? &found->value : nullptr, lines);
        }
    };
    if (given.type == typeObject && kept->type == typeObject && given.object.classCode == kept->object.classCode &&
        HasOwnMembers(given.object.classCode)) {
        members(name + ".", given.object.members, kept->object.members);
        return;
    }
    // Elements are paired by position only when both lists have the same length and matching
    // classes. Otherwise, as when the module drops one of three, positions no longer correspond
    // and both lists are told whole. Two empty lists add nothing.
    if (given.type == typeValueList && kept->type == typeValueList && given.elements.size() == kept->elements.size()) {
        bool sameClasses = true;
        for (size_t i = 0; i < given.elements.size(); ++i)
            sameClasses = sameClasses && given.elements[i].classCode == kept->elements[i].classCode &&
                          HasOwnMembers(given.elements[i].classCode);
        if (sameClasses) {
            for (size_t i = 0; i < given.elements.size(); ++i)
                members(name + "[" + std::to_string(i) + "].", given.elements[i].members, kept->elements[i].members);
            return;
        }
    }
    const std::string after = FormatDescriptorValue(*kept);
    // The texts are compared, not the values, so a difference that the formatting does not show
    // makes no line.
    if (before != after)
        lines.push_back(name + ": given " + before + ", the module kept " + after);
}

}  // namespace

std::vector<std::string> ChangedValues(const DescriptorList& given, const DescriptorList& written)
{
    std::vector<std::string> lines;
    for (const DescriptorItem& item : given.items) {
        const DescriptorItem* kept = written.Find(item.key);
        TellChanges(DescriptorCodeText(item.key), item.value, kept ? &kept->value : nullptr, lines);
    }
    return lines;
}

bool ParseTargetRect(const std::string& text, Rect& rect, std::string& error)
{
    long values[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The last number takes all the remaining text, so a fifth field is refused: 1,2,3,4,5
        // leaves 4,5 and strtol stops at the comma.
        const size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos || !WholeNumber(text.substr(start, comma - start), values[i])) {
            error = "--rect '" + text + "' is not left,top,right,bottom in whole pixels";
            return false;
        }
        start = comma + 1;
    }
    // Has to come before the casts to int16, which would turn 65546 into 10.
    for (long v : values) {
        if (v < -32768 || v > 32767) {
            error = "--rect '" + text + "' is not inside any image (coordinates reach 32767 at most)";
            return false;
        }
    }
    // Rect's fields run top, left, bottom, right, so 10,20,110,220 becomes {20, 10, 220, 110}. An
    // inverted or empty rectangle passes here and is left to TargetFitsImage.
    rect = Rect{(int16)values[1], (int16)values[0], (int16)values[3], (int16)values[2]};
    return true;
}

bool ParseColourTriple(const std::string& option, const std::string& text, uint8 colour[4], std::string& error)
{
    long values[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = i < 2 ? text.find(',', start) : text.size();
        if (comma == std::string::npos || !WholeNumber(text.substr(start, comma - start), values[i]) ||
            values[i] < 0 || values[i] > 255) {
            error = option + " '" + text + "' is not R,G,B with each a whole number from 0 to 255";
            return false;
        }
        start = comma + 1;
    }
    // Copied only after all three have passed, so a refused text leaves colour as it was.
    for (int i = 0; i < 3; ++i)
        colour[i] = (uint8)values[i];
    return true;
}

bool TargetFitsImage(const Rect& r, int32 width, int32 height, std::string& error)
{
    char text[160];
    // One axis is enough for "inverted": 10,10,10,5 has no width, but its bottom lies above its
    // top.
    if (r.right <= r.left || r.bottom <= r.top) {
        std::snprintf(text, sizeof text, "--rect %d,%d,%d,%d is %s: right must exceed left and bottom top", r.left,
                      r.top, r.right, r.bottom, r.right < r.left || r.bottom < r.top ? "inverted" : "empty");
        error = text;
        return false;
    }
    // right and bottom lie one past the last pixel, so 0,0,100,50 fits an image of 100 by 50 and
    // 0,0,101,50 does not.
    if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height) {
        std::snprintf(text, sizeof text, "--rect %d,%d,%d,%d is not inside the image (0,0,%d,%d)", r.left, r.top,
                      r.right, r.bottom, (int)width, (int)height);
        error = text;
        return false;
    }
    return true;
}

PathParameterFiles::~PathParameterFiles()
{
    // The object has to live until the module has finished with its parameters, or the converted
    // files vanish under it.
    for (const std::string& file : temporary_)
        RemoveFile(file);
}

bool PathParameterFiles::Prepare(const ModuleEntry& entry, DescriptorList& parameters, bool dialog,
                                 std::string& error, OSType outputKey)
{
    for (const ScriptParameter& p : entry.parameters) {
        // Checked before any file is converted. A required output file counts too: its path has to
        // be in parameters already, even when outputKey names it.
        if (p.type == typeAlias && !p.IsOptional() && !dialog && !parameters.Find(p.key)) {
            error = "this module needs a file for " + DescriptorCodeText(p.key) + ": give " +
                    DescriptorCodeText(p.key) + "=<file: " + FileKeyText(entry, p) + "> (or use --dialog)";
            return false;
        }
    }
    // Items are rewritten one by one, so after a failure the earlier ones already hold the
    // module's paths and the later ones the user's.
    for (DescriptorItem& item : parameters.items) {
        if (item.value.type != typeAlias)
            continue;
        const std::string given = PathOf(item.value), key = DescriptorCodeText(item.key);
        const std::string path = WindowsPath(given);
        if (item.key == outputKey) {
            // The module makes this one: it need not be there yet.
            std::string ansi;
            if (!ModulePath(key, path, ansi, error))
                return false;
            handed_.emplace_back(ansi, given);
            item.value.alias = ansi + '\0';
            continue;
        }
        if (!IsFilePath(path)) {
            error = key + ": no file '" + given + "'";
            return false;
        }
        std::string handed = path;
        // Pictures are recognised by content, not by extension, and converted for filters alone;
        // other kinds get the picture file itself.
        if (entry.kind == kKindFilter && IsPictureFile(path)) {
            HostImage image;
            std::string problem;
            if (!LoadImageFile(path, image, problem)) {
                error = key + ": " + problem;
                return false;
            }
            handed = NewTemporaryFile("lud");
            if (handed.empty()) {
                error = key + ": no temporary file for the converted " + given;
                return false;
            }
            // Noted before the write, so that a file left by a failed write is removed as well.
            temporary_.push_back(handed);
            if (!WriteLayeredFile(handed, LayeredFromHostImage(image, image.colourPlanes), LayeredFileOptions(),
                                  problem)) {
                error = key + ": " + problem;
                return false;
            }
        }
        std::string ansi;
        if (!ModulePath(key, handed, ansi, error))
            return false;
        // Pairs the path the module sees, perhaps a temporary file's, with the one the user typed.
        handed_.emplace_back(ansi, given);
        item.value.alias = ansi + '\0';
    }
    return true;
}

void PathParameterFiles::RestoreNames(DescriptorList& written) const
{
    for (DescriptorItem& item : written.items) {
        if (item.value.type != typeAlias)
            continue;
        const std::string path = PathOf(item.value);
        std::string shown = Utf8OfAnsi(path);
        // The match is byte for byte: a path the module wrote back with other capitals is not
        // recognised and keeps its UTF-8 form.
        for (const auto& h : handed_)
            if (path == h.first)
                shown = h.second;
        item.value.alias = shown + '\0';
    }
}

void PathParameterFiles::RestoreGiven(DescriptorList& given) const
{
    for (DescriptorItem& item : given.items) {
        if (item.value.type != typeAlias)
            continue;
        // After Prepare the given list holds the module's paths; unless they are put back, a file
        // key could read as changed against a list that has been through RestoreNames.
        for (const auto& h : handed_)
            if (PathOf(item.value) == h.first)
                item.value.alias = h.second + '\0';
    }
}
