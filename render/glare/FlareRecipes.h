// The four lens recipes: streak loops, then elements (profile builds and
// disc draws) along the line through the flare centre F and the image
// centre C; an element at axis factor m sits at C + m (C - F). The recipes
// reach the engine only through FlarePainter, so a test can log every call.
#pragma once

#include <vector>

#include "render/glare/FlareEngine.h"

enum : int16 { lensZoom = 0, lensStreak = 1, lensPrime35 = 2, lensPrime105 = 3 };

class FlarePainter {
public:
    virtual ~FlarePainter() = default;
    virtual void DiscProfile(float radius, int16 red, int16 green, int16 blue, int16 mode) = 0;
    virtual void SoftDiscProfile(float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge) = 0;
    virtual void RingProfile(float radius, int16 red, int16 green, int16 blue, int16 mode, int16 edge) = 0;
    virtual void RisingDiscProfile(float radius, int16 red, int16 green, int16 blue) = 0;
    virtual void GlowProfile(float radius, int16 red, int16 green, int16 blue, int16 mode) = 0;
    virtual void DrawDisc(float x, float y, float radius) = 0;
    virtual void DrawNoisyDisc(float x, float y, float radius) = 0;
    virtual void DrawStreak(const FlareStreak& streak) = 0;
    virtual void SetPhase(int16 phase) = 0;
    virtual void Progress(int32 done, int32 total) = 0;
    // Polls cancel; true: the recipe returns at once.
    virtual bool Cancelled() = 0;
    // The result word is set (a band saw a cancel).
    virtual bool Stopped() = 0;
};

// The recipe of record.lensType (any other type paints nothing).
void RunFlareRecipe(const FlareRenderRecord& record, FlarePainter& painter);

// The end of a ray of length pixels at angle (16.16 radians) from (x, y):
// (x + ((-FracMul(L << 16, sin)) >> 16), y + (FracMul(L << 16, cos) >> 16)).
void FlareRayEnd(float x, float y, int32 length, Fixed angle, float* endX, float* endY);
// The same with the horizontal offset mirrored (the 105 mm fan).
void FlareMirroredRayEnd(float x, float y, int32 length, Fixed angle, float* endX, float* endY);

// The painter over the engine: every call goes to the engine's primitive.
// Streaks wait until the next profile build or disc draw (or Flush) and are
// then painted together on the band threads, in order; nothing else reads
// the pixels in between.
class EngineFlarePainter : public FlarePainter {
public:
    EngineFlarePainter(FlareEngine& engine, const FlareRenderRecord& record) : e_(engine), record_(record) {}
    void DiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode) override;
    void SoftDiscProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge) override;
    void RingProfile(float r, int16 red, int16 green, int16 blue, int16 mode, int16 edge) override;
    void RisingDiscProfile(float r, int16 red, int16 green, int16 blue) override;
    void GlowProfile(float r, int16 red, int16 green, int16 blue, int16 mode) override;
    void DrawDisc(float x, float y, float r) override;
    void DrawNoisyDisc(float x, float y, float r) override;
    void DrawStreak(const FlareStreak& streak) override;
    void SetPhase(int16 phase) override;
    void Progress(int32 done, int32 total) override;
    bool Cancelled() override;
    bool Stopped() override;
    void Flush();

private:
    FlareEngine& e_;
    const FlareRenderRecord& record_;
    std::vector<FlareStreak> streaks_;
    std::vector<int16> phases_;
};

// The recipe of record.lensType over the engine.
void RenderFlare(const FlareRenderRecord& record, FlareEngine& engine);
