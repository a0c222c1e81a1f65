/*
 * Turns the text of a scene script into a list of commands, checking each one as it is read. The
 * text is cut into statements at newlines, semicolons and comments, and a Cursor bounded to one
 * statement feeds Number and Pair. The counts of objects, anchors and handles are carried from
 * statement to statement, because anchor and handle commands refer to the last object. The first
 * error ends the reading with a message; commands read before it stay in the list, so the caller
 * must test the result.
 */
#include "shapewrap/SceneScript.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kLimit = 1e6;

struct Cursor {
    const char* p;
    const char* end;

    void SkipBlanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
    }
    // Skips blanks as it tests, so trailing ones never count as extra input.
    bool AtEnd() { SkipBlanks(); return p == end; }
};

// A decimal number (no exponent, no hex: strtod would take "inf" and "0x1p9").
bool Number(Cursor& c, double& value)
{
    c.SkipBlanks();
    const char* start = c.p;
    const char* q = c.p;
    if (q < c.end && (*q == '-' || *q == '+'))
        ++q;
    size_t digits = 0;
    while (q < c.end && *q >= '0' && *q <= '9')
        ++q, ++digits;
    if (q < c.end && *q == '.') {
        ++q;
        while (q < c.end && *q >= '0' && *q <= '9')
            ++q, ++digits;
    }
    // The limit of 40 characters keeps the number and its terminator within the 48-byte buffer.
    if (digits == 0 || q - start > 40)
        return false;
    char text[48];
    // Copied because strtod needs a terminated string, while the script is known only by its size.
    std::memcpy(text, start, (size_t)(q - start));
    text[q - start] = 0;
    value = std::strtod(text, nullptr);
    c.p = q;
    return std::isfinite(value) && std::fabs(value) <= kLimit;
}

// Blanks may stand on either side of the comma, but the comma itself is required.
bool Pair(Cursor& c, double& a, double& b)
{
    if (!Number(c, a))
        return false;
    c.SkipBlanks();
    if (c.p == c.end || *c.p != ',')
        return false;
    ++c.p;
    return Number(c, b);
}

}  // namespace

