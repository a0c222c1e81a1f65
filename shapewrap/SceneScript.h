// Scene scripts: the build-view gestures of an editor session as text, so
// that a run without a person builds a scene. Commands are separated by new
// lines or ";"; "#" starts a comment to the end of the line. Points are in
// pixels of the target area (x right, y down).
//   box x0,y0 x1,y1      a box dragged from one corner to the other
//   sphere x0,y0 x1,y1   a sphere dragged across its diameter
//   handle i x,y         handle i of the last object moved to the point
//   orbit dx,dy          the trackball dragged by so many view pixels
//   dolly v              the manipulate camera's dolly value
//   fov m,b              the fields of view, degrees (manipulate, build)
#pragma once

#include <stddef.h>
#include <string>
#include <vector>

struct ScriptCommand {
    enum Kind { Box, Sphere, Handle, Orbit, Dolly, Fov } kind;
    int index = 0;           // handle number
    double values[4] = {0, 0, 0, 0};
};

constexpr size_t kMaxSceneScriptBytes = 1 << 16;
constexpr size_t kMaxSceneObjects = 64;

// False with a message naming the command for text that is not such a
// script: an unknown word, a missing or extra number, a number that is not
// finite or beyond +-1e6 pixels, a handle before any object or past the
// object's handles (a box has 4, a sphere 2), too many objects or bytes.
bool ReadSceneScript(const char* text, size_t size, std::vector<ScriptCommand>& commands, std::string& error);
