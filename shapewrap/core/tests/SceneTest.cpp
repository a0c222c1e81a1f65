// The scene, its globals and the cameras.
#include "CoreTestSupport.h"

#include <string>
#include <vector>

namespace {

// A view window of a fixed client size.
class FakeView : public ViewWindow {
public:
    // Width and height are fixed when the view is made, and they alone decide what ClientSize and
    // ClientScreenRect report. Move leaves them as they are, so zoom fitting in a test has known
    // numbers to work with.
    FakeView(int32_t w, int32_t h) : width(w), height(h) {}
    bool IsVisible() const override { return shown; }
    void Show(bool on) override { shown = on; }
    void Move(const IntRect&) override {}
    void RelayoutAndInvalidate() override {}
    // Areas pile up as one union until a test sets the field back to kEmptyViewRect. A test that
    // wants the area of one flush must reset it first, or the earlier areas still count.
    void InvalidateScreenRect(const ViewRect& rect) override { invalidated = UniteViewRects(invalidated, rect); }
    void ClientSize(int32_t& w, int32_t& h) const override { w = width, h = height; }
    ViewRect ClientScreenRect() const override { return {0, 0, double(width), double(height)}; }
    void GetScroll(int32_t& x, int32_t& y) const override { x = y = 0; }
    void SetScroll(int32_t, int32_t) override {}
    void StartAutoscroll() override {}
    void StopAutoscroll() override {}
    // Hands back the cursor it replaces, so that a caller can restore it later; the drag at the
    // end of the CameraViews test depends on this. The parameter hides the field of the same name,
    // hence the explicit this.
    intptr_t SetViewCursor(intptr_t cursor) override {
        intptr_t old = this->cursor;
        this->cursor = cursor;
        return old;
    }
    // The view frees itself here, so it must be created with new and must not be touched after the
    // call.
    void Destroy() override { delete this; }

