// The undo history: steps, limits, the modified flag, and the lives of the
// objects that records hold.
#include "CoreTestSupport.h"

#include <map>

namespace {

// A box that counts its deaths, by instance.
class CountedBox : public BoxObject {
public:
    // The id must be unique within a test, because the teardown compares the number of ids that
    // died with the number of boxes created.
    explicit CountedBox(int id) : id_(id) { ++created; }
    ~CountedBox() override { ++deaths[id_]; }
    static std::map<int, int> deaths;
    static int created;

private:
    int id_;
};
std::map<int, int> CountedBox::deaths;
int CountedBox::created = 0;

// The cube tool's step: the object enters the scene through its record.
CountedBox* AddBox(Camera& build, int id, double x) {
    CountedBox* box = new CountedBox(id);
    BeginUndoStep(kBoxName);
    AddUndoAction(ObjectAction::AddRemove(box, true));
    CommitUndoStep(true);
    box->BuildFromDrag(&build, {x, 200, 0}, {x, 200, 0}, 0);
    box->BuildFromDrag(&build, {x, 200, 0}, {x + 60, 140, 0}, 2);
    return box;
}

void DeleteSelected(Scene& scene) {
    BeginUndoStep(569);
    // The loop walks the live object list forward, so it relies on the removals waiting for the
    // commit. If an object left the list at once, the next one would slide into its place and be
    // skipped.
    for (int32_t i = 0; i < scene.objects.Count(); ++i)
        if (scene.objects[i]->selected) AddUndoAction(ObjectAction::AddRemove(scene.objects[i], false));
    CommitUndoStep(true);
}

// Wraps each test in a count of box lifetimes. The counters are static and outlive a test, so they
// are cleared before the fixture builds its scene.
class UndoTest : public SceneFixture {
protected:
    void SetUp() override {
        CountedBox::deaths.clear();
        CountedBox::created = 0;
        SceneFixture::SetUp();
    }
    void TearDown() override {
        // The fixture must come down first. The scene and its history still hold boxes until then,
        // and counting earlier would report them as leaked.
        SceneFixture::TearDown();
        // A count above 1 would mean a box was destroyed twice. A box that was not destroyed has
        // no entry here, which the size check after this loop catches.
        for (auto& entry : CountedBox::deaths) EXPECT_EQ(entry.second, 1) << "box " << entry.first;
        EXPECT_EQ(int(CountedBox::deaths.size()), CountedBox::created) << "every box freed exactly once";
    }
};

// With room for one step, adding B pushes A's step out. One undo removes B, a second finds nothing
// to do, and A stays. The scene was marked unmodified before A, a state that undo can no longer
// reach, so the flag stays set.
TEST_F(UndoTest, LimitOneKeepsTheLastChange) {
    ASSERT_EQ(CoreConfig().NumUndo, 1);
    scene->SetModified(false);
    CountedBox* a = AddBox(*build, 1, 100);
    CountedBox* b = AddBox(*build, 2, 200);
    EXPECT_EQ(scene->undo.StepCount(), 1);
    scene->undo.Undo();
    EXPECT_EQ(scene->objects.Count(), 1) << "the state after A";
    EXPECT_EQ(scene->objects[0], a);
    EXPECT_TRUE(scene->Modified()) << "A can no longer be undone";
    // Asks with count because indexing the map would insert an entry of 0 for box 2, and the
    // teardown would then fail.
    EXPECT_EQ(CountedBox::deaths.count(2), 0u) << "B lives on in its step";
    scene->undo.Undo();
    EXPECT_EQ(scene->objects.Count(), 1) << "nothing further back";
    scene->undo.Redo();
    EXPECT_EQ(scene->objects.Count(), 2);
    EXPECT_EQ(scene->objects[1], b);
}

TEST_F(UndoTest, UndoneDeletionBringsBackTheSameObject) {
    CoreConfig().NumUndo = 5;
    // The scene already exists, so its history is given the new limit directly as well as through
    // the setting.
    scene->undo.SetLimit(5);
    CountedBox* box = AddBox(*build, 1, 100);
    // A picture point and a transform are noted before the deletion. They are later compared with
    // tolerance 0, since the object has to come back itself and not as a rebuilt copy.
    Vec3 corner = box->picture[1];
    Transform placed = kIdentityTransform;
    placed.T = {1, 2, 3};
    box->SetTransform(placed);
    scene->Select(box, false);
    DeleteSelected(*scene);
    EXPECT_EQ(scene->objects.Count(), 0);
    EXPECT_EQ(CountedBox::deaths.count(1), 0u);
    scene->undo.Undo();
    ASSERT_EQ(scene->objects.Count(), 1);
    EXPECT_EQ(scene->objects[0], box) << "same identity";
    EXPECT_VEC_NEAR(box->picture[1], corner, 0);
    EXPECT_VEC_NEAR(box->transform.T, placed.T, 0);
    // A new change after the undo drops the redo part; deleting again works
    // on the re-inserted object.
    scene->Select(box, false);
    DeleteSelected(*scene);
    EXPECT_EQ(scene->objects.Count(), 0);
    scene->undo.Undo();
    EXPECT_EQ(scene->objects[0], box);
}

// A step without actions still counts as a step: it has a name, marks the scene and can be undone.
// Index -1 is the place before the first step, and undo there, like redo at the end, does nothing.
TEST_F(UndoTest, NamesAndEmptySteps) {
    CoreConfig().NumUndo = 3;
    scene->undo.SetLimit(3);
    // Starts from an empty history, whatever the fixture recorded, so the indexes below can be
    // exact.
    scene->undo.Clear();
    EXPECT_EQ(scene->undo.UndoName(), kNoStepName);
    EXPECT_EQ(scene->undo.RedoName(), kNoStepName);
    scene->SetModified(false);
    BeginUndoStep(540);
    CommitUndoStep(true);
    EXPECT_TRUE(scene->Modified());
    EXPECT_EQ(scene->undo.UndoName(), 540);
    scene->undo.Undo();
    EXPECT_FALSE(scene->Modified()) << "back to the start";
    EXPECT_EQ(scene->undo.RedoName(), 540);
    scene->undo.Undo();
    EXPECT_EQ(scene->undo.CurrentIndex(), -1);
    scene->undo.Redo();
    EXPECT_TRUE(scene->Modified());
    scene->undo.Redo();
    EXPECT_EQ(scene->undo.CurrentIndex(), 0);
    // Trimming past the oldest step: the start can no longer be reached.
    for (int i = 0; i < 4; ++i) {
        // Four more steps after 540 make five, and the limit of 3 drops 540 and 600. The steps
        // left are 601, 602 and 603.
        BeginUndoStep(600 + i);
        CommitUndoStep(false);
    }
    EXPECT_EQ(scene->undo.StepCount(), 3);
    scene->SetModified(false);
    // Three undos go back as far as the history reaches. That is the state after step 600 and not
    // the true start, so the scene has to count as modified.
    for (int i = 0; i < 3; ++i) scene->undo.Undo();
    EXPECT_TRUE(scene->Modified());
}

TEST_F(UndoTest, CameraRecordsGoBothWays) {
    CoreConfig().NumUndo = 10;
    scene->undo.SetLimit(10);
    // The pose is noted before the orbit and again after it, so that the step below can carry the
    // camera from the second back to the first.
    Transform before = manipulate->viewTransform;
    double distanceBefore = manipulate->distance, fovBefore = manipulate->GetFov();
    OrbitCamera(*manipulate, 30, 10);
    Transform after = manipulate->viewTransform;

    BeginUndoStep(540);
    AddUndoAction(CameraAction::Pan(manipulate, manipulate->pan, {5, 6, 0}));
    AddUndoAction(CameraAction::Fov(manipulate, fovBefore, 80 * kPi / 180));
    // Takes the old and new pose, then the old and new distance. The new pose is the one from
    // before the orbit, so committing turns the camera back, and undoing the step restores the
    // orbited pose.
    AddUndoAction(CameraAction::PoseDolly(manipulate, after, before, distanceBefore, 30));
    CommitUndoStep(true);
    EXPECT_VEC_NEAR(manipulate->pan, Vec3({5, 6, 0}), 0);
    EXPECT_NEAR(manipulate->GetFov(), 80 * kPi / 180, 1e-12);
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, before));
    EXPECT_EQ(manipulate->distance, 30);
    // Two rounds show that a record is not used up by its first undo and redo. The three records
    // share one step, so a single call moves pan, angle, pose and distance together.
    for (int round = 0; round < 2; ++round) {
        scene->undo.Undo();
        EXPECT_VEC_NEAR(manipulate->pan, kZeroVector, 0);
        EXPECT_NEAR(manipulate->GetFov(), fovBefore, 1e-12);
        EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, after));
        EXPECT_EQ(manipulate->distance, distanceBefore);
        scene->undo.Redo();
        EXPECT_EQ(manipulate->distance, 30);
    }
    scene->undo.Undo();
    scene->undo.Undo();
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, before)) << "the orbit undone too";
}

