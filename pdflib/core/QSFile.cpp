// The file-system registry, the open-file table and the file operations.
#include "pdflib/core/QSFile.h"

#include <cstring>

#include "pdflib/core/QSContainers.h"
#include "pdflib/core/QSMemory.h"
#include "pdflib/core/QSProgressive.h"

namespace {

// Keeps the table of open files and the list of registered file systems, and carries each file
// operation to the matching procedure slot of a QSFileSys. Opening lists a zeroed record, gives it
// its own path copy and then calls the open slot; closing undoes this and frees the record. A null
// file system argument stands for the platform's default. Position, read, write and size calls
// raise their failures, while open, close and remove return codes. The record's position mirrors
// the handle's, so each call that moves the handle must also update it.
QSPtrArray* gOpenFiles = nullptr;
// Holds the callers' own pointers, not copies, so a registered record must stay valid for as long
// as it is listed.
QSPtrArray* gRegistry = nullptr;

const QSFileSys* OrDefault(const QSFileSys* fs)
{
    return fs ? fs : QSGetDefaultFileSys();
}

// A slot's procedure when the size word covers it, else null.
#define QS_SLOT(fs, number, field) (QSFileSysHasSlot((fs), (number)) ? (fs)->field : nullptr)

// A null fileSys also marks a record that QSFileSysOpenFile has listed but not yet filled in, so
// such a record is refused here too.
QSFile* Checked(QSFile* file)
{
    if (!file || !file->fileSys)
        QSRaise(kQSFileErrIO);
    return file;
}

// Releases the record alone. The handle and the path must already be closed and disposed of,
// because the zeroing loses both pointers. The record is unlisted before it is freed, so the table
// keeps no pointer to released memory.
void Forget(QSFile* file)
{
    QSPtrArrayRemove(gOpenFiles, QSPtrArrayIndexOf(gOpenFiles, file));
    memset(file, 0, sizeof(*file));
    QSMemFree(file);
}

// A file system whose size word stops short of slot 18 has its paths left alone: a size of 72 does
// not cover the slot (4 * 18 = 72), 76 does.
void DisposePath(const QSFileSys* fs, QSPath path)
{
    if (path)
        if (auto dispose = QS_SLOT(fs, 18, disposePath))
            dispose(path);
}

}  // namespace

// Answers 1 when the record was added and 0 when its name was already taken, in which case the
// earlier record stays. Records without a name slot all count as kQSAtomNone, so just one of them
// can be listed.
int QSFileSysRegister(uint32_t, const QSFileSys* fs)
{
    if (!fs)
        QSRaise(kQSErrBadParm);
    if (!gRegistry)
        gRegistry = QSPtrArrayNew(2);
    const QSAtom name = QSFileSysGetName(fs);
    for (int32_t i = 0; i < gRegistry->count; ++i)
        if (QSFileSysGetName(static_cast<const QSFileSys*>(gRegistry->items[i])) == name)
            return 0;
    QSPtrArrayInsert(gRegistry, gRegistry->count, const_cast<QSFileSys*>(fs));
    return 1;
}

// Searches registered records only: the default file system is found here just when it has been
// registered like the others. Before the first registration the answer is null.
const QSFileSys* QSFileSysFindByName(QSAtom name)
{
    for (int32_t i = 0; gRegistry && i < gRegistry->count; ++i) {
        const QSFileSys* fs = static_cast<const QSFileSys*>(gRegistry->items[i]);
        if (QSFileSysGetName(fs) == name)
            return fs;
    }
    return nullptr;
}

uint32_t QSFileSysRegistryCount()
{
    return gRegistry ? static_cast<uint32_t>(gRegistry->count) : 0;
}

QSPath QSFileSysGetTempPathName(const QSFileSys* fs, QSPath sibling)
{
    fs = OrDefault(fs);
    auto temp = QS_SLOT(fs, 14, tempPathName);
    return temp ? temp(sibling) : nullptr;
}

QSAtom QSFileSysGetName(const QSFileSys* fs)
{
    fs = OrDefault(fs);
    auto name = QS_SLOT(fs, 19, name);
    return name ? name() : kQSAtomNone;
}

