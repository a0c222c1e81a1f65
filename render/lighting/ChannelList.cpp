// The texture list of the lighting dialog: "None" and the host's channels,
// by the host properties 'nuch' (how many) and 'nmch' (each one's name).

#include <windows.h>

#include "render/lighting/LightingDialog.h"
#include "hostapi/SupportLibrary.h"

namespace {

constexpr int32 kNameBytesMax = 255;   // a length-prefixed name

// Writes count only on success, so the caller has to give it a starting value.
OSErr CountChannels(FilterRecord* record, int32* count)
{
    PropertyProcs* procs = record ? record->PropertyProcs : nullptr;
    if (!procs || !procs->getPropertyProc)
        return errPlugInHostInsufficient;
    int32 simple = 0;
    Handle complex = nullptr;
    const OSErr error = procs->getPropertyProc(kHostSignature, propNumberOfChannels, 0, &simple, &complex);
    // Disposed before the error is looked at, so a handle that comes back with an error is
    // released too.
    if (complex)
        HostDisposeHandle(record->HandleProcs, complex);
    if (error != noErr)
        return error;
    // 0x10003 counts as 3 channels; 0xFFFF becomes -1 and so counts as none.
    const int16 channels = (int16)simple;   // the value's low 16 bits
    *count = channels > 0 ? channels : 0;
    return noErr;
}

// The name of channel index as a length-prefixed string (name[0] bytes
// follow), zero-terminated after them as well.
OSErr GetChannelName(FilterRecord* record, int32 index, unsigned char name[kNameBytesMax + 2])
{
    // Emptied first, so name is a valid empty string on every error return.
    name[0] = 0;
    name[1] = 0;
    PropertyProcs* procs = record ? record->PropertyProcs : nullptr;
    if (!procs || !procs->getPropertyProc)
        return errPlugInHostInsufficient;
    int32 simple = 0;
    Handle complex = nullptr;
    const OSErr error = procs->getPropertyProc(kHostSignature, propChannelName, index, &simple, &complex);
    if (error != noErr) {
        if (complex)
            HostDisposeHandle(record->HandleProcs, complex);
        return error;
    }
    if (!complex)
        return errPlugInHostInsufficient;
    int32 size = HostGetHandleSize(record->HandleProcs, complex);
    // The cut keeps the length within one byte and the text within the buffer: 1 length byte + 255
    // + 1 zero = 257.
    if (size > kNameBytesMax)
        size = kNameBytesMax;
    // A negative size or an empty handle gives an empty name, not an error.
    if (size < 0 || !*complex)
        size = 0;
    for (int32 i = 0; i < size; ++i)
        name[1 + i] = (unsigned char)(*complex)[i];
    name[0] = (unsigned char)size;
    name[1 + size] = 0;
    HostDisposeHandle(record->HandleProcs, complex);
    return noErr;
}

}  // namespace

// "None" is entry 0, so host channel i sits at entry i + 1, and the list index serves directly as
// the texture channel number.
OSErr FillChannelList(void* dialog, int comboId, LightSet* set)
{
    HWND window = (HWND)dialog;
    SendDlgItemMessageA(window, comboId, CB_RESETCONTENT, 0, 0);
    char none[64] = {};
    LoadStringA(LightingInstance(), strNone, none, sizeof none);
    SendDlgItemMessageA(window, comboId, CB_ADDSTRING, 0, (LPARAM)none);
    FilterRecord* record = set->filterRecord;
    int32 count = 0;
    OSErr error = CountChannels(record, &count);
    // The first failing name ends the loop; entries added so far stay in the list, but none is
    // selected.
    for (int32 i = 0; error == noErr && i < count; ++i) {
        unsigned char name[kNameBytesMax + 2];
        error = GetChannelName(record, i, name);
        if (error == noErr)
            SendDlgItemMessageA(window, comboId, CB_ADDSTRING, 0, (LPARAM)(name + 1));
    }
    if (error != noErr)
        return error;
    SendDlgItemMessageA(window, comboId, CB_SETCURSEL, 0, 0);
    return noErr;
}
