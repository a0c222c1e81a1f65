// Event LghE: the surface settings, the ambient colour, the texture channel,
// the preview geometry and the list of lights, read in the start selector
// and written in the finish selector.

#include "render/lighting/Parameters.h"

#include "render/lighting/Lighting.h"

namespace {

// Levels run from 0 to 256 inclusive, so there are 257 of them and 128 is the exact middle.
constexpr int32 kLevelMax = 256;
constexpr int32 kScaleSigned = 200;    // -100..100
constexpr int32 kScalePercent = 100;   // 0..100

// Null while the set has no filter record; the callers below hand the result straight to
// HostDisposeHandle.
HandleProcs* HandleProcsOf(const LightSet* set)
{
    return set->filterRecord ? set->filterRecord->HandleProcs : nullptr;
}

// The integer division drops the fraction before 100 is taken off, so the signed scale rounds
// downwards on both sides of zero: level 127 gives 25400 / 256 = 99, hence -1, while 128 gives 0
// and 256 gives 100. On the percent scale 128 gives 50. ScriptToLevel searches this same function,
// so a change here moves both directions together.
int32 LevelValue(int32 level, int32 scale)
{
    const int32 value = level * scale / kLevelMax;
    return scale == kScaleSigned ? value - 100 : value;
}

// Script components run 0..255 and the set holds 16 bits, hence the factor 256: 255 becomes 65280,
// not 65535. The negated comparison also sends a NaN to 0, which keeps it away from the integer
// cast.
uint16 ComponentFromScript(double value)
{
    const double scaled = value * 256.0;
    // Out-of-range components are held to the 16-bit range, not wrapped.
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 65535.0)
        return 65535;
    return (uint16)(int32)scaled;
}

// The element just announced by ReadKey as a nested descriptor: opens it,
// hands its reader to read, closes it and frees the element's handle.
// Gives the first error of the three.
template <class ReadMembers>
OSErr ReadNestedObject(DescriptorAccess* access, int32 token, const LightSet* set, ReadMembers read)
{
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType classCode = 0;
    PIDescriptorHandle element = nullptr;
    OSErr error = reader->getObjectProc(token, &classCode, &element);
    // A handle may have been delivered along with the error, so it is freed before leaving.
    if (error != noErr) {
        if (element)
            HostDisposeHandle(HandleProcsOf(set), element);
        return error;
    }
    if (!element)
        return noErr;
    // A zero token means nothing was opened: the members are not read and nothing is closed, but
    // the element's handle must still be freed below.
    const int32 nested = reader->openReadDescriptorProc(element, nullptr);
    if (nested) {
        error = read(nested);
        // The close runs even after a failed read, and its error counts only when the read had
        // none, so the earlier cause is the one reported.
        const OSErr closed = reader->closeReadDescriptorProc(nested);
        if (error == noErr)
            error = closed;
    }
    HostDisposeHandle(HandleProcsOf(set), element);
    return error;
}

// Components the descriptor lacks keep the value already in color, and those read before an error
// stay stored.
OSErr ReadColorObject(DescriptorAccess* access, int32 token, const LightSet* set, uint16 color[3])
{
    ReadDescriptorProcs* reader = access->DescriptorReader;
    return ReadNestedObject(access, token, set, [&](int32 nested) -> OSErr {
        OSType key = 0, type = 0;
        while (reader->getKeyProc(nested, &key, &type, nullptr)) {
            const int component = key == keyRed ? 0 : key == keyGreen ? 1 : key == keyBlue ? 2 : -1;
            // Keys other than the three components are passed over without fetching their value.
            if (component < 0)
                continue;
            double value = 0.0;
            if (const OSErr error = reader->getFloatProc(nested, &value))
                return error;
            color[component] = ComponentFromScript(value);
        }
        return noErr;
    });
}

OSErr ReadPoint(DescriptorAccess* access, int32 token, ShortPoint* point)
{
    double h = 0.0, v = 0.0;
    const OSErr error = UtilReadPointDescriptor(access, token, &h, &v);
    if (error == noErr) {
        // Each coordinate is kept to 16 bits, as the work area holds it.
        point->x = (int16)(int32)h;
        point->y = (int16)(int32)v;
    }
    return error;
}

