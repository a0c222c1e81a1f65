/*
 * Moves five render choices between the host's scripting descriptor, one record kept here, and the
 * global settings. At the start of a run the record is seeded from the settings, so those must be
 * loaded first, and is then overlaid by the host's list. Only a list read to its end is pushed on
 * into the settings. Writing builds a new descriptor from given values, and its handle takes the
 * old one's place.
 */
#include "shapewrap/ScriptedParams.h"

#include "shapewrap/Settings.h"
#include "shapewrap/Module.h"

namespace {

ScriptedParamsRecord scriptedParams;

constexpr OSType keyManipulateFov = FourCC("Mfov");
constexpr OSType keyBuildFov = FourCC("Cfov");
constexpr OSType keyBackground = FourCC("Bckg");
constexpr OSType keyRenderFidelity = FourCC("Rfid");
constexpr OSType keyAntiAlias = FourCC("Alis");
constexpr OSType typeFidelity = FourCC("Amnt");
constexpr OSType typeAntiAlias = FourCC("Annt");
const OSType kFidelityCodes[3] = {FourCC("amLo"), FourCC("amMd"), FourCC("amHi")};
const OSType kAntiAliasCodes[4] = {FourCC("Anno"), FourCC("AnLo"), FourCC("AnMd"), FourCC("AnHi")};

// The position of a code in its table is the level the settings use. The search starts at 1
// because the first code and an unknown one both give 0: amHi gives 2, amLo gives 0.
int IndexOf(const OSType* codes, int count, OSType value)
{
    for (int i = 1; i < count; ++i)
        if (codes[i] == value)
            return i;
    return 0;
}

// The field is cleared even when the host offers no way to dispose, so a second call does nothing.
void DisposeDescriptor(DescriptorAccess* access, HandleProcs* handles)
{
    if (!access->DescriptorHandle)
        return;
    if (handles && handles->disposeProc)
        handles->disposeProc(access->DescriptorHandle);
    access->DescriptorHandle = nullptr;
}

// The host's list into the record; false when it is missing or a read failed.
bool ReadList(DescriptorAccess* access, HandleProcs* handles, int16& result, bool& openFailed)
{
    result = 0;
    openFailed = false;
    ReadDescriptorProcs* reader = access ? access->DescriptorReader : nullptr;
    // No list, or a reader that cannot open, step and close one, is not an error: result stays 0
    // and the handle is left alone.
    if (!access || !access->DescriptorHandle || !reader || !reader->openReadDescriptorProc ||
        !reader->getKeyProc || !reader->closeReadDescriptorProc)
        return false;
    const PIReadDescriptor token = reader->openReadDescriptorProc(access->DescriptorHandle, nullptr);
    if (!token) {
        result = memFullErr;
        openFailed = true;
        return false;
    }
    ScriptedParamsRecord& p = scriptedParams;
    OSType key = 0, type = 0;
    int32 flags = 0;
    // Keys may come in any order, and an unknown one is passed over. The first failed read ends
    // the loop, with the values stored before it still in the record.
    while (result == 0 && reader->getKeyProc(token, &key, &type, &flags)) {
        if (key == keyManipulateFov || key == keyBuildFov) {
            double value = 0;
            // A host without this call counts as a failed read.
            result = reader->getFloatProc ? reader->getFloatProc(token, &value) : (int16)errPlugInHostInsufficient;
            if (result == 0)
                (key == keyManipulateFov ? p.manipulateFov : p.buildFov) = value;
        } else if (key == keyBackground) {
            Boolean value = 0;
            result = reader->getBooleanProc ? reader->getBooleanProc(token, &value) : (int16)errPlugInHostInsufficient;
            if (result == 0)
                p.background = value == 1;
        } else if (key == keyRenderFidelity || key == keyAntiAlias) {
            OSType value = 0;
            result = reader->getEnumeratedProc ? reader->getEnumeratedProc(token, &value)
                                               : (int16)errPlugInHostInsufficient;
            if (result == 0) {
                if (key == keyRenderFidelity)
                    p.renderFidelity = IndexOf(kFidelityCodes, 3, value);
                else
                    p.antiAlias = IndexOf(kAntiAliasCodes, 4, value);
            }
        }
    }
    // Reached after a failed read too, so an opened list is closed and its handle disposed either
    // way.
    reader->closeReadDescriptorProc(token);
    DisposeDescriptor(access, handles);
    return result == 0;
}

}  // namespace

