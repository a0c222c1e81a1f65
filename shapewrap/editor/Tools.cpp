/*
 * Turns mouse and key events into edits of the current scene and camera, with one small state
 * machine per kind of tool. Execute asks for a tool to become active, Activate resets its state
 * and cursor, and Track then receives press, move and release as points in screen space. Selection
 * and anchor tools offer events to the objects' handles, and an object named through
 * SetCaptureObject then gets them directly. Changes show live during a drag; moves and orbits
 * record their undo step at the release, creation at the press.
 */
#include "shapewrap/editor/Tools.h"

#include <math.h>

#include "shapewrap/core/BoxObject.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SphereObject.h"
#include "shapewrap/editor/DocumentCommands.h"

namespace {

bool IsChosen(const Command& command) { return ChosenTool() == &command; }

// The build camera current, as choosing an object tool makes it.
bool UseBuildCamera() {
    // False without a scene or a build camera; the callers then leave the active tool as it was.
    Scene* scene = CurrentScene();
    Camera* build = scene ? scene->BuildCamera() : nullptr;
    if (!build) return false;
    if (CurrentCamera() != build) SetCurrent(scene, build);
    return true;
}

void SetIdleCursor(intptr_t cursor) {
    if (Camera* camera = CurrentCamera()) Host().SetCursor(*camera, cursor);
}

// Offers an event to every object's handles in list order; true when one
// took it.
bool OfferToHandles(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t flags) {
    // The first object to accept ends the walk, so where handles overlap the earlier one in the
    // list wins. A null scene gives false.
    Scene* scene = CurrentScene();
    for (int32_t i = 0; scene && i < scene->objects.Count(); ++i)
        if (scene->objects[i]->EditHandle(tool, message, point, flags)) return true;
    return false;
}

// Keys go to the object that holds the mouse, else to every object.
void PassKey(CaptureTool* tool, SceneObject* captured, int32_t message, int32_t key, int32_t repeat, int32_t flags) {
    if (captured) {
        captured->KeyHook(tool, message, key, repeat, flags);
        return;
    }
    Scene* scene = CurrentScene();
    for (int32_t i = 0; scene && i < scene->objects.Count(); ++i)
        scene->objects[i]->KeyHook(tool, message, key, repeat, flags);
}

// Moves every selected object built in the camera.
void MoveSelected(Scene& scene, Camera& camera, const Vec3& offset) {
    // RecordMove repeats this test of selection and camera. The two must stay alike, or undo would
    // cover other objects than the drag moved.
    for (int32_t i = 0; i < scene.objects.Count(); ++i) {
        SceneObject* object = scene.objects[i];
        if (object->selected && object->buildCamera == &camera) object->MoveBy(offset);
    }
}

// A press on an object arms a move, which starts only once the pointer has travelled far enough; a
// release before that is a click and just selects. With direct_ set, handles get idle events first
// and this logic sees what they decline.
class Selection : public Command {
public:
    Selection(bool direct, intptr_t idleCursor) : direct_(direct), idleCursor_(idleCursor) {}

    void Execute(int32_t, int32_t) override {
        if (UseBuildCamera()) SetActiveTool(this);
    }

    // The state is reset on the way in, so a drag left unfinished by a change of tool can't resume
    // when this tool returns.
    void Activate(bool on) override {
        captured_ = nullptr;
        if (!on) return;
        state_ = kIdle;
        SetIdleCursor(idleCursor_);
    }

    void SetCaptureObject(SceneObject* object) override {
        captured_ = object;
        state_ = object ? kCaptured : kIdle;
    }

