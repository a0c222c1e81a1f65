// The render engine against a double-precision model of its arithmetic
// written here: sample positions, per-sample light, integer sums, the
// combination, heights and normals; then the properties the model does not
// show by itself (clamping, worker counts, long rows, the preview caches).
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/lighting/Lighting.h"
#include "render/lighting/engine/RenderInternal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- the model ----

struct ModelSample {
    double nx, ny, nz;
    // In sixteenths of a pixel. The weights of one pixel's samples add up to 16, which the final
    // shift by 4 in ModelPixel relies on.
    int weight;
};

// Unlike a right shift, which rounds down, this takes -2.7 to -2. The difference shows for lights
// of negative intensity.
int64_t Trunc(double v)
{
    return (int64_t)v;   // toward zero
}

// Turns one sample's sums into a byte: c is the image byte, d and s the diffuse and specular sums.
// With c = 200, no lights, ambient 16383 and exposure 128, v = 3276600, v >> 8 = 12799, and 12799
// * 128 >> 15 = 49.
uint8 ModelCombine(const RenderRecord& rec, int ch, int c, int64_t d, int64_t s)
{
    const int64_t g = rec.gloss, m = rec.material, e = rec.exposure, a = rec.ambient[ch];
    // Material chooses the highlight's colour: white (255) at 0 or below, the image byte at 256 or
    // above, a mix between. For c = 100 and m = 128 the mix is (12800 + 32640) >> 8 = 177.
    const int64_t high = s >> 8;
    int64_t v;
    if (m <= 0)
        v = c * (a + d) + high * g * 255;
    else if (m >= 256)
        v = c * (high * g + d + a);
    else
        v = ((c * m + (256 - m) * 255) >> 8) * high * g + c * (d + a);
    // The 64-bit sums leave room for many bright lights, so the clamp sees the true value:
    // negative light ends at 0 and too much at 255.
    const int64_t byte = ((v >> 8) * e) >> 15;
    return (uint8)std::min<int64_t>(255, std::max<int64_t>(0, byte));
}

