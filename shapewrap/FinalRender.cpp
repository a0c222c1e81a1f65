/*
 * Scan-converts the scene's polygons one oversampled row at a time and hands averaged rows to the
 * host, so memory holds a single sample row, not an image. Run projects the faces through
 * SetUpFace into EdgeStates, sorts them by first row, then for each sample row loads the
 * background and lets StepEdges and FillSpan draw the active polygons over it. Source rows,
 * texture tiles and output rows all go through the same host record, so one request displaces the
 * pixels of the one before. Rows must be visited in ascending order, because the edges advance by
 * increments.
 */
#include "shapewrap/FinalRender.h"

#include "shapewrap/ProxyImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Projected coordinates are kept within this many oversampled pixels, and
// every double is limited before it becomes an integer.
constexpr double kCoordinateLimit = 268435456.0;
constexpr int16 kFarDepth = 0x7fff;
// One less than kFarDepth, so a ghost still passes the depth test on a sample that nothing has
// covered yet.
constexpr double kGhostDepth = 32766;
constexpr int32 kTile = 16;

// Saturates at plus or minus 2^30, which leaves room for small additions afterwards. The negated
// comparison also catches NaN, which becomes 0.
int32 ToInt(double v)
{
    if (!(v > -1073741824.0))
        return v != v ? 0 : -1073741824;
    return v < 1073741824.0 ? (int32)v : 1073741824;
}
int32 FloorInt(double v) { return ToInt(std::floor(v)); }
int32 CeilInt(double v) { return ToInt(std::ceil(v)); }
// NaN fails the first comparison and comes out as -limit, so the result is finite whatever goes
// in.
double Limit(double v, double limit)
{
    if (!(v > -limit))
        return -limit;
    return v < limit ? v : limit;
}
// Rounds towards minus infinity for a positive n, where plain division rounds towards zero:
// FloorDiv(-1, 4) is -((1 + 3) / 4) = -1, not 0.
int32 FloorDiv(int32 a, int32 n) { return a >= 0 ? a / n : -((-a + n - 1) / n); }
int16 ToInt16(int32 v) { return (int16)std::clamp<int32>(v, -32768, 32767); }

RenderVec Apply(const double m[3][4], const RenderVec& p)
{
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
}
// Leaves out the translation column, as directions such as normals must not move with the camera
// position.
RenderVec Rotate(const double m[3][4], const RenderVec& p)
{
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
}

// One point of an edge or span: oversampled position, depth, and the texture
// position divided by the view depth (the lookup's projection divides it out).
struct Point {
    double x, y, depth;
    RenderVec tex;
};

// Change per row from a to b. The caller passes a dy other than 0.
Point Step(const Point& a, const Point& b, double dy)
{
    return {(b.x - a.x) / dy, (b.y - a.y) / dy, (b.depth - a.depth) / dy,
            {(b.tex.x - a.tex.x) / dy, (b.tex.y - a.tex.y) / dy, (b.tex.z - a.tex.z) / dy}};
}
void Add(Point& p, const Point& d)
{
    p.x += d.x;
    p.y += d.y;
    p.depth += d.depth;
    p.tex.x += d.tex.x;
    p.tex.y += d.tex.y;
    p.tex.z += d.tex.z;
}

// A polygon's progress down the scan. Both sides start at the top vertex; left walks down through
// the vertex indices and right walks up, and they draw on the same count of remaining edges, so
// each edge is taken once. leftEnd and rightEnd are the first rows their current edges no longer
// cover.
struct EdgeState {
    const RenderCamera* texture;
    int count;
    Point v[4];
    int left, right, remaining;
    int32 leftEnd, rightEnd;
    Point l, r, dl, dr;
    double minX, minY, maxX, maxY;
    uint8 colour[4];
};

class Renderer {
public:
    // Without a caller's counts the private ones are used, so the increments need no null test.
    // Tile and row counts add to what the caller's struct already holds.
    Renderer(FilterRecord* record, const RenderScene& scene, RenderCounts* counts)
        : rec_(record), scene_(scene), counts_(counts ? counts : &ownCounts_)
    {
    }