    void Track(int32_t message, const Vec3& point, uint32_t flags) override {
        Scene* scene = CurrentScene();
        Camera* camera = CurrentCamera();
        if (!scene || !camera) return;
        if (direct_) {
            if (state_ == kCaptured) {
                if (captured_) captured_->EditHandle(this, message, point, flags);
                return;
            }
            // Handles are asked only in idle: once an object is pressed or moving, a handle under
            // the pointer must not take over the drag.
            if (state_ == kIdle && OfferToHandles(this, message, point, flags)) return;
        }
        if (message == kButtonDown) {
            camera->SetAutoScroll(true);
            // press_ stays fixed for the whole drag and lastMove_ is where the objects were last
            // moved to. Both start at the press, so the first move also covers the distance used
            // up by the threshold.
            press_ = lastMove_ = point;
            if (SceneObject* hit = scene->HitTest(camera, true, point, nullptr)) {
                picked_ = hit;
                state_ = kPressed;
                Host().SetCursor(*camera, kDragCursor);
            }
            last_ = point;
        } else if (message == kMouseMove && state_ != kIdle && PointMoved(point, last_)) {
            // Dividing by zoom keeps the threshold constant in window pixels: with a MoveRadius of
            // 4 and a zoom of 2, the pointer must travel more than 2 screen units, which are 4
            // pixels.
            if (state_ == kPressed && Distance(press_, point) > CoreConfig().MoveRadius / camera->zoom) {
                SelectPicked(*scene);
                state_ = kMoving;
                Host().SetCursor(*camera, kDragCursor);
            }
            if (state_ == kMoving) {
                MoveSelected(*scene, *camera, point - lastMove_);
                lastMove_ = point;
                Host().RunIdlePass(true);
            }
            last_ = point;
        } else if (message == kButtonUp && state_ != kIdle) {
            if (state_ == kMoving && PointMoved(point, press_)) {
                // The step's vector is the whole drag: catch up on a release
                // away from the last move first.
                if (PointMoved(point, lastMove_)) MoveSelected(*scene, *camera, point - lastMove_);
                // The steps add up to this vector: from a press at x 10, events at 14, 20 and 22
                // shift the objects by 4, 6 and 2, and the record holds 12.
                RecordMove(*scene, *camera, point - press_);
            } else if (state_ == kPressed) {
                SelectPicked(*scene);
            }
            state_ = kIdle;
            picked_ = nullptr;
        }
        if (state_ == kIdle) Host().SetCursor(*camera, idleCursor_);
    }

    void Key(int32_t message, int32_t key, int32_t repeat, int32_t flags) override {
        PassKey(this, state_ == kCaptured ? captured_ : nullptr, message, key, repeat, flags);
    }

    // The plain selection tool activates itself when the window has been created; direct_ keeps
    // the second instance from competing for that.
    void Update(uint32_t bits) override {
        if (bits & kUpdatePass) {
            Host().SetToolEnabled(id, true);
            Host().SetToolPressed(id, IsChosen(*this));
        }
        if (!direct_ && (bits & kUpdateWindowCreated)) SetActiveTool(this);
    }

private:
    // kCaptured is entered through SetCaptureObject alone. The other path runs from kIdle to
    // kPressed on a hit, to kMoving past the threshold, and back at the release.
    enum State { kIdle = 0, kCaptured = 1, kMoving = 3, kPressed = 4 };

    // An object already selected is left alone, so dragging one of several selected objects moves
    // them all.
    void SelectPicked(Scene& scene) {
        if (picked_ && !picked_->selected) {
            scene.Select(picked_, false);
            RequestUpdate(kUpdateSelection);
        }
    }

    static void RecordMove(Scene& scene, Camera& camera, const Vec3& offset) {
        BeginUndoStep(kMoveStepName);
        for (int32_t i = 0; i < scene.objects.Count(); ++i) {
            SceneObject* object = scene.objects[i];
            if (object->selected && object->buildCamera == &camera) AddUndoAction(ObjectAction::Move(object, offset));
        }
        CommitUndoStep(false);
    }

    bool direct_;
    intptr_t idleCursor_;
    int32_t state_ = kIdle;
    Vec3 press_{0, 0, 0}, lastMove_{0, 0, 0}, last_{0, 0, 0};
    // Plain pointers: this class takes no reference on either object.
    SceneObject* picked_ = nullptr;
    SceneObject* captured_ = nullptr;
};

enum ShapeKind { kBoxShape, kSphereShape, kCylinderShape };

// Puts a real object into the scene at the press and reshapes that same object until the release.
class Create : public Command {
public:
    explicit Create(ShapeKind kind) : kind_(kind) {}

    // The mode is tested first, so a refusal doesn't switch the camera.
    void Execute(int32_t, int32_t) override {
        if (CurrentMode() == 0 && UseBuildCamera()) SetActiveTool(this);
    }

    void Activate(bool on) override {
        if (!on || !CurrentCamera()) return;
        creating_ = false;
        SetIdleCursor(kCreateCursor);
    }