// The lit bytes of one pixel at (row, col) of a W x H target.
void ModelPixel(const RenderRecord& rec, int row, int col, int W, int H, const uint8* colour,
                const std::vector<ModelSample>& samples, uint8* out)
{
    // Both axes are divided by the width, so pixels stay square in these units. The 0.5 puts the
    // sample at the pixel's centre: with W = 96 and unitScale 0.8, column 0 lies at -47.5 / 120,
    // about -0.396.
    const double s = (double)rec.unitScale / W;
    const double x = s * (col - W / 2.0 + 0.5), y = s * (row - H / 2.0 + 0.5);
    int sum[3] = {0, 0, 0};
    // Each sample is combined to a byte by itself and the bytes are then averaged by weight.
    // Averaging the light first would give other results, because the combination clamps and
    // truncates.
    for (const ModelSample& n : samples) {
        int64_t D[3] = {0, 0, 0}, S[3] = {0, 0, 0};
        for (int l = 0; l < rec.lightCount; ++l) {
            const RenderLight& light = rec.lights[l];
            double lx, ly, lz;
            if (light.kind == Directional) {
                lx = light.AX; ly = light.AY; lz = light.AZ;
            } else {
                // The vector goes from the sample to the light and keeps its length. The sample's
                // own height is taken as 0; a bump changes the normals only.
                lx = light.X - x; ly = light.Y - y; lz = light.Z;
            }
            const double inv = 1.0 / sqrt(lx * lx + ly * ly + lz * lz);
            double f = 1.0;
            if (light.kind == Spot) {
                // The cosine between the beam's axis and the ray from the light to the sample. The
                // minus is there because l points the other way, towards the light.
                const double c = -(light.AX * lx + light.AY * ly + light.AZ * lz) * inv;
                // Written as a negated comparison so that a NaN is skipped too.
                if (!(c > (double)light.cone))
                    continue;
                // Recovers the table's last index from its scale, 2 * (n - 1) / (2 - sqrt(2)), so
                // the model works with the final pass's 1024 entries (1023) and the preview's 256
                // (255).
                const int last = (int)lround(light.tableScale * (2.0 - sqrt(2.0)) / 2.0);
                int index = (int)((c - light.tableOrigin) * light.tableScale);
                // The lower bound is needed because the cone's 0.707 lies just below the table's
                // origin, sqrt(2) / 2; the upper one catches a cosine rounded above 1.
                index = std::max(0, std::min(last, index));
                f = light.falloff[index];
            }
            const double dot = n.nx * lx + n.ny * ly + n.nz * lz;
            // A sample turned away from the light gets neither diffuse nor specular light from it.
            if (!(dot > 0.0))
                continue;
            const double diffuse = f * dot * inv;
            // The z part of the light vector mirrored at the normal, which is the part that goes
            // straight up to the viewer.
            const double r = 2 * n.nz * n.nx * lx + 2 * n.nz * n.ny * ly + (2 * n.nz * n.nz - 1) * lz;
            // The vector still has its length L, so with k as the mirrored ray's cosine this is L
            // * k * k. Specular light thus depends on the distance, while the diffuse term above
            // does not.
            const double specular = r > 0.0 ? f * r * r * inv : 0.0;
            const int32 rgb[3] = {light.R, light.G, light.B};
            for (int ch = 0; ch < 3; ++ch) {
                // Truncated for each light before adding. Truncating the total instead could
                // differ by nearly one unit per light.
                D[ch] += Trunc(rgb[ch] * diffuse);
                S[ch] += Trunc(rgb[ch] * specular);
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            sum[ch] += n.weight * ModelCombine(rec, ch, colour[ch], D[ch], S[ch]);
    }
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = (uint8)(sum[ch] >> 4);
}

// Heights of image pixels, edges replicated as the host pads a grown tile.
struct ModelHeights {
    const std::vector<uint8>* channel;
    // The scale is signed: it is negative when white is low, and the heights then turn over.
    int W, H, scale;
    // A lone 255 at scale 256 gives 32 * 255 * 256 / 68 = 30720 at its own place, 7680 beside it
    // and 1920 diagonally. The product is formed before the division, which truncates toward zero.
    int At(int y, int x) const
    {
        static const int kernel[3][3] = {{2, 8, 2}, {8, 32, 8}, {2, 8, 2}};
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Clamping on each read lets callers pass positions outside the image, as Samples
                // does at the borders.
                const int yy = std::max(0, std::min(H - 1, y + dy)), xx = std::max(0, std::min(W - 1, x + dx));
                sum += kernel[dy + 1][dx + 1] * (*channel)[yy * W + xx];
            }
        return sum * scale / 68;
    }
    // Gives one sample for each of the four quads of heights around the pixel, with the level ones
    // merged. The heights reach one pixel out and their kernel one more.
    std::vector<ModelSample> Samples(int y, int x) const
    {
        int h[3][3];
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                h[dy][dx] = At(y - 1 + dy, x - 1 + dx);
        // Corners run top left, top right, bottom right, bottom left. The slopes below depend on
        // this order.
        const int quads[4][4] = {{h[0][0], h[0][1], h[1][1], h[1][0]},
                                 {h[0][1], h[0][2], h[1][2], h[1][1]},
                                 {h[1][1], h[1][2], h[2][2], h[2][1]},
                                 {h[1][0], h[1][1], h[2][1], h[2][0]}};
        std::vector<ModelSample> samples;
        // Index of the first level sample, or -1. Later level quads only add their 4 to it, so a
        // fully level pixel ends as one sample of weight 16, the same as the flat case.
        int flat = -1;
        for (const auto& q : quads) {
            // gx is right minus left and gy top minus bottom, each averaged over two edges. With 0
            // on the left and 4096 on the right, gx = 4096, gy = 0 and the normal is (-0.707, 0,
            // 0.707).
            const int gx = ((q[2] - q[0]) + (q[1] - q[3])) >> 1;
            const int gy = ((q[1] - q[3]) - (q[2] - q[0])) >> 1;
            if (gx == 0 && gy == 0) {
                if (flat >= 0) {
                    samples[flat].weight += 4;
                    continue;
                }
                flat = (int)samples.size();
                samples.push_back({0, 0, 1, 4});
                continue;
            }
            // The casts come before the products: a slope of 50000 squared is 2.5e9, more than a
            // 32-bit int holds.
            const double len = sqrt((double)gx * gx + (double)gy * gy + 4096.0 * 4096.0);
            samples.push_back({-gx / len, gy / len, 4096 / len, 4});
        }
        return samples;
    }
};

// ---- a scene: the set, its record, an image, a channel ----

enum Surface { flat, bumpSquare, ramp, constant };

// Holds what the host would supply around one render. The set points to the scene's own record, so
// a scene must not be copied.
struct Scene {
    LightSet set;
    FilterRecord record{};
    int W, H;
    // The output starts as 7s, not zeros, so pixels the engine leaves out do not pass for black
    // ones.
    std::vector<uint8> image, output, channel;

    Scene(int width, int height) : W(width), H(height), image(width * height * 3), output(width * height * 3, 7),
        channel(width * height, 0)
    {
        ConstructLightSet(&set);
        // The origin comes before ResetLightSet, since the reset light takes its own origin from
        // the set.
        set.originX = 150;
        set.originY = 100;
        set.workAreaLeft = 0;
        // With the origin at 150 and the work area's left at 0, unitScale is 120 / 150 = 0.8.
        set.previewWidth = 120;
        ResetLightSet(&set);
        set.filterRecord = &record;
        record.SettingsHandle = NewHandle(sizeof(RenderRecord));
        record.TargetRect = Rect{0, 0, (int16)height, (int16)width};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Red runs through 40 to 239 and green through 26 to 255, while blue changes only
                // from row to row, so swapped channels or shifted rows show up in the comparison.
                uint8* p = &image[(y * width + x) * 3];
                p[0] = (uint8)(40 + (x * 7 + y * 3) % 200);
                p[1] = (uint8)(255 - (x * 5) % 230);
                p[2] = (uint8)((y * 11 + 128) % 256);
            }
    }
    ~Scene()
    {
        // The threads end before the buffers and the record they may work on are released.
        EndRenderThreads(&set);
        FreePreviewBuffers(&set);
        FreeSampleCaches(&set);
        DestroyLights(&set);
        if (set.heightBuffer)
            DisposePtr((Ptr)set.heightBuffer);
        DisposeHandle(record.SettingsHandle);
    }
    RenderRecord& Rec() { return *RecordOf(&record); }

    // On a 96 x 80 scene the square covers columns 24 to 71 and rows 20 to 59, and the ramp rises
    // from 0 to 127 + 79 = 206. The max keeps a one-column image from dividing by zero.
    void MakeSurface(Surface surface)
    {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8 v = 0;
                if (surface == bumpSquare)
                    v = (x >= W / 4 && x < 3 * W / 4 && y >= H / 4 && y < 3 * H / 4) ? 255 : 0;
                else if (surface == ramp)
                    v = (uint8)std::min(255, x * 255 / std::max(1, W - 1) / 2 + y);
                else if (surface == constant)
                    v = 173;
                channel[y * W + x] = v;
            }
    }

    // Must follow the last change to the set. Model reads the lights and settings from the built
    // record, not from the set.
    void Build(bool previewMode = false) { BuildRenderRecord(&set, &Rec(), previewMode); }

    // The pointers go to the tile's first pixel but the strides stay those of the whole image, so
    // tiles land in place. Tile (64, 64) of a 96-wide image starts at byte (64 * 96 + 64) * 3 =
    // 18624.
    void PointAt(const Rect& tile)
    {
        record.InAreaRect = tile;
        record.OutAreaRect = tile;
        record.InPixels = &image[(tile.top * W + tile.left) * 3];
        record.InRowStride = W * 3;
        record.OutPixels = &output[(tile.top * W + tile.left) * 3];
        record.OutRowStride = W * 3;
    }

    void RenderFlat(const Rect& tile)
    {
        PointAt(tile);
        RenderTileFlat(&record, &set);
    }

    // The channel tile grown by 3, edges replicated, then the colour tile.
    void RenderBump(const Rect& tile)
    {
        const int gw = tile.right - tile.left + 6, gh = tile.bottom - tile.top + 6;
        std::vector<uint8> grown(gw * gh);
        for (int y = 0; y < gh; ++y)
            for (int x = 0; x < gw; ++x) {
                const int yy = std::max(0, std::min(H - 1, tile.top - 3 + y));
                const int xx = std::max(0, std::min(W - 1, tile.left - 3 + x));
                grown[y * gw + x] = channel[yy * W + xx];
            }
        record.InAreaRect = Rect{(int16)(tile.top - 3), (int16)(tile.left - 3), (int16)(tile.bottom + 3),
                                 (int16)(tile.right + 3)};
        record.InPixels = grown.data();
        record.InRowStride = gw;
        // BuildHeightGrid takes the scale from the set, while Build left it in the record.
        set.heightScale = Rec().heightScale;
        // A failed ASSERT leaves only this method, not the calling test, so the output then keeps
        // its old bytes for this tile.
        ASSERT_EQ(BuildHeightGrid(&record, &set), 0);
        // The grid is built by now, so the record can move from the grown channel tile to the
        // colour tile. The order cannot be turned round, as both use the same rectangle and
        // pointer.
        PointAt(tile);
        RenderTileBump(&record, &set);
    }

    // Walks the image in tiles of 64 and cuts the last ones to its size: a 96 x 80 scene gives
    // tiles 64 and 32 wide, 64 and 16 high.
    void RenderAll(bool bump)
    {
        for (int top = 0; top < H; top += 64)
            for (int left = 0; left < W; left += 64) {
                const Rect tile{(int16)top, (int16)left, (int16)std::min(H, top + 64), (int16)std::min(W, left + 64)};
                if (bump)
                    RenderBump(tile);
                else
                    RenderFlat(tile);
            }
    }

    std::vector<uint8> Model(bool bump)
    {
        std::vector<uint8> expected(W * H * 3);
        const ModelHeights heights{&channel, W, H, Rec().heightScale};
        // One upward normal with the full weight 16, standing for each pixel of a flat render.
        const std::vector<ModelSample> level = {{0, 0, 1, 16}};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ModelPixel(Rec(), y, x, W, H, &image[(y * W + x) * 3], bump ? heights.Samples(y, x) : level,
                           &expected[(y * W + x) * 3]);
        return expected;
    }
};

