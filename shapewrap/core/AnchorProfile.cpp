/*
 * Keeps a chain of anchors and the Bezier curves derived from it. Edits change only the anchor
 * records and set stale; the curves are rebuilt when Tessellate, NearestPoint or InsertionIndex
 * next needs them. Each run's curve hangs on the anchor that begins the run, so walks go from run
 * start to run start by RunEnd. Positions are flattened to z = 0 on the way in.
 */
#include "shapewrap/core/AnchorProfile.h"

#include <string.h>

#include "shapewrap/core/Camera.h"
#include "shapewrap/core/Curves.h"

namespace {

Vec3 Flat(const Vec3& p) { return {p.x, p.y, 0}; }

}  // namespace

void AnchorProfile::FreeCurves() {
    for (int32_t i = 0; i < count; ++i) {
        CoreFree(anchors[i].curve);
        anchors[i].curve = nullptr;
        anchors[i].curvePointCount = 0;
    }
}

void AnchorProfile::Clear() {
    FreeCurves();
    CoreFree(anchors);
    anchors = nullptr;
    count = 0;
}

void AnchorProfile::Reset(const Vec3& first, const Vec3& last) {
    // Allocated before the old chain is cleared, so an exception here leaves the profile as it
    // was.
    ProfileAnchor* fresh = static_cast<ProfileAnchor*>(CoreAllocate(2 * sizeof(ProfileAnchor)));
    Clear();
    memset(fresh, 0, 2 * sizeof(ProfileAnchor));
    fresh[0].corner = fresh[1].corner = 1;
    fresh[0].position = Flat(first);
    fresh[1].position = Flat(last);
    anchors = fresh;
    count = 2;
    stale = true;
}

void AnchorProfile::MoveBy(const Vec3& offset) {
    for (int32_t i = 0; i < count; ++i) anchors[i].position = Flat(anchors[i].position + offset);
    stale = true;
}

void AnchorProfile::SetPosition(int32_t i, const Vec3& p) {
    if (i < 0 || i >= count) return;
    anchors[i].position = Flat(p);
    stale = true;
}

void AnchorProfile::Insert(int32_t i, const Vec3& p, bool corner) {
    if (i < 0 || i > count) return;
    ProfileAnchor* grown = static_cast<ProfileAnchor*>(CoreAllocate(size_t(count + 1) * sizeof(ProfileAnchor)));
    // The byte copies carry the curve pointers into the new block, which is why only the old array
    // is freed below and not its curves. With 3 anchors and i = 1, record 0 stays and records 1
    // and 2 become 2 and 3.
    if (i > 0) memcpy(grown, anchors, size_t(i) * sizeof(ProfileAnchor));
    if (i < count) memcpy(grown + i + 1, anchors + i, size_t(count - i) * sizeof(ProfileAnchor));
    memset(grown + i, 0, sizeof(ProfileAnchor));
    grown[i].corner = corner ? 1 : 0;
    grown[i].position = Flat(p);
    CoreFree(anchors);
    anchors = grown;
    ++count;
    stale = true;
}

void AnchorProfile::Delete(int32_t i) {
    if (i < 0 || i >= count) return;
    // Must precede the memmove, which overwrites the only pointer to this curve.
    CoreFree(anchors[i].curve);
    memmove(anchors + i, anchors + i + 1, size_t(count - i - 1) * sizeof(ProfileAnchor));
    --count;
    stale = true;
}

void AnchorProfile::ToggleCorner(int32_t i) {
    if (i < 0 || i >= count) return;
    anchors[i].corner ^= 1;
    stale = true;
}

// The last anchor ends a run whatever its corner flag says. With corners at 0, 3 and 5 of six
// anchors, 0 gives 3 and 3 gives 5. The result exceeds i, so the walks advance.
int32_t AnchorProfile::RunEnd(int32_t i) const {
    int32_t j = i + 1;
    while (j < count - 1 && !anchors[j].corner) ++j;
    return j;
}

void AnchorProfile::Rebuild() {
    if (!stale) return;
    FreeCurves();
    if (count >= 2) {
        GrowArray<Vec3> run;
        for (int32_t start = 0; start < count - 1;) {
            const int32_t end = RunEnd(start);
            run.SetSize(end - start + 1);
            for (int32_t k = start; k <= end; ++k) run[k - start] = anchors[k].position;
            ChainThroughPoints(&run[0], run.Count(), anchors[start].curve, anchors[start].curvePointCount);
            anchors[start].straight = run.Count() == 2;
            start = end;
        }
    }
    // Cleared last: if a step above throws, the profile stays stale and the next call frees the
    // partial curves and starts again.
    stale = false;
}

int32_t AnchorProfile::Tessellate(GrowArray<Vec3>& points, int32_t steps) {
    Rebuild();
    points.SetSize(0);
    if (count == 0) return 0;
    if (steps < 1) steps = 1;
    // Each run leaves out its end point, because the next run begins with it; the final anchor is
    // added after the loop. Three corners in a row thus give exactly three points.
    for (int32_t start = 0; start < count - 1; start = RunEnd(start)) {
        const ProfileAnchor& anchor = anchors[start];
        if (anchor.straight || !anchor.curve) {
            points.Add(anchor.position);
            continue;
        }
        Vec3* tessellated = nullptr;
        int32_t n = 0;
        TessellateChain(anchor.curve, anchor.curvePointCount, steps, tessellated, n);
        try {
            for (int32_t k = 0; k + 1 < n; ++k) points.Add(tessellated[k]);
        } catch (...) {
            CoreFree(tessellated);
            throw;
        }
        CoreFree(tessellated);
    }
    points.Add(anchors[count - 1].position);
    return points.Count();
}

Vec3 AnchorProfile::NearestPoint(const Vec3& p) {
    Rebuild();
    Vec3 best = kZeroVector;
    double bestDistance = kHuge;
    for (int32_t start = 0; start < count - 1; start = RunEnd(start)) {
        const ProfileAnchor& anchor = anchors[start];
        if (!anchor.curve) continue;
        Vec3 candidate = NearestPointOnChain(anchor.curve, anchor.curvePointCount, p);
        double distance = SquaredDistance(candidate, p);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

int32_t AnchorProfile::InsertionIndex(const Vec3& p) {
    Rebuild();
    GrowArray<Vec3> run;
    for (int32_t start = 0; start < count - 1;) {
        const int32_t end = RunEnd(start);
        const ProfileAnchor& anchor = anchors[start];
        if (anchor.curve) {
            run.SetSize(end - start + 1);
            for (int32_t k = start; k <= end; ++k) run[k - start] = anchors[k].position;
            int32_t span = SpanOfPoint(anchor.curve, anchor.curvePointCount, &run[0], run.Count(), p);
            // Span 1 of a run starting at anchor 2 lies between anchors 3 and 4, so the new anchor
            // takes index 2 + 1 + 1 = 4.
            if (span >= 0) return start + span + 1;
        }
        start = end;
    }
    return -1;
}

int32_t AnchorProfile::AnchorAt(const Camera& camera, const Vec3& p) const {
    const ViewRect square = camera.PipRect(p);
    for (int32_t i = 1; i <= count - 2; ++i)
        if (ViewRectContains(square, anchors[i].position)) return i;
    return -1;
}

bool AnchorProfile::PointOnProfile(const Camera& camera, const Vec3& p, Vec3& q) {
    q = NearestPoint(p);
    // Below two anchors q is only the zero vector from NearestPoint, so the count has to be
    // checked as well. q is written even when the result is false.
    return count >= 2 && ViewRectContains(camera.PipRect(p), q);
}
