// The PostScript resource database: resource-list files (".upr") in the
// folders of a search path, read lazily (a file's header and type list when
// the path is first used, a type's section when that type is asked for).
// Errors never raise; they go to PSResErrorProc and the file or section is
// given up.
#pragma once

#include <cstdint>

// Reports a fault of a resource file (its name) with the message.
typedef void (*PSResErrorProcType)(const char* fileName, const char* message);
// The default writes "Syntax error found in PostScript resource file ..."
// to the standard error stream.
extern PSResErrorProcType PSResErrorProc;
void PSResDefaultErrorProc(const char* fileName, const char* message);

// Answers nonzero to stop. The type is the one enumerated.
typedef int (*PSResEnumProc)(const char* type, const char* name, const char* value, void* clientData);

// Entries of `type` (with that name, or all when null) along the path (null:
// the saved path, else PSRESOURCEPATH, else "::") with the default folder
// (null: none). When the count is not 0, *names and *values are new arrays
// of that many pointers into the database (free them with QSMemFree).
int32_t PSResListResources(const char* path, const char* defaultFolder, const char* type, const char* name,
                           char*** names, char*** values);
// As the look-up, but each entry goes to proc as it is read, and the first
// nonzero answer stops the walk through every file. Answers the number of
// entries handed out.
int32_t PSResEnumerate(const char* path, const char* defaultFolder, const char* type, const char* name,
                       PSResEnumProc proc, void* clientData);
// Frees every type's entries; with the flag also the file list and the
// saved path and default folder.
void PSResFreeAll(int flag);

// The folder separator of file names the database makes.
#ifdef _WIN32
constexpr char kPSResSeparator = '\\';
#else
constexpr char kPSResSeparator = '/';
#endif

// Platform part: calls visit(file name) for every file of the folder whose
// name ends in ".upr" (any case), without changing the current directory.
typedef void (*PSResFolderVisit)(const char* fileName, void* clientData);
void PSResListFolder(const char* folder, PSResFolderVisit visit, void* clientData);
