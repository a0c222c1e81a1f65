// A camera: a pinhole view of the scene with its placement, field of view,
// dolly distance, zoom and pan, and the reduced image as its background.
// Camera space looks down -z (x right, y up); screen space is the image
// plane in reduced-image pixels (y up, the image over 0..width, 0..height).
#pragma once

#include "shapewrap/core/CoreContext.h"
#include "shapewrap/core/RefCounted.h"

struct DrawContext;
class ViewPainter;

enum CameraKind : int32_t { kBuildCamera = 0, kManipulateCamera = 1 };

// What Setup takes: where the view sits, the reduced image and how it lies
// in the whole image extent.
struct CameraSetup {
    IntRect viewArea{0, 0, 0, 0};      // in the main window
    RefCounted* image = nullptr;       // the reduced image (referenced), or none
    int32_t imageWidth = 0, imageHeight = 0;  // reduced pixels
    double imageScale = 1;             // full-size pixels per reduced pixel
    Vec3 centreOffset{0, 0, 0};        // full-size pixels
    double diagonal = 0;               // of the whole extent, full-size pixels
    double fovDegrees = 35;            // the scripted field of view of this kind
    int32_t kind = kBuildCamera;
};

class Camera : public NamedObject {
public:
    Camera();
    ~Camera() override;
    int32_t TypeNameId() const override { return 573; }

    // Projection; offset = centreOffset + pan. A point in the camera's own
    // plane (z = 0) gives the zero vector.
    Vec3 Offset() const { return centreOffset + pan; }
    Vec3 CameraToScreen(const Vec3& p) const {
        if (p.z == 0) return kZeroVector;
        Vec3 o = Offset();
        return {-(p.x * focal) / p.z + o.x, -(p.y * focal) / p.z + o.y, o.z};
    }
    Vec3 ProjectToScreen(const Vec3& world) const { return CameraToScreen(ApplyToPoint(viewTransform, world)); }
    // z = 0 at nearDistance in front, 1 at farDistance.
    Vec3 ProjectWithDepth(const Vec3& world) const {
        Vec3 p = ApplyToPoint(viewTransform, world);
        if (p.z == 0) return kZeroVector;
        Vec3 s = CameraToScreen(p);
        s.z = (nearDistance / p.z + 1) * farDistance / (farDistance - nearDistance);
        return s;
    }
    // The point on the image plane z = -focal.
    Vec3 ScreenToCamera(const Vec3& s) const {
        Vec3 o = Offset();
        return {s.x - o.x, s.y - o.y, s.z - o.z - focal};
    }
    Vec3 Position() const { return placement.T; }
    // The plane through camera-space (0, 0, -distance), normal (0, 0, 1),
    // in world space.
    Plane DollyPlane() const;
    // The point where the view axis meets the dolly plane (world).
    Vec3 TargetPoint() const { return ApplyToPoint(placement, {0, 0, -distance}); }
    Ray ScreenRay(const Vec3& screenPoint) const;
    Ray RayToward(const Vec3& world) const;
    double DistanceTo(const Vec3& world) const { return Distance(Position(), world); }
    // The camera's Z axis as {position, direction}: signed depths along it
    // are camera-space z.
    Ray ViewAxis() const { return {placement.T, placement.Z}; }
    // Half side SnapRadius / zoom.
    ViewRect PipRect(const Vec3& screenPoint) const;
    // Full-size pixels of the target (x right, y down from its top-left)
    // to screen space and back.
    Vec3 TargetToScreen(double x, double y) const;
    void ScreenToTarget(const Vec3& s, double& x, double& y) const;

    // Setters; each marks the image dirty and requests update bits.
    void SetFov(double radians);
    double GetFov() const;
    double FovDiagonal() const;
    void Dolly(double value);
    double DollyOf(double distanceValue) const { return (distanceValue - dollyBase) / dollyStep; }
    double DollyValue() const { return DollyOf(distance); }
    void SetDistance(double x) { distance = x; }
    void SetZoom(double z);
    void FitZoom();
    void SetPan(const Vec3& v);
    void SetBackground(bool on);
    void SetPlacement(const Transform& t);
    void SetViewTransform(const Transform& t);
    void SetBorder(const ViewRect& rect);
    void SetViewRect(const IntRect& rect);
    void SetAutoScroll(bool on);

    void AddDirtyRect(const ViewRect& rect);
    void InvalidateImage();
    void Refresh();
    void FlushDirty();
    ViewRect VisibleRect() const;
    ViewRect ImageViewRect() const { return FromIntRect(imageRect); }

    void Setup(const CameraSetup& setup);
    void SetActive(bool on);

    // Paints the part of the view under the screen rectangle: background,
    // the objects (outlines in the build view; faces, only when the whole
    // scene is in front, in the manipulate view), the overlays. False when
    // an object could not draw, and nothing was copied to the view.
    bool DrawView(const ViewRect& screenRect, void* deviceContext, ViewPainter* painter);

    // The manipulate view's depth range: true (near and far stored) when
    // the objects are drawn.
    bool PrepareManipulateDraw();

    // Build-view drawing through the context's sink; colour -1 takes the
    // contrast of the background.
    void DrawLine(const DrawContext& context, const Vec3& a, const Vec3& b, int32_t colour);
    void DrawPip(const DrawContext& context, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1);
    intptr_t SetViewCursor(intptr_t cursor);

    bool backgroundVisible = false;
    Transform viewTransform = kIdentityTransform;  // world to camera space
    Transform placement = kIdentityTransform;      // camera space to world
    double distance = 1000.0;
    RefCounted* viewBitmap = nullptr;        // the module's drawing surfaces (referenced)
    RefCounted* backgroundBitmap = nullptr;
    RefCounted* image = nullptr;             // the reduced image, shared (referenced)
    double imageScale = 1;                   // of the image
    double baseFocal = 0;
    double focal = 1000.0;
    double zoom = 1.0;
    ViewRect dirtyRect = kEmptyViewRect;
    ViewRect borderRect = kZeroViewRect;
    Vec3 guideFrom{0, 0, 0}, guideTo{0, 0, 0};
    // Depth range of ProjectWithDepth ("near" and "far" are macros of the
    // Windows headers).
    double nearDistance = 1, farDistance = 2;
    int32_t kind = kBuildCamera;
    ViewWindow* viewWindow = nullptr;
    Vec3 centreOffset{0, 0, 0};
    Vec3 pan{0, 0, 0};
    void* rememberedTool = nullptr;
    IntRect viewRect{0, 0, 0, 0};
    IntRect imageRect{0, 0, 0, 0};
    double maxZoom = 16.0;
    double dollyBase = 1.0, dollyStep = 1.0;
    double setupDiagonal = 0;                // the extent's diagonal given to Setup
};
