// The sphere: two handles of the build view mark the ends of a horizontal
// diameter of its outline; the ball is tangent to the camera rays through
// both and its centre lies at the camera's dolly distance.
#pragma once

#include "shapewrap/core/SceneObject.h"

class SphereObject : public SceneObject {
public:
    // Named with the scene's next unique name from string 554.
    SphereObject();
    int32_t TypeNameId() const override { return 554; }

    bool Draw(const DrawContext& context) override;
    void ScreenBounds(ViewRect& bounds, Camera* camera) override;
    bool EditHandle(CaptureTool* tool, int32_t message, const Vec3& point, uint32_t flags) override;
    void Pick(PickContext& context) override;
    bool ConstraintFrame(Transform& frame) override;
    void Update(uint32_t bits) override;
    void MoveBy(const Vec3& offset) override;
    void MoveHandle(int32_t index, const Vec3& position) override;
    void HandlePosition(Vec3& position, int32_t index) override;
    int32_t HandleCount() override { return 2; }
    int32_t EdgeCount() override;
    void EdgeEnds(int32_t index, Vec3& a, Vec3& b) override;
    int32_t RenderPolygonCount(Camera* camera) override;
    void EmitRenderPolygons(Camera* camera, GrowArray<ObjectPolygon*>& list) override;
    void WorldBounds(Bounds3& bounds) override;
    void DepthRange(const Camera& camera, double& largest, double& smallest) override;

    void BuildFromDrag(Camera* camera, const Vec3& p, const Vec3& q, int32_t phase);
    void Rebuild();
    // Rebuilt when stale or when the scene's segment count changed.
    void BringMeshUpToDate() override;

    bool valid = false;
    bool meshStale = true;
    bool textureCamerasStale = true;
    Ray axis{{0, 0, 0}, {0, 0, 1}};  // {centre, unit axis}
    Vec3 handles[2]{{0, 0, 0}, {0, 0, 0}};
    GrowArray<ObjectPolygon> polygons;
    GrowArray<ObjectPolygon> ghostPolygons;
    int32_t segments = -1, rings = -1;
    double halfAngle = 0;
    double radius = 0;
    Vec3 tangent{0, 0, 0};

private:
    void BuildMesh(int32_t n);
};
