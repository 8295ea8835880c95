// The OpenGL 3.3 core renderer of 3D flights: one uploaded FlightScene drawn
// offscreen with the CPU renderer's arithmetic (jitter draws, normalised
// splat kernels, star sprites, close-up blur) plus the colour grade of the
// post section in a final pass. GUI thread only; every call makes the
// context current and releases it. A false result means nothing was drawn:
// the caller renders the frame with renderFlightFrame instead.
#pragma once

#include "animation/flight_path.h"
#include "animation/flight_scene.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QString>

#include <memory>

class QImage;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace qve {

class GpuFlightRenderer {
public:
    GpuFlightRenderer();
    ~GpuFlightRenderer();
    GpuFlightRenderer(const GpuFlightRenderer&) = delete;
    GpuFlightRenderer& operator=(const GpuFlightRenderer&) = delete;

    // Context, surface, programs and buffers; on failure error (may be null)
    // receives the reason and the renderer stays without a context.
    bool init(QString* error);
    // False when there is no context or it cannot be made current.
    bool uploadScene(const FlightScene& scene);
    // With out, a 3-plane float frame of max(1, width) x max(1, height),
    // rows top-down; without, only waits for the GPU (timing runs). post may
    // be null (no grade).
    bool renderToImage(const Camera3D& camera, const FlightRenderSettings& settings, Image* out,
                       const QVParams* post);
    // 8-bit RGBA8888, rows top-down, alpha 255.
    bool renderToQImage(const Camera3D& camera, const FlightRenderSettings& settings, QImage& out,
                        const QVParams* post);

    int pointCount() const { return pointCount_; }
    int starCount() const { return starCount_; }
    // Stars that found no room in the atlas and are drawn as point splats.
    int unfittedStarCount() const { return unfittedStars_; }
    int atlasWidth() const { return atlasWidth_; }
    // The largest render target width and height the driver takes (0
    // before init); larger frames are refused.
    int maxTargetSize() const { return maxTargetSize_; }
    int targetWidth() const { return targetWidth_; }
    int targetHeight() const { return targetHeight_; }
    // How often the two render textures were (re)allocated.
    int targetAllocations() const { return targetAllocations_; }

private:
    struct Uniforms;

    bool drawFrame(const Camera3D& camera, const FlightRenderSettings& settings, const QVParams* post);
    bool makeTargets(int width, int height);
    void finishFrame();
    void freeGl();

    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    unsigned cloudProgram = 0, cloudVao = 0, cloudBuffer = 0;
    unsigned starProgram = 0, starVao = 0, starBuffer = 0;
    unsigned atlasTexture = 0;
    unsigned blurProgram = 0, postProgram = 0;
    unsigned screenVao = 0;
    unsigned framebuffer = 0, colourTexture = 0, pingTexture = 0;
    int targetWidth_ = 0, targetHeight_ = 0;
    int pointCount_ = 0, starCount_ = 0, unfittedStars_ = 0;
    float footprint = 0.0f, refDist = 0.96f, zMid = 0.0f, pixelSize = 0.0f;
    std::unique_ptr<Uniforms> uniforms;

    QOpenGLFunctions_3_3_Core* gl = nullptr; // owned by the context
    int atlasWidth_ = 0, maxTextureSize_ = 0, maxTargetSize_ = 0;
    int targetAllocations_ = 0;
};

} // namespace qve
