// Layered-image files through stdio, for the native build; the position and
// length are tracked here so that a skip can refuse to pass the end.

#include <stdio.h>

#include "kits/layered/LayeredImage.h"

namespace {

// Owned by the LayeredFile whose context points here. position must not pass size, or the unsigned
// subtraction in FileSkip wraps.
struct StdioFile {
    FILE* stream;
    uint32 position;
    uint32 size;
};

int32 FileRead(void* context, void* buffer, int32 count)
{
    StdioFile* f = (StdioFile*)context;
    if (count <= 0)
        return 0;
    const size_t got = fread(buffer, 1, (size_t)count, f->stream);
    f->position += (uint32)got;
    return (int32)got;
}

bool FileSkip(void* context, uint32 count)
{
    StdioFile* f = (StdioFile*)context;
    // Compares with what is left instead of adding: from position 34, a count of 0xFFFFFFFF would
    // wrap to 33 and look valid. fseek alone does not refuse a position past the end.
    if (count > f->size - f->position)
        return false;
    if (fseek(f->stream, (long)(f->position + count), SEEK_SET) != 0)
        return false;
    f->position += count;
    return true;
}

void FileClose(void* context)
{
    StdioFile* f = (StdioFile*)context;
    fclose(f->stream);
    delete f;
}

}  // namespace

bool OpenLayeredFile(const char* path, LayeredFile* file)
{
    // Cleared first, so that every failing return leaves IsOpen false.
    file->context = nullptr;
    FILE* stream = fopen(path, "rb");
    if (!stream)
        return false;
    long size = -1;
    if (fseek(stream, 0, SEEK_END) == 0)
        size = ftell(stream);
    if (size < 0 || fseek(stream, 0, SEEK_SET) != 0) {
        fclose(stream);
        return false;
    }
    file->context = new StdioFile{stream, 0, (uint32)size};
    file->read = &FileRead;
    file->skip = &FileSkip;
    file->close = &FileClose;
    return true;
}