// A file system without a remove slot gives a general error, so the caller can tell that the file
// was not deleted.
QSErrorCode QSFileSysRemove(const QSFileSys* fs, QSPath path)
{
    fs = OrDefault(fs);
    auto remove = QS_SLOT(fs, 10, remove);
    return remove ? remove(path) : kQSFileErrGeneral;
}

// Null has several causes: a null path, a missing slot or a failed allocation. QSFileSysOpenFile
// tells the last one apart by the memory failure count.
QSPath QSFileSysCopyPath(const QSFileSys* fs, QSPath path)
{
    fs = OrDefault(fs);
    auto copy = QS_SLOT(fs, 15, copyPath);
    return copy ? copy(path) : nullptr;
}

// The length counts the terminating zero, so "abc" takes 4 bytes.
QSPath QSTextPathCopy(QSPath path)
{
    if (!path)
        return nullptr;
    const size_t length = strlen(static_cast<const char*>(path)) + 1;
    void* copy = QSMemAlloc(static_cast<uint32_t>(length));
    if (copy)
        memcpy(copy, path, length);
    return copy;
}

void QSTextPathDispose(QSPath path)
{
    QSMemFree(path);
}

void QSFileSysDisposePath(const QSFileSys* fs, QSPath path)
{
    DisposePath(OrDefault(fs), path);
}

QSPath QSFileSysPathFromDIPath(const QSFileSys* fs, const char* text, QSPath relativeTo)
{
    fs = OrDefault(fs);
    auto convert = QS_SLOT(fs, 17, pathFromDIPath);
    return convert ? convert(text, relativeTo) : nullptr;
}

// Answers -1 when the file system has no slot to ask, the same value the default file systems give
// for a null path.
int32_t QSFileSysGetStorageFreeSpace(const QSFileSys* fs, QSPath path)
{
    fs = OrDefault(fs);
    auto free = QS_SLOT(fs, 20, freeSpace);
    return free ? free(path) : -1;
}

// Asks each listed record in turn. Only files opened through this same file system can match, as
// QSFileIsOnFileSys compares the file system first.
int QSFileSysIsFileOpen(const QSFileSys* fs, QSPath path)
{
    fs = OrDefault(fs);
    for (int32_t i = 0; gOpenFiles && i < gOpenFiles->count; ++i)
        if (QSFileIsOnFileSys(static_cast<QSFile*>(gOpenFiles->items[i]), path, fs))
            return 1;
    return 0;
}

// The record gets its own copy of the path, so the caller's path remains the caller's. On success
// the record in *out is to be released with QSFileClose; on failure *out stays null and all that
// was made so far is undone.
QSErrorCode QSFileSysOpenFile(const QSFileSys* fs, QSPath path, uint16_t mode, QSFile** out)
{
    fs = OrDefault(fs);
    *out = nullptr;
    // Failures are answered, never raised: a caller holding the path
    // disposes of it whatever happens here.
    QSFile* file = nullptr;
    // Both allocations may raise, and the guard turns that into a code. If the insertion fails,
    // the record exists but is not in the table, which is why it is freed directly and not through
    // Forget.
    const QSErrorCode listed = QSGuarded([&] {
        if (!gOpenFiles)
            gOpenFiles = QSPtrArrayNew(12);
        file = static_cast<QSFile*>(QSMemCallocOrRaise(1, sizeof(QSFile)));
        QSPtrArrayInsert(gOpenFiles, gOpenFiles->count, file);
    });
    if (listed) {
        QSMemFree(file);  // made but not listed, or null
        return listed;
    }
    // The count tells a copy that failed for lack of memory from one that is null for another
    // reason. If it goes from 3 to 4 during the copy, the answer is kQSErrNoMemory; if it stays at
    // 3, the null path goes on to the open slot, which decides.
    const uint32_t failures = QSMemFailureCount();
    const QSErrorCode copied = QSGuarded([&] { file->path = QSFileSysCopyPath(fs, path); });
    if (!copied && !file->path && path && QSMemFailureCount() != failures) {
        Forget(file);
        return kQSErrNoMemory;
    }
    if (copied) {
        Forget(file);
        return copied;
    }
    // Set only once the path is in place: from here on the record counts as open for Checked,
    // QSFileClose and QSFileIsOnFileSys.
    file->fileSys = fs;
    file->mode = mode;
    auto open = QS_SLOT(fs, 1, open);
    const QSErrorCode error = open ? open(file->path, mode, &file->handle) : kQSFileErrGeneral;
    // No handle was obtained, so only the path and the record are released and the close slot is
    // not called.
    if (error) {
        DisposePath(fs, file->path);
        Forget(file);
        return error;
    }
    if (QSFileIsProgressive(fs, file->handle, mode)) {
        // Without its cache such a file cannot be read: it is closed again.
        if (!QSFileStartProgressive(file)) {
            QSFileClose(file);
            return kQSErrNoMemory;
        }
        fs->requestRanges(file->handle, file, nullptr, 0);
    }
    // Creation is done once and is not part of the kept mode: 6 is stored as 2, and 4 as 0.
    file->mode = static_cast<uint16_t>(mode & ~kQSFileCreate);
    *out = file;
    return 0;
}

