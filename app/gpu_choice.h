// Whether 3D flights are drawn with OpenGL: the one rule, read by the
// preview, the live view, the exports and Preferences alike. A stored
// choice is kept as stored; without one, a driver that rasterises OpenGL in
// software (its GL_RENDERER names llvmpipe, softpipe or "Software") leaves
// the work to the processor renderer, which is faster there. Everything
// runs on the GUI thread.
#pragma once

#include <QString>

// The OpenGL renderer string of this machine, probed once with an offscreen
// context; empty where there is no OpenGL (the offscreen platform).
QString glRendererName();

// True when the renderer string names a software rasteriser.
bool isSoftwareGlRenderer(const QString& renderer);

struct GpuFlightChoice {
    bool useGpu = true;     // build and export 3D flights with OpenGL
    // The live view draws with OpenGL unless the user turned the GPU off:
    // it has no processor renderer that keeps up, so a software driver's
    // default leaves it on.
    bool liveView = true;
    bool stored = false;    // the user's own choice in Preferences decided
    QString renderer;       // GL_RENDERER, empty without OpenGL
    bool software = false;  // the renderer is a software rasteriser
};

// The decision for the given renderer string and stored setting (absent
// when the user never chose).
GpuFlightChoice decideGpuFlight(const QString& renderer, const bool* storedChoice);

// The decision on this machine with the `preview/gpu3d` setting.
GpuFlightChoice gpuFlightChoice();

// For its lifetime, the decision is the given one, as if the user had
// stored it, without touching the stored setting: a check that exists to
// prove the OpenGL road takes it whatever the default. Not nested.
class GpuFlightOverride {
public:
    explicit GpuFlightOverride(bool useGpu);
    ~GpuFlightOverride();
    GpuFlightOverride(const GpuFlightOverride&) = delete;
    GpuFlightOverride& operator=(const GpuFlightOverride&) = delete;
};

// Why Preferences shows the GPU preview off by default; empty when the
// default is the GPU.
QString gpuFlightNote(const GpuFlightChoice& choice);
