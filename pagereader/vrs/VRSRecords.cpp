/*
 * Computes with six-number float matrices and gives drawing records their starting values. Points
 * are row vectors, so in a product the left matrix acts first; translate, scale and rotate put the
 * new step before what the matrix already does. The presets zero their bytes and then set the
 * fields that start at something else, and the object preset builds on the matrix and colour space
 * ones.
 */
#include "pagereader/vrs/VRSRecords.h"

#include <math.h>
#include <string.h>

void VRSMatrixIdentity(VRSMatrix* m)
{
    *m = VRSMatrix{1, 0, 0, 1, 0, 0};
}

void VRSMatrixFromFixed(VRSMatrix* m, const Fixed values[6])
{
    // Walks the six floats from a as an array, relying on the asserted layout. 65536 stands for 1,
    // so 0x18000 becomes 1.5.
    float* out = &m->a;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<float>(values[i] / 65536.0);
}

void VRSMatrixConcat(VRSMatrix* out, const VRSMatrix* p, const VRSMatrix* q)
{
    // Collected in a local because out may be p or q; writing straight to it would feed changed
    // values into the later lines.
    VRSMatrix r;
    r.a = p->a * q->a + p->b * q->c;
    r.b = p->a * q->b + p->b * q->d;
    r.c = p->c * q->a + p->d * q->c;
    r.d = p->c * q->b + p->d * q->d;
    r.h = p->h * q->a + p->v * q->c + q->h;
    r.v = p->h * q->b + p->v * q->d + q->v;
    *out = r;
}

void VRSMatrixTranslate(VRSMatrix* m, float tx, float ty)
{
    // The shift goes through the matrix: with a = 2 and b = 0, a tx of 3 moves h by 6.
    m->h += tx * m->a + ty * m->c;
    m->v += tx * m->b + ty * m->d;
}

void VRSMatrixScale(VRSMatrix* m, float sx, float sy)
{
    // h and v stay, since scaling first leaves the origin where it was.
    m->a *= sx;
    m->b *= sx;
    m->c *= sy;
    m->d *= sy;
}

void VRSMatrixRotate(VRSMatrix* m, float degrees)
{
    double r = degrees * 0.017453292519943295;
    float cosine = static_cast<float>(cos(r)), sine = static_cast<float>(sin(r));
    // Each new value needs two old ones, so m is kept intact until the end. Rotating the identity
    // by 90 degrees gives about a = 0, b = 1, c = -1, d = 0, which takes (1, 0) to (0, 1).
    VRSMatrix n = *m;
    n.a = m->a * cosine + m->c * sine;
    n.b = m->b * cosine + m->d * sine;
    n.c = m->c * cosine - m->a * sine;
    n.d = m->d * cosine - m->b * sine;
    *m = n;
}

VRSResult VRSMatrixInvert(VRSMatrix* m)
{
    float det = m->a * m->d - m->b * m->c;
    // The finite test also turns away a determinant that overflowed or is NaN.
    if (det == 0 || !isfinite(det)) return vrsNotInvertible;
    VRSMatrix n;
    n.a = m->d / det;
    n.b = -m->b / det;
    n.c = -m->c / det;
    n.d = m->a / det;
    // Uses the inverted n.a to n.d, so these two lines must come last. For a = d = 2 and h = 10,
    // n.a is 0.5 and n.h is -5.
    n.h = -(m->h * n.a + m->v * n.c);
    n.v = -(m->h * n.b + m->v * n.d);
    *m = n;
    return vrsOK;
}

void VRSMatrixTransform(const VRSMatrix* m, float x, float y, float* outX, float* outY)
{
    float tx = m->a * x + m->c * y + m->h;
    float ty = m->b * x + m->d * y + m->v;
    if (outX) *outX = tx;
    if (outY) *outY = ty;
}

