// "--selftest-sddcurve": the picture it writes shows the scene it was given
// (stars between depths 0.515 and 0.725, none elsewhere), and a picture that
// cannot be written is exit code 2 with one line on standard error.
#include "selftest/subsystem_checks.h"
#include "tests/selftest/check_run_support.h"

#include "editors/sdd_window.h"

#include <QDir>
#include <QImage>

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

// The most bar pixels over a few neighbouring columns (bars stand one
// pixel apart).
int mostBarPixels(const QImage& picture, const QRect& plot, int x) {
    int most = 0;
    for (int dx = -3; dx <= 3; ++dx) most = std::max(most, barPixels(picture, plot, x + dx));
    return most;
}

}  // namespace

TEST(SddCurveCheck, WritesAPictureOfTheGivenStarsAndSaysItJudgesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sdd.png");
    const CheckRun run = runProgram({"--selftest-sddcurve", path});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "sddcurve: picture for inspection only, nothing in it is judged\n"
                       "sddcurve: wrote -> " + path + "\n");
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
}

TEST(SddCurveCheck, APictureThatCannotBeWrittenIsExitTwo) {
    QTemporaryDir dir;
    const QString path = dir.filePath("no/such/folder/sdd.png");
    const CheckRun run = runProgram({"--selftest-sddcurve", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(isWriteFailure(run.err, path)) << run.err.toStdString();
    EXPECT_TRUE(run.out.endsWith("sddcurve: FAILED to write -> " + path + "\n"));
}