// The record is freed even when the close slot reports an error, so the pointer must not be used
// again whatever the answer. The path is disposed of while the record still holds it, and Forget
// comes last because it wipes the record. A missing close slot counts as success.
QSErrorCode QSFileClose(QSFile* file)
{
    if (!file || !file->fileSys)
        return kQSFileErrIO;
    const QSFileSys* fs = file->fileSys;
    auto close = QS_SLOT(fs, 2, close);
    const QSErrorCode error = close ? close(file->handle) : 0;
    DisposePath(fs, file->path);
    QSFileEndProgressive(file);
    Forget(file);
    return error;
}

// Closing disposes of the record's path, so a copy is taken first for the removal. Removal is
// tried even when closing failed, and the closing error then takes precedence. Anything raised on
// the way, including by a null file, is answered as kQSFileErrFNF.
QSErrorCode QSFileCloseAndRemove(QSFile* file)
{
    QSErrorCode result = 0;
    const QSErrorCode raised = QSGuarded([&] {
        if (!file || !file->fileSys)
            QSRaise(kQSFileErrIO);
        const QSFileSys* fs = file->fileSys;
        QSPath path = QSFileSysCopyPath(fs, file->path);
        const QSErrorCode closed = QSFileClose(file);
        const QSErrorCode removed = QSFileSysRemove(fs, path);
        DisposePath(fs, path);
        result = closed ? closed : removed;
    });
    return raised ? kQSFileErrFNF : result;
}

void QSFileSetPos(QSFile* file, uint32_t position)
{
    Checked(file);
    // The file system is not called when the handle is believed to be there already. This relies
    // on QSFileRead, QSFileWrite and QSFileSetEOF keeping position exact.
    if (position == file->position)
        return;
    auto setPos = QS_SLOT(file->fileSys, 4, setPos);
    if (const QSErrorCode error = setPos ? setPos(file->handle, position) : kQSFileErrGeneral)
        QSRaise(error);
    // Reached only after a successful move, so a failed one leaves the old position on record.
    file->position = position;
}

uint32_t QSFileGetEOF(QSFile* file)
{
    Checked(file);
    uint32_t size = 0;
    auto getEOF = QS_SLOT(file->fileSys, 7, getEOF);
    if (const QSErrorCode error = getEOF ? getEOF(file->handle, &size) : kQSFileErrGeneral)
        QSRaise(error);
    return size;
}

void QSFileSetEOF(QSFile* file, uint32_t size)
{
    Checked(file);
    auto setEOF = QS_SLOT(file->fileSys, 6, setEOF);
    if (const QSErrorCode error = setEOF ? setEOF(file->handle, size) : kQSFileErrGeneral)
        QSRaise(error);
    // Setting the size may move the handle, as both default file systems do, so the position is
    // asked for again.
    auto getPos = QS_SLOT(file->fileSys, 5, getPos);
    if (const QSErrorCode error = getPos ? getPos(file->handle, &file->position) : kQSFileErrGeneral)
        QSRaise(error);
    file->rangeCache = nullptr;
    file->requestTracker = nullptr;
}

