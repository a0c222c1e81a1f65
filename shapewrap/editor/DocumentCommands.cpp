/*
 * Implements the view, camera and document commands as file-local Command subclasses, reached only
 * through the accessor functions at the end. The current scene and camera are looked up again on
 * every call, so a command must cope with having neither. Zoom, hand and pan make themselves the
 * active tool in Execute, then Activate resets their gesture state and Track carries it from press
 * through moves to release. Update passes refresh palette buttons, and windows, keys and scrolling
 * are reached through Host().
 */
#include "shapewrap/editor/DocumentCommands.h"

#include <math.h>
#include <stdlib.h>

#include "shapewrap/core/Gestures.h"
#include "shapewrap/core/Scene.h"

namespace {

// Slack per coordinate: a mouse move that stays below it from the last handled point is dropped by
// the tools.
constexpr double kMoveTolerance = 0.000001;
constexpr int32_t kMarqueeThreshold = 11;  // pixels; a marquee no larger is a click

// Compares with the chosen tool, not the current one, so a button stays pressed while a temporary
// tool has the mouse.
bool IsChosen(const Command& command) { return ChosenTool() == &command; }

// One object serves three command ids: two change the zoom at once, any other id chooses the tool.
class Zoom : public Command {
public:
    void Execute(int32_t commandId, int32_t) override {
        Camera* camera = CurrentCamera();
        // The in and out commands neither choose the tool nor centre the view, unlike a click with
        // the tool.
        if (commandId == kZoomInCommand) {
            if (camera) camera->SetZoom(camera->zoom * 2);
        } else if (commandId == kZoomOutCommand) {
            if (camera) camera->SetZoom(camera->zoom * 0.5);
        } else {
            SetActiveTool(this);
        }
    }

    void Activate(bool on) override {
        Camera* camera = CurrentCamera();
        if (!on || !camera) return;
        // Drops a gesture left unfinished when the tool was last switched off, as deactivation
        // itself returns before touching state_.
        state_ = 0;
        Host().SetCursor(*camera, kZoomInCursor);
    }

    void Track(int32_t message, const Vec3& point, uint32_t) override {
        Camera* camera = CurrentCamera();
        if (!camera) return;
        if (message == kButtonDown) {
            camera->SetAutoScroll(true);
            // An Alt click zooms out on the press itself. It does not set state_, so from idle the
            // moves and the release that follow are ignored.
            if (Host().Keys().alt) {
                ZoomTo(*camera, camera->zoom * 0.5, point);
            } else {
                anchor_ = last_ = point;
                state_ = 1;
            }
        } else if (message == kMouseMove && state_ != 0 && PointMoved(point, last_)) {
            // Ordered so that dragging in any direction gives a positive size: from (10, 20) to
            // (4, 25) the marquee is x 4, y 20, width 7, height 6. The added 1 counts both end
            // points and keeps the divisions at release away from zero.
            marquee_ = {fmin(point.x, anchor_.x), fmin(point.y, anchor_.y), fabs(point.x - anchor_.x) + 1,
                        fabs(point.y - anchor_.y) + 1};
            if (state_ == 1) {
                // The pixels the marquee spans, its corners' pixels included
                // (points lie at pixel centres, so the rectangle's own cover
                // would count a column more).
                int32_t x0, y0, x1, y1;
                Host().ScreenToPixel(*camera, anchor_, x0, y0);
                Host().ScreenToPixel(*camera, point, x1, y1);
                // Either direction is enough. Pixels 100 to 110 span 11 and remain a click, 100 to
                // 111 span 12 and start a marquee. State 2 then holds until release, even if the
                // marquee shrinks again.
                if (abs(x1 - x0) + 1 > kMarqueeThreshold || abs(y1 - y0) + 1 > kMarqueeThreshold) {
                    state_ = 2;
                    Host().SetCursor(*camera, kZoomInCursor);
                }
            }
            if (state_ == 2) camera->SetBorder(marquee_);
            last_ = point;
        } else if (message == kButtonUp && state_ != 0) {
            camera->SetBorder(kZeroViewRect);
            if (state_ == 1) {
                // Still a click: centres on the press point, not on the slightly different release
                // point.
                ZoomTo(*camera, camera->zoom * 2, anchor_);
            } else {
                ViewRect visible = camera->VisibleRect();
                // The smaller ratio makes the whole marquee fit. With 400 by 300 visible and a
                // marquee of 100 by 100 the ratios are 4 and 3, so a zoom of 2 becomes 6.
                double factor = fmin(visible.width / marquee_.width, visible.height / marquee_.height);
                ZoomTo(*camera, factor * camera->zoom,
                       {marquee_.x + marquee_.width / 2, marquee_.y + marquee_.height / 2, 0});
            }
            state_ = 0;
            Host().SetCursor(*camera, kZoomInCursor);
        }
    }