ScriptedParamsRecord& ScriptedParams() { return scriptedParams; }

int16 LoadScriptedSettings(DescriptorAccess* access, HandleProcs* handles)
{
    const GlobalSettings& s = Settings();
    ScriptedParamsRecord& p = scriptedParams;
    // Seeding first lets a key that the list lacks keep the settings' choice. Both fields of view
    // start from the one default.
    p.background = s.BackgroudVisible;
    p.manipulateFov = p.buildFov = s.DefaultFov;
    p.renderFidelity = s.RenderCurveFidelity;
    p.antiAlias = s.AntiAliasAmount;
    p.present = false;
    int16 result = 0;
    bool openFailed = false;
    if (ReadList(access, handles, result, openFailed)) {
        p.present = true;
        // The setters clamp to the names table, while the record keeps the index as read. The
        // fields of view stay in the record alone, where the session's cameras take them.
        SetBackgroudVisible(p.background);
        SetRenderCurveFidelity(&LoadMessage, p.renderFidelity);
        SetAntiAliasAmount(&LoadMessage, p.antiAlias);
    }
    // Only a list that cannot be opened ends the run; a key that cannot be
    // read leaves what was read before it.
    return openFailed ? result : (int16)0;
}

// Holds whatever keys were read over the settings' values, even when the list broke off partway.
ScriptedValues ValuesAsRead()
{
    const ScriptedParamsRecord& p = scriptedParams;
    return ScriptedValues{p.manipulateFov, p.buildFov, p.background, p.renderFidelity, p.antiAlias};
}

bool StoreScriptedValues(DescriptorAccess* access, HandleProcs* handles, const ScriptedValues& values, int16& result)
{
    result = 0;
    WriteDescriptorProcs* writer = access ? access->DescriptorWriter : nullptr;
    // A host that cannot record leaves result at 0, so a false return alone does not mean an
    // error.
    if (!writer || !writer->openWriteDescriptorProc || !writer->closeWriteDescriptorProc ||
        !writer->putFloatProc || !writer->putBooleanProc || !writer->putEnumeratedProc)
        return false;
    access->DescriptorRecordMode = 0;
    const PIWriteDescriptor token = writer->openWriteDescriptorProc();
    if (!token) {
        result = memFullErr;
        return false;
    }
    // These index the code tables, so a level outside them falls to 0: fidelity 3 is written as
    // amLo.
    const int fidelity = values.renderFidelity >= 0 && values.renderFidelity < 3 ? values.renderFidelity : 0;
    const int antiAlias = values.antiAlias >= 0 && values.antiAlias < 4 ? values.antiAlias : 0;
    if (result == 0)
        result = writer->putFloatProc(token, keyManipulateFov, &values.manipulateFov);
    if (result == 0)
        result = writer->putFloatProc(token, keyBuildFov, &values.buildFov);
    if (result == 0)
        result = writer->putBooleanProc(token, keyBackground, values.background ? 1 : 0);
    if (result == 0)
        result = writer->putEnumeratedProc(token, keyRenderFidelity, typeFidelity, kFidelityCodes[fidelity]);
    if (result == 0)
        result = writer->putEnumeratedProc(token, keyAntiAlias, typeAntiAlias, kAntiAliasCodes[antiAlias]);
    const bool written = result == 0;
    // The old handle goes before the close, because the close puts the new handle into the same
    // field and the old one would be lost. The close runs even after a failed write, to end the
    // token.
    DisposeDescriptor(access, handles);
    const int16 closed = writer->closeWriteDescriptorProc(token, &access->DescriptorHandle);
    // The close's answer counts only when no write failed before it.
    if (result == 0)
        result = closed;
    return written && result == 0;
}