int MaxDifference(const std::vector<uint8>& a, const std::vector<uint8>& b)
{
    int most = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, abs(a[i] - b[i]));
    // Differing sizes give 1000, more than two bytes can differ, so no tolerance lets them pass.
    return a.size() == b.size() ? most : 1000;
}

// The bytes must not be empty, since both iterators are dereferenced.
int Spread(const std::vector<uint8>& bytes)
{
    const auto [low, high] = std::minmax_element(bytes.begin(), bytes.end());
    return *high - *low;
}

// Leaves colour, intensity, vectors, radius and focus as they are, so a slot beyond the reset
// light needs those from elsewhere. The position is relative to the set's origin.
void SetLight(Light& light, uint32 kind, int x, int y)
{
    light.kind = kind;
    light.position = {(int16)x, (int16)y};
    light.on = 1;
}

// ---- the cases ----

struct ModelCase {
    const char* name;
    uint32 kind;
    Surface surface;
    // The table fills these by position: 100, 200, 20, 160 in the narrow spot's row are material,
    // gloss, focus and exposure.
    int16 material, gloss, focus, exposure;
    ShortPoint vector0, vector1;
    int16 radius;
};

// The rows cross the three light kinds with flat and bumped surfaces and reach the three material
// branches of ModelCombine. One step of difference is allowed, as a tiny rounding difference can
// tip a truncation over.
TEST(RenderEngine, MatchesTheModel)
{
    const ModelCase cases[] = {
        {"default spot, flat", Spot, flat, 0, 128, 128, 128, {30, 30}, {-15, 15}, 30},
        {"default spot, bump square", Spot, bumpSquare, 0, 128, 128, 128, {30, 30}, {-15, 15}, 30},
        {"default spot, ramp", Spot, ramp, 0, 128, 128, 128, {30, 30}, {-15, 15}, 30},
        {"narrow circular spot, bump square", Spot, bumpSquare, 100, 200, 20, 160, {40, 0}, {0, 40}, 30},
        {"wide flat-ellipse spot, ramp", Spot, ramp, 256, 256, 240, 128, {60, -20}, {0, 0}, 30},
        {"omni, flat", Omni, flat, 0, 128, 128, 128, {0, 0}, {0, 0}, 60},
        {"omni, bump square", Omni, bumpSquare, 180, 90, 128, 200, {0, 0}, {0, 0}, 90},
        {"omni, ramp", Omni, ramp, 256, 256, 128, 128, {0, 0}, {0, 0}, 40},
        {"directional, flat", Directional, flat, 0, 128, 128, 128, {20, -35}, {0, 0}, 30},
        {"directional, bump square", Directional, bumpSquare, 60, 256, 128, 140, {-50, 10}, {0, 0}, 30},
        {"directional, ramp", Directional, ramp, 0, 30, 128, 128, {120, 0}, {0, 0}, 30},
    };
    for (const ModelCase& c : cases) {
        Scene scene(96, 80);
        Light& light = scene.set.lights[0];
        SetLight(light, c.kind, -10, 5);
        light.vector0 = c.vector0;
        light.vector1 = c.vector1;
        light.radius = c.radius;
        light.focus = c.focus;
        scene.set.material = c.material;
        scene.set.gloss = c.gloss;
        scene.set.exposure = c.exposure;
        scene.MakeSurface(c.surface);
        scene.Build();
        const bool bump = c.surface != flat;
        scene.RenderAll(bump);
        const std::vector<uint8> expected = scene.Model(bump);
        EXPECT_LE(MaxDifference(scene.output, expected), 1) << c.name;
        // Without this, two images that are both black or both white would agree and prove
        // nothing.
        EXPECT_GT(Spread(expected), 40) << c.name << ": the case lights the image unevenly";
    }
}

