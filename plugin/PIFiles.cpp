// Files on Win32 handles, named by a file spec's length-prefixed path.
#include <windows.h>
#include <string.h>
#include "hostapi/SupportLibrary.h"

namespace {

// The path of a spec: the length byte at offset 8 and its text. A spec whose
// volume or folder word is nonzero is taken as a bare length-prefixed path
// (a path's length byte is never 0 together with its first character).
bool PathOf(const FSSpec* spec, char (&path)[MAX_PATH])
{
    if (!spec)
        return false;
    const unsigned char* text = (spec->vRefNum == 0 && spec->parID == 0) ? spec->name : (const unsigned char*)spec;
    const size_t length = text[0];
    // A length byte is at most 255 and MAX_PATH is 260, so the text and its closing zero fit the
    // array.
    if (length == 0 || length >= MAX_PATH)
        return false;
    memcpy(path, text + 1, length);
    path[length] = 0;
    return strlen(path) == length;   // no zero inside the name
}

// Turns the system errors for a missing or malformed path and for lack of memory into fixed codes;
// for the rest the caller's fallback applies, so a denied access becomes openErr in FSpOpenDF but
// -47 in FSpDelete.
OSErr ErrorOf(DWORD error, OSErr fallback)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return fnfErr;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return memFullErr;
    default:
        return fallback;
    }
}

HANDLE HandleOf(int32 refNum) { return (HANDLE)(uintptr_t)(uint32)refNum; }

// 0 is what FSpOpenDF leaves in *refNum when it fails, so it is never taken for an open file.
bool ValidRef(int32 refNum) { return refNum != 0 && HandleOf(refNum) != INVALID_HANDLE_VALUE; }

} // namespace

// Creates the file, or truncates it when it exists; creator, type and script
// are not kept on this system.
PLUGIN_API OSErr PIAPI FSpCreate(const FSSpec* spec, OSType, OSType, int16)
{
    char path[MAX_PATH];
    if (!PathOf(spec, path))
        return fnfErr;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ErrorOf(GetLastError(), openErr);
    // Creating does not leave the file open; a caller that wants to write goes on to FSpOpenDF.
    CloseHandle(file);
    return noErr;
}

PLUGIN_API OSErr PIAPI FSpOpenDF(const FSSpec* spec, int16 permission, int32* refNum)
{
    if (!refNum)
        return filterBadParameters;
    *refNum = 0;
    char path[MAX_PATH];
    if (!PathOf(spec, path))
        return fnfErr;
    const DWORD access = permission == fsRdPerm ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // A reader lets others read and write the file, but a writer lets others only read, so a
    // second open for writing fails while the first lasts. Any permission other than fsRdPerm asks
    // for both reading and writing.
    const DWORD share = permission == fsRdPerm ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    HANDLE file = CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ErrorOf(GetLastError(), openErr);
    *refNum = (int32)(uintptr_t)file;
    return noErr;
}

PLUGIN_API OSErr PIAPI FSpDelete(const FSSpec* spec)
{
    char path[MAX_PATH];
    if (!PathOf(spec, path))
        return fnfErr;
    return DeleteFileA(path) ? (OSErr)noErr : ErrorOf(GetLastError(), (OSErr)-47 /* file busy */);
}

PLUGIN_API OSErr PIAPI FSRead(int32 refNum, int32* count, void* buffer)
{
    if (!count)
        return filterBadParameters;
    if (!ValidRef(refNum) || *count < 0 || (*count > 0 && !buffer)) {
        *count = 0;
        return readErr;
    }
    DWORD got = 0;
    // A request for 0 bytes succeeds without touching the file, and a null buffer is allowed then.
    const BOOL ok = *count == 0 || ReadFile(HandleOf(refNum), buffer, (DWORD)*count, &got, nullptr);
    const int32 wanted = *count;
    *count = (int32)got;
    if (!ok)
        return readErr;
    // Asking for 100 bytes with 40 left gives eofErr and *count 40; those 40 bytes are valid.
    return (int32)got < wanted ? eofErr : noErr;
}

PLUGIN_API OSErr PIAPI FSWrite(int32 refNum, int32* count, const void* buffer)
{
    if (!count)
        return filterBadParameters;
    if (!ValidRef(refNum) || *count < 0 || (*count > 0 && !buffer)) {
        *count = 0;
        return writErr;
    }
    DWORD put = 0;
    const BOOL ok = *count == 0 || WriteFile(HandleOf(refNum), buffer, (DWORD)*count, &put, nullptr);
    const int32 wanted = *count;
    *count = (int32)put;
    // Unlike a short read, a short write has no code of its own: it is writErr, with *count
    // telling how much was written.
    return ok && (int32)put == wanted ? noErr : writErr;
}

PLUGIN_API OSErr PIAPI FSClose(int32 refNum)
{
    if (!ValidRef(refNum))
        return (OSErr)-51;   // bad reference
    return CloseHandle(HandleOf(refNum)) ? (OSErr)noErr : (OSErr)-51;
}

PLUGIN_API OSErr PIAPI SetFPos(int32 refNum, int16 mode, int32 offset)
{
    if (!ValidRef(refNum))
        return (OSErr)-51;
    const DWORD method = mode == fsFromMark ? FILE_CURRENT : FILE_BEGIN;
    if (mode != fsFromStart && mode != fsFromMark)
        return filterBadParameters;
    if (method == FILE_BEGIN && offset < 0)
        return (OSErr)-40;   // before the start
    // SetFilePointer returns the low 32 bits of the new position, so its failure value can also be
    // a real position. Only the last error tells them apart, and it must be cleared first or an
    // older error would be mistaken for this call's.
    SetLastError(NO_ERROR);
    const DWORD position = SetFilePointer(HandleOf(refNum), offset, nullptr, method);
    if (position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return (OSErr)-40;
    return noErr;
}

PLUGIN_API OSErr PIAPI GetEOF(int32 refNum, int32* length)
{
    if (!length)
        return filterBadParameters;
    *length = 0;
    if (!ValidRef(refNum))
        return (OSErr)-51;
    LARGE_INTEGER size;
    // Sizes beyond int32 are reported as 0x7FFFFFFF, so a 3 GB file does not come out negative.
    if (!GetFileSizeEx(HandleOf(refNum), &size))
        return readErr;
    *length = size.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : (int32)size.QuadPart;
    return noErr;
}
