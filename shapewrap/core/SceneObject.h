// The scene object base: a shape placed over the image in its build camera
// (its handles are points of that camera's image plane, its mesh comes from
// that camera's rays) and placed in the world by its transform.
#pragma once

#include "shapewrap/core/Camera.h"

class Scene;
class SceneObject;

// One mesh polygon: indices into its owner's vertices and normals.
struct ObjectPolygon {
    uint8_t ghost;        // 1: the copy drawn where the object stood when built
    uint8_t fixedColour;  // 0 for every polygon the objects make
    uint8_t vertexCount;  // 3 or 4
    int32_t colourIndex;
    SceneObject* owner;
    Camera* textureCamera;  // none: shaded grey by its angle to the viewer
    int32_t normalIndex;
    int32_t vertex[4];
};

void ClearPolygon(ObjectPolygon& polygon);
void MakePolygon(ObjectPolygon& polygon, SceneObject* owner, int32_t count, const int32_t* vertices, int32_t normal);

struct DrawContext;

// Where the objects' drawing goes: the module's raster code.
class DrawSink {
public:
    virtual ~DrawSink() {}
    // Screen points of the context's camera; colour -1: the background's
    // contrast.
    virtual void Line(const DrawContext& context, const Vec3& a, const Vec3& b, int32_t colour) = 0;
    virtual void Pip(const DrawContext& context, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1) = 0;
    // The manipulate view: the object's faces follow.
    virtual void BeginFaces(const DrawContext& context) = 0;
    virtual void Face(const DrawContext& context, const ObjectPolygon& polygon) = 0;
};

// The raster side of a view's paint (the module's bitmaps and palette).
class ViewPainter : public DrawSink {
public:
    // Maps the screen rectangle to view pixels, makes the drawing surface
    // large enough and fills its work rectangle with the background, or
    // black; gives the pixel rectangle.
    virtual IntRect BeginView(Camera& camera, const ViewRect& screenRect) = 0;
    // The manipulate view's one-pixel halo around what was drawn.
    virtual void OutlinePass(Camera& camera, const IntRect& workRect) = 0;
    // Copies the work rectangle onto the view.
    virtual void EndView(Camera& camera, const ViewRect& screenRect, const IntRect& workRect, void* deviceContext) = 0;
};

struct DrawContext {
    int32_t mode;            // the camera's kind: 0 outlines and handles, 1 shaded faces
    Camera* camera;
    void* deviceContext;
    ViewRect screenRect;
    IntRect pixelRect;
    DrawSink* sink;          // none: nothing is drawn
};

enum PickMode : int32_t { kPickRectangle = 0, kPickPoint = 1 };
enum HitKind : int32_t { kHitNone = 0, kHitOutline = 2, kHitPolygon = 3 };

struct PickContext {
    uint8_t toggle = 0;
    uint8_t onlyBuildCamera = 0;
    int32_t mode = kPickPoint;
    Camera* camera = nullptr;
    ViewRect rect = kZeroViewRect;
    Vec3 point{0, 0, 0};
    SceneObject* found = nullptr;
    double bestDistance = kHuge;
    int32_t hitKind = kHitNone;
    Vec3 hitPoint{0, 0, 0};
};

// The tool that hands an object the mouse; the object captures it while it
// drags a handle.
class CaptureTool {
public:
    virtual ~CaptureTool() {}
    virtual void SetCaptureObject(SceneObject* object) = 0;
    // The tool's command id (the editor's); 0 for none.
    virtual int32_t ToolId() const { return 0; }
};

// An object's refusal of a tool's press: the editor shows the string as a
// warning with the error icon, then sends the view a left-button release at
// its origin so that the tool's click ends. Without a sink the id is only
// remembered.
typedef void (*ObjectWarningSink)(Camera& view, int32_t messageId);
void SetObjectWarningSink(ObjectWarningSink sink);
void ShowObjectWarning(Camera& view, int32_t messageId);
// The last id shown (0 before any, or since the clear).
int32_t LastObjectWarning();
void ClearObjectWarning();

// UI colour indices of the outlines.
enum OutlineColour : int32_t {
    kSelectedValidColour = 138, kValidColour = 139, kSelectedInvalidColour = 140, kInvalidColour = 141,
};

class SceneObject : public NamedObject {
public:
    SceneObject();
    ~SceneObject() override;
    int32_t TypeNameId() const override { return 572; }

