// The PostScript resource database: the files of the search path, their
// headers and type lists, and each type's section read when it is asked for.
#include "pdflib/document/sysfonts/PSRes.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdflib/core/QSMemory.h"

PSResErrorProcType PSResErrorProc = PSResDefaultErrorProc;

void PSResDefaultErrorProc(const char* fileName, const char* message)
{
    fprintf(stderr, "Syntax error found in PostScript resource file %s:\n  %s\n", fileName, message);
}

namespace {

// Characters a logical line keeps; the rest of a longer line is dropped.
constexpr size_t kLineRoom = 255;
constexpr uint32_t kPoolBlock = 1024;

const char kMalformedHeader[] = "Malformed header";
const char kFileChanged[] = "File changed during execution";
const char kExclusiveHeader[] = "PS-Resources-Exclusive-";
const char kHeader[] = "PS-Resources-";
const char kMainFile[] = "PSres.upr";

// Types whose values are not file names: taken as written, with an escaped
// comma kept escaped (their values are lists).
const char* const kListTypes[] = {"FontAxes", "FontBlendMap", "FontBlendPositions", "mkpsresPrivate",
                                  "FontFamily", "FontBDFSizes"};

// A request for 0 bytes or less allocates 4, as the database has always done.
void* Alloc(size_t size)
{
    return QSMemAlloc(size == 0 ? 4u : static_cast<uint32_t>(size));
}

// A chain of string blocks; each string lives until its pool is freed.
struct Pool {
    Pool* next;
    uint32_t used;
    uint32_t size;
    char bytes[1];
};

char* PoolCopy(Pool** pool, const char* text, size_t length)
{
    Pool* block = *pool;
    if (!block || block->size - block->used < length + 1) {
        const uint32_t size = static_cast<uint32_t>(std::max<size_t>(kPoolBlock, length + 1));
        block = static_cast<Pool*>(Alloc(offsetof(Pool, bytes) + size));
        if (!block)
            return nullptr;
        block->next = *pool;
        block->used = 0;
        block->size = size;
        *pool = block;
    }
    char* copy = block->bytes + block->used;
    memcpy(copy, text, length);
    copy[length] = 0;
    block->used += static_cast<uint32_t>(length + 1);
    return copy;
}

void PoolFree(Pool** pool)
{
    for (Pool* block = *pool; block;) {
        Pool* next = block->next;
        QSMemFree(block);
        block = next;
    }
    *pool = nullptr;
}

struct PSResEntry {
    char* name;
    char* value;
};

struct PSResType {
    char* name;
    int32_t sectionPos;  // where its entries begin; 0 not yet known, -1 no such section
    PSResEntry* entries;
    int32_t entryCount;
    bool fullyRead;
    Pool* pool;      // the entries' strings
    Pool* oldPools;  // of earlier reads
};

struct PSResFile {
    PSResFile* next;
    char* fileName;
    PSResType* types;
    int32_t typeCount;
    Pool* typeNames;
    char* folder;         // ends in the separator
    int32_t sectionsPos;  // 0 when unknown
    bool exclusive;
};

PSResFile* gFiles = nullptr;
bool gLoaded = false;
char* gSavedPath = nullptr;
char* gSavedDefault = nullptr;

// PSRESOURCEPATH, read once a process; kept outside the library's memory,
// which a shut-down gives back.
const char* ResourcePathVariable()
{
    static const std::string* value = [] {
        const char* text = getenv("PSRESOURCEPATH");
        return text ? new std::string(text) : nullptr;
    }();
    return value ? value->c_str() : nullptr;
}

char* CopyText(const char* text)
{
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(Alloc(length + 1));
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}

bool IsListType(const char* type)
{
    for (const char* listType : kListTypes)
        if (strcmp(type, listType) == 0)
            return true;
    return false;
}

// One logical line, raw (escapes kept, so that the entry split can tell an
// escaped "=" from a plain one): comments, trailing blanks and empty lines
// gone, continued lines joined, at most kLineRoom characters. A last line
// without a line feed counts. False at the end with nothing read.
bool ReadLine(FILE* file, char* line)
{
    size_t length = 0;
    bool any = false;
    for (;;) {
        bool escaped = false;  // the last kept character is an unescaped backslash
        bool comment = false;
        int c;
        while ((c = getc(file)) != EOF && c != '\n') {
            any = true;
            if (comment)
                continue;
            if (c == '%' && !escaped) {
                comment = true;
                continue;
            }
            escaped = c == '\\' && !escaped;
            if (length < kLineRoom)
                line[length++] = static_cast<char>(c);
        }
        if (c == EOF && !any)
            return false;
        if (escaped && !comment && length > 0 && line[length - 1] == '\\' && c != EOF) {
            --length;  // joined to the next line
            continue;
        }
        while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r'))
            --length;
        // A line ending in an unescaped backslash at the end of the file
        // keeps it; nothing follows to join.
        line[length] = 0;
        if (length > 0)
            return true;
        if (c == EOF)
            return false;
        any = false;
    }
}

// The raw text with its escapes resolved; "\," stays when keepComma.
std::string Unescape(const char* raw, size_t length, bool keepComma)
{
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (raw[i] == '\\' && i + 1 < length) {
            if (keepComma && raw[i + 1] == ',')
                text += '\\';
            text += raw[++i];
        } else {
            text += raw[i];
        }
    }
    return text;
}

