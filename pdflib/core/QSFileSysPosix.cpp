// The default file system where there is no Win32: POSIX files behind the
// same slots, failures reported as the Windows numbers of the same faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pdflib/core/QSAtoms.h"
#include "pdflib/core/QSDIPath.h"
#include "pdflib/core/QSFile.h"
#include "pdflib/core/QSMemory.h"

namespace {

// Implements the file system slots with POSIX calls and hands them out as one constant table. A
// handle is the file descriptor plus one, which keeps descriptor 0 distinct from a null handle;
// Descriptor turns it back for each call. Paths are zero-terminated strings in library memory, so
// whatever yields a path here goes through QSTextPathCopy. Failures to open, rename or remove pass
// through this errno mapping, which must run before another call can change errno; the other
// procedures answer fixed file-layer codes.
QSErrorCode LastError()
{
    switch (errno) {
    case ENOENT:
        return QSWinError(2);
    case ENOTDIR:
        return QSWinError(3);
    case EMFILE:
    case ENFILE:
        return QSWinError(4);
    case EACCES:
    case EPERM:
    case EISDIR:
        return QSWinError(5);
    case EEXIST:
        return QSWinError(80);
    default:
        return QSWinError(31);
    }
}

// Descriptor 3 is kept as handle 4 and comes back as 3. A null handle becomes -1, which the system
// calls reject.
int Descriptor(QSFileHandle handle)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1;
}

QSErrorCode Open(QSPath path, uint16_t mode, QSFileHandle* handle)
{
    *handle = nullptr;
    if (!path)
        return kQSFileErrGeneral;
    // Creation takes precedence over writing, so mode 6 empties an existing file just as mode 4
    // does. With neither bit set the file is opened for reading only.
    const int flags = (mode & kQSFileCreate) ? O_RDWR | O_CREAT | O_TRUNC : (mode & kQSFileWrite) ? O_RDWR : O_RDONLY;
    // The permission bits matter only when the file is made, and the process's umask may reduce
    // them.
    const int fd = open(static_cast<const char*>(path), flags, 0644);
    if (fd < 0)
        return LastError();
    *handle = reinterpret_cast<QSFileHandle>(static_cast<intptr_t>(fd) + 1);
    return 0;
}

QSErrorCode Close(QSFileHandle handle)
{
    return close(Descriptor(handle)) == 0 ? 0 : kQSFileErrGeneral;
}

QSErrorCode Flush(QSFileHandle handle)
{
    fsync(Descriptor(handle));
    return 0;
}

QSErrorCode SetPos(QSFileHandle handle, uint32_t position)
{
    return lseek(Descriptor(handle), static_cast<off_t>(position), SEEK_SET) < 0 ? kQSFileErrGeneral : 0;
}

// Moving by 0 from the current place changes nothing but returns the offset.
QSErrorCode GetPos(QSFileHandle handle, uint32_t* position)
{
    const off_t at = lseek(Descriptor(handle), 0, SEEK_CUR);
    if (at < 0)
        return kQSFileErrGeneral;
    *position = static_cast<uint32_t>(at);
    return 0;
}

// ftruncate leaves the offset alone, so the seek is what puts the handle at the new end, where the
// Win32 version leaves it too. QSFileSetEOF reads that position back afterwards.
QSErrorCode SetEOF(QSFileHandle handle, uint32_t size)
{
    if (lseek(Descriptor(handle), static_cast<off_t>(size), SEEK_SET) < 0 ||
        ftruncate(Descriptor(handle), static_cast<off_t>(size)) != 0)
        return kQSFileErrGeneral;
    return 0;
}

QSErrorCode GetEOF(QSFileHandle handle, uint32_t* size)
{
    struct stat status;
    if (fstat(Descriptor(handle), &status) != 0)
        return kQSFileErrGeneral;
    *size = static_cast<uint32_t>(status.st_size);
    return 0;
}

// One system call may deliver less than asked, so the loop goes on until all is there or the file
// ends. If 100 bytes are wanted and the calls give 40, then 0, the result is 40 with no error set.
uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    size_t wanted = static_cast<size_t>(itemSize) * itemCount;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = read(Descriptor(handle), out + done, wanted - done);
        // A signal broke in before anything was transferred, so the same call is made again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = kQSFileErrRead;
            return 0;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(done);
}