    void Update(uint32_t bits) override {
        if (!(bits & kUpdatePass)) return;
        Camera* camera = CurrentCamera();
        Host().SetToolEnabled(kZoomTool, camera != nullptr);
        Host().SetToolPressed(kZoomTool, IsChosen(*this));
        // Buttons are refreshed on each pass, but the cursor belongs to whichever tool currently
        // gets the mouse.
        if (!camera || CurrentTool() != this) return;
        // The cursor follows Alt without a click. The lower limit is taken as the reciprocal of
        // the upper: with maxZoom 16, the no-zoom cursor shows from 0.0625 down while Alt is held.
        if (Host().Keys().alt)
            Host().SetCursor(*camera, camera->zoom <= 1 / camera->maxZoom ? kNoZoomCursor : kZoomOutCursor);
        else
            Host().SetCursor(*camera, camera->zoom < camera->maxZoom ? kZoomInCursor : kNoZoomCursor);
    }

private:
    static void ZoomTo(Camera& camera, double zoom, const Vec3& centre) {
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(zoom > 0)) return;
        // The zoom is set before centring, so that the centring works at the new scale.
        camera.SetZoom(zoom);
        Host().CenterOn(camera, centre);
    }

    int32_t state_ = 0;  // 0 idle, 1 pressed, 2 dragging a marquee
    Vec3 anchor_{0, 0, 0}, last_{0, 0, 0};
    ViewRect marquee_ = kZeroViewRect;
};

class Hand : public Command {
public:
    void Execute(int32_t, int32_t) override { SetActiveTool(this); }
    void Activate(bool on) override {
        dragging_ = false;
        if (on && CurrentCamera()) Host().SetCursor(*CurrentCamera(), kHandCursor);
    }
    void Track(int32_t message, const Vec3& point, uint32_t) override {
        Camera* camera = CurrentCamera();
        if (!camera) return;
        if (message == kButtonDown) {
            press_ = last_ = point;
            dragging_ = true;
        } else if (message == kMouseMove && dragging_ && PointMoved(point, last_)) {
            int32_t fromX, fromY, toX, toY;
            // press_ keeps the original point for the whole drag. Its pixel is computed again on
            // each move because the previous scroll shifted it; scrolling then brings that same
            // point back under the mouse, so steps do not add up errors.
            Host().ScreenToPixel(*camera, press_, fromX, fromY);
            Host().ScreenToPixel(*camera, point, toX, toY);
            Host().ScrollByDrag(*camera, fromX, fromY, toX, toY);
            // Runs a views-only pass inside the drag instead of waiting for the message loop to
            // become idle.
            Host().RunIdlePass(true);
            last_ = point;
        } else if (message == kButtonUp) {
            dragging_ = false;
        }
    }
    void Update(uint32_t bits) override {
        // The hand's button keeps its enabled state.
        if (bits & kUpdatePass) Host().SetToolPressed(kHandTool, IsChosen(*this));
    }

private:
    bool dragging_ = false;
    Vec3 press_{0, 0, 0}, last_{0, 0, 0};
};

// Moves the camera parallel to its dolly plane while dragging, and records the whole drag as one
// undo step at release.
class PanCameraCommand : public Command {
public:
    void Execute(int32_t, int32_t) override { ChooseCameraTool(*this); }
    void Activate(bool on) override {
        if (!on || !CurrentCamera()) return;
        state_ = 0;
        Host().SetCursor(*CurrentCamera(), kPanIdleCursor);
    }
    void Track(int32_t message, const Vec3& point, uint32_t) override {
        Camera* camera = CurrentCamera();
        if (!camera) return;
        if (message == kButtonDown) {
            state_ = 1;
            Host().SetCursor(*camera, kPanDragCursor);
            press_ = last_ = point;
            // The pose before the drag, kept as the undo action's starting side.
            remembered_ = camera->viewTransform;
        } else if (message == kMouseMove && state_ == 1 && PointMoved(point, last_)) {
            Vec3 here, before;
            // Both points are cast through the camera as it stands now, so their difference is
            // this move's step alone. Should either ray miss the plane, the camera stays put, but
            // last_ still advances.
            if (DollyHit(*camera, point, here) && DollyHit(*camera, last_, before)) {
                Transform moved = camera->placement;
                // Subtracted so that the scene follows the mouse: if the hit goes from x 2 to x 5,
                // the camera moves by -3 in x.
                moved.T = moved.T - (here - before);
                camera->SetPlacement(moved);
                Host().RunIdlePass(true);
            }
            last_ = point;
        } else if (message == kButtonUp && state_ == 1) {
            // A press that leaves the pose unchanged adds no undo step.
            if (!TransformsEqual(remembered_, camera->viewTransform)) {
                BeginUndoStep(kPanCameraStepName);
                AddUndoAction(CameraAction::Pose(camera, remembered_, camera->viewTransform));
                CommitUndoStep(true);
            }
            state_ = 0;
            Host().SetCursor(*camera, kPanIdleCursor);
        }
    }
    void Update(uint32_t bits) override { UpdateCameraTool(*this, bits); }

private:
    // The point of the camera's dolly plane under a screen point.
    static bool DollyHit(const Camera& camera, const Vec3& point, Vec3& hit) {
        // Takes the screen point to camera space, then to world space through the placement, and
        // casts a ray from the camera through it. On false, hit must not be used.
        Vec3 world = ApplyToPoint(camera.placement, camera.ScreenToCamera(point));
        return RayHitsPlane(camera.RayToward(world), camera.DollyPlane(), hit);
    }