std::string Unescape(const char* raw)
{
    return Unescape(raw, strlen(raw), false);
}

void FreeTypeEntries(PSResType* type)
{
    QSMemFree(type->entries);
    type->entries = nullptr;
    type->entryCount = 0;
    type->fullyRead = false;
    PoolFree(&type->pool);
    PoolFree(&type->oldPools);
}

void FreeFile(PSResFile* file)
{
    for (int32_t i = 0; i < file->typeCount; ++i)
        FreeTypeEntries(&file->types[i]);
    QSMemFree(file->types);
    PoolFree(&file->typeNames);
    QSMemFree(file->fileName);
    QSMemFree(file->folder);
    QSMemFree(file);
}

// The header, the type list and the folder line; false when malformed.
bool ReadHead(FILE* stream, PSResFile* file, const char* foundIn)
{
    char line[kLineRoom + 1];
    if (!ReadLine(stream, line))
        return false;
    const std::string header = Unescape(line);
    const char* number;
    if (header.compare(0, sizeof kExclusiveHeader - 1, kExclusiveHeader) == 0) {
        file->exclusive = true;
        number = header.c_str() + sizeof kExclusiveHeader - 1;
    } else if (header.compare(0, sizeof kHeader - 1, kHeader) == 0) {
        number = header.c_str() + sizeof kHeader - 1;
    } else {
        return false;
    }
    char* end = nullptr;
    const double version = strtod(number, &end);
    if (end == number || version < 1.0)
        return false;
    std::vector<char*> names;
    for (;;) {
        if (!ReadLine(stream, line))
            return false;
        if (strcmp(line, ".") == 0)
            break;
        const std::string name = Unescape(line);
        char* copy = PoolCopy(&file->typeNames, name.data(), name.size());
        if (!copy)
            return false;
        names.push_back(copy);
    }
    file->types = static_cast<PSResType*>(Alloc(names.size() * sizeof(PSResType)));
    if (!file->types)
        return false;
    file->typeCount = static_cast<int32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        file->types[i] = PSResType{names[i], 0, nullptr, 0, false, nullptr, nullptr};
    std::string folder = foundIn;
    const long here = ftell(stream);
    if (here < 0)
        return false;
    if (ReadLine(stream, line) && line[0] == '\\') {
        folder = Unescape(line + 1) + kPSResSeparator;
        const long after = ftell(stream);
        file->sectionsPos = after > 0 ? static_cast<int32_t>(after) : 0;
    } else {
        if (fseek(stream, here, SEEK_SET) != 0)
            return false;
        file->sectionsPos = static_cast<int32_t>(here);
    }
    file->folder = CopyText(folder.c_str());
    return file->folder != nullptr;
}

