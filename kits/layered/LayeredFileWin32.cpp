// Layered-image files through KERNEL32's _lopen / _lread; the position and
// length are tracked here so that a skip can refuse to pass the end.

#include <windows.h>

#include "kits/layered/LayeredImage.h"

namespace {

struct Win32File {
    HFILE handle;
    uint32 position;
    uint32 size;
};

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
    LONG size = _llseek(handle, 0, FILE_END);
    if (size == HFILE_ERROR || _llseek(handle, 0, FILE_BEGIN) == HFILE_ERROR) {
        _lclose(handle);
        return false;
    }
    file->context = new Win32File{handle, 0, (uint32)size};
    file->read = &FileRead;
    file->skip = &FileSkip;
    file->close = &FileClose;
    return true;
}
