// "--selftest-starcap": the star count cap of the residual detector keeps
// the brightest stars wherever they are, not the first ones in scan order,
// and an uncapped run finds nearly every planted star over the whole frame.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "stars/residual_detection.h"

#include <algorithm>

namespace {

// QString::arg's general form with its default precision, as every number
// of these messages is written.
QString general(double v) { return QStringLiteral("%1").arg(v, 0, 'g', -1); }

qve::StarDetectParams capSettings(int maxStars) {
    qve::StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.maxStarRadius = 100000;
    params.maxStars = maxStars;
    return params;
}

}  // namespace

StarDetector realStarDetector() {
    return [](const qve::Image& image, const qve::StarDetectParams& params, std::vector<qve::Star>& stars) {
        qve::detectStarsFromResidual(image, stars, params, nullptr, nullptr, nullptr, nullptr);
    };
}

int starCapCheck(const StarDetector& detect, CheckOutput* output) {
    constexpr int kPlanted = 10000;
    qve::Image field(800, 800, 1, 0);
    for (int row = 0; row < 100; ++row)
        for (int column = 0; column < 100; ++column)
            field.plane(0)[std::size_t(4 + 8 * row) * 800 + std::size_t(4 + 8 * column)] =
                float(row) / 99.0f * 0.9f + 0.05f;
    int failures = 0;
    const auto fail = [&](const QString& message) {
        output->err += QStringLiteral("  ") + message + QLatin1Char('\n');
        ++failures;
    };
    std::vector<qve::Star> all;
    detect(field, capSettings(0), all);
    output->out += QString::asprintf("starcap: %d planted, %d detected uncapped\n", kPlanted, int(all.size()));
    if (all.size() < std::size_t(0.9 * kPlanted))
        fail(QStringLiteral("uncapped detection found only %1 of %2 stars").arg(all.size()).arg(kPlanted));
    double lowest = 0.0;
    for (const qve::Star& s : all) lowest = std::max(lowest, s.y);
    if (lowest < 760)
        fail(QStringLiteral("uncapped detection stopped at y=%1 of %2").arg(general(lowest)).arg(800));

    std::vector<qve::Star> kept;
    detect(field, capSettings(2500), kept);
    output->out += QString::asprintf("starcap: capped to %d, kept %d\n", 2500, int(kept.size()));
    if (kept.size() < 2500 || kept.size() > 2600)
        fail(QStringLiteral("cap kept %1, expected about %2").arg(kept.size()).arg(2500));
    // An empty result has nothing faint to find and nothing near the top.
    double bottom = 0.0, top = 1e9;
    for (const qve::Star& s : kept) {
        top = std::min(top, s.y);
        bottom = std::max(bottom, s.y);
    }
    if (!kept.empty()) {
        float faintest = kept.front().brightness;
        for (const qve::Star& s : kept) faintest = std::min(faintest, s.brightness);
        if (faintest < 0.5f)
            fail(QStringLiteral("a faint star (peak %1) survived a brightest-quarter cull").arg(general(faintest)));
    }
    if (bottom < 760)
        fail(QStringLiteral("kept stars stop at y=%1; the bottom is empty again").arg(general(bottom)));
    if (top < 480)
        fail(QStringLiteral("kept stars reach y=%1 near the top - this looks like a scan-order cap").arg(general(top)));
    output->out += QStringLiteral("starcap: brightness cull, spatially uniform %1\n")
                       .arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    return failures;
}

int runStarCapCheck(const QStringList&) {
    CheckOutput output;
    const int failures = starCapCheck(realStarDetector(), &output);
    // Statistics and verdict on standard output, failures on standard
    // error in between, as they would appear while running.
    const int verdictAt = output.out.lastIndexOf(QStringLiteral("starcap: brightness cull"));
    printToStdout(output.out.left(verdictAt));
    printToStderr(output.err);
    printToStdout(output.out.mid(verdictAt));
    return failures == 0 ? 0 : 1;
}