    int16 Run();

private:
    bool SetUpFace(const RenderFace& face, double nearZ, double farZ, EdgeState& e);
    bool StepEdges(EdgeState& e, int32 row);   // true when the polygon is finished
    void FillSpan(const EdgeState& e, int32 row);
    bool RequestTile(int32 x, int32 y);
    int16 Advance();
    Rect HostRect(int32 top, int32 left, int32 bottom, int32 right) const;

    FilterRecord* rec_;
    const RenderScene& scene_;
    RenderCounts ownCounts_;
    RenderCounts* counts_;

    int32 n_ = 1, planes_ = 1;
    bool rgb_ = false, alpha_ = false;
    int32 originX_ = 0, originY_ = 0;
    int32 fullWidth_ = 0, fullHeight_ = 0;   // the target, full size
    int32 areaWidth_ = 0, areaHeight_ = 0;   // oversampled
    int32 bandX_ = 0, bandWidth_ = 0;
    // k_ is oversampled pixels per reduced-image pixel; flipHeight_ turns the upward screen y into
    // a downward row position.
    double k_ = 1, flipHeight_ = 0;

    // Both point into vectors local to Run, hold the current sample row only, and are indexed from
    // bandX_, not from 0.
    uint8* samples_ = nullptr;
    int16* depths_ = nullptr;

    // The source tile the host delivered last; empty after any other request.
    int32 tileX_ = 0, tileY_ = 0, tileRight_ = 0, tileBottom_ = 0;
    const uint8* tilePixels_ = nullptr;
    int32 tileStride_ = 0;
    // Carries a failed tile request out of FillSpan, which returns nothing; Run looks at it after
    // each StepEdges.
    int16 error_ = 0;
};

int16 Renderer::Advance()
{
    // An empty column range makes the tile test in FillSpan fail, so the next textured sample
    // requests its tile again instead of reading through an outdated pointer.
    tileRight_ = tileX_;   // the tile is gone whatever the answer
    return rec_->AdvanceStateProc ? rec_->AdvanceStateProc() : (int16)userCanceledErr;
}

Rect Renderer::HostRect(int32 top, int32 left, int32 bottom, int32 right) const
{
    return Rect{ToInt16(top + originY_), ToInt16(left + originX_), ToInt16(bottom + originY_),
                ToInt16(right + originX_)};
}

bool Renderer::RequestTile(int32 x, int32 y)
{
    FilterRecord& r = *rec_;
    // Rounds down to a tile corner by masking, which needs kTile to be a power of two: x = 37
    // gives 32, and the tile ends at 48 or at the target's edge if that comes first.
    const int32 tx = x & ~(kTile - 1), ty = y & ~(kTile - 1);
    const int32 right = std::min(tx + kTile, fullWidth_), bottom = std::min(ty + kTile, fullHeight_);
    r.OutAreaRect = Rect{0, 0, 0, 0};
    r.InAreaRect = HostRect(ty, tx, bottom, right);
    r.InFirstPlane = 0;
    r.InLastPlane = (int16)(planes_ - 1);
    if (r.MaskPresent && r.SeparateAreaFlag) {
        r.MaskAreaRect = r.InAreaRect;
        r.MaskRequestMode = -1;
    }
    r.InSampleRate = 0x10000;
    if (r.MaskPresent)
        r.MaskSampleRate = 0x10000;
    r.InRequestMode = r.OutRequestMode = -1;
    ++counts_->tiles;
    const int16 answer = Advance();
    if (answer != 0 || !r.InPixels) {
        error_ = answer != 0 ? answer : (int16)userCanceledErr;
        return false;
    }
    // The tile is recorded only after success; on failure it stays empty as Advance left it.
    tileX_ = tx;
    tileY_ = ty;
    tileRight_ = right;
    tileBottom_ = bottom;
    tilePixels_ = (const uint8*)r.InPixels;
    tileStride_ = r.InRowStride;
    return true;
}