// Fills one slot of the set's light array in place. Keys may come in any order, and a field
// without a key keeps what the slot held before; that matters for focus, which WriteLight stores
// for spots only.
OSErr ReadLight(DescriptorAccess* access, int32 token, LightSet* set, Light* light)
{
    ReadDescriptorProcs* reader = access->DescriptorReader;
    return ReadNestedObject(access, token, set, [&](int32 nested) -> OSErr {
        light->owner = set;
        InvalidateLight(light);
        // A light whose event has no on key counts as lit. That is why the keyOn case below acts
        // only on a false flag.
        light->on = 1;
        OSType key = 0, type = 0;
        OSErr error = noErr;
        while (error == noErr && reader->getKeyProc(nested, &key, &type, nullptr)) {
            int32 value = 0;
            Boolean flag = 0;
            OSType code = 0;
            switch (key) {
            case keyColor:
                error = ReadColorObject(access, nested, set, light->color);
                break;
            case keyOn:
                if ((error = reader->getBooleanProc(nested, &flag)) == noErr && !flag)
                    SetLightOn(light, 0);
                break;
            case keyFocus:
                // Focus is stored as the plain level 0..256, unlike intensity below, which is
                // stored as level - 127.
                if ((error = reader->getIntegerProc(nested, &value)) == noErr)
                    light->focus = (int16)ScriptToLevel(value, kScaleSigned);
                break;
            case keyIntensity:
                // The shift gives -127..129. Script value 0 finds level 128 and is stored as 1,
                // which SignedLevelToScript turns back into 0.
                if ((error = reader->getIntegerProc(nested, &value)) == noErr)
                    light->intensity = (int16)(ScriptToLevel(value, kScaleSigned) - 127);
                break;
            case keyLightType:
                // A code that is neither directional nor omni becomes Spot. The kind is stored
                // directly because SetLightKind would also adjust a spot's axes, and the vectors
                // may not have been read yet.
                if ((error = reader->getEnumeratedProc(nested, &code)) == noErr)
                    light->kind = code == enumDirectional ? Directional : code == enumOmni ? Omni : Spot;
                break;
            case keyPosition:
                error = ReadPoint(access, nested, &light->position);
                break;
            case keyVector0:
                error = ReadPoint(access, nested, &light->vector0);
                break;
            case keyVector1:
                error = ReadPoint(access, nested, &light->vector1);
                break;
            case keyRadius:
                if ((error = reader->getPinnedIntegerProc(nested, kRadiusMin, kRadiusMax, &value)) == noErr)
                    light->radius = (int16)value;
                break;
            default:
                // This continues the while loop, not the switch, so an unknown key skips the
                // invalidation below.
                continue;
            }
            // Reached after each known key, even one whose read failed, because the light may have
            // been partly changed by then.
            InvalidateLight(light);
        }
        return error;
    });
}

// The list announced by ReadKey: at most 16 lights are taken, the further
// elements are read and dropped.
OSErr ReadLightList(DescriptorAccess* access, int32 token, LightSet* set)
{
    ReadDescriptorProcs* reader = access->DescriptorReader;
    uint32 count = 0;
    if (const OSErr error = reader->getCountProc(token, &count))
        return error;
    // The limit is applied to the 32-bit count before narrowing; a count of 65537 would otherwise
    // wrap to 1. With 20 lights announced, lightCount is 16 and elements 16..19 go through the
    // dropping branch. The count is stored before the elements are read, so it stands even if one
    // of them fails.
    set->lightCount = (uint16)(count < (uint32)kMaxLights ? count : (uint32)kMaxLights);
    for (uint32 i = 0; i < count; ++i) {
        // The extra element still has to be taken from the reader and its handle freed, so it goes
        // through ReadNestedObject with a callback that reads nothing.
        if (i >= (uint32)kMaxLights) {
            if (const OSErr error = ReadNestedObject(access, token, set, [](int32) -> OSErr { return noErr; }))
                return error;
            continue;
        }
        // These two caches belong to the whole set, not to one light, so InvalidateLight on the
        // light alone is not relied on for them.
        set->caches[cacheDiffuse].valid = 0;
        set->caches[cacheSpecular].valid = 0;
        if (const OSErr error = ReadLight(access, token, set, &set->lights[i]))
            return error;
        BuildCircleTable(set);
    }
    return noErr;
}

// For fields held as plain levels 0..256. Those held as level - 127 go through SignedLevelToScript
// instead.
OSErr WriteLevel(WriteDescriptorProcs* writer, int32 token, OSType key, int32 level)
{
    return writer->putIntegerProc(token, key, LevelToScript(level, kScaleSigned));
}