TEST_F(UndoTest, MovesAndHandlesRecordTheirChange) {
    CoreConfig().NumUndo = 10;
    scene->undo.SetLimit(10);
    CountedBox* box = AddBox(*build, 1, 100);
    Vec3 start = box->picture[0];
    // The box is moved by hand first, so the step is committed with false: the record is kept
    // without being carried out. Committing with true would move the box a second time.
    box->MoveBy({10, -5, 0});
    BeginUndoStep(kMoveStepName);
    AddUndoAction(ObjectAction::Move(box, {10, -5, 0}));
    CommitUndoStep(false);
    ASSERT_TRUE(DragHandle(*box, 3, box->picture[4] + Vec3({0, 20, 0})));
    // Valid handles are 0 to 3. A refused drag must record no step, or the two undos below would
    // stop short of the box's starting place.
    EXPECT_FALSE(DragHandle(*box, 4, {0, 0, 0})) << "a box has four handles";
    scene->undo.Undo();
    scene->undo.Undo();
    EXPECT_VEC_NEAR(box->picture[0], start, 1e-12);
    // Of the two undone steps only the move is redone, so the corner is off by exactly (10, -5)
    // and the handle drag stays undone.
    scene->undo.Redo();
    EXPECT_VEC_NEAR(box->picture[0], start + Vec3({10, -5, 0}), 1e-12);
}