uint32_t Write(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    const size_t wanted = static_cast<size_t>(itemSize) * itemCount;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < wanted) {
        const ssize_t n = write(Descriptor(handle), in + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 is treated as a failure too, since repeating a write that takes nothing
        // could loop without end.
        if (n <= 0) {
            *error = kQSFileErrWrite;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<uint32_t>(done);
}

QSErrorCode Remove(QSPath path)
{
    if (!path)
        return kQSFileErrGeneral;
    return unlink(static_cast<const char*>(path)) == 0 ? 0 : LastError();
}

// The handle is closed first and replaced by a new one, opened for reading only. When the renaming
// fails the old path is opened again, so that the caller still has a handle. If closing fails,
// nothing is renamed.
QSErrorCode Rename(QSFileHandle* handle, QSPath oldPath, QSPath newPath)
{
    if (const QSErrorCode closed = Close(*handle))
        return closed;
    if (rename(static_cast<const char*>(oldPath), static_cast<const char*>(newPath)) == 0)
        return Open(newPath, kQSFileRead, handle);
    // Taken before the old file is reopened, since that call may overwrite errno.
    const QSErrorCode failed = LastError();
    Open(oldPath, kQSFileRead, handle);
    return failed;
}

// Compares the texts, case included, so "/a/b" and "/a/./b" count as different files.
uint16_t SameFile(QSFileHandle, QSPath a, QSPath b)
{
    return a && b && strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

QSErrorCode GetFileName(QSPath path, char* buffer, uint32_t size)
{
    if (!path || !buffer || size == 0)
        return kQSFileErrGeneral;
    const char* text = static_cast<const char*>(path);
    const char* slash = strrchr(text, '/');
    // A name too long for the buffer is cut but still terminated: "report" in 4 bytes gives "rep".
    snprintf(buffer, size, "%s", slash ? slash + 1 : text);
    return 0;
}

QSPath TempPathName(QSPath sibling)
{
    std::string folder = "/tmp/";
    if (sibling) {
        const std::string text = static_cast<const char*>(sibling);
        // "/a/b.pdf" gives "/a/". Without a slash, rfind answers npos and adding 1 wraps to 0, so
        // the folder is empty and the name falls in the current directory.
        folder = text.substr(0, text.rfind('/') + 1);
    }
    std::string name = folder + "aaXXXXXX";
    // mkstemp fills in the six X characters in place and creates the file. Only the name is
    // wanted, so the file is closed and removed at once.
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        return nullptr;
    close(fd);
    unlink(name.c_str());
    return QSTextPathCopy(const_cast<char*>(name.c_str()));
}

// POSIX paths are already slash-separated: the DI form is the path itself.
char* DIPathFromPath(QSPath path, QSPath)
{
    return static_cast<char*>(QSTextPathCopy(path));
}

// A relative text is taken from the folder of relativeTo, when given.
QSPath PathFromDIPath(const char* text, QSPath relativeTo)
{
    if (!text)
        return nullptr;
    std::string path = text;
    if (relativeTo && text[0] != '/') {
        const std::string base = static_cast<const char*>(relativeTo);
        const size_t slash = base.rfind('/');
        // With relativeTo "/docs/a.pdf", the text "img/b.png" becomes "/docs/img/b.png". A base
        // without a slash adds nothing.
        path = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + path;
    }
    // Only a path to something that exists is answered; otherwise the result is null.
    if (access(path.c_str(), F_OK) != 0)
        return nullptr;
    return QSTextPathCopy(const_cast<char*>(path.c_str()));
}

QSAtom Name()
{
    return kQSAtomDOS;
}

// The space is not measured: a path gets the largest signed 32-bit value, and a null path gets -1.
int32_t FreeSpace(QSPath path)
{
    return path ? 0x7FFFFFFF : -1;
}

// A wrong type or a null text raises, while running out of memory gives a null path.
QSPath PathFromTypedString(QSAtom type, const char* text)
{
    if (type != QSAtomFromString("Cstring") || !text)
        QSRaise(kQSErrBadParm);
    return QSTextPathCopy(const_cast<char*>(text));
}

// The entries are matched by position, so their order must follow the fields of QSFileSys. Slots
// 21 to 28, 30 and 31 are null; QS_SLOT then gives null just as for a slot beyond the size word.
const QSFileSys kPosixFileSys = {
    kQSFileSysFullSize, Open, Close, Flush, SetPos, GetPos, SetEOF, GetEOF, Read, Write, Remove,
    Rename, SameFile, GetFileName, TempPathName, QSTextPathCopy, DIPathFromPath, PathFromDIPath,
    QSTextPathDispose, Name,
    FreeSpace, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, PathFromTypedString,
    nullptr, nullptr,
};

}  // namespace

// The same address is returned each time, which QSFileIsOnFileSys needs, as it compares file
// systems by pointer.
const QSFileSys* QSGetDefaultFileSys()
{
    return &kPosixFileSys;
}
