// Layered-image files through KERNEL32's _lopen / _lread; the position and
// length are tracked here so that a skip can refuse to pass the end.

#include <windows.h>

#include "kits/layered/LayeredImage.h"

namespace {

// position and size let FileSkip check a skip without asking the system; size is taken once, when
// the file is opened.
struct Win32File {
    HFILE handle;
    uint32 position;
    uint32 size;
};

// Failure and end of file both come back as a short count, which ReadExact turns into an error.
// _lread reports failure as HFILE_ERROR, a huge number once unsigned, so it must be caught before
// it is added to position.
int32 FileRead(void* context, void* buffer, int32 count)
{
    Win32File* f = (Win32File*)context;
    if (count <= 0)
        return 0;
    UINT got = _lread(f->handle, buffer, (UINT)count);
    if (got == (UINT)HFILE_ERROR || got > (UINT)count)
        return 0;
    f->position += got;
    return (int32)got;
}

bool FileSkip(void* context, uint32 count)
{
    Win32File* f = (Win32File*)context;
    // Compared with what is left, because position + count could wrap: at position 40 of 100, a
    // count of 0xFFFFFFF0 would add up to 24 and pass as a valid target.
    if (count > f->size - f->position)
        return false;
    if (_llseek(f->handle, (LONG)(f->position + count), FILE_BEGIN) == HFILE_ERROR)
        return false;
    f->position += count;
    return true;
}

void FileClose(void* context)
{
    Win32File* f = (Win32File*)context;
    _lclose(f->handle);
    delete f;
}

}  // namespace

bool OpenLayeredFile(const char* path, LayeredFile* file)
{
    file->context = nullptr;
    HFILE handle = _lopen(path, OF_READ);
    if (handle == HFILE_ERROR)
        return false;
    // Seeking to the end gives the length; the second seek goes back so that reading starts at
    // byte 0, as the new record's position says.
    LONG size = _llseek(handle, 0, FILE_END);
    if (size == HFILE_ERROR || _llseek(handle, 0, FILE_BEGIN) == HFILE_ERROR) {
        _lclose(handle);
        return false;
    }
    // From here the record owns the handle, and FileClose releases both.
    file->context = new Win32File{handle, 0, (uint32)size};
    file->read = &FileRead;
    file->skip = &FileSkip;
    file->close = &FileClose;
    return true;
}

// ---- a file over an open handle (ReadFile, SetFilePointer) --------------------

namespace {

struct HandleFile {
    HANDLE handle;
    uint32 position;
    uint32 size;
};

int32 HandleRead(void* context, void* buffer, int32 count)
{
    HandleFile* f = (HandleFile*)context;
    if (count <= 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(f->handle, buffer, (DWORD)count, &got, nullptr) || got > (DWORD)count)
        return 0;
    f->position += got;
    return (int32)got;
}

bool HandleSkip(void* context, uint32 count)
{
    HandleFile* f = (HandleFile*)context;
    if (count > f->size - f->position)
        return false;
    // The target is at most size, which OpenLayeredHandle keeps to 0x7FFFFFFF, so the cast stays
    // positive and INVALID_SET_FILE_POINTER can only mean failure.
    if (SetFilePointer(f->handle, (LONG)(f->position + count), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return false;
    f->position += count;
    return true;
}

void HandleClose(void* context)
{
    HandleFile* f = (HandleFile*)context;
    CloseHandle(f->handle);
    delete f;
}

}  // namespace

// Takes over the handle: it is closed here when the size is refused, and by HandleClose later. It
// must stand at its start, since position begins at 0 without a seek.
bool OpenLayeredHandle(void* handle, LayeredFile* file)
{
    file->context = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(handle, &high);
    // Files of 2 GB and more are beyond what the positions count; the
    // format's largest merged image is far smaller.
    if ((size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 || size > 0x7FFFFFFFu) {
        CloseHandle(handle);
        return false;
    }
    file->context = new HandleFile{handle, 0, (uint32)size};
    file->read = &HandleRead;
    file->skip = &HandleSkip;
    file->close = &HandleClose;
    return true;
}
