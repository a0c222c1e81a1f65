// Deferred temporary files: a path shared by its copies, which holds the
// wrapped file system's temporary name from the start (so that making the
// file later, from a purge perhaps, needs no memory), and handles that open
// the wrapped file at their first write.
#include "pdflib/core/QSDeferredTemp.h"

#include "pdflib/core/QSMemory.h"

namespace {

// The path object: every copy is the same record, counted.
struct DeferredPath {
    // One for the creator, one for each CopyPath and one for each open handle; Release gives one
    // back.
    uint32_t references;
    // Null stands for the default file system, which Inner looks up at each use.
    const QSFileSys* inner;
    QSPath name;  // the wrapped file system's path
    bool made;    // the file is on the wrapped file system
};

// One open of a deferred path. While inner is null the calls are answered from position and a
// length of 0; once Make has set it, they go to the wrapped file, which then keeps its own
// position.
struct DeferredHandle {
    DeferredPath* path;
    QSFileHandle inner;  // null until made
    // Kept from Open, because the wrapped open may come much later, in Make.
    uint16_t mode;
    uint32_t position;   // while not made
};

const QSFileSys* Inner(const DeferredPath* path)
{
    return path->inner ? path->inner : QSGetDefaultFileSys();
}

// A wrapped slot, when the wrapped record covers it.
template <typename Slot>
Slot Covered(const QSFileSys* fs, uint32_t number, Slot slot)
{
    return QSFileSysHasSlot(fs, number) ? slot : nullptr;
}

DeferredHandle* Handle(QSFileHandle handle)
{
    return static_cast<DeferredHandle*>(handle);
}

// Gives back one reference. The last one disposes of the wrapped name first, since the record that
// holds it and its file system is freed next. The file itself is not deleted here; that is the
// work of Remove.
void Release(DeferredPath* path)
{
    if (--path->references)
        return;
    QSFileSysDisposePath(Inner(path), path->name);
    QSMemFree(path);
}

// Makes the file on the wrapped file system and opens it where the handle
// stands.
QSErrorCode Make(DeferredHandle* handle)
{
    // A handle already made answers success at once, so Write and SetEOF can call this each time.
    if (handle->inner)
        return 0;
    DeferredPath* path = handle->path;
    const QSFileSys* fs = Inner(path);
    auto open = Covered(fs, 1, fs->open);
    if (!open)
        return kQSFileErrGeneral;
    QSFileHandle inner = nullptr;
    if (const QSErrorCode error = open(path->name, handle->mode, &inner))
        return error;
    // Set before the seek, because the file exists from the open on. Should the seek fail, Remove
    // still knows that there is a file to delete.
    path->made = true;
    // A write after SetPos(100) must land at 100, so the wrapped file is moved there first. At 0 a
    // newly opened file needs no move.
    if (handle->position) {
        auto setPos = Covered(fs, 4, fs->setPos);
        const QSErrorCode error = setPos ? setPos(inner, handle->position) : kQSFileErrGeneral;
        if (error) {
            // The handle stays unmade after a failed seek, so the wrapped handle is closed here;
            // nothing else would hold it.
            if (auto close = Covered(fs, 2, fs->close))
                close(inner);
            return error;
        }
    }
    handle->inner = inner;
    return 0;
}

QSErrorCode Open(QSPath path, uint16_t mode, QSFileHandle* out)
{
    *out = nullptr;
    DeferredPath* deferred = static_cast<DeferredPath*>(path);
    if (!deferred)
        return kQSFileErrGeneral;
    DeferredHandle* handle = static_cast<DeferredHandle*>(QSMemAlloc(sizeof(DeferredHandle)));
    if (!handle)
        return kQSErrNoMemory;
    *handle = DeferredHandle{deferred, nullptr, mode, 0};
    // The handle's own reference keeps the path record alive even if the caller disposes of its
    // path before closing.
    ++deferred->references;
    // A file already made is opened as any other.
    if (deferred->made)
        if (const QSErrorCode error = Make(handle)) {
            Release(deferred);
            QSMemFree(handle);
            return error;
        }
    *out = handle;
    return 0;
}

// Frees the handle even when the wrapped close fails, and returns that error. The wrapped close
// must come before Release, which may free the record that Inner reads.
QSErrorCode Close(QSFileHandle h)
{
    DeferredHandle* handle = Handle(h);
    QSErrorCode error = 0;
    if (handle->inner) {
        const QSFileSys* fs = Inner(handle->path);
        auto close = Covered(fs, 2, fs->close);
        error = close ? close(handle->inner) : kQSFileErrGeneral;
    }
    Release(handle->path);
    QSMemFree(handle);
    return error;
}

QSErrorCode Flush(QSFileHandle h)
{
    DeferredHandle* handle = Handle(h);
    if (!handle->inner)
        return 0;
    const QSFileSys* fs = Inner(handle->path);
    auto flush = Covered(fs, 3, fs->flush);
    // A wrapped system without a flush slot counts as success, unlike a missing slot for moving or
    // sizing, which is an error.
    return flush ? flush(handle->inner) : 0;
}

QSErrorCode SetPos(QSFileHandle h, uint32_t position)
{
    DeferredHandle* handle = Handle(h);
    if (!handle->inner) {
        // Taken without a check against the length of 0; Make applies it when the file is made.
        handle->position = position;
        return 0;
    }
    const QSFileSys* fs = Inner(handle->path);
    auto setPos = Covered(fs, 4, fs->setPos);
    return setPos ? setPos(handle->inner, position) : kQSFileErrGeneral;
}

QSErrorCode GetPos(QSFileHandle h, uint32_t* position)
{
    DeferredHandle* handle = Handle(h);
    if (!handle->inner) {
        *position = handle->position;
        return 0;
    }
    const QSFileSys* fs = Inner(handle->path);
    auto getPos = Covered(fs, 5, fs->getPos);
    return getPos ? getPos(handle->inner, position) : kQSFileErrGeneral;
}

QSErrorCode SetEOF(QSFileHandle h, uint32_t size)
{
    DeferredHandle* handle = Handle(h);
    // An unmade file is already empty, so cutting it to 0 only moves the position back. Any other
    // size needs the real file and makes it.
    if (!handle->inner && size == 0) {
        handle->position = 0;
        return 0;
    }
    if (const QSErrorCode error = Make(handle))
        return error;
    const QSFileSys* fs = Inner(handle->path);
    auto setEOF = Covered(fs, 6, fs->setEOF);
    return setEOF ? setEOF(handle->inner, size) : kQSFileErrGeneral;
}

QSErrorCode GetEOF(QSFileHandle h, uint32_t* size)
{
    DeferredHandle* handle = Handle(h);
    if (!handle->inner) {
        *size = 0;
        return 0;
    }
    const QSFileSys* fs = Inner(handle->path);
    auto getEOF = Covered(fs, 7, fs->getEOF);
    return getEOF ? getEOF(handle->inner, size) : kQSFileErrGeneral;
}

// An unmade file gives 0 items and leaves *error as the caller set it.
uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle h, QSErrorCode* error)
{
    DeferredHandle* handle = Handle(h);
    if (!handle->inner)
        return 0;  // an empty file
    const QSFileSys* fs = Inner(handle->path);
    auto read = Covered(fs, 8, fs->read);
    if (!read) {
        *error = kQSFileErrRead;
        return 0;
    }
    return read(buffer, itemSize, itemCount, handle->inner, error);
}