// Where a section's entries go: into the type's pool, or to the procedure.
struct Reading {
    const char* type;
    const char* name;  // null: every entry
    PSResEnumProc proc;  // null: store
    void* clientData;
    int32_t handedOut;
    bool stopped;
};

// One entry line split at its first unescaped "=": its name and value, the
// value with the folder in front when the type names files.
bool SplitEntry(const char* line, const PSResType* type, const char* folder, std::string* name, std::string* value)
{
    const size_t length = strlen(line);
    size_t equal = 0;
    while (equal < length && line[equal] != '=') {
        if (line[equal] == '\\' && equal + 1 < length)
            ++equal;
        ++equal;
    }
    if (equal >= length)
        return false;
    *name = Unescape(line, equal, false);
    size_t at = equal + 1;
    const bool bare = at < length && line[at] == '=';
    if (bare)
        ++at;
    const bool listType = IsListType(type->name);
    *value = Unescape(line + at, length - at, listType);
    if (!listType && !bare && (value->empty() || (*value)[0] != kPSResSeparator))
        *value = folder + *value;
    return true;
}

// Reads entries up to the section's "."; false when the file ends first or
// memory runs out.
bool ReadEntries(FILE* stream, PSResFile* file, PSResType* type, Reading* reading)
{
    char line[kLineRoom + 1];
    std::vector<PSResEntry> entries;
    Pool* pool = nullptr;
    bool ok = false;
    for (;;) {
        if (!ReadLine(stream, line))
            break;
        if (strcmp(line, ".") == 0) {
            ok = true;
            break;
        }
        std::string name, value;
        if (!SplitEntry(line, type, file->folder, &name, &value))
            continue;
        if (reading->proc) {
            if (reading->stopped || (reading->name && name != reading->name))
                continue;
            ++reading->handedOut;
            if (reading->proc(reading->type, name.c_str(), value.c_str(), reading->clientData))
                reading->stopped = true;
            continue;
        }
        char* nameCopy = PoolCopy(&pool, name.data(), name.size());
        char* valueCopy = nameCopy ? PoolCopy(&pool, value.data(), value.size()) : nullptr;
        if (!valueCopy)
            break;
        entries.push_back(PSResEntry{nameCopy, valueCopy});
    }
    if (reading->proc || !ok) {
        PoolFree(&pool);
        return ok;
    }
    PSResEntry* array = static_cast<PSResEntry*>(Alloc(entries.size() * sizeof(PSResEntry)));
    if (!array) {
        PoolFree(&pool);
        return false;
    }
    std::copy(entries.begin(), entries.end(), array);
    if (type->pool) {
        Pool* last = type->pool;
        while (last->next)
            last = last->next;
        last->next = type->oldPools;
        type->oldPools = type->pool;
    }
    QSMemFree(type->entries);
    type->pool = pool;
    type->entries = array;
    type->entryCount = static_cast<int32_t>(entries.size());
    type->fullyRead = true;
    return true;
}

bool SkipSection(FILE* stream)
{
    char line[kLineRoom + 1];
    while (ReadLine(stream, line))
        if (strcmp(line, ".") == 0)
            return true;
    return false;
}

PSResType* FindType(PSResFile* file, const char* name)
{
    for (int32_t i = 0; i < file->typeCount; ++i)
        if (strcmp(file->types[i].name, name) == 0)
            return &file->types[i];
    return nullptr;
}

