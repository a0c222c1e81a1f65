/*
 * Keeps a line of steps in which current_ is the index of the last applied one: steps up to it can
 * be undone, and steps after it can be redone. A change is made by opening a step, handing it
 * action records and committing, which runs the records forwards. Undo and redo later replay the
 * same records. The open step is a file-wide pointer into the current scene's history, so the
 * calls must come in the order begin, add, commit.
 */
#include "shapewrap/core/Undo.h"

#include "shapewrap/core/Camera.h"
#include "shapewrap/core/CylinderObject.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SceneObject.h"

namespace {
// Does not own the step: the history does, and ForgetStep clears this pointer when the open step
// is destroyed.
UndoStep* gOpenStep = nullptr;
}

UndoHistory::UndoHistory(Scene& scene, int32_t limit) : scene_(scene), limit_(limit < 1 ? 1 : limit) {}

UndoHistory::~UndoHistory() { Clear(); }

// The caller must already have taken the step out of steps_. Each record gets its Forget call
// before it is deleted, so it can give up what it holds.
void UndoHistory::ForgetStep(UndoStep* step, bool discardingRedo) {
    if (step == gOpenStep) gOpenStep = nullptr;
    for (int32_t i = step->actions.Count() - 1; i >= 0; --i) {
        UndoAction* action = step->actions[i];
        action->Forget(discardingRedo);
        delete action;
    }
    delete step;
}

// Works from the end of the list, so current_ stays correct: with 5 steps and current_ at 2, steps
// 4 and 3 go.
void UndoHistory::DropRedo() {
    while (current_ < steps_.Count() - 1) {
        int32_t last = steps_.Count() - 1;
        UndoStep* step = steps_[last];
        steps_.RemoveAt(last);
        ForgetStep(step, true);
    }
}

void UndoHistory::TrimTo(int32_t n) {
    if (n < 0) n = 0;
    while (steps_.Count() > n) {
        UndoStep* step = steps_[0];
        steps_.RemoveAt(0);
        // Removing the first step shifts the others down by one, and the index must follow to name
        // the same step.
        --current_;
        ForgetStep(step, false);
    }
    if (current_ < -1) current_ = -1;
    if (steps_.Count() == 0) steps_.SetSize(0);
}

UndoStep* UndoHistory::Begin(int32_t nameId) {
    DropRedo();
    // current_ is -1 only with an empty list here, since the redo part has just gone. The flag
    // saved is the one Undo restores when it gets back to this point.
    if (current_ == -1) startModified_ = scene_.modified;
    // The state before the oldest step can no longer be reached.
    else if (steps_.Count() >= limit_) startModified_ = true;
    // Leaves room for the new step: a limit of 20 keeps at most 19 old ones, and a limit of 1
    // keeps none.
    TrimTo(limit_ - 1);
    UndoStep* step = new UndoStep;
    step->name = nameId;
    try {
        steps_.Add(step);
    } catch (...) {
        // A failed Add leaves the step outside the list, so nobody else would delete it; current_
        // has not moved yet.
        delete step;
        throw;
    }
    current_ = steps_.Count() - 1;
    return step;
}

void UndoHistory::Undo() {
    if (current_ < 0) return;
    UndoStep* step = steps_[current_];
    // Last record first, because a later record may build on the state an earlier one left.
    for (int32_t i = step->actions.Count() - 1; i >= 0; --i) step->actions[i]->Apply(true);
    --current_;
    // Set after the records have run, so the saved value stands whatever they did to the flag.
    if (current_ == -1) scene_.modified = startModified_;
}

void UndoHistory::Redo() {
    if (current_ >= steps_.Count() - 1) return;
    // Leaving the starting state makes the scene modified, the counterpart of the restore in Undo.
    if (current_ == -1) scene_.modified = true;
    ++current_;
    UndoStep* step = steps_[current_];
    for (int32_t i = 0; i < step->actions.Count(); ++i) step->actions[i]->Apply(false);
}

int32_t UndoHistory::UndoName() const { return current_ >= 0 ? steps_[current_]->name : kNoStepName; }

