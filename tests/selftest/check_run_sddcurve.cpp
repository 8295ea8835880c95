// "--selftest-sddcurve": the picture it writes is not blank and shows the
// scene it was given (stars between depths 0.515 and 0.725, none elsewhere,
// the convergence line at 0.55 and the structure line at 0.78), and a
// picture that cannot be written is exit code 2 with one line on standard
// error.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "editors/sdd_window.h"

#include <QDir>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Pixels of one picture column inside the chart that carry a histogram bar
// (every bar colour has red of at least 90; the background and the curve's
// fill stay far below).
int barPixels(const QImage& picture, const QRect& plot, int x) {
    int count = 0;
    for (int y = plot.top() + 1; y < plot.bottom(); ++y)
        if (qRed(picture.pixel(x, y)) >= 80 && qBlue(picture.pixel(x, y)) >= 70) ++count;
    return count;
}

// Pixels of the chart's column x (or its neighbours) within 12 of a colour
// in every channel.
int linePixels(const QImage& picture, const QRect& plot, int x, QColor colour) {
    int most = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        int count = 0;
        for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
            const QRgb p = picture.pixel(x + dx, y);
            if (std::abs(qRed(p) - colour.red()) <= 12 && std::abs(qGreen(p) - colour.green()) <= 12 &&
                std::abs(qBlue(p) - colour.blue()) <= 12)
                ++count;
        }
        most = std::max(most, count);
    }
    return most;
}

// The most bar pixels over a few neighbouring columns (bars stand one
// pixel apart).
int mostBarPixels(const QImage& picture, const QRect& plot, int x) {
    int most = 0;
    for (int dx = -3; dx <= 3; ++dx) most = std::max(most, barPixels(picture, plot, x + dx));
    return most;
}

}  // namespace

TEST(SddCurveCheck, WritesAPictureOfTheGivenStarsAndLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sdd.png");
    const CheckRun run = runProgram({"--selftest-sddcurve", path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "sddcurve: wrote -> " + path + "\n");
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QImage picture(path);
    ASSERT_EQ(picture.size(), QSize(720, 380));
    QDir().mkpath(QStringLiteral(QV_SCREENSHOT_DIR));
    picture.save(QStringLiteral(QV_SCREENSHOT_DIR) + "/selftest_sddcurve.png");

    // The chart's geometry from a window of the same size and data.
    SddWindow window(nullptr);
    window.resize(720, 380);
    window.setDepthValues(sddCurveDepthSamples());
    window.setData(sddCurveStarDepths(), 0.55, 0.78, {}, false, 0.0, 0.0, -1.0, QString(), -1.0);
    window.grab();  // lays the window out as the check's grab did
    const QRect plot = window.plotRect();
    EXPECT_GT(mostBarPixels(picture, plot, window.depthToX(0.62)), 10);
    for (double empty : {0.3, 0.9}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(mostBarPixels(picture, plot, window.depthToX(empty)), 0);
    }
    // Not blank: a chart of many colours, not one fill.
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 20);
    // The structure line is solid, the convergence line dotted: at least
    // a third of the chart's height each.
    EXPECT_GT(linePixels(picture, plot, window.depthToX(0.78), QColor(64, 224, 224)), plot.height() / 3);
    EXPECT_GT(linePixels(picture, plot, window.depthToX(0.55), QColor(255, 255, 255)), plot.height() / 3);
}

TEST(SddCurveCheck, APictureThatCannotBeWrittenIsAFailure) {
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/sdd.png");
    const CheckRun run = runProgram({"--selftest-sddcurve", path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(isWriteFailure(run.err, path)) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("sddcurve: FAILED to write -> " + path + "\n"));
}
