// The final render: the scene as the manipulate camera sees it, written into
// the host's output at full size, one output row at a time, each output
// pixel the mean of n x n samples; textured faces take the source image as
// their texture camera saw it, in 16 x 16 tiles fetched as samples need them;
// the background is the source row or nothing.
#pragma once

#include <vector>

#include "hostapi/FilterRecord.h"

struct RenderVec {
    double x, y, z;
};

// A camera as the render uses it: its projection and its reduced image.
struct RenderCamera {
    double view[3][4];           // world to camera space (the camera looks down -z)
    double focal;                // screen units (reduced-image pixels)
    double offsetX, offsetY;     // screen position of the image plane's origin
    double scale;                // full-size pixels per reduced pixel
    int32 imageWidth, imageHeight;  // the reduced image
};

// One polygon: where it stands and what covers it.
struct RenderFace {
    bool ghost;                  // the ghost copy: as built, through the build camera, behind all else
    int count;                   // 3 or 4
    RenderVec placed[4];         // world position (the owner's transform applied; ghosts: as built)
    RenderVec normal;            // unit world normal under the same placement
    const RenderCamera* texture; // null: shaded grey by its angle to the viewer
    RenderVec built[4];          // the vertex as built, which the texture camera saw
};

struct RenderScene {
    RenderCamera camera;         // the manipulate camera
    RenderCamera build;          // projects the ghosts
    bool background = true;
    int antiAlias = 1;           // 0..3: 1 to 4 samples per axis
    double ghostColor[4] = {.666, .666, .666, 1};
    // Depth range of the objects in the camera (distances in front of it):
    // objects are drawn only when near is above 0, the whole scene in front.
    double nearDistance = 0, farDistance = 0;
    std::vector<RenderFace> faces;
    // Objects of the scene, whether or not they gave faces: with the
    // background hidden a scene of objects writes the area even when none
    // lies in front of the camera (the camera inside one).
    int32 objectCount = 0;
};

// What the render asked of the host, for tests and the benchmark.
struct RenderCounts {
    int32 sourceRows = 0, outputRows = 0, tiles = 0;
    int32 samplesPerAxis = 0;
    int32 drawnFaces = 0;        // faces that met the area
};

// The host rectangles are in image coordinates: the target's top-left corner
// (SeparateAreaRect's when SeparateAreaFlag is set, TargetRect's otherwise)
// is added to every one. Objects are drawn only when the whole scene lies in
// front of the camera. Gives 0, -128 when the host's cancel check said so
// (rows already written stay written), or the code of a failed request.
int16 RenderFinal(FilterRecord* record, const RenderScene& scene, RenderCounts* counts = nullptr);