uint32_t Write(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle h, QSErrorCode* error)
{
    DeferredHandle* handle = Handle(h);
    // Making comes first, so a failure to create or position the file is reported here, as a write
    // error of the first Write, with 0 items written.
    if (const QSErrorCode made = Make(handle)) {
        *error = made;
        return 0;
    }
    const QSFileSys* fs = Inner(handle->path);
    auto write = Covered(fs, 9, fs->write);
    if (!write) {
        *error = kQSFileErrWrite;
        return 0;
    }
    return write(buffer, itemSize, itemCount, handle->inner, error);
}

// An unmade file is removed with success and no call to the wrapped system. The path record
// remains and still needs its DisposePath.
QSErrorCode Remove(QSPath path)
{
    DeferredPath* deferred = static_cast<DeferredPath*>(path);
    if (!deferred)
        return kQSFileErrGeneral;
    return deferred->made ? QSFileSysRemove(Inner(deferred), deferred->name) : 0;
}

uint16_t SameFile(QSFileHandle, QSPath a, QSPath b)
{
    // Comparing pointers is enough, because CopyPath returns the same record. Two null paths are
    // not the same file.
    return a && a == b;
}

// Answers the wrapped file's name, which is known even before the file is made.
QSErrorCode GetFileName(QSPath path, char* buffer, uint32_t size)
{
    DeferredPath* deferred = static_cast<DeferredPath*>(path);
    if (!deferred || !size)
        return kQSFileErrGeneral;
    const QSFileSys* fs = Inner(deferred);
    auto name = Covered(fs, 13, fs->getFileName);
    return name ? name(deferred->name, buffer, size) : kQSFileErrGeneral;
}

// The new path wraps the same file system as its sibling but has its own record and name.
QSPath TempPathName(QSPath sibling)
{
    DeferredPath* deferred = static_cast<DeferredPath*>(sibling);
    return QSDeferredTempPath(deferred ? deferred->inner : nullptr);
}

// Returns the pointer it was given with one more reference, so each copy needs its own
// DisposePath.
QSPath CopyPath(QSPath path)
{
    if (path)
        ++static_cast<DeferredPath*>(path)->references;
    return path;
}

void DisposePath(QSPath path)
{
    if (path)
        Release(static_cast<DeferredPath*>(path));
}

// The table's order fixes the slot numbers that Covered is given, from 1 for Open to 18 for
// DisposePath. The size that comes first counts itself and these 18 slots at 4 bytes each, 76 in
// all, and must grow with the table.
const QSFileSys kDeferredTempFileSys = {
    19 * 4, Open, Close, Flush, SetPos, GetPos, SetEOF, GetEOF, Read, Write, Remove,
    nullptr, SameFile, GetFileName, TempPathName, CopyPath, nullptr, nullptr, DisposePath,
};

}  // namespace

const QSFileSys* QSDeferredTempFileSys()
{
    return &kDeferredTempFileSys;
}

// The caller receives the first reference and gives it back through DisposePath.
QSPath QSDeferredTempPath(const QSFileSys* inner)
{
    DeferredPath* path = static_cast<DeferredPath*>(QSMemAlloc(sizeof(DeferredPath)));
    if (!path)
        return nullptr;
    *path = DeferredPath{1, inner, nullptr, false};
    path->name = QSFileSysGetTempPathName(Inner(path), nullptr);
    if (!path->name) {
        // The record is freed directly, since Release would hand the null name to the wrapped file
        // system.
        QSMemFree(path);
        return nullptr;
    }
    return path;
}

bool QSDeferredTempMade(QSPath path)
{
    return path && static_cast<DeferredPath*>(path)->made;
}