    void Track(int32_t message, const Vec3& point, uint32_t) override {
        Scene* scene = CurrentScene();
        Camera* camera = CurrentCamera();
        if (!scene || !camera) return;
        if (message == kButtonDown) {
            creating_ = true;
            Host().SetCursor(*camera, kDragCursor);
            object_ = kind_ == kBoxShape      ? static_cast<SceneObject*>(new BoxObject)
                      : kind_ == kSphereShape ? static_cast<SceneObject*>(new SphereObject)
                                              : new CylinderObject;
            // Held here until the undo record holds it.
            object_->AddReference();
            // If recording throws, the reference is dropped and creating_ cleared, so later moves
            // and the release don't reach Build with a null object_.
            try {
                BeginUndoStep(object_->TypeNameId());
                AddUndoAction(ObjectAction::AddRemove(object_, true));
                CommitUndoStep(true);
            } catch (...) {
                object_->Release();
                object_ = nullptr;
                creating_ = false;
                throw;
            }
            object_->Release();
            scene->Select(object_, false);
            // Phase 0 is the press, 1 a move and 2 the release. The anchor stays at the press, so
            // each call gets the whole drag, not an increment.
            Build(*camera, point, point, 0);
            anchor_ = last_ = point;
        } else if (message == kMouseMove && creating_ && PointMoved(point, last_)) {
            Build(*camera, anchor_, point, 1);
            Host().RunIdlePass(true);
            last_ = point;
        } else if (message == kButtonUp && creating_) {
            Build(*camera, anchor_, point, 2);
            creating_ = false;
            object_ = nullptr;
            Host().SetCursor(*camera, kCreateCursor);
        }
    }

    void Update(uint32_t bits) override {
        if (!(bits & kUpdatePass)) return;
        Host().SetToolEnabled(id, CurrentCamera() && CurrentMode() == 0);
        Host().SetToolPressed(id, IsChosen(*this));
    }

private:
    // The casts hold because object_ was created from the same kind_, which is set only in the
    // constructor.
    void Build(Camera& camera, const Vec3& p, const Vec3& q, int32_t phase) {
        if (kind_ == kBoxShape) static_cast<BoxObject*>(object_)->BuildFromDrag(&camera, p, q, phase);
        else if (kind_ == kSphereShape) static_cast<SphereObject*>(object_)->BuildFromDrag(&camera, p, q, phase);
        else static_cast<CylinderObject*>(object_)->BuildFromDrag(&camera, p, q, phase);
    }

    ShapeKind kind_;
    bool creating_ = false;
    SceneObject* object_ = nullptr;  // the scene holds it while it is built
    Vec3 anchor_{0, 0, 0}, last_{0, 0, 0};
};

bool ProfileSelected() {
    Scene* scene = CurrentScene();
    return scene && scene->SelectedHasProfile();
}

// Does no editing of its own: it hands events and itself to the objects' handles, and its
// instances differ here by cursor alone. state_ is 1 while an object holds the mouse, else 0.
class Anchor : public Command {
public:
    explicit Anchor(intptr_t idleCursor) : idleCursor_(idleCursor) {}

    void Execute(int32_t, int32_t) override {
        if (ProfileSelected() && UseBuildCamera()) SetActiveTool(this);
    }
    void Activate(bool on) override {
        captured_ = nullptr;
        if (!on) return;
        state_ = 0;
        SetIdleCursor(idleCursor_);
    }
    void SetCaptureObject(SceneObject* object) override {
        captured_ = object;
        state_ = object ? 1 : 0;
    }
    void Track(int32_t message, const Vec3& point, uint32_t flags) override {
        if (state_ == 1) {
            if (captured_) captured_->EditHandle(this, message, point, flags);
            return;
        }
        // When a handle takes the event the state is left alone, since the object was handed this
        // tool and can capture through it during the call.
        if (OfferToHandles(this, message, point, flags)) return;
        state_ = 0;
        SetIdleCursor(idleCursor_);
    }
    void Key(int32_t message, int32_t key, int32_t repeat, int32_t flags) override {
        PassKey(this, state_ == 1 ? captured_ : nullptr, message, key, repeat, flags);
    }
    void Update(uint32_t bits) override {
        if (!(bits & kUpdatePass)) return;
        Host().SetToolEnabled(id, CurrentScene() && CurrentCamera() && CurrentMode() == 0 && ProfileSelected());
        Host().SetToolPressed(id, IsChosen(*this));
    }

private:
    intptr_t idleCursor_;
    int32_t state_ = 0;
    SceneObject* captured_ = nullptr;
};

// Orbits about the camera's target point. With no drag under way it still follows the pointer, to
// match the cursor to the pointer's direction from that point.
class Trackball : public Command {
public:
    void Execute(int32_t, int32_t) override { ChooseCameraTool(*this); }

    void Activate(bool on) override {
        if (on && CurrentCamera()) DirectionCursor(kIdle, kZeroVector);
    }