int32_t UndoHistory::RedoName() const {
    return current_ < steps_.Count() - 1 ? steps_[current_ + 1]->name : kNoStepName;
}

// A smaller limit takes effect at once by dropping the oldest steps; values below 1 count as 1.
void UndoHistory::SetLimit(int32_t n) {
    limit_ = n < 1 ? 1 : n;
    TrimTo(limit_);
}

void UndoHistory::Clear() {
    // The redo part goes first so that its records are told they are discarded as redo; TrimTo
    // tells the rest otherwise.
    DropRedo();
    TrimTo(0);
}

// ---- the open step ----------------------------------------------------------------

void BeginUndoStep(int32_t nameId) {
    Scene* scene = CurrentScene();
    gOpenStep = scene ? scene->undo.Begin(nameId) : nullptr;
}

void AddUndoAction(UndoAction* action) {
    if (!action) return;
    if (!gOpenStep) {
        // With no step open, for example because there was no current scene, the record is dropped
        // here, as the caller has already given it away.
        action->Forget(false);
        delete action;
        return;
    }
    try {
        gOpenStep->actions.Add(action);
    } catch (...) {
        action->Forget(false);
        delete action;
        throw;
    }
}

void CommitUndoStep(bool apply) {
    UndoStep* step = gOpenStep;
    // Closed before the records run, so a record added during Apply cannot lengthen the list being
    // walked. With apply false the step is only closed: its records stay in the history,
    // unapplied, and the modified flag is left alone.
    gOpenStep = nullptr;
    if (!apply || !step) return;
    for (int32_t i = 0; i < step->actions.Count(); ++i) step->actions[i]->Apply(false);
    if (Scene* scene = CurrentScene()) scene->SetModified(true);
}

// ---- object records -----------------------------------------------------------------

ObjectAction* ObjectAction::AddRemove(SceneObject* object, bool added) {
    ObjectAction* action = new ObjectAction(kObjectAddRemove, object);
    action->added = added;
    // Keeps the object alive while it is out of the scene, so a later undo or redo can put it
    // back.
    object->AddReference();
    action->holdsReference_ = true;
    return action;
}

ObjectAction* ObjectAction::SetTransform(SceneObject* object, const Transform& before, const Transform& after) {
    ObjectAction* action = new ObjectAction(kObjectTransform, object);
    action->before = before;
    action->after = after;
    return action;
}

ObjectAction* ObjectAction::Move(SceneObject* object, const Vec3& offset) {
    ObjectAction* action = new ObjectAction(kObjectMove, object);
    action->offset = offset;
    return action;
}

ObjectAction* ObjectAction::MoveHandle(SceneObject* object, int32_t index, const Vec3& before, const Vec3& after) {
    ObjectAction* action = new ObjectAction(kObjectHandle, object);
    action->handle = index;
    action->from = before;
    action->to = after;
    return action;
}

ObjectAction::~ObjectAction() {
    // Covers a record deleted without Forget; after Forget the flag is false and the reference is
    // not released twice.
    if (holdsReference_) object->Release();
}

void ObjectAction::Apply(bool undo) {
    switch (kind) {
    case kObjectAddRemove: {
        Scene* scene = CurrentScene();
        if (!scene) return;
        // An undone add and a redone removal take the object out; a redone add and an undone
        // removal put it in, unless it is already there.
        bool insert = undo ? !added : added;
        if (insert) {
            if (!scene->objects.Contains(object)) scene->AddObject(object);
        } else {
            scene->RemoveObject(object);
        }
        return;
    }
    case kObjectTransform: object->SetTransform(undo ? before : after); return;
    // The offset is relative, unlike the stored end states of the other kinds, so each undo must
    // pair with one redo or the object drifts.
    case kObjectMove: object->MoveBy(undo ? -offset : offset); return;
    case kObjectHandle: object->MoveHandle(handle, undo ? from : to); return;
    default: return;
    }
}

void ObjectAction::Forget(bool) {
    if (!holdsReference_) return;
    holdsReference_ = false;
    object->Release();
}

// ---- camera records -----------------------------------------------------------------

