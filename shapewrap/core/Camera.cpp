/*
 * Keeps a pinhole view's placement, field of view, dolly distance, zoom and pan in step, and turns
 * changes to them into repaint requests. Setters store the new value, then InvalidateImage adds
 * the image area to dirtyRect, which FlushDirty later hands to the view window and clears. The two
 * transforms are inverses of each other, so SetPlacement and SetViewTransform write both. Setup
 * puts a camera into its starting state, SetActive carries zoom, pan and scroll over from the
 * scene's other camera, and DrawView paints through a ViewPainter. Without an image nothing
 * becomes dirty, though update bits are still requested.
 */
#include "shapewrap/core/Camera.h"

#include <stdio.h>
#include <string.h>

#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SceneObject.h"

namespace {

constexpr uint32_t kCameraBits = kUpdateGeometry | kUpdateCamera | kUpdateView;
constexpr double kDegrees = 180 / kPi;

// The test is written as !(v >= lo) so that a NaN gives lo instead of slipping past both
// comparisons.
double ClampNumber(double v, double lo, double hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

}  // namespace

Camera::Camera() { NamedObject::SetName(CoreText(kViewName)); }

Camera::~Camera() {
    ReleaseObject(image);
    ReleaseObject(viewBitmap);
    ReleaseObject(backgroundBitmap);
    if (viewWindow) viewWindow->Destroy();
}

Plane Camera::DollyPlane() const {
    return TransformPlane(PlaneFromNormalAndPoint(kUnitZ, {0, 0, -distance}), placement);
}

// Joins the pinhole, the origin of camera space, to the point on the image plane, then carries the
// ray into world space.
Ray Camera::ScreenRay(const Vec3& screenPoint) const {
    Ray ray = {kZeroVector, UnitDirection(ScreenToCamera(screenPoint), kZeroVector)};
    return TransformRay(ray, placement);
}

Ray Camera::RayToward(const Vec3& world) const { return {Position(), UnitDirection(world, Position())}; }

// Dividing by zoom keeps the square the same size in the window: a SnapRadius of 8 reaches 2 image
// pixels each way at zoom 4.
ViewRect Camera::PipRect(const Vec3& p) const {
    double half = CoreConfig().SnapRadius / zoom;
    return {p.x - half, p.y - half, 2 * half, 2 * half};
}

// Scales to reduced pixels and flips y. With imageScale 2 and a reduced height of 300, target
// (100, 50) becomes screen (50, 275), and ScreenToTarget gives (100, 50) back.
Vec3 Camera::TargetToScreen(double x, double y) const {
    return {x / imageScale, imageRect.height - y / imageScale, 0};
}

void Camera::ScreenToTarget(const Vec3& s, double& x, double& y) const {
    x = s.x * imageScale;
    y = (imageRect.height - s.y) * imageScale;
}

// ---- setters ------------------------------------------------------------------------

double Camera::FovDiagonal() const {
    // The extent's diagonal that Setup was given: reading the angle back
    // gives what was set, whatever part of the extent the image covers.
    if (setupDiagonal > 0) return setupDiagonal;
    double d = hypot(double(imageRect.width), double(imageRect.height)) * imageScale;
    // A diagonal of 0 would make the focal length 0 as well, so an empty image counts as 1.
    return d > 0 ? d : 1;
}

// The angle is limited to 1 to 130 degrees, so GetFov may return less or more than was asked for.
// The focal length is half the diagonal over the tangent of half the angle: a diagonal of 1000 at
// 90 degrees gives 500.
void Camera::SetFov(double radians) {
    double d = ClampNumber(radians * kDegrees, 1, 130);
    focal = (FovDiagonal() / 2) / tan(d / kDegrees / 2);
    InvalidateImage();
    RequestUpdate(kCameraBits);
}

double Camera::GetFov() const { return 2 * atan2(FovDiagonal() / 2, focal); }

// Slides the camera along its own Z axis by exactly the change in distance, so TargetPoint stays
// where it was in the world. With dollyBase and dollyStep both 1, a value of 50 gives a distance
// of 51.
void Camera::Dolly(double value) {
    double v = ClampNumber(value, 0, 99);
    double newDistance = dollyBase + dollyStep * v;
    Transform moved = placement;
    // Needs the old distance, so the member is overwritten only after this step.
    moved.T = moved.T + moved.Z * (newDistance - distance);
    distance = newDistance;
    SetPlacement(moved);
}

void Camera::SetZoom(double z) {
    double least = 1 / maxZoom;
    zoom = ClampNumber(z, least, maxZoom);
    Refresh();
    InvalidateImage();
    RequestUpdate(kUpdateGeometry | kUpdateCamera);
}

void Camera::FitZoom() {
    // Without a window the image is measured against itself, which gives zoom 1.
    int32_t viewWidth = imageRect.width, viewHeight = imageRect.height;
    if (viewWindow) viewWindow->ClientSize(viewWidth, viewHeight);
    if (imageRect.width <= 0 || imageRect.height <= 0 || viewWidth <= 0 || viewHeight <= 0) return;
    double f = fmin(double(viewWidth) / imageRect.width, double(viewHeight) / imageRect.height);
    // Rounds down to a whole enlargement or a whole reduction, so the image still fits: a ratio of
    // 2.67 becomes 2, and 0.3 becomes 1/4. SetZoom may still limit the result.
    SetZoom(f > 1 ? floor(f) : 1 / ceil(1 / f));
}

void Camera::SetPan(const Vec3& v) {
    pan = v;
    InvalidateImage();
    RequestUpdate(kCameraBits);
}

void Camera::SetBackground(bool on) {
    backgroundVisible = on;
    InvalidateImage();
    RequestUpdate(kCameraBits);
}

// The inverse is taken as a rigid one, so t may hold only rotation and translation; a scale would
// leave the two transforms disagreeing.
void Camera::SetPlacement(const Transform& t) {
    placement = t;
    viewTransform = RigidInverse(t);
    InvalidateImage();
    RequestUpdate(kCameraBits);
}

void Camera::SetViewTransform(const Transform& t) {
    viewTransform = t;
    placement = RigidInverse(t);
    InvalidateImage();
    RequestUpdate(kCameraBits);
}

void Camera::SetBorder(const ViewRect& rect) {
    auto isZero = [](const ViewRect& r) { return r.x == 0 && r.y == 0 && r.width == 0 && r.height == 0; };
    if (memcmp(&rect, &borderRect, sizeof rect) == 0) return;
    // The old border's area is marked to erase it and the new one's to draw it; an all-zero
    // rectangle means no border and marks nothing.
    if (!isZero(borderRect)) AddDirtyRect(borderRect);
    borderRect = rect;
    if (!isZero(borderRect)) AddDirtyRect(borderRect);
}

void Camera::SetViewRect(const IntRect& rect) {
    viewRect = rect;
    if (viewWindow) viewWindow->Move(rect);
}

void Camera::SetAutoScroll(bool on) {
    if (!viewWindow) return;
    if (on) viewWindow->StartAutoscroll();
    else viewWindow->StopAutoscroll();
}

// ---- invalidation -------------------------------------------------------------------

void Camera::AddDirtyRect(const ViewRect& rect) {
    // One rectangle gathers the changes, so two small distant ones also repaint the space between
    // them.
    dirtyRect = UniteViewRects(dirtyRect, rect);
    RequestUpdate(kUpdateDirty);
}

void Camera::InvalidateImage() {
    if (image) AddDirtyRect(ImageViewRect());
}

void Camera::Refresh() {
    if (!image) return;
    if (viewWindow) viewWindow->RelayoutAndInvalidate();
    AddDirtyRect(ImageViewRect());
    RequestUpdate(kUpdateCamera);
}

// The gathered area is cleared even when the window is missing or hidden, so changes made
// meanwhile are not kept for later.
void Camera::FlushDirty() {
    if (dirtyRect.width > 0 && dirtyRect.height > 0 && viewWindow && viewWindow->IsVisible())
        viewWindow->InvalidateScreenRect(IntersectViewRects(dirtyRect, ImageViewRect()));
    dirtyRect = kEmptyViewRect;
}

ViewRect Camera::VisibleRect() const {
    ViewRect r = ImageViewRect();
    if (viewWindow) r = IntersectViewRects(r, viewWindow->ClientScreenRect());
    return r;
}

// ---- set-up and activation ----------------------------------------------------------

void Camera::Setup(const CameraSetup& setup) {
    // The new image is referenced before the old one is released, because both may be the same
    // object and the release could drop its last reference.
    if (setup.image) setup.image->AddReference();
    ReleaseObject(image);
    image = setup.image;
    imageScale = setup.imageScale > 0 ? setup.imageScale : 1;
    imageRect = {0, 0, setup.imageWidth, setup.imageHeight};
    viewRect = setup.viewArea;
    // The window has to exist before FitZoom below, which measures its client area.
    if (!viewWindow && Editor().createViewWindow) viewWindow = Editor().createViewWindow(*this, setup.viewArea);

    double degrees = ClampNumber(setup.fovDegrees, 1, 130);
    setupDiagonal = setup.diagonal > 0 ? setup.diagonal : 0;
    // FovDiagonal reads setupDiagonal, or failing that imageRect and imageScale, so those must be
    // set by now.
    baseFocal = (FovDiagonal() * 0.5) / tan(degrees * kPi / 180 * 0.5);
    SetPlacement(kIdentityTransform);
    focal = baseFocal;
    // Starts the distance near the base focal length, held to the dolly's range. With base and
    // step 1, a focal length of 1500 gives 100.
    distance = dollyBase + dollyStep * ClampNumber((baseFocal - dollyBase) / dollyStep, 0, 99);
    // The offset arrives in full-size pixels while screen space uses reduced ones.
    centreOffset = setup.centreOffset / imageScale;
    pan = kZeroVector;
    InvalidateImage();
    FitZoom();
    backgroundVisible = CoreConfig().BackgroudVisible;
    InvalidateImage();
    RequestUpdate(kCameraBits);
    if (Scene* scene = CurrentScene()) {
        if (!scene->cameras.Contains(this)) scene->AddCamera(this);
        scene->SetModified(true);
    }
    if (setup.kind != kind) {
        kind = setup.kind;
        InvalidateImage();
        RequestUpdate(kUpdateGeometry | kUpdateCamera);
    }
    Refresh();
    // Comes after the identity placement and the starting distance, since it moves relative to
    // both. From a distance of 100 it goes to 51 and shifts the camera by -49 along Z, leaving the
    // target at z = -100.
    Dolly(50);
}

void Camera::SetActive(bool on) {
    EditorHooks& editor = Editor();
    if (on) {
        if (editor.showToolSet) editor.showToolSet(kind);
        Scene* scene = CurrentScene();
        // Picks the scene's camera of the opposite kind, so switching views keeps the same zoom,
        // pan and scroll.
        Camera* other = scene ? (kind == kBuildCamera ? scene->ManipulateCamera() : scene->BuildCamera()) : nullptr;
        if (other && other != this) {
            SetZoom(other->zoom);
            pan = other->pan;
            InvalidateImage();
            RequestUpdate(kCameraBits);
            if (viewWindow && other->viewWindow) {
                int32_t x = 0, y = 0;
                other->viewWindow->GetScroll(x, y);
                viewWindow->SetScroll(x, y);
            }
        }
        if (editor.setMainTitle) {
            // The title's one placeholder takes the camera's name; the
            // table's text is never used as a format.
            const char* pattern = CoreText(kMainTitle);
            const char* hole = strstr(pattern, "%s");
            char title[256];
            if (hole)
                snprintf(title, sizeof title, "%.*s%s%s", int(hole - pattern), pattern, Name(), hole + 2);
            else
                snprintf(title, sizeof title, "%s", pattern);
            editor.setMainTitle(title);
        }
        if (rememberedTool && editor.setActiveTool) editor.setActiveTool(rememberedTool);
        Refresh();
        InvalidateImage();
        RequestUpdate(kUpdatePanel);
    } else {
        // The tool in use at this moment is kept and chosen again at the next activation.
        rememberedTool = editor.chosenTool ? editor.chosenTool() : nullptr;
    }
    if (viewWindow) viewWindow->Show(on);
}

bool Camera::DrawView(const ViewRect& screenRect, void* deviceContext, ViewPainter* painter) {
    if (!painter) return false;
    IntRect pixels = painter->BeginView(*this, screenRect);
    DrawContext context = {kind, this, deviceContext, screenRect, {0, 0, pixels.width, pixels.height}, painter};
    // Stays true when PrepareManipulateDraw refuses, so that view is still finished and shown,
    // with its overlays but without objects.
    bool drawn = true;
    if (kind == kBuildCamera) {
        drawn = DrawAllObjects(context);
    } else if (PrepareManipulateDraw()) {
        drawn = DrawAllObjects(context);
        painter->OutlinePass(*this, context.pixelRect);
    }
    if (!drawn) return false;
    if (PointsDiffer(guideFrom, guideTo)) DrawLine(context, guideFrom, guideTo, -1);
    const ViewRect& b = borderRect;
    if (b.x != 0 || b.y != 0 || b.width != 0 || b.height != 0) {
        // The far sides lie on the last pixel inside the rectangle: x = 10 with width 5 puts the
        // right side at 14.
        const Vec3 corners[4] = {{b.x, b.y, 0},
                                 {b.x + b.width - 1, b.y, 0},
                                 {b.x + b.width - 1, b.y + b.height - 1, 0},
                                 {b.x, b.y + b.height - 1, 0}};
        for (int i = 0; i < 4; ++i) DrawLine(context, corners[i], corners[(i + 1) % 4], -1);
    }
    painter->EndView(*this, screenRect, context.pixelRect, deviceContext);
    return true;
}

bool Camera::PrepareManipulateDraw() {
    Scene* scene = CurrentScene();
    // Writes straight into the fields ProjectWithDepth divides by, so this has to run before the
    // objects are drawn.
    return scene && SceneFrontRange(*scene, *this, nearDistance, farDistance);
}

void Camera::DrawLine(const DrawContext& context, const Vec3& a, const Vec3& b, int32_t colour) {
    if (context.sink) context.sink->Line(context, a, b, colour);
}

void Camera::DrawPip(const DrawContext& context, const Vec3& p, int32_t shape, int32_t colour0, int32_t colour1) {
    if (context.sink) context.sink->Pip(context, p, shape, colour0, colour1);
}

intptr_t Camera::SetViewCursor(intptr_t cursor) { return viewWindow ? viewWindow->SetViewCursor(cursor) : 0; }
