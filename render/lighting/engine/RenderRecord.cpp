// The render record: the lights that are on, in render-ready form. One
// unit of the light geometry is D work-area pixels (D = originX -
// workAreaLeft); x grows to the right, y downward, z above the image.
#include <math.h>

#include "render/lighting/Lighting.h"
#include "render/lighting/engine/RenderInternal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Also sin and cos of 45 degrees: the falloff table starts at this cosine, and BuildSpotLight uses
// it as the factor that lays a spot flat.
constexpr double kHalfRoot2 = 0.70710678118654752440;

} // namespace

void BuildFalloffTable(const Light& light, RenderLight* entry, bool previewMode)
{
    const double focus = light.focus;
    // Focus 128 gives base 1 and power 1, a plain cosine falloff; focus 0 gives 0.25 for both.
    // Halfway out (u = 0.5) the entry is then 0.71 or about 0.25, so a lower focus gathers light
    // around the axis.
    const double base = ((focus - 128.0) * 0.75 + 128.0) / 128.0;
    const double power = pow(base, focus / 64.0 + 1.0);
    const int n = previewMode ? kPreviewFalloffEntries : kFalloffEntries;
    const double step = (2.0 - 2.0 * kHalfRoot2) / (2.0 * (n - 1));
    // The inverse of step, so (cosine - tableOrigin) * tableScale is an entry's index; it must
    // follow n, about 870.6 for the 256 preview entries.
    entry->tableScale = (float)(2.0 * (n - 1) / (2.0 - 2.0 * kHalfRoot2));
    entry->tableOrigin = (float)kHalfRoot2;
    for (int i = 0; i < n; ++i) {
        double t = kHalfRoot2 + i * step;   // cos 45 degrees up to 1
        // Rounding may carry the last entry just past 1, where acos returns NaN.
        if (t > 1.0)
            t = 1.0;
        const double u = 2.0 * acos(t) / (kPi / 2.0);   // 1 at the cone's edge, 0 on the axis
        entry->falloff[i] = (float)cos((kPi / 2.0) * pow(u, power));
    }
    for (int i = n; i < kFalloffEntries; ++i)
        entry->falloff[i] = 0.0f;
}

void BuildSpotLight(const Light& light, RenderLight* entry, float unit, bool previewMode)
{
    BuildFalloffTable(light, entry, previewMode);
    const double d = unit;
    // y is negated so that angles are measured with y upward; Y and AY turn it back below.
    const double a = light.vector0.x / d, b = -light.vector0.y / d;
    const double c = light.vector1.x / d, e = -light.vector1.y / d;
    const double theta = atan2(b, a);
    const double r0 = sqrt(a * a + b * b);
    const double s = sqrt(a * a + b * b + c * c + e * e);
    // The length of vector1 against vector0 sets the elevation beta. With vector1 zero, k is 0.707
    // and beta 0: the light lies in the image plane. With equal lengths k is 1 and beta 90
    // degrees: it stands r0 above position. A longer vector1 is clamped to that.
    double k = r0 > 0.0 ? kHalfRoot2 * s / r0 : 1.0;
    if (k > 1.0)
        k = 1.0;
    if (k < 0.0)
        k = 0.0;
    const double beta = 2.0 * (asin(k) - kPi / 4.0);
    const double h = r0 * cos(beta);
    entry->X = (float)(light.position.x / d + h * cos(theta));
    entry->Y = (float)(light.position.y / d - h * sin(theta));
    entry->Z = (float)(r0 * sin(beta));
    // The axis is a unit vector pointing from the light down into the image, 45 degrees below
    // horizontal at beta 0 and straight down at 90.
    const double gamma = beta / 2.0 + kPi / 4.0;
    entry->AX = (float)(-cos(theta) * cos(gamma));
    entry->AY = (float)(sin(theta) * cos(gamma));
    entry->AZ = (float)(-sin(gamma));
    entry->cone = 0.707f;
}

void BuildRenderLight(const Light& light, RenderLight* entry, float unit, bool previewMode)
{
    entry->kind = light.kind;
    entry->R = light.color[0] * light.intensity / 32;
    entry->G = light.color[1] * light.intensity / 32;
    entry->B = light.color[2] * light.intensity / 32;
    // Fields that a kind doesn't set stay zero, but the falloff table is written for spots alone.
    entry->X = entry->Y = entry->Z = 0.0f;
    entry->AX = entry->AY = entry->AZ = 0.0f;
    entry->cone = 0.0f;
    entry->tableScale = 0.0f;
    entry->tableOrigin = 0.0f;
    switch (light.kind) {
    case Omni:
        entry->X = (float)(light.position.x / (double)unit);
        entry->Y = (float)(light.position.y / (double)unit);
        // The factor is tan 30 degrees, so height grows with radius.
        entry->Z = (float)((light.radius / (double)unit) * 0.57735026);
        break;
    case Directional: {
        // A shorter vector means a steeper light: (0, 0) gives the axis (0, 0, 1), and (60, 0)
        // gives z = 40 and about (0.83, 0, 0.55). The floor of 1 keeps long vectors above the
        // horizon. Here AZ is positive, unlike a spot's.
        double z = 100.0 - VectorLength(light.vector0.x, light.vector0.y);
        if (z < 1.0)
            z = 1.0;
        const double x = light.vector0.x, y = light.vector0.y;
        const double length = sqrt(x * x + y * y + z * z);
        entry->AX = (float)(x / length);
        entry->AY = (float)(y / length);
        entry->AZ = (float)(z / length);
        break;
    }
    default:
        entry->kind = Spot;
        BuildSpotLight(light, entry, unit, previewMode);
        break;
    }
}

float LightUnit(const LightSet* set)
{
    // The result divides every light position, hence no zero.
    const uint16 unit = (uint16)(set->originX - set->workAreaLeft);
    return unit > 0 ? (float)unit : 1.0f;   // a set never placed in a work area
}

void BuildRenderRecord(const LightSet* set, RenderRecord* record, bool previewMode)
{
    record->gloss = set->gloss;
    record->material = set->material;
    record->exposure = set->exposure;
    for (int i = 0; i < 3; ++i)
        record->ambient[i] = set->ambientColor[i] * set->ambience / 64;
    const float unit = LightUnit(set);
    record->unitScale = set->previewWidth / unit;
    // The sign turns the relief over: bumpHeight 10 gives 20 when white is high, otherwise -20.
    record->heightScale = 2 * set->bumpHeight * (set->whiteIsHigh ? 1 : -1);
    record->textureChannel = set->textureChannel;
    uint16 count = 0;
    const int lights = set->lightCount < kMaxLights ? set->lightCount : kMaxLights;
    for (int i = 0; i < lights; ++i) {
        if (set->lights[i].on != 1)
            continue;
        // Lit lights are packed to the front in set order; entries from lightCount on keep their
        // old contents.
        BuildRenderLight(set->lights[i], &record->lights[count++], unit, previewMode);
    }
    record->lightCount = count;
}
