// Scripting parameters of the GIF export (class 'GF89'): read in
// PrepareExport, written at finish after an export without error. A value
// outside what the dialog would allow is a refused key: the dialog opens.

#include <string.h>

#include "hostapi/SupportLibrary.h"
#include "exporters/indexedexport/GifExportJob.h"
#include "exporters/indexedexport/PaletteFiles.h"

namespace indexedexport {

namespace {

// Reading and writing share these codes, so changing one makes already recorded scripts unreadable
// for that key.
constexpr OSType keyMode = FourCC("GFCS"), enumIndexed = FourCC("GFCI"), enumRgb = FourCC("GFRG");
constexpr OSType keyInterlace = FourCC("GFIT"), enumNormal = FourCC("GFNI"), enumInterlaced = FourCC("GFIN");
constexpr OSType keyPalette = FourCC("GFPL"), enumExact = FourCC("GFPE"), enumAdaptive = FourCC("GFPA"),
                 enumSystem = FourCC("GFPS"), enumFromFile = FourCC("GFPO");
constexpr OSType keyPaletteFile = FourCC("GFPF");
constexpr OSType keyPaletteFileKind = FourCC("GFPT"), enumSwatches = FourCC("GFCF"),
                 enumColourTable = FourCC("GFCT"), enumRiff = FourCC("GFMS");
constexpr OSType keyColourCount = FourCC("GFCL");
constexpr OSType keyBestMatch = FourCC("GFBM");
constexpr OSType keyExportCaption = FourCC("GFEC");
constexpr OSType keyRed = FourCC("GFTR"), keyGreen = FourCC("GFTG"), keyBlue = FourCC("GFTB");
constexpr OSType keyMaskChannel = FourCC("GFMI");
constexpr OSType keyMaskInverted = FourCC("GFMV");
constexpr OSType keyTransparencyColour = FourCC("GFTC"), classRgbColour = FourCC("RGBC");
// The trailing spaces belong to the codes, which are always four characters.
constexpr OSType keyColourRed = FourCC("Rd  "), keyColourGreen = FourCC("Grn "), keyColourBlue = FourCC("Bl  ");
constexpr OSType keyOutput = FourCC("In  ");

// Being non-zero, a refusal ends the key loop in ReadParameters just like a host error and is left
// in job.error.
constexpr int16 kRefused = -1;

void FreeHostHandle(HandleProcs* procs, Handle handle)
{
    // Accepts a null handle, so callers can release without checking whether a get or close call
    // really filled it in.
    if (handle && procs && procs->disposeProc)
        procs->disposeProc(handle);
}

// The path in an alias handle, at most 255 characters.
void AliasText(HandleProcs* procs, Handle alias, char out[256])
{
    // Set first, so that an early return leaves an empty string, which the keyOutput case reads as
    // no path.
    out[0] = 0;
    if (!alias || !procs || !procs->lockProc)
        return;
    // Without a size procedure the size counts as 0 and the path comes out empty, since the text
    // must not be read past an unknown end.
    const int32 size = procs->getSizeProc ? procs->getSizeProc(alias) : 0;
    const char* text = reinterpret_cast<const char*>(procs->lockProc(alias, 0));
    int32 length = 0;
    // The text need not end in a zero byte: the scan stops at one, at the handle's size or at the
    // length limit, whichever comes first.
    while (text && length < size && length < kMaxPathBytes && text[length])
        ++length;
    if (text)
        memcpy(out, text, length);
    out[length] = 0;
    if (procs->unlockProc)
        procs->unlockProc(alias);
}

Handle AliasHandle(HandleProcs* procs, const char* path)
{
    if (!procs || !procs->newProc || !procs->lockProc)
        return nullptr;
    const int32 length = static_cast<int32>(strlen(path));
    // The handle holds the plain path and its zero byte, the form AliasText reads back: a path of
    // 5 characters takes 6 bytes. The caller disposes of it.
    Handle handle = procs->newProc(length + 1);
    if (!handle)
        return nullptr;
    memcpy(procs->lockProc(handle, 0), path, length + 1);
    if (procs->unlockProc)
        procs->unlockProc(handle);
    return handle;
}

// Reads a nested colour object into colour. Channels are written as their keys arrive, so a
// missing key keeps the old value and a later error does not undo earlier channels. The object
// handle is disposed of on every way out.
int16 ReadColourObject(ReadDescriptorProcs* reader, HandleProcs* procs, PIReadDescriptor token, uint8 colour[3])
{
    OSType classCode = 0;
    PIDescriptorHandle object = nullptr;
    int16 result = reader->getObjectProc(token, &classCode, &object);
    if (result != noErr) {
        FreeHostHandle(procs, object);
        return result;
    }
    const PIReadDescriptor nested = object ? reader->openReadDescriptorProc(object, nullptr) : 0;
    if (!nested) {
        FreeHostHandle(procs, object);
        return memFullErr;
    }
    OSType key = 0, type = 0;
    int32 flags = 0;
    while (result == noErr && reader->getKeyProc(nested, &key, &type, &flags)) {
        // Keys may come in any order; an unknown one is passed over without an error.
        const int channel = key == keyColourRed ? 0 : key == keyColourGreen ? 1 : key == keyColourBlue ? 2 : -1;
        if (channel < 0)
            continue;
        double value = 0.0;
        result = reader->getFloatProc(nested, &value);
        if (result == noErr)
            colour[channel] = ScriptedChannel(value);
    }
    // The nested reader is closed even after an error, and before the handle it reads from is
    // disposed of. The first error wins over one from closing.
    const int16 closed = reader->closeReadDescriptorProc(nested);
    FreeHostHandle(procs, object);
    return result != noErr ? result : closed;
}

// One key: noErr taken, kRefused, or the host's error.
int16 ReadKey(GifExportJob& job, ReadDescriptorProcs* reader, PIReadDescriptor token, OSType key, bool& taken)
{
    ExportModuleRecord* record = job.record;
    HandleProcs* procs = record->HandleProcs;
    // Exactly one of rgb and indexed is set, and IsRgb decides which cast is valid. A key that
    // belongs to the other kind of job is refused through its null pointer.
    RgbGifExportJob* rgb = job.IsRgb() ? static_cast<RgbGifExportJob*>(&job) : nullptr;
    IndexedGifExportJob* indexed = rgb ? nullptr : static_cast<IndexedGifExportJob*>(&job);
    OSType code = 0;
    int32 value = 0;
    Boolean flag = 0;
    Handle alias = nullptr;
    int16 result = noErr;
    // Assumed for all known keys; only the default case takes it back. A refused key also leaves
    // it true, so the caller has to look at the error too.
    taken = true;
    switch (key) {
    case keyMode:
        if ((result = reader->getEnumeratedProc(token, &code)) != noErr)
            return result;
        // Nothing is stored: the mode only has to match the kind of job at hand, so a script
        // recorded for RGB is refused on an indexed image.
        return code == (rgb ? enumRgb : enumIndexed) ? static_cast<int16>(noErr) : kRefused;
    case keyInterlace:
        // Any code other than enumInterlaced means not interlaced; unlike the palette kinds, an
        // unknown one is not refused.
        if ((result = reader->getEnumeratedProc(token, &code)) == noErr)
            job.interlace = code == enumInterlaced;
        return result;
    case keyPalette:
        if (!rgb)
            return kRefused;
        if ((result = reader->getEnumeratedProc(token, &code)) != noErr)
            return result;
        if (code == enumExact) {
            // An exact palette depends on the image being exported, so a script can ask for one
            // that this image does not allow.
            if (!rgb->exactUsable())
                return kRefused;
            rgb->paletteKind = kPaletteExact;
        } else if (code == enumAdaptive) {
            rgb->paletteKind = kPaletteAdaptive;
        } else if (code == enumSystem) {
            rgb->paletteKind = kPaletteSystem;
        } else if (code == enumFromFile) {
            rgb->paletteKind = kPaletteFromFile;
        } else {
            return kRefused;
        }
        return noErr;
    case keyPaletteFile:
        if (!rgb)
            return kRefused;
        result = reader->getAliasProc(token, &alias);
        if (result == noErr)
            AliasText(procs, alias, rgb->paletteFile);
        FreeHostHandle(procs, alias);
        return result;
    case keyPaletteFileKind:
        if (!rgb)
            return kRefused;
        if ((result = reader->getEnumeratedProc(token, &code)) != noErr)
            return result;
        // Scripts use their own codes for the file kinds; the job stores the constants that
        // ReadPaletteFromSource expects.
        if (code == enumSwatches)
            rgb->paletteFileKind = kPaletteSwatches;
        else if (code == enumColourTable)
            rgb->paletteFileKind = kPaletteColourTable;
        else if (code == enumRiff)
            rgb->paletteFileKind = kPaletteRiff;
        else
            return kRefused;
        return noErr;
    case keyColourCount:
        if (!rgb)
            return kRefused;
        if ((result = reader->getIntegerProc(token, &value)) != noErr)
            return result;
        // The permitted range depends on whether the image has transparency. A refused count
        // leaves requestedCount as it was.
        if (!ValidColourCount(value, record->TransparencyPresent != 0))
            return kRefused;
        rgb->requestedCount = value;
        return noErr;
    case keyBestMatch:
        if (!rgb)
            return kRefused;
        if ((result = reader->getBooleanProc(token, &flag)) == noErr)
            rgb->bestMatch = flag != 0;
        return result;
    case keyMaskChannel:
        if (!indexed)
            return kRefused;
        if ((result = reader->getIntegerProc(token, &value)) != noErr)
            return result;
        // Scripts number channels from 1 and the job from 0, so a scripted 4 is tested and stored
        // as 3. WriteParameters adds the 1 back.
        if (!ValidMaskChannel(value - 1, record->PlaneCount))
            return kRefused;
        indexed->maskChannel = value - 1;
        return noErr;
    case keyMaskInverted:
        if (!indexed)
            return kRefused;
        if ((result = reader->getBooleanProc(token, &flag)) == noErr)
            indexed->maskInverted = flag != 0;
        return result;
    case keyExportCaption:
        if ((result = reader->getBooleanProc(token, &flag)) == noErr)
            job.exportCaption = flag != 0;
        return result;
    case keyRed:
    case keyGreen:
    case keyBlue:
        // Only the low byte is kept: 255 stays 255 and 256 becomes 0. These three keys and
        // keyTransparencyColour fill the same colour, so the later one in the descriptor wins;
        // WriteParameters records just the object form.
        if ((result = reader->getIntegerProc(token, &value)) == noErr)
            job.transparencyColour[key == keyRed ? 0 : key == keyGreen ? 1 : 2] = static_cast<uint8>(value & 255);
        return result;
    case keyTransparencyColour:
        return ReadColourObject(reader, procs, token, job.transparencyColour);
    case keyOutput:
        result = reader->getAliasProc(token, &alias);
        if (result == noErr) {
            AliasText(procs, alias, job.scriptedPathText);
            // An empty path does not count as a scripted one, though the key itself is still
            // taken.
            job.scriptedPath = job.scriptedPathText[0] != 0;
        }
        FreeHostHandle(procs, alias);
        return result;
    default:
        // An unknown key is no error, but it does not count as a parameter either.
        taken = false;
        return noErr;
    }
}

}  // namespace

// Answers true only when at least one key was taken and nothing failed. False with job.error at 0
// means there was nothing to play back; otherwise job.error holds the refusal or the host's error.
bool ReadParameters(GifExportJob& job)
{
    DescriptorAccess* access = job.record->DescriptorAccess;
    if (!access || !access->DescriptorHandle || !access->DescriptorReader)
        return false;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    const PIReadDescriptor token = reader->openReadDescriptorProc(access->DescriptorHandle, nullptr);
    if (!token) {
        job.error = memFullErr;
        return false;
    }
    int16 error = noErr;
    bool anyTaken = false;
    // In play mode 1 the keys are left unread, so the answer is false, yet the descriptor is still
    // closed and disposed of below.
    if (access->DescriptorPlayMode != 1) {
        OSType key = 0, type = 0;
        int32 flags = 0;
        // The first refusal or error ends the loop. Values from earlier keys stay in the job.
        while (error == noErr && reader->getKeyProc(token, &key, &type, &flags)) {
            bool taken = false;
            error = ReadKey(job, reader, token, key, taken);
            anyTaken = anyTaken || (taken && error == noErr);
        }
    }
    const int16 closed = reader->closeReadDescriptorProc(token);
    if (error == noErr)
        error = closed;
    // The handle is used up here, also after an error; clearing the field keeps anyone from
    // disposing of it twice.
    FreeHostHandle(job.record->HandleProcs, access->DescriptorHandle);
    access->DescriptorHandle = nullptr;
    job.error = error;
    return anyTaken && error == noErr;
}

// Records the job's settings as a descriptor that a later run can read with ReadParameters. A host
// without a writer is not an error. The first failure is kept in result, which the helpers below
// share and test, so later puts do nothing while closing and handing over still happen.
int16 WriteParameters(GifExportJob& job)
{
    DescriptorAccess* access = job.record->DescriptorAccess;
    if (!access || !access->DescriptorWriter)
        return noErr;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    HandleProcs* procs = job.record->HandleProcs;
    const PIWriteDescriptor token = writer->openWriteDescriptorProc();
    if (!token)
        return memFullErr;
    access->DescriptorRecordMode = 0;
    int16 result = noErr;
    // The key is passed twice because it also serves as the type of the enumeration.
    auto putEnum = [&](OSType key, OSType value) {
        if (result == noErr)
            result = writer->putEnumeratedProc(token, key, key, value);
    };
    auto putAlias = [&](OSType key, const char* path) {
        if (result != noErr)
            return;
        Handle alias = AliasHandle(procs, path);
        if (!alias) {
            result = memFullErr;
            return;
        }
        // The handle is made for this one call and disposed of right after it, whether or not the
        // put succeeded.
        result = writer->putAliasProc(token, key, alias);
        FreeHostHandle(procs, alias);
    };
    auto putColour = [&](const uint8 colour[3]) {
        if (result != noErr)
            return;
        const PIWriteDescriptor nested = writer->openWriteDescriptorProc();
        if (!nested) {
            result = memFullErr;
            return;
        }
        const OSType keys[3] = {keyColourRed, keyColourGreen, keyColourBlue};
        for (int i = 0; i < 3 && result == noErr; ++i) {
            // putFloatProc takes an address, so the byte needs a double of its own to point to.
            const double value = colour[i];
            result = writer->putFloatProc(nested, keys[i], &value);
        }
        PIDescriptorHandle object = nullptr;
        // Closed even when a channel failed, so the nested descriptor is not left open; the object
        // it yields is then put only if all went well.
        const int16 closed = writer->closeWriteDescriptorProc(nested, &object);
        if (result == noErr)
            result = closed;
        if (result == noErr)
            result = writer->putObjectProc(token, keyTransparencyColour, classRgbColour, object);
        FreeHostHandle(procs, object);
    };

    if (job.IsRgb()) {
        RgbGifExportJob& rgb = static_cast<RgbGifExportJob&>(job);
        putEnum(keyMode, enumRgb);
        putEnum(keyInterlace, job.interlace ? enumInterlaced : enumNormal);
        switch (rgb.paletteKind) {
        case kPaletteExact: putEnum(keyPalette, enumExact); break;
        case kPaletteAdaptive: putEnum(keyPalette, enumAdaptive); break;
        case kPaletteSystem: putEnum(keyPalette, enumSystem); break;
        // Only a palette from a file needs a path and a file kind. A kind that is neither swatches
        // nor RIFF is recorded as a colour table, the same fallback ReadPaletteFromSource uses.
        default:
            putEnum(keyPalette, enumFromFile);
            putAlias(keyPaletteFile, rgb.paletteFile);
            putEnum(keyPaletteFileKind, rgb.paletteFileKind == kPaletteSwatches ? enumSwatches
                                        : rgb.paletteFileKind == kPaletteRiff   ? enumRiff
                                                                                : enumColourTable);
            break;
        }
        // The exact palette has no requested count, so none is recorded for it.
        if (rgb.paletteKind != kPaletteExact && result == noErr)
            result = writer->putIntegerProc(token, keyColourCount, rgb.requestedCount);
        // Best match is recorded only for the two palettes that are given from outside the image.
        if ((rgb.paletteKind == kPaletteSystem || rgb.paletteKind == kPaletteFromFile) && result == noErr)
            result = writer->putBooleanProc(token, keyBestMatch, rgb.bestMatch);
        if (job.record->TransparencyPresent)
            putColour(job.transparencyColour);
    } else {
        IndexedGifExportJob& indexed = static_cast<IndexedGifExportJob&>(job);
        putEnum(keyMode, enumIndexed);
        putEnum(keyInterlace, job.interlace ? enumInterlaced : enumNormal);
        // Without a mask in force and a transparent index there is no colour to record, and a
        // negative index would read before the palette. The palette is planar: index 5 takes bytes
        // 5, 261 and 517.
        if (indexed.maskInForce && job.transparentIndex >= 0) {
            const uint8 colour[3] = {job.palette[job.transparentIndex], job.palette[256 + job.transparentIndex],
                                     job.palette[512 + job.transparentIndex]};
            putColour(colour);
            if (result == noErr)
                result = writer->putIntegerProc(token, keyMaskChannel, indexed.maskChannel + 1);
            if (result == noErr)
                result = writer->putBooleanProc(token, keyMaskInverted, indexed.maskInverted);
        }
    }
    if (result == noErr)
        result = writer->putBooleanProc(token, keyExportCaption, job.exportCaption);
    char path[256];
    // Both job kinds end with the caption flag and the output path, which the keyOutput case turns
    // back into scriptedPath.
    job.RecordedPath(path);
    putAlias(keyOutput, path);

    // The old descriptor goes before the new one takes its field, or its handle would be lost.
    FreeHostHandle(procs, access->DescriptorHandle);
    access->DescriptorHandle = nullptr;
    PIDescriptorHandle written = nullptr;
    const int16 closed = writer->closeWriteDescriptorProc(token, &written);
    // The record now owns the new handle, so it is not disposed of here. This happens after a
    // failed put as well, with the error reported by the return value.
    access->DescriptorHandle = written;
    return result != noErr ? result : closed;
}

}  // namespace indexedexport
