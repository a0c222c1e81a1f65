// The light set: constructor values, the lights' editing operations, and the
// validity rules of the preview's sample caches (positions and the per-sample
// diffuse and specular sums; the other four caches are never allocated, the
// render paths recompute their values).
#include <math.h>
#include <string.h>

#include "render/lighting/Lighting.h"

namespace {

// Clearing the pointer after the release lets this be called again on the same light without a
// second disposal.
void ReleaseLightCache(Light* light)
{
    if (light->cache)
        DisposePtr((Ptr)light->cache);
    light->cache = nullptr;
    light->cacheValid = 0;
}

// The positions depend on the preview's geometry and not on the lights, so they stay valid.
// RenderPreview reuses the sums only while both flags are set.
void InvalidateSums(LightSet* set)
{
    set->caches[cacheDiffuse].valid = 0;
    set->caches[cacheSpecular].valid = 0;
}

// The position is kept relative to the origin: with the origin at (92, 115), the point (82, 85) is
// stored as (-10, -30).
void PlaceLight(LightSet* set, Light* light, int x, int y)
{
    light->origin = {set->originX, set->originY};
    light->position = {(int16)(x - set->originX), (int16)(y - set->originY)};
}

// The fields every new light starts with; a duplicate then takes the
// current light's look.
void StartLight(LightSet* set, Light* light, int x, int y)
{
    PlaceLight(set, light, x, y);
    light->color[0] = light->color[1] = light->color[2] = 65535;
    light->intensity = 66;
    light->focus = 128;
    light->on = 1;
    light->kind = Spot;
    light->vector0 = {30, 30};
    light->vector1 = {-15, 15};
    light->radius = 30;
    // The owner must be set before InvalidateLight, which reaches the set's sums through it;
    // otherwise the next preview could reuse sums without this light.
    light->owner = set;
    InvalidateLight(light);
}

// Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, so negating a vector mirrors it
// exactly. The result must fit int16.
int16 RoundHalfAway(double value)
{
    return (int16)(value < 0.0 ? -floor(-value + 0.5) : floor(value + 0.5));
}

} // namespace

void ConstructLightSet(LightSet* set)
{
    // Clears the pointers without releasing anything, so the set must not own buffers or threads
    // yet. The release functions rely on the nulls left here.
    memset(set, 0, sizeof(*set));
    set->ambientColor[0] = set->ambientColor[1] = set->ambientColor[2] = 65535;
    set->material = 0;
    set->gloss = 128;
    set->exposure = 128;
    set->ambience = 16;
    set->bumpHeight = 128;
    set->whiteIsHigh = 1;
    set->previewOn = 1;
    set->previewStep = 1;
    for (Light& light : set->lights)
        light.owner = set;
    BuildCircleTable(set);
}

// Releases the lights' own caches and nothing else; sample caches, preview buffers and threads
// have their own release functions.
void DestroyLights(LightSet* set)
{
    for (Light& light : set->lights)
        ReleaseLightCache(&light);
}

// Copies field by field so that dest keeps its own buffers, threads and filter record. The result
// is 0 in every case.
int32 CopyLightSet(LightSet* dest, const LightSet* src)
{
    memcpy(dest->ambientColor, src->ambientColor, sizeof(dest->ambientColor));
    dest->material = src->material;
    dest->gloss = src->gloss;
    dest->exposure = src->exposure;
    dest->ambience = src->ambience;
    dest->bumpHeight = src->bumpHeight;
    dest->whiteIsHigh = src->whiteIsHigh;
    dest->dialogPending = src->dialogPending;
    dest->previewSourceComplete = src->previewSourceComplete;
    dest->previewOn = src->previewOn;
    dest->previewStep = src->previewStep;
    dest->previewLeft = src->previewLeft;
    dest->previewTop = src->previewTop;
    dest->previewWidth = src->previewWidth;
    dest->previewHeight = src->previewHeight;
    dest->sourceTileEdge = src->sourceTileEdge;
    dest->lightCount = src->lightCount;
    dest->currentLight = src->currentLight;
    dest->originX = src->originX;
    dest->originY = src->originY;
    dest->workAreaLeft = src->workAreaLeft;
    const int count = src->lightCount < kMaxLights ? src->lightCount : kMaxLights;
    for (int i = 0; i < count; ++i) {
        Light& light = dest->lights[i];
        // Must come before the assignment, which overwrites the pointer and would leak the block.
        ReleaseLightCache(&light);
        light = src->lights[i];
        light.owner = dest;
        light.cache = nullptr;   // caches stay with their set
        light.cacheValid = 0;
    }
    dest->textureChannel = src->textureChannel;
    dest->paramsLoaded = src->paramsLoaded;
    dest->styleIndex = src->styleIndex;
    BuildCircleTable(dest);
    return 0;
}

