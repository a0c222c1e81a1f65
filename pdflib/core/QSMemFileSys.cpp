// The memory file system: handles are records of a name and a position.
#include "pdflib/core/QSMemFileSys.h"

#include <cstring>
#include <map>

#include "pdflib/core/QSMemory.h"

namespace {

// Runs the library's file system slots over files kept in memory, so that file code can be tested
// with injected failures. A handle is a heap record holding a name and a position, while the bytes
// live in gFiles under that name, so two handles on one name share bytes but not positions. Slot
// functions count their calls in gCalls, and those that go through Fails answer an error when
// gFaults says so. Tests set up files and faults first, run the code through the slot table, then
// compare the stored bytes and counters.
struct MemHandle {
    std::string name;
    uint32_t position;
};

std::map<std::string, std::vector<uint8_t>> gFiles;
QSMemFileSysFaults gFaults;
uint32_t gOpenHandles = 0;
uint32_t gCalls[32];

// Counts the call even when it is about to fail. With failingSlots 0x200, slot 9 (Write) fails and
// slot 8 (Read) does not. The slot must be below 32 for both the array and the shift.
bool Fails(uint32_t slot)
{
    ++gCalls[slot];
    return (gFaults.failingSlots >> slot) & 1;
}

// Adds in 64 bits and saturates, so that a large total cannot wrap to a small one and make the
// quota look unused.
uint32_t Stored()
{
    uint64_t total = 0;
    for (const auto& file : gFiles)
        total += file.second.size();
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

MemHandle* Handle(QSFileHandle handle)
{
    return static_cast<MemHandle*>(handle);
}

// The handle stays null on failure. Create mode empties a file that exists, also under handles
// already open on it; without it an unknown name answers Win32 error 2, file not found.
QSErrorCode Open(QSPath path, uint16_t mode, QSFileHandle* handle)
{
    *handle = nullptr;
    if (Fails(1) || !path)
        return kQSFileErrGeneral;
    const std::string name = static_cast<const char*>(path);
    if (mode & kQSFileCreate)
        gFiles[name].clear();
    else if (!gFiles.count(name))
        return QSWinError(2);
    *handle = new MemHandle{name, 0};
    ++gOpenHandles;
    return 0;
}

QSErrorCode Close(QSFileHandle handle)
{
    // Read first and answered last: a failing close still deletes the handle, so the open count
    // drops and the caller must not close it again.
    const bool failing = Fails(2);
    delete Handle(handle);
    --gOpenHandles;
    return failing ? kQSFileErrGeneral : 0;
}

QSErrorCode Flush(QSFileHandle)
{
    return Fails(3) ? kQSFileErrGeneral : 0;
}

QSErrorCode SetPos(QSFileHandle handle, uint32_t position)
{
    if (Fails(4))
        return kQSFileErrGeneral;
    // A position past the end is accepted; Read then gives 0 bytes.
    Handle(handle)->position = position;
    return 0;
}

QSErrorCode GetPos(QSFileHandle handle, uint32_t* position)
{
    if (Fails(5))
        return kQSFileErrGeneral;
    *position = Handle(handle)->position;
    return 0;
}

QSErrorCode SetEOF(QSFileHandle handle, uint32_t size)
{
    if (Fails(6))
        return kQSFileErrGeneral;
    // Growing fills with zeros, and the quota is not consulted here. The index operator makes the
    // file anew if it was removed while this handle was open.
    gFiles[Handle(handle)->name].resize(size);
    Handle(handle)->position = size;
    return 0;
}

QSErrorCode GetEOF(QSFileHandle handle, uint32_t* size)
{
    if (Fails(7))
        return kQSFileErrGeneral;
    *size = static_cast<uint32_t>(gFiles[Handle(handle)->name].size());
    return 0;
}

// Answers bytes, not items, and a short read sets no error. Four items of 2 bytes at position 8 of
// a 10-byte file give 2.
uint32_t Read(void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    if (Fails(8)) {
        *error = kQSFileErrRead;
        return 0;
    }
    MemHandle* h = Handle(handle);
    const std::vector<uint8_t>& bytes = gFiles[h->name];
    const uint64_t wanted = static_cast<uint64_t>(itemSize) * itemCount;
    const uint32_t left = h->position < bytes.size() ? static_cast<uint32_t>(bytes.size() - h->position) : 0;
    const uint32_t n = wanted < left ? static_cast<uint32_t>(wanted) : left;
    if (n)
        memcpy(buffer, bytes.data() + h->position, n);
    h->position += n;
    return n;
}

uint32_t Write(const void* buffer, uint32_t itemSize, uint32_t itemCount, QSFileHandle handle, QSErrorCode* error)
{
    if (Fails(9)) {
        *error = kQSFileErrWrite;
        return 0;
    }
    MemHandle* h = Handle(handle);
    std::vector<uint8_t>& bytes = gFiles[h->name];
    uint64_t n = static_cast<uint64_t>(itemSize) * itemCount;
    // A write cut by this limit sets no error; only the smaller count shows it.
    if (n > gFaults.writeLimit)
        n = gFaults.writeLimit;
    const uint64_t end = static_cast<uint64_t>(h->position) + n;
    if (end > bytes.size()) {
        // Only growth counts against the quota, not overwritten bytes. With a quota of 100 and 90
        // stored, appending 30 leaves room for 10: n becomes 10, those bytes are still written,
        // and the disk-full error is set.
        const uint64_t growth = end - bytes.size();
        const uint32_t stored = Stored();
        const uint64_t room = gFaults.quota > stored ? gFaults.quota - stored : 0;
        if (growth > room) {
            n -= growth - room;
            *error = QSErrorMake(kQSSeverityError, kQSSysFile, fileErrDiskFull);
        }
        bytes.resize(h->position + n);
    }
    if (n)
        memcpy(bytes.data() + h->position, buffer, static_cast<size_t>(n));
    h->position += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n);
}

QSErrorCode Remove(QSPath path)
{
    if (Fails(10) || !path)
        return kQSFileErrGeneral;
    return gFiles.erase(static_cast<const char*>(path)) ? 0 : QSWinError(2);
}

uint16_t SameFile(QSFileHandle, QSPath a, QSPath b)
{
    ++gCalls[12];
    return a && b && strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
}

QSPath CopyPath(QSPath path)
{
    ++gCalls[15];
    if (!path)
        return nullptr;
    const size_t length = strlen(static_cast<const char*>(path)) + 1;
    // Taken from the library's memory because DisposePath gives it back through QSMemFree.
    void* copy = QSMemAllocOrRaise(static_cast<uint32_t>(length));
    memcpy(copy, path, length);
    return copy;
}

void DisposePath(QSPath path)
{
    ++gCalls[18];
    QSMemFree(path);
}

QSAtom Name()
{
    return QSAtomFromString("MemoryFileSystem");
}

// After the size, each entry's place is its slot number, the same one passed to Fails and used in
// gCalls: Open is 1, Name is 19. Null entries are slots this file system does not offer.
const QSFileSys kMemFileSys = {
    kQSFileSysFullSize, Open, Close, Flush, SetPos, GetPos, SetEOF, GetEOF, Read, Write, Remove,
    nullptr, SameFile, nullptr, nullptr, CopyPath, nullptr, nullptr, DisposePath, Name, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

const QSFileSys* QSMemFileSys()
{
    return &kMemFileSys;
}

void QSMemFileSysReset()
{
    // Open handles outlive a reset, so gOpenHandles is left as it is.
    gFiles.clear();
    gFaults = QSMemFileSysFaults();
    memset(gCalls, 0, sizeof(gCalls));
}

QSMemFileSysFaults& QSMemFileSysFaultsOf()
{
    return gFaults;
}

void QSMemFileSysPut(const std::string& name, const std::vector<uint8_t>& bytes)
{
    gFiles[name] = bytes;
}

bool QSMemFileSysGet(const std::string& name, std::vector<uint8_t>* bytes)
{
    const auto found = gFiles.find(name);
    if (found == gFiles.end())
        return false;
    *bytes = found->second;
    return true;
}

uint32_t QSMemFileSysOpenHandles()
{
    return gOpenHandles;
}

uint32_t QSMemFileSysCalls(uint32_t slot)
{
    return slot < 32 ? gCalls[slot] : 0;
}

QSPath QSMemFileSysPath(const char* name)
{
    return CopyPath(const_cast<char*>(name));
}