    int32_t state_ = 0;
    Vec3 press_{0, 0, 0}, last_{0, 0, 0};
    Transform remembered_ = kIdentityTransform;
};

// Remembers the options and both cameras' field of view and dolly when a window is created, and
// puts them back on Execute.
class Reset : public Command {
public:
    void Update(uint32_t bits) override {
        if (!(bits & kUpdateWindowCreated)) return;
        start_ = Host().Options();
        Scene* scene = CurrentScene();
        // The loop index is both the camera kind and the slot in fov_ and dolly_; Execute must
        // walk the cameras in the same way.
        for (int kind = 0; kind < 2 && scene; ++kind) {
            Camera* camera = kind == kBuildCamera ? scene->BuildCamera() : scene->ManipulateCamera();
            if (!camera) continue;
            fov_[kind] = camera->GetFov();
            dolly_[kind] = camera->DollyValue();
        }
        captured_ = true;
    }

    void Execute(int32_t, int32_t) override {
        Scene* scene = CurrentScene();
        if (!scene) return;
        ResetPoses(*scene);
        // Without captured values only the poses are reset; going on would write the zeros the
        // arrays start with.
        if (!captured_) return;
        Host().SetOptions(start_);
        // The camera is told separately, because storing the options does not pass the background
        // to it here.
        if (Camera* manipulate = scene->ManipulateCamera()) manipulate->SetBackground(start_.background);
        for (int kind = 0; kind < 2; ++kind) {
            Camera* camera = kind == kBuildCamera ? scene->BuildCamera() : scene->ManipulateCamera();
            if (!camera) continue;
            camera->SetFov(fov_[kind]);
            camera->Dolly(dolly_[kind]);
        }
        // Raised last, so that whoever handles the bit finds the restored values.
        RequestUpdate(kUpdateReset);
    }

private:
    bool captured_ = false;
    RenderOptions start_;
    double fov_[2] = {0, 0}, dolly_[2] = {0, 0};
};

class Options : public Command {
public:
    void Execute(int32_t, int32_t) override {
        if (!Host().ValidatePanel()) return;
        RenderOptions options = Host().Options();
        const bool background = options.background;
        if (!Host().RunOptionsDialog(options)) return;
        // Reads the options again after the dialog and merges the choices in. The background is
        // taken over only if the dialog changed it.
        RenderOptions chosen = Host().Options();
        chosen.antiAlias = options.antiAlias;
        chosen.fidelity = options.fidelity;
        if (options.background != background) {
            chosen.background = options.background;
            Scene* scene = CurrentScene();
            if (Camera* manipulate = scene ? scene->ManipulateCamera() : nullptr)
                manipulate->SetBackground(options.background);
        }
        Host().SetOptions(chosen);
    }
};

// Deletes only under its button's condition: a selection in the build view.
bool CanDelete() {
    Scene* scene = CurrentScene();
    return scene && CurrentCamera() && CurrentMode() == 0 && scene->AnyObjectSelected();
}

class Delete : public Command {
public:
    void Execute(int32_t, int32_t) override {
        // The button's state is only as fresh as the last pass, so the condition is tested again
        // here. It also guarantees the scene that is dereferenced.
        if (CanDelete()) DeleteSelectedObjects(*CurrentScene());
    }
    void Update(uint32_t bits) override {
        if (bits & kUpdatePass) Host().SetToolEnabled(kDeleteCommand, CanDelete());
    }
};