// A fresh descriptor filled by write, put under key as an object of
// classCode; its handle is freed whatever happens.
template <class WriteMembers>
OSErr WriteNestedObject(WriteDescriptorProcs* writer, int32 token, OSType key, OSType classCode,
                        const LightSet* set, WriteMembers write)
{
    const int32 nested = writer->openWriteDescriptorProc();
    if (!nested)
        return memFullErr;
    OSErr error = write(nested);
    PIDescriptorHandle element = nullptr;
    // Closing comes even after a failed write: it ends the descriptor opened above and hands over
    // the handle that has to be freed. The write's own error keeps precedence.
    const OSErr closed = writer->closeWriteDescriptorProc(nested, &element);
    if (error == noErr)
        error = closed;
    // The object is put only when both filling and closing succeeded, so a half-written one never
    // reaches the parent descriptor.
    if (error == noErr)
        error = writer->putObjectProc(token, key, classCode, element);
    if (element)
        HostDisposeHandle(HandleProcsOf(set), element);
    return error;
}

OSErr WriteColorObject(WriteDescriptorProcs* writer, int32 token, OSType key, const uint16 color[3],
                       const LightSet* set)
{
    return WriteNestedObject(writer, token, key, classColor, set, [&](int32 nested) -> OSErr {
        const OSType keys[3] = {keyRed, keyGreen, keyBlue};
        for (int c = 0; c < 3; ++c) {
            // The integer division keeps the high byte only, giving whole numbers 0..255. A
            // component of 65535 is written as 255 and reads back as 65280; from then on the value
            // is stable.
            const double value = (double)(color[c] / 256);
            if (const OSErr error = writer->putFloatProc(nested, keys[c], &value))
                return error;
        }
        return noErr;
    });
}

// Each light is put under the same key, keyLights, and so becomes the next element of the list
// whose count WriteLightingParams has announced.
OSErr WriteLight(DescriptorAccess* access, int32 token, const Light& light, const LightSet* set)
{
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    return WriteNestedObject(writer, token, keyLights, classLight, set, [&](int32 nested) -> OSErr {
        OSErr error = WriteColorObject(writer, nested, keyColor, light.color, set);
        if (error == noErr)
            error = writer->putBooleanProc(nested, keyOn, light.on ? 1 : 0);
        // Only spots carry a focus; the vectors and the radius are written for every kind.
        if (error == noErr && light.kind == Spot)
            error = WriteLevel(writer, nested, keyFocus, light.focus);
        if (error == noErr)
            error = writer->putIntegerProc(nested, keyIntensity, SignedLevelToScript(light.intensity));
        if (error == noErr) {
            const OSType kind = light.kind == Directional ? enumDirectional : light.kind == Omni ? enumOmni : enumSpot;
            error = writer->putEnumeratedProc(nested, keyLightType, enumLightType, kind);
        }
        if (error == noErr)
            error = UtilWritePointDescriptor(access, nested, keyPosition, light.position.x, light.position.y);
        if (error == noErr)
            error = UtilWritePointDescriptor(access, nested, keyVector0, light.vector0.x, light.vector0.y);
        if (error == noErr)
            error = UtilWritePointDescriptor(access, nested, keyVector1, light.vector1.x, light.vector1.y);
        if (error == noErr)
            error = writer->putIntegerProc(nested, keyRadius, light.radius);
        return error;
    });
}

}  // namespace

int32 LevelToScript(int32 level, int32 scale) { return LevelValue(level, scale); }

// Same result as LevelValue for level value + 127, since 127 * 200 = 25400. A stored 0 gives 99 -
// 100 = -1, a stored 1 gives 0, and the ends -127 and 129 give -100 and 100.
int32 SignedLevelToScript(int32 value) { return (value * 200 + 25400) / 256 - 100; }

// Inverse of LevelValue by search. Several levels can share one script value, so the pick is the
// one nearest the middle on the signed scale: -50 is given by levels 64 and 65, and 65 is taken.
// Every script value in range survives a round trip, while a level may move by one. Values beyond
// the scale end at 256 or 0.
int32 ScriptToLevel(int32 ext, int32 scale)
{
    if (ext >= 0) {
        // Upward search for the smallest level that reaches ext: 50 on the signed scale gives 192,
        // as 192 * 200 / 256 - 100 = 50.
        for (int32 v = 0; v <= kLevelMax; ++v)
            if (LevelValue(v, scale) >= ext)
                return v;
        return kLevelMax;
    }
    // Downward search for the largest level not above ext: -1 gives 127. On the percent scale no
    // level is negative, so a negative ext falls through to 0.
    for (int32 v = kLevelMax; v >= 0; --v)
        if (LevelValue(v, scale) <= ext)
            return v;
    return 0;
}