// Goes back to one light, a yellow spot at the origin, so originX and originY must be set first.
// Entries above 0 keep their old contents and simply fall outside lightCount.
void ResetLightSet(LightSet* set)
{
    set->ambientColor[0] = set->ambientColor[1] = set->ambientColor[2] = 65535;
    set->whiteIsHigh = 1;
    set->bumpHeight = 128;
    set->ambience = 16;
    set->gloss = 128;
    set->exposure = 128;
    set->material = 0;
    set->lightCount = 1;
    set->currentLight = 0;
    Light& light = set->lights[0];
    light.origin = {set->originX, set->originY};
    light.color[0] = light.color[1] = 65535;
    light.color[2] = 0;
    light.intensity = 127;
    light.focus = 128;
    light.on = 1;
    light.kind = Spot;
    light.position = {0, 0};
    light.vector0 = {30, 30};
    light.vector1 = {-15, 15};
    light.radius = 30;
    light.owner = set;
    InvalidateLight(&light);
    BuildCircleTable(set);
}

// Gives false and changes nothing when the set is full; otherwise the new light becomes the
// current one.
bool AddLightAt(LightSet* set, int x, int y)
{
    if (set->lightCount >= kMaxLights)
        return false;
    StartLight(set, &set->lights[set->lightCount], x, y);
    // The old count is the new light's index: with one light before, currentLight becomes 1 and
    // lightCount 2.
    set->currentLight = set->lightCount++;
    BuildCircleTable(set);
    return true;
}

bool DuplicateCurrentLight(LightSet* set, int x, int y)
{
    // A current index below the count also means that model and the new entry are different
    // lights.
    if (set->lightCount >= kMaxLights || set->currentLight >= set->lightCount)
        return false;
    const Light& model = set->lights[set->currentLight];
    Light& light = set->lights[set->lightCount];
    StartLight(set, &light, x, y);
    // Just the look is taken over. Position, owner and the on state come from StartLight, and the
    // model's cache is not shared.
    memcpy(light.color, model.color, sizeof(light.color));
    light.intensity = model.intensity;
    light.focus = model.focus;
    light.kind = model.kind;
    light.vector0 = model.vector0;
    light.vector1 = model.vector1;
    light.radius = model.radius;
    set->currentLight = set->lightCount++;
    return true;
}

// Gives 1 when a light was removed and 0 when nothing changed; the last remaining light cannot be
// deleted.
int DeleteCurrentLight(LightSet* set)
{
    if (set->lightCount <= 1 || set->currentLight >= set->lightCount)
        return 0;
    // Released before the shift, which overwrites this entry's pointer. The later entries then
    // take their cache pointers down with them: deleting 1 of 4 lights moves 2 and 3 to 1 and 2
    // and vacates 3.
    ReleaseLightCache(&set->lights[set->currentLight]);
    for (int i = set->currentLight; i + 1 < set->lightCount; ++i)
        set->lights[i] = set->lights[i + 1];
    Light& vacated = set->lights[set->lightCount - 1];
    vacated.cache = nullptr;   // now held by the entry below it
    vacated.cacheValid = 0;
    --set->lightCount;
    set->currentLight = 0;
    // The sums still contain the deleted light's share. The remaining lights' own caches are
    // unaffected.
    InvalidateSums(set);
    return 1;
}

// The comparison comes before the store, so setting the level already in force keeps the caches.
void SetBumpHeight(LightSet* set, int16 level)
{
    if (level != set->bumpHeight)
        InvalidateAll(set);
    set->bumpHeight = level;
}

void SetWhiteIsHigh(LightSet* set, int32 whiteIsHigh)
{
    if (whiteIsHigh != set->whiteIsHigh)
        InvalidateAll(set);
    set->whiteIsHigh = whiteIsHigh;
}

// AllocSampleCaches keeps an existing buffer without checking its size, so going between flat (0)
// and bumps must free the buffers: flat ones hold a quarter of the samples bumps need. From one
// nonzero channel to another the size is the same and clearing the flags is enough.
void SetTextureChannel(LightSet* set, int16 channel)
{
    if (channel == set->textureChannel)
        return;
    // The bump caches hold four samples per pixel, the flat ones one.
    if (channel != 0 && set->textureChannel != 0)
        InvalidateAll(set);
    else
        FreeSampleCaches(set);
    set->textureChannel = channel;
}

