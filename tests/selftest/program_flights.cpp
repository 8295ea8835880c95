// The flyby script, 3D flight and render-spike checks run as the program:
// the fixture scripts under fixtures/, a small generated XISF field and
// frame folders in a private work folder; exit codes, messages, frame names
// and report files asserted.
#include "tests/selftest/run_program.h"

#include "engine/image.h"
#include "files/project_file.h"
#include "files/xisf_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSize>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Fixtures are read from the source tree, so the tests do not depend on the folder they are
// started in. The macro has to be a string literal to join with the text after it.
QString fixture(const char* name) { return QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/") + name; }

// A dim glow with a few round stars: enough for detection, depth and a
// point cloud, small enough for a frame in milliseconds.
qve::Image smallField(int w, int h, bool withStars) {
    qve::Image img(w, h, 3, 0);
    // The positions suit a 64x40 field. The smaller fields in these tests are made without stars,
    // so none falls outside the picture.
    const double stars[][2] = {{12.3, 9.7}, {40.2, 20.4}, {25.5, 33.1}, {55.0, 8.0}};
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The glow peaks at 0.18 in the middle and fades to 0.08. A star adds up to 0.8
                // with a spread of about one pixel: at pixel (40, 20) the sum is about 0.16 + 0.72
                // = 0.88. The same glow is drawn with or without stars, so a starless field
                // matches its starry one.
                double v = 0.08 + 0.1 * std::exp(-((x - w / 2.0) * (x - w / 2.0) + (y - h / 2.0) * (y - h / 2.0)) / 300.0);
                if (withStars)
                    for (const auto& s : stars)
                        v += 0.8 * std::exp(-((x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1])) / 2.0);
                // Samples are stored plane by plane. In a 64x40 image, channel 1 at x=5, y=2 is
                // 2560 + 128 + 5 = 2693. All three channels get the same value, and the clamp
                // keeps overlapping light from passing 1.
                img.samples[std::size_t(c) * w * h + std::size_t(y) * w + x] = float(std::min(v, 1.0));
            }
    return img;
}

