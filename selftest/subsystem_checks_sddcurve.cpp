// "--selftest-sddcurve": the star distance window drawn from fixed data into
// a picture, for a person or a later build to compare: the star histogram,
// the depth map's curve and the convergence and structure lines. It judges
// nothing but whether the picture reached the disk; one that did not is
// exit code 2 with the write-failure line, as for every lost check output.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "editors/sdd_window.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>

std::vector<float> sddCurveStarDepths() {
    std::vector<float> depths(4000);
    for (int i = 0; i < 4000; ++i) {
        const double v = ((i % 97) / 96.0 - 0.5) * 0.16 + 0.62 + ((i % 53) / 52.0 - 0.5) * 0.05;
        depths[std::size_t(i)] = float(std::clamp(v, 0.0, 1.0));
    }
    return depths;
}

std::vector<float> sddCurveDepthSamples() {
    std::vector<float> samples(64);
    for (int k = 0; k < 64; ++k) {
        const double x = (k + 0.5) / 64.0;
        samples[std::size_t(k)] = float(std::sqrt(0.3 * std::exp(-(x - 0.78) * (x - 0.78) / 0.02) +
                                                  std::exp(-(x - 0.12) * (x - 0.12) / 0.002)));
    }
    return samples;
}

int runSddCurveCheck(const QStringList& arguments) {
    const QString output = arguments.at(2);
    SddWindow window(nullptr);
    window.resize(720, 380);
    window.setDepthValues(sddCurveDepthSamples());
    // No real distances and no valid fit (slope and intercept 0), no object
    // reference.
    window.setData(sddCurveStarDepths(), 0.55, 0.78, {}, false, 0.0, 0.0, -1.0, QString(), -1.0);
    const bool written = saveCheckImage(window.grab(QRect(QPoint(0, 0), QSize(-1, -1))), output);
    printToStdout(QStringLiteral("sddcurve: %1 -> %2\n")
                      .arg(written ? QStringLiteral("wrote") : QStringLiteral("FAILED to write"), output));
    return exitCodeAfterWrite(0, written);
}