TEST(RenderEngine, HighlightColourFollowsMaterial)
{
    // A red image under a white light: plastic highlights are white (green
    // and blue rise with red), metallic ones keep the image's colour.
    struct Case {
        int16 material, gloss;
        bool whiteHighlights;
    };
    for (const Case& c : {Case{0, 256, true}, Case{256, 256, false}}) {
        Scene scene(64, 64);
        for (size_t i = 0; i < scene.image.size(); i += 3) {
            scene.image[i] = 255;
            // With green and blue at 0 the diffuse and ambient terms vanish there. Only a white
            // highlight can raise them, which is what tells the two materials apart.
            scene.image[i + 1] = scene.image[i + 2] = 0;
        }
        Light& light = scene.set.lights[0];
        SetLight(light, Omni, 0, 0);
        // The reset light is yellow; full blue makes it white, so green and blue must come out
        // equal.
        light.color[2] = 65535;
        light.radius = 100;
        scene.set.material = c.material;
        scene.set.gloss = c.gloss;
        scene.Build();
        scene.RenderAll(false);
        int greenMost = 0;
        for (size_t i = 0; i < scene.output.size(); i += 3) {
            greenMost = std::max<int>(greenMost, scene.output[i + 1]);
            EXPECT_EQ(scene.output[i + 1], scene.output[i + 2]);
        }
        if (c.whiteHighlights)
            EXPECT_GT(greenMost, 100);
        else
            EXPECT_EQ(greenMost, 0);
        EXPECT_LE(MaxDifference(scene.output, scene.Model(false)), 1);
    }
}

// Equal heights give no slope in any quad, so the bump path must reduce to the upward normal of
// the flat path. The bytes must agree exactly here, not within one step.
TEST(RenderEngine, ConstantBumpEqualsFlat)
{
    for (uint32 kind : {(uint32)Spot, (uint32)Omni, (uint32)Directional}) {
        Scene scene(100, 70);
        SetLight(scene.set.lights[0], kind, 20, -10);
        scene.set.lights[0].vector0 = {25, 40};
        scene.MakeSurface(constant);
        scene.Build();
        scene.RenderAll(false);
        const std::vector<uint8> flatBytes = scene.output;
        // Cleared so that the flat pass's bytes cannot pass for the bump pass's.
        std::fill(scene.output.begin(), scene.output.end(), 0);
        scene.RenderAll(true);
        EXPECT_EQ(scene.output, flatBytes) << "kind " << kind;
    }
}

// One light's channel is 65535 * 129 / 32 = 264187. Sixteen at full diffuse light add up to
// 4226992, and times 255 that is 1077882960, half the range of a signed 32-bit int before
// highlight and ambience are added.
TEST(RenderEngine, SixteenBrightLightsClampNeverWrap)
{
    Scene scene(64, 40);
    std::fill(scene.image.begin(), scene.image.end(), 255);
    scene.set.lightCount = 16;
    for (int i = 0; i < 16; ++i) {
        Light& light = scene.set.lights[i];
        SetLight(light, i % 3 == 0 ? Omni : i % 3 == 1 ? Spot : Directional, (i % 4) * 10 - 15, (i / 4) * 10 - 15);
        light.color[0] = light.color[1] = light.color[2] = 65535;
        light.intensity = 129;
        light.radius = 3000;
        light.vector0 = {2000, 2000};
        light.vector1 = {-2000, 2000};
        light.focus = 256;
        light.owner = &scene.set;
    }
    scene.set.gloss = 256;
    scene.set.exposure = 256;
    scene.set.ambience = 129;
    scene.Build();
    scene.RenderAll(false);
    for (uint8 byte : scene.output)
        ASSERT_EQ(byte, 255);
    // Tilted samples need not be fully lit, so the bumped surface is compared with the model and
    // not with 255.
    scene.MakeSurface(bumpSquare);
    scene.set.bumpHeight = 256;
    scene.Build();
    scene.RenderAll(true);
    EXPECT_LE(MaxDifference(scene.output, scene.Model(true)), 1);
}

// Exposure multiplies the finished sum, so 0 must give black even with the ambience at 129.
TEST(RenderEngine, ExposureZeroIsBlack)
{
    Scene scene(64, 64);
    scene.set.exposure = 0;
    scene.set.ambience = 129;
    scene.Build();
    scene.RenderAll(false);
    for (uint8 byte : scene.output)
        ASSERT_EQ(byte, 0);
}

TEST(RenderEngine, NegativeIntensityDarkens)
{
    Scene scene(64, 64);
    scene.set.lights[0].intensity = -127;
    scene.Build();
    // The sign must survive into the record; the model then subtracts this light from the ambient
    // light.
    EXPECT_LT(scene.Rec().lights[0].R, 0);
    scene.RenderAll(false);
    const std::vector<uint8> expected = scene.Model(false);
    EXPECT_LE(MaxDifference(scene.output, expected), 1);
}

TEST(RenderEngine, LongRowsAreShadedInPieces)
{
    // 1500 flat samples and 300 bump pixels (1200 samples at most) a row.
    for (bool bump : {false, true}) {
        Scene scene(bump ? 300 : 1500, 3);
        SetLight(scene.set.lights[0], Omni, 0, 0);
        scene.set.lights[0].radius = 90;
        scene.set.previewWidth = 30;
        scene.MakeSurface(ramp);
        scene.Build();
        // The whole image goes in as one tile, much wider than the 64 that RenderAll would use, so
        // any joins between pieces fall inside a row.
        const Rect row{0, 0, 3, (int16)scene.W};
        if (bump)
            scene.RenderBump(row);
        else
            scene.RenderFlat(row);
        EXPECT_LE(MaxDifference(scene.output, scene.Model(bump)), 1) << (bump ? "bump" : "flat");
    }
}

