/*
 * Runs one filter session from an empty scene to the rendered result and the parameters handed
 * back to the host. The scene comes either from a stored script, replayed through the gesture
 * functions, or from the editor window; both ways yield a build camera and a manipulate camera.
 * The scene is then flattened into plain faces and cameras for the renderer. A script must be
 * accepted before the session starts, and it takes the window's place even when the host asks for
 * a dialog. The outcome travels through the shared filter result.
 */
#include "shapewrap/Session.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "shapewrap/FinalRender.h"
#include "shapewrap/Module.h"
#include "shapewrap/OffscreenBitmap.h"
#include "shapewrap/ProxyImage.h"
#include "shapewrap/SceneScript.h"
#include "shapewrap/ScriptedParams.h"
#include "shapewrap/Settings.h"
#include "shapewrap/editor/MainWindow.h"
// The scene first: the object headers use it.
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/BoxObject.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/core/Gestures.h"
#include "shapewrap/core/SceneObject.h"
#include "shapewrap/core/SphereObject.h"

namespace {

// The script handed in before the start; kept from the hand-over (outside
// any call, so on the local heap) until the start ends.
std::vector<ScriptCommand>* sceneScript = nullptr;

// Layout entry 2: the view area every view window occupies.
constexpr int kViewAreaId = 836;

// An earlier failure is kept: the write's answer becomes the filter result only while that is
// still 0. A host with no writer answers 0 and changes nothing.
void WriteBack(FilterRecord* record, const ScriptedValues& values)
{
    int16 written = 0;
    StoreScriptedValues(record->DescriptorAccess, record->HandleProcs, values, written);
    int16& result = FilterResult();
    if (result == 0 && written != 0)
        result = written;
}

// Holds one reference for the session's lifetime (adopting one already taken).
struct Held {
    // Released once by the destructor, so a Held must not be copied: the copy would release the
    // same reference again.
    RefCounted* object;
    explicit Held(RefCounted* o, bool adopt = false) : object(o)
    {
        // With adopt the caller's reference is taken over; adding another would leave one that
        // nothing releases.
        if (!adopt)
            object->AddReference();
    }
    ~Held() { object->Release(); }
};

// Lays the transform out as three rows of four. X, Y and Z fill columns 0 to 2 and T fills column
// 3, so view[1][3] is T.y.
RenderCamera ToRenderCamera(const Camera& c)
{
    RenderCamera r;
    const Transform& t = c.viewTransform;
    const Vec3* columns[4] = {&t.X, &t.Y, &t.Z, &t.T};
    for (int j = 0; j < 4; ++j) {
        r.view[0][j] = columns[j]->x;
        r.view[1][j] = columns[j]->y;
        r.view[2][j] = columns[j]->z;
    }
    r.focal = c.focal;
    const Vec3 offset = c.Offset();
    r.offsetX = offset.x;
    r.offsetY = offset.y;
    r.scale = c.imageScale;
    r.imageWidth = c.imageRect.width;
    r.imageHeight = c.imageRect.height;
    return r;
}

RenderVec ToRender(const Vec3& v) { return RenderVec{v.x, v.y, v.z}; }

// The scene as the render reads it: the manipulate camera, the build camera
// for ghosts, every render polygon with its placement and texture camera.
void CollectScene(Scene& scene, Camera& manipulate, Camera& build, RenderScene& out,
                  std::vector<RenderCamera>& textures, std::vector<const Camera*>& textureOwners)
{
    out.camera = ToRenderCamera(manipulate);
    out.build = ToRenderCamera(build);
    out.background = manipulate.backgroundVisible;
    out.objectCount = (int32)scene.objects.Count();
    out.antiAlias = Settings().AntiAliasAmount;
    std::memcpy(out.ghostColor, Settings().GhostColor, sizeof out.ghostColor);
    double nearDistance = 0, farDistance = 0;
    // Without a range both distances go to 0, whatever the call left in them.
    if (!SceneFrontRange(scene, manipulate, nearDistance, farDistance))
        nearDistance = farDistance = 0;
    out.nearDistance = nearDistance;
    out.farDistance = farDistance;

    GrowArray<ObjectPolygon*> polygons;
    CollectRenderPolygons(scene, &manipulate, polygons);
    // Texture cameras by pointer; reserved first so the pointers stay put.
    textures.reserve((size_t)scene.cameras.Count() + 1);
    // Gives a texture camera one entry however many faces share it. textures and textureOwners
    // grow together, so an index means the same camera in both.
    auto textureOf = [&](const Camera* camera) -> const RenderCamera* {
        if (!camera)
            return nullptr;
        for (size_t i = 0; i < textureOwners.size(); ++i)
            if (textureOwners[i] == camera)
                return &textures[i];
        // Growing past the reserved room would move the entries and break pointers that faces
        // already hold, so a camera beyond it leaves its face untextured.
        if (textures.size() == textures.capacity())
            return nullptr;
        textureOwners.push_back(camera);
        textures.push_back(ToRenderCamera(*camera));
        return &textures.back();
    };
    out.faces.reserve((size_t)polygons.Count());
    for (int32_t i = 0; i < polygons.Count(); ++i) {
        const ObjectPolygon& polygon = *polygons[i];
        const SceneObject* owner = polygon.owner;
        if (!owner || polygon.vertexCount < 3 || polygon.vertexCount > 4)
            continue;
        RenderFace face{};
        face.ghost = polygon.ghost != 0;
        face.count = polygon.vertexCount;
        // Indexes are checked before use, and one bad index drops the whole face, not just a
        // corner.
        bool inside = polygon.normalIndex >= 0 && polygon.normalIndex < owner->normals.Count();
        for (int k = 0; inside && k < face.count; ++k) {
            const int32_t index = polygon.vertex[k];
            if (index < 0 || index >= owner->vertices.Count()) {
                inside = false;
                break;
            }
            const Vec3& built = owner->vertices[index];
            face.built[k] = ToRender(built);
            // A ghost stays where the object was built, so its corners and normal skip the owner's
            // transform, and it gets no texture.
            face.placed[k] = ToRender(face.ghost ? built : ApplyToPoint(owner->transform, built));
        }
        if (!inside)
            continue;
        const Vec3& normal = owner->normals[polygon.normalIndex];
        face.normal = ToRender(face.ghost ? normal : ApplyToDirection(owner->transform, normal));
        face.texture = face.ghost ? nullptr : textureOf(polygon.textureCamera);
        out.faces.push_back(face);
    }
}

// The reduced image of the target, as the editor's views and the texture
// cameras use it.
// Given back with one reference, the caller's to release.
OffscreenBitmap* FetchProxyImage(FilterRecord* record)
{
    OffscreenBitmap* bitmap = new OffscreenBitmap();
    bitmap->AddReference();
    int16 answer = 0;
    try {
        // This budget stands when the table has no usable entry, since a failed read leaves it
        // alone.
        int budget = 393216;
        ReadSettingInt(&LoadMessage, kMaxProxyBytesId, budget);
        int32 factor = 1;
        answer = FetchProxyPixels(record, budget, *bitmap, factor);
        // The reduction factor travels with the bitmap; MakeCameras passes it on as the image
        // scale.
        bitmap->scale = factor;
    } catch (...) {
        bitmap->Release();
        throw;
    }
    // Only memFullErr is told apart; other failures are thrown as an unavailable resource. The
    // reference is given back first, as the caller never sees the bitmap.
    if (answer != 0) {
        bitmap->Release();
        throw ErrData(answer == memFullErr ? kErrOutOfMemory : kErrResourceUnavailable);
    }
    return bitmap;
}

CameraPair MakeCameras(FilterRecord* record, Scene& scene, OffscreenBitmap& image)
{
    // The filtered area within the whole image, its y turned bottom-up.
    const Rect& area = record->SeparateAreaFlag ? record->SeparateAreaRect : record->TargetRect;
    const double extentWidth = record->ImageColumns, extentHeight = record->ImageRows;
    const double areaHeight = area.bottom - area.top;
    const double flippedY = extentHeight - area.top - areaHeight;
    CameraSetup setup;
    // These values stand unless the entry holds four whole numbers; a partial entry changes none
    // of them.
    int layout[4] = {68, 10, 293, 293};
    ReadSettingRect(&LoadMessage, kViewAreaId, layout);
    setup.viewArea = IntRect{layout[0], layout[1], layout[2], layout[3]};
    setup.image = &image;
    setup.imageWidth = image.width;
    setup.imageHeight = image.height;
    setup.imageScale = image.scale;
    // The whole image's centre as seen from the area's lower left corner. For an image of 1000 by
    // 800 and an area with left 100, top 50 and bottom 350, flippedY is 800 - 50 - 300 = 450 and
    // the offset is (500 - 100, 400 - 450) = (400, -50).
    setup.centreOffset = Vec3{extentWidth / 2 - area.left, extentHeight / 2 - flippedY, 0};
    setup.diagonal = std::sqrt(extentWidth * extentWidth + extentHeight * extentHeight);
    const ScriptedParamsRecord& p = ScriptedParams();
    // The build field of view goes first here, the reverse of the order in ScriptedValues and in
    // the script's fov command. Both are doubles, so a swap would still compile.
    return CreateCameras(scene, setup, p.buildFov, p.manipulateFov);
}

// The anchor tools' gestures; an index the profile no longer has (an add
// that missed it) changes nothing.
void PlayAnchorCommand(const ScriptCommand& c, CylinderObject& cylinder, Camera& build)
{
    // Sharp, smooth and delete do not use the point.
    const Vec3 point = build.TargetToScreen(c.values[0], c.values[1]);
    switch (c.kind) {
    case ScriptCommand::AnchorAdd:
        AddAnchor(cylinder, point, point);
        break;
    case ScriptCommand::AnchorMove:
        // A cylinder has two handles ahead of its anchors, so anchor 0 is handle 2 and anchor 3 is
        // handle 5.
        if (c.index < cylinder.profile.Count())
            DragHandle(cylinder, c.index + 2, point);
        break;
    case ScriptCommand::AnchorSharp:
    case ScriptCommand::AnchorSmooth:
        // ConvertAnchor is not told which kind is wanted, so it is called only when the anchor is
        // not yet of that kind; a repeated sharp changes nothing. The interior test comes first
        // because it guards the anchor lookup.
        if (cylinder.profile.IsInterior(c.index) &&
            (cylinder.profile.Anchor(c.index).corner != 0) != (c.kind == ScriptCommand::AnchorSharp))
            ConvertAnchor(cylinder, c.index);
        break;
    // Reached by AnchorDelete alone, since PlayScript sends only the anchor kinds here.
    default:
        DeleteAnchor(cylinder, c.index);
        break;
    }
}

// Plays the commands in order. Handle commands go to last, the object drawn most recently, while
// orbit and dolly touch only the manipulate camera.
void PlayScript(const std::vector<ScriptCommand>& script, Scene& scene, const CameraPair& cameras)
{
    Camera& build = *cameras.build;
    Camera& manipulate = *cameras.manipulate;
    SceneObject* last = nullptr;
    CylinderObject* cylinder = nullptr;
    for (const ScriptCommand& c : script) {
        const double* v = c.values;
        switch (c.kind) {
        case ScriptCommand::Box:
            last = DrawBox(scene, build, build.TargetToScreen(v[0], v[1]), build.TargetToScreen(v[2], v[3]));
            break;
        case ScriptCommand::Sphere:
            last = DrawSphere(scene, build, build.TargetToScreen(v[0], v[1]), build.TargetToScreen(v[2], v[3]));
            break;
        case ScriptCommand::Cylinder:
            last = cylinder = DrawCylinder(scene, build, build.TargetToScreen(v[0], v[1]), build.TargetToScreen(v[2], v[3]));
            break;
        case ScriptCommand::AnchorAdd:
        case ScriptCommand::AnchorMove:
        case ScriptCommand::AnchorSharp:
        case ScriptCommand::AnchorSmooth:
        case ScriptCommand::AnchorDelete:
            // cylinder is not cleared when a box or sphere follows, so the comparison is what
            // keeps anchor commands from reaching an older cylinder.
            if (cylinder && last == cylinder)
                PlayAnchorCommand(c, *cylinder, build);
            break;
        case ScriptCommand::Handle:
            if (last)
                DragHandle(*last, c.index, build.TargetToScreen(v[0], v[1]));
            break;
        case ScriptCommand::Orbit:
            OrbitCamera(manipulate, v[0], v[1]);
            break;
        case ScriptCommand::Dolly:
            DollyCamera(manipulate, v[0]);
            break;
        case ScriptCommand::Fov:
            SetCameraFov(manipulate, v[0]);
            SetCameraFov(build, v[1]);
            break;
        }
    }
}

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

}  // namespace

