// The scene-script reader over any text: it accepts or refuses with a
// message, and what it accepts holds only finite numbers in range and
// handles the last object has.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include "shapewrap/SceneScript.h"

// Replays the accepted commands while counting the handles and anchors of the latest object, and
// traps when an index does not fit the counts at that point. A refusal is fine as long as it
// carries a message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> copy(data, data + size);
    std::vector<ScriptCommand> commands;
    std::string error;
    if (!ReadSceneScript(copy.data(), copy.size(), commands, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    int handles = 0, anchors = 0;
    for (const ScriptCommand& c : commands) {
        for (double v : c.values)
            if (!std::isfinite(v) || std::fabs(v) > 1e6)
                __builtin_trap();
        if (c.kind == ScriptCommand::Box || c.kind == ScriptCommand::Sphere)
            handles = c.kind == ScriptCommand::Box ? 4 : 2, anchors = 0;
        if (c.kind == ScriptCommand::Cylinder)
            anchors = 2, handles = 4;
        // This relies on the enum's order: every kind from AnchorAdd onwards counts as an anchor
        // command.
        const bool anchorCommand = c.kind >= ScriptCommand::AnchorAdd;
        if (anchorCommand && anchors == 0)
            __builtin_trap();
        if (c.kind == ScriptCommand::AnchorMove && (c.index < 0 || c.index >= anchors))
            __builtin_trap();
        // The two end anchors are excluded, so with 3 anchors only index 1 passes.
        if (c.kind >= ScriptCommand::AnchorSharp && (c.index < 1 || c.index > anchors - 2))
            __builtin_trap();
        // The counts change after the checks, because an index refers to the anchors as they were
        // before the command.
        if (c.kind == ScriptCommand::AnchorAdd)
            ++anchors;
        if (c.kind == ScriptCommand::AnchorDelete)
            --anchors;
        if (anchorCommand)
            handles = anchors + 2;
        if (c.kind == ScriptCommand::Handle && (c.index < 0 || c.index >= handles))
            __builtin_trap();
    }
    return 0;
}