    virtual bool Draw(const DrawContext& context) = 0;
    virtual void ScreenBounds(ViewRect& bounds, Camera* camera) = 0;
    virtual void SetSelected(bool on);
    virtual void SetVisible(bool on);
    virtual void SetGhost(bool on);
    virtual void SetTransform(const Transform& t);
    virtual void SetBuildCamera(Camera* camera);
    virtual bool EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t flags);
    virtual void KeyHook(CaptureTool* tool, int32_t message, int32_t virtualKey, int32_t repeat, int32_t flags);
    virtual void Pick(PickContext& context) = 0;
    virtual bool ConstraintFrame(Transform& frame);
    virtual void Update(uint32_t bits);
    virtual void MoveBy(const Vec3& offset) = 0;
    virtual void MoveHandle(int32_t index, const Vec3& position) = 0;
    virtual void HandlePosition(Vec3& position, int32_t index) = 0;
    virtual int32_t HandleKind(int32_t index) { return (void)index, 0; }
    virtual int32_t HandleCount() = 0;
    virtual int32_t EdgeCount() = 0;
    virtual void EdgeEnds(int32_t index, Vec3& a, Vec3& b) = 0;
    virtual bool IsProfileEdge(int32_t index) { return (void)index, false; }
    virtual int32_t RenderPolygonCount(Camera* camera) = 0;
    virtual void EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) = 0;
    virtual void WorldBounds(Bounds3& bounds) = 0;
    // Widens smallest and largest by the object's signed depths along the
    // camera's view axis (camera-space z), as placed by its transform.
    virtual void DepthRange(const Camera& camera, double& largest, double& smallest) = 0;
    virtual bool HasProfile() { return false; }

    void InvalidateObject();
    int32_t HandleAt(const Vec3& point);
    int32_t EdgeAt(const Vec3& point);
    bool OutlineHitsRect(const ViewRect& rect);
    void ChooseTextureCamera(ObjectPolygon& polygon);
    ViewRect PolygonScreenBounds(const ObjectPolygon& polygon, const Camera& camera, const Transform& t) const;
    void PickPolygon(const ObjectPolygon& polygon, PickContext& context);
    bool PolygonHitsRect(const ObjectPolygon& polygon, const Camera& camera, const ViewRect& rect) const;
    // Mode 0 of Pick: a hit toggles or takes the selection.
    void ApplyRectanglePick(PickContext& context, bool hit);
    // Pick of a meshed solid: its outline in the build view; in the
    // manipulate view, when valid, its polygons, the mesh brought up to date.
    void PickOutlineOrMesh(PickContext& context, bool valid, const GrowArray<ObjectPolygon>& polygons);
    virtual void BringMeshUpToDate() {}
    bool IsManipulateView(const Camera* camera) const;

    bool visible = true;
    bool selected = false;
    bool ghost = false;
    Transform transform = kIdentityTransform;
    Camera* buildCamera = nullptr;  // counted
    GrowArray<Camera*> TextureCameras;  // not counted
    GrowArray<Vec3> vertices;
    GrowArray<Vec3> normals;

protected:
    // Outline colour by selection and validity.
    int32_t OutlineColour(bool valid) const;
    // The handle drag protocol; releaseAlwaysEnds: every left-button release
    // in the build view ends the drag and is consumed.
    bool HandleDragEvent(CaptureTool* tool, int32_t message, const Vec3& point, int32_t undoName,
                         bool releaseAlwaysEnds);
    // The first build: the build camera, appended to TextureCameras.
    void StartBuild(Camera* camera);

    int32_t dragState = 0;  // 0 idle, 1 pressed, 2 dragging
    int32_t dragHandle = -1;
    Vec3 handleStart{0, 0, 0};
    Vec3 pressPoint{0, 0, 0};
    Vec3 lastPoint{0, 0, 0};
    intptr_t savedCursor = 0;
    bool cursorSaved = false;
};

// Over the current scene's object list.
bool DrawAllObjects(const DrawContext& context);
void PickObjects(PickContext& context);
bool AnyObjectSelected();
void UpdateAllObjects(uint32_t bits);
// Every object's render polygons for the camera, in list order. The
// pointers hold until an object's mesh changes (a handle, the fidelity).
int32_t CollectRenderPolygons(Scene& scene, Camera* camera, GrowArray<ObjectPolygon*>& list);