// Walks the sections in the order of the type list up to the wanted one,
// learning their positions, and reads the wanted one. False ends the file.
bool ReadSections(FILE* stream, PSResFile* file, Reading* reading)
{
    if (file->sectionsPos <= 0 || fseek(stream, file->sectionsPos, SEEK_SET) != 0) {
        PSResErrorProc(file->fileName, kFileChanged);
        return false;
    }
    char line[kLineRoom + 1];
    for (int32_t i = 0; i < file->typeCount; ++i) {
        PSResType* type = &file->types[i];
        if (type->sectionPos < 0)
            continue;
        if (type->sectionPos == 0 || fseek(stream, type->sectionPos, SEEK_SET) != 0) {
            const long here = ftell(stream);
            if (!ReadLine(stream, line) || Unescape(line) != type->name) {
                type->sectionPos = -1;
                if (here < 0 || fseek(stream, here, SEEK_SET) != 0) {
                    PSResErrorProc(file->fileName, kFileChanged);
                    return false;
                }
                continue;
            }
            const long entries = ftell(stream);
            type->sectionPos = entries > 0 ? static_cast<int32_t>(entries) : -1;
        }
        if (strcmp(type->name, reading->type) == 0) {
            if (!ReadEntries(stream, file, type, reading)) {
                const std::string message = std::string("Trouble parsing resource type ") + type->name;
                PSResErrorProc(file->fileName, message.c_str());
                return false;
            }
            return true;
        }
        // The next section is found by its position when it is known.
        int32_t next = i + 1;
        while (next < file->typeCount && file->types[next].sectionPos < 0)
            ++next;
        if (next < file->typeCount && file->types[next].sectionPos > 0)
            continue;
        if (!SkipSection(stream)) {
            const std::string message = std::string("Trouble parsing resource type ") + type->name;
            PSResErrorProc(file->fileName, message.c_str());
            return false;
        }
    }
    return true;
}

// Hands a fully read type's stored entries to the procedure.
void EnumerateStored(const PSResType* type, Reading* reading)
{
    for (int32_t i = 0; i < type->entryCount && !reading->stopped; ++i) {
        if (reading->name && strcmp(type->entries[i].name, reading->name) != 0)
            continue;
        ++reading->handedOut;
        if (reading->proc(reading->type, type->entries[i].name, type->entries[i].value, reading->clientData))
            reading->stopped = true;
    }
}

// The wanted type of a listed file, read (or handed out) when needed.
void VisitListedFile(PSResFile* file, Reading* reading)
{
    PSResType* type = FindType(file, reading->type);
    if (!type || type->sectionPos < 0)
        return;
    if (type->fullyRead) {
        if (reading->proc)
            EnumerateStored(type, reading);
        return;
    }
    FILE* stream = fopen(file->fileName, "rb");
    if (!stream)
        return;
    ReadSections(stream, file, reading);
    fclose(stream);
}

PSResFile* ReadFile(const std::string& fileName, const std::string& foundIn, Reading* reading)
{
    FILE* stream = fopen(fileName.c_str(), "rb");
    if (!stream)
        return nullptr;
    PSResFile* file = static_cast<PSResFile*>(Alloc(sizeof(PSResFile)));
    if (!file) {
        fclose(stream);
        return nullptr;
    }
    *file = PSResFile{nullptr, CopyText(fileName.c_str()), nullptr, 0, nullptr, nullptr, 0, false};
    if (!file->fileName || !ReadHead(stream, file, foundIn.c_str())) {
        PSResErrorProc(fileName.c_str(), kMalformedHeader);
        FreeFile(file);
        fclose(stream);
        return nullptr;
    }
    PSResFile** tail = &gFiles;
    while (*tail)
        tail = &(*tail)->next;
    *tail = file;
    if (!reading->stopped && FindType(file, reading->type))
        ReadSections(stream, file, reading);
    fclose(stream);
    return file;
}

bool IsMainFile(const char* name)
{
    for (size_t i = 0;; ++i) {
        const char a = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
        const char b = static_cast<char>(tolower(static_cast<unsigned char>(kMainFile[i])));
        if (a != b)
            return false;
        if (!a)
            return true;
    }
}

void CollectName(const char* fileName, void* clientData)
{
    if (!IsMainFile(fileName))
        static_cast<std::vector<std::string>*>(clientData)->push_back(fileName);
}

void ReadFolder(const std::string& folder, Reading* reading)
{
    const std::string prefix = folder + kPSResSeparator;
    const PSResFile* main = ReadFile(prefix + kMainFile, prefix, reading);
    if (main && main->exclusive)
        return;
    std::vector<std::string> names;
    PSResListFolder(folder.c_str(), CollectName, &names);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        ReadFile(prefix + name, prefix, reading);
}

