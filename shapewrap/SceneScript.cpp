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
    if (digits == 0 || q - start > 40)
        return false;
    char text[48];
    std::memcpy(text, start, (size_t)(q - start));
    text[q - start] = 0;
    value = std::strtod(text, nullptr);
    c.p = q;
    return std::isfinite(value) && std::fabs(value) <= kLimit;
}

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
    size_t objects = 0;
    int number = 0;
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != ';' && *stop != '#')
            ++stop;
        Cursor c{p, stop};
        p = stop;
        if (p < end && *p == '#')
            while (p < end && *p != '\n')
                ++p;
        if (p < end)
            ++p;
        if (c.AtEnd())
            continue;
        ++number;
        const char* word = c.p;
        while (c.p < c.end && *c.p >= 'a' && *c.p <= 'z')
            ++c.p;
        const std::string name(word, (size_t)(c.p - word));
        ScriptCommand command{ScriptCommand::Box};
        bool ok = false;
        double* v = command.values;
        if (name == "box" || name == "sphere") {
            command.kind = name == "box" ? ScriptCommand::Box : ScriptCommand::Sphere;
            ok = Pair(c, v[0], v[1]) && Pair(c, v[2], v[3]);
            if (ok && ++objects > kMaxSceneObjects) {
                error = "command " + std::to_string(number) + ": more than 64 objects";
                return false;
            }
            handles = command.kind == ScriptCommand::Box ? 4 : 2;
        } else if (name == "handle") {
            command.kind = ScriptCommand::Handle;
            double index = 0;
            ok = Number(c, index) && Pair(c, v[0], v[1]);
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
                    "\" (box, sphere, handle, orbit, dolly, fov)";
            return false;
        }
        if (!ok || !c.AtEnd()) {
            error = "command " + std::to_string(number) + " (" + name + "): " +
                    (ok ? "more than it takes" : "a number is missing, malformed or beyond 1e6");
            return false;
        }
        commands.push_back(command);
    }
    return true;
}
