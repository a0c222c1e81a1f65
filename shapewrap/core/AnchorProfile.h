// The side line of a cylinder as drawn in its build view: a chain of
// anchors from the base to the top. Corners break the line; between two
// corners (a run) it is one smooth Bezier chain through the anchors. The
// first and last anchors are always corners; the tools reach only those in
// between.
#pragma once

#include "shapewrap/core/CoreMemory.h"
#include "shapewrap/core/Geometry.h"

class Camera;

struct ProfileAnchor {
    uint8_t corner;      // 1: sharp, the line may bend here
    uint8_t straight;    // a corner whose run has exactly two points
    Vec3 position;       // view plane of the build camera (z = 0)
    Vec3* curve;         // the chain of the run that begins here (CoreAllocate), or none
    int32_t curvePointCount;
};

class AnchorProfile {
public:
    AnchorProfile() = default;
    ~AnchorProfile() { Clear(); }
    AnchorProfile(const AnchorProfile&) = delete;
    AnchorProfile& operator=(const AnchorProfile&) = delete;

    void Reset(const Vec3& first, const Vec3& last);
    void MoveBy(const Vec3& offset);
    void SetPosition(int32_t i, const Vec3& p);
    void Insert(int32_t i, const Vec3& p, bool corner);
    void Delete(int32_t i);
    void ToggleCorner(int32_t i);
    void Rebuild();
    // Steps per Bezier segment; gives the point count (>= 1 for a profile
    // with anchors).
    int32_t Tessellate(GrowArray<Vec3>& points, int32_t steps);
    Vec3 NearestPoint(const Vec3& p);
    // Where an anchor at p would go (run start + span + 1), or -1 when p
    // lies on no chain (within 0.01).
    int32_t InsertionIndex(const Vec3& p);
    // The lowest interior anchor inside the pick square around p, or -1.
    int32_t AnchorAt(const Camera& camera, const Vec3& p) const;
    bool PointOnProfile(const Camera& camera, const Vec3& p, Vec3& q);
    void Clear();

    int32_t Count() const { return count; }
    const ProfileAnchor& Anchor(int32_t i) const { return anchors[i]; }
    bool IsInterior(int32_t i) const { return i >= 1 && i <= count - 2; }

    bool stale = true;
    ProfileAnchor* anchors = nullptr;  // exactly count records
    int32_t count = 0;

private:
    void FreeCurves();
    // The last anchor of the run that begins at corner i.
    int32_t RunEnd(int32_t i) const;
};