TEST(RenderEngine, BytesIdenticalForAnyWorkerCount)
{
    struct Case {
        int width, height;
        bool bump;
    };
    // Heights are chosen so that rows do not always divide evenly: 37 rows cannot be shared
    // equally among 2, 3 or 8 workers.
    for (const Case& c : {Case{150, 100, false}, Case{150, 100, true}, Case{64, 37, false}, Case{64, 37, true}}) {
        std::vector<uint8> first;
        for (const char* workers : {"1", "2", "3", "8"}) {
            // Set before StartRenderThreads, so that the new thread set is made with this count.
            setenv("LUMORA_WORKERS", workers, 1);
            Scene scene(c.width, c.height);
            ASSERT_EQ(StartRenderThreads(&scene.set), 0);
            ASSERT_EQ(PIThreadsGetNumThreads(scene.set.threadSet), atoi(workers));
            // Adding comes first: it counts the light and gives it colour and intensity, which
            // SetLight does not touch.
            AddLightAt(&scene.set, 120, 140);
            SetLight(scene.set.lights[1], Omni, -30, 20);
            scene.MakeSurface(bumpSquare);
            scene.Build();
            scene.RenderAll(c.bump);
            // The run with one worker becomes the reference. It alone is held against the model;
            // the others must match it byte for byte.
            if (first.empty()) {
                first = scene.output;
                EXPECT_LE(MaxDifference(first, scene.Model(c.bump)), 1);
            } else {
                EXPECT_EQ(scene.output, first) << workers << " workers, " << c.width << "x" << c.height;
            }
        }
        // Removed again so that later tests do not inherit the last count.
        unsetenv("LUMORA_WORKERS");
    }
}

TEST(RenderEngine, HeightGridIsSizedFromTheDeliveredArea)
{
    struct Case {
        int rows, columns;
    };
    for (const Case& c : {Case{70, 70}, Case{7, 7}, Case{10, 3}, Case{3, 3}}) {
        Scene scene(8, 8);
        scene.set.heightBuffer = reinterpret_cast<int32*>(NewPtr(kHeightBufferBytes));
        scene.set.heightBufferBytes = kHeightBufferBytes;
        scene.set.heightScale = 256;
        std::vector<uint8> area(c.rows * c.columns, 0);
        // One bright pixel on black makes the kernel itself visible in the grid.
        area[(c.rows / 2) * c.columns + c.columns / 2] = 255;
        scene.record.InAreaRect = Rect{0, 0, (int16)c.rows, (int16)c.columns};
        scene.record.InPixels = area.data();
        scene.record.InRowStride = c.columns;
        ASSERT_EQ(BuildHeightGrid(&scene.record, &scene.set), 0);
        const int rowLength = c.columns - 2;
        EXPECT_EQ(scene.set.heightRowLength, rowLength);
        EXPECT_GE(scene.set.heightBufferBytes, (c.rows - 2) * rowLength * 4);
        // The bright pixel's kernel: cell (r, c) is centred on delivered (r + 2, c + 2).
        const int cr = c.rows / 2 - 2, cc = c.columns / 2 - 2;
        auto cell = [&](int r, int col) { return scene.set.heightBuffer[r * rowLength + col]; };
        // Only areas that hold the whole kernel are checked. For 7 x 7 the pixel is at (3, 3) and
        // its cell at (1, 1), index 6 with a row length of 5; the areas 3 columns wide get the
        // size checks only.
        if (cr >= 1 && cc >= 1 && cr + 4 <= c.rows - 1 && cc + 4 <= c.columns - 1) {
            EXPECT_EQ(cell(cr, cc), 32 * 255 * 256 / 68);
            EXPECT_EQ(cell(cr - 1, cc), 8 * 255 * 256 / 68);
            EXPECT_EQ(cell(cr - 1, cc - 1), 2 * 255 * 256 / 68);
        }
    }
    // A grid that cannot be had answers 1.
    Scene scene(8, 8);
    // The grid would need 29998 * 29998 * 4 = 3599520016 bytes, more than a signed 32-bit size
    // holds. Only one byte of pixels stands behind it, so the call must answer before it reads the
    // area.
    scene.record.InAreaRect = Rect{0, 0, 30000, 30000};
    std::vector<uint8> one(1);
    scene.record.InPixels = one.data();
    scene.record.InRowStride = 0;
    EXPECT_EQ(BuildHeightGrid(&scene.record, &scene.set), 1);
}

