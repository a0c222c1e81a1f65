/*
 * Supplies the tests with an allocator that counts and can fail on demand, a fixture that builds a
 * scene with two cameras, and random values drawn from the caller's generator. The fixture notes
 * the live object count before creating the scene and compares it after releasing it, so a leaked
 * reference fails the test.
 */
#include "CoreTestSupport.h"

#include <stdlib.h>

namespace {

void* CountedAllocate(void* context, size_t size) {
    CountingAllocator* counter = static_cast<CountingAllocator*>(context);
    // A failure does not advance the count, so with failAfter 3 three allocations succeed and the
    // fourth and all later ones return null.
    if (counter->failAfter >= 0 && counter->allocations >= counter->failAfter) return nullptr;
    ++counter->allocations;
    return malloc(size);
}

void CountedFree(void* context, void* block) {
    ++static_cast<CountingAllocator*>(context)->frees;
    free(block);
}

}  // namespace

void CountingAllocator::Install() {
    CoreAllocator allocator = {CountedAllocate, CountedFree, this};
    SetCoreAllocator(&allocator);
}

void CountingAllocator::Uninstall() { SetCoreAllocator(nullptr); }

void SceneFixture::SetUp() {
    // Settings and pending updates outlast a test, so each one starts by resetting them.
    CoreConfig() = CoreSettings();
    ClearUpdates();
    liveBefore = RefCounted::LiveCount();
    scene = new Scene;
    scene->AddReference();
    CameraSetup setup;
    setup.imageWidth = 400;
    setup.imageHeight = 300;
    setup.imageScale = 2;
    setup.diagonal = 1200;
    setup.centreOffset = {400, 300, 0};
    CameraPair pair = CreateCameras(*scene, setup, 35, 35);
    build = pair.build;
    manipulate = pair.manipulate;
}

void SceneFixture::TearDown() {
    scene->Release();
    EXPECT_EQ(CurrentScene(), nullptr);
    EXPECT_EQ(CurrentCamera(), nullptr);
    EXPECT_EQ(RefCounted::LiveCount(), liveBefore) << "objects outlived their scene";
}

double Uniform(std::mt19937& random, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
}

Vec3 RandomUnit(std::mt19937& random) {
    for (;;) {
        Vec3 v = {Uniform(random, -1, 1), Uniform(random, -1, 1), Uniform(random, -1, 1)};
        double length = Length(v);
        // Rejecting points outside the unit ball keeps the directions even; very short vectors
        // would divide badly.
        if (length > 0.1 && length <= 1) return v / length;
    }
}

Transform RandomRotation(std::mt19937& random) {
    Transform t = kIdentityTransform;
    RotateAbout(t, RandomUnit(random), Uniform(random, -kPi, kPi));
    return t;
}

::testing::AssertionResult VecNear(const Vec3& a, const Vec3& b, double tolerance) {
    if (fabs(a.x - b.x) <= tolerance && fabs(a.y - b.y) <= tolerance && fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") differs from (" << b.x
                                         << ", " << b.y << ", " << b.z << ") by more than " << tolerance;
}