// Both directions share this class; redo_ picks the stack's side and the button. A step name equal
// to kNoStepName means there is nothing to run, which makes Execute do nothing and disables the
// button.
class UndoRedo : public Command {
public:
    explicit UndoRedo(bool redo) : redo_(redo) {}
    void Execute(int32_t, int32_t) override {
        Scene* scene = CurrentScene();
        if (!scene || Name(*scene) == kNoStepName) return;
        if (redo_) scene->undo.Redo();
        else scene->undo.Undo();
    }
    void Update(uint32_t bits) override {
        if (!(bits & kUpdatePass)) return;
        Scene* scene = CurrentScene();
        Host().SetToolEnabled(redo_ ? kRedoCommand : kUndoCommand, scene && Name(*scene) != kNoStepName);
    }

private:
    int32_t Name(const Scene& scene) const { return redo_ ? scene.undo.RedoName() : scene.undo.UndoName(); }
    bool redo_;
};

class Ok : public Command {
public:
    void Execute(int32_t, int32_t) override {
        // A panel field that fails validation keeps the editor open. Result 0 marks OK, while
        // Cancel ends with -128.
        if (Host().ValidatePanel()) Host().EndEditor(0);
    }
};

class Cancel : public Command {
public:
    void Execute(int32_t, int32_t notifyCode) override {
        // With Alt held, Cancel acts as reset and the editor stays open.
        if (Host().Keys().alt) ResetCommand().Execute(kResetCommand, notifyCode);
        else Host().EndEditor(-128);
    }
};

class Mode : public Command {
public:
    explicit Mode(int32_t kind) : kind_(kind) {}
    void Execute(int32_t, int32_t) override {
        Scene* scene = CurrentScene();
        // Without a scene or the wanted camera, target stays null and the mode does not change.
        Camera* target = !scene ? nullptr : kind_ == kBuildCamera ? scene->BuildCamera() : scene->ManipulateCamera();
        if (target) SwitchToCamera(*scene, *target);
    }
    void Update(uint32_t bits) override {
        if (!(bits & kUpdatePass)) return;
        Camera* camera = CurrentCamera();
        // Pressed follows the current camera rather than the last click, so a switch made by
        // ChooseCameraTool shows here too.
        Host().SetToolPressed(kind_ == kBuildCamera ? kBuildModeCommand : kManipulateModeCommand,
                              camera && camera->kind == kind_);
    }

private:
    int32_t kind_;
};

}  // namespace

bool PointMoved(const Vec3& a, const Vec3& b) {
    // One coordinate is enough. A difference of 0.0000005 on all three does not count as a move.
    return fabs(a.x - b.x) >= kMoveTolerance || fabs(a.y - b.y) >= kMoveTolerance ||
           fabs(a.z - b.z) >= kMoveTolerance;
}

void ChooseCameraTool(Command& tool) {
    Scene* scene = CurrentScene();
    Camera* manipulate = scene ? scene->ManipulateCamera() : nullptr;
    if (!manipulate || scene->objects.Count() == 0) return;
    // The camera is switched before the tool is activated, because the pan tool's Activate sets
    // its cursor on the current camera.
    SetCurrent(scene, manipulate);
    SetActiveTool(&tool);
}

void UpdateCameraTool(Command& tool, uint32_t bits) {
    if (!(bits & kUpdatePass)) return;
    Scene* scene = CurrentScene();
    // Uses the id written by RegisterCommand, so the tool must be registered before its first
    // update pass. The object count matches the test in ChooseCameraTool.
    Host().SetToolEnabled(tool.id, scene && scene->objects.Count() > 0);
    Host().SetToolPressed(tool.id, IsChosen(tool));
}

// Function-local statics live until the program ends; callers keep references and must not delete
// them.
Command& ZoomTool() { static Zoom command; return command; }
Command& HandTool() { static Hand command; return command; }
Command& PanCameraTool() { static PanCameraCommand command; return command; }
Command& ResetCommand() { static Reset command; return command; }
Command& OptionsCommand() { static Options command; return command; }
Command& DeleteCommand() { static Delete command; return command; }
Command& UndoCommand() { static UndoRedo command(false); return command; }
Command& RedoCommand() { static UndoRedo command(true); return command; }
Command& OkCommand() { static Ok command; return command; }
Command& CancelCommand() { static Cancel command; return command; }
Command& BuildModeCommand() { static Mode command(kBuildCamera); return command; }
Command& ManipulateModeCommand() { static Mode command(kManipulateCamera); return command; }