// Projects one face and prepares its edge walk. Gives false when a vertex is not in front of the
// projecting camera, since there is no near clipping, or when the bounding box misses the area.
bool Renderer::SetUpFace(const RenderFace& face, double nearZ, double farZ, EdgeState& e)
{
    const RenderCamera& projector = face.ghost ? scene_.build : scene_.camera;
    e.count = std::clamp(face.count, 3, 4);
    e.texture = face.ghost ? nullptr : face.texture;
    RenderVec first{};
    for (int i = 0; i < e.count; ++i) {
        const RenderVec p = Apply(projector.view, face.placed[i]);
        // Only points in front of the projecting camera project.
        if (!(p.z < -1e-12))
            return false;
        if (i == 0)
            first = p;
        // p.z is negative here, so the minus sign keeps x upright: focal 100, x 2 and z -10 give
        // 20 plus the offset.
        const double sx = -(p.x * projector.focal) / p.z + projector.offsetX;
        const double sy = -(p.y * projector.focal) / p.z + projector.offsetY;
        Point& v = e.v[i];
        v.x = Limit(sx * k_, kCoordinateLimit);
        v.y = Limit(flipHeight_ - sy * k_, kCoordinateLimit);
        if (face.ghost) {
            v.depth = kGhostDepth;
        } else {
            // Maps near to 0 and far to 1, linearly in 1/z, so that depth can be interpolated in
            // straight steps across the screen. With near 1 and far 3, z = -1 gives 0, z = -1.5
            // gives 0.5 and z = -3 gives 1.
            const double z = (nearZ / p.z + 1) * farZ / (farZ - nearZ);
            v.depth = std::clamp(z * 32767.0, 0.0, 32767.0);
        }
        v.tex = {0, 0, 0};
        if (e.texture) {
            const RenderVec t = Apply(e.texture->view, face.built[i]);
            const double w = -p.z;
            // Dividing by the projector's depth makes all three components linear on the screen,
            // which the per-row and per-sample increments rely on for correct perspective.
            v.tex = {t.x / w, t.y / w, t.z / w};
        }
    }
    double colour[4];
    if (face.ghost) {
        std::memcpy(colour, scene_.ghostColor, sizeof colour);
    } else {
        RenderVec normal = Rotate(projector.view, face.normal);
        const double length = std::sqrt(first.x * first.x + first.y * first.y + first.z * first.z);
        // first runs from the camera to the face, so a negative value means the normal points
        // away; turning it shades both sides of a face alike.
        if (length > 0 && -(normal.x * first.x + normal.y * first.y + normal.z * first.z) / length < 0)
            normal = {-normal.x, -normal.y, -normal.z};
        // A base light of 0.2 is added and the sum capped at 1: a normal z of 0.5 gives 0.7,
        // stored as 178, while an edge-on face keeps 0.2.
        const double s = std::min(1.0, std::max(0.0, normal.z) + 0.2);
        colour[0] = colour[1] = colour[2] = s;
        colour[3] = 1;
    }
    auto byte = [](double c) { return (uint8)std::clamp(ToInt(c * 255), 0, 255); };
    if (rgb_) {
        e.colour[0] = byte(colour[0]);
        e.colour[1] = byte(colour[1]);
        e.colour[2] = byte(colour[2]);
        e.colour[3] = byte(colour[3]);
    } else {
        // Without RGB the fourth component moves up to second place, matching the two bytes
        // FillSpan copies when there is an alpha byte.
        e.colour[0] = byte(colour[0]);
        e.colour[1] = byte(colour[3]);
        e.colour[2] = e.colour[3] = 0;
    }
    int top = 0;
    e.minX = e.maxX = e.v[0].x;
    e.minY = e.maxY = e.v[0].y;
    for (int i = 1; i < e.count; ++i) {
        e.minX = std::min(e.minX, e.v[i].x);
        e.maxX = std::max(e.maxX, e.v[i].x);
        e.maxY = std::max(e.maxY, e.v[i].y);
        if (e.v[i].y < e.minY) {
            e.minY = e.v[i].y;
            top = i;
        }
    }
    e.left = e.right = top;
    // CeilInt(y - 0.5) is the first row whose centre is not above the top vertex; y = 3.2 gives
    // row 3. One less marks both sides as used up, so the first StepEdges call loads an edge for
    // each.
    e.leftEnd = e.rightEnd = CeilInt(e.v[top].y - 0.5) - 1;
    e.remaining = e.count;
    return e.maxX > 0 && e.minX < areaWidth_ && e.maxY > 0 && e.minY < areaHeight_;
}