    void Track(int32_t message, const Vec3& point, uint32_t) override {
        Camera* camera = CurrentCamera();
        if (!camera) return;
        if (message == kButtonDown) {
            DirectionCursor(kDragging, point);
            press_ = last_ = point;
            // Kept for the whole drag: Orbit starts from it on each move, and the release uses it
            // as the pose to undo to.
            remembered_ = camera->viewTransform;
        } else if (message == kMouseMove && PointMoved(point, last_)) {
            if (state_ == kIdle || state_ == kHovering) {
                DirectionCursor(kHovering, point);
            } else if (state_ == kDragging) {
                DirectionCursor(kDragging, point);
                Orbit(*camera, point);
                Host().RunIdlePass(true);
            }
            last_ = point;
        } else if (message == kButtonUp && state_ == kDragging) {
            if (!TransformsEqual(remembered_, camera->viewTransform)) {
                BeginUndoStep(kOrbitStepName);
                AddUndoAction(CameraAction::Pose(camera, remembered_, camera->viewTransform));
                CommitUndoStep(true);
            }
            DirectionCursor(kIdle, kZeroVector);
        }
    }

    void Update(uint32_t bits) override { UpdateCameraTool(*this, bits); }

private:
    enum State { kIdle = 0, kDragging = 2, kHovering = 4 };

    // Every move turns the press-time pose by the whole drag.
    void Orbit(Camera& camera, const Vec3& point) {
        // Must come before placement is read. Starting from the press-time pose keeps rounding
        // errors from piling up over many moves.
        camera.SetViewTransform(remembered_);
        const Vec3 d = point - press_;
        // The drag in window pixels times RotateGear is the turn in degrees: 10 units at zoom 2
        // with a gear of 0.5 give 10.
        const double angle = Length(d) * camera.zoom * CoreConfig().RotateGear * kPi / 180;
        // The press-time pose is already back, so a drag too short to turn ends there and no zero
        // vector is normalized. The negated comparison also catches NaN.
        if (!(fabs(angle) >= 0.000001)) return;
        // The axis passes through the target at right angles to the drag: a drag of (10, 0) gives
        // (0, 10), so a sideways drag turns about the camera's own vertical.
        const Ray axis = {camera.TargetPoint(), Normalized(ApplyToDirection(camera.placement, {-d.y, d.x, 0}))};
        Transform turned = camera.placement;
        RotateAboutLine(turned, axis, -angle);
        camera.SetPlacement(turned);
    }

    void DirectionCursor(int32_t state, const Vec3& point) {
        Camera* camera = CurrentCamera();
        if (!camera) return;
        state_ = state;
        const Vec3 centre = camera->ProjectToScreen(camera->TargetPoint());
        double angle = atan2(point.y - centre.y, point.x - centre.x);
        // Opposite directions share a cursor: -pi/4 becomes 3pi/4.
        if (angle < 0) angle += kPi;
        Host().SetCursor(*camera, TrackballCursor(angle));
    }

    int32_t state_ = kIdle;
    Vec3 press_{0, 0, 0}, last_{0, 0, 0};
    Transform remembered_ = kIdentityTransform;
};

}  // namespace

intptr_t TrackballCursor(double angle) {
    static const intptr_t kCursors[9] = {30986, 30990, 30987, 30989, 160, 30991, 30988, 30992, 30986};
    // Adding half a step of pi/8 rounds to the nearest step: pi/2 gives 4.5, cut to 4. An angle of
    // pi gives 8, whose entry repeats entry 0 because both are horizontal.
    int index = int((angle + kPi / 16) * 8 / kPi);
    return kCursors[index < 0 ? 0 : index > 8 ? 8 : index];
}

// Each function has its own static, so tools of one class keep separate drag state, and IsChosen
// can compare addresses.
Command& SelectionTool() { static Selection tool(false, kSelectionCursor); return tool; }
Command& DirectSelectionTool() { static Selection tool(true, kDirectSelectionCursor); return tool; }
Command& CubeTool() { static Create tool(kBoxShape); return tool; }
Command& SphereTool() { static Create tool(kSphereShape); return tool; }
Command& CylinderTool() { static Create tool(kCylinderShape); return tool; }
Command& ConvertAnchorTool() { static Anchor tool(kConvertAnchorCursor); return tool; }
Command& DeleteAnchorTool() { static Anchor tool(kDeleteAnchorCursor); return tool; }
Command& AddAnchorTool() { static Anchor tool(kAddAnchorCursor); return tool; }
Command& TrackballTool() { static Trackball tool; return tool; }