float VRSSnapValue(float value)
{
    // 16.16 holds magnitudes below 32768; anything else is left as it is.
    if (!(fabsf(value) < 32768.0f)) return value;
    int32 fixed = static_cast<int32>(static_cast<double>(value) * 65536.0 + 0.5);
    if ((fixed & 0xFFFF) == 0) return value;
    bool negative = fixed < 0;
    uint32 m = negative ? 0u - static_cast<uint32>(fixed) : static_cast<uint32>(fixed);
    // The tolerance widens with the whole part, as float spacing does. For 2.99998 fixed is
    // 0x2FFFF, the tolerance is 2 * 2 + 2 = 6 and the distance to the top is 0, so the result is
    // 3.
    uint32 tolerance = (m >> 16) * 2 + 2;
    uint32 fraction = m & 0xFFFF;
    if (0xFFFF - fraction < tolerance) m = ((m >> 16) + 1) << 16;
    else if (fraction < tolerance) m &= ~0xFFFFu;
    double snapped = m / 65536.0;
    return static_cast<float>(negative ? -snapped : snapped);
}

void VRSMatrixSnap(VRSMatrix* m)
{
    float* values = &m->a;
    for (int i = 0; i < 6; ++i) values[i] = VRSSnapValue(values[i]);
}

void VRSColorSpacePreset(VRSColorSpaceRecord* space, int32 kind)
{
    memset(space, 0, sizeof *space);
    space->kind = kind;
    switch (kind) {
    case vrsSpaceCalGray:
    case vrsSpaceCalRGB:
        for (int i = 0; i < 3; ++i) {
            space->cal.whitePoint[i] = 1;
            space->cal.gamma[i] = 1;
        }
        if (kind == vrsSpaceCalGray) space->cal.gamma[1] = space->cal.gamma[2] = 0;
        space->cal.matrix[0] = space->cal.matrix[4] = space->cal.matrix[8] = kind == vrsSpaceCalRGB ? 1.0f : 0.0f;
        break;
    case vrsSpaceLab:
        space->lab.whitePoint[0] = 0.9505f;
        space->lab.whitePoint[1] = 1;
        space->lab.whitePoint[2] = 1.089f;
        space->lab.range[0] = -100;
        space->lab.range[1] = 100;
        space->lab.range[2] = -100;
        space->lab.range[3] = 100;
        break;
    default: break;
    }
}

void VRSColorPatternPreset(VRSColorRecord* colour)
{
    // Leaves colour->space alone; the caller sets it.
    memset(colour->bytes, 0, sizeof colour->bytes);
    colour->pattern.box[2] = colour->pattern.box[3] = 100;
    colour->pattern.xStep = colour->pattern.yStep = 100;
    VRSMatrixIdentity(&colour->pattern.matrix);
    colour->pattern.coloured = 1;
}

void VRSObjectRecordPreset(VRSObjectRecord* record, int32 kind)
{
    memset(record, 0, sizeof *record);
    record->flags = kind & vrsObjectKindMask;
    for (auto& box : record->boxes) {
        box[0] = 0;
        box[1] = 792.0f;
        box[2] = 612.0f;
        box[3] = 0;
    }
    VRSMatrixIdentity(&record->matrix);
    VRSColorSpacePreset(&record->fillSpace, vrsSpaceDeviceGray);
    VRSColorSpacePreset(&record->strokeSpace, vrsSpaceDeviceGray);
    // The record now points into itself, so a plain copy of it would still refer to the colour
    // spaces of the original.
    record->colours.fill.space = &record->fillSpace;
    // Images keep their own fields where the stroke colour would be.
    if (kind != vrsObjectImage) record->colours.stroke.space = &record->strokeSpace;
}

int32 VRSComponentsOfKind(int32 kind)
{
    switch (kind) {
    case vrsSpaceDeviceGray:
    case vrsSpaceCalGray: return 1;
    case vrsSpaceDeviceRGB:
    case vrsSpaceCalRGB:
    case vrsSpaceLab: return 3;
    case vrsSpaceDeviceCMYK: return 4;
    default: return 0;
    }
}
