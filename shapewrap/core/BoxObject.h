// The box: drawn in the build view as one corner and the far ends of its
// three edges; the solver recovers the edge directions in space, completes
// the picture through their vanishing points and places the eight corners.
#pragma once

#include "shapewrap/core/SceneObject.h"

class BoxObject : public SceneObject {
public:
    // Named with the scene's next unique name from string 521.
    BoxObject();
    int32_t TypeNameId() const override { return 521; }

    bool Draw(const DrawContext& context) override;
    void ScreenBounds(ViewRect& bounds, Camera* camera) override;
    bool EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t flags) override;
    void Pick(PickContext& context) override;
    bool ConstraintFrame(Transform& frame) override;
    void Update(uint32_t bits) override;
    void MoveBy(const Vec3& offset) override;
    void MoveHandle(int32_t index, const Vec3& position) override;
    void HandlePosition(Vec3& position, int32_t index) override;
    int32_t HandleCount() override { return 4; }
    int32_t EdgeCount() override;
    void EdgeEnds(int32_t index, Vec3& a, Vec3& b) override;
    int32_t RenderPolygonCount(Camera* camera) override;
    void EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) override;
    void WorldBounds(Bounds3& bounds) override;
    void DepthRange(const Camera& camera, double& largest, double& smallest) override;

    // Phase 0 press, 1 move, 2 release; p and q are the drag's corners.
    void BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase);
    // Recomputes everything from the four handles; gives the valid byte.
    bool Solve();

    bool valid = false;
    bool textureCamerasStale = true;
    Vec3 picture[8];       // V0..V7, view-plane points of the corners in the build camera
    Vec3 axes[3];          // a0 (V0-V1), a1 (V0-V4), a2 (V0-V3), world, unit
    ObjectPolygon polygons[6];
    ObjectPolygon ghostPolygons[6];

private:
    bool SolveCorners(Camera& camera);
    void RefreshTextureCameras();
    void ListEdges();
    bool EdgeVisible(int32_t edge, const Camera& camera) const;

    int32_t edgeList_[12];
    int32_t edgeListCount_ = 0;
};

// Face and edge tables.
extern const int32_t kBoxFaces[6][5];   // four vertices, then the normal index
extern const int32_t kBoxEdges[12][5];  // always drawn, two faces, two ends
extern const int32_t kBoxHandleCorner[4];  // V0, V1, V3, V4