// Builds a record from four lights, one of them off. The record holds the lights without gaps, so
// the set's lights 2 and 3 become entries 1 and 2.
TEST(RenderRecordBuild, FieldsAndGeometry)
{
    Scene scene(10, 10);
    LightSet& set = scene.set;
    set.ambientColor[0] = 65535;
    set.ambientColor[1] = 1000;
    set.ambience = -50;
    set.bumpHeight = 100;
    set.whiteIsHigh = 0;
    set.textureChannel = 3;
    set.workAreaLeft = 50;   // D = 100
    set.lightCount = 4;
    SetLight(set.lights[1], Directional, 0, 0);
    set.lights[1].vector0 = {99, 10};        // |v| >= 99.5: z = 1
    set.lights[1].on = 0;                     // skipped
    SetLight(set.lights[2], Directional, 0, 0);
    // The handle is 50 long and z is 100 - 50 = 50.
    set.lights[2].vector0 = {30, 40};         // z = 50
    set.lights[2].owner = &set;
    set.lights[2].color[0] = 40000;
    set.lights[2].intensity = -33;
    SetLight(set.lights[3], Omni, 100, -50);
    set.lights[3].radius = 200;
    set.lights[0].vector0 = {40, 0};          // a circular spot above (-10, 0)
    set.lights[0].vector1 = {0, 40};
    set.lights[0].position = {-10, 0};
    scene.Build();
    const RenderRecord& rec = scene.Rec();
    // Integer division drops the fraction toward zero: -51199 here and -781 for the next channel.
    EXPECT_EQ(rec.ambient[0], 65535 * -50 / 64);
    EXPECT_EQ(rec.ambient[1], 1000 * -50 / 64);
    // Twice the bump height of 100, negative because white is low.
    EXPECT_EQ(rec.heightScale, -200);
    EXPECT_EQ(rec.textureChannel, 3);
    EXPECT_FLOAT_EQ(rec.unitScale, 120.0f / 100.0f);
    ASSERT_EQ(rec.lightCount, 3);
    const RenderLight& spot = rec.lights[0];
    // Positions are divided by D: -10 / 100. The height comes from the axis length, 40 / 100, and
    // equal axes at right angles make the beam point straight down.
    EXPECT_NEAR(spot.X, -0.1, 1e-5);
    EXPECT_NEAR(spot.Y, 0.0, 1e-5);
    EXPECT_NEAR(spot.Z, 0.4, 1e-5);
    EXPECT_NEAR(spot.AZ, -1.0, 1e-5);
    EXPECT_FLOAT_EQ(spot.cone, 0.707f);
    const RenderLight& directional = rec.lights[1];
    EXPECT_NEAR(directional.AX, 30 / sqrt(30 * 30 + 40 * 40 + 50 * 50.0), 1e-6);
    EXPECT_NEAR(directional.AZ, 50 / sqrt(30 * 30 + 40 * 40 + 50 * 50.0), 1e-6);
    EXPECT_EQ(directional.R, 40000 * -33 / 32);
    const RenderLight& omni = rec.lights[2];
    EXPECT_NEAR(omni.X, 1.0, 1e-6);
    EXPECT_NEAR(omni.Y, -0.5, 1e-6);
    // An omni light's height is its radius over D, 200 / 100, times 1 / sqrt(3).
    EXPECT_NEAR(omni.Z, 2.0 * 0.57735026, 1e-6);
    // z = 1 for a handle 99.5 away or more.
    set.lights[1].on = 1;
    scene.Build();
    const double length = sqrt(99.0 * 99 + 100 + 1);
    EXPECT_NEAR(scene.Rec().lights[1].AZ, 1 / length, 1e-6);
}

// Recomputes the table from its formula for both sizes and for focus values including both ends, 0
// and 256.
TEST(RenderRecordBuild, FalloffTables)
{
    for (bool preview : {false, true})
        for (int16 focus : {0, 60, 128, 256}) {
            Light light{};
            light.focus = focus;
            RenderLight entry{};
            BuildFalloffTable(light, &entry, preview);
            const int n = preview ? 256 : 1024;
            // Focus 128 gives base 1 and power 1. Focus 0 gives base 0.25 and power 0.25, a wide
            // beam; focus 256 gives base 1.75 and power 1.75 to the fifth, about 16.4, an abrupt
            // edge.
            const double base = ((focus - 128) * 0.75 + 128) / 128, power = pow(base, focus / 64.0 + 1);
            EXPECT_NEAR(entry.tableScale, 2 * (n - 1) / (2 - sqrt(2.0)), 1e-2);
            EXPECT_FLOAT_EQ(entry.tableOrigin, (float)(sqrt(2.0) / 2));
            for (int i = 0; i < n; i += 17) {
                // Entry 0 stands for 45 degrees from the axis and entry n - 1 for the axis itself.
                // So u runs from 1 to 0 and the falloff from 0 to 1. The min keeps a cosine
                // rounded above 1 from making acos return NaN.
                const double t = std::min(1.0, sqrt(2.0) / 2 + i * (2 - sqrt(2.0)) / (2 * (n - 1)));
                const double u = 2 * acos(t) / (kPi / 2);
                EXPECT_NEAR(entry.falloff[i], cos(kPi / 2 * pow(u, power)), 1e-5) << focus << " " << i;
            }
            // Steps of 17 end at 1020 in the larger table, so its last entry needs a check of its
            // own.
            EXPECT_NEAR(entry.falloff[n - 1], 1.0, 1e-5);
        }
}

// ---- the preview ----

struct PreviewScene : Scene {
    // Sets up a preview at full size (f = 1) inside a work area with a frame of 5 columns and 7
    // rows on each side.
    PreviewScene(int width, int height, int16 channel) : Scene(width, height)
    {
        set.previewStep = 1;
        set.previewWidth = (int16)width;
        set.previewHeight = (int16)height;
        set.previewLeft = 5;
        set.previewTop = 7;
        // The origin is the preview's middle in work area coordinates: for 61 x 47 it is (35, 30).
        set.originX = (int16)(width / 2 + 5);
        set.originY = (int16)(height / 2 + 7);
        set.textureChannel = channel;
        record.ImageMode = 3;
        // An EXPECT, because a fatal ASSERT returns and cannot be used in a constructor.
        EXPECT_EQ(AllocatePreviewBuffers(&set, width + 10, height + 14), 0);
        // The source and texture buffers as the copies would fill them.
        for (int y = 0; y < height; ++y) {
            // Copied row by row because buffer rows are padded: 61 pixels take 183 bytes but the
            // row is 184 long.
            memcpy(static_cast<uint8*>(set.previewSourceMap.baseAddr) + y * set.previewSourceMap.rowBytes,
                   &image[y * width * 3], width * 3);
        }
    }
    // Call it after MakeSurface, since it copies the channel. The buffer has 3 more samples on
    // each side, so sample (3, 3) is the image's pixel (0, 0).
    void FillTexture()
    {
        for (int y = 0; y < H + 6; ++y)
            for (int x = 0; x < W + 6; ++x) {
                const int yy = std::max(0, std::min(H - 1, y - 3)), xx = std::max(0, std::min(W - 1, x - 3));
                static_cast<uint8*>(set.textureMap.baseAddr)[y * set.textureMap.rowBytes + x] = channel[yy * W + xx];
            }
    }
    // Cuts the preview out of the work area, without the frame and the row padding, so it compares
    // directly with Model.
    std::vector<uint8> Shown() const
    {
        std::vector<uint8> bytes(W * H * 3);
        for (int y = 0; y < H; ++y)
            memcpy(&bytes[y * W * 3],
                   static_cast<const uint8*>(set.workAreaMap.baseAddr) + (y + set.previewTop) * set.workAreaMap.rowBytes +
                       3 * set.previewLeft,
                   W * 3);
        return bytes;
    }
};