// Call once per row, in ascending order, from the polygon's first row in the band. The loops pass
// over edges that end before this row, as happens when a polygon starts above the band.
bool Renderer::StepEdges(EdgeState& e, int32 row)
{
    while (row >= e.leftEnd && e.remaining > 0) {
        const int from = e.left;
        e.left = e.left == 0 ? e.count - 1 : e.left - 1;
        const Point& a = e.v[from];
        const Point& b = e.v[e.left];
        // A horizontal edge would divide by zero in Step, so 1 stands in for its height.
        const double dy = b.y - a.y != 0 ? b.y - a.y : 1;
        e.dl = Step(a, b, dy);
        e.l = a;
        // Distance from the vertex down to the row's centre: a.y = 3.2 and row 3 give 0.3.
        // Starting there keeps the edge exact even when many rows above were skipped.
        const double t = row + 0.5 - a.y;
        e.l.x += e.dl.x * t;
        e.l.depth += e.dl.depth * t;
        e.l.tex = {a.tex.x + e.dl.tex.x * t, a.tex.y + e.dl.tex.y * t, a.tex.z + e.dl.tex.z * t};
        // First row whose centre lies below b.y: 7.2 gives row 7, whose centre is 7.5. A polygon
        // continuing from there starts on that same row.
        e.leftEnd = FloorInt(b.y + 0.5);
        --e.remaining;
    }
    while (row >= e.rightEnd && e.remaining > 0) {
        const int from = e.right;
        e.right = e.right == e.count - 1 ? 0 : e.right + 1;
        const Point& a = e.v[from];
        const Point& b = e.v[e.right];
        const double dy = b.y - a.y != 0 ? b.y - a.y : 1;
        e.dr = Step(a, b, dy);
        e.r = a;
        const double t = row + 0.5 - a.y;
        e.r.x += e.dr.x * t;
        e.r.depth += e.dr.depth * t;
        e.r.tex = {a.tex.x + e.dr.tex.x * t, a.tex.y + e.dr.tex.y * t, a.tex.z + e.dr.tex.z * t};
        e.rightEnd = FloorInt(b.y + 0.5);
        --e.remaining;
    }
    if (row < e.leftEnd && row < e.rightEnd) {
        if (row >= 0 && row < areaHeight_)
            FillSpan(e, row);
        Add(e.l, e.dl);
        Add(e.r, e.dr);
    }
    // Done once no edge is left to load and either side runs out before the next row.
    return e.remaining == 0 && (row + 1 >= e.leftEnd || row + 1 >= e.rightEnd);
}