TEST_F(UndoTest, DroppedRedoReleasesItsObjects) {
    CoreConfig().NumUndo = 10;
    scene->undo.SetLimit(10);
    AddBox(*build, 1, 100);
    AddBox(*build, 2, 200);
    scene->undo.Undo();  // box 2 lives only in the redo part
    EXPECT_EQ(CountedBox::deaths.count(2), 0u);
    // A new step discards the undone ones. The step that added box 2 held the last reference to
    // it, so the box dies at this moment and not at teardown.
    AddBox(*build, 3, 300);
    EXPECT_EQ(CountedBox::deaths[2], 1) << "forgotten with the redo part";
}

TEST_F(UndoTest, EditorGesturesRecordOneStepEach) {
    CoreConfig().NumUndo = 20;
    scene->undo.SetLimit(20);
    CountedBox* a = AddBox(*build, 1, 100);
    CountedBox* b = AddBox(*build, 2, 200);
    scene->Select(a, false);
    // The order of the two selects matters. The plain select of a has just dropped b, the newest
    // box, from the selection, and extending now adds it; if b were still selected, this call
    // would toggle it off.
    scene->Select(b, true);
    const Vec3 startA = a->picture[0], startB = b->picture[0];

    MoveSelectedObjects(*scene, *manipulate, {5, 5, 0});
    EXPECT_VEC_NEAR(a->picture[0], startA, 0) << "objects built in another view stay";
    int32_t steps = scene->undo.StepCount();
    MoveSelectedObjects(*scene, *build, {12, -4, 0});
    // Both boxes move, but the gesture is one step, so a single undo returns both.
    EXPECT_EQ(scene->undo.StepCount(), steps + 1);
    EXPECT_VEC_NEAR(a->picture[0], startA + Vec3({12, -4, 0}), 1e-12);
    EXPECT_VEC_NEAR(b->picture[0], startB + Vec3({12, -4, 0}), 1e-12);
    scene->undo.Undo();
    EXPECT_VEC_NEAR(a->picture[0], startA, 1e-12);
    EXPECT_VEC_NEAR(b->picture[0], startB, 1e-12);

    // Pan: the dolly plane's point under the first screen point comes under
    // the second.
    Vec3 from = {150, 100, 0}, to = {190, 130, 0};
    Vec3 onPlane;
    // The world point is found before the pan, while the first screen point still lies over it.
    // Afterwards that same world point must project to the second screen point.
    ASSERT_TRUE(RayHitsPlane(manipulate->ScreenRay(from), manipulate->DollyPlane(), onPlane));
    PanCamera(*manipulate, from, to);
    EXPECT_VEC_NEAR(manipulate->ProjectToScreen(onPlane), to, 1e-9);
    EXPECT_EQ(scene->undo.UndoName(), kPanCameraStepName);

    // Reset: the manipulate camera takes the build camera's pose and angle,
    // the objects the identity; one undo takes it all back.
    OrbitCamera(*manipulate, 40, 10);
    SetCameraFov(*manipulate, 70);
    Transform turned = kIdentityTransform;
    turned.T = {0, 3, 0};
    a->SetTransform(turned);
    // Taken after the orbit, since this is the pose that the undo of the reset must bring back.
    Transform poseBefore = manipulate->viewTransform;
    ResetPoses(*scene);
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, build->viewTransform));
    EXPECT_NEAR(manipulate->GetFov(), build->GetFov(), 1e-12);
    EXPECT_TRUE(TransformsEqual(a->transform, kIdentityTransform));
    scene->undo.Undo();
    EXPECT_TRUE(TransformsEqual(manipulate->viewTransform, poseBefore));
    EXPECT_NEAR(manipulate->GetFov(), 70 * kPi / 180, 1e-12);
    EXPECT_VEC_NEAR(a->transform.T, turned.T, 0);

    // Switching modes is a step too.
    SwitchToCamera(*scene, *build);
    // The orbit above left the manipulate camera current, so this is a real change of camera, and
    // the switch back below is one too.
    EXPECT_EQ(CurrentCamera(), build);
    SwitchToCamera(*scene, *manipulate);
    EXPECT_EQ(CurrentCamera(), manipulate);
    EXPECT_EQ(scene->undo.UndoName(), kManipulateViewName);
    scene->undo.Undo();
    EXPECT_EQ(CurrentCamera(), build);

    // Delete: the selected objects leave together and come back together.
    scene->Select(a, false);
    scene->Select(b, true);
    CountedBox* c = AddBox(*build, 3, 300);
    scene->Select(a, false);
    // Adding c left it selected alone, and the plain select of a then replaced it. Extending by c
    // makes a and c the pair to delete and leaves b as the only object.
    scene->Select(c, true);
    DeleteSelectedObjects(*scene);
    ASSERT_EQ(scene->objects.Count(), 1);
    EXPECT_EQ(scene->objects[0], b);
    EXPECT_TRUE(b->selected) << "the first remaining object is selected";
    scene->undo.Undo();
    EXPECT_EQ(scene->objects.Count(), 3);
    EXPECT_TRUE(scene->objects.Contains(a) && scene->objects.Contains(c));
}

