// The rectangles and requests of the walks over the target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/lighting/Lighting.h"

namespace {

// Writes a rectangle as top,left,bottom,right, the order in which Rect is initialised here, so an
// expected "10,84,74,148" spans rows 10 to 74 and columns 84 to 148.
std::string Text(const Rect& r)
{
    return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
           std::to_string(r.right);
}

// A rectangle counts as empty when either extent is zero or negative, so one collapsed onto a
// corner, such as 80,150,80,150, is empty although its coordinates are not zero.
bool Empty(const Rect& r)
{
    return r.bottom <= r.top || r.right <= r.left;
}

// Stands in for the host: a zeroed record with only the target and the sample rate filled in, and
// a constructed light set. The factor f matters to the tests that walk the source or grow a
// preview request; the others leave it at 1.
struct Walk {
    FilterRecord record{};
    LightSet set;
    Walk(int width, int height, int f = 1)
    {
        ConstructLightSet(&set);
        // Rect takes top, left, bottom, right, so the height goes before the width.
        record.TargetRect = Rect{0, 0, (int16)height, (int16)width};
        record.InSampleRate = 0x10000;
        set.previewStep = (int16)f;
    }
};

TEST(TileWalk, FlatPassWalksClippedTilesAndEndsEmpty)
{
    Walk walk(130, 70);
    walk.record.TargetRect = Rect{10, 20, 80, 150};   // 130 x 70 not at the origin
    FirstRenderTile(&walk.record, &walk.set);
    // 130 columns in tiles of 64 make three (64, 64, 2) and 70 rows make two (64, 6), hence 3 x 2
    // = 6.
    EXPECT_EQ(walk.set.tilesTotal, 6);
    EXPECT_EQ(walk.set.tilesDone, 0);
    EXPECT_EQ(Text(walk.record.MaskAreaRect), "0,0,0,0");
    std::vector<std::string> tiles;
    // The guard turns a walk that does not finish into a failed comparison instead of an endless
    // loop.
    for (int guard = 0; guard < 100 && !RenderTilesDone(&walk.record); ++guard) {
        EXPECT_EQ(Text(walk.record.InAreaRect), Text(walk.record.OutAreaRect));
        tiles.push_back(Text(walk.record.InAreaRect));
        NextRenderTile(&walk.record, &walk.set);
    }
    const std::vector<std::string> expected = {"10,20,74,84",  "10,84,74,148", "10,148,74,150",
                                               "74,20,80,84", "74,84,80,148", "74,148,80,150"};
    EXPECT_EQ(tiles, expected);
    EXPECT_TRUE(Empty(walk.record.InAreaRect));
    EXPECT_TRUE(Empty(walk.record.OutAreaRect));
    EXPECT_EQ(Text(walk.record.InAreaRect), "80,150,80,150");
}

TEST(TileWalk, TextureRequestsAlternateAndEndWithTheLastColourTile)
{
    Walk walk(130, 70);
    // The set counts channels from 1 and the record's planes from 0, so 4 must show up as plane 3
    // in the requests below.
    walk.set.textureChannel = 4;   // host channel 3
    FirstRenderTile(&walk.record, &walk.set);
    RequestTextureTile(&walk.record, &walk.set);
    struct Step {
        std::string in, out;
        int16 firstPlane, lastPlane, requestMode;
        uint8 requestByte;
    };
    std::vector<Step> steps;
    // Copies the request as it stands, because the next call overwrites the same record.
    auto record = [&] {
        const FilterRecord& r = walk.record;
        steps.push_back({Text(r.InAreaRect), Text(r.OutAreaRect), r.InFirstPlane, r.InLastPlane, r.InRequestMode,
                         r.PluginRequestByte});
    };
    // The entry's order: texture delivered -> colour request; colour
    // delivered -> render, next tile, texture request.
    for (int guard = 0; guard < 100 && !RenderTilesDone(&walk.record); ++guard) {
        record();
        RequestColorTile(&walk.record, &walk.set);
        record();
        NextRenderTile(&walk.record, &walk.set);
        // This also runs after the last tile, when the walk is already done; the checks after the
        // loop show that it then leaves the empty colour request as it was.
        RequestTextureTile(&walk.record, &walk.set);
    }
    // Six tiles, with a texture and a colour request for each.
    ASSERT_EQ(steps.size(), 12u);
    // The texture request is the tile grown by 3 on all sides and is not clipped to the target:
    // 0,0,64,64 becomes -3,-3,67,67.
    EXPECT_EQ(steps[0].in, "-3,-3,67,67");
    EXPECT_EQ(steps[0].out, "0,0,0,0");
    EXPECT_EQ(steps[0].firstPlane, 3);
    EXPECT_EQ(steps[0].lastPlane, 3);
    EXPECT_EQ(steps[0].requestMode, -1);
    EXPECT_EQ(steps[0].requestByte, 1);
    EXPECT_EQ(steps[1].in, "0,0,64,64");
    EXPECT_EQ(steps[1].out, "0,0,64,64");
    EXPECT_EQ(steps[1].firstPlane, 0);
    EXPECT_EQ(steps[1].lastPlane, 2);
    EXPECT_EQ(steps[1].requestMode, -2);
    EXPECT_EQ(steps[1].requestByte, 0);
    EXPECT_EQ(steps[2].in, "-3,61,67,131");
    // A texture request asks for no output: the out rectangle is collapsed onto the tile's top
    // left corner.
    EXPECT_EQ(steps[2].out, "0,64,0,64");
    // The last tile, 64,128,70,130, is clipped to 6 rows and 2 columns before the margin of 3 is
    // added.
    EXPECT_EQ(steps[10].in, "61,125,73,133");
    EXPECT_EQ(steps[11].in, "64,128,70,130");
    // After the last colour tile nothing beyond the target is asked for.
    EXPECT_EQ(Text(walk.record.InAreaRect), "70,130,70,130");
    EXPECT_EQ(Text(walk.record.OutAreaRect), "70,130,70,130");
    EXPECT_EQ(walk.record.InFirstPlane, 0);
    EXPECT_EQ(walk.record.PluginRequestByte, 0);
}

TEST(TileWalk, SourceWalkTilesAreMultiplesOfTheFactor)
{
    struct Case {
        int width, height, f;
        int edge;
        int tiles;
    };
    // The edge is the largest multiple of the factor that fits in 64, or the factor itself when
    // that is larger. For factor 7 it is 9 x 7 = 63; 1000 columns then take 16 tiles and 300 rows
    // take 5.
    const Case cases[] = {
        {130, 70, 1, 64, 6},
        {1000, 300, 7, 63, 16 * 5},
        {30000, 100, 209, 209, 144},   // a factor above 64: the edge is the factor
        {100, 100, 64, 64, 4},
        {65, 65, 65, 65, 1},
        {0, 10, 1, 64, 0},             // an empty target ends at once
    };
    for (const Case& c : cases) {
        Walk walk(c.width, c.height, c.f);
        walk.record.InSampleRate = 0x20000;
        FirstSourceTile(&walk.record, &walk.set);
        EXPECT_EQ(walk.set.sourceTileEdge, c.edge) << c.width << "x" << c.height << " f " << c.f;
        int tiles = 0;
        while (!walk.set.previewSourceComplete && tiles < 100000) {
            const Rect& in = walk.record.InAreaRect;
            EXPECT_FALSE(Empty(in));
            // Tiles must start on a multiple of the factor, counted from the target's corner, so
            // that no reduced pixel is split between two tiles.
            EXPECT_EQ((in.top - walk.record.TargetRect.top) % c.f, 0);
            EXPECT_EQ((in.left - walk.record.TargetRect.left) % c.f, 0);
            // The output asked for ends one row below the top of the tile, however tall the input
            // is.
            EXPECT_EQ(walk.record.OutAreaRect.bottom, in.top + 1);
            EXPECT_EQ(Text(walk.record.MaskAreaRect), Text(in));
            EXPECT_EQ(walk.record.MaskSampleRate, 0x20000);
            ++tiles;
            NextSourceTile(&walk.record, &walk.set);
        }
        EXPECT_EQ(tiles, c.tiles) << c.width << "x" << c.height << " f " << c.f;
        EXPECT_TRUE(Empty(walk.record.InAreaRect));
    }
}

TEST(TileWalk, PreviewTextureRequestGrowsByThreeSteps)
{
    Walk walk(200, 100, 5);
    walk.set.textureChannel = 2;
    walk.record.InAreaRect = Rect{0, 60, 60, 120};
    walk.record.OutAreaRect = walk.record.InAreaRect;
    RequestPreviewTexture(&walk.record, &walk.set);
    // Three steps of 5 make a margin of 15: top 0 - 15, left 60 - 15, bottom 60 + 15, right 120 +
    // 15.
    EXPECT_EQ(Text(walk.record.InAreaRect), "-15,45,75,135");
    EXPECT_TRUE(Empty(walk.record.OutAreaRect));
    EXPECT_EQ(walk.record.InFirstPlane, 1);
    EXPECT_EQ(walk.record.InRequestMode, -1);
    // Restoring must bring back both rectangles, the colour planes and the request mode, since the
    // texture request replaced all of them.
    RestorePreviewRequest(&walk.record, &walk.set);
    EXPECT_EQ(Text(walk.record.InAreaRect), "0,60,60,120");
    EXPECT_EQ(Text(walk.record.OutAreaRect), "0,60,60,120");
    EXPECT_EQ(walk.record.InLastPlane, 2);
    EXPECT_EQ(walk.record.InRequestMode, -2);
}

} // namespace