// Turning a light into a spot also squares up its vectors; other kinds leave them alone.
void SetLightKind(Light* light, uint32 kind)
{
    light->kind = kind;
    InvalidateLight(light);
    MakeSpotPerpendicular(light);
}

// Either way the sums are dropped, since they contain or lack this light's share. Switching off
// also gives back the light's cache memory.
void SetLightOn(Light* light, uint32 on)
{
    light->on = on;
    InvalidateLight(light);
    if (!on)
        ReleaseLightCache(light);
}

// The step is pi / 20, or 9 degrees, so 40 steps make a full turn. The angle is accumulated in
// float, so a little rounding builds up along the table.
void BuildCircleTable(LightSet* set)
{
    float angle = 0.0f;
    for (int k = 0; k < kCircleSteps; ++k) {
        set->cosTable[k] = cosf(angle);
        set->sinTable[k] = sinf(angle);
        angle += 0.15707964f;
    }
}

// Makes the missing buffers and keeps the ones that exist, whatever their size; a caller that
// changes the preview's dimensions must free them first. After a failure the buffers already made
// remain and a later call tries the rest.
bool AllocSampleCaches(LightSet* set, int width, int height, bool hasTexture)
{
    if (width <= 0 || height <= 0)
        return false;
    // Counted in 64 bits so the product cannot wrap before the check. A flat 144 x 190 preview has
    // 27360 samples, or 437760 bytes per sum cache; with a texture it has four times that.
    const int64_t samples = (int64_t)width * height * (hasTexture ? 4 : 1);
    if (samples * 16 > 0x7FFFFFFF)
        return false;
    struct Need { SampleCacheIndex index; int32 bytesPerSample; };
    const Need needs[] = {{cachePositions, 8}, {cacheDiffuse, 16}, {cacheSpecular, 16}};
    for (const Need& need : needs) {
        SampleCache& cache = set->caches[need.index];
        if (cache.buffer)
            continue;
        cache.buffer = NewPtr((int32)(samples * need.bytesPerSample));
        cache.valid = 0;
        if (!cache.buffer)
            return false;
    }
    return true;
}

// Clearing the pointers makes the next AllocSampleCaches choose sizes afresh.
void FreeSampleCaches(LightSet* set)
{
    for (Light& light : set->lights)
        ReleaseLightCache(&light);
    for (SampleCache& cache : set->caches) {
        if (cache.buffer)
            DisposePtr((Ptr)cache.buffer);
        cache.buffer = nullptr;
        cache.valid = 0;
    }
}

// Keeps the buffers and marks their contents stale, positions included.
void InvalidateAll(LightSet* set)
{
    for (Light& light : set->lights)
        InvalidateLight(&light);
    for (SampleCache& cache : set->caches)
        cache.valid = 0;
}

// The sums run over the whole set of lights, so a change to one light voids them for the set. A
// light without an owner just loses its own flag.
void InvalidateLight(Light* light)
{
    light->cacheValid = 0;
    if (light->owner)
        InvalidateSums(light->owner);
}

// Turns vector0 by 90 degrees into vector1 and leaves vector0 as it is. vector1 keeps its length
// up to that of vector0: (30, 0) with (0, 60) gives (0, 30), while the default (30, 30) with (-15,
// 15) stays unchanged.
void MakeSpotPerpendicular(Light* light)
{
    if (light->kind != Spot)
        return;
    const double length0 = VectorLength(light->vector0.x, light->vector0.y);
    // The ratio falls back to 1 when vector0 has no length, which avoids a division by zero;
    // vector1 then becomes (0, 0).
    double g = length0 > 0.0 ? VectorLength(light->vector1.x, light->vector1.y) / length0 : 1.0;
    if (!(g < 1.0))
        g = 1.0;
    const int16 x0 = light->vector0.x, y0 = light->vector0.y;
    light->vector1.x = RoundHalfAway(-y0 * g);
    light->vector1.y = RoundHalfAway(x0 * g);
}

double VectorLength(int16 x, int16 y)
{
    // Widened before multiplying: two squares of -32768 add up to 2^31, one past int32.
    return sqrt((double)x * x + (double)y * y);
}

uint32 LightDrawingColour(const Light& light)
{
    // Keeps the high byte of each 16-bit component, with red lowest: the reset's yellow (65535,
    // 65535, 0) gives 0x0000FFFF.
    return (uint32)(light.color[0] >> 8) | (uint32)(light.color[1] >> 8) << 8 | (uint32)(light.color[2] >> 8) << 16;
}
