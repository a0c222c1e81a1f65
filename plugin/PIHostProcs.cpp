// The wrappers of the host's handle and buffer procedures: the host's own
// when it offers them, else this library's handles and buffers. No Win32,
// so the native build uses the same wrappers.
#include "plugin/HostProcs.h"

PLUGIN_API int32 PIAPI HostGetHandleSize(HandleProcs* procs, Handle h)
{
    if (procs && procs->numHandleProcs >= 3 && procs->getSizeProc)
        return procs->getSizeProc(h);
    return GetHandleSize(h);
}

PLUGIN_API void PIAPI HostDisposeHandle(HandleProcs* procs, Handle h)
{
    if (!h)
        return;
    if (procs && procs->numHandleProcs >= 2 && procs->disposeProc)
        procs->disposeProc(h);
    else
        DisposeHandle(h);
}

bool BufferProcsUsable(const BufferProcs* procs)
{
    return procs && procs->bufferProcsVersion == 2 && procs->numBufferProcs > 4 && procs->allocateProc &&
           procs->lockProc && procs->unlockProc && procs->freeProc && procs->spaceProc;
}

// Without usable host buffer procedures the buffers come from this library,
// consistently for allocate, lock, unlock and free.
PLUGIN_API OSErr PIAPI HostAllocateBuffer(BufferProcs* procs, int32 size, BufferID* buffer)
{
    if (!buffer)
        return filterBadParameters;
    *buffer = nullptr;
    if (BufferProcsUsable(procs))
        return procs->allocateProc(size, buffer);
    Ptr p = WAllocBuffer(size);
    if (!p)
        return memFullErr;
    *buffer = p;
    return noErr;
}

PLUGIN_API Ptr PIAPI HostLockBuffer(BufferProcs* procs, BufferID buffer, Boolean moveHigh)
{
    if (!buffer)
        return nullptr;
    if (BufferProcsUsable(procs))
        return procs->lockProc(buffer, moveHigh);
    return (Ptr)buffer;
}

PLUGIN_API void PIAPI HostUnlockBuffer(BufferProcs* procs, BufferID buffer)
{
    if (buffer && BufferProcsUsable(procs))
        procs->unlockProc(buffer);
}

PLUGIN_API void PIAPI HostFreeBuffer(BufferProcs* procs, BufferID buffer)
{
    if (!buffer)
        return;
    if (BufferProcsUsable(procs))
        procs->freeProc(buffer);
    else
        WFreeBuffer((Ptr)buffer);
}
