// What the core's tests share: a scene with its two cameras set up over a
// reduced image of a given size, seeded random numbers, and an allocator
// that counts what it hands out.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "shapewrap/core/BoxObject.h"
#include "shapewrap/core/Camera.h"
#include "shapewrap/core/Gestures.h"
#include "shapewrap/core/Scene.h"
#include "shapewrap/core/SphereObject.h"

// Every block the core takes and gives back, with a failure after a given
// number of allocations.
struct CountingAllocator {
    long allocations = 0, frees = 0;
    long failAfter = -1;  // the allocation that fails (counting from 0); -1 none

    void Install();
    static void Uninstall();
};

// A scene and its cameras as the editor creates them: a 400 x 300 reduced
// image at scale 2, the extent's diagonal 1200, both fields of view 35.
class SceneFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Scene* scene = nullptr;
    Camera* build = nullptr;
    Camera* manipulate = nullptr;
    int32_t liveBefore = 0;
};

Transform RandomRotation(std::mt19937& random);
Vec3 RandomUnit(std::mt19937& random);
double Uniform(std::mt19937& random, double lo, double hi);

// Each coordinate within the tolerance.
::testing::AssertionResult VecNear(const Vec3& a, const Vec3& b, double tolerance);
#define EXPECT_VEC_NEAR(a, b, tolerance) EXPECT_TRUE(VecNear((a), (b), (tolerance)))
