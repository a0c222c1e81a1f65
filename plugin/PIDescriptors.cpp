// Scripting-descriptor helpers on top of the host's reader and writer records.
#include <string.h>
#include "hostapi/SupportLibrary.h"

namespace {

// Carries a plug-in's scripting parameters through procedure tables that the host supplies.
// UtilReadDescriptors and UtilWriteDescriptors open a token, lend it to the plug-in's callback,
// close it and then release or replace access->DescriptorHandle. The point and file path helpers
// work on a token that is already open; points travel as nested objects with a horizontal and a
// vertical key. Each exported function checks the procedures it calls itself before using them,
// and objects fetched or built on the way are disposed before it returns.
void DisposeThrough(HandleProcs* procs, Handle h)
{
    if (!h)
        return;
    if (procs && procs->disposeProc)
        procs->disposeProc(h);
    else
        DisposeHandle(h);
}

// Reads one nested point object (already fetched) into h and v.
OSErr ReadPointObject(ReadDescriptorProcs* reader, OSType classType, Handle object, double* h, double* v)
{
    if (classType != classPoint || !object)
        return filterBadParameters;
    const PIReadDescriptor nested = reader->openReadDescriptorProc(object, nullptr);
    double horizontal = 0, vertical = 0;
    bool haveH = false, haveV = false;
    OSErr err = noErr;
    OSType key = 0, type = 0;
    // The two keys may come in either order, and other keys are passed over without reading their
    // values. If a key occurs twice, the last value wins; a failed read ends the loop.
    while (err == noErr && reader->getKeyProc(nested, &key, &type, nullptr)) {
        if (key == keyHorizontal) {
            err = reader->getFloatProc(nested, &horizontal);
            haveH = err == noErr;
        } else if (key == keyVertical) {
            err = reader->getFloatProc(nested, &vertical);
            haveV = err == noErr;
        }
    }
    // Closed before the error is looked at, so the nested token is released on failure too.
    reader->closeReadDescriptorProc(nested);
    if (err != noErr)
        return err;
    // A point with only one of its halves is refused, and the caller's h and v keep their old
    // values.
    if (!haveH || !haveV)
        return filterBadParameters;
    *h = horizontal;
    *v = vertical;
    return noErr;
}

// Covers just what a single point needs. getCountProc is left out, so the list reader has to test
// it itself.
bool PointReaderUsable(const DescriptorAccess* access)
{
    const ReadDescriptorProcs* r = access ? access->DescriptorReader : nullptr;
    return r && r->openReadDescriptorProc && r->closeReadDescriptorProc && r->getKeyProc && r->getFloatProc &&
           r->getObjectProc;
}

bool PointWriterUsable(const DescriptorAccess* access)
{
    const WriteDescriptorProcs* w = access ? access->DescriptorWriter : nullptr;
    return w && w->openWriteDescriptorProc && w->closeWriteDescriptorProc && w->putFloatProc && w->putObjectProc;
}

// Builds a nested point list; the caller disposes *object.
OSErr MakePointObject(WriteDescriptorProcs* writer, double h, double v, Handle* object)
{
    *object = nullptr;
    const PIWriteDescriptor nested = writer->openWriteDescriptorProc();
    OSErr err = writer->putFloatProc(nested, keyHorizontal, &h);
    if (err == noErr)
        err = writer->putFloatProc(nested, keyVertical, &v);
    PIDescriptorHandle result = nullptr;
    // The nested writer is closed even when a put failed, because closing is what ends its token.
    // The first error is the one reported.
    const OSErr closeErr = writer->closeWriteDescriptorProc(nested, &result);
    if (err == noErr)
        err = closeErr;
    if (err != noErr) {
        // Closing may have produced a list although a put failed. It is disposed here, so on error
        // *object stays null and the caller owns nothing.
        DisposeHandle(result);
        return err;
    }
    *object = result;
    return noErr;
}

} // namespace

// Consumes the descriptor: after the callback the handle is disposed and the field nulled, so a
// second call with the same access returns 0 without running the callback. A 0 can therefore mean
// either no descriptor or the callback's own answer.
PLUGIN_API Boolean PIAPI UtilReadDescriptors(void* globals, HandleProcs* handleProcs, DescriptorAccess* access,
                                             PIDescriptorCallback callback, int16* result)
{
    if (!access || !callback || !access->DescriptorHandle)
        return 0;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    if (!reader || !reader->openReadDescriptorProc || !reader->closeReadDescriptorProc)
        return 0;
    int32 token = reader->openReadDescriptorProc(access->DescriptorHandle, nullptr);
    const Boolean answer = callback(globals, access, &token, result);
    reader->closeReadDescriptorProc(token);
    DisposeThrough(handleProcs, access->DescriptorHandle);
    access->DescriptorHandle = nullptr;
    return answer;
}

// The callback's answer does not decide whether the list is kept: closing and replacing the handle
// happen even when it returns 0.
PLUGIN_API Boolean PIAPI UtilWriteDescriptors(void* globals, HandleProcs* handleProcs, DescriptorAccess* access,
                                              PIDescriptorCallback callback, int16* result)
{
    if (!access || !callback)
        return 0;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    if (!writer || !writer->openWriteDescriptorProc || !writer->closeWriteDescriptorProc)
        return 0;
    int32 token = writer->openWriteDescriptorProc();
    const Boolean answer = callback(globals, access, &token, result);
    PIDescriptorHandle list = nullptr;
    const OSErr err = writer->closeWriteDescriptorProc(token, &list);
    // A close error is stored only while *result holds noErr, so it never hides an error set by
    // the callback. *result must therefore have a value by now.
    if (err != noErr && result && *result == noErr)
        *result = err;
    // If the writer gave back the same handle, disposing it would leave the field pointing at
    // freed memory.
    if (access->DescriptorHandle && access->DescriptorHandle != list)
        DisposeThrough(handleProcs, access->DescriptorHandle);
    access->DescriptorHandle = list;
    return answer;
}

