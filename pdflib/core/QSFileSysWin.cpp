// The Win32 file system: system file handles, paths as zero-terminated
// strings in the system code page, name atom DOS.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSDIPath.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"

namespace {

// Implements the file system slots with Win32 calls. A handle is the system's own HANDLE, merely
// cast, and every path handed out is a string in library memory that the dispose slot can free.
// Failures to open, rename or remove carry the system's last error, while the other file
// procedures answer fixed codes. Conversions between system paths and DI paths are left to the
// QSDIPath functions, which ask about drives, shares and files through the callbacks in kQueries.
constexpr uint32_t kPathBytes = 260;
constexpr uint32_t kConnectionBytes = 80;

// Must be called straight after the failing call, since any other system call may replace the last
// error. Only its low 16 bits are kept.
QSErrorCode LastError()
{
    return QSWinError(GetLastError() & 0xFFFF);
}

HANDLE Native(QSFileHandle handle)
{
    return static_cast<HANDLE>(handle);
}

QSErrorCode Open(QSPath path, uint16_t mode, QSFileHandle* handle)
{
    *handle = nullptr;
    if (!path)
        return kQSFileErrGeneral;
    // These values suit writing to an existing file, and the branches change them for the other
    // modes. With share 0 nobody else can open the file meanwhile; a file opened only for reading
    // still admits other readers.
    DWORD access = GENERIC_READ | GENERIC_WRITE, share = 0, disposition = OPEN_EXISTING;
    if (mode & kQSFileCreate) {
        disposition = CREATE_ALWAYS;
    } else if (!(mode & kQSFileWrite)) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
    }
    HANDLE file = CreateFileA(static_cast<const char*>(path), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    // CreateFileA reports failure with this value and not with null.
    if (file == INVALID_HANDLE_VALUE)
        return LastError();
    *handle = file;
    return 0;
}

QSErrorCode Close(QSFileHandle handle)
{
    return CloseHandle(Native(handle)) ? 0 : kQSFileErrGeneral;
}

QSErrorCode Flush(QSFileHandle handle)
{
    FlushFileBuffers(Native(handle));
    return 0;
}

QSErrorCode SetPos(QSFileHandle handle, uint32_t position)
{
    // Without a high part the distance is a signed 32-bit number, so positions reach up to
    // 0x7FFFFFFF; 0x80000000 would be a negative distance from the start and fails.
    return SetFilePointer(Native(handle), static_cast<LONG>(position), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER
               ? kQSFileErrGeneral
               : 0;
}

QSErrorCode GetPos(QSFileHandle handle, uint32_t* position)
{
    const DWORD at = SetFilePointer(Native(handle), 0, nullptr, FILE_CURRENT);
    if (at == INVALID_SET_FILE_POINTER)
        return kQSFileErrGeneral;
    *position = at;
    return 0;
}

QSErrorCode SetEOF(QSFileHandle handle, uint32_t size)
{
    // SetEndOfFile cuts or extends the file at the current position, so the handle must be moved
    // first. It stays at the new end afterwards.
    if (SetPos(handle, size) || !SetEndOfFile(Native(handle)))
        return kQSFileErrGeneral;
    return 0;
}

QSErrorCode GetEOF(QSFileHandle handle, uint32_t* size)
{
    const DWORD bytes = GetFileSize(Native(handle), nullptr);
    if (bytes == INVALID_FILE_SIZE)
        return kQSFileErrGeneral;
    *size = bytes;
    return 0;
}

uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so the end is not reported as an
    // error.
    if (!ReadFile(Native(handle), buffer, itemSize * itemCount, &got, nullptr)) {
        *error = kQSFileErrRead;
        return 0;
    }
    return got;
}

uint32_t Write(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    DWORD put = 0;
    if (!WriteFile(Native(handle), buffer, itemSize * itemCount, &put, nullptr)) {
        *error = kQSFileErrWrite;
        return 0;
    }
    // May be less than asked without an error; QSFileWrite compares the count and raises.
    return put;
}

// The path is used as given: it is already in the system code page.
QSErrorCode Remove(QSPath path)
{
    if (!path)
        return kQSFileErrGeneral;
    return DeleteFileA(static_cast<const char*>(path)) ? 0 : LastError();
}

// The file is closed first, because Open does not share it for deletion and the move would be
// refused while it is open. Either way the caller ends up with a new handle for reading only, if
// that can be opened. Unlike the POSIX rename, MoveFileA fails when newPath already exists.
QSErrorCode Rename(QSFileHandle* handle, QSPath oldPath, QSPath newPath)
{
    if (const QSErrorCode closed = Close(*handle))
        return closed;
    if (MoveFileA(static_cast<const char*>(oldPath), static_cast<const char*>(newPath)))
        return Open(newPath, kQSFileRead, handle);
    // Kept before the old file is reopened, since that call may replace the last error.
    const QSErrorCode failed = LastError();
    Open(oldPath, kQSFileRead, handle);
    return failed;
}

// Case is ignored, as Windows does with file names, so "A.PDF" and "a.pdf" are the same file.
uint16_t SameFile(QSFileHandle, QSPath a, QSPath b)
{
    return a && b && lstrcmpiA(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

QSErrorCode GetFileName(QSPath path, char* buffer, uint32_t size)
{
    if (!path || !buffer || size == 0)
        return kQSFileErrGeneral;
    const char* text = static_cast<const char*>(path);
    // Only a backslash separates here: "C:\docs\a.pdf" gives "a.pdf", but "C:a.pdf" is returned
    // whole.
    const char* backslash = strrchr(text, '\\');
    snprintf(buffer, size, "%s", backslash ? backslash + 1 : text);
    return 0;
}

// With a sibling, names in its folder are tried until one is not in use; without one, a name is
// built for the temporary folder. The file itself is not made in either case. The caller owns the
// result, which is null when memory or the attempts run out.
QSPath TempPathName(QSPath sibling)
{
    char* path = static_cast<char*>(QSMemAlloc(kPathBytes));
    if (!path)
        return nullptr;
    if (sibling) {
        const std::string text = static_cast<const char*>(sibling);
        const std::string folder = text.substr(0, text.rfind('\\') + 1);
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (uint32_t attempt = 0; attempt < 100000; ++attempt) {
            // The tick count varies the names between calls and the attempt number varies them
            // within one call, where the tick count may not change. The arithmetic is unsigned and
            // simply wraps.
            uint32_t seed = GetTickCount() * 2654435761u + attempt * 40503u;
            std::string name = folder + "aa";
            // Writes six base-36 digits, the lowest first: a seed of 37 gives 1, 1, 0, 0, 0, 0 and
            // so "bbaaaa".
            for (int i = 0; i < 6; ++i, seed /= 36)
                name += kLetters[seed % 36];
            // The length must stay below kPathBytes to leave room for the terminating zero. A name
            // whose attributes cannot be read is taken to be free.
            if (name.size() < kPathBytes && GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
                memcpy(path, name.c_str(), name.size() + 1);
                return path;
            }
        }
        QSMemFree(path);
        return nullptr;
    }
    // A name in the temporary folder that no other file of a running
    // process has, the file not made: its opener makes it (a temporary
    // file's first write, perhaps never). The process, this copy of the
    // library in it (a module's own) and a count tell it apart; a file left
    // by a process that has ended may be made again. Nothing is asked of the
    // file system: a name it lacks is looked for through the whole folder.
    char folder[kPathBytes];
    const DWORD length = GetTempPathA(kPathBytes, folder);
    // The part added below is 32 characters (4 + 3 * 8 + 4) and a terminating zero, so 40 bytes
    // kept back are enough. A folder that is too long or does not exist is replaced by the root of
    // drive C.
    if (length == 0 || length >= kPathBytes - 40 || GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES)
        snprintf(folder, sizeof(folder), "%c:\\", 'C');
    static uint32_t count = 0;
    snprintf(path, kPathBytes, "%sFoli%08lX%08lX%08lX.tmp", folder, static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&count)), static_cast<unsigned long>(++count));
    return path;
}

// Leaves *name untouched when it answers false, which covers local drives, unused letters and
// names too long for the buffer.
bool DriveRemoteName(char letter, std::string* name, void*)
{
    // GetDriveTypeA wants the root with its backslash, whereas WNetGetConnectionA below takes just
    // the letter and colon.
    const char root[] = {letter, ':', '\\', 0};
    if (GetDriveTypeA(root) != DRIVE_REMOTE)
        return false;
    const char local[] = {letter, ':', 0};
    char remote[kConnectionBytes];
    DWORD size = sizeof(remote);
    if (WNetGetConnectionA(local, remote, &size) != NO_ERROR)
        return false;
    *name = remote;
    return true;
}

// The first matching letter from C to Z wins, and 0 means that no drive is mapped to the share.
char DriveForShare(const std::string& serverShare, void*)
{
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        std::string remote;
        if (!DriveRemoteName(letter, &remote, nullptr))
            continue;
        // The drive's name is normalized before comparing, so serverShare has to come in that same
        // form.
        const std::string normalized = QSNormalizeRemoteName(remote);
        if (normalized.size() == serverShare.size() &&
            CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, normalized.c_str(), -1, serverShare.c_str(), -1) ==
                CSTR_EQUAL)
            return letter;
    }
    return 0;
}