// Runs once without a texture channel and once with channel 4, which covers both the flat and the
// bumped preview.
TEST(RenderPreview, MatchesTheModelAndRecombinesCachedSums)
{
    for (int16 channel : {(int16)0, (int16)4}) {
        PreviewScene scene(61, 47, channel);
        scene.MakeSurface(ramp);
        scene.FillTexture();
        AddLightAt(&scene.set, 20, 30);
        SetLight(scene.set.lights[1], Omni, -10, 10);
        ASSERT_EQ(RenderPreview(&scene.set), 0);
        EXPECT_EQ(scene.set.caches[cacheDiffuse].valid, 1);
        EXPECT_EQ(scene.Rec().lights[0].tableScale, (float)(2 * 255 / (2 - sqrt(2.0))));
        // Model reads the scale from the record, so it is adjusted there.
        scene.Rec().heightScale /= 2;   // the preview's scale for f = 1
        const bool bump = channel != 0;
        EXPECT_LE(MaxDifference(scene.Shown(), scene.Model(bump)), 1) << "channel " << channel;

        // Only the surface changes: the sums stay valid and the result is a fresh render's.
        scene.set.gloss = 250;
        scene.set.material = 100;
        scene.set.ambience = -20;
        ASSERT_EQ(RenderPreview(&scene.set), 0);
        const std::vector<uint8> recombined = scene.Shown();
        // Drops the cached values, so the next render has to work them out again; its bytes are
        // the reference for the recombined ones.
        InvalidateAll(&scene.set);
        ASSERT_EQ(RenderPreview(&scene.set), 0);
        EXPECT_EQ(recombined, scene.Shown()) << "channel " << channel;
        // The frame around the preview is untouched.
        EXPECT_EQ(static_cast<uint8*>(scene.set.workAreaMap.baseAddr)[0], 255);
    }
}

// Rows are padded to multiples of 4: 13 mask bytes to 16, 39 colour bytes to 40, 3 to 4, and the
// texture's 1 + 6 to 8.
TEST(PreviewBuffers, SizesAndMaps)
{
    Scene scene(10, 10);
    scene.record.ImageMode = 3;
    scene.record.SeparateAreaFlag = 1;
    scene.record.MaskPresent = 1;
    scene.set.previewWidth = 1;
    scene.set.previewHeight = 5;
    ASSERT_EQ(AllocatePreviewBuffers(&scene.set, 13, 9), 0);
    const LightSet& set = scene.set;
    EXPECT_EQ(set.workAreaMap.version, 1);
    EXPECT_EQ(set.workAreaMap.masks, &set.workAreaMask);
    EXPECT_EQ(set.workAreaMask.rowBytes, 16);
    EXPECT_EQ(set.workAreaMask.colBytes, 1);
    EXPECT_EQ(set.workAreaMap.rowBytes, 40);
    EXPECT_EQ(set.workAreaMap.colBytes, 3);
    EXPECT_EQ(set.workAreaMap.bounds.bottom, 9);
    EXPECT_EQ(set.workAreaMap.bounds.right, 13);
    EXPECT_EQ(set.previewSourceMap.rowBytes, 4);
    EXPECT_EQ(set.textureMap.rowBytes, 8);
    EXPECT_EQ(set.textureMap.imageMode, 1);
    EXPECT_EQ(set.textureMap.bounds.bottom, 11);
    EXPECT_EQ(set.textureMap.bounds.right, 7);
    // The last byte of the last row is padding; it too holds the initial 255.
    EXPECT_EQ(static_cast<uint8*>(set.textureMap.baseAddr)[8 * 11 - 1], 255);
    EXPECT_GE(set.heightBufferBytes, 5 * 3 * 4);   // a 1-wide preview's grid
    scene.record.SeparateAreaFlag = 0;
    // A second allocation on the same set: without the flag the map must lose both its version 1
    // and its mask pointer.
    ASSERT_EQ(AllocatePreviewBuffers(&scene.set, 13, 9), 0);
    EXPECT_EQ(set.workAreaMap.version, 0);
    EXPECT_EQ(set.workAreaMap.masks, nullptr);
}

} // namespace