void Renderer::FillSpan(const EdgeState& e, int32)
{
    // The sides are ordered by x on each row, so faces of either winding fill alike.
    const Point& L = e.l.x <= e.r.x ? e.l : e.r;
    const Point& R = e.l.x <= e.r.x ? e.r : e.l;
    const double width = R.x - L.x;
    // Also rejects NaN, and protects the divisions by width below.
    if (!(width > 0))
        return;
    // Takes the samples whose centres lie within the span: 2.3 to 6.5 gives 2 to 6. Clipping to
    // the band keeps the indices inside the row buffers.
    const int32 first = std::max(CeilInt(L.x - 0.5), bandX_);
    const int32 last = std::min(FloorInt(R.x - 0.5), bandX_ + bandWidth_ - 1);
    if (last < first)
        return;
    const double dDepth = (R.depth - L.depth) / width;
    const RenderVec dTex{(R.tex.x - L.tex.x) / width, (R.tex.y - L.tex.y) / width, (R.tex.z - L.tex.z) / width};
    const double offset = first + 0.5 - L.x;
    double depth = L.depth + dDepth * offset;
    RenderVec tex{L.tex.x + dTex.x * offset, L.tex.y + dTex.y * offset, L.tex.z + dTex.z * offset};
    const int32 planes = planes_;
    uint8* sample = samples_ + (size_t)(first - bandX_) * planes;
    int16* stored = depths_ + (first - bandX_);
    const RenderCamera* texture = e.texture;
    const int32 colourBytes = rgb_ ? (alpha_ ? 4 : 3) : (alpha_ ? 2 : 1);
    for (int32 x = first; x <= last; ++x, sample += planes, ++stored) {
        const int16 d = (int16)std::clamp(ToInt(depth), -32768, 32767);
        depth += dDepth;
        const RenderVec t = tex;
        tex.x += dTex.x;
        tex.y += dTex.y;
        tex.z += dTex.z;
        // Smaller is nearer. An equal depth passes, so the face drawn later wins a tie.
        if (d > *stored)
            continue;
        *stored = d;
        if (texture && t.z != 0) {
            // Projects through the texture camera; the common divisor in t cancels here. scale
            // then turns reduced-image pixels into full-size source pixels.
            const double inverse = -texture->focal / t.z;
            const double u = (t.x * inverse + texture->offsetX) * texture->scale;
            const double v = (texture->imageHeight - (t.y * inverse + texture->offsetY)) * texture->scale;
            // A sample that the texture camera saw outside the source falls through to the flat
            // shade below.
            if (u >= 0 && v >= 0 && u < fullWidth_ && v < fullHeight_) {
                const int32 column = (int32)u, line = (int32)v;
                if (column < tileX_ || column >= tileRight_ || line < tileY_ || line >= tileBottom_) {
                    // error_ is set by now, and Run ends the render after this span.
                    if (!RequestTile(column, line))
                        return;
                }
                const uint8* src = tilePixels_ + (size_t)(line - tileY_) * tileStride_ + (size_t)(column - tileX_) * planes;
                for (int32 p = 0; p < planes; ++p)
                    sample[p] = src[p];
                continue;
            }
        }
        // Planes beyond the colour and alpha bytes keep their background value.
        for (int32 p = 0; p < colourBytes; ++p)
            sample[p] = e.colour[p];
    }
}