    int32_t width, height;
    bool shown = false;
    intptr_t cursor = 0;
    ViewRect invalidated = kEmptyViewRect;
};

// Radians in one degree. SetCameraFov takes degrees while GetFov answers in radians, so expected
// angles are multiplied by this.
constexpr double kDegree = kPi / 180;

class Capture : public CaptureTool {
public:
    void SetCaptureObject(SceneObject* object) override { captured = object; }
    SceneObject* captured = nullptr;
};

using SceneTest = SceneFixture;

// Checks the state the fixture leaves behind: the build camera is current and the scene counts as
// modified. Item numbers start with the build camera at 0 and end with the scene itself, which
// with no objects and two cameras is item 2.
TEST_F(SceneTest, CreationMakesBuildCameraCurrent) {
    EXPECT_EQ(CurrentScene(), scene);
    EXPECT_EQ(CurrentCamera(), build);
    EXPECT_EQ(scene->BuildCamera(), build);
    EXPECT_EQ(scene->ManipulateCamera(), manipulate);
    EXPECT_STREQ(build->Name(), "构建视图");
    EXPECT_STREQ(manipulate->Name(), "操纵视图");
    EXPECT_STREQ(scene->Name(), "范围");
    EXPECT_TRUE(scene->Modified()) << "adding the cameras marks the scene";
    EXPECT_TRUE(build->backgroundVisible);
    EXPECT_EQ(scene->ItemAt(scene->objects.Count() + scene->cameras.Count()), scene);
    EXPECT_EQ(scene->ItemAt(0), build);
}

// Shows that a gap in the numbers is filled before the count goes on. Renaming the second box from
// 1 to 2 leaves 0 and 2 taken, so 1 comes next. For the view name, 0 is held by a box and 1 by a
// camera, which gives 2.
TEST_F(SceneTest, UniqueNameTakesTheFirstFreeNumber) {
    BoxObject* first = DrawBox(*scene, *build, {100, 100, 0}, {200, 180, 0});
    BoxObject* second = DrawBox(*scene, *build, {220, 100, 0}, {300, 180, 0});
    EXPECT_STREQ(first->Name(), "框0");
    EXPECT_STREQ(second->Name(), "框1");
    second->SetName("框2");
    EXPECT_STREQ(scene->UniqueName(kBoxName).c_str(), "框1");
    first->SetName("视图0");  // cameras and objects share the names
    build->SetName("视图1");
    EXPECT_STREQ(scene->UniqueName(kViewName).c_str(), "视图2");
}

TEST_F(SceneTest, SelectionRules) {
    SphereObject* a = DrawSphere(*scene, *build, {50, 50, 0}, {100, 50, 0});
    SphereObject* b = DrawSphere(*scene, *build, {150, 50, 0}, {200, 50, 0});
    EXPECT_TRUE(b->selected) << "a new object is selected alone";
    EXPECT_FALSE(a->selected);
    // The second argument extends the selection: b stays selected and a joins it. The same call on
    // an object that is already selected takes it out again.
    scene->Select(a, true);
    EXPECT_TRUE(a->selected && b->selected);
    ClearUpdates();
    scene->Select(a, true);
    EXPECT_FALSE(a->selected) << "extending toggles";
    EXPECT_FALSE(PendingUpdates() & kUpdateSelection);
    scene->Select(a, true);
    // Both objects are selected at this point. A plain select of b changes nothing because b is
    // selected already; on an unselected object it would drop the others.
    scene->Select(b, false);
    EXPECT_TRUE(a->selected) << "selecting a selected object keeps the others";
    // Selecting nothing without extending does not clear the selection.
    scene->Select(nullptr, false);
    EXPECT_TRUE(scene->AnyObjectSelected());
    // Visibility and selection are tied one way only: hiding drops the selection, and showing the
    // object again does not bring it back.
    a->SetVisible(false);
    EXPECT_FALSE(a->selected) << "hiding deselects";
    a->SetVisible(true);
    EXPECT_FALSE(a->selected);
    ClearUpdates();
    a->SetVisible(true);
    EXPECT_EQ(PendingUpdates(), 0u) << "setting a flag to its value requests nothing";
}

// Objects belong to the camera they were built through. Both are drawn in the build view, so
// removing that camera empties the object list. The manipulate camera stays in the scene but does
// not become current; the current camera is null instead.
TEST_F(SceneTest, RemovingACameraRemovesItsObjects) {
    DrawBox(*scene, *build, {100, 100, 0}, {200, 180, 0});
    DrawSphere(*scene, *build, {50, 50, 0}, {100, 50, 0});
    ASSERT_EQ(scene->objects.Count(), 2);
    scene->RemoveCamera(build);
    EXPECT_EQ(scene->objects.Count(), 0);
    EXPECT_EQ(scene->cameras.Count(), 1);
    EXPECT_EQ(CurrentCamera(), nullptr);
}

// The segment counts depend on both the mode and the fidelity: fidelity 0 gives 10 segments on
// screen but 32 in a render. Fidelity 9 is out of range and gives the same counts as 2.
TEST_F(SceneTest, CurveSegmentsFollowModeAndFidelity) {
    struct Case {
        bool render;
        int fidelity;
        int segments, profile;
    } cases[] = {{true, 2, 64, 48}, {false, 0, 10, 8}, {false, 1, 20, 16}, {true, 0, 32, 16}, {true, 9, 64, 48}};
    for (const Case& c : cases) {
        // Both settings get the same number, so a difference between two cases of equal fidelity
        // can come only from the render flag.
        CoreConfig().RenderCurveFidelity = CoreConfig().ScreenCurveFidelity = c.fidelity;
        scene->SetRenderMode(c.render);
        EXPECT_EQ(scene->CurveSegments(), c.segments);
        EXPECT_EQ(scene->ProfileSegments(), c.profile);
    }
    ClearUpdates();
    // The last case left render mode on, so this call changes nothing and must request no update.
    // The next call does change the mode and must ask for the fidelity update.
    scene->SetRenderMode(true);
    EXPECT_EQ(PendingUpdates(), 0u);
    scene->SetRenderMode(false);
    EXPECT_TRUE(PendingUpdates() & kUpdateFidelity);
}

// The numbers hang together: half the 1200-pixel extent over the tangent of half of 35 degrees
// gives a focal length of about 1903. The eye is at z -49 and looks down the negative z axis, so a
// distance of 51 puts the target at z -100. The dolly value is the distance less 1, here 50.
TEST_F(SceneTest, CameraSetupPlacesTheDollyPlane) {
    // 600 / tan(17.5 degrees) is far beyond 99: the plane stands at 100.
    EXPECT_NEAR(build->baseFocal, 600 / tan(17.5 * kDegree), 1e-9);
    EXPECT_DOUBLE_EQ(build->focal, build->baseFocal);
    EXPECT_DOUBLE_EQ(build->distance, 51);
    EXPECT_NEAR(build->DollyValue(), 50, 1e-12);
    EXPECT_VEC_NEAR(build->Position(), Vec3({0, 0, -49}), 1e-12);
    EXPECT_VEC_NEAR(build->TargetPoint(), Vec3({0, 0, -100}), 1e-12);
    Plane plane = build->DollyPlane();
    // The point is off the axis on purpose. It satisfies the plane equation only if the plane is
    // square to the view axis at z -100, not merely if it passes through the target.
    EXPECT_NEAR(Dot(plane.Normal(), {3, 4, -100}) + plane.offset, 0, 1e-9);
    EXPECT_VEC_NEAR(build->centreOffset, Vec3({200, 150, 0}), 0) << "in reduced pixels";
    EXPECT_EQ(build->zoom, 1);
}

// Angles are held between 1 and 130 degrees, so 200 reads back as 130 and -4 as 1. NaN ends at the
// lower limit, which a clamp gets right only if its comparisons are ordered for it.
TEST_F(SceneTest, FieldOfViewReadsBackWhatWasSet) {
    // The image covers a 1000-pixel diagonal of a 1200-pixel extent; both
    // directions use the extent's, so an untouched run writes back its own
    // angle.
    EXPECT_NEAR(build->GetFov(), 35 * kDegree, 1e-12);
    struct Case {
        double set, read;
    } cases[] = {{200, 130}, {0, 1}, {50, 50}, {-4, 1}, {NAN, 1}, {130, 130}};
    for (const Case& c : cases) {
        SetCameraFov(*manipulate, c.set);
        EXPECT_NEAR(manipulate->GetFov(), c.read * kDegree, 1e-12) << c.set;
    }
    EXPECT_DOUBLE_EQ(manipulate->baseFocal, build->baseFocal) << "baseFocal stays";
}

// The value is clamped to 0 to 99 and the distance is that plus 1: 120 becomes 99 and so 100,
// while -3 and NaN become 0 and so 1. The target point stays put, which means it is the eye that
// moves. DollyOf goes the other way, from distance 42 to value 41.
TEST_F(SceneTest, DollyClampsAndMovesAlongTheAxis) {
    struct Case {
        double value, distance;
    } cases[] = {{120, 100}, {-3, 1}, {NAN, 1}, {10, 11}, {99, 100}};
    for (const Case& c : cases) {
        DollyCamera(*manipulate, c.value);
        EXPECT_DOUBLE_EQ(manipulate->distance, c.distance);
        EXPECT_VEC_NEAR(manipulate->TargetPoint(), Vec3({0, 0, -100}), 1e-9) << "the dolly plane stays";
    }
    EXPECT_DOUBLE_EQ(manipulate->DollyOf(42), 41);
}

// Zoom runs from one sixteenth to 16. NaN takes the lower limit, so a bad number cannot stay in
// the camera.
TEST_F(SceneTest, ZoomLimits) {
    struct Case {
        double set, zoom;
    } cases[] = {{32, 16}, {0.01, 0.0625}, {NAN, 0.0625}, {3, 3}};
    for (const Case& c : cases) {
        build->SetZoom(c.set);
        EXPECT_DOUBLE_EQ(build->zoom, c.zoom);
    }
}

// The fitted zoom is a whole number or one over a whole number. In a 300-pixel view a 90-pixel
// image would fit 3.33 times and gets 3, while a 700-pixel image is 2.33 times too large and gets
// a third, so that the whole image shows.
TEST(Camera, FitZoomToTheView) {
    struct Case {
        int32_t image;
        double zoom;
    } cases[] = {{100, 3}, {700, 1.0 / 3}, {300, 1}, {90, 3}};
    for (const Case& c : cases) {
        Camera* camera = new Camera;
        camera->viewWindow = new FakeView(300, 300);
        camera->imageRect = {0, 0, c.image, c.image};
        camera->FitZoom();
        EXPECT_DOUBLE_EQ(camera->zoom, c.zoom) << c.image;
        camera->Release();
    }
}

TEST_F(SceneTest, ProjectionRoundTrips) {
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937 random(4);
    // The camera is turned off its starting axis first, so that errors in the rotation part of the
    // projection cannot cancel out.
    OrbitCamera(*manipulate, 37, -12);
    for (int i = 0; i < 50; ++i) {
        Vec3 s = {Uniform(random, 0, 400), Uniform(random, 0, 300), 0};
        Ray ray = manipulate->ScreenRay(s);
        EXPECT_NEAR(Length(ray.direction), 1, 1e-12);
        // The distance along the ray is random because it must not matter: each point on the ray
        // of a screen point has to project back to that screen point.
        EXPECT_VEC_NEAR(manipulate->ProjectToScreen(PointOnRay(Uniform(random, 1, 500), ray)), s, 1e-9);
    }
    // Screen coordinates are half the target's and their y runs the other way. Target (0, 0) is
    // screen (0, 300), and screen (100, 100) is target x 200 and y (300 - 100) * 2 = 400.
    EXPECT_VEC_NEAR(build->TargetToScreen(0, 0), Vec3({0, 300, 0}), 0);
    EXPECT_VEC_NEAR(build->TargetToScreen(800, 600), Vec3({400, 0, 0}), 0);
    double x, y;
    build->ScreenToTarget({100, 100, 0}, x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 400);
    // The eye has no depth in front of itself, so the perspective division is impossible here; the
    // answer is the zero vector.
    EXPECT_VEC_NEAR(build->ProjectToScreen(build->Position()), kZeroVector, 0) << "a point in the camera's plane";
}

// The range is measured along the view axis from the eye. The ball's centre lies on the dolly
// plane at depth 51, so its ends are 51 minus and plus the radius. One visible object that is not
// wholly in front of the eye makes the range fail for the whole scene.
TEST_F(SceneTest, DrawnOnlyWhenWhollyInFront) {
    double nearDistance = -1, farDistance = -1;
    EXPECT_FALSE(SceneFrontRange(*scene, *manipulate, nearDistance, farDistance)) << "nothing to draw";
    SphereObject* sphere = DrawSphere(*scene, *build, {150, 150, 0}, {250, 150, 0});
    ASSERT_TRUE(SceneFrontRange(*scene, *manipulate, nearDistance, farDistance));
    EXPECT_NEAR(nearDistance, 51 - sphere->radius, 1e-9);
    EXPECT_NEAR(farDistance, 51 + sphere->radius, 1e-9);
    // This call comes before ProjectWithDepth because it settles the depth range that the checks
    // below measure against.
    ASSERT_TRUE(manipulate->PrepareManipulateDraw());
    // The depth of ProjectWithDepth runs 0 at the near point to 1 at the far.
    Vec3 nearPoint = manipulate->Position() + (nearDistance / 51) * (sphere->axis.origin - manipulate->Position());
    Vec3 farPoint = manipulate->Position() + (farDistance / 51) * (sphere->axis.origin - manipulate->Position());
    EXPECT_NEAR(manipulate->ProjectWithDepth(nearPoint).z, 0, 1e-9);
    EXPECT_NEAR(manipulate->ProjectWithDepth(farPoint).z, 1, 1e-9);

    // A hidden object behind the eye keeps nothing from drawing.
    SphereObject* hidden = DrawSphere(*scene, *build, {150, 150, 0}, {250, 150, 0});
    Transform behind = kIdentityTransform;
    // Moves the ball from z -100 to z 100, behind the eye at z -49.
    behind.T = {0, 0, 200};
    hidden->SetTransform(behind);
    EXPECT_FALSE(SceneFrontRange(*scene, *manipulate, nearDistance, farDistance));
    hidden->SetVisible(false);
    EXPECT_TRUE(SceneFrontRange(*scene, *manipulate, nearDistance, farDistance));
    EXPECT_NEAR(nearDistance, 51 - sphere->radius, 1e-9);

    // The eye inside the ball, then past it: nothing is drawn.
    Transform inside = manipulate->placement;
    inside.T = sphere->axis.origin;
    manipulate->SetPlacement(inside);
    EXPECT_FALSE(SceneFrontRange(*scene, *manipulate, nearDistance, farDistance));
    // The eye looks toward negative z, so standing 2 radii and 1 beyond the centre in that
    // direction leaves the whole ball at its back.
    inside.T = sphere->axis.origin + Vec3({0, 0, -2 * sphere->radius - 1});
    manipulate->SetPlacement(inside);
    EXPECT_FALSE(manipulate->PrepareManipulateDraw());
}

TEST_F(SceneTest, OrbitTurnsAboutTheTarget) {
    // The gear scales the drag to degrees: 180 units at 0.5 make the quarter turn checked below.
    CoreConfig().RotateGear = 0.5;
    Vec3 target = manipulate->TargetPoint();
    OrbitCamera(*manipulate, 180, 0);
    // Orbiting a camera that was not current also makes it the current one.
    EXPECT_EQ(CurrentCamera(), manipulate);
    EXPECT_VEC_NEAR(manipulate->TargetPoint(), target, 1e-9);
    // A quarter turn about the camera's vertical axis: the eye stands beside
    // the target now.
    EXPECT_VEC_NEAR(manipulate->Position(), target + Vec3({-51, 0, 0}), 1e-9);
    EXPECT_VEC_NEAR(manipulate->placement.Y, kUnitY, 1e-12);
    EXPECT_EQ(scene->undo.UndoName(), kOrbitStepName);
    scene->undo.Undo();
    EXPECT_VEC_NEAR(manipulate->Position(), Vec3({0, 0, -49}), 1e-9);
    scene->undo.Redo();
    EXPECT_VEC_NEAR(manipulate->Position(), target + Vec3({-51, 0, 0}), 1e-9);

    int32_t steps = scene->undo.StepCount();
    OrbitCamera(*manipulate, 0, 0);
    EXPECT_EQ(scene->undo.StepCount(), steps) << "no turn, no step";
}

TEST_F(SceneTest, SwitchingCamerasActivatesTheOther) {
    build->viewWindow = new FakeView(300, 300);
    manipulate->viewWindow = new FakeView(300, 300);
    SetCurrent(scene, manipulate);
    EXPECT_FALSE(static_cast<FakeView*>(build->viewWindow)->shown);
    EXPECT_TRUE(static_cast<FakeView*>(manipulate->viewWindow)->shown);
    BeginUndoStep(kBuildViewName);
    // Switch names the camera to go to first and the one being left second. Committing with true
    // carries the switch out; undoing it returns to the second camera.
    AddUndoAction(CameraAction::Switch(build, manipulate));
    CommitUndoStep(true);
    EXPECT_EQ(CurrentCamera(), build);
    scene->undo.Undo();
    EXPECT_EQ(CurrentCamera(), manipulate);
}

// The editor's side, recorded.
struct EditorLog {
    // The members are static so that the hooks, lambdas without captures, can reach them.
    static std::vector<int> toolSets;
    static std::string title;
    static void* chosen;
    static void* activated;
};
std::vector<int> EditorLog::toolSets;
std::string EditorLog::title;
void* EditorLog::chosen = nullptr;
void* EditorLog::activated = nullptr;

// Follows a change from a camera's dirty rectangle through FlushInvalidations to its view, then
// the tools and titles through a change of camera. The hooks must be in place before
// CreateCameras, which makes the views through them.
TEST(CameraViews, DirtyAreasReachTheViewsAndToolsComeBack) {
    CoreConfig() = CoreSettings();
    EditorHooks& editor = Editor();
    editor.createViewWindow = [](Camera&, const IntRect&) -> ViewWindow* { return new FakeView(300, 300); };
    editor.showToolSet = [](int32_t kind) { EditorLog::toolSets.push_back(kind); };
    editor.setMainTitle = [](const char* text) { EditorLog::title = text; };
    editor.chosenTool = []() { return EditorLog::chosen; };
    editor.setActiveTool = [](void* tool) { EditorLog::activated = tool; };
    const int32_t liveBefore = RefCounted::LiveCount();
    {
        RefCounted* image = new RefCounted;  // stands for the reduced image
        image->AddReference();
        Scene* scene = new Scene;
        scene->AddReference();
        CameraSetup setup;
        setup.image = image;
        setup.imageWidth = 100;
        setup.imageHeight = 100;
        setup.diagonal = 141;
        CameraPair cameras = CreateCameras(*scene, setup, 35, 35);
        image->Release();  // the cameras hold it now
        EXPECT_EQ(cameras.build->zoom, 3) << "fitted to the 300-pixel view";
        EXPECT_EQ(EditorLog::title, "构建视图");
        ASSERT_FALSE(EditorLog::toolSets.empty());
        EXPECT_EQ(EditorLog::toolSets.back(), kBuildCamera);
        FakeView* buildView = static_cast<FakeView*>(cameras.build->viewWindow);
        FakeView* manipulateView = static_cast<FakeView*>(cameras.manipulate->viewWindow);
        EXPECT_TRUE(buildView->shown);
        EXPECT_FALSE(manipulateView->shown);

        scene->FlushInvalidations();
        EXPECT_EQ(buildView->invalidated.width, 100) << "the whole image";
        EXPECT_TRUE(ViewRectEmpty(manipulateView->invalidated)) << "a hidden view is left alone";
        // Flushing also empties the camera's own dirty rectangle, so the same area is not sent
        // twice.
        EXPECT_TRUE(ViewRectEmpty(cameras.build->dirtyRect));

        buildView->invalidated = kEmptyViewRect;
        SphereObject* sphere = DrawSphere(*scene, *cameras.build, {40, 50, 0}, {60, 50, 0});
        scene->FlushInvalidations();
        EXPECT_LT(buildView->invalidated.x, 40);
        EXPECT_GT(buildView->invalidated.x, 30) << "the ball's area with its pips";
        buildView->invalidated = kEmptyViewRect;
        cameras.build->SetBorder({10, 10, 5, 5});
        // Setting the same border again must leave the dirty area as it was: x 10 and width 5.
        cameras.build->SetBorder({10, 10, 5, 5});
        scene->FlushInvalidations();
        EXPECT_EQ(buildView->invalidated.x, 10);
        EXPECT_EQ(buildView->invalidated.width, 5);

        // Each camera remembers the tool chosen when it was left.
        int buildTool = 0, manipulateTool = 0;
        EditorLog::chosen = &buildTool;
        // Leaving a camera asks the chosenTool hook and stores the answer in the camera being
        // left. Only the addresses of the two ints serve as tools; their values are not used.
        SetCurrent(scene, cameras.manipulate);
        EXPECT_EQ(cameras.build->rememberedTool, &buildTool);
        EXPECT_TRUE(manipulateView->shown && !buildView->shown);
        EditorLog::chosen = &manipulateTool;
        SetCurrent(scene, cameras.build);
        EXPECT_EQ(EditorLog::activated, &buildTool);
        EXPECT_EQ(EditorLog::title, "构建视图");

        // A drag moves the view's cursor and brings it back.
        Capture tool;
        // A value other than the default 0, so that a restored cursor can be told from one that
        // was merely cleared.
        buildView->cursor = 7;
        Vec3 handle = sphere->handles[1];
        sphere->EditHandle(&tool, kButtonDown, handle, 0);
        sphere->EditHandle(&tool, kMouseMove, handle + Vec3({5, 0, 0}), 0);
        EXPECT_EQ(buildView->cursor, kDragCursor);
        sphere->EditHandle(&tool, kButtonUp, handle + Vec3({5, 0, 0}), 0);
        EXPECT_EQ(buildView->cursor, 7);
        scene->Release();
    }
    // The hooks are global and would otherwise carry this test's log and views into the tests that
    // follow.
    Editor() = EditorHooks();
    EXPECT_EQ(RefCounted::LiveCount(), liveBefore) << "the image goes with the cameras";
}

}  // namespace