// Answers the number of bytes read, which may be less than asked. The stop flag is tested before
// the count, so even an empty read raises on a stopped file. A file with a range cache is handed
// over to the progressive reader.
int32_t QSFileRead(QSFile* file, void* buffer, int32_t count)
{
    Checked(file);
    if (file->state & 1)
        QSRaise(kQSFileErrUserRequestedStop);
    if (count <= 0)
        return 0;
    if (file->rangeCache)
        return QSFileReadProgressive(file, buffer, count);
    auto read = QS_SLOT(file->fileSys, 8, read);
    if (!read)
        QSRaise(kQSFileErrRead);
    QSErrorCode error = 0;
    uint32_t got = read(buffer, 1, static_cast<uint32_t>(count), file->handle, &error);
    if (got > static_cast<uint32_t>(count))
        got = static_cast<uint32_t>(count);  // a file system never hands more than asked
    // Bytes reported as read move the position before an error is raised, so that it keeps
    // matching the handle.
    file->position += got;
    if (error)
        QSRaise(error);
    return static_cast<int32_t>(got);
}

// Unlike a read, a write that falls short is an error. If 60 of 100 bytes are taken, the position
// moves on by 60 and kQSFileErrWrite is raised.
int32_t QSFileWrite(QSFile* file, const void* buffer, int32_t count)
{
    Checked(file);
    if (count <= 0)
        return 0;
    auto write = QS_SLOT(file->fileSys, 9, write);
    if (!write)
        QSRaise(kQSFileErrWrite);
    QSErrorCode error = 0;
    uint32_t put = write(buffer, 1, static_cast<uint32_t>(count), file->handle, &error);
    if (put > static_cast<uint32_t>(count))
        put = static_cast<uint32_t>(count);
    file->position += put;
    if (error)
        QSRaise(error);
    if (put < static_cast<uint32_t>(count))
        QSRaise(kQSFileErrWrite);
    return static_cast<int32_t>(put);
}

const QSFileSys* QSFileGetFileSys(const QSFile* file)
{
    return file ? file->fileSys : nullptr;
}

// The caller gets a new copy and must dispose of it through the same file system; the record keeps
// its own.
QSPath QSFileGetPath(const QSFile* file)
{
    return file && file->fileSys ? QSFileSysCopyPath(file->fileSys, file->path) : nullptr;
}

// File systems are compared by address first, because a path object has meaning only to the file
// system that made it.
int QSFileIsOnFileSys(const QSFile* file, QSPath path, const QSFileSys* fs)
{
    if (!file || !file->fileSys || file->fileSys != OrDefault(fs))
        return 0;
    auto same = QS_SLOT(file->fileSys, 12, sameFile);
    return same && same(file->handle, file->path, path) ? 1 : 0;
}

// The former value is returned so that a caller can put it back afterwards.
uint16_t QSFileSetFlags(QSFile* file, uint16_t noWait)
{
    Checked(file);
    const uint16_t previous = file->noWait;
    file->noWait = noWait;
    return previous;
}

void QSFileTableReset()
{
    // Records still listed belong to files never closed: keep them findable.
    if (gOpenFiles && gOpenFiles->count == 0) {
        QSPtrArrayFree(gOpenFiles);
        gOpenFiles = nullptr;
    }
}

// Files go before the table, since Forget looks each record up in gOpenFiles, and every successful
// unlisting shortens the loop. Both pointers end as null, so a later open or registration starts
// with new arrays.
void QSFileTableCloseAll()
{
    // Files still open at shut-down are closed, handles included.
    while (gOpenFiles && gOpenFiles->count > 0)
        QSFileClose(static_cast<QSFile*>(gOpenFiles->items[gOpenFiles->count - 1]));
    QSPtrArrayFree(gOpenFiles);
    gOpenFiles = nullptr;
    QSPtrArrayFree(gRegistry);
    gRegistry = nullptr;
}

uint32_t QSFileOpenCount()
{
    return gOpenFiles ? static_cast<uint32_t>(gOpenFiles->count) : 0;
}
