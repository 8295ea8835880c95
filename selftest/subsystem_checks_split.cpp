// "--selftest-split": how the residual detector separates touching stars,
// with the split persistence on and off. A report of counts and distances
// for a person or a script; it has no verdict of its own.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "stars/residual_detection.h"

#include <cmath>
#include <limits>

namespace {

// Draws synthetic scenes of Gaussian spots, runs a caller-supplied star detector on them and
// reports one tab-separated row per run. runSplitCheck hands the real detector to splitReport,
// which renders a spot table, detects with the chosen persistence and boils the stars down to a
// count and one number. That number is a miss distance in the chain and halo rows but a sprite
// alpha in the noise rows, so a reader of the report must go by the row name. The runs share
// nothing but the constant spot tables.
constexpr int kSceneWidth = 128;
constexpr int kSceneHeight = 64;

// Neighbours lie 9.2 to 9.8 pixels apart, about six sigma, so the spots join only through their
// faint tails.
const std::vector<SplitSpot> kChain = {
    {30, 32, 0.5, 1.6}, {39, 30, 0.4, 1.6}, {48, 34, 0.45, 1.6}, {57, 30, 0.38, 1.6}, {66, 32, 0.5, 1.6}};
// Core and halo share a centre and sum to 1.25, which the renderer clips to 1. The companion sits
// 7 pixels out, where the halo still gives about 0.24.
const std::vector<SplitSpot> kHalo = {{40, 32, 0.9, 2.2}, {40, 32, 0.35, 8.0}, {47, 32, 0.35, 1.4}};
// The three faint spots peak below the 0.02 minBrightness of splitSettings. The one at (51, 33) is
// the pixel whose alpha the noise rows report.
const std::vector<SplitSpot> kNoise = {
    {40, 32, 0.5, 2.0}, {51, 33, 0.012, 1.0}, {30, 29, 0.014, 1.0}, {42, 43, 0.011, 1.0}};

qve::StarDetectParams splitSettings(double persistence) {
    qve::StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.splitPersistence = float(persistence);
    return params;
}

// The worst distance from an expected position to its nearest star; -1
// without expectations, 1e9 for a position when nothing was found.
double worstMiss(const std::vector<qve::Star>& stars, const std::vector<SplitSpot>* expected) {
    if (!expected) return -1.0;
    double worst = 0.0;
    for (const SplitSpot& spot : *expected) {
        // Matching is not one to one: a lone star at (48, 34) would serve the whole chain and give
        // 18.11, the distance to either end.
        double nearest = 1e9;
        for (const qve::Star& star : stars)
            nearest = std::min(nearest, std::hypot(star.x - spot.x, star.y - spot.y));
        worst = std::max(worst, nearest);
    }
    return worst;
}

}  // namespace

qve::Image renderSplitScene(const std::vector<SplitSpot>& spots) {
    qve::Image scene(kSceneWidth, kSceneHeight, 1, 0);
    for (int y = 0; y < kSceneHeight; ++y)
        for (int x = 0; x < kSceneWidth; ++x) {
            double sum = 0.0;
            for (const SplitSpot& s : spots)
                sum += s.amplitude *
                       std::exp(-((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y)) / (2.0 * s.sigma * s.sigma));
            scene.plane(0)[std::size_t(y) * kSceneWidth + std::size_t(x)] = float(std::min(1.0, sum));
        }
    return scene;
}

double spriteAlphaAt(const std::vector<qve::Star>& stars, int x, int y) {
    double most = 0.0;
    for (const qve::Star& star : stars) {
        if (x < star.boxX || y < star.boxY || x >= star.boxX + star.boxW || y >= star.boxY + star.boxH) continue;
        const std::size_t i = std::size_t(y - star.boxY) * std::size_t(star.boxW) + std::size_t(x - star.boxX);
        // A star whose alpha is missing or too short adds nothing here, instead of counting as
        // opaque.
        if (i < star.alpha.size()) most = std::max(most, double(star.alpha[i]));
    }
    return most;
}

QString splitReport(const ResidualDetector& detect) {
    QString report;
    const auto runSplitCase = [&](const char* name, const std::vector<SplitSpot>& spots, double persistence,
                                  const std::vector<SplitSpot>* expected) {
        std::vector<qve::Star> stars;
        detect(renderSplitScene(spots), splitSettings(persistence), stars);
        report += QStringLiteral("%1\t%2\t%3\n")
                      .arg(QString::fromLatin1(name))
                      .arg(stars.size())
                      .arg(worstMiss(stars, expected), 0, 'f', 2);
    };
    runSplitCase("chain_split", kChain, 0.6, &kChain);
    // Without expected positions the last column reads -1.00.
    runSplitCase("chain_off", kChain, 0.0, nullptr);
    runSplitCase("halo_companion", kHalo, 0.6, nullptr);
    for (const auto& [name, persistence] : {std::pair{"noise_guard", 0.6}, std::pair{"noise_off", 0.0}}) {
        std::vector<qve::Star> stars;
        detect(renderSplitScene(kNoise), splitSettings(persistence), stars);
        report += QStringLiteral("%1\t%2\t%3\n")
                      .arg(QString::fromLatin1(name))
                      .arg(stars.size())
                      .arg(spriteAlphaAt(stars, 51, 33), 0, 'f', 3);
    }
    return report;
}

ResidualDetector realResidualDetector() {
    return [](const qve::Image& residual, const qve::StarDetectParams& params, std::vector<qve::Star>& stars) {
        qve::detectStarsFromResidual(residual, stars, params, nullptr, nullptr, nullptr, nullptr);
    };
}

// The argument list needs an entry at index 2, the report path.
int runSplitCheck(const QStringList& arguments) {
    const QString report = splitReport(realResidualDetector());
    return exitCodeAfterWrite(0, writeReportFile(arguments.at(2), report));
}