int16 Renderer::Run()
{
    FilterRecord& r = *rec_;
    // Nothing to draw and nothing to hide: no object, or the background
    // stays where no face is.
    if (scene_.faces.empty() && (scene_.background || scene_.objectCount == 0))
        return 0;
    n_ = std::clamp(scene_.antiAlias, 0, 3) + 1;
    counts_->samplesPerAxis = n_;
    planes_ = RequestedPlanes(r);
    rgb_ = r.ImageMode == plugInModeRGBColor && planes_ >= 3;
    alpha_ = HasAlphaByte(r, planes_);
    const Rect& origin = r.SeparateAreaFlag ? r.SeparateAreaRect : r.TargetRect;
    originX_ = origin.left;
    originY_ = origin.top;
    fullWidth_ = std::max(0, r.TargetRect.right - r.TargetRect.left);
    fullHeight_ = std::max(0, r.TargetRect.bottom - r.TargetRect.top);
    // The whole target is walked; the projection is anchored at its top-left
    // corner, where the reduced image starts.
    areaWidth_ = fullWidth_ * n_;
    areaHeight_ = fullHeight_ * n_;
    k_ = n_ * scene_.camera.scale;
    flipHeight_ = scene_.camera.imageHeight * k_;

    const double nearZ = scene_.nearDistance;
    double farZ = scene_.farDistance;
    const bool inFront = nearZ > 0 && std::isfinite(nearZ) && std::isfinite(farZ);
    // Objects all at one distance would make far equal near and the depth formula divide by zero,
    // so far is pushed slightly beyond.
    if (inFront && !(farZ > nearZ * (1 + 1e-9)))
        farZ = nearZ * (1 + 1e-9) + 1e-9;

    std::vector<EdgeState> edges;
    // Starts inside out, so with a visible background and no drawable face the test below returns
    // without touching the output. A hidden background covers the whole area instead, because it
    // has to be cleared.
    double coverMinX = 1e300, coverMinY = 1e300, coverMaxX = -1e300, coverMaxY = -1e300;
    if (!scene_.background) {
        coverMinX = coverMinY = 0;
        coverMaxX = areaWidth_;
        coverMaxY = areaHeight_;
    }
    if (inFront) {
        edges.reserve(scene_.faces.size());
        for (const RenderFace& face : scene_.faces) {
            EdgeState e;
            if (!SetUpFace(face, nearZ, farZ, e))
                continue;
            coverMinX = std::min(coverMinX, e.minX);
            coverMinY = std::min(coverMinY, e.minY);
            coverMaxX = std::max(coverMaxX, e.maxX);
            coverMaxY = std::max(coverMaxY, e.maxY);
            edges.push_back(e);
        }
    }
    counts_->drawnFaces = (int32)edges.size();
    if (!(coverMaxX > coverMinX) || !(coverMaxY > coverMinY))
        return 0;

    // The band: coverage widened to whole output pixels, within the area
    // (rows outside it would be skipped anyway).
    const int32 bandX = std::max(0, FloorDiv(FloorInt(coverMinX), n_) * n_);
    const int32 bandRight = std::min(areaWidth_, (FloorDiv(CeilInt(coverMaxX) - 1, n_) + 1) * n_);
    const int32 bandY = std::max(0, FloorDiv(FloorInt(coverMinY), n_) * n_);
    const int32 bandBottom = std::min(areaHeight_, (FloorDiv(CeilInt(coverMaxY) - 1, n_) + 1) * n_);
    bandX_ = bandX;
    bandWidth_ = bandRight - bandX;
    const int32 bandHeight = bandBottom - bandY;
    if (bandWidth_ < 1 || bandHeight < 1)
        return 0;

    // Row buckets: each polygon enters the scan at its first row.
    std::vector<int32> bucketHead((size_t)bandHeight, -1), next(edges.size(), -1);
    for (int32 i = (int32)edges.size() - 1; i >= 0; --i) {
        // left is still the top vertex, as no edge has been stepped yet. Polygons starting above
        // the band enter at its first row.
        const int32 row = std::max(0, CeilInt(edges[i].v[edges[i].left].y - 0.5) - bandY);
        if (row >= bandHeight)
            continue;
        next[i] = bucketHead[row];
        bucketHead[row] = i;
    }
    std::vector<int32> active;
    active.reserve(edges.size());

    const int32 planes = planes_;
    const int32 outWidth = bandWidth_ / n_;
    std::vector<uint8> sampleRow((size_t)planes * bandWidth_);
    std::vector<int16> depthRow((size_t)bandWidth_);
    std::vector<int32> sums((size_t)planes * outWidth);
    samples_ = sampleRow.data();
    depths_ = depthRow.data();
    const int32 divisor = n_ * n_;
    tileRight_ = tileX_ = 0;

    // Sample row within the current output row. bandY and bandBottom are multiples of n_, so the
    // groups line up and the last one is completed.
    int32 m = 0;
    for (int32 y = bandY; y < bandBottom; ++y) {
        if (m == 0) {
            if (r.ProgressReportProc)
                r.ProgressReportProc(y - bandY, bandHeight);
            if (r.CancelCheckProc && r.CancelCheckProc())
                return userCanceledErr;
            std::fill(sums.begin(), sums.end(), 0);
        }
        for (int32 i = bucketHead[y - bandY]; i >= 0; i = next[i])
            active.push_back(i);

        const int32 sourceRow = y / n_, sourceLeft = bandX / n_;
        // The source row is requested for each sample row, n_ times per output row, and copied out
        // before StepEdges can ask the host for a tile.
        if (scene_.background) {
            r.OutAreaRect = Rect{0, 0, 0, 0};
            r.InAreaRect = HostRect(sourceRow, sourceLeft, sourceRow + 1, sourceLeft + outWidth);
            r.InSampleRate = 0x10000;
            if (r.MaskPresent)
                r.MaskSampleRate = 0x10000;
            r.InFirstPlane = 0;
            r.InLastPlane = (int16)(planes - 1);
            ++counts_->sourceRows;
            const int16 answer = Advance();
            if (answer != 0)
                return answer;
            if (!r.InPixels)
                return userCanceledErr;
            const uint8* src = (const uint8*)r.InPixels;
            uint8* dst = samples_;
            for (int32 x = 0; x < outWidth; ++x, src += planes)
                for (int32 s = 0; s < n_; ++s, dst += planes)
                    for (int32 p = 0; p < planes; ++p)
                        dst[p] = src[p];
        } else {
            std::memset(samples_, 0, sampleRow.size());
        }
        // The buffer serves one sample row, so depths from the row above must not hide anything
        // here.
        std::fill(depthRow.begin(), depthRow.end(), kFarDepth);

        size_t kept = 0;
        // Compacts the list in place: kept never passes a, and the remaining polygons keep their
        // order.
        for (size_t a = 0; a < active.size(); ++a) {
            const bool finished = StepEdges(edges[active[a]], y);
            if (error_)
                return error_;
            if (!finished)
                active[kept++] = active[a];
        }
        active.resize(kept);

        const uint8* s = samples_;
        for (int32 x = 0; x < outWidth; ++x) {
            int32* sum = sums.data() + (size_t)x * planes;
            for (int32 k = 0; k < n_; ++k, s += planes)
                for (int32 p = 0; p < planes; ++p)
                    sum[p] += s[p];
        }

        // The last sample row of the group is in, so the sums are complete and the output row can
        // be written. The input area is emptied because only output is wanted.
        if (m == n_ - 1) {
            r.InAreaRect = Rect{0, 0, 0, 0};
            r.OutAreaRect = HostRect(sourceRow, sourceLeft, sourceRow + 1, sourceLeft + outWidth);
            r.OutFirstPlane = 0;
            r.OutLastPlane = (int16)(planes - 1);
            // Output at full size: the reduced image's rate must not linger.
            r.InSampleRate = 0x10000;
            if (r.MaskPresent)
                r.MaskSampleRate = 0x10000;
            ++counts_->outputRows;
            const int16 answer = Advance();
            if (answer != 0)
                return answer;
            if (!r.OutPixels)
                return userCanceledErr;
            uint8* out = (uint8*)r.OutPixels;
            // The mean is truncated: with n_ = 2, samples 255, 255, 0 and 0 sum to 510 and give
            // 127. At most 16 samples of 255 add up, far below the int32 limit.
            for (size_t i = 0; i < sums.size(); ++i)
                out[i] = (uint8)(sums[i] / divisor);
            m = 0;
        } else {
            ++m;
        }
    }
    return 0;
}

}  // namespace

int16 RenderFinal(FilterRecord* record, const RenderScene& scene, RenderCounts* counts)
{
    if (!record)
        return filterBadParameters;
    Renderer renderer(record, scene, counts);
    const int16 result = renderer.Run();
    // Emptied after success, cancel and failure alike, so the record does not keep the rectangles
    // of the last request.
    record->InAreaRect = Rect{0, 0, 0, 0};
    record->OutAreaRect = Rect{0, 0, 0, 0};
    return result;
}