CameraAction* CameraAction::Pose(Camera* camera, const Transform& before, const Transform& after) {
    CameraAction* action = new CameraAction(kCameraPose, camera);
    action->before = before;
    action->after = after;
    return action;
}

CameraAction* CameraAction::PoseDolly(Camera* camera, const Transform& before, const Transform& after,
                                      double distanceBefore, double distanceAfter) {
    CameraAction* action = new CameraAction(kCameraPoseDolly, camera);
    action->before = before;
    action->after = after;
    action->valueBefore = distanceBefore;
    action->valueAfter = distanceAfter;
    return action;
}

CameraAction* CameraAction::Fov(Camera* camera, double before, double after) {
    CameraAction* action = new CameraAction(kCameraFov, camera);
    action->valueBefore = before;
    action->valueAfter = after;
    return action;
}

CameraAction* CameraAction::Pan(Camera* camera, const Vec3& before, const Vec3& after) {
    CameraAction* action = new CameraAction(kCameraPan, camera);
    action->panBefore = before;
    action->panAfter = after;
    return action;
}

CameraAction* CameraAction::Switch(Camera* newCamera, Camera* previousCamera) {
    CameraAction* action = new CameraAction(kCameraSwitch, newCamera);
    action->previous = previousCamera;
    return action;
}

void CameraAction::Apply(bool undo) {
    switch (kind) {
    case kCameraPose: camera->SetViewTransform(undo ? before : after); return;
    case kCameraPoseDolly:
        camera->SetViewTransform(undo ? before : after);
        camera->SetDistance(undo ? valueBefore : valueAfter);
        return;
    case kCameraFov: camera->SetFov(undo ? valueBefore : valueAfter); return;
    case kCameraPan: camera->SetPan(undo ? panBefore : panAfter); return;
    case kCameraSwitch: {
        // previous may be null; then no tool set is shown, but SetCurrent still receives the null
        // camera.
        Camera* target = undo ? previous : camera;
        if (target && Editor().showToolSet) Editor().showToolSet(target->kind);
        SetCurrent(CurrentScene(), target);
        return;
    }
    default: return;
    }
}

// ---- profile records ----------------------------------------------------------------

ProfileAction* ProfileAction::Convert(CylinderObject* cylinder, int32_t index) {
    ProfileAction* action = new ProfileAction(kProfileConvert, cylinder);
    action->index = index;
    return action;
}

ProfileAction* ProfileAction::Delete(CylinderObject* cylinder, int32_t index) {
    ProfileAction* action = new ProfileAction(kProfileDelete, cylinder);
    action->index = index;
    return action;
}

ProfileAction* ProfileAction::Add(CylinderObject* cylinder, const Vec3& position, bool corner) {
    ProfileAction* action = new ProfileAction(kProfileAdd, cylinder);
    action->position = position;
    action->corner = corner;
    return action;
}

void ProfileAction::Apply(bool undo) {
    if (!cylinder) return;
    AnchorProfile& profile = cylinder->profile;
    // Done before the edit and again after the rebuild, so the object is invalidated with its old
    // shape and with its new one.
    cylinder->InvalidateObject();
    switch (kind) {
    // Toggling is its own inverse, so the direction does not matter.
    case kProfileConvert: profile.ToggleCorner(index); break;
    case kProfileDelete:
        // Only what a redo took out is put back.
        if (undo) {
            if (removed) profile.Insert(index, position, corner);
            removed = false;
        } else if (profile.IsInterior(index)) {
            // Position and corner are read before Delete, while the index still names the anchor;
            // undo needs both to insert it again.
            position = profile.Anchor(index).position;
            corner = profile.Anchor(index).corner != 0;
            profile.Delete(index);
            removed = true;
        }
        break;
    default:  // add
        if (undo) {
            // The index comes from the last redo; it starts at -1, so an undo before the first
            // redo changes nothing.
            if (index >= 0) profile.Delete(index);
        } else {
            index = profile.InsertionIndex(position);
            if (index >= 0) profile.Insert(index, position, corner);
        }
        break;
    }
    cylinder->Rebuild();
    cylinder->InvalidateObject();
}
