#include "app/gpu_choice.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSettings>
#include <QThread>

#include <optional>

namespace {

const char* const kGpuPreviewKey = "preview/gpu3d";

// Set while a GpuFlightOverride lives (GUI thread only).
std::optional<bool> overridden;

QString probeRenderer() {
    if (!QGuiApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return QString();
    QOpenGLContext context;
    if (!context.create()) return QString();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return QString();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

} // namespace

QString glRendererName() {
    // One probe per run: a context costs tens of milliseconds, and the
    // driver does not change while the program runs.
    static std::optional<QString> cached;
    if (!cached) cached = probeRenderer();
    return *cached;
}

bool isSoftwareGlRenderer(const QString& renderer) {
    return renderer.contains(QLatin1String("llvmpipe"), Qt::CaseInsensitive) ||
           renderer.contains(QLatin1String("softpipe"), Qt::CaseInsensitive) ||
           renderer.contains(QLatin1String("Software"), Qt::CaseInsensitive);
}

GpuFlightChoice decideGpuFlight(const QString& renderer, const bool* storedChoice) {
    GpuFlightChoice choice;
    choice.renderer = renderer;
    choice.software = isSoftwareGlRenderer(renderer);
    choice.stored = storedChoice != nullptr;
    choice.useGpu = storedChoice ? *storedChoice : !choice.software;
    choice.liveView = storedChoice ? *storedChoice : true;
    return choice;
}

GpuFlightOverride::GpuFlightOverride(bool useGpu) { overridden = useGpu; }

GpuFlightOverride::~GpuFlightOverride() { overridden.reset(); }

GpuFlightChoice gpuFlightChoice() {
    if (overridden) {
        const bool chosen = *overridden;
        return decideGpuFlight(glRendererName(), &chosen);
    }
    QSettings s;
    if (s.contains(QLatin1String(kGpuPreviewKey))) {
        const bool stored = s.value(QLatin1String(kGpuPreviewKey)).toBool();
        // A stored choice needs no probe unless it asks for the GPU on a
        // machine whose driver may turn out to be software (shown in
        // Preferences).
        return decideGpuFlight(stored ? glRendererName() : QString(), &stored);
    }
    return decideGpuFlight(glRendererName(), nullptr);
}

QString gpuFlightNote(const GpuFlightChoice& choice) {
    if (!choice.software) return QString();
    return QStringLiteral("Your OpenGL driver (%1) draws in software, where the processor renderer builds 3D "
                          "flights faster, so the GPU is off unless you turn it on here.")
        .arg(choice.renderer);
}
