// Scene scripts: the build-view gestures of an editor session as text, so
// that a run without a person builds a scene. Commands are separated by new
// lines or ";"; "#" starts a comment to the end of the line. Points are in
// pixels of the target area (x right, y down).
//   box x0,y0 x1,y1      a box dragged from one corner to the other
//   sphere x0,y0 x1,y1   a sphere dragged across its diameter
//   cylinder x0,y0 x1,y1 a cylinder: its base ellipse's lower diameter
//                        across the drag, its profile rising at the right end
//   anchor add x,y       a smooth anchor where the last cylinder's profile
//                        passes under the point (nothing when it misses)
//   anchor move i x,y    the last cylinder's anchor i (0 at the base) moved
//   anchor sharp i       interior anchor i made a corner
//   anchor smooth i      interior anchor i made smooth
//   anchor delete i      interior anchor i removed
//   handle i x,y         handle i of the last object moved to the point
//   orbit dx,dy          the trackball dragged by so many view pixels
//   dolly v              the manipulate camera's dolly value
//   fov m,b              the fields of view, degrees (manipulate, build)
#pragma once

#include <stddef.h>
#include <string>
#include <vector>

struct ScriptCommand {
    enum Kind {
        Box, Sphere, Handle, Orbit, Dolly, Fov, Cylinder, AnchorAdd, AnchorMove, AnchorSharp, AnchorSmooth,
        AnchorDelete,
    } kind;
    int index = 0;           // handle or anchor number
    double values[4] = {0, 0, 0, 0};
};

constexpr size_t kMaxSceneScriptBytes = 1 << 16;
constexpr size_t kMaxSceneObjects = 64;
constexpr int kMaxProfileAnchors = 256;  // per cylinder

// False with a message naming the command for text that is not such a
// script: an unknown word, a missing or extra number, a number that is not
// finite or beyond +-1e6 pixels, a handle before any object or past the
// object's handles (a box has 4, a sphere 2, a cylinder its anchors and
// 2), an anchor command with no cylinder last or an anchor it does not have
// (sharp, smooth and delete take only those between the ends), too many
// objects, anchors or bytes.
bool ReadSceneScript(const char* text, size_t size, std::vector<ScriptCommand>& commands, std::string& error);