// Encodes the image in memory first, so nothing is written to disk when the encoding fails. The
// cast is needed because QByteArray takes char and the writer fills uint8_t.
bool writeField(const QString& path, const qve::Image& image) {
    std::vector<uint8_t> bytes;
    return writeXisf(image, bytes) &&
           writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

// Lists files and not folders, which matters where a test puts a folder under a frame's name. A
// folder that does not exist gives an empty list, so "no frames" also covers an output folder that
// was never made.
QStringList framesIn(const QString& folder) {
    return QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
}

QStringList expectedFrames(int count) {
    QStringList names;
    // Pads the number to four digits, so 2 gives frame_0002.png. With padding, sorting by name is
    // also frame order, and the list can be compared directly with framesIn().
    for (int i = 0; i < count; ++i) names << QStringLiteral("frame_%1.png").arg(i, 4, 10, QLatin1Char('0'));
    return names;
}

// --- flight3d ----------------------------------------------------------------

struct Flight3DCase {
    const char* file;
    int code;
    const char* summary;  // on standard output
    const char* err;      // on standard error
};

TEST(ProgramFlight3D, RoundTripsEveryFixtureAndRefusesBadInput) {
    // Code 0 is a script that parsed and survived the round trip, 1 a script that was read but did
    // not parse, and 2 a file that could not be read.
    const Flight3DCase cases[] = {
        {"flight_full.qvsc", 0, "flight3d: 3 waypoints, 18 frames, 0 warnings, round-trip OK\n", ""},
        {"flight_warning.qvsc", 0, "flight3d: 2 waypoints, 7 frames, 1 warnings, round-trip OK\n", ""},
        {"flight_empty.qvsc", 0, "flight3d: 0 waypoints, 5 frames, 0 warnings, round-trip OK\n", ""},
        {"flight_single.qvsc", 0, "flight3d: 1 waypoints, 5 frames, 0 warnings, round-trip OK\n", ""},
        {"flight_broken.qvsc", 1, "", "flight3d: parse failed: line 3: waypoint needs frames=<n>\n"},
        {"no_such_flight.qvsc", 2, "", "flight3d: cannot read "},
    };
    CheckProgram program;
    for (const Flight3DCase& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramResult r = program.run({"--selftest-flight3d", fixture(c.file)});
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_TRUE(r.out.contains(QLatin1String(c.summary))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
        // contains() alone would let extra messages through, so a passing flight also has to leave
        // standard error empty. The warning of the second fixture therefore belongs on standard
        // output.
        if (c.code == 0) EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(ProgramFlight3D, AWarningIsPrintedButNotCounted) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-flight3d", fixture("flight_warning.qvsc")});
    // A look target behind the camera is reported but does not turn the exit code into a failure.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("flight3d: warning - waypoint 2: the look target is BEHIND the camera"))
        << r.out.toStdString();
}

// --- flybyparse --------------------------------------------------------------

struct ParseCase {
    const char* name;
    QString input;  // empty: the project written by the test
    int code;
    const char* verdict;
};

TEST(ProgramFlybyParse, KeepsThePathOfAScriptAndOfAProject) {
    CheckProgram program;
    QFile script(fixture("flyby_path.qvsc"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    ProjectData project;
    project.flybyScript = QString::fromUtf8(script.readAll());
    // The suffix is in capitals on purpose: the program still has to treat the file as a project
    // and take the script out of it, instead of parsing the bytes as a script.
    const QString projectPath = program.path("holds_a_script.QVPROJ");
    QString error;
    ASSERT_TRUE(writeProjectFile(projectPath, project, &error, {})) << error.toStdString();
    // The magic is right and the rest is not a project, so the failure has to come from the loader
    // and not from taking the file for a script.
    ASSERT_TRUE(writeBytes(program.path("damaged.qvproj"), "QVPROJ01 but nothing else"));

    const ParseCase cases[] = {
        {"2.5D path", fixture("flyby_path.qvsc"), 0, "PARSE OK (round-trip retained the path)\n"},
        {"project holding it", projectPath, 0, "PARSE OK (round-trip retained the path)\n"},
        {"stored project holding it", fixture("holds_a_script.qvproj"), 0, "PARSE OK (round-trip retained the path)\n"},
        {"3D flight", fixture("flight_full.qvsc"), 0, "PARSE OK (round-trip retained the path)\n"},
        {"script without a path", fixture("flyby_no_path.qvsc"), 1,
         "PARSE LOST THE PATH (fullScript has no path_start/waypoint)\n"},
        {"missing script", program.path("missing.qvsc"), 2, "FAIL open script\n"},
        {"damaged project", program.path("damaged.qvproj"), 2, "FAIL load: "},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString report = program.path("report.txt");
        // All cases write to one path. Without the removal, the verdict of the case before could
        // satisfy a run that wrote nothing.
        QFile::remove(report);
        const ProgramResult r = program.run({"--selftest-flybyparse", c.input, report});
        EXPECT_EQ(r.exitCode, c.code);
        const QString text = QString::fromUtf8(fileBytes(report));
        EXPECT_TRUE(text.contains(QLatin1String(c.verdict))) << text.toStdString();
        if (c.code == 0) {
            EXPECT_TRUE(text.startsWith(QStringLiteral("input script: "))) << text.toStdString();
            // The authored waypoint is in the regenerated text, not only in
            // the echoed input.
            const QString after = text.mid(text.indexOf("fullScript() after parse: "));
            // The 3D flight states its waypoints as pos=, while the other passing inputs, both
            // projects included, carry the 2.5D path with x= and y=. The expected text is picked
            // by the input's name.
            EXPECT_TRUE(after.contains(c.input.endsWith("flight_full.qvsc") ? "waypoint pos=0.15,0.05,-0.8"
                                                                          : "waypoint x=1600 y=1800"))
                << after.toStdString();
        }
    }
}

TEST(ProgramFlybyParse, AReportThatCannotBeWrittenFailsThePass) {
    CheckProgram program;
    const ProgramResult r = program.run(
        {"--selftest-flybyparse", fixture("flyby_path.qvsc"), program.path("no_such_folder/report.txt")});
    // The same script passes above with code 0, so the 1 here comes from the report alone.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not write")) << r.err.toStdString();
}

// --- spike3d -----------------------------------------------------------------

class ProgramSpike3D : public ::testing::Test {
protected:
    // Runs before each test. A failed ASSERT here keeps the test body from running, so no test
    // starts without its image.
    void SetUp() override {
        image_ = program_.path("field.xisf");
        ASSERT_TRUE(writeField(image_, smallField(64, 40, true)));
    }
    // Runs the spike with its arguments in the fixed order script, image, output folder and, if
    // given, starless layer. Leaving the last one out makes the program look for a cached layer
    // beside the image, or separate the stars itself.
    ProgramResult spike(const QString& script, const QString& out, const QString& starless = QString()) {
        QStringList args{"--spike3d", script, image_, out};
        if (!starless.isEmpty()) args << starless;
        return program_.run(args);
    }
    // The test framework builds a new fixture object for each test, so each has its own work
    // folder, and a starless cache made by one cannot be picked up by another.
    CheckProgram program_;
    QString image_;
};

TEST_F(ProgramSpike3D, RendersNumberedFramesFromAGivenStarlessLayer) {
    const QString starless = program_.path("starless.xisf");
    ASSERT_TRUE(writeField(starless, smallField(64, 40, false)));
    const QString out = program_.path("frames/run1");
    const ProgramResult r = spike(fixture("flight_single.qvsc"), out, starless);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(framesIn(out), expectedFrames(5));
    EXPECT_TRUE(r.out.contains("spike3d: starless layer from starless.xisf\n")) << r.out.toStdString();
    // The particle count has to start with a digit from 1 to 9, so an empty cloud fails. The star
    // count may be any number, 0 included.
    EXPECT_TRUE(r.out.contains(QRegularExpression("spike3d: 64x40 source, [1-9][0-9]* cloud particles, [0-9]+ stars, 5 frames\n")))
        << r.out.toStdString();
    // Progress is printed for the first and the last frame but not for each one between, so frame
    // 2 of 5 must not appear.
    EXPECT_TRUE(r.out.contains("  frame 1/5\n") && r.out.contains("  frame 5/5\n")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("  frame 2/5\n"));
    EXPECT_TRUE(r.out.contains("spike3d: done in ")) << r.out.toStdString();
    const QImage first(out + "/frame_0000.png");
    // The frame is 16:9 at the source's width: 64 x 9 / 16 = 36 rows, not the 40 of the source.
    EXPECT_EQ(first.size(), QSize(64, 36));
}

TEST_F(ProgramSpike3D, BadInputsStopBeforeAnyFrame) {
    // Half the image's size each way: readable in itself, so what gets refused is the mismatch
    // with the 64x40 image.
    const QString small = program_.path("small_starless.xisf");
    ASSERT_TRUE(writeField(small, smallField(32, 20, false)));
    // A well-formed path whose path_start has no mode=3d, so the refusal is about the kind of path
    // and not a parse error.
    ASSERT_TRUE(writeBytes(program_.path("flat.qvsc"), "path_start fps=24 x=10 y=10\npath_begin\npath_end\n"));
    struct Case {
        const char* name;
        QString script, starless;
        const char* err;
    };
    const Case cases[] = {
        {"starless of another size", fixture("flight_single.qvsc"), small,
         "spike3d: starless size does not match the image\n"},
        {"unreadable starless", fixture("flight_single.qvsc"), program_.path("none.xisf"), "spike3d: cannot load starless "},
        {"missing script", program_.path("none.qvsc"), QString(), "spike3d: cannot read script "},
        {"2.5D script", program_.path("flat.qvsc"), QString(), "spike3d: not a 3D path - path_start needs mode=3d\n"},
        {"unparsable flight", fixture("flight_broken.qvsc"), QString(), "spike3d: script error: line 3: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so a frame found there can only come from that case.
        const QString out = program_.path(QStringLiteral("frames/%1").arg(c.name));
        const ProgramResult r = spike(c.script, out, c.starless);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
        EXPECT_TRUE(framesIn(out).isEmpty());
    }
}

TEST_F(ProgramSpike3D, ACachedStarlessLayerIsReusedOnlyWhenItFitsTheImage) {
    const QString cache = image_ + ".starless.xisf";
    const QDateTime imageTime = QFileInfo(image_).lastModified();
    // Writes a layer under the cache name and sets its time relative to the image. The ASSERTs
    // leave just this lambda, which has to return nothing for them to compile.
    const auto placeCache = [&](const qve::Image& layer, qint64 secondsAfterImage) {
        ASSERT_TRUE(writeField(cache, layer));
        QFile f(cache);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Set after the layer has been written, because a later write would move the time to now.
        // The offsets of 60 seconds either way are far larger than the precision of file times, so
        // older and newer are never in doubt.
        ASSERT_TRUE(f.setFileTime(imageTime.addSecs(secondsAfterImage), QFileDevice::FileModificationTime));
    };
    struct Case {
        const char* name;
        int width;
        qint64 age;
        bool reused;
        const char* note;  // on standard error when not reused
    };
    const Case cases[] = {
        {"fresh and of the image's size", 64, 60, true, ""},
        {"of another size", 32, 60, false, "spike3d: cached starless size does not match the image, re-running AI\n"},
        {"older than the image", 64, -60, false, "spike3d: cached starless is older than the image, re-running AI\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the image's shape: width 64 gives 40 rows and width 32 gives 20. The first case
        // therefore matches the image exactly, and the second differs in both directions.
        placeCache(smallField(c.width, c.width * 40 / 64, false), c.age);
        const QString out = program_.path(QStringLiteral("frames/%1").arg(c.name));
        const ProgramResult r = spike(fixture("flight_single.qvsc"), out);
        // A rejected cache is no failure: the run still ends with code 0 and all five frames, and
        // the reason goes to standard error.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.contains("spike3d: reusing cached AI starless\n"), c.reused) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.note))) << r.err.toStdString();
        EXPECT_EQ(framesIn(out), expectedFrames(5));
    }
    // The unreadable cache is named and the run goes on.
    ASSERT_TRUE(writeBytes(cache, "not an image"));
    const ProgramResult r = spike(fixture("flight_single.qvsc"), program_.path("frames/damaged"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("spike3d: cached starless unreadable (")) << r.err.toStdString();
}

TEST_F(ProgramSpike3D, AFreshAiSeparationIsCachedAndReusedOnTheNextRun) {
    // A copy of the program with the runtime and the AI tests' tiny model
    // beside it, where the spike looks for them.
    const QString programDir = QFileInfo(QStringLiteral(QV_PROGRAM)).absolutePath();
    // Without the runtime there is no AI separation to test, so the test is skipped and not
    // failed.
    if (!QFile::exists(programDir + "/libonnxruntime.so.1")) GTEST_SKIP() << "no ONNX Runtime library beside the program";
    const QString bin = program_.path("bin");
    QDir().mkpath(bin);
    // The program is copied and not linked, since a link would resolve to the original folder,
    // where the tiny model is not. The library can be a link because it is just loaded by name.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM), bin + "/QuarvelStudio"));
    QFile::setPermissions(bin + "/QuarvelStudio", QFile::permissions(bin + "/QuarvelStudio") | QFile::ExeOwner);
    ASSERT_TRUE(QFile::link(programDir + "/libonnxruntime.so.1", bin + "/libonnxruntime.so.1"));
    // The model is stored under the name qv_stls.onnx, the one the program opens. Any other name
    // would leave it without a model.
    ASSERT_TRUE(QFile::copy(QV_ONNX_MODELS "/stars_identity.onnx", bin + "/qv_stls.onnx"));

    const QStringList args{"--spike3d", fixture("flight_single.qvsc"), image_, program_.path("frames/ai")};
    ProgramResult r = program_.run(args, bin + "/QuarvelStudio");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("spike3d: running AI star separation...\n  0%\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("  100%\nspike3d: AI starless done\nspike3d: cached to field.xisf.starless.xisf\n"))
        << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(image_ + ".starless.xisf"));
    EXPECT_EQ(framesIn(program_.path("frames/ai")), expectedFrames(5));

    // The same arguments again. The output has to begin with the reuse line, so the cache written
    // by the first run is accepted and no separation starts before it.
    r = program_.run(args, bin + "/QuarvelStudio");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("spike3d: reusing cached AI starless\n")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("running AI"));
}

TEST_F(ProgramSpike3D, AFrameThatCannotBeWrittenIsNotLost) {
    const QString starless = program_.path("starless.xisf");
    ASSERT_TRUE(writeField(starless, smallField(64, 40, false)));
    struct Case {
        const char* name;
        QString out;
        QString blocker;  // made a folder where a frame file should go
        const char* err;
        int framesBefore;
    };
    // The first case cannot even make its output folder. The second writes frames 0 and 1 and then
    // meets the blocked name, so two frames are expected and none after it.
    const Case cases[] = {
        {"a file where the folder should be", program_.path("blocked/frames"), QString(), "spike3d: cannot write ", 0},
        {"a folder where frame 2 should be", program_.path("frames/third"), "frame_0002.png",
         "/frame_0002.png", 2},
    };
    // A plain file named "blocked" makes the path blocked/frames impossible to create as a folder.
    ASSERT_TRUE(writeBytes(program_.path("blocked"), "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Making the blocker also makes the output folder, so in that case the program starts with
        // a folder it can write to and fails later, at the third frame.
        if (!c.blocker.isEmpty()) ASSERT_TRUE(QDir().mkpath(c.out + "/" + c.blocker));
        const ProgramResult r = spike(fixture("flight_single.qvsc"), c.out, starless);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("spike3d: cannot write ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.err))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("spike3d: done in"));
        // The blocking folder ends in .png too, but framesIn() lists files alone, so it is not
        // counted. The frames finished before the failure have to stay on disk.
        EXPECT_EQ(framesIn(c.out), expectedFrames(c.framesBefore));
    }
}

}  // namespace
