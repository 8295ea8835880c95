// The GPU parity checks run as the program under a virtual X display, where
// Mesa gives an OpenGL 3.3 core context: gl3d on a small star field and on a
// field without stars, gpulive on the star field; and the ways they fail: an
// image that cannot be loaded, no OpenGL (the offscreen platform) and the
// GPU preview turned off. Registered to run under xvfb-run (see
// CMakeLists.txt); the timing lines the checks print are echoed into the
// test log.
#include "tests/selftest/check_field.h"
#include "tests/selftest/run_program.h"

#include "tests/mainwindow/star_field.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>

namespace {

ProgramResult runOn(const CheckProgram& program, const QString& platform, const QStringList& arguments) {
    return program.runOn(platform, arguments, QStringLiteral(QV_PROGRAM), 240000);
}

ProgramResult runOnDisplay(const CheckProgram& program, const QStringList& arguments) {
    return runOn(program, QStringLiteral("xcb"), arguments);
}

QStringList lines(const QString& text) { return text.split('\n', Qt::SkipEmptyParts); }

// The numbers of a parity line: mean|diff| and the total-flux difference in
// percent; false when the line does not have the form.
bool parityNumbers(const QString& line, double* mean, double* fluxPercent) {
    static const QRegularExpression form(
        R"(mean\|diff\| ([0-9]\.[0-9]{3}e[-+][0-9]+), total-flux diff ([0-9]+\.[0-9]{4})%)");
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch()) return false;
    *mean = m.captured(1).toDouble();
    *fluxPercent = m.captured(2).toDouble();
    return true;
}

// The lines that start with each prefix, in the order given, one each.
void expectLineOrder(const QStringList& report, const std::vector<const char*>& prefixes) {
    ASSERT_EQ(report.size(), int(prefixes.size())) << report.join('\n').toStdString();
    for (size_t i = 0; i < prefixes.size(); ++i)
        EXPECT_TRUE(report[int(i)].startsWith(QLatin1String(prefixes[i])))
            << "line " << i << ": " << report[int(i)].toStdString();
}

void echoTimings(const char* check, const QStringList& report) {
    for (const QString& line : report)
        if (line.contains(" ms")) std::cout << "[" << check << "] " << line.toStdString() << "\n";
}

void expectParity(const QString& line) {
    double mean = 0, flux = 0;
    ASSERT_TRUE(parityNumbers(line, &mean, &flux)) << line.toStdString();
    EXPECT_LE(mean, 1e-3) << line.toStdString();
    EXPECT_LE(flux, 0.5) << line.toStdString();
}

TEST(ProgramGl3d, AStarFieldHoldsParityInEveryPassAndTheTripwireFires) {
    CheckProgram program;
    const QString image = writeCheckField(program, "field.xisf", 200, 150, true);
    const ProgramResult result = runOnDisplay(program, {"--selftest-gl3d", image});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList report = lines(result.out);
    expectLineOrder(report, {"  cloud parity: ", "  stars parity: ", "  blur parity:  ", "  post parity:  ",
                             "  tripwire: +5% exposure -> total-flux diff ", "  400k: ", "  4M:   ",
                             "  RESULT: parity holds, comparator proven able to fail"});
    if (report.size() != 8) return;
    for (int i = 0; i < 4; ++i) expectParity(report[i]);
    // 200 x 150 pixels are fewer than the particles asked for: one point each.
    EXPECT_TRUE(report[0].endsWith("(30000 particles, 2 samples)")) << report[0].toStdString();
    EXPECT_TRUE(QRegularExpression(R"(\(([1-9][0-9]*) stars(, [0-9]+ dropped to PSF)?\)$)").match(report[1]).hasMatch())
        << report[1].toStdString();
    const QRegularExpressionMatch moved =
        QRegularExpression(R"(blur moved the CPU frame by ([0-9]\.[0-9]{3}e[-+][0-9]+)\)$)").match(report[2]);
    ASSERT_TRUE(moved.hasMatch()) << report[2].toStdString();
    EXPECT_GE(moved.captured(1).toDouble(), 1e-4);
    const QRegularExpressionMatch tripwire = QRegularExpression(R"(diff ([0-9]+\.[0-9]{2})%$)").match(report[4]);
    ASSERT_TRUE(tripwire.hasMatch()) << report[4].toStdString();
    EXPECT_NEAR(tripwire.captured(1).toDouble(), 5.0, 0.5);  // +5 % exposure on a cloud that does not clip
    const QRegularExpression timing(
        R"(^  (400k: |4M:   )[0-9]+\.[0-9]{2} ms/frame GPU \([0-9]+ fps\) vs [0-9]+ ms CPU single frame$)");
    for (int i : {5, 6}) EXPECT_TRUE(timing.match(report[i]).hasMatch()) << report[i].toStdString();
    echoTimings("gl3d", report);
}