bool AcceptSceneScript(const char* text, int32 size, char* message, int32 messageSize)
{
    // The old script goes first, so a refused text leaves no script at all, not the earlier one.
    ForgetSceneScript();
    std::vector<ScriptCommand> commands;
    std::string error;
    // The sign is tested before the cast, which would turn a negative size into a huge one. error
    // is then still empty, so the general message is used.
    if (size < 0 || !ReadSceneScript(text, (size_t)size, commands, error)) {
        if (message && messageSize > 0) {
            // strncpy adds no end mark when the text fills the room, so the last byte is set by
            // hand: a messageSize of 8 gives at most seven characters and a zero.
            std::strncpy(message, error.empty() ? "not a scene script" : error.c_str(), (size_t)messageSize - 1);
            message[messageSize - 1] = 0;
        }
        return false;
    }
    sceneScript = new std::vector<ScriptCommand>(std::move(commands));
    return true;
}

void ForgetSceneScript()
{
    delete sceneScript;
    // Null tells RunSession that there is no script, and makes a second call harmless.
    sceneScript = nullptr;
}

void RunSession(FilterRecord* record)
{
    int16& result = FilterResult();
    Scene* scene = new Scene();
    // Keeps the scene to the end of the function, early returns and throws included.
    Held sceneHeld(scene);
    CameraPair cameras{};
    // The editor only where a person is asked: a silent start without a
    // scene script has nothing to render and is a Cancel.
    const bool dialog =
        !record->DescriptorAccess || record->DescriptorAccess->DescriptorPlayMode == playDialogRequired;
    if (!sceneScript && !dialog) {
        // The values go back before the cancel is set, because WriteBack may itself store a result
        // and the cancel must be the one that remains.
        WriteBack(record, ValuesAsRead());
        result = userCanceledErr;
        return;
    }
    if (sceneScript) {
        OffscreenBitmap* image = FetchProxyImage(record);
        // Adopts the reference FetchProxyImage took and gives it back when the block ends.
        Held imageHeld(image, true);
        cameras = MakeCameras(record, *scene, *image);
        PlayScript(*sceneScript, *scene, cameras);
    } else {
        EditorSession editor;
        editor.record = record;
        editor.scene = scene;
        // Works only through the session it is given and leaves the cameras there, where they are
        // picked up after the window.
        editor.makeCameras = [](EditorSession& session) {
            OffscreenBitmap* image = FetchProxyImage(session.record);
            Held imageHeld(image, true);
            session.cameras = MakeCameras(session.record, *session.scene, *image);
        };
        RunMainWindow(editor);
        // Copied out because editor ends with this block, while the render still needs the
        // cameras.
        cameras = editor.cameras;
        if (result != 0 || !cameras.build || !cameras.manipulate) {
            WriteBack(record, ValuesAsRead());
            result = userCanceledErr;
            return;
        }
    }

    // Render mode spans both the collecting of the polygons and the render itself.
    scene->SetRenderMode(true);
    {
        RenderScene render;
        // Faces in render point into this vector, so it must live until RenderFinal has returned.
        std::vector<RenderCamera> textures;
        std::vector<const Camera*> owners;
        CollectScene(*scene, *cameras.manipulate, *cameras.build, render, textures, owners);
        result = RenderFinal(record, render);
    }
    scene->SetRenderMode(false);

    // Only a good render passes on the current cameras and settings. After a failure the record's
    // values go back, so the host does not take up choices from a scene that was not rendered.
    if (result == 0) {
        const ScriptedValues current{cameras.manipulate->GetFov() * kDegreesPerRadian,
                                     cameras.build->GetFov() * kDegreesPerRadian,
                                     cameras.manipulate->backgroundVisible, Settings().RenderCurveFidelity,
                                     Settings().AntiAliasAmount};
        WriteBack(record, current);
    } else {
        WriteBack(record, ValuesAsRead());
    }
}