// Whether \\server\share is among the connected network resources; only
// asked, never connected to.
bool ShareConnected(const std::string& server, const std::string& share, void*)
{
    HANDLE enumeration;
    if (WNetOpenEnumA(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &enumeration) != NO_ERROR)
        return false;
    const std::string wanted = "\\\\" + server + "\\" + share;
    DWORD size = 1600;
    void* buffer = QSMemAlloc(size);
    bool found = false;
    while (buffer && !found) {
        // Asks for as many entries as fit. Both counts are overwritten by the call, so they are
        // set anew in each round.
        DWORD count = 0xFFFFFFFF;
        DWORD bytes = size;
        const DWORD result = WNetEnumResourceA(enumeration, &count, buffer, &bytes);
        if (result == ERROR_MORE_DATA) {
            QSMemFree(buffer);
            // Takes the size the system asks for, or doubles the buffer when that is no larger:
            // 1600 becomes 3200. Growth is thus certain, and a failed allocation ends the loop
            // through the null buffer.
            size = bytes > size ? bytes : size * 2;
            buffer = QSMemAlloc(size);
            continue;
        }
        // The end of the list also arrives here, as a result other than NO_ERROR.
        if (result != NO_ERROR)
            break;
        const NETRESOURCEA* resources = static_cast<const NETRESOURCEA*>(buffer);
        // The names point into the buffer, so they are compared before it is freed or filled
        // again.
        for (DWORD i = 0; i < count && !found; ++i)
            found = resources[i].lpRemoteName && lstrcmpiA(resources[i].lpRemoteName, wanted.c_str()) == 0;
    }
    QSMemFree(buffer);
    WNetCloseEnum(enumeration);
    return found;
}