PLUGIN_API OSErr PIAPI UtilReadPointDescriptor(DescriptorAccess* access, int32 token, double* h, double* v)
{
    if (!PointReaderUsable(access) || !h || !v)
        return filterBadParameters;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType classType = 0;
    PIDescriptorHandle object = nullptr;
    OSErr err = reader->getObjectProc(token, &classType, &object);
    if (err == noErr)
        err = ReadPointObject(reader, classType, object, h, v);
    DisposeHandle(object);
    return err;
}

PLUGIN_API OSErr PIAPI UtilWritePointDescriptor(DescriptorAccess* access, int32 token, OSType key, double h, double v)
{
    if (!PointWriterUsable(access))
        return filterBadParameters;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    // Left unset because MakePointObject nulls it before doing anything else, so the disposal
    // below gets a defined value on failure too.
    Handle object;
    OSErr err = MakePointObject(writer, h, v, &object);
    if (err == noErr)
        err = writer->putObjectProc(token, key, classPoint, object);
    DisposeHandle(object);
    return err;
}

PLUGIN_API OSErr PIAPI UtilReadPointListDescriptor(DescriptorAccess* access, int32 token, int32 maxCount,
                                                   double* hs, double* vs, int32* count)
{
    if (!PointReaderUsable(access) || !access->DescriptorReader->getCountProc || !count ||
        (maxCount > 0 && (!hs || !vs)))
        return filterBadParameters;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    uint32 total = 0;
    OSErr err = reader->getCountProc(token, &total);
    if (err != noErr)
        return err;
    int32 taken = 0;
    for (uint32 i = 0; i < total && err == noErr; ++i) {
        OSType classType = 0;
        PIDescriptorHandle object = nullptr;
        err = reader->getObjectProc(token, &classType, &object);
        // Points past maxCount are still fetched and disposed, but not decoded. With 5 points and
        // maxCount 2 there are five fetches, and *count ends as 2 with noErr if they all succeed.
        if (err == noErr && taken < maxCount) {
            err = ReadPointObject(reader, classType, object, &hs[taken], &vs[taken]);
            if (err == noErr)
                ++taken;
        }
        DisposeHandle(object);
    }
    *count = taken;
    // After an error in the loop, *count tells how many leading points are valid: 2 if the third
    // of five could not be read.
    return err;
}

PLUGIN_API OSErr PIAPI UtilWritePointListDescriptor(DescriptorAccess* access, int32 token, OSType key, int32 count,
                                                    const double* hs, const double* vs)
{
    if (!PointWriterUsable(access) || !access->DescriptorWriter->putCountProc || count < 0 ||
        (count > 0 && (!hs || !vs)))
        return filterBadParameters;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    OSErr err = writer->putCountProc(token, key, (uint32)count);
    for (int32 i = 0; i < count && err == noErr; ++i) {
        Handle object;
        err = MakePointObject(writer, hs[i], vs[i], &object);
        if (err == noErr)
            err = writer->putObjectProc(token, key, classPoint, object);
        DisposeHandle(object);
    }
    return err;
}

PLUGIN_API OSErr PIAPI UtilReadPlatformFilePathDescriptor(DescriptorAccess* access, int32 token,
                                                          PIFilePathRecord* record)
{
    ReadDescriptorProcs* reader = access ? access->DescriptorReader : nullptr;
    if (!reader || !reader->getAliasProc || !record)
        return filterBadParameters;
    Handle alias = nullptr;
    OSErr err = reader->getAliasProc(token, &alias);
    if (err != noErr) {
        DisposeHandle(alias);
        return err;
    }
    // A null handle leads to a length of -1 below, so it is refused by the same test as text that
    // is too long.
    const char* text = alias ? *alias : nullptr;
    const int32 size = alias ? GetHandleSize(alias) : 0;
    // The text ends at its zero or at the end of the block, whichever is first.
    const int32 length = text ? (int32)strnlen(text, (size_t)size) : -1;
    // At 255 characters the closing zero lands on path[255]; anything longer is refused, not cut.
    if (length < 0 || length > 255) {
        DisposeHandle(alias);
        return filterBadParameters;
    }
    record->volume = 0;
    record->length = length;
    memcpy(record->path, text, (size_t)length);
    record->path[length] = 0;
    DisposeHandle(alias);
    return noErr;
}

PLUGIN_API OSErr PIAPI UtilWritePlatformFilePathDescriptor(DescriptorAccess* access, int32 token, OSType key,
                                                           const PIFilePathRecord* record)
{
    WriteDescriptorProcs* writer = access ? access->DescriptorWriter : nullptr;
    if (!writer || !writer->putAliasProc || !record)
        return filterBadParameters;
    const int32 length = (int32)strnlen(record->path, sizeof record->path);
    if (length > 255)
        return filterBadParameters;
    Handle alias = NewHandle(length + 1);
    if (!alias)
        return memFullErr;
    memcpy(*alias, record->path, (size_t)length);
    (*alias)[length] = 0;
    const OSErr err = writer->putAliasProc(token, key, alias);
    DisposeHandle(alias);
    return err;
}
