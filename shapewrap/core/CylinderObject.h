// The cylinder: a solid of revolution drawn in the build view as the
// picture of its base circle (an ellipse of three handles) and the outline
// of one side (an anchor profile starting at the diameter's end Q2). The
// circle in space whose picture the ellipse is gives the axis; the outline
// is lifted onto the plane through the axis and turned about it.
#pragma once

#include "shapewrap/core/AnchorProfile.h"
#include "shapewrap/core/CircleFit.h"
#include "shapewrap/core/SceneObject.h"
#include "shapewrap/core/Undo.h"

// Messages of the anchor tools (string ids).
enum CylinderMessage : int32_t {
    kCannotConvertHere = 653, kCannotAddHere = 654, kCannotDeleteHere = 655, kCannotConvertVertex = 658,
    kCannotAddOnAnchor = 659, kCannotDeleteVertex = 660, kCannotAddOnVertex = 661, kOnlySelectedObject = 662,
    kOnlyCylinderObject = 663,
};

// The editor's tool ids (CaptureTool::ToolId) that EditHandle tells apart.
enum CylinderToolId : int32_t {
    kDeleteAnchorToolId = 118, kConvertAnchorToolId = 119, kAddAnchorToolId = 120, kSelectionToolId = 140,
    kDirectSelectionToolId = 1003,
};

// Undo step names of the anchor edits.
enum AnchorStepName : int32_t {
    kSmoothAnchorStepName = 557, kSharpenAnchorStepName = 558, kDeleteAnchorStepName = 560,
    kAddAnchorStepName = 561,
};

class CylinderObject : public SceneObject {
public:
    // Named with the scene's next unique name from string 556.
    CylinderObject();
    int32_t TypeNameId() const override { return 556; }

    bool Draw(const DrawContext& context) override;
    void ScreenBounds(ViewRect& bounds, Camera* camera) override;
    bool EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t flags) override;
    void Pick(PickContext& context) override;
    bool ConstraintFrame(Transform& frame) override;
    void Update(uint32_t bits) override;
    void MoveBy(const Vec3& offset) override;
    void MoveHandle(int32_t index, const Vec3& position) override;
    void HandlePosition(Vec3& position, int32_t index) override;
    // 0: the ellipse's and the last anchor (square); 1 sharp (diamond); 2
    // smooth (circle).
    int32_t HandleKind(int32_t index) override;
    int32_t HandleCount() override { return profile.Count() + 2; }
    int32_t EdgeCount() override;
    void EdgeEnds(int32_t index, Vec3& a, Vec3& b) override;
    bool IsProfileEdge(int32_t index) override;
    int32_t RenderPolygonCount(Camera* camera) override;
    void EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) override;
    void WorldBounds(Bounds3& bounds) override;
    void DepthRange(const Camera& camera, double& largest, double& smallest) override;
    bool HasProfile() override { return true; }

    void BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase);
    void Rebuild();
    // Rebuilt when stale or when the scene's segment counts changed.
    void BringMeshUpToDate() override;

    // Vertex of outline point k (0 at the base) on meridian j.
    int32_t VertexIndex(int32_t k, int32_t j) const { return j * (profileSegments + 1) + 2 + k; }

    bool valid = false;
    bool baseTurnedAway = false;
    bool baseNearHalfAtZero = false;
    bool topTurnedAway = false;
    bool topNearHalfAtZero = false;
    bool meshStale = true;
    bool textureCamerasStale = true;
    Ray axis{{0, 0, 0}, {0, 0, 1}};  // {base centre, unit direction toward the top}
    GrowArray<Vec3> outline;         // the profile tessellated (view plane)
    BaseEllipse ellipse;
    AnchorProfile profile;
    GrowArray<ObjectPolygon> polygons;
    GrowArray<ObjectPolygon> ghostPolygons;
    int32_t segments = -1;         // n, meridians
    int32_t profileSegments = -1;  // s
    int32_t profileSteps = -1;
    double outlineAngle = 0;
    double largestRadius = 0;
    double turnSign = 2;

private:
    void BuildMesh();
    bool SolveGeometry();
    // Shows the message and ends the tool's click; the press is not
    // consumed.
    bool Refuse(int32_t messageId);
    // The message for a press that misses this cylinder.
    int32_t MissMessage(int32_t toolId, const Vec3& point);
    // Commits the profile edit as its own step and runs the idle pass.
    void RecordProfileEdit(int32_t stepName, UndoAction* action);
};
