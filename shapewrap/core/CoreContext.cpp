/*
 * Holds the core's shared state in file-level variables and hands it out through free functions:
 * settings and editor hooks as references the caller may write to, update bits as one mask that
 * gathers requests until it is cleared.
 */
#include "shapewrap/core/CoreContext.h"

namespace {

CoreSettings gSettings;
CoreTextSource gTextSource = nullptr;
uint32_t gUpdateBits = 0;
EditorHooks gEditor;

// The texts the core names things with, for a module without a table.
const char* OwnText(int32_t id) {
    switch (id) {
    case kNoStepName: return " ";
    case kMoveStepName: return "移动";
    case kOrbitStepName: return "轨道相机";
    case kBoxName: return "框";
    case kEditBoxStepName: return "编辑框顶点";
    case kResetStepName: return "复位";
    case kPanCameraStepName: return "全景相机";
    case kDeleteStepName: return "删除对象";
    case kSphereName: return "球面";
    case kEditVertexStepName: return "编辑顶点";
    case kCylinderName: return "圆柱";
    case kObjectName: return "对象";
    case kViewName: return "视图";
    case kSceneName: return "范围";
    case kMainTitle: return "%s";
    case kBuildViewName: return "构建视图";
    case kManipulateViewName: return "操纵视图";
    default: return "";
    }
}

}  // namespace

CoreSettings& CoreConfig() { return gSettings; }

void SetCoreTextSource(CoreTextSource source) { gTextSource = source; }

const char* CoreText(int32_t id) {
    // A source may give null for an id it lacks; the core's own text then stands in, and an id
    // unknown to both gives an empty string, so the result is not null.
    const char* text = gTextSource ? gTextSource(id) : nullptr;
    return text ? text : OwnText(id);
}

void RequestUpdate(uint32_t bits) { gUpdateBits |= bits; }
uint32_t PendingUpdates() { return gUpdateBits; }
void ClearUpdates() { gUpdateBits = 0; }

EditorHooks& Editor() { return gEditor; }