TEST(ProgramGl3d, AFieldWithoutStarsSkipsTheStarBlurAndPostPasses) {
    CheckProgram program;
    const QString image = writeCheckField(program, "glow.xisf", 200, 150, false);
    const ProgramResult result = runOnDisplay(program, {"--selftest-gl3d", image});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList report = lines(result.out);
    expectLineOrder(report, {"  cloud parity: ", "  stars parity: SKIPPED - no stars in this scene (use a star-rich image)",
                             "  tripwire: ", "  400k: ", "  4M:   ", "  RESULT: parity holds"});
    if (!report.isEmpty()) expectParity(report[0]);
    echoTimings("gl3d starless", report);
}

TEST(ProgramGpuLive, TheFlightCacheIsBuiltOnTheGpuAndMatchesTheCpu) {
    CheckProgram program;
    const QString image = writeCheckField(program, "field.xisf", 200, 150, true);
    const ProgramResult result = runOnDisplay(program, {"--selftest-gpulive", image});
    ASSERT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    QStringList report = lines(result.out);
    // With fewer cores than frames the GPU always draws some of them; on a
    // bigger machine the workers may take every one, and the check says so.
    if (QThread::idealThreadCount() >= 40) report = report.filter(QRegularExpression("^(?!  \\(no cached frame)"));
    expectLineOrder(report, {"  GPU cache build elected: ", "  frame ", "  frame size ", "  upload: ", "  GPU frame: ",
                             "  CPU frame: ", "  RESULT: GPU playback path wired and matching"});
    if (report.size() != 7) return;
    // Every frame of the 48-frame move and its start pose is cached.
    EXPECT_TRUE(QRegularExpression(R"(^  GPU cache build elected: 49/49 frames in [0-9]+ ms$)").match(report[0]).hasMatch())
        << report[0].toStdString();
    const QRegularExpressionMatch frame =
        QRegularExpression(R"(^  frame ([0-9]+) vs CPU: mean\|diff\| ([0-9]+\.[0-9]{4}) counts \(8-bit\), max ([0-9]+)$)")
            .match(report[1]);
    ASSERT_TRUE(frame.hasMatch()) << report[1].toStdString();
    EXPECT_LT(frame.captured(1).toInt(), 49);
    EXPECT_LE(frame.captured(2).toDouble(), 0.5);
    EXPECT_TRUE(QRegularExpression(R"(^  frame size 200 x 150, [1-9][0-9]* stars in scene$)").match(report[2]).hasMatch())
        << report[2].toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^  GPU frame: [0-9]+\.[0-9] ms  \(render [0-9]+\.[0-9] \+ readback/convert -?[0-9]+\.[0-9]\)$)")
                    .match(report[4])
                    .hasMatch())
        << report[4].toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^  CPU frame: [0-9]+\.[0-9] ms single-thread -> ~[0-9]+\.[0-9] ms across [1-9][0-9]* cores$)")
                    .match(report[5])
                    .hasMatch())
        << report[5].toStdString();
    echoTimings("gpulive", report);
}

TEST(ProgramGpuChecks, AnImageThatCannotBeLoadedEndsBothChecks) {
    CheckProgram program;
    const QString missing = program.path("missing.xisf");
    const QString damaged = program.path("damaged.xisf");
    writeBytes(damaged, "XISF0100 this is no image at all");
    for (const char* option : {"--selftest-gl3d", "--selftest-gpulive"})
        for (const QString& image : {missing, damaged}) {
            SCOPED_TRACE(std::string(option) + " " + image.toStdString());
            const ProgramResult result = runOnDisplay(program, {option, image});
            ASSERT_FALSE(result.crashed);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, QStringLiteral("  could not load %1\n").arg(image));
        }
}

// Where no OpenGL 3.3 core context can be made (offscreen, no display) both
// checks fail; so does gpulive when the GPU preview is off, since
// the cache is then built on the CPU.
TEST(ProgramGpuChecks, WithoutTheGpuBothChecksFail) {
    struct Row {
        const char* option;
        const char* platform;
        bool gpuPreview;
        QRegularExpression out;
    };
    const Row rows[] = {
        {"--selftest-gl3d", "offscreen", true,
         QRegularExpression(R"(^  GL unavailable: .+ \(the fallback path would be used\)\n$)")},
        {"--selftest-gpulive", "offscreen", true,
         QRegularExpression(R"(^  FAIL: GPU cache build not elected \(GL unavailable here\?\)\n$)")},
        {"--selftest-gpulive", "xcb", false,
         QRegularExpression(R"(^  FAIL: GPU cache build not elected \(GL unavailable here\?\)\n$)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " on " + row.platform);
        CheckProgram program;
        const QString image = writeCheckField(program, "field.xisf", 200, 150, true);
        if (!row.gpuPreview) {
            QSettings user(program.configDir() + "/Vostrel Labs/Quarvel Studio.conf", QSettings::IniFormat);
            user.setValue("preview/gpu3d", false);
        }
        const ProgramResult result = runOn(program, QString::fromLatin1(row.platform), {row.option, image});
        ASSERT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(row.out.match(result.out).hasMatch()) << result.out.toStdString();
    }
}

}  // namespace