bool ReadSceneScript(const char* text, size_t size, std::vector<ScriptCommand>& commands, std::string& error)
{
    commands.clear();
    error.clear();
    if (!text || size > kMaxSceneScriptBytes) {
        error = "the scene script is longer than 65536 bytes";
        return false;
    }
    const char* p = text;
    const char* end = text + size;
    int handles = 0;          // of the last object
    // Counts both ends, so a new cylinder has 2. A box or sphere sets it back to 0, which closes
    // an earlier cylinder to anchor commands.
    int anchors = 0;          // of the last object when it is a cylinder, else 0
    size_t objects = 0;
    int number = 0;
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != ';' && *stop != '#')
            ++stop;
        Cursor c{p, stop};
        p = stop;
        // A comment runs to the end of the line, so a semicolon inside it starts no new command.
        if (p < end && *p == '#')
            while (p < end && *p != '\n')
                ++p;
        // Steps over the separator; without it the loop would stay on the same character.
        if (p < end)
            ++p;
        // Blank statements are not counted: in "box 0,0 9,9; ; dolly x" the error names command 2.
        if (c.AtEnd())
            continue;
        ++number;
        const char* word = c.p;
        // Only lower-case letters form the word, so "Box" yields an empty name and is refused as
        // unknown.
        while (c.p < c.end && *c.p >= 'a' && *c.p <= 'z')
            ++c.p;
        const std::string name(word, (size_t)(c.p - word));
        ScriptCommand command{ScriptCommand::Box};
        bool ok = false;
        double* v = command.values;
        if (name == "box" || name == "sphere" || name == "cylinder") {
            command.kind = name == "box" ? ScriptCommand::Box
                         : name == "sphere" ? ScriptCommand::Sphere : ScriptCommand::Cylinder;
            ok = Pair(c, v[0], v[1]) && Pair(c, v[2], v[3]);
            // Counted only once its numbers have been read, and refused before it is added to the
            // list.
            if (ok && ++objects > kMaxSceneObjects) {
                error = "command " + std::to_string(number) + ": more than 64 objects";
                return false;
            }
            anchors = command.kind == ScriptCommand::Cylinder ? 2 : 0;
            // A new cylinder gets 2 + 2 = 4 handles, and each further anchor adds one.
            handles = command.kind == ScriptCommand::Box ? 4 : command.kind == ScriptCommand::Sphere ? 2 : anchors + 2;
        } else if (name == "anchor") {
            const std::string prefix = "command " + std::to_string(number) + " (anchor): ";
            c.SkipBlanks();
            const char* verbStart = c.p;
            while (c.p < c.end && *c.p >= 'a' && *c.p <= 'z')
                ++c.p;
            const std::string verb(verbStart, (size_t)(c.p - verbStart));
            if (anchors == 0) {
                error = prefix + "no cylinder is the last object";
                return false;
            }
            double index = 0;
            if (verb == "add") {
                command.kind = ScriptCommand::AnchorAdd;
                ok = Pair(c, v[0], v[1]);
                if (ok && ++anchors > kMaxProfileAnchors) {
                    error = prefix + "more than " + std::to_string(kMaxProfileAnchors) + " anchors";
                    return false;
                }
            } else if (verb == "move") {
                command.kind = ScriptCommand::AnchorMove;
                ok = Number(c, index) && Pair(c, v[0], v[1]);
                // Numbers are read as doubles, so whole ones are picked out by comparing with
                // floor: "1.0" passes and "1.5" does not. Moving may also take the end anchors.
                if (ok && (index != std::floor(index) || index < 0 || index >= anchors)) {
                    error = prefix + "the cylinder has anchors 0 to " + std::to_string(anchors - 1);
                    return false;
                }
            } else if (verb == "sharp" || verb == "smooth" || verb == "delete") {
                command.kind = verb == "sharp" ? ScriptCommand::AnchorSharp
                             : verb == "smooth" ? ScriptCommand::AnchorSmooth : ScriptCommand::AnchorDelete;
                ok = Number(c, index);
                // The end anchors are excluded: with 4 anchors only 1 and 2 qualify, with 2
                // anchors none, which has its own message to avoid the range "1 to 0".
                if (ok && (index != std::floor(index) || index < 1 || index > anchors - 2)) {
                    error = prefix + (anchors == 2 ? std::string("the cylinder has no anchor between its ends")
                                                   : "the anchors between the ends are 1 to " +
                                                         std::to_string(anchors - 2));
                    return false;
                }
                // Lowered after the range test, which needs the count before the removal; later
                // commands are checked against the new one.
                if (ok && command.kind == ScriptCommand::AnchorDelete)
                    --anchors;
            } else {
                error = prefix + "unknown \"" + verb.substr(0, 16) + "\" (add, move, sharp, smooth, delete)";
                return false;
            }
            // A rejected number may be too large for an int, so it is converted only when ok. For
            // add the index stays 0.
            command.index = ok ? (int)index : 0;
            // Handle commands that follow are checked against the cylinder as now edited.
            handles = anchors + 2;
        } else if (name == "handle") {
            command.kind = ScriptCommand::Handle;
            double index = 0;
            ok = Number(c, index) && Pair(c, v[0], v[1]);
            // With no object yet handles is 0, so each index is refused.
            if (ok && (handles == 0 || index != std::floor(index) || index < 0 || index >= handles)) {
                error = "command " + std::to_string(number) + " (handle): " +
                        (handles == 0 ? std::string("no object yet")
                                      : "the object has handles 0 to " + std::to_string(handles - 1));
                return false;
            }
            command.index = ok ? (int)index : 0;
        } else if (name == "orbit") {
            command.kind = ScriptCommand::Orbit;
            ok = Pair(c, v[0], v[1]);
        } else if (name == "dolly") {
            command.kind = ScriptCommand::Dolly;
            ok = Number(c, v[0]);
        } else if (name == "fov") {
            command.kind = ScriptCommand::Fov;
            ok = Pair(c, v[0], v[1]);
        } else {
            error = "command " + std::to_string(number) + ": unknown word \"" + name.substr(0, 16) +
                    "\" (box, sphere, cylinder, anchor, handle, orbit, dolly, fov)";
            return false;
        }
        // The shared last test: missing or bad numbers are reported first, then anything left over
        // in the statement.
        if (!ok || !c.AtEnd()) {
            error = "command " + std::to_string(number) + " (" + name + "): " +
                    (ok ? "more than it takes" : "a number is missing, malformed or beyond 1e6");
            return false;
        }
        commands.push_back(command);
    }
    return true;
}