// Folders count as existing too, since they have attributes as well.
bool FileExists(const std::string& path, void*)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only drives and shares already connected are mapped; a document's text
// never makes a network connection.
const QSDriveQueries kQueries = {DriveRemoteName, DriveForShare, ShareConnected, FileExists, nullptr};

// Uses library memory so that the result can serve as a path and be freed by QSTextPathDispose.
// The answer is null when memory runs out.
char* NewText(const std::string& text)
{
    char* copy = static_cast<char*>(QSMemAlloc(static_cast<uint32_t>(text.size() + 1)));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char* DIPathFromPath(QSPath path, QSPath relativeTo)
{
    if (!path)
        return nullptr;
    const std::string relative = relativeTo ? static_cast<const char*>(relativeTo) : "";
    // A missing relativeTo is passed on as a null pointer and not as an empty string, so the two
    // stay distinguishable.
    return NewText(QSDIPathFromPath(static_cast<const char*>(path), relativeTo ? &relative : nullptr, kQueries));
}

QSPath PathFromDIPath(const char* text, QSPath relativeTo)
{
    if (!text)
        return nullptr;
    const std::string relative = relativeTo ? static_cast<const char*>(relativeTo) : "";
    std::string path;
    if (!QSPathFromDIPath(text, relativeTo ? &relative : nullptr, kQueries, &path))
        return nullptr;
    return NewText(path);
}

QSAtom Name()
{
    return kQSAtomDOS;
}

int32_t FreeSpace(QSPath path)
{
    if (!path)
        return -1;
    char full[kPathBytes];
    // Only a path on a lettered drive can be measured: a full path such as "\\server\share\a" has
    // a backslash in second place and gives -1.
    if (!GetFullPathNameA(static_cast<const char*>(path), kPathBytes, full, nullptr) || full[1] != ':')
        return -1;
    const char root[] = {full[0], ':', '\\', 0};
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        return -1;
    // Widened before multiplying, as the product can pass 32 bits: 2,000,000 clusters of 8 sectors
    // of 512 bytes make 8,192,000,000 bytes, which the next line reduces to 0x7FFFFFFF.
    const uint64_t bytes = static_cast<uint64_t>(freeClusters) * sectorsPerCluster * bytesPerSector;
    return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bytes);
}

QSPath PathFromTypedString(QSAtom type, const char* text)
{
    if (type != QSAtomFromString("Cstring") || !text)
        QSRaise(kQSErrBadParm);
    char* full = static_cast<char*>(QSMemAllocOrRaise(kPathBytes));
    // A text that starts with a drive or with two backslashes is copied as it is, which includes
    // "C:a.pdf". Others are completed from the current folder.
    const bool kept = (text[0] && text[1] == ':') || (text[0] == '\\' && text[1] == '\\');
    if (kept || !GetFullPathNameA(text, kPathBytes, full, nullptr))
        snprintf(full, kPathBytes, "%s", text);
    return full;
}

// Entries are matched to the fields of QSFileSys by position, so a new one must go exactly at its
// slot number. The null entries read as missing slots through QS_SLOT.
const QSFileSys kWinFileSys = {
    kQSFileSysFullSize, Open, Close, Flush, SetPos, GetPos, SetEOF, GetEOF, Read, Write, Remove,
    Rename, SameFile, GetFileName, TempPathName, QSTextPathCopy, DIPathFromPath, PathFromDIPath,
    QSTextPathDispose, Name,
    FreeSpace, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, PathFromTypedString,
    nullptr, nullptr,
};

}  // namespace

// Open files are matched to their file system by this address, so it has to be the same on each
// call.
const QSFileSys* QSGetDefaultFileSys()
{
    return &kWinFileSys;
}