void ReadPath(const char* path, const char* defaultFolder, bool nested, Reading* reading)
{
    const char* at = path;
    if (*at == ';')
        ++at;
    for (;;) {
        const char* end = strchr(at, ';');
        const std::string element(at, end ? static_cast<size_t>(end - at) : strlen(at));
        if (!element.empty())
            ReadFolder(element, reading);
        else if (!nested && defaultFolder && *defaultFolder && strcmp(defaultFolder, path) != 0)
            ReadPath(defaultFolder, defaultFolder, true, reading);
        if (!end)
            break;
        at = end + 1;
    }
}

bool SameText(const char* a, const char* b)
{
    return strcmp(a ? a : "", b ? b : "") == 0;
}

// The list for the path, made anew when the path or default folder changed;
// else the wanted type read in every listed file that lacks it.
void Look(const char* path, const char* defaultFolder, Reading* reading)
{
    if (gLoaded && SameText(path, gSavedPath) && SameText(defaultFolder, gSavedDefault)) {
        for (PSResFile* file = gFiles; file && !reading->stopped; file = file->next)
            VisitListedFile(file, reading);
        return;
    }
    PSResFreeAll(1);
    gSavedPath = CopyText(path ? path : "");
    gSavedDefault = CopyText(defaultFolder ? defaultFolder : "");
    if (!gSavedPath || !gSavedDefault) {
        PSResFreeAll(1);
        return;
    }
    gLoaded = true;
    const char* search = *gSavedPath ? gSavedPath : ResourcePathVariable();
    if (!search)
        search = "::";
    ReadPath(search, gSavedDefault, false, reading);
}

}  // namespace

int32_t PSResListResources(const char* path, const char* defaultFolder, const char* type, const char* name,
                           char*** names, char*** values)
{
    if (!type)
        return 0;
    Reading reading{type, name, nullptr, nullptr, 0, false};
    Look(path, defaultFolder, &reading);
    int32_t count = 0;
    for (PSResFile* file = gFiles; file; file = file->next)
        if (const PSResType* found = FindType(file, type))
            for (int32_t i = 0; i < found->entryCount; ++i)
                count += !name || strcmp(found->entries[i].name, name) == 0;
    if (count == 0)
        return 0;
    char** nameArray = static_cast<char**>(Alloc(count * sizeof(char*)));
    char** valueArray = static_cast<char**>(Alloc(count * sizeof(char*)));
    if (!nameArray || !valueArray) {
        QSMemFree(nameArray);
        QSMemFree(valueArray);
        return 0;
    }
    int32_t at = 0;
    for (PSResFile* file = gFiles; file; file = file->next)
        if (const PSResType* found = FindType(file, type))
            for (int32_t i = 0; i < found->entryCount; ++i)
                if (!name || strcmp(found->entries[i].name, name) == 0) {
                    nameArray[at] = found->entries[i].name;
                    valueArray[at++] = found->entries[i].value;
                }
    *names = nameArray;
    *values = valueArray;
    return count;
}

int32_t PSResEnumerate(const char* path, const char* defaultFolder, const char* type, const char* name,
                       PSResEnumProc proc, void* clientData)
{
    if (!type || !proc)
        return 0;
    Reading reading{type, name, proc, clientData, 0, false};
    Look(path, defaultFolder, &reading);
    return reading.handedOut;
}

void PSResFreeAll(int flag)
{
    for (PSResFile* file = gFiles; file; file = file->next)
        for (int32_t i = 0; i < file->typeCount; ++i)
            FreeTypeEntries(&file->types[i]);
    if (!flag)
        return;
    while (gFiles) {
        PSResFile* next = gFiles->next;
        FreeFile(gFiles);
        gFiles = next;
    }
    QSMemFree(gSavedPath);
    QSMemFree(gSavedDefault);
    gSavedPath = gSavedDefault = nullptr;
    gLoaded = false;
}