// Every allocation of a session failing in turn: ErrData 909 each time, and
// nothing left behind.
TEST(UndoMemory, FailingAllocationsLeakNothing) {
    CoreConfig() = CoreSettings();
    CoreConfig().NumUndo = 3;
    const int32_t liveBefore = RefCounted::LiveCount();
    bool completed = false;
    int failures = 0;
    // Each round runs the whole session again and lets one more allocation through before failing.
    // The loop ends with the first round that gets to the end; the bound of 5000 only keeps it
    // finite.
    for (long failAt = 0; !completed && failAt < 5000; ++failAt) {
        CountingAllocator counter;
        counter.failAfter = failAt;
        counter.Install();
        // Declared outside the try block so that the scene can still be released after a failure.
        // It stays null when the scene's own allocation is the one that fails.
        Scene* scene = nullptr;
        try {
            scene = new Scene;
            scene->AddReference();
            CameraSetup setup;
            setup.imageWidth = 200;
            setup.imageHeight = 100;
            setup.diagonal = 400;
            CameraPair cameras = CreateCameras(*scene, setup, 35, 40);
            BoxObject* box = DrawBox(*scene, *cameras.build, {50, 70, 0}, {110, 30, 0});
            DrawSphere(*scene, *cameras.build, {120, 50, 0}, {160, 50, 0});
            DragHandle(*box, 1, {115, 25, 0});
            OrbitCamera(*cameras.manipulate, 20, 5);
            scene->SetRenderMode(true);
            // Lives inside the try block, so its memory is given back by leaving the block, before
            // the counts are compared.
            GrowArray<ObjectPolygon*> list;
            CollectRenderPolygons(*scene, cameras.manipulate, list);
            scene->undo.Undo();
            scene->undo.Undo();
            // The undos above leave a redo part behind, and this step drops it. The session
            // thereby also covers discarding records while memory runs short.
            BeginUndoStep(569);
            AddUndoAction(ObjectAction::AddRemove(box, false));
            CommitUndoStep(true);
            completed = true;
        } catch (const ErrData& error) {
            EXPECT_EQ(error.code, kErrOutOfMemory);
            ++failures;
        }
        // Freeing never allocates.
        counter.failAfter = counter.allocations;
        if (scene) scene->Release();
        // The globals would otherwise go on pointing at the scene just released, and the next
        // round starts with them.
        SetCurrent(nullptr, nullptr);
        CountingAllocator::Uninstall();
        EXPECT_EQ(counter.allocations, counter.frees) << "failing at allocation " << failAt;
        EXPECT_EQ(RefCounted::LiveCount(), liveBefore) << "failing at allocation " << failAt;
        // Stops at the first round that leaks, as later rounds would mostly repeat the same
        // report.
        if (counter.allocations != counter.frees) break;
    }
    EXPECT_TRUE(completed);
    // Guards the test itself: a session that completed at once would mean the failures were not
    // taking effect.
    EXPECT_GT(failures, 20) << "a session takes many blocks";
}

}  // namespace