// Reads whatever keys the event holds, in any order, into the live set; settings without a key
// stay as they are. A failing key stops the loop, but what was read before it remains in the set.
Boolean PIAPI ReadLightingParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    LightSet* set = (LightSet*)globals;
    ReadDescriptorProcs* reader = access->DescriptorReader;
    OSType key = 0, type = 0;
    // *result must be noErr on entry, otherwise no key is read and the call ends as a failure.
    while (*result == noErr && reader->getKeyProc(*token, &key, &type, nullptr)) {
        int32 value = 0;
        Boolean flag = 0;
        OSErr error = noErr;
        switch (key) {
        case keyGloss:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->gloss = (int16)ScriptToLevel(value, kScaleSigned);
            break;
        case keyMaterial:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->material = (int16)ScriptToLevel(value, kScaleSigned);
            break;
        case keyExposure:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->exposure = (int16)ScriptToLevel(value, kScaleSigned);
            break;
        case keyAmbience:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->ambience = (int16)(ScriptToLevel(value, kScaleSigned) - 127);
            break;
        case keyAmbientColor:
            error = ReadColorObject(access, *token, set, set->ambientColor);
            break;
        case keyCurrentLight:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->currentLight = (uint16)value;
            break;
        case keyBumpChannel:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                SetTextureChannel(set, (int16)value);
            break;
        case keyWhiteIsHigh:
            if ((error = reader->getBooleanProc(*token, &flag)) == noErr)
                SetWhiteIsHigh(set, flag ? 1 : 0);
            break;
        case keyBumpAmplitude:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                SetBumpHeight(set, (int16)ScriptToLevel(value, kScalePercent));
            break;
        case keyPreviewWidth:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->previewWidth = (int16)value;
            break;
        case keyPreviewCentreX:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->originX = (int16)value;
            break;
        case keyPreviewOffset:
            if ((error = reader->getIntegerProc(*token, &value)) == noErr)
                set->workAreaLeft = (int16)value;
            break;
        case keyLights:
            error = ReadLightList(access, *token, set);
            break;
        default:
            break;
        }
        *result = error;
    }
    // After a failure the dialog is marked as pending, as it is when the host demands one.
    if (*result != noErr) {
        set->dialogPending = 1;
        return false;
    }
    // This check has to wait for the end of the loop, because WriteLightingParams puts the current
    // light before the list. An index of 5 with 3 lights becomes 0, and so does a negative script
    // value, which the unsigned cast made large.
    if (set->currentLight >= set->lightCount)
        set->currentLight = 0;
    // Caches filled under the earlier settings no longer match the values just read.
    InvalidateAll(set);
    FreeSampleCaches(set);
    set->dialogPending = access->DescriptorPlayMode == playDialogRequired ? 1 : 0;
    return true;
}

// Every put after the first runs only while error is noErr, so the first failure ends the writing
// and is what *result carries.
Boolean PIAPI WriteLightingParams(void* globals, DescriptorAccess* access, int32* token, int16* result)
{
    const LightSet* set = (const LightSet*)globals;
    WriteDescriptorProcs* writer = access->DescriptorWriter;
    access->DescriptorRecordMode = 0;
    OSErr error = WriteLevel(writer, *token, keyGloss, set->gloss);
    if (error == noErr)
        error = WriteLevel(writer, *token, keyMaterial, set->material);
    if (error == noErr)
        error = WriteLevel(writer, *token, keyExposure, set->exposure);
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyAmbience, SignedLevelToScript(set->ambience));
    if (error == noErr)
        error = WriteColorObject(writer, *token, keyAmbientColor, set->ambientColor, set);
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyCurrentLight, set->currentLight);
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyBumpChannel, set->textureChannel);
    // Without a texture channel these two keys are left out, and reading such an event leaves the
    // set's own height and direction untouched.
    if (error == noErr && set->textureChannel != 0) {
        error = writer->putBooleanProc(*token, keyWhiteIsHigh, set->whiteIsHigh == 1 ? 1 : 0);
        if (error == noErr)
            error = writer->putIntegerProc(*token, keyBumpAmplitude, LevelToScript(set->bumpHeight, kScalePercent));
    }
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyPreviewWidth, set->previewWidth);
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyPreviewCentreX, set->originX);
    if (error == noErr)
        error = writer->putIntegerProc(*token, keyPreviewOffset, set->workAreaLeft);
    // The announced count and the loop below must agree, so both use this limited value, which
    // also keeps the index inside the lights array.
    const uint16 count = set->lightCount < kMaxLights ? set->lightCount : (uint16)kMaxLights;
    if (error == noErr)
        error = writer->putCountProc(*token, keyLights, count);
    for (uint16 i = 0; error == noErr && i < count; ++i)
        error = WriteLight(access, *token, set->lights[i], set);
    *result = error;
    return error == noErr;
}
