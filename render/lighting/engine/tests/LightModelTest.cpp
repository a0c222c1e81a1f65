// The light set's operations and its cache validity rules.
#include <gtest/gtest.h>

#include <memory>

#include "render/lighting/Lighting.h"

namespace {

// Both freeing calls take the set itself, so they run before the delete. A test that leaves early
// through an ASSERT still releases its caches and lights this way.
struct SetDeleter {
    void operator()(LightSet* set) const
    {
        FreeSampleCaches(set);
        DestroyLights(set);
        delete set;
    }
};
using SetPtr = std::unique_ptr<LightSet, SetDeleter>;

// Light positions are stored relative to this origin: a light added at (151, 90) gets position (1,
// -10).
SetPtr MakeSet()
{
    SetPtr set(new LightSet);
    ConstructLightSet(set.get());
    set->originX = 150;
    set->originY = 100;
    return set;
}

// Checks a set straight after construction, before ResetLightSet has given it a light.
TEST(LightModel, ConstructorValues)
{
    SetPtr set = MakeSet();
    EXPECT_EQ(set->ambientColor[0], 65535);
    EXPECT_EQ(set->material, 0);
    EXPECT_EQ(set->gloss, 128);
    EXPECT_EQ(set->exposure, 128);
    EXPECT_EQ(set->ambience, 16);
    EXPECT_EQ(set->bumpHeight, 128);
    EXPECT_EQ(set->whiteIsHigh, 1);
    EXPECT_EQ(set->previewOn, 1);
    EXPECT_EQ(set->lightCount, 0);
    EXPECT_EQ(set->textureChannel, 0);
    // The owner is set in each slot of the array, used or not; lightCount is still 0 here.
    for (const Light& light : set->lights) {
        EXPECT_EQ(light.owner, set.get());
        EXPECT_EQ(light.cache, nullptr);
    }
    for (const SampleCache& cache : set->caches) {
        EXPECT_EQ(cache.buffer, nullptr);
        EXPECT_EQ(cache.valid, 0);
    }
    EXPECT_FLOAT_EQ(set->cosTable[0], 1.0f);
    EXPECT_NEAR(set->sinTable[10], 1.0f, 1e-6);   // 10 steps of pi / 20
    EXPECT_NEAR(set->cosTable[20], -1.0f, 1e-6);
}

// The set is first given two lights and a gloss of 3, so the expected values can only come from
// the reset and not from the constructor.
TEST(LightModel, ResetGivesOneYellowSpot)
{
    SetPtr set = MakeSet();
    AddLightAt(set.get(), 10, 10);
    AddLightAt(set.get(), 20, 20);
    set->gloss = 3;
    ResetLightSet(set.get());
    EXPECT_EQ(set->lightCount, 1);
    EXPECT_EQ(set->currentLight, 0);
    EXPECT_EQ(set->gloss, 128);
    const Light& light = set->lights[0];
    EXPECT_EQ(light.kind, (uint32)Spot);
    EXPECT_EQ(light.color[0], 65535);
    EXPECT_EQ(light.color[1], 65535);
    EXPECT_EQ(light.color[2], 0);
    EXPECT_EQ(light.intensity, 127);
    EXPECT_EQ(light.focus, 128);
    EXPECT_EQ(light.on, 1u);
    EXPECT_EQ(light.origin.x, 150);
    EXPECT_EQ(light.origin.y, 100);
    EXPECT_EQ(light.vector0.x, 30);
    EXPECT_EQ(light.vector1.x, -15);
    EXPECT_EQ(light.vector1.y, 15);
    EXPECT_EQ(light.radius, 30);
}

// Odd turns add and even turns duplicate, so both ways of growing the set lead up to the limit.
// The reset gives one light and the 15 turns bring the count to 16.
TEST(LightModel, AddAndDuplicateStopAtSixteen)
{
    SetPtr set = MakeSet();
    ResetLightSet(set.get());
    for (int i = 1; i < kMaxLights; ++i)
        ASSERT_TRUE(i % 2 ? AddLightAt(set.get(), 150 + i, 90) : DuplicateCurrentLight(set.get(), 150, 90 + i));
    ASSERT_EQ(set->lightCount, 16);
    EXPECT_EQ(set->currentLight, 15);
    // Taken by value, so that the memcmp below compares the slot with its state before the two
    // refused calls and not with itself.
    const Light last = set->lights[15];
    EXPECT_FALSE(AddLightAt(set.get(), 1, 1));
    EXPECT_FALSE(DuplicateCurrentLight(set.get(), 1, 1));
    EXPECT_EQ(set->lightCount, 16);
    EXPECT_EQ(set->currentLight, 15);
    EXPECT_EQ(memcmp(&last, &set->lights[15], sizeof(Light)), 0);

    // The added light's values and position relative to the origin.
    const Light& added = set->lights[1];
    EXPECT_EQ(added.position.x, 1);
    EXPECT_EQ(added.position.y, -10);
    EXPECT_EQ(added.intensity, 66);
    EXPECT_EQ(added.color[2], 65535);
}

// The model differs from a fresh light in each field set here, so a copied value can be told from
// a default. The switch is the exception to copying: the model is off, yet the copy comes out on.
TEST(LightModel, DuplicateCopiesTheLook)
{
    SetPtr set = MakeSet();
    ResetLightSet(set.get());
    Light& model = set->lights[0];
    model.kind = Omni;
    model.radius = 77;
    model.intensity = -20;
    model.focus = 5;
    model.on = 0;
    ASSERT_TRUE(DuplicateCurrentLight(set.get(), 160, 120));
    const Light& copy = set->lights[1];
    EXPECT_EQ(set->currentLight, 1);
    EXPECT_EQ(copy.kind, (uint32)Omni);
    EXPECT_EQ(copy.radius, 77);
    EXPECT_EQ(copy.intensity, -20);
    EXPECT_EQ(copy.focus, 5);
    // Blue tells a copy from an added light: the reset light's yellow has 0 there, an added light
    // 65535.
    EXPECT_EQ(copy.color[2], 0);
    EXPECT_EQ(copy.on, 1u);
    EXPECT_EQ(copy.position.x, 10);
    EXPECT_EQ(copy.position.y, 20);
}

// Deletes the current light from sets of one and three lights. The last remaining light is refused
// with result 0 and nothing changes; otherwise the later lights move down, so radii 1, 2, 3
// without the second become 1, 3.
TEST(LightModel, DeleteCases)
{
    struct Case {
        int lights;
        int current;
        int result;
        int countAfter;
        std::vector<int16> radiiAfter;   // lights identified by their radius
    };
    const Case cases[] = {
        {1, 0, 0, 1, {1}},
        {3, 1, 1, 2, {1, 3}},
        {3, 0, 1, 2, {2, 3}},
        {3, 2, 1, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        SetPtr set = MakeSet();
        ResetLightSet(set.get());
        set->lights[0].radius = 1;
        for (int i = 1; i < c.lights; ++i) {
            AddLightAt(set.get(), 0, 0);
            set->lights[i].radius = (int16)(i + 1);
        }
        // Set by hand, since adding a light makes the new one current.
        set->currentLight = (uint16)c.current;
        // Only the flags matter here; no buffers are allocated. A deletion must clear them, a
        // refused one must leave them.
        set->caches[cacheDiffuse].valid = set->caches[cacheSpecular].valid = 1;
        EXPECT_EQ(DeleteCurrentLight(set.get()), c.result) << c.lights << " lights, current " << c.current;
        EXPECT_EQ(set->lightCount, c.countAfter);
        for (size_t i = 0; i < c.radiiAfter.size(); ++i)
            EXPECT_EQ(set->lights[i].radius, c.radiiAfter[i]) << "light " << i;
        EXPECT_EQ(set->currentLight, c.result ? 0 : c.current);
        EXPECT_EQ(set->caches[cacheDiffuse].valid, c.result ? 0 : 1);
    }
}

// For a spot the second axis becomes (-y, x) of the first, scaled by g, the ratio of the old
// second length to the first, at most 1. With (10, 0) and (3, 4), g = 5 / 10 and (0, 10) becomes
// (0, 5); with (30, 30) and (-60, 60) the ratio 2 is held at 1, giving (-30, 30). Other kinds keep
// their vector.
TEST(LightModel, MakeSpotPerpendicularCases)
{
    struct Case {
        uint32 kind;
        ShortPoint v0, v1, expected;
    };
    const Case cases[] = {
        {Spot, {30, 30}, {-15, 15}, {-15, 15}},
        {Spot, {30, 30}, {-60, 60}, {-30, 30}},
        {Spot, {10, 0}, {3, 4}, {0, 5}},
        {Spot, {10, 0}, {0, 0}, {0, 0}},
        {Spot, {0, 0}, {5, 5}, {0, 0}},        // a zero first axis: g = 1
        {Spot, {3, 1}, {1, 0}, {0, 1}},        // -1 * 0.316 rounds to 0, 3 * 0.316 to 1
        {Spot, {2, 5}, {5, 3}, {-5, 2}},       // rounding halves away from zero after g = 1
        {Omni, {30, 30}, {-60, 60}, {-60, 60}},
        {Directional, {30, 30}, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        Light light{};
        light.kind = c.kind;
        light.vector0 = c.v0;
        light.vector1 = c.v1;
        MakeSpotPerpendicular(&light);
        EXPECT_EQ(light.vector1.x, c.expected.x) << c.v0.x << "," << c.v0.y << " / " << c.v1.x << "," << c.v1.y;
        EXPECT_EQ(light.vector1.y, c.expected.y) << c.v0.x << "," << c.v0.y << " / " << c.v1.x << "," << c.v1.y;
    }
}

// Applies one change after another to the same set and checks what survives: the light sums, the
// positions and the buffers themselves.
TEST(LightModel, CacheValidity)
{
    SetPtr set = MakeSet();
    ResetLightSet(set.get());
    ASSERT_TRUE(AllocSampleCaches(set.get(), 20, 10, false));
    EXPECT_NE(set->caches[cachePositions].buffer, nullptr);
    EXPECT_NE(set->caches[cacheDiffuse].buffer, nullptr);
    EXPECT_NE(set->caches[cacheSpecular].buffer, nullptr);
    EXPECT_EQ(set->caches[cacheNormals].buffer, nullptr);
    // Marks the allocated caches valid before each change, so that a flag cleared by the row
    // before does not count against the next.
    auto validate = [&] {
        for (SampleCache& cache : set->caches)
            cache.valid = cache.buffer ? 1 : 0;
    };
    auto sumsValid = [&] { return set->caches[cacheDiffuse].valid && set->caches[cacheSpecular].valid; };

    struct Change {
        const char* name;
        void (*apply)(LightSet*);
        bool sumsKept;
        bool positionsKept;
        bool buffersKept;
    };
    // The rows share one set and their changes add up. The last row must stay last: it frees the
    // buffers, after which validate has nothing to mark and the rows that expect kept sums would
    // fail.
    const Change changes[] = {
        {"gloss", [](LightSet* s) { s->gloss = 10; }, true, true, true},
        {"material", [](LightSet* s) { s->material = 200; }, true, true, true},
        {"exposure", [](LightSet* s) { s->exposure = 3; }, true, true, true},
        {"ambience", [](LightSet* s) { s->ambience = -100; }, true, true, true},
        {"ambient colour", [](LightSet* s) { s->ambientColor[1] = 5; }, true, true, true},
        {"same bump height", [](LightSet* s) { SetBumpHeight(s, s->bumpHeight); }, true, true, true},
        {"same white is high", [](LightSet* s) { SetWhiteIsHigh(s, s->whiteIsHigh); }, true, true, true},
        {"same channel", [](LightSet* s) { SetTextureChannel(s, s->textureChannel); }, true, true, true},
        {"light field", [](LightSet* s) { InvalidateLight(&s->lights[0]); }, false, true, true},
        {"light kind", [](LightSet* s) { SetLightKind(&s->lights[0], Omni); }, false, true, true},
        {"light off", [](LightSet* s) { SetLightOn(&s->lights[0], 0); }, false, true, true},
        {"bump height", [](LightSet* s) { SetBumpHeight(s, 7); }, false, false, true},
        {"white is high", [](LightSet* s) { SetWhiteIsHigh(s, 0); }, false, false, true},
        {"channel from none", [](LightSet* s) { SetTextureChannel(s, 4); }, false, false, false},
    };
    for (const Change& change : changes) {
        validate();
        change.apply(set.get());
        EXPECT_EQ(sumsValid() != 0, change.sumsKept) << change.name;
        EXPECT_EQ(set->caches[cachePositions].valid != 0, change.positionsKept) << change.name;
        EXPECT_EQ(set->caches[cachePositions].buffer != nullptr, change.buffersKept) << change.name;
    }
    // Between two channels the buffers stay (same size), the values go.
    ASSERT_TRUE(AllocSampleCaches(set.get(), 20, 10, true));
    // The set now has channel 4 from the last row, so the call below goes from one channel to
    // another and not from none.
    validate();
    SetTextureChannel(set.get(), 5);
    EXPECT_NE(set->caches[cacheDiffuse].buffer, nullptr);
    EXPECT_FALSE(sumsValid());
    EXPECT_EQ(set->caches[cachePositions].valid, 0);
    SetTextureChannel(set.get(), 0);
    EXPECT_EQ(set->caches[cacheDiffuse].buffer, nullptr);
}

// Both sets free their own caches when they go, so a copied buffer pointer would be freed twice;
// the copy must start without buffers and its lights must name it as owner.
TEST(LightModel, CopyKeepsCachesWithTheirSet)
{
    SetPtr source = MakeSet();
    ResetLightSet(source.get());
    AddLightAt(source.get(), 170, 130);
    source->gloss = 201;
    source->textureChannel = 3;
    source->previewWidth = 99;
    source->styleIndex = 4;
    ASSERT_TRUE(AllocSampleCaches(source.get(), 8, 8, false));
    SetPtr copy = MakeSet();
    EXPECT_EQ(CopyLightSet(copy.get(), source.get()), 0);
    EXPECT_EQ(copy->lightCount, 2);
    EXPECT_EQ(copy->gloss, 201);
    EXPECT_EQ(copy->textureChannel, 3);
    EXPECT_EQ(copy->previewWidth, 99);
    EXPECT_EQ(copy->styleIndex, 4);
    EXPECT_EQ(copy->lights[1].position.x, 20);
    EXPECT_EQ(copy->lights[0].owner, copy.get());
    EXPECT_EQ(copy->lights[1].owner, copy.get());
    EXPECT_EQ(copy->caches[cachePositions].buffer, nullptr);
}

// The drawing colour takes the high byte of each channel, red lowest and blue highest. The low
// bytes are dropped, not rounded: 0x12FF gives 0x12.
TEST(LightModel, DrawingColourAndLength)
{
    Light light{};
    light.color[0] = 0x12FF;
    light.color[1] = 0x3400;
    light.color[2] = 0xAB01;
    EXPECT_EQ(LightDrawingColour(light), 0xAB3412u);
    EXPECT_DOUBLE_EQ(VectorLength(3, -4), 5.0);
    // The length of the lowest int16 does not fit in an int16, so the result must be worked out in
    // a wider type.
    EXPECT_DOUBLE_EQ(VectorLength(-32768, 0), 32768.0);
}

} // namespace