namespace {

// ---- the preview's copies from the host's tiles ----

// A host of one big image with a channel: delivers the requested rectangle
// of the requested planes, edges replicated, on each AdvanceStateProc.
struct FakeHost {
    int W, H;
    std::vector<uint8> pixels;   // 4 planes: R, G, B, channel
    std::vector<uint8> delivered;
    FilterRecord* record;
    int advances = 0;
    // Number of the call that fails, counted from 0; -1 is never reached, so no call fails.
    int failAt = -1;
    uint8 At(int x, int y, int plane) const
    {
        x = std::max(0, std::min(W - 1, x));
        y = std::max(0, std::min(H - 1, y));
        return pixels[(y * W + x) * 4 + plane];
    }
    // Refills the delivered buffer for the rectangle and planes now in the record. A pointer from
    // an earlier delivery is no longer good afterwards.
    void Deliver()
    {
        const Rect& r = record->InAreaRect;
        // The last plane is included: 0 to 2 gives 3 interleaved bytes a pixel, 3 to 3 gives one.
        const int planes = record->InLastPlane - record->InFirstPlane + 1;
        delivered.assign((size_t)(r.bottom - r.top) * (r.right - r.left) * planes, 0);
        uint8* out = delivered.data();
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                for (int p = 0; p < planes; ++p)
                    *out++ = At(x, y, record->InFirstPlane + p);
        record->InPixels = delivered.data();
        record->InRowStride = (r.right - r.left) * planes;
    }
};
// The callback takes no arguments, so it finds its host here. It must be set before anything calls
// FakeAdvance.
FakeHost* gHost = nullptr;

int16 PIAPI FakeAdvance()
{
    // The call is counted even when it fails, and a failure leaves the earlier delivery in place.
    if (gHost->advances++ == gHost->failAt)
        return -30001;
    gHost->Deliver();
    return 0;
}

TEST(PreviewCopies, SourceTilesAndTextureFetchReduceByTheFactor)
{
    struct Case {
        int width, height, f;
    };
    // The tile edges are 63, 64 and 70: the largest multiple of 3 up to 64, the full 64, and a
    // factor that is itself larger than 64.
    for (const Case& c : {Case{200, 130, 3}, Case{100, 64, 1}, Case{300, 70, 70}}) {
        FakeHost host{c.width, c.height, std::vector<uint8>(c.width * c.height * 4), {}, nullptr};
        // The product wraps modulo 2 to the 32 and its top byte scatters the values, so a copy
        // from a wrong pixel or plane is very likely to show.
        for (int i = 0; i < c.width * c.height * 4; ++i)
            host.pixels[i] = (uint8)((i * 2654435761u) >> 24);
        // Rounded up, so a cut block at the edge still gets a preview pixel: 200 x 130 by 3 gives
        // 67 x 44.
        const int w = (c.width + c.f - 1) / c.f, h = (c.height + c.f - 1) / c.f;
        LightSet set;
        ConstructLightSet(&set);
        FilterRecord record{};
        host.record = &record;
        gHost = &host;
        set.filterRecord = &record;
        record.TargetRect = Rect{0, 0, (int16)c.height, (int16)c.width};
        record.ImageMode = 3;
        record.InSampleRate = 0x10000;
        record.AdvanceStateProc = FakeAdvance;
        record.SeparateAreaFlag = 1;
        record.MaskPresent = 1;
        set.previewStep = (int16)c.f;
        set.previewWidth = (int16)w;
        set.previewHeight = (int16)h;
        set.previewLeft = 4;
        set.previewTop = 2;
        // Channels count from 1 and planes from 0, so this requests plane 3, the host's fourth.
        set.textureChannel = 4;
        ASSERT_EQ(AllocatePreviewBuffers(&set, w + 8, h + 4), 0);

        // The source walk: colour planes and the selection.
        std::vector<uint8> mask;
        // The source walk sets only rectangles, so the colour planes are chosen here before it
        // starts.
        record.InFirstPlane = 0;
        record.InLastPlane = 2;
        for (FirstSourceTile(&record, &set); !set.previewSourceComplete; NextSourceTile(&record, &set)) {
            host.Deliver();
            const Rect& r = record.MaskAreaRect;
            mask.clear();
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x)
                    mask.push_back(host.At(x, y, 3));   // the channel stands in for the selection
            // Taken after the last push_back, which may move the vector's storage.
            record.MaskPixels = mask.data();
            record.MaskRowStride = r.right - r.left;
            CopySourceTile(&record, &set);
        }
        const uint8* source = static_cast<const uint8*>(set.previewSourceMap.baseAddr);
        const uint8* maskBuffer = static_cast<const uint8*>(set.workAreaMask.maskData);
        // Each preview pixel is the top left pixel of its f x f block, not an average: with f = 3,
        // (66, 43) comes from (198, 129).
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(source[y * set.previewSourceMap.rowBytes + 3 * x + p], host.At(x * c.f, y * c.f, p))
                        << c.f << ": " << x << "," << y;
                // The mask covers the whole work area, so the preview's place, 4 columns and 2
                // rows in, is added.
                ASSERT_EQ(maskBuffer[(y + 2) * set.workAreaMask.rowBytes + x + 4], host.At(x * c.f, y * c.f, 3));
            }
        EXPECT_EQ(maskBuffer[0], 255);

        // The texture fetch: a margin of 3 samples, the request fields restored.
        record.InAreaRect = Rect{1, 2, 3, 4};
        // These fields and the odd rectangle above serve as marks: the fetch overwrites them for
        // its own requests and must put them back.
        record.InFirstPlane = 0;
        record.InLastPlane = 2;
        record.InRequestMode = -2;
        host.advances = 0;
        ASSERT_EQ(FetchPreviewTexture(&set), 0);
        EXPECT_GT(host.advances, 0);
        EXPECT_EQ(record.InAreaRect.top, 1);
        EXPECT_EQ(record.InAreaRect.right, 4);
        EXPECT_EQ(record.InLastPlane, 2);
        EXPECT_EQ(record.InRequestMode, -2);
        // Samples are f pixels apart in the margin too. With f = 3, texture column 0 asks for
        // image column -9, which the host answers with column 0.
        const uint8* texture = static_cast<const uint8*>(set.textureMap.baseAddr);
        for (int y = 0; y < h + 6; ++y)
            for (int x = 0; x < w + 6; ++x)
                ASSERT_EQ(texture[y * set.textureMap.rowBytes + x], host.At((x - 3) * c.f, (y - 3) * c.f, 3))
                    << c.f << ": " << x << "," << y;

        // A failed advance stops the walk with its result.
        host.advances = 0;
        // The first advance delivers and the second fails, so exactly two are counted. The
        // rectangle must be restored on this path as well.
        host.failAt = 1;
        EXPECT_EQ(FetchPreviewTexture(&set), -30001);
        EXPECT_EQ(host.advances, 2);
        EXPECT_EQ(record.InAreaRect.top, 1);

        // This set is a plain local without a Scene around it, so its buffers and lights are
        // released by hand.
        FreePreviewBuffers(&set);
        DestroyLights(&set);
        gHost = nullptr;
    }
}

// Without lighting, the source must arrive unchanged inside the frame.
TEST(PreviewCopies, PlainPreviewLandsAtThePreviewsPlace)
{
    PreviewScene scene(30, 20, 0);
    CopyPlainPreview(&scene.set);
    EXPECT_EQ(scene.Shown(), scene.image);
    const uint8* area = static_cast<const uint8*>(scene.set.workAreaMap.baseAddr);
    // The pixel just above the preview's top left corner, which must still have the buffer's
    // initial value: byte 6 * 120 + 15 = 735.
    EXPECT_EQ(area[(scene.set.previewTop - 1) * scene.set.workAreaMap.rowBytes + 3 * scene.set.previewLeft], 255);
}

} // namespace
